#pragma once
// The decisions of a note window's spreadsheet commands, without widgets: the
// tool column beside the grid (AutoSum, the function wizard, formulas shown,
// precision, edit or select mode), the grid's pop-up menu (row and column
// counts, inserting and deleting rows and columns, clearing, merging and
// splitting cells, reloading), printing the selection, the status bar text and
// the range memory. The note window supplies an ISpreadsheetView over its grid
// and its questions; tests supply a fake.
//
// The object keeps the window's spreadsheet state: `lastrange`, `formdown`,
// `selcol`, `selrow`, the decimals of the precision box and the edit mode.

#include <QString>

#include <utility>

#include "notebook/logic/FunctionWizard.h"
#include "platform/grid/GridData.h"

namespace notebook {

inline constexpr const char* kAutoSumNeedsRange =
    "Select the Cell Range you want to sum before clicking the Sum button!";
inline constexpr const char* kPrintNeedsRange =
    "Select the cells to print before using the Print Selection menu command!\r\nPrinting will always start at cell A1.";
inline constexpr const char* kDeleteLinesQuestion = "Are you sure?";
inline constexpr const char* kInsertRowsCaption = "Insert Rows";
inline constexpr const char* kInsertColumnsCaption = "Insert Columns";
inline constexpr const char* kInsertCountPrompt = "Number";
inline constexpr const char* kRowColCountCaption = "Spreadsheet Row & Column Count";
inline constexpr int kMinGridLines = 2;
inline constexpr int kMaxGridLines = 1000;
inline constexpr int kMaxDecimals = 10;

// The commands of the tool column and of the grid's pop-up menu.
enum class TSpreadsheetCommand : int {
    scMenu,             // menubtn "Menu": opens the pop-up menu
    scAutoSum,          // SumButton "AutoSum"
    scInsertFunction,   // SpeedButton4 "fx", "Insert Function"
    scShowFormulas,     // showForm "Show/Hide Formulas"
    scPrecision,        // pbutton ".00", "Precision"
    scEditMode,         // sedit "Edit Mode"
    scSelectMode,       // sselect "Select Mode"
    scSetRowColCount,   // "Set Row Count && Col Count"
    scInsertRowsAbove,  // "Insert Rows" / "Above"
    scInsertRowsBelow,  // "Insert Rows" / "Below"
    scInsertColsLeft,   // "Insert Columns" / "Left"
    scInsertColsRight,  // "Insert Columns" / " Right"
    scDeleteRows,       // "Delete Rows"
    scDeleteColumns,    // "Delete Columns"
    scClearCells,       // "Clear Cells"
    scMergeCells,       // "Merge Cells"
    scSplitCells,       // "Split Cells"
    scReload,           // "Reload Spreadsheet"
};

struct TSpreadsheetCommandSpec {
    TSpreadsheetCommand Id;
    const char* Caption;  // "&" marks the access key, "&&" is an ampersand
    const char* Hint;     // "" for none
};
// Every command in TSpreadsheetCommand order.
const TSpreadsheetCommandSpec& SpreadsheetCommandSpec(TSpreadsheetCommand command);

// The note window's grid and questions, as the commands use them. Grid
// coordinates include the fixed row and column (data cells from 1).
class ISpreadsheetView {
public:
    virtual ~ISpreadsheetView() = default;
    virtual const grid::TGridData& GridData() const = 0;
    // The selected data cells; false when nothing is selected.
    virtual bool Selection(grid::TGridRect& rect) const = 0;
    // The grid's current cell, or (-1, -1).
    virtual std::pair<int, int> CurrentCell() const = 0;
    // Changes between BeginUpdate and EndUpdate undo as one step.
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual void SetCellText(int col, int row, const rtl::String& text) = 0;
    // setGridDefFont: the cell's own font size and name cleared.
    virtual void SetDefaultFont(int col, int row) = 0;
    virtual void Recalculate() = 0;
    virtual void SetCounts(int colCount, int rowCount) = 0;
    virtual void InsertRows(int at, int count) = 0;
    virtual void InsertCols(int at, int count) = 0;
    virtual void RemoveRows(int at, int count) = 0;
    virtual void RemoveCols(int at, int count) = 0;
    virtual void ClearCells(const grid::TGridRect& rect) = 0;
    virtual void MergeCells(const grid::TGridRect& rect) = 0;
    virtual void SplitCells(int col, int row) = 0;
    virtual void SetShowFormulas(bool show) = 0;
    virtual void SetFloatFormat(const QString& format) = 0;
    virtual void SetEditing(bool on) = 0;
    virtual void ShowPrecisionPanel(bool show) = 0;
    // The name the cell carries, if any.
    virtual QString CellNameOf(int /*col*/, int /*row*/) const { return {}; }
    virtual void SetStatusText(const QString& text) = 0;
    virtual void MarkChanged() = 0;
    // "Reload Spreadsheet": the note window's ReloadNote (it asks first).
    virtual void ReloadNote() = 0;
    // Shows the print dialog (one copy, no collation, no page numbers) and
    // prints range under title; nothing when the dialog is cancelled.
    virtual void PrintRange(const grid::TGridRect& range, const QString& title) = 0;

