// The ELF reader against objcopy -O binary: real programs linked by each
// cross toolchain (the fixtures built at configure time), and exact files
// from the test writer for the rules of load addresses, each case's expected
// image as objcopy made it of the same file. Then malformed files, each
// refused with its problem, and the image queries.
#include "elf/elf_program.h"
#include "shared/elf_writer.h"

#include "elf_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

// An unreadable file is a recorded failure and an empty result, not an early exit: the fatal
// ASSERT macros need a function returning void. The caller's own checks then stop the test.
std::vector<std::uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a fixed-width hexadecimal field: on a line starting "S315", position 2 with 2 digits gives
// 0x15 = 21. A line too short to reach the field, or one without hex digits there, makes substr or
// stoul throw, which fails the test.
unsigned hex_value(const std::string& text, std::size_t at, std::size_t digits)
{
    return static_cast<unsigned>(std::stoul(text.substr(at, digits), nullptr, 16));
}

// The data records of objcopy's S-records (S3, 32-bit addresses), laid out
// from the lowest address: an image made independently of the binary one,
// and the lowest load address, which the binary image does not carry.
struct srec_image {
    // Starts at the largest value so that the first record's address replaces it under std::min.
    // With no S3 record it stays there and bytes stays empty.
    std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint8_t> bytes;
};
srec_image read_srec(const std::string& path)
{
    struct record {
        std::uint64_t address;
        std::vector<std::uint8_t> data;
    };
    std::vector<record> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Files with CRLF line ends keep the carriage return when read on a system that does not
        // translate it.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Other record types, such as the header and the terminator, carry no image bytes and are
        // skipped.
        if (line.rfind("S3", 0) != 0) {
            continue;
        }
        const unsigned count = hex_value(line, 2, 2); // address, data and checksum bytes
        record r{hex_value(line, 4, 8), {}};
        // The count covers 4 address bytes, the data and 1 checksum byte, so a count of 21 means
        // 16 data bytes. Adding 5 to i, where count - 5 could wrap in unsigned arithmetic, leaves
        // a short record with no data.
        for (unsigned i = 0; i + 5 < count; ++i) {
            // Data begins at character 12, after 2 for the type, 2 for the count and 8 for the
            // address. The checksum is neither read nor verified.
            r.data.push_back(static_cast<std::uint8_t>(hex_value(line, 12 + 2 * i, 2)));
        }
        records.push_back(r);
    }
    srec_image image;
    // The lowest address must be known before anything is placed, since each offset is measured
    // from it. The two passes also let the records come in any order.
    for (const record& r : records) {
        image.lowest = std::min(image.lowest, r.address);
    }
    for (const record& r : records) {
        const auto at = static_cast<std::size_t>(r.address - image.lowest);
        // Growing fills with zeros, so a gap between records becomes zero bytes. Records of 4
        // bytes at 0x1000 and 2 bytes at 0x1008 give 10 bytes, with 4 to 7 zero.
        if (image.bytes.size() < at + r.data.size()) {
            image.bytes.resize(at + r.data.size());
        }
        std::copy(r.data.begin(), r.data.end(), image.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return image;
}

// The whole image, asked for in pieces of `piece` bytes so that copies start
// and end inside sections and gaps.
std::vector<std::uint8_t> image_of(const elf_program& program, const std::vector<std::uint8_t>& file, std::size_t piece)
{
    std::vector<std::uint8_t> image(static_cast<std::size_t>(program.imageSize));
    for (std::size_t at = 0; at < image.size(); at += piece) {
        // The last piece is cut to what remains: 19 bytes in pieces of 7 are asked for as 7, 7 and
        // 5.
        const std::size_t count = std::min(piece, image.size() - at);
        elf_program_image_bytes(&program, file.data(), at, image.data() + at, count);
    }
    return image;
}

// The parameter is the common stem of a fixture's .elf, .bin and .srec files, and its text also
// tells the test which class and byte order to expect.
class ElfProgramFixture : public testing::TestWithParam<const char*> {};

TEST_P(ElfProgramFixture, ImageAndLowestAddressAreObjcopys)
{
    const std::string base = std::string(elf_fixture_folder) + "/" + GetParam();
    const std::vector<std::uint8_t> file = read_file(base + ".elf");
    const std::vector<std::uint8_t> binary = read_file(base + ".bin");
    const srec_image srec = read_srec(base + ".srec");
    ASSERT_FALSE(binary.empty());
    // The references are compared with each other first, so that a later mismatch points at the
    // reader and not at a bad fixture.
    ASSERT_EQ(srec.bytes, binary) << "objcopy's two references disagree";

    elf_program program{};
    std::string problem;
    ASSERT_TRUE(elf_program_read(file.data(), file.size(), &program, &problem)) << problem;
    const std::string name = GetParam();
    // The expected class and byte order come from the name's prefix, so a fixture for a new 64-bit
    // or big-endian target has to be added to these conditions. elfClass is the width in bits, 32
    // or 64, not the code stored in the ELF file.
    const bool is64 = name.rfind("aarch64", 0) == 0 || name.rfind("s390x", 0) == 0;
    const bool big = name.rfind("arm32be", 0) == 0 || name.rfind("s390x", 0) == 0;
    EXPECT_EQ(program.elfClass, is64 ? 64 : 32);
    EXPECT_EQ(program.bigEndian, big);
    EXPECT_EQ(program.lowestAddress, srec.lowest);
    EXPECT_EQ(program.imageSize, binary.size());
    EXPECT_EQ(image_of(program, file, binary.size()), binary);
    // One call for the whole image, then calls of 7 bytes, whose boundaries fall inside words and
    // sections; both must give the same bytes.
    EXPECT_EQ(image_of(program, file, 7), binary);

    // .data: in RAM but loaded from flash after .far, or at its own address.
    std::vector<std::string> names;
    for (const elf_program_section& s : program.sections) {
        names.push_back(s.name);
    }
    // Names come in load order, which puts .data last. The zeroed and NOLOAD data of the fixture
    // program have no bytes in the file and so must not appear.
    const std::vector<std::string> expected_names = {".text", ".rodata", ".far", ".data"};
    EXPECT_EQ(names, expected_names);
    const elf_program_section& data = program.sections.back();
    // The three 4-byte elements of counter in the fixture program.
    EXPECT_EQ(data.size, 12u);
    if (name.find("flash_ram") != std::string::npos) {
        EXPECT_EQ(program.lowestAddress, 0x08000000u);
        // A bound on the load address tells the two addresses of .data apart: its run address is
        // in RAM, but its initial bytes have to be reported next to the code in flash.
        EXPECT_LT(data.loadAddress, 0x08010000u);
    }
}

// Fixtures are left out where a toolchain is missing, which configure reports.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ElfProgramFixture);
std::vector<const char*> fixture_names()
{
    std::vector<const char*> names;
    // The array ends with a null pointer. If that is its first element the vector is empty and the
    // suite has no instances.
    for (const char* const* name = elf_fixture_names; *name != nullptr; ++name) {
        names.push_back(*name);
    }
    return names;
}
INSTANTIATE_TEST_SUITE_P(Toolchains, ElfProgramFixture, testing::ValuesIn(fixture_names()),
                         [](const testing::TestParamInfo<const char*>& param) {
                             std::string name = param.param;
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so dashes are replaced. Names must still differ
                             // after that, because duplicate test names are refused.
                             for (char& c : name) {
                                 c = (c == '-') ? '_' : c;
                             }
                             return name;
                         });

// Defaults describe an allocated section with contents, the kind that belongs in the image; cases
// pass another type or flags to step outside that. Size, offset and alignment are set on the
// result where a case needs them.
elf_writer_section section(const char* name, std::uint64_t address, std::vector<std::uint8_t> bytes,
                           std::uint32_t type = elf_writer_sht_progbits, std::uint64_t flags = elf_writer_shf_alloc)
{
    elf_writer_section s;
    s.name = name;
    s.address = address;
    s.bytes = std::move(bytes);
    s.type = type;
    s.flags = flags;
    return s;
}

// The numbers in sections index the writer program's own list from 0. In the written file the same
// section has a header index one higher, because header 0 is the null section.
elf_writer_segment segment(std::vector<std::size_t> sections, std::uint64_t paddr,
                           std::uint32_t type = elf_writer_pt_load)
{
    elf_writer_segment s;
    s.sections = std::move(sections);
    s.paddr = paddr;
    s.type = type;
    return s;
}

// Bytes expected at an offset from the start of the image, that is, load address less the lowest
// load address.
struct placed_bytes {
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
};

// A file from the writer, the load address objcopy gave each section (in
// load order) and the image it wrote, as objdump -h and xxd showed them.
struct lma_case {
    const char* what;
    elf_writer_program program;
    // Must not be empty, and the lowest address comes first: the test takes its front as the
    // expected lowestAddress.
    std::vector<std::pair<std::string, std::uint64_t>> loadAddresses;
    std::uint64_t imageSize;
    std::vector<placed_bytes> image; // zero elsewhere
};

// Code at 0x1000 and data that runs at 0x20000000 but is loaded from 0x1010, right behind the code
// in flash. Written for either class and byte order, it must give the same load addresses and
// image.
elf_writer_program flash_and_ram(std::uint8_t elf_class, bool big_endian)
{
    elf_writer_program p;
    p.elfClass = elf_class;
    p.bigEndian = big_endian;
    p.sections = {
        section(".text", 0x1000, {1, 2, 3, 4, 5, 6, 7, 8}, elf_writer_sht_progbits,
                elf_writer_shf_alloc | elf_writer_shf_execinstr),
        section(".data", 0x20000000, {9, 10, 11}, elf_writer_sht_progbits, elf_writer_shf_alloc | elf_writer_shf_write),
        section(".bss", 0x20000004, {}, elf_writer_sht_nobits, elf_writer_shf_alloc | elf_writer_shf_write)};
    // A NOBITS section has no bytes to take a size from, so its size in memory is given directly.
    p.sections[2].size = 16;
    // .bss shares the segment of .data: it takes memory there but adds nothing to the image.
    p.segments = {segment({0}, 0x1000), segment({1, 2}, 0x1010)};
    return p;
}

std::vector<lma_case> lma_cases()
{
    std::vector<lma_case> cases;
    const std::vector<std::pair<std::string, std::uint64_t>> flash_ram_lmas = {{".text", 0x1000}, {".data", 0x1010}};
    // .data starts 0x1010 - 0x1000 = 0x10 into the image and has 3 bytes, hence the size 0x13.
    // Bytes 8 to 0xF are a gap and stay zero; .bss is not listed.
    const std::vector<placed_bytes> flash_ram_image = {{0, {1, 2, 3, 4, 5, 6, 7, 8}}, {0x10, {9, 10, 11}}};
    cases.push_back(
        {"ELF32 LE, .data loaded from flash", flash_and_ram(32, false), flash_ram_lmas, 0x13, flash_ram_image});
    cases.push_back(
        {"ELF32 BE, .data loaded from flash", flash_and_ram(32, true), flash_ram_lmas, 0x13, flash_ram_image});
    cases.push_back(
        {"ELF64 LE, .data loaded from flash", flash_and_ram(64, false), flash_ram_lmas, 0x13, flash_ram_image});
    cases.push_back(
        {"ELF64 BE, .data loaded from flash", flash_and_ram(64, true), flash_ram_lmas, 0x13, flash_ram_image});
    {
        elf_writer_program p;
        p.sections = {section(".a", 0x1000, {1, 1}), section(".b", 0x3000, {2, 2})};
        // Zero in the p_paddr of all of several loads counts as "not filled in", so the addresses
        // of the sections are used. The image runs from 0x1000 to 0x3002, which is 0x2002 bytes.
        p.segments = {segment({0}, 0), segment({1}, 0)};
        cases.push_back({"every p_paddr 0 over two loads: the VMAs",
                         p,
                         {{".a", 0x1000}, {".b", 0x3000}},
                         0x2002,
                         {{0, {1, 1}}, {0x2000, {2, 2}}}});
    }
    {
        elf_writer_program p;
        p.sections = {section(".a", 0x1000, {1, 1}), section(".b", 0x1010, {2, 2})};
        p.sections[1].align = 16; // file offsets 0x54 and 0x60
        // With a single load, p_paddr 0 is taken as a real address. .b then loads at 0x60 - 0x54 =
        // 0xC, not at the address difference 0x10, and the image is 0xC + 2 = 0xE bytes.
        p.segments = {segment({0, 1}, 0)};
        cases.push_back({"one load with p_paddr 0: the file offsets within it",
                         p,
                         {{".a", 0}, {".b", 0xC}},
                         0xE,
                         {{0, {1, 1}}, {0xC, {2, 2}}}});
    }
    {
        elf_writer_program p;
        p.sections = {section(".a", 0x1000, {1, 1}), section(".b", 0x1100, {2, 2})};
        // .b follows the two bytes of .a directly in the file, so it loads at 0x8000 + 2 although
        // its address is 0x100 higher. The image has no gap.
        p.segments = {segment({0, 1}, 0x8000)};
        cases.push_back({"p_paddr plus the file offset, not the address offset",
                         p,
                         {{".a", 0x8000}, {".b", 0x8002}},
                         4,
                         {{0, {1, 1, 2, 2}}}});
    }
    {
        elf_writer_program p;
        p.sections = {section(".a", 0x1000, {1, 1}), section(".b", 0x3000, {2, 2})};
        // .b belongs to no segment and keeps 0x3000, below the 0x8000 given to .a. The result is
        // therefore in the reverse of file order, with .a at offset 0x8000 - 0x3000 = 0x5000.
        p.segments = {segment({0}, 0x8000)};
        cases.push_back({"outside every segment: the VMA",
                         p,
                         {{".b", 0x3000}, {".a", 0x8000}},
                         0x5002,
                         {{0, {2, 2}}, {0x5000, {1, 1}}}});
    }
    {
        elf_writer_program p;
        p.sections = {section(".a", 0x1000, {1, 1}), section(".b", 0x9000, {2, 2})};
        // The second load covers .b's file bytes, but not its address.
        elf_writer_segment wide;
        // Set by hand because no section list describes this segment. It spans addresses 0x1000 to
        // 0x1FFF, so it holds .a too, but the earlier segment decides and .a loads at 0x5000. .b
        // at 0x9000 is outside in memory and keeps its own address.
        wide.vaddr = 0x1000;
        wide.paddr = 0x7000;
        wide.filesz = 0x2000;
        wide.memsz = 0x1000;
        p.segments = {segment({0}, 0x5000), wide};
        cases.push_back({"the first segment holding it wins; file bytes alone do not place it",
                         p,
                         {{".a", 0x5000}, {".b", 0x9000}},
                         0x4002,
                         {{0, {1, 1}}, {0x4000, {2, 2}}}});
    }
    {
        elf_writer_program p;
        p.sections = {section(".a", 0x1000, {1, 1}), section(".b", 0x3000, {2, 2})};
        // Were this segment counted, there would be two loads with p_paddr 0 and .a would move to
        // its address 0x1000. Left out of the count, the single remaining load places .a at 0.
        // Having no bytes, it cannot hold .b either.
        elf_writer_segment empty;
        empty.vaddr = 0x3000;
        p.segments = {segment({0}, 0), empty};
        cases.push_back({"an empty load does not count toward the p_paddr 0 rule",
                         p,
                         {{".a", 0}, {".b", 0x3000}},
                         0x3002,
                         {{0, {1, 1}}, {0x3000, {2, 2}}}});
    }
    {
        elf_writer_program p;
        p.sections = {section(".a", 0x1000, {1, 1}), section(".tdata", 0x1002, {7, 7}, elf_writer_sht_progbits,
                                                             elf_writer_shf_alloc | elf_writer_shf_tls)};
        // .tdata lies in both segments. The PT_LOAD would put it at 0x5000 plus 2 for the bytes of
        // .a; the PT_TLS entry takes precedence and gives 0x6000, which leaves a gap up to offset
        // 0x1000.
        p.segments = {segment({0, 1}, 0x5000), segment({1}, 0x6000, elf_writer_pt_tls)};
        cases.push_back({"TLS data takes its PT_TLS segment",
                         p,
                         {{".a", 0x5000}, {".tdata", 0x6000}},
                         0x1002,
                         {{0, {1, 1}}, {0x1000, {7, 7}}}});
    }
    {
        elf_writer_program p;
        p.sections = {section(".a", 0x1000, {1, 1}), section(".b", 0x1010, {2, 2})};
        // .a is at file offset 0x54, so .b lies 0x200 - 0x54 = 0x1AC further on and loads at
        // 0xFFFFFF00 + 0x1AC = 0x1000000AC. Keeping the sum to 32 bits would place .b below .a.
        p.sections[1].offset = 0x200;
        p.segments = {segment({0, 1}, 0xFFFFFF00)};
        cases.push_back({"ELF32 load addresses run past 2^32 as in BFD",
                         p,
                         {{".a", 0xFFFFFF00}, {".b", 0x1000000ACu}},
                         0x1AE,
                         {{0, {1, 1}}, {0x1AC, {2, 2}}}});
    }
    {
        elf_writer_program p;
        // A relocatable file normally has no program headers, so there is nothing but the section
        // addresses to place its contents by.
        p.type = 1; // ET_REL
        p.sections = {section(".a", 0x1000, {1, 1}), section(".b", 0x1004, {2, 2})};
        cases.push_back(
            {"an object file: the VMAs", p, {{".a", 0x1000}, {".b", 0x1004}}, 6, {{0, {1, 1}}, {4, {2, 2}}}});
    }
    {
        elf_writer_program p;
        // .n has type 0, .z no bytes and .c no alloc flag, so these three drop out. .note has type
        // 7 and stays: what counts is being allocated with contents, not being PROGBITS.
        p.sections = {section(".a", 0x1000, {1, 1}), section(".n", 0x1004, {3, 3}, 0), section(".z", 0x1008, {}),
                      section(".note", 0x100C, {5, 5}, 7), section(".c", 0x1010, {4, 4}, elf_writer_sht_progbits, 0)};
        cases.push_back({"empty, inactive and unallocated sections are left out",
                         p,
                         {{".a", 0x1000}, {".note", 0x100C}},
                         0xE,
                         {{0, {1, 1}}, {0xC, {5, 5}}}});
    }
    {
        elf_writer_program p;
        // Two symbols of 16 bytes, the null one and one of value 0x77.
        std::vector<std::uint8_t> symbols(32, 0);
        // Byte 20 is 4 bytes into the second 16-byte symbol, where ELF32 keeps its value. In the
        // shared object it appears at image offset 0x10 + 20 = 0x24.
        symbols[20] = 0x77;
        p.sections = {section(".a", 0x1000, {1, 1}), section(".symtab", 0x1010, symbols, 2)};
        // Header 3 is the name table, after the null header, .a and .symtab. The link, info and
        // entsize values give the table the form of a real one.
        p.sections[1].link = 3; // the name table stands in for the symbols' string table
        p.sections[1].info = 1;
        p.sections[1].entsize = 16;
        cases.push_back(
            {"an allocated symbol table is left out of an executable", p, {{".a", 0x1000}}, 2, {{0, {1, 1}}}});
        // The case added above holds its own copy of p, so changing the type here affects only the
        // next one.
        p.type = 3; // ET_DYN
        cases.push_back({"but kept in a shared object",
                         p,
                         {{".a", 0x1000}, {".symtab", 0x1010}},
                         0x30,
                         {{0, {1, 1}}, {0x24, {0x77}}}});
    }
    return cases;
}

TEST(ElfProgramRead, LoadAddressesAndImageAreObjcopys)
{
    // A failed ASSERT ends the whole loop, not just the current case; the trace names the case it
    // stopped in.
    for (const lma_case& c : lma_cases()) {
        SCOPED_TRACE(c.what);
        const elf_writer_file file = elf_writer_write(c.program);
        elf_program program{};
        std::string problem;
        ASSERT_TRUE(elf_program_read(file.bytes.data(), file.bytes.size(), &program, &problem)) << problem;
        std::vector<std::pair<std::string, std::uint64_t>> lmas;
        for (const elf_program_section& s : program.sections) {
            lmas.emplace_back(s.name, s.loadAddress);
        }
        // Comparing the full list of pairs checks three things at once: which sections were kept,
        // their order and their load addresses.
        EXPECT_EQ(lmas, c.loadAddresses);
        EXPECT_EQ(program.lowestAddress, c.loadAddresses.front().second);
        EXPECT_EQ(program.elfClass, c.program.elfClass);
        EXPECT_EQ(program.bigEndian, c.program.bigEndian);
        // Checked before the images are built, because a wrong imageSize would otherwise set the
        // size of the next allocations.
        ASSERT_EQ(program.imageSize, c.imageSize);
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(c.imageSize));
        for (const placed_bytes& piece : c.image) {
            std::copy(piece.bytes.begin(), piece.bytes.end(),
                      expected.begin() + static_cast<std::ptrdiff_t>(piece.offset));
        }
        // Pieces of 3 bytes split the sections and gaps of these small images at uneven places.
        EXPECT_EQ(image_of(program, file.bytes, 3), expected);
    }
}

