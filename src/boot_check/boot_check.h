/* Checks a boot image where it is loaded: in a bootloader, on any CPU, with
 * nothing but a C99 compiler. This module owns the rules that make an image
 * valid; the host inspector takes its verdict from the same code.
 *
 * Freestanding: only <stdint.h> and <stddef.h>, no library calls, no heap,
 * no recursion, no floating point and no state outside the caller's
 * context. The header is read byte by byte, so the answers are the same on
 * little- and big-endian CPUs and on CPUs that fault on unaligned loads.
 *
 * The CRC inside is chosen when compiling: a 256-entry table (the default,
 * 1 KiB of read-only data), BOOT_CHECK_CRC_NIBBLE for a 16-entry table, or
 * BOOT_CHECK_CRC_BITWISE for none. All three give the same results. Code
 * and tables together, the bitwise CRC is the smallest on every family
 * measured (doc/boot-check.md); code alone, the table CRC's is smaller on
 * Cortex-M0+, RV32, 8051 and STM8, the bitwise one's on AVR.
 *
 * Where size_t is 16 bits (AVR, MSP430, and sdcc's 8051, STM8 and Z80), one
 * boot_check_image call covers a slot under 64 KiB; stream a larger slot
 * through boot_check_update in pieces.
 *
 * On AVR, const data is copied into RAM at start-up unless placed in
 * program memory, and boot_check_image and boot_check_update read through
 * data pointers: the table CRC then takes 1051 bytes of RAM (the nibble
 * table 91, the bitwise CRC 27), so a part with a few KiB of RAM wants the
 * bitwise or nibble CRC, and the bootloader feeds its flash to
 * boot_check_update through a RAM buffer.
 *
 * With sdcc's 8051 large model, the checker takes 50 bytes of the 128-byte
 * internal RAM for the compiler's spill slots (29 with --nogcse
 * --noinduction --noloopreverse), beside its locals in xdata. */
#ifndef BOOT_CHECK_H
#define BOOT_CHECK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The image: a header of BOOT_CHECK_HEADER_SIZE bytes, then payloadSize
 * payload bytes. The header holds nine little-endian 32-bit words, then zero
 * fill up to its end. */
#define BOOT_CHECK_HEADER_SIZE 1024u

/* Bytes of one header word. */
#define BOOT_CHECK_WORD_SIZE 4u

/* Bytes taken by the nine words; the zero fill follows them. */
#define BOOT_CHECK_WORDS_SIZE 36u

/* The values the fixed words hold in every valid image. */

/* "IHDR" read as a little-endian word: the magic. */
#define BOOT_CHECK_MAGIC_VALUE 0x52444849u
/* fixedOneA and fixedOneB. */
#define BOOT_CHECK_FIXED_ONE_VALUE 1u
/* payloadOffset: the payload starts right after the header. */
#define BOOT_CHECK_PAYLOAD_OFFSET_VALUE BOOT_CHECK_HEADER_SIZE
/* reservedA and reservedB. */
#define BOOT_CHECK_RESERVED_VALUE 0u

/* The rules an image can break, one bit each. A field that the bytes given do
 * not reach is not judged; BOOT_CHECK_TRUNCATED then says why. */

/* Fewer than BOOT_CHECK_HEADER_SIZE + payloadSize bytes were there (a
 * payloadSize not reached counts as unknown, so any image shorter than its
 * header). The CRC is then not judged. */
#define BOOT_CHECK_TRUNCATED 0x01u
/* The first word is not BOOT_CHECK_MAGIC_VALUE. */
#define BOOT_CHECK_MAGIC 0x02u
/* fixedOneA is not BOOT_CHECK_FIXED_ONE_VALUE. */
#define BOOT_CHECK_FIXED_ONE_A 0x04u
/* fixedOneB is not BOOT_CHECK_FIXED_ONE_VALUE. */
#define BOOT_CHECK_FIXED_ONE_B 0x08u
/* payloadOffset is not BOOT_CHECK_PAYLOAD_OFFSET_VALUE. */
#define BOOT_CHECK_PAYLOAD_OFFSET 0x10u
/* reservedA or reservedB is not BOOT_CHECK_RESERVED_VALUE. */
#define BOOT_CHECK_RESERVED 0x20u
/* A byte of the zero fill after the nine words is not 0. */
#define BOOT_CHECK_ZERO_FILL 0x40u
/* payloadCrc is not the CRC of the payload: CRC-32/MPEG-2 (polynomial
 * 0x04C11DB7, most significant bit first, initial 0xFFFFFFFF, no final XOR)
 * over the payload followed by zero bytes up to a multiple of 4. */
#define BOOT_CHECK_CRC 0x80u

/* The nine words of the header, decoded, in file order. */
typedef struct boot_check_header {
    uint32_t magic;
    uint32_t loadAddress;
    uint32_t fixedOneA;
    uint32_t payloadSize;
    uint32_t fixedOneB;
    uint32_t payloadOffset;
    uint32_t reservedA;
    uint32_t reservedB;
    uint32_t payloadCrc;
} boot_check_header;

/* The state of one streaming check, owned by the caller (stack or static
 * memory) from boot_check_init to boot_check_finish, which ends it: feed
 * nothing more after that, and start again with boot_check_init. The
 * members are the checker's own while it runs; after boot_check_finish,
 * payloadFed, the fill facts and the CRC can be read for a detailed report. */
typedef struct boot_check_context {
    uint32_t words[9];        /* the header words; one not fed whole is not yet its value, and 0 after finish */
    uint32_t payloadFed;      /* payload bytes fed so far */
    uint16_t headerFed;       /* header bytes fed so far */
    uint16_t fillNonzero;     /* nonzero zero-fill bytes seen */
    uint16_t fillFirstOffset; /* header offset of the first of them */
    uint8_t fillFirstValue;   /* its value */
    uint8_t unused;           /* the padding, named so that every member is set */
    uint32_t crc;             /* CRC register over the payload fed; once the whole payload
                               * is in, with the zero fill: the payload's CRC */
} boot_check_context;

/* Starts a check. */
void boot_check_init(boot_check_context* context);

/* Feeds the image's next `count` bytes, in order from offset 0, in pieces of
 * any size; `bytes` may be null when `count` is 0. Bytes beyond BOOT_CHECK_HEADER_SIZE + payloadSize are ignored:
 * a flash slot is usually larger than the image it holds. */
void boot_check_update(boot_check_context* context, const void* bytes, size_t count);

/* Ends the check. Returns the broken rules, 0 for a valid image. Stores the
 * header words in `*header` unless it is null; words the bytes fed did not
 * reach whole read as 0. */
uint32_t boot_check_finish(boot_check_context* context, boot_check_header* header);

/* The whole check in one call, over an image mapped at `slot` with
 * `available` bytes readable there (the slot's size, not the image's);
 * `slot` may be null when `available` is 0. */
uint32_t boot_check_image(const void* slot, size_t available, boot_check_header* header);

#ifdef __cplusplus
}
#endif

#endif
