/*
 * Turns the command line into an inspect_options that inspect_main can act on, or into a one-line
 * misuse message. A single walk over the arguments fills the fields and refuses what is wrong with
 * one argument alone; the rules between options are checked after it, once their order no longer
 * matters. When that fails, the options are reset and a second, lenient walk recovers what the
 * error report needs. Paths are kept as pointers into argv, so argv has to outlive the options.
 * The help, usage and version texts are built here too.
 */
#include "programs/glimbrel-inspect/inspect_options.h"

#include "boot_check/boot_check.h"
#include "inspect/inspect_engine.h"

#include <cstdint>
#include <cstring>

#ifndef GLIMBREL_VERSION
// Stands in when the build defines no version; --version then prints the program name followed by
// "unknown". A definition from the build has to be a string literal, since
// inspect_options_version_text joins it to a std::string.
#define GLIMBREL_VERSION "unknown"
#endif

namespace {

// Shared by the help and the misuse hint, which both append to it directly, so the last line has
// to keep its newline.
constexpr const char* s_usage =
    "Usage: glimbrel-inspect [--json] [--elf PROGRAM] [--extract FILE [--force]] IMAGE\n"
    "       glimbrel-inspect [--json] [--elf PROGRAM] [--offset N] [--slot-size N [--fill BYTE]] [--extract FILE "
    "[--force]] DUMP\n"
    "       glimbrel-inspect [--json] [--offset N] [--fill BYTE] --scan DUMP\n"
    "       glimbrel-inspect [--json] [--elf PROGRAM] [--offset N] [--slot-size N] --compare OTHER IMAGE\n";
// Follows s_usage without a separator. The option names, defaults and exit statuses are written
// out by hand, so a change to s_valuedOptions, the flags or the inspect_status_ values has to be
// repeated here.
constexpr const char* s_help = "Lists the header of a boot image made by glimbrel, checks that the image is\n"
                               "whole and its CRC right, and can write the payload back out or compare the\n"
                               "image with another. IMAGE - is standard input. A DUMP is flash read back\n"
                               "from a device: the image at an offset, in a slot whose bytes after the\n"
                               "image must be erased.\n"
                               "\n"
                               "Options:\n"
                               "  --json          print the report as one JSON object; a run that stops\n"
                               "                  before its report (status 2) prints {\"error\":...} instead\n"
                               "  --extract FILE  after the image passes every check, write its payload to FILE;\n"
                               "                  FILE - is standard output, and the report then goes to\n"
                               "                  standard error\n"
                               "  --force         with --extract, write the payload even from an invalid image\n"
                               "  --offset N      the image starts N bytes into the file; the bytes before it\n"
                               "                  are not judged\n"
                               "  --slot-size N   the image sits in a slot of N bytes from the offset: it must\n"
                               "                  fit, and every byte after it to the slot's end must be the fill\n"
                               "  --fill BYTE     the erased flash's value, with --slot-size (default 0xFF) or\n"
                               "                  --scan (default: 0xFF and 0x00 both)\n"
                               "  --elf PROGRAM   check the image against the ELF program it was made from: the\n"
                               "                  load address, and the payload byte for byte against the\n"
                               "                  program's binary image (what objcopy -O binary makes of it)\n"
                               "  --scan DUMP     list every image in DUMP with its verdict, and the erased\n"
                               "                  stretches and other data between them\n"
                               "  --compare OTHER compare the image (at --offset, in --slot-size) with the image\n"
                               "                  file OTHER, header and payload, and name the first difference;\n"
                               "                  OTHER - is standard input\n"
                               "  -h, --help      print this help and exit\n"
                               "  --version       print the version and exit\n"
                               "\n"
                               "N is decimal or 0x hexadecimal, optionally with K or M (KiB, MiB); no leading 0.\n"
                               "\n"
                               "A regular FILE is replaced only once the extraction stands. A device, a FIFO,\n"
                               "- or a file with several hard links is written in place, and only after the\n"
                               "whole image has been checked, so the image is read twice; an image that cannot\n"
                               "be read twice (a pipe) is then refused unless --force.\n"
                               "\n"
                               "Exit status: 0 the image is valid (--scan: images found, all valid); 1 it is\n"
                               "not (--scan: one is invalid, or none found), or extraction was refused;\n"
                               "2 misuse, or a file or standard output could not be read or written. With\n"
                               "--compare: 0 the images are equal, 1 they differ, 2 as above.\n";

// Returns false so that a caller can set the message and give up in one return statement. The
// message carries no program name and no newline, because inspect_complain adds both.
bool inspect_options_refuse(std::string* misuse, const std::string& message)
{
    *misuse = message;
    return false;
}

} // namespace

