// SPDX-License-Identifier: MIT
// Formatted output to byte streams. Takes the tools' format strings as they
// stand: conversions %s %c %d %u %x and %%, with the flags '-' and '0', a
// field width and a precision (so "%02u" and "%12.12s" work as in C).
// Nothing is allocated; the text goes straight into the stream's buffer.
#pragma once

#include <cstdarg>

struct byte_stream;

// Writes the formatted text to s; a console stream is flushed afterwards.
// Returns the number of bytes produced. Write failures show in the stream's
// error flag. %d and %u take an int and an unsigned int, %c an int, %s a
// zero-terminated text (a null pointer prints "(null)").
int stream_printf(byte_stream* s, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
int stream_vprintf(byte_stream* s, const char* format, va_list args);
