/*
 * Words the result of an inspection as a text report or as one JSON object, both built as strings
 * from the same header, facts and problem list, and words a failed run as a JSON error. The
 * problem sentences, hints and summary come from shared functions, so the two reports describe a
 * finding alike. The image is called valid exactly when the problem list is empty; nothing here
 * checks the image again. The header's fields are read only when the image is long enough to hold
 * one, and what concerns the ELF program is left to the inspect_program functions.
 */
#include "inspect/inspect_report.h"

#include "inspect/inspect_erased.h"
#include "inspect/inspect_hint.h"
#include "inspect/inspect_program.h"
#include "inspect/json_text.h"

#include <cstdint>
#include <cstdio>

namespace {

// Eight digits are the least, not the most: 0x1F gives "0x0000001F", while a value above 32 bits
// gets more digits and is not cut.
std::string inspect_report_hex32(std::uint64_t value)
{
    return inspect_report_hex(value, 8);
}

std::string inspect_report_decimal(std::uint64_t value)
{
    return std::to_string(value);
}

// The field's own table entry decides the notation, so both reports show it alike; the JSON side
// adds quotes around the hex form.
std::string inspect_report_field_value(const boot_header_field& field, std::uint32_t value)
{
    return field.notation == boot_header_notation::hex ? inspect_report_hex32(value) : inspect_report_decimal(value);
}

// The magic's bytes as letters, in file order, so a wrong magic shows what it is.
std::string inspect_report_magic_letters(std::uint32_t magic)
{
    std::string letters;
    for (int i = 0; i < 4; ++i) {
        // The lowest byte comes first: 0x44434241 gives "ABCD". The cast keeps just the low eight
        // bits of the shifted value.
        const auto c = static_cast<char>(magic >> (8 * i));
        // Bytes from 0x80 up become a dot whether char is signed or not: as negative values they
        // fail the first test, as positive ones the second.
        letters += c >= 0x20 && c < 0x7F ? c : '.';
    }
    return letters;
}

// "name:" padded so that the values line up after the longest label.
std::string inspect_report_text_label(const std::string& name)
{
    constexpr std::size_t width = 15;
    std::string label = name + ":";
    // "fill:" has 5 characters and gets 10 spaces. A label of 15 or more still gets one, so the
    // value never touches the colon.
    label.append(label.size() < width ? width - label.size() : 1, ' ');
    return label;
}

// "0xFF": a byte value as the fill and the slot's bytes are written.
std::string inspect_report_hex8(std::uint64_t value)
{
    return inspect_report_hex(value, 2);
}

// The lines for a dump: where the image was looked for and, in a slot, what
// was found after it. None for an image file of its own, whose report is
// what it always was.
std::string inspect_report_text_layout(const inspect_verdict_facts* facts)
{
    const inspect_verdict_layout& layout = facts->layout;
    std::string out;
    // A slot brings the offset line with it even when no offset was given, since the slot offsets
    // further down count from there.
    if (layout.offsetGiven || layout.slotSize != 0) {
        out += inspect_report_text_label("offset") + inspect_report_decimal(layout.offset) + "\n";
    }
    if (layout.slotSize == 0) {
        return out;
    }
    out += inspect_report_text_label("slot size") + inspect_report_decimal(layout.slotSize) + "\n";
    out += inspect_report_text_label("fill") + inspect_report_hex8(layout.fill) + "\n";
    out += inspect_report_text_label("after image");
    // Without a computed CRC the payload was not complete, so there is no image end to count the
    // fill from, and the slotFill numbers are left out.
    if (!facts->crcComputed) {
        out += "none (the image does not end in the slot)\n";
    } else if (facts->slotFillDiffering == 0) {
        out += inspect_report_decimal(facts->slotFillBytes) + " bytes, all " + inspect_report_hex8(layout.fill) + "\n";
    } else {
        out += inspect_report_decimal(facts->slotFillBytes) + " bytes, " +
               inspect_report_decimal(facts->slotFillDiffering) + " not " + inspect_report_hex8(layout.fill) +
               ", the first " + inspect_report_hex8(facts->slotFillFirstValue) + " at slot offset " +
               inspect_report_decimal(facts->slotFillFirstOffset) + "\n";
    }
    return out;
}

} // namespace

