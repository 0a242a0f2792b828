#include "notebook/logic/ExternalFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "CommandFakes.h"

using namespace notebook;
using namespace testsupport;

namespace {

using Choice = TFolderPasswordChoice;
using Answer = TFakeCommandView::TNameAnswer;

// Files to import, in a folder of their own; the export goes to another; the
// program's temporary folder lies in the test's folder too.
struct ExternalFilesTest : TNotebookOnDisk {
    QString source, exported;
    QByteArray savedTmp = qgetenv("TMPDIR");
    void SetUp() override {
        TNotebookOnDisk::SetUp();
        qputenv("TMPDIR", QFile::encodeName(dir.path));
        source = dir.path + u"/source/"_qs;
        exported = dir.path + u"/exported/"_qs;
        QDir().mkpath(source);
        QDir().mkpath(exported);
    }
    void TearDown() override {
        if (savedTmp.isNull()) qunsetenv("TMPDIR");
        else qputenv("TMPDIR", savedTmp);
        TNotebookOnDisk::TearDown();
    }
    TExternalFiles Files() { return TExternalFiles(view, prompter, Ext(), OpenedTempFiles, LastFolder); }
    TProtectedFolders Protection() { return TProtectedFolders(view, prompter, nb); }
    TActualFolder ExtNode() const { return TopNode(imgExternal); }
    // Bytes no text conversion would leave alone: every byte value, then noise.
    static QByteArray Binary(int seed, int size) {
        QByteArray b;
        for (int i = 0; i < 256; ++i) b.append(static_cast<char>(i));
        std::mt19937 rng(static_cast<unsigned>(seed));
        while (b.size() < size) b.append(static_cast<char>(rng()));
        return b;
    }
    QString Source(const QString& name, const QByteArray& bytes) {
        PutBytes(source + name, bytes);
        return source + name;
    }
    QStringList Stored() const { return QDir(Ext()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    void Protect(const QString& password) {
        view.FolderPasswordAnswer = {{Choice::Enter, password}};
        Protection().ChangeFolderPassword(ExtNode());
    }
};

}  // namespace

// Import, protect, open, export and unprotect: the bytes come back the same
// at every step, and a protected file exists only encrypted under its encoded name.
TEST_F(ExternalFilesTest, FilesRoundTripByteForByteThroughEveryStep) {
    const QByteArray report = Binary(1, 70000), photo = Binary(2, 3000), empty;
    view.FilesToImport = {Source(u"report.pdf"_qs, report), Source(u"photo.jpg"_qs, photo),
                          Source(u"empty"_qs, empty)};
    TActualFolder ext = ExtNode();
    Files().ImportExternal(ext);
    EXPECT_EQ(Stored(), (QStringList{u"empty"_qs, u"photo.jpg"_qs, u"report.pdf"_qs}));
    EXPECT_EQ(ReadBytes(Ext() + u"report.pdf"_qs), report);
    EXPECT_TRUE(view.Log.contains(u"RefreshList"_qs));

    Protect(u"pw-ext"_qs);
    ext = ExtNode();
    ASSERT_EQ(ext.Kind, kindExternalOpen);
    EXPECT_EQ(ext.FolderPassword, u"pw-ext"_qs);
    QStringList encoded{Enc(u"empty"_qs), Enc(u"photo.jpg"_qs), Enc(u"report.pdf"_qs), QLatin1String(kCheckFileName)};
    encoded.sort();
    EXPECT_EQ(Stored(), encoded);
    EXPECT_EQ(ListExternalFiles(Ext(), true).size(), 3);
    QByteArray plain;
    ASSERT_TRUE(DecryptFromBytes(ReadBytes(Ext() + Enc(u"report.pdf"_qs)), u"pw-ext"_qs, plain));
    EXPECT_EQ(plain, report);
    EXPECT_FALSE(ReadBytes(Ext() + Enc(u"report.pdf"_qs)).contains(report.mid(1000, 64)));

    // Opening: a decrypted copy in the private temporary folder, readable by its owner only.
    Files().OpenExternal(ext, u"report.pdf"_qs);
    ASSERT_EQ(view.ShellOpened.size(), 1);
    const QString temp = view.ShellOpened[0];
    EXPECT_EQ(temp, GetTempFolder() + u"report.pdf"_qs);
    EXPECT_TRUE(temp.startsWith(dir.path));
    EXPECT_EQ(ReadBytes(temp), report);
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(temp).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(GetTempFolder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    view.BrowseAnswer = exported;
    Files().ExportExternal(ext, {u"empty"_qs, u"photo.jpg"_qs, u"report.pdf"_qs});
    EXPECT_EQ(view.BrowseQuestions, QStringList{u"Select a Folder|"_qs});
    EXPECT_EQ(LastFolder, exported);
    EXPECT_EQ(ReadBytes(exported + u"report.pdf"_qs), report);
    EXPECT_EQ(ReadBytes(exported + u"photo.jpg"_qs), photo);
    EXPECT_TRUE(QFileInfo::exists(exported + u"empty"_qs));
    EXPECT_EQ(ReadBytes(exported + u"empty"_qs), empty);

    // A new password re-encrypts in place; no password restores the plain files.
    Protect(u"pw-other"_qs);
    ASSERT_TRUE(DecryptFromBytes(ReadBytes(Ext() + Enc(u"photo.jpg"_qs)), u"pw-other"_qs, plain));
    EXPECT_EQ(plain, photo);
    view.FolderPasswordAnswer = {{Choice::Remove, QString()}};
    view.FolderPasswordAsked.clear();
    Protection().ChangeFolderPassword(ExtNode());
    EXPECT_EQ(view.FolderPasswordAsked, QList<bool>{true});
    EXPECT_EQ(Stored(), (QStringList{u"empty"_qs, u"photo.jpg"_qs, u"report.pdf"_qs}));
    EXPECT_EQ(ReadBytes(Ext() + u"report.pdf"_qs), report);
    EXPECT_EQ(ReadBytes(Ext() + u"photo.jpg"_qs), photo);

    // The temporary copies are offered at shutdown.
    view.TempFilesAnswer = QList<bool>{true};
    EXPECT_FALSE(Files().OfferTempFilesForShredding());
    EXPECT_EQ(view.TempFilesShown, QStringList{u"report.pdf"_qs});
    EXPECT_FALSE(QFileInfo::exists(temp));
}

// While the folder is locked, or its password is not the one given, nothing is
// rewritten; a locked folder's change of password rewrites nothing at all.
TEST_F(ExternalFilesTest, AProtectionChangeNeedsTheFolderOpen) {
    PutBytes(Ext() + Enc(u"a.txt"_qs), "stand-in");
    WriteCheckFile(Ext(), u"pw-ext"_qs);
    const QStringList before = Stored();
    TActualFolder locked = ExtNode();
    ASSERT_EQ(locked.Kind, kindExternalLocked);
    view.FolderPasswordAnswer = {{Choice::Remove, QString()}};
    Protection().ChangeFolderPassword(locked);
    EXPECT_EQ(Stored(), before);

    TActualFolder wrong = locked;
    wrong.Kind = kindExternalOpen;
    wrong.FolderPassword = u"guess"_qs;
    EXPECT_FALSE(Protection().ReEncryptExternalFiles(wrong, QString()));
    EXPECT_EQ(Stored(), before);
}

// Three files into an unprotected folder; No to overwriting the second stops
// the import there.
TEST_F(ExternalFilesTest, ImportStopsAtTheFirstRefusedOverwrite) {
    PutBytes(Ext() + u"b.txt"_qs, "old b");
    view.FilesToImport = {Source(u"a.txt"_qs, "new a"), Source(u"b.txt"_qs, "new b"), Source(u"c.txt"_qs, "new c")};
    prompter.Answers = {false};
    TActualFolder ext = ExtNode();
    Files().ImportExternal(ext);
    EXPECT_EQ(prompter.Questions, QStringList{u"b.txt already exists, do you want to overwrite it?"_qs});
    EXPECT_EQ(Stored(), (QStringList{u"a.txt"_qs, u"b.txt"_qs}));
    EXPECT_EQ(ReadBytes(Ext() + u"b.txt"_qs), "old b");

    prompter.Answers = {true, true};  // a.txt is there now too
    Files().ImportExternal(ext);
    EXPECT_EQ(Stored(), (QStringList{u"a.txt"_qs, u"b.txt"_qs, u"c.txt"_qs}));
    EXPECT_EQ(ReadBytes(Ext() + u"b.txt"_qs), "new b");

    // The check file's own name cannot be imported into an unprotected folder: it would lock it.
    prompter.Warnings.clear();
    view.FilesToImport = {Source(QLatin1String(kCheckFileName), "x")};
    Files().ImportExternal(ext);
    EXPECT_EQ(prompter.Warnings.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(CheckFileOf(Ext())));
}

// In a protected folder the stored name is EncodeName of the name, its part
// before the extension cut to 80 characters.
TEST_F(ExternalFilesTest, ProtectedNamesAreEncodedWithTheStemCutTo80) {
    WriteCheckFile(Ext(), u"pw-ext"_qs);
    AddSessionPassword(u"pw-ext"_qs);
    const QString longStem = QString(100, u'r');
    struct Case {
        QString name, stored;
    };
    const Case cases[] = {
        {u"report.pdf"_qs, u"report.pdf"_qs},
        {longStem + u".pdf"_qs, longStem.left(80) + u".pdf"_qs},
        {longStem, longStem.left(80)},
        {u"archive.tar.gz"_qs, u"archive.tar.gz"_qs},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Files().ImportExternalFile(Source(c.name, c.name.toUtf8()), u"pw-ext"_qs));
        QByteArray plain;
        ASSERT_TRUE(DecryptFromBytes(ReadBytes(Ext() + Enc(c.stored)), u"pw-ext"_qs, plain)) << c.name.toStdString();
        EXPECT_EQ(plain, c.name.toUtf8());
    }
    // A protected folder whose password is not known stores nothing.
    EXPECT_FALSE(Files().ImportExternalFile(Source(u"new.txt"_qs, "x"), QString()));
    EXPECT_FALSE(QFileInfo::exists(Ext() + Enc(u"new.txt"_qs)));
}

// Import on a locked folder asks for a password first; once the entered one
// opens the folder the import goes on, without asking again.
TEST_F(ExternalFilesTest, ImportOnALockedFolderAsksForThePasswordOnce) {
    WriteCheckFile(Ext(), u"pw-ext"_qs);
    TActualFolder ext = ExtNode();
    ASSERT_EQ(ext.Kind, kindExternalLocked);
    view.FilesToImport = {Source(u"a.txt"_qs, "aaa")};

    view.PasswordToEnter = u"wrong"_qs;
    Files().ImportExternal(ext);
    EXPECT_EQ(view.PasswordRequests, 1);
    EXPECT_EQ(Stored(), QStringList{QLatin1String(kCheckFileName)});
    EXPECT_EQ(ext.Kind, kindExternalLocked);

    view.PasswordToEnter = u"pw-ext"_qs;
    Files().ImportExternal(ext);
    EXPECT_EQ(view.PasswordRequests, 2);
    EXPECT_EQ(ext.Kind, kindExternalOpen);
    QByteArray plain;
    ASSERT_TRUE(DecryptFromBytes(ReadBytes(Ext() + Enc(u"a.txt"_qs)), u"pw-ext"_qs, plain));
    EXPECT_EQ(plain, "aaa");
}

// The same file opened twice: two copies, the second named with "1" in front;
// both offered at shutdown, the checked ones shredded, Cancel keeps the program.
TEST_F(ExternalFilesTest, EachOpeningMakesItsOwnTemporaryCopy) {
    WriteCheckFile(Ext(), u"pw-ext"_qs);
    AddSessionPassword(u"pw-ext"_qs);
    ASSERT_TRUE(Files().ImportExternalFile(Source(u"plan.txt"_qs, "the plan"), u"pw-ext"_qs));
    const TActualFolder ext = ExtNode();
    QDir(GetTempFolder()).removeRecursively();
    Files().OpenExternal(ext, u"plan.txt"_qs);
    Files().OpenExternal(ext, u"plan.txt"_qs);
    const QString temp = GetTempFolder();
    EXPECT_EQ(view.ShellOpened, (QStringList{temp + u"plan.txt"_qs, temp + u"1plan.txt"_qs}));
    EXPECT_EQ(*OpenedTempFiles, view.ShellOpened);
    EXPECT_EQ(ReadBytes(temp + u"1plan.txt"_qs), "the plan");

    // A file that does not decrypt opens nothing and says nothing.
    TActualFolder wrong = ext;
    wrong.FolderPassword = u"guess"_qs;
    Files().OpenExternal(wrong, u"plan.txt"_qs);
    EXPECT_EQ(view.ShellOpened.size(), 2);
    EXPECT_FALSE(QFileInfo::exists(temp + u"2plan.txt"_qs));
    EXPECT_TRUE(prompter.Warnings.isEmpty());

    view.TempFilesAnswer.reset();
    EXPECT_TRUE(Files().OfferTempFilesForShredding());
    EXPECT_EQ(view.TempFilesShown, (QStringList{u"plan.txt"_qs, u"1plan.txt"_qs}));
    EXPECT_TRUE(QFileInfo::exists(temp + u"plan.txt"_qs));

    view.TempFilesAnswer = QList<bool>{false, true};
    EXPECT_FALSE(Files().OfferTempFilesForShredding());
    EXPECT_TRUE(QFileInfo::exists(temp + u"plan.txt"_qs));
    EXPECT_FALSE(QFileInfo::exists(temp + u"1plan.txt"_qs));
}

// A temporary folder of the program's name that others could read is not
// used and not repaired: opening says why, and nothing decrypted is written.
TEST_F(ExternalFilesTest, AnOpenTemporaryFolderIsRefusedWithAClearWarning) {
    WriteCheckFile(Ext(), u"pw-ext"_qs);
    AddSessionPassword(u"pw-ext"_qs);
    ASSERT_TRUE(Files().ImportExternalFile(Source(u"plan.txt"_qs, "the plan"), u"pw-ext"_qs));
    const QString temp = dir.path + QStringLiteral("/vellumkeep-%1").arg(::geteuid());
    QDir(temp).removeRecursively();
    ASSERT_EQ(::mkdir(QFile::encodeName(temp).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(temp).constData(), 0755), 0);

    Files().OpenExternal(ExtNode(), u"plan.txt"_qs);
    EXPECT_TRUE(view.ShellOpened.isEmpty());
    ASSERT_EQ(prompter.Warnings.size(), 1);
    EXPECT_EQ(prompter.Warnings[0], u"Cannot use the temporary folder \""_qs + temp +
                                        u"\". Its mode is 0755, not 0700."_qs);
    EXPECT_TRUE(QDir(temp).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(temp).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// A name decoded from disk can be anything; it never leads a copy out of the
// temporary folder or the export folder.
TEST_F(ExternalFilesTest, ANameFromDiskNeverLeadsOutOfItsFolder) {
    WriteCheckFile(Ext(), u"pw-ext"_qs);
    AddSessionPassword(u"pw-ext"_qs);
    QByteArray cipher;
    ASSERT_TRUE(EncryptToBytes("escaped", u"pw-ext"_qs, cipher));
    PutBytes(Ext() + Enc(u"../escape.txt"_qs), cipher);
    EXPECT_TRUE(ListExternalFiles(Ext(), true).contains(u"../escape.txt"_qs));
    const TActualFolder ext = ExtNode();
    Files().OpenExternal(ext, u"../escape.txt"_qs);
    EXPECT_TRUE(view.ShellOpened.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(GetTempFolder() + u"../escape.txt"_qs));
    view.BrowseAnswer = exported;
    Files().ExportExternal(ext, {u"../escape.txt"_qs});
    EXPECT_FALSE(QFileInfo::exists(exported + u"../escape.txt"_qs));
}

// Export asks before replacing (Skip and Overwrite All only for several
// files), "Overwrite All" asks no more, "Cancel" ends the export.
TEST_F(ExternalFilesTest, ExportAsksBeforeReplacingAndFollowsTheAnswer) {
    using C = TOverwriteChoice;
    struct Case {
        const char* name;
        QStringList selected;
        std::deque<C> answers;
        QStringList asked;
        QStringList replaced;  // exported files now holding the folder's content
    };
    const Case cases[] = {
        {"skip", {u"a"_qs, u"b"_qs, u"c"_qs}, {C::Skip, C::Overwrite}, {u"c|several"_qs, u"b|several"_qs}, {u"b"_qs}},
        {"overwrite all", {u"a"_qs, u"b"_qs, u"c"_qs}, {C::OverwriteAll}, {u"c|several"_qs}, {u"b"_qs, u"c"_qs}},
        {"cancel", {u"a"_qs, u"b"_qs, u"c"_qs}, {C::Cancel}, {u"c|several"_qs}, {}},
        {"one file", {u"b"_qs}, {C::Overwrite}, {u"b|one"_qs}, {u"b"_qs}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        for (const QString& n : {u"a"_qs, u"b"_qs, u"c"_qs}) PutBytes(Ext() + n, "new " + n.toUtf8());
        PutBytes(exported + u"b"_qs, "old b");
        PutBytes(exported + u"c"_qs, "old c");
        QFile::remove(exported + u"a"_qs);
        view.BrowseAnswer = exported;
        view.Overwrites = c.answers;
        Files().ExportExternal(ExtNode(), c.selected);
        EXPECT_EQ(view.OverwriteQuestions, c.asked);
        for (const QString& n : {u"b"_qs, u"c"_qs})
            EXPECT_EQ(ReadBytes(exported + n), (c.replaced.contains(n) ? "new " : "old ") + n.toUtf8()) << n.toStdString();
        const bool aWritten = QString::fromLatin1(c.name) != u"cancel"_qs && c.selected.contains(u"a"_qs);
        EXPECT_EQ(QFileInfo::exists(exported + u"a"_qs), aWritten);
    }
}

// Rename never overwrites; the list shows the new name whatever happened.
TEST_F(ExternalFilesTest, RenameWarnsOnAClashAndTheListShowsTheNewName) {
    struct Case {
        bool protectedFolder;
        QString newName;
        bool renamed;
        QString warning;
    };
    const QString cannot =
        u"The file cannot be renamed because either the new name is too long or it uses invalid characters!"_qs;
    const Case cases[] = {
        {false, u"b.txt"_qs, false, cannot},
        {false, u"c.txt"_qs, true, {}},
        {true, u"b.txt"_qs, false, cannot},
        {true, u"c.txt"_qs, true, {}},
        {false, u"aux"_qs, false, u"The name cannot be used because it uses invalid characters!"_qs},
    };
    for (const Case& c : cases) {
        Restart();
        if (c.protectedFolder) WriteCheckFile(Ext(), u"pw-ext"_qs);
        const auto stored = [&](const QString& n) { return Ext() + (c.protectedFolder ? Enc(n) : n); };
        PutBytes(stored(u"a.txt"_qs), "a");
        PutBytes(stored(u"b.txt"_qs), "b");
        view.List = {u"a.txt"_qs, u"b.txt"_qs};
        view.Names = {Answer{c.newName}};
        Files().RenameExternal(ExtNode(), u"a.txt"_qs);
        EXPECT_EQ(view.NameQuestions, QStringList{u"Rename File|New Name:|a.txt|no kind"_qs});
        EXPECT_EQ(prompter.Warnings, c.warning.isEmpty() ? QStringList() : QStringList{c.warning});
        EXPECT_EQ(ReadBytes(stored(u"b.txt"_qs)), "b");
        EXPECT_EQ(QFileInfo::exists(stored(c.newName)) && ReadBytes(stored(c.newName)) == "a", c.renamed);
        const bool validName = c.newName != u"aux"_qs;
        EXPECT_EQ(view.List.first(), validName ? c.newName : u"a.txt"_qs);
    }
}

TEST_F(ExternalFilesTest, DeleteAsksWithTheWarningAndShredsWithoutTheTrash) {
    for (const QString& n : {u"a.txt"_qs, u"b.txt"_qs, u"c.txt"_qs}) PutBytes(Ext() + n, n.toUtf8());
    view.List = {u"a.txt"_qs, u"b.txt"_qs, u"c.txt"_qs};
    prompter.Answers = {false, true, true};
    Files().DeleteExternal(ExtNode(), {u"a.txt"_qs});
    Files().DeleteExternal(ExtNode(), {u"a.txt"_qs});
    Files().DeleteExternal(ExtNode(), {u"b.txt"_qs, u"c.txt"_qs});
    const QString warning =
        u"\rWARNING: External files cannot be recovered after its deletion, because they ARE NOT moved to the Trash"_qs;
    EXPECT_EQ(prompter.Questions, (QStringList{u"Do you want to delete the selected file?"_qs + warning,
                                               u"Do you want to delete the selected file?"_qs + warning,
                                               u"Do you want to delete the selected files"_qs + warning}));
    EXPECT_TRUE(Stored().isEmpty());
    EXPECT_TRUE(view.List.isEmpty());
    EXPECT_TRUE(Notes(Trash()).isEmpty());
}

// Turning protection on for plain files whose names the encoding would not give
// back (outside Latin-1) is refused before anything changes, naming the file.
TEST_F(ExternalFilesTest, ProtectionRefusesANameTheEncodingWouldChange) {
    PutBytes(Ext() + u"Price €.txt"_qs, "price list");
    PutBytes(Ext() + u"café.txt"_qs, "menu");
    const QStringList before = Stored();
    prompter.Warnings.clear();
    Protect(u"pw-ext"_qs);
    ASSERT_EQ(prompter.Warnings.size(), 1) << prompter.Warnings.join(u'|').toStdString();
    EXPECT_TRUE(prompter.Warnings.front().contains(u"Price €.txt"_qs)) << prompter.Warnings.front().toStdString();
    EXPECT_EQ(Stored(), before);
    EXPECT_EQ(ReadBytes(Ext() + u"Price €.txt"_qs), "price list");
    EXPECT_FALSE(QFileInfo::exists(CheckFileOf(Ext())));

    // Renamed, the same files are protected and come back under their names.
    ASSERT_TRUE(QFile::rename(Ext() + u"Price €.txt"_qs, Ext() + u"Price EUR.txt"_qs));
    prompter.Warnings.clear();
    Protect(u"pw-ext"_qs);
    EXPECT_TRUE(prompter.Warnings.isEmpty()) << prompter.Warnings.join(u'|').toStdString();
    EXPECT_TRUE(QFileInfo::exists(Ext() + Enc(u"café.txt"_qs)));
    EXPECT_TRUE(QFileInfo::exists(Ext() + Enc(u"Price EUR.txt"_qs)));
}
