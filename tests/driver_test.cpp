/*
 * Checks load_address_parse against a table of texts and the 32-bit values they must give,
 * malformed and oversized input included.
 */
#include "glimbrel/load_address.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct load_address_case {
    const char* text;
    std::uint32_t expected;
};

TEST(ParseLoadAddress, FollowsBaseZeroRulesWithThirtyTwoBitSaturation)
{
    // Digits end at the first character the base does not allow, so "08000000", octal by its
    // leading 0, gives 0. The magnitude saturates before the sign applies: "-4294967295" wraps to
    // 1, but "-4294967296" gives 0xFFFFFFFF, not 0.
    const load_address_case cases[] = {
        {"0x8000000", 0x08000000u},
        {"010", 8u},
        {"abc", 0u},
        {"-1", 0xFFFFFFFFu},
        {"0x1000zz", 0x1000u},
        {"0x1000abc", 0x01000ABCu},
        {"08000000", 0u},
        {"0x100000000", 0xFFFFFFFFu},
        {"", 0u},
        {"0", 0u},
        {"0x", 0u},
        {"0xg", 0u},
        {"-", 0u},
        {"+-1", 0u},
        {"134217728", 0x08000000u},
        {"0X1F", 0x1Fu},
        {"0777", 0777u},
        {"1e3", 1u},
        {" \t\n\v\f\r+42", 42u},
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0xFFFFFFFFu},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"037777777777", 0xFFFFFFFFu},
        {"040000000000", 0xFFFFFFFFu},
        {"-4294967295", 1u},
        {"-4294967296", 0xFFFFFFFFu},
        {"-0x10", 0xFFFFFFF0u},
        {"99999999999999999999999999999999", 0xFFFFFFFFu},
        {"0x0000000000000000000000000001", 1u},
        {"12 34", 12u},
    };
    for (const auto& c : cases) {
        // A mismatch does not stop the later rows; the quotes keep empty text visible in the
        // failure message.
        EXPECT_EQ(load_address_parse(c.text), c.expected) << "\"" << c.text << "\"";
    }
}

} // namespace
