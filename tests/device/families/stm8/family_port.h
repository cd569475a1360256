/* The STM8 port (sdcc, under sstm8): lines and the end of the run through
 * ucsim's simulator interface at 0x3FFF (sstm8 -I if=rom[0x3fff]). The
 * largest slot, 8 KiB, is more than an STM8's RAM: stm8.cfg maps 10 KiB
 * more at 0x1800, above the simulated part's 6 KiB, where the slot buffer
 * is placed, clear of the data and the stack below it. */
#ifndef FAMILY_PORT_H
#define FAMILY_PORT_H

#include <stdint.h>

#define FAMILY_ROM
#define FAMILY_ROM_BYTE(pointer) (*(pointer))
#define FAMILY_NOINLINE
/* Bytes of stack boot_check_image may take. */
#define FAMILY_STACK_LIMIT 160u
#define FAMILY_SIMIF (*(volatile uint8_t*)0x3FFFu)
#define FAMILY_SLOT_PLACEMENT __at(0x1800)

void family_port_start(void);
void family_port_write(const char* text);
void family_port_end(uint8_t status);

#endif
