// JSON text for the inspector's reports: a byte string as a JSON string
// literal, and the exact bytes beside it where that literal cannot carry
// them. JSON strings are UTF-8, and the bytes come from paths, which any
// byte sequence can be; this module decides what a reader gets for each.
#pragma once

#include <string>

// `text` between double quotes: valid UTF-8 passes through, `"` and `\` are
// escaped, control characters become \u00XX, and every byte that does not
// start a valid sequence (overlong forms, surrogates, code points above
// U+10FFFF, cut-off sequences, lone continuation bytes) becomes \ufffd.
std::string json_text_string(const std::string& text);

// The JSON value that gives `text`'s bytes exactly when json_text_string
// cannot: null when `text` is valid UTF-8 (the string is then exact), else
// its bytes as a base64 string (RFC 4648, with padding).
std::string json_text_exact_bytes(const std::string& text);

// The same two for a name that may be absent (a buffer given no name): JSON
// null for both then.
std::string json_text_name(const char* name);
std::string json_text_exact_name(const char* name);
