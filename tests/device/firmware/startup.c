/* Start-up for the lm3s6965evb's Cortex-M3 (and Cortex-M0+ code run on it):
 * the vector table, .data and .bss set up from the linker script's symbols,
 * unaligned accesses made to trap, and every fault turned into a failed run
 * rather than a hang. */
#include "startup.h"
#include "semihosting.h"

#include <stdint.h>

/* From lm3s6965evb.ld. */
extern uint32_t startup_stack_top[];
extern const uint32_t startup_data_load[];
extern uint32_t startup_data_start[];
extern uint32_t startup_data_end[];
extern uint32_t startup_bss_start[];
extern uint32_t startup_bss_end[];

typedef void (*startup_handler)(void);

/* The stack pointer word, then the handlers of exceptions 1 to 15. */
typedef struct startup_vectors {
    uint32_t* stackTop;
    startup_handler handlers[15];
} startup_vectors;

/* The configuration and control register: UNALIGN_TRP makes an unaligned
 * word or halfword access fault on the M3 as it always does on an M0+, so
 * a checker that assumed alignment would fail here and not only on the
 * smaller core. */
#define STARTUP_CCR (*(volatile uint32_t*)0xE000ED14u)
#define STARTUP_CCR_UNALIGN_TRP 0x8u

static void startup_fault(void);

__attribute__((section(".vectors"), used)) static const startup_vectors s_startupVectors = {
    startup_stack_top,
    {
        startup_reset, /* reset */
        startup_fault, /* NMI */
        startup_fault, /* hard fault */
        startup_fault, /* memory management fault */
        startup_fault, /* bus fault */
        startup_fault, /* usage fault */
        0,             /* reserved */
        0,             /* reserved */
        0,             /* reserved */
        0,             /* reserved */
        startup_fault, /* SVCall */
        startup_fault, /* debug monitor */
        0,             /* reserved */
        startup_fault, /* PendSV */
        startup_fault, /* SysTick */
    },
};

void startup_reset(void)
{
    const uint32_t* from = startup_data_load;
    uint32_t* to = startup_data_start;
    while (to < startup_data_end) {
        *to++ = *from++;
    }
    for (to = startup_bss_start; to < startup_bss_end; ++to) {
        *to = 0;
    }
    STARTUP_CCR |= STARTUP_CCR_UNALIGN_TRP;
    semihosting_exit(device_test_run());
}

static void startup_fault(void)
{
    semihosting_write0("FAIL fault: the test program stopped on an exception\n");
    semihosting_exit(1);
}
