#include "inspect/inspect_compare.h"

#include "inspect/inspect_report.h"
#include "inspect/inspect_scan.h"
#include "inspect/json_text.h"
#include "io/file_stream.h"

#include <cstring>

namespace {

// What has been read of one image so far.
struct inspect_compare_reading {
    std::FILE* stream;
    bool sequential; // a pipe or device: read straight from the descriptor
    std::uint8_t header[boot_header_size];
    std::size_t headerLength; // header bytes the file holds
    std::uint64_t wanted;     // the image's length as its header (and slot) says
    std::uint64_t length;     // image bytes read
    bool ended;               // nothing more of the image is there: all read, or the file ended
    int* readError;
};

bool inspect_compare_failed(const inspect_compare_result* result)
{
    return result->imageReadError != 0 || result->otherReadError != 0;
}

// Reads the header and works out how long the image is meant to be: its
// header and payload, cut at the slot's end; only the bytes there without a
// whole header.
void inspect_compare_start(inspect_compare_reading* reading, std::uint64_t slot_size)
{
    reading->headerLength =
        file_stream_read(reading->stream, reading->sequential, reading->header, boot_header_size, reading->readError);
    reading->length = reading->headerLength;
    reading->wanted = reading->headerLength;
    if (reading->headerLength == boot_header_size) {
        const std::uint64_t whole =
            boot_header_size + std::uint64_t{boot_header_word(reading->header + 3 * boot_header_field_size)};
        reading->wanted = slot_size != 0 && slot_size < whole ? slot_size : whole;
    }
    reading->ended = reading->length == reading->wanted;
}

// Notes the first difference at header offset `at`, one of the images
// possibly ending before it.
void inspect_compare_note_header(const inspect_compare_reading* image, const inspect_compare_reading* other,
                                 std::size_t at, inspect_compare_difference* first)
{
    if (at < boot_header_zero_fill_offset) {
        const std::size_t start = at - at % boot_header_field_size;
        first->place = inspect_compare_place::field;
        first->field = &boot_header_fields[at / boot_header_field_size];
        first->offset = start;
        first->imageHas = image->headerLength >= start + boot_header_field_size;
        first->otherHas = other->headerLength >= start + boot_header_field_size;
        first->imageValue = first->imageHas ? boot_header_word(image->header + start) : 0;
        first->otherValue = first->otherHas ? boot_header_word(other->header + start) : 0;
        return;
    }
    first->place = inspect_compare_place::zero_fill;
    first->offset = at;
    first->imageHas = at < image->headerLength;
    first->otherHas = at < other->headerLength;
    first->imageValue = first->imageHas ? image->header[at] : 0;
    first->otherValue = first->otherHas ? other->header[at] : 0;
}

void inspect_compare_note_payload(std::uint64_t at, const std::uint8_t* image_byte, const std::uint8_t* other_byte,
                                  inspect_compare_difference* first)
{
    first->place = inspect_compare_place::payload;
    first->offset = at;
    first->imageHas = image_byte != nullptr;
    first->otherHas = other_byte != nullptr;
    first->imageValue = image_byte != nullptr ? *image_byte : 0;
    first->otherValue = other_byte != nullptr ? *other_byte : 0;
}

// Counts the bytes that differ between `a` and `b` and notes the first at
// payload offset `at` plus its index, unless one is noted already.
std::uint64_t inspect_compare_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t count, std::uint64_t at,
                                    inspect_compare_difference* first)
{
    if (std::memcmp(a, b, count) == 0) {
        return 0;
    }
    std::size_t i = 0;
    if (first->place == inspect_compare_place::none) {
        while (a[i] == b[i]) {
            ++i;
        }
        inspect_compare_note_payload(at + i, a + i, b + i, first);
    }
    // Without a branch the compiler counts in vector registers: two 1 GiB
    // images that differ throughout, in the page cache on an AMD EPYC, take
    // 0.34 s here against 1.2 s with the first difference looked for in the
    // same loop (two equal ones 0.2 s, memcmp alone).
    std::uint64_t differing = 0;
    for (; i < count; ++i) {
        differing += a[i] != b[i] ? 1u : 0u;
    }
    return differing;
}

