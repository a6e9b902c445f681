// SPDX-License-Identifier: MIT
// Fuzz target for the keyword scanner: what scan_for_keywords prints and
// counts for any bytes must equal what a plain model of the scanner, kept
// here and reading one byte at a time, makes of them. The first input byte
// says how the rest is read: its top bit, as the standard input (text: CR LF
// read as LF, the end at the first 0x1A) or else as a named file; its low
// seven bits, the size of the stream's buffer, so that candidates,
// push-backs and line ends fall on every kind of buffer boundary.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kwpeek.h"
#include "stream.h"
#include "unpack.h"

namespace {

constexpr std::size_t largest_input = 1u << 18;

std::uint8_t stream_storage[input_buffer_size];
// A keyword line is at most two bytes longer than the input it stands for,
// and the shortest, " $Id:$" and CR LF, comes from five input bytes.
std::uint8_t printed[largest_input * 2];

const char* const keyword_names[] = {"Author", "Date",    "Header",   "Id",     "Locker",
                                     "Log",    "Tovfile", "Revision", "Source", "State"};

// The candidate, the bytes between two dollar signs, is a keyword string
// when it begins with a keyword name and a colon.
bool is_keyword_string(const std::string& candidate) {
    for (const char* name : keyword_names) {
        const std::string opening = std::string(name) + ":";
        if (candidate.compare(0, opening.size(), opening) == 0) return true;
    }
    return false;
}

struct model_result {
    std::string printed;
    long count;
};

// The scanner as a user reads its rules: each dollar sign opens a candidate;
// a dollar sign within at most 173 bytes, on the same line, closes it; a
// closed candidate that is a keyword string is printed (up to a zero byte
// within it) and its closing sign used up, else that sign opens the next
// one. A line feed or the 174th byte ends a candidate and is used up. The
// standard output writes each line end as CR LF.
model_result model_scan(const std::uint8_t* data, std::size_t size) {
    model_result result{"", 0};
    std::size_t at = 0;
    while (at < size) {
        if (data[at++] != '$') continue;
        const std::size_t start = at;
        for (;;) {
            if (at == size) break;
            const std::uint8_t c = data[at];
            if (c == '$') {
                std::string candidate(reinterpret_cast<const char*>(data + start), at - start);
                if (is_keyword_string(candidate)) {
                    const std::string shown = (candidate + "$").c_str();
                    result.printed += " $" + shown + "\r\n";
                    if (result.count < INT16_MAX) ++result.count;
                    ++at;
                }
                break;
            }
            ++at;
            if (c == '\n' || at - start == 174) break;
        }
    }
    return result;
}

// The standard input's text reading: a CR directly before LF is dropped,
// and the first 0x1A ends the input.
std::string model_text(const std::uint8_t* data, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size && data[i] != 0x1A; ++i)
        if (!(data[i] == '\r' && i + 1 < size && data[i + 1] == '\n'))
            text += static_cast<char>(data[i]);
    return text;
}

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

    const std::string text = standard_input
                                 ? model_text(bytes, byte_count)
                                 : std::string(reinterpret_cast<const char*>(bytes), byte_count);
    const model_result expected =
        model_scan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const auto length = static_cast<std::size_t>(stream_tell(std_output()));
    require(count == expected.count);
    require(length == expected.printed.size());
    require(std::memcmp(printed, expected.printed.data(), length) == 0);
    return 0;
}