// ELF moves counts too large for the header into section 0: e_shnum 0 means the count is in
// sh_size, and e_shstrndx 0xFFFF means the name table's index is in sh_link. The file is small,
// but the reader must follow the redirection all the same.
TEST(ElfProgramRead, ExtendedNumberingInSectionZero)
{
    elf_writer_program p;
    p.elfClass = 64;
    p.sections = {section(".a", 0x1000, {1, 1}), section(".b", 0x1004, {2, 2})};
    elf_writer_file file = elf_writer_write(p);
    elf_writer_patch(&file, false, 0, elf_writer_ehdr_field(64, "e_shnum"), 0);
    elf_writer_patch(&file, false, 0, elf_writer_ehdr_field(64, "e_shstrndx"), 0xFFFF);
    // Section 0 is the first header, so its fields are at shoff itself. The count 4 is the null
    // section, .a, .b and the name table, which has index 3.
    elf_writer_patch(&file, false, file.shoff, elf_writer_shdr_field(64, "sh_size"), 4);
    elf_writer_patch(&file, false, file.shoff, elf_writer_shdr_field(64, "sh_link"), 3);
    elf_program program{};
    std::string problem;
    ASSERT_TRUE(elf_program_read(file.bytes.data(), file.bytes.size(), &program, &problem)) << problem;
    ASSERT_EQ(program.sections.size(), 2u);
    EXPECT_EQ(program.sections[1].name, ".b");
    EXPECT_EQ(program.imageSize, 6u);
}

