// The wrong CRCs the inspector's hints compare against: each variant against
// its published check value and a bit-by-bit reference, and which case a
// stored CRC is taken for. Whole images for each case are in
// inspect_scan_test.cpp and the end-to-end tests.
#include "inspect/inspect_hint.h"

#include "shared/crc32_reference.h"
#include "shared/test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// The payload and its zero fill, with every group of four bytes reversed: the
// bytes a CRC unit sees when fed the payload as little-endian words.
bytes as_words(const bytes& payload)
{
    bytes words = payload;
    words.resize((payload.size() + 3) / 4 * 4, 0);
    for (std::size_t i = 0; i < words.size(); i += 4) {
        std::reverse(words.begin() + static_cast<std::ptrdiff_t>(i),
                     words.begin() + static_cast<std::ptrdiff_t>(i) + 4);
    }
    return words;
}

inspect_hint_pass_result pass_over(const bytes& payload, std::size_t piece)
{
    inspect_hint_pass pass;
    inspect_hint_pass_init(&pass);
    for (std::size_t at = 0; at < payload.size(); at += piece) {
        inspect_hint_pass_update(&pass, payload.data() + at, std::min(piece, payload.size() - at));
    }
    inspect_hint_pass_result result;
    inspect_hint_pass_finish(&pass, &result);
    return result;
}

struct match_case {
    const char* what;
    std::uint32_t stored;
    inspect_verdict_hint hint;
};

TEST(InspectHintCrc, MatchesThePublishedCheckValues)
{
    const bytes check = bytes_of("123456789");
    // CRC-32/ISO-HDLC, zlib's crc32().
    EXPECT_EQ(inspect_hint_reflected_update(0xFFFFFFFFu, check.data(), check.size()) ^ 0xFFFFFFFFu, 0xCBF43926u);
    EXPECT_EQ(crc32_reflected_bitwise(check.data(), check.size()), 0xCBF43926u);
    EXPECT_EQ(pass_over(check, check.size()).reflected, 0xCBF43926u);
    // The STM32 CRC unit fed the word 0x12345678, which is stored as the
    // bytes 78 56 34 12, gives 0xDF8A8A2B.
    EXPECT_EQ(pass_over({0x78, 0x56, 0x34, 0x12}, 4).words, 0xDF8A8A2Bu);
    // CRC-32/MPEG-2 of "123456789" is 0x0376E6E7; its three zero fill bytes
    // run backwards from the image CRC give it back.
    EXPECT_EQ(inspect_hint_mpeg2_unfeed_zeros(0xAE24E09Du, 3), 0x0376E6E7u);
}

// The catalogued CRCs the newer hints name, each reached from what the
// inspector computes for the image of "123456789" (CRC-32/MPEG-2 0x0376E6E7,
// 0xAE24E09D with the zero fill) and its pass, and matched as its own case.
TEST(InspectHintCrc, FinalXorVariantsAreTheCataloguedCrcsOfTheCheckString)
{
    const bytes check = bytes_of("123456789");
    inspect_hint_candidates candidates{};
    candidates.correct = 0xAE24E09Du;
    candidates.noFill = inspect_hint_mpeg2_unfeed_zeros(candidates.correct, 3);
    candidates.erasedFill = inspect_hint_mpeg2_erased_fill(candidates.noFill, 3);
    candidates.headerAndPayload = 0x12345678u;
    candidates.hasPass = true;
    candidates.pass = pass_over(check, check.size());
    bytes erased = check;
    erased.resize(12, 0xFF);
    EXPECT_EQ(candidates.erasedFill, crc32_msb_0x04c11db7_bitwise(erased.data(), erased.size()));
    const match_case cases[] = {
        {"CRC-32/BZIP2 of the payload and its zero fill", 0xAE24E09Du ^ 0xFFFFFFFFu, inspect_verdict_hint::final_xor},
        {"CRC-32/BZIP2", 0xFC891918u, inspect_verdict_hint::bzip2},
        {"CRC-32/JAMCRC", 0x340BC6D9u, inspect_verdict_hint::jamcrc},
        {"CRC-32 (zlib)", 0xCBF43926u, inspect_verdict_hint::reflected},
        {"CRC-32/MPEG-2", 0x0376E6E7u, inspect_verdict_hint::no_zero_fill},
        {"filled with 0xFF", candidates.erasedFill, inspect_verdict_hint::erased_fill},
    };
    for (const auto& c : cases) {
        candidates.stored = c.stored;
        EXPECT_EQ(inspect_hint_match(&candidates), c.hint) << c.what;
        EXPECT_NE(inspect_hint_text(c.hint), nullptr) << c.what;
    }
    // Without a fill, CRC-32/BZIP2 without it is the final XOR alone, and
    // the fill's cases are the right CRC.
    const bytes whole = bytes_of("12345678");
    candidates.correct = crc32_msb_0x04c11db7_bitwise(whole.data(), whole.size());
    candidates.noFill = inspect_hint_mpeg2_unfeed_zeros(candidates.correct, 0);
    candidates.erasedFill = inspect_hint_mpeg2_erased_fill(candidates.noFill, 0);
    candidates.pass = pass_over(whole, whole.size());
    EXPECT_EQ(candidates.erasedFill, candidates.correct);
    candidates.stored = candidates.correct ^ 0xFFFFFFFFu;
    EXPECT_EQ(inspect_hint_match(&candidates), inspect_verdict_hint::final_xor);
}

