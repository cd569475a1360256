#include "programs/glimbrel/load_address.h"

namespace {

bool load_address_is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int load_address_digit_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return 36; // beyond every base
}

} // namespace

std::uint32_t load_address_parse(const char* text)
{
    const char* p = text;
    while (load_address_is_space(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && load_address_digit_value(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    // Saturating as soon as the magnitude leaves 32 bits keeps the
    // accumulator far from its own overflow, whatever the digit count.
    constexpr std::uint64_t limit = 0xFFFFFFFFu;
    std::uint64_t magnitude = 0;
    bool saturated = false;
    for (int digit = load_address_digit_value(*p); digit < base; digit = load_address_digit_value(*++p)) {
        if (!saturated) {
            magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
            saturated = magnitude > limit;
        }
    }
    if (saturated) {
        return 0xFFFFFFFFu;
    }
    const auto value = static_cast<std::uint32_t>(magnitude);
    return negative ? 0u - value : value;
}
