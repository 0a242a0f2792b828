// Importing text, CSV and HTML files as notes and exporting notes again.
#include "notebook/logic/ImportExport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <deque>
#include <tuple>
#include <vector>

#include "../../common/Command.h"
#include "CommandFakes.h"
#include "platform/grid/GridStream.h"
#include "notebook/logic/NameChecks.h"

using namespace notebook;
using testsupport::TempDir;

namespace {

// Tests the way of files into a notebook and out again, on real temporary folders. The fake view
// takes the place of the dialogs: a test sets files, target, format and answers before it runs a
// command, then reads the logged questions and refreshes. Imports are checked by reading the
// stored note back with its password, exports by the bytes of the file written. The view, the
// prompter and globals such as LastFolder carry over between the commands of one test, so the
// order of its steps matters. The rules for the export source and the file extension are static
// and are checked from tables.
class TFakeImportExportView : public IImportExportView {
public:
    QStringList Files;
    // Left empty, these stand for a cancelled dialog.
    QString ExportFolder, ExportFile;
    int Format = exportHtml;
    // Answers are used up from the front, one for each question, so a test queues exactly as many
    // as it expects questions.
    std::deque<TImportOverwrite> ImportAnswers;
    std::deque<TOverwriteChoice> ExportAnswers;
    QStringList Log;

    QStringList AskImportFiles(const QString&) override { return Files; }
    QStringList ExportProposals;
    QString AskExportFile(const QString& proposal) override {
        ExportProposals << proposal;
        return ExportFile;
    }
    QString AskExportFolder(const QString&) override { return ExportFolder; }
    int AskExportFormat(int) override { return Format; }
    TImportOverwrite AskImportOverwrite(const QString& text) override {
        Log << text;
        // A question the test did not plan for is answered No, which ends the import and so shows
        // up in the count.
        TImportOverwrite a = ImportAnswers.empty() ? TImportOverwrite::No : ImportAnswers.front();
        if (!ImportAnswers.empty()) ImportAnswers.pop_front();
        return a;
    }
    TOverwriteChoice AskExportOverwrite(const QString& title, bool) override {
        Log << u"overwrite "_qs + title;
        // Without a queued answer the export is cancelled, so no file is overwritten unless a test
        // says so.
        TOverwriteChoice a = ExportAnswers.empty() ? TOverwriteChoice::Cancel : ExportAnswers.front();
        if (!ExportAnswers.empty()) ExportAnswers.pop_front();
        return a;
    }
    bool SaveNoteWindow(const QString&) override { return true; }
    QString HtmlToText(const QString& html) override {
        QString t = html;
        // Tags are removed but references such as &amp; stay encoded, so tests that export text
        // need notes without them. Trimming drops the line breaks left around the tags.
        return t.remove(QRegularExpression(u"<[^>]*>"_qs)).trimmed();
    }
    void RefreshNoteList() override { Log << u"refresh"_qs; }
};

// Cuts at the last dot only, so "dots..txt" becomes "dots." and keeps the trailing dot that the
// name check has to refuse.
QString WithoutExt(const QString& name) { return name.left(name.lastIndexOf(u'.')); }

struct ImportExportTest : testsupport::TNotebookOnDisk {
    TFakeImportExportView ieview;
    TempDir src;
    TActualFolder folder;
    void SetUp() override {
        // The base goes first because the folder below takes its location, nb, from it.
        TNotebookOnDisk::SetUp();
        // The grid size for imported CSV files. It is set here so that the CSV test does not
        // depend on default preferences.
        AppPrefs.gridr = 20;
        AppPrefs.gridc = 10;
        folder.Location = nb;
        folder.FolderPassword = kBuiltInPassPhrase;
        folder.Kind = kindNoteFolder;
    }
    // Source files lie in a temporary folder of their own, apart from the notes. The returned path
    // is what the import dialog would deliver.
    QString Source(const QString& name, const QByteArray& bytes) {
        const QString f = src / name;
        testsupport::WriteBytes(f, bytes);
        return f;
    }
    // A spreadsheet note of 5 x 5 cells holding cells ((col, row) -> text).
    void WriteSheet(const QString& title, const std::vector<std::tuple<int, int, QString>>& cells) {
        grid::TGridData g(5, 5);
        for (const auto& [col, row, text] : cells) g.SetCells(col, row, text.toStdU16String());
        const auto stream = grid::TGridStreamWriter::Write(g);
        WriteNote(nb, title, QByteArray(reinterpret_cast<const char*>(stream.data()), stream.size()),
                  kBuiltInPassPhrase);
    }
    // Returns the number of notes imported, which most tests use to see where an import stopped.
    int Import(const QStringList& files, TImportExportCommands& commands) {
        ieview.Files = files;
        return commands.ImportNotes(folder);
    }
};

TEST_F(ImportExportTest, TextBecomesAnEscapedRichTextNote) {
    TImportExportCommands commands(ieview, prompter);
    // The extension is in capitals and must still be recognised. The lone byte E9 at the end is
    // not valid UTF-8, so the text is read as Windows-1252 and the note holds é as the two bytes
    // C3 A9.
    EXPECT_EQ(Import({Source(u"notes.TXT"_qs, "a <b> & \"c\"\r\n\r\nline 3\xe9")}, commands), 1);
    const auto note = NoteContent(nb, u"notes"_qs, kBuiltInPassPhrase);
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->startsWith("<html>\n"));
    EXPECT_TRUE(IsRichTextContent(*note));
    // Without the escaping, the "<b>" of the text file would turn into a tag and vanish from the
    // visible text.
    EXPECT_NE(note->indexOf("<p>a &lt;b&gt; &amp; &quot;c&quot;</p>"), -1) << note->constData();
    // Bytes that are no UTF-8 are read as Windows-1252.
    EXPECT_NE(note->indexOf("<p>line 3\xc3\xa9</p>"), -1) << note->constData();
    EXPECT_TRUE(note->endsWith("</body>\n</html>\n"));
    EXPECT_EQ(ieview.Log.last(), u"refresh"_qs);
}

