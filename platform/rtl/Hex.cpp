/*
 * Turns bytes into hex digits by table lookup, and parses digits back by holding the high half of
 * a byte until its low half arrives. The pointer form of the encoder forwards to the span form.
 * Decoding fills a local vector, so a throw discards whatever was decoded so far.
 */
#include "platform/rtl/Hex.h"

#include "platform/rtl/SysUtils.h"

namespace rtl {

namespace {

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string HexEncode(std::span<const std::uint8_t> Data, THexCase Case) {
    const char* digits = Case == THexCase::hcUpper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out(Data.size() * 2, '\0');
    for (std::size_t i = 0; i < Data.size(); ++i) {
        out[2 * i] = digits[Data[i] >> 4];
        out[2 * i + 1] = digits[Data[i] & 15];
    }
    return out;
}

std::string HexEncode(const void* Data, std::size_t Size, THexCase Case) {
    return HexEncode(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(Data), Size), Case);
}

std::vector<std::uint8_t> HexDecode(std::string_view Text, THexInput Input) {
    std::vector<std::uint8_t> out;
    out.reserve(Text.size() / 2);
    // -1 means no half is pending; otherwise this is the first digit's value. For "4F", 4 is held,
    // then 4 << 4 | 15 gives 0x4F. A skipped blank leaves it alone, so a blank may even split a
    // pair.
    int high = -1;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const int v = DigitValue(Text[i]);
        if (v < 0) {
            if (Input == THexInput::hiSkipBlanks && IsBlank(Text[i])) continue;
            throw EConvertError("Invalid hexadecimal text: character " + std::to_string(i + 1) +
                                " is not a hex digit");
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0)
        throw EConvertError("Invalid hexadecimal text: odd number of digits");
    return out;
}

}  // namespace rtl
