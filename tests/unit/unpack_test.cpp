// SPDX-License-Identifier: MIT
// Unit tests of the unpacking module: recognition of packed headers, both
// relocation table formats and the zero fill, the rebuilt header, the
// decoder of the compressed image (every token kind, control-word timing,
// blocks and progress display, damaged input, failing output) and the
// unpacking to a temporary file. Inputs are small hand-made byte arrays,
// written to files in a scratch directory.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host.h"
#include "run.h"
#include "stream.h"
#include "tempname.h"
#include "unpack.h"

#include "helpers.h"

namespace {

using bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

std::uint8_t input_storage[input_buffer_size];
std::uint8_t temporary_storage[large_temporary_buffer_size];

// Stores w low byte first and grows the vector with zero bytes when the word does not fit. Passing
// b->size() as the place therefore appends, which is how table_090 builds its tables. 0x1234 put
// at 0 gives the bytes 0x34, 0x12.
void put_word(bytes* b, std::size_t at, std::uint16_t w) {
    if (b->size() < at + 2) b->resize(at + 2);
    (*b)[at] = static_cast<std::uint8_t>(w);
    (*b)[at + 1] = static_cast<std::uint8_t>(w >> 8);
}

// Reads a word low byte first, the reverse of put_word. The bounds-checked at() throws when the
// data is too short, so a truncated output file fails the test instead of reading past the vector.
std::uint16_t word_at(const bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

// Takes a by value and extends that copy, so shared constants such as end_code_alone can be passed
// without being changed.
bytes concat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes text_bytes(const std::string& s) {
    return bytes(s.begin(), s.end());
}

// How a child ended: its exit code, -1 when it did not exit normally, or -2 when no pipe could be
// made and so no child was started.
struct child_outcome {
    int status;
    std::string output;
};

// Runs body in a child process with stdout on a pipe: its exit status (or
// -1 when it did not exit) and what it printed.
child_outcome run_in_child(const std::function<int()>& body) {
    // fork copies unwritten buffers into the child, whose stream_flush_all would then send the
    // parent's earlier text down the pipe as if body had printed it.
    std::fflush(stdout);
    stream_flush(std_output());
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {-2, ""};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_ends[0]);
        dup2(pipe_ends[1], 1);
        close(pipe_ends[1]);
        const int code = body();
        // _exit runs no exit handlers and flushes no stdio buffers, which keeps the child from
        // repeating the test program's own shutdown. The module's streams therefore have to be
        // flushed by hand first.
        stream_flush_all();
        _exit(code);
    }
    // read reports the end of the pipe once no process holds its write end. If the parent kept
    // this copy open, the loop below would never finish.
    close(pipe_ends[1]);
    std::string text;
    char chunk[256];
    // The pipe is drained before waitpid. A child that prints more than the pipe holds blocks
    // until someone reads, so waiting for it first could leave both processes stuck.
    for (long n; (n = read(pipe_ends[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// Writes a compressed image stream token by token. A new control word's
// place is taken the moment the sixteenth bit of the current one is put,
// before the data bytes of the token that follow that bit.
class image_encoder {
  public:
    // A stream begins with a control word, so its two bytes are reserved before the first token
    // adds any bit or data byte.
    image_encoder() { start_control_word(); }

    image_encoder& literal(std::uint8_t byte) {
        // The bit goes in before the byte. When it is the sixteenth of its word, put_bit reserves
        // the next control word at once, and the literal's byte lands behind that word.
        put_bit(1);
        out_.push_back(byte);
        return *this;
    }
    image_encoder& literals(const bytes& run) {
        for (std::uint8_t byte : run) literal(byte);
        return *this;
    }
    // length 2 to 5; distance 256 - d.
    image_encoder& short_match(unsigned length, std::uint8_t d) {
        // Two 0 bits mark the short match, then length - 2 follows in two bits, high bit first:
        // length 5 gives 1, 1 and length 3 gives 0, 1. The range is not checked, so a length of 6
        // would be encoded like 2.
        put_bit(0);
        put_bit(0);
        put_bit((length - 2) >> 1 & 1);
        put_bit((length - 2) & 1);
        out_.push_back(d);
        return *this;
    }
    // hi & 7 nonzero: length (hi & 7) + 2.
    image_encoder& long_match(std::uint8_t lo, std::uint8_t hi) {
        // The bits 0, 1 mark the long match. The distance is 8192 - F, where F takes its low eight
        // bits from lo and its upper five from hi >> 3. With lo 0x34 and hi 0x92, F is 0x1234 or
        // 4660, the distance 3532 and the length 2 + 2 = 4.
        put_bit(0);
        put_bit(1);
        out_.push_back(lo);
        out_.push_back(hi);
        return *this;
    }
    // hi & 7 zero, then the length byte n.
    image_encoder& long_match(std::uint8_t lo, std::uint8_t hi, std::uint8_t n) {
        // The length byte goes behind lo and hi, and no further control bits are spent on it. An n
        // of 2 or more means a length of n + 1, 1 is a code that produces nothing, and 0 is the
        // end code.
        long_match(lo, hi);
        out_.push_back(n);
        return *this;
    }
    bytes end() {
        // The end code is a long match with lo, hi and n all zero. On a fresh encoder this gives
        // control word 0x0002 and three zero bytes, the same five bytes as empty_image.
        long_match(0, 0, 0);
        return unfinished();
    }
    // Without the end code: decoding goes on into what follows.
    bytes unfinished() {
        // The last control word is usually part full and has not been stored yet, since put_bit
        // stores a word when it reaches sixteen bits. Its unused high bits stay 0.
        put_word(&out_, control_at_, control_);
        return out_;
    }

  private:
    void put_bit(unsigned bit) {
        // Bits fill the word from the lowest upwards. A literal, a short match of 5 and the end
        // code give 1, 0 0 1 1, 0 1, which is 0x59, the control word in the second of the decode
        // cases.
        control_ = static_cast<std::uint16_t>(control_ | bit << bits_);
        if (++bits_ == 16) {
            // The full word is written back into the place reserved for it, and the next place is
            // reserved before control returns to the token method, which then appends its data
            // bytes.
            put_word(&out_, control_at_, control_);
            start_control_word();
        }
    }
    void start_control_word() {
        control_at_ = out_.size();
        out_.resize(out_.size() + 2);
        control_ = 0;
        bits_ = 0;
    }

    bytes out_;
    // An index into out_ and not a pointer, because out_ may move its storage as it grows.
    std::size_t control_at_ = 0;
    std::uint16_t control_ = 0;
    unsigned bits_ = 0;
};

// The default modulus 251 divides neither 256 nor 8192: 8192 leaves 160. Bytes fetched a whole
// page or block away from the right place therefore differ from the expected ones, which a period
// of 256 would hide.
bytes counting_bytes(std::size_t count, unsigned modulus = 251) {
    bytes b(count);
    for (std::size_t i = 0; i < count; ++i) b[i] = static_cast<std::uint8_t>(i % modulus);
    return b;
}

// The header words that tests vary; packed_header fixes the rest. With the defaults the last page
// counts 16 paragraphs. e_cs matters when packed_header is called directly, since packed_file
// replaces it.
struct header_fields {
    std::uint16_t e_cblp = 0x100;
    std::uint16_t e_cp = 3;
    std::uint16_t e_minalloc = 0x40;
    std::uint16_t e_maxalloc = 0xFFFF;
    std::uint16_t e_csum = 0x1234;
    std::uint16_t e_cs = 0;
};

// The first 32 bytes of a packed file, signature LZ91 unless given.
bytes packed_header(const header_fields& f, const char* signature = "LZ91") {
    bytes h(32);
    h[0] = 'M';
    h[1] = 'Z';
    put_word(&h, 2, f.e_cblp);
    put_word(&h, 4, f.e_cp);
    put_word(&h, 8, 2);
    put_word(&h, 10, f.e_minalloc);
    put_word(&h, 12, f.e_maxalloc);
    put_word(&h, 14, 0x0077);
    put_word(&h, 16, 0x0080);
    put_word(&h, 18, f.e_csum);
    put_word(&h, 20, 0x000E);
    put_word(&h, 22, f.e_cs);
    put_word(&h, 24, 0x1C);
    for (int i = 0; i < 4; ++i)
        h[28 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(signature[i]);
    return h;
}

// Words 0 to 3 are the e_ip, e_cs, e_sp and e_ss that the rebuilt header must receive. They all
// differ, so a mix-up of two fields shows. Word 4 is a placeholder that packed_file overwrites.
const std::uint16_t test_stub[8] = {0x0010, 0x0000, 0x0200, 0x0003, 0, 0x1111, 0x2222, 0x3333};

// A packed executable as the packer lays it out: header, compressed image
// from byte 32, the stub at the next paragraph and the table of the format
// at its distance from the stub. The header's size fields describe the file
// unless fields says otherwise (keep_sizes).
bytes packed_file(const bytes& image_stream, const bytes& table, bool format_090,
                  header_fields fields = {}, bool keep_sizes = false) {
    // Rounds the image up to whole paragraphs, as the stub must start on one. An image of 8 bytes
    // takes 1 paragraph, so e_cs is 1 and the stub lies at 32 + 16 = 48.
    const std::size_t image_paragraphs = (image_stream.size() + 15) / 16;
    fields.e_cs = static_cast<std::uint16_t>(image_paragraphs);
    bytes file = concat(packed_header(fields, format_090 ? "LZ09" : "LZ91"), image_stream);
    const std::size_t stub = 32 + image_paragraphs * 16;
    file.resize(stub);
    for (std::size_t i = 0; i < 8; ++i) put_word(&file, stub + 2 * i, test_stub[i]);
    // With stub word 4 equal to e_cs, the input start e_cs - word 4 + e_cparhdr comes to paragraph
    // 2, byte 32, where the image was put.
    put_word(&file, stub + 8, fields.e_cs);
    // The table lies 413 bytes behind the stub in format 0.90 and 344 in 0.91. For a stub at 48
    // that is byte 461 or 392. The gap is filled with nonzero bytes.
    file.resize(stub + (format_090 ? 413 : 344), 0x90);
    file = concat(file, table);
    if (!keep_sizes) {
        // e_cblp is the length of the last page, 0 when that page is full, and e_cp counts pages
        // rounded up. A file of 396 bytes gets 396 and 1, one of 1024 bytes gets 0 and 2.
        put_word(&file, 2, static_cast<std::uint16_t>(file.size() % 512));
        put_word(&file, 4, static_cast<std::uint16_t>((file.size() + 511) / 512));
    }
    return file;
}

// Control word 0x0002 holds the bits 0, 1 of a long match, and the zero lo, hi and length byte
// make it the end code.
const bytes empty_image = {0x02, 0x00, 0x00, 0x00, 0x00};
// In a 0.91 table a zero byte says that a word follows, and the word 1 ends the table.
const bytes end_code_alone = {0x00, 0x01, 0x00};

class UnpackTest : public ScratchDir {
  protected:
    UnpackTest() : ScratchDir("unpack_test", current::entered) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScratchDir::SetUp());
        quiet_count = 0;
        input_buffer = input_storage;
        temporary_buffer = temporary_storage;
        unpacker_state = {};
    }
    // ScratchDir::make_file for bytes.
    std::string write_file(const char* name, const bytes& content) const {
        return make_file(name, std::string(content.begin(), content.end()));
    }

    // The order of a directory listing is not specified, so the result is fit for comparison with
    // a list of at most one name, which is how the tests use it.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename());
        return names;
    }

    // What rebuild_relocations did with a packed file.
    struct rebuild_run {
        std::uint16_t result;
        std::string output;      // what it printed
        std::uint32_t position;  // where it left the output
    };

    // Recognises file as "in" and runs rebuild_relocations into a new "out",
    // which stays for the caller to read; both streams are closed after.
    rebuild_run rebuild(const bytes& file) {
        byte_stream* input = stream_open_read(write_file("in", file).c_str());
        byte_stream* output = stream_create_new(at("out").c_str());
        rebuild_run run{1, "", 0};
        std::uint16_t format = 0;
        EXPECT_TRUE(input != nullptr && output != nullptr);
        if (input != nullptr && output != nullptr) {
            EXPECT_EQ(read_packed_header(&format, input), 0);
            run.output =
                capture_output([&] { run.result = rebuild_relocations(output, format, input); });
            run.position = stream_tell(output);
        }
        if (output != nullptr) stream_close(output);
        if (input != nullptr) stream_close(input);
        return run;
    }
};

// ---------------------------------------------------------------------------
// Recognition

constexpr std::uint16_t untouched = 7;

// One 32-byte header, or a shorter file, with the return value and the format expected for it. A
// result of 0 means recognised.
struct header_case {
    const char* name;
    bytes header;
    std::uint16_t result;
    std::uint16_t format;  // untouched: left alone
};

bytes with_word(bytes b, std::size_t at, std::uint16_t w) {
    put_word(&b, at, w);
    return b;
}

// The cases pin down what decides. Exactly "LZ09" selects format 90, and the other signatures
// tried, even zeros and lower-case letters, count as 91. A file is refused when it is shorter than
// 32 bytes, does not begin with MZ, or differs in e_cparhdr 2, e_ovno 0 or e_lfarlc 0x1C.
std::vector<header_case> header_cases() {
    const bytes lz91 = packed_header({});
    const bytes lz09 = packed_header({}, "LZ09");
    bytes zm = lz91;
    std::swap(zm[0], zm[1]);
    return {
        {"signature LZ91", lz91, 0, 91},
        {"signature LZ90", packed_header({}, "LZ90"), 0, 91},
        {"four zero bytes", with_word(with_word(lz91, 28, 0), 30, 0), 0, 91},
        {"signature lz09 in lower case", packed_header({}, "lz09"), 0, 91},
        {"signature LZ09", lz09, 0, 90},
        {"31 bytes", bytes(lz09.begin(), lz09.end() - 1), 1, untouched},
        {"ZM", zm, 1, untouched},
        {"e_cparhdr 4", with_word(lz09, 8, 4), 1, untouched},
        {"e_ovno 1", with_word(lz09, 26, 1), 1, untouched},
        {"e_lfarlc 0x40", with_word(lz09, 24, 0x40), 1, untouched},
        {"a plain executable's header", with_word(with_word(lz91, 8, 32), 24, 0x1E), 1, untouched},
    };
}

TEST_F(UnpackTest, ReadPackedHeaderRecognisesBothFormatsFrom32Bytes) {
    for (const header_case& c : header_cases()) {
        SCOPED_TRACE(c.name);
        const std::string file = write_file("in", c.header);
        byte_stream* input = stream_open_read(file.c_str());
        ASSERT_NE(input, nullptr);
        std::uint16_t format = untouched;
        std::uint16_t result = 0;
        const std::string out =
            capture_output([&] { result = read_packed_header(&format, input); });
        stream_close(input);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(out, "");
        if (c.header.size() < 32) continue;
        for (unsigned i = 0; i < 16; ++i) {
            EXPECT_EQ(unpacker_state.input_header[i], word_at(c.header, 2 * i)) << i;
            EXPECT_EQ(unpacker_state.output_header[i], word_at(c.header, 2 * i)) << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Relocation tables and the zero fill

struct relocation_case {
    const char* name;
    bool format_090;
    bytes table;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> entries;  // offset, segment
    std::uint16_t e_cparhdr;
};

// A 0.90 table is a run of groups, each a count word followed by that many offsets. Group i stands
// for segment i * 0x1000, so offset 0x30 in the last of sixteen groups becomes the entry (0x30,
// 0xF000). The caller must supply all sixteen groups, empty ones included.
bytes table_090(const std::vector<std::vector<std::uint16_t>>& groups) {
    bytes t;
    for (const auto& group : groups) {
        put_word(&t, t.size(), static_cast<std::uint16_t>(group.size()));
        for (std::uint16_t offset : group) put_word(&t, t.size(), offset);
    }
    return t;
}

// count one-byte deltas of 1, then the end code: entries at 1 to count.
relocation_case steps_of_one(const char* name, std::size_t count, std::uint16_t e_cparhdr) {
    relocation_case c{name, false, bytes(count, 0x01), {}, e_cparhdr};
    c.table = concat(c.table, end_code_alone);
    for (std::size_t i = 1; i <= count; ++i) {
        c.entries.emplace_back(static_cast<std::uint16_t>(i & 15),
                               static_cast<std::uint16_t>(i >> 4));
    }
    return c;
}

std::vector<relocation_case> relocation_cases() {
    std::vector<std::vector<std::uint16_t>> groups(16);
    groups[0] = {0x10, 0x20};
    groups[15] = {0x30};
    return {
        {"0.91 end code alone", false, end_code_alone, {}, 32},
        {"0.91 byte deltas, segment step, word delta",
         false,
         {0x10, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00},
         {{0, 1}, {5, 1}, {6, 0x1000}},
         32},
        {"0.91 word deltas wrap the offset in 16 bits",
         false,
         {0x00, 0x34, 0x12, 0x00, 0xFF, 0xFF, 0x00, 0x01, 0x00},
         {{4, 0x123}, {3, 0x123}},
         32},
        {"0.90 first and sixteenth groups",
         true,
         table_090(groups),
         {{0x10, 0}, {0x20, 0}, {0x30, 0xF000}},
         32},
        {"0.90 all groups empty", true, bytes(32, 0), {}, 32},
        steps_of_one("121 entries end at byte 512", 121, 32),
        steps_of_one("122 entries end at byte 516", 122, 64),
    };
}

TEST_F(UnpackTest, RebuildRelocationsWritesEntriesAndFillsToAPage) {
    for (const relocation_case& c : relocation_cases()) {
        SCOPED_TRACE(c.name);
        const rebuild_run run = rebuild(packed_file(empty_image, c.table, c.format_090));
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.position, c.e_cparhdr * 16u);
        EXPECT_EQ(run.output, "");

        const std::uint16_t* header = unpacker_state.output_header;
        EXPECT_EQ(header[e_crlc], c.entries.size());
        EXPECT_EQ(header[e_cparhdr], c.e_cparhdr);
        EXPECT_EQ(header[e_lfarlc], 0x1C);
        EXPECT_EQ(header[e_ip], test_stub[0]);
        EXPECT_EQ(header[e_cs], test_stub[1]);
        EXPECT_EQ(header[e_sp], test_stub[2]);
        EXPECT_EQ(header[e_ss], test_stub[3]);
        const bytes written = file_contents<bytes>(at("out"));
        fs::remove(at("out"));
        ASSERT_EQ(written.size(), c.e_cparhdr * 16u);
        EXPECT_EQ(bytes(written.begin(), written.begin() + 28), bytes(28, 0))
            << "left for the header";
        std::size_t at = 28;
        for (const auto& [offset, segment] : c.entries) {
            EXPECT_EQ(word_at(written, at), offset) << at;
            EXPECT_EQ(word_at(written, at + 2), segment) << at;
            at += 4;
        }
        EXPECT_EQ(bytes(written.begin() + static_cast<long>(at), written.end()),
                  bytes(written.size() - at, 0));
    }
}

TEST_F(UnpackTest, RebuildRelocationsReadsTheStubAtTheWrappedEntrySegment) {
    // e_cs 0xFFFF + e_cparhdr 2 is paragraph 1 in 16 bits: the stub lies at
    // byte 16, inside the header, and the 0.91 table at 16 + 344.
    header_fields fields;
    fields.e_cs = 0xFFFF;
    bytes file = packed_header(fields);
    file.resize(360, 0x90);
    file = concat(file, {0x21, 0x00, 0x01, 0x00});
    EXPECT_EQ(rebuild(file).result, 0);
    EXPECT_EQ(unpacker_state.output_header[e_ip], 0x0080) << "e_sp of the header is stub word 0";
    EXPECT_EQ(unpacker_state.output_header[e_cs], 0x1234);
    EXPECT_EQ(unpacker_state.stub_info[4], 0x001C) << "e_lfarlc";
    EXPECT_EQ(unpacker_state.output_header[e_crlc], 1);
    const bytes written = file_contents<bytes>(at("out"));
    EXPECT_EQ(word_at(written, 28), 1);
    EXPECT_EQ(word_at(written, 30), 2);
}

struct broken_table_case {
    const char* name;
    bool format_090;
    bytes table;
};

TEST_F(UnpackTest, RebuildRelocationsFailsOnATableCutShort) {
    const std::vector<broken_table_case> cases = {
        // Groups 0 to 2 empty, group 3 announces 5 offsets and holds 2.
        {"0.90 inside the fourth group", true, {0, 0, 0, 0, 0, 0, 5, 0, 0x10, 0, 0x20, 0}},
        {"0.90 at the count of the fifteenth group", true, bytes(28, 0)},
        {"0.90 missing entirely", true, {}},
        {"0.91 without end code", false, {0x10, 0x05}},
        {"0.91 inside the end code", false, {0x10, 0x00, 0x01}},
        {"0.91 missing entirely", false, {}},
    };
    for (const broken_table_case& c : cases) {
        SCOPED_TRACE(c.name);
        const rebuild_run run = rebuild(packed_file(empty_image, c.table, c.format_090));
        EXPECT_EQ(run.result, 1);
        fs::remove(at("out"));
        EXPECT_EQ(run.output, "error at relocation table.\r\n");
    }
}

TEST_F(UnpackTest, RebuildRelocationsStopsAtOnceInA090GroupCutShort) {
    // The first group announces 65,535 offsets and holds two: the table fails
    // without copying the 65,533 words that are missing.
    const rebuild_run run = rebuild(packed_file(empty_image, {0xFF, 0xFF, 0x10, 0, 0x20, 0}, true));
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.output, "error at relocation table.\r\n");
    EXPECT_LE(run.position, 28u + 3 * 4) << "at most the entries read, and the one that ran out";
    fs::remove(at("out"));
}

TEST_F(UnpackTest, RebuildRelocationsFailsWhenEntriesCannotBeWritten) {
    // 300 entries: the 512-byte buffer of the output fills and the write to
    // a stream opened only for reading fails before the table ends.
    relocation_case c = steps_of_one("300 entries", 300, 0);
    temporary_buffer = nullptr;
    byte_stream* input =
        stream_open_read(write_file("in", packed_file(empty_image, c.table, false)).c_str());
    byte_stream* output = stream_open_read(write_file("out", {}).c_str());
    std::uint16_t format = 0;
    ASSERT_EQ(read_packed_header(&format, input), 0);
    std::uint16_t result = 0;
    const std::string out =
        capture_output([&] { result = rebuild_relocations(output, format, input); });
    EXPECT_EQ(result, 1);
    stream_close(output);
    stream_close(input);
    EXPECT_EQ(out, "error at relocation table.\r\n");
}

// ---------------------------------------------------------------------------
// The rebuilt header

struct output_header_case {
    // The header values of a packed file and an image size, with the size and memory fields that
    // must come out. The remaining words of the rebuilt header are the same for all cases apart
    // from the checksum.
    const char* name;
    header_fields packed;
    std::int32_t image_size;
    std::uint16_t e_cblp, e_cp, e_minalloc, e_maxalloc;
};

// Every case runs with the 0.91 end code alone, so e_cparhdr is 32 and the
// header area is 512 bytes. load_size = L + (e_cp - 1) * 32 - 2 + e_minalloc.
std::vector<output_header_case> output_header_cases() {
    header_fields base;  // e_cblp 0x100: L 16; e_cp 3; e_minalloc 0x40: load_size 142
    header_fields no_max = base;
    no_max.e_maxalloc = 0;
    header_fields other_max = base;
    other_max.e_maxalloc = 0x0500;
    header_fields full_page = base;
    full_page.e_cblp = 0;  // L 32: load_size 158
    header_fields odd_page = base;
    odd_page.e_cblp = 0x1F1;  // L (0x1F1 + 15) >> 4 = 32
    return {
        // 5000 bytes: m 313; 5512 bytes in all.
        {"e_maxalloc 0 keeps both fields", no_max, 5000, 392, 11, 0x40, 0},
        {"e_maxalloc 0xFFFF recomputes e_minalloc", base, 5000, 392, 11,
         static_cast<std::uint16_t>(142 - 313), 0xFFFF},
        {"other e_maxalloc keeps the distance", other_max, 100, 100, 2, 142 - 7,
         static_cast<std::uint16_t>(0x500 + (142 - 7) - 0x40)},
        {"e_cblp 0 counts a full last page", full_page, 100, 100, 2, 158 - 7, 0xFFFF},
        {"e_cblp rounds up to paragraphs", odd_page, 100, 100, 2, 158 - 7, 0xFFFF},
        {"exactly three pages", base, 1024, 0, 3, 142 - 64, 0xFFFF},
        {"empty image", base, 0, 0, 1, 142, 0xFFFF},
        {"one byte past a page", base, 513, 1, 3, 142 - 33, 0xFFFF},
    };
}

TEST_F(UnpackTest, WriteOutputHeaderCompletesSizesAndMemoryFields) {
    for (const output_header_case& c : output_header_cases()) {
        SCOPED_TRACE(c.name);
        byte_stream* input = stream_open_read(
            write_file("in", packed_file(empty_image, end_code_alone, false, c.packed, true))
                .c_str());
        byte_stream* output = stream_create_new(at("out").c_str());
        ASSERT_TRUE(input != nullptr && output != nullptr);
        std::uint16_t format = 0;
        ASSERT_EQ(read_packed_header(&format, input), 0);
        ASSERT_EQ(rebuild_relocations(output, format, input), 0);
        stream_close(input);
        unpacker_state.image_size = c.image_size;
        write_output_header(output);
        EXPECT_EQ(stream_tell(output), 28u);
        stream_close(output);
        const bytes written = file_contents<bytes>(at("out"));
        fs::remove(at("out"));
        ASSERT_EQ(written.size(), 512u) << "the header overwrites its place only";
        const std::uint16_t expected[14] = {0x5A4D,       c.e_cblp,
                                            c.e_cp,       0,
                                            32,           c.e_minalloc,
                                            c.e_maxalloc, test_stub[3],
                                            test_stub[2], c.packed.e_csum,
                                            test_stub[0], test_stub[1],
                                            0x1C,         0};
        for (unsigned i = 0; i < 14; ++i)
            EXPECT_EQ(word_at(written, 2 * i), expected[i]) << "word " << i;
    }
}

// ---------------------------------------------------------------------------
// The decoder

struct decode_run {
    std::uint16_t result;
    std::string output;  // stdout
    bytes image;         // what reached the output from the output start
};

class DecodeTest : public UnpackTest {
  protected:
    // Decodes stream placed at the input start of an input file whose header
    // says e_cs - word 4 + e_cparhdr = start_paragraph (wrapping in 16 bits),
    // into an output whose header area is 16 * output_paragraphs bytes.
    decode_run decode(const bytes& stream, std::uint16_t output_paragraphs = 0) {
        unpacker_state.input_header[e_cs] = 0xFFFF;
        unpacker_state.input_header[e_cparhdr] = 2;
        unpacker_state.stub_info[4] = 0;  // start paragraph 1, past the wrap
        unpacker_state.output_header[e_cparhdr] = output_paragraphs;
        byte_stream* input =
            stream_open_read(write_file("in", concat(bytes(16, 0xEE), stream)).c_str());
        byte_stream* output = output_ != nullptr ? output_ : stream_create_new(at("out").c_str());
        decode_run run{};
        run.output = capture_output([&] { run.result = decode_image(output, input); });
        stream_close(input);
        stream_close(output);
        output_ = nullptr;
        const bytes written = file_contents<bytes>(at("out"));
        const std::size_t start = output_paragraphs * 16u;
        if (written.size() > start)
            run.image.assign(written.begin() + static_cast<long>(start), written.end());
        fs::remove(at("out"));
        return run;
    }

    byte_stream* output_ = nullptr;  // when set, the output of the next decode
};

struct decode_case {
    const char* name;
    bytes stream;
    bytes image;
};

std::vector<decode_case> decode_cases() {
    const bytes run256 = counting_bytes(256, 256);
    const bytes run8192 = counting_bytes(8192);
    const bytes run20000 = counting_bytes(20000);
    const bytes alphabet = text_bytes("abcdefghijklmnop");
    std::vector<decode_case> cases = {
        {"the five-byte empty image", empty_image, {}},
        {"literal and short match of 5 at distance 1",
         {0x59, 0x00, 0x41, 0xFF, 0x00, 0x00, 0x00},
         bytes(6, 0x41)},
        // Control word 0xFFFF, fifteen literals, the next control word (the
        // end code's bits 0 and 1), the sixteenth literal, then lo, hi, N.
        {"sixteen literals: the control word comes before the sixteenth",
         concat(concat({0xFF, 0xFF}, text_bytes("abcdefghijklmno")),
                {0x02, 0x00, 'p', 0x00, 0x00, 0x00}),
         alphabet},
        {"short match D 0 reaches 256 back",
         image_encoder().literals(run256).short_match(2, 0).end(), concat(run256, {0, 1})},
        {"short match D 255 reaches 1 back",
         image_encoder().literals(run256).short_match(3, 255).end(),
         concat(run256, {255, 255, 255})},
        {"short match lengths 2 to 5 in the a and b bits",
         image_encoder()
             .literals(alphabet)
             .short_match(2, 240)
             .short_match(3, 240)
             .short_match(4, 240)
             .short_match(5, 240)
             .end(),
         concat(alphabet, text_bytes("ab"
                                     "cde"
                                     "fghi"
                                     "jklmn"))},
        {"long match F 0 reaches 8192 back",
         image_encoder().literals(run8192).long_match(0x00, 0x01).end(),
         concat(run8192, {0, 1, 2})},
        {"long match F 8191 reaches 1 back",
         image_encoder().literals(run8192).long_match(0xFF, 0xFF).end(),
         concat(run8192, bytes(9, run8192.back()))},
        {"long match distance from both bytes of F",
         image_encoder().literals(run8192).long_match(0x34, 0x92).end(),  // F 0x1234: 3532 back,
                                                                          // length 4
         concat(run8192, bytes(run8192.end() - 3532, run8192.end() - 3528))},
        {"length byte N 2 gives length 3",
         image_encoder().literals(alphabet).long_match(0xF0, 0xF8, 2).end(),
         concat(alphabet, text_bytes("abc"))},
        {"length byte N 255 gives length 256",
         image_encoder().literals(alphabet).long_match(0xFF, 0xF8, 255).end(),
         concat(alphabet, bytes(256, 'p'))},
        {"length 9 in the low bits of hi",
         image_encoder().literals(alphabet).long_match(0xF0, 0xFF).end(),
         concat(alphabet, text_bytes("abcdefghi"))},
        {"length 9 in a length byte",
         image_encoder().literals(alphabet).long_match(0xF0, 0xF8, 8).end(),
         concat(alphabet, text_bytes("abcdefghi"))},
        {"length 3 in the low bits of hi",
         image_encoder().literals(alphabet).long_match(0xF0, 0xF9).end(),
         concat(alphabet, text_bytes("abc"))},
        {"the empty code produces nothing, whatever lo and hi",
         image_encoder()
             .literal('x')
             .long_match(0x12, 0x30, 1)
             .long_match(0xFF, 0xF8, 1)
             .literal('y')
             .end(),
         text_bytes("xy")},
        // After the first block the window moves: matches still find their bytes.
        {"long match across the window move",
         image_encoder().literals(run20000).long_match(0x00, 0x07).long_match(0xFF, 0xFF).end(),
         concat(concat(run20000, bytes(run20000.end() - 8192, run20000.end() - 8183)),
                bytes(9, run20000[20000 - 8192 + 8]))},
    };
    return cases;
}

TEST_F(DecodeTest, DecodesEveryTokenKind) {
    for (const decode_case& c : decode_cases()) {
        SCOPED_TRACE(c.name);
        unpacker_state.image_size = -1;
        const decode_run run = decode(c.stream);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.image, c.image);
        EXPECT_EQ(unpacker_state.image_size, static_cast<std::int32_t>(c.image.size()));
    }
}

TEST_F(DecodeTest, PlacesTheImageBehindTheHeaderAreaAndCountsFromThere) {
    const decode_run run = decode(image_encoder().literals(text_bytes("MZ plain")).end(), 64);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.image, text_bytes("MZ plain"));
    EXPECT_EQ(unpacker_state.image_size, 8);
}

TEST_F(DecodeTest, TheImageNeverGrowsPastWhatImageSizeHolds) {
    // The decoder asks before every token whether the bytes written and the
    // bytes in the window still fit; the first image that would not is a
    // read error. Near the 32-bit end the sum must not wrap.
    const struct {
        std::uint32_t written;
        std::size_t held;
        bool within;
    } cases[] = {
        {0, 0, true},
        {0, 0x4100, true},
        {0x7FFFC000, 0x3FFF, true},
        {0x7FFFC000, 0x4000, false},  // 2^31 bytes
        {0x7FFFE000, 0x1FFF, true},   // 2^31 - 1 bytes
        {0x7FFFE000, 0x2000, false},
        {0x7FFFFFFF, 0, true},
        {0x80000000, 0, false},
        {0xFFFFE000, 0x2000, false},  // the 32-bit sum would wrap to 0
        {0xFFFFFFFF, 0x4500, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        SCOPED_TRACE(c.held);
        EXPECT_EQ(image_within_limit(c.written, c.held), c.within);
    }
}

TEST_F(DecodeTest, ShowsOneDotPerBlockOf8192WrittenBeforeTheEnd) {
    const struct {
        std::size_t literals;
        const char* display;
    } cases[] = {
        {0, "Unpacking .\r\n"},      {16384, "Unpacking .\r\n"},   {16385, "Unpacking ..\r\n"},
        {24576, "Unpacking ..\r\n"}, {24577, "Unpacking ...\r\n"}, {40961, "Unpacking .....\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literals);
        const bytes image = counting_bytes(c.literals);
        const decode_run run = decode(image_encoder().literals(image).end());
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output, c.display);
        EXPECT_EQ(run.image, image);
    }
}

struct failing_decode_case {
    const char* name;
    bytes stream;
};

std::vector<failing_decode_case> failing_decode_cases() {
    // The whole stream decodes well; the cases below cut it. Taking off the last 3 bytes leaves
    // the literals but removes lo, hi and the length byte of the end code, so the input runs out
    // after the first block has been written.
    const bytes literals = image_encoder().literals(counting_bytes(20000)).end();
    return {
        {"input cut inside the end code", bytes(empty_image.begin(), empty_image.end() - 1)},
        {"input start beyond the end", {}},
        {"input cut after a control word", bytes(literals.begin(), literals.begin() + 2)},
        {"input cut after the first block", bytes(literals.begin(), literals.end() - 3)},
        {"short match with nothing decoded", image_encoder().short_match(2, 255).end()},
        {"long match 8192 back after 8191 bytes",
         image_encoder().literals(counting_bytes(8191)).long_match(0x00, 0x01).end()},
        {"length-byte match 9 back after 8 bytes",
         image_encoder().literals(counting_bytes(8)).long_match(0xF7, 0xF8, 4).end()},
    };
}

TEST_F(DecodeTest, DamagedInputIsAReadErrorAndNothingMoreIsWritten) {
    for (const failing_decode_case& c : failing_decode_cases()) {
        SCOPED_TRACE(c.name);
        unpacker_state.image_size = 1234;
        const decode_run run = decode(c.stream);
        EXPECT_EQ(run.result, 1);
        const std::string& o = run.output;
        ASSERT_GE(o.size(), 25u);
        EXPECT_EQ(o.substr(0, 11), "Unpacking .");
        EXPECT_EQ(o.substr(o.size() - 14), "\r\nread error\r\n");
        EXPECT_EQ(o.find_first_not_of('.', 11), o.size() - 14) << "only dots between";
        EXPECT_EQ(run.image.size() % 8192, 0u) << "only whole blocks went out";
        EXPECT_EQ(unpacker_state.image_size, 1234);
    }
}

TEST_F(DecodeTest, HostileInputNeverRunsPastTheWindow) {
    std::uint32_t seed = 12345;
    for (int round = 0; round < 200; ++round) {
        bytes noise(64 + static_cast<std::size_t>(round) * 97);
        for (std::uint8_t& b : noise) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(seed >> 16);
        }
        quiet_count = 1;
        const decode_run run = decode(noise);
        if (run.result == 1) EXPECT_EQ(run.output, "\r\nread error\r\n") << round;
        else EXPECT_EQ(run.output, "") << round;
    }
}

TEST_F(DecodeTest, FailingOutputIsAWriteError) {
    // The output is a stream opened only for reading, with its own 512-byte
    // buffer: every write that fills the buffer fails.
    const struct {
        const char* name;
        std::size_t literals;
        std::size_t cut;  // bytes taken off the stream's end
        const char* display;
    } cases[] = {
        {"the final block", 1000, 0, "Unpacking .\r\nwrite error\r\n"},
        {"a block of 8192 before the end", 16385, 0, "Unpacking ..\r\nwrite error\r\n"},
        // The block write before literal 16386 fails and the input ends
        // inside that literal: both flags are set, the read error wins.
        {"and the input ends", 16386, 4, "Unpacking ..\r\nread error\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unpacker_state.image_size = 1234;
        output_ = stream_open_read(write_file("out", {}).c_str());
        bytes stream = image_encoder().literals(counting_bytes(c.literals)).end();
        stream.resize(stream.size() - c.cut);
        const decode_run run = decode(stream);
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.output, c.display);
        EXPECT_EQ(unpacker_state.image_size, 1234);
    }
}

// A decode shows the dots of its own blocks, whatever the one before it
// counted and showed; the dots of a failed write tell them apart.
TEST_F(DecodeTest, EachDecodeStartsADisplayOfItsOwn) {
    const struct {
        const char* name;
        std::int16_t quiet;  // quiet_count for the decode before
        bool failing;
    } before[] = {
        {"after a decode of two blocks", 0, false},
        {"after a quiet decode, its dots never shown", 1, false},
        {"after a decode whose writes failed", 0, true},
    };
    const bytes stream = image_encoder().literals(counting_bytes(16385)).end();
    for (const auto& b : before) {
        SCOPED_TRACE(b.name);
        quiet_count = b.quiet;
        if (b.failing) output_ = stream_open_read(write_file("out", {}).c_str());
        EXPECT_EQ(decode(stream).result, b.failing ? 1 : 0);
        quiet_count = 0;
        output_ = stream_open_read(write_file("out", {}).c_str());
        EXPECT_EQ(decode(stream).output, "Unpacking ..\r\nwrite error\r\n");
    }
}

TEST_F(DecodeTest, QuietRunsShowOnlyTheErrorMessages) {
    quiet_count = 2;
    EXPECT_EQ(decode(image_encoder().literals(counting_bytes(30000)).end()).output, "");
    EXPECT_EQ(decode(empty_image).output, "");
    EXPECT_EQ(decode({0x02, 0x00, 0x00}).output, "\r\nread error\r\n");
    output_ = stream_open_read(write_file("out", {}).c_str());
    EXPECT_EQ(decode(image_encoder().literals(counting_bytes(600)).end()).output,
              "\r\nwrite error\r\n");
}

// ---------------------------------------------------------------------------
// Unpacking to a temporary file

// Literal A, literal B, short match of 4 at distance 2: "ABABAB"; then the
// end code. Eight bytes, so the stub lies at paragraph 3 (byte 48).
const bytes ababab_image = {0x93, 0x00, 'A', 'B', 0xFE, 0x00, 0x00, 0x00};

// The unpacked executable of packed_file(ababab_image, table) with the one
// relocation entry (0, segment): header, entry, zero fill to 512, image.
bytes ababab_executable(std::uint16_t load_size, std::uint16_t segment) {
    bytes exe(512, 0);
    const std::uint16_t words[14] = {
        0x5A4D, 6,      2,      1,      32,     static_cast<std::uint16_t>(load_size - 1),
        0xFFFF, 0x0003, 0x0200, 0x1234, 0x0010, 0x0000,
        0x1C,   0};
    for (unsigned i = 0; i < 14; ++i) put_word(&exe, 2 * i, words[i]);
    put_word(&exe, 28, 0);
    put_word(&exe, 30, segment);
    return concat(exe, text_bytes("ABABAB"));
}

// A temporary name as the driver hands it over: a buffer of a working
// path's size, holding the name.
struct name_buffer {
    explicit name_buffer(const std::string& name) {
        name.copy(text, sizeof text - 1);
        text[std::min(name.size(), sizeof text - 1)] = '\0';
    }
    char text[path_buffer_size];
};

// unpack_to_temporary with the temporary name in such a buffer.
byte_stream* unpack_with_name(const std::string& temporary, const char* path, const char* shown) {
    name_buffer name(temporary);
    return unpack_to_temporary(name.text, sizeof name.text, path, shown);
}

TEST_F(UnpackTest, UnpackToTemporaryHandsBackTheWholeExecutableAtByte0) {
    const struct {
        const char* name;
        bool format_090;
        bytes table;
        std::uint16_t load_size;  // L + 0 * 32 - 2 + 0x40 with L from the file's length
        std::uint16_t segment;
    } cases[] = {
        // 392 + 4 bytes: L 25.
        {"format 0.91", false, {0x10, 0x00, 0x01, 0x00}, 87, 1},
        // 461 + 16 * 2 + 2 bytes: L 31.
        {"format 0.90", true,
         table_090({{}, {0}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}), 93, 0x1000},
    };
    const struct {
        const char* name;
        bool buffers;
        std::int16_t quiet;
        const char* display;
    } settings[] = {
        {"with buffers", true, 0, "Unpacking .\r\n"},
        {"without buffers, quiet", false, 1, ""},
    };
    for (const auto& c : cases) {
        for (const auto& s : settings) {
            SCOPED_TRACE(std::string(c.name) + ", " + s.name);
            const std::string packed =
                write_file("packed.exe", packed_file(ababab_image, c.table, c.format_090));
            input_buffer = s.buffers ? input_storage : nullptr;
            temporary_buffer = s.buffers ? temporary_storage : nullptr;
            quiet_count = s.quiet;
            const std::string temporary = at("idTEST01");
            byte_stream* result = nullptr;
            const std::string out = capture_output(
                [&] { result = unpack_with_name(temporary, packed.c_str(), packed.c_str()); });
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(out, s.display);
            EXPECT_EQ(stream_tell(result), 0u);
            EXPECT_EQ(read_rest<bytes>(result), ababab_executable(c.load_size, c.segment));
            // The file has no name, here or under the one offered.
            EXPECT_EQ(entries(), std::vector<std::string>{"packed.exe"});
            stream_close(result);
            remove_temporary_file(temporary.c_str());
            EXPECT_EQ(entries(), std::vector<std::string>{"packed.exe"})
                << "the packed file is closed";
        }
    }
}

TEST_F(UnpackTest, UnpackStreamOnMemoryGivesWhatTheTemporaryFileHolds) {
    const bytes long_image =
        image_encoder().literals(counting_bytes(20000)).long_match(0x00, 0x07).end();
    const struct {
        const char* name;
        bytes file;
        const char* display;
    } cases[] = {
        {"format 0.91, one block", packed_file(ababab_image, {0x10, 0x00, 0x01, 0x00}, false),
         "Unpacking .\r\n"},
        {"format 0.90, two blocks",
         packed_file(
             long_image,
             table_090(
                 {{0x10, 0x20}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {0x30}}),
             true),
         "Unpacking ..\r\n"},
    };
    static std::uint8_t memory[1 << 16];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string packed = write_file("packed.exe", c.file);
        byte_stream* from_file = nullptr;
        EXPECT_EQ(capture_output([&] {
                      from_file = unpack_with_name(at("idTEST07"), packed.c_str(), packed.c_str());
                  }),
                  c.display);
        ASSERT_NE(from_file, nullptr);
        const bytes expected = read_rest<bytes>(from_file);
        stream_close(from_file);

        byte_stream* input = stream_open_memory(c.file.data(), c.file.size());
        byte_stream* output = stream_create_memory(memory, sizeof memory);
        std::uint16_t format = 0;
        ASSERT_EQ(read_packed_header(&format, input), 0);
        std::uint16_t result = 1;
        EXPECT_EQ(capture_output([&] { result = unpack_stream(output, format, input); }),
                  c.display);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(stream_tell(output), 0u);
        EXPECT_EQ(read_rest<bytes>(output), expected);
        EXPECT_EQ(bytes(memory, memory + expected.size()), expected);
        stream_close(output);
        stream_close(input);
    }
}

TEST_F(UnpackTest, UnpackToTemporaryDeclinesAndLeavesNothingBehind) {
    bytes damaged_image = packed_file(ababab_image, {0x10, 0x00, 0x01, 0x00}, false);
    damaged_image[32 + 4] = 0x00;  // the short match now reaches 256 back
    const struct {
        const char* name;
        bytes file;
        const char* display;
    } cases[] = {
        {"a plain text file", text_bytes("$Id: notes.txt 1.1 $\n"), ""},
        {"31 bytes of a packed header", bytes(31, 'M'), ""},
        {"an empty file", {}, ""},
        {"a damaged relocation table", packed_file(ababab_image, {0x10}, false),
         "error at relocation table.\r\n"},
        {"a damaged image", damaged_image, "Unpacking .\r\nread error\r\n"},
        {"a file cut inside the image", bytes(damaged_image.begin(), damaged_image.begin() + 39),
         "error at relocation table.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = write_file("file", c.file);
        byte_stream* result = nullptr;
        const std::string out = capture_output(
            [&] { result = unpack_with_name(at("idTEST02"), file.c_str(), file.c_str()); });
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(out, c.display);
        EXPECT_EQ(entries(), std::vector<std::string>{"file"});
    }
}

// In a child: makes the current directory one that is gone, which takes
// no file whoever runs the test; false when it can't.
bool leave_a_gone_directory(const std::string& gone) {
    return mkdir(gone.c_str(), 0700) == 0 && chdir(gone.c_str()) == 0 && rmdir(gone.c_str()) == 0;
}

TEST_F(UnpackTest, UnpackToTemporaryMovesToTheTemporaryFolderWhenTheCurrentOneRefuses) {
    // The current directory takes no file: the file goes to the folder for
    // temporary files, and leaves nothing there either.
    const std::string packed =
        write_file("packed.exe", packed_file(ababab_image, {0x10, 0x00, 0x01, 0x00}, false));
    fs::create_directory(at("tmp"));
    for (const std::string& folder : {at("tmp"), at("tmp") + "/"}) {
        SCOPED_TRACE(folder);
        const TmpdirSetting tmpdir(folder);
        const child_outcome outcome = run_in_child([&] {
            if (!leave_a_gone_directory(at("gone"))) return 90;
            name_buffer name(temporary_template);
            byte_stream* result =
                unpack_to_temporary(name.text, sizeof name.text, packed.c_str(), packed.c_str());
            if (result == nullptr) return 91;
            if (!fs::is_empty(at("tmp"))) return 92;
            if (read_rest<bytes>(result) != ababab_executable(87, 1)) return 93;
            stream_close(result);
            remove_temporary_file(name.text);
            return 0;
        });
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.output, "Unpacking .\r\n");
        EXPECT_TRUE(fs::is_empty(at("tmp")));
    }
}

TEST_F(UnpackTest, UnpackToTemporaryEndsTheRunWhenNoTemporaryFileCanBeMade) {
    const std::string packed =
        write_file("packed.exe", packed_file(ababab_image, {0x10, 0x00, 0x01, 0x00}, false));
    // With the current directory refusing it: a folder that isn't there,
    // and one whose name overfills a working path.
    for (const std::string& folder : {at("missing"), "/" + std::string(path_buffer_size, 'd')}) {
        SCOPED_TRACE(folder.substr(0, 40));
        const TmpdirSetting tmpdir(folder);
        const child_outcome outcome = run_in_child([&] {
            if (!leave_a_gone_directory(at("gone"))) return 90;
            unpack_with_name(temporary_template, packed.c_str(), packed.c_str());
            return 99;
        });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.output, "Can't make temporary file\r\n");
        EXPECT_EQ(entries(), std::vector<std::string>{"packed.exe"});
    }
}

