// Directory search on Windows: FindFirstFileExW over every entry of the
// directory, in the order the system gives them, with the DOS attribute
// rules applied to each entry's attributes and the DOS wildcard rules to
// each name, so that a pattern selects the same names as on every host (the
// system's own matching would also match the short 8.3 names). An entry
// whose name the system takes for a device (AUX.TXT, NUL) is a system entry:
// opening it reaches the device, never the file. A reparse point (a symbolic
// link, a junction) is never an ordinary file; as a subdirectory it counts as
// what it points to. An entry whose name gives no attributes (wine lists a
// FIFO or a socket so) is passed over.
#include "host.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "wildcard.h"
#include "win32.h"

namespace {

// True when the system takes the name for a device: its full name is then
// the device's, \\.\NAME.
bool names_device(const wchar_t* name) {
    wchar_t full[16];
    const DWORD n = GetFullPathNameW(name, 16, full, nullptr);
    return n > 0 && n < 16 && std::wcsncmp(full, L"\\\\.\\", 4) == 0;
}

// The directory part of the pattern as the host spells it, with a
// separator at its end unless it is empty or ends in ':'.
bool split_pattern(dir_search* rec, const char* pattern) {
    const char* name = pattern;
    for (const char* p = pattern; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
    const std::size_t directory = static_cast<std::size_t>(name - pattern);
    const std::size_t rest = std::strlen(name);
    if (directory >= sizeof rec->directory || rest >= sizeof rec->pattern) return false;
    std::memcpy(rec->directory, pattern, directory);
    rec->directory[directory] = '\0';
    std::memcpy(rec->pattern, name, rest + 1);
    return true;
}

// The attributes of the current entry as its own name gives them: through
// a link, to what it points to. INVALID_FILE_ATTRIBUTES when the name
// gives nothing, as for what wine shows of a FIFO or a socket.
DWORD attributes_by_name(const dir_search* rec) {
    char path[path_buffer_size];
    wchar_t wide[wide_name_size];
    const std::size_t d = std::strlen(rec->directory);
    const std::size_t n = std::strlen(rec->name);
    if (d + n >= sizeof path) return INVALID_FILE_ATTRIBUTES;
    std::memcpy(path, rec->directory, d);
    std::memcpy(path + d, rec->name, n + 1);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!to_wide(path, wide, wide_name_size) ||
        !GetFileAttributesExW(wide, GetFileExInfoStandard, &data))
        return INVALID_FILE_ATTRIBUTES;
    return data.dwFileAttributes;
}

// Whether the entry is one the search returns, and its name in rec->name.
bool take_entry(dir_search* rec, const WIN32_FIND_DATAW& e) {
    const DWORD a = e.dwFileAttributes;
    if (a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE)) return false;
    if (std::wcscmp(e.cFileName, L".") == 0 || std::wcscmp(e.cFileName, L"..") == 0) return false;
    if (!from_wide(e.cFileName, rec->name, sizeof rec->name)) return false;
    if (!wildcard_match(rec->pattern, rec->name)) return false;
    if (names_device(e.cFileName)) return false;
    const bool subdirectories = (rec->attributes & search_subdirectories) != 0;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link is never an ordinary file; as a subdirectory it is what
        // it points to.
        const DWORD target = subdirectories ? attributes_by_name(rec) : INVALID_FILE_ATTRIBUTES;
        return target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    if (a & FILE_ATTRIBUTE_DIRECTORY) return subdirectories;
    return attributes_by_name(rec) != INVALID_FILE_ATTRIBUTES;
}

// Steps from the entry just read to the first one the search returns.
bool settle(dir_search* rec, WIN32_FIND_DATAW* e) {
    for (;;) {
        if (take_entry(rec, *e)) return true;
        if (!FindNextFileW(rec->handle, e)) {
            dir_end(rec);
            return false;
        }
    }
}

}  // namespace

bool dir_first(dir_search* rec, const char* pattern, unsigned attributes) {
    rec->handle = nullptr;
    rec->attributes = attributes;
    rec->name[0] = '\0';
    if (!split_pattern(rec, pattern)) return false;
    char every[path_buffer_size];
    const std::size_t d = std::strlen(rec->directory);
    if (d + 2 > sizeof every) return false;
    std::memcpy(every, rec->directory, d);
    std::memcpy(every + d, "*", 2);
    wchar_t wide[wide_name_size];
    if (!to_wide(every, wide, wide_name_size)) return false;
    WIN32_FIND_DATAW e;
    const HANDLE h = FindFirstFileExW(wide, FindExInfoBasic, &e, FindExSearchNameMatch,
                                      nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    rec->handle = h;
    return settle(rec, &e);
}

bool dir_next(dir_search* rec) {
    if (rec->handle == nullptr) return false;
    WIN32_FIND_DATAW e;
    if (!FindNextFileW(rec->handle, &e)) {
        dir_end(rec);
        return false;
    }
    return settle(rec, &e);
}

void dir_end(dir_search* rec) {
    if (rec->handle != nullptr) FindClose(rec->handle);
    rec->handle = nullptr;
}
