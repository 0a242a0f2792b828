// The program's own composition under the offscreen platform: the main window,
// the organizer with the engine's table-backed calendar and contacts stores,
// the notebook's own dialogs answering the organizer, and the alarm window.
// Each module goes once through opening (its first-use questions answered in
// the real dialogs), an edit, closing for good and opening again; a stub or a
// missing wiring in the composition shows here as a module that does not open,
// forgets its edit or never closes.

#include "app/composition/ProgramComposition.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStatusBar>
#include <QTimer>

#include <functional>

#include "notebook/MainWindow.h"
#include "notebook/PasswordDialog.h"
#include "notebook/logic/Backup.h"
#include "notebook/logic/OrganizerServices.h"
#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "notebook/logic/ProgramState.h"
#include "notebook/PreferencesDialog.h"
#include "notebook/FirstPasswordDialog.h"
#include "organizer/Organizer.h"
#include "organizer/logic/ContactsStore.h"
#include "tests/common/QtTestApp.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"

namespace {

// Runs answer on the next modal dialog of type TDialog once it is up (giving
// up after a few seconds, so that a dialog that never comes fails the test
// instead of hanging it).
template <class TDialog>
void OnNextModal(std::function<void(TDialog&)> answer, bool* seen = nullptr) {
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [poll, tries, answer, seen] {
        if (auto* d = qobject_cast<TDialog*>(QApplication::activeModalWidget())) {
            if (seen) *seen = true;
            answer(*d);
            *poll = nullptr;  // ends the self-reference
            return;
        }
        if (++*tries < 2000) QTimer::singleShot(2, [poll] { if (*poll) (*poll)(); });
    };
    QTimer::singleShot(0, [poll] { if (*poll) (*poll)(); });
}

void ChooseNoPassword() {
    OnNextModal<notebook::TFirstPasswordDialog>([](notebook::TFirstPasswordDialog& d) {
        d.nopa->setChecked(true);
        d.accept();
    });
}

// Opens the preferences from a module and answers the page it shows (-1: none).
int PreferencesPageFrom(const std::function<void()>& command) {
    int page = -1;
    OnNextModal<notebook::TPreferencesDialog>([&page](notebook::TPreferencesDialog& d) {
        page = d.pages->currentIndex();
        d.reject();
    });
    command();
    return page;
}

QAction* ActionNamed(QWidget& window, const QString& text) {
    for (QAction* a : window.findChildren<QAction*>())
        if (a->text() == text) return a;
    return nullptr;
}

class ProgramCompositionTest : public ::testing::Test {
protected:
    void SetUp() override {
        vktest::EnsureApp();
        static const bool engine = (vellumkeep::InstallEngine(), true);
        (void)engine;
        notebook::ResetGlobals();
        FOldXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(Dir.path + QStringLiteral("data")));
        Notebook = Dir.path + QStringLiteral("Notes/");
        notebook::TPreferences prefs;
        prefs.NoteFolder = Notebook;
        notebook::AssignNotebookFolders(prefs);
        ASSERT_TRUE(notebook::CreateNotebookFolders(prefs));
        ASSERT_TRUE(QDir().mkpath(Dir.path + QStringLiteral("data/Quorvan/Vellumkeep")));
        ASSERT_TRUE(orgtest::WriteBytes(
            Dir.path + QStringLiteral("data/Quorvan/Vellumkeep/settings.ini"),
            QStringLiteral("[Options]\r\nNoteFolder=%1\r\nAutoTasks=0\r\nMainMax=0\r\nMainWidth=900\r\nMainHeight=700\r\n")
                .arg(Notebook)
                .toUtf8()));
        Program = std::make_unique<vellumkeep::TProgramComposition>(nullptr);
        Program->Start();
        notebook::SetPrompter(&Prompter);
    }
    void TearDown() override {
        Program.reset();
        notebook::SetPrompter(nullptr);
        if (FOldXdg.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", FOldXdg);
        notebook::ResetGlobals();
    }
    organizer::TOrganizer& Org() { return Program->Organizer(); }

    orgtest::TempDir Dir;
    QString Notebook;
    orgtest::TLogPrompter Prompter;
    std::unique_ptr<vellumkeep::TProgramComposition> Program;

private:
    QByteArray FOldXdg;
};

}  // namespace

