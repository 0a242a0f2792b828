// The program's windows under a real X display with a window manager, read
// back through xprop: the organizer's windows get frames and the buttons of
// main windows from the window manager, the dialogs ask for neither a
// minimise nor a maximise button and belong to a window, and a question asked while the folder
// search (which stays on top) is open shows above it. tools/window-check
// (make window-check) runs these under Xvfb and openbox; elsewhere, and under
// the offscreen platform, they are skipped.

#include "app/composition/ProgramComposition.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <functional>

#include "dbforms/CVXPasswordDialog.h"
#include "notebook/FirstPasswordDialog.h"
#include "notebook/FolderSearchWindow.h"
#include "notebook/MainWindow.h"
#include "notebook/MessageBoxPrompter.h"
#include "notebook/NameDialog.h"
#include "notebook/PasswordDialog.h"
#include "notebook/PreferencesDialog.h"
#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/AlarmWindow.h"
#include "organizer/Organizer.h"
#include "organizer/PasswordManagerWindow.h"
#include "platform/gui/DialogOwner.h"
#include "tests/common/QtTestApp.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"

namespace {

QString RealXprop(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xprop"), args);
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// Waits (running the event loop) until probe answers true; false after a few seconds.
bool RealWaitFor(const std::function<bool()>& probe) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (probe()) return true;
    }
    return false;
}

// The native window as it is now (a widget's own id can be older than its window's).
WId RealWinId(const QWidget* w) { return w->windowHandle() ? w->windowHandle()->winId() : w->winId(); }
QString RealId(const QWidget* w) { return QStringLiteral("0x%1").arg(RealWinId(w), 0, 16); }

