// The main window with a notebook on disk: the tree and list it shows, how
// clicks on notes reach note windows and the tab strip, and the note, folder,
// trash, external-file and protection commands run through its menu items with
// their real dialogs answered by the test.
#include "notebook/MainWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>

#include "TestSupport.h"
#include "crypto/NoteCipher.h"
#include "notebook/NoteWindow.h"
#include "notebook/ChangePasswordDialog.h"
#include "notebook/NameDialog.h"
#include "notebook/OverWriteConfirmation.h"
#include "notebook/PasswordDialog.h"
#include "notebook/logic/ProtectedFolders.h"
#include "notebook/logic/Trash.h"
#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NoteOpening.h"
#include "notebook/logic/NoteTree.h"
#include "notebook/logic/NotebookNames.h"
#include "platform/gui/WPRichText.h"

using namespace notebook;
using namespace testsupport;

namespace {

QString EncName(const QString& name) { return QString::fromStdU16String(crypto::EncodeName(name.toStdU16String())); }

struct NotebookFormFixture : ::testing::Test {
    TempDir dir;
    QByteArray oldXdg;
    TScriptedPrompter prompter;
    QString nb, work;
    void SetUp() override {
        App();
        ResetGlobals();
        oldXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", (dir / u"data"_qs).toUtf8());
        nb = dir.path + u"/Notes/"_qs;
        work = nb + EncName(u"Work"_qs) + u"/"_qs;
        QDir().mkpath(work + EncName(u"Plans"_qs));
        QDir().mkpath(nb + EncName(u"Vault"_qs));
        WriteCheckFile(nb + EncName(u"Vault"_qs), u"pw-vault"_qs);
        WriteNote(work, u"Alpha"_qs, "<html>\n<body>alpha</body>\n</html>\n", kBuiltInPassPhrase);
        WriteNote(work, u"Beta"_qs, "<html>\n<body>beta</body>\n</html>\n", kBuiltInPassPhrase);
        WriteNote(nb + QLatin1String(kTrashFolderName) + u"/"_qs, u"Gone"_qs, "<html>\n<body>gone</body>\n</html>\n",
                  u"pw-old"_qs);
        WriteText(dir / u"data/Quorvan/Vellumkeep/settings.ini"_qs,
                  u"[Options]\r\nNoteFolder=%1\r\nMainMax=0\r\nMainWidth=900\r\nMainHeight=700\r\n"_qs.arg(nb));
    }
    void TearDown() override {
        SetPrompter(nullptr);
        if (oldXdg.isNull()) qunsetenv("XDG_DATA_HOME"); else qputenv("XDG_DATA_HOME", oldXdg);
        ResetGlobals();
    }
    static void WriteNote(const QString& folder, const QString& title, const QByteArray& plain, const QString& pw) {
        QDir().mkpath(folder);
        QString error;
        ASSERT_TRUE(WriteNoteFile(NoteFileName(folder, title), plain, pw, error));
    }
    // The form's own prompter is a message box; questions go to the script instead.
    void Create(TMainWindow& form) {
        form.FormCreate();
        SetPrompter(&prompter);
    }
    static QTreeWidgetItem* Find(TMainWindow& form, const QString& text) {
        const auto items = form.Tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return items.isEmpty() ? nullptr : items.front();
    }
    static QStringList ListTexts(TMainWindow& form) {
        QStringList out;
        for (int i = 0; i < form.NoteList()->count(); ++i) out << form.NoteList()->item(i)->text();
        return out;
    }
    static void Click(TMainWindow& form, const QString& title, bool shift = false, bool alt = false) {
        const auto items = form.NoteList()->findItems(title, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        form.NoteList()->clearSelection();
        form.NoteList()->setCurrentItem(items.front());
        form.DocumentsClick(shift, alt);
    }
    static QStringList TabTexts(TMainWindow& form) {
        QStringList out;
        for (int i = 0; i < form.Tabs()->count(); ++i) out << form.Tabs()->tabText(i);
        return out;
    }
};

}  // namespace

TEST_F(NotebookFormFixture, TreeShowsTheNotebookTheFixedNodesAndProtectedFoldersOnlyWithTheirPassword) {
    TMainWindow form;
    Create(form);
    QStringList top;
    for (int i = 0; i < form.Tree()->topLevelItemCount(); ++i) top << form.Tree()->topLevelItem(i)->text(0);
    EXPECT_EQ(top, (QStringList{u"Notes"_qs, u"Password Manager"_qs, u"Calendar"_qs, u"Contacts"_qs,
                                u"Tasks & Timers"_qs, u"External Files"_qs, u"Trash"_qs}));
    QTreeWidgetItem* root = form.Tree()->topLevelItem(0);
    EXPECT_TRUE(root->isExpanded());
    ASSERT_EQ(root->childCount(), 1);
    QTreeWidgetItem* workNode = root->child(0);
    EXPECT_EQ(workNode->text(0), u"Work"_qs);
    ASSERT_EQ(workNode->childCount(), 1);
    EXPECT_EQ(workNode->child(0)->text(0), u"Plans"_qs);
    EXPECT_EQ(form.getNodePath(workNode, u"X/"_qs), nb + u"X/"_qs);
    EXPECT_EQ(form.getNodePath(workNode->child(0), u"X/"_qs), work + u"X/"_qs);
    EXPECT_EQ(form.getUserFolder(workNode->child(0)), u"Work/Plans/"_qs);

    EXPECT_EQ(Find(form, u"Vault"_qs), nullptr);
    WriteCheckFile(AppPrefs.ExtFolder, u"pw-ext"_qs);
    WriteText(AppPrefs.ExtFolder + EncName(u"scan.pdf"_qs), u"x"_qs);
    form.PopulateTreeView();
    EXPECT_EQ(Find(form, u"External Files"_qs)->data(0, Qt::UserRole).toInt(), imgExternal);
    form.Tree()->setCurrentItem(Find(form, u"External Files"_qs));
    EXPECT_EQ(ActualFolder.Kind, kindExternalLocked);
    EXPECT_TRUE(ListTexts(form).isEmpty());
    AddSessionPassword(u"pw-ext"_qs);
    AddSessionPassword(u"pw-vault"_qs);
    form.PopulateTreeView();
    EXPECT_EQ(Find(form, u"External Files"_qs)->data(0, Qt::UserRole).toInt(), imgExternalOpen);
    form.Tree()->setCurrentItem(Find(form, u"External Files"_qs));
    EXPECT_EQ(ActualFolder.Kind, kindExternalOpen);
    EXPECT_EQ(ListTexts(form), QStringList{u"scan.pdf"_qs});
    EXPECT_EQ(form.NoteList()->toolTip(), QString::fromLatin1(kFilesHint));
    ASSERT_NE(Find(form, u"Vault"_qs), nullptr);
    EXPECT_EQ(Find(form, u"Vault"_qs)->data(0, Qt::UserRole).toInt(), imgProtected);
    SessionPasswords.reset();
    form.populateandexpand();
    EXPECT_EQ(Find(form, u"Vault"_qs), nullptr);

    // Rebuilding after a change deep in the tree opens that branch again.
    form.Tree()->setCurrentItem(Find(form, u"Plans"_qs));
    Find(form, u"Work"_qs)->setExpanded(false);
    form.populateandexpand();
    EXPECT_TRUE(Find(form, u"Work"_qs)->isExpanded());
    EXPECT_EQ(form.Tree()->currentItem(), nullptr);
}

TEST_F(NotebookFormFixture, SelectingNodesSetsTheFolderAndFillsTheList) {
    TMainWindow form;
    Create(form);
    form.Tree()->setCurrentItem(Find(form, u"Work"_qs));
    EXPECT_EQ(ActualFolder.Kind, kindNoteFolder);
    EXPECT_EQ(ActualFolder.Location, work);
    EXPECT_EQ(ActualFolder.userpath, u"Work/"_qs);
    EXPECT_EQ(ActualFolder.FolderPassword, kBuiltInPassPhrase);
    QStringList titles = ListTexts(form);
    titles.sort();
    EXPECT_EQ(titles, (QStringList{u"Alpha"_qs, u"Beta"_qs}));
    EXPECT_EQ(form.NoteList()->toolTip(), QString::fromLatin1(kNotesHint));

    form.Tree()->setCurrentItem(Find(form, u"Trash"_qs));
    EXPECT_EQ(ActualFolder.Kind, kindTrash);
    EXPECT_EQ(ListTexts(form), QStringList{u"Gone"_qs});
    form.Tree()->setCurrentItem(Find(form, u"Calendar"_qs));
    EXPECT_EQ(ActualFolder.Kind, kindCalendar);
    EXPECT_TRUE(ListTexts(form).isEmpty());
    EXPECT_TRUE(prompter.Warnings.isEmpty());

    // The node under a point, without changing the selected one.
    form.Tree()->setCurrentItem(Find(form, u"Work"_qs));
    form.show();
    const QRect trashRect = form.Tree()->visualItemRect(Find(form, u"Trash"_qs));
    TActualFolder atPoint;
    ASSERT_TRUE(form.getNodeInfo(trashRect.center().x(), trashRect.center().y(), atPoint));
    EXPECT_EQ(atPoint.Kind, kindTrash);
    EXPECT_EQ(ActualFolder.Kind, kindNoteFolder);
}

TEST_F(NotebookFormFixture, ClicksOpenReuseAndAddWindowsAndTheTabsFollow) {
    TMainWindow form;
    Create(form);
    form.Tree()->setCurrentItem(Find(form, u"Work"_qs));
    QMdiArea* area = form.MdiArea();

    Click(form, u"Alpha"_qs);
    ASSERT_EQ(form.Children().size(), 1u);
    TNoteWindow* first = form.Children().front();
    EXPECT_EQ(first->windowTitle(), u"Work/Alpha"_qs);
    EXPECT_EQ(first->editorRTF->toPlainText().trimmed(), u"alpha"_qs);
    EXPECT_TRUE(form.TabPanel()->isHidden());

    // The same note again: its window, no second one.
    Click(form, u"Alpha"_qs);
    EXPECT_EQ(form.Children().size(), 1u);

    // Shift only selects.
    Click(form, u"Beta"_qs, true);
    EXPECT_EQ(form.Children().size(), 1u);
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
    EXPECT_EQ(first->windowTitle(), u"Work/Beta"_qs);
    QByteArray plain;
    ASSERT_EQ(ReadNoteFile(NoteFileName(work, u"Alpha"_qs), kBuiltInPassPhrase, plain), TNoteReadResult::Ok);
    EXPECT_TRUE(plain.contains("edited"));
    EXPECT_FALSE(form.Action(TCommand::Save)->isEnabled());

    // "Open Notes in a New Window" (or Alt) gives a second window and the tabs appear.
    form.NewWindowBox()->setChecked(true);
    Click(form, u"Alpha"_qs);
    ASSERT_EQ(form.Children().size(), 2u);
    EXPECT_FALSE(form.TabPanel()->isHidden());
    EXPECT_EQ(TabTexts(form), (QStringList{u"Work/Beta"_qs, u"Work/Alpha"_qs}));
    EXPECT_EQ(form.Tabs()->currentIndex(), 1);

    // Activating a window selects its tab and its list item.
    area->setActiveSubWindow(first);
    EXPECT_EQ(form.Tabs()->currentIndex(), 0);
    ASSERT_EQ(form.NoteList()->selectedItems().size(), 1);
    EXPECT_EQ(form.NoteList()->selectedItems().front()->text(), u"Beta"_qs);

    // A click on a tab brings its window to the front.
    emit form.Tabs()->tabBarClicked(1);
    EXPECT_EQ(form.ActiveChild(), form.Children().back());
    EXPECT_EQ(form.Tabs()->currentIndex(), 1);
    area->setActiveSubWindow(first);

    // Moving through the list with the keys shows each note in the active window,
    // whatever the new-window box says; a note open elsewhere comes to the front.
    WriteNote(work, u"Gamma"_qs, "<html>\n<body>gamma</body>\n</html>\n", kBuiltInPassPhrase);
    form.Tree()->setCurrentItem(nullptr);
    form.Tree()->setCurrentItem(Find(form, u"Work"_qs));
    area->setActiveSubWindow(first);
    form.NoteList()->setCurrentItem(form.NoteList()->findItems(u"Gamma"_qs, Qt::MatchExactly).front());
    form.DocumentsKeyUp();
    EXPECT_EQ(form.Children().size(), 2u);
    EXPECT_EQ(first->docfname, NoteFileName(work, u"Gamma"_qs));
    EXPECT_EQ(TabTexts(form), (QStringList{u"Work/Gamma"_qs, u"Work/Alpha"_qs}));
    form.NoteList()->setCurrentItem(form.NoteList()->findItems(u"Alpha"_qs, Qt::MatchExactly).front());
    form.DocumentsKeyUp();
    EXPECT_EQ(form.Children().size(), 2u);
    EXPECT_EQ(form.ActiveChild(), form.Children().back());
    area->setActiveSubWindow(first);

    // A window whose note lies in another folder than the listed one selects nothing.
    form.Tree()->setCurrentItem(Find(form, u"Plans"_qs));
    area->setActiveSubWindow(form.Children().back());
    area->setActiveSubWindow(first);
    EXPECT_TRUE(form.NoteList()->selectedItems().isEmpty());
    form.Tree()->setCurrentItem(Find(form, u"Work"_qs));

    // Closing one of two hides the tabs again.
    first->close();
    QApplication::processEvents();
    EXPECT_EQ(form.Children().size(), 1u);
    EXPECT_TRUE(form.TabPanel()->isHidden());
    EXPECT_EQ(TabTexts(form), QStringList{u"Work/Alpha"_qs});
}

TEST_F(NotebookFormFixture, HelpWindowActiveMeansANewNoteWindow) {
    TMainWindow form;
    Create(form);
    form.Tree()->setCurrentItem(Find(form, u"Work"_qs));
    form.OpenHelpWindow();
    ASSERT_EQ(form.ActiveKind(), kTagHelp);
    EXPECT_TRUE(form.TabPanel()->isHidden());
    Click(form, u"Alpha"_qs);
    ASSERT_EQ(form.Children().size(), 2u);
    EXPECT_EQ(form.Children().front()->Tag(), kTagHelp);
    EXPECT_EQ(form.ActiveKind(), kTagNote);
    EXPECT_FALSE(form.TabPanel()->isHidden());
    EXPECT_EQ(TabTexts(form), (QStringList{u"Vellumkeep Help"_qs, u"Work/Alpha"_qs}));
}

TEST_F(NotebookFormFixture, TrashNotesOpenOnlyWithAPasswordThatFits) {
    TMainWindow form;
    Create(form);
    form.Tree()->setCurrentItem(Find(form, u"Trash"_qs));
    Click(form, u"Gone"_qs);
    EXPECT_TRUE(form.Children().empty());
    EXPECT_EQ(prompter.Warnings, QStringList{QString::fromLatin1(kUnknownNotePassword)});

    AddSessionPassword(u"pw-old"_qs);
    Click(form, u"Gone"_qs);
    ASSERT_EQ(form.Children().size(), 1u);
    TNoteWindow* w = form.Children().front();
    EXPECT_EQ(w->windowTitle(), u"Trash/Gone"_qs);
    EXPECT_EQ(w->password, u"pw-old"_qs);
    EXPECT_EQ(w->editorRTF->toPlainText().trimmed(), u"gone"_qs);
}

TEST_F(NotebookFormFixture, ClearPasswordsSavesAndClosesTheWindowsOfProtectedNotes) {
    WriteNote(nb + EncName(u"Vault"_qs) + u"/"_qs, u"Key"_qs, "<html>\n<body>key</body>\n</html>\n", u"pw-vault"_qs);
    TMainWindow form;
    Create(form);
    AddSessionPassword(u"pw-vault"_qs);
    form.PopulateTreeView();
    form.Tree()->setCurrentItem(Find(form, u"Vault"_qs));
    EXPECT_EQ(ActualFolder.FolderPassword, u"pw-vault"_qs);
    Click(form, u"Key"_qs);
    ASSERT_EQ(form.Children().size(), 1u);
    form.Children().front()->editorRTF->insertPlainText(u"new "_qs);
    form.Tree()->setCurrentItem(Find(form, u"Work"_qs));
    form.NewWindowBox()->setChecked(true);
    Click(form, u"Alpha"_qs);
    ASSERT_EQ(form.Children().size(), 2u);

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
    EXPECT_EQ(form.Children().front()->windowTitle(), u"Work/Alpha"_qs);
    QByteArray plain;
    ASSERT_EQ(ReadNoteFile(NoteFileName(nb + EncName(u"Vault"_qs), u"Key"_qs), u"pw-vault"_qs, plain),
              TNoteReadResult::Ok);
    EXPECT_TRUE(plain.contains("new "));
    EXPECT_EQ(Find(form, u"Vault"_qs), nullptr);
    SetPrompter(&prompter);
}

// The active window is reused for another note only once its own changes are safe:
// when they cannot be written (here its folder vanished), the window keeps its
// note, its text and its changed state, and the user is told.
TEST_F(NotebookFormFixture, ReusingTheActiveWindowStopsWhenTheChangedNoteCannotBeSaved) {
    WriteNote(work + EncName(u"Plans"_qs) + u"/"_qs, u"Draft"_qs, "<html>\n<body>draft</body>\n</html>\n",
              kBuiltInPassPhrase);
    TMainWindow form;
    Create(form);
    form.Tree()->setCurrentItem(Find(form, u"Plans"_qs));
    Click(form, u"Draft"_qs);
    ASSERT_EQ(form.Children().size(), 1u);
    TNoteWindow* w = form.Children().front();
    w->editorRTF->moveCursor(QTextCursor::End);
    w->editorRTF->insertPlainText(u" unsaved words"_qs);
    ASSERT_TRUE(w->changed);
    const QString draftFile = w->docfname;
    ASSERT_TRUE(QDir(work + EncName(u"Plans"_qs)).removeRecursively());

    form.Tree()->setCurrentItem(Find(form, u"Work"_qs));
    prompter.Warnings.clear();
    Click(form, u"Alpha"_qs);
    ASSERT_EQ(form.Children().size(), 1u);
    EXPECT_EQ(w->docfname, draftFile);
    EXPECT_EQ(w->windowTitle(), u"Work/Plans/Draft"_qs);
    EXPECT_TRUE(w->editorRTF->toPlainText().contains(u"unsaved words"_qs));
    EXPECT_TRUE(w->changed);
    EXPECT_EQ(prompter.Warnings.size(), 1);
}

// A note window that refuses to close (its changes cannot be saved and the user
// keeps them) stops the shutdown before anything else is closed or written.
TEST_F(NotebookFormFixture, ClosingTheProgramStopsWhenANoteWindowRefusesToClose) {
    TMainWindow form;
    Create(form);
    form.show();
    form.Tree()->setCurrentItem(Find(form, u"Work"_qs));
    Click(form, u"Alpha"_qs);
    ASSERT_EQ(form.Children().size(), 1u);
    TNoteWindow* w = form.Children().front();
    w->editorRTF->insertPlainText(u"keep me "_qs);
    w->password.clear();  // nothing can be encrypted: the save fails
    AddSessionPassword(u"pw-vault"_qs);
    const QString settings = dir / u"data/Quorvan/Vellumkeep/settings.ini"_qs;
    const QString settingsBefore = ReadText(settings);

    prompter.Answers = {false};  // "lose the changes?" No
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
    EXPECT_TRUE(form.close());
}

// Ctrl+Q, the desktop's quit key, is File > Exit's own shortcut: it asks what
// Exit asks, and quits only when Exit would.
TEST_F(NotebookFormFixture, CtrlQQuitsThroughTheExitCommand) {
    TMainWindow form;
    Create(form);
    form.show();
    QAction* exit = form.Action(TCommand::Exit);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // A key that two actions of one window share fires neither.
    for (QAction* a : form.findChildren<QAction*>()) {
        if (a == exit) continue;
        EXPECT_FALSE(a->shortcuts().contains(exit->shortcut())) << a->text().toStdString();
    }

    form.Tree()->setCurrentItem(Find(form, u"Work"_qs));
    Click(form, u"Alpha"_qs);
    ASSERT_EQ(form.Children().size(), 1u);
    TNoteWindow* w = form.Children().front();
    w->editorRTF->insertPlainText(u"keep me "_qs);
    w->password.clear();  // nothing can be encrypted: the save fails
    prompter.Answers = {false};  // "lose the changes?" No
    exit->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(prompter.Answers.empty());  // the question was asked
    EXPECT_TRUE(form.isVisible());
    ASSERT_EQ(form.Children().size(), 1u);
    prompter.Answers = {true};
    exit->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(form.isVisible());
}

// --- the commands of the menus --------------------------------------------------------

namespace {

// Runs step on the next modal dialog of type TDialog, however many event loops
// (other dialogs of other types) come first.
template <class TDialog>
void Answer(std::function<void(TDialog&)> step) {
    auto* poll = new QTimer;
    poll->setInterval(0);
    QObject::connect(poll, &QTimer::timeout, [poll, step] {
        auto* d = qobject_cast<TDialog*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible()) return;
        poll->deleteLater();
        poll->stop();
        step(*d);
    });
    poll->start();
}

void AnswerName(const QString& name) {
    Answer<TNameDialog>([name](TNameDialog& d) {
        d.Edit1->setText(name);
        d.OkClick();
    });
}

void AnswerPassword(const QString& password) {
    Answer<TPasswordDialog>([password](TPasswordDialog& d) {
        d.EP->setText(password);
        d.Again()->setText(password);  // asked for when the password is a new one
        d.OkClick();
    });
}

// The file dialogs: path is a file to open or a folder to choose.
void AnswerFileDialog(const QString& path) {
    Answer<QFileDialog>([path](QFileDialog& d) {
        d.selectFile(path);
        static_cast<QDialog&>(d).accept();  // QFileDialog's own accept, which checks the choice
    });
}

// Yes to every question, a scripted answer for the input box.
class TAgreeingPrompter : public TScriptedPrompter {
public:
    QStringList Infos;
    QString TextAnswer;
    bool Confirm(const QString& text) override {
        Questions << text;
        return true;
    }
    void Inform(const QString& text) override { Infos << text; }
    bool AskText(const QString&, const QString&, QString& value) override {
        value = TextAnswer;
        return !TextAnswer.isEmpty();
    }
};

struct CommandsFixture : NotebookFormFixture {
    TAgreeingPrompter agree;
    std::unique_ptr<TMainWindow> form;
    void SetUp() override {
        NotebookFormFixture::SetUp();
        form = std::make_unique<TMainWindow>();
        Create(*form);
        SetPrompter(&agree);
    }
    void TearDown() override {
        form.reset();
        NotebookFormFixture::TearDown();
    }
    void Select(const QString& node) {
        QTreeWidgetItem* item = Find(*form, node);
        ASSERT_NE(item, nullptr) << node.toStdString();
        form->Tree()->setCurrentItem(nullptr);
        form->Tree()->setCurrentItem(item);
    }
    // Makes titles the selected items of the list, the first of them current.
    void SelectItems(const QStringList& titles) {
        form->NoteList()->clearSelection();
        for (const QString& t : titles) {
            const auto items = form->NoteList()->findItems(t, Qt::MatchExactly);
            ASSERT_EQ(items.size(), 1) << t.toStdString();
            if (t == titles.front()) form->NoteList()->setCurrentItem(items.front());
            items.front()->setSelected(true);
        }
    }
    // Runs a command as its menu item does; false when the item was disabled.
    bool Run(TCommand command) {
        QAction* a = form->Action(command);
        if (!a->isEnabled()) return false;
        a->trigger();
        QApplication::processEvents();
        return true;
    }
    static QByteArray Plain(const QString& file, const QString& password) {
        QByteArray plain;
        return ReadNoteFile(file, password, plain) == TNoteReadResult::Ok ? plain : QByteArray("(unreadable)");
    }
    QString Trash() const { return nb + QLatin1String(kTrashFolderName) + u"/"_qs; }
};

}  // namespace

