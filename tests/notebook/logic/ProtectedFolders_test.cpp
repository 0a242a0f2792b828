#include "notebook/logic/ProtectedFolders.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "CommandFakes.h"

extern char** environ;

using namespace notebook;
using namespace testsupport;

namespace {

using Choice = TFolderPasswordChoice;
using Answer = TFakeCommandView::TNameAnswer;

// Every file below folder with its bytes, by path relative to folder.
std::map<QString, QByteArray> FolderSnapshot(const QString& folder) {
    std::map<QString, QByteArray> out;
    QStringList files;
    CollectFiles(folder, u".*"_qs, files, false);
    for (const QString& f : files) out[f.mid(folder.size())] = ReadBytes(f);
    return out;
}

// Entries whose names belong to an unfinished rewrite, anywhere below folder.
QStringList RewriteLeftovers(const QString& folder) {
    QStringList out;
    for (const QFileInfo& e :
         QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (IsRewriteEntryName(e.fileName())) out << e.filePath();
        if (e.isDir() && !e.isSymLink()) out << RewriteLeftovers(e.filePath());
    }
    return out;
}

// Work (unprotected) holding Plans (unprotected); Vault (pw-vault) holding
// Inner (pw-vault); each folder with two notes whose words name them.
struct ProtectedFoldersTest : TNotebookOnDisk {
    const QStringList folders{u"Work"_qs, u"Work/Plans"_qs, u"Vault"_qs, u"Vault/Inner"_qs};
    void SetUp() override {
        TNotebookOnDisk::SetUp();
        MakeFolder(u"Work/Plans"_qs);
        MakeFolder(u"Vault"_qs, u"pw-vault"_qs);
        MakeFolder(u"Vault/Inner"_qs, u"pw-vault"_qs);
        AddSessionPassword(u"pw-vault"_qs);
        for (const QString& f : folders)
            for (const QString& t : {u"One"_qs, u"Two"_qs})
                WriteNote(Folder(f), t, Words(f, t), f.startsWith(u"Vault"_qs) ? u"pw-vault"_qs : kBuiltInPassPhrase);
    }
    static QByteArray Words(const QString& folder, const QString& title) { return Html(folder + u' ' + title); }
    TProtectedFolders Folders() { return TProtectedFolders(view, prompter, nb); }
    // Every note of folder (and its subfolders listed) opens with password and
    // with none of the others.
    void ExpectNotesUnder(const QStringList& paths, const QString& password) {
        const QStringList others = QStringList{kBuiltInPassPhrase, u"pw-vault"_qs, u"pw-new"_qs, u"pw-two"_qs};
        for (const QString& f : paths) {
            SCOPED_TRACE(f.toStdString());
            EXPECT_EQ(Notes(Folder(f)), (QStringList{u"One"_qs, u"Two"_qs}));
            for (const QString& t : {u"One"_qs, u"Two"_qs}) {
                EXPECT_EQ(NoteContent(Folder(f), t, password), Words(f, t));
                for (const QString& other : others) {
                    if (other == password) continue;
                    EXPECT_FALSE(NoteContent(Folder(f), t, other)) << other.toStdString();
                }
            }
            if (password == kBuiltInPassPhrase) {
                EXPECT_FALSE(QFileInfo::exists(CheckFileOf(Folder(f))));
            } else {
                EXPECT_TRUE(CheckFilePasswordOK(password, CheckFileOf(Folder(f))));
            }
        }
        EXPECT_TRUE(RewriteLeftovers(nb).isEmpty()) << RewriteLeftovers(nb).join(u' ').toStdString();
    }
};

}  // namespace

