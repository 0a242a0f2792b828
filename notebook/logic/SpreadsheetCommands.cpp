/*
 * Turns a spreadsheet command into calls on the view the object was built with; the grid, the
 * dialogs and the questions all stay behind that view. Run maps each command to one method, which
 * reads the selection or current cell, asks the user where needed and then changes the grid.
 * Commands without a usable selection, cell or answer return before changing anything. Mode flags
 * and decimals are kept here and pushed to the view on each change. Grid events feed the same
 * object: a mouse release stores the range that the function wizard later starts from.
 */
#include "notebook/logic/SpreadsheetCommands.h"

#include <algorithm>

#include "platform/grid/GridFormula.h"

namespace notebook {

namespace {

QString ToQ(const rtl::String& s) { return QString::fromStdU16String(s); }

// Indexed by the numeric value of the command, so the rows must stay in the order of the enum. A
// command added to one and not the other shifts the captions of those after it.
const TSpreadsheetCommandSpec kSpecs[] = {
    {TSpreadsheetCommand::scMenu, "", "Menu"},
    {TSpreadsheetCommand::scAutoSum, "AutoSum", ""},
    {TSpreadsheetCommand::scInsertFunction, "fx", "Insert Function"},
    {TSpreadsheetCommand::scShowFormulas, "Show/Hide Formulas", ""},
    {TSpreadsheetCommand::scPrecision, ".00", "Precision"},
    {TSpreadsheetCommand::scEditMode, "Edit Mode", ""},
    {TSpreadsheetCommand::scSelectMode, "Select Mode", ""},
    {TSpreadsheetCommand::scSetRowColCount, "Set Row Count && Col Count", ""},
    {TSpreadsheetCommand::scInsertRowsAbove, "Above", ""},
    {TSpreadsheetCommand::scInsertRowsBelow, "Below", ""},
    {TSpreadsheetCommand::scInsertColsLeft, "Left", ""},
    {TSpreadsheetCommand::scInsertColsRight, " Right", ""},
    {TSpreadsheetCommand::scDeleteRows, "Delete Rows", ""},
    {TSpreadsheetCommand::scDeleteColumns, "Delete Columns", ""},
    {TSpreadsheetCommand::scClearCells, "Clear Cells", ""},
    {TSpreadsheetCommand::scMergeCells, "Merge Cells", ""},
    {TSpreadsheetCommand::scSplitCells, "Split Cells", ""},
    {TSpreadsheetCommand::scReload, "Reload Spreadsheet", ""},
};

// Both ends of the rectangle belong to it, so equal ends mean one column and one row.
bool SingleCell(const grid::TGridRect& r) { return r.Left == r.Right && r.Top == r.Bottom; }

}  // namespace

// There is no bounds check: command must be one of the enum's values.
const TSpreadsheetCommandSpec& SpreadsheetCommandSpec(TSpreadsheetCommand command) {
    return kSpecs[static_cast<int>(command)];
}

// Only undo, redo and paste depend on the arguments; cut, copy and delete are on even without a
// selection. The result is filled by position, so its order must match the fields of the struct.
TSpreadsheetEditEnabling SpreadsheetEditEnabling(bool canUndo, bool canRedo, bool clipboardHasText) {
    const bool cut = true;
    return {canUndo, canRedo, cut, cut, cut, clipboardHasText};
}

// Goes through SetDecimals so that the view receives a number format at start-up, even when the
// value equals the field's default.
void TSpreadsheetCommands::Setup(int decimals) { SetDecimals(decimals); }

void TSpreadsheetCommands::Run(TSpreadsheetCommand command) {
    switch (command) {
        case TSpreadsheetCommand::scMenu: break;  // the form opens the pop-up menu
        case TSpreadsheetCommand::scAutoSum: AutoSum(); break;
        case TSpreadsheetCommand::scInsertFunction: InsertFunction(); break;
        case TSpreadsheetCommand::scShowFormulas: ToggleFormulas(); break;
        case TSpreadsheetCommand::scPrecision: TogglePrecision(); break;
        case TSpreadsheetCommand::scEditMode: SetEditMode(true); break;
        case TSpreadsheetCommand::scSelectMode: SetEditMode(false); break;
        case TSpreadsheetCommand::scSetRowColCount: SetRowColCount(); break;
        case TSpreadsheetCommand::scInsertRowsAbove: InsertRows(false); break;
        case TSpreadsheetCommand::scInsertRowsBelow: InsertRows(true); break;
        case TSpreadsheetCommand::scInsertColsLeft: InsertColumns(false); break;
        case TSpreadsheetCommand::scInsertColsRight: InsertColumns(true); break;
        case TSpreadsheetCommand::scDeleteRows: DeleteRows(); break;
        case TSpreadsheetCommand::scDeleteColumns: DeleteColumns(); break;
        case TSpreadsheetCommand::scClearCells: ClearCells(); break;
        case TSpreadsheetCommand::scMergeCells: MergeCells(); break;
        case TSpreadsheetCommand::scSplitCells: SplitCells(); break;
        case TSpreadsheetCommand::scReload: FView.ReloadNote(); break;
    }
}

// Writes one sum per selected column into the row just below the selection, replacing what is
// there. With columns 2 to 3 and rows 1 to 4 selected, row 5 gets two formulas, each over rows 1
// to 4 of its own column.
void TSpreadsheetCommands::AutoSum() {
    grid::TGridRect r;
    if (!FView.Selection(r) || SingleCell(r)) {
        FView.Warn(QString::fromLatin1(kAutoSumNeedsRange));
        return;
    }
    const int below = r.Bottom + 1;
    FView.BeginUpdate();
    // A selection down to the last row gets a row for its sums rather than none.
    const grid::TGridData& g = FView.GridData();
    // Rows count from 0, so with 10 rows the last is 9; a selection ending there gives below = 10
    // and the grid grows to 11.
    if (below >= g.RowCount()) FView.SetCounts(g.ColCount(), below + 1);
    for (int col = r.Left; col <= r.Right; ++col) {
        FView.SetCellText(col, below, u"=SUM(" + grid::RangeName({col, r.Top, col, r.Bottom}) + u")");
        FView.SetDefaultFont(col, below);
        FView.Recalculate();
    }
    FView.EndUpdate();
}

// The wizard starts with the last multi-cell range. The target cell is read after the dialog
// closes, and an empty formula or no current cell leaves the grid as it was.
void TSpreadsheetCommands::InsertFunction() {
    TFunctionWizard wizard(FLastRange);
    if (!FView.RunFunctionWizard(wizard)) return;
    const QString formula = wizard.Formula();
    const auto [col, row] = FView.CurrentCell();
    if (formula.isEmpty() || col < 0) return;
    FView.SetCellText(col, row, formula.toStdU16String());
    FView.SetDefaultFont(col, row);
    SetEditMode(true);
}

void TSpreadsheetCommands::ToggleFormulas() {
    FFormDown = !FFormDown;
    FView.SetShowFormulas(FFormDown);
}

void TSpreadsheetCommands::TogglePrecision() {
    FPrecisionShown = !FPrecisionShown;
    FView.ShowPrecisionPanel(FPrecisionShown);
}

void TSpreadsheetCommands::SetDecimals(int decimals) {
    // Out-of-range values are pulled to the nearest limit: 12 becomes 10 and gives the format
    // "%.10f", -1 becomes 0.
    FDecimals = std::clamp(decimals, 0, kMaxDecimals);
    FView.SetFloatFormat(FloatFormatFor(FDecimals));
}

void TSpreadsheetCommands::SetEditMode(bool edit) {
    FEditMode = edit;
    FView.SetEditing(edit);
}

void TSpreadsheetCommands::SetRowColCount() {
    const grid::TGridData& g = FView.GridData();
    // The present counts are the dialog's starting values, and it hands the new ones back through
    // the same variables.
    int cols = g.ColCount(), rows = g.RowCount();
    if (!FView.AskRowColCount(cols, rows)) return;
    FView.SetCounts(cols, rows);
    FView.MarkChanged();
}

// Zero stands for every unusable answer: Cancel, text that is no whole number, a number too large
// for int, zero or a negative one. Blanks around the number are accepted, so " 3 " gives 3.
int TSpreadsheetCommands::AskCount(const char* caption) {
    QString value = u"1"_qs;
    if (!FView.AskText(QString::fromLatin1(caption), QString::fromLatin1(kInsertCountPrompt), value)) return 0;
    bool ok = false;
    const int n = value.trimmed().toInt(&ok);
    return ok && n > 0 ? n : 0;
}

void TSpreadsheetCommands::InsertRows(bool below) { InsertLines(true, below); }
void TSpreadsheetCommands::InsertColumns(bool right) { InsertLines(false, right); }

void TSpreadsheetCommands::InsertLines(bool rows, bool after) {
    const int n = AskCount(rows ? kInsertRowsCaption : kInsertColumnsCaption);
    const auto [col, row] = FView.CurrentCell();
    const int at = rows ? row : col;
    if (n <= 0 || at < 0) return;
    // New lines go in at the given index, so "after" means one further: with row 4 current,
    // "Below" inserts at 5 and "Above" at 4.
    if (rows) FView.InsertRows(after ? at + 1 : at, n);
    else FView.InsertCols(after ? at + 1 : at, n);
    FView.MarkChanged();
}

void TSpreadsheetCommands::DeleteRows() { DeleteLines(true); }
void TSpreadsheetCommands::DeleteColumns() { DeleteLines(false); }

void TSpreadsheetCommands::DeleteLines(bool rows) {
    if (!FView.Confirm(QString::fromLatin1(kDeleteLinesQuestion))) return;
    grid::TGridRect r;
    if (!FView.Selection(r)) return;
    // Both ends are included, hence the + 1: rows 3 to 5 are three rows removed from 3 on.
    if (rows) FView.RemoveRows(r.Top, r.Bottom - r.Top + 1);
    else FView.RemoveCols(r.Left, r.Right - r.Left + 1);
    FView.MarkChanged();
}

void TSpreadsheetCommands::ClearCells() {
    grid::TGridRect r;
    if (FView.Selection(r)) FView.ClearCells(r);
}

void TSpreadsheetCommands::MergeCells() {
    grid::TGridRect r;
    if (!FView.Selection(r)) return;
    FView.MergeCells(r);
    FView.MarkChanged();
}

// Works on the current cell, not on the selection as merging does.
void TSpreadsheetCommands::SplitCells() {
    const auto [col, row] = FView.CurrentCell();
    if (col < 0) return;
    FView.SplitCells(col, row);
    FView.MarkChanged();
}

void TSpreadsheetCommands::PrintSelection(const QString& title) {
    grid::TGridRect r;
    if (!FView.Selection(r) || SingleCell(r)) {
        FView.Inform(QString::fromLatin1(kPrintNeedsRange));
        return;
    }
    // Right and Bottom are kept: columns 2 to 4 and rows 3 to 5 are printed as columns 0 to 4 and
    // rows 0 to 5.
    r.Left = 0;  // printing always starts at the top-left cell
    r.Top = 0;
    FView.PrintRange(r, title);
}

void TSpreadsheetCommands::CellSelected(int col, int row) {
    FSelCol = col;
    FSelRow = row;
    QString text = ToQ(grid::CellName(col, row));
    const QString name = FView.CellNameOf(col, row);
    if (!name.isEmpty()) text += u" ["_qs + name + u']';
    FView.SetStatusText(text);
}

void TSpreadsheetCommands::FormulaError(const QString& errorText) { FView.SetStatusText(errorText); }

// A click on a single cell leaves the remembered range alone, so the user can select the data,
// click the target cell and still find the range in the wizard.
void TSpreadsheetCommands::MouseReleased() {
    grid::TGridRect r;
    if (FView.Selection(r) && !SingleCell(r)) FLastRange = ToQ(grid::RangeName(r));
}

// Matches by prefix and is case-sensitive: "SELECT2" gives "SELECT", while "select" gives an empty
// string.
QString TSpreadsheetCommands::CustomFunctionName(const QString& name) {
    if (name.startsWith(u"BFS")) return u"BFS"_qs;
    if (name.startsWith(u"SELECT")) return u"SELECT"_qs;
    return {};
}

}  // namespace notebook
