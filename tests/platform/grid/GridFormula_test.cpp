// Formula texts: cell names, numbers as text, number formats, the parser's
// refusals and limits, and references that move with inserted or removed lines.
#include <gtest/gtest.h>

#include "platform/grid/GridFormula.h"
#include "platform/grid/GridFunctions.h"

namespace grid {
namespace {

TEST(GridFormula, CellAndRangeNamesRoundTrip) {
    EXPECT_EQ(ColumnName(0), u"");
    const std::pair<int, const char16_t*> cols[] = {{1, u"A"}, {26, u"Z"}, {27, u"AA"}, {702, u"ZZ"}, {703, u"AAA"}, {16383, u"XFC"}};
    for (const auto& [col, name] : cols) {
        EXPECT_EQ(ColumnName(col), name) << col;
        int c = 0, r = 0;
        ASSERT_TRUE(ParseCellName(rtl::String(name) + u"7", c, r)) << col;
        EXPECT_EQ(c, col);
        EXPECT_EQ(r, 7);
    }
    EXPECT_EQ(CellName(2, 3), u"B3");
    EXPECT_EQ(RangeName({1, 1, 1, 5}), u"A1:A5");
    EXPECT_EQ(RangeName({2, 3, 2, 3}), u"B3");
    int c = 0, r = 0;
    EXPECT_TRUE(ParseCellName(u"$b$12", c, r));
    EXPECT_EQ(c, 2);
    EXPECT_EQ(r, 12);
    // Not names of a cell: no row, row 0, past the grid's limits, extra text.
    for (const char16_t* bad : {u"B", u"B0", u"XFD1", u"A65536", u"A1B", u" A1", u"ABCD1", u"1A", u"$", u"A$"})
        EXPECT_FALSE(ParseCellName(bad, c, r)) << rtl::U8(bad);
}

TEST(GridFormula, CellTextsReadAsNumbersTheProgramsWay) {
    const std::pair<const char16_t*, double> good[] = {
        {u"42", 42}, {u"  -3.5 ", -3.5}, {u"+.25", 0.25}, {u"1,234.5", 1234.5}, {u"1,234,567", 1234567},
        {u"1e3", 1000}, {u"2.5E-2", 0.025}, {u"7.", 7}};
    for (const auto& [text, value] : good) {
        double d = 0;
        EXPECT_TRUE(TryTextToNumber(text, d)) << rtl::U8(text);
        EXPECT_DOUBLE_EQ(d, value) << rtl::U8(text);
    }
    for (const char16_t* bad : {u"", u" ", u"abc", u"1,", u",1", u"1,,2", u"1.2.3", u"1e", u"--1", u"0x10", u"inf", u"nan", u"1e999", u"12a"}) {
        double d = 0;
        EXPECT_FALSE(TryTextToNumber(bad, d)) << rtl::U8(bad);
    }
}

TEST(GridFormula, NumbersAsTextAndInCellFormats) {
    EXPECT_EQ(NumberToText(5), u"5");
    EXPECT_EQ(NumberToText(-0.0), u"0");
    EXPECT_EQ(NumberToText(0.25), u"0.25");
    EXPECT_EQ(NumberToText(0.1 + 0.2), u"0.3");
    EXPECT_EQ(NumberToText(1e20), u"1E+20");
    // The cell format the precision box sets, "%." + decimals + "f", and its neighbours.
    const std::tuple<const char16_t*, double, const char16_t*> cases[] = {
        {u"%.2f", 3.14159, u"3.14"},     {u"%.0f", 2.5, u"2"},           {u"%.0f", 3.5, u"4"},
        {u"%.10f", 1.0 / 3, u"0.3333333333"}, {u"%.2f", -0.001, u"-0.00"}, {u"%f", 1.5, u"1.500000"},
        {u"%.3e", 12345.678, u"1.235e+04"}, {u"%.3E", 12345.678, u"1.235E+04"}, {u"%g", 0.0001, u"0.0001"},
        {u"€ %.2f %%", 7, u"€ 7.00 %"},
        // Formats that would be unsafe or meaningless for printf show the plain number.
        {u"%s", 2.5, u"2.5"},            {u"%n", 2.5, u"2.5"},           {u"%.2f%d", 2.5, u"2.5"},
        {u"%.99f", 2.5, u"2.5"},         {u"%", 2.5, u"2.5"},            {u"plain", 2.5, u"2.5"},
        {u"%*.2f", 2.5, u"2.5"}};
    for (const auto& [format, value, shown] : cases)
        EXPECT_EQ(FormatNumber(format, value), shown) << rtl::U8(format);
    EXPECT_EQ(FormatNumber(u"%.30f", 1e308).size(), 309u + 1 + 30);
}

TEST(GridFormula, ParserKnowsReferencesRangesAndFunctionNames) {
    const TFormula f = ParseFormula(u"=SUM(b2:A1; $C$3, C3) + log10(100) * A1 - pi");
    ASSERT_TRUE(f.Ok()) << rtl::U8(f.Error());
    // Each reference once, as written; the range normalised to its corners.
    ASSERT_EQ(f.References().size(), 3u);
    EXPECT_EQ(f.References()[0], (TGridRect{1, 1, 2, 2}));
    EXPECT_EQ(f.References()[1], (TGridRect{3, 3, 3, 3}));
    EXPECT_EQ(f.References()[2], (TGridRect{1, 1, 1, 1}));
    int calls = 0;
    for (const TFormulaNode& n : f.Nodes())
        if (n.Kind == TNodeKind::nkCall) {
            ++calls;
            EXPECT_GE(n.Function, 0) << rtl::U8(n.Text);  // LOG10 is a function, not the cell LOG10
        }
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(ParseFormula(u"=PI()").Ok());
    EXPECT_TRUE(ParseFormula(u"=\"say \"\"hi\"\"\"").Ok());
}

TEST(GridFormula, BadFormulasAndEndlessNestingAreRefusedNotCrashed) {
    const std::u16string deep = u"=" + std::u16string(5000, u'(') + u"1" + std::u16string(5000, u')');
    const std::u16string deepCalls = [] {
        std::u16string s = u"=";
        for (int i = 0; i < 3000; ++i) s += u"ABS(";
        return s + u"1" + std::u16string(3000, u')');
    }();
    const std::u16string signs = u"=" + std::u16string(100000, u'-') + u"1";
    std::u16string chain = u"=1";
    for (int i = 0; i < 5000; ++i) chain += u"+1";
    std::u16string longText = u"=\"" + std::u16string(TFormula::MaxFormulaLength, u'x') + u"\"";
    const std::u16string bad[] = {u"", u"1+1", u"=", u"=1+", u"=(1", u"=1)", u"=SUM(1;", u"=SUM(1;;2)", u"=SUM(,1)",
                                  u"=\"open", u"=A1:", u"=A1:5", u"=1 2", u"=$", u"=A1 A2", u"=@", u"=1..2",
                                  deep, deepCalls, signs, chain, longText};
    for (const std::u16string& text : bad) {
        const TFormula f = ParseFormula(text);
        EXPECT_FALSE(f.Ok()) << rtl::U8(text.substr(0, 40));
        EXPECT_FALSE(f.Error().empty());
        EXPECT_TRUE(f.Nodes().empty());
    }
    // Within the limits the same shapes parse.
    EXPECT_TRUE(ParseFormula(u"=" + std::u16string(90, u'(') + u"1" + std::u16string(90, u')')).Ok());
    std::u16string fine = u"=1";
    for (int i = 0; i < 900; ++i) fine += u"+A1";
    const TFormula f = ParseFormula(fine);
    EXPECT_TRUE(f.Ok());
    EXPECT_EQ(f.References().size(), 1u);
}

TEST(GridFormula, ReferencesMoveWithInsertedAndRemovedLines) {
    struct TCase {
        const char16_t* Before;
        bool Rows;
        int At, Count;
        const char16_t* After;
    };
    const TCase cases[] = {
        // Rows inserted before row 3: references at or past it move, others stay as written.
        {u"=a1+A3*$B$4", true, 3, 2, u"=a1+A5*$B$6"},
        {u"=SUM(A1:A5)", true, 3, 2, u"=SUM(A1:A7)"},   // inside: the range grows
        {u"=SUM(A3:A5)", true, 3, 1, u"=SUM(A4:A6)"},   // at its top: moves
        {u"=SUM(A1:A2)", true, 3, 4, u"=SUM(A1:A2)"},   // above: untouched
        {u"=SUM(A5:A1)", true, 3, 1, u"=SUM(A6:A1)"},   // corners in any order
        {u"=C1&\"C1\"", false, 2, 1, u"=D1&\"C1\""},    // texts are not references
        {u"=LOG10(C1)", false, 1, 1, u"=LOG10(D1)"},    // nor are function names
        // Rows removed: [3, 5).
        {u"=A2+A3+A4+A5", true, 3, -2, u"=A2+#REF!+#REF!+A3"},
        {u"=SUM(A1:A6)", true, 3, -2, u"=SUM(A1:A4)"},
        {u"=SUM(A3:A4)", true, 3, -2, u"=SUM(#REF!)"},
        {u"=SUM(A4:A9)", true, 3, -2, u"=SUM(A3:A7)"},
        {u"=SUM(A1:A3)", true, 3, -2, u"=SUM(A1:A2)"},
        // Columns removed: [2, 3).
        {u"=A1+B1+C1", false, 2, -1, u"=A1+#REF!+B1"},
        {u"=SUM(A1:C1)", false, 2, -1, u"=SUM(A1:B1)"},
        // Not a formula, or not readable: kept as is.
        {u"A3", true, 1, 1, u"A3"},
        {u"=\"open A3", true, 1, 1, u"=\"open A3"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ShiftFormulaReferences(c.Before, c.Rows, c.At, c.Count), c.After) << rtl::U8(c.Before);
    // Pushed past the last possible row, a reference is lost.
    EXPECT_EQ(ShiftFormulaReferences(u"=A65535", true, 2, 1), u"=#REF!");
}

}  // namespace
}  // namespace grid
