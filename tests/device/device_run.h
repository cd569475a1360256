/* The part of the checker's device test that is the same on every CPU: the
 * output line and its numbers, the comparison of each answer with the case
 * table, the run of one case through boot_check_image and the streaming
 * calls in pieces, and the per-case and summary lines the host reads. Both
 * firmware programs (firmware/device_test.c for the Cortex-M,
 * families/family_test.c for the others) include it once, after defining
 *   DEVICE_RUN_CASE       their case type, with the fields name, available,
 *                         rules, header, crc, crcKnown, fillNonzero,
 *                         fillFirstOffset and fillFirstValue
 *   DEVICE_RUN_WRITE(t)   how a line leaves the device
 * and optionally
 *   DEVICE_RUN_BEFORE_IMAGE(), DEVICE_RUN_AFTER_IMAGE()
 *                         around the first boot_check_image call of a case
 *                         (the families measure its stack there)
 *   DEVICE_RUN_QUICK      the whole-image call and the mixed pieces only.
 * Its functions are static, so each program keeps its own case type without
 * a copy per case. Freestanding C99, written for 16-bit int as well as
 * 32-bit: every count that can pass 65535 is uint32_t or size_t. */
#ifndef DEVICE_RUN_H
#define DEVICE_RUN_H

#include "boot_check/boot_check.h"

#include <stddef.h>
#include <stdint.h>

#ifndef DEVICE_RUN_BEFORE_IMAGE
#define DEVICE_RUN_BEFORE_IMAGE()
#endif
#ifndef DEVICE_RUN_AFTER_IMAGE
#define DEVICE_RUN_AFTER_IMAGE()
#endif

/* Piece sizes, used in turn until the slot is fed. Odd sizes make the
 * header's words, its end and the payload's end fall inside a piece; the
 * 0 feeds nothing, which must change nothing. */
static const uint16_t s_deviceRunPieces1[] = {1};
static const uint16_t s_deviceRunPieces3[] = {3};
static const uint16_t s_deviceRunPieces7[] = {7};
static const uint16_t s_deviceRunPieces64[] = {64};
static const uint16_t s_deviceRunPieces1000[] = {1000};
static const uint16_t s_deviceRunPiecesMixed[] = {1, 0, 3, 7, 64, 1000};

typedef struct device_run_pieces {
    const char* name;
    const uint16_t* sizes;
    uint8_t count;
} device_run_pieces;

/* DEVICE_RUN_QUICK, for the slow simulators' builds beyond the first: the
 * mixed pieces still cross every boundary the single sizes do, and the CRC
 * choices differ only in the CRC step, which every run covers. */
static const device_run_pieces s_deviceRunPieceRuns[] = {
#ifndef DEVICE_RUN_QUICK
    {"pieces of 1", s_deviceRunPieces1, 1},
    {"pieces of 3", s_deviceRunPieces3, 1},
    {"pieces of 7", s_deviceRunPieces7, 1},
    {"pieces of 64", s_deviceRunPieces64, 1},
    {"pieces of 1000", s_deviceRunPieces1000, 1},
#endif
    {"pieces of 1, 0, 3, 7, 64, 1000", s_deviceRunPiecesMixed, 6},
};

static const char* const s_deviceRunWordNames[9] = {
    "magic",         "loadAddress", "fixedOneA", "payloadSize", "fixedOneB",
    "payloadOffset", "reservedA",   "reservedB", "payloadCrc",
};

/* Set by the start-up code, so a broken .data copy or .bss clearing shows
 * (device_run_started) instead of as a puzzling case failure. */
static volatile uint32_t s_deviceRunDataProbe = 0x600DDA7Au;
static volatile uint32_t s_deviceRunBssProbe;

/* 1 if both probes hold what the start-up code should have left. Tests in
 * turn rather than one && expression, which sdcc for the 8051 keeps in a
 * bit variable whose segment splits the internal RAM the data needs. */
static uint8_t device_run_started(void)
{
    if (s_deviceRunDataProbe != 0x600DDA7Au) {
        return 0;
    }
    if (s_deviceRunBssProbe != 0) {
        return 0;
    }
    return 1;
}

