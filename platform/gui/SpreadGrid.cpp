#include "platform/gui/SpreadGrid.h"

#include <QColor>
#include <QHeaderView>
#include <QItemSelectionModel>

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

Qt::Alignment ToQtAlignment(const TCellFormat& f) {
    Qt::Alignment a;
    switch (f.HAlign) {
        case TCellHAlign::haLeft: a |= Qt::AlignLeft; break;
        case TCellHAlign::haCenter: a |= Qt::AlignHCenter; break;
        case TCellHAlign::haRight: a |= Qt::AlignRight; break;
        case TCellHAlign::haDefault: a |= Qt::AlignLeft; break;
    }
    switch (f.VAlign) {
        case TCellVAlign::vaTop: a |= Qt::AlignTop; break;
        case TCellVAlign::vaBottom: a |= Qt::AlignBottom; break;
        default: a |= Qt::AlignVCenter; break;
    }
    return a;
}

}  // namespace

QString ColumnLetters(int col) {
    QString s;
    for (int n = col; n > 0; n = (n - 1) / 26) s.prepend(QChar(u'A' + (n - 1) % 26));
    return s;
}

TSpreadGridModel::TSpreadGridModel(QObject* parent) : QAbstractTableModel(parent) {}

void TSpreadGridModel::SetData(TGridData grid) {
    beginResetModel();
    FGrid = std::move(grid);
    endResetModel();
    Recalc();
}

QModelIndex TSpreadGridModel::IndexOf(int col, int row) const {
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
    if (!FGrid.InGrid(col, row) || FGrid.Cells(col, row) == text) return;
    FGrid.SetCells(col, row, text);
    if (FCalculator) {
        Recalc();
    } else if (QModelIndex i = IndexOf(col, row); i.isValid()) {
        emit dataChanged(i, i);
    } else if (row < FGrid.FixedRows()) {
        emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    } else {
        emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
    }
    emit CellChanged(col, row);
}

void TSpreadGridModel::SetFormat(int col, int row, const TCellFormat& format) {
    if (!FGrid.InGrid(col, row) || FGrid.Format(col, row) == format) return;
    FGrid.SetFormat(col, row, format);
    if (QModelIndex i = IndexOf(col, row); i.isValid()) emit dataChanged(i, i);
    emit CellChanged(col, row);
}

void TSpreadGridModel::SetColCount(int count) {
    beginResetModel();
    FGrid.SetColCount(count);
    endResetModel();
}

void TSpreadGridModel::SetRowCount(int count) {
    beginResetModel();
    FGrid.SetRowCount(count);
    endResetModel();
}

int TSpreadGridModel::InsertRows(int at, int count) {
    beginResetModel();
    const int n = FGrid.InsertRows(at, count);
    endResetModel();
    Recalc();
    return n;
}

int TSpreadGridModel::RemoveRows(int at, int count) {
    beginResetModel();
    const int n = FGrid.RemoveRows(at, count);
    endResetModel();
    Recalc();
    return n;
}

int TSpreadGridModel::InsertCols(int at, int count) {
    beginResetModel();
    const int n = FGrid.InsertCols(at, count);
    endResetModel();
    Recalc();
    return n;
}

int TSpreadGridModel::RemoveCols(int at, int count) {
    beginResetModel();
    const int n = FGrid.RemoveCols(at, count);
    endResetModel();
    Recalc();
    return n;
}

bool TSpreadGridModel::MergeCells(const TGridRect& range) {
    beginResetModel();  // spans are not part of Qt's change signals
    const bool ok = FGrid.MergeCells(range);
    endResetModel();
    return ok;
}

bool TSpreadGridModel::SplitCells(int col, int row) {
    beginResetModel();
    const bool ok = FGrid.SplitCells(col, row);
    endResetModel();
    return ok;
}

void TSpreadGridModel::ClearNormalCells() {
    FGrid.ClearNormalCells();
    Recalc();
    AllChanged();
}

void TSpreadGridModel::LoadFromStream(rtl::TStream& source) {
    TGridData loaded;
    TGridStreamReader::Read(source, loaded);
    SetData(std::move(loaded));
}

void TSpreadGridModel::SaveToStream(rtl::TStream& target) const { TGridStreamWriter::Write(FGrid, target); }

void TSpreadGridModel::LoadFromCSV(std::string_view bytes, bool grow) {
    TGridData g = FGrid;
    g.ClearNormalCells();
    TGridCsvReader::Read(bytes, g, g.FixedCols(), g.FixedRows(), grow);
    SetData(std::move(g));
}

std::string TSpreadGridModel::SaveToCSV(bool includeFixed) const { return TGridCsvWriter::Write(FGrid, includeFixed); }

void TSpreadGridModel::SaveToCSVFile(const std::filesystem::path& file, bool includeFixed) const {
    const std::string text = SaveToCSV(includeFixed);
    rtl::WriteFileAtomically(file, text.data(), text.size());
}

void TSpreadGridModel::SetFloatFormat(const rtl::String& format) {
    if (FGrid.FloatFormat() == format) return;
    FGrid.SetFloatFormat(format);
    Recalc();
    AllChanged();
}

void TSpreadGridModel::SetCalculator(IGridCalculator* calculator) {
    FCalculator = calculator;
    Recalc();
}

void TSpreadGridModel::Recalc() {
    if (!FCalculator) return;
    FCalculator->Recalculate(FGrid);
    AllChanged();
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
            if (FCalculator && !FShowFormulas && FGrid.IsFormula(col, row))
                return ToQ(FCalculator->DisplayText(FGrid, col, row));
            return ToQ(FGrid.Cells(col, row));
        case Qt::EditRole:
            return ToQ(FGrid.Cells(col, row));
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(ToQtAlignment(f));
        case Qt::FontRole: {
            QFont font = FGridFont;
            font.setBold(f.Style & fsBold);
            font.setItalic(f.Style & fsItalic);
            font.setUnderline(f.Style & fsUnderline);
            font.setStrikeOut(f.Style & fsStrikeOut);
            return font;
        }
        case Qt::ForegroundRole:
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
    connect(FModel, &QAbstractItemModel::modelReset, this, &TAdvSpreadGrid::ApplyLayout);
    connect(FModel, &TSpreadGridModel::CellChanged, this, &TAdvSpreadGrid::CellChanged);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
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

bool TAdvSpreadGrid::SelectionRect(TGridRect& rect) const {
    const QModelIndexList sel = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList{};
    if (sel.isEmpty()) return false;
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

}  // namespace gui
