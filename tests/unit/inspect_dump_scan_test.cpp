// The scan of a dump on small files read in small chunks, so that headers,
// runs of fill and the ends of images fall on every side of a read's end:
// each case's regions written out by hand, the same whatever the chunk size.
#include "inspect/inspect_dump_scan.h"

#include "shared/crc32_reference.h"
#include "shared/temporary_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Stores `word` least significant byte first by shifting, so the result doesn't depend on the
// host's byte order. The caller must have sized `out` to at least `at + 4`, since the indexing is
// unchecked and never grows the vector.
void put_le32_at(bytes& out, std::size_t at, std::uint32_t word)
{
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(word >> (8 * i));
    }
}

// Data with no byte of either fill value, so that no run of fill starts in it.
bytes data(std::size_t size, unsigned seed)
{
    bytes out(size);
    // The sequence depends on `seed` alone, so a case holds the same bytes in each run and for
    // each chunk size. Unsigned arithmetic wraps, which the generator relies on.
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& b : out) {
        state = state * 1103515245u + 12345u;
        // The remainder is 0 to 253, so the byte is 1 to 254 and can be neither 0x00 nor 0xFF. The
        // upper half of the state is used because the low bits of such a generator repeat after
        // short periods.
        b = static_cast<std::uint8_t>(1 + (state >> 16) % 254);
    }
    return out;
}

