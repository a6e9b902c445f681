// SPDX-License-Identifier: MIT
// Byte streams and the formatter on real files in a scratch directory: the
// sticky flags, push-back, the word rule, positions, exclusive creation, a
// caller's buffer, write failures, the text mode of the standard streams,
// and the conversions of stream_printf.
#include "format.h"
#include "stream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.h"

namespace {

namespace fs = std::filesystem;

// 16384 bytes. Test data is sized as a multiple of this plus a remainder, such as 3 * 16384 + 1,
// so that a caller's buffer is used several times over and ends partly filled.
constexpr std::size_t big_buffer_size = 0x4000;

// Writes one word, low byte first, as the header words are read back.
void put_word(std::uint16_t w, byte_stream* s) {
    stream_putc(w & 0xFF, s);
    stream_putc(w >> 8, s);
}

class ByteStream : public ScratchDir {
  public:
    ByteStream() : ScratchDir("stream") {}

    // A stream reading a new file of the given contents.
    byte_stream* reading(const std::string& data, const char* name = "in") {
        // The temporary path lives until the end of this full expression, long enough for the open
        // call. A second call with the same name truncates the file, so a stream still reading it
        // must be closed first. ASSERT_NE can't be used in a function that returns a value;
        // callers therefore repeat the null check with it.
        byte_stream* s = stream_open_read(make_file(name, data).c_str());
        EXPECT_NE(s, nullptr) << name;
        return s;
    }
};

TEST_F(ByteStream, ReadsEveryByteValueUntranslatedThenMinusOneForGood) {
    std::string data;
    for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
    data +=
        "\r\n\x1a"
        "end";
    byte_stream* s = reading(data);
    ASSERT_NE(s, nullptr);
    for (std::size_t i = 0; i < data.size(); ++i) {
        ASSERT_EQ(stream_getc(s), static_cast<unsigned char>(data[i])) << i;
        ASSERT_FALSE(stream_eof(s)) << i;
    }
    for (int again = 0; again < 3; ++again) {
        EXPECT_EQ(stream_getc(s), -1);
        EXPECT_TRUE(stream_eof(s));
        EXPECT_FALSE(stream_error(s));
    }
    stream_close(s);

    s = reading("", "empty");
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(stream_eof(s)) << "nothing read yet";
    EXPECT_EQ(stream_getc(s), -1);
    EXPECT_TRUE(stream_eof(s));
    stream_close(s);
}

TEST_F(ByteStream, PushedBackByteIsReadNext) {
    byte_stream* s = reading("AB");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_getc(s), 'A');
    EXPECT_EQ(stream_ungetc('A', s), 'A');
    // A push-back moves the position back by one, so after one read and one push-back it is 0
    // again.
    EXPECT_EQ(stream_tell(s), 0u);
    EXPECT_EQ(stream_getc(s), 'A');
    // The byte pushed back need not be the one that was read: 'Z' stands in for 'A' this once, and
    // the file goes on with 'B'.
    EXPECT_EQ(stream_ungetc('Z', s), 'Z');
    EXPECT_EQ(stream_getc(s), 'Z');
    EXPECT_EQ(stream_getc(s), 'B');
    EXPECT_EQ(stream_ungetc(0xFF, s), 0xFF);
    EXPECT_EQ(stream_getc(s), 0xFF) << "a pushed-back 0xFF is no end of input";
    // Pushing back -1 is refused and leaves nothing behind, so a caller may hand the result of
    // stream_getc straight back, even at the end.
    EXPECT_EQ(stream_ungetc(-1, s), -1);
    EXPECT_EQ(stream_getc(s), -1);
    EXPECT_TRUE(stream_eof(s));
    // Pushing back after the end clears the end-of-file flag until the
    // byte is read again.
    EXPECT_EQ(stream_ungetc('B', s), 'B');
    EXPECT_FALSE(stream_eof(s));
    // Both bytes of the file had been read, so the position was 2; the push-back makes it 1.
    EXPECT_EQ(stream_tell(s), 1u);
    EXPECT_EQ(stream_getc(s), 'B');
    EXPECT_EQ(stream_getc(s), -1);
    EXPECT_TRUE(stream_eof(s));
    stream_close(s);
}

