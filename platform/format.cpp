// SPDX-License-Identifier: MIT
// The formatter behind stream_printf: a small printf for the conversions
// the tools use, writing into the stream's buffer: a field's text at once,
// everything else byte by byte.
#include "format.h"

#include "stream.h"

namespace {

// The defaults stand for a bare conversion such as %d. A precision of 0 is a real request, so -1
// marks its absence.
struct conversion {
    bool left = false;   // '-': pad on the right
    bool zeros = false;  // '0': pad numbers with zeros
    int width = 0;
    int precision = -1;  // -1: none given
};

// The count rises by what is handed to the stream; the results of the stream calls are not looked
// at.
struct sink {
    byte_stream* stream;
    int count;
};

void put(sink* out, char c) {
    // The cast keeps bytes from 0x80 up from arriving as negative values where char is signed.
    stream_putc(static_cast<unsigned char>(c), out->stream);
    ++out->count;
}

void pad(sink* out, int n, char c) {
    for (; n > 0; --n) put(out, c);
}

// Leaves *f on the first character that is no digit, and gives 0 when there was none, so "%.s" has
// precision 0.
int read_number(const char** f) {
    int n = 0;
    while (**f >= '0' && **f <= '9') {
        // Once n reaches 10000 further digits are skipped but not added, so n can't overflow:
        // 123456 gives 12345.
        if (n < 10000) n = n * 10 + (**f - '0');
        ++*f;
    }
    return n;
}

const char* read_conversion(const char* f, conversion* c) {
    for (;; ++f) {
        // Flags are taken before the width, so in "%08x" the 0 is a flag and the width is 8.
        if (*f == '-') c->left = true;
        else if (*f == '0') c->zeros = true;
        else break;
    }
    c->width = read_number(&f);
    if (*f == '.') {
        ++f;
        c->precision = read_number(&f);
    }
    return f;
}

void put_field(sink* out, const conversion& c, const char* text, int length, char fill) {
    int spaces = c.width > length ? c.width - length : 0;
    if (!c.left) pad(out, spaces, fill);
    stream_write(text, static_cast<std::size_t>(length), out->stream);
    // stream_write goes past put, so the count is raised here.
    out->count += length;
    if (c.left) pad(out, spaces, ' ');
}

void put_text(sink* out, const conversion& c, const char* text) {
    if (text == nullptr) text = "(null)";
    int length = 0;
    while (text[length] != '\0' && (c.precision < 0 || length < c.precision)) ++length;
    put_field(out, c, text, length, ' ');
}

void put_number(sink* out, const conversion& c, unsigned long value, unsigned base, bool negative) {
    char digits[24];
    int length = 0;
    do {
        // Digits are stored lowest first and put out backwards; the do loop gives 0 its one digit.
        digits[length++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    int minimum = c.precision > length ? c.precision : length;
    int body = minimum + (negative ? 1 : 0);
    // Zero filling yields to '-' and to a precision. For -42, "%05d" gives -0042 (two fill zeros
    // after the sign), while "%6.4d" gives one space, then -0042.
    bool zero_fill = c.zeros && !c.left && c.precision < 0;
    int spaces = c.width > body ? c.width - body : 0;
    if (!c.left && !zero_fill) pad(out, spaces, ' ');
    if (negative) put(out, '-');
    if (zero_fill) pad(out, spaces, '0');
    pad(out, minimum - length, '0');
    while (length > 0) put(out, digits[--length]);
    if (c.left) pad(out, spaces, ' ');
}

void put_signed(sink* out, const conversion& c, int value) {
    bool negative = value < 0;
    // Negating as unsigned long also works for the lowest int, whose magnitude no int holds.
    unsigned long magnitude =
        negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    put_number(out, c, magnitude, 10, negative);
}

void put_char(sink* out, const conversion& c, int value) {
    char one = static_cast<char>(value);
    put_field(out, c, &one, 1, ' ');
}

}  // namespace

int stream_vprintf(byte_stream* s, const char* format, va_list args) {
    sink out{s, 0};
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f != '%') {
            put(&out, *f);
            continue;
        }
        conversion c;
        // f is left on the conversion letter, and the loop's ++f steps past it.
        f = read_conversion(f + 1, &c);
        switch (*f) {
            case 's':
                put_text(&out, c, va_arg(args, const char*));
                break;
            case 'c':
                put_char(&out, c, va_arg(args, int));
                break;
            case 'd':
                put_signed(&out, c, va_arg(args, int));
                break;
            case 'u':
                put_number(&out, c, va_arg(args, unsigned), 10, false);
                break;
            case 'x':
                put_number(&out, c, va_arg(args, unsigned), 16, false);
                break;
            case '%':
                put(&out, '%');
                break;
            case '\0':
                // The format ended inside a conversion: stepping back lets the loop's ++f land on
                // the zero again and stop.
                --f;
                break;
            default:
                // An unknown letter is put out without its '%' and takes no argument.
                put(&out, *f);
                break;
        }
    }
    if (stream_is_console(s)) stream_flush(s);
    return out.count;
}

int stream_printf(byte_stream* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int count = stream_vprintf(s, format, args);
    va_end(args);
    return count;
}
