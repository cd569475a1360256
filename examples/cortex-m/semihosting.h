/* Console output and exit through Arm semihosting: the debugger, or here
 * qemu -semihosting, does the work, so neither program needs a UART driver
 * or a C library to say what happened. */
#ifndef SEMIHOSTING_H
#define SEMIHOSTING_H

#include <stdint.h>

/* Writes a NUL-terminated string to the host's console. */
void semihosting_write(const char* text);

/* Writes `value` as 0x followed by its hexadecimal digits, no leading zeros. */
void semihosting_write_hex(uint32_t value);

/* Writes `value` in decimal. */
void semihosting_write_decimal(uint32_t value);

/* Ends the run; the host process exits with `status` (0 to 255). */
void semihosting_exit(uint32_t status) __attribute__((noreturn));

#endif
