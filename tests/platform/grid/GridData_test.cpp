/*
 * Checks the grid container through its public calls: each test builds a TGridData, changes it,
 * and reads cells, line sizes and merges back. Coordinates are zero-based with the column first,
 * and a merge is given as left, top, right, bottom, with both ends included. Cells, sizes and
 * merges are stored apart, so a change in the number of lines has to carry all three along. That
 * is why the insert and remove test starts from Labelled, a sheet whose contents tell where each
 * line came from.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/grid/GridData.h"

namespace grid {
namespace {

TEST(GridData, ShrinkingDropsWhatNoLongerFitsAndGrowingBringsNothingBack) {
    TGridData g(6, 6);
    g.SetCells(5, 1, u"last column");
    g.SetCells(1, 5, u"last row");
    g.SetCells(2, 2, u"stays");
    g.SetColWidths(5, 99);
    g.SetRowHeights(5, 99);
    // Reaches column 5, so it cannot survive the cut to five columns and is dropped whole, not
    // trimmed. The second merge ends at column 2 and is the one still counted at the end.
    ASSERT_TRUE(g.MergeCells({3, 3, 5, 4}));
    ASSERT_TRUE(g.MergeCells({1, 1, 2, 1}));
    g.SetColCount(5);
    g.SetRowCount(5);
    g.SetColCount(6);
    g.SetRowCount(6);
    EXPECT_EQ(g.Cells(5, 1), u"");
    EXPECT_EQ(g.Cells(1, 5), u"");
    EXPECT_EQ(g.Cells(2, 2), u"stays");
    EXPECT_EQ(g.ColWidths(5), TGridData::DefaultColWidthPx);
    EXPECT_EQ(g.RowHeights(5), TGridData::DefaultRowHeightPx);
    EXPECT_EQ(g.Merges().size(), 1u);
}

TEST(GridData, CountsAndCoordinatesStayInsideTheGrid) {
    TGridData g(1, 0);  // clamped to one data cell beside the fixed ones
    EXPECT_EQ(g.ColCount(), 2);
    EXPECT_EQ(g.RowCount(), 2);
    // Both writes miss the 2 x 2 grid, whose indexes run from 0 to 1, and so does the width set
    // for column 7. They are ignored without an error, and the maps must stay empty.
    g.SetCells(-1, 0, u"x");
    g.SetCells(2, 1, u"x");
    g.SetColWidths(7, 10);
    EXPECT_TRUE(g.CellMap().empty());
    EXPECT_TRUE(g.CustomColWidths().empty());
    g.SetColCount(TGridData::MaxColCount + 5);
    EXPECT_EQ(g.ColCount(), TGridData::MaxColCount);
}

TEST(GridData, MergeRefusesSingleCellsOverlapsAndOutsideRanges) {
    TGridData g(5, 5);
    ASSERT_TRUE(g.MergeCells({1, 1, 2, 2}));
    // In order: a single cell, an overlap at (2,2), an overlap at (1,1), column 5 in a grid that
    // ends at column 4, a left edge beyond the right one, and a negative column.
    const TGridRect refused[] = {{3, 3, 3, 3}, {2, 2, 3, 3}, {0, 0, 1, 1}, {3, 3, 5, 3}, {3, 3, 2, 3}, {-1, 0, 1, 0}};
    for (const TGridRect& r : refused) EXPECT_FALSE(g.MergeCells(r)) << r.Left << "," << r.Top;
    EXPECT_TRUE(g.MergeCells({3, 1, 4, 1}));
    ASSERT_NE(g.MergeAt(2, 2), nullptr);
    EXPECT_EQ(*g.MergeAt(2, 2), (TGridRect{1, 1, 2, 2}));
    // Any cell of a merge can name it for splitting, here its bottom right corner. The second call
    // finds nothing left to split, and (1,1) no longer belongs to a merge either.
    EXPECT_TRUE(g.SplitCells(2, 2));
    EXPECT_FALSE(g.SplitCells(2, 2));
    EXPECT_EQ(g.MergeAt(1, 1), nullptr);
}

TEST(GridData, EmptyCellsTakeNoEntryAndClearingKeepsFixedCells) {
    TGridData g(4, 4);
    g.SetCells(1, 1, u"a");
    g.SetCells(1, 1, u"");
    EXPECT_TRUE(g.CellMap().empty());
    TCellFormat bold;
    bold.Style = fsBold;
    g.SetFormat(2, 2, bold);
    EXPECT_EQ(g.CellMap().size(), 1u);  // a formatted empty cell is kept
    g.SetCells(0, 1, u"head");
    g.SetCells(3, 3, u"=A1");
    EXPECT_TRUE(g.IsFormula(3, 3));
    EXPECT_FALSE(g.IsFormula(0, 1));
    // Three entries exist by now: the bold cell, the formula and the heading. Only the heading
    // lies in a fixed line, so clearing also takes away the entry that holds nothing but a format.
    g.ClearNormalCells();
    EXPECT_EQ(g.CellMap().size(), 1u);
    EXPECT_EQ(g.Cells(0, 1), u"head");
}

TEST(GridData, UsedExtentIgnoresFormatOnlyCells) {
    TGridData g(10, 10);
    EXPECT_EQ(g.UsedExtent(1, 1), (std::pair<int, int>{0, 0}));
    g.SetCells(3, 2, u"x");
    g.SetCells(0, 9, u"fixed");
    TCellFormat f;
    f.Color = 0xFF0000;
    g.SetFormat(8, 8, f);
    // The arguments are the first column and row that count. From (1,1) the text in column 0 is
    // left out; from (0,0) it gives the last row, 9, while the last column, 3, comes from another
    // cell.
    EXPECT_EQ(g.UsedExtent(1, 1), (std::pair<int, int>{3, 2}));
    EXPECT_EQ(g.UsedExtent(0, 0), (std::pair<int, int>{3, 9}));
}

// A 6 x 6 grid whose every cell names its own starting place ("c,r"), with
// sizes and merges to follow the moves.
TGridData Labelled() {
    TGridData g(6, 6);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) g.SetCells(c, r, rtl::IntToStr(c) + u"," + rtl::IntToStr(r));
    for (int i = 0; i < 6; ++i) {
        g.SetColWidths(i, 100 + i);
        g.SetRowHeights(i, 30 + i);
    }
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one.
    EXPECT_TRUE(g.MergeCells({1, 1, 1, 3}));  // tall: rows 1-3 of column 1
    EXPECT_TRUE(g.MergeCells({3, 4, 5, 4}));  // wide: columns 3-5 of row 4
    return g;
}

TEST(GridData, InsertingAndRemovingLinesMovesCellsSizesAndMerges) {
    struct Case {
        const char* name;
        int (TGridData::*op)(int, int);
        // The operation is asked for count lines and must report done, which is smaller when the
        // grid has fewer lines to give.
        int at, count, done;
        bool rows;
        // line index before -> after (-1 removed), for lines 0..5
        std::vector<int> map;
        std::vector<TGridRect> merges;
    };
    // An insertion inside a merge stretches it, one on its first line moves it. A removal shrinks
    // a merge by the lines it loses: without columns 1 to 3 the wide merge keeps its old columns 4
    // and 5, now 1 and 2, while the tall one is gone.
    const Case cases[] = {
        {"insert rows inside the tall merge", &TGridData::InsertRows, 2, 2, 2, true,
         {0, 1, 4, 5, 6, 7}, {{1, 1, 1, 5}, {3, 6, 5, 6}}},
        {"insert a row on a merge's top row", &TGridData::InsertRows, 1, 1, 1, true,
         {0, 2, 3, 4, 5, 6}, {{1, 2, 1, 4}, {3, 5, 5, 5}}},
        {"insert rows at the end", &TGridData::InsertRows, 6, 3, 3, true,
         {0, 1, 2, 3, 4, 5}, {{1, 1, 1, 3}, {3, 4, 5, 4}}},
        {"remove the middle of the tall merge", &TGridData::RemoveRows, 2, 1, 1, true,
         {0, 1, -1, 2, 3, 4}, {{1, 1, 1, 2}, {3, 3, 5, 3}}},
        {"remove the wide merge's row", &TGridData::RemoveRows, 3, 2, 2, true,
         {0, 1, 2, -1, -1, 3}, {{1, 1, 1, 2}}},
        {"remove more rows than there are", &TGridData::RemoveRows, 2, 99, 4, true,
         {0, 1, -1, -1, -1, -1}, {}},
        {"insert columns inside the wide merge", &TGridData::InsertCols, 4, 1, 1, false,
         {0, 1, 2, 3, 5, 6}, {{1, 1, 1, 3}, {3, 4, 6, 4}}},
        {"remove columns cutting both merges", &TGridData::RemoveCols, 1, 3, 3, false,
         {0, -1, -1, -1, 1, 2}, {{1, 4, 2, 4}}},
        {"remove outside the grid", &TGridData::RemoveCols, 6, 1, 0, false,
         {0, 1, 2, 3, 4, 5}, {{1, 1, 1, 3}, {3, 4, 5, 4}}},
    };
    for (const Case& c : cases) {
        TGridData g = Labelled();
        EXPECT_EQ((g.*c.op)(c.at, c.count), c.done) << c.name;
        const bool inserting = c.op == &TGridData::InsertRows || c.op == &TGridData::InsertCols;
        const int lines = 6 + (inserting ? c.done : -c.done);
        EXPECT_EQ(c.rows ? g.RowCount() : g.ColCount(), lines) << c.name;
        EXPECT_EQ(c.rows ? g.ColCount() : g.RowCount(), 6) << c.name;
        int kept = 0;
        for (int from = 0; from < 6; ++from) {
            const int to = c.map[static_cast<std::size_t>(from)];
            if (to < 0) continue;
            ++kept;
            const int col = c.rows ? 2 : to, row = c.rows ? to : 2;
            const rtl::String expected = c.rows ? u"2," + rtl::IntToStr(from) : rtl::IntToStr(from) + u",2";
            EXPECT_EQ(g.Cells(col, row), expected) << c.name << " line " << from;
            EXPECT_EQ(c.rows ? g.RowHeights(to) : g.ColWidths(to), (c.rows ? 30 : 100) + from) << c.name;
        }
        EXPECT_EQ(static_cast<int>(g.CellMap().size()), kept * 6) << c.name;
        // With two rows inserted at 2, the map holds 0, 1 and 4 to 7, which leaves 2 and 3 to be
        // checked here.
        for (int to = 0; to < lines; ++to) {  // inserted lines are empty and of default size
            if (std::find(c.map.begin(), c.map.end(), to) != c.map.end()) continue;
            EXPECT_EQ(g.Cells(c.rows ? 2 : to, c.rows ? to : 2), u"") << c.name;
            EXPECT_EQ(c.rows ? g.RowHeights(to) : g.ColWidths(to),
                      c.rows ? TGridData::DefaultRowHeightPx : TGridData::DefaultColWidthPx) << c.name;
        }
        EXPECT_EQ(g.Merges(), c.merges) << c.name;
    }
}

TEST(GridData, LineCountsKeepTheirLimits) {
    TGridData g(3, 3);
    EXPECT_EQ(g.RemoveRows(1, 5), 1);  // the fixed row and one data row remain
    EXPECT_EQ(g.RowCount(), 2);
    EXPECT_EQ(g.RemoveRows(1, 1), 0);
    TGridData wide(TGridData::MaxColCount - 2, 2);
    EXPECT_EQ(wide.InsertCols(1, 10), 2);
    EXPECT_EQ(wide.ColCount(), TGridData::MaxColCount);
    EXPECT_EQ(wide.InsertCols(1, 1), 0);
}

}  // namespace
}  // namespace grid
