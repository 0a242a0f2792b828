#include "crypto/base64.h"

#include <string>

namespace crypto {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Line length of the encoded text; the break pair is counted over the whole
// output, so a result of exactly 76 characters still ends with it.
constexpr std::size_t kLineLength = 76;

// The substitutions that turn base64 into a file name. Each source character
// maps to a target that is not itself a source, so the order of the
// replacements does not matter.
char16_t FileNameChar(char c) {
    switch (c) {
        case '\r': return u'-';
        case '\n': return u'_';
        case '/': return u'#';
        case '+': return u'&';
        case '=': return u'@';
        default: return static_cast<char16_t>(c);
    }
}

// Value of a base64 digit, -1 for padding or anything outside the alphabet.
int DigitValue(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return c - u'a' + 26;
    if (c >= u'0' && c <= u'9') return c - u'0' + 52;
    if (c == u'+') return 62;
    if (c == u'/') return 63;
    return -1;
}

}  // namespace

rtl::String EncodeBase64Text(std::u16string_view text) {
    const std::string bytes = rtl::Utf16ToUtf8(text);
    std::string b64;
    b64.reserve((bytes.size() + 2) / 3 * 4 + (bytes.size() / 57 + 1) * 2);
    std::size_t lineCount = 0;
    auto put = [&](char c) {
        b64.push_back(c);
        if (++lineCount == kLineLength) {
            b64 += "\r\n";
            lineCount = 0;
        }
    };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    rtl::String result;
    result.reserve(b64.size());
    for (char c : b64) result.push_back(FileNameChar(c));
    return result;
}

rtl::String DecodeBase64Text(std::u16string_view encoded) {
    // Bits are collected digit by digit and a byte is emitted whenever eight
    // are available; padding and foreign characters contribute nothing, so a
    // name with its line breaks, without its padding or with stray characters
    // still decodes and nothing here can fail.
    std::string bytes;
    bytes.reserve(encoded.size() * 3 / 4);
    unsigned acc = 0;
    int bits = 0;
    for (char16_t c : encoded) {
        if (c == u'#') c = u'/';
        else if (c == u'&') c = u'+';
        const int d = DigitValue(c);
        if (d < 0) continue;
        acc = ((acc << 6) | static_cast<unsigned>(d)) & 0xFFFFu;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return rtl::Utf8ToUtf16(bytes);
}

}  // namespace crypto
