// The host tools' CRC step for the checker: the crc32 library's
// instruction-set paths in place of the checker's own table, so the
// inspector verifies a large image as fast as the packager computes it.
#include "boot_check/boot_check_crc.h"

#include "crc32/crc32.h"

#include <cstdint>
#include <limits>

extern "C" std::uint32_t boot_check_crc32_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count)
{
    // The register alone carries the state; crc32_update counts bytes only
    // for its own zero fill, which the checker applies itself.
    crc32_context context{crc, 0};
    constexpr std::size_t largest_piece = std::numeric_limits<std::int32_t>::max();
    while (count > 0) {
        const std::size_t piece = count < largest_piece ? count : largest_piece;
        crc32_update(&context, bytes, static_cast<std::int32_t>(piece));
        bytes += piece;
        count -= piece;
    }
    return context.crc;
}
