/* Checks image files with the checker compiled from its sources for this
 * host: prints each file's rule bits, exits 1 if any image is refused. */
#include <stdio.h>
#include <stdlib.h>

#include "boot_check.h"

int main(int argc, char** argv)
{
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        FILE* file = fopen(argv[i], "rb");
        if (file == NULL) {
            perror(argv[i]);
            return 2;
        }
        static unsigned char image[1 << 20];
        size_t length = fread(image, 1, sizeof image, file);
        fclose(file);
        boot_check_header header;
        uint32_t rules = boot_check_image(image, length, &header);
        printf("%s: rules=0x%02X loadAddress=0x%08X payloadSize=%u\n", argv[i], (unsigned)rules,
               (unsigned)header.loadAddress, (unsigned)header.payloadSize);
        if (rules != 0) {
            status = 1;
        }
    }
    return status;
}
