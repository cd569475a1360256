// glimbrel-inspect run as a user would: on images made by the real packager,
// then spoiled one way at a time. Checks the report lines, the exit status,
// the extracted payload and that the image itself is never changed. Cases
// that need POSIX facilities are in inspect_end_to_end_posix_test.cpp.
#include "end_to_end/end_to_end.h"
#include "end_to_end/inspect_end_to_end.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Runs glimbrel-inspect through the fixture's inspect() and compares what it prints and returns
// with text and checksums worked out here. The usual path is that pack() makes an image from a
// payload, a case changes some bytes, write_file() puts the result in dir_, and inspect() runs on
// that name. pack() has to come before a run that names s_imageName, because it leaves that file
// in dir_. Exit status 0 goes with a valid or equal result, 1 with a report that finds a problem,
// a difference or no image, and 2 with arguments or files that cannot be used. Expected report
// text passes through console() before it is compared, while lines_of() and problem_lines() pick
// out single lines whatever their line ends.
std::string hex32(std::uint32_t value)
{
    // The text needs 11 bytes: "0x", eight digits and the terminating null.
    char text[16];
    // The digits are upper case and padded to eight, so 257 becomes 0x00000101. Expected lines are
    // compared as exact text, so the case and the padding both matter. The cast gives %X the
    // unsigned int it requires, whatever type std::uint32_t is an alias of.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// Splits at each newline and keeps terminated lines only: "a\r\nb\n" gives "a" and "b", while
// "a\nb" gives just "a", because the text after the last newline is dropped. Empty lines are kept,
// and an empty text gives an empty list.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        std::string line = text.substr(start, end - start);
        // One carriage return before the newline is taken off, so a report written with CRLF line
        // ends compares equal to one written with LF. The empty check has to come first, since
        // back() on an empty string is undefined.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Returns the lines that begin with "problem: ", in report order. Callers compare the whole list,
// so a second, unexpected problem fails a case just as a missing one does.
std::vector<std::string> problem_lines(const std::string& report)
{
    std::vector<std::string> problems;
    for (const auto& line : lines_of(report)) {
        // rfind with position 0 can match at the start of the line only, which makes it a prefix
        // test. The verdict line "verdict: invalid (1 problem)" is therefore not taken for a
        // problem.
        if (line.rfind("problem: ", 0) == 0) {
            problems.push_back(line);
        }
    }
    return problems;
}

// The whole report is compared here, not selected lines, so a change to the wording, order or
// spacing of a valid image's report shows up in this case first. abc_report() takes the name
// because the report repeats the file name it was given.
TEST_F(InspectRun, ImageFromThePackagerVerifiesWithTheFullReport)
{
    const bytes image = pack(bytes_of("abc"));
    const auto result = inspect({s_imageName});
    EXPECT_EQ(result.out, console(abc_report(s_imageName)));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_EQ(read_file(image_path()), image);
}

// One way to damage an image and the single problem line that damage must produce.
struct spoil_case {
    const char* what;
    // Edits in place a copy of the packed image, header included, so payload byte n is at index
    // 1024 + n.
    std::function<void(bytes&)> spoil;
    // Builds the expected line from the payload as it was before the damage. A case that changes
    // the payload has to repeat the change on its own copy to get the right checksum.
    std::function<std::string(const bytes& payload)> problem;
};

TEST_F(InspectRun, EachSpoiledImageIsReportedWithItsOwnProblemLine)
{
    const bytes payload = random_payload(70000, 17);
    // The packer stored this value in the header. Damage to the payload leaves the header alone,
    // so this is what the tool still finds there while it computes another value.
    const std::uint32_t good_crc = image_crc_reference(payload.data(), payload.size());
    const std::string length = std::to_string(1024 + payload.size());
    // Each entry may break one rule only, because the loop below expects exactly one problem line
    // and "(1 problem)" in the verdict. The lambdas that capture by reference use length and
    // good_crc, which live as long as the table does.
    const spoil_case cases[] = {
        {"payload bit",
         [](bytes& image) {
             // Offset 5000 in the payload is offset 6024 in the image, after the 1024-byte header.
             // A single flipped bit is enough to change the CRC.
             image[1024 + 5000] ^= 0x10;
         },
         [&](const bytes& p) {
             bytes spoiled = p;
             spoiled[5000] ^= 0x10;
             return "problem: payloadCrc: expected " + hex32(image_crc_reference(spoiled.data(), spoiled.size())) +
                    " (computed over the payload), found " + hex32(good_crc);
         }},
        {"header byte",
         [](bytes& image) {
             // fixedOneA is a little-endian word at offset 8, so byte 9 is its second byte.
             // Setting its lowest bit adds 256 to the stored 1, which gives the 257 in the
             // expected line.
             image[9] ^= 0x01;
         },
         [](const bytes&) {
             return std::string("problem: fixedOneA: expected 1, found 257");
         }},
        {"fill byte",
         [](bytes& image) {
             // The bytes from 36, just after payloadCrc, up to 1023 must be zero, and 1024 - 36
             // gives the 988 in the message. Offset 700 lies well inside that range, so the report
             // has to give the real position and not the start of the range.
             image[700] = 0x80;
         },
         [](const bytes&) {
             return std::string("problem: zero fill: expected 988 zero bytes after payloadCrc, found 1 nonzero, "
                                "the first 0x80 at header offset 700");
         }},
        {"truncated",
         [](bytes& image) {
             // The header still claims 70000 bytes, so 71024 are expected and 71023 are found.
             // With the payload incomplete there is no CRC to compare, which keeps this at one
             // problem.
             image.pop_back();
         },
         [&](const bytes&) {
             return "problem: image length: expected " + length + " bytes (1024 + payloadSize), found " +
                    std::to_string(1024 + payload.size() - 1);
         }},
        {"appended byte",
         [](bytes& image) {
             // The payload is complete and its CRC still matches, so the extra byte is a length
             // problem alone: 71025 found against 71024. That the byte is zero does not excuse it.
             image.push_back(0);
         },
         [&](const bytes&) {
             return "problem: image length: expected " + length + " bytes (1024 + payloadSize), found " +
                    std::to_string(1024 + payload.size() + 1);
         }},
        {"magic",
         [](bytes& image) {
             // Byte 3 is the most significant byte of the little-endian magic, so the leading 0x52
             // becomes 'X', which is 0x58, and the other three bytes stay as they were.
             image[3] = 'X';
         },
         [](const bytes&) {
             return std::string("problem: magic: expected 0x52444849, found 0x58444849");
         }},
        {"reserved field",
         [](bytes& image) {
             // Offset 28 is the lowest byte of reservedB, so the word reads as 1.
             image[28] = 1;
         },
         [](const bytes&) {
             return std::string("problem: reservedB: expected 0x00000000, found 0x00000001");
         }},
    };
    const bytes good = pack(payload);
    for (const auto& c : cases) {
        // Every case starts from a fresh copy of the good image. Without the copy, damage would
        // pile up and later cases would report several problems.
        bytes spoiled = good;
        c.spoil(spoiled);
        write_file(dir_ / "spoiled.img", spoiled);
        const auto result = inspect({"spoiled.img"});
        // The list must equal a list of one line, which checks both that the problem is named and
        // that nothing else is reported with it.
        EXPECT_EQ(problem_lines(result.out), std::vector<std::string>{c.problem(payload)}) << c.what;
        EXPECT_NE(result.out.find("verdict: invalid (1 problem)"), std::string::npos) << c.what;
        EXPECT_EQ(result.exitStatus, 1u) << c.what;
        EXPECT_EQ(read_file(dir_ / "spoiled.img"), spoiled) << c.what;
    }
}

TEST_F(InspectRun, ExtractGivesBackThePayloadByteForByte)
{
    // The size is 3145733 bytes, one more than a multiple of 4. The checksum therefore takes in
    // three zero bytes after the payload, and those must not appear in the extracted file.
    const bytes payload = random_payload(3 * 1024 * 1024 + 5, 23);
    const bytes image = pack(payload);
    // An output file that already exists has to be replaced by the payload, without --force.
    write_file(dir_ / "out.bin", bytes_of("older content"));
    const auto result = inspect({"--extract", "out.bin", s_imageName});
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_TRUE(read_file(dir_ / "out.bin") == payload);
    EXPECT_TRUE(read_file(image_path()) == image);
    // The whole directory is listed, so a temporary file left behind by the extraction would fail
    // the case. payload.bin is there from pack().
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{s_imageName, "out.bin", "payload.bin"}));
}

TEST_F(InspectRun, ExtractFromAnInvalidImageIsRefusedUnlessForced)
{
    const bytes payload = bytes_of("firmware");
    bytes image = pack(payload);
    // This flips the lowest bit of the first payload byte, turning 'f' (0x66) into 'g' (0x67). The
    // header stays intact, so the CRC is what makes the image invalid.
    image[1024] ^= 1;
    write_file(image_path(), image);
    write_file(dir_ / "out.bin", bytes_of("keep me"));

    const auto refused = inspect({"--extract=out.bin", s_imageName});
    EXPECT_EQ(refused.exitStatus, 1u);
    EXPECT_NE(refused.err.find("refusing to extract from an invalid image"), std::string::npos);
    // A refusal must come before the output file is opened for writing, or the older content would
    // already be gone.
    EXPECT_EQ(read_file(dir_ / "out.bin"), bytes_of("keep me"));

    const auto forced = inspect({"--extract", "out.bin", "--force", s_imageName});
    // --force changes whether the payload is written, not the verdict. A script that looks at the
    // exit status still sees 1 after a forced extraction.
    EXPECT_EQ(forced.exitStatus, 1u) << "the image is still invalid";
    bytes expected = payload;
    // The forced extraction gives the bytes as they stand in the image, with the flipped bit, and
    // not a repaired payload.
    expected[0] ^= 1;
    EXPECT_EQ(read_file(dir_ / "out.bin"), expected);
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{s_imageName, "out.bin", "payload.bin"}));
}

TEST_F(InspectRun, ExtractOverTheImageItselfIsRefused)
{
    const bytes image = pack(bytes_of("abc"));
    // The first name is the output file and the second is the image. Status 2 sets this apart from
    // the refusal for an invalid image, which gives 1: here the image is valid and the arguments
    // are at fault.
    const auto result = inspect({"--extract", s_imageName, s_imageName});
    EXPECT_EQ(result.exitStatus, 2u);
    EXPECT_NE(result.err.find("refusing to extract over the image itself"), std::string::npos);
    EXPECT_EQ(read_file(image_path()), image);
}

TEST_F(InspectRun, ExtractToStandardOutputPutsThePayloadThereAndTheReportOnStandardError)
{
    // Line ends and a Ctrl-Z, which a stream in text mode would change.
    const bytes payload = bytes_of("line\nend\r\n\x1a tail");
    const bytes image = pack(payload);
    // An ordinary run supplies the report that the extracting run must then put on standard error.
    // Both texts come from the program, so neither needs console().
    const std::string report = inspect({s_imageName}).out;
    const auto result = inspect({"--extract", "-", s_imageName});
    // The payload is compared without console(), because its bytes must arrive unchanged on every
    // platform. A newline turned into CRLF, or output ended at the Ctrl-Z, would fail here.
    EXPECT_EQ(result.out, std::string(payload.begin(), payload.end()));
    EXPECT_EQ(result.err, report);
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_EQ(read_file(image_path()), image);
    // The listing also shows that "-" was taken as standard output and not as the name of a file
    // to create.
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{s_imageName, "payload.bin"}));
}

