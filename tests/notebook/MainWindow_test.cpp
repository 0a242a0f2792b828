/*
 * Checks the main window through its public surface: menus and shortcuts, stored settings, the
 * notebook tree, the help window, closing and the clipboard countdown, followed by the About box
 * and the help text. Each window test builds its own TMainWindow on the fixture's stored notebook
 * and calls FormCreate before looking at menus, tree or child windows; the clipboard test alone
 * does without it. Settings arrive in the global AppPrefs and the selected tree node in the global
 * ActualFolder, so results are read from there as well as from the window. The last two tests have
 * no fixture and call App() themselves before making a widget.
 */
#include "notebook/MainWindow.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QScreen>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QScrollBar>
#include <QTextBrowser>

#include "TestSupport.h"
#include "notebook/NoteWindow.h"
#include "notebook/AboutDialog.h"
#include "notebook/logic/NotebookNames.h"
#include <QTreeWidget>

using namespace notebook;
using namespace testsupport;

namespace {

// Adds nothing to its base; it gives these tests a suite name of their own, since TEST_F uses the
// fixture's name for the suite.
struct MainFormFixture : StoredNotebookFixture {};

// Returns the captions in menu order with their "&" mnemonic marks kept, so expected lists must
// spell them as "&Window" and not "Window".
QStringList MenuTitles(QMenuBar* bar) {
    QStringList out;
    for (QAction* a : bar->actions()) out << a->text();
    return out;
}

}  // namespace

TEST_F(MainFormFixture, MenusCarryEveryCommandWithItsShortcutAndLaterOnesAreDisabled) {
    TMainWindow form;
    form.FormCreate();
    EXPECT_EQ(form.windowTitle(), u"Vellumkeep"_qs);
    EXPECT_EQ(MenuTitles(form.menuBar()),
              (QStringList{u"File"_qs, u"Edit"_qs, u"Format"_qs, u"Search"_qs, u"Security"_qs, u"Programs"_qs,
                           u"&Window"_qs, u"&Help"_qs}));
    struct Item { TCommand command; const char* caption; QKeySequence shortcut; bool enabled; };
    // A selection of commands, not the full table. The enabled column is the state right after
    // FormCreate, with the root selected and no note open, so Save and Print are off while New
    // Notebook is on. An empty QKeySequence means that the command has no shortcut.
    const Item items[] = {
        {TCommand::NewNote, "New Note...", QKeySequence(Qt::CTRL | Qt::Key_N), false},
        {TCommand::Save, "Save", QKeySequence(Qt::CTRL | Qt::Key_S), false},
        {TCommand::ExportNotes, "Export Notes...", QKeySequence(Qt::CTRL | Qt::Key_E), false},
        {TCommand::DeleteNotes, "Delete Notes...", QKeySequence(Qt::CTRL | Qt::Key_Delete), false},
        {TCommand::NewNotebook, "New Notebook...", QKeySequence(), true},
        {TCommand::OpenNotebook, "Open Notebook...", QKeySequence(Qt::CTRL | Qt::Key_O), true},
        {TCommand::OpenNotebookParentFolder, "Open Notebook parent folder", QKeySequence(), true},
        {TCommand::Backup, "Backup...", QKeySequence(), true},
        {TCommand::NewProtectedFolder, "New Password protected Folder...", QKeySequence(), true},  // root selected
        {TCommand::DeleteExternal, "Delete External Files...", QKeySequence(), false},
        {TCommand::ShredFiles, "Shred Files...", QKeySequence(), true},
        {TCommand::Print, "Print...", QKeySequence(Qt::CTRL | Qt::Key_P), false},
        {TCommand::Exit, "E&xit", QKeySequence(Qt::CTRL | Qt::Key_Q), true},
        {TCommand::Redo, "Redo", QKeySequence(Qt::CTRL | Qt::Key_Y), false},
        {TCommand::WordCount, "Selection Word Count...", QKeySequence(), false},
        {TCommand::Heading5, "Heading 5", QKeySequence(), false},
        {TCommand::Underline, "Underline", QKeySequence(Qt::CTRL | Qt::Key_U), false},
        {TCommand::SmallCaps, "Small Caps", QKeySequence(), false},
        {TCommand::SearchFolder, "Search in Current Folder..", QKeySequence(), false},
        {TCommand::Search, "Search...", QKeySequence(Qt::CTRL | Qt::Key_F), false},
        {TCommand::SearchReplace, "Search && Replace..", QKeySequence(), false},
        {TCommand::EnterPassword, "Enter Password...", QKeySequence(Qt::CTRL | Qt::Key_T), true},
        {TCommand::ClearPasswords, "Clear Passwords", QKeySequence(Qt::CTRL | Qt::Key_H), false},
        {TCommand::ClearTasks, "Clear the Tasks", QKeySequence(), true},
        {TCommand::ConfigurePrograms, "Configure Programs...", QKeySequence(), true},
        {TCommand::TileVertically, "Tile &Vertically", QKeySequence(), true},
        {TCommand::Help, "Vellumkeep Help...", QKeySequence(Qt::Key_F1), true},
        {TCommand::Website, "Vellumkeep Website...", QKeySequence(), true},
        {TCommand::About, "&About...", QKeySequence(), true},
    };
    for (const Item& i : items) {
        QAction* a = form.Action(i.command);
        // Stops the test here on a missing action, because the next lines dereference it.
        ASSERT_NE(a, nullptr) << i.caption;
        EXPECT_EQ(a->text(), QString::fromUtf8(i.caption));
        EXPECT_EQ(a->shortcut(), i.shortcut) << i.caption;
        EXPECT_EQ(a->isEnabled(), i.enabled) << i.caption;
    }
    // Every command sits in a menu: the main menu, or (for the few that live only
    // there) the tree's or the list's pop-up menu.
    QSet<QAction*> inMenus;
    // A std::function is used because the lambda calls itself for submenus, which a lambda held in
    // an auto variable cannot do by name.
    std::function<void(const QList<QAction*>&)> collect = [&](const QList<QAction*>& actions) {
        for (QAction* a : actions) {
            inMenus.insert(a);
            if (a->menu()) collect(a->menu()->actions());
        }
    };
    collect(form.menuBar()->actions());
    // findChildren also returns submenus already reached from the menu bar; visiting them twice
    // does no harm because the set keeps one entry per action.
    for (QMenu* popup : form.findChildren<QMenu*>()) collect(popup->actions());
    // Unlike the sample above, this walks the whole command table, so a newly added command that
    // is not placed in a menu fails here.
    for (const TCommandSpec& spec : CommandTable())
        EXPECT_TRUE(inMenus.contains(form.Action(spec.Id))) << spec.Caption;
}

