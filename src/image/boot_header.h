// The boot image header: a 1024-byte block of little-endian 32-bit words put
// in front of the payload. This module owns the field layout, the fixed
// values, the encoding into bytes and back, and the names reports give each
// check; the rules themselves are the checker's (boot_check), and the tools
// own the buffers and files.
//
// Image layout: header (boot_header_size bytes), then the payload unchanged.
// Nothing follows the payload.
#pragma once

#include "boot_check/boot_check.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

// The sizes and the fixed values come from the checker, so that the C rules
// and the C++ tools cannot come to disagree on the format.
inline constexpr std::size_t boot_header_size = BOOT_CHECK_HEADER_SIZE;

// Every field is one 32-bit word; the zero fill takes the rest of the header.
inline constexpr std::size_t boot_header_field_size = BOOT_CHECK_WORD_SIZE;
inline constexpr std::size_t boot_header_zero_fill_size = BOOT_CHECK_HEADER_SIZE - BOOT_CHECK_WORDS_SIZE;

// "IHDR" as it reads when the first four bytes are taken as a little-endian word.
inline constexpr std::uint32_t boot_header_magic = BOOT_CHECK_MAGIC_VALUE;

// Member order is the order in the file, as in boot_header_fields. The record
// is never copied to disk as it stands: boot_header_encode writes each word
// byte by byte, so host byte order and struct padding play no part in the image.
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

// The problems a report can list about an image, in the order it lists them.
// Each is one of the checker's rules, told apart as a reader needs it (the
// two reserved words, the two ways a length is wrong), or the host's own
// rule that nothing follows the payload. The fixed-value checks follow
// boot_header_fields, which holds the value each one compares against.
enum class boot_header_check {
    image_length_at_least_header, // the file holds the whole header
    magic,
    fixed_one_a,
    fixed_one_b,
    payload_offset,
    reserved_a,
    reserved_b,
    zero_fill,    // every byte after the last field is 0
    image_length, // exactly boot_header_size + payloadSize bytes, or within a slot
    slot_fill,    // in a slot, every byte after the image is the erased value
    payload_crc,  // the CRC of the payload, with the zero fill
    // With the ELF program the image was made from (the inspector's --elf):
    // loadAddress is the program's lowest load address, the payload its
    // binary image, byte for byte and as long.
    program_load_address,
    program_bytes,
    program_length,
};

// How a value reads best in a report.
enum class boot_header_notation { hex, decimal };

// One word of the header. A field with a fixed value holds it in every valid
// image; a field with a check is the one that check finds wrong, and `rule`
// is the checker's bit (BOOT_CHECK_*) that the check reports.
struct boot_header_field {
    const char* name; // as reports print it
    std::uint32_t boot_header::*member;
    boot_header_notation notation;
    std::optional<std::uint32_t> fixedValue = {};
    std::optional<boot_header_check> check = {};
    std::uint32_t rule = 0;
};

// The fields in file order; the offset of each is its position times
// boot_header_field_size. Reports iterate this to list the header. Not
// inline: an inline variable is a global name in every object, and
// libglimbrel.a must leave a program its own boot_header_fields.
constexpr boot_header_field boot_header_fields[] = {
    {.name = "magic",
     .member = &boot_header::magic,
     .notation = boot_header_notation::hex,
     .fixedValue = boot_header_magic,
     .check = boot_header_check::magic,
     .rule = BOOT_CHECK_MAGIC},
    {.name = "loadAddress", .member = &boot_header::loadAddress, .notation = boot_header_notation::hex},
    {.name = "fixedOneA",
     .member = &boot_header::fixedOneA,
     .notation = boot_header_notation::decimal,
     .fixedValue = BOOT_CHECK_FIXED_ONE_VALUE,
     .check = boot_header_check::fixed_one_a,
     .rule = BOOT_CHECK_FIXED_ONE_A},
    {.name = "payloadSize", .member = &boot_header::payloadSize, .notation = boot_header_notation::decimal},
    {.name = "fixedOneB",
     .member = &boot_header::fixedOneB,
     .notation = boot_header_notation::decimal,
     .fixedValue = BOOT_CHECK_FIXED_ONE_VALUE,
     .check = boot_header_check::fixed_one_b,
     .rule = BOOT_CHECK_FIXED_ONE_B},
    {.name = "payloadOffset",
     .member = &boot_header::payloadOffset,
     .notation = boot_header_notation::decimal,
     .fixedValue = BOOT_CHECK_PAYLOAD_OFFSET_VALUE,
     .check = boot_header_check::payload_offset,
     .rule = BOOT_CHECK_PAYLOAD_OFFSET},
    {.name = "reservedA",
     .member = &boot_header::reservedA,
     .notation = boot_header_notation::hex,
     .fixedValue = BOOT_CHECK_RESERVED_VALUE,
     .check = boot_header_check::reserved_a,
     .rule = BOOT_CHECK_RESERVED},
    {.name = "reservedB",
     .member = &boot_header::reservedB,
     .notation = boot_header_notation::hex,
     .fixedValue = BOOT_CHECK_RESERVED_VALUE,
     .check = boot_header_check::reserved_b,
     .rule = BOOT_CHECK_RESERVED},
    // Checked against the CRC computed over the payload, not a fixed value.
    {.name = "payloadCrc",
     .member = &boot_header::payloadCrc,
     .notation = boot_header_notation::hex,
     .check = boot_header_check::payload_crc,
     .rule = BOOT_CHECK_CRC},
};

constexpr std::size_t boot_header_field_count = std::size(boot_header_fields);

// The zero fill starts right after the last field.
constexpr std::size_t boot_header_zero_fill_offset = boot_header_field_count * boot_header_field_size;

static_assert(boot_header_zero_fill_offset == BOOT_CHECK_WORDS_SIZE,
              "the fields must take the bytes the checker reads as words, the zero fill the rest");

// Zeroes the whole header and stores every field but payloadCrc, which the
// caller fills from its CRC accumulation over the payload.
void boot_header_init(boot_header* header, std::uint32_t loadAddress, std::uint32_t payloadSize);

// Writes the header as boot_header_size bytes at `out`.
void boot_header_encode(const boot_header* header, std::uint8_t* out);

// Reads boot_header_size bytes at `in` into the record, byte by byte, so the
// result is the same on every host.
void boot_header_decode(const std::uint8_t* in, boot_header* header);

// The little-endian word at `in`, one field's bytes, whether or not a whole
// header follows: a pass over a stream or a dump reads the words it needs
// without decoding the rest.
std::uint32_t boot_header_word(const std::uint8_t* in);

// The name a report gives the check: the field's name for a check on one
// field, else "image length", "zero fill", "slot fill", "program load
// address", "program bytes" or "program length".
const char* boot_header_check_name(boot_header_check check);

// The field whose value a check finds wrong, or null for the checks on the
// image length and the zero fill.
const boot_header_field* boot_header_check_field(boot_header_check check);

// How a check's expected and found values read: as its field's, as an
// address for the program's load address, else decimal.
boot_header_notation boot_header_check_notation(boot_header_check check);
