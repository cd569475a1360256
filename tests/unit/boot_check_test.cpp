// The image checker against images written out byte by byte here, their CRC
// from the bit-by-bit reference. The same source is built once per way the
// checker is compiled (tests/CMakeLists.txt): every CRC variant, the C++
// build and the host library must give the same answers.
#include "boot_check/boot_check.h"

#include "shared/abc_image.h"
#include "shared/crc32_reference.h"
#include "shared/test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string_view>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Nine 4-byte words take bytes 0 to 35 and the zero fill takes the 988 bytes from 36 to 1023, so
// the payload starts at this offset.
constexpr std::size_t header_size = 1024;

// The nine header words in file order.
using header_words = std::array<std::uint32_t, 9>;

// Index into header_words, not a byte offset: word 3 lies at bytes 12 to 15.
constexpr std::size_t payload_size_word = 3;
// The last word, bytes 32 to 35; the zero fill begins right behind it.
constexpr std::size_t payload_crc_word = 8;

// The rules that the header alone can break. BOOT_CHECK_CRC and BOOT_CHECK_TRUNCATED are left out
// because the cases add one or the other: a truncated image is not judged on its CRC.
constexpr std::uint32_t every_rule = BOOT_CHECK_MAGIC | BOOT_CHECK_FIXED_ONE_A | BOOT_CHECK_FIXED_ONE_B |
                                     BOOT_CHECK_PAYLOAD_OFFSET | BOOT_CHECK_RESERVED | BOOT_CHECK_ZERO_FILL;

// The order here must match good_words and the file layout, since the tests compare the arrays
// whole and index them by word number.
header_words words_of(const boot_check_header& header)
{
    return {header.magic,         header.loadAddress, header.fixedOneA, header.payloadSize, header.fixedOneB,
            header.payloadOffset, header.reservedA,   header.reservedB, header.payloadCrc};
}

// A record the checker must overwrite in full: no member is left at 0 by chance.
boot_check_header stale_header()
{
    // The truncation cases expect 0 for words that were not reached. With this filler they pass
    // only if the checker stores those zeros itself.
    return {0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u,
            0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u};
}

// Reads the word back from the image bytes, so expected values follow whatever a case changed. The
// caller must make sure that four bytes exist from `offset` on.
std::uint32_t le32_at(const bytes& image, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The first byte is the lowest: 49 48 44 52 gives 0x52444849. The cast keeps the shift by
        // 24 in unsigned arithmetic.
        value |= static_cast<std::uint32_t>(image[offset + i]) << (8 * i);
    }
    return value;
}

// The words a packager would write for `payload`.
header_words good_words(std::uint32_t load_address, const bytes& payload)
{
    // The constants are spelled out instead of taken from the checker's header, and the CRC comes
    // from the bitwise reference, so the checker is not tested against itself. Cases that need a
    // false size or CRC overwrite that word afterwards.
    return {0x52444849u,
            load_address,
            1,
            static_cast<std::uint32_t>(payload.size()),
            1,
            1024,
            0,
            0,
            image_crc_reference(payload.data(), payload.size())};
}

// The words little-endian, 988 zero bytes, then the payload.
bytes image_of(const header_words& words, const bytes& payload)
{
    // Zeroing the whole buffer first is what creates the fill: nothing below writes to bytes 36 to
    // 1023.
    bytes image(header_size + payload.size(), 0);
    for (std::size_t word = 0; word < words.size(); ++word) {
        for (std::size_t i = 0; i < 4; ++i) {
            // Word 1 with the value 0x08000000 becomes 00 00 00 08 at bytes 4 to 7, whatever the
            // byte order of the host.
            image[4 * word + i] = static_cast<std::uint8_t>(words[word] >> (8 * i));
        }
    }
    std::copy(payload.begin(), payload.end(), image.begin() + header_size);
    return image;
}

