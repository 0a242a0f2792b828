/*
 * Builds and compares the keys of the B-tree and does the arithmetic on key paths. For a record
 * index, Assign lays out one part per index column; records then become short keys, in which long
 * strings may be cut, or full keys, in which they are whole. Comparison goes through the short
 * keys column by column and reads the stored records only where a cut string leaves the order
 * open. The lengths set by SetPartialCompare stay in force for later comparisons until they are
 * reset. Page keys are plain 32-bit integers and need none of this.
 */
#include "dbengine/btree/CVXBTreeKeys.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dbengine/pages/CVXLittleEndian.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXVariant.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

namespace {

int Sign(int c) { return (c > 0) - (c < 0); }

bool IsStringType(TCVXBaseFieldType T) {
    return T == bftChar || T == bftWideChar || T == bftVarchar || T == bftWideVarchar;
}
bool IsWideType(TCVXBaseFieldType T) { return T == bftWideChar || T == bftWideVarchar; }

}  // namespace

// --- TCVXBTreeKeyRef -----------------------------------------------------------

int TCVXBTreeKeyRef::CompareReferences(const std::uint8_t* R1, const std::uint8_t* R2, std::int32_t Size) {
    // Six bytes are a record id: a signed 32-bit page number, then an unsigned 16-bit item number,
    // both little-endian. They are compared as numbers because byte order would put page 256 (00
    // 01 00 00) before page 1 (01 00 00 00).
    if (Size == 6) {
        const auto p1 = static_cast<std::int32_t>(LoadLE32(R1));
        const auto p2 = static_cast<std::int32_t>(LoadLE32(R2));
        if (p1 != p2) return p1 < p2 ? -1 : 1;
        const int i1 = R1[4] | (R1[5] << 8);
        const int i2 = R2[4] | (R2[5] << 8);
        return Sign(i1 - i2);
    }
    // References of other sizes are ordered byte by byte from the first, which gives a fixed order
    // but not a numeric one.
    for (std::int32_t i = 0; i < Size; ++i)
        if (R1[i] != R2[i]) return R1[i] < R2[i] ? -1 : 1;
    return 0;
}

// --- TCVXPageKeyRef -----------------------------------------------------------

TCVXPageKeyRef::TCVXPageKeyRef() {
    SetPartCount(1);
    // The four bytes are the value itself; unlike a record key part there is no leading NULL byte.
    Parts[0].ShortSize = 4;
    Parts[0].FullSize = 4;
    Parts[0].DataType = bftSignedInt32;
    FShortKeySize = FFullKeySize = 4;
    FReferenceSize = 2;
    FCompareFieldCount = 1;
}

// Short and full page keys are the same four bytes, so the references and the permission to use
// full keys have no effect.
int TCVXPageKeyRef::CompareShortKeys(const std::uint8_t* K1, const std::uint8_t* K2, bool, std::int32_t,
                                     const std::uint8_t*, const std::uint8_t*) {
    return CompareFullKeys(K1, K2);
}

int TCVXPageKeyRef::CompareFullKeys(const std::uint8_t* K1, const std::uint8_t* K2) {
    const auto a = static_cast<std::int32_t>(LoadLE32(K1));
    const auto b = static_cast<std::int32_t>(LoadLE32(K2));
    return a < b ? -1 : (a > b ? 1 : 0);
}

// --- TCVXRecordKeyRef -----------------------------------------------------------

void TCVXRecordKeyRef::SetPartCount(std::int32_t Value) {
    TCVXBTreeKeyRef::SetPartCount(Value);
    // A length of -1 means that the part is compared whole, so a new layout starts with no prefix
    // comparison left over from the old one.
    FCompareLengths.assign(static_cast<std::size_t>(Value), -1);
    FSomeCompareLength = false;
}

