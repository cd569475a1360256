/* Between the start-up code and the program it starts: the entry point the
 * linker scripts name, and the program's main. */
#ifndef STARTUP_H
#define STARTUP_H

/* The reset handler, each program's entry point. */
void startup_reset(void);

/* The program, started once .data and .bss are in place; its return value
 * becomes the emulator's exit status (0 to 255). */
int main(void);

/* The exit status of a run that ends on a fault: not 1, which qemu itself
 * exits with when it fails. */
#define STARTUP_FAULT_STATUS 3

#endif
