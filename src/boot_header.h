// The boot image header: a 1024-byte block of little-endian 32-bit words put
// in front of the payload. This module owns the field layout, the fixed
// values and the encoding into bytes; the driver owns the buffer it goes in.
//
// Image layout: header (boot_header_size bytes), then the payload unchanged.
// Nothing follows the payload.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t boot_header_size = 1024;

// "IHDR" as it reads when the first four bytes are taken as a little-endian word.
inline constexpr std::uint32_t boot_header_magic = 0x52444849u;

inline constexpr std::size_t boot_header_zero_fill_size = 988;

// Field order is the order in the file. The record is never copied to disk as
// it stands: boot_header_encode writes each word byte by byte, so host byte
// order and struct padding play no part in the image.
struct boot_header {
    std::uint32_t magic;
    std::uint32_t loadAddress;
    std::uint32_t fixedOneA;
    std::uint32_t payloadSize;
    std::uint32_t fixedOneB;
    std::uint32_t payloadOffset;
    std::uint32_t reservedA;
    std::uint32_t reservedB;
    std::uint32_t payloadCrc;
    std::uint8_t zeroFill[boot_header_zero_fill_size];
};

// Zeroes the whole header and stores every field but payloadCrc, which the
// caller fills from its CRC accumulation over the payload.
void boot_header_init(boot_header* header, std::uint32_t loadAddress, std::uint32_t payloadSize);

// Writes the header as boot_header_size bytes at `out`.
void boot_header_encode(const boot_header* header, std::uint8_t* out);
