// The passes over an image on small files: what the first pass learns from a
// whole, a short and an overlong image, read as a regular file and as a
// stream, and what the checker it feeds makes of the bytes; what the second
// pass finds when the image changed in between; and that a failed read
// comes back with its own error code; and which wrong CRC a hint names.
#include "inspect/inspect_scan.h"

#include "shared/abc_image.h"
#include "shared/crc32_reference.h"
#include "shared/temporary_file.h"
#include "shared/test_bytes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// The image of `payload` behind the hand-written header of "abc", its
// payloadSize patched to `claimed`; the CRC field stays that of "abc".
bytes image_of(const bytes& payload, std::uint32_t claimed)
{
    // The vector is copied and then grown with zeros to the full header size, which also supplies
    // the header's zero fill.
    bytes image = abc_image_header_start;
    image.resize(boot_header_size, 0);
    for (int i = 0; i < 4; ++i) {
        // payloadSize is the little-endian word at offset 12, so a claimed size of 3 is stored as
        // 03 00 00 00. The claim is independent of the payload's real size, which lets a case
        // describe a cut-off image.
        image[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(claimed >> (8 * i));
    }
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
}

// Gives null if no temporary file could be made; otherwise the caller must close the stream. The
// rewind is needed both to read from the first byte and because C requires repositioning between
// writing and reading on one stream.
std::FILE* file_holding(const bytes& content)
{
    std::FILE* file = temporary_file();
    if (file != nullptr) {
        if (!content.empty()) {
            std::fwrite(content.data(), 1, content.size(), file);
        }
        std::rewind(file);
    }
    return file;
}

bytes content_of(std::FILE* file)
{
    bytes content;
    std::rewind(file);
    // The result of fgetc stays an int until it has been compared, so a 0xFF byte is not taken for
    // EOF.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        content.push_back(static_cast<std::uint8_t>(c));
    }
    return content;
}

// A copy target on a temporary file, as the extraction is while written.
inspect_extraction copy_into(std::FILE* file)
{
    // Zeroing the whole struct makes writeError start at 0. The stream is only lent to the copy,
    // and the test closes it itself.
    inspect_extraction copy{};
    copy.path = "copy.bin";
    copy.stream = file;
    return copy;
}

struct first_pass_case {
    const char* what;
    bytes image;
    bool measured; // read as a regular file of known length, not as a stream
    bool wholeHeader;
    // In order: the image length, whether it is exact, whether a CRC was computed, and that CRC. A
    // payload cut short leaves the last two at false and 0.
    inspect_verdict_facts facts;
    // The payload bytes that reached the checker, which is 2 rather than the claimed 3 when the
    // last one is missing.
    std::uint64_t payloadRead;
    std::uint32_t broken; // the checker's rules broken by the bytes read
};

