// The comparison with a program, fed the payload in pieces of any size as a
// stream delivers it: the count of differing bytes, the first of them and
// the hint are those counted here byte by byte over the whole payload, for
// a program whose gap spans many of the comparison's blocks.
#include "inspect/inspect_program.h"

#include "shared/elf_writer.h"
#include "shared/test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using byte_vector = std::vector<std::uint8_t>;

// Builds a two-section program, writes it as an ELF file, loads that once and then runs many
// payloads through the one loaded check. Each row gives a payload, the load address its header
// claims and the hint expected for it. For every piece size the check is started again with a
// fresh header, fed and finished, and its counts are compared with a plain byte-by-byte count
// against the flat image the test lays out itself.
struct piece_case {
    const char* what;
    byte_vector payload;
    std::uint32_t loadAddress;
    inspect_program_hint hint;
};

TEST(InspectProgram, PiecesOfAnySizeGiveTheVerdictOfTheWholePayload)
{
    std::mt19937 rng(113);
    byte_vector text = random_bytes(rng, 3000);
    std::fill(text.begin() + 2000, text.begin() + 2100, std::uint8_t{0xFF}); // a linker's FILL
    // The last byte of .text is fixed to something other than 0xFF, so that setting it to 0xFF
    // further down is a real change right beside the gap.
    text[2999] = 0x12;
    const byte_vector data = random_bytes(rng, 700);
    constexpr std::uint32_t s_text = 0x1000;
    constexpr std::uint32_t s_data = 0x31000; // 0x30000 after .text: a gap of several blocks
    elf_writer_program program;
    elf_writer_section text_section;
    text_section.name = ".text";
    text_section.address = s_text;
    text_section.bytes = text;
    elf_writer_section data_section;
    data_section.name = ".data";
    data_section.address = s_data;
    data_section.bytes = data;
    program.sections = {text_section, data_section};
    elf_writer_segment load;
    load.paddr = s_text;
    // Segments name their sections by position in program.sections: 0 is .text, 1 is .data.
    load.sections = {0};
    elf_writer_segment load_data;
    load_data.paddr = s_data;
    load_data.sections = {1};
    program.segments = {load, load_data};
    const byte_vector elf = elf_writer_write(program).bytes;
    std::random_device seed;
    const fs::path path = fs::temp_directory_path() / ("glimbrel-program-test-" + std::to_string(seed()) + ".elf");
    {
        // The inner scope closes the stream, and so flushes it, before the file is loaded.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(elf.data()), static_cast<std::streamsize>(elf.size()));
    }

    byte_vector image = text;
    // Zeros fill the gap from 3000 up to 0x30000 (196608), where .data begins; with its 700 bytes
    // the image is 197308 long.
    image.resize(s_data - s_text, 0x00);
    image.insert(image.end(), data.begin(), data.end());
    byte_vector erased = image;
    std::fill(erased.begin() + 3000, erased.begin() + (s_data - s_text), std::uint8_t{0xFF});
    byte_vector erased_and_text = erased;
    erased_and_text[2999] = 0xFF; // in .text, so not the gaps alone
    byte_vector zeroed_fill = image;
    std::fill(zeroed_fill.begin() + 2000, zeroed_fill.begin() + 2100, std::uint8_t{0x00});
    byte_vector in_data = image;
    // The XOR changes the byte whatever its random value; 196608 + 699 is the image's last offset.
    in_data[s_data - s_text + 699] ^= 0x40;
    const piece_case cases[] = {
        {"the image", image, s_text, inspect_program_hint::none},
        {"its gap erased", erased, s_text, inspect_program_hint::gaps_erased},
        {"its gap erased and a byte of .text changed", erased_and_text, s_text, inspect_program_hint::none},
        {"its fill zeroed", zeroed_fill, s_text, inspect_program_hint::zeros_for_ff},
        {"its last byte changed", in_data, s_text, inspect_program_hint::none},
        {".data alone", data, s_data, inspect_program_hint::other_start},
        {"the ELF file", elf, s_text, inspect_program_hint::elf_file},
    };
    const std::size_t pieces[] = {1, 3, 4096, 65543, SIZE_MAX};

    inspect_program_check check;
    int error = 0;
    std::string problem;
    const inspect_program_trouble trouble = inspect_program_load(&check, path.string().c_str(), &error, &problem);
    // Removed before the assertion, which would leave the test at once and the file behind.
    fs::remove(path);
    ASSERT_EQ(trouble, inspect_program_trouble::none) << problem;
    for (const auto& c : cases) {
        // Bytes are paired from offset 0 whatever the load address: .data alone is counted against
        // the first 700 bytes of .text, even though its header says 0x31000.
        const std::size_t both = std::min(c.payload.size(), image.size());
        std::uint64_t differing = 0;
        std::uint64_t first = 0;
        // Running backwards leaves the lowest differing offset in first, as the last one written.
        for (std::size_t i = both; i-- > 0;) {
            if (c.payload[i] != image[i]) {
                ++differing;
                first = i;
            }
        }
        for (const std::size_t piece : pieces) {
            boot_header header{};
            header.magic = boot_header_magic;
            header.loadAddress = c.loadAddress;
            header.payloadSize = static_cast<std::uint32_t>(c.payload.size());
            inspect_program_start(&check, &header);
            for (std::size_t at = 0; at < c.payload.size();) {
                // The last piece is cut to what remains, and SIZE_MAX becomes the whole payload in
                // one call.
                const std::size_t take = std::min(piece, c.payload.size() - at);
                inspect_program_update(&check, c.payload.data() + at, take);
                at += take;
            }
            inspect_program_finish(&check);
            EXPECT_EQ(check.compared, both) << c.what << ", pieces of " << piece;
            EXPECT_EQ(check.differing, differing) << c.what << ", pieces of " << piece;
            // With no difference there is no first offset to compare.
            if (differing != 0) {
                EXPECT_EQ(check.firstOffset, first) << c.what << ", pieces of " << piece;
            }
            EXPECT_EQ(check.hint, c.hint) << c.what << ", pieces of " << piece;
        }
    }
    inspect_program_free(&check);
}

} // namespace
