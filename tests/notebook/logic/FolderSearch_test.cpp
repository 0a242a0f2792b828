// The folder search: every note of a folder decrypted and searched, rich text
// in its visible text, spreadsheets in their cells; Cancel keeps what was found.
#include "notebook/logic/FolderSearch.h"

#include <gtest/gtest.h>

#include "CommandFakes.h"
#include "platform/grid/GridStream.h"

using namespace notebook;

namespace {

// Tests the folder search on two levels: NoteContainsText directly on the bytes of one note, then
// TFolderSearch over notes stored on disk. The fake progress view records what the search reports
// and can stop it at one chosen position. A search gets its folder and titles from Init before
// Find is called. Its results stay in the object between calls, so later checks in a test build on
// the earlier ones.
class TFakeProgress : public IProgressView {
public:
    int CancelAt = -1;  // StepProgress answers false at this position
    int Max = 0, Last = -1, Ends = 0;
    void BeginProgress(const QString&, int maximum) override { Max = maximum; }
    bool StepProgress(int position) override {
        Last = position;
        return position != CancelAt;
    }
    void EndProgress() override { ++Ends; }
};

// The only filled cell is at column 2, row 3, so a match proves that the search goes beyond the
// first cell.
QByteArray Sheet(const QString& cell) {
    grid::TGridData g(5, 5);
    g.SetCells(2, 3, cell.toStdU16String());
    const auto bytes = grid::TGridStreamWriter::Write(g);
    // QByteArray copies the bytes, so the result outlives the local buffer.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

TEST(FolderSearchText, WholeWordCaseAndMarkup) {
    const QByteArray plan = "<html>\n<head><title>planning</title></head>\n<body><p>See the <b>plan</b>.</p></body>\n</html>\n";
    const QByteArray planning = "<html>\n<body><p>planning &amp; more</p></body>\n</html>\n";
    EXPECT_TRUE(NoteContainsText(plan, u"plan"_qs, false, true));
    // The last argument asks for whole words: "plan" inside "planning" counts only without it. The
    // argument before it makes the search case-sensitive.
    EXPECT_FALSE(NoteContainsText(planning, u"plan"_qs, false, true));
    EXPECT_TRUE(NoteContainsText(planning, u"plan"_qs, false, false));
    EXPECT_TRUE(NoteContainsText(planning, u"& more"_qs, false, false));  // references decoded
    EXPECT_FALSE(NoteContainsText(planning, u"amp"_qs, false, false));    // markup is no text
    // "title" occurs here only as a tag name.
    EXPECT_FALSE(NoteContainsText(plan, u"title"_qs, false, false));
    EXPECT_FALSE(NoteContainsText(plan, u"PLAN"_qs, true, false));
    EXPECT_TRUE(NoteContainsText(plan, u"PLAN"_qs, false, false));
    // Spreadsheets ignore whole word.
    EXPECT_TRUE(NoteContainsText(Sheet(u"planning"_qs), u"plan"_qs, false, true));
    EXPECT_FALSE(NoteContainsText(Sheet(u"planning"_qs), u"Plan"_qs, true, false));
    // Bytes that are neither a rich text note nor a grid stream never match, even when they equal
    // the text searched for.
    EXPECT_FALSE(NoteContainsText("garbage", u"garbage"_qs, false, false));
}

struct FolderSearchTest : testsupport::TNotebookOnDisk {};

TEST(FolderSearchText, OfferedForANoteFolderThatHoldsNotes) {
    EXPECT_TRUE(FolderSearchEnabled(kindNoteFolder, 1));
    EXPECT_FALSE(FolderSearchEnabled(kindNoteFolder, 0));
    for (int kind : {kindRoot, kindTrash, kindExternalOpen, kindExternalLocked}) EXPECT_FALSE(FolderSearchEnabled(kind, 5)) << kind;
}

TEST_F(FolderSearchTest, FindsEveryMatchAmongManyNotes) {
    MakeFolder(u"Box"_qs);
    const QString box = Folder(u"Box"_qs);
    QStringList titles, expected;
    for (int i = 0; i < 300; ++i) {
        const QString title = u"note %1"_qs.arg(i, 3, 10, QChar(u'0'));
        titles << title;
        // Hits are notes 3, 10, 17 up to 297, 43 in all. Since 7 is odd, they alternate between
        // rich text and spreadsheets.
        const bool hit = i % 7 == 3;
        if (hit) expected << title;
        if (i % 2) WriteNote(box, title, Html(hit ? u"a needle here"_qs : u"hay"_qs), kBuiltInPassPhrase);
        else WriteNote(box, title, Sheet(hit ? u"Needles"_qs : u"hay"_qs), kBuiltInPassPhrase);
    }
    TFakeProgress progress;
    TFolderSearch search(progress);
    search.Init(NodeFolder(u"Box"_qs), titles);
    EXPECT_EQ(search.Caption(), u"Search in Box/"_qs);
    // The text is trimmed first; with its blanks it would not match the cell "Needles".
    EXPECT_EQ(search.Find(u"  needle "_qs, false, false), TFolderSearchResult::Finished);
    EXPECT_EQ(search.ResultTitles(), expected);
    EXPECT_EQ(search.ResultFiles().size(), expected.size());
    EXPECT_EQ(progress.Max, 299);
    EXPECT_EQ(progress.Ends, 1);

    // Blank text keeps the results; Cancel keeps what was found before it.
    EXPECT_EQ(search.Find(u"   "_qs, false, false), TFolderSearchResult::Blank);
    EXPECT_EQ(search.ResultTitles(), expected);
    // The hits below position 100 are 3, 10 up to 94, so 14 titles remain.
    progress.CancelAt = 100;
    EXPECT_EQ(search.Find(u"needle"_qs, false, false), TFolderSearchResult::Cancelled);
    QStringList early;
    for (const QString& t : expected)
        if (titles.indexOf(t) < 100) early << t;
    EXPECT_EQ(search.ResultTitles(), early);
    // Three searches ran but progress ended twice: the blank one never opened it, the cancelled
    // one closed it.
    EXPECT_EQ(progress.Ends, 2);

    // A result deleted since cannot be opened.
    QFile::remove(search.ResultFiles().first());
    EXPECT_TRUE(search.OpenableResult(0).isEmpty());
    EXPECT_EQ(search.OpenableResult(1), search.ResultFiles()[1]);
}

TEST_F(FolderSearchTest, NotesUnderAnotherPasswordAreSimplyNotFound) {
    MakeFolder(u"Box"_qs);
    WriteNote(Folder(u"Box"_qs), u"secret"_qs, Html(u"needle"_qs), u"another password"_qs);
    WriteNote(Folder(u"Box"_qs), u"open"_qs, Html(u"needle"_qs), kBuiltInPassPhrase);
    TFakeProgress progress;
    TFolderSearch search(progress);
    search.Init(NodeFolder(u"Box"_qs), {u"secret"_qs, u"open"_qs, u"vanished"_qs});
    EXPECT_EQ(search.Find(u"needle"_qs, true, true), TFolderSearchResult::Finished);
    EXPECT_EQ(search.ResultTitles(), QStringList{u"open"_qs});
    // Neither the note under another password nor the title without a file stops the search, and
    // only one of the two counts as unreadable.
    EXPECT_EQ(search.Unreadable(), 1);
}

}  // namespace
