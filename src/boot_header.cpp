/*
 * Fills in a header's fixed values and serialises it to 1024 bytes. Encoding threads one output
 * pointer through nine word stores, so the order of the calls alone sets each field's offset.
 */
#include "boot_header.h"

#include <cstring>

namespace {

std::uint8_t* store_le32(std::uint8_t* out, std::uint32_t word)
{
    // Lowest byte first on any host: 0x52444849 is stored as 49 48 44 52, the text "IHDR".
    out[0] = static_cast<std::uint8_t>(word);
    out[1] = static_cast<std::uint8_t>(word >> 8);
    out[2] = static_cast<std::uint8_t>(word >> 16);
    out[3] = static_cast<std::uint8_t>(word >> 24);
    return out + 4;
}

} // namespace

void boot_header_init(boot_header* header, std::uint32_t loadAddress, std::uint32_t payloadSize)
{
    std::memset(header, 0, sizeof *header);
    header->magic = boot_header_magic;
    header->loadAddress = loadAddress;
    header->fixedOneA = 1;
    header->payloadSize = payloadSize;
    header->fixedOneB = 1;
    header->payloadOffset = static_cast<std::uint32_t>(boot_header_size);
}

void boot_header_encode(const boot_header* header, std::uint8_t* out)
{
    out = store_le32(out, header->magic);
    out = store_le32(out, header->loadAddress);
    out = store_le32(out, header->fixedOneA);
    out = store_le32(out, header->payloadSize);
    out = store_le32(out, header->fixedOneB);
    out = store_le32(out, header->payloadOffset);
    out = store_le32(out, header->reservedA);
    out = store_le32(out, header->reservedB);
    out = store_le32(out, header->payloadCrc);
    // The nine stores moved out by 36 bytes, and 36 + 988 fills the 1024 exactly.
    std::memcpy(out, header->zeroFill, boot_header_zero_fill_size);
}
