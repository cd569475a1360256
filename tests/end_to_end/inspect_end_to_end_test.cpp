// glimbrel-inspect run as a user would: on images made by the real packager,
// then spoiled one way at a time. Checks the report lines, the exit status,
// the extracted payload and that the image itself is never changed. Cases
// that need POSIX facilities are in inspect_end_to_end_posix_test.cpp.
#include "end_to_end/end_to_end.h"
#include "end_to_end/inspect_end_to_end.h"

#include <cstdio>
#include <functional>

namespace {

std::string hex32(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> problem_lines(const std::string& report)
{
    std::vector<std::string> problems;
    for (const auto& line : lines_of(report)) {
        if (line.rfind("problem: ", 0) == 0) {
            problems.push_back(line);
        }
    }
    return problems;
}

TEST_F(InspectRun, ImageFromThePackagerVerifiesWithTheFullReport)
{
    const bytes image = pack(bytes_of("abc"));
    const auto result = inspect({s_imageName});
    EXPECT_EQ(result.out, console(abc_report(s_imageName)));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_EQ(read_file(image_path()), image);
}

struct spoil_case {
    const char* what;
    std::function<void(bytes&)> spoil;
    std::function<std::string(const bytes& payload)> problem;
};

TEST_F(InspectRun, EachSpoiledImageIsReportedWithItsOwnProblemLine)
{
    const bytes payload = random_payload(70000, 17);
    const std::uint32_t good_crc = image_crc_reference(payload.data(), payload.size());
    const std::string length = std::to_string(1024 + payload.size());
    const spoil_case cases[] = {
        {"payload bit",
         [](bytes& image) {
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
             image[9] ^= 0x01;
         },
         [](const bytes&) {
             return std::string("problem: fixedOneA: expected 1, found 257");
         }},
        {"fill byte",
         [](bytes& image) {
             image[700] = 0x80;
         },
         [](const bytes&) {
             return std::string("problem: zero fill: expected 988 zero bytes after payloadCrc, found 1 nonzero, "
                                "the first 0x80 at header offset 700");
         }},
        {"truncated",
         [](bytes& image) {
             image.pop_back();
         },
         [&](const bytes&) {
             return "problem: image length: expected " + length + " bytes (1024 + payloadSize), found " +
                    std::to_string(1024 + payload.size() - 1);
         }},
        {"appended byte",
         [](bytes& image) {
             image.push_back(0);
         },
         [&](const bytes&) {
             return "problem: image length: expected " + length + " bytes (1024 + payloadSize), found " +
                    std::to_string(1024 + payload.size() + 1);
         }},
        {"magic",
         [](bytes& image) {
             image[3] = 'X';
         },
         [](const bytes&) {
             return std::string("problem: magic: expected 0x52444849, found 0x58444849");
         }},
        {"reserved field",
         [](bytes& image) {
             image[28] = 1;
         },
         [](const bytes&) {
             return std::string("problem: reservedB: expected 0x00000000, found 0x00000001");
         }},
    };
    const bytes good = pack(payload);
    for (const auto& c : cases) {
        bytes spoiled = good;
        c.spoil(spoiled);
        write_file(dir_ / "spoiled.img", spoiled);
        const auto result = inspect({"spoiled.img"});
        EXPECT_EQ(problem_lines(result.out), std::vector<std::string>{c.problem(payload)}) << c.what;
        EXPECT_NE(result.out.find("verdict: invalid (1 problem)"), std::string::npos) << c.what;
        EXPECT_EQ(result.exitStatus, 1u) << c.what;
        EXPECT_EQ(read_file(dir_ / "spoiled.img"), spoiled) << c.what;
    }
}

TEST_F(InspectRun, ExtractGivesBackThePayloadByteForByte)
{
    const bytes payload = random_payload(3 * 1024 * 1024 + 5, 23);
    const bytes image = pack(payload);
    write_file(dir_ / "out.bin", bytes_of("older content"));
    const auto result = inspect({"--extract", "out.bin", s_imageName});
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_TRUE(read_file(dir_ / "out.bin") == payload);
    EXPECT_TRUE(read_file(image_path()) == image);
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{s_imageName, "out.bin", "payload.bin"}));
}

