// SPDX-License-Identifier: MIT
// What the Windows host's files share: names converted between the core's
// UTF-8 and the system's UTF-16 (system.cpp), the table that maps the
// core's small integer handles onto the system's handles (handles.cpp), and
// the console's writes and the reads that an interrupt cuts short
// (console.cpp).
#pragma once

#include <windows.h>

#include <cstddef>

// UTF-16 units of a converted name, the terminating zero included.
constexpr std::size_t wide_name_size = 4096;

// Converts the UTF-8 name into wide; false when it is not valid UTF-8 or
// does not fit into size units.
bool to_wide(const char* name, wchar_t* wide, std::size_t size);

// Converts the zero-terminated wide name into UTF-8; false when it is not
// valid UTF-16 (an unpaired surrogate) or does not fit into size bytes.
bool from_wide(const wchar_t* wide, char* name, std::size_t size);

// One entry of the handle table.
struct handle_slot {
    HANDLE system;  // INVALID_HANDLE_VALUE when free
    bool console;
    // A console's output: the bytes of a UTF-8 sequence that the last
    // write cut short.
    unsigned char pending[4];
    unsigned pending_count;
};

// Enters the system's handle into the table; returns the core's handle, or
// -1 (the system's handle closed) when the table is full.
int enter_handle(HANDLE system);

// The system's handle behind the core's, or INVALID_HANDLE_VALUE.
HANDLE system_handle(int handle);

// Takes the handle out of the table without closing it; returns the
// system's handle, or INVALID_HANDLE_VALUE.
HANDLE leave_handle(int handle);

// True when the two records, of open handles, are of one file: the same
// volume and file index.
bool same_file(const BY_HANDLE_FILE_INFORMATION& one, const BY_HANDLE_FILE_INFORMATION& two);

// Writes size bytes of UTF-8 to the console of the slot through
// WriteConsoleW. Each valid sequence becomes its character; any other byte
// the character that the console's output code page (the OEM code page
// where that is UTF-8) gives it, as DOS showed it. A valid beginning of a
// sequence at the end is kept in the slot for the next write, which may
// bring the rest. False when the console refuses a write.
bool write_console(handle_slot* slot, const unsigned char* data, std::size_t size);

// The handler that ignore_interrupt installs: true (handled, so ignored)
// for Ctrl-C and Ctrl-Break, and each of them noted for read_console; false
// for any other event.
BOOL WINAPI ignore_break(DWORD event);

// ReadFile, or a stand-in for it.
using console_reader = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
// WaitForSingleObject, or a stand-in for it.
using handler_waiter = DWORD(WINAPI*)(HANDLE, DWORD);

// How long a console read that returned no byte waits for the interrupt
// handler, which the system runs on a thread of its own, maybe after the
// read returned.
constexpr DWORD handler_wait = 100;  // milliseconds

// Reads up to size bytes from the console through read, into data, count
// set to the bytes read. Since Windows 8 a console read that Ctrl-C cuts
// short returns success with no byte, as the end of the input would: once
// ignore_interrupt has run, such a read is done again when ignore_break
// noted an interrupt during it or, through wait given handler_wait, after
// it. False when a read fails.
bool read_console(HANDLE console, void* data, DWORD size, DWORD* count, console_reader read,
                  handler_waiter wait);
