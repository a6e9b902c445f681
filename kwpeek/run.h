// SPDX-License-Identifier: MIT
// The state of a kwpeek run that the driver sets up and the unpacking
// reads, and the two ways a run ends that both of them take.
#pragma once

#include <cstdint>

// Set by the driver, read by the unpacking: the count of -q flags
// (nonzero: quiet), the buffer of input_buffer_size bytes for the file read
// and the one of large_temporary_buffer_size bytes for the temporary file,
// whose writes show as those of a buffer of temporary_buffer_size bytes,
// each null when absent.
extern std::int16_t quiet_count;
extern std::uint8_t* input_buffer;
extern std::uint8_t* temporary_buffer;

// Ends the run with the status, after reporting a listing that could not be
// written out ("kwpeek error: can't write output\n", status 1).
[[noreturn]] void finish_run(int status);

// Ends the run when no temporary file can be made: prints "Can't make
// temporary file\n" on the standard output, status 1.
[[noreturn]] void report_no_temporary();
