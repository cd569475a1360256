/* A rig's first call of libglimbrel: packs a payload file into an image
 * file for a load address, and prints the payload's CRC as the header
 * carries it.
 * Usage: pack_file PAYLOAD LOAD_ADDRESS IMAGE */
#include <glimbrel/glimbrel.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    glimbrel_error error;
    unsigned long address;
    if (argc != 4) {
        fprintf(stderr, "usage: pack_file PAYLOAD LOAD_ADDRESS IMAGE\n");
        return 2;
    }
    address = strtoul(argv[2], NULL, 0);
    if (glimbrel_write_image_from_file(argv[1], (glimbrel_u32)address, argv[3], &error) != GLIMBREL_OK) {
        fprintf(stderr, "pack_file: %s (%s)\n", error.message, glimbrel_status_name(error.status));
        return 1;
    }
    printf("%s: libglimbrel %s, CRC path %s\n", argv[3], glimbrel_version(), glimbrel_crc32_path());
    return 0;
}
