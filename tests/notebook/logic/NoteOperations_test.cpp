#include "notebook/logic/NoteOperations.h"

#include <gtest/gtest.h>

#include "CommandFakes.h"

using namespace notebook;
using namespace testsupport;

namespace {

using Answer = TFakeCommandView::TNameAnswer;

// Work (unprotected) with the notes Plan and Other, Vault (protected by
// "pw-vault", password entered) with Secret.
struct NoteOperationsTest : TNotebookOnDisk {
    void SetUp() override {
        TNotebookOnDisk::SetUp();
        MakeFolder(u"Work"_qs);
        MakeFolder(u"Vault"_qs, u"pw-vault"_qs);
        AddSessionPassword(u"pw-vault"_qs);
        WriteNote(Folder(u"Work"_qs), u"Plan"_qs, Html(u"the plan"_qs), kBuiltInPassPhrase);
        WriteNote(Folder(u"Work"_qs), u"Other"_qs, Html(u"other words"_qs), kBuiltInPassPhrase);
        WriteNote(Folder(u"Vault"_qs), u"Secret"_qs, Html(u"vault words"_qs), u"pw-vault"_qs);
        work = NodeFolder(u"Work"_qs);
        vault = NodeFolder(u"Vault"_qs);
        view.List = Notes(Folder(u"Work"_qs));
    }
    void Reset() {
        prompter.Warnings.clear();
        prompter.Questions.clear();
        view.Log.clear();
        view.NameQuestions.clear();
        view.OverwriteQuestions.clear();
    }
    QString NoteFile(const QString& folder, const QString& title) const { return NoteFileName(Folder(folder), title); }
    TNoteOperations Ops() { return TNoteOperations(view, prompter, nb); }

    TActualFolder work, vault;
};

const QString kSameNote = u"A Note with the same name already exists!"_qs;
const QString kInvalid = u"The name cannot be used because it uses invalid characters!"_qs;

}  // namespace

TEST_F(NoteOperationsTest, NewNoteRefusesATitleOfAnyCaseAndOpensTheNewNote) {
    struct Case {
        std::optional<Answer> answer;
        QString warning;
        QString window;  // file|caption|kind of the window opened, empty for none
    };
    const Case cases[] = {
        {Answer{u"plan"_qs, true}, kSameNote, {}},
        {Answer{u"OTHER"_qs, true}, kSameNote, {}},
        {std::nullopt, {}, {}},
        {Answer{u"  Ideas  "_qs, true}, {}, u"Ideas.vkt|Work/Ideas|Text"_qs},
        {Answer{u"Sums"_qs, false}, {}, u"Sums.vkt|Work/Sums|Spreadsheet"_qs},
        {Answer{QString::fromUtf8("Ŧitle"), true}, kInvalid, {}},  // cannot come back from its stored name
        {Answer{QString(200, u'x'), true}, kInvalid, {}},          // stored name too long
    };
    for (const Case& c : cases) {
        Reset();
        view.NewWindows.clear();
        view.Selected.clear();
        view.Names = {c.answer};
        Ops().NewNote(work);
        EXPECT_EQ(view.NameQuestions, QStringList{u"New Note|Note Name:||kind"_qs});
        EXPECT_EQ(prompter.Warnings, c.warning.isEmpty() ? QStringList() : QStringList{c.warning});
        EXPECT_EQ(view.NewWindows, c.window.isEmpty() ? QStringList() : QStringList{c.window});
        if (!c.window.isEmpty()) {
            const QString title = c.window.section(u'|', 1, 1).section(u'/', 1);
            EXPECT_EQ(view.Selected, QStringList{title});
            EXPECT_TRUE(view.List.contains(title));
        }
    }
    // The window creates the file; the command leaves nothing behind itself.
    EXPECT_EQ(Notes(Folder(u"Work"_qs)), (QStringList{u"Other"_qs, u"Plan"_qs}));
}

