// The payload: reading an open file to its end into the image buffer, behind
// room for the header, within the size limit, and the header put in that
// room. It owns the buffer's allocation, the CRC thread that follows a large
// read through the buffer, and the statuses a read can end with; the
// messages for them belong to the run.
#pragma once

#include "crc32/crc32.h"
#include "image/boot_header.h"

#include <cstdint>
#include <cstdio>

// Header plus payload must fit a signed 32-bit byte count, so the largest
// payload is 2^31 - 1025 bytes.
inline constexpr std::int64_t payload_max_size = INT32_MAX - static_cast<std::int64_t>(boot_header_size);

enum class payload_read_status { ok, too_large, out_of_memory, read_error };

// The image buffer: boot_header_size bytes of room for the header, then the
// payload. Owned by the caller and released with std::free.
struct payload_image {
    std::uint8_t* bytes;
    std::int32_t payloadSize;
    // The CRC over the first crcBytes payload bytes, computed while they
    // were read; the header's CRC goes on from there. Nothing is in `crc`
    // while crcBytes is 0.
    crc32_context crc;
    std::int32_t crcBytes;
};

// Reads the payload from `file` to end of file into a new image buffer. A
// reported size over the limit is refused before anything is allocated;
// otherwise reading stops with too_large as soon as the bytes read pass the
// limit. On any status but ok, `image` holds no buffer. A payload the file
// system reports as large is read in steps with a second thread computing
// the CRC of each step while the next is read (one thread on a machine with
// one CPU, or when none can be started); that thread has ended when this
// returns.
payload_read_status payload_read(std::FILE* file, payload_image* image);

// Completes the image in `image->bytes`: the header for `loadAddress`, with
// the payload's size and CRC, encoded in front of the payload.
void payload_write_header(payload_image* image, std::uint32_t loadAddress);
