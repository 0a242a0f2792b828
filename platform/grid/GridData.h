#pragma once
// The content of a spreadsheet note, without any widget: a fixed-size grid of
// cell texts (a formula is a text that begins with "="), per-cell formats,
// column widths, row heights and merged ranges. Row 0 and column 0 are the
// fixed header cells; they are ordinary cells here and are saved with the rest.
//
// Cells are addressed (Col, Row) as the grid component of the original did.
// Only cells with text or a non-default format take memory. Every setter
// ignores coordinates outside the grid; every getter answers the default.
// Std-only on purpose: the stream and CSV readers built on it are fuzzed
// without Qt.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace grid {

enum class TCellHAlign : std::uint8_t { haDefault = 0, haLeft = 1, haCenter = 2, haRight = 3 };
enum class TCellVAlign : std::uint8_t { vaDefault = 0, vaTop = 1, vaCenter = 2, vaBottom = 3 };

// Font style bits of a cell.
enum : std::uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8, fsAllStyles = 15 };

// A colour is 0x00RRGGBB; clDefault means "the grid's own colour".
constexpr std::int32_t clDefault = -1;

struct TCellFormat {
    TCellHAlign HAlign = TCellHAlign::haDefault;
    TCellVAlign VAlign = TCellVAlign::vaDefault;
    std::uint8_t Style = 0;
    std::int32_t FontColor = clDefault;
    std::int32_t Color = clDefault;

    bool IsDefault() const { return *this == TCellFormat{}; }
    bool operator==(const TCellFormat&) const = default;
};

struct TGridCell {
    rtl::String Text;
    TCellFormat Format;
    bool operator==(const TGridCell&) const = default;
};

// An inclusive cell rectangle.
struct TGridRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool Contains(int col, int row) const { return col >= Left && col <= Right && row >= Top && row <= Bottom; }
    bool Intersects(const TGridRect& o) const {
        return Left <= o.Right && o.Left <= Right && Top <= o.Bottom && o.Top <= Bottom;
    }
    bool operator==(const TGridRect&) const = default;
};

class TGridData {
public:
    // Limits that keep a damaged file from asking for absurd grids.
    static constexpr int MaxRowCount = 65536;
    static constexpr int MaxColCount = 16384;
    static constexpr int MaxMerges = 4096;
    static constexpr int MaxSize = 32767;  // pixels, for widths and heights
    static constexpr int DefaultColWidthPx = 64;
    static constexpr int DefaultRowHeightPx = 21;

    using TCellMap = std::map<std::pair<int, int>, TGridCell>;  // key (Row, Col): row-major order

    TGridData(int colCount = 80, int rowCount = 255);

    int ColCount() const { return FColCount; }
    int RowCount() const { return FRowCount; }
    int FixedCols() const { return FFixedCols; }
    int FixedRows() const { return FFixedRows; }
    // Shrinking drops the cells, sizes and merges that no longer fit.
    // Counts are clamped to [fixed + 1, Max...].
    void SetColCount(int count);
    void SetRowCount(int count);
    // Fixed counts stay below the grid size; the system uses one of each.
    void SetFixed(int fixedCols, int fixedRows);
    bool IsFixed(int col, int row) const { return col < FFixedCols || row < FFixedRows; }
    bool InGrid(int col, int row) const { return col >= 0 && row >= 0 && col < FColCount && row < FRowCount; }

    const rtl::String& Cells(int col, int row) const;
    void SetCells(int col, int row, const rtl::String& text);
    // A formula is stored as its text; evaluating it is the formula engine's job.
    bool IsFormula(int col, int row) const;
    const TCellFormat& Format(int col, int row) const;
    void SetFormat(int col, int row, const TCellFormat& format);

    int DefaultColWidth() const { return FDefaultColWidth; }
    int DefaultRowHeight() const { return FDefaultRowHeight; }
    void SetDefaultColWidth(int width);
    void SetDefaultRowHeight(int height);
    int ColWidths(int col) const;
    int RowHeights(int row) const;
    void SetColWidths(int col, int width);
    void SetRowHeights(int row, int height);
    // Only the sizes that differ from the defaults.
    const std::map<int, int>& CustomColWidths() const { return FColWidths; }
    const std::map<int, int>& CustomRowHeights() const { return FRowHeights; }

    // Number display of computed values, a printf form such as "%.2f".
    const rtl::String& FloatFormat() const { return FFloatFormat; }
    void SetFloatFormat(const rtl::String& format) { FFloatFormat = format; }

    // Merging refuses a range outside the grid, of one cell, or overlapping
    // another merged range. The top-left cell carries the merged cell's text.
    bool MergeCells(const TGridRect& range);
    // Splits the merged range covering (col, row); false when there is none.
    bool SplitCells(int col, int row);
    // The merged range covering (col, row), or nullptr.
    const TGridRect* MergeAt(int col, int row) const;
    const std::vector<TGridRect>& Merges() const { return FMerges; }

    // Inserting shifts the cells, sizes and merges at and after `at` onward; a
    // merged range the insertion falls inside grows. Removing drops the lines
    // [at, at + count) with their cells; merged ranges shrink, and vanish when
    // nothing or a single cell is left of them. Counts stay within the limits
    // (at least one data line remains); returns how many lines were moved in
    // or out. Formulas are left as written: adjusting their references is the
    // formula engine's part.
    int InsertRows(int at, int count);
    int RemoveRows(int at, int count);
    int InsertCols(int at, int count);
    int RemoveCols(int at, int count);

    // Empties every non-fixed cell (text and format); sizes and merges stay.
    void ClearNormalCells();
    // Back to an empty grid of the given size with default sizes and formats.
    void Clear(int colCount, int rowCount);

    const TCellMap& CellMap() const { return FCells; }
    // The bottom-right corner of the cells holding text among rows >= firstRow
    // and columns >= firstCol, or (firstCol - 1, firstRow - 1) when none do.
    std::pair<int, int> UsedExtent(int firstCol, int firstRow) const;

    bool operator==(const TGridData&) const = default;

private:
    void Put(int col, int row, TGridCell cell);
    // The line index i becomes map(i), or -1 when its line is removed.
    template <class F> void Renumber(bool rows, F map);
    friend class TGridStreamReader;

    int FColCount;
    int FRowCount;
    int FFixedCols = 1;
    int FFixedRows = 1;
    int FDefaultColWidth = DefaultColWidthPx;
    int FDefaultRowHeight = DefaultRowHeightPx;
    rtl::String FFloatFormat = u"%.2f";
    TCellMap FCells;
    std::map<int, int> FColWidths;
    std::map<int, int> FRowHeights;
    std::vector<TGridRect> FMerges;
};

}  // namespace grid
