// Directory search: a first step and next steps over one search record, as
// DOS gives them, each yielding one entry's name.
//
// On every host the search never returns "." or "..", hidden entries (on
// POSIX: names beginning with '.') or system entries (on POSIX: anything
// that is neither a regular file nor a directory). Entries come in the
// directory's own order. Deleting the entry just returned does not disturb
// the rest of the search.
#pragma once

#include <cstddef>

#include "host_limits.h"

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
// dropped; the rest of the directory part is resolved as system.h resolves
// names, and no directory part means the current directory. With attributes
// 0 only ordinary files are returned, read-only ones included, and a
// symbolic link never is. With search_subdirectories, subdirectories are
// returned too, and a link counts as what it points to. name is the entry's
// name alone, without the directory part, exactly as the directory holds it;
// an entry whose name does not fit is passed over, never cut. Fills rec with
// the first matching entry and returns true; returns false (nothing left
// open) when no entry matches or the directory can't be read.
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
