// The null-source check must survive release builds, so this file always
// compiles assert() in, whatever NDEBUG the build sets.
#undef NDEBUG
#include <cassert>

#include "crc32/crc32.h"
#include "crc32/crc32_fold_constants.h"
#include "crc32/crc32_kernels.h"
#include "crc32/crc32_paths.h"

#if defined(GLIMBREL_CRC32_X86)
#include "crc32/crc32_x86_check.h"
#endif
#if defined(GLIMBREL_CRC32_ARM64)
#include "crc32/crc32_arm64_check.h"
#endif

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::array<std::uint32_t, 256> crc32_make_table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t word = byte << 24;
        for (int bit = 0; bit < 8; ++bit) {
            word = crc32_msb_times_x(word);
        }
        table[byte] = word;
    }
    return table;
}

// constexpr makes the compiler produce the table: it is read-only data in the
// binary and nothing fills it at run time.
constexpr std::array<std::uint32_t, 256> s_crc32Table = crc32_make_table();

static_assert(s_crc32Table[0] == 0x00000000u);
static_assert(s_crc32Table[1] == 0x04C11DB7u);
static_assert(s_crc32Table[2] == 0x09823B6Eu);
static_assert(s_crc32Table[255] == 0xB1F740B4u);

constexpr std::uint32_t crc32_byte_step(std::uint32_t crc, std::uint8_t byte)
{
    return (crc << 8) ^ s_crc32Table[(crc >> 24) ^ byte];
}

std::uint32_t crc32_bytewise(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        crc = crc32_byte_step(crc, data[i]);
    }
    return crc;
}

// Slicing by 16: entry [k][b] is the register contribution of byte b followed
// by k zero bytes, so sixteen independent lookups advance over sixteen bytes.
using crc32_slice_tables = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr crc32_slice_tables crc32_make_slice_tables()
{
    crc32_slice_tables tables{};
    tables[0] = s_crc32Table;
    for (std::size_t k = 1; k < 16; ++k) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            tables[k][byte] = crc32_byte_step(tables[k - 1][byte], 0);
        }
    }
    return tables;
}

constexpr crc32_slice_tables s_crc32SliceTables = crc32_make_slice_tables();

// Bytes are combined one at a time, so the result is the same on big- and
// little-endian hosts.
std::uint32_t crc32_slice16(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    const auto& t = s_crc32SliceTables;
    for (; size >= 16; data += 16, size -= 16) {
        const std::uint32_t head = crc ^ ((std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                                          (std::uint32_t{data[2]} << 8) | std::uint32_t{data[3]});
        crc = t[15][head >> 24] ^ t[14][(head >> 16) & 0xFFu] ^ t[13][(head >> 8) & 0xFFu] ^ t[12][head & 0xFFu] ^
              t[11][data[4]] ^ t[10][data[5]] ^ t[9][data[6]] ^ t[8][data[7]] ^ t[7][data[8]] ^ t[6][data[9]] ^
              t[5][data[10]] ^ t[4][data[11]] ^ t[3][data[12]] ^ t[2][data[13]] ^ t[1][data[14]] ^ t[0][data[15]];
    }
    return crc32_bytewise(crc, data, size);
}

// Below this many bytes the folding paths leave the work to slicing: their
// setup and final reduction cost more than sixteen lookups save. The 256-bit
// kernel shares it: below one round of its registers it runs the 128-bit loop.
constexpr std::size_t s_foldMinimumSize = 64;

// Below one round of its eight registers (512 bytes) the 512-bit kernel
// would run the 128-bit loop, so the 512-bit path hands such runs to the
// 256-bit one. Measured on an AMD EPYC of family 26 (Zen 5; AVX-512F/BW/VL,
// VPCLMULQDQ), alternating in one process, the 512-bit kernel ran at 0.69x
// the 256-bit path's speed at 256 bytes and at 1.40x at 512 bytes.
//
// Clock: Intel's Skylake-SP, Cascade Lake and Cooper Lake lower the core
// clock while 512-bit instructions run (a frequency licence per core), so a
// short 512-bit burst could slow the code after it. Those CPUs lack
// VPCLMULQDQ, so the CPU check never picks this path on them. Ice Lake and
// later Intel cores lower the clock for 512-bit integer work by little or
// nothing, and AMD's Zen 4 (which runs 512-bit work as two 256-bit halves)
// and Zen 5 do not lower it for these instructions. Runs under 512 bytes,
// the common case of a program that checks small buffers now and then, stay
// on 256-bit registers anyway.
constexpr std::size_t s_vpclmul512MinimumSize = 512;

#if defined(GLIMBREL_CRC32_X86) || defined(GLIMBREL_CRC32_ARM64)
// Runs a folding kernel over the whole 16-byte blocks and the table step over
// the rest, or slicing over all of it below `minimum_size`. The kernel is a
// template argument so that each path calls its own directly.
template <std::uint32_t (*kernel)(std::uint32_t, const std::uint8_t*, std::size_t)>
std::uint32_t crc32_fold_then_bytes(std::size_t minimum_size, std::uint32_t crc, const std::uint8_t* data,
                                    std::size_t size)
{
    if (size < minimum_size) {
        return crc32_slice16(crc, data, size);
    }
    const std::size_t blocks = size & ~std::size_t{15};
    return crc32_bytewise(kernel(crc, data, blocks), data + blocks, size - blocks);
}
#endif

} // namespace

