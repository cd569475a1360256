// The inspector's problem list, built as the first pass builds it: the image
// bytes fed to the checker, the header decoded, and the length the host read.
// Each rule alone, every rule at once in order, the two reserved words under
// one rule, and what only a host judges: bytes after the payload.
#include "inspect/inspect_verdict.h"

#include "shared/abc_image.h"
#include "shared/crc32_reference.h"
#include "shared/test_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// The image of "abc" at 0x08000000, from the bytes written out by hand.
bytes abc_image()
{
    bytes image = abc_image_header_start;
    image.resize(boot_header_size, 0);
    image.push_back('a');
    image.push_back('b');
    image.push_back('c');
    return image;
}

bytes with_word(bytes image, std::size_t offset, std::uint32_t word)
{
    for (std::size_t i = 0; i < 4; ++i) {
        image[offset + i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
    return image;
}

bytes with_byte(bytes image, std::size_t offset, std::uint8_t byte)
{
    image[offset] = byte;
    return image;
}

bytes with_length(bytes image, std::size_t length, std::uint8_t fill)
{
    image.resize(length, fill);
    return image;
}

// `image` through the checker in one piece, then the mapping; the host read
// `image.size()` bytes, all of them unless `exact` is false.
inspect_verdict_problems verdict_for(const bytes& image, bool exact = true)
{
    boot_check_context context;
    boot_check_init(&context);
    boot_check_update(&context, image.data(), image.size());
    const std::uint32_t broken = boot_check_finish(&context, nullptr);
    boot_header header{};
    if (image.size() >= boot_header_size) {
        boot_header_decode(image.data(), &header);
    }
    const inspect_verdict_facts facts{image.size(), exact, false, 0};
    inspect_verdict_problems problems;
    inspect_verdict_list(broken, &context, &header, &facts, &problems);
    return problems;
}

struct listed {
    boot_header_check check;
    std::uint64_t expected;
    std::uint64_t found;
};

void expect_listed(const inspect_verdict_problems& problems, const std::vector<listed>& want, const char* what)
{
    ASSERT_EQ(problems.count, want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(problems.items[i].check, want[i].check) << what << ", problem " << i;
        EXPECT_EQ(problems.items[i].expected, want[i].expected) << what << ", problem " << i;
        EXPECT_EQ(problems.items[i].found, want[i].found) << what << ", problem " << i;
    }
}

TEST(InspectVerdict, AnImageAsThePackagerWritesItHasNoProblems)
{
    EXPECT_EQ(verdict_for(abc_image()).count, 0u);
}

struct alone_case {
    const char* what;
    bytes image;
    bool exact;
    listed problem;
};

TEST(InspectVerdict, EachBrokenRuleIsReportedAloneWithBothValues)
{
    const bytes abc = abc_image();
    const bytes abd = with_byte(abc, 1026, 'd');
    const alone_case cases[] = {
        {"magic", with_word(abc, 0, 0x58444849u), true, {boot_header_check::magic, boot_header_magic, 0x58444849u}},
        {"fixedOneA", with_word(abc, 8, 0), true, {boot_header_check::fixed_one_a, 1, 0}},
        {"fixedOneB", with_word(abc, 16, 2), true, {boot_header_check::fixed_one_b, 1, 2}},
        {"payloadOffset", with_word(abc, 20, 512), true, {boot_header_check::payload_offset, 1024, 512}},
        {"reservedA", with_word(abc, 24, 7), true, {boot_header_check::reserved_a, 0, 7}},
        {"reservedB", with_word(abc, 28, 0x80000000u), true, {boot_header_check::reserved_b, 0, 0x80000000u}},
        {"zero fill", with_byte(abc, 1023, 0x5A), true, {boot_header_check::zero_fill, 0, 0x5A}},
        {"short file", with_length(abc, 1026, 0), true, {boot_header_check::image_length, 1027, 1026}},
        {"short file, wrong CRC not judged",
         with_length(with_word(abc, 32, 0), 1026, 0),
         true,
         {boot_header_check::image_length, 1027, 1026}},
        {"long file", with_length(abc, 1028, 0), true, {boot_header_check::image_length, 1027, 1028}},
        {"endless stream", abc, false, {boot_header_check::image_length, 1027, 1027}},
        {"stream, more after the payload",
         with_length(abc, 1028, 'x'),
         false,
         {boot_header_check::image_length, 1027, 1028}},
        {"crc", abd, true, {boot_header_check::payload_crc, image_crc_reference(abd.data() + 1024, 3), 0x7D127CFFu}},
        {"claimed size near 2^32",
         with_word(abc, 12, 0xFFFFFFFFu),
         true,
         {boot_header_check::image_length, 0x1000003FFu, 1027}},
        {"header cut short",
         with_length(abc, 1023, 0),
         true,
         {boot_header_check::image_length_at_least_header, 1024, 1023}},
        // The checker finds the words it reached wrong as well; a report on
        // a file this short shows its length alone.
        {"header cut short, its words wrong",
         bytes(100, 0xFF),
         true,
         {boot_header_check::image_length_at_least_header, 1024, 100}},
        {"empty file", {}, true, {boot_header_check::image_length_at_least_header, 1024, 0}},
    };
    for (const auto& c : cases) {
        expect_listed(verdict_for(c.image, c.exact), {c.problem}, c.what);
    }
}

TEST(InspectVerdict, OneRuleForBothReservedWordsListsEachWordThatIsOff)
{
    const bytes abc = abc_image();
    struct reserved_case {
        const char* what;
        bytes image;
        std::vector<listed> want;
    };
    const reserved_case cases[] = {
        {"reservedA alone", with_word(abc, 24, 1), {{boot_header_check::reserved_a, 0, 1}}},
        {"reservedB alone", with_word(abc, 28, 0x00010000u), {{boot_header_check::reserved_b, 0, 0x00010000u}}},
        {"both",
         with_word(with_word(abc, 24, 0xFFFFFFFFu), 28, 2),
         {{boot_header_check::reserved_a, 0, 0xFFFFFFFFu}, {boot_header_check::reserved_b, 0, 2}}},
    };
    for (const auto& c : cases) {
        expect_listed(verdict_for(c.image), c.want, c.what);
    }
}

// The list follows the checker's rule bits, not a second judgement of the
// decoded words: a rule reported broken over words that read right is still
// listed, under each field it covers.
TEST(InspectVerdict, ARuleTheCheckerFoundBrokenIsListedWhateverTheDecodedWords)
{
    const bytes abc = abc_image();
    boot_check_context context;
    boot_check_init(&context);
    boot_check_update(&context, abc.data(), abc.size());
    ASSERT_EQ(boot_check_finish(&context, nullptr), 0u);
    boot_header header{};
    boot_header_decode(abc.data(), &header);
    const inspect_verdict_facts facts{abc.size(), true, true, context.crc};
    inspect_verdict_problems problems;
    inspect_verdict_list(BOOT_CHECK_FIXED_ONE_B | BOOT_CHECK_RESERVED, &context, &header, &facts, &problems);
    expect_listed(problems,
                  {{boot_header_check::fixed_one_b, 1, 1},
                   {boot_header_check::reserved_a, 0, 0},
                   {boot_header_check::reserved_b, 0, 0}},
                  "rules over good words");
}

TEST(InspectVerdict, ZeroFillProblemNamesTheFirstNonzeroByteAndTheCount)
{
    const bytes image = with_byte(with_byte(abc_image(), 36 + 10, 0x01), 36 + 500, 0x02);
    const inspect_verdict_problems problems = verdict_for(image);
    ASSERT_EQ(problems.count, 1u);
    EXPECT_EQ(problems.items[0].check, boot_header_check::zero_fill);
    EXPECT_EQ(problems.items[0].offset, 36u + 10u);
    EXPECT_EQ(problems.items[0].count, 2u);
    EXPECT_EQ(problems.items[0].found, 1u);
}

TEST(InspectVerdict, EveryRuleBrokenAtOnceIsListedInOrder)
{
    // 2000 bytes of 0xFF but a payloadSize of 4: the payload FF FF FF FF
    // cancels the CRC's initial value, so the computed CRC is 0, against
    // 0xFFFFFFFF in the header, and 972 bytes follow the payload.
    const bytes image = with_word(bytes(2000, 0xFF), 12, 4);
    const inspect_verdict_problems problems = verdict_for(image);
    expect_listed(problems,
                  {
                      {boot_header_check::magic, 0x52444849u, 0xFFFFFFFFu},
                      {boot_header_check::fixed_one_a, 1, 0xFFFFFFFFu},
                      {boot_header_check::fixed_one_b, 1, 0xFFFFFFFFu},
                      {boot_header_check::payload_offset, 1024, 0xFFFFFFFFu},
                      {boot_header_check::reserved_a, 0, 0xFFFFFFFFu},
                      {boot_header_check::reserved_b, 0, 0xFFFFFFFFu},
                      {boot_header_check::zero_fill, 0, 0xFF},
                      {boot_header_check::image_length, 1028, 2000},
                      {boot_header_check::payload_crc, 0, 0xFFFFFFFFu},
                  },
                  "every rule");
    ASSERT_EQ(problems.count, 9u);
    EXPECT_EQ(problems.items[6].offset, 36u);
    EXPECT_EQ(problems.items[6].count, 988u);
}

} // namespace
