#include "notebook/logic/MainLogic.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "crypto/NoteCipher.h"

using namespace notebook;
using namespace testsupport;

namespace {

struct MainLogicFixture : ::testing::Test {
    TempDir dir;
    Log log;
    TFakeView view{log};
    TRecordingOrganizer organizer{log};
    TSettingsEnvironment env;
    std::unique_ptr<TMainFormLogic> logic;

    void SetUp() override {
        ResetGlobals();
        env.ScreenWidth = 1280;
        env.ScreenHeight = 1024;
        logic = std::make_unique<TMainFormLogic>(view, organizer, Settings(), dir / u"Documents"_qs, env);
    }
    void TearDown() override { ResetGlobals(); }
    QString Settings() const { return dir / u"cfg/settings.ini"_qs; }
    QString Notebook() const { return dir / u"Documents/Notes/"_qs; }
    void StoreNotebookFolder(bool autoTasks) {
        QDir().mkpath(Notebook());
        WriteText(Settings(), u"[Options]\r\nNoteFolder=%1\r\nAutoTasks=%2\r\n"_qs.arg(Notebook()).arg(autoTasks ? 1 : 0));
    }
    void CreateTasksFile() {
        TPreferences p;
        p.NoteFolder = Notebook();
        AssignNotebookFolders(p);
        WriteText(p.ToDoFolder + organizer.TasksFile, u"x"_qs);
    }
};

}  // namespace

TEST_F(MainLogicFixture, FirstStartAsksForTheFolderBuildsTheTreeAndOpensHelpOnShow) {
    view.FolderAnswer = Notebook();
    crypto::CompressNotes = false;
    logic->FormCreate();
    EXPECT_TRUE(crypto::CompressNotes);
    EXPECT_TRUE(FirstRun);
    EXPECT_EQ(AppPrefs.NoteFolder, Notebook());
    EXPECT_EQ(SettingsFileName, Settings());
    EXPECT_EQ(LastFolder, dir / u"Documents"_qs);
    EXPECT_FALSE(ActualFolder.Active);  // cleared after the first node was processed
    EXPECT_EQ(ShortMonthNames[3], u"March"_qs);
    const Log created = {"SelectNotebookFolder", "PopulateTreeView", "SelectFirstTreeNode", "UpdateFormatTools",
                         "FillFontNames"};
    EXPECT_EQ(log, created);
    log.clear();
    logic->FormShow();
    EXPECT_EQ(log, (Log{"FocusTree", "OpenHelpWindow", "MaximizeActiveChild"}));
    EXPECT_FALSE(FirstRun);
    log.clear();
    logic->FormShow();
    EXPECT_EQ(log, (Log{"FocusTree"}));
}

TEST_F(MainLogicFixture, CancelledFolderChoiceLeavesAnEmptyWindow) {
    logic->FormCreate();
    EXPECT_EQ(log, (Log{"SelectNotebookFolder"}));
    EXPECT_TRUE(AppPrefs.NoteFolder.isEmpty());
    EXPECT_TRUE(FirstRun);
}

TEST_F(MainLogicFixture, TasksOpenHiddenOnlyWithAutoTasksAndAnExistingRecordsFile) {
    struct Case { bool autoTasks; bool fileExists; bool opened; };
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
        ResetGlobals();
        log.clear();
        QDir(dir.path).removeRecursively();
        QDir().mkpath(dir.path);
        StoreNotebookFolder(c.autoTasks);
        if (c.fileExists) CreateTasksFile();
        logic->FormCreate();
        EXPECT_FALSE(FirstRun);
        const bool opened = std::find(log.begin(), log.end(), "OpenTasks(hidden)") != log.end();
        EXPECT_EQ(opened, c.opened) << c.autoTasks << c.fileExists;
        EXPECT_EQ(std::count(log.begin(), log.end(), "SelectNotebookFolder"), 0);
    }
}

TEST_F(MainLogicFixture, ShutdownClosesEverythingInOrderThenWritesTheSettings) {
    StoreNotebookFolder(false);
    logic->FormCreate();
    organizer.PasswordManagerOpen = organizer.CalendarOpen = organizer.TasksOpen = organizer.ContactsOpen = true;
    view.SearchWindowOpen = true;
    SessionPasswords = std::make_unique<QStringList>(QStringList{u"secret"_qs});
    OpenedTempFiles = std::make_unique<QStringList>(QStringList{dir / u"vanished.tmp"_qs});
    log.clear();
    ASSERT_TRUE(logic->FormClose());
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
    EXPECT_EQ(log, (Log{"CloseAllChilds", "WriteSettings"}));
}

TEST_F(MainLogicFixture, CancellingTheShreddingOfferKeepsTheProgramRunningUntouched) {
    StoreNotebookFolder(false);
    logic->FormCreate();
    const QString settingsBefore = ReadText(Settings());
    const QString temp = dir / u"decrypted.tmp"_qs;
    WriteText(temp, u"plain"_qs);
    OpenedTempFiles = std::make_unique<QStringList>(QStringList{dir / u"gone.tmp"_qs, temp});
    SessionPasswords = std::make_unique<QStringList>(QStringList{u"secret"_qs});
    organizer.CalendarOpen = true;
    view.CancelShredding = true;
    log.clear();
    EXPECT_FALSE(logic->FormClose());
    EXPECT_EQ(log, (Log{"OfferTempFiles"}));
    EXPECT_TRUE(OpenedTempFiles);
    EXPECT_TRUE(SessionPasswords);
    EXPECT_EQ(ReadText(Settings()), settingsBefore);

    view.CancelShredding = false;
    log.clear();
    EXPECT_TRUE(logic->FormClose());
    EXPECT_EQ(log.front(), "OfferTempFiles");
    EXPECT_EQ(log[1], "CalendarTerminate");
    EXPECT_FALSE(OpenedTempFiles);
}

