// The inspector's command line: which arguments give which options, and the
// exact message for each misuse.
#include "programs/glimbrel-inspect/inspect_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns a command line into one line of text, so that a table row can state the whole expected
// result of a parse as a string. The arguments go through the parser as an argv array, and the
// line is then built from the options it filled in or from its misuse message. Paths are put in
// quotes and a null path becomes a bare none, which keeps a path that was never given apart from
// an empty one, shown as ''. One table covers plain outcomes, a second what a failed parse still
// leaves in the options, and a last test the usage text.
std::string quoted(const char* path)
{
    return path == nullptr ? std::string("none") : "'" + std::string(path) + "'";
}

// The parse of `args` (after the program name) in one line: the options
// taken, or the misuse message (with `wishes`, followed by what the line
// still asks of the report).
std::string outcome(const std::vector<std::string>& args, bool wishes = false)
{
    // These strings own the characters argv points to. They have to be complete before the
    // pointers are taken and to outlive the reading of the options, whose paths are plain char
    // pointers.
    std::vector<std::string> storage = {"glimbrel-inspect"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : storage) {
        argv.push_back(arg.data());
    }
    // A null ends the array, as it does for main; the count passed to the parser is
    // storage.size(), which leaves it out.
    argv.push_back(nullptr);
    inspect_options options;
    std::string misuse;
    if (!inspect_options_parse(static_cast<int>(storage.size()), argv.data(), &options, &misuse)) {
        std::string text = "misuse: " + misuse;
        // The options are read here although the parse failed, so the parser has to leave json and
        // extractPath meaningful on a misuse too.
        if (wishes) {
            text += options.json ? " | json" : " | no json";
            text += options.extractPath != nullptr ? " extract " + quoted(options.extractPath) : "";
        }
        return text;
    }
    std::string text = "image " + quoted(options.imagePath);
    if (options.extractPath != nullptr) {
        text += " extract " + quoted(options.extractPath);
    }
    if (options.comparePath != nullptr) {
        text += " compare " + quoted(options.comparePath);
    }
    // The flags come out in this fixed order, whatever their order on the command line: -h --force
    // gives "force help". The offset, slot size and fill are not part of the line, so rows using
    // them show only that they were accepted.
    text += options.json ? " json" : "";
    text += options.force ? " force" : "";
    text += options.help ? " help" : "";
    text += options.version ? " version" : "";
    text += options.scan ? " scan" : "";
    return text;
}

// One row: the arguments after the program name, and the exact line outcome() must give for them.
struct options_case {
    std::vector<std::string> args;
    const char* outcome;
};

TEST(InspectOptionsParse, GivesTheOptionsOrTheMisuse)
{
    // Some rules the rows pin down: an option that needs a value takes the next argument even if
    // it looks like an option, so --extract --json a.img extracts to '--json'. After -- everything
    // is an image name. An empty image name is accepted, an empty file name for an option is not.
    // --help lifts the need for an image and lets --force stand without --extract, but an unknown
    // option or a second image is still a misuse. With --scan the dump is the option's value and
    // is reported as the image.
    const options_case cases[] = {
        {{"a.img"}, "image 'a.img'"},
        {{"-"}, "image '-'"},
        {{""}, "image ''"},
        {{"--json", "a.img"}, "image 'a.img' json"},
        {{"a.img", "--json"}, "image 'a.img' json"},
        {{"--extract", "out.bin", "a.img"}, "image 'a.img' extract 'out.bin'"},
        {{"--extract=out.bin", "a.img"}, "image 'a.img' extract 'out.bin'"},
        {{"--extract", "-", "--force", "-"}, "image '-' extract '-' force"},
        {{"--extract", "--json", "a.img"}, "image 'a.img' extract '--json'"},
        {{"--extract", "first", "--extract=second", "a.img"}, "misuse: option '--extract' given more than once"},
        {{"--", "--json"}, "image '--json'"},
        {{"--json", "--", "-x"}, "image '-x' json"},
        {{"--help"}, "image none help"},
        {{"-h", "--force"}, "image none force help"},
        {{"--version"}, "image none version"},
        {{}, "misuse: no image given"},
        {{"--json"}, "misuse: no image given"},
        {{"--frobnicate", "a.img"}, "misuse: unknown option '--frobnicate'"},
        {{"-x", "a.img"}, "misuse: unknown option '-x'"},
        {{"--json=yes", "a.img"}, "misuse: unknown option '--json=yes'"},
        {{"--help", "--frobnicate"}, "misuse: unknown option '--frobnicate'"},
        {{"a.img", "b.img"}, "misuse: more than one image given: 'b.img'"},
        {{"--", "a.img", "-"}, "misuse: more than one image given: '-'"},
        {{"--help", "a.img", "b.img"}, "misuse: more than one image given: 'b.img'"},
        {{"a.img", "--extract"}, "misuse: option '--extract' needs a file name"},
        {{"--extract", "", "a.img"}, "misuse: option '--extract' needs a file name"},
        {{"--extract=", "a.img"}, "misuse: option '--extract' needs a file name"},
        {{"--force", "a.img"}, "misuse: option '--force' only applies to '--extract'"},
        {{"--scan", "d.bin"}, "image 'd.bin' scan"},
        {{"--json", "--scan=-", "--offset", "64K", "--fill", "0"}, "image '-' json scan"},
        {{"--scan", "--json"}, "image '--json' scan"},
        {{"--scan", "d.bin", "x.bin"}, "misuse: more than one image given: 'x.bin' beside '--scan'"},
        {{"x.bin", "--scan", "d.bin"}, "misuse: more than one image given: 'x.bin' beside '--scan'"},
        {{"--scan"}, "misuse: option '--scan' needs a file name"},
        {{"--scan="}, "misuse: option '--scan' needs a file name"},
        {{"--scan", "a", "--scan=b"}, "misuse: option '--scan' given more than once"},
        {{"--scan", "d.bin", "--extract", "out.bin"},
         "misuse: option '--extract' does not apply to '--scan': extract one image by its offset (--offset N "
         "--extract FILE DUMP)"},
        {{"--slot-size", "64K", "--scan", "d.bin"},
         "misuse: option '--slot-size' describes one slot, and '--scan' finds images wherever they stand: give one "
         "or the other"},
        {{"--fill", "0", "a.img"}, "misuse: option '--fill' only applies to '--slot-size' and '--scan'"},
        {{"--scan", "d.bin", "--force"}, "misuse: option '--force' only applies to '--extract'"},
        {{"--compare", "b.img", "a.img"}, "image 'a.img' compare 'b.img'"},
        {{"--compare=-", "--offset", "4K", "--slot-size", "8K", "a.img"}, "image 'a.img' compare '-'"},
        {{"--compare", "b.img", "-"}, "image '-' compare 'b.img'"},
        {{"a.img", "--compare"}, "misuse: option '--compare' needs a file name"},
        {{"--compare=", "a.img"}, "misuse: option '--compare' needs a file name"},
        {{"--compare", "b", "--compare", "c", "a.img"}, "misuse: option '--compare' given more than once"},
        {{"--compare", "b.img", "--extract", "out.bin", "a.img"},
         "misuse: option '--compare' cannot be combined with '--extract': a comparison writes nothing"},
        {{"--compare", "b.img", "--slot-size", "8K", "--fill", "0", "a.img"},
         "misuse: option '--fill' does not apply to '--compare': the slot's bytes after the image are not compared"},
        {{"--compare", "-", "-"}, "misuse: the image and OTHER cannot both be standard input ('-')"},
    };
    for (const auto& c : cases) {
        // Brackets around each argument keep an empty one visible in a failure message, as " []".
        std::string what;
        for (const auto& arg : c.args) {
            what += " [" + arg + "]";
        }
        EXPECT_EQ(outcome(c.args), c.outcome) << what;
    }
}

