// SPDX-License-Identifier: MIT
// The identification keywords that kwpeek lists: their table and lookup.
#pragma once

#include <cstdint>

// One keyword: its name, compared case-sensitively, and its ordinal.
struct keyword_entry {
    const char* name;  // null in the end entry
    std::uint16_t ordinal;
};

// The ten keywords, Author to State, closed by an end entry (null, 0).
// No name is a prefix of another.
extern const keyword_entry keyword_table[];

// Returns the ordinal (1 to 10) of the keyword whose name begins text and
// is followed at once by a colon, or 0 when there is none. text is
// zero-terminated.
std::uint16_t lookup_keyword(const char* text);

// The identification strings of this header and of the keyword module.
extern const char tovbase_id[];
extern const char tovkeys_id[];
