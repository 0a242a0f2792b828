/*
 * Checks the helper functions shared by the notebook logic: text formatting, event style markers,
 * name rules, shredding, temporary files, link opening and the search for passwords of encrypted
 * files. The fixture resets the globals, fills the name tables and installs a scripted prompter
 * that supplies the answers and records questions and warnings, so no dialog appears. File tests
 * work on real files in a temporary folder and use POSIX calls where permission bits, links or the
 * content of an unlinked file matter. Password tests store encrypted files there and let the
 * helpers try the entries of the shared session password list on them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

#include "crypto/NoteCipher.h"
#include "notebook/logic/NotebookNames.h"
#include "platform/rtl/Classes.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SharedRoutines.h"
#include "notebook/logic/ProgramState.h"
#include "tests/notebook/logic/TestSupport.h"

using namespace notebook;
using testsupport::TempDir;

namespace {

// Preferences, session passwords and the current folder are globals that the helpers read
// directly, so a test sets them up by assignment and relies on SetUp to begin from a known state.
class SharedRoutinesTest : public ::testing::Test {
protected:
    // The reset runs first, so it cannot undo the name tables or the prompter set after it.
    void SetUp() override {
        ResetGlobals();
        FillNameTables();
        SetPrompter(&FPrompter);
    }
    // The prompter is a member of the fixture and dies with it, so the global pointer to it is
    // cleared while the object still exists.
    void TearDown() override { SetPrompter(nullptr); }
    // Tests put replies into Answers and look at Questions and Warnings afterwards. It is
    // protected because a TEST_F body is a member of a class derived from the fixture.
    testsupport::TScriptedPrompter FPrompter;
};

using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Encrypts content under password into file, as notes and check files are stored.
void WriteEncrypted(const QString& file, const QByteArray& content, const QString& password) {
    rtl::TMemoryStream plain, cipher;
    plain.WriteBuffer(content.constData(), content.size());
    // A failing ASSERT leaves only this helper, before any file is saved; the calling test goes on
    // and then fails on the missing file.
    ASSERT_TRUE(crypto::EncryptNoteStream(plain, cipher, password.toStdU16String()));
    cipher.SaveToFile(file.toStdString());
}

}  // namespace

TEST_F(SharedRoutinesTest, DateAndColourFormatting) {
    // Day and month differ, so the order is visible in the result. The formatter takes the order
    // from AppPrefs at the time of the call, not from an argument.
    const double mar5 = rtl::EncodeDate(2017, 3, 5);
    AppPrefs.AgendaMontFirst = true;
    EXPECT_EQ(FormatShortDate(mar5), "3/5/2017");
    AppPrefs.AgendaMontFirst = false;
    EXPECT_EQ(FormatShortDate(mar5), "5/3/2017");
    EXPECT_EQ(FormatLongDate(true, mar5), "March 5, 2017");
    EXPECT_EQ(FormatLongDate(false, rtl::EncodeDate(2017, 1, 5)), "Jan 5, 2017");

    // Red sits in the lowest byte, so the number is 0x0080FF. ColorToHtml reorders the bytes to
    // red, green, blue and gives #FF8000; ColorToDialogHex prints the number as it is, without the
    // hash sign.
    const int orange = 255 | (128 << 8);  // red 255, green 128, blue 0
    EXPECT_EQ(ColorToHtml(orange), "#FF8000");
    EXPECT_EQ(ColorToDialogHex(orange), "0080FF");

    EXPECT_EQ(TwoDigits(7), "07");
    EXPECT_EQ(TwoDigits(12), "12");
    // On the 12-hour clock 13 becomes 01 and 12 stays 12, but midnight is shown as 00 and not as
    // 12. With the last argument false the time is left out altogether.
    AppPrefs.Agenda24h = false;
    EXPECT_EQ(FormatSlotCaption(13, 5, true), "E D I T 01:05");
    EXPECT_EQ(FormatSlotCaption(12, 0, true), "E D I T 12:00");
    EXPECT_EQ(FormatSlotCaption(0, 0, true), "E D I T 00:00");
    EXPECT_EQ(FormatSlotCaption(9, 30, false), "E D I T");
    AppPrefs.Agenda24h = true;
    EXPECT_EQ(FormatSlotCaption(13, 5, true), "E D I T 13:05");

    EXPECT_EQ(TextToHtmlLines("a\r\nb\nc"), "a<br>b<br>c");
    // Labels come out exactly 11 characters wide: "Title:" has 6 and gets 5 blanks, while a longer
    // text is cut after the eleventh character.
    EXPECT_EQ(PadLabel("Title:"), "Title:     ");
    EXPECT_EQ(PadLabel("A very long label"), "A very long");

    const double t = rtl::EncodeDateTime(2017, 3, 5, 14, 31, 59, 999);
    EXPECT_DOUBLE_EQ(StripSeconds(t), rtl::EncodeDateTime(2017, 3, 5, 14, 31, 0, 0));

    QStringList colours;
    AppPrefs.AgendaDefColor = 15915460;  // 0xF2D9C4
    // Fills eight entries, ColorA to ColorH. The first is the user's default colour in the
    // dialog's byte order, so the number appears in hex without swapping red and blue.
    SetCustomColors(colours);
    ASSERT_EQ(colours.size(), 8);
    EXPECT_EQ(colours[0], "ColorA=F2D9C4");
    EXPECT_EQ(colours[7], "ColorH=BDC9A9");
}

TEST_F(SharedRoutinesTest, StyleMarkerRoundTripsAndNestsItalicBoldSpan) {
    AppPrefs.AgendaDefColor = 0xFFFFFF;
    TMyNota n;
    // A note without bold or italic and in the default colour gets no marker, so its text is
    // stored unchanged.
    n.Color = AppPrefs.AgendaDefColor;
    EXPECT_EQ(EncodeEventStyle("Plain", n), "Plain");

    n.Bold = true;
    QString text = EncodeEventStyle("Meeting", n);
    // After the fixed marker come two digits, bold and then italic, so bold alone gives 10. The
    // colour is added only when it differs from the default, as in 11#FF0000 further down.
    EXPECT_EQ(text, "Meeting@#743_*/10");
    // Filled beforehand to show that decoding replaces both strings and does not append to them.
    // It also cuts the marker off the text it is given, so the caller's string changes.
    QString prefix = "x", suffix = "y";
    ASSERT_TRUE(DecodeEventStyle(text, prefix, suffix));
    EXPECT_EQ(text, "Meeting");
    EXPECT_EQ(prefix, "<b>");
    EXPECT_EQ(suffix, "</b>");

    n.Italic = true;
    n.Color = 255;  // red
    text = EncodeEventStyle("Party", n);
    EXPECT_EQ(text, "Party@#743_*/11#FF0000");
    ASSERT_TRUE(DecodeEventStyle(text, prefix, suffix));
    EXPECT_EQ(text, "Party");
    // Italic is the outermost tag, then bold, then the span; the suffix must close them in the
    // reverse order to keep the HTML well formed.
    EXPECT_EQ(prefix, "<i><b><span style=\"background-color: #FF0000;\">");
    EXPECT_EQ(suffix, "</span></b></i>");

    // Without a marker the function returns false and leaves its arguments alone, so a caller's
    // earlier prefix and suffix remain in force.
    QString none = "No style", p = "keep", s = "keep";
    EXPECT_FALSE(DecodeEventStyle(none, p, s));
    EXPECT_EQ(none, "No style");
    EXPECT_EQ(p, "keep");
}