TEST_F(ImportExportTest, HtmlGetsTheFirstLineTheReadersKnow) {
    // The byte order mark, the doctype and the attributes of the html tag are dropped, and the tag
    // is written in small letters on a line of its own. What follows it is kept as it was, so no
    // line break is added at the end.
    EXPECT_EQ(HtmlFileToNote("\xef\xbb\xbf<!DOCTYPE html>\n<HTML lang=\"en\"><body>x</body></html>"),
              QByteArray("<html>\n<body>x</body></html>"));
    // A file already in the note's form comes back unchanged.
    EXPECT_EQ(HtmlFileToNote("<html>\n<body>y</body>\n</html>\n"), QByteArray("<html>\n<body>y</body>\n</html>\n"));
    // A fragment without an html tag is wrapped in one.
    EXPECT_EQ(HtmlFileToNote("<p>bare</p>"), QByteArray("<html>\n<p>bare</p>\n</html>\n"));
    // "<htmlx>" is no html tag.
    EXPECT_TRUE(HtmlFileToNote("<htmlx>").startsWith("<html>\n<htmlx>"));
}

TEST_F(ImportExportTest, CsvBecomesASpreadsheetOfThePreferredSize) {
    QByteArray csv;
    // Each line has two fields, such as a0 and b,"q". The second needs its quotes because of the
    // comma, and its inner quotes are doubled. Thirty lines are more than the 20 rows of the grid
    // can take.
    for (int r = 0; r < 30; ++r) csv += "a" + QByteArray::number(r) + ",\"b,\"\"q\"\"\"\r\n";
    TImportExportCommands commands(ieview, prompter);
    EXPECT_EQ(Import({Source(u"data.csv"_qs, csv)}, commands), 1);
    const auto note = NoteContent(nb, u"data"_qs, kBuiltInPassPhrase);
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->startsWith("TPF0"));
    grid::TGridData g;
    grid::TGridStreamReader(reinterpret_cast<const rtl::Byte*>(note->constData()), note->size()).Read(g);
    EXPECT_EQ(g.RowCount(), 20);
    EXPECT_EQ(g.ColCount(), 10);
    // Row 0 and column 0 are not filled from the file, so the first field lands at column 1, row
    // 1.
    EXPECT_EQ(g.Cells(1, 1), u"a0");
    EXPECT_EQ(g.Cells(2, 1), u"b,\"q\"");
    // Of the 20 rows, 1 to 19 take data: line a0 is in row 1 and a18 in row 19. The lines a19 to
    // a29 are dropped without failing the import.
    EXPECT_EQ(g.Cells(1, 19), u"a18");  // cut to the grid
}

