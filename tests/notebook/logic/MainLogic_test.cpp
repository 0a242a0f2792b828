/*
 * Drives the main form's logic through start-up, shutdown, notebook changes, list clicks and
 * menus, with fakes in place of the windows and dialogs, and checks the pure menu, layout and
 * name-table rules next to it. A fixture test usually prepares the settings file, runs FormCreate,
 * sets flags or answers on the fakes, clears the log and then compares the calls one action
 * produced. Program state such as AppPrefs, ActualFolder and SessionPasswords is global, so it is
 * reset around each fixture test. Settings, notes and temporary copies are real files in a
 * temporary directory, because the logic looks at the disk.
 */
#include "notebook/logic/MainLogic.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "TestSupport.h"
#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NoteTree.h"
#include "notebook/logic/NotebookNames.h"
#include "notebook/logic/ProtectedFolders.h"
#include "notebook/logic/SafeFiles.h"

using namespace notebook;
using namespace testsupport;

namespace {

// The view and the organizer write into the same log, so a single list shows the order of calls
// across both. The log has to be declared before them, since members are built in declaration
// order and both take it in their initializers.
struct MainLogicFixture : ::testing::Test {
    TempDir dir;
    Log log;
    TFakeView view{log};
    TRecordingOrganizer organizer{log};
    TScriptedPrompter prompter;
    TSettingsEnvironment env;
    std::unique_ptr<TMainFormLogic> logic;

    void SetUp() override {
        // Globals may still hold what an earlier test left, so they are reset before the logic
        // object is built.
        ResetGlobals();
        env.ScreenWidth = 1280;
        env.ScreenHeight = 1024;
        logic = std::make_unique<TMainFormLogic>(view, organizer, prompter, Settings(), dir / u"Documents"_qs, env);
    }
    void TearDown() override { ResetGlobals(); }
    QString Settings() const { return dir / u"cfg/settings.ini"_qs; }
    QString Notebook() const { return dir / u"Documents/Notes/"_qs; }
    // Writes a settings file that already names a notebook, so a following FormCreate takes it
    // from there and does not ask for a folder. Call it before FormCreate; the folder is created
    // first so that the stored path exists.
    void StoreNotebookFolder(bool autoTasks) {
        QDir().mkpath(Notebook());
        WriteText(Settings(), u"[Options]\r\nNoteFolder=%1\r\nAutoTasks=%2\r\n"_qs.arg(Notebook()).arg(autoTasks ? 1 : 0));
    }
    // Derives the tasks folder through AssignNotebookFolders on a local TPreferences, so the path
    // follows the program's own layout while the global AppPrefs stays untouched.
    void CreateTasksFile() {
        TPreferences p;
        p.NoteFolder = Notebook();
        AssignNotebookFolders(p);
        WriteText(p.ToDoFolder + organizer.TasksFile, u"x"_qs);
    }
};

}  // namespace

TEST_F(MainLogicFixture, FirstStartAsksForTheFolderBuildsTheTreeAndOpensHelpOnShow) {
    // No settings file has been written at this point, which is what makes this a first start. The
    // fake view gives this path as the user's choice.
    view.FolderAnswer = Notebook();
    // A list planted before the start shows that FormCreate drops it; without it the check below
    // would pass on an already empty pointer.
    SessionPasswords = std::make_unique<QStringList>(QStringList{u"left over"_qs});
    logic->FormCreate();
    EXPECT_FALSE(SessionPasswords) << "no password outlives a start";
    EXPECT_TRUE(FirstRun);
    EXPECT_EQ(AppPrefs.NoteFolder, Notebook());
    EXPECT_EQ(SettingsFileName, Settings());
    EXPECT_EQ(LastFolder, dir / u"Documents/"_qs);  // stored with its separator, as everywhere
    EXPECT_FALSE(ActualFolder.Active);  // cleared after the first node was processed
    EXPECT_EQ(ShortMonthNames[3], u"March"_qs);
    // The order matters here: the tree must be filled before its first node can be selected.
    const Log created = {"SelectNotebookFolder", "PopulateTreeView", "SelectFirstTreeNode", "UpdateFormatTools",
                         "FillFontNames"};
    EXPECT_EQ(log, created);
    log.clear();
    logic->FormShow();
    EXPECT_EQ(log, (Log{"FocusTree", "OpenHelpWindow", "MaximizeActiveChild"}));
    EXPECT_FALSE(FirstRun);
    log.clear();
    // The first show cleared FirstRun, so a second one only moves the focus and neither opens the
    // help nor maximizes again.
    logic->FormShow();
    EXPECT_EQ(log, (Log{"FocusTree"}));
}

