// Load-address arguments with the word the header must store and the hex the
// tool prints for it, written out by hand. The unit test of the parser and
// the end-to-end test of the built tool both go through this one table, so
// the two cannot drift apart.
#pragma once

#include <cstdint>

struct load_address_case {
    const char* text;
    std::uint32_t value;
    const char* printed; // as in "loadAddress=%x\r\n"
};

inline constexpr load_address_case s_loadAddressCases[] = {
    // Base from the prefix, as strtoul with base 0 chooses it.
    {"0x8000000", 0x08000000u, "8000000"},
    {"0X1F", 0x1Fu, "1f"},
    {"134217728", 0x08000000u, "8000000"},
    {"010", 8u, "8"},
    {"0777", 0777u, "1ff"},
    {"0", 0u, "0"},
    // The first character that is no digit of the base ends the number;
    // without digits the value is 0.
    {"abc", 0u, "0"},
    {"0x1000zz", 0x1000u, "1000"},
    {"0x1000abc", 0x01000ABCu, "1000abc"},
    {"08000000", 0u, "0"},
    {"1e3", 1u, "1"},
    {"12 34", 12u, "c"},
    {"", 0u, "0"},
    {"0x", 0u, "0"},
    {"0xg", 0u, "0"},
    {"-", 0u, "0"},
    {"+-1", 0u, "0"},
    {" \t\n\v\f\r+42", 42u, "2a"},
    // Saturation at 32 bits, whatever the width of the host's long.
    {"0xFFFFFFFF", 0xFFFFFFFFu, "ffffffff"},
    {"4294967295", 0xFFFFFFFFu, "ffffffff"},
    {"037777777777", 0xFFFFFFFFu, "ffffffff"},
    {"0x100000000", 0xFFFFFFFFu, "ffffffff"},
    {"4294967296", 0xFFFFFFFFu, "ffffffff"},
    {"040000000000", 0xFFFFFFFFu, "ffffffff"},
    {"99999999999999999999999999999999", 0xFFFFFFFFu, "ffffffff"},
    {"0x0000000000000000000000000001", 1u, "1"},
    // A minus negates modulo 2^32 unless the magnitude has saturated.
    {"-1", 0xFFFFFFFFu, "ffffffff"},
    {"-0x10", 0xFFFFFFF0u, "fffffff0"},
    {"-4294967295", 1u, "1"},
    {"-4294967296", 0xFFFFFFFFu, "ffffffff"},
};
