// SPDX-License-Identifier: MIT
// Tests of the memory helpers: the copy back against a byte-by-byte copy at
// every short distance, the byte search against a plain loop.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "memory.h"

namespace {

TEST(Memory, CopyBackRepeatsAsAByteByByteCopy) {
    for (std::size_t distance = 1; distance <= 40; ++distance) {
        for (std::size_t length = 0; length <= 300; length += 1 + length / 16) {
            std::vector<std::uint8_t> got(400), want(400);
            for (std::size_t i = 0; i < got.size(); ++i)
                got[i] = want[i] = static_cast<std::uint8_t>(i * 7 + 1);
            const std::size_t at = 50;
            for (std::size_t i = 0; i < length; ++i) want[at + i] = want[at + i - distance];
            mem_copy_back(got.data() + at, distance, length);
            ASSERT_EQ(got, want) << "distance " << distance << ", length " << length;
        }
    }
}

TEST(Memory, FindByteGivesTheFirstWithinTheSize) {
    const std::uint8_t data[] = {'a', '$', 'b', '$', 0x00, 0xFF};
    EXPECT_EQ(mem_find_byte(data, '$', sizeof data), data + 1);
    EXPECT_EQ(mem_find_byte(data + 2, '$', 4), data + 3);
    EXPECT_EQ(mem_find_byte(data, 0xFF, sizeof data), data + 5);
    EXPECT_EQ(mem_find_byte(data, 0xFF, sizeof data - 1), nullptr);
    EXPECT_EQ(mem_find_byte(data, '$', 1), nullptr);
    EXPECT_EQ(mem_find_byte(data, 'a', 0), nullptr);
}

}  // namespace
