// SPDX-License-Identifier: MIT
// Byte streams: the buffered file and console streams that every tool reads
// and writes through. The buffering, the sticky end-of-file and error flags,
// the word rule and the DOS text mode of the console live here, once, above
// the per-system handle operations of host.h.
#pragma once

#include <cstddef>
#include <cstdint>

struct byte_stream;

// Opens an existing file for reading, untranslated, by its host name: the
// entry of exactly that name (see os_open_read in host.h). Returns nothing
// when the name can't be opened, is a directory, or no stream is free.
byte_stream* stream_open_read(const char* path);

// Creates a new file for reading and writing, untranslated, readable and
// writable by its owner only. Never opens, follows or truncates an entry
// that already exists under the name: that is a failure. Returns nothing on
// failure.
byte_stream* stream_create_new(const char* path);

// Creates the run's temporary file as create_temporary_file in tempname.h
// does, with the same arguments, and returns a stream on it for reading
// and writing, untranslated. Returns nothing when it can't be created or
// no stream is free.
byte_stream* stream_create_temporary(const char* name_template, char* name, std::size_t size);

// A stream on size bytes of the caller's memory, read as a file of that
// content, untranslated; writes to it fail. The memory must stay unchanged
// and outlive the stream. Returns nothing when no stream is free.
byte_stream* stream_open_memory(const std::uint8_t* data, std::size_t size);

// A new, empty file in the caller's memory of capacity bytes, for reading
// and writing, untranslated: it takes writes and seeks as a file on a disk
// of that size does (a gap left by a seek reads as zero bytes, a write past
// the capacity fails and sets the error flag). The memory must outlive the
// stream; the file's bytes stand in it from offset 0. Returns nothing when
// no stream is free.
byte_stream* stream_create_memory(std::uint8_t* memory, std::size_t capacity);

// Makes the standard input, from now on, a text stream reading the size
// bytes at data, as stream_open_memory reads them: what a tool makes of its
// standard input can then be checked in the process. What was read ahead
// or pushed back from the earlier standard input is dropped.
void stream_feed_standard_input(const std::uint8_t* data, std::size_t size);

// Makes the standard output, from now on, a text stream into a new memory
// file of capacity bytes, as stream_create_memory makes one: what a tool
// prints can then be checked in the process. Output still pending is written
// out first. The length printed is stream_tell(std_output()).
void stream_capture_standard_output(std::uint8_t* memory, std::size_t capacity);

// The standard input, output and error: text streams. Writing '\n' puts out
// CR LF. Reading drops a CR directly before LF and ends the input at the
// first 0x1A. When the stream is a console, each formatted write is shown at
// once; otherwise output is held in the buffer until it fills or the
// process exits.
byte_stream* std_input();
byte_stream* std_output();
byte_stream* std_error();

// Reads one byte: 0 to 255, or -1 at the end of input or after a read error
// (the end-of-file or error flag is set, or already was).
int stream_getc(byte_stream* s);

// A view of the bytes held in the buffer for reading, from the next one to
// read on: sets *data and returns how many there are, reading more from the
// file first when none are held (a pushed-back byte comes first). Returns 0
// when there is no such view: at the end of input and after a read error
// (the flag set as stream_getc would set it), for a text stream, whose bytes
// need translating, and for a pushed-back byte other than the one last read
// from the buffer. Read those with stream_getc. The view stays valid until
// the next operation on the stream.
std::size_t stream_peek(byte_stream* s, const std::uint8_t** data);

// Consumes count bytes of the view stream_peek gave, count at most its size.
void stream_skip(byte_stream* s, std::size_t count);

// A view of the room in the buffer for writing at the current position:
// sets *data and returns how many bytes fit before the buffer's fill ends
// or a buffer of the write step's size would end its next one, whichever
// comes first, so that stream_write_steps tells the same at every position
// inside it. Returns 0 when there is no such view: for a text stream and
// once the error flag is set. Write those with stream_write. The view stays
// valid until the next operation on the stream.
std::size_t stream_room(byte_stream* s, std::uint8_t** data);

// Takes count bytes put into the view stream_room gave, count at most its
// size, as stream_write would: a fill made full is written out.
void stream_commit(byte_stream* s, std::size_t count);

// Pushes one byte back; it is read next. Always succeeds right after a
// read. Clears the end-of-file flag. Returns the byte, or -1 for c == -1.
int stream_ungetc(int c, byte_stream* s);

// Reads two bytes, low byte first. Yields 0xFFFF when the end-of-file or
// error flag is set after the two reads.
std::uint16_t stream_getw(byte_stream* s);

// Reads up to count whole words (low byte first) into words; returns how
// many whole words arrived. A trailing odd byte is consumed but not counted.
std::size_t stream_read_words(std::uint16_t* words, std::size_t count, byte_stream* s);

// Writes one byte; returns it, or -1 after setting the error flag.
int stream_putc(int c, byte_stream* s);

// Writes size bytes; returns how many were taken. A failed or short write
// sets the error flag.
std::size_t stream_write(const void* data, std::size_t size, byte_stream* s);

// Positions the stream at an absolute byte position, writing out pending
// output first and dropping any pushed-back byte. Clears the end-of-file
// flag only. Returns 0, or -1 (error flag set) on failure.
int stream_seek(byte_stream* s, std::uint32_t position);

// The current position as a 32-bit value.
std::uint32_t stream_tell(byte_stream* s);

// Gives the stream a caller-owned buffer of size bytes (a power of two where
// it is written) with full buffering, its write step the same size. Call
// before the first read or write; the buffer must outlive the stream.
void stream_set_buffer(byte_stream* s, std::uint8_t* buffer, std::size_t size);

// Writes out pending output. Returns 0, or -1 with the error flag set.
int stream_flush(byte_stream* s);

// Keeps account, from now on, of where a buffer of step bytes (a power of
// two, at most the buffer's size; by default the buffer's own size) would
// end its fills, so that a stream with a larger buffer can show the writes
// that the smaller one would have made. Call it before writing, as after
// stream_set_buffer.
void stream_set_write_step(byte_stream* s, std::size_t step);

// Whether the stream with the write step's buffer would have shown a failed
// write by now, if its error flag was last looked at when the stream stood
// at checked (a position since the last seek or flush; one before that
// position: not looked at since): the writes that buffer would have made by
// then, the fills it would have ended, are made now if still held. Returns
// -1 when one of them fails or failed before; 0 otherwise, also when a later
// write failed (the flag is set then).
int stream_write_steps(byte_stream* s, std::uint32_t checked);

// The position up to which the bytes put in have been written out to the
// file: where the held output begins, or the position when none is held.
std::uint32_t stream_written(const byte_stream* s);

// Writes out pending output and releases the stream. Returns 0, or -1 when
// the final write or the close failed. s must not be used afterwards.
int stream_close(byte_stream* s);

// The sticky flags: set by reading past the end (eof) or by a failed read,
// failed write or short write (error); they stay set until cleared.
bool stream_eof(const byte_stream* s);
bool stream_error(const byte_stream* s);
void stream_clear_flags(byte_stream* s);

// Writes out every open stream, standard ones included. Used at exit.
void stream_flush_all();

// Writes out every buffered stream and ends the process with the status.
[[noreturn]] void process_exit(int status);

// True when the stream is a console (a terminal): formatted writes to it are
// flushed at once.
bool stream_is_console(const byte_stream* s);

// True when the stream can be positioned back to any byte it has read: a
// disk file or memory. False for a pipe, a FIFO or a device, which can be
// positioned only among the bytes its buffer still holds.
bool stream_can_rewind(const byte_stream* s);