// Matches the one-character name exactly: "-x" and "" are both refused. The second character is
// read only after the first proved to be '-', so an empty string is not read past its end. A null
// path is not accepted.
bool inspect_options_is_dash(const char* path)
{
    return path[0] == '-' && path[1] == '\0';
}

// Reads digits, then at most one K or M suffix, and requires the text to end there. `*value` is
// written only on success. For example "0x10K" gives 16 from the digits, times 1024, so 16384.
bool inspect_options_parse_size(const char* text, std::uint64_t* value)
{
    // The prefix is dropped before the digit loop. A bare "0x" therefore leaves no digits and is
    // refused at the end through `any`.
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digit = hex ? text + 2 : text;
    const unsigned base = hex ? 16 : 10;
    std::uint64_t result = 0;
    bool any = false;
    for (;; ++digit) {
        const char c = *digit;
        unsigned d = 0;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            d = static_cast<unsigned>(c - 'A' + 10);
        } else {
            break;
        }
        // Asks whether result * base + d would pass UINT64_MAX, rearranged so that the test itself
        // cannot wrap. In decimal, 1844674407370955161 followed by 5 passes and gives exactly
        // UINT64_MAX; followed by 6 the bound drops to 1844674407370955160 and the number is
        // refused.
        if (result > (UINT64_MAX - d) / base) {
            return false;
        }
        result = result * base + d;
        any = true;
    }
    // K and M are not hexadecimal digits, so the loop above stops at them in either base. One
    // suffix letter is consumed, which leaves the B of "4KB" to be refused below.
    std::uint64_t unit = 1;
    if (*digit == 'K' || *digit == 'k') {
        unit = std::uint64_t{1} << 10;
        ++digit;
    } else if (*digit == 'M' || *digit == 'm') {
        unit = std::uint64_t{1} << 20;
        ++digit;
    }
    // `any` refuses "", "0x", "K" and signed numbers, whose sign ends the loop before a digit is
    // seen. The last test guards the multiplication: with M, the largest number accepted is 2^44 -
    // 1.
    if (!any || *digit != '\0' || result > UINT64_MAX / unit) {
        return false;
    }
    *value = result * unit;
    return true;
}

