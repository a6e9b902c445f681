// SPDX-License-Identifier: MIT
// The DOS host's part of the search record (host.h names it listing):
// whether DOS's one search is this record's, and the directory to which an
// entry's name is appended to open it (DOS keeps the rest of a search in
// its disk transfer area).
#pragma once

struct host_listing {
    bool open;                         // a search under way
    char directory[path_buffer_size];  // the pattern's directory part, '\' for '/'
};
