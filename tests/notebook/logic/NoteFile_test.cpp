// Note files on disk: the content test, and what a damaged file may never do
// (load as a note, or be written over by the window that failed to load it).
#include "notebook/logic/NoteFile.h"

#include <gtest/gtest.h>

#include <QFile>

#include "TestSupport.h"
#include "crypto/NoteCipher.h"
#include "notebook/logic/SharedRoutines.h"

using namespace notebook;
using namespace testsupport;

namespace {

QByteArray FileBytes(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void PutBytes(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

const QByteArray kRichNote = "<html>\n<head><title>n</title></head>\n<body><p>A short note.</p></body>\n</html>\n";

// Notes are written compressed, as the program always writes them: the
// compressed stream's check is what tells damage and a wrong password.
struct NoteDocument : ::testing::Test {
    void SetUp() override { crypto::CompressNotes = true; }
};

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
    const QByteArray good = FileBytes(file);
    ASSERT_GT(good.size(), 32);
    for (qsizetype at = 0; at < good.size(); ++at) {
        QByteArray bad = good;
        bad[at] = static_cast<char>(bad[at] ^ 0xFF);
        PutBytes(file, bad);
        TNoteDocument doc;
        TNoteContent content;
        EXPECT_NE(doc.Load(file, u"pw"_qs, content), TNoteReadResult::Ok) << "offset " << at;
        EXPECT_TRUE(content.Bytes.isEmpty()) << "offset " << at;
        EXPECT_TRUE(doc.LoadFailed());
        EXPECT_FALSE(doc.Save(file, u"pw"_qs, "<html>\n<body>typed after the failure</body>\n</html>\n", error))
            << "offset " << at;
        EXPECT_EQ(FileBytes(file), bad) << "offset " << at;
    }
    // Every truncation too.
    for (qsizetype size = 0; size < good.size(); ++size) {
        PutBytes(file, good.left(size));
        TNoteDocument doc;
        TNoteContent content;
        EXPECT_NE(doc.Load(file, u"pw"_qs, content), TNoteReadResult::Ok) << "size " << size;
        EXPECT_FALSE(doc.Save(file, u"pw"_qs, kRichNote, error)) << "size " << size;
        EXPECT_EQ(FileBytes(file), good.left(size)) << "size " << size;
    }
}

// A wrong password is a failed load like damage: the stored note stays as it is.
TEST_F(NoteDocument, WrongPasswordLoadsNothingAndSavesNothing) {
    TempDir dir;
    const QString file = dir / u"note"_qs;
    QString error;
    ASSERT_TRUE(WriteNoteFile(file, kRichNote, u"pw"_qs, error));
    const QByteArray stored = FileBytes(file);
    TNoteDocument doc;
    TNoteContent content;
    EXPECT_EQ(doc.Load(file, u"other"_qs, content), TNoteReadResult::NotDecrypted);
    EXPECT_FALSE(doc.Save(file, u"other"_qs, kRichNote, error));
    EXPECT_EQ(FileBytes(file), stored);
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
    const QByteArray stored = FileBytes(file);
    TNoteDocument doc;
    TNoteContent content;
    ASSERT_EQ(doc.Load(file, u"pw"_qs, content), TNoteReadResult::Ok);
    doc.ContentRejected();
    EXPECT_TRUE(doc.LoadFailed());
    EXPECT_FALSE(doc.Save(file, u"pw"_qs, "TPF0 new", error));
    EXPECT_EQ(FileBytes(file), stored);
}
