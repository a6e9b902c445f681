// SPDX-License-Identifier: MIT
// The driver and the keyword scanner of kwpeek.
#pragma once

#include <cstdint>

struct byte_stream;

// Reads the rest of a candidate after its opening dollar sign. Prints the
// keyword line and returns 1 when the candidate is a keyword string;
// otherwise returns 0, pushing a closing dollar sign back so that it opens
// the next candidate.
int collect_candidate(byte_stream* input);

// Reads input to its end and prints every keyword string in it, one line
// each. Returns how many it printed (held at the largest 16-bit count, so
// that a file with keyword strings never counts as one without).
std::int16_t scan_for_keywords(byte_stream* input);

// The whole run, from the process's arguments to the exit.
[[noreturn]] void run_kwpeek(int argc, char** argv);
