// SPDX-License-Identifier: MIT
// Unpacking of LZEXE-packed DOS executables: the recogniser, the relocation
// table readers of both formats, the header rebuild, the decoder of the
// compressed load image and the step that writes the plain executable to a
// temporary file. Works on unpacker_state and the static window only.

#include "unpack.h"

#include "format.h"
#include "host.h"
#include "memory.h"
#include "stream.h"
#include "tempname.h"

unpacker_state_record unpacker_state;

namespace {

constexpr std::uint16_t mz_magic = 0x5A4D;
constexpr std::uint16_t header_words = 16;
constexpr std::uint16_t stub_info_words = 8;
constexpr std::uint16_t plain_header_bytes = 0x1C;
constexpr std::uint32_t table_091_distance = 0x158;
constexpr std::uint32_t table_090_distance = 0x19D;
constexpr std::uint32_t page_size = 512;
constexpr std::uint16_t last_segment_090 = 0xF000;

// Bytes 28 to 31 of a format 0.90 file, "LZ09", as two little-endian words.
constexpr std::uint16_t signature_090_low = 'L' | ('Z' << 8);
constexpr std::uint16_t signature_090_high = '0' | ('9' << 8);

constexpr std::size_t window_size = 0x4500;
constexpr std::size_t window_flush_level = 0x4000;
constexpr std::size_t block_size = 0x2000;

// Decoded bytes not yet written, and the history that matches copy from.
std::uint8_t window[window_size];

const std::uint8_t zero_page[page_size] = {};

bool input_failed(const byte_stream* input) {
    return stream_eof(input) || stream_error(input);
}

// Whether a write of the temporary file failed, as its 16 KB buffer would
// show it now: the writes that buffer would have made are made first.
bool write_failed(byte_stream* output) {
    return stream_write_steps(output, stream_tell(output)) != 0;
}

// The position in the packed file of the packed program's entry segment.
std::uint32_t stub_position() {
    const std::uint16_t* in = unpacker_state.input_header;
    const auto segment = static_cast<std::uint16_t>(in[e_cs] + in[e_cparhdr]);
    return std::uint32_t{segment} * 16;
}

std::uint16_t packed_load_size() {
    const std::uint16_t* in = unpacker_state.input_header;
    const auto last_page =
        in[e_cblp] == 0
            ? std::uint16_t{32}
            : static_cast<std::uint16_t>(static_cast<std::uint16_t>(in[e_cblp] + 15) >> 4);
    return static_cast<std::uint16_t>(last_page + (in[e_cp] - 1) * 32 - in[e_cparhdr] +
                                      in[e_minalloc]);
}

// A byte read at the end of the input (-1) counts as 0xFF; the token it ends
// up in is never written, as the check before the next token fails.
std::uint8_t take_byte(byte_stream* input) {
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

// A write error, after the dots shown before it; the output's error flag is
// set.
std::uint16_t fail_write(byte_stream* output) {
    show_progress(output, false);
    stream_printf(std_output(), "\nwrite error\n");
    return 1;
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

constexpr std::size_t entry_bytes = 4;

// A relocation entry as the executable holds it: offset then segment, low
// bytes first.
void store_entry(std::uint8_t* to, std::uint16_t offset, std::uint16_t segment) {
    to[0] = static_cast<std::uint8_t>(offset);
    to[1] = static_cast<std::uint8_t>(offset >> 8);
    to[2] = static_cast<std::uint8_t>(segment);
    to[3] = static_cast<std::uint8_t>(segment >> 8);
}

// Where relocation entries go: the output's buffer, written in place while
// the whole entry is sure to fit in its room...
struct buffered_entries {
    std::uint8_t* next;
    void put(std::uint16_t offset, std::uint16_t segment) {
        store_entry(next, offset, segment);
        next += entry_bytes;
    }
};

// ...or the stream itself, an entry in one write.
struct stream_entries {
    byte_stream* output;
    void put(std::uint16_t offset, std::uint16_t segment) {
        std::uint8_t entry[entry_bytes];
        store_entry(entry, offset, segment);
        stream_write(entry, sizeof entry, output);
    }
};

// Where a 0.91 table's entries stand: the entry before the next, and how
// many were put.
struct table_091 {
    std::uint16_t offset;
    std::uint16_t segment;
    std::uint16_t entries;
};

// The most bytes one code of a 0.91 table reads: a zero and a word.
constexpr std::size_t code_091_bytes = 3;

// A table's byte as stream_getc gives it: 0xFFFF at the end of the input,
// an entry then put is never kept, as the check before the next code fails.
std::uint16_t table_byte(buffered_bytes* from) {
    return from->byte();
}
std::uint16_t table_byte(stream_bytes* from) {
    return static_cast<std::uint16_t>(stream_getc(from->input));
}

// Takes one code of a 0.91 table, putting the entry it makes: a byte, the
// distance to the entry before; 0 and a word, that distance, or 0 for the
// next 0x0FFF paragraphs, or 1 for the end. False at the end.
template <class source, class sink>
bool take_code_091(table_091* table, source* from, sink* to) {
    auto delta = table_byte(from);
    if (delta == 0) {
        delta = from->word();
        if (delta == 0) {
            table->segment = static_cast<std::uint16_t>(table->segment + 0x0FFF);
            return true;
        }
        if (delta == 1) return false;
    }
    table->offset = static_cast<std::uint16_t>(table->offset + delta);
    table->segment = static_cast<std::uint16_t>(table->segment + (table->offset >> 4));
    table->offset &= 15;
    to->put(table->offset, table->segment);
    table->entries = static_cast<std::uint16_t>(table->entries + 1);
    return true;
}

byte_stream* discard_temporary(byte_stream* temporary, const char* temporary_name) {
    stream_close(temporary);
    fs_remove(temporary_name);
    return nullptr;
}

// Copies entries of a 0.90 group, at most left of them: those whose words
// lie among the input's buffered bytes and that fit in the output's room
// at once, as neither stream can fail meanwhile, or else one. Returns how
// many were copied.
std::size_t copy_group_090(byte_stream* output, byte_stream* input, std::uint16_t segment,
                           std::size_t left) {
    const std::uint8_t* data = nullptr;
    const std::size_t size = stream_peek(input, &data);
    std::uint8_t* room = nullptr;
    const std::size_t room_size = size < 2 ? 0 : stream_room(output, &room);
    std::size_t count = left;
    if (count > size / 2) count = size / 2;
    if (count > room_size / entry_bytes) count = room_size / entry_bytes;
    if (count == 0) {
        stream_entries{output}.put(stream_getw(input), segment);
        return 1;
    }
    buffered_bytes from{data};
    buffered_entries to{room};
    for (std::size_t i = 0; i < count; ++i) to.put(from.word(), segment);
    stream_skip(input, 2 * count);
    stream_commit(output, entry_bytes * count);
    return count;
}

}  // namespace

std::uint16_t read_packed_header(std::uint16_t* format, byte_stream* input) {
    std::uint16_t* in = unpacker_state.input_header;
    if (stream_read_words(in, header_words, input) < header_words) return 1;
    for (unsigned i = 0; i < header_words; ++i) unpacker_state.output_header[i] = in[i];
    if (in[e_magic] != mz_magic || in[e_cparhdr] != 2 || in[e_ovno] != 0) return 1;
    if (in[e_lfarlc] != plain_header_bytes) return 1;
    const bool is_090 = in[14] == signature_090_low && in[15] == signature_090_high;
    *format = is_090 ? 90 : 91;
    return 0;
}

std::uint16_t copy_relocations_090(byte_stream* output, byte_stream* input, std::uint32_t stub) {
    stream_seek(input, stub + table_090_distance);
    std::uint16_t entries = 0;
    std::uint16_t segment = 0;
    do {
        if (input_failed(input) || write_failed(output)) return 1;
        const std::uint16_t count = stream_getw(input);
        entries = static_cast<std::uint16_t>(entries + count);
        for (std::size_t left = count; left != 0;) {
            // A group before the last that runs out fails at the next
            // group's test anyway: stop now rather than copy up to 65,535
            // words of 0xFFFF only to have them discarded.
            if (segment != last_segment_090 && input_failed(input)) return 1;
            const std::size_t taken = copy_group_090(output, input, segment, left);
            left -= taken;
        }
        segment = static_cast<std::uint16_t>(segment + 0x1000);
    } while (segment != 0);
    unpacker_state.output_header[e_crlc] = entries;
    return 0;
}

std::uint16_t copy_relocations_091(byte_stream* output, byte_stream* input, std::uint32_t stub) {
    stream_seek(input, stub + table_091_distance);
    table_091 table{0, 0, 0};
    stream_entries out{output};
    for (;;) {
        if (input_failed(input) || write_failed(output)) return 1;
        const std::uint8_t* data = nullptr;
        const std::size_t size = stream_peek(input, &data);
        if (size < code_091_bytes) {
            stream_bytes from{input};
            if (!take_code_091(&table, &from, &out)) break;
            continue;
        }
        buffered_bytes from{data};
        std::uint8_t* room = nullptr;
        const std::size_t room_size = stream_room(output, &room);
        if (room_size < entry_bytes) {
            const bool more = take_code_091(&table, &from, &out);
            stream_skip(input, static_cast<std::size_t>(from.next - data));
            if (!more) break;
            continue;
        }
        // The codes that lie whole among the buffered bytes, read in place,
        // and their entries, while they fit in the output's room, put there:
        // the look at the writes before each code tells what the one before
        // the first told, as the room ends where the next write is due.
        const std::uint8_t* last = data + (size - code_091_bytes);
        buffered_entries to{room};
        std::uint8_t* last_entry = room + (room_size - entry_bytes);
        bool more = true;
        do more = take_code_091(&table, &from, &to);
        while (more && from.next <= last && to.next <= last_entry);
        stream_skip(input, static_cast<std::size_t>(from.next - data));
        stream_commit(output, static_cast<std::size_t>(to.next - room));
        if (!more) break;
    }
    unpacker_state.output_header[e_crlc] = table.entries;
    return 0;
}

std::uint16_t rebuild_relocations(byte_stream* output, std::uint16_t format, byte_stream* input) {
    std::uint16_t* out = unpacker_state.output_header;
    const std::uint16_t* stub_info = unpacker_state.stub_info;
    unpacker_state.load_size = packed_load_size();
    const std::uint32_t stub = stub_position();
    stream_seek(input, stub);
    stream_read_words(unpacker_state.stub_info, stub_info_words, input);
    out[e_ip] = stub_info[0];
    out[e_cs] = stub_info[1];
    out[e_sp] = stub_info[2];
    out[e_ss] = stub_info[3];
    out[e_lfarlc] = plain_header_bytes;
    stream_seek(output, plain_header_bytes);
    const std::uint16_t failed = format == 90 ? copy_relocations_090(output, input, stub)
                                              : copy_relocations_091(output, input, stub);
    if (failed) {
        stream_printf(std_output(), "error at relocation table.\n");
        return 1;
    }
    const std::uint32_t table_end = stream_tell(output);
    const std::uint32_t fill = table_end % page_size == 0 ? 0 : page_size - table_end % page_size;
    out[e_cparhdr] = static_cast<std::uint16_t>((table_end + fill) / 16);
    stream_write(zero_page, fill, output);
    return 0;
}

void write_output_header(byte_stream* output) {
    const std::uint16_t* in = unpacker_state.input_header;
    std::uint16_t* out = unpacker_state.output_header;
    const auto image_size = static_cast<std::uint32_t>(unpacker_state.image_size);
    const auto image_paragraphs = static_cast<std::uint16_t>((image_size + 15) >> 4);
    if (in[e_maxalloc] != 0) {
        out[e_minalloc] = static_cast<std::uint16_t>(unpacker_state.load_size - image_paragraphs);
        if (in[e_maxalloc] != 0xFFFF) {
            out[e_maxalloc] =
                static_cast<std::uint16_t>(out[e_maxalloc] + out[e_minalloc] - in[e_minalloc]);
        }
    }
    const std::uint32_t file_size = std::uint32_t{out[e_cparhdr]} * 16 + image_size;
    out[e_cblp] = static_cast<std::uint16_t>(file_size % page_size);
    out[e_cp] = static_cast<std::uint16_t>((file_size + page_size - 1) / page_size);
    std::uint8_t bytes[plain_header_bytes];
    for (unsigned i = 0; i < plain_header_bytes / 2; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(out[i]);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(out[i] >> 8);
    }
    stream_seek(output, 0);
    stream_write(bytes, plain_header_bytes, output);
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

namespace {

// Creates the temporary file under temporary_name, else under a fresh name
// in the system's folder for temporary files, written to temporary_name;
// ends the run when neither can be created.
byte_stream* create_temporary(char* temporary_name, std::size_t name_size) {
    byte_stream* temporary = stream_create_new(temporary_name);
    if (temporary == nullptr &&
        make_temporary_name_in_folder(temporary_template, temporary_name, name_size))
        temporary = stream_create_new(temporary_name);
    if (temporary == nullptr) report_no_temporary();
    return temporary;
}

// Hands the input on to the caller's scan, or closes it.
byte_stream* decline(byte_stream* input, byte_stream** plain) {
    if (plain == nullptr) {
        stream_close(input);
        return nullptr;
    }
    stream_clear_flags(input);
    stream_seek(input, 0);
    *plain = input;
    return nullptr;
}

}  // namespace

std::uint16_t unpack_stream(byte_stream* output, std::uint16_t format, byte_stream* input) {
    // A failure before the image shows no dot of an earlier file's.
    progress = progress_display{};
    if (rebuild_relocations(output, format, input)) return 1;
    // A failed zero fill would leave the image behind a header area that is
    // not whole.
    if (write_failed(output)) return fail_write(output);
    if (decode_image(output, input)) return 1;
    write_output_header(output);
    // Positioning writes out what is still held, so a failed header or image
    // write shows in the flag here.
    stream_seek(output, 0);
    if (stream_error(output)) return fail_write(output);
    return 0;
}

byte_stream* unpack_to_temporary(char* temporary_name, std::size_t name_size, const char* path,
                                 const char* shown, byte_stream** plain) {
    byte_stream* input = stream_open_read(path);
    if (input == nullptr) {
        stream_printf(std_output(), "'%s' :not found\n", shown);
        finish_run(1);
    }
    if (input_buffer != nullptr) stream_set_buffer(input, input_buffer, input_buffer_size);
    std::uint16_t format = 0;
    // An input that can't be rewound is never unpacked: when the unpacking
    // failed, its own bytes could no longer be listed.
    if (read_packed_header(&format, input) != 0 || !stream_can_rewind(input))
        return decline(input, plain);
    byte_stream* temporary = create_temporary(temporary_name, name_size);
    if (temporary_buffer != nullptr) {
        stream_set_buffer(temporary, temporary_buffer, large_temporary_buffer_size);
        stream_set_write_step(temporary, temporary_buffer_size);
    }
    const std::uint16_t failed = unpack_stream(temporary, format, input);
    if (failed) {
        discard_temporary(temporary, temporary_name);
        return decline(input, plain);
    }
    stream_close(input);
    return temporary;
}
