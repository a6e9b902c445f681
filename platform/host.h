// SPDX-License-Identifier: MIT
// The host contract: the primitives that a host, one sibling folder of this
// one (posix/, dos/, win32/), provides to the portable platform code and the
// tools. A host gives what its system gives (the command line as the system
// hands it over, a directory's entries with what the listing tells of them,
// handles, names, random bytes, the interrupt, exit) and decides nothing that
// is the same everywhere: the portable modules (stream.h, cmdline.h,
// dirsearch.h, tempname.h, format.h, memory.h, wildcard.h, implemented once
// in platform/*.cpp) apply those rules above it. A host's files call only
// the system and each other, never a portable module.
//
// A host folder holds:
//   host_limits.h  the values of the limits below, and nothing else (those
//                  that hosts with memory to spare share taken from
//                  platform/large_host_limits.h); this header includes it
//                  (KWPEEK_HOST_LIMITS names it)
//   listing.h      struct host_listing, the host's part of a directory
//                  search's record, without system headers; this header
//                  includes it (KWPEEK_HOST_LISTING names it)
//   system.cpp     start-up, the command line, handles, names, deletion,
//                  random bytes, the stream buffers, interrupt and exit
//                  (what of it is large enough for files of its own, in
//                  those: on Windows handles.cpp and console.cpp)
//   dirsearch.cpp  the directory listing
//   filehandle.cpp the handle-level file access of a tool that inspects
//                  files in place
//   host.cmake     (optional) what its build needs beyond the three files:
//                  its other source files, start-up code, runtime,
//                  finished images, and the checks
//                  of capabilities that not every system of its kind has,
//                  each with a fallback that keeps the same guarantees
//   *.h            (optional) headers of its own, which only its files
//                  include: the folder is on their include path alone, so
//                  a portable or tool file that includes one does not build
//   toolchain.cmake (for a cross build) the compiler, its flags, and
//                  KWPEEK_HOST, the folder's name
// CMakeLists.txt compiles the three files of the folder named KWPEEK_HOST.
//
// The C and C++ a host supplies: where the compiler's own library serves
// (POSIX, Windows) it is that; a freestanding host (DOS, whose
// dos/include/ stands in for the library's headers) supplies exactly this
// subset, which is all that the portable modules and the tools use:
//   <cstddef> <cstdint> <cstdarg> <climits>  the types, va_list and the
//                  limits of the integer types, from the compiler
//   <cstring>      memcpy memmove memset memcmp memchr strlen strcmp strcpy
//                  strchr strcspn strpbrk, in their C meaning (memchr,
//                  strchr and strpbrk may return a pointer to const)
//   <cstdlib>      malloc realloc free, over the memory left beside the
//                  program's data and stack
//   <new>          placement new and std::launder
// and whatever calls of these the compiler emits by itself.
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

// Bytes of kwpeek's buffer of the temporary file: 16 KB on every host, so
// that a disk that fills shows at the same write, and in the progress
// display at the same dot.
constexpr std::size_t temporary_buffer_size = 0x4000;