namespace {

// The options that take a value, in the order the help lists them.
enum class inspect_options_valued { extract, offset, slot_size, fill, elf, scan, compare };

struct inspect_options_valued_name {
    inspect_options_valued which;
    const char* name;
};

// Both walks over the arguments use this table, so they agree on which options consume a value. A
// new entry also needs a case in inspect_options_take, and in inspect_options_takes_name if its
// value is a file name.
constexpr inspect_options_valued_name s_valuedOptions[] = {
    {inspect_options_valued::extract, "--extract"},
    {inspect_options_valued::offset, "--offset"},
    {inspect_options_valued::slot_size, "--slot-size"},
    {inspect_options_valued::fill, "--fill"},
    {inspect_options_valued::elf, "--elf"},
    {inspect_options_valued::scan, "--scan"},
    {inspect_options_valued::compare, "--compare"},
};

// True for the options whose value is a file name rather than a number.
bool inspect_options_takes_name(inspect_options_valued which)
{
    // The answer exempts a value from the leading-zero rule and from number parsing, and chooses
    // between "a file name" and "a value" in the message for a missing value.
    return which == inspect_options_valued::extract || which == inspect_options_valued::elf ||
           which == inspect_options_valued::scan || which == inspect_options_valued::compare;
}

// Stores the value of a valued option; returns false on misuse.
bool inspect_options_take(inspect_options* options, inspect_options_valued which, const char* name, char* value,
                          std::string* misuse)
{
    // C, glimbrel and the CMake functions' addresses read a leading 0 as
    // octal, so "010" would be 10 here and 8 there; the CMake functions'
    // sizes and fill refuse it, and so does this.
    if (!inspect_options_takes_name(which) && value[0] == '0' && value[1] >= '0' && value[1] <= '9') {
        // Reached by "010" and "00". A lone "0" passes because the terminator follows it, and
        // "0x10" passes because 'x' is not a digit.
        return inspect_options_refuse(misuse, std::string("option '") + name + "': '" + value +
                                                  "' starts with 0, which C reads as octal: give it in decimal "
                                                  "without the 0, or in 0x hexadecimal");
    }
    std::uint64_t number = 0;
    // A failed parse is not reported yet: the numeric cases test `is_number` themselves, so that
    // --fill can word its own message while the sizes share the one after the switch.
    const bool is_number = !inspect_options_takes_name(which) && inspect_options_parse_size(value, &number);
    switch (which) {
    // An empty name is let through here, as for --scan and --compare, and refused after the walk
    // by inspect_options_parse_line. An empty --elf is refused at once.
    case inspect_options_valued::extract:
        options->extractPath = value;
        return true;
    case inspect_options_valued::elf:
        if (value[0] == '\0') {
            return inspect_options_refuse(misuse, std::string("option '") + name + "' needs a file name");
        }
        options->elfPath = value;
        return true;
    case inspect_options_valued::scan:
        options->scanPath = value;
        return true;
    case inspect_options_valued::compare:
        options->comparePath = value;
        return true;
    case inspect_options_valued::offset:
        // The upper bound keeps the offset representable as a signed 64-bit value.
        if (!is_number || number > static_cast<std::uint64_t>(INT64_MAX)) {
            break;
        }
        options->offset = number;
        // Tells an explicit "--offset 0" from no --offset at all, which the number alone could
        // not.
        options->offsetGiven = true;
        return true;
    case inspect_options_valued::slot_size:
        if (!is_number) {
            break;
        }
        // A slot of exactly the header's size passes; "--slot-size 0" is refused here.
        if (number < BOOT_CHECK_HEADER_SIZE) {
            return inspect_options_refuse(misuse, std::string("option '") + name + "': a slot of '" + value +
                                                      "' bytes cannot hold the 1024-byte header");
        }
        options->slotSize = number;
        return true;
    case inspect_options_valued::fill:
        // A byte value: the suffixes make no sense here.
        if (!is_number || number > 0xFF || std::strpbrk(value, "KkMm") != nullptr) {
            return inspect_options_refuse(misuse, std::string("option '") + name +
                                                      "' needs a byte value (0 to 255, "
                                                      "or 0x00 to 0xFF), not '" +
                                                      value + "'");
        }
        // The range test above makes this narrowing lossless.
        options->fill = static_cast<std::uint8_t>(number);
        options->fillGiven = true;
        return true;
    }
    // Reached by breaking out of the switch, which only --offset and --slot-size do.
    return inspect_options_refuse(misuse, std::string("option '") + name +
                                              "' needs a size in bytes (decimal or 0x hexadecimal, optionally with K "
                                              "or M), not '" +
                                              value + "'");
}

// Notes `name` in `*seen` (names between blanks); false, with the misuse,
// when it is already there.
bool inspect_options_first_time(std::string* seen, const char* name, std::string* misuse)
{
    // The blanks on both sides make the search match whole names. `*seen` has to start as a single
    // blank, or the first name noted would have none in front of it and its repeat would go
    // unnoticed.
    const std::string key = std::string(name) + " ";
    if (seen->find(" " + key) != std::string::npos) {
        return inspect_options_refuse(misuse, std::string("option '") + name + "' given more than once");
    }
    *seen += key;
    return true;
}

// What a line that is misuse still asks of the report: every --json before
// --, and the first --extract, found by walking the arguments as the parse
// does, so that a value ("--extract --json") is never taken for an option.
void inspect_options_report_wishes(int argc, char** argv, inspect_options* options)
{
    // Nothing is refused in this walk, since the misuse message is already set.
    // inspect_report_trouble uses the two fields to decide whether to print an error object and on
    // which stream.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            return;
        }
        options->json = options->json || arg == "--json";
        for (const auto& candidate : s_valuedOptions) {
            const std::size_t length = std::strlen(candidate.name);
            // A valued option that ends the line has no value to take, so it counts as neither
            // form and is passed over.
            const bool separate = arg == candidate.name && i + 1 < argc;
            const bool joined =
                arg.size() > length && arg.compare(0, length, candidate.name) == 0 && arg[length] == '=';
            if ((separate || joined) && candidate.which == inspect_options_valued::extract &&
                options->extractPath == nullptr) {
                options->extractPath = separate ? argv[i + 1] : argv[i] + length + 1;
            }
            // Skips the value of whichever option matched, not just --extract's: in "--elf --json"
            // the second word is a file name and does not ask for JSON.
            i += separate ? 1 : 0;
        }
    }
}

