#include "inspect/inspect_report.h"

#include "inspect/json_text.h"

#include <cstdint>
#include <cstdio>

namespace {

std::string inspect_report_hex32(std::uint64_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

std::string inspect_report_decimal(std::uint64_t value)
{
    return std::to_string(value);
}

std::string inspect_report_field_value(const boot_header_field& field, std::uint32_t value)
{
    return field.notation == boot_header_notation::hex ? inspect_report_hex32(value) : inspect_report_decimal(value);
}

// The magic's bytes as letters, in file order, so a wrong magic shows what it is.
std::string inspect_report_magic_letters(std::uint32_t magic)
{
    std::string letters;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<char>(magic >> (8 * i));
        letters += c >= 0x20 && c < 0x7F ? c : '.';
    }
    return letters;
}

// "name:" padded so that the values line up after the longest label.
std::string inspect_report_text_label(const std::string& name)
{
    constexpr std::size_t width = 15;
    std::string label = name + ":";
    label.append(label.size() < width ? width - label.size() : 1, ' ');
    return label;
}

} // namespace

std::string inspect_report_problem_text(const inspect_verdict_problem* problem, const inspect_verdict_facts* facts)
{
    const inspect_verdict_problem& p = *problem;
    const std::string name = boot_header_check_name(p.check);
    switch (p.check) {
    case boot_header_check::image_length_at_least_header:
        return name + ": expected at least " + inspect_report_decimal(p.expected) + " bytes (the header), found " +
               inspect_report_decimal(p.found);
    case boot_header_check::zero_fill:
        return name + ": expected " + inspect_report_decimal(boot_header_zero_fill_size) + " zero bytes after " +
               boot_header_fields[boot_header_field_count - 1].name + ", found " + inspect_report_decimal(p.count) +
               " nonzero, the first 0x" + inspect_report_hex32(p.found).substr(8) + " at header offset " +
               inspect_report_decimal(p.offset);
    case boot_header_check::image_length:
        return name + ": expected " + inspect_report_decimal(p.expected) + " bytes (" +
               inspect_report_decimal(boot_header_size) + " + payloadSize), found " +
               (facts->imageLengthExact ? "" : "at least ") + inspect_report_decimal(p.found);
    case boot_header_check::payload_crc:
        return name + ": expected " + inspect_report_hex32(p.expected) + " (computed over the payload), found " +
               inspect_report_hex32(p.found);
    default:
        break;
    }
    const auto show = boot_header_check_notation(p.check) == boot_header_notation::hex ? inspect_report_hex32
                                                                                       : inspect_report_decimal;
    return name + ": expected " + show(p.expected) + ", found " + show(p.found);
}

std::string inspect_report_text(const char* path, const boot_header* header, const inspect_verdict_facts* facts,
                                const inspect_verdict_problems* problems)
{
    std::string out = std::string("image: ") + path + "\n";
    if (facts->imageLength >= boot_header_size) {
        for (const boot_header_field& field : boot_header_fields) {
            const std::uint32_t value = header->*field.member;
            out += inspect_report_text_label(field.name) + inspect_report_field_value(field, value);
            if (field.member == &boot_header::magic) {
                out += " \"" + inspect_report_magic_letters(value) + "\"";
            }
            out += "\n";
        }
        out +=
            inspect_report_text_label("computed CRC") +
            (facts->crcComputed ? inspect_report_hex32(facts->computedCrc) : std::string("none (payload incomplete)")) +
            "\n";
    }
    out += inspect_report_text_label("image length") + (facts->imageLengthExact ? "" : "at least ") +
           inspect_report_decimal(facts->imageLength) + "\n";
    for (std::size_t i = 0; i < problems->count; ++i) {
        out += "problem: " + inspect_report_problem_text(&problems->items[i], facts) + "\n";
    }
    if (problems->count == 0) {
        out += "verdict: valid\n";
    } else {
        out += "verdict: invalid (" + inspect_report_decimal(problems->count) +
               (problems->count == 1 ? " problem)\n" : " problems)\n");
    }
    return out;
}

std::string inspect_report_json(const char* path, const boot_header* header, const inspect_verdict_facts* facts,
                                const inspect_verdict_problems* problems)
{
    std::string out = "{\"image\":" + json_text_string(path) + ",\"fields\":";
    if (facts->imageLength >= boot_header_size) {
        const char* separator = "{";
        for (const boot_header_field& field : boot_header_fields) {
            const std::string value = inspect_report_field_value(field, header->*field.member);
            out += separator + json_text_string(field.name) + ":" +
                   (field.notation == boot_header_notation::hex ? "\"" + value + "\"" : value);
            separator = ",";
        }
        out += "}";
    } else {
        out += "null";
    }
    out += ",\"computedCrc\":";
    out += facts->crcComputed ? "\"" + inspect_report_hex32(facts->computedCrc) + "\"" : "null";
    out += ",\"imageLength\":" + inspect_report_decimal(facts->imageLength);
    out += ",\"imageLengthExact\":";
    out += facts->imageLengthExact ? "true" : "false";
    out += ",\"valid\":";
    out += problems->count == 0 ? "true" : "false";
    out += ",\"problems\":[";
    for (std::size_t i = 0; i < problems->count; ++i) {
        const inspect_verdict_problem& p = problems->items[i];
        const auto show = boot_header_check_notation(p.check) == boot_header_notation::hex
                              ? [](std::uint64_t v) { return "\"" + inspect_report_hex32(v) + "\""; }
                              : [](std::uint64_t v) { return inspect_report_decimal(v); };
        out += i == 0 ? "{" : ",{";
        out += "\"check\":" + json_text_string(boot_header_check_name(p.check)) + ",\"expected\":" + show(p.expected) +
               ",\"found\":" + show(p.found) +
               ",\"message\":" + json_text_string(inspect_report_problem_text(&p, facts)) + "}";
    }
    out += "]}\n";
    return out;
}
