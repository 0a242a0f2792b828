// The stored form of a spreadsheet: round trips, and damaged input that must end
// in EGridStreamError (never a crash, never a half-loaded grid).
#include <gtest/gtest.h>

#include <random>

#include "platform/grid/GridStream.h"
#include "tests/common/FaultStream.h"

namespace grid {
namespace {

// Gives the stream tests something in every section: line sizes, a number format, texts, cell
// formats and a merge. It also has a text in a fixed cell and a formula. The truncation and fault
// tests walk through its bytes one at a time, so whatever is added here is covered by them as
// well.
TGridData SmallGrid() {
    TGridData g(5, 4);
    g.SetCells(0, 0, u"fixed");
    g.SetCells(1, 1, u"Grüße €");
    g.SetCells(2, 1, u"=SUM(A1:A3)");
    // The emoji lies outside the basic plane and takes two UTF-16 units, so the stored length is
    // 14 for 13 characters. The line break has to come back as both of its characters.
    g.SetCells(3, 2, u"\U0001F600 line\r\nbreak");
    TCellFormat f;
    f.HAlign = TCellHAlign::haRight;
    f.VAlign = TCellVAlign::vaBottom;
    f.Style = fsBold | fsUnderline;
    f.FontColor = 0x112233;
    f.Color = 0xFFFFFF;
    g.SetFormat(3, 2, f);
    // A cell with a format and no text, which must be stored all the same.
    g.SetFormat(4, 3, TCellFormat{TCellHAlign::haCenter, TCellVAlign::vaDefault, fsItalic, clDefault, 0});
    g.SetColWidths(2, 120);
    g.SetRowHeights(3, 40);
    g.SetFloatFormat(u"%.3f");
    EXPECT_TRUE(g.MergeCells({1, 2, 2, 3}));
    return g;
}

TEST(GridStream, RoundTripKeepsTextsSizesFormatsAndMerges) {
    const TGridData g = SmallGrid();
    const std::vector<rtl::Byte> bytes = TGridStreamWriter::Write(g);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "TPF0");
    EXPECT_EQ(bytes[4], 1);  // version, little-endian
    EXPECT_EQ(bytes[5], 0);

    // Starts with another size on purpose, since reading has to replace the dimensions along with
    // the contents.
    TGridData back(2, 2);
    TGridStreamReader(bytes.data(), bytes.size()).Read(back);
    EXPECT_EQ(back, g);
    // The single checks repeat part of the comparison above, so that a field overlooked by
    // operator== would still be noticed.
    EXPECT_EQ(back.Cells(1, 1), u"Grüße €");
    EXPECT_EQ(back.Cells(3, 2), u"\U0001F600 line\r\nbreak");
    EXPECT_EQ(back.Format(3, 2).FontColor, 0x112233);
    EXPECT_EQ(back.ColWidths(2), 120);
    EXPECT_EQ(back.RowHeights(3), 40);
    EXPECT_EQ(back.ColCount(), 5);
    EXPECT_EQ(back.RowCount(), 4);
    EXPECT_TRUE(back.IsFormula(2, 1));
    ASSERT_NE(back.MergeAt(2, 3), nullptr);
    // Equal grids must give equal bytes. The byte flip test below builds on this when it writes an
    // accepted grid back.
    EXPECT_EQ(TGridStreamWriter::Write(back), bytes);
}

TEST(GridStream, TextIsUtf16LittleEndianWithUnitCount) {
    TGridData g(2, 2);
    g.SetCells(1, 1, u"é");
    const auto bytes = TGridStreamWriter::Write(g);
    // ... u32 cell count 1, i32 col 1, i32 row 1, u32 length 1, then E9 00.
    const std::vector<rtl::Byte> tail = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0xE9, 0x00};
    // The pattern is searched for, not expected at the end, because the cell's format and the
    // merge count follow the text.
    auto it = std::search(bytes.begin(), bytes.end(), tail.begin(), tail.end());
    EXPECT_NE(it, bytes.end());
}

TEST(GridStream, StreamFormReadsFromThePositionToTheEnd) {
    const TGridData g = SmallGrid();
    rtl::TMemoryStream s;
    // Two foreign bytes in front show that the writer continues at the current position and that
    // the reader does not go back to the start.
    s.WriteBuffer("xy", 2);
    TGridStreamWriter::Write(g, s);
    s.SetPosition(2);
    TGridData back;
    TGridStreamReader::Read(s, back);
    EXPECT_EQ(back, g);
}

