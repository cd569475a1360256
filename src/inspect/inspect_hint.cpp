/*
 * Computes the CRCs that common mistakes would give and names the one that equals a stored payload
 * CRC. One group streams the payload: init, then update with the pieces in file order, then
 * finish, which yields two reflected CRCs and the word CRC. Another works on a CRC-32/MPEG-2
 * register alone, adding zeros, removing zeros or adding 0xFF bytes, so it needs no payload. The
 * caller gathers the results as candidates, matching picks one hint, and the text function words
 * it. Running state lives in the caller's structs.
 */
#include "inspect/inspect_hint.h"

#include "boot_check/boot_check_crc.h"

#include <array>

namespace {

// Both constants are one polynomial with its bits in opposite order: the first suits a register
// that shifts out its top bit, the second one that shifts out its bottom bit.
constexpr std::uint32_t s_mpeg2Polynomial = 0x04C11DB7u;
constexpr std::uint32_t s_reflectedPolynomial = 0xEDB88320u;

// Entry i: the reflected register after the eight steps that shift out the
// byte i placed in its low eight bits. Only failing images use it, so one
// byte at a time is fast enough.
constexpr std::array<std::uint32_t, 256> inspect_hint_reflected_table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ s_reflectedPolynomial : crc >> 1;
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> s_reflectedTable = inspect_hint_reflected_table();

// a * b modulo the MPEG-2 polynomial, both in the register's bit order
// (bit 31 the highest power).
std::uint32_t inspect_hint_multiply(std::uint32_t a, std::uint32_t b)
{
    // Works down from b's highest power: each round multiplies the sum so far by x, reducing when
    // bit 31 falls out, then adds a if b has that power. With b = 1 only the last round adds,
    // giving a itself.
    std::uint32_t product = 0;
    for (int bit = 31; bit >= 0; --bit) {
        product = (product & 0x80000000u) != 0 ? (product << 1) ^ s_mpeg2Polynomial : product << 1;
        if (((b >> bit) & 1u) != 0) {
            product ^= a;
        }
    }
    return product;
}

// Feeds the word CRC the words whole in `pass->partial` and `bytes`, each
// last byte first.
void inspect_hint_feed_words(inspect_hint_pass* pass, const std::uint8_t* bytes, std::size_t count)
{
    // `count` must be a multiple of 4, since the inner loop handles four bytes at a time; 4096 is
    // one too, so a block never splits a word. The bytes 11 22 33 44 are fed as 44 33 22 11.
    std::uint8_t swapped[4096];
    while (count > 0) {
        const std::size_t take = count < sizeof swapped ? count : sizeof swapped;
        for (std::size_t i = 0; i < take; i += 4) {
            swapped[i] = bytes[i + 3];
            swapped[i + 1] = bytes[i + 2];
            swapped[i + 2] = bytes[i + 1];
            swapped[i + 3] = bytes[i];
        }
        pass->words = boot_check_crc32_update(pass->words, swapped, take);
        bytes += take;
        count -= take;
    }
}

} // namespace

std::uint32_t inspect_hint_reflected_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        // The register's low byte and the next message byte together pick the entry that stands
        // for eight steps; the other 24 bits only move down.
        crc = (crc >> 8) ^ s_reflectedTable[(crc ^ bytes[i]) & 0xFFu];
    }
    return crc;
}

std::uint32_t inspect_hint_mpeg2_zeros(std::uint32_t crc, std::uint64_t count)
{
    // A zero byte multiplies the register by x^8, so `count` of them by
    // x^(8 count), raised by squaring.
    std::uint32_t power = 1;
    // Bit n stands for x^n, so this is x^8, and the 1 above is x^0. For count 5, binary 101, the
    // loop multiplies in x^8 and x^32, giving x^40; count 0 returns the register unchanged.
    std::uint32_t square = 1u << 8;
    for (; count != 0; count >>= 1) {
        if ((count & 1u) != 0) {
            power = inspect_hint_multiply(power, square);
        }
        square = inspect_hint_multiply(square, square);
    }
    return inspect_hint_multiply(crc, power);
}