TEST_F(NoteOperationsTest, RenameNeverOverwritesAndClosesTheWindowFirst) {
    struct Case {
        std::optional<Answer> answer;
        QString warning;
        bool windowClosed;
        QStringList notes;  // Work afterwards, and the list
    };
    const QStringList before{u"Other"_qs, u"Plan"_qs};
    const Case cases[] = {
        {std::nullopt, {}, false, before},
        {Answer{u"Plan"_qs}, {}, false, before},                           // unchanged
        {Answer{u"aux"_qs}, kInvalid, false, before},                      // device name
        {Answer{u"a:b"_qs}, kInvalid, false, before},                      // reserved character
        {Answer{u"Other"_qs}, {}, true, before},                           // taken: silent, nothing moves
        {Answer{u"plan"_qs}, {}, true, {u"Other"_qs, u"plan"_qs}},         // another case is another name
        {Answer{u"Renamed"_qs}, {}, true, {u"Other"_qs, u"Renamed"_qs}},
    };
    for (const Case& c : cases) {
        Restart();
        view.OpenWindows = QStringList{NoteFile(u"Work"_qs, u"Plan"_qs)};
        view.Names = {c.answer};
        Ops().RenameNote(work, u"Plan"_qs);
        EXPECT_EQ(view.NameQuestions, QStringList{u"Rename File|New Name:|Plan|no kind"_qs});
        EXPECT_EQ(prompter.Warnings, c.warning.isEmpty() ? QStringList() : QStringList{c.warning});
        EXPECT_EQ(Notes(Folder(u"Work"_qs)), c.notes);
        QStringList list = view.List;
        list.sort();
        EXPECT_EQ(list, c.notes);
        EXPECT_EQ(view.OpenWindows.isEmpty(), c.windowClosed);
        if (c.notes != before) {
            EXPECT_EQ(NoteContent(Folder(u"Work"_qs), c.notes.last(), kBuiltInPassPhrase), Html(u"the plan"_qs));
        }
        EXPECT_EQ(NoteContent(Folder(u"Work"_qs), u"Other"_qs, kBuiltInPassPhrase), Html(u"other words"_qs));
    }
}

// A window whose changes cannot be saved keeps its note: nothing is renamed.
TEST_F(NoteOperationsTest, RenameStopsWhenTheNoteWindowCannotClose) {
    const QString plan = NoteFile(u"Work"_qs, u"Plan"_qs);
    view.OpenWindows = view.Unsaveable = QStringList{plan};
    view.Names = {Answer{u"Renamed"_qs}};
    Ops().RenameNote(work, u"Plan"_qs);
    EXPECT_EQ(Notes(Folder(u"Work"_qs)), (QStringList{u"Other"_qs, u"Plan"_qs}));
    EXPECT_EQ(view.OpenWindows, QStringList{plan});
}

TEST_F(NoteOperationsTest, DuplicateRefusesOnlyAnExactlyEqualNameAndCopiesTheStoredNote) {
    struct Case {
        std::optional<QString> answer;
        QString warning;
        QString copy;  // title of the copy, empty for none
    };
    const Case cases[] = {
        {std::nullopt, {}, {}},
        {u"   "_qs, {}, {}},
        {u"Plan"_qs, kSameNote, {}},
        {u"Other"_qs, kSameNote, {}},
        {u"plan"_qs, {}, u"plan"_qs},  // refused only on an exactly equal stored name
        {u" Copy "_qs, {}, u"Copy"_qs},
        {QString(200, u'y'), kInvalid, {}},
    };
    for (const Case& c : cases) {
        Restart();
        const QString plan = NoteFile(u"Work"_qs, u"Plan"_qs);
        view.OpenWindows = QStringList{plan};
        prompter.TextAnswers = {c.answer};
        Ops().DuplicateNote(work, u"Plan"_qs);
        EXPECT_EQ(prompter.TextCaptions, QStringList{u"New Note|Note Name:|Plan"_qs});
        EXPECT_EQ(prompter.Warnings, c.warning.isEmpty() ? QStringList() : QStringList{c.warning});
        if (c.copy.isEmpty()) {
            EXPECT_EQ(Notes(Folder(u"Work"_qs)), (QStringList{u"Other"_qs, u"Plan"_qs}));
        } else {
            // The open window is saved first; the copy keeps the note's encryption.
            EXPECT_TRUE(view.Log.contains(u"Save:Plan.vkt"_qs));
            EXPECT_EQ(ReadBytes(NoteFile(u"Work"_qs, c.copy)), ReadBytes(plan));
            EXPECT_EQ(view.List.last(), c.copy);
            EXPECT_FALSE(view.Selected.contains(c.copy));
            EXPECT_EQ(view.OpenWindows, QStringList{plan});
        }
    }
}

