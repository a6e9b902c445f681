// SPDX-License-Identifier: MIT
// The directory listing on POSIX: readdir in the directory's own order, a
// name beginning with '.' listed as hidden, and an entry's kind its file
// type.
#include "host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool copy_text(char* out, std::size_t size, const char* text, std::size_t n) {
    if (n >= size) return false;
    std::memcpy(out, text, n);
    out[n] = '\0';
    return true;
}

// Fills directory with the host name of the directory that the leading
// path pattern[0, length) names: "." for none.
bool search_directory(const char* pattern, std::size_t length, char* directory, std::size_t size) {
    // There is one drive, the current one: its letter says nothing more.
    const char* dir = pattern;
    if (length >= 2 && is_ascii_letter(dir[0]) && dir[1] == ':') dir += 2;
    std::size_t dir_length = length - static_cast<std::size_t>(dir - pattern);
    // "sub\" names the directory sub; a lone separator is the root.
    while (dir_length > 1 && is_separator(dir[dir_length - 1])) --dir_length;
    if (dir_length == 0) return copy_text(directory, size, ".", 1);
    char dos_name[path_buffer_size];
    return copy_text(dos_name, sizeof dos_name, dir, dir_length) &&
           resolve_name(dos_name, directory, size);
}

}  // namespace

bool list_first(dir_search* rec, const char* path, std::size_t length) {
    char directory[path_buffer_size];
    if (!search_directory(path, length, directory, sizeof directory)) return false;
    rec->listing.dir = opendir(directory);
    return list_next(rec);
}

bool list_next(dir_search* rec) {
    DIR* dir = static_cast<DIR*>(rec->listing.dir);
    if (dir == nullptr) return false;
    // readdir keeps its place when the entry just listed is deleted.
    while (const dirent* entry = readdir(dir)) {
        // A name is never cut to fit: one that doesn't fit is passed over.
        if (std::strlen(entry->d_name) >= entry_name_size) continue;
        std::strcpy(rec->name, entry->d_name);
        rec->hidden = entry->d_name[0] == '.';
        return true;
    }
    list_end(rec);
    return false;
}

void list_end(dir_search* rec) {
    if (rec->listing.dir == nullptr) return;
    closedir(static_cast<DIR*>(rec->listing.dir));
    rec->listing.dir = nullptr;
}

// Without following links the entry itself is looked at: a link is then
// never an ordinary file.
entry_kind listed_kind(const dir_search* rec, bool through_links) {
    struct stat st;
    if (fstatat(dirfd(static_cast<DIR*>(rec->listing.dir)), rec->name, &st,
                through_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return entry_kind::other;
    if (S_ISREG(st.st_mode)) return entry_kind::ordinary;
    return S_ISDIR(st.st_mode) ? entry_kind::directory : entry_kind::other;
}

bool resolve_entry_name(const char* name, std::size_t entry_at, char* out, std::size_t size) {
    const char* entry = name + entry_at;
    if (entry_at == 0) return copy_text(out, size, entry, std::strlen(entry));
    if (!search_directory(name, entry_at, out, size)) return false;
    std::size_t used = std::strlen(out);
    if (out[used - 1] != '/') {
        if (!copy_text(out + used, size - used, "/", 1)) return false;
        ++used;
    }
    return copy_text(out + used, size - used, entry, std::strlen(entry));
}
