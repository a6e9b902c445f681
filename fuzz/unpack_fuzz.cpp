// SPDX-License-Identifier: MIT
// Fuzz target for the unpacking: any bytes, taken as a file's contents, are
// recognised, unpacked and scanned as kwpeek does with a named file, but on
// memory streams, so no file is touched. Whatever the bytes, the run must
// end without a crash or an access out of bounds, print only what the
// unpacking prints, and a completed unpacking must give a whole executable
// whose header agrees with its length.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kwpeek.h"
#include "stream.h"
#include "run.h"
#include "unpack.h"

namespace {

// Room for the unpacked file: more than any input libFuzzer makes here
// unpacks to in the usual case. A longer image fails as on a full disk.
constexpr std::size_t unpacked_capacity = 4u << 20;
constexpr std::size_t printed_capacity = 1u << 16;

std::uint8_t input_storage[input_buffer_size];
std::uint8_t temporary_storage[large_temporary_buffer_size];
std::uint8_t unpacked[unpacked_capacity];
std::uint8_t printed[printed_capacity];

void require(bool condition) {
    if (!condition) std::abort();
}

std::uint16_t word_at(std::size_t at) {
    return static_cast<std::uint16_t>(unpacked[at] | unpacked[at + 1] << 8);
}

bool printed_is(std::size_t length, const char* text) {
    return length == std::strlen(text) && std::memcmp(printed, text, length) == 0;
}

// The progress display of an unpacking that reached the decoder: "Unpacking
// ." and one more dot per block, then the line end or the message given.
bool printed_is_progress(std::size_t length, const char* ending) {
    const char start[] = "Unpacking .";
    const std::size_t start_length = sizeof start - 1;
    const std::size_t ending_length = std::strlen(ending);
    if (length < start_length + ending_length) return false;
    if (std::memcmp(printed, start, start_length) != 0) return false;
    for (std::size_t i = start_length; i < length - ending_length; ++i)
        if (printed[i] != '.') return false;
    return std::memcmp(printed + length - ending_length, ending, ending_length) == 0;
}

// A completed unpacking: the header stands at byte 0 and its page fields
// agree with the header area and the image behind it; below 1 MiB, where
// e_cparhdr can't wrap, the file ends with the image and the relocation
// table fits the header area.
void check_unpacked(byte_stream* temporary) {
    const std::uint16_t* out = unpacker_state.output_header;
    for (unsigned i = 0; i < 14; ++i) require(word_at(2 * i) == out[i]);
    require(out[e_magic] == 0x5A4D && out[e_lfarlc] == 0x1C);
    const std::uint32_t header_bytes = std::uint32_t{out[e_cparhdr]} * 16;
    require(header_bytes % 512 == 0);
    require(unpacker_state.image_size >= 0);
    const std::uint32_t length =
        header_bytes + static_cast<std::uint32_t>(unpacker_state.image_size);
    require(out[e_cblp] == length % 512);
    require(out[e_cp] == static_cast<std::uint16_t>((length + 511) / 512));
    // The scanner reads it to its end, as kwpeek lists an unpacked file.
    require(stream_tell(temporary) == 0);
    scan_for_keywords(temporary);
    require(!stream_error(temporary));
    const std::uint32_t read = stream_tell(temporary);
    require(read >= length);
    if (read < (1u << 20)) {
        require(read == length);
        require(header_bytes >= 512 && 28 + std::uint32_t{out[e_crlc]} * 4 <= header_bytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quiet_count = 0;
    input_buffer = input_storage;
    temporary_buffer = temporary_storage;
    stream_capture_standard_output(printed, printed_capacity);
    byte_stream* input = stream_open_memory(data, size);
    require(input != nullptr);
    stream_set_buffer(input, input_buffer, input_buffer_size);
    std::uint16_t format = 0;
    if (read_packed_header(&format, input) != 0) {
        require(stream_tell(std_output()) == 0);
        require(stream_close(input) == 0);
        return 0;
    }
    require(format == 90 || format == 91);
    byte_stream* temporary = stream_create_memory(unpacked, unpacked_capacity);
    require(temporary != nullptr);
    stream_set_buffer(temporary, temporary_buffer, temporary_buffer_size);
    const std::uint16_t failed = unpack_stream(temporary, format, input);
    stream_close(input);
    if (failed == 0) check_unpacked(temporary);
    stream_flush(std_output());
    const auto length = static_cast<std::size_t>(stream_tell(std_output()));
    if (failed != 0) {
        require(printed_is(length, "error at relocation table.\r\n") ||
                printed_is(length, "\r\nwrite error\r\n") ||
                printed_is_progress(length, "\r\nread error\r\n") ||
                printed_is_progress(length, "\r\nwrite error\r\n"));
    } else {
        // The keyword lines of the scan follow the progress display.
        const char* line_end = static_cast<const char*>(std::memchr(printed, '\n', length));
        require(line_end != nullptr);
        require(printed_is_progress(
            static_cast<std::size_t>(line_end - reinterpret_cast<const char*>(printed)) + 1,
            "\r\n"));
    }
    stream_close(temporary);
    return 0;
}
