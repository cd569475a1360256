/* libglimbrel: boot images from any language.
 *
 * The same code the glimbrel and glimbrel-inspect programs run, as a C
 * library: the CRC-32/MPEG-2 the header carries, packing a payload into an
 * image (in memory, or into a file that is replaced whole or not at all),
 * and the inspector's verdict, hints, scan and comparison with the JSON text
 * `glimbrel-inspect --json` prints.
 *
 * Plain C, callable from C89 compilers and every FFI:
 * - every function returns a status (or a value that cannot fail) and
 *   prints nothing; with a non-null `glimbrel_error *`, a failure leaves its
 *   message there, in the words the programs use;
 * - no global state but the CRC's one-time choice of the CPU's fastest path,
 *   so every function may be called from several threads at once;
 * - a record the caller fills carries its own size in its first member, set
 *   by its `_init` function, so that later versions can add members at the
 *   end without breaking a caller built against this one;
 * - the reports are opaque handles; the library allocates them and
 *   glimbrel_report_free releases them: nothing the caller frees itself;
 * - paths go to the C runtime's fopen as they are: on POSIX systems any
 *   bytes (UTF-8 by convention); on Windows, for now, text in the ANSI code
 *   page, as the programs take their arguments, so a name outside that
 *   code page cannot be given yet;
 * - enumerations have fixed values that never change meaning.
 */
#ifndef GLIMBREL_GLIMBREL_H
#define GLIMBREL_GLIMBREL_H

#include <stddef.h>

#if defined(_MSC_VER) && _MSC_VER < 1600
typedef unsigned __int8 glimbrel_u8;
typedef unsigned __int32 glimbrel_u32;
typedef unsigned __int64 glimbrel_u64;
#else
#include <stdint.h>
typedef uint8_t glimbrel_u8;
typedef uint32_t glimbrel_u32;
typedef uint64_t glimbrel_u64;
#endif

#if defined(_WIN32) && defined(GLIMBREL_SHARED)
#if defined(GLIMBREL_BUILDING)
#define GLIMBREL_API __declspec(dllexport)
#else
#define GLIMBREL_API __declspec(dllimport)
#endif
#elif defined(GLIMBREL_BUILDING) && defined(__GNUC__)
#define GLIMBREL_API __attribute__((visibility("default")))
#else
#define GLIMBREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ---------------------------------------------------------- */

/* The version this header came with; glimbrel_version says which library
 * is loaded, which may be newer. */
#define GLIMBREL_VERSION_MAJOR @PROJECT_VERSION_MAJOR@
#define GLIMBREL_VERSION_MINOR @PROJECT_VERSION_MINOR@
#define GLIMBREL_VERSION_PATCH @PROJECT_VERSION_PATCH@

/* "MAJOR.MINOR.PATCH", the number both programs' --version print. */
GLIMBREL_API const char *glimbrel_version(void);

/* ---- Statuses and errors ---------------------------------------------- */

typedef enum glimbrel_status {
    GLIMBREL_OK = 0,
    GLIMBREL_ERROR_ARGUMENT = 1,         /* a null pointer, a record of unknown size, a value out of range */
    GLIMBREL_ERROR_BUFFER_TOO_SMALL = 2, /* the size needed is in the size out-parameter */
    GLIMBREL_ERROR_TOO_LARGE = 3,        /* header and payload would pass 2^31 - 1 bytes */
    GLIMBREL_ERROR_NO_MEMORY = 4,
    GLIMBREL_ERROR_NOT_FOUND = 5,        /* a file named does not exist */
    GLIMBREL_ERROR_FILE = 6,             /* a file could not be opened, read or written */
    GLIMBREL_ERROR_PROGRAM = 7           /* the ELF program to check against is not one the inspector can use */
} glimbrel_status;

/* Where a failing call leaves its message: one line, no newline, as the
 * programs print it after their name ("cannot open 'x.bin': No such file
 * or directory"). */
#define GLIMBREL_ERROR_MESSAGE_SIZE 512
typedef struct glimbrel_error {
    glimbrel_status status;
    int systemError; /* errno (or the Windows error) behind a file failure, else 0 */
    char message[GLIMBREL_ERROR_MESSAGE_SIZE];
} glimbrel_error;

/* The status's name ("GLIMBREL_ERROR_FILE"), or null for an unknown value. */
GLIMBREL_API const char *glimbrel_status_name(glimbrel_status status);

/* ---- CRC-32/MPEG-2 ---------------------------------------------------- */

/* CRC-32/MPEG-2: polynomial 0x04C11DB7, not reflected, initial value
 * 0xFFFFFFFF, no final XOR ("123456789" gives 0x0376E6E7). Its running
 * value is the whole state: start from GLIMBREL_CRC32_INIT and feed the
 * chunks in order, of any sizes; the value after the last chunk is the CRC.
 * `data` may be null only with a `size` of 0 (a null `data` is not read:
 * the CRC comes back unchanged). */
#define GLIMBREL_CRC32_INIT 0xFFFFFFFFu

