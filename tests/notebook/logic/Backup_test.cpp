// Backup and restore: the archive is a standard ZIP that unzip reads back to
// the notebook's exact content; a restore brings back what was deleted; and
// no crafted or damaged archive can write outside the notebook or cost it a file.
#include "notebook/logic/Backup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <deque>
#include <map>
#include <sstream>

#include "../../common/Command.h"
#include "CommandFakes.h"
#include "notebook/logic/BackupArchive.h"
#include "notebook/logic/NotebookNames.h"

using namespace notebook;
using testsupport::TempDir;

namespace {

class TFakeBackupView : public IBackupView {
public:
    QString BackupFile, RestoreFile;
    QStringList Log;
    int CancelAtStep = -1;  // StepProgress answers false from this call on
    int Steps = 0;
    bool CloseAnswer = true;

    QString AskBackupFile(const QString& proposal) override {
        Log << u"AskBackupFile "_qs + proposal;
        return BackupFile;
    }
    QString AskRestoreFile() override { return RestoreFile; }
    void SaveAll() override { Log << u"SaveAll"_qs; }
    bool CloseWindowsForRestore() override {
        Log << u"CloseWindows"_qs;
        return CloseAnswer;
    }
    void PopulateTreeView() override { Log << u"PopulateTreeView"_qs; }
    void BeginProgress(const QString&, int) override { Log << u"BeginProgress"_qs; }
    bool StepProgress(int) override { return CancelAtStep < 0 || ++Steps < CancelAtStep; }
    void EndProgress() override { Log << u"EndProgress"_qs; }
};

// Every file and folder below root (relative path -> content, "<dir>" for a folder).
std::map<QString, QByteArray> Snapshot(const QString& root) {
    std::map<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString rel = QDir(root).relativeFilePath(path);
        if (info.isSymLink()) out[rel] = "<link>";
        else if (info.isDir()) out[rel] = "<dir>";
        else out[rel] = testsupport::ReadBytes(path);
    }
    return out;
}

std::string S(const QString& s) { return s.toStdString(); }

struct BackupTest : testsupport::TNotebookOnDisk {
    TFakeBackupView bview;
    TempDir outside;
    QString archive;

    void SetUp() override {
        TNotebookOnDisk::SetUp();
        archive = outside / u"nb.vkzip"_qs;
        WriteNote(nb, u"Plans"_qs, Html(u"the plan."_qs), kBuiltInPassPhrase);
        MakeFolder(u"Work"_qs);
        WriteNote(Folder(u"Work"_qs), u"Résumé ünïcode"_qs, Html(u"cv"_qs), kBuiltInPassPhrase);
        testsupport::WriteBytes(Ext() + u"plain name é.txt"_qs, "external bytes");
    }
    bool MakeBackup() {
        bview.BackupFile = archive;
        TBackupCommands commands(bview, prompter, AppPrefs);
        return commands.Backup(rtl::EncodeDate(2017, 3, 5));
    }
    bool RunRestore(const QString& file) {
        bview.RestoreFile = file;
        prompter.Answers = {true};
        TBackupCommands commands(bview, prompter, AppPrefs);
        return commands.Restore();
    }
    // Builds an archive with python3's zipfile from a script body that has `z` open.
    QString Craft(const QString& name, const std::string& body) {
        const QString file = outside / name;
        const std::string script = "import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1], 'w')\n" + body +
                                   "\nz.close()\n";
        const auto r = vktest::RunCommand({"python3", "-c", script, S(file)});
        EXPECT_TRUE(r.Ok()) << r.Err;
        return file;
    }
};

TEST_F(BackupTest, ArchiveIsAStandardZipThatUnzipsToTheNotebook) {
    // Leftovers of the program's own work steps and links are no part of a backup.
    testsupport::WriteBytes(nb + u".vk-0123456789abcdef.tmp"_qs, "half-written");
    QFile::link(u"/etc"_qs, nb + u"link-to-etc"_qs);
    AppPrefs.AgendaMontFirst = true;
    ASSERT_TRUE(MakeBackup());
    EXPECT_EQ(prompter.Infos, QStringList{QString::fromLatin1(kBackupDone)});
    EXPECT_EQ(bview.Log.first(), u"AskBackupFile 3-5-2017_Book"_qs);
    EXPECT_TRUE(bview.Log.contains(u"SaveAll"_qs));

    const auto test = vktest::RunCommand({"unzip", "-t", S(archive)});
    EXPECT_TRUE(test.Ok()) << test.Out << test.Err;
    EXPECT_NE(test.Out.find("No errors detected"), std::string::npos) << test.Out;

    const QString unpacked = outside / u"unpacked"_qs;
    const auto unzip = vktest::RunCommand({"unzip", "-q", S(archive), "-d", S(unpacked)});
    ASSERT_TRUE(unzip.Ok()) << unzip.Err;
    QFile::remove(nb + u".vk-0123456789abcdef.tmp"_qs);
    QFile::remove(nb + u"link-to-etc"_qs);
    const auto diff = vktest::RunCommand({"diff", "-r", S(nb), S(unpacked)});
    EXPECT_TRUE(diff.Ok()) << diff.Out << diff.Err;
}

