// The main window and the organizer's modules: what the window asks of the
// organizer at start-up, on a double click on a module's tree node, at shutdown
// and on "Clear Passwords", in order. The organizer is installed after the
// window is made, as the program entry does it (the organizer needs the window
// as its host).
#include "notebook/MainWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QTreeWidget>

#include "TestSupport.h"
#include "notebook/logic/NotebookNames.h"
#include "notebook/logic/OrganizerServices.h"
#include "notebook/logic/ProgramState.h"
#include "notebook/logic/SharedRoutines.h"

using namespace notebook;
using namespace testsupport;

namespace {

// Records every call that does something, in order; the window states and
// passwords are the test's to set.
class TRecordingOrganizer : public IOrganizer {
public:
    // Every call lands here as text with its argument spelled out, so one list comparison checks
    // the order, the arguments and the absence of extra calls. Tests clear it just before the step
    // they examine, to drop what earlier steps logged.
    QStringList Calls;
    // These flags are only the answers to the window queries. The recorded open and close calls do
    // not change them, so a window stays "open" after CloseTasksWindow until the test says
    // otherwise.
    bool TasksOpen = false, CalendarOpen = false, ContactsOpen = false, ManagerOpen = false;
    QString Password = kBuiltInPassPhrase;  // of every module

    void CreateAlarmWindow() override { Calls << u"CreateAlarmWindow"_qs; }
    void AlarmTimerTick() override {}
    void OpenTasks(bool show) override { Calls << (show ? u"OpenTasks(true)"_qs : u"OpenTasks(false)"_qs); }
    void OpenCalendar() override { Calls << u"OpenCalendar"_qs; }
    void OpenContacts() override { Calls << u"OpenContacts"_qs; }
    void OpenPasswordManager() override { Calls << u"OpenPasswordManager"_qs; }
    // WriteTasksFile uses this same name, so the file a test creates is the one the organizer
    // reports as the tasks' storage.
    QString TasksRecordsFile() const override { return u"tasks_records_file_24chr"_qs; }
    bool PasswordManagerWindowOpen() const override { return ManagerOpen; }
    bool CalendarWindowOpen() const override { return CalendarOpen; }
    bool ContactsWindowOpen() const override { return ContactsOpen; }
    bool TasksWindowOpen() const override { return TasksOpen; }
    void ClosePasswordManagerWindow() override { Calls << u"ClosePasswordManagerWindow"_qs; }
    // The bool goes through arg() as a number, so true is logged as "SetCalendarTerminate(1)", the
    // form the expected lists use.
    void SetCalendarTerminate(bool v) override { Calls << u"SetCalendarTerminate(%1)"_qs.arg(v); }
    void CloseCalendarWindow() override { Calls << u"CloseCalendarWindow"_qs; }
    void SetTasksTerminate(bool v) override { Calls << u"SetTasksTerminate(%1)"_qs.arg(v); }
    void CloseTasksWindow() override { Calls << u"CloseTasksWindow"_qs; }
    void CloseContactsWindow() override { Calls << u"CloseContactsWindow"_qs; }
    bool CalendarChanged() const override { return false; }
    void SetCalendarChanged(bool) override {}
    void CalendarShowYM() override { Calls << u"CalendarShowYM"_qs; }
    void TasksSaveRecords() override { Calls << u"TasksSaveRecords"_qs; }
    void PasswordManagerSave() override { Calls << u"PasswordManagerSave"_qs; }
    // A password is given out only while its module's window is open; a closed module answers with
    // an empty string.
    QString CalendarPassword() const override { return CalendarOpen ? Password : QString(); }
    QString ContactsPassword() const override { return ContactsOpen ? Password : QString(); }
    QString TasksPassword() const override { return TasksOpen ? Password : QString(); }