TEST_F(CommandsFixture, NotesAreCreatedRenamedDuplicatedDeletedIntoTheTrashAndShredded) {
    Select(u"Work"_qs);
    AnswerName(u"Gamma"_qs);
    ASSERT_TRUE(Run(TCommand::NewNote));
    EXPECT_EQ(ListTexts(*form), (QStringList{u"Alpha"_qs, u"Beta"_qs, u"Gamma"_qs}));
    EXPECT_EQ(form->NoteList()->currentItem()->text(), u"Gamma"_qs);
    EXPECT_EQ(form->NoteList()->selectedItems().size(), 1);
    ASSERT_EQ(form->Children().size(), 1u);
    EXPECT_EQ(form->Children().front()->windowTitle(), u"Work/Gamma"_qs);
    EXPECT_TRUE(QFileInfo::exists(NoteFileName(work, u"Gamma"_qs)));
    form->Children().front()->editorRTF->insertPlainText(u"typed into gamma"_qs);

    // A title taken in another case is refused.
    AnswerName(u"alpha"_qs);
    ASSERT_TRUE(Run(TCommand::NewNote));
    EXPECT_EQ(agree.Warnings, QStringList{u"A Note with the same name already exists!"_qs});
    EXPECT_EQ(ListTexts(*form).size(), 3);

    // Renaming closes the note's window, which saves it first.
    SelectItems({u"Gamma"_qs});
    AnswerName(u"Delta"_qs);
    ASSERT_TRUE(Run(TCommand::RenameNote));
    EXPECT_EQ(ListTexts(*form), (QStringList{u"Alpha"_qs, u"Beta"_qs, u"Delta"_qs}));
    EXPECT_FALSE(QFileInfo::exists(NoteFileName(work, u"Gamma"_qs)));
    EXPECT_TRUE(Plain(NoteFileName(work, u"Delta"_qs), kBuiltInPassPhrase).contains("typed into gamma"));
    EXPECT_TRUE(form->Children().empty());

    SelectItems({u"Alpha"_qs});
    agree.TextAnswer = u"Alpha copy"_qs;
    ASSERT_TRUE(Run(TCommand::DuplicateNote));
    EXPECT_TRUE(ListTexts(*form).contains(u"Alpha copy"_qs));
    EXPECT_EQ(ReadBytes(NoteFileName(work, u"Alpha copy"_qs)), ReadBytes(NoteFileName(work, u"Alpha"_qs)));

    // Two notes to the trash, still encrypted as they were; the one already
    // there under that name keeps it.
    WriteNote(Trash(), u"Beta"_qs, "<html>\n<body>older beta</body>\n</html>\n", kBuiltInPassPhrase);
    SelectItems({u"Beta"_qs, u"Delta"_qs});
    ASSERT_TRUE(Run(TCommand::DeleteNotes));
    EXPECT_EQ(agree.Questions.back(), u"Do you want to delete the selected documents"_qs);
    EXPECT_EQ(ListTexts(*form), (QStringList{u"Alpha"_qs, u"Alpha copy"_qs}));
    EXPECT_FALSE(QFileInfo::exists(NoteFileName(work, u"Beta"_qs)));
    EXPECT_TRUE(Plain(NoteFileName(Trash(), u"Beta1"_qs), kBuiltInPassPhrase).contains("beta"));
    EXPECT_TRUE(Plain(NoteFileName(Trash(), u"Delta"_qs), kBuiltInPassPhrase).contains("typed into gamma"));

    // In the trash a delete shreds; "Empty Trash..." shreds the rest.
    Select(u"Trash"_qs);
    SelectItems({u"Gone"_qs});
    ASSERT_TRUE(Run(TCommand::DeleteNotes));
    EXPECT_FALSE(QFileInfo::exists(NoteFileName(Trash(), u"Gone"_qs)));
    EXPECT_EQ(CountFiles(Trash()), 3);
    ASSERT_TRUE(Run(TCommand::EmptyTrash));
    EXPECT_EQ(agree.Questions.back(), u"Do you want to empty the Trash?"_qs);
    EXPECT_EQ(CountFiles(Trash()), 0);
    EXPECT_TRUE(ListTexts(*form).isEmpty());
    EXPECT_FALSE(form->Action(TCommand::EmptyTrash)->isEnabled());
}