// A source that gives out before its end (a file cut short while it is read,
// a device error) is a damaged stream to the caller, who gets the reader's own
// error and an untouched grid; an error the source raises passes through.
TEST(GridStream, SourceFailingAtAnyByteLeavesTheTargetAndSaysDamaged) {
    const auto bytes = TGridStreamWriter::Write(SmallGrid());
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        for (const vktest::TFaultMode mode : {vktest::TFaultMode::fmShort, vktest::TFaultMode::fmRaise}) {
            vktest::TFaultStream source(bytes);
            source.FailReadAtByte(static_cast<std::int64_t>(k), mode);
            // Size and content differ from the stored grid, so even a partly finished load would
            // show in the comparison below.
            TGridData target(3, 3);
            target.SetCells(1, 1, u"keep");
            const TGridData before = target;
            if (mode == vktest::TFaultMode::fmShort)
                EXPECT_THROW(TGridStreamReader::Read(source, target), EGridStreamError) << "byte " << k;
            else
                EXPECT_THROW(TGridStreamReader::Read(source, target), rtl::EReadError) << "byte " << k;
            // Proves that the reader really got as far as byte k, the last one included; otherwise
            // an error raised earlier for another reason could pass for the expected one.
            EXPECT_TRUE(source.Fired());
            EXPECT_EQ(target, before) << "byte " << k;
        }
    }
}

// Writing to a stream that fills up or fails is never reported as done.
TEST(GridStream, TargetFailingAtAnyByteRaises) {
    const TGridData g = SmallGrid();
    const std::size_t size = TGridStreamWriter::Write(g).size();
    for (std::size_t k = 0; k < size; ++k) {
        vktest::TFaultStream target;
        target.FailWriteAtByte(static_cast<std::int64_t>(k));
        EXPECT_THROW(TGridStreamWriter::Write(g, target), rtl::EWriteError) << "byte " << k;
    }
    // The counterpart to the loop: a fault placed one byte past the end must never strike, and the
    // stream must hold the complete data.
    vktest::TFaultStream roomy;
    roomy.FailWriteAtByte(static_cast<std::int64_t>(size));
    TGridStreamWriter::Write(g, roomy);
    EXPECT_EQ(roomy.Bytes(), TGridStreamWriter::Write(g));
}

TEST(GridStream, EveryTruncationFailsCleanlyAndKeepsTheTarget) {
    const auto bytes = TGridStreamWriter::Write(SmallGrid());
    // Stops short of the full length, which is the one that loads. A cut exactly between two
    // sections has to fail too, as the count of the next section is then missing.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        TGridData target(3, 3);
        target.SetCells(1, 1, u"keep");
        const TGridData before = target;
        EXPECT_THROW(TGridStreamReader(bytes.data(), n).Read(target), EGridStreamError) << "length " << n;
        EXPECT_EQ(target, before) << "length " << n;
    }
}

TEST(GridStream, RandomByteFlipsNeverCrashAndLoadOnlyConsistentGrids) {
    const auto good = TGridStreamWriter::Write(SmallGrid());
    // A fixed seed makes a failing round repeatable, since the standard prescribes the sequence of
    // mt19937.
    std::mt19937 rng(20261212);
    int failures = 0;
    for (int round = 0; round < 4000; ++round) {
        auto bytes = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        // The XOR mask runs from 1 to 255 and is never 0, so each flip changes its byte. Two flips
        // may still meet on one byte and cancel out; the data is then the original and loads.
        for (int k = 0; k < flips; ++k) bytes[rng() % bytes.size()] ^= static_cast<rtl::Byte>(1 + rng() % 255);
        TGridData g;
        // Only the reader's own error is caught. Any other exception leaves the loop and fails the
        // test.
        try {
            TGridStreamReader(bytes.data(), bytes.size()).Read(g);
        } catch (const EGridStreamError& e) {
            ++failures;
            EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos);
            continue;
        }
        // Whatever was accepted must be a grid that writes back to the same bytes.
        EXPECT_EQ(TGridStreamWriter::Write(g), bytes);
    }
    // Shows that the flips do reach the checks; if every round were accepted, the catch branch
    // would have tested nothing.
    EXPECT_GT(failures, 0);
}

// Hand-made streams that lie about their contents.
std::vector<rtl::Byte> Header(std::int32_t cols, std::int32_t rows, std::int32_t fixedCols = 1,
                              std::int32_t fixedRows = 1) {
    std::vector<rtl::Byte> b = {'T', 'P', 'F', '0', 1, 0, 0, 0};
    auto i32 = [&](std::int32_t v) {
        // Shifting an unsigned value gives little-endian bytes on any machine and keeps the bit
        // pattern of negative numbers.
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<rtl::Byte>(static_cast<std::uint32_t>(v) >> (8 * k)));
    };
    i32(cols); i32(rows); i32(fixedCols); i32(fixedRows); i32(64); i32(21);
    i32(0);  // empty number format
    // Ends where the four counted sections begin: column widths, row heights, cells and merges.
    // The caller has to append them, and four zeros make them all empty.
    return b;
}

