// SPDX-License-Identifier: MIT
// The pair search of pairs.h. It takes 256 bytes at a time where the
// processor has AVX-512 with VBMI, 128 where it has AVX2 (both asked at run
// time), 64 where it has SSE2, and from one first byte to the next
// elsewhere.
#include "pairs.h"

#include "memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define PAIRS_WIDE 1
#include <immintrin.h>
#endif

namespace {

// Whether the first byte at at, with at + 1 < end, is followed by a member
// and that by a byte that may come after it (or by the end).
bool completes(const std::uint8_t* at, const std::uint8_t* end, const pair_followers& followers) {
    return followers.member[at[1]] && (at + 2 == end || followers.after[at[2]]);
}

// From one first byte to the next by the platform's byte search, which
// the DOS build does with a string instruction: the first pair alone.
pair_run find_pair_bytewise(const std::uint8_t* data, std::size_t size, std::uint8_t first,
                            const pair_followers& followers) {
    const std::uint8_t* end = data + size;
    while (end - data >= 2) {
        const std::uint8_t* at =
            mem_find_byte(data, first, static_cast<std::size_t>(end - data - 1));
        if (at == nullptr) break;
        if (completes(at, end, followers)) return {at, 1};
        data = at + 1;
    }
    return {nullptr, 0};
}

#if defined(__SSE2__)
// The run of the places marked by the bits, counted from p, that complete
// a pair before end: the wide tests look at the range from the least
// member to the greatest, or at low six bits, not at the members
// themselves. At null when none does. Inline: a call from the wide forms
// would save and restore their vector registers for every part tested.
[[gnu::always_inline]] inline pair_run pairs_among(const std::uint8_t* p, std::uint64_t bits,
                                                   const std::uint8_t* end,
                                                   const pair_followers& followers) {
    std::uint64_t pairs = 0;
    for (; bits != 0; bits &= bits - 1) {
        const auto i = static_cast<unsigned>(__builtin_ctzll(bits));
        if (completes(p + i, end, followers)) pairs |= std::uint64_t{1} << i;
    }
    return {pairs != 0 ? p : nullptr, pairs};
}

// The bits of the bytes, among the 16 at p, at which a first byte is
// followed by a byte in the members' range; p[16] is read too.
unsigned pair_mask(const std::uint8_t* p, __m128i first, __m128i low, __m128i span) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i follows =
        _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(next, low), span), _mm_setzero_si128());
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, first), follows)));
}

// The search over data[*at, size) in blocks of 64 bytes: the pairs of the
// first block that holds one, or at null with *at where the blocks ended.
pair_run find_pair_narrow(const std::uint8_t* data, std::size_t size, std::size_t* at,
                          std::uint8_t first, const pair_followers& followers) {
    const __m128i first_v = _mm_set1_epi8(static_cast<char>(first));
    const __m128i low_v = _mm_set1_epi8(static_cast<char>(followers.low));
    const __m128i span_v = _mm_set1_epi8(static_cast<char>(followers.span));
    std::size_t block = *at;
    for (; block + 64 < size; block += 64) {
        const std::uint8_t* p = data + block;
        const std::uint64_t bits = pair_mask(p, first_v, low_v, span_v) |
                                   pair_mask(p + 16, first_v, low_v, span_v) << 16 |
                                   std::uint64_t{pair_mask(p + 32, first_v, low_v, span_v)} << 32 |
                                   std::uint64_t{pair_mask(p + 48, first_v, low_v, span_v)} << 48;
        if (bits == 0) continue;
        const pair_run found = pairs_among(p, bits, data + size, followers);
        if (found.at != nullptr) return found;
    }
    *at = block;
    return {nullptr, 0};
}
#endif

#if defined(PAIRS_WIDE)
// Zero at the bytes, among the 32 at p, at which a first byte is followed
// by a byte in the members' range, other values elsewhere; p[32]
// is read too.
__attribute__((target("avx2"))) __m256i pair_misses(const std::uint8_t* p, __m256i first,
                                                    __m256i low, __m256i span) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    return _mm256_or_si256(_mm256_xor_si256(here, first),
                           _mm256_subs_epu8(_mm256_sub_epi8(next, low), span));
}

__attribute__((target("avx2"))) std::uint64_t zero_bits(__m256i misses) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(misses, _mm256_setzero_si256())));
}

// The pairs among the 64 places from p, p[64] read too.
__attribute__((target("avx2"))) pair_run pairs_of_64(const std::uint8_t* p, const std::uint8_t* end,
                                                     __m256i first, __m256i low, __m256i span,
                                                     const pair_followers& followers) {
    return pairs_among(p,
                       zero_bits(pair_misses(p, first, low, span)) |
                           zero_bits(pair_misses(p + 32, first, low, span)) << 32,
                       end, followers);
}

