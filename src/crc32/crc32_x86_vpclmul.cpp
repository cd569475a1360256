// x86-64 CRC by carry-less multiplication on 256-bit registers (AVX2 and
// VPCLMULQDQ, present on CPUs without AVX-512 such as AMD Zen 3). Compiled
// with -mavx2 -mvpclmulqdq, so this file alone holds those instructions.
//
// Each 256-bit register carries two independent 128-bit remainders, one per
// lane, laid out as in the 128-bit code: every 16-byte block byte-reversed so
// the first byte sits in the lane's top bits.
#include "crc32/crc32_fold_constants.h"
#include "crc32/crc32_kernels.h"
#include "crc32/crc32_x86_fold.h"

#include <immintrin.h>

namespace {

// Eight registers of two blocks: 256 bytes in flight per round, enough to
// cover the multiplier's latency at one issue per cycle.
constexpr std::size_t register_count = 8;
constexpr std::size_t register_size = 32;
constexpr std::size_t stride = register_count * register_size;
static_assert(stride == crc32_vpclmul_minimum_size);

// Register i holds blocks 2i and 2i+1, so registers are 256 bits apart.
constexpr auto s_combinePairs = crc32_msb_combine_pairs<register_count>(256);

__m256i pair_vector(crc32_fold_pair pair)
{
    return _mm256_set_epi64x(static_cast<long long>(pair.high), static_cast<long long>(pair.low),
                             static_cast<long long>(pair.high), static_cast<long long>(pair.low));
}

__m256i load_blocks(const std::uint8_t* data, __m256i byte_reverse)
{
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data)), byte_reverse);
}

__m256i fold(__m256i remainders, __m256i pair)
{
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(remainders, pair, 0x11),
                            _mm256_clmulepi64_epi128(remainders, pair, 0x00));
}

} // namespace

std::uint32_t crc32_msb_fold_vpclmul(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    // The shuffle works within each 128-bit lane, so the mask repeats.
    const __m256i byte_reverse = _mm256_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, //
                                                 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // The incoming register is added to the first four message bytes, which
    // are the top of the low lane.
    const __m256i initial = _mm256_set_epi32(0, 0, 0, 0, static_cast<int>(crc), 0, 0, 0);

    __m256i registers[register_count];
    for (std::size_t i = 0; i < register_count; ++i) {
        registers[i] = load_blocks(data + i * register_size, byte_reverse);
    }
    registers[0] = _mm256_xor_si256(registers[0], initial);

    const __m256i next_stride = pair_vector(crc32_msb_fold_pair(8 * stride));
    std::size_t offset = stride;
    for (; size - offset >= stride; offset += stride) {
        for (std::size_t i = 0; i < register_count; ++i) {
            registers[i] = _mm256_xor_si256(fold(registers[i], next_stride),
                                            load_blocks(data + offset + i * register_size, byte_reverse));
        }
    }

    __m256i last = registers[register_count - 1];
    for (std::size_t i = 0; i + 1 < register_count; ++i) {
        last = _mm256_xor_si256(last, fold(registers[i], pair_vector(s_combinePairs[i])));
    }

    // The low lane is one block ahead of the high lane.
    const __m128i low = _mm256_castsi256_si128(last);
    const __m128i high = _mm256_extracti128_si256(last, 1);
    const crc32_fold_pair one_block = crc32_msb_fold_pair(128);
    const __m128i one_block_pair =
        _mm_set_epi64x(static_cast<long long>(one_block.high), static_cast<long long>(one_block.low));
    const __m128i remainder = _mm_xor_si128(high, _mm_xor_si128(_mm_clmulepi64_si128(low, one_block_pair, 0x11),
                                                                _mm_clmulepi64_si128(low, one_block_pair, 0x00)));
    return crc32_msb_fold_pclmul_finish(remainder, data + offset, size - offset);
}