TEST_F(InspectRun, HostileHeadersAreReportedNotTrusted)
{
    // A claimed size near 4 GiB over ten payload bytes, and a file too short
    // to hold a header at all.
    bytes huge = pack(bytes_of("0123456789"));
    // Bytes 12 to 15 hold payloadSize, which now reads 4294967295. Adding the 1024 header bytes
    // gives 4294968319, which does not fit in 32 bits: a 32-bit sum would wrap to 1023 and make
    // the 1034-byte file look too long instead of too short.
    huge[12] = huge[13] = huge[14] = huge[15] = 0xFF;
    write_file(dir_ / "huge.img", huge);
    const auto claimed = inspect({"huge.img"});
    EXPECT_EQ(
        problem_lines(claimed.out),
        std::vector<std::string>{"problem: image length: expected 4294968319 bytes (1024 + payloadSize), found 1034"});
    // The claimed payload is not all there, so no CRC is computed and no CRC problem is added to
    // the length problem.
    EXPECT_NE(claimed.out.find("computed CRC:  none (payload incomplete)"), std::string::npos);
    EXPECT_EQ(claimed.exitStatus, 1u);

    // With fewer than 1024 bytes there are no header fields to judge, so the length is the only
    // problem, even though the zero bytes would not match the magic either.
    write_file(dir_ / "stub.img", bytes(100, 0));
    const auto stub = inspect({"stub.img"});
    EXPECT_EQ(problem_lines(stub.out),
              std::vector<std::string>{"problem: image length: expected at least 1024 bytes (the header), found 100"});
    EXPECT_EQ(stub.exitStatus, 1u);
}

TEST_F(InspectRun, ImageShorterThanItsHeaderIsAnImageLengthProblemInJsonToo)
{
    write_file(dir_ / "stub.img", bytes(100, 0));
    const auto result = inspect({"--json", "stub.img"});
    // The whole object is compared, including the order of its members. The fields and the
    // computed CRC are null because the file cannot hold a header, and expected and found are
    // numbers here rather than text. The summary still appears, because the hundred bytes that are
    // present are all 0x00.
    EXPECT_EQ(result.out,
              console("{\"image\":\"stub.img\",\"fields\":null,\"computedCrc\":null,\"imageLength\":100,"
                      "\"imageLengthExact\":true,\"valid\":false,\"problems\":[{\"check\":\"image length\","
                      "\"expected\":1024,\"found\":100,\"message\":\"image length: expected at least 1024 "
                      "bytes (the header), found 100\",\"rule\":\"BOOT_CHECK_TRUNCATED\"}],\"schema\":1,"
                      "\"rules\":31,\"offset\":0,\"slotSize\":null,\"fill\":null,\"afterImage\":null,"
                      "\"hint\":null,\"summary\":\"the slot is erased (all 0x00)\",\"hints\":[],"
                      "\"program\":null,\"programHint\":null,\"headerElsewhere\":null,\"imageBase64\":null}\n"));
    EXPECT_EQ(result.exitStatus, 1u);
}

// A command line that must end in status 2 and the text its message must contain. Some tests look
// for the text anywhere on standard error and others require it at the very start, so a message
// that begins with the program name suits both.
struct misuse_case {
    std::vector<std::string> args;
    const char* message;
};

