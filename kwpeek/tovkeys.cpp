// The keyword table of kwpeek and the lookup of a candidate string in it.
#include "tovbase.h"

// Matches the start of a string against a fixed table, scanning it in order up to the null name.
extern const char tovbase_id[] =
    "$Id: tovbase.h 1.2 2026/12/20 22:40:00 kwpeek Exp $";
extern const char tovkeys_id[] =
    "$Id: tovkeys.cpp 1.3 2026/12/20 22:40:00 kwpeek Exp $";

extern const keyword_entry keyword_table[] = {
    {"Author", 1},  {"Date", 2},     {"Header", 3}, {"Id", 4},
    {"Locker", 5},  {"Log", 6},      {"Tovfile", 7}, {"Revision", 8},
    {"Source", 9},  {"State", 10},   {nullptr, 0},
};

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
