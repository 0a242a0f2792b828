// Occurrences of repeating events over two years, checked against a calendar
// built here with std::chrono alone.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "notebook/logic/ProgramState.h"
#include "notebook/logic/SharedRoutines.h"
#include "platform/rtl/DateUtils.h"

using namespace notebook;
using namespace std::chrono;

namespace {

// The result is a whole number of days, so it stands for midnight, and callers add the time as a
// fraction: 9.0 / 24 is 9:00. 1899-12-31 gives 1.
double ToDateTime(year_month_day ymd) {
    // Days since 1899-12-30, the date-time's epoch.
    return static_cast<double>((sys_days(ymd) - sys_days(year(1899) / 12 / 30)).count());
}

year_month_day Ymd(int y, unsigned m, unsigned d) { return year(y) / month(m) / day(d); }

std::string Key(year_month_day d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return buf;
}

// In these tests `unit` 0 to 3 repeats by day, week, month and year, and `end` 1 stops after
// `times`, 2 at `until` and 3 never. The defaulted `until` has month 0, so ok() is false and
// `hasta` stays 0.
TMyNota Rule(year_month_day first, int unit, int every, int end, int times = 0, year_month_day until = {}) {
    TMyNota n;
    n.Day = ToDateTime(first);
    n.Hour = 9;
    n.Min = 0;
    n.repite = unit;
    n.every = every;
    n.tiporepite = end;
    n.times = times;
    n.hasta = until.ok() ? ToDateTime(until) : 0;
    n.mesrepiteby = 1;
    return n;
}

// Every day of two years from `from` at which the rule occurs at 9:00.
std::set<std::string> Occurrences(const TMyNota& n, year_month_day from) {
    std::set<std::string> out;
    // 731 days hold two years even when one of them is a leap year. The slot and the date-time
    // passed both say 9:00, the rule's own time.
    for (sys_days d = sys_days(from); d < sys_days(from) + days(731); d += days(1))
        if (RepeatOccursAt(9, 0, n, ToDateTime(year_month_day(d)) + 9.0 / 24)) out.insert(Key(year_month_day(d)));
    return out;
}

// Walks the same 731 days as Occurrences, so the two sets can be compared whole: a missing day and
// an extra day both fail. The predicate must decide without calling the code under test.
std::set<std::string> Expected(year_month_day from, auto&& pred) {
    std::set<std::string> out;
    for (sys_days d = sys_days(from); d < sys_days(from) + days(731); d += days(1))
        if (pred(year_month_day(d))) out.insert(Key(year_month_day(d)));
    return out;
}

class RepetitionRules : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGlobals();
        FillNameTables();
    }
};

}  // namespace

TEST_F(RepetitionRules, DailyEveryTwoDaysOnlyAtItsSlot) {
    const auto first = Ymd(2017, 3, 1);
    TMyNota n = Rule(first, 0, 2, 3);
    const double mar1 = ToDateTime(first), mar2 = mar1 + 1, mar3 = mar1 + 2;
    EXPECT_TRUE(RepeatOccursAt(9, 0, n, mar1 + 9.0 / 24));
    EXPECT_TRUE(RepeatOccursAt(9, 0, n, mar3 + 9.0 / 24));
    EXPECT_FALSE(RepeatOccursAt(9, 30, n, mar3 + 9.5 / 24));
    EXPECT_FALSE(RepeatOccursAt(9, 0, n, mar2 + 9.0 / 24));
    EXPECT_FALSE(RepeatOccursAt(9, 0, n, mar1 - 1 + 9.0 / 24));  // before the first day
    // Offsets 0 to 730 from the first day hold 366 even numbers, the first day included.
    EXPECT_EQ(Occurrences(n, first).size(), 366u);
}

