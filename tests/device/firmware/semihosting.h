/* Arm semihosting: the firmware's only way to the host, its console and its
 * exit status, through the debugger (here qemu's -semihosting). */
#ifndef SEMIHOSTING_H
#define SEMIHOSTING_H

#include <stdint.h>

/* Writes a NUL-terminated string to the host console. */
void semihosting_write0(const char* text);

/* Writes one character to the host console. */
void semihosting_writec(char character);

/* Ends the run; the host process exits with `status` (0 or 1 at least on
 * every debugger, the exact value where SYS_EXIT_EXTENDED is known). */
void semihosting_exit(uint32_t status);

#endif