TEST_F(CommandsFixture, FoldersAreCreatedRenamedAndDeletedWithTheirNotesGoingToTheTrash) {
    Select(u"Notes"_qs);
    AnswerName(u"Projects"_qs);
    ASSERT_TRUE(Run(TCommand::NewFolder));
    ASSERT_NE(Find(*form, u"Projects"_qs), nullptr);
    EXPECT_TRUE(QFileInfo(nb + EncName(u"Projects"_qs)).isDir());
    // The rebuilt tree selects nothing, and the folder commands wait for a selection.
    EXPECT_EQ(form->Tree()->currentItem(), nullptr);
    EXPECT_FALSE(form->Action(TCommand::NewFolder)->isEnabled());

    Select(u"Projects"_qs);
    AnswerName(u"Archive"_qs);
    ASSERT_TRUE(Run(TCommand::RenameFolder));
    EXPECT_EQ(Find(*form, u"Projects"_qs), nullptr);
    ASSERT_NE(Find(*form, u"Archive"_qs), nullptr);
    EXPECT_TRUE(QFileInfo(nb + EncName(u"Archive"_qs)).isDir());

    // Work holds Alpha and Beta, and Plans below it one more.
    WriteNote(work + EncName(u"Plans"_qs) + u"/"_qs, u"Draft"_qs, "<html>\n<body>draft</body>\n</html>\n",
              kBuiltInPassPhrase);
    Select(u"Work"_qs);
    ASSERT_TRUE(Run(TCommand::DeleteFolder));
    EXPECT_EQ(agree.Questions.back(),
              u"Are you sure you want to delete this folder and all its Notes and sub-folders?"_qs);
    EXPECT_FALSE(QFileInfo::exists(work));
    EXPECT_EQ(Find(*form, u"Work"_qs), nullptr);
    EXPECT_EQ(Find(*form, u"Plans"_qs), nullptr);
    EXPECT_TRUE(ListTexts(*form).isEmpty());
    for (const QString& title : {u"Alpha"_qs, u"Beta"_qs, u"Draft"_qs})
        EXPECT_TRUE(QFileInfo::exists(NoteFileName(Trash(), title))) << title.toStdString();
    EXPECT_FALSE(form->Action(TCommand::DeleteFolder)->isEnabled());
    EXPECT_FALSE(form->Action(TCommand::NewNote)->isEnabled());
}