// The search over data[0, size), size > 160, in blocks of 128 bytes from
// *at, where data + *at is the first place aligned to 32: the pairs of the
// first 64 places that hold one, or at null with *at where the blocks
// ended. The 64 bytes from data are tested at once, unaligned. The least of a block's four tests
// shows whether any place in it may hold a pair, with one branch.
__attribute__((target("avx2"))) pair_run find_pair_wide(const std::uint8_t* data, std::size_t size,
                                                        std::size_t* at, std::uint8_t first,
                                                        const pair_followers& followers) {
    const __m256i first_v = _mm256_set1_epi8(static_cast<char>(first));
    const __m256i low_v = _mm256_set1_epi8(static_cast<char>(followers.low));
    const __m256i span_v = _mm256_set1_epi8(static_cast<char>(followers.span));
    pair_run found = pairs_of_64(data, data + size, first_v, low_v, span_v, followers);
    if (found.at != nullptr) return found;
    std::size_t block = *at;
    for (; block + 128 < size; block += 128) {
        const std::uint8_t* p = data + block;
        const __m256i least =
            _mm256_min_epu8(_mm256_min_epu8(pair_misses(p, first_v, low_v, span_v),
                                            pair_misses(p + 32, first_v, low_v, span_v)),
                            _mm256_min_epu8(pair_misses(p + 64, first_v, low_v, span_v),
                                            pair_misses(p + 96, first_v, low_v, span_v)));
        if (zero_bits(least) == 0) continue;
        for (unsigned k = 0; k < 128; k += 64) {
            found = pairs_of_64(p + k, data + size, first_v, low_v, span_v, followers);
            if (found.at != nullptr) return found;
        }
    }
    *at = block;
    return {nullptr, 0};
}

// The widest form asks for VBMI, which looks bytes up in a table of 64.
#define PAIRS_WIDEST __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Blocks tested before the first of them is looked into (see below).
constexpr unsigned blocks_waiting = 3;

// The tables of pair_followers, in registers, and the places of the bytes
// one and two on from each of 64, counted in here and then in later.
struct wide_followers {
    __m512i first, by_low_bits, after_low_bits, one_on, two_on;
};

// The places in here and later of the bytes on from each of here's.
PAIRS_WIDEST __m512i places_on(unsigned by) {
    alignas(64) std::uint8_t places[64];
    for (unsigned i = 0; i < 64; ++i) places[i] = static_cast<std::uint8_t>(i + by);
    return _mm512_load_si512(places);
}

// Zero at the bytes of here at which a first byte is followed by a
// follower, other values elsewhere, where later holds the 64 bytes after
// here: the bytes that follow are picked from the two in one instruction,
// without a load across a cache line. A follower is the byte that
// by_low_bits holds at its low six bits. With after_too, the byte after
// the follower must also have the low six bits of one that may come after.
// (The lookup's zeroing form, with every lane kept, is the plain
// instruction: the plain intrinsic starts from an undefined vector, which
// the compiler warns of.)
template <bool after_too>
PAIRS_WIDEST __m512i pair_misses(__m512i here, __m512i later, const wide_followers& f) {
    const __mmask64 all = ~__mmask64{0};
    const __m512i next = _mm512_permutex2var_epi8(here, f.one_on, later);
    __m512i firsts = _mm512_xor_si512(here, f.first);
    if constexpr (after_too) {
        const __m512i third = _mm512_permutex2var_epi8(here, f.two_on, later);
        const __m512i misfits = _mm512_maskz_permutexvar_epi8(all, third, f.after_low_bits);
        firsts = _mm512_or_si512(firsts, misfits);
    }
    const __m512i found = _mm512_maskz_permutexvar_epi8(all, next, f.by_low_bits);
    return _mm512_ternarylogic_epi32(firsts, found, next, 0xF6);  // a | (b ^ c)
}

PAIRS_WIDEST std::uint64_t zero_bits(__m512i misses) {
    return _mm512_testn_epi8_mask(misses, misses);
}

