// SPDX-License-Identifier: MIT
// The limits of a POSIX host (host.h says what each one is).
#pragma once

#include <cstddef>

constexpr bool entry_names_hold_separators = true;
constexpr bool names_are_utf8 = true;
constexpr std::size_t path_buffer_size = 4096;
constexpr std::size_t input_buffer_size = 0x80000;
constexpr std::size_t temporary_buffer_size = 0x4000;
constexpr std::size_t large_temporary_buffer_size = 0x20000;
constexpr bool wide_copies = true;
constexpr std::size_t standard_output_buffer_size = 0x1000;
constexpr std::size_t lone_output_buffer_size = 0x10000;
constexpr bool nameless_temporary_files = true;
constexpr int stream_table_size = 8;
