#pragma once
// The temporary storage engine: the process-wide database "TEMP" (where
// intermediate results and temporary tables live) and, through its page
// store alone, the temporary indexes of disk tables.
//
// Everything stays in memory up to a budget of one tenth of the free memory
// the engine's memory manager reports, taken once when a record store or page
// store is made (64-bit arithmetic throughout); what exceeds it goes to a
// temporary file of its own (TCVXSpillFile: private folder, encrypted with a
// key that exists only in memory, removed when the store goes). With
// DisableTempFiles nothing ever reaches a file.
//
// Records are fixed-size and append-only: record N (0-based) has the id
// {low 32 bits of N, bits 32-47 of N}. Records below the budget sit in the
// memory cache; record N >= budget lies at byte (N - budget) x record size of
// the record file. A table's BLOB values are items appended to its BLOB
// stream: a 20-byte TCVXPartialTemporaryBLOBDescriptor, then the stored bytes
// of the compressed value; the record keeps the item's 64-bit position.
// Records cannot be updated or deleted one by one.
//
// Page numbers of the page store: below the memory budget the memory page
// store chooses them (and reuses freed ones); from the budget on they count up
// and lie at byte PageNo x 4096 of the page file; file pages are not reused.

#include <cstdint>
#include <memory>

#include "dbengine/memory/CVXMemoryEngine.h"
#include "dbengine/memory/CVXSpillFile.h"

namespace dbengine {

class TCVXTemporaryRecordManager : public TCVXBaseRecordManager {
public:
    // 10124 for a record size of 0; RecordsPerPage 0 counts as 1. The cache
    // grows by AllocRecordsBy records, or by half of its size when that is
    // more, and never past the budget (unless DisableTempFiles).
    TCVXTemporaryRecordManager(std::int32_t RecordBufferSize, std::int32_t RecordsPerPage,
                               std::int32_t AllocRecordsBy, bool DisableTempFiles);
    ~TCVXTemporaryRecordManager() override;

    // Drops every record and frees the record file; the cache is freed too
    // unless it holds no more than one step (AllocRecordsBy records), which
    // the next records fill again.
    void Empty(std::int32_t SessionID) override;
    // Never raises: False when the record could not be kept.
    bool AddRecord(std::int32_t SessionID, const std::uint8_t* RecordBuffer, TCVXPageItemID& RecordID) override;
    // Records are append-only: False, nothing changes.
    bool UpdateRecord(std::int32_t SessionID, const std::uint8_t* RecordBuffer,
                      const TCVXPageItemID& RecordID) override;
    bool DeleteRecord(std::int32_t SessionID, TCVXPageItemID& RecordID) override;
    void GetRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo) override;
    int CompareRecordID(const TCVXPageItemID& RecordID1, const TCVXPageItemID& RecordID2) override;
    std::int64_t GetApproximateRecNo(std::int32_t SessionID, const TCVXPageItemID& RecordID) override;

    // Record N into Buffer (from the cache or the file).
    void ReadRecord(std::int64_t N, std::uint8_t* Buffer);

    std::int64_t MaxCachedRecordCount() const { return FMaxCachedRecordCount; }
    std::int64_t CachedRecordCount() const { return FCachedRecordCount; }
    std::int64_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
    // The record file (nullptr until the first record past the budget).
    TCVXSpillFile* RecordFile() const { return FTempPageFile.get(); }

private:
    void FlushTempPage();
    void FreeCache();

    std::int32_t FRecordsPerPage;
    std::int64_t FPageSize;
    std::int64_t FCachedRecordCount = 0;
    std::uint8_t* FCache = nullptr;
    std::int64_t FAllocatedRecordCount = 0;
    std::uint8_t* FTempPage = nullptr;
    std::int32_t FTempPageRecordCount = 0;
    std::unique_ptr<TCVXSpillFile> FTempPageFile;
    std::int64_t FMaxCachedRecordCount = 0;
    std::int32_t FAllocRecordsBy;
    bool FDisableTempFiles;
};

class TCVXTemporaryPageManager : public TCVXPageManager {
public:
    explicit TCVXTemporaryPageManager(bool DisableTempFiles);
    ~TCVXTemporaryPageManager() override;

    std::int32_t MaxMemoryPageCount() const { return FMaxMemoryPageCount; }
    std::int32_t AllocatedPageCount() const { return FAllocatedPageCount; }
    // Whether the session has page changes not yet applied.
    bool HasChanges(std::int32_t SessionID) const { return SessionHasChanges(SessionID); }
    // The page file (nullptr until the first page past the budget).
    TCVXSpillFile* PageFile() const { return FTempPageFile.get(); }

protected:
    void InternalAddPage(TCVXPage& Page) override;
    void InternalRemovePage(std::int32_t PageNo) override;
    bool InternalReadPage(TCVXPage& Page) override;
    void InternalWritePage(TCVXPage& Page) override;

private:
    bool IsMemoryPage(std::int32_t PageNo) const;
    bool IsAllocated(std::int32_t PageNo) const;

