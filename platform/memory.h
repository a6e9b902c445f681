// Memory helpers for the tools' own code, which includes no header of the C
// library: block search and copies, in the fastest form the host offers.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies size bytes from from to to; the two ranges may overlap.
void mem_move(void* to, const void* from, std::size_t size);

// Copies size bytes from from to to; the two ranges must not overlap.
void mem_copy(void* to, const void* from, std::size_t size);

// Copies length bytes to to from distance bytes before it (distance > 0)
// as a copy of one byte at a time would: where the two ranges overlap, the
// bytes just copied are copied again, so distance 1 repeats one byte.
void mem_copy_back(std::uint8_t* to, std::size_t distance, std::size_t length);

// The first position i, with i + 1 < size, at which data[i] is first and
// data[i + 1] AND mask is value, or null when there is none: a search for a
// byte and what may follow it, in one pass.
const std::uint8_t* mem_find_pair(const std::uint8_t* data, std::size_t size, std::uint8_t first,
                                  std::uint8_t mask, std::uint8_t value);