TEST_F(ProtectedFoldersTest, NewProtectedFolderTakesTheOnlyPasswordOrAsksForOne) {
    // Exactly one password entered, and Yes: no password dialog.
    view.Names = {Answer{u"Safe"_qs}};
    prompter.Answers = {true};
    Folders().CreateProtectedFolder(TopNode(imgFolder));
    EXPECT_EQ(view.NameQuestions, QStringList{u"New Encrypted Folder|Folder Name:||no kind"_qs});
    EXPECT_EQ(prompter.Questions, QStringList{u"Do you want to use the current password?"_qs});
    EXPECT_TRUE(view.PasswordKinds.isEmpty());
    EXPECT_TRUE(CheckFilePasswordOK(u"pw-vault"_qs, CheckFileOf(Folder(u"Safe"_qs))));
    EXPECT_EQ(view.Log, QStringList{u"PopulateAndExpand"_qs});

    // No: the password dialog (kind 0); the new password joins the entered ones.
    Restart();
    view.Names = {Answer{u"Safe"_qs}};
    view.Passwords = {u"pw-new"_qs};
    prompter.Answers = {false};
    Folders().CreateProtectedFolder(TopNode(imgFolder));
    EXPECT_EQ(view.PasswordKinds, QList<int>{0});
    EXPECT_TRUE(CheckFilePasswordOK(u"pw-new"_qs, CheckFileOf(Folder(u"Safe"_qs))));
    EXPECT_EQ(*SessionPasswords, (QStringList{u"pw-vault"_qs, u"pw-new"_qs}));

    // A cancelled password leaves an empty unprotected folder and the tree as it was.
    Restart();
    SessionPasswords.reset();
    view.Names = {Answer{u"Open"_qs}};
    Folders().CreateProtectedFolder(NodeFolder(u"Work"_qs));
    EXPECT_TRUE(prompter.Questions.isEmpty());
    EXPECT_TRUE(QFileInfo(Folder(u"Work/Open"_qs)).isDir());
    EXPECT_FALSE(QFileInfo::exists(CheckFileOf(Folder(u"Work/Open"_qs))));
    EXPECT_TRUE(view.Log.isEmpty());

    // A taken name.
    view.Names = {Answer{u"Plans"_qs}};
    Folders().CreateProtectedFolder(NodeFolder(u"Work"_qs));
    EXPECT_EQ(prompter.Warnings, QStringList{u"A folder with the same name already exists!"_qs});
}

// Protecting an unprotected folder with an unprotected subfolder writes check
// files into both and re-encrypts all their notes; changing and removing the
// password take every subfolder along.
TEST_F(ProtectedFoldersTest, ProtectChangeAndRemoveTakeEverySubfolderAlong) {
    view.FolderPasswordAnswer = {{Choice::Enter, u"  pw-new "_qs}};
    Folders().ChangeFolderPassword(NodeFolder(u"Work"_qs));
    EXPECT_EQ(view.FolderPasswordAsked, QList<bool>{false});
    EXPECT_EQ(view.Log, (QStringList{u"CloseAllChilds"_qs, u"PopulateTreeView"_qs}));
    EXPECT_TRUE(prompter.Questions.isEmpty());
    ExpectNotesUnder({u"Work"_qs, u"Work/Plans"_qs}, u"pw-new"_qs);
    EXPECT_TRUE(SessionPasswords->contains(u"pw-new"_qs));
    ExpectNotesUnder({u"Vault"_qs, u"Vault/Inner"_qs}, u"pw-vault"_qs);

    view.FolderPasswordAsked.clear();
    view.FolderPasswordAnswer = {{Choice::Enter, u"pw-two"_qs}};
    Folders().ChangeFolderPassword(NodeFolder(u"Vault"_qs));
    EXPECT_EQ(view.FolderPasswordAsked, QList<bool>{true});
    ExpectNotesUnder({u"Vault"_qs, u"Vault/Inner"_qs}, u"pw-two"_qs);

    view.FolderPasswordAnswer = {{Choice::Remove, QString()}};
    Folders().ChangeFolderPassword(NodeFolder(u"Vault"_qs));
    ExpectNotesUnder({u"Vault"_qs, u"Vault/Inner"_qs}, kBuiltInPassPhrase);

    // "Encrypt with the current password" takes the only entered one.
    SessionPasswords.reset();
    AddSessionPassword(u"pw-new"_qs);
    view.FolderPasswordAnswer = {{Choice::Current, QString()}};
    Folders().ChangeFolderPassword(NodeFolder(u"Vault/Inner"_qs));
    ExpectNotesUnder({u"Vault/Inner"_qs}, u"pw-new"_qs);
    ExpectNotesUnder({u"Vault"_qs}, kBuiltInPassPhrase);
}

TEST_F(ProtectedFoldersTest, CancelOrABlankPasswordChangesNothing) {
    const auto before = FolderSnapshot(nb);
    view.FolderPasswordAnswer.reset();
    Folders().ChangeFolderPassword(NodeFolder(u"Work"_qs));
    EXPECT_TRUE(view.Log.isEmpty());

    view.FolderPasswordAnswer = {{Choice::Enter, u"   "_qs}};
    Folders().ChangeFolderPassword(NodeFolder(u"Work"_qs));
    EXPECT_EQ(prompter.Warnings.size(), 1);

    // Nothing is ever encrypted under a blank password, whoever asks.
    EXPECT_FALSE(Folders().ReEncryptFolder(NodeFolder(u"Work"_qs), QString(), true, false));
    EXPECT_FALSE(Folders().ReEncryptFolder(NodeFolder(u"Work"_qs), u" "_qs, false, false));
    EXPECT_EQ(FolderSnapshot(nb), before);
}

