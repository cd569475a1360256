// The folding operations on 128-bit x86-64 registers (PCLMULQDQ, the SSSE3
// byte shuffle, SSE4.1), for both x86-64 folding files: the 128-bit one folds
// with them throughout, the 256-bit one for its tail and final reduction.
// Included only by files compiled with at least those instruction sets.
//
// The CRC is the non-reflected one: every 16-byte load is byte-reversed so
// the first byte lands in bits 127..120, i.e. the register holds the data as
// a polynomial with the highest power of x on the left.
#pragma once

#include "crc32/crc32_fold_template.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace {

template <> __m128i crc32_fold_load<__m128i>(const std::uint8_t* data)
{
    const __m128i byte_reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), byte_reverse);
}

template <> __m128i crc32_fold_set<__m128i>(std::uint64_t high, std::uint64_t low)
{
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

template <> __m128i crc32_fold_seed<__m128i>(std::uint32_t crc)
{
    return _mm_set_epi32(static_cast<int>(crc), 0, 0, 0);
}

template <> __m128i crc32_fold_xor(__m128i a, __m128i b)
{
    return _mm_xor_si128(a, b);
}

template <> __m128i crc32_fold_multiply_high(__m128i a, __m128i b)
{
    return _mm_clmulepi64_si128(a, b, 0x11);
}

template <> __m128i crc32_fold_multiply_low(__m128i a, __m128i b)
{
    return _mm_clmulepi64_si128(a, b, 0x00);
}

template <> __m128i crc32_fold_low_half(__m128i value)
{
    return _mm_move_epi64(value);
}

template <> __m128i crc32_fold_shift_up_32(__m128i value)
{
    return _mm_slli_si128(value, 4);
}

template <> __m128i crc32_fold_shift_down_32(__m128i value)
{
    return _mm_srli_si128(value, 4);
}

template <> std::uint32_t crc32_fold_low_32(__m128i value)
{
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(value));
}

} // namespace
