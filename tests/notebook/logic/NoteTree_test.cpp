/*
 * Checks how folders and notes on disk become the tree, the note list and the state of a selected
 * node, using a real notebook in a temporary directory. NotebookFixture builds the notebook and
 * points the global AppPrefs at it; TreeLogicFixture puts a TTreeLogic with fake collaborators on
 * top, and its tests read results from the view, the log and the global ActualFolder. Folder and
 * note names are stored encoded, so tests create them through EncodedTitle or MakeNote and expect
 * decoded text. Entered passwords are global too and decide which protected folders show, so
 * ResetGlobals runs before and after every fixture test.
 */
#include "notebook/logic/NoteTree.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "TestSupport.h"
#include "crypto/NoteCipher.h"
#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NoteOpening.h"
#include "notebook/logic/NotebookNames.h"

using namespace notebook;
using namespace testsupport;

namespace {

QString EncodedTitle(const QString& name) { return QString::fromStdU16String(crypto::EncodeName(name.toStdU16String())); }

// Returns void because ASSERT_TRUE needs that; a failed write ends only this helper, and the
// calling test runs on.
void MakeNote(const QString& folder, const QString& title, const QString& password, const QByteArray& html) {
    QDir().mkpath(folder);
    QString error;
    ASSERT_TRUE(WriteNoteFile(NoteFileName(folder, title), html, password, error)) << error.toStdString();
}

// A notebook with plain, protected and fixed folders at two levels, and
// entries that must never show as folders.
struct NotebookFixture : ::testing::Test {
    TempDir dir;
    QString nb;
    void SetUp() override {
        CoreApp();
        ResetGlobals();
        nb = dir.path + u"/Book/"_qs;
        AppPrefs.NoteFolder = nb;
        // NoteFolder has to be set before this call, which fills in the module folders such as
        // ExtFolder from it; only then can they be created.
        AssignNotebookFolders(AppPrefs);
        CreateNotebookFolders(AppPrefs);
        QDir().mkpath(nb + EncodedTitle(u"Work"_qs) + u"/"_qs + EncodedTitle(u"Plans"_qs));
        QDir().mkpath(nb + EncodedTitle(u"Secret"_qs) + u"/"_qs + EncodedTitle(u"Deep"_qs));
        // The check file is what makes a folder protected. Deep gets none of its own: it is hidden
        // because Secret is, and appears without a mark once pw-one is entered.
        WriteCheckFile(nb + EncodedTitle(u"Secret"_qs), u"pw-one"_qs);
        // A protected folder inside a plain one.
        QDir().mkpath(nb + EncodedTitle(u"Work"_qs) + u"/"_qs + EncodedTitle(u"Vault"_qs));
        WriteCheckFile(nb + EncodedTitle(u"Work"_qs) + u"/"_qs + EncodedTitle(u"Vault"_qs), u"pw-two"_qs);
        // Never folders of the tree: a dot-name, a file, and the fixed names one level down.
        QDir().mkpath(nb + u".cache"_qs);
        WriteText(nb + EncodedTitle(u"Loose.vkt"_qs), u"x"_qs);
        // These names are stored unencoded. They are fixed at the top of the notebook, yet a
        // folder so named inside Work must stay out of the tree as well.
        for (const char* fixed : {kTrashFolderName, kExtFolderName, kPassFolderName, kAgendaFolderName,
                                  kContactsFolderName, kToDoFolderName})
            QDir().mkpath(nb + EncodedTitle(u"Work"_qs) + u"/"_qs + QLatin1String(fixed));
        QDir().mkpath(nb + QLatin1String(kTrashFolderName));
    }
    void TearDown() override { ResetGlobals(); }
};

// Folder names with their children, sorted so the file system's order does not matter.
QStringList Flatten(const std::vector<TFolderNode>& nodes, const QString& prefix = QString()) {
    QStringList out;
    for (const TFolderNode& n : nodes) {
        // The star goes on the entry itself and not into the prefix for its children, so Secret
        // gives Secret* and Secret\Deep.
        out << prefix + n.Text + (n.Protected ? u"*"_qs : QString());
        out << Flatten(n.Children, prefix + n.Text + u"\\"_qs);
    }
    // Sorted by character code: the star comes before the backslash, which puts Secret* ahead of
    // Secret\Deep in the expected lists.
    out.sort();
    return out;
}

}  // namespace

