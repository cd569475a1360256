/* Console output and exit through Arm semihosting: the debugger, or here
 * qemu -semihosting, does the work, so no program needs a UART driver or a
 * C library to say what happened. */
#ifndef SEMIHOSTING_H
#define SEMIHOSTING_H

#include <stdint.h>

/* Room for the longest decimal uint32_t, 4294967295, and its NUL. */
#define SEMIHOSTING_DECIMAL_SIZE 11u

/* Writes a NUL-terminated string to the host's console. */
void semihosting_write(const char* text);

/* Writes `value` as 0x followed by its hexadecimal digits, no leading zeros. */
void semihosting_write_hex(uint32_t value);

/* Writes `value` in decimal. */
void semihosting_write_decimal(uint32_t value);

/* Puts `value` in decimal, NUL-terminated, at the end of `text` and returns
 * its first digit: for a program that builds its lines itself. */
const char* semihosting_format_decimal(char text[SEMIHOSTING_DECIMAL_SIZE], uint32_t value);

/* Ends the run; the host process exits with `status` (0 to 255) where the
 * debugger knows SYS_EXIT_EXTENDED, as qemu does, and with 0 or 1 (success
 * or not) where it knows only the plain SYS_EXIT. */
void semihosting_exit(uint32_t status) __attribute__((noreturn));

#endif
