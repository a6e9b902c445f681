// SPDX-License-Identifier: MIT
// The scanner's pair search: the first place where a byte (the dollar sign)
// is followed by one of a set of bytes (the keyword names' first letters)
// and that by one that may come after it, in the widest form the processor
// offers.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes that may follow a pair's first byte: those b with member[b]
// (a table of 256), all of them from low to low + span; the bytes that may
// come after such a follower: those c with after[c]; where no two
// followers share their low six bits (low_bits_tell), the follower with
// each value of those bits, by_low_bits[v], or a byte whose low six bits
// are not v where none has them; and after_low_bits[v], zero where some
// byte that may come after has the low six bits v, 0xFF elsewhere.
struct pair_followers {
    const bool* member;
    const bool* after;
    std::uint8_t low;
    std::uint8_t span;
    bool low_bits_tell;
    std::uint8_t by_low_bits[64];
    std::uint8_t after_low_bits[64];
};

// The followers marked in member and the bytes after them marked in after,
// tables of 256 that must outlive the result, with the range that holds
// all followers and the tables of both by their low six bits.
pair_followers followers_of(const bool* member, const bool* after);

// A pair is a position i of data[0, size), with i + 1 < size, at which
// data[i] is first, data[i + 1] one of the followers and data[i + 2],
// unless i + 2 is size, may come after it. A run gives pairs among the 64
// places from at: bit k of bits set where at + k is one.
// Without SSE2 the one form marks the first pair alone, so 32 bits hold
// its run: a 16-bit build does 64-bit work in many instructions.
#if defined(__SSE2__)
using pair_bits = std::uint64_t;
#else
using pair_bits = std::uint32_t;
#endif
struct pair_run {
    const std::uint8_t* at;
    pair_bits bits;
};

// The run of the first pair, or at null when there is none: a search for a
// byte and what may follow it, in one pass. No place before the lowest bit
// of bits is a pair. Among the 64 places from at, bits marks either the
// first pair alone (bits is 1) or every pair, as the form finds them; so
// the search goes on after the first pair in the one case, at at + 64 in
// the other.
pair_run mem_find_pairs(const std::uint8_t* data, std::size_t size, std::uint8_t first,
                        const pair_followers& followers);

// The place of the lowest set bit of a run's bits, which are nonzero.
inline unsigned lowest_place(pair_bits bits) {
#if defined(__SSE2__)
    return static_cast<unsigned>(__builtin_ctzll(bits));
#else
    return static_cast<unsigned>(__builtin_ctz(bits));
#endif
}

// The forms of the pair search, from the plainest to the widest: one first
// byte to the next, then 16, 32 and 64 bytes in one test (the last with
// each follower looked up by its low six bits; where two followers share
// them, the avx2 form takes its place).
enum class pair_search { bytewise, sse2, avx2, avx512 };

// The widest form that this build and the processor running it offer; it
// is the one mem_find_pairs takes.
pair_search widest_pair_search();

// mem_find_pairs in the given form, one that widest_pair_search() allows
// (no wider): the same first pair in every form.
pair_run mem_find_pairs_in(pair_search form, const std::uint8_t* data, std::size_t size,
                           std::uint8_t first, const pair_followers& followers);