TEST_F(MainLogicFixture, CancelledFolderChoiceLeavesAnEmptyWindow) {
    // FolderAnswer is left unset, which the fake reports as a cancelled dialog. FormCreate then
    // stops after the question, and FirstRun stays true because no notebook was chosen.
    logic->FormCreate();
    EXPECT_EQ(log, (Log{"SelectNotebookFolder"}));
    EXPECT_TRUE(AppPrefs.NoteFolder.isEmpty());
    EXPECT_TRUE(FirstRun);
}

TEST_F(MainLogicFixture, TasksOpenHiddenOnlyWithAutoTasksAndAnExistingRecordsFile) {
    struct Case { bool autoTasks; bool fileExists; bool opened; };
    // Both conditions are needed: the setting without the file opens nothing, and neither does the
    // file without the setting.
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
        ResetGlobals();
        log.clear();
        // SetUp does not run between the rounds, so the directory is emptied by hand. Otherwise
        // the tasks file of the first case would still exist in the second, which expects none.
        QDir(dir.path).removeRecursively();
        QDir().mkpath(dir.path);
        StoreNotebookFolder(c.autoTasks);
        if (c.fileExists) CreateTasksFile();
        logic->FormCreate();
        EXPECT_FALSE(FirstRun);
        const bool opened = std::find(log.begin(), log.end(), "OpenTasks(hidden)") != log.end();
        EXPECT_EQ(opened, c.opened) << c.autoTasks << c.fileExists;
        // A stored notebook folder means that the user is not asked, whatever the tasks setting
        // says.
        EXPECT_EQ(std::count(log.begin(), log.end(), "SelectNotebookFolder"), 0);
    }
}

TEST_F(MainLogicFixture, ShutdownClosesEverythingInOrderThenWritesTheSettings) {
    StoreNotebookFolder(false);
    logic->FormCreate();
    // Marks all four organizer modules as open so that their closing steps show up in the log.
    organizer.PasswordManagerOpen = organizer.CalendarOpen = organizer.TasksOpen = organizer.ContactsOpen = true;
    view.SearchWindowOpen = true;
    SessionPasswords = std::make_unique<QStringList>(QStringList{u"secret"_qs});
    // The list is not empty, but its file does not exist. The offer to shred depends on files that
    // are still there, not on the length of the list.
    OpenedTempFiles = std::make_unique<QStringList>(QStringList{dir / u"vanished.tmp"_qs});
    log.clear();
    ASSERT_TRUE(logic->FormClose());
    // The calendar and the tasks are terminated before their windows close, and the settings come
    // last, after the note windows are gone.
    const Log expected = {"ClosePasswordManager", "CalendarTerminate", "CloseCalendar", "TasksTerminate",
                          "CloseTasks", "CloseSearchWindow", "CloseContacts", "CloseAllChilds", "WriteSettings"};
    EXPECT_EQ(log, expected);  // no offer: the one temporary copy is gone already
    EXPECT_FALSE(SessionPasswords);
    EXPECT_FALSE(OpenedTempFiles);
    EXPECT_TRUE(QFile::exists(Settings()));
}

TEST_F(MainLogicFixture, ShutdownSkipsModulesThatAreNotOpen) {
    StoreNotebookFolder(false);
    logic->FormCreate();
    log.clear();
    ASSERT_TRUE(logic->FormClose());
    // These two steps do not depend on an open module, so they remain when nothing else is open.
    EXPECT_EQ(log, (Log{"CloseAllChilds", "WriteSettings"}));
}

