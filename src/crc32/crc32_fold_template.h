// The folding loop, the tail and the Barrett reduction, written once for every
// vector width and instruction set. A CPU-specific file includes this header,
// specialises the operations declared first for its vector types, and calls
// crc32_fold_blocks from its entry point.
//
// Everything here sits in an anonymous namespace: each including file gets
// its own copies, compiled with its own instruction-set flags, and none of
// them is a weak symbol the linker could pick from another file.
//
// A Vector holds one or more 128-bit blocks, one per 128-bit lane, in message
// order from the lowest lane up. Each block is byte-reversed so its first byte
// sits in the lane's bits 127..120: the highest power of x on the left. A
// Block is a Vector of one lane and carries the tail and the reduction.
#pragma once

#include "crc32/crc32_fold_constants.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace {

// The operations each vector type supplies.

// sizeof(Vector) bytes at `data`, each 16 of them byte-reversed as above.
template <typename Vector> Vector crc32_fold_load(const std::uint8_t* data);
// `high` and `low` in the upper and lower 64 bits of every lane.
template <typename Vector> Vector crc32_fold_set(std::uint64_t high, std::uint64_t low);
// `crc` in the top 32 bits of the lowest lane, zero elsewhere: added to the
// first four message bytes.
template <typename Vector> Vector crc32_fold_seed(std::uint32_t crc);
template <typename Vector> Vector crc32_fold_xor(Vector a, Vector b);
// Per lane, the 128-bit carry-less product of the upper (lower) 64 bits of
// `a` and of `b`.
template <typename Vector> Vector crc32_fold_multiply_high(Vector a, Vector b);
template <typename Vector> Vector crc32_fold_multiply_low(Vector a, Vector b);
// Only where Vector is wider than Block: its lanes folded onto the last one.
template <typename Block, typename Vector> Block crc32_fold_narrow(Vector blocks);
// Block only: the lower 64 bits, the upper ones cleared; the whole 128 bits
// shifted up or down by 32; the lowest 32 bits.
template <typename Block> Block crc32_fold_low_half(Block value);
template <typename Block> Block crc32_fold_shift_up_32(Block value);
template <typename Block> Block crc32_fold_shift_down_32(Block value);
template <typename Block> std::uint32_t crc32_fold_low_32(Block value);

// Per lane, remainder * x^D mod P to within 96 bits, for the multipliers of
// the pair of distance D.
template <typename Vector> Vector crc32_fold_multiply(Vector remainders, Vector multipliers)
{
    return crc32_fold_xor(crc32_fold_multiply_high(remainders, multipliers),
                          crc32_fold_multiply_low(remainders, multipliers));
}

// remainders * x^D mod P plus `addend`, the step of every round. A vector
// type whose instruction set has a three-way XOR specialises it.
template <typename Vector> Vector crc32_fold_multiply_add(Vector remainders, Vector multipliers, Vector addend)
{
    return crc32_fold_xor(crc32_fold_multiply(remainders, multipliers), addend);
}

template <typename Vector> Vector crc32_fold_set_pair(const crc32_fold_pair& pair)
{
    return crc32_fold_set<Vector>(pair.high, pair.low);
}

// The last remainder times x^32 mod P, which is the CRC register.
template <typename Block> std::uint32_t crc32_fold_reduce(Block remainder)
{
    const Block by_96 = crc32_fold_set<Block>(crc32_msb_reduce_96, 0);
    const Block by_64 = crc32_fold_set<Block>(crc32_msb_reduce_64, 0);
    const Block mu = crc32_fold_set<Block>(0, crc32_msb_barrett_mu);
    const Block p = crc32_fold_set<Block>(0, crc32_msb_barrett_p);
    // remainder * x^32: the upper half times x^96, the lower half shifted up 32.
    const Block t = crc32_fold_xor(crc32_fold_multiply_high(remainder, by_96),
                                   crc32_fold_shift_up_32(crc32_fold_low_half(remainder)));
    // Bits 95..64 of that times x^64, plus its lower 64 bits: now below x^64.
    const Block u = crc32_fold_xor(crc32_fold_multiply_high(t, by_64), crc32_fold_low_half(t));
    // Barrett: quotient = ((u >> 32) * mu) >> 32, remainder = u - quotient * P.
    // Both products stay below x^64, so the upper halves remain clear.
    const Block quotient = crc32_fold_shift_down_32(crc32_fold_multiply_low(crc32_fold_shift_down_32(u), mu));
    return crc32_fold_low_32(crc32_fold_xor(u, crc32_fold_multiply_low(quotient, p)));
}

