#include "inspect/json_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

constexpr char s_base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The length of the valid UTF-8 sequence of two bytes or more at `i`, or 0
// when the byte there starts none.
std::size_t json_text_sequence_length(const std::string& text, std::size_t i)
{
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    bool valid = length != 0 && c <= 0xF4 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
        valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (valid && length >= 3) {
        const auto second = static_cast<unsigned char>(text[i + 1]);
        valid = !(c == 0xE0 && second < 0xA0) && !(c == 0xED && second >= 0xA0) && !(c == 0xF0 && second < 0x90) &&
                !(c == 0xF4 && second >= 0x90);
    }
    return valid ? length : 0;
}

bool json_text_is_utf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = json_text_sequence_length(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace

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
        } else if (const std::size_t length = json_text_sequence_length(text, i); length != 0) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

std::string json_text_exact_bytes(const std::string& text)
{
    if (json_text_is_utf8(text)) {
        return "null";
    }
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const std::size_t left = text.size() - i;
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << 16;
        if (left > 1) {
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8;
        }
        if (left > 2) {
            group |= static_cast<unsigned char>(text[i + 2]);
        }
        out += s_base64Digits[(group >> 18) & 63];
        out += s_base64Digits[(group >> 12) & 63];
        out += left > 1 ? s_base64Digits[(group >> 6) & 63] : '=';
        out += left > 2 ? s_base64Digits[group & 63] : '=';
    }
    return out + "\"";
}

std::string json_text_name(const char* name)
{
    return name != nullptr ? json_text_string(name) : std::string("null");
}

std::string json_text_exact_name(const char* name)
{
    return name != nullptr ? json_text_exact_bytes(name) : std::string("null");
}
