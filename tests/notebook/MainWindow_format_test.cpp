// The main window's format toolbar, Edit, Format and Search menus over real
// note windows: what is enabled for which active window, and that the tools
// act on the active note and follow its cursor.
#include "notebook/MainWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QMdiArea>
#include <QMenu>

#include "TestSupport.h"
#include "notebook/NoteWindow.h"
#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NoteTree.h"
#include "platform/gui/SpreadGrid.h"
#include "platform/gui/WPRichText.h"

using namespace notebook;
using namespace testsupport;

namespace {

// Each test gets its own temporary notebook and a real main window over it. OpenNote goes through
// the window's logic instead of a click in the tree, and the tests then read the state of actions
// and tools or trigger them as a user would.
struct FormatToolsFixture : ::testing::Test {
    TempDir dir;
    QByteArray oldXdg;
    TScriptedPrompter prompter;
    std::unique_ptr<TMainWindow> form;
    void SetUp() override {
        App();
        ResetGlobals();
        oldXdg = qgetenv("XDG_DATA_HOME");
        // The data folder has to be redirected before the form is created, so that it finds the
        // settings written below and not those of the user running the tests.
        qputenv("XDG_DATA_HOME", (dir / u"data"_qs).toUtf8());
        QDir().mkpath(dir / u"Notes"_qs);
        WriteText(dir / u"data/Quorvan/Vellumkeep/settings.ini"_qs,
                  u"[Options]\r\nNoteFolder=%1/Notes/\r\nMainMax=0\r\nMainWidth=900\r\nMainHeight=700\r\n"_qs.arg(dir.path));
        form = std::make_unique<TMainWindow>();
        form->FormCreate();
        // Set after FormCreate, which installs the form's own message-box prompter; in the other
        // order the scripted one would be replaced.
        SetPrompter(&prompter);
        // No tree node is selected in these tests, so the folder state is filled in by hand: an
        // ordinary note folder with the built-in pass phrase.
        ActualFolder.Kind = kindNoteFolder;
        ActualFolder.FolderPassword = kBuiltInPassPhrase;
    }
    void TearDown() override {
        // The form goes first, while the prompter and the redirected data folder are still in
        // place for whatever it does on destruction.
        form.reset();
        SetPrompter(nullptr);
        // A null array means the variable was not set at all, which differs from set but empty, so
        // it is unset again and not left as an empty value.
        if (oldXdg.isNull()) qunsetenv("XDG_DATA_HOME"); else qputenv("XDG_DATA_HOME", oldXdg);
        ResetGlobals();
    }
    // isText false opens a spreadsheet. A failed open is only recorded, since ASSERT cannot be
    // used in a function that returns a value; the result is then whichever window is active, or
    // null.
    TNoteWindow* OpenNote(const QString& title, bool isText = true) {
        EXPECT_TRUE(form->Logic().Notes().OpenNoteWindow(NoteFileName(dir / u"Notes"_qs, title), u"Work/"_qs + title, isText));
        return form->ActiveChild();
    }
    bool On(TCommand c) const { return form->Action(c)->isEnabled(); }
    bool Tool(const char* name) const { return form->FormatTool(QString::fromLatin1(name))->isEnabled(); }
    // Finds a popup menu by the text of one of its items, for menus reached through no accessor;
    // null when no menu of the form holds it.
    QMenu* MenuWith(const QString& item) const {
        for (QMenu* m : form->findChildren<QMenu*>())
            for (QAction* a : m->actions())
                if (a->text() == item) return m;
        return nullptr;
    }
};

}  // namespace

