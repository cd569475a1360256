/* The semihosting calls the programs use: a BKPT 0xAB with the operation in
 * r0 and its argument in r1, answered by the debugger. Thumb-1 has the same
 * instruction, so this runs on every Cortex-M. */
#include "semihosting.h"

#define SEMIHOSTING_SYS_WRITE0 0x04u
#define SEMIHOSTING_SYS_EXIT 0x18u
#define SEMIHOSTING_SYS_EXIT_EXTENDED 0x20u

/* Reasons the exit calls report. On 32-bit Arm the plain SYS_EXIT carries
 * the reason alone, and qemu turns ApplicationExit into status 0 and any
 * other reason into 1; only SYS_EXIT_EXTENDED carries the status itself. */
#define SEMIHOSTING_ADP_STOPPED_APPLICATION_EXIT 0x20026u
#define SEMIHOSTING_ADP_STOPPED_RUN_TIME_ERROR_UNKNOWN 0x20023u

static const char s_hexDigits[] = "0123456789ABCDEF";

static void semihosting_call(uint32_t operation, const void* argument)
{
    register uint32_t r0 __asm__("r0") = operation;
    register const void* r1 __asm__("r1") = argument;
    __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
}

void semihosting_write(const char* text)
{
    semihosting_call(SEMIHOSTING_SYS_WRITE0, text);
}

void semihosting_write_hex(uint32_t value)
{
    char text[11];
    unsigned digits = 1;
    unsigned i;
    while (digits < 8u && (value >> (4u * digits)) != 0) {
        ++digits;
    }
    text[0] = '0';
    text[1] = 'x';
    for (i = 0; i < digits; ++i) {
        text[1u + digits - i] = s_hexDigits[(value >> (4u * i)) & 0xFu];
    }
    text[2u + digits] = '\0';
    semihosting_write(text);
}

const char* semihosting_format_decimal(char text[SEMIHOSTING_DECIMAL_SIZE], uint32_t value)
{
    unsigned first = SEMIHOSTING_DECIMAL_SIZE - 1u;
    text[first] = '\0';
    do {
        text[--first] = (char)('0' + value % 10u);
        value /= 10u;
    } while (value != 0);
    return &text[first];
}

void semihosting_write_decimal(uint32_t value)
{
    char text[SEMIHOSTING_DECIMAL_SIZE];
    semihosting_write(semihosting_format_decimal(text, value));
}

void semihosting_exit(uint32_t status)
{
    const uint32_t block[2] = {SEMIHOSTING_ADP_STOPPED_APPLICATION_EXIT, status};
    semihosting_call(SEMIHOSTING_SYS_EXIT_EXTENDED, block);
    /* Still here: the debugger does not know the extended call. A failure
     * must not read as success, so it goes out as a run-time error. */
    semihosting_call(SEMIHOSTING_SYS_EXIT,
                     (const void*)(uintptr_t)(status == 0 ? SEMIHOSTING_ADP_STOPPED_APPLICATION_EXIT
                                                          : SEMIHOSTING_ADP_STOPPED_RUN_TIME_ERROR_UNKNOWN));
    for (;;) {
        /* Without a debugger attached there is nobody to stop us. */
    }
}