/* One output line, built up and sent in one piece. */
typedef struct device_run_line {
    char text[160];
    uint8_t length;
} device_run_line;

static void device_run_text(device_run_line* line, const char* text)
{
    while (*text != '\0' && line->length + 2u < sizeof line->text) {
        line->text[line->length++] = *text++;
    }
}

static void device_run_hex(device_run_line* line, uint32_t value, uint8_t digits)
{
    static const char s_deviceRunHexDigits[] = "0123456789abcdef";
    char text[11];
    uint8_t i;
    text[0] = '0';
    text[1] = 'x';
    for (i = 0; i < digits; ++i) {
        text[2u + i] = s_deviceRunHexDigits[(value >> (4u * (digits - 1u - i))) & 0xFu];
    }
    text[2u + digits] = '\0';
    device_run_text(line, text);
}

static void device_run_decimal(device_run_line* line, uint32_t value)
{
    char text[11];
    uint8_t i = sizeof text - 1u;
    text[i] = '\0';
    do {
        text[--i] = (char)('0' + (char)(value % 10u));
        value /= 10u;
    } while (value != 0 && i > 0);
    device_run_text(line, &text[i]);
}

static void device_run_send(device_run_line* line)
{
    line->text[line->length++] = '\n';
    line->text[line->length] = '\0';
    DEVICE_RUN_WRITE(line->text);
    line->length = 0;
}

/* Word `index` of a header, in file order; a switch rather than a copy into
 * an array, which the compiler may turn into a memcpy call. */
static uint32_t device_run_word(const boot_check_header* header, uint8_t index)
{
    switch (index) {
    case 0:
        return header->magic;
    case 1:
        return header->loadAddress;
    case 2:
        return header->fixedOneA;
    case 3:
        return header->payloadSize;
    case 4:
        return header->fixedOneB;
    case 5:
        return header->payloadOffset;
    case 6:
        return header->reservedA;
    case 7:
        return header->reservedB;
    default:
        return header->payloadCrc;
    }
}

static void device_run_begin(device_run_line* line, const DEVICE_RUN_CASE* testCase, const char* how)
{
    device_run_text(line, "     ");
    device_run_text(line, testCase->name);
    device_run_text(line, ", ");
    device_run_text(line, how);
    device_run_text(line, ": ");
}

/* Prints the difference between the rules a call returned and the table's,
 * under the call's name; returns 1 if there is one. */
static unsigned device_run_rules(const DEVICE_RUN_CASE* testCase, const char* how, uint32_t rules)
{
    device_run_line line;
    if (rules == testCase->rules) {
        return 0;
    }
    line.length = 0;
    device_run_begin(&line, testCase, how);
    device_run_text(&line, "rules ");
    device_run_hex(&line, rules, 2);
    device_run_text(&line, ", expected ");
    device_run_hex(&line, testCase->rules, 2);
    device_run_send(&line);
    return 1;
}

/* As device_run_rules, then the first header word that differs and, for a
 * streaming check, the context's CRC and zero-fill facts. */
static unsigned device_run_compare(const DEVICE_RUN_CASE* testCase, const char* how, uint32_t rules,
                                   const boot_check_header* header, const boot_check_context* context)
{
    device_run_line line;
    uint8_t i;

    if (device_run_rules(testCase, how, rules) != 0) {
        return 1;
    }
    line.length = 0;
    device_run_begin(&line, testCase, how);
    for (i = 0; i < 9u; ++i) {
        const uint32_t got = device_run_word(header, i);
        const uint32_t expected = device_run_word(&testCase->header, i);
        if (got != expected) {
            device_run_text(&line, s_deviceRunWordNames[i]);
            device_run_text(&line, " ");
            device_run_hex(&line, got, 8);
            device_run_text(&line, ", expected ");
            device_run_hex(&line, expected, 8);
            device_run_send(&line);
            return 1;
        }
    }
    if (context == NULL) {
        return 0;
    }
    if (testCase->crcKnown != 0 && context->crc != testCase->crc) {
        device_run_text(&line, "context crc ");
        device_run_hex(&line, context->crc, 8);
        device_run_text(&line, ", expected ");
        device_run_hex(&line, testCase->crc, 8);
        device_run_send(&line);
        return 1;
    }
    if (context->fillNonzero != testCase->fillNonzero ||
        (testCase->fillNonzero != 0 && (context->fillFirstOffset != testCase->fillFirstOffset ||
                                        context->fillFirstValue != testCase->fillFirstValue))) {
        device_run_text(&line, "zero fill ");
        device_run_decimal(&line, context->fillNonzero);
        device_run_text(&line, " nonzero, first at ");
        device_run_decimal(&line, context->fillFirstOffset);
        device_run_text(&line, " = ");
        device_run_hex(&line, context->fillFirstValue, 2);
        device_run_text(&line, "; expected ");
        device_run_decimal(&line, testCase->fillNonzero);
        device_run_text(&line, " at ");
        device_run_decimal(&line, testCase->fillFirstOffset);
        device_run_text(&line, " = ");
        device_run_hex(&line, testCase->fillFirstValue, 2);
        device_run_send(&line);
        return 1;
    }
    return 0;
}

