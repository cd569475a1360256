// Encoding and decoding, each as one pass over boot_header_fields, so the
// field list lives in the table alone.
#include "image/boot_header.h"

#include <cstddef>
#include <cstring>

namespace {

// Lowest byte first: 0x12345678 is stored as 78 56 34 12. The returned pointer is where the next
// word goes, which lets the encoding loop run without offsets.
std::uint8_t* boot_header_store_le32(std::uint8_t* out, std::uint32_t word)
{
    out[0] = static_cast<std::uint8_t>(word);
    out[1] = static_cast<std::uint8_t>(word >> 8);
    out[2] = static_cast<std::uint8_t>(word >> 16);
    out[3] = static_cast<std::uint8_t>(word >> 24);
    return out + boot_header_field_size;
}

// Every word of the record is in the table, and only once, so none is left
// out of the encoding or the report.
constexpr bool boot_header_table_holds_each_member_once()
{
    for (std::size_t i = 0; i < boot_header_field_count; ++i) {
        for (std::size_t k = i + 1; k < boot_header_field_count; ++k) {
            if (boot_header_fields[i].member == boot_header_fields[k].member) {
                return false;
            }
        }
    }
    return true;
}

// The offset condition ties the table's length to the words before the zero fill, 9 entries for 36
// bytes. With the count right and no member repeated, none can be missing.
static_assert(offsetof(boot_header, zeroFill) == boot_header_zero_fill_offset &&
                  boot_header_table_holds_each_member_once(),
              "boot_header_fields must list each word of boot_header once");

} // namespace

void boot_header_init(boot_header* header, std::uint32_t loadAddress, std::uint32_t payloadSize)
{
    std::memset(header, 0, sizeof *header);
    for (const boot_header_field& field : boot_header_fields) {
        // This tests whether a value is present, not whether it is nonzero, so a fixed value of 0
        // counts too.
        if (field.fixedValue) {
            header->*field.member = *field.fixedValue;
        }
    }
    // These two have no fixed value in the table, so the loop has left them 0 until now.
    header->loadAddress = loadAddress;
    header->payloadSize = payloadSize;
}

void boot_header_encode(const boot_header* header, std::uint8_t* out)
{
    for (const boot_header_field& field : boot_header_fields) {
        out = boot_header_store_le32(out, header->*field.member);
    }
    // The record's own fill bytes are copied, not fresh zeros, so a decoded header with nonzero
    // fill encodes back to the same bytes.
    std::memcpy(out, header->zeroFill, boot_header_zero_fill_size);
}

std::uint32_t boot_header_word(const std::uint8_t* in)
{
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

void boot_header_decode(const std::uint8_t* in, boot_header* header)
{
    for (const boot_header_field& field : boot_header_fields) {
        header->*field.member = boot_header_word(in);
        in += boot_header_field_size;
    }
    std::memcpy(header->zeroFill, in, boot_header_zero_fill_size);
}

const boot_header_field* boot_header_check_field(boot_header_check check)
{
    for (const boot_header_field& field : boot_header_fields) {
        // A field without a check holds an empty optional, which equals no check, so loadAddress
        // and payloadSize are never returned.
        if (field.check == check) {
            return &field;
        }
    }
    return nullptr;
}

const char* boot_header_check_name(boot_header_check check)
{
    if (const boot_header_field* field = boot_header_check_field(check)) {
        return field->name;
    }
    // image_length_at_least_header is the same quantity as image_length, so
    // reports name it the same.
    switch (check) {
    case boot_header_check::zero_fill:
        return "zero fill";
    case boot_header_check::slot_fill:
        return "slot fill";
    case boot_header_check::program_load_address:
        return "program load address";
    case boot_header_check::program_bytes:
        return "program bytes";
    case boot_header_check::program_length:
        return "program length";
    default:
        return "image length";
    }
}

boot_header_notation boot_header_check_notation(boot_header_check check)
{
    if (check == boot_header_check::program_load_address) {
        return boot_header_notation::hex;
    }
    const boot_header_field* field = boot_header_check_field(check);
    return field != nullptr ? field->notation : boot_header_notation::decimal;
}