TEST(InspectScan, FirstPassLearnsTheLengthAndTheCrcAndCopiesThePayloadOnly)
{
    const bytes abc = bytes_of("abc");
    const bytes image = image_of(abc, 3);
    bytes trailing = image;
    trailing.push_back('x');
    trailing.push_back('y');
    std::mt19937 rng(5);
    // One byte past a chunk, so the payload takes two reads.
    const bytes large = random_bytes(rng, inspect_scan_chunk_size + 1);
    const std::uint32_t large_crc = image_crc_reference(large.data(), large.size());
    // With two trailing bytes a measured file has its full length, 1024 + 3 + 2 = 1029, but a
    // stream is read only one byte past the payload and reports 1028 as inexact. The large payload
    // breaks the CRC rule because its header still holds the CRC of "abc". The 100 zero bytes
    // break the rules for magic, the fixed ones and the offset, but not those that expect zeros.
    const first_pass_case cases[] = {
        {"whole image", image, true, true, {1027, true, true, 0x7D127CFFu}, 3, 0},
        {"whole image from a stream", image, false, true, {1027, true, true, 0x7D127CFFu}, 3, 0},
        {"payload over two chunks",
         image_of(large, static_cast<std::uint32_t>(large.size())),
         true,
         true,
         {1024 + large.size(), true, true, large_crc},
         large.size(),
         BOOT_CHECK_CRC},
        {"empty file", {}, true, false, {0, true, false, 0}, 0, BOOT_CHECK_TRUNCATED},
        {"short header",
         bytes(100, 0),
         true,
         false,
         {100, true, false, 0},
         0,
         BOOT_CHECK_TRUNCATED | BOOT_CHECK_MAGIC | BOOT_CHECK_FIXED_ONE_A | BOOT_CHECK_FIXED_ONE_B |
             BOOT_CHECK_PAYLOAD_OFFSET},
        {"header one byte short",
         bytes(image.begin(), image.begin() + 1023),
         false,
         false,
         {1023, true, false, 0},
         0,
         BOOT_CHECK_TRUNCATED},
        {"short payload",
         bytes(image.begin(), image.end() - 1),
         true,
         true,
         {1026, true, false, 0},
         2,
         BOOT_CHECK_TRUNCATED},
        {"short payload from a stream",
         bytes(image.begin(), image.end() - 1),
         false,
         true,
         {1026, true, false, 0},
         2,
         BOOT_CHECK_TRUNCATED},
        {"trailing bytes", trailing, true, true, {1029, true, true, 0x7D127CFFu}, 3, 0},
        {"trailing bytes from a stream", trailing, false, true, {1028, false, true, 0x7D127CFFu}, 3, 0},
    };
    std::vector<std::uint8_t> chunk(inspect_scan_chunk_size);
    for (const auto& c : cases) {
        std::FILE* file = file_holding(c.image);
        std::FILE* target = temporary_file();
        ASSERT_TRUE(file != nullptr && target != nullptr) << c.what;
        inspect_extraction copy = copy_into(target);
        inspect_scan_result scan;
        // The header must be read first: it fills the scan and leaves the stream at the payload.
        // When it is incomplete the payload pass is skipped, and the facts must already be final.
        const bool whole_header = inspect_scan_header(file, &scan);
        EXPECT_EQ(whole_header, c.wholeHeader) << c.what;
        if (whole_header) {
            EXPECT_EQ(bytes(scan.headerBytes, scan.headerBytes + boot_header_size),
                      bytes(c.image.begin(), c.image.begin() + boot_header_size))
                << c.what;
            // A length of -1 stands for an unmeasured stream, so the image length has to come from
            // counting the bytes read.
            const auto measured = c.measured ? static_cast<std::int64_t>(c.image.size()) : -1;
            inspect_scan_payload(file, chunk.data(), measured, &scan, &copy);
        }
        EXPECT_EQ(scan.readError, 0) << c.what;
        EXPECT_EQ(scan.facts.imageLength, c.facts.imageLength) << c.what;
        EXPECT_EQ(scan.facts.imageLengthExact, c.facts.imageLengthExact) << c.what;
        EXPECT_EQ(scan.facts.crcComputed, c.facts.crcComputed) << c.what;
        EXPECT_EQ(scan.facts.computedCrc, c.facts.computedCrc) << c.what;
        EXPECT_EQ(scan.check.payloadFed, c.payloadRead) << c.what;
        EXPECT_EQ(scan.broken, c.broken) << c.what;
        EXPECT_EQ(copy.writeError, 0) << c.what;
        const auto payload_end = c.image.begin() + static_cast<std::ptrdiff_t>(boot_header_size + c.payloadRead);
        // Without a whole header nothing may be copied. Otherwise the target holds the payload
        // bytes that were read, which is "ab" for an image one byte short, and no trailing bytes.
        const bytes expected_copy = c.wholeHeader ? bytes(c.image.begin() + boot_header_size, payload_end) : bytes();
        EXPECT_TRUE(content_of(target) == expected_copy) << c.what;
        std::fclose(target);
        std::fclose(file);
    }
}

struct second_pass_case {
    const char* what;
    bytes image; // what the second pass reads
    // Whether the second pass must report that the image no longer matches the first one.
    bool changed;
    // What the target must hold afterwards, which can be more than nothing even when a change is
    // reported.
    bytes copied;
};

