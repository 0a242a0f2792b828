#pragma once
// The abstract index object of a table and the seams that let an index
// implementation live above this layer:
//  - ICVXIndexFactory makes the index objects (the B-tree registers one at
//    start-up; until then the null factory refuses to make any);
//  - ICVXTableScan hands an index the table's records when it is built, so an
//    index needs no cursor implementation to fill itself.
// Positions and scan states are opaque objects of the implementation. A
// position converts to and from a number in index order (ascending numbers
// follow the index), which is how a record bitmap stores index positions.
//
// Ownership: an index object owns its copy of the definition; the index
// manager owns the open index objects; the factory is not owned.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/storage/CVXArrays.h"
#include "dbengine/storage/CVXMetadata.h"
#include "dbengine/storage/CVXScanConditions.h"
#include "dbengine/storage/CVXTypes.h"

namespace dbengine {

class TCVXBaseIndexManager;
class TCVXCursor;
class TCVXRecordBitmap;

// A place in an index.
class TCVXIndexPosition {
public:
    virtual ~TCVXIndexPosition() = default;
    virtual std::unique_ptr<TCVXIndexPosition> Clone() const = 0;
    // The position as a number in index order, with MaxEntriesPerPage as the
    // radix of each level, and back.
    virtual std::int64_t GetBitmapRecNoByIndexPosition(std::int32_t MaxEntriesPerPage) const = 0;
    virtual void FillItemsByBitmapRecNo(std::int64_t BitNo, std::int32_t MaxEntriesPerPage) = 0;
};

// An owned, copyable handle on a position (empty until assigned).
class TCVXIndexPositionRef {
public:
    TCVXIndexPositionRef() = default;
    explicit TCVXIndexPositionRef(std::unique_ptr<TCVXIndexPosition> Position) : FPosition(std::move(Position)) {}
    void Assign(const TCVXIndexPositionRef& Source) {
        FPosition = Source.FPosition ? Source.FPosition->Clone() : nullptr;
    }
    TCVXIndexPosition* Get() const { return FPosition.get(); }

private:
    std::unique_ptr<TCVXIndexPosition> FPosition;
};

// A cursor's last position in an index (one per cursor).
using TCVXIndexPositionCache = TCVXIndexPositionCacheOf<TCVXIndexPositionRef>;

// The state of one range scan of an index; it keeps the entry last found.
class TCVXIndexSearchInfo {
public:
    virtual ~TCVXIndexSearchInfo() = default;
};

// The records of one table in physical order, for building an index.
class ICVXTableScan {
public:
    virtual ~ICVXTableScan() = default;
    virtual std::int32_t SessionID() const = 0;
    // Goes back before the first record.
    virtual void Restart() = 0;
    // The next record (a memory record of the table) into RecordBuffer; False after the last.
    virtual bool Next(TCVXPageItemID& RecordID, std::uint8_t* RecordBuffer) = 0;
};

// The index object. The operations that name a cursor use its session, its
// current record id and its current record buffer (for an update: the new
// values; the old ones are still in the store before the record is written).
// A set of a table's fields as 64 bits: bit i for field i, the fields from
// 63 on sharing bit 63 (a set that names one of them names them all).
inline std::uint64_t FieldMaskBit(std::int32_t FieldNo) { return std::uint64_t{1} << (FieldNo < 63 ? FieldNo : 63); }

// The fields of Fields (a field mask) whose NULL flag or memory value bytes
// differ between the memory records A and B; a BLOB field counts as changed
// (its bytes name a cache entry, not the value).
std::uint64_t ChangedFields(const TCVXFieldDefs& Defs, const std::uint8_t* A, const std::uint8_t* B,
                            std::uint64_t Fields);

class TCVXIndex {
public:
    explicit TCVXIndex(TCVXBaseIndexManager& IndexManager);
    virtual ~TCVXIndex();
    using TKeyVisit = std::function<bool(const std::uint8_t* Key)>;
    using TEntryVisit = std::function<bool(const std::uint8_t* Key, const TCVXPageItemID& RecordID)>;
    TCVXIndex(const TCVXIndex&) = delete;
    TCVXIndex& operator=(const TCVXIndex&) = delete;

