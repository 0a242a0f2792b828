// The note window's spreadsheet commands against a scripted view over a real
// grid: what each command writes, asks and refuses.
#include <gtest/gtest.h>

#include <deque>

#include "notebook/logic/SpreadsheetCommands.h"
#include "platform/grid/GridCalc.h"

namespace notebook {
namespace {

// Stands in for the note window while TSpreadsheetCommands runs. Edits go into a real TGridData,
// so tests read their effect back from the cells, while messages, text prompts and mode switches
// leave a line in Calls that fixes their order. A test scripts Sel, Current and the answers first,
// then runs a command and checks the grid, Calls and Changed. What is left unscripted reads as no
// selection, a No or a cancel. Indexes start at 0 but A1 is cell 1,1, so the 8 by 10 grid ends at
// column 7 and row 9.
class TFakeSheet : public ISpreadsheetView {
public:
    grid::TGridData Grid{8, 10};
    grid::TGridRect Sel{0, 0, -1, -1};  // none
    std::pair<int, int> Current{-1, -1};
    QStringList Calls;  // what happened, in order
    std::deque<bool> Answers;      // for Confirm
    std::deque<QString> Texts;     // for AskText; an empty deque cancels
    std::pair<int, int> CountsAnswer{-1, -1};  // for AskRowColCount; -1 cancels
    std::function<bool(TFunctionWizard&)> Wizard;
    int Changed = 0;

