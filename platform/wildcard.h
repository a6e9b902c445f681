// Wildcard matching by DOS conventions: letters compare case-insensitively
// (ASCII), '*' matches any run of characters, '?' exactly one, and a
// trailing ".*" also matches a name without a dot, so "*.*" matches every
// name.
#pragma once

// True when name matches pattern.
bool wildcard_match(const char* pattern, const char* name);

// True when the text holds '*' or '?'.
bool has_wildcard(const char* text);
