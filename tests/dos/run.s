# RUN.COM: runs one DOS program with its standard input, output and error
# on files and records how it ended, because a DOS shell can't redirect the
# standard error. Built as a .COM file (offset 0x100, CS = DS = ES = SS).
#
# Usage: RUN casefile
# The case file holds seven fields, each ended by a zero byte: the program's
# path, its command tail (at most 126 bytes, without the count and the
# carriage return), the standard input's file, the standard output's file,
# the standard error's file, the status file, and the memory to leave the
# program: a number of paragraphs in hexadecimal, or empty for all there
# is. An empty stream field leaves that handle as the runner got it; the
# files of the output fields are created or truncated, except that an
# output field beginning with "<" opens the existing file named after it
# for reading only, so that every write to that handle fails.
#
# The status file receives two bytes: the program's exit code and the way
# it ended (int 21h function 4Dh: 0 normal, 1 Ctrl-C, 2 critical error,
# 3 resident). When the runner itself fails (case file unreadable, a stream
# can't be opened, the program can't be started), no status file is made,
# the handles are put back and the runner exits with code 254.

        .code16
        .text
        .globl _start
_start:
        cld
        mov     $stack_top, %sp
        # Give back what lies above the image and the stack, so the program
        # can be loaded.
        mov     $image_end, %bx
        add     $15, %bx
        shr     $4, %bx
        mov     $0x4a, %ah
        int     $0x21
        jc      fail

        call    case_name
        call    read_case
        jc      fail
        call    split_fields
        jc      fail
        call    build_tail
        jc      fail
        call    limit_memory
        jc      fail

        mov     field_in, %dx
        xor     %bx, %bx
        mov     $0x3d00, %ax            # open for reading
        call    redirect
        jc      fail_restore
        mov     field_out, %dx
        mov     $1, %bx
        mov     $0x3c00, %ax            # create or truncate
        call    redirect
        jc      fail_restore
        mov     field_err, %dx
        mov     $2, %bx
        mov     $0x3c00, %ax
        call    redirect
        jc      fail_restore

        call    run_program
        jc      fail_restore
        mov     $0x4d, %ah
        int     $0x21
        mov     %ax, status
        call    restore_handles
        call    write_status
        jc      fail
        mov     $0x4c00, %ax
        int     $0x21

fail_restore:
        call    restore_handles
fail:
        mov     $fail_text, %dx
        mov     $fail_text_end - fail_text, %cx
        mov     $2, %bx
        mov     $0x40, %ah
        int     $0x21
        mov     $0x4cfe, %ax
        int     $0x21

# Makes the first word of the command tail a zero-ended name at case_path.
case_name:
        mov     $0x81, %si
        mov     $case_path, %di
        mov     0x80, %cl
        xor     %ch, %ch
1:      jcxz    3f
        lodsb
        dec     %cx
        cmp     $' ', %al
        je      1b
        cmp     $'\t', %al
        je      1b
2:      stosb
        jcxz    3f
        lodsb
        dec     %cx
        cmp     $' ', %al
        je      3f
        cmp     $'\t', %al
        je      3f
        cmp     $'\r', %al
        jne     2b
3:      movb    $0, (%di)
        ret

# Reads the case file into case_text; CF set on failure. case_length: its
# size.
read_case:
        mov     $case_path, %dx
        mov     $0x3d00, %ax
        int     $0x21
        jc      1f
        mov     %ax, %bx
        mov     $case_text, %dx
        mov     $case_end - case_text, %cx
        mov     $0x3f, %ah
        int     $0x21
        mov     %ax, case_length
        pushf
        mov     $0x3e, %ah
        int     $0x21
        popf
1:      ret

# Points the seven field words at the zero-ended fields of case_text; CF
# set when it holds fewer.
split_fields:
        mov     $case_text, %si
        mov     %si, %cx
        add     case_length, %cx        # cx: end of what was read
        mov     $fields, %di
        mov     $7, %dx
1:      mov     %si, (%di)
        add     $2, %di
2:      cmp     %cx, %si
        jae     4f
        lodsb
        test    %al, %al
        jnz     2b
        dec     %dx
        jnz     1b
        clc
        ret
4:      stc
        ret

# Builds the program's command tail from field_tail; CF set when too long.
build_tail:
        mov     field_tail, %si
        mov     $tail + 1, %di
        xor     %cx, %cx
1:      lodsb
        test    %al, %al
        jz      2f
        stosb
        inc     %cx
        cmp     $126, %cx
        jbe     1b
        stc
        ret
2:      movb    $'\r', (%di)
        mov     %cl, tail
        clc
        ret

# Leaves the program as many paragraphs as field_memory asks for, besides
# the copy of the environment that DOS makes for it: what lies beyond them
# in the largest free block is allocated here and kept until the runner
# ends. CF set on a bad number or when less is free.
limit_memory:
        mov     field_memory, %si
        xor     %dx, %dx                # dx: the paragraphs to leave
        cmpb    $0, (%si)
        je      3f
