/* Checks a boot image file with the checker a bootloader compiles
 * (boot_check.c): prints the broken rules and exits 1 when there are any. */
#include <stdio.h>
#include <stdlib.h>

#include "boot_check.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: check_image IMAGE\n");
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 2;
    }
    /* Read in pieces, as a bootloader reading flash through a window does. */
    boot_check_context context;
    boot_check_init(&context);
    unsigned char piece[4096];
    size_t count;
    while ((count = fread(piece, 1, sizeof piece, file)) > 0) {
        boot_check_update(&context, piece, count);
    }
    const int failed = ferror(file);
    fclose(file);
    if (failed) {
        fprintf(stderr, "%s: read error\n", argv[1]);
        return 2;
    }
    boot_check_header header;
    const uint32_t rules = boot_check_finish(&context, &header);
    printf("%s: loadAddress=0x%08lX payloadSize=%lu rules=0x%02lX\n", argv[1], (unsigned long)header.loadAddress,
           (unsigned long)header.payloadSize, (unsigned long)rules);
    return rules == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
