// SPDX-License-Identifier: MIT
// The command line: splitting a DOS command tail into arguments, and
// replacing wildcard patterns by the names of the entries that match them.
// This runs before a tool's own first step, so it may take memory; the
// argument list lives until exit. Portable: the host hands over the command
// line as its system gives it and lists the directories (host.h); the rules
// are all here.
#pragma once

#include <cstddef>

// One argument of a split command line.
struct split_argument {
    char* text;   // zero-terminated, quotes removed
    bool quoted;  // the argument held a quoted stretch
};

// Splits a command tail at spaces and tabs. A double quote opens or closes a
// quoted stretch, in which spaces and tabs belong to the argument, and is
// dropped. A run of backslashes directly before a double quote gives half as
// many backslashes; when the run is odd, the quote is an ordinary
// character. Any other backslash is ordinary. A quoted stretch makes an
// argument even when it is empty, as in "". Writes the texts into text
// (which needs strlen(tail) + max_args bytes) and at most max_args entries
// into args, which point into text; returns the number of arguments, or -1
// when there are more.
int split_command_line(const char* tail, char* text, split_argument* args, int max_args);

// The tool's argument list: the arguments after the program's name, built
// once at start by build_arguments and kept until exit.
struct argument_list {
    int count;
    char** text;             // count texts, then a null pointer
    int first_from_pattern;  // the first name a pattern expanded to, or count
    char* storage;           // the one block that holds text and the texts
};

// Expands an argument list. Every argument that holds '*' or '?' and was not
// quoted is a pattern, options included; it is replaced in place by the
// names of the ordinary files and subdirectories that match it (never "."
// or "..", hidden or system entries), sorted by their bytes compared
// unsigned, each given the pattern's leading path: the text up to and
// including the last '\', '/' or ':' before the first wildcard character. A
// pattern stays as written when nothing matches, and when its leading path
// ends in a ':' that is not the argument's second character (only a drive
// letter stands before such a ':'). Other arguments stay as written, and the
// arguments keep their order. Where an entry's own name may hold a '\'
// (entry_names_hold_separators), an argument holding '?', '*' or '\' that
// is exactly the name of an existing entry (fs_exists) stays as written and
// names that entry, quoted or not: no pattern, no separator, no DOS rules.
// A name a pattern expanded to, or such an entry's, is a file name, never
// an option: out->first_from_pattern tells where the first one stands.
//
// Returns false when memory ran out; then *out is untouched. On success the
// list is the caller's, released by release_arguments.
bool expand_arguments(int argc, const split_argument* args, argument_list* out);

// Builds the tool's argument list from the process's command line as the
// host hands it over (host_command_line in host.h), once, at start: each
// argument of a vector is one unquoted argument, a tail is split by
// split_command_line; the list is then expanded as expand_arguments says.
// Returns false when memory ran out; then *out is untouched.
bool build_arguments(int argc, char** argv, argument_list* out);

// Where the name of the directory entry begins in the argument at index
// (0 <= index < count) when a pattern expanded to it: the length of the
// pattern's leading path, before which the text is as the user wrote it.
// -1 for an argument taken as written; 0 for one that named an entry
// exactly as it stands. A name from the directory is the
// entry's own name and is opened as such (resolve_entry_name in host.h),
// never translated as a typed name is. On a host whose entry names never
// hold a separator (entry_names_hold_separators false), where both name the
// same entry, every argument reads as taken as written.
long entry_name_offset(const argument_list& list, int index);

// Releases what the list holds and leaves it empty.
void release_arguments(argument_list* list);
