// Recalculating a spreadsheet of 10,000 formula cells after one cell changed.
// "cells_touched" counts the formula cells the calculator computed: only the
// dependents of the change, never the whole sheet. The full recalculation of
// the same sheet is measured beside it for comparison.
//   Chain:   A1 holds a number, A2 = A1+1, ..., A10001 = A10000+1; the change
//            is made at its head, its middle and its tail.
//   Fan-out: A1 holds a number, B1..B10000 = $A$1*row.
#include <benchmark/benchmark.h>

#include "platform/grid/GridCalc.h"

namespace {

constexpr int kCells = 10000;

struct TBenchSheet {
    grid::TGridData Grid{4, kCells + 2};
    grid::TGridCalculator Calc;
    void Change(int col, int row, const rtl::String& text) {
        Grid.SetCells(col, row, text);
        Calc.CellChanged(Grid, col, row);
    }
};

TBenchSheet& Chain() {
    static TBenchSheet s = [] {
        TBenchSheet b;
        b.Grid.SetCells(1, 1, u"1");
        for (int r = 2; r <= kCells + 1; ++r) b.Grid.SetCells(1, r, u"=A" + rtl::IntToStr(r - 1) + u"+1");
        b.Calc.RecalculateAll(b.Grid);
        return b;
    }();
    return s;
}

TBenchSheet& FanOut() {
    static TBenchSheet s = [] {
        TBenchSheet b;
        b.Grid.SetCells(1, 1, u"1");
        for (int r = 1; r <= kCells; ++r) b.Grid.SetCells(2, r, u"=$A$1*" + rtl::IntToStr(r));
        b.Calc.RecalculateAll(b.Grid);
        return b;
    }();
    return s;
}

// Changes one cell between two texts, so every round really recomputes; a
// formula stays a formula, so the sheet keeps its 10,000 formula cells.
void Recalc(benchmark::State& state, TBenchSheet& s, int col, int row, const rtl::String& a = u"2",
            const rtl::String& b = u"3") {
    int flip = 0;
    for (auto _ : state) {
        s.Change(col, row, (flip ^= 1) ? a : b);
        benchmark::DoNotOptimize(s.Calc.Value(s.Grid, 1, kCells + 1));
    }
    state.counters["cells_touched"] = static_cast<double>(s.Calc.LastEvaluated());
    state.counters["formula_cells"] = static_cast<double>(s.Calc.FormulaCount());
}

void BM_ChainHead(benchmark::State& state) { Recalc(state, Chain(), 1, 1); }
void BM_ChainMiddle(benchmark::State& state) {
    const rtl::String above = u"=A" + rtl::IntToStr(kCells / 2 - 1);
    Recalc(state, Chain(), 1, kCells / 2, above + u"+2", above + u"+1");
}
void BM_ChainTail(benchmark::State& state) {
    const rtl::String above = u"=A" + rtl::IntToStr(kCells);
    Recalc(state, Chain(), 1, kCells + 1, above + u"+2", above + u"+1");
}
void BM_FanOutSource(benchmark::State& state) { Recalc(state, FanOut(), 1, 1); }
void BM_FanOutLeafNobodyReads(benchmark::State& state) { Recalc(state, FanOut(), 3, 1); }

void BM_FullRecalcChain(benchmark::State& state) {
    TBenchSheet& s = Chain();
    for (auto _ : state) s.Calc.RecalculateAll(s.Grid);
    state.counters["cells_touched"] = static_cast<double>(s.Calc.LastEvaluated());
}

void BM_FullRecalcFanOut(benchmark::State& state) {
    TBenchSheet& s = FanOut();
    for (auto _ : state) s.Calc.RecalculateAll(s.Grid);
    state.counters["cells_touched"] = static_cast<double>(s.Calc.LastEvaluated());
}

}  // namespace

BENCHMARK(BM_ChainHead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainMiddle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainTail)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FanOutSource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FanOutLeafNobodyReads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRecalcChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRecalcFanOut)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
