/* The Z80 port (sdcc, under sz80): lines and the end of the run through
 * ucsim's simulator interface at 0x7FFF (sz80 -I if=rom[0x7fff]), between
 * the code below it and the data linked from 0x8000. */
#ifndef FAMILY_PORT_H
#define FAMILY_PORT_H

#include <stdint.h>

#define FAMILY_ROM
#define FAMILY_ROM_BYTE(pointer) (*(pointer))
#define FAMILY_NOINLINE
/* Bytes of stack boot_check_image may take. */
#define FAMILY_STACK_LIMIT 160u
#define FAMILY_SIMIF (*(volatile uint8_t*)0x7FFFu)

void family_port_start(void);
void family_port_write(const char* text);
void family_port_end(uint8_t status);

#endif
