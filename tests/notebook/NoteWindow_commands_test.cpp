// The note window's editing, printing and search commands, driven offscreen
// with scripted dialogs: formats that survive the encrypted note file, pages
// printed to PDF, and find and replace in rich text and in grid cells.
#include "notebook/NoteWindow.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QClipboard>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMimeData>
#include <QPrinter>
#include <QTextBlock>
#include <QTextList>
#include <QTextTable>

#include "TestSupport.h"
#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NoteTree.h"
#include "platform/gui/SpreadGrid.h"
#include "platform/gui/WPRichText.h"
#include "tests/common/Command.h"

using namespace notebook;
using namespace testsupport;

namespace {

// Runs a note window's formatting, table, picture, print, find and replace commands and checks the
// document, the grid or the saved file. SetUp sets global fonts and installs the prompter; Open
// then builds a window inside area whose dialog hooks answer Cancel until a test replaces them.
// Commands get their user input from these hooks and from the prompter, so a test scripts both
// before it calls a command. Plain reads the saved file back for byte comparisons, and FormatAt
// looks up the format of a piece of text. TearDown deletes the windows before it takes out the
// prompter, so they never outlive it.
struct NoteCommandsFixture : ::testing::Test {
    TempDir dir;
    TWindowPrompter prompter;
    // Owns the windows made by Open: addSubWindow takes them over, so tests hold plain pointers
    // and delete nothing.
    std::unique_ptr<QMdiArea> area;
    // Raised by the AskPrinter hook. A test that puts in its own hook has to count for itself.
    int printerAsked = 0;
    void SetUp() override {
        App();
        ResetGlobals();
        FontPrefs[0] = {u"DejaVu Sans"_qs, 10, false, false};
        // Entries 3 and 4 are the fonts Heading3 and Heading4 apply: tests below expect 16 points
        // bold italic from the one and 14 points from the other.
        FontPrefs[3] = {u"DejaVu Serif"_qs, 16, true, true};
        FontPrefs[4] = {u"DejaVu Serif"_qs, 14, false, false};
        SetPrompter(&prompter);
        area = std::make_unique<QMdiArea>();
    }
    void TearDown() override {
        area.reset();
        SetPrompter(nullptr);
        ResetGlobals();
    }
    // Opens the note called name in the temporary folder. A second call with the same name loads
    // what an earlier window saved there, which the round trip test needs. With isText false the
    // window holds a grid instead of the rich text editor.
    TNoteWindow* Open(const QString& name, bool isText = true) {
        auto* c = new TNoteWindow;
        area->addSubWindow(c);
        c->init(NoteFileName(dir.path, name), u"Work/"_qs + name, u"pw"_qs, kTagNote, isText);
        // No dialog ever shows: each question answers Cancel unless a test scripts it.
        c->Dialogs.AskColor = [](QColor&) { return false; };
        c->Dialogs.AskTable = [](int&, int&, bool&) { return false; };
        c->Dialogs.AskInsertColumns = [](int&, bool&) { return false; };
        c->Dialogs.AskPictureFile = [](QString&) { return false; };
        c->Dialogs.ShowLinkDialog = [](TLinkEntry&) { return false; };
        c->Dialogs.AskPrinter = [this](QPrinter&, bool) { ++printerAsked; return false; };
        return c;
    }
    // Reads the file on disk, not the editor, so saveDocu has to run first. EXPECT is used because
    // ASSERT needs a function returning void; after a failed read the test goes on with whatever
    // plain holds.
    QByteArray Plain(TNoteWindow* w) {
        QByteArray plain;
        EXPECT_EQ(ReadNoteFile(w->docfname, u"pw"_qs, plain), TNoteReadResult::Ok);
        return plain;
    }
    static void Type(TNoteWindow* w, const QString& text) { w->editorRTF->insertPlainText(text); }
    // textCursor returns a copy, but inserting through it changes the document, and the editor's
    // own cursor at the same place moves along into the new paragraph.
    static void NewParagraph(TNoteWindow* w) { w->editorRTF->textCursor().insertBlock(); }
    // Takes the first match from the start of the document, so the text must not occur earlier,
    // not even inside another word. The cursor ends behind the match and charFormat describes the
    // character before it, so the result is the format of the last letter found.
    static QTextCharFormat FormatAt(TNoteWindow* w, const QString& text) {
        const QTextCursor c = w->editorRTF->document()->find(text, 0, QTextDocument::FindCaseSensitively);
        EXPECT_FALSE(c.isNull()) << text.toStdString();
        return c.charFormat();
    }
};

// Encodes a small picture of one colour in memory: image.save writes through the buffer straight
// into bytes.
QByteArray Png(QColor color) {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The text of a PDF through pdftotext (poppler-utils); empty when the tool is missing.
std::string PdfText(const QString& file, int first = 0, int last = 0) {
    std::vector<std::string> argv = {"pdftotext", "-layout"};
    // A first page above 0 limits the output to pages first to last; otherwise the whole file is
    // read.
    if (first > 0) argv.insert(argv.end(), {"-f", std::to_string(first), "-l", std::to_string(last)});
    // The dash as output name sends the text to standard output, where RunCommand picks it up.
    argv.insert(argv.end(), {file.toStdString(), "-"});
    return vktest::RunCommand(argv).Out;
}

}  // namespace

TEST_F(NoteCommandsFixture, EveryKindOfFormattingATableAPictureAndALinkSurviveSaveAndReopen) {
    TNoteWindow* w = Open(u"Rich"_qs);
    const QString pictureFile = dir / u"pic.png"_qs;
    const QByteArray png = Png(Qt::darkGreen);
    ASSERT_TRUE(WriteBytes(pictureFile, png));
    // These four hooks fill in their arguments and return true, which stands for OK, so the
    // commands below run to their end.
    w->Dialogs.AskColor = [](QColor& c) { c = QColor(0xAA, 0x22, 0x33); return true; };
    w->Dialogs.AskTable = [](int& cols, int& rows, bool& border) { cols = 3; rows = 2; border = true; return true; };
    w->Dialogs.AskPictureFile = [&](QString& file) { file = pictureFile; return true; };
    // The blanks around the address are part of the case: the reopened link is expected without
    // them.
    w->Dialogs.ShowLinkDialog = [](TLinkEntry& e) { e = {u" https://example.org/x?a=1&b=2 "_qs, u"example"_qs}; return true; };

    // Each character command on text typed after it, then back to plain text.
    struct Style { int command; const char* text; };
    for (const Style& s : {Style{fcBold, "bold"}, Style{fcItalic, "italic"}, Style{fcUnderline, "underlined"},
                           Style{fcSub, "low"}, Style{fcSup, "high"}}) {
        // With nothing selected the command acts on what is typed next. The second call switches
        // it off again, so that the styles do not pile up from one word to the next.
        w->formattext(s.command, QString(), 0);
        Type(w, QString::fromUtf8(s.text));
        w->formattext(s.command, QString(), 0);
        Type(w, u" "_qs);
    }
    w->formattext(fcColor, QString(), 0);
    Type(w, u"red "_qs);
    w->formattext(fcFontName, u"DejaVu Sans Mono"_qs, 0);
    w->formattext(fcFontSize, QString(), 15);
    EXPECT_TRUE(w->combotimer.isActive());
    Type(w, u"mono"_qs);
    NewParagraph(w);
    Type(w, u"upper"_qs);
    // SelectRange takes a start and a length: the start of the paragraph and the 5 letters of
    // "upper".
    w->editorRTF->SelectRange(w->editorRTF->textCursor().block().position(), 5);
    w->FormatCommand(TCommand::UpperCase);
    w->FormatCommand(TCommand::SmallCaps);  // upper case off, small capitals on
    // Drops the selection; otherwise the new paragraph would replace "upper".
    w->editorRTF->moveCursor(QTextCursor::End);
    NewParagraph(w);
    Type(w, u"Heading three"_qs);
    w->FormatCommand(TCommand::Heading3);
    w->editorRTF->moveCursor(QTextCursor::End);
    NewParagraph(w);
    // The new paragraph carries on the character format of the heading, which would otherwise
    // reach "centred" too.
    w->editorRTF->setCurrentCharFormat(QTextCharFormat());
    Type(w, u"centred"_qs);
    w->formattext(fcCenter, QString(), 0);
    NewParagraph(w);
    w->formattext(fcRight, QString(), 0);
    Type(w, u"right"_qs);
    NewParagraph(w);
    // A new paragraph copies the paragraph format of the one before, so the right alignment has to
    // be undone before the list starts.
    w->formattext(fcLeft, QString(), 0);
    w->formattext(fcBullet, QString(), 0);
    Type(w, u"point one"_qs);
    // Inside a list the new paragraph becomes the next item, hence the count of 2 for the bullets
    // below.
    NewParagraph(w);
    Type(w, u"point two"_qs);
    NewParagraph(w);
    // Leaves the list carried over from "point two", so that "step one" starts a list of its own
    // with number 1 and the bullets stay at two items.
    w->FormatCommand(TCommand::ClearFormatting);
    w->formattext(fcNumbers, QString(), 0);
    Type(w, u"step one"_qs);
    NewParagraph(w);
    w->FormatCommand(TCommand::ClearFormatting);
    // Three steps in and one out leave indent level 2.
    w->formattext(fcIndent, QString(), 0);
    w->formattext(fcIndent, QString(), 0);
    w->formattext(fcIndent, QString(), 0);
    w->formattext(fcOutdent, QString(), 0);
    Type(w, u"indented"_qs);
    NewParagraph(w);
    w->FormatCommand(TCommand::ClearFormatting);
    w->formattext(fcInsertTable, QString(), 0);
    Type(w, u"cell"_qs);
    // Moves behind the table; without this the line, the picture and the link would go into the
    // cell.
    w->editorRTF->moveCursor(QTextCursor::End);
    w->formattext(fcInsertLine, QString(), 2);
    w->formattext(fcInsertImage, QString(), 0);
    EXPECT_EQ(LastPictureFolder, dir.path);
    Type(w, u" see "_qs);
    w->formattext(fcInsertLink, QString(), 0);
    Type(w, u" end"_qs);
    EXPECT_TRUE(w->changed);
    EXPECT_TRUE(prompter.Warnings.isEmpty()) << prompter.Warnings.join(u'\n').toStdString();

    ASSERT_TRUE(w->saveDocu());
    const QByteArray first = Plain(w);
    EXPECT_TRUE(first.startsWith("<html>\n<head>"));
    // The base64 text of the original bytes is in the note, so the picture was embedded as it
    // stood and not encoded anew.
    EXPECT_TRUE(first.contains("data:image/png;base64," + png.toBase64()));

    // A second window on the same file makes the checks below see what was loaded, not what the
    // first editor still holds.
    TNoteWindow* again = Open(u"Rich"_qs);
    ASSERT_FALSE(again->LoadFailed());
    EXPECT_FALSE(again->changed);
    ASSERT_TRUE(again->saveDocu());
    EXPECT_EQ(Plain(again), first);  // stable on a second save

    EXPECT_EQ(FormatAt(again, u"bold"_qs).fontWeight(), QFont::Bold);
    EXPECT_TRUE(FormatAt(again, u"italic"_qs).fontItalic());
    EXPECT_TRUE(FormatAt(again, u"underlined"_qs).fontUnderline());
    EXPECT_EQ(FormatAt(again, u"low"_qs).verticalAlignment(), QTextCharFormat::AlignSubScript);
    EXPECT_EQ(FormatAt(again, u"high"_qs).verticalAlignment(), QTextCharFormat::AlignSuperScript);
    EXPECT_EQ(FormatAt(again, u"red"_qs).foreground().color(), QColor(0xAA, 0x22, 0x33));
    EXPECT_EQ(FormatAt(again, u"mono"_qs).fontFamilies().toStringList(), QStringList{u"DejaVu Sans Mono"_qs});
    EXPECT_EQ(FormatAt(again, u"mono"_qs).fontPointSize(), 15);
    // Capitalization is a single property of the format, so small capitals take the place of the
    // upper case set before.
    EXPECT_EQ(FormatAt(again, u"upper"_qs).fontCapitalization(), QFont::SmallCaps);
    const QTextCharFormat heading = FormatAt(again, u"Heading three"_qs);
    // Size, weight and slant come from FontPrefs[3] as set in SetUp.
    EXPECT_EQ(heading.fontPointSize(), 16);
    EXPECT_EQ(heading.fontWeight(), QFont::Bold);
    EXPECT_TRUE(heading.fontItalic());
    QTextDocument* doc = again->editorRTF->document();
    EXPECT_TRUE(doc->find(u"centred"_qs).blockFormat().alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(doc->find(u"right"_qs).blockFormat().alignment() & Qt::AlignRight);
    const QTextList* bullets = doc->find(u"point two"_qs).currentList();
    ASSERT_NE(bullets, nullptr);
    EXPECT_EQ(bullets->format().style(), QTextListFormat::ListDisc);
    EXPECT_EQ(bullets->count(), 2);
    const QTextList* steps = doc->find(u"step one"_qs).currentList();
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(steps->itemText(doc->find(u"step one"_qs).block()), u"1."_qs);
    EXPECT_EQ(doc->find(u"indented"_qs).blockFormat().indent(), 2);
    // A twip is 1/1440 inch, so 360 twips are a quarter inch, or 24 pixels at 96 per inch.
    EXPECT_DOUBLE_EQ(doc->indentWidth(), 24.0);  // 360 twips
    const QTextTable* table = doc->find(u"cell"_qs).currentTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->columns(), 3);
    EXPECT_EQ(table->rows(), 2);
    // 50 / 1440 * 96 is about 3.3, which ends up as 3.
    EXPECT_EQ(table->format().cellPadding(), 3);  // 50 twips
    EXPECT_EQ(FormatAt(again, u"example"_qs).anchorHref(), u"https://example.org/x?a=1&b=2"_qs);
    // " end" was typed right behind the link and must not become part of it.
    EXPECT_FALSE(FormatAt(again, u"end"_qs).isAnchor());
    EXPECT_EQ(first.count("<hr"), 1);
}

TEST_F(NoteCommandsFixture, CancelledDialogsAndRefusedCommandsLeaveTheNoteAsItWas) {
    TNoteWindow* w = Open(u"Plain"_qs);
    Type(w, u"text"_qs);
    ASSERT_TRUE(w->saveDocu());
    const QByteArray saved = Plain(w);
    w->formattext(fcColor, QString(), 0);      // colour dialog cancelled
    w->formattext(fcInsertLink, QString(), 0);  // link dialog cancelled
    // The save above cleared the flag, so a true here would come from one of the cancelled
    // commands.
    EXPECT_FALSE(w->changed);

    // A link whose text is blank is refused with the warning and shown again.
    int shown = 0;
    // The first call hands in a blank text. The second finds the address still filled in, so the
    // user would only have to mend the text, and cancels, which leaves shown at 2.
    w->Dialogs.ShowLinkDialog = [&](TLinkEntry& e) {
        if (++shown == 1) {
            e = {u"https://example.org"_qs, u"  "_qs};
            return true;
        }
        EXPECT_EQ(e.Url, u"https://example.org"_qs);
        return false;
    };
    w->InsertALink();
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(prompter.Warnings, QStringList{QString::fromUtf8(kInvalidLink)});
    EXPECT_FALSE(w->changed);

    // Table commands outside a table: each says what to select, nothing changes.
    prompter.Warnings.clear();
    prompter.Texts = {u"2"_qs};
    // Going by their warnings, 1 inserts rows, 2 inserts columns, 3 merges cells and 4 deletes a
    // row. Command 2 warns although its hook answers Cancel.
    for (int n : {1, 2, 3, 4}) w->TableCommand(n);
    EXPECT_EQ(prompter.Warnings,
              (QStringList{QString::fromUtf8(kSelectTableForRows), QString::fromUtf8(kSelectTableForColumns),
                           QString::fromUtf8(kSelectCellsToMerge), QString::fromUtf8(kSelectRowToDelete)}));
    // Only command 1 puts a question to the prompter, so one scripted answer is enough. It is
    // asked even though the cursor stands outside a table.
    EXPECT_EQ(prompter.Asked, QStringList{u"Insert Rows|How Many?|1"_qs});
    // A count that is not a number cancels silently.
    prompter.Warnings.clear();
    prompter.Texts = {u"many"_qs};
    w->TableCommand(1);
    // Not even the warning about the missing table appears: the unusable count ends the command
    // first.
    EXPECT_TRUE(prompter.Warnings.isEmpty());

    // A picture file that is no picture (or no regular file) is refused.
    w->Dialogs.AskPictureFile = [](QString& file) { file = u"/dev/zero"_qs; return true; };
    w->formattext(fcInsertImage, QString(), 0);
    EXPECT_EQ(prompter.Warnings, QStringList{QString::fromUtf8(kPictureNotInserted)});
    EXPECT_EQ(w->editorRTF->toPlainText(), u"text"_qs);

    // While the tools follow the editor, commands are ignored.
    w->fupdating = true;
    w->formattext(fcBold, QString(), 0);
    w->FormatCommand(TCommand::ClearFormatting);
    w->fupdating = false;
    // The bold command came while fupdating was set, so the format for new text must not have
    // turned bold.
    EXPECT_NE(w->editorRTF->currentCharFormat().fontWeight(), QFont::Bold);
    EXPECT_TRUE(w->saveDocu());
    // Equal bytes show that the refused commands left no trace in the note, which the changed flag
    // alone would not prove.
    EXPECT_EQ(Plain(w), saved);
}

TEST_F(NoteCommandsFixture, TableRowsAndColumnsGrowThroughTheirDialogs) {
    TNoteWindow* w = Open(u"Table"_qs);
    w->Dialogs.AskTable = [](int& cols, int& rows, bool& border) { cols = 2; rows = 1; border = false; return true; };
    w->Dialogs.AskInsertColumns = [](int& count, bool& before) { count = 2; before = true; return true; };
    w->TableCommand(fcInsertTable);
    // A new table leaves the cursor inside it. The row and column commands below depend on that,
    // and since they change the table in place, this pointer keeps showing its current size.
    QTextTable* table = w->editorRTF->textCursor().currentTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->format().border(), 0);
    // The blanks around the number are tolerated: 1 row plus 3 gives 4.
    prompter.Texts = {u" 3 "_qs};
    w->TableCommand(1);
    EXPECT_EQ(table->rows(), 4);
    // The hook asks for 2 more columns, so 2 become 4.
    w->TableCommand(2);
    EXPECT_EQ(table->columns(), 4);
    // Removes the one row the cursor is in: 4 rows become 3.
    w->TableCommand(4);
    EXPECT_EQ(table->rows(), 3);
    EXPECT_TRUE(prompter.Warnings.isEmpty());
}