TEST_F(MainLogicFixture, CancellingTheShreddingOfferKeepsTheProgramRunningUntouched) {
    StoreNotebookFolder(false);
    logic->FormCreate();
    // A copy of the file's text, compared after the cancelled shutdown to prove that nothing was
    // written.
    const QString settingsBefore = ReadText(Settings());
    const QString temp = dir / u"decrypted.tmp"_qs;
    WriteText(temp, u"plain"_qs);
    // One path is gone and one exists; a single remaining file is enough for the offer to be made.
    OpenedTempFiles = std::make_unique<QStringList>(QStringList{dir / u"gone.tmp"_qs, temp});
    SessionPasswords = std::make_unique<QStringList>(QStringList{u"secret"_qs});
    organizer.CalendarOpen = true;
    view.CancelShredding = true;
    log.clear();
    EXPECT_FALSE(logic->FormClose());
    // The offer is the first step of the shutdown. Cancelling returns before the open calendar is
    // terminated, so the log holds this entry alone.
    EXPECT_EQ(log, (Log{"OfferTempFiles"}));
    EXPECT_TRUE(OpenedTempFiles);
    EXPECT_TRUE(SessionPasswords);
    EXPECT_EQ(ReadText(Settings()), settingsBefore);

    view.CancelShredding = false;
    log.clear();
    // The cancelled attempt kept the list of temporary files, so a second attempt makes the offer
    // again and then carries on with the calendar.
    EXPECT_TRUE(logic->FormClose());
    EXPECT_EQ(log.front(), "OfferTempFiles");
    EXPECT_EQ(log[1], "CalendarTerminate");
    EXPECT_FALSE(OpenedTempFiles);
}

TEST_F(MainLogicFixture, NotebookCommands) {
    StoreNotebookFolder(false);
    logic->FormCreate();
    log.clear();

    // FolderAnswer is still unset here; FormCreate did not need it because the folder came from
    // the settings.
    logic->NewNotebook();  // cancelled
    EXPECT_EQ(log, (Log{"SelectNotebookFolder"}));
    EXPECT_EQ(AppPrefs.NoteFolder, Notebook());

    view.FolderAnswer = dir / u"Second/"_qs;
    // Set by hand so that the check below can show that switching notebooks clears it.
    ActualFolder.Active = true;
    log.clear();
    logic->NewNotebook();
    EXPECT_EQ(log, (Log{"SelectNotebookFolder", "PopulateTreeView"}));  // note windows stay open
    EXPECT_EQ(AppPrefs.NoteFolder, dir / u"Second/"_qs);
    EXPECT_FALSE(ActualFolder.Active);

    log.clear();
    logic->OpenNotebook();  // cancelled
    EXPECT_EQ(log, (Log{"Browse:Select a Folder"}));
    // The answer has no trailing separator, yet the stored folder ends in one: "Third" becomes
    // "Third/". Other paths are built by appending to this folder, so the separator must be there.
    view.BrowseAnswer = dir / u"Third"_qs;
    QDir().mkpath(view.BrowseAnswer);
    log.clear();
    logic->OpenNotebook();
    // Unlike NewNotebook, opening a notebook closes the note windows, and does so before the tree
    // is filled again.
    EXPECT_EQ(log, (Log{"Browse:Select a Folder", "CloseAllChilds", "PopulateTreeView"}));
    EXPECT_EQ(AppPrefs.NoteFolder, dir / u"Third/"_qs);
    EXPECT_EQ(LastFolder, dir / u"Third/"_qs);
}

TEST(MenuRules, FileMenuEnabling) {
    struct Case {
        TMenuState in;
        bool closeAll, exportNotes, save;
        const char* print;
    };
    // The rows fill TMenuState by position, so reordering its members would change what a row
    // means. Exporting is possible with an open window or with notes selected: no window and 2
    // selected still gives true, while no window and 0 selected gives false.
    const Case cases[] = {
        {{0, false, false, false, 0, kindRoot, -1}, false, false, false, "Print..."},
        {{1, true, false, false, 0, kindNoteFolder, -1}, true, true, false, "Print..."},
        {{1, true, true, false, 0, kindNoteFolder, -1}, true, true, true, "Print..."},
        {{2, false, true, false, 0, kindNoteFolder, -1}, true, true, false, "Print..."},  // help window active
        {{1, true, true, true, 0, kindRoot, -1}, true, true, true, "Print Selection..."},
        {{0, false, false, false, 2, kindNoteFolder, -1}, false, true, false, "Print..."},
        {{0, false, false, false, 2, kindTrash, -1}, false, true, false, "Print..."},
        {{0, false, false, false, 0, kindExternalOpen, -1}, false, false, false, "Print..."},
    };
    for (const Case& c : cases) {
        const TFileMenuEnabling e = FileMenuEnabling(c.in);
        EXPECT_EQ(e.CloseAll, c.closeAll);
        EXPECT_EQ(e.ExportNotes, c.exportNotes);
        EXPECT_EQ(e.Save, c.save);
        // Reloading a note follows the same condition as saving it, so both share one expected
        // value.
        EXPECT_EQ(e.ReloadNote, c.save);
        // Printing needs just some open window. The help window row therefore expects Print on
        // although Save is off.
        EXPECT_EQ(e.Print, c.in.ChildCount > 0);
        EXPECT_EQ(e.PrintCaption, QLatin1String(c.print));
    }
}

