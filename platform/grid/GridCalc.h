#pragma once
// The formula engine of one grid. It keeps every formula cell of a TGridData
// parsed, knows which cells and ranges each formula reads, and after a change
// recomputes only the formula cells that depend on the changed cell, directly
// or through others, each after the cells it reads.
//
// The calculator holds no reference to the grid between calls; the caller
// passes the same grid to every call and reports every change of a cell's text
// through CellChanged (or a structural change through RecalculateAll), so the
// parsed formulas and the grid never disagree.
//
// Nothing here recurses over cells: the order of computation is found with an
// explicit work list, so a chain of any length cannot exhaust the stack, and
// cells on a circular reference (and the cells that read them) compute to an
// error instead of looping.

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/grid/GridFormula.h"

namespace grid {

class TGridCalculator {
public:
    // What a formula cell whose computation failed shows.
    static constexpr std::u16string_view ErrorDisplay = u"Error";

    TGridCalculator();

    // Reads every formula of the grid afresh and computes them all.
    void RecalculateAll(const TGridData& grid);
    // The text of (col, row) changed: recomputes that cell when it holds a
    // formula and every formula cell that depends on it.
    void CellChanged(const TGridData& grid, int col, int row);

    // The value of a cell: computed for formula cells, read from the text for
    // the others (empty, a number, or a text).
    TFormulaValue Value(const TGridData& grid, int col, int row) const;
    // What the cell shows: the text of a plain cell; for a formula its value,
    // numbers in the grid's number format, ErrorDisplay for an error.
    rtl::String DisplayText(const TGridData& grid, int col, int row) const;
    bool IsFormulaCell(int col, int row) const { return FCells.contains(Key(col, row)); }
    // Why the formula of the cell gave an error; empty when it did not.
    rtl::String ErrorText(int col, int row) const;

    // How many formula cells the last recalculation computed (for the
    // benchmark and the tests that prove only dependents are touched).
    std::size_t LastEvaluated() const { return FLastEvaluated; }
    std::size_t FormulaCount() const { return FCells.size(); }

    // Sources of NOW/TODAY (a date-time) and RAND (in [0, 1)); the local clock
    // and a generator seeded from the system by default.
    void SetClock(std::function<double()> clock) { FClock = std::move(clock); }
    void SetRandom(std::function<double()> random) { FRandom = std::move(random); }
    // Says whether an unknown function name is one the program declares as its
    // own; such calls give an error saying they have no calculation.
    void SetCustomFunctionTest(std::function<bool(std::u16string_view)> test) { FCustom = std::move(test); }

private:
    using TKey = std::uint64_t;
    static TKey Key(int col, int row) {
        return (static_cast<TKey>(static_cast<std::uint32_t>(row)) << 32) | static_cast<std::uint32_t>(col);
    }
    struct TCell {
        TFormula Formula;
        TFormulaValue Value;
    };
    struct TColumnDep {
        int Top, Bottom;
        TKey Dependent;
    };
    struct TWideDep {
        TGridRect Range;
        TKey Dependent;
    };
    class TContext;

    void Link(TKey key, const TFormula& formula);
    void Unlink(TKey key, const TFormula& formula);
    // The formula cells that read the cell (with repeats when one reads it twice).
    void Dependents(TKey key, std::vector<TKey>& out) const;
    // Computes the formula cells among starts (when includeStarts) and every
    // formula cell that depends on any start.
    void Recompute(const TGridData& grid, const std::vector<TKey>& starts, bool includeStarts);

    // Ranges wider than this many columns are kept in one list instead of per column.
    static constexpr int WideRange = 64;

    std::unordered_map<TKey, TCell> FCells;
    std::unordered_map<TKey, std::vector<TKey>> FSingleDeps;
    std::unordered_map<int, std::vector<TColumnDep>> FColumnDeps;
    std::vector<TWideDep> FWideDeps;
    std::size_t FLastEvaluated = 0;
    std::function<double()> FClock;
    std::function<double()> FRandom;
    std::function<bool(std::u16string_view)> FCustom;
};

// The value of a plain cell's text: empty, a number (TryTextToNumber) or a text.
TFormulaValue ValueOfText(const rtl::String& text);

// Inserts or removes rows (rows) or columns of the grid and moves the
// references of every formula with the cells (ShiftFormulaReferences).
// Returns how many lines moved, as TGridData does.
int InsertLines(TGridData& grid, bool rows, int at, int count);
int RemoveLines(TGridData& grid, bool rows, int at, int count);

}  // namespace grid
