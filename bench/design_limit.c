/* The least a program of glimbrel's design can do: read the whole payload
 * into one buffer behind a 1024-byte header, write it with one call to a
 * temporary file beside the output, and rename that over the output. No
 * header fields, no CRC, no checks beyond the calls' results: what is left
 * is the copies through user space that this design cannot avoid, which
 * bench/end_to_end.py times beside glimbrel. Linux only.
 *
 *   glimbrel_design_limit PAYLOAD OUTPUT
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#define HEADER_SIZE 1024u
#define HUGE_PAGE ((size_t)2 << 20)

int main(int argc, char** argv)
{
    if (argc != 3) {
        fputs("usage: glimbrel_design_limit PAYLOAD OUTPUT\n", stderr);
        return 2;
    }
    const int input = open(argv[1], O_RDONLY);
    struct stat status;
    if (input < 0 || fstat(input, &status) != 0) {
        perror(argv[1]);
        return 1;
    }
    /* The buffer glimbrel uses: 2 MiB-aligned, offered for huge pages. */
    const size_t capacity = HEADER_SIZE + (size_t)status.st_size;
    const size_t rounded = (capacity + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    unsigned char* buffer = aligned_alloc(HUGE_PAGE, rounded);
    if (buffer == NULL) {
        perror("aligned_alloc");
        return 1;
    }
    madvise(buffer, rounded, MADV_HUGEPAGE);
    memset(buffer, 0, HEADER_SIZE);
    size_t used = HEADER_SIZE;
    while (used < capacity) {
        const ssize_t got = read(input, buffer + used, capacity - used);
        if (got < 0) {
            perror(argv[1]);
            return 1;
        }
        if (got == 0) {
            break;
        }
        used += (size_t)got;
    }
    /* The read that finds the end, as glimbrel makes it. */
    unsigned char more;
    if (used == capacity && read(input, &more, 1) != 0) {
        fputs("the payload grew while it was read\n", stderr);
        return 1;
    }
    close(input);

    char temporary[4096];
    if (snprintf(temporary, sizeof temporary, "%s.XXXXXX", argv[2]) >= (int)sizeof temporary) {
        fputs("output name too long\n", stderr);
        return 1;
    }
    const int output = mkstemp(temporary);
    if (output < 0) {
        perror(temporary);
        return 1;
    }
    size_t written = 0;
    while (written < used) {
        const ssize_t put = write(output, buffer + written, used - written);
        if (put <= 0) {
            perror(temporary);
            return 1;
        }
        written += (size_t)put;
    }
    if (close(output) != 0 || rename(temporary, argv[2]) != 0) {
        perror(argv[2]);
        return 1;
    }
    return 0;
}
