// The inspector's command line: the options record, the parse with the
// message for each misuse, and the usage, help and version texts. Nothing
// here prints; the run decides where each text goes.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char* inspect_options_program_name = "glimbrel-inspect";

struct inspect_options {
    const char* imagePath;   // "-" is standard input
    const char* extractPath; // null without --extract; "-" is standard output
    const char* comparePath; // null without --compare; "-" is standard input
    bool json;
    bool force;
    bool help;
    bool version;
    // Where the image sits in IMAGE: `offset` bytes in (0 without --offset),
    // in a slot of `slotSize` bytes erased to `fill` (slotSize 0 without
    // --slot-size, when the image runs to the end of the file).
    std::uint64_t offset = 0;
    bool offsetGiven = false;
    std::uint64_t slotSize = 0;
    std::uint8_t fill = 0xFF;
    bool fillGiven = false;
    // The ELF program the image is checked against (--elf), a file by its
    // name; null without.
    const char* elfPath = nullptr;
    // --scan: imagePath is a dump to list every image of, from the offset;
    // scanPath is the option's value until the parse has checked it.
    bool scan = false;
    const char* scanPath = nullptr;
};

// True for "-", which names standard input as the image and standard
// output as the target.
bool inspect_options_is_dash(const char* path);

// Fills `*options` from the arguments after the program name. Returns false
// on misuse, with `*misuse` saying what is wrong in the words the user sees;
// `json` and `extractPath` are then still what the whole line asks for (every
// --json before --, the first --extract), so that a misuse can be reported
// where and as the report would have been.
bool inspect_options_parse(int argc, char** argv, inspect_options* options, std::string* misuse);

// Reads a size or offset as the options take it: decimal or 0x hexadecimal,
// optionally followed by K or M (KiB, MiB), as linker scripts write them.
// Returns false for anything else, or a value beyond 64 bits.
bool inspect_options_parse_size(const char* text, std::uint64_t* value);

// What follows a misuse message: the usage line and where to find the help.
std::string inspect_options_misuse_hint();

// The whole --help text, starting with the usage line.
std::string inspect_options_help_text();

// The --version line.
std::string inspect_options_version_text();
