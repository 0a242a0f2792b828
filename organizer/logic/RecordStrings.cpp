/*
 * Reads and writes counted UTF-16 strings for record streams, and turns text file bytes into
 * lines. A string's length is checked before its units are read, and the caller's handler picks
 * the exception for a bad one. For text files, DecodeTextFile comes first and SplitTextLines cuts
 * its result.
 */
#include "organizer/logic/RecordStrings.h"

#include "platform/rtl/Classes.h"

namespace organizer {

rtl::String ReadRecordString(rtl::TBinaryReader& in, const char* field, TDamagedHandler damaged) {
    const std::int32_t length = in.ReadI32();
    std::string problem;
    // The length is doubled in 64 bits, so a large one cannot wrap past the check; 5 units with 9
    // bytes left are refused.
    if (length < 0)
        problem = std::string("negative length of ") + field;
    else if (static_cast<std::uint64_t>(length) * 2 > in.Remaining())
        problem = std::string(field) + " runs past the end";
    if (!problem.empty()) {
        damaged(problem);
        throw rtl::Exception(problem);  // a handler that returned
    }
    rtl::String s;
    s.reserve(static_cast<std::size_t>(length));
    for (std::int32_t i = 0; i < length; ++i) s.push_back(static_cast<char16_t>(in.ReadU16()));
    return s;
}

void WriteRecordString(rtl::TBinaryWriter& out, const rtl::String& s) {
    out.WriteI32(static_cast<std::int32_t>(s.size()));
    for (char16_t unit : s) out.WriteU16(static_cast<std::uint16_t>(unit));
}

rtl::String DecodeTextFile(std::span<const std::uint8_t> bytes) {
    const auto n = bytes.size();
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return rtl::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()) + 3, n - 3));
    if (n >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        const bool little = bytes[0] == 0xFF;
        rtl::String s;
        s.reserve((n - 2) / 2);
        // Takes whole pairs only, so an odd last byte is dropped. After FF FE, the bytes 41 00
        // give 0x0041; after FE FF, 00 41 does.
        for (std::size_t i = 2; i + 1 < n; i += 2)
            s.push_back(static_cast<char16_t>(little ? bytes[i] | (bytes[i + 1] << 8) : (bytes[i] << 8) | bytes[i + 1]));
        return s;
    }
    return rtl::AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(bytes.data()), n));
}

std::vector<rtl::String> SplitTextLines(std::u16string_view text) {
    rtl::TStringList list;
    list.SetText(text);
    return std::move(list.Items());
}

}  // namespace organizer