TEST_F(CommandsFixture, NotesDraggedOntoAnotherFolderMoveAndAClashAsksFirst) {
    const QString plans = work + EncName(u"Plans"_qs) + u"/"_qs;
    WriteNote(plans, u"Alpha"_qs, "<html>\n<body>the alpha of plans</body>\n</html>\n", kBuiltInPassPhrase);
    form->show();
    Select(u"Work"_qs);
    Find(*form, u"Work"_qs)->setExpanded(true);
    SelectItems({u"Alpha"_qs, u"Beta"_qs});
    const auto centre = [&](const QString& node) {
        return form->Tree()->visualItemRect(Find(*form, node)).center();
    };
    EXPECT_TRUE(form->TreeView1DragOver(form->NoteList(), centre(u"Plans"_qs)));
    EXPECT_FALSE(form->TreeView1DragOver(form->NoteList(), centre(u"Work"_qs)));   // the open folder
    EXPECT_FALSE(form->TreeView1DragOver(form->NoteList(), centre(u"Trash"_qs)));  // not a note folder
    EXPECT_FALSE(form->TreeView1DragOver(form->Tree(), centre(u"Plans"_qs)));     // not from the list
    // Looking at other nodes left the commands of the selected folder alone.
    EXPECT_TRUE(form->Action(TCommand::NewNote)->isEnabled());
    EXPECT_FALSE(form->Action(TCommand::EmptyTrash)->isEnabled());

    // Beta moves at once; Alpha exists there, and "Skip" keeps it where it is.
    Answer<TFOverWriteConfirmation>([](TFOverWriteConfirmation& d) {
        EXPECT_EQ(d.docuname->text(), u"Alpha"_qs);
        EXPECT_TRUE(d.OverwriteAllBtn->isEnabled());
        d.SkipBtn->click();
    });
    form->TreeView1DragDrop(form->NoteList(), centre(u"Plans"_qs));
    EXPECT_EQ(ListTexts(*form), QStringList{u"Alpha"_qs});
    EXPECT_FALSE(QFileInfo::exists(NoteFileName(work, u"Beta"_qs)));
    EXPECT_TRUE(Plain(NoteFileName(plans, u"Beta"_qs), kBuiltInPassPhrase).contains("beta"));
    EXPECT_TRUE(Plain(NoteFileName(plans, u"Alpha"_qs), kBuiltInPassPhrase).contains("the alpha of plans"));

    // Again, and this time "Overwrite".
    SelectItems({u"Alpha"_qs});
    Answer<TFOverWriteConfirmation>([](TFOverWriteConfirmation& d) {
        EXPECT_FALSE(d.OverwriteAllBtn->isEnabled());  // one note only
        d.OverwriteBtn->click();
    });
    form->TreeView1DragDrop(form->NoteList(), centre(u"Plans"_qs));
    EXPECT_TRUE(ListTexts(*form).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(NoteFileName(work, u"Alpha"_qs)));
    EXPECT_TRUE(Plain(NoteFileName(plans, u"Alpha"_qs), kBuiltInPassPhrase).contains("alpha"));
    EXPECT_FALSE(Plain(NoteFileName(plans, u"Alpha"_qs), kBuiltInPassPhrase).contains("plans"));
}