// The words as the header reports them when only `available` bytes were
// given: a word not there whole reads 0.
header_words words_reached(const header_words& words, std::size_t reached)
{
    // `reached` counts whole words, at most nine: 11 available bytes hold two words, so entries 2
    // to 8 keep the 0 set here.
    header_words out{};
    for (std::size_t word = 0; word < reached; ++word) {
        out[word] = words[word];
    }
    return out;
}

// The offset counts from the start of the image, so payload byte n is at 1024 + n.
struct byte_change {
    std::size_t offset;
    std::uint8_t flip; // XORed into the byte
};

// The image is taken by value, so one good image can serve a whole table of cases without carrying
// a change into the next.
bytes changed(bytes image, const std::vector<byte_change>& changes)
{
    for (const byte_change& change : changes) {
        // Offsets are not checked and must lie inside the image. Flipping 0x01 with 0x03 leaves
        // 0x02.
        image[change.offset] ^= change.flip;
    }
    return image;
}

// What one check ends with: the rules, the header words and the facts the
// context keeps for a report.
struct verdict {
    // The whole set of BOOT_CHECK_ bits; 0 means the image passed.
    std::uint32_t rules;
    header_words words;
    std::uint16_t fillNonzero;
    std::uint16_t fillFirstOffset;
    std::uint8_t fillFirstValue;
    std::uint32_t crc;
    // Compares every member, so a single EXPECT_EQ also covers the fill facts and the CRC.
    bool operator==(const verdict&) const = default;
};

// Lets GoogleTest print readable numbers when two verdicts differ.
std::ostream& operator<<(std::ostream& out, const verdict& v)
{
    out << std::hex << "rules 0x" << v.rules << ", words";
    for (const std::uint32_t word : v.words) {
        out << " 0x" << word;
    }
    // Hex stays switched on in a stream until changed, hence the switch to decimal and back. The
    // cast makes the one-byte value print as a number instead of a character.
    return out << ", fillNonzero " << std::dec << v.fillNonzero << ", fillFirstOffset " << v.fillFirstOffset
               << ", fillFirstValue " << static_cast<unsigned>(v.fillFirstValue) << ", crc 0x" << std::hex << v.crc;
}

verdict finish(boot_check_context* context)
{
    boot_check_header header = stale_header();
    // This call must come before the context is read below: the CRC there has to include the zero
    // fill that closes the payload.
    const std::uint32_t rules = boot_check_finish(context, &header);
    return {rules,       words_of(header), context->fillNonzero, context->fillFirstOffset, context->fillFirstValue,
            context->crc};
}

// The check fed in one piece, for the context facts boot_check_image hides.
verdict check_in_one_piece(const bytes& slot, std::size_t available)
{
    // The context starts uninitialized, so init has to run before the first update.
    boot_check_context context;
    boot_check_init(&context);
    // `available` may be less than the slot's size, which is how callers cut an image short, but
    // it must not exceed it.
    boot_check_update(&context, slot.data(), available);
    return finish(&context);
}

TEST(BootCheck, ContextFitsInSixtyFourBytes)
{
    // An upper bound, so a build whose context is smaller passes too.
    EXPECT_LE(sizeof(boot_check_context), 64u);
}

TEST(BootCheck, GoodImagesPassAndGiveTheirWordsBack)
{
    std::mt19937 rng(4099);
    // Covers the empty payload and every remainder modulo 4. The largest, 102403 bytes, leaves
    // remainder 3.
    const std::size_t sizes[] = {0, 1, 2, 3, 4, 5, 1000, 4096, 100 * 1024 + 3};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const bytes payload = random_bytes(rng, size);
        // The load address varies with the size, 0x20004005 for 5 bytes, so a result carried over
        // from another round would not match.
        const header_words words = good_words(0x20004000u + static_cast<std::uint32_t>(size), payload);
        const bytes image = image_of(words, payload);

        boot_check_header header = stale_header();
        EXPECT_EQ(boot_check_image(image.data(), image.size(), &header), 0u);
        EXPECT_EQ(words_of(header), words);
        // The header output is optional: with null the verdict must stay the same.
        EXPECT_EQ(boot_check_image(image.data(), image.size(), nullptr), 0u);

        const verdict whole = check_in_one_piece(image, image.size());
        EXPECT_EQ(whole.rules, 0u);
        EXPECT_EQ(whole.fillNonzero, 0u);
        // The context's CRC already includes the zeros up to a multiple of 4, so it equals the
        // stored word even for the odd sizes.
        EXPECT_EQ(whole.crc, words[payload_crc_word]);
    }
}

