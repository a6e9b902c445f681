// SPDX-License-Identifier: MIT
// The memory helpers of memory.h, over the host's C library (on DOS, the
// build's own runtime functions).
#include "memory.h"

#include <cstring>

void mem_move(void* to, const void* from, std::size_t size) {
    std::memmove(to, from, size);
}

void mem_copy(void* to, const void* from, std::size_t size) {
    std::memcpy(to, from, size);
}
