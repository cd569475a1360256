// The null-source check must survive release builds, so this file always
// compiles assert() in, whatever NDEBUG the build sets.
#undef NDEBUG
#include <cassert>

#include "crc32.h"

#include <array>
#include <cstddef>

namespace {

constexpr std::uint32_t s_crc32Polynomial = 0x04C11DB7u;

constexpr std::array<std::uint32_t, 256> make_crc32_table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t word = byte << 24;
        for (int bit = 0; bit < 8; ++bit) {
            word = (word & 0x80000000u) ? (word << 1) ^ s_crc32Polynomial : word << 1;
        }
        table[byte] = word;
    }
    return table;
}

// constexpr makes the compiler produce the table: it is read-only data in the
// binary and nothing fills it at run time.
constexpr std::array<std::uint32_t, 256> s_crc32Table = make_crc32_table();

static_assert(s_crc32Table[0] == 0x00000000u);
static_assert(s_crc32Table[1] == 0x04C11DB7u);
static_assert(s_crc32Table[2] == 0x09823B6Eu);
static_assert(s_crc32Table[255] == 0xB1F740B4u);

constexpr std::uint32_t crc32_byte_step(std::uint32_t crc, std::uint8_t byte)
{
    return (crc << 8) ^ s_crc32Table[(crc >> 24) ^ byte];
}

} // namespace

void crc32_init(crc32_context* context)
{
    context->crc = 0xFFFFFFFFu;
    context->length = 0;
}

void crc32_update(crc32_context* context, const void* src, std::int32_t count)
{
    assert(src != nullptr);

    // The length wraps modulo 2^32 by design; only its low two bits matter.
    context->length += static_cast<std::uint32_t>(count);

    const auto* bytes = static_cast<const std::uint8_t*>(src);
    std::uint32_t crc = context->crc;
    for (std::int32_t i = 0; i < count; ++i) {
        crc = crc32_byte_step(crc, bytes[i]);
    }
    context->crc = crc;
}

void crc32_finalize(crc32_context* context, std::uint32_t* result)
{
    const std::uint32_t remainder = context->length & 3u;
    std::uint32_t crc = context->crc;
    if (remainder != 0) {
        for (std::uint32_t i = remainder; i < 4; ++i) {
            crc = crc32_byte_step(crc, 0);
        }
    }
    context->crc = crc;
    *result = crc;
}
