# SPDX-License-Identifier: MIT
# TICKS.COM: writes the BIOS tick counter (the double word at 0040:006C,
# 18.2 ticks a second of the machine's own time) in hexadecimal, for the
# DOS benchmark to read before and after each command it times.

        .code16
        .text
        .globl _start
_start:
        push    %ds
        mov     $0x40, %ax
        mov     %ax, %ds
        cli
        mov     0x6c, %ax
        mov     0x6e, %dx
        sti
        pop     %ds
        call    print_hex32
        mov     $0x4c00, %ax
        int     $0x21

        .include "dos_common.s"
