/*
 * Keeps the results of a sheet's formula cells up to date. FCells holds the parsed formula and
 * last value per formula cell, while three indexes lead from a referenced cell back to the
 * formulas reading it. RecalculateAll rebuilds everything and CellChanged replaces one cell's
 * entry; both finish in Recompute, which evaluates affected cells in dependency order. InsertLines
 * and RemoveLines change the grid alone, so a calculator's position keys no longer match
 * afterwards until RecalculateAll runs.
 */
#include "platform/grid/GridCalc.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <random>

#include "platform/grid/GridFunctions.h"
#include "platform/rtl/DateUtils.h"

namespace grid {

// Empty text gives a default value, text that reads as a number becomes one, and the rest stays a
// string.
TFormulaValue ValueOfText(const rtl::String& text) {
    if (text.empty()) return {};
    double d = 0;
    if (TryTextToNumber(text, d)) return TFormulaValue::Num(d);
    return TFormulaValue::Str(text);
}

// What a formula sees while it is evaluated. Other formula cells are read through their stored
// values and not evaluated on demand, so results are right only if Recompute has already handled
// the cells being read. It keeps references, so calculator and grid must outlive it.
class TGridCalculator::TContext : public IFormulaContext {
public:
    TContext(const TGridCalculator& calc, const TGridData& grid) : FCalc(calc), FGrid(grid) {}

    TFormulaValue CellValue(int col, int row) override {
        if (!FGrid.InGrid(col, row)) return TFormulaValue::Error(u"The reference is outside the sheet");
        return FCalc.Value(FGrid, col, row);
    }

    bool ForEachValue(const TGridRect& r,
                      const std::function<bool(int, int, const TFormulaValue&)>& visit) override {
        // False means the range leaves the sheet. A visit that stops early still returns true.
        if (!FGrid.InGrid(r.Left, r.Top) || !FGrid.InGrid(r.Right, r.Bottom)) return false;
        // One sweep over the stored cells of the rows, jumping to the next row once
        // past the range's last column: empty cells cost nothing.
        const TGridData::TCellMap& cells = FGrid.CellMap();
        // The map is ordered by row, then column. For columns 1 to 2, a stored cell at row 2,
        // column 5 sends the search to row 3, column 1. Both jumps move forward, so the sweep
        // ends.
        auto it = cells.lower_bound({r.Top, r.Left});
        while (it != cells.end() && it->first.first <= r.Bottom) {
            const auto [row, col] = it->first;
            if (col < r.Left) {
                it = cells.lower_bound({row, r.Left});
                continue;
            }
            if (col > r.Right) {
                it = cells.lower_bound({row + 1, r.Left});
                continue;
            }
            if (!it->second.Text.empty() && !visit(col, row, FCalc.Value(FGrid, col, row))) return true;
            ++it;
        }
        return true;
    }

