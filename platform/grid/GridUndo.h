#pragma once
// Undo and redo of a grid's edits. A step holds what it changed as it was
// before: the cells it touched (text and format), or the whole grid for
// changes of shape (rows, columns, merges, a loaded file). Undoing a step
// puts that back and keeps what it replaced as the step to redo; a new step
// forgets what could be redone. Only the last Limit steps are kept.
//
// The caller records before it changes anything: Record... inside one
// BeginStep/EndStep pair make one step (pairs nest; the outermost counts), and
// only the first record of a cell in a step is kept.

#include <cstddef>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "platform/grid/GridData.h"

namespace grid {

class TGridUndoStack {
public:
    explicit TGridUndoStack(std::size_t limit = 100) : FLimit(limit) {}

    void BeginStep();
    void EndStep();
    void RecordCell(const TGridData& grid, int col, int row);
    void RecordWhole(const TGridData& grid);

    bool CanUndo() const { return !FUndo.empty(); }
    bool CanRedo() const { return !FRedo.empty(); }
    // Whether the step Undo (Redo) would apply replaces the whole grid.
    bool UndoIsWhole() const { return !FUndo.empty() && FUndo.back().Whole; }
    bool RedoIsWhole() const { return !FRedo.empty() && FRedo.back().Whole; }
    // Changes grid back (or forward); false when there is nothing to do. On
    // return changed holds the cells that changed, or whole is true when the
    // grid's shape may have changed.
    bool Undo(TGridData& grid, std::vector<std::pair<int, int>>& changed, bool& whole);
    bool Redo(TGridData& grid, std::vector<std::pair<int, int>>& changed, bool& whole);
    void Clear();
    std::size_t Limit() const { return FLimit; }

private:
    struct TCellState {
        int Col, Row;
        TGridCell Cell;
    };
    struct TStep {
        bool Whole = false;
        TGridData Before;
        std::vector<TCellState> Cells;
    };

    TStep& Open();
    static TStep Apply(TStep step, TGridData& grid, std::vector<std::pair<int, int>>& changed, bool& whole);

    std::size_t FLimit;
    std::deque<TStep> FUndo;
    std::vector<TStep> FRedo;
    int FDepth = 0;
    bool FOpen = false;  // the last step still takes records
    std::set<std::pair<int, int>> FRecorded;
};

}  // namespace grid
