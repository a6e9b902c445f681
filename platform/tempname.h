// SPDX-License-Identifier: MIT
// Unique temporary names: a template's last six characters replaced so
// that no entry of the current directory, or of the system's folder for
// temporary files, has the name. Portable: the host gives the random
// bytes, the existence test and the folder (host.h).
#pragma once

#include <cstddef>

// Replaces the last six characters of name_template, which must be "XXXXXX",
// with lower-case letters and digits so that no entry of the directory
// that the name lies in (the current one for a name without a directory
// part) has exactly that name (one that differs in letter case may
// exist: the file is created exclusively and deleted by its exact name).
// Returns false, the six X put back, when no such name can be made.
bool make_temporary_name(char* name_template);

// Writes to name, size bytes, the system's folder for temporary files
// (temporary_folder in host.h) followed by name_template, with a separator
// between where the folder's name does not end in one (nor, where '\' is
// one, in a drive's ':'), and makes that a
// unique name as make_temporary_name does. Returns false when the system
// names no such folder, the two do not fit into size bytes, or no name can
// be made; name then holds no name to use.
bool make_temporary_name_in_folder(const char* name_template, char* name, std::size_t size);