// Deleting moves to the trash (shreds in the trash), last selected first, after
// the selected notes' windows were saved and closed.
TEST_F(NoteOperationsTest, DeleteMovesToTheTrashAndShredsInTheTrash) {
    WriteNote(Trash(), u"Plan"_qs, Html(u"an older plan"_qs), kBuiltInPassPhrase);
    const QByteArray planBytes = ReadBytes(NoteFile(u"Work"_qs, u"Plan"_qs));

    prompter.Answers = {false};
    Ops().DeleteNotes(work, {u"Plan"_qs});
    EXPECT_EQ(prompter.Questions, QStringList{u"Do you want to delete the selected document?"_qs});
    EXPECT_EQ(Notes(Folder(u"Work"_qs)).size(), 2);

    Reset();
    view.OpenWindows = QStringList{NoteFile(u"Work"_qs, u"Plan"_qs), NoteFile(u"Vault"_qs, u"Secret"_qs)};
    prompter.Answers = {true};
    Ops().DeleteNotes(work, {u"Other"_qs, u"Plan"_qs});
    EXPECT_EQ(prompter.Questions, QStringList{u"Do you want to delete the selected documents"_qs});
    EXPECT_TRUE(Notes(Folder(u"Work"_qs)).isEmpty());
    EXPECT_TRUE(view.List.isEmpty());
    EXPECT_EQ(view.OpenWindows, QStringList{NoteFile(u"Vault"_qs, u"Secret"_qs)});
    EXPECT_EQ(Notes(Trash()), (QStringList{u"Other"_qs, u"Plan"_qs, u"Plan1"_qs}));
    EXPECT_EQ(ReadBytes(NoteFileName(Trash(), u"Plan1"_qs)), planBytes);

    Reset();
    view.List = QStringList{u"Plan"_qs, u"Plan1"_qs};
    prompter.Answers = {true};
    Ops().DeleteNotes(TopNode(imgTrash), {u"Plan1"_qs});
    EXPECT_EQ(Notes(Trash()), (QStringList{u"Other"_qs, u"Plan"_qs}));
    EXPECT_EQ(view.List, QStringList{u"Plan"_qs});
}

// A note whose trash copy cannot be written stays, with its list item and a
// warning; a note whose window kept unsaved changes stays too.
TEST_F(NoteOperationsTest, DeleteKeepsWhatCouldNotReachTheTrash) {
    QDir(Trash()).removeRecursively();
    PutBytes(Trash().chopped(1), "in the way");
    prompter.Answers = {true};
    Ops().DeleteNotes(work, {u"Plan"_qs});
    EXPECT_EQ(Notes(Folder(u"Work"_qs)), (QStringList{u"Other"_qs, u"Plan"_qs}));
    EXPECT_TRUE(view.List.contains(u"Plan"_qs));
    ASSERT_EQ(prompter.Warnings.size(), 1);
    EXPECT_TRUE(prompter.Warnings[0].contains(u"Plan"_qs));

    QFile::remove(Trash().chopped(1));
    Reset();
    const QString other = NoteFile(u"Work"_qs, u"Other"_qs);
    view.OpenWindows = view.Unsaveable = QStringList{other};
    prompter.Answers = {true};
    Ops().DeleteNotes(work, {u"Other"_qs, u"Plan"_qs});
    EXPECT_EQ(Notes(Folder(u"Work"_qs)), QStringList{u"Other"_qs});
    EXPECT_EQ(Notes(Trash()), QStringList{u"Plan"_qs});
}

