// SPDX-License-Identifier: MIT
// The limits of a DOS host (host.h says what each one is). One 64 KiB data
// segment holds the static data, the heap and the stack. Every object lies
// below offset 0xFFF0 (exe.ld checks the static data, the heap gives no
// block beyond it and the stack ends there), so any index that stays inside
// its object is a 16-bit offset.
#pragma once

#include <cstddef>

constexpr bool entry_names_hold_separators = false;
constexpr bool names_are_utf8 = false;
constexpr std::size_t path_buffer_size = 260;
constexpr std::size_t input_buffer_size = 0x4000;
constexpr std::size_t large_temporary_buffer_size = temporary_buffer_size;
constexpr bool wide_copies = false;
constexpr std::size_t standard_output_buffer_size = 0;
constexpr std::size_t lone_output_buffer_size = 0;
constexpr bool nameless_temporary_files = false;
constexpr int stream_table_size = 2;