GLIMBREL_API glimbrel_u32 glimbrel_crc32(const void *data, size_t size);
GLIMBREL_API glimbrel_u32 glimbrel_crc32_update(glimbrel_u32 crc, const void *data, size_t size);

/* The header's payload CRC goes on past the payload over zero bytes up to
 * the next multiple of 4, bytes the image does not hold: this takes the
 * running CRC after a whole payload of `payloadSize` bytes and gives the
 * value the header carries. */
GLIMBREL_API glimbrel_u32 glimbrel_crc32_payload_finish(glimbrel_u32 crc, glimbrel_u64 payloadSize);

/* The CPU path the CRC runs on ("slice16", "pclmul", ...), by the names
 * GLIMBREL_CRC32_PATH takes. */
GLIMBREL_API const char *glimbrel_crc32_path(void);

/* ---- Packing ---------------------------------------------------------- */

/* The header's size, and the largest payload the format holds. */
#define GLIMBREL_HEADER_SIZE 1024u
#define GLIMBREL_MAX_PAYLOAD_SIZE 2147482623u

/* Packs `payload` for `loadAddress` into `image`, which has room for
 * `capacity` bytes. `*imageSize` gets the image's size (header plus
 * payload) on success, and with GLIMBREL_ERROR_BUFFER_TOO_SMALL; a null
 * `image` with capacity 0 asks for the size only and returns GLIMBREL_OK.
 * `payload` may be null when `payloadSize` is 0, and may already be where
 * the image holds it (at `image` + GLIMBREL_HEADER_SIZE): it is moved,
 * not copied. */
GLIMBREL_API glimbrel_status glimbrel_pack(const void *payload, size_t payloadSize, glimbrel_u32 loadAddress,
                                           void *image, size_t capacity, size_t *imageSize, glimbrel_error *error);

/* Writes the image of `payload` to the file `outputPath` as the packer
 * does: through a temporary file beside it renamed over it, so that on any
 * failure the earlier file is as it was (a device, a FIFO or a file with
 * several links is written in place, as the packer does). No signal
 * handler is installed and no signal's disposition or mask is changed: a
 * signal that kills the host process mid-write may leave the temporary file
 * (the output's name, then ".tmp-", the process id and a number) beside
 * it, with the earlier file untouched. */
GLIMBREL_API glimbrel_status glimbrel_write_image(const void *payload, size_t payloadSize, glimbrel_u32 loadAddress,
                                                  const char *outputPath, glimbrel_error *error);

/* The same with the payload read from the file `payloadPath`. */
GLIMBREL_API glimbrel_status glimbrel_write_image_from_file(const char *payloadPath, glimbrel_u32 loadAddress,
                                                            const char *outputPath, glimbrel_error *error);

/* ---- Inspecting ------------------------------------------------------- */

/* What glimbrel-inspect's options say about where the image is and what
 * it is checked against. Set `size` with glimbrel_inspect_options_init,
 * then change what differs from the defaults; a null options pointer is
 * the defaults.
 *
 * An offset other than 0, or a fill other than 0xFF, counts as given
 * whatever the flag says. The flags matter for the default values only,
 * as the options do on the command line: with offsetGiven, the text
 * report has its "offset:" line for an offset of 0 too; with fillGiven, a
 * scan takes only `fill` as erased (without it, runs of 0xFF and of 0x00
 * both are), and an inspect without a slot, or a compare, is refused as
 * the program refuses --fill there (GLIMBREL_ERROR_ARGUMENT with its
 * message). */
typedef struct glimbrel_inspect_options {
    size_t size;            /* sizeof(glimbrel_inspect_options) */
    glimbrel_u64 offset;    /* --offset, up to 2^63 - 1; 0 */
    int offsetGiven;        /* nonzero as when --offset is on the command line; 0 */
    glimbrel_u64 slotSize;  /* --slot-size, at least 1024; 0 for none */
    unsigned fill;          /* --fill, 0 to 255; 0xFF */
    int fillGiven;          /* nonzero as when --fill is on the command line; 0 */
    const char *elfPath;    /* --elf, with --compare too; null for none */
} glimbrel_inspect_options;

GLIMBREL_API void glimbrel_inspect_options_init(glimbrel_inspect_options *options);

/* Where the bytes to inspect come from: a file by its name, or a buffer
 * the call only reads, judged as a file of those bytes would be. Set
 * `size` with glimbrel_source_init. A buffer's `name` stands where the
 * reports name the image (the JSON's "image"; JSON null for none, and
 * "(buffer)" in the text report); messages call it "the buffer". */
typedef struct glimbrel_source {
    size_t size;          /* sizeof(glimbrel_source) */
    const char *path;     /* a file, or null for the buffer below */
    const void *data;     /* with a null path: the bytes ... */
    size_t dataSize;      /* ... and how many */
    const char *name;     /* with a null path: the report's "image", or null for JSON null */
} glimbrel_source;

GLIMBREL_API void glimbrel_source_init(glimbrel_source *source);

/* One report: of an image (glimbrel_inspect), of a dump (glimbrel_scan)
 * or of two images (glimbrel_compare). */
typedef struct glimbrel_report glimbrel_report;

