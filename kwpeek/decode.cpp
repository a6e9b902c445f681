// SPDX-License-Identifier: MIT
// The decoder of an LZEXE-packed executable's compressed load image: the
// window of decoded bytes and match history, the bit reader, the token
// paths (one byte at a time, and in place over the input's buffered bytes)
// and the progress display of dots. Works on unpacker_state and the static
// window only.

#include "format.h"
#include "host.h"
#include "memory.h"
#include "run.h"
#include "stream.h"
#include "unpack.h"
#include "unpack_io.h"

namespace {

constexpr std::size_t window_size = 0x4500;
constexpr std::size_t window_flush_level = 0x4000;
constexpr std::size_t block_size = 0x2000;

// Decoded bytes not yet written, and the history that matches copy from.
std::uint8_t window[window_size];

// The most bytes one token reads: a control word, lo, hi and N.
constexpr std::size_t token_bytes = 5;

// Takes the next flag bit; loads the next control word the moment the
// sixteenth bit of the current one is taken.
template <class source>
unsigned take_bit(bit_reader* reader, source* from) {
    const unsigned bit = reader->bit_buffer & 1u;
    if (--reader->bits_left == 0) {
        reader->bit_buffer = from->word();
        reader->bits_left = 16;
    } else {
        reader->bit_buffer = static_cast<std::uint16_t>(reader->bit_buffer >> 1);
    }
    return bit;
}

enum class token_result { more, end, bad };

// Copies a piece of size bytes, read whole before it is written.
template <std::size_t size>
void copy_piece(std::uint8_t* to, const std::uint8_t* from) {
    std::uint8_t piece[size];
    for (std::size_t i = 0; i < size; ++i) piece[i] = from[i];
    for (std::size_t i = 0; i < size; ++i) to[i] = piece[i];
}

void copy_eight(std::uint8_t* to, const std::uint8_t* from) {
    copy_piece<8>(to, from);
}

// Inlined into each token path: a call per match costs about as much as
// the copy.
[[gnu::always_inline]] inline token_result copy_match(std::size_t* write_index,
                                                      std::size_t distance, std::size_t length) {
    const std::size_t at = *write_index;
    if (distance > at) return token_result::bad;
    // Room for a piece of 16 written past the match's end.
    if (at + length + 16 > window_size) return token_result::bad;
    *write_index = at + length;
    std::uint8_t* to = window + at;
    if (wide_copies && length <= 16 && distance >= 8) {
        // Two pieces of 8, each read whole before it is written: exact, as
        // each reads only bytes complete before it. What lands past the
        // match's end is overwritten before anything reads it, and the
        // window has room for it.
        copy_eight(to, to - distance);
        copy_eight(to + 8, to + 8 - distance);
    } else if (wide_copies && distance >= 16) {
        // Pieces of 16, each read whole before it is written, from bytes
        // complete before it: exact. What lands past the match's end is
        // overwritten before anything reads it.
        for (std::size_t done = 0; done < length; done += 16)
            copy_piece<16>(to + done, to + done - distance);
    } else if (!wide_copies || length > 16) {
        mem_copy_back(to, distance, length);
    } else {
        const std::uint8_t* from = to - distance;
        for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
    }
    return token_result::more;
}

// Appends what one token produces to the window. The window holds at most
// window_flush_level bytes on entry and a token adds at most 256.
template <class source>
token_result decode_token(bit_reader* reader, source* from, std::size_t* write_index) {
    if (take_bit(reader, from)) {
        window[(*write_index)++] = from->byte();
        return token_result::more;
    }
    std::size_t length = 0;
    std::size_t distance = 0;
    if (!take_bit(reader, from)) {
        length = take_bit(reader, from) << 1;
        length += take_bit(reader, from) + 2;
        distance = 256 - std::size_t{from->byte()};
    } else {
        const std::uint8_t lo = from->byte();
        const std::uint8_t hi = from->byte();
        distance = 0x2000 - (((std::size_t{hi} >> 3) << 8) | lo);
        length = hi & 7u;
        if (length != 0) {
            length += 2;
        } else {
            length = from->byte();
            if (length == 0) return token_result::end;
            if (length == 1) return token_result::more;
            length += 1;
        }
    }
    return copy_match(write_index, distance, length);
}

// Buffered bytes a literal run and the token after it read at the most: a
// piece of 16, of which 15 literals, and a token.
constexpr std::size_t run_bytes = 15 + token_bytes;

// Takes the literals that the flag bits at hand begin with, all but one of
// those bits at the most, so that no control word is read: one piece of 16
// is copied, of which the run keeps its own. The window then holds at most
// window_flush_level + 15 bytes.
void take_literal_run(bit_reader* reader, buffered_bytes* from, std::size_t* write_index) {
    const unsigned bits = reader->bit_buffer;
    const unsigned left = reader->bits_left;
    const auto run = static_cast<unsigned>(__builtin_ctz(~bits | 1u << (left - 1)));
    copy_piece<16>(window + *write_index, from->next);
    *write_index += run;
    from->next += run;
    reader->bit_buffer = static_cast<std::uint16_t>(bits >> run);
    reader->bits_left = static_cast<std::uint8_t>(left - run);
}

// Decodes a match from its data, given its flag bits from bit 0 on (a zero,
// the kind, then a short form's length) and whether it has the short form.
// The kind decides lengths, distances and advances by masks, not by
// branches, but for the rare form with its length in a byte of its own.
[[gnu::always_inline]] inline token_result decode_match_data(std::uint32_t flags,
                                                             unsigned short_form,
                                                             const std::uint8_t* data,
                                                             buffered_bytes* from,
                                                             std::size_t* write_index) {
    const unsigned lo = data[0];
    const unsigned hi = data[1];
    const unsigned pick_short = 0u - short_form;
    std::size_t distance =
        ((256 - lo) & pick_short) | ((0x2000 - ((hi >> 3) << 8 | lo)) & ~pick_short);
    std::size_t length = ((2 + (flags >> 1 & 2u) + (flags >> 3 & 1u)) & pick_short) |
                         (((hi & 7u) + 2) & ~pick_short);
    from->next = data + 2 - short_form;
    // One test of both: the long form with its length in a byte of its own.
    if (((hi & 7u) | short_form) == 0) {
        length = data[2];
        from->next = data + 3;
        if (length == 0) return token_result::end;
        if (length == 1) return token_result::more;
        length += 1;
    }
    return copy_match(write_index, distance, length);
}

// Decodes a match whose flag bits are all at hand, as they are after a
// literal run that leaves more than four: the run ends at a zero bit, so
// the token is a match, and it takes at most four bits, so no control word
// is loaded.
token_result decode_match_at_hand(bit_reader* reader, buffered_bytes* from,
                                  std::size_t* write_index) {
    const unsigned bits = reader->bit_buffer;
    const unsigned short_form = ~bits >> 1 & 1u;
    const unsigned taken = 2 + 2 * short_form;
    reader->bit_buffer = static_cast<std::uint16_t>(bits >> taken);
    reader->bits_left = static_cast<std::uint8_t>(reader->bits_left - taken);
    return decode_match_data(bits, short_form, from->next, from, write_index);
}

// Decodes the token after a literal run from the buffered bytes as
// decode_token does, with the flag bits it may need taken at once. With
// more than four bits at hand, it is a match of those bits alone; else a
// token takes all its flag bits before its data, so a control word loaded
// in its course lies right at the token's start, and is read ahead there
// and kept only when the bits at hand run out.
token_result decode_fast_token(bit_reader* reader, buffered_bytes* from, std::size_t* write_index) {
    const std::uint8_t* at = from->next;
    const unsigned left = reader->bits_left;
    if (left > 4) return decode_match_at_hand(reader, from, write_index);
    const std::uint32_t ahead =
        reader->bit_buffer | std::uint32_t{static_cast<std::uint16_t>(at[0] | at[1] << 8)} << left;
    const unsigned literal = ahead & 1u;
    const unsigned short_form = (~ahead >> 1 & 1u) & (literal ^ 1u);
    const unsigned taken = 2 + 2 * short_form - literal;
    const unsigned reloaded = taken >= left;
    const unsigned now_left = left + 16 * reloaded - taken;
    reader->bit_buffer = static_cast<std::uint16_t>(ahead >> taken & ((1u << now_left) - 1));
    reader->bits_left = static_cast<std::uint8_t>(now_left);
    const std::uint8_t* data = at + 2 * reloaded;
    if (literal) {
        window[(*write_index)++] = data[0];
        from->next = data + 1;
        return token_result::more;
    }
    return decode_match_data(ahead, short_form, data, from, write_index);
}

// Decodes the next token and, when run_on, the tokens after it for as long
// as no block is due and the next token lies among the input's buffered
// bytes: those need no check before them, as only a block written and a read
// from the stream set a flag. While run_on and far enough from the buffered
// bytes' end, each token comes after a run of literals taken at once, and
// the window is tested again after it. The bit reader and the write index
// live in locals meanwhile, so that they can stay in registers.
token_result decode_tokens(bit_reader* reader, std::size_t* write_index, bool run_on) {
    const std::uint8_t* data = nullptr;
    const std::size_t size = stream_peek(reader->stream, &data);
    if (size < token_bytes) {
        stream_bytes from{reader->stream};
        return decode_token(reader, &from, write_index);
    }
    buffered_bytes from{data};
    const std::uint8_t* last = data + (size - token_bytes);
    // Where the last literal run and token may begin; past it, the tokens
    // go one at a time.
    const std::size_t run_end =
        wide_copies && run_on && size >= run_bytes ? size - run_bytes + 1 : 0;
    bit_reader bits = *reader;
    std::size_t held = *write_index;
    token_result result = token_result::more;
    for (;;) {
        if (static_cast<std::size_t>(from.next - data) < run_end) {
            take_literal_run(&bits, &from, &held);
            if (held > window_flush_level) break;
            result = decode_fast_token(&bits, &from, &held);
        } else {
            result = decode_token(&bits, &from, &held);
        }
        if (!run_on || result != token_result::more || from.next > last ||
            held > window_flush_level)
            break;
    }
    *reader = bits;
    *write_index = held;
    stream_skip(reader->stream, static_cast<std::size_t>(from.next - data));
    return result;
}

// The progress display: a dot for each block written, as the temporary
// file's 16 KB buffer shows it. That buffer shows a block's dot unless the
// look at the output's error flag before the block, made where the block
// before it ended, showed a failed write. A larger buffer writes later: a
// dot waits until the bytes before that look are written or, once a write
// failed, until the step writes tell what the look would have shown.
struct progress_display {
    std::uint32_t start;   // the output's position at the image's first byte
    std::uint32_t blocks;  // blocks written to the output
    std::uint32_t shown;   // their dots printed
};
progress_display progress;

// Prints the dots now sure to be shown or, with all, every one not yet
// printed.
void show_progress(byte_stream* output, bool all) {
    if (quiet_count != 0) return;
    for (; progress.shown < progress.blocks; ++progress.shown) {
        const std::uint32_t look = progress.start + progress.shown * std::uint32_t{block_size};
        const bool sure = all || (stream_error(output) ? stream_write_steps(output, look) == 0
                                                       : look <= stream_written(output));
        if (!sure) break;
        stream_printf(std_output(), ".");
    }
}

// Writes the window's first block and moves the rest, which stays the match
// history, to the front.
void flush_block(byte_stream* output, std::size_t* write_index) {
    stream_write(window, block_size, output);
    mem_move(window, window + block_size, *write_index - block_size);
    *write_index -= block_size;
    ++progress.blocks;
    show_progress(output, false);
}

// A read error, unless a write that the temporary file's 16 KB buffer would
// have made by the last look at the output's error flag (made when the
// output stood at checked) fails: that one would have been shown first.
std::uint16_t fail_read(byte_stream* output, std::uint32_t checked) {
    if (stream_write_steps(output, checked) != 0) return fail_write(output);
    show_progress(output, true);
    stream_printf(std_output(), "\nread error\n");
    return 1;
}

}  // namespace

