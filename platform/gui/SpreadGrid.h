#pragma once
// The spreadsheet grid of a note window: TSpreadGridModel presents a TGridData
// to Qt's item views (data cells only; the fixed row and column become the
// headers) with its formula engine and its undo history; TAdvSpreadGrid is the
// table view that shows and edits it, with the clipboard and printing.
//
// The model owns its TGridData, its calculator and its undo stack. Loading a
// stream replaces the grid whole, resets the model and forgets the undo
// history; a failed load leaves the old content untouched. Every change made
// through the model is undoable and raises CellChanged, which the note window
// turns into its "changed" flag. A formula cell shows its computed value (in
// the grid's number format, "Error" when it fails) unless formulas are shown.

#include <QAbstractTableModel>
#include <QFont>
#include <QTableView>
#include <filesystem>
#include <functional>

#include "platform/grid/GridCalc.h"
#include "platform/grid/GridCsv.h"
#include "platform/grid/GridData.h"
#include "platform/grid/GridStream.h"
#include "platform/grid/GridUndo.h"

class QPagedPaintDevice;

namespace gui {

// "A".."Z", "AA".. for column 1, 2, ...; empty for column 0.
QString ColumnLetters(int col);

class TSpreadGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TSpreadGridModel(QObject* parent = nullptr);

    const grid::TGridData& Data() const { return FGrid; }
    // Replaces the whole grid (resets the model, forgets the undo history).
    void SetData(grid::TGridData grid);

    // Grid coordinates (fixed cells included) <-> model indexes (data cells only).
    QModelIndex IndexOf(int col, int row) const;
    int GridCol(const QModelIndex& index) const { return index.column() + FGrid.FixedCols(); }
    int GridRow(const QModelIndex& index) const { return index.row() + FGrid.FixedRows(); }

    const rtl::String& Cells(int col, int row) const { return FGrid.Cells(col, row); }
    void SetCells(int col, int row, const rtl::String& text);
    void SetFormat(int col, int row, const grid::TCellFormat& format);
    // Empties the texts of the cells of range (formats stay): one undo step.
    void ClearCells(const grid::TGridRect& range);
    void SetColCount(int count);
    void SetRowCount(int count);
    // Stores a size the user dragged; no reset, the view already shows it.
    void SetColWidths(int col, int width) { FGrid.SetColWidths(col, width); }
    void SetRowHeights(int row, int height) { FGrid.SetRowHeights(row, height); }
    // Grid coordinates; see grid::TGridData. Formulas keep pointing at their
    // cells (grid::InsertLines). Each resets the model.
    int InsertRows(int at, int count);
    int RemoveRows(int at, int count);
    int InsertCols(int at, int count);
    int RemoveCols(int at, int count);
    bool MergeCells(const grid::TGridRect& range);
    bool SplitCells(int col, int row);
    void ClearNormalCells();

    // Changes between BeginUpdate and EndUpdate undo as one step (pairs nest).
    void BeginUpdate() { FUndo.BeginStep(); }
    void EndUpdate() { FUndo.EndStep(); }
    bool CanUndo() const { return FUndo.CanUndo(); }
    bool CanRedo() const { return FUndo.CanRedo(); }
    bool Undo();
    bool Redo();

    // Grid stream (the stored form of a spreadsheet note). Raises grid::EGridStreamError.
    void LoadFromStream(rtl::TStream& source);
    void SaveToStream(rtl::TStream& target) const;
    // CSV: see TGridCsvReader/TGridCsvWriter. Loading clears the data cells and
    // fills them from row 1, column 1, cutting what does not fit unless grow;
    // it is undoable. Raises grid::EGridCsvError and then changes nothing.
    void LoadFromCSV(std::string_view bytes, bool grow);
    std::string SaveToCSV(bool includeFixed) const;
    // Writes a sibling file and renames it over the target.
    void SaveToCSVFile(const std::filesystem::path& file, bool includeFixed) const;

    // The printf form computed numbers are shown in ("%.2f"); stored with the grid.
    void SetFloatFormat(const rtl::String& format);

    // The formula engine. With automatic recalculation off, edits are not
    // computed until Recalc (or until it is switched on again).
    const grid::TGridCalculator& Calculator() const { return FCalc; }
    grid::TGridCalculator& Calculator() { return FCalc; }
    void Recalc();
    bool AutoRecalc() const { return FAutoRecalc; }
    void SetAutoRecalc(bool on);
    // What the cell shows in the grid (its value, or its formula while shown).
    rtl::String DisplayText(int col, int row) const;
    bool ShowFormulas() const { return FShowFormulas; }
    void SetShowFormulas(bool show);
    // Editing off is the note window's "Select Mode".
    bool Editing() const { return FEditing; }
    void SetEditing(bool on) { FEditing = on; }
    // Every cell is drawn with this font; a cell's style bits are applied over it.
    const QFont& GridFont() const { return FGridFont; }
    void SetGridFont(const QFont& font);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    // A cell's text or format changed through an edit, an undo or a redo (not
    // through a load). (-1, -1) when an undo or redo changed the grid's shape.
    void CellChanged(int col, int row);
    // The formula just entered at (col, row) computes to an error
    // (Calculator().ErrorText says why).
    void FormulaError(int col, int row);

private:
    void AllChanged();
    // Runs a change of the grid's shape: recorded whole, the model reset around it.
    template <class F> auto Reshape(F change);
    bool Step(bool undo);
    // After an undo or redo: everything computed afresh and shown.
    void Computed();

    grid::TGridData FGrid;
    grid::TGridCalculator FCalc;
    grid::TGridUndoStack FUndo;
    bool FAutoRecalc = true;
    bool FShowFormulas = false;
    bool FEditing = true;
    QFont FGridFont;
};

class TAdvSpreadGrid : public QTableView {
    Q_OBJECT
public:
    explicit TAdvSpreadGrid(QWidget* parent = nullptr);

    TSpreadGridModel& Model() { return *FModel; }
    const grid::TGridData& Data() const { return FModel->Data(); }
    void LoadFromStream(rtl::TStream& source) { FModel->LoadFromStream(source); }
    void SaveToStream(rtl::TStream& target) const { FModel->SaveToStream(target); }
    // The grid cell under the view's current index, or (-1, -1).
    std::pair<int, int> CurrentCell() const;
    void SetCurrentCell(int col, int row);
    // The selection as a grid rectangle (fixed cells excluded); false when empty.
    bool SelectionRect(grid::TGridRect& rect) const;
    // Selects the data cells of rect (grid coordinates) and makes its top-left current.
    void SetSelectionRect(const grid::TGridRect& rect);

    // The clipboard (grid::TGridClipboard text). Paste writes from the
    // selection's top-left (or fills the selection with a single value) as
    // one undo step; false when the clipboard holds no text.
    void CopySelection() const;
    void CutSelection();
    bool PasteSelection();
    // Empties the selected cells.
    void ClearSelection();

    // Prints range (grid coordinates, fixed cells allowed) as the grid shows
    // it, under title, over as many pages as it needs: rows down the pages,
    // columns that do not fit the width on further pages. Returns the pages printed.
    int PrintRange(QPagedPaintDevice& printer, const grid::TGridRect& range, const QString& title) const;

signals:
    void CellChanged(int col, int row);

protected:
    // Enter (after an edit, or on a cell) moves to the cell below, Shift+Enter above.
    void keyPressEvent(QKeyEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    void MoveDown(int rows);
    // Section sizes and spans follow the data after every reset.
    void ApplyLayout();

    TSpreadGridModel* FModel;
    bool FApplying = false;
};

}  // namespace gui
