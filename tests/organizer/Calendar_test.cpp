// The calendar's windows under the offscreen platform: opening through the
// organizer, the month page saved as calendar.html and drawn (a screenshot
// for the eye), alarms reaching the alarm window, the editor, repetition,
// clearing and birthday dialogs, and closing for good.

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextDocument>
#include <QTextTable>
#include <QTimer>

#include <functional>
#include <QRadioButton>
#include <QToolButton>

#include "notebook/logic/SharedRoutines.h"
#include "organizer/BirthdayDialog.h"
#include "organizer/Organizer.h"
#include "organizer/AlarmViewer.h"
#include "organizer/ClearEventsDialog.h"
#include "organizer/EventDialog.h"
#include "organizer/RepetitionDialog.h"
#include "tests/common/QtTestApp.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"

using namespace organizer;
using notebook::AppPrefs;
using notebook::CalendarNotes;
using rtl::EncodeDate;
using rtl::EncodeDateTime;

namespace {

// Each test gets an organizer with a settable clock, scripted answers and a temporary folder. The
// preferences and the prompter are global, so SetUp assigns them anew for each test before the
// organizer is made.
class CalendarWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is made, so this comes ahead of
        // everything that may create a window.
        vktest::EnsureApp();
        orgtest::StartProgram();
        AppPrefs.AgendaFolder = Dir.path;
        AppPrefs.AgendaFirstHour = 7;
        AppPrefs.AgendaLastHour = 20;
        AppPrefs.AgendaDefColor = 15915460;
        AppPrefs.AgendaMontFirst = true;
        AppPrefs.MiniEventLimit = 58;
        AppPrefs.AgendaCount = 30;
        AppPrefs.AgendaFontName = QStringLiteral("Arial");
        AppPrefs.AgendaFontSize = 10;
        notebook::SetPrompter(&Prompter);
        Org = std::make_unique<TOrganizer>(Host, Clock, nullptr);
        // Each opening of the calendar asks for a new store. All of them are given the same Files,
        // which belongs to the fixture and outlasts a closed window.
        Org->SetCalendarStoreFactory([this] { return std::make_unique<TMemoryCalendarStore>(Files); });
        Org->CreateAlarmWindow();
    }
    void TearDown() override {
        // The organizer goes first, while the prompter it may still call is registered. The global
        // pointer is then cleared because it points to a member that is about to be destroyed.
        Org.reset();
        notebook::SetPrompter(nullptr);
    }
    TCalendarWindow& Open() {
        Host.FirstChoice = TFirstPasswordChoice::NoPassword;
        Org->OpenCalendar();
        // An ASSERT cannot stand here, as it returns without a value and this function returns a
        // reference. A failed opening is only recorded.
        EXPECT_TRUE(Org->CalendarWindowOpen());
        return *Org->CalendarWindow();
    }
    orgtest::TempDir Dir;
    orgtest::TLogPrompter Prompter;
    orgtest::TScriptedHost Host;
    TMemoryCalendarFiles Files;
    TManualClock Clock{EncodeDateTime(2025, 3, 3, 9, 40, 0, 0)};
    // Members are destroyed in reverse order. Standing last, the organizer goes before the Host
    // and Clock it was given, even if TearDown did not reset it.
    std::unique_ptr<TOrganizer> Org;
};

}  // namespace

