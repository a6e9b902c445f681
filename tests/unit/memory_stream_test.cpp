// SPDX-License-Identifier: MIT
// Byte streams on memory: a memory file must read, write, position and fail
// exactly as a file stream on the disk does, so that code run on memory (the
// fuzz targets) behaves as it does on files. Checked against file streams
// in a scratch directory, operation by operation.
#include "format.h"
#include "stream.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// One pseudo-random operation on s: its name and what it returned, with the
// flags and the position afterwards. The same seed gives the same operation.
std::string operate(byte_stream* s, std::uint32_t seed, int* last_read) {
    // Bytes that a text translation, or a mix-up of 0xFF with the end value -1, would change. The
    // array holds eight, so arg % 8 picks any of them and a write of arg % 9 bytes takes from none
    // up to all.
    const std::uint8_t data[] = {'\n', 0x00, 0xFF, 0x1A, '\r', 'x', 'y', 'z'};
    // The operation comes from seed % 10 and its argument from the higher bits. Three of the ten
    // values are getc, so there is usually a fresh byte for ungetc to push back.
    const std::uint32_t arg = seed >> 8;
    std::string what;
    switch (seed % 10) {
        case 0:
        case 1:
        case 2:
            *last_read = stream_getc(s);
            what = "getc " + std::to_string(*last_read);
            break;
        case 3:
            // The byte pushed back is the last one getc gave, which may be -1 at the end of the
            // stream or before the first getc; both streams must answer that alike as well.
            what = "ungetc " + std::to_string(stream_ungetc(*last_read, s));
            break;
        case 4:
            what = "getw " + std::to_string(stream_getw(s));
            break;
        case 5: {
            std::uint16_t words[5] = {};
            // Asks for 0 to 4 words, so the five in the array are enough. Only the n words
            // reported as read go into the text, as the rest say nothing about the stream.
            const std::size_t n = stream_read_words(words, arg % 5, s);
            what = "words " + std::to_string(n);
            for (std::size_t i = 0; i < n; ++i) what += " " + std::to_string(words[i]);
            break;
        }
        case 6:
            what = "putc " + std::to_string(stream_putc(data[arg % 8], s));
            break;
        case 7:
            what = "write " + std::to_string(stream_write(data, arg % 9, s));
            break;
        case 8:
            what = "seek " + std::to_string(stream_seek(s, arg % 64));
            break;
        default:
            what = "flush " + std::to_string(stream_flush(s));
            break;
    }
    // With the flags and the position in the text, a difference in state shows at the operation
    // that caused it, even when the returned values agree.
    return what + " eof " + std::to_string(stream_eof(s)) + " error " +
           std::to_string(stream_error(s)) + " at " + std::to_string(stream_tell(s));
}

// Only the two tests that compare with the disk make paths with at(); the others work on memory
// alone.
class MemoryStream : public ScratchDir {
  public:
    MemoryStream() : ScratchDir("memory-stream") {}
};

