// AArch64 CRC by carry-less multiplication (PMULL, ARMv8 cryptographic
// extension). Compiled with +crypto, so this file alone holds those
// instructions; callers reach it only after the CPU check.
//
// The layout follows the x86-64 folding code: each 16-byte block is
// byte-reversed so the first byte is in bits 127..120 of the 128-bit value,
// lane 1 holding the upper 64 bits.
#include "crc32/crc32_fold_template.h"
#include "crc32/crc32_kernels.h"

#include <arm_neon.h>

#if defined(__ARM_BIG_ENDIAN)
#error "the block loads assume a little-endian AArch64"
#endif

namespace {

constexpr std::uint8_t s_byteReverse[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

template <> uint64x2_t crc32_fold_load<uint64x2_t>(const std::uint8_t* data)
{
    return vreinterpretq_u64_u8(vqtbl1q_u8(vld1q_u8(data), vld1q_u8(s_byteReverse)));
}

template <> uint64x2_t crc32_fold_set<uint64x2_t>(std::uint64_t high, std::uint64_t low)
{
    return vcombine_u64(vcreate_u64(low), vcreate_u64(high));
}

template <> uint64x2_t crc32_fold_seed<uint64x2_t>(std::uint32_t crc)
{
    return vcombine_u64(vcreate_u64(0), vcreate_u64(std::uint64_t{crc} << 32));
}

template <> uint64x2_t crc32_fold_xor(uint64x2_t a, uint64x2_t b)
{
    return veorq_u64(a, b);
}

template <> uint64x2_t crc32_fold_multiply_high(uint64x2_t a, uint64x2_t b)
{
    return vreinterpretq_u64_p128(vmull_high_p64(vreinterpretq_p64_u64(a), vreinterpretq_p64_u64(b)));
}

template <> uint64x2_t crc32_fold_multiply_low(uint64x2_t a, uint64x2_t b)
{
    return vreinterpretq_u64_p128(vmull_p64(vgetq_lane_u64(a, 0), vgetq_lane_u64(b, 0)));
}

template <> uint64x2_t crc32_fold_low_half(uint64x2_t value)
{
    return vcombine_u64(vget_low_u64(value), vcreate_u64(0));
}

// vextq_u8 takes 16 bytes from the pair (first, second) starting at byte n of
// first: from (zero, value) at 12 that is value moved up 4 bytes.
template <> uint64x2_t crc32_fold_shift_up_32(uint64x2_t value)
{
    return vreinterpretq_u64_u8(vextq_u8(vdupq_n_u8(0), vreinterpretq_u8_u64(value), 12));
}

template <> uint64x2_t crc32_fold_shift_down_32(uint64x2_t value)
{
    return vreinterpretq_u64_u8(vextq_u8(vreinterpretq_u8_u64(value), vdupq_n_u8(0), 4));
}

template <> std::uint32_t crc32_fold_low_32(uint64x2_t value)
{
    return vgetq_lane_u32(vreinterpretq_u32_u64(value), 0);
}

} // namespace

std::uint32_t crc32_msb_fold_pmull(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    return crc32_fold_blocks<uint64x2_t, uint64x2_t>(crc, data, size);
}
