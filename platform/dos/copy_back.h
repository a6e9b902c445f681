// SPDX-License-Identifier: MIT
// The DOS host's mem_copy_back (memory.h says what it does), which memory.h
// takes in place of its own through KWPEEK_HOST_COPY_BACK: the string
// instruction copies forward a byte at a time, each byte read after the one
// distance before it was written, in one instruction, the fewest that 16-bit
// code (and an emulator, which counts instructions) can spend.
#pragma once

#include <cstddef>
#include <cstdint>

inline void mem_copy_back(std::uint8_t* to, std::size_t distance, std::size_t length) {
    const std::uint8_t* from = to - distance;
    asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(length) : : "memory");
}
