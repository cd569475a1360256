// Constants for folding the CRC with carry-less multiplication, produced by
// compile-time polynomial arithmetic over GF(2) instead of being pasted in.
//
// Polynomials are held most significant bit first: bit i is the coefficient of
// x^i, and P = x^32 + 0x04C11DB7. Folding a 128-bit remainder A forward over D
// bits uses A * x^D = A_hi * x^(D+64) + A_lo * x^D, and each power of x is
// replaced by its remainder mod P, which fits in 32 bits. The method is the
// one in Gopal et al., "Fast CRC Computation for Generic Polynomials Using
// PCLMULQDQ Instruction", Intel, 2009.
//
// The CPU-specific files read only the constant data at the bottom, never
// call these functions: a debug build would otherwise give each of them its
// own weak copy, compiled with its own instruction set, and the linker would
// keep whichever copy it met first for the whole program.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t crc32_msb_polynomial = 0x04C11DB7u;

// r * x mod P for a remainder r below x^32: one step of the division, the
// same one the lookup tables are built from.
constexpr std::uint32_t crc32_msb_times_x(std::uint32_t remainder)
{
    return (remainder & 0x80000000u) ? (remainder << 1) ^ crc32_msb_polynomial : remainder << 1;
}

// x^n mod P.
constexpr std::uint32_t crc32_msb_xpow_mod(unsigned n)
{
    std::uint32_t remainder = 1;
    for (unsigned i = 0; i < n; ++i) {
        remainder = crc32_msb_times_x(remainder);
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

// Eight independent registers keep the multiplier busy despite its latency;
// with 256-bit registers that is 256 bytes in flight per round, enough to
// cover it with one multiplication started per cycle.
constexpr std::size_t crc32_fold_register_count = 8;

// Out of cache the loads wait on memory and the hardware prefetcher alone
// leaves the multiplier idle: the 256-bit path ran a 64 MiB buffer at
// 12.6 GiB/s. Asking for each line 4 KiB ahead took it to 17.1 GiB/s (the
// 128-bit path gains 7 %), but a buffer that is in cache already loses up to
// 8 % to the extra instructions, and at 8 MiB, inside the 32 MiB L3 of the
// CPUs measured, gain and loss were even. So only inputs of 8 MiB and more
// do it.
constexpr std::size_t crc32_fold_prefetch_distance = 4096;
constexpr std::size_t crc32_fold_prefetch_minimum = std::size_t{8} << 20;
constexpr std::size_t crc32_fold_cache_line = 64;

// What the folding loop needs for registers of `register_bits` bits, each
// holding register_bits / 128 consecutive blocks. Plain arrays rather than
// std::array, whose operator[] a debug build would emit as a weak function.
struct crc32_fold_multipliers {
    // Moves every register forward over one round of all of them.
    crc32_fold_pair round;
    // Moves register i onto the last one: (count - 1 - i) registers forward.
    crc32_fold_pair combine[crc32_fold_register_count - 1];
};

constexpr crc32_fold_multipliers crc32_msb_fold_multipliers(unsigned register_bits)
{
    crc32_fold_multipliers multipliers{};
    multipliers.round = crc32_msb_fold_pair(register_bits * static_cast<unsigned>(crc32_fold_register_count));
    for (std::size_t i = 0; i + 1 < crc32_fold_register_count; ++i) {
        multipliers.combine[i] =
            crc32_msb_fold_pair(register_bits * static_cast<unsigned>(crc32_fold_register_count - 1 - i));
    }
    return multipliers;
}

constexpr crc32_fold_multipliers crc32_msb_fold_128 = crc32_msb_fold_multipliers(128);
constexpr crc32_fold_multipliers crc32_msb_fold_256 = crc32_msb_fold_multipliers(256);
constexpr crc32_fold_multipliers crc32_msb_fold_512 = crc32_msb_fold_multipliers(512);

// One block forward: the tail after the registers, and the lanes of a wider
// register onto each other.
constexpr crc32_fold_pair crc32_msb_fold_block = crc32_msb_fold_pair(128);
// Two and three blocks forward: the lanes of a 512-bit register onto its last.
constexpr crc32_fold_pair crc32_msb_fold_two_blocks = crc32_msb_fold_pair(256);
constexpr crc32_fold_pair crc32_msb_fold_three_blocks = crc32_msb_fold_pair(384);

// Reducing the last 128-bit remainder A to the 32-bit register, A * x^32 mod P:
// the upper 64 bits are folded with x^96 and the upper 32 of the resulting
// 96 bits with x^64, then Barrett reduction takes 64 bits to 32.
constexpr std::uint64_t crc32_msb_reduce_96 = crc32_msb_xpow_mod(96);
constexpr std::uint64_t crc32_msb_reduce_64 = crc32_msb_xpow_mod(64);
constexpr std::uint64_t crc32_msb_barrett_mu = crc32_msb_barrett_quotient();
constexpr std::uint64_t crc32_msb_barrett_p = (std::uint64_t{1} << 32) | crc32_msb_polynomial;
