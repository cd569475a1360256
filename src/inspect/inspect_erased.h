// Erased flash where an image was looked for: whether every byte a pass read
// of a region is one erased value (0xFF, or 0x00 for flash that erases to
// zero, and for slots an emulator or a fresh file starts at zero), and the
// words of the summary and the hint that say so. A dump read at the wrong
// place would otherwise show only the broken rules of a header made of
// erased bytes. A run stops looking once a byte has differed, and a valid
// image's first byte ('I') already does, so its pass pays nothing for this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The bytes seen so far of one region.
struct inspect_erased_run {
    bool possible;       // every byte seen is `value`, which is 0x00 or 0xFF
    std::uint8_t value;  // the first byte seen
    std::uint64_t bytes; // how many were seen; 0 before the first
};

// Starts a run; `possible` is false until the first byte is seen.
void inspect_erased_start(inspect_erased_run* run);

// Takes in the region's next `count` bytes; nothing to do once a byte has
// differed.
void inspect_erased_update(inspect_erased_run* run, const std::uint8_t* bytes, std::size_t count);

// True when the run saw at least one byte and all of them were one erased
// value.
bool inspect_erased_all(const inspect_erased_run* run);

// The summary's words: "the slot is erased (all 0xFF)".
std::string inspect_erased_summary(std::uint8_t value);

// The hint's words for a file of `length` bytes from its offset whose bytes
// after the image are all `value`: the --slot-size that takes them as the
// slot's erased rest, written as --slot-size reads it (with K when a whole
// number of KiB, else decimal), and --fill 0x00 for a zeroed rest, without
// which the slot's rest would not count as erased.
std::string inspect_erased_rest_hint(std::uint64_t length, std::uint8_t value);
