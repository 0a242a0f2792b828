// The calendar's pages, links and navigation arithmetic over both stores (rows
// in memory, and the engine's table in a database file).

#include <gtest/gtest.h>

#include "notebook/logic/SharedRoutines.h"
#include "organizer/logic/CalendarLogic.h"
#include "organizer/logic/CalendarViews.h"
#include "tests/organizer/logic/CalendarStoreKinds.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"

using namespace organizer;
using notebook::AppPrefs;
using notebook::CalendarNotes;
using rtl::EncodeDate;

namespace {

// Each test runs once per store kind given to the suite at the end of the file. The members are
// built in the order they are declared and destroyed in reverse: Logic takes the directory, the
// store, the prompter and the clock, and Views takes Logic, so moving a declaration up or down can
// hand one of them an object that doesn't exist yet.
class CalendarViewsTest : public ::testing::TestWithParam<orgtest::TCalendarStoreKind> {
protected:
    // AppPrefs is shared by the whole program, and tests below change AgendaCount, Agenda24h and
    // MiniEventLimit. Setting the values again before each test keeps one test's changes out of
    // the next.
    void SetUp() override {
        orgtest::StartProgram();
        // Both hours are included: 7 to 20 gives 20 - 7 + 1 = 14 hour rows, the number the day
        // view test counts.
        AppPrefs.AgendaFirstHour = 7;
        AppPrefs.AgendaLastHour = 20;
        // Event gives this colour to its notes, and a note that has it is shown without a colour
        // of its own in the month lines.
        AppPrefs.AgendaDefColor = 15915460;
        AppPrefs.Agenda24h = false;
        AppPrefs.AgendaMontFirst = true;
        AppPrefs.MiniEventLimit = 58;
        AppPrefs.AgendaCount = 30;
        AppPrefs.AgendaFontSize = 10;
        Logic.OpenDatabase();
        Views.Selected = EncodeDate(2025, 3, 3);
    }
    // Builds a single event in March 2025 from its start and end times. The end is exclusive: 9:00
    // to 10:30 fills the slots 9:00, 9:30 and 10:00. A repite of -1 marks a note without a repeat
    // rule, so a test that wants one has to set it.
    TMyNota Event(int day, int h, int m, int lh, int lm, const QString& text) {
        TMyNota n;
        n.Note = text;
        n.Day = EncodeDate(2025, 3, day);
        n.Hour = h;
        n.Min = m;
        n.LHour = lh;
        n.LMin = lm;
        n.Color = AppPrefs.AgendaDefColor;
        n.repite = -1;
        return n;
    }
    // Takes a copy, so the caller's note stays as it was whatever Setnote does with its argument.
    void Store(TMyNota n) { Logic.Setnote(n); }
    orgtest::TempDir Dir;
    orgtest::TLogPrompter Prompter;
    orgtest::TCalendarStores Stores{GetParam()};
    // Stands on the day SetUp selects, so the expected pages don't depend on the date of the run.
    TManualClock Clock{EncodeDate(2025, 3, 3)};
    TCalendarLogic Logic{Dir.path, notebook::kBuiltInPassPhrase, Stores.New(), Prompter, Clock};
    TCalendarViews Views{Logic};
};

// The expected cell of a day without events. The key is yyyymmdd, and the four zeros fill the
// place of the time: key 20250303 gives the link E202503030000, which opens that day. Number and
// edit text carry the same link.
QString EmptyCell(const QString& cls, const QString& key, const QString& label) {
    return "<td class=\"" + cls + "\"><span class=\"dayMonth\"><a href=\"E" + key + "0000\">" + label +
           "</a></span><p align=center><a href=\"E" + key +
           "0000\"><span class=\"editMonthDay\">E D I T</span></a></p><p>&nbsp;</p></td>";
}

}  // namespace