TEST(MenuRules, SecurityMenuEnabling) {
    struct Case { int kind; int passwords; bool clear; };
    // The password count decides, not the folder kind: -1 and 0 both leave the command off, while
    // 1 turns it on in a note folder and in locked external files alike.
    for (const Case c : {Case{kindRoot, -1, false}, Case{kindRoot, 0, false}, Case{kindRoot, 2, true},
                         Case{kindNoteFolder, 1, true}, Case{kindExternalLocked, 1, true}}) {
        TMenuState s;
        s.FolderKind = c.kind;
        s.SessionPasswordCount = c.passwords;
        EXPECT_EQ(SecurityMenuEnabling(s).ClearPasswords, c.clear) << c.kind << " " << c.passwords;
    }
}

// The folder commands' rules over the selected item and the note list: each row
// names the commands enabled; every other command of the family is off.
TEST(MenuRules, FolderCommandsFollowTheSelectedItemAndTheList) {
    using C = TCommand;
    // These commands do not depend on a folder or a note, so they are expected in each row, even
    // with nothing selected.
    const std::vector<C> always = {C::ShredFiles, C::ClearPasswordManager, C::ClearCalendar, C::ClearContacts,
                                   C::ClearTasks};
    struct Case {
        const char* what;
        bool folderSelected;
        int kind;
        bool current;
        int selected;
        int trashFiles;
        std::vector<C> enabled;  // besides `always`
        bool doubleClickOpens;
    };
    // Some rows carry a list selection that must have no effect: with no folder selected, or with
    // external files locked, a current and selected item enables nothing more. Renaming a note
    // needs a current item, whereas duplicating and deleting need a selection, as the row with 2
    // selected and none current shows.
    const Case cases[] = {
        {"nothing selected", false, kindNoteFolder, true, 1, 0, {}, false},
        {"root", true, kindRoot, false, 0, 0, {C::NewFolder, C::NewProtectedFolder}, false},
        {"note folder", true, kindNoteFolder, false, 0, 0,
         {C::NewNote, C::NewFolder, C::NewProtectedFolder, C::RenameFolder, C::DeleteFolder, C::ChangeFolderPassword},
         false},
        {"note folder, a note current and selected", true, kindNoteFolder, true, 1, 0,
         {C::NewNote, C::NewFolder, C::NewProtectedFolder, C::RenameFolder, C::DeleteFolder, C::ChangeFolderPassword,
          C::RenameNote, C::DuplicateNote, C::DeleteNotes, C::ListDeleteNotes},
         false},
        {"note folder, notes selected, none current", true, kindNoteFolder, false, 2, 0,
         {C::NewNote, C::NewFolder, C::NewProtectedFolder, C::RenameFolder, C::DeleteFolder, C::ChangeFolderPassword,
          C::DuplicateNote, C::DeleteNotes, C::ListDeleteNotes},
         false},
        {"empty trash", true, kindTrash, false, 0, 0, {}, false},
        {"trash with notes", true, kindTrash, false, 0, 3, {C::EmptyTrash}, false},
        {"trash, a note selected", true, kindTrash, true, 1, 1, {C::EmptyTrash, C::DeleteNotes, C::ListDeleteNotes},
         false},
        {"external files", true, kindExternalOpen, false, 0, 0, {C::ImportExternal, C::ChangeFolderPassword}, false},
        {"external files, a file selected", true, kindExternalOpen, true, 1, 0,
         {C::ImportExternal, C::ChangeFolderPassword, C::ExportExternal, C::RenameExternal, C::DeleteExternal}, true},
        {"external files locked", true, kindExternalLocked, true, 1, 0, {C::ImportExternal}, false},
        {"calendar", true, kindCalendar, false, 0, 0, {}, false},
    };
    for (const Case& c : cases) {
        TMenuState s;
        s.FolderSelected = c.folderSelected;
        s.FolderKind = c.kind;
        s.ListItemCurrent = c.current;
        s.ListSelectionCount = c.selected;
        s.TrashFiles = c.trashFiles;
        // Walks the whole family instead of the row's list, so a command that is on without being
        // named in the row fails too. A command added to the family must be entered in the rows
        // where it applies.
        for (C command : FolderCommands()) {
            const bool expected = std::count(c.enabled.begin(), c.enabled.end(), command) +
                                      std::count(always.begin(), always.end(), command) > 0;
            EXPECT_EQ(FolderCommandEnabled(command, s), expected)
                << c.what << ": " << CommandSpec(command).Caption;
        }
        EXPECT_EQ(ListDoubleClickOpensFile(s), c.doubleClickOpens) << c.what;
    }
    // Commands of other families have no rule here.
    TMenuState s;
    s.FolderSelected = true;
    EXPECT_FALSE(FolderCommandEnabled(TCommand::Save, s));
}

