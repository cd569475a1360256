// Hints for a wrong payloadCrc: the few well-known wrong ways of computing it
// (zlib's reflected CRC-32 with or without its final XOR, the zero fill
// forgotten or made of 0xFF, a final XOR added, the word stored big-endian, a
// CRC unit fed 32-bit words, the fill of the slot or the header taken in),
// each computed over the image's own bytes so that the stored
// value can be matched against them. This module owns those CRC variants and
// the words of each hint; it runs only once the checker has found the CRC
// wrong, so a valid image never pays for it.
#pragma once

#include "inspect/inspect_verdict.h"

#include <cstddef>
#include <cstdint>

// The reflected CRC-32 (polynomial 0xEDB88320 least significant bit first,
// as zlib computes it) advanced over `count` bytes. `crc` is the register:
// start from 0xFFFFFFFF and XOR the result with 0xFFFFFFFF for zlib's value.
std::uint32_t inspect_hint_reflected_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);

// The CRC-32/MPEG-2 register after `count` more zero bytes, in time
// logarithmic in `count`.
std::uint32_t inspect_hint_mpeg2_zeros(std::uint32_t crc, std::uint64_t count);

// The CRC-32/MPEG-2 register before its last `count` zero bytes (at most a
// few): the division steps run backwards.
std::uint32_t inspect_hint_mpeg2_unfeed_zeros(std::uint32_t crc, unsigned count);

// The CRC-32/MPEG-2 register after `count` more 0xFF bytes (at most a few):
// a payload filled to the word as erased flash would be.
std::uint32_t inspect_hint_mpeg2_erased_fill(std::uint32_t crc, unsigned count);

// The variants that need a pass over the payload of their own: zlib's
// register and the CRC-32/MPEG-2 register over the payload taken as
// little-endian 32-bit words (each group of four bytes fed last byte first).
struct inspect_hint_pass {
    std::uint32_t reflected;
    std::uint32_t words;
    std::uint64_t fed;
    std::uint8_t partial[4]; // the bytes of the word not yet whole
};

void inspect_hint_pass_init(inspect_hint_pass* pass);
void inspect_hint_pass_update(inspect_hint_pass* pass, const std::uint8_t* bytes, std::size_t count);

// zlib's CRC-32 of the payload without and with the zero fill, and the word
// CRC with the last word completed by zero bytes, once the whole payload
// has been fed.
struct inspect_hint_pass_result {
    std::uint32_t reflected;
    std::uint32_t reflectedWithFill;
    std::uint32_t words;
};
void inspect_hint_pass_finish(const inspect_hint_pass* pass, inspect_hint_pass_result* result);

// Every wrong answer computed for one image; the `has` flags say which could
// be computed (a pipe cannot be read again for the pass; only a slot has a
// slot fill).
struct inspect_hint_candidates {
    std::uint32_t stored;  // payloadCrc as the header holds it
    std::uint32_t correct; // the CRC the checker computed
    std::uint32_t noFill;
    std::uint32_t headerAndPayload;
    std::uint32_t erasedFill; // the payload filled with 0xFF; the right CRC when it needs no fill
    bool hasPass;
    inspect_hint_pass_result pass;
    bool hasSlot;
    std::uint32_t slot;
};

// The first case whose CRC is the stored one, in an order where a case that
// names one mistake comes before one that names two, and the fill's cases
// (which equal the right CRC when there is no fill) before the others. None
// when no case matches or the stored CRC is right. A case whose CRC is 0 or
// 0xFFFFFFFF is never named: those are also what a slot never written, or a
// CRC never filled in, holds (the zlib CRC of an empty payload is 0), so
// such a match would name a mistake nobody made.
inspect_verdict_hint inspect_hint_match(const inspect_hint_candidates* candidates);

// The hint line's words, after "hint: "; null for none.
const char* inspect_hint_text(inspect_verdict_hint hint);