TEST(BootCheck, TheAbcImageWrittenByHandPasses)
{
    // Only the start of the header comes from the shared bytes. The resize then supplies zeros up
    // to 1024, so the letters land at the payload offset.
    bytes image = abc_image_header_start;
    image.resize(header_size, 0);
    image.insert(image.end(), {'a', 'b', 'c'});
    // Ties the helpers to the handwritten bytes. The other tests build their images with image_of,
    // so an error in its layout would show here.
    ASSERT_EQ(image, image_of(good_words(0x08000000u, bytes_of("abc")), bytes_of("abc")));

    boot_check_header header = stale_header();
    EXPECT_EQ(boot_check_image(image.data(), image.size(), &header), 0u);
    EXPECT_EQ(words_of(header), (header_words{0x52444849u, 0x08000000u, 1, 3, 1, 1024, 0, 0, 0x7D127CFFu}));
}

// `payloadCrc` is the value the header claims and `rules` the exact answer expected for it.
struct published_case {
    std::string_view payload;
    std::uint32_t payloadCrc;
    std::uint32_t rules;
};

TEST(BootCheck, PublishedCrcValuesDecide)
{
    // Nine bytes are extended by three zeros before the CRC is final, which separates the first
    // two rows. An empty payload needs no zeros and leaves the initial value 0xFFFFFFFF.
    const published_case cases[] = {
        {"123456789", 0xAE24E09Du, 0},
        // The plain CRC-32/MPEG-2 check value: right without the zero fill.
        {"123456789", 0x0376E6E7u, BOOT_CHECK_CRC},
        {"abc", 0x7D127CFFu, 0},
        {"", 0xFFFFFFFFu, 0},
        {"", 0x00000000u, BOOT_CHECK_CRC},
    };
    for (const published_case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.payload << "\" claiming 0x" << std::hex << c.payloadCrc);
        const bytes payload = bytes_of(c.payload);
        header_words words = good_words(0x20004000u, payload);
        // Replaces the CRC from the reference, so these rows rest on the literal values in the
        // table.
        words[payload_crc_word] = c.payloadCrc;
        const bytes image = image_of(words, payload);
        EXPECT_EQ(boot_check_image(image.data(), image.size(), nullptr), c.rules);
    }
    const bytes check_payload = bytes_of("123456789");
    // Looks at the computed CRC itself, since a verdict of 0 shows just that it matched the claim.
    const verdict whole = check_in_one_piece(image_of(good_words(0, check_payload), check_payload), 1024 + 9);
    EXPECT_EQ(whole.crc, 0xAE24E09Du);
}

