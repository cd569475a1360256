/* The checker on the device: every case of the generated table through
 * boot_check_image and through the streaming calls in pieces of several
 * sizes, each answer compared with the table. One line per case, then a
 * PASS or FAIL summary; main's return value is the host's exit status.
 * The checking and the lines are device_run.h's, shared with the other
 * families' firmware. */
#include "boot_check/boot_check.h"
#include "device_cases.h"
#include "semihosting.h"
#include "startup.h"

#include <stdint.h>

#define DEVICE_RUN_CASE device_case
#define DEVICE_RUN_WRITE(text) semihosting_write(text)
#include "../device_run.h"

#ifndef DEVICE_TEST_VARIANT
#define DEVICE_TEST_VARIANT "unnamed build"
#endif

/* The configuration and control register: UNALIGN_TRP makes an unaligned
 * word or halfword access fault on the M3 as it always does on an M0+, so
 * a checker that assumed alignment would fail here and not only on the
 * smaller core. */
#define DEVICE_TEST_CCR (*(volatile uint32_t*)0xE000ED14u)
#define DEVICE_TEST_CCR_UNALIGN_TRP 0x8u

int main(void)
{
    device_run_line line;
    uint32_t failed = 0;
    uint32_t i;

    DEVICE_TEST_CCR |= DEVICE_TEST_CCR_UNALIGN_TRP;
    device_run_heading(&line, DEVICE_TEST_VARIANT, device_case_count);
    device_run_send(&line);
    if (!device_run_started()) {
        semihosting_write("FAIL start-up: .data or .bss not set up\n");
        return 1;
    }

    for (i = 0; i < device_case_count; ++i) {
        const device_case* testCase = &device_cases[i];
        const unsigned failures = device_run_case(testCase, testCase->slot);
        device_run_report(testCase, failures);
        if (failures != 0) {
            ++failed;
        }
    }
    device_run_summary(failed, device_case_count);
    return failed == 0 ? 0 : 1;
}
