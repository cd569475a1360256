/* The images the firmware checks and what the checker must say of each.
 * The table is generated at build time (device_cases.c, by the host program
 * glimbrel_device_cases from images the host glimbrel made). */
#ifndef DEVICE_CASES_H
#define DEVICE_CASES_H

#include "boot_check/boot_check.h"

#include <stdint.h>

typedef struct device_case {
    const char* name;
    const uint8_t* slot; /* at an odd address, so an aligned-only read traps */
    uint32_t available;  /* bytes readable in the slot */
    uint32_t rules;      /* the broken rules expected */
    boot_check_header header;
    /* After boot_check_finish; the CRC is only meaningful once the whole
     * payload has been fed, so it is compared where crcKnown is 1. */
    uint32_t crc;
    uint8_t crcKnown;
    uint16_t fillNonzero;
    uint16_t fillFirstOffset;
    uint8_t fillFirstValue;
} device_case;

extern const device_case device_cases[];
extern const uint32_t device_case_count;

#endif
