// Feeds arbitrary bytes to the spreadsheet stream reader and to the CSV reader.
// An accepted stream must write back to exactly the bytes read; whatever the
// CSV reader accepts must survive a write and a second read unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/grid/GridCsv.h"
#include "platform/grid/GridStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    grid::TGridData parsed;
    try {
        grid::TGridStreamReader(data, size).Read(parsed);
        const auto back = grid::TGridStreamWriter::Write(parsed);
        if (back.size() != size || !std::equal(back.begin(), back.end(), data)) std::abort();
    } catch (const grid::EGridStreamError&) {
    }

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto rows = grid::TGridCsvReader::Parse(text);
        grid::TGridData g(2, 2);
        grid::TGridCsvReader::Read(text, g, 1, 1, true);
        const std::string once = grid::TGridCsvWriter::Write(g, false);
        grid::TGridData again(2, 2);
        grid::TGridCsvReader::Read(once, again, 1, 1, true);
        if (grid::TGridCsvWriter::Write(again, false) != once) std::abort();
        (void)rows;
    } catch (const grid::EGridCsvError&) {
    }
    return 0;
}