std::uint32_t inspect_hint_mpeg2_unfeed_zeros(std::uint32_t crc, unsigned count)
{
    // A step that shifted out a one added the polynomial, whose lowest bit
    // is set; a step that shifted out a zero left the lowest bit clear.
    for (unsigned bit = 0; bit < 8 * count; ++bit) {
        // One step traced: 0x80000000 goes forward to 0x04C11DB7. Its low bit is set, so removing
        // the polynomial leaves 0, and the lost top bit is put back as 0x80000000.
        crc = (crc & 1u) != 0 ? ((crc ^ s_mpeg2Polynomial) >> 1) | 0x80000000u : crc >> 1;
    }
    return crc;
}

std::uint32_t inspect_hint_mpeg2_erased_fill(std::uint32_t crc, unsigned count)
{
    static const std::uint8_t s_erased[3] = {0xFF, 0xFF, 0xFF};
    // A fill up to a multiple of 4 takes at most three bytes; the clamp keeps a larger count from
    // reading past the array.
    return boot_check_crc32_update(crc, s_erased, count < 3 ? count : 3);
}

void inspect_hint_pass_init(inspect_hint_pass* pass)
{
    *pass = {0xFFFFFFFFu, 0xFFFFFFFFu, 0, {0, 0, 0, 0}};
}

void inspect_hint_pass_update(inspect_hint_pass* pass, const std::uint8_t* bytes, std::size_t count)
{
    pass->reflected = inspect_hint_reflected_update(pass->reflected, bytes, count);
    // Taken before `fed` grows, because it tells how many bytes `partial` holds from earlier
    // calls. With calls of 3 and then 6 bytes, the second completes the held word with one byte,
    // feeds four more as a word and keeps the last, as 9 % 4 says.
    std::size_t held = static_cast<std::size_t>(pass->fed % 4);
    pass->fed += count;
    if (held != 0) {
        while (held < 4 && count > 0) {
            pass->partial[held++] = *bytes++;
            --count;
        }
        if (held < 4) {
            return;
        }
        inspect_hint_feed_words(pass, pass->partial, 4);
    }
    const std::size_t whole = count - count % 4;
    inspect_hint_feed_words(pass, bytes, whole);
    const std::size_t tail = count % 4;
    for (std::size_t i = 0; i < tail && i < sizeof pass->partial; ++i) {
        pass->partial[i] = bytes[whole + i];
    }
}

void inspect_hint_pass_finish(const inspect_hint_pass* pass, inspect_hint_pass_result* result)
{
    static const std::uint8_t s_zeros[3] = {0, 0, 0};
    const std::size_t held = static_cast<std::size_t>(pass->fed % 4);
    // The outer remainder turns 4 into 0: one byte held needs three zeros, none held needs none.
    const std::size_t fill = (4 - held) % 4;
    result->reflected = pass->reflected ^ 0xFFFFFFFFu;
    result->reflectedWithFill = inspect_hint_reflected_update(pass->reflected, s_zeros, fill) ^ 0xFFFFFFFFu;
    // The last word is completed in a copy, so the pass stays as it was and can still take more
    // bytes.
    inspect_hint_pass last = *pass;
    if (held != 0) {
        for (std::size_t i = held; i < 4; ++i) {
            last.partial[i] = 0;
        }
        inspect_hint_feed_words(&last, last.partial, 4);
    }
    result->words = last.words;
}

