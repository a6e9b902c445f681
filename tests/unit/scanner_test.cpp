// SPDX-License-Identifier: MIT
// Differential tests of the keyword scanner: random and adversarial inputs
// are scanned from real files by scan_for_keywords, at several stream buffer
// sizes, and by the plain model of the scanner (tests/tools/scan_model.h),
// which reads one byte at a time; the listings (stdout bytes), the counts
// and the stream's end state must agree.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kwpeek.h"
#include "stream.h"

#include "helpers.h"
#include "scan_model.h"

namespace {

class ScannerTest : public ScratchDir {
  protected:
    ScannerTest() : ScratchDir("kwpeek-scanner") {}

    // Scans a file holding data through a stream with a buffer of size bytes
    // (0: the stream's own). push_back: the first byte is read and pushed
    // back before the scan.
    scan_listing scan(const std::string& data, std::size_t size, bool push_back = false) {
        byte_stream* s = stream_open_read(make_file("in", data).c_str());
        EXPECT_NE(s, nullptr);
        if (s == nullptr) return {"", -1};
        buffer_.assign(size + 1, 0xEE);
        if (size != 0) stream_set_buffer(s, buffer_.data(), size);
        if (push_back) stream_ungetc(stream_getc(s), s);
        scan_listing result{"", 0};
        result.printed = capture_output([&] { result.count = scan_for_keywords(s); });
        EXPECT_EQ(stream_getc(s), -1) << "the scan reads to the end";
        EXPECT_TRUE(stream_eof(s));
        EXPECT_EQ(buffer_[size], 0xEE) << "nothing written past the buffer";
        stream_close(s);
        return result;
    }

    // Scans data at every buffer size and against the model.
    void check(const std::string& data, const std::string& name) {
        const scan_listing expected = model_scan(data);
        for (std::size_t size : sizes_) {
            SCOPED_TRACE(name + ", buffer " + std::to_string(size));
            const scan_listing got = scan(data, size, size % 2 == 1);
            ASSERT_EQ(got.printed, expected.printed);
            ASSERT_EQ(got.count, expected.count);
        }
    }

    const std::vector<std::size_t> sizes_ = {0,   1,   2,   3,   7,   64,   173,
                                             174, 175, 176, 177, 255, 4096, 0x4000};
    std::vector<std::uint8_t> buffer_;
};

// Bytes that matter to the scan, much denser than in real files.
std::string dense_noise(std::mt19937& rng, std::size_t length) {
    static const char special[] = {'$', '$', '$', '\n', '\0', 0x1A, ':', '\r', ' '};
    std::string out;
    while (out.size() < length) {
        const auto pick = rng() % 100;
        if (pick < 35) {
            out += special[rng() % sizeof special];
        } else if (pick < 55) {
            std::string name = keyword_names[rng() % 10];
            if (rng() % 4 == 0) name[rng() % name.size()] ^= 0x20;  // a near miss
            out += name;
            if (rng() % 3 != 0) out += ':';
        } else if (pick < 60) {
            out += std::string(160 + rng() % 20, static_cast<char>('a' + rng() % 26));
        } else {
            out += static_cast<char>(rng() % 256);
        }
    }
    return out;
}

// A keyword string with between bytes between its two dollar signs (at
// least the name and colon), its value made of filler.
std::string keyword_string(const std::string& name, std::size_t between, char filler) {
    std::string s = "$" + name + ":";
    while (s.size() < between + 1) s += filler;
    return s + "$";
}

TEST_F(ScannerTest, ModelAgreesWithTheDescribedCases) {
    EXPECT_EQ(model_scan("$$Id: x $").printed, " $Id: x $\r\n");
    EXPECT_EQ(model_scan("$Id: a $Date: b $").count, 1);
    EXPECT_EQ(model_scan(keyword_string("Id", 173, 'v')).count, 1);
    EXPECT_EQ(model_scan(keyword_string("Id", 174, 'v')).count, 0);
    EXPECT_EQ(model_scan(std::string("$Id: ab\0cd $", 12)).printed, " $Id: ab\r\n");
    EXPECT_EQ(model_scan("$Id: a\nb $").count, 0);
}

TEST_F(ScannerTest, RandomInputsDenseInTheBytesThatMatter) {
    std::mt19937 rng(20261220);
    for (int round = 0; round < 60; ++round) {
        const std::string data = dense_noise(rng, 1 + rng() % 9000);
        check(data, "round " + std::to_string(round));
    }
}

TEST_F(ScannerTest, CandidatesOf168To177Bytes) {
    std::mt19937 rng(177);
    std::string data;
    for (std::size_t between = 166; between <= 180; ++between) {
        for (const char* name : keyword_names) {
            data += keyword_string(name, between, 'v');
            data += "x";
            // The same with a line feed, a zero byte or a dollar sign at the
            // last place before the closing one.
            std::string s = keyword_string(name, between, 'w');
            for (char end : {'\n', '\0', '$'}) {
                s[s.size() - 2] = end;
                data += s + dense_noise(rng, rng() % 4);
            }
        }
    }
    check(data, "all lengths");
}

TEST_F(ScannerTest, StringsStraddleABufferEndAtEveryOffset) {
    const std::string strings[] = {
        keyword_string("Id", 173, 'v'),
        keyword_string("Revision", 174, 'v'),
        "$$Id: x $",
        "$Id: a\nb $Date: c $",
        std::string("$Id:\0$", 6),
        "$Header: open to the end",
    };
    for (std::size_t size : {64u, 256u, 4096u}) {
        for (const std::string& s : strings) {
            std::string all;
            const std::size_t first = size > 200 ? size - 200 : 0;
            for (std::size_t lead = first; lead <= size + 2; ++lead) {
                const std::string data = std::string(lead, '.') + s + "$State: x $";
                const scan_listing expected = model_scan(data);
                const scan_listing got = scan(data, size);
                ASSERT_EQ(got.printed, expected.printed) << "buffer " << size << ", lead " << lead;
                ASSERT_EQ(got.count, expected.count) << "buffer " << size << ", lead " << lead;
            }
        }
    }
}

TEST_F(ScannerTest, ABytePushedBackBeforeTheScanIsScannedFirst) {
    for (const std::string data : {"$Id: x $", "Id: x $", "$", ""}) {
        for (std::size_t size : {0u, 1u, 4096u}) {
            const scan_listing got = scan(data, size, true);
            EXPECT_EQ(got.printed, model_scan(data).printed) << data << ", buffer " << size;
        }
    }
}

}  // namespace