struct word_case {
    const char* label;
    std::string data;
    int bytes_first;                   // bytes read with getc beforehand
    std::vector<std::uint16_t> words;  // what getw yields, in order
    bool eof_after;
};

TEST_F(ByteStream, WordsAreReadLowByteFirstAnd0xFFFFAtTheEnd) {
    const std::vector<word_case> cases = {
        {"one word", std::string("\x34\x12", 2), 0, {0x1234}, false},
        {"one word then the end", std::string("\x34\x12", 2), 0, {0x1234, 0xFFFF}, true},
        {"a real 0xFFFF", std::string("\xff\xff\x01\x00", 4), 0, {0xFFFF, 0x0001}, false},
        {"the word spanning the end", std::string("\x01\x02\x03", 3), 0, {0x0201, 0xFFFF}, true},
        {"empty", "", 0, {0xFFFF}, true},
        {"one byte", "\x05", 0, {0xFFFF}, true},
        {"after a byte read", std::string("\x01\x02\x03", 3), 1, {0x0302}, false},
        {"zero bytes", std::string("\x00\x00\x00\x80", 4), 0, {0, 0x8000}, false},
    };
    for (const word_case& c : cases) {
        SCOPED_TRACE(c.label);
        byte_stream* s = reading(c.data);
        ASSERT_NE(s, nullptr);
        for (int i = 0; i < c.bytes_first; ++i)
            EXPECT_EQ(stream_getc(s),
                      static_cast<unsigned char>(c.data[static_cast<std::size_t>(i)]));
        for (std::uint16_t w : c.words) EXPECT_EQ(stream_getw(s), w);
        EXPECT_EQ(stream_eof(s), c.eof_after);
        EXPECT_FALSE(stream_error(s));
        stream_close(s);
    }
}

TEST_F(ByteStream, WordTakesAPushedBackByteAsItsLowByte) {
    byte_stream* s = reading(std::string("\x01\x02", 2));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_getc(s), 0x01);
    stream_ungetc(0x7F, s);
    // 0x7F comes from the push-back and becomes the low byte; 0x02 is read from the file as the
    // high byte. The position ends at 2, as if the file's own two bytes had been read.
    EXPECT_EQ(stream_getw(s), 0x027F);
    EXPECT_EQ(stream_tell(s), 2u);
    stream_close(s);
}

