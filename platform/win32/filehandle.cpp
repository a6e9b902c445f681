// SPDX-License-Identifier: MIT
// Handle-level file access on Windows. The read-only mark is the file's
// read-only attribute, and only ordinary files are ever opened: never a
// directory, a device or a reparse point (a link is never followed).
//
// An empty file is deleted by the sound primitive the system offers: the
// update handle is closed, the name opened again for deletion and shared
// with no one, which fails while any other process holds the file open for
// its data or for deletion; that handle must be the very file measured
// (volume and file index), still empty and still an ordinary file, and the
// delete disposition is set on it (with POSIX semantics where the system
// has them, so the name goes at once). A handle that another process holds
// for the file's attributes alone does not conflict with that open: the
// deletion then waits until that handle closes, and as the name is still
// there when this one closes, the file is reported kept. The file never
// goes under another name: a process ended meanwhile, however, leaves it
// under its own name or deleted as its handle closes.
#include "host.h"

#include <windows.h>

#include <cstdint>

#include "win32.h"

namespace {

constexpr DWORD not_ordinary =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

bool is_ordinary(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) {
    return GetFileInformationByHandle(h, info) && (info->dwFileAttributes & not_ordinary) == 0;
}

bool is_empty(HANDLE h) {
    LARGE_INTEGER size;
    return GetFileSizeEx(h, &size) && size.QuadPart == 0;
}

// The extended delete disposition of Windows 10 1607 and later, which the
// headers declare only for builds that need that version: its class, and
// its flags to delete and to take the name away at once (POSIX semantics).
constexpr auto disposition_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD delete_with_posix_semantics = 0x1 | 0x2;

// Sets the delete disposition on the handle: with POSIX semantics, or
// plainly where the system lacks them.
bool mark_deleted(HANDLE h) {
    DWORD flags = delete_with_posix_semantics;
    if (SetFileInformationByHandle(h, disposition_ex, &flags, sizeof flags)) return true;
    FILE_DISPOSITION_INFO plain = {TRUE};
    return SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain) != 0;
}

}  // namespace

int handle_open_update(const char* name) {
    wchar_t wide[wide_name_size];
    if (!to_wide(name, wide, wide_name_size)) return -1;
    // Shared with every kind of access, as the compatibility mode is: a
    // file that another process holds open for deletion is then kept by
    // handle_close_remove_empty, not passed over unopened.
    const HANDLE h = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    // The open itself can succeed on a read-only file for a privileged
    // user (under wine: root), which the contract excludes.
    BY_HANDLE_FILE_INFORMATION info;
    if (!is_ordinary(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        CloseHandle(h);
        return -1;
    }
    return enter_handle(h);
}

std::int32_t handle_length(int handle) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(system_handle(handle), &size)) return -1;
    return length_in_32_bits(size.QuadPart);
}

int handle_close_kept(int handle) {
    const HANDLE h = leave_handle(handle);
    return h != INVALID_HANDLE_VALUE && CloseHandle(h) ? 0 : -1;
}

int handle_close_remove_empty(int handle, const char* name) {
    const HANDLE h = leave_handle(handle);
    if (h == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION measured;
    const bool known = GetFileInformationByHandle(h, &measured) != 0;
    CloseHandle(h);
    wchar_t wide[wide_name_size];
    if (!known || !to_wide(name, wide, wide_name_size)) return -1;
    const HANDLE d = CreateFileW(wide, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (d == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION now;
    const bool deleted =
        is_ordinary(d, &now) && same_file(measured, now) && is_empty(d) && mark_deleted(d);
    CloseHandle(d);
    return deleted && GetFileAttributesW(wide) == INVALID_FILE_ATTRIBUTES ? 0 : -1;
}

// The length of the ordinary file of exactly that name, from its directory
// entry, without opening the file and without following a reparse point;
// -1 for anything else or when it can't be measured.
std::int32_t entry_length(const char* name) {
    wchar_t wide[wide_name_size];
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!to_wide(name, wide, wide_name_size) ||
        !GetFileAttributesExW(wide, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & not_ordinary) != 0)
        return -1;
    return length_in_32_bits(static_cast<std::int64_t>(data.nFileSizeHigh) << 32 |
                             data.nFileSizeLow);
}
