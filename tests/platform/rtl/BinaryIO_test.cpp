/*
 * Checks TBinaryWriter and TBinaryReader against one fixed record and against Python's struct
 * module. WriteRecord and ReadRecord walk the fields in the same order, and kFieldStarts and
 * kRecordSize restate that layout as numbers, so a change to the record means changing all of them
 * and the Python format string together. Each round trip runs over plain memory and over a
 * TMemoryStream, which must behave alike. The later tests cut the data short, ask for too much or
 * fill the target, and check which exception comes and what it reports.
 */
#include "platform/rtl/BinaryIO.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Hex.h"
#include "tests/common/Command.h"

using namespace rtl;

using vktest::PythonOut;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A small record with one field of each kind, and the offset each field starts at.
struct TRecord {
    std::uint8_t A = 0xFE;
    std::uint16_t B = 0xBEEF;
    std::uint32_t C = 0x01020304;
    // No two bytes are alike, so a swapped or misplaced byte changes the output.
    std::uint64_t D = 0x1122334455667788ULL;
    std::int32_t E = -2;
    double F = -1.5e-300;
    std::int64_t G = std::numeric_limits<std::int64_t>::min();
    std::int16_t H = -32768;
    Bytes Tail{'x', 'y', 'z'};
};
// Running sums of the field widths 1, 2, 4, 8, 4, 8, 8 and 2; the last entry is where Tail starts.
const std::int64_t kFieldStarts[] = {0, 1, 3, 7, 15, 19, 27, 35, 37};
// Tail starts at 37 and holds 3 bytes, with no padding and no stored length.
constexpr std::size_t kRecordSize = 40;

void WriteRecord(TBinaryWriter& w, const TRecord& r) {
    w.WriteU8(r.A);
    w.WriteU16(r.B);
    w.WriteU32(r.C);
    w.WriteU64(r.D);
    w.WriteI32(r.E);
    w.WriteDouble(r.F);
    w.WriteI64(r.G);
    w.WriteI16(r.H);
    w.WriteBytes(r.Tail);
}

// Reads the record back; Fields counts the fields read whole.
TRecord ReadRecord(TBinaryReader& r, int& Fields) {
    TRecord out;
    // Passed out by reference because a throwing read returns no record. Each count goes up only
    // after its read succeeds, so after a throw Fields is the index of the field that failed.
    Fields = 0;
    out.A = r.ReadU8(); ++Fields;
    out.B = r.ReadU16(); ++Fields;
    out.C = r.ReadU32(); ++Fields;
    out.D = r.ReadU64(); ++Fields;
    out.E = r.ReadI32(); ++Fields;
    out.F = r.ReadDouble(); ++Fields;
    out.G = r.ReadI64(); ++Fields;
    out.H = r.ReadI16(); ++Fields;
    // The length is not in the data, so 3 has to match the size of TRecord's Tail.
    out.Tail = r.ReadBytes(3); ++Fields;
    return out;
}

}  // namespace

TEST(BinaryIO, WritesTheSameBytesAsPythonsStructModule) {
    Bytes written;
    TBinaryWriter w(written);
    WriteRecord(w, TRecord{});
    ASSERT_EQ(written.size(), kRecordSize);
    // The "<" asks struct for little-endian order and no alignment padding; native mode could put
    // gaps between the fields.
    const std::string expected = PythonOut(
        "import struct\n"
        "print(struct.pack('<BHIQidqh3s', 0xFE, 0xBEEF, 0x01020304, 0x1122334455667788, -2, -1.5e-300,"
        " -2**63, -32768, b'xyz').hex(), end='')\n");
    EXPECT_EQ(HexEncode(written), expected);

    // The same bytes through a stream and into a fixed buffer.
    TMemoryStream m;
    TBinaryWriter ws(m);
    WriteRecord(ws, TRecord{});
    EXPECT_EQ(m.Bytes(), written);
    Bytes fixed(kRecordSize);
    TBinaryWriter wf{std::span<std::uint8_t>(fixed)};
    WriteRecord(wf, TRecord{});
    EXPECT_EQ(fixed, written);
    // The record filled all 40 bytes, so even one more has no room.
    EXPECT_THROW(wf.WriteU8(0), EShortWriteError) << "a full buffer takes no more";
}

