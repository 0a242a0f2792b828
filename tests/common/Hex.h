#pragma once
// Hexadecimal text for test vectors, over the runtime's codec. Hex() takes the
// forms test vectors are printed in (either case, groups separated by blanks or
// line breaks) and refuses anything else, so a mistyped vector fails loudly
// instead of quietly losing a digit. ToHex() writes lower case unless asked for
// upper.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Hex.h"
#include "platform/rtl/SysUtils.h"

namespace vktest {

// Raises std::invalid_argument for a character that is neither a digit nor
// white space, and for an odd number of digits.
inline std::vector<std::uint8_t> Hex(std::string_view text) {
    try {
        return rtl::HexDecode(text, rtl::THexInput::hiSkipBlanks);
    } catch (const rtl::EConvertError& e) {
        throw std::invalid_argument(std::string(e.what()) + " in \"" + std::string(text) + "\"");
    }
}

inline std::string ToHex(const void* data, std::size_t size, bool upper = false) {
    return rtl::HexEncode(data, size, upper ? rtl::THexCase::hcUpper : rtl::THexCase::hcLower);
}
inline std::string ToHex(const std::vector<std::uint8_t>& bytes, bool upper = false) {
    return ToHex(bytes.data(), bytes.size(), upper);
}
inline std::string ToHex(std::string_view bytes, bool upper = false) {
    return ToHex(bytes.data(), bytes.size(), upper);
}

}  // namespace vktest
