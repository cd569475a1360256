/* The application the bootloader starts. It is linked to run from RAM at
 * its load address and reports where the CPU takes its vectors from, which
 * shows that the bootloader handed over as it should. */
#include <stdint.h>

#include "semihosting.h"

#define APPLICATION_SCB_VTOR (*(volatile uint32_t*)0xE000ED08u)

int main(void)
{
    semihosting_write("application: running from ");
    semihosting_write_hex(APPLICATION_SCB_VTOR);
    semihosting_write("\n");
    return 0;
}
