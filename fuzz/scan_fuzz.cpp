// SPDX-License-Identifier: MIT
// Fuzz target for the keyword scanner: what scan_for_keywords prints and
// counts for any bytes must equal what the plain model of the scanner
// (tests/tools/scan_model.h), reading one byte at a time, makes of them. The first input byte
// says how the rest is read: its top bit, as the standard input (text: CR LF
// read as LF, the end at the first 0x1A) or else as a named file; its low
// seven bits, the size of the stream's buffer, so that candidates,
// push-backs and line ends fall on every kind of buffer boundary.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kwpeek.h"
#include "scan_model.h"
#include "stream.h"
#include "unpack.h"

namespace {

constexpr std::size_t largest_input = 1u << 18;

std::uint8_t stream_storage[input_buffer_size];
// A keyword line is at most two bytes longer than the input it stands for,
// and the shortest, " $Id:$" and CR LF, comes from five input bytes.
std::uint8_t printed[largest_input * 2];

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > largest_input) return 0;
    const bool standard_input = (data[0] & 0x80) != 0;
    const std::size_t size_code = data[0] & 0x7Fu;
    const std::size_t buffer_size = size_code == 0x7F ? input_buffer_size : size_code + 1;
    const std::uint8_t* bytes = data + 1;
    const std::size_t byte_count = size - 1;

    stream_capture_standard_output(printed, sizeof printed);
    byte_stream* input = nullptr;
    if (standard_input) {
        stream_feed_standard_input(bytes, byte_count);
        input = std_input();
    } else {
        input = stream_open_memory(bytes, byte_count);
    }
    require(input != nullptr);
    stream_set_buffer(input, stream_storage, buffer_size);
    const std::int16_t count = scan_for_keywords(input);
    require(stream_getc(input) == -1 && stream_eof(input) && !stream_error(input));
    if (!standard_input) {
        require(stream_tell(input) == byte_count);
        stream_close(input);
    }
    require(stream_flush(std_output()) == 0);

    const std::string bytes_read(reinterpret_cast<const char*>(bytes), byte_count);
    const scan_listing expected =
        model_scan(standard_input ? model_text_input(bytes_read) : bytes_read);
    const auto length = static_cast<std::size_t>(stream_tell(std_output()));
    require(count == expected.count);
    require(length == expected.printed.size());
    require(std::memcmp(printed, expected.printed.data(), length) == 0);
    return 0;
}
