/*
 * Drives the main form, the About box and the help text through Google Test and checks what a user
 * would see. The main form tests share a fixture that writes a settings file into a temporary data
 * folder before any form exists, so that FormCreate starts from known values. Each test then
 * builds its own form, calls its methods directly and reads back menus, child windows, the
 * clipboard or the rewritten settings. Global preferences are reset around each of these tests
 * because the forms read and change them.
 */
#include "notebook/MAIN.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBrowser>

#include "TestSupport.h"
#include "notebook/about.h"

using namespace notebook;
using namespace testsupport;

namespace {

struct MainFormFixture : ::testing::Test {
    TempDir dir;
    // A null value records that the variable was not set at all, which differs from being set to
    // an empty string.
    QByteArray oldXdg;
    void SetUp() override {
        App();
        ResetGlobals();
        oldXdg = qgetenv("XDG_DATA_HOME");
        // Must come before a form is created, since the settings path below lies under this
        // folder.
        qputenv("XDG_DATA_HOME", (dir / u"data"_qs).toUtf8());
        // A stored, existing notebook folder: no first-start dialog.
        QDir().mkpath(dir / u"Notes"_qs);
        // Later tests depend on these values: the width of 900 is read back from the layout, and
        // the folder keeps its trailing slash.
        WriteText(dir / u"data/Quorvan/Vellumkeep/settings.ini"_qs,
                  u"[Options]\r\nNoteFolder=%1/Notes/\r\nMainMax=0\r\nMainWidth=900\r\nMainHeight=700\r\n"_qs.arg(dir.path));
    }
    void TearDown() override {
        // Putting back an empty string for a variable that was unset would leave it defined for
        // later tests, so that case removes it.
        if (oldXdg.isNull()) qunsetenv("XDG_DATA_HOME"); else qputenv("XDG_DATA_HOME", oldXdg);
        ResetGlobals();
    }
};

// Returns the raw action texts, so an ampersand that marks a mnemonic stays in the result.
QStringList MenuTitles(QMenuBar* bar) {
    QStringList out;
    for (QAction* a : bar->actions()) out << a->text();
    return out;
}

}  // namespace

TEST_F(MainFormFixture, MenusCarryEveryCommandWithItsShortcutAndLaterOnesAreDisabled) {
    TMainForm form;
    form.FormCreate();
    EXPECT_EQ(form.windowTitle(), u"Vellumkeep"_qs);
    EXPECT_EQ(MenuTitles(form.menuBar()),
              (QStringList{u"File"_qs, u"Edit"_qs, u"Format"_qs, u"Search"_qs, u"Security"_qs, u"Programs"_qs,
                           u"&Window"_qs, u"&Help"_qs}));
    // The caption is the lookup key for Action, and the enabled flag is the state expected right
    // after FormCreate, before anything is selected.
    struct Item { const char* caption; QKeySequence shortcut; bool enabled; };
    const Item items[] = {
        {"New Note...", QKeySequence(Qt::CTRL | Qt::Key_N), false},
        {"Save", QKeySequence(Qt::CTRL | Qt::Key_S), false},
        {"Export Notes...", QKeySequence(Qt::CTRL | Qt::Key_E), false},
        {"Delete Notes...", QKeySequence(Qt::CTRL | Qt::Key_Delete), false},
        {"New Notebook...", QKeySequence(), true},
        {"Open Notebook...", QKeySequence(Qt::CTRL | Qt::Key_O), true},
        {"Open Notebook parent folder", QKeySequence(), true},
        {"Backup...", QKeySequence(), false},
        {"New Password protected Folder...", QKeySequence(), false},
        {"Delete External Files...", QKeySequence(), false},
        {"Shred Files...", QKeySequence(), false},
        {"Print...", QKeySequence(Qt::CTRL | Qt::Key_P), false},
        {"Exit", QKeySequence(), true},
        {"Redo", QKeySequence(Qt::CTRL | Qt::Key_Y), false},
        {"Selection Word Count...", QKeySequence(), false},
        {"Heading 5", QKeySequence(), false},
        {"Underline", QKeySequence(Qt::CTRL | Qt::Key_U), false},
        {"Small Caps", QKeySequence(), false},
        {"Search in Current Folder..", QKeySequence(), false},
        {"Search...", QKeySequence(Qt::CTRL | Qt::Key_F), false},
        {"Search & Replace..", QKeySequence(), false},
        {"Enter Password...", QKeySequence(Qt::CTRL | Qt::Key_T), true},
        {"Clear Passwords", QKeySequence(Qt::CTRL | Qt::Key_H), false},
        {"Clear the Tasks", QKeySequence(), false},
        {"Configure Programs...", QKeySequence(), false},
        {"Tile Vertically", QKeySequence(), true},
        {"Vellumkeep Help...", QKeySequence(Qt::Key_F1), true},
        {"Vellumkeep Website...", QKeySequence(), true},
        {"About...", QKeySequence(), true},
    };
    for (const Item& i : items) {
        QAction* a = form.Action(QString::fromUtf8(i.caption));
        // An assertion rather than an expectation, because the next lines dereference the pointer.
        ASSERT_NE(a, nullptr) << i.caption;
        EXPECT_EQ(a->shortcut(), i.shortcut) << i.caption;
        EXPECT_EQ(a->isEnabled(), i.enabled) << i.caption;
    }
    // The key "Exit" yields an action whose text is "E&xit", so lookup keys are written without
    // the mnemonic mark.
    EXPECT_EQ(form.Action(u"Exit"_qs)->text(), u"E&xit"_qs);
}

