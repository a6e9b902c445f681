// SPDX-License-Identifier: MIT
// Byte streams over the handles of host.h: one buffer per stream, sticky
// flags, a one-byte push-back, automatic turns between reading and writing,
// and DOS text mode for the standard streams. No memory is allocated: the
// streams come from a fixed table, each with a small buffer of its own that
// a caller's larger buffer can replace. A stream may stand on a memory file
// (stream_memory.cpp) instead of a handle; only the handle operations differ
// then, so it buffers, translates and fails exactly as a file stream does.
// The account of a smaller buffer's writes is write_steps.cpp's.
#include "stream.h"

#include <cstring>

#include "host.h"
#include "memory_file.h"
#include "stream_record.h"
#include "tempname.h"

namespace {

constexpr int end_of_text = 0x1A;

byte_stream file_streams[stream_table_size];
byte_stream standard_streams[3];
bool standard_ready[3];
// A listing to a file or a pipe goes out in few writes where the host gives
// the standard output a buffer of its own (an array can't be empty where it
// gives none), in fewer to a disk file of its own: where the standard error
// writes to the same file, what the output holds back moves the messages
// in it. A console keeps the small buffer: it is written out at each
// formatted write anyway.
constexpr std::size_t output_buffer_size = lone_output_buffer_size > standard_output_buffer_size
                                               ? lone_output_buffer_size
                                               : standard_output_buffer_size;
std::uint8_t output_buffer[output_buffer_size != 0 ? output_buffer_size : 1];

// The bytes of the standard output's buffer where handle, not a console,
// is what it writes to.
std::size_t standard_output_buffer_for(int handle) {
    const bool alone =
        lone_output_buffer_size != 0 && os_can_rewind(handle) && !os_same_file(handle, 2);
    return alone ? lone_output_buffer_size : standard_output_buffer_size;
}

}  // namespace

void reset(byte_stream* s, int handle, bool text, bool console) {
    s->handle = handle;
    s->in_use = true;
    s->text = text;
    s->console = console;
    s->eof = s->error = s->text_ended = false;
    s->mode = direction::idle;
    s->buffer = s->own;
    s->size = own_buffer_size;
    s->limit = own_buffer_size;
    s->pos = s->end = 0;
    s->base = 0;
    s->step = own_buffer_size;
    s->step_origin = s->failed_at = 0;
    s->step_first = own_buffer_size;
    s->pushed = -1;
    s->in_memory = false;
    s->positioned = false;
    s->offset_known = true;
    s->handle_at = 0;
    s->length = 0;
    s->at_end = false;
}

byte_stream* free_stream() {
    for (byte_stream& s : file_streams)
        if (!s.in_use) return &s;
    return nullptr;
}

