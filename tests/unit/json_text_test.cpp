// JSON string literals from arbitrary bytes: what a JSON reader receives for
// each kind of byte sequence a path can hold, written out by hand.
#include "inspect/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Both tests share this row type. `json` is the whole expected return value, so it includes the
// outer quotes of a literal, while a bare null stands without them.
struct json_string_case {
    const char* what;
    // Holds a std::string because a row may contain a zero byte: the NUL row passes its length, 3,
    // since construction from the bare literal would stop after "a".
    std::string text;
    std::string json;
};

TEST(JsonTextString, EscapesWhatJsonNeedsAndReplacesWhatIsNotUtf8)
{
    // Some literals are split because a \x escape takes in every hex digit after it: "\x82b" would
    // be one oversized escape, not 82 and then "b".
    const json_string_case cases[] = {
        {"empty", "", "\"\""},
        {"plain ASCII", "dir/boot image-1.bin", "\"dir/boot image-1.bin\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"NUL", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"control characters", "\x01\t\n\x1f", "\"\\u0001\\u0009\\u000a\\u001f\""},
        {"space and DEL pass", " \x7f~", "\" \x7f~\""},
        {"2-byte sequences", "\xC2\x80\xC2\xA9\xDF\xBF", "\"\xC2\x80\xC2\xA9\xDF\xBF\""},
        {"3-byte sequences", "\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
         "\"\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\""},
        {"4-byte sequences", "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
         "\"\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\""},
        {"overlong 2-byte", "\xC0\x80\xC1\xBF", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"overlong 3-byte", "\xE0\x80\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"overlong 4-byte", "\xF0\x80\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"surrogates",
         "\xED\xA0\x80"
         "\xED\xBF\xBF",
         "\"\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"lead bytes F5 to FF",
         "\xF5\x80\x80\x80"
         "\xF8"
         "\xFE"
         "\xFF",
         "\"\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"cut off at the end", "a\xE2\x82", "\"a\\ufffd\\ufffd\""},
        {"4-byte cut off at the end", "\xF0\x9F\x98", "\"\\ufffd\\ufffd\\ufffd\""},
        {"cut off mid-string",
         "\xE2\x82"
         "b\xC2"
         "c",
         "\"\\ufffd\\ufffdb\\ufffdc\""},
        {"lone continuation bytes",
         "\x80"
         "a\xBF",
         "\"\\ufffda\\ufffd\""},
        {"valid after invalid", "\xFF\xC3\xA9", "\"\\ufffd\xC3\xA9\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_text_string(c.text), c.json) << c.what;
    }
}

// The exact bytes beside the string: null whenever the string is already
// exact, else base64 with padding (the values are Python's base64 module's).
TEST(JsonTextExactBytes, IsNullForUtf8AndBase64OtherwiseWithEveryPadding)
{
    // One bad byte puts the whole string in base64, good bytes included: "foo\x80" starts with
    // Zm9v, which is "foo". For 61 FF the 16 bits split into 011000, 011111 and 1111 padded to
    // 111100, giving Y, f, 8 and one pad.
    const json_string_case cases[] = {
        {"empty", "", "null"},
        {"plain ASCII with controls", "a\nb\"c", "null"},
        {"valid UTF-8", "caf\xC3\xA9 \xF0\x9F\x98\x80", "null"},
        {"one byte, two pads", "\xFF", "\"/w==\""},
        {"two bytes, one pad", "a\xFF", "\"Yf8=\""},
        {"the other of the two", "a\xFE", "\"Yf4=\""},
        {"three bytes, no pad", "\xFF\xFE\xFD", "\"//79\""},
        {"lone continuation byte", "foo\x80", "\"Zm9vgA==\""},
        {"cut-off sequence", "\xC3", "\"ww==\""},
        {"surrogate", "fooba\xED\xA0\x80", "\"Zm9vYmHtoIA=\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_text_exact_bytes(c.text), c.json) << c.what;
    }
}

} // namespace
