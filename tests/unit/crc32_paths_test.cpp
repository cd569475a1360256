// Every CRC path this build holds, run on this CPU when it can, against the
// bit-at-a-time reference or the byte-wise table step.
#include "crc32/crc32_fold_constants.h"
#include "crc32/crc32_paths.h"

#include "shared/crc32_reference.h"
#include "shared/test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

class Crc32Path : public ::testing::TestWithParam<crc32_path> {
protected:
    void SetUp() override
    {
        if (!crc32_path_supported(GetParam())) {
            GTEST_SKIP() << "path " << crc32_path_name(GetParam()) << " is not available in this build or on this CPU";
        }
    }

    std::uint32_t run(std::uint32_t crc, const std::uint8_t* data, std::size_t size) const
    {
        return crc32_path_update(GetParam(), crc, data, size);
    }
};

// Lengths either side of each path's block sizes and thresholds: 16-byte
// blocks, the 64-byte folding threshold, 128-byte, 256-byte and 512-byte
// strides (512 bytes is also where the 512-bit path takes over from the
// 256-bit one), and up to seven whole registers after the last round.
std::vector<std::size_t> lengths_around_block_edges()
{
    std::vector<std::size_t> lengths;
    for (std::size_t edge : {16u, 32u, 64u, 128u, 256u, 384u, 512u, 1024u, 1472u, 2048u, 4096u}) {
        for (std::size_t delta = 0; delta <= 17; ++delta) {
            lengths.push_back(edge + delta);
            if (delta <= edge) {
                lengths.push_back(edge - delta);
            }
        }
    }
    return lengths;
}

TEST_P(Crc32Path, EveryLengthUpTo1024MatchesTheBitwiseReference)
{
    std::mt19937 rng(1024);
    const auto pool = random_bytes(rng, 1024 + 64);
    for (std::size_t length = 0; length <= 1024; ++length) {
        const std::size_t offset = length % 64;
        const auto start = static_cast<std::uint32_t>(rng());
        ASSERT_EQ(run(start, pool.data() + offset, length),
                  crc32_msb_0x04c11db7_bitwise(pool.data() + offset, length, start))
            << "length " << length << " offset " << offset;
    }
}

TEST_P(Crc32Path, EveryStartOffsetAroundBlockEdges)
{
    std::mt19937 rng(64);
    const auto pool = random_bytes(rng, 4200 + 64);
    for (std::size_t offset = 0; offset < 64; ++offset) {
        for (std::size_t length : lengths_around_block_edges()) {
            ASSERT_EQ(run(0xFFFFFFFFu, pool.data() + offset, length),
                      crc32_msb_0x04c11db7_bitwise(pool.data() + offset, length))
                << "length " << length << " offset " << offset;
        }
    }
}

TEST_P(Crc32Path, RandomLengthsUpToFourMiBMatchTheTableStep)
{
    std::mt19937 rng(4 << 20);
    const auto pool = random_bytes(rng, (4 << 20) + 64);
    std::uniform_int_distribution<std::size_t> length_of(0, 4 << 20);
    std::uniform_int_distribution<std::size_t> offset_of(0, 63);
    for (int round = 0; round < 12; ++round) {
        const std::size_t length = length_of(rng);
        const std::size_t offset = offset_of(rng);
        ASSERT_EQ(run(0xFFFFFFFFu, pool.data() + offset, length),
                  crc32_path_update(crc32_path::bytewise, 0xFFFFFFFFu, pool.data() + offset, length))
            << "length " << length << " offset " << offset;
    }
}

// Long inputs take the prefetching rounds first and the plain ones for the
// last few KiB: lengths either side of where each starts and stops.
TEST_P(Crc32Path, LongInputsAroundThePrefetchEdgesMatchTheTableStep)
{
    constexpr std::size_t minimum = crc32_fold_prefetch_minimum;
    constexpr std::size_t distance = crc32_fold_prefetch_distance;
    std::mt19937 rng(minimum);
    const auto pool = random_bytes(rng, minimum + 2 * distance + 64);
    for (std::size_t length : {minimum - 16, minimum - 1, minimum, minimum + 15, minimum + distance - 1,
                               minimum + distance + 255, minimum + distance + 273, minimum + 2 * distance}) {
        const std::size_t offset = length % 61;
        ASSERT_EQ(run(0xFFFFFFFFu, pool.data() + offset, length),
                  crc32_path_update(crc32_path::slice16, 0xFFFFFFFFu, pool.data() + offset, length))
            << "length " << length;
    }
}

