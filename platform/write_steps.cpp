// SPDX-License-Identifier: MIT
// kwpeek's rule for its temporary file, kept by the stream that writes it:
// whatever its buffer's size, the file shows the writes that a buffer of
// 16 KB (the write step, stream_set_write_step) would have made, before any
// message that could tell them apart, so that a disk that fills shows at
// the same write on every host. The stream keeps account of where such a
// buffer would end its fills, and makes those writes when asked.
#include "stream.h"

#include <cstring>

#include "stream_record.h"

namespace {

// Where the stream's writes stand after a seek or a flush to position: all
// written, and a buffer of the step's size would end its next fill at first.
void start_steps(byte_stream* s, std::uint32_t position, std::uint32_t first) {
    s->step_origin = position;
    s->step_first = first;
}

// Drops the first count held bytes, written out, from the buffer: the fill
// still ends where it did.
void drop_written(byte_stream* s, std::size_t count) {
    std::memmove(s->buffer, s->buffer + count, s->pos - count);
    s->pos -= count;
    s->limit -= count;
    s->base += static_cast<std::uint32_t>(count);
}

}  // namespace

void steps_from(byte_stream* s, std::uint32_t position) {
    const auto step = static_cast<std::uint32_t>(s->step);
    start_steps(s, position, position + step);
    // A fill that ended between two of the step's would fail a write the
    // step's buffer makes only later, and show it too soon.
    const std::uint32_t room_end = position + static_cast<std::uint32_t>(s->size);
    const std::uint32_t last_step_end = room_end - room_end % step;
    s->limit = last_step_end >= s->step_first ? last_step_end - position : s->size;
}

void steps_after_flush(byte_stream* s) {
    const auto step = static_cast<std::uint32_t>(s->step);
    start_steps(s, s->base, s->base - s->base % step + step);
}

std::uint32_t next_step_end(const byte_stream* s, std::uint32_t at) {
    const auto step = static_cast<std::uint32_t>(s->step);
    return at < s->step_first ? s->step_first : at - at % step + step;
}

void stream_set_write_step(byte_stream* s, std::size_t step) {
    s->step = step;
    steps_from(s, s->base);
}

int stream_write_steps(byte_stream* s, std::uint32_t checked) {
    const auto step = static_cast<std::uint32_t>(s->step);
    std::uint32_t upto = 0;
    if (checked >= s->step_first) {
        upto = checked - checked % step;
        if (upto < s->step_first) upto = s->step_first;
    } else if (checked >= s->step_origin) {
        upto = s->step_origin;
    }
    if (s->error) return s->failed_at < upto ? -1 : 0;
    if (s->mode != direction::writing || upto <= s->base) return 0;
    const std::size_t due = upto - s->base;
    if (!write_held(s, due)) return -1;
    drop_written(s, due);
    return 0;
}
