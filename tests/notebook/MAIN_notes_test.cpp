// The main window with a notebook on disk: the tree and list it shows, and how
// clicks on notes reach note windows and the tab strip.
#include "notebook/MAIN.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QMdiArea>
#include <QTabBar>
#include <QTreeWidget>

#include "TestSupport.h"
#include "crypto/NoteCipher.h"
#include "notebook/CHILDWIN.h"
#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NoteOpening.h"
#include "notebook/logic/NoteTree.h"
#include "notebook/logic/NotebookNames.h"
#include "platform/gui/WPRichText.h"

using namespace notebook;
using namespace testsupport;

namespace {

// Folders and external files carry encoded names on disk, so the tests build their paths with the
// same encoding and expect plain names in the tree and lists.
QString Enc(const QString& name) { return QString::fromStdU16String(crypto::EncodeName(name.toStdU16String())); }

// Builds a notebook in a scratch folder: Work with the notes Alpha and Beta and the subfolder
// Plans, the protected folder Vault, and a trash with the note Gone. The form finds it through a
// settings file under a data folder of its own, so the user's settings stay out of the tests.
struct NotebookFormFixture : ::testing::Test {
    TempDir dir;
    QByteArray oldXdg;
    TScriptedPrompter prompter;
    QString nb, work;
    void SetUp() override {
        App();
        ResetGlobals();
        crypto::CompressNotes = true;
        oldXdg = qgetenv("XDG_DATA_HOME");
        // Set before any form is created, because FormCreate reads the settings from below this
        // folder.
        qputenv("XDG_DATA_HOME", (dir / u"data"_qs).toUtf8());
        nb = dir.path + u"/Notes/"_qs;
        work = nb + Enc(u"Work"_qs) + u"/"_qs;
        QDir().mkpath(work + Enc(u"Plans"_qs));
        QDir().mkpath(nb + Enc(u"Vault"_qs));
        // The check file is what makes Vault a protected folder: the tree leaves it out until the
        // session holds this password.
        WriteCheckFile(nb + Enc(u"Vault"_qs), u"pw-vault"_qs);
        WriteNote(work, u"Alpha"_qs, "<html>\n<body>alpha</body>\n</html>\n", kBuiltInPassPhrase);
        WriteNote(work, u"Beta"_qs, "<html>\n<body>beta</body>\n</html>\n", kBuiltInPassPhrase);
        // Its password is not in the session at the start, so the trash can list this note but not
        // open it.
        WriteNote(nb + QLatin1String(kTrashFolderName) + u"/"_qs, u"Gone"_qs, "<html>\n<body>gone</body>\n</html>\n",
                  u"pw-old"_qs);
        WriteText(dir / u"data/Quorvan/Vellumkeep/settings.ini"_qs,
                  u"[Options]\r\nNoteFolder=%1\r\nMainMax=0\r\nMainWidth=900\r\nMainHeight=700\r\n"_qs.arg(nb));
    }
    void TearDown() override {
        // The prompter belongs to the fixture, so the global pointer to it is cleared before it
        // goes.
        SetPrompter(nullptr);
        // A null value means the variable was not set at all, which differs from set but empty; it
        // is removed then, and restored otherwise.
        if (oldXdg.isNull()) qunsetenv("XDG_DATA_HOME"); else qputenv("XDG_DATA_HOME", oldXdg);
        ResetGlobals();
    }
    // Makes the folder if needed and writes one encrypted note. It returns void because
    // ASSERT_TRUE requires that; a failure ends this helper and not the test that called it.
    static void WriteNote(const QString& folder, const QString& title, const QByteArray& plain, const QString& pw) {
        QDir().mkpath(folder);
        QString error;
        ASSERT_TRUE(WriteNoteFile(NoteFileName(folder, title), plain, pw, error));
    }
    // The form's own prompter is a message box; questions go to the script instead.
    void Create(TMainForm& form) {
        form.FormCreate();
        SetPrompter(&prompter);
    }
    // Searches the whole tree for a node by its exact text. It returns the first match, or null
    // when there is none, which is how the tests see that a folder is hidden.
    static QTreeWidgetItem* Find(TMainForm& form, const QString& text) {
        const auto items = form.Tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return items.isEmpty() ? nullptr : items.front();
    }
    static QStringList ListTexts(TMainForm& form) {
        QStringList out;
        for (int i = 0; i < form.NoteList()->count(); ++i) out << form.NoteList()->item(i)->text();
        return out;
    }
    // Does what a mouse click does: selects the one note with this title and then reports the
    // click with its modifier keys. Selecting alone opens nothing; DocumentsClick decides about
    // the window.
    static void Click(TMainForm& form, const QString& title, bool shift = false, bool alt = false) {
        const auto items = form.NoteList()->findItems(title, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        form.NoteList()->clearSelection();
        form.NoteList()->setCurrentItem(items.front());
        form.DocumentsClick(shift, alt);
    }
    static QStringList TabTexts(TMainForm& form) {
        QStringList out;
        for (int i = 0; i < form.Tabs()->count(); ++i) out << form.Tabs()->tabText(i);
        return out;
    }
};

}  // namespace

TEST_F(NotebookFormFixture, TreeShowsTheNotebookTheFixedNodesAndProtectedFoldersOnlyWithTheirPassword) {
    TMainForm form;
    Create(form);
    QStringList top;
    for (int i = 0; i < form.Tree()->topLevelItemCount(); ++i) top << form.Tree()->topLevelItem(i)->text(0);
    EXPECT_EQ(top, (QStringList{u"Notes"_qs, u"Password Manager"_qs, u"Calendar"_qs, u"Contacts"_qs,
                                u"Tasks & Timers"_qs, u"External Files"_qs, u"Trash"_qs}));
    QTreeWidgetItem* root = form.Tree()->topLevelItem(0);
    EXPECT_TRUE(root->isExpanded());
    // Two folders lie in the notebook, but Vault is protected and its password not yet entered, so
    // Work is the one child.
    ASSERT_EQ(root->childCount(), 1);
    QTreeWidgetItem* workNode = root->child(0);
    EXPECT_EQ(workNode->text(0), u"Work"_qs);
    ASSERT_EQ(workNode->childCount(), 1);
    EXPECT_EQ(workNode->child(0)->text(0), u"Plans"_qs);
    // getNodePath puts the given name in place of the node's own: for Work with "X/" it gives X
    // beside Work, and for Plans X inside Work.
    EXPECT_EQ(form.getNodePath(workNode, u"X/"_qs), nb + u"X/"_qs);
    EXPECT_EQ(form.getNodePath(workNode->child(0), u"X/"_qs), work + u"X/"_qs);
    // The path for the user has plain names, backslashes and one at the end, while the path on
    // disk has encoded names and slashes.
    EXPECT_EQ(form.getUserFolder(workNode->child(0)), u"Work\\Plans\\"_qs);

    EXPECT_EQ(Find(form, u"Vault"_qs), nullptr);
    // ExtFolder is known once FormCreate has run. Writing a check file there locks the external
    // files, which the tree notices when it is rebuilt.
    WriteCheckFile(AppPrefs.ExtFolder, u"pw-ext"_qs);
    WriteText(AppPrefs.ExtFolder + Enc(u"scan.pdf"_qs), u"x"_qs);
    form.PopulateTreeView();
    // The node's user data holds its image number, and that differs between a locked and an open
    // folder.
    EXPECT_EQ(Find(form, u"External Files"_qs)->data(0, Qt::UserRole).toInt(), imgExternal);
    form.Tree()->setCurrentItem(Find(form, u"External Files"_qs));
    EXPECT_EQ(ActualFolder.Kind, kindExternalLocked);
    // scan.pdf is in the folder, but while it is locked not even its name is listed.
    EXPECT_TRUE(ListTexts(form).isEmpty());
    AddSessionPassword(u"pw-ext"_qs);
    AddSessionPassword(u"pw-vault"_qs);
    // Adding a password does not touch the tree by itself; the rebuild shows the folders it opens.
    form.PopulateTreeView();
    EXPECT_EQ(Find(form, u"External Files"_qs)->data(0, Qt::UserRole).toInt(), imgExternalOpen);
    form.Tree()->setCurrentItem(Find(form, u"External Files"_qs));
    EXPECT_EQ(ActualFolder.Kind, kindExternalOpen);
    EXPECT_EQ(ListTexts(form), QStringList{u"scan.pdf"_qs});
    EXPECT_EQ(form.NoteList()->toolTip(), QString::fromLatin1(kFilesHint));
    ASSERT_NE(Find(form, u"Vault"_qs), nullptr);
    EXPECT_EQ(Find(form, u"Vault"_qs)->data(0, Qt::UserRole).toInt(), imgProtected);
    // Forgetting the session passwords has to hide Vault again at the next rebuild.
    SessionPasswords.reset();
    form.populateandexpand();
    EXPECT_EQ(Find(form, u"Vault"_qs), nullptr);

    // Rebuilding after a change deep in the tree opens that branch again.
    form.Tree()->setCurrentItem(Find(form, u"Plans"_qs));
    // Work is closed by hand while Plans inside it is current, so an open Work afterwards can come
    // only from the rebuild.
    Find(form, u"Work"_qs)->setExpanded(false);
    form.populateandexpand();
    EXPECT_TRUE(Find(form, u"Work"_qs)->isExpanded());
    // The rebuild leaves no node selected, so a caller that needs a folder has to select one
    // again.
    EXPECT_EQ(form.Tree()->currentItem(), nullptr);
}

TEST_F(NotebookFormFixture, SelectingNodesSetsTheFolderAndFillsTheList) {
    TMainForm form;
    Create(form);
    form.Tree()->setCurrentItem(Find(form, u"Work"_qs));
    EXPECT_EQ(ActualFolder.Kind, kindNoteFolder);
    EXPECT_EQ(ActualFolder.Location, work);
    EXPECT_EQ(ActualFolder.userpath, u"Work\\"_qs);
    // A folder without a password of its own uses the built-in pass phrase, so its notes are
    // encrypted as well.
    EXPECT_EQ(ActualFolder.FolderPassword, kBuiltInPassPhrase);
    QStringList titles = ListTexts(form);
    // Sorted first, because the order of the list is not what is tested here.
    titles.sort();
    EXPECT_EQ(titles, (QStringList{u"Alpha"_qs, u"Beta"_qs}));
    EXPECT_EQ(form.NoteList()->toolTip(), QString::fromLatin1(kNotesHint));

    form.Tree()->setCurrentItem(Find(form, u"Trash"_qs));
    EXPECT_EQ(ActualFolder.Kind, kindTrash);
    // Listing needs no password: Gone appears although its password is unknown, and no warning is
    // given.
    EXPECT_EQ(ListTexts(form), QStringList{u"Gone"_qs});
    form.Tree()->setCurrentItem(Find(form, u"Calendar"_qs));
    EXPECT_EQ(ActualFolder.Kind, kindCalendar);
    EXPECT_TRUE(ListTexts(form).isEmpty());
    EXPECT_TRUE(prompter.Warnings.isEmpty());

    // The node under a point, without changing the selected one.
    form.Tree()->setCurrentItem(Find(form, u"Work"_qs));
    // The tree must be laid out before visualItemRect can give a real place for the node.
    form.show();
    const QRect trashRect = form.Tree()->visualItemRect(Find(form, u"Trash"_qs));
    TActualFolder atPoint;
    // The answer goes into the caller's own record; the global ActualFolder, which other commands
    // work on, must stay at Work.
    ASSERT_TRUE(form.getNodeInfo(trashRect.center().x(), trashRect.center().y(), atPoint));
    EXPECT_EQ(atPoint.Kind, kindTrash);
    EXPECT_EQ(ActualFolder.Kind, kindNoteFolder);
}

TEST_F(NotebookFormFixture, ClicksOpenReuseAndAddWindowsAndTheTabsFollow) {
    TMainForm form;
    Create(form);
    form.Tree()->setCurrentItem(Find(form, u"Work"_qs));
    QMdiArea* area = form.MdiArea();

    Click(form, u"Alpha"_qs);
    ASSERT_EQ(form.Children().size(), 1u);
    TMDIChild* first = form.Children().front();
    EXPECT_EQ(first->windowTitle(), u"Work\\Alpha"_qs);
    EXPECT_EQ(first->editorRTF->toPlainText().trimmed(), u"alpha"_qs);
    // With a single window there is nothing to switch between, so the tabs stay hidden.
    EXPECT_TRUE(form.TabPanel()->isHidden());

    // The same note again: its window, no second one.
    Click(form, u"Alpha"_qs);
    EXPECT_EQ(form.Children().size(), 1u);

    // Shift only selects.
    Click(form, u"Beta"_qs, true);
    EXPECT_EQ(form.Children().size(), 1u);
    // Beta is selected in the list, yet the window still holds Alpha.
    EXPECT_EQ(first->docfname, NoteFileName(work, u"Alpha"_qs));

    // Another note reuses the active window, saving the changed note first.
    EXPECT_FALSE(form.Action(TCommand::Save)->isEnabled());
    first->editorRTF->moveCursor(QTextCursor::End);
    first->editorRTF->insertPlainText(u" edited"_qs);
    // Its keys work at once: the commands follow the note's changes.
    EXPECT_TRUE(form.Action(TCommand::Save)->isEnabled());
    EXPECT_TRUE(form.Action(TCommand::ReloadNote)->isEnabled());
    Click(form, u"Beta"_qs);
    ASSERT_EQ(form.Children().size(), 1u);
    EXPECT_EQ(first->docfname, NoteFileName(work, u"Beta"_qs));
    EXPECT_EQ(first->windowTitle(), u"Work\\Beta"_qs);
    QByteArray plain;
    // Read back from disk, since the window already shows Beta: the edit must have been saved
    // before the note was replaced.
    ASSERT_EQ(ReadNoteFile(NoteFileName(work, u"Alpha"_qs), kBuiltInPassPhrase, plain), TNoteReadResult::Ok);
    EXPECT_TRUE(plain.contains("edited"));
    EXPECT_FALSE(form.Action(TCommand::Save)->isEnabled());

    // "Open Notes in a New Window" (or Alt) gives a second window and the tabs appear.
    form.NewWindowBox()->setChecked(true);
    Click(form, u"Alpha"_qs);
    ASSERT_EQ(form.Children().size(), 2u);
    EXPECT_FALSE(form.TabPanel()->isHidden());
    // Tabs follow the order in which the windows were made, not the titles: the first window now
    // holds Beta, the second Alpha.
    EXPECT_EQ(TabTexts(form), (QStringList{u"Work\\Beta"_qs, u"Work\\Alpha"_qs}));
    EXPECT_EQ(form.Tabs()->currentIndex(), 1);

    // Activating a window selects its tab and its list item.
    area->setActiveSubWindow(first);
    EXPECT_EQ(form.Tabs()->currentIndex(), 0);
    ASSERT_EQ(form.NoteList()->selectedItems().size(), 1);
    EXPECT_EQ(form.NoteList()->selectedItems().front()->text(), u"Beta"_qs);

    // A click on a tab brings its window to the front.
    emit form.Tabs()->tabBarClicked(1);
    // The signal is raised by hand in place of a real click, and the form has to answer it by
    // activating the window at the same position.
    EXPECT_EQ(form.ActiveChild(), form.Children().back());
    EXPECT_EQ(form.Tabs()->currentIndex(), 1);
    area->setActiveSubWindow(first);

    // Moving through the list with the keys shows each note in the active window,
    // whatever the new-window box says; a note open elsewhere comes to the front.
    WriteNote(work, u"Gamma"_qs, "<html>\n<body>gamma</body>\n</html>\n", kBuiltInPassPhrase);
    // Gamma was written behind the form's back. Leaving the folder and selecting it again refills
    // the list; selecting the node that is already current would change nothing.
    form.Tree()->setCurrentItem(nullptr);
    form.Tree()->setCurrentItem(Find(form, u"Work"_qs));
    area->setActiveSubWindow(first);
    form.NoteList()->setCurrentItem(form.NoteList()->findItems(u"Gamma"_qs, Qt::MatchExactly).front());
    // The new-window box is still checked from above, and still the count stays at two: Gamma
    // replaces Beta in the first window.
    form.DocumentsKeyUp();
    EXPECT_EQ(form.Children().size(), 2u);
    EXPECT_EQ(first->docfname, NoteFileName(work, u"Gamma"_qs));
    EXPECT_EQ(TabTexts(form), (QStringList{u"Work\\Gamma"_qs, u"Work\\Alpha"_qs}));
    form.NoteList()->setCurrentItem(form.NoteList()->findItems(u"Alpha"_qs, Qt::MatchExactly).front());
    // Alpha is already open in the second window, so that one is activated and the first keeps
    // Gamma.
    form.DocumentsKeyUp();
    EXPECT_EQ(form.Children().size(), 2u);
    EXPECT_EQ(form.ActiveChild(), form.Children().back());
    area->setActiveSubWindow(first);

    // A window whose note lies in another folder than the listed one selects nothing.
    form.Tree()->setCurrentItem(Find(form, u"Plans"_qs));
    // The other window is activated in between so that activating the first one is a real change,
    // which the form then reacts to.
    area->setActiveSubWindow(form.Children().back());
    area->setActiveSubWindow(first);
    EXPECT_TRUE(form.NoteList()->selectedItems().isEmpty());
    form.Tree()->setCurrentItem(Find(form, u"Work"_qs));

    // Closing one of two hides the tabs again.
    first->close();
    // Lets the events that follow the close run before the windows are counted.
    QApplication::processEvents();
    EXPECT_EQ(form.Children().size(), 1u);
    EXPECT_TRUE(form.TabPanel()->isHidden());
    EXPECT_EQ(TabTexts(form), QStringList{u"Work\\Alpha"_qs});
}

TEST_F(NotebookFormFixture, HelpWindowActiveMeansANewNoteWindow) {
    TMainForm form;
    Create(form);
    form.Tree()->setCurrentItem(Find(form, u"Work"_qs));
    form.OpenHelpWindow();
    ASSERT_EQ(form.ActiveKind(), kTagHelp);
    EXPECT_TRUE(form.TabPanel()->isHidden());
    Click(form, u"Alpha"_qs);
    ASSERT_EQ(form.Children().size(), 2u);
    // The help window is one of the children and is told apart by its tag. A note must not take
    // its place, so the click adds a second window although no new window was asked for.
    EXPECT_EQ(form.Children().front()->Tag(), kTagHelp);
    EXPECT_EQ(form.ActiveKind(), kTagNote);
    EXPECT_FALSE(form.TabPanel()->isHidden());
    // Help gets a tab like a note, and with two windows the tabs come up.
    EXPECT_EQ(TabTexts(form), (QStringList{u"Vellumkeep Help"_qs, u"Work\\Alpha"_qs}));
}

TEST_F(NotebookFormFixture, TrashNotesOpenOnlyWithAPasswordThatFits) {
    TMainForm form;
    Create(form);
    form.Tree()->setCurrentItem(Find(form, u"Trash"_qs));
    Click(form, u"Gone"_qs);
    EXPECT_TRUE(form.Children().empty());
    // The refusal is told once and leaves no empty window behind.
    EXPECT_EQ(prompter.Warnings, QStringList{QString::fromLatin1(kUnknownNotePassword)});

    // For a note in the trash the passwords of the session are tried; once the right one is among
    // them, the same click succeeds.
    AddSessionPassword(u"pw-old"_qs);
    Click(form, u"Gone"_qs);
    ASSERT_EQ(form.Children().size(), 1u);
    TMDIChild* w = form.Children().front();
    EXPECT_EQ(w->windowTitle(), u"Trash\\Gone"_qs);
    // The window keeps the password that fitted, and not the built-in one.
    EXPECT_EQ(w->password, u"pw-old"_qs);
    EXPECT_EQ(w->editorRTF->toPlainText().trimmed(), u"gone"_qs);
}

TEST_F(NotebookFormFixture, ClearPasswordsSavesAndClosesTheWindowsOfProtectedNotes) {
    WriteNote(nb + Enc(u"Vault"_qs) + u"/"_qs, u"Key"_qs, "<html>\n<body>key</body>\n</html>\n", u"pw-vault"_qs);
    TMainForm form;
    Create(form);
    AddSessionPassword(u"pw-vault"_qs);
    form.PopulateTreeView();
    form.Tree()->setCurrentItem(Find(form, u"Vault"_qs));
    EXPECT_EQ(ActualFolder.FolderPassword, u"pw-vault"_qs);
    Click(form, u"Key"_qs);
    ASSERT_EQ(form.Children().size(), 1u);
    // Leaves the protected note changed and unsaved, so the command below has something to save
    // before it closes the window.
    form.Children().front()->editorRTF->insertPlainText(u"new "_qs);
    form.Tree()->setCurrentItem(Find(form, u"Work"_qs));
    // Alpha must get its own window; reusing the active one would save and replace the protected
    // note too early.
    form.NewWindowBox()->setChecked(true);
    Click(form, u"Alpha"_qs);
    ASSERT_EQ(form.Children().size(), 2u);

    // Answers yes to every question, however many the command asks.
    class TYes : public TScriptedPrompter {
        bool Confirm(const QString&) override { return true; }
    } yes;
    SetPrompter(&yes);
    // The Security menu enables it while passwords are entered.
    form.Logic().SecurityMenuPopup();
    ASSERT_TRUE(form.Action(TCommand::ClearPasswords)->isEnabled());
    form.Action(TCommand::ClearPasswords)->trigger();
    QApplication::processEvents();
    // The protected note was saved and its window closed; the plain one stays.
    ASSERT_EQ(form.Children().size(), 1u);
    EXPECT_EQ(form.Children().front()->windowTitle(), u"Work\\Alpha"_qs);
    QByteArray plain;
    // The password is gone from the session, but the file was written with it before, so reading
    // it back with that password must give the edited text.
    ASSERT_EQ(ReadNoteFile(NoteFileName(nb + Enc(u"Vault"_qs), u"Key"_qs), u"pw-vault"_qs, plain),
              TNoteReadResult::Ok);
    EXPECT_TRUE(plain.contains("new "));
    // The command rebuilds the tree too, and without its password Vault is hidden again.
    EXPECT_EQ(Find(form, u"Vault"_qs), nullptr);
    // The local prompter is destroyed before the form is, so the fixture's one is put back first.
    SetPrompter(&prompter);
}

// The active window is reused for another note only once its own changes are safe:
// when they cannot be written (here its folder vanished), the window keeps its
// note, its text and its changed state, and the user is told.
TEST_F(NotebookFormFixture, ReusingTheActiveWindowStopsWhenTheChangedNoteCannotBeSaved) {
    WriteNote(work + Enc(u"Plans"_qs) + u"/"_qs, u"Draft"_qs, "<html>\n<body>draft</body>\n</html>\n",
              kBuiltInPassPhrase);
    TMainForm form;
    Create(form);
    form.Tree()->setCurrentItem(Find(form, u"Plans"_qs));
    Click(form, u"Draft"_qs);
    ASSERT_EQ(form.Children().size(), 1u);
    TMDIChild* w = form.Children().front();
    w->editorRTF->moveCursor(QTextCursor::End);
    w->editorRTF->insertPlainText(u" unsaved words"_qs);
    ASSERT_TRUE(w->changed);
    // Kept before the folder is removed, to show afterwards that the window still points to the
    // same file.
    const QString draftFile = w->docfname;
    ASSERT_TRUE(QDir(work + Enc(u"Plans"_qs)).removeRecursively());

    // Work and Alpha are intact, so the failed save of Draft is the one thing that can stop the
    // click.
    form.Tree()->setCurrentItem(Find(form, u"Work"_qs));
    // Cleared so that the one warning counted below belongs to this click.
    prompter.Warnings.clear();
    Click(form, u"Alpha"_qs);
    ASSERT_EQ(form.Children().size(), 1u);
    EXPECT_EQ(w->docfname, draftFile);
    EXPECT_EQ(w->windowTitle(), u"Work\\Plans\\Draft"_qs);
    EXPECT_TRUE(w->editorRTF->toPlainText().contains(u"unsaved words"_qs));
    EXPECT_TRUE(w->changed);
    EXPECT_EQ(prompter.Warnings.size(), 1);
}

// A note window that refuses to close (its changes cannot be saved and the user
// keeps them) stops the shutdown before anything else is closed or written.
TEST_F(NotebookFormFixture, ClosingTheProgramStopsWhenANoteWindowRefusesToClose) {
    TMainForm form;
    Create(form);
    form.show();
    form.Tree()->setCurrentItem(Find(form, u"Work"_qs));
    Click(form, u"Alpha"_qs);
    ASSERT_EQ(form.Children().size(), 1u);
    TMDIChild* w = form.Children().front();
    w->editorRTF->insertPlainText(u"keep me "_qs);
    w->password.clear();  // nothing can be encrypted: the save fails
    // Gives the session a password to lose: that it is still there after the refused close shows
    // that the shutdown had not begun to clear anything.
    AddSessionPassword(u"pw-vault"_qs);
    const QString settings = dir / u"data/Quorvan/Vellumkeep/settings.ini"_qs;
    // Taken before the first attempt, to show that a refused close does not write the settings
    // either.
    const QString settingsBefore = ReadText(settings);

    prompter.Answers = {false};  // "lose the changes?" No
    // close() returns false when the window declines the close event; the program then goes on
    // with its windows and passwords as before.
    EXPECT_FALSE(form.close());
    QApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    ASSERT_EQ(form.Children().size(), 1u);
    EXPECT_TRUE(form.Children().front()->changed);
    EXPECT_TRUE(form.Children().front()->editorRTF->toPlainText().contains(u"keep me"_qs));
    EXPECT_TRUE(SessionPasswords);
    EXPECT_EQ(ReadText(settings), settingsBefore);

    // Agreeing to lose the changes lets the program close.
    prompter.Answers = {true};
    // The note still has no password and cannot be saved, so this time the yes alone lets the form
    // close.
    EXPECT_TRUE(form.close());
}
