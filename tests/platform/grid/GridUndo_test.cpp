// The undo history of a grid: steps of cells and of the whole grid, grouping,
// the limit, and redo forgotten by a new edit.
#include <gtest/gtest.h>

#include "platform/grid/GridUndo.h"

namespace grid {
namespace {

struct TEdits {
    TGridData Grid{6, 6};
    TGridUndoStack Undo{3};
    std::vector<std::pair<int, int>> Changed;
    bool Whole = false;
    void Set(int col, int row, const rtl::String& text) {
        Undo.RecordCell(Grid, col, row);
        Grid.SetCells(col, row, text);
    }
    bool Back() { return Undo.Undo(Grid, Changed, Whole); }
    bool Forward() { return Undo.Redo(Grid, Changed, Whole); }
};

TEST(GridUndo, CellStepsAndWholeStepsGoBackAndForth) {
    TEdits e;
    e.Set(1, 1, u"a");
    TCellFormat f;
    f.Style = fsItalic;
    e.Undo.RecordCell(e.Grid, 1, 1);
    e.Grid.SetFormat(1, 1, f);
    const TGridData beforeShape = e.Grid;
    e.Undo.RecordWhole(e.Grid);
    e.Grid.InsertRows(1, 2);
    const TGridData end = e.Grid;

    ASSERT_TRUE(e.Back());
    EXPECT_TRUE(e.Whole);
    EXPECT_EQ(e.Grid, beforeShape);
    ASSERT_TRUE(e.Back());
    EXPECT_FALSE(e.Whole);
    EXPECT_EQ(e.Changed, (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_EQ(e.Grid.Format(1, 1), TCellFormat{});
    EXPECT_EQ(e.Grid.Cells(1, 1), u"a");
    ASSERT_TRUE(e.Back());
    EXPECT_EQ(e.Grid, TGridData(6, 6));
    EXPECT_FALSE(e.Back());
    while (e.Forward()) {
    }
    EXPECT_EQ(e.Grid, end);
}

TEST(GridUndo, StepsGroupNestAndKeepTheFirstStateOfACell) {
    TEdits e;
    e.Undo.BeginStep();
    e.Set(1, 1, u"x");
    e.Undo.BeginStep();
    e.Set(1, 1, u"y");  // the same cell again: the step keeps its first state
    e.Set(2, 2, u"z");
    e.Undo.EndStep();
    e.Undo.RecordWhole(e.Grid);  // a shape change inside the same step
    e.Grid.RemoveCols(3, 1);
    e.Undo.EndStep();
    e.Undo.BeginStep();  // a step with no change leaves nothing behind
    e.Undo.EndStep();
    ASSERT_TRUE(e.Back());
    EXPECT_EQ(e.Grid, TGridData(6, 6));
    EXPECT_FALSE(e.Undo.CanUndo());
}

TEST(GridUndo, OnlyTheLastStepsAreKeptAndANewEditForgetsRedo) {
    TEdits e;
    for (int i = 1; i <= 5; ++i) e.Set(i, 1, u"v");
    int steps = 0;
    while (e.Back()) ++steps;
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(e.Grid.Cells(2, 1), u"v");  // older than the limit: stays
    EXPECT_EQ(e.Grid.Cells(3, 1), u"");
    ASSERT_TRUE(e.Forward());
    EXPECT_TRUE(e.Undo.CanRedo());
    e.Set(5, 5, u"new");
    EXPECT_FALSE(e.Undo.CanRedo());
}

}  // namespace
}  // namespace grid