TEST(ElfProgramRead, NamelessSectionsWithoutANameTable)
{
    elf_writer_program p;
    p.sectionNames = false;
    p.sections = {section(".a", 0x1000, {1, 1})};
    const elf_writer_file file = elf_writer_write(p);
    elf_program program{};
    std::string problem;
    ASSERT_TRUE(elf_program_read(file.bytes.data(), file.bytes.size(), &program, &problem)) << problem;
    ASSERT_EQ(program.sections.size(), 1u);
    EXPECT_EQ(program.sections[0].name, "");
    // Without a name, the label falls back to the header index, which is 1 for the first real
    // section because the null section is 0.
    EXPECT_EQ(elf_program_section_label(&program.sections[0]), "section 1");
}

// Hostile files: a valid ELF32 or ELF64 file from the writer, then one thing
// broken. Each must be refused with its problem, in bounded time and without
// reading outside the buffer (the asan preset runs these).
struct hostile_case {
    const char* what;
    std::uint8_t elfClass;
    // Gets the class so that one lambda can find a field in either layout. The lambdas capture
    // nothing, which lets them convert to this plain function pointer.
    void (*spoil)(elf_writer_file* file, std::uint8_t elf_class);
    const char* problem;
};

// The cases rely on this layout: header 1 is .text with 4 bytes, 2 is .data with 2, and 3 is the
// name table, 4 headers in all. The load addresses 0x1000 and 0x1004 adjoin without overlapping,
// so the file is good until a case spoils it. Adding or moving a section here changes the expected
// messages.
elf_writer_file hostile_base(std::uint8_t elf_class)
{
    elf_writer_program p;
    p.elfClass = elf_class;
    p.sections = {section(".text", 0x1000, {1, 2, 3, 4}), section(".data", 0x2000, {5, 6})};
    p.segments = {segment({0}, 0x1000), segment({1}, 0x1004)};
    return elf_writer_write(p);
}