// The CRC runs over the payload and then zeros up to a multiple of 4 bytes;
// the bytes that follow the payload in memory are not those zeros.
TEST(BootCheck, CrcCoversTheZeroFillToAMultipleOfFour)
{
    std::mt19937 rng(13);
    // None of these is a multiple of 4, so one to three zeros have to be added.
    const std::size_t sizes[] = {1, 2, 3, 5, 6, 7, 1001};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const bytes payload = random_bytes(rng, size);
        header_words words = good_words(0, payload);
        bytes slot = image_of(words, payload);
        // Three bytes are the most the fill can need, so a checker that took it from memory would
        // read 0xFF here and refuse the image.
        slot.insert(slot.end(), 3, 0xFF);
        EXPECT_EQ(boot_check_image(slot.data(), slot.size(), nullptr), 0u);

        // The CRC of the payload alone, with no fill, must be refused.
        words[payload_crc_word] = crc32_msb_0x04c11db7_bitwise(payload.data(), payload.size());
        slot = image_of(words, payload);
        EXPECT_EQ(boot_check_image(slot.data(), slot.size(), nullptr), BOOT_CHECK_CRC);

        const std::uint8_t ones[3] = {0xFF, 0xFF, 0xFF};
        // Continues that CRC over 0xFF bytes, three of them for a 5-byte payload. This is the
        // value a checker would reach by reading on past the payload.
        words[payload_crc_word] = crc32_msb_0x04c11db7_bitwise(ones, (4 - size % 4) % 4, words[payload_crc_word]);
        slot = image_of(words, payload);
        // Puts those same bytes in memory, so reading on would accept the image. The refusal
        // proves that zeros are used.
        slot.insert(slot.end(), 3, 0xFF);
        EXPECT_EQ(boot_check_image(slot.data(), slot.size(), nullptr), BOOT_CHECK_CRC);
    }
}

struct rule_case {
    const char* name;
    std::vector<byte_change> changes;
    // The exact result, so a further bit set by mistake fails the case too.
    std::uint32_t rules;
};

// The image the rule cases change: a payload of 13 bytes, so its last word
// is partly zero fill.
bytes rule_case_image()
{
    // The fixed seed gives each caller the same image. The payload occupies bytes 1024 to 1036,
    // and its last word holds one payload byte and three zeros.
    std::mt19937 rng(31);
    const bytes payload = random_bytes(rng, 13);
    return image_of(good_words(0x08000000u, payload), payload);
}

// One change for each header rule, with two for the reserved words and two for the fill, and a
// last one in the payload for the CRC. payloadSize is left alone, so the image still ends where
// the checker expects. At offset 21 the flip clears the 0x04 of 1024, which makes payloadOffset 0.
const std::vector<byte_change> s_everyRuleBroken = {
    {0, 0x20}, {8, 0x01}, {16, 0x03}, {21, 0x04}, {24, 0x01}, {31, 0x80}, {36, 0x01}, {1023, 0x80}, {1024, 0x01},
};

TEST(BootCheck, EachBrokenRuleSetsItsBitAlone)
{
    // Changes at both ends of a field show that the whole word is compared, not just its low byte.
    const rule_case cases[] = {
        {"magic first byte", {{0, 0x20}}, BOOT_CHECK_MAGIC},
        {"magic last byte", {{3, 0x01}}, BOOT_CHECK_MAGIC},
        {"loadAddress is free", {{4, 0xFF}, {7, 0xFF}}, 0},
        {"fixedOneA 0", {{8, 0x01}}, BOOT_CHECK_FIXED_ONE_A},
        {"fixedOneA high byte", {{11, 0x01}}, BOOT_CHECK_FIXED_ONE_A},
        {"fixedOneB 2", {{16, 0x03}}, BOOT_CHECK_FIXED_ONE_B},
        {"payloadOffset 0", {{21, 0x04}}, BOOT_CHECK_PAYLOAD_OFFSET},
        {"payloadOffset high byte", {{23, 0x80}}, BOOT_CHECK_PAYLOAD_OFFSET},
        {"reservedA", {{24, 0x01}}, BOOT_CHECK_RESERVED},
        {"reservedB", {{31, 0x80}}, BOOT_CHECK_RESERVED},
        {"first zero-fill byte", {{36, 0x01}}, BOOT_CHECK_ZERO_FILL},
        {"last zero-fill byte", {{1023, 0x80}}, BOOT_CHECK_ZERO_FILL},
        {"first payload byte", {{1024, 0x01}}, BOOT_CHECK_CRC},
        {"last payload byte", {{1036, 0x80}}, BOOT_CHECK_CRC},
        {"payloadCrc low byte", {{32, 0x01}}, BOOT_CHECK_CRC},
        {"payloadCrc high byte", {{35, 0x80}}, BOOT_CHECK_CRC},
        {"all at once", s_everyRuleBroken, every_rule | BOOT_CHECK_CRC},
        {"all at once, last payload byte missing", s_everyRuleBroken, every_rule | BOOT_CHECK_TRUNCATED},
    };
    const bytes good = rule_case_image();
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes image = changed(good, c.changes);
        // The expected bits decide the length: a case that names truncation loses its last byte.
        // It then expects no CRC bit, although its payload is changed as well.
        if ((c.rules & BOOT_CHECK_TRUNCATED) != 0) {
            image.pop_back();
        }
        // Read from the changed image, because the checker must report the words as they stand,
        // broken ones included.
        header_words expected{};
        for (std::size_t word = 0; word < expected.size(); ++word) {
            expected[word] = le32_at(image, 4 * word);
        }
        boot_check_header header = stale_header();
        EXPECT_EQ(boot_check_image(image.data(), image.size(), &header), c.rules);
        EXPECT_EQ(words_of(header), expected);
    }
}