TEST_F(InspectRun, MisuseAndUnreadableFilesGoToStandardErrorWithStatus2)
{
    // A directory exists but is not a readable image, which is a different path from a missing
    // file. Its case asserts only that the message quotes the name.
    fs::create_directory(dir_ / "folder");
    const misuse_case cases[] = {
        {{}, "no image given"},
        {{"--frobnicate", "x.img"}, "unknown option '--frobnicate'"},
        {{"a.img", "b.img"}, "more than one image given"},
        {{"--extract"}, "option '--extract' needs a file name"},
        {{"--force", "x.img"}, "option '--force' only applies to '--extract'"},
        {{"missing.img"}, "cannot open 'missing.img'"},
        {{"folder"}, "'folder'"},
    };
    for (const auto& c : cases) {
        const auto result = inspect(c.args);
        EXPECT_EQ(result.exitStatus, 2u) << c.message;
        // Standard output must stay empty, so that a caller who reads a report from there never
        // gets an error message in its place.
        EXPECT_EQ(result.out, "") << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

TEST_F(InspectRun, SlotDumpsAreCheckedForTheImageAndTheErasedRest)
{
    const bytes image = pack(random_payload(368, 59), "0x20004000");
    // 1024 header bytes and 368 payload bytes make 1392. The assertion stops the test at once if
    // the packed size is anything else, before the dump cases are built from the image.
    ASSERT_EQ(image.size(), 1392u);
    for (const auto& c : dump_cases(image)) {
        write_file(dir_ / "dump.bin", c.dump);
        std::vector<std::string> args = c.options;
        // The dump's name goes after the options, since the options differ from case to case and
        // the name does not.
        args.push_back("dump.bin");
        const auto result = inspect(args);
        // The comparison starts at the "image length:" line, which leaves the header fields out
        // and covers the slot lines, the problems and the verdict.
        EXPECT_EQ(report_lines_from(result.out, "image length:"), c.lines) << c.what;
        EXPECT_EQ(result.err, "") << c.what;
        EXPECT_EQ(result.exitStatus, c.status) << c.what;
        EXPECT_EQ(read_file(dir_ / "dump.bin"), c.dump) << c.what;
    }
}

TEST_F(InspectRun, ImageInAnErasedSlotAsTheDevicesFlashHoldsItIsValid)
{
    // The image as a flash programmer leaves it in a 64 KiB slot: the rest
    // erased to 0xFF. Its payload comes back alone.
    bytes slot = pack(bytes_of("abc"));
    // The slot is filled up to 65536 bytes. The image takes 1027 of them, which leaves the 64509
    // erased bytes given in the expected report.
    slot.resize(64 * 1024, 0xFF);
    write_file(dir_ / "slot.bin", slot);
    std::string expected = abc_report("slot.bin");
    // The slot lines stand between the ordinary report and its verdict, so the report for a plain
    // image is reused and the extra lines are inserted before the verdict. If abc_report() held no
    // such verdict, insert would throw.
    expected.insert(expected.find("verdict: valid"), "offset:        0\n"
                                                     "slot size:     65536\n"
                                                     "fill:          0xFF\n"
                                                     "after image:   64509 bytes, all 0xFF\n");
    const auto result = inspect({"--slot-size", "64K", "--extract", "payload.out", "slot.bin"});
    EXPECT_EQ(result.out, console(expected));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0u);
    // Three bytes come back and not the erased rest: the payload's length is taken from the
    // header, not from the end of the slot.
    EXPECT_EQ(read_file(dir_ / "payload.out"), bytes_of("abc"));

    const auto json = inspect({"--json", "--slot-size", "64K", "slot.bin"});
    const std::string tail =
        ",\"schema\":1,\"rules\":0,\"offset\":0,\"slotSize\":65536,\"fill\":255,\"afterImage\":"
        "{\"bytes\":64509,\"differing\":0,\"firstOffset\":null,\"firstValue\":null},\"hint\":null,\"summary\":null,"
        "\"hints\":[],\"program\":null,\"programHint\":null,\"headerElsewhere\":null,\"imageBase64\":null}\n";
    // Only the end of the JSON text is compared. The minimum keeps the start position from
    // wrapping below zero when the output is shorter than the expected tail; in that case the
    // whole output is compared and the mismatch is shown.
    EXPECT_EQ(json.out.substr(json.out.size() - std::min(json.out.size(), console(tail).size())), console(tail));
    EXPECT_EQ(json.exitStatus, 0u);
}

TEST_F(InspectRun, PayloadComesOutOfAWholeFlashDumpAloneWhenWrittenInPlace)
{
    // Standard output is written in place: the second pass must find the
    // image at the offset again.
    const bytes payload = bytes_of("line\nend\r\n\x1a tail");
    // 0x8000 is 32 KiB, so the image appended next starts exactly at the offset given as 32K.
    bytes flash = random_payload(0x8000, 89);
    const bytes image = pack(payload);
    flash.insert(flash.end(), image.begin(), image.end());
    // This fills the 16 KiB slot with zeros. The payload is 16 bytes and the image 1040, so 16384
    // - 1040 leaves the 15344 bytes named in the report.
    flash.resize(0x8000 + 0x4000, 0x00);
    // These bytes lie beyond the slot's end and are not zero. If the check ran past the slot, the
    // "all 0x00" line would fail.
    flash.insert(flash.end(), 100, 0x5A);
    write_file(dir_ / "flash.bin", flash);
    const auto result =
        inspect({"--offset", "32K", "--slot-size", "16K", "--fill", "0", "--extract", "-", "flash.bin"});
    EXPECT_EQ(result.out, std::string(payload.begin(), payload.end()));
    // The payload has taken standard output, so the report is looked for on standard error.
    EXPECT_NE(result.err.find(console("after image:   15344 bytes, all 0x00\nverdict: valid\n")), std::string::npos)
        << result.err;
    EXPECT_EQ(result.exitStatus, 0u);
}

TEST_F(InspectRun, DumpOptionsThatDoNotFitTheFileAreMisuse)
{
    // The file is 1027 bytes long, and the range cases below depend on that number.
    pack(bytes_of("abc")); // 1027 bytes
    // Several entries sit right at a limit. 18446744073709551616 is one more than the largest
    // 64-bit value, so it has to be refused and not wrapped to 0. Offset 1028 is one past the
    // file's length of 1027. A slot of 1024 bytes could hold the header and would fit at offset 0,
    // but from offset 4 it ends at 1028. Messages that end in a newline are checked through to the
    // end of their line, the others by a part of their text.
    const misuse_case cases[] = {
        {{"--offset", "12Q", s_imageName},
         "glimbrel-inspect: option '--offset' needs a size in bytes (decimal or 0x hexadecimal, optionally with K or "
         "M), not '12Q'\n"},
        {{"--offset=-1", s_imageName}, "option '--offset' needs a size in bytes"},
        {{"--slot-size", "0x", s_imageName}, "option '--slot-size' needs a size in bytes"},
        {{"--slot-size", "18446744073709551616", s_imageName}, "option '--slot-size' needs a size in bytes"},
        {{"--slot-size", "1000", s_imageName},
         "glimbrel-inspect: option '--slot-size': a slot of '1000' bytes cannot hold the 1024-byte header\n"},
        {{"--slot-size", "2K", "--fill", "256", s_imageName},
         "glimbrel-inspect: option '--fill' needs a byte value (0 to 255, or 0x00 to 0xFF), not '256'\n"},
        {{"--fill", "0", s_imageName},
         "glimbrel-inspect: option '--fill' only applies to '--slot-size' and '--scan'\n"},
        {{"--offset", "010", s_imageName},
         "glimbrel-inspect: option '--offset': '010' starts with 0, which C reads as octal: give it in decimal "
         "without the 0, or in 0x hexadecimal\n"},
        {{"--slot-size=064K", s_imageName}, "option '--slot-size': '064K' starts with 0"},
        {{"--slot-size", "2K", "--fill", "00", s_imageName}, "option '--fill': '00' starts with 0"},
        {{"--offset", "1028", s_imageName},
         "glimbrel-inspect: offset 1028 is past the end of 'boot_img_crc32.bin' (1027 bytes)\n"},
        {{"--slot-size", "2K", s_imageName},
         "glimbrel-inspect: a slot of 2048 bytes from offset 0 does not fit in 'boot_img_crc32.bin' (1027 bytes)\n"},
        {{"--offset", "4", "--slot-size", "1024", s_imageName},
         "glimbrel-inspect: a slot of 1024 bytes from offset 4 does not fit in 'boot_img_crc32.bin' (1027 bytes)\n"},
        {{"--extract", "a", "--extract", "b", s_imageName},
         "glimbrel-inspect: option '--extract' given more than once\n"},
        {{"--slot-size", "2K", "--slot-size=2K", s_imageName}, "option '--slot-size' given more than once"},
        {{"--offset", "0", "--offset", "0", s_imageName}, "option '--offset' given more than once"},
        {{"--slot-size", "2K", "--fill", "0", "--fill", "0", s_imageName}, "option '--fill' given more than once"},
        {{"--json", "--json", s_imageName}, "option '--json' given more than once"},
    };
    for (const auto& c : cases) {
        const auto result = inspect(c.args);
        // No case here has an empty argument list, so front() is valid. Only the last case begins
        // with --json.
        EXPECT_EQ(result.exitStatus, 2u) << c.message;
        // Only --json puts anything on standard output: the error object.
        const bool json = c.args.front() == "--json";
        EXPECT_EQ(result.out, json ? console("{\"error\":\"option '--json' given more than once\",\"schema\":1,"
                                             "\"status\":2}\n")
                                   : "")
            << c.message;
        EXPECT_NE(result.err.find(console(c.message)), std::string::npos) << result.err;
    }
    // Neither of the two names given to the repeated --extract may be created, so the repetition
    // has to be noticed before any output is opened.
    EXPECT_FALSE(fs::exists(dir_ / "a"));
    EXPECT_FALSE(fs::exists(dir_ / "b"));
}

// The payload and its zero fill, each group of four bytes reversed.
bytes as_little_endian_words(const bytes& payload)
{
    // The input is copied because the caller goes on using the payload unchanged.
    bytes words = payload;
    // Rounds the length up to a multiple of 4 and pads with zeros: 5001 becomes (5001 + 3) / 4 * 4
    // = 5004. After this, index i + 3 in the loop is always within the data, and an empty payload
    // stays empty.
    words.resize((payload.size() + 3) / 4 * 4, 0);
    for (std::size_t i = 0; i < words.size(); i += 4) {
        // Swapping the outer pair and then the inner pair reverses the group, so a b c d becomes d
        // c b a.
        std::swap(words[i], words[i + 3]);
        std::swap(words[i + 1], words[i + 2]);
    }
    return words;
}

// Takes the bytes exactly as given, with no padding to a multiple of 4, unlike
// image_crc_reference(). A caller that wants a fill must add it first, and the cases below use
// that difference.
std::uint32_t mpeg2_of(const bytes& data)
{
    return crc32_msb_0x04c11db7_bitwise(data.data(), data.size());
}

// One mistaken way to compute payloadCrc. The function receives the good image as well as the
// payload because one of the mistakes covers header bytes too.
struct hint_image_case {
    const char* what;
    std::function<std::uint32_t(const bytes& image, const bytes& payload)> crc; // computed here, from the bytes
    const char* hint;                                                           // null: no hint
};

TEST_F(InspectRun, WrongCrcGetsAHintNamingHowItWasMadeWithoutChangingTheVerdict)
{
    // The remainder of one matters. With a length that is a multiple of 4 there would be no fill,
    // the checksums with and without it would be equal, and several hints below could not be told
    // apart.
    const bytes payload = random_payload(5001, 73); // five thousand and one: a zero fill of three
    const bytes good = pack(payload);
    // This has to stay equal to the 8K passed to --slot-size below. Being constexpr, it can be
    // used in the lambda that has an empty capture list.
    constexpr std::size_t slot = 8192;
    const hint_image_case cases[] = {
        {"no zero fill",
         [](const bytes&, const bytes& p) {
             return mpeg2_of(p);
         },
         "payloadCrc is the CRC-32/MPEG-2 of the payload without its zero fill; this format feeds the payload "
         "followed by zero bytes up to a multiple of 4"},
        {"byte swapped",
         [](const bytes&, const bytes& p) {
             const std::uint32_t right = image_crc_reference(p.data(), p.size());
             // Moves each byte to its mirrored place: 0x11223344 gives 0x11, 0x2200, 0x330000 and
             // 0x44000000, which combine to 0x44332211.
             return (right >> 24) | ((right >> 8) & 0xFF00u) | ((right << 8) & 0xFF0000u) | (right << 24);
         },
         "payloadCrc is the right CRC with its bytes swapped (stored big-endian); the header's words are "
         "little-endian"},
        {"reflected",
         [](const bytes&, const bytes& p) {
             return crc32_reflected_bitwise(p.data(), p.size());
         },
         "payloadCrc is the reflected CRC-32 (the one zlib computes) of the payload; this format uses the MSB-first "
         "CRC-32/MPEG-2 with a zero fill"},
        {"reflected with fill",
         [](const bytes&, const bytes& p) {
             bytes filled = p;
             // The length goes from 5001 to 5004 with three zero bytes. That is the one difference
             // from the reflected case above, and the two have separate hints.
             filled.resize((p.size() + 3) / 4 * 4, 0);
             return crc32_reflected_bitwise(filled.data(), filled.size());
         },
         "payloadCrc is the reflected CRC-32 (the one zlib computes) of the payload and its zero fill; this format "
         "uses the MSB-first CRC-32/MPEG-2"},
        {"little-endian words",
         [](const bytes&, const bytes& p) {
             return mpeg2_of(as_little_endian_words(p));
         },
         "payloadCrc is the CRC-32/MPEG-2 of the payload read as little-endian 32-bit words, as a microcontroller's "
         "CRC unit computes it when fed words; this format feeds the bytes in file order"},
        {"the slot's fill taken in",
         [](const bytes&, const bytes& p) {
             bytes taken = p;
             // The slot leaves 8192 - 1024 = 7168 bytes after the header, so 2167 bytes of 0xFF
             // follow the 5001 payload bytes. They must match what the loop below puts in the
             // file, or the hint could not be found.
             taken.resize(slot - 1024, 0xFF);
             return mpeg2_of(taken);
         },
         "payloadCrc is the CRC-32/MPEG-2 over the payload and the slot's bytes after it up to the slot's end; this "
         "format covers the payload and its zero fill only"},
        {"header and payload",
         [](const bytes& image, const bytes&) {
             // The first eight words, the CRC word as zero, then the rest.
             bytes taken(image.begin(), image.begin() + 32);
             // Four zero bytes stand in for payloadCrc at offset 32, and the copy resumes at 36.
             // The good image holds the right CRC in that place, so copying it as it is would give
             // a different checksum from the one the hint describes.
             put_le32(taken, 0);
             taken.insert(taken.end(), image.begin() + 36, image.end());
             // The header and payload together are 6025 bytes, which are padded to 6028.
             taken.resize((taken.size() + 3) / 4 * 4, 0);
             return mpeg2_of(taken);
         },
         "payloadCrc is the CRC-32/MPEG-2 over the header (payloadCrc as zero) and the payload; this format covers "
         "the payload and its zero fill only"},
        {"final XOR",
         [](const bytes&, const bytes& p) {
             // image_crc_reference() includes the three fill bytes, while the CRC-32/BZIP2 case
             // below uses mpeg2_of() on the bare payload. Both invert the result, so the fill
             // alone separates the two hints.
             return image_crc_reference(p.data(), p.size()) ^ 0xFFFFFFFFu;
         },
         "payloadCrc is the right CRC XOR 0xFFFFFFFF (CRC-32/BZIP2 of the payload and its zero fill); this format "
         "stores the CRC-32/MPEG-2 register without a final XOR"},
        {"CRC-32/BZIP2",
         [](const bytes&, const bytes& p) {
             return mpeg2_of(p) ^ 0xFFFFFFFFu;
         },
         "payloadCrc is the CRC-32/BZIP2 of the payload (a final XOR of 0xFFFFFFFF, no zero fill); this format uses "
         "CRC-32/MPEG-2, without a final XOR, over the payload followed by zero bytes up to a multiple of 4"},
        {"CRC-32/JAMCRC",
         [](const bytes&, const bytes& p) {
             return crc32_reflected_bitwise(p.data(), p.size()) ^ 0xFFFFFFFFu;
         },
         "payloadCrc is the reflected CRC-32 of the payload without its final XOR (CRC-32/JAMCRC, zlib's value XOR "
         "0xFFFFFFFF); this format uses the MSB-first CRC-32/MPEG-2 with a zero fill"},
        {"filled with 0xFF",
         [](const bytes&, const bytes& p) {
             bytes filled = p;
             // The same three bytes of padding as the right CRC takes, but with 0xFF instead of
             // zeros.
             filled.resize((p.size() + 3) / 4 * 4, 0xFF);
             return mpeg2_of(filled);
         },
         "payloadCrc is the CRC-32/MPEG-2 of the payload filled with 0xFF bytes up to a multiple of 4; this format "
         "fills with zero bytes"},
        {"none of them",
         [](const bytes&, const bytes&) {
             // A value that none of the computations gives. The null hint below it makes the loop
             // expect no hint line at all, so a tool that always guessed something would fail
             // here.
             return 0x0BADC0DEu;
         },
         nullptr},
    };
    for (const auto& c : cases) {
        // Each case stores its CRC in a fresh copy, and the CRC is computed from the untouched
        // image, so one case cannot affect the next.
        bytes image = good;
        const std::uint32_t crc = c.crc(good, payload);
        for (int i = 0; i < 4; ++i) {
            // Stores the value little-endian at offsets 32 to 35, lowest byte first: 0x0BADC0DE is
            // written as DE C0 AD 0B.
            image[32 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        }
        // The erased rest matches the default fill, so the slot adds no problem of its own and the
        // wrong CRC stays the only one.
        image.resize(slot, 0xFF);
        write_file(dir_ / "hinted.bin", image);
        const auto result = inspect({"--slot-size", "8K", "hinted.bin"});
        const std::vector<std::string> tail = report_lines_from(result.out, "problem:");
        std::vector<std::string> expected = {"problem: payloadCrc: expected " +
                                             hex32(image_crc_reference(payload.data(), payload.size())) +
                                             " (computed over the payload), found " + hex32(crc)};
        if (c.hint != nullptr) {
            expected.push_back(std::string("hint: ") + c.hint);
        }
        // A hint explains the problem but does not count as one, so the verdict is the same with
        // and without it.
        expected.push_back("verdict: invalid (1 problem)");
        EXPECT_EQ(tail, expected) << c.what;
        EXPECT_EQ(result.exitStatus, 1u) << c.what;
        const auto json = inspect({"--json", "--slot-size", "8K", "hinted.bin"});
        // The same sentence appears twice in the JSON, as the value of "hint" and as the only
        // entry of "hints". Without a hint the first is null and the second an empty array.
        const std::string hint_field = c.hint != nullptr ? "\"hint\":\"" + std::string(c.hint) +
                                                               "\",\"summary\":null,\"hints\":[\"" + c.hint + "\"],"
                                                         : "\"hint\":null,\"summary\":null,\"hints\":[],";
        EXPECT_NE(json.out.find(hint_field), std::string::npos) << c.what << ": " << json.out;
        EXPECT_NE(json.out.find("\"valid\":false"), std::string::npos) << c.what;
        EXPECT_EQ(json.exitStatus, 1u) << c.what;
    }
}

// The header lines of a header made of erased bytes, all 0xFF or all 0x00.
std::string erased_header_lines(std::uint8_t value)
{
    // Any value other than 0xFF is treated as 0x00, so callers should pass one of those two only.
    // The hexadecimal and decimal forms belong to the same word: four bytes of 0xFF are
    // 0xFFFFFFFF, or 4294967295.
    const std::string hex = value == 0xFF ? "0xFFFFFFFF" : "0x00000000";
    const std::string word = value == 0xFF ? "4294967295" : "0";
    // The magic's four bytes are shown as dots for both values, since neither 0xFF nor 0x00 is a
    // printable character.
    return "magic:         " + hex + " \"....\"\n" + "loadAddress:   " + hex + "\n" + "fixedOneA:     " + word + "\n" +
           "payloadSize:   " + word + "\n" + "fixedOneB:     " + word + "\n" + "payloadOffset: " + word + "\n" +
           "reservedA:     " + hex + "\n" + "reservedB:     " + hex + "\n" + "payloadCrc:    " + hex + "\n";
}

// What a header of 0xFF bytes breaks before the length, and of 0x00 bytes.
const char* const s_erasedFixedProblems =
    "problem: magic: expected 0x52444849, found 0xFFFFFFFF\n"
    "problem: fixedOneA: expected 1, found 4294967295\n"
    "problem: fixedOneB: expected 1, found 4294967295\n"
    "problem: payloadOffset: expected 1024, found 4294967295\n"
    "problem: reservedA: expected 0x00000000, found 0xFFFFFFFF\n"
    "problem: reservedB: expected 0x00000000, found 0xFFFFFFFF\n"
    "problem: zero fill: expected 988 zero bytes after payloadCrc, found 988 nonzero, the first 0xFF at header "
    "offset 36\n";
// Shorter than the 0xFF list because zeros satisfy the rules for reservedA, reservedB and the zero
// fill. Length and CRC problems are left out of both lists, since they depend on how the dump is
// read, and each case adds its own.
const char* const s_zeroedFixedProblems = "problem: magic: expected 0x52444849, found 0x00000000\n"
                                          "problem: fixedOneA: expected 1, found 0\n"
                                          "problem: fixedOneB: expected 1, found 0\n"
                                          "problem: payloadOffset: expected 1024, found 0\n";

// A dump with its options and complete expected report. An empty list of suggested options means
// that there is nothing to try again.
struct erased_case {
    const char* what;
    std::vector<std::string> options; // before the dump's name
    bytes dump;
    std::string out; // the whole report after its "image:" line
    std::uint32_t status;
    std::vector<std::string> suggested; // the options the hint suggests, which must make the dump valid
};

// A dump read at the wrong place: a slot that holds no image reads as erased
// (or zeroed) rather than as eight broken rules, and a slot read as an
// image file, its erased rest and all, gets the --slot-size to read it with.
// The summary and the hint change neither the problems nor the status.
TEST_F(InspectRun, ErasedFlashIsSummarisedAndAnErasedRestGetsTheSlotSizeToUse)
{
    const bytes image = pack(bytes_of("abc"));
    // The "image:" line is cut off here because the loop puts it back in front of every case's
    // expected text.
    const std::string abc_lines = abc_report("dump.bin").substr(std::string("image: dump.bin\n").size());
    // Keeps the header fields and the computed CRC, which are the same wherever the image lies.
    // The lines from "image length:" on differ from case to case and are written out there.
    const std::string abc_fields = abc_lines.substr(0, abc_lines.find("image length:"));
    // Extends the image to the given total length with one value. The length counts the image
    // itself and must be at least 1027, because a smaller one would cut the image.
    const auto followed_by = [&](std::size_t length, std::uint8_t value) {
        bytes dump = image;
        dump.resize(length, value);
        return dump;
    };
    bytes mixed = followed_by(64 * 1024, 0xFF);
    // One byte that is not 0xFF at the very end means that the rest is not erased, so no slot size
    // may be suggested.
    mixed.back() = 0x00;
    // The image starts after 100 other bytes and 6000 bytes remain from there. The suggestion must
    // give 6000, counted from the offset, and not the file's 6100.
    bytes behind = bytes(100, 0x5A);
    const bytes zero_rest = followed_by(6000, 0x00);
    behind.insert(behind.end(), zero_rest.begin(), zero_rest.end());
    // The problem counts follow from the header words. Read as 0xFF bytes, payloadSize is
    // 4294967295, so the image cannot fit, and the seven fixed problems plus the length make
    // eight. Read as zeros, payloadSize is 0: the image is just its 1024-byte header and the CRC
    // of no bytes is 0xFFFFFFFF. In a slot that gives four fixed problems plus the CRC, five in
    // all. In a 5000-byte file the length is wrong too, which makes six.
    const erased_case cases[] = {
        {"an erased slot",
         {"--slot-size", "8K"},
         bytes(8192, 0xFF),
         erased_header_lines(0xFF) +
             "computed CRC:  none (payload incomplete)\n"
             "image length:  8192\n"
             "offset:        0\n"
             "slot size:     8192\n"
             "fill:          0xFF\n"
             "after image:   none (the image does not end in the slot)\n" +
             s_erasedFixedProblems +
             "problem: image length: expected at most 8192 bytes (the slot), found 4294968319 (1024 + "
             "payloadSize)\n"
             "summary: the slot is erased (all 0xFF)\n"
             "verdict: invalid (8 problems)\n",
         1,
         {}},
        // No hint that the zero CRC is zlib's CRC of the empty payload.
        {"a zeroed slot",
         {"--slot-size", "8K", "--fill", "0"},
         bytes(8192, 0x00),
         erased_header_lines(0x00) +
             "computed CRC:  0xFFFFFFFF\n"
             "image length:  1024\n"
             "offset:        0\n"
             "slot size:     8192\n"
             "fill:          0x00\n"
             "after image:   7168 bytes, all 0x00\n" +
             s_zeroedFixedProblems +
             "problem: payloadCrc: expected 0xFFFFFFFF (computed over the payload), found 0x00000000\n"
             "summary: the slot is erased (all 0x00)\n"
             "verdict: invalid (5 problems)\n",
         1,
         {}},
        {"a file of 0xFF",
         {},
         bytes(8192, 0xFF),
         erased_header_lines(0xFF) + "computed CRC:  none (payload incomplete)\n" + "image length:  8192\n" +
             s_erasedFixedProblems +
             "problem: image length: expected 4294968319 bytes (1024 + payloadSize), found 8192\n"
             "summary: the slot is erased (all 0xFF)\n"
             "verdict: invalid (8 problems)\n",
         1,
         {}},
        // Its rest is erased too, but there is no image to fit in a slot.
        {"a zeroed file",
         {},
         bytes(5000, 0x00),
         erased_header_lines(0x00) + "computed CRC:  0xFFFFFFFF\n" + "image length:  5000\n" + s_zeroedFixedProblems +
             "problem: image length: expected 1024 bytes (1024 + payloadSize), found 5000\n"
             "problem: payloadCrc: expected 0xFFFFFFFF (computed over the payload), found 0x00000000\n"
             "summary: the slot is erased (all 0x00)\n"
             "verdict: invalid (6 problems)\n",
         1,
         {}},
        {"an image followed by 0xFF to 64 KiB",
         {},
         followed_by(64 * 1024, 0xFF),
         abc_fields + "image length:  65536\n"
                      "problem: image length: expected 1027 bytes (1024 + payloadSize), found 65536\n"
                      "hint: the rest of the file is erased: try --slot-size 64K\n"
                      "verdict: invalid (1 problem)\n",
         1,
         {"--slot-size", "64K"}},
        {"an image at an offset followed by zeros",
         {"--offset", "100"},
         behind,
         abc_fields + "image length:  6000\n"
                      "offset:        100\n"
                      "problem: image length: expected 1027 bytes (1024 + payloadSize), found 6000\n"
                      "hint: the rest of the file is erased: try --slot-size 6000 --fill 0x00\n"
                      "verdict: invalid (1 problem)\n",
         1,
         {"--offset", "100", "--slot-size", "6000", "--fill", "0x00"}},
        {"an image in a slot of zeros, read with the default fill",
         {"--slot-size", "4K"},
         followed_by(4096, 0x00),
         abc_fields + "image length:  1027\n"
                      "offset:        0\n"
                      "slot size:     4096\n"
                      "fill:          0xFF\n"
                      "after image:   3069 bytes, 3069 not 0xFF, the first 0x00 at slot offset 1027\n"
                      "problem: slot fill: expected 3069 bytes of 0xFF after the image up to the slot's end, found "
                      "3069 that differ, the first 0x00 at slot offset 1027\n"
                      "hint: the slot's rest is all 0x00, not the fill 0xFF: try --fill 0x00\n"
                      "verdict: invalid (1 problem)\n",
         1,
         {"--slot-size", "4K", "--fill", "0x00"}},
        {"an image followed by 0xFF but for its last byte",
         {},
         mixed,
         abc_fields + "image length:  65536\n"
                      "problem: image length: expected 1027 bytes (1024 + payloadSize), found 65536\n"
                      "verdict: invalid (1 problem)\n",
         1,
         {}},
    };
    for (const auto& c : cases) {
        write_file(dir_ / "dump.bin", c.dump);
        std::vector<std::string> args = c.options;
        args.push_back("dump.bin");
        const auto result = inspect(args);
        EXPECT_EQ(result.out, console("image: dump.bin\n" + c.out)) << c.what;
        EXPECT_EQ(result.err, "") << c.what;
        EXPECT_EQ(result.exitStatus, c.status) << c.what;
        // The suggested options are run on the same dump and must lead to a valid verdict, so a
        // hint that reads well but does not work fails here.
        if (!c.suggested.empty()) {
            std::vector<std::string> again = c.suggested;
            again.push_back("dump.bin");
            const auto taken = inspect(again);
            EXPECT_NE(taken.out.find(console("verdict: valid\n")), std::string::npos) << c.what << ": " << taken.out;
            EXPECT_EQ(taken.exitStatus, 0u) << c.what;
        }
    }
}

// An empty payload whose payloadCrc was never filled in holds 0, which is
// also zlib's CRC of nothing: no hint names that as the mistake.
TEST_F(InspectRun, EmptyPayloadWithACrcOfZeroGetsNoHint)
{
    // An empty payload gives an image of the 1024 header bytes alone. Its right CRC is 0xFFFFFFFF,
    // because the register starts at that value and no byte changes it.
    bytes image = pack({});
    for (std::size_t i = 32; i < 36; ++i) {
        image[i] = 0;
    }
    write_file(image_path(), image);
    const auto result = inspect({s_imageName});
    // The list runs to the end of the report, so a hint line between the problem and the verdict
    // would make it differ.
    EXPECT_EQ(report_lines_from(result.out, "computed CRC:"),
              (std::vector<std::string>{
                  "computed CRC:  0xFFFFFFFF", "image length:  1024",
                  "problem: payloadCrc: expected 0xFFFFFFFF (computed over the payload), found 0x00000000",
                  "verdict: invalid (1 problem)"}));
    EXPECT_EQ(result.exitStatus, 1u);
}

TEST_F(InspectRun, ReflectedCrcOfAPayloadLargerThanAReadIsFoundByReadingThePayloadAgain)
{
    // The size is 3145729 bytes, again one more than a multiple of 4, so the reflected CRC of the
    // bare payload differs from the one that includes the fill.
    const bytes payload = random_payload(3 * 1024 * 1024 + 1, 79);
    bytes image = pack(payload);
    const std::uint32_t crc = crc32_reflected_bitwise(payload.data(), payload.size());
    for (int i = 0; i < 4; ++i) {
        image[32 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
    write_file(image_path(), image);
    const auto result = inspect({s_imageName});
    // The semicolon straight after "payload" matters: the hint for the filled variant goes on with
    // "and its zero fill" and does not match. The leading newline requires the hint to start its
    // own line.
    EXPECT_NE(result.out.find("\nhint: payloadCrc is the reflected CRC-32 (the one zlib computes) of the payload;"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.exitStatus, 1u);
}

// The "problem: payload: ..." line for `payload` against the program's
// image, counted here byte by byte; `place` is where the first lies.
std::string program_bytes_line(const bytes& payload, const bytes& image, const std::string& place)
{
    // Only the range that both have is counted. A difference in length belongs to the payloadSize
    // problem, which is a separate line.
    const std::size_t both = std::min(payload.size(), image.size());
    std::size_t count = 0;
    std::size_t first = 0;
    // Counts down, so the last value given to first is the lowest differing offset. With
    // differences at 10 and 500, first is set to 500 and then to 10. The test i-- > 0 ends the
    // loop at zero without the unsigned index wrapping inside the body.
    for (std::size_t i = both; i-- > 0;) {
        if (payload[i] != image[i]) {
            ++count;
            first = i;
        }
    }
    char values[64];
    // The text opens with the bracket that closes the "(address ..." part of the line, so the
    // order in which the pieces are joined below must be kept.
    std::snprintf(values, sizeof values, ") is 0x%02X where the program has 0x%02X", payload[first], image[first]);
    // A count of one takes "byte differs", any other "bytes differ". The address is the offset
    // added to s_programText, so a first difference at offset 500 is shown 0x1F4 above it.
    return "problem: payload: " + std::to_string(count) + (count == 1 ? " byte differs" : " bytes differ") +
           " from the program's image over the " + std::to_string(both) +
           " bytes both have, the first at payload offset " + std::to_string(first) + " (address " +
           hex32(s_programText + static_cast<std::uint32_t>(first)) + ", " + place + values;
}

// A payload packed with a load address of its own, to be checked against one fixed program. The
// address is passed to pack() as text, and the report prints it as eight upper-case digits
// whatever form it had.
struct program_case {
    const char* what;
    bytes payload;
    const char* address;
    std::vector<std::string> lines; // from "program:" on
    std::uint32_t status;
};

TEST_F(InspectRun, ImageIsComparedWithTheProgramItWasMadeFrom)
{
    const program_fixture program = make_program_fixture();
    write_file(dir_ / "app.elf", program.elf);
    const bytes& image = program.image;
    // The literals in the expected lines rest on this size, so the test stops if the fixture
    // changes. It is 0x100000 (1048576), the offset where .data starts, plus 200 bytes.
    ASSERT_EQ(image.size(), 1048776u);
    const std::string line = "program:       app.elf, lowest load address 0x08000000, image length 1048776";
    const std::string gap = "in a gap between .text and .data";
    bytes in_text = image;
    in_text[500] ^= 0x01;
    bytes in_data = image;
    // The offset is 1048586, ten bytes into .data and more than 1 MiB into the payload, so the
    // comparison has to go on well beyond the start.
    in_data[0x100000 + 10] ^= 0x80;
    bytes in_gap = image;
    // Offset 5000 lies between the two sections. The program has no section there, yet the byte
    // still counts as part of its image and a change in it is a problem.
    in_gap[5000] = 0x5A;
    bytes longer = image;
    // The first 1048776 bytes still match, so the added bytes are reported as a payloadSize
    // problem only, with no line about differing bytes. The shorter payload below works the same
    // way with 8 bytes removed.
    longer.insert(longer.end(), 4, 0x00);
    const bytes shorter(image.begin(), image.end() - 8);
    bytes erased_gap = image;
    // Covers the offsets from 1000 up to the start of .data, all of them in the gap. The hint
    // claims that every differing byte lies in a gap, so touching even one byte of a section here
    // would take it away.
    std::fill(erased_gap.begin() + 1000, erased_gap.begin() + 0x100000, std::uint8_t{0xFF});
    bytes zeroed_fill = image;
    // Sixteen bytes inside .text, where the program holds 0xFF, become zero. This is the reverse
    // of the erased gap, and it must lead to the other hint.
    std::fill(zeroed_fill.begin() + 100, zeroed_fill.begin() + 116, std::uint8_t{0x00});
    // Shared by the two cases whose payload is only the .data part: 1048776 - 200 = 1048576 bytes
    // short.
    const std::string shorter_by_data = "problem: payloadSize: expected 1048776 (the program's image length), found "
                                        "200: the payload is 1048576 bytes shorter than the program's image";
    // The address cases are plain differences: 0x08010400 is 0x10400 above 0x08000000, and
    // 0x07FFF000 is 0x1000 below it. The .data part appears twice, because the hint explains its
    // start by the header's loadAddress when that is 0x08100000 and by the section's address when
    // it is not. The last case subtracts unsigned sizes and so depends on the ELF file being
    // smaller than the image.
    const program_case cases[] = {
        {"the program's image", image, "0x08000000", {line, "verdict: valid"}, 0},
        {"loaded above",
         image,
         "0x08010400",
         {line,
          "problem: loadAddress: expected 0x08000000 (the program's lowest load address), found 0x08010400: the image "
          "would be loaded 0x10400 bytes above where the program is linked",
          "verdict: invalid (1 problem)"},
         1},
        {"loaded below",
         image,
         "0x7fff000",
         {line,
          "problem: loadAddress: expected 0x08000000 (the program's lowest load address), found 0x07FFF000: the image "
          "would be loaded 0x1000 bytes below where the program is linked",
          "verdict: invalid (1 problem)"},
         1},
        {"a byte changed in .text",
         in_text,
         "0x08000000",
         {line, program_bytes_line(in_text, image, "in .text"), "verdict: invalid (1 problem)"},
         1},
        {"a byte changed in .data, past the first read",
         in_data,
         "0x08000000",
         {line, program_bytes_line(in_data, image, "in .data"), "verdict: invalid (1 problem)"},
         1},
        {"a byte changed in the gap",
         in_gap,
         "0x08000000",
         {line, program_bytes_line(in_gap, image, gap), "verdict: invalid (1 problem)"},
         1},
        {"longer",
         longer,
         "0x08000000",
         {line,
          "problem: payloadSize: expected 1048776 (the program's image length), found 1048780: the payload is 4 bytes "
          "longer than the program's image",
          "verdict: invalid (1 problem)"},
         1},
        {"shorter",
         shorter,
         "0x08000000",
         {line,
          "problem: payloadSize: expected 1048776 (the program's image length), found 1048768: the payload is 8 bytes "
          "shorter than the program's image",
          "verdict: invalid (1 problem)"},
         1},
        {"the gap erased",
         erased_gap,
         "0x08000000",
         {line, program_bytes_line(erased_gap, image, gap),
          "hint: every differing byte is 0xFF in a gap between the program's sections, where its image holds 0x00: "
          "the gaps were filled with 0xFF (as objcopy --gap-fill 0xFF does) or left as erased flash",
          "verdict: invalid (1 problem)"},
         1},
        {"the fill zeroed",
         zeroed_fill,
         "0x08000000",
         {line, program_bytes_line(zeroed_fill, image, "in .text"),
          "hint: every differing byte is 0x00 where the program holds 0xFF: the program's 0xFF bytes (a linker "
          "script's FILL, erased-flash values) were taken for gaps and written as 0x00",
          "verdict: invalid (1 problem)"},
         1},
        {"the image from the header's loadAddress",
         program.data,
         "0x08100000",
         {line,
          "problem: loadAddress: expected 0x08000000 (the program's lowest load address), found 0x08100000: the image "
          "would be loaded 0x100000 bytes above where the program is linked",
          program_bytes_line(program.data, image, "in .text"), shorter_by_data,
          "hint: the payload is the program's image from 0x08100000 (the header's loadAddress) to its end, not from "
          "its lowest load address 0x08000000",
          "verdict: invalid (3 problems)"},
         1},
        {"the image from a section's address",
         program.data,
         "0x08000000",
         {line, program_bytes_line(program.data, image, "in .text"), shorter_by_data,
          "hint: the payload is the program's image from 0x08100000 (where .data starts) to its end, not from its "
          "lowest load address 0x08000000",
          "verdict: invalid (2 problems)"},
         1},
        {"the ELF file itself",
         program.elf,
         "0x08000000",
         {line, program_bytes_line(program.elf, image, "in .text"),
          "problem: payloadSize: expected 1048776 (the program's image length), found " +
              std::to_string(program.elf.size()) + ": the payload is " +
              std::to_string(image.size() - program.elf.size()) + " bytes shorter than the program's image",
          "hint: the payload is the program's ELF file itself, not its binary image: objcopy -O binary makes the image "
          "from the ELF file",
          "verdict: invalid (2 problems)"},
         1},
    };
    for (const auto& c : cases) {
        // Every round packs again under the same image name, while app.elf stays as it was. The
        // packer also computes a right CRC for each payload, so a problem listed here comes from
        // the comparison with the program alone.
        const bytes packed = pack(c.payload, c.address);
        const auto result = inspect({"--elf", "app.elf", s_imageName});
        EXPECT_EQ(report_lines_from(result.out, "program:"), c.lines) << c.what;
        // The length line stands before the "program:" line, so the comparison above does not
        // cover it. It must give the packed file's size even when the payload does not match the
        // program.
        EXPECT_EQ(report_lines_from(result.out, "image length:").front(),
                  "image length:  " + std::to_string(packed.size()))
            << c.what;
        EXPECT_EQ(result.err, "") << c.what;
        EXPECT_EQ(result.exitStatus, c.status) << c.what;
    }
}

TEST_F(InspectRun, ProgramCheckReportsInJsonAfterEveryOtherField)
{
    const program_fixture program = make_program_fixture();
    write_file(dir_ / "app.elf", program.elf);
    // The payload is the program's image and only the load address is wrong. That is why the tail
    // below shows 1048776 bytes compared and none differing while the status is 1.
    pack(program.image, "0x08010400");
    const auto result = inspect({"--json", "--elf=app.elf", s_imageName});
    // The trailing "],\" part of the text shows that this is the only entry in the list of
    // problems. Its rule is null, unlike the image's own checks, which name one.
    EXPECT_NE(result.out.find(
                  "\"problems\":[{\"check\":\"program load address\",\"expected\":\"0x08000000\",\"found\":"
                  "\"0x08010400\",\"message\":\"loadAddress: expected 0x08000000 (the program's lowest load address), "
                  "found 0x08010400: the image would be loaded 0x10400 bytes above where the program is linked\","
                  "\"rule\":null}],"),
              std::string::npos)
        << result.out;
    const std::string tail =
        ",\"hint\":null,\"summary\":null,\"hints\":[],\"program\":{\"path\":\"app.elf\","
        "\"lowestLoadAddress\":\"0x08000000\","
        "\"imageLength\":1048776,\"compared\":1048776,\"differing\":0,\"firstDifferingOffset\":"
        "null,\"pathBase64\":null},\"programHint\":null,\"headerElsewhere\":null,\"imageBase64\":null}\n";
    EXPECT_EQ(result.out.substr(result.out.size() - std::min(result.out.size(), console(tail).size())), console(tail));
    EXPECT_EQ(result.exitStatus, 1u);
}

TEST_F(InspectRun, ProgramCheckTakesTheImageInItsSlotOrThePayloadItsHeaderClaims)
{
    const program_fixture program = make_program_fixture();
    write_file(dir_ / "app.elf", program.elf);
    const bytes packed = pack(program.image);
    const std::string line = "program:       app.elf, lowest load address 0x08000000, image length 1048776";
    // A whole flash: a bootloader, the image in a 2 MiB slot of erased
    // flash, then another slot's data.
    const auto flash_with = [&](const bytes& image) {
        bytes flash = random_payload(0x8000, 103);
        flash.insert(flash.end(), image.begin(), image.end());
        flash.resize(0x8000 + 0x200000, 0xFF);
        const bytes after = random_payload(3000, 107);
        flash.insert(flash.end(), after.begin(), after.end());
        return flash;
    };
    bytes changed = packed;
    // One changed payload byte breaks two rules: the CRC no longer matches, and the byte differs
    // from the program. The CRC found in the header is still the one for the unchanged program
    // image.
    changed[1024 + 700] ^= 0x04;
    bytes followed = random_payload(0x8000, 109);
    followed.insert(followed.end(), packed.begin(), packed.end());
    // Not erased, or the erased rest's hint would join the report.
    followed.insert(followed.end(), 100, 0x5A);
    // The expected lines may begin at either of two report lines, and the loop works out which
    // from the first entry.
    struct layout_case {
        const char* what;
        std::vector<std::string> options;
        bytes dump;
        std::vector<std::string> lines; // from "after image:" or "program:" on
        std::uint32_t status;
    };
    const layout_case cases[] = {
        {"in its slot",
         {"--offset", "0x8000", "--slot-size", "2M"},
         flash_with(packed),
         {"after image:   1047352 bytes, all 0xFF", line, "verdict: valid"},
         0},
        {"in its slot, a byte changed",
         {"--offset", "0x8000", "--slot-size", "2M"},
         flash_with(changed),
         {"after image:   1047352 bytes, all 0xFF", line,
          "problem: payloadCrc: expected " + hex32(image_crc_reference(changed.data() + 1024, changed.size() - 1024)) +
              " (computed over the payload), found " +
              hex32(image_crc_reference(program.image.data(), program.image.size())),
          program_bytes_line(bytes(changed.begin() + 1024, changed.end()), program.image, "in .text"),
          "verdict: invalid (2 problems)"},
         1},
        // Without a slot the image runs to the end of the file: its payload
        // matches the program, and what follows it is the length's problem.
        {"followed by other data",
         {"--offset", "32K"},
         followed,
         {line, "problem: image length: expected 1049800 bytes (1024 + payloadSize), found 1049900",
          "verdict: invalid (1 problem)"},
         1},
    };
    for (const auto& c : cases) {
        write_file(dir_ / "flash.bin", c.dump);
        std::vector<std::string> args = {"--elf", "app.elf"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("flash.bin");
        const auto result = inspect(args);
        // The first eight characters of the first expected line choose where to start. "program:"
        // is exactly eight long, and "after im" is enough to find the "after image:" line.
        EXPECT_EQ(report_lines_from(result.out, c.lines.front().substr(0, 8)), c.lines) << c.what;
        EXPECT_EQ(result.err, "") << c.what;
        EXPECT_EQ(result.exitStatus, c.status) << c.what;
    }
}

// Bytes without the magic are no image (an erased slot, a dump read at the
// wrong place): the report is the one without --elf, plus the program line.
TEST_F(InspectRun, ProgramIsNotComparedWithBytesThatHaveNoMagic)
{
    const program_fixture program = make_program_fixture();
    write_file(dir_ / "app.elf", program.elf);
    // The load address is wrong as well, so if the tool did compare the bytes with the program it
    // would add a second problem and the report would differ from the one without --elf.
    bytes zeroed_magic = pack(program.image, "0x08010400");
    zeroed_magic[0] = 0;
    write_file(dir_ / "zeroed_magic.img", zeroed_magic);
    write_file(dir_ / "erased.bin", bytes(4096, 0xFF));
    const std::vector<std::string> layouts[] = {{"--slot-size", "4K", "erased.bin"}, {"zeroed_magic.img"}};
    for (const auto& layout : layouts) {
        // The run without --elf serves as the expected text, so nothing has to be repeated here
        // about what an erased or headless file reports.
        const auto without = inspect(layout);
        std::vector<std::string> args = {"--elf", "app.elf"};
        args.insert(args.end(), layout.begin(), layout.end());
        const auto with = inspect(args);
        const std::string line =
            console("program:       app.elf, lowest load address 0x08000000, image length 1048776\n");
        // The program line belongs directly before the first problem. The assertion guards the
        // substr calls below, which would throw if there were no problem line.
        const std::size_t problems = without.out.find(console("problem: "));
        ASSERT_NE(problems, std::string::npos) << without.out;
        // Everything before and after the inserted line must be identical, so the verdict and its
        // count of problems may not change either.
        EXPECT_EQ(with.out, without.out.substr(0, problems) + line + without.out.substr(problems)) << layout.back();
        EXPECT_EQ(with.exitStatus, 1u);
    }
}

TEST_F(InspectRun, PayloadOfAnImageThatDoesNotMatchItsProgramIsNotExtractedUnlessForced)
{
    const program_fixture program = make_program_fixture();
    write_file(dir_ / "app.elf", program.elf);
    pack(program.image);
    const auto matching = inspect({"--elf", "app.elf", "--extract", "out.bin", s_imageName});
    EXPECT_EQ(matching.exitStatus, 0u);
    EXPECT_TRUE(read_file(dir_ / "out.bin") == program.image);
    // The file has to go before the refused run, or the later check that no out.bin exists would
    // find the one from this extraction.
    fs::remove(dir_ / "out.bin");

    // The packed image is valid in itself. Only the load address differs from the program's, so
    // the refusal shows that a failed program check counts as much as a damaged image.
    pack(program.image, "0x08010400");
    const auto refused = inspect({"--elf", "app.elf", "--extract", "out.bin", s_imageName});
    EXPECT_EQ(refused.exitStatus, 1u);
    EXPECT_EQ(refused.err,
              console("glimbrel-inspect: refusing to extract from an invalid image (use --force to extract anyway)\n"));
    EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
    const auto forced = inspect({"--elf", "app.elf", "--extract", "out.bin", "--force", s_imageName});
    EXPECT_EQ(forced.exitStatus, 1u);
    // With --force the payload is written complete, and the status above stays 1.
    EXPECT_TRUE(read_file(dir_ / "out.bin") == program.image);
}

TEST_F(InspectRun, ProgramThatCannotBeReadOrIsNoProgramIsMisuse)
{
    const program_fixture program = make_program_fixture();
    pack(bytes_of("abc"));
    write_file(dir_ / "notelf.bin", bytes_of("just some bytes, and no ELF header at all"));
    // Forty bytes keep the start of the file, so it is still recognised as ELF, but they are fewer
    // than the 52 bytes of the smallest ELF header.
    write_file(dir_ / "cut.elf", bytes(program.elf.begin(), program.elf.begin() + 40));
    elf_writer_program empty;
    elf_writer_section bss;
    bss.name = ".bss";
    // A section of this type has an address and a size but no bytes in the file. As the program's
    // only section it leaves nothing that could be loaded, although the ELF file itself is well
    // formed.
    bss.type = elf_writer_sht_nobits;
    bss.flags = elf_writer_shf_alloc | elf_writer_shf_write;
    bss.address = 0x20000000;
    bss.size = 0x100;
    empty.sections = {bss};
    write_file(dir_ / "bss.elf", elf_writer_write(empty).bytes);
    const misuse_case cases[] = {
        {{"--elf", "notelf.bin", s_imageName},
         "glimbrel-inspect: 'notelf.bin' is not a program the image can be checked against: not an ELF file\n"},
        {{"--elf", "cut.elf", s_imageName},
         "glimbrel-inspect: 'cut.elf' is not a program the image can be checked against: truncated"},
        {{"--elf", "bss.elf", s_imageName},
         "glimbrel-inspect: 'bss.elf' is not a program the image can be checked against: no loadable bytes"},
        {{"--elf", "missing.elf", s_imageName}, "glimbrel-inspect: cannot open 'missing.elf': "},
        {{s_imageName, "--elf"}, "glimbrel-inspect: option '--elf' needs a file name\n"},
        {{"--elf=", s_imageName}, "glimbrel-inspect: option '--elf' needs a file name\n"},
        {{"--elf", "a.elf", "--elf=b.elf", s_imageName}, "glimbrel-inspect: option '--elf' given more than once\n"},
    };
    for (const auto& c : cases) {
        const auto result = inspect(c.args);
        EXPECT_EQ(result.exitStatus, 2u) << c.message;
        EXPECT_EQ(result.out, "") << c.message;
        // A position of 0 means that standard error starts with the message. Where the expected
        // text stops after a colon or in the middle of a line, what follows is left open.
        EXPECT_EQ(result.err.find(console(c.message)), 0u) << result.err;
    }
}

TEST_F(InspectRun, ScanListsEveryRegionOfADumpAsTextAndAsJson)
{
    const bytes first = pack(random_payload(368, 59), "0x20004000");
    const bytes second_payload = random_payload(5000, 61);
    const bytes second = pack(second_payload);
    write_file(dir_ / "dump.bin", scan_dump(first, second));
    const auto text = inspect({"--scan", "dump.bin"});
    // The text form is checked against a list from the shared header, while the JSON form below is
    // written out here. Both describe the same dump, so a change to scan_dump() affects both.
    EXPECT_EQ(text.out, console("dump: dump.bin\n" + s_scanDumpRegions));
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.exitStatus, 1u);

    // The first payload was not kept separately, so its CRC is taken from the image itself: skip
    // the 1024 header bytes and cover the 368 that follow.
    const std::string crc_a = hex32(image_crc_reference(first.data() + 1024, 368));
    const std::string crc_b = hex32(image_crc_reference(second_payload.data(), second_payload.size()));
    // Builds the "fields" object of one image. Only the values in which the two images differ are
    // parameters, and reservedA is one of them because the second image in the dump carries
    // 0x00000500 there.
    const auto fields = [](const char* load, int size, const char* reserved_a, const std::string& crc) {
        return std::string("{\"magic\":\"0x52444849\",\"loadAddress\":\"") + load +
               "\",\"fixedOneA\":1,\"payloadSize\":" + std::to_string(size) +
               ",\"fixedOneB\":1,\"payloadOffset\":1024,\"reservedA\":\"" + reserved_a +
               "\",\"reservedB\":\"0x00000000\",\"payloadCrc\":\"" + crc + "\"}";
    };
    const auto json = inspect({"--json", "--scan=dump.bin"});
    // The regions cover the dump without gaps or overlaps: each offset plus its length is the next
    // offset, as in 16384 + 1392 = 17776 and 17776 + 14992 = 32768. The second image claims 1024 +
    // 5000 = 6024 bytes and only 3000 are left, so it does not fit and its CRC is null. One
    // invalid image of two is enough for status 1.
    EXPECT_EQ(
        json.out,
        console("{\"image\":\"dump.bin\",\"schema\":1,\"regions\":["
                "{\"kind\":\"data\",\"offset\":0,\"length\":8192},"
                "{\"kind\":\"erased\",\"offset\":8192,\"length\":8192,\"value\":255},"
                "{\"kind\":\"image\",\"offset\":16384,\"length\":1392,\"fields\":" +
                fields("0x20004000", 368, "0x00000000", crc_a) + ",\"computedCrc\":\"" + crc_a +
                "\",\"rules\":0,\"valid\":true,\"fits\":true,\"runsInto\":null,\"problems\":[]},"
                "{\"kind\":\"erased\",\"offset\":17776,\"length\":14992,\"value\":255},"
                "{\"kind\":\"image\",\"offset\":32768,\"length\":3000,\"fields\":" +
                fields("0x08000000", 5000, "0x00000500", crc_b) +
                ",\"computedCrc\":null,\"rules\":33,\"valid\":false,\"fits\":false,\"runsInto\":null,"
                "\"problems\":[{\"check\":\"reservedA\",\"expected\":\"0x00000000\",\"found\":\"0x00000500\","
                "\"message\":\"reservedA: expected 0x00000000, found 0x00000500\",\"rule\":\"BOOT_CHECK_RESERVED\"},"
                "{\"check\":\"image length\",\"expected\":6024,\"found\":3000,\"message\":\"image length: "
                "expected 6024 bytes (1024 + payloadSize), found 3000\",\"rule\":\"BOOT_CHECK_TRUNCATED\"}]}],"
                "\"offset\":0,\"fill\":null,\"images\":2,\"validImages\":1,\"imageBase64\":null}\n"));
    EXPECT_EQ(json.exitStatus, 1u);
}

TEST_F(InspectRun, ScanStatusSaysWhetherImagesWereFoundAndAllValid)
{
    const bytes image = pack(bytes_of("abc"));
    bytes two = image;
    // The first image ends at 1027, which is 0x403, and the second starts at 4096, so 3069 erased
    // bytes lie between them.
    two.resize(4096, 0xFF);
    two.insert(two.end(), image.begin(), image.end());
    bytes erased(100000, 0xFF);
    write_file(dir_ / "two.bin", two);
    write_file(dir_ / "erased.bin", erased);
    write_file(dir_ / "empty.bin", {});
    struct scan_status_case {
        std::vector<std::string> args;
        std::string out;
        std::uint32_t status;
    };
    // Status 0 needs at least one image and no invalid one. A dump without an image, even an empty
    // file, gives 1 and not 2, because the scan itself was carried out. Starting at 0x403 skips
    // the first image, so the count drops to one while the offsets stay those of the file.
    const scan_status_case cases[] = {
        {{"--scan", "two.bin"},
         "dump: two.bin\n"
         "0x00000000  image     1027 bytes, load 0x08000000, payload 3 bytes, CRC right, fits, valid\n"
         "0x00000403  erased    3069 bytes of 0xFF\n"
         "0x00001000  image     1027 bytes, load 0x08000000, payload 3 bytes, CRC right, fits, valid\n"
         "scan: 2 images, 2 valid\n",
         0},
        // From an offset, the offsets are still the file's.
        {{"--offset", "0x403", "--scan", "two.bin"},
         "dump: two.bin\n"
         "0x00000403  erased    3069 bytes of 0xFF\n"
         "0x00001000  image     1027 bytes, load 0x08000000, payload 3 bytes, CRC right, fits, valid\n"
         "scan: 1 image, 1 valid\n",
         0},
        // With --fill 0x00, the 0xFF stretch is data.
        {{"--fill", "0", "--scan", "two.bin"},
         "dump: two.bin\n"
         "0x00000000  image     1027 bytes, load 0x08000000, payload 3 bytes, CRC right, fits, valid\n"
         "0x00000403  data      3069 bytes, no image\n"
         "0x00001000  image     1027 bytes, load 0x08000000, payload 3 bytes, CRC right, fits, valid\n"
         "scan: 2 images, 2 valid\n",
         0},
        {{"--scan", "erased.bin"}, "dump: erased.bin\n0x00000000  erased    100000 bytes of 0xFF\nscan: no image\n", 1},
        {{"--scan", "empty.bin"}, "dump: empty.bin\nscan: no image\n", 1},
    };
    for (const auto& c : cases) {
        const auto result = inspect(c.args);
        EXPECT_EQ(result.out, console(c.out)) << c.args.back();
        EXPECT_EQ(result.err, "") << c.args.back();
        EXPECT_EQ(result.exitStatus, c.status) << c.args.back();
    }
}

TEST_F(InspectRun, ScanMisuseIsStatus2WithTheUsage)
{
    pack(bytes_of("abc"));
    const misuse_case cases[] = {
        {{"--scan", s_imageName, "--extract", "out.bin"},
         "glimbrel-inspect: option '--extract' does not apply to '--scan': extract one image by its offset (--offset "
         "N --extract FILE DUMP)\n"},
        {{"--scan", s_imageName, "--slot-size", "64K"},
         "glimbrel-inspect: option '--slot-size' describes one slot, and '--scan' finds images wherever they stand: "
         "give one or the other\n"},
        {{"--scan", s_imageName, "--elf", "app.elf"},
         "glimbrel-inspect: option '--elf' does not apply to '--scan': check one image against its program by its "
         "offset (--offset N --elf PROGRAM DUMP)\n"},
        {{"--scan", s_imageName, "other.bin"},
         "glimbrel-inspect: more than one image given: 'other.bin' beside '--scan'\n"},
        {{"--scan", s_imageName, "--scan", s_imageName}, "glimbrel-inspect: option '--scan' given more than once\n"},
        {{"--offset", "2000", "--scan", s_imageName},
         "glimbrel-inspect: offset 2000 is past the end of 'boot_img_crc32.bin' (1027 bytes)\n"},
        {{"--scan", "nothere"}, "glimbrel-inspect: cannot open 'nothere': No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const auto result = inspect(c.args);
        EXPECT_EQ(result.exitStatus, 2u) << c.message;
        EXPECT_EQ(result.out, "") << c.message;
        // rfind with position 0 requires the message at the very start of standard error but lets
        // more text follow it.
        EXPECT_EQ(result.err.rfind(console(c.message), 0), 0u) << result.err;
    }
    // This kind of misuse prints the usage after its message. The check looks for the form of the
    // command that applies to --scan.
    EXPECT_NE(inspect({"--scan", s_imageName, "--slot-size", "64K"}).err.find(console("--scan DUMP\n")),
              std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
}

TEST_F(InspectRun, ImageHeaderAtAnotherOffsetIsHinted)
{
    const bytes image = pack(bytes_of("abc"));
    bytes flash(0x10000, 0xFF);
    // The image starts at 65536, right after the erased bytes. A run from offset 0 therefore reads
    // a header of 0xFF bytes, which gives the eight problems in the verdict.
    flash.insert(flash.end(), image.begin(), image.end());
    write_file(dir_ / "flash.bin", flash);
    const auto text = inspect({"flash.bin"});
    EXPECT_EQ(report_lines_from(text.out, "hint:"),
              (std::vector<std::string>{"hint: an image header stands at 0x00010000: try --offset 0x00010000",
                                        "verdict: invalid (8 problems)"}));
    EXPECT_EQ(text.exitStatus, 1u);
    const auto json = inspect({"--json", "flash.bin"});
    // The suggestion appears in "hints" while "hint" stays null. headerElsewhere gives the same
    // place as a plain number, 65536 for 0x00010000.
    EXPECT_NE(
        json.out.find(",\"hint\":null,\"summary\":null,\"hints\":[\"an image header stands at 0x00010000: try --offset "
                      "0x00010000\"],\"program\":null,\"programHint\":null,\"headerElsewhere\":65536,"),
        std::string::npos)
        << json.out;
    EXPECT_EQ(json.exitStatus, 1u);
    // The offset it gives finds the image; a file whose magic is right gets no such hint.
    const auto there = inspect({"--offset", "0x00010000", "flash.bin"});
    EXPECT_EQ(report_lines_from(there.out, "verdict:"), (std::vector<std::string>{"verdict: valid"}));
    EXPECT_EQ(there.exitStatus, 0u);
    const auto valid = inspect({"--json", s_imageName});
    EXPECT_NE(valid.out.find(",\"headerElsewhere\":null,"), std::string::npos) << valid.out;
    // From an offset, a header before it counts too.
    bytes behind = image;
    // Only zeros follow the image, so the run from 0x2000 finds no header there or after it. The
    // one at 0 can be found only by looking back before the offset.
    behind.resize(0x3000, 0x00);
    write_file(dir_ / "behind.bin", behind);
    const auto before = inspect({"--offset", "0x2000", "behind.bin"});
    EXPECT_NE(before.out.find(console("\nhint: an image header stands at 0x00000000: try --offset 0x00000000\n")),
              std::string::npos)
        << before.out;
    // Of two slots, the one read near is named, not the first in the file,
    // whose offset would check the other slot's image.
    bytes slots = image;
    // Two equal slots of 0x2000 bytes each, with images at 0 and 0x2000.
    slots.resize(0x2000, 0xFF);
    slots.insert(slots.end(), image.begin(), image.end());
    slots.resize(0x4000, 0xFF);
    write_file(dir_ / "slots.bin", slots);
    // One offset is 16 bytes after the second header and the other is 0x400 before it. Both are
    // much nearer to 0x2000 than to 0, so the nearest header has to win from either side.
    for (const char* offset : {"0x2010", "0x1C00"}) {
        const auto near = inspect({"--offset", offset, "--slot-size", "0x1000", "slots.bin"});
        EXPECT_NE(near.out.find(console("\nhint: an image header stands at 0x00002000: try --offset 0x00002000\n")),
                  std::string::npos)
            << offset << "\n"
            << near.out;
    }
}

// A second image derived from the first and the difference the comparison must report. The text is
// written with the packed image as IMAGE, and the loop derives the swapped form from it.
struct compare_case {
    const char* what;
    std::function<bytes(const bytes& image)> other; // OTHER, made from IMAGE
    std::string first;                              // the line after "first difference: "
    std::uint64_t differing;
};

TEST_F(InspectRun, CompareNamesTheFirstDifferenceByFieldOrPayloadOffsetAndCountsTheBytes)
{
    const bytes payload = random_payload(1000, 97);
    const bytes image = pack(payload);
    write_file(dir_ / "image.img", image);
    const std::uint32_t crc = image_crc_reference(payload.data(), payload.size());
    const auto changed = [](std::size_t at, std::uint8_t value) {
        // The offset and the value are captured by copy, because the returned function runs long
        // after this call has ended. The same holds for the length in cut.
        return [at, value](const bytes& i) {
            bytes o = i;
            o[at] = value;
            return o;
        };
    };
    const auto cut = [](std::size_t length) {
        return [length](const bytes& i) {
            return bytes(i.begin(), i.begin() + static_cast<std::ptrdiff_t>(length));
        };
    };
    bytes longer_payload = payload;
    longer_payload.insert(longer_payload.begin() + 10, {1, 2, 3}); // everything after it moves
    // Built by expected_image() and not by pack(), so the reference image in this test stays the
    // one packed from the original payload.
    const bytes longer = expected_image(longer_payload, 0x8000000);
    // The reference count: bytes that differ where both have one, plus the
    // bytes only one has.
    std::uint64_t longer_differing = longer.size() - image.size();
    for (std::size_t i = 0; i < image.size(); ++i) {
        longer_differing += image[i] != longer[i] ? 1u : 0u;
    }
    // A changed value is shown as the whole field, not as the byte. Setting byte 21 to 2 turns
    // payloadOffset from 0x400 into 0x200, so 1024 becomes 512. Bytes after the end of the image
    // are not compared, so three extra ones still count as no difference. A file that ends early
    // counts each missing byte, and the first missing one is the difference if nothing before it
    // differs: a cut at 14 falls inside payloadSize, which spans 12 to 15.
    const compare_case cases[] = {
        {"the same image",
         [](const bytes& i) {
             return i;
         },
         "none", 0},
        {"bytes after the image",
         [](const bytes& i) {
             bytes o = i;
             o.insert(o.end(), {0xFF, 0xFF, 0x00});
             return o;
         },
         "none", 0},
        {"magic", changed(3, 'X'), "magic: 0x52444849 in image, 0x58444849 in other", 1},
        {"loadAddress",
         [&](const bytes&) {
             return expected_image(payload, 0x8001000);
         },
         "loadAddress: 0x08000000 in image, 0x08001000 in other", 1},
        {"fixedOneA", changed(8, 2), "fixedOneA: 1 in image, 2 in other", 1},
        // 1000 is 0x3E8: the second byte 0x03 made 0x02 claims 744 bytes, so
        // the other image is 256 bytes shorter.
        {"payloadSize", changed(13, 2), "payloadSize: 1000 in image, 744 in other", 1 + 256},
        {"fixedOneB", changed(16, 0), "fixedOneB: 1 in image, 0 in other", 1},
        {"payloadOffset", changed(21, 2), "payloadOffset: 1024 in image, 512 in other", 1},
        {"reservedA", changed(24, 1), "reservedA: 0x00000000 in image, 0x00000001 in other", 1},
        {"reservedB", changed(31, 0x80), "reservedB: 0x00000000 in image, 0x80000000 in other", 1},
        {"payloadCrc", changed(32, static_cast<std::uint8_t>(crc ^ 0x5A)),
         "payloadCrc: " + hex32(crc) + " in image, " + hex32(crc ^ 0x5Au) + " in other", 1},
        {"zero fill", changed(700, 0x80), "zero fill at header offset 700: 0x00 in image, 0x80 in other", 1},
        {"first of two",
         [](const bytes& i) {
             bytes o = i;
             o[1024 + 999] ^= 1;
             // The lower offset is changed second, so the result shows that the report goes by
             // position in the image.
             o[37] = 1;
             return o;
         },
         "zero fill at header offset 37: 0x00 in image, 0x01 in other", 2},
        {"payload byte", changed(1024 + 500, static_cast<std::uint8_t>(payload[500] ^ 0x10)),
         "payload offset 500: " + hex8(payload[500]) + " in image, " + hex8(payload[500] ^ 0x10) + " in other", 1},
        {"a longer payload",
         [&](const bytes&) {
             return longer;
         },
         "payloadSize: 1000 in image, 1003 in other", longer_differing},
        {"cut short in the payload", cut(image.size() - 10),
         "payload offset 990: " + hex8(payload[990]) + " in image, none in other", 10},
        {"shorter than the header", cut(100), "zero fill at header offset 100: 0x00 in image, none in other",
         image.size() - 100},
        {"cut in a field", cut(14), "payloadSize: 1000 in image, none in other", image.size() - 14},
        {"empty", cut(0), "magic: 0x52444849 in image, none in other", image.size()},
    };
    for (const auto& c : cases) {
        const bytes other = c.other(image);
        write_file(dir_ / "other.img", other);
        const auto result = inspect({"--compare", "other.img", "image.img"});
        EXPECT_EQ(result.out, compare_report("image.img", "other.img", c.first, c.differing)) << c.what;
        EXPECT_EQ(result.err, "") << c.what;
        EXPECT_EQ(result.exitStatus, c.differing == 0 ? 0u : 1u) << c.what;
        // The two swapped: the same place, the values swapped.
        const auto swapped = inspect({"--compare=image.img", "other.img"});
        std::string first = c.first;
        // A result of "none" does not contain this text and is expected unchanged when the two
        // files trade places.
        const std::size_t in_image = first.find(" in image, ");
        if (in_image != std::string::npos) {
            // Looks backwards from " in image, " for the nearest colon, so the value is found
            // after a field name as well as after a phrase such as "payload offset 500: ".
            const std::size_t value = first.rfind(": ", in_image) + 2;
            const std::string mine = first.substr(value, in_image - value);
            // 11 is the length of " in image, " and 9 that of " in other". For "magic: 0x52444849
            // in image, 0x58444849 in other" this leaves 0x58444849, which then changes places
            // with the first value. A side that reads "none" is swapped in the same way.
            const std::string theirs = first.substr(in_image + 11, first.size() - in_image - 11 - 9);
            first = first.substr(0, value) + theirs + " in image, " + mine + " in other";
        }
        EXPECT_EQ(swapped.out, compare_report("other.img", "image.img", first, c.differing)) << c.what;
        EXPECT_EQ(swapped.exitStatus, c.differing == 0 ? 0u : 1u) << c.what;
        EXPECT_EQ(read_file(dir_ / "other.img"), other) << c.what;
    }
    EXPECT_EQ(read_file(dir_ / "image.img"), image);
}

TEST_F(InspectRun, CompareReportsInJsonTheSameOutcome)
{
    const bytes payload = bytes_of("firmware");
    const bytes image = pack(payload);
    write_file(dir_ / "image.img", image);
    bytes payload_changed = image;
    // Payload byte 4 is the 'w' of "firmware". It changes from 119 to 87, and the JSON gives both
    // as plain numbers, unlike the header words, which are hexadecimal text.
    payload_changed[1024 + 4] = 'W';
    write_file(dir_ / "changed.img", payload_changed);
    write_file(dir_ / "moved.img", expected_image(payload, 0x8001000));
    // Two bytes are missing at the end, so the first difference is at payload offset 6, where the
    // image holds 'r' (114) and the other file has nothing, shown as null.
    write_file(dir_ / "cut.img", bytes(image.begin(), image.end() - 2));
    const std::string names = ",\"imageBase64\":null,\"otherBase64\":null}\n";
    // Exactly one of the field name and the payload offset is set in a difference, and the other
    // is null. The first case compares two files with different names and the same content, so
    // equality must not depend on the name.
    const struct {
        const char* other;
        std::string json;
        std::uint32_t status;
    } cases[] = {
        {s_imageName,
         "{\"image\":\"image.img\",\"other\":\"boot_img_crc32.bin\",\"equal\":true,\"firstDifference\":null,"
         "\"differingBytes\":0,\"schema\":1,\"imageLength\":1032,\"otherLength\":1032" +
             names,
         0},
        {"moved.img",
         "{\"image\":\"image.img\",\"other\":\"moved.img\",\"equal\":false,\"firstDifference\":{\"field\":"
         "\"loadAddress\",\"headerOffset\":4,\"payloadOffset\":null,\"image\":\"0x08000000\",\"other\":"
         "\"0x08001000\",\"section\":null},\"differingBytes\":1,\"schema\":1,\"imageLength\":1032,"
         "\"otherLength\":1032" +
             names,
         1},
        {"changed.img",
         "{\"image\":\"image.img\",\"other\":\"changed.img\",\"equal\":false,\"firstDifference\":{\"field\":null,"
         "\"headerOffset\":null,\"payloadOffset\":4,\"image\":119,\"other\":87,\"section\":null},"
         "\"differingBytes\":1,\"schema\":1,\"imageLength\":1032,\"otherLength\":1032" +
             names,
         1},
        {"cut.img",
         "{\"image\":\"image.img\",\"other\":\"cut.img\",\"equal\":false,\"firstDifference\":{\"field\":null,"
         "\"headerOffset\":null,\"payloadOffset\":6,\"image\":114,\"other\":null,\"section\":null},"
         "\"differingBytes\":2,\"schema\":1,\"imageLength\":1032,\"otherLength\":1030" +
             names,
         1},
    };
    for (const auto& c : cases) {
        const auto result = inspect({"--json", "--compare", c.other, "image.img"});
        EXPECT_EQ(result.out, console(c.json)) << c.other;
        EXPECT_EQ(result.err, "") << c.other;
        EXPECT_EQ(result.exitStatus, c.status) << c.other;
    }
}

TEST_F(InspectRun, CompareFindsTheImageInADumpBySlotAndIgnoresTheSlotsRest)
{
    const bytes image = pack(random_payload(368, 59), "0x20004000");
    write_file(dir_ / "release.img", image);
    for (const auto& c : dump_cases(image)) {
        write_file(dir_ / "dump.bin", c.dump);
        std::vector<std::string> args;
        for (std::size_t i = 0; i < c.options.size(); ++i) {
            // The fill is not compared, so --fill has no place here.
            if (c.options[i] == "--fill") {
                // Skips the value that follows --fill: this step passes over the option and the
                // loop's own increment passes over its value.
                ++i;
                continue;
            }
            args.push_back(c.options[i]);
        }
        args.insert(args.end(), {"--compare", "release.img", "dump.bin"});
        const auto result = inspect(args);
        // Only a slot too short for the image holds less of it.
        const bool cut = c.lines.front() == "image length:  1391";
        EXPECT_EQ(
            result.out,
            compare_report("dump.bin", "release.img",
                           cut ? "payload offset 367: none in image, " + hex8(image.back()) + " in other" : "none",
                           cut ? 1 : 0))
            << c.what;
        EXPECT_EQ(result.err, "") << c.what;
        EXPECT_EQ(result.exitStatus, cut ? 1u : 0u) << c.what;
    }
}

// With --elf, a payload difference is named by the program's section that
// holds it: none in a gap.
TEST_F(InspectRun, CompareWithTheProgramNamesTheSectionOfAPayloadDifference)
{
    const program_fixture program = make_program_fixture();
    write_file(dir_ / "app.elf", program.elf);
    const bytes release = pack(program.image);
    write_file(dir_ / "release.img", release);
    struct section_case {
        std::size_t offset;
        std::string first; // after "payload offset N"
    };
    // The first offset is ten bytes into .data, so the section is named. The second is in the gap
    // between the sections, where the text has the colon only.
    const section_case cases[] = {
        {0x100000 + 10, " (section .data): "},
        {5000, ": "},
    };
    for (const auto& c : cases) {
        bytes other = release;
        // The CRC in the header is left as it was, so this byte is the one difference between the
        // two files.
        other[1024 + c.offset] ^= 0x01;
        write_file(dir_ / "other.img", other);
        const auto result = inspect({"--elf", "app.elf", "--compare", "other.img", "release.img"});
        EXPECT_EQ(result.out, compare_report("release.img", "other.img",
                                             "payload offset " + std::to_string(c.offset) + c.first +
                                                 hex8(release[1024 + c.offset]) + " in image, " +
                                                 hex8(other[1024 + c.offset]) + " in other",
                                             1))
            << c.offset;
        EXPECT_EQ(result.exitStatus, 1u);
        const auto json = inspect({"--json", "--elf", "app.elf", "--compare", "other.img", "release.img"});
        // The text for the gap case is the two characters ": ", so a longer one means that a
        // section is expected. The JSON must say null for the gap instead of leaving the member
        // out.
        EXPECT_NE(json.out.find(c.first.size() > 2 ? ",\"section\":\".data\"}" : ",\"section\":null}"),
                  std::string::npos)
            << json.out;
    }
}

TEST_F(InspectRun, CompareMisuseIsStatus2WithNothingWritten)
{
    pack(bytes_of("abc"));
    // --extract is refused whether it comes before or after --compare. A file that cannot be
    // opened is reported by its own name on either side, and the offset and slot limits are still
    // checked against the image when a comparison is asked for.
    const misuse_case cases[] = {
        {{"--compare", "-", "-"}, "glimbrel-inspect: the image and OTHER cannot both be standard input ('-')\n"},
        {{"--compare", s_imageName, "--extract", "out.bin", s_imageName},
         "glimbrel-inspect: option '--compare' cannot be combined with '--extract': a comparison writes nothing\n"},
        {{"--extract=out.bin", "--compare", s_imageName, s_imageName},
         "glimbrel-inspect: option '--compare' cannot be combined with '--extract': a comparison writes nothing\n"},
        {{"--compare", s_imageName, "--slot-size", "2K", "--fill", "0", s_imageName},
         "glimbrel-inspect: option '--fill' does not apply to '--compare': the slot's bytes after the image are not "
         "compared\n"},
        {{"--compare", "missing.img", s_imageName}, "glimbrel-inspect: cannot open 'missing.img': "},
        {{"--compare", s_imageName, "missing.img"}, "glimbrel-inspect: cannot open 'missing.img': "},
        {{"--compare", s_imageName, "--offset", "2000", s_imageName},
         "glimbrel-inspect: offset 2000 is past the end of 'boot_img_crc32.bin' (1027 bytes)\n"},
        {{"--compare", s_imageName, "--slot-size", "2K", s_imageName},
         "glimbrel-inspect: a slot of 2048 bytes from offset 0 does not fit in 'boot_img_crc32.bin' (1027 bytes)\n"},
    };
    for (const auto& c : cases) {
        const auto result = inspect(c.args);
        EXPECT_EQ(result.exitStatus, 2u) << c.message;
        EXPECT_EQ(result.out, "") << c.message;
        EXPECT_EQ(result.err.rfind(console(c.message), 0), 0u) << result.err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
}

// With --json, a run that ends in status 2 before its report prints one
// error object on standard output; the message is on standard error too.
TEST_F(InspectRun, JsonRunsThatEndInStatus2PrintOneErrorObject)
{
    pack(bytes_of("abc"));
    // The second case has --json after the unknown option, so the output format must be settled
    // even when parsing has already met an error. The messages are given without the program name,
    // because the JSON object leaves it out.
    const misuse_case cases[] = {
        {{"--json", "--bogus"}, "unknown option '--bogus'"},
        {{"--bogus", "--json", s_imageName}, "unknown option '--bogus'"},
        {{"--json", "a.img", "b.img"}, "more than one image given: 'b.img'"},
        {{"--json"}, "no image given"},
        {{"--json", "--compare", "-", "-"}, "the image and OTHER cannot both be standard input ('-')"},
        {{"--json", "--offset", "2000", s_imageName},
         "offset 2000 is past the end of 'boot_img_crc32.bin' (1027 bytes)"},
        {{"--json", "--compare", s_imageName, "--slot-size", "2K", s_imageName},
         "a slot of 2048 bytes from offset 0 does not fit in 'boot_img_crc32.bin' (1027 bytes)"},
        {{"--json", "--extract", s_imageName, s_imageName},
         "refusing to extract over the image itself: 'boot_img_crc32.bin'"},
    };
    for (const auto& c : cases) {
        const auto result = inspect(c.args);
        // The message goes into the expected JSON as it stands, which works because none of these
        // texts contains a double quote, a backslash or a control character. A new case with such
        // a character would need escaping here.
        EXPECT_EQ(result.out, console("{\"error\":\"" + std::string(c.message) + "\",\"schema\":1,\"status\":2}\n"))
            << c.message;
        // Standard error carries the same sentence with the program name in front and a newline
        // after it, and it must start with that line.
        EXPECT_EQ(result.err.rfind(console("glimbrel-inspect: " + std::string(c.message) + "\n"), 0), 0u) << result.err;
        EXPECT_EQ(result.exitStatus, 2u) << c.message;
    }
    // Status 1 is a report, never an error object.
    write_file(dir_ / "bad.img", bytes(10, 0));
    const auto invalid = inspect({"--json", "bad.img"});
    EXPECT_EQ(invalid.out.rfind("{\"image\":\"bad.img\",\"fields\":null,", 0), 0u) << invalid.out;
    EXPECT_EQ(invalid.exitStatus, 1u);
}

TEST_F(InspectRun, HelpAndVersionGoToStandardOutput)
{
    const auto help = inspect({"--help"});
    EXPECT_EQ(help.exitStatus, 0u);
    // Only the first usage line is fixed here, so options can be described further down without
    // touching this check. The -h run below must still give exactly the same text as --help.
    EXPECT_EQ(help.out.rfind(
                  console("Usage: glimbrel-inspect [--json] [--elf PROGRAM] [--extract FILE [--force]] IMAGE\n"), 0),
              0u);
    EXPECT_EQ(inspect({"-h"}).out, help.out);
    const auto version = inspect({"--version"});
    EXPECT_EQ(version.exitStatus, 0u);
    // Only the program name is compared, so the check holds for any version number.
    EXPECT_EQ(version.out.rfind("glimbrel-inspect ", 0), 0u);
}

} // namespace
