// SPDX-License-Identifier: MIT
// The system services on Windows, over the wide-character Win32 calls:
// handles, names, the existence test, deletion, the folder for temporary
// files, random bytes, the command line, the stream buffers, the interrupt
// (Ctrl-C, Ctrl-Break) and exit.
// The system itself compares names ignoring case and takes '/' and '\'
// alike, so a name is handed over as written; drive letters name drives.
//
// Names are UTF-8 in the core and UTF-16 here, converted strictly both ways.
// Redirected output is written as the core gives it, byte for byte; a
// console gets its text through WriteConsoleW, decoded as UTF-8, and a byte
// that is not part of valid UTF-8 is shown as the console's output code
// page shows it (the OEM code page when that is UTF-8), as DOS showed it.
//
// The temporary file is deleted by its own handle when that closes, and by
// the system when the process dies without closing it.
#include "host.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>
#include <cstring>

#include "win32.h"

namespace {

// The core's handles: the standard ones at 0, 1 and 2, then the streams'
// files and a few for the handle-level file access.
constexpr int handle_table_size = 3 + stream_table_size + 4;

struct handle_slot {
    HANDLE system;  // INVALID_HANDLE_VALUE when free
    bool console;
    // A console's output: the bytes of a UTF-8 sequence that the last
    // write cut short.
    unsigned char pending[4];
    unsigned pending_count;
};

handle_slot handles[handle_table_size];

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

namespace {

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

// The character of the UTF-8 sequence at bytes[0, length), when it is a
// valid one of exactly that length (no overlong form, no surrogate).
bool decode_utf8(const unsigned char* bytes, std::size_t length, std::uint32_t* code) {
    static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    std::uint32_t c = length == 1 ? bytes[0] : bytes[0] & (0x3Fu >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((bytes[k] & 0xC0) != 0x80) return false;
        c = c << 6 | (bytes[k] & 0x3Fu);
    }
    *code = c;
    return c >= least[length] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// The length of the sequence that the byte starts, 0 for none.
std::size_t sequence_length(unsigned char c) {
    return c < 0x80             ? 1
           : (c & 0xE0) == 0xC0 ? 2
           : (c & 0xF0) == 0xE0 ? 3
           : (c & 0xF8) == 0xF0 ? 4
                                : 0;
}

// The code page that shows a byte outside UTF-8 on the console: its output
// code page (chcp's), or the OEM code page where that is UTF-8 or unknown.
UINT byte_code_page() {
    const UINT page = GetConsoleOutputCP();
    return page == 0 || page == CP_UTF8 ? CP_OEMCP : page;
}

// Writes size bytes of UTF-8 to a console. Each valid sequence becomes its
// character; any other byte byte_code_page()'s character for it. A valid
// beginning of a sequence at the end is kept for the next write, which
// may bring the rest.
bool write_console(handle_slot* slot, const unsigned char* data, std::size_t size) {
    wchar_t wide[256];
    std::size_t held = 0;
    UINT page = 0;  // byte_code_page(), asked for at the first such byte
    auto flush = [&]() {
        DWORD written = 0;
        const bool ok = held == 0 || WriteConsoleW(slot->system, wide, static_cast<DWORD>(held),
                                                   &written, nullptr);
        held = 0;
        return ok;
    };
    const std::size_t before = slot->pending_count;
    const std::size_t total = before + size;
    auto byte_at = [&](std::size_t k) { return k < before ? slot->pending[k] : data[k - before]; };
    std::size_t i = 0;
    while (i < total) {
        unsigned char bytes[4] = {byte_at(i)};
        const std::size_t length = sequence_length(bytes[0]);
        std::size_t there = 0;
        for (; there < length && i + there < total; ++there) bytes[there] = byte_at(i + there);
        // Only the end of the bytes cuts a sequence short.
        bool cut_short = there < length;
        for (std::size_t k = 1; k < there; ++k) cut_short = cut_short && (bytes[k] & 0xC0) == 0x80;
        if (cut_short) break;
        std::uint32_t code = 0;
        if (held + 2 > sizeof wide / sizeof wide[0] && !flush()) return false;
        if (length > 0 && there == length && decode_utf8(bytes, length, &code)) {
            if (code >= 0x10000) {
                wide[held++] = static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
                wide[held++] = static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
            } else {
                wide[held++] = static_cast<wchar_t>(code);
            }
            i += length;
        } else {
            const char c = static_cast<char>(bytes[0]);
            if (page == 0) page = byte_code_page();
            if (MultiByteToWideChar(page, 0, &c, 1, wide + held, 1) == 1) ++held;
            ++i;
        }
    }
    unsigned char rest[sizeof slot->pending];
    const std::size_t kept = total - i;
    for (std::size_t k = 0; k < kept; ++k) rest[k] = byte_at(i + k);
    std::memcpy(slot->pending, rest, kept);
    slot->pending_count = static_cast<unsigned>(kept);
    return flush();
}

}  // namespace

bool resolve_name(const char* name, char* out, std::size_t size) {
    const std::size_t length = std::strlen(name);
    if (length >= size) return false;
    std::memcpy(out, name, length + 1);
    return true;
}

bool resolve_entry_name(const char* name, std::size_t, char* out, std::size_t size) {
    return resolve_name(name, out, size);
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

long os_read(int handle, void* data, std::size_t size) {
    const HANDLE h = system_handle(handle);
    DWORD count = 0;
    const DWORD asked = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    const bool console = h != INVALID_HANDLE_VALUE && handles[handle].console;
    if (console ? read_console(h, data, asked, &count, ReadFile)
                : ReadFile(h, data, asked, &count, nullptr) != 0)
        return static_cast<long>(count);
    // The writer of a pipe went away: the end of the input.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

long os_write(int handle, const void* data, std::size_t size) {
    if (handle < 0 || handle >= handle_table_size) return -1;
    handle_slot* slot = &handles[handle];
    const DWORD asked = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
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
    return one.dwVolumeSerialNumber == two.dwVolumeSerialNumber &&
           one.nFileIndexHigh == two.nFileIndexHigh && one.nFileIndexLow == two.nFileIndexLow;
}

bool fs_exists(const char* name) {
    wchar_t wide[wide_name_size];
    return to_wide(name, wide, wide_name_size) &&
           GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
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

namespace {

// Set by ignore_break once ignore_interrupt has made it; reset before each
// console read.
HANDLE interrupted = nullptr;

// How long a console read that returned no byte waits for the handler,
// which the system runs on a thread of its own, maybe after the read
// returned.
constexpr DWORD handler_wait = 100;  // milliseconds

}  // namespace

BOOL WINAPI ignore_break(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (interrupted != nullptr) SetEvent(interrupted);
    return TRUE;
}

bool read_console(HANDLE console, void* data, DWORD size, DWORD* count, console_reader read) {
    for (;;) {
        if (interrupted != nullptr) ResetEvent(interrupted);
        if (!read(console, data, size, count, nullptr)) return false;
        if (*count > 0 || interrupted == nullptr ||
            WaitForSingleObject(interrupted, handler_wait) != WAIT_OBJECT_0)
            return true;
    }
}

void ignore_interrupt() {
    interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(ignore_break, TRUE);
}

void host_exit(int status) {
    ExitProcess(static_cast<UINT>(status));
}

// Runs as a constructor, before main. The placeholder is the NUL device,
// opened for reading only, so that a write to it still fails. No dialog
// box ever stops a run that meets a missing drive or disk.
[[gnu::constructor]] void start_process() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    static const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < handle_table_size; ++i) handles[i] = {INVALID_HANDLE_VALUE, false, {}, 0};
    for (int i = 0; i < 3; ++i) {
        HANDLE h = GetStdHandle(which[i]);
        if (h == nullptr || h == INVALID_HANDLE_VALUE) {
            h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
            SetStdHandle(which[i], h);
        }
        DWORD mode = 0;
        handles[i] = {h, GetConsoleMode(h, &mode) != 0, {}, 0};
    }
}
