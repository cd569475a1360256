/* Output and end of the run through ucsim's simulator interface, for the
 * families ucsim simulates (8051, STM8, Z80): a command character written
 * to the interface's location, then its argument. ucsim has no exit status
 * to pass, so the host judges by the summary line. The location is the
 * family's FAMILY_SIMIF. */
#include "family_port.h"

#define FAMILY_SIMIF_PRINT 'p'
#define FAMILY_SIMIF_STOP 's'

void family_port_start(void) {}

void family_port_write(const char* text)
{
    while (*text != '\0') {
        FAMILY_SIMIF = FAMILY_SIMIF_PRINT;
        FAMILY_SIMIF = (uint8_t)*text++;
    }
}

void family_port_end(uint8_t status)
{
    (void)status;
    FAMILY_SIMIF = FAMILY_SIMIF_STOP;
    for (;;) {
    }
}
