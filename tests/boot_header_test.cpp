/*
 * Checks a boot header's encoded bytes against a known image start, a fixed byte order and a dirty
 * record; each test runs init first, since it zeroes the CRC, then sets any CRC and encodes.
 */
#include "boot_header.h"

#include "crc32.h"

#include "abc_image.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

std::vector<std::uint8_t> encoded(const boot_header& header)
{
    // Prefilled with 0xEE so that a byte the encoder skips shows up where a test expects zero.
    std::vector<std::uint8_t> out(boot_header_size, 0xEE);
    boot_header_encode(&header, out.data());
    return out;
}

TEST(BootHeader, EncodesTheAbcExampleByteForByte)
{
    boot_header header;
    boot_header_init(&header, 0x08000000u, 3);
    crc32_context crc;
    crc32_init(&crc);
    crc32_update(&crc, "abc", 3);
    crc32_finalize(&crc, &header.payloadCrc);

    const auto bytes = encoded(header);
    ASSERT_EQ(bytes.size(), 1024u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 36), abc_image_header_start);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 36, bytes.end()), std::vector<std::uint8_t>(988, 0));
}

TEST(BootHeader, WordsAreLittleEndianWhateverTheHost)
{
    boot_header header;
    boot_header_init(&header, 0x12345678u, 0xA1B2C3D4u);
    header.payloadCrc = 0xCAFEF00Du;
    const auto bytes = encoded(header);
    // 0x12345678 fills bytes 4 to 7 as 78 56 34 12, so its two end bytes tell the byte orders
    // apart.
    EXPECT_EQ(bytes[4], 0x78);
    EXPECT_EQ(bytes[7], 0x12);
    EXPECT_EQ(bytes[12], 0xD4);
    EXPECT_EQ(bytes[15], 0xA1);
    EXPECT_EQ(bytes[32], 0x0D);
    EXPECT_EQ(bytes[35], 0xCA);
}

TEST(BootHeader, InitClearsWhateverTheRecordHeldBefore)
{
    boot_header header;
    std::memset(&header, 0xAB, sizeof header);
    boot_header_init(&header, 0, 0);
    EXPECT_EQ(header.reservedA, 0u);
    EXPECT_EQ(header.reservedB, 0u);
    EXPECT_EQ(header.payloadCrc, 0u);
    EXPECT_EQ(header.payloadOffset, 1024u);
    const auto bytes = encoded(header);
    // From byte 24 come the two reserved words, the CRC at 32 and the fill: 1024 - 24 = 1000
    // zeros.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 24, bytes.end()), std::vector<std::uint8_t>(1000, 0));
}

} // namespace
