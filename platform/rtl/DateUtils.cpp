/*
 * Converts between serial day values and calendar fields, and does date arithmetic on them. A
 * value is split into a signed whole day and the milliseconds within that day, rounded; NaN or
 * infinity raises EConvertError there. Calendar work goes through day counts from 1970-01-01, and
 * the two parts are joined again under the sign rule. Shorter spans, comparisons and day
 * differences use one linear millisecond count instead, which has no break at zero.
 */
#include "platform/rtl/DateUtils.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace rtl {

const std::array<const char16_t*, 12> EnglishLongMonthNames = {
    u"January", u"February", u"March",     u"April",   u"May",      u"June",
    u"July",    u"August",   u"September", u"October", u"November", u"December"};
const std::array<const char16_t*, 12> EnglishShortMonthNames = {
    u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const std::array<const char16_t*, 7> EnglishLongDayNames = {
    u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
const std::array<const char16_t*, 7> EnglishShortDayNames = {u"Sun", u"Mon", u"Tue", u"Wed",
                                                             u"Thu", u"Fri", u"Sat"};

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (valid for any year).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // Years run from March here, so January and February belong to the year before and a leap day
    // comes last, where it shifts no later month.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // 153 days per five months gives the days before a month counted from March: January is month
    // 10, and (153 * 10 + 2) / 5 = 306 days lie between 1 March and 1 January.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. That
    // date itself gives 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& year, int& month, int& day) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days so that dividing by 365 gives the year of the era. The last day,
    // 146096, gives (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// 1899-12-30 counted from 1970-01-01.
constexpr long long kSerialEpoch = -25569;

// Splits a value into whole days (toward zero) and milliseconds of the day.
void Split(TDateTime value, long long& day, long long& ms) {
    if (!std::isfinite(value)) throw EConvertError("Invalid date/time value");
    const double whole = std::trunc(value);
    day = static_cast<long long>(whole);
    // The absolute fraction makes ms count forward from midnight on both sides of zero: -1.25
    // gives day -1 and 21600000 ms, which is 06:00. Rounding absorbs the inexact binary fraction.
    ms = std::llround(std::fabs(value - whole) * MSecsPerDay);
    if (ms >= MSecsPerDay) {  // rounding reached the next midnight
        ms -= MSecsPerDay;
        day += value < 0 ? -1 : 1;
    }
}

TDateTime Join(long long day, long long ms) {
    const double t = static_cast<double>(ms) / MSecsPerDay;
    return day < 0 ? static_cast<double>(day) - t : static_cast<double>(day) + t;
}

// Rounds toward minus infinity where / rounds toward zero: -1 by 12 gives -1, not 0. For a
// positive b the remainder worked out from it is then never negative.
long long FloorDiv(long long a, long long b) {
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0); }

int DaysInAMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int DaysInAYear(int year) { return IsLeapYear(year) ? 366 : 365; }

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month))
        return false;
    result = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                                 kSerialEpoch);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
    return r;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
    // Hour 24 and second 60 are refused, so the result stays below 1 and cannot spill into the
    // day.
    if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 || msec >= 1000)
        return false;
    result = static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime r;
    if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError("Invalid argument to time encode");
    return r;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
    // A plain sum would be wrong before 1899-12-30: day -1 plus 0.25 is -0.75, which reads as
    // 18:00 on 1899-12-30.
    return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, min, sec, msec));
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    long long d, ms;
    // Splitting rather than truncating keeps the date in step with DecodeTime when the fraction
    // rounds up to midnight.
    Split(value, d, ms);
    CivilFromDays(d + kSerialEpoch, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
    long long d, ms;
    Split(value, d, ms);
    msec = static_cast<int>(ms % 1000);
    ms /= 1000;
    sec = static_cast<int>(ms % 60);
    ms /= 60;
    min = static_cast<int>(ms % 60);
    hour = static_cast<int>(ms / 60);
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec) {
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, min, sec, msec);
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
    long long d, ignored, t;
    Split(date, d, ignored);
    Split(time, ignored, t);
    return Join(d, t);
}

TDateTime DateOf(TDateTime value) {
    long long d, ms;
    Split(value, d, ms);
    return static_cast<double>(d);
}

TDateTime TimeOf(TDateTime value) {
    long long d, ms;
    Split(value, d, ms);
    return static_cast<double>(ms) / MSecsPerDay;
}

int YearOf(TDateTime value) { int y, m, d; DecodeDate(value, y, m, d); return y; }
int MonthOf(TDateTime value) { int y, m, d; DecodeDate(value, y, m, d); return m; }
int DayOf(TDateTime value) { int y, m, d; DecodeDate(value, y, m, d); return d; }
int HourOf(TDateTime value) { int h, n, s, ms; DecodeTime(value, h, n, s, ms); return h; }
int MinuteOf(TDateTime value) { int h, n, s, ms; DecodeTime(value, h, n, s, ms); return n; }
int SecondOf(TDateTime value) { int h, n, s, ms; DecodeTime(value, h, n, s, ms); return s; }

