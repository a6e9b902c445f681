// SPDX-License-Identifier: MIT
// The keyword table of kwpeek and the lookup of a candidate string in it.
#include "tovbase.h"

extern const char tovbase_id[] = "$Id: tovbase.h 1.2 2026/12/20 22:40:00 kwpeek Exp $";
extern const char tovkeys_id[] = "$Id: tovkeys.cpp 1.3 2026/12/20 22:40:00 kwpeek Exp $";

extern constexpr keyword_entry keyword_table[] = {
    {"Author", 1},  {"Date", 2},     {"Header", 3}, {"Id", 4},     {"Locker", 5}, {"Log", 6},
    {"Tovfile", 7}, {"Revision", 8}, {"Source", 9}, {"State", 10}, {nullptr, 0},
};

namespace {

// Whether names that begin with different letters begin with different low
// six bits: the scanner's widest pair search looks a name's first letter up
// by those bits alone.
constexpr bool first_letters_differ_in_low_bits() {
    for (const keyword_entry* a = keyword_table; a->name != nullptr; ++a)
        for (const keyword_entry* b = a + 1; b->name != nullptr; ++b)
            if (a->name[0] != b->name[0] && (a->name[0] & 63) == (b->name[0] & 63)) return false;
    return true;
}
static_assert(first_letters_differ_in_low_bits(),
              "two names' first letters share their low six bits");

}  // namespace

std::uint16_t lookup_keyword(const char* text) {
    for (const keyword_entry* k = keyword_table; k->name != nullptr; ++k) {
        const char* n = k->name;
        const char* t = text;
        // Testing n first also stops t at its own terminator, which can't equal a nonzero
        // character.
        while (*n != '\0' && *t == *n) {
            ++n;
            ++t;
        }
        // "Date:" gives 2; "Dates:" stops at the s and gives 0.
        if (*n == '\0' && *t == ':') return k->ordinal;
    }
    return 0;
}
