// SPDX-License-Identifier: MIT
// Start-up code of the DOS programs (small model: code in one segment,
// data, heap and stack in another, DS = ES = SS). Refuses to run on a CPU
// older than a 386 with a message, clears the static data that the file
// does not hold, keeps the command tail, puts the stack at the top of the
// data segment (at most 64 KiB, less when DOS gave less) with the heap below
// it, takes the standard handles (start_process) and calls main.
#include "start.h"

std::uint8_t command_tail[128];
std::uint32_t heap_limit;

// The 386 test runs before any 32-bit instruction, so it is 8086 code: on an
// 8086 or 186 the flag bits 12 to 15 can't be cleared, on a 286 in real mode
// bits 12 to 14 can't be set.
asm(R"(
    .section .text.start, "ax"
    .code16
    .globl start
start:
    pushf
    pop %ax
    mov %ax, %cx
    and $0x0fff, %ax
    push %ax
    popf
    pushf
    pop %ax
    and $0xf000, %ax
    cmp $0xf000, %ax
    je .Lold_cpu
    mov %cx, %ax
    or $0x7000, %ax
    push %ax
    popf
    pushf
    pop %ax
    push %cx
    popf
    test $0x7000, %ax
    jnz .Lcpu_ok
.Lold_cpu:                      # near, so that every jump here is 8086 code
    push %cs
    pop %ds
    mov $.Lold_cpu_message, %dx
    mov $0x09, %ah
    int $0x21
    mov $0x4c01, %ax
    int $0x21

.Lcpu_ok:
    cld
    mov %ss, %ax                # the data segment, as the header gave it
    mov %ax, %es
    mov $__bss_start, %di
    mov $__bss_end, %cx
    sub %di, %cx
    xor %al, %al
    rep stosb
    mov $0x80, %si              # DS is still the program segment prefix
    mov $command_tail, %di
    mov $128, %cx
    rep movsb
    mov %ds:2, %bx              # the segment behind the memory DOS gave us
    mov %es, %ax
    mov %ax, %ds
    sub %ax, %bx
    cmp $0x0fff, %bx
    jbe 1f
    mov $0x0fff, %bx            # a segment holds 64 KiB at the most
1:  movzwl %bx, %ebx
    shl $4, %ebx
    cli
    mov %ebx, %esp              # the upper half of ESP stays zero
    sti
    sub $stack_bytes, %ebx
    mov %ebx, heap_limit
    calll start_process
    pushl $0                    # argv: main takes the tail from the host
    pushl $0                    # argc
    calll main
    mov $0x4c, %ah
    int $0x21

    .globl ignore_break
ignore_break:
    iret

    .globl fail_critical_error
fail_critical_error:
    mov $3, %al                 # fail the call (DOS 3.0 and later)
    iret

.Lold_cpu_message:
    .ascii "This program needs a 386 or later.\r\n$"

    .code16gcc
    .text
)");