// Folds the 16-byte blocks at `data` (`size` a multiple of 16, possibly 0)
// into `remainder` one at a time and reduces the result.
template <typename Block> std::uint32_t crc32_fold_finish(Block remainder, const std::uint8_t* data, std::size_t size)
{
    const Block next_block = crc32_fold_set_pair<Block>(crc32_msb_fold_block);
    for (std::size_t offset = 0; offset < size; offset += sizeof(Block)) {
        remainder = crc32_fold_xor(crc32_fold_multiply(remainder, next_block), crc32_fold_load<Block>(data + offset));
    }
    return crc32_fold_reduce(remainder);
}

inline void crc32_fold_prefetch(const std::uint8_t* address)
{
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    static_cast<void>(address);
#endif
}

// One round: every register folded forward by a whole round and the next
// Vector of the message added in.
template <typename Vector> void crc32_fold_round(Vector* registers, Vector next_round, const std::uint8_t* data)
{
    for (std::size_t i = 0; i < crc32_fold_register_count; ++i) {
        registers[i] =
            crc32_fold_multiply_add(registers[i], next_round, crc32_fold_load<Vector>(data + i * sizeof(Vector)));
    }
}

// Advances `crc` over `size` bytes at `data`, a multiple of 16 and at least
// 16, with crc32_fold_register_count Vectors in flight. Below one round of
// them a wider Vector leaves the work to Block.
template <typename Block, typename Vector>
std::uint32_t crc32_fold_blocks(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    static_assert(sizeof(Block) == 16 && (sizeof(Vector) == 16 || sizeof(Vector) == 32 || sizeof(Vector) == 64));
    constexpr std::size_t width = sizeof(Vector);
    constexpr std::size_t count = crc32_fold_register_count;
    constexpr std::size_t stride = count * width;
    constexpr const crc32_fold_multipliers& multipliers =
        width == 16 ? crc32_msb_fold_128 : (width == 32 ? crc32_msb_fold_256 : crc32_msb_fold_512);

    if (size < stride) {
        if constexpr (std::is_same_v<Block, Vector>) {
            const Block first = crc32_fold_xor(crc32_fold_load<Block>(data), crc32_fold_seed<Block>(crc));
            return crc32_fold_finish(first, data + sizeof(Block), size - sizeof(Block));
        } else {
            return crc32_fold_blocks<Block, Block>(crc, data, size);
        }
    }

    Vector registers[count];
    for (std::size_t i = 0; i < count; ++i) {
        registers[i] = crc32_fold_load<Vector>(data + i * width);
    }
    registers[0] = crc32_fold_xor(registers[0], crc32_fold_seed<Vector>(crc));

    const Vector next_round = crc32_fold_set_pair<Vector>(multipliers.round);
    std::size_t offset = stride;
    if (size >= crc32_fold_prefetch_minimum) {
        for (; size - offset >= stride + crc32_fold_prefetch_distance; offset += stride) {
            for (std::size_t line = 0; line < stride; line += crc32_fold_cache_line) {
                crc32_fold_prefetch(data + offset + crc32_fold_prefetch_distance + line);
            }
            crc32_fold_round(registers, next_round, data + offset);
        }
    }
    for (; size - offset >= stride; offset += stride) {
        crc32_fold_round(registers, next_round, data + offset);
    }

    Vector last = registers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) {
        last = crc32_fold_xor(last,
                              crc32_fold_multiply(registers[i], crc32_fold_set_pair<Vector>(multipliers.combine[i])));
    }

    if constexpr (std::is_same_v<Block, Vector>) {
        return crc32_fold_finish(last, data + offset, size - offset);
    } else {
        // Up to count - 1 whole Vectors are left: one at a time they make a
        // chain of one multiplication each, where Block would make a chain
        // width / 16 times as long.
        const Vector next_vector = crc32_fold_set_pair<Vector>(multipliers.combine[count - 2]);
        for (; size - offset >= width; offset += width) {
            last = crc32_fold_multiply_add(last, next_vector, crc32_fold_load<Vector>(data + offset));
        }
        return crc32_fold_finish(crc32_fold_narrow<Block>(last), data + offset, size - offset);
    }
}

} // namespace
