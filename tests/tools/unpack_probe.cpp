// SPDX-License-Identifier: MIT
// unpack_probe [-q] IN OUT: runs the unpacking on IN as kwpeek does and
// keeps the unpacked executable as the new file OUT, for the tests to
// inspect. Exit status 0 when IN unpacked, 1 when the unpacking declined or
// failed (after its messages), 2 on a usage error or when OUT can't be
// written. The temporary file is always deleted.

#include <cstring>

#include "format.h"
#include "host.h"
#include "stream.h"
#include "tempname.h"
#include "run.h"
#include "unpack.h"

namespace {

std::uint8_t input_storage[input_buffer_size];
std::uint8_t temporary_storage[large_temporary_buffer_size];

// Copies the rest of from into the new file at path; false on any failure.
bool copy_to_new_file(byte_stream* from, const char* path) {
    byte_stream* to = stream_create_new(path);
    if (to == nullptr) return false;
    for (int c = stream_getc(from); c != -1; c = stream_getc(from)) stream_putc(c, to);
    const bool written = !stream_error(from) && !stream_error(to);
    return stream_close(to) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "-q") == 0) {
        quiet_count = 1;
        first = 2;
    }
    if (argc - first != 2) {
        stream_printf(std_error(), "usage: unpack_probe [-q] IN OUT\n");
        process_exit(2);
    }
    input_buffer = input_storage;
    temporary_buffer = temporary_storage;
    static char temporary_name[path_buffer_size];
    std::memcpy(temporary_name, temporary_template, sizeof temporary_template);
    if (!nameless_temporary_files && !make_temporary_name(temporary_name)) process_exit(2);
    byte_stream* unpacked =
        unpack_to_temporary(temporary_name, sizeof temporary_name, argv[first], argv[first]);
    if (unpacked == nullptr) process_exit(1);
    const bool copied = copy_to_new_file(unpacked, argv[first + 1]);
    stream_close(unpacked);
    remove_temporary_file(temporary_name);
    process_exit(copied ? 0 : 2);
}
