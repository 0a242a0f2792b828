// Clipboard text of cells: what Python's csv module writes and reads in its
// "excel-tab" dialect (the tab-separated text spreadsheet programs exchange).
#include <gtest/gtest.h>

#include "platform/grid/GridClipboard.h"
#include "tests/common/Command.h"

namespace grid {
namespace {

TEST(GridClipboard, CopiedTextIsWhatPythonsExcelTabDialectWritesAndReads) {
    if (!vktest::HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    TGridData g(4, 4);
    // Covers a plain cell, an embedded tab, quotes, a line break inside a cell, an empty cell and
    // non-ASCII text.
    const char16_t* cells[3][2] = {{u"plain", u"tab\there"}, {u"=A1&\"x\"", u"two\r\nlines"}, {u"", u"Grüße"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c) g.SetCells(c + 1, r + 1, cells[r][c]);
    // The rectangle is left, top, right, bottom, both ends included: columns 1 to 2 and rows 1 to
    // 3.
    const std::string ours = TGridClipboard::CopyText(g, {1, 1, 2, 3});
    const vktest::TCommandResult py = vktest::RunCommand(
        {"python3", "-c",
         "import csv, sys, io\n"
         "rows = [['plain', 'tab\\there'], ['=A1&\"x\"', 'two\\r\\nlines'], ['', 'Grüße']]\n"
         "out = io.StringIO(newline='')\n"
         "csv.writer(out, dialect='excel-tab', lineterminator='\\r\\n').writerows(rows)\n"
         "theirs = out.getvalue()\n"
         "ours = sys.stdin.buffer.read().decode('utf-8')\n"
         "back = list(csv.reader(io.StringIO(ours, newline=''), dialect='excel-tab'))\n"
         "print('same' if theirs == ours and back == rows else repr((theirs, back)))\n"},
        ours);
    ASSERT_TRUE(py.Ok()) << py.Err;
    EXPECT_EQ(py.Out, "same\n");
    // Our own parser must also restore the cells, including the CR LF inside the quoted one.
    const auto fields = TGridClipboard::ParseText(ours);
    ASSERT_EQ(fields.size(), 3u);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c) EXPECT_EQ(fields[r][c], cells[r][c]);
}

TEST(GridClipboard, BadlyQuotedTextStillPastesLineByLine) {
    const auto fields = TGridClipboard::ParseText("a\t\"open\nb\tc\n");
    // The quote never closes, so it is kept as an ordinary character and the line break still ends
    // the row. The final newline adds no third row.
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0], (std::vector<rtl::String>{u"a", u"\"open"}));
    EXPECT_EQ(fields[1], (std::vector<rtl::String>{u"b", u"c"}));
    EXPECT_TRUE(TGridClipboard::ParseText("").empty());
}

TEST(GridClipboard, PasteAreaStartsAtTheTargetFillsWithOneValueAndStopsAtTheEdge) {
    const TGridData g(6, 5);
    const std::vector<std::vector<rtl::String>> block = {{u"1", u"2", u"3"}, {u"4"}};
    // The widest row sets the width: three columns from 2 end at 4, and two rows from 2 end at 3.
    EXPECT_EQ(TGridClipboard::PasteArea(g, {2, 2, 2, 2}, block), (TGridRect{2, 2, 4, 3}));
    // Uncut it would reach column 6 and row 5, but the last ones are 5 and 4.
    EXPECT_EQ(TGridClipboard::PasteArea(g, {4, 4, 5, 4}, block), (TGridRect{4, 4, 5, 4}));  // cut at the edge
    // A single value takes the whole selection instead of one cell.
    EXPECT_EQ(TGridClipboard::PasteArea(g, {1, 1, 3, 2}, {{u"x"}}), (TGridRect{1, 1, 3, 2}));
    const TGridRect none = TGridClipboard::PasteArea(g, {1, 1, 1, 1}, {});
    // With nothing to paste the rectangle is inverted, which is how a caller can tell.
    EXPECT_LT(none.Right, none.Left);
}

}  // namespace
}  // namespace grid
