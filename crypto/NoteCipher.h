#pragma once
// The notebook's entry into cryptography: the encrypted file format of notes,
// check files, protected external files and record files, and the encoding of
// the names stored in a notebook.
//
// Name encoding: EncodeName shifts every UTF-16 unit by a fixed pseudo-random
// sequence (restarted for every call, so a name always encodes the same way
// and can be found on disk by encoding it) and writes the result with
// EncodeBase64Text. It hides names from a folder listing; it is not
// encryption. Only U+0001..U+00FF survive the round trip: a unit above U+00FF
// decodes 255 code points lower (a surrogate may come back as U+FFFD), so the
// notebook must refuse such names before they reach the disk. The encoded forms
// are an on-disk format and must never change.

#include "platform/rtl/SysUtils.h"

namespace crypto {

rtl::String EncodeName(std::u16string_view name);
rtl::String DecodeName(std::u16string_view encoded);

// The shift alone (same length as the input); exposed for the fixed names that
// are stored already encoded and for tests.
rtl::String ScrambleText(std::u16string_view text);
rtl::String UnscrambleText(std::u16string_view text);

}  // namespace crypto