TEST_F(BackupTest, FilesAreDeflatedUnderUtf8Names) {
    ASSERT_TRUE(MakeBackup());
    // python3 reads the names as UTF-8 only when the archive says they are.
    const auto names = vktest::RunCommand(
        {"python3", "-c",
         "import zipfile,sys\nfor i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
         " print(i.filename, i.compress_type, bool(i.flag_bits & 0x800))",
         S(archive)});
    ASSERT_TRUE(names.Ok()) << names.Err;
    EXPECT_NE(names.Out.find("plain name é.txt 8 True"), std::string::npos) << names.Out;
    // Every file entry is deflated (method 8); only folder entries are stored.
    std::istringstream lines(names.Out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("/ ") != std::string::npos) continue;
        EXPECT_NE(line.find(" 8 "), std::string::npos) << line;
    }
}

TEST_F(BackupTest, AnOldArchiveStaysUntilTheNewOneReplacesIt) {
    testsupport::WriteBytes(archive, "old archive");
    // Declining the overwrite question keeps it untouched.
    prompter.Answers = {false};
    EXPECT_FALSE(MakeBackup());
    EXPECT_EQ(testsupport::ReadBytes(archive), QByteArray("old archive"));
    // A cancelled backup keeps it too, and leaves no hidden sibling behind.
    prompter.Answers = {true};
    bview.CancelAtStep = 1;
    EXPECT_FALSE(MakeBackup());
    EXPECT_EQ(testsupport::ReadBytes(archive), QByteArray("old archive"));
    EXPECT_EQ(QDir(outside.path).entryList(QDir::Files | QDir::Hidden), QStringList{u"nb.vkzip"_qs});
    // An unwritable target folder: the failure is reported, never as success.
    bview.CancelAtStep = -1;
    prompter.Answers = {true};
    archive = outside / u"missing/nb.vkzip"_qs;
    EXPECT_FALSE(MakeBackup());
    EXPECT_EQ(prompter.Warnings.size(), 1);
    EXPECT_TRUE(prompter.Infos.isEmpty());
    // Agreeing replaces it with a real archive.
    archive = outside / u"nb.vkzip"_qs;
    prompter.Answers = {true};
    ASSERT_TRUE(MakeBackup());
    EXPECT_TRUE(vktest::RunCommand({"unzip", "-tq", S(archive)}).Ok());
}

TEST_F(BackupTest, AnArchiveInsideTheNotebookDoesNotPackItself) {
    archive = nb + u"self.vkzip"_qs;
    ASSERT_TRUE(MakeBackup());
    testsupport::WriteBytes(archive + u"x"_qs, "");
    const auto list = vktest::RunCommand({"unzip", "-Z1", S(archive)});
    EXPECT_EQ(list.Out.find("self.vkzip"), std::string::npos) << list.Out;
}

TEST_F(BackupTest, RestoreBringsBackTheNotebookAsItWas) {
    ASSERT_TRUE(MakeBackup());
    const auto before = Snapshot(nb);
    QFile::remove(NoteFileName(nb, u"Plans"_qs));
    WriteNote(nb, u"Added later"_qs, Html(u"new"_qs), kBuiltInPassPhrase);
    ASSERT_TRUE(RunRestore(archive)) << S(prompter.Warnings.join(u'|'));
    EXPECT_EQ(prompter.Questions.last(), QString::fromLatin1(kRestoreQuestion));
    EXPECT_EQ(Snapshot(nb), before);
    EXPECT_EQ(NoteContent(nb, u"Plans"_qs, kBuiltInPassPhrase), Html(u"the plan."_qs));
    EXPECT_TRUE(bview.Log.contains(u"CloseWindows"_qs));
    EXPECT_EQ(bview.Log.last(), u"PopulateTreeView"_qs);
    // Nothing is left beside the notebook.
    EXPECT_EQ(QDir(dir.path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"Book"_qs});
}

