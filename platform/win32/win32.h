// SPDX-License-Identifier: MIT
// What the Windows host's files share: names converted between the core's
// UTF-8 and the system's UTF-16, the table that maps the core's small
// integer handles onto the system's handles, and the console's reads that
// an interrupt cuts short.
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

// Enters the system's handle into the table; returns the core's handle, or
// -1 (the system's handle closed) when the table is full.
int enter_handle(HANDLE system);

// The system's handle behind the core's, or INVALID_HANDLE_VALUE.
HANDLE system_handle(int handle);

// Takes the handle out of the table without closing it; returns the
// system's handle, or INVALID_HANDLE_VALUE.
HANDLE leave_handle(int handle);

// The handler that ignore_interrupt installs: true (handled, so ignored)
// for Ctrl-C and Ctrl-Break, and each of them noted for read_console; false
// for any other event.
BOOL WINAPI ignore_break(DWORD event);

// ReadFile, or a stand-in for it.
using console_reader = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);

// Reads up to size bytes from the console through read, into data, count
// set to the bytes read. Since Windows 8 a console read that Ctrl-C cuts
// short returns success with no byte, as the end of the input would: once
// ignore_interrupt has run, such a read is done again when ignore_break
// noted an interrupt during it or within 100 ms after it. False when a read
// fails.
bool read_console(HANDLE console, void* data, DWORD size, DWORD* count, console_reader read);
