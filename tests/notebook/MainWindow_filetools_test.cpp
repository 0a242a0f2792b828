// The main window with a notebook on disk: backup and restore, importing a
// file as a note, the folder search window, the preferences dialog and the
// Programs menu, each run through its menu item with its dialogs answered by
// the test.
#include "notebook/MainWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QProgressBar>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include "ModalDialogs.h"
#include "TestSupport.h"
#include "crypto/NoteCipher.h"
#include "notebook/NoteWindow.h"
#include "notebook/ProgramEntryDialog.h"
#include "notebook/ProgramsDialog.h"
#include "notebook/PreferencesDialog.h"
#include "notebook/FolderSearchWindow.h"
#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NoteTree.h"

using namespace notebook;
using namespace testsupport;

namespace {

// Folder names are stored encoded on disk, so tests build the path of "Work" through this, while
// the tree shows the plain name.
QString Enc(const QString& name) { return QString::fromStdU16String(crypto::EncodeName(name.toStdU16String())); }

// The main window with its file dialogs answered from fields.
class TScriptedMainForm : public TMainWindow {
public:
    // A test fills these before triggering a command, because the overrides below return them at
    // once in place of a file dialog.
    QString BackupAnswer, RestoreAnswer;
    QStringList ImportAnswer;
    QString AskBackupFile(const QString& proposal) override {
        // Keeps the suggested name so that a test can check it after the command has run.
        Proposal = proposal;
        return BackupAnswer;
    }
    QString AskRestoreFile() override { return RestoreAnswer; }
    QStringList AskImportFiles(const QString&) override { return ImportAnswer; }
    QString Proposal;
};

// Builds a notebook with three encrypted notes in one folder and points the settings at it. A test
// then calls Create, and usually SelectWork, before it triggers commands, since several of them
// act on the selected folder.
struct FileToolsFixture : ::testing::Test {
    TempDir dir;
    QByteArray oldXdg;
    // Owned by the fixture and handed out by pointer, so TearDown has to unregister it before the
    // fixture is destroyed.
    TScriptedPrompter prompter;
    QString nb, work, settings;
    void SetUp() override {
        App();
        ResetGlobals();
        oldXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", (dir / u"data"_qs).toUtf8());
        // Ends with a slash because the folder and note paths are made by plain concatenation.
        nb = dir.path + u"/Notes/"_qs;
        work = nb + Enc(u"Work"_qs) + u"/"_qs;
        // The three texts serve the search test: Alpha has "plan" in lower case, Gamma has "Plan"
        // followed by a full stop, and Beta lacks the word.
        Note(u"Alpha"_qs, "<html>\n<body><p>the plan for monday</p></body>\n</html>\n");
        Note(u"Beta"_qs, "<html>\n<body><p>no such word here</p></body>\n</html>\n");
        Note(u"Gamma"_qs, "<html>\n<body><p>a Plan. And more</p></body>\n</html>\n");
        settings = dir / u"data/Quorvan/Vellumkeep/settings.ini"_qs;
        WriteText(settings, u"[Options]\r\nNoteFolder=%1\r\nMainMax=0\r\nMainWidth=900\r\nMainHeight=700\r\n"_qs.arg(nb));
    }
    void TearDown() override {
        SetPrompter(nullptr);
        if (oldXdg.isNull()) qunsetenv("XDG_DATA_HOME"); else qputenv("XDG_DATA_HOME", oldXdg);
        ResetGlobals();
    }
    // Writes a note with the built-in pass phrase, creating the folder on first use. A failed
    // assertion leaves only this helper, so the calling test runs on with the failure recorded.
    void Note(const QString& title, const QByteArray& plain) {
        QDir().mkpath(work);
        QString error;
        ASSERT_TRUE(WriteNoteFile(NoteFileName(work, title), plain, kBuiltInPassPhrase, error)) << error.toStdString();
    }
    void Create(TMainWindow& form) {
        form.FormCreate();
        // Installed after FormCreate, so only prompts raised from here on take scripted answers
        // and have their warnings collected.
        SetPrompter(&prompter);
    }
    static void SelectWork(TMainWindow& form) {
        // The search is recursive because the folder sits below the root item. Exactly one match
        // is required, so a second folder called "Work" would fail here.
        const auto items = form.Tree()->findItems(u"Work"_qs, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(items.size(), 1);
        form.Tree()->setCurrentItem(items.front());
    }
    static QStringList ListTexts(TMainWindow& form) {
        QStringList out;
        for (int i = 0; i < form.NoteList()->count(); ++i) out << form.NoteList()->item(i)->text();
        return out;
    }
    // Gives null when no menu has that title, and callers use the result without a check, so
    // renaming the menu means changing this text too.
    static QMenu* ProgramsMenu(TMainWindow& form) {
        for (QAction* a : form.menuBar()->actions())
            if (a->text() == u"Programs"_qs) return a->menu();
        return nullptr;
    }
    static QStringList VisibleProgramItems(TMainWindow& form) {
        QStringList out;
        const QList<QAction*> items = ProgramsMenu(form)->actions();
        // Hidden actions are skipped as well, so the result is what a user would see in the menu.
        for (int i = 2; i < items.size(); ++i)  // after "Configure Programs..." and the separator
            if (items[i]->isVisible()) out << items[i]->text();
        return out;
    }
};

TEST_F(FileToolsFixture, BackupThenRestoreBringsBackADeletedNoteAndDropsALaterOne) {
    TScriptedMainForm form;
    Create(form);
    ASSERT_TRUE(form.Action(TCommand::Backup)->isEnabled());
    const QString archive = dir / u"saved.vkzip"_qs;
    form.BackupAnswer = dir / u"saved"_qs;  // the extension is added
    form.Action(TCommand::Backup)->trigger();
    // The proposed name ends with the name of the notebook folder, here "Notes".
    EXPECT_TRUE(form.Proposal.endsWith(u"_Notes"_qs)) << form.Proposal.toStdString();
    ASSERT_TRUE(QFileInfo::exists(archive));
    EXPECT_TRUE(prompter.Warnings.isEmpty()) << prompter.Warnings.join(u'|').toStdString();

    // Since the backup: Beta deleted, Later added, and Alpha open in a window.
    ASSERT_TRUE(QFile::remove(NoteFileName(work, u"Beta"_qs)));
    Note(u"Later"_qs, "<html>\n<body>later</body>\n</html>\n");
    SelectWork(form);
    form.openDocument(NoteFileName(work, u"Alpha"_qs), true);
    ASSERT_EQ(form.Children().size(), 1u);

    // Declining changes nothing; agreeing restores and closes the windows.
    form.RestoreAnswer = archive;
    // Each run gets a fresh list with one answer for the confirmation. With false, the note added
    // after the backup must still be there.
    prompter.Answers = {false};
    form.Action(TCommand::Restore)->trigger();
    EXPECT_TRUE(QFileInfo::exists(NoteFileName(work, u"Later"_qs)));
    prompter.Answers = {true};
    form.Action(TCommand::Restore)->trigger();
    // Delivers queued events before the results are checked, since nothing else in the test runs
    // the event loop.
    QApplication::processEvents();
    EXPECT_TRUE(prompter.Warnings.isEmpty()) << prompter.Warnings.join(u'|').toStdString();
    // Restoring replaces the notebook instead of merging into it, so a note missing from the
    // archive disappears.
    EXPECT_FALSE(QFileInfo::exists(NoteFileName(work, u"Later"_qs)));
    QByteArray plain;
    // Reading the note with the pass phrase shows that its content came back intact, not just a
    // file of that name.
    ASSERT_EQ(ReadNoteFile(NoteFileName(work, u"Beta"_qs), kBuiltInPassPhrase, plain), TNoteReadResult::Ok);
    EXPECT_TRUE(plain.contains("no such word"));
    EXPECT_TRUE(form.Children().empty());
    // The tree was rebuilt from the restored notebook.
    SelectWork(form);
    EXPECT_EQ(ListTexts(form), (QStringList{u"Alpha"_qs, u"Beta"_qs, u"Gamma"_qs}));
}

// The archive starts with the zip signature but holds no usable entries. The user agrees to the
// restore, so it is the archive itself that makes it fail.
TEST_F(FileToolsFixture, RestoreOfADamagedArchiveLeavesTheNotebookAndItsWindows) {
    TScriptedMainForm form;
    Create(form);
    const QString bad = dir / u"bad.vkzip"_qs;
    WriteBytes(bad, QByteArray("PK\x03\x04 truncated", 16));
    SelectWork(form);
    form.openDocument(NoteFileName(work, u"Alpha"_qs), true);
    form.RestoreAnswer = bad;
    prompter.Answers = {true};
    form.Action(TCommand::Restore)->trigger();
    ASSERT_EQ(prompter.Warnings.size(), 1);
    EXPECT_TRUE(prompter.Warnings.front().startsWith(QString::fromLatin1(kRestoreFailed)));
    // The open window and the notes survive, so a bad archive has to be detected before windows
    // are closed or files replaced.
    EXPECT_EQ(form.Children().size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(NoteFileName(work, u"Gamma"_qs)));
}

TEST_F(FileToolsFixture, ImportingATextFileMakesAnEscapedRichTextNoteInTheList) {
    TScriptedMainForm form;
    Create(form);
    // The upper-case extension checks that the file type is recognised regardless of case.
    const QString source = dir / u"in/notes.TXT"_qs;
    WriteText(source, u"first <line> & more\nsecond"_qs);
    EXPECT_FALSE(form.Action(TCommand::ImportNotes)->isEnabled());  // the root is no note folder
    SelectWork(form);
    ASSERT_TRUE(form.Action(TCommand::ImportNotes)->isEnabled());
    form.ImportAnswer = {source};
    form.Action(TCommand::ImportNotes)->trigger();
    // The note takes its title from the file name without the extension.
    EXPECT_TRUE(ListTexts(form).contains(u"notes"_qs));
    QByteArray plain;
    ASSERT_EQ(ReadNoteFile(NoteFileName(work, u"notes"_qs), kBuiltInPassPhrase, plain), TNoteReadResult::Ok);
    EXPECT_TRUE(plain.startsWith("<html>\n") || plain.startsWith("<html>\r\n")) << plain.left(20).toStdString();
    // The markup characters of the source must arrive as entities, otherwise "<line>" would be
    // read as a tag and vanish from the note.
    EXPECT_TRUE(plain.contains("first &lt;line&gt; &amp; more"));
    // The imported note opens as rich text with its lines.
    form.openDocument(NoteFileName(work, u"notes"_qs), true);
    ASSERT_EQ(form.Children().size(), 1u);
    EXPECT_TRUE(form.Children().front()->IsText());
}

TEST_F(FileToolsFixture, FolderSearchFindsAWordInTwoNotesAndOpensOneIgnoringAVanishedOne) {
    TScriptedMainForm form;
    Create(form);
    form.Action(TCommand::SearchFolder)->trigger();
    EXPECT_EQ(form.SearchWindow(), nullptr);  // no note folder selected
    SelectWork(form);
    form.Action(TCommand::SearchFolder)->setEnabled(true);  // as the Search menu switches it on opening
    form.Action(TCommand::SearchFolder)->trigger();
    TFolderSearchWindow* w = form.SearchWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isModal());
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w->windowTitle().startsWith(u"Search in "_qs));
    // The surrounding spaces have to be trimmed, as no note contains the word with two spaces
    // before it.
    w->texto->setText(u"  plan "_qs);
    w->mww->setChecked(true);
    w->findBtnClick();
    // Alpha matches on "the plan for" and Gamma on "a Plan. And", so case is ignored and a full
    // stop may end the word.
    ASSERT_EQ(w->ListBox1->count(), 2);
    EXPECT_EQ(w->ListBox1->item(0)->text(), u"Alpha"_qs);
    EXPECT_EQ(w->ListBox1->item(1)->text(), u"Gamma"_qs);
    EXPECT_FALSE(w->pbar->isVisible());