TEST_F(MemoryStream, MemoryFileActsAsAFileOnDiskOperationByOperation) {
    for (std::uint32_t round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::string name = at("file" + std::to_string(round));
        byte_stream* file = stream_create_new(name.c_str());
        // The fill of 0xAA would show up in the comparison if a gap left by a seek were not
        // cleared. The capacity is never met: a seek goes to 63 at most and a step writes at most
        // 8 bytes, so 300 steps end by 63 + 2400 = 2463.
        bytes memory(4096, 0xAA);
        byte_stream* mem = stream_create_memory(memory.data(), memory.size());
        ASSERT_NE(file, nullptr);
        ASSERT_NE(mem, nullptr);
        // Small buffers of the same size, so refills and write-outs happen
        // at the same operations in both.
        const std::size_t buffer_size = 1 + round % 7;
        // The sizes run from 1 in round 0 to 7 in round 6 and then start again, so 8 bytes are
        // enough. Both arrays must outlive their streams, which are closed at the end of the
        // round.
        std::uint8_t file_buffer[8], memory_buffer[8];
        stream_set_buffer(file, file_buffer, buffer_size);
        stream_set_buffer(mem, memory_buffer, buffer_size);
        std::uint32_t seed = round * 2654435761u + 1;
        // Each stream has its own last byte read, so that a wrong read in one is not hidden by
        // pushing back the byte of the other.
        int file_read = -1, memory_read = -1;
        for (int step = 0; step < 300; ++step) {
            seed = seed * 1103515245u + 12345u;
            // The lowest bits of such a generator repeat after a few steps (bit 0 just
            // alternates), so they are dropped before the operation is picked.
            const std::uint32_t op = seed >> 4;
            // The two calls may run in either order, since the streams share nothing. The test
            // stops at the first difference, because later steps would start from unequal states.
            ASSERT_EQ(operate(mem, op, &memory_read), operate(file, op, &file_read)) << step;
        }
        ASSERT_EQ(stream_seek(file, 0), 0);
        ASSERT_EQ(stream_seek(mem, 0), 0);
        const bytes from_file = read_rest<bytes>(file);
        EXPECT_EQ(read_rest<bytes>(mem), from_file);
        // Compared before the close, so whatever the buffer held must have reached the memory by
        // the seek and the reads above.
        EXPECT_EQ(bytes(memory.begin(), memory.begin() + static_cast<long>(from_file.size())),
                  from_file)
            << "the file's bytes stand in the caller's memory from offset 0";
        EXPECT_EQ(stream_close(mem), 0);
        EXPECT_EQ(stream_close(file), 0);
        // Read by name only after the close, when nothing can still be held in the stream's
        // buffer.
        EXPECT_EQ(file_contents<bytes>(name), from_file);
    }
}

TEST_F(MemoryStream, MemoryReadsAsAFileOfItsContent) {
    const bytes data = pattern_bytes<bytes>(3000);
    const std::string name = at("in");
    std::FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    ASSERT_EQ(std::fclose(f), 0);
    // One byte makes each fill as short as it can be, 5 does not divide the 3000 bytes evenly by
    // words, and 0x4000 is larger than the whole content.
    for (std::size_t buffer_size : {std::size_t{1}, std::size_t{5}, std::size_t{0x4000}}) {
        SCOPED_TRACE(buffer_size);
        byte_stream* file = stream_open_read(name.c_str());
        byte_stream* mem = stream_open_memory(data.data(), data.size());
        ASSERT_NE(file, nullptr);
        ASSERT_NE(mem, nullptr);
        std::vector<std::uint8_t> file_buffer(buffer_size), memory_buffer(buffer_size);
        stream_set_buffer(file, file_buffer.data(), buffer_size);
        stream_set_buffer(mem, memory_buffer.data(), buffer_size);
        std::uint32_t seed = 77;
        int file_read = -1, memory_read = -1;
        for (int step = 0; step < 2000; ++step) {
            seed = seed * 1103515245u + 12345u;
            std::uint32_t op = seed >> 4;
            // Turns putc (6) into getw (4) and write (7) into the reading of words (5): an op of
            // 126 becomes 124. The flush stays in the mix.
            if (op % 10 == 6 || op % 10 == 7) op -= 2;  // reads only
            if (op % 10 == 8) op = op * 64 + 8;         // positions all over
            ASSERT_EQ(operate(mem, op, &memory_read), operate(file, op, &file_read)) << step;
        }
        // The content ends at 3000. The seek to 5000 itself succeeds; it is the read after it that
        // gives -1, with the end flag set and the error flag clear.
        EXPECT_EQ(stream_seek(mem, 5000), 0) << "past the end, as in a file";
        EXPECT_EQ(stream_getc(mem), -1);
        EXPECT_TRUE(stream_eof(mem));
        EXPECT_FALSE(stream_error(mem));
        EXPECT_EQ(stream_close(mem), 0);
        EXPECT_EQ(stream_close(file), 0);
    }
}