TEST_F(MainFormFixture, SettingsReachTheWindowAndProgramsMenu) {
    TMainWindow form;
    form.FormCreate();
    EXPECT_EQ(AppPrefs.NoteFolder, dir / u"Notes/"_qs);
    EXPECT_FALSE(FirstRun);
    // The stored 900 pixels, fitted to the test screen when it is narrower.
    EXPECT_EQ(form.CurrentLayout().Width, std::min(900, QGuiApplication::primaryScreen()->availableGeometry().width()));
    const auto programs = form.ProgramEntries();
    // Asserted rather than expected, since the next line reads the first entry.
    ASSERT_EQ(programs.size(), 3u);
    EXPECT_EQ(programs[0].Caption, u"Calculator"_qs);
    // The tree builder made the notebook's fixed folders.
    EXPECT_TRUE(QDir(AppPrefs.ToDoFolder).exists());
}

// The Trash folder is made by the commands that move notes there; showing the
// tree of a fresh notebook creates only the External Files and module folders.
TEST_F(MainFormFixture, BuildingTheTreeDoesNotCreateTheTrashFolder) {
    TMainWindow form;
    form.FormCreate();
    // FormCreate has already filled the tree; building it a second time must not create the Trash
    // folder either.
    form.PopulateTreeView();
    EXPECT_TRUE(QDir(AppPrefs.ExtFolder).exists());
    EXPECT_TRUE(QDir(AppPrefs.PassFolder).exists());
    EXPECT_FALSE(QFileInfo::exists(AppPrefs.NoteFolder + QLatin1String(kTrashFolderName)));
    // Trash is the last top-level node. Selecting it updates ActualFolder, which shows that the
    // node is there and usable although its folder is not on disk.
    form.Tree()->setCurrentItem(form.Tree()->topLevelItem(form.Tree()->topLevelItemCount() - 1));
    EXPECT_EQ(ActualFolder.Kind, kindTrash);
    EXPECT_FALSE(QFileInfo::exists(AppPrefs.NoteFolder + QLatin1String(kTrashFolderName)));
}

TEST_F(MainFormFixture, HelpWindowOpensOnceAndTheTabStripNeedsTwoWindows) {
    TMainWindow form;
    form.FormCreate();
    form.OpenHelpWindow();
    // The second call must find the help window that is already open, so the count below stays at
    // one.
    form.OpenHelpWindow();
    ASSERT_EQ(form.MdiArea()->subWindowList().size(), 1);
    QMdiSubWindow* help = form.MdiArea()->subWindowList().front();
    EXPECT_EQ(help->windowTitle(), u"Vellumkeep Help"_qs);
    // The cast gives null for a subwindow of another type; the tag is what marks this note window
    // as the help.
    EXPECT_EQ(qobject_cast<TNoteWindow*>(help)->Tag(), kTagHelp);
    // The list is checked straight afterwards without running the event loop, so the children must
    // be gone from it by the time this call returns.
    form.CloseAllChilds();
    EXPECT_TRUE(form.MdiArea()->subWindowList().isEmpty());
}