// Sets the part offsets for three layouts at once: short key, full key and record buffer. The
// reader is needed only when a full key must be fetched, so a null Reader is accepted here and
// raises 20170 at that point.
void TCVXRecordKeyRef::Assign(const TCVXIndexDef& IndexDef, const TCVXFieldDefs* FieldDefs,
                              ICVXRecordReader* Reader) {
    if (!FieldDefs) throw ECVXException(20044, "Pointer is nil");
    LFieldDefs = FieldDefs;
    LReader = Reader;
    SetPartCount(IndexDef.ColumnCount());
    std::int32_t shortOffset = 0, fullOffset = 0;
    for (std::int32_t i = 0; i < IndexDef.ColumnCount(); ++i) {
        const TCVXIndexColumn& column = IndexDef.GetIndexColumn(i);
        const rtl::AnsiString name = rtl::UnicodeToAnsi(column.FieldName);
        const std::int32_t fieldNo = FieldDefs->GetDefNumberByName(name);
        if (fieldNo < 0) throw ECVXException(20043, "Cannot find index field '%s'", {name});
        const TCVXFieldDef& field = FieldDefs->GetDef(fieldNo);
        if (field.BaseFieldType == bftBlob || field.BaseFieldType == bftClob || field.BaseFieldType == bftWideClob)
            throw ECVXException(20295,
                                "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, "
                                "please use CAST(blob_field, string) function to convert BLOB field to a string "
                                "expression before indexing.",
                                {name});
        TCVXKeyPart& part = Parts[static_cast<std::size_t>(i)];
        part.OffsetInShortKeyBuffer = shortOffset;
        part.OffsetInFullKeyBuffer = fullOffset;
        part.OffsetInRecordBuffer = field.MemoryOffset;
        part.FieldNo = fieldNo;
        part.DataType = field.BaseFieldType;
        part.Descending = column.Descending;
        part.CaseInsensitive = column.CaseInsensitive;
        // The extra byte in front of the value is the NULL flag.
        part.FullSize = field.MemoryDataSize + 1;
        // Only strings are cut; a wide string keeps whole characters.
        std::int32_t kept = column.MaxIndexedSize;
        // An odd limit is rounded down, 11 to 10; a negative one stays negative and still means
        // that nothing is cut.
        if (IsWideType(field.BaseFieldType)) kept &= ~1;
        if (IsStringType(field.BaseFieldType) && kept >= 0 && kept < field.MemoryDataSize) {
            // A cut part is the NULL flag, the kept bytes and two zero bytes that end the string,
            // narrow or wide. With a limit of 10 on a 21-byte field, ShortSize is 13 and FullSize
            // 22. AddedSize 2 is also the mark by which the comparison knows a cut part.
            part.AddedSize = 2;
            part.ShortSize = kept + 3;
        } else {
            part.AddedSize = 0;
            part.ShortSize = field.MemoryDataSize + 1;
        }
        shortOffset += part.ShortSize;
        fullOffset += part.FullSize;
    }
    FShortKeySize = shortOffset;
    FFullKeySize = fullOffset;
    FCompareFieldCount = IndexDef.ColumnCount();
    FRecordBufferSize = FieldDefs->GetMemoryRecordBufferSize();
}

// KeyBuffer must hold the whole short key. The record buffer's address is remembered, so the
// buffer must stay alive and unchanged while comparisons without a first reference may follow.
void TCVXRecordKeyRef::MakeShortKeyFromRecordBuffer(const std::uint8_t* RecordBuffer, std::uint8_t* KeyBuffer) {
    for (const TCVXKeyPart& p : Parts) {
        std::uint8_t* out = KeyBuffer + p.OffsetInShortKeyBuffer;
        // Clearing first gives a NULL column all-zero value bytes and a cut string its closing
        // zeros.
        std::memset(out, 0, static_cast<std::size_t>(p.ShortSize));
        if (IsBitSet(p.FieldNo, RecordBuffer)) {
            out[0] = 1;
            continue;
        }
        // Copies the kept bytes only: for a ShortSize of 13 with 2 added bytes, 10 bytes go in
        // after the flag.
        std::memcpy(out + 1, RecordBuffer + p.OffsetInRecordBuffer,
                    static_cast<std::size_t>(p.ShortSize - p.AddedSize - 1));
    }
    LRecordBuffer = RecordBuffer;
}

// Works like the short form but with no cut, and it does not change the remembered record buffer.
void TCVXRecordKeyRef::MakeFullKeyFromRecordBuffer(const std::uint8_t* RecordBuffer, std::uint8_t* KeyBuffer) const {
    for (const TCVXKeyPart& p : Parts) {
        std::uint8_t* out = KeyBuffer + p.OffsetInFullKeyBuffer;
        std::memset(out, 0, static_cast<std::size_t>(p.FullSize));
        if (IsBitSet(p.FieldNo, RecordBuffer)) {
            out[0] = 1;
            continue;
        }
        std::memcpy(out + 1, RecordBuffer + p.OffsetInRecordBuffer, static_cast<std::size_t>(p.FullSize - 1));
    }
}

