// CRC-32 accumulator for the boot image's payload checksum.
//
// Polynomial 0x04C11DB7, most significant bit first, initial register
// 0xFFFFFFFF, no reflection and no final XOR (the CRC-32/MPEG-2 parameters).
// On finalize the accumulator feeds zero bytes until the total length is a
// multiple of 4; those bytes exist only inside the computation.
//
// The module keeps no state beyond its constant tables and the path it chose
// for the process (crc32_paths.h), so contexts may be used from different
// threads as long as each has one user.
#pragma once

#include <cstdint>

struct crc32_context {
    std::uint32_t crc;    // running register
    std::uint32_t length; // bytes fed so far, modulo 2^32
};

void crc32_init(crc32_context* context);

// Feeds `count` bytes at `src` in address order. `src` must not be null,
// even for a count of 0; this is checked in every build type.
void crc32_update(crc32_context* context, const void* src, std::int32_t count);

// Applies the zero fill and stores the final CRC in both `context->crc` and
// `*result`. Call once per accumulation: a second call would fill again.
void crc32_finalize(crc32_context* context, std::uint32_t* result);