TEST_F(MemoryStream, MemoryForReadingTakesNoWrites) {
    const bytes data = pattern_bytes<bytes>(100);
    byte_stream* s = stream_open_memory(data.data(), data.size());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_write("abc", 3, s), 3u) << "held in the buffer";
    // The three bytes were accepted above without touching the memory, so the refusal shows only
    // here, when they have to go out. The close then reports it again.
    EXPECT_EQ(stream_flush(s), -1);
    EXPECT_TRUE(stream_error(s));
    EXPECT_EQ(stream_close(s), -1);
    EXPECT_EQ(data, pattern_bytes<bytes>(100));
}

TEST_F(MemoryStream, WritesPastTheCapacityFailAsOnAFullDisk) {
    const bytes data = pattern_bytes<bytes>(3000);
    bytes memory(1000);
    byte_stream* s = stream_create_memory(memory.data(), memory.size());
    ASSERT_NE(s, nullptr);
    std::vector<std::uint8_t> buffer(700);
    stream_set_buffer(s, buffer.data(), buffer.size());
    int failed_at = -1;
    // The putc that fills the buffer also writes it out. The one at 699 puts bytes 0 to 699 in
    // place; the one at 1399 has 700 more, of which only 300 fit below 1000, and returns the
    // failure itself.
    for (int i = 0; i < 3000 && failed_at < 0; ++i)
        if (stream_putc(data[static_cast<std::size_t>(i)], s) < 0) failed_at = i;
    EXPECT_EQ(failed_at, 1399) << "the second write-out of 700 is short";
    EXPECT_TRUE(stream_error(s));
    EXPECT_FALSE(stream_eof(s));
    // The error stays: with the flag set, later calls fail too, although the earlier bytes remain
    // in the memory.
    EXPECT_EQ(stream_putc('x', s), -1);
    EXPECT_EQ(stream_flush(s), -1);
    EXPECT_EQ(memory, bytes(data.begin(), data.begin() + 1000)) << "what fitted stays";
    EXPECT_EQ(stream_close(s), -1);

    s = stream_create_memory(memory.data(), memory.size());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_write(data.data(), 1000, s), 1000u);
    EXPECT_EQ(stream_flush(s), 0) << "exactly the capacity fits";
    EXPECT_EQ(stream_seek(s, 1000), 0);
    // The result is not checked, because the byte is only held at this point; the flush has to
    // place it at offset 1000, one past the last.
    stream_putc('x', s);
    EXPECT_EQ(stream_flush(s), -1);
    EXPECT_EQ(stream_seek(s, 2000), 0) << "positioning anywhere succeeds";
    // Without this the flush below could fail merely because of the error left by the one before,
    // and would prove nothing about position 2000.
    stream_clear_flags(s);
    stream_putc('x', s);
    EXPECT_EQ(stream_flush(s), -1) << "but nothing is written past the capacity";
    stream_close(s);
}