// The host's limits, each a constexpr value of its host_limits.h (those
// that the hosts with memory to spare share, of large_host_limits.h):
//   path_buffer_size             bytes of a working path, the terminating
//                                zero included
//   input_buffer_size            bytes of kwpeek's buffer of the file it
//                                reads: larger reads cost fewer system calls
//   large_temporary_buffer_size  bytes of kwpeek's buffer of the temporary
//                                file as it is, a multiple of
//                                temporary_buffer_size: the writes the 16 KB
//                                buffer would make are still made before
//                                any message that could tell them apart,
//                                and the progress display shows what that
//                                buffer would have shown; larger writes
//                                cost the file system less; where memory is
//                                short, temporary_buffer_size itself
//   entry_names_hold_separators  whether an entry's own name may hold a
//                                character that a typed name takes for a
//                                separator (a '\\' on POSIX)
//   names_are_utf8               whether names are UTF-8, so that a
//                                character of a name may take several
//                                bytes (else each byte is one)
//   wide_copies                  whether copies of 16 bytes through
//                                registers cost little (wide registers,
//                                unaligned loads), so that the decoder takes
//                                runs of literals at once and copies matches
//                                in pieces of 16; false where every
//                                instruction costs and the string
//                                instructions copy a byte in one
//   standard_output_buffer_size  bytes of the standard output's buffer when
//                                it is not a console, 0 for the stream's own
//                                small one
//   lone_output_buffer_size      bytes of that buffer when it is a disk file
//                                that the standard error does not also write
//                                to (no reader meets the two streams in one
//                                file there), 0 for the size above: a long
//                                listing into a file then takes a third
//                                less processor time
//   stream_table_size            file streams open at once at the most, the
//                                standard ones not counted (at least 2:
//                                kwpeek holds a file and its temporary file)
//   nameless_temporary_files     whether the run's temporary file has no
//                                name once it is created (see
//                                os_create_temporary)
//   transfers_at_keep_offset     whether os_read_at and os_write_at leave
//                                the handle's own offset where it was
//                                (one system call each), rather than
//                                where a seek and the transfer leave it
#ifndef KWPEEK_HOST_LIMITS
#error "KWPEEK_HOST_LIMITS names the host's host_limits.h (see CMakeLists.txt)"
#endif
#include KWPEEK_HOST_LIMITS

// ---- Start-up and the command line ----

// Runs once before main: takes every standard handle that the caller left
// closed with the placeholder described above, and, where the system would
// end the process for it, makes a write to a closed pipe or beyond the
// file-size limit fail instead; on DOS a call that meets a critical error
// (a write-protected disk, an open drive door) fails too, rather than stop
// at DOS's Abort, Retry, Fail prompt. Called by the host's own start-up path (on
// POSIX and Windows a constructor, on DOS the start-up code), never by the
// tools.
extern "C" void start_process();

// The placeholder rule of start_process, for the hosts to apply: each
// standard handle that closed(handle) finds left closed gets
// take_placeholder(handle), which opens the null device in its place for
// reading only, so that a write to it still fails.
template <typename Closed, typename Take>
void take_closed_standard_handles(Closed closed, Take take_placeholder) {
    for (int handle = 0; handle < 3; ++handle)
        if (closed(handle)) take_placeholder(handle);
}

// The process's command line as the system hands it over, after the
// program's name: either a vector of count arguments, each taken as
// written, with tail null, or one text, tail, that the portable layer
// splits (split_command_line in cmdline.h), with count 0.
struct command_line {
    const char* tail;
    int count;
    char** vector;
};

// Fills *out from the process's command line; called once, at start (the
// DOS host turns the tail into a text where it lies). On POSIX it is the
// argument vector, argv[1] to argv[argc - 1]; on DOS the command tail of
// the program segment prefix, up to its carriage return, and on Windows
// the command line after the program's name as UTF-8 (a text that is not
// valid UTF-16 keeps what can be kept, and its unpaired halves name no
// file); there argc and argv are ignored. What *out points to is the
// host's until exit. Returns false when memory ran out; then *out is
// untouched.
bool host_command_line(int argc, char** argv, command_line* out);

// ---- Handles under the byte streams ----

// Handles for the byte streams: non-negative on success, -1 on failure.
// The standard input, output and error are the handles 0, 1 and 2.
// os_open_read takes a host name, as resolve_name or resolve_entry_name
// gives it, and opens exactly that entry; it fails for a directory. It sets
// *length to the length of a regular file as the open's own look at the
// file found it, where the host looks at it in opening it (POSIX), else to
// -1 (also for any other kind of file).
// os_create_new creates exclusively (an entry of any kind under the name
// fails it), owner read and write only, and never follows a link; on
// Windows the file is the run's temporary file, as os_create_temporary
// makes it there.
int os_open_read(const char* path, std::int64_t* length);
int os_create_new(const char* path);

