// The services the tools take from the operating system: file handles under
// the byte streams, names, the existence test, deletion, unique temporary
// names, the interrupt signal and process exit. One implementation per
// system lives in a sibling folder (posix/, dos/); CMake picks it.
//
// Names follow DOS rules on every host: both '/' and '\' separate
// directories, and a name that does not exist as written is matched
// case-insensitively (ASCII), component by component, against its
// directory; of several matches the exact one wins, else the smallest in
// byte order.
//
// Every program starts with its standard handles taken: one the caller left
// closed holds a placeholder on which every read ends and every write fails,
// so no file the program opens gets its number. A write to a closed pipe or
// beyond the file-size limit fails and sets the stream's error flag; it
// never ends the process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_limits.h"  // path_buffer_size for this system

// Handles for the byte streams: non-negative on success, -1 on failure.
// os_open_read fails for a directory. os_create_new creates exclusively,
// owner read and write only, and never follows a link; the file it makes is
// the run's temporary file: until fs_remove deletes it, a fatal signal
// where the host has them (hangup, quit, termination, alarm, the user
// signals) deletes it before the process dies by that signal. One such file
// exists at a time.
int os_open_read(const char* path);
int os_create_new(const char* path);
// Reads up to size bytes; returns the count, 0 at the end, -1 on error.
long os_read(int handle, void* data, std::size_t size);
// Writes size bytes; returns the count written, -1 on error.
long os_write(int handle, const void* data, std::size_t size);
// Moves to an absolute position; returns 0 or -1.
int os_seek(int handle, std::uint32_t position);
int os_close(int handle);
// True when the handle is a console (terminal).
bool os_is_console(int handle);
// The handles of the standard input, output and error.
int os_standard_handle(int which);

// Resolves a DOS-style name to the host's name of an existing entry, or
// converts the separators only when nothing matches. Returns false when the
// result does not fit into size bytes.
bool resolve_name(const char* name, char* out, std::size_t size);

// True when an entry of that name exists: file, directory or any other.
bool fs_exists(const char* name);

// Deletes the file of exactly that name, as os_create_new made it: no other
// entry is ever taken for it, whatever its letter case. After it, a fatal
// signal deletes nothing of that name. Returns 0 or -1.
int fs_remove(const char* name);

// Replaces the last six characters of name_template, which must be "XXXXXX",
// so that no entry of the current directory has exactly that name (one that
// differs in letter case may exist: the file is created exclusively and
// deleted by its exact name). Returns false when no such name can be made.
bool make_temporary_name(char* name_template);

// One stream buffer of size bytes, aligned to a page where the host has
// pages, the caller's until exit, or null when memory ran out (nothing is
// reported).
std::uint8_t* take_stream_buffer(std::size_t size);

// Sets the interactive interrupt (Ctrl-C, Ctrl-Break) to be ignored for the
// rest of the run.
void ignore_interrupt();

// Writes out every buffered stream and ends the process with the status.
[[noreturn]] void process_exit(int status);
