#pragma once
// Date and time values as the record files and the calendar store them: a double
// counting days since 1899-12-30 whose fraction is the time of day.
//
// Before 1899-12-30 the value is negative, and its fraction still carries the time
// of day as a magnitude: 1899-12-29 06:00 is -1.25 (day -1, then a quarter day
// further from zero). So a value splits into its day by truncation toward zero and
// its time by the absolute fraction; every routine here composes and splits values
// that way, including the day arithmetic, which a plain "+ n" would get wrong
// across zero. Names of months and days are English and fixed, whatever the locale.

#include <array>
#include <cstdint>

#include "platform/rtl/SysUtils.h"

namespace rtl {

using TDateTime = double;

constexpr int HoursPerDay = 24;
constexpr int MinsPerDay = 24 * 60;
constexpr int SecsPerDay = MinsPerDay * 60;
constexpr int MSecsPerDay = SecsPerDay * 1000;
// Day number of 1899-12-30 counted from 0001-01-01 as day 1.
constexpr int DateDelta = 693594;

// Fixed English names, index 0 = January / Sunday.
extern const std::array<const char16_t*, 12> EnglishLongMonthNames;
extern const std::array<const char16_t*, 12> EnglishShortMonthNames;
extern const std::array<const char16_t*, 7> EnglishLongDayNames;
extern const std::array<const char16_t*, 7> EnglishShortDayNames;

bool IsLeapYear(int year);
// Days of month (1..12) in year; 0 for a month outside 1..12.
int DaysInAMonth(int year, int month);
int DaysInAYear(int year);

// Years 1..9999; false (or EConvertError from the non-Try forms) for anything else.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);

void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec);

// Joins a date (its whole days) and a time (its fraction) with the sign rule above.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);
TDateTime DateOf(TDateTime value);  // the day at 00:00
TDateTime TimeOf(TDateTime value);  // the time of day in [0, 1)

int YearOf(TDateTime value);
int MonthOf(TDateTime value);
int DayOf(TDateTime value);
int HourOf(TDateTime value);
int MinuteOf(TDateTime value);
int SecondOf(TDateTime value);

// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);
// 1 = Monday .. 7 = Sunday (ISO order).
int DayOfTheWeek(TDateTime value);
// 1 for 1 January.
int DayOfTheYear(TDateTime value);

// Adds whole days / months / years and keeps the time of day. A month step that
// lands past the end of the target month ends on its last day (31 Jan + 1 = 28/29 Feb).
TDateTime IncDay(TDateTime value, int days = 1);
TDateTime IncWeek(TDateTime value, int weeks = 1);
TDateTime IncMonth(TDateTime value, int months = 1);
TDateTime IncYear(TDateTime value, int years = 1);
// Adds a span of time, carrying into the day as needed.
TDateTime IncHour(TDateTime value, long long hours = 1);
TDateTime IncMinute(TDateTime value, long long minutes = 1);
TDateTime IncSecond(TDateTime value, long long seconds = 1);
TDateTime IncMilliSecond(TDateTime value, long long msecs = 1);

// Milliseconds since 0001-01-01 00:00 of a value; the exact linear time scale that
// the arithmetic and the comparisons below use.
long long DateTimeToMSecs(TDateTime value);
TDateTime MSecsToDateTime(long long msecs);
// Whole days between two values, ignoring sign and rounding toward zero.
long long DaysBetween(TDateTime a, TDateTime b);
// -1, 0, 1 by the actual moment (correct before 1899-12-30 too, where raw doubles are not).
int CompareDateTime(TDateTime a, TDateTime b);

TDateTime StartOfTheMonth(TDateTime value);
TDateTime EndOfTheMonth(TDateTime value);  // last day at 23:59:59.999

// Local clock.
TDateTime Now();
TDateTime Date();

}  // namespace rtl
