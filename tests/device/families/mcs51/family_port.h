/* The 8051 port (sdcc, large model, under s51): lines and the end of the
 * run through ucsim's simulator interface at xdata 0xFFFF (s51 -I
 * if=xram[0xffff]). sdcc keeps const data in code memory, which its generic
 * pointers read. */
#ifndef FAMILY_PORT_H
#define FAMILY_PORT_H

#include <stdint.h>

#define FAMILY_ROM
#define FAMILY_ROM_BYTE(pointer) (*(pointer))
#define FAMILY_NOINLINE
/* Bytes of internal RAM stack boot_check_image may take; the large model
 * keeps its locals in xdata and its spills in internal RAM beside the
 * stack (the budget check counts those). */
#define FAMILY_STACK_LIMIT 32u
/* The stack grows up through internal RAM: family_stack.c measures it. */
#define FAMILY_STACK_GROWS_UP
void family_port_stack_paint(void);
uint16_t family_port_stack_used(void);
#define FAMILY_SIMIF (*(volatile __xdata uint8_t*)0xFFFFu)

void family_port_start(void);
void family_port_write(const char* text);
void family_port_end(uint8_t status);

#endif