TEST_F(ImportExportTest, TitlesNamesAndTheOverwriteQuestion) {
    TImportExportCommands commands(ieview, prompter);
    const QString longName = QString(100, u'x') + u".txt"_qs;
    EXPECT_EQ(Import({Source(longName, "long")}, commands), 1);
    // The title is cut to 80 characters, not counting the extension.
    EXPECT_TRUE(NoteContent(nb, QString(80, u'x'), kBuiltInPassPhrase));

    WriteNote(nb, u"plan"_qs, Html(u"old"_qs), kBuiltInPassPhrase);
    // With plan and plan1 both taken, the automatic rename has to go on to plan2.
    WriteNote(nb, u"plan1"_qs, Html(u"old1"_qs), kBuiltInPassPhrase);
    const QString plan = Source(u"plan.txt"_qs, "new");
    // One answer is enough because the new name is not asked about again; a second question would
    // get No and the count would be 0.
    ieview.ImportAnswers = {TImportOverwrite::Retry};
    EXPECT_EQ(Import({plan}, commands), 1);
    EXPECT_TRUE(ieview.Log.contains(u"plan.txt already exists, do you want to overwrite it?\r\n(Click Retry to auto-rename it)"_qs));
    // A missing note reads as empty text here, so the check fails instead of using an empty
    // optional.
    EXPECT_NE(NoteContent(nb, u"plan2"_qs, kBuiltInPassPhrase).value_or("").indexOf("<p>new</p>"), -1);
    ieview.ImportAnswers = {TImportOverwrite::No};
    EXPECT_EQ(Import({plan, Source(u"other.txt"_qs, "o")}, commands), 0);  // No ends the import
    EXPECT_FALSE(NoteContent(nb, u"other"_qs, kBuiltInPassPhrase));
    ieview.ImportAnswers = {TImportOverwrite::Yes};
    EXPECT_EQ(Import({plan}, commands), 1);
    EXPECT_NE(NoteContent(nb, u"plan"_qs, kBuiltInPassPhrase).value_or("").indexOf("<p>new</p>"), -1);

    // An unsupported file stops the import there.
    EXPECT_EQ(Import({Source(u"a.txt"_qs, "a"), Source(u"image.png"_qs, "png"), Source(u"b.txt"_qs, "b")}, commands),
              1);
    // The count of 1 is a.txt: it stays imported although the import stopped at the image, and
    // b.txt is never reached.
    EXPECT_FALSE(NoteContent(nb, u"b"_qs, kBuiltInPassPhrase));
}

TEST(ImportExportSource, TheMainMenusExportWritesTheSelectionOrTheOpenNote) {
    using TSource = TImportExportCommands::TExportSource;
    // The kind of folder is decisive: outside a note folder nothing is exported, whatever is
    // selected or open. Inside one, the number of selected notes and the open window decide.
    const struct {
        int Kind, Selected;
        bool WindowActive, ShowsNote;
        TSource Expected;
    } cases[] = {
        {kindNoteFolder, 2, true, true, TSource::SelectedNotes},   // several win over the open note
        {kindNoteFolder, 1, false, false, TSource::SelectedNotes}, // one, no window: as several
        {kindNoteFolder, 1, true, true, TSource::ActiveNote},      // one, a window open: that window's note
        {kindNoteFolder, 0, true, true, TSource::ActiveNote},
        {kindNoteFolder, 0, true, false, TSource::Nothing},        // a window that shows no note
        {kindNoteFolder, 0, false, false, TSource::Nothing},
        {kindTrash, 3, true, true, TSource::Nothing},              // selected notes of the trash are not written
        {kindExternalOpen, 1, false, false, TSource::Nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Kind << " " << c.Selected << " " << c.WindowActive << " " << c.ShowsNote);
        EXPECT_EQ(TImportExportCommands::ExportNotesSource(c.Kind, c.Selected, c.WindowActive, c.ShowsNote), c.Expected);
    }
}

