#pragma once
// The table layer's index object over the B-tree record index, and the index
// factory that makes it.
//
// TCVXBTreeIndex answers the core's index interface (TCVXIndex) with a
// TCVXBTreeRecordIndex: it takes the session, the record id and the record
// buffers from the cursor it is given, fills a new (or rebuilt temporary)
// index from the table's records through the table scan, and wraps the tree's
// key paths as index positions and its range-scan state as search infos. The
// tree's pages come from the page store the index manager names for the
// definition (the table's, or the temporary store for a temporary index);
// that store must be a TCVXPageManager, else 10015. Stored records are read
// through the table's record manager.
//
// An update is two calls: before the new record is stored the old values are
// read from the store (they are still there) and kept, the old entry goes;
// after it is stored the new entry goes in (where it belongs on the leaf the
// old one left and its key is never cut, it went in with the first call,
// while that leaf was in hand). The second call without the first for the
// same record raises 20250 and changes nothing.
//
// InstallBTreeIndexFactory() makes the B-tree the engine's index factory; the
// program calls it once at start-up, before any table is opened.
//
// Ownership: the index object owns its tree object and the kept old record;
// the index manager, page stores and table are not owned.

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/btree/CVXBTreeRecordIndex.h"
#include "dbengine/core/CVXIndex.h"

namespace dbengine {

// A key path of one tree as an index position.
class TCVXBTreeIndexPosition final : public TCVXIndexPosition {
public:
    TCVXBTreeIndexPosition() = default;
    explicit TCVXBTreeIndexPosition(const TCVXKeyPath& aPath) { Path.Assign(aPath); }
    std::unique_ptr<TCVXIndexPosition> Clone() const override {
        return std::make_unique<TCVXBTreeIndexPosition>(Path);
    }
    std::int64_t GetBitmapRecNoByIndexPosition(std::int32_t MaxEntriesPerPage) const override {
        return Path.GetBitmapRecNoByIndexPosition(MaxEntriesPerPage);
    }
    void FillItemsByBitmapRecNo(std::int64_t BitNo, std::int32_t MaxEntriesPerPage) override {
        Path.FillItemsByBitmapRecNo(BitNo, MaxEntriesPerPage);
    }

    TCVXKeyPath Path;
};

// The B-tree's range-scan state as a search info.
class TCVXBTreeIndexSearchInfo : public TCVXIndexSearchInfo {
public:
    TCVXBTreeSearchInfo Info;
};

// A cursor's record bitmap, seen by the tree as visible key paths of one index.
class TCVXRecordBitmapPositions : public ICVXPositionBitmap {
public:
    TCVXRecordBitmapPositions(TCVXRecordBitmap& Bitmap, std::int32_t IndexID) : FBitmap(Bitmap), FIndexID(IndexID) {}
    bool IsPositionVisible(const TCVXKeyPath& Position) override;
    void HidePosition(const TCVXKeyPath& Position) override;

private:
    TCVXRecordBitmap& FBitmap;
    std::int32_t FIndexID;
};

class TCVXBTreeIndex : public TCVXIndex, private ICVXRecordReader {
public:
    explicit TCVXBTreeIndex(TCVXBaseIndexManager& IndexManager);
    ~TCVXBTreeIndex() override;