// A buffer of 64 bytes that keeps account of a write step of 16, after a
// seek to 4: the smaller buffer's fills end at 20, 32, 48 and so on, and
// only the writes it would have made by the position given go out; the
// larger one's own fill holds up to 64.
TEST_F(MemoryStream, WriteStepsMakeTheWritesOfTheSmallerBuffer) {
    const bytes data = pattern_bytes<bytes>(60);
    bytes memory(40);
    byte_stream* s = stream_create_memory(memory.data(), memory.size());
    ASSERT_NE(s, nullptr);
    std::vector<std::uint8_t> buffer(64);
    stream_set_buffer(s, buffer.data(), buffer.size());
    stream_set_write_step(s, 16);
    ASSERT_EQ(stream_seek(s, 4), 0);
    // Puts data[0] at offset 4 and leaves the position at 34, so an offset in the memory is always
    // 4 more than the index in data.
    ASSERT_EQ(stream_write(data.data(), 30, s), 30u);
    EXPECT_EQ(stream_write_steps(s, 3), 0) << "not looked at since the seek";
    EXPECT_EQ(stream_write_steps(s, 19), 0);
    EXPECT_EQ(memory, bytes(40)) << "no fill ended by 19";
    // Two bytes, at 32 and 33, belong to a fill that ends at 48 and so are not written yet.
    EXPECT_EQ(stream_write_steps(s, 34), 0);
    EXPECT_EQ(bytes(memory.begin() + 4, memory.begin() + 32),
              bytes(data.begin(), data.begin() + 28))
        << "the fills that ended at 20 and 32";
    EXPECT_EQ(bytes(memory.begin() + 32, memory.end()), bytes(8)) << "the rest stays held";
    // Takes the position to 62. That is still within the 64 bytes, so the larger buffer makes no
    // write of its own and the outcomes below come from the steps.
    ASSERT_EQ(stream_write(data.data() + 30, 28, s), 28u);
    EXPECT_EQ(stream_write_steps(s, 50), -1) << "the fill that ends at 48 meets the end at 40";
    // The answer depends on the position given, not on the last outcome: a failure at 48 is not
    // reported for 34, even after it has been met.
    EXPECT_EQ(stream_write_steps(s, 34), 0) << "looked at before that fill ended: no failure yet";
    EXPECT_EQ(stream_write_steps(s, 62), -1);
    // Of the failed fill from 32 to 48, the 8 bytes up to the capacity were still written, which
    // makes 36 in all.
    EXPECT_EQ(bytes(memory.begin() + 4, memory.end()), bytes(data.begin(), data.begin() + 36));
    stream_close(s);
}

// The room for writing in place ends where the write step's buffer would
// next write out, so that the writes it tells of are the same across it;
// the buffer's own first fill after a seek ends at one of those ends, not
// between two (a failed write there would show before the step's did); a
// fill made full in it is written out, and a failed stream gives none.
TEST_F(MemoryStream, RoomEndsWhereTheNextWriteIsDue) {
    const bytes data = pattern_bytes<bytes>(80);
    bytes memory(72);
    byte_stream* s = stream_create_memory(memory.data(), memory.size());
    ASSERT_NE(s, nullptr);
    std::vector<std::uint8_t> buffer(64);
    stream_set_buffer(s, buffer.data(), buffer.size());
    stream_set_write_step(s, 16);
    ASSERT_EQ(stream_seek(s, 4), 0);
    std::uint8_t* room = nullptr;
    ASSERT_EQ(stream_room(s, &room), 16u) << "the smaller buffer's first fill ends at 20";
    // The bytes are put straight into the stream's buffer; the position moves only with the
    // commit, here from 4 to 20.
    std::copy(data.begin(), data.begin() + 16, room);
    stream_commit(s, 16);
    EXPECT_EQ(stream_tell(s), 20u);
    EXPECT_EQ(memory, bytes(72)) << "held, as after stream_write";
    EXPECT_EQ(stream_room(s, &room), 12u) << "the next ends at 32";
    // Passes the ends at 32 and 48 and stops at 56. Nothing goes out at them, since
    // stream_write_steps is not called and the buffer is not full.
    ASSERT_EQ(stream_write(data.data() + 16, 36, s), 36u);
    // Asked for again after the write, since the place to fill has moved on.
    EXPECT_EQ(stream_room(s, &room), 8u) << "at 56: the next ends at 64, and the buffer's own";
    std::copy(data.begin() + 52, data.begin() + 60, room);
    EXPECT_EQ(memory, bytes(72)) << "all held yet";
    stream_commit(s, 8);
    EXPECT_EQ(bytes(memory.begin() + 4, memory.begin() + 64),
              bytes(data.begin(), data.begin() + 60))
        << "the full fill is written out at 64, not at 68";
    EXPECT_EQ(bytes(memory.begin() + 64, memory.end()), bytes(8));
    // Room is given without regard to the capacity of 72: the 16 bytes up to 80 are accepted, and
    // only the flush finds that 8 of them do not fit.
    EXPECT_EQ(stream_room(s, &room), 16u) << "at 64: the next ends at 80, inside the new fill";
    ASSERT_EQ(stream_write(data.data() + 60, 16, s), 16u);
    EXPECT_EQ(stream_flush(s), -1) << "past the capacity";
    EXPECT_EQ(stream_room(s, &room), 0u) << "no room once the error flag is set";
    stream_close(s);
}

