// Bit-at-a-time CRCs used as the independent references in the tests: no
// table, one polynomial division step per bit; the image's CRC most
// significant bit first, and zlib's reflected one for the inspector's hints.
#pragma once

#include <cstddef>
#include <cstdint>

inline std::uint32_t crc32_msb_0x04c11db7_bitwise(const std::uint8_t* data, std::size_t size,
                                                  std::uint32_t crc = 0xFFFFFFFFu)
{
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc;
}

// The image checksum: the payload followed by zero bytes up to a multiple of 4.
inline std::uint32_t image_crc_reference(const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t zeros[3] = {0, 0, 0};
    const std::uint32_t crc = crc32_msb_0x04c11db7_bitwise(data, size);
    return crc32_msb_0x04c11db7_bitwise(zeros, (4 - size % 4) % 4, crc);
}

// The reflected CRC-32 (zlib's, ISO-HDLC), one step per bit, least
// significant bit first: initial 0xFFFFFFFF and final XOR 0xFFFFFFFF
// applied here, so the result is zlib's crc32() of the bytes.
inline std::uint32_t crc32_reflected_bitwise(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return crc ^ 0xFFFFFFFFu;
}