// The count covers the whole fill, while the offset and value describe its lowest nonzero byte.
struct fill_case {
    std::vector<byte_change> changes;
    std::uint16_t fillNonzero;
    std::uint16_t fillFirstOffset;
    std::uint8_t fillFirstValue;
};

TEST(BootCheck, ContextNamesTheFirstNonzeroFillByte)
{
    // Fills the range completely: offsets 36 to 1023 make 988 nonzero bytes, the highest count
    // possible.
    std::vector<byte_change> every_fill_byte;
    for (std::size_t offset = 36; offset < header_size; ++offset) {
        every_fill_byte.push_back({offset, 0xFF});
    }
    const fill_case cases[] = {
        {{{36, 0x01}}, 1, 36, 0x01},
        {{{1023, 0x80}}, 1, 1023, 0x80},
        {{{40, 0x5A}, {500, 0x01}, {1023, 0xFF}}, 3, 40, 0x5A},
        {every_fill_byte, 988, 36, 0xFF},
    };
    const bytes good = rule_case_image();
    for (const fill_case& c : cases) {
        SCOPED_TRACE(c.fillNonzero);
        const bytes image = changed(good, c.changes);
        // boot_check_image returns no fill facts, so the check runs through a context of its own.
        const verdict whole = check_in_one_piece(image, image.size());
        // However many fill bytes are wrong, they set one bit and leave the CRC verdict alone, as
        // the CRC covers just the payload.
        EXPECT_EQ(whole.rules, BOOT_CHECK_ZERO_FILL);
        EXPECT_EQ(whole.fillNonzero, c.fillNonzero);
        EXPECT_EQ(whole.fillFirstOffset, c.fillFirstOffset);
        EXPECT_EQ(whole.fillFirstValue, c.fillFirstValue);
    }
}

struct truncation_case {
    std::size_t available;
    // `available` / 4, but no more than nine: 35 bytes hold eight whole words and 36 hold all
    // nine.
    std::size_t wordsReached;
    std::uint32_t rulesOfGood;   // the image as packaged
    std::uint32_t rulesOfBroken; // every header rule broken, the fill in its last byte, a wrong payloadCrc
};