TEST(InspectScan, SecondPassCopiesOnlyWhatTheFirstPassChecked)
{
    const bytes image = image_of(bytes_of("abc"), 3);
    bytes other_header = image;
    // This flips the lowest bit of loadAddress and leaves the size and the CRC alone, so a check
    // of the payload by itself would miss the change.
    other_header[4] ^= 0x01;
    bytes longer = image;
    longer.push_back('d');
    // A changed or cut-off header leaves the target empty, whereas changed payload bytes are
    // copied before the change is reported. A caller must therefore look at the changed flag
    // before keeping a copy. Growth is no change: the header still says 3 bytes, and only those
    // are copied.
    const second_pass_case cases[] = {
        {"same image", image, false, bytes_of("abc")},
        {"same image, grown since", longer, false, bytes_of("abc")},
        {"header changed", other_header, true, {}},
        {"payload changed", image_of(bytes_of("abd"), 3), true, bytes_of("abd")},
        {"payload cut off", image_of(bytes_of("ab"), 3), true, bytes_of("ab")},
        {"header cut off", bytes(image.begin(), image.begin() + 1000), true, {}},
    };
    std::vector<std::uint8_t> chunk(inspect_scan_chunk_size);
    std::FILE* first_file = file_holding(image);
    ASSERT_NE(first_file, nullptr);
    // One first pass over the unchanged image serves as the yardstick for each case, and its file
    // can be closed because the second pass reads a file of its own.
    inspect_scan_result first;
    ASSERT_TRUE(inspect_scan_header(first_file, &first));
    inspect_scan_payload(first_file, chunk.data(), static_cast<std::int64_t>(image.size()), &first, nullptr);
    std::fclose(first_file);
    for (const auto& c : cases) {
        std::FILE* file = file_holding(c.image);
        std::FILE* target = temporary_file();
        ASSERT_TRUE(file != nullptr && target != nullptr) << c.what;
        inspect_extraction copy = copy_into(target);
        inspect_scan_copy result;
        inspect_scan_copy_checked(file, chunk.data(), &first, &copy, &result);
        EXPECT_EQ(result.changed, c.changed) << c.what;
        EXPECT_EQ(result.readError, 0) << c.what;
        EXPECT_TRUE(content_of(target) == c.copied) << c.what;
        std::fclose(target);
        std::fclose(file);
    }
}

// An image of `payload` whose payloadCrc is `crc`, its header written out
// word by word here rather than by the header module.
bytes image_with_crc(const bytes& payload, std::uint32_t crc)
{
    // The words stand in header order, with payloadSize fourth and payloadCrc ninth, at bytes 32
    // to 35. The resize below adds the zeros up to the header size.
    const std::uint32_t words[] = {0x52444849u, 0x08000000u, 1,  static_cast<std::uint32_t>(payload.size()), 1, 1024,
                                   0,           0,           crc};
    bytes image;
    for (std::uint32_t word : words) {
        for (int i = 0; i < 4; ++i) {
            // The lowest byte goes first, so 0x52444849 is stored as 49 48 44 52.
            image.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        }
    }
    image.resize(boot_header_size, 0);
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
}

bytes with_zero_fill(bytes data)
{
    // Rounds the size up to a multiple of four: 1001 becomes 1004, while 1004 and 0 stay as they
    // are.
    data.resize((data.size() + 3) / 4 * 4, 0);
    return data;
}

// No fill is added here, so a caller that wants the filled CRC passes the data through
// with_zero_fill first.
std::uint32_t mpeg2(const bytes& data)
{
    return crc32_msb_0x04c11db7_bitwise(data.data(), data.size());
}

struct hint_case {
    const char* what;
    // Takes the payload and the slot bytes that follow it; only the slot fill case uses the
    // second.
    std::function<std::uint32_t(const bytes& payload, const bytes& rest)> crc; // the wrong CRC, computed here
    inspect_verdict_hint hint;
    bool needsPass; // found only when the payload can be read in one piece or again
};

