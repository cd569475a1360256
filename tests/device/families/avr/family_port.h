/* The AVR port: lines out of USART0, which simavr prints; the run ends with
 * sleep while interrupts are off, where simavr stops. Constant data stays
 * in program memory (PROGMEM), since a const array alone is copied to RAM. */
#ifndef FAMILY_PORT_H
#define FAMILY_PORT_H

#include <avr/pgmspace.h>
#include <stdint.h>

#define FAMILY_ROM PROGMEM
#define FAMILY_ROM_BYTE(pointer) pgm_read_byte(pointer)
#define FAMILY_NOINLINE __attribute__((noinline))
/* Bytes of stack boot_check_image may take. */
#define FAMILY_STACK_LIMIT 96u

void family_port_start(void);
void family_port_write(const char* text);
void family_port_end(uint8_t status) __attribute__((noreturn));

#endif