TEST_F(MainFormFixture, SettingsReachTheWindowAndProgramsMenu) {
    TMainForm form;
    form.FormCreate();
    EXPECT_EQ(AppPrefs.NoteFolder, dir / u"Notes/"_qs);
    EXPECT_FALSE(FirstRun);
    EXPECT_EQ(form.CurrentLayout().Width, 900);
    const auto programs = form.ProgramEntries();
    // The settings file lists no programs, so these three entries are the defaults. The size is
    // asserted before the first one is indexed.
    ASSERT_EQ(programs.size(), 3u);
    EXPECT_EQ(programs[0].Caption, u"Calculator"_qs);
    // The tree builder made the notebook's fixed folders.
    EXPECT_TRUE(QDir(AppPrefs.ToDoFolder).exists());
}

TEST_F(MainFormFixture, HelpWindowOpensOnceAndTheTabStripNeedsTwoWindows) {
    TMainForm form;
    form.FormCreate();
    form.OpenHelpWindow();
    form.OpenHelpWindow();
    // The second call must not add a window. The list has to be non-empty before front() is used.
    ASSERT_EQ(form.MdiArea()->subWindowList().size(), 1);
    QMdiSubWindow* help = form.MdiArea()->subWindowList().front();
    EXPECT_EQ(help->windowTitle(), u"Vellumkeep Help"_qs);
    EXPECT_EQ(help->property("kind").toInt(), kChildHelp);
    form.CloseAllChilds();
    // No events are processed in between, so CloseAllChilds has to take the windows out of the
    // area before it returns.
    EXPECT_TRUE(form.MdiArea()->subWindowList().isEmpty());
}

TEST_F(MainFormFixture, ClosingWritesTheSettingsFile) {
    {
        // The inner block destroys the form before the file is read, so whatever closing writes is
        // on disk by then.
        TMainForm form;
        form.FormCreate();
        form.show();
        EXPECT_TRUE(form.close());
    }
    const QString text = ReadText(dir / u"data/Quorvan/Vellumkeep/settings.ini"_qs);
    // The file written in SetUp has only an [Options] section, so this one shows that the form
    // rewrote it.
    EXPECT_TRUE(text.contains(u"[FontsP]"_qs));
    EXPECT_TRUE(text.contains(u"NoteFolder=%1/Notes/"_qs.arg(dir.path)));
}

