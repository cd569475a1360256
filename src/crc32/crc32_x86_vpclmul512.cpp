// x86-64 CRC by carry-less multiplication on 512-bit registers (AVX-512 with
// VPCLMULQDQ: AMD Zen 4 and later, Intel Ice Lake and later). Compiled with
// -mavx512f -mavx512bw -mavx512vl -mvpclmulqdq, so this file alone holds
// those instructions; callers reach it only after crc32_x86_has_vpclmul_avx512.
//
// Each 512-bit register carries four consecutive blocks, one per 128-bit
// lane, laid out as in the 128-bit code. The tail and the reduction are the
// 128-bit code's, compiled here with these flags.
#include "crc32/crc32_kernels.h"
#include "crc32/crc32_x86_fold.h"

namespace {

// Not _mm512_broadcast_i32x4 nor _mm512_extracti32x4_epi32: GCC 12 warns
// that their undefined pass-through operand may be used uninitialised.
template <> __m512i crc32_fold_set<__m512i>(std::uint64_t high, std::uint64_t low)
{
    const auto h = static_cast<long long>(high);
    const auto l = static_cast<long long>(low);
    return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

template <> __m512i crc32_fold_load<__m512i>(const std::uint8_t* data)
{
    // The byte shuffle (AVX512BW) works within each 128-bit lane, so each
    // lane's mask is the same: byte i takes byte 15 - i.
    const __m512i byte_reverse = crc32_fold_set<__m512i>(0x0001020304050607u, 0x08090A0B0C0D0E0Fu);
    return _mm512_shuffle_epi8(_mm512_loadu_si512(data), byte_reverse);
}

template <> __m512i crc32_fold_seed<__m512i>(std::uint32_t crc)
{
    return _mm512_zextsi128_si512(crc32_fold_seed<__m128i>(crc));
}

template <> __m512i crc32_fold_xor(__m512i a, __m512i b)
{
    return _mm512_xor_si512(a, b);
}

template <> __m512i crc32_fold_multiply_high(__m512i a, __m512i b)
{
    return _mm512_clmulepi64_epi128(a, b, 0x11);
}

template <> __m512i crc32_fold_multiply_low(__m512i a, __m512i b)
{
    return _mm512_clmulepi64_epi128(a, b, 0x00);
}

// The two products and the next data in one three-way XOR (0x96 is a ^ b ^ c)
// instead of two: the loop's only other vector work is the load's shuffle.
template <> __m512i crc32_fold_multiply_add(__m512i remainders, __m512i multipliers, __m512i addend)
{
    return _mm512_ternarylogic_epi64(crc32_fold_multiply_high(remainders, multipliers),
                                     crc32_fold_multiply_low(remainders, multipliers), addend, 0x96);
}

// Lane 0 is three blocks ahead of lane 3, lane 1 two and lane 2 one. One
// multiplication with a pair per lane moves each onto lane 3; lane 3's own
// pair, x^64 mod P and 1, leaves its value the same mod P within 96 bits.
// Then the lanes are added, halves onto halves.
template <> __m128i crc32_fold_narrow<__m128i>(__m512i blocks)
{
    const __m512i pairs = _mm512_set_epi64(
        static_cast<long long>(crc32_msb_reduce_64), 1, static_cast<long long>(crc32_msb_fold_block.high),
        static_cast<long long>(crc32_msb_fold_block.low), static_cast<long long>(crc32_msb_fold_two_blocks.high),
        static_cast<long long>(crc32_msb_fold_two_blocks.low), static_cast<long long>(crc32_msb_fold_three_blocks.high),
        static_cast<long long>(crc32_msb_fold_three_blocks.low));
    const __m512i moved = crc32_fold_multiply(blocks, pairs);
    const __m256i halves = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, moved, 0),
                                            _mm512_maskz_extracti64x4_epi64(0xF, moved, 1));
    return _mm_xor_si128(_mm256_maskz_extracti32x4_epi32(0xF, halves, 0),
                         _mm256_maskz_extracti32x4_epi32(0xF, halves, 1));
}

} // namespace

std::uint32_t crc32_msb_fold_vpclmul512(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    return crc32_fold_blocks<__m128i, __m512i>(crc, data, size);
}