TEST_F(MainFormFixture, ClosingWritesTheSettingsFile) {
    {
        TMainWindow form;
        form.FormCreate();
        form.show();
        EXPECT_TRUE(form.close());
    }
    // Read only after the block above has destroyed the window, so the file is seen as the
    // finished shutdown left it.
    const QString text = ReadText(dir / u"data/Quorvan/Vellumkeep/settings.ini"_qs);
    EXPECT_TRUE(text.contains(u"[FontsP]"_qs));
    EXPECT_TRUE(text.contains(u"NoteFolder=%1/Notes/"_qs.arg(dir.path)));
}

TEST_F(MainFormFixture, ClipboardClearsAfterTheLastCopyOnly) {
    TMainWindow form;
    // The setting is in seconds and the timer in milliseconds: 30 here becomes the interval of
    // 30000 checked below.
    AppPrefs.ClearClip = 30;
    form.copyToClip(u"secret"_qs);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"secret"_qs);
    ASSERT_TRUE(form.ClipboardTimer().isActive());
    EXPECT_EQ(form.ClipboardTimer().interval(), 30000);
    form.copyToClip(u"second"_qs);  // restarts the countdown
    EXPECT_GT(form.ClipboardTimer().remainingTime(), 29000);
    QGuiApplication::clipboard()->setText(u"copied elsewhere"_qs);
    // Calls the timeout handler directly instead of waiting 30 seconds. It empties the clipboard
    // whatever is in it, even text that did not come from this window, and stops the timer.
    form.ccTimer();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    EXPECT_FALSE(form.ClipboardTimer().isActive());

    // Zero switches off the countdown but not the copying: the text still reaches the clipboard
    // and the timer stays idle.
    AppPrefs.ClearClip = 0;  // never clears
    form.copyToClip(u"kept"_qs);
    EXPECT_FALSE(form.ClipboardTimer().isActive());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"kept"_qs);
}

TEST(AboutBox, ShowsNameVersionAndOK) {
    App();
    TAboutDialog box;
    EXPECT_EQ(box.windowTitle(), u"About Vellumkeep"_qs);
    QStringList texts;
    // The label texts are collected first and then searched, so the test does not depend on the
    // order or layout of the labels.
    for (QLabel* l : box.findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(u"Vellumkeep"_qs));
    EXPECT_TRUE(texts.contains(u"Version 1.1"_qs));
    const auto buttons = box.findChildren<QPushButton*>();
    // Guards the index below and also makes sure that OK is the only button.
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
    // Captures what stands between "#" and the closing quote, so links to other pages are not
    // collected.
    QRegularExpression href(u"href=\"#([^\"]+)\""_qs);
    // The page stores an ampersand as "&amp;", so "Tasks &amp; Timers" is turned back into "Tasks
    // & Timers", the plain name used for the comparison and for the link.
    for (auto it = href.globalMatch(html); it.hasNext();) links << it.next().captured(1).replace(u"&amp;"_qs, u"&"_qs);
    EXPECT_EQ(links, (QStringList{u"First Steps"_qs, u"Taking Notes"_qs, u"Security"_qs, u"Password Manager"_qs,
                                  u"Calendar"_qs, u"Tasks & Timers"_qs, u"Contact Manager"_qs, u"External Files"_qs,
                                  u"FAQ"_qs}));
    QTextBrowser viewer;
    // Kept small so that the text is much taller than the view. If it all fitted, the scroll bar
    // would stay at 0 and no jump could be seen.
    viewer.resize(400, 200);
    viewer.setHtml(html);
    viewer.show();
    int last = -1;
    for (const QString& link : links) {
        // Reverses the decoding above, because the raw page is searched here. Both the anchor name
        // and the heading text after "- " must equal the link.
        QString escaped = link;
        escaped.replace(u"&"_qs, u"&amp;"_qs);
        EXPECT_TRUE(html.contains(u"<a name=\"%1\"></a>- %1</h2>"_qs.arg(escaped))) << link.toStdString();
        // An address with only a fragment makes the viewer scroll within the loaded text, and the
        // scroll bar value then tells where it landed.
        viewer.setSource(QUrl(u"#"_qs + link));
        const int pos = viewer.verticalScrollBar()->value();
        // Each topic lies further down; the last ones may share the end of the text.
        EXPECT_TRUE(pos > last || (pos == last && pos == viewer.verticalScrollBar()->maximum()))
            << link.toStdString();
        // Even the first topic must lie below the top, so a link that leaves the view unmoved at
        // the start is caught.
        EXPECT_GT(pos, 0) << link.toStdString();
        last = pos;
    }
}