TEST_F(SharedRoutinesTest, IsValidNameTable) {
    // Device names are refused in any case, but only as a whole name with at most one digit: LPT9
    // fails while lpt10 and con1 pass. A dot at the end is refused, one at the start is not.
    struct { const char16_t* name; bool valid; } cases[] = {
        {u"LPT9", false}, {u"Com1", false}, {u"notes.", false}, {u"a:b", false}, {u"..", false}, {u".", false},
        {u"con", false},  {u"NUL", false},  {u"a*b", false},    {u"a/b", false}, {u"a\\b", false}, {u"a|b", false},
        {u"a;b", false},  {u"a?b", false},  {u"a<b", false},    {u"a\"b", false},
        {u"lpt10", true}, {u"con1", true},  {u"My notes", true}, {u"Café", true}, {u".hidden", true},
        // Characters the name encoding cannot carry, and names too long to store.
        {u"Łódź", false},
    };
    for (auto c : cases) {
        FPrompter.Warnings.clear();
        EXPECT_EQ(IsValidName(QString::fromStdU16String(c.name)), c.valid) << QString::fromStdU16String(c.name).toStdString();
        // A refused name gives exactly one warning, raised by IsValidName itself; a caller that
        // added its own would tell the user twice.
        EXPECT_EQ(FPrompter.Warnings.size(), c.valid ? 0 : 1);
        if (!c.valid) {
            EXPECT_EQ(FPrompter.Warnings.value(0), "The name cannot be used because it uses invalid characters!");
        }
    }
    // The length limit lies somewhere between 80 and 200 characters; these two checks do not fix
    // the exact number.
    EXPECT_TRUE(IsValidName(QString(80, u'x')));
    EXPECT_FALSE(IsValidName(QString(200, u'x')));
}