TEST_P(Crc32Path, ArbitrarySplitsGiveTheSameRegister)
{
    std::mt19937 rng(5);
    const auto data = random_bytes(rng, 70000);
    const std::uint32_t whole = crc32_msb_0x04c11db7_bitwise(data.data(), data.size());
    for (int round = 0; round < 40; ++round) {
        std::vector<std::size_t> cuts{0, data.size()};
        std::uniform_int_distribution<std::size_t> cut(0, data.size());
        for (int i = 0; i < 6; ++i) {
            cuts.push_back(cut(rng));
        }
        std::sort(cuts.begin(), cuts.end());
        std::uint32_t crc = 0xFFFFFFFFu;
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            crc = run(crc, data.data() + cuts[i], cuts[i + 1] - cuts[i]);
        }
        ASSERT_EQ(crc, whole) << "round " << round;
    }
}

// Two pages, the second inaccessible: data placed to end at the boundary
// faults on any read past its end instead of passing unnoticed.
// `size` readable bytes (a whole number of pages) followed by a page that
// faults on any access.
struct guarded_page {
    std::uint8_t* base;
    std::size_t size;
    std::size_t guard;
};

guarded_page map_guarded_page(std::size_t at_least)
{
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const std::size_t page = info.dwPageSize;
    const std::size_t size = (at_least + page - 1) / page * page;
    auto* base =
        static_cast<std::uint8_t*>(VirtualAlloc(nullptr, size + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD previous = 0;
    if (base == nullptr || !VirtualProtect(base + size, page, PAGE_NOACCESS, &previous)) {
        return {nullptr, 0, 0};
    }
#else
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size = (at_least + page - 1) / page * page;
    void* mapping = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return {nullptr, 0, 0};
    }
    auto* base = static_cast<std::uint8_t*>(mapping);
    if (mprotect(base + size, page, PROT_NONE) != 0) {
        return {nullptr, 0, 0};
    }
#endif
    return {base, size, page};
}

void unmap_guarded_page(guarded_page mapping)
{
#if defined(_WIN32)
    VirtualFree(mapping.base, 0, MEM_RELEASE);
#else
    munmap(mapping.base, mapping.size + mapping.guard);
#endif
}

TEST_P(Crc32Path, ReadsNothingPastTheEnd)
{
    const guarded_page mapping = map_guarded_page(1);
    ASSERT_NE(mapping.base, nullptr);
    std::mt19937 rng(4096);
    const auto fill = random_bytes(rng, mapping.size);
    std::memcpy(mapping.base, fill.data(), mapping.size);
    for (std::size_t length = 0; length <= 600 && length <= mapping.size; ++length) {
        const std::uint8_t* start = mapping.base + mapping.size - length;
        ASSERT_EQ(run(0xFFFFFFFFu, start, length), crc32_msb_0x04c11db7_bitwise(start, length)) << "length " << length;
    }
    unmap_guarded_page(mapping);
}

// The prefetching rounds on a buffer that ends at the guard page: every
// load stays inside the input however the rounds and the tail divide it.
TEST_P(Crc32Path, LongInputsReadNothingPastTheEnd)
{
    const guarded_page mapping = map_guarded_page(crc32_fold_prefetch_minimum + 2 * crc32_fold_prefetch_distance);
    ASSERT_NE(mapping.base, nullptr);
    std::mt19937 rng(31);
    const auto fill = random_bytes(rng, mapping.size);
    std::memcpy(mapping.base, fill.data(), mapping.size);
    for (std::size_t length : {crc32_fold_prefetch_minimum, crc32_fold_prefetch_minimum + 1,
                               crc32_fold_prefetch_minimum + crc32_fold_prefetch_distance + 273, mapping.size}) {
        const std::uint8_t* start = mapping.base + mapping.size - length;
        ASSERT_EQ(run(0xFFFFFFFFu, start, length), crc32_path_update(crc32_path::slice16, 0xFFFFFFFFu, start, length))
            << "length " << length;
    }
    unmap_guarded_page(mapping);
}

std::string path_test_name(const ::testing::TestParamInfo<crc32_path>& info)
{
    return crc32_path_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(AllPaths, Crc32Path, ::testing::ValuesIn(crc32_all_paths), path_test_name);

TEST(Crc32PathSelection, PicksTheFastestSupportedPathNotAboveTheCap)
{
    EXPECT_EQ(crc32_select_path("bytewise"), crc32_path::bytewise);
    EXPECT_EQ(crc32_select_path("slice16"), crc32_path::slice16);
    const crc32_path fastest = crc32_select_path(nullptr);
    EXPECT_TRUE(crc32_path_supported(fastest));
    EXPECT_EQ(crc32_select_path("no such path"), fastest);
    EXPECT_EQ(crc32_select_path(""), fastest);
    for (std::size_t cap = 0; cap < std::size(crc32_all_paths); ++cap) {
        const crc32_path chosen = crc32_select_path(crc32_path_name(crc32_all_paths[cap]));
        EXPECT_TRUE(crc32_path_supported(chosen));
        if (crc32_path_supported(crc32_all_paths[cap])) {
            EXPECT_EQ(chosen, crc32_all_paths[cap]);
        }
        for (std::size_t above = cap + 1; above < std::size(crc32_all_paths); ++above) {
            EXPECT_NE(chosen, crc32_all_paths[above]) << "cap " << crc32_path_name(crc32_all_paths[cap]);
        }
    }
}

// .ci/run runs the suite once per slower path through this variable; a name
// that matches no path would quietly run the fastest path again.
TEST(Crc32PathSelection, ActivePathFollowsTheEnvironmentCap)
{
    const crc32_path active = crc32_active_path();
    std::cout << "[          ] active CRC path: " << crc32_path_name(active) << "\n";
    ASSERT_TRUE(crc32_path_supported(active));

    std::size_t named = std::size(crc32_all_paths);
    const char* cap = std::getenv("GLIMBREL_CRC32_PATH");
    if (cap != nullptr && cap[0] != '\0') {
        for (std::size_t i = 0; i < std::size(crc32_all_paths); ++i) {
            if (std::string(cap) == crc32_path_name(crc32_all_paths[i])) {
                named = i;
            }
        }
        ASSERT_LT(named, std::size(crc32_all_paths)) << "GLIMBREL_CRC32_PATH=" << cap << " names no CRC path";
        if (crc32_path_supported(crc32_all_paths[named])) {
            EXPECT_EQ(active, crc32_all_paths[named]);
            return;
        }
    }
    // Unset or empty: the fastest path the CPU has. Named but missing here:
    // the fastest one below it.
    for (std::size_t i = named; i-- > 0;) {
        if (crc32_path_supported(crc32_all_paths[i])) {
            EXPECT_EQ(active, crc32_all_paths[i]) << "cap " << (cap != nullptr ? cap : "(unset)");
            return;
        }
    }
    ADD_FAILURE() << "no supported path at or below the cap";
}

// Values computed separately (polynomial division in Python) for the fold
// distances the kernels use.
TEST(Crc32FoldConstants, MatchIndependentlyComputedValues)
{
    EXPECT_EQ(crc32_msb_xpow_mod(64), 0x490D678Du);
    EXPECT_EQ(crc32_msb_xpow_mod(96), 0xF200AA66u);
    EXPECT_EQ(crc32_msb_xpow_mod(128), 0xE8A45605u);
    EXPECT_EQ(crc32_msb_xpow_mod(192), 0xC5B9CD4Cu);
    EXPECT_EQ(crc32_msb_xpow_mod(1024), 0x567FDDEBu);
    EXPECT_EQ(crc32_msb_xpow_mod(1088), 0x10BD4D7Cu);
    EXPECT_EQ(crc32_msb_xpow_mod(2048), 0x88FE2237u);
    EXPECT_EQ(crc32_msb_xpow_mod(2112), 0xCBCF3BCBu);
    EXPECT_EQ(crc32_msb_barrett_mu, 0x104D101DFu);
}

// x^n mod P is the register, from zero, after the message x^(n-32): one set
// bit followed by zero bytes. The bitwise reference computes that directly.
TEST(Crc32FoldConstants, PowersOfXAgreeWithTheBitwiseReference)
{
    for (unsigned n = 32; n <= 2200; ++n) {
        const unsigned shift = n - 32;
        std::vector<std::uint8_t> message(shift / 8 + 1, 0);
        message[0] = static_cast<std::uint8_t>(1u << (shift % 8));
        ASSERT_EQ(crc32_msb_xpow_mod(n), crc32_msb_0x04c11db7_bitwise(message.data(), message.size(), 0)) << "n " << n;
    }
}

TEST(Crc32FoldConstants, BarrettQuotientLeavesARemainderBelowX32)
{
    // x^64 + mu * P must have degree below 32 for mu = floor(x^64 / P).
    std::uint64_t product_low = 0;
    std::uint64_t product_high = 0;
    for (int bit = 0; bit < 64; ++bit) {
        if ((crc32_msb_barrett_mu >> bit) & 1u) {
            product_low ^= crc32_msb_barrett_p << bit;
            product_high ^= bit == 0 ? 0 : crc32_msb_barrett_p >> (64 - bit);
        }
    }
    EXPECT_EQ(product_high, 1u) << "the x^64 term";
    EXPECT_EQ(product_low >> 32, 0u);
}

} // namespace
