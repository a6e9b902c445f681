// SPDX-License-Identifier: MIT
// The directory search over the host's listing: the pattern split into its
// directory part and its name part, and each listed entry let through or
// passed over by the same rules on every host. What costs a question to the
// system (an entry's kind) is asked last, of a name that matched.
#include "dirsearch.h"

#include <cstring>

#include "wildcard.h"

namespace {

bool is_dot_entry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool wanted(const dir_search* rec) {
    if (rec->hidden || is_dot_entry(rec->name)) return false;
    if (!wildcard_match(rec->pattern, rec->name)) return false;
    const bool subdirectories = (rec->attributes & search_subdirectories) != 0;
    const entry_kind kind = listed_kind(rec, subdirectories);
    return kind == entry_kind::ordinary || (subdirectories && kind == entry_kind::directory);
}

// Steps from the entry just listed to the first one the search returns;
// false, the listing released, when there is none.
bool settle(dir_search* rec) {
    for (;;) {
        if (wanted(rec)) return true;
        if (!list_next(rec)) return false;
    }
}

}  // namespace

bool dir_first(dir_search* rec, const char* pattern, unsigned attributes) {
    rec->listing = host_listing{};
    rec->attributes = attributes;
    rec->name[0] = '\0';
    std::size_t name_part = 0;
    std::size_t length = 0;
    for (; pattern[length] != '\0'; ++length)
        if (std::strchr("/\\:", pattern[length]) != nullptr) name_part = length + 1;
    if (length - name_part >= sizeof rec->pattern) return false;
    std::memcpy(rec->pattern, pattern + name_part, length - name_part + 1);
    return list_first(rec, pattern, name_part) && settle(rec);
}

bool dir_next(dir_search* rec) {
    return list_next(rec) && settle(rec);
}

void dir_end(dir_search* rec) {
    list_end(rec);
}
