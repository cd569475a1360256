/*
 * Turns the command line into an `inspect_options` and builds the texts for misuse, help and
 * version, printing nothing itself. The parser walks the arguments once, records what it meets,
 * and checks combinations only after the last one, so options may stand in any order and on either
 * side of the image. A refusal returns false with one sentence in `*misuse`. The paths it keeps
 * point into `argv`, which must outlive the options.
 */
#include "inspect/inspect_options.h"

#include <cstring>

#ifndef GLIMBREL_VERSION
// A definition made before this point wins; without one, the version text ends in "unknown".
#define GLIMBREL_VERSION "unknown"
#endif

namespace {

constexpr const char* s_usage = "Usage: glimbrel-inspect [--json] [--extract FILE [--force]] IMAGE\n";
constexpr const char* s_help = "Lists the header of a boot image made by glimbrel, checks that the image is\n"
                               "whole and its CRC right, and can write the payload back out. IMAGE - is\n"
                               "standard input.\n"
                               "\n"
                               "Options:\n"
                               "  --json          print the report as one JSON object\n"
                               "  --extract FILE  after the image passes every check, write its payload to FILE;\n"
                               "                  FILE - is standard output, and the report then goes to\n"
                               "                  standard error\n"
                               "  --force         with --extract, write the payload even from an invalid image\n"
                               "  -h, --help      print this help and exit\n"
                               "  --version       print the version and exit\n"
                               "\n"
                               "A regular FILE is replaced only once the extraction stands. A device, a FIFO,\n"
                               "- or a file with several hard links is written in place, and only after the\n"
                               "whole image has been checked, so the image is read twice; an image that cannot\n"
                               "be read twice (a pipe) is then refused unless --force.\n"
                               "\n"
                               "Exit status: 0 the image is valid; 1 it is not, or extraction was refused;\n"
                               "2 misuse, or a file or standard output could not be read or written.\n";

// Returns false whatever the message, so the parser can set the words and leave in one return
// statement.
bool inspect_options_refuse(std::string* misuse, const std::string& message)
{
    *misuse = message;
    return false;
}

} // namespace

// The path must not be null. An empty one is fine: the second byte is read only after a '-' in the
// first.
bool inspect_options_is_dash(const char* path)
{
    return path[0] == '-' && path[1] == '\0';
}

// Options are reset first, so nothing survives from an earlier parse, but a refusal leaves them
// partly filled. `*misuse` is written only on refusal.
bool inspect_options_parse(int argc, char** argv, inspect_options* options, std::string* misuse)
{
    *options = {nullptr, nullptr, false, false, false, false};
    // Once "--" is seen, even "--json" is taken as the image's name.
    bool only_operands = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (only_operands || arg.empty() || arg[0] != '-' || arg == "-") {
            if (options->imagePath != nullptr) {
                return inspect_options_refuse(misuse, "more than one image given: '" + arg + "'");
            }
            // Taken from `argv` and not from `arg`, which is gone after this round of the loop.
            options->imagePath = argv[i];
        } else if (arg == "--") {
            only_operands = true;
        } else if (arg == "--json") {
            options->json = true;
        } else if (arg == "--force") {
            options->force = true;
        } else if (arg == "-h" || arg == "--help") {
            options->help = true;
        } else if (arg == "--version") {
            options->version = true;
        } else if (arg == "--extract") {
            if (i + 1 >= argc) {
                return inspect_options_refuse(misuse, "option '--extract' needs a file name");
            }
            // Stepping `i` keeps the file name from being read again as an image. The name is
            // taken as it stands, and a repeated option overrides the earlier one.
            options->extractPath = argv[++i];
        } else if (arg.rfind("--extract=", 0) == 0) {
            // "--extract=out.bin" leaves a pointer to "out.bin"; "--extract=" leaves an empty
            // name, refused after the loop.
            options->extractPath = argv[i] + std::strlen("--extract=");
        } else {
            return inspect_options_refuse(misuse, "unknown option '" + arg + "'");
        }
    }
    // Help and version need no image, so the checks below are skipped; an unknown option beside
    // them has already been refused.
    if (options->help || options->version) {
        return true;
    }
    if (options->imagePath == nullptr) {
        return inspect_options_refuse(misuse, "no image given");
    }
    if (options->extractPath != nullptr && options->extractPath[0] == '\0') {
        return inspect_options_refuse(misuse, "option '--extract' needs a file name");
    }
    if (options->force && options->extractPath == nullptr) {
        return inspect_options_refuse(misuse, "option '--force' only applies to '--extract'");
    }
    return true;
}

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
