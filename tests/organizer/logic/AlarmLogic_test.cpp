// The task-alarm scan on a clock the test moves, the alarm history, its links
// and the pictures its viewer may load.

#include <gtest/gtest.h>

#include "organizer/logic/AlarmLogic.h"
#include "organizer/logic/Clock.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"

using organizer::ScanTaskAlarms;
using organizer::TMyTareas;
using rtl::EncodeDateTime;

namespace {

// Keys is passed to every scan and remembers which alarms have been given. It lives across scans
// and Run() calls, so a test that wants the same alarm counted again must clear it first.
class AlarmLogicTest : public ::testing::Test {
protected:
    void SetUp() override { orgtest::StartProgram(); }
    organizer::TManualClock Clock;
    QStringList Keys;
    std::vector<TMyTareas> Tasks;

    // Ticks every 30 s from..to (as the main window's timer does) and counts the alarms of each entry.
    std::vector<int> Run(rtl::TDateTime from, rtl::TDateTime to) {
        std::vector<int> count(Tasks.size(), 0);
        // Adding 30 s over and over to a floating-point day count can drift slightly past the end.
        // The slack of 1e-9 day, under a tenth of a millisecond, keeps the last tick in the loop.
        for (rtl::TDateTime t = from; t <= to + 1e-9; t = rtl::IncSecond(t, 30)) {
            Clock.Set(t);
            // The scan works on the fixture's own Tasks and may move a repeating timer's time
            // forward, so the list after a run can differ from the one before it.
            for (const auto& n : ScanTaskAlarms(Tasks, Clock.Now(), Keys).Notices) ++count[n.TaskNumber];
        }
        return count;
    }
};

// The alarm falls before minutes ahead of start, and the task is due an hour after it. The seven
// characters of repite are weekday flags, Sunday first; seven blanks mean the task does not
// repeat.
TMyTareas Task(rtl::TDateTime start, int before, QString repite = QStringLiteral("       ")) {
    TMyTareas t;
    t.title = QStringLiteral("task");
    t.fecha = start;
    t.fechafin = rtl::IncMinute(start, 60);
    t.alashow = true;
    t.alatime = before;
    t.repite = std::move(repite);
    return t;
}

}  // namespace

TEST_F(AlarmLogicTest, ADueTaskAlarmsOnceAtItsMoment) {
    Tasks = {Task(EncodeDateTime(2024, 4, 10, 9, 0, 0, 0), 15)};
    // 09:00 less 15 minutes is 08:45, so the tick half a minute earlier must stay silent.
    Clock.Set(EncodeDateTime(2024, 4, 10, 8, 44, 30, 0));
    EXPECT_TRUE(ScanTaskAlarms(Tasks, Clock.Now(), Keys).Notices.empty());
    Clock.Set(EncodeDateTime(2024, 4, 10, 8, 45, 0, 0));
    const auto scan = ScanTaskAlarms(Tasks, Clock.Now(), Keys);
    ASSERT_EQ(scan.Notices.size(), 1u);
    EXPECT_EQ(scan.Notices[0].Hour, 9);  // the task's time, not the alarm moment
    EXPECT_EQ(scan.Notices[0].Minute, 0);
    EXPECT_EQ(scan.Notices[0].Text, QStringLiteral("<a href=\"T0\">task</a>"));
    // Over a whole day of ticks it came exactly once; alarms off never come.
    EXPECT_EQ(Run(EncodeDateTime(2024, 4, 10, 0, 0, 0, 0), EncodeDateTime(2024, 4, 11, 0, 0, 0, 0)),
              (std::vector<int>{0}));
    // With the keys forgotten the alarm comes back, but only once, although both 08:45:00 and
    // 08:45:30 are ticked.
    Keys.clear();
    EXPECT_EQ(Run(EncodeDateTime(2024, 4, 10, 0, 0, 0, 0), EncodeDateTime(2024, 4, 11, 0, 0, 0, 0)),
              (std::vector<int>{1}));
    Tasks[0].alashow = false;
    // Cleared again so that only the switched-off alashow can explain the silence.
    Keys.clear();
    EXPECT_EQ(Run(EncodeDateTime(2024, 4, 10, 8, 40, 0, 0), EncodeDateTime(2024, 4, 10, 8, 50, 0, 0)),
              (std::vector<int>{0}));
}