    // TRowColumnCountDialog with the given counts; false on Cancel.
    virtual bool AskRowColCount(int& colCount, int& rowCount) = 0;
    // TFunctionWizardDialog driving wizard; false on Cancel.
    virtual bool RunFunctionWizard(TFunctionWizard& wizard) = 0;
    virtual void Warn(const QString& text) = 0;
    virtual void Inform(const QString& text) = 0;
    virtual bool Confirm(const QString& text) = 0;
    // The platform's input box; false on Cancel.
    virtual bool AskText(const QString& caption, const QString& prompt, QString& value) = 0;
};

// Which of the Edit menu's commands a spreadsheet allows (with "Delete" and
// "Copy" following "Cut"); "Select All", "Selection Word Count..." and "Clear
// Formatting" stay off for a spreadsheet.
struct TSpreadsheetEditEnabling {
    bool Undo, Redo, Cut, Copy, Delete, Paste;
};
TSpreadsheetEditEnabling SpreadsheetEditEnabling(bool canUndo, bool canRedo, bool clipboardHasText);

class TSpreadsheetCommands {
public:
    explicit TSpreadsheetCommands(ISpreadsheetView& view) : FView(view) {}

    // Set-up at window creation: the decimals box starts at decimals (AppPrefs.gridDec).
    void Setup(int decimals);
    static QString FloatFormatFor(int decimals) { return u"%."_qs + QString::number(decimals) + u'f'; }

    void Run(TSpreadsheetCommand command);

    // Tool column.
    void AutoSum();
    void InsertFunction();
    void ToggleFormulas();
    void TogglePrecision();
    // The decimals box changed: 0 to 10.
    void SetDecimals(int decimals);
    void SetEditMode(bool edit);

    // Pop-up menu.
    // Whether "Reload Spreadsheet" is enabled when the menu opens.
    static bool ReloadEnabled(bool noteChanged) { return noteChanged; }
    void SetRowColCount();
    void InsertRows(bool below);
    void InsertColumns(bool right);
    void DeleteRows();
    void DeleteColumns();
    void ClearCells();
    void MergeCells();
    void SplitCells();

    // "Print..." of a spreadsheet note; title is the window's caption.
    void PrintSelection(const QString& title);

    // Grid events.
    void CellSelected(int col, int row);
    void FormulaError(const QString& errorText);
    // Mouse release: remembers the selected range when it has more than one cell.
    void MouseReleased();
    // Whether a function name is the program's own: "BFS..." is "BFS",
    // "SELECT..." is "SELECT", anything else "" (left to the grid's library).
    static QString CustomFunctionName(const QString& name);

    const QString& lastrange() const { return FLastRange; }
    void ClearLastRange() { FLastRange.clear(); }
    bool formdown() const { return FFormDown; }
    int selcol() const { return FSelCol; }
    int selrow() const { return FSelRow; }
    int Decimals() const { return FDecimals; }
    bool PrecisionShown() const { return FPrecisionShown; }
    bool EditMode() const { return FEditMode; }

private:
    // Asks for a count with the input box; 0 when cancelled or not a number.
    int AskCount(const char* caption);
    void InsertLines(bool rows, bool after);
    void DeleteLines(bool rows);

    ISpreadsheetView& FView;
    QString FLastRange;
    bool FFormDown = false;
    int FSelCol = 0;
    int FSelRow = 0;
    int FDecimals = 2;
    bool FPrecisionShown = false;
    bool FEditMode = true;
};

}  // namespace notebook