TEST_F(ByteStream, ReadWordsCountsWholeWordsOnly) {
    const std::string seven("\x01\x02\x03\x04\x05\x06\x07", 7);
    std::uint16_t words[6];
    // A filler that does not occur in the data, so an element the call should leave alone can be
    // recognised.
    for (auto& w : words) w = 0xAAAA;

    byte_stream* s = reading(seven);
    ASSERT_NE(s, nullptr);
    // Five words are asked for but seven bytes hold three and one byte over. The result counts
    // whole words, and running short sets the end-of-file flag.
    EXPECT_EQ(stream_read_words(words, 5, s), 3u);
    EXPECT_EQ(words[0], 0x0201);
    EXPECT_EQ(words[1], 0x0403);
    EXPECT_EQ(words[2], 0x0605);
    EXPECT_EQ(words[3], 0xAAAA) << "the odd byte makes no word";
    EXPECT_TRUE(stream_eof(s));
    stream_close(s);

    s = reading(seven);
    ASSERT_NE(s, nullptr);
    // A count of zero consumes nothing: the two words read next are still the first four bytes,
    // which leaves the position at 4 and 0x05 as the next byte.
    EXPECT_EQ(stream_read_words(words, 0, s), 0u);
    EXPECT_EQ(stream_read_words(words, 2, s), 2u);
    EXPECT_EQ(stream_tell(s), 4u);
    EXPECT_FALSE(stream_eof(s));
    EXPECT_EQ(stream_getc(s), 0x05);
    stream_close(s);

    // Across many refills of a caller's buffer.
    const std::string data = pattern_bytes(3 * big_buffer_size + 1);
    std::vector<std::uint8_t> buffer(big_buffer_size);
    // Room for eight words more than the file holds, so the read is stopped by the end of the data
    // and not by the count: 49153 bytes make 24576 words and an odd byte.
    std::vector<std::uint16_t> all(data.size() / 2 + 8, 0);
    s = reading(data, "big");
    ASSERT_NE(s, nullptr);
    stream_set_buffer(s, buffer.data(), buffer.size());
    ASSERT_EQ(stream_read_words(all.data(), all.size(), s), data.size() / 2);
    for (std::size_t i = 0; i < data.size() / 2; ++i) {
        auto low = static_cast<unsigned char>(data[2 * i]);
        auto high = static_cast<unsigned char>(data[2 * i + 1]);
        // The shift binds tighter than the |, so this is low | (high << 8), computed as int.
        ASSERT_EQ(all[i], low | high << 8) << i;
    }
    stream_close(s);
}

TEST_F(ByteStream, SeekClearsTheEndOfFileFlagAndDropsAPushedBackByte) {
    byte_stream* s = reading("0123456789");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_rest(s), "0123456789");
    EXPECT_TRUE(stream_eof(s));
    EXPECT_EQ(stream_seek(s, 3), 0);
    EXPECT_FALSE(stream_eof(s));
    EXPECT_EQ(stream_tell(s), 3u);
    EXPECT_EQ(stream_getc(s), '3');
    stream_ungetc('x', s);
    // The 'x' pushed back just before belongs to the old position. If the seek kept it, the next
    // read would give 'x' in place of '8'.
    EXPECT_EQ(stream_seek(s, 8), 0);
    EXPECT_EQ(stream_getc(s), '8');
    // Seeking past the end of the ten bytes succeeds; it is the read there that reports the end
    // and sets the flag.
    EXPECT_EQ(stream_seek(s, 100), 0);
    EXPECT_EQ(stream_getc(s), -1);
    EXPECT_TRUE(stream_eof(s));
    EXPECT_EQ(stream_seek(s, 0), 0);
    EXPECT_EQ(read_rest(s), "0123456789");
    stream_close(s);
}

TEST_F(ByteStream, ReadErrorIsStickyAndSurvivesSeeking) {
    // Reading the unmapped first page of the process's own memory fails.
    byte_stream* s = stream_open_read("/proc/self/mem");
    // Without this file there is no read error to provoke, so the test is skipped and not failed.
    if (s == nullptr) GTEST_SKIP() << "no /proc/self/mem to fail reading on";
    EXPECT_EQ(stream_getc(s), -1);
    EXPECT_TRUE(stream_error(s));
    EXPECT_FALSE(stream_eof(s));
    // A word read gives 0xFFFF on an error just as at the end; stream_error and stream_eof tell
    // which it was.
    EXPECT_EQ(stream_getw(s), 0xFFFF);
    EXPECT_EQ(stream_seek(s, 0), 0);
    EXPECT_TRUE(stream_error(s)) << "positioning clears end-of-file only";
    EXPECT_EQ(stream_getc(s), -1);
    // Clearing the flags does not cure the cause: the next read fails again and sets the error
    // flag anew.
    stream_clear_flags(s);
    EXPECT_FALSE(stream_error(s));
    EXPECT_EQ(stream_getc(s), -1);
    EXPECT_TRUE(stream_error(s));
    stream_close(s);
}

