// SPDX-License-Identifier: MIT
// Memory helpers for the tools' own code, which includes no header of the C
// library: a byte search and copies, in the fastest form the host offers.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies size bytes from from to to; the two ranges may overlap.
void mem_move(void* to, const void* from, std::size_t size);

// Copies size bytes from from to to; the two ranges must not overlap.
void mem_copy(void* to, const void* from, std::size_t size);

// The first of the size bytes at data that equals byte, or null. Inline:
// the C library's search itself (on DOS, the runtime's string instruction).
inline const std::uint8_t* mem_find_byte(const std::uint8_t* data, std::uint8_t byte,
                                         std::size_t size) {
    return static_cast<const std::uint8_t*>(__builtin_memchr(data, byte, size));
}

// Copies length bytes to to from distance bytes before it (distance > 0)
// as a copy of one byte at a time would: where the two ranges overlap, the
// bytes just copied are copied again, so distance 1 repeats one byte.
// Inline: the decoder calls it for each match. A host with a copy of its
// own that costs less names its header by KWPEEK_HOST_COPY_BACK.
#ifdef KWPEEK_HOST_COPY_BACK
#include KWPEEK_HOST_COPY_BACK
#else
inline void mem_copy_back(std::uint8_t* to, std::size_t distance, std::size_t length) {
    // Each pass copies only bytes complete before it; as the copied stretch
    // repeats with the period distance, every pass may take all of it, so
    // the passes double.
    const std::uint8_t* from = to - distance;
    std::size_t done = 0;
    while (done < length) {
        const std::size_t part = length - done < distance + done ? length - done : distance + done;
        __builtin_memcpy(to + done, from, part);
        done += part;
    }
}
#endif
