// SPDX-License-Identifier: MIT
// The executable headers of the unpacking: recognition of an LZEXE-packed
// file from its first 32 bytes, the relocation table readers of both
// formats with the zero fill after the table, and the rebuilt header of the
// plain executable. Works on unpacker_state only.

#include "format.h"
#include "host.h"
#include "stream.h"
#include "unpack.h"
#include "unpack_io.h"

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

const std::uint8_t zero_page[page_size] = {};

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