TEST_F(RepetitionRules, DailyEndingAfterThreeTimes) {
    const auto first = Ymd(2017, 3, 1);
    TMyNota n = Rule(first, 0, 2, 1, 3);
    EXPECT_EQ(Occurrences(n, first), (std::set<std::string>{"2017-03-01", "2017-03-03", "2017-03-05"}));
    const double d0 = ToDateTime(first);
    // The third and last occurrence is at d0 + 4, yet the rule is not reported as ended at d0 + 6.
    // A false answer thus does not promise a further occurrence.
    EXPECT_FALSE(RepetitionEnded(n, d0 + 6));
    EXPECT_TRUE(RepetitionEnded(n, d0 + 7));
}

TEST_F(RepetitionRules, WeeklyEveryTwoWeeksOnSeveralDays) {
    const auto first = Ymd(2017, 3, 6);  // a Monday
    TMyNota n = Rule(first, 1, 2, 3);
    n.days = {false, true, false, true, false, false, false};  // Mon, Wed
    const sys_days start = sys_days(first);
    EXPECT_EQ(Occurrences(n, first), Expected(first, [&](year_month_day d) {
                  const auto wd = weekday(sys_days(d));
                  // Whole weeks since the first Monday: March 8 is 2 days on, week 0, and counts;
                  // March 13 is 7 days on, week 1, and is skipped; March 20 is week 2.
                  const long week = (sys_days(d) - start).count() / 7;
                  return (wd == Monday || wd == Wednesday) && week % 2 == 0;
              }));
    n.tiporepite = 1;
    n.times = 5;
    EXPECT_EQ(DescribeRepetition(n), QStringLiteral("Every 2 weeks on Mon, Wed, 5 times"));
}

TEST_F(RepetitionRules, MonthlyByDayCountsCalendarMonths) {
    const auto first = Ymd(2017, 1, 1);
    TMyNota n = Rule(first, 2, 2, 3);
    EXPECT_EQ(Occurrences(n, first), Expected(first, [](year_month_day d) {
                  // Odd months pass, and as a year has twelve months the step of two carries over
                  // into January 2018 without a shift.
                  return d.day() == day(1) && (unsigned(d.month()) - 1) % 2 == 0;
              }));
    EXPECT_EQ(DescribeRepetition(n), QStringLiteral("Every 2 months on day 1"));

    TMyNota thrice = Rule(first, 2, 1, 1, 3);
    EXPECT_EQ(Occurrences(thrice, first), (std::set<std::string>{"2017-01-01", "2017-02-01", "2017-03-01"}));
    EXPECT_EQ(DescribeRepetition(thrice), QStringLiteral("Monthly on day 1, 3 times"));
}

TEST_F(RepetitionRules, MonthlyByWeekdayOfTheWeek) {
    const auto first = Ymd(2017, 3, 10);  // second Friday
    TMyNota n = Rule(first, 2, 1, 3);
    n.mesrepiteby = 2;
    EXPECT_EQ(Occurrences(n, first), Expected(first, [](year_month_day d) {
                  return weekday(sys_days(d)) == Friday && unsigned(d.day()) >= 8 && unsigned(d.day()) <= 14;
              }));
    EXPECT_EQ(DescribeRepetition(n), QStringLiteral("Monthly on the second Friday"));
}

TEST_F(RepetitionRules, MonthlyOnTheLastWeekday) {
    const auto first = Ymd(2019, 2, 22);  // Friday; a week later is March
    TMyNota n = Rule(first, 2, 1, 3);
    // February 22, 2019 is both the fourth and the last Friday, and last wins. The two differ in
    // March 2019, where the occurrence is the 29th and not the 22nd.
    n.mesrepiteby = 2;
    EXPECT_EQ(DescribeRepetition(n), QStringLiteral("Monthly on the last Friday"));
    EXPECT_EQ(Occurrences(n, first), Expected(first, [](year_month_day d) {
                  const sys_days next = sys_days(d) + days(7);
                  return weekday(sys_days(d)) == Friday && year_month_day(next).month() != d.month();
              }));
    // A first day in the fourth week that is not the month's last: "fourth".
    TMyNota fourth = Rule(Ymd(2019, 3, 22), 2, 1, 3);
    fourth.mesrepiteby = 2;
    EXPECT_EQ(DescribeRepetition(fourth), QStringLiteral("Monthly on the fourth Friday"));
}