TEST_F(UnpackTest, UnpackToTemporaryEndsTheRunWhenThePathCannotBeOpened) {
    const std::string missing = at("missing.exe");
    const std::string temporary = at("idTEST04");
    for (const std::string& name : {missing, root.string()}) {
        SCOPED_TRACE(name);
        const child_outcome outcome = run_in_child([&] {
            unpack_with_name(temporary, name.c_str(), "Shown.Name");
            return 99;
        });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.output, "'Shown.Name' :not found\r\n");
        EXPECT_TRUE(entries().empty());
    }
}

TEST_F(UnpackTest, UnpackToTemporaryNeverHandsBackAHalfWrittenFile) {
    // Files may grow only to limit bytes: writes beyond fail (SIGXFSZ is
    // ignored). The unpacked file is 1024 + 20000 bytes: 122 entries fill
    // the header area to byte 516, the zero fill goes on to 1024. Its
    // stream's first write of a full buffer covers bytes 28 to 28 + buffer,
    // 512 bytes with the stream's own buffer, 16 KB with the driver's, which
    // is the temporary file's buffer on every host.
    static_assert(temporary_buffer_size == 0x4000, "the cases assume a 16 KB buffer");
    const bytes table = concat(bytes(122, 0x01), end_code_alone);
    const std::string packed =
        write_file("image.exe", packed_file(image_encoder().literals(counting_bytes(20000)).end(),
                                            table, false));
    const struct {
        const char* name;
        rlim_t limit;
        bool buffers;
        std::string display;
    } cases[] = {
        {"zero fill, own buffer", 300, false, "\r\nwrite error\r\n"},
        {"zero fill held in the driver's buffer", 300, true, "Unpacking .\r\nwrite error\r\n"},
        {"first block, own buffer", 4000, false, "Unpacking ..\r\nwrite error\r\n"},
        {"final block, own buffer", 15000, false, "Unpacking ..\r\nwrite error\r\n"},
        {"final block, driver's buffer", 15000, true, "Unpacking ..\r\nwrite error\r\n"},
        {"end of the final block held in the driver's buffer", 19000, true,
         "Unpacking ..\r\n\r\nwrite error\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string temporary = at("idTEST05");
        const child_outcome outcome = run_in_child([&] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{c.limit, c.limit};
            setrlimit(RLIMIT_FSIZE, &limit);
            input_buffer = c.buffers ? input_storage : nullptr;
            temporary_buffer = c.buffers ? temporary_storage : nullptr;
            return unpack_with_name(temporary, packed.c_str(), packed.c_str()) == nullptr ? 1 : 0;
        });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.output, c.display);
        EXPECT_EQ(entries(), std::vector<std::string>{"image.exe"});
    }
}