1:      lodsb
        test    %al, %al
        jz      2f
        sub     $'0', %al
        cmp     $9, %al
        jbe     4f
        sub     $'A' - '0' - 10, %al
        cmp     $10, %al
        jb      5f
        cmp     $15, %al
        ja      5f
4:      shl     $4, %dx
        or      %al, %dl
        jmp     1b
2:      mov     0x2c, %ax               # the environment's segment
        dec     %ax
        mov     %ax, %es                # its memory control block
        mov     %es:3, %ax              # its size in paragraphs
        inc     %ax                     # and the block's header
        add     %ax, %dx
        push    %cs
        pop     %es
        mov     $0xffff, %bx
        mov     $0x48, %ah              # fails, giving the largest block
        int     $0x21
        sub     %dx, %bx
        jb      5f
        dec     %bx                     # the paragraph of the block's header
        jz      3f
        mov     $0x48, %ah
        int     $0x21
        ret
3:      clc
        ret
5:      stc
        ret

# Opens the file named at DX with function and mode AX (or, for a name
# beginning with "<", the file after it for reading) and puts it on handle
# BX, keeping a duplicate of the old handle in saved[BX]; does nothing for
# an empty name. CF set on failure.
redirect:
        mov     %dx, %si
        cmpb    $0, (%si)
        je      1f
        cmpb    $'<', (%si)
        jne     4f
        inc     %dx
        mov     $0x3d00, %ax
4:        xor     %cx, %cx                # attributes for create
        int     $0x21
        jc      2f
        mov     %ax, %di                # di: the new file's handle
        mov     %bx, %si
        shl     $1, %si                 # si: index into saved
        mov     $0x45, %ah              # duplicate the old handle
        int     $0x21
        jc      3f
        mov     %ax, saved(%si)
        mov     %bx, %cx
        mov     %di, %bx
        mov     $0x46, %ah              # force the new file onto it
        int     $0x21
        pushf
        mov     $0x3e, %ah              # the extra handle of the file
        int     $0x21
        popf
        ret
3:      mov     %di, %bx
        mov     $0x3e, %ah
        int     $0x21
        stc
2:      ret
1:      clc
        ret

# Puts every redirected standard handle back and closes its duplicate.
restore_handles:
        xor     %si, %si
1:      mov     saved(%si), %bx
        cmp     $0xffff, %bx
        je      2f
        mov     %si, %cx
        shr     $1, %cx
        mov     $0x46, %ah
        int     $0x21
        mov     $0x3e, %ah
        int     $0x21
        movw    $0xffff, saved(%si)
2:      add     $2, %si
        cmp     $6, %si
        jb      1b
        ret

# Loads and runs the program; CF set when it can't be started. DOS keeps
# no register across the call but CS and IP.
run_program:
        mov     %cs, %ax
        mov     %ax, block_tail + 2
        mov     %ax, block_fcb1 + 2
        mov     %ax, block_fcb2 + 2
        mov     field_prog, %dx
        mov     $block, %bx
        mov     %sp, %cs:saved_sp
        mov     $0x4b00, %ax
        int     $0x21
        mov     %cs, %bx
        cli
        mov     %bx, %ss
        mov     %cs:saved_sp, %sp
        sti
        mov     %bx, %ds
        mov     %bx, %es
        cld
        ret

# Writes the two status bytes to the file of field_status; CF set on
# failure.
write_status:
        mov     field_status, %dx
        xor     %cx, %cx
        mov     $0x3c, %ah
        int     $0x21
        jc      1f
        mov     %ax, %bx
        mov     $status, %dx
        mov     $2, %cx
        mov     $0x40, %ah
        int     $0x21
        jc      2f
        cmp     $2, %ax
        jne     3f
        mov     $0x3e, %ah
        int     $0x21
        ret
3:      stc
2:      pushf
        mov     $0x3e, %ah
        int     $0x21
        popf
1:      ret

fail_text:
        .ascii  "RUN: can't run the case\r\n"
fail_text_end:

        .balign 2
saved:  .word   0xffff, 0xffff, 0xffff
saved_sp:
        .word   0
status: .word   0
case_length:
        .word   0
fields:
field_prog:
        .word   0
field_tail:
        .word   0
field_in:
        .word   0
field_out:
        .word   0
field_err:
        .word   0
field_status:
        .word   0
field_memory:
        .word   0
block:  .word   0                       # the environment: a copy of ours
block_tail:
        .word   tail, 0
block_fcb1:
        .word   blank_fcb, 0
block_fcb2:
        .word   blank_fcb, 0
blank_fcb:
        .byte   0
        .ascii  "           "
        .space  4
tail:   .space  128
case_path:
        .space  128
case_text:
        .space  1024
case_end:
        .space  512
stack_top:
image_end:
