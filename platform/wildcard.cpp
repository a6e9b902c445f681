// SPDX-License-Identifier: MIT
// Wildcard matching by DOS conventions, above the per-system layer.
#include "wildcard.h"

#include <cstddef>
#include <cstring>

namespace {

char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Matches the first length characters of pattern against the whole name.
// When a character fails behind a star, only the latest star is retried,
// one name character further on: an earlier star could only take over what
// the latest one can take already, so no search tree is needed.
bool match_span(const char* pattern, std::size_t length, const char* name) {
    std::size_t p = 0;
    std::size_t behind_star = 0;
    const char* resume = nullptr;  // where the latest star retries, or none
    while (*name != '\0') {
        if (p < length && pattern[p] == '*') {
            behind_star = ++p;
            resume = name;
        } else if (p < length && (pattern[p] == '?' || fold(pattern[p]) == fold(*name))) {
            ++p;
            ++name;
        } else if (resume != nullptr) {
            p = behind_star;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (p < length && pattern[p] == '*') ++p;
    return p == length;
}

}  // namespace

bool wildcard_match(const char* pattern, const char* name) {
    const std::size_t length = std::strlen(pattern);
    if (match_span(pattern, length, name)) return true;
    // A DOS name without a dot has an empty extension, which ".*" takes.
    return length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*' &&
           std::strchr(name, '.') == nullptr && match_span(pattern, length - 2, name);
}

bool has_wildcard(const char* text) {
    return std::strpbrk(text, "*?") != nullptr;
}
