// Feeds arbitrary text to the formula parser, the calculator and the rewriting
// of references. The first byte chooses a line change (rows or columns, where,
// how many); the rest is the formula as UTF-8. Nothing may crash, hang or
// leak; a formula that parses must still parse once its references moved, and
// the step-by-step recalculation must agree with a full one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/grid/GridCalc.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t control = data[0];
    rtl::String text = rtl::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (text.empty() || text[0] != u'=') text.insert(text.begin(), u'=');

    const grid::TFormula formula = grid::ParseFormula(text);
    const bool rows = control & 1;
    const int at = 1 + ((control >> 1) & 7);
    const int count = (control & 0x10) ? -1 - ((control >> 5) & 3) : 1 + ((control >> 5) & 3);
    const rtl::String moved = grid::ShiftFormulaReferences(text, rows, at, count);
    if (formula.Ok()) Check(grid::ParseFormula(moved).Ok());

    // The formula on a small sheet that its own references may reach, beside
    // cells that read it and each other (circles included).
    grid::TGridData g(8, 8);
    g.SetCells(1, 1, text);
    g.SetCells(2, 1, u"=A1+1");
    g.SetCells(2, 2, u"=SUM(A1:C3)");
    g.SetCells(3, 3, u"=B2&A1");
    g.SetCells(4, 4, u"2.5");
    grid::TGridCalculator calc;
    calc.SetClock([] { return 45000.5; });
    calc.SetRandom([] { return 0.5; });
    calc.RecalculateAll(g);
    g.SetCells(4, 4, u"-1");
    calc.CellChanged(g, 4, 4);
    g.SetCells(1, 2, moved);
    calc.CellChanged(g, 1, 2);
    grid::TGridCalculator fresh;
    fresh.SetClock([] { return 45000.5; });
    fresh.SetRandom([] { return 0.5; });
    fresh.RecalculateAll(g);
    for (int col = 0; col < 8; ++col)
        for (int row = 0; row < 8; ++row) Check(calc.DisplayText(g, col, row) == fresh.DisplayText(g, col, row));
    grid::InsertLines(g, rows, at, count > 0 ? count : -count);
    grid::RemoveLines(g, !rows, at, count > 0 ? count : -count);
    fresh.RecalculateAll(g);
    return 0;
}
