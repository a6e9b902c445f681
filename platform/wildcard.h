// SPDX-License-Identifier: MIT
// Wildcard matching by DOS conventions: letters compare case-insensitively
// (ASCII), '*' matches any run of characters, '?' exactly one, and a
// trailing ".*" also matches a name without a dot, so "*.*" matches every
// name. Portable: written once for every host.
#pragma once

// True when the whole name matches the whole pattern. Both are
// zero-terminated; no other byte is special. Takes time proportional to the
// pattern's length times the name's at worst, whatever the stars.
bool wildcard_match(const char* pattern, const char* name);

// True when the text holds '*' or '?'.
bool has_wildcard(const char* text);