// What the display of a temporary file written through a 16 KB buffer
// shows, written by a model of that buffer, when the file may grow only to
// limit bytes: an image of size literals behind a header area of header
// bytes. The buffer's first fill after the seek to the image ends 16 KB
// on, the later ones at multiples of 16 KB; a fill is written the moment
// it is full, and the look before the next block shows its failure. One
// that only the image's last bytes fill fails before the line end, one not
// full at the image's end when the header is written, after it.
std::string display_of_16_kb_buffer(std::size_t header, std::size_t size, std::size_t limit) {
    const std::size_t blocks = size <= 0x4000 ? 0 : (size - 0x4000 + 0x1FFF) / 0x2000;
    std::string shown = "Unpacking .";
    if (limit >= header + size) return shown + std::string(blocks, '.') + "\r\n";
    if (limit < header) return shown + "\r\nwrite error\r\n";
    const std::size_t fill_end =
        limit < header + 0x4000 ? header + 0x4000 : (limit / 0x4000 + 1) * 0x4000;
    const std::size_t failing_block = (fill_end - header + 0x1FFF) / 0x2000;
    if (failing_block <= blocks)
        return shown + std::string(failing_block, '.') + "\r\nwrite error\r\n";
    shown += std::string(blocks, '.');
    return shown + (header + size >= fill_end ? "" : "\r\n") + "\r\nwrite error\r\n";
}