TEST_F(NoteCommandsFixture, ReadOnlyWindowsAreNeverFormatted) {
    auto* help = new TNoteWindow;
    area->addSubWindow(help);
    // Open is not used because it makes windows tagged kTagNote with a file and a password, while
    // help has neither.
    help->init(QString(), u"Vellumkeep Help"_qs, QString(), kTagHelp, true);
    help->LoadHelp("<html><body><p>help text</p></body></html>");
    const QString before = help->editorRTF->document()->toHtml();
    // With the whole text selected, a command that got through would change the HTML compared
    // below.
    help->editorRTF->selectAll();
    help->formattext(fcBold, QString(), 0);
    help->FormatCommand(TCommand::Heading1);
    help->FormatCommand(TCommand::ClearFormatting);
    help->EditCommand(TCommand::Delete);
    help->EditCommand(TCommand::Cut);
    EXPECT_EQ(help->editorRTF->document()->toHtml(), before);
    EXPECT_FALSE(help->changed);
}

TEST_F(NoteCommandsFixture, WordCountAndPastedPictures) {
    TNoteWindow* w = Open(u"Count"_qs);
    Type(w, u"two words"_qs);
    NewParagraph(w);
    NewParagraph(w);
    w->editorRTF->selectAll();
    w->ShowWordCount();
    // "two words" has 9 characters with its blank. The two empty paragraphs behind it add nothing
    // to the character count or to the paragraph count.
    EXPECT_EQ(prompter.Informations, QStringList{u"Word Count: 2\nCharacter Count: 9\nParagraph Count: 1"_qs});

    // A picture alone on the clipboard goes in as a JPEG picture.
    w->editorRTF->moveCursor(QTextCursor::End);
    QImage image(5, 5, QImage::Format_ARGB32);
    // Half transparent, which JPEG cannot store, so pasting has to give up the alpha channel.
    image.fill(QColor(0, 0, 255, 128));
    QGuiApplication::clipboard()->setImage(image);
    EXPECT_TRUE(w->EditState().Clipboard.Picture);
    w->EditCommand(TCommand::Paste);
    EXPECT_TRUE(w->editorRTF->SaveToBytes(gui::TWPFormat::HTML).contains("data:image/jpeg;base64,"));
    // With HTML beside it, the editor pastes the HTML.
    auto* both = new QMimeData;
    both->setImageData(image);
    both->setHtml(u"<b>pasted</b>"_qs);
    QGuiApplication::clipboard()->setMimeData(both);
    w->EditCommand(TCommand::Paste);
    EXPECT_EQ(FormatAt(w, u"pasted"_qs).fontWeight(), QFont::Bold);
    EXPECT_TRUE(w->changed);
    // The clipboard belongs to the application and not to the fixture, so the HTML would still be
    // there for later tests.
    QGuiApplication::clipboard()->clear();
}

