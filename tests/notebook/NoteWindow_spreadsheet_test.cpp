// A spreadsheet note window with its tool column and pop-up menu: a grid made
// from the settings, formulas and AutoSum through the panel, the Edit menu's
// commands on the grid's own undo history and clipboard, the formulas and values
// kept through the encrypted note file, the pop-up menu's reload, and "Print..."
// on a selection down to a PDF page. Offscreen, with scripted questions.
#include "notebook/NoteWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QPrintDialog>
#include <QPrinter>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolButton>

#include "TestSupport.h"
#include "notebook/SpreadsheetPanel.h"
#include "notebook/logic/NoteFile.h"
#include "notebook/logic/RichTextCommands.h"
#include "notebook/logic/SpreadsheetCommands.h"
#include "platform/gui/SpreadGrid.h"
#include "tests/common/Command.h"
#include "tests/notebook/ModalDialogs.h"

using namespace notebook;
using namespace testsupport;

namespace {

struct SpreadsheetWindowFixture : ::testing::Test {
    TempDir dir;
    TWindowPrompter prompter;
    std::unique_ptr<QMainWindow> main;
    QMdiArea* area = nullptr;
    void SetUp() override {
        App();
        ResetGlobals();
        AppPrefs.gridc = 12;
        AppPrefs.gridr = 30;
        AppPrefs.gridDec = 2;
        SetPrompter(&prompter);
        main = std::make_unique<QMainWindow>();
        area = new QMdiArea;
        main->setCentralWidget(area);
    }
    void TearDown() override {
        main.reset();
        QGuiApplication::clipboard()->clear();
        SetPrompter(nullptr);
        ResetGlobals();
    }
    TNoteWindow* Open(const QString& name) {
        auto* c = new TNoteWindow;
        area->addSubWindow(c);
        c->init(NoteFileName(dir.path, name), u"Work/"_qs + name, u"pw"_qs, kTagNote, false);
        c->Dialogs.AskPrinter = [](QPrinter&, bool) {
            ADD_FAILURE() << "a spreadsheet prints through its panel";
            return false;
        };
        return c;
    }
    static void Select(TNoteWindow* w, const grid::TGridRect& r) { w->Grid->SetSelectionRect(r); }
    static QString Shown(TNoteWindow* w, int col, int row) {
        return QString::fromStdU16String(w->Grid->Model().DisplayText(col, row));
    }
    static QString Cell(TNoteWindow* w, int col, int row) {
        return QString::fromStdU16String(w->Grid->Data().Cells(col, row));
    }
    // The Edit menu for the window as the main window computes it.
    static TEditEnabling Menu(TNoteWindow* w) {
        TEditState s = w->EditState();
        s.Usable = true;
        return EditMenuEnabling(s);
    }
};

}  // namespace

TEST_F(SpreadsheetWindowFixture, NewGridFollowsTheSettingsAndHasNothingToUndo) {
    AppPrefs.gridfontname = u"DejaVu Sans Mono"_qs;
    AppPrefs.gridfontsize = 11;
    AppPrefs.gridDec = 3;
    TNoteWindow* w = Open(u"Fresh"_qs);
    EXPECT_EQ(w->Grid->Data().ColCount(), 12);
    EXPECT_EQ(w->Grid->Data().RowCount(), 30);
    EXPECT_FALSE(w->Grid->Model().CanUndo());  // the size is where the grid starts, not an edit
    EXPECT_FALSE(Menu(w).Undo);
    EXPECT_EQ(w->Grid->Model().GridFont().family(), u"DejaVu Sans Mono"_qs);
    EXPECT_EQ(w->Grid->Model().GridFont().pointSize(), 11);
    EXPECT_EQ(w->gridpanel->Fmt->value(), 3);
    EXPECT_EQ(w->gridpanel->Commands().Decimals(), 3);
    EXPECT_TRUE(w->gridpanel->isVisibleTo(w));
    EXPECT_FALSE(w->changed);
    // The current cell reaches the main window's status bar.
    w->Grid->SetCurrentCell(2, 3);
    EXPECT_EQ(main->statusBar()->currentMessage(), u"B3"_qs);
    EXPECT_EQ(w->gridpanel->Commands().selcol(), 2);
    EXPECT_EQ(w->gridpanel->Commands().selrow(), 3);
    // A rich-text note has no tool column.
    auto* text = new TNoteWindow;
    area->addSubWindow(text);
    text->init(NoteFileName(dir.path, u"Text"_qs), u"Work/Text"_qs, u"pw"_qs, kTagNote, true);
    EXPECT_FALSE(text->gridpanel->isVisibleTo(text));
}

