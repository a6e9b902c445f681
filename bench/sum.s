# SPDX-License-Identifier: MIT
# SUM.COM: reads the file that the command tail names 32 KB at a time and
# adds up its bytes, three instructions a byte (LODSB, ADD, LOOP), the least
# work a program that looks at every byte of a file does; writes the 16-bit
# sum in hexadecimal. The DOS benchmark's yardstick for the scan.

        .code16
        .text
        .globl _start
_start:
        cld
        call    open_tail_file
        xor     %di, %di                # the sum
next_block:
        mov     $buffer, %dx
        mov     $0x8000, %cx
        mov     $0x3f, %ah
        int     $0x21
        jc      fail
        mov     %ax, %cx
        jcxz    done
        mov     $buffer, %si
        xor     %ah, %ah
1:      lodsb
        add     %ax, %di
        loop    1b
        jmp     next_block
done:
        mov     %di, %ax
        xor     %dx, %dx
        call    print_hex32
        mov     $0x4c00, %ax
        int     $0x21

        .include "dos_common.s"

        .bss
buffer:
        .space  0x8000