// A subfolder whose password was not entered: Cancel at the question changes
// nothing; OK protects every folder and moves that subfolder's notes, still
// under their own password, to the trash.
TEST_F(ProtectedFoldersTest, UnknownSubfolderPasswordAsksAndTrashesOnlyWhatItCannotOpen) {
    MakeFolder(u"Work/Hidden"_qs, u"pw-unknown"_qs);
    WriteNote(Folder(u"Work/Hidden"_qs), u"Lost"_qs, Html(u"hidden words"_qs), u"pw-unknown"_qs);
    const QByteArray lostBytes = ReadBytes(NoteFileName(Folder(u"Work/Hidden"_qs), u"Lost"_qs));
    const auto before = FolderSnapshot(nb);

    view.FolderPasswordAnswer = {{Choice::Enter, u"pw-new"_qs}};
    prompter.Answers = {false};
    Folders().ChangeFolderPassword(NodeFolder(u"Work"_qs));
    EXPECT_EQ(prompter.Questions,
              QStringList{u"Some document/s in subfolder/s use an unkown password.\r"
                          "Either cancel now and enter that password (menu Edit->Enter Password) before trying again "
                          "orclick OK to continue.\r"
                          "In such case all files with an unkwnon password will be moved to the Trash"_qs});
    EXPECT_EQ(FolderSnapshot(nb), before);

    prompter.Answers = {true};
    Folders().ChangeFolderPassword(NodeFolder(u"Work"_qs));
    ExpectNotesUnder({u"Work"_qs, u"Work/Plans"_qs}, u"pw-new"_qs);
    EXPECT_TRUE(CheckFilePasswordOK(u"pw-new"_qs, CheckFileOf(Folder(u"Work/Hidden"_qs))));
    EXPECT_TRUE(Notes(Folder(u"Work/Hidden"_qs)).isEmpty());
    EXPECT_EQ(Notes(Trash()), QStringList{u"Lost"_qs});
    EXPECT_EQ(ReadBytes(NoteFileName(Trash(), u"Lost"_qs)), lostBytes);
}

// A note that does not open with its folder's password (damaged, or put there
// under another one) is never written over: it goes to the trash as it is.
TEST_F(ProtectedFoldersTest, ANoteThatDoesNotDecryptIsTrashedNotOverwritten) {
    const QString odd = NoteFileName(Folder(u"Work"_qs), u"Odd"_qs);
    WriteNote(Folder(u"Work"_qs), u"Odd"_qs, Html(u"odd"_qs), u"pw-elsewhere"_qs);
    const QByteArray oddBytes = ReadBytes(odd);
    const QString broken = NoteFileName(Folder(u"Work"_qs), u"Broken"_qs);
    PutBytes(broken, QByteArray(40, 'x'));
    view.FolderPasswordAnswer = {{Choice::Enter, u"pw-new"_qs}};
    Folders().ChangeFolderPassword(NodeFolder(u"Work"_qs));
    ExpectNotesUnder({u"Work"_qs, u"Work/Plans"_qs}, u"pw-new"_qs);
    EXPECT_EQ(Notes(Trash()), (QStringList{u"Broken"_qs, u"Odd"_qs}));
    EXPECT_EQ(ReadBytes(NoteFileName(Trash(), u"Odd"_qs)), oddBytes);
    EXPECT_EQ(ReadBytes(NoteFileName(Trash(), u"Broken"_qs)), QByteArray(40, 'x'));
    EXPECT_EQ(prompter.Warnings,
              QStringList{u"2 Notes did not open with their folder's password and were moved to the Trash."_qs});
}

// A rewrite that cannot finish leaves the folder as it was (here the note's
// staged copy cannot be written: a folder holds the staging name).
TEST_F(ProtectedFoldersTest, ARewriteThatCannotFinishLeavesTheFolderUnderItsOldPassword) {
    const auto before = FolderSnapshot(Folder(u"Vault"_qs));
    PutBytes(Folder(u"Vault"_qs) + QLatin1String(kStagingFolderName) + u"/x"_qs, "");
    // The leftover is resolved first; make the staging name unusable afterwards
    // by a file that recovery does not own.
    QDir(Folder(u"Vault"_qs) + QLatin1String(kStagingFolderName)).removeRecursively();
    PutBytes(Folder(u"Vault"_qs) + QLatin1String(kStagingFolderName), "blocked");
    EXPECT_FALSE(Folders().ReEncryptFolder(NodeFolder(u"Vault"_qs), u"pw-new"_qs, false, false));
    EXPECT_EQ(prompter.Warnings.size(), 1);
    QFile::remove(Folder(u"Vault"_qs) + QLatin1String(kStagingFolderName));
    EXPECT_EQ(FolderSnapshot(Folder(u"Vault"_qs)), before);
    ExpectNotesUnder({u"Vault"_qs}, u"pw-vault"_qs);
}