TEST_F(AlarmLogicTest, WeeklyTasksFollowTheirWeekdayFlagsUntilTheirDueTime) {
    // 10 April 2024 is a Wednesday. Flags: Monday and Wednesday.
    TMyTareas weekly = Task(EncodeDateTime(2024, 4, 10, 7, 0, 0, 0), 10, QStringLiteral(" 1 1   "));
    // For a repeating task fechafin ends the whole series, not one occurrence: the 24th and 29th
    // carry matching weekday flags but come after it.
    weekly.fechafin = EncodeDateTime(2024, 4, 22, 7, 0, 0, 0);
    Tasks = {weekly};
    std::vector<int> days;
    for (int d = 1; d <= 30; ++d) {
        // The alarm moment is 06:50, ten minutes before 07:00, and the window of 06:45 to 07:05
        // surrounds it. Keys is not cleared between days, so an alarm given on one day must not
        // silence the next.
        const auto before = Run(EncodeDateTime(2024, 4, d, 6, 45, 0, 0), EncodeDateTime(2024, 4, d, 7, 5, 0, 0))[0];
        if (before) days.push_back(d);
    }
    // Mondays and Wednesdays, also before the start (1, 3, 8); the 22nd's 06:50 is before its due time.
    EXPECT_EQ(days, (std::vector<int>{1, 3, 8, 10, 15, 17, 22}));

    // A 00:10 weekly task with 30 minutes' notice falls on the previous day and never alarms.
    Tasks = {Task(EncodeDateTime(2024, 4, 10, 0, 10, 0, 0), 30, QStringLiteral("1111111"))};
    // The due time is moved well past the run so that it cannot be what keeps the task quiet.
    Tasks[0].fechafin = EncodeDateTime(2024, 5, 1, 0, 0, 0, 0);
    // 00:10 less 30 minutes is 23:40 the day before. The run passes 23:40 on the 9th, 10th and
    // 11th, with all weekday flags set, and still counts nothing.
    EXPECT_EQ(Run(EncodeDateTime(2024, 4, 9, 23, 0, 0, 0), EncodeDateTime(2024, 4, 12, 1, 0, 0, 0)),
              (std::vector<int>{0}));
}

TEST_F(AlarmLogicTest, ARepeatingTimerReArmsAndAOneOffTimerAlarmsOnce) {
    // The start has 10 odd seconds on purpose: timers are due on whole minutes, so five minutes
    // from 10:20:10 is 10:25:00.
    const auto start = EncodeDateTime(2024, 4, 10, 10, 20, 10, 0);
    Tasks = {organizer::TTasksLogic::MakeTimer("tea", "", 5, true, start),
             organizer::TTasksLogic::MakeTimer("egg", "", 7, false, start)};
    // Tea rings at 10:25, 10:30, 10:35 and 10:40, which makes 4. Egg is due at 10:27 and does not
    // re-arm, which makes 1.
    EXPECT_EQ(Run(start, EncodeDateTime(2024, 4, 10, 10, 40, 59, 0)), (std::vector<int>{4, 1}));
    EXPECT_EQ(Tasks[0].fecha, EncodeDateTime(2024, 4, 10, 10, 45, 0, 0));  // armed again after 10:40
    Clock.Set(EncodeDateTime(2024, 4, 10, 10, 42, 0, 0));
    // Armed for 10:45 and asked at 10:42, the countdown gives 3 minutes.
    EXPECT_EQ(organizer::TTasksLogic::Countdown(Tasks[0], Clock.Now()), 3);
    // AnyTimer reports that a timer exists; none is due at this moment.
    EXPECT_TRUE(ScanTaskAlarms(Tasks, Clock.Now(), Keys).AnyTimer);
}

TEST_F(AlarmLogicTest, SameMinuteAlarmsComeLastEntryFirstWithEscapedTexts) {
    const auto at = EncodeDateTime(2024, 4, 10, 9, 0, 0, 0);
    // With no notice the alarm moment is the start itself, so both tasks fall due in the same
    // scan.
    Tasks = {Task(at, 0), Task(at, 0)};
    Tasks[1].title = QStringLiteral("<b>x</b> & y");
    Tasks[1].memo = QStringLiteral("<script>");
    const auto scan = ScanTaskAlarms(Tasks, at, Keys);
    ASSERT_EQ(scan.Notices.size(), 2u);
    // The scan lists the highest index first. TaskNumber and the T1 in the link both name the
    // position in Tasks, not the position in Notices.
    EXPECT_EQ(scan.Notices[0].TaskNumber, 1);
    EXPECT_EQ(scan.Notices[0].Text, QStringLiteral("<a href=\"T1\">&lt;b&gt;x&lt;/b&gt; &amp; y</a><br>&lt;script&gt;"));
    EXPECT_EQ(scan.Notices[1].TaskNumber, 0);
}

