// The event editor's end times and reading, and the repetition dialog's rules.

#include <gtest/gtest.h>

#include "notebook/logic/SharedRoutines.h"
#include "organizer/logic/CalendarEdit.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"

using namespace organizer;
using notebook::AppPrefs;
using notebook::CalendarNotes;
using rtl::EncodeDate;

namespace {

// The hours and the 24-hour setting are global preferences that the end-time functions read, so
// they are set before each test. A last hour of 20 makes 21:00 the latest end on offer.
class CalendarEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        orgtest::StartProgram();
        AppPrefs.AgendaFirstHour = 7;
        AppPrefs.AgendaLastHour = 20;
        AppPrefs.Agenda24h = true;
    }
};

}  // namespace

// Ends step by half an hour from the start and stop at the next event's start, that time included.
// From 9:00 with an event at 1130 this gives five items, 09:30 to 11:30. Events at or before the
// start, such as 0900 or 0800, set no limit.
TEST_F(CalendarEditTest, EndTimesRunToTheNextEventOrPastTheLastHour) {
    struct {
        int h, m;
        QStringList dayTimes;
        QStringList expected;
    } cases[] = {
        {9, 0, {"0900", "1130"},
         {"09:30 (30 mins)", "10:00 (1 hr)", "10:30 (1.5 hrs)", "11:00 (2 hrs)", "11:30 (2.5 hrs)"}},
        {9, 0, {"0900", "0930", "1500"}, {"09:30 (30 mins)"}},
        {19, 30, {}, {"20:00 (30 mins)", "20:30 (1 hr)", "21:00 (1.5 hrs)"}},
        {9, 30, {"0800", "1000"}, {"10:00 (30 mins)"}},
        {9, 0, {"1000"}, {"09:30 (30 mins)", "10:00 (1 hr)"}},
    };
    for (const auto& c : cases) EXPECT_EQ(EndTimeItems(c.h, c.m, c.dayTimes), c.expected) << c.h << ":" << c.m;
    // The argument counts half hours, not minutes: 7 gives 3.5 hours and 8 gives 4, without a
    // decimal.
    EXPECT_EQ(FormatDuration(7), " (3.5 hrs)");
    EXPECT_EQ(FormatDuration(8), " (4 hrs)");
}

TEST_F(CalendarEditTest, TwelveHourItemsReadBackAsTheirHours) {
    // Changed after SetUp(), which puts 24-hour display back for the next test.
    AppPrefs.Agenda24h = false;
    EXPECT_EQ(FormatEventTime(12, 0), "12:00pm");
    EXPECT_EQ(FormatEventTime(13, 30), "01:30pm");
    EXPECT_EQ(FormatEventTime(9, 30), "09:30am");
    struct {
        const char* item;
        int hour, minute;
    } cases[] = {{"12:00pm (1 hr)", 12, 0}, {"01:30pm (2 hrs)", 13, 30}, {"09:30am (30 mins)", 9, 30}, {"21:00 (1 hr)", 21, 0}};
    for (const auto& c : cases) {
        // Started at -1, which no item can give, so an output left unset would fail the
        // comparison.
        int h = -1, m = -1;
        ReadEndItem(QString::fromLatin1(c.item), h, m);
        EXPECT_EQ(h, c.hour) << c.item;
        EXPECT_EQ(m, c.minute) << c.item;
    }
    // An existing event selects its own end.
    TMyNota n;
    n.Note = QStringLiteral("x");
    n.LHour = 13;
    n.LMin = 0;
    const QStringList items = EndTimeItems(11, 0, {});
    // From 11:00 the items are 11:30, 12:00, 12:30 and 13:00, so the event's own end is at index
    // 3.
    EXPECT_EQ(items[EndTimeIndex(items, n)], "01:00pm (2 hrs)");
    // A note without text counts as a new event and gets the first end, whatever its LHour says.
    n.Note.clear();
    EXPECT_EQ(EndTimeIndex(items, n), 0);

    TEventEditorFields f;
    f.Memo = QStringLiteral("text");
    f.Color = 0x123456;
    f.ShowNotification = false;
    f.EndItem = QStringLiteral("01:30pm (2 hrs)");
    // ReadNote builds the result from three sources: the repetition and its index from the old
    // note, the text, colour and end from the fields, and the day and start from the arguments.
    TMyNota notab;
    notab.repite = 2;
    notab.indice = 4;
    const TMyNota r = ReadNote(notab, f, EncodeDate(2025, 3, 5), 11, 30);
    EXPECT_EQ(r.Alarm, -1);
    EXPECT_EQ(r.LHour, 13);
    EXPECT_EQ(r.LMin, 30);
    EXPECT_EQ(r.repite, 2);
    EXPECT_EQ(r.indice, 4);
    EXPECT_EQ(r.Day, EncodeDate(2025, 3, 5));
    EXPECT_EQ(EventProblem(QStringLiteral(" \n ")), "Cannot Save an Event with no text!");
}

