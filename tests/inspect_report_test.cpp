// The inspector's reports, exact to the byte, for what the end-to-end tests
// do not already pin down: the JSON object of a whole header, every kind of
// problem line at once, and the text of an image too short for a header.
#include "inspect/inspect_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Compares the text and JSON reports with literal strings held in a table. A row supplies the
// header and the facts about the image; the loop derives the problem list from those two with
// boot_header_check_image, then hands all three to the renderers. The strings therefore pin down
// which problems are found and in what order, as well as how they are worded. Where a string is
// null, that renderer is not run for the row.
struct report_case {
    const char* what;
    const char* path;
    boot_header header;
    // Filled by position: the image length, whether that length is exact, a flag that is false
    // just in the row too short for a header, and the computed CRC.
    boot_header_facts facts;
    const char* text; // null where the end-to-end tests check it
    const char* json; // null where the end-to-end tests check it
};

// Starts from a header made by boot_header_init and overrides four fields, so a row can spoil them
// while fixedOneB, payloadOffset and reservedB keep what the init gave, shown in the reports as 1,
// 1024 and 0.
boot_header header_of(std::uint32_t magic, std::uint32_t loadAddress, std::uint32_t fixedOneA,
                      std::uint32_t payloadSize, std::uint32_t reservedA, std::uint32_t payloadCrc)
{
    boot_header header;
    boot_header_init(&header, loadAddress, payloadSize);
    // The overrides must follow the init call, or it could write over them.
    header.magic = magic;
    header.fixedOneA = fixedOneA;
    header.reservedA = reservedA;
    header.payloadCrc = payloadCrc;
    return header;
}

TEST(InspectReport, RendersEachFieldProblemAndVerdictExactly)
{
    // The low bytes of this magic are 0x49, 0x48, 0x01 and 0xFF in file order, so the text report
    // shows "IH.." with dots for the two unprintable ones.
    boot_header spoiled = header_of(0xFF014849u, 0x20000000u, 2, 100, 0xDEADBEEFu, 0x12345678u);
    // zeroFill[0] sits at header offset 36, right after nine 4-byte words. Its value is the "first
    // 0x05" of the text and the number 5 in the JSON "found" member.
    spoiled.zeroFill[0] = 0x05;
    // This byte adds to the count of 2 nonzero bytes, but its value and place are not reported,
    // because it is not the first.
    spoiled.zeroFill[500] = 0x01;
    // In the second row the expected length is 1024 + 100 = 1124. The facts give 1125 and not
    // exact, hence "at least 1125". The quote in its path stays bare in the text and is escaped in
    // the JSON.
    const report_case cases[] = {
        {"valid",
         "boot_img_crc32.bin",
         header_of(0x52444849u, 0x08000000u, 1, 3, 0, 0x7D127CFFu),
         {1027, true, true, 0x7D127CFFu},
         nullptr,
         "{\"image\":\"boot_img_crc32.bin\",\"fields\":{\"magic\":\"0x52444849\",\"loadAddress\":\"0x08000000\","
         "\"fixedOneA\":1,\"payloadSize\":3,\"fixedOneB\":1,\"payloadOffset\":1024,\"reservedA\":\"0x00000000\","
         "\"reservedB\":\"0x00000000\",\"payloadCrc\":\"0x7D127CFF\"},\"computedCrc\":\"0x7D127CFF\","
         "\"imageLength\":1027,\"imageLengthExact\":true,\"valid\":true,\"problems\":[]}\n"},
        {"six problems, more after the payload",
         "a\"b.img",
         spoiled,
         {1125, false, true, 0xCAFEF00Du},
         "image: a\"b.img\n"
         "magic:         0xFF014849 \"IH..\"\n"
         "loadAddress:   0x20000000\n"
         "fixedOneA:     2\n"
         "payloadSize:   100\n"
         "fixedOneB:     1\n"
         "payloadOffset: 1024\n"
         "reservedA:     0xDEADBEEF\n"
         "reservedB:     0x00000000\n"
         "payloadCrc:    0x12345678\n"
         "computed CRC:  0xCAFEF00D\n"
         "image length:  at least 1125\n"
         "problem: magic: expected 0x52444849, found 0xFF014849\n"
         "problem: fixedOneA: expected 1, found 2\n"
         "problem: reservedA: expected 0x00000000, found 0xDEADBEEF\n"
         "problem: zero fill: expected 988 zero bytes after payloadCrc, found 2 nonzero, the first 0x05 at header "
         "offset 36\n"
         "problem: image length: expected 1124 bytes (1024 + payloadSize), found at least 1125\n"
         "problem: payloadCrc: expected 0xCAFEF00D (computed over the payload), found 0x12345678\n"
         "verdict: invalid (6 problems)\n",
         "{\"image\":\"a\\\"b.img\",\"fields\":{\"magic\":\"0xFF014849\",\"loadAddress\":\"0x20000000\","
         "\"fixedOneA\":2,\"payloadSize\":100,\"fixedOneB\":1,\"payloadOffset\":1024,\"reservedA\":\"0xDEADBEEF\","
         "\"reservedB\":\"0x00000000\",\"payloadCrc\":\"0x12345678\"},\"computedCrc\":\"0xCAFEF00D\","
         "\"imageLength\":1125,\"imageLengthExact\":false,\"valid\":false,\"problems\":["
         "{\"check\":\"magic\",\"expected\":\"0x52444849\",\"found\":\"0xFF014849\","
         "\"message\":\"magic: expected 0x52444849, found 0xFF014849\"},"
         "{\"check\":\"fixedOneA\",\"expected\":1,\"found\":2,\"message\":\"fixedOneA: expected 1, found 2\"},"
         "{\"check\":\"reservedA\",\"expected\":\"0x00000000\",\"found\":\"0xDEADBEEF\","
         "\"message\":\"reservedA: expected 0x00000000, found 0xDEADBEEF\"},"
         "{\"check\":\"zero fill\",\"expected\":0,\"found\":5,\"message\":\"zero fill: expected 988 zero bytes after "
         "payloadCrc, found 2 nonzero, the first 0x05 at header offset 36\"},"
         "{\"check\":\"image length\",\"expected\":1124,\"found\":1125,\"message\":\"image length: expected 1124 "
         "bytes (1024 + payloadSize), found at least 1125\"},"
         "{\"check\":\"payloadCrc\",\"expected\":\"0xCAFEF00D\",\"found\":\"0x12345678\","
         "\"message\":\"payloadCrc: expected 0xCAFEF00D (computed over the payload), found 0x12345678\"}]}\n"},
        {"shorter than the header",
         "stub.img",
         {},
         {100, true, false, 0},
         "image: stub.img\n"
         "image length:  100\n"
         "problem: image length: expected at least 1024 bytes (the header), found 100\n"
         "verdict: invalid (1 problem)\n",
         nullptr},
    };
    for (const auto& c : cases) {
        boot_header_problems problems;
        // The problems come from the same header and facts the renderers get, so the report's
        // fields and its problem lines cannot disagree through a slip in the table.
        boot_header_check_image(&c.header, &c.facts, &problems);
        if (c.text != nullptr) {
            EXPECT_EQ(inspect_report_text(c.path, &c.header, &c.facts, &problems), c.text) << c.what;
        }
        if (c.json != nullptr) {
            EXPECT_EQ(inspect_report_json(c.path, &c.header, &c.facts, &problems), c.json) << c.what;
        }
    }
}

} // namespace
