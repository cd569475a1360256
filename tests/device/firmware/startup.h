/* What the start-up code hands to the test program. */
#ifndef STARTUP_H
#define STARTUP_H

#include <stdint.h>

/* The reset handler, the image's entry point. */
void startup_reset(void);

/* The test program, started once .data and .bss are in place; its return
 * value becomes the host's exit status. */
uint32_t device_test_run(void);

#endif
