// The organizer windows as a desktop user meets them: they open where they
// were closed, however often; a remembered place that does not fit the screen
// is fitted to it; and at their first size nothing in them is cut off (with
// a picture of each for the eye: make screenshots).

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "notebook/logic/Settings.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/Organizer.h"
#include "organizer/logic/CalendarStore.h"
#include "organizer/logic/ContactsStore.h"
#include "platform/rtl/IniFiles.h"
#include "tests/common/QtTestApp.h"
#include "tests/common/Screenshots.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"

using namespace organizer;

namespace {

class WindowPlaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        vktest::EnsureApp();
        orgtest::StartProgram();
        // The module settings file goes to the data folder, kept away from the user's.
        FOldXdg = qgetenv("XDG_DATA_HOME");
        // Set before a window is opened, so that the geometry written and read in these tests
        // stays in the temporary folder.
        qputenv("XDG_DATA_HOME", (Dir.path + u"data"_qs).toUtf8());
        notebook::AppPrefs.ToDoFolder = Dir.path;
        notebook::AppPrefs.AgendaFolder = Dir.path;
        notebook::AppPrefs.ContactsFolder = Dir.path;
        notebook::AppPrefs.ContactColu = u"111101000000000000"_qs;
        notebook::SetPrompter(&Prompter);
        Org = std::make_unique<TOrganizer>(Host, Clock, nullptr);
        // Calendar stores share Files, so their data outlasts a window. Contacts stores are made
        // afresh, and each opening starts with an empty one.
        Org->SetCalendarStoreFactory([this] { return std::make_unique<TMemoryCalendarStore>(Files); });
        Org->SetContactsStoreFactory([] { return std::make_unique<TMemoryContactsStore>(); });
        notebook::AppPrefs.PassFolder = Dir.path;
        Host.FirstChoice = TFirstPasswordChoice::NoPassword;
    }
    void TearDown() override {
        // The organizer goes first, while the prompter is still in place and the data folder still
        // points to the temporary one, in case closing its windows needs either.
        Org.reset();
        notebook::SetPrompter(nullptr);
        // A null value means the variable was not set before; it is then removed again rather than
        // left behind as an empty string.
        if (FOldXdg.isNull()) qunsetenv("XDG_DATA_HOME"); else qputenv("XDG_DATA_HOME", FOldXdg);
    }

    // Ties a window to its section in the module settings file, so that one loop can open it,
    // close it and read back its place.
    struct TModule {
        const char16_t* Section;
        std::function<QWidget*()> Open;
        std::function<void()> Close;
    };
    // Tasks and calendar are told to terminate before they are closed, so that the close is final;
    // contacts needs no such step. The functions capture the fixture and must not outlive it.
    std::vector<TModule> Modules() {
        return {{u"TasksOptions",
                 [this] { Org->OpenTasks(true); return static_cast<QWidget*>(Org->TasksWindow()); },
                 [this] { Org->SetTasksTerminate(true); Org->CloseTasksWindow(); }},
                {u"CalOptions",
                 [this] { Org->OpenCalendar(); return static_cast<QWidget*>(Org->CalendarWindow()); },
                 [this] { Org->SetCalendarTerminate(true); Org->CloseCalendarWindow(); }},
                {u"ContactOptions",
                 [this] { Org->OpenContacts(); return static_cast<QWidget*>(Org->ContactsWindow()); },
                 [this] { Org->CloseContactsWindow(); }}};
    }
    static void Settle() {
        // processEvents alone does not carry out deferred deletes outside an event loop, so they
        // are sent explicitly. Otherwise a closed window could still exist when the next one
        // opens.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    static QRect Stored(const char16_t* section) {
        // Reads the file anew on each call, so it sees what the last close wrote. A missing value
        // becomes -1, which cannot pass for the width or height of a real place.
        const rtl::TMemIniFile ini(notebook::ModuleSettingsFileName(QCoreApplication::applicationDirPath()).toStdString());
        return {ini.ReadInteger(section, u"Left", -1), ini.ReadInteger(section, u"Top", -1),
                ini.ReadInteger(section, u"Width", -1), ini.ReadInteger(section, u"Height", -1)};
    }

    orgtest::TempDir Dir;
    orgtest::TLogPrompter Prompter;
    orgtest::TScriptedHost Host;
    TMemoryCalendarFiles Files;
    TManualClock Clock{rtl::EncodeDateTime(2025, 3, 3, 9, 40, 0, 0)};
    std::unique_ptr<TOrganizer> Org;
    QByteArray FOldXdg;
};

}  // namespace

