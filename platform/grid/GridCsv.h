#pragma once
// Spreadsheet cells as CSV text, the dialect this program writes and reads:
// UTF-8 without a byte-order mark, fields separated by ",", a field quoted with
// '"' (inner quotes doubled) when it holds a comma, a quote, CR or LF (or begins
// with U+FEFF), every
// row ended by CR LF. Reading also takes LF or CR line ends, a UTF-8 BOM, and
// Windows-1252 text when the bytes are not valid UTF-8.
//
// The writer covers the used part of the grid only (up to the last row and
// column holding text), so an export of a mostly empty grid stays small.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/grid/GridData.h"

namespace grid {

class EGridCsvError : public rtl::Exception {
    using rtl::Exception::Exception;
};

class TGridCsvWriter {
public:
    // includeFixed: also write row 0 and column 0. Cell texts are written as
    // stored, formulas as their text.
    static std::string Write(const TGridData& grid, bool includeFixed);
    // One field, quoted when it holds the separator, a quote, CR or LF.
    static std::string Field(const rtl::String& text, char separator = ',');
};

class TGridCsvReader {
public:
    // Parses the whole text into rows of fields. Raises EGridCsvError for a
    // quoted field that never ends or for text after a closing quote.
    // Another separator (a tab for clipboard text) reads the same dialect.
    static std::vector<std::vector<rtl::String>> Parse(std::string_view bytes, char16_t separator = u',');
    // Puts the fields into grid from (firstCol, firstRow). With grow the grid is
    // enlarged to fit (up to its limits, beyond which the rest is cut);
    // without it, whatever falls outside the grid is dropped. Cells of the
    // grid that the text does not reach keep their content.
    static void Read(std::string_view bytes, TGridData& grid, int firstCol, int firstRow, bool grow);
};

}  // namespace grid
