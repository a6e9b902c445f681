// SPDX-License-Identifier: MIT
// The system services on Windows, over the wide-character Win32 calls, but
// for the handles (handles.cpp) and the console (console.cpp): names, the
// existence test, the folder for temporary files, random bytes, the command
// line, the stream buffers and exit.
// The system itself compares names ignoring case and takes '/' and '\'
// alike, so a name is handed over as written; drive letters name drives.
// Names are UTF-8 in the core and UTF-16 here, converted strictly both ways.
#include "host.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>
#include <cstring>

#include "win32.h"

namespace {

// The command line after the program's name, skipped as the C runtime
// skips it: a quoted stretch up to the next quote, or up to the first
// space or tab, then the spaces and tabs after it.
const wchar_t* command_tail() {
    const wchar_t* p = GetCommandLineW();
    bool quoted = false;
    for (; *p != L'\0'; ++p) {
        if (*p == L'"') quoted = !quoted;
        else if (!quoted && (*p == L' ' || *p == L'\t')) break;
    }
    while (*p == L' ' || *p == L'\t') ++p;
    return p;
}

}  // namespace

bool to_wide(const char* name, wchar_t* wide, std::size_t size) {
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, static_cast<int>(size));
    return n > 0;
}

bool from_wide(const wchar_t* wide, char* name, std::size_t size) {
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, name,
                                      static_cast<int>(size), nullptr, nullptr);
    return n > 0;
}

bool resolve_name(const char* name, char* out, std::size_t size) {
    const std::size_t length = std::strlen(name);
    if (length >= size) return false;
    std::memcpy(out, name, length + 1);
    return true;
}

bool resolve_entry_name(const char* name, std::size_t, char* out, std::size_t size) {
    return resolve_name(name, out, size);
}

bool fs_exists(const char* name) {
    wchar_t wide[wide_name_size];
    return to_wide(name, wide, wide_name_size) &&
           GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}

// GetTempPathW's folder ends in a backslash.
bool temporary_folder(char* out, std::size_t size) {
    wchar_t wide[wide_name_size];
    const DWORD length = GetTempPathW(static_cast<DWORD>(wide_name_size), wide);
    return length > 0 && length < wide_name_size && from_wide(wide, out, size);
}

bool random_bytes(void* out, std::size_t size) {
    return BCryptGenRandom(nullptr, static_cast<unsigned char*>(out), static_cast<ULONG>(size),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

bool host_command_line(int, char**, command_line* out) {
    const wchar_t* tail = command_tail();
    // Strictly converted where it can be, else keeping what can be kept.
    int size =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, tail, -1, nullptr, 0, nullptr, nullptr);
    const DWORD flags = size > 0 ? WC_ERR_INVALID_CHARS : 0;
    if (size <= 0) size = WideCharToMultiByte(CP_UTF8, 0, tail, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    char* utf8 = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
    if (utf8 == nullptr ||
        WideCharToMultiByte(CP_UTF8, flags, tail, -1, utf8, size, nullptr, nullptr) <= 0) {
        std::free(utf8);
        return false;
    }
    *out = {utf8, 0, nullptr};
    return true;
}

// Page-aligned, as on POSIX.
std::uint8_t* take_stream_buffer(std::size_t size) {
    return static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void host_exit(int status) {
    ExitProcess(static_cast<UINT>(status));
}
