/* Start-up code for every program here: the vector table the CPU takes its
 * first stack pointer and entry point from, the C run-time set-up
 * (initialised data copied in, zero-initialised data cleared) before main,
 * and every fault turned into an ended run rather than a hang. Only Thumb-1
 * instructions are needed, so it runs on any Cortex-M. Each program's linker
 * script says where these land and defines the startup_ symbols below. */
#include "startup.h"

#include <stdint.h>

#include "semihosting.h"

extern uint32_t startup_stack_top[];
extern const uint32_t startup_data_load[]; /* where .data's initial values are stored */
extern uint32_t startup_data_start[];
extern uint32_t startup_data_end[];
extern uint32_t startup_bss_start[];
extern uint32_t startup_bss_end[];

typedef void (*startup_handler)(void);

/* The stack pointer word, then the handlers of exceptions 1 to 15, up to
 * SysTick: nothing here enables an interrupt, so the device's interrupt
 * vectors are left out. */
typedef struct startup_vectors {
    uint32_t* stackTop;
    startup_handler handlers[15];
} startup_vectors;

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
    /* main's status becomes the emulator's exit status; on a board the
     * program would stop here instead. */
    semihosting_exit((uint32_t)main());
}

/* A fault ends the run at once, so a broken program fails its test instead
 * of hanging it until the timeout. */
static void startup_fault(void)
{
    semihosting_write("fault\n");
    semihosting_exit(STARTUP_FAULT_STATUS);
}
