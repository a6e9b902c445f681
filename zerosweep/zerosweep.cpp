// SPDX-License-Identifier: MIT
// zerosweep: removes every zero-length ordinary file of the current
// directory, showing each name on one progress line on the standard error
// and marking the ones it removed.
#include <cstddef>

#include "dirsearch.h"
#include "format.h"
#include "host.h"
#include "stream.h"
#include "utf8.h"

// The identification keyword, left unexpanded; nothing reads it at run time.
[[gnu::used]] extern const char zerosweep_id[] = "$Id$";

namespace {

// The display field is as wide as a DOS 8.3 name, counted in characters of
// the host's names: a byte each on DOS, a UTF-8 character each where names
// are UTF-8, so that a name is never cut inside a character and the field
// always covers the one before it.
constexpr std::size_t field_characters = 12;
constexpr std::size_t character_bytes = names_are_utf8 ? 4 : 1;

// The progress line's field: the entry's name, cut to the field and
// right-aligned in it with spaces, terminated.
char current_name[field_characters * character_bytes + 1];

// Bytes of the character at the start of text, which is not empty: those of
// a well-formed UTF-8 sequence where names are UTF-8, else 1 (a byte outside
// such a sequence is a character of its own). Reads no byte past the
// terminator.
std::size_t character_length(const unsigned char* text) {
    const std::size_t length = names_are_utf8 ? utf8_length(text) : 1;
    return length != 0 ? length : 1;
}

// Sets the field to the first field_characters characters of name,
// preceded by a space for each character it lacks.
void set_current_name(const char* name) {
    const auto* text = reinterpret_cast<const unsigned char*>(name);
    std::size_t bytes = 0;
    std::size_t characters = 0;
    for (; characters < field_characters && text[bytes] != 0; ++characters) {
        bytes += character_length(text + bytes);
    }
    std::size_t spaces = field_characters - characters;
    for (std::size_t i = 0; i < spaces; ++i) current_name[i] = ' ';
    for (std::size_t i = 0; i < bytes; ++i) current_name[spaces + i] = name[i];
    current_name[spaces + bytes] = '\0';
}

// Shows one entry and deletes it when its length is 0. The entry is
// measured, opened and deleted by its full name, which may be longer than
// the field; only a file found empty is ever opened, and only a file that
// is gone gets the mark. Returns false when a file of length 0 stays.
bool sweep_entry(const char* name) {
    set_current_name(name);
    stream_printf(std_error(), "\rFile: %s", current_name);
    if (entry_length(name) != 0) return true;
    int handle = handle_open_update(name);
    if (handle < 0) return true;
    if (handle_length(handle) != 0) {
        handle_close_kept(handle);
        return true;
    }
    if (handle_close_remove_empty(handle, name) != 0) return false;
    stream_printf(std_error(), " .. Removed\n");
    return true;
}

// Walks the ordinary files of the current directory once, in the directory's
// own order, removing the zero-length ones that can be opened for reading and
// writing. A failed search step ends the walk; nothing else does, a failing
// display included. Returns false when a file of length 0 could not be
// deleted.
bool sweep_directory() {
    bool all_removed = true;
    dir_search search;
    for (bool found = dir_first(&search, "*.*", 0); found; found = dir_next(&search)) {
        if (!sweep_entry(search.name)) all_removed = false;
    }
    stream_printf(std_error(), "\n");
    return all_removed;
}

}  // namespace

int main() {
    process_exit(sweep_directory() ? 0 : 1);
}
