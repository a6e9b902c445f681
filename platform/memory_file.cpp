// SPDX-License-Identifier: MIT
// The file in the caller's memory of memory_file.h.
#include "memory_file.h"

#include <cstring>

long memory_read(memory_file* m, void* data, std::size_t size) {
    if (m->position >= m->length) return 0;
    const std::size_t left = m->length - m->position;
    const std::size_t n = size < left ? size : left;
    std::memcpy(data, m->data + m->position, n);
    m->position += static_cast<std::uint32_t>(n);
    return static_cast<long>(n);
}

long memory_write(memory_file* m, const void* data, std::size_t size) {
    if (m->writable == nullptr || m->position >= m->capacity) return -1;
    const std::size_t room = m->capacity - m->position;
    const std::size_t n = size < room ? size : room;
    if (m->position > m->length) std::memset(m->writable + m->length, 0, m->position - m->length);
    std::memcpy(m->writable + m->position, data, n);
    m->position += static_cast<std::uint32_t>(n);
    if (m->position > m->length) m->length = m->position;
    return static_cast<long>(n);
}
