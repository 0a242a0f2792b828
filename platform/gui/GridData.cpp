/*
 * Holds a spreadsheet's contents sparsely: maps keep the cells that have text or a format, and the
 * sizes set for single columns and rows. Cell setters go through Put, which keeps the map free of
 * blank entries, and lookups of absent entries fall back to defaults. Cells are keyed by (row,
 * column), so a row's cells lie together in the map and a column's don't. Shrinking the grid trims
 * cells, sizes and merges to the new bounds.
 */
#include "platform/gui/GridData.h"

#include <algorithm>

namespace gui {

namespace {
// Cells and Format return references, so a missing cell needs an object that outlives the call.
const rtl::String kEmptyText;
const TCellFormat kDefaultFormat;
}  // namespace

TGridData::TGridData(int colCount, int rowCount) {
    // At least one column stays beyond the fixed ones, here and in SetColCount and SetFixed; rows
    // likewise.
    FColCount = std::clamp(colCount, FFixedCols + 1, MaxColCount);
    FRowCount = std::clamp(rowCount, FFixedRows + 1, MaxRowCount);
}

void TGridData::SetColCount(int count) {
    count = std::clamp(count, FFixedCols + 1, MaxColCount);
    if (count < FColCount) {
        // Columns are the second part of the key, so the whole map is searched; SetRowCount can
        // cut off its tail instead.
        std::erase_if(FCells, [&](const auto& e) { return e.first.second >= count; });
        FColWidths.erase(FColWidths.lower_bound(count), FColWidths.end());
        // A merge that reaches past the new edge is dropped whole, not shortened: with 5 columns
        // left, one from 3 to 5 goes.
        std::erase_if(FMerges, [&](const TGridRect& m) { return m.Right >= count; });
    }
    FColCount = count;
}

void TGridData::SetRowCount(int count) {
    count = std::clamp(count, FFixedRows + 1, MaxRowCount);
    if (count < FRowCount) {
        FCells.erase(FCells.lower_bound({count, 0}), FCells.end());
        FRowHeights.erase(FRowHeights.lower_bound(count), FRowHeights.end());
        std::erase_if(FMerges, [&](const TGridRect& m) { return m.Bottom >= count; });
    }
    FRowCount = count;
}

void TGridData::SetFixed(int fixedCols, int fixedRows) {
    FFixedCols = std::clamp(fixedCols, 0, FColCount - 1);
    FFixedRows = std::clamp(fixedRows, 0, FRowCount - 1);
}

const rtl::String& TGridData::Cells(int col, int row) const {
    auto it = FCells.find({row, col});
    return it == FCells.end() ? kEmptyText : it->second.Text;
}

void TGridData::Put(int col, int row, TGridCell cell) {
    if (!InGrid(col, row)) return;
    // An entry that says nothing more than the default is removed, so clearing the text keeps a
    // cell only if it has a format.
    if (cell.Text.empty() && cell.Format.IsDefault())
        FCells.erase({row, col});
    else
        FCells[{row, col}] = std::move(cell);
}

void TGridData::SetCells(int col, int row, const rtl::String& text) {
    Put(col, row, TGridCell{text, Format(col, row)});
}

bool TGridData::IsFormula(int col, int row) const {
    const rtl::String& t = Cells(col, row);
    return !t.empty() && t[0] == u'=';
}

const TCellFormat& TGridData::Format(int col, int row) const {
    auto it = FCells.find({row, col});
    return it == FCells.end() ? kDefaultFormat : it->second.Format;
}

void TGridData::SetFormat(int col, int row, const TCellFormat& format) {
    TCellFormat f = format;
    f.Style &= fsAllStyles;
    Put(col, row, TGridCell{Cells(col, row), f});
}

void TGridData::SetDefaultColWidth(int width) { FDefaultColWidth = std::clamp(width, 0, MaxSize); }
void TGridData::SetDefaultRowHeight(int height) { FDefaultRowHeight = std::clamp(height, 0, MaxSize); }

int TGridData::ColWidths(int col) const {
    auto it = FColWidths.find(col);
    return it == FColWidths.end() ? FDefaultColWidth : it->second;
}

int TGridData::RowHeights(int row) const {
    auto it = FRowHeights.find(row);
    return it == FRowHeights.end() ? FDefaultRowHeight : it->second;
}

void TGridData::SetColWidths(int col, int width) {
    if (col < 0 || col >= FColCount) return;
    width = std::clamp(width, 0, MaxSize);
    // A width equal to the default is forgotten, so the column follows later changes of the
    // default.
    if (width == FDefaultColWidth) FColWidths.erase(col); else FColWidths[col] = width;
}

void TGridData::SetRowHeights(int row, int height) {
    if (row < 0 || row >= FRowCount) return;
    height = std::clamp(height, 0, MaxSize);
    if (height == FDefaultRowHeight) FRowHeights.erase(row); else FRowHeights[row] = height;
}

bool TGridData::MergeCells(const TGridRect& r) {
    if (r.Left < 0 || r.Top < 0 || r.Right >= FColCount || r.Bottom >= FRowCount) return false;
    if (r.Left > r.Right || r.Top > r.Bottom) return false;
    if (r.Left == r.Right && r.Top == r.Bottom) return false;
    if (static_cast<int>(FMerges.size()) >= MaxMerges) return false;
    for (const TGridRect& m : FMerges)
        if (m.Intersects(r)) return false;
    FMerges.push_back(r);
    return true;
}

bool TGridData::SplitCells(int col, int row) {
    auto it = std::find_if(FMerges.begin(), FMerges.end(),
                           [&](const TGridRect& m) { return m.Contains(col, row); });
    if (it == FMerges.end()) return false;
    FMerges.erase(it);
    return true;
}

// The pointer leads into FMerges and is good only until the merges change; null means the cell
// isn't merged.
const TGridRect* TGridData::MergeAt(int col, int row) const {
    for (const TGridRect& m : FMerges)
        if (m.Contains(col, row)) return &m;
    return nullptr;
}

void TGridData::ClearNormalCells() {
    std::erase_if(FCells, [&](const auto& e) { return !IsFixed(e.first.second, e.first.first); });
}

void TGridData::Clear(int colCount, int rowCount) {
    *this = TGridData(colCount, rowCount);
}

// Cells with only a format don't count. With text at column 3, row 5 and at column 7, row 2,
// asking from (1, 1) gives {7, 5}, a corner that may itself be empty; with no text found it gives
// {0, 0}, one before the start.
std::pair<int, int> TGridData::UsedExtent(int firstCol, int firstRow) const {
    int lastCol = firstCol - 1, lastRow = firstRow - 1;
    for (auto it = FCells.lower_bound({firstRow, 0}); it != FCells.end(); ++it) {
        const auto [row, col] = it->first;
        if (col < firstCol || it->second.Text.empty()) continue;
        lastRow = std::max(lastRow, row);
        lastCol = std::max(lastCol, col);
    }
    return {lastCol, lastRow};
}

}  // namespace gui
