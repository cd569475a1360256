// Encoding, decoding and checking, each as one pass over boot_header_fields,
// so the field list lives in the table alone.
#include "image/boot_header.h"

#include <cstddef>
#include <cstring>

namespace {

std::uint8_t* boot_header_store_le32(std::uint8_t* out, std::uint32_t word)
{
    out[0] = static_cast<std::uint8_t>(word);
    out[1] = static_cast<std::uint8_t>(word >> 8);
    out[2] = static_cast<std::uint8_t>(word >> 16);
    out[3] = static_cast<std::uint8_t>(word >> 24);
    return out + boot_header_field_size;
}

const std::uint8_t* boot_header_load_le32(const std::uint8_t* in, std::uint32_t* word)
{
    *word = static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
            (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
    return in + boot_header_field_size;
}

constexpr int boot_header_check_index(boot_header_check check)
{
    return static_cast<int>(check);
}

// boot_header_check_image walks the table for the fixed values, so it lists
// problems in enum order only while the fixed-value fields, in table order,
// carry the checks between the short-image one and the zero fill, and any
// other field's check comes after the image length.
constexpr bool boot_header_table_follows_check_order()
{
    int next = boot_header_check_index(boot_header_check::image_length_at_least_header) + 1;
    for (const boot_header_field& field : boot_header_fields) {
        if (field.fixedValue) {
            if (!field.check || boot_header_check_index(*field.check) != next) {
                return false;
            }
            ++next;
        } else if (field.check &&
                   boot_header_check_index(*field.check) <= boot_header_check_index(boot_header_check::image_length)) {
            return false;
        }
    }
    return next == boot_header_check_index(boot_header_check::zero_fill);
}

static_assert(boot_header_table_follows_check_order(),
              "boot_header_fields and boot_header_check disagree on the order");

// Every word of the record is in the table, and only once, so none is left
// out of the encoding or the checks.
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

static_assert(offsetof(boot_header, zeroFill) == boot_header_zero_fill_offset &&
                  boot_header_table_holds_each_member_once(),
              "boot_header_fields must list each word of boot_header once");

constexpr std::uint32_t s_zeroFillOffset = static_cast<std::uint32_t>(boot_header_zero_fill_offset);

void boot_header_add_problem(boot_header_problems* problems, boot_header_check check, std::uint64_t expected,
                             std::uint64_t found)
{
    if (problems->count < boot_header_max_problems) {
        problems->items[problems->count++] = {check, expected, found, 0, 0};
    }
}

} // namespace

void boot_header_init(boot_header* header, std::uint32_t loadAddress, std::uint32_t payloadSize)
{
    std::memset(header, 0, sizeof *header);
    for (const boot_header_field& field : boot_header_fields) {
        if (field.fixedValue) {
            header->*field.member = *field.fixedValue;
        }
    }
    header->loadAddress = loadAddress;
    header->payloadSize = payloadSize;
}

void boot_header_encode(const boot_header* header, std::uint8_t* out)
{
    for (const boot_header_field& field : boot_header_fields) {
        out = boot_header_store_le32(out, header->*field.member);
    }
    std::memcpy(out, header->zeroFill, boot_header_zero_fill_size);
}

void boot_header_decode(const std::uint8_t* in, boot_header* header)
{
    for (const boot_header_field& field : boot_header_fields) {
        in = boot_header_load_le32(in, &(header->*field.member));
    }
    std::memcpy(header->zeroFill, in, boot_header_zero_fill_size);
}

const boot_header_field* boot_header_check_field(boot_header_check check)
{
    for (const boot_header_field& field : boot_header_fields) {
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
    return check == boot_header_check::zero_fill ? "zero fill" : "image length";
}

boot_header_notation boot_header_check_notation(boot_header_check check)
{
    const boot_header_field* field = boot_header_check_field(check);
    return field != nullptr ? field->notation : boot_header_notation::decimal;
}

void boot_header_check_image(const boot_header* header, const boot_header_facts* facts, boot_header_problems* problems)
{
    problems->count = 0;
    if (facts->imageLength < boot_header_size) {
        boot_header_add_problem(problems, boot_header_check::image_length_at_least_header, boot_header_size,
                                facts->imageLength);
        return;
    }
    for (const boot_header_field& field : boot_header_fields) {
        if (field.fixedValue && header->*field.member != *field.fixedValue) {
            boot_header_add_problem(problems, *field.check, *field.fixedValue, header->*field.member);
        }
    }

    std::uint32_t nonzero = 0;
    std::size_t first = 0;
    for (std::size_t i = boot_header_zero_fill_size; i-- > 0;) {
        if (header->zeroFill[i] != 0) {
            ++nonzero;
            first = i;
        }
    }
    if (nonzero != 0 && problems->count < boot_header_max_problems) {
        problems->items[problems->count++] = {boot_header_check::zero_fill, 0, header->zeroFill[first],
                                              s_zeroFillOffset + static_cast<std::uint32_t>(first), nonzero};
    }

    // 64-bit arithmetic: a claimed size near 2^32 must not wrap.
    const std::uint64_t expected_length = boot_header_size + std::uint64_t{header->payloadSize};
    if (!facts->imageLengthExact || facts->imageLength != expected_length) {
        boot_header_add_problem(problems, boot_header_check::image_length, expected_length, facts->imageLength);
    }
    if (facts->crcComputed && facts->computedCrc != header->payloadCrc) {
        boot_header_add_problem(problems, boot_header_check::payload_crc, facts->computedCrc, header->payloadCrc);
    }
}
