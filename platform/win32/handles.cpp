// SPDX-License-Identifier: MIT
// The handles on Windows: the table that maps the core's small integer
// handles onto the system's, the standard ones taken at start, opening,
// reading, writing, positioning and closing, and the run's temporary file,
// which is deleted by its own handle when that closes, and by the system
// when the process dies without closing it. Redirected output is written
// as the core gives it, byte for byte; a console gets its text through
// console.cpp.
#include "host.h"

#include <windows.h>

#include <cstring>

#include "win32.h"

namespace {

// The core's handles: the standard ones at 0, 1 and 2, then the streams'
// files and a few for the handle-level file access.
constexpr int handle_table_size = 3 + stream_table_size + 4;

handle_slot handles[handle_table_size];

// The run's temporary file while its handle is open: the core's handle and
// the name it was created under.
int temporary_handle = -1;
char temporary_path[path_buffer_size];

// A security descriptor whose only entry gives the file's owner full access,
// nothing inherited: the temporary file is its owner's alone.
SECURITY_ATTRIBUTES* owner_only() {
    static SECURITY_DESCRIPTOR descriptor;
    static SID owner_rights;  // S-1-3-4, the owner of the object
    static DWORD acl[32];
    static SECURITY_ATTRIBUTES attributes;
    static bool made = false;
    if (made) return &attributes;
    SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
    auto* list = reinterpret_cast<ACL*>(acl);
    if (!InitializeSid(&owner_rights, &creator, 1)) return nullptr;
    *GetSidSubAuthority(&owner_rights, 0) = SECURITY_CREATOR_OWNER_RIGHTS_RID;
    if (!InitializeAcl(list, sizeof acl, ACL_REVISION) ||
        !AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, &owner_rights) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return nullptr;
    attributes = {sizeof attributes, &descriptor, FALSE};
    made = true;
    return &attributes;
}

// The most that one call asks the system to transfer.
DWORD transfer_size(std::size_t size) {
    return size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
}

}  // namespace

int enter_handle(HANDLE system) {
    for (int i = 3; i < handle_table_size; ++i) {
        if (handles[i].system == INVALID_HANDLE_VALUE) {
            handles[i] = {system, false, {}, 0};
            return i;
        }
    }
    CloseHandle(system);
    return -1;
}

HANDLE system_handle(int handle) {
    if (handle < 0 || handle >= handle_table_size) return INVALID_HANDLE_VALUE;
    return handles[handle].system;
}

HANDLE leave_handle(int handle) {
    const HANDLE system = system_handle(handle);
    if (handle >= 3 && system != INVALID_HANDLE_VALUE)
        handles[handle].system = INVALID_HANDLE_VALUE;
    return system;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& one, const BY_HANDLE_FILE_INFORMATION& two) {
    return one.dwVolumeSerialNumber == two.dwVolumeSerialNumber &&
           one.nFileIndexHigh == two.nFileIndexHigh && one.nFileIndexLow == two.nFileIndexLow;
}

int os_open_read(const char* path) {
    wchar_t wide[wide_name_size];
    if (!to_wide(path, wide, wide_name_size)) return -1;
    // Without backup semantics a directory can't be opened, as the contract
    // wants; the sharing lets other processes go on with the file.
    const HANDLE h =
        CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return h == INVALID_HANDLE_VALUE ? -1 : enter_handle(h);
}