TEST_F(CalendarWindowTest, TheEmptyMonthPageIsSavedAsCalendarHtmlAndDrawn) {
    TCalendarWindow& cal = Open();
    EXPECT_EQ(cal.windowTitle(), "Calendar");
    EXPECT_TRUE(cal.weekBtn->isChecked());
    EXPECT_EQ(cal.datelapse->text(), "March 2 - March 8, 2025");
    cal.SelectView(TCalendarView::Month);
    EXPECT_TRUE(cal.MonthBtn->isChecked());
    EXPECT_EQ(cal.Panel3->text(), " March 2025");
    EXPECT_EQ(cal.Calendar1->selectedDate(), QDate(2025, 3, 3));

    // The name is given with .htm, but the page is saved with .html, where the next line reads it.
    ASSERT_TRUE(cal.SaveCurrentPage(Dir.path + QStringLiteral("calendar.htm")));
    const QByteArray saved = orgtest::ReadBytes(Dir.path + QStringLiteral("calendar.html"));
    EXPECT_EQ(saved, TCalendarViews::AnsiPage(cal.Views().currentH));
    EXPECT_TRUE(saved.startsWith("<!DOCTYPE html PUBLIC"));
    EXPECT_TRUE(saved.endsWith("</table></body></html>\r\n"));
    // The month page has 6 weeks of 7 days, so without events all 42 cells are empty. The class
    // name is left open at its end so that longer names beginning this way count too.
    EXPECT_EQ(saved.count("class=\"MonthDayEmpty"), 42);
    // Saving again asks before it replaces the file.
    EXPECT_FALSE(cal.SaveCurrentPage(Dir.path + QStringLiteral("calendar.html")));
    // One question in all means that the first save, with no file in the way, did not ask.
    EXPECT_EQ(Prompter.Questions.size(), 1u);

    // A month with a few events, for the eye.
    TMyNota rule;
    rule.Note = QStringLiteral("Yoga");
    rule.Day = EncodeDate(2025, 3, 3);
    rule.Hour = 18;
    rule.LHour = 19;
    rule.Color = AppPrefs.AgendaDefColor;
    rule.repite = 1;
    rule.every = 2;
    rule.tiporepite = 3;
    rule.days[1] = rule.days[4] = true;
    // An indice of -1 marks a rule that is not in CalendarNotes yet; a stored one has its position
    // there.
    rule.indice = -1;
    cal.Logic().Setnote(rule);
    TMyNota meet = rule;
    // The angle brackets are on purpose: put into the HTML unescaped, "<room 4>" would be taken
    // for a tag and vanish from the text checked at the end.
    meet.Note = QStringLiteral("Budget meeting <room 4>");
    meet.Day = EncodeDate(2025, 3, 12);
    meet.Hour = 13;
    meet.Min = 30;
    meet.LHour = 15;
    meet.Color = 0x0000FF;
    meet.Bold = true;
    // The event was copied from a repeating rule. Setting repite to -1 makes it a single event,
    // whatever the other copied repetition fields hold.
    meet.repite = -1;
    cal.Logic().Setnote(meet);
    cal.resize(1100, 720);
    cal.show();
    // The events went straight to the logic, past the window's own commands, so the page is built
    // again here before the picture is taken.
    cal.showYM();
    QCoreApplication::processEvents();
    const QImage shot = cal.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // The result of saving is not checked: the picture is only for looking at, and a machine
    // without that folder still passes.
    shot.save(QStringLiteral("/work/wt/calendar30-month.png"));
    EXPECT_TRUE(cal.AGENDA->toPlainText().contains(QStringLiteral("Budget meeting <room 4>")));
}

TEST_F(CalendarWindowTest, CalendarAlarmsReachTheAlarmWindowAndItsLinkShowsToday) {
    TCalendarWindow& cal = Open();
    TMyNota n;
    n.Note = QStringLiteral("Dentist");
    n.Day = EncodeDate(2025, 3, 3);
    n.Hour = 10;
    n.LHour = 10;
    n.LMin = 30;
    // Alarm counts minutes before the start: 15 before 10:00 is 9:45, and the clock is set ten
    // seconds past that.
    n.Alarm = 15;
    n.repite = -1;
    cal.Logic().Setnote(n);
    // The note was set directly in the logic, so the list of pending alarms is brought up to date
    // before the timer runs.
    cal.Logic().ActualizaAlarmas();
    Clock.Set(EncodeDateTime(2025, 3, 3, 9, 45, 10, 0));
    cal.AlarmTimer();
    // The second tick at the same time must not raise the alarm again; the link is therefore
    // expected exactly once in the history.
    cal.AlarmTimer();
    TAlarmWindow& alarm = *Org->AlarmWindow();
    EXPECT_TRUE(alarm.isVisible());
    EXPECT_EQ(alarm.History().source.count(QStringLiteral("<a href=\"Calendar\">Dentist</a>")), 1);
    EXPECT_TRUE(alarm.History().source.contains(QStringLiteral("C.bmp")));
    // The calendar is moved to another view and another month first, so the link has to change
    // both to arrive at the day view of March 3, the clock's today.
    cal.SelectView(TCalendarView::Month);
    cal.SelectDate(EncodeDate(2025, 6, 1));
    alarm.visorHotSpotClick(QUrl(QStringLiteral("Calendar")));
    EXPECT_TRUE(cal.Daybtn->isChecked());
    EXPECT_EQ(cal.Views().Selected, EncodeDate(2025, 3, 3));
    EXPECT_EQ(cal.datelapse->text(), "March 3, 2025");
}

