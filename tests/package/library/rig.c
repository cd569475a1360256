/* Packs the payload file given for 0x08000000 into the image file given,
 * through the library, and prints the library's version and the check
 * value of its CRC. */
#include <glimbrel/glimbrel.h>

#include <stdio.h>

int main(int argc, char** argv)
{
    glimbrel_error error;
    if (argc != 3) {
        return 2;
    }
    printf("%s %08lx\n", glimbrel_version(), (unsigned long)glimbrel_crc32("123456789", 9));
    if (glimbrel_write_image_from_file(argv[1], 0x08000000u, argv[2], &error) != GLIMBREL_OK) {
        printf("%s\n", error.message);
        return 1;
    }
    return 0;
}