TEST(BootCheck, ATruncatedImageIsJudgedOnlyOnTheWordsItHolds)
{
    constexpr std::uint32_t t = BOOT_CHECK_TRUNCATED;
    // The fill bit is missing here because the broken image has its nonzero byte at offset 1023,
    // which is reached only once all 1024 header bytes are given.
    constexpr std::uint32_t words_broken = BOOT_CHECK_MAGIC | BOOT_CHECK_FIXED_ONE_A | BOOT_CHECK_FIXED_ONE_B |
                                           BOOT_CHECK_PAYLOAD_OFFSET | BOOT_CHECK_RESERVED;
    // A word is judged once its last byte is there: 11 bytes leave fixedOneA open, 12 decide it.
    // The CRC is judged in the last row alone, where all 13 payload bytes are present.
    const truncation_case cases[] = {
        {0, 0, t, t},
        {1, 0, t, t},
        {3, 0, t, t},
        {4, 1, t, t | BOOT_CHECK_MAGIC},
        {11, 2, t, t | BOOT_CHECK_MAGIC},
        {12, 3, t, t | BOOT_CHECK_MAGIC | BOOT_CHECK_FIXED_ONE_A},
        {35, 8, t, t | words_broken},
        {36, 9, t, t | words_broken},
        {37, 9, t, t | words_broken},
        {1023, 9, t, t | words_broken},
        {1024, 9, t, t | words_broken | BOOT_CHECK_ZERO_FILL},
        {1024 + 13 - 1, 9, t, t | words_broken | BOOT_CHECK_ZERO_FILL},
        {1024 + 13, 9, 0, words_broken | BOOT_CHECK_ZERO_FILL | BOOT_CHECK_CRC},
    };
    const bytes good = rule_case_image();
    // The payload itself stays intact. The flip at offset 32 spoils the stored CRC, which must go
    // unmentioned until the image is complete.
    const bytes broken =
        changed(good, {{0, 0x20}, {8, 0x01}, {16, 0x03}, {21, 0x04}, {24, 0x01}, {31, 0x80}, {1023, 0x80}, {32, 0x01}});
    header_words good_written{};
    header_words broken_written{};
    for (std::size_t word = 0; word < good_written.size(); ++word) {
        good_written[word] = le32_at(good, 4 * word);
        broken_written[word] = le32_at(broken, 4 * word);
    }
    for (const truncation_case& c : cases) {
        SCOPED_TRACE(c.available);
        boot_check_header header = stale_header();
        // The pointer leads to the whole image and only the length is cut, so the checker must go
        // by the length it is given.
        EXPECT_EQ(boot_check_image(good.data(), c.available, &header), c.rulesOfGood);
        EXPECT_EQ(words_of(header), words_reached(good_written, c.wordsReached));
        EXPECT_EQ(boot_check_image(good.data(), c.available, nullptr), c.rulesOfGood);

        header = stale_header();
        EXPECT_EQ(boot_check_image(broken.data(), c.available, &header), c.rulesOfBroken);
        EXPECT_EQ(words_of(header), words_reached(broken_written, c.wordsReached));
        EXPECT_EQ(boot_check_image(broken.data(), c.available, nullptr), c.rulesOfBroken);
    }

    // An empty payload still needs the whole header.
    const bytes empty = image_of(good_words(0, {}), {});
    // All nine words are present and right, yet the last fill byte is missing, so the image counts
    // as truncated.
    EXPECT_EQ(boot_check_image(empty.data(), header_size - 1, nullptr), t);
}

// The size the header claims, and the far smaller number of payload bytes that really follow.
struct huge_case {
    std::uint32_t payloadSize;
    std::size_t payloadBytesGiven;
};

TEST(BootCheck, PayloadSizesNearTwoToThe32AreTruncatedWithoutOverflow)
{
    // In 32 bits, 1024 + 0xFFFFFFFF wraps to 1023, and rounding that size up to a multiple of 4
    // wraps to 0. Either would make the image look complete. 0x80000000 would turn negative in a
    // signed 32-bit type.
    const huge_case cases[] = {
        {0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 100}, {0xFFFFFFFEu, 3}, {0xFFFFFFFCu, 4096}, {0x80000000u, 1},
    };
    std::mt19937 rng(64);
    for (const huge_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.payloadSize << " with " << c.payloadBytesGiven);
        const bytes given = random_bytes(rng, c.payloadBytesGiven);
        header_words words = good_words(0x20004000u, given);
        // Set after good_words, which derived both size and CRC from the bytes given. The CRC no
        // longer matters, since truncation is the sole verdict expected.
        words[payload_size_word] = c.payloadSize;
        const bytes slot = image_of(words, given);
        boot_check_header header = stale_header();
        EXPECT_EQ(boot_check_image(slot.data(), slot.size(), &header), BOOT_CHECK_TRUNCATED);
        EXPECT_EQ(words_of(header), words);
    }
}