    // The calls naming the tasks module.
    QStringList TasksCalls() const { return Calls.filter(u"Tasks"_qs); }
};

// The organizer and the prompter are members, so they outlive the windows made inside a test body;
// TearDown unplugs both before they are destroyed.
struct OrganizerWiringFixture : ::testing::Test {
    TempDir dir;
    QByteArray oldXdg;
    TScriptedPrompter prompter;
    TRecordingOrganizer organizer;
    QString nb;
    void SetUp() override {
        App();
        ResetGlobals();
        oldXdg = qgetenv("XDG_DATA_HOME");
        // Points the per-user data folder into the temporary directory, so the settings.ini
        // written by WriteSettings is the one in use and the real user's settings stay untouched.
        qputenv("XDG_DATA_HOME", (dir / u"data"_qs).toUtf8());
        nb = dir.path + u"/Notes/"_qs;
        QDir().mkpath(nb);
    }
    void TearDown() override {
        SetOrganizer(nullptr);
        SetPrompter(nullptr);
        // A null value means the variable did not exist before the test, so it is removed again
        // instead of being left behind as an empty string.
        if (oldXdg.isNull()) qunsetenv("XDG_DATA_HOME"); else qputenv("XDG_DATA_HOME", oldXdg);
        ResetGlobals();
    }
    // Call this before MakeForm, because the settings have to be on disk when the window starts
    // up.
    void WriteSettings(bool autoTasks) {
        WriteText(dir / u"data/Quorvan/Vellumkeep/settings.ini"_qs,
                  u"[Options]\r\nNoteFolder=%1\r\nAutoTasks=%2\r\nMainMax=0\r\nMainWidth=900\r\nMainHeight=700\r\n"_qs
                      .arg(nb)
                      .arg(autoTasks ? 1 : 0));
    }
    void WriteTasksFile() {
        const QString folder = nb + QLatin1String(kToDoFolderName) + u"/"_qs;
        QDir().mkpath(folder);
        WriteText(folder + organizer.TasksRecordsFile(), u"records"_qs);
    }
    // The window is made first and the organizer plugged in afterwards.
    std::unique_ptr<TMainWindow> MakeForm() {
        auto form = std::make_unique<TMainWindow>();
        // Must come before FormCreate: the start-up calls that the tests look for are made there
        // and would otherwise find no recorder.
        SetOrganizer(&organizer);
        form->FormCreate();
        SetPrompter(&prompter);
        return form;
    }
    // Looks at every depth of the tree for the exact caption and returns the first hit, or null
    // when there is none, so callers check before using it.
    static QTreeWidgetItem* Node(TMainWindow& form, const QString& text) {
        const auto items = form.Tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return items.isEmpty() ? nullptr : items.front();
    }
};

}  // namespace

TEST_F(OrganizerWiringFixture, StartUpOpensTheTasksHiddenOnlyWhenAskedAndUsedBefore) {
    struct Case {
        bool autoTasks, fileExists;
        QStringList expected;
    };
    const Case cases[] = {
        {true, true, {u"OpenTasks(false)"_qs}},
        {true, false, {}},
        {false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "autotasks " << c.autoTasks << ", file " << c.fileExists);
        // Each case starts from an empty notebook. Without this the records file of the first case
        // would still exist in the second, which expects no file and no OpenTasks call.
        QDir(nb).removeRecursively();
        QDir().mkpath(nb);
        WriteSettings(c.autoTasks);
        if (c.fileExists) WriteTasksFile();
        organizer.Calls.clear();
        auto form = MakeForm();
        // Filtering on "Open" drops start-up calls such as CreateAlarmWindow but keeps those of
        // all four modules, so an unwanted OpenCalendar would fail the comparison too.
        EXPECT_EQ(organizer.Calls.filter(u"Open"_qs), c.expected);
        form.reset();
        SetPrompter(nullptr);
    }
}

