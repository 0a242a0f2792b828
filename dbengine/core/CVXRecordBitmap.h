#pragma once
// The visible records of a cursor whose view is restricted (a filter, a range
// or DISTINCT), one bit per record: set = visible. Bit numbers follow the
// cursor's order: record-id based, they are the table's bit numbers of record
// ids (physical order); index based, they are index positions as numbers in
// index order. Once active, the bitmap answers navigation, counts and record
// numbers of the view without scanning; it is outdated as soon as the
// table's state differs from the one it was built for.
//
// A view of few records (an OR or IN over index ranges, as a rule) keeps its
// set bit numbers in a sorted list: no bitmap as large as the table is
// allocated and cleared for it. Past SparseLimit bits the list becomes the
// bitmap.
//
// Ownership: one per cursor, owned by it; the table object is not owned.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dbengine/storage/CVXArrays.h"
#include "dbengine/storage/CVXTypes.h"

namespace dbengine {

class TCVXIndexPosition;
class TCVXTableData;

class TCVXRecordBitmap {
public:
    // 10425 without a table object.
    explicit TCVXRecordBitmap(TCVXTableData* TableData);
    TCVXRecordBitmap(const TCVXRecordBitmap&) = delete;
    TCVXRecordBitmap& operator=(const TCVXRecordBitmap&) = delete;

    bool Active() const { return FActive; }
    void SetActive(bool Value) { FActive = Value; }
    bool IndexBased() const { return FIndexBased; }
    std::int32_t TableState() const { return FTableState; }
    void SetTableState(std::int32_t Value) { FTableState = Value; }
    // The table's state moved on since the bitmap was built.
    bool Outdated() const;
    std::int64_t Size() const { return FSparse ? FSparseSize : FBitmap.BitCount(); }
    // Bit numbers past 2^31 - 1 raise 10395.
    void SetSize(std::int64_t Value);
    // The number of visible records.
    std::int64_t GetRecordCount() const {
        return FSparse ? static_cast<std::int64_t>(FSparseBits.size()) : FBitmap.NonZeroBitCount();
    }
    // The set bits are held in the bitmap, not in the sorted list.
    bool Dense() const { return !FSparse; }
    static constexpr std::size_t SparseLimit = 1024;

    // Cleared, inactive, taking the table's state; index based or not.
    void Reset(bool IndexBased);
    // Inactive and empty.
    void Clear();
    void SetAllBits();

    // 1 + the visible records before the record; -1 when its bit is past the size.
    std::int64_t GetRecNoByRecordID(const TCVXPageItemID& RecordID) const;
    std::int64_t GetRecNoByIndexPos(std::int32_t IndexID, const TCVXIndexPosition& IndexPos) const;
    // The RecNo-th visible record (10428 when there is none).
    TCVXPageItemID GetRecordIDByRecNo(std::int64_t RecNo) const;
    void GetIndexPosByRecNo(std::int32_t IndexID, std::int64_t RecNo, TCVXIndexPosition& IndexPos) const;

    bool IsRecordVisible(const TCVXPageItemID& RecordID) const;
    bool IsRecordVisible(std::int32_t IndexID, const TCVXIndexPosition& IndexPos) const;
    // By record id on an index-based bitmap: the bitmap no longer knows the
    // order and is cleared. Otherwise the size grows when needed.
    void ShowRecord(const TCVXPageItemID& RecordID) { SetRecord(RecordID, true); }
    void HideRecord(const TCVXPageItemID& RecordID) { SetRecord(RecordID, false); }
    void ShowRecord(std::int32_t IndexID, const TCVXIndexPosition& IndexPos) { SetIndexPos(IndexID, IndexPos, true); }
    // ShowRecord for each of Count records, in any order, on a bitmap by
    // record id (10395, nothing shown, when one's bit number is out of
    // range): the bits go in at once, not each put in its place in the list.
    void ShowRecords(const TCVXPageItemID* RecordIDs, std::size_t Count);
    void HideRecord(std::int32_t IndexID, const TCVXIndexPosition& IndexPos) { SetIndexPos(IndexID, IndexPos, false); }

    // The next (previous) visible record after (before) the current one, or
    // the first (last) with Restart; False when there is none.
    bool FindRecord(bool Restart, bool GoForward, const TCVXPageItemID& CurRecordID,
                    TCVXPageItemID& FoundRecordID) const;
    bool FindRecord(bool Restart, bool GoForward, const TCVXIndexPosition* CurIndexPos,
                    TCVXIndexPosition& FoundRecordIndexPos, std::int32_t IndexID) const;

    // The bit of bit number BitNo (False past the size), and setting it.
    bool GetBit(std::int64_t BitNo) const;
    void SetBit(std::int64_t BitNo, bool Value);

private:
    std::int64_t BitNoOfRecord(const TCVXPageItemID& RecordID) const;
    std::int64_t BitNoOfIndexPos(std::int32_t IndexID, const TCVXIndexPosition& IndexPos) const;
    std::int32_t MaxEntriesPerPage(std::int32_t IndexID) const;
    std::int64_t RecNoOfBit(std::int64_t BitNo) const;
    bool FindBit(bool Restart, bool GoForward, std::int64_t CurBitNo, std::int64_t& FoundBitNo) const;
    void SetRecord(const TCVXPageItemID& RecordID, bool Visible);
    void SetIndexPos(std::int32_t IndexID, const TCVXIndexPosition& IndexPos, bool Visible);
    // The set bit of rank RecNo - 1 (10428 when there is none).
    std::int32_t BitOfRecNo(std::int64_t RecNo) const;
    void MakeDense();

    TCVXBitsArray FBitmap;
    // While FSparse: the set bits, ascending, of a bitmap of FSparseSize bits.
    bool FSparse = true;
    std::vector<std::int32_t> FSparseBits;
    std::int32_t FSparseSize = 0;
    TCVXTableData* FTableData;
    bool FActive = false;
    bool FIndexBased = false;
    std::int32_t FTableState = -1;
};

}  // namespace dbengine