// On false, `*options` may be half filled; inspect_options_parse resets it. The checks after the
// loop depend on their order, because the --scan block sets fields that later ones read.
bool inspect_options_parse_line(int argc, char** argv, inspect_options* options, std::string* misuse)
{
    *options = {nullptr, nullptr, nullptr, false, false, false, false};
    bool only_operands = false;
    // Each option once: a second value would silently win over the first.
    std::string seen = " ";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // After "--" even "--json" is an operand. The test for an empty argument comes before
        // arg[0] is examined.
        if (only_operands || arg.empty() || arg[0] != '-' || arg == "-") {
            if (options->imagePath != nullptr) {
                return inspect_options_refuse(misuse, "more than one image given: '" + arg + "'");
            }
            // Points into argv rather than into `arg`, which is destroyed at the end of this
            // round.
            options->imagePath = argv[i];
            continue;
        }
        if (arg == "--") {
            only_operands = true;
            continue;
        }
        bool* flag = arg == "--json"                  ? &options->json
                     : arg == "--force"               ? &options->force
                     : arg == "-h" || arg == "--help" ? &options->help
                     : arg == "--version"             ? &options->version
                                                      : nullptr;
        if (flag != nullptr) {
            // "-h" is noted under its long name, so "-h --help" counts as a repeat.
            if (!inspect_options_first_time(&seen, arg == "-h" ? "--help" : arg.c_str(), misuse)) {
                return false;
            }
            *flag = true;
            continue;
        }
        const inspect_options_valued_name* valued = nullptr;
        char* value = nullptr;
        for (const auto& candidate : s_valuedOptions) {
            const std::size_t length = std::strlen(candidate.name);
            if (arg == candidate.name) {
                if (i + 1 >= argc) {
                    return inspect_options_refuse(
                        misuse, std::string("option '") + candidate.name + "' needs " +
                                    (inspect_options_takes_name(candidate.which) ? "a file name" : "a value"));
                }
                valued = &candidate;
                // Takes the next argument whatever it looks like, so "--extract --json" names a
                // file "--json". `arg` still holds the option's name, so the remaining candidates
                // cannot match the value.
                value = argv[++i];
            } else if (arg.size() > length && arg.compare(0, length, candidate.name) == 0 && arg[length] == '=') {
                valued = &candidate;
                // For "--offset=4K" the name is 8 characters long, arg[8] is '=' and the value
                // starts at index 9. "--offset=" yields an empty value.
                value = argv[i] + length + 1;
            }
        }
        if (valued == nullptr) {
            return inspect_options_refuse(misuse, "unknown option '" + arg + "'");
        }
        // The repeat check runs first and uses the table's name, so "--offset 1 --offset=2" is
        // caught although the spellings differ, and a repeat is reported as such even when its
        // value is bad.
        if (!inspect_options_first_time(&seen, valued->name, misuse) ||
            !inspect_options_take(options, valued->which, valued->name, value, misuse)) {
            return false;
        }
    }
    // Help and version need no image and skip the rules below, so "--help --force" is accepted.
    // Errors met during the walk, such as an unknown option, have already been refused.
    if (options->help || options->version) {
        return true;
    }
    if (options->scanPath != nullptr) {
        if (options->imagePath != nullptr) {
            return inspect_options_refuse(misuse, std::string("more than one image given: '") + options->imagePath +
                                                      "' beside '--scan'");
        }
        if (options->scanPath[0] == '\0') {
            return inspect_options_refuse(misuse, "option '--scan' needs a file name");
        }
        if (options->extractPath != nullptr) {
            return inspect_options_refuse(misuse, "option '--extract' does not apply to '--scan': extract one image "
                                                  "by its offset (--offset N --extract FILE DUMP)");
        }
        // A non-null result is the text of the broken rule; null means that the combination is
        // allowed.
        if (const char* refused = inspect_engine_scan_misuse(options->slotSize, options->elfPath != nullptr)) {
            return inspect_options_refuse(misuse, refused);
        }
        // From here the dump passes for the image, so the check below and inspect_prepare need no
        // separate case. The test for a second image has to come before this, since it relies on
        // imagePath still being the operand. inspect_main picks inspect_dump by the `scan` flag.
        options->imagePath = options->scanPath;
        options->scan = true;
    }
    if (options->imagePath == nullptr) {
        return inspect_options_refuse(misuse, "no image given");
    }
    if (options->extractPath != nullptr && options->extractPath[0] == '\0') {
        return inspect_options_refuse(misuse, "option '--extract' needs a file name");
    }
    // "--scan DUMP --force" ends here too, because --extract was ruled out above.
    if (options->force && options->extractPath == nullptr) {
        return inspect_options_refuse(misuse, "option '--force' only applies to '--extract'");
    }
    // Has to follow the --scan block, which sets the `scan` flag passed here.
    if (const char* refused = inspect_engine_fill_misuse(options->fillGiven, options->slotSize, options->scan)) {
        return inspect_options_refuse(misuse, refused);
    }
    if (options->comparePath == nullptr) {
        return true;
    }
    if (options->comparePath[0] == '\0') {
        return inspect_options_refuse(misuse, "option '--compare' needs a file name");
    }
    // A comparison reads and writes nothing: what --extract would write
    // could only be a surprise, and the slot's bytes after the image are
    // not compared, so no fill is checked.
    if (options->extractPath != nullptr) {
        return inspect_options_refuse(misuse, "option '--compare' cannot be combined with '--extract': a "
                                              "comparison writes nothing");
    }
    if (const char* refused = inspect_engine_compare_misuse(options->fillGiven)) {
        return inspect_options_refuse(misuse, refused);
    }
    if (options->scan) {
        return inspect_options_refuse(misuse, "option '--compare' cannot be combined with '--scan': '--scan' lists "
                                              "every image of a dump, '--compare' compares one image with another");
    }
    // Both would read the same stream, and bytes consumed for one would be gone for the other.
    if (inspect_options_is_dash(options->comparePath) && inspect_options_is_dash(options->imagePath)) {
        return inspect_options_refuse(misuse, "the image and OTHER cannot both be standard input ('-')");
    }
    return true;
}

} // namespace

bool inspect_options_parse(int argc, char** argv, inspect_options* options, std::string* misuse)
{
    if (inspect_options_parse_line(argc, argv, options, misuse)) {
        return true;
    }
    *options = {nullptr, nullptr, nullptr, false, false, false, false};
    // The first walk stops at its first error, so later wishes would be lost. With "--json --bogus
    // --extract - IMAGE" it never reaches --extract; this walk does, and the error object goes to
    // standard error instead of the payload's stream. The reset before it matters because the walk
    // keeps an extractPath that is already set.
    inspect_options_report_wishes(argc, argv, options);
    return false;
}

// Printed directly after the line inspect_complain wrote, hence the final newline and no blank
// line in front.
std::string inspect_options_misuse_hint()
{
    return std::string(s_usage) + "Try '" + inspect_options_program_name + " --help' for more information.\n";
}

std::string inspect_options_help_text()
{
    return std::string(s_usage) + s_help;
}

std::string inspect_options_version_text()
{
    return std::string(inspect_options_program_name) + " " + GLIMBREL_VERSION + "\n";
}