TEST_F(OrganizerWiringFixture, DoubleClickOnAModuleNodeOpensItsModule) {
    WriteSettings(false);
    auto form = MakeForm();
    const std::pair<QString, QString> cases[] = {
        {u"Tasks & Timers"_qs, u"OpenTasks(true)"_qs},
        {u"Calendar"_qs, u"OpenCalendar"_qs},
        {u"Contacts"_qs, u"OpenContacts"_qs},
        {u"Password Manager"_qs, u"OpenPasswordManager"_qs},
    };
    for (const auto& [node, call] : cases) {
        SCOPED_TRACE(node.toStdString());
        QTreeWidgetItem* item = Node(*form, node);
        ASSERT_NE(item, nullptr);
        // The node is selected before the log is cleared, so only calls made by the double click
        // itself are compared.
        form->Tree()->setCurrentItem(item);
        organizer.Calls.clear();
        // Emitting the signal directly runs the window's handler without needing a visible tree or
        // mouse events.
        emit form->Tree()->itemDoubleClicked(item, 0);
        EXPECT_EQ(organizer.Calls, QStringList{call});
    }
    // A note folder's node opens no module.
    form->Tree()->setCurrentItem(form->Tree()->topLevelItem(0));
    organizer.Calls.clear();
    emit form->Tree()->itemDoubleClicked(form->Tree()->topLevelItem(0), 0);
    EXPECT_TRUE(organizer.Calls.isEmpty()) << organizer.Calls.join(u", "_qs).toStdString();
}

TEST_F(OrganizerWiringFixture, ShutdownClosesTheTasksWindowForGood) {
    WriteSettings(false);
    for (bool open : {true, false}) {
        SCOPED_TRACE(open ? "tasks window open" : "tasks window closed");
        auto form = MakeForm();
        // Set after the window is made, since the organizer is shared by both rounds. Contacts and
        // the password manager stay closed, which is why the expected list does not name them.
        organizer.TasksOpen = organizer.CalendarOpen = open;
        organizer.Calls.clear();
        EXPECT_TRUE(form->close());
        // Each module is told to terminate before its window is closed, and the calendar goes
        // before the tasks. With no window open, not even the terminate flags are set.
        if (open)
            EXPECT_EQ(organizer.Calls, (QStringList{u"SetCalendarTerminate(1)"_qs, u"CloseCalendarWindow"_qs,
                                                    u"SetTasksTerminate(1)"_qs, u"CloseTasksWindow"_qs}));
        else
            EXPECT_TRUE(organizer.Calls.isEmpty()) << organizer.Calls.join(u", "_qs).toStdString();
        form.reset();
        SetPrompter(nullptr);
    }
}

TEST_F(OrganizerWiringFixture, ClearPasswordsClosesATasksWindowUnlockedWithAUserPassword) {
    WriteSettings(false);
    auto form = MakeForm();
    struct Case {
        QString password;
        QStringList expected;
    };
    const Case cases[] = {
        {u"user secret"_qs, {u"SetTasksTerminate(1)"_qs, u"CloseTasksWindow"_qs}},
        {kBuiltInPassPhrase, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        // The command is enabled only when session passwords exist. The list is made anew in each
        // round because the command drops it.
        SessionPasswords = std::make_unique<QStringList>(QStringList{u"pw-folder"_qs});
        // Opening the Security menu is what refreshes the enabled state, so this has to follow the
        // change to SessionPasswords and precede the check.
        form->Logic().SecurityMenuPopup();
        ASSERT_TRUE(form->Action(TCommand::ClearPasswords)->isEnabled());
        organizer.TasksOpen = true;
        organizer.Password = c.password;
        organizer.Calls.clear();
        prompter.Answers = {true};  // "Are you sure?"
        form->Action(TCommand::ClearPasswords)->trigger();
        // Only the tasks calls are compared. A window unlocked with "user secret" is terminated
        // and closed, while one using the built-in pass phrase is left alone; the session
        // passwords are gone in both cases.
        EXPECT_EQ(organizer.TasksCalls(), c.expected);
        EXPECT_FALSE(SessionPasswords);
    }
    // The window is destroyed when the test body ends, after this line, and then finds the tasks
    // closed.
    organizer.TasksOpen = false;
}