TEST_F(ByteStream, WrittenBytesCanBeReadBackAndOverwritten) {
    const std::string name = at("new");
    byte_stream* s = stream_create_new(name.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_tell(s), 0u);
    EXPECT_EQ(stream_write("hello", 5, s), 5u);
    EXPECT_EQ(stream_tell(s), 5u);
    put_word(0x1234, s);
    EXPECT_EQ(stream_tell(s), 7u);
    EXPECT_EQ(stream_putc(0xFF, s), 0xFF);
    EXPECT_EQ(stream_putc('\n', s), '\n');
    EXPECT_EQ(stream_tell(s), 9u);

    EXPECT_EQ(stream_seek(s, 0), 0);
    EXPECT_EQ(read_rest(s), std::string("hello\x34\x12\xff\n", 9))
        << "file streams write a line feed as it is";
    EXPECT_EQ(stream_tell(s), 9u);

    EXPECT_EQ(stream_seek(s, 1), 0);
    EXPECT_EQ(stream_write("EY", 2, s), 2u);
    EXPECT_EQ(stream_tell(s), 3u);
    EXPECT_EQ(stream_seek(s, 2), 0);
    EXPECT_EQ(stream_getc(s), 'Y');
    EXPECT_EQ(stream_getw(s), 0x6F6C);
    EXPECT_EQ(stream_tell(s), 5u);
    EXPECT_EQ(stream_seek(s, 9), 0);
    put_word(0xBEEF, s);
    EXPECT_FALSE(stream_error(s));
    EXPECT_EQ(stream_close(s), 0);
    EXPECT_EQ(file_contents(name), std::string("hEYlo\x34\x12\xff\n\xef\xbe", 11));
}

