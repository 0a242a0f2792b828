// Feeds arbitrary bytes to the spreadsheet stream reader and to the CSV reader.
// An accepted stream must write back to exactly the bytes read; whatever the
// CSV reader accepts must survive a write and a second read unchanged.
//
// The grid's data classes are std-only, but they live in the Qt library, which
// the fuzz configuration does not build; so their sources are compiled in here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/gui/GridCsv.cpp"
#include "platform/gui/GridData.cpp"
#include "platform/gui/GridStream.cpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    gui::TGridData grid;
    try {
        gui::TGridStreamReader(data, size).Read(grid);
        const auto back = gui::TGridStreamWriter::Write(grid);
        if (back.size() != size || !std::equal(back.begin(), back.end(), data)) std::abort();
    } catch (const gui::EGridStreamError&) {
    }

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto rows = gui::TGridCsvReader::Parse(text);
        gui::TGridData g(2, 2);
        gui::TGridCsvReader::Read(text, g, 1, 1, true);
        const std::string once = gui::TGridCsvWriter::Write(g, false);
        gui::TGridData again(2, 2);
        gui::TGridCsvReader::Read(once, again, 1, 1, true);
        if (gui::TGridCsvWriter::Write(again, false) != once) std::abort();
        (void)rows;
    } catch (const gui::EGridCsvError&) {
    }
    return 0;
}
