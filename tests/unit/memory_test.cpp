// Tests of the memory helpers: the pair search, in each of its forms that
// this processor runs, against a plain loop over every start and length of
// buffers dense in the bytes it looks for and at every place of a lone
// pair, so that each place inside and across its stretches of 16, 32, 64
// and 128 is met; the copy back against a byte-by-byte copy at every short
// distance.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "memory.h"

namespace {

const std::uint8_t* plain_find_pair(const std::uint8_t* data, std::size_t size, std::uint8_t first,
                                    std::uint8_t mask, std::uint8_t value) {
    for (std::size_t i = 0; i + 1 < size; ++i)
        if (data[i] == first && (data[i + 1] & mask) == value) return data + i;
    return nullptr;
}

// Each form of the pair search is a test of its own, skipped where this
// build or processor lacks it.
class pair_search_form : public testing::TestWithParam<pair_search> {
protected:
    void SetUp() override {
        if (GetParam() > widest_pair_search()) GTEST_SKIP() << "this build or processor lacks the form";
    }
    const std::uint8_t* find(const std::uint8_t* data, std::size_t size, std::uint8_t first, std::uint8_t mask,
                             std::uint8_t value) const {
        return mem_find_pair_in(GetParam(), data, size, first, mask, value);
    }
};

std::string form_name(const testing::TestParamInfo<pair_search>& info) {
    const char* const names[] = {"bytewise", "sse2", "avx2", "avx512"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(memory, pair_search_form,
                         testing::Values(pair_search::bytewise, pair_search::sse2, pair_search::avx2,
                                         pair_search::avx512),
                         form_name);

TEST_P(pair_search_form, agrees_with_a_plain_loop) {
    std::mt19937 rng(64);
    const std::uint8_t alphabet[] = {'$', '$', 'A', '_', '@', '`', 'M', 0x00, 0xFF, 'x'};
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint8_t> data(300);
        // Sparse rounds leave long stretches without a pair.
        const bool sparse = round % 2 == 0;
        for (std::uint8_t& b : data)
            b = sparse && rng() % 8 != 0 ? 'x' : alphabet[rng() % sizeof alphabet];
        for (std::size_t start = 0; start < 70; start += 3) {
            for (std::size_t size = 0; start + size <= data.size(); size += 1 + size / 8) {
                const std::uint8_t* at = data.data() + start;
                ASSERT_EQ(find(at, size, '$', 0xE0, 0x40), plain_find_pair(at, size, '$', 0xE0, 0x40))
                    << "round " << round << ", start " << start << ", size " << size;
            }
        }
    }
}

// One pair, or one first byte without its follower, at every place of a
// buffer whose start goes round every alignment: the places at the ends of
// the blocks of 16, 32, 64 and 128 bytes, where the byte after is in the
// next block or past the end, are all met.
TEST_P(pair_search_form, finds_a_lone_pair_at_every_place) {
    std::vector<std::uint8_t> data(320 + 128, 'x');
    for (std::size_t start = 0; start < 128; ++start) {
        const std::size_t size = 320;
        std::uint8_t* at = data.data() + start;
        for (std::size_t place = 0; place < size; ++place) {
            for (const std::uint8_t follower : {std::uint8_t{'A'}, std::uint8_t{'a'}}) {
                at[place] = '$';
                if (place + 1 < data.size() - start) at[place + 1] = follower;
                for (const std::size_t length : {size, place + 1, place + 2}) {
                    ASSERT_EQ(find(at, length, '$', 0xE0, 0x40),
                              plain_find_pair(at, length, '$', 0xE0, 0x40))
                        << "start " << start << ", place " << place << ", length " << length;
                }
                at[place] = 'x';
                if (place + 1 < data.size() - start) at[place + 1] = 'x';
            }
        }
    }
}

TEST_P(pair_search_form, takes_every_mask) {
    const std::uint8_t data[] = {0x80, 0x00, 0x80, 0x7F, 0x80, 0xFF};
    EXPECT_EQ(find(data, sizeof data, 0x80, 0x80, 0x00), data);
    EXPECT_EQ(find(data, sizeof data, 0x80, 0x7F, 0x7F), data + 2);
    EXPECT_EQ(find(data, sizeof data, 0x80, 0xFF, 0xFF), data + 4);
    EXPECT_EQ(find(data, sizeof data - 1, 0x80, 0xFF, 0xFF), nullptr);
    EXPECT_EQ(find(data, sizeof data, 0x80, 0x00, 0x00), data);
}

TEST(memory, copy_back_repeats_as_a_byte_by_byte_copy) {
    for (std::size_t distance = 1; distance <= 40; ++distance) {
        for (std::size_t length = 0; length <= 300; length += 1 + length / 16) {
            std::vector<std::uint8_t> got(400), want(400);
            for (std::size_t i = 0; i < got.size(); ++i) got[i] = want[i] = static_cast<std::uint8_t>(i * 7 + 1);
            const std::size_t at = 50;
            for (std::size_t i = 0; i < length; ++i) want[at + i] = want[at + i - distance];
            mem_copy_back(got.data() + at, distance, length);
            ASSERT_EQ(got, want) << "distance " << distance << ", length " << length;
        }
    }
}

}  // namespace
