#pragma once
// The string form shared by the organizer's record files: a signed 32-bit count
// of UTF-16 code units, then the units, little-endian, no terminator. Also the
// text form of the organizer's small text files (group lists, imported text
// exports). Standard library and platform/rtl only, so the fuzz targets build it.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/rtl/BinaryIO.h"
#include "platform/rtl/SysUtils.h"

namespace organizer {

// Called with what is wrong when a record string cannot be read; must raise.
using TDamagedHandler = void (*)(const std::string& what);

// Reads one string; a negative count or one past the end goes to damaged
// before anything is allocated.
rtl::String ReadRecordString(rtl::TBinaryReader& in, const char* field, TDamagedHandler damaged);
void WriteRecordString(rtl::TBinaryWriter& out, const rtl::String& s);

// The text of a whole text file: a UTF-8 (EF BB BF) or UTF-16 (FF FE, FE FF)
// byte-order mark selects that encoding, otherwise the bytes are Windows-1252.
rtl::String DecodeTextFile(std::span<const std::uint8_t> bytes);
// The lines of a text: CR LF, LF or CR end a line; a final line break adds no line.
std::vector<rtl::String> SplitTextLines(std::u16string_view text);

}  // namespace organizer
