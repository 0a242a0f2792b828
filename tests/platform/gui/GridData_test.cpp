#include <gtest/gtest.h>

#include "platform/gui/GridData.h"

namespace gui {
namespace {

TEST(GridData, ShrinkingDropsWhatNoLongerFitsAndGrowingBringsNothingBack) {
    TGridData g(6, 6);
    g.SetCells(5, 1, u"last column");
    g.SetCells(1, 5, u"last row");
    g.SetCells(2, 2, u"stays");
    g.SetColWidths(5, 99);
    g.SetRowHeights(5, 99);
    ASSERT_TRUE(g.MergeCells({3, 3, 5, 4}));
    ASSERT_TRUE(g.MergeCells({1, 1, 2, 1}));
    // The merge over columns 3 to 5 loses column 5 here and is dropped whole; clipped to columns 3
    // and 4 it would still count, and Merges() would hold two.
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
    // In order: a single cell, an overlap at (2, 2), an overlap at (1, 1), column 5 where the last
    // is 4, left and right swapped, and a negative column.
    const TGridRect refused[] = {{3, 3, 3, 3}, {2, 2, 3, 3}, {0, 0, 1, 1}, {3, 3, 5, 3}, {3, 3, 2, 3}, {-1, 0, 1, 0}};
    for (const TGridRect& r : refused) EXPECT_FALSE(g.MergeCells(r)) << r.Left << "," << r.Top;
    EXPECT_TRUE(g.MergeCells({3, 1, 4, 1}));
    ASSERT_NE(g.MergeAt(2, 2), nullptr);
    EXPECT_EQ(*g.MergeAt(2, 2), (TGridRect{1, 1, 2, 2}));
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
    EXPECT_EQ(g.UsedExtent(1, 1), (std::pair<int, int>{3, 2}));
    // Each axis takes its own maximum, so the pair need not name a filled cell: column 3 comes
    // from (3, 2) and row 9 from (0, 9).
    EXPECT_EQ(g.UsedExtent(0, 0), (std::pair<int, int>{3, 9}));
}

}  // namespace
}  // namespace gui