// The two leftovers of a killed rewrite and what recovery makes of them,
// without any password: staged only -> the old state; committed -> the new.
TEST_F(ProtectedFoldersTest, RecoveryResolvesALeftoverByWhetherItWasCommitted) {
    const QString vault = Folder(u"Vault"_qs);
    const QString one = NoteFileName(vault, u"One"_qs);
    auto stage = [&](const QString& folderName) {
        const QString staged = vault + folderName + u'/';
        QDir().mkpath(staged);
        WriteNote(staged, u"One"_qs, Words(u"Vault"_qs, u"One"_qs), u"pw-new"_qs);
        WriteCheckFile(staged, u"pw-new"_qs);
    };
    const auto before = FolderSnapshot(vault);

    // Staged, not committed: discarded.
    stage(QLatin1String(kStagingFolderName));
    PutBytes(vault + u".vk-0123456789abcdef.tmp"_qs, "half a write");
    std::vector<TFolderNode> nodes;
    ListNoteFolders(nb, nodes);  // the tree never shows the leftovers
    for (const TFolderNode& n : nodes) EXPECT_FALSE(n.EncodedName.startsWith(u'.'));
    EXPECT_EQ(Notes(vault), (QStringList{u"One"_qs, u"Two"_qs}));
    EXPECT_EQ(RecoverNotebook(nb), 1);
    EXPECT_EQ(FolderSnapshot(vault), before);
    EXPECT_TRUE(RewriteLeftovers(nb).isEmpty());

    // Committed: taken forward, check file included.
    stage(QLatin1String(kCommitFolderName));
    EXPECT_TRUE(RecoverFolder(vault));
    EXPECT_EQ(NoteContent(vault, u"One"_qs, u"pw-new"_qs), Words(u"Vault"_qs, u"One"_qs));
    EXPECT_TRUE(CheckFilePasswordOK(u"pw-new"_qs, CheckFileOf(vault)));
    EXPECT_TRUE(RewriteLeftovers(nb).isEmpty());
    EXPECT_FALSE(RecoverFolder(vault));
}

namespace {

const QString kPwA = u"pw-kill-A"_qs;
const QString kPwB = u"pw-kill-B"_qs;

// The password a folder's check file accepts, or the pass phrase without one.
QString CurrentPassword(const QString& folder) {
    if (!QFileInfo::exists(CheckFileOf(folder))) return kBuiltInPassPhrase;
    for (const QString& p : {kPwA, kPwB})
        if (CheckFilePasswordOK(p, CheckFileOf(folder))) return p;
    return QString();
}

}  // namespace

// Run by the kill test in a child process: re-encrypts a folder tree and
// reports through a pipe the moment it starts.
TEST(ReEncryptionChild, ReEncryptsTheFolderItIsGiven) {
    const char* folder = std::getenv("VK_REENCRYPT_FOLDER");
    if (!folder) GTEST_SKIP() << "run by ReEncryptionKill";
    CoreApp();
    AppPrefs.NoteFolder = QString::fromUtf8(std::getenv("VK_REENCRYPT_NOTEBOOK"));
    AssignNotebookFolders(AppPrefs);
    AddSessionPassword(kPwA);
    AddSessionPassword(kPwB);
    TActualFolder target;
    target.Location = QString::fromUtf8(folder);
    target.Kind = kindNoteFolder;
    TFakeCommandView view;
    TCommandPrompter prompter;
    TProtectedFolders folders(view, prompter, AppPrefs.NoteFolder);
    const int ready = std::atoi(std::getenv("VK_REENCRYPT_READY_FD"));
    if (::write(ready, "r", 1) != 1) ::_exit(4);
    const bool ok = folders.ReEncryptFolder(target, QString::fromUtf8(std::getenv("VK_REENCRYPT_PASSWORD")), true, false);
    ::_exit(ok ? 0 : 3);
}

// A re-encryption killed at a random moment, twenty times over: after recovery
// every note opens under the password its folder's check file accepts (each
// folder wholly old or wholly new), none is lost or in the trash, nothing of
// the rewrite is left.
using ReEncryptionKill = TNotebookOnDisk;

