/* A program whose bytes differ in each configuration. */
#include <stdio.h>

int main(void) {
    puts("built as " CONFIGURATION);
    return 0;
}
