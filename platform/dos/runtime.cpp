// The memory and string functions of the DOS build: those the compiler
// emits calls to (memcpy, memset, memmove, memcmp) and those the core uses.
// Built with loop-to-call rewriting off, so none of them calls itself.
#include <cstddef>
#include <cstring>

void* memcpy(void* to, const void* from, std::size_t n) {
    auto* t = static_cast<unsigned char*>(to);
    const auto* f = static_cast<const unsigned char*>(from);
    while (n-- > 0) *t++ = *f++;
    return to;
}

void* memmove(void* to, const void* from, std::size_t n) {
    auto* t = static_cast<unsigned char*>(to);
    const auto* f = static_cast<const unsigned char*>(from);
    if (t <= f) return memcpy(to, from, n);
    while (n-- > 0) t[n] = f[n];
    return to;
}

void* memset(void* to, int c, std::size_t n) {
    auto* t = static_cast<unsigned char*>(to);
    while (n-- > 0) *t++ = static_cast<unsigned char>(c);
    return to;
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
