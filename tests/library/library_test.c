/* libglimbrel's calls from C, as a C program of its users would make them,
 * built once against the shared library and once against the static one.
 *
 * Usage: glimbrel_library_test PAYLOAD IMAGE WORKDIR
 * PAYLOAD is a payload file and IMAGE the image the glimbrel program made of
 * it for load address 0x08000000; WORKDIR an empty directory the cases write
 * in. Each failed check prints one line; the exit status is 1 when any did.
 */
#if !defined(_WIN32)
/* sigaction and mkdir under -std=c99. */
#define _POSIX_C_SOURCE 200809L
#endif

#include "glimbrel/glimbrel.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#else
#include <direct.h>
#endif

/* It has to equal the address IMAGE was packed for, because the header stores it and test_pack and
   test_write_image compare whole images byte for byte. */
#define PROGRAM_LOAD_ADDRESS 0x08000000u
/* Room for what join writes at most: 900 + 1 + 100 characters and the terminator, 1002 bytes. */
#define WORK_PATH_SIZE 1024

/* Raised by check and, directly, by the chunk loop in test_crc; main turns it into the exit
   status. */
static int s_failures = 0;

static void check(int condition, const char* what, long line)
{
    if (!condition) {
        printf("line %ld: %s\n", line, what);
        ++s_failures;
    }
}
/* A macro so that the text of the condition and the caller's line reach check. A failure is
   counted and the test goes on, so a case that cannot continue has to return by itself. */
#define CHECK(condition) check((condition) ? 1 : 0, #condition, (long)__LINE__)

