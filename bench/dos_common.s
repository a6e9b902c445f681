# SPDX-License-Identifier: MIT
# What the DOS benchmark's small tools share: the name of the file that the
# command tail gives, opened for reading, and a number written out in
# hexadecimal. Included by ticks.s, sum.s and lzref.s; .COM files (CS = DS =
# ES = SS, offset 0x100).

# Opens the file that the command tail names (its first word) for reading:
# BX its handle. Ends the program with code 1 when it can't.
open_tail_file:
        mov     $0x81, %si
        xor     %bx, %bx
        mov     0x80, %bl
        movb    $0, 0x81(%bx)           # the tail's end
1:      cmpb    $' ', (%si)
        jne     2f
        inc     %si
        jmp     1b
2:      mov     %si, %dx
3:      lodsb
        cmp     $' ', %al
        ja      3b
        movb    $0, -1(%si)
        mov     $0x3d00, %ax
        int     $0x21
        jc      fail
        mov     %ax, %bx
        ret

fail:
        mov     $0x4c01, %ax
        int     $0x21

# Writes DX:AX as eight hexadecimal digits and a line end to the standard
# output.
print_hex32:
        mov     $hex_text, %di
        mov     %dx, %bx
        call    hex16
        mov     %ax, %bx
        call    hex16
        mov     $hex_text, %dx
        mov     $10, %cx
        mov     $1, %bx
        mov     $0x40, %ah
        int     $0x21
        ret

# Writes BX as four digits at DI, advancing DI.
hex16:
        mov     $4, %cx
1:      rol     $4, %bx
        mov     %bl, %dl
        and     $15, %dl
        add     $'0', %dl
        cmp     $'9', %dl
        jbe     2f
        add     $'A' - '9' - 1, %dl
2:      mov     %dl, (%di)
        inc     %di
        loop    1b
        ret

hex_text:
        .ascii  "00000000\r\n"
