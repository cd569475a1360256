// The inspector's verdict on an image: the rules the checker (boot_check)
// found broken, turned into the problem list the reports print, plus the one
// rule only a host reading a file can judge: that nothing follows the
// payload, or, for an image in a flash slot, that it fits the slot and the
// rest of the slot is erased. This module owns that mapping, the problem
// records and the facts the reports show beside them; the rules themselves
// are the checker's.
#pragma once

#include "boot_check/boot_check.h"
#include "image/boot_header.h"

#include <cstddef>
#include <cstdint>

struct inspect_program_check;

// Where the image was looked for: `offset` bytes into the file, and in a
// slot of `slotSize` bytes erased to `fill`, or (slotSize 0) running to the
// end of the file.
struct inspect_verdict_layout {
    std::uint64_t offset = 0;
    bool offsetGiven = false;
    std::uint64_t slotSize = 0;
    std::uint8_t fill = 0xFF;
};

// The known wrong ways to compute payloadCrc, one of which the stored value
// may match when it is wrong (inspect_hint finds which).
enum class inspect_verdict_hint {
    none,
    no_zero_fill,        // CRC-32/MPEG-2 of the payload without the zero fill
    byte_swapped,        // the right CRC stored big-endian
    reflected,           // zlib's CRC-32 of the payload
    reflected_with_fill, // zlib's CRC-32 of the payload and its zero fill
    little_endian_words, // CRC-32/MPEG-2 of the payload fed as little-endian 32-bit words
    slot_fill,           // CRC-32/MPEG-2 over the payload and the slot's bytes after it
    header_and_payload,  // CRC-32/MPEG-2 over header (CRC word zero), payload and zero fill
    final_xor,           // the right CRC XOR 0xFFFFFFFF: CRC-32/BZIP2 of the payload and its zero fill
    bzip2,               // CRC-32/BZIP2 of the payload without the zero fill
    jamcrc,              // zlib's CRC-32 of the payload without its final XOR (CRC-32/JAMCRC)
    erased_fill,         // CRC-32/MPEG-2 of the payload filled with 0xFF bytes instead of zeros
};

// What the reader of an image learned beyond what the checker judges.
struct inspect_verdict_facts {
    std::uint64_t imageLength; // bytes in the file, or those read before stopping
    bool imageLengthExact;     // false when reading stopped before the end
    bool crcComputed;          // the whole payload was there to compute it
    std::uint32_t computedCrc;
    std::uint32_t rules = 0; // the checker's broken rules (BOOT_CHECK_*), as boot_check_finish returned them
    inspect_verdict_layout layout = {};
    // With a slot: the bytes from the image's end to the slot's end, how
    // many of them are not the fill, and the first such (offset in the slot).
    std::uint64_t slotFillBytes = 0;
    std::uint64_t slotFillDiffering = 0;
    std::uint64_t slotFillFirstOffset = 0;
    std::uint8_t slotFillFirstValue = 0;
    // Every one of those bytes is `slotRestValue`, which is not the fill:
    // flash erased to another value than --fill says, when that is 0x00 or
    // 0xFF.
    bool slotRestUniform = true;
    std::uint8_t slotRestValue = 0;
    inspect_verdict_hint hint = inspect_verdict_hint::none;
    // Every byte of the region read (the slot, or the file from the offset)
    // is `erasedValue`, 0x00 or 0xFF: an erased or zeroed slot, no image.
    bool erased = false;
    std::uint8_t erasedValue = 0;
    // Without a slot, a regular file longer than its image whose every byte
    // after the image is `restErasedValue`, 0x00 or 0xFF: a slot read as an
    // image file. Not set when the whole region is erased.
    bool restErased = false;
    std::uint8_t restErasedValue = 0;
    // With --elf, the program the image is checked against; null without.
    const inspect_program_check* program = nullptr;
    // With no magic at the offset: a plausible header elsewhere in the file
    // (inspect_dump_scan's definition), its offset as --offset takes it.
    bool headerElsewhereFound = false;
    std::uint64_t headerElsewhere = 0;
};

// One failed rule. `expected` and `found` are the values compared; for the
// zero fill, `found` is the first nonzero byte, `offset` its position in the
// header and `count` the number of nonzero fill bytes; for the slot fill,
// `expected` is the fill, `found` the first byte that differs, `offset` its
// position in the slot and `count` how many differ. For an image longer than
// its slot, the image length `expected` is the slot size and `found` the
// image's length as its header claims.
struct inspect_verdict_problem {
    boot_header_check check;
    std::uint64_t expected;
    std::uint64_t found;
    std::uint64_t offset;
    std::uint64_t count;
};

// Room for every check at once.
inline constexpr std::size_t inspect_verdict_max_problems =
    static_cast<std::size_t>(boot_header_check::program_length) + 1;

struct inspect_verdict_problems {
    std::size_t count;
    inspect_verdict_problem items[inspect_verdict_max_problems];
};

// Lists each broken rule, in the order of boot_header_check. `broken` is what
// boot_check_finish returned for `context`, which was fed the image from its
// first byte; `header` is the image's header decoded, read only when the
// image holds a whole header; `facts` gives the length read. When the image
// is shorter than the header, that is the only problem listed. No problems
// means the image is valid.
// The checker's bit (BOOT_CHECK_*) that a listed problem reports, 0 for the
// host's own rules (the exact length, the slot fill); an image length
// problem is the checker's BOOT_CHECK_TRUNCATED when `rules` has it.
std::uint32_t inspect_verdict_rule(const inspect_verdict_problem* problem, std::uint32_t rules);

// The checker's macro name for one of its rule bits ("BOOT_CHECK_CRC"), or
// null for 0 or a bit it does not have.
const char* inspect_verdict_rule_name(std::uint32_t rule);

void inspect_verdict_list(std::uint32_t broken, const boot_check_context* context, const boot_header* header,
                          const inspect_verdict_facts* facts, inspect_verdict_problems* problems);
