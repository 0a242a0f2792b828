/*
 * Checks day-number dates in which 1899-12-30 is day 0, whole days count from there and the
 * fraction is the time of day. The cases run from encoding and decoding to day, hour, minute and
 * month arithmetic, mostly around the epoch, where a negative value carries its fraction away from
 * zero and plain addition gives wrong answers. Results are decoded back through two helpers and
 * compared field by field with literal expectations.
 */
#include "platform/rtl/DateUtils.h"

#include <gtest/gtest.h>

using namespace rtl;

namespace {
// Filled by position in the case tables, so the field order must stay year, month, day.
struct Ymd { int y, m, d; };
// Each check prints the raw serial on failure, which shows the day and fraction that were misread.
void ExpectDate(TDateTime v, int y, int m, int d) {
    int yy, mm, dd;
    DecodeDate(v, yy, mm, dd);
    EXPECT_EQ(yy, y) << v;
    EXPECT_EQ(mm, m) << v;
    EXPECT_EQ(dd, d) << v;
}
// The defaults make a call with only hours and minutes also demand zero seconds and milliseconds,
// so 06:00:00.001 fails ExpectTime(v, 6, 0).
void ExpectTime(TDateTime v, int h, int n, int s = 0, int ms = 0) {
    int hh, nn, ss, mss;
    DecodeTime(v, hh, nn, ss, mss);
    EXPECT_EQ(hh, h) << v;
    EXPECT_EQ(nn, n) << v;
    EXPECT_EQ(ss, s) << v;
    EXPECT_EQ(mss, ms) << v;
}
}  // namespace

// Day numbers from Python: date(y, m, d).toordinal() - 693594; weekday from isoweekday().
TEST(DateUtils, SerialDayNumbersMatchPythonOrdinals) {
    struct Case { Ymd date; double serial; int isoWeekday; };
    const Case cases[] = {
        {{1, 1, 1}, -693593, 1},     {{1800, 1, 1}, -36522, 3},  {{1899, 12, 29}, -1, 5},
        {{1899, 12, 30}, 0, 6},      {{1900, 1, 1}, 2, 1},       {{1900, 3, 1}, 61, 4},
        {{2000, 1, 1}, 36526, 6},    {{2024, 2, 29}, 45351, 4},  {{9999, 12, 31}, 2958465, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeDate(c.date.y, c.date.m, c.date.d), c.serial);
        ExpectDate(c.serial, c.date.y, c.date.m, c.date.d);
        EXPECT_EQ(DayOfTheWeek(c.serial), c.isoWeekday);
        // ISO counts Monday 1 to Sunday 7; 7 % 7 + 1 turns Sunday into 1, and 6 % 7 + 1 turns
        // Saturday into 7.
        EXPECT_EQ(DayOfWeek(c.serial), c.isoWeekday % 7 + 1);  // Sunday = 1
    }
}

TEST(DateUtils, BeforeTheEpochTheFractionIsTheTimeOfDayAwayFromZero) {
    // 1899-12-29 06:00 is -1.25, not -0.75.
    const TDateTime v = EncodeDateTime(1899, 12, 29, 6, 0, 0, 0);
    EXPECT_DOUBLE_EQ(v, -1.25);
    ExpectDate(v, 1899, 12, 29);
    ExpectTime(v, 6, 0);
    // Day -36521 is 1800-01-02 and the fraction 0.75 is 18:00. Flooring the value instead would
    // give the day before.
    ExpectDate(-36521.75, 1800, 1, 2);
    ExpectTime(-36521.75, 18, 0);
    EXPECT_DOUBLE_EQ(DateOf(v), -1.0);
    EXPECT_DOUBLE_EQ(TimeOf(v), 0.25);
    // Noon moves day -36522 to -36522.5, not -36521.5: the time is subtracted when the day is
    // negative.
    EXPECT_DOUBLE_EQ(ComposeDateTime(EncodeDate(1800, 1, 1), EncodeTime(12, 0, 0, 0)), -36522.5);
}

