// The load address argument: the hand-written parse from the command-line
// text to the 32-bit word the header stores. It reads no locale and no
// C library state, so every host gives the same word for the same text.
#pragma once

#include <cstdint>

// Parses like strtoul with base 0 (white space, sign, 0x or 0 prefix, stop at
// the first non-digit, no digits gives 0) but saturates at 32 bits on every
// host: a magnitude above 0xFFFFFFFF gives 0xFFFFFFFF, otherwise a leading
// minus negates modulo 2^32.
std::uint32_t load_address_parse(const char* text);
