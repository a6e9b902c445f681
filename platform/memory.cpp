// The memory helpers of memory.h as plain loops, for a host whose C library
// offers nothing faster (or that has none).
#include "memory.h"

const std::uint8_t* mem_find(const std::uint8_t* data, std::uint8_t value, std::size_t size) {
    for (const std::uint8_t* end = data + size; data != end; ++data)
        if (*data == value) return data;
    return nullptr;
}

void mem_move(void* to, const void* from, std::size_t size) {
    auto* t = static_cast<std::uint8_t*>(to);
    const auto* f = static_cast<const std::uint8_t*>(from);
    if (t < f) {
        for (std::size_t i = 0; i < size; ++i) t[i] = f[i];
    } else {
        for (std::size_t i = size; i > 0; --i) t[i - 1] = f[i - 1];
    }
}

void mem_copy(void* to, const void* from, std::size_t size) { mem_move(to, from, size); }
