/*
 * Stores a grid sparsely: cells in a map ordered by row and then column, sizes that were set apart
 * from the defaults in two more maps, merged ranges in a list. Cell writes pass through Put, which
 * checks the bounds and drops cells that hold nothing. Inserting and removing lines goes through
 * Renumber, which rebuilds the cell and size maps under new indexes, while the callers adjust the
 * merges and the line count themselves. Keys are (row, col) although the methods take (col, row).
 */
#include "platform/grid/GridData.h"

#include <algorithm>

namespace grid {

namespace {
// Cells and Format return references, so absent cells need objects that outlive the call.
const rtl::String kEmptyText;
const TCellFormat kDefaultFormat;
}  // namespace

TGridData::TGridData(int colCount, int rowCount) {
    // The fixed counts already have their default of 1 here, so the smallest grid is 2 by 2.
    FColCount = std::clamp(colCount, FFixedCols + 1, MaxColCount);
    FRowCount = std::clamp(rowCount, FFixedRows + 1, MaxRowCount);
}

void TGridData::SetColCount(int count) {
    count = std::clamp(count, FFixedCols + 1, MaxColCount);
    if (count < FColCount) {
        // Rows come first in the key, so the cells of the cut columns are scattered and the whole
        // map is scanned; SetRowCount can cut off the tail instead.
        std::erase_if(FCells, [&](const auto& e) { return e.first.second >= count; });
        FColWidths.erase(FColWidths.lower_bound(count), FColWidths.end());
        // A merge that reaches past the new edge is dropped whole, not trimmed.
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
    // Leaves at least one line that is not fixed, the same minimum that the clamps on resizing and
    // removing keep.
    FFixedCols = std::clamp(fixedCols, 0, FColCount - 1);
    FFixedRows = std::clamp(fixedRows, 0, FRowCount - 1);
}

const rtl::String& TGridData::Cells(int col, int row) const {
    auto it = FCells.find({row, col});
    return it == FCells.end() ? kEmptyText : it->second.Text;
}

void TGridData::Put(int col, int row, TGridCell cell) {
    if (!InGrid(col, row)) return;
    // A cell without text but with a format of its own must stay, or clearing its text would lose
    // the format.
    if (cell.Text.empty() && cell.Format.IsDefault())
        FCells.erase({row, col});
    else
        FCells[{row, col}] = std::move(cell);
}

void TGridData::SetCells(int col, int row, const rtl::String& text) {
    // Put replaces the whole cell, so the present format is passed along with the new text.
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
    // Unknown style bits are dropped; left in, they would make an otherwise plain cell differ from
    // the default and take memory.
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
    // A column set to the default width has no entry, so it follows later changes of the default.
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
    // Merges never overlap, so MergeAt and SplitCells can stop at the first range that contains
    // the cell.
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

const TGridRect* TGridData::MergeAt(int col, int row) const {
    for (const TGridRect& m : FMerges)
        if (m.Contains(col, row)) return &m;
    return nullptr;
}

// Builds new maps instead of changing keys in place, so a moved line cannot collide with one not
// yet moved. The map function must give distinct results for the lines it keeps, since emplace
// would drop a second cell with the same key.
template <class F>
void TGridData::Renumber(bool rows, F map) {
    TCellMap cells;
    for (auto& [key, cell] : FCells) {
        const int moved = map(rows ? key.first : key.second);
        if (moved < 0) continue;
        cells.emplace(rows ? std::pair<int, int>{moved, key.second} : std::pair<int, int>{key.first, moved},
                      std::move(cell));
    }
    FCells = std::move(cells);
    std::map<int, int>& sizes = rows ? FRowHeights : FColWidths;
    std::map<int, int> renumbered;
    for (const auto& [i, size] : sizes)
        if (const int moved = map(i); moved >= 0) renumbered[moved] = size;
    sizes = std::move(renumbered);
}

int TGridData::InsertRows(int at, int count) {
    // Inserting at the row count itself is allowed and appends empty rows.
    at = std::clamp(at, 0, FRowCount);
    // Cut to the room left: with 65530 rows, a request for 10 inserts 6.
    count = std::clamp(count, 0, MaxRowCount - FRowCount);
    if (count == 0) return 0;
    Renumber(true, [&](int i) { return i >= at ? i + count : i; });
    for (TGridRect& m : FMerges) {
        // Each edge moves on its own. For a merge over rows 3 to 5 and two rows inserted at 4,
        // only Bottom moves, giving 3 to 7; inserted at 3, both move, giving 5 to 7.
        if (m.Top >= at) m.Top += count;
        if (m.Bottom >= at) m.Bottom += count;
    }
    FRowCount += count;
    return count;
}

int TGridData::InsertCols(int at, int count) {
    at = std::clamp(at, 0, FColCount);
    count = std::clamp(count, 0, MaxColCount - FColCount);
    if (count == 0) return 0;
    Renumber(false, [&](int i) { return i >= at ? i + count : i; });
    for (TGridRect& m : FMerges) {
        if (m.Left >= at) m.Left += count;
        if (m.Right >= at) m.Right += count;
    }
    FColCount += count;
    return count;
}

namespace {

// Shrinks [lo, hi] by the removed lines [at, at + n); false when nothing is left.
bool ShrinkSpan(int& lo, int& hi, int at, int n) {
    // An edge inside the removed block snaps to the nearest kept line: a low edge to the line that
    // follows the block, a high edge to the one before it. Removing two lines at 7 turns 3 to 8
    // into 3 to 6; removing two at 4 turns 4 to 5 into 4 to 3, which is empty.
    auto map = [&](int i, bool isLow) {
        if (i < at) return i;
        if (i >= at + n) return i - n;
        return isLow ? at : at - 1;
    };
    lo = map(lo, true);
    hi = map(hi, false);
    return lo <= hi;
}

}  // namespace

int TGridData::RemoveRows(int at, int count) {
    if (at < 0 || at >= FRowCount) return 0;
    // The second bound keeps one line beyond the fixed ones: with 10 rows, one of them fixed,
    // removing 20 from row 0 takes 8 and leaves 2.
    count = std::clamp(count, 0, std::min(FRowCount - at, FRowCount - (FFixedRows + 1)));
    if (count == 0) return 0;
    // Rows inside the block map to -1, which makes Renumber drop their cells and heights.
    Renumber(true, [&](int i) { return i < at ? i : i >= at + count ? i - count : -1; });
    std::erase_if(FMerges, [&](TGridRect& m) {
        return !ShrinkSpan(m.Top, m.Bottom, at, count) || (m.Left == m.Right && m.Top == m.Bottom);
    });
    FRowCount -= count;
    return count;
}

int TGridData::RemoveCols(int at, int count) {
    if (at < 0 || at >= FColCount) return 0;
    count = std::clamp(count, 0, std::min(FColCount - at, FColCount - (FFixedCols + 1)));
    if (count == 0) return 0;
    Renumber(false, [&](int i) { return i < at ? i : i >= at + count ? i - count : -1; });
    std::erase_if(FMerges, [&](TGridRect& m) {
        return !ShrinkSpan(m.Left, m.Right, at, count) || (m.Left == m.Right && m.Top == m.Bottom);
    });
    FColCount -= count;
    return count;
}

void TGridData::ClearNormalCells() {
    // The key is (row, col), so its parts are swapped for IsFixed.
    std::erase_if(FCells, [&](const auto& e) { return !IsFixed(e.first.second, e.first.first); });
}

void TGridData::Clear(int colCount, int rowCount) {
    *this = TGridData(colCount, rowCount);
}

std::pair<int, int> TGridData::UsedExtent(int firstCol, int firstRow) const {
    int lastCol = firstCol - 1, lastRow = firstRow - 1;
    // Row-major order lets the scan skip the rows above firstRow; columns to the left must be
    // tested cell by cell.
    for (auto it = FCells.lower_bound({firstRow, 0}); it != FCells.end(); ++it) {
        const auto [row, col] = it->first;
        // Cells kept only for their format do not extend the used area.
        if (col < firstCol || it->second.Text.empty()) continue;
        lastRow = std::max(lastRow, row);
        lastCol = std::max(lastCol, col);
    }
    return {lastCol, lastRow};
}

}  // namespace grid
