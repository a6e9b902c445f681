// SPDX-License-Identifier: MIT
// The Windows host's part of the search record (host.h names it listing):
// the system's search, what it told of the entry, and the directory to
// which an entry's name is appended to ask of it by name. Kept without
// <windows.h> so that the tools, which include host.h, see no system header.
#pragma once

#include <cstdint>

struct host_listing {
    void* find;                        // the FindFirstFileExW search, or null
    std::uint32_t attributes;          // the entry's attributes as listed
    char directory[path_buffer_size];  // the pattern's directory part as written
};
