// SPDX-License-Identifier: MIT
// What the DOS start-up code leaves for the rest of the host's part.
#pragma once

#include <cstdint>

extern "C" {
// The command tail as the program segment prefix held it at start: a length
// byte, the characters, a carriage return; host_command_line makes it a
// zero-terminated text in place.
extern std::uint8_t command_tail[128];
// The end of the heap: the stack lies above it, up to the data segment's end.
extern std::uint32_t heap_limit;
// The first byte behind the program's static data, where the heap begins.
extern char heap_start[];
// An interrupt handler that returns at once (an iret), in the code segment.
void ignore_break();
// A critical-error (int 24h) handler, in the code segment, that answers
// "fail" (AL = 3) and keeps every other register.
void fail_critical_error();
}