// The buttons the window manager gives the window ("MINIMIZE", "CLOSE", ...);
// empty until it has taken the window in (framed it).
QStringList RealAllowedActions(const QWidget* w) {
    QStringList out;
    const QString text = RealXprop({QStringLiteral("-id"), RealId(w), QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
    for (const auto& m : QRegularExpression(QStringLiteral("_NET_WM_ACTION_(\\w+)")).globalMatch(text)) out << m.captured(1);
    return out;
}

// _MOTIF_WM_HINTS: which functions and decorations the window asks for.
constexpr unsigned kMwmFunctions = 1, kMwmDecorations = 2;
constexpr unsigned kMwmFuncAll = 1, kMwmFuncMinimize = 8, kMwmFuncMaximize = 16;
constexpr unsigned kMwmDecorAll = 1, kMwmDecorMinimize = 32, kMwmDecorMaximize = 64;
struct TMotifHints {
    unsigned Flags = 0, Functions = 0, Decorations = 0;
};
TMotifHints RealMotifHints(const QWidget* w) {
    const QString text = RealXprop({QStringLiteral("-id"), RealId(w), QStringLiteral("_MOTIF_WM_HINTS")});
    const auto m = QRegularExpression(QStringLiteral("= (0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+)")).match(text);
    if (!m.hasMatch()) return {};
    return {m.captured(1).toUInt(nullptr, 16), m.captured(2).toUInt(nullptr, 16), m.captured(3).toUInt(nullptr, 16)};
}

bool RealFramed(const QWidget* w) {
    const QString text = RealXprop({QStringLiteral("-id"), RealId(w), QStringLiteral("_NET_FRAME_EXTENTS")});
    const auto m = QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(text);
    return m.hasMatch() && m.captured(3).toInt() > 0;
}

// Where the window manager put the frame around w (root coordinates), as
// xwininfo reads it: the outermost window under the root that holds w.
QRect RealFrame(const QWidget* w) {
    auto info = [](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("xwininfo"), args);
        p.waitForFinished(10000);
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    };
    auto tree = [&info](const QString& id) { return info({QStringLiteral("-tree"), QStringLiteral("-id"), id}); };
    const QString root =
        QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)")).match(info({QStringLiteral("-root")})).captured(1);
    QString frame = RealId(w);
    for (;;) {
        const QString parent = QRegularExpression(QStringLiteral("Parent window id: (0x[0-9a-f]+)"))
                                   .match(tree(frame)).captured(1);
        if (parent.isEmpty() || parent == root) break;
        frame = parent;
    }
    const QString text = info({QStringLiteral("-id"), frame});
    auto value = [&text](const char* key) {
        return QRegularExpression(QString::fromLatin1(key) + QStringLiteral(":\\s+(-?\\d+)")).match(text).captured(1).toInt();
    };
    return {value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")};
}

// The program's windows bottom to top, as the window manager stacks them.
QList<WId> RealStacking() {
    QList<WId> out;
    const QString text = RealXprop({QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    for (const auto& m : QRegularExpression(QStringLiteral("0x[0-9a-f]+")).globalMatch(text))
        out << static_cast<WId>(m.captured(0).toULongLong(nullptr, 16));
    return out;
}

class RealWindows : public ::testing::Test {
protected:
    void SetUp() override {
        vktest::EnsureApp();
        if (QGuiApplication::platformName() != QStringLiteral("xcb") || qEnvironmentVariableIsEmpty("VK_WINDOW_CHECK"))
            GTEST_SKIP() << "needs an X display with a window manager (make window-check)";
        static const bool engine = (vellumkeep::InstallEngine(), true);
        (void)engine;
        notebook::ResetGlobals();
        FOldXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(Dir.path + QStringLiteral("data")));
        notebook::TPreferences prefs;
        prefs.NoteFolder = Dir.path + QStringLiteral("Notes/");
        notebook::AssignNotebookFolders(prefs);
        ASSERT_TRUE(notebook::CreateNotebookFolders(prefs));
        ASSERT_TRUE(QDir().mkpath(Dir.path + QStringLiteral("data/Quorvan/Vellumkeep")));
        ASSERT_TRUE(orgtest::WriteBytes(
            Dir.path + QStringLiteral("data/Quorvan/Vellumkeep/settings.ini"),
            QStringLiteral("[Options]\r\nNoteFolder=%1\r\nAutoTasks=0\r\nMainMax=0\r\nMainWidth=900\r\nMainHeight=700\r\n")
                .arg(prefs.NoteFolder)
                .toUtf8()));
        Program = std::make_unique<vellumkeep::TProgramComposition>(nullptr);
        Program->Start();
        notebook::SetPrompter(&Prompter);
        Started = true;
    }
    void TearDown() override {
        if (!Started) return;
        Program.reset();
        notebook::SetPrompter(nullptr);
        if (FOldXdg.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", FOldXdg);
        notebook::ResetGlobals();
    }
    // The first-use question of a module, answered "no password" in the real dialog.
    static void ChooseNoPasswordWhenAsked() {
        auto poll = std::make_shared<std::function<void()>>();
        auto tries = std::make_shared<int>(0);
        *poll = [poll, tries] {
            if (auto* d = qobject_cast<notebook::TFirstPasswordDialog*>(QApplication::activeModalWidget())) {
                d->nopa->setChecked(true);
                d->accept();
                *poll = nullptr;
                return;
            }
            if (++*tries < 2000) QTimer::singleShot(2, [poll] { if (*poll) (*poll)(); });
        };
        QTimer::singleShot(0, [poll] { if (*poll) (*poll)(); });
    }
    // The password manager's first master password, typed twice in the real dialog.
    static void TypeMasterPasswordWhenAsked() {
        auto poll = std::make_shared<std::function<void()>>();
        auto tries = std::make_shared<int>(0);
        *poll = [poll, tries] {
            if (auto* d = qobject_cast<notebook::TPasswordDialog*>(QApplication::activeModalWidget())) {
                d->EP->setText(QStringLiteral("master pw"));
                d->Again()->setText(QStringLiteral("master pw"));
                d->OkClick();
                *poll = nullptr;
                return;
            }
            if (++*tries < 2000) QTimer::singleShot(2, [poll] { if (*poll) (*poll)(); });
        };
        QTimer::singleShot(0, [poll] { if (*poll) (*poll)(); });
    }
    organizer::TOrganizer& Org() { return Program->Organizer(); }

    orgtest::TempDir Dir;
    orgtest::TLogPrompter Prompter;
    std::unique_ptr<vellumkeep::TProgramComposition> Program;
    bool Started = false;

private:
    QByteArray FOldXdg;
};

}  // namespace

TEST_F(RealWindows, MainAndOrganizerWindowsAreFramedAndCanBeMinimisedAndMaximised) {
    struct TOpen {
        const char* Name;
        std::function<QWidget*()> Open;
    };
    const TOpen windows[] = {
        {"main", [this] { return static_cast<QWidget*>(&Program->MainForm()); }},
        {"tasks", [this] { ChooseNoPasswordWhenAsked(); Org().OpenTasks(true); return static_cast<QWidget*>(Org().TasksWindow()); }},
        {"calendar", [this] { ChooseNoPasswordWhenAsked(); Org().OpenCalendar(); return static_cast<QWidget*>(Org().CalendarWindow()); }},
        {"contacts", [this] { ChooseNoPasswordWhenAsked(); Org().OpenContacts(); return static_cast<QWidget*>(Org().ContactsWindow()); }},
        {"password manager", [this] {
             TypeMasterPasswordWhenAsked();
             Org().OpenPasswordManager();
             return static_cast<QWidget*>(Org().PasswordManagerWindow());
         }},
    };
    for (const TOpen& o : windows) {
        QWidget* w = o.Open();
        ASSERT_NE(w, nullptr) << o.Name;
        EXPECT_TRUE(RealWaitFor([w] { return RealFramed(w); })) << o.Name << " has no frame";
        const QStringList actions = RealAllowedActions(w);
        for (const char* a : {"MINIMIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT", "CLOSE"})
            EXPECT_TRUE(actions.contains(QString::fromLatin1(a))) << o.Name << " lacks " << a << ": "
                                                                   << actions.join(u' ').toStdString();
    }
}

// Closed and opened again, each organizer window comes back with its frame
// where the user left it (a frame saved and a client restored, or the other
// way round, creeps by the frame's height at every opening).
TEST_F(RealWindows, OrganizerWindowsOpenAgainWithTheirFrameWhereTheyWere) {
    struct TModule {
        const char* Name;
        std::function<QWidget*()> Open;
        std::function<void()> Close;
    };
    const TModule modules[] = {
        {"tasks", [this] { ChooseNoPasswordWhenAsked(); Org().OpenTasks(true); return static_cast<QWidget*>(Org().TasksWindow()); },
         [this] { Org().SetTasksTerminate(true); Org().CloseTasksWindow(); }},
        {"calendar", [this] { ChooseNoPasswordWhenAsked(); Org().OpenCalendar(); return static_cast<QWidget*>(Org().CalendarWindow()); },
         [this] { Org().SetCalendarTerminate(true); Org().CloseCalendarWindow(); }},
        {"contacts", [this] { ChooseNoPasswordWhenAsked(); Org().OpenContacts(); return static_cast<QWidget*>(Org().ContactsWindow()); },
         [this] { Org().CloseContactsWindow(); }},
    };
    for (const TModule& m : modules) {
        QWidget* w = m.Open();
        ASSERT_NE(w, nullptr) << m.Name;
        ASSERT_TRUE(RealWaitFor([w] { return RealFramed(w); })) << m.Name;
        // Made small enough to move within the screen (a window pushed past
        // its edge is fitted back in when it opens, as it should be).
        const QRect room = w->screen()->availableGeometry();
        const QSize small(std::min(w->width(), room.width() / 2), std::min(w->height(), room.height() / 2));
        if (small != w->size()) {
            w->resize(small);
            RealWaitFor([&] { return w->size() == small; });
        }
        // Moved away from where it opened; where the frame then is (the window
        // manager has the last word) is the place to come back to.
        const QRect first = RealFrame(w);
        w->move(room.left() + 120, room.top() + 70);
        QRect placed = first;
        RealWaitFor([&] { return (placed = RealFrame(w)) != first; });
        ASSERT_NE(placed, first) << m.Name << " did not move";
        for (int round = 0; round < 3; ++round) {
            m.Close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            w = m.Open();
            ASSERT_NE(w, nullptr) << m.Name;
            QRect now;
            RealWaitFor([&] { return RealFramed(w) && (now = RealFrame(w)) == placed; });
            EXPECT_EQ(now, placed) << m.Name << " opening " << round + 1;
        }
        m.Close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(RealWindows, DialogsFitTheirTitleAndHaveNeitherMinimiseNorMaximise) {
    QWidget* main = &Program->MainForm();
    struct TDialogCase {
        const char* Name;
        std::function<QWidget*()> Make;
        bool Owned = true;  // else the program's own, only shown and hidden here
    };
    const TDialogCase dialogs[] = {
        {"Enter Password", [main] { return static_cast<QWidget*>(new notebook::TPasswordDialog(main)); }},
        {"Choose Password", [main] { return static_cast<QWidget*>(new notebook::TFirstPasswordDialog(main)); }},
        {"Preferences", [main] {
             return static_cast<QWidget*>(new notebook::TPreferencesDialog(notebook::AppPrefs, notebook::FontPrefs, QStringList(), main));
         }},
        {"New Note", [main] { return static_cast<QWidget*>(new notebook::TNameDialog(main)); }},
        {"Database authentication", [main] { return static_cast<QWidget*>(new dbengine::TCVXPassDialog(main)); }},
        {"Confirm", [main] {
             return static_cast<QWidget*>(new QMessageBox(QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("Go on?"),
                                                          QMessageBox::Yes | QMessageBox::No, main));
         }},
        {"Search Notes in Current Folder", [main] { return static_cast<QWidget*>(new notebook::TFolderSearchWindow(main)); }},
        {"Calendar Alarms", [this] { return static_cast<QWidget*>(Org().AlarmWindow()); }, false},
    };
    for (const TDialogCase& c : dialogs) {
        QWidget* d = c.Make();
        std::unique_ptr<QWidget> owned(c.Owned ? d : nullptr);
        d->show();
        ASSERT_TRUE(RealWaitFor([d] { return RealFramed(d); })) << c.Name << " has no frame";
        // Room for the whole title beside the frame's buttons, in the desktop's font.
        // The window manager's first answer to a new window can come before the
        // size the dialog asked for; what counts is the size it settles at.
        RealWaitFor([d] { return d->width() >= gui::TitleWidth(d); });
        EXPECT_GE(d->width(), gui::TitleWidth(d)) << c.Name;
        // openbox keeps a minimise button on every window; the desktops' window
        // managers go by these hints, so they are what is checked here.
        const TMotifHints hints = RealMotifHints(d);
        EXPECT_TRUE(hints.Flags & kMwmFunctions) << c.Name << " leaves every function to the window manager";
        EXPECT_FALSE(hints.Functions & (kMwmFuncAll | kMwmFuncMinimize | kMwmFuncMaximize))
            << c.Name << " allows minimise or maximise: functions " << hints.Functions;
        if (hints.Flags & kMwmDecorations) {
            EXPECT_FALSE(hints.Decorations & (kMwmDecorAll | kMwmDecorMinimize | kMwmDecorMaximize))
                << c.Name << " asks for a minimise or maximise button: decorations " << hints.Decorations;
        }
        if (d->parentWidget()) {  // the alarm window is a window of its own
            EXPECT_FALSE(RealXprop({QStringLiteral("-id"), RealId(d), QStringLiteral("WM_TRANSIENT_FOR")})
                             .contains(QStringLiteral("not found")))
                << c.Name << " belongs to no window";
        }
        d->hide();
    }
}

TEST_F(RealWindows, AQuestionAskedWhileTheFolderSearchIsOpenShowsAboveIt) {
    QWidget* main = &Program->MainForm();
    auto* search = new notebook::TFolderSearchWindow(main);
    search->setAttribute(Qt::WA_DeleteOnClose);
    search->show();
    ASSERT_TRUE(RealWaitFor([search] { return RealFramed(search); }));
    notebook::TMessageBoxPrompter boxes(main);
    bool above = false, seen = false;
    QString stacked;
    QTimer::singleShot(0, [&] {
        QWidget* question = nullptr;
        RealWaitFor([&] {
            question = QApplication::activeModalWidget();
            return question && RealFramed(question);
        });
        if (question) {
            seen = true;
            // Give the window manager its turn to stack the new window.
            RealWaitFor([&] {
                const QList<WId> order = RealStacking();
                above = order.indexOf(RealWinId(question)) > order.indexOf(RealWinId(search)) &&
                        order.indexOf(RealWinId(search)) >= 0;
                return above;
            });
            stacked = QStringLiteral("question %1, search %2, stacked:").arg(RealId(question), RealId(search));
            for (WId id : RealStacking()) stacked += QStringLiteral(" 0x%1").arg(id, 0, 16);
            if (auto* box = qobject_cast<QMessageBox*>(question)) box->button(QMessageBox::No)->click();
        }
    });
    boxes.Confirm(QStringLiteral("Do you want to go on?"));
    EXPECT_TRUE(seen);
    EXPECT_TRUE(above) << "the question is under the folder search: " << stacked.toStdString();
    search->close();
}
