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
    // A disk file whose offset the stream keeps account of: a seek moves no
    // offset, each transfer goes where the stream stands, a plain one when
    // the handle's offset is known to stand there already.
    bool positioned;
    bool offset_known;  // while positioned: the offset is handle_at
    std::uint32_t handle_at;
    // While positioned: the file's length as the stream knows it (found at
    // the open, or 0 at the creation, then the reach of its own writes),
    // and whether the last read was short and ended there, so that one
    // more read would only find the end.
    std::uint32_t length;
    bool at_end;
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
// next fill a step further on; the buffer's own first fill from there ends
// where the last of those fills within it would, so that none of its
// writes fails before the step's buffer would have made that write.
void steps_from(byte_stream* s, std::uint32_t position);

// The same after a flush: that buffer would end its next fill at the next
// multiple of the step.
void steps_after_flush(byte_stream* s);

// Where that buffer would end the fill that holds position at.
std::uint32_t next_step_end(const byte_stream* s, std::uint32_t at);