// A CRC of 0 or 0xFFFFFFFF is what a zeroed or erased slot, or a CRC never
// filled in, holds: the empty payload's zlib CRC (0), its final-XOR CRC (0)
// and its JAMCRC and word CRC (0xFFFFFFFF) are never named for it.
TEST(InspectHintMatch, NamesNoCaseWhoseCrcIsAllZerosOrAllOnes)
{
    inspect_hint_candidates empty{};
    empty.correct = 0xFFFFFFFFu; // CRC-32/MPEG-2 of nothing
    empty.noFill = empty.correct;
    empty.erasedFill = empty.correct;
    empty.headerAndPayload = 0x5EC7E94Bu;
    empty.hasPass = true;
    empty.pass = pass_over({}, 1);
    ASSERT_EQ(empty.pass.reflected, 0u);
    ASSERT_EQ(empty.pass.words, 0xFFFFFFFFu);
    for (const std::uint32_t stored : {0u, 0xFFFFFFFFu}) {
        empty.stored = stored;
        EXPECT_EQ(inspect_hint_match(&empty), inspect_verdict_hint::none) << stored;
    }
    empty.stored = empty.headerAndPayload;
    EXPECT_EQ(inspect_hint_match(&empty), inspect_verdict_hint::header_and_payload);
}

TEST(InspectHintCrc, AgreesWithTheBitwiseReferencesOnEveryLengthAndPiece)
{
    std::mt19937 rng(29);
    const std::size_t sizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 63, 1000, 4099, 10001};
    const std::size_t pieces[] = {1, 3, 4, 4096, 1u << 20};
    for (std::size_t size : sizes) {
        const bytes payload = random_bytes(rng, size);
        bytes filled = payload;
        filled.resize((size + 3) / 4 * 4, 0);
        const bytes words = as_words(payload);
        for (std::size_t piece : pieces) {
            const inspect_hint_pass_result result = pass_over(payload, piece);
            EXPECT_EQ(result.reflected, crc32_reflected_bitwise(payload.data(), payload.size()))
                << size << "/" << piece;
            EXPECT_EQ(result.reflectedWithFill, crc32_reflected_bitwise(filled.data(), filled.size()))
                << size << "/" << piece;
            EXPECT_EQ(result.words, crc32_msb_0x04c11db7_bitwise(words.data(), words.size())) << size << "/" << piece;
        }
    }
}

TEST(InspectHintCrc, ZeroBytesGoForwardByPowersAndBackByDivisionSteps)
{
    std::mt19937 rng(31);
    const std::uint64_t counts[] = {0, 1, 2, 3, 4, 17, 1024, 65533, 1000003};
    for (std::uint64_t count : counts) {
        const std::uint32_t start = static_cast<std::uint32_t>(rng());
        const bytes zeros(static_cast<std::size_t>(count), 0);
        const std::uint32_t fed = crc32_msb_0x04c11db7_bitwise(zeros.data(), zeros.size(), start);
        EXPECT_EQ(inspect_hint_mpeg2_zeros(start, count), fed) << count;
        if (count <= 3) {
            EXPECT_EQ(inspect_hint_mpeg2_unfeed_zeros(fed, static_cast<unsigned>(count)), start) << count;
        }
    }
}

TEST(InspectHintMatch, TakesTheFirstCaseWhoseCrcIsStored)
{
    inspect_hint_candidates candidates{};
    candidates.correct = 0x11223344u;
    candidates.noFill = 0xA0000001u;
    candidates.headerAndPayload = 0xA0000006u;
    candidates.hasPass = true;
    candidates.pass = {0xA0000002u, 0xA0000003u, 0xA0000004u};
    candidates.hasSlot = true;
    candidates.slot = 0xA0000005u;
    candidates.erasedFill = 0xA0000007u;
    const match_case cases[] = {
        {"right", 0x11223344u, inspect_verdict_hint::none},
        {"no fill", 0xA0000001u, inspect_verdict_hint::no_zero_fill},
        {"swapped", 0x44332211u, inspect_verdict_hint::byte_swapped},
        {"reflected", 0xA0000002u, inspect_verdict_hint::reflected},
        {"reflected with fill", 0xA0000003u, inspect_verdict_hint::reflected_with_fill},
        {"words", 0xA0000004u, inspect_verdict_hint::little_endian_words},
        {"slot", 0xA0000005u, inspect_verdict_hint::slot_fill},
        {"header", 0xA0000006u, inspect_verdict_hint::header_and_payload},
        {"final XOR", 0xEEDDCCBBu, inspect_verdict_hint::final_xor},
        {"BZIP2", 0x5FFFFFFEu, inspect_verdict_hint::bzip2},
        {"JAMCRC", 0x5FFFFFFDu, inspect_verdict_hint::jamcrc},
        {"erased fill", 0xA0000007u, inspect_verdict_hint::erased_fill},
        {"nothing known", 0x12345678u, inspect_verdict_hint::none},
    };
    for (const auto& c : cases) {
        candidates.stored = c.stored;
        EXPECT_EQ(inspect_hint_match(&candidates), c.hint) << c.what;
        EXPECT_EQ(inspect_hint_text(c.hint) == nullptr, c.hint == inspect_verdict_hint::none) << c.what;
    }
    // Variants not computed are never matched; the first of equal ones wins.
    candidates.hasPass = false;
    candidates.hasSlot = false;
    candidates.stored = 0xA0000002u;
    EXPECT_EQ(inspect_hint_match(&candidates), inspect_verdict_hint::none);
    candidates.stored = 0xA0000005u;
    EXPECT_EQ(inspect_hint_match(&candidates), inspect_verdict_hint::none);
    candidates.noFill = candidates.headerAndPayload;
    candidates.stored = candidates.noFill;
    EXPECT_EQ(inspect_hint_match(&candidates), inspect_verdict_hint::no_zero_fill);
}

} // namespace