void patch_header(elf_writer_file* file, std::uint8_t elf_class, const char* field, std::uint64_t value)
{
    elf_writer_patch(file, false, 0, elf_writer_ehdr_field(elf_class, field), value);
}

// The index counts the null section, so 1 is the first section of hostile_base and 0 reaches the
// fields used for extended numbering.
void patch_section(elf_writer_file* file, std::uint8_t elf_class, std::uint64_t index, const char* field,
                   std::uint64_t value)
{
    elf_writer_patch(file, false, file->shoff + index * elf_writer_shdr_size(elf_class),
                     elf_writer_shdr_field(elf_class, field), value);
}

// Each text is matched in full, so it also fixes which problem is reported first when a broken
// field could lead to several.
const hostile_case s_hostileCases[] = {
    {"empty file", 32,
     [](elf_writer_file* f, std::uint8_t) {
         f->bytes.clear();
     },
     "not an ELF file"},
    {"other magic", 32,
     [](elf_writer_file* f, std::uint8_t) {
         f->bytes[1] = 'e';
     },
     "not an ELF file"},
    {"magic alone", 32,
     [](elf_writer_file* f, std::uint8_t) {
         // The magic is intact but the class byte at index 4 is already missing, so the length has
         // to be checked before the class is read.
         f->bytes.resize(4);
     },
     "truncated: the ELF header ends past the end of the file"},
    {"ELF64 header cut short", 64,
     [](elf_writer_file* f, std::uint8_t) {
         // 60 bytes would be enough for the 52-byte ELF32 header but not for the 64 bytes of
         // ELF64: the limit has to follow the class.
         f->bytes.resize(60);
     },
     "truncated: the ELF header ends past the end of the file"},
    {"class 3", 32,
     [](elf_writer_file* f, std::uint8_t) {
         f->bytes[4] = 3;
     },
     "unknown ELF class 3 (neither 32- nor 64-bit)"},
    {"byte order 0", 64,
     [](elf_writer_file* f, std::uint8_t) {
         f->bytes[5] = 0;
     },
     "unknown ELF byte order 0 (neither little- nor big-endian)"},
    {"program header entries too small", 32,
     [](elf_writer_file* f, std::uint8_t c) {
         patch_header(f, c, "e_phentsize", 16);
     },
     "the program header size 16 is smaller than an ELF32 program header (32 bytes)"},
    {"program headers past the end", 64,
     [](elf_writer_file* f, std::uint8_t c) {
         // Leaves 8 bytes for two program headers of 56 bytes each.
         patch_header(f, c, "e_phoff", f->bytes.size() - 8);
     },
     "truncated: the program headers end past the end of the file"},
    {"program header offset wrapping", 64,
     [](elf_writer_file* f, std::uint8_t c) {
         // The offset is 2^64 - 8. Adding the 112 bytes of two headers wraps to 104, which is
         // inside the file, so a plain comparison of the sum would let this through.
         patch_header(f, c, "e_phoff", ~std::uint64_t{0} - 7);
     },
     "truncated: the program headers end past the end of the file"},
    {"65534 program headers in a small file", 32,
     [](elf_writer_file* f, std::uint8_t c) {
         // The largest count taken literally, one below the 0xFFFF that points to section 0. It
         // asks for 65534 * 32 bytes, about 2 MB.
         patch_header(f, c, "e_phnum", 0xFFFE);
     },
     "truncated: the program headers end past the end of the file"},
    {"extended program header count past the end", 64,
     [](elf_writer_file* f, std::uint8_t c) {
         patch_header(f, c, "e_phnum", 0xFFFF);
         // 2^32 - 1 headers of 56 bytes would be about 240 GB, so the count must be held against
         // the file size before anything is allocated or looped over for it.
         patch_section(f, c, 0, "sh_info", 0xFFFFFFFF);
     },
     "truncated: the program headers end past the end of the file"},
    {"extended program header count without section headers", 32,
     [](elf_writer_file* f, std::uint8_t c) {
         patch_header(f, c, "e_phnum", 0xFFFF);
         // The count is said to be in section 0, which is gone, so this has its own message.
         patch_header(f, c, "e_shoff", 0);
     },
     "the program header count is kept in section 0, but the file has no section headers"},
    {"section header entries too small", 64,
     [](elf_writer_file* f, std::uint8_t c) {
         // 40 bytes is the right size for an ELF32 section header, but too small for this ELF64
         // file.
         patch_header(f, c, "e_shentsize", 40);
     },
     "the section header size 40 is smaller than an ELF64 section header (64 bytes)"},
    {"section headers past the end", 32,
     [](elf_writer_file* f, std::uint8_t c) {
         patch_header(f, c, "e_shnum", 200);
     },
     "truncated: the section headers end past the end of the file"},
    {"section header offset wrapping", 64,
     [](elf_writer_file* f, std::uint8_t c) {
         patch_header(f, c, "e_shoff", ~std::uint64_t{0} - 7);
     },
     "truncated: the section headers end past the end of the file"},
    {"extended section count of 2^64 - 1", 64,
     [](elf_writer_file* f, std::uint8_t c) {
         patch_header(f, c, "e_shnum", 0);
         // Multiplying this count by 64 wraps around 2^64, so the bound cannot rest on the plain
         // product.
         patch_section(f, c, 0, "sh_size", ~std::uint64_t{0});
     },
     "truncated: the section headers end past the end of the file"},
    {"extended section count of 0", 32,
     [](elf_writer_file* f, std::uint8_t c) {
         // The count is then looked up in section 0, whose sh_size is 0 in this file, so the
         // result is the same as having no section headers.
         patch_header(f, c, "e_shnum", 0);
     },
     "no loadable bytes: the file has no section headers"},
    {"no section headers", 64,
     [](elf_writer_file* f, std::uint8_t c) {
         patch_header(f, c, "e_shoff", 0);
     },
     "no loadable bytes: the file has no section headers"},
    {"name table index out of range", 32,
     [](elf_writer_file* f, std::uint8_t c) {
         patch_header(f, c, "e_shstrndx", 9);
     },
     "the section name table's index 9 is out of range (the file has 4 sections)"},
    {"extended name table index out of range", 64,
     [](elf_writer_file* f, std::uint8_t c) {
         patch_header(f, c, "e_shstrndx", 0xFFFF);
         patch_section(f, c, 0, "sh_link", 0x7FFFFFFF);
     },
     "the section name table's index 2147483647 is out of range (the file has 4 sections)"},
    {"name table past the end", 32,
     [](elf_writer_file* f, std::uint8_t c) {
         patch_section(f, c, 3, "sh_size", 0x10000);
     },
     "truncated: the section name table ends past the end of the file"},
    {"name table wrapping", 64,
     [](elf_writer_file* f, std::uint8_t c) {
         patch_section(f, c, 3, "sh_offset", ~std::uint64_t{0});
     },
     "truncated: the section name table ends past the end of the file"},
    {"name past the name table", 32,
     [](elf_writer_file* f, std::uint8_t c) {
         patch_section(f, c, 2, "sh_name", 0x1000);
     },
     "section 2's name starts past the end of the section name table"},
    {"name not terminated", 64,
     [](elf_writer_file* f, std::uint8_t c) {
         // The table's first name is ".text": end the table inside it.
         patch_section(f, c, 3, "sh_size", 4);
     },
     "section 1's name is not terminated within the section name table"},
    {"section bytes past the end", 32,
     [](elf_writer_file* f, std::uint8_t c) {
         patch_section(f, c, 2, "sh_size", 0x100000);
     },
     "truncated: section .data ends past the end of the file"},
    {"section offset wrapping", 64,
     [](elf_writer_file* f, std::uint8_t c) {
         // The offset is 2^64 - 2, and adding the 4 bytes of .text wraps to 2, which looks like a
         // place near the start of the file.
         patch_section(f, c, 1, "sh_offset", ~std::uint64_t{0} - 1);
     },
     "truncated: section .text ends past the end of the file"},
    {"load addresses wrapping", 64,
     [](elf_writer_file* f, std::uint8_t c) {
         // .text has 4 bytes but only 2 addresses are left below 2^64.
         elf_writer_patch(f, false, f->phoff, elf_writer_phdr_field(c, "p_paddr"), ~std::uint64_t{0} - 1);
     },
     "section .text at load address 0xfffffffffffffffe ends past the top of the address space"},
    {"overlapping sections", 32,
     [](elf_writer_file* f, std::uint8_t c) {
         // Patches the second program header, the one for .data. .text takes 0x1000 to 0x1003, so
         // the first shared address is 0x1002.
         elf_writer_patch(f, false, f->phoff + elf_writer_phdr_size(c), elf_writer_phdr_field(c, "p_paddr"), 0x1002);
     },
     "overlapping sections: .text and .data share load address 0x1002"},
    {"overlapping sections of an object file", 64,
     [](elf_writer_file* f, std::uint8_t c) {
         patch_header(f, c, "e_type", 1);
         // Sections of an unlinked object commonly all start at the same address, so for ET_REL
         // the message goes on to ask for the linked file; the executable in the case above gets
         // the short form.
         patch_section(f, c, 2, "sh_addr", 0x1000);
     },
     "overlapping sections: .text and .data share load address 0x1000; the file is an object file (ET_REL), not a "
     "linked program: give the ELF file the linker wrote"},
    {"nothing allocated", 64,
     [](elf_writer_file* f, std::uint8_t c) {
         patch_section(f, c, 1, "sh_flags", 0);
         // .text is no longer allocated and .data no longer has contents, while the name table was
         // never allocated, so no section is left for the image.
         patch_section(f, c, 2, "sh_type", elf_writer_sht_nobits);
     },
     "no loadable bytes: no allocated section has contents"},
};