TEST_F(SpreadsheetWindowFixture, FormulasAutoSumAndUndoThroughTheEditMenuSurviveSaveAndReopen) {
    TNoteWindow* w = Open(u"Sums"_qs);
    gui::TSpreadGridModel& m = w->Grid->Model();
    m.SetCells(1, 1, u"2");
    m.SetCells(1, 2, u"3.5");
    m.SetCells(2, 1, u"=A1*10");
    EXPECT_TRUE(w->changed);
    EXPECT_EQ(Shown(w, 2, 1), u"20.00"_qs);

    // AutoSum needs a range; with one it writes the sum below it, one undo step.
    Select(w, {1, 1, 1, 1});
    w->gridpanel->SumButton->click();
    EXPECT_EQ(prompter.Warnings, QStringList{QString::fromLatin1(kAutoSumNeedsRange)});
    Select(w, {1, 1, 1, 2});
    w->gridpanel->SumButton->click();
    EXPECT_EQ(Cell(w, 1, 3), u"=SUM(A1:A2)"_qs);
    EXPECT_EQ(Shown(w, 1, 3), u"5.50"_qs);

    EXPECT_TRUE(Menu(w).Undo);
    EXPECT_FALSE(Menu(w).Redo);
    w->EditCommand(TCommand::Undo);
    EXPECT_EQ(Cell(w, 1, 3), u""_qs);
    EXPECT_TRUE(Menu(w).Redo);
    w->EditCommand(TCommand::Redo);
    EXPECT_EQ(Cell(w, 1, 3), u"=SUM(A1:A2)"_qs);
    EXPECT_EQ(Shown(w, 1, 3), u"5.50"_qs);
    // Undo reaches back through the typed cells too.
    w->EditCommand(TCommand::Undo);
    w->EditCommand(TCommand::Undo);
    EXPECT_EQ(Cell(w, 2, 1), u""_qs);
    w->EditCommand(TCommand::Redo);
    w->EditCommand(TCommand::Redo);

    // The panel remembers a dragged range; a load forgets it.
    Select(w, {1, 1, 1, 2});
    w->gridpanel->Commands().MouseReleased();
    EXPECT_EQ(w->gridpanel->Commands().lastrange(), u"A1:A2"_qs);

    ASSERT_TRUE(w->saveDocu());
    EXPECT_FALSE(w->changed);
    w->close();
    TNoteWindow* again = Open(u"Sums"_qs);
    EXPECT_FALSE(again->LoadFailed());
    EXPECT_EQ(Cell(again, 2, 1), u"=A1*10"_qs);
    EXPECT_EQ(Cell(again, 1, 3), u"=SUM(A1:A2)"_qs);
    EXPECT_EQ(Shown(again, 2, 1), u"20.00"_qs);  // computed on load
    EXPECT_EQ(Shown(again, 1, 3), u"5.50"_qs);
    EXPECT_FALSE(again->Grid->Model().CanUndo());
    EXPECT_TRUE(again->gridpanel->Commands().lastrange().isEmpty());
    EXPECT_FALSE(again->changed);

    // Reloading over the last edits (offered only while there are some).
    QAction* reload = again->gridpanel->Action(TSpreadsheetCommand::scReload);
    EXPECT_FALSE(reload->isEnabled());
    again->Grid->Model().SetCells(2, 1, u"lost");
    EXPECT_TRUE(reload->isEnabled());
    prompter.Answers = {true};
    reload->trigger();
    EXPECT_EQ(Cell(again, 2, 1), u"=A1*10"_qs);
    EXPECT_FALSE(again->changed);
    EXPECT_FALSE(reload->isEnabled());
}

