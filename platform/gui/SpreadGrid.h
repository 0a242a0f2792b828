#pragma once
// The spreadsheet grid of a note window: TSpreadGridModel presents a TGridData
// to Qt's item views (data cells only; the fixed row and column become the
// headers), TAdvSpreadGrid is the table view that shows and edits it.
//
// The model owns its TGridData. Loading replaces it whole and resets the model;
// a failed load leaves the old content untouched. Edits made through the view
// or SetCells raise CellChanged, which the note window turns into its
// "changed" flag. Formulas are stored as text; what a formula cell shows comes
// from an IGridCalculator when one is attached, else the formula text itself.

#include <QAbstractTableModel>
#include <QFont>
#include <QTableView>
#include <filesystem>
#include <memory>

#include "platform/grid/GridCsv.h"
#include "platform/grid/GridData.h"
#include "platform/grid/GridStream.h"

namespace gui {

// The place of the formula engine: it evaluates the formula cells of a grid and
// says what each shows. The model owns no calculator; the caller keeps it alive.
class IGridCalculator {
public:
    virtual ~IGridCalculator() = default;
    virtual void Recalculate(const grid::TGridData& grid) = 0;
    // What the formula cell (col, row) shows after the last Recalculate.
    virtual rtl::String DisplayText(const grid::TGridData& grid, int col, int row) const = 0;
};

// "A".."Z", "AA".. for column 1, 2, ...; empty for column 0.
QString ColumnLetters(int col);

class TSpreadGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TSpreadGridModel(QObject* parent = nullptr);

    const grid::TGridData& Data() const { return FGrid; }
    // Replaces the whole grid (resets the model).
    void SetData(grid::TGridData grid);

    // Grid coordinates (fixed cells included) <-> model indexes (data cells only).
    QModelIndex IndexOf(int col, int row) const;
    int GridCol(const QModelIndex& index) const { return index.column() + FGrid.FixedCols(); }
    int GridRow(const QModelIndex& index) const { return index.row() + FGrid.FixedRows(); }

    const rtl::String& Cells(int col, int row) const { return FGrid.Cells(col, row); }
    void SetCells(int col, int row, const rtl::String& text);
    void SetFormat(int col, int row, const grid::TCellFormat& format);
    void SetColCount(int count);
    void SetRowCount(int count);
    // Stores a size the user dragged; no reset, the view already shows it.
    void SetColWidths(int col, int width) { FGrid.SetColWidths(col, width); }
    void SetRowHeights(int row, int height) { FGrid.SetRowHeights(row, height); }
    // Grid coordinates; see grid::TGridData. Each resets the model.
    int InsertRows(int at, int count);
    int RemoveRows(int at, int count);
    int InsertCols(int at, int count);
    int RemoveCols(int at, int count);
    bool MergeCells(const grid::TGridRect& range);
    bool SplitCells(int col, int row);
    void ClearNormalCells();

    // Grid stream (the stored form of a spreadsheet note). Raises grid::EGridStreamError.
    void LoadFromStream(rtl::TStream& source);
    void SaveToStream(rtl::TStream& target) const;
    // CSV: see TGridCsvReader/TGridCsvWriter. Loading clears the data cells and
    // fills them from row 1, column 1, cutting what does not fit unless grow.
    void LoadFromCSV(std::string_view bytes, bool grow);
    std::string SaveToCSV(bool includeFixed) const;
    // Writes a sibling file and renames it over the target.
    void SaveToCSVFile(const std::filesystem::path& file, bool includeFixed) const;

    // The printf form computed numbers are shown in ("%.2f"); stored with the grid.
    void SetFloatFormat(const rtl::String& format);

    void SetCalculator(IGridCalculator* calculator);
    void Recalc();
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
    // A cell's text or format changed through an edit (not through a load).
    void CellChanged(int col, int row);

private:
    void AllChanged();

    grid::TGridData FGrid;
    IGridCalculator* FCalculator = nullptr;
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
    // The selection as a grid rectangle (fixed cells excluded); false when empty.
    bool SelectionRect(grid::TGridRect& rect) const;

signals:
    void CellChanged(int col, int row);

private:
    // Section sizes and spans follow the data after every reset.
    void ApplyLayout();

    TSpreadGridModel* FModel;
    bool FApplying = false;
};

}  // namespace gui