// The search over data[0, size), size > 160, for followers told apart by
// their low six bits, in blocks of 256 bytes from *at, the first place
// aligned to 64: the pairs of the first 64 places that hold one, or at
// null with *at where the blocks ended.
// The 64 bytes before the first block are tested at once, unaligned. Each
// block takes five aligned loads, the fifth for the bytes after its last,
// and one branch on the least of its four tests; only a block that may
// hold a pair is tested again, 64 bytes at a time and with the byte after
// the follower, which passes over most of them without a branch the
// processor can't foresee. The branch on a block's test comes
// blocks_waiting blocks later, on a result long known: right after the
// test, each block that may hold a pair, which no processor foresees,
// would throw away the work begun on the blocks after it. The blocks are
// still looked into in their order.
PAIRS_WIDEST pair_run find_pair_widest(const std::uint8_t* data, std::size_t size, std::size_t* at,
                                       std::uint8_t first, const pair_followers& followers) {
    const wide_followers wide{
        _mm512_set1_epi8(static_cast<char>(first)), _mm512_loadu_si512(followers.by_low_bits),
        _mm512_loadu_si512(followers.after_low_bits), places_on(1), places_on(2)};
    const auto misses = [&](__m512i here, __m512i later)
                            PAIRS_WIDEST { return pair_misses<false>(here, later, wide); };
    const auto pairs = [&](const std::uint8_t* p, __m512i here, __m512i later) PAIRS_WIDEST {
        return pairs_among(p, zero_bits(pair_misses<true>(here, later, wide)), data + size,
                           followers);
    };
    pair_run found = pairs(data, _mm512_loadu_si512(data), _mm512_loadu_si512(data + 64));
    if (found.at != nullptr) return found;
    const auto look_into = [&](const std::uint8_t* p) PAIRS_WIDEST -> pair_run {
        for (const std::uint8_t* q = p; q < p + 256; q += 64) {
            const pair_run in_part = pairs(q, _mm512_load_si512(q), _mm512_load_si512(q + 64));
            if (in_part.at != nullptr) return in_part;
        }
        return {nullptr, 0};
    };
    // The tests of the last blocks_waiting blocks, the oldest first.
    std::uint64_t waiting[blocks_waiting] = {};
    std::size_t block = *at;
    for (; block + 320 <= size; block += 256) {
        const std::uint8_t* p = data + block;
        const __m512i b0 = _mm512_load_si512(p), b1 = _mm512_load_si512(p + 64);
        const __m512i b2 = _mm512_load_si512(p + 128), b3 = _mm512_load_si512(p + 192);
        const __m512i least = _mm512_min_epu8(
            _mm512_min_epu8(misses(b0, b1), misses(b1, b2)),
            _mm512_min_epu8(misses(b2, b3), misses(b3, _mm512_load_si512(p + 256))));
        if (waiting[0] != 0) {
            found = look_into(p - 256 * blocks_waiting);
            if (found.at != nullptr) return found;
        }
        for (unsigned i = 1; i < blocks_waiting; ++i) waiting[i - 1] = waiting[i];
        waiting[blocks_waiting - 1] = zero_bits(least);
    }
    for (unsigned i = 0; i < blocks_waiting; ++i) {
        if (waiting[i] == 0) continue;
        found = look_into(data + block - 256 * (blocks_waiting - i));
        if (found.at != nullptr) return found;
    }
    *at = block;
    return {nullptr, 0};
}
#endif

}  // namespace

pair_followers followers_of(const bool* member, const bool* after) {
    pair_followers followers{member, after, 0, 0, true, {}, {}};
    for (unsigned v = 0; v < 64; ++v) {
        followers.by_low_bits[v] = static_cast<std::uint8_t>((v + 1) & 63u);
        followers.after_low_bits[v] = 0xFF;
    }
    for (unsigned c = 0; c < 256; ++c)
        if (after[c]) followers.after_low_bits[c & 63u] = 0;
    unsigned least = 0;
    unsigned greatest = 0;
    for (unsigned b = 256; b-- > 0;) {
        if (!member[b]) continue;
        if (greatest == 0) greatest = b;
        least = b;
        std::uint8_t& entry = followers.by_low_bits[b & 63u];
        if ((entry & 63u) == (b & 63u)) followers.low_bits_tell = false;
        entry = static_cast<std::uint8_t>(b);
    }
    followers.low = static_cast<std::uint8_t>(least);
    followers.span = static_cast<std::uint8_t>(greatest - least);
    return followers;
}

pair_search widest_pair_search() {
#if defined(PAIRS_WIDE)
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi"))
        return pair_search::avx512;
    if (__builtin_cpu_supports("avx2")) return pair_search::avx2;
#endif
#if defined(__SSE2__)
    return pair_search::sse2;
#else
    return pair_search::bytewise;
#endif
}

pair_run mem_find_pairs(const std::uint8_t* data, std::size_t size, std::uint8_t first,
                        const pair_followers& followers) {
    return mem_find_pairs_in(widest_pair_search(), data, size, first, followers);
}

pair_run mem_find_pairs_in([[maybe_unused]] pair_search form, const std::uint8_t* data,
                           std::size_t size, std::uint8_t first, const pair_followers& followers) {
    std::size_t at = 0;
    pair_run found{nullptr, 0};
#if defined(PAIRS_WIDE)
    // The widest form tells followers apart by their low six bits alone
    // (as the keyword names' first letters are); where two share them, the
    // AVX2 form takes its place.
    if (form == pair_search::avx512 && !followers.low_bits_tell) form = pair_search::avx2;
    if (size > 160 && form == pair_search::avx512) {
        at = (64 - (reinterpret_cast<std::uintptr_t>(data) & 63u)) & 63u;
        found = find_pair_widest(data, size, &at, first, followers);
    } else if (size > 160 && form == pair_search::avx2) {
        at = (32 - (reinterpret_cast<std::uintptr_t>(data) & 31u)) & 31u;
        found = find_pair_wide(data, size, &at, first, followers);
    }
#endif
#if defined(__SSE2__)
    if (found.at == nullptr && form != pair_search::bytewise)
        found = find_pair_narrow(data, size, &at, first, followers);
#endif
    return found.at != nullptr ? found : find_pair_bytewise(data + at, size - at, first, followers);
}
