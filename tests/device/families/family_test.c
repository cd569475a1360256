/* The checker on one microcontroller family: every case of the generated
 * table, its slot rebuilt in RAM, through boot_check_image and through the
 * streaming calls in pieces of several sizes, each answer compared with the
 * table. One line per case, then a PASS or FAIL summary, which the host
 * reads (run_family.cmake); the family's port (family_port.h in its folder)
 * says how a line and the end of the run leave the device. Written for
 * 16-bit int as well as 32-bit: every count that can pass 65535 is
 * uint32_t. */
#include "boot_check/boot_check.h"
#include "family_cases.h"
#include "family_port.h"

#include <stddef.h>
#include <stdint.h>

#ifndef FAMILY_TEST_VARIANT
#define FAMILY_TEST_VARIANT "unnamed build"
#endif
#ifdef FAMILY_TEST_QUICK
#define FAMILY_TEST_RUNS "boot_check_image and mixed pieces"
#else
#define FAMILY_TEST_RUNS "every run"
#endif

/* Room for the largest slot, which the table states and main checks. */
#define FAMILY_SLOT_CAPACITY 8192u

/* The slot starts one byte in, at an odd address: on the families that
 * fault on unaligned loads an aligned-only read would trap. */
#ifdef FAMILY_SLOT_PLACEMENT
FAMILY_SLOT_PLACEMENT uint8_t family_slot_buffer[FAMILY_SLOT_CAPACITY + 1u];
#else
static uint8_t family_slot_buffer[FAMILY_SLOT_CAPACITY + 1u];
#endif

/* The stack boot_check_image takes, measured: the port paints the unused
 * stack before the call, and counts after it how much of the paint the call
 * overwrote. The largest figure over the table is checked against the
 * family's FAMILY_STACK_LIMIT. On a stack that grows down this file has the
 * code; the 8051's grows up through internal RAM, and its port has its own
 * (FAMILY_STACK_GROWS_UP). */
#define FAMILY_STACK_PATTERN 0xA5u
#ifndef FAMILY_STACK_GROWS_UP
/* Bytes painted below the painter's own frame, and the margin left for it. */
#define FAMILY_STACK_PAINTED 512u
#define FAMILY_STACK_MARGIN 16u

static uintptr_t s_familyStackTop;

FAMILY_NOINLINE static void family_port_stack_paint(void)
{
    volatile uint8_t marker = 0;
    uint16_t i;
    s_familyStackTop = (uintptr_t)&marker;
    for (i = FAMILY_STACK_MARGIN; i < FAMILY_STACK_PAINTED; ++i) {
        *(volatile uint8_t*)(s_familyStackTop - i) = FAMILY_STACK_PATTERN;
    }
    (void)marker;
}

/* Bytes from the painter's frame down to the deepest one overwritten. */
static uint16_t family_port_stack_used(void)
{
    uint16_t i;
    for (i = FAMILY_STACK_PAINTED - 1u; i >= FAMILY_STACK_MARGIN; --i) {
        if (*(volatile const uint8_t*)(s_familyStackTop - i) != FAMILY_STACK_PATTERN) {
            return i;
        }
    }
    return 0;
}
#endif

static uint16_t s_familyStackMost;

#ifdef FAMILY_TEST_HANG
static volatile uint8_t s_familyHang = 1;
#endif

/* Piece sizes, used in turn until the slot is fed. Odd sizes make the
 * header's words, its end and the payload's end fall inside a piece; the
 * 0 feeds nothing, which must change nothing. */
static const uint16_t s_familyPieces1[] = {1};
static const uint16_t s_familyPieces3[] = {3};
static const uint16_t s_familyPieces7[] = {7};
static const uint16_t s_familyPieces64[] = {64};
static const uint16_t s_familyPieces1000[] = {1000};
static const uint16_t s_familyPiecesMixed[] = {1, 0, 3, 7, 64, 1000};

typedef struct family_piece_run {
    const char* name;
    const uint16_t* sizes;
    uint8_t count;
} family_piece_run;

/* FAMILY_TEST_QUICK, for the slow simulators' builds beyond the first:
 * the whole-image call and the mixed pieces only, which still cross every
 * boundary the single sizes do. The CRC choices differ only in the CRC
 * step, which every run covers. */
static const family_piece_run s_familyPieceRuns[] = {
#ifndef FAMILY_TEST_QUICK
    {"pieces of 1", s_familyPieces1, 1},
    {"pieces of 3", s_familyPieces3, 1},
    {"pieces of 7", s_familyPieces7, 1},
    {"pieces of 64", s_familyPieces64, 1},
    {"pieces of 1000", s_familyPieces1000, 1},
#endif
    {"pieces of 1, 0, 3, 7, 64, 1000", s_familyPiecesMixed, 6},
};