// Stricter than key order: strings that differ only in case count as different even on a
// case-insensitive column, as do bytes behind a string's end. Two NULLs are the same whatever
// their value bytes hold. A PartCount of zero or less gives true, and one that is too large means
// all parts.
bool TCVXRecordKeyRef::SameColumnBytes(const std::uint8_t* R1, const std::uint8_t* R2, std::int32_t PartCount) const {
    const std::size_t n = std::min(Parts.size(), static_cast<std::size_t>(std::max(PartCount, 0)));
    for (std::size_t i = 0; i < n; ++i) {
        const TCVXKeyPart& p = Parts[i];
        const bool null1 = IsBitSet(p.FieldNo, R1);
        if (null1 != IsBitSet(p.FieldNo, R2)) return false;
        if (!null1 && std::memcmp(R1 + p.OffsetInRecordBuffer, R2 + p.OffsetInRecordBuffer,
                                  static_cast<std::size_t>(p.FullSize - 1)) != 0)
            return false;
    }
    return true;
}

// Sets each non-NULL string part to compare only as many characters as the search value has. With
// "Smi" the length is 3, so "Smith" compares equal to it. NULLs, other types and a null
// RecordBuffer keep -1, the whole value.
void TCVXRecordKeyRef::SetPartialCompare(const std::uint8_t* RecordBuffer, bool PartialCompare) {
    // Every seek sets this and resets it after: a whole-key seek finds every
    // length reset already.
    if (!PartialCompare && !FSomeCompareLength) return;
    FSomeCompareLength = false;
    for (std::size_t i = 0; i < Parts.size(); ++i) {
        const TCVXKeyPart& p = Parts[i];
        FCompareLengths[i] = -1;
        if (!PartialCompare || !RecordBuffer || IsBitSet(p.FieldNo, RecordBuffer) || !IsStringType(p.DataType))
            continue;
        const std::uint8_t* v = RecordBuffer + p.OffsetInRecordBuffer;
        const std::int32_t bytes = p.FullSize - 1;
        std::int32_t n = 0;
        if (IsWideType(p.DataType)) {
            while (2 * n + 1 < bytes && (v[2 * n] | v[2 * n + 1]) != 0) ++n;
        } else {
            while (n < bytes && v[n] != 0) ++n;
        }
        // For wide strings this counts two-byte characters, not bytes.
        FCompareLengths[i] = n;
        FSomeCompareLength = true;
    }
}

