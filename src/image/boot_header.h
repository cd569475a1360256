// The boot image header: a 1024-byte block of little-endian 32-bit words put
// in front of the payload. This module owns the field layout, the fixed
// values, the encoding into bytes and back, and the rules an image must meet;
// the tools own the buffers and files.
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

// Reads boot_header_size bytes at `in` into the record, byte by byte, so the
// result is the same on every host.
void boot_header_decode(const std::uint8_t* in, boot_header* header);

// The rules a whole image must meet, one per possible problem.
enum class boot_header_check {
    image_length_at_least_header, // the file holds the whole header
    magic,                        // "IHDR"
    fixed_one_a,                  // 1
    fixed_one_b,                  // 1
    payload_offset,               // 1024
    reserved_a,                   // 0
    reserved_b,                   // 0
    zero_fill,                    // all 988 bytes after payloadCrc are 0
    image_length,                 // exactly 1024 + payloadSize bytes
    payload_crc,                  // the CRC of the payload, with the zero fill
};

const char* boot_header_check_name(boot_header_check check);

// What the reader of an image learned beyond its first 1024 bytes.
struct boot_image_facts {
    std::uint64_t imageLength; // bytes in the file, or those read before stopping
    bool imageLengthExact;     // false when reading stopped before the end
    bool crcComputed;          // the whole payload was there to compute it
    std::uint32_t computedCrc;
};

// One failed rule. `expected` and `found` are the values compared; for the
// zero fill, `found` is the first nonzero byte, `offset` its position in the
// header and `count` the number of nonzero fill bytes.
struct boot_header_problem {
    boot_header_check check;
    std::uint64_t expected;
    std::uint64_t found;
    std::uint32_t offset;
    std::uint32_t count;
};

inline constexpr std::size_t boot_header_max_problems = 10;

struct boot_header_problems {
    std::size_t count;
    boot_header_problem items[boot_header_max_problems];
};

// Checks every rule and lists each one that fails, in the order of the enum.
// When the image is shorter than the header, that is the only problem listed
// and `header` is not read. No problems means the image is valid.
void boot_header_check_image(const boot_header* header, const boot_image_facts* facts, boot_header_problems* problems);
