/*
 * Holds the 1024-byte boot header to exact bytes: nine 32-bit little-endian words in the first 36
 * bytes, then 988 bytes of zero fill. The tests fill a boot_header by hand or through
 * boot_header_init, encode it and compare with literal bytes, or decode literal bytes and compare
 * the members. boot_header_init leaves payloadCrc at zero, so the CRC is computed over the payload
 * and stored before encoding. The last test covers the name, notation and field reported for the
 * header checks.
 */
#include "image/boot_header.h"

#include "crc32/crc32.h"

#include "shared/abc_image.h"
#include "shared/test_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

namespace {

std::vector<std::uint8_t> encoded(const boot_header& header)
{
    // Filled with 0xEE, not zero, so that a byte the encoder fails to write shows up even where
    // zero is expected.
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
    // The CRC goes straight into the header after init, because init would clear it again.
    crc32_finalize(&crc, &header.payloadCrc);

    const auto bytes = encoded(header);
    ASSERT_EQ(bytes.size(), 1024u);
    // Nine words of 4 bytes make 36; the remaining 1024 - 36 = 988 bytes are the fill checked
    // next.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 36), abc_image_header_start);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 36, bytes.end()), std::vector<std::uint8_t>(988, 0));
}

TEST(BootHeader, WordsAreLittleEndianWhateverTheHost)
{
    boot_header header;
    boot_header_init(&header, 0x12345678u, 0xA1B2C3D4u);
    header.payloadCrc = 0xCAFEF00Du;
    const auto bytes = encoded(header);
    // Only the outer bytes of each word are checked: loadAddress 0x12345678 sits at offset 4 as 78
    // 56 34 12, so byte 4 is 0x78 and byte 7 is 0x12. payloadSize starts at 12 and payloadCrc at
    // 32.
    EXPECT_EQ(bytes[4], 0x78);
    EXPECT_EQ(bytes[7], 0x12);
    EXPECT_EQ(bytes[12], 0xD4);
    EXPECT_EQ(bytes[15], 0xA1);
    EXPECT_EQ(bytes[32], 0x0D);
    EXPECT_EQ(bytes[35], 0xCA);
}

// Every header byte holds its own offset (magic is 0x03020100, loadAddress
// 0x07060504, ...), so a field written to the wrong place or in the wrong byte
// order shows, and decode must give each value back to its own member.
TEST(BootHeader, EveryFieldHasItsOwnFourBytesInFileOrder)
{
    boot_header header;
    std::memset(&header, 0, sizeof header);
    header.magic = 0x03020100u;
    header.loadAddress = 0x07060504u;
    header.fixedOneA = 0x0B0A0908u;
    header.payloadSize = 0x0F0E0D0Cu;
    header.fixedOneB = 0x13121110u;
    header.payloadOffset = 0x17161514u;
    header.reservedA = 0x1B1A1918u;
    header.reservedB = 0x1F1E1D1Cu;
    header.payloadCrc = 0x23222120u;
    header.zeroFill[0] = 0xA0;
    // Index 987 is the last of the fill and lands on header byte 36 + 987 = 1023. Marking both
    // ends shows a fill copied from the wrong place or cut short.
    header.zeroFill[987] = 0xAF;

    std::vector<std::uint8_t> expected(boot_header_size, 0);
    for (std::uint8_t i = 0; i < 36; ++i) {
        expected[i] = i;
    }
    expected[36] = 0xA0;
    expected[1023] = 0xAF;
    EXPECT_EQ(encoded(header), expected);

    boot_header back;
    // No expected value is made of 0xEE bytes, so a member that decode skips cannot match by
    // accident.
    std::memset(&back, 0xEE, sizeof back);
    boot_header_decode(expected.data(), &back);
    EXPECT_EQ(back.magic, header.magic);
    EXPECT_EQ(back.loadAddress, header.loadAddress);
    EXPECT_EQ(back.fixedOneA, header.fixedOneA);
    EXPECT_EQ(back.payloadSize, header.payloadSize);
    EXPECT_EQ(back.fixedOneB, header.fixedOneB);
    EXPECT_EQ(back.payloadOffset, header.payloadOffset);
    EXPECT_EQ(back.reservedA, header.reservedA);
    EXPECT_EQ(back.reservedB, header.reservedB);
    EXPECT_EQ(back.payloadCrc, header.payloadCrc);
    EXPECT_EQ(std::memcmp(back.zeroFill, header.zeroFill, boot_header_zero_fill_size), 0);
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
    // Byte 24 is where reservedA starts, after six words. From there to the end, 1024 - 24 = 1000
    // bytes must be zero, although the record was full of 0xAB before init.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 24, bytes.end()), std::vector<std::uint8_t>(1000, 0));
}

TEST(BootHeader, DecodesTheAbcExampleFieldByField)
{
    std::vector<std::uint8_t> bytes = abc_image_header_start;
    // Decode takes a whole header, so the 36 literal bytes are extended with the zero fill.
    bytes.resize(boot_header_size, 0);
    boot_header header;
    boot_header_decode(bytes.data(), &header);
    EXPECT_EQ(header.magic, boot_header_magic);
    EXPECT_EQ(header.loadAddress, 0x08000000u);
    EXPECT_EQ(header.fixedOneA, 1u);
    EXPECT_EQ(header.payloadSize, 3u);
    EXPECT_EQ(header.fixedOneB, 1u);
    EXPECT_EQ(header.payloadOffset, 1024u);
    EXPECT_EQ(header.reservedA, 0u);
    EXPECT_EQ(header.reservedB, 0u);
    EXPECT_EQ(header.payloadCrc, 0x7D127CFFu);
}

TEST(BootHeader, DecodeAndEncodeAreInverseOnAnyBytes)
{
    // The fixed seed gives the same bytes on each run, so a failing round can be repeated.
    std::mt19937 rng(1024);
    for (int round = 0; round < 100; ++round) {
        const auto bytes = random_bytes(rng, boot_header_size);
        boot_header header;
        // Random bytes almost never hold a valid magic or a zero fill, so decode has to store what
        // it reads without judging or correcting it; otherwise encoding could not give the same
        // bytes back.
        boot_header_decode(bytes.data(), &header);
        ASSERT_EQ(encoded(header), bytes) << "round " << round;
    }
}

// The names are what the inspector prints and its JSON carries; the notation
// decides whether a value is printed as 0x%08X (a JSON string) or in decimal;
// the rule is the checker's bit the inspector lists the check for.
TEST(BootHeaderCheck, EachCheckHasTheNameAndNotationReportsPrint)
{
    struct named {
        boot_header_check check;
        const char* name;
        boot_header_notation notation;
        std::uint32_t boot_header::*field; // null: about no single field
        std::uint32_t rule;                // 0 where there is no field to carry it
    };
    const auto hex = boot_header_notation::hex;
    const auto decimal = boot_header_notation::decimal;
    // Neither a name nor a rule identifies a check by itself: two checks are called "image
    // length", and reservedA and reservedB share BOOT_CHECK_RESERVED. A null field pairs with rule
    // 0 here.
    const named cases[] = {
        {boot_header_check::image_length_at_least_header, "image length", decimal, nullptr, 0},
        {boot_header_check::magic, "magic", hex, &boot_header::magic, BOOT_CHECK_MAGIC},
        {boot_header_check::fixed_one_a, "fixedOneA", decimal, &boot_header::fixedOneA, BOOT_CHECK_FIXED_ONE_A},
        {boot_header_check::fixed_one_b, "fixedOneB", decimal, &boot_header::fixedOneB, BOOT_CHECK_FIXED_ONE_B},
        {boot_header_check::payload_offset, "payloadOffset", decimal, &boot_header::payloadOffset,
         BOOT_CHECK_PAYLOAD_OFFSET},
        {boot_header_check::reserved_a, "reservedA", hex, &boot_header::reservedA, BOOT_CHECK_RESERVED},
        {boot_header_check::reserved_b, "reservedB", hex, &boot_header::reservedB, BOOT_CHECK_RESERVED},
        {boot_header_check::zero_fill, "zero fill", decimal, nullptr, 0},
        {boot_header_check::image_length, "image length", decimal, nullptr, 0},
        {boot_header_check::payload_crc, "payloadCrc", hex, &boot_header::payloadCrc, BOOT_CHECK_CRC},
        {boot_header_check::program_load_address, "program load address", hex, nullptr, 0},
        {boot_header_check::program_bytes, "program bytes", decimal, nullptr, 0},
        {boot_header_check::program_length, "program length", decimal, nullptr, 0},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(boot_header_check_name(c.check), c.name);
        EXPECT_EQ(boot_header_check_notation(c.check), c.notation) << c.name;
        const boot_header_field* field = boot_header_check_field(c.check);
        if (c.field == nullptr) {
            EXPECT_EQ(field, nullptr) << c.name;
        } else {
            // Fatal, because the next lines dereference the pointer.
            ASSERT_NE(field, nullptr) << c.name;
            EXPECT_TRUE(field->member == c.field) << c.name;
            EXPECT_EQ(field->rule, c.rule) << c.name;
        }
    }
}

} // namespace