TEST_P(CalendarViewsTest, TheEmptyMonthPageHasSixWeekRowsOfLinkedEmptyDays) {
    Views.View = TCalendarView::Month;
    const QStringList page = Views.showYM();
    const QStringList head = TCalendarViews::headersH();
    ASSERT_EQ(head.size(), 28);
    EXPECT_EQ(head[0], "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">");
    EXPECT_EQ(head[3], "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\" />");
    EXPECT_EQ(head[6], ".hour {font-size: small; text-align: right; background-color: #FFFFFF; border: 1px none #999999; "
                       "padding: 4px}");
    // mid(25) runs to the end of the list, so this also proves that nothing follows the closing
    // head tag.
    EXPECT_EQ(head.mid(25), (QStringList{"-->", "</style>", "</head>"}));
    // 28 header lines, body and table, 9 lines of day names (seven cells between the row tags),
    // six weeks of 9 lines each, and the closing line: 94 in total. The fixed indexes below rest
    // on this layout.
    ASSERT_EQ(page.size(), 28 + 2 + 9 + 6 * 9 + 1);
    EXPECT_EQ(page.mid(0, 28), head);
    EXPECT_EQ(page[28], "<body>");
    EXPECT_EQ(page[29], "<table width=\"100%\" border=\"1\" cellpadding=\"1\" cellspacing=\"0\" bgcolor=\"#666666\" "
                        "style=\"table-layout:fixed\">");
    EXPECT_EQ(page[30], "<tr>");
    EXPECT_EQ(page[31], "<td width=\"14%\" class=\"normalDayHeader\">Sun</td>");
    EXPECT_EQ(page[37], "<td width=\"14%\" class=\"normalDayHeader\">Sat</td>");
    EXPECT_EQ(page[38], "</tr>");
    // March 2025 starts on a Saturday: the grid runs from Sunday 23 February to Saturday 5 April.
    const QStringList firstWeek = page.mid(39, 9);
    // Index 39 is 28 + 2 + 9, the first line after the day names. Days of the month before carry a
    // plain number, and so does March 1.
    EXPECT_EQ(firstWeek, (QStringList{"<tr>", EmptyCell("MonthDayEmpty", "20250223", "23"),
                                      EmptyCell("MonthDayEmpty", "20250224", "24"),
                                      EmptyCell("MonthDayEmpty", "20250225", "25"),
                                      EmptyCell("MonthDayEmpty", "20250226", "26"),
                                      EmptyCell("MonthDayEmpty", "20250227", "27"),
                                      EmptyCell("MonthDayEmpty", "20250228", "28"),
                                      EmptyCell("MonthDayEmpty", "20250301", "1"), "</tr>"}));
    // The second week starts at 39 + 9 = 48 with its row tag, so 49 is Sunday the 2nd and 50 is
    // Monday the 3rd.
    EXPECT_EQ(page[50], EmptyCell("MonthDayEmptyCD", "20250303", "3"));  // the selected day
    const QStringList lastWeek = page.mid(39 + 5 * 9, 9);
    // The sixth week starts at 39 + 45 = 84. The first day of the following month is labelled with
    // the month's name, the days after it with the number alone.
    EXPECT_EQ(lastWeek, (QStringList{"<tr>", EmptyCell("MonthDayEmpty", "20250330", "30"),
                                     EmptyCell("MonthDayEmpty", "20250331", "31"),
                                     EmptyCell("MonthDayEmpty", "20250401", "April 1"),
                                     EmptyCell("MonthDayEmpty", "20250402", "2"),
                                     EmptyCell("MonthDayEmpty", "20250403", "3"),
                                     EmptyCell("MonthDayEmpty", "20250404", "4"),
                                     EmptyCell("MonthDayEmpty", "20250405", "5"), "</tr>"}));
    EXPECT_EQ(page.last(), "</table></body></html>");
    // showYM also keeps the page it returned in currentH.
    EXPECT_EQ(Views.currentH, page);
    EXPECT_EQ(Views.datelapse(), "March 2025");
    EXPECT_EQ(Views.Panel3Caption(), " March 2025");

    // December: the next January 1 keeps its plain number.
    Views.Selected = EncodeDate(2025, 12, 10);
    EXPECT_TRUE(Views.generateMonth().contains(EmptyCell("MonthDayEmpty", "20260101", "1")));
}

// The rule's weeks count from the one holding its first day: 2 to 8 March shows it, 9 to 15 March
// doesn't, 16 to 22 March does, and so on past the end of the month.
TEST_P(CalendarViewsTest, AWeeklyRuleEveryTwoWeeksShowsOnItsWeekdaysOfEveryOtherWeek) {
    TMyNota rule = Event(3, 9, 0, 10, 0, QStringLiteral("Yoga"));  // Monday 3 March
    rule.repite = 1;
    rule.every = 2;
    rule.tiporepite = 3;
    // The index is one less than the column digit in the week view's links, where Monday is 2 and
    // Thursday is 5.
    rule.days[1] = rule.days[4] = true;  // Monday, Thursday
    Store(rule);
    Views.View = TCalendarView::Month;
    const QStringList page = Views.showYM();
    // Finds the month cell by its day link. A day outside the grid gives an empty string, which
    // then fails the startsWith checks instead of passing unseen.
    auto cellOf = [&](const QString& key) {
        for (const QString& line : page)
            if (line.contains("<a href=\"E" + key + "0000\">")) return line;
        return QString();
    };
    for (const char* key : {"20250303", "20250306", "20250317", "20250320", "20250331", "20250403"}) {
        const QString cell = cellOf(QString::fromLatin1(key));
        // The class name is left open without its closing quote because 3 March is the selected
        // day and its class may carry a suffix, as in MonthDayEmptyCD.
        EXPECT_TRUE(cell.startsWith("<td class=\"MonthDayFull")) << key;
        // An event link is a hash sign, the date and the start time. The closing tags in the
        // pattern show that the event is the last thing in its cell.
        EXPECT_TRUE(cell.contains("<div class=\"MiniEvents\"><span class=\"repite\">+</span><a href=\"#" +
                                  QString::fromLatin1(key) + "0900\"><b>09:00</b> Yoga</a></div></td>"))
            << cell.toStdString();
    }
    // These cover the weekdays not in the rule (2 and 4 March), the skipped weeks (10, 13, 24 and
    // 27 March) and a Monday before the rule begins (24 February).
    for (const char* key : {"20250302", "20250304", "20250310", "20250313", "20250324", "20250327", "20250224"})
        EXPECT_TRUE(cellOf(QString::fromLatin1(key)).startsWith("<td class=\"MonthDayEmpty")) << key;

    // The week view of the 17th shows it on Monday and Thursday only, marked at its start slot.
    Views.Selected = EncodeDate(2025, 3, 17);
    Views.View = TCalendarView::Week;
    const QString week = Views.showYM().join('\n');
    EXPECT_EQ(Views.datelapse(), "March 16 - March 22, 2025");
    // Links of the week view hold a column digit and the time: 20900 is column 2, Monday, at
    // 09:00. The date isn't in the link, it follows from the selected week.
    EXPECT_TRUE(week.contains("<a href=\"#20900\" class=\"normalDay\"><span class=\"repite\">+</span>Yoga</a>"));
    EXPECT_TRUE(week.contains("<a href=\"#50900\" class=\"normalDay\"><span class=\"repite\">+</span>Yoga</a>"));
    EXPECT_TRUE(week.contains("<a href=\"#30900\" class=\"normalDayEmpty\">E D I T 09:00</a>"));
    EXPECT_TRUE(week.contains("<a href=\"#20930\" class=\"normalDay\"></a>"));  // its continuation, no marker
    // The highlighted header follows Selected and not the clock, which still stands at 3 March.
    EXPECT_TRUE(week.contains("<td width=\"18%\" class=\"currentDayHeader\"><a href=\"E202503170000\">Mon 3/17</a></td>"));
}

TEST_P(CalendarViewsTest, TheDayViewShowsColourStyleAndSpanOfAnEvent) {
    // The angle brackets in the text check that it is escaped before it goes into the page.
    TMyNota meet = Event(5, 9, 0, 10, 30, QStringLiteral("Meet <Bob>"));
    // The low byte is red here but comes first in an HTML colour, so 0x0000FF has to become
    // #FF0000.
    meet.Color = 0x0000FF;  // red in the Windows byte order
    meet.Bold = meet.Italic = true;
    Store(meet);
    Views.Selected = EncodeDate(2025, 3, 5);
    Views.View = TCalendarView::Day;
    const QStringList page = Views.showYM();
    EXPECT_EQ(Views.datelapse(), "March 5, 2025");
    EXPECT_TRUE(page.contains("<td width=\"95%\" class=\"currentDayHeader\">Wednesday 3/5</td>"));
    EXPECT_TRUE(page.contains(
        "<td bgcolor=\"#FF0000\"><a href=\"#00900\" class=\"normalDay\"><b><i>Meet &lt;Bob&gt;</i></b></a></td>"));
    // Slots after the first repeat the colour and the style tags but leave the text empty, so the
    // event reads as one block. Each slot still links to its own time, with 0 in place of the week
    // view's column digit.
    EXPECT_TRUE(page.contains("<td bgcolor=\"#FF0000\"><a href=\"#00930\" class=\"normalDay\"><b><i></i></b></a></td>"));
    EXPECT_TRUE(page.contains("<td bgcolor=\"#FF0000\"><a href=\"#01000\" class=\"normalDay\"><b><i></i></b></a></td>"));
    // 10:30 is the event's end and is free again.
    EXPECT_TRUE(page.contains("<td class=\"normalDayEmpty\"><a href=\"#01030\" class=\"normalDayEmpty\">E D I T 10:30</a></td>"));
    // The label is in 12-hour form while the link keeps 24 hours: 1330 is shown as 01:30.
    EXPECT_TRUE(page.contains("<td class=\"normalDayEmpty\"><a href=\"#01330\" class=\"normalDayEmpty\">E D I T 01:30</a></td>"));
    // 14 hour rows of two slots; labels in 12-hour form.
    EXPECT_EQ(page.count("<tr>"), 14);
    EXPECT_EQ(page.count("</tr><tr>"), 14);
    EXPECT_TRUE(page.contains("<td class=\"hour\"><span class=\"style1\">07</span>am</td>"));
    EXPECT_TRUE(page.contains("<td class=\"hour\"><span class=\"style1\">08</span>00</td>"));
    // The first row says am and noon says pm; the other hours checked here show 00 instead.
    EXPECT_TRUE(page.contains("<td class=\"hour\"><span class=\"style1\">12</span>pm</td>"));
    EXPECT_TRUE(page.contains("<td class=\"hour\"><span class=\"style1\">08</span>00</td>"));
    EXPECT_TRUE(page.contains("<td class=\"hour\">30</td>"));
    EXPECT_FALSE(page.join("").contains("<Bob>"));
}

TEST_P(CalendarViewsTest, MonthAndAgendaLinesCarryTimeStyleAndLimit) {
    TMyNota review = Event(5, 13, 30, 14, 0, QStringLiteral("review"));
    TMyNota noon = Event(5, 12, 0, 12, 30, QStringLiteral("lunch"));
    TMyNota styled = Event(5, 9, 0, 9, 30, QStringLiteral("Meet"));
    styled.Color = 0x0000FF;
    styled.Bold = true;
    // Stored out of order on purpose of the check below: the lines have to come back by start
    // time, not by order of entry.
    for (TMyNota* n : {&review, &noon, &styled}) Store(*n);
    const rtl::TDateTime day = EncodeDate(2025, 3, 5);
    // In 12-hour form 13:30 becomes 01:30p, but 12:00 gets no letter. The link keeps 1330 in both
    // forms, so reading a link doesn't depend on the preference.
    EXPECT_EQ(Views.getDayEvents(day, false),
              (QStringList{"&nbsp;&nbsp;<a href=\"#202503050900\"><b>09:00</b> <b><span style=\"background-color: "
                           "#FF0000;\">Meet</span></b></a>",
                           "&nbsp;&nbsp;<a href=\"#202503051200\"><b>12:00</b> lunch</a>",
                           "&nbsp;&nbsp;<a href=\"#202503051330\"><b>01:30p</b> review</a>"}));
    AppPrefs.Agenda24h = true;
    EXPECT_EQ(Views.getDayEvents(day, false).last(), "&nbsp;&nbsp;<a href=\"#202503051330\"><b>13:30</b> review</a>");
    // The cut comes before the style is read: a suffix cut off leaves the text plain.
    AppPrefs.MiniEventLimit = 15;
    // With 15 the whole word Meet still fits, but colour and bold are gone, as the style is
    // carried behind the text.
    EXPECT_EQ(Views.getDayEvents(day, false).first(), "&nbsp;&nbsp;<a href=\"#202503050900\"><b>09:00</b> Meet</a>");

    Views.View = TCalendarView::Agenda;
    // Four days from 4 March reach to 7 March, so the events of the 5th are within the list.
    AppPrefs.AgendaCount = 4;
    Views.Selected = EncodeDate(2025, 3, 4);
    const QStringList page = Views.showYM();
    EXPECT_TRUE(page.contains("<table width=\"100%\" border=\"1\" cellpadding=\"1\" cellspacing=\"0\" "
                              "bgcolor=\"#666666\"  style=\"table-layout:fixed\">"));
    EXPECT_TRUE(page.contains("<tr><td width=130 bgcolor=\"#FFFFFF\">&nbsp;<a href=\"E202503050000\">March&nbsp;5, "
                              "2025</a>&nbsp;</td><td width=\"99%\"  bgcolor=\"#FFFFFF\">"));
    EXPECT_TRUE(page.contains("<div class=\"agenda\">&nbsp;&nbsp;<a href=\"#202503051200\"><b>12:00</b> "
                              "&nbsp;&nbsp;&nbsp;&nbsp;lunch</a></div>"));
    EXPECT_EQ(page.count("</td></tr>"), 1);  // days without events are left out
    // The M and L links at the foot are answered by AGENDAHotSpotClick, which changes AgendaCount.
    EXPECT_EQ(page.mid(page.size() - 3),
              (QStringList{"</table>",
                           "<p><b><a href=\"M\"><font color=\"#0000FF\">Show More Days</font></a>&nbsp;&nbsp;&nbsp;<a "
                           "href=\"L\"><font color=\"#0000FF\">Show Less Days</font></a></b>",
                           "</body></html>"}));
}

TEST_P(CalendarViewsTest, LinksSwitchViewsEditSlotsAndChangeTheAgendaLength) {
    Views.View = TCalendarView::Agenda;
    AppPrefs.AgendaCount = 30;
    std::vector<int> counts;
    // Above 10 the length changes by ten and from 10 down by two: 30, 20, 10, 8, and so on to 2,
    // where another click changes nothing. The way up takes the same steps and goes from 10 to 20.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Views.AGENDAHotSpotClick("L").Kind, TCalendarLinkAction::Render);
        counts.push_back(AppPrefs.AgendaCount);
    }
    EXPECT_EQ(counts, (std::vector<int>{20, 10, 8, 6, 4, 2, 2}));
    counts.clear();
    for (int i = 0; i < 7; ++i) {
        Views.AGENDAHotSpotClick("M");
        counts.push_back(AppPrefs.AgendaCount);
    }
    EXPECT_EQ(counts, (std::vector<int>{4, 6, 8, 10, 20, 30, 40}));
    // 3 - 2 would give 1, so this reaches the lower limit from an odd value too.
    AppPrefs.AgendaCount = 3;
    Views.AGENDAHotSpotClick("L");
    EXPECT_EQ(AppPrefs.AgendaCount, 2);  // never below two

    // The click only reports what to edit, and the caller opens the editor. In the agenda the link
    // has the full date, so Selected isn't needed to read it.
    const TCalendarLinkAction edit = Views.AGENDAHotSpotClick("#202503051330");
    EXPECT_EQ(edit.Kind, TCalendarLinkAction::Edit);
    EXPECT_EQ(edit.Date, EncodeDate(2025, 3, 5));
    EXPECT_EQ(edit.Hour, 13);
    EXPECT_EQ(edit.Minute, 30);
    EXPECT_EQ(Views.AGENDAHotSpotClick("E202503070000").Kind, TCalendarLinkAction::Render);
    EXPECT_EQ(Views.View, TCalendarView::Day);
    EXPECT_EQ(Views.Selected, EncodeDate(2025, 3, 7));

    // In the day view the leading 0 is no column and the date comes from Selected, here the 7th
    // set by the link before.
    const TCalendarLinkAction day = Views.AGENDAHotSpotClick("#01030");
    EXPECT_EQ(day.Kind, TCalendarLinkAction::Edit);
    EXPECT_EQ(day.Date, EncodeDate(2025, 3, 7));
    EXPECT_EQ(day.Hour, 10);
    Views.View = TCalendarView::Week;
    // The week of Friday the 7th starts on Sunday the 2nd, and column 2 is one day later: the 3rd.
    // The click also moves Selected to that day.
    const TCalendarLinkAction week = Views.AGENDAHotSpotClick("#20800");  // Monday of the week of the 7th
    EXPECT_EQ(week.Date, EncodeDate(2025, 3, 3));
    EXPECT_EQ(Views.Selected, EncodeDate(2025, 3, 3));

    // Still in the week view: 80900 asks for column 8 of seven, and others are empty, cut short or
    // not numbers. They give None rather than a date made from bad digits.
    for (const char* bad : {"", "#", "#9x", "#80900", "#01015", "#02500", "Exyz", "E20251340", "C", "javascript:x"})
        EXPECT_EQ(Views.AGENDAHotSpotClick(QString::fromLatin1(bad)).Kind, TCalendarLinkAction::None) << bad;
    Views.View = TCalendarView::Month;
    // The month view wants date and time in twelve digits: the first link has ten, the second has
    // fourteen and names 30 February.
    for (const char* bad : {"#2025030513", "#20250230090000", "E2025"})
        EXPECT_EQ(Views.AGENDAHotSpotClick(QString::fromLatin1(bad)).Kind, TCalendarLinkAction::None) << bad;
}

