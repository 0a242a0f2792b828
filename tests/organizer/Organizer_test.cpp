// The organizer's windows under the offscreen platform: the tasks window and
// the alarm window open, a task alarm reaches the history once, stale links do
// nothing, and a player that cannot play fails nothing.

#include <gtest/gtest.h>

#include <QFile>
#include <QTableWidget>
#include <QPushButton>

#include "notebook/logic/Backup.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/AlarmViewer.h"
#include "organizer/Organizer.h"
#include "tests/common/QtTestApp.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"

using rtl::EncodeDateTime;

namespace {

// A player on a machine without an audio device: it takes the request and never plays.
class TDeadPlayer : public organizer::IAlarmPlayer {
public:
    explicit TDeadPlayer(QStringList& log) : FLog(log) {}
    void Play(const QString& file, bool repeat) override { FLog << (repeat ? "repeat " : "once ") + file; }
    void Stop() override { FLog << "stop"; }
    bool Playing() const override { return false; }

private:
    QStringList& FLog;
};

class OrganizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        vktest::EnsureApp();
        orgtest::StartProgram();
        notebook::AppPrefs.ToDoFolder = Dir.path;
        notebook::SetPrompter(&Prompter);
        Org = std::make_unique<organizer::TOrganizer>(Host, Clock, std::make_unique<TDeadPlayer>(Played));
        Org->CreateAlarmWindow();
    }
    void TearDown() override {
        Org.reset();
        notebook::SetPrompter(nullptr);
    }
    orgtest::TempDir Dir;
    orgtest::TLogPrompter Prompter;
    orgtest::TScriptedHost Host;
    organizer::TManualClock Clock{EncodeDateTime(2024, 4, 10, 8, 0, 0, 0)};
    QStringList Played;
    std::unique_ptr<organizer::TOrganizer> Org;
};

}  // namespace

TEST_F(OrganizerTest, TasksWindowOpensAndATaskAlarmShowsOnceInTheAlarmWindow) {
    Host.FirstChoice = organizer::TFirstPasswordChoice::NoPassword;
    Org->OpenTasks(true);
    ASSERT_TRUE(Org->TasksWindowOpen());
    organizer::TTasksWindow& tasks = *Org->TasksWindow();
    EXPECT_TRUE(tasks.isVisible());
    EXPECT_EQ(tasks.windowTitle(), "Tasks & Timers");
    EXPECT_EQ(Org->TasksPassword(), notebook::kBuiltInPassPhrase);

    organizer::TMyTareas t = organizer::TTasksLogic::NewTaskDefaults(EncodeDateTime(2024, 4, 10, 9, 0, 0, 0));
    t.title = QStringLiteral("Call <Bob>");
    t.alashow = true;
    t.alatime = 30;
    tasks.Logic().Append(t);
    tasks.Logic().changed = true;  // as a cloned task leaves it: written on closing
    tasks.displayrecords();
    EXPECT_EQ(tasks.recordslist->item(0, 0)->text(), "Call <Bob>");

    notebook::AppPrefs.Play = true;
    for (int s = 0; s < 4 * 60; s += 30) {  // 08:28 .. 08:32, every 30 s
        Clock.Set(EncodeDateTime(2024, 4, 10, 8, 28, 0, 0) + s / 86400.0);
        Org->AlarmTimerTick();
    }
    organizer::TAlarmWindow& alarm = *Org->AlarmWindow();
    EXPECT_TRUE(alarm.isVisible());
    EXPECT_EQ(alarm.windowTitle(), "Alarms");
    EXPECT_EQ(alarm.History().source.count(QStringLiteral("href=\"T0\"")), 1);
    EXPECT_TRUE(alarm.History().source.contains(QStringLiteral("Call &lt;Bob&gt;")));
    EXPECT_TRUE(alarm.StopBtn->isVisible());
    EXPECT_TRUE(Played.isEmpty());  // no built-in sound in the test binary: silence, nothing fails

    // The user's own sound file goes to the player; a dead player fails nothing.
    const QString own = Dir.path + QStringLiteral("own.mp3");
    ASSERT_TRUE(orgtest::WriteBytes(own, "ID3"));
    notebook::AppPrefs.PlayFile = own;
    notebook::AppPrefs.PlayRepeat = true;
    alarm.nueva(9, 0, 0, 1, false, QStringLiteral("Alarms"), QStringLiteral("again"));
    EXPECT_EQ(Played, QStringList{"repeat " + own});

    // Links: a task link selects the row; a stale index and a closed window do nothing.
    alarm.visorHotSpotClick(QUrl(QStringLiteral("T0")));
    EXPECT_EQ(tasks.recordslist->currentRow(), 0);
    alarm.visorHotSpotClick(QUrl(QStringLiteral("T57")));
    alarm.visorHotSpotClick(QUrl(QStringLiteral("Calendar")));
    alarm.CloseBtnClick();
    EXPECT_FALSE(alarm.isVisible());
    EXPECT_TRUE(alarm.History().source.isEmpty());

    Org->SetTasksTerminate(true);
    Org->CloseTasksWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(Org->TasksWindowOpen());
    alarm.visorHotSpotClick(QUrl(QStringLiteral("T0")));
    // The task was saved on closing.
    EXPECT_TRUE(QFile::exists(Dir.path + QLatin1String(organizer::kTasksFileName)));
}