// The run's temporary file, of which one exists at a time. Where
// nameless_temporary_files holds (POSIX), it never has a name that can
// outlive the run: the portable layer makes no name for it beforehand and
// deletes nothing by name afterwards. os_create_nameless makes it without
// any name, in the folder whose host name is folder ("" for the current
// directory, else ending in a separator): with O_TMPFILE, never to be
// linked into a folder, where the system has it and the file system takes
// it; the folder's entries and modification time stay as they were.
// Elsewhere, and on the hosts whose temporary files are named, it returns
// -1. os_create_temporary creates it under path as os_create_new does; on
// POSIX the name is then deleted at once, every signal held off in between
// so that none finds it, and only the handle is used from then on; on
// Windows the file's own handle deletes it when it closes or the process
// ends, however it ends; on DOS it stays until fs_remove deletes it.
int os_create_nameless(const char* folder);
int os_create_temporary(const char* path);
// Reads up to size bytes; returns the count, 0 at the end, -1 on error.
long os_read(int handle, void* data, std::size_t size);
// Writes size bytes; returns the count written, -1 on error.
long os_write(int handle, const void* data, std::size_t size);
// Moves to an absolute position; returns 0 or -1.
int os_seek(int handle, std::uint32_t position);
// Reads or writes at an absolute position of a disk file, as os_seek there
// and os_read or os_write would, and returns what they would. Where
// transfers_at_keep_offset holds, the handle's own offset stays where it
// was; elsewhere it is left where the seek and the transfer leave it.
long os_read_at(int handle, std::uint32_t position, void* data, std::size_t size);
long os_write_at(int handle, std::uint32_t position, const void* data, std::size_t size);
int os_close(int handle);
// True when the handle is a console (terminal).
bool os_is_console(int handle);
// True when the handle can be positioned back to bytes it has read: a disk
// file. False for a pipe, a FIFO or a device.
bool os_can_rewind(int handle);
// True when the two handles may write to one file, false only where the
// host can tell that they don't.
bool os_same_file(int handle, int other);

// One stream buffer of size bytes, aligned to a page where the host has
// pages, the caller's until exit, or null when memory ran out (nothing is
// reported).
std::uint8_t* take_stream_buffer(std::size_t size);

// ---- Names, existence, deletion, the temporary folder, random bytes ----

// Resolves a DOS-style name, as a user types it, to the host's name of an
// existing entry, or converts the separators only when nothing matches.
// Returns false when the result does not fit into size bytes.
bool resolve_name(const char* name, char* out, std::size_t size);

// True when an entry of exactly that host name exists: file, directory or
// any other.
bool fs_exists(const char* name);

// Deletes the file of exactly that name, as os_create_new made it: no other
// entry is ever taken for it, whatever its letter case. Returns 0 or -1.
int fs_remove(const char* name);

// Copies to out the host name of the system's folder for temporary files,
// not empty, as the system names it, with or without a separator at its
// end (tempname.cpp adds one where a name appended needs it): on POSIX
// TMPDIR, else /tmp; on Windows the folder GetTempPathW gives; on DOS
// TEMP, else TMP. Returns false when the system names none (on DOS: neither
// is set, or both are empty) or it does not fit into size bytes.
bool temporary_folder(char* out, std::size_t size);

// Fills out with size bytes (at most 256) that differ from run to run and
// call to call: from the system's entropy where it has some, else stirred
// from the clock. They make fresh names, which need not be secret: every
// such name is created exclusively. Returns false when none are to be had.
bool random_bytes(void* out, std::size_t size);

// ---- Interrupt and exit ----

// Sets the interactive interrupt (Ctrl-C, Ctrl-Break) to be ignored for the
// rest of the run.
void ignore_interrupt();

// Ends the process with the status at once: nothing buffered above the
// handles is written out (process_exit in stream.h does that first).
[[noreturn]] void host_exit(int status);

