// Note files on disk: the content test, and what a damaged file may never do
// (load as a note, or be written over by the window that failed to load it).
#include "notebook/logic/NoteFile.h"

#include <gtest/gtest.h>

#include <QFile>

#include "TestSupport.h"
#include "notebook/logic/SharedRoutines.h"

using namespace notebook;
using namespace testsupport;

namespace {

const QByteArray kRichNote = "<html>\n<head><title>n</title></head>\n<body><p>A short note.</p></body>\n</html>\n";

struct NoteDocument : ::testing::Test {};

}  // namespace

TEST(NoteContent, KindComesFromTheFirstLineAfterAnyByteOrderMark) {
    struct Case {
        QByteArray plain;
        bool rich;
    };
    const Case cases[] = {
        {"<html>\n<body/>", true},
        {"<html lang=\"en\">", true},
        {"<htmlx", true},                          // only the first five characters count
        {"\xEF\xBB\xBF<html>\r\n<body/>", true},  // UTF-8 byte-order mark
        {" <html>", false},                        // a blank first: not rich text
        {"<HTML>", false},                         // the test is exact
        {"\n<html>", false},                       // on the first line
        {"\xEF\xBB<html>", false},                 // a broken mark is content
        {"TPF0\x01", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsRichTextContent(c.plain), c.rich) << c.plain.toStdString();
}

TEST_F(NoteDocument, RichTextIsHandedOnWithoutItsByteOrderMark) {
    TempDir dir;
    const QString file = dir / u"note"_qs;
    QString error;
    ASSERT_TRUE(WriteNoteFile(file, "\xEF\xBB\xBF" + kRichNote, u"pw"_qs, error));
    TNoteDocument doc;
    TNoteContent content;
    ASSERT_EQ(doc.Load(file, u"pw"_qs, content), TNoteReadResult::Ok);
    EXPECT_EQ(content.Kind, TNoteKind::RichText);
    EXPECT_EQ(content.Bytes, kRichNote);
}

TEST_F(NoteDocument, RoundTripAndKinds) {
    TempDir dir;
    const QString file = dir / u"note"_qs;
    TNoteDocument doc;
    QString error;
    ASSERT_TRUE(doc.Save(file, u"pw"_qs, kRichNote, error)) << error.toStdString();
    TNoteContent content;
    ASSERT_EQ(doc.Load(file, u"pw"_qs, content), TNoteReadResult::Ok);
    EXPECT_EQ(content.Kind, TNoteKind::RichText);
    EXPECT_EQ(content.Bytes, kRichNote);
    ASSERT_TRUE(doc.Save(file, u"pw"_qs, "TPF0\x01\x02", error));
    ASSERT_EQ(doc.Load(file, u"pw"_qs, content), TNoteReadResult::Ok);
    EXPECT_EQ(content.Kind, TNoteKind::Spreadsheet);
    EXPECT_EQ(content.Bytes, QByteArray("TPF0\x01\x02"));
    EXPECT_EQ(doc.Load(dir / u"missing"_qs, u"pw"_qs, content), TNoteReadResult::Unreadable);
    EXPECT_TRUE(content.Bytes.isEmpty());
}

// Every single damaged byte of a real note file is caught: the load fails, the
// window is left with nothing of the file, and saving from it afterwards leaves
// the damaged file exactly as it was (it may still be recoverable elsewhere).
TEST_F(NoteDocument, FileCorruptedAtEveryOffsetNeverLoadsAndIsNeverWrittenOver) {
    TempDir dir;
    const QString file = dir / u"note"_qs;
    QString error;
    ASSERT_TRUE(WriteNoteFile(file, kRichNote, u"pw"_qs, error));
    const QByteArray good = ReadBytes(file);
    ASSERT_GT(good.size(), 32);
    // The damaged bytes never load, and a save from the document leaves them as they are.
    auto neverLoadsNorWrittenOver = [&](const QByteArray& bad, const std::string& what) {
        ASSERT_TRUE(WriteBytes(file, bad));
        TNoteDocument doc;
        TNoteContent content;
        EXPECT_NE(doc.Load(file, u"pw"_qs, content), TNoteReadResult::Ok) << what;
        EXPECT_TRUE(content.Bytes.isEmpty()) << what;
        EXPECT_TRUE(doc.LoadFailed()) << what;
        EXPECT_FALSE(doc.Save(file, u"pw"_qs, "<html>\n<body>typed after the failure</body>\n</html>\n", error))
            << what;
        EXPECT_EQ(ReadBytes(file), bad) << what;
    };
    for (qsizetype at = 0; at < good.size(); ++at) {
        QByteArray bad = good;
        bad[at] = static_cast<char>(bad[at] ^ 0xFF);
        neverLoadsNorWrittenOver(bad, "flipped at " + std::to_string(at));
    }
    // Every truncation too.
    for (qsizetype size = 0; size < good.size(); ++size)
        neverLoadsNorWrittenOver(good.left(size), "cut to " + std::to_string(size));
}

// A wrong password is a failed load like damage: the stored note stays as it is.
TEST_F(NoteDocument, WrongPasswordLoadsNothingAndSavesNothing) {
    TempDir dir;
    const QString file = dir / u"note"_qs;
    QString error;
    ASSERT_TRUE(WriteNoteFile(file, kRichNote, u"pw"_qs, error));
    const QByteArray stored = ReadBytes(file);
    TNoteDocument doc;
    TNoteContent content;
    EXPECT_EQ(doc.Load(file, u"other"_qs, content), TNoteReadResult::NotDecrypted);
    EXPECT_FALSE(doc.Save(file, u"other"_qs, kRichNote, error));
    EXPECT_EQ(ReadBytes(file), stored);
    // A later load that succeeds lifts the guard.
    ASSERT_EQ(doc.Load(file, u"pw"_qs, content), TNoteReadResult::Ok);
    EXPECT_TRUE(doc.Save(file, u"pw"_qs, kRichNote, error));
}

// Content the window rejects after decrypting (a spreadsheet stream its reader
// refuses) counts as a failed load too.
TEST_F(NoteDocument, ContentTheWindowCannotShowIsNeverWrittenOver) {
    TempDir dir;
    const QString file = dir / u"note"_qs;
    QString error;
    ASSERT_TRUE(WriteNoteFile(file, "TPF0 damaged grid", u"pw"_qs, error));
    const QByteArray stored = ReadBytes(file);
    TNoteDocument doc;
    TNoteContent content;
    ASSERT_EQ(doc.Load(file, u"pw"_qs, content), TNoteReadResult::Ok);
    doc.ContentRejected();
    EXPECT_TRUE(doc.LoadFailed());
    EXPECT_FALSE(doc.Save(file, u"pw"_qs, "TPF0 new", error));
    EXPECT_EQ(ReadBytes(file), stored);
}

TEST(NoteWindowRules, ReloadAsksOnlyForAChangedNote) {
    TScriptedPrompter prompter;
    EXPECT_FALSE(ReloadWanted(false, prompter));
    EXPECT_TRUE(prompter.Questions.isEmpty());
    prompter.Answers = {false, true};
    EXPECT_FALSE(ReloadWanted(true, prompter));
    EXPECT_TRUE(ReloadWanted(true, prompter));
    EXPECT_EQ(prompter.Questions.size(), 2);
    EXPECT_NE(LoadFailureText(TNoteReadResult::Unreadable), LoadFailureText(TNoteReadResult::NotDecrypted));
}
