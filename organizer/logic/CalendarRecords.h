#pragma once
// The plain stream of the calendar's repeating-events file: the reader and
// writer of its rule records. Standard library and platform/rtl only, so the
// fuzz target builds it without Qt.
//
// Layout, all integers little-endian, no header, version or trailer:
//   int32 N, then N records of
//     int32 L, L UTF-16LE units of Note
//     int32 Color, int32 Alarm, uint8 Bold, uint8 Italic,
//     int32 Hour, int32 Min, int32 LHour, int32 LMin,
//     double Day (days since 1899-12-30),
//     int32 repite, int32 tiporepite, int32 mesrepiteby, int32 every, int32 times,
//     7 x uint8 days (Sunday first), double hasta
// so a record takes 73 + 2 * L bytes. The rule's position in the list is not stored.
//
// TCalendarRuleReader checks every count against what is left before it trusts
// it and refuses a stream with bytes after the last record: a damaged stream is
// an error, never a shorter list.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace organizer {

struct TCalendarRuleRecord {
    rtl::String Note;
    std::int32_t Color = 0;
    std::int32_t Alarm = -1;
    bool Bold = false;
    bool Italic = false;
    std::int32_t Hour = 0, Min = 0, LHour = 0, LMin = 0;
    double Day = 0;
    std::int32_t repite = 0, tiporepite = 0, mesrepiteby = 0, every = 0, times = 0;
    std::array<std::uint8_t, 7> days{};
    double hasta = 0;
};

class ECalendarFileError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

class TCalendarRuleReader {
public:
    // The rules of a whole plain stream. Raises ECalendarFileError when the
    // stream is short, a count is negative or beyond what is left, or bytes follow.
    static std::vector<TCalendarRuleRecord> Read(std::span<const std::uint8_t> plain);
};

// The plain stream of the rules, in list order. The caller shreds the file
// instead of writing when there are none.
std::vector<std::uint8_t> WriteCalendarRules(const std::vector<TCalendarRuleRecord>& rules);

}  // namespace organizer
