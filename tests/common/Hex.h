#pragma once
// Hexadecimal text for test vectors. Hex() takes the forms test vectors are
// printed in (either case, groups separated by blanks or line breaks) and
// refuses anything else, so a mistyped vector fails loudly instead of quietly
// losing a digit. ToHex() writes lower case unless asked for upper.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vktest {

inline int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Raises std::invalid_argument for a character that is neither a digit nor
// white space, and for an odd number of digits.
inline std::vector<std::uint8_t> Hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    int high = -1;
    for (char c : text) {
        const int v = HexDigit(c);
        if (v < 0) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
            throw std::invalid_argument("not a hex digit in \"" + std::string(text) + "\"");
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits in \"" + std::string(text) + "\"");
    return out;
}

inline std::string ToHex(const void* data, std::size_t size, bool upper = false) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::string s;
    s.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
inline std::string ToHex(const std::vector<std::uint8_t>& bytes, bool upper = false) {
    return ToHex(bytes.data(), bytes.size(), upper);
}
inline std::string ToHex(std::string_view bytes, bool upper = false) {
    return ToHex(bytes.data(), bytes.size(), upper);
}

}  // namespace vktest