TEST(ElfProgramRead, RefusesMalformedFilesWithTheirProblem)
{
    for (const hostile_case& c : s_hostileCases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so the damage from one does not carry over to the next.
        elf_writer_file file = hostile_base(c.elfClass);
        c.spoil(&file, c.elfClass);
        // An exact-size copy, so that AddressSanitizer sees any read past the end.
        const std::vector<std::uint8_t> bytes(file.bytes.begin(), file.bytes.end());
        elf_program program{};
        std::string problem;
        EXPECT_FALSE(elf_program_read(bytes.data(), bytes.size(), &program, &problem));
        EXPECT_EQ(problem, c.problem);
    }
}

TEST(ElfProgramRead, ManySegmentsAndSectionsAreBounded)
{
    // 65535 program headers (the most e_phnum holds before extended
    // numbering) against a few sections reads in a few milliseconds.
    elf_writer_program p;
    p.sections = {section(".a", 0x1000, {1, 1}), section(".b", 0x1004, {2, 2})};
    // All segments but the first hold .b, at the same load address. The image then runs from .a at
    // 0x8000 to the end of .b at 0x9002, which is 0x1002 bytes.
    p.segments.assign(65535, segment({1}, 0x9000));
    p.segments[0] = segment({0}, 0x8000);
    elf_writer_file file = elf_writer_write(p);
    elf_program program{};
    std::string problem;
    ASSERT_TRUE(elf_program_read(file.bytes.data(), file.bytes.size(), &program, &problem)) << problem;
    EXPECT_EQ(program.lowestAddress, 0x8000u);
    EXPECT_EQ(program.imageSize, 0x1002u);

    // 4097 sections in each of 4097 segments is past the bound on matching.
    elf_writer_program many;
    // 4097 * 4097 is 16785409 pairs, just over the limit of 4096 * 4096 = 16777216. The sections
    // are 2 bytes long and 2 apart, so they do not overlap and the limit is the only thing in the
    // way.
    for (int i = 0; i < 4097; ++i) {
        many.sections.push_back(section("", 0x1000 + 2 * static_cast<std::uint64_t>(i), {1, 1}));
    }
    many.sectionNames = false;
    many.segments.assign(4097, segment({0}, 0x1000));
    file = elf_writer_write(many);
    EXPECT_FALSE(elf_program_read(file.bytes.data(), file.bytes.size(), &program, &problem));
    EXPECT_EQ(problem, "too many sections and segments to match (over 16777216 pairs)");

    // Sections sharing one long name: each would copy it.
    elf_writer_program shared;
    shared.sections.push_back(section("", 0x1000, {1}));
    shared.sections[0].name.assign(300, 'n');
    for (int i = 1; i < 64; ++i) {
        shared.sections.push_back(section("", 0x1000 + static_cast<std::uint64_t>(i), {1}));
    }
    file = elf_writer_write(shared);
    // Header 0 is null and header 1 already has the long name, so the other 63 are pointed at it.
    // Offset 1 is the first name in the table, after the empty one at 0.
    for (std::uint64_t i = 2; i <= 64; ++i) {
        patch_section(&file, 32, i, "sh_name", 1);
    }
    // 64 names of 300 bytes come to 19200 bytes, far more than this small file holds. The problem
    // string still has the text of the previous refusal and must be replaced, not added to.
    EXPECT_FALSE(elf_program_read(file.bytes.data(), file.bytes.size(), &program, &problem));
    EXPECT_EQ(problem, "the section names add up to more bytes than the file holds");
}

