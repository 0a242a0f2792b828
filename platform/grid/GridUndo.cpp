#include "platform/grid/GridUndo.h"

namespace grid {

void TGridUndoStack::BeginStep() {
    if (FDepth++ == 0) {
        FOpen = false;
        FRecorded.clear();
    }
}

void TGridUndoStack::EndStep() {
    if (FDepth > 0 && --FDepth == 0) FOpen = false;
}

TGridUndoStack::TStep& TGridUndoStack::Open() {
    if (!FOpen) {
        FRedo.clear();
        FUndo.emplace_back();
        if (FUndo.size() > FLimit) FUndo.pop_front();
        FOpen = FDepth > 0;  // outside a step every record is a step of its own
        FRecorded.clear();
    }
    return FUndo.back();
}

void TGridUndoStack::RecordCell(const TGridData& grid, int col, int row) {
    if (!grid.InGrid(col, row)) return;
    TStep& step = Open();
    if (step.Whole || !FRecorded.insert({col, row}).second) return;
    step.Cells.push_back({col, row, TGridCell{grid.Cells(col, row), grid.Format(col, row)}});
}

void TGridUndoStack::RecordWhole(const TGridData& grid) {
    TStep& step = Open();
    if (step.Whole) return;
    // The whole grid as it is now covers every cell recorded before in this step,
    // as long as nothing changed in between; callers record before they change.
    if (!step.Cells.empty()) {
        TGridData before = grid;
        for (const TCellState& c : step.Cells) {
            before.SetCells(c.Col, c.Row, c.Cell.Text);
            before.SetFormat(c.Col, c.Row, c.Cell.Format);
        }
        step.Before = std::move(before);
        step.Cells.clear();
    } else {
        step.Before = grid;
    }
    step.Whole = true;
}

TGridUndoStack::TStep TGridUndoStack::Apply(TStep step, TGridData& grid, std::vector<std::pair<int, int>>& changed,
                                            bool& whole) {
    TStep inverse;
    changed.clear();
    whole = step.Whole;
    if (step.Whole) {
        inverse.Whole = true;
        inverse.Before = std::move(grid);
        grid = std::move(step.Before);
        return inverse;
    }
    // Cells go back in the reverse order of their records, so a cell recorded
    // twice (it cannot be, but cheap to keep right) ends in its oldest state.
    for (auto it = step.Cells.rbegin(); it != step.Cells.rend(); ++it) {
        inverse.Cells.push_back({it->Col, it->Row, TGridCell{grid.Cells(it->Col, it->Row), grid.Format(it->Col, it->Row)}});
        grid.SetCells(it->Col, it->Row, it->Cell.Text);
        grid.SetFormat(it->Col, it->Row, it->Cell.Format);
        changed.emplace_back(it->Col, it->Row);
    }
    return inverse;
}

bool TGridUndoStack::Undo(TGridData& grid, std::vector<std::pair<int, int>>& changed, bool& whole) {
    if (FUndo.empty()) return false;
    TStep step = std::move(FUndo.back());
    FUndo.pop_back();
    FOpen = false;
    FRedo.push_back(Apply(std::move(step), grid, changed, whole));
    return true;
}

bool TGridUndoStack::Redo(TGridData& grid, std::vector<std::pair<int, int>>& changed, bool& whole) {
    if (FRedo.empty()) return false;
    TStep step = std::move(FRedo.back());
    FRedo.pop_back();
    FOpen = false;
    FUndo.push_back(Apply(std::move(step), grid, changed, whole));
    if (FUndo.size() > FLimit) FUndo.pop_front();
    return true;
}

void TGridUndoStack::Clear() {
    FUndo.clear();
    FRedo.clear();
    FOpen = false;
    FRecorded.clear();
}

}  // namespace grid
