// CSV export and import of grid cells, checked against Python's csv module
// (dialect "excel": comma, double-quote quoting, CR LF rows).
#include <gtest/gtest.h>

#include "platform/grid/GridCsv.h"
#include "tests/common/Command.h"
#include "tests/common/TempDir.h"

namespace grid {
namespace {

using TRows = std::vector<std::vector<rtl::String>>;

// Cells that need quoting in every way the dialect knows.
const TRows kAwkwardRows = {
    {u"plain", u"with,comma", u"with \"quotes\"", u""},
    {u"line\r\nbreak", u"lf\nonly", u"cr\ronly", u"=SUM(A1:A3)"},
    {u"", u"Grüße € \U0001F600", u" spaced ", u"\"\""},
    {u",", u"", u"", u"last"},
};

using vktest::ReadFileText;
using vktest::RunCommand;
using vktest::WriteFile;

// JSON with every non-ASCII or control unit escaped, for Python to read.
std::string ToJson(const TRows& rows) {
    // The result is pure ASCII, so the encoding of the file cannot affect the comparison.
    std::string j = "[";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        j += r ? ",[" : "[";
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            j += c ? ",\"" : "\"";
            for (char16_t u : rows[r][c]) {
                // Quotes and backslashes take the numeric escape too, so no other escape form is
                // needed. A character beyond the 16-bit range is written as its two surrogates,
                // which a JSON reader joins again.
                if (u >= 0x20 && u < 0x7F && u != '"' && u != '\\') {
                    j += static_cast<char>(u);
                } else {
                    // Holds a backslash, the u, four hex digits and the terminator, seven in all;
                    // a char16_t never needs more digits.
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(u));
                    j += buf;
                }
            }
            j += "\"";
        }
        j += "]";
    }
    return j + "]";
}

// Puts the rows at cell (1, 1), after the fixed row and column. The grid has 5 by 6 data cells for
// rows of 4 by 4, so the export must also leave out the unused ones to match Python.
TGridData GridOf(const TRows& rows) {
    TGridData g(6, 7);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            g.SetCells(static_cast<int>(c) + 1, static_cast<int>(r) + 1, rows[r][c]);
    return g;
}

TEST(GridCsv, ExportIsByteForByteWhatPythonsCsvWriterWrites) {
    vktest::TTempDir dir("vk-gridcsv");
    const TGridData g = GridOf(kAwkwardRows);
    WriteFile(dir.Path() / "rows.json", ToJson(kAwkwardRows));
    WriteFile(dir.Path() / "ours.csv", TGridCsvWriter::Write(g, false));
    const std::string script =
        "import csv, json, sys\n"
        "d = sys.argv[1]\n"
        "rows = json.load(open(d + '/rows.json', encoding='utf-8'))\n"
        "with open(d + '/python.csv', 'w', encoding='utf-8', newline='') as f:\n"
        "    csv.writer(f).writerows(rows)\n"
        "with open(d + '/ours.csv', encoding='utf-8', newline='') as f:\n"
        "    back = list(csv.reader(f))\n"
        "print('same' if back == rows else 'differs: %r' % back)\n";
    const vktest::TCommandResult r = RunCommand({"python3", "-c", script, dir.Path().string()});
    ASSERT_TRUE(r.Ok()) << r.Err;
    // Python reads our file back to the same rows, which shows that the quoting is valid.
    EXPECT_EQ(r.Out, "same\n");
    // The bytes are compared as well, because two files can quote differently and still read
    // alike.
    EXPECT_EQ(ReadFileText(dir.Path() / "ours.csv"), ReadFileText(dir.Path() / "python.csv"));
}

TEST(GridCsv, ImportReadsWhatPythonsCsvWriterWrites) {
    vktest::TTempDir dir("vk-gridcsv");
    WriteFile(dir.Path() / "rows.json", ToJson(kAwkwardRows));
    const vktest::TCommandResult r = RunCommand(
        {"python3", "-c",
         "import csv, json, sys\n"
         "rows = json.load(open(sys.argv[1] + '/rows.json', encoding='utf-8'))\n"
         "with open(sys.argv[1] + '/python.csv', 'w', encoding='utf-8', newline='') as f:\n"
         "    csv.writer(f).writerows(rows)\n",
         dir.Path().string()});
    ASSERT_TRUE(r.Ok()) << r.Err;
    EXPECT_EQ(TGridCsvReader::Parse(ReadFileText(dir.Path() / "python.csv")), kAwkwardRows);

    TGridData g(6, 7);
    TGridCsvReader::Read(ReadFileText(dir.Path() / "python.csv"), g, 1, 1, false);
    // Comparing whole grids also shows that the import wrote nothing outside the block.
    EXPECT_EQ(g, GridOf(kAwkwardRows));
}

