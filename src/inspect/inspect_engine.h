// The inspector's engine as glimbrel-inspect and libglimbrel both drive it:
// the image opened from a file, standard input or a caller's buffer, placed
// where the layout says, the passes over it (the parallel one from 16 MiB,
// the ELF program check beside them), and the three outcomes: an image's
// header, facts and problems with its text and JSON reports, a dump's scan
// and a comparison of two images. Nothing here prints or decides an exit
// status: each step returns what it found, and a step that cannot go on
// says why in the words the program prints after its name.
#pragma once

#include "image/boot_header.h"
#include "inspect/inspect_compare.h"
#include "inspect/inspect_dump_report.h"
#include "inspect/inspect_dump_scan.h"
#include "inspect/inspect_extraction.h"
#include "inspect/inspect_program.h"
#include "inspect/inspect_scan.h"
#include "inspect/inspect_verdict.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Why a step could not go on; the program exits with its trouble status for
// every one of them.
enum class inspect_engine_trouble {
    none,
    open,    // a file could not be opened (systemError says why)
    read,    // a file could not be read
    memory,  // out of memory
    program, // the ELF file is not a program the image can be checked against
    layout,  // the offset or the slot does not fit in the image's file
    changed, // the image changed between two passes
};

struct inspect_engine_failure {
    inspect_engine_trouble trouble;
    int systemError;     // errno behind an open or read failure, else 0
    std::string message; // one line, names escaped as the text report escapes them
};

// The combinations of layout options a kind of run refuses, in the words
// the program prints after its name; null for none. A scan finds images
// wherever they stand, so it takes no slot and no program; a fill only
// means something in a slot or a scan; a comparison does not compare the
// slot's bytes after the image, so it takes no fill.
const char* inspect_engine_scan_misuse(std::uint64_t slot_size, bool program);
const char* inspect_engine_fill_misuse(bool fill_given, std::uint64_t slot_size, bool scan);
const char* inspect_engine_compare_misuse(bool fill_given);

// Where the bytes to inspect are: a file by its name, standard input, or a
// buffer.
struct inspect_engine_input {
    const char* path;         // the file, or what "-" stands for; null for a buffer
    bool standardInput;       // `path` names standard input
    const std::uint8_t* data; // with a null path: the bytes...
    std::size_t dataSize;     // ...and how many
    const char* name;         // with a null path: the reports' name for the bytes, or null
};

// An open image and the chunk its passes read through.
struct inspect_engine_image {
    inspect_scan_source source; // stream null until opened
    const char* name;           // the reports' name: the path, or the buffer's name (null for none)
    bool memory;                // read from a buffer
    std::uint8_t* chunk;        // null until allocated
};

// Opens the image and takes its chunk. Returns false with `*failure` set.
bool inspect_engine_open(inspect_engine_image* image, const inspect_engine_input* input,
                         inspect_engine_failure* failure);

// Closes what inspect_engine_open opened (standard input stays open);
// nothing to do for an image never opened.
void inspect_engine_close(inspect_engine_image* image);

// How messages name the image: the quoted path, "standard input", or "the
// buffer".
std::string inspect_engine_image_words(const inspect_engine_image* image);

// Reads the ELF program the image is checked against. Returns false with
// `*failure` set.
bool inspect_engine_load_program(inspect_program_check* program, const char* path, inspect_engine_failure* failure);

// Puts the image where `layout` says it is. Returns false with `*failure`
// set.
bool inspect_engine_place(inspect_engine_image* image, const inspect_verdict_layout* layout,
                          inspect_engine_failure* failure);

// The steps of one image once placed, in order: the header, then (when it
// was whole, and after the program has opened the target it extracts to) the
// payload, then the rest of the verdict. `program` is null without --elf,
// `copy` null without a target open for writing while reading.
bool inspect_engine_header(const inspect_engine_image* image, const inspect_verdict_layout* layout,
                           inspect_program_check* program, inspect_scan_result* scan);
void inspect_engine_payload(const inspect_engine_image* image, inspect_program_check* program, inspect_extraction* copy,
                            inspect_scan_result* scan);
// The read errors, the hints, a header elsewhere and the problem list.
// Returns false with `*failure` set when the image could not be judged.
bool inspect_engine_verdict(const inspect_engine_image* image, const inspect_verdict_layout* layout,
                            const inspect_program_check* program, inspect_scan_result* scan,
                            inspect_verdict_problems* problems, inspect_engine_failure* failure);

// All three steps, for a run that extracts nothing.
bool inspect_engine_check(const inspect_engine_image* image, const inspect_verdict_layout* layout,
                          inspect_program_check* program, inspect_scan_result* scan, inspect_verdict_problems* problems,
                          inspect_engine_failure* failure);

// The image's reports, with a trailing newline as the program prints them.
std::string inspect_engine_report_text(const inspect_engine_image* image, const inspect_scan_result* scan,
                                       const inspect_verdict_problems* problems);
std::string inspect_engine_report_json(const inspect_engine_image* image, const inspect_scan_result* scan,
                                       const inspect_verdict_problems* problems);

// The scan of a dump, placed at its offset, a region at a time: start, then
// next until it returns false, then end (or, with `scan.readError` set,
// inspect_engine_dump_failure). Each step appends to the text and the JSON
// report whichever of `text` and `json` is not null.
struct inspect_engine_dump {
    inspect_dump_scan scan;
    inspect_dump_report_counts counts;
    bool first;
    std::uint64_t offset;
    std::uint8_t fill;
    bool fillGiven;
};

void inspect_engine_dump_start(inspect_engine_dump* dump, const inspect_engine_image* image, std::uint64_t offset,
                               std::uint8_t fill, bool fill_given, std::string* text, std::string* json);
bool inspect_engine_dump_next(inspect_engine_dump* dump, std::string* text, std::string* json);
void inspect_engine_dump_end(const inspect_engine_dump* dump, const inspect_engine_image* image, std::string* text,
                             std::string* json);
// The failed read that stopped the scan; the regions before it stand.
void inspect_engine_dump_failure(const inspect_engine_dump* dump, const inspect_engine_image* image,
                                 inspect_engine_failure* failure);
// The dump's verdict: images found, all of them valid.
bool inspect_engine_dump_valid(const inspect_engine_dump* dump);

// The comparison of the placed image with `other` (open at its start),
// `program` naming the section of a differing payload byte when not null.
// Returns false with `*failure` set.
bool inspect_engine_compare(const inspect_engine_image* image, const inspect_engine_image* other,
                            const inspect_verdict_layout* layout, const inspect_program_check* program,
                            inspect_compare_result* result, inspect_engine_failure* failure);
std::string inspect_engine_compare_text(const inspect_engine_image* image, const inspect_engine_image* other,
                                        const inspect_compare_result* result);
std::string inspect_engine_compare_json(const inspect_engine_image* image, const inspect_engine_image* other,
                                        const inspect_compare_result* result);

// The layout misuse message: an offset past the end, or a slot that does
// not fit; `length` is the image file's, -1 when unknown.
void inspect_engine_layout_failure(const inspect_engine_image* image, const inspect_verdict_layout* layout,
                                   bool offset_past_end, std::int64_t length, inspect_engine_failure* failure);
