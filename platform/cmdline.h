// The command line: splitting a DOS command tail into arguments, and
// replacing wildcard patterns by the names of the entries that match them.
// This runs before a tool's own first step, so it may take memory; the
// argument list lives until exit. Portable: the directory search below it
// is the only per-system part.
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
int split_command_line(const char* tail, char* text, split_argument* args,
                       int max_args);

// Builds the tool's argument list from the process's arguments: argv[0]
// stays first, as written, and every other element is expanded as
// expand_arguments says, each counting as one unquoted argument. Returns
// false when memory ran out; then *out_argc and *out_argv are untouched.
bool build_arguments(int argc, char** argv, int* out_argc, char*** out_argv);

// Expands an argument list. Every argument that holds '*' or '?' and was not
// quoted is a pattern, options included; it is replaced in place by the
// names of the ordinary files and subdirectories that match it (never "."
// or "..", hidden or system entries), sorted by their bytes compared
// unsigned, each given the pattern's leading path: the text up to and
// including the last '\', '/' or ':' before the first wildcard character. A
// pattern stays as written when nothing matches, and when its leading path
// ends in a ':' that is not the argument's second character (only a drive
// letter stands before such a ':'). Other arguments stay as written, and the
// arguments keep their order.
//
// On success *out_argv is one block from malloc: the *out_argc pointers, a
// null pointer after them, and every text; free(*out_argv) releases it all.
// Returns false when memory ran out; then *out_argc and *out_argv are
// untouched.
bool expand_arguments(int argc, const split_argument* args, int* out_argc,
                      char*** out_argv);