// The changes apply to the image before a tail is added, so the tail cannot be what breaks a rule.
struct slot_image {
    const char* name;
    std::size_t payloadSize;
    std::vector<byte_change> changes;
    std::uint32_t rules;
};

// A flash slot is larger than the image it holds; what lies after the image
// (erased flash, an older image) is not part of it.
TEST(BootCheck, BytesAfterTheImageInItsSlotChangeNothing)
{
    // The last two rows show that a tail does not hide a real fault either: the bit for that fault
    // must still come back, and alone.
    const slot_image images[] = {
        {"empty payload", 0, {}, 0},
        {"3-byte payload", 3, {}, 0},
        {"5-byte payload", 5, {}, 0},
        {"4096-byte payload", 4096, {}, 0},
        {"3-byte payload, wrong payloadCrc", 3, {{32, 0x01}}, BOOT_CHECK_CRC},
        {"5-byte payload, nonzero fill", 5, {{100, 0x01}}, BOOT_CHECK_ZERO_FILL},
    };
    std::mt19937 rng(7);
    const bytes garbage = random_bytes(rng, 4099);
    // Tails of 1 and 3 bytes are just as long as the zero fill that payloads of 3 and 5 bytes
    // need, so taking tail bytes for fill would spoil the CRC.
    const std::vector<bytes> tails = {bytes(1, 0xFF), bytes(3, 0xFF), bytes(4096, 0xFF), garbage};
    for (const slot_image& image : images) {
        SCOPED_TRACE(image.name);
        const bytes payload = random_bytes(rng, image.payloadSize);
        const bytes exact = changed(image_of(good_words(0x08000000u, payload), payload), image.changes);
        header_words written{};
        for (std::size_t word = 0; word < written.size(); ++word) {
            written[word] = le32_at(exact, 4 * word);
        }
        for (const bytes& tail : tails) {
            SCOPED_TRACE(testing::Message()
                         << tail.size() << "-byte tail starting 0x" << std::hex << static_cast<unsigned>(tail[0]));
            // A fresh copy for each tail, so the tails do not pile up behind one another.
            bytes slot = exact;
            slot.insert(slot.end(), tail.begin(), tail.end());
            boot_check_header header = stale_header();
            EXPECT_EQ(boot_check_image(slot.data(), slot.size(), &header), image.rules);
            EXPECT_EQ(words_of(header), written);
        }
    }
}

// Feeds `available` bytes of `slot` in pieces of the given sizes, the last
// one repeated to the end, with empty pieces (from a null pointer and from a
// real one) before, between and after them.
verdict check_in_pieces(const bytes& slot, std::size_t available, const std::vector<std::size_t>& sizes)
{
    boot_check_context context;
    boot_check_init(&context);
    // An empty piece may come before the first byte, even with a null pointer, and must not
    // disturb the start state.
    boot_check_update(&context, nullptr, 0);
    std::size_t at = 0;
    std::size_t next = 0;
    while (at < available) {
        // Beyond the end of the list its last size repeats, so the list must not be empty and its
        // last size must not be 0, or the loop would not end.
        std::size_t piece = sizes[next < sizes.size() ? next : sizes.size() - 1];
        ++next;
        // Cuts the final piece to what is left, so the checker is not given bytes past
        // `available`.
        if (piece > available - at) {
            piece = available - at;
        }
        if (piece == 0) {
            // `next` has already moved on, so an empty piece at an odd position in the list passes
            // null and one at an even position passes a real address.
            boot_check_update(&context, next % 2 == 0 ? nullptr : slot.data() + at, 0);
            continue;
        }
        boot_check_update(&context, slot.data() + at, piece);
        at += piece;
    }
    // Here `at` equals `available`: empty pieces after the last byte must not change the verdict
    // either.
    boot_check_update(&context, slot.data() + at, 0);
    boot_check_update(&context, nullptr, 0);
    return finish(&context);
}