int DayOfWeek(TDateTime value) {
    long long d, ms;
    Split(value, d, ms);
    // 1899-12-30 was a Saturday (7).
    long long r = (d + 6) % 7;
    // % keeps the sign of its left side, so days before the epoch need a shift: day -7 gives -1,
    // then 6, and returns 7, Saturday.
    if (r < 0) r += 7;
    return static_cast<int>(r) + 1;
}

int DayOfTheWeek(TDateTime value) {
    const int dow = DayOfWeek(value);
    return dow == 1 ? 7 : dow - 1;
}

int DayOfTheYear(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    return static_cast<int>(DateOf(value) - EncodeDate(y, 1, 1)) + 1;
}

TDateTime IncDay(TDateTime value, int days) {
    long long d, ms;
    Split(value, d, ms);
    // Moving the day part alone keeps the time across zero: -1.25 plus 2 days gives 1.25, where
    // adding doubles would give 0.75.
    return Join(d + days, ms);
}

TDateTime IncWeek(TDateTime value, int weeks) { return IncDay(value, weeks * 7); }

TDateTime IncMonth(TDateTime value, int months) {
    long long d, ms;
    Split(value, d, ms);
    int y, m, day;
    CivilFromDays(d + kSerialEpoch, y, m, day);
    // Counts months from year 0 so that a step carries across years in both directions. 31 January
    // 2023 plus 1 gives 24277, which is year 2023, month 2, and the day is cut to 28.
    long long total = static_cast<long long>(y) * 12 + (m - 1) + months;
    const int ny = static_cast<int>(FloorDiv(total, 12));
    const int nm = static_cast<int>(total - static_cast<long long>(ny) * 12) + 1;
    if (ny < 1 || ny > 9999) throw EConvertError("Invalid argument to date encode");
    const int nd = day > DaysInAMonth(ny, nm) ? DaysInAMonth(ny, nm) : day;
    return Join(DaysFromCivil(ny, static_cast<unsigned>(nm), static_cast<unsigned>(nd)) - kSerialEpoch, ms);
}

TDateTime IncYear(TDateTime value, int years) { return IncMonth(value, years * 12); }

long long DateTimeToMSecs(TDateTime value) {
    long long d, ms;
    Split(value, d, ms);
    // ms counts forward from midnight even for negative days, so this sum grows with real time.
    // DateDelta numbers 0001-01-01 as day 1, so that midnight maps to 86400000.
    return (d + DateDelta) * MSecsPerDay + ms;
}

TDateTime MSecsToDateTime(long long msecs) {
    const long long day = FloorDiv(msecs, MSecsPerDay);
    return Join(day - DateDelta, msecs - day * MSecsPerDay);
}

// On the linear scale a span crosses zero correctly: 18 hours after -1.25 is 0, midnight of
// 1899-12-30.
TDateTime IncMilliSecond(TDateTime value, long long msecs) {
    return MSecsToDateTime(DateTimeToMSecs(value) + msecs);
}
TDateTime IncSecond(TDateTime value, long long seconds) { return IncMilliSecond(value, seconds * 1000); }
TDateTime IncMinute(TDateTime value, long long minutes) { return IncMilliSecond(value, minutes * 60000); }
TDateTime IncHour(TDateTime value, long long hours) { return IncMilliSecond(value, hours * 3600000); }

long long DaysBetween(TDateTime a, TDateTime b) {
    // Elapsed time counts, not calendar dates: 23:00 to 01:00 the next day gives 0.
    long long diff = DateTimeToMSecs(a) - DateTimeToMSecs(b);
    if (diff < 0) diff = -diff;
    return diff / MSecsPerDay;
}

int CompareDateTime(TDateTime a, TDateTime b) {
    // Raw doubles would put -1.75 (18:00) before -1.25 (06:00) of the same day. Values that round
    // to the same millisecond compare equal.
    const long long x = DateTimeToMSecs(a), y = DateTimeToMSecs(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

TDateTime StartOfTheMonth(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    return EncodeDate(y, m, 1);
}

TDateTime EndOfTheMonth(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    return ComposeDateTime(EncodeDate(y, m, DaysInAMonth(y, m)), EncodeTime(23, 59, 59, 999));
}

TDateTime Now() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Rounding down also works for clock readings before 1970, and leaves 0..999 for the
    // milliseconds taken from the same reading.
    const std::time_t secs = static_cast<std::time_t>(FloorDiv(ms, 1000));
    std::tm local{};
    localtime_r(&secs, &local);
    // A leap second can show as 60, which EncodeTime refuses, so it is held at 59.
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(ms - FloorDiv(ms, 1000) * 1000));
}

TDateTime Date() { return DateOf(Now()); }

}  // namespace rtl