inspect_verdict_hint inspect_hint_match(const inspect_hint_candidates* candidates)
{
    const inspect_hint_candidates& c = *candidates;
    // 0x11223344 becomes 0x44332211.
    const std::uint32_t swapped =
        (c.correct >> 24) | ((c.correct >> 8) & 0xFF00u) | ((c.correct << 8) & 0xFF0000u) | (c.correct << 24);
    struct candidate {
        bool computed;
        std::uint32_t crc;
        inspect_verdict_hint hint;
    };
    // Without a fill, the fill's cases are the right CRC (never stored,
    // as the CRC is wrong) and CRC-32/BZIP2 without the fill is the final
    // XOR, which is then named alone.
    const candidate cases[] = {
        {true, c.noFill, inspect_verdict_hint::no_zero_fill},
        {true, c.erasedFill, inspect_verdict_hint::erased_fill},
        {true, swapped, inspect_verdict_hint::byte_swapped},
        {true, c.correct ^ 0xFFFFFFFFu, inspect_verdict_hint::final_xor},
        {true, c.noFill ^ 0xFFFFFFFFu, inspect_verdict_hint::bzip2},
        {c.hasPass, c.pass.reflected, inspect_verdict_hint::reflected},
        {c.hasPass, c.pass.reflectedWithFill, inspect_verdict_hint::reflected_with_fill},
        {c.hasPass, c.pass.reflected ^ 0xFFFFFFFFu, inspect_verdict_hint::jamcrc},
        {c.hasPass, c.pass.words, inspect_verdict_hint::little_endian_words},
        {c.hasSlot, c.slot, inspect_verdict_hint::slot_fill},
        {true, c.headerAndPayload, inspect_verdict_hint::header_and_payload},
    };
    // Must come before the loop: without a fill `noFill` equals `correct`, so a right CRC could
    // otherwise be reported as a forgotten fill.
    if (c.stored == c.correct) {
        return inspect_verdict_hint::none;
    }
    // The first match wins, so the order of `cases` settles ties: for an 8-byte payload both
    // reflected values are equal and the plain one is named. `computed` keeps out values that were
    // not filled in.
    for (const candidate& k : cases) {
        if (k.computed && k.crc == c.stored && k.crc != 0 && k.crc != 0xFFFFFFFFu) {
            return k.hint;
        }
    }
    return inspect_verdict_hint::none;
}

const char* inspect_hint_text(inspect_verdict_hint hint)
{
    // `none` shares the null return at the end with a value that has no case, so callers must test
    // for null before using the text.
    switch (hint) {
    case inspect_verdict_hint::none:
        break;
    case inspect_verdict_hint::no_zero_fill:
        return "payloadCrc is the CRC-32/MPEG-2 of the payload without its zero fill; this format feeds the "
               "payload followed by zero bytes up to a multiple of 4";
    case inspect_verdict_hint::byte_swapped:
        return "payloadCrc is the right CRC with its bytes swapped (stored big-endian); the header's words are "
               "little-endian";
    case inspect_verdict_hint::reflected:
        return "payloadCrc is the reflected CRC-32 (the one zlib computes) of the payload; this format uses the "
               "MSB-first CRC-32/MPEG-2 with a zero fill";
    case inspect_verdict_hint::reflected_with_fill:
        return "payloadCrc is the reflected CRC-32 (the one zlib computes) of the payload and its zero fill; this "
               "format uses the MSB-first CRC-32/MPEG-2";
    case inspect_verdict_hint::little_endian_words:
        return "payloadCrc is the CRC-32/MPEG-2 of the payload read as little-endian 32-bit words, as a "
               "microcontroller's CRC unit computes it when fed words; this format feeds the bytes in file order";
    case inspect_verdict_hint::slot_fill:
        return "payloadCrc is the CRC-32/MPEG-2 over the payload and the slot's bytes after it up to the slot's "
               "end; this format covers the payload and its zero fill only";
    case inspect_verdict_hint::header_and_payload:
        return "payloadCrc is the CRC-32/MPEG-2 over the header (payloadCrc as zero) and the payload; this format "
               "covers the payload and its zero fill only";
    case inspect_verdict_hint::final_xor:
        return "payloadCrc is the right CRC XOR 0xFFFFFFFF (CRC-32/BZIP2 of the payload and its zero fill); this "
               "format stores the CRC-32/MPEG-2 register without a final XOR";
    case inspect_verdict_hint::bzip2:
        return "payloadCrc is the CRC-32/BZIP2 of the payload (a final XOR of 0xFFFFFFFF, no zero fill); this "
               "format uses CRC-32/MPEG-2, without a final XOR, over the payload followed by zero bytes up to a "
               "multiple of 4";
    case inspect_verdict_hint::jamcrc:
        return "payloadCrc is the reflected CRC-32 of the payload without its final XOR (CRC-32/JAMCRC, zlib's "
               "value XOR 0xFFFFFFFF); this format uses the MSB-first CRC-32/MPEG-2 with a zero fill";
    case inspect_verdict_hint::erased_fill:
        return "payloadCrc is the CRC-32/MPEG-2 of the payload filled with 0xFF bytes up to a multiple of 4; this "
               "format fills with zero bytes";
    }
    return nullptr;
}