TEST_F(MemoryStream, SeekGapsReadAsZeroBytes) {
    bytes memory(64, 0xAA);
    byte_stream* s = stream_create_memory(memory.data(), memory.size());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_seek(s, 28), 0);
    stream_write("tail", 4, s);
    EXPECT_EQ(stream_seek(s, 0), 0);
    // The 28 bytes before the text must read as 0 although the memory held 0xAA, and the reading
    // must stop at 32, the end of what was written, not at the capacity of 64.
    bytes expected(32, 0);
    const char tail[] = "tail";
    for (std::size_t i = 0; i < 4; ++i) expected[28 + i] = static_cast<std::uint8_t>(tail[i]);
    EXPECT_EQ(read_rest<bytes>(s), expected);
    EXPECT_EQ(stream_tell(s), 32u);
    EXPECT_EQ(memory[32], 0xAA) << "nothing past the end is touched";
    stream_close(s);
}

TEST_F(MemoryStream, CapturedStandardOutputIsTextInMemory) {
    // Runs in a child process, so the capture does not touch the output of the test program. Each
    // line feed gains a carriage return, even after one already there, so five characters become 7
    // bytes. Ten digits more make 17, one over the 16 bytes, and the flush fails; a new capture
    // must then start at 0 without the error.
    EXPECT_EXIT(
        {
            std::uint8_t memory[16];
            stream_capture_standard_output(memory, sizeof memory);
            stream_printf(std_output(), "a\nb%s", "\r\n");
            const bool flushed = stream_flush(std_output()) == 0;
            const bool right =
                stream_tell(std_output()) == 7 && std::string(memory, memory + 7) == "a\r\nb\r\r\n";
            stream_printf(std_output(), "0123456789");
            const bool overflowed = stream_flush(std_output()) == -1;
            stream_capture_standard_output(memory, sizeof memory);
            const bool fresh = !stream_error(std_output()) && stream_tell(std_output()) == 0;
            _exit(flushed && right && overflowed && fresh ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Run in a child: the standard input stays on memory afterwards.
bool fed_input_reads_as_text() {
    // The literal is split because \x1a followed directly by d would be read as one longer escape.
    // The length counts the d, which lies behind the end mark.
    const std::string text(
        "a\r\nb\r\r\n\rc\x1a"
        "d",
        11);
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    stream_feed_standard_input(data, text.size());
    // A carriage return is dropped only directly before a line feed: of the two after b the first
    // stays, and so does the one before c. The byte 0x1A ends the text, so d is never given.
    const bytes expected = {'a', '\n', 'b', '\r', '\n', '\r', 'c'};
    // The order matters: the reading has to reach the end before the flag is looked at, and a
    // further getc must still give -1 instead of going on to d.
    const bool right = read_rest<bytes>(std_input()) == expected && stream_eof(std_input()) &&
                       stream_getc(std_input()) == -1;
    // A byte pushed back at the end is given once, after which the end is met again.
    stream_ungetc('x', std_input());
    const bool pushed = stream_getc(std_input()) == 'x' && stream_getc(std_input()) == -1;
    // Feeding anew must forget the end reached before; with a size of 1 only the a is there.
    stream_feed_standard_input(data, 1);
    const bool fresh = stream_getc(std_input()) == 'a' && stream_getc(std_input()) == -1;
    return right && pushed && fresh;
}

TEST_F(MemoryStream, FedStandardInputIsTextFromMemory) {
    EXPECT_EXIT(_exit(fed_input_reads_as_text() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
