// SPDX-License-Identifier: MIT
// The console on Windows: the core's UTF-8 written through WriteConsoleW,
// a byte outside UTF-8 shown as the console's code page shows it, and the
// interrupt (Ctrl-C, Ctrl-Break) ignored, a console read that it cuts short
// done again.
#include "host.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "utf8.h"
#include "win32.h"

namespace {

// The length of the sequence that the byte starts by its high bits, 0 for
// none: as many bytes as the console waits for before it decides.
std::size_t sequence_length(unsigned char c) {
    return c < 0x80             ? 1
           : (c & 0xE0) == 0xC0 ? 2
           : (c & 0xF0) == 0xE0 ? 3
           : (c & 0xF8) == 0xF0 ? 4
                                : 0;
}

// The character of the well-formed sequence at bytes[0, length).
std::uint32_t code_point(const unsigned char* bytes, std::size_t length) {
    std::uint32_t c = length == 1 ? bytes[0] : bytes[0] & (0x3Fu >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) c = c << 6 | (bytes[k] & 0x3Fu);
    return c;
}

// The code page that shows a byte outside UTF-8 on the console: its output
// code page (chcp's), or the OEM code page where that is UTF-8 or unknown.
UINT byte_code_page() {
    const UINT page = GetConsoleOutputCP();
    return page == 0 || page == CP_UTF8 ? CP_OEMCP : page;
}

// Set by ignore_break once ignore_interrupt has made it; reset before each
// console read.
HANDLE interrupted = nullptr;

}  // namespace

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
        if (held + 2 > sizeof wide / sizeof wide[0] && !flush()) return false;
        if (length > 0 && there == length && utf8_length(bytes) == length) {
            const std::uint32_t code = code_point(bytes, length);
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

BOOL WINAPI ignore_break(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (interrupted != nullptr) SetEvent(interrupted);
    return TRUE;
}

bool read_console(HANDLE console, void* data, DWORD size, DWORD* count, console_reader read,
                  handler_waiter wait) {
    for (;;) {
        if (interrupted != nullptr) ResetEvent(interrupted);
        if (!read(console, data, size, count, nullptr)) return false;
        if (*count > 0 || interrupted == nullptr ||
            wait(interrupted, handler_wait) != WAIT_OBJECT_0)
            return true;
    }
}

void ignore_interrupt() {
    interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(ignore_break, TRUE);
}