// One image per case, each with its wrong CRC computed here from the bytes
// (the reflected CRC-32 and the word order by the bit-by-bit references),
// read as a regular file and as a stream, with a payload that stays in one
// chunk and one that does not; in a 0xFF slot, so the slot's case is there.
TEST(InspectScan, WrongCrcIsMatchedToTheCaseThatMadeIt)
{
    const hint_case cases[] = {
        {"no zero fill",
         [](const bytes& p, const bytes&) {
             return mpeg2(p);
         },
         inspect_verdict_hint::no_zero_fill, false},
        {"byte swapped",
         [](const bytes& p, const bytes&) {
             // Reverses the four bytes of the right CRC, so 0x11223344 would become 0x44332211.
             const std::uint32_t right = mpeg2(with_zero_fill(p));
             return (right >> 24) | ((right >> 8) & 0xFF00u) | ((right << 8) & 0xFF0000u) | (right << 24);
         },
         inspect_verdict_hint::byte_swapped, false},
        {"reflected",
         [](const bytes& p, const bytes&) {
             return crc32_reflected_bitwise(p.data(), p.size());
         },
         inspect_verdict_hint::reflected, true},
        {"reflected with fill",
         [](const bytes& p, const bytes&) {
             const bytes filled = with_zero_fill(p);
             return crc32_reflected_bitwise(filled.data(), filled.size());
         },
         inspect_verdict_hint::reflected_with_fill, true},
        {"little-endian words",
         [](const bytes& p, const bytes&) {
             // The fill has to come before the swaps, since each one reaches up to i + 3 and needs
             // a complete group of four.
             bytes words = with_zero_fill(p);
             for (std::size_t i = 0; i < words.size(); i += 4) {
                 std::swap(words[i], words[i + 3]);
                 std::swap(words[i + 1], words[i + 2]);
             }
             return mpeg2(words);
         },
         inspect_verdict_hint::little_endian_words, true},
        {"slot fill",
         [](const bytes& p, const bytes& rest) {
             // The CRC runs on from the payload to the end of the slot. For the small payload that
             // is 1001 + 4093 = 5094 bytes, filled to 5096.
             bytes slot = p;
             slot.insert(slot.end(), rest.begin(), rest.end());
             return mpeg2(with_zero_fill(slot));
         },
         inspect_verdict_hint::slot_fill, false},
        {"header and payload",
         [](const bytes& p, const bytes&) {
             // The CRC field counts as 0 here, because the stored value can't be part of its own
             // input. The fill follows header and payload together: 1024 + 1001 = 2025 bytes
             // become 2028.
             return mpeg2(with_zero_fill(image_with_crc(p, 0)));
         },
         inspect_verdict_hint::header_and_payload, false},
        {"none of them",
         [](const bytes&, const bytes&) {
             return 0x12345678u;
         },
         inspect_verdict_hint::none, false},
    };
    std::mt19937 rng(43);
    // A length divisible by four would need no fill, and the unfilled CRC would then be the right
    // one. 1001 leaves one byte over, so the two differ in what they cover.
    const bytes payloads[] = {random_bytes(rng, 1001), random_bytes(rng, inspect_scan_chunk_size + 3)};
    std::vector<std::uint8_t> chunk(inspect_scan_chunk_size);
    for (const bytes& payload : payloads) {
        const bool in_chunk = payload.size() <= inspect_scan_chunk_size;
        // The slot ends exactly where the image file does, at 1024 + 1001 + 4093 = 6118 bytes for
        // the small payload.
        const std::uint64_t slot_size = boot_header_size + payload.size() + 4093;
        const bytes rest(4093, 0xFF);
        for (const auto& c : cases) {
            bytes image = image_with_crc(payload, c.crc(payload, rest));
            image.insert(image.end(), rest.begin(), rest.end());
            for (bool regular : {true, false}) {
                const std::string what = std::string(c.what) + (in_chunk ? ", small" : ", large") +
                                         (regular ? ", regular file" : ", stream");
                std::FILE* file = file_holding(image);
                ASSERT_NE(file, nullptr) << what;
                // Filled in by hand around an open temporary file, so the same bytes can pose as a
                // regular file with a known length or as a stream with length -1. The test closes
                // the file itself.
                inspect_scan_source source{"image", false, file,
                                           regular, 0,     regular ? static_cast<std::int64_t>(slot_size) : -1};
                inspect_verdict_layout layout;
                // Only the size is set. The fill keeps the layout's default, which has to agree
                // with the 0xFF bytes after the payload for slotFillDiffering to come out as 0
                // below.
                layout.slotSize = slot_size;
                inspect_scan_result scan;
                // The three calls build on one another through scan: the header, then the payload
                // with its CRC, then the hints, which need the mismatch already found. The hints
                // get the same chunk buffer, so it must not be reused in between.
                ASSERT_TRUE(inspect_scan_header(file, &scan, &layout)) << what;
                inspect_scan_payload(file, chunk.data(), source.length, &scan, nullptr);
                inspect_scan_hints(&source, chunk.data(), &scan);
                std::fclose(file);
                EXPECT_EQ(scan.readError, 0) << what;
                // The wrong CRC must be the only rule broken; the slot's remaining bytes don't
                // count as a fault.
                EXPECT_EQ(scan.broken, BOOT_CHECK_CRC) << what;
                EXPECT_EQ(scan.facts.slotFillDiffering, 0u) << what;
                // Cases marked needsPass take another look at the payload bytes, which works if
                // they fit in one chunk or the file can be read again. A large payload from a
                // stream offers neither, so no hint is expected there.
                const bool found = !c.needsPass || in_chunk || regular;
                EXPECT_EQ(scan.facts.hint, found ? c.hint : inspect_verdict_hint::none) << what;
            }
        }
    }
}