namespace {

byte_stream* take_stream(int handle) {
    if (handle < 0) return nullptr;
    byte_stream* s = free_stream();
    if (s == nullptr) {
        os_close(handle);
        return nullptr;
    }
    reset(s, handle, false, false);
    return s;
}

// A stream on a disk file of length bytes, positioned (see byte_stream).
byte_stream* take_positioned(int handle, std::uint32_t length) {
    byte_stream* s = take_stream(handle);
    if (s != nullptr) {
        s->positioned = true;
        s->length = length;
    }
    return s;
}

// Whether a transfer at position can go by the handle's own offset.
bool offset_stands_at(const byte_stream* s, std::uint32_t position) {
    return s->offset_known && s->handle_at == position;
}

// Where the handle's offset stands after a transfer of n bytes (-1: it
// failed) at position, a plain one or one at a position.
void note_transfer(byte_stream* s, std::uint32_t position, long n, bool plain) {
    if (!plain && transfers_at_keep_offset) return;
    s->offset_known = n >= 0;
    if (n >= 0) s->handle_at = position + static_cast<std::uint32_t>(n);
}

// The handle operations of host.h, or their counterparts on memory; a
// transfer goes to position, where the stream stands.
long handle_read(byte_stream* s, void* data, std::size_t size, std::uint32_t position) {
    if (s->in_memory) return memory_read(&s->memory, data, size);
    if (!s->positioned) return os_read(s->handle, data, size);
    const bool plain = offset_stands_at(s, position);
    const long n =
        plain ? os_read(s->handle, data, size) : os_read_at(s->handle, position, data, size);
    note_transfer(s, position, n, plain);
    return n;
}

long handle_write(byte_stream* s, const void* data, std::size_t size, std::uint32_t position) {
    if (s->in_memory) return memory_write(&s->memory, data, size);
    if (!s->positioned) return os_write(s->handle, data, size);
    const bool plain = offset_stands_at(s, position);
    const long n =
        plain ? os_write(s->handle, data, size) : os_write_at(s->handle, position, data, size);
    note_transfer(s, position, n, plain);
    if (n > 0 && position + static_cast<std::uint32_t>(n) > s->length)
        s->length = position + static_cast<std::uint32_t>(n);
    return n;
}

// A positioned stream moves no offset: its next transfer goes there. The
// end its last read found is no longer where the reading goes on.
int handle_seek(byte_stream* s, std::uint32_t position) {
    s->at_end = false;
    if (s->positioned) return 0;
    if (!s->in_memory) return os_seek(s->handle, position);
    s->memory.position = position;
    return 0;
}

int handle_release(byte_stream* s) {
    return s->in_memory ? 0 : os_close(s->handle);
}

byte_stream* standard_stream(int which) {
    if (!standard_ready[which]) {
        byte_stream* s = &standard_streams[which];
        reset(s, which, true, os_is_console(which));
        if (which == 1 && !s->console && standard_output_buffer_size != 0) {
            stream_set_buffer(s, output_buffer, standard_output_buffer_for(which));
        }
        standard_ready[which] = true;
    }
    return &standard_streams[which];
}

// The end of the next output fill. A fill that follows a write ends where
// the file position is a multiple of the buffer's size, when that is a power
// of two, so that every write but the first after a seek covers whole pages.
std::size_t aligned_limit(const byte_stream* s) {
    const std::size_t mask = s->size - 1;
    if ((s->size & mask) != 0) return s->size;
    return s->size - (static_cast<std::size_t>(s->base) & mask);
}

// Sets the error flag; the first failed write began at position.
void fail(byte_stream* s, std::uint32_t position) {
    if (!s->error) s->failed_at = position;
    s->error = true;
}

}  // namespace

bool write_held(byte_stream* s, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        long n = handle_write(s, s->buffer + done, count - done,
                              s->base + static_cast<std::uint32_t>(done));
        if (n <= 0) {
            fail(s, s->base + static_cast<std::uint32_t>(done));
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// Puts out the pending output; the buffer is empty afterwards in any case.
int write_pending(byte_stream* s) {
    const bool ok = write_held(s, s->pos);
    s->base += static_cast<std::uint32_t>(s->pos);
    s->pos = 0;
    s->limit = aligned_limit(s);
    return ok ? 0 : -1;
}

std::uint32_t logical_position(const byte_stream* s) {
    std::uint32_t at = s->base + static_cast<std::uint32_t>(s->pos);
    if (s->pushed >= 0) at -= 1;
    return at;
}

// Moves the handle to where the reader stands and drops what was read ahead.
bool leave_reading(byte_stream* s) {
    std::uint32_t at = logical_position(s);
    s->pushed = -1;
    s->pos = s->end = 0;
    s->base = at;
    steps_from(s, at);
    s->mode = direction::idle;
    if (s->text) return true;
    if (handle_seek(s, at) != 0) {
        fail(s, at);
        return false;
    }
    return true;
}

bool start_writing(byte_stream* s) {
    if (s->mode == direction::reading && !leave_reading(s)) return false;
    s->mode = direction::writing;
    return true;
}

// Pending output goes out first; the handle then stands where reading goes on.
void start_reading(byte_stream* s) {
    if (s->mode == direction::writing) write_pending(s);
    s->mode = direction::reading;
}

// Reads more into the buffer once everything held was read: behind what it
// holds while there is room, so that a short read (a pipe, a FIFO) keeps the
// bytes before it for positioning inside the buffer. False at the end of
// input or on a read error, with neither flag set yet: the caller decides
// when the reader sees the end.
bool refill(byte_stream* s, bool* failed) {
    if (s->end == s->size) {
        s->base += static_cast<std::uint32_t>(s->end);
        s->pos = s->end = 0;
    }
    const std::uint32_t at = s->base + static_cast<std::uint32_t>(s->end);
    // A disk file read up to the length it is known to have, by a read that
    // came back short there, is at its end.
    if (s->at_end && at == s->length) return false;
    const std::size_t asked = s->size - s->end;
    long n = handle_read(s, s->buffer + s->end, asked, at);
    s->at_end = s->positioned && n >= 0 && static_cast<std::size_t>(n) < asked &&
                at + static_cast<std::uint32_t>(n) == s->length;
    if (n < 0) *failed = true;
    if (n <= 0) return false;
    s->end += static_cast<std::size_t>(n);
    return true;
}

// The next byte of the buffer or the file, or -1; sets no flag.
int next_raw(byte_stream* s, bool* failed) {
    if (s->pos == s->end && !refill(s, failed)) return -1;
    return s->buffer[s->pos++];
}

// Drops a CR before LF and ends the input at 0x1A.
int translate_input(byte_stream* s, int c, bool* failed) {
    if (c == end_of_text) {
        s->text_ended = true;
        return -1;
    }
    if (c != '\r') return c;
    int next = next_raw(s, failed);
    if (next == '\n') return '\n';
    if (next >= 0) s->pos -= 1;
    return '\r';
}

// Puts bytes[0, size) into the buffer as they are, writing it out each
// time it fills: how many went in before a write failed.
std::size_t put_run(byte_stream* s, const std::uint8_t* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size && !s->error) {
        const std::size_t room = s->limit - s->pos;
        const std::size_t part = size - done < room ? size - done : room;
        std::memcpy(s->buffer + s->pos, bytes + done, part);
        s->pos += part;
        if (part == room && write_pending(s) != 0) break;
        done += part;
    }
    return done;
}

bool put_raw(byte_stream* s, std::uint8_t byte) {
    s->buffer[s->pos++] = byte;
    if (s->pos == s->limit) return write_pending(s) == 0;
    return !s->error;
}

}  // namespace