    // Builds the index from every record of Records. Base: keeps a copy of the definition.
    virtual void CreateIndex(TCVXCursor* Cursor, ICVXTableScan& Records, const TCVXIndexDef& aIndexDef);
    virtual void DropIndex(std::int32_t SessionID) = 0;
    virtual void EmptyIndex(std::int32_t SessionID) = 0;
    // Attaches to an existing index. Base: keeps a copy of the definition.
    virtual void OpenIndex(const TCVXIndexDef& aIndexDef);
    virtual void RebuildTemporaryIndex(TCVXCursor& Cursor, ICVXTableScan& Records) = 0;
    // The record after or before NavigationInfo.RecordID in index order (the
    // first or last with FirstPosition / LastPosition), filling the navigation
    // record as the record manager does.
    virtual void GetRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo,
                                 TCVXIndexPositionCache* IndexPositionCache, std::int32_t TableState) = 0;
    // The same when the current record is gone: continues from where the key
    // in NavigationInfo.RecordBuffer would stand.
    virtual void GetClosestRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo,
                                        TCVXIndexPositionCache* IndexPositionCache, std::int32_t TableState) = 0;
    virtual std::unique_ptr<TCVXIndexPosition> CreateIndexPosition() = 0;
    virtual void FreeIndexPosition(std::unique_ptr<TCVXIndexPosition>& IndexPosition) { IndexPosition.reset(); }
    // Finds the entry of the record whose values are in RecordBuffer.
    virtual bool GetIndexPosition(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                                  const std::uint8_t* RecordBuffer, TCVXIndexPosition& IndexPosition) = 0;
    virtual int CompareRecordPositionsInIndex(const TCVXIndexPosition& Position1,
                                              const TCVXIndexPosition& Position2) = 0;
    // 1-based number of the record in index order.
    virtual std::int64_t GetRecNoByRecordID(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                                            const std::uint8_t* RecordBuffer) = 0;
    virtual TCVXPageItemID GetRecordIDByRecNo(std::int32_t SessionID, std::int64_t RecNo) = 0;
    // Keeps one visible record of each run of entries equal on the first DistinctFieldCount columns.
    virtual void ApplyDistinctToRecordBitmap(std::int32_t SessionID, TCVXRecordBitmap& Bitmap,
                                             std::int32_t DistinctFieldCount) = 0;
    virtual std::unique_ptr<TCVXIndexSearchInfo> CreateSearchInfo() = 0;
    virtual void FreeSearchInfo(std::unique_ptr<TCVXIndexSearchInfo>& SearchInfo) { SearchInfo.reset(); }
    // The next (previous) entry within the range of the start and the optional
    // end condition; Restart begins at the range's first (last) entry.
    virtual bool FindRecord(std::int32_t SessionID, bool Restart, bool GoForward,
                            const TCVXScanSearchCondition* StartScanCondition,
                            const TCVXScanSearchCondition* EndScanCondition, const std::uint8_t* RecordBuffer,
                            TCVXPageItemID& RecordID, TCVXIndexSearchInfo& SearchInfo) = 0;
    // FindRecord's step on from the entry a started scan found last (never a
    // restart), for a table whose records are in state TableState: the index
    // may keep the leaf the step lands on, so that the next step reads it
    // without a fetch while the table stays so. Base: FindRecord.
    virtual bool FindNextRecord(std::int32_t SessionID, bool GoForward,
                                const TCVXScanSearchCondition* StartScanCondition,
                                const TCVXScanSearchCondition* EndScanCondition, TCVXPageItemID& RecordID,
                                TCVXIndexSearchInfo& SearchInfo, std::int32_t TableState) {
        (void)TableState;
        return FindRecord(SessionID, false, GoForward, StartScanCondition, EndScanCondition, nullptr, RecordID,
                          SearchInfo);
    }
    // The record ids of the entries FindRecord meets restarting forward over
    // Start and the optional End, in index order, appended to IDs; False
    // (IDs untouched) where the index does not list a range at once.
    virtual bool RangeRecordIDs(std::int32_t SessionID, const TCVXScanSearchCondition& Start,
                                const TCVXScanSearchCondition* End, std::vector<TCVXPageItemID>& IDs) {
        (void)SessionID;
        (void)Start;
        (void)End;
        (void)IDs;
        return false;
    }
    // The entries FindRecord meets restarting over Start and the optional
    // End in the direction GoForward gives, each key (as ScanKeys hands it)
    // with its record id, while Visit answers True; the range's ends are
    // found once and its entries read leaf by leaf, not one search step
    // each. False (nothing visited) where the index does not walk a range
    // so. Base: False.
    virtual bool WalkRangeEntries(std::int32_t SessionID, const TCVXScanSearchCondition& Start,
                                  const TCVXScanSearchCondition* End, bool GoForward, const TEntryVisit& Visit) {
        (void)SessionID;
        (void)Start;
        (void)End;
        (void)GoForward;
        (void)Visit;
        return false;
    }
    // The first key of each run of entries that hold the same first column
    // (its first ColumnBytes key bytes: the null flag and a value no key
    // cuts; every NULL one run), in the index's order, while Visit answers
    // True; the entries inside a run are passed over, not visited. False
    // (nothing visited) where the index keeps no such keys. Base: False.
    virtual bool WalkLeadingRuns(std::int32_t SessionID, std::size_t ColumnBytes, const TKeyVisit& Visit) {
        (void)SessionID;
        (void)ColumnBytes;
        (void)Visit;
        return false;
    }
    // The first entry in index order that meets Condition (a key condition on
    // this index), the one FindRecord restarting forward over the condition
    // alone finds; the position cache, when given, takes its place so that
    // the next step goes on from there. EqualRun, when given, receives the
    // number of entries from the found one on whose key equals the
    // condition's (its KeyFieldCount columns) when the index can tell it
    // cheaply, else -1. Base: FindRecord, cache untouched, EqualRun -1.
    virtual bool FindFirstRecord(std::int32_t SessionID, const TCVXScanSearchCondition& Condition,
                                 TCVXPageItemID& RecordID, TCVXIndexPositionCache* IndexPositionCache,
                                 std::int32_t TableState, std::int32_t* EqualRun = nullptr);
    // The record ids of the entries equal to Condition (an equality on this
    // index), in index order, appended to IDs when the one descent of
    // FindFirstRecord settles them all (no entry equals, or the run of equal
    // entries ends on the leaf it lands on): the entries FindRecord would
    // meet over the condition alone. False (IDs untouched) when the run goes
    // on past that leaf or the index cannot tell. AtMostOne: no two entries
    // hold the key (one not NULL of a unique index), so an entry found is the
    // whole run even at the leaf's end. Base: False.
    virtual bool EqualRunRecordIDs(std::int32_t SessionID, const TCVXScanSearchCondition& Condition,
                                   std::int32_t TableState, bool AtMostOne, std::vector<TCVXPageItemID>& IDs) {
        (void)SessionID;
        (void)Condition;
        (void)TableState;
        (void)AtMostOne;
        (void)IDs;
        return false;
    }
    // EqualRunRecordIDs for a key that may well lie near the one this index
    // was last asked for (the next value of a list): the index may look
    // where its last answer was before it descends from the root. The same
    // answer. Base: EqualRunRecordIDs.
    virtual bool NearEqualRunRecordIDs(std::int32_t SessionID, const TCVXScanSearchCondition& Condition,
                                       std::int32_t TableState, bool AtMostOne, std::vector<TCVXPageItemID>& IDs) {
        return EqualRunRecordIDs(SessionID, Condition, TableState, AtMostOne, IDs);
    }
    // NearEqualRunRecordIDs for a key a little above the one this index was
    // last asked for (a join's driving keys, read in their order): the index
    // may look on the leaf after its last answer's too. The same answer.
    // Base: NearEqualRunRecordIDs.
    virtual bool RisingEqualRunRecordIDs(std::int32_t SessionID, const TCVXScanSearchCondition& Condition,
                                         std::int32_t TableState, bool AtMostOne, std::vector<TCVXPageItemID>& IDs) {
        return NearEqualRunRecordIDs(SessionID, Condition, TableState, AtMostOne, IDs);
    }
    // Two record (or key) buffers on the first IndexFieldCount columns, with
    // the columns' case rules and directions: negative, 0 or positive.
    virtual int CompareRecordBuffersByIndex(const std::uint8_t* Buffer1, const std::uint8_t* Buffer2,
                                            std::int32_t IndexFieldCount) = 0;
    virtual int CompareConditions(const TCVXScanSearchCondition& Condition1,
                                  const TCVXScanSearchCondition& Condition2) = 0;
    virtual std::int64_t GetApproxRangeRecordCount(std::int32_t SessionID, std::int64_t TableRecordCount,
                                                   const TCVXScanSearchCondition* RangeCondition1,
                                                   const TCVXScanSearchCondition* RangeCondition2) = 0;
    // False when a unique index already holds the record's key.
    virtual bool CanInsertRecord(std::int32_t SessionID, const std::uint8_t* RecordBuffer) = 0;
    virtual bool CanUpdateRecord(std::int32_t SessionID, const std::uint8_t* OldRecordBuffer,
                                 const std::uint8_t* NewRecordBuffer) = 0;
    virtual void InsertRecord(TCVXCursor& Cursor) = 0;
    virtual void DeleteRecord(TCVXCursor& Cursor) = 0;
    // Called once before and once after the new record is stored.
    virtual void UpdateRecord(TCVXCursor& Cursor, bool BeforeNewRecordIsStored) = 0;
    // The fields the index's keys are made of, as a TCVXFieldMask: an update
    // that changes none of them leaves the index's entry where it is. Base:
    // every field (the index cannot tell).
    virtual std::uint64_t KeyFieldMask() { return ~std::uint64_t{0}; }
    // Hands Visit the key of every entry in the index's order (from the last
    // entry back with Backward), as the index pages hold it (per column a
    // null flag byte, 1 = NULL, then the column's memory value), while Visit
    // answers True; no record is read. False when the index keeps no such keys.
    virtual bool ScanKeys(std::int32_t SessionID, const TKeyVisit& Visit, bool Backward = false) {
        (void)SessionID;
        (void)Visit;
        (void)Backward;
        return false;
    }
    // As ScanKeys, each key with its entry's record id. False (nothing
    // visited) when the index keeps no such keys.
    virtual bool ScanEntries(std::int32_t SessionID, const TEntryVisit& Visit, bool Backward = false) {
        (void)SessionID;
        (void)Visit;
        (void)Backward;
        return false;
    }
    // For each of Wanted (distinct whole numbers, ascending) that entries
    // hold in the key's first column, Visit(key, number of such entries), in
    // ascending order; no record is read, and the leaves between two wanted
    // keys far apart are not read either. False (nothing visited) when the
    // index cannot tell (its first column no ascending whole number).
    using TWantedKeyVisit = std::function<void(std::int64_t Key, std::uint32_t Count)>;
    virtual bool CountWantedKeys(std::int32_t SessionID, const std::vector<std::int64_t>& Wanted,
                                 const TWantedKeyVisit& Visit) {
        (void)SessionID;
        (void)Wanted;
        (void)Visit;
        return false;
    }
    // The record ids of the entries whose first column, a whole number of
    // type Type, holds one of Keys (ascending, each once), or is NULL with
    // NullMeets, appended to IDs leaf by leaf from the smallest value on;
    // past Most ids the walk stops. False when it stopped so, or (IDs
    // untouched) when the index keeps no such keys. Base: False.
    virtual bool KeySetRecordIDs(std::int32_t SessionID, TCVXBaseFieldType Type, const std::vector<std::int64_t>& Keys,
                                 bool NullMeets, std::size_t Most, std::vector<TCVXPageItemID>& IDs) {
        (void)SessionID;
        (void)Type;
        (void)Keys;
        (void)NullMeets;
        (void)Most;
        (void)IDs;
        return false;
    }
    virtual std::int32_t GetMaxEntriesPerPage() = 0;
    // Bytes of one index entry (key and record reference), for cost
    // estimates. Base: the key columns' stored sizes (a string column at most
    // its indexed size) plus the null flags and a 6-byte record reference.
    virtual std::int32_t GetIndexEntrySize();
    virtual void GetRecordIDByIndexPosition(std::int32_t SessionID, const TCVXIndexPosition& IndexPos,
                                            TCVXPageItemID& RecordID) = 0;

    TCVXIndexDef& IndexDef() const { return *FIndexDef; }
    TCVXBaseIndexManager& IndexManager() const { return FIndexManager; }

