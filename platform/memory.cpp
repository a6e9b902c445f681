// The memory helpers of memory.h, over the host's C library (on DOS, the
// build's own runtime functions).
#include "memory.h"

#include <cstring>

const std::uint8_t* mem_find(const std::uint8_t* data, std::uint8_t value, std::size_t size) {
    return static_cast<const std::uint8_t*>(std::memchr(data, value, size));
}

void mem_move(void* to, const void* from, std::size_t size) { std::memmove(to, from, size); }

void mem_copy(void* to, const void* from, std::size_t size) { std::memcpy(to, from, size); }