TEST_F(SpreadsheetWindowFixture, EditCommandsUseTheGridsClipboardAndUndoAsOneStepEach) {
    TNoteWindow* w = Open(u"Clip"_qs);
    gui::TSpreadGridModel& m = w->Grid->Model();
    m.SetCells(1, 1, u"a");
    m.SetCells(2, 1, u"b");
    m.SetCells(1, 2, u"=1+2");
    QGuiApplication::clipboard()->clear();

    // The spreadsheet's Edit menu: Cut, Copy and Delete always, Paste with text on
    // the clipboard, nothing of rich text; one rule for the menu and the grid.
    const TEditEnabling empty = Menu(w);
    const TSpreadsheetEditEnabling rule = SpreadsheetEditEnabling(m.CanUndo(), m.CanRedo(), false);
    EXPECT_EQ(std::tuple(empty.Undo, empty.Redo, empty.Cut, empty.Copy, empty.Delete, empty.Paste),
              std::tuple(rule.Undo, rule.Redo, rule.Cut, rule.Copy, rule.Delete, rule.Paste));
    EXPECT_FALSE(empty.SelectAll);
    EXPECT_FALSE(empty.WordCount);
    EXPECT_FALSE(empty.ClearFormatting);

    Select(w, {1, 1, 2, 2});
    w->EditCommand(TCommand::Copy);
    EXPECT_FALSE(QGuiApplication::clipboard()->text().isEmpty());
    EXPECT_TRUE(Menu(w).Paste);
    Select(w, {4, 5, 4, 5});
    w->EditCommand(TCommand::Paste);
    EXPECT_EQ(Cell(w, 4, 5), u"a"_qs);
    EXPECT_EQ(Cell(w, 5, 5), u"b"_qs);
    EXPECT_EQ(Shown(w, 4, 6), u"3.00"_qs);
    w->EditCommand(TCommand::Undo);  // the whole paste
    EXPECT_EQ(Cell(w, 4, 5), u""_qs);
    EXPECT_EQ(Cell(w, 5, 5), u""_qs);

    Select(w, {1, 1, 2, 1});
    w->EditCommand(TCommand::Cut);
    EXPECT_EQ(Cell(w, 1, 1), u""_qs);
    EXPECT_EQ(Cell(w, 2, 1), u""_qs);
    w->EditCommand(TCommand::Undo);
    EXPECT_EQ(Cell(w, 2, 1), u"b"_qs);
    Select(w, {1, 2, 1, 2});
    w->EditCommand(TCommand::Delete);
    EXPECT_EQ(Cell(w, 1, 2), u""_qs);
    w->EditCommand(TCommand::Undo);
    EXPECT_EQ(Cell(w, 1, 2), u"=1+2"_qs);

    // Select All belongs to rich text; the grid stays as it was.
    Select(w, {1, 1, 1, 1});
    w->EditCommand(TCommand::SelectAll);
    grid::TGridRect r;
    ASSERT_TRUE(w->Grid->SelectionRect(r));
    EXPECT_EQ(r, (grid::TGridRect{1, 1, 1, 1}));
}

TEST_F(SpreadsheetWindowFixture, PrintSelectionGoesThroughThePanelToAPdfPage) {
    TNoteWindow* w = Open(u"Sheet"_qs);
    w->Grid->Model().SetCells(1, 1, u"alpha");
    w->Grid->Model().SetCells(2, 2, u"beta");
    w->Grid->Model().SetCells(5, 5, u"outside");

    // One cell: the panel explains instead of printing.
    Select(w, {2, 2, 2, 2});
    w->PrintNote();
    EXPECT_EQ(prompter.Informations, QStringList{QString::fromLatin1(kPrintNeedsRange)});

    // A range: the print dialog, without page numbers, then the selection from A1
    // (here the dialog prints to a PDF file).
    Select(w, {2, 2, 3, 3});
    const QString viaDialog = dir / u"dialog.pdf"_qs;
    bool pageRangeOffered = true, shown = false;
    OnNextModal<QPrintDialog>([&](QPrintDialog& d) {
        shown = true;
        pageRangeOffered = d.testOption(QAbstractPrintDialog::PrintPageRange);
        if (auto* file = d.findChild<QLineEdit*>(u"filename"_qs)) file->setText(viaDialog);
        d.printer()->setOutputFileName(viaDialog);
        d.accept();
    });
    w->PrintNote();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(pageRangeOffered);
    EXPECT_GE(PdfPages(viaDialog), 1);

    // The same printing without the dialog.
    const QString pdf = dir / u"sheet.pdf"_qs;
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    w->PrintTo(printer);
    EXPECT_GE(PdfPages(pdf), 1);
    if (vktest::HaveTool("pdftotext")) {
        const std::string text = vktest::RunCommand({"pdftotext", "-layout", pdf.toStdString(), "-"}).Out;
        EXPECT_NE(text.find("Work/Sheet"), std::string::npos) << text;
        EXPECT_NE(text.find("alpha"), std::string::npos) << text;  // from A1, not only the selection
        EXPECT_NE(text.find("beta"), std::string::npos) << text;
        EXPECT_EQ(text.find("outside"), std::string::npos) << text;
    }
}
