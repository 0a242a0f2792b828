// The formula engine over a grid: only dependents are recomputed, circles give
// "Error" and end, a sheet with formulas survives its stream, and references
// follow inserted and removed lines.
#include <gtest/gtest.h>

#include "platform/grid/GridCalc.h"
#include "platform/grid/GridStream.h"

namespace grid {
namespace {

// Sets a cell and tells the calculator, as the grid control does.
struct TSheet {
    TGridData Grid{12, 12000};
    TGridCalculator Calc;
    void Set(int col, int row, const rtl::String& text) {
        Grid.SetCells(col, row, text);
        Calc.CellChanged(Grid, col, row);
    }
    rtl::String Shown(int col, int row) const { return Calc.DisplayText(Grid, col, row); }
    double Num(int col, int row) const { return Calc.Value(Grid, col, row).Number; }
};

TEST(GridCalc, AChangeRecomputesItsDependentsAndNothingElse) {
    TSheet s;
    s.Grid.SetFloatFormat(u"%.1f");
    s.Set(1, 1, u"1");
    for (int r = 2; r <= 100; ++r) s.Set(1, r, u"=A" + rtl::IntToStr(r - 1) + u"+1");  // A chain
    for (int r = 1; r <= 50; ++r) s.Set(2, r, u"=$A$1*" + rtl::IntToStr(r));           // B fans out from A1
    s.Set(3, 1, u"=SUM(A1:A100)");                                                      // C1 reads the chain's range
    s.Set(4, 1, u"7");
    s.Set(4, 2, u"=D1*2");                                                              // an island
    EXPECT_EQ(s.Shown(1, 100), u"100.0");
    EXPECT_EQ(s.Shown(3, 1), u"5050.0");

    s.Set(1, 1, u"2");
    EXPECT_EQ(s.Calc.LastEvaluated(), 99u + 50u + 1u);  // chain, fan-out and the sum; not D2
    EXPECT_EQ(s.Shown(1, 100), u"101.0");
    EXPECT_EQ(s.Shown(2, 50), u"100.0");
    EXPECT_EQ(s.Shown(3, 1), u"5150.0");

    s.Set(1, 90, u"0");  // the chain is cut: A91..A100 and the sum only
    EXPECT_EQ(s.Calc.LastEvaluated(), 10u + 1u);
    EXPECT_EQ(s.Shown(1, 100), u"10.0");
    s.Set(4, 1, u"8");
    EXPECT_EQ(s.Calc.LastEvaluated(), 1u);
    EXPECT_EQ(s.Num(4, 2), 16);
    s.Set(5, 5, u"nobody reads me");
    EXPECT_EQ(s.Calc.LastEvaluated(), 0u);
    // A formula replaced by another drops what it read before.
    s.Set(4, 2, u"=E5&\"!\"");
    s.Set(4, 1, u"9");
    EXPECT_EQ(s.Calc.LastEvaluated(), 0u);
    EXPECT_EQ(s.Shown(4, 2), u"nobody reads me!");
}

TEST(GridCalc, ALongChainIsComputedInOrderWithoutRecursion) {
    TSheet s;
    s.Grid.SetFloatFormat(u"%.0f");
    // Written bottom-up, so the order of entry is the reverse of the order of computation.
    for (int r = 11000; r >= 2; --r) s.Grid.SetCells(1, r, u"=A" + rtl::IntToStr(r - 1) + u"+1");
    s.Grid.SetCells(1, 1, u"1");
    s.Calc.RecalculateAll(s.Grid);
    EXPECT_EQ(s.Shown(1, 11000), u"11000");
    s.Set(1, 1, u"-10999");
    EXPECT_EQ(s.Shown(1, 11000), u"0");
    EXPECT_EQ(s.Calc.LastEvaluated(), 10999u);
}

TEST(GridCalc, CircularReferencesGiveErrorAndHealWhenBroken) {
    TSheet s;
    s.Set(1, 1, u"=B1+1");
    s.Set(2, 1, u"=A1+1");
    s.Set(3, 1, u"=A1*2");        // reads the circle
    s.Set(4, 1, u"=D1");          // reads itself
    s.Set(5, 2, u"=SUM(E1:E3)");  // its range holds itself
    s.Set(6, 1, u"=G1");          // a longer circle through a range
    s.Set(7, 1, u"=SUM(F1:F2)");
    for (const auto& [col, row] : {std::pair{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 1}, {7, 1}}) {
        EXPECT_EQ(s.Shown(col, row), u"Error") << col << "," << row;
        EXPECT_FALSE(s.Calc.ErrorText(col, row).empty());
    }
    EXPECT_EQ(s.Calc.ErrorText(4, 1), u"Circular reference");
    s.Set(2, 1, u"5");
    EXPECT_EQ(s.Num(1, 1), 6);
    EXPECT_EQ(s.Num(3, 1), 12);
    s.Set(4, 1, u"4");
    s.Set(5, 2, u"=SUM(E1:E1)+D1");
    EXPECT_EQ(s.Num(5, 2), 4);
    // A full recalculation agrees with the step-by-step one.
    TGridCalculator fresh;
    fresh.RecalculateAll(s.Grid);
    for (int col = 1; col <= 7; ++col)
        for (int row = 1; row <= 2; ++row) EXPECT_EQ(fresh.DisplayText(s.Grid, col, row), s.Shown(col, row));
}

TEST(GridCalc, ErrorsSpreadToReadersAndLeaveWithTheirCause) {
    TSheet s;
    s.Set(1, 1, u"0");
    s.Set(1, 2, u"=10/A1");
    s.Set(1, 3, u"=A2+1");
    s.Set(1, 4, u"=COUNTA(A1:A3)");  // counting a cell is not reading its value
    EXPECT_EQ(s.Shown(1, 3), u"Error");
    EXPECT_EQ(s.Calc.ErrorText(1, 3), u"Division by zero");
    EXPECT_EQ(s.Num(1, 4), 3);
    s.Set(1, 1, u"4");
    EXPECT_EQ(s.Shown(1, 3), u"3.50");
}

TEST(GridCalc, ASheetWithFormulasSurvivesItsStream) {
    TGridData g(8, 20);
    g.SetCells(1, 0, u"Item");  // a fixed cell
    g.SetCells(1, 1, u"3");
    g.SetCells(1, 2, u"4.5");
    g.SetCells(1, 3, u"=SUM(A1:A2)");
    g.SetCells(2, 3, u"=CONCATENATE(\"total \";A3)");
    g.SetCells(3, 3, u"=A3/0");
    g.SetCells(4, 3, u"=C3");
    g.SetFloatFormat(u"%.3f");
    TGridCalculator before;
    before.RecalculateAll(g);

    const std::vector<rtl::Byte> bytes = TGridStreamWriter::Write(g);
    TGridData back;
    TGridStreamReader(bytes.data(), bytes.size()).Read(back);
    EXPECT_EQ(back, g);
    TGridCalculator after;
    after.RecalculateAll(back);
    EXPECT_EQ(after.DisplayText(back, 1, 3), u"7.500");
    EXPECT_EQ(after.DisplayText(back, 2, 3), u"total 7.5");
    EXPECT_EQ(after.DisplayText(back, 3, 3), u"Error");
    EXPECT_EQ(after.DisplayText(back, 4, 3), u"Error");
    for (int col = 0; col < 8; ++col)
        for (int row = 0; row < 20; ++row)
            EXPECT_EQ(after.DisplayText(back, col, row), before.DisplayText(g, col, row)) << col << "," << row;
}

TEST(GridCalc, InsertedAndRemovedLinesKeepFormulasPointingAtTheirCells) {
    TGridData g(8, 20);
    g.SetCells(1, 1, u"1");
    g.SetCells(1, 2, u"2");
    g.SetCells(1, 3, u"3");
    g.SetCells(2, 1, u"=SUM(A1:A3)");
    g.SetCells(2, 2, u"=A3*10");
    g.SetCells(3, 1, u"=A2");
    TGridCalculator calc;

    EXPECT_EQ(InsertLines(g, true, 2, 2), 2);  // two rows before row 2
    calc.RecalculateAll(g);
    EXPECT_EQ(g.Cells(2, 1), u"=SUM(A1:A5)");
    EXPECT_EQ(g.Cells(2, 4), u"=A5*10");
    EXPECT_EQ(g.Cells(3, 1), u"=A4");
    EXPECT_EQ(calc.Value(g, 2, 1).Number, 6);
    EXPECT_EQ(calc.Value(g, 2, 4).Number, 30);

    EXPECT_EQ(InsertLines(g, false, 1, 1), 1);  // a column before A
    calc.RecalculateAll(g);
    EXPECT_EQ(g.Cells(3, 1), u"=SUM(B1:B5)");
    EXPECT_EQ(calc.Value(g, 3, 1).Number, 6);

    g.SetCells(5, 1, u"=B5*10");
    EXPECT_EQ(RemoveLines(g, true, 4, 1), 1);  // the row of the 2, with the formula beside it
    calc.RecalculateAll(g);
    EXPECT_EQ(g.Cells(3, 1), u"=SUM(B1:B4)");
    EXPECT_EQ(g.Cells(4, 1), u"=#REF!");
    EXPECT_EQ(g.Cells(5, 1), u"=B4*10");  // follows the 3 up
    EXPECT_EQ(g.Cells(3, 4), u"");
    EXPECT_EQ(calc.Value(g, 3, 1).Number, 4);
    EXPECT_EQ(calc.DisplayText(g, 4, 1), u"Error");
    EXPECT_EQ(calc.Value(g, 5, 1).Number, 30);
}

TEST(GridCalc, ReferencesOutsideTheSheetAndFixedCells) {
    TGridData g(4, 4);
    g.SetCells(0, 1, u"9");  // the fixed column is not a data cell: no name reaches it
    g.SetCells(1, 1, u"=C3+1");
    g.SetCells(2, 1, u"=D1");
    g.SetCells(3, 1, u"=SUM(A1:A9)");
    TGridCalculator calc;
    calc.RecalculateAll(g);
    EXPECT_EQ(calc.Value(g, 1, 1).Number, 1);  // C3 is empty
    EXPECT_TRUE(calc.Value(g, 2, 1).IsError());
    EXPECT_TRUE(calc.Value(g, 3, 1).IsError());
    g.SetRowCount(10);
    calc.RecalculateAll(g);
    EXPECT_FALSE(calc.Value(g, 3, 1).IsError());
}

}  // namespace
}  // namespace grid
