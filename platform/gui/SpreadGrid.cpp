/*
 * Shows and edits a TGridData in a Qt table view. TSpreadGridModel holds the grid, its undo stack
 * and the calculator; TAdvSpreadGrid adds layout, clipboard, keys and printing. The model's rows
 * and columns cover the normal cells alone, so model indexes and grid coordinates differ by the
 * fixed counts, and fixed cells supply header texts. A text edit is recorded for undo, stored,
 * recalculated and then signalled, in that order. A change of shape resets the model, and the view
 * answers the reset by laying out sizes and spans again.
 */
#include "platform/gui/SpreadGrid.h"

#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPagedPaintDevice>
#include <QPainter>

#include "platform/grid/GridClipboard.h"
#include "platform/grid/GridFormula.h"
#include "platform/rtl/Classes.h"

namespace gui {

using namespace grid;

namespace {

QString ToQ(const rtl::String& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

rtl::String FromQ(const QString& s) {
    return rtl::String(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
}

// shown: the cell's text as drawn; a number without an alignment of its own
// lines up on the right, as in every spreadsheet.
Qt::Alignment ToQtAlignment(const TCellFormat& f, const QString& shown) {
    Qt::Alignment a;
    double number = 0;
    switch (f.HAlign) {
        case TCellHAlign::haLeft: a |= Qt::AlignLeft; break;
        case TCellHAlign::haCenter: a |= Qt::AlignHCenter; break;
        case TCellHAlign::haRight: a |= Qt::AlignRight; break;
        case TCellHAlign::haDefault:
            // Decided on the text as shown, so a formula whose result is a number lines up on the
            // right even though its source begins with '='.
            a |= TryTextToNumber(shown.toStdU16String(), number) ? Qt::AlignRight : Qt::AlignLeft;
            break;
    }
    switch (f.VAlign) {
        case TCellVAlign::vaTop: a |= Qt::AlignTop; break;
        case TCellVAlign::vaBottom: a |= Qt::AlignBottom; break;
        default: a |= Qt::AlignVCenter; break;
    }
    return a;
}

}  // namespace

QString ColumnLetters(int col) { return ToQ(ColumnName(col)); }

TSpreadGridModel::TSpreadGridModel(QObject* parent) : QAbstractTableModel(parent) {}

// Replaces everything, history included: old undo steps hold states of the grid that is gone. The
// reset makes the view lay itself out; Recalc runs after it and announces the computed texts,
// whatever the setting for automatic recalculation.
void TSpreadGridModel::SetData(TGridData grid) {
    beginResetModel();
    FGrid = std::move(grid);
    endResetModel();
    FUndo.Clear();
    Recalc();
}

QModelIndex TSpreadGridModel::IndexOf(int col, int row) const {
    // Fixed cells have no index. With one fixed row and one fixed column, grid column 3, row 2 is
    // model row 1, column 2.
    if (!FGrid.InGrid(col, row) || FGrid.IsFixed(col, row)) return {};
    return index(row - FGrid.FixedRows(), col - FGrid.FixedCols());
}

void TSpreadGridModel::AllChanged() {
    if (rowCount() > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
}

void TSpreadGridModel::SetCells(int col, int row, const rtl::String& text) {
    // Text that stays the same leaves no undo step, recalculation or signal behind.
    if (!FGrid.InGrid(col, row) || FGrid.Cells(col, row) == text) return;
    // Has to come before the change: RecordCell reads the old text and format from the grid
    // itself.
    FUndo.RecordCell(FGrid, col, row);
    FGrid.SetCells(col, row, text);
    if (FAutoRecalc) FCalc.CellChanged(FGrid, col, row);
    if (FAutoRecalc && FCalc.LastEvaluated() > 0) {
        AllChanged();  // dependents elsewhere changed too
    } else if (QModelIndex i = IndexOf(col, row); i.isValid()) {
        emit dataChanged(i, i);
    } else if (row < FGrid.FixedRows()) {
        emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    } else {
        emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
    }
    emit CellChanged(col, row);
    if (FAutoRecalc && FCalc.IsFormulaCell(col, row) && !FCalc.ErrorText(col, row).empty()) emit FormulaError(col, row);
}

void TSpreadGridModel::SetFormat(int col, int row, const TCellFormat& format) {
    if (!FGrid.InGrid(col, row) || FGrid.Format(col, row) == format) return;
    FUndo.RecordCell(FGrid, col, row);
    FGrid.SetFormat(col, row, format);
    if (QModelIndex i = IndexOf(col, row); i.isValid()) emit dataChanged(i, i);
    emit CellChanged(col, row);
}

void TSpreadGridModel::ClearCells(const TGridRect& range) {
    // The cells are listed first because SetCells can erase entries from the map, which would
    // upset a loop running over it. Their formats stay, as SetCells replaces the text alone.
    std::vector<std::pair<int, int>> filled;
    for (const auto& [pos, cell] : FGrid.CellMap())
        if (!cell.Text.empty() && range.Contains(pos.second, pos.first)) filled.emplace_back(pos.second, pos.first);
    BeginUpdate();
    for (const auto& [col, row] : filled) SetCells(col, row, {});
    EndUpdate();
}

// Runs a change of the grid between the two halves of a model reset, since row and column counts
// or spans may differ afterwards. The old grid is copied first and goes onto the undo stack only
// if the change made a difference, so a refused merge leaves no step. change must return a value,
// as its result is stored in a variable; callers with nothing to report return 0.
template <class F>
auto TSpreadGridModel::Reshape(F change) {
    TGridData before = FGrid;
    beginResetModel();
    auto result = change();
    endResetModel();
    if (!(before == FGrid)) FUndo.RecordWhole(before);
    if (FAutoRecalc) Recalc();
    return result;
}

void TSpreadGridModel::SetColCount(int count) {
    Reshape([&] { FGrid.SetColCount(count); return 0; });
}

void TSpreadGridModel::SetRowCount(int count) {
    Reshape([&] { FGrid.SetRowCount(count); return 0; });
}

int TSpreadGridModel::InsertRows(int at, int count) {
    return Reshape([&] { return InsertLines(FGrid, true, at, count); });
}

int TSpreadGridModel::RemoveRows(int at, int count) {
    return Reshape([&] { return RemoveLines(FGrid, true, at, count); });
}

int TSpreadGridModel::InsertCols(int at, int count) {
    return Reshape([&] { return InsertLines(FGrid, false, at, count); });
}

int TSpreadGridModel::RemoveCols(int at, int count) {
    return Reshape([&] { return RemoveLines(FGrid, false, at, count); });
}

bool TSpreadGridModel::MergeCells(const TGridRect& range) {
    return Reshape([&] { return FGrid.MergeCells(range); });  // spans are not part of Qt's change signals
}

bool TSpreadGridModel::SplitCells(int col, int row) {
    return Reshape([&] { return FGrid.SplitCells(col, row); });
}

void TSpreadGridModel::ClearNormalCells() {
    Reshape([&] { FGrid.ClearNormalCells(); return 0; });
}

bool TSpreadGridModel::Undo() { return Step(true); }
bool TSpreadGridModel::Redo() { return Step(false); }

bool TSpreadGridModel::Step(bool undo) {
    if (!(undo ? FUndo.CanUndo() : FUndo.CanRedo())) return false;
    std::vector<std::pair<int, int>> changed;
    bool whole = false;
    // Asked before the step is taken, because Undo or Redo removes it from its stack and
    // beginResetModel has to precede the change.
    const bool reset = undo ? FUndo.UndoIsWhole() : FUndo.RedoIsWhole();
    if (reset) beginResetModel();
    if (undo) FUndo.Undo(FGrid, changed, whole);
    else FUndo.Redo(FGrid, changed, whole);
    if (reset) endResetModel();
    Computed();
    // After a whole-grid step changed is empty, and (-1, -1) stands for the entire grid.
    if (whole) emit CellChanged(-1, -1);
    for (const auto& [col, row] : changed) emit CellChanged(col, row);
    return true;
}

void TSpreadGridModel::Computed() {
    // Undo and redo write straight into the grid without FCalc.CellChanged, so all formulas are
    // computed anew.
    if (FAutoRecalc) FCalc.RecalculateAll(FGrid);
    AllChanged();
}

void TSpreadGridModel::LoadFromStream(rtl::TStream& source) {
    // Read into a separate grid: if the stream is damaged, the exception leaves before SetData,
    // with the shown grid and its undo steps untouched.
    TGridData loaded;
    TGridStreamReader::Read(source, loaded);
    SetData(std::move(loaded));
}

void TSpreadGridModel::SaveToStream(rtl::TStream& target) const { TGridStreamWriter::Write(FGrid, target); }

void TSpreadGridModel::LoadFromCSV(std::string_view bytes, bool grow) {
    // The text is read into a copy that keeps fixed cells, sizes and merges. Only the finished
    // copy goes through Reshape, which records the import as one change of the whole grid and
    // leaves the grid alone if reading throws.
    TGridData g = FGrid;
    g.ClearNormalCells();
    TGridCsvReader::Read(bytes, g, g.FixedCols(), g.FixedRows(), grow);
    Reshape([&] { FGrid = std::move(g); return 0; });
}

std::string TSpreadGridModel::SaveToCSV(bool includeFixed) const { return TGridCsvWriter::Write(FGrid, includeFixed); }

void TSpreadGridModel::SaveToCSVFile(const std::filesystem::path& file, bool includeFixed) const {
    const std::string text = SaveToCSV(includeFixed);
    rtl::WriteFileAtomically(file, text.data(), text.size());
}

void TSpreadGridModel::SetFloatFormat(const rtl::String& format) {
    if (FGrid.FloatFormat() == format) return;
    FGrid.SetFloatFormat(format);
    AllChanged();
}

void TSpreadGridModel::Recalc() {
    FCalc.RecalculateAll(FGrid);
    AllChanged();
}

void TSpreadGridModel::SetAutoRecalc(bool on) {
    if (FAutoRecalc == on) return;
    FAutoRecalc = on;
    // Edits made while it was off were not passed to the calculator, so everything has to be
    // computed again.
    if (on) Recalc();
}

rtl::String TSpreadGridModel::DisplayText(int col, int row) const {
    if (FShowFormulas) return FGrid.Cells(col, row);
    return FCalc.DisplayText(FGrid, col, row);
}

void TSpreadGridModel::SetShowFormulas(bool show) {
    if (FShowFormulas == show) return;
    FShowFormulas = show;
    AllChanged();
}

void TSpreadGridModel::SetGridFont(const QFont& font) {
    FGridFont = font;
    AllChanged();
}

int TSpreadGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : FGrid.RowCount() - FGrid.FixedRows();
}

int TSpreadGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : FGrid.ColCount() - FGrid.FixedCols();
}

QVariant TSpreadGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int col = GridCol(index), row = GridRow(index);
    const TCellFormat& f = FGrid.Format(col, row);
    switch (role) {
        case Qt::DisplayRole:
            return ToQ(DisplayText(col, row));
        case Qt::EditRole:
            // The editor gets the stored text, so editing starts from the formula and not from its
            // result.
            return ToQ(FGrid.Cells(col, row));
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(ToQtAlignment(f, ToQ(DisplayText(col, row))));
        case Qt::FontRole: {
            QFont font = FGridFont;
            font.setBold(f.Style & fsBold);
            font.setItalic(f.Style & fsItalic);
            font.setUnderline(f.Style & fsUnderline);
            font.setStrikeOut(f.Style & fsStrikeOut);
            return font;
        }
        case Qt::ForegroundRole:
            // Colours are stored as 0xRRGGBB; QColor ignores the alpha byte of a QRgb, so its
            // absence doesn't make the text transparent.
            if (f.FontColor != clDefault) return QColor(QRgb(f.FontColor));
            return {};
        case Qt::BackgroundRole:
            if (f.Color != clDefault) return QColor(QRgb(f.Color));
            return {};
        default:
            return {};
    }
}

bool TSpreadGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || !FEditing) return false;
    SetCells(GridCol(index), GridRow(index), FromQ(value.toString()));
    return true;
}