TEST_F(CalendarWindowTest, ClosingForGoodSavesTheRulesAndForgetsThem) {
    TCalendarWindow& cal = Open();
    TMyNota rule;
    rule.Note = QStringLiteral("standup");
    rule.Day = EncodeDate(2025, 3, 3);
    rule.Hour = 9;
    rule.LHour = 9;
    rule.LMin = 30;
    rule.repite = 0;
    rule.every = 1;
    rule.tiporepite = 3;
    rule.indice = -1;
    cal.Logic().Setnote(rule);
    EXPECT_TRUE(Org->CalendarChanged());
    // The flag has to be set before the close, since it is what makes this a close for good, with
    // the rules saved and dropped from memory.
    Org->SetCalendarTerminate(true);
    Org->CloseCalendarWindow();
    // Qt deletes a window given to deleteLater only when its event is handled. No event loop runs
    // here, so these events are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(Org->CalendarWindowOpen());
    EXPECT_TRUE(CalendarNotes.empty());
    EXPECT_TRUE(QFile::exists(TCalendarLogic::RulesFileName(Dir.path)));
    // Opened again, the rule comes back from its file.
    Org->OpenCalendar();
    ASSERT_TRUE(Org->CalendarWindowOpen());
    // CalendarNotes was empty after the close, so this one rule can only have been read from the
    // file.
    EXPECT_EQ(CalendarNotes.size(), 1u);
}

TEST_F(CalendarWindowTest, EditorAndRepetitionDialogsFollowTheirRules) {
    AppPrefs.Agenda24h = true;
    TMyNota n;
    n.Day = EncodeDate(2025, 3, 5);  // Wednesday
    n.Hour = 9;
    n.Color = 0x00FF00;
    n.repite = -1;
    n.indice = -1;
    TEventDialog editor;
    // The list offers end times in steps of half an hour after the start: 9:30, 10:00, 10:30,
    // 11:00 and 11:30, five in all. Index 2 is therefore 10:30, which ReadNote returns below as
    // LHour 10 and LMin 30.
    editor.init(n, {"0900", "1130"}, false);
    EXPECT_EQ(editor.horas->count(), 5);
    EXPECT_EQ(editor.LFrom->text(), "From 3/5/2025 09:00 to:");
    // The dialog is never shown, so isVisible would be false for every control. isVisibleTo tells
    // whether the button would appear together with the dialog.
    EXPECT_FALSE(editor.deletebtn->isVisibleTo(&editor));
    EXPECT_EQ(editor.repite->text(), "Repeat");
    // The text is set by code, not typed, and must still be cut to 255 characters.
    editor.mnote->setPlainText(QString(300, QLatin1Char('x')));
    EXPECT_EQ(editor.mnote->toPlainText().size(), 255);
    editor.horas->setCurrentIndex(2);
    const TMyNota read = editor.ReadNote();
    EXPECT_EQ(read.LHour, 10);
    EXPECT_EQ(read.LMin, 30);
    EXPECT_EQ(read.Color, 0x00FF00);

    TRepetitionDialog rep;
    rep.init(read);
    EXPECT_EQ(rep.windowTitle(), "Daily");
    // Switching to weekly checks the weekday of the event by itself. March 5 is a Wednesday and
    // days[1] is Monday, so the box is days[3].
    rep.repite->setCurrentIndex(1);
    EXPECT_TRUE(rep.days[3]->isChecked());
    EXPECT_TRUE(rep.repeatOn->isVisibleTo(&rep));
    EXPECT_EQ(rep.windowTitle(), "Weekly on Wed");
    rep.lapso->setValue(2);
    // Monday is checked after Wednesday but named first: the title follows the order of the week,
    // not that of the clicks.
    rep.days[1]->setChecked(true);
    EXPECT_EQ(rep.windowTitle(), "Every 2 weeks on Mon, Wed");
    rep.repeticiones->setChecked(true);
    rep.numero->setValue(5);
    EXPECT_EQ(rep.windowTitle(), "Every 2 weeks on Mon, Wed, 5 times");

    // Clear removes a stored rule at once and forgets its index.
    TMyNota stored = read;
    stored.repite = 0;
    CalendarNotes = {stored};
    // The index is set only after the copy went into CalendarNotes. It tells the dialog which
    // entry to remove, here the first and only one.
    stored.indice = 0;
    TRepetitionDialog clear;
    clear.init(stored);
    clear.clearBtnClick();
    EXPECT_EQ(clear.result(), TRepetitionDialog::kAbort);
    EXPECT_TRUE(CalendarNotes.empty());
    EXPECT_EQ(clear.repitenota.indice, -1);
    EXPECT_EQ(clear.repitenota.repite, -1);

    TClearEventsDialog clearCal(nullptr, EncodeDate(2025, 3, 1));
    EXPECT_EQ(clearCal.windowTitle(), "Clear Calendar Events");
    clearCal.OKBtnClick();  // "No" to "Are you sure?": stays open
    // The result is still 0, its value before the dialog is closed, so the refused question has
    // not accepted it.
    EXPECT_EQ(clearCal.result(), 0);
    EXPECT_EQ(Prompter.Questions.back(), "Are you sure?\r\nThe cleared events are not recoverable!");
    clearCal.todos->setChecked(true);
    clearCal.onlyrep->setChecked(true);
    EXPECT_TRUE(clearCal.Request().All);
    EXPECT_TRUE(clearCal.Request().OnlyRepetitive);
}