    TCVXBitsArray FAllocatedPageMap;
    std::int32_t FAllocatedPageCount = 0;
    std::unique_ptr<TCVXSpillFile> FTempPageFile;
    std::int32_t FMaxMemoryPageCount = 0;
    std::unique_ptr<TCVXMemoryPageManager> FMemoryPageManager;
    bool FDisableTempFiles;
};

// Final: cursors tell a temporary table by its exact type.
class TCVXTemporaryTableData final : public TCVXTableData {
public:
    TCVXTemporaryTableData(TCVXDatabaseData& DatabaseData, std::int32_t RecordsPerPage, std::int32_t AllocRecordsBy);
    ~TCVXTemporaryTableData() override;

    void CreateRecordManager() override;

    // 10132 without fields.
    void CreateTable(TCVXCursor* Cursor, const TCVXFieldDefs& FieldDefs, const TCVXIndexDefs& IndexDefs,
                     const TCVXConstraintDefs& ConstraintDefs) override;
    // Frees the table object unless DesignMode keeps it for open cursors.
    void DeleteTable(TCVXCursor* Cursor, bool DesignMode) override;
    // The records, the index entries and the BLOB values go; the table takes
    // new records and BLOB values afterwards.
    void EmptyTable(TCVXCursor* Cursor) override;
    void OpenTable(TCVXCursor& Cursor) override;
    void AddIndex(TCVXIndexDef& IndexDef, TCVXCursor* Cursor) override;
    void DeleteIndex(std::int32_t IndexID, TCVXCursor* Cursor) override;

    std::int64_t GetRecordBitmapSize(std::int32_t SessionID) override;
    std::int64_t RecordIDToBitNo(const TCVXPageItemID& RecordID) override;
    TCVXPageItemID BitNoToRecordID(std::int64_t BitNo) override;

    void WriteBLOBFieldToRecordBuffer(TCVXCursor& Cursor, std::int32_t FieldNo, rtl::TStream& BLOBStream) override;
    std::unique_ptr<rtl::TStream> InternalCreateBlobStream(TCVXCursor& Cursor, bool ToInsert, std::int32_t FieldNo,
                                                           TCVXBLOBOpenMode OpenMode) override;
    void GetDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                           TCVXPartialTemporaryBLOBDescriptor& Descriptor, std::uint8_t*& BlobData) override;
    // The new item's position goes into the cursor's current record buffer.
    void SetDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                           TCVXPartialTemporaryBLOBDescriptor& Descriptor, std::uint8_t*& BlobData) override;
    void FreeDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                            TCVXPartialTemporaryBLOBDescriptor& Descriptor, std::uint8_t*& BlobData) override;

    bool InsertRecord(TCVXCursor& Cursor) override;
    // InsertRecord for a caller that already holds the database's lock (a
    // cursor posting a row).
    bool InsertRecordLocked(TCVXCursor& Cursor);
    // Records are append-only: False, nothing changes.
    bool DeleteRecord(TCVXCursor& Cursor) override;
    bool UpdateRecord(TCVXCursor& Cursor) override;

    void InternalSetRecNo(TCVXCursor& Cursor, std::int64_t RecNo) override;
    std::int64_t InternalGetRecNo(TCVXCursor& Cursor) override;
    std::int64_t InternalGetRecordCount(TCVXCursor& Cursor) override;

    TCVXTemporaryRecordManager* TemporaryRecordManager() const;
    TCVXTemporaryPageManager* TemporaryPageManager() const { return FTempPageManager.get(); }
    rtl::TStream* BLOBFile() const { return FBLOBFile.get(); }

private:
    static std::int32_t SessionOf(const TCVXCursor* Cursor);
    void ApplyOutsideTransaction(const TCVXCursor* Cursor);
    void CreateBLOBFile();
    std::int64_t AppendItem(const TCVXPartialTemporaryBLOBDescriptor& Descriptor, rtl::TStream* Data,
                            std::int64_t DataPosition, const void* Bytes, std::int32_t SeekCode,
                            std::int32_t WriteCode);
    std::int64_t ItemPosition(const std::uint8_t* RecordBuffer, std::int32_t FieldNo) const;
    void SetItemPosition(std::uint8_t* RecordBuffer, std::int32_t FieldNo, std::int64_t Position) const;

    std::unique_ptr<rtl::TStream> FBLOBFile;
    std::unique_ptr<TCVXTemporaryPageManager> FTempPageManager;
    std::int32_t FRecordsPerPage;
    std::int32_t FAllocRecordsBy;
};

class TCVXTemporaryDatabaseData : public TCVXDatabaseData {
public:
    TCVXTemporaryDatabaseData();
    ~TCVXTemporaryDatabaseData() override;

    // A TCVXTemporaryTableData of 10 records per page whose record cache
    // grows by 1000 records, or by half of its size once that is more.
    TCVXTableData& CreateTableData(TCVXCursor& Cursor) override;
    std::int32_t GetNewObjectId() override;

private:
    std::int32_t FLastObjectID = 0;
};

}  // namespace dbengine
