/*
 * Turns a TGridData into a flat byte stream and back. Writing gathers the bytes in one buffer, so
 * a stream target gets a single write. Reading moves FPos forward through small checked primitives
 * that end in Fail when the input doesn't fit. The order of the fields matters: the column and row
 * counts come first because the limits for fixed lines, sizes, cells and merges derive from them.
 * Results gather in a local grid that replaces the target at the very end.
 */
#include "platform/grid/GridStream.h"

#include <cstring>
#include <string>

namespace grid {

namespace {

const char kSignature[4] = {'T', 'P', 'F', '0'};

class TByteSink {
public:
    void Bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const rtl::Byte*>(p);
        FOut.insert(FOut.end(), b, b + n);
    }
    void U8(std::uint8_t v) { FOut.push_back(v); }
    // Low byte first on any machine: 0x0102 goes out as 02 01, and U32 does the same with its
    // halves.
    void U16(std::uint16_t v) { U8(v & 0xFF); U8(v >> 8); }
    void U32(std::uint32_t v) { U16(v & 0xFFFF); U16(v >> 16); }
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void Str(const rtl::String& s) {
        U32(static_cast<std::uint32_t>(s.size()));
        for (char16_t c : s) U16(c);
    }
    std::vector<rtl::Byte>& Out() { return FOut; }

private:
    std::vector<rtl::Byte> FOut;
};

}  // namespace

std::vector<rtl::Byte> TGridStreamWriter::Write(const TGridData& g) {
    TByteSink s;
    s.Bytes(kSignature, 4);
    s.U16(GridStreamVersion);
    s.U16(0);
    s.I32(g.ColCount());
    s.I32(g.RowCount());
    s.I32(g.FixedCols());
    s.I32(g.FixedRows());
    s.I32(g.DefaultColWidth());
    s.I32(g.DefaultRowHeight());
    s.Str(g.FloatFormat());
    s.U32(static_cast<std::uint32_t>(g.CustomColWidths().size()));
    for (const auto& [col, w] : g.CustomColWidths()) { s.I32(col); s.I32(w); }
    s.U32(static_cast<std::uint32_t>(g.CustomRowHeights().size()));
    for (const auto& [row, h] : g.CustomRowHeights()) { s.I32(row); s.I32(h); }
    s.U32(static_cast<std::uint32_t>(g.CellMap().size()));
    for (const auto& [key, cell] : g.CellMap()) {
        // The map's key is (row, column), so its order gives rows first, while each entry stores
        // the column before the row.
        s.I32(key.second);
        s.I32(key.first);
        s.Str(cell.Text);
        s.U8(static_cast<std::uint8_t>(cell.Format.HAlign));
        s.U8(static_cast<std::uint8_t>(cell.Format.VAlign));
        s.U8(cell.Format.Style);
        s.I32(cell.Format.FontColor);
        s.I32(cell.Format.Color);
    }
    s.U32(static_cast<std::uint32_t>(g.Merges().size()));
    for (const TGridRect& m : g.Merges()) { s.I32(m.Left); s.I32(m.Top); s.I32(m.Right); s.I32(m.Bottom); }
    return std::move(s.Out());
}

