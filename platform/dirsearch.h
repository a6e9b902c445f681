// SPDX-License-Identifier: MIT
// The directory search: a first step and next steps over one search
// record, as DOS gives them, each yielding one entry's name. The rules are
// the same on every host and applied here, above the host's listing
// (host.h): the search never returns "." or "..", hidden entries or system
// entries (on POSIX: names beginning with '.', and anything that is neither
// a regular file nor a directory; on DOS and Windows also a file whose name
// the system takes for a device). Entries come in the directory's own
// order. Deleting the entry just returned does not disturb the rest of the
// search.
#pragma once

#include "host.h"

// Starts a search for the pattern: an optional directory part (up to the
// last '/', '\' or ':'), which names the directory as list_first (host.h)
// takes it, then a wildcard name part matched as wildcard.h says. With
// attributes 0 only ordinary files are returned, read-only ones included,
// and a symbolic link never is. With search_subdirectories, subdirectories
// are returned too, and a link counts as what it points to. name is the
// entry's name alone, without the directory part, exactly as the directory
// holds it; an entry whose name does not fit is passed over, never cut.
// Fills rec with the first matching entry and returns true; returns false
// (nothing left open) when no entry matches or the directory can't be read.
bool dir_first(dir_search* rec, const char* pattern, unsigned attributes);

// Fills rec with the next matching entry and returns true; returns false at
// the end of the search or on an error, and then releases the search.
bool dir_next(dir_search* rec);

// Ends a search early, releasing what it holds. Harmless after a search
// has already ended.
void dir_end(dir_search* rec);
