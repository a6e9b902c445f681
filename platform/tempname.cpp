// SPDX-License-Identifier: MIT
// Unique temporary names, over the host's random bytes and existence test,
// in the current directory or the system's folder for temporary files.
// The name made last is tried first while it is still free: a directory
// then answers from the system's cache of names found absent, instead of
// searching its entries for each new random one.
#include "tempname.h"

#include <cstring>

#include "host.h"

namespace {

constexpr std::size_t suffix_length = 6;
constexpr int attempts = 100;

// The six characters of the name made last, or nothing yet.
char last_suffix[suffix_length + 1];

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
    const std::size_t length = std::strlen(name_template);
    if (length < suffix_length ||
        std::strcmp(name_template + length - suffix_length, "XXXXXX") != 0)
        return false;
    char* x = name_template + length - suffix_length;
    if (last_suffix[0] != '\0') {
        std::memcpy(x, last_suffix, suffix_length);
        if (!fs_exists(name_template)) return true;
    }
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < attempts; ++attempt) {
        unsigned char random[suffix_length];
        if (!random_bytes(random, sizeof random)) break;
        for (std::size_t i = 0; i < suffix_length; ++i) x[i] = letters[random[i] % 36];
        // The exact name is enough: the file is created exclusively under it
        // and deleted by it, so a case variant that exists is never touched.
        if (!fs_exists(name_template)) {
            std::memcpy(last_suffix, x, suffix_length);
            return true;
        }
    }
    std::memcpy(x, "XXXXXX", suffix_length);
    return false;
}

bool make_temporary_name_in_folder(const char* name_template, char* name, std::size_t size) {
    if (!temporary_folder(name, size)) return false;
    std::size_t folder = std::strlen(name);
    const std::size_t separator = needs_separator(name[folder - 1]) ? 1 : 0;
    const std::size_t length = std::strlen(name_template);
    if (folder + separator + length >= size) return false;
    if (separator != 0) name[folder++] = host_separator;
    std::memcpy(name + folder, name_template, length + 1);
    return make_temporary_name(name);
}