TEST_F(CommandsFixture, AProtectedFolderHidesAfterClearPasswordsAndReturnsWithItsPassword) {
    Select(u"Notes"_qs);
    AnswerName(u"Safe"_qs);
    AnswerPassword(u"pw-safe"_qs);
    ASSERT_TRUE(Run(TCommand::NewProtectedFolder));
    ASSERT_NE(Find(*form, u"Safe"_qs), nullptr);
    EXPECT_EQ(Find(*form, u"Safe"_qs)->data(0, Qt::UserRole).toInt(), imgProtected);
    QString password;
    EXPECT_EQ(FindSessionPassword(nb + EncName(u"Safe"_qs) + u"/"_qs + QLatin1String(kCheckFileName), password,
                                  false, false),
              1);
    EXPECT_EQ(password, u"pw-safe"_qs);

    // A note made in it is encrypted under its password.
    Select(u"Safe"_qs);
    AnswerName(u"Secret"_qs);
    ASSERT_TRUE(Run(TCommand::NewNote));
    form->Children().front()->editorRTF->insertPlainText(u"hidden words"_qs);
    ASSERT_TRUE(form->CloseAllChilds());
    const QString secret = NoteFileName(nb + EncName(u"Safe"_qs), u"Secret"_qs);
    EXPECT_TRUE(Plain(secret, u"pw-safe"_qs).contains("hidden words"));

    form->Logic().SecurityMenuPopup();
    ASSERT_TRUE(Run(TCommand::ClearPasswords));
    EXPECT_EQ(Find(*form, u"Safe"_qs), nullptr);
    EXPECT_FALSE(form->Action(TCommand::NewNote)->isEnabled());
    EXPECT_FALSE(form->Action(TCommand::ChangeFolderPassword)->isEnabled());

    AnswerPassword(u"pw-safe"_qs);
    ASSERT_TRUE(Run(TCommand::EnterPassword));
    ASSERT_NE(Find(*form, u"Safe"_qs), nullptr);
    Select(u"Safe"_qs);
    EXPECT_EQ(ListTexts(*form), QStringList{u"Secret"_qs});

    // A new password for Work rewrites its notes and those of Plans below it.
    WriteNote(work + EncName(u"Plans"_qs) + u"/"_qs, u"Draft"_qs, "<html>\n<body>draft</body>\n</html>\n",
              kBuiltInPassPhrase);
    Select(u"Work"_qs);
    Answer<TChangePasswordDialog>([](TChangePasswordDialog& d) {
        EXPECT_FALSE(d.two->isEnabled());  // Work has no password of its own yet
        d.three->setChecked(true);
        d.EP->setText(u"pw-work"_qs);
        d.EPAgain->setText(u"pw-work"_qs);
        d.OkClick();
    });
    ASSERT_TRUE(Run(TCommand::ChangeFolderPassword));
    EXPECT_TRUE(Plain(NoteFileName(work, u"Alpha"_qs), u"pw-work"_qs).contains("alpha"));
    EXPECT_TRUE(Plain(NoteFileName(work + EncName(u"Plans"_qs), u"Draft"_qs), u"pw-work"_qs).contains("draft"));
    EXPECT_EQ(Plain(NoteFileName(work, u"Alpha"_qs), kBuiltInPassPhrase), QByteArray("(unreadable)"));
    ASSERT_NE(Find(*form, u"Work"_qs), nullptr);
    EXPECT_EQ(Find(*form, u"Work"_qs)->data(0, Qt::UserRole).toInt(), imgProtected);
}