TEST_F(SharedRoutinesTest, ShredFileOverwritesEverythingAndNeverGrows) {
    TempDir d;
    const QString f = d / "victim";
    // 3000 bytes do not fill a whole number of 4096-byte blocks, so the end of the file is a
    // partial block. It must be overwritten too, without rounding the size up.
    WriteBytes(f, QByteArray(3000, 'A'));
    const int fd = ::open(QFile::encodeName(f).constData(), O_RDONLY);  // keeps the inode readable after the unlink
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ShredFile(f));
    EXPECT_FALSE(QFileInfo::exists(f));
    struct stat st{};
    ASSERT_EQ(::fstat(fd, &st), 0);
    // The size read through the open descriptor must still be 3000: it would be larger if a pass
    // had written past the end, and 0 if the file had been truncated before the unlink.
    EXPECT_EQ(st.st_size, 3000);
    // Filled with zeros, so bytes that were not read cannot look like the expected 0xF0.
    QByteArray after(3000, '\0');
    ASSERT_EQ(::pread(fd, after.data(), 3000, 0), 3000);
    ::close(fd);
    EXPECT_EQ(after, QByteArray(3000, char(0xF0)));  // the last pass, tail included

    EXPECT_FALSE(ShredFile(d / "missing"));
    // A link goes; what it points to is not touched.
    WriteBytes(d / "kept", "kept content");
    ASSERT_EQ(::symlink(QFile::encodeName(d / "kept").constData(), QFile::encodeName(d / "link").constData()), 0);
    EXPECT_TRUE(ShredFile(d / "link"));
    // Asks about the link itself, because an existence check would follow it to its target.
    EXPECT_FALSE(QFileInfo(d / "link").isSymLink());
    EXPECT_EQ(ReadBytes(d / "kept"), "kept content");
    // A folder is not a file to shred.
    QDir().mkpath(d / "folder");
    EXPECT_FALSE(ShredFile(d / "folder"));
    EXPECT_TRUE(QFileInfo(d / "folder").isDir());
    const QString ro = d / "readonly";
    WriteBytes(ro, "x");
    QFile::setPermissions(ro, QFileDevice::ReadOwner);
    // Root is not bound by permission bits and could still open the file for writing, so the
    // refusal can be checked only for other users.
    if (::geteuid() != 0) {
        EXPECT_FALSE(ShredFile(ro));  // root writes anyway
    }
}

TEST_F(SharedRoutinesTest, ConfirmTargetFileAsksAndShredsOnlyOnYes) {
    TempDir d;
    // The name is passed by reference: the call replaces .txt with the wanted extension, so the
    // caller must go on with the changed name. As export.html does not exist yet, it returns true
    // without a question.
    QString name = d / "export.txt";
    EXPECT_TRUE(ConfirmTargetFile(name, ".html"));
    EXPECT_EQ(name, d / "export.html");
    WriteBytes(name, "old");
    FPrompter.Answers = {false};
    EXPECT_FALSE(ConfirmTargetFile(name, ".html"));
    // The question names the file without its folder. value(0) gives an empty string if nothing
    // was asked, so a missing question fails the comparison instead of reading outside the list.
    EXPECT_EQ(FPrompter.Questions.value(0), "Do you want to overwrite the file export.html?");
    EXPECT_EQ(ReadBytes(name), "old");
    FPrompter.Answers = {true};
    // After a yes the old file is already gone when the call returns, so a later failure to write
    // the new one cannot bring it back.
    EXPECT_TRUE(ConfirmTargetFile(name, ".html"));
    EXPECT_FALSE(QFileInfo::exists(name));
    QString empty;
    EXPECT_FALSE(ConfirmTargetFile(empty, ".html"));
}

