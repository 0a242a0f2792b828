#pragma once
// Keys and positions of the engine's B+-trees.
//
// A key description (TCVXBTreeKeyRef) says how the fixed-size key of an index
// entry is laid out and compared. Two kinds exist: the record key of a table
// index (one part per indexed column, built from a memory record buffer) and
// the page key of the record-page and BLOB-page indexes (one signed 32-bit
// page number).
//
// A record key has two forms. The short key is what index pages store: per
// column a null flag byte (1 = NULL) and the column's memory value; a string
// column longer than its MaxIndexedSize keeps only MaxIndexedSize bytes
// followed by two zero "probe" bytes. The full key (memory only) keeps every
// column whole. Two short keys that agree on a whole cut prefix can only be
// ordered by reading the records (MayUseFullKeys); without that they compare
// equal. Only string columns are ever cut: a number, date or byte column keeps
// its full width whatever MaxIndexedSize says, so no comparison reads past a
// cut value.
//
// Comparisons: NULL sorts before every value (after, in a descending column)
// and two NULLs are equal; strings follow the engine's collation
// (platform/rtl/Collation.h); equal keys are ordered by their references
// (record ids: PageNo, then PageItemNo). Every comparison reads only inside
// the key buffers it is given, whatever bytes they hold.
//
// TCVXKeyPath is a position in one tree: one item per level from the root
// (item 0) to the leaf entry, at most 32 levels.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dbengine/pages/CVXLittleEndian.h"
#include "dbengine/storage/CVXMetadata.h"
#include "dbengine/storage/CVXTypes.h"

namespace dbengine {

// Reads one stored record by id into a memory record buffer; the record index
// asks for it only to order two keys whose stored prefixes agree.
class ICVXRecordReader {
public:
    virtual ~ICVXRecordReader() = default;
    virtual bool ReadRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID, std::uint8_t* RecordBuffer) = 0;
    // A hint that RecordID is read next (the next entry of a walk): the
    // reader may start loading it. Nothing else changes. The answer says
    // where the record lies (see TCVXReadAhead).
    virtual TCVXReadAhead PrefetchRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID) {
        (void)SessionID;
        (void)RecordID;
        return TCVXReadAhead::InMemory;
    }
    // A hint that the Count records are read next, in this order: a reader
    // may read the pages of those only in the file ahead, in one request.
    // Nothing is raised and nothing else changes.
    virtual void ReadRecordsAhead(std::int32_t SessionID, const TCVXPageItemID* RecordIDs, std::size_t Count) {
        (void)SessionID;
        (void)RecordIDs;
        (void)Count;
    }
};

struct TCVXKeyPart {
    std::int32_t OffsetInShortKeyBuffer = 0;
    std::int32_t OffsetInFullKeyBuffer = 0;
    std::int32_t OffsetInRecordBuffer = 0;
    std::int32_t FieldNo = 0;
    std::int32_t ShortSize = 0;
    std::int32_t FullSize = 0;
    std::int32_t AddedSize = 0;  // 2 when the value is cut (the probe bytes)
    TCVXBaseFieldType DataType = bftUnknown;
    bool Descending = false;
    bool CaseInsensitive = false;
};

using TCVXKeyBuffer = std::vector<std::uint8_t>;

// A zeroed key buffer for the span of one call: the common short keys fit in
// the object itself, so a search allocates nothing.
class TCVXKeyScratch {
public:
    explicit TCVXKeyScratch(std::int32_t Size) {
        if (Size > InlineSize) FHeap.assign(static_cast<std::size_t>(Size), 0);
    }
    TCVXKeyScratch(const TCVXKeyScratch&) = delete;
    TCVXKeyScratch& operator=(const TCVXKeyScratch&) = delete;
    std::uint8_t* data() { return FHeap.empty() ? FInline : FHeap.data(); }

private:
    static constexpr std::int32_t InlineSize = 64;
    std::uint8_t FInline[InlineSize] = {};
    std::vector<std::uint8_t> FHeap;
};

class TCVXBTreeKeyRef {
public:
    virtual ~TCVXBTreeKeyRef() = default;

    std::int32_t PartCount() const { return static_cast<std::int32_t>(Parts.size()); }
    virtual void SetPartCount(std::int32_t Value) { Parts.resize(static_cast<std::size_t>(Value)); }
    TCVXKeyBuffer AllocShortKeyBuffer() const { return TCVXKeyBuffer(static_cast<std::size_t>(FShortKeySize)); }
    TCVXKeyBuffer AllocFullKeyBuffer() const { return TCVXKeyBuffer(static_cast<std::size_t>(FFullKeySize)); }

