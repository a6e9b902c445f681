// SPDX-License-Identifier: MIT
// The limits of a POSIX host (host.h says what each one is): those of a
// host with memory to spare, and names of UTF-8 bytes in which '\\' is a
// character like any other.
#pragma once

#include "large_host_limits.h"

constexpr bool entry_names_hold_separators = true;
constexpr bool names_are_utf8 = true;
constexpr bool nameless_temporary_files = true;