TEST(LayoutRules, Panel4IsCutBelowTheLeftPanelElseRaisedTo100) {
    struct Case { int panel4, left, expected; };
    // The upper limit is the left panel's height less 100, and the lower bound is 100. A height of
    // 550 in a panel of 600 is cut to 500, and 50 is raised to 100. With a panel of 150 the limit
    // is 50, which is kept although it lies below the bound.
    for (const Case c : {Case{200, 150, 50},    // the cut wins over the lower bound
                         Case{50, 600, 100}, Case{300, 600, 300}, Case{550, 600, 500}, Case{500, 600, 500}}) {
        EXPECT_EQ(ClampPanel4Height(c.panel4, c.left), c.expected) << c.panel4 << "/" << c.left;
    }
    EXPECT_EQ(TabSpacerWidth(185, 4), 189);
}

TEST(SharedDeclarations, NameTablesAndResetState) {
    ResetGlobals();
    FillNameTables();
    struct Case { int i; const char* shortName; const char* longName; };
    // The tables count from 1, so index 1 is January and 12 is December. March, May and July keep
    // their full names in the short table, so code must not expect three letters there.
    for (const Case c : {Case{1, "Jan", "January"}, Case{3, "March", "March"}, Case{5, "May", "May"},
                         Case{7, "July", "July"}, Case{8, "Aug", "August"}, Case{9, "Sep", "September"},
                         Case{12, "Dec", "December"}}) {
        EXPECT_EQ(ShortMonthNames[c.i], QLatin1String(c.shortName));
        EXPECT_EQ(LongMonthNames[c.i], QLatin1String(c.longName));
    }
    EXPECT_EQ(ShortDayNames[1], u"Sun"_qs);
    EXPECT_EQ(LongDayNames[7], u"Saturday"_qs);
    TMyNota nota;
    EXPECT_EQ(nota.Alarm, -1);
    EXPECT_EQ(nota.indice, -1);
    ResetGlobals();
    // The reset empties the tables as well, which lets the first-start test prove that FormCreate
    // fills them.
    EXPECT_TRUE(ShortMonthNames[3].isEmpty());
}

// A note window whose changes cannot be saved, kept by the user, stops the
// shutdown before anything is closed, freed or written.
TEST_F(MainLogicFixture, ShutdownStopsBeforeAnythingClosesWhenANoteCannotBeSaved) {
    StoreNotebookFolder(false);
    logic->FormCreate();
    const QString settingsBefore = ReadText(Settings());
    view.AddChild(u"/nb/kept"_qs, u"Work/Kept"_qs, kTagNote);
    // Windows.back() is the window added last, so its flags must be set before the next AddChild.
    view.Windows.back().Info.Changed = true;
    view.Windows.back().SaveFails = true;
    view.AddChild(u"/nb/fine"_qs, u"Work/Fine"_qs, kTagNote);
    view.Windows.back().Info.Changed = true;
    organizer.CalendarOpen = organizer.PasswordManagerOpen = true;
    SessionPasswords = std::make_unique<QStringList>(QStringList{u"secret"_qs});
    log.clear();
    // A false answer means that the user does not give up the changes, and this ends the shutdown.
    prompter.Answers = {false};  // keep the changes
    EXPECT_FALSE(logic->FormClose());
    EXPECT_EQ(log, Log{"SaveChild"});  // only the first note was tried
    EXPECT_EQ(prompter.Questions, QStringList{QString::fromLatin1(kCloseUnsavedQuestion)});
    EXPECT_EQ(prompter.Warnings.size(), 1);
    EXPECT_EQ(view.Windows.size(), 2u);
    EXPECT_TRUE(view.Windows[0].Info.Changed);
    EXPECT_TRUE(SessionPasswords);
    EXPECT_EQ(ReadText(Settings()), settingsBefore);

    // Giving the changes up lets the program close; the other note is saved.
    log.clear();
    prompter.Answers = {true};
    EXPECT_TRUE(logic->FormClose());
    // The first SaveChild is the failing note, tried again and then given up; the second is the
    // other note. Both come before any module is closed, so a refusal at that stage leaves the
    // whole program as it was.
    EXPECT_EQ(log, (Log{"SaveChild", "SaveChild", "ClosePasswordManager", "CalendarTerminate", "CloseCalendar",
                        "CloseAllChilds", "WriteSettings"}));
    EXPECT_TRUE(view.Windows.empty());
    EXPECT_FALSE(SessionPasswords);
}

