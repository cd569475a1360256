// The mapping walks boot_header_fields, whose entries carry the checker's rule
// bit beside the report's check, so a field and its rule are named once.
#include "inspect/inspect_verdict.h"

namespace {

constexpr int inspect_verdict_check_index(boot_header_check check)
{
    return static_cast<int>(check);
}

// inspect_verdict_list walks the table for the fixed values, so it lists
// problems in enum order only while the fixed-value fields, in table order,
// carry the checks between the short-image one and the zero fill, and any
// other field's check comes after the image length.
constexpr bool inspect_verdict_table_follows_check_order()
{
    int next = inspect_verdict_check_index(boot_header_check::image_length_at_least_header) + 1;
    for (const boot_header_field& field : boot_header_fields) {
        if (field.fixedValue) {
            if (!field.check || inspect_verdict_check_index(*field.check) != next) {
                return false;
            }
            ++next;
        } else if (field.check && inspect_verdict_check_index(*field.check) <=
                                      inspect_verdict_check_index(boot_header_check::image_length)) {
            return false;
        }
    }
    return next == inspect_verdict_check_index(boot_header_check::zero_fill);
}

static_assert(inspect_verdict_table_follows_check_order(),
              "boot_header_fields and boot_header_check disagree on the order");

// Every rule the checker has reaches the list: through a field of the table,
// or as the zero fill or the length, which no single field carries. A field
// with a check and no rule would never be listed.
constexpr bool inspect_verdict_table_covers_every_rule()
{
    std::uint32_t covered = BOOT_CHECK_TRUNCATED | BOOT_CHECK_ZERO_FILL;
    for (const boot_header_field& field : boot_header_fields) {
        if (field.check.has_value() != (field.rule != 0)) {
            return false;
        }
        covered |= field.rule;
    }
    return covered == (BOOT_CHECK_TRUNCATED | BOOT_CHECK_MAGIC | BOOT_CHECK_FIXED_ONE_A | BOOT_CHECK_FIXED_ONE_B |
                       BOOT_CHECK_PAYLOAD_OFFSET | BOOT_CHECK_RESERVED | BOOT_CHECK_ZERO_FILL | BOOT_CHECK_CRC);
}

static_assert(inspect_verdict_table_covers_every_rule(), "a rule of the checker has no place in the problem list");

void inspect_verdict_add(inspect_verdict_problems* problems, const inspect_verdict_problem& problem)
{
    if (problems->count < inspect_verdict_max_problems) {
        problems->items[problems->count++] = problem;
    }
}

} // namespace

std::uint32_t inspect_verdict_rule(const inspect_verdict_problem* problem, std::uint32_t rules)
{
    switch (problem->check) {
    case boot_header_check::image_length_at_least_header:
    case boot_header_check::image_length:
        return rules & BOOT_CHECK_TRUNCATED;
    case boot_header_check::zero_fill:
        return BOOT_CHECK_ZERO_FILL;
    case boot_header_check::slot_fill:
        return 0;
    default:
        break;
    }
    const boot_header_field* field = boot_header_check_field(problem->check);
    return field != nullptr ? field->rule : 0;
}

const char* inspect_verdict_rule_name(std::uint32_t rule)
{
    switch (rule) {
    case BOOT_CHECK_TRUNCATED:
        return "BOOT_CHECK_TRUNCATED";
    case BOOT_CHECK_MAGIC:
        return "BOOT_CHECK_MAGIC";
    case BOOT_CHECK_FIXED_ONE_A:
        return "BOOT_CHECK_FIXED_ONE_A";
    case BOOT_CHECK_FIXED_ONE_B:
        return "BOOT_CHECK_FIXED_ONE_B";
    case BOOT_CHECK_PAYLOAD_OFFSET:
        return "BOOT_CHECK_PAYLOAD_OFFSET";
    case BOOT_CHECK_RESERVED:
        return "BOOT_CHECK_RESERVED";
    case BOOT_CHECK_ZERO_FILL:
        return "BOOT_CHECK_ZERO_FILL";
    case BOOT_CHECK_CRC:
        return "BOOT_CHECK_CRC";
    default:
        return nullptr;
    }
}

void inspect_verdict_list(std::uint32_t broken, const boot_check_context* context, const boot_header* header,
                          const inspect_verdict_facts* facts, inspect_verdict_problems* problems)
{
    problems->count = 0;
    if (facts->imageLength < boot_header_size) {
        // The checker also judges the words it reached, but a report on a
        // file this short has nothing to show beyond its length.
        inspect_verdict_add(
            problems, {boot_header_check::image_length_at_least_header, boot_header_size, facts->imageLength, 0, 0});
        return;
    }
    // One rule covers both reserved words; the report names the word that
    // is off, or both. Should the words decoded here ever disagree with the
    // checker's, a broken rule is still listed, under each of its fields,
    // so that it never reads as valid.
    std::uint32_t listed = 0;
    for (const boot_header_field& field : boot_header_fields) {
        if (field.fixedValue && (broken & field.rule) != 0 && header->*field.member != *field.fixedValue) {
            inspect_verdict_add(problems, {*field.check, *field.fixedValue, header->*field.member, 0, 0});
            listed |= field.rule;
        }
    }
    for (const boot_header_field& field : boot_header_fields) {
        if (field.fixedValue && (broken & field.rule & ~listed) != 0) {
            inspect_verdict_add(problems, {*field.check, *field.fixedValue, header->*field.member, 0, 0});
        }
    }
    if ((broken & BOOT_CHECK_ZERO_FILL) != 0) {
        inspect_verdict_add(problems, {boot_header_check::zero_fill, 0, context->fillFirstValue,
                                       context->fillFirstOffset, context->fillNonzero});
    }

    // 64-bit arithmetic: a claimed size near 2^32 must not wrap. The checker
    // ignores what follows the payload, as a flash slot is larger than its
    // image; a file holds the image alone, so the length must be exact. In a
    // slot, the image must fit and the rest of the slot be erased instead.
    const std::uint64_t expected_length = boot_header_size + std::uint64_t{header->payloadSize};
    const std::uint64_t slot_size = facts->layout.slotSize;
    if (slot_size != 0) {
        if (expected_length > slot_size) {
            inspect_verdict_add(problems, {boot_header_check::image_length, slot_size, expected_length, 0, 0});
        } else if ((broken & BOOT_CHECK_TRUNCATED) != 0) {
            inspect_verdict_add(problems, {boot_header_check::image_length, expected_length, facts->imageLength, 0, 0});
        }
        if (facts->slotFillDiffering != 0) {
            inspect_verdict_add(problems, {boot_header_check::slot_fill, facts->layout.fill, facts->slotFillFirstValue,
                                           facts->slotFillFirstOffset, facts->slotFillDiffering});
        }
    } else if ((broken & BOOT_CHECK_TRUNCATED) != 0 || !facts->imageLengthExact ||
               facts->imageLength != expected_length) {
        inspect_verdict_add(problems, {boot_header_check::image_length, expected_length, facts->imageLength, 0, 0});
    }
    for (const boot_header_field& field : boot_header_fields) {
        // The checker's register holds the CRC over the whole payload and
        // its zero fill once it judged the CRC at all.
        if (!field.fixedValue && (broken & field.rule) != 0) {
            inspect_verdict_add(problems, {*field.check, context->crc, header->*field.member, 0, 0});
        }
    }
}