Qt::ItemFlags TSpreadGridModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && FEditing) f |= Qt::ItemIsEditable;
    return f;
}

QVariant TSpreadGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || section < 0) return {};
    // A fixed cell with text of its own shows that text, else the usual label.
    if (orientation == Qt::Horizontal) {
        // Sections count normal columns only; with one fixed column, section 0 is grid column 1.
        const int col = section + FGrid.FixedCols();
        if (FGrid.FixedRows() > 0 && !FGrid.Cells(col, 0).empty()) return ToQ(FGrid.Cells(col, 0));
        return ColumnLetters(col);
    }
    const int row = section + FGrid.FixedRows();
    if (FGrid.FixedCols() > 0 && !FGrid.Cells(0, row).empty()) return ToQ(FGrid.Cells(0, row));
    return QString::number(row);
}

TAdvSpreadGrid::TAdvSpreadGrid(QWidget* parent) : QTableView(parent), FModel(new TSpreadGridModel(this)) {
    setModel(FModel);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    // Connected after setModel: Qt calls slots in the order of connection, so the view has dealt
    // with the reset itself before ApplyLayout sets sizes and spans.
    connect(FModel, &QAbstractItemModel::modelReset, this, &TAdvSpreadGrid::ApplyLayout);
    connect(FModel, &TSpreadGridModel::CellChanged, this, &TAdvSpreadGrid::CellChanged);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        // A resize by the user is stored in the grid; one made by ApplyLayout came from there and
        // must not be written back.
        if (!FApplying) FModel->SetColWidths(section + FModel->Data().FixedCols(), size);
    });
    connect(verticalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        if (!FApplying) FModel->SetRowHeights(section + FModel->Data().FixedRows(), size);
    });
    ApplyLayout();
}