// A window that still refuses when everything is being closed keeps the
// program running and the settings file as it was.
TEST_F(MainLogicFixture, AWindowThatRefusesToCloseKeepsTheSettingsUnwritten) {
    StoreNotebookFolder(false);
    logic->FormCreate();
    const QString settingsBefore = ReadText(Settings());
    view.AddChild(u"/nb/stubborn"_qs, u"Work/Stubborn"_qs, kTagNote);
    // This flag makes the closing itself fail, not the saving, so the settings must not be written
    // until the windows have really closed.
    view.Windows.back().RefusesClose = true;
    EXPECT_FALSE(logic->FormClose());
    EXPECT_EQ(ReadText(Settings()), settingsBefore);
    EXPECT_EQ(std::count(log.begin(), log.end(), "WriteSettings"), 0);

    // Opening another notebook stops there too: the notebook stays open.
    view.BrowseAnswer = dir / u"Other"_qs;
    QDir().mkpath(view.BrowseAnswer);
    // OpenNotebook is called for its effect, so the unchanged NoteFolder is the sign that it
    // stopped before switching.
    logic->OpenNotebook();
    EXPECT_EQ(AppPrefs.NoteFolder, Notebook());
}

TEST_F(MainLogicFixture, ListClicksEnableTheNoteCommandsAndOpenUnlessShiftIsDown) {
    StoreNotebookFolder(false);
    logic->FormCreate();
    // The current folder is set directly instead of through a tree node. Its userpath becomes the
    // front of the window caption: "Work/" and "A" give "Work/A".
    ActualFolder.Kind = kindNoteFolder;
    ActualFolder.Location = Notebook();
    ActualFolder.userpath = u"Work/"_qs;
    QString error;
    // Opening a note reads it from disk, so a real note file is needed, written with the built-in
    // pass phrase.
    ASSERT_TRUE(WriteNoteFile(NoteFileName(Notebook(), u"A"_qs), "<html>\n", QString(kBuiltInPassPhrase), error));
    view.List = {u"A"_qs};
    view.ListCursor = {0, true, u"A"_qs, 1};
    logic->ListClicked(true, false, false);
    EXPECT_TRUE(view.Windows.empty());  // Shift only selects
    // The note commands come on only where their behaviour exists.
    EXPECT_EQ(view.Enabled[TCommand::DeleteNotes], CommandSpec(TCommand::DeleteNotes).Available);
    logic->ListClicked(false, false, false);
    ASSERT_EQ(view.Windows.size(), 1u);
    EXPECT_EQ(view.Windows[0].Info.Caption, u"Work/A"_qs);
    // Alt or the box asks for a new window; the same note only comes to the front.
    logic->ListClicked(false, true, false);
    EXPECT_EQ(view.Windows.size(), 1u);
    EXPECT_EQ(log.back(), "UpdateFormatTools");

    // In the open External Files folder a click opens nothing.
    ActualFolder.Kind = kindExternalOpen;
    // Neither a click, even with the last argument set, nor a released key opens a window here, so
    // the count stays at 1.
    logic->ListClicked(false, false, true);
    logic->ListKeyReleased();
    EXPECT_EQ(view.Windows.size(), 1u);
}

