// libFuzzer target: arbitrary bytes taken as an image, and as a payload.
// Taken as an image, three answers must agree: the checker in one call, the
// checker fed in pieces whose sizes the input chooses, and an oracle written
// here from the format alone (byte comparisons and the bit-at-a-time CRC of
// the tests). The inspector's first pass and verdict over the same bytes, as
// a file and as a stream, must list exactly those rules, plus the length
// whenever anything follows the payload, with the values the oracle finds.
// The header decoder must stay the exact inverse of the encoder and read the
// words the checker reads. Taken as a payload, the bytes packed as the
// packager packs them must make an image both find valid.
#include "boot_check/boot_check.h"
#include "image/boot_header.h"
#include "inspect/inspect_scan.h"
#include "inspect/inspect_verdict.h"
#include "pack/payload.h"

#include "shared/crc32_reference.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

std::uint32_t le32(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// What the format says about `size` bytes at `data`, found without the
// checker's code.
struct oracle {
    std::uint32_t rules;
    std::uint32_t words[9]; // as the checker gives them: 0 where not reached whole
    std::uint32_t fillNonzero;
    std::uint32_t fillFirstOffset;
    std::uint32_t fillFirstValue;
    bool payloadWhole;
    std::uint32_t crc; // of the payload with its zero fill, once payloadWhole
};

void oracle_judge(const std::uint8_t* data, std::size_t size, oracle* o)
{
    static const std::uint8_t magic[4] = {'I', 'H', 'D', 'R'};
    static const std::uint8_t one[4] = {1, 0, 0, 0};
    static const std::uint8_t header_size[4] = {0x00, 0x04, 0x00, 0x00};
    static const std::uint8_t zero[4] = {0, 0, 0, 0};
    *o = {};
    const auto differs = [&](std::size_t at, const std::uint8_t* want) {
        return size >= at + 4 && std::memcmp(data + at, want, 4) != 0;
    };
    for (std::size_t i = 0; i < 9 && size >= 4 * i + 4; ++i) {
        o->words[i] = le32(data + 4 * i);
    }
    o->rules |= differs(0, magic) ? BOOT_CHECK_MAGIC : 0;
    o->rules |= differs(8, one) ? BOOT_CHECK_FIXED_ONE_A : 0;
    o->rules |= differs(16, one) ? BOOT_CHECK_FIXED_ONE_B : 0;
    o->rules |= differs(20, header_size) ? BOOT_CHECK_PAYLOAD_OFFSET : 0;
    o->rules |= differs(24, zero) || differs(28, zero) ? BOOT_CHECK_RESERVED : 0;
    for (std::size_t i = 36; i < size && i < 1024; ++i) {
        if (data[i] != 0) {
            if (o->fillNonzero++ == 0) {
                o->fillFirstOffset = static_cast<std::uint32_t>(i);
                o->fillFirstValue = data[i];
            }
        }
    }
    o->rules |= o->fillNonzero != 0 ? BOOT_CHECK_ZERO_FILL : 0;
    o->payloadWhole = size >= 1024 && size - 1024 >= o->words[3];
    if (!o->payloadWhole) {
        o->rules |= BOOT_CHECK_TRUNCATED;
        return;
    }
    o->crc = image_crc_reference(data + 1024, o->words[3]);
    const std::uint8_t crc_bytes[4] = {static_cast<std::uint8_t>(o->crc), static_cast<std::uint8_t>(o->crc >> 8),
                                       static_cast<std::uint8_t>(o->crc >> 16),
                                       static_cast<std::uint8_t>(o->crc >> 24)};
    o->rules |= std::memcmp(data + 32, crc_bytes, 4) != 0 ? BOOT_CHECK_CRC : 0;
}

void require_header_is(const boot_check_header* header, const std::uint32_t* words)
{
    const std::uint32_t got[9] = {header->magic,       header->loadAddress, header->fixedOneA,
                                  header->payloadSize, header->fixedOneB,   header->payloadOffset,
                                  header->reservedA,   header->reservedB,   header->payloadCrc};
    require(std::memcmp(got, words, sizeof got) == 0);
}

// The checker fed in pieces of 0 to 1099 bytes, so that pieces end inside
// words, at the end of the header and inside the payload, and some are empty.
// The sizes come from the input's own bytes at positions that move on with
// each piece.
std::uint32_t check_in_pieces(const std::uint8_t* data, std::size_t size, boot_check_context* context,
                              boot_check_header* header)
{
    boot_check_init(context);
    std::size_t at = 0;
    for (std::size_t k = 0; at < size; ++k) {
        const std::size_t choice = data[k % size] | (std::size_t{data[(7 * k + 3) % size]} << 8);
        std::size_t piece = choice % 1100;
        if (piece > size - at) {
            piece = size - at;
        }
        boot_check_update(context, data + at, piece);
        at += piece;
        if (piece == 0) {
            boot_check_update(context, data + at, 1);
            ++at;
        }
    }
    return boot_check_finish(context, header);
}

// The rule a listed problem stands for; the length stands for the checker's
// truncation and for the host's own rule alike.
std::uint32_t rule_of(boot_header_check check)
{
    switch (check) {
    case boot_header_check::image_length_at_least_header:
    case boot_header_check::image_length:
        return BOOT_CHECK_TRUNCATED;
    case boot_header_check::zero_fill:
        return BOOT_CHECK_ZERO_FILL;
    default:
        break;
    }
    const boot_header_field* field = boot_header_check_field(check);
    require(field != nullptr && field->rule != 0);
    return field->rule;
}

std::uint8_t s_chunk[inspect_scan_chunk_size];

// The inspector's first pass and verdict over `size` bytes at `data`, read
// as a regular file of known length or as a stream, against the oracle.
void require_inspector_agrees(const std::uint8_t* data, std::size_t size, bool stream, const oracle* o)
{
    // fmemopen does not write to a buffer opened for reading.
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    require(file != nullptr);
    inspect_scan_result scan;
    if (inspect_scan_header(file, &scan)) {
        inspect_scan_payload(file, s_chunk, stream ? -1 : static_cast<std::int64_t>(size), &scan, nullptr);
    }
    std::fclose(file);
    require(scan.readError == 0);
    require(scan.broken == o->rules);
    inspect_verdict_problems problems;
    inspect_verdict_list(scan.broken, &scan.check, &scan.header, &scan.facts, &problems);

    if (size < 1024) {
        require(problems.count == 1);
        require(problems.items[0].check == boot_header_check::image_length_at_least_header);
        require(problems.items[0].expected == 1024 && problems.items[0].found == size);
        return;
    }
    const std::uint64_t expected_length = 1024 + std::uint64_t{o->words[3]};
    const bool host_length = size != expected_length; // more than the image, or less
    std::uint32_t listed = 0;
    bool length_listed = false;
    for (std::size_t i = 0; i < problems.count; ++i) {
        const inspect_verdict_problem& p = problems.items[i];
        require(i == 0 || static_cast<int>(problems.items[i - 1].check) < static_cast<int>(p.check));
        require(p.check != boot_header_check::image_length_at_least_header);
        listed |= rule_of(p.check);
        const boot_header_field* field = boot_header_check_field(p.check);
        if (p.check == boot_header_check::image_length) {
            length_listed = true;
            require(p.expected == expected_length);
            // A stream is read one byte past the payload at most.
            const std::uint64_t read = stream && size > expected_length ? expected_length + 1 : size;
            require(p.found == read);
        } else if (p.check == boot_header_check::zero_fill) {
            require(p.expected == 0 && p.found == o->fillFirstValue && p.offset == o->fillFirstOffset &&
                    p.count == o->fillNonzero);
        } else if (p.check == boot_header_check::payload_crc) {
            require(p.expected == o->crc && p.found == o->words[8]);
        } else {
            require(field != nullptr && field->fixedValue && p.expected == *field->fixedValue);
            require(p.found == scan.header.*field->member && p.found != p.expected);
        }
    }
    require(length_listed == ((o->rules & BOOT_CHECK_TRUNCATED) != 0 || host_length));
    require((listed & ~BOOT_CHECK_TRUNCATED) == (o->rules & ~BOOT_CHECK_TRUNCATED));
    // One rule covers both reserved words: each word that is off is listed.
    std::size_t reserved = 0;
    for (std::size_t i = 0; i < problems.count; ++i) {
        reserved += problems.items[i].check == boot_header_check::reserved_a ||
                    problems.items[i].check == boot_header_check::reserved_b;
    }
    require(reserved == std::size_t{o->words[6] != 0} + std::size_t{o->words[7] != 0});
    require((problems.count == 0) == (o->rules == 0 && !host_length));
}

void require_decoder_agrees(const std::uint8_t* data, std::size_t size, const oracle* o)
{
    if (size < boot_header_size) {
        return;
    }
    boot_header header;
    boot_header_decode(data, &header);
    std::uint8_t again[boot_header_size];
    boot_header_encode(&header, again);
    require(std::memcmp(again, data, boot_header_size) == 0);
    for (std::size_t i = 0; i < boot_header_field_count; ++i) {
        require(header.*boot_header_fields[i].member == o->words[i]);
    }
}

// The bytes as the payload of an image the packager builds in memory.
void require_packed_image_is_valid(const std::uint8_t* data, std::size_t size)
{
    payload_image image;
    image.bytes = static_cast<std::uint8_t*>(std::malloc(boot_header_size + size));
    require(image.bytes != nullptr);
    if (size > 0) {
        std::memcpy(image.bytes + boot_header_size, data, size);
    }
    image.payloadSize = static_cast<std::int32_t>(size);
    // As the CRC thread leaves it: the CRC of a first part, which the
    // header's CRC goes on from.
    image.crcBytes = static_cast<std::int32_t>(size / 2);
    crc32_init(&image.crc);
    crc32_update(&image.crc, image.bytes + boot_header_size, image.crcBytes);
    const std::uint32_t load_address = size >= 4 ? le32(data) : 0x20004000u;
    payload_write_header(&image, load_address);

    const std::size_t image_size = boot_header_size + size;
    boot_check_header header;
    require(boot_check_image(image.bytes, image_size, &header) == 0);
    require(header.loadAddress == load_address && header.payloadSize == size);
    oracle o;
    oracle_judge(image.bytes, image_size, &o);
    require(o.rules == 0);
    require_inspector_agrees(image.bytes, image_size, false, &o);
    require_inspector_agrees(image.bytes, image_size, true, &o);
    std::free(image.bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    oracle o;
    oracle_judge(data, size, &o);

    boot_check_header whole;
    require(boot_check_image(data, size, &whole) == o.rules);
    require_header_is(&whole, o.words);

    boot_check_context context;
    boot_check_header pieces;
    require(check_in_pieces(data, size, &context, &pieces) == o.rules);
    require_header_is(&pieces, o.words);
    require(context.fillNonzero == o.fillNonzero);
    if (o.fillNonzero != 0) {
        require(context.fillFirstOffset == o.fillFirstOffset && context.fillFirstValue == o.fillFirstValue);
    }
    if (o.payloadWhole) {
        require(context.crc == o.crc);
    }

    require_inspector_agrees(data, size, false, &o);
    require_inspector_agrees(data, size, true, &o);
    require_decoder_agrees(data, size, &o);
    require_packed_image_is_valid(data, size);
    return 0;
}
