/* Names a program that links libglimbrel may well hold of its own: a host
 * build of the bootloader's checker with its CRC step (glimbrel::boot_check
 * with BOOT_CHECK_EXTERNAL_CRC), here one that gets every CRC wrong, and
 * plain C variables named as the engines' tables are. The library must keep
 * using its own: an image it packed must still inspect as valid, its fields
 * keep their names. */
#include <stddef.h>
#include <stdint.h>

uint32_t boot_check_crc32_update(uint32_t crc, const uint8_t* bytes, size_t count);

uint32_t boot_check_crc32_update(uint32_t crc, const uint8_t* bytes, size_t count)
{
    (void)bytes;
    return crc ^ (uint32_t)count ^ 0x5A5A5A5Au;
}

const char boot_header_fields[] = "the program's own";
const char crc32_all_paths[] = "the program's own";