TEST_F(CalendarWindowTest, TheBirthdayDialogStepsByMonthAndYearFromDay28) {
    TBirthdayDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Select Birthday Date");
    dialog.SetDate(EncodeDate(2025, 1, 31));
    EXPECT_EQ(dialog.Month->text(), "January");
    // Step takes a code: 1 and 2 go one month back and forward, 3 and 4 one year. January 31 has
    // no counterpart in February, so the day becomes 28; February 29, 2016 likewise becomes the
    // 28th a year later, while the 15th is kept.
    dialog.Step(2);
    EXPECT_EQ(dialog.Date(), EncodeDate(2025, 2, 28));
    EXPECT_EQ(dialog.Month->text(), "February");
    dialog.SetDate(EncodeDate(2016, 2, 29));
    dialog.Step(4);
    EXPECT_EQ(dialog.Date(), EncodeDate(2017, 2, 28));
    EXPECT_EQ(dialog.year->text(), "2017");
    dialog.SetDate(EncodeDate(2025, 3, 15));
    dialog.Step(2);
    EXPECT_EQ(dialog.Date(), EncodeDate(2025, 4, 15));
    dialog.Step(1);
    dialog.Step(3);
    EXPECT_EQ(dialog.Date(), EncodeDate(2024, 3, 15));
    // Holding an arrow: the first repeat after 333 ms, then every 130 ms.
    dialog.activateTimer(2);
    EXPECT_EQ(dialog.Timer1->interval(), 333);
    // The timer's handler is called directly instead of waiting. It repeats the step held since
    // activateTimer(2), from March to April 2024, and shortens the interval. One month of
    // difference also shows that activateTimer itself does not step.
    dialog.Timer1Timer();
    EXPECT_EQ(dialog.Timer1->interval(), 130);
    EXPECT_EQ(dialog.Date(), EncodeDate(2024, 4, 15));
    dialog.deactivatetimer();
    EXPECT_FALSE(dialog.Timer1->isActive());
    // The long first delay has to be restored on release, or the next hold would begin at the fast
    // rate.
    EXPECT_EQ(dialog.Timer1->interval(), 333);
}

