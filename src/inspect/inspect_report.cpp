#include "inspect/inspect_report.h"

#include "inspect/json_text.h"

#include <cstdint>
#include <cstdio>

namespace {

std::string hex32(std::uint64_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

std::string decimal(std::uint64_t value)
{
    return std::to_string(value);
}

// Checks whose values read best in hexadecimal.
bool is_hex_check(boot_header_check check)
{
    return check == boot_header_check::magic || check == boot_header_check::reserved_a ||
           check == boot_header_check::reserved_b || check == boot_header_check::payload_crc;
}

} // namespace

std::string inspect_report_problem_text(const boot_header_problem* problem, const boot_image_facts* facts)
{
    const boot_header_problem& p = *problem;
    const std::string name = boot_header_check_name(p.check);
    switch (p.check) {
    case boot_header_check::image_length_at_least_header:
        return "image length: expected at least " + decimal(p.expected) + " bytes (the header), found " +
               decimal(p.found);
    case boot_header_check::zero_fill:
        return "zero fill: expected 988 zero bytes after payloadCrc, found " + decimal(p.count) +
               " nonzero, the first 0x" + hex32(p.found).substr(8) + " at header offset " + decimal(p.offset);
    case boot_header_check::image_length:
        return "image length: expected " + decimal(p.expected) + " bytes (1024 + payloadSize), found " +
               (facts->imageLengthExact ? "" : "at least ") + decimal(p.found);
    case boot_header_check::payload_crc:
        return "payloadCrc: expected " + hex32(p.expected) + " (computed over the payload), found " + hex32(p.found);
    default:
        break;
    }
    const auto show = is_hex_check(p.check) ? hex32 : decimal;
    return name + ": expected " + show(p.expected) + ", found " + show(p.found);
}

std::string inspect_report_text(const char* path, const boot_header* header, const boot_image_facts* facts,
                                const boot_header_problems* problems)
{
    std::string out = std::string("image: ") + path + "\n";
    if (facts->imageLength >= boot_header_size) {
        const boot_header& h = *header;
        std::string letters;
        for (int i = 0; i < 4; ++i) {
            const auto c = static_cast<char>(h.magic >> (8 * i));
            letters += c >= 0x20 && c < 0x7F ? c : '.';
        }
        out += "magic:         " + hex32(h.magic) + " \"" + letters + "\"\n";
        out += "loadAddress:   " + hex32(h.loadAddress) + "\n";
        out += "fixedOneA:     " + decimal(h.fixedOneA) + "\n";
        out += "payloadSize:   " + decimal(h.payloadSize) + "\n";
        out += "fixedOneB:     " + decimal(h.fixedOneB) + "\n";
        out += "payloadOffset: " + decimal(h.payloadOffset) + "\n";
        out += "reservedA:     " + hex32(h.reservedA) + "\n";
        out += "reservedB:     " + hex32(h.reservedB) + "\n";
        out += "payloadCrc:    " + hex32(h.payloadCrc) + "\n";
        out += "computed CRC:  " +
               (facts->crcComputed ? hex32(facts->computedCrc) : std::string("none (payload incomplete)")) + "\n";
    }
    out += std::string("image length:  ") + (facts->imageLengthExact ? "" : "at least ") + decimal(facts->imageLength) +
           "\n";
    for (std::size_t i = 0; i < problems->count; ++i) {
        out += "problem: " + inspect_report_problem_text(&problems->items[i], facts) + "\n";
    }
    if (problems->count == 0) {
        out += "verdict: valid\n";
    } else {
        out +=
            "verdict: invalid (" + decimal(problems->count) + (problems->count == 1 ? " problem)\n" : " problems)\n");
    }
    return out;
}

std::string inspect_report_json(const char* path, const boot_header* header, const boot_image_facts* facts,
                                const boot_header_problems* problems)
{
    std::string out = "{\"image\":" + json_text_string(path) + ",\"fields\":";
    if (facts->imageLength >= boot_header_size) {
        const boot_header& h = *header;
        out += "{\"magic\":\"" + hex32(h.magic) + "\",\"loadAddress\":\"" + hex32(h.loadAddress) +
               "\",\"fixedOneA\":" + decimal(h.fixedOneA) + ",\"payloadSize\":" + decimal(h.payloadSize) +
               ",\"fixedOneB\":" + decimal(h.fixedOneB) + ",\"payloadOffset\":" + decimal(h.payloadOffset) +
               ",\"reservedA\":\"" + hex32(h.reservedA) + "\",\"reservedB\":\"" + hex32(h.reservedB) +
               "\",\"payloadCrc\":\"" + hex32(h.payloadCrc) + "\"}";
    } else {
        out += "null";
    }
    out += ",\"computedCrc\":";
    out += facts->crcComputed ? "\"" + hex32(facts->computedCrc) + "\"" : "null";
    out += ",\"imageLength\":" + decimal(facts->imageLength);
    out += ",\"imageLengthExact\":";
    out += facts->imageLengthExact ? "true" : "false";
    out += ",\"valid\":";
    out += problems->count == 0 ? "true" : "false";
    out += ",\"problems\":[";
    for (std::size_t i = 0; i < problems->count; ++i) {
        const boot_header_problem& p = problems->items[i];
        const auto show = is_hex_check(p.check) ? [](std::uint64_t v) { return "\"" + hex32(v) + "\""; }
                                                : [](std::uint64_t v) { return decimal(v); };
        out += i == 0 ? "{" : ",{";
        out += "\"check\":" + json_text_string(boot_header_check_name(p.check)) + ",\"expected\":" + show(p.expected) +
               ",\"found\":" + show(p.found) +
               ",\"message\":" + json_text_string(inspect_report_problem_text(&p, facts)) + "}";
    }
    out += "]}\n";
    return out;
}
