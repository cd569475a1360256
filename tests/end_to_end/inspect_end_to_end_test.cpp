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
                                  "\"hint\":null,\"imageBase64\":null}\n"));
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

TEST_F(InspectRun, SlotDumpsAreCheckedForTheImageAndTheErasedRest)
{
    const bytes image = pack(random_payload(368, 59), "0x20004000");
    ASSERT_EQ(image.size(), 1392u);
    for (const auto& c : dump_cases(image)) {
        write_file(dir_ / "dump.bin", c.dump);
        std::vector<std::string> args = c.options;
        args.push_back("dump.bin");
        const auto result = inspect(args);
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
    slot.resize(64 * 1024, 0xFF);
    write_file(dir_ / "slot.bin", slot);
    std::string expected = abc_report("slot.bin");
    expected.insert(expected.find("verdict: valid"), "offset:        0\n"
                                                     "slot size:     65536\n"
                                                     "fill:          0xFF\n"
                                                     "after image:   64509 bytes, all 0xFF\n");
    const auto result = inspect({"--slot-size", "64K", "--extract", "payload.out", "slot.bin"});
    EXPECT_EQ(result.out, console(expected));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_EQ(read_file(dir_ / "payload.out"), bytes_of("abc"));

    const auto json = inspect({"--json", "--slot-size", "64K", "slot.bin"});
    const std::string tail = ",\"schema\":1,\"rules\":0,\"offset\":0,\"slotSize\":65536,\"fill\":255,\"afterImage\":"
                             "{\"bytes\":64509,\"differing\":0,\"firstOffset\":null,\"firstValue\":null},\"hint\":null,"
                             "\"imageBase64\":null}\n";
    EXPECT_EQ(json.out.substr(json.out.size() - std::min(json.out.size(), console(tail).size())), console(tail));
    EXPECT_EQ(json.exitStatus, 0u);
}

TEST_F(InspectRun, PayloadComesOutOfAWholeFlashDumpAloneWhenWrittenInPlace)
{
    // Standard output is written in place: the second pass must find the
    // image at the offset again.
    const bytes payload = bytes_of("line\nend\r\n\x1a tail");
    bytes flash = random_payload(0x8000, 89);
    const bytes image = pack(payload);
    flash.insert(flash.end(), image.begin(), image.end());
    flash.resize(0x8000 + 0x4000, 0x00);
    flash.insert(flash.end(), 100, 0x5A);
    write_file(dir_ / "flash.bin", flash);
    const auto result =
        inspect({"--offset", "32K", "--slot-size", "16K", "--fill", "0", "--extract", "-", "flash.bin"});
    EXPECT_EQ(result.out, std::string(payload.begin(), payload.end()));
    EXPECT_NE(result.err.find(console("after image:   15344 bytes, all 0x00\nverdict: valid\n")), std::string::npos)
        << result.err;
    EXPECT_EQ(result.exitStatus, 0u);
}

TEST_F(InspectRun, DumpOptionsThatDoNotFitTheFileAreMisuse)
{
    pack(bytes_of("abc")); // 1027 bytes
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
        {{"--fill", "0", s_imageName}, "glimbrel-inspect: option '--fill' only applies to '--slot-size'\n"},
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
        EXPECT_EQ(result.exitStatus, 2u) << c.message;
        // Only --json puts anything on standard output: the error object.
        const bool json = c.args.front() == "--json";
        EXPECT_EQ(result.out, json ? console("{\"error\":\"option '--json' given more than once\",\"schema\":1,"
                                             "\"status\":2}\n")
                                   : "")
            << c.message;
        EXPECT_NE(result.err.find(console(c.message)), std::string::npos) << result.err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "a"));
    EXPECT_FALSE(fs::exists(dir_ / "b"));
}

// The payload and its zero fill, each group of four bytes reversed.
bytes as_little_endian_words(const bytes& payload)
{
    bytes words = payload;
    words.resize((payload.size() + 3) / 4 * 4, 0);
    for (std::size_t i = 0; i < words.size(); i += 4) {
        std::swap(words[i], words[i + 3]);
        std::swap(words[i + 1], words[i + 2]);
    }
    return words;
}

std::uint32_t mpeg2_of(const bytes& data)
{
    return crc32_msb_0x04c11db7_bitwise(data.data(), data.size());
}

struct hint_image_case {
    const char* what;
    std::function<std::uint32_t(const bytes& image, const bytes& payload)> crc; // computed here, from the bytes
    const char* hint;                                                           // null: no hint
};

