// x86-64 CRC by carry-less multiplication on 256-bit registers (AVX2 and
// VPCLMULQDQ, present on CPUs without AVX-512 such as AMD Zen 3). Compiled
// with -mavx2 -mvpclmulqdq, so this file alone holds those instructions.
//
// Each 256-bit register carries two consecutive blocks, one per 128-bit lane,
// laid out as in the 128-bit code. The tail and the reduction are the 128-bit
// code's, compiled here with these flags.
#include "crc32/crc32_kernels.h"
#include "crc32/crc32_x86_fold.h"

namespace {

template <> __m256i crc32_fold_load<__m256i>(const std::uint8_t* data)
{
    // The shuffle works within each 128-bit lane, so the mask repeats.
    const __m256i byte_reverse = _mm256_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, //
                                                 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data)), byte_reverse);
}

template <> __m256i crc32_fold_set<__m256i>(std::uint64_t high, std::uint64_t low)
{
    return _mm256_set_epi64x(static_cast<long long>(high), static_cast<long long>(low), static_cast<long long>(high),
                             static_cast<long long>(low));
}

template <> __m256i crc32_fold_seed<__m256i>(std::uint32_t crc)
{
    return _mm256_set_epi32(0, 0, 0, 0, static_cast<int>(crc), 0, 0, 0);
}

template <> __m256i crc32_fold_xor(__m256i a, __m256i b)
{
    return _mm256_xor_si256(a, b);
}

template <> __m256i crc32_fold_multiply_high(__m256i a, __m256i b)
{
    return _mm256_clmulepi64_epi128(a, b, 0x11);
}

template <> __m256i crc32_fold_multiply_low(__m256i a, __m256i b)
{
    return _mm256_clmulepi64_epi128(a, b, 0x00);
}

// The low lane is one block ahead of the high lane.
template <> __m128i crc32_fold_narrow<__m128i>(__m256i blocks)
{
    const __m128i low = _mm256_castsi256_si128(blocks);
    const __m128i high = _mm256_extracti128_si256(blocks, 1);
    return crc32_fold_xor(high, crc32_fold_multiply(low, crc32_fold_set_pair<__m128i>(crc32_msb_fold_block)));
}

} // namespace

std::uint32_t crc32_msb_fold_vpclmul(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    return crc32_fold_blocks<__m128i, __m256i>(crc, data, size);
}