TEST(BinaryIO, ReadsBackEveryFieldFromSpanAndStream) {
    Bytes data;
    TBinaryWriter w(data);
    WriteRecord(w, TRecord{});
    TMemoryStream m;
    m.Assign(data.data(), data.size());
    TBinaryReader fromSpan(data);
    TBinaryReader fromStream(m);
    for (TBinaryReader* r : {&fromSpan, &fromStream}) {
        int fields = 0;
        const TRecord got = ReadRecord(*r, fields);
        const TRecord want;
        EXPECT_EQ(got.A, want.A);
        EXPECT_EQ(got.B, want.B);
        EXPECT_EQ(got.C, want.C);
        EXPECT_EQ(got.D, want.D);
        EXPECT_EQ(got.E, want.E);
        EXPECT_EQ(got.F, want.F);
        EXPECT_EQ(got.G, want.G);
        EXPECT_EQ(got.H, want.H);
        EXPECT_EQ(got.Tail, want.Tail);
        EXPECT_EQ(r->Remaining(), 0u);
        EXPECT_EQ(r->Position(), kRecordSize);
    }
}

TEST(BinaryIO, EveryTruncationRaisesAtTheFieldItCuts) {
    Bytes data;
    TBinaryWriter w(data);
    WriteRecord(w, TRecord{});
    // Stops at 39 bytes, since the full 40 would read without an error.
    for (std::size_t cut = 0; cut < data.size(); ++cut) {
        // The field the cut falls in: the last one starting at or before it.
        int field = 0;
        while (field + 1 < 9 && kFieldStarts[field + 1] <= static_cast<std::int64_t>(cut)) ++field;
        const Bytes head(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut));
        TMemoryStream m;
        m.Assign(head.data(), head.size());
        TBinaryReader fromSpan(head);
        TBinaryReader fromStream(m);
        for (TBinaryReader* r : {&fromSpan, &fromStream}) {
            int fields = 0;
            try {
                ReadRecord(*r, fields);
                ADD_FAILURE() << "cut at " << cut << " read a whole record";
            } catch (const EShortReadError& e) {
                EXPECT_EQ(fields, field) << "cut at " << cut;
                // With a cut at 5, A and B are whole and C starts at 3: fields is 2, Position 3,
                // Size 5 and Done 2, the bytes of C that are present.
                EXPECT_EQ(e.Transfer().Position, kFieldStarts[field]) << "cut at " << cut;
                EXPECT_EQ(e.Transfer().Size, static_cast<std::int64_t>(cut));
                EXPECT_EQ(e.Transfer().Done, static_cast<std::int64_t>(cut) - kFieldStarts[field]);
            }
        }
    }
}

TEST(BinaryIO, CountsAreCheckedAgainstWhatIsLeftBeforeAnythingIsAllocated) {
    const Bytes data{1, 2, 3, 4, 5};
    TBinaryReader r(data);
    r.Skip(1);
    EXPECT_EQ(r.Remaining(), 4u);
    EXPECT_NO_THROW(r.Require(4));
    EXPECT_THROW(r.Require(5), EShortReadError);
    // A stored count of a terabyte fails at once instead of allocating it.
    EXPECT_THROW(r.ReadBytes(std::size_t{1} << 40), EShortReadError);
    EXPECT_THROW(r.Skip(5), EShortReadError);
    EXPECT_EQ(r.Remaining(), 4u) << "a refused request consumes nothing";
    // The refused calls left the position at 1, so this takes bytes 2, 3, 4, 5, lowest first.
    EXPECT_EQ(r.ReadU32(), 0x05040302u);

    TMemoryStream m;
    m.Assign(data.data(), data.size());
    m.SetPosition(3);
    TBinaryReader rs(m);
    // Counted from the stream's own position: 5 bytes less the 3 already passed.
    EXPECT_EQ(rs.Remaining(), 2u);
    EXPECT_THROW(rs.ReadBytes(3), EShortReadError);
    EXPECT_EQ(m.Position(), 3);
    // Moving m under an existing reader shows at once, as Remaining follows the stream's present
    // position.
    m.SetPosition(9);  // a position past the end leaves nothing, not a negative count
    EXPECT_EQ(rs.Remaining(), 0u);
}

TEST(BinaryIO, AWriterOverAFullStreamRaises) {
    // A stream that takes at most three bytes.
    class TSmallStream : public TMemoryStream {
    public:
        // Returns a short count instead of throwing, which leaves it to the writer to notice.
        std::int64_t Write(const void* b, std::int64_t n) override {
            return TMemoryStream::Write(b, std::min<std::int64_t>(n, 3 - Size()));
        }
    } s;
    TBinaryWriter w(s);
    w.WriteU16(7);
    try {
        w.WriteU32(9);
        FAIL();
    } catch (const EShortWriteError& e) {
        // Two bytes are in, so the four-byte write starts at 2 and only one byte fits before the
        // limit of three.
        EXPECT_EQ(e.Transfer().Position, 2);
        EXPECT_EQ(e.Transfer().Count, 4);
        EXPECT_EQ(e.Transfer().Done, 1);
    }
}