TEST_F(SharedRoutinesTest, RandomTempFileNameIsFreshAndPrivate) {
    const QString a = RandomTempFileName(".mp3");
    const QFileInfo info(a);
    // Only a name is handed out, at least twelve letters from A to Y plus the extension. The file
    // is not created, which the next check confirms.
    EXPECT_TRUE(QRegularExpression("^[A-Y]{12,}\\.mp3$").match(info.fileName()).hasMatch()) << a.toStdString();
    EXPECT_FALSE(info.exists());
    EXPECT_EQ(info.absolutePath() + '/', GetTempFolder());
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(info.absolutePath()).constData(), &st), 0);
    // 0700 gives rights to the owner alone, so other users can neither list the folder nor open
    // files in it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(a, RandomTempFileName(".mp3"));
}

// A temporary folder of the program's name that is open to others, or a link,
// may be a trap: it is refused with a message naming it, and left as it was.
TEST_F(SharedRoutinesTest, ATempFolderThatIsNotPrivateIsRefusedNotRepaired) {
    TempDir d;
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(d.path));
    // Restores the variable on every way out, including the return of a failing ASSERT. It is
    // declared after the temporary folder and so destroyed before it, which means TMPDIR stops
    // pointing there before the folder object is destroyed.
    struct TRestore {
        QByteArray saved;
        ~TRestore() {
            if (saved.isNull()) qunsetenv("TMPDIR");
            else qputenv("TMPDIR", saved);
        }
    } restore{savedTmp};
    // The folder name carries the effective user id, so users sharing one temporary directory get
    // separate folders.
    const QString folder = d / QStringLiteral("vellumkeep-%1").arg(::geteuid());

    // The mode given to mkdir is reduced by the umask, so the chmod after it sets the exact 0755
    // that the error message must quote.
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    try {
        GetTempFolder();
        ADD_FAILURE() << "an open folder was used";
    } catch (const rtl::EFCreateError& e) {
        EXPECT_NE(std::string(e.what()).find(folder.toStdString()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("0755"), std::string::npos) << e.what();
    }
    // Asking for a file name goes through the same folder check and fails in the same way.
    EXPECT_THROW(RandomTempFileName(".mp3"), rtl::EFCreateError);
    struct stat st{};
    // The mode must still be 0755 after the refusal, which shows that the folder was not quietly
    // narrowed to 0700. The mask 07777 includes the special bits as well.
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    ASSERT_EQ(::rmdir(QFile::encodeName(folder).constData()), 0);
    // The target is a private folder of the same user, so being reached through a link is the one
    // thing left to refuse.
    QDir().mkpath(d / "elsewhere");
    ::chmod(QFile::encodeName(d / "elsewhere").constData(), 0700);
    ASSERT_EQ(::symlink(QFile::encodeName(d / "elsewhere").constData(), QFile::encodeName(folder).constData()), 0);
    EXPECT_THROW(GetTempFolder(), rtl::EFCreateError);

    // unlink removes the link and not its target. With the name free again the call creates the
    // folder itself and returns it with a final slash.
    ASSERT_EQ(::unlink(QFile::encodeName(folder).constData()), 0);
    EXPECT_EQ(GetTempFolder(), folder + u'/');
}

