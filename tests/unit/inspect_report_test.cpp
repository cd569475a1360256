// The inspector's reports, exact to the byte, for what the end-to-end tests
// do not already pin down: the JSON object of a whole header, every kind of
// problem line at once, and the text of an image too short for a header.
// Each image is read by the first pass and judged by the checker, as in a
// run of the program.
#include "inspect/inspect_report.h"

#include "inspect/inspect_scan.h"
#include "inspect/inspect_verdict.h"
#include "shared/crc32_reference.h"
#include "shared/temporary_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

struct report_case {
    const char* what;
    const char* path;
    bytes image;
    bool stream;      // read as a stream, whose length is counted, not measured
    const char* text; // null where the end-to-end tests check it
    const char* json; // null where the end-to-end tests check it
};

bytes image_of(std::uint32_t magic, std::uint32_t loadAddress, std::uint32_t fixedOneA, std::uint32_t reservedA,
               std::uint32_t payloadCrc, const bytes& payload)
{
    boot_header header;
    boot_header_init(&header, loadAddress, static_cast<std::uint32_t>(payload.size()));
    header.magic = magic;
    header.fixedOneA = fixedOneA;
    header.reservedA = reservedA;
    header.payloadCrc = payloadCrc;
    bytes image(boot_header_size);
    boot_header_encode(&header, image.data());
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
}

