// Run-time checks for the x86-64 CRC paths: the CPU's feature bits, and for
// 256-bit and 512-bit registers also whether the operating system saves them
// on a context switch (XCR0), without which AVX code faults even on a capable
// CPU.
#pragma once

#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#else
#include <cpuid.h>
#endif

struct crc32_x86_cpuid_registers {
    std::uint32_t eax, ebx, ecx, edx;
};

inline crc32_x86_cpuid_registers crc32_x86_cpuid(std::uint32_t leaf, std::uint32_t subleaf)
{
    crc32_x86_cpuid_registers r{0, 0, 0, 0};
#if defined(_MSC_VER) && !defined(__clang__)
    int values[4];
    __cpuidex(values, static_cast<int>(leaf), static_cast<int>(subleaf));
    r = {static_cast<std::uint32_t>(values[0]), static_cast<std::uint32_t>(values[1]),
         static_cast<std::uint32_t>(values[2]), static_cast<std::uint32_t>(values[3])};
#else
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(leaf, subleaf, &eax, &ebx, &ecx, &edx) != 0) {
        r = {eax, ebx, ecx, edx};
    }
#endif
    return r;
}

inline std::uint64_t crc32_x86_xcr0()
{
#if defined(_MSC_VER) && !defined(__clang__)
    return _xgetbv(0);
#else
    // Inline assembly rather than _xgetbv, which would need -mxsave on this file.
    std::uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (std::uint64_t{high} << 32) | low;
#endif
}

// PCLMULQDQ plus the SSSE3 byte shuffle and SSE4.1 that the 128-bit code uses.
inline bool crc32_x86_has_pclmul()
{
    const auto leaf1 = crc32_x86_cpuid(1, 0);
    const bool pclmul = (leaf1.ecx & (1u << 1)) != 0;
    const bool ssse3 = (leaf1.ecx & (1u << 9)) != 0;
    const bool sse41 = (leaf1.ecx & (1u << 19)) != 0;
    return pclmul && ssse3 && sse41;
}

// AVX2 and VPCLMULQDQ, with XMM and YMM state enabled by the OS.
inline bool crc32_x86_has_vpclmul_avx2()
{
    if (!crc32_x86_has_pclmul() || crc32_x86_cpuid(0, 0).eax < 7) {
        return false;
    }
    const auto leaf1 = crc32_x86_cpuid(1, 0);
    const bool osxsave = (leaf1.ecx & (1u << 27)) != 0;
    const bool avx = (leaf1.ecx & (1u << 28)) != 0;
    if (!osxsave || !avx || (crc32_x86_xcr0() & 0x6u) != 0x6u) {
        return false;
    }
    const auto leaf7 = crc32_x86_cpuid(7, 0);
    const bool avx2 = (leaf7.ebx & (1u << 5)) != 0;
    const bool vpclmulqdq = (leaf7.ecx & (1u << 10)) != 0;
    return avx2 && vpclmulqdq;
}

// AVX-512 Foundation, BW (the byte shuffle), VL (EVEX forms of the 128-bit
// tail, which the compiler may choose under these flags) and VPCLMULQDQ, with
// the opmask and all of ZMM state enabled by the OS as well as XMM and YMM
// (XCR0 bits 5 to 7 and 1 to 2): an OS may enable AVX and not AVX-512.
inline bool crc32_x86_has_vpclmul_avx512()
{
    if (!crc32_x86_has_vpclmul_avx2() || (crc32_x86_xcr0() & 0xE6u) != 0xE6u) {
        return false;
    }
    const auto leaf7 = crc32_x86_cpuid(7, 0);
    const bool avx512f = (leaf7.ebx & (1u << 16)) != 0;
    const bool avx512bw = (leaf7.ebx & (1u << 30)) != 0;
    const bool avx512vl = (leaf7.ebx & (1u << 31)) != 0;
    return avx512f && avx512bw && avx512vl;
}