TEST_F(SharedRoutinesTest, ShellOpensOnlyWebLinksAndLocalFiles) {
    TempDir d;
    WriteBytes(d / "doc.pdf", "x");
    // An empty second column means the target is refused. Web links need a host, so
    // "http:relative" fails, and the scheme must stand at the front, so "#http:" at the end of a
    // file link does not help. Local files are given as full paths to an existing file; a file:
    // link, a relative name and a folder are turned down. Blanks around a link are dropped, and
    // the scheme and host come back in lower case.
    struct { QString target; QString opened; } cases[] = {
        {"  https://example.org/a?b=1  ", "https://example.org/a?b=1"},
        {"http://example.org", "http://example.org"},
        {"HTTP://EXAMPLE.ORG/", "http://example.org/"},
        {d / "doc.pdf", QUrl::fromLocalFile(d / "doc.pdf").toString()},
        {"", ""},
        {"file:///etc/passwd", ""},
        {"file:///usr/share/applications/x.desktop#http:", ""},
        {"javascript:alert(1)", ""},
        {"doc.pdf", ""},
        {d / "missing.pdf", ""},
        {d.path, ""},  // a folder is not a file
        {"http:relative", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ShellOpenUrl(c.target).toString(), c.opened) << c.target.toStdString();
}

TEST_F(SharedRoutinesTest, MissingResourceRaisesAndWritesNothing) {
    TempDir d;
    // The resource must be found before the target is created, or a failed call would leave an
    // empty file behind.
    EXPECT_THROW(ExtractResourceToFile("NOPE", "MP3", d / "out.mp3"), rtl::EFOpenError);
    EXPECT_FALSE(QFileInfo::exists(d / "out.mp3"));
}

TEST_F(SharedRoutinesTest, WritableFileNameProbeLeavesNothingBehind) {
    TempDir d;
    EXPECT_TRUE(IsWritableFileName(d / "probe.txt"));
    EXPECT_FALSE(QFileInfo::exists(d / "probe.txt"));
    // The folders of this path do not exist; the probe then answers false and shows the warning
    // itself.
    EXPECT_FALSE(IsWritableFileName(d / "no/such/folder/x.txt"));
    EXPECT_EQ(FPrompter.Warnings.value(0),
              "The file name is invalid either because it is too long or uses invalid characters!");
}

// ---------------------------------------------------------------------------
// Check files and entered passwords

TEST_F(SharedRoutinesTest, CheckFileAcceptsItsPasswordOnly) {
    TempDir d;
    // Takes the folder, not a file name, and stores the file there under kCheckFileName.
    WriteCheckFile(d.path, "secret");
    const QString check = d / kCheckFileName;
    EXPECT_TRUE(CheckFilePasswordOK("secret", check));
    // Case counts and blanks are not trimmed, so "Secret" and "secret " both fail to open the
    // file.
    EXPECT_FALSE(CheckFilePasswordOK("Secret", check));
    EXPECT_FALSE(CheckFilePasswordOK("secret ", check));
    EXPECT_FALSE(CheckFileHasNoPassword(check));
    // A blank password is refused without reading: even a missing file gives False.
    EXPECT_FALSE(CheckFilePasswordOK("   ", d / "missing"));

    // A folder without a password still has an encrypted check file, stored under the built-in
    // pass phrase. This call replaces the earlier file of the same name.
    WriteCheckFile(d.path, kBuiltInPassPhrase);
    EXPECT_TRUE(CheckFileHasNoPassword(check));
    // Existing check files hold this marker, and those without a password were encrypted with this
    // phrase, so changing either constant would make them fail. The sizes catch an edit that
    // alters the length.
    EXPECT_EQ(kCheckMarker.size(), 74);
    EXPECT_EQ(kBuiltInPassPhrase.size(), 29);
}

TEST_F(SharedRoutinesTest, FindSessionPasswordTriesEnteredPasswordsInOrder) {
    TempDir d;
    WriteCheckFile(d.path, "second");
    const QString check = d / kCheckFileName;
    QString pw = "stale";
    // In these tests the result is -1 for no matching password, 0 for a missing file and 1 for a
    // match. The password argument is overwritten in every case, so the stale text must be gone
    // even after a failure.
    EXPECT_EQ(FindSessionPassword(check, pw, false, false), -1);  // no passwords entered
    EXPECT_TRUE(pw.isEmpty());
    EXPECT_TRUE(AddSessionPassword("first"));
    EXPECT_TRUE(AddSessionPassword("second"));
    // A password already in the list is turned down with false, and the size stays 2.
    EXPECT_FALSE(AddSessionPassword("second"));
    EXPECT_EQ(SessionPasswords->size(), 2);
    EXPECT_EQ(FindSessionPassword(check, pw, false, false), 1);
    EXPECT_EQ(pw, "second");
    EXPECT_TRUE(FolderPasswordKnown(d.path));

    // The lookup depends on the current list alone: once the password is removed, the folder that
    // was open a moment ago counts as unknown again.
    SessionPasswords->removeLast();
    EXPECT_EQ(FindSessionPassword(check, pw, false, false), -1);
    EXPECT_TRUE(pw.isEmpty());
    EXPECT_FALSE(FolderPasswordKnown(d.path));

    // A missing file: the pass phrase, or nothing for the open External Files folder.
    EXPECT_EQ(FindSessionPassword(d / "none", pw, false, false), 0);
    EXPECT_EQ(pw, kBuiltInPassPhrase);
    // The empty result is checked with both the folder kind and the last argument set; with
    // neither, the same missing file gave the pass phrase.
    ActualFolder.Kind = kindExternalOpen;
    EXPECT_EQ(FindSessionPassword(d / "none", pw, false, true), 0);
    EXPECT_TRUE(pw.isEmpty());
}

TEST_F(SharedRoutinesTest, NotesInTheTrashAreFoundByTheirContentMarker) {
    TempDir d;
    // The third argument asks for the note test instead of the check marker: a decrypted text
    // counts as right when it begins like a rich note, with <html>, or like a grid, with TPF0.
    WriteEncrypted(d / "rich", "<html>\r\n<body>x</body>\r\n</html>", kBuiltInPassPhrase);
    WriteEncrypted(d / "grid", "TPF0\x01\x02", kBuiltInPassPhrase);
    WriteEncrypted(d / "locked", "TPF0\x01\x02", "mine");
    QString pw;
    // No password has been entered yet, so this match shows that the built-in pass phrase is tried
    // as well.
    EXPECT_EQ(FindSessionPassword(d / "rich", pw, true, false), 1);
    EXPECT_EQ(pw, kBuiltInPassPhrase);
    EXPECT_EQ(FindSessionPassword(d / "grid", pw, true, false), 1);
    EXPECT_EQ(FindSessionPassword(d / "locked", pw, true, false), -1);
    AddSessionPassword("mine");
    EXPECT_EQ(FindSessionPassword(d / "locked", pw, true, false), 1);
    EXPECT_EQ(pw, "mine");
}

// A UTF-8 byte-order mark in front of the first line (as a text editor may
// write one) belongs to no line: the marker and the note test see what follows it.
TEST_F(SharedRoutinesTest, ByteOrderMarkBeforeTheFirstLineIsSkipped) {
    TempDir d;
    const QByteArray bom = "\xEF\xBB\xBF";
    const QString check = d / kCheckFileName;
    // The mark is put in front before encryption, so it is part of the decrypted text and has to
    // be skipped after decrypting.
    WriteEncrypted(check, bom + kCheckMarker.toLatin1() + "\r\n", "secret");
    EXPECT_TRUE(CheckFilePasswordOK("secret", check));
    AddSessionPassword("secret");
    EXPECT_TRUE(FolderPasswordKnown(d.path));
    WriteEncrypted(check, bom + kCheckMarker.toLatin1() + "\r\n", kBuiltInPassPhrase);
    EXPECT_TRUE(CheckFileHasNoPassword(check));

    WriteEncrypted(d / "rich", bom + "<html>\r\n<body>x</body>\r\n</html>", kBuiltInPassPhrase);
    QString pw;
    EXPECT_EQ(FindSessionPassword(d / "rich", pw, true, false), 1);
    EXPECT_EQ(pw, kBuiltInPassPhrase);
    // Only a mark at the very start counts: anything else before the marker fails.
    WriteEncrypted(check, " " + kCheckMarker.toLatin1() + "\r\n", "secret");
    EXPECT_FALSE(CheckFilePasswordOK("secret", check));
}

TEST_F(SharedRoutinesTest, PasswordsOutsideTheAnsiCodePageAreRefused) {
    // An empty result means the password is accepted; otherwise the text is the reason for
    // refusing it. The euro sign passes because the Windows code page has it, although Latin-1
    // does not.
    EXPECT_TRUE(PasswordRefusal("Café €100").isEmpty());
    EXPECT_FALSE(PasswordRefusal(QString::fromUtf8("пароль")).isEmpty());
    // Sixteen units are used raw, whatever they are.
    EXPECT_TRUE(PasswordRefusal(QString::fromUtf8("пароль-пароль-ab")).isEmpty());
}