void TGridStreamWriter::Write(const TGridData& grid, rtl::TStream& target) {
    const std::vector<rtl::Byte> bytes = Write(grid);
    target.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

bool TGridStreamReader::LooksLikeGridStream(const rtl::Byte* data, std::size_t size) {
    return size >= 4 && std::memcmp(data, kSignature, 4) == 0;
}

// The message names FPos, which is why callers step back over a value they have already read
// before calling this: the position then points at the bad field, not behind it.
void TGridStreamReader::Fail(const char* what) const {
    throw EGridStreamError("The spreadsheet data is damaged: " + std::string(what) + " (at byte " +
                           std::to_string(FPos) + " of " + std::to_string(FSize) + ").");
}

void TGridStreamReader::Need(std::size_t n, const char* what) const {
    // FPos never passes FSize, so the unsigned subtraction can't wrap.
    if (FSize - FPos < n) Fail(what);
}

std::uint8_t TGridStreamReader::U8(const char* what) {
    Need(1, what);
    return FData[FPos++];
}

std::uint16_t TGridStreamReader::U16(const char* what) {
    Need(2, what);
    const std::uint16_t v = static_cast<std::uint16_t>(FData[FPos] | (FData[FPos + 1] << 8));
    FPos += 2;
    return v;
}

std::uint32_t TGridStreamReader::U32(const char* what) {
    Need(4, what);
    std::uint32_t v = 0;
    // Starts at the highest byte and works down to the lowest: 01 02 00 00 gives 0x0201, which is
    // 513.
    for (int i = 3; i >= 0; --i) v = (v << 8) | FData[FPos + static_cast<std::size_t>(i)];
    FPos += 4;
    return v;
}

std::int32_t TGridStreamReader::IntIn(int lo, int hi, const char* what) {
    const std::int32_t v = I32(what);
    if (v < lo || v > hi) {
        FPos -= 4;
        Fail(what);
    }
    return v;
}

std::uint32_t TGridStreamReader::Count(std::size_t minEntry, std::uint32_t max, const char* what) {
    const std::uint32_t n = U32(what);
    // Dividing the bytes left avoids a product that could overflow. With 100 bytes left and
    // entries of at least 23, the quotient is 4, so a count of 5 fails here, before a loop relies
    // on it.
    if (n > max || (FSize - FPos) / minEntry < n) {
        FPos -= 4;
        Fail(what);
    }
    return n;
}

rtl::String TGridStreamReader::Str(const char* what) {
    const std::uint32_t n = U32(what);
    // Two bytes per code unit. The length is tested before the string is allocated, so a damaged
    // length can't ask for more than the data holds.
    if ((FSize - FPos) / 2 < n) {
        FPos -= 4;
        Fail(what);
    }
    rtl::String s(n, u'\0');
    for (std::uint32_t i = 0; i < n; ++i)
        s[i] = static_cast<char16_t>(FData[FPos + 2 * i] | (FData[FPos + 2 * i + 1] << 8));
    FPos += 2 * static_cast<std::size_t>(n);
    return s;
}

void TGridStreamReader::Read(TGridData& target) {
    FPos = 0;
    if (!LooksLikeGridStream(FData, FSize)) Fail("not a spreadsheet (no TPF0 signature)");
    FPos = 4;
    const std::uint16_t version = U16("version missing");
    if (version != GridStreamVersion) {
        FPos -= 2;
        Fail("unknown version");
    }
    if (U16("flags missing") != 0) {
        FPos -= 2;
        Fail("unknown flags");
    }

    const int cols = IntIn(2, TGridData::MaxColCount, "column count");
    const int rows = IntIn(2, TGridData::MaxRowCount, "row count");
    TGridData g(cols, rows);
    const int fixedCols = IntIn(0, cols - 1, "fixed column count");
    const int fixedRows = IntIn(0, rows - 1, "fixed row count");
    g.SetFixed(fixedCols, fixedRows);
    g.SetDefaultColWidth(IntIn(0, TGridData::MaxSize, "default column width"));
    g.SetDefaultRowHeight(IntIn(0, TGridData::MaxSize, "default row height"));
    g.SetFloatFormat(Str("number format"));

    // Sizes: strictly ascending indexes, so no entry is given twice.
    auto readSizes = [&](int limit, std::map<int, int>& into, const char* what) {
        const std::uint32_t n = Count(8, static_cast<std::uint32_t>(limit), what);
        // Starting at -1 admits index 0. Once last is limit - 1 the next range is empty (with
        // limit 5: from 5 to 4), so a further entry fails.
        int last = -1;
        for (std::uint32_t i = 0; i < n; ++i) {
            const int index = IntIn(last + 1, limit - 1, what);
            into[index] = IntIn(0, TGridData::MaxSize, what);
            last = index;
        }
    };
    readSizes(cols, g.FColWidths, "column width");
    readSizes(rows, g.FRowHeights, "row height");

    // The smallest entry is column, row and text length at 4 bytes each, three format bytes and
    // two colours of 4: 23 bytes with an empty text.
    const std::uint32_t cellCount = Count(4 + 4 + 4 + 3 + 8, UINT32_MAX, "cell count");
    std::pair<int, int> last{-1, -1};
    for (std::uint32_t i = 0; i < cellCount; ++i) {
        const int col = IntIn(0, cols - 1, "cell column");
        const int row = IntIn(0, rows - 1, "cell row");
        // Pairs compare by row first, so after {2, 5} both {2, 5} and {1, 9} fail while {3, 0}
        // passes. This rules out duplicates too.
        if (std::pair<int, int>{row, col} <= last) {
            FPos -= 8;
            Fail("cells out of order");
        }
        last = {row, col};
        TGridCell cell;
        cell.Text = Str("cell text");
        const std::uint8_t h = U8("cell alignment"), v = U8("cell alignment"), style = U8("cell style");
        if (h > 3 || v > 3 || (style & ~fsAllStyles) != 0) {
            FPos -= 3;
            Fail("cell format");
        }
        cell.Format.HAlign = static_cast<TCellHAlign>(h);
        cell.Format.VAlign = static_cast<TCellVAlign>(v);
        cell.Format.Style = style;
        cell.Format.FontColor = IntIn(clDefault, 0xFFFFFF, "cell font colour");
        cell.Format.Color = IntIn(clDefault, 0xFFFFFF, "cell colour");
        if (cell.Text.empty() && cell.Format.IsDefault()) Fail("empty cell entry");
        // Ascending order puts each new key last, which makes the end the right hint and spares a
        // search of the map.
        g.FCells.emplace_hint(g.FCells.end(), std::pair<int, int>{row, col}, std::move(cell));
    }

    const std::uint32_t mergeCount = Count(16, TGridData::MaxMerges, "merge count");
    for (std::uint32_t i = 0; i < mergeCount; ++i) {
        TGridRect m;
        m.Left = I32("merged range");
        m.Top = I32("merged range");
        m.Right = I32("merged range");
        m.Bottom = I32("merged range");
        // MergeCells does the checking: it refuses ranges outside the grid, reversed, of one cell
        // or overlapping an earlier one.
        if (!g.MergeCells(m)) {
            FPos -= 16;
            Fail("merged range");
        }
    }
    if (FPos != FSize) Fail("unexpected data after the end");
    target = std::move(g);
}

void TGridStreamReader::Read(rtl::TStream& source, TGridData& target) {
    const std::int64_t left = source.Size() - source.Position();
    std::vector<rtl::Byte> bytes(static_cast<std::size_t>(left > 0 ? left : 0));
    std::size_t got = 0;
    // A single Read may deliver less than asked, so reading goes on until the buffer is full or
    // nothing more comes.
    while (got < bytes.size()) {
        const std::int64_t n = source.Read(bytes.data() + got, static_cast<std::int64_t>(bytes.size() - got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    TGridStreamReader reader(bytes.data(), bytes.size());
    if (got < bytes.size()) {
        // The caller sees a cut-off file as what it is: damaged data, not a stream fault.
        reader.FPos = got;
        reader.Fail("the stream ended early");
    }
    reader.Read(target);
}

}  // namespace grid