TEST(DateUtils, DayArithmeticCrossesTheEpochKeepingTheTime) {
    // A plain 0.25 - 1 would give -0.75, which reads back as 1899-12-30 18:00.
    const TDateTime back = IncDay(EncodeDateTime(1899, 12, 30, 6, 0, 0, 0), -1);
    ExpectDate(back, 1899, 12, 29);
    ExpectTime(back, 6, 0);
    // From -1.25, adding 2 as a plain number gives 0.75, which is 1899-12-30 18:00; the right
    // answer is 1.25.
    const TDateTime fwd = IncDay(back, 2);
    ExpectDate(fwd, 1899, 12, 31);
    ExpectTime(fwd, 6, 0);
    const TDateTime h = IncHour(EncodeDateTime(1899, 12, 29, 22, 0, 0, 0), 4);
    ExpectDate(h, 1899, 12, 30);
    ExpectTime(h, 2, 0);
    const TDateTime m = IncMinute(EncodeDateTime(1899, 12, 30, 0, 10, 0, 0), -20);
    ExpectDate(m, 1899, 12, 29);
    ExpectTime(m, 23, 50);
    EXPECT_EQ(DaysBetween(EncodeDate(1899, 12, 29), EncodeDate(1900, 1, 1)), 3);
    // As numbers -1.25 is the larger, so a plain comparison would order these two the wrong way
    // round.
    EXPECT_EQ(CompareDateTime(-1.25, -1.5), -1);  // 06:00 is before 12:00 on the same day
}

TEST(DateUtils, LeapYearsAndMonthLengths) {
    struct Case { int year; bool leap; };
    for (const Case c : {Case{1900, false}, Case{2000, true}, Case{2023, false}, Case{2024, true},
                         Case{2100, false}, Case{1600, true}}) {
        EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
        EXPECT_EQ(DaysInAMonth(c.year, 2), c.leap ? 29 : 28) << c.year;
        EXPECT_EQ(DaysInAYear(c.year), c.leap ? 366 : 365) << c.year;
    }
    TDateTime r;
    // The Try form reports an impossible date by its result, while EncodeDate raises for the same
    // kind of input.
    EXPECT_FALSE(TryEncodeDate(1900, 2, 29, r));
    EXPECT_TRUE(TryEncodeDate(2000, 2, 29, r));
    EXPECT_THROW(EncodeDate(2023, 4, 31), EConvertError);
    EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
}

TEST(DateUtils, IncMonthClampsToTheEndOfTheTargetMonth) {
    struct Case { Ymd from; int months; Ymd to; };
    const Case cases[] = {
        {{2024, 1, 31}, 1, {2024, 2, 29}},   {{2023, 1, 31}, 1, {2023, 2, 28}},
        {{2024, 3, 31}, -1, {2024, 2, 29}},  {{2024, 5, 31}, 1, {2024, 6, 30}},
        {{2024, 12, 15}, 1, {2025, 1, 15}},  {{2024, 1, 15}, -13, {2022, 12, 15}},
        {{2024, 2, 29}, 12, {2025, 2, 28}},  {{1899, 12, 31}, 2, {1900, 2, 28}},
        {{1900, 1, 31}, -1, {1899, 12, 31}},
    };
    for (const auto& c : cases) {
        // The 09:30 must survive the month step, also when the day is clamped, as in 2024-01-31
        // plus one month.
        const TDateTime v = IncMonth(EncodeDateTime(c.from.y, c.from.m, c.from.d, 9, 30, 0, 0), c.months);
        ExpectDate(v, c.to.y, c.to.m, c.to.d);
        ExpectTime(v, 9, 30);
    }
    ExpectDate(IncYear(EncodeDate(2024, 2, 29), 4), 2028, 2, 29);
}

TEST(DateUtils, TimeRoundsToTheMillisecondAndCarriesMidnight) {
    ExpectTime(EncodeTime(23, 59, 59, 999), 23, 59, 59, 999);
    // A hair below midnight rounds to the next day, not to 24:00.
    ExpectDate(2.0 - 1e-10, 1900, 1, 1);
    ExpectTime(2.0 - 1e-10, 0, 0);
    // To the nearest millisecond this value is -2.0, and day -2 is 1899-12-28.
    ExpectDate(-2.0 + 1e-10, 1899, 12, 28);
    const TDateTime end = EndOfTheMonth(EncodeDate(2024, 2, 10));
    ExpectDate(end, 2024, 2, 29);
    ExpectTime(end, 23, 59, 59, 999);
    ExpectDate(StartOfTheMonth(end), 2024, 2, 1);
    EXPECT_EQ(DayOfTheYear(EncodeDate(2024, 12, 31)), 366);
}

TEST(DateUtils, EnglishNamesAreFixed) {
    EXPECT_EQ(String(EnglishLongMonthNames[0]), u"January");
    EXPECT_EQ(String(EnglishShortMonthNames[8]), u"Sep");
    EXPECT_EQ(String(EnglishLongDayNames[0]), u"Sunday");
    EXPECT_EQ(String(EnglishShortDayNames[6]), u"Sat");
}
