// libFuzzer target: the load-address parser against an oracle built on the C
// library's strtoull, with the tool's 32-bit rules applied on top: a
// magnitude beyond 32 bits gives 0xFFFFFFFF, otherwise a minus sign negates
// modulo 2^32.
#include "programs/glimbrel/load_address.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::uint32_t strtoull_oracle(const char* text)
{
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)) != 0) {
        ++p;
    }
    const bool negative = *p == '-';
    errno = 0;
    const unsigned long long value = std::strtoull(text, nullptr, 0);
    if (errno == ERANGE) {
        return 0xFFFFFFFFu;
    }
    // strtoull negates in 64 bits; undo that to see the magnitude.
    const unsigned long long magnitude = negative ? 0ull - value : value;
    if (magnitude > 0xFFFFFFFFull) {
        return 0xFFFFFFFFu;
    }
    const auto word = static_cast<std::uint32_t>(magnitude);
    return negative ? 0u - word : word;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An argument ends at its first NUL, as it does on a command line.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* argument = text.c_str();
    if (load_address_parse(argument) != strtoull_oracle(argument)) {
        std::abort();
    }
    return 0;
}
