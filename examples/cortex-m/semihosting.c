/* The three semihosting calls both programs use. */
#include "semihosting.h"

#define SEMIHOSTING_SYS_WRITE0 0x04u
/* Plain SYS_EXIT on 32-bit Arm carries no status, so qemu turns every exit
 * but a normal one into 1; the extended call passes the status through. */
#define SEMIHOSTING_SYS_EXIT_EXTENDED 0x20u
#define SEMIHOSTING_ADP_STOPPED_APPLICATION_EXIT 0x20026u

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

void semihosting_write_decimal(uint32_t value)
{
    char text[11];
    unsigned first = sizeof text - 1u;
    text[first] = '\0';
    do {
        text[--first] = (char)('0' + value % 10u);
        value /= 10u;
    } while (value != 0);
    semihosting_write(&text[first]);
}

void semihosting_exit(uint32_t status)
{
    const uint32_t block[2] = {SEMIHOSTING_ADP_STOPPED_APPLICATION_EXIT, status};
    semihosting_call(SEMIHOSTING_SYS_EXIT_EXTENDED, block);
    for (;;) {
        /* Without a debugger attached there is nobody to stop us. */
    }
}