static const char* const s_familyWordNames[9] = {
    "magic",         "loadAddress", "fixedOneA", "payloadSize", "fixedOneB",
    "payloadOffset", "reservedA",   "reservedB", "payloadCrc",
};

/* Set by the start-up code, so a broken .data copy or .bss clearing shows
 * here instead of as a puzzling case failure. */
static volatile uint32_t s_familyDataProbe = 0x600DDA7Au;
static volatile uint32_t s_familyBssProbe;

/* One output line, built up and sent in one piece. */
typedef struct family_line {
    char text[160];
    uint8_t length;
} family_line;

static void family_text(family_line* line, const char* text)
{
    while (*text != '\0' && line->length + 2u < sizeof line->text) {
        line->text[line->length++] = *text++;
    }
}

static void family_hex(family_line* line, uint32_t value, uint8_t digits)
{
    static const char s_familyHexDigits[] = "0123456789abcdef";
    char text[11];
    uint8_t i;
    text[0] = '0';
    text[1] = 'x';
    for (i = 0; i < digits; ++i) {
        text[2u + i] = s_familyHexDigits[(value >> (4u * (digits - 1u - i))) & 0xFu];
    }
    text[2u + digits] = '\0';
    family_text(line, text);
}

static void family_decimal(family_line* line, uint32_t value)
{
    char text[11];
    uint8_t i = sizeof text - 1u;
    text[i] = '\0';
    do {
        text[--i] = (char)('0' + (char)(value % 10u));
        value /= 10u;
    } while (value != 0 && i > 0);
    family_text(line, &text[i]);
}

static void family_send(family_line* line)
{
    line->text[line->length++] = '\n';
    line->text[line->length] = '\0';
    family_port_write(line->text);
    line->length = 0;
}

/* Word `index` of a header, in file order. */
static uint32_t family_word(const boot_check_header* header, uint8_t index)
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

/* Rebuilds the case's slot in the buffer; returns its first byte. */
static const uint8_t* family_rebuild(const family_case* testCase)
{
    uint8_t* slot = &family_slot_buffer[1];
    uint16_t i;
    uint8_t edit;
    for (i = 0; i < testCase->available; ++i) {
        slot[i] = i < testCase->imageBytes ? FAMILY_ROM_BYTE(&testCase->image[i]) : testCase->tail;
    }
    for (edit = 0; edit < testCase->editCount; ++edit) {
        const family_edit* change = &family_edits[testCase->editFirst + edit];
        slot[change->offset] = change->value;
    }
    return slot;
}

static void family_begin(family_line* line, const family_case* testCase, const char* how)
{
    family_text(line, "     ");
    family_text(line, testCase->name);
    family_text(line, ", ");
    family_text(line, how);
    family_text(line, ": ");
}

/* Prints the difference between the rules a call returned and the table's,
 * under the call's name; returns 1 if there is one. */
static unsigned family_rules(const family_case* testCase, const char* how, uint32_t rules)
{
    family_line line;
    if (rules == testCase->rules) {
        return 0;
    }
    line.length = 0;
    family_begin(&line, testCase, how);
    family_text(&line, "rules ");
    family_hex(&line, rules, 2);
    family_text(&line, ", expected ");
    family_hex(&line, testCase->rules, 2);
    family_send(&line);
    return 1;
}

/* As family_rules, then the first header word that differs and, for a
 * streaming check, the context's CRC and zero-fill facts. */
static unsigned family_compare(const family_case* testCase, const char* how, uint32_t rules,
                               const boot_check_header* header, const boot_check_context* context)
{
    family_line line;
    uint8_t i;

    if (family_rules(testCase, how, rules) != 0) {
        return 1;
    }
    line.length = 0;
    family_begin(&line, testCase, how);
    for (i = 0; i < 9u; ++i) {
        const uint32_t got = family_word(header, i);
        const uint32_t expected = family_word(&testCase->header, i);
        if (got != expected) {
            family_text(&line, s_familyWordNames[i]);
            family_text(&line, " ");
            family_hex(&line, got, 8);
            family_text(&line, ", expected ");
            family_hex(&line, expected, 8);
            family_send(&line);
            return 1;
        }
    }
    if (context == NULL) {
        return 0;
    }
    if (testCase->crcKnown != 0 && context->crc != testCase->crc) {
        family_text(&line, "context crc ");
        family_hex(&line, context->crc, 8);
        family_text(&line, ", expected ");
        family_hex(&line, testCase->crc, 8);
        family_send(&line);
        return 1;
    }
    if (context->fillNonzero != testCase->fillNonzero ||
        (testCase->fillNonzero != 0 && (context->fillFirstOffset != testCase->fillFirstOffset ||
                                        context->fillFirstValue != testCase->fillFirstValue))) {
        family_text(&line, "zero fill ");
        family_decimal(&line, context->fillNonzero);
        family_text(&line, " nonzero, first at ");
        family_decimal(&line, context->fillFirstOffset);
        family_text(&line, " = ");
        family_hex(&line, context->fillFirstValue, 2);
        family_text(&line, "; expected ");
        family_decimal(&line, testCase->fillNonzero);
        family_text(&line, " at ");
        family_decimal(&line, testCase->fillFirstOffset);
        family_text(&line, " = ");
        family_hex(&line, testCase->fillFirstValue, 2);
        family_send(&line);
        return 1;
    }
    return 0;
}