TEST_F(FormatToolsFixture, ToolsAndMenusFollowTheActiveWindow) {
    using C = TCommand;
    // Each flag stands for a group that switches together: bold also covers Heading3, cut covers
    // Copy, and subscript covers SmallCaps.
    struct Expect { bool tools, zoom, bold, cut, subscript, selectAll, search, replace; };
    const auto check = [&](const char* what, const Expect& e) {
        SCOPED_TRACE(what);
        // Refreshes the actions as opening the Edit menu does, so the states read below belong to
        // the window active now.
        form->EditMenuPopup();
        EXPECT_EQ(Tool("CTBold"), e.tools);
        EXPECT_EQ(Tool("CTInsertTable"), e.tools);
        EXPECT_EQ(form->FontNameBox()->isEnabled(), e.tools);
        EXPECT_EQ(form->FontSizeBox()->isEnabled(), e.tools);
        EXPECT_EQ(Tool("CTZoom"), e.zoom);
        EXPECT_EQ(On(C::Bold), e.bold);
        EXPECT_EQ(On(C::Heading3), e.bold);
        EXPECT_EQ(On(C::Cut), e.cut);
        EXPECT_EQ(On(C::Copy), e.cut);
        EXPECT_EQ(On(C::Subscript), e.subscript);
        EXPECT_EQ(On(C::SmallCaps), e.subscript);
        EXPECT_EQ(On(C::SelectAll), e.selectAll);
        EXPECT_EQ(On(C::Search), e.search);
        EXPECT_EQ(On(C::SearchReplace), e.replace);
    };
    check("nothing open", {false, false, false, false, false, false, false, false});
    TNoteWindow* note = OpenNote(u"Text"_qs);
    ASSERT_NE(note, nullptr);
    // Without a selection Bold is available, but Cut and Subscript are not.
    check("a note", {true, true, true, false, false, true, true, true});
    note->editorRTF->insertPlainText(u"some words"_qs);
    note->editorRTF->selectAll();  // the selection alone updates the menus (their shortcuts work at once)
    // Has to come before check, whose EditMenuPopup call would refresh the actions and hide a
    // missing update on selection.
    EXPECT_TRUE(On(C::Subscript));
    check("a note with a selection", {true, true, true, true, true, true, true, true});
    OpenNote(u"Sheet"_qs, false);
    check("a spreadsheet", {false, false, false, true, false, false, true, true});
    form->OpenHelpWindow();
    // Help text can be zoomed, selected and searched, but not replaced in. Bold's menu action
    // stays enabled although its toolbar button is not.
    check("the help window", {false, true, true, false, false, true, true, false});
}

TEST_F(FormatToolsFixture, ToolbarAndMenuCommandsFormatTheActiveNote) {
    TNoteWindow* note = OpenNote(u"Styled"_qs);
    // Nothing is selected, so bold applies to the text typed next.
    form->FormatTool(u"CTBold"_qs)->trigger();
    note->editorRTF->insertPlainText(u"bold"_qs);
    EXPECT_EQ(note->editorRTF->currentCharFormat().fontWeight(), QFont::Bold);
    EXPECT_TRUE(note->changed);
    form->Action(TCommand::Bold)->trigger();  // the menu item, as Ctrl+B does
    EXPECT_NE(note->editorRTF->currentCharFormat().fontWeight(), QFont::Bold);
    form->Action(TCommand::Italic)->trigger();
    EXPECT_TRUE(note->editorRTF->currentCharFormat().fontItalic());

    // Setting the box from code does not emit textActivated, so the signal is emitted by hand to
    // stand for the user's choice.
    emit form->FontNameBox()->textActivated(u"DejaVu Serif"_qs);
    EXPECT_EQ(note->editorRTF->CurrentFontName(), u"DejaVu Serif"_qs);
    emit form->FontSizeBox()->textActivated(u" 18 "_qs);
    EXPECT_EQ(note->editorRTF->CurrentFontSize(), 18);
    // Text that is not a number gives a warning and leaves the size at 18.
    emit form->FontSizeBox()->textActivated(u"big"_qs);
    EXPECT_EQ(prompter.Warnings, QStringList{u"'big' is not a valid integer value"_qs});
    EXPECT_EQ(note->editorRTF->CurrentFontSize(), 18);

    // The zoom menu shows the editor's zoom and sets it for new windows too.
    form->FormatTool(u"CTZoom"_qs)->trigger();
    QMenu* zoom = MenuWith(u"150%"_qs);
    ASSERT_NE(zoom, nullptr);
    for (QAction* a : zoom->actions()) EXPECT_EQ(a->isChecked(), a->text() == u"100%"_qs) << a->text().toStdString();
    // The popup is closed first; its actions can still be triggered while it is hidden.
    zoom->hide();
    for (QAction* a : zoom->actions())
        if (a->text() == u"150%"_qs) a->trigger();
    EXPECT_EQ(note->editorRTF->Zoom(), 150);
    EXPECT_EQ(AppPrefs.zooming, 150);

    // A line from the lines menu.
    QMenu* lines = MenuWith(u"Thick"_qs);
    ASSERT_NE(lines, nullptr);
    lines->actions().back()->trigger();
    EXPECT_TRUE(note->editorRTF->SaveToBytes(gui::TWPFormat::HTML).contains("<hr"));

    // The help window ignores the tools even when triggered.
    form->OpenHelpWindow();
    TNoteWindow* help = form->ActiveChild();
    ASSERT_EQ(help->Tag(), kTagHelp);
    const QString before = help->editorRTF->toHtml();
    form->FormatTool(u"CTBold"_qs)->trigger();
    // Calls the formatting directly as well, so the result does not rest on the button being
    // disabled.
    form->EditorFormat(fcBold);
    EXPECT_EQ(help->editorRTF->toHtml(), before);
}

