/* The CRC step the checker runs over the payload. boot_check.c defines it
 * for itself unless BOOT_CHECK_EXTERNAL_CRC is set; a build that sets it
 * links its own definition instead (the host tools, with their
 * instruction-set paths), so no function pointer is involved. */
#ifndef BOOT_CHECK_CRC_H
#define BOOT_CHECK_CRC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Advances the CRC-32/MPEG-2 register `crc` (polynomial 0x04C11DB7, most
 * significant bit first) over `count` bytes at `bytes` and returns it. No
 * initial value, zero fill or final XOR is applied here. `bytes` may be null
 * only when `count` is 0. */
uint32_t boot_check_crc32_update(uint32_t crc, const uint8_t* bytes, size_t count);

#ifdef __cplusplus
}
#endif

#endif