TEST_F(MainLogicFixture, NotebookCommands) {
    StoreNotebookFolder(false);
    logic->FormCreate();
    log.clear();

    logic->NewNotebook();  // cancelled
    EXPECT_EQ(log, (Log{"SelectNotebookFolder"}));
    EXPECT_EQ(AppPrefs.NoteFolder, Notebook());

    view.FolderAnswer = dir / u"Second/"_qs;
    ActualFolder.Active = true;
    log.clear();
    logic->NewNotebook();
    EXPECT_EQ(log, (Log{"SelectNotebookFolder", "PopulateTreeView"}));  // note windows stay open
    EXPECT_EQ(AppPrefs.NoteFolder, dir / u"Second/"_qs);
    EXPECT_FALSE(ActualFolder.Active);

    log.clear();
    logic->OpenNotebook();  // cancelled
    EXPECT_EQ(log, (Log{"Browse:Select a Folder"}));
    view.BrowseAnswer = dir / u"Third"_qs;
    QDir().mkpath(view.BrowseAnswer);
    log.clear();
    logic->OpenNotebook();
    EXPECT_EQ(log, (Log{"Browse:Select a Folder", "CloseAllChilds", "PopulateTreeView"}));
    EXPECT_EQ(AppPrefs.NoteFolder, dir / u"Third/"_qs);
    EXPECT_EQ(LastFolder, dir / u"Third"_qs);
}

TEST(MenuRules, FileMenuEnabling) {
    struct Case {
        TMenuState in;
        bool closeAll, exportNotes, save, duplicate, importExternal;
        const char* print;
    };
    const Case cases[] = {
        {{0, false, false, false, 0, kindRoot, -1}, false, false, false, false, false, "Print..."},
        {{1, true, false, false, 0, kindNoteFolder, -1}, true, true, false, false, false, "Print..."},
        {{1, true, true, false, 0, kindNoteFolder, -1}, true, true, true, false, false, "Print..."},
        {{2, false, true, false, 0, kindNoteFolder, -1}, true, true, false, false, false, "Print..."},  // help window active
        {{1, true, true, true, 0, kindRoot, -1}, true, true, true, false, false, "Print Selection..."},
        {{0, false, false, false, 2, kindNoteFolder, -1}, false, true, false, true, false, "Print..."},
        {{0, false, false, false, 2, kindTrash, -1}, false, true, false, false, false, "Print..."},
        {{0, false, false, false, 0, kindExternalOpen, -1}, false, false, false, false, true, "Print..."},
        {{0, false, false, false, 0, kindExternalLocked, -1}, false, false, false, false, true, "Print..."},
    };
    for (const Case& c : cases) {
        const TFileMenuEnabling e = FileMenuEnabling(c.in);
        EXPECT_EQ(e.CloseAll, c.closeAll);
        EXPECT_EQ(e.ExportNotes, c.exportNotes);
        EXPECT_EQ(e.Save, c.save);
        EXPECT_EQ(e.ReloadNote, c.save);
        EXPECT_EQ(e.DuplicateNote, c.duplicate);
        EXPECT_EQ(e.ImportExternal, c.importExternal);
        EXPECT_EQ(e.Print, c.in.ChildCount > 0);
        EXPECT_EQ(e.PrintCaption, QLatin1String(c.print));
    }
}

TEST(MenuRules, SecurityMenuEnabling) {
    struct Case { int kind; int passwords; bool clear, change; };
    for (const Case c : {Case{kindRoot, -1, false, false}, Case{kindRoot, 0, false, false},
                         Case{kindRoot, 2, true, false}, Case{kindNoteFolder, 1, true, true},
                         Case{kindExternalOpen, -1, false, true}, Case{kindExternalLocked, 1, true, false},
                         Case{kindTrash, 1, true, false}}) {
        TMenuState s;
        s.FolderKind = c.kind;
        s.SessionPasswordCount = c.passwords;
        const TSecurityMenuEnabling e = SecurityMenuEnabling(s);
        EXPECT_EQ(e.ClearPasswords, c.clear) << c.kind << " " << c.passwords;
        EXPECT_EQ(e.ChangeFolderPassword, c.change) << c.kind;
    }
}

TEST(LayoutRules, Panel4IsCutBelowTheLeftPanelElseRaisedTo100) {
    struct Case { int panel4, left, expected; };
    for (const Case c : {Case{200, 150, 50},    // the cut wins over the lower bound
                         Case{50, 600, 100}, Case{300, 600, 300}, Case{550, 600, 500}, Case{500, 600, 500}}) {
        EXPECT_EQ(ClampPanel4Height(c.panel4, c.left), c.expected) << c.panel4 << "/" << c.left;
    }
    EXPECT_EQ(TabSpacerWidth(185, 4), 189);
    EXPECT_FALSE(TabPanelVisible(1));
    EXPECT_TRUE(TabPanelVisible(2));
}

TEST(SharedDeclarations, NameTablesAndResetState) {
    ResetGlobals();
    FillNameTables();
    struct Case { int i; const char* shortName; const char* longName; };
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
    EXPECT_TRUE(ShortMonthNames[3].isEmpty());
}