TEST_F(ProgramCompositionTest, EveryModuleOpensKeepsAnEditClosesAndOpensAgain) {
    // The composition is what the notebook calls, and the alarm window is there, hidden.
    EXPECT_EQ(&notebook::Organizer(), static_cast<notebook::IOrganizer*>(&Org()));
    ASSERT_NE(Org().AlarmWindow(), nullptr);
    EXPECT_FALSE(Org().AlarmWindow()->isVisible());
    EXPECT_TRUE(Program->MainForm().isVisible());
    EXPECT_EQ(notebook::AppPrefs.NoteFolder, Notebook);

    // Tasks.
    ChooseNoPassword();
    Org().OpenTasks(true);
    ASSERT_TRUE(Org().TasksWindowOpen());
    organizer::TMyTareas task = organizer::TTasksLogic::NewTaskDefaults(rtl::EncodeDateTime(2030, 1, 2, 9, 0, 0, 0));
    task.title = QStringLiteral("Dentist");
    Org().TasksWindow()->Logic().Append(task);
    Org().TasksWindow()->saverecords();
    Org().SetTasksTerminate(true);
    Org().CloseTasksWindow();
    EXPECT_FALSE(Org().TasksWindowOpen());
    Org().OpenTasks(true);
    ASSERT_TRUE(Org().TasksWindowOpen());
    ASSERT_EQ(Org().TasksWindow()->tareas().size(), 1u);
    EXPECT_EQ(Org().TasksWindow()->tareas()[0].title, QStringLiteral("Dentist"));

    // Calendar, on the engine's table.
    ChooseNoPassword();
    Org().OpenCalendar();
    ASSERT_TRUE(Org().CalendarWindowOpen()) << (Prompter.Warnings.empty() ? "" : Prompter.Warnings[0].toStdString());
    notebook::TMyNota meet;
    meet.Note = QStringLiteral("Budget meeting");
    meet.Day = rtl::EncodeDate(2030, 1, 2);
    meet.Hour = 10;
    meet.Min = 0;
    meet.LHour = 11;
    meet.repite = -1;
    meet.Alarm = -1;
    Org().CalendarWindow()->Logic().Setnote(meet);
    Org().SetCalendarTerminate(true);
    Org().CloseCalendarWindow();
    EXPECT_FALSE(Org().CalendarWindowOpen());
    Org().OpenCalendar();
    ASSERT_TRUE(Org().CalendarWindowOpen());
    notebook::TMyNota found;
    Org().CalendarWindow()->Logic().getnote(10, 0, found, rtl::EncodeDate(2030, 1, 2));
    EXPECT_EQ(found.Note, QStringLiteral("Budget meeting"));

    // Contacts, on the engine's table.
    ChooseNoPassword();
    Org().OpenContacts();
    ASSERT_TRUE(Org().ContactsWindowOpen()) << (Prompter.Warnings.empty() ? "" : Prompter.Warnings[0].toStdString());
    organizer::TContact person;
    person.Text[organizer::cfLastName] = QStringLiteral("Adams");
    person.Text[organizer::cfFirstName] = QStringLiteral("Ann");
    Org().ContactsWindow()->Logic().Store().Insert(person);
    Org().CloseContactsWindow();
    EXPECT_FALSE(Org().ContactsWindowOpen());
    Org().OpenContacts();
    ASSERT_TRUE(Org().ContactsWindowOpen());
    const organizer::IContactsStore& contacts = Org().ContactsWindow()->Logic().Store();
    ASSERT_EQ(contacts.RecordCount(), 1);
    EXPECT_EQ(contacts.Record(0).Text[organizer::cfLastName], QStringLiteral("Adams"));

    // Password manager: a new master password is typed twice in the notebook's dialog.
    bool askedTwice = false;
    OnNextModal<notebook::TPasswordDialog>([&askedTwice](notebook::TPasswordDialog& d) {
        askedTwice = d.Again()->isVisible();
        d.EP->setText(QStringLiteral("master pw"));
        d.Again()->setText(QStringLiteral("master pw"));
        d.OkClick();
    });
    Org().OpenPasswordManager();
    ASSERT_TRUE(Org().PasswordManagerWindowOpen());
    EXPECT_TRUE(askedTwice);
    notebook::TVelKeep entry;
    entry.title = QStringLiteral("Bank");
    entry.password = QStringLiteral("1234");
    entry.group = 2;
    Org().PasswordManagerWindow()->Logic().Append(entry);
    Org().ClosePasswordManagerWindow();
    EXPECT_FALSE(Org().PasswordManagerWindowOpen());
    Org().OpenPasswordManager();  // the master password was entered in this session
    ASSERT_TRUE(Org().PasswordManagerWindowOpen());
    ASSERT_EQ(Org().PasswordManagerWindow()->Logic().Entries.size(), 1u);
    EXPECT_EQ(Org().PasswordManagerWindow()->Logic().Entries[0].title, QStringLiteral("Bank"));
    // Its entry count is written in the main window's status bar.
    EXPECT_EQ(Program->MainForm().statusBar()->currentMessage(), QStringLiteral("1 entry"));

    // Each module's preferences command opens the preferences on its module's page.
    EXPECT_EQ(PreferencesPageFrom([&] { Org().TasksWindow()->ToolButton1Click(); }), 2);
    EXPECT_EQ(PreferencesPageFrom([&] { Org().CalendarWindow()->CalendarSoundPreferences1Click(); }), 2);
    QAction* pmPrefs = ActionNamed(*Org().PasswordManagerWindow(), QStringLiteral("Password Manager Preferences..."));
    ASSERT_NE(pmPrefs, nullptr);
    EXPECT_EQ(PreferencesPageFrom([&] { pmPrefs->trigger(); }), 3);
    EXPECT_TRUE(Prompter.Warnings.empty()) << Prompter.Warnings[0].toStdString();
}

