#include "crypto/NoteCipher.h"

#include <cstdint>

#include "crypto/base64.h"

namespace crypto {

namespace {

// The shift sequence: a 32-bit linear congruential generator restarted from a
// fixed seed for every name. Its draws are part of every stored name, so the
// constants and the way a draw is scaled to 0..98 must never change. The
// generator is private to the name encoding, so nothing else can disturb it.
class TNameShiftGenerator {
public:
    int Next() {
        FState = FState * 134775813u + 1u;
        return static_cast<int>((static_cast<std::uint64_t>(FState) * 99u) >> 32);
    }

private:
    std::uint32_t FState = 0x07B5E913u;
};

}  // namespace

rtl::String ScrambleText(std::u16string_view text) {
    TNameShiftGenerator gen;
    rtl::String out;
    out.reserve(text.size());
    for (char16_t c : text) {
        long v = static_cast<long>(c) + gen.Next();
        if (v > 255) v -= 255;
        out.push_back(static_cast<char16_t>(v));
    }
    return out;
}

rtl::String UnscrambleText(std::u16string_view text) {
    TNameShiftGenerator gen;
    rtl::String out;
    out.reserve(text.size());
    for (char16_t c : text) {
        long w = static_cast<long>(c) - gen.Next();
        if (w < 1) w += 255;
        out.push_back(static_cast<char16_t>(w));
    }
    return out;
}

rtl::String EncodeName(std::u16string_view name) {
    return EncodeBase64Text(ScrambleText(name));
}

rtl::String DecodeName(std::u16string_view encoded) {
    return UnscrambleText(DecodeBase64Text(encoded));
}

}  // namespace crypto