    // -1, 0 or 1. Reference2 belongs to K2 (a page entry), Reference1 to K1 or nullptr.
    virtual int CompareShortKeys(const std::uint8_t* K1, const std::uint8_t* K2, bool MayUseFullKeys,
                                 std::int32_t SessionID, const std::uint8_t* Reference1,
                                 const std::uint8_t* Reference2) = 0;
    virtual int CompareFullKeys(const std::uint8_t* K1, const std::uint8_t* K2) = 0;
    // How a search inside a page may order short keys without calling
    // CompareShortKeys for every entry, giving the same answers:
    // skInt32 one signed 32-bit value after its null flag byte (NULL first),
    // skInt32Descending the same in descending order, skBareInt32 a signed
    // 32-bit value alone; skGeneral anything else.
    enum TSearchKind { skGeneral, skInt32, skInt32Descending, skBareInt32 };
    virtual TSearchKind SearchKind() const { return skGeneral; }
    // CompareShortKeys of two keys of Kind (never skGeneral), whose order
    // needs no record and no part description.
    static int CompareKeysOfKind(TSearchKind Kind, const std::uint8_t* K1, const std::uint8_t* K2) {
        if (Kind == skBareInt32) {
            const auto a = static_cast<std::int32_t>(LoadLE32(K1)), b = static_cast<std::int32_t>(LoadLE32(K2));
            return a < b ? -1 : (a > b ? 1 : 0);
        }
        const bool null1 = K1[0] != 0, null2 = K2[0] != 0;
        int c;
        if (null1 || null2) {
            c = null1 == null2 ? 0 : (null1 ? -1 : 1);
        } else {
            std::int32_t a, b;
            std::memcpy(&a, K1 + 1, 4);
            std::memcpy(&b, K2 + 1, 4);
            c = a < b ? -1 : (a > b ? 1 : 0);
        }
        return Kind == skInt32Descending ? -c : c;
    }
    // Size 6: record ids (signed PageNo, then unsigned PageItemNo); otherwise
    // the bytes as unsigned, first byte first.
    static int CompareReferences(const std::uint8_t* R1, const std::uint8_t* R2, std::int32_t Size);
    // True when no part is cut (short and full keys are the same size).
    bool NoCutValues() const { return FShortKeySize == FFullKeySize; }

    std::int32_t FShortKeySize = 0;
    std::int32_t FFullKeySize = 0;
    std::uint16_t FReferenceSize = 0;
    bool FKeyIsReference = false;
    std::int32_t FCompareFieldCount = 0;
    std::vector<TCVXKeyPart> Parts;
};

// The key of a page index: a signed 32-bit page number, 2-byte fill value.
class TCVXPageKeyRef : public TCVXBTreeKeyRef {
public:
    TCVXPageKeyRef();
    int CompareShortKeys(const std::uint8_t* K1, const std::uint8_t* K2, bool, std::int32_t, const std::uint8_t*,
                         const std::uint8_t*) override;
    int CompareFullKeys(const std::uint8_t* K1, const std::uint8_t* K2) override;
    TSearchKind SearchKind() const override { return skBareInt32; }
};

// The key of a record index, built over a table's field definitions.
class TCVXRecordKeyRef : public TCVXBTreeKeyRef {
public:
    TCVXRecordKeyRef() = default;

    void SetPartCount(std::int32_t Value) override;
    // Builds the parts from the index columns: 20044 without field
    // definitions, 20043 for a column naming no field, 20295 for a BLOB
    // column. Reader may be nullptr when no column is cut.
    void Assign(const TCVXIndexDef& IndexDef, const TCVXFieldDefs* FieldDefs, ICVXRecordReader* Reader);

    void MakeShortKeyFromRecordBuffer(const std::uint8_t* RecordBuffer, std::uint8_t* KeyBuffer);
    void MakeFullKeyFromRecordBuffer(const std::uint8_t* RecordBuffer, std::uint8_t* KeyBuffer) const;
    // The first PartCount columns hold the same bytes and NULL flags in both
    // record buffers, so their keys are equal whatever the collation; False
    // says nothing (equal keys may differ in bytes, as 'a' and 'A' do in a
    // case-insensitive column). Most updates leave most indexes' columns
    // alone, and this settles them without building keys.
    bool SameColumnBytes(const std::uint8_t* R1, const std::uint8_t* R2, std::int32_t PartCount) const;
    // With PartialCompare, a non-NULL string column compares only as many
    // characters as RecordBuffer's value has; False resets every part.
    void SetPartialCompare(const std::uint8_t* RecordBuffer, bool PartialCompare);