std::uint16_t fail_write(byte_stream* output) {
    show_progress(output, false);
    stream_printf(std_output(), "\nwrite error\n");
    return 1;
}

void clear_progress() {
    progress = progress_display{};
}

bool image_within_limit(std::uint32_t written, std::size_t held) {
    return written <= image_size_limit && held <= image_size_limit - written;
}

void init_bit_reader(bit_reader* reader, byte_stream* stream) {
    reader->stream = stream;
    reader->bit_buffer = stream_getw(stream);
    reader->bits_left = 16;
}

std::uint16_t decode_image(byte_stream* output, byte_stream* input) {
    const std::uint16_t* in = unpacker_state.input_header;
    const auto image_segment =
        static_cast<std::uint16_t>(in[e_cs] - unpacker_state.stub_info[4] + in[e_cparhdr]);
    stream_seek(input, std::uint32_t{image_segment} * 16);
    const std::uint32_t output_start = std::uint32_t{unpacker_state.output_header[e_cparhdr]} * 16;
    stream_seek(output, output_start);
    progress = progress_display{output_start, 0, 0};
    bit_reader reader;
    init_bit_reader(&reader, input);
    if (quiet_count == 0) stream_printf(std_output(), "Unpacking .");
    std::size_t write_index = 0;
    std::uint32_t written = 0;
    // Where the output stood at the last look at its error flag; 0: none yet.
    std::uint32_t checked = 0;
    for (;;) {
        if (input_failed(input)) return fail_read(output, checked);
        if (stream_error(output)) return fail_write(output);
        checked = stream_tell(output);
        if (!image_within_limit(written, write_index)) return fail_read(output, checked);
        // The token after a block written is checked for before the next,
        // and so is every token near the limit of the image's size; the
        // window never holds window_size bytes.
        const bool flushing = write_index > window_flush_level;
        if (flushing) {
            flush_block(output, &write_index);
            written += block_size;
        }
        const bool run_on = !flushing && written < image_size_limit - window_size;
        const token_result result = decode_tokens(&reader, &write_index, run_on);
        if (result == token_result::bad) return fail_read(output, checked);
        if (result == token_result::end) break;
    }
    if (write_index != 0) stream_write(window, write_index, output);
    if (write_failed(output)) return fail_write(output);
    unpacker_state.image_size = static_cast<std::int32_t>(stream_tell(output) - output_start);
    show_progress(output, true);
    if (quiet_count == 0) stream_printf(std_output(), "\n");
    return 0;
}
