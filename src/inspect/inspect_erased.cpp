/*
 * Folds a region's bytes, piece by piece, into one answer on whether all of them are 0x00 or all
 * 0xFF, and words that answer; a run must be started before its first update.
 */
#include "inspect/inspect_erased.h"

void inspect_erased_start(inspect_erased_run* run)
{
    *run = {false, 0, 0};
}

void inspect_erased_update(inspect_erased_run* run, const std::uint8_t* bytes, std::size_t count)
{
    if (count == 0) {
        return;
    }
    // An empty piece has returned above, so bytes[0] exists here.
    if (run->bytes == 0) {
        run->value = bytes[0];
        run->possible = run->value == 0x00 || run->value == 0xFF;
    }
    run->bytes += count;
    if (!run->possible) {
        return;
    }
    // Without an early exit the loop vectorises: an erased dump of a whole
    // flash is checked at memory speed.
    unsigned differing = 0;
    for (std::size_t i = 0; i < count; ++i) {
        differing |= static_cast<unsigned>(bytes[i] ^ run->value);
    }
    // Plain assignment is enough: a run that had already failed returned above, so only this piece
    // can still decide.
    run->possible = differing == 0;
}

bool inspect_erased_all(const inspect_erased_run* run)
{
    return run->bytes != 0 && run->possible;
}

std::string inspect_erased_summary(std::uint8_t value)
{
    return value == 0 ? "the slot is erased (all 0x00)" : "the slot is erased (all 0xFF)";
}

std::string inspect_erased_rest_hint(std::uint64_t length, std::uint8_t value)
{
    // 131072 is written as 128K, while 1000 stays 1000.
    const std::string size = length % 1024 == 0 ? std::to_string(length / 1024) + "K" : std::to_string(length);
    return "the rest of the file is erased: try --slot-size " + size + (value == 0 ? " --fill 0x00" : "");
}