TEST_F(WindowPlaceTest, EachWindowOpensTenTimesWhereItWasClosed) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Room for the contacts window's least height on the test screen.
    const QRect place(area.left() + 20, area.top() + 10, 700, 570);
    for (const TModule& m : Modules()) {
        QWidget* w = m.Open();
        ASSERT_NE(w, nullptr);
        w->move(place.topLeft());
        w->resize(place.size());
        Settle();
        m.Close();
        Settle();
        // Repeated because a small error, such as a frame's height added at each saving, could
        // pass once but would add up over the rounds.
        for (int round = 0; round < 10; ++round) {
            w = m.Open();
            ASSERT_NE(w, nullptr);
            Settle();
            // pos() includes the frame and size() does not, matching move() and resize() above;
            // mixing in frameGeometry() here would compare different things.
            EXPECT_EQ(QRect(w->pos(), w->size()), place) << QString::fromStdU16String(m.Section).toStdString() << round;
            m.Close();
            Settle();
            EXPECT_EQ(Stored(m.Section), place) << round;
        }
    }
}

TEST_F(WindowPlaceTest, APlaceLargerThanTheScreenIsFittedToIt) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget main;  // as in the program: its frame tells how large the frames are
    main.show();
    {
        // The settings must be in the file before the first window opens, hence the explicit
        // UpdateFile. On an 800 by 600 area this asks for 1600 by 1200, starting 50 pixels off the
        // left edge.
        rtl::TMemIniFile ini(notebook::ModuleSettingsFileName(QCoreApplication::applicationDirPath()).toStdString());
        for (const char16_t* section : {u"TasksOptions", u"CalOptions", u"ContactOptions"}) {
            ini.WriteInteger(section, u"Left", -50);
            ini.WriteInteger(section, u"Top", 40);
            ini.WriteInteger(section, u"Width", area.width() * 2);
            ini.WriteInteger(section, u"Height", area.height() * 2);
        }
        ini.UpdateFile();
    }
    for (const TModule& m : Modules()) {
        QWidget* w = m.Open();
        ASSERT_NE(w, nullptr);
        Settle();
        // The frame is included, so the title bar and borders have to be on the screen too, not
        // just the contents.
        EXPECT_TRUE(area.contains(w->frameGeometry()))
            << QString::fromStdU16String(m.Section).toStdString() << " " << w->frameGeometry().width() << "x"
            << w->frameGeometry().height() << "+" << w->frameGeometry().left() << "+" << w->frameGeometry().top();
        EXPECT_GE(w->width(), area.width() * 3 / 4);  // fitted, not shrunk to a default
        m.Close();
        Settle();
    }
}

// Each window at the size it first opens with on a 1024x700 screen, and the
// password manager at its own: every label, button, combo box, tab and tool
// shows whole.
TEST_F(WindowPlaceTest, AtTheirFirstSizeNothingInTheWindowsIsCutOff) {
    // A module above 0 is the number handed to ModuleWindowGeometry; 0 means the window keeps the
    // size it opens with.
    struct TShot { const char* name; std::function<QWidget*()> open; int module; };
    // The scripted answer for the password manager, which asks for a password; the other windows
    // open through FirstChoice from SetUp.
    Host.Passwords = {QStringLiteral("pw")};
    const TShot shots[] = {
        {"tasks", [this] { Org->OpenTasks(true); return static_cast<QWidget*>(Org->TasksWindow()); }, 1},
        {"calendar", [this] { Org->OpenCalendar(); return static_cast<QWidget*>(Org->CalendarWindow()); }, 2},
        {"contacts", [this] { Org->OpenContacts(); return static_cast<QWidget*>(Org->ContactsWindow()); }, 3},
        {"password-manager", [this] { Org->OpenPasswordManager(); return static_cast<QWidget*>(Org->PasswordManagerWindow()); }, 0},
    };
    for (const TShot& shot : shots) {
        QWidget* w = shot.open();
        ASSERT_NE(w, nullptr) << shot.name;
        if (shot.module > 0) {
            int l = 0, t = 0, width = 0, height = 0;
            bool max = false;
            // The settings file named here does not exist, so the result is the size of a first
            // opening. The screen is passed as 1024 by 700, whatever the test screen measures; the
            // position and the maximised flag are not used.
            notebook::ModuleWindowGeometry(Dir.path + u"none.ini"_qs, 1024, 700, shot.module, l, t, width, height, max, true);
            w->resize(width, height);
        }
        w->show();
        Settle();
        // The layout has settled by now, and the picture is taken before the check, so there is
        // one to look at when the check fails.
        vktest::SaveShot(w, QString::fromLatin1(shot.name));
        // The list holds what is cut off, so a failure prints the entries themselves along with
        // the window's name and size.
        EXPECT_EQ(vktest::CutOff(w), QStringList()) << shot.name << " at " << w->width() << "x" << w->height();
    }
}