byte_stream* stream_open_read(const char* path) {
    std::int64_t length = -1;
    const int handle = os_open_read(path, &length);
    // A file not known as a disk file, or long enough to outgrow the 32-bit
    // positions while it is read, is read as a stream of bytes.
    if (length < 0 || length > INT32_MAX) return take_stream(handle);
    return take_positioned(handle, static_cast<std::uint32_t>(length));
}

byte_stream* stream_create_new(const char* path) {
    return take_positioned(os_create_new(path), 0);
}

byte_stream* stream_create_temporary(const char* name_template, char* name, std::size_t size) {
    return take_positioned(create_temporary_file(name_template, name, size), 0);
}

byte_stream* std_input() {
    return standard_stream(0);
}
byte_stream* std_output() {
    return standard_stream(1);
}
byte_stream* std_error() {
    return standard_stream(2);
}

int stream_getc(byte_stream* s) {
    if (s->pushed >= 0) {
        int c = s->pushed;
        s->pushed = -1;
        return c;
    }
    if (s->eof || s->error) return -1;
    if (s->text_ended) {
        s->eof = true;
        return -1;
    }
    start_reading(s);
    bool failed = false;
    int c = next_raw(s, &failed);
    if (s->text && c >= 0) c = translate_input(s, c, &failed);
    if (c < 0) {
        if (failed) s->error = true;
        else s->eof = true;
    }
    return c;
}

std::size_t stream_peek(byte_stream* s, const std::uint8_t** data) {
    if (s->text) return 0;
    if (s->pushed >= 0) {
        if (s->mode != direction::reading || s->pos == 0 || s->buffer[s->pos - 1] != s->pushed)
            return 0;
        s->pos -= 1;
        s->pushed = -1;
    }
    if (s->eof || s->error) return 0;
    start_reading(s);
    bool failed = false;
    if (s->pos == s->end && !refill(s, &failed)) {
        if (failed) s->error = true;
        else s->eof = true;
        return 0;
    }
    *data = s->buffer + s->pos;
    return s->end - s->pos;
}

void stream_skip(byte_stream* s, std::size_t count) {
    s->pos += count;
}

std::size_t stream_room(byte_stream* s, std::uint8_t** data) {
    if (s->text || s->error || !start_writing(s)) return 0;
    const std::uint32_t at = s->base + static_cast<std::uint32_t>(s->pos);
    const std::uint32_t step_end = next_step_end(s, at);
    const std::size_t room = s->limit - s->pos;
    *data = s->buffer + s->pos;
    return step_end - at < room ? step_end - at : room;
}

