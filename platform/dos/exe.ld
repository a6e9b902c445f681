/* SPDX-License-Identifier: MIT */
/* Lays out a small-model DOS executable that objcopy -O binary writes out
   as it stands: the 32-byte MZ header (no relocations), the code segment at
   offset 0, then the data segment, also at offset 0, holding the read-only
   and initialised data; the static data that is zero, the heap and the stack
   follow it in memory. The identification strings are kept although no code
   refers to them. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(start)

stack_bytes = 0x1000;

SECTIONS
{
    .header 0 : AT(0)
    {
        SHORT(0x5A4D)                       /* e_magic "MZ" */
        SHORT(file_bytes % 512)             /* e_cblp */
        SHORT((file_bytes + 511) / 512)     /* e_cp */
        SHORT(0)                            /* e_crlc */
        SHORT(2)                            /* e_cparhdr: 32 bytes */
        SHORT(minimum_paragraphs)           /* e_minalloc */
        SHORT(0xFFFF)                       /* e_maxalloc */
        SHORT(code_bytes / 16)              /* e_ss: the data segment */
        SHORT(__bss_end + stack_bytes)      /* e_sp */
        SHORT(0)                            /* e_csum */
        SHORT(start)                        /* e_ip */
        SHORT(0)                            /* e_cs */
        SHORT(0x20)                         /* e_lfarlc: no table, and */
                                            /* not 1Ch, as in a packed file */
        SHORT(0)                            /* e_ovno */
        LONG(0)
    }

    .text 0 : AT(32)
    {
        KEEP(*(.text.start))
        *(.text .text.*)
        . = ALIGN(16);
    }
    code_bytes = SIZEOF(.text);

    .data 0 : AT(32 + code_bytes)
    {
        . = 16;                             /* no object at address 0 */
        KEEP(*(.rodata.*_id))
        *(.rodata .rodata.*)
        *(.data .data.*)
        __init_start = .;
        KEEP(*(.init_array .init_array.* .ctors .ctors.*))
        __init_end = .;
        . = ALIGN(16);
    }
    data_bytes = SIZEOF(.data);
    file_bytes = 32 + code_bytes + data_bytes;

    .bss (NOLOAD) :
    {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(16);
        __bss_end = .;
    }
    heap_start = __bss_end;
    /* Room for the zero data, the stack and a first bit of heap. */
    minimum_paragraphs = (__bss_end - data_bytes + stack_bytes + 0x400) / 16;

    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }

    ASSERT(__init_end == __init_start, "no static constructors run on DOS")
    ASSERT(code_bytes <= 0x10000, "the code exceeds its 64 KiB segment")
    ASSERT(__bss_end + stack_bytes + 0x400 <= 0x10000,
           "the data exceed their 64 KiB segment")
}
