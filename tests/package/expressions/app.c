/* A program whose bytes change with version.h, which the test writes. */
#include <stdio.h>

#include "version.h"

int main(void) {
    puts("built as " VERSION);
    return 0;
}
