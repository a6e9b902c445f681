// SPDX-License-Identifier: MIT
// The state of a kwpeek run shared by the driver and the unpacking, and the
// ends of a run: the check that the listing was written out, then the exit.

#include "run.h"

#include "format.h"
#include "host.h"
#include "stream.h"

std::int16_t quiet_count;
std::uint8_t* input_buffer;
std::uint8_t* temporary_buffer;

// A listing that could not be written out is a failure, whatever the status
// would have been.
void finish_run(int status) {
    if (stream_flush(std_output()) != 0 || stream_error(std_output())) {
        stream_printf(std_error(), "kwpeek error: can't write output\n");
        status = 1;
    }
    process_exit(status);
}

void report_no_temporary() {
    stream_printf(std_output(), "Can't make temporary file\n");
    finish_run(1);
}
