// Run-time check for the AArch64 CRC path: the PMULL instructions of the
// ARMv8 cryptographic extension, which not every AArch64 core implements.
#pragma once

#if defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

inline bool crc32_arm64_has_pmull()
{
#if defined(__linux__)
    return (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0;
#elif defined(__APPLE__)
    return true; // every Apple AArch64 core has the cryptographic extension
#else
    return false;
#endif
}
