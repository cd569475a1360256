// x86-64 CRC by carry-less multiplication, 128-bit registers (PCLMULQDQ).
// Compiled with -mpclmul -msse4.1, so this file alone may hold those
// instructions; callers reach it only after the CPU check.
#include "crc32/crc32_kernels.h"
#include "crc32/crc32_x86_fold.h"

std::uint32_t crc32_msb_fold_pclmul(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    return crc32_fold_blocks<__m128i, __m128i>(crc, data, size);
}
