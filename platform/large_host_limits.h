// SPDX-License-Identifier: MIT
// The limits that the hosts with memory to spare (posix/, win32/) share,
// included by their host_limits.h (host.h says what each one is): a long
// path, large buffers, wide copies and room for several streams.
#pragma once

#include <cstddef>

constexpr std::size_t path_buffer_size = 4096;
constexpr std::size_t input_buffer_size = 0x80000;
constexpr std::size_t large_temporary_buffer_size = 0x20000;
constexpr bool wide_copies = true;
constexpr std::size_t standard_output_buffer_size = 0x1000;
constexpr std::size_t lone_output_buffer_size = 0x10000;
constexpr int stream_table_size = 8;