/* The number of calls that answered differently from the table. */
static unsigned family_case_run(const family_case* testCase)
{
    const uint8_t* slot = family_rebuild(testCase);
    boot_check_header header;
    unsigned failures = 0;
    uint8_t run;
    uint32_t rules;
    uint16_t stack;

    family_port_stack_paint();
    rules = boot_check_image(slot, testCase->available, &header);
    stack = family_port_stack_used();
    if (stack > s_familyStackMost) {
        s_familyStackMost = stack;
    }
    failures += family_compare(testCase, "boot_check_image", rules, &header, NULL);
#ifndef FAMILY_TEST_QUICK
    failures += family_rules(testCase, "boot_check_image with a null header",
                             boot_check_image(slot, testCase->available, NULL));
#endif

    for (run = 0; run < sizeof s_familyPieceRuns / sizeof s_familyPieceRuns[0]; ++run) {
        boot_check_context context;
        const uint8_t* next = slot;
        uint16_t left = testCase->available;
        uint8_t piece = 0;
        boot_check_init(&context);
        while (left > 0) {
            uint16_t size = s_familyPieceRuns[run].sizes[piece];
            piece = (uint8_t)((piece + 1u) % s_familyPieceRuns[run].count);
            if (size > left) {
                size = left;
            }
            boot_check_update(&context, next, size);
            next += size;
            left = (uint16_t)(left - size);
        }
        failures += family_compare(testCase, s_familyPieceRuns[run].name, boot_check_finish(&context, &header), &header,
                                   &context);
    }
    return failures;
}

int main(void)
{
    family_line line;
    uint16_t failed = 0;
    uint16_t i;

    family_port_start();
    line.length = 0;
    family_text(&line, "boot_check on ");
    family_text(&line, FAMILY_TEST_VARIANT);
    family_text(&line, ", ");
    family_decimal(&line, family_case_count);
    family_text(&line, " cases, ");
    family_text(&line, FAMILY_TEST_RUNS);
    family_send(&line);
#ifdef FAMILY_TEST_HANG
    /* For the test that a run which never ends still ends its test; a
     * volatile flag, so that the code after it stays reachable to sdcc. */
    while (s_familyHang != 0) {
    }
#endif
    if (s_familyDataProbe != 0x600DDA7Au || s_familyBssProbe != 0) {
        family_port_write("FAIL start-up: .data or .bss not set up\n");
        family_port_end(1);
    }
    if (family_slot_largest > FAMILY_SLOT_CAPACITY) {
        family_port_write("FAIL the slot buffer is smaller than the table's largest slot\n");
        family_port_end(1);
    }

    for (i = 0; i < family_case_count; ++i) {
        const family_case* testCase = &family_cases[i];
        const unsigned failures = family_case_run(testCase);
        family_text(&line, failures == 0 ? "ok   " : "FAIL ");
        family_text(&line, testCase->name);
        family_text(&line, " rules=");
        family_hex(&line, testCase->rules, 2);
        family_send(&line);
        if (failures != 0) {
            ++failed;
        }
    }

    family_text(&line, "stack of boot_check_image: ");
    family_decimal(&line, s_familyStackMost);
    family_text(&line, " bytes measured, at most ");
    family_decimal(&line, FAMILY_STACK_LIMIT);
    family_send(&line);
    if (s_familyStackMost > FAMILY_STACK_LIMIT) {
        family_port_write("FAIL stack: over the family's budget\n");
        ++failed;
    }

    if (failed == 0) {
        family_text(&line, "PASS ");
        family_decimal(&line, family_case_count);
        family_text(&line, " cases");
    } else {
        family_text(&line, "FAIL ");
        family_decimal(&line, failed);
        family_text(&line, " of ");
        family_decimal(&line, family_case_count);
        family_text(&line, " cases");
    }
    family_send(&line);
    family_port_end(failed == 0 ? 0 : 1);
    return 0;
}
