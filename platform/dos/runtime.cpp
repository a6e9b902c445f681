// SPDX-License-Identifier: MIT
// The memory and string functions of the DOS build: those the compiler
// emits calls to (memcpy, memset, memmove, memcmp) and those the core uses.
// Built with loop-to-call rewriting off, so none of them calls itself.
#include <cstddef>
#include <cstring>

// The string instructions copy, fill and search at one instruction a byte,
// the fewest a 16-bit processor (and an emulator, which counts
// instructions) can do. Every object lies in the one data segment, DS = ES,
// so the 16-bit SI, DI and CX they take are the whole address and count;
// the direction flag is clear but where it is set here.

void* memcpy(void* to, const void* from, std::size_t n) {
    void* t = to;
    asm volatile("rep movsb" : "+D"(t), "+S"(from), "+c"(n) : : "memory");
    return to;
}

void* memmove(void* to, const void* from, std::size_t n) {
    if (to <= from || n == 0) return memcpy(to, from, n);
    void* t = static_cast<unsigned char*>(to) + n - 1;
    const void* f = static_cast<const unsigned char*>(from) + n - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(t), "+S"(f), "+c"(n) : : "memory");
    return to;
}

void* memset(void* to, int c, std::size_t n) {
    void* t = to;
    asm volatile("rep stosb" : "+D"(t), "+c"(n) : "a"(c) : "memory");
    return to;
}

const void* memchr(const void* s, int c, std::size_t n) {
    if (n == 0) return nullptr;
    const void* at = s;
    // REPNE SCASB stops one past the first match, or at the end with ZF
    // clear when there is none.
    bool found = false;
    asm volatile("repne scasb" : "+D"(at), "+c"(n), "=@ccz"(found) : "a"(c) : "memory");
    return found ? static_cast<const unsigned char*>(at) - 1 : nullptr;
}

int memcmp(const void* a, const void* b, std::size_t n) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (; n > 0; --n, ++x, ++y)
        if (*x != *y) return *x < *y ? -1 : 1;
    return 0;
}

std::size_t strlen(const char* s) {
    std::size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

int strcmp(const char* a, const char* b) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    while (*x != '\0' && *x == *y) {
        ++x;
        ++y;
    }
    return *x == *y ? 0 : (*x < *y ? -1 : 1);
}

char* strcpy(char* to, const char* from) {
    char* t = to;
    while ((*t++ = *from++) != '\0') {
    }
    return to;
}

const char* strchr(const char* s, int c) {
    for (;; ++s) {
        if (*s == static_cast<char>(c)) return s;
        if (*s == '\0') return nullptr;
    }
}

std::size_t strcspn(const char* s, const char* reject) {
    std::size_t n = 0;
    while (s[n] != '\0' && strchr(reject, s[n]) == nullptr) ++n;
    return n;
}

const char* strpbrk(const char* s, const char* accept) {
    s += strcspn(s, accept);
    return *s != '\0' ? s : nullptr;
}