TEST_F(AlarmLogicTest, HistoryRestartsWhenTheCaptionChanges) {
    organizer::TAlarmHistory h;
    const auto today = EncodeDateTime(2024, 3, 7, 0, 0, 0, 0);
    // The result says whether the history was started afresh: true for the first entry, false when
    // the caption is unchanged and the entry is added at the end, true again once the caption
    // differs and the old text is dropped.
    EXPECT_TRUE(h.nueva(9, 5, h.kTask, true, QStringLiteral("Alarms"), QStringLiteral("<a href=\"T0\">a</a>"), today));
    EXPECT_EQ(h.source, QStringLiteral("<p align=center><img src=\"T.bmp\" align=\"absmiddle\" TRANSP> March 7, 2024 - 09:05</h3>"
                                       "<img src=\"X.bmp\" align=\"absmiddle\" TRANSP>&nbsp;"
                                       "<img src=\"R.bmp\" align=\"absmiddle\" TRANSP>&nbsp;<a href=\"T0\">a</a>"));
    EXPECT_FALSE(h.nueva(9, 6, h.kCalendar, false, QStringLiteral("Alarms"), QStringLiteral("cal"), today));
    EXPECT_TRUE(h.source.endsWith(QStringLiteral("<img src=\"C.bmp\" align=\"absmiddle\" TRANSP> March 7, 2024 - 09:06</h3>cal")));
    EXPECT_TRUE(h.nueva(9, 7, h.kCalendar, false, QStringLiteral("Other"), QStringLiteral("x"), today));
    EXPECT_FALSE(h.source.contains(QStringLiteral("09:05")));
}

// A link counts only as the exact word Calendar or as T followed by digits; a bare T, a sign or a
// letter gives None. Index is -1 for Calendar too, so callers have to look at Kind before using
// Index.
TEST(AlarmLinks, LinksAndPicturesAreTakenOnlyInTheirOwnForms) {
    struct {
        const char* target;
        organizer::TAlarmLink::TKind kind;
        int index;
    } links[] = {{"Calendar", organizer::TAlarmLink::Calendar, -1}, {"T12", organizer::TAlarmLink::Task, 12},
                 {"T", organizer::TAlarmLink::None, -1},            {"T-1", organizer::TAlarmLink::None, -1},
                 {"Tx", organizer::TAlarmLink::None, -1},           {"http://x", organizer::TAlarmLink::None, -1},
                 {"", organizer::TAlarmLink::None, -1}};
    for (const auto& l : links) {
        const auto got = organizer::ParseAlarmLink(QString::fromLatin1(l.target));
        EXPECT_EQ(got.Kind, l.kind) << l.target;
        EXPECT_EQ(got.Index, l.index) << l.target;
    }
    EXPECT_EQ(organizer::AlarmPictureOf(QStringLiteral("X.bmp")), 'X');
    EXPECT_EQ(organizer::AlarmPictureOf(QStringLiteral("C.bmp")), 'C');
    // The match is on the whole name and on case, so t.bmp is refused like a path or a web
    // address. Refusal is 0, which is distinct from the picture letters.
    for (const char* refused : {"Calendar.png", "file:///etc/passwd", "http://h/T.bmp", "t.bmp", ""})
        EXPECT_EQ(organizer::AlarmPictureOf(QString::fromLatin1(refused)), 0) << refused;
}

TEST(AlarmSound, TheUsersFileOnlyWhenChosenAndPresent) {
    notebook::TPreferences p;
    p.PlayFile = QStringLiteral("/nonexistent/alarm.mp3");
    // An empty result stands for the default sound, so a path that no longer exists falls back to
    // it.
    EXPECT_EQ(organizer::ChooseAlarmSoundFile(p), QString());
    // A file of the test's own, wherever the tests run from.
    orgtest::TempDir dir;
    p.PlayFile = dir.path + QStringLiteral("own sound.wav");
    // Four bytes are not a playable sound; the choice depends on the file being there, not on its
    // content.
    ASSERT_TRUE(orgtest::WriteBytes(p.PlayFile, "RIFF"));
    EXPECT_EQ(organizer::ChooseAlarmSoundFile(p), p.PlayFile);
    // The default-sound switch wins even while the user's file exists.
    p.PlayDefSound = true;
    EXPECT_EQ(organizer::ChooseAlarmSoundFile(p), QString());
}