std::size_t inspect_compare_chunk_for(std::uint64_t left)
{
    return left < inspect_scan_chunk_size ? static_cast<std::size_t>(left) : inspect_scan_chunk_size;
}

// Reads the rest of an image whose counterpart has ended, to know its
// length; the first byte read is where the images first differ, unless an
// earlier one did. `image_side` says which side `reading` is.
void inspect_compare_drain(inspect_compare_reading* reading, std::uint8_t* chunk, bool image_side,
                           inspect_compare_difference* first)
{
    while (!reading->ended) {
        const std::size_t want = inspect_compare_chunk_for(reading->wanted - reading->length);
        const std::size_t got = file_stream_read(reading->stream, reading->sequential, chunk, want, reading->readError);
        if (*reading->readError != 0) {
            return;
        }
        if (got != 0 && first->place == inspect_compare_place::none) {
            inspect_compare_note_payload(reading->length - boot_header_size, image_side ? chunk : nullptr,
                                         image_side ? nullptr : chunk, first);
        }
        reading->length += got;
        reading->ended = got < want || reading->length == reading->wanted;
    }
}

// One side's value at the first difference, as text or as a JSON value.
std::string inspect_compare_value(const inspect_compare_difference* first, bool image_side, bool json)
{
    const bool has = image_side ? first->imageHas : first->otherHas;
    const std::uint32_t value = image_side ? first->imageValue : first->otherValue;
    if (!has) {
        return json ? "null" : "none";
    }
    if (first->place != inspect_compare_place::field) {
        return json ? std::to_string(value) : inspect_report_hex(value, 2);
    }
    if (first->field->notation == boot_header_notation::decimal) {
        return std::to_string(value);
    }
    return json ? "\"" + inspect_report_hex(value, 8) + "\"" : inspect_report_hex(value, 8);
}

} // namespace

void inspect_compare_images(const inspect_compare_side* image, const inspect_compare_side* other,
                            std::uint8_t* image_chunk, std::uint8_t* other_chunk, inspect_compare_result* result)
{
    *result = {};
    result->first.place = inspect_compare_place::none;
    inspect_compare_reading a{};
    inspect_compare_reading b{};
    a.stream = image->stream;
    a.sequential = file_stream_is_sequential(image->stream);
    a.readError = &result->imageReadError;
    b.stream = other->stream;
    b.sequential = file_stream_is_sequential(other->stream);
    b.readError = &result->otherReadError;
    inspect_compare_difference* first = &result->first;

    inspect_compare_start(&a, image->slotSize);
    if (!inspect_compare_failed(result)) {
        inspect_compare_start(&b, other->slotSize);
    }
    if (inspect_compare_failed(result)) {
        return;
    }
    const std::size_t common_header = a.headerLength < b.headerLength ? a.headerLength : b.headerLength;
    for (std::size_t i = 0; i < common_header; ++i) {
        if (a.header[i] != b.header[i]) {
            if (result->differingBytes == 0) {
                inspect_compare_note_header(&a, &b, i, first);
            }
            ++result->differingBytes;
        }
    }
    if (first->place == inspect_compare_place::none && a.headerLength != b.headerLength) {
        inspect_compare_note_header(&a, &b, common_header, first);
    }

    // The payloads side by side while both last; fread returns less than
    // asked only at the end of the file, so the two stay in step.
    std::uint64_t at = 0; // payload bytes read from both
    while (!a.ended && !b.ended) {
        const std::uint64_t left_a = a.wanted - a.length;
        const std::uint64_t left_b = b.wanted - b.length;
        const std::size_t want = inspect_compare_chunk_for(left_a < left_b ? left_a : left_b);
        const std::size_t got_a = file_stream_read(a.stream, a.sequential, image_chunk, want, a.readError);
        const std::size_t got_b = file_stream_read(b.stream, b.sequential, other_chunk, want, b.readError);
        if (inspect_compare_failed(result)) {
            return;
        }
        const std::size_t common = got_a < got_b ? got_a : got_b;
        result->differingBytes += inspect_compare_bytes(image_chunk, other_chunk, common, at, first);
        if (got_a != got_b && first->place == inspect_compare_place::none) {
            inspect_compare_note_payload(at + common, got_a > got_b ? image_chunk + common : nullptr,
                                         got_b > got_a ? other_chunk + common : nullptr, first);
        }
        at += common;
        a.length += got_a;
        b.length += got_b;
        a.ended = got_a < want || a.length == a.wanted;
        b.ended = got_b < want || b.length == b.wanted;
    }
    inspect_compare_drain(&a, image_chunk, true, first);
    if (!inspect_compare_failed(result)) {
        inspect_compare_drain(&b, other_chunk, false, first);
    }
    if (inspect_compare_failed(result)) {
        return;
    }
    result->imageLength = a.length;
    result->otherLength = b.length;
    result->differingBytes += a.length > b.length ? a.length - b.length : b.length - a.length;

    if (image->readToSlotEnd && image->slotSize != 0) {
        std::uint64_t rest = image->slotSize - a.length;
        while (rest != 0) {
            const std::size_t want = inspect_compare_chunk_for(rest);
            const std::size_t got = file_stream_read(a.stream, a.sequential, image_chunk, want, a.readError);
            if (result->imageReadError != 0) {
                return;
            }
            rest -= got;
            if (got < want) {
                result->slotCutShort = true;
                return;
            }
        }
    }
}

