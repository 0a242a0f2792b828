/*
 * Moves, counts and shreds real files in a notebook on disk, then checks what is left in the
 * folders. A note reaches the trash in a fixed order: a free name is chosen, the stored bytes are
 * copied, and the original is shredded only once the copy exists. The commands above that ask
 * through a fake prompter and act on a fake view, whose recorded questions, warnings and window
 * closings the tests compare. Clearing a module adds an order of its own, with its window closed
 * before its files go, which a recording organizer observes from inside the close call.
 */
#include "notebook/logic/Trash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "CommandFakes.h"

using namespace notebook;
using namespace testsupport;

namespace {

using TrashTest = TNotebookOnDisk;

}  // namespace

// The trash name of a note: its own name while free, else the title followed by
// 1, 2, 3..., counted from 1 for every note.
TEST_F(TrashTest, TrashNamesCountUpFromOneForEveryNote) {
    struct Case {
        QStringList inTrash;
        QString note, expected;
    };
    // The first free number wins, even in a gap: with Plan and Plan2 taken, the next is Plan1. A
    // taken number does not matter while the plain name is free, so Plan1 alone leaves Plan
    // available. The number goes behind the whole title, and a dot in it starts no extension:
    // "v1.2" becomes "v1.21".
    const Case cases[] = {
        {{}, u"Plan"_qs, u"Plan"_qs},
        {{u"Plan"_qs}, u"Plan"_qs, u"Plan1"_qs},
        {{u"Plan"_qs, u"Plan1"_qs}, u"Plan"_qs, u"Plan2"_qs},
        {{u"Plan1"_qs}, u"Plan"_qs, u"Plan"_qs},
        {{u"Plan"_qs, u"Plan2"_qs}, u"Plan"_qs, u"Plan1"_qs},
        {{u"Plan"_qs, u"Other"_qs, u"Other1"_qs}, u"Other"_qs, u"Other2"_qs},
        {{u"v1.2"_qs}, u"v1.2"_qs, u"v1.21"_qs},
    };
    for (const Case& c : cases) {
        // Names left by the previous case would count as taken, so each case starts without a
        // trash folder.
        QDir(Trash()).removeRecursively();
        for (const QString& t : c.inTrash) WriteNote(Trash(), t, Html(t), kBuiltInPassPhrase);
        // The test writes no note under this name; choosing a trash name needs only the file name,
        // not the content.
        const QString note = NoteFileName(Folder(u"Work"_qs), c.note);
        EXPECT_EQ(Shown(FreeTrashName(Trash(), note)), c.expected + u".vkt"_qs) << c.expected.toStdString();
    }
}