// Unpacks packed (shown as image.exe) into temporary in a child process
// whose files may grow to limit bytes, with the driver's buffers and quiet
// count; the child's status is 0 when a stream was handed back.
child_outcome unpack_under_file_limit(const std::string& temporary, const std::string& packed,
                                      rlim_t limit, int quiet) {
    return run_in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit most{limit, limit};
        setrlimit(RLIMIT_FSIZE, &most);
        quiet_count = static_cast<std::int16_t>(quiet);
        input_buffer = input_storage;
        temporary_buffer = temporary_storage;
        byte_stream* out = unpack_with_name(temporary, packed.c_str(), "image.exe");
        if (out != nullptr) stream_close(out);
        return out == nullptr ? 1 : 0;
    });
}

TEST_F(UnpackTest, TheDisplayShowsTheDotsOfThe16KBBufferAtEveryLimit) {
    // The temporary file's buffer is larger here and writes later; the dots
    // and the message must still be those of the 16 KB buffer wherever the
    // file stops growing, and quiet, the message alone. The limits fall on
    // both sides of every write of 16 KB and of the larger buffer.
    static_assert(large_temporary_buffer_size > temporary_buffer_size,
                  "the temporary file's buffer is the larger here");
    const std::size_t size = 300000;
    const std::string packed =
        write_file("image.exe", packed_file(image_encoder().literals(counting_bytes(size)).end(),
                                            concat(bytes(122, 0x01), end_code_alone), false));
    const std::string temporary = at("idTEST07");
    std::vector<rlim_t> limits;
    for (rlim_t limit = 300; limit <= 1024 + size + 3000; limit += 1499) limits.push_back(limit);
    // The larger buffer's first fill after the seek to the image ends inside
    // a write of 16 KB: a limit just before that end fails that fill first.
    limits.push_back(1024 + large_temporary_buffer_size - 500);
    for (const rlim_t limit : limits) {
        const std::string expected = display_of_16_kb_buffer(1024, size, limit);
        for (const int quiet : {0, 1}) {
            const child_outcome outcome = unpack_under_file_limit(temporary, packed, limit, quiet);
            const bool unpacked = limit >= 1024 + size;
            ASSERT_EQ(outcome.output, quiet ? (unpacked ? "" : "\r\nwrite error\r\n") : expected)
                << "limit " << limit << ", quiet " << quiet;
            ASSERT_EQ(outcome.status, unpacked ? 0 : 1) << "limit " << limit;
            fs::remove(temporary);
        }
    }
}