    const grid::TGridData& GridData() const override { return Grid; }
    bool Selection(grid::TGridRect& r) const override {
        // A single cell has Right equal to Left and still counts as a selection here, so refusing
        // one cell is left to the command. Without a selection r stays untouched.
        if (Sel.Right < Sel.Left) return false;
        r = Sel;
        return true;
    }
    std::pair<int, int> CurrentCell() const override { return Current; }
    void BeginUpdate() override { Calls << u"begin"_qs; }
    void EndUpdate() override { Calls << u"end"_qs; }
    // Not logged, so the Calls of AutoSum show the font and recalculation steps but no text write;
    // tests look in the grid for the text.
    void SetCellText(int col, int row, const rtl::String& text) override { Grid.SetCells(col, row, text); }
    void SetDefaultFont(int col, int row) override { Calls << u"font %1,%2"_qs.arg(col).arg(row); }
    void Recalculate() override { Calls << u"recalc"_qs; }
    void SetCounts(int cols, int rows) override {
        Grid.SetColCount(cols);
        Grid.SetRowCount(rows);
    }
    // The flag picks the direction: true moves rows, false moves columns.
    void InsertRows(int at, int n) override { grid::InsertLines(Grid, true, at, n); }
    void InsertCols(int at, int n) override { grid::InsertLines(Grid, false, at, n); }
    void RemoveRows(int at, int n) override { grid::RemoveLines(Grid, true, at, n); }
    void RemoveCols(int at, int n) override { grid::RemoveLines(Grid, false, at, n); }
    void ClearCells(const grid::TGridRect& r) override {
        // Both edges are inclusive, so a selection of 3,3 to 3,3 clears exactly one cell.
        for (int row = r.Top; row <= r.Bottom; ++row)
            for (int col = r.Left; col <= r.Right; ++col) Grid.SetCells(col, row, {});
    }
    void MergeCells(const grid::TGridRect& r) override { Grid.MergeCells(r); }
    void SplitCells(int col, int row) override { Grid.SplitCells(col, row); }
    void SetShowFormulas(bool show) override { Calls << u"formulas %1"_qs.arg(show); }
    void SetFloatFormat(const QString& f) override { Grid.SetFloatFormat(f.toStdU16String()); }
    void SetEditing(bool on) override { Calls << u"editing %1"_qs.arg(on); }
    void ShowPrecisionPanel(bool show) override { Calls << u"precision %1"_qs.arg(show); }
    QString CellNameOf(int col, int row) const override { return col == 2 && row == 2 ? u"Total"_qs : QString(); }
    void SetStatusText(const QString& t) override { Calls << u"status "_qs + t; }
    void MarkChanged() override { ++Changed; }
    void ReloadNote() override { Calls << u"reload"_qs; }
    void PrintRange(const grid::TGridRect& r, const QString& title) override {
        Calls << u"print %1,%2-%3,%4 %5"_qs.arg(r.Left).arg(r.Top).arg(r.Right).arg(r.Bottom).arg(title);
    }
    bool AskRowColCount(int& cols, int& rows) override {
        // Logged before cols and rows are overwritten, so the entry shows the counts the command
        // offered, such as 8x10 for a new sheet.
        Calls << u"counts %1x%2"_qs.arg(cols).arg(rows);
        if (CountsAnswer.first < 0) return false;
        cols = CountsAnswer.first;
        rows = CountsAnswer.second;
        return true;
    }
    // Calling an empty std::function would throw, so a test without a wizard gets false, the same
    // as a cancelled one.
    bool RunFunctionWizard(TFunctionWizard& w) override { return Wizard && Wizard(w); }
    void Warn(const QString& t) override { Calls << u"warn "_qs + t; }
    void Inform(const QString& t) override { Calls << u"inform "_qs + t; }
    bool Confirm(const QString& t) override {
        Calls << u"confirm "_qs + t;
        // The answer is copied before pop_front, which destroys the front element.
        const bool a = !Answers.empty() && Answers.front();
        if (!Answers.empty()) Answers.pop_front();
        return a;
    }
    bool AskText(const QString& caption, const QString& prompt, QString& value) override {
        // The entry is built while value still holds the command's default, which is how tests see
        // the 1 offered for a row count.
        Calls << u"ask %1/%2/%3"_qs.arg(caption, prompt, value);
        if (Texts.empty()) return false;
        value = Texts.front();
        Texts.pop_front();
        return true;
    }
};

TEST(SpreadsheetCommands, AutoSumWritesASumBelowEachColumnOfTheSelection) {
    TFakeSheet v;
    TSpreadsheetCommands c(v);
    // The sums go one row below the selection: bottom row 4 gives row 5, with one formula for each
    // of columns 2 and 3.
    v.Sel = {2, 2, 3, 4};  // B2:C4
    c.Run(TSpreadsheetCommand::scAutoSum);
    EXPECT_EQ(v.Grid.Cells(2, 5), u"=SUM(B2:B4)");
    EXPECT_EQ(v.Grid.Cells(3, 5), u"=SUM(C2:C4)");
    // Each column resets its font and recalculates by itself, but both share one begin and end
    // pair.
    EXPECT_EQ(v.Calls, (QStringList{u"begin"_qs, u"font 2,5"_qs, u"recalc"_qs, u"font 3,5"_qs, u"recalc"_qs, u"end"_qs}));
    EXPECT_EQ(v.Changed, 0);  // the cell changes mark the note, not the command

    // One cell is refused with the warning; nothing is written.
    v.Calls.clear();
    v.Sel = {4, 4, 4, 4};
    c.AutoSum();
    EXPECT_EQ(v.Calls, QStringList{u"warn Select the Cell Range you want to sum before clicking the Sum button!"_qs});
    EXPECT_EQ(v.Grid.Cells(4, 5), u"");
    v.Sel = {0, 0, -1, -1};
    c.AutoSum();
    EXPECT_TRUE(v.Calls.last().startsWith(u"warn"_qs));

    // A selection down to the last row gets a row for its sums.
    v.Sel = {1, 8, 1, 9};
    c.AutoSum();
    EXPECT_EQ(v.Grid.RowCount(), 11);
    EXPECT_EQ(v.Grid.Cells(1, 10), u"=SUM(A8:A9)");
}

TEST(SpreadsheetCommands, FunctionWizardStartsFromTheLastRangeAndWritesIntoTheCurrentCell) {
    TFakeSheet v;
    TSpreadsheetCommands c(v);
    v.Sel = {1, 1, 1, 3};
    c.MouseReleased();  // the range memory
    EXPECT_EQ(c.lastrange(), u"A1:A3"_qs);
    v.Sel = {2, 2, 2, 2};
    c.MouseReleased();  // one cell: remembered range stays
    EXPECT_EQ(c.lastrange(), u"A1:A3"_qs);

    v.Current = {1, 4};
    QString preset;
    v.Wizard = [&](TFunctionWizard& w) {
        preset = w.Param;
        w.ChooseCategory(TFunctionCategory::fcCellRange);
        // The entry is looked up by its text once the category is chosen, so the test does not
        // depend on its position in the list.
        w.Select(static_cast<int>(w.List().indexOf(u"SUM(range): sum of all cell values in range"_qs)));
        return true;
    };
    // Leaving edit mode logs an entry of its own; clearing Calls afterwards leaves just what the
    // command itself does.
    c.SetEditMode(false);
    v.Calls.clear();
    c.Run(TSpreadsheetCommand::scInsertFunction);
    EXPECT_EQ(preset, u"A1:A3"_qs);
    EXPECT_EQ(v.Grid.Cells(1, 4), u"=SUM(A1:A3)");
    EXPECT_EQ(v.Calls, (QStringList{u"font 1,4"_qs, u"editing 1"_qs}));  // back in edit mode
    EXPECT_TRUE(c.EditMode());

    v.Wizard = [](TFunctionWizard&) { return false; };  // cancelled
    // The current cell moves to an empty one, so a write after the cancel would show up there.
    v.Current = {2, 4};
    c.InsertFunction();
    EXPECT_EQ(v.Grid.Cells(2, 4), u"");
}

TEST(SpreadsheetCommands, ToolColumnTogglesPrecisionAndModes) {
    TFakeSheet v;
    TSpreadsheetCommands c(v);
    c.Setup(0);
    EXPECT_EQ(v.Grid.FloatFormat(), u"%.0f");
    c.SetDecimals(7);
    EXPECT_EQ(v.Grid.FloatFormat(), u"%.7f");
    // Values above the range are clamped rather than refused: 99 becomes 10.
    c.SetDecimals(99);
    EXPECT_EQ(c.Decimals(), 10);
    EXPECT_EQ(v.Grid.FloatFormat(), u"%.10f");
    c.Run(TSpreadsheetCommand::scShowFormulas);
    c.Run(TSpreadsheetCommand::scPrecision);
    c.Run(TSpreadsheetCommand::scShowFormulas);
    c.Run(TSpreadsheetCommand::scSelectMode);
    c.Run(TSpreadsheetCommand::scEditMode);
    // Formulas are switched twice and end up off, precision once and stays on. The select and edit
    // commands set a fixed mode instead of toggling.
    EXPECT_EQ(v.Calls, (QStringList{u"formulas 1"_qs, u"precision 1"_qs, u"formulas 0"_qs, u"editing 0"_qs, u"editing 1"_qs}));
    EXPECT_FALSE(c.formdown());
    EXPECT_TRUE(c.PrecisionShown());
}

TEST(SpreadsheetCommands, InsertingAsksForACountAndCancelsSilentlyOnAnythingElse) {
    TFakeSheet v;
    TSpreadsheetCommands c(v);
    v.Grid.SetCells(1, 3, u"x");
    v.Grid.SetCells(1, 5, u"=A3");
    v.Current = {1, 3};
    // The blanks around the number must be ignored. Two rows inserted above row 3 move x from row
    // 3 to 5 and the formula from row 5 to 7, and its reference from A3 to A5.
    v.Texts = {u" 2 "_qs};
    c.Run(TSpreadsheetCommand::scInsertRowsAbove);
    EXPECT_EQ(v.Calls.last(), u"ask Insert Rows/Number/1"_qs);
    EXPECT_EQ(v.Grid.Cells(1, 5), u"x");
    EXPECT_EQ(v.Grid.Cells(1, 7), u"=A5");  // the formula follows its cell
    EXPECT_EQ(v.Changed, 1);
    v.Texts = {u"1"_qs};
    // The fake does not move Current, so the insertion point is still taken from row 3: the new
    // row becomes row 4 and x goes from 5 to 6.
    c.Run(TSpreadsheetCommand::scInsertRowsBelow);  // after row 3
    EXPECT_EQ(v.Grid.Cells(1, 6), u"x");
    v.Texts = {u"1"_qs};
    c.Run(TSpreadsheetCommand::scInsertColsLeft);
    EXPECT_EQ(v.Calls.last(), u"ask Insert Columns/Number/1"_qs);
    EXPECT_EQ(v.Grid.Cells(2, 6), u"x");
    v.Texts = {u"1"_qs};
    c.Run(TSpreadsheetCommand::scInsertColsRight);  // after column 1: x moves again
    EXPECT_EQ(v.Grid.Cells(3, 6), u"x");
    EXPECT_EQ(v.Changed, 4);

    const grid::TGridData before = v.Grid;
    // None of these is a positive whole number that fits a 32-bit int. Each must leave the grid as
    // it was and the change count at 4, without a warning being required.
    for (const QString& answer : {u"abc"_qs, u"0"_qs, u"-3"_qs, u"2.5"_qs, u""_qs, u"99999999999"_qs}) {
        v.Texts = {answer};
        c.InsertRows(false);
    }
    c.InsertColumns(true);  // cancelled: no answer
    EXPECT_EQ(v.Grid, before);
    EXPECT_EQ(v.Changed, 4);
}

TEST(SpreadsheetCommands, DeletingLinesOnlyAfterYesAndOnlyTheSelectedOnes) {
    TFakeSheet v;
    TSpreadsheetCommands c(v);
    // Each row holds its own number in column A, so the text found after a deletion tells which
    // row moved up.
    for (int r = 1; r <= 6; ++r) v.Grid.SetCells(1, r, rtl::IntToStr(r));
    v.Sel = {1, 2, 2, 3};
    v.Answers = {false};
    c.Run(TSpreadsheetCommand::scDeleteRows);
    EXPECT_EQ(v.Calls.last(), u"confirm Are you sure?"_qs);
    EXPECT_EQ(v.Grid.Cells(1, 2), u"2");
    EXPECT_EQ(v.Changed, 0);
    v.Answers = {true};
    c.Run(TSpreadsheetCommand::scDeleteRows);
    // Rows 2 and 3 are gone, so the old row 4 now sits in row 2.
    EXPECT_EQ(v.Grid.Cells(1, 2), u"4");
    EXPECT_EQ(v.Changed, 1);
    v.Answers = {true};
    c.Run(TSpreadsheetCommand::scDeleteColumns);  // columns A and B
    EXPECT_EQ(v.Grid.Cells(1, 2), u"");
    // The selection still spans columns 1 to 2, so 8 columns become 6.
    EXPECT_EQ(v.Grid.ColCount(), 6);
    EXPECT_EQ(v.Changed, 2);
}

TEST(SpreadsheetCommands, CountsMergeSplitClearAndReload) {
    TFakeSheet v;
    TSpreadsheetCommands c(v);
    c.Run(TSpreadsheetCommand::scSetRowColCount);  // cancelled
    EXPECT_EQ(v.Calls.last(), u"counts 8x10"_qs);
    EXPECT_EQ(v.Changed, 0);
    v.CountsAnswer = {12, 30};
    c.SetRowColCount();
    EXPECT_EQ(v.Grid.ColCount(), 12);
    EXPECT_EQ(v.Grid.RowCount(), 30);
    EXPECT_EQ(v.Changed, 1);

    v.Grid.SetCells(2, 2, u"keep");
    v.Grid.SetCells(3, 3, u"gone");
    v.Sel = {2, 2, 4, 3};
    c.Run(TSpreadsheetCommand::scMergeCells);
    // An ASSERT, because the next line dereferences the pointer. The far corner 4,3 must report
    // the whole merged range, not just itself.
    ASSERT_NE(v.Grid.MergeAt(4, 3), nullptr);
    EXPECT_EQ(*v.Grid.MergeAt(4, 3), (grid::TGridRect{2, 2, 4, 3}));
    // Splitting works from the current cell, while merging works from the selection.
    v.Current = {2, 2};
    c.Run(TSpreadsheetCommand::scSplitCells);
    EXPECT_EQ(v.Grid.MergeAt(4, 3), nullptr);
    // One change each for the new counts, the merge and the split; the cancelled count question
    // added none.
    EXPECT_EQ(v.Changed, 3);
    v.Sel = {3, 3, 3, 3};
    c.Run(TSpreadsheetCommand::scClearCells);
    EXPECT_EQ(v.Grid.Cells(3, 3), u"");
    EXPECT_EQ(v.Grid.Cells(2, 2), u"keep");

    EXPECT_FALSE(TSpreadsheetCommands::ReloadEnabled(false));
    EXPECT_TRUE(TSpreadsheetCommands::ReloadEnabled(true));
    c.Run(TSpreadsheetCommand::scReload);
    EXPECT_EQ(v.Calls.last(), u"reload"_qs);
}

TEST(SpreadsheetCommands, PrintingNeedsARangeAndStartsAtTheTopLeftCell) {
    TFakeSheet v;
    TSpreadsheetCommands c(v);
    v.Sel = {3, 3, 3, 3};
    c.PrintSelection(u"Work\\Sums"_qs);
    EXPECT_EQ(v.Calls.last(),
              u"inform Select the cells to print before using the Print Selection menu command!\r\nPrinting will always start at cell A1."_qs);
    v.Sel = {3, 3, 5, 6};
    c.PrintSelection(u"Work\\Sums"_qs);
    // Only the right and bottom edges come from the selection. Left and top are replaced by 0, so
    // 3,3 to 5,6 prints as 0,0 to 5,6.
    EXPECT_EQ(v.Calls.last(), u"print 0,0-5,6 Work\\Sums"_qs);
}

TEST(SpreadsheetCommands, StatusBarNamesTheCellAndShowsFormulaErrors) {
    TFakeSheet v;
    TSpreadsheetCommands c(v);
    c.CellSelected(2, 3);
    EXPECT_EQ(v.Calls.last(), u"status B3"_qs);
    EXPECT_EQ(c.selcol(), 2);
    EXPECT_EQ(c.selrow(), 3);
    // The fake names only cell 2,2, so this is the one case where a name in brackets follows the
    // address.
    c.CellSelected(2, 2);
    EXPECT_EQ(v.Calls.last(), u"status B2 [Total]"_qs);
    c.FormulaError(u"Error"_qs);
    EXPECT_EQ(v.Calls.last(), u"status Error"_qs);
}

TEST(SpreadsheetCommands, CustomFunctionsAndEditEnabling) {
    EXPECT_EQ(TSpreadsheetCommands::CustomFunctionName(u"BFS"_qs), u"BFS"_qs);
    // Names are matched by their beginning and the known short name is returned, so BFSEARCH gives
    // BFS. XBFS has the text in the wrong place and gives nothing.
    EXPECT_EQ(TSpreadsheetCommands::CustomFunctionName(u"BFSEARCH"_qs), u"BFS"_qs);
    EXPECT_EQ(TSpreadsheetCommands::CustomFunctionName(u"SELECTION"_qs), u"SELECT"_qs);
    EXPECT_EQ(TSpreadsheetCommands::CustomFunctionName(u"SUM"_qs), u""_qs);
    EXPECT_EQ(TSpreadsheetCommands::CustomFunctionName(u"XBFS"_qs), u""_qs);
    const TSpreadsheetEditEnabling e = SpreadsheetEditEnabling(true, false, false);
    EXPECT_TRUE(e.Undo);
    EXPECT_FALSE(e.Redo);
    // Cut, Copy and Delete are expected on even though two of the three inputs are false.
    EXPECT_TRUE(e.Cut && e.Copy && e.Delete);
    EXPECT_FALSE(e.Paste);
    EXPECT_TRUE(SpreadsheetEditEnabling(false, false, true).Paste);
    EXPECT_EQ(QString::fromLatin1(SpreadsheetCommandSpec(TSpreadsheetCommand::scInsertColsRight).Caption), u" Right"_qs);
    // Fails if the lookup returns the entry of another command.
    EXPECT_EQ(SpreadsheetCommandSpec(TSpreadsheetCommand::scReload).Id, TSpreadsheetCommand::scReload);
}

}  // namespace
}  // namespace notebook