// An image written out word by word, its CRC from the bitwise reference;
// `claimed` is its payloadSize (the payload's own size unless given).
bytes image(std::size_t payload_size, std::uint32_t load, std::int64_t claimed = -1)
{
    // Size and load address together make the seed, so images that differ in either normally carry
    // different payloads.
    const bytes payload = data(payload_size, static_cast<unsigned>(payload_size) + load);
    bytes out;
    out.reserve(1024 + payload_size);
    // The whole 1024-byte header starts as zeros, and only the words below are set. The words at
    // 24 and 28 therefore stay zero, and so does everything from byte 36 on, a run of 988 zeros
    // that the damaged-header case counts on.
    out.resize(1024, 0);
    // Stored low byte first, the word starts with 0x49, the letter 'I', which the search tests
    // plant as a false start.
    put_le32_at(out, 0, 0x52444849u);
    put_le32_at(out, 4, load);
    put_le32_at(out, 8, 1);
    // A claimed size changes only this word. The payload and the CRC below still cover the bytes
    // really present, so `image(100, 0x1000, 5000)` is 1124 bytes long but announces 5000 of
    // payload.
    put_le32_at(out, 12, claimed < 0 ? static_cast<std::uint32_t>(payload_size) : static_cast<std::uint32_t>(claimed));
    put_le32_at(out, 16, 1);
    put_le32_at(out, 20, 1024);
    put_le32_at(out, 32, image_crc_reference(payload.data(), payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// `a` is taken by value, so a named operand such as `small` is copied and stays intact for later
// cases, while a chain of temporaries is moved along and extended.
bytes operator+(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes run_of(std::size_t size, std::uint8_t value)
{
    // The parentheses matter: braces would choose the initializer-list constructor and ask for a
    // vector of two elements.
    return bytes(size, value);
}

// Prints upper-case digits without padding, and zero as "0x0"; the expected region strings are
// written in exactly this form. The longest result, 18 characters and the terminator, fits the
// buffer.
std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// The regions of `dump` scanned from `offset` in reads of `chunk` bytes,
// one line each: kind, offset, length, and the fill value or, for an image,
// how it ends, the checker's rules and, when it fits, whether its computed
// CRC is the reference's.
std::vector<std::string> regions_of(const bytes& dump, std::size_t chunk, std::uint64_t offset = 0, int fill = -1)
{
    std::FILE* file = temporary_file();
    // An ASSERT can't be used in a function that returns a value, so the failure is recorded here
    // and the early return keeps the null file from being used.
    EXPECT_NE(file, nullptr);
    if (file == nullptr) {
        return {};
    }
    if (!dump.empty()) {
        std::fwrite(dump.data(), 1, dump.size(), file);
    }
    // The scan is told `offset` but reads from where the file stands, so both must agree. The seek
    // is needed even for offset 0, because a stream must be repositioned between writing and
    // reading.
    std::fseek(file, static_cast<long>(offset), SEEK_SET);
    // The buffer is larger than the read size by the bytes a plausibility check needs, so even
    // reads of one byte leave room for a whole check.
    std::vector<std::uint8_t> buffer(chunk + inspect_dump_scan_plausible_bytes);
    inspect_dump_scan scan;
    // With no fill given, the last argument is true and both 0xFF and 0x00 count as fill;
    // otherwise only the given value does.
    inspect_dump_scan_init(&scan, file, buffer.data(), chunk, offset, static_cast<std::uint8_t>(fill < 0 ? 0xFF : fill),
                           fill < 0);
    std::vector<std::string> lines;
    inspect_dump_scan_region region;
    // The offset where the next region must start. Checking it on each turn proves that the
    // regions are in order and cover the file without gaps, which comparing the lines alone would
    // not explain on failure.
    std::uint64_t next = offset;
    while (inspect_dump_scan_next(&scan, &region)) {
        EXPECT_EQ(region.offset, next) << "the regions leave a gap or overlap";
        next = region.offset + region.length;
        std::string line;
        switch (region.kind) {
        case inspect_dump_scan_kind::data:
            line = "data " + hex(region.offset) + " " + std::to_string(region.length);
            break;
        case inspect_dump_scan_kind::erased:
            line = "erased " + hex(region.offset) + " " + std::to_string(region.length) + " of " + hex(region.value);
            break;
        case inspect_dump_scan_kind::image:
            line = "image " + hex(region.offset) + " " + std::to_string(region.length) +
                   (region.fits           ? " fits"
                    : region.runsIntoNext ? " runs into the next"
                                          : " cut off") +
                   " rules " + hex(region.broken);
            // Only an image that fits has all of `payloadSize` inside `dump`, so only then may the
            // reference read that many bytes. It is compared with the CRC the scan computed, not
            // the one in the header: a wrong header word still gives "crc computed" and shows up
            // in the rules as 0x80.
            if (region.fits) {
                const std::uint8_t* payload = dump.data() + region.offset + 1024;
                const bool right = region.check.crc == image_crc_reference(payload, region.header.payloadSize);
                line += right ? " crc computed" : " crc differs from the reference";
            }
            break;
        }
        lines.push_back(line);
    }
    // The loop also ends when a read fails, so this tells a real end of file from an error.
    EXPECT_EQ(scan.readError, 0);
    EXPECT_EQ(next, dump.size() > offset ? dump.size() : offset) << "the regions do not reach the end";
    std::fclose(file);
    return lines;
}

// One row of the table below. The last two members have defaults, so most rows give only the name,
// the dump and the expected lines.
struct dump_scan_case {
    const char* what;
    bytes dump;
    std::vector<std::string> regions;
    std::uint64_t offset = 0;
    int fill = -1; // --fill, or -1 for 0xFF and 0x00 both
};

// Works on its own copy, so calls can be nested to damage several words and the shared image stays
// whole.
bytes with_word(bytes image, std::size_t at, std::uint32_t word)
{
    put_le32_at(image, at, word);
    return image;
}

TEST(InspectDumpScan, RegionsAreTheSameInEveryChunkSize)
{
    // The smallest image used: 1024 bytes of header and 3 of payload, hence the length 1027 in the
    // expected lines.
    const bytes small = image(3, 0x8000000);
    // Offsets are sums of the parts before them: 1001 data bytes and 3000 of fill put the image at
    // 4001, 0xFA1. Fill becomes a region of its own from 256 bytes on; 255 stay data. A header
    // ends a run even if its first byte equals the fill, so 300 'I' before an image give 300, not
    // 301. With two damaged words the header is data up to byte 36, after the CRC word, and its
    // remaining 988 zeros are an erased run.
    const dump_scan_case cases[] = {
        {"an empty file", {}, {}},
        {"only 0xFF", run_of(5000, 0xFF), {"erased 0x0 5000 of 0xFF"}},
        {"only 0x00", run_of(256, 0x00), {"erased 0x0 256 of 0x0"}},
        {"a run one byte short of erased", data(10, 1) + run_of(255, 0xFF) + data(10, 2), {"data 0x0 275"}},
        {"a file shorter than an erased run", run_of(255, 0xFF), {"data 0x0 255"}},
        {"runs of each fill value between data",
         data(300, 3) + run_of(256, 0xFF) + data(1, 4) + run_of(700, 0x00) + run_of(300, 0xFF) + data(20, 5),
         {"data 0x0 300", "erased 0x12C 256 of 0xFF", "data 0x22C 1", "erased 0x22D 700 of 0x0",
          "erased 0x4E9 300 of 0xFF", "data 0x615 20"}},
        {"0x00 is data when the fill is given as 0xFF",
         data(100, 6) + run_of(1000, 0x00) + run_of(400, 0xFF),
         {"data 0x0 1100", "erased 0x44C 400 of 0xFF"},
         0,
         0xFF},
        {"a flash of data, erased, an image at an odd offset, erased",
         data(1001, 7) + run_of(3000, 0xFF) + image(383, 0x20004000) + run_of(2000, 0xFF),
         {"data 0x0 1001", "erased 0x3E9 3000 of 0xFF", "image 0xFA1 1407 fits rules 0x0 crc computed",
          "erased 0x1520 2000 of 0xFF"}},
        {"two images back to back",
         small + image(5000, 0x20000000),
         {"image 0x0 1027 fits rules 0x0 crc computed", "image 0x403 6024 fits rules 0x0 crc computed"}},
        {"an image claiming a payload that runs into the next image",
         image(100, 0x1000, 5000) + small,
         {"image 0x0 1124 runs into the next rules 0x1", "image 0x464 1027 fits rules 0x0 crc computed"}},
        {"a header cut off by the end of the file",
         data(40, 8) + bytes(small.begin(), small.begin() + 600),
         {"data 0x0 40", "image 0x28 600 cut off rules 0x1"}},
        {"a payload cut off by the end of the file",
         bytes(small.begin(), small.end() - 1),
         {"image 0x0 1026 cut off rules 0x1"}},
        {"a header with one damaged word is found and judged",
         data(50, 9) + with_word(small, 24, 5) + data(5, 10),
         {"data 0x0 50", "image 0x32 1027 fits rules 0x20 crc computed", "data 0x435 5"}},
        {"a header with two damaged words is data, its zero fill erased",
         with_word(with_word(small, 8, 2), 16, 2),
         {"data 0x0 36", "erased 0x24 988 of 0x0", "data 0x400 3"}},
        {"a wrong CRC", with_word(small, 32, 0x12345678), {"image 0x0 1027 fits rules 0x80 crc computed"}},
        {"a magic with fewer than the plausible bytes after it at the end",
         data(10, 11) + bytes(small.begin(), small.begin() + 31),
         {"data 0x0 41"}},
        {"the scan from an offset inside the data",
         data(4000, 12) + small + run_of(300, 0x00),
         {"data 0x64 3900", "image 0xFA0 1027 fits rules 0x0 crc computed", "erased 0x13A3 300 of 0x0"},
         100},
        {"a run of a fill that is the magic's first letter, up to a header",
         run_of(300, 'I') + small,
         {"erased 0x0 300 of 0x49", "image 0x12C 1027 fits rules 0x0 crc computed"},
         0,
         'I'},
        {"an erased run up to a header, then the header's zero fill inside the image",
         run_of(600, 0x00) + small + run_of(256, 0x00),
         {"erased 0x0 600 of 0x0", "image 0x258 1027 fits rules 0x0 crc computed", "erased 0x65B 256 of 0x0"}},
    };
    for (const auto& c : cases) {
        // Sizes of one byte, just around the 32 bytes of a header's checked start, and odd ones
        // move each boundary across a read's end. The last is larger than any dump here, so it
        // takes the file in one read.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{31}, std::size_t{32},
                                        std::size_t{33}, std::size_t{127}, std::size_t{1000}, std::size_t{1} << 16}) {
            EXPECT_EQ(regions_of(c.dump, chunk, c.offset, c.fill), c.regions) << c.what << ", chunks of " << chunk;
        }
    }
}

TEST(InspectDumpScan, PlausibleHeadersNeedTheMagicAndAllButOneFixedWord)
{
    const bytes good = image(3, 0x8000000);
    EXPECT_TRUE(inspect_dump_scan_plausible(good.data()));
    // Each fixed word alone damaged still leaves a header; any two do not.
    const std::size_t fixed_words[] = {8, 16, 20, 24, 28};
    // The value 7 differs from what each of these words holds in a good header (1, 1, 1024, 0, 0),
    // so each replacement is real damage.
    for (const std::size_t a : fixed_words) {
        EXPECT_TRUE(inspect_dump_scan_plausible(with_word(good, a, 7).data())) << a;
        for (const std::size_t b : fixed_words) {
            if (b != a) {
                EXPECT_FALSE(inspect_dump_scan_plausible(with_word(with_word(good, a, 7), b, 7).data())) << a << b;
            }
        }
    }
    // The magic has no tolerance: one changed bit in it rejects a header whose other words are all
    // right.
    EXPECT_FALSE(inspect_dump_scan_plausible(with_word(good, 0, 0x52444848u).data()));
    // The words the plausibility does not look at may be anything.
    EXPECT_TRUE(inspect_dump_scan_plausible(with_word(with_word(good, 4, 0xFFFFFFFFu), 12, 0xFFFFFFFFu).data()));
}

// Every path of the search against a start-by-start reference, on random
// bytes with the magic's letters made frequent and headers planted around
// the edges of the search's blocks and windows, near the buffer's end too.
TEST(InspectDumpScan, EverySearchPathFindsTheFirstHeaderAsAStartByStartSearch)
{
    // The portable path is the baseline on any machine. The fastest one is added only when it is a
    // different path, so none runs twice.
    std::vector<inspect_dump_scan_path> paths = {inspect_dump_scan_path::portable};
    if (inspect_dump_scan_fastest_path() != inspect_dump_scan_path::portable) {
        paths.push_back(inspect_dump_scan_fastest_path());
    }
    const bytes header = image(3, 0x8000000);
    std::uint32_t state = 7;
    for (int round = 0; round < 200; ++round) {
        // The size grows by 13 each round, so the tail left after the search's last full block
        // varies. Even the smallest buffer has room for the furthest edge: 65537 + 768 + 32 is
        // 66337.
        bytes buffer(70000 + static_cast<std::size_t>(round) * 13);
        for (auto& b : buffer) {
            state = state * 1103515245u + 12345u;
            const std::uint8_t letters[] = {'I', 'H', 'D', 'R', 0x00, 0x01};
            // About a quarter of the bytes come from the list, which makes partial magics common
            // and exercises the rejection of false starts.
            b = (state >> 24) < 64 ? letters[(state >> 16) % 6] : static_cast<std::uint8_t>(state >> 16);
        }
        state = state * 1103515245u + 12345u;
        const std::size_t edges[] = {0, 1, 252, 253, 255, 256, 257, 511, 65535, 65536, 65537};
        // Every third round puts the header 0 to 2 bytes short of the buffer's end. The others
        // take an edge and shift it by 0 to 3 blocks of 256 bytes.
        const std::size_t at =
            round % 3 == 0 ? buffer.size() - 32 - (state >> 20) % 3
                           : edges[static_cast<std::size_t>(round) % std::size(edges)] + (state >> 16) % 4 * 256;
        // One round in five plants nothing, so the result for a search without a header is covered
        // too.
        if (round % 5 != 4) {
            std::copy(header.begin(), header.begin() + 32, buffer.begin() + static_cast<std::ptrdiff_t>(at));
        }
        // Falls back to 0 when the random start would not lie before the header, so a planted
        // header is never skipped by the start.
        const std::size_t from = (state >> 8) % 300 < at ? (state >> 8) % 300 : 0;
        // `to` limits where a header may start, not where it may end: the search still gets the
        // full buffer size. Near the end, the planted header can start at or after `to`, and then
        // `to` itself is the expected answer for "not found".
        const std::size_t to = buffer.size() - (state >> 4) % 40;
        std::size_t expected = to;
        for (std::size_t i = from; i < to; ++i) {
            // The bound comes first, so the reference never checks a start with fewer than 32
            // bytes behind it.
            if (i + 32 <= buffer.size() && inspect_dump_scan_plausible(buffer.data() + i)) {
                expected = i;
                break;
            }
        }
        for (const auto path : paths) {
            EXPECT_EQ(inspect_dump_scan_find_on(path, buffer.data(), from, to, buffer.size()), expected)
                << "round " << round << ", path " << static_cast<int>(path);
        }
    }
}

// A header at each distance from the 'I' that starts the search's first
// block, odd and even, up to its last start and just past it, the only one
// in the buffer, found by every path at exactly its offset.
TEST(InspectDumpScan, EverySearchPathFindsAHeaderAtEachEdgeOfABlock)
{
    std::vector<inspect_dump_scan_path> paths = {inspect_dump_scan_path::portable};
    if (inspect_dump_scan_fastest_path() != inspect_dump_scan_path::portable) {
        paths.push_back(inspect_dump_scan_fastest_path());
    }
    const bytes header = image(3, 0x8000000);
    const std::size_t distances[] = {1, 2, 3, 4, 253, 254, 255, 256, 257, 258};
    for (const std::size_t distance : distances) {
        bytes buffer(1024, 0x00);
        // A false start: an 'I' with no magic after it. The header is copied at least one byte
        // later, so it never overwrites this letter.
        buffer[10] = 'I';
        std::copy(header.begin(), header.begin() + 32, buffer.begin() + static_cast<std::ptrdiff_t>(10 + distance));
        for (const auto path : paths) {
            EXPECT_EQ(inspect_dump_scan_find_on(path, buffer.data(), 0, buffer.size(), buffer.size()), 10 + distance)
                << "distance " << distance << ", path " << static_cast<int>(path);
        }
    }
}

TEST(InspectDumpScan, NearestHeaderElsewhereIsFoundAcrossReads)
{
    const bytes small = image(3, 0x8000000);
    // The headers stand at 100 and at 100 + 1027 + 3 = 1130.
    const bytes dump = data(100, 13) + small + data(3, 14) + small;
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{4096}}) {
        std::FILE* file = temporary_file();
        // ASSERT rather than EXPECT, because the lines after it would use the null file.
        ASSERT_NE(file, nullptr);
        std::fwrite(dump.data(), 1, dump.size(), file);
        std::vector<std::uint8_t> buffer(chunk + inspect_dump_scan_plausible_bytes);
        std::uint64_t found = 0;
        // The search reads from the file's current position, so the file is rewound before each
        // call that should see the whole dump.
        std::rewind(file);
        EXPECT_TRUE(inspect_dump_scan_nearest_header(file, buffer.data(), chunk, 0, &found));
        EXPECT_EQ(found, 100u) << chunk;
        std::rewind(file);
        // A header exactly at the given offset doesn't count, so the one at 100 is passed over for
        // the one at 1130.
        EXPECT_TRUE(inspect_dump_scan_nearest_header(file, buffer.data(), chunk, 100, &found));
        EXPECT_EQ(found, 100u + 1027 + 3) << chunk;
        // Headers at 100 and 1130: the nearer one to the offset, the one
        // before it when both are as near.
        for (const auto& [skip, nearest] :
             {std::pair<std::uint64_t, std::uint64_t>{500, 100}, {1000, 1130}, {615, 100}, {616, 1130}, {5000, 1130}}) {
            std::rewind(file);
            // From 615 both headers are 515 away and the earlier wins; from 616 the distances are
            // 516 and 514, so the later does. 5000 lies past the end of the dump and still gets
            // the last header.
            EXPECT_TRUE(inspect_dump_scan_nearest_header(file, buffer.data(), chunk, skip, &found));
            EXPECT_EQ(found, nearest) << chunk << ", from " << skip;
        }
        // The header at `skip` is the only one after the second's start.
        std::fseek(file, 1027 + 3, SEEK_SET);
        // Offsets count from where the file stood at the call. From 1030 the second header is at
        // 100, which is the offset to pass over, and no other follows.
        EXPECT_FALSE(inspect_dump_scan_nearest_header(file, buffer.data(), chunk, 100, &found)) << chunk;
        std::fclose(file);
    }
    std::FILE* empty = temporary_file();
    ASSERT_NE(empty, nullptr);
    std::vector<std::uint8_t> buffer(64 + inspect_dump_scan_plausible_bytes);
    std::uint64_t found = 0;
    EXPECT_FALSE(inspect_dump_scan_nearest_header(empty, buffer.data(), 64, 0, &found));
    std::fclose(empty);
}

} // namespace
