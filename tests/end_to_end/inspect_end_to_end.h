// The inspector's end-to-end fixture, shared by its cases for every platform
// and its POSIX ones: images made by the real packager, the inspector run on
// them in the test's own directory, and the full report on the image of
// "abc". Outside an anonymous namespace, so that both files' cases are one
// GoogleTest suite on one fixture.
#pragma once

#include "end_to_end/end_to_end.h"
// The writer names a parameter `bytes`, as these tests name their byte
// vectors.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "shared/elf_writer.h"
#pragma GCC diagnostic pop

#include <cstdio>
#include <string>
#include <vector>

class InspectRun : public GlimbrelRun {
protected:
    // An image made by glimbrel itself.
    bytes pack(const bytes& payload, const std::string& address = "0x8000000")
    {
        write_file(dir_ / "payload.bin", payload);
        const auto packed = run({"payload.bin", address});
        EXPECT_EQ(packed.exitStatus, 0u);
        return read_file(image_path());
    }

    run_result inspect(const std::vector<std::string>& args, const run_options& options = {})
    {
        return run_inspector(dir_, args, options);
    }
};

// A dump of flash holding `image` in a slot, and what the inspector must say
// of it: the report's lines from "image length:" on, and the exit status.
struct dump_case {
    const char* what;
    std::vector<std::string> options; // before the dump's name
    bytes dump;
    std::vector<std::string> lines;
    std::uint32_t status;
};

// The dumps made of `image`, a real 1392-byte image (368 payload bytes) as
// the Cortex-M example's is: erased slots of 64 KiB, stray bytes in the fill,
// slots as long as the image and one byte shorter, and a whole flash with
// the slot at an offset between other data. The same cases run from files
// and through a pipe.
inline std::vector<dump_case> dump_cases(const bytes& image)
{
    constexpr std::size_t slot = 64 * 1024;
    const auto in_slot = [&](std::uint8_t fill) {
        bytes dump = image;
        dump.resize(slot, fill);
        return dump;
    };
    bytes first_stray = in_slot(0xFF);
    first_stray[image.size()] = 0x00;
    bytes last_stray = in_slot(0xFF);
    last_stray[slot - 1] = 0x7E;
    bytes flash = random_payload(0x8000, 61); // a bootloader before the slot
    const bytes slot_bytes = in_slot(0xFF);
    flash.insert(flash.end(), slot_bytes.begin(), slot_bytes.end());
    const bytes after = random_payload(5000, 67); // another slot's data after it
    flash.insert(flash.end(), after.begin(), after.end());
    bytes behind = random_payload(0x8000, 71);
    behind.insert(behind.end(), image.begin(), image.end());
    const std::vector<std::string> valid_slot = {"image length:  1392",
                                                 "offset:        0",
                                                 "slot size:     65536",
                                                 "fill:          0xFF",
                                                 "after image:   64144 bytes, all 0xFF",
                                                 "verdict: valid"};
    return {
        {"erased to 0xFF", {"--slot-size", "64K"}, in_slot(0xFF), valid_slot, 0},
        {"erased to 0x00",
         {"--slot-size", "0x10000", "--fill", "0x00"},
         in_slot(0x00),
         {"image length:  1392", "offset:        0", "slot size:     65536", "fill:          0x00",
          "after image:   64144 bytes, all 0x00", "verdict: valid"},
         0},
        {"erased to 0x00, checked for 0xFF",
         {"--slot-size=65536"},
         in_slot(0x00),
         {"image length:  1392", "offset:        0", "slot size:     65536", "fill:          0xFF",
          "after image:   64144 bytes, 64144 not 0xFF, the first 0x00 at slot offset 1392",
          "problem: slot fill: expected 64144 bytes of 0xFF after the image up to the slot's end, found 64144 that "
          "differ, the first 0x00 at slot offset 1392",
          "hint: the slot's rest is all 0x00, not the fill 0xFF: try --fill 0x00", "verdict: invalid (1 problem)"},
         1},
        {"stray byte first in the fill",
         {"--slot-size", "64K"},
         first_stray,
         {"image length:  1392", "offset:        0", "slot size:     65536", "fill:          0xFF",
          "after image:   64144 bytes, 1 not 0xFF, the first 0x00 at slot offset 1392",
          "problem: slot fill: expected 64144 bytes of 0xFF after the image up to the slot's end, found 1 that "
          "differ, the first 0x00 at slot offset 1392",
          "verdict: invalid (1 problem)"},
         1},
        {"stray byte last in the slot",
         {"--slot-size", "64K"},
         last_stray,
         {"image length:  1392", "offset:        0", "slot size:     65536", "fill:          0xFF",
          "after image:   64144 bytes, 1 not 0xFF, the first 0x7E at slot offset 65535",
          "problem: slot fill: expected 64144 bytes of 0xFF after the image up to the slot's end, found 1 that "
          "differ, the first 0x7E at slot offset 65535",
          "verdict: invalid (1 problem)"},
         1},
        {"image as long as the slot",
         {"--slot-size", "1392"},
         image,
         {"image length:  1392", "offset:        0", "slot size:     1392", "fill:          0xFF",
          "after image:   0 bytes, all 0xFF", "verdict: valid"},
         0},
        {"image one byte longer than the slot",
         {"--slot-size", "1391"},
         image,
         {"image length:  1391", "offset:        0", "slot size:     1391", "fill:          0xFF",
          "after image:   none (the image does not end in the slot)",
          "problem: image length: expected at most 1391 bytes (the slot), found 1392 (1024 + payloadSize)",
          "verdict: invalid (1 problem)"},
         1},
        {"whole flash, the slot at an offset",
         {"--offset", "0x8000", "--slot-size", "64K"},
         flash,
         {"image length:  1392", "offset:        32768", "slot size:     65536", "fill:          0xFF",
          "after image:   64144 bytes, all 0xFF", "verdict: valid"},
         0},
        {"image at an offset, to the end of the file",
         {"--offset", "32K"},
         behind,
         {"image length:  1392", "offset:        32768", "verdict: valid"},
         0},
    };
}

