// The 512-bit folding loop's own limit: its two carry-less multiplications
// and one three-way XOR per 64 bytes, with no loads, eight independent
// registers as in the real loop. Compiled with -mavx512f -mvpclmulqdq;
// called only once the 512-bit path's CPU check has passed.
#include "clmul_ceiling.h"

#include <immintrin.h>

std::uint64_t bench_clmul_ceiling_512(std::size_t bytes)
{
    constexpr std::size_t registers = 8;
    constexpr std::size_t stride = registers * 64;
    __m512i lanes[registers];
    for (std::size_t i = 0; i < registers; ++i) {
        lanes[i] = _mm512_set1_epi64(static_cast<long long>(i + 1));
    }
    const __m512i multiplier = _mm512_set_epi64(0x8833794C, 0xE6228B11, 0x8833794C, 0xE6228B11, 0x8833794C, 0xE6228B11,
                                                0x8833794C, 0xE6228B11);
    // The third operand stands for the next data the real loop adds in.
    const __m512i addend = _mm512_set1_epi64(0x5A5A5A5A);
    for (std::size_t done = 0; done + stride <= bytes; done += stride) {
        for (std::size_t i = 0; i < registers; ++i) {
            lanes[i] = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lanes[i], multiplier, 0x11),
                                                 _mm512_clmulepi64_epi128(lanes[i], multiplier, 0x00), addend, 0x96);
        }
    }
    __m512i all = lanes[0];
    for (std::size_t i = 1; i < registers; ++i) {
        all = _mm512_xor_si512(all, lanes[i]);
    }
    // Not _mm512_castsi512_si128: GCC 12 warns about its undefined operand.
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm512_maskz_extracti32x4_epi32(0xF, all, 0)));
}