// `size` bytes (a multiple of 4, so no zero fill) whose image CRC is `crc`:
// the last word is chosen so that the 32 division steps it goes through end
// on `crc`, found by running those steps backwards from it.
bytes payload_with_crc(std::size_t size, std::uint32_t crc)
{
    bytes payload(size - 4, 0x5A);
    const std::uint32_t before = crc32_msb_0x04c11db7_bitwise(payload.data(), payload.size());
    std::uint32_t register_value = crc;
    for (int bit = 0; bit < 32; ++bit) {
        register_value =
            (register_value & 1u) != 0 ? ((register_value ^ 0x04C11DB7u) >> 1) | 0x80000000u : register_value >> 1;
    }
    const std::uint32_t word = register_value ^ before;
    for (int i = 3; i >= 0; --i) {
        payload.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
    return payload;
}

struct report_run {
    inspect_scan_result scan;
    inspect_verdict_problems problems;
};

// The image through the first pass and the verdict, from a temporary file.
void run_report(const report_case& c, report_run* run)
{
    std::FILE* file = temporary_file();
    ASSERT_NE(file, nullptr) << c.what;
    if (!c.image.empty()) {
        std::fwrite(c.image.data(), 1, c.image.size(), file);
    }
    std::rewind(file);
    std::vector<std::uint8_t> chunk(inspect_scan_chunk_size);
    if (inspect_scan_header(file, &run->scan)) {
        const auto measured = c.stream ? std::int64_t{-1} : static_cast<std::int64_t>(c.image.size());
        inspect_scan_payload(file, chunk.data(), measured, &run->scan, nullptr);
    }
    std::fclose(file);
    ASSERT_EQ(run->scan.readError, 0) << c.what;
    inspect_verdict_list(run->scan.broken, &run->scan.check, &run->scan.header, &run->scan.facts, &run->problems);
}

TEST(InspectReport, RendersEachFieldProblemAndVerdictExactly)
{
    const bytes payload = payload_with_crc(100, 0xCAFEF00Du);
    ASSERT_EQ(image_crc_reference(payload.data(), payload.size()), 0xCAFEF00Du);
    bytes spoiled = image_of(0xFF014849u, 0x20000000u, 2, 0xDEADBEEFu, 0x12345678u, payload);
    spoiled[36] = 0x05;
    spoiled[36 + 500] = 0x01;
    // One byte more than the payload: a stream is read that far and no further.
    spoiled.push_back(0xEE);
    const report_case cases[] = {
        {"valid", "boot_img_crc32.bin", image_of(0x52444849u, 0x08000000u, 1, 0, 0x7D127CFFu, {'a', 'b', 'c'}), false,
         nullptr,
         "{\"image\":\"boot_img_crc32.bin\",\"fields\":{\"magic\":\"0x52444849\",\"loadAddress\":\"0x08000000\","
         "\"fixedOneA\":1,\"payloadSize\":3,\"fixedOneB\":1,\"payloadOffset\":1024,\"reservedA\":\"0x00000000\","
         "\"reservedB\":\"0x00000000\",\"payloadCrc\":\"0x7D127CFF\"},\"computedCrc\":\"0x7D127CFF\","
         "\"imageLength\":1027,\"imageLengthExact\":true,\"valid\":true,\"problems\":[],\"schema\":1,\"rules\":0,"
         "\"offset\":0,\"slotSize\":null,\"fill\":null,\"afterImage\":null,\"hint\":null,\"summary\":null,\"hints\":[],"
         "\"program\":null,\"programHint\":null,\"headerElsewhere\":null,\"imageBase64\":null}\n"},
        {"six problems, more after the payload", "a\"b.img", spoiled, true,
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
         "\"message\":\"magic: expected 0x52444849, found 0xFF014849\",\"rule\":\"BOOT_CHECK_MAGIC\"},"
         "{\"check\":\"fixedOneA\",\"expected\":1,\"found\":2,\"message\":\"fixedOneA: expected 1, found "
         "2\",\"rule\":\"BOOT_CHECK_FIXED_ONE_A\"},"
         "{\"check\":\"reservedA\",\"expected\":\"0x00000000\",\"found\":\"0xDEADBEEF\","
         "\"message\":\"reservedA: expected 0x00000000, found 0xDEADBEEF\",\"rule\":\"BOOT_CHECK_RESERVED\"},"
         "{\"check\":\"zero fill\",\"expected\":0,\"found\":5,\"message\":\"zero fill: expected 988 zero bytes after "
         "payloadCrc, found 2 nonzero, the first 0x05 at header offset 36\",\"rule\":\"BOOT_CHECK_ZERO_FILL\"},"
         "{\"check\":\"image length\",\"expected\":1124,\"found\":1125,\"message\":\"image length: expected 1124 "
         "bytes (1024 + payloadSize), found at least 1125\",\"rule\":null},"
         "{\"check\":\"payloadCrc\",\"expected\":\"0xCAFEF00D\",\"found\":\"0x12345678\","
         "\"message\":\"payloadCrc: expected 0xCAFEF00D (computed over the payload), found "
         "0x12345678\",\"rule\":\"BOOT_CHECK_CRC\"}],"
         "\"schema\":1,\"rules\":230,\"offset\":0,\"slotSize\":null,\"fill\":null,\"afterImage\":null,"
         "\"hint\":null,\"summary\":null,\"hints\":[],\"program\":null,\"programHint\":null,\"headerElsewhere\":null,"
         "\"imageBase64\":null}"
         "\n"},
        {"shorter than the header", "stub.img", bytes(100, 0), false,
         "image: stub.img\n"
         "image length:  100\n"
         "problem: image length: expected at least 1024 bytes (the header), found 100\n"
         "summary: the slot is erased (all 0x00)\n"
         "verdict: invalid (1 problem)\n",
         nullptr},
    };
    for (const auto& c : cases) {
        report_run run;
        ASSERT_NO_FATAL_FAILURE(run_report(c, &run));
        const inspect_scan_result& scan = run.scan;
        if (c.text != nullptr) {
            EXPECT_EQ(inspect_report_text(c.path, &scan.header, &scan.facts, &run.problems), c.text) << c.what;
        }
        if (c.json != nullptr) {
            EXPECT_EQ(inspect_report_json(c.path, &scan.header, &scan.facts, &run.problems), c.json) << c.what;
        }
    }
}

} // namespace
