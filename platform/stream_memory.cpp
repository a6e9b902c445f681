// SPDX-License-Identifier: MIT
// The streams on a file in the caller's memory (memory_file.h), for the
// tests and the fuzz targets that run a tool's code in the process: opened
// or created in memory, and the standard input and output turned into such
// streams.
#include "stream.h"

#include "memory_file.h"
#include "stream_record.h"

namespace {

// A stream on the caller's memory: untranslated unless text, never a console.
void reset_memory(byte_stream* s, const std::uint8_t* data, std::uint8_t* writable,
                  std::size_t length, std::size_t capacity, bool text) {
    reset(s, -1, text, false);
    s->in_memory = true;
    s->memory = memory_file{data, writable, length, capacity, 0};
}

}  // namespace

byte_stream* stream_open_memory(const std::uint8_t* data, std::size_t size) {
    byte_stream* s = free_stream();
    if (s != nullptr) reset_memory(s, data, nullptr, size, size, false);
    return s;
}

byte_stream* stream_create_memory(std::uint8_t* memory, std::size_t capacity) {
    byte_stream* s = free_stream();
    if (s != nullptr) reset_memory(s, memory, memory, 0, capacity, false);
    return s;
}

void stream_feed_standard_input(const std::uint8_t* data, std::size_t size) {
    reset_memory(std_input(), data, nullptr, size, size, true);
}

void stream_capture_standard_output(std::uint8_t* memory, std::size_t capacity) {
    byte_stream* s = std_output();
    stream_flush(s);
    reset_memory(s, memory, memory, 0, capacity, true);
}
