// Limits of a Windows host: those of POSIX, a path being counted in bytes
// of UTF-8.
#pragma once

#include <cstddef>

// Bytes of a working path, the terminating zero included.
constexpr std::size_t path_buffer_size = 4096;
// Bytes of each of kwpeek's two large stream buffers.
constexpr std::size_t stream_buffer_size = 0x20000;
// Bytes of the standard output's buffer when it is not a console, 0 for the
// stream's own small one.
constexpr std::size_t standard_output_buffer_size = 0x1000;
// File streams open at once at the most, the standard ones not counted.
constexpr int stream_table_size = 8;