const char* crc32_path_name(crc32_path path)
{
    switch (path) {
    case crc32_path::bytewise:
        return "bytewise";
    case crc32_path::slice16:
        return "slice16";
    case crc32_path::pmull:
        return "pmull";
    case crc32_path::pclmul:
        return "pclmul";
    case crc32_path::vpclmul:
        return "vpclmul";
    case crc32_path::vpclmul512:
        return "vpclmul512";
    }
    return "unknown";
}

bool crc32_path_supported(crc32_path path)
{
    switch (path) {
    case crc32_path::bytewise:
    case crc32_path::slice16:
        return true;
    case crc32_path::pmull:
#if defined(GLIMBREL_CRC32_ARM64)
        return crc32_arm64_has_pmull();
#else
        return false;
#endif
    case crc32_path::pclmul:
#if defined(GLIMBREL_CRC32_X86)
        return crc32_x86_has_pclmul();
#else
        return false;
#endif
    case crc32_path::vpclmul:
#if defined(GLIMBREL_CRC32_X86)
        return crc32_x86_has_vpclmul_avx2();
#else
        return false;
#endif
    case crc32_path::vpclmul512:
#if defined(GLIMBREL_CRC32_X86)
        return crc32_x86_has_vpclmul_avx512();
#else
        return false;
#endif
    }
    return false;
}

crc32_path crc32_select_path(const char* cap)
{
    std::size_t limit = std::size(crc32_all_paths);
    if (cap != nullptr) {
        for (std::size_t i = 0; i < std::size(crc32_all_paths); ++i) {
            if (std::strcmp(cap, crc32_path_name(crc32_all_paths[i])) == 0) {
                limit = i + 1;
            }
        }
    }
    for (std::size_t i = limit; i-- > 0;) {
        if (crc32_path_supported(crc32_all_paths[i])) {
            return crc32_all_paths[i];
        }
    }
    return crc32_path::bytewise;
}

namespace {

bool crc32_is_path_name(const char* name)
{
    for (crc32_path path : crc32_all_paths) {
        if (std::strcmp(name, crc32_path_name(path)) == 0) {
            return true;
        }
    }
    return false;
}

// Both programs use this module, so the line carries no program name. The
// known names are assembled first so that the line goes out in one call.
void crc32_warn_unknown_cap(const char* cap)
{
    char known[128] = "";
    std::size_t used = 0;
    for (crc32_path path : crc32_all_paths) {
        const int written =
            std::snprintf(known + used, sizeof known - used, "%s%s", used == 0 ? "" : ", ", crc32_path_name(path));
        if (written < 0 || static_cast<std::size_t>(written) >= sizeof known - used) {
            break;
        }
        used += static_cast<std::size_t>(written);
    }
    std::fprintf(stderr, "warning: GLIMBREL_CRC32_PATH=%s is not a CRC path (known: %s); using the fastest\n", cap,
                 known);
}

// A misspelt cap must not pass unnoticed: a run meant to test a slower path
// would test the fastest one instead. An empty value counts as unset.
bool crc32_cap_is_unknown(const char* cap)
{
    return cap != nullptr && cap[0] != '\0' && !crc32_is_path_name(cap);
}

} // namespace