    int CompareShortKeys(const std::uint8_t* K1, const std::uint8_t* K2, bool MayUseFullKeys, std::int32_t SessionID,
                         const std::uint8_t* Reference1, const std::uint8_t* Reference2) override;
    int CompareFullKeys(const std::uint8_t* K1, const std::uint8_t* K2) override;
    TSearchKind SearchKind() const override;

    const TCVXFieldDefs* FieldDefs() const { return LFieldDefs; }
    std::int32_t RecordBufferSize() const { return FRecordBufferSize; }

    std::vector<std::int32_t> FCompareLengths;
    const std::uint8_t* LRecordBuffer = nullptr;  // the record of the last short key made

private:
    // The full key of a stored record: 20170 when it cannot be read.
    void FullKeyOfRecord(std::int32_t SessionID, const std::uint8_t* Reference, std::uint8_t* KeyBuffer);
    int ComparePart(const TCVXKeyPart& Part, const std::uint8_t* V1, const std::uint8_t* V2, bool Null1,
                    bool Null2, std::int32_t Length, std::int32_t Size) const;
    bool FillsCutLength(const TCVXKeyPart& Part, const std::uint8_t* Value) const;

    const TCVXFieldDefs* LFieldDefs = nullptr;
    ICVXRecordReader* LReader = nullptr;
    std::int32_t FRecordBufferSize = 0;
    // Whether a length of FCompareLengths is other than -1 (whole values).
    bool FSomeCompareLength = false;
};

enum TCVXKeyPathPosition : std::uint8_t { kppUnknown = 0, kppOnKey, kppBeforeKey, kppAfterKey, kppBOF, kppEOF };

// Plain numbers, so that a path's levels may be left unwritten (see
// TCVXKeyPath::TUnfilled); a path made the usual way has them all zero.
struct TCVXKeyPathItem {
    std::int32_t PageNo;
    std::int32_t EntryNo;
    std::int32_t EntryCount;
};

inline constexpr std::int32_t MaxKeyPathLevels = 32;

// A position in a B-tree: the page and entry of each level from the root.
// Only the first Count levels mean anything; every reader stays below Count.
class TCVXKeyPath {
public:
    TCVXKeyPath() : Items{} {}
    // A path a descent fills level by level from the root (or Assign copies
    // whole): a seek that makes one for every key asked for does not clear
    // the 32 levels it never reads.
    struct TUnfilled {};
    explicit TCVXKeyPath(TUnfilled) {}
    void Clear() { Count = 0; ItemNo = 0; }
    // Inline: every index step remembers its path.
    void Assign(const TCVXKeyPath& Source) {
        Count = Source.Count;
        ItemNo = Source.ItemNo;
        PositionType = Source.PositionType;
        IndexState = Source.IndexState;
        if (this != &Source && Count > 0)
            std::memcpy(Items.data(), Source.Items.data(), static_cast<std::size_t>(Count) * sizeof(TCVXKeyPathItem));
    }
    // Writes item ItemNo; ItemNo and Count grow by one. A 33rd level raises
    // 20069 (only a damaged tree gets that deep).
    void AddItem(std::int32_t aPageNo, std::int32_t aEntryNo, std::int32_t aEntryCount);
    void DeleteLastItem() { --ItemNo; --Count; }
    void IncLevel() { ++ItemNo; }
    void DecLevel() { --ItemNo; }
    std::int32_t CurrentPageNo() const { return Items[static_cast<std::size_t>(ItemNo)].PageNo; }
    void SetCurrentPageNo(std::int32_t PageNo) { Items[static_cast<std::size_t>(ItemNo)].PageNo = PageNo; }
    TCVXKeyPathItem& Item(std::int32_t Level) { return Items[static_cast<std::size_t>(Level)]; }
    const TCVXKeyPathItem& Item(std::int32_t Level) const { return Items[static_cast<std::size_t>(Level)]; }
    TCVXKeyPathItem& Leaf() { return Item(Count - 1); }
    bool PageExists(std::int32_t aPageNo) const;
    // Order of two positions of one tree: 20051 for different depths, 20052
    // for different pages on a level.
    int Compare(const TCVXKeyPath& Other) const;
    // The position as a fraction of the tree, in [0, 1).
    double GetApproxRecNoInPercents() const;
    // The path as a number in base M + 1, digits EntryNo + 1 from the root.
    std::int64_t GetBitmapRecNoByIndexPosition(std::int32_t MaxEntriesPerPage) const;
    void FillItemsByBitmapRecNo(std::int64_t RecordNo, std::int32_t MaxEntriesPerPage);

    std::array<TCVXKeyPathItem, MaxKeyPathLevels> Items;
    std::int32_t Count = 0;
    std::int32_t ItemNo = 0;
    TCVXKeyPathPosition PositionType = kppUnknown;
    std::int32_t IndexState = 0;
};

}  // namespace dbengine
