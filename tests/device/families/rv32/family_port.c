/* Semihosting on RISC-V: the call is an ebreak between two marker
 * instructions, uncompressed and within one page, with the operation in a0
 * and its argument in a1. */
#include "family_port.h"

#define FAMILY_SEMIHOSTING_WRITE0 0x04u
#define FAMILY_SEMIHOSTING_EXIT_EXTENDED 0x20u
#define FAMILY_SEMIHOSTING_APPLICATION_EXIT 0x20026u

static uint32_t family_semihosting(uint32_t operation, const void* argument)
{
    register uint32_t a0 __asm__("a0") = operation;
    register const void* a1 __asm__("a1") = argument;
    __asm__ volatile(".option push\n\t.option norvc\n\t.balign 16\n\t"
                     "slli x0, x0, 0x1f\n\tebreak\n\tsrai x0, x0, 7\n\t.option pop"
                     : "+r"(a0)
                     : "r"(a1)
                     : "memory");
    return a0;
}

void family_port_start(void) {}

void family_port_write(const char* text)
{
    (void)family_semihosting(FAMILY_SEMIHOSTING_WRITE0, text);
}

void family_port_end(uint8_t status)
{
    const uint32_t block[2] = {FAMILY_SEMIHOSTING_APPLICATION_EXIT, status};
    (void)family_semihosting(FAMILY_SEMIHOSTING_EXIT_EXTENDED, block);
    for (;;) {
    }
}

void family_port_trap(uint32_t cause)
{
    static const char s_familyHex[] = "0123456789abcdef";
    char digits[10];
    unsigned i;
    /* Built a character at a time: an initialised array would be copied in
     * by a memcpy call, and nothing here links one. */
    for (i = 0; i < 8u; ++i) {
        digits[i] = s_familyHex[(cause >> (28u - 4u * i)) & 0xFu];
    }
    digits[8] = '\n';
    digits[9] = '\0';
    family_port_write("FAIL trap, mcause 0x");
    family_port_write(digits);
    family_port_end(3);
}