TEST_F(MainLogicFixture, ListMenuShowsNoteItemsOrFileItemsByFolder) {
    StoreNotebookFolder(false);
    logic->FormCreate();
    view.ListCursor = {0, true, u"x"_qs, 1};
    // The same logic object goes from note kinds to external kinds, so the popup has to hide the
    // note items it showed before, not merely show the file items.
    for (const int kind : {kindNoteFolder, kindTrash, kindExternalOpen, kindExternalLocked}) {
        ActualFolder.Kind = kind;
        logic->ListMenuPopup();
        const bool external = kind == kindExternalOpen || kind == kindExternalLocked;
        EXPECT_EQ(view.ListMenuVisible[TCommand::RenameExternal], external) << kind;
        EXPECT_EQ(view.ListMenuVisible[TCommand::ExportExternal], external) << kind;
        EXPECT_EQ(view.ListMenuVisible[TCommand::NewNote], !external) << kind;
        EXPECT_EQ(view.ListMenuVisible[TCommand::ListDeleteNotes], !external) << kind;
        EXPECT_EQ(view.ListMenuVisible[TCommand::ListExportNotes], !external) << kind;
    }
}

TEST_F(MainLogicFixture, FileMenuFollowsTheActiveWindow) {
    StoreNotebookFolder(false);
    logic->FormCreate();
    logic->FileMenuPopup();
    EXPECT_FALSE(view.Enabled[TCommand::CloseAll]);
    EXPECT_FALSE(view.Enabled[TCommand::Save]);
    view.AddChild(u"/nb/a"_qs, u"Work/A"_qs, kTagNote);
    view.Windows.back().Info.Changed = true;
    // An active window without text turns the print caption into "Print Selection...".
    view.Windows.back().Info.IsText = false;
    logic->FileMenuPopup();
    EXPECT_TRUE(view.Enabled[TCommand::CloseAll]);
    EXPECT_TRUE(view.Enabled[TCommand::Save]);
    EXPECT_TRUE(view.Enabled[TCommand::ReloadNote]);
    EXPECT_EQ(view.Texts[TCommand::Print], u"Print Selection..."_qs);
    // "Save" writes the active note; a failure is reported.
    view.Windows.back().SaveFails = true;
    logic->Execute(TCommand::Save);
    EXPECT_EQ(prompter.Warnings.size(), 1);
    logic->Execute(TCommand::ReloadNote);
    EXPECT_EQ(log.back(), "ReloadChild");
}

TEST_F(MainLogicFixture, EnterPasswordAddsItOnceAndRebuildsTheTree) {
    StoreNotebookFolder(false);
    logic->FormCreate();
    view.PasswordAnswer = u"secret"_qs;
    log.clear();
    logic->Execute(TCommand::EnterPassword);
    // Entering the same password twice stores it once, and the second time the tree is not
    // rebuilt, since no further folder could be unlocked by it.
    logic->Execute(TCommand::EnterPassword);
    EXPECT_EQ(std::count(log.begin(), log.end(), "PopulateTreeView"), 1);
    ASSERT_TRUE(SessionPasswords);
    EXPECT_EQ(*SessionPasswords, QStringList{u"secret"_qs});
    logic->SecurityMenuPopup();
    EXPECT_TRUE(view.Enabled[TCommand::ClearPasswords]);
}

