// The limits the CRC paths are measured against.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs the 256-bit folding loop's arithmetic for `bytes` bytes without
// touching memory; x86-64 with AVX2 and VPCLMULQDQ only.
std::uint64_t bench_clmul_ceiling(std::size_t bytes);
// The same for the 512-bit loop; x86-64 with AVX-512F and VPCLMULQDQ only.
std::uint64_t bench_clmul_ceiling_512(std::size_t bytes);