void TAdvSpreadGrid::ApplyLayout() {
    FApplying = true;
    const TGridData& g = FModel->Data();
    horizontalHeader()->setDefaultSectionSize(g.DefaultColWidth());
    verticalHeader()->setDefaultSectionSize(g.DefaultRowHeight());
    for (int c = 0; c < FModel->columnCount(); ++c)
        horizontalHeader()->resizeSection(c, g.ColWidths(c + g.FixedCols()));
    for (const auto& [row, h] : g.CustomRowHeights())
        if (row >= g.FixedRows()) verticalHeader()->resizeSection(row - g.FixedRows(), h);
    clearSpans();
    for (const TGridRect& m : g.Merges()) {
        // Spans over the fixed cells have no place in the view's data area.
        const int top = std::max(m.Top, g.FixedRows()), left = std::max(m.Left, g.FixedCols());
        if (top > m.Bottom || left > m.Right) continue;
        // Bounds are inclusive, hence the + 1. With one fixed row and column, a merge of columns 0
        // to 3 and rows 1 to 2 is cut to columns 1 to 3: a span of 2 rows by 3 columns at model
        // cell (0, 0).
        const int rows = m.Bottom - top + 1, cols = m.Right - left + 1;
        if (rows > 1 || cols > 1) setSpan(top - g.FixedRows(), left - g.FixedCols(), rows, cols);
    }
    FApplying = false;
}