    // Gamma was deleted since: its double click does nothing.
    ASSERT_TRUE(QFile::remove(NoteFileName(work, u"Gamma"_qs)));
    // The double-click handler works on the current row, so the row is set first.
    w->ListBox1->setCurrentRow(1);
    w->ListBox1DblClick();
    EXPECT_TRUE(form.Children().empty());
    w->ListBox1->setCurrentRow(0);
    w->ListBox1DblClick();
    ASSERT_EQ(form.Children().size(), 1u);
    EXPECT_EQ(form.Children().front()->docfname, NoteFileName(work, u"Alpha"_qs));

    // The command again refills the open window; a restore-style close ends it.
    form.Action(TCommand::SearchFolder)->trigger();
    // The same pointer shows that the window is reused, and its earlier two results are cleared.
    EXPECT_EQ(form.SearchWindow(), w);
    EXPECT_EQ(w->ListBox1->count(), 0);
    form.CloseSearchWindow();
    EXPECT_EQ(form.SearchWindow(), nullptr);
}

TEST_F(FileToolsFixture, PreferencesOkWritesTheSettingsAndCancelDoesNot) {
    TScriptedMainForm form;
    Create(form);
    // Registered before the trigger because the command blocks in the modal dialog until a button
    // closes it.
    OnNextModal<TPreferencesDialog>([](TPreferencesDialog& d) {
        d.cc->setValue(42);
        d.rowc->setValue(77);
        d.OKBtn->click();
    });
    form.Action(TCommand::Preferences)->trigger();
    EXPECT_EQ(AppPrefs.ClearClip, 42);
    EXPECT_EQ(AppPrefs.gridr, 77);
    const QString written = ReadText(settings);
    // The clipboard delay is stored under the key CClipDelay, so the check is on the file as well
    // as on the global.
    EXPECT_TRUE(written.contains(u"CClipDelay=42"_qs)) << written.toStdString();

    OnNextModal<TPreferencesDialog>([](TPreferencesDialog& d) {
        d.cc->setValue(7);
        d.CancelBtn->click();
    });
    form.Action(TCommand::Preferences)->trigger();
    EXPECT_EQ(AppPrefs.ClearClip, 42);
    // Comparing the whole text catches any rewrite, not only a changed delay. The 7 typed before
    // cancelling must reach neither the file nor the global.
    EXPECT_EQ(ReadText(settings), written);
}