TEST_F(InspectRun, WrongCrcGetsAHintNamingHowItWasMadeWithoutChangingTheVerdict)
{
    const bytes payload = random_payload(5001, 73); // five thousand and one: a zero fill of three
    const bytes good = pack(payload);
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
             taken.resize(slot - 1024, 0xFF);
             return mpeg2_of(taken);
         },
         "payloadCrc is the CRC-32/MPEG-2 over the payload and the slot's bytes after it up to the slot's end; this "
         "format covers the payload and its zero fill only"},
        {"header and payload",
         [](const bytes& image, const bytes&) {
             // The first eight words, the CRC word as zero, then the rest.
             bytes taken(image.begin(), image.begin() + 32);
             put_le32(taken, 0);
             taken.insert(taken.end(), image.begin() + 36, image.end());
             taken.resize((taken.size() + 3) / 4 * 4, 0);
             return mpeg2_of(taken);
         },
         "payloadCrc is the CRC-32/MPEG-2 over the header (payloadCrc as zero) and the payload; this format covers "
         "the payload and its zero fill only"},
        {"none of them",
         [](const bytes&, const bytes&) {
             return 0x0BADC0DEu;
         },
         nullptr},
    };
    for (const auto& c : cases) {
        bytes image = good;
        const std::uint32_t crc = c.crc(good, payload);
        for (int i = 0; i < 4; ++i) {
            image[32 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        }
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
        expected.push_back("verdict: invalid (1 problem)");
        EXPECT_EQ(tail, expected) << c.what;
        EXPECT_EQ(result.exitStatus, 1u) << c.what;
        const auto json = inspect({"--json", "--slot-size", "8K", "hinted.bin"});
        const std::string hint_field =
            (c.hint != nullptr ? "\"hint\":\"" + std::string(c.hint) + "\"" : std::string("\"hint\":null")) +
            ",\"imageBase64\":null}";
        EXPECT_NE(json.out.find(hint_field), std::string::npos) << c.what << ": " << json.out;
        EXPECT_NE(json.out.find("\"valid\":false"), std::string::npos) << c.what;
        EXPECT_EQ(json.exitStatus, 1u) << c.what;
    }
}

TEST_F(InspectRun, ReflectedCrcOfAPayloadLargerThanAReadIsFoundByReadingThePayloadAgain)
{
    const bytes payload = random_payload(3 * 1024 * 1024 + 1, 79);
    bytes image = pack(payload);
    const std::uint32_t crc = crc32_reflected_bitwise(payload.data(), payload.size());
    for (int i = 0; i < 4; ++i) {
        image[32 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
    write_file(image_path(), image);
    const auto result = inspect({s_imageName});
    EXPECT_NE(result.out.find("\nhint: payloadCrc is the reflected CRC-32 (the one zlib computes) of the payload;"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.exitStatus, 1u);
}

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
    const bytes longer = expected_image(longer_payload, 0x8000000);
    // The reference count: bytes that differ where both have one, plus the
    // bytes only one has.
    std::uint64_t longer_differing = longer.size() - image.size();
    for (std::size_t i = 0; i < image.size(); ++i) {
        longer_differing += image[i] != longer[i] ? 1u : 0u;
    }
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
        const std::size_t in_image = first.find(" in image, ");
        if (in_image != std::string::npos) {
            const std::size_t value = first.rfind(": ", in_image) + 2;
            const std::string mine = first.substr(value, in_image - value);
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
    payload_changed[1024 + 4] = 'W';
    write_file(dir_ / "changed.img", payload_changed);
    write_file(dir_ / "moved.img", expected_image(payload, 0x8001000));
    write_file(dir_ / "cut.img", bytes(image.begin(), image.end() - 2));
    const std::string names = ",\"imageBase64\":null,\"otherBase64\":null}\n";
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

TEST_F(InspectRun, CompareMisuseIsStatus2WithNothingWritten)
{
    pack(bytes_of("abc"));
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
        EXPECT_EQ(result.out, console("{\"error\":\"" + std::string(c.message) + "\",\"schema\":1,\"status\":2}\n"))
            << c.message;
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
    EXPECT_EQ(help.out.rfind(console("Usage: glimbrel-inspect [--json] [--extract FILE [--force]] IMAGE\n"), 0), 0u);
    EXPECT_EQ(inspect({"-h"}).out, help.out);
    const auto version = inspect({"--version"});
    EXPECT_EQ(version.exitStatus, 0u);
    EXPECT_EQ(version.out.rfind("glimbrel-inspect ", 0), 0u);
}

} // namespace