// The note goes to the trash still encrypted as it was, and its file is shredded.
TEST_F(TrashTest, MoveToTrashCopiesTheNoteAsItIsThenShredsIt) {
    MakeFolder(u"Vault"_qs, u"pw-vault"_qs);
    WriteNote(Folder(u"Vault"_qs), u"Plan"_qs, Html(u"secret plan"_qs), u"pw-vault"_qs);
    WriteNote(Trash(), u"Plan"_qs, Html(u"older plan"_qs), kBuiltInPassPhrase);
    const QString note = NoteFileName(Folder(u"Vault"_qs), u"Plan"_qs);
    // The bytes are kept before the move, as the original is gone afterwards. Comparing them with
    // the copy shows that the note was not decrypted and encrypted again, although its folder has
    // its own password.
    const QByteArray stored = ReadBytes(note);
    QString trashedAs;
    ASSERT_TRUE(MoveToTrash(nb, note, &trashedAs));
    EXPECT_FALSE(QFileInfo::exists(note));
    EXPECT_EQ(Shown(trashedAs), u"Plan1.vkt"_qs);
    EXPECT_EQ(ReadBytes(trashedAs), stored);
    EXPECT_EQ(Notes(Trash()), (QStringList{u"Plan"_qs, u"Plan1"_qs}));
    // No sibling of the copy is left behind.
    EXPECT_EQ(QDir(Trash()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// When the copy cannot be made the note is not shredded.
TEST_F(TrashTest, ANoteWhoseCopyFailsStaysWhereItIs) {
    WriteNote(Folder(u"Work"_qs), u"Plan"_qs, Html(u"plan"_qs), kBuiltInPassPhrase);
    const QString note = NoteFileName(Folder(u"Work"_qs), u"Plan"_qs);
    const QByteArray stored = ReadBytes(note);
    // The trash cannot be made: a file holds its name.
    QDir(Trash()).removeRecursively();
    // Trash() ends with a slash; without it the path names a plain file, which blocks the making
    // of a folder of that name.
    PutBytes(Trash().chopped(1), "not a folder");
    // The third argument can be left out when the caller does not need the name the note got.
    EXPECT_FALSE(MoveToTrash(nb, note));
    EXPECT_EQ(ReadBytes(note), stored);

    // Nor when the note itself cannot be read (a folder in its place).
    QFile::remove(Trash().chopped(1));
    // The file blocking the trash is gone by now, so this failure can only come from the note,
    // whose path is a folder.
    const QString odd = NoteFileName(Folder(u"Work"_qs), u"Odd"_qs);
    QDir().mkpath(odd);
    EXPECT_FALSE(MoveToTrash(nb, odd));
    EXPECT_TRUE(QFileInfo(odd).isDir());
    EXPECT_TRUE(Notes(Trash()).isEmpty());
}

TEST_F(TrashTest, CountingAndShreddingTakeOnlyTheFilesDirectlyInTheFolder) {
    const QString t = Trash();
    QDir().mkpath(t);
    PutBytes(t + u"a"_qs, QByteArray(3000, 'a'));
    PutBytes(t + u"b"_qs, "b");
    PutBytes(t + u".hidden"_qs, "h");
    PutBytes(t + u"sub/deep"_qs, "deep");
    // A link to a file outside: removed, its target untouched.
    const QString outside = dir.path + u"/outside.txt"_qs;
    PutBytes(outside, "keep me");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(t + u"link"_qs).constData()), 0);
    // Counting skips hidden files while shredding takes them: .hidden is not among the three here,
    // yet it is gone after ShredFolderFiles. A count of 0 therefore does not mean that the folder
    // is empty.
    EXPECT_EQ(CountFiles(t), 3);  // a, b and the link; no folders, no hidden files

    ShredFolderFiles(t);
    EXPECT_EQ(QDir(t).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{u"sub"_qs});
    EXPECT_EQ(ReadBytes(t + u"sub/deep"_qs), "deep");
    // Overwriting through the link would have destroyed this content, so the link has to be
    // removed as a link, without writing to what it points at.
    EXPECT_EQ(ReadBytes(outside), "keep me");
    EXPECT_EQ(CountFiles(t), 0);
}

TEST_F(TrashTest, EmptyTrashWarnsWhenEmptyAsksAndShredsEveryNote) {
    TNullOrganizer organizer;
    TTrashCommands commands(view, organizer, prompter, AppPrefs);
    commands.EmptyTrash();
    EXPECT_EQ(prompter.Warnings, QStringList{u"The Trash is already Empty!"_qs});
    EXPECT_TRUE(prompter.Questions.isEmpty());

    WriteNote(Trash(), u"Plan"_qs, Html(u"a"_qs), kBuiltInPassPhrase);
    // The second note has another password, and no password is set up for it here: emptying must
    // work without reading the notes.
    WriteNote(Trash(), u"Plan1"_qs, Html(u"b"_qs), u"pw"_qs);
    view.List = QStringList{u"Plan"_qs, u"Plan1"_qs};
    // The refusal must leave both files alone. The list of questions then holds exactly one entry,
    // since the empty trash before it only gave a warning.
    prompter.Answers = {false};
    commands.EmptyTrash();
    EXPECT_EQ(prompter.Questions, QStringList{u"Do you want to empty the Trash?"_qs});
    EXPECT_EQ(Notes(Trash()).size(), 2);

    // A window on a trash note is closed before its file goes.
    view.OpenWindows = QStringList{NoteFileName(Trash(), u"Plan"_qs)};
    prompter.Answers = {true};
    commands.EmptyTrash();
    EXPECT_TRUE(Notes(Trash()).isEmpty());
    EXPECT_TRUE(view.List.isEmpty());
    EXPECT_TRUE(view.Log.contains(u"Close:Plan.vkt"_qs));
    EXPECT_TRUE(view.OpenWindows.isEmpty());
}

TEST_F(TrashTest, ShredFilesNamesEachFileThatCouldNotBeRemovedAndEndsWithDone) {
    TNullOrganizer organizer;
    TTrashCommands commands(view, organizer, prompter, AppPrefs);
    // An empty FilesToShred stands for a cancelled choice, so not even "Done." may appear.
    commands.ShredFiles();  // cancelled: nothing at all
    EXPECT_TRUE(prompter.Infos.isEmpty());

    const QString a = dir.path + u"/a.txt"_qs, missing = dir.path + u"/gone.txt"_qs, b = dir.path + u"/b.txt"_qs;
    PutBytes(a, "a");
    PutBytes(b, QByteArray(5000, 'b'));
    // The missing file stands between two that exist, which shows that a failure does not end the
    // run: b.txt after it is still shredded.
    view.FilesToShred = QStringList{a, missing, b};
    commands.ShredFiles();
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(b));
    EXPECT_EQ(prompter.Warnings,
              QStringList{u"The file "_qs + missing + u" was not writable and could not be deleted!"_qs});
    // The status is set for the missing file as well, so it does not depend on the shredding
    // succeeding.
    EXPECT_EQ(view.Statuses, (QStringList{u"Shredding "_qs + a, u"Shredding "_qs + missing, u"Shredding "_qs + b}));
    EXPECT_EQ(prompter.Infos, QStringList{u"Done."_qs});
}

