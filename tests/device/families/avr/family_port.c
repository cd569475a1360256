/* USART0 polled, no interrupts: the simulator takes each byte at once. */
#include "family_port.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

void family_port_start(void)
{
    UCSR0B = (uint8_t)(1u << TXEN0);
}

void family_port_write(const char* text)
{
    while (*text != '\0') {
        while ((UCSR0A & (1u << UDRE0)) == 0) {
        }
        UDR0 = (uint8_t)*text++;
    }
}

/* The status is in the summary line already; simavr has no way to pass it. */
void family_port_end(uint8_t status)
{
    (void)status;
    while ((UCSR0A & (1u << UDRE0)) == 0) {
    }
    cli();
    sleep_enable();
    for (;;) {
        sleep_cpu();
    }
}
