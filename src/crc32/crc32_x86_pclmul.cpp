// x86-64 CRC by carry-less multiplication, 128-bit registers (PCLMULQDQ).
// Compiled with -mpclmul -msse4.1, so this file alone may hold those
// instructions; callers reach it only after the CPU check.
//
// The CRC is the non-reflected one: every 16-byte load is byte-reversed so the
// first byte lands in bits 127..120, i.e. the register holds the data as a
// polynomial with the highest power of x on the left.
#include "crc32/crc32_fold_constants.h"
#include "crc32/crc32_kernels.h"
#include "crc32/crc32_x86_fold.h"

#include <immintrin.h>

namespace {

// Eight independent remainders keep the multiplier busy despite its latency.
constexpr std::size_t lane_count = 8;
constexpr std::size_t block_size = 16;
constexpr std::size_t stride = lane_count * block_size;

constexpr auto s_combinePairs = crc32_msb_combine_pairs<lane_count>(128);

__m128i pair_vector(crc32_fold_pair pair)
{
    return _mm_set_epi64x(static_cast<long long>(pair.high), static_cast<long long>(pair.low));
}

__m128i load_block(const std::uint8_t* data, __m128i byte_reverse)
{
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), byte_reverse);
}

// remainder * x^D mod P, to within 96 bits, for the pair of distance D.
__m128i fold(__m128i remainder, __m128i pair)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(remainder, pair, 0x11), _mm_clmulepi64_si128(remainder, pair, 0x00));
}

std::uint32_t reduce(__m128i remainder)
{
    const __m128i reduce_pair =
        _mm_set_epi64x(static_cast<long long>(crc32_msb_reduce_64), static_cast<long long>(crc32_msb_reduce_96));
    const __m128i barrett =
        _mm_set_epi64x(static_cast<long long>(crc32_msb_barrett_p), static_cast<long long>(crc32_msb_barrett_mu));
    // remainder * x^32: the upper half times x^96, the lower half shifted up 32.
    const __m128i t =
        _mm_xor_si128(_mm_clmulepi64_si128(remainder, reduce_pair, 0x01), _mm_slli_si128(_mm_move_epi64(remainder), 4));
    // Bits 95..64 of that times x^64, plus its lower 64 bits: now below x^64.
    const __m128i u = _mm_xor_si128(_mm_clmulepi64_si128(t, reduce_pair, 0x11), _mm_move_epi64(t));
    // Barrett: quotient = ((u >> 32) * mu) >> 32, remainder = u - quotient * P.
    const __m128i quotient = _mm_srli_epi64(_mm_clmulepi64_si128(_mm_srli_epi64(u, 32), barrett, 0x00), 32);
    const __m128i result = _mm_xor_si128(u, _mm_clmulepi64_si128(quotient, barrett, 0x10));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(result));
}

__m128i byte_reverse_mask()
{
    return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

} // namespace

std::uint32_t crc32_msb_fold_pclmul_finish(__m128i remainder, const std::uint8_t* data, std::size_t size)
{
    const __m128i byte_reverse = byte_reverse_mask();
    const __m128i next_block = pair_vector(crc32_msb_fold_pair(128));
    for (std::size_t offset = 0; offset < size; offset += block_size) {
        remainder = _mm_xor_si128(fold(remainder, next_block), load_block(data + offset, byte_reverse));
    }
    return reduce(remainder);
}

std::uint32_t crc32_msb_fold_pclmul(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    const __m128i byte_reverse = byte_reverse_mask();
    // The incoming register is added to the first four message bytes.
    const __m128i initial = _mm_set_epi32(static_cast<int>(crc), 0, 0, 0);

    if (size < stride) {
        const __m128i first = _mm_xor_si128(load_block(data, byte_reverse), initial);
        return crc32_msb_fold_pclmul_finish(first, data + block_size, size - block_size);
    }

    __m128i lanes[lane_count];
    for (std::size_t i = 0; i < lane_count; ++i) {
        lanes[i] = load_block(data + i * block_size, byte_reverse);
    }
    lanes[0] = _mm_xor_si128(lanes[0], initial);

    const __m128i next_stride = pair_vector(crc32_msb_fold_pair(8 * stride));
    std::size_t offset = stride;
    for (; size - offset >= stride; offset += stride) {
        for (std::size_t i = 0; i < lane_count; ++i) {
            lanes[i] =
                _mm_xor_si128(fold(lanes[i], next_stride), load_block(data + offset + i * block_size, byte_reverse));
        }
    }

    __m128i remainder = lanes[lane_count - 1];
    for (std::size_t i = 0; i + 1 < lane_count; ++i) {
        remainder = _mm_xor_si128(remainder, fold(lanes[i], pair_vector(s_combinePairs[i])));
    }
    return crc32_msb_fold_pclmul_finish(remainder, data + offset, size - offset);
}
