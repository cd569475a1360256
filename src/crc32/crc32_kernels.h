// Entry points of the CPU-specific CRC files. Each lives in a file compiled
// with its own instruction-set flags, and is only called after the CPU check
// for that instruction set has passed.
//
// Each advances a CRC register over `size` bytes, a multiple of 16 and at
// least 16.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(GLIMBREL_CRC32_X86)
std::uint32_t crc32_msb_fold_pclmul(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
std::uint32_t crc32_msb_fold_vpclmul(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
std::uint32_t crc32_msb_fold_vpclmul512(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
#endif

#if defined(GLIMBREL_CRC32_ARM64)
std::uint32_t crc32_msb_fold_pmull(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
#endif