/* Inspects the image as `glimbrel-inspect [--json] [options] IMAGE` does.
 * An invalid image is not a failure: the call returns GLIMBREL_OK with a
 * report whose glimbrel_report_valid is 0. A failure (GLIMBREL_ERROR_*)
 * is what makes the program exit with status 2, and leaves `*report` null:
 * a file not found (GLIMBREL_ERROR_NOT_FOUND) or not readable
 * (GLIMBREL_ERROR_FILE), an ELF file that is no program to check against
 * (GLIMBREL_ERROR_PROGRAM), an offset or slot that does not fit in the file
 * and the options the program refuses together (GLIMBREL_ERROR_ARGUMENT);
 * the message is the program's, without its name. */
GLIMBREL_API glimbrel_status glimbrel_inspect(const glimbrel_source *image, const glimbrel_inspect_options *options,
                                              glimbrel_report **report, glimbrel_error *error);

/* `glimbrel-inspect --scan DUMP`, with options' offset and fill (a slot
 * or a program is refused, as the program refuses them with --scan). */
GLIMBREL_API glimbrel_status glimbrel_scan(const glimbrel_source *dump, const glimbrel_inspect_options *options,
                                           glimbrel_report **report, glimbrel_error *error);

/* `glimbrel-inspect --compare OTHER IMAGE`; options apply to `image`. */
GLIMBREL_API glimbrel_status glimbrel_compare(const glimbrel_source *other, const glimbrel_source *image,
                                              const glimbrel_inspect_options *options, glimbrel_report **report,
                                              glimbrel_error *error);

GLIMBREL_API void glimbrel_report_free(glimbrel_report *report);

/* 1 when the program would exit with status 0 (the image valid, every
 * image of a scan valid, the compared images equal), else 0. */
GLIMBREL_API int glimbrel_report_valid(const glimbrel_report *report);

/* The report as `--json` prints it, one object without the newline, and
 * as the text report prints it; both live as long as the report. */
GLIMBREL_API const char *glimbrel_report_json(const glimbrel_report *report);
GLIMBREL_API const char *glimbrel_report_text(const glimbrel_report *report);

/* The checker's broken rules, BOOT_CHECK_* bits as boot_check.h defines
 * them (0 for a valid image; an image report only). */
GLIMBREL_API glimbrel_u32 glimbrel_report_rules(const glimbrel_report *report);

/* The nine header words, in file order, as an image report read them. */
typedef enum glimbrel_field {
    GLIMBREL_FIELD_MAGIC = 0,
    GLIMBREL_FIELD_LOAD_ADDRESS = 1,
    GLIMBREL_FIELD_FIXED_ONE_A = 2,
    GLIMBREL_FIELD_PAYLOAD_SIZE = 3,
    GLIMBREL_FIELD_FIXED_ONE_B = 4,
    GLIMBREL_FIELD_PAYLOAD_OFFSET = 5,
    GLIMBREL_FIELD_RESERVED_A = 6,
    GLIMBREL_FIELD_RESERVED_B = 7,
    GLIMBREL_FIELD_PAYLOAD_CRC = 8
} glimbrel_field;

/* 1 with `*value` set when the image holds a whole header, else 0. */
GLIMBREL_API int glimbrel_report_field(const glimbrel_report *report, glimbrel_field field, glimbrel_u32 *value);
/* The JSON report's name for the field ("loadAddress"), null if unknown. */
GLIMBREL_API const char *glimbrel_field_name(glimbrel_field field);

/* One problem of an image report, as the JSON lists it. The strings live
 * as long as the report. Set `size` with glimbrel_problem_init. */
typedef struct glimbrel_problem {
    size_t size;           /* sizeof(glimbrel_problem) */
    const char *check;     /* "magic", "payload CRC", ... */
    glimbrel_u32 rule;     /* the checker's BOOT_CHECK_* bit, 0 for the host's own rules */
    const char *ruleName;  /* "BOOT_CHECK_MAGIC", or null with rule 0 */
    glimbrel_u64 expected;
    glimbrel_u64 found;
    const char *message;   /* the line the text report prints */
} glimbrel_problem;

GLIMBREL_API void glimbrel_problem_init(glimbrel_problem *problem);
GLIMBREL_API size_t glimbrel_report_problem_count(const glimbrel_report *report);
GLIMBREL_API glimbrel_status glimbrel_report_problem(const glimbrel_report *report, size_t index,
                                                     glimbrel_problem *problem);

/* The hints in the order the report gives them (the JSON's "hints"); null
 * past the last. */
GLIMBREL_API size_t glimbrel_report_hint_count(const glimbrel_report *report);
GLIMBREL_API const char *glimbrel_report_hint(const glimbrel_report *report, size_t index);
/* The JSON's "hint" (the wrong CRC's explanation), null for none. */
GLIMBREL_API const char *glimbrel_report_crc_hint(const glimbrel_report *report);

/* The checker's macro name for one rule bit ("BOOT_CHECK_CRC"), null for
 * a bit it does not have. */
GLIMBREL_API const char *glimbrel_rule_name(glimbrel_u32 rule);

#ifdef __cplusplus
}
#endif

#endif
