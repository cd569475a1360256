/* The checker on the device: every case of the generated table through
 * boot_check_image and through the streaming calls in pieces of several
 * sizes, each answer compared with the table. One line per case, then a
 * PASS or FAIL summary; main's return value is the host's exit status. */
#include "boot_check/boot_check.h"
#include "device_cases.h"
#include "semihosting.h"
#include "startup.h"

#include <stddef.h>
#include <stdint.h>

#ifndef DEVICE_TEST_VARIANT
#define DEVICE_TEST_VARIANT "unnamed build"
#endif

/* Piece sizes, used in turn until the slot is fed. Odd sizes make the
 * header's words, its end and the payload's end fall inside a piece; the
 * 0 feeds nothing, which must change nothing. */
static const uint16_t s_devicePieces1[] = {1};
static const uint16_t s_devicePieces3[] = {3};
static const uint16_t s_devicePieces7[] = {7};
static const uint16_t s_devicePieces64[] = {64};
static const uint16_t s_devicePieces1000[] = {1000};
static const uint16_t s_devicePiecesMixed[] = {1, 0, 3, 7, 64, 1000};

static const struct {
    const char* name;
    const uint16_t* sizes;
    uint32_t count;
} s_devicePieceRuns[] = {
    {"pieces of 1", s_devicePieces1, 1},       {"pieces of 3", s_devicePieces3, 1},
    {"pieces of 7", s_devicePieces7, 1},       {"pieces of 64", s_devicePieces64, 1},
    {"pieces of 1000", s_devicePieces1000, 1}, {"pieces of 1, 0, 3, 7, 64, 1000", s_devicePiecesMixed, 6},
};

static const char* const s_deviceWordNames[9] = {
    "magic",         "loadAddress", "fixedOneA", "payloadSize", "fixedOneB",
    "payloadOffset", "reservedA",   "reservedB", "payloadCrc",
};

/* Set by the start-up code, so a broken .data copy or .bss clearing shows
 * here instead of as a puzzling case failure. */
static volatile uint32_t s_deviceDataProbe = 0x600DDA7Au;
static volatile uint32_t s_deviceBssProbe;

/* One output line, built up and sent in a single semihosting call. */
typedef struct device_test_line {
    char text[160];
    uint32_t length;
} device_test_line;

static void device_test_text(device_test_line* line, const char* text)
{
    while (*text != '\0' && line->length + 2u < sizeof line->text) {
        line->text[line->length++] = *text++;
    }
}

static void device_test_hex(device_test_line* line, uint32_t value, uint32_t digits)
{
    static const char s_deviceHexDigits[] = "0123456789abcdef";
    char text[11];
    uint32_t i;
    text[0] = '0';
    text[1] = 'x';
    for (i = 0; i < digits; ++i) {
        text[2u + i] = s_deviceHexDigits[(value >> (4u * (digits - 1u - i))) & 0xFu];
    }
    text[2u + digits] = '\0';
    device_test_text(line, text);
}

static void device_test_decimal(device_test_line* line, uint32_t value)
{
    char text[SEMIHOSTING_DECIMAL_SIZE];
    device_test_text(line, semihosting_format_decimal(text, value));
}

static void device_test_send(device_test_line* line)
{
    line->text[line->length++] = '\n';
    line->text[line->length] = '\0';
    semihosting_write(line->text);
    line->length = 0;
}

/* Word `index` of a header, in file order; a switch rather than a copy into
 * an array, which the compiler may turn into a memcpy call. */
static uint32_t device_test_word(const boot_check_header* header, uint32_t index)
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

static void device_test_begin(device_test_line* line, const device_case* testCase, const char* how)
{
    device_test_text(line, "     ");
    device_test_text(line, testCase->name);
    device_test_text(line, ", ");
    device_test_text(line, how);
    device_test_text(line, ": ");
}

/* Prints the difference between the rules a call returned and the table's,
 * under the call's name; returns 1 if there is one. */
static uint32_t device_test_rules(const device_case* testCase, const char* how, uint32_t rules)
{
    device_test_line line;
    if (rules == testCase->rules) {
        return 0;
    }
    line.length = 0;
    device_test_begin(&line, testCase, how);
    device_test_text(&line, "rules ");
    device_test_hex(&line, rules, 2);
    device_test_text(&line, ", expected ");
    device_test_hex(&line, testCase->rules, 2);
    device_test_send(&line);
    return 1;
}

/* As device_test_rules, then the first header word that differs and, for
 * a streaming check, the context's CRC and zero-fill facts. */