TEST_F(NoteCommandsFixture, PrintingToPdfGivesPagesHoldingTheText) {
    TNoteWindow* w = Open(u"Printed"_qs);
    Type(w, u"Quarterly totals"_qs);  // no "fi": the PDF would hold its ligature
    // With the title this makes 151 paragraphs, more than one page holds.
    for (int i = 1; i <= 150; ++i) {
        NewParagraph(w);
        Type(w, u"line %1 of the report"_qs.arg(i));
    }
    const QString pdf = dir / u"note.pdf"_qs;
    {
        // The inner scope destroys the printer before the file is read.
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        w->PrintTo(printer);
    }
    const int pages = PdfPages(pdf);
    EXPECT_GE(pages, 2);
    // Without pdftotext the text checks are skipped and do not fail; the page counts are checked
    // either way.
    const bool haveTool = vktest::HaveTool("pdftotext");
    if (haveTool) {
        const std::string text = PdfText(pdf);
        EXPECT_NE(text.find("Quarterly totals"), std::string::npos);
        // The last line typed must be there, so printing went on to the end of the note.
        EXPECT_NE(text.find("line 150 of the report"), std::string::npos);
    }
    // A page range prints those pages only.
    const QString second = dir / u"second.pdf"_qs;
    {
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(second);
        // Both ends of the range are included, so 2 to 2 is one page.
        printer.setFromTo(2, 2);
        w->PrintTo(printer);
    }
    EXPECT_EQ(PdfPages(second), 1);
    if (haveTool) {
        const std::string text = PdfText(second);
        // The title stands on page 1. Its absence shows that the single page is really the second
        // one.
        EXPECT_EQ(text.find("Quarterly totals"), std::string::npos);
        EXPECT_NE(text.find("of the report"), std::string::npos);
    }
    // "Print..." asks the print dialog with page numbers for rich text.
    bool pageRange = false;
    // Notes the range argument and then cancels, so nothing is printed. It replaces the hook from
    // Open and therefore has to raise the counter itself.
    w->Dialogs.AskPrinter = [&](QPrinter&, bool range) { pageRange = range; ++printerAsked; return false; };
    w->PrintNote();
    // Exactly 1, so the two PrintTo calls above went straight to their printer without asking.
    EXPECT_EQ(printerAsked, 1);
    EXPECT_TRUE(pageRange);
}

