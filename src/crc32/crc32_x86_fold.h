// Shared between the two x86-64 folding files: the wider one hands its last
// 128-bit remainder to the 128-bit code for the tail and the final reduction.
// Only SSE2 types appear here, which every x86-64 CPU has.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

// Folds the 16-byte blocks at `data` (`size` a multiple of 16, possibly 0)
// into `remainder` and reduces the result to the 32-bit register.
std::uint32_t crc32_msb_fold_pclmul_finish(__m128i remainder, const std::uint8_t* data, std::size_t size);