// A misuse is still reported as the report would have been: in JSON when
// --json is anywhere before --, and away from standard output when that is
// the payload's.
TEST(InspectOptionsParse, MisuseStillSaysWhetherJsonAndWhereThePayloadWasWanted)
{
    // The first misuse gives the message, but arguments after it still count. In --json --bogus
    // --extract=- --extract x a.img the message names --bogus, json is kept, and the first
    // --extract value '-' stands against the later x. A --json that is the value of --extract or
    // --offset, or that follows --, does not ask for JSON.
    const options_case cases[] = {
        {{"--bogus", "--json", "a.img"}, "misuse: unknown option '--bogus' | json"},
        {{"a.img", "b.img", "--json"}, "misuse: more than one image given: 'b.img' | json"},
        {{"--json", "--json", "a.img"}, "misuse: option '--json' given more than once | json"},
        {{"--bogus", "--", "--json"}, "misuse: unknown option '--bogus' | no json"},
        {{"--bogus", "--extract", "--json", "a.img"}, "misuse: unknown option '--bogus' | no json extract '--json'"},
        {{"--json", "--bogus", "--extract=-", "--extract", "x", "a.img"},
         "misuse: unknown option '--bogus' | json extract '-'"},
        {{"--offset", "--json"},
         "misuse: option '--offset' needs a size in bytes (decimal or 0x hexadecimal, optionally with K or M), not "
         "'--json' | no json"},
        {{"--json", "--compare"}, "misuse: option '--compare' needs a file name | json"},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const auto& arg : c.args) {
            what += " [" + arg + "]";
        }
        // Passing true adds what the failed parse still says about JSON and the extract path.
        EXPECT_EQ(outcome(c.args, true), c.outcome) << what;
    }
}

TEST(InspectOptionsText, MisuseHintNamesTheUsageAndTheHelp)
{
    // The whole text is compared, line breaks included, so any change to the usage has to be made
    // here as well. Adjacent literals join into one string: the DUMP line with --extract is split
    // in the source but is a single line of output.
    EXPECT_EQ(inspect_options_misuse_hint(),
              "Usage: glimbrel-inspect [--json] [--elf PROGRAM] [--extract FILE [--force]] IMAGE\n"
              "       glimbrel-inspect [--json] [--elf PROGRAM] [--offset N] [--slot-size N [--fill BYTE]] [--extract "
              "FILE [--force]] DUMP\n"
              "       glimbrel-inspect [--json] [--offset N] [--fill BYTE] --scan DUMP\n"
              "       glimbrel-inspect [--json] [--elf PROGRAM] [--offset N] [--slot-size N] --compare OTHER IMAGE\n"
              "Try 'glimbrel-inspect --help' for more information.\n");
}

} // namespace
