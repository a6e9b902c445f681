// SPDX-License-Identifier: MIT
// The small heap of the DOS programs: the space between the static data and
// the stack, in the data segment. Blocks lie one after another, each behind
// a header word that holds its size in bytes (header included, a multiple
// of 4) and, in its lowest bit, whether it is in use. First fit; free
// neighbours are joined when a search passes them, and a block grows in
// place into free space behind it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "start.h"

namespace {

using word = std::size_t;

constexpr word in_use = 1;
constexpr word header_bytes = sizeof(word);
constexpr word smallest_block = 2 * header_bytes;

word* first_block;  // null until the first request
word* heap_end;

word block_size(const word* b) {
    return *b & ~in_use;
}
word* next_block(word* b) {
    return b + block_size(b) / header_bytes;
}
bool is_free(const word* b) {
    return (*b & in_use) == 0;
}

bool ready() {
    if (first_block != nullptr) return true;
    auto start = (reinterpret_cast<std::uintptr_t>(heap_start) + 3) & ~std::uintptr_t{3};
    auto end = static_cast<std::uintptr_t>(heap_limit) & ~std::uintptr_t{3};
    if (end < start + smallest_block) return false;
    first_block = reinterpret_cast<word*>(start);
    heap_end = reinterpret_cast<word*>(end);
    *first_block = static_cast<word>(end - start);
    return true;
}

// The block size that holds size bytes, or 0 when no block could.
word needed_for(std::size_t size) {
    if (size > 0xFFF0) return 0;
    word bytes = (static_cast<word>(size) + header_bytes + 3) & ~word{3};
    return bytes < smallest_block ? smallest_block : bytes;
}

// Joins the free blocks that follow the free block b into it.
void join_following(word* b) {
    for (word* n = next_block(b); n != heap_end && is_free(n); n = next_block(b)) *b += *n;
}

// Marks b in use with the given size, splitting off what it holds beyond.
void take(word* b, word bytes) {
    const word size = block_size(b);
    if (size - bytes >= smallest_block) {
        b[bytes / header_bytes] = size - bytes;
        *b = bytes | in_use;
    } else {
        *b = size | in_use;
    }
}

word* header_of(void* block) {
    return static_cast<word*>(block) - 1;
}

}  // namespace

void* malloc(std::size_t size) {
    const word bytes = needed_for(size);
    if (bytes == 0 || !ready()) return nullptr;
    for (word* b = first_block; b != heap_end; b = next_block(b)) {
        if (!is_free(b)) continue;
        join_following(b);
        if (block_size(b) >= bytes) {
            take(b, bytes);
            return b + 1;
        }
    }
    return nullptr;
}

void free(void* block) {
    if (block != nullptr) *header_of(block) &= ~in_use;
}

void* realloc(void* block, std::size_t size) {
    if (block == nullptr) return malloc(size);
    const word bytes = needed_for(size);
    if (bytes == 0) return nullptr;
    word* b = header_of(block);
    const word old_size = block_size(b);
    // Free space right behind the block is joined to it, then the block is
    // cut to size: in place whenever the two together are large enough.
    *b = old_size;
    join_following(b);
    if (block_size(b) >= bytes) {
        take(b, bytes);
        return block;
    }
    take(b, old_size);
    void* moved = malloc(size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, old_size - header_bytes);
    free(block);
    return moved;
}