static uint32_t device_test_compare(const device_case* testCase, const char* how, uint32_t rules,
                                    const boot_check_header* header, const boot_check_context* context)
{
    device_test_line line;
    uint32_t i;

    if (device_test_rules(testCase, how, rules) != 0) {
        return 1;
    }
    line.length = 0;
    device_test_begin(&line, testCase, how);
    for (i = 0; i < 9u; ++i) {
        const uint32_t got = device_test_word(header, i);
        const uint32_t expected = device_test_word(&testCase->header, i);
        if (got != expected) {
            device_test_text(&line, s_deviceWordNames[i]);
            device_test_text(&line, " ");
            device_test_hex(&line, got, 8);
            device_test_text(&line, ", expected ");
            device_test_hex(&line, expected, 8);
            device_test_send(&line);
            return 1;
        }
    }
    if (context == NULL) {
        return 0;
    }
    if (testCase->crcKnown != 0 && context->crc != testCase->crc) {
        device_test_text(&line, "context crc ");
        device_test_hex(&line, context->crc, 8);
        device_test_text(&line, ", expected ");
        device_test_hex(&line, testCase->crc, 8);
        device_test_send(&line);
        return 1;
    }
    if (context->fillNonzero != testCase->fillNonzero ||
        (testCase->fillNonzero != 0 && (context->fillFirstOffset != testCase->fillFirstOffset ||
                                        context->fillFirstValue != testCase->fillFirstValue))) {
        device_test_text(&line, "zero fill ");
        device_test_decimal(&line, context->fillNonzero);
        device_test_text(&line, " nonzero, first at ");
        device_test_decimal(&line, context->fillFirstOffset);
        device_test_text(&line, " = ");
        device_test_hex(&line, context->fillFirstValue, 2);
        device_test_text(&line, "; expected ");
        device_test_decimal(&line, testCase->fillNonzero);
        device_test_text(&line, " at ");
        device_test_decimal(&line, testCase->fillFirstOffset);
        device_test_text(&line, " = ");
        device_test_hex(&line, testCase->fillFirstValue, 2);
        device_test_send(&line);
        return 1;
    }
    return 0;
}

/* The number of calls that answered differently from the table. */
static uint32_t device_test_case(const device_case* testCase)
{
    boot_check_header header;
    uint32_t failures = 0;
    uint32_t run;

    const uint32_t rules = boot_check_image(testCase->slot, testCase->available, &header);
    failures += device_test_compare(testCase, "boot_check_image", rules, &header, NULL);
    failures += device_test_rules(testCase, "boot_check_image with a null header",
                                  boot_check_image(testCase->slot, testCase->available, NULL));

    for (run = 0; run < sizeof s_devicePieceRuns / sizeof s_devicePieceRuns[0]; ++run) {
        boot_check_context context;
        const uint8_t* next = testCase->slot;
        uint32_t left = testCase->available;
        uint32_t piece = 0;
        boot_check_init(&context);
        while (left > 0) {
            uint32_t size = s_devicePieceRuns[run].sizes[piece];
            piece = (piece + 1u) % s_devicePieceRuns[run].count;
            if (size > left) {
                size = left;
            }
            boot_check_update(&context, next, size);
            next += size;
            left -= size;
        }
        failures += device_test_compare(testCase, s_devicePieceRuns[run].name, boot_check_finish(&context, &header),
                                        &header, &context);
    }
    return failures;
}

/* The configuration and control register: UNALIGN_TRP makes an unaligned
 * word or halfword access fault on the M3 as it always does on an M0+, so
 * a checker that assumed alignment would fail here and not only on the
 * smaller core. */
#define DEVICE_TEST_CCR (*(volatile uint32_t*)0xE000ED14u)
#define DEVICE_TEST_CCR_UNALIGN_TRP 0x8u

int main(void)
{
    device_test_line line;
    uint32_t failed = 0;
    uint32_t i;

    DEVICE_TEST_CCR |= DEVICE_TEST_CCR_UNALIGN_TRP;
    line.length = 0;
    device_test_text(&line, "boot_check on ");
    device_test_text(&line, DEVICE_TEST_VARIANT);
    device_test_text(&line, ", ");
    device_test_decimal(&line, device_case_count);
    device_test_text(&line, " cases");
    device_test_send(&line);
    if (s_deviceDataProbe != 0x600DDA7Au || s_deviceBssProbe != 0) {
        semihosting_write("FAIL start-up: .data or .bss not set up\n");
        return 1;
    }

    for (i = 0; i < device_case_count; ++i) {
        const device_case* testCase = &device_cases[i];
        const uint32_t failures = device_test_case(testCase);
        device_test_text(&line, failures == 0 ? "ok   " : "FAIL ");
        device_test_text(&line, testCase->name);
        device_test_text(&line, " rules=");
        device_test_hex(&line, testCase->rules, 2);
        device_test_send(&line);
        if (failures != 0) {
            ++failed;
        }
    }

    if (failed == 0) {
        device_test_text(&line, "PASS ");
        device_test_decimal(&line, device_case_count);
        device_test_text(&line, " cases");
    } else {
        device_test_text(&line, "FAIL ");
        device_test_decimal(&line, failed);
        device_test_text(&line, " of ");
        device_test_decimal(&line, device_case_count);
        device_test_text(&line, " cases");
    }
    device_test_send(&line);
    return failed == 0 ? 0 : 1;
}
