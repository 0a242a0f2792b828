#pragma once
// Cells as clipboard text: rows of tab-separated fields ended by CR LF, a
// field quoted like a CSV field when it holds a tab, a quote or a line break
// (what spreadsheet programs exchange). Cells are copied as stored, so a
// formula pastes as a formula.

#include <string>
#include <string_view>
#include <vector>

#include "platform/grid/GridData.h"

namespace grid {

class TGridClipboard {
public:
    // The cells of range as text (UTF-8).
    static std::string CopyText(const TGridData& grid, const TGridRect& range);
    // The rows of fields of clipboard text (UTF-8). Text that is not quoted
    // correctly is taken line by line, tabs splitting the fields, quotes as
    // they stand: a paste never fails.
    static std::vector<std::vector<rtl::String>> ParseText(std::string_view text);
    // Where the fields land when pasted into target: from its top-left, or
    // filling all of it when the text is one field. Cells outside the grid are
    // left out. Returns the rectangle of cells written (Right < Left when none).
    static TGridRect PasteArea(const TGridData& grid, const TGridRect& target,
                               const std::vector<std::vector<rtl::String>>& fields);
};

}  // namespace grid