namespace {

// The path chosen, or -1 before the first choice. A function-local static
// would bring the guard of a thread-safe initialisation (__cxa_guard_acquire
// from libstdc++) for a choice that needs none: threads that race on the
// first call each make the same choice from the same CPU and environment,
// and a relaxed atomic keeps that race defined. Only the thread whose
// choice is stored first warns about a bad GLIMBREL_CRC32_PATH, so the
// warning comes once however many threads race.
std::atomic<int> s_activePath{-1};

} // namespace

crc32_path crc32_active_path()
{
    int chosen = s_activePath.load(std::memory_order_relaxed);
    if (chosen < 0) {
        const char* cap = std::getenv("GLIMBREL_CRC32_PATH");
        int unset = -1;
        const int mine = static_cast<int>(crc32_select_path(cap));
        if (s_activePath.compare_exchange_strong(unset, mine, std::memory_order_relaxed)) {
            if (crc32_cap_is_unknown(cap)) {
                crc32_warn_unknown_cap(cap);
            }
            chosen = mine;
        } else {
            chosen = unset;
        }
    }
    return static_cast<crc32_path>(chosen);
}

std::uint32_t crc32_path_update(crc32_path path, std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    switch (path) {
    case crc32_path::bytewise:
        return crc32_bytewise(crc, data, size);
    case crc32_path::slice16:
        return crc32_slice16(crc, data, size);
    case crc32_path::pmull:
#if defined(GLIMBREL_CRC32_ARM64)
        return crc32_fold_then_bytes<crc32_msb_fold_pmull>(s_foldMinimumSize, crc, data, size);
#else
        break;
#endif
    case crc32_path::pclmul:
#if defined(GLIMBREL_CRC32_X86)
        return crc32_fold_then_bytes<crc32_msb_fold_pclmul>(s_foldMinimumSize, crc, data, size);
#else
        break;
#endif
    case crc32_path::vpclmul:
#if defined(GLIMBREL_CRC32_X86)
        return crc32_fold_then_bytes<crc32_msb_fold_vpclmul>(s_foldMinimumSize, crc, data, size);
#else
        break;
#endif
    case crc32_path::vpclmul512:
#if defined(GLIMBREL_CRC32_X86)
        if (size < s_vpclmul512MinimumSize) {
            return crc32_fold_then_bytes<crc32_msb_fold_vpclmul>(s_foldMinimumSize, crc, data, size);
        }
        return crc32_fold_then_bytes<crc32_msb_fold_vpclmul512>(s_foldMinimumSize, crc, data, size);
#else
        break;
#endif
    }
    // A path this build lacks: the table step gives the same value.
    return crc32_bytewise(crc, data, size);
}

void crc32_init(crc32_context* context)
{
    // Choosing here rather than at the first byte reports a bad
    // GLIMBREL_CRC32_PATH even for an empty payload.
    static_cast<void>(crc32_active_path());
    context->crc = 0xFFFFFFFFu;
    context->length = 0;
}

void crc32_update(crc32_context* context, const void* src, std::int32_t count)
{
    assert(src != nullptr);

    // The length wraps modulo 2^32 by design; only its low two bits matter.
    context->length += static_cast<std::uint32_t>(count);

    if (count > 0) {
        context->crc = crc32_path_update(crc32_active_path(), context->crc, static_cast<const std::uint8_t*>(src),
                                         static_cast<std::size_t>(count));
    }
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