TEST_F(FileToolsFixture, ProgramsEditorAddsAnItemToTheMenuAndStartingABadPathWarns) {
    TScriptedMainForm form;
    Create(form);
    const QStringList defaults = VisibleProgramItems(form);
    ASSERT_EQ(defaults.size(), 3);
    OnNextModal<TProgramsDialog>([](TProgramsDialog& d) {
        // The inner handler has to be registered before the add button is clicked, since that
        // click opens the entry dialog and returns only once it is closed.
        OnNextModal<TProgramEntryDialog>([](TProgramEntryDialog& a) {
            EXPECT_EQ(a.windowTitle(), u"Add Program"_qs);
            // The spaces around the title are trimmed, as the menu later shows plain "Nowhere".
            a.title->setText(u"  Nowhere "_qs);
            a.programa->setText(u"/nonexistent/vk-program"_qs);
            a.OKBtn->click();
        });
        d.addbtn->click();
        // Three defaults plus the new entry.
        EXPECT_EQ(d.tools->count(), 4);
        d.OKBtn->click();
    });
    form.Action(TCommand::ConfigurePrograms)->trigger();
    EXPECT_EQ(VisibleProgramItems(form), defaults + QStringList{u"Nowhere"_qs});
    // Keys count from zero, so the fourth program is stored as M3.
    EXPECT_TRUE(ReadText(settings).contains(u"M3=Nowhere"_qs));

    // "Restore" then "Cancel" leaves the menu as it was.
    OnNextModal<TProgramsDialog>([this](TProgramsDialog& d) {
        prompter.Answers = {true};
        d.restorebtn->click();
        // The dialog edits its own list: it drops back to the three defaults here, while the menu
        // still has four items after Cancel.
        EXPECT_EQ(d.tools->count(), 3);
        d.CancelBtn->click();
    });
    form.Action(TCommand::ConfigurePrograms)->trigger();
    EXPECT_EQ(VisibleProgramItems(form).size(), 4);

    // Skips the two fixed entries and the three defaults, which gives index 5, the added program.
    ProgramsMenu(form)->actions()[2 + 3]->trigger();
    // A path that cannot be started gives a single warning that names both the path and the
    // reason.
    ASSERT_EQ(prompter.Warnings.size(), 1);
    EXPECT_TRUE(prompter.Warnings.front().contains(u"/nonexistent/vk-program"_qs));
    EXPECT_TRUE(prompter.Warnings.front().contains(u"not an executable file"_qs));
}

}  // namespace
