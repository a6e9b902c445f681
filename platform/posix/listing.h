// SPDX-License-Identifier: MIT
// The POSIX host's part of the search record (host.h names it listing):
// the open directory stream, kept without <dirent.h> so that the tools,
// which include host.h, see no system header.
#pragma once

struct host_listing {
    void* dir;  // the DIR that opendir gave, or null
};
