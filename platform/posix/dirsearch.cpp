// Directory search on POSIX: readdir in the directory's own order, with the
// DOS attribute rules mapped onto file types and the DOS wildcard rules
// applied to each name.
#include "host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "wildcard.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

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
bool search_directory(const char* pattern, std::size_t length, char* directory,
                      std::size_t size) {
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

// Fills rec->directory with the host name of the pattern's directory part
// and rec->pattern with its name part.
bool split_pattern(dir_search* rec, const char* pattern) {
    const char* name_part = pattern;
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (is_separator(*p) || *p == ':') name_part = p + 1;
    }
    return copy_text(rec->pattern, sizeof rec->pattern, name_part,
                     std::strlen(name_part)) &&
           search_directory(pattern, static_cast<std::size_t>(name_part - pattern),
                            rec->directory, sizeof rec->directory);
}

bool wanted_type(DIR* dir, const char* name, unsigned attributes) {
    bool with_subdirectories = (attributes & search_subdirectories) != 0;
    // Without subdirectories the entry itself must be an ordinary file, so a
    // link is looked at, not followed.
    int flags = with_subdirectories ? 0 : AT_SYMLINK_NOFOLLOW;
    struct stat st;
    if (fstatat(dirfd(dir), name, &st, flags) != 0) return false;
    if (S_ISREG(st.st_mode)) return true;
    return with_subdirectories && S_ISDIR(st.st_mode);
}

bool wanted(DIR* dir, const char* name, const dir_search* rec) {
    if (name[0] == '.') return false;  // ".", ".." and hidden entries
    // A name is never cut to fit: one that doesn't fit is not returned.
    if (std::strlen(name) >= entry_name_size) return false;
    return wildcard_match(rec->pattern, name) &&
           wanted_type(dir, name, rec->attributes);
}

}  // namespace

bool dir_first(dir_search* rec, const char* pattern, unsigned attributes) {
    rec->handle = nullptr;
    rec->attributes = attributes;
    if (!split_pattern(rec, pattern)) return false;
    rec->handle = opendir(rec->directory);
    return dir_next(rec);
}

bool dir_next(dir_search* rec) {
    DIR* dir = static_cast<DIR*>(rec->handle);
    if (dir == nullptr) return false;
    // readdir keeps its place when the entry just returned is deleted.
    while (const dirent* entry = readdir(dir)) {
        if (wanted(dir, entry->d_name, rec)) {
            std::strcpy(rec->name, entry->d_name);
            return true;
        }
    }
    dir_end(rec);
    return false;
}

void dir_end(dir_search* rec) {
    if (rec->handle == nullptr) return;
    closedir(static_cast<DIR*>(rec->handle));
    rec->handle = nullptr;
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
