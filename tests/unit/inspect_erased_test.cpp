// Telling erased flash from an image: a run over a region fed in pieces of
// any size, with one byte off anywhere, and the slot size the hint writes as
// --slot-size reads it.
#include "inspect/inspect_erased.h"

#include "programs/glimbrel-inspect/inspect_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Feeds a region to the erased-run check in consecutive pieces, the last cut to what is left, and
// returns whether the whole run counted as erased. It also checks that the byte count reached the
// region's length. An empty region makes no update call, so the answer then comes from the started
// run alone. The piece size must not be 0, or the loop would never advance. The second test below
// takes the other half: the hint text is split into arguments and put through the option parser.
bool erased_in_pieces(const bytes& region, std::size_t piece)
{
    inspect_erased_run run;
    inspect_erased_start(&run);
    for (std::size_t at = 0; at < region.size(); at += piece) {
        inspect_erased_update(&run, region.data() + at, std::min(piece, region.size() - at));
    }
    EXPECT_EQ(run.bytes, region.size());
    return inspect_erased_all(&run);
}

TEST(InspectErased, OneByteOffAnywhereInAnyPieceIsNotErased)
{
    // 4099 is 4 * 1024 + 3 and 1366 * 3 + 1, so pieces of 1024 and 3 both end in a short one; 5000
    // takes the region in one call.
    const std::size_t pieces[] = {1, 3, 1024, 5000};
    for (const std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        const bytes region(4099, value);
        for (std::size_t piece : pieces) {
            EXPECT_TRUE(erased_in_pieces(region, piece)) << int{value} << "/" << piece;
            for (std::size_t at :
                 {std::size_t{0}, std::size_t{1}, std::size_t{1023}, std::size_t{1024}, std::size_t{4098}}) {
                bytes off = region;
                // Flipping the lowest bit turns 0x00 into 0x01 and 0xFF into 0xFE. Offsets 1023
                // and 1024 lie on either side of the first 1024-byte boundary, and 4098 is the
                // last byte.
                off[at] = static_cast<std::uint8_t>(value ^ 0x01);
                EXPECT_FALSE(erased_in_pieces(off, piece)) << int{value} << "/" << piece << "/" << at;
            }
        }
    }
    // One value throughout, but not an erased one; and nothing at all.
    EXPECT_FALSE(erased_in_pieces(bytes(100, 0x5A), 7));
    EXPECT_FALSE(erased_in_pieces(bytes(), 7));
}

TEST(InspectErased, SuggestedSlotSizeParsesAsTheFileLength)
{
    struct size_case {
        std::uint64_t length;
        std::uint8_t value;
        const char* hint;
    };
    // K appears only for whole multiples of 1024: 65536 is 64K, while 1025 stays in bytes. 3 << 20
    // is written 3072K, not in M.
    const size_case cases[] = {
        {65536, 0xFF, "the rest of the file is erased: try --slot-size 64K"},
        {1025, 0xFF, "the rest of the file is erased: try --slot-size 1025"},
        {3u << 20, 0x00, "the rest of the file is erased: try --slot-size 3072K --fill 0x00"},
        {6000, 0x00, "the rest of the file is erased: try --slot-size 6000 --fill 0x00"},
    };
    for (const auto& c : cases) {
        const std::string hint = inspect_erased_rest_hint(c.length, c.value);
        EXPECT_EQ(hint, c.hint);
        // The options as a user would paste them after the program's name.
        std::vector<std::string> words = {"glimbrel-inspect"};
        std::string rest = hint.substr(hint.find("--slot-size"));
        for (std::size_t space = rest.find(' '); space != std::string::npos; space = rest.find(' ')) {
            words.push_back(rest.substr(0, space));
            rest = rest.substr(space + 1);
        }
        words.push_back(rest);
        words.push_back("dump.bin");
        // The pointers are taken only once words is complete, since a later push_back could move
        // the strings.
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        inspect_options options;
        std::string misuse;
        ASSERT_TRUE(inspect_options_parse(static_cast<int>(argv.size()), argv.data(), &options, &misuse)) << misuse;
        EXPECT_EQ(options.slotSize, c.length) << hint;
        // The 0xFF hints carry no --fill, so for them this checks the parser's default.
        EXPECT_EQ(options.fill, c.value) << hint;
    }
}

} // namespace
