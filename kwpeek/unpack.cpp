// SPDX-License-Identifier: MIT
// The unpacking's temporary-file steps: a packed file offered by the driver
// is recognised, unpacked into a temporary file created for it and handed
// back for the scan, or handed back as it is when it is not packed or the
// unpacking failed.

#include "format.h"
#include "host.h"
#include "run.h"
#include "stream.h"
#include "tempname.h"
#include "unpack.h"
#include "unpack_io.h"

namespace {

byte_stream* discard_temporary(byte_stream* temporary, const char* temporary_name) {
    stream_close(temporary);
    remove_temporary_file(temporary_name);
    return nullptr;
}

// Creates the temporary file (stream_create_temporary); ends the run when
// it can't be created.
byte_stream* create_temporary(char* temporary_name, std::size_t name_size) {
    byte_stream* temporary = stream_create_temporary(temporary_template, temporary_name, name_size);
    if (temporary == nullptr) report_no_temporary();
    return temporary;
}

// Hands the input on to the caller's scan, or closes it.
byte_stream* decline(byte_stream* input, byte_stream** plain) {
    if (plain == nullptr) {
        stream_close(input);
        return nullptr;
    }
    stream_clear_flags(input);
    stream_seek(input, 0);
    *plain = input;
    return nullptr;
}

}  // namespace

std::uint16_t unpack_stream(byte_stream* output, std::uint16_t format, byte_stream* input) {
    // A failure before the image shows no dot of an earlier file's.
    clear_progress();
    if (rebuild_relocations(output, format, input)) return 1;
    // A failed zero fill would leave the image behind a header area that is
    // not whole.
    if (write_failed(output)) return fail_write(output);
    if (decode_image(output, input)) return 1;
    write_output_header(output);
    // Positioning writes out what is still held, so a failed header or image
    // write shows in the flag here.
    stream_seek(output, 0);
    if (stream_error(output)) return fail_write(output);
    return 0;
}

byte_stream* unpack_to_temporary(char* temporary_name, std::size_t name_size, const char* path,
                                 const char* shown, byte_stream** plain) {
    byte_stream* input = stream_open_read(path);
    if (input == nullptr) {
        stream_printf(std_output(), "'%s' :not found\n", shown);
        finish_run(1);
    }
    if (input_buffer != nullptr) stream_set_buffer(input, input_buffer, input_buffer_size);
    std::uint16_t format = 0;
    // An input that can't be rewound is never unpacked: when the unpacking
    // failed, its own bytes could no longer be listed.
    if (read_packed_header(&format, input) != 0 || !stream_can_rewind(input))
        return decline(input, plain);
    byte_stream* temporary = create_temporary(temporary_name, name_size);
    if (temporary_buffer != nullptr) {
        stream_set_buffer(temporary, temporary_buffer, large_temporary_buffer_size);
        stream_set_write_step(temporary, temporary_buffer_size);
    }
    const std::uint16_t failed = unpack_stream(temporary, format, input);
    if (failed) {
        discard_temporary(temporary, temporary_name);
        return decline(input, plain);
    }
    stream_close(input);
    return temporary;
}
