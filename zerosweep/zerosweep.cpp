// zerosweep: removes every zero-length ordinary file of the current
// directory, showing each name on one progress line on the standard error
// and marking the ones it removed.
#include <cstddef>

#include "dirsearch.h"
#include "format.h"
#include "host.h"
#include "stream.h"

// The identification keyword, left unexpanded; nothing reads it at run time.
[[gnu::used]] extern const char zerosweep_id[] = "$Id$";

namespace {

// The display field is as wide as a DOS 8.3 name.
constexpr std::size_t current_name_length = 12;

// The entry's name as the progress line shows it. The terminator is zero
// from the start and never written.
char current_name[current_name_length + 1];

// Copies at most current_name_length characters of name and fills the rest
// of the field with zeros.
void set_current_name(const char* name) {
    std::size_t i = 0;
    for (; i < current_name_length && name[i] != '\0'; ++i) {
        current_name[i] = name[i];
    }
    for (; i < current_name_length; ++i) current_name[i] = '\0';
}

// Shows one entry and deletes it when its length is 0. The entry is
// measured, opened and deleted by its full name, which may be longer than
// the field; only a file found empty is ever opened, and only a file that
// is gone gets the mark. Returns false when a file of length 0 stays.
bool sweep_entry(const char* name) {
    set_current_name(name);
    stream_printf(std_error(), "\rFile: %12.12s", current_name);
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

}  // namespace

// Walks the ordinary files of the current directory once, in the directory's
// own order, removing the zero-length ones that can be opened for reading and
// writing. A failed search step ends the walk; nothing else does, a failing
// display included. Returns false when a file of length 0 could not be
// deleted.
bool sweep_directory();

bool sweep_directory() {
    bool all_removed = true;
    dir_search search;
    for (bool found = dir_first(&search, "*.*", 0); found;
         found = dir_next(&search)) {
        if (!sweep_entry(search.name)) all_removed = false;
    }
    stream_printf(std_error(), "\n");
    return all_removed;
}

int main() { process_exit(sweep_directory() ? 0 : 1); }
