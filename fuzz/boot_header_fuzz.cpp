// libFuzzer target: arbitrary bytes taken as a whole image. The decoder must
// be the exact inverse of the encoder, and the checker's verdict must agree
// with the format's rules evaluated here directly.
#include "crc32/crc32.h"
#include "image/boot_header.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    boot_header header{};
    boot_header_facts facts{size, true, false, 0};
    // A shorter input skips this block, so the checker still runs, on a zeroed header with
    // crcComputed false.
    if (size >= boot_header_size) {
        boot_header_decode(data, &header);
        std::uint8_t again[boot_header_size];
        boot_header_encode(&header, again);
        require(std::memcmp(again, data, boot_header_size) == 0);

        const std::size_t available = size - boot_header_size;
        // The payload must fit before it is read. Surplus bytes don't stop the CRC, which covers
        // payloadSize bytes only; the size equality below rejects them.
        if (available >= header.payloadSize) {
            crc32_context crc;
            crc32_init(&crc);
            crc32_update(&crc, data + boot_header_size, static_cast<std::int32_t>(header.payloadSize));
            crc32_finalize(&crc, &facts.computedCrc);
            facts.crcComputed = true;
        }
    }

    boot_header_problems problems;
    boot_header_check_image(&header, &facts, &problems);
    require(problems.count <= boot_header_max_problems);
    // Strictly rising values mean a fixed order with no check listed twice.
    for (std::size_t i = 0; i + 1 < problems.count; ++i) {
        require(static_cast<int>(problems.items[i].check) < static_cast<int>(problems.items[i + 1].check));
    }

    // The size test comes first so that memcmp never reads past a short input.
    bool valid = size >= boot_header_size && std::memcmp(data, "IHDR", 4) == 0 && header.fixedOneA == 1 &&
                 header.fixedOneB == 1 && header.payloadOffset == 1024 && header.reservedA == 0 &&
                 header.reservedB == 0 && size == boot_header_size + std::size_t{header.payloadSize} &&
                 facts.crcComputed && facts.computedCrc == header.payloadCrc;
    // The nine words end at byte 36. A true valid implies a whole header, which keeps data[i] in
    // bounds.
    for (std::size_t i = 36; valid && i < boot_header_size; ++i) {
        valid = data[i] == 0;
    }
    // A problem reported for a valid image aborts, and so does a broken image with none.
    require(valid == (problems.count == 0));
    return 0;
}