std::string inspect_compare_report_text(const char* image_path, const char* other_path,
                                        const inspect_compare_result* result)
{
    const inspect_compare_difference* first = &result->first;
    std::string out = "image: " + inspect_report_text_name(image_path) + "\n";
    out += "other: " + inspect_report_text_name(other_path) + "\n";
    out += "first difference: ";
    switch (first->place) {
    case inspect_compare_place::none:
        out += "none";
        break;
    case inspect_compare_place::field:
        out += first->field->name;
        break;
    case inspect_compare_place::zero_fill:
        out += "zero fill at header offset " + std::to_string(first->offset);
        break;
    case inspect_compare_place::payload:
        out += "payload offset " + std::to_string(first->offset);
        if (!first->section.empty()) {
            out += " (section " + inspect_report_text_name(first->section) + ")";
        }
        break;
    }
    if (first->place != inspect_compare_place::none) {
        out += ": " + inspect_compare_value(first, true, false) + " in image, " +
               inspect_compare_value(first, false, false) + " in other";
    }
    out += "\ndiffering bytes: " + std::to_string(result->differingBytes) + "\n";
    out += result->differingBytes == 0 ? "compare: equal\n" : "compare: differ\n";
    return out;
}

std::string inspect_compare_report_json(const char* image_path, const char* other_path,
                                        const inspect_compare_result* result)
{
    const inspect_compare_difference* first = &result->first;
    std::string out = "{\"image\":" + json_text_name(image_path) + ",\"other\":" + json_text_name(other_path);
    out += ",\"equal\":";
    out += result->differingBytes == 0 ? "true" : "false";
    out += ",\"firstDifference\":";
    if (first->place == inspect_compare_place::none) {
        out += "null";
    } else {
        const bool in_header = first->place != inspect_compare_place::payload;
        out += "{\"field\":";
        out += first->place == inspect_compare_place::field       ? json_text_string(first->field->name)
               : first->place == inspect_compare_place::zero_fill ? std::string("\"zero fill\"")
                                                                  : std::string("null");
        out += ",\"headerOffset\":" + (in_header ? std::to_string(first->offset) : "null");
        out += ",\"payloadOffset\":" + (in_header ? "null" : std::to_string(first->offset));
        out += ",\"image\":" + inspect_compare_value(first, true, true);
        out += ",\"other\":" + inspect_compare_value(first, false, true);
        out += ",\"section\":" + (first->section.empty() ? "null" : json_text_string(first->section)) + "}";
    }
    out += ",\"differingBytes\":" + std::to_string(result->differingBytes);
    out += ",\"schema\":" + std::to_string(inspect_report_schema);
    out += ",\"imageLength\":" + std::to_string(result->imageLength);
    out += ",\"otherLength\":" + std::to_string(result->otherLength);
    out += ",\"imageBase64\":" + json_text_exact_name(image_path);
    out += ",\"otherBase64\":" + json_text_exact_name(other_path);
    out += "}\n";
    return out;
}