    double Now() override { return FCalc.FClock(); }
    double Random() override { return FCalc.FRandom(); }
    bool IsCustomFunction(std::u16string_view name) override { return FCalc.FCustom && FCalc.FCustom(name); }

private:
    const TGridCalculator& FCalc;
    const TGridData& FGrid;
};

TGridCalculator::TGridCalculator() {
    FClock = [] { return rtl::Now(); };
    // The engine sits behind a shared pointer so that the const call can advance it, and copies of
    // the function continue one sequence instead of repeating it.
    FRandom = [engine = std::make_shared<std::mt19937_64>(std::random_device{}())]() {
        return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
    };
}

// Files the formula under what it reads, by the shape of the reference: one cell, a range filed
// under each column it spans, or a wide range. Wide ranges avoid many column entries but are
// scanned on each lookup.
void TGridCalculator::Link(TKey key, const TFormula& formula) {
    for (const TGridRect& r : formula.References()) {
        if (r.Left == r.Right && r.Top == r.Bottom)
            FSingleDeps[Key(r.Left, r.Top)].push_back(key);
        else if (r.Right - r.Left < WideRange)
            for (int col = r.Left; col <= r.Right; ++col) FColumnDeps[col].push_back({r.Top, r.Bottom, key});
        else
            FWideDeps.push_back({r, key});
    }
}

// Undoes Link and must get the same formula, with branches that choose the same index. One entry
// goes per reference, so a formula listing a cell twice loses both of its entries.
void TGridCalculator::Unlink(TKey key, const TFormula& formula) {
    auto eraseOne = [](auto& list, auto match) {
        auto it = std::find_if(list.begin(), list.end(), match);
        if (it != list.end()) {
            *it = std::move(list.back());
            list.pop_back();
        }
    };
    for (const TGridRect& r : formula.References()) {
        if (r.Left == r.Right && r.Top == r.Bottom) {
            auto found = FSingleDeps.find(Key(r.Left, r.Top));
            if (found == FSingleDeps.end()) continue;
            eraseOne(found->second, [&](TKey k) { return k == key; });
            if (found->second.empty()) FSingleDeps.erase(found);
        } else if (r.Right - r.Left < WideRange) {
            for (int col = r.Left; col <= r.Right; ++col) {
                auto found = FColumnDeps.find(col);
                if (found == FColumnDeps.end()) continue;
                eraseOne(found->second, [&](const TColumnDep& d) {
                    return d.Dependent == key && d.Top == r.Top && d.Bottom == r.Bottom;
                });
                if (found->second.empty()) FColumnDeps.erase(found);
            }
        } else {
            eraseOne(FWideDeps, [&](const TWideDep& d) { return d.Dependent == key && d.Range == r; });
        }
    }
}

// Collects direct readers only; Recompute follows the chain. The key holds the row in its upper 32
// bits and the column in the lower. A formula reaching the cell through two references appears
// twice, which is harmless because Recompute counts it up and down equally often.
void TGridCalculator::Dependents(TKey key, std::vector<TKey>& out) const {
    out.clear();
    if (auto it = FSingleDeps.find(key); it != FSingleDeps.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    const int col = static_cast<int>(static_cast<std::uint32_t>(key));
    const int row = static_cast<int>(key >> 32);
    if (auto it = FColumnDeps.find(col); it != FColumnDeps.end())
        for (const TColumnDep& d : it->second)
            if (row >= d.Top && row <= d.Bottom) out.push_back(d.Dependent);
    for (const TWideDep& d : FWideDeps)
        if (d.Range.Contains(col, row)) out.push_back(d.Dependent);
}

void TGridCalculator::Recompute(const TGridData& grid, const std::vector<TKey>& starts, bool includeStarts) {
    // Gather the cells to compute: the starts and everything downstream of them.
    std::unordered_map<TKey, std::size_t> index;
    std::vector<TKey> dirty;
    std::vector<std::vector<std::size_t>> readers;  // per dirty cell, the dirty cells that read it
    std::deque<TKey> work;
    auto add = [&](TKey k) {
        // A known cell is not queued again, which lets the search end even on a circle. index,
        // dirty and readers grow together, so one number identifies a cell in all of them.
        if (index.emplace(k, dirty.size()).second) {
            dirty.push_back(k);
            readers.emplace_back();
            work.push_back(k);
        }
    };
    std::vector<TKey> deps;
    for (TKey k : starts) {
        // A start without a formula has no entry in FCells to evaluate, so its readers are queued
        // in its place.
        if (includeStarts && FCells.contains(k)) {
            add(k);
        } else {
            Dependents(k, deps);
            for (TKey d : deps) add(d);
        }
    }
    while (!work.empty()) {
        const TKey k = work.front();
        work.pop_front();
        Dependents(k, deps);
        for (TKey d : deps) add(d);
        // Taken after the add calls, because they can grow readers and leave an earlier reference
        // dangling.
        std::vector<std::size_t>& r = readers[index.at(k)];
        for (TKey d : deps) r.push_back(index.at(d));
    }

    // Kahn's order: a cell is computed once every dirty cell it reads is.
    std::vector<std::size_t> waiting(dirty.size(), 0);
    for (const auto& r : readers)
        for (std::size_t d : r) ++waiting[d];
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < dirty.size(); ++i)
        if (waiting[i] == 0) ready.push_back(i);
    TContext context(*this, grid);
    // Falls short of dirty.size() when there is a circle: a cell reading itself waits for its own
    // result and never becomes ready.
    std::size_t done = 0;
    while (!ready.empty()) {
        const std::size_t i = ready.back();
        ready.pop_back();
        TCell& cell = FCells.at(dirty[i]);
        cell.Value = EvaluateFormula(cell.Formula, context);
        ++done;
        for (std::size_t d : readers[i])
            if (--waiting[d] == 0) ready.push_back(d);
    }
    // What never became ready lies on a circle or reads from one.
    if (done < dirty.size())
        for (std::size_t i = 0; i < dirty.size(); ++i)
            if (waiting[i] > 0) FCells.at(dirty[i]).Value = TFormulaValue::Error(u"Circular reference");
    // Includes the cells marked as circular, though they were not evaluated.
    FLastEvaluated = dirty.size();
}

void TGridCalculator::RecalculateAll(const TGridData& grid) {
    FCells.clear();
    FSingleDeps.clear();
    FColumnDeps.clear();
    FWideDeps.clear();
    std::vector<TKey> starts;
    for (const auto& [pos, cell] : grid.CellMap()) {
        if (cell.Text.empty() || cell.Text[0] != u'=') continue;
        // The grid's positions are row first, while Key takes the column first.
        const TKey key = Key(pos.second, pos.first);
        TCell& c = FCells[key];
        c.Formula = ParseFormula(cell.Text);
        Link(key, c.Formula);
        starts.push_back(key);
    }
    // Runs after the loop because the order is sound only once every formula is linked.
    Recompute(grid, starts, true);
}

// Expects the grid to hold the new text already. The old references come from the stored formula,
// so Unlink has to run before the entry is erased. If the cell is now plain, only its readers are
// recomputed.
void TGridCalculator::CellChanged(const TGridData& grid, int col, int row) {
    const TKey key = Key(col, row);
    if (auto it = FCells.find(key); it != FCells.end()) {
        Unlink(key, it->second.Formula);
        FCells.erase(it);
    }
    const bool formula = grid.IsFormula(col, row);
    if (formula) {
        TCell& c = FCells[key];
        c.Formula = ParseFormula(grid.Cells(col, row));
        Link(key, c.Formula);
    }
    Recompute(grid, {key}, formula);
}

TFormulaValue TGridCalculator::Value(const TGridData& grid, int col, int row) const {
    if (auto it = FCells.find(Key(col, row)); it != FCells.end()) return it->second.Value;
    return ValueOfText(grid.Cells(col, row));
}

// Plain cells show their text as typed; the grid's number format applies to formula results.
// Errors share one fixed mark, and ErrorText gives the reason.
rtl::String TGridCalculator::DisplayText(const TGridData& grid, int col, int row) const {
    auto it = FCells.find(Key(col, row));
    if (it == FCells.end()) return grid.Cells(col, row);
    const TFormulaValue& v = it->second.Value;
    switch (v.Kind) {
        case TValueKind::vkError: return rtl::String(ErrorDisplay);
        case TValueKind::vkNumber: return FormatNumber(grid.FloatFormat(), v.Number);
        default: return ValueToText(v);
    }
}

rtl::String TGridCalculator::ErrorText(int col, int row) const {
    auto it = FCells.find(Key(col, row));
    if (it == FCells.end() || !it->second.Value.IsError()) return {};
    return it->second.Value.Text;
}

namespace {

void ShiftAll(TGridData& grid, bool rows, int at, int count) {
    // Positions are gathered first because the rewriting goes through SetCells, which could alter
    // the map during the walk. Both callers move the lines beforehand, so these are the new
    // positions.
    std::vector<std::pair<int, int>> formulas;
    for (const auto& [pos, cell] : grid.CellMap())
        if (!cell.Text.empty() && cell.Text[0] == u'=') formulas.emplace_back(pos.second, pos.first);
    for (const auto& [col, row] : formulas)
        grid.SetCells(col, row, ShiftFormulaReferences(grid.Cells(col, row), rows, at, count));
}

}  // namespace

int InsertLines(TGridData& grid, bool rows, int at, int count) {
    at = std::clamp(at, 0, rows ? grid.RowCount() : grid.ColCount());  // as TGridData clamps it
    const int n = rows ? grid.InsertRows(at, count) : grid.InsertCols(at, count);
    // Shifts by the number of lines the grid reports, not the number requested, so references
    // match what really moved.
    if (n > 0) ShiftAll(grid, rows, at, n);
    return n;
}

int RemoveLines(TGridData& grid, bool rows, int at, int count) {
    const int n = rows ? grid.RemoveRows(at, count) : grid.RemoveCols(at, count);
    // The negative count tells the shift that lines were taken out.
    if (n > 0) ShiftAll(grid, rows, at, -n);
    return n;
}

}  // namespace grid