TEST_F(ReEncryptionKill, KilledAtAnyMomentLeavesEveryNoteReadable) {
    const QStringList paths{u"Big"_qs, u"Big/Sub"_qs};
    std::map<QString, QByteArray> contents;  // folder + "|" + title
    std::mt19937 rng(20240611u);
    for (const QString& p : paths) {
        MakeFolder(p);
        for (int i = 0; i < (p == u"Big"_qs ? 30 : 12); ++i) {
            const QString title = u"Note %1"_qs.arg(i);
            QByteArray body = Html(p + u' ' + title);
            for (int k = 0; k < 400; ++k) body += QByteArray::number(static_cast<unsigned>(rng()), 36) + ' ';
            WriteNote(Folder(p), title, body, kBuiltInPassPhrase);
            contents[p + u'|' + title] = body;
        }
    }
    const QByteArray exe = QFile::encodeName(QFileInfo(u"/proc/self/exe"_qs).canonicalFilePath());

    // Starts a child on Big towards password; returns its pid once it is at work.
    auto start = [&](const QString& password) -> pid_t {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        const QByteArray env1 = "VK_REENCRYPT_FOLDER=" + QFile::encodeName(Folder(u"Big"_qs));
        const QByteArray env2 = "VK_REENCRYPT_NOTEBOOK=" + QFile::encodeName(nb);
        const QByteArray env3 = "VK_REENCRYPT_PASSWORD=" + password.toUtf8();
        const QByteArray env4 = "VK_REENCRYPT_READY_FD=" + QByteArray::number(fds[1]);
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        for (const QByteArray* e : {&env1, &env2, &env3, &env4}) envp.push_back(const_cast<char*>(e->constData()));
        envp.push_back(nullptr);
        char filter[] = "--gtest_filter=ReEncryptionChild.*";
        char* argv[] = {const_cast<char*>(exe.constData()), filter, nullptr};
        posix_spawn_file_actions_t quiet;
        ::posix_spawn_file_actions_init(&quiet);
        ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, exe.constData(), &quiet, nullptr, argv, envp.data()), 0);
        ::posix_spawn_file_actions_destroy(&quiet);
        ::close(fds[1]);
        char c = 0;
        EXPECT_EQ(::read(fds[0], &c, 1), 1);
        ::close(fds[0]);
        return pid;
    };
    auto verify = [&](int round) {
        SCOPED_TRACE(round);
        RecoverNotebook(nb);
        EXPECT_TRUE(RewriteLeftovers(nb).isEmpty());
        EXPECT_TRUE(Notes(Trash()).isEmpty());
        for (const QString& p : paths) {
            const QString password = CurrentPassword(Folder(p));
            ASSERT_FALSE(password.isEmpty()) << "no known password opens the check file of " << p.toStdString();
            QStringList expected;
            for (const auto& [key, body] : contents)
                if (key.section(u'|', 0, 0) == p) expected << key.section(u'|', 1);
            expected.sort();
            EXPECT_EQ(Notes(Folder(p)), expected);
            for (const QString& title : expected)
                EXPECT_EQ(NoteContent(Folder(p), title, password), contents[p + u'|' + title])
                    << p.toStdString() << "/" << title.toStdString() << " under " << password.toStdString();
        }
    };

    // One run to its end, to learn how long a run takes.
    pid_t pid = start(kPwA);
    const auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto runMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    verify(0);
    EXPECT_EQ(CurrentPassword(Folder(u"Big"_qs)), kPwA);
    EXPECT_EQ(CurrentPassword(Folder(u"Big/Sub"_qs)), kPwA);

    const QString cycle[] = {kBuiltInPassPhrase, kPwA, kPwB};
    int interrupted = 0, rolledBack = 0, split = 0;
    for (int round = 1; round <= 20; ++round) {
        const QString now = CurrentPassword(Folder(u"Big"_qs));
        QString next = cycle[round % 3];
        if (next == now) next = cycle[(round + 1) % 3];
        pid = start(next);
        // Round r kills somewhere in the r-th twentieth of a run, so every part of it is hit.
        const double at = (round - 1 + std::uniform_real_distribution<double>(0, 1)(rng)) / 20.0;
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(at * runMicros)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) ++interrupted;
        else EXPECT_EQ(WEXITSTATUS(status), 0);
        verify(round);
        const QString big = CurrentPassword(Folder(u"Big"_qs)), sub = CurrentPassword(Folder(u"Big/Sub"_qs));
        if (big == now) ++rolledBack;
        if (big != sub) ++split;
        if (HasFailure()) break;
    }
    RecordProperty("interrupted", interrupted);
    RecordProperty("rolledBack", rolledBack);
    RecordProperty("split", split);
    std::printf("kills %d, rolled back %d, folders left apart %d, run %lld us\n", interrupted, rolledBack, split,
                static_cast<long long>(runMicros));
}