int TCVXRecordKeyRef::ComparePart(const TCVXKeyPart& Part, const std::uint8_t* V1, const std::uint8_t* V2,
                                  bool Null1, bool Null2, std::int32_t Length, std::int32_t Size) const {
    // The common integer keys directly: NULL first, then signed order, as the
    // general comparison orders them.
    if ((Part.DataType == bftSignedInt32 || Part.DataType == bftDate || Part.DataType == bftTime) && Size >= 4) {
        if (Null1 || Null2) return Null1 == Null2 ? 0 : (Null1 ? -1 : 1);
        std::int32_t a, b;
        // The value follows a one-byte flag and may be unaligned, so it is copied out instead of
        // being read through an integer pointer.
        std::memcpy(&a, V1, 4);
        std::memcpy(&b, V2, 4);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    // Single-byte text, the usual text key, straight to the collation: its
    // value ends at its first zero byte or at the part's end, as the general
    // comparison reads it.
    if ((Part.DataType == bftVarchar || Part.DataType == bftChar) && Size >= 0) {
        if (Null1 || Null2) return Null1 == Null2 ? 0 : (Null1 ? -1 : 1);
        const auto* a = reinterpret_cast<const char*>(V1);
        const auto* b = reinterpret_cast<const char*>(V2);
        std::string_view x(a, strnlen(a, static_cast<std::size_t>(Size)));
        std::string_view y(b, strnlen(b, static_cast<std::size_t>(Size)));
        if (Length >= 0) {
            x = x.substr(0, static_cast<std::size_t>(Length));
            y = y.substr(0, static_cast<std::size_t>(Length));
        }
        return rtl::CompareTextA(x, y, Part.CaseInsensitive);
    }
    return CompareValuesSign(V1, V2, Part.DataType, Part.DataType, Null1, Null2, Length, Part.CaseInsensitive, 0,
                             Size, Size);
}

// Tells whether the string may go on past the cut, which is so when no terminator lies within the
// kept bytes. With 10 kept, "Anderson" ends inside and gives false, while "Christopher" is stored
// as "Christophe" and gives true. A string of exactly 10 bytes also gives true, since the short
// key cannot tell it from a longer one.
bool TCVXRecordKeyRef::FillsCutLength(const TCVXKeyPart& Part, const std::uint8_t* Value) const {
    const std::int32_t kept = Part.ShortSize - Part.AddedSize - 1;
    if (IsWideType(Part.DataType)) {
        for (std::int32_t i = 0; i + 1 < kept; i += 2)
            if ((Value[i] | Value[i + 1]) == 0) return false;
        return true;
    }
    return std::memchr(Value, 0, static_cast<std::size_t>(kept)) == nullptr;
}

// Reads the record the six-byte reference points to and builds its full key. A missing reader or a
// failed read raises an exception, since a guessed order could misplace entries in the tree.
void TCVXRecordKeyRef::FullKeyOfRecord(std::int32_t SessionID, const std::uint8_t* Reference,
                                       std::uint8_t* KeyBuffer) {
    TCVXPageItemID id;
    id.PageNo = static_cast<std::int32_t>(LoadLE32(Reference));
    id.PageItemNo = static_cast<std::uint16_t>(Reference[4] | (Reference[5] << 8));
    std::vector<std::uint8_t> record(static_cast<std::size_t>(FRecordBufferSize));
    if (!LReader || !LReader->ReadRecord(SessionID, id, record.data()))
        throw ECVXException(20170, "Cannot retrieve record for index");
    MakeFullKeyFromRecordBuffer(record.data(), KeyBuffer);
}

// The first column that differs decides, with its sign turned for a descending column. Reference1
// may be null when K1 was made from the remembered record buffer; Reference2 belongs to a stored
// entry.
int TCVXRecordKeyRef::CompareShortKeys(const std::uint8_t* K1, const std::uint8_t* K2, bool MayUseFullKeys,
                                       std::int32_t SessionID, const std::uint8_t* Reference1,
                                       const std::uint8_t* Reference2) {
    const std::int32_t n = std::min<std::int32_t>(FCompareFieldCount, PartCount());
    for (std::int32_t i = 0; i < n; ++i) {
        const TCVXKeyPart& p = Parts[static_cast<std::size_t>(i)];
        const std::uint8_t* v1 = K1 + p.OffsetInShortKeyBuffer;
        const std::uint8_t* v2 = K2 + p.OffsetInShortKeyBuffer;
        const bool null1 = v1[0] != 0, null2 = v2[0] != 0;
        std::int32_t length = FCompareLengths[static_cast<std::size_t>(i)];
        if (length >= 0) length = std::min(length, p.ShortSize - p.AddedSize);
        int c = ComparePart(p, v1 + 1, v2 + 1, null1, null2, length, p.ShortSize - 1);
        if (c == 0 && p.AddedSize == 2 && !null1 && !null2) {
            // Equal cut strings whose rest may not be looked at count as a tie. Later columns are
            // not consulted, because they matter only once this column is known to be equal.
            if (!MayUseFullKeys || !Reference2) return 0;
            // If the string ended before the cut, the short key held all of it, so the column is
            // truly equal and the next one is compared without reading a record.
            if (FillsCutLength(p, v1 + 1)) {
                TCVXKeyBuffer full1 = AllocFullKeyBuffer(), full2 = AllocFullKeyBuffer();
                // A key with no reference is taken from the record buffer in memory, because its
                // record may not be stored.
                if (Reference1)
                    FullKeyOfRecord(SessionID, Reference1, full1.data());
                else if (LRecordBuffer)
                    MakeFullKeyFromRecordBuffer(LRecordBuffer, full1.data());
                else
                    throw ECVXException(20170, "Cannot retrieve record for index");
                FullKeyOfRecord(SessionID, Reference2, full2.data());
                // The full comparison starts again at the first column and applies each column's
                // direction itself, so its result is final.
                return CompareFullKeys(full1.data(), full2.data());
            }
            continue;
        }
        if (p.Descending) c = -c;
        if (c != 0) return c;
    }
    return 0;
}

TCVXBTreeKeyRef::TSearchKind TCVXRecordKeyRef::SearchKind() const {
    // One compared part that ComparePart orders as a plain signed integer
    // (and which is never cut, so full keys are never needed).
    if (Parts.size() != 1 || FCompareFieldCount < 1) return skGeneral;
    const TCVXKeyPart& p = Parts[0];
    if (p.DataType != bftSignedInt32 && p.DataType != bftDate && p.DataType != bftTime) return skGeneral;
    // Five bytes are the NULL flag and the 32-bit value, at the very start of the key.
    if (p.OffsetInShortKeyBuffer != 0 || p.ShortSize < 5 || p.AddedSize != 0) return skGeneral;
    return p.Descending ? skInt32Descending : skInt32;
}

// Prefix lengths apply here too, so a partial search gives a consistent answer after it has gone
// over to full keys.
int TCVXRecordKeyRef::CompareFullKeys(const std::uint8_t* K1, const std::uint8_t* K2) {
    const std::int32_t n = std::min<std::int32_t>(FCompareFieldCount, PartCount());
    for (std::int32_t i = 0; i < n; ++i) {
        const TCVXKeyPart& p = Parts[static_cast<std::size_t>(i)];
        const std::uint8_t* v1 = K1 + p.OffsetInFullKeyBuffer;
        const std::uint8_t* v2 = K2 + p.OffsetInFullKeyBuffer;
        int c = ComparePart(p, v1 + 1, v2 + 1, v1[0] != 0, v2[0] != 0, FCompareLengths[static_cast<std::size_t>(i)],
                            p.FullSize - 1);
        if (p.Descending) c = -c;
        if (c != 0) return c;
    }
    return 0;
}

// --- TCVXKeyPath -----------------------------------------------------------

void TCVXKeyPath::AddItem(std::int32_t aPageNo, std::int32_t aEntryNo, std::int32_t aEntryCount) {
    // The new level is written at ItemNo, and a path that is already at its greatest depth raises
    // 20069.
    if (ItemNo < 0 || ItemNo >= MaxKeyPathLevels) throw ECVXException(20069, "Index error: invalid position");
    Item(ItemNo) = {aPageNo, aEntryNo, aEntryCount};
    ++ItemNo;
    ++Count;
}

bool TCVXKeyPath::PageExists(std::int32_t aPageNo) const {
    for (std::int32_t i = 0; i < Count; ++i)
        if (Item(i).PageNo == aPageNo) return true;
    return false;
}

// Both paths must have the same depth and run through the same pages down to the first entry that
// differs; otherwise they are not comparable and an exception is raised. Below that entry the
// pages naturally differ, so they are not looked at.
int TCVXKeyPath::Compare(const TCVXKeyPath& Other) const {
    if (Count != Other.Count) throw ECVXException(20051, "Invalid index key path");
    for (std::int32_t i = 0; i < Count; ++i) {
        if (Item(i).PageNo != Other.Item(i).PageNo) throw ECVXException(20052, "Invalid index key path");
        if (Item(i).EntryNo != Other.Item(i).EntryNo) return Item(i).EntryNo < Other.Item(i).EntryNo ? -1 : 1;
    }
    return 0;
}

// Estimates the position from entry numbers and counts, deepest level first, as a fraction and not
// as 0 to 100. Entry 1 of 4 above entry 5 of 10 gives (5 + 1 * 10) / 40 = 0.375. An empty path
// gives 0.
double TCVXKeyPath::GetApproxRecNoInPercents() const {
    std::int64_t p = 0, d = 1;
    for (std::int32_t i = Count - 1; i >= 0; --i) {
        p += Item(i).EntryNo * d;
        // An entry count of zero is taken as 1, so the divisor can never become zero.
        d *= std::max<std::int32_t>(Item(i).EntryCount, 1);
    }
    return static_cast<double>(p) / static_cast<double>(d);
}

// Reads the path as a number in base MaxEntriesPerPage + 1, top level first. With 99 entries per
// page, entries 2 and 4 give 3 * 100 + 5 = 305. Each digit is the entry number plus one, so a
// leading entry 0 still counts and the depth can be recovered.
std::int64_t TCVXKeyPath::GetBitmapRecNoByIndexPosition(std::int32_t MaxEntriesPerPage) const {
    std::int64_t result = 0;
    for (std::int32_t i = 0; i < Count; ++i) {
        const double weight = std::round(std::pow(double(MaxEntriesPerPage) + 1, double(Count - 1 - i)));
        result += (Item(i).EntryNo + 1) * static_cast<std::int64_t>(weight);
    }
    return result;
}

// Inverse of GetBitmapRecNoByIndexPosition, and it needs the same MaxEntriesPerPage: 305 in base
// 100 gives digits 5 and 3, hence entries 2 and 4. A number of zero or less leaves the path empty.
void TCVXKeyPath::FillItemsByBitmapRecNo(std::int64_t RecordNo, std::int32_t MaxEntriesPerPage) {
    Clear();
    const std::int64_t radix = std::int64_t(MaxEntriesPerPage) + 1;
    std::int32_t digits[MaxKeyPathLevels];
    std::int32_t n = 0;
    for (std::int64_t v = RecordNo; v > 0 && n < MaxKeyPathLevels; v /= radix) digits[n++] = std::int32_t(v % radix);
    Count = n;
    ItemNo = n;
    // Digits came out lowest first, so they are put back in reverse. The number carries no pages
    // or entry counts, so these are set to -1 and 0, and Compare rejects such a path against one
    // with real page numbers.
    for (std::int32_t i = 0; i < n; ++i) Item(i) = {-1, digits[n - 1 - i] - 1, 0};
}

}  // namespace dbengine
