// The image and the streaming passes over it. The image is first placed
// where the options say it is (at an offset, in a slot). The first pass
// feeds the header and the payload to the checker (boot_check) as they are
// read (and the payload into the extraction when it is written while
// reading) and reads just far enough to know the length, or to the slot's
// end; when the CRC is wrong, it gathers what the hints need, and it notes
// whether what it read is erased flash rather than an image. From a pipe or
// a device it takes exactly the bytes it needs, so that the next program
// reading the same pipe finds the rest. The second pass, for a target
// written in place, copies the payload only once the first has checked it
// and makes sure it read the same bytes again. Memory stays bounded
// whatever the header claims: the payload goes through one chunk at a time.
// A failed read comes back in the result as the errno of the call that
// failed.
#pragma once

#include "boot_check/boot_check.h"
#include "image/boot_header.h"
#include "inspect/inspect_erased.h"
#include "inspect/inspect_extraction.h"
#include "inspect/inspect_hint.h"
#include "inspect/inspect_program.h"
#include "inspect/inspect_verdict.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Small enough that the CRC reads each chunk from cache right after its
// read, large enough that the calls cost little. Reading a 1 GiB image in
// the page cache on an AMD EPYC (Zen 5, 1 MiB L2 per core) took 59.5 ms in
// 512 KiB chunks, 63 ms in 128 KiB and 1 MiB ones and 71 ms in 64 KiB ones;
// the CRC after each read ran at 43-45 GiB/s from 64 KiB to 4 MiB.
inline constexpr std::size_t inspect_scan_chunk_size = std::size_t{512} << 10;

// The image: a named file, or standard input.
struct inspect_scan_source {
    const char* path; // as given; messages name standard input in words of their own
    bool standardInput;
    std::FILE* stream;
    bool regular;        // a regular file, which a second pass can read again from `start`
    std::int64_t start;  // where the image begins in the stream: standard input may be past its start
    std::int64_t length; // bytes from `start` to the end of a regular file; -1 for pipes and devices
};

// Opens the image named `path` and measures what can be measured. Returns 0,
// or the errno of the failed open.
int inspect_scan_open(inspect_scan_source* source, const char* path);

// Takes standard input, in binary mode, as the image given as `path`, and
// measures what can be measured.
void inspect_scan_open_standard_input(inspect_scan_source* source, const char* path);

// Closes a named image; standard input stays open. Nothing to do for a
// source that was never opened.
void inspect_scan_close(inspect_scan_source* source);

// Puts a regular image back at its start for the second pass. Returns 0, or
// the errno of the failed seek.
int inspect_scan_rewind(inspect_scan_source* source);

// Where placing the image found the file too short for the layout.
struct inspect_scan_placement {
    int readError;          // errno of the failed seek or read, 0 when none failed
    bool offsetPastEnd;     // the file ends before the offset
    bool slotPastEnd;       // a regular file ends before the slot does
    std::int64_t available; // a regular file's bytes after its start; -1 for anything else
};

// Puts the image's stream at `layout->offset` (a regular file by a seek,
// anything else by reading the bytes through `chunk`), and makes `start`
// and `length` the image's: to the end of the file, or of the slot. A pipe
// that ends before the slot's end is only found by the pass, in
// `slotCutShort`.
void inspect_scan_place(inspect_scan_source* source, const inspect_verdict_layout* layout, std::uint8_t* chunk,
                        inspect_scan_placement* placement);

// What a pass over the image learned. The header bytes and the checker's
// state over the payload bytes read are what a second pass must find again.
struct inspect_scan_result {
    std::uint8_t headerBytes[boot_header_size];
    boot_header header;
    boot_check_context check; // fed every image byte read, finished once the pass ends; its
                              // payloadFed is the payload bytes present, at most payloadSize
    std::uint32_t broken;     // the rules (BOOT_CHECK_*) the checker found broken
    inspect_verdict_facts facts;
    int readError;                 // errno of the failed read, 0 when none failed
    bool slotCutShort;             // the stream ended before the slot did
    inspect_hint_candidates hints; // the wrong CRCs computed, once the checker found the CRC wrong
    bool sequential;               // read straight from its descriptor (file_stream_is_sequential)
    inspect_erased_run erased;     // over every byte of the image's region read, from its first
};

// Starts a pass: clears `*scan` and reads the header. A pipe or a device is
// read from its descriptor from here on, through the whole pass. Returns
// true when the whole header was there; otherwise `facts` says how short
// the image is and `broken` what the checker made of it, or `readError` why
// it could not be read. The image is looked for where `layout` says (in the facts), or as a
// file of its own when that is null.
bool inspect_scan_header(std::FILE* file, inspect_scan_result* scan, const inspect_verdict_layout* layout = nullptr);

// After the header: the payload through the checker (and into `copy` unless
// that is null), then just enough further to know the length, or in a slot
// the rest of the slot, compared with the fill. `measured` is the length of
// a regular file, -1 for anything else, whose length is counted. A regular
// file longer than its image (no slot) has the rest read too, for as long as
// it is erased, to tell a slot read as an image file. When the checker finds
// the CRC wrong, the hints are matched too: the slot's over the slot bytes
// as they are read, and those that need a pass of their own over the
// payload still in `chunk` when it took one read (a payload of at most
// inspect_scan_chunk_size bytes).
// With `program` (--elf), every payload byte read is also compared with the
// program's image.
// `memory`, when not null, holds the bytes the stream reads (a buffer
// opened as a stream), which the parallel pass reads in place.
struct inspect_scan_memory {
    const std::uint8_t* data;
    std::uint64_t size;
};
void inspect_scan_payload(std::FILE* file, std::uint8_t* chunk, std::int64_t measured, inspect_scan_result* scan,
                          inspect_extraction* copy, inspect_program_check* program = nullptr,
                          const inspect_scan_memory* memory = nullptr);

// The hints that need a pass over the payload of their own, once the first
// pass found the CRC wrong and the payload was too large to stay in the
// chunk: a regular image is read again from its payload (and the hint kept
// only when that read gives the same CRC); a pipe cannot be read again and
// keeps the hints the first pass matched. Nothing is read for an image
// whose CRC is right.
void inspect_scan_hints(const inspect_scan_source* source, std::uint8_t* chunk, inspect_scan_result* scan);

// What the second pass found.
struct inspect_scan_copy {
    bool changed;  // the header or the payload is not what the first pass checked
    int readError; // errno of the failed read, 0 when none failed
};

// The second pass for a target written in place: the header again, then
// exactly the payload bytes the first pass checked, into the target as they
// are read. Stops before writing anything when the header differs.
void inspect_scan_copy_checked(std::FILE* file, std::uint8_t* chunk, const inspect_scan_result* first,
                               inspect_extraction* copy, inspect_scan_copy* result);