TEST_F(ByteStream, CreateNewNeverTakesAnExistingEntry) {
    make_file("target", "target data");
    make_file("file", "keep");
    // Relative link targets are resolved from the directory that holds the link, so both links
    // point into the scratch directory although it is not the current one.
    ASSERT_EQ(symlink("target", at("link").c_str()), 0);
    ASSERT_EQ(symlink("absent", at("dangling").c_str()), 0);
    ASSERT_EQ(mkdir(at("dir").c_str(), 0755), 0);
    for (const char* name : {"file", "link", "dangling", "dir"}) {
        SCOPED_TRACE(name);
        struct stat before {};
        // lstat looks at the entry itself and not at what a link leads to. An unchanged inode
        // number shows that the entry was not removed and made again.
        ASSERT_EQ(lstat(at(name).c_str(), &before), 0);
        byte_stream* s = stream_create_new(at(name).c_str());
        EXPECT_EQ(s, nullptr);
        if (s != nullptr) stream_close(s);
        struct stat after {};
        ASSERT_EQ(lstat(at(name).c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
    }
    EXPECT_EQ(file_contents(at("file")), "keep");
    EXPECT_EQ(file_contents(at("target")), "target data");
    // symlink_status does not follow links, so anything at all created under this name would be
    // found.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "absent")))
        << "a dangling link's target was created";
}

TEST_F(ByteStream, CreatedFileIsForItsOwnerOnly) {
    // With the umask at 0 the mode seen below is the one the stream asked for; a strict umask such
    // as 077 would turn even 0666 into 0600 and hide a mistake. The mask belongs to the whole
    // process, so it is restored before an assertion can leave the test.
    const mode_t saved = umask(0);
    byte_stream* s = stream_create_new(at("private").c_str());
    umask(saved);
    ASSERT_NE(s, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(at("private").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // 07777 takes in the set-user-ID, set-group-ID and sticky bits besides the permissions, so
    // none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(stream_close(s), 0);
}

TEST_F(ByteStream, ReadsThroughACallersBuffer) {
    const std::string data = pattern_bytes(2 * big_buffer_size + 1000);
    std::vector<std::uint8_t> buffer(big_buffer_size, 0xEE);
    byte_stream* s = reading(data);
    ASSERT_NE(s, nullptr);
    stream_set_buffer(s, buffer.data(), buffer.size());
    ASSERT_EQ(stream_getc(s), static_cast<unsigned char>(data[0]));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), data.substr(0, big_buffer_size))
        << "one read fills the whole buffer";
    std::string rest = read_rest(s);
    EXPECT_EQ(rest, data.substr(1));
    EXPECT_EQ(stream_tell(s), data.size());
    EXPECT_EQ(stream_seek(s, static_cast<std::uint32_t>(big_buffer_size - 1)), 0);
    EXPECT_EQ(stream_getw(s), static_cast<unsigned char>(data[big_buffer_size - 1]) |
                                  static_cast<unsigned char>(data[big_buffer_size]) << 8);
    stream_close(s);
}

TEST_F(ByteStream, WritesThroughACallersBufferWithFullBuffering) {
    const std::string data = pattern_bytes(3 * big_buffer_size + 123);
    std::vector<std::uint8_t> buffer(big_buffer_size);
    const std::string name = at("out");
    byte_stream* s = stream_create_new(name.c_str());
    ASSERT_NE(s, nullptr);
    stream_set_buffer(s, buffer.data(), buffer.size());
    const std::size_t held = big_buffer_size - 100;
    EXPECT_EQ(stream_write(data.data(), held, s), held);
    EXPECT_EQ(fs::file_size(name), 0u) << "written out before the buffer filled";
    std::size_t at_byte = held;
    for (; at_byte < held + 300; ++at_byte)
        stream_putc(static_cast<unsigned char>(data[at_byte]), s);
    EXPECT_EQ(stream_write(data.data() + at_byte, data.size() - at_byte, s), data.size() - at_byte);
    EXPECT_EQ(stream_tell(s), data.size());
    EXPECT_FALSE(stream_error(s));
    EXPECT_EQ(stream_close(s), 0);
    EXPECT_EQ(file_contents(name), data);
}

// Runs body in a child process; the child exits with 0 when body returned
// an empty text, else prints the text and exits with 1.
void in_child(const std::function<std::string()>& body) {
    EXPECT_EXIT(
        {
            std::string failure = body();
            if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
            std::fflush(stderr);
            _exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ByteStream, ShortAndFailedWritesSetTheErrorFlag) {
    const std::string bytes_name = at("limited-bytes");
    const std::string block_name = at("limited-block");
    in_child([&]() -> std::string {
        // Writes past 1000 bytes fail with EFBIG; the one that crosses the
        // limit is short.
        signal(SIGXFSZ, SIG_IGN);
        // Both the soft and the hard limit are lowered, which an ordinary process can't undo.
        // SIGXFSZ has to be ignored beforehand, since by default it ends the process before a
        // write could report its failure.
        rlimit limit{1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
        std::string failures;
        const std::string data = pattern_bytes(3000);

        byte_stream* s = stream_create_new(bytes_name.c_str());
        if (s == nullptr) return "create failed";
        // The first 700 bytes fit under the limit. A second full buffer would reach 1400, of which
        // 300 bytes still fit, and that makes the short write.
        std::vector<std::uint8_t> buffer(700);
        stream_set_buffer(s, buffer.data(), buffer.size());
        int failed_at = -1;
        // The failure appears when buffered bytes are written out, not at byte 1000 itself, so the
        // loop looks for the first putc that fails and is bounded by the data if none does.
        for (int i = 0; i < 3000 && failed_at < 0; ++i)
            if (stream_putc(static_cast<unsigned char>(data[static_cast<std::size_t>(i)]), s) < 0)
                failed_at = i;
        if (failed_at < 0) failures += "putc never failed; ";
        if (!stream_error(s)) failures += "no error flag after putc; ";
        if (stream_eof(s)) failures += "eof flag after a write; ";
        // Once the flag is set, putc, flush and close must go on reporting failure, so a caller
        // who checks just the last of them still learns that bytes were lost.
        if (stream_putc('x', s) != -1) failures += "putc after the error; ";
        if (stream_flush(s) != -1) failures += "flush succeeded; ";
        if (stream_close(s) != -1) failures += "close succeeded; ";

        s = stream_create_new(block_name.c_str());
        if (s == nullptr) return failures + "second create failed";
        // The limit counts for each file separately, so this second file starts from nothing
        // again. It is written in one block and without a caller's buffer, and the result must be
        // less than 3000.
        std::size_t taken = stream_write(data.data(), data.size(), s);
        if (taken >= data.size()) failures += "block write took everything; ";
        if (!stream_error(s)) failures += "no error flag after the block; ";
        stream_close(s);
        return failures;
    });
}

TEST_F(ByteStream, FlushAndCloseReportWhatCouldNotBeWritten) {
    in_child([&]() -> std::string {
        // The standard output on a full device: nothing can be written.
        int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, 1) < 0) return "no /dev/full";
        byte_stream* out = std_output();
        // The result is not checked here, because these few bytes may still be waiting in the
        // buffer; the flush is where the full device has to be noticed.
        stream_printf(out, "lost\n");
        std::string failures;
        if (stream_flush(out) != -1) failures += "flush succeeded; ";
        if (!stream_error(out)) failures += "no error flag; ";
        stream_clear_flags(out);
        if (stream_error(out)) failures += "error flag not cleared; ";
        return failures;
    });
}

// Adds nothing to ByteStream but a suite name of its own for the tests of the standard streams.
class ConsoleStream : public ByteStream {};

// Lines of every length from 0 to 99, in all longer than any stream's
// buffer, so that line ends fall at every place of it.
std::string long_text() {
    std::string text;
    for (int round = 0; round < 3; ++round)
        for (std::size_t length = 0; length < 100; ++length)
            text += std::string(length, 'x') + "\n";
    return text + "end";
}

TEST_F(ConsoleStream, LineEndsAreWrittenAsCarriageReturnAndLineFeed) {
    for (int which : {1, 2}) {
        SCOPED_TRACE(which);
        const std::string name = make_file(which == 1 ? "stdout" : "stderr");
        in_child([&]() -> std::string {
            int fd = open(name.c_str(), O_WRONLY);
            if (fd < 0 || dup2(fd, which) < 0) return "no redirection";
            byte_stream* s = which == 1 ? std_output() : std_error();
            stream_printf(s, "a\nb\r\n");
            stream_putc('\n', s);
            stream_write("c\nd\n\n", 5, s);
            stream_putc('\r', s);
            stream_printf(s, "%s\n", "e");
            stream_printf(s, "%s", long_text().c_str());
            return stream_flush(s) == 0 ? "" : "flush failed";
        });
        std::string long_lines;
        for (const char c : long_text())
            long_lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
        EXPECT_EQ(file_contents(name), "a\r\nb\r\r\n\r\nc\r\nd\r\n\r\n\re\r\n" + long_lines);
    }
}

// What the standard input yields for a text: a line feed for CR LF, a
// carriage return elsewhere as it is, nothing from the first 0x1A on.
std::vector<int> text_reading(const std::string& data) {
    std::vector<int> result;
    for (std::size_t i = 0; i < data.size(); ++i) {
        auto c = static_cast<unsigned char>(data[i]);
        if (c == 0x1A) break;
        // Drops a carriage return just when a line feed is next; the line feed itself is added in
        // the following round. In "\r\r\n" the first one is followed by another carriage return
        // and stays, which gives \r and \n.
        if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
        result.push_back(c);
    }
    // The list ends with the -1 that the reader sees, so the end of input is compared like a
    // value.
    result.push_back(-1);
    return result;
}

TEST_F(ConsoleStream, StandardInputIsReadAsText) {
    std::string long_text;
    for (int i = 0; i < 3000; ++i) long_text += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "x\r" : "\r\r";
    const std::vector<std::pair<std::string, std::vector<int>>> cases = {
        {"a\r\nb", {'a', '\n', 'b', -1}},
        {"a\rb", {'a', '\r', 'b', -1}},
        {"\r\r\n", {'\r', '\n', -1}},
        {"a\r", {'a', '\r', -1}},
        {"\n\r\n\n", {'\n', '\n', '\n', -1}},
        {"a\x1a"
         "b\r\n",
         {'a', -1}},
        {"\x1a", {-1}},
        {"\r\x1a\n", {'\r', -1}},
        {std::string("\x00\xff\x1b", 3), {0, 0xFF, 0x1B, -1}},
        {"", {-1}},
        {long_text, text_reading(long_text)},
        {long_text + "\x1a" + long_text, text_reading(long_text)},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        const std::string input = make_file("stdin", cases[k].first);
        const std::string output = at("read");
        in_child([&]() -> std::string {
            int fd = open(input.c_str(), O_RDONLY);
            if (fd < 0 || dup2(fd, 0) < 0) return "no redirection";
            std::FILE* log = std::fopen(output.c_str(), "w");
            if (log == nullptr) return "no log";
            byte_stream* in = std_input();
            for (int c = 0; c != -1;) {
                c = stream_getc(in);
                std::fprintf(log, "%d\n", c);
            }
            // The end stays: neither further reads nor the bytes after a
            // 0x1A bring anything.
            int again = stream_getc(in);
            bool eof = stream_eof(in);
            std::fclose(log);
            if (again != -1) return "read " + std::to_string(again) + " after the end";
            return eof ? "" : "no end-of-file flag";
        });
        std::vector<int> got;
        std::FILE* log = std::fopen(output.c_str(), "r");
        ASSERT_NE(log, nullptr);
        for (int v; std::fscanf(log, "%d", &v) == 1;) got.push_back(v);
        std::fclose(log);
        EXPECT_EQ(got, cases[k].second);
    }
}

TEST_F(ConsoleStream, StandardInputEndStaysAfterAPushBack) {
    // The scanner pushes back a dollar sign that ends a candidate; the byte
    // comes back, and after it the input is still over at its 0x1A.
    const std::string input = make_file("stdin",
                                        "a$\x1a"
                                        "$Id: after $\n");
    in_child([&]() -> std::string {
        int fd = open(input.c_str(), O_RDONLY);
        if (fd < 0 || dup2(fd, 0) < 0) return "no redirection";
        byte_stream* in = std_input();
        std::string got;
        auto take = [&] {
            const int c = stream_getc(in);
            got += c < 0 ? std::string("<end>") : std::string(1, static_cast<char>(c));
        };
        take();  // a
        take();  // $
        stream_ungetc('$', in);
        take();  // $ again
        take();  // the 0x1A
        stream_ungetc('$', in);
        if (stream_eof(in)) return "the push-back left the end-of-file flag";
        take();  // the pushed-back $
        take();
        take();
        if (!stream_eof(in)) return "no end-of-file flag after the end";
        return got == "a$$<end>$<end><end>" ? "" : "read " + got;
    });
}

// The call is kept as a function because the arguments after the format differ in number and type
// from row to row and can't be stored as plain data.
struct format_case {
    const char* label;
    std::function<int(byte_stream*)> print;
    std::string expected;
};

TEST_F(ByteStream, PrintfConversions) {
    const std::string long_name(5000, 'n');
    const std::vector<format_case> cases = {
        {"version", [](byte_stream* s) { return stream_printf(s, "%u.%02u", 1u, 1u); }, "1.01"},
        {"%02u of 0", [](byte_stream* s) { return stream_printf(s, "%02u", 0u); }, "00"},
        {"%02u of 123", [](byte_stream* s) { return stream_printf(s, "%02u", 123u); }, "123"},
        {"%u of the largest", [](byte_stream* s) { return stream_printf(s, "%u", UINT_MAX); },
         "4294967295"},
        {"%12.12s of 5", [](byte_stream* s) { return stream_printf(s, "%12.12s", "abcde"); },
         "       abcde"},
        {"%12.12s of 12",
         [](byte_stream* s) { return stream_printf(s, "%12.12s", "abcdefghijkl"); },
         "abcdefghijkl"},
        {"%12.12s of 14",
         [](byte_stream* s) { return stream_printf(s, "%12.12s", "abcdefghijklmn"); },
         "abcdefghijkl"},
        {"%12.12s of none", [](byte_stream* s) { return stream_printf(s, "%12.12s|", ""); },
         "            |"},
        {"%.3s", [](byte_stream* s) { return stream_printf(s, "%.3s", "abcdef"); }, "abc"},
        {"%-8s", [](byte_stream* s) { return stream_printf(s, "%-8s|", "ab"); }, "ab      |"},
        {"%8s", [](byte_stream* s) { return stream_printf(s, "%8s|", "ab"); }, "      ab|"},
        {"%c", [](byte_stream* s) { return stream_printf(s, "'%c'", 'x'); }, "'x'"},
        {"%c of a high byte", [](byte_stream* s) { return stream_printf(s, "%c", 0xE9); }, "\xe9"},
        {"%c of zero", [](byte_stream* s) { return stream_printf(s, "<%c>", 0); },
         std::string("<\0>", 3)},
        {"header line",
         [](byte_stream* s) { return stream_printf(s, "%s%s:", "prog.exe", " (packed)"); },
         "prog.exe (packed):"},
        {"plain header line",
         [](byte_stream* s) { return stream_printf(s, "%s%s:\n", "readme.txt", ""); },
         "readme.txt:\n"},
        {"%-5d", [](byte_stream* s) { return stream_printf(s, "%-5d|", 42); }, "42   |"},
        {"%-5d negative", [](byte_stream* s) { return stream_printf(s, "%-5d|", -42); }, "-42  |"},
        {"%5d negative", [](byte_stream* s) { return stream_printf(s, "%5d|", -42); }, "  -42|"},
        {"%05d negative", [](byte_stream* s) { return stream_printf(s, "%05d", -42); }, "-0042"},
        {"%d of the smallest", [](byte_stream* s) { return stream_printf(s, "%d", INT_MIN); },
         "-2147483648"},
        {"%x", [](byte_stream* s) { return stream_printf(s, "%x", 0x1a2bu); }, "1a2b"},
        {"%04x", [](byte_stream* s) { return stream_printf(s, "%04x", 0xffu); }, "00ff"},
        {"%%", [](byte_stream* s) { return stream_printf(s, "%%"); }, "%"},
        {"%% among text", [](byte_stream* s) { return stream_printf(s, "100%% of %d%%", 5); },
         "100% of 5%"},
        {"keyword line",
         [](byte_stream* s) { return stream_printf(s, " $%s\n", "Id: x \r\x80 $"); },
         " $Id: x \r\x80 $\n"},
        {"unknown flag",
         [](byte_stream* s) { return stream_printf(s, "unknown flag '%c', ignored\n", '-'); },
         "unknown flag '-', ignored\n"},
        {"long name",
         [&](byte_stream* s) { return stream_printf(s, "'%s' :not found\n", long_name.c_str()); },
         "'" + long_name + "' :not found\n"},
        {"no conversion", [](byte_stream* s) { return stream_printf(s, "%s", ""); }, ""},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const format_case& c = cases[k];
        SCOPED_TRACE(c.label);
        const std::string name = at(("printf" + std::to_string(k)).c_str());
        byte_stream* s = stream_create_new(name.c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(c.print(s), static_cast<int>(c.expected.size()));
        EXPECT_EQ(stream_seek(s, 0), 0);
        EXPECT_EQ(read_rest(s), c.expected);
        EXPECT_EQ(stream_close(s), 0);
        EXPECT_EQ(file_contents(name), c.expected);
    }
}

}  // namespace