// `digits` is a minimum: 0x1FF with 2 digits gives "0x1FF". The longest 64-bit value takes 18
// characters and the terminator, so the buffer suffices for any `digits` up to 21; beyond that
// snprintf would cut the text.
std::string inspect_report_hex(std::uint64_t value, int digits)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Zero takes the plural: "0 bytes", "1 byte", "2 bytes". The words may hold a verb too, as in
// "byte differs" and "bytes differ".
std::string inspect_report_count(std::uint64_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string inspect_report_text_name(const std::string& name)
{
    // As ls does for a terminal: a name cannot add lines to the report or
    // send the terminal a control sequence. C0 controls and DEL, and the
    // C1 controls as UTF-8 encodes them (0xC2 0x80 to 0xC2 0x9F).
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool c1 = c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        // Other bytes from 0x80 up are copied as they are, which keeps UTF-8 names readable.
        if (c >= 0x20 && c != 0x7F && !c1) {
            out += static_cast<char>(c);
            continue;
        }
        const char* named = c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : nullptr;
        if (named != nullptr) {
            out += named;
            continue;
        }
        // A C1 control is escaped as both its bytes: 0xC2 0x85 becomes "\302\205". An escape
        // character, 0x1B, becomes "\033".
        const std::size_t count = c1 ? 2 : 1;
        for (std::size_t k = 0; k < count; ++k) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned char>(name[i + k]));
            out += escape;
        }
        // The loop's own step covers one byte, so only the second byte of a C1 pair is skipped
        // here.
        i += count - 1;
    }
    return out;
}

// Gives the words after "problem: ", which the JSON report reuses as "message". Checks whose
// numbers need explaining have a case of their own; the rest fall through to a plain "expected,
// found" in the check's notation. What `expected`, `found`, `count` and `offset` mean depends on
// the check.
std::string inspect_report_problem_text(const inspect_verdict_problem* problem, const inspect_verdict_facts* facts)
{
    const inspect_verdict_problem& p = *problem;
    const std::string name = boot_header_check_name(p.check);
    switch (p.check) {
    case boot_header_check::image_length_at_least_header:
        return name + ": expected at least " + inspect_report_decimal(p.expected) + " bytes (the header), found " +
               inspect_report_decimal(p.found);
    case boot_header_check::zero_fill:
        // The hex form is "0x" and eight digits, so dropping its first 8 characters leaves the
        // last two: 0x1F becomes "0x0000001F", then "1F". This relies on `found` being a single
        // byte.
        return name + ": expected " + inspect_report_decimal(boot_header_zero_fill_size) + " zero bytes after " +
               boot_header_fields[boot_header_field_count - 1].name + ", found " + inspect_report_decimal(p.count) +
               " nonzero, the first 0x" + inspect_report_hex32(p.found).substr(8) + " at header offset " +
               inspect_report_decimal(p.offset);
    case boot_header_check::image_length:
        // In a slot that is too small the numbers change their meaning: `expected` is the most the
        // slot can hold, and `found` is what the header and its claimed payload need. In the other
        // case `expected` is that need and `found` the length seen.
        if (facts->layout.slotSize != 0 && p.found > p.expected) {
            return name + ": expected at most " + inspect_report_decimal(p.expected) + " bytes (the slot), found " +
                   inspect_report_decimal(p.found) + " (" + inspect_report_decimal(boot_header_size) +
                   " + payloadSize)";
        }
        return name + ": expected " + inspect_report_decimal(p.expected) + " bytes (" +
               inspect_report_decimal(boot_header_size) + " + payloadSize), found " +
               (facts->imageLengthExact ? "" : "at least ") + inspect_report_decimal(p.found);
    case boot_header_check::slot_fill:
        // The fill is in `expected` and the first byte that differs in `found`; the length of the
        // whole stretch is not in the problem and comes from the facts.
        return name + ": expected " + inspect_report_decimal(facts->slotFillBytes) + " bytes of " +
               inspect_report_hex8(p.expected) + " after the image up to the slot's end, found " +
               inspect_report_decimal(p.count) + " that differ, the first " + inspect_report_hex8(p.found) +
               " at slot offset " + inspect_report_decimal(p.offset);
    case boot_header_check::payload_crc:
        return name + ": expected " + inspect_report_hex32(p.expected) + " (computed over the payload), found " +
               inspect_report_hex32(p.found);
    case boot_header_check::program_load_address:
    case boot_header_check::program_bytes:
    case boot_header_check::program_length:
        // The wording of differing bytes reads through `facts->program`, so it must be set
        // whenever the list holds such a problem.
        return inspect_program_problem_text(problem, facts->program);
    default:
        break;
    }
    // Both functions have the same signature, so one pointer can stand for either, and the last
    // line need not care which.
    const auto show = boot_header_check_notation(p.check) == boot_header_notation::hex ? inspect_report_hex32
                                                                                       : inspect_report_decimal;
    return name + ": expected " + show(p.expected) + ", found " + show(p.found);
}