TEST_F(CalendarWindowTest, WithoutADatabaseOrWithAnUnreadableRulesFileNothingOpens) {
    // This organizer gets no store factory, unlike the fixture's, so there is no database for its
    // calendar to open.
    TOrganizer bare(Host, Clock, nullptr);
    Host.FirstChoice = TFirstPasswordChoice::NoPassword;
    bare.OpenCalendar();
    EXPECT_FALSE(bare.CalendarWindowOpen());

    notebook::WriteCheckFile(Dir.path, notebook::kBuiltInPassPhrase);
    const QString rules = TCalendarLogic::RulesFileName(Dir.path);
    const QByteArray junk(80, '\x33');
    ASSERT_TRUE(orgtest::WriteBytes(rules, junk));
    Org->OpenCalendar();
    EXPECT_FALSE(Org->CalendarWindowOpen());
    // The count covers both attempts, so the organizer without a database gave no warning.
    EXPECT_EQ(Prompter.Warnings.size(), 1u);
    // The file must keep its bytes: starting with empty rules instead would overwrite it at the
    // next save.
    EXPECT_EQ(orgtest::ReadBytes(rules), junk);
}

// Printing: the week's empty slots are places to click on screen ("E D I T
// 09:30"), not on paper, and the grid's dark table background, which would
// fill the rest of each page before a page break, is left out. The page on
// screen stays as it was.
TEST_F(CalendarWindowTest, PrintingLeavesOutTheEmptySlotsAndTheDarkTableBackground) {
    TCalendarWindow& cal = Open();
    TMyNota meet;
    meet.Note = QStringLiteral("Budget meeting");
    meet.Day = EncodeDate(2025, 3, 4);
    meet.Hour = 9;
    meet.LHour = 10;
    meet.Color = AppPrefs.AgendaDefColor;
    meet.repite = -1;
    cal.Logic().Setnote(meet);
    for (const TCalendarView view : {TCalendarView::Week, TCalendarView::Month, TCalendarView::Day}) {
        cal.SelectView(view);
        cal.showYM();
        // The slots must be on the page beforehand, or their absence from the printed text would
        // prove nothing.
        ASSERT_TRUE(cal.AGENDA->toPlainText().contains(QStringLiteral("E D I T")));
        const std::unique_ptr<QTextDocument> doc = cal.PrintableDocument();
        const QString text = doc->toPlainText();
        EXPECT_FALSE(text.contains(QStringLiteral("E D I T"))) << int(view);
        // The day view shows the clock's day, March 3, while the meeting is on March 4, so its
        // text is not expected there.
        EXPECT_TRUE(text.contains(QStringLiteral("Budget meeting")) || view == TCalendarView::Day) << int(view);
        int tables = 0;
        // The lambda is kept in a std::function so that it can call itself: childFrames gives only
        // direct children, and tables can lie inside the cells of others.
        std::function<void(QTextFrame*)> walk = [&](QTextFrame* f) {
            for (QTextFrame* child : f->childFrames()) {
                if (auto* t = qobject_cast<QTextTable*>(child)) {
                    ++tables;
                    EXPECT_EQ(t->format().background().style(), Qt::NoBrush) << int(view);
                }
                walk(child);
            }
        };
        walk(doc->rootFrame());
        // Without a table the check inside the walk would never run, and the test would pass for
        // nothing.
        EXPECT_GT(tables, 0);
        EXPECT_TRUE(cal.AGENDA->toPlainText().contains(QStringLiteral("E D I T")));  // the screen keeps them
    }
    // The slot texts that go, and texts that only look like them.
    for (const char* gone : {"E D I T", "E D I T 09:30", " E D I T 23:00 "}) EXPECT_TRUE(IsSlotPlaceholder(QString::fromLatin1(gone))) << gone;
    // Only the bare words or the words with a time of two-digit hours count as a slot. An event a
    // user named "E D I T this" or "EDIT 09:30" must still be printed.
    for (const char* kept : {"E D I T this", "EDIT 09:30", "E D I T 9:30", "Budget"}) EXPECT_FALSE(IsSlotPlaceholder(QString::fromLatin1(kept))) << kept;
}
