/* The checker on one microcontroller family: every case of the generated
 * table, its slot rebuilt in RAM, through boot_check_image and through the
 * streaming calls in pieces of several sizes, each answer compared with the
 * table. One line per case, then a PASS or FAIL summary, which the host
 * reads (run_family.cmake); the family's port (family_port.h in its folder)
 * says how a line and the end of the run leave the device. The checking and
 * the lines are device_run.h's, shared with the Cortex-M firmware. Written for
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
#define DEVICE_RUN_QUICK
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

/* Takes the figure rather than measuring it, so that the count runs in
 * the frame the paint was made from, not one call deeper. */
static void family_stack_note(uint16_t stack)
{
    if (stack > s_familyStackMost) {
        s_familyStackMost = stack;
    }
}

#define DEVICE_RUN_CASE family_case
#define DEVICE_RUN_WRITE(text) family_port_write(text)
#define DEVICE_RUN_BEFORE_IMAGE() family_port_stack_paint()
#define DEVICE_RUN_AFTER_IMAGE() family_stack_note(family_port_stack_used())
#include "../device_run.h"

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

int main(void)
{
    device_run_line line;
    uint16_t failed = 0;
    uint16_t i;

    family_port_start();
    device_run_heading(&line, FAMILY_TEST_VARIANT, family_case_count);
    device_run_text(&line, ", ");
    device_run_text(&line, FAMILY_TEST_RUNS);
    device_run_send(&line);
#ifdef FAMILY_TEST_HANG
    /* For the test that a run which never ends still ends its test; a
     * volatile flag, so that the code after it stays reachable to sdcc. */
    while (s_familyHang != 0) {
    }
#endif
    if (!device_run_started()) {
        family_port_write("FAIL start-up: .data or .bss not set up\n");
        family_port_end(1);
    }
    if (family_slot_largest > FAMILY_SLOT_CAPACITY) {
        family_port_write("FAIL the slot buffer is smaller than the table's largest slot\n");
        family_port_end(1);
    }

    for (i = 0; i < family_case_count; ++i) {
        const family_case* testCase = &family_cases[i];
        const unsigned failures = device_run_case(testCase, family_rebuild(testCase));
        device_run_report(testCase, failures);
        if (failures != 0) {
            ++failed;
        }
    }

    device_run_text(&line, "stack of boot_check_image: ");
    device_run_decimal(&line, s_familyStackMost);
    device_run_text(&line, " bytes measured, at most ");
    device_run_decimal(&line, FAMILY_STACK_LIMIT);
    device_run_send(&line);
    if (s_familyStackMost > FAMILY_STACK_LIMIT) {
        family_port_write("FAIL stack: over the family's budget\n");
        ++failed;
    }
    device_run_summary(failed, family_case_count);
    family_port_end(failed == 0 ? 0 : 1);
    return 0;
}