struct stream_image {
    const char* name;
    bytes slot;
    // May be less than the slot's size, so one buffer serves both a complete and a cut image.
    std::size_t available;
};

TEST(BootCheck, AnyPiecesGiveTheOneShotVerdict)
{
    std::mt19937 rng(1000);
    const bytes payload = random_bytes(rng, 4099);
    const bytes good = image_of(good_words(0x20004000u, payload), payload);
    bytes in_slot = good;
    in_slot.insert(in_slot.end(), 3000, 0xFF);
    header_words huge = good_words(0, payload);
    // The claimed size goes far beyond the 4099 bytes supplied, so the stream ends while the
    // checker still waits for payload.
    huge[payload_size_word] = 0xFFFFFFFFu;
    const bytes tiny_payload = random_bytes(rng, 5);

    // The cut at 18 bytes leaves four whole words and half of the fifth, so a partly collected
    // word must be dropped the same way however the pieces fell.
    const stream_image images[] = {
        {"good", good, good.size()},
        {"good, empty payload", image_of(good_words(0, {}), {}), header_size},
        {"good, 5-byte payload", image_of(good_words(0, tiny_payload), tiny_payload), header_size + 5},
        {"good, in a larger slot of erased flash", in_slot, in_slot.size()},
        {"every rule broken", changed(rule_case_image(), s_everyRuleBroken), header_size + 13},
        {"nonzero fill", changed(good, {{37, 0x10}, {600, 0x22}}), good.size()},
        {"last payload byte missing", good, good.size() - 1},
        {"cut inside the header", good, 500},
        {"cut inside a word", good, 18},
        {"payloadSize 0xFFFFFFFF", image_of(huge, payload), header_size + payload.size()},
    };
    // Pieces of 1, 3 and 7 bytes split words at changing places. The last plan stops one byte
    // short of the header's end, completes it with a single byte, then sends 2 bytes, an empty
    // piece and fives.
    std::vector<std::vector<std::size_t>> plans = {{1}, {3}, {7}, {64}, {1000}, {1023, 1, 2, 0, 5}};
    std::uniform_int_distribution<std::size_t> random_size(0, 1500);
    for (int plan = 0; plan < 4; ++plan) {
        std::vector<std::size_t> sizes(64);
        for (std::size_t& size : sizes) {
            // A third of the pieces empty, the rest of any size.
            size = random_size(rng) % 3 == 0 ? 0 : random_size(rng);
        }
        // A fixed nonzero size at the end, since a random 0 there would repeat forever.
        sizes.push_back(777);
        plans.push_back(sizes);
    }
    for (const stream_image& image : images) {
        SCOPED_TRACE(image.name);
        boot_check_header header = stale_header();
        const std::uint32_t rules = boot_check_image(image.slot.data(), image.available, &header);
        const verdict whole = check_in_one_piece(image.slot, image.available);
        // The one-piece verdict is the yardstick for all the plans below, so the test stops if it
        // disagrees with boot_check_image.
        ASSERT_EQ(whole.rules, rules);
        ASSERT_EQ(whole.words, words_of(header));
        for (std::size_t plan = 0; plan < plans.size(); ++plan) {
            SCOPED_TRACE(testing::Message() << "plan " << plan << " starting with " << plans[plan][0]);
            // Compares the fill facts and the context's CRC too, so they must not depend on the
            // split even where the image is cut short.
            EXPECT_EQ(check_in_pieces(image.slot, image.available, plans[plan]), whole);
        }
    }
}

} // namespace
