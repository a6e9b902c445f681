// SPDX-License-Identifier: MIT
// What the three files of the unpacking share and nothing else sees: the
// failure tests of the packed input and of the temporary file, the two
// sources of a token's or a table's bytes, and the decoder's write error
// and progress display that the whole unpacking reports through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream.h"

// True when the input ran out or a read of it failed.
inline bool input_failed(const byte_stream* input) {
    return stream_eof(input) || stream_error(input);
}

// Whether a write of the temporary file failed, as its 16 KB buffer would
// show it now: the writes that buffer would have made are made first.
inline bool write_failed(byte_stream* output) {
    return stream_write_steps(output, stream_tell(output)) != 0;
}

// A byte read at the end of the input (-1) counts as 0xFF; the token it ends
// up in is never written, as the check before the next token fails.
inline std::uint8_t take_byte(byte_stream* input) {
    return static_cast<std::uint8_t>(stream_getc(input));
}

// Where a token's bytes come from: the input's buffered bytes, read in place
// while the whole token is sure to lie among them...
struct buffered_bytes {
    const std::uint8_t* next;
    std::uint8_t byte() { return *next++; }
    std::uint16_t word() {
        const auto w = static_cast<std::uint16_t>(next[0] | next[1] << 8);
        next += 2;
        return w;
    }
};

// ...or the stream itself, byte by byte, where a read may meet the end.
struct stream_bytes {
    byte_stream* input;
    std::uint8_t byte() { return take_byte(input); }
    std::uint16_t word() { return stream_getw(input); }
};

// A write error, after the dots shown before it; the output's error flag is
// set. Returns 1.
std::uint16_t fail_write(byte_stream* output);

// Forgets the progress display of the last image, so that a failure before
// the next image shows none of its dots.
void clear_progress();