int os_create_new(const char* path) {
    const std::size_t length = std::strlen(path);
    wchar_t wide[wide_name_size];
    if (temporary_handle >= 0 || length >= sizeof temporary_path ||
        !to_wide(path, wide, wide_name_size))
        return -1;
    SECURITY_ATTRIBUTES* security = owner_only();
    if (security == nullptr) return -1;
    // New, exclusively (an entry of any kind under the name fails it, a
    // link is never followed), shared with no one, and deleted by the
    // handle: when it closes, or when the process dies.
    const HANDLE h = CreateFileW(
        wide, GENERIC_READ | GENERIC_WRITE | DELETE, 0, security, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
        nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    const int handle = enter_handle(h);
    if (handle < 0) return -1;
    temporary_handle = handle;
    std::memcpy(temporary_path, path, length + 1);
    return handle;
}

int os_create_nameless(const char*) {
    return -1;
}

int os_create_temporary(const char* path) {
    return os_create_new(path);
}

long os_read(int handle, void* data, std::size_t size) {
    const HANDLE h = system_handle(handle);
    DWORD count = 0;
    const DWORD asked = transfer_size(size);
    const bool console = h != INVALID_HANDLE_VALUE && handles[handle].console;
    if (console ? read_console(h, data, asked, &count, ReadFile, WaitForSingleObject)
                : ReadFile(h, data, asked, &count, nullptr) != 0)
        return static_cast<long>(count);
    // The writer of a pipe went away: the end of the input.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

long os_write(int handle, const void* data, std::size_t size) {
    if (handle < 0 || handle >= handle_table_size) return -1;
    handle_slot* slot = &handles[handle];
    const DWORD asked = transfer_size(size);
    if (slot->console)
        return write_console(slot, static_cast<const unsigned char*>(data), asked)
                   ? static_cast<long>(asked)
                   : -1;
    DWORD count = 0;
    if (!WriteFile(slot->system, data, asked, &count, nullptr)) return -1;
    return static_cast<long>(count);
}

int os_seek(int handle, std::uint32_t position) {
    LARGE_INTEGER to;
    to.QuadPart = position;
    return SetFilePointerEx(system_handle(handle), to, nullptr, FILE_BEGIN) ? 0 : -1;
}

int os_close(int handle) {
    const HANDLE h = leave_handle(handle);
    if (h == INVALID_HANDLE_VALUE) return -1;
    if (handle == temporary_handle) temporary_handle = -1;
    return CloseHandle(h) ? 0 : -1;
}

bool os_is_console(int handle) {
    DWORD mode = 0;
    return GetConsoleMode(system_handle(handle), &mode) != 0;
}

bool os_can_rewind(int handle) {
    return GetFileType(system_handle(handle)) == FILE_TYPE_DISK;
}

// A disk file is never a pipe, a console or the null device, nor what a
// closed handle stands for; two of those may be one, as may two disk files
// whose information can't be read.
bool os_same_file(int handle, int other) {
    const bool disk = os_can_rewind(handle);
    if (disk != os_can_rewind(other)) return false;
    BY_HANDLE_FILE_INFORMATION one;
    BY_HANDLE_FILE_INFORMATION two;
    if (!disk || !GetFileInformationByHandle(system_handle(handle), &one) ||
        !GetFileInformationByHandle(system_handle(other), &two)) {
        return true;
    }
    return same_file(one, two);
}

int fs_remove(const char* name) {
    // The temporary file went with its handle: nothing else is ever taken
    // for it, even when a new entry has its name by now.
    if (std::strcmp(name, temporary_path) == 0) {
        temporary_path[0] = '\0';
        return temporary_handle < 0 ? 0 : -1;
    }
    wchar_t wide[wide_name_size];
    return to_wide(name, wide, wide_name_size) && DeleteFileW(wide) ? 0 : -1;
}

// Runs as a constructor, before main. No dialog box ever stops a run that
// meets a missing drive or disk.
[[gnu::constructor]] void start_process() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    static const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    take_closed_standard_handles(
        [](int handle) {
            const HANDLE h = GetStdHandle(which[handle]);
            return h == nullptr || h == INVALID_HANDLE_VALUE;
        },
        [](int handle) {
            SetStdHandle(which[handle],
                         CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
        });
    for (int i = 0; i < handle_table_size; ++i) handles[i] = {INVALID_HANDLE_VALUE, false, {}, 0};
    for (int i = 0; i < 3; ++i) {
        const HANDLE h = GetStdHandle(which[i]);
        DWORD mode = 0;
        handles[i] = {h, GetConsoleMode(h, &mode) != 0, {}, 0};
    }
}
