// Command-line driver: one run of the tool from its two arguments to
// "boot_img_crc32.bin". It owns the argument check, the load address parse,
// reading the payload whole into the image buffer behind room for the header,
// the console messages with their exit statuses, and writing the image
// through the output file that is committed whole or not at all.
#pragma once

#include "image/boot_header.h"

#include <cstdint>
#include <cstdio>

inline constexpr const char* output_file_name = "boot_img_crc32.bin";

// Header plus payload must fit a signed 32-bit byte count, so the largest
// payload is 2^31 - 1025 bytes.
inline constexpr std::int64_t max_payload_size = INT32_MAX - static_cast<std::int64_t>(boot_header_size);

// Parses like strtoul with base 0 (white space, sign, 0x or 0 prefix, stop at
// the first non-digit, no digits gives 0) but saturates at 32 bits on every
// host: a magnitude above 0xFFFFFFFF gives 0xFFFFFFFF, otherwise a leading
// minus negates modulo 2^32.
std::uint32_t parse_load_address(const char* text);

enum class payload_read_status { ok, too_large, out_of_memory, read_error };

// The image buffer: boot_header_size bytes of room for the header, then the
// payload. Owned by the caller and released with std::free.
struct image_buffer {
    std::uint8_t* bytes;
    std::int32_t payloadSize;
};

// Reads the payload from `file` to end of file into a new image buffer. A
// reported size over the limit is refused before anything is allocated;
// otherwise reading stops with too_large as soon as the bytes read pass the
// limit. On any status but ok, `image` holds no buffer.
payload_read_status read_payload(std::FILE* file, image_buffer* image);

// The whole run; `main` returns its value unchanged.
int glimbrel_main(int argc, char** argv);
