// Unique temporary names: a template's last six characters replaced so
// that no entry of the current directory has the name. Portable: the
// host gives the random bytes and the existence test (host.h).
#pragma once

// Replaces the last six characters of name_template, which must be "XXXXXX",
// with lower-case letters and digits so that no entry of the current
// directory has exactly that name (one that differs in letter case may
// exist: the file is created exclusively and deleted by its exact name).
// Returns false, the six X put back, when no such name can be made.
bool make_temporary_name(char* name_template);