// .text at 0x1000, a gap, .data at 0x1008, and .far at 2^40 past a gap no
// one could hold in memory.
struct query_fixture {
    elf_writer_file file;
    elf_program program;
};
query_fixture query_program()
{
    elf_writer_program p;
    p.elfClass = 64;
    // Without segments each section loads at its own address, so image offsets are addresses less
    // 0x1000: .text at 0, .data at 8 and .far at 2^40.
    p.sections = {section(".text", 0x1000, {1, 2, 3, 4}), section(".data", 0x1008, {5, 6}),
                  section(".far", 0x1000 + (std::uint64_t{1} << 40), {7, 8, 9})};
    query_fixture q{elf_writer_write(p), {}};
    std::string problem;
    EXPECT_TRUE(elf_program_read(q.file.bytes.data(), q.file.bytes.size(), &q.program, &problem)) << problem;
    return q;
}

TEST(ElfProgramImage, BytesAcrossSectionsGapsAndTheEnd)
{
    const query_fixture q = query_program();
    const std::uint64_t far = std::uint64_t{1} << 40;
    ASSERT_EQ(q.program.imageSize, far + 3);
    struct piece {
        std::uint64_t offset;
        std::vector<std::uint8_t> expected;
    };
    // Bytes in gaps and past the end must be written as zero. In the first piece, 4 to 7 are the
    // gap, 8 and 9 are .data, and 10 and 11 are the start of the long gap.
    const piece pieces[] = {
        {0, {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 0, 0}}, // both sections, the gap, past .data
        {3, {4, 0}},                               // from inside .text into the gap
        {9, {6}},                                  // inside .data
        {far - 2, {0, 0, 7, 8, 9, 0, 0}},          // into .far and past the end
        {far + 3, {0, 0}},                         // past the end
        {~std::uint64_t{0} - 1, {0, 0}},           // where offset + count would wrap
    };
    for (const piece& p : pieces) {
        SCOPED_TRACE(p.offset);
        // The 0xEE filling reveals zeros that were never written, and the exact size lets
        // AddressSanitizer catch a write past the requested count.
        std::vector<std::uint8_t> out(p.expected.size(), 0xEE);
        elf_program_image_bytes(&q.program, q.file.bytes.data(), p.offset, out.data(), out.size());
        EXPECT_EQ(out, p.expected);
    }
}