TEST_P(CalendarViewsTest, ArrowsStepByMonthWeekOrDayAndClampTheDayTo28) {
    struct {
        // The start date, the step, and the expected date.
        int y, m, d, delta, ey, em, ed;
    } months[] = {{2025, 1, 31, 1, 2025, 2, 28}, {2025, 3, 15, 1, 2025, 4, 15}, {2025, 12, 30, 1, 2026, 1, 28},
                  {2025, 1, 10, -1, 2024, 12, 10}, {2024, 3, 31, -1, 2024, 2, 28}};
    // The day is cut to 28 whatever the target month's length: 30 December goes to 28 January, and
    // 31 March 2024 to 28 February although that year has a 29th. Days up to 28 stay.
    for (const auto& c : months)
        EXPECT_EQ(TCalendarViews::StepMonth(EncodeDate(c.y, c.m, c.d), c.delta), EncodeDate(c.ey, c.em, c.ed)) << c.m;
    EXPECT_EQ(TCalendarViews::StepYear(EncodeDate(2016, 2, 29), 1), EncodeDate(2017, 2, 28));
    EXPECT_EQ(TCalendarViews::StepYear(EncodeDate(2016, 3, 15), -1), EncodeDate(2015, 3, 15));

    Views.Selected = EncodeDate(2025, 3, 31);
    Views.View = TCalendarView::Week;
    // With true the arrow steps by the current view, here seven days: 31 March to 7 April.
    Views.delanteClick(true);
    EXPECT_EQ(Views.Selected, EncodeDate(2025, 4, 7));
    Views.atrasClick(false);  // the month arrows always step a month
    EXPECT_EQ(Views.Selected, EncodeDate(2025, 3, 7));
    Views.View = TCalendarView::Day;
    Views.atrasClick(true);
    EXPECT_EQ(Views.Selected, EncodeDate(2025, 3, 6));
    Views.ActivateCount(true, true);
    EXPECT_EQ(Views.t, 0);  // the day view's top arrows do not repeat
    Views.View = TCalendarView::Week;
    // t tells Timer1Timer which step to repeat, and 0 means none. Here 3 goes back a week, from 6
    // March to 27 February.
    Views.ActivateCount(false, true);
    EXPECT_EQ(Views.t, 3);
    Views.Timer1Timer();
    EXPECT_EQ(Views.Selected, EncodeDate(2025, 2, 27));
    Views.View = TCalendarView::Month;
    Views.ActivateCount(true, true);
    EXPECT_EQ(Views.t, 2);
}

TEST_P(CalendarViewsTest, TheSavedPageIsWindows1252WithCrLfAndKeepsOtherCharacters) {
    // The e with accent and the euro sign have a byte in Windows-1252. The other two become
    // decimal references, and the emoji is one number, 128512, not one for each half of its
    // surrogate pair. The last line gets its CR LF too.
    const QByteArray bytes = TCalendarViews::AnsiPage({QStringLiteral(u"caf\u00e9 \u20ac"), QStringLiteral(u"\u4e2d\U0001F600")});
    EXPECT_EQ(bytes, QByteArray("caf\xe9 \x80\r\n&#20013;&#128512;\r\n"));
}

INSTANTIATE_TEST_SUITE_P(BothStores, CalendarViewsTest,
                         ::testing::Values(orgtest::TCalendarStoreKind::Memory, orgtest::TCalendarStoreKind::Table),
                         orgtest::CalendarStoreKindName);
