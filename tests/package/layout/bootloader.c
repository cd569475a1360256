/* Prints the slot's layout as the header gave it to this program: as C
 * constants, and through the preprocessor. */
#include <stdint.h>
#include <stdio.h>

#include "app_image.layout.h"

#if GLIMBREL_PAYLOAD_ORIGIN != GLIMBREL_LOAD_ADDRESS || GLIMBREL_RUNS_IN_PLACE
#error "a copied payload's origin is its load address"
#endif

int main(void)
{
    printf("compiled: slot 0x%08jX+0x%jX, payload 0x%08jX+0x%jX, load 0x%08jX\n", (uintmax_t)GLIMBREL_SLOT_ORIGIN,
           (uintmax_t)GLIMBREL_SLOT_LENGTH, (uintmax_t)GLIMBREL_PAYLOAD_ORIGIN, (uintmax_t)GLIMBREL_PAYLOAD_LENGTH,
           (uintmax_t)GLIMBREL_LOAD_ADDRESS);
    return 0;
}
