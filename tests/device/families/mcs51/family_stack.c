/* The 8051's stack is in internal RAM, from SP up to 0xFF: painted above
 * SP before the call, and the highest byte overwritten found after it. */
#include "family_port.h"

#define FAMILY_STACK_PATTERN 0xA5u

__sfr __at(0x81) family_stack_pointer;

/* SP of the caller, which the call measured starts from. */
static uint8_t s_familyStackBase;

void family_port_stack_paint(void)
{
    uint8_t address = family_stack_pointer;
    /* Less this call's return address: the caller's SP. */
    s_familyStackBase = (uint8_t)(address - 2u);
    do {
        ++address;
        *(volatile __idata uint8_t*)address = FAMILY_STACK_PATTERN;
    } while (address != 0xFFu);
}

uint16_t family_port_stack_used(void)
{
    uint8_t address = 0xFFu;
    while (address > s_familyStackBase && *(volatile __idata uint8_t*)address == FAMILY_STACK_PATTERN) {
        --address;
    }
    return (uint16_t)(address - s_familyStackBase);
}