TEST_F(FormatToolsFixture, FontBoxesFollowTheCursorAndListTheFonts) {
    const QStringList names = [&] {
        QStringList out;
        for (int i = 0; i < form->FontNameBox()->count(); ++i) out << form->FontNameBox()->itemText(i);
        return out;
    }();
    ASSERT_FALSE(names.isEmpty());
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(names, sorted);
    for (const QString& n : names) EXPECT_FALSE(n.startsWith(u'@'));
    EXPECT_TRUE(form->FontNameBox()->itemData(0, Qt::FontRole).value<QFont>().bold());

    TNoteWindow* note = OpenNote(u"Fonts"_qs);
    // The cursor checks need two different families to tell apart.
    ASSERT_GE(names.size(), 2);
    QTextCharFormat first, second;
    first.setFontFamilies(QStringList{names[0]});
    first.setFontPointSize(12);
    second.setFontFamilies(QStringList{names[1]});
    second.setFontPointSize(20.4);
    QTextCursor c = note->editorRTF->textCursor();
    c.insertText(u"one"_qs, first);
    c.insertText(u"two"_qs, second);
    // Saving clears the changed flag raised by the inserts, so the last check can show that moving
    // the cursor does not raise it.
    ASSERT_TRUE(note->saveDocu());
    // An empty selection at 1 lies inside "one" (0 to 3); the one at 5 lies inside "two" (3 to 6).
    note->editorRTF->SelectRange(1, 0);
    EXPECT_EQ(form->FontNameBox()->currentText(), names[0]);
    EXPECT_EQ(form->FontSizeBox()->currentText(), u"12"_qs);
    note->editorRTF->SelectRange(5, 0);
    EXPECT_EQ(form->FontNameBox()->currentText(), names[1]);
    EXPECT_EQ(form->FontSizeBox()->currentText(), u"20"_qs);  // rounded
    EXPECT_FALSE(note->fupdating);
    EXPECT_FALSE(note->changed);  // following the cursor changes nothing
}

TEST_F(FormatToolsFixture, SearchCommandsOpenTheDialogsAndAFoundNoteArmsItsDeferredFind) {
    TNoteWindow* note = OpenNote(u"Found"_qs);
    form->Action(TCommand::Search)->trigger();
    ASSERT_NE(note->FindDialog(), nullptr);
    EXPECT_TRUE(note->FindDialog()->isVisible());
    form->Action(TCommand::SearchReplace)->trigger();
    ASSERT_NE(note->ReplaceDialog(), nullptr);
    note->FindDialog()->close();
    note->ReplaceDialog()->close();

    // No events are processed between this call and the checks, so the deferred search is still
    // pending and its stored text and options can be read.
    form->HandFind(note->Id(), {u"needle"_qs, true, true});
    EXPECT_TRUE(note->busca.isActive());
    EXPECT_EQ(note->btexto, u"needle"_qs);
    EXPECT_TRUE(note->bmc);
    EXPECT_TRUE(note->bww);
}
