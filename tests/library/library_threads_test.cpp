// libglimbrel's packing from several threads at once, under ThreadSanitizer
// in the tsan preset: no state shared between calls, and an output that
// two threads write at the same moment is one of the two images whole.
#include "glimbrel/glimbrel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

std::vector<std::uint8_t> packed(const std::vector<std::uint8_t>& payload, glimbrel_u32 address)
{
    std::vector<std::uint8_t> image(GLIMBREL_HEADER_SIZE + payload.size());
    std::size_t size = 0;
    EXPECT_EQ(glimbrel_pack(payload.data(), payload.size(), address, image.data(), image.size(), &size, nullptr),
              GLIMBREL_OK);
    return image;
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class LibraryPack : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Relative to the test's working directory, its folder of the build
        // tree: runs of other build trees cannot meet here.
        directory =
            std::filesystem::path("work_threads") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }
    std::filesystem::path directory;
};

// Each thread packs a payload file large enough for the reader's CRC thread
// (over 8 MiB) into an output of its own; then two of them write one shared
// output from a buffer while the other two compute CRCs. Every call
// succeeds, each own output is its image, the shared one is one of its two
// writers' images, and no temporary file is left in the directory.
TEST_F(LibraryPack, ThreadsWriteImagesAtOnce)
{
    constexpr std::size_t thread_count = 4;
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<glimbrel_u32> crcs;
    for (std::size_t i = 0; i < thread_count; ++i) {
        payloads.push_back(pattern((std::size_t{9} << 20) + i * 3, 7u + static_cast<std::uint32_t>(i)));
        crcs.push_back(glimbrel_crc32(payloads.back().data(), payloads.back().size()));
        write_file(directory / ("payload" + std::to_string(i)), payloads.back());
    }
    const auto address = [](std::size_t i) {
        return static_cast<glimbrel_u32>(0x1000u * i);
    };
    const std::string shared = (directory / "shared.img").string();
    std::vector<glimbrel_status> own_statuses(thread_count, GLIMBREL_ERROR_ARGUMENT);
    std::vector<glimbrel_status> shared_statuses(2, GLIMBREL_ERROR_ARGUMENT);
    std::vector<glimbrel_u32> crcs_found(thread_count, 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < thread_count; ++i) {
        threads.emplace_back([&, i] {
            const std::string payload = (directory / ("payload" + std::to_string(i))).string();
            const std::string own = (directory / ("own" + std::to_string(i) + ".img")).string();
            glimbrel_error error;
            own_statuses[i] = glimbrel_write_image_from_file(payload.c_str(), address(i), own.c_str(), &error);
            const std::vector<std::uint8_t>& bytes = payloads[i];
            if (i < 2) {
                shared_statuses[i] =
                    glimbrel_write_image(bytes.data(), bytes.size(), address(i), shared.c_str(), &error);
            } else {
                crcs_found[i] = glimbrel_crc32(bytes.data(), bytes.size());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < thread_count; ++i) {
        EXPECT_EQ(own_statuses[i], GLIMBREL_OK) << i;
        EXPECT_EQ(file_bytes(directory / ("own" + std::to_string(i) + ".img")), packed(payloads[i], address(i))) << i;
        if (i >= 2) {
            EXPECT_EQ(crcs_found[i], crcs[i]) << i;
        }
    }
    EXPECT_EQ(shared_statuses[0], GLIMBREL_OK);
    EXPECT_EQ(shared_statuses[1], GLIMBREL_OK);
    const std::vector<std::uint8_t> written = file_bytes(shared);
    EXPECT_TRUE(written == packed(payloads[0], address(0)) || written == packed(payloads[1], address(1)));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, thread_count * 2 + 1); // the payloads, their images, the shared image
}

} // namespace
