// The host contract: everything a host, one sibling folder of this one
// (posix/, dos/, win32/), provides to the portable platform code and the tools.
// This is the one header of platform/ that a host implements; the others
// (stream.h, cmdline.h, format.h, memory.h, wildcard.h) are portable and
// implemented once, in platform/*.cpp.
//
// A host folder holds:
//   host_limits.h  the limits below, as constexpr values; included here and
//                  nowhere else
//   system.cpp     start-up, the argument list, handles, names, deletion,
//                  temporary names, the stream buffers, interrupt and exit
//   dirsearch.cpp  the directory search
//   filehandle.cpp the handle-level file access of a tool that inspects
//                  files in place
//   host.cmake     (optional) what its build needs beyond the three files:
//                  start-up code, runtime, finished images, and the checks
//                  of capabilities that not every system of its kind has,
//                  each with a fallback that keeps the same guarantees
//   *.h            (optional) headers of its own, which only its files
//                  include
//   toolchain.cmake (for a cross build) the compiler, its flags, and
//                  KWPEEK_HOST, the folder's name
// CMakeLists.txt compiles the three files of the folder named KWPEEK_HOST.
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

// The host's limits:
//   path_buffer_size             bytes of a working path, the terminating
//                                zero included
//   input_buffer_size            bytes of kwpeek's buffer of the file it
//                                reads
//   temporary_buffer_size        bytes of kwpeek's buffer of the temporary
//                                file: 16 KB on every host, so that a disk
//                                that fills shows at the same write
//   large_temporary_buffer_size  bytes of that buffer as it is, a
//                                multiple of the above: the writes the
//                                16 KB buffer would make are still made
//                                before any message that could tell them
//                                apart, and the progress display shows
//                                what that buffer would have shown
//   entry_names_hold_separators  whether an entry's own name may hold a
//                                character that a typed name takes for a
//                                separator (a '\\' on POSIX)
//   names_are_utf8               whether names are UTF-8, so that a
//                                character of a name may take several
//                                bytes (else each byte is one)
//   wide_copies                  whether copies of 16 bytes through
//                                registers cost little, so that the
//                                decoder copies in such pieces
//   standard_output_buffer_size  bytes of the standard output's buffer when
//                                it is not a console, 0 for the stream's own
//                                small one
//   lone_output_buffer_size      bytes of that buffer when it is a disk file
//                                that the standard error does not also write
//                                to (no reader meets the two streams in one
//                                file there), 0 for the size above
//   stream_table_size            file streams open at once at the most, the
//                                standard ones not counted (at least 2:
//                                kwpeek holds a file and its temporary file)
#include "host_limits.h"

struct argument_list;

// ---- Start-up ----

// Runs once before main: takes every standard handle that the caller left
// closed with the placeholder described above, and, where the system would
// end the process for it, makes a write to a closed pipe or beyond the
// file-size limit fail instead. Called by the host's own start-up path (on
// POSIX and Windows a constructor, on DOS the start-up code), never by the
// tools.
extern "C" void start_process();

// Builds the tool's argument list from the process's command line and
// expands it as expand_arguments (cmdline.h) says. On POSIX it takes
// argv[1] to argv[argc - 1], each one unquoted argument; on DOS it splits
// the command tail of the program segment prefix with split_command_line and
// ignores argc and argv, and on Windows so the command line after the
// program's name. Returns false when memory ran out; then *out is
// untouched.
bool host_arguments(int argc, char** argv, argument_list* out);

// ---- Handles under the byte streams ----

