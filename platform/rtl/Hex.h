#pragma once
// Bytes as hexadecimal text and back: two digits per byte, most significant
// digit first, no prefix and no separators on output. This is the one hex
// codec of the program; self-test vectors, logs and tests all use it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

enum class THexCase { hcLower, hcUpper };

// What HexDecode does with characters that are not hex digits.
enum class THexInput {
    hiStrict,      // any such character raises
    hiSkipBlanks,  // spaces, tabs and line breaks between digits are ignored (grouped vectors)
};

std::string HexEncode(std::span<const std::uint8_t> Data, THexCase Case = THexCase::hcLower);
std::string HexEncode(const void* Data, std::size_t Size, THexCase Case = THexCase::hcLower);

// Accepts either case. Raises EConvertError for an odd number of digits or a
// character the input mode does not allow; nothing is returned half-decoded.
std::vector<std::uint8_t> HexDecode(std::string_view Text, THexInput Input = THexInput::hiStrict);

}  // namespace rtl
