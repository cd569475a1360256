// AArch64 CRC by carry-less multiplication (PMULL, ARMv8 cryptographic
// extension). Compiled with +crypto, so this file alone holds those
// instructions; callers reach it only after the CPU check.
//
// The layout follows the x86-64 folding code: each 16-byte block is
// byte-reversed so the first byte is in bits 127..120 of the 128-bit value,
// lane 1 holding the upper 64 bits.
#include "crc32/crc32_fold_constants.h"
#include "crc32/crc32_kernels.h"

#include <arm_neon.h>

#if defined(__ARM_BIG_ENDIAN)
#error "the block loads assume a little-endian AArch64"
#endif

namespace {

constexpr std::size_t lane_count = 8;
constexpr std::size_t block_size = 16;
constexpr std::size_t stride = lane_count * block_size;

constexpr auto s_combinePairs = crc32_msb_combine_pairs<lane_count>(128);

uint64x2_t load_block(const std::uint8_t* data, uint8x16_t byte_reverse)
{
    return vreinterpretq_u64_u8(vqtbl1q_u8(vld1q_u8(data), byte_reverse));
}

std::uint64_t multiply_low(std::uint64_t a, std::uint64_t b)
{
    return vgetq_lane_u64(vreinterpretq_u64_p128(vmull_p64(a, b)), 0);
}

uint64x2_t fold(uint64x2_t remainder, crc32_fold_pair pair)
{
    const poly128_t high = vmull_p64(vgetq_lane_u64(remainder, 1), pair.high);
    const poly128_t low = vmull_p64(vgetq_lane_u64(remainder, 0), pair.low);
    return veorq_u64(vreinterpretq_u64_p128(high), vreinterpretq_u64_p128(low));
}

std::uint32_t reduce(uint64x2_t remainder)
{
    const std::uint64_t high = vgetq_lane_u64(remainder, 1);
    const std::uint64_t low = vgetq_lane_u64(remainder, 0);
    // remainder * x^32: the upper half times x^96, the lower half shifted up 32.
    const uint64x2_t t = veorq_u64(vreinterpretq_u64_p128(vmull_p64(high, crc32_msb_reduce_96)),
                                   vcombine_u64(vcreate_u64(low << 32), vcreate_u64(low >> 32)));
    // Bits 95..64 of that times x^64, plus its lower 64 bits: now below x^64.
    const std::uint64_t u = multiply_low(vgetq_lane_u64(t, 1), crc32_msb_reduce_64) ^ vgetq_lane_u64(t, 0);
    // Barrett: quotient = ((u >> 32) * mu) >> 32, remainder = u - quotient * P.
    const std::uint64_t quotient = multiply_low(u >> 32, crc32_msb_barrett_mu) >> 32;
    return static_cast<std::uint32_t>(u ^ multiply_low(quotient, crc32_msb_barrett_p));
}

} // namespace

std::uint32_t crc32_msb_fold_pmull(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    static constexpr std::uint8_t reverse_indices[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    const uint8x16_t byte_reverse = vld1q_u8(reverse_indices);
    // The incoming register is added to the first four message bytes.
    const uint64x2_t initial = vcombine_u64(vcreate_u64(0), vcreate_u64(std::uint64_t{crc} << 32));

    std::size_t offset = 0;
    uint64x2_t remainder;
    if (size >= stride) {
        uint64x2_t lanes[lane_count];
        for (std::size_t i = 0; i < lane_count; ++i) {
            lanes[i] = load_block(data + i * block_size, byte_reverse);
        }
        lanes[0] = veorq_u64(lanes[0], initial);
        const crc32_fold_pair next_stride = crc32_msb_fold_pair(8 * stride);
        for (offset = stride; size - offset >= stride; offset += stride) {
            for (std::size_t i = 0; i < lane_count; ++i) {
                lanes[i] =
                    veorq_u64(fold(lanes[i], next_stride), load_block(data + offset + i * block_size, byte_reverse));
            }
        }
        remainder = lanes[lane_count - 1];
        for (std::size_t i = 0; i + 1 < lane_count; ++i) {
            remainder = veorq_u64(remainder, fold(lanes[i], s_combinePairs[i]));
        }
    } else {
        remainder = veorq_u64(load_block(data, byte_reverse), initial);
        offset = block_size;
    }

    const crc32_fold_pair next_block = crc32_msb_fold_pair(128);
    for (; offset < size; offset += block_size) {
        remainder = veorq_u64(fold(remainder, next_block), load_block(data + offset, byte_reverse));
    }
    return reduce(remainder);
}