#if !defined(_WIN32)
TEST(InspectScan, FailedReadComesBackWithItsErrorCode)
{
    // A directory opens as a stream on POSIX hosts; every read of it fails
    // with EISDIR.
    const std::string directory = std::filesystem::temp_directory_path().string();
    std::vector<std::uint8_t> chunk(inspect_scan_chunk_size);
    // A made-up first-pass result that claims 3 payload bytes, so the calls below have something
    // to read although no real image was scanned.
    inspect_scan_result whole{};
    whole.header.payloadSize = 3;
    whole.check.payloadFed = 3;

    inspect_scan_source source{};
    ASSERT_EQ(inspect_scan_open(&source, directory.c_str()), 0);
    // A directory is not a regular file, so it is handled as a stream with no measured length.
    EXPECT_FALSE(source.regular);
    inspect_scan_result scan;
    EXPECT_FALSE(inspect_scan_header(source.stream, &scan));
    EXPECT_EQ(scan.readError, EISDIR) << "header";
    inspect_scan_close(&source);

    // The directory is opened afresh for each call, so an error state left on the stream by the
    // previous read can't stand in for the one under test.
    ASSERT_EQ(inspect_scan_open(&source, directory.c_str()), 0);
    // Replacing the scan also drops the EISDIR left by the header read, so the code checked next
    // must come from the payload read itself.
    scan = whole;
    inspect_scan_payload(source.stream, chunk.data(), -1, &scan, nullptr);
    EXPECT_EQ(scan.readError, EISDIR) << "payload";
    inspect_scan_close(&source);

    ASSERT_EQ(inspect_scan_open(&source, directory.c_str()), 0);
    inspect_scan_copy copy;
    // There is no copy target here, so the pass must manage without one and still report the
    // failed read.
    inspect_scan_copy_checked(source.stream, chunk.data(), &whole, nullptr, &copy);
    EXPECT_EQ(copy.readError, EISDIR) << "second pass";
    inspect_scan_close(&source);
}
#endif

TEST(InspectScan, MissingImageComesBackWithItsErrorCode)
{
    const std::string missing = (std::filesystem::temp_directory_path() / "glimbrel-no-such-image.bin").string();
    // The source starts zeroed because it is also handed to close after an open that failed, which
    // must work without a stream to close.
    inspect_scan_source source{};
    EXPECT_EQ(inspect_scan_open(&source, missing.c_str()), ENOENT);
    inspect_scan_close(&source);
}

} // namespace