TEST_F(OrganizerTest, AnUnreadableTasksFileOpensNothingAndStaysAsItWas) {
    notebook::WriteCheckFile(Dir.path, notebook::kBuiltInPassPhrase);
    const QString file = Dir.path + QLatin1String(organizer::kTasksFileName);
    const QByteArray junk(64, '\x5a');
    ASSERT_TRUE(orgtest::WriteBytes(file, junk));
    Org->OpenTasks(true);
    EXPECT_FALSE(Org->TasksWindowOpen());
    EXPECT_EQ(Prompter.Warnings.size(), 1u);
    EXPECT_EQ(orgtest::ReadBytes(file), junk);
    Org->TasksSaveRecords();  // nothing open, nothing written
    EXPECT_EQ(orgtest::ReadBytes(file), junk);
}

TEST_F(OrganizerTest, ViewersServeOnlyTheFourAlarmPictures) {
    organizer::TAlarmViewer viewer;
    for (const char* name : {"C.bmp", "R.bmp", "T.bmp", "X.bmp"})
        EXPECT_FALSE(viewer.loadResource(QTextDocument::ImageResource, QUrl(QString::fromLatin1(name))).isNull()) << name;
    for (const char* name : {"file:///etc/hostname", "http://example.com/T.bmp", "Y.bmp", ":/help.html"})
        EXPECT_TRUE(viewer.loadResource(QTextDocument::ImageResource, QUrl(QString::fromLatin1(name))).isNull()) << name;
    EXPECT_TRUE(viewer.loadResource(QTextDocument::StyleSheetResource, QUrl(QStringLiteral("C.bmp"))).isNull());
    EXPECT_FALSE(viewer.openLinks());
}

namespace {

// The notebook's backup view with the real organizer behind it: closing the
// windows for a restore is the notebook's own routine on the organizer.
class TOrganizerBackupView : public notebook::IBackupView {
public:
    explicit TOrganizerBackupView(organizer::TOrganizer& org) : FOrg(org) {}
    QString Archive;
    QString AskBackupFile(const QString&) override { return Archive; }
    QString AskRestoreFile() override { return Archive; }
    void SaveAll() override { notebook::SaveModulesForBackup(FOrg); }
    bool CloseWindowsForRestore() override { return notebook::CloseModulesForRestore(FOrg); }
    void PopulateTreeView() override {}
    void BeginProgress(const QString&, int) override {}
    bool StepProgress(int) override { return true; }
    void EndProgress() override {}

private:
    organizer::TOrganizer& FOrg;
};

}  // namespace

// With the tasks, the calendar and the password manager open (and the tasks and
// calendar set to minimise on the user's close), a restore closes them for good
// and goes on at once, without a second try.
TEST(OrganizerRestore, RestoreClosesTheOpenModuleWindowsAndGoesOn) {
    vktest::EnsureApp();
    orgtest::StartProgram();
    orgtest::TempDir dir;
    orgtest::TLogPrompter prompter;
    orgtest::TScriptedHost host;
    organizer::TManualClock clock{EncodeDateTime(2024, 4, 10, 8, 0, 0, 0)};
    notebook::SetPrompter(&prompter);
    notebook::AppPrefs.NoteFolder = dir.path + QStringLiteral("Book/");
    notebook::AssignNotebookFolders(notebook::AppPrefs);
    notebook::CreateNotebookFolders(notebook::AppPrefs);
    notebook::AppPrefs.minclose = true;
    organizer::TMemoryCalendarFiles calendarFiles;
    {
        organizer::TOrganizer org(host, clock, nullptr);
        org.SetCalendarStoreFactory([&] { return std::make_unique<organizer::TMemoryCalendarStore>(calendarFiles); });
        TOrganizerBackupView view(org);
        view.Archive = dir.path + QStringLiteral("nb.vkzip");
        notebook::TBackupCommands commands(view, prompter, notebook::AppPrefs);
        ASSERT_TRUE(commands.Backup(rtl::EncodeDate(2024, 4, 10)));

        host.FirstChoice = organizer::TFirstPasswordChoice::NoPassword;
        org.OpenTasks(true);
        org.OpenCalendar();
        host.Passwords = {QStringLiteral("master")};
        org.OpenPasswordManager();
        ASSERT_TRUE(org.TasksWindowOpen() && org.CalendarWindowOpen() && org.PasswordManagerWindowOpen());
        const QString added = notebook::AppPrefs.NoteFolder + QStringLiteral("added after the backup");
        ASSERT_TRUE(orgtest::WriteBytes(added, "x"));

        prompter.Warnings.clear();
        prompter.Answers = {true};
        EXPECT_TRUE(commands.Restore()) << (prompter.Warnings.empty() ? "" : prompter.Warnings[0].toStdString());
        EXPECT_TRUE(prompter.Warnings.empty());
        EXPECT_FALSE(org.TasksWindowOpen());
        EXPECT_FALSE(org.CalendarWindowOpen());
        EXPECT_FALSE(org.PasswordManagerWindowOpen());
        EXPECT_FALSE(QFileInfo::exists(added));
    }
    notebook::SetPrompter(nullptr);
    notebook::ResetGlobals();
}
