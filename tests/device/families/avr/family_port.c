/* USART0 polled: the simulator takes each byte at once. The watchdog, in
 * interrupt mode and restarted with every line, ends a run that stops
 * making progress after 8 simulated seconds, whatever the host's load. */
#include "family_port.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>

ISR(WDT_vect)
{
    family_port_write("FAIL watchdog: no line for 8 s, the program hung\n");
    family_port_end(2);
}

void family_port_start(void)
{
    UCSR0B = (uint8_t)(1u << TXEN0);
    wdt_reset();
    WDTCSR = (uint8_t)((1u << WDCE) | (1u << WDE));
    WDTCSR = (uint8_t)((1u << WDIE) | (1u << WDP3) | (1u << WDP0));
    sei();
}

void family_port_write(const char* text)
{
    wdt_reset();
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
