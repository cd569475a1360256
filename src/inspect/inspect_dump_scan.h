// The scan of a whole dump (a flash read-back, a combined flash file, a disk
// image) for the images in it. This module owns what a header found in a
// dump is ("plausible"), the search for it, the judging of each image on the
// bytes up to the next header or the end of the file through the checker
// (boot_check), and the cutting of the rest into erased stretches and data.
// The dump is read once, front to back, a chunk at a time, so pipes work
// and memory stays bounded; the regions come out one at a time, in file
// order, and together cover the scanned bytes without gap or overlap.
#pragma once

#include "boot_check/boot_check.h"
#include "image/boot_header.h"
#include "inspect/inspect_verdict.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Bytes a header must show to be judged plausible: the magic and the words
// up to reservedB.
inline constexpr std::size_t inspect_dump_scan_plausible_bytes = 32;

// The shortest run of one fill value taken as erased flash. A code or data
// section rarely holds 256 equal bytes, while erased flash comes in pages and
// sectors of at least that.
inline constexpr std::uint64_t inspect_dump_scan_erased_minimum = 256;

// True when the inspect_dump_scan_plausible_bytes at `bytes` are a header:
// the magic "IHDR", and of the five words with a fixed value (fixedOneA,
// fixedOneB, payloadOffset, reservedA, reservedB) at most one wrong. Random
// bytes pass with odds below 2^-150 per offset, and a header with one
// damaged word is still found.
bool inspect_dump_scan_plausible(const std::uint8_t* bytes);

// The index of the first plausible header starting in [from, to) of
// `bytes`, which holds `available` bytes; `to` when there is none. A start
// whose plausible bytes run past `available` is not one.
std::size_t inspect_dump_scan_find(const std::uint8_t* bytes, std::size_t from, std::size_t to, std::size_t available);

// The ways the search runs: plain C++ the compiler turns into the target's
// baseline vector code (SSE2 on x86-64, NEON on AArch64), and on x86-64 the
// same compiled for AVX2, taken where the CPU and the operating system have it.
#if defined(__x86_64__) && defined(__GNUC__)
#define INSPECT_DUMP_SCAN_AVX2 1
#endif
enum class inspect_dump_scan_path { portable, avx2 };

// The path inspect_dump_scan_find takes on this machine, chosen once.
inspect_dump_scan_path inspect_dump_scan_fastest_path();

// inspect_dump_scan_find on a given path; avx2 only where
// inspect_dump_scan_fastest_path() is avx2.
std::size_t inspect_dump_scan_find_on(inspect_dump_scan_path path, const std::uint8_t* bytes, std::size_t from,
                                      std::size_t to, std::size_t available);

enum class inspect_dump_scan_kind { data, erased, image };

// One stretch of the dump.
struct inspect_dump_scan_region {
    inspect_dump_scan_kind kind;
    std::uint64_t offset; // in the file
    std::uint64_t length;
    std::uint8_t value; // erased: the fill value of every byte
    // An image: the header words (those its room did not reach whole as 0),
    // what the checker found broken, and the facts the verdict lists them
    // from. Its room is the bytes from its offset to the next header or the
    // end of the file; `length` is the image's part of it.
    boot_header header;
    boot_check_context check;
    std::uint32_t broken;
    inspect_verdict_facts facts;
    bool fits;         // 1024 + payloadSize bytes fit in the room
    bool runsIntoNext; // it does not fit and the next image cuts it off (else the end of the file)
};

// What the scan is reading at its cursor.
enum class inspect_dump_scan_state { data, erased, image, done };

// The scan's state, owned by the caller from inspect_dump_scan_init until
// the last region. `buffer` must hold chunkSize + inspect_dump_scan_plausible_bytes.
struct inspect_dump_scan {
    std::FILE* stream;
    std::uint8_t* buffer;
    std::size_t chunkSize; // bytes asked of each read
    std::uint8_t fill;     // the erased value; with anyFill, 0xFF and 0x00 both count
    bool anyFill;
    int readError;      // errno of the failed read, 0 when none failed
    std::uint64_t base; // the file offset of buffer[0]
    std::size_t filled; // bytes in buffer
    bool ended;         // the stream has no more bytes
    std::uint64_t cursor;
    inspect_dump_scan_state state;
    std::uint64_t regionStart; // where the open data, erased or image region started
    std::uint8_t erasedValue;
    bool runPending; // [runStart, cursor) is a run of runValue too short yet to be erased
    std::uint64_t runStart;
    std::uint8_t runValue;
    bool headerAhead; // nextHeader is the first header at or after the cursor
    std::uint64_t nextHeader;
    std::uint64_t searchedTo; // every start before this and at or after the cursor has been searched
    std::uint64_t imageEnd;   // 1024 + payloadSize from regionStart
    boot_check_context check;
};

// Starts a scan of `stream` from where it stands, which is `offset` bytes
// into the file (the offsets of the regions are the file's). `fill` is the
// erased value; `any_fill` lets runs of 0xFF and of 0x00 both be erased.
void inspect_dump_scan_init(inspect_dump_scan* scan, std::FILE* stream, std::uint8_t* buffer, std::size_t chunk_size,
                            std::uint64_t offset, std::uint8_t fill, bool any_fill);

// The next region. Returns false after the last one, or on a failed read
// (then `readError` is set).
bool inspect_dump_scan_next(inspect_dump_scan* scan, inspect_dump_scan_region* region);

// The plausible header in `stream`, from where it stands to its end, nearest
// to `skip` other than one at `skip` (offsets counted from the stream's
// position, like `*found`; of two as near, the one before). A dump read at
// the wrong place is usually read near its image, and the first header of
// the file is often another slot's. Reads through `buffer` of chunkSize +
// inspect_dump_scan_plausible_bytes bytes, no further than the first header
// after `skip`. Returns false when there is none or a read fails.
bool inspect_dump_scan_nearest_header(std::FILE* stream, std::uint8_t* buffer, std::size_t chunk_size,
                                      std::uint64_t skip, std::uint64_t* found);