// Collects the hints in a fixed order, which both reports keep. They are independent of one
// another, so several may apply at once, and an empty list means there is nothing to suggest.
std::vector<std::string> inspect_report_hints(const inspect_verdict_facts* facts)
{
    std::vector<std::string> hints;
    // Null means that this kind of hint does not apply.
    if (const char* crc = inspect_hint_text(facts->hint)) {
        hints.emplace_back(crc);
    }
    if (facts->program != nullptr && facts->program->hint != inspect_program_hint::none) {
        hints.push_back(inspect_program_hint_text(facts->program));
    }
    if (facts->headerElsewhereFound) {
        // The same text is used for the place and for the option to try, so the user can copy it
        // as it stands.
        const std::string offset = inspect_report_hex(facts->headerElsewhere, 8);
        hints.push_back("an image header stands at " + offset + ": try --offset " + offset);
    }
    // Worth suggesting only when there are bytes after the image and they all share one of the two
    // values named here; a rest of 0x5A throughout gets no hint. A slot found erased as a whole is
    // left to the summary.
    if (facts->layout.slotSize != 0 && !facts->erased && facts->slotFillBytes != 0 && facts->slotRestUniform &&
        (facts->slotRestValue == 0x00 || facts->slotRestValue == 0xFF)) {
        hints.push_back("the slot's rest is all " + inspect_report_hex8(facts->slotRestValue) + ", not the fill " +
                        inspect_report_hex8(facts->layout.fill) + ": try --fill " +
                        inspect_report_hex8(facts->slotRestValue));
    }
    if (facts->restErased) {
        hints.push_back(inspect_erased_rest_hint(facts->imageLength, facts->restErasedValue));
    }
    return hints;
}

// An empty string means no summary: the text report then omits the line, and the JSON report
// writes null.
std::string inspect_report_summary(const inspect_verdict_facts* facts)
{
    return facts->erased ? inspect_erased_summary(facts->erasedValue) : std::string();
}

