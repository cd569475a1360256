/* A host program, packed for no device: its bytes and addresses are what
   the tests compare. */
#include <stdio.h>

int main(void) {
    puts("a program as a payload");
    return 0;
}
