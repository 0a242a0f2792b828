#include "notebook/logic/NoteTree.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "crypto/NoteCipher.h"
#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NoteOpening.h"
#include "notebook/logic/NotebookNames.h"

using namespace notebook;
using namespace testsupport;

namespace {

QString Enc(const QString& name) { return QString::fromStdU16String(crypto::EncodeName(name.toStdU16String())); }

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
        crypto::CompressNotes = true;
        nb = dir.path + u"/Book/"_qs;
        AppPrefs.NoteFolder = nb;
        AssignNotebookFolders(AppPrefs);
        CreateNotebookFolders(AppPrefs);
        QDir().mkpath(nb + Enc(u"Work"_qs) + u"/"_qs + Enc(u"Plans"_qs));
        QDir().mkpath(nb + Enc(u"Secret"_qs) + u"/"_qs + Enc(u"Deep"_qs));
        WriteCheckFile(nb + Enc(u"Secret"_qs), u"pw-one"_qs);
        // A protected folder inside a plain one.
        QDir().mkpath(nb + Enc(u"Work"_qs) + u"/"_qs + Enc(u"Vault"_qs));
        WriteCheckFile(nb + Enc(u"Work"_qs) + u"/"_qs + Enc(u"Vault"_qs), u"pw-two"_qs);
        // Never folders of the tree: a dot-name, a file, and the fixed names one level down.
        QDir().mkpath(nb + u".cache"_qs);
        WriteText(nb + Enc(u"Loose.vkt"_qs), u"x"_qs);
        for (const char* fixed : {kTrashFolderName, kExtFolderName, kPassFolderName, kAgendaFolderName,
                                  kContactsFolderName, kToDoFolderName})
            QDir().mkpath(nb + Enc(u"Work"_qs) + u"/"_qs + QLatin1String(fixed));
        QDir().mkpath(nb + QLatin1String(kTrashFolderName));
    }
    void TearDown() override { ResetGlobals(); }
};

// Folder names with their children, sorted so the file system's order does not matter.
QStringList Flatten(const std::vector<TFolderNode>& nodes, const QString& prefix = QString()) {
    QStringList out;
    for (const TFolderNode& n : nodes) {
        out << prefix + n.Text + (n.Protected ? u"*"_qs : QString());
        out << Flatten(n.Children, prefix + n.Text + u"\\"_qs);
    }
    out.sort();
    return out;
}

}  // namespace

TEST_F(NotebookFixture, TreeListsDecodedFoldersAndProtectedOnesOnlyWithTheirPassword) {
    std::vector<TFolderNode> nodes;
    ASSERT_TRUE(ListNoteFolders(nb, nodes));
    EXPECT_EQ(Flatten(nodes), (QStringList{u"Work"_qs, u"Work\\Plans"_qs}));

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
    EXPECT_FALSE(ListNoteFolders(dir.path + u"/missing"_qs, nodes));
    EXPECT_TRUE(nodes.empty());
}

TEST_F(NotebookFixture, NoteListTakesOnlyTheExactNoteExtension) {
    const QString work = nb + Enc(u"Work"_qs) + u"/"_qs;
    MakeNote(work, u"Alpha"_qs, kBuiltInPassPhrase, "<html>\n");
    MakeNote(work, u"two.dots"_qs, kBuiltInPassPhrase, "<html>\n");
    WriteText(work + Enc(u"Capital.VKT"_qs), u"x"_qs);
    WriteText(work + Enc(u"Other.vkt.txt"_qs), u"x"_qs);
    WriteText(work + Enc(u"NoExtension"_qs), u"x"_qs);
    WriteText(work + u".hidden"_qs, u"x"_qs);
    QDir().mkpath(work + Enc(u"Folder.vkt"_qs));
    QStringList titles = ListNotes(work);
    titles.sort();
    EXPECT_EQ(titles, (QStringList{u"Alpha"_qs, u"two.dots"_qs}));
    EXPECT_TRUE(ListNotes(dir.path + u"/missing/"_qs).isEmpty());
    EXPECT_EQ(NoteTitle(NoteFileName(work, u"two.dots"_qs)), u"two.dots"_qs);
}

TEST_F(NotebookFixture, ExternalFilesAreListedWithoutTheCheckFileDecodedOnlyWhenProtected) {
    WriteText(AppPrefs.ExtFolder + u"plain.pdf"_qs, u"x"_qs);
    WriteText(AppPrefs.ExtFolder + Enc(u"secret.doc"_qs), u"x"_qs);
    WriteCheckFile(AppPrefs.ExtFolder, u"pw-ext"_qs);
    QStringList stored = ListExternalFiles(AppPrefs.ExtFolder, false);
    stored.sort();
    QStringList expected{u"plain.pdf"_qs, Enc(u"secret.doc"_qs)};
    expected.sort();
    EXPECT_EQ(stored, expected);
    EXPECT_TRUE(ListExternalFiles(AppPrefs.ExtFolder, true).contains(u"secret.doc"_qs));
}

TEST_F(NotebookFixture, SelectedNodeGivesFolderKindPasswordAndCommands) {
    struct Case {
        const char* name;
        TNodeInfo node;
        int kind;
        QString location;
        QString userpath;
        QString password;
        bool undetermined;
        bool newNote, newFolder, importExternal;
    };
    const QString work = nb + Enc(u"Work"_qs) + u"/"_qs;
    const QString vault = work + Enc(u"Vault"_qs) + u"/"_qs;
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
        {"plain folder", {1, imgFolder, u"Work"_qs, {u"Work"_qs}, 0, true}, kindNoteFolder, work, u"Work\\"_qs,
         kBuiltInPassPhrase, false, true, true, false},
        {"protected, password entered", {2, imgProtected, u"Vault"_qs, {u"Work"_qs, u"Vault"_qs}, 1, false},
         kindNoteFolder, vault, u"Work\\Vault\\"_qs, u"pw-two"_qs, false, true, true, false},
        {"protected, password unknown", {1, imgProtected, u"Secret"_qs, {u"Secret"_qs}, 2, true}, kindNoteFolder,
         nb + Enc(u"Secret"_qs) + u"/"_qs, u"Secret\\"_qs, {}, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TNodeResult r = ProcessNode(c.node);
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
    TNodeResult r = ProcessNode(node);
    EXPECT_EQ(r.Folder.Kind, kindExternalLocked);
    EXPECT_TRUE(r.Folder.FolderPassword.isEmpty());
    EXPECT_EQ(ListContentForKind(r.Folder.Kind), 0);
    AddSessionPassword(u"pw-ext"_qs);
    r = ProcessNode(node);
    EXPECT_EQ(r.Folder.Kind, kindExternalOpen);
    EXPECT_EQ(r.Folder.FolderPassword, u"pw-ext"_qs);
    EXPECT_EQ(ListContentForKind(r.Folder.Kind), 2);
}

TEST_F(NotebookFixture, EmptyTrashOnlyWithFilesInTheTrash) {
    const TNodeInfo trash{0, imgTrash, u"Trash"_qs, {}, 6, false};
    EXPECT_FALSE(ProcessNode(trash).Commands.EmptyTrash);
    WriteText(nb + QLatin1String(kTrashFolderName) + u"/"_qs + Enc(u"Old.vkt"_qs), u"x"_qs);
    EXPECT_TRUE(ProcessNode(trash).Commands.EmptyTrash);
}
