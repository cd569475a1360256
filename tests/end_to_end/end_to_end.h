// Shared by the end-to-end tests: a fresh directory per test, file helpers,
// the image a loader expects (assembled independently of the tool), and the
// console bytes and exit status the caller sees on this platform.
#pragma once

#include "end_to_end/tool_runner.h"
#include "shared/crc32_reference.h"
#include "shared/test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <cstdlib>
#endif

namespace fs = std::filesystem;

using bytes = std::vector<std::uint8_t>;

inline constexpr const char* s_imageName = "boot_img_crc32.bin";

#if defined(_WIN32)
// main returns -1, which a Windows caller receives whole.
inline constexpr std::uint32_t s_failureStatus = 0xFFFFFFFFu;
#else
inline constexpr std::uint32_t s_failureStatus = 255;
#endif

// What reaches the caller when the tool prints `text`. Windows standard output
// is in text mode and turns every \n into \r\n, so "\r\n" arrives as "\r\r\n".
inline std::string console(const std::string& text)
{
#if defined(_WIN32)
    std::string translated;
    for (char c : text) {
        if (c == '\n') {
            translated.push_back('\r');
        }
        translated.push_back(c);
    }
    return translated;
#else
    return text;
#endif
}

inline const std::string s_usageLine = console("Usage: glimbrel <file patch> <load address> \r\n");
inline const std::string s_successLine = console("The new boot image has been generated!\n");

inline std::string address_line(const std::string& hex)
{
    return console("loadAddress=" + hex + "\r\n");
}

inline bytes read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const bytes& content)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

// The names in `directory`, sorted: what a run left behind.
inline std::vector<std::string> names_in(const fs::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline void put_le32(bytes& out, std::uint32_t word)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(word >> shift));
    }
}

// The image as a loader expects it, assembled independently of the tool.
inline bytes expected_image(const bytes& payload, std::uint32_t load_address)
{
    bytes image{'I', 'H', 'D', 'R'};
    put_le32(image, load_address);
    put_le32(image, 1);
    put_le32(image, static_cast<std::uint32_t>(payload.size()));
    put_le32(image, 1);
    put_le32(image, 1024);
    put_le32(image, 0);
    put_le32(image, 0);
    put_le32(image, image_crc_reference(payload.data(), payload.size()));
    image.resize(1024, 0);
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
}

inline bytes random_payload(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    return random_bytes(rng, size);
}

inline void make_sparse_file(const fs::path& path, std::uintmax_t size)
{
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
}

class GlimbrelRun : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(_WIN32)
        std::random_device seed;
        for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
            const fs::path candidate = fs::temp_directory_path() / ("glimbrel-test-" + std::to_string(seed()));
            if (fs::create_directory(candidate)) {
                dir_ = candidate;
            }
        }
        ASSERT_FALSE(dir_.empty());
#else
        std::string pattern = (fs::temp_directory_path() / "glimbrel-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
#endif
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    run_result run(const std::vector<std::string>& args, const run_options& options = {})
    {
        return run_tool(dir_, args, options);
    }

    fs::path image_path() const
    {
        return dir_ / s_imageName;
    }
    bool image_exists() const
    {
        return fs::symlink_status(image_path()).type() != fs::file_type::not_found;
    }

    fs::path dir_;
};