    void CreateIndex(TCVXCursor* Cursor, ICVXTableScan& Records, const TCVXIndexDef& aIndexDef) override;
    void DropIndex(std::int32_t SessionID) override;
    void EmptyIndex(std::int32_t SessionID) override;
    void OpenIndex(const TCVXIndexDef& aIndexDef) override;
    void RebuildTemporaryIndex(TCVXCursor& Cursor, ICVXTableScan& Records) override;
    void GetRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo,
                         TCVXIndexPositionCache* IndexPositionCache, std::int32_t TableState) override;
    void GetClosestRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo,
                                TCVXIndexPositionCache* IndexPositionCache, std::int32_t TableState) override;
    std::unique_ptr<TCVXIndexPosition> CreateIndexPosition() override;
    bool GetIndexPosition(std::int32_t SessionID, const TCVXPageItemID& RecordID, const std::uint8_t* RecordBuffer,
                          TCVXIndexPosition& IndexPosition) override;
    int CompareRecordPositionsInIndex(const TCVXIndexPosition& Position1,
                                      const TCVXIndexPosition& Position2) override;
    std::int64_t GetRecNoByRecordID(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                                    const std::uint8_t* RecordBuffer) override;
    TCVXPageItemID GetRecordIDByRecNo(std::int32_t SessionID, std::int64_t RecNo) override;
    void ApplyDistinctToRecordBitmap(std::int32_t SessionID, TCVXRecordBitmap& Bitmap,
                                     std::int32_t DistinctFieldCount) override;
    std::unique_ptr<TCVXIndexSearchInfo> CreateSearchInfo() override;
    bool FindRecord(std::int32_t SessionID, bool Restart, bool GoForward,
                    const TCVXScanSearchCondition* StartScanCondition,
                    const TCVXScanSearchCondition* EndScanCondition, const std::uint8_t* RecordBuffer,
                    TCVXPageItemID& RecordID, TCVXIndexSearchInfo& SearchInfo) override;
    // Through the held leaf (see TCVXBTreeRecordIndex::RecordIDAt).
    bool FindNextRecord(std::int32_t SessionID, bool GoForward, const TCVXScanSearchCondition* StartScanCondition,
                        const TCVXScanSearchCondition* EndScanCondition, TCVXPageItemID& RecordID,
                        TCVXIndexSearchInfo& SearchInfo, std::int32_t TableState) override;
    bool FindFirstRecord(std::int32_t SessionID, const TCVXScanSearchCondition& Condition, TCVXPageItemID& RecordID,
                         TCVXIndexPositionCache* IndexPositionCache, std::int32_t TableState,
                         std::int32_t* EqualRun = nullptr) override;
    bool EqualRunRecordIDs(std::int32_t SessionID, const TCVXScanSearchCondition& Condition, std::int32_t TableState,
                           bool AtMostOne, std::vector<TCVXPageItemID>& IDs) override;
    bool NearEqualRunRecordIDs(std::int32_t SessionID, const TCVXScanSearchCondition& Condition,
                               std::int32_t TableState, bool AtMostOne, std::vector<TCVXPageItemID>& IDs) override;
    bool RisingEqualRunRecordIDs(std::int32_t SessionID, const TCVXScanSearchCondition& Condition,
                                 std::int32_t TableState, bool AtMostOne, std::vector<TCVXPageItemID>& IDs) override;
    bool RangeRecordIDs(std::int32_t SessionID, const TCVXScanSearchCondition& Start,
                        const TCVXScanSearchCondition* End, std::vector<TCVXPageItemID>& IDs) override;
    bool WalkRangeEntries(std::int32_t SessionID, const TCVXScanSearchCondition& Start,
                          const TCVXScanSearchCondition* End, bool GoForward, const TEntryVisit& Visit) override;
    bool WalkLeadingRuns(std::int32_t SessionID, std::size_t ColumnBytes, const TKeyVisit& Visit) override;
    int CompareRecordBuffersByIndex(const std::uint8_t* Buffer1, const std::uint8_t* Buffer2,
                                    std::int32_t IndexFieldCount) override;
    int CompareConditions(const TCVXScanSearchCondition& Condition1,
                          const TCVXScanSearchCondition& Condition2) override;
    // One missing condition: the range of the other; none: the whole table.
    std::int64_t GetApproxRangeRecordCount(std::int32_t SessionID, std::int64_t TableRecordCount,
                                           const TCVXScanSearchCondition* RangeCondition1,
                                           const TCVXScanSearchCondition* RangeCondition2) override;
    bool CanInsertRecord(std::int32_t SessionID, const std::uint8_t* RecordBuffer) override;
    bool CanUpdateRecord(std::int32_t SessionID, const std::uint8_t* OldRecordBuffer,
                         const std::uint8_t* NewRecordBuffer) override;
    void InsertRecord(TCVXCursor& Cursor) override;
    void DeleteRecord(TCVXCursor& Cursor) override;
    void UpdateRecord(TCVXCursor& Cursor, bool BeforeNewRecordIsStored) override;
    std::uint64_t KeyFieldMask() override;
    std::int32_t GetMaxEntriesPerPage() override;
    bool ScanKeys(std::int32_t SessionID, const TKeyVisit& Visit, bool Backward = false) override;
    bool ScanEntries(std::int32_t SessionID, const TEntryVisit& Visit, bool Backward = false) override;
    bool CountWantedKeys(std::int32_t SessionID, const std::vector<std::int64_t>& Wanted,
                         const TWantedKeyVisit& Visit) override;
    bool KeySetRecordIDs(std::int32_t SessionID, TCVXBaseFieldType Type, const std::vector<std::int64_t>& Keys,
                         bool NullMeets, std::size_t Most, std::vector<TCVXPageItemID>& IDs) override;
    void GetRecordIDByIndexPosition(std::int32_t SessionID, const TCVXIndexPosition& IndexPos,
                                    TCVXPageItemID& RecordID) override;

    // Bytes of entries (and their order) a fill gathers and sorts at most;
    // records past them are inserted one by one. A setting for tests.
    static inline std::size_t BulkFillLimit = std::size_t(32) << 20;

    // The tree behind the object (after CreateIndex or OpenIndex).
    TCVXBTreeRecordIndex& Tree();

private:
    bool ReadRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID, std::uint8_t* RecordBuffer) override;
    TCVXReadAhead PrefetchRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID) override;
    void ReadRecordsAhead(std::int32_t SessionID, const TCVXPageItemID* RecordIDs, std::size_t Count) override;
    // Makes the tree object over the definition's page store.
    void Attach();
    // Every record of the scan into the (empty) tree.
    void Fill(ICVXTableScan& Records);
    std::int32_t RecordBufferSize() const;

    std::unique_ptr<TCVXBTreeRecordIndex> FTree;
    std::vector<std::uint8_t> FOldRecord;
    TCVXPageItemID FOldRecordID{-1, 0};
    bool FHasOldRecord = false;
    // The update in progress leaves this index's columns as they were: no
    // entry moves, and no copy of the old record is kept for the second call.
    bool FOldKeyUnchanged = false;
    // The update in progress changes this index's key (found by comparing
    // the stored and the new record): the tree takes it as known.
    bool FOldKeyDiffers = false;
    // The tree's view of a cursor's position cache during one navigation call.
    TCVXBTreePositionCache FBridgeCache;
};

class TCVXBTreeIndexFactory : public ICVXIndexFactory {
public:
    // Every index type is served by the B-tree.
    std::unique_ptr<TCVXIndex> NewIndex(TCVXBaseIndexManager& IndexManager, TCVXIndexType IndexType) override;
};

// Registers the program's one B-tree factory with SetIndexFactory.
void InstallBTreeIndexFactory();

}  // namespace dbengine
