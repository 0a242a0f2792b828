#pragma once
// Readers of the plain-text exports of KeePass, KeePassX and Oubliette, one
// function per format over the lines of the file (SplitTextLines of
// DecodeTextFile). Standard library and platform/rtl only (fuzzed).
//
// Common rules: a line "begins with" a text compared exactly; "from character
// k" is 1-based and at most 999 characters; notes join lines with CR LF. Every
// entry comes back in group 2, not deleted. An entry whose fixed lines lie past
// the end of the file ends the import: the entries before it are returned and
// CutShort is set, so the caller can keep them and say so.

#include <string_view>
#include <vector>

#include "organizer/logic/PasswordRecords.h"

namespace organizer {

struct TPasswordImport {
    std::vector<TPasswordRecord> Entries;
    bool CutShort = false;
};

TPasswordImport ImportKeePassText(const std::vector<rtl::String>& lines);
TPasswordImport ImportKeePassXText(const std::vector<rtl::String>& lines);
TPasswordImport ImportOublietteText(const std::vector<rtl::String>& lines);

// The line from its k-th character (1-based), at most 999 characters.
rtl::String TextFrom(std::u16string_view line, int k);

}  // namespace organizer