std::pair<int, int> TAdvSpreadGrid::CurrentCell() const {
    const QModelIndex i = currentIndex();
    if (!i.isValid()) return {-1, -1};
    return {FModel->GridCol(i), FModel->GridRow(i)};
}

void TAdvSpreadGrid::SetCurrentCell(int col, int row) {
    const QModelIndex i = FModel->IndexOf(col, row);
    if (i.isValid()) setCurrentIndex(i);
}

bool TAdvSpreadGrid::SelectionRect(TGridRect& rect) const {
    const QModelIndexList sel = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList{};
    if (sel.isEmpty()) return false;
    // Starts inside out, so the first cell sets all four sides. Cells at column 2, row 3 and
    // column 4, row 1 give left 2, top 1, right 4, bottom 3.
    rect = {INT_MAX, INT_MAX, -1, -1};
    for (const QModelIndex& i : sel) {
        const int c = FModel->GridCol(i), r = FModel->GridRow(i);
        rect.Left = std::min(rect.Left, c);
        rect.Top = std::min(rect.Top, r);
        rect.Right = std::max(rect.Right, c);
        rect.Bottom = std::max(rect.Bottom, r);
    }
    return true;
}

void TAdvSpreadGrid::SetSelectionRect(const TGridRect& rect) {
    const TGridData& g = Data();
    // Cut to the normal cells, since only they can be selected; a rectangle wholly among the fixed
    // cells or outside the grid leaves the selection as it was.
    const QModelIndex tl = FModel->IndexOf(std::max(rect.Left, g.FixedCols()), std::max(rect.Top, g.FixedRows()));
    const QModelIndex br = FModel->IndexOf(std::min(rect.Right, g.ColCount() - 1), std::min(rect.Bottom, g.RowCount() - 1));
    if (!tl.isValid() || !br.isValid()) return;
    // Moving the current cell changes the selection as well, so the range is selected afterwards.
    setCurrentIndex(tl);
    selectionModel()->select(QItemSelection(tl, br), QItemSelectionModel::ClearAndSelect);
}

