#include "image/boot_header.h"

#include <cstring>

namespace {

std::uint8_t* store_le32(std::uint8_t* out, std::uint32_t word)
{
    out[0] = static_cast<std::uint8_t>(word);
    out[1] = static_cast<std::uint8_t>(word >> 8);
    out[2] = static_cast<std::uint8_t>(word >> 16);
    out[3] = static_cast<std::uint8_t>(word >> 24);
    return out + 4;
}

std::uint32_t load_le32(const std::uint8_t* in)
{
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

void add_problem(boot_header_problems* problems, boot_header_check check, std::uint64_t expected, std::uint64_t found)
{
    if (problems->count < boot_header_max_problems) {
        problems->items[problems->count++] = {check, expected, found, 0, 0};
    }
}

void check_word(boot_header_problems* problems, boot_header_check check, std::uint32_t expected, std::uint32_t found)
{
    if (found != expected) {
        add_problem(problems, check, expected, found);
    }
}

constexpr std::uint32_t s_zeroFillOffset = static_cast<std::uint32_t>(boot_header_size - boot_header_zero_fill_size);

} // namespace

void boot_header_init(boot_header* header, std::uint32_t loadAddress, std::uint32_t payloadSize)
{
    std::memset(header, 0, sizeof *header);
    header->magic = boot_header_magic;
    header->loadAddress = loadAddress;
    header->fixedOneA = 1;
    header->payloadSize = payloadSize;
    header->fixedOneB = 1;
    header->payloadOffset = static_cast<std::uint32_t>(boot_header_size);
}

void boot_header_encode(const boot_header* header, std::uint8_t* out)
{
    out = store_le32(out, header->magic);
    out = store_le32(out, header->loadAddress);
    out = store_le32(out, header->fixedOneA);
    out = store_le32(out, header->payloadSize);
    out = store_le32(out, header->fixedOneB);
    out = store_le32(out, header->payloadOffset);
    out = store_le32(out, header->reservedA);
    out = store_le32(out, header->reservedB);
    out = store_le32(out, header->payloadCrc);
    std::memcpy(out, header->zeroFill, boot_header_zero_fill_size);
}

void boot_header_decode(const std::uint8_t* in, boot_header* header)
{
    header->magic = load_le32(in);
    header->loadAddress = load_le32(in + 4);
    header->fixedOneA = load_le32(in + 8);
    header->payloadSize = load_le32(in + 12);
    header->fixedOneB = load_le32(in + 16);
    header->payloadOffset = load_le32(in + 20);
    header->reservedA = load_le32(in + 24);
    header->reservedB = load_le32(in + 28);
    header->payloadCrc = load_le32(in + 32);
    std::memcpy(header->zeroFill, in + s_zeroFillOffset, boot_header_zero_fill_size);
}

const char* boot_header_check_name(boot_header_check check)
{
    switch (check) {
    case boot_header_check::image_length_at_least_header:
        // The same quantity as image_length, so reports name it the same.
        return "image length";
    case boot_header_check::magic:
        return "magic";
    case boot_header_check::fixed_one_a:
        return "fixedOneA";
    case boot_header_check::fixed_one_b:
        return "fixedOneB";
    case boot_header_check::payload_offset:
        return "payloadOffset";
    case boot_header_check::reserved_a:
        return "reservedA";
    case boot_header_check::reserved_b:
        return "reservedB";
    case boot_header_check::zero_fill:
        return "zero fill";
    case boot_header_check::image_length:
        return "image length";
    case boot_header_check::payload_crc:
        return "payloadCrc";
    }
    return "unknown";
}

void boot_header_check_image(const boot_header* header, const boot_image_facts* facts, boot_header_problems* problems)
{
    problems->count = 0;
    if (facts->imageLength < boot_header_size) {
        add_problem(problems, boot_header_check::image_length_at_least_header, boot_header_size, facts->imageLength);
        return;
    }
    check_word(problems, boot_header_check::magic, boot_header_magic, header->magic);
    check_word(problems, boot_header_check::fixed_one_a, 1, header->fixedOneA);
    check_word(problems, boot_header_check::fixed_one_b, 1, header->fixedOneB);
    check_word(problems, boot_header_check::payload_offset, static_cast<std::uint32_t>(boot_header_size),
               header->payloadOffset);
    check_word(problems, boot_header_check::reserved_a, 0, header->reservedA);
    check_word(problems, boot_header_check::reserved_b, 0, header->reservedB);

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
        add_problem(problems, boot_header_check::image_length, expected_length, facts->imageLength);
    }
    if (facts->crcComputed && facts->computedCrc != header->payloadCrc) {
        add_problem(problems, boot_header_check::payload_crc, facts->computedCrc, header->payloadCrc);
    }
}