// What an unpacking shows last, without the display: its failure's
// message, or nothing.
std::string last_message(const std::string& output) {
    // Steps over the final CR LF, so the search below finds the line end before the last line.
    // "Unpacking .\r\nread error\r\n" has 25 characters, end is 23, the newline found is at 12,
    // and the line is "read error\r\n".
    const std::size_t end = output.size() >= 2 ? output.size() - 2 : 0;
    const std::size_t start = output.rfind('\n', end == 0 ? 0 : end - 1);
    const std::string line = start == std::string::npos ? output : output.substr(start + 1);
    // The comparison at position 0 asks whether the line starts with "Unpacking". Such a line is
    // the display of a success, which counts as no message, so displaying and quiet runs can be
    // compared directly.
    return line.rfind("Unpacking", 0) == 0 ? "" : line;
}

TEST_F(UnpackTest, QuietUnpackingFailsWithTheMessageOfThe16KBBuffer) {
    // Quiet, the temporary file's buffer is larger, and the writes the 16 KB
    // one makes go out only when a message could tell them apart: where the
    // file may grow only so far, each failure must end in the message that
    // the display's 16 KB buffer ends in. An image without its end code is
    // decoded on into the relocation table and to the file's end, a read
    // error, with the last block before it the second or the first of a
    // write of 16 KB; a long table is a write error in the table, or after
    // it. The limits fall on both sides of every write of 16 KB.
    static_assert(large_temporary_buffer_size > temporary_buffer_size,
                  "the temporary file's buffer is the larger here");
    const bytes table = concat(bytes(122, 0x01), end_code_alone);
    struct packed_input {
        std::string name;
        bytes packed;
    };
    std::vector<packed_input> inputs = {
        {"table of 40,000 bytes",
         packed_file(image_encoder().literals(counting_bytes(200000)).end(),
                     concat(bytes(10000, 0x01), end_code_alone), false)},
    };
    for (const std::size_t size : {200000u, 204096u, 208192u, 212288u}) {
        inputs.push_back({"no end code, " + std::to_string(size) + " bytes",
                          packed_file(image_encoder().literals(counting_bytes(size)).unfinished(),
                                      table, false)});
    }
    const std::string temporary = at("idTEST06");
    std::map<std::string, int> met;
    for (const auto& input : inputs) {
        const std::string packed = write_file("image.exe", input.packed);
        for (rlim_t limit = 300; limit <= 260000; limit += 3001) {
            std::string shown[2];
            int status[2] = {};
            for (const int quiet : {0, 1}) {
                const child_outcome outcome =
                    unpack_under_file_limit(temporary, packed, limit, quiet);
                shown[quiet] = last_message(outcome.output);
                status[quiet] = outcome.status;
                fs::remove(temporary);
            }
            ASSERT_EQ(shown[1], shown[0]) << input.name << ", limit " << limit;
            ASSERT_EQ(status[1], status[0]) << input.name << ", limit " << limit;
            ++met[shown[0]];
        }
    }
    for (const char* message :
         {"", "read error\r\n", "write error\r\n", "error at relocation table.\r\n"}) {
        EXPECT_GT(met[message], 0) << "no case ends in '" << message << "'";
    }
}

TEST_F(UnpackTest, UnpackToTemporaryUnpacksTheRealSamples) {
    const fs::path samples = SAMPLES_DIR;
    if (!fs::exists(samples / "packer-pairs" / "T5R.EXE"))
        GTEST_SKIP() << "no samples folder at " << samples;
    const struct {
        const char* name;
        std::uint16_t entries;
        std::size_t image_bytes;
    } cases[] = {
        {"packer-pairs/T5R.EXE", 5, 40000},
        {"wild/IP.EXE", 3, 5120},
        {"wild/turbo.exe", 1042, 43632},
    };
    quiet_count = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        byte_stream* result = unpack_with_name(at("idTEST06"), (samples / c.name).c_str(), c.name);
        ASSERT_NE(result, nullptr);
        const bytes exe = read_rest<bytes>(result);
        stream_close(result);
        fs::remove(at("idTEST06"));
        EXPECT_EQ(word_at(exe, 6), c.entries);
        EXPECT_EQ(exe.size() - word_at(exe, 8) * 16u, c.image_bytes);
    }
}

}  // namespace
