// SPDX-License-Identifier: MIT
// The byte stream's record and what the stream's own files (stream.cpp,
// stream_memory.cpp, write_steps.cpp) share of it; no other file includes
// this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory_file.h"

constexpr std::size_t own_buffer_size = 512;

enum class direction { idle, reading, writing };

struct byte_stream {
    int handle;
    bool in_use;
    bool text;
    bool console;
    bool eof;
    bool error;
    bool text_ended;  // a 0x1A was read: the text input is over for good
    direction mode;
    std::uint8_t* buffer;
    std::size_t size;
    std::size_t pos;            // next byte to read or to fill
    std::size_t end;            // bytes held when reading
    std::size_t limit;          // where the current output fill ends, at most size
    std::uint32_t base;         // file position of buffer[0]
    std::size_t step;           // bytes of the write step kept account of
    std::uint32_t step_origin;  // where the last seek or flush left it
    std::uint32_t step_first;   // where a buffer of step bytes ends its
                                // first fill after that
    std::uint32_t failed_at;    // where the first failed write began
    int pushed;                 // pushed-back byte, or -1
    bool in_memory;             // memory stands in for the handle
    memory_file memory;
    std::uint8_t own[own_buffer_size];
};

// Makes s a fresh stream, in use, on the handle: its own buffer, no flag,
// no byte held, at position 0, on no memory.
void reset(byte_stream* s, int handle, bool text, bool console);

// A stream of the table that is not in use, or null.
byte_stream* free_stream();

// Writes out the first count held bytes: false, with the error flag set,
// when a write failed.
bool write_held(byte_stream* s, std::size_t count);

// The account of write_steps.cpp: from position on, as after a seek there
// or the end of reading there, a buffer of the step's size would end its
// next fill a step further on.
void steps_from(byte_stream* s, std::uint32_t position);

// The same after a flush: that buffer would end its next fill at the next
// multiple of the step.
void steps_after_flush(byte_stream* s);

// Where that buffer would end the fill that holds position at.
std::uint32_t next_step_end(const byte_stream* s, std::uint32_t at);