// The filter of the save dialog decides the format through the extension;
// an extension the user typed is kept, whatever the filter.
TEST(ImportExportSource, AnExportedNoteTakesTheExtensionOfTheFilterChosen) {
    EXPECT_TRUE(TImportExportCommands::ExportFileFilter(true).startsWith(u"HTML Files"_qs));
    EXPECT_TRUE(TImportExportCommands::ExportFileFilter(true).contains(u"Text Files (*.txt)"_qs));
    EXPECT_EQ(TImportExportCommands::ExportFileFilter(false), u"CSV Files (*.csv)"_qs);
    const QString html = u"HTML Files (*.html *.htm)"_qs, text = u"Text Files (*.txt)"_qs;
    // A spreadsheet gets .csv even when the text filter is chosen, and a rich text note gets .html
    // when no filter is known.
    const struct {
        QString File;
        bool TextNote;
        QString Filter, Expected;
    } cases[] = {
        {u"/n/plan"_qs, true, html, u"/n/plan.html"_qs},
        {u"/n/plan"_qs, true, text, u"/n/plan.txt"_qs},
        {u"/n/plan"_qs, true, QString(), u"/n/plan.html"_qs},
        {u"/n/sums"_qs, false, text, u"/n/sums.csv"_qs},
        {u"/n/plan.htm"_qs, true, text, u"/n/plan.htm"_qs},
        {u"/n/plan.doc"_qs, false, QString(), u"/n/plan.doc"_qs},
        {u"/n.d/plan"_qs, true, text, u"/n.d/plan.txt"_qs},  // a dot in a folder is no extension
        {QString(), true, html, QString()},                   // cancelled: nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File.toStdString() + " " + c.Filter.toStdString());
        EXPECT_EQ(TImportExportCommands::WithExportExtension(c.File, c.TextNote, c.Filter), c.Expected);
    }
}

// Titles that New and Rename refuse are saved under a substitute name and the
// user is told, as a note whose file cannot be written is.
TEST_F(ImportExportTest, ImportedTitlesPassTheSameNameCheckAsNewNotes) {
    TImportExportCommands commands(ieview, prompter);
    for (const QString& name : {u"a?b.txt"_qs, u"con.txt"_qs, u"Цена.txt"_qs, u"dots..txt"_qs}) {
        SCOPED_TRACE(name.toStdString());
        // Makes sure that each name really is one the check refuses; otherwise the import would
        // keep the title and the test would prove nothing about the substitute.
        ASSERT_FALSE(NameIsValid(WithoutExt(name)));
        prompter.Warnings.clear();
        // Every name ends up as "Untitled", so the note of the previous pass has to go, or the
        // import would meet an existing note.
        QDir(nb).removeRecursively();
        QDir().mkpath(nb);
        EXPECT_EQ(Import({Source(name, "body")}, commands), 1);
        EXPECT_NE(NoteContent(nb, u"Untitled"_qs, kBuiltInPassPhrase).value_or("").indexOf("<p>body</p>"), -1);
        // The whole list is compared, so the user must be warned exactly once for each import.
        EXPECT_EQ(prompter.Warnings, QStringList{QString::fromLatin1(kNotesRenamed)});
    }
}

