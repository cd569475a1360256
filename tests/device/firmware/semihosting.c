/* The semihosting calls the tests use: a BKPT 0xAB with the operation in r0
 * and its argument in r1, answered by the debugger. */
#include "semihosting.h"

enum {
    SEMIHOSTING_SYS_WRITEC = 0x03,
    SEMIHOSTING_SYS_WRITE0 = 0x04,
    SEMIHOSTING_SYS_EXIT = 0x18,
    SEMIHOSTING_SYS_EXIT_EXTENDED = 0x20
};

/* Reasons SYS_EXIT reports. On AArch32 SYS_EXIT takes the reason alone, and
 * qemu turns ApplicationExit into host status 0 and any other reason into 1;
 * only SYS_EXIT_EXTENDED carries a status of the application's choosing. */
#define SEMIHOSTING_ADP_STOPPED_APPLICATION_EXIT 0x20026u
#define SEMIHOSTING_ADP_STOPPED_RUN_TIME_ERROR_UNKNOWN 0x20023u

static uint32_t semihosting_call(uint32_t operation, const void* argument)
{
    register uint32_t r0 __asm__("r0") = operation;
    register const void* r1 __asm__("r1") = argument;
    __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

void semihosting_write0(const char* text)
{
    (void)semihosting_call(SEMIHOSTING_SYS_WRITE0, text);
}

void semihosting_writec(char character)
{
    (void)semihosting_call(SEMIHOSTING_SYS_WRITEC, &character);
}

void semihosting_exit(uint32_t status)
{
    const uint32_t block[2] = {SEMIHOSTING_ADP_STOPPED_APPLICATION_EXIT, status};
    (void)semihosting_call(SEMIHOSTING_SYS_EXIT_EXTENDED, block);
    /* Still here: the debugger does not know the extended call. A failure
     * must not read as success, so it goes out as a run-time error. */
    (void)semihosting_call(SEMIHOSTING_SYS_EXIT,
                           (const void*)(uintptr_t)(status == 0 ? SEMIHOSTING_ADP_STOPPED_APPLICATION_EXIT
                                                                : SEMIHOSTING_ADP_STOPPED_RUN_TIME_ERROR_UNKNOWN));
    for (;;) {
    }
}