protected:
    std::unique_ptr<TCVXIndexDef> FIndexDef;
    TCVXBaseIndexManager& FIndexManager;
};

// Makes the index object of an index type.
class ICVXIndexFactory {
public:
    virtual ~ICVXIndexFactory() = default;
    virtual std::unique_ptr<TCVXIndex> NewIndex(TCVXBaseIndexManager& IndexManager, TCVXIndexType IndexType) = 0;
};

// The factory in use; not owned. The null factory raises 30339.
ICVXIndexFactory& IndexFactory();
void SetIndexFactory(ICVXIndexFactory* Factory);  // nullptr: back to the null factory

// Whether a key comparison (record key against condition key: negative, 0
// or positive) satisfies the condition; scNone never holds.
bool SearchConditionHolds(TCVXSearchCondition Condition, int Comparison);

// The order of two record (or key) buffers of a table on the first
// IndexFieldCount columns of an index: NULL first, strings by the engine's
// collation (ignoring case for a case-insensitive column), a descending column
// reversed. A column naming no field raises 10323.
int CompareRecordBuffersByIndexDef(const TCVXFieldDefs& FieldDefs, const TCVXIndexDef& IndexDef,
                                   const std::uint8_t* Buffer1, const std::uint8_t* Buffer2,
                                   std::int32_t IndexFieldCount);

}  // namespace dbengine
