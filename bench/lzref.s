# SPDX-License-Identifier: MIT
# LZREF.COM: decodes the compressed load image of the packed executable that
# the command tail names the way a packed program's own start-up code does:
# the whole stream in memory first (DOS file services cost no time in the
# emulator), then one pass in registers, string instructions copying,
# DS:SI and ES:DI moved on by whole segments now and then. Writes the bytes
# decoded in hexadecimal. The DOS benchmark's yardstick for the unpacking.

        .code16
        .text
        .globl _start

# Takes the next flag bit into CF; loads the next control word when the
# sixteenth is taken. BP holds the bits, DL how many are left.
.macro take_bit
        shr     $1, %bp
        dec     %dl
        jnz     1f
        lodsw
        mov     %ax, %bp
        mov     $16, %dl
1:
.endm

_start:
        cld
        call    open_tail_file
        mov     %bx, handle
        mov     $header, %dx
        mov     $32, %cx
        call    read_exactly
        mov     header + 22, %ax        # e_cs
        add     header + 8, %ax         # e_cparhdr: the stub's paragraph
        call    seek_paragraph
        mov     $stub, %dx
        mov     $10, %cx
        call    read_exactly
        mov     header + 22, %ax
        sub     stub + 8, %ax
        add     header + 8, %ax         # the stream's paragraph
        call    seek_paragraph

        mov     %cs, %bp
        add     $0x1000, %bp
        mov     %bp, in_segment
load:   mov     %bp, %ax
        add     $0x800, %ax
        cmp     2, %ax                  # the end of our memory
        jae     fail
        push    %ds
        mov     %bp, %ds
        xor     %dx, %dx
        mov     $0x8000, %cx
        mov     %cs:handle, %bx
        mov     $0x3f, %ah
        int     $0x21
        pop     %ds
        jc      fail
        test    %ax, %ax
        jz      loaded
        add     $0x800, %bp
        jmp     load
loaded:
        mov     %bp, out_segment
        mov     2, %ax
        sub     $0x1000, %ax
        mov     %ax, out_limit
        mov     %bp, %es
        xor     %di, %di
        mov     in_segment, %ds
        xor     %si, %si
        lodsw
        mov     %ax, %bp
        mov     $16, %dl

token:
        cmp     $0xE000, %si
        jb      2f
        sub     $0xC000, %si
        mov     %ds, %ax
        add     $0xC00, %ax
        mov     %ax, %ds
2:      cmp     $0xE000, %di
        jb      3f
        sub     $0xC000, %di
        mov     %es, %ax
        add     $0xC00, %ax
        mov     %ax, %es
        cmp     %cs:out_limit, %ax
        jae     fail
3:      take_bit
        jnc     match
        movsb
        jmp     token
match:
        take_bit
        jc      long_form
        xor     %cx, %cx
        take_bit
        rcl     $1, %cx
        take_bit
        rcl     $1, %cx
        add     $2, %cx
        lodsb
        mov     $0xFF, %bh
        mov     %al, %bl                # BX: minus the distance
        jmp     copy
long_form:
        lodsw
        mov     %al, %bl
        mov     %ah, %bh
        shr     $3, %bh
        or      $0xE0, %bh              # BX: minus the distance
        mov     %ah, %cl
        and     $7, %cx
        jnz     4f
        lodsb
        mov     %al, %cl
        cmp     $1, %cl
        jb      done
        je      token
        inc     %cx
        jmp     copy
4:      add     $2, %cx
copy:
        push    %si
        push    %ds
        mov     %es, %ax
        mov     %ax, %ds
        lea     (%bx,%di), %si
        rep movsb
        pop     %ds
        pop     %si
        jmp     token

done:
        push    %cs
        pop     %ds
        mov     %es, %ax
        sub     out_segment, %ax
        mov     %ax, %dx
        shl     $4, %ax
        shr     $12, %dx
        add     %di, %ax
        adc     $0, %dx
        call    print_hex32
        mov     $0x4c00, %ax
        int     $0x21

# Reads CX bytes to DX from the file; ends the program when fewer arrive.
read_exactly:
        mov     handle, %bx
        mov     $0x3f, %ah
        push    %cx
        int     $0x21
        pop     %cx
        jc      fail
        cmp     %cx, %ax
        jne     fail
        ret

# Moves the file to paragraph AX.
seek_paragraph:
        mov     %ax, %dx
        mov     %ax, %cx
        shl     $4, %dx
        shr     $12, %cx
        mov     handle, %bx
        mov     $0x4200, %ax
        int     $0x21
        jc      fail
        ret

        .include "dos_common.s"

handle:         .word 0
in_segment:     .word 0
out_segment:    .word 0
out_limit:      .word 0
header:         .space 32
stub:           .space 10
