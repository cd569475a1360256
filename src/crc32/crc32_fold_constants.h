// Constants for folding the CRC with carry-less multiplication, produced by
// compile-time polynomial arithmetic over GF(2) instead of being pasted in.
//
// Polynomials are held most significant bit first: bit i is the coefficient of
// x^i, and P = x^32 + 0x04C11DB7. Folding a 128-bit remainder A forward over D
// bits uses A * x^D = A_hi * x^(D+64) + A_lo * x^D, and each power of x is
// replaced by its remainder mod P, which fits in 32 bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::uint32_t crc32_msb_polynomial = 0x04C11DB7u;

// x^n mod P.
constexpr std::uint32_t crc32_msb_xpow_mod(unsigned n)
{
    std::uint32_t remainder = 1;
    for (unsigned i = 0; i < n; ++i) {
        remainder = (remainder & 0x80000000u) ? (remainder << 1) ^ crc32_msb_polynomial : remainder << 1;
    }
    return remainder;
}

// floor(x^64 / P), the Barrett quotient estimate; 33 bits with x^32 set.
constexpr std::uint64_t crc32_msb_barrett_quotient()
{
    // Long division of x^64 by P, one dividend bit at a time. `window` holds the
    // 33 leading bits of the running remainder; only x^64 itself is nonzero.
    constexpr std::uint64_t divisor = (std::uint64_t{1} << 32) | crc32_msb_polynomial;
    std::uint64_t window = 0;
    std::uint64_t quotient = 0;
    for (int degree = 64; degree >= 0; --degree) {
        window = (window << 1) | (degree == 64 ? 1u : 0u);
        if (degree <= 32 && (window >> 32) != 0) {
            window ^= divisor;
            quotient |= std::uint64_t{1} << degree;
        }
    }
    return quotient;
}

// The pair of multipliers that moves a 128-bit remainder forward by `bits`.
struct crc32_fold_pair {
    std::uint64_t high; // multiplies the upper 64 bits: x^(bits+64) mod P
    std::uint64_t low;  // multiplies the lower 64 bits: x^bits mod P
};

constexpr crc32_fold_pair crc32_msb_fold_pair(unsigned bits)
{
    return {crc32_msb_xpow_mod(bits + 64), crc32_msb_xpow_mod(bits)};
}

// Multipliers that fold `count` parallel remainders, `lane_bits` apart in the
// message, onto the last one: remainder i moves forward by
// lane_bits * (count - 1 - i) bits.
template <std::size_t count>
constexpr std::array<crc32_fold_pair, count - 1> crc32_msb_combine_pairs(unsigned lane_bits)
{
    std::array<crc32_fold_pair, count - 1> pairs{};
    for (std::size_t i = 0; i + 1 < count; ++i) {
        pairs[i] = crc32_msb_fold_pair(lane_bits * static_cast<unsigned>(count - 1 - i));
    }
    return pairs;
}

// Reducing the last 128-bit remainder A to the 32-bit register, A * x^32 mod P:
// the upper 64 bits are folded with x^96 and the upper 32 of the resulting
// 96 bits with x^64, then Barrett reduction takes 64 bits to 32.
constexpr std::uint64_t crc32_msb_reduce_96 = crc32_msb_xpow_mod(96);
constexpr std::uint64_t crc32_msb_reduce_64 = crc32_msb_xpow_mod(64);
constexpr std::uint64_t crc32_msb_barrett_mu = crc32_msb_barrett_quotient();
constexpr std::uint64_t crc32_msb_barrett_p = (std::uint64_t{1} << 32) | crc32_msb_polynomial;
