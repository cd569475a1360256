// JSON text for the inspector's report: a byte string as a JSON string
// literal. JSON strings are UTF-8, and the bytes come from paths, which any
// byte sequence can be; this module decides what a reader gets for each.
#pragma once

#include <string>

// `text` between double quotes: valid UTF-8 passes through, `"` and `\` are
// escaped, control characters become \u00XX, and every byte that does not
// start a valid sequence (overlong forms, surrogates, code points above
// U+10FFFF, cut-off sequences, lone continuation bytes) becomes \ufffd.
std::string json_text_string(const std::string& text);
