#pragma once
// Windows-1252 text read straight from a table's record (the contacts and
// calendar tables store single-byte text), as a string.

#include <QString>
#include <string_view>

namespace organizer {

// The text the bytes stand for, as the engine's fields give it
// (rtl::AnsiToUnicode), in one copy: bytes outside 0x80-0x9F stand for the
// same Latin-1 characters.
QString TextOfAnsi(std::string_view ansi);
// True when no byte of ansi is in 0x80-0x9F: then every byte stands for the
// Latin-1 character of its value (QString::fromLatin1 gives its text).
bool AnsiIsLatin1(std::string_view ansi);

}  // namespace organizer