TEST_F(CommandsFixture, AnExternalFileComesBackByteForByteAfterItsFolderWasProtected) {
    QByteArray original;
    for (int i = 0; i < 3000; ++i) original.append(static_cast<char>((i * 7 + i / 256) & 0xff));
    const QString source = dir / u"outside/report.bin"_qs;
    QDir().mkpath(dir / u"outside"_qs);
    ASSERT_TRUE(WriteBytes(source, original));

    Select(u"External Files"_qs);
    AnswerFileDialog(source);
    ASSERT_TRUE(Run(TCommand::ImportExternal));
    EXPECT_EQ(ListTexts(*form), QStringList{u"report.bin"_qs});
    EXPECT_EQ(ReadBytes(AppPrefs.ExtFolder + u"report.bin"_qs), original);

    // Protecting the folder stores the file encrypted under its encoded name.
    Answer<TChangePasswordDialog>([](TChangePasswordDialog& d) {
        d.EP->setText(u"pw-ext"_qs);
        d.EPAgain->setText(u"pw-ext"_qs);
        d.OkClick();
    });
    ASSERT_TRUE(Run(TCommand::ChangeFolderPassword));
    EXPECT_FALSE(QFileInfo::exists(AppPrefs.ExtFolder + u"report.bin"_qs));
    const QString stored = AppPrefs.ExtFolder + EncName(u"report.bin"_qs);
    ASSERT_TRUE(QFileInfo::exists(stored));
    EXPECT_FALSE(ReadBytes(stored).contains(original.left(64)));

    Select(u"External Files"_qs);
    EXPECT_EQ(ActualFolder.Kind, kindExternalOpen);
    SelectItems({u"report.bin"_qs});
    AnswerName(u"summary.bin"_qs);
    ASSERT_TRUE(Run(TCommand::RenameExternal));
    EXPECT_EQ(ListTexts(*form), QStringList{u"summary.bin"_qs});

    const QString out = dir / u"exported"_qs;
    QDir().mkpath(out);
    SelectItems({u"summary.bin"_qs});
    AnswerFileDialog(out);
    ASSERT_TRUE(Run(TCommand::ExportExternal));
    EXPECT_EQ(ReadBytes(out + u"/summary.bin"_qs), original);

    ASSERT_TRUE(Run(TCommand::DeleteExternal));
    EXPECT_TRUE(ListTexts(*form).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(AppPrefs.ExtFolder + EncName(u"summary.bin"_qs)));

    // Locked again: the import asks for the password, then goes on in the open folder.
    form->Logic().SecurityMenuPopup();
    ASSERT_TRUE(Run(TCommand::ClearPasswords));
    Select(u"External Files"_qs);
    ASSERT_EQ(ActualFolder.Kind, kindExternalLocked);
    AnswerPassword(u"pw-ext"_qs);
    AnswerFileDialog(source);
    ASSERT_TRUE(Run(TCommand::ImportExternal));
    EXPECT_EQ(ActualFolder.Kind, kindExternalOpen);
    EXPECT_EQ(ListTexts(*form), QStringList{u"report.bin"_qs});
}

TEST_F(CommandsFixture, ShreddingAndModuleClearsRemoveTheFilesForGood) {
    const QString victim = dir / u"outside/old.txt"_qs;
    WriteText(victim, QString(2500, u'x'));
    AnswerFileDialog(victim);
    ASSERT_TRUE(Run(TCommand::ShredFiles));
    EXPECT_FALSE(QFileInfo::exists(victim));
    EXPECT_EQ(agree.Infos, QStringList{u"Done."_qs});

    WriteText(AppPrefs.AgendaFolder + u"events.dat"_qs, u"x"_qs);
    WriteCheckFile(AppPrefs.AgendaFolder, u"pw-cal"_qs);
    ASSERT_TRUE(Run(TCommand::ClearCalendar));
    EXPECT_EQ(agree.Questions.back(), u"All the Calendar events will be lost forever!\r\nAre you sure?"_qs);
    EXPECT_TRUE(QDir(AppPrefs.AgendaFolder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