TEST_F(CalendarEditTest, RepetitionDefaultsWarningsAndPastingAnExpiredRule) {
    TMyNota n;
    n.Day = EncodeDate(2025, 3, 5);  // a Wednesday
    // -1 means the event does not repeat; the defaults turn it into a daily rule that never ends,
    // with hasta prepared a week after the day.
    n.repite = -1;
    RepetitionDefaults(n);
    EXPECT_EQ(n.repite, 0);
    EXPECT_EQ(n.every, 1);
    EXPECT_EQ(n.tiporepite, 3);
    EXPECT_EQ(n.times, 1);
    EXPECT_EQ(n.mesrepiteby, 1);
    EXPECT_EQ(n.hasta, EncodeDate(2025, 3, 12));
    DefaultWeekday(n);
    // Index 0 is Sunday, so Wednesday is index 3.
    EXPECT_EQ(n.days, (std::array<bool, 7>{false, false, false, true, false, false, false}));
    EXPECT_EQ(notebook::DescribeRepetition(n), "Daily");

    // Type 2 ends on the date in hasta, which must lie after the event's day: the same day is
    // refused and the next one is accepted.
    n.tiporepite = 2;
    n.hasta = n.Day;
    EXPECT_EQ(RepetitionProblem(n), "The Date when the Event ends is wrong!");
    n.hasta = n.Day + 1;
    // Kind 1 is the weekly rule, the one that needs at least one weekday flag.
    n.repite = 1;
    n.days = {};
    EXPECT_EQ(RepetitionProblem(n), "At least select one day of the week for the Event!");
    n.days[3] = true;
    EXPECT_EQ(RepetitionProblem(n), "");

    TMyNota clip = n;
    clip.hasta = EncodeDate(2025, 3, 10);
    EXPECT_FALSE(ExpirePastedRule(clip, EncodeDate(2025, 3, 9)));
    EXPECT_EQ(clip.tiporepite, 2);
    // The end date itself already counts as expired. The rule then goes from type 2 to the endless
    // type 3, instead of the paste being refused.
    EXPECT_TRUE(ExpirePastedRule(clip, EncodeDate(2025, 3, 10)));
    EXPECT_EQ(clip.tiporepite, 3);
    EXPECT_EQ(kPastedRuleExpired, "The note ending Date was disabled because it had expired. Please check it.");
}

TEST_F(CalendarEditTest, ClearingARepetitionRemovesTheRuleAndForgetsItsIndex) {
    TMyNota a, b;
    a.Note = QStringLiteral("a");
    b.Note = QStringLiteral("b");
    a.repite = b.repite = 0;
    CalendarNotes = {a, b};
    TMyNota edited = a;
    // The edited copy names its rule by position, and 0 is where "a" stands. Once that rule is
    // erased, "b" moves down to 0.
    edited.indice = 0;
    ClearRepetition(edited);
    ASSERT_EQ(CalendarNotes.size(), 1u);
    EXPECT_EQ(CalendarNotes[0].Note, "b");
    EXPECT_EQ(edited.repite, -1);
    EXPECT_EQ(edited.indice, -1);  // a later Repeat + OK appends instead of overwriting "b"
}
