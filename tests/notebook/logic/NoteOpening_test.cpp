/*
 * Tests how a request for a note ends in a new window, a reused window or nothing. The first tests
 * pass plain values to the free functions that choose the action, find the password, resolve the
 * request and decide about the tabs. The fixture tests then run a TNoteOpener over real encrypted
 * note files and a fake main window, and read the outcome from the fake's windows, tabs and call
 * log. Entered passwords are global state, so the tests that depend on them reset the globals
 * before and after.
 */
#include "notebook/logic/NoteOpening.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "TestSupport.h"
#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NoteTree.h"

using namespace notebook;
using namespace testsupport;

TEST(OpenDecision, TableOfCases) {
    const QString a = u"/nb/w/A"_qs, b = u"/nb/w/B"_qs;
    struct Case {
        const char* name;
        bool exists;
        std::vector<QString> open;
        bool activeIsNote;
        bool newWindow;
        QString file;
        TOpenAction action;
        int found;
    };
    // The rows fix the precedence. A missing file gives Nothing even when a window already shows
    // it, and a window showing the file wins over a request for a new one: with {b, a} open and a
    // new window asked, the result is still BringToFront with index 1. Reuse comes last and needs
    // an active note window.
    const Case cases[] = {
        {"missing file opens nothing", false, {a}, true, false, a, TOpenAction::Nothing, -1},
        {"no note window yet", true, {}, false, false, a, TOpenAction::NewWindow, -1},
        {"no note window, new window asked", true, {}, false, true, a, TOpenAction::NewWindow, -1},
        {"shown already", true, {a, b}, true, false, a, TOpenAction::BringToFront, 0},
        {"shown already, new window asked", true, {b, a}, true, true, a, TOpenAction::BringToFront, 1},
        {"the last of two windows of one file", true, {a, b, a}, true, false, a, TOpenAction::BringToFront, 2},
        {"name differs only in case", true, {u"/nb/w/a"_qs}, true, false, a, TOpenAction::ReuseActive, -1},
        {"reuse the active note window", true, {b}, true, false, a, TOpenAction::ReuseActive, -1},
        {"new window asked", true, {b}, true, true, a, TOpenAction::NewWindow, -1},
        {"help window active", true, {b}, false, false, a, TOpenAction::NewWindow, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TOpenWindows w;
        w.NoteFiles = c.open;
        w.ActiveIsNote = c.activeIsNote;
        // No row expects 99, so a call that leaves found unset fails, also in the rows that expect
        // -1.
        int found = 99;
        EXPECT_EQ(DecideOpen(c.exists, w, c.newWindow, c.file, found), c.action);
        EXPECT_EQ(found, c.found);
    }
}

TEST(OpenDecision, TrashNotesNeedAPasswordThatOpensThem) {
    CoreApp();
    ResetGlobals();
    TempDir dir;
    const QString userNote = dir / u"user"_qs;
    const QString plainNote = dir / u"plain"_qs;
    const QString sheet = dir / u"sheet"_qs;
    QString error;
    ASSERT_TRUE(WriteNoteFile(userNote, "<html>\n<body>x</body>\n</html>\n", u"pw-trash"_qs, error));
    ASSERT_TRUE(WriteNoteFile(plainNote, "<html>\n", kBuiltInPassPhrase, error));
    ASSERT_TRUE(WriteNoteFile(sheet, "TPF0\x01\x00", u"pw-trash"_qs, error));
    QString pw;
    // Outside the Trash the folder's password is used as it is.
    EXPECT_TRUE(NotePasswordFor(kindNoteFolder, userNote, u"folder-pw"_qs, pw));
    EXPECT_EQ(pw, u"folder-pw"_qs);
    // pw still holds "folder-pw" from the call before, so the empty result below proves that a
    // failed lookup clears it instead of leaving an old password behind.
    EXPECT_FALSE(NotePasswordFor(kindTrash, userNote, QString(), pw));
    EXPECT_TRUE(pw.isEmpty());
    // No password has been entered yet; a Trash note stored under the built-in phrase opens all
    // the same.
    EXPECT_TRUE(NotePasswordFor(kindTrash, plainNote, QString(), pw));
    EXPECT_EQ(pw, kBuiltInPassPhrase);
    // Two passwords are entered but just one decrypts the note, so returning an arbitrary entered
    // password would fail here.
    AddSessionPassword(u"other"_qs);
    AddSessionPassword(u"pw-trash"_qs);
    EXPECT_TRUE(NotePasswordFor(kindTrash, userNote, QString(), pw));
    EXPECT_EQ(pw, u"pw-trash"_qs);
    // The password must be accepted for spreadsheet content too, not just for text that starts
    // with <html>.
    EXPECT_TRUE(NotePasswordFor(kindTrash, sheet, QString(), pw));
    EXPECT_EQ(pw, u"pw-trash"_qs);
    ResetGlobals();
}

TEST(OpenDecision, RequestsNameAFileOrATitleInTheCurrentFolder) {
    const QString notebook = u"/home/u/Book/"_qs, location = u"/home/u/Book/W/"_qs;
    const QString file = NoteFileName(u"/home/u/Book/X/"_qs, u"Plan"_qs);
    // The file lies in X while the current folder is W. A path inside the notebook keeps its own
    // folder, and its title is recovered from the stored file name; a bare title is placed in the
    // current folder instead.
    TNoteRequest r = ResolveNoteRequest(file, notebook, location);
    EXPECT_EQ(r.FileName, file);
    EXPECT_EQ(r.Title, u"Plan"_qs);
    r = ResolveNoteRequest(u"Plan"_qs, notebook, location);
    EXPECT_EQ(r.FileName, NoteFileName(location, u"Plan"_qs));
    EXPECT_EQ(r.Title, u"Plan"_qs);
    // Without a notebook every request is a title.
    EXPECT_EQ(ResolveNoteRequest(file, QString(), location).FileName, NoteFileName(location, file));
}

TEST(TabStrip, CaptionsAndVisibility) {
    EXPECT_EQ(NoteCaption(u"Work/Plan"_qs), u"Work/Plan"_qs);
    // A caption without a slash has no folder part and is taken for a Trash note.
    EXPECT_EQ(NoteCaption(u"Plan"_qs), u"Trash/Plan"_qs);
    // B carries the value 99 and gets no tab; the others keep their order.
    EXPECT_EQ(TabTexts({{u"A"_qs, 1}, {u"Help"_qs, 2}, {u"B"_qs, 99}, {u"C"_qs, 1}}),
              (QStringList{u"A"_qs, u"Help"_qs, u"C"_qs}));
    // With minus set, one window is taken off the count, and the strip shows from two upwards: 2
    // less 1 is hidden, 3 less 1 is visible.
    struct Case { int count; bool minus; bool visible; };
    for (const Case c : {Case{0, false, false}, Case{1, false, false}, Case{2, false, true}, Case{2, true, false},
                         Case{3, true, true}}) {
        EXPECT_EQ(TabsVisible(c.count, c.minus), c.visible) << c.count << " " << c.minus;
    }
}

namespace {

// Note windows opened through the logic against the fake main window, in a
// notebook folder with three notes.
struct OpenerFixture : ::testing::Test {
    TempDir dir;
    Log log;
    TFakeView view{log};
    TScriptedPrompter prompter;
    TPreferences prefs;
    TActualFolder folder;
    // Must stay declared after the four objects it is built from, since members are initialised in
    // declaration order. SetUp and some tests change prefs and folder afterwards and rely on the
    // opener seeing the new values.
    TNoteOpener opener{view, prompter, prefs, folder};
    std::vector<int> activated;

    void SetUp() override {
        CoreApp();
        ResetGlobals();
        prefs.NoteFolder = dir.path + u"/Book/"_qs;
        folder.Kind = kindNoteFolder;
        folder.Location = prefs.NoteFolder + u"w/"_qs;
        folder.userpath = u"Work/"_qs;
        // The same phrase encrypts the three notes below, so they open without an entered
        // password.
        folder.FolderPassword = kBuiltInPassPhrase;
        QDir().mkpath(folder.Location);
        QString error;
        for (const QString& title : {u"A"_qs, u"B"_qs, u"C"_qs})
            ASSERT_TRUE(WriteNoteFile(NoteFileName(folder.Location, title), "<html>\n", kBuiltInPassPhrase, error));
        opener.SetOnActivated([this](int id) { activated.push_back(id); });
    }
    // Runs after a failed assertion as well, so entered passwords do not leak into the next test.
    void TearDown() override { ResetGlobals(); }
    TFakeView::Child& Window(std::size_t i) { return view.Windows.at(i); }
};

}  // namespace

TEST_F(OpenerFixture, FirstNoteOpensMaximisedThenTheActiveWindowIsReusedOrAnotherAdded) {
    opener.OpenDocument(u"A"_qs, false, {u"needle"_qs, true, false});
    ASSERT_EQ(view.Windows.size(), 1u);
    EXPECT_TRUE(view.LastMaximized);
    EXPECT_EQ(Window(0).Info.Caption, u"Work/A"_qs);
    EXPECT_EQ(Window(0).Info.Password, kBuiltInPassPhrase);
    EXPECT_EQ(Window(0).Find.Text, u"needle"_qs);
    // The callback ran exactly once, with the id of the new window.
    EXPECT_EQ(activated, std::vector<int>{Window(0).Info.Id});
    EXPECT_FALSE(view.TabsShown);

    // Reuse: the window shows B now, its tab too; nothing was saved (no changes).
    opener.OpenDocument(u"B"_qs, false);
    ASSERT_EQ(view.Windows.size(), 1u);
    EXPECT_EQ(Window(0).Info.FileName, NoteFileName(folder.Location, u"B"_qs));
    EXPECT_EQ(view.Tabs, QStringList{u"Work/B"_qs});
    EXPECT_EQ(std::count(log.begin(), log.end(), "SaveChild"), 0);

    // A changed note is saved before the window shows another one.
    Window(0).Info.Changed = true;
    opener.OpenDocument(u"C"_qs, false);
    // The log is not cleared during the test, so a total of 1 means that this switch alone saved.
    EXPECT_EQ(std::count(log.begin(), log.end(), "SaveChild"), 1);
    EXPECT_EQ(Window(0).Info.FileName, NoteFileName(folder.Location, u"C"_qs));

    // A new window beside it, not maximised; the tabs appear.
    opener.OpenDocument(u"A"_qs, true);
    ASSERT_EQ(view.Windows.size(), 2u);
    EXPECT_FALSE(view.LastMaximized);
    EXPECT_TRUE(view.TabsShown);
    EXPECT_EQ(view.Tab, 1);
    // The same note again: its window comes to the front.
    view.Active = Window(0).Info.Id;
    opener.OpenDocument(u"A"_qs, false);
    // The active window shows C and could have been reused; the window already showing A takes
    // precedence.
    EXPECT_EQ(view.Active, Window(1).Info.Id);
    EXPECT_EQ(view.Windows.size(), 2u);
    // A title whose file does not exist opens nothing.
    opener.OpenDocument(u"Missing"_qs, true);
    EXPECT_EQ(view.Windows.size(), 2u);
}

// The active window keeps its note when that note cannot be saved: the switch
// stops, the window keeps its text and changed state, and the user is told once.
TEST_F(OpenerFixture, ReuseStopsWhenTheChangedNoteCannotBeSaved) {
    opener.OpenDocument(u"A"_qs, false);
    Window(0).Info.Changed = true;
    Window(0).SaveFails = true;
    // Opening A has already fired the callback, so the check below compares with this count rather
    // than with zero.
    const std::size_t activations = activated.size();
    opener.OpenDocument(u"B"_qs, false);
    EXPECT_EQ(Window(0).Info.FileName, NoteFileName(folder.Location, u"A"_qs));
    // In the fake, Content is the path of the note last loaded, so this shows that B never
    // replaced the text.
    EXPECT_EQ(Window(0).Content, NoteFileName(folder.Location, u"A"_qs));
    EXPECT_TRUE(Window(0).Info.Changed);
    EXPECT_EQ(view.Tabs, QStringList{u"Work/A"_qs});
    EXPECT_EQ(activated.size(), activations);
    ASSERT_EQ(prompter.Warnings.size(), 1);
    EXPECT_TRUE(prompter.Warnings[0].contains(u"could not be written"_qs));
    EXPECT_TRUE(prompter.Warnings[0].contains(QString::fromLatin1(kNoteKeptInWindow)));
}

// Tabs know their windows, not their captions: a note named Gone in a folder
// named Trash has the caption of the Trash note Gone.
TEST_F(OpenerFixture, TabsFindTheirWindowsByIdentityNotByCaption) {
    // Added straight to the view, past the opener, so no tabs exist until RebuildTabs runs.
    const int first = view.AddChild(u"/f1"_qs, u"Trash/Gone"_qs, kTagNote);
    const int second = view.AddChild(u"/f2"_qs, u"Trash/Gone"_qs, kTagNote);
    opener.RebuildTabs(false);
    EXPECT_EQ(view.Tabs, (QStringList{u"Trash/Gone"_qs, u"Trash/Gone"_qs}));
    opener.TabClicked(1);
    EXPECT_EQ(view.Active, second);
    opener.TabClicked(0);
    EXPECT_EQ(view.Active, first);
    opener.FollowActiveWindow(second);
    EXPECT_EQ(view.Tab, 1);
    opener.FollowActiveWindow(first);
    EXPECT_EQ(view.Tab, 0);
    // A closing window loses its tab; the tab strip hides when one window is left.
    view.Find(first)->Info.Tag = kTagClosing;
    opener.RebuildTabs(true);
    EXPECT_EQ(view.Tabs, QStringList{u"Trash/Gone"_qs});
    EXPECT_FALSE(view.TabsShown);
    // The remaining window moved from tab 1 to tab 0, so the link between tabs and windows has to
    // be rebuilt along with the strip.
    EXPECT_EQ(opener.TabOfWindow(second), 0);
    EXPECT_EQ(opener.TabOfWindow(first), -1);
    const int active = view.Active;
    opener.TabClicked(5);  // no such tab: nothing happens
    EXPECT_EQ(view.Active, active);
}

TEST_F(OpenerFixture, TheListSelectsTheNoteOfTheActiveWindow) {
    view.List = {u"A"_qs, u"B"_qs, u"C"_qs};
    // The folder's user path "Work/" is matched and removed, leaving B, which is at index 1 of the
    // list.
    opener.SelectListItemOf(false, u"Work/B"_qs);
    EXPECT_EQ(view.SelectedListItem, 1);
    opener.SelectListItemOf(false, u"Other/B"_qs);  // another folder's note
    EXPECT_EQ(view.SelectedListItem, -1);
    // Selects an item first, so that the -1 after the help window shows a cleared selection and
    // not the one left from above.
    opener.SelectListItemOf(false, u"Work/C"_qs);
    opener.SelectListItemOf(true, u"Vellumkeep Help"_qs);
    EXPECT_EQ(view.SelectedListItem, -1);
}

TEST_F(OpenerFixture, HelpWindowOpensOnceAndAsksNoPassword) {
    opener.OpenHelpWindow();
    opener.OpenHelpWindow();
    EXPECT_EQ(std::count(log.begin(), log.end(), "OpenHelpWindow"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "BringToFront"), 1);
    // With the help window active a note gets a window of its own.
    opener.OpenDocument(u"A"_qs, false);
    ASSERT_EQ(view.Windows.size(), 2u);
    EXPECT_EQ(Window(0).Info.Tag, kTagHelp);
    EXPECT_EQ(opener.DocuChild(NoteFileName(folder.Location, u"A"_qs)), Window(1).Info.Id);
    // B exists on disk but no window shows it.
    EXPECT_EQ(opener.DocuChild(NoteFileName(folder.Location, u"B"_qs)), -1);
}

TEST_F(OpenerFixture, AnUnknownTrashPasswordOpensNothing) {
    // Location still points at the ordinary folder: the kind, not the path, makes the opener look
    // for the password among the entered ones.
    folder.Kind = kindTrash;
    folder.userpath.clear();
    QString error;
    // This password is never entered, so the file exists but nothing known can decrypt it.
    ASSERT_TRUE(WriteNoteFile(NoteFileName(folder.Location, u"Old"_qs), "<html>\n", u"gone-pw"_qs, error));
    EXPECT_FALSE(opener.OpenNoteWindow(NoteFileName(folder.Location, u"Old"_qs), u"Old"_qs, true));
    EXPECT_TRUE(view.Windows.empty());
    EXPECT_EQ(prompter.Warnings, QStringList{QString::fromLatin1(kUnknownNotePassword)});
}
