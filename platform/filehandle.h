// Handle-level file access for a tool that inspects files in place: open an
// existing file for reading and writing without touching it, take its
// length, close it, and delete it only while it is still the same file.
// Names are taken exactly as written, without the DOS name resolution of
// system.h: they are the names of entries that a directory search returned.
#pragma once

#include <cstdint>

// What identifies an opened file on this host.
struct file_identity {
    std::uint64_t device;
    std::uint64_t inode;
};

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

// Tells what the handle refers to; returns false when that can't be taken.
bool handle_identity(int handle, file_identity* id);

// Closes the handle; returns 0 or -1.
int handle_close(int handle);

// Deletes name only while it is still the file id names, a regular file of
// length 0, not a link; anything else under the name is left alone. The
// check is made just before the delete. Returns 0 when it deleted the file,
// -1 otherwise.
int remove_if_empty_same(const char* name, const file_identity& id);