// A whole flash for --scan: a bootloader's 8 KiB (text with neither fill
// value in it), erased to 0x4000, `first` there, erased to 0x8000, then the
// first 3000 bytes of `second` with its reservedA damaged, cut off by the
// end of the file.
inline bytes scan_dump(const bytes& first, const bytes& second)
{
    bytes dump;
    const std::string code = "bootloader code ";
    while (dump.size() < 0x2000) {
        dump.insert(dump.end(), code.begin(), code.end());
    }
    dump.resize(0x4000, 0xFF);
    dump.insert(dump.end(), first.begin(), first.end());
    dump.resize(0x8000, 0xFF);
    dump.insert(dump.end(), second.begin(), second.begin() + 3000);
    dump[0x8000 + 25] = 0x05;
    return dump;
}

// The text report's lines on scan_dump of a 368-byte payload at 0x20004000
// and a 5000-byte one at 0x08000000, after its "dump:" line.
inline const std::string s_scanDumpRegions =
    "0x00000000  data      8192 bytes, no image\n"
    "0x00002000  erased    8192 bytes of 0xFF\n"
    "0x00004000  image     1392 bytes, load 0x20004000, payload 368 bytes, CRC right, fits, valid\n"
    "0x00004570  erased    14992 bytes of 0xFF\n"
    "0x00008000  image     3000 bytes, load 0x08000000, payload 5000 bytes, CRC not computed, cut off by the end of "
    "the file, invalid (reservedA, image length)\n"
    "scan: 2 images, 1 valid\n";

// The report's lines from the one starting with `first` on, line ends
// dropped.
inline std::vector<std::string> report_lines_from(const std::string& report, const std::string& first)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    bool found = false;
    for (std::size_t end = report.find('\n'); end != std::string::npos; end = report.find('\n', start)) {
        std::string line = report.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        found = found || line.rfind(first, 0) == 0;
        if (found) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

// The report on the image of "abc" at 0x08000000, named `name`.
inline std::string abc_report(const std::string& name)
{
    return "image: " + name + "\n" +
           "magic:         0x52444849 \"IHDR\"\n"
           "loadAddress:   0x08000000\n"
           "fixedOneA:     1\n"
           "payloadSize:   3\n"
           "fixedOneB:     1\n"
           "payloadOffset: 1024\n"
           "reservedA:     0x00000000\n"
           "reservedB:     0x00000000\n"
           "payloadCrc:    0x7D127CFF\n"
           "computed CRC:  0x7D127CFF\n"
           "image length:  1027\n"
           "verdict: valid\n";
}

// A program for --elf as a linker lays one out for a flash: .text at
// 0x08000000 with a run of 0xFF (a linker script's FILL) at offset 100,
// .data 1 MiB above it, so that the gap between them spans more than one of
// the inspector's reads, and .bss, which has no bytes in the image. `image`
// is its binary image as objcopy -O binary makes it, put together here from
// the section bytes.
struct program_fixture {
    bytes elf;
    bytes text;
    bytes data;
    bytes image;
};

inline constexpr std::uint32_t s_programText = 0x08000000u;
inline constexpr std::uint32_t s_programData = 0x08100000u;

inline program_fixture make_program_fixture()
{
    program_fixture fixture;
    fixture.text = random_payload(1000, 97);
    std::fill(fixture.text.begin() + 100, fixture.text.begin() + 116, std::uint8_t{0xFF});
    fixture.data = random_payload(200, 101);
    elf_writer_program program;
    elf_writer_section text;
    text.name = ".text";
    text.flags = elf_writer_shf_alloc | elf_writer_shf_execinstr;
    text.address = s_programText;
    text.bytes = fixture.text;
    elf_writer_section data;
    data.name = ".data";
    data.flags = elf_writer_shf_alloc | elf_writer_shf_write;
    data.address = s_programData;
    data.bytes = fixture.data;
    elf_writer_section bss;
    bss.name = ".bss";
    bss.type = elf_writer_sht_nobits;
    bss.flags = elf_writer_shf_alloc | elf_writer_shf_write;
    bss.address = s_programData + 0x100;
    bss.size = 0x400;
    program.sections = {text, data, bss};
    elf_writer_segment flash;
    flash.paddr = s_programText;
    flash.sections = {0};
    elf_writer_segment ram;
    ram.paddr = s_programData;
    ram.sections = {1, 2};
    ram.flags = 0x6; // PF_R | PF_W
    program.segments = {flash, ram};
    fixture.elf = elf_writer_write(program).bytes;
    fixture.image = fixture.text;
    fixture.image.resize(s_programData - s_programText, 0x00);
    fixture.image.insert(fixture.image.end(), fixture.data.begin(), fixture.data.end());
    return fixture;
}

// The text report of --compare, its five lines.
inline std::string compare_report(const std::string& image, const std::string& other, const std::string& first,
                                  std::uint64_t differing)
{
    return console("image: " + image + "\nother: " + other + "\nfirst difference: " + first + "\ndiffering bytes: " +
                   std::to_string(differing) + "\ncompare: " + (differing == 0 ? "equal" : "differ") + "\n");
}

inline std::string hex8(std::uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
    return text;
}
