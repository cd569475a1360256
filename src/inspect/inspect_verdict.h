// The inspector's verdict on an image: the rules the checker (boot_check)
// found broken, turned into the problem list the reports print, plus the one
// rule only a host reading a file can judge, that nothing follows the
// payload. This module owns that mapping and the problem records; the rules
// themselves are the checker's.
#pragma once

#include "boot_check/boot_check.h"
#include "image/boot_header.h"

#include <cstddef>
#include <cstdint>

// What the reader of an image learned beyond what the checker judges.
struct inspect_verdict_facts {
    std::uint64_t imageLength; // bytes in the file, or those read before stopping
    bool imageLengthExact;     // false when reading stopped before the end
    bool crcComputed;          // the whole payload was there to compute it
    std::uint32_t computedCrc;
};

// One failed rule. `expected` and `found` are the values compared; for the
// zero fill, `found` is the first nonzero byte, `offset` its position in the
// header and `count` the number of nonzero fill bytes.
struct inspect_verdict_problem {
    boot_header_check check;
    std::uint64_t expected;
    std::uint64_t found;
    std::uint32_t offset;
    std::uint32_t count;
};

// Room for every check at once.
inline constexpr std::size_t inspect_verdict_max_problems =
    static_cast<std::size_t>(boot_header_check::payload_crc) + 1;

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
void inspect_verdict_list(std::uint32_t broken, const boot_check_context* context, const boot_header* header,
                          const inspect_verdict_facts* facts, inspect_verdict_problems* problems);