TEST_F(BackupTest, RestoreAsksFirstAndRefusesAFolderThatIsNoNotebook) {
    ASSERT_TRUE(MakeBackup());
    const auto before = Snapshot(nb);
    bview.RestoreFile = archive;
    prompter.Answers = {false};
    TBackupCommands commands(bview, prompter, AppPrefs);
    EXPECT_FALSE(commands.Restore());
    EXPECT_FALSE(bview.Log.contains(u"CloseWindows"_qs));

    // A home folder opened as a notebook is never emptied by a restore.
    TempDir home;
    testsupport::WriteBytes(home / u"precious.txt"_qs, "mine");
    TPreferences prefs = AppPrefs;
    prefs.NoteFolder = home.path + u'/';
    prompter.Answers = {true};
    TBackupCommands elsewhere(bview, prompter, prefs);
    EXPECT_FALSE(elsewhere.Restore());
    EXPECT_EQ(prompter.Warnings.last(), QString::fromLatin1(kRestoreNotNotebook));
    EXPECT_EQ(testsupport::ReadBytes(home / u"precious.txt"_qs), QByteArray("mine"));
    EXPECT_EQ(Snapshot(nb), before);
}

TEST_F(BackupTest, CraftedAndDamagedArchivesChangeNothing) {
    ASSERT_TRUE(MakeBackup());
    const QByteArray good = testsupport::ReadBytes(archive);
    const auto before = Snapshot(nb);
    const auto outsideBefore = Snapshot(dir.path);
    struct TCase {
        const char* Name;
        std::string Body;
    };
    const std::string ok = "z.writestr('fine.txt', 'x')\n";
    const TCase cases[] = {
        {"dotdot", ok + "z.writestr('../x', 'escaped')"},
        {"dotdot-deep", ok + "z.writestr('a/../../x', 'escaped')"},
        {"absolute", ok + "z.writestr('/tmp/vk-abs-escape', 'escaped')"},
        {"drive", ok + "z.writestr('C:/x', 'escaped')"},
        {"drive-bare", ok + "z.writestr('C:x', 'escaped')"},
        {"backslash", ok + "z.writestr('a\\\\..\\\\..\\\\x', 'escaped')"},
        {"backslash-abs", ok + "z.writestr('\\\\x', 'escaped')"},
        {"symlink",
         ok + "i = zipfile.ZipInfo('link')\ni.create_system = 3\ni.external_attr = (0o120777 << 16)\n"
              "z.writestr(i, '/etc')\nz.writestr('link/passwd', 'through the link')"},
        {"fifo", ok + "i = zipfile.ZipInfo('pipe')\ni.create_system = 3\ni.external_attr = (0o010644 << 16)\n"
                      "z.writestr(i, '')"},
        {"work-entry", ok + "z.writestr('.vk-commit/x', 'planted')"},
        {"clash", ok + "z.writestr('a', 'file')\nz.writestr('a/b', 'under a file')"},
        {"duplicate", ok + "z.writestr('d.txt', '1')\nz.writestr('d.txt', '2')"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = Craft(QString::fromLatin1(c.Name) + u".vkzip"_qs, c.Body);
        prompter.Warnings.clear();
        EXPECT_FALSE(RunRestore(file));
        EXPECT_EQ(prompter.Warnings.size(), 1);
        EXPECT_EQ(Snapshot(nb), before);
    }
    // A truncated archive, and one whose data is damaged after a valid directory.
    const QString truncated = outside / u"truncated.vkzip"_qs;
    testsupport::WriteBytes(truncated, good.left(good.size() / 2));
    EXPECT_FALSE(RunRestore(truncated));
    QByteArray flipped = good;
    const qsizetype data = flipped.indexOf("PK\x03\x04", 0) + 40;
    for (qsizetype i = data; i < data + 8 && i < flipped.size(); ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5a);
    const QString damaged = outside / u"damaged.vkzip"_qs;
    testsupport::WriteBytes(damaged, flipped);
    EXPECT_FALSE(RunRestore(damaged));
    EXPECT_EQ(Snapshot(nb), before);

    EXPECT_FALSE(QFileInfo::exists(u"/tmp/vk-abs-escape"_qs));
    // Beside the notebook nothing appeared (the archives live in another folder).
    EXPECT_EQ(Snapshot(dir.path), outsideBefore);
}

TEST_F(BackupTest, AnArchiveThatHoldsNoNotebookIsRefusedBeforeAnyWindowCloses) {
    const auto before = Snapshot(nb);
    const std::string agenda = kAgendaFolderName;
    struct TCase {
        const char* Name;
        std::string Body;
    };
    const TCase cases[] = {
        {"empty", ""},
        {"hello", "z.writestr('hello.txt', 'hi')"},
        {"nested", "z.writestr('photos/" + agenda + "/x', 'not at the top')"},
        {"lookalike", "z.writestr('" + agenda + "x/y', 'almost')"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        bview.Log.clear();
        prompter.Warnings.clear();
        EXPECT_FALSE(RunRestore(Craft(QString::fromLatin1(c.Name) + u".vkzip"_qs, c.Body)));
        EXPECT_EQ(prompter.Warnings, QStringList{QString::fromLatin1(kRestoreNoNotebookInArchive)});
        EXPECT_FALSE(bview.Log.contains(u"CloseWindows"_qs));
        EXPECT_EQ(Snapshot(nb), before);
    }
    // One of the notebook's own folders at the top, even as a bare file path, is a notebook.
    EXPECT_TRUE(RunRestore(Craft(u"bare.vkzip"_qs, "z.writestr('" + agenda + "/note', 'x')")))
        << S(prompter.Warnings.join(u'|'));
}

TEST_F(BackupTest, ARestoreThatCannotCloseAWindowSaysSoAndChangesNothing) {
    ASSERT_TRUE(MakeBackup());
    WriteNote(nb, u"Added later"_qs, Html(u"new"_qs), kBuiltInPassPhrase);
    const auto before = Snapshot(nb);
    bview.CloseAnswer = false;
    prompter.Warnings.clear();
    EXPECT_FALSE(RunRestore(archive));
    EXPECT_EQ(prompter.Warnings, QStringList{QString::fromLatin1(kRestoreWindowsOpen)});
    EXPECT_EQ(Snapshot(nb), before);
}

TEST_F(BackupTest, TheArchiveAndEveryEntryInItAreTheOwnersAlone) {
    const mode_t old = ::umask(022);
    const bool made = MakeBackup();
    ::umask(old);
    ASSERT_TRUE(made);
    EXPECT_EQ(QFileInfo(archive).permissions() & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    const auto modes = vktest::RunCommand(
        {"python3", "-c",
         "import zipfile,sys\nfor i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
         " print(oct(i.external_attr >> 16), i.filename)",
         S(archive)});
    ASSERT_TRUE(modes.Ok()) << modes.Err;
    std::istringstream lines(modes.Out);
    int entries = 0;
    for (std::string line; std::getline(lines, line); ++entries) {
        const bool folder = line.back() == '/';
        EXPECT_EQ(line.substr(0, line.find(' ')), folder ? "0o40700" : "0o100600") << line;
    }
    EXPECT_GT(entries, 3);
    // unzip gives them back with those modes.
    const QString unpacked = outside / u"unpacked"_qs;
    ASSERT_TRUE(vktest::RunCommand({"unzip", "-q", S(archive), "-d", S(unpacked)}).Ok());
    EXPECT_EQ(QFileInfo(unpacked + u'/' + QString::fromLatin1(kAgendaFolderName)).permissions() & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser | QFileDevice::ExeUser);
}

TEST_F(BackupTest, AnOverlongEntryNameIsRefusedForWhatItIs) {
    const std::string agenda = kAgendaFolderName;
    const QString file = Craft(u"long.vkzip"_qs, "z.writestr('" + agenda + "/', '')\nz.writestr('" + agenda + "/" +
                                                     std::string(300, 'n') + "', 'x')");
    prompter.Warnings.clear();
    EXPECT_FALSE(RunRestore(file));
    ASSERT_EQ(prompter.Warnings.size(), 1);
    EXPECT_TRUE(prompter.Warnings.front().contains(u"longer than 255 bytes"_qs)) << S(prompter.Warnings.front());
    EXPECT_FALSE(prompter.Warnings.front().contains(u"outside"_qs));
}

TEST_F(BackupTest, ACancelledRestoreLeavesTheNotebookAsItWas) {
    ASSERT_TRUE(MakeBackup());
    QFile::remove(NoteFileName(nb, u"Plans"_qs));
    const auto before = Snapshot(nb);
    bview.CancelAtStep = 1;
    EXPECT_FALSE(RunRestore(archive));
    EXPECT_EQ(Snapshot(nb), before);
    EXPECT_EQ(QDir(dir.path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"Book"_qs});
}

TEST(BackupArchive, EntryNamesThatStayInsideTheFolder) {
    struct TCase {
        const char* Name;
        bool Safe;
    };
    const TCase cases[] = {
        {"note.vkt", true}, {"a/b/c", true}, {"dir/", true}, {"a..b", true}, {"..a/b", true},
        {"", false}, {"/", false}, {"../x", false}, {"a/../x", false}, {"a/..", false}, {"./x", false},
        {"a//b", false}, {"/abs", false}, {"\\abs", false}, {"C:/x", false}, {"c:x", false},
        {"a\\..\\x", false}, {"a\\.\\x", false}, {"a\\\\b", false}, {"..\\x", false},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> parts;
        bool directory = false;
        EXPECT_EQ(backup::SplitEntryName(c.Name, parts, directory), c.Safe) << c.Name;
    }
    std::vector<std::string> parts;
    bool directory = false;
    ASSERT_TRUE(backup::SplitEntryName("a/b c/", parts, directory));
    EXPECT_TRUE(directory);
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "b c"}));
    EXPECT_FALSE(backup::SplitEntryName(std::string(256, 'x'), parts, directory));
}

}  // namespace
