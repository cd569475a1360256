// The CRC implementations behind crc32_update: which ones this build holds,
// which the running CPU can execute, and the one chosen for the process.
//
// Every path computes the same register as the byte-at-a-time table step; the
// faster ones only take long runs in larger pieces. The choice is made on
// first use, from the CPU's features, and kept (threads that race on the
// first use each make the same choice). GLIMBREL_CRC32_PATH set to a path's
// name caps the choice at that path, so each slower path can be exercised on
// a machine that has a faster one; it never selects a path the CPU lacks. Any
// other non-empty value gets one warning line on standard error when the
// choice is made, and no cap.
#pragma once

#include <cstddef>
#include <cstdint>

enum class crc32_path {
    bytewise,   // the table step, one byte per lookup
    slice16,    // sixteen tables, sixteen bytes per round; any host
    pmull,      // AArch64 carry-less multiply folding
    pclmul,     // x86-64 carry-less multiply folding, 128-bit
    vpclmul,    // x86-64 carry-less multiply folding, 256-bit (AVX2 + VPCLMULQDQ)
    vpclmul512, // the same on 512-bit registers (AVX-512 + VPCLMULQDQ)
};

// From slowest to fastest; the environment cap counts in this order. Not
// inline, so that it is no global name in libglimbrel.a (boot_header.h).
constexpr crc32_path crc32_all_paths[] = {
    crc32_path::bytewise, crc32_path::slice16, crc32_path::pmull,
    crc32_path::pclmul,   crc32_path::vpclmul, crc32_path::vpclmul512,
};

const char* crc32_path_name(crc32_path path);

// True when the path is compiled into this build and the CPU can run it.
bool crc32_path_supported(crc32_path path);

// The path crc32_update uses, chosen on the first call (crc32_init calls it).
crc32_path crc32_active_path();

// The choice made from a cap: the fastest supported path not above `cap`
// (nullptr or an unknown name means no cap).
crc32_path crc32_select_path(const char* cap);

// Advances a CRC register over `size` bytes with the given path, which must be
// supported. No length bookkeeping and no zero fill: that is crc32_update's
// and crc32_finalize's job.
std::uint32_t crc32_path_update(crc32_path path, std::uint32_t crc, const std::uint8_t* data, std::size_t size);