namespace {

// The main window's own closing for a restore, with the archive chosen here.
class TMainWindowRestoreView : public notebook::IBackupView {
public:
    TMainWindowRestoreView(notebook::TMainWindow& main, QString archive) : FMain(main), FArchive(std::move(archive)) {}
    QString AskBackupFile(const QString&) override { return FArchive; }
    QString AskRestoreFile() override { return FArchive; }
    void SaveAll() override { FMain.SaveAll(); }
    bool CloseWindowsForRestore() override { return FMain.CloseWindowsForRestore(); }
    void PopulateTreeView() override { FMain.PopulateTreeView(); }
    void BeginProgress(const QString&, int) override {}
    bool StepProgress(int) override { return true; }
    void EndProgress() override {}

private:
    notebook::TMainWindow& FMain;
    QString FArchive;
};

}  // namespace

// A restore with the calendar (its database open on the engine's table), the
// tasks and the password manager open closes them and restores at once.
TEST_F(ProgramCompositionTest, RestoreWithTheModuleWindowsOpenGoesOnAtOnce) {
    TMainWindowRestoreView view(Program->MainForm(), Dir.path + QStringLiteral("backup.vkzip"));
    notebook::TBackupCommands commands(view, Prompter, notebook::AppPrefs);
    Prompter.Answers = {true};
    ASSERT_TRUE(commands.Backup(rtl::EncodeDate(2030, 1, 2)));

    notebook::AppPrefs.minclose = true;  // the user's close only minimises them
    ChooseNoPassword();
    Org().OpenTasks(true);
    ChooseNoPassword();
    Org().OpenCalendar();
    OnNextModal<notebook::TPasswordDialog>([](notebook::TPasswordDialog& d) {
        d.EP->setText(QStringLiteral("master pw"));
        d.Again()->setText(QStringLiteral("master pw"));
        d.OkClick();
    });
    Org().OpenPasswordManager();
    ASSERT_TRUE(Org().TasksWindowOpen() && Org().CalendarWindowOpen() && Org().PasswordManagerWindowOpen());

    Prompter.Warnings.clear();
    Prompter.Answers = {true};
    EXPECT_TRUE(commands.Restore()) << (Prompter.Warnings.empty() ? "" : Prompter.Warnings[0].toStdString());
    EXPECT_TRUE(Prompter.Warnings.empty());
    EXPECT_FALSE(Org().TasksWindowOpen());
    EXPECT_FALSE(Org().CalendarWindowOpen());
    EXPECT_FALSE(Org().PasswordManagerWindowOpen());
    // The modules made after the backup are gone with their check files.
    EXPECT_FALSE(QFileInfo::exists(notebook::CheckFileOf(notebook::AppPrefs.AgendaFolder)));
}

// The built-in alarm sound is PCM WAV, which every Qt Multimedia backend plays:
// the RIFF header says so, and the data chunk holds the samples it announces.
TEST(AlarmSound, TheBuiltInSoundIsPcmWave) {
    vktest::EnsureApp();
    QFile sound(QStringLiteral(":/WAV/SOUND"));
    ASSERT_TRUE(sound.open(QIODevice::ReadOnly));
    const QByteArray b = sound.readAll();
    ASSERT_GE(b.size(), 44);
    const auto u16 = [&b](int at) { return static_cast<quint16>(static_cast<quint8>(b[at]) | static_cast<quint8>(b[at + 1]) << 8); };
    const auto u32 = [&b, &u16](int at) { return static_cast<quint32>(u16(at) | static_cast<quint32>(u16(at + 2)) << 16); };
    EXPECT_EQ(b.left(4), "RIFF");
    EXPECT_EQ(u32(4), static_cast<quint32>(b.size() - 8));
    EXPECT_EQ(b.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(u16(20), 1);  // PCM
    const int channels = u16(22), bits = u16(34);
    EXPECT_TRUE(channels == 1 || channels == 2);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(u32(28), u32(24) * channels * bits / 8);  // byte rate
    const int data = 20 + static_cast<int>(u32(16));
    ASSERT_EQ(b.mid(data, 4), "data");
    EXPECT_EQ(u32(data + 4), static_cast<quint32>(b.size() - data - 8));
    EXPECT_GT(u32(data + 4), u32(28) / 2);  // at least half a second of sound
    // Python's wave module, an outside reader, takes it too.
    const QString copy = QDir::temp().filePath(QStringLiteral("vk-alarm-test.wav"));
    QFile::remove(copy);
    ASSERT_TRUE(sound.copy(copy));
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QStringLiteral("import wave,sys; w=wave.open(sys.argv[1]); print(w.getnframes())"),
                  copy});
    ASSERT_TRUE(python.waitForFinished(20000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(python.readAllStandardOutput().trimmed().toLongLong(), u32(data + 4) / (channels * bits / 8));
    QFile::remove(copy);
}