TEST_F(NoteOperationsTest, NewFolderRefusesAClashAndInheritsProtection) {
    view.Names = {Answer{u"Work"_qs}};
    Ops().NewFolder(TopNode(imgFolder));
    EXPECT_EQ(view.NameQuestions, QStringList{u"New Folder|Folder Name:||no kind"_qs});
    EXPECT_EQ(prompter.Warnings, QStringList{u"A folder with the same name already exists!"_qs});
    EXPECT_FALSE(view.Log.contains(u"PopulateAndExpand"_qs));

    Reset();
    view.Names = {Answer{u" Plans "_qs}};
    Ops().NewFolder(work);
    EXPECT_TRUE(QFileInfo(Folder(u"Work/Plans"_qs)).isDir());
    EXPECT_FALSE(QFileInfo::exists(CheckFileOf(Folder(u"Work/Plans"_qs))));
    EXPECT_EQ(view.Log, QStringList{u"PopulateAndExpand"_qs});

    // Inside a protected folder: its own check file under the same password,
    // there from the moment the folder appears; nothing else left behind.
    Reset();
    view.Names = {Answer{u"Inner"_qs}};
    Ops().NewFolder(vault);
    EXPECT_TRUE(CheckFilePasswordOK(u"pw-vault"_qs, CheckFileOf(Folder(u"Vault/Inner"_qs))));
    EXPECT_EQ(QDir(Folder(u"Vault"_qs)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
    std::vector<TFolderNode> nodes;
    ListNoteFolders(Folder(u"Vault"_qs), nodes);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_TRUE(nodes[0].Protected);
}

TEST_F(NoteOperationsTest, RenameFolderRefusesClashesAndInvalidNames) {
    MakeFolder(u"Work/Plans"_qs);
    MakeFolder(u"Work/Ideas"_qs);
    const TActualFolder plans = NodeFolder(u"Work/Plans"_qs);
    struct Case {
        std::optional<Answer> answer;
        QString warning;
        bool renamed;
    };
    const Case cases[] = {
        {std::nullopt, {}, false},
        {Answer{u"Plans"_qs}, {}, false},
        {Answer{u"Ideas"_qs}, u"The folder name is invalid because a folder with the same name already exists!"_qs, false},
        {Answer{u"con"_qs}, kInvalid, false},
        {Answer{u"Schemes"_qs}, {}, true},
    };
    for (const Case& c : cases) {
        Reset();
        view.Names = {c.answer};
        Ops().RenameFolder(plans);
        EXPECT_EQ(view.NameQuestions, QStringList{u"Rename Folder|New Name:|Plans|no kind"_qs});
        EXPECT_EQ(prompter.Warnings, c.warning.isEmpty() ? QStringList() : QStringList{c.warning});
        EXPECT_EQ(QFileInfo(Folder(u"Work/Schemes"_qs)).isDir(), c.renamed);
        EXPECT_EQ(QFileInfo(Folder(u"Work/Plans"_qs)).isDir(), !c.renamed);
        const QStringList expectedLog = c.renamed ? QStringList{u"CloseAllChilds"_qs, u"PopulateTreeView"_qs} : QStringList();
        EXPECT_EQ(view.Log, expectedLog);
    }
}

// The notes of the folder and of all its subfolders reach the trash before
// the folder goes; a folder whose notes could not all be saved is kept.
TEST_F(NoteOperationsTest, DeleteFolderTrashesEveryNoteBelowItFirst) {
    MakeFolder(u"Work/Plans"_qs);
    MakeFolder(u"Work/Plans/Deep"_qs, u"pw-deep"_qs);
    WriteNote(Folder(u"Work/Plans/Deep"_qs), u"Plan"_qs, Html(u"deep plan"_qs), u"pw-deep"_qs);
    WriteNote(Folder(u"Work/Plans"_qs), u"Draft"_qs, Html(u"draft"_qs), kBuiltInPassPhrase);
    work.HasChildren = true;

    TActualFolder missing = NodeFolder(u"Nowhere"_qs);
    Ops().DeleteFolder(missing);
    EXPECT_EQ(prompter.Warnings, QStringList{u"The Directory doesn't exists!"_qs});
    EXPECT_TRUE(prompter.Questions.isEmpty());

    Reset();
    prompter.Answers = {false};
    Ops().DeleteFolder(work);
    EXPECT_EQ(prompter.Questions,
              QStringList{u"Are you sure you want to delete this folder and all its Notes and sub-folders?"_qs});
    EXPECT_TRUE(QFileInfo(Folder(u"Work"_qs)).isDir());

    // The trash cannot take them: everything stays.
    Reset();
    QDir(Trash()).removeRecursively();
    PutBytes(Trash().chopped(1), "in the way");
    prompter.Answers = {true};
    Ops().DeleteFolder(work);
    EXPECT_TRUE(QFileInfo(Folder(u"Work/Plans/Deep"_qs)).isDir());
    EXPECT_EQ(Notes(Folder(u"Work"_qs)).size(), 2);
    EXPECT_EQ(prompter.Warnings.size(), 1);
    EXPECT_FALSE(view.Log.contains(u"RemoveNode"_qs));

    Reset();
    QFile::remove(Trash().chopped(1));
    prompter.Answers = {true};
    Ops().DeleteFolder(work);
    EXPECT_FALSE(QFileInfo::exists(Folder(u"Work"_qs)));
    EXPECT_EQ(Notes(Trash()), (QStringList{u"Draft"_qs, u"Other"_qs, u"Plan"_qs, u"Plan1"_qs}));
    EXPECT_EQ(view.Log, (QStringList{u"CloseAllChilds"_qs, u"RemoveNode"_qs}));
    // The deep note is in the trash under its own password.
    QString pw;
    AddSessionPassword(u"pw-deep"_qs);
    int deepFound = 0;
    for (const QString& t : {u"Plan"_qs, u"Plan1"_qs})
        if (FindSessionPassword(NoteFileName(Trash(), t), pw, true, true) == 1 && pw == u"pw-deep"_qs) ++deepFound;
    EXPECT_EQ(deepFound, 1);

    // A folder without subfolders gets the shorter question.
    Reset();
    vault.HasChildren = false;
    prompter.Answers = {false};
    Ops().DeleteFolder(vault);
    EXPECT_EQ(prompter.Questions, QStringList{u"Are you sure you want to delete this folder and all its Notes?"_qs});
}

// A link inside a deleted folder is removed, never followed.
TEST_F(NoteOperationsTest, DeletingAFolderNeverReachesThroughALink) {
    const QString outside = dir.path + u"/outside/"_qs;
    WriteNote(outside, u"Foreign"_qs, Html(u"not ours"_qs), kBuiltInPassPhrase);
    ASSERT_EQ(QFile::link(outside.chopped(1), Folder(u"Work"_qs) + u"link"_qs), true);
    EXPECT_TRUE(notebook::DeleteFolder(Folder(u"Work"_qs)));
    EXPECT_EQ(Notes(outside), QStringList{u"Foreign"_qs});
    prompter.Answers = {true};
    MakeFolder(u"Work2"_qs);
    ASSERT_EQ(QFile::link(outside.chopped(1), Folder(u"Work2"_qs) + Enc(u"Sub"_qs)), true);
    Ops().DeleteFolder(NodeFolder(u"Work2"_qs));
    EXPECT_EQ(Notes(outside), QStringList{u"Foreign"_qs});
    EXPECT_TRUE(Notes(Trash()).isEmpty());
}

TEST_F(NoteOperationsTest, NotesDropOnlyFromTheListOntoAnotherNoteFolder) {
    struct Case {
        bool fromList;
        TActualFolder target;
        bool accepted;
    };
    const Case cases[] = {
        {true, vault, true},
        {false, vault, false},
        {true, work, false},  // the open folder itself
        {true, TopNode(imgTrash), false},
        {true, TopNode(imgFolder), false},  // the notebook root
        {true, TopNode(imgExternalOpen), false},
    };
    for (const Case& c : cases) EXPECT_EQ(CanDropNotes(c.fromList, work, c.target), c.accepted) << c.target.Title.toStdString();
}

// Dropping notes on a folder: the overwrite dialog for each clash (Skip and
// Overwrite All only with several notes), Skip keeps that note, Cancel stops
// the rest, Overwrite All asks no more. The walk runs from the last selected.
TEST_F(NoteOperationsTest, DroppingNotesAsksForEachClashAndFollowsTheAnswer) {
    using C = TOverwriteChoice;
    struct Case {
        const char* name;
        QStringList selected;
        std::deque<C> answers;
        QStringList asked;        // overwrite questions
        QStringList workAfter;    // notes left in Work
        QStringList replaced;     // Plans notes now holding Work's content
    };
    const Case cases[] = {
        {"skip", {u"Other"_qs, u"Plan"_qs}, {C::Skip}, {u"Plan|several"_qs}, {u"Plan"_qs}, {}},
        {"overwrite", {u"Other"_qs, u"Plan"_qs}, {C::Overwrite}, {u"Plan|several"_qs}, {}, {u"Plan"_qs}},
        {"cancel stops the rest", {u"Other"_qs, u"Plan"_qs}, {C::Cancel}, {u"Plan|several"_qs},
         {u"Other"_qs, u"Plan"_qs}, {}},
        {"cancel after a move", {u"Plan"_qs, u"Other"_qs}, {C::Cancel}, {u"Plan|several"_qs}, {u"Plan"_qs}, {}},
        {"overwrite all asks once", {u"Other"_qs, u"Plan"_qs}, {C::OverwriteAll}, {u"Plan|several"_qs}, {},
         {u"Other"_qs, u"Plan"_qs}},
        {"one note", {u"Plan"_qs}, {C::Overwrite}, {u"Plan|one"_qs}, {u"Other"_qs}, {u"Plan"_qs}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        MakeFolder(u"Plans"_qs);
        WriteNote(Folder(u"Plans"_qs), u"Plan"_qs, Html(u"kept plan"_qs), kBuiltInPassPhrase);
        if (QString::fromLatin1(c.name).startsWith(u"overwrite all"_qs))
            WriteNote(Folder(u"Plans"_qs), u"Other"_qs, Html(u"kept other"_qs), kBuiltInPassPhrase);
        view.OpenWindows = QStringList{NoteFile(u"Work"_qs, u"Plan"_qs), NoteFile(u"Work"_qs, u"Other"_qs)};
        view.Overwrites = c.answers;
        Ops().DropNotes(work, NodeFolder(u"Plans"_qs), c.selected);
        EXPECT_EQ(view.OverwriteQuestions, c.asked);
        EXPECT_EQ(Notes(Folder(u"Work"_qs)), c.workAfter);
        for (const QString& t : {u"Plan"_qs, u"Other"_qs}) {
            const bool moved = !c.workAfter.contains(t);
            if (moved) {
                // Gone from the list and its window closed; in Plans with its words.
                EXPECT_FALSE(view.List.contains(t));
                EXPECT_FALSE(view.OpenWindows.contains(NoteFile(u"Work"_qs, t)));
                EXPECT_EQ(NoteContent(Folder(u"Plans"_qs), t, kBuiltInPassPhrase),
                          Html(t == u"Plan"_qs ? u"the plan"_qs : u"other words"_qs));
            } else {
                EXPECT_TRUE(view.List.contains(t));
            }
        }
        if (!c.replaced.contains(u"Plan"_qs)) {
            EXPECT_EQ(NoteContent(Folder(u"Plans"_qs), u"Plan"_qs, kBuiltInPassPhrase), Html(u"kept plan"_qs));
        }
        EXPECT_TRUE(prompter.Warnings.isEmpty());
    }
}

// Between folders of different passwords the note is re-encrypted for its new
// folder; out of the trash its password is looked up among the entered ones.
TEST_F(NoteOperationsTest, DroppingBetweenPasswordsReEncryptsAndUnknownTrashNotesStay) {
    Ops().DropNotes(work, vault, {u"Plan"_qs});
    EXPECT_EQ(NoteContent(Folder(u"Vault"_qs), u"Plan"_qs, u"pw-vault"_qs), Html(u"the plan"_qs));
    EXPECT_FALSE(NoteContent(Folder(u"Vault"_qs), u"Plan"_qs, kBuiltInPassPhrase));
    EXPECT_FALSE(QFileInfo::exists(NoteFile(u"Work"_qs, u"Plan"_qs)));

    // The trash holds a note of Vault, one of an unknown password and one of Work.
    WriteNote(Trash(), u"Known"_qs, Html(u"known"_qs), u"pw-vault"_qs);
    WriteNote(Trash(), u"Lost"_qs, Html(u"lost"_qs), u"pw-never-entered"_qs);
    WriteNote(Trash(), u"Plain"_qs, Html(u"plain"_qs), kBuiltInPassPhrase);
    const TActualFolder trash = TopNode(imgTrash);
    view.List = Notes(Trash());

    Reset();
    Ops().DropNotes(trash, work, {u"Known"_qs, u"Lost"_qs, u"Plain"_qs});
    EXPECT_EQ(NoteContent(Folder(u"Work"_qs), u"Known"_qs, kBuiltInPassPhrase), Html(u"known"_qs));
    EXPECT_EQ(NoteContent(Folder(u"Work"_qs), u"Plain"_qs, kBuiltInPassPhrase), Html(u"plain"_qs));
    EXPECT_EQ(Notes(Trash()), QStringList{u"Lost"_qs});
    EXPECT_EQ(view.List, QStringList{u"Lost"_qs});
    EXPECT_EQ(prompter.Warnings, QStringList{u"1 Notes could not be moved because its password is unknown!"_qs});

    Reset();
    Ops().DropNotes(trash, vault, {u"Lost"_qs});
    EXPECT_EQ(prompter.Warnings, QStringList{u"The Notes could not be moved because its password is unknown!"_qs});
    EXPECT_EQ(Notes(Trash()), QStringList{u"Lost"_qs});
}

// A note is never moved when it would arrive unreadable: a source that does
// not decrypt under its folder's password, or a target whose password is not
// known, leaves the note where it is, unshredded, and says so.
TEST_F(NoteOperationsTest, ANoteIsMovedOnlyWhenItArrivesReadable) {
    const QString plan = NoteFile(u"Work"_qs, u"Plan"_qs);
    WriteNote(Folder(u"Work"_qs), u"Plan"_qs, Html(u"under another password"_qs), u"pw-other"_qs);
    const QByteArray stored = ReadBytes(plan);
    Ops().DropNotes(work, vault, {u"Plan"_qs});
    EXPECT_EQ(ReadBytes(plan), stored);
    EXPECT_FALSE(QFileInfo::exists(NoteFile(u"Vault"_qs, u"Plan"_qs)));
    ASSERT_EQ(prompter.Warnings.size(), 1);
    EXPECT_TRUE(prompter.Warnings[0].contains(u"Plan"_qs));
    EXPECT_TRUE(view.List.contains(u"Plan"_qs));

    Reset();
    TActualFolder undetermined = vault;
    undetermined.FolderPassword.clear();
    Ops().DropNotes(work, undetermined, {u"Other"_qs});
    EXPECT_TRUE(QFileInfo::exists(NoteFile(u"Work"_qs, u"Other"_qs)));
    EXPECT_FALSE(QFileInfo::exists(NoteFile(u"Vault"_qs, u"Other"_qs)));
    EXPECT_EQ(prompter.Warnings.size(), 1);

    // A window that cannot save its changes keeps its note in place.
    Reset();
    const QString other = NoteFile(u"Work"_qs, u"Other"_qs);
    view.OpenWindows = view.Unsaveable = QStringList{other};
    Ops().DropNotes(work, vault, {u"Other"_qs});
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_FALSE(QFileInfo::exists(NoteFile(u"Vault"_qs, u"Other"_qs)));
}