TEST_F(NotebookFixture, TreeListsDecodedFoldersAndProtectedOnesOnlyWithTheirPassword) {
    std::vector<TFolderNode> nodes;
    // No password entered yet: Secret is missing with its child Deep, and Vault is missing
    // although its parent Work is shown.
    ASSERT_TRUE(ListNoteFolders(nb, nodes));
    EXPECT_EQ(Flatten(nodes), (QStringList{u"Work"_qs, u"Work\\Plans"_qs}));

    // Opens Secret alone. Vault has its own check file, so it stays hidden until pw-two is entered
    // too.
    AddSessionPassword(u"pw-one"_qs);
    nodes.clear();
    ASSERT_TRUE(ListNoteFolders(nb, nodes));
    EXPECT_EQ(Flatten(nodes), (QStringList{u"Secret*"_qs, u"Secret\\Deep"_qs, u"Work"_qs, u"Work\\Plans"_qs}));

    AddSessionPassword(u"pw-two"_qs);
    nodes.clear();
    ASSERT_TRUE(ListNoteFolders(nb, nodes));
    EXPECT_EQ(Flatten(nodes), (QStringList{u"Secret*"_qs, u"Secret\\Deep"_qs, u"Work"_qs, u"Work\\Plans"_qs,
                                           u"Work\\Vault*"_qs}));

    // Forgetting the passwords hides the protected folders with all below them again.
    SessionPasswords.reset();
    nodes.clear();
    ASSERT_TRUE(ListNoteFolders(nb, nodes));
    EXPECT_EQ(Flatten(nodes), (QStringList{u"Work"_qs, u"Work\\Plans"_qs}));

    nodes.clear();
    // A folder that does not exist is reported as a failure, which callers can tell from a
    // notebook without folders.
    EXPECT_FALSE(ListNoteFolders(dir.path + u"/missing"_qs, nodes));
    EXPECT_TRUE(nodes.empty());
}

TEST_F(NotebookFixture, NoteListTakesOnlyTheExactNoteExtension) {
    const QString work = nb + EncodedTitle(u"Work"_qs) + u"/"_qs;
    MakeNote(work, u"Alpha"_qs, kBuiltInPassPhrase, "<html>\n");
    // Only the last extension is cut off, so a dot inside the title survives.
    MakeNote(work, u"two.dots"_qs, kBuiltInPassPhrase, "<html>\n");
    // Near misses, each failing for its own reason: wrong case, .vkt not at the end, no extension,
    // a dot-name, and a directory carrying the right extension.
    WriteText(work + EncodedTitle(u"Capital.VKT"_qs), u"x"_qs);
    WriteText(work + EncodedTitle(u"Other.vkt.txt"_qs), u"x"_qs);
    WriteText(work + EncodedTitle(u"NoExtension"_qs), u"x"_qs);
    WriteText(work + u".hidden"_qs, u"x"_qs);
    QDir().mkpath(work + EncodedTitle(u"Folder.vkt"_qs));
    QStringList titles = ListNotes(work);
    titles.sort();
    EXPECT_EQ(titles, (QStringList{u"Alpha"_qs, u"two.dots"_qs}));
    // ListNotes has no way to report failure: a missing folder looks the same as an empty one.
    EXPECT_TRUE(ListNotes(dir.path + u"/missing/"_qs).isEmpty());
    EXPECT_EQ(NoteTitle(NoteFileName(work, u"two.dots"_qs)), u"two.dots"_qs);
}

