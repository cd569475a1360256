/* Prints the slot's layout as the linker gave it to this program, the
 * values of the fragment's symbols. */
#include <stdint.h>
#include <stdio.h>

extern char GLIMBREL_SLOT_ORIGIN[];
extern char GLIMBREL_SLOT_LENGTH[];
extern char GLIMBREL_PAYLOAD_ORIGIN[];
extern char GLIMBREL_PAYLOAD_LENGTH[];

int main(void)
{
    printf("linked: slot 0x%08jX+0x%jX, payload 0x%08jX+0x%jX\n", (uintmax_t)(uintptr_t)GLIMBREL_SLOT_ORIGIN,
           (uintmax_t)(uintptr_t)GLIMBREL_SLOT_LENGTH, (uintmax_t)(uintptr_t)GLIMBREL_PAYLOAD_ORIGIN,
           (uintmax_t)(uintptr_t)GLIMBREL_PAYLOAD_LENGTH);
    return 0;
}
