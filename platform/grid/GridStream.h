#pragma once
// The stored form of a spreadsheet note: our own versioned binary stream.
//
//   "TPF0"  u16 version (1)  u16 flags (0)
//   i32 ColCount, RowCount, FixedCols, FixedRows, DefaultColWidth, DefaultRowHeight
//   str FloatFormat
//   u32 n, then n x (i32 col, i32 width)      column widths that differ from the default
//   u32 n, then n x (i32 row, i32 height)     row heights likewise
//   u32 n, then n x (i32 col, i32 row, str text, u8 halign, u8 valign, u8 style,
//                    i32 font colour, i32 colour)    cells in row-major order
//   u32 n, then n x (i32 left, top, right, bottom)   merged ranges
// All integers little-endian; str = u32 count of UTF-16 code units, then the
// units little-endian. Nothing follows the last merge. Fixed cells are included.
//
// The reader trusts nothing: every count and length is checked against the
// bytes left, every index against the grid, and the order of entries is
// enforced, so a damaged file gives EGridStreamError and never a half-loaded grid.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/grid/GridData.h"
#include "platform/rtl/Classes.h"

namespace grid {

class EGridStreamError : public rtl::Exception {
    using rtl::Exception::Exception;
};

constexpr std::uint16_t GridStreamVersion = 1;

class TGridStreamWriter {
public:
    static std::vector<rtl::Byte> Write(const TGridData& grid);
    // Writes at the stream's position.
    static void Write(const TGridData& grid, rtl::TStream& target);
};

class TGridStreamReader {
public:
    // The bytes must stay valid while Read runs; the reader never writes them.
    TGridStreamReader(const rtl::Byte* data, std::size_t size) : FData(data), FSize(size) {}
    // Replaces target only when the whole stream was read and checked.
    void Read(TGridData& target);
    // Reads from the stream's position to its end. A source that delivers less
    // than its size promised gives EGridStreamError; what the source raises
    // passes through. Either way target is left as it was.
    static void Read(rtl::TStream& source, TGridData& target);
    // True when the bytes start like a grid stream (the first four bytes).
    static bool LooksLikeGridStream(const rtl::Byte* data, std::size_t size);

private:
    [[noreturn]] void Fail(const char* what) const;
    void Need(std::size_t n, const char* what) const;
    std::uint8_t U8(const char* what);
    std::uint16_t U16(const char* what);
    std::uint32_t U32(const char* what);
    std::int32_t I32(const char* what) { return static_cast<std::int32_t>(U32(what)); }
    std::int32_t IntIn(int lo, int hi, const char* what);
    // A count of entries each at least minEntry bytes long, checked against what is left.
    std::uint32_t Count(std::size_t minEntry, std::uint32_t max, const char* what);
    rtl::String Str(const char* what);

    const rtl::Byte* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};

}  // namespace grid