TEST(GridCsv, ExportLeavesOutFixedCellsUnlessAsked) {
    TGridData g(4, 4);
    g.SetCells(0, 0, u"corner");
    g.SetCells(2, 0, u"head");
    g.SetCells(0, 2, u"side");
    g.SetCells(1, 1, u"a");
    g.SetCells(2, 2, u"b");
    // The written area ends at the last used column and row, here 2 and 2, and each row is padded
    // to that width, hence the comma after a.
    EXPECT_EQ(TGridCsvWriter::Write(g, false), "a,\r\n,b\r\n");
    EXPECT_EQ(TGridCsvWriter::Write(g, true), "corner,,head\r\n,a,\r\nside,,b\r\n");
    // A grid without content gives no text at all, not a run of empty rows.
    EXPECT_EQ(TGridCsvWriter::Write(TGridData(4, 4), false), "");
}

// The BOM must not end up in the first field. The Windows-1252 bytes are not valid UTF-8, which is
// what makes the reader fall back to the ANSI code page. An empty line counts as a row with one
// empty field, while empty input has no rows.
TEST(GridCsv, ReaderTakesOtherLineEndsBomAndAnsi) {
    const struct {
        const char* name;
        std::string bytes;
        TRows rows;
    } cases[] = {
        {"LF", "a,b\nc,d\n", {{u"a", u"b"}, {u"c", u"d"}}},
        {"CR", "a,b\rc,d", {{u"a", u"b"}, {u"c", u"d"}}},
        {"BOM", "\xEF\xBB\xBFx,\xC3\xA9", {{u"x", u"é"}}},
        {"Windows-1252", "caf\xE9,\x80", {{u"café", u"€"}}},
        {"empty line kept", "a\r\n\r\nb\r\n", {{u"a"}, {u""}, {u"b"}}},
        {"quote inside unquoted", "a\"b,c", {{u"a\"b", u"c"}}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(TGridCsvReader::Parse(c.bytes), c.rows) << c.name;
}

TEST(GridCsv, MalformedQuotingIsAnErrorWithItsLine) {
    const struct {
        std::string bytes;
        const char* line;
    } cases[] = {
        {"a,b\r\n\"open\r\nstill open", "line 2"},
        {"\"closed\"x,y", "line 1"},
        {"ok\r\nok\r\n\"a\"\"b\" c", "line 3"},
    };
    for (const auto& c : cases) {
        try {
            TGridCsvReader::Parse(c.bytes);
            // Reached only when Parse accepts the malformed text.
            ADD_FAILURE() << c.bytes;
        } catch (const EGridCsvError& e) {
            EXPECT_NE(std::string(e.what()).find(c.line), std::string::npos) << e.what();
        }
    }
}

TEST(GridCsv, ImportCutsOrGrowsTheGrid) {
    const std::string csv = "1,2,3,4\r\n5,6,7,8\r\n9,10,11,12\r\n";
    TGridData cut(3, 3);  // room for 2 x 2 data cells
    TGridCsvReader::Read(csv, cut, 1, 1, false);
    EXPECT_EQ(cut.ColCount(), 3);
    EXPECT_EQ(cut.Cells(2, 2), u"6");
    // Only 1, 2, 5 and 6 are stored; the values that do not fit leave no entries in the cell map.
    EXPECT_EQ(cut.CellMap().size(), 4u);

    TGridData grown(3, 3);
    TGridCsvReader::Read(csv, grown, 1, 1, true);
    // One fixed column and four from the file make 5; one fixed row and three from the file make
    // 4.
    EXPECT_EQ(grown.ColCount(), 5);
    EXPECT_EQ(grown.RowCount(), 4);
    EXPECT_EQ(grown.Cells(4, 3), u"12");
}

}  // namespace
}  // namespace grid