// The proposal of "Save Note as HTML file" is the last folder and the title
// joined by one separator, however the folder was stored.
TEST_F(ImportExportTest, ExportProposesTheTitleInsideTheLastFolder) {
    WriteNote(nb, u"Café ü ÿ"_qs, Html(u"x"_qs), kBuiltInPassPhrase);
    // A stored folder may or may not end in a separator. "/" must not give "//", and an empty
    // folder must give the bare title, not a path in the root.
    const struct {
        QString Last, Proposal;
    } cases[] = {
        {u"/home/u/Documents"_qs, u"/home/u/Documents/Café ü ÿ"_qs},
        {u"/home/u/Documents/"_qs, u"/home/u/Documents/Café ü ÿ"_qs},
        {u"/"_qs, u"/Café ü ÿ"_qs},
        {QString(), u"Café ü ÿ"_qs},
    };
    TImportExportCommands commands(ieview, prompter);
    for (const auto& c : cases) {
        LastFolder = c.Last;
        ieview.ExportProposals.clear();
        // ExportFile is still empty, so the dialog counts as cancelled and ExportOne returns
        // false. The proposal has been recorded by then, and that is what the loop checks.
        EXPECT_FALSE(commands.ExportOne(NoteFileName(nb, u"Café ü ÿ"_qs), u"Café ü ÿ"_qs, kBuiltInPassPhrase));
        EXPECT_EQ(ieview.ExportProposals, QStringList{c.Proposal});
    }
    // Saved where it was proposed.
    TempDir out;
    LastFolder = out.path;
    ieview.ExportFile = out / u"Café ü ÿ.html"_qs;
    ASSERT_TRUE(commands.ExportOne(NoteFileName(nb, u"Café ü ÿ"_qs), u"Café ü ÿ"_qs, kBuiltInPassPhrase));
    EXPECT_EQ(ieview.ExportProposals.last(), out / u"Café ü ÿ"_qs);
    EXPECT_TRUE(QFileInfo::exists(out / u"Café ü ÿ.html"_qs));
    // After a successful export the folder is remembered with a trailing separator, though it was
    // set without one. This is why the table above covers both forms.
    EXPECT_EQ(LastFolder, out.path + u'/');
}

TEST_F(ImportExportTest, ExportingSeveralNotesAsText) {
    WriteNote(nb, u"one"_qs, Html(u"first"_qs), kBuiltInPassPhrase);
    WriteSheet(u"sheet"_qs, {{1, 1, u"x,y"_qs}, {2, 1, u"2"_qs}});
    TempDir out;
    // Only one.txt exists beforehand, so one question is expected and one answer is queued;
    // sheet.csv is new and is written unasked.
    testsupport::WriteBytes(out / u"one.txt"_qs, "existing");
    ieview.ExportFolder = out.path;
    ieview.Format = exportText;
    ieview.ExportAnswers = {TOverwriteChoice::Overwrite};
    TImportExportCommands commands(ieview, prompter);
    EXPECT_EQ(commands.ExportSelected(folder, {u"one"_qs, u"sheet"_qs}), 2);
    EXPECT_EQ(testsupport::ReadBytes(out / u"one.txt"_qs), QByteArray("first"));
    // A spreadsheet becomes CSV even though text was chosen. Only the used cells are written, not
    // all of the 5 x 5 grid, and only the field with a comma is quoted.
    EXPECT_EQ(testsupport::ReadBytes(out / u"sheet.csv"_qs), QByteArray("\"x,y\",2\r\n"));
    EXPECT_EQ(commands.LastExportFormat, exportText);
    // Cancel in the overwrite dialog ends the export.
    ieview.ExportAnswers = {TOverwriteChoice::Cancel};
    // The first run left both files in place, so the question comes at the first note already and
    // nothing is written.
    EXPECT_EQ(commands.ExportSelected(folder, {u"one"_qs, u"sheet"_qs}), 0);
}

TEST_F(ImportExportTest, ExportedCsvReadsBackInPython) {
    // The used cells span three columns and two rows, so the file needs empty fields to keep é in
    // its place.
    WriteSheet(u"sheet"_qs, {{1, 1, u"quote \" and, comma"_qs}, {3, 2, u"é"_qs}});
    TempDir out;
    QString error;
    TImportExportCommands commands(ieview, prompter);
    const QString file = commands.ExportNoteFile(NoteFileName(nb, u"sheet"_qs), kBuiltInPassPhrase,
                                                 out / u"sheet.html"_qs, exportHtml, error);
    // The caller asked for sheet.html, but the name returned is the one really written, with the
    // extension that suits a spreadsheet.
    ASSERT_EQ(file, out / u"sheet.csv"_qs) << error.toStdString();
    // Needs python3 on the search path. An independent reader checks the quoting and the UTF-8,
    // and newline='' leaves the line ends to the csv module.
    const auto r = vktest::RunCommand({"python3", "-c",
                                       "import csv,sys\nprint(list(csv.reader(open(sys.argv[1], encoding='utf-8', newline=''))))",
                                       file.toStdString()});
    EXPECT_EQ(r.OutLine(), "[['quote \" and, comma', '', ''], ['', '', 'é']]") << r.Err;
}

}  // namespace
