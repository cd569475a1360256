// Byte strings the tests feed to the modules and the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

inline std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Reproducible pseudo-random bytes: the same generator state gives the same
// bytes, so a failure names an input that can be made again.
inline std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t size)
{
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> data(size);
    for (auto& b : data) {
        b = static_cast<std::uint8_t>(byte(rng));
    }
    return data;
}
