/* The RV32 port: output and exit through RISC-V semihosting, which
 * qemu-system-riscv32 -semihosting serves; the exit status reaches the host
 * as qemu's own. Everything lies in RAM, so read-only data is read as any. */
#ifndef FAMILY_PORT_H
#define FAMILY_PORT_H

#include <stdint.h>

#define FAMILY_ROM
#define FAMILY_ROM_BYTE(pointer) (*(pointer))
#define FAMILY_NOINLINE __attribute__((noinline))
/* Bytes of stack boot_check_image may take. */
#define FAMILY_STACK_LIMIT 96u

void family_port_start(void);
void family_port_write(const char* text);
void family_port_end(uint8_t status) __attribute__((noreturn));
/* From the start-up code's trap vector, with the cause. */
void family_port_trap(uint32_t cause) __attribute__((noreturn));

#endif