TEST_F(NotebookFixture, ExternalFilesAreListedWithoutTheCheckFileDecodedOnlyWhenProtected) {
    WriteText(AppPrefs.ExtFolder + u"plain.pdf"_qs, u"x"_qs);
    WriteText(AppPrefs.ExtFolder + EncodedTitle(u"secret.doc"_qs), u"x"_qs);
    WriteCheckFile(AppPrefs.ExtFolder, u"pw-ext"_qs);
    // False returns the names as stored, so secret.doc appears in its encoded form; the exact
    // comparison below also shows that the check file is left out.
    QStringList stored = ListExternalFiles(AppPrefs.ExtFolder, false);
    stored.sort();
    QStringList expected{u"plain.pdf"_qs, EncodedTitle(u"secret.doc"_qs)};
    expected.sort();
    EXPECT_EQ(stored, expected);
    EXPECT_TRUE(ListExternalFiles(AppPrefs.ExtFolder, true).contains(u"secret.doc"_qs));
}

TEST_F(NotebookFixture, SelectedNodeGivesFolderKindPasswordAndCommands) {
    struct Case {
        const char* name;
        // Initialised in the order depth, image, text, decoded names from the top folder down,
        // index in parent, has children. Vault in Work is depth 2 with the path Work, Vault.
        TNodeInfo node;
        int kind;
        // Absolute path with encoded names, unlike userpath, which joins the decoded ones as in
        // Work/Vault/ and is empty outside note folders.
        QString location;
        QString userpath;
        QString password;
        // True only for a protected note folder that no entered password opens; its password is
        // then empty.
        bool undetermined;
        bool newNote, newFolder, importExternal;
    };
    const QString work = nb + EncodedTitle(u"Work"_qs) + u"/"_qs;
    const QString vault = work + EncodedTitle(u"Vault"_qs) + u"/"_qs;
    // With pw-two alone entered, Vault yields its password while Secret stays undetermined. Secret
    // still offers new notes and folders.
    AddSessionPassword(u"pw-two"_qs);
    const Case cases[] = {
        {"root", {0, imgFolder, u"Book"_qs, {}, 0, true}, kindRoot, nb, {}, {}, false, false, true, false},
        {"trash", {0, imgTrash, u"Trash"_qs, {}, 6, false}, kindTrash, nb + QLatin1String(kTrashFolderName) + u"/"_qs,
         {}, {}, false, false, false, false},
        {"open external", {0, imgExternal, u"External Files"_qs, {}, 5, false}, kindExternalOpen,
         AppPrefs.ExtFolder, {}, {}, false, false, false, true},
        {"password manager", {0, imgPasswordManager, u"Password Manager"_qs, {}, 1, false}, kindPasswordManager,
         AppPrefs.PassFolder, {}, {}, false, false, false, false},
        {"tasks", {0, imgTasks, u"Tasks & Timers"_qs, {}, 4, false}, kindTasks, AppPrefs.ToDoFolder, {}, {}, false,
         false, false, false},
        {"plain folder", {1, imgFolder, u"Work"_qs, {u"Work"_qs}, 0, true}, kindNoteFolder, work, u"Work/"_qs,
         kBuiltInPassPhrase, false, true, true, false},
        {"protected, password entered", {2, imgProtected, u"Vault"_qs, {u"Work"_qs, u"Vault"_qs}, 1, false},
         kindNoteFolder, vault, u"Work/Vault/"_qs, u"pw-two"_qs, false, true, true, false},
        {"protected, password unknown", {1, imgProtected, u"Secret"_qs, {u"Secret"_qs}, 2, true}, kindNoteFolder,
         nb + EncodedTitle(u"Secret"_qs) + u"/"_qs, u"Secret/"_qs, {}, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TNodeResult r = ProcessNode(c.node, AppPrefs);
        EXPECT_EQ(r.Folder.Kind, c.kind);
        EXPECT_EQ(r.Folder.Location, c.location);
        EXPECT_EQ(r.Folder.userpath, c.userpath);
        EXPECT_EQ(r.Folder.FolderPassword, c.password);
        EXPECT_EQ(r.PasswordUndetermined, c.undetermined);
        EXPECT_EQ(r.Commands.NewNote, c.newNote);
        EXPECT_EQ(r.Commands.NewFolder, c.newFolder);
        EXPECT_EQ(r.Commands.ImportExternal, c.importExternal);
        EXPECT_EQ(r.Folder.TreeViewIndex, c.node.IndexInParent);
        EXPECT_EQ(r.Folder.HasChildren, c.node.HasChildren);
        EXPECT_TRUE(r.Folder.Active);
    }
}

TEST_F(NotebookFixture, ProtectedExternalFilesAreLockedUntilTheirPasswordIsEntered) {
    WriteCheckFile(AppPrefs.ExtFolder, u"pw-ext"_qs);
    const TNodeInfo node{0, imgExternal, u"External Files"_qs, {}, 5, false};
    // The node never changes in this test; the kind is worked out anew on each call from the check
    // file and the entered passwords.
    TNodeResult r = ProcessNode(node, AppPrefs);
    EXPECT_EQ(r.Folder.Kind, kindExternalLocked);
    EXPECT_TRUE(r.Folder.FolderPassword.isEmpty());
    EXPECT_EQ(ListContentForKind(r.Folder.Kind), 0);
    AddSessionPassword(u"pw-ext"_qs);
    r = ProcessNode(node, AppPrefs);
    EXPECT_EQ(r.Folder.Kind, kindExternalOpen);
    EXPECT_EQ(r.Folder.FolderPassword, u"pw-ext"_qs);
    EXPECT_EQ(ListContentForKind(r.Folder.Kind), 2);
}

TEST_F(NotebookFixture, EmptyTrashOnlyWithFilesInTheTrash) {
    const TNodeInfo trash{0, imgTrash, u"Trash"_qs, {}, 6, false};
    // The Trash folder exists at this point, so it is the lack of files that keeps the command
    // off.
    EXPECT_FALSE(ProcessNode(trash, AppPrefs).Commands.EmptyTrash);
    WriteText(nb + QLatin1String(kTrashFolderName) + u"/"_qs + EncodedTitle(u"Old.vkt"_qs), u"x"_qs);
    EXPECT_TRUE(ProcessNode(trash, AppPrefs).Commands.EmptyTrash);
}

// The tree and the note list show names in one order, whatever order the file
// system enumerates them in: without regard to case, then by character codes.
TEST_F(NotebookFixture, FoldersAndNotesAreListedInDisplayOrder) {
    const QString work = nb + EncodedTitle(u"Work"_qs) + u"/"_qs;
    // Beta and beta are equal without regard to case, so they reach the second rule: B (0x42)
    // sorts before b (0x62).
    for (const QString& name : {u"gamma"_qs, u"Beta"_qs, u"alpha"_qs, u"Delta"_qs, u"beta"_qs})
        QDir().mkpath(nb + EncodedTitle(name));
    for (const QString& name : {u"zeta"_qs, u"Eta"_qs}) QDir().mkpath(work + EncodedTitle(name));
    std::vector<TFolderNode> nodes;
    ASSERT_TRUE(ListNoteFolders(nb, nodes));
    QStringList top;
    for (const TFolderNode& n : nodes) top << n.Text;
    // Plain character order would put Beta, Delta and Work before alpha. Secret is absent because
    // no password was entered.
    EXPECT_EQ(top, (QStringList{u"alpha"_qs, u"Beta"_qs, u"beta"_qs, u"Delta"_qs, u"gamma"_qs, u"Work"_qs}));
    const auto workNode = std::find_if(nodes.begin(), nodes.end(), [](const TFolderNode& n) { return n.Text == u"Work"_qs; });
    ASSERT_NE(workNode, nodes.end());
    QStringList below;
    for (const TFolderNode& n : workNode->Children) below << n.Text;
    EXPECT_EQ(below, (QStringList{u"Eta"_qs, u"Plans"_qs, u"zeta"_qs}));

    for (const QString& title : {u"walnut"_qs, u"Apple"_qs, u"banana"_qs, u"apple"_qs})
        MakeNote(work, title, kBuiltInPassPhrase, "<html>\n");
    EXPECT_EQ(ListNotes(work), (QStringList{u"Apple"_qs, u"apple"_qs, u"banana"_qs, u"walnut"_qs}));
    for (const QString& file : {u"b.txt"_qs, u"A.pdf"_qs, u"c.doc"_qs}) WriteText(AppPrefs.ExtFolder + file, u"x"_qs);
    EXPECT_EQ(ListExternalFiles(AppPrefs.ExtFolder, false), (QStringList{u"A.pdf"_qs, u"b.txt"_qs, u"c.doc"_qs}));
}

namespace {

// The tree view as the tree logic sees it, with the commands it switches.
struct TreeLogicFixture : NotebookFixture {
    // Must stay above the members that are handed it, since construction follows this order. One
    // log for view and organizer keeps their calls in a single sequence.
    Log log;
    TFakeView view{log};
    TScriptedPrompter prompter;
    TRecordingOrganizer organizer{log};
    TCommandSwitch commands{view};
    // Works on the global AppPrefs and ActualFolder, which is why tests read ActualFolder directly
    // after a selection.
    TTreeLogic tree{view, commands, organizer, prompter, AppPrefs, ActualFolder};
};

}  // namespace

TEST_F(TreeLogicFixture, RebuildMakesTheModuleFoldersButNeverTheTrash) {
    TempDir fresh;
    AppPrefs.NoteFolder = fresh.path + u"/New/"_qs;
    QDir().mkpath(AppPrefs.NoteFolder);
    tree.Rebuild();
    for (const QString& folder : {AppPrefs.ExtFolder, AppPrefs.PassFolder, AppPrefs.AgendaFolder,
                                  AppPrefs.ContactsFolder, AppPrefs.ToDoFolder})
        EXPECT_TRUE(QDir(folder).exists()) << folder.toStdString();
    EXPECT_FALSE(QFileInfo::exists(AppPrefs.NoteFolder + QLatin1String(kTrashFolderName)));
    // The fixed nodes follow the root in their order; the Trash node is there all the same.
    QStringList fixed;
    // This order gives the node indexes used in these tests: the root is 0, Password Manager 1,
    // Calendar 2, External Files 5 and Trash 6.
    for (const TTreeTopNode& n : view.Tree.Fixed) fixed << n.Text;
    EXPECT_EQ(view.Tree.RootText, u"New"_qs);
    EXPECT_EQ(fixed, (QStringList{u"Password Manager"_qs, u"Calendar"_qs, u"Contacts"_qs, u"Tasks & Timers"_qs,
                                  u"External Files"_qs, u"Trash"_qs}));
    // Selecting the Trash lists nothing and still creates nothing.
    tree.NodeChanged({0, imgTrash, u"Trash"_qs, {}, 6, false}, true);
    EXPECT_EQ(ActualFolder.Kind, kindTrash);
    EXPECT_TRUE(view.List.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(AppPrefs.NoteFolder + QLatin1String(kTrashFolderName)));
}

TEST_F(TreeLogicFixture, SelectingANodeSetsTheFolderItsCommandsAndTheList) {
    const QString work = nb + EncodedTitle(u"Work"_qs) + u"/"_qs;
    MakeNote(work, u"Beta"_qs, kBuiltInPassPhrase, "<html>\n");
    MakeNote(work, u"alpha"_qs, kBuiltInPassPhrase, "<html>\n");
    tree.Rebuild();
    tree.NodeChanged({1, imgFolder, u"Work"_qs, {u"Work"_qs}, 0, true}, true);
    EXPECT_EQ(ActualFolder.Location, work);
    EXPECT_EQ(view.List, (QStringList{u"alpha"_qs, u"Beta"_qs}));
    EXPECT_EQ(view.ListHint, QString::fromLatin1(kNotesHint));
    EXPECT_EQ(view.TreeMenu, TTreeMenu::Normal);
    EXPECT_FALSE(view.Enabled[TCommand::DeleteNotes]);

    tree.NodeChanged({0, imgCalendar, u"Calendar"_qs, {}, 2, false}, true);
    EXPECT_EQ(view.TreeMenu, TTreeMenu::None);
    EXPECT_TRUE(view.List.isEmpty());
    // Takes no node: it acts on the one selected last, here the Calendar.
    tree.DoubleClick();
    EXPECT_EQ(log.back(), "OpenCalendar");

    // The folder under a point: computed, and the open one left exactly as it was.
    const TActualFolder before = ActualFolder;
    const TNodeInfo external{0, imgExternal, u"External Files"_qs, {}, 5, false};
    const TActualFolder atPoint = tree.FolderOfNode(&external);
    EXPECT_EQ(atPoint.Kind, kindExternalOpen);
    // Compared field by field to show that asking about External Files did not overwrite the open
    // Calendar folder.
    EXPECT_EQ(ActualFolder.Kind, before.Kind);
    EXPECT_EQ(ActualFolder.Location, before.Location);
    EXPECT_EQ(ActualFolder.Title, before.Title);
    EXPECT_EQ(ActualFolder.ImageIndex, before.ImageIndex);
    EXPECT_EQ(ActualFolder.TreeViewIndex, before.TreeViewIndex);
    // No node there: a copy of the open one.
    EXPECT_EQ(tree.FolderOfNode(nullptr).Location, before.Location);

    // A note folder whose password is not known is reported.
    tree.NodeChanged({1, imgProtected, u"Secret"_qs, {u"Secret"_qs}, 1, true}, true);
    // Comparing the whole list shows that this selection warned once and the earlier ones not at
    // all.
    EXPECT_EQ(prompter.Warnings, QStringList{QString::fromLatin1(kUndeterminedPassword)});
}

TEST_F(TreeLogicFixture, TheBranchOfTheSelectedNodeOpensAgainAfterARebuild) {
    const QString work = nb + EncodedTitle(u"Work"_qs) + u"/"_qs;
    QDir().mkpath(nb + EncodedTitle(u"Archive"_qs) + u"/"_qs + EncodedTitle(u"Plans"_qs));
    tree.Rebuild();
    const TTreeModel& m = tree.Model();
    ASSERT_EQ(m.Folders.size(), 2u);  // Archive, Work
    EXPECT_EQ(BranchToReopen(m, u"Work"_qs, 1), 1);
    // The first node in tree order with that text and level: Archive\Plans before Work\Plans.
    EXPECT_EQ(BranchToReopen(m, u"Plans"_qs, 2), 0);
    // The level has to match too: no Plans stands at level 1.
    EXPECT_EQ(BranchToReopen(m, u"Plans"_qs, 1), std::nullopt);
    EXPECT_EQ(BranchToReopen(m, u"Book"_qs, 0), std::nullopt);
    EXPECT_EQ(BranchToReopen(m, u"Gone"_qs, 2), std::nullopt);
    QDir().mkpath(work + EncodedTitle(u"Plans"_qs) + u"/"_qs + EncodedTitle(u"Q1"_qs));
    tree.Rebuild();
    // Q1 lies in Work\Plans, yet the answer is the index of the top folder Work, not of Plans or
    // Q1 itself.
    EXPECT_EQ(BranchToReopen(tree.Model(), u"Q1"_qs, 3), 1);
}

TEST(TreeRows, HeightScalesWithTheScreen) {
    // The base height, scaled in proportion: 120 gives 19 * 120 / 96 = 23.75, rounded to the
    // nearest whole number.
    EXPECT_EQ(TreeItemHeight(96), 19);
    EXPECT_EQ(TreeItemHeight(120), 24);  // 23.75
    EXPECT_EQ(TreeItemHeight(144), 29);  // 28.5 rounds up
}
