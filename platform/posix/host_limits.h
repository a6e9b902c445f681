// Limits of a POSIX host.
#pragma once

#include <cstddef>

// An entry's own name may hold a '\\', which a typed name takes for a
// separator.
constexpr bool entry_names_hold_separators = true;
// Names are UTF-8 (a byte outside a well-formed sequence stands alone), so
// a name shown in a field is cut between characters.
constexpr bool names_are_utf8 = true;
// Bytes of a working path, the terminating zero included.
constexpr std::size_t path_buffer_size = 4096;
// Bytes of kwpeek's buffer of the file it reads: larger reads cost fewer
// system calls.
constexpr std::size_t input_buffer_size = 0x80000;
// Bytes of kwpeek's buffer of the temporary file, as on DOS, so that a disk
// that fills shows at the same write, and in the progress display at the
// same dot, on every host.
constexpr std::size_t temporary_buffer_size = 0x4000;
// Bytes of the temporary file's buffer as it is: larger writes cost the
// file system far less. The writes the 16 KB buffer would have made are
// made before any message that could tell the two apart, and the progress
// display shows a block once its write is done.
constexpr std::size_t large_temporary_buffer_size = 0x20000;
// True where copies of 16 bytes through registers cost little (wide
// registers, unaligned loads): the decoder then takes runs of literals at
// once and copies matches in pieces of 16.
constexpr bool wide_copies = true;
// Bytes of the standard output's buffer when it is not a console, 0 for the
// stream's own small one.
constexpr std::size_t standard_output_buffer_size = 0x1000;
// Bytes of that buffer when it is a disk file that the standard error
// does not also write to, 0 for the size above.
constexpr std::size_t lone_output_buffer_size = 0x10000;
// File streams open at once at the most, the standard ones not counted.
constexpr int stream_table_size = 8;