namespace {
// Notes, at the moment each module window closes, whether the module's files are still there.
class TClosingOrganizer : public TRecordingOrganizer {
public:
    // Both the base and this class write to the same log, so their entries keep the order of the
    // calls. It is held by reference and must outlive the organizer.
    TClosingOrganizer(Log& log, const QString& probe) : TRecordingOrganizer(log), FLog(log), FProbe(probe) {}
    void CloseCalendarWindow() override { Note("CloseCalendar"); }
    void CloseContactsWindow() override { Note("CloseContacts"); }
    void ClosePasswordManagerWindow() override { Note("ClosePasswordManager"); }
    void CloseTasksWindow() override { Note("CloseTasks"); }

private:
    void Note(const std::string& what) {
        // The probe is looked up during the close call. Checking after the command would find the
        // file gone whichever came first.
        FLog.push_back(what + (QFileInfo::exists(FProbe) ? "(files there)" : "(files gone)"));
    }
    Log& FLog;
    QString FProbe;
};
}  // namespace

// Each clear asks its own question, closes its module's window for good and
// only then shreds the module's files, check file included; "Done." at the end.
TEST_F(TrashTest, ModuleClearsCloseTheWindowForGoodBeforeShredding) {
    struct Case {
        TModuleClear module;
        QString folder;
        const char* question;
        std::vector<std::string> log;
    };
    // Calendar and Tasks need their terminate flag set before the close; the other two modules are
    // closed with no such entry in the log.
    const Case cases[] = {
        {TModuleClear::Calendar, AppPrefs.AgendaFolder,
         "All the Calendar events will be lost forever!\r\nAre you sure?",
         {"CalendarTerminate", "CloseCalendar(files there)"}},
        {TModuleClear::Contacts, AppPrefs.ContactsFolder, "All the Contacts will be lost forever!\r\nAre you sure?",
         {"CloseContacts(files there)"}},
        {TModuleClear::PasswordManager, AppPrefs.PassFolder,
         "All the Password Manager passwords will be lost forever!\r\nAre you sure?",
         {"ClosePasswordManager(files there)"}},
        {TModuleClear::Tasks, AppPrefs.ToDoFolder, "All the Tasks will be lost forever!\r\nAre you sure?",
         {"TasksTerminate", "CloseTasks(files there)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        WriteCheckFile(c.folder, u"module-pw"_qs);
        PutBytes(c.folder + u"records.dat"_qs, "records");
        PutBytes(c.folder + u"keep/inner"_qs, "x");
        Log log;
        TClosingOrganizer organizer(log, c.folder + u"records.dat"_qs);
        // All four windows count as open, so a clear that closed a window other than its own would
        // add an entry to the log.
        organizer.CalendarOpen = organizer.ContactsOpen = organizer.PasswordManagerOpen = organizer.TasksOpen = true;
        TTrashCommands commands(view, organizer, prompter, AppPrefs);
        // The prompter is shared by the four cases and collects its records; without clearing, the
        // exact comparisons below would fail from the second case on.
        prompter.Questions.clear();
        prompter.Infos.clear();

        prompter.Answers = {false};
        commands.ClearModule(c.module);
        EXPECT_EQ(prompter.Questions, QStringList{QString::fromLatin1(c.question)});
        EXPECT_TRUE(log.empty());
        EXPECT_TRUE(QFileInfo::exists(c.folder + u"records.dat"_qs));

        prompter.Answers = {true};
        commands.ClearModule(c.module);
        EXPECT_EQ(log, c.log);
        EXPECT_FALSE(QFileInfo::exists(c.folder + u"records.dat"_qs));
        EXPECT_FALSE(QFileInfo::exists(CheckFileOf(c.folder)));
        // The clear takes only files directly in the module's folder, so a subfolder and its
        // content survive.
        EXPECT_TRUE(QFileInfo::exists(c.folder + u"keep/inner"_qs));
        EXPECT_EQ(prompter.Infos, QStringList{u"Done."_qs});
    }
}
