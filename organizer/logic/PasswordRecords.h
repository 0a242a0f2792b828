#pragma once
// The password manager's two plain streams: the entries record stream and the
// group-list text. Standard library and platform/rtl only (the fuzz target builds it).
//
// Entries stream, integers little-endian, no header, padding or trailer:
//   int32 N, then N records of
//     int32 group, uint8 deleted (0/1),
//     six strings (int32 count of UTF-16 units, then the units): title,
//     username, password, url, email, info
// so a record takes 29 + 2 * (sum of the six lengths) bytes. An empty list is
// never written (the caller shreds the file instead).
//
// Group list: one line per user group, "name¬icon" in Windows-1252 (¬ = 0xAC),
// each line ended by CR LF, no byte-order mark. Reading honours a byte-order
// mark, splits a line at its first "¬" and reads at most 9 characters of icon;
// a line without "¬", or whose icon is not a number of 0 or more, gets icon 4.
//
// TPasswordRecordReader checks every count against what is left before trusting
// it and refuses trailing bytes: a damaged stream is an error, never a shorter list.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace organizer {

// One entry as the file knows it. group: 1 trash, 2 no user group, 3+ user group.
struct TPasswordRecord {
    std::int32_t group = 2;
    bool deleted = false;
    rtl::String title, username, password, url, email, info;
};

class EPasswordFileError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

class TPasswordRecordReader {
public:
    // Raises EPasswordFileError when the stream is short, a count is negative or
    // beyond what is left, or bytes follow the last record.
    static std::vector<TPasswordRecord> Read(std::span<const std::uint8_t> plain);
};

std::vector<std::uint8_t> WritePasswordRecords(const std::vector<TPasswordRecord>& entries);

// One line of a group list.
struct TGroupLine {
    rtl::String name;
    int icon = 4;
};

inline constexpr char16_t kGroupSeparator = u'\u00AC';  // "¬"

TGroupLine ParseGroupLine(std::u16string_view line);
rtl::String FormatGroupLine(const TGroupLine& group);
// The lines of a decrypted group-list file (byte-order mark honoured).
std::vector<rtl::String> ReadGroupListLines(std::span<const std::uint8_t> bytes);
// The Windows-1252 bytes of the lines, each ended by CR LF.
std::vector<std::uint8_t> WriteGroupList(const std::vector<TGroupLine>& groups);

}  // namespace organizer
