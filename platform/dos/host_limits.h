// Limits of a DOS host: one 64 KiB data segment holds the static data, the
// heap and the stack. Every object lies below offset 0xFFF0 (exe.ld checks
// the static data, the heap gives no block beyond it and the stack ends
// there), so any index that stays inside its object is a 16-bit offset.
#pragma once

#include <cstddef>

// No entry's own name holds a separator.
constexpr bool entry_names_hold_separators = false;
// A name's character is one byte of the code page.
constexpr bool names_are_utf8 = false;
// Bytes of a working path, the terminating zero included.
constexpr std::size_t path_buffer_size = 260;
// Bytes of kwpeek's buffer of the file it reads and of its buffer of the
// temporary file.
constexpr std::size_t input_buffer_size = 0x4000;
constexpr std::size_t temporary_buffer_size = 0x4000;
// The same as it is: memory is short here.
constexpr std::size_t large_temporary_buffer_size = temporary_buffer_size;
// False: 16-bit code pays for every instruction, and the string
// instructions copy a byte in one, so the decoder takes one token at a
// time and copies with them.
constexpr bool wide_copies = false;
// Bytes of the standard output's buffer when it is not a console, 0 for the
// stream's own small one.
constexpr std::size_t standard_output_buffer_size = 0;
// Bytes of that buffer when it is a disk file that the standard error
// does not also write to, 0 for the size above.
constexpr std::size_t lone_output_buffer_size = 0;
// File streams open at once at the most, the standard ones not counted:
// kwpeek holds a file and its temporary file.
constexpr int stream_table_size = 2;
