// SPDX-License-Identifier: MIT
// The directory listing on Windows: FindFirstFileExW over every entry of
// the directory, in the order the system gives them, so that the portable
// wildcard rules select the same names as on every host (the system's own
// matching would also match the short 8.3 names). A hidden, system or
// device entry is listed as hidden. An entry whose name the system takes
// for a device (AUX.TXT, NUL) is of the other kind: opening it reaches the
// device, never the file. A reparse point (a symbolic link, a junction) is
// never an ordinary file; through links it is a directory when it points
// to one. An entry whose name gives no attributes (wine lists a FIFO or a
// socket so) is of the other kind.
#include "host.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "win32.h"

namespace {

// True when the system takes the name for a device: its full name is then
// the device's, \\.\NAME.
bool names_device(const wchar_t* name) {
    wchar_t full[16];
    const DWORD n = GetFullPathNameW(name, 16, full, nullptr);
    return n > 0 && n < 16 && std::wcsncmp(full, L"\\\\.\\", 4) == 0;
}

// The attributes of the current entry as its own name gives them: through
// a link, to what it points to. INVALID_FILE_ATTRIBUTES when the name
// gives nothing, as for what wine shows of a FIFO or a socket.
DWORD attributes_by_name(const dir_search* rec) {
    char path[path_buffer_size];
    wchar_t wide[wide_name_size];
    const std::size_t d = std::strlen(rec->listing.directory);
    const std::size_t n = std::strlen(rec->name);
    if (d + n >= sizeof path) return INVALID_FILE_ATTRIBUTES;
    std::memcpy(path, rec->listing.directory, d);
    std::memcpy(path + d, rec->name, n + 1);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!to_wide(path, wide, wide_name_size) ||
        !GetFileAttributesExW(wide, GetFileExInfoStandard, &data))
        return INVALID_FILE_ATTRIBUTES;
    return data.dwFileAttributes;
}

// Takes the entry just found as the one listed; an entry whose name is not
// valid UTF-16 or does not fit is passed over.
bool take_entry(dir_search* rec, WIN32_FIND_DATAW* e) {
    for (;;) {
        if (from_wide(e->cFileName, rec->name, sizeof rec->name)) {
            const DWORD never =
                FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
            rec->listing.attributes = e->dwFileAttributes;
            rec->hidden = (e->dwFileAttributes & never) != 0;
            return true;
        }
        if (!FindNextFileW(rec->listing.find, e)) {
            list_end(rec);
            return false;
        }
    }
}

}  // namespace

// The directory part is handed over as written, with "*" behind it.
bool list_first(dir_search* rec, const char* path, std::size_t length) {
    char* directory = rec->listing.directory;
    if (length + 2 > sizeof rec->listing.directory) return false;
    std::memcpy(directory, path, length);
    directory[length] = '\0';
    char every[path_buffer_size];
    std::memcpy(every, path, length);
    std::memcpy(every + length, "*", 2);
    wchar_t wide[wide_name_size];
    if (!to_wide(every, wide, wide_name_size)) return false;
    WIN32_FIND_DATAW e;
    const HANDLE h = FindFirstFileExW(wide, FindExInfoBasic, &e, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    rec->listing.find = h;
    return take_entry(rec, &e);
}

bool list_next(dir_search* rec) {
    if (rec->listing.find == nullptr) return false;
    WIN32_FIND_DATAW e;
    if (!FindNextFileW(rec->listing.find, &e)) {
        list_end(rec);
        return false;
    }
    return take_entry(rec, &e);
}

void list_end(dir_search* rec) {
    if (rec->listing.find != nullptr) FindClose(rec->listing.find);
    rec->listing.find = nullptr;
}

entry_kind listed_kind(const dir_search* rec, bool through_links) {
    wchar_t wide[wide_name_size];
    if (!to_wide(rec->name, wide, wide_name_size) || names_device(wide)) return entry_kind::other;
    const DWORD a = rec->listing.attributes;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
        const DWORD target = through_links ? attributes_by_name(rec) : INVALID_FILE_ATTRIBUTES;
        return target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY) != 0
                   ? entry_kind::directory
                   : entry_kind::other;
    }
    if (a & FILE_ATTRIBUTE_DIRECTORY) return entry_kind::directory;
    return attributes_by_name(rec) != INVALID_FILE_ATTRIBUTES ? entry_kind::ordinary
                                                              : entry_kind::other;
}
