// SPDX-License-Identifier: MIT
// The run's temporary file and its unique names: a template's last six
// characters replaced so that no entry of the current directory, or of
// the system's folder for temporary files, has the name, and the file
// created there, without a name where the host can. Portable: the host
// gives the random bytes, the existence test, the folder and the creation
// (host.h).
#pragma once

#include <cstddef>

// Replaces the last six characters of name_template, which must be "XXXXXX",
// with lower-case letters and digits so that no entry of the directory
// that the name lies in (the current one for a name without a directory
// part) has exactly that name (one that differs in letter case may
// exist: the file is created exclusively and deleted by its exact name).
// Returns false, the six X put back, when no such name can be made.
bool make_temporary_name(char* name_template);

// Copies to out the system's folder for temporary files (temporary_folder
// in host.h) with a separator at its end where a name appended to it needs
// one: not after one, nor, where '\' separates, after a drive alone ("C:",
// that drive's current directory). Returns false when the system names no
// such folder or it does not fit into size bytes.
bool temporary_folder_path(char* out, std::size_t size);

// Creates the run's temporary file (os_create_temporary in host.h) in the
// current directory, else in the system's folder for temporary files
// (temporary_folder_path), and returns its handle; -1 when neither takes
// it.
// name is a buffer of size bytes. Where the host's temporary files are
// named (nameless_temporary_files false), it holds on entry the
// name make_temporary_name made in the current directory, and on return
// the name the file was created under, for remove_temporary_file. Where
// they are nameless, the file is made without a name where the system can
// (os_create_nameless), else under a fresh name whose entry is gone on
// return; what name holds then is of no use. A name that a creation finds
// taken is passed over for a fresh one made from name_template (ending in
// "XXXXXX"), which also names the file in the folder, within the bound of
// fresh_name.h. The file is never created under a name an entry has.
int create_temporary_file(const char* name_template, char* name, std::size_t size);

// Deletes the run's temporary file, closed by now, by the name that
// create_temporary_file left in name (fs_remove in host.h); where the
// host's temporary files are nameless, there is no name, and nothing is
// deleted.
void remove_temporary_file(const char* name);
