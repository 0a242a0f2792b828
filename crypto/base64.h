#pragma once
// The text form of the names stored in a notebook: base64 of the UTF-8 bytes,
// with line breaks every 76 characters, rewritten so that the result is a
// valid file name on every system ("/" "+" "=" CR LF become "#" "&" "@" "-" "_").
//
// These strings are an on-disk format: notebooks written earlier name their
// files this way, so the output must never change. Neither routine raises on
// any input; the decoder skips every character outside the base64 alphabet.
//
// (This is the name encoding's helper, not the cipher library's base64 stream
// converter, which lives in its own module.)

#include "platform/rtl/SysUtils.h"

namespace crypto {

// UTF-8 bytes of text -> substituted base64 (only A-Z a-z 0-9 # & @ - _).
rtl::String EncodeBase64Text(std::u16string_view text);
// Inverse of EncodeBase64Text; accepts the text with or without its "-_" breaks.
// Bytes that are not valid UTF-8 decode to U+FFFD.
rtl::String DecodeBase64Text(std::u16string_view encoded);

}  // namespace crypto
