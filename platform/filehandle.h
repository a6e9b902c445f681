// Handle-level file access for a tool that inspects files in place: measure
// an entry's length, open an existing file for reading and writing without
// touching it, take its length, close it, or close and delete it while it
// is still the very file that was measured. Names are taken exactly as written, without the DOS
// name resolution of system.h: they are the names of entries that a
// directory search returned.
#pragma once

#include <cstdint>

// The length of the ordinary file of exactly that name, as its directory
// entry gives it, without opening the file for writing: nothing in it
// changes and no other process can see it looked at. -1 for anything but a
// regular file (a link is not followed), and when the length can't be
// taken or does not fit into 32 bits.
std::int32_t entry_length(const char* name);

// Opens an existing file for reading and writing in the compatibility
// sharing mode: no creation, no truncation, no translation, never through a
// symbolic link. Fails for a read-only file (on POSIX: the owner write bit is
// clear), even for a privileged user, and for anything but a regular file.
// Returns a handle, or a negative value. Nothing in the file changes: not
// its contents, its length or its time stamps.
int handle_open_update(const char* name);

// The length of the open file as a 32-bit value, or -1 when it can't be
// taken (or does not fit).
std::int32_t handle_length(int handle);

// Closes the handle; returns 0 or -1.
int handle_close_kept(int handle);

// Closes the handle, which handle_open_update gave for name and whose length
// was found to be 0, and deletes the file. Only that very file is deleted,
// and only while it is still of length 0 and no other process holds it
// open: whatever else has taken the name meanwhile, and the file itself when
// it grew or is in use, stays under the name (on a host that moves the entry
// aside to check it, under a hidden name when yet another entry took the
// name in the meantime). The handle is closed whatever the outcome. Returns
// 0 when the file was deleted, -1 when it stays.
int handle_close_remove_empty(int handle, const char* name);