// Handles for the byte streams: non-negative on success, -1 on failure.
// os_open_read takes a host name, as resolve_name or resolve_entry_name
// gives it, and opens exactly that entry; it fails for a directory. os_create_new creates exclusively,
// owner read and write only, and never follows a link; the file it makes is
// the run's temporary file: until fs_remove deletes it, a fatal signal
// where the host has them (hangup, quit, termination, alarm, the user
// signals) deletes it before the process dies by that signal; where the
// system can (Windows), the file's own handle deletes it when it closes or
// the process ends, however it ends. One such file exists at a time.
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
// True when the handle can be positioned back to bytes it has read: a disk
// file. False for a pipe, a FIFO or a device.
bool os_can_rewind(int handle);
// True when the two handles may write to one file, false only where the
// host can tell that they don't.
bool os_same_file(int handle, int other);
// The handles of the standard input, output and error.
int os_standard_handle(int which);

// One stream buffer of size bytes, aligned to a page where the host has
// pages, the caller's until exit, or null when memory ran out (nothing is
// reported).
std::uint8_t* take_stream_buffer(std::size_t size);

// ---- Names, existence, deletion, temporary names ----

// Resolves a DOS-style name, as a user types it, to the host's name of an
// existing entry, or converts the separators only when nothing matches.
// Returns false when the result does not fit into size bytes.
bool resolve_name(const char* name, char* out, std::size_t size);

// True when an entry of exactly that host name exists: file, directory or
// any other.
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

// ---- Interrupt and exit ----

// Sets the interactive interrupt (Ctrl-C, Ctrl-Break) to be ignored for the
// rest of the run.
void ignore_interrupt();

// Writes out every buffered stream and ends the process with the status.
[[noreturn]] void process_exit(int status);

// ---- Directory search ----
//
// A first step and next steps over one search record, as DOS gives them,
// each yielding one entry's name. On every host the search never returns "."
// or "..", hidden entries (on POSIX: names beginning with '.') or system
// entries (on POSIX: anything that is neither a regular file nor a
// directory). Entries come in the directory's own order. Deleting the entry
// just returned does not disturb the rest of the search.

// Attribute mask bits.
constexpr unsigned search_subdirectories = 0x10;

// Bytes of an entry name, the terminating zero included.
constexpr std::size_t entry_name_size = 256;

// The search record. Its contents belong to the search; only name is read.
struct dir_search {
    void* handle;                        // the open directory, or null
    unsigned attributes;                 // the mask given to dir_first
    char directory[path_buffer_size];    // host name of the directory searched
    char pattern[path_buffer_size];      // the name part of the pattern
    char name[entry_name_size];          // the current entry's name
};

// Starts a search for the pattern: an optional directory part (up to the
// last '/', '\' or ':'), then a wildcard name part matched as wildcard.h
// says. A leading drive prefix such as "c:" names the current drive and is
// dropped; the rest of the directory part is resolved as resolve_name
// resolves names, and no directory part means the current directory. With
// attributes 0 only ordinary files are returned, read-only ones included,
// and a symbolic link never is. With search_subdirectories, subdirectories
// are returned too, and a link counts as what it points to. name is the
// entry's name alone, without the directory part, exactly as the directory
// holds it; an entry whose name does not fit is passed over, never cut.
// Fills rec with the first matching entry and returns true; returns false
// (nothing left open) when no entry matches or the directory can't be read.
bool dir_first(dir_search* rec, const char* pattern, unsigned attributes);

// The host's name of the entry that a search for a pattern with the leading
// path name[0, entry_at) returned as name + entry_at: that path's directory
// as dir_first finds it, then the entry's name exactly as the directory
// holds it, whatever bytes it has. Returns false when it does not fit into
// size bytes.
bool resolve_entry_name(const char* name, std::size_t entry_at, char* out, std::size_t size);

// Fills rec with the next matching entry and returns true; returns false at
// the end of the search or on an error, and then releases the search.
bool dir_next(dir_search* rec);

// Ends a search early, releasing what it holds. Harmless after a search
// has already ended.
void dir_end(dir_search* rec);

// ---- Handle-level file access ----
//
// For a tool that inspects files in place: measure an entry's length, open
// an existing file for reading and writing without touching it, take its
// length, close it, or close and delete it while it is still the very file
// that was measured.
// Names are taken exactly as written, without the DOS name resolution
// above: they are the names of entries that a directory search returned.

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