// Puts the findings in reading order: the header's fields, the lengths and layout, then problems,
// hints and summary, with the verdict last. Lines for a dump, a program or a summary appear only
// when there is one.
std::string inspect_report_text(const char* path, const boot_header* header, const inspect_verdict_facts* facts,
                                const inspect_verdict_problems* problems)
{
    std::string out = "image: " + inspect_report_text_name(path) + "\n";
    // A shorter image has no complete header, so neither the fields nor a CRC line is shown and
    // `header` is not read.
    if (facts->imageLength >= boot_header_size) {
        for (const boot_header_field& field : boot_header_fields) {
            const std::uint32_t value = header->*field.member;
            out += inspect_report_text_label(field.name) + inspect_report_field_value(field, value);
            // Comparing member pointers picks out the magic without relying on its name or its
            // place in the table.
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
    // "at least" marks a length that is only a lower bound.
    out += inspect_report_text_label("image length") + (facts->imageLengthExact ? "" : "at least ") +
           inspect_report_decimal(facts->imageLength) + "\n";
    out += inspect_report_text_layout(facts);
    if (facts->program != nullptr) {
        out += inspect_report_text_label("program") + inspect_program_report_text(facts->program) + "\n";
    }
    for (std::size_t i = 0; i < problems->count; ++i) {
        out += "problem: " + inspect_report_problem_text(&problems->items[i], facts) + "\n";
    }
    for (const std::string& hint : inspect_report_hints(facts)) {
        out += "hint: " + hint + "\n";
    }
    const std::string summary = inspect_report_summary(facts);
    if (!summary.empty()) {
        out += "summary: " + summary + "\n";
    }
    if (problems->count == 0) {
        out += "verdict: valid\n";
    } else {
        out += "verdict: invalid (" + inspect_report_decimal(problems->count) +
               (problems->count == 1 ? " problem)\n" : " problems)\n");
    }
    return out;
}

// Needs a complete header; the caller writes null in its place otherwise. JSON has no hex numbers,
// so hex fields become strings such as "0x0000001F" and decimal ones stay numbers.
std::string inspect_report_json_fields(const boot_header* header)
{
    std::string out;
    // The first separator opens the object and later ones are commas, so the closing brace matches
    // only because the field table is not empty.
    const char* separator = "{";
    for (const boot_header_field& field : boot_header_fields) {
        const std::string value = inspect_report_field_value(field, header->*field.member);
        out += separator + json_text_string(field.name) + ":" +
               (field.notation == boot_header_notation::hex ? "\"" + value + "\"" : value);
        separator = ",";
    }
    return out + "}";
}

std::string inspect_report_json_problems(const inspect_verdict_problems* problems, const inspect_verdict_facts* facts)
{
    std::string out = "[";
    for (std::size_t i = 0; i < problems->count; ++i) {
        const inspect_verdict_problem& p = problems->items[i];
        // Neither lambda captures anything, so both convert to the same function pointer type,
        // which lets them be the two arms of one conditional.
        const auto show = boot_header_check_notation(p.check) == boot_header_notation::hex
                              ? [](std::uint64_t v) { return "\"" + inspect_report_hex32(v) + "\""; }
                              : [](std::uint64_t v) { return inspect_report_decimal(v); };
        out += i == 0 ? "{" : ",{";
        out += "\"check\":" + json_text_string(boot_header_check_name(p.check)) + ",\"expected\":" + show(p.expected) +
               ",\"found\":" + show(p.found) +
               ",\"message\":" + json_text_string(inspect_report_problem_text(&p, facts));
        // Which rule a problem falls under depends on the rules number in the facts; a null name
        // becomes JSON null.
        const char* rule = inspect_verdict_rule_name(inspect_verdict_rule(&p, facts->rules));
        out += ",\"rule\":" + (rule != nullptr ? json_text_string(rule) : std::string("null")) + "}";
    }
    return out + "]";
}

// Builds the object by hand in a fixed order, on one line ended by a newline. A value that does
// not apply is written as null and its key is kept, so a reader finds the same keys in every
// report.
std::string inspect_report_json(const char* path, const boot_header* header, const inspect_verdict_facts* facts,
                                const inspect_verdict_problems* problems)
{
    std::string out = "{\"image\":" + json_text_name(path) + ",\"fields\":";
    if (facts->imageLength >= boot_header_size) {
        out += inspect_report_json_fields(header);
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
    out += ",\"problems\":" + inspect_report_json_problems(problems, facts);
    // Fields added since the first report go after the first report's, and
    // only ever get added under the same schema number.
    const inspect_verdict_layout& layout = facts->layout;
    out += ",\"schema\":" + inspect_report_decimal(inspect_report_schema);
    out += ",\"rules\":" + inspect_report_decimal(facts->rules);
    out += ",\"offset\":" + inspect_report_decimal(layout.offset);
    // A size of zero stands for no slot, so size and fill are null together. The fill is a plain
    // number here: 255 where the text report has "0xFF".
    out += ",\"slotSize\":" + (layout.slotSize != 0 ? inspect_report_decimal(layout.slotSize) : "null");
    out += ",\"fill\":" + (layout.slotSize != 0 ? inspect_report_decimal(layout.fill) : "null");
    out += ",\"afterImage\":";
    // As in the text report, nothing can be said about the bytes after the image unless its
    // payload was complete.
    if (layout.slotSize == 0 || !facts->crcComputed) {
        out += "null";
    } else {
        // With no differing byte, the first offset and value are null and not 0, which could be
        // taken for a real offset or byte.
        const bool differs = facts->slotFillDiffering != 0;
        out += "{\"bytes\":" + inspect_report_decimal(facts->slotFillBytes) +
               ",\"differing\":" + inspect_report_decimal(facts->slotFillDiffering) +
               ",\"firstOffset\":" + (differs ? inspect_report_decimal(facts->slotFillFirstOffset) : "null") +
               ",\"firstValue\":" + (differs ? inspect_report_decimal(facts->slotFillFirstValue) : "null") + "}";
    }
    // This field holds only the hint chosen by `facts->hint`; the "hints" array below repeats it
    // along with the others.
    const char* hint = inspect_hint_text(facts->hint);
    out += ",\"hint\":" + (hint != nullptr ? json_text_string(hint) : std::string("null"));
    const std::string summary = inspect_report_summary(facts);
    out += ",\"summary\":" + (summary.empty() ? std::string("null") : json_text_string(summary));
    out += ",\"hints\":[";
    // Starts empty so that the first hint gets no comma, and no hints at all gives "[]".
    const char* separator = "";
    for (const std::string& each : inspect_report_hints(facts)) {
        out += separator + json_text_string(each);
        separator = ",";
    }
    out += "]";
    // These fields bring their own leading comma, and a null program is allowed: both are then
    // written as null.
    out += inspect_program_report_json(facts->program);
    out += ",\"headerElsewhere\":" +
           (facts->headerElsewhereFound ? inspect_report_decimal(facts->headerElsewhere) : std::string("null"));
    out += ",\"imageBase64\":" + json_text_exact_name(path);
    out += "}\n";
    return out;
}

// For a run that ends without a report: the "error" key tells it apart, and the schema number is
// the one the report carries. The status must not be negative, as the cast to unsigned would turn
// -1 into a huge number.
std::string inspect_report_json_error(const std::string& message, int status)
{
    return "{\"error\":" + json_text_string(message) + ",\"schema\":" + inspect_report_decimal(inspect_report_schema) +
           ",\"status\":" + inspect_report_decimal(static_cast<std::uint64_t>(status)) + "}\n";
}
