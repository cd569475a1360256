// The passes over an image on small files: what the first pass learns from a
// whole, a short and an overlong image, read as a regular file and as a
// stream, and what the checker it feeds makes of the bytes; what the second
// pass finds when the image changed in between; and that a failed read
// comes back with its own error code.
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
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// The image of `payload` behind the hand-written header of "abc", its
// payloadSize patched to `claimed`; the CRC field stays that of "abc".
bytes image_of(const bytes& payload, std::uint32_t claimed)
{
    bytes image = abc_image_header_start;
    image.resize(boot_header_size, 0);
    for (int i = 0; i < 4; ++i) {
        image[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(claimed >> (8 * i));
    }
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
}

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
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        content.push_back(static_cast<std::uint8_t>(c));
    }
    return content;
}

// A copy target on a temporary file, as the extraction is while written.
inspect_extraction copy_into(std::FILE* file)
{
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
    inspect_verdict_facts facts;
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
        const bool whole_header = inspect_scan_header(file, &scan);
        EXPECT_EQ(whole_header, c.wholeHeader) << c.what;
        if (whole_header) {
            EXPECT_EQ(bytes(scan.headerBytes, scan.headerBytes + boot_header_size),
                      bytes(c.image.begin(), c.image.begin() + boot_header_size))
                << c.what;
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
        const bytes expected_copy = c.wholeHeader ? bytes(c.image.begin() + boot_header_size, payload_end) : bytes();
        EXPECT_TRUE(content_of(target) == expected_copy) << c.what;
        std::fclose(target);
        std::fclose(file);
    }
}

struct second_pass_case {
    const char* what;
    bytes image; // what the second pass reads
    bool changed;
    bytes copied;
};

TEST(InspectScan, SecondPassCopiesOnlyWhatTheFirstPassChecked)
{
    const bytes image = image_of(bytes_of("abc"), 3);
    bytes other_header = image;
    other_header[4] ^= 0x01;
    bytes longer = image;
    longer.push_back('d');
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

#if !defined(_WIN32)
TEST(InspectScan, FailedReadComesBackWithItsErrorCode)
{
    // A directory opens as a stream on POSIX hosts; every read of it fails
    // with EISDIR.
    const std::string directory = std::filesystem::temp_directory_path().string();
    std::vector<std::uint8_t> chunk(inspect_scan_chunk_size);
    inspect_scan_result whole{};
    whole.header.payloadSize = 3;
    whole.check.payloadFed = 3;

    inspect_scan_source source{};
    ASSERT_EQ(inspect_scan_open(&source, directory.c_str()), 0);
    EXPECT_FALSE(source.regular);
    inspect_scan_result scan;
    EXPECT_FALSE(inspect_scan_header(source.stream, &scan));
    EXPECT_EQ(scan.readError, EISDIR) << "header";
    inspect_scan_close(&source);

    ASSERT_EQ(inspect_scan_open(&source, directory.c_str()), 0);
    scan = whole;
    inspect_scan_payload(source.stream, chunk.data(), -1, &scan, nullptr);
    EXPECT_EQ(scan.readError, EISDIR) << "payload";
    inspect_scan_close(&source);

    ASSERT_EQ(inspect_scan_open(&source, directory.c_str()), 0);
    inspect_scan_copy copy;
    inspect_scan_copy_checked(source.stream, chunk.data(), &whole, nullptr, &copy);
    EXPECT_EQ(copy.readError, EISDIR) << "second pass";
    inspect_scan_close(&source);
}
#endif

TEST(InspectScan, MissingImageComesBackWithItsErrorCode)
{
    const std::string missing = (std::filesystem::temp_directory_path() / "glimbrel-no-such-image.bin").string();
    inspect_scan_source source{};
    EXPECT_EQ(inspect_scan_open(&source, missing.c_str()), ENOENT);
    inspect_scan_close(&source);
}

} // namespace