TEST_F(RepetitionRules, YearlyEveryTwoYearsAndOnLeapDay) {
    const auto first = Ymd(2017, 3, 1);
    TMyNota n = Rule(first, 3, 2, 3);
    std::set<std::string> four_years;
    // Occurrences spans two years and would see only 2017 and 2019, so a longer walk is needed to
    // reach the third date, in 2021.
    for (sys_days d = sys_days(first); d < sys_days(Ymd(2023, 1, 1)); d += days(1))
        if (RepeatOccursAt(9, 0, n, ToDateTime(year_month_day(d)) + 9.0 / 24)) four_years.insert(Key(year_month_day(d)));
    EXPECT_EQ(four_years, (std::set<std::string>{"2017-03-01", "2019-03-01", "2021-03-01"}));
    EXPECT_EQ(DescribeRepetition(n), QStringLiteral("Every 2 years on March 1, 2017"));

    // A first day of February 29 occurs in leap years alone; in 2017 it moves neither to February
    // 28 nor to March 1.
    TMyNota leap = Rule(Ymd(2016, 2, 29), 3, 1, 3);
    std::set<std::string> got;
    for (sys_days d = sys_days(Ymd(2016, 2, 29)); d < sys_days(Ymd(2025, 1, 1)); d += days(1))
        if (RepeatOccursAt(9, 0, leap, ToDateTime(year_month_day(d)) + 9.0 / 24)) got.insert(Key(year_month_day(d)));
    EXPECT_EQ(got, (std::set<std::string>{"2016-02-29", "2020-02-29", "2024-02-29"}));
}

TEST_F(RepetitionRules, UntilADateIncludesThatDate) {
    const auto first = Ymd(2017, 3, 1);
    TMyNota n = Rule(first, 0, 1, 2, 0, Ymd(2017, 3, 10));
    const auto got = Occurrences(n, first);
    EXPECT_EQ(got.size(), 10u);
    EXPECT_TRUE(got.count("2017-03-10"));
    EXPECT_EQ(DescribeRepetition(n), QStringLiteral("Daily, until March 10, 2017"));
    // `hasta` is midnight at the start of March 10. The 9:00 occurrence of that day still counts,
    // while RepetitionEnded compares the full date-time and is already true at noon.
    EXPECT_FALSE(RepetitionEnded(n, ToDateTime(Ymd(2017, 3, 10))));
    EXPECT_TRUE(RepetitionEnded(n, ToDateTime(Ymd(2017, 3, 10)) + 0.5));  // later than `hasta`, time included
    EXPECT_TRUE(RepetitionEnded(n, ToDateTime(Ymd(2017, 3, 11))));
    n.tiporepite = 3;
    EXPECT_FALSE(RepetitionEnded(n, ToDateTime(Ymd(2099, 1, 1))));
}

TEST_F(RepetitionRules, ZeroIntervalFromADamagedRecordDoesNotCrash) {
    TMyNota n = Rule(Ymd(2017, 3, 1), 0, 0, 1, 3);
    // An interval of 0 could not serve as a divisor. The day after the first is expected to occur,
    // as it would with an interval of 1, as the second of three times.
    EXPECT_TRUE(RepeatOccursAt(9, 0, n, n.Day + 1 + 9.0 / 24));
}

TEST_F(RepetitionRules, DeleteNotaKeepsOrderAndIgnoresBadIndexes) {
    CalendarNotes.clear();
    for (int i = 0; i < 5; ++i) {
        TMyNota n;
        n.Note = QString::number(i);
        CalendarNotes.push_back(n);
    }
    DeleteNota(-1);
    DeleteNota(5);
    // ASSERT stops the test here on a wrong size; with EXPECT the indexing below could read past
    // the end.
    ASSERT_EQ(CalendarNotes.size(), 5u);
    DeleteNota(1);
    ASSERT_EQ(CalendarNotes.size(), 4u);
    EXPECT_EQ(CalendarNotes[0].Note, "0");
    EXPECT_EQ(CalendarNotes[1].Note, "2");
    EXPECT_EQ(CalendarNotes[3].Note, "4");
}
