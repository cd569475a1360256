/* The 8051 port (sdcc, large model, under s51): lines and the end of the
 * run through ucsim's simulator interface at xdata 0xFFFF (s51 -I
 * if=xram[0xffff]). sdcc keeps const data in code memory, which its generic
 * pointers read. */
#ifndef FAMILY_PORT_H
#define FAMILY_PORT_H

#include <stdint.h>

#define FAMILY_ROM
#define FAMILY_ROM_BYTE(pointer) (*(pointer))
#define FAMILY_SIMIF (*(volatile __xdata uint8_t*)0xFFFFu)

void family_port_start(void);
void family_port_write(const char* text);
void family_port_end(uint8_t status);

#endif
