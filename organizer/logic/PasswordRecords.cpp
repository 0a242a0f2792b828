/*
 * Turns password entries and group lines into bytes and back. Entries are read in one strict pass:
 * the count is checked against the bytes left, fields are taken in the order the writer puts them,
 * and a fault found on the way goes to Damaged, which throws, so a caller gets the whole list or
 * an exception. Group lines are parsed leniently and fall back to the default icon.
 */
#include "organizer/logic/PasswordRecords.h"

#include <string>

#include "organizer/logic/RecordStrings.h"
#include "platform/rtl/BinaryIO.h"

namespace organizer {

namespace {

// A record's fixed part beside its texts: group, flag and six lengths.
constexpr std::uint64_t kFixedRecordBytes = 4 + 1 + 6 * 4;

[[noreturn]] void Damaged(const std::string& what) {
    throw EPasswordFileError("The Password Manager records file is damaged: " + what);
}

}  // namespace

std::vector<TPasswordRecord> TPasswordRecordReader::Read(std::span<const std::uint8_t> plain) {
    rtl::TBinaryReader in(plain);
    std::vector<TPasswordRecord> records;
    try {
        const std::int32_t count = in.ReadI32();
        if (count < 0) Damaged("negative entry count");
        // A record with six empty texts takes 29 bytes, so a count of 3 needs at least 87 left.
        // This keeps the reserve below in proportion to the real input.
        if (static_cast<std::uint64_t>(count) * kFixedRecordBytes > in.Remaining())
            Damaged("more entries announced than it holds");
        records.reserve(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) {
            TPasswordRecord r;
            r.group = in.ReadI32();
            r.deleted = in.ReadBool();
            r.title = ReadRecordString(in, "a title", Damaged);
            r.username = ReadRecordString(in, "a user name", Damaged);
            r.password = ReadRecordString(in, "a password", Damaged);
            r.url = ReadRecordString(in, "a URL", Damaged);
            r.email = ReadRecordString(in, "an e-mail address", Damaged);
            r.info = ReadRecordString(in, "the notes", Damaged);
            records.push_back(std::move(r));
        }
    } catch (const rtl::EShortReadError&) {
        // What Damaged throws inside the try is not a short-read error, so it passes this handler
        // with its own message.
        Damaged("it ends inside an entry");
    }
    if (in.Remaining() != 0) Damaged("bytes follow the last entry");
    return records;
}

std::vector<std::uint8_t> WritePasswordRecords(const std::vector<TPasswordRecord>& entries) {
    std::vector<std::uint8_t> bytes;
    rtl::TBinaryWriter out(bytes);
    out.WriteI32(static_cast<std::int32_t>(entries.size()));
    for (const TPasswordRecord& r : entries) {
        out.WriteI32(r.group);
        out.WriteBool(r.deleted);
        // Must match the order in Read: the stream doesn't name its fields, so a swap on one side
        // would misplace texts unnoticed.
        for (const rtl::String* s : {&r.title, &r.username, &r.password, &r.url, &r.email, &r.info})
            WriteRecordString(out, *s);
    }
    return bytes;
}

TGroupLine ParseGroupLine(std::u16string_view line) {
    TGroupLine g;
    const auto cut = line.find(kGroupSeparator);
    if (cut == std::u16string_view::npos) {
        g.name = rtl::String(line);
        return g;
    }
    g.name = rtl::String(line.substr(0, cut));
    // Nine digits always fit an int; "Mail¬1234567890" gives 123456789. A separator at the line's
    // end gives an empty view, not an error.
    const std::u16string_view digits = line.substr(cut + 1, 9);
    if (digits.empty()) return g;
    int value = 0;
    for (char16_t c : digits) {
        // The icon is set only after every character passes, so "Mail¬12x" keeps 4, not 12.
        if (c < u'0' || c > u'9') return g;
        value = value * 10 + (c - u'0');
    }
    g.icon = value;
    return g;
}

rtl::String FormatGroupLine(const TGroupLine& group) {
    return group.name + kGroupSeparator + rtl::Utf8ToUtf16(std::to_string(group.icon));
}

std::vector<rtl::String> ReadGroupListLines(std::span<const std::uint8_t> bytes) {
    return SplitTextLines(DecodeTextFile(bytes));
}

std::vector<std::uint8_t> WriteGroupList(const std::vector<TGroupLine>& groups) {
    std::vector<std::uint8_t> bytes;
    for (const TGroupLine& g : groups) {
        const rtl::AnsiString line = rtl::UnicodeToAnsi(FormatGroupLine(g));
        bytes.insert(bytes.end(), line.begin(), line.end());
        bytes.push_back('\r');
        bytes.push_back('\n');
    }
    return bytes;
}

}  // namespace organizer