TEST_F(MainFormFixture, ClipboardClearsAfterTheLastCopyOnly) {
    TMainForm form;
    // The preference is in seconds and the timer in milliseconds, so 30 becomes an interval of
    // 30000.
    AppPrefs.ClearClip = 30;
    form.copyToClip(u"secret"_qs);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"secret"_qs);
    ASSERT_TRUE(form.ClipboardTimer().isActive());
    EXPECT_EQ(form.ClipboardTimer().interval(), 30000);
    form.copyToClip(u"second"_qs);  // restarts the countdown
    EXPECT_GT(form.ClipboardTimer().remainingTime(), 29000);
    QGuiApplication::clipboard()->setText(u"copied elsewhere"_qs);
    // Calls the timeout handler directly instead of waiting 30 seconds. It empties the clipboard
    // even though the text there is no longer the copied one, and it stops the timer.
    form.ccTimer();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    EXPECT_FALSE(form.ClipboardTimer().isActive());

    AppPrefs.ClearClip = 0;  // never clears
    form.copyToClip(u"kept"_qs);
    EXPECT_FALSE(form.ClipboardTimer().isActive());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"kept"_qs);
}

TEST(AboutBox, ShowsNameVersionAndOK) {
    App();
    TAboutBox box;
    EXPECT_EQ(box.windowTitle(), u"About Vellumkeep"_qs);
    QStringList texts;
    for (QLabel* l : box.findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(u"Vellumkeep"_qs));
    EXPECT_TRUE(texts.contains(u"Version 1.1"_qs));
    const auto buttons = box.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), u"&OK"_qs);
    EXPECT_FALSE(ProgramIcon().isNull());
}

// The help text's contents must lead to headings that exist, and the help viewer
// must move there on a link.
TEST(HelpText, EveryContentsLinkReachesItsHeading) {
    App();
    QFile file(QDir::cleanPath(QStringLiteral(VK_TEST_DATA_DIR "/../../resources/help.html")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    QStringList links;
    QRegularExpression href(u"href=\"#([^\"]+)\""_qs);
    // Entities are decoded here, so the link list holds "Tasks & Timers" rather than the HTML
    // spelling.
    for (auto it = href.globalMatch(html); it.hasNext();) links << it.next().captured(1).replace(u"&amp;"_qs, u"&"_qs);
    EXPECT_EQ(links, (QStringList{u"First Steps"_qs, u"Taking Notes"_qs, u"Security"_qs, u"Password Manager"_qs,
                                  u"Calendar"_qs, u"Tasks & Timers"_qs, u"Contact Manager"_qs, u"External Files"_qs,
                                  u"FAQ"_qs}));
    QTextBrowser viewer;
    // The view is kept small so that the text overflows it. If everything fitted, the scroll bar
    // would stay at 0 for each link.
    viewer.resize(400, 200);
    viewer.setHtml(html);
    viewer.show();
    int last = -1;
    for (const QString& link : links) {
        // The raw HTML still holds the entity, so the ampersand is encoded again before searching.
        // Both %1 marks below receive the same text, once as anchor name and once as heading.
        QString escaped = link;
        escaped.replace(u"&"_qs, u"&amp;"_qs);
        EXPECT_TRUE(html.contains(u"<a name=\"%1\"></a>- %1</h2>"_qs.arg(escaped))) << link.toStdString();
        // A URL with only a fragment scrolls within the current document instead of loading
        // another one.
        viewer.setSource(QUrl(u"#"_qs + link));
        const int pos = viewer.verticalScrollBar()->value();
        // Each topic lies further down; the last ones may share the end of the text.
        EXPECT_TRUE(pos > last || (pos == last && pos == viewer.verticalScrollBar()->maximum()))
            << link.toStdString();
        // A value of 0 means the viewer stayed at the top, as it would for an anchor it cannot
        // find.
        EXPECT_GT(pos, 0) << link.toStdString();
        last = pos;
    }
}