/* Runs one case on its slot; the number of calls that answered
 * differently from the table. */
static unsigned device_run_case(const DEVICE_RUN_CASE* testCase, const uint8_t* slot)
{
    boot_check_header header;
    unsigned failures = 0;
    uint8_t run;
    uint32_t rules;

    DEVICE_RUN_BEFORE_IMAGE();
    rules = boot_check_image(slot, testCase->available, &header);
    DEVICE_RUN_AFTER_IMAGE();
    failures += device_run_compare(testCase, "boot_check_image", rules, &header, NULL);
#ifndef DEVICE_RUN_QUICK
    failures += device_run_rules(testCase, "boot_check_image with a null header",
                                 boot_check_image(slot, testCase->available, NULL));
#endif

    for (run = 0; run < sizeof s_deviceRunPieceRuns / sizeof s_deviceRunPieceRuns[0]; ++run) {
        boot_check_context context;
        const uint8_t* next = slot;
        size_t left = testCase->available;
        uint8_t piece = 0;
        boot_check_init(&context);
        while (left > 0) {
            size_t size = s_deviceRunPieceRuns[run].sizes[piece];
            piece = (uint8_t)((piece + 1u) % s_deviceRunPieceRuns[run].count);
            if (size > left) {
                size = left;
            }
            boot_check_update(&context, next, size);
            next += size;
            left -= size;
        }
        failures += device_run_compare(testCase, s_deviceRunPieceRuns[run].name, boot_check_finish(&context, &header),
                                       &header, &context);
    }
    return failures;
}

/* A case's line after its run, from a frame of its own: a line kept in
 * device_run_case's frame would sit on the stack under every mismatch
 * line too, more than an STM8's stack holds. */
static void device_run_report(const DEVICE_RUN_CASE* testCase, unsigned failures)
{
    device_run_line line;
    line.length = 0;
    device_run_text(&line, failures == 0 ? "ok   " : "FAIL ");
    device_run_text(&line, testCase->name);
    device_run_text(&line, " rules=");
    device_run_hex(&line, testCase->rules, 2);
    device_run_send(&line);
}

/* The first line's start, "boot_check on <variant>, <count> cases"; the
 * caller may add to it before sending it. */
static void device_run_heading(device_run_line* line, const char* variant, uint32_t count)
{
    line->length = 0;
    device_run_text(line, "boot_check on ");
    device_run_text(line, variant);
    device_run_text(line, ", ");
    device_run_decimal(line, count);
    device_run_text(line, " cases");
}

/* The last line, which the host reads for the verdict. */
static void device_run_summary(uint32_t failed, uint32_t count)
{
    device_run_line line;
    line.length = 0;
    if (failed == 0) {
        device_run_text(&line, "PASS ");
        device_run_decimal(&line, count);
        device_run_text(&line, " cases");
    } else {
        device_run_text(&line, "FAIL ");
        device_run_decimal(&line, failed);
        device_run_text(&line, " of ");
        device_run_decimal(&line, count);
        device_run_text(&line, " cases");
    }
    device_run_send(&line);
}

#endif
