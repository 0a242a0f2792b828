/*
 * Converts between the cells of a grid and CSV bytes. Writing finds the used extent and passes
 * each cell text through Field, which decides on the quotes. Reading decodes the bytes first and
 * then scans the characters field by field; Read stores the result only after Parse has returned,
 * so malformed text throws before the grid is changed.
 */
#include "platform/grid/GridCsv.h"

#include <algorithm>

namespace grid {

namespace {

// Strict check that picks the decoder in Parse: one bad sequence anywhere makes the whole text
// count as not UTF-8.
bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        // The lead byte gives the length. 0x80 to 0xC1 are continuation bytes or would start an
        // overlong form, and bytes above 0xF4 would pass U+10FFFF.
        if (c < 0x80) len = 1;
        else if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) len = 3;
        else if (c >= 0xF0 && c <= 0xF4) len = 4;
        else return false;
        if (s.size() - i < len) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        if (len == 3) {
            const unsigned char d = static_cast<unsigned char>(s[i + 1]);
            // E0 with a second byte below A0 is overlong; ED with A0 or more encodes a surrogate,
            // such as ED A0 80 for U+D800.
            if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0)) return false;
        } else if (len == 4) {
            const unsigned char d = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90)) return false;
        }
        i += len;
    }
    return true;
}

}  // namespace

std::string TGridCsvWriter::Field(const rtl::String& text, char separator) {
    const std::string u = rtl::Utf16ToUtf8(text);
    // A leading byte-order mark is quoted too, or a reader would take it for
    // the file's own mark and drop it.
    const bool leadingBom = u.size() >= 3 && u.compare(0, 3, "\xEF\xBB\xBF") == 0;
    // The closing 0 ends the set for find_first_of and is not itself searched for.
    const char special[] = {separator, '"', '\r', '\n', 0};
    if (!leadingBom && u.find_first_of(special) == std::string::npos) return u;
    std::string q = "\"";
    for (char c : u) {
        if (c == '"') q += '"';
        q += c;
    }
    q += '"';
    return q;
}

std::string TGridCsvWriter::Write(const TGridData& grid, bool includeFixed) {
    const int firstCol = includeFixed ? 0 : grid.FixedCols();
    const int firstRow = includeFixed ? 0 : grid.FixedRows();
    // With no text in range the last indexes lie one before the first, so the loops do not run and
    // the result is empty.
    const auto [lastCol, lastRow] = grid.UsedExtent(firstCol, firstRow);
    std::string out;
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int col = firstCol; col <= lastCol; ++col) {
            if (col > firstCol) out += ',';
            out += Field(grid.Cells(col, row));
        }
        out += "\r\n";
    }
    return out;
}

std::vector<std::vector<rtl::String>> TGridCsvReader::Parse(std::string_view bytes, char16_t separator) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    const rtl::String text = IsValidUtf8(bytes) ? rtl::Utf8ToUtf16(bytes) : rtl::AnsiToUnicode(bytes);

    std::vector<std::vector<rtl::String>> rows;
    std::vector<rtl::String> row;
    rtl::String field;
    std::size_t line = 1;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto fail = [&](const char* what) {
        throw EGridCsvError("The CSV text is malformed: " + std::string(what) + " in line " +
                            std::to_string(line) + ".");
    };
    // Empty input gives no rows; the loop below would otherwise produce one row with an empty
    // field.
    if (n == 0) return rows;
    while (true) {
        // One field starts at i.
        field.clear();
        if (i < n && text[i] == u'"') {
            const std::size_t startLine = line;
            ++i;
            while (true) {
                if (i >= n) {
                    // The scan has reached the end of the text, so the error goes back to the line
                    // where the quote opened.
                    line = startLine;
                    fail("a quoted field is not closed");
                }
                const char16_t c = text[i++];
                if (c == u'"') {
                    // A doubled quote stands for one: "a""b" yields a"b. A single quote ends the
                    // field.
                    if (i < n && text[i] == u'"') { field += u'"'; ++i; continue; }
                    break;
                }
                // CR LF inside quotes counts as one line, at the LF, while both characters stay in
                // the field.
                if (c == u'\n' || (c == u'\r' && !(i < n && text[i] == u'\n'))) ++line;
                field += c;
            }
            if (i < n && text[i] != separator && text[i] != u'\r' && text[i] != u'\n')
                fail("text follows a closing quote");
        } else {
            while (i < n && text[i] != separator && text[i] != u'\r' && text[i] != u'\n') field += text[i++];
        }
        row.push_back(field);
        // Tested after the push, so "a," gives two fields: the separator starts another round,
        // which finds the end and adds an empty field.
        if (i >= n) {
            rows.push_back(std::move(row));
            break;
        }
        const char16_t sep = text[i++];
        if (sep == separator) continue;
        if (sep == u'\r' && i < n && text[i] == u'\n') ++i;
        ++line;
        rows.push_back(std::move(row));
        row.clear();
        if (i >= n) break;  // a final line break ends the last row, it adds none
    }
    return rows;
}

void TGridCsvReader::Read(std::string_view bytes, TGridData& grid, int firstCol, int firstRow, bool grow) {
    const auto rows = Parse(bytes);
    if (grow) {
        std::size_t width = 0;
        for (const auto& r : rows) width = std::max(width, r.size());
        const long long needCols = firstCol + static_cast<long long>(width);
        const long long needRows = firstRow + static_cast<long long>(rows.size());
        // Growing never shrinks the grid. What exceeds the limits is cut by the breaks in the
        // loops below.
        if (needCols > grid.ColCount())
            grid.SetColCount(static_cast<int>(std::min<long long>(needCols, TGridData::MaxColCount)));
        if (needRows > grid.RowCount())
            grid.SetRowCount(static_cast<int>(std::min<long long>(needRows, TGridData::MaxRowCount)));
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const long long row = firstRow + static_cast<long long>(r);
        if (row >= grid.RowCount()) break;
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const long long col = firstCol + static_cast<long long>(c);
            if (col >= grid.ColCount()) break;
            // An empty field clears the text of its cell; the cell's format stays.
            grid.SetCells(static_cast<int>(col), static_cast<int>(row), rows[r][c]);
        }
    }
}

}  // namespace grid
