/* Start-up code shared by both programs: the vector table the CPU takes its
 * first stack pointer and entry point from, and the C run-time set-up
 * (initialised data copied in, zero-initialised data cleared) before main.
 * Each program's linker script says where these land. */
#include <stdint.h>

#include "semihosting.h"

/* Defined by the linker script. */
extern uint32_t __StackTop[];
extern const uint32_t __etext[]; /* where .data's initial values are stored */
extern uint32_t __data_start__[];
extern uint32_t __data_end__[];
extern uint32_t __bss_start__[];
extern uint32_t __bss_end__[];

int main(void);

/* The Cortex-M exception vectors up to SysTick: no interrupt is enabled in
 * this example, so the device's interrupt vectors are left out. */
typedef struct startup_vector_table {
    const void* initialStack;
    void (*handlers[15])(void);
} startup_vector_table;

void startup_reset(void);
static void startup_fault(void);

__attribute__((section(".vectors"), used)) const startup_vector_table startup_vectors = {
    __StackTop,
    {startup_reset, startup_fault, startup_fault, startup_fault, startup_fault, startup_fault, startup_fault,
     startup_fault, startup_fault, startup_fault, startup_fault, startup_fault, startup_fault, startup_fault,
     startup_fault},
};

void startup_reset(void)
{
    const uint32_t* from = __etext;
    uint32_t* to = __data_start__;
    while (to < __data_end__) {
        *to++ = *from++;
    }
    for (to = __bss_start__; to < __bss_end__; ++to) {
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
    semihosting_exit(3);
}