TEST(ElfProgramImage, SectionAtAndAround)
{
    const query_fixture q = query_program();
    const std::uint64_t far = std::uint64_t{1} << 40;
    // A null result means there is no such section; it becomes "none" so that a failure prints
    // readable text.
    const auto name = [](const elf_program_section* s) {
        return s == nullptr ? std::string("none") : s->name;
    };
    struct probe {
        std::uint64_t offset;
        const char* at;
        const char* before;
        const char* after;
    };
    // A section covers its start but not its end: .text holds offsets 0 to 3, so 3 is in it and 4
    // is in the gap. Inside a section, before and after name the neighbours and not the section
    // itself, so offset 8 gives .text and .far around .data. The largest offset must still find
    // .far before it.
    const probe probes[] = {
        {0, ".text", "none", ".data"},  {3, ".text", "none", ".data"},     {4, "none", ".text", ".data"},
        {7, "none", ".text", ".data"},  {8, ".data", ".text", ".far"},     {10, "none", ".data", ".far"},
        {far, ".far", ".data", "none"}, {far + 3, "none", ".far", "none"}, {~std::uint64_t{0}, "none", ".far", "none"},
    };
    for (const probe& p : probes) {
        SCOPED_TRACE(p.offset);
        EXPECT_EQ(name(elf_program_section_at(&q.program, p.offset)), p.at);
        const elf_program_neighbours around = elf_program_sections_around(&q.program, p.offset);
        EXPECT_EQ(name(around.before), p.before);
        EXPECT_EQ(name(around.after), p.after);
    }
}

} // namespace