void stream_commit(byte_stream* s, std::size_t count) {
    s->pos += count;
    if (s->pos == s->limit) write_pending(s);
}

int stream_ungetc(int c, byte_stream* s) {
    if (c < 0) return -1;
    s->pushed = c & 0xFF;
    s->eof = false;
    return s->pushed;
}

std::uint16_t stream_getw(byte_stream* s) {
    int low = stream_getc(s);
    int high = stream_getc(s);
    if (s->eof || s->error) return 0xFFFF;
    return static_cast<std::uint16_t>(low | (high << 8));
}

std::size_t stream_read_words(std::uint16_t* words, std::size_t count, byte_stream* s) {
    std::size_t got = 0;
    for (; got < count; ++got) {
        int low = stream_getc(s);
        if (low < 0) break;
        int high = stream_getc(s);
        if (high < 0) break;
        words[got] = static_cast<std::uint16_t>(low | (high << 8));
    }
    return got;
}

int stream_putc(int c, byte_stream* s) {
    if (!start_writing(s)) return -1;
    auto byte = static_cast<std::uint8_t>(c);
    bool ok = true;
    if (s->text && byte == '\n') ok = put_raw(s, '\r');
    if (ok) ok = put_raw(s, byte);
    if (!ok) {
        s->error = true;
        return -1;
    }
    return byte;
}

std::size_t stream_write(const void* data, std::size_t size, byte_stream* s) {
    if (!start_writing(s)) return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    if (!s->text) done = put_run(s, bytes, size);
    while (s->text && done < size) {
        const std::uint8_t* from = bytes + done;
        const auto* line_end =
            static_cast<const std::uint8_t*>(std::memchr(from, '\n', size - done));
        const std::size_t run =
            line_end == nullptr ? size - done : static_cast<std::size_t>(line_end - from);
        const std::size_t put = put_run(s, from, run);
        done += put;
        if (put < run || line_end == nullptr || stream_putc('\n', s) < 0) break;
        ++done;
    }
    if (done < size) s->error = true;
    return done;
}

int stream_seek(byte_stream* s, std::uint32_t position) {
    s->pushed = -1;
    s->eof = false;
    // A position among the bytes read into the buffer needs no system call.
    if (s->mode == direction::reading && !s->text && position >= s->base &&
        position - s->base <= s->end) {
        s->pos = static_cast<std::size_t>(position - s->base);
        return 0;
    }
    if (s->mode == direction::writing) write_pending(s);
    s->mode = direction::idle;
    s->pos = s->end = 0;
    steps_from(s, position);
    if (handle_seek(s, position) != 0) {
        fail(s, position);
        return -1;
    }
    s->base = position;
    return 0;
}

std::uint32_t stream_tell(byte_stream* s) {
    return logical_position(s);
}

void stream_set_buffer(byte_stream* s, std::uint8_t* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return;
    if (s->mode == direction::writing) write_pending(s);
    if (s->mode == direction::reading) leave_reading(s);
    s->buffer = buffer;
    s->size = size;
    stream_set_write_step(s, size);
}

int stream_flush(byte_stream* s) {
    if (s->mode != direction::writing) return s->error ? -1 : 0;
    write_pending(s);
    steps_after_flush(s);
    return s->error ? -1 : 0;
}

std::uint32_t stream_written(const byte_stream* s) {
    return s->mode == direction::writing ? s->base : logical_position(s);
}

int stream_close(byte_stream* s) {
    int result = stream_flush(s);
    if (handle_release(s) != 0) result = -1;
    s->in_use = false;
    return result;
}

bool stream_eof(const byte_stream* s) {
    return s->eof;
}
bool stream_error(const byte_stream* s) {
    return s->error;
}

void stream_clear_flags(byte_stream* s) {
    s->eof = false;
    s->error = false;
}

void stream_flush_all() {
    for (byte_stream& s : file_streams)
        if (s.in_use) stream_flush(&s);
    for (int i = 0; i < 3; ++i)
        if (standard_ready[i]) stream_flush(&standard_streams[i]);
}

void process_exit(int status) {
    stream_flush_all();
    host_exit(status);
}

bool stream_is_console(const byte_stream* s) {
    return s->console;
}

bool stream_can_rewind(const byte_stream* s) {
    return s->in_memory || s->positioned || os_can_rewind(s->handle);
}