/* One division step per bit: the CRC an independent reader would write. */
static glimbrel_u32 reference_crc(const unsigned char* data, size_t size, glimbrel_u32 crc)
{
    /* `crc` is the running state and comes back without a final inversion, so a result can be
       passed in again to continue over more bytes, which is how the zero fill is added after a
       payload. */
    size_t i;
    int bit;
    for (i = 0; i < size; ++i) {
        /* The byte enters at bits 31 to 24, so its highest bit is divided first. */
        crc ^= (glimbrel_u32)data[i] << 24;
        for (bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    /* Should glimbrel_u32 be wider than 32 bits, the left shifts leave bits above bit 31. They
       never move back down into the tested bit, so one mask at the end is enough. */
    return crc & 0xFFFFFFFFu;
}

/* A fixed seed gives the same bytes in every run, and a shorter fill is a prefix of a longer one.
   The top byte of the state is used because the low bits of such a generator repeat after short
   periods. */
static void fill_pattern(unsigned char* data, size_t size)
{
    glimbrel_u32 state = 0x12345678u;
    size_t i;
    for (i = 0; i < size; ++i) {
        state = (state * 1103515245u + 12345u) & 0xFFFFFFFFu;
        data[i] = (unsigned char)(state >> 24);
    }
}

/* Shifts instead of a memcpy keep the result independent of the host's byte order: 0xDEADBEEF is
   stored as EF BE AD DE. */
static void store_le32(unsigned char* out, glimbrel_u32 value)
{
    out[0] = (unsigned char)(value & 0xFFu);
    out[1] = (unsigned char)((value >> 8) & 0xFFu);
    out[2] = (unsigned char)((value >> 16) & 0xFFu);
    out[3] = (unsigned char)((value >> 24) & 0xFFu);
}

/* The image written out by hand from the format's table, for comparison. */
static void reference_image(const unsigned char* payload, size_t size, glimbrel_u32 loadAddress, unsigned char* out)
{
    static const unsigned char zeros[3] = {0, 0, 0};
    glimbrel_u32 crc = reference_crc(payload, size, 0xFFFFFFFFu);
    /* The outer % 4 turns a fill of 4 into 0: 13 bytes take 3 zeros, 12 bytes take none. Without
       it a multiple of 4 would read past the three zeros. */
    crc = reference_crc(zeros, (4 - size % 4) % 4, crc);
    /* Offsets 24 to 31 and 36 to 1023 are not stored below, so this is what makes them zero in the
       expected header. */
    memset(out, 0, 1024);
    memcpy(out, "IHDR", 4);
    store_le32(out + 4, loadAddress);
    store_le32(out + 8, 1);
    /* The size without the zero fill. The fill counts in the CRC but is not part of the image, so
       13 payload bytes give 1037 bytes in all. */
    store_le32(out + 12, (glimbrel_u32)size);
    store_le32(out + 16, 1);
    store_le32(out + 20, 1024);
    store_le32(out + 32, crc);
    memcpy(out + 1024, payload, size);
}

/* The whole file at `path` in a new buffer (released by the caller), or null. */
static unsigned char* read_file(const char* path, size_t* size)
{
    FILE* file = fopen(path, "rb");
    unsigned char* bytes = NULL;
    size_t used = 0;
    size_t capacity = 0;
    if (file == NULL) {
        return NULL;
    }
    for (;;) {
        size_t got;
        if (used == capacity) {
            /* The capacity grows 4096, 12288, 28672 and so on. The first block is allocated before
               the first read, so an empty file gives a buffer with size 0 and is told apart from a
               file that cannot be opened, which gives null. */
            unsigned char* larger = (unsigned char*)realloc(bytes, capacity * 2 + 4096);
            if (larger == NULL) {
                break;
            }
            bytes = larger;
            capacity = capacity * 2 + 4096;
        }
        got = fread(bytes + used, 1, capacity - used, file);
        used += got;
        /* A short read does not end the loop; a read of zero bytes does. */
        if (got == 0) {
            break;
        }
    }
    fclose(file);
    *size = used;
    return bytes;
}

static int file_equals(const char* path, const void* expected, size_t size)
{
    size_t found_size = 0;
    unsigned char* found = read_file(path, &found_size);
    /* The sizes are compared before the bytes, so memcmp never runs past the shorter of the two. A
       file that cannot be opened counts as different. */
    const int equal = found != NULL && found_size == size && memcmp(found, expected, size) == 0;
    free(found);
    return equal;
}

static void write_file(const char* path, const char* text)
{
    /* Binary mode keeps the length on disk equal to the string's, which the later comparisons with
       16 bytes of "the earlier file" rely on. */
    FILE* file = fopen(path, "wb");
    if (file != NULL) {
        fputs(text, file);
        fclose(file);
    }
}

static void join(char* out, const char* directory, const char* name)
{
    /* The precisions bound the output to 1002 bytes with the terminator; longer parts are cut, so
       `out` needs at least that much. */
    sprintf(out, "%.900s/%.100s", directory, name);
}

static void test_version_and_names(void)
{
    char header_version[64];
    /* Indexed by the status value, so the order here also pins the numbers 0 to 7. A status added
       to the interface needs its name here and new bounds in the loop and in the check for 8. */
    static const char* const names[] = {"GLIMBREL_OK",
                                        "GLIMBREL_ERROR_ARGUMENT",
                                        "GLIMBREL_ERROR_BUFFER_TOO_SMALL",
                                        "GLIMBREL_ERROR_TOO_LARGE",
                                        "GLIMBREL_ERROR_NO_MEMORY",
                                        "GLIMBREL_ERROR_NOT_FOUND",
                                        "GLIMBREL_ERROR_FILE",
                                        "GLIMBREL_ERROR_PROGRAM"};
    int status;
    sprintf(header_version, "%d.%d.%d", GLIMBREL_VERSION_MAJOR, GLIMBREL_VERSION_MINOR, GLIMBREL_VERSION_PATCH);
    /* The linked library's string and the header's macros are each held against the same version,
       so a header paired with a library of another version fails. */
    CHECK(strcmp(glimbrel_version(), GLIMBREL_TEST_VERSION) == 0);
    CHECK(strcmp(header_version, GLIMBREL_TEST_VERSION) == 0);
    for (status = 0; status < 8; ++status) {
        const char* name = glimbrel_status_name((glimbrel_status)status);
        CHECK(name != NULL && strcmp(name, names[status]) == 0);
    }
    /* The values just outside both ends of the range have no name. */
    CHECK(glimbrel_status_name((glimbrel_status)8) == NULL);
    CHECK(glimbrel_status_name((glimbrel_status)-1) == NULL);
}

static void test_crc(void)
{
    /* Splits around the paths' block sizes (16, 64, 256 bytes and more). */
    static const size_t splits[] = {0, 1, 3, 15, 16, 17, 63, 64, 65, 127, 255, 256, 257, 1023, 4095, 4096, 9000};
    static const size_t sizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 31, 200, 4097, 9999};
    /* Not a multiple of 16, 64 or 256: the whole buffer leaves 7 bytes after blocks of 16 and 23
       after blocks of 64 or 256, so tail handling is exercised too. */
    const size_t size = 10007;
    unsigned char* data = (unsigned char*)malloc(size);
    size_t i;
    size_t j;
    const char* path = glimbrel_crc32_path();
    if (data == NULL) {
        CHECK(data != NULL);
        return;
    }
    fill_pattern(data, size);
    /* The published check value for this polynomial with an all-ones start, highest bit first and
       no final inversion. It does not depend on reference_crc, so a mistake shared by both
       computations would still show. */
    CHECK(glimbrel_crc32("123456789", 9) == 0x0376E6E7u);
    CHECK(glimbrel_crc32(NULL, 0) == GLIMBREL_CRC32_INIT);
    CHECK(glimbrel_crc32_update(0x01234567u, NULL, 0) == 0x01234567u);
    /* Ties the one-call result to the reference; the chunk loop below can then compare with the
       one-call result. */
    CHECK(glimbrel_crc32(data, size) == reference_crc(data, size, 0xFFFFFFFFu));
    for (i = 0; i < sizeof splits / sizeof splits[0]; ++i) {
        /* Three chunks: the first split, a chunk of the split's size again
         * where it fits, then the rest. */
        const size_t first = splits[i];
        /* For 4096 the chunks are 4096, 4096 and 1815 bytes. For 9000 a second chunk would pass
           the end and the unsigned subtraction for the rest would wrap, so it becomes 0 and the
           rest is 1007. */
        const size_t second = first * 2 <= size ? first : 0;
        glimbrel_u32 crc = glimbrel_crc32_update(GLIMBREL_CRC32_INIT, data, first);
        crc = glimbrel_crc32_update(crc, data + first, second);
        crc = glimbrel_crc32_update(crc, data + first + second, size - first - second);
        if (crc != glimbrel_crc32(data, size)) {
            /* Printed here instead of through CHECK, whose text would be the same for every split
               and not tell which one failed. */
            printf("chunks of %lu, %lu and the rest: %08lx\n", (unsigned long)first, (unsigned long)second,
                   (unsigned long)crc);
            ++s_failures;
        }
    }
    /* Byte by byte across a few hundred bytes. */
    {
        glimbrel_u32 crc = GLIMBREL_CRC32_INIT;
        for (j = 0; j < 300; ++j) {
            crc = glimbrel_crc32_update(crc, data + j, 1);
        }
        CHECK(crc == glimbrel_crc32(data, 300));
    }
    /* The header's CRC: zero fill up to a multiple of 4. */
    for (i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        static const unsigned char zeros[3] = {0, 0, 0};
        const size_t n = sizes[i];
        /* For n = 5 three zeros follow the data, for n = 4 or n = 0 none, so at n = 0 the expected
           value is the initial state itself. */
        const glimbrel_u32 expected = reference_crc(zeros, (4 - n % 4) % 4, reference_crc(data, n, 0xFFFFFFFFu));
        CHECK(glimbrel_crc32_payload_finish(glimbrel_crc32(data, n), n) == expected);
    }
    CHECK(path != NULL && path[0] != '\0');
    free(data);
}

static void test_pack(const unsigned char* payload, size_t payload_size, const unsigned char* program_image,
                      size_t program_image_size)
{
    glimbrel_error error;
    /* A value no image can have, so the size query has to overwrite it to pass. */
    size_t image_size = 7;
    unsigned char* image = (unsigned char*)malloc(program_image_size + 16);
    unsigned char small_payload[13];
    unsigned char expected[1024 + 13];
    unsigned char packed[1024 + 13];
    if (image == NULL) {
        CHECK(image != NULL);
        return;
    }

    /* The size query, then the program's exact bytes. */
    CHECK(glimbrel_pack(payload, payload_size, PROGRAM_LOAD_ADDRESS, NULL, 0, &image_size, &error) == GLIMBREL_OK);
    CHECK(image_size == program_image_size);
    /* The buffer is 16 bytes larger than the image. The marker shows that packing into a roomy
       buffer reports the image's size, not the capacity, and leaves the byte after the image
       alone. */
    memset(image, 0xA5, program_image_size + 16);
    CHECK(glimbrel_pack(payload, payload_size, PROGRAM_LOAD_ADDRESS, image, program_image_size + 16, &image_size,
                        &error) == GLIMBREL_OK);
    CHECK(error.status == GLIMBREL_OK && error.message[0] == '\0');
    CHECK(image_size == program_image_size && memcmp(image, program_image, program_image_size) == 0);
    CHECK(image[program_image_size] == 0xA5);

    /* The payload already in its place is packed where it lies. */
    memset(image, 0x5A, 1024);
    memcpy(image + 1024, payload, payload_size);
    CHECK(glimbrel_pack(image + 1024, payload_size, PROGRAM_LOAD_ADDRESS, image, program_image_size, &image_size,
                        NULL) == GLIMBREL_OK);
    CHECK(memcmp(image, program_image, program_image_size) == 0);

    /* A size that is not a multiple of 4, the header from the format. */
    fill_pattern(small_payload, sizeof small_payload);
    /* An address with four different bytes exposes a wrong byte order. */
    reference_image(small_payload, sizeof small_payload, 0xDEADBEEFu, expected);
    CHECK(glimbrel_pack(small_payload, sizeof small_payload, 0xDEADBEEFu, packed, sizeof packed, &image_size, &error) ==
          GLIMBREL_OK);
    CHECK(image_size == sizeof packed && memcmp(packed, expected, sizeof packed) == 0);
    /* A null payload is accepted when its size is 0. Nothing is fed to the CRC, so the header
       holds 0xFFFFFFFF there. */
    reference_image(small_payload, 0, 0, expected);
    CHECK(glimbrel_pack(NULL, 0, 0, packed, 1024, &image_size, &error) == GLIMBREL_OK);
    CHECK(image_size == 1024 && memcmp(packed, expected, 1024) == 0);

    /* One byte short: nothing written, the size needed given. */
    memset(packed, 0x77, sizeof packed);
    image_size = 0;
    CHECK(glimbrel_pack(small_payload, sizeof small_payload, 1, packed, sizeof packed - 1, &image_size, &error) ==
          GLIMBREL_ERROR_BUFFER_TOO_SMALL);
    CHECK(image_size == sizeof packed && packed[0] == 0x77);
    CHECK(error.status == GLIMBREL_ERROR_BUFFER_TOO_SMALL && error.systemError == 0);
    CHECK(strcmp(error.message, "the image needs 1037 bytes, the buffer holds 1036") == 0);

    /* The caller's mistakes. */
    CHECK(glimbrel_pack(NULL, 1, 0, packed, sizeof packed, &image_size, &error) == GLIMBREL_ERROR_ARGUMENT);
    CHECK(strcmp(error.message, "the payload is null with a size of 1") == 0);
    /* A null buffer is a size query when its capacity is 0, as above; with a capacity of 2048 it
       is an error. */
    CHECK(glimbrel_pack(small_payload, 1, 0, NULL, 2048, &image_size, &error) == GLIMBREL_ERROR_ARGUMENT);
    CHECK(glimbrel_pack(small_payload, 1, 0, packed, sizeof packed, NULL, &error) == GLIMBREL_ERROR_ARGUMENT);
    image_size = 7;
    /* small_payload holds 13 bytes, so the size has to be refused before any payload byte is read.
       The same goes for the accepted query below, which must answer from the size alone:
       2147482623 + 1024 = 2147483647. */
    CHECK(glimbrel_pack(small_payload, (size_t)GLIMBREL_MAX_PAYLOAD_SIZE + 1, 0, NULL, 0, &image_size, &error) ==
          GLIMBREL_ERROR_TOO_LARGE);
    CHECK(image_size == 0);
    CHECK(strcmp(error.message,
                 "a payload of 2147482624 bytes is too large: header and payload would pass 2147483647 bytes") == 0);
    CHECK(glimbrel_pack(small_payload, GLIMBREL_MAX_PAYLOAD_SIZE, 0, NULL, 0, &image_size, NULL) == GLIMBREL_OK);
    CHECK(image_size == 2147483647u);
    free(image);
}

#if !defined(_WIN32)
static int signal_is_default(int signal_number)
{
    struct sigaction action;
    /* With a null new action sigaction just reports the current one. SA_SIGINFO is tested first
       because sa_handler is meaningful only when that flag is clear. */
    return sigaction(signal_number, NULL, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
           action.sa_handler == SIG_DFL;
}
#endif

static void test_write_image(const char* payload_path, const unsigned char* payload, size_t payload_size,
                             const unsigned char* program_image, size_t program_image_size, const char* workdir)
{
    glimbrel_error error;
    char output[WORK_PATH_SIZE];
    char missing[WORK_PATH_SIZE];
    char expected[WORK_PATH_SIZE + 64];
    char directory[WORK_PATH_SIZE];
    char inside_missing[WORK_PATH_SIZE];

    join(output, workdir, "from_buffer.bin");
    CHECK(glimbrel_write_image(payload, payload_size, PROGRAM_LOAD_ADDRESS, output, &error) == GLIMBREL_OK);
    CHECK(error.status == GLIMBREL_OK);
    CHECK(file_equals(output, program_image, program_image_size));

    join(output, workdir, "from_file.bin");
    /* The output exists beforehand with other content, so the call has to replace it entirely. */
    write_file(output, "the earlier file");
    CHECK(glimbrel_write_image_from_file(payload_path, PROGRAM_LOAD_ADDRESS, output, &error) == GLIMBREL_OK);
    CHECK(file_equals(output, program_image, program_image_size));

    /* The earlier image as the payload of the next, in one place. */
    CHECK(glimbrel_write_image_from_file(output, PROGRAM_LOAD_ADDRESS, output, &error) == GLIMBREL_OK);
    {
        size_t size = 0;
        unsigned char* twice = read_file(output, &size);
        /* The file now holds a new header, the old header and the payload. The new header covers a
           different payload than program_image's, so the comparison starts behind it. */
        CHECK(twice != NULL && size == program_image_size + 1024 &&
              memcmp(twice + 1024, program_image, program_image_size) == 0);
        free(twice);
    }

    /* A missing payload: NOT_FOUND, and the earlier file as it was. */
    join(output, workdir, "kept.bin");
    join(missing, workdir, "no-such-payload.bin");
    /* Each failing call below that names this file as its output must leave these 16 bytes in
       place, which file_equals confirms after them. */
    write_file(output, "the earlier file");
    CHECK(glimbrel_write_image_from_file(missing, 1, output, &error) == GLIMBREL_ERROR_NOT_FOUND);
    CHECK(error.status == GLIMBREL_ERROR_NOT_FOUND && error.systemError == ENOENT);
    sprintf(expected, "cannot open '%s': %s", missing, strerror(ENOENT));
    CHECK(strcmp(error.message, expected) == 0);
    CHECK(file_equals(output, "the earlier file", 16));

    /* A payload that cannot be read (a directory), the same. */
    join(directory, workdir, "a-directory");
#if defined(_WIN32)
    _mkdir(directory);
#else
    mkdir(directory, 0777);
#endif
    CHECK(glimbrel_write_image_from_file(directory, 1, output, &error) == GLIMBREL_ERROR_FILE);
    /* The system's code for reading a directory differs between platforms, so any non-zero value
       passes. */
    CHECK(error.systemError != 0);
    CHECK(file_equals(output, "the earlier file", 16));

    /* An output that cannot be made: its directory is missing, or it is one. */
    join(inside_missing, missing, "out.bin");
    /* ENOENT on the output side is reported as a file error; NOT_FOUND was the answer for a
       missing payload. */
    CHECK(glimbrel_write_image(payload, payload_size, 1, inside_missing, &error) == GLIMBREL_ERROR_FILE);
    CHECK(error.systemError == ENOENT);
    sprintf(expected, "cannot open '%s' for writing: %s", inside_missing, strerror(ENOENT));
    CHECK(strcmp(error.message, expected) == 0);
    CHECK(glimbrel_write_image_from_file(payload_path, 1, directory, &error) == GLIMBREL_ERROR_FILE);
    /* Compares the 13 characters up to the opening quote, since the system's reason for refusing a
       directory varies. */
    CHECK(strncmp(error.message, "cannot open '", 13) == 0);

    CHECK(glimbrel_write_image(payload, payload_size, 1, NULL, &error) == GLIMBREL_ERROR_ARGUMENT);
    CHECK(glimbrel_write_image(NULL, 5, 1, output, &error) == GLIMBREL_ERROR_ARGUMENT);
    CHECK(glimbrel_write_image_from_file(NULL, 1, output, &error) == GLIMBREL_ERROR_ARGUMENT);
    CHECK(file_equals(output, "the earlier file", 16));

#if !defined(_WIN32)
    /* The host's signals are its own: nothing installed, nothing ignored. */
    CHECK(signal_is_default(SIGINT));
    CHECK(signal_is_default(SIGTERM));
    CHECK(signal_is_default(SIGXFSZ));
    CHECK(signal_is_default(SIGHUP));
#endif
}

#if defined(GLIMBREL_TEST_USER_NAMES)
uint32_t boot_check_crc32_update(uint32_t crc, const uint8_t* bytes, size_t count);

/* With user_names.c linked in: the program's own boot_check_crc32_update
 * is wrong on purpose, and the library's inspection must not call it. */
static void test_own_names_kept_apart(const unsigned char* program_image, size_t program_image_size)
{
    glimbrel_source source;
    glimbrel_inspect_options options;
    glimbrel_report* report = NULL;
    glimbrel_error error;
    static const unsigned char byte = 1;
    /* Proves that the program's own function is linked in and gives another result; if both
       agreed, the inspection below would show nothing. */
    CHECK(boot_check_crc32_update(0, &byte, 1) != glimbrel_crc32_update(0, &byte, 1));
    glimbrel_source_init(&source);
    source.data = program_image;
    source.dataSize = program_image_size;
    glimbrel_inspect_options_init(&options);
    CHECK(glimbrel_inspect(&source, &options, &report, &error) == GLIMBREL_OK);
    /* The image is a good one, so a CRC computed with the program's function would not match its
       header and the report would not be valid. */
    CHECK(report != NULL && glimbrel_report_valid(report) == 1 && glimbrel_report_rules(report) == 0);
    glimbrel_report_free(report);
    CHECK(strcmp(glimbrel_field_name(GLIMBREL_FIELD_PAYLOAD_CRC), "payloadCrc") == 0);
}
#endif

int main(int argc, char** argv)
{
    size_t payload_size = 0;
    size_t program_image_size = 0;
    unsigned char* payload;
    unsigned char* program_image;
    if (argc != 4) {
        printf("usage: %s PAYLOAD IMAGE WORKDIR\n", argv[0]);
        /* Status 2 marks a run that could not start, apart from 1 for failed checks. */
        return 2;
    }
    payload = read_file(argv[1], &payload_size);
    program_image = read_file(argv[2], &program_image_size);
    /* The size relation is a precondition of test_pack, which copies the payload to offset 1024 of
       a buffer sized from the image. */
    if (payload == NULL || program_image == NULL || program_image_size != payload_size + 1024) {
        printf("cannot read the payload '%s' and its image '%s'\n", argv[1], argv[2]);
        return 2;
    }
    test_version_and_names();
    test_crc();
    test_pack(payload, payload_size, program_image, program_image_size);
    test_write_image(argv[1], payload, payload_size, program_image, program_image_size, argv[3]);
#if defined(GLIMBREL_TEST_USER_NAMES)
    test_own_names_kept_apart(program_image, program_image_size);
#endif
    free(payload);
    free(program_image);
    /* Names the CRC path in use, since results from different machines may come from different
       paths. */
    printf("%s: %d failed\n", glimbrel_crc32_path(), s_failures);
    return s_failures == 0 ? 0 : 1;
}
