// SPDX-License-Identifier: MIT
// A plain model of the keyword scanner, reading one byte at a time as a
// user reads the scanner's rules, against which the unit tests and the
// scan_fuzz target check scan_for_keywords: what it prints and counts, and
// how the standard input's text reading hands it the bytes.
#ifndef KWPEEK_TESTS_SCAN_MODEL_H
#define KWPEEK_TESTS_SCAN_MODEL_H

#include <cstdint>
#include <string>

// What the scanner prints on the standard output (CR LF line ends) and the
// count it returns.
struct scan_listing {
    std::string printed;
    long count;
};

// The names of the ten keywords.
inline const char* const keyword_names[] = {"Author", "Date",    "Header",   "Id",     "Locker",
                                            "Log",    "Tovfile", "Revision", "Source", "State"};

// The candidate, the bytes between two dollar signs, is a keyword string
// when it begins with a keyword name and a colon.
inline bool is_keyword_string(const std::string& candidate) {
    for (const char* name : keyword_names) {
        const std::string opening = std::string(name) + ":";
        if (candidate.compare(0, opening.size(), opening) == 0) return true;
    }
    return false;
}

// The scan of bytes: each dollar sign opens a candidate; a dollar sign
// within at most 173 bytes, on the same line, closes it; a closed candidate
// that is a keyword string is printed (up to a zero byte within it) and its
// closing sign used up, else that sign opens the next one. A line feed or
// the 174th byte ends a candidate and is used up. The count stops at the
// largest 16-bit signed value, as the scanner's does.
inline scan_listing model_scan(const std::string& bytes) {
    scan_listing result{"", 0};
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes[at++] != '$') continue;
        const std::size_t start = at;
        while (at < bytes.size()) {
            const char c = bytes[at];
            if (c == '$') {
                const std::string candidate = bytes.substr(start, at - start);
                if (is_keyword_string(candidate)) {
                    const std::string shown = (candidate + "$").c_str();
                    result.printed += " $" + shown + "\r\n";
                    if (result.count < INT16_MAX) ++result.count;
                    ++at;
                }
                break;
            }
            ++at;
            if (c == '\n' || at - start == 174) break;
        }
    }
    return result;
}

// The bytes that the standard input's text reading gives for bytes: a CR
// directly before LF is dropped, and the first 0x1A ends the input.
inline std::string model_text_input(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1a'; ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) text += bytes[i];
    return text;
}

#endif