TEST_F(NoteCommandsFixture, FindAndReplaceInRichText) {
    // One search: the cursor goes to cursor, find is looked up with options, and foundAt is where
    // the selection must then start. The three options are match case, whole word and backwards,
    // in this order.
    struct Case {
        const char* what;
        const char16_t* text;
        int cursor;  // where the cursor stands before the search
        const char16_t* find;
        TFindOptions options;
        int foundAt;  // -1: not found, the selection stays
    };
    // Positions count from 0 and a paragraph end takes up one. In the first row "party" holds art
    // at 1 and "artist" at 6, but only the art behind the bracket, at 14, stands alone. Backwards,
    // a match counts if it starts before the cursor: from 7 in "art art art" that is 4, and from 2
    // in "art art" it is 0, though the cursor is inside that word.
    const Case cases[] = {
        {"whole word skips longer words", u"party artist (art)", 0, u"art", {false, true, false}, 14},
        {"the apostrophe ends a word", u"artist art's", 0, u"art", {false, true, false}, 7},
        {"without whole word the first match", u"party art", 0, u"art", {false, false, false}, 1},
        {"case", u"Art ART art", 0, u"art", {true, false, false}, 8},
        {"ignoring case", u"xx ART", 0, u"art", {false, false, false}, 3},
        {"forward from the cursor", u"art art art", 5, u"art", {false, false, false}, 8},
        {"backwards from the cursor", u"art art art", 7, u"art", {false, false, true}, 4},
        {"backwards from inside a word finds it", u"art art", 2, u"art", {false, false, true}, 0},
        {"backwards from the start", u"art art", 0, u"art", {false, false, true}, -1},
        {"a paragraph end ends a word", u"one art\nart two", 0, u"art", {false, true, false}, 4},
        {"nothing left", u"art", 3, u"art", {false, false, false}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TNoteWindow* w = Open(QString::fromUtf8(c.what).left(20));
        const QStringList paragraphs = QString::fromUtf16(c.text).split(u'\n');
        for (int i = 0; i < paragraphs.size(); ++i) {
            if (i > 0) NewParagraph(w);
            Type(w, paragraphs[i]);
        }
        // Length 0 places the cursor without a selection, so one seen afterwards comes from the
        // search.
        w->editorRTF->SelectRange(c.cursor, 0);
        const QString find = QString::fromUtf16(c.find);
        EXPECT_EQ(w->FindText(find, c.options), c.foundAt >= 0);
        const QTextCursor sel = w->editorRTF->textCursor();
        if (c.foundAt >= 0) {
            EXPECT_EQ(sel.selectionStart(), c.foundAt);
            EXPECT_EQ(sel.selectedText().toLower(), find.toLower());
        } else {
            // A failed search neither selects anything nor moves the cursor.
            EXPECT_FALSE(sel.hasSelection());
            EXPECT_EQ(sel.position(), c.cursor);
        }
    }
}

TEST_F(NoteCommandsFixture, ReplaceInRichTextNeverRescansAndUndoesAsOne) {
    struct Case { const char16_t* text; const char16_t* find; const char16_t* replace; bool matchCase, wholeWord, all; const char16_t* result; };
    // The search goes on behind the text just put in: the three a of "banana" give "baanaanaa",
    // while a rescan would keep finding the new ones. Ignoring case, the second row turns "Banana"
    // into "BANANa", as its last a belongs to no match. Matching case, the third row leaves
    // "Banana" alone and changes only the two AN of "BANANA".
    const Case cases[] = {
        {u"banana", u"a", u"aa", true, false, true, u"baanaanaa"},
        {u"Banana BANANA", u"an", u"AN", false, false, true, u"BANANa BANANA"},
        {u"Banana BANANA", u"AN", u"x", true, false, true, u"Banana BxxA"},
        {u"art party (art) art's", u"art", u"ART", false, true, true, u"ART party (ART) ART's"},
        {u"a-b--c", u"-", u"+", true, false, true, u"a+b++c"},
        {u"one one one", u"one", u"two", true, false, false, u"two one one"},  // the next match only
        {u"none here", u"zzz", u"y", true, false, true, u"none here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        TNoteWindow* w = Open(u"Replace"_qs);
        // The windows share one file name, so from the second round on this one loads the text
        // saved before; it has to go first.
        w->editorRTF->clear();
        Type(w, QString::fromUtf16(c.text));
        // Saving clears the changed flag, so the check after the replacement sees only what
        // ReplaceText did.
        ASSERT_TRUE(w->saveDocu());
        EXPECT_FALSE(w->changed);
        w->editorRTF->SelectRange(0, 0);
        w->ReplaceText(QString::fromUtf16(c.find), QString::fromUtf16(c.replace), c.matchCase, c.wholeWord, c.all);
        EXPECT_EQ(w->editorRTF->toPlainText(), QString::fromUtf16(c.result));
        EXPECT_TRUE(w->changed);  // replacing marks the note changed, found or not
        // Where nothing was replaced, undo would take back something else, such as the typing.
        if (QString::fromUtf16(c.result) != QString::fromUtf16(c.text)) {
            // One undo has to restore the whole text, so the replacements of one call must form a
            // single undo step.
            w->editorRTF->undo();
            EXPECT_EQ(w->editorRTF->toPlainText(), QString::fromUtf16(c.text));
        }
    }
    // Replacing one at a time selects the next match each time.
    TNoteWindow* w = Open(u"Steps"_qs);
    Type(w, u"cat cat cat"_qs);
    w->editorRTF->SelectRange(0, 0);
    // With nothing selected this replaces the first match right away and selects the next, at 4.
    // The second call replaces that one and leaves the third cat.
    w->ReplaceText(u"cat"_qs, u"dog"_qs, true, false, false);
    EXPECT_EQ(w->editorRTF->textCursor().selectionStart(), 4);
    w->ReplaceText(u"cat"_qs, u"dog"_qs, true, false, false);
    EXPECT_EQ(w->editorRTF->toPlainText(), u"dog dog cat"_qs);
}

TEST_F(NoteCommandsFixture, FindAndReplaceInGridCells) {
    // Columns and rows count from 1 with the column first, so 2, 1 is B1. Where found is false,
    // foundCol and foundRow repeat the start, as the current cell must not move.
    struct Case {
        const char* what;
        int col, row;  // current cell
        const char16_t* text;
        bool matchCase, backwards;
        bool found;
        int foundCol, foundRow;
    };
    // Cells: B1 "Total", D1 "total", A3 "sub total", C3 "x"; the grid is 5 x 4.
    const Case cases[] = {
        {"forward to the next cell of the row", 2, 1, u"total", false, false, true, 4, 1},
        {"forward across rows", 4, 1, u"total", false, false, true, 1, 3},
        {"matching case", 1, 1, u"total", true, false, true, 4, 1},
        {"trimmed", 1, 1, u"  TOTAL  ", false, false, true, 2, 1},
        {"backwards", 1, 3, u"total", false, true, true, 4, 1},
        {"backwards stops at A1", 1, 1, u"total", false, true, false, 1, 1},
        {"forward stops at the last cell", 4, 3, u"total", false, false, false, 4, 3},
        {"nothing matches", 1, 1, u"missing", false, false, false, 1, 1},
    };
    // Set before Open, since the window's grid gets its size there.
    AppPrefs.gridr = 4;
    AppPrefs.gridc = 5;
    // The search runs along a row and then on to the next one, and it passes over the current
    // cell: forward from D1, which itself holds "total", it reaches A3. There "sub total" counts
    // too, so part of a cell's text is enough. It does not wrap round at either end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TNoteWindow* w = Open(u"Cells"_qs, false);
        gui::TSpreadGridModel& m = w->Grid->Model();
        m.SetCells(2, 1, u"Total");
        m.SetCells(4, 1, u"total");
        m.SetCells(1, 3, u"sub total");
        m.SetCells(3, 3, u"x");
        w->Grid->setCurrentIndex(m.IndexOf(c.col, c.row));
        EXPECT_EQ(w->FindText(QString::fromUtf16(c.text), {c.matchCase, false, c.backwards}), c.found);
        EXPECT_EQ(w->Grid->CurrentCell(), std::make_pair(c.foundCol, c.foundRow));
    }

    TNoteWindow* w = Open(u"Fruit"_qs, false);
    gui::TSpreadGridModel& m = w->Grid->Model();
    m.SetCells(1, 1, u"banana");
    m.SetCells(3, 2, u"Banana");
    m.SetCells(2, 3, u"a-b--c");
    ASSERT_TRUE(w->saveDocu());
    w->Grid->setCurrentIndex(m.IndexOf(3, 2));
    // In a grid a single replacement means one cell but each match in it, unlike rich text, where
    // it means one match. "Banana" becomes "Bonono", and "banana" in A1 stays.
    w->ReplaceText(u"a"_qs, u"o"_qs, true, false, false);  // the current cell only
    EXPECT_EQ(m.Cells(3, 2), u"Bonono");
    EXPECT_EQ(m.Cells(1, 1), u"banana");
    // Now the other cells are covered too, whichever one is current. As in rich text, an inserted
    // aa is not searched again.
    w->ReplaceText(u"a"_qs, u"aa"_qs, true, false, true);
    EXPECT_EQ(m.Cells(1, 1), u"baanaanaa");
    EXPECT_EQ(m.Cells(2, 3), u"aa-b--c");
    w->ReplaceText(u"-"_qs, u"+"_qs, true, false, true);
    EXPECT_EQ(m.Cells(2, 3), u"aa+b++c");
    m.SetCells(4, 1, u"BANjo");
    w->ReplaceText(u"ban"_qs, u"pan"_qs, false, false, true);
    // Case is ignored for finding only: the new text goes in as given and does not take on the
    // capitals of BAN.
    EXPECT_EQ(m.Cells(4, 1), u"panjo");
    EXPECT_TRUE(w->changed);
}

TEST_F(NoteCommandsFixture, SearchDialogsHideWholeWordForSpreadsheetsAndRunTheirButtons) {
    TNoteWindow* text = Open(u"Text"_qs);
    Type(text, u"find me, find me"_qs);
    text->editorRTF->SelectRange(0, 0);
    text->Find1Click();
    ASSERT_NE(text->FindDialog(), nullptr);
    // isHidden asks whether the box itself was hidden; isVisible would also be false whenever the
    // dialog around it is not shown.
    EXPECT_FALSE(text->FindDialog()->wholeWord->isHidden());
    text->FindDialog()->findWhat->setText(u"me"_qs);
    text->FindDialog()->findNext->click();
    EXPECT_EQ(text->editorRTF->textCursor().selectionStart(), 5);
    text->FindDialog()->up->setChecked(true);
    // 16 is the end of the text. Searching up from there, the nearest "me" starts at 14.
    text->editorRTF->SelectRange(16, 0);
    text->FindDialog()->findNext->click();
    EXPECT_EQ(text->editorRTF->textCursor().selectionStart(), 14);
    text->Replace1Click();
    ASSERT_NE(text->ReplaceDialog(), nullptr);
    text->ReplaceDialog()->findWhat->setText(u"find"_qs);
    text->ReplaceDialog()->replaceWith->setText(u"see"_qs);
    // The cursor stands at the last "me", behind both "find", yet both are replaced: replacing all
    // covers the whole text and not just the part after the cursor.
    text->ReplaceDialog()->replaceAll->click();
    EXPECT_EQ(text->editorRTF->toPlainText(), u"see me, see me"_qs);

    TNoteWindow* sheet = Open(u"Sheet"_qs, false);
    sheet->Find1Click();
    sheet->Replace1Click();
    EXPECT_TRUE(sheet->FindDialog()->wholeWord->isHidden());
    EXPECT_TRUE(sheet->ReplaceDialog()->wholeWord->isHidden());
    // The hidden box also has to read as off, so that it cannot affect a search in cells.
    EXPECT_FALSE(sheet->FindDialog()->WholeWord());
}

TEST_F(NoteCommandsFixture, DeferredFindRunsOnceTheWindowHasSettled) {
    TNoteWindow* w = Open(u"Later"_qs);
    Type(w, u"partial art here"_qs);
    w->editorRTF->SelectRange(0, 0);
    w->Find1(QString(), false, false);
    EXPECT_FALSE(w->busca.isActive());  // nothing to find
    // The flags are match case and whole word. With case ignored, ART would fit inside "partial"
    // at 1; whole word moves the match on to 8.
    w->Find1(u"ART"_qs, false, true);
    EXPECT_TRUE(w->busca.isActive());
    EXPECT_EQ(w->busca.interval(), 200);
    EXPECT_TRUE(w->busca.isSingleShot());
    // Called directly, so the test need not wait 200 milliseconds. It also stops the timer, or the
    // search would run a second time.
    w->RunDeferredFind();
    EXPECT_FALSE(w->busca.isActive());
    EXPECT_EQ(w->editorRTF->textCursor().selectionStart(), 8);

    AppPrefs.gridr = 4;
    AppPrefs.gridc = 4;
    TNoteWindow* sheet = Open(u"LaterSheet"_qs, false);
    sheet->Grid->Model().SetCells(1, 1, u"here");  // from the start: the first cell counts
    sheet->Grid->setCurrentIndex(sheet->Grid->Model().IndexOf(1, 1));
    sheet->Find1(u"here"_qs, true, false);
    sheet->RunDeferredFind();
    EXPECT_EQ(sheet->Grid->CurrentCell(), std::make_pair(1, 1));
}

// Editing as in a word processor: a heading command keeps the caret where it
// was (typing goes on in the heading instead of replacing the line), Enter at
// a heading's end goes on in body text, and Tab walks the cells of a table.
TEST_F(NoteCommandsFixture, HeadingsKeepTheCaretEnterGoesOnInBodyTextAndTabWalksTableCells) {
    TNoteWindow* w = Open(u"Head"_qs);
    gui::TWPRichText& e = *w->editorRTF;
    // Sends the key press straight to the editor, so keyboard focus does not matter. The editor
    // inserts the event's text and not the key's letter, which is why one press can type "Heading
    // try".
    auto key = [&](int k, const QString& text = QString(), Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent down(QEvent::KeyPress, k, mods, text);
        QCoreApplication::sendEvent(&e, &down);
    };
    key(Qt::Key_H, u"Heading try"_qs);
    w->FormatCommand(TCommand::Heading3);
    EXPECT_FALSE(e.textCursor().hasSelection());
    key(Qt::Key_Space, u" more"_qs);
    EXPECT_EQ(e.toPlainText(), u"Heading try more"_qs);
    // The first word was typed before the heading command and the second after it; both must have
    // the heading's font.
    for (const QString& part : {u"Heading"_qs, u"more"_qs}) {
        const QTextCharFormat f = FormatAt(w, part);
        EXPECT_EQ(f.fontPointSize(), 16) << part.toStdString();
        EXPECT_TRUE(f.fontWeight() >= QFont::Bold && f.fontItalic()) << part.toStdString();
    }
    // The caret in the middle of a line: the whole line takes the style, the caret stays.
    key(Qt::Key_Return);  // the heading ends here: body text follows
    key(Qt::Key_B, u"body text"_qs);
    const QTextCharFormat body = FormatAt(w, u"body"_qs);
    EXPECT_NE(body.fontPointSize(), 16);
    EXPECT_FALSE(body.fontWeight() >= QFont::Bold || body.fontItalic());
    QTextCursor middle = e.textCursor();
    // An offset in the plain text equals a document position here, as a paragraph end counts as
    // one character in both and no table stands in the document yet.
    middle.setPosition(e.toPlainText().indexOf(u"text"_qs));
    e.setTextCursor(middle);
    w->FormatCommand(TCommand::Heading4);
    EXPECT_EQ(e.textCursor().position(), middle.position());
    EXPECT_EQ(FormatAt(w, u"body"_qs).fontPointSize(), 14);
    EXPECT_EQ(FormatAt(w, u"text"_qs).fontPointSize(), 14);
    // Enter inside a heading splits it: both halves stay headings.
    key(Qt::Key_Return);
    // The x lands in front of "text" only if Enter left the caret at the start of the second half.
    // FormatAt then reads the last letter of "xtext", which was there before the split.
    key(Qt::Key_X, u"x"_qs);
    EXPECT_EQ(FormatAt(w, u"xtext"_qs).fontPointSize(), 14);

    e.moveCursor(QTextCursor::End);
    e.textCursor().insertBlock();
    // Two columns and one row, so the second Tab below already leaves the last cell.
    e.InsertTable(2, 1, true, 50);
    QTextTable* table = e.textCursor().currentTable();
    ASSERT_NE(table, nullptr);
    key(Qt::Key_A, u"a"_qs);
    key(Qt::Key_Tab);
    key(Qt::Key_B, u"b"_qs);
    key(Qt::Key_Tab);  // past the last cell: a new row
    key(Qt::Key_C, u"c"_qs);
    // So far a is in the first cell, b in the second, and Tab has added a row whose first cell
    // holds c. Going back selects the b, so the B typed next replaces it instead of joining it.
    key(Qt::Key_Backtab, QString(), Qt::ShiftModifier);  // back, with the cell's text selected
    key(Qt::Key_B, u"B"_qs);
    EXPECT_EQ(table->rows(), 2);
    // Selects from the first to the last cursor position of the cell, which leaves out its
    // neighbours.
    auto cellText = [&](int row, int column) {
        const QTextTableCell cell = table->cellAt(row, column);
        QTextCursor c = cell.firstCursorPosition();
        c.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
        return c.selectedText();
    };
    EXPECT_EQ(cellText(0, 0), u"a"_qs);
    EXPECT_EQ(cellText(0, 1), u"B"_qs);
    EXPECT_EQ(cellText(1, 0), u"c"_qs);
    // Inside the table Tab only moved the caret and must not have typed a tab character as well.
    EXPECT_FALSE(e.toPlainText().contains(u'\t'));
    // Outside a table Tab is a tab.
    e.moveCursor(QTextCursor::Start);
    key(Qt::Key_Tab, u"\t"_qs);
    EXPECT_TRUE(e.toPlainText().startsWith(u'\t'));
}
