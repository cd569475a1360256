// The check of an image against the ELF program it was made from (--elf):
// the program file read whole into memory, the payload compared as it
// streams through the scan's chunks with the program's binary image (what
// objcopy -O binary makes of the program) over the same range, the problems
// and the hint that follow, and the report's words for them. The program's
// image is never built whole: one with sections in flash and in RAM far
// apart has an image of hundreds of MiB, nearly all gap. A run without
// --elf never reaches this module.
#pragma once

#include "elf/elf_program.h"
#include "image/boot_header.h"
#include "inspect/inspect_verdict.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A known cause of a payload that differs from its program, the first that
// fits in this order.
enum class inspect_program_hint {
    none,
    elf_file,     // the payload is the ELF file itself: objcopy was not run
    other_start,  // the program's image from another address to its end
    gaps_erased,  // every differing byte is 0xFF in a gap, where the image has 0x00
    zeros_for_ff, // every differing byte is 0x00 where the program holds 0xFF
};

// The program and what the comparison found; the payload's bytes arrive in
// order through inspect_program_update.
struct inspect_program_check {
    const char* path;   // as given, null until loaded
    std::uint8_t* file; // the whole file, owned; null until loaded
    std::size_t fileSize;
    elf_program program;
    std::uint8_t* block; // the program's bytes for the range being compared, owned

    // The header has the magic: without it the bytes are no image of this
    // format (an erased or zeroed slot, a dump read at the wrong place),
    // whose words say nothing about the program, so nothing is judged.
    bool judged;
    std::uint64_t payloadSize; // as the header claims it
    std::uint32_t loadAddress; // the header's
    std::uint64_t fed;         // payload bytes seen
    std::uint64_t compared;    // of them, those within the program's image
    std::uint64_t differing;
    std::uint64_t firstOffset; // the first differing byte's payload offset
    std::uint8_t firstExpected;
    std::uint8_t firstFound;
    bool allErasedGaps;      // every differing byte so far is 0xFF in a gap
    bool allZerosForFF;      // every differing byte so far is 0x00 where the program has 0xFF
    std::size_t sectionNext; // the first section that does not end before the last differing byte

    // The causes still possible: the payload as long as the file and equal
    // to it so far; the payload as long as the image from `startAddress` to
    // its end (which lies in the program's terms `startShift` bytes from its
    // lowest address) and equal to it so far.
    bool fileCandidate;
    bool startCandidate;
    std::int64_t startShift;
    std::uint64_t startAddress;
    const elf_program_section* startSection; // the section that starts there; null for the header's loadAddress
    inspect_program_hint hint;
};

// What loading the program found wrong, for the run's message.
enum class inspect_program_trouble { none, open, read, memory, not_a_program };

// Reads the file named `path` and its program. On trouble, `*error` is the
// errno of the failed open or read, and `*problem` the reader's words for a
// file that is not a program the image can be checked against.
inspect_program_trouble inspect_program_load(inspect_program_check* check, const char* path, int* error,
                                             std::string* problem);

// Frees what a load took; nothing to do for a check never loaded.
void inspect_program_free(inspect_program_check* check);

// Starts the comparison once the header is read: clears what an earlier
// pass found and decides which causes the lengths still allow.
void inspect_program_start(inspect_program_check* check, const boot_header* header);

// The next `count` payload bytes.
void inspect_program_update(inspect_program_check* check, const std::uint8_t* bytes, std::size_t count);

// Once the pass is over: the hint, from what the whole payload showed.
void inspect_program_finish(inspect_program_check* check);

// Adds the problems after the others: the load address, the bytes, the
// length. Nothing for an image shorter than its header.
void inspect_program_list(const inspect_program_check* check, const boot_header* header,
                          const inspect_verdict_facts* facts, inspect_verdict_problems* problems);

// The text of one of the program's problems (after "problem: ").
std::string inspect_program_problem_text(const inspect_verdict_problem* problem, const inspect_program_check* check);

// The hint line's words (after "hint: "), empty for none.
std::string inspect_program_hint_text(const inspect_program_check* check);

// The name of the section that holds image offset `offset`, as the ELF file
// has it ("section N" for one without a name), empty in a gap or past the
// image.
std::string inspect_program_section_at(const inspect_program_check* check, std::uint64_t offset);

// The text report's "program:" line, the name escaped as the image's is.
std::string inspect_program_report_text(const inspect_program_check* check);

// The JSON report's fields "program" and "programHint", each with its
// leading comma; null for both without a program.
std::string inspect_program_report_json(const inspect_program_check* check);
