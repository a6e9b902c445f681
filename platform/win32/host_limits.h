// SPDX-License-Identifier: MIT
// The limits of a Windows host (host.h says what each one is): those of a
// host with memory to spare, a path counted in bytes of UTF-8, and no '\\'
// or '/' in an entry's own name, as Windows refuses them there.
#pragma once

#include "large_host_limits.h"

constexpr bool entry_names_hold_separators = false;
constexpr bool names_are_utf8 = true;
constexpr bool nameless_temporary_files = false;
