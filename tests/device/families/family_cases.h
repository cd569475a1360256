/* The device cases as the 8-, 16- and 32-bit families' firmware holds them:
 * each image glimbrel made once, in the family's read-only memory, and per
 * case how to rebuild its slot from one of them. Generated at build time
 * (family_cases.c, by glimbrel_device_cases compact from the same images
 * and cases as the Cortex-M table). */
#ifndef FAMILY_CASES_H
#define FAMILY_CASES_H

#include "boot_check/boot_check.h"
#include "family_port.h"

#include <stdint.h>

/* One byte of a slot that differs from its image. */
typedef struct family_edit {
    uint16_t offset;
    uint8_t value;
} family_edit;

typedef struct family_case {
    const char* name;
    /* The slot is imageBytes bytes of image (in FAMILY_ROM, read through
     * FAMILY_ROM_BYTE; null when imageBytes is 0), then `tail` up to
     * `available` bytes, then editCount edits from family_edits[editFirst]. */
    const uint8_t* image;
    uint16_t imageBytes;
    uint16_t available;
    uint8_t tail;
    uint8_t editFirst;
    uint8_t editCount;
    uint32_t rules; /* the broken rules expected */
    boot_check_header header;
    /* After boot_check_finish; the CRC is only meaningful once the whole
     * payload has been fed, so it is compared where crcKnown is 1. */
    uint32_t crc;
    uint8_t crcKnown;
    uint16_t fillNonzero;
    uint16_t fillFirstOffset;
    uint8_t fillFirstValue;
} family_case;

extern const family_edit family_edits[];
extern const family_case family_cases[];
extern const uint16_t family_case_count;
/* The largest `available` of the table, for the firmware to check against
 * its slot buffer. */
extern const uint16_t family_slot_largest;

#endif