TEST_F(InspectRun, ExtractFromAnInvalidImageIsRefusedUnlessForced)
{
    const bytes payload = bytes_of("firmware");
    bytes image = pack(payload);
    image[1024] ^= 1;
    write_file(image_path(), image);
    write_file(dir_ / "out.bin", bytes_of("keep me"));

    const auto refused = inspect({"--extract=out.bin", s_imageName});
    EXPECT_EQ(refused.exitStatus, 1u);
    EXPECT_NE(refused.err.find("refusing to extract from an invalid image"), std::string::npos);
    EXPECT_EQ(read_file(dir_ / "out.bin"), bytes_of("keep me"));

    const auto forced = inspect({"--extract", "out.bin", "--force", s_imageName});
    EXPECT_EQ(forced.exitStatus, 1u) << "the image is still invalid";
    bytes expected = payload;
    expected[0] ^= 1;
    EXPECT_EQ(read_file(dir_ / "out.bin"), expected);
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{s_imageName, "out.bin", "payload.bin"}));
}

TEST_F(InspectRun, ExtractOverTheImageItselfIsRefused)
{
    const bytes image = pack(bytes_of("abc"));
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
    const std::string report = inspect({s_imageName}).out;
    const auto result = inspect({"--extract", "-", s_imageName});
    EXPECT_EQ(result.out, std::string(payload.begin(), payload.end()));
    EXPECT_EQ(result.err, report);
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_EQ(read_file(image_path()), image);
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{s_imageName, "payload.bin"}));
}

TEST_F(InspectRun, HostileHeadersAreReportedNotTrusted)
{
    // A claimed size near 4 GiB over ten payload bytes, and a file too short
    // to hold a header at all.
    bytes huge = pack(bytes_of("0123456789"));
    huge[12] = huge[13] = huge[14] = huge[15] = 0xFF;
    write_file(dir_ / "huge.img", huge);
    const auto claimed = inspect({"huge.img"});
    EXPECT_EQ(
        problem_lines(claimed.out),
        std::vector<std::string>{"problem: image length: expected 4294968319 bytes (1024 + payloadSize), found 1034"});
    EXPECT_NE(claimed.out.find("computed CRC:  none (payload incomplete)"), std::string::npos);
    EXPECT_EQ(claimed.exitStatus, 1u);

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
    EXPECT_EQ(result.out, console("{\"image\":\"stub.img\",\"fields\":null,\"computedCrc\":null,\"imageLength\":100,"
                                  "\"imageLengthExact\":true,\"valid\":false,\"problems\":[{\"check\":\"image length\","
                                  "\"expected\":1024,\"found\":100,\"message\":\"image length: expected at least 1024 "
                                  "bytes (the header), found 100\",\"rule\":\"BOOT_CHECK_TRUNCATED\"}],\"schema\":1,"
                                  "\"rules\":31,\"offset\":0,\"slotSize\":null,\"fill\":null,\"afterImage\":null,"
                                  "\"hint\":null}\n"));
    EXPECT_EQ(result.exitStatus, 1u);
}

struct misuse_case {
    std::vector<std::string> args;
    const char* message;
};

TEST_F(InspectRun, MisuseAndUnreadableFilesGoToStandardErrorWithStatus2)
{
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
        EXPECT_EQ(result.out, "") << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

TEST_F(InspectRun, HelpAndVersionGoToStandardOutput)
{
    const auto help = inspect({"--help"});
    EXPECT_EQ(help.exitStatus, 0u);
    EXPECT_EQ(help.out.rfind(console("Usage: glimbrel-inspect [--json] [--extract FILE [--force]] IMAGE\n"), 0), 0u);
    EXPECT_EQ(inspect({"-h"}).out, help.out);
    const auto version = inspect({"--version"});
    EXPECT_EQ(version.exitStatus, 0u);
    EXPECT_EQ(version.out.rfind("glimbrel-inspect ", 0), 0u);
}

} // namespace
