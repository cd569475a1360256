// The carry-less multiplier's own limit on this CPU: the 256-bit folding
// loop's multiplications and XORs with no loads at all, eight independent
// registers as in the real loop, so the figure is what the CRC could reach
// if memory cost nothing. Compiled with -mavx2 -mvpclmulqdq; called only once
// the CPU check has passed.
#include "clmul_ceiling.h"

#include <immintrin.h>

std::uint64_t bench_clmul_ceiling(std::size_t bytes)
{
    constexpr std::size_t registers = 8;
    constexpr std::size_t stride = registers * 32;
    __m256i lanes[registers];
    for (std::size_t i = 0; i < registers; ++i) {
        lanes[i] = _mm256_set1_epi64x(static_cast<long long>(i + 1));
    }
    const __m256i multiplier = _mm256_set_epi64x(0x8833794C, 0xE6228B11, 0x8833794C, 0xE6228B11);
    for (std::size_t done = 0; done + stride <= bytes; done += stride) {
        for (std::size_t i = 0; i < registers; ++i) {
            lanes[i] = _mm256_xor_si256(_mm256_clmulepi64_epi128(lanes[i], multiplier, 0x11),
                                        _mm256_clmulepi64_epi128(lanes[i], multiplier, 0x00));
        }
    }
    __m256i all = lanes[0];
    for (std::size_t i = 1; i < registers; ++i) {
        all = _mm256_xor_si256(all, lanes[i]);
    }
    return static_cast<std::uint64_t>(_mm256_extract_epi64(all, 0));
}