void TAdvSpreadGrid::CopySelection() const {
    TGridRect r;
    if (!SelectionRect(r)) return;
    QGuiApplication::clipboard()->setText(QString::fromStdString(TGridClipboard::CopyText(Data(), r)));
}

void TAdvSpreadGrid::CutSelection() {
    if (!FModel->Editing()) return;
    CopySelection();
    ClearSelection();
}

bool TAdvSpreadGrid::PasteSelection() {
    TGridRect target;
    if (!FModel->Editing() || !SelectionRect(target)) return false;
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) return false;
    const auto fields = TGridClipboard::ParseText(text.toStdString());
    const TGridRect area = TGridClipboard::PasteArea(Data(), target, fields);
    // A single copied value fills the whole area PasteArea gives, by reading field [0][0] each
    // time; other contents are laid down from the area's top left, field by field.
    const bool single = fields.size() == 1 && fields[0].size() == 1;
    FModel->BeginUpdate();
    for (int row = area.Top; row <= area.Bottom; ++row)
        for (int col = area.Left; col <= area.Right; ++col) {
            const std::size_t r = single ? 0 : static_cast<std::size_t>(row - area.Top);
            const std::size_t c = single ? 0 : static_cast<std::size_t>(col - area.Left);
            if (c < fields[r].size()) FModel->SetCells(col, row, fields[r][c]);
        }
    FModel->EndUpdate();
    return true;
}

void TAdvSpreadGrid::ClearSelection() {
    TGridRect r;
    if (FModel->Editing() && SelectionRect(r)) FModel->ClearCells(r);
}

void TAdvSpreadGrid::keyPressEvent(QKeyEvent* event) {
    // Delete and Enter belong to the open editor while there is one, so they act on the grid only
    // outside editing. Enter from the number pad carries KeypadModifier and is let through; with
    // Ctrl or Alt the key goes to the base class.
    if (event == QKeySequence::Copy) CopySelection();
    else if (event == QKeySequence::Cut) CutSelection();
    else if (event == QKeySequence::Paste) PasteSelection();
    else if (event == QKeySequence::Undo) { if (FModel->Editing()) FModel->Undo(); }
    else if (event == QKeySequence::Redo) { if (FModel->Editing()) FModel->Redo(); }
    else if (event == QKeySequence::Delete && state() != QAbstractItemView::EditingState) ClearSelection();
    else if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && state() != QAbstractItemView::EditingState &&
             !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)))
        MoveDown(event->modifiers() & Qt::ShiftModifier ? -1 : 1);
    else return QTableView::keyPressEvent(event);
    event->accept();
}

void TAdvSpreadGrid::MoveDown(int rows) {
    const QModelIndex at = currentIndex();
    if (!at.isValid()) return;
    const QModelIndex next = FModel->index(std::clamp(at.row() + rows, 0, FModel->rowCount() - 1), at.column());
    setCurrentIndex(next);
}

void TAdvSpreadGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // The delegate ends an edit with Enter as "submit"; Tab and Escape have hints of their own.
    const bool enter = hint == QAbstractItemDelegate::SubmitModelCache;
    // NoHint keeps the base class from acting on the hint; the move is made here, down a row or,
    // with Shift, up.
    QTableView::closeEditor(editor, enter ? QAbstractItemDelegate::NoHint : hint);
    if (enter) MoveDown(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier ? -1 : 1);
}

// Prints the range, cut to the grid, and returns the number of pages; 0 means the range was empty
// or the painter couldn't start. Columns are split into bands that fit the page width, and each
// band is printed from the first row to the last before the next begins. So 2 bands of 3 pages
// each give pages 1 to 3 for the left columns and 4 to 6 for the right ones.
int TAdvSpreadGrid::PrintRange(QPagedPaintDevice& printer, const TGridRect& range, const QString& title) const {
    const TGridData& g = Data();
    TGridRect r = range;
    r.Left = std::max(r.Left, 0);
    r.Top = std::max(r.Top, 0);
    r.Right = std::min(r.Right, g.ColCount() - 1);
    r.Bottom = std::min(r.Bottom, g.RowCount() - 1);
    if (r.Left > r.Right || r.Top > r.Bottom) return 0;
    QPainter p;
    if (!p.begin(&printer)) return 0;
    // Sizes are stored in screen pixels at 96 per inch.
    const double scale = printer.logicalDpiX() / 96.0;
    const double pageW = printer.width(), pageH = printer.height();
    QFont font = FModel->GridFont();
    // pointSizeF is -1 for a font set in pixels, which wouldn't grow with the printer's
    // resolution, so such a font prints at 9 points.
    font.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() : 9);
    p.setFont(font);
    const double titleH = p.fontMetrics().height() * 2.0;

    auto cellText = [&](int col, int row) -> QString {
        if (row < g.FixedRows() && col >= g.FixedCols())
            return g.Cells(col, row).empty() ? ColumnLetters(col) : ToQ(g.Cells(col, row));
        if (col < g.FixedCols() && row >= g.FixedRows())
            return g.Cells(col, row).empty() ? QString::number(row) : ToQ(g.Cells(col, row));
        return ToQ(FModel->DisplayText(col, row));
    };
    // At 1200 dots per inch scale is 12.5, so a column of 64 pixels becomes 800 dots. A width of 0
    // still gives 1 dot.
    auto width = [&](int col) { return std::max(1.0, g.ColWidths(col) * scale); };
    auto height = [&](int row) { return std::max(1.0, g.RowHeights(row) * scale); };

    // Bands of columns that fit the page width; each band runs down its own pages.
    std::vector<std::pair<int, int>> bands;
    for (int col = r.Left; col <= r.Right;) {
        const int first = col;
        // The first column is taken without a test, so one wider than the page still gets a band
        // and the loop moves on. With a page of 1000 dots and widths of 400, 500 and 300, the
        // bands are columns 0 to 1 and column 2.
        double w = width(col++);
        while (col <= r.Right && w + width(col) <= pageW) w += width(col++);
        bands.emplace_back(first, col - 1);
    }
    int pages = 0;
    for (const auto& [firstCol, lastCol] : bands) {
        int row = r.Top;
        while (row <= r.Bottom) {
            if (pages++ > 0) printer.newPage();
            p.drawText(QRectF(0, 0, pageW, titleH), Qt::AlignLeft | Qt::AlignVCenter, title);
            double y = titleH;
            // The height is tested after drawing, so each page takes at least one row, even one
            // taller than the page; otherwise such a row would bring new pages forever.
            do {
                double x = 0;
                for (int col = firstCol; col <= lastCol; ++col) {
                    const QRectF cell(x, y, width(col), height(row));
                    p.drawRect(cell);
                    const TGridRect* m = g.MergeAt(col, row);
                    if (!m || (m->Left == col && m->Top == row))
                        p.drawText(cell.adjusted(2 * scale, 0, -2 * scale, 0),
                                   static_cast<int>(ToQtAlignment(g.Format(col, row), cellText(col, row))), cellText(col, row));
                    x += width(col);
                }
                y += height(row);
                ++row;
            } while (row <= r.Bottom && y + height(row) <= pageH);
        }
    }
    p.end();
    return pages;
}

}  // namespace gui
