/*
 * Builds the literal in one pass from left to right; each step writes an escape, a plain byte, a
 * whole UTF-8 sequence or a replacement, and moves i past the bytes it used.
 */
#include "inspect/json_text.h"

#include <cstddef>
#include <cstdio>

// JSON strings are UTF-8: valid sequences pass through, anything else in a
// path becomes U+FFFD, and control characters are escaped.
std::string json_text_string(const std::string& text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // 0xC0 and 0xC1 could only begin overlong forms, so they get length 0, like a lone
            // continuation byte.
            const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
            bool valid = length != 0 && c <= 0xF4 && i + length <= text.size();
            for (std::size_t k = 1; valid && k < length; ++k) {
                valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            }
            if (valid && length >= 3) {
                const auto second = static_cast<unsigned char>(text[i + 1]);
                // The second byte settles these cases: E0 80 would be overlong, ED A0 begins the
                // surrogate U+D800, and F4 90 lies above U+10FFFF.
                valid = !(c == 0xE0 && second < 0xA0) && !(c == 0xED && second >= 0xA0) &&
                        !(c == 0xF0 && second < 0x90) && !(c == 0xF4 && second >= 0x90);
            }
            if (valid) {
                out.append(text, i, length);
                i += length;
            } else {
                // Only one byte is skipped, so a cut-off E2 82 at the end gives two replacements.
                out += "\\ufffd";
                ++i;
            }
        }
    }
    return out + "\"";
}
