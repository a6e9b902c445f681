// SPDX-License-Identifier: MIT
// The run's temporary file and its unique names, over the host's random
// bytes, existence test and creation, in the current directory or the
// system's folder for temporary files. A fresh name is made for every try:
// a name made before may be taken by now, in a shared folder on purpose.
#include "tempname.h"

#include <cstring>

#include "fresh_name.h"
#include "host.h"

namespace {

constexpr std::size_t suffix_length = 6;

// The six X that end name, or null when it does not end in them.
char* template_suffix(char* name) {
    const std::size_t length = std::strlen(name);
    if (length < suffix_length || std::strcmp(name + length - suffix_length, "XXXXXX") != 0)
        return nullptr;
    return name + length - suffix_length;
}

// Creates the file under name, when tried_first, and while an entry has
// the name, under fresh ones made in its last six characters.
int create_named(char* name, bool tried_first) {
    int handle = -1;
    const auto create = [name, &handle] {
        handle = os_create_temporary(name);
        if (handle >= 0) return name_try::done;
        return fs_exists(name) ? name_try::taken : name_try::failed;
    };
    if (tried_first && create() != name_try::taken) return handle;
    char* suffix = name + std::strlen(name) - suffix_length;
    try_fresh_names(suffix, suffix_length, create);
    return handle;
}

// Creates the file in the folder whose host name name[0, folder) holds:
// without a name where the host can; else under name when made, or under
// a fresh name from name_template.
int create_in(const char* name_template, char* name, std::size_t size, std::size_t folder,
              bool made) {
    if (nameless_temporary_files) {
        name[folder] = '\0';
        const int handle = os_create_nameless(name);
        if (handle >= 0) return handle;
    }
    if (!made) {
        const std::size_t length = std::strlen(name_template);
        if (folder + length >= size) return -1;
        std::memcpy(name + folder, name_template, length + 1);
        if (template_suffix(name + folder) == nullptr) return -1;
    }
    return create_named(name, made);
}

// The separator that joins a folder's host name and a name in it: '/'
// where an entry's own name may hold a '\' (POSIX), else '\'.
constexpr char host_separator = entry_names_hold_separators ? '/' : '\\';

// Whether a name appended to a folder whose host name ends in last needs
// the separator: not after one, nor, where '\' separates, after a drive
// alone ("C:"), which names that drive's current directory.
bool needs_separator(char last) {
    if (last == '/') return false;
    return entry_names_hold_separators || (last != '\\' && last != ':');
}

}  // namespace

bool make_temporary_name(char* name_template) {
    char* suffix = template_suffix(name_template);
    if (suffix == nullptr) return false;
    // The exact name is enough: the file is created exclusively under it
    // and deleted by it, so a case variant that exists is never touched.
    const auto free_here = [name_template] {
        return fs_exists(name_template) ? name_try::taken : name_try::done;
    };
    if (try_fresh_names(suffix, suffix_length, free_here)) return true;
    std::memcpy(suffix, "XXXXXX", suffix_length);
    return false;
}

bool temporary_folder_path(char* out, std::size_t size) {
    if (!temporary_folder(out, size)) return false;
    const std::size_t folder = std::strlen(out);
    if (!needs_separator(out[folder - 1])) return true;
    if (folder + 1 >= size) return false;
    out[folder] = host_separator;
    out[folder + 1] = '\0';
    return true;
}

int create_temporary_file(const char* name_template, char* name, std::size_t size) {
    const int handle = create_in(name_template, name, size, 0, !nameless_temporary_files);
    if (handle >= 0 || !temporary_folder_path(name, size)) return handle;
    return create_in(name_template, name, size, std::strlen(name), false);
}

void remove_temporary_file(const char* name) {
    if (!nameless_temporary_files) fs_remove(name);
}
