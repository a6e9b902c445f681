// SPDX-License-Identifier: MIT
// The well-formed UTF-8 rule, written once for whoever counts or converts
// characters of UTF-8 text: the tools and the hosts alike. Inline, as a
// host calls nothing of the portable layer's objects.
#pragma once

#include <cstddef>

// The bytes of the well-formed UTF-8 sequence at the start of text (1 to
// 4), or 0 when none starts there: a continuation byte, a lead byte that no
// sequence has (0xC0, 0xC1, 0xF5 and above), an overlong form, a surrogate,
// a value beyond U+10FFFF, or a sequence cut short. Reads no byte past the
// first one that does not continue the sequence, so never past a zero.
inline std::size_t utf8_length(const unsigned char* text) {
    const unsigned lead = text[0];
    if (lead < 0x80) return 1;
    if (lead < 0xC2 || lead > 0xF4) return 0;
    const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The second byte's range excludes overlong forms, surrogates and
    // values beyond U+10FFFF.
    const unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (text[1] < low || text[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((text[i] & 0xC0) != 0x80) return 0;
    return length;
}
