// SPDX-License-Identifier: MIT
// Tests of the pair search, in each of its forms that this processor runs,
// against a plain loop over every start and length of buffers dense in the
// bytes it looks for and at every place of a lone pair, so that each place
// inside and across its stretches of 16, 32, 64, 128 and 256 is met.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "pairs.h"

namespace {

const std::uint8_t* plain_find_pair(const std::uint8_t* data, std::size_t size, std::uint8_t first,
                                    const bool* member, const bool* after) {
    for (std::size_t i = 0; i + 1 < size; ++i)
        if (data[i] == first && member[data[i + 1]] && (i + 2 == size || after[data[i + 2]]))
            return data + i;
    return nullptr;
}

// A table of followers holding the given bytes.
struct member_table {
    bool member[256] = {};
    explicit member_table(std::initializer_list<int> bytes) {
        for (const int b : bytes) member[b] = true;
    }
};

// The bytes that open the keyword names: 'M' lies between two of them and
// is none, '@' and '_' lie just outside their range, 0xC1 has the low six
// bits of 'A'; the same with 0xC1 too, where the low bits no longer tell
// the followers apart. Some that may come after them, and any byte.
const member_table letters({'A', 'D', 'H', 'I', 'L', 'R', 'S'});
const member_table letters_sharing_bits({'A', 'D', 'H', 'I', 'L', 'R', 'S', 0xC1});
const member_table seconds({'d', 'e', 'S', '$'});
const struct any_table {
    bool member[256];
    any_table() {
        for (bool& b : member) b = true;
    }
} any;

// Each form of the pair search is a test of its own, skipped where this
// build or processor lacks it.
class PairSearchForm : public testing::TestWithParam<pair_search> {
  protected:
    void SetUp() override {
        if (GetParam() > widest_pair_search())
            GTEST_SKIP() << "this build or processor lacks the form";
    }
    // The first pair of the run, its other marks checked against the plain
    // loop: each a pair and, unless the first is marked alone, every pair
    // of the 64 places.
    const std::uint8_t* find(const std::uint8_t* data, std::size_t size, std::uint8_t first,
                             const bool* member, const bool* after = any.member) const {
        const pair_run run =
            mem_find_pairs_in(GetParam(), data, size, first, followers_of(member, after));
        if (run.at == nullptr) {
            EXPECT_EQ(run.bits, 0u);
            return nullptr;
        }
        EXPECT_NE(run.bits, 0u);
        const auto base = static_cast<std::size_t>(run.at - data);
        for (std::size_t k = 0; k < 64; ++k) {
            const bool marked = (run.bits >> k & 1u) != 0;
            const bool pair = base + k < size && plain_find_pair(run.at + k, size - base - k, first,
                                                                 member, after) == run.at + k;
            if (marked || run.bits != 1) {
                EXPECT_EQ(marked, pair) << "place " << k << " of the run";
            }
        }
        return run.at + __builtin_ctzll(run.bits);
    }
};

std::string form_name(const testing::TestParamInfo<pair_search>& info) {
    const char* const names[] = {"bytewise", "sse2", "avx2", "avx512"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Pairs, PairSearchForm,
                         testing::Values(pair_search::bytewise, pair_search::sse2,
                                         pair_search::avx2, pair_search::avx512),
                         form_name);

TEST_P(PairSearchForm, AgreesWithAPlainLoop) {
    std::mt19937 rng(64);
    const std::uint8_t alphabet[] = {'$', '$', 'A',  'S',  '_',  '@', '`',
                                     'M', 'd', 0x00, 0xFF, 0xC1, 'x'};
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint8_t> data(700);
        // Sparse rounds leave long stretches without a pair.
        const bool sparse = round % 2 == 0;
        for (std::uint8_t& b : data)
            b = sparse && rng() % 8 != 0 ? 'x' : alphabet[rng() % sizeof alphabet];
        for (std::size_t start = 0; start < 70; start += 3) {
            for (std::size_t size = 0; start + size <= data.size(); size += 1 + size / 8) {
                const std::uint8_t* at = data.data() + start;
                for (const bool* member : {letters.member, letters_sharing_bits.member}) {
                    for (const bool* after : {any.member, seconds.member}) {
                        ASSERT_EQ(find(at, size, '$', member, after),
                                  plain_find_pair(at, size, '$', member, after))
                            << "round " << round << ", start " << start << ", size " << size
                            << (member == letters.member ? "" : ", 0xC1 a member")
                            << (after == any.member ? "" : ", with bytes after");
                    }
                }
            }
        }
    }
}

// One pair, or one first byte followed by a byte that is no member, then
// a byte that may come after it or not, at every place of a buffer whose
// start goes round every alignment: the places at the ends of the blocks
// of 16, 32, 64, 128 and 256 bytes, where the bytes after are in the next
// block or past the end, are all met. Around it, plain bytes, or first
// bytes each followed by a byte in the members' range that is not a
// member, which every block must pass over.
TEST_P(PairSearchForm, FindsALonePairAtEveryPlace) {
    for (const std::uint8_t background : {std::uint8_t{'x'}, std::uint8_t{'M'}}) {
        std::vector<std::uint8_t> data(64 + 640 + 2);  // every start, the longest length
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = background == 'x' || i % 2 == 1 ? background : std::uint8_t{'$'};
        const std::vector<std::uint8_t> plain = data;
        for (std::size_t start = 0; start < 64; ++start) {
            const std::size_t size = 640;
            std::uint8_t* at = data.data() + start;
            for (std::size_t place = 0; place < size; ++place) {
                for (const std::uint8_t follower :
                     {std::uint8_t{'A'}, std::uint8_t{'a'}, std::uint8_t{'@'}}) {
                    for (const std::uint8_t third : {std::uint8_t{'d'}, std::uint8_t{'q'}}) {
                        at[place] = '$';
                        if (place + 1 < data.size() - start) at[place + 1] = follower;
                        if (place + 2 < data.size() - start) at[place + 2] = third;
                        for (const std::size_t length : {size, place + 1, place + 2, place + 3}) {
                            ASSERT_EQ(
                                find(at, length, '$', letters.member, seconds.member),
                                plain_find_pair(at, length, '$', letters.member, seconds.member))
                                << "background " << background << ", start " << start << ", place "
                                << place << ", third " << third << ", length " << length;
                        }
                        data = plain;
                        at = data.data() + start;
                    }
                }
            }
        }
    }
}

// Pairs far into a buffer of many blocks, where a block is tested well
// before it is looked into: one pair, or two a gap apart, of which the
// first is the one to find; both backgrounds as above, the second keeping
// every block busy in the forms that test a range.
TEST_P(PairSearchForm, FindsTheFirstPairOfALongBuffer) {
    constexpr std::size_t size = 4096;
    std::vector<std::size_t> places;
    for (std::size_t place = 0; place < size; place += 61) places.push_back(place);
    for (std::size_t end = 256; end < size; end += 768) {
        places.push_back(end - 1);
        places.push_back(end);
    }
    for (const std::uint8_t background : {std::uint8_t{'x'}, std::uint8_t{'M'}}) {
        std::vector<std::uint8_t> plain(64 + size + 2);
        for (std::size_t i = 0; i < plain.size(); ++i)
            plain[i] = background == 'x' || i % 2 == 1 ? background : std::uint8_t{'$'};
        for (const std::size_t start : std::vector<std::size_t>{0, 1, 33, 63}) {
            for (const std::size_t place : places) {
                for (const std::size_t gap :
                     std::vector<std::size_t>{0, 2, 64, 255, 256, 512, 1024}) {
                    std::vector<std::uint8_t> data = plain;
                    std::uint8_t* at = data.data() + start;
                    for (const std::size_t pair : {place, place + gap}) {
                        if (pair + 2 >= size) continue;
                        at[pair] = '$';
                        at[pair + 1] = 'A';
                        at[pair + 2] = 'd';
                    }
                    for (const std::size_t length : {size, place + 1, place + 2}) {
                        ASSERT_EQ(find(at, length, '$', letters.member, seconds.member),
                                  plain_find_pair(at, length, '$', letters.member, seconds.member))
                            << "background " << background << ", start " << start << ", place "
                            << place << ", gap " << gap << ", length " << length;
                    }
                }
            }
        }
    }
}

// Sets of followers of one byte, at either end of the byte values, or
// spread over them with other bytes between, or none at all; and every
// member of each lies in the range that the wide tests take.
TEST_P(PairSearchForm, TakesEverySet) {
    std::vector<std::uint8_t> data(400, 0x80);
    data[150] = 0x00;
    data[250] = 0x7F;
    data[350] = 0xFF;
    const struct {
        member_table followers;
        std::size_t found;
    } cases[] = {
        {member_table({0x00}), 149}, {member_table({0x7F, 0xFF}), 249},
        {member_table({0xFF}), 349}, {member_table({0x00, 0x7F, 0xFF}), 149},
        {member_table({0x80}), 0},   {member_table({}), 400},
    };
    for (const auto& c : cases) {
        const pair_followers followers = followers_of(c.followers.member, any.member);
        for (int b = 0; b < 256; ++b) {
            if (!c.followers.member[b]) continue;
            EXPECT_LE(static_cast<std::uint8_t>(b - followers.low), followers.span) << "byte " << b;
        }
        for (const std::size_t start : {std::size_t{0}, std::size_t{7}}) {
            const std::uint8_t* want =
                c.found == 400 ? nullptr : data.data() + (c.found > start ? c.found : start);
            EXPECT_EQ(find(data.data() + start, data.size() - start, 0x80, c.followers.member),
                      want)
                << "found " << c.found << ", start " << start;
        }
    }
    EXPECT_EQ(find(data.data(), 350, 0x80, member_table({0xFF}).member), nullptr);
}

}  // namespace
