// Entry points of the CPU-specific CRC files. Each lives in a file compiled
// with its own instruction-set flags, and is only called after the CPU check
// for that instruction set has passed.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(GLIMBREL_CRC32_X86)
// `size` is a multiple of 16 and at least 16.
std::uint32_t crc32_msb_fold_pclmul(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
// `size` is a multiple of 16 and at least crc32_vpclmul_minimum_size.
constexpr std::size_t crc32_vpclmul_minimum_size = 256;
std::uint32_t crc32_msb_fold_vpclmul(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
#endif

#if defined(GLIMBREL_CRC32_ARM64)
// `size` is a multiple of 16 and at least 16.
std::uint32_t crc32_msb_fold_pmull(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
#endif