// Takes 64-bit values so that 0xFFFFFFFF and -1 can stand in the same list; only the low 32 bits
// of each are written.
void Append32(std::vector<rtl::Byte>& b, std::initializer_list<std::int64_t> values) {
    for (std::int64_t v : values)
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<rtl::Byte>(static_cast<std::uint64_t>(v) >> (8 * k)));
}

TEST(GridStream, LyingCountsAndIndexesAreRefused) {
    struct Case {
        const char* name;
        std::vector<rtl::Byte> bytes;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, std::vector<rtl::Byte> b) { cases.push_back({name, std::move(b)}); };

    add("no signature", {'T', 'P', 'F', '1', 1, 0, 0, 0});
    { auto b = Header(5, 5); b[4] = 2; add("unknown version", b); }
    { auto b = Header(0, 5); Append32(b, {0, 0, 0, 0}); add("zero columns", b); }
    { auto b = Header(5, TGridData::MaxRowCount + 1); Append32(b, {0, 0, 0, 0}); add("too many rows", b); }
    { auto b = Header(5, 5, 5, 1); Append32(b, {0, 0, 0, 0}); add("all columns fixed", b); }
    { auto b = Header(5, 5); Append32(b, {0xFFFFFFFF}); add("huge width count", b); }
    { auto b = Header(5, 5); Append32(b, {1, 7, 30, 0, 0, 0}); add("width of a missing column", b); }
    { auto b = Header(5, 5); Append32(b, {2, 1, 30, 1, 40, 0, 0, 0}); add("width given twice", b); }
    { auto b = Header(5, 5); Append32(b, {1, 1, -3, 0, 0, 0}); add("negative width", b); }
    { auto b = Header(5, 5); Append32(b, {0, 0, 0x40000000}); add("cell count beyond the data", b); }
    {
        auto b = Header(5, 5);
        // One cell at (1,1) claims 0x7FFFFFFF text units, nearly 4 GiB, and the data ends right
        // after that number.
        Append32(b, {0, 0, 1, 1, 1, 0x7FFFFFFF});
        add("text length beyond the data", b);
    }
    {
        auto b = Header(5, 5);
        // A cell is stored as column, row and text length, then the text, three single bytes and
        // two 32-bit values. Here the column is 9 in a grid of five; the last 0 appended is the
        // merge count.
        Append32(b, {0, 0, 1, 9, 1, 0});
        b.insert(b.end(), {0, 0, 0});
        Append32(b, {-1, -1, 0});
        add("cell outside the grid", b);
    }
    {
        auto b = Header(5, 5);
        Append32(b, {0, 0, 2, 1, 1, 1});
        b.insert(b.end(), {'a', 0, 0, 0, 0});
        // The two -1 values finish the first cell, and the three ones open a second cell at the
        // same place, again with one text unit.
        Append32(b, {-1, -1, 1, 1, 1});
        b.insert(b.end(), {'b', 0, 0, 0, 0});
        Append32(b, {-1, -1, 0});
        add("same cell twice", b);
    }
    {
        auto b = Header(5, 5);
        Append32(b, {0, 0, 1, 1, 1, 0});
        // The first of the three bytes is the horizontal alignment, and 9 is no member of that
        // enumeration.
        b.insert(b.end(), {9, 0, 0});
        Append32(b, {-1, -1, 0});
        add("unknown alignment", b);
    }
    {
        auto b = Header(5, 5);
        // Neither text nor format: TGridData keeps no entry for such a cell, so a grid loaded from
        // this would write back different bytes.
        Append32(b, {0, 0, 1, 1, 1, 0});
        b.insert(b.end(), {0, 0, 0});
        Append32(b, {-1, -1, 0});
        add("empty cell entry", b);
    }
    { auto b = Header(5, 5); Append32(b, {0, 0, 0, 1, 1, 1, 9, 2}); add("merge outside the grid", b); }
    { auto b = Header(5, 5); Append32(b, {0, 0, 0, 2, 1, 1, 2, 2, 2, 2, 3, 3}); add("overlapping merges", b); }
    { auto b = Header(5, 5); Append32(b, {0, 0, 0, 1, 2, 2, 1, 1}); add("inverted merge", b); }
    { auto b = Header(5, 5); Append32(b, {0, 0, 0, 0}); b.push_back(0); add("trailing byte", b); }

    for (const Case& c : cases) {
        TGridData g;
        EXPECT_THROW(TGridStreamReader(c.bytes.data(), c.bytes.size()).Read(g), EGridStreamError) << c.name;
    }
    // The same header with empty sections is a valid, empty grid.
    auto ok = Header(5, 5);
    // The control for the cases above: were Header or Append32 wrong, each of those streams would
    // be refused for the wrong reason and the loop would still pass.
    Append32(ok, {0, 0, 0, 0});
    TGridData g;
    EXPECT_NO_THROW(TGridStreamReader(ok.data(), ok.size()).Read(g));
    EXPECT_EQ(g.ColCount(), 5);
}

}  // namespace
}  // namespace grid