// ---- Directory listing ----
//
// The entries of one directory, one at a time and in the directory's own
// order, each with what the listing tells of it, and on request its kind.
// The directory search of dirsearch.h applies its rules above them.
// Deleting the entry just listed does not disturb the rest of the listing.

// Attribute mask bits.
constexpr unsigned search_subdirectories = 0x10;

// Bytes of an entry name, the terminating zero included.
constexpr std::size_t entry_name_size = 256;

#include KWPEEK_HOST_LISTING

// The search record: attributes and pattern are the search's, name and
// hidden what the listing tells of the entry, listing the host's own;
// only name is read by the search's callers.
struct dir_search {
    unsigned attributes;             // the mask given to dir_first
    char pattern[path_buffer_size];  // the name part of the pattern
    char name[entry_name_size];      // the current entry's name
    bool hidden;                     // listed as hidden or system
    host_listing listing;            // the open listing, the host's way:
                                     // value-initialized, none
};

// Opens the listing of the directory that the leading path
// path[0, length) names as a user types it, and lists its first entry. The
// path is a pattern's directory part: empty for the current directory, or
// ending in '/', '\' or ':'. A leading drive prefix such as "c:" names a
// drive where the system has drives, else the current one, and is then
// dropped; the rest is resolved as resolve_name resolves names.
// rec->listing is value-initialized and rec->attributes is set: the listing may leave out what it
// never asks for (directories when it lacks search_subdirectories). Listing an entry fills
// rec->name with its name exactly as the directory holds it (one whose name does not fit is passed
// over, never cut) and sets rec->hidden when the listing itself shows it hidden or system: on POSIX
// a name beginning with '.', on DOS and Windows the entry's attributes (on Windows a device's too,
// on DOS any name beginning with '.'). Returns false, with nothing left open, when the directory
// can't be read or lists nothing.
bool list_first(dir_search* rec, const char* path, std::size_t length);

// Lists the next entry as list_first lists the first; returns false at the
// end or on an error, and then releases the listing.
bool list_next(dir_search* rec);

// Releases the listing. Harmless after it has already ended.
void list_end(dir_search* rec);

// What the entry just listed is.
enum class entry_kind {
    ordinary,   // an ordinary file, read-only ones included
    directory,  // a subdirectory
    other,      // anything else: a device (also a file whose name the system
                // takes for one, AUX.TXT), a FIFO, a socket, a link that
                // is not followed, one that leads nowhere, an entry gone
};

// The kind of the entry just listed. A symbolic link or another reparse
// point is never an ordinary file; through_links, it counts as a directory
// when it leads to one (on POSIX: as what it leads to).
entry_kind listed_kind(const dir_search* rec, bool through_links);

// The host's name of the entry that a search for a pattern with the leading
// path name[0, entry_at) returned as name + entry_at: that path's directory
// as list_first finds it, then the entry's name exactly as the directory
// holds it, whatever bytes it has. Returns false when it does not fit into
// size bytes.
bool resolve_entry_name(const char* name, std::size_t entry_at, char* out, std::size_t size);

// ---- Handle-level file access ----
//
// For a tool that inspects files in place: measure an entry's length, open
// an existing file for reading and writing without touching it, take its
// length, close it, or close and delete it while it is still the very file
// that was measured.
// Names are taken exactly as written, without the DOS name resolution
// above: they are the names of entries that a directory search returned.

// A file's length as the two functions below give it: -1 for none (a
// negative length) and for one that does not fit into 32 bits.
constexpr std::int32_t length_in_32_bits(std::int64_t length) {
    return length < 0 || length > INT32_MAX ? -1 : static_cast<std::int32_t>(length);
}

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
// name in the meantime). A host that moves the entry aside holds off every
// signal it can meanwhile, so that one that ends the process leaves the
// file deleted or back under its name, never under the hidden one. The
// handle is closed whatever the outcome. Returns 0 when the file was
// deleted, -1 when it stays.
int handle_close_remove_empty(int handle, const char* name);
