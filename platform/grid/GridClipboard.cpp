/*
 * Turns a rectangle of cells into tab-separated text and back, and works out which cells a paste
 * covers. Both directions go through the CSV code with a tab as separator, so the quoting rules
 * live in one place; only text that the CSV parser rejects reaches the plain splitter here.
 * Nothing in this code writes to a grid: ParseText yields the fields, PasteArea the rectangle, and
 * storing them is left to the caller.
 */
#include "platform/grid/GridClipboard.h"

#include <algorithm>

#include "platform/grid/GridCsv.h"

namespace grid {

std::string TGridClipboard::CopyText(const TGridData& grid, const TGridRect& r) {
    std::string out;
    for (int row = r.Top; row <= r.Bottom; ++row) {
        for (int col = r.Left; col <= r.Right; ++col) {
            if (col > r.Left) out += '\t';
            out += TGridCsvWriter::Field(grid.Cells(col, row), '\t');
        }
        out += "\r\n";
    }
    return out;
}

std::vector<std::vector<rtl::String>> TGridClipboard::ParseText(std::string_view text) {
    try {
        return TGridCsvReader::Parse(text, u'\t');
    } catch (const EGridCsvError&) {
    }
    // Unbalanced quotes: plain lines and tabs.
    std::vector<std::vector<rtl::String>> rows;
    const rtl::String all = rtl::Utf8ToUtf16(text);
    std::vector<rtl::String> row(1);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const char16_t c = all[i];
        if (c == u'\t') {
            row.emplace_back();
        } else if (c == u'\r' || c == u'\n') {
            // CR LF is one line break; without this skip the LF would add an empty row.
            if (c == u'\r' && i + 1 < all.size() && all[i + 1] == u'\n') ++i;
            rows.push_back(std::move(row));
            // The row was moved from; it must again hold one empty field, because row.back() needs
            // one.
            row.assign(1, {});
        } else {
            row.back() += c;
        }
    }
    // After a final line break only one empty field is left, which is not a row.
    if (row.size() > 1 || !row.front().empty()) rows.push_back(std::move(row));
    return rows;
}

TGridRect TGridClipboard::PasteArea(const TGridData& grid, const TGridRect& target,
                                    const std::vector<std::vector<rtl::String>>& fields) {
    std::size_t width = 0;
    for (const auto& r : fields) width = std::max(width, r.size());
    TGridRect area{target.Left, target.Top, target.Left - 1, target.Top - 1};
    if (fields.empty() || width == 0) return area;
    if (fields.size() == 1 && width == 1) {
        area.Right = target.Right;
        area.Bottom = target.Bottom;
    } else {
        // Three fields pasted at column 5 end at column 7. The count is capped before the cast so
        // that it fits an int.
        area.Right = target.Left + static_cast<int>(std::min<std::size_t>(width, TGridData::MaxColCount)) - 1;
        area.Bottom = target.Top + static_cast<int>(std::min<std::size_t>(fields.size(), TGridData::MaxRowCount)) - 1;
    }
    area.Right = std::min(area.Right, grid.ColCount() - 1);
    area.Bottom = std::min(area.Bottom, grid.RowCount() - 1);
    return area;
}

}  // namespace grid
