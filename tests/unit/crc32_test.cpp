/*
 * Checks the CRC accumulator against fixed values, against a bit-by-bit reference and against
 * itself when the input is split. A computation starts with init, takes its bytes through one or
 * more updates and ends with finalize, which extends the data with zero bytes to a multiple of
 * four. The fixed values come from this filled form, so they differ from the published ones when
 * the input length is not a multiple of four.
 */
#include "crc32/crc32.h"

#include "shared/crc32_reference.h"
#include "shared/test_bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::uint32_t crc_of(const std::vector<std::uint8_t>& data)
{
    // An empty vector may hand out a null data(), which the accumulator refuses.
    static const std::uint8_t nothing = 0;
    crc32_context context;
    crc32_init(&context);
    crc32_update(&context, data.empty() ? &nothing : data.data(), static_cast<std::int32_t>(data.size()));
    std::uint32_t result = 0;
    crc32_finalize(&context, &result);
    return result;
}

struct known_value {
    std::string input;
    std::uint32_t crc;
};

TEST(Crc32, KnownValuesIncludingTheZeroFill)
{
    // One zero byte is filled up to four, so it gives the same CRC as four zero bytes.
    const known_value cases[] = {
        {"", 0xFFFFFFFFu},
        {"abc", 0x7D127CFFu},
        {std::string("abc\0", 4), 0x7D127CFFu}, // the fill makes these equal
        {"abcd", 0xC2B3CCB4u},
        {"123456789", 0xAE24E09Du},
        {"12345678", 0x49E3C2FBu},
        {std::string(1, '\0'), 0xC704DD7Bu},
        {std::string(4, '\0'), 0xC704DD7Bu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crc_of(bytes_of(c.input)), c.crc) << "input of " << c.input.size() << " bytes";
    }
}

TEST(Crc32, ReferenceGivesThePublishedMpeg2CheckValue)
{
    // The reference adds no fill, so the nine digits give 0x0376E6E7 here, while the accumulator
    // feeds three more zeros and gives 0xAE24E09D.
    const auto digits = bytes_of("123456789");
    EXPECT_EQ(crc32_msb_0x04c11db7_bitwise(digits.data(), digits.size()), 0x0376E6E7u);
}

TEST(Crc32, MatchesBitwiseReferenceAtRandomLengthsAndOffsets)
{
    std::mt19937 rng(20261222);
    // The furthest read ends at 63 + 65536 = 65599, inside the pool.
    const auto pool = random_bytes(rng, 70000);
    std::uniform_int_distribution<std::size_t> offset_of(0, 63);
    std::uniform_int_distribution<std::size_t> length_of(0, 65536);
    for (int round = 0; round < 200; ++round) {
        const std::size_t offset = offset_of(rng);
        // The first 64 rounds take the lengths 0 to 63 in turn, so short inputs and each remainder
        // modulo four are certain to be covered.
        const std::size_t length = round < 64 ? static_cast<std::size_t>(round) : length_of(rng);
        crc32_context context;
        crc32_init(&context);
        crc32_update(&context, pool.data() + offset, static_cast<std::int32_t>(length));
        std::uint32_t result = 0;
        crc32_finalize(&context, &result);
        ASSERT_EQ(result, image_crc_reference(pool.data() + offset, length))
            << "offset " << offset << " length " << length;
        EXPECT_EQ(context.crc, result);
        // The length stays the count of bytes fed: after 5 bytes it is 5, not the filled 8.
        EXPECT_EQ(context.length, length);
    }
}

TEST(Crc32, SplitFeedingEqualsOneCall)
{
    crc32_context context;
    crc32_init(&context);
    crc32_update(&context, "1234", 4);
    crc32_update(&context, "56789", 5);
    std::uint32_t result = 0;
    crc32_finalize(&context, &result);
    EXPECT_EQ(result, 0xAE24E09Du);

    std::mt19937 rng(7);
    const auto data = random_bytes(rng, 5000);
    const std::uint32_t whole = crc_of(data);
    for (int round = 0; round < 50; ++round) {
        std::uniform_int_distribution<std::size_t> cut(0, data.size());
        std::size_t a = cut(rng);
        std::size_t b = cut(rng);
        // The cuts must be in order, or b - a would wrap around. Equal cuts are kept and make the
        // middle update a zero-count one.
        if (a > b) {
            std::swap(a, b);
        }
        crc32_init(&context);
        crc32_update(&context, data.data(), static_cast<std::int32_t>(a));
        crc32_update(&context, data.data() + a, static_cast<std::int32_t>(b - a));
        crc32_update(&context, data.data() + b, static_cast<std::int32_t>(data.size() - b));
        crc32_finalize(&context, &result);
        ASSERT_EQ(result, whole) << "cuts at " << a << " and " << b;
    }
}

TEST(Crc32, ZeroCountUpdateLeavesTheResultAlone)
{
    // A byte fed, or a length moved off 3, would change the zero fill and so
    // the result.
    crc32_context context;
    crc32_init(&context);
    crc32_update(&context, "abc", 3);
    crc32_update(&context, "x", 0);
    std::uint32_t result = 0;
    crc32_finalize(&context, &result);
    EXPECT_EQ(result, 0x7D127CFFu);
}

TEST(Crc32DeathTest, NullSourceStopsAtTheAssertionEvenForZeroCount)
{
#if defined(GLIMBREL_TEST_FORK_ONLY_DEATH_TESTS)
    // The fast style forks and goes straight on in the child, while threadsafe runs the test
    // program anew for the death statement.
    GTEST_FLAG_SET(death_test_style, "fast");
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
    crc32_context context;
    crc32_init(&context);
    EXPECT_DEATH(crc32_update(&context, nullptr, 0), "src != nullptr");
    EXPECT_DEATH(crc32_update(&context, nullptr, 16), "src != nullptr");
}

} // namespace