// The folder commands follow the item the user selected: looking at another
// node (a drag passing over the tree) leaves them as they were, and a rebuilt
// tree, which selects nothing, ends them and forgets the folder's password.
// The rebuild also resolves a folder rewrite a killed process left behind.
TEST_F(MainLogicFixture, FolderCommandsFollowOnlyTheSelectedItemAndEndWithARebuild) {
    StoreNotebookFolder(false);
    logic->FormCreate();
    const QString trash = Notebook() + QLatin1String(kTrashFolderName) + u"/"_qs;
    WriteText(trash + u"note"_qs, u"x"_qs);
    // On disk the folder carries the encoded name, while the tree node below holds the plain one.
    QDir().mkpath(Notebook() + EncodedName(u"Work"_qs) + u"/"_qs);
    const TNodeInfo trashNode{0, imgTrash, u"Trash"_qs, {}, 6, false};
    const TNodeInfo folderNode{1, imgFolder, u"Work"_qs, {u"Work"_qs}, 0, false};

    logic->NodeChanged(trashNode, true);
    EXPECT_TRUE(view.Enabled[TCommand::EmptyTrash]);
    EXPECT_FALSE(view.Enabled[TCommand::DeleteFolder]);
    // FolderOfNode returns a description of the node and leaves ActualFolder alone. The global
    // still says trash afterwards, and the commands keep following it.
    const TActualFolder over = logic->FolderOfNode(&folderNode);
    EXPECT_EQ(over.Kind, kindNoteFolder);
    EXPECT_EQ(ActualFolder.Kind, kindTrash);
    EXPECT_TRUE(view.Enabled[TCommand::EmptyTrash]);
    EXPECT_FALSE(view.Enabled[TCommand::DeleteFolder]) << "the trash would be deleted as a folder";
    EXPECT_FALSE(logic->FolderCommandAllowed(TCommand::DeleteFolder));

    // A hidden file is not a note: the trash counts as empty, as "Empty Trash..." sees it.
    QFile::remove(trash + u"note"_qs);
    WriteText(trash + u".hidden"_qs, u"x"_qs);
    // The node is selected again because the commands are set on selection; changing files on disk
    // does not update them by itself.
    logic->NodeChanged(trashNode, true);
    EXPECT_FALSE(view.Enabled[TCommand::EmptyTrash]);

    // Selecting a folder also fills in its password, here the built-in pass phrase. That gives the
    // rebuild below something to forget.
    logic->NodeChanged(folderNode, true);
    ASSERT_TRUE(view.Enabled[TCommand::NewNote]);
    EXPECT_EQ(ActualFolder.FolderPassword, kBuiltInPassPhrase);
    const QString staging = Notebook() + EncodedName(u"Work"_qs) + u"/"_qs + QLatin1String(kStagingFolderName);
    // Imitates an interrupted rewrite: a staging folder inside the note folder with an unfinished
    // file in it.
    WriteText(staging + u"/half-written"_qs, u"x"_qs);
    logic->PopulateTreeView();
    EXPECT_FALSE(QFileInfo::exists(staging));
    EXPECT_TRUE(ActualFolder.Location.isEmpty());
    EXPECT_TRUE(ActualFolder.FolderPassword.isEmpty());
    for (TCommand c : {TCommand::NewNote, TCommand::NewFolder, TCommand::DeleteFolder, TCommand::ChangeFolderPassword})
        EXPECT_FALSE(view.Enabled[c]) << CommandSpec(c).Caption;
    // This command needs no selected item, so it survives the rebuild that switches the others
    // off.
    EXPECT_TRUE(view.Enabled[TCommand::ShredFiles]);
}

TEST(LayoutRules, AStoredPanelHeightWaitsForTheWindowsFinalSize) {
    TPanel4Height panel;
    EXPECT_EQ(panel.Height(300, 600, false, false), 300);  // nothing stored: the current height, clamped
    panel.Restore(400, true);
    // Shown at its normal size first: the stored height applies but stays pending.
    EXPECT_EQ(panel.Height(250, 450, true, false), 350);
    EXPECT_EQ(panel.Height(350, 900, true, true), 400);  // maximised now: applied for good
    // The stored height has been used up, so the current 400 is clamped to 300 less 100, and the
    // result is 200.
    EXPECT_EQ(panel.Height(400, 300, true, true), 200);  // later resizes clamp the current height
    // The maximised state can come before the maximised size: the height waits for the size.
    panel.Restore(500, true);
    // Already maximized, but the panel is still 450 high, so 500 is cut to 350 and stays pending
    // until the call with 820 has room for it.
    EXPECT_EQ(panel.Height(200, 450, true, true), 350);
    EXPECT_EQ(panel.Height(350, 820, true, true), 500);
    EXPECT_EQ(panel.Height(500, 700, true, true), 500);
    panel.Restore(500, true);
    // Drop discards the pending 500, so the current 250 is kept even though the window is
    // maximized and large enough.
    panel.Drop();  // a splitter the user moved is not pulled back
    EXPECT_EQ(panel.Height(250, 820, true, true), 250);
}

TEST(MainWindow, TheClipboardClearsAfterTheConfiguredDelayOrNever) {
    TPreferences prefs;
    prefs.ClearClip = 30;
    // The preference is in seconds and the delay in milliseconds, so 30 becomes 30000. Zero stays
    // zero and stands for never clearing.
    EXPECT_EQ(ClipboardClearDelay(prefs), 30000);
    prefs.ClearClip = 0;
    EXPECT_EQ(ClipboardClearDelay(prefs), 0);
    const QUrl site = ProductWebsite();
    EXPECT_TRUE(site.scheme() == u"https"_qs || site.scheme() == u"http"_qs) << site.toString().toStdString();
    // The notebook's own folder name and both separators around it are removed. An empty path
    // gives an empty result instead of some default folder.
    EXPECT_EQ(NotebookParentFolder(u"/home/u/Docs/MyVellumkeeps/"_qs), u"/home/u/Docs"_qs);
    EXPECT_TRUE(NotebookParentFolder(QString()).isEmpty());
}
