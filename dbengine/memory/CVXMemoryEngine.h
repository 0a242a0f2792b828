#pragma once
// The memory storage engine: the process-wide in-memory database "MEMORY".
// Records of a table sit in one growable block (record i at i x record size)
// with a deletion bitmap; a record's id is {index, 0}; indexes of records
// deleted below the last live one are never handed out again. Index pages
// live in a page store of 4096-byte pages in memory, which can be saved to a
// stream and loaded back. Nothing reaches a file.
//
// BLOB values: the record holds, at the field's memory offset, a pointer to a
// block of the engine memory manager laid out as NumBlocks (32-bit),
// UncompressedSize (64-bit) and the compressed block stream; a NULL value has
// a nil pointer and its null bit set. Every block belongs to exactly one
// owner: a stored record, or the cursor buffer it was written into until that
// buffer is stored. Storing a record gives the store its own copy of any block
// it does not own yet, so an edit that is never posted, or a buffer copied
// from another record, can never free a value a stored record still uses.
//
// Concurrency: no threads of its own; callers hold the database object's lock
// (the table operations that change indexes take it themselves).

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "dbengine/core/CVXDatabaseData.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/pages/CVXPage.h"
#include "dbengine/storage/CVXArrays.h"
#include "dbengine/storage/CVXCompression.h"

namespace dbengine {

// The direct BLOB operations' descriptor (declared with the table data) is
// also the 20-byte head of a BLOB item in a temporary table's BLOB file
// (little-endian, packed).
constexpr int kPartialTemporaryBLOBDescriptorSize = 20;
void EncodePartialBLOBDescriptor(const TCVXPartialTemporaryBLOBDescriptor& Descriptor, std::uint8_t* Out20);
TCVXPartialTemporaryBLOBDescriptor DecodePartialBLOBDescriptor(const std::uint8_t* In20);

// A BLOB value handed to a cursor: the compressed stream of the value over
// the stream holding its stored bytes, both owned. Writes and size changes
// mark it modified; an unmodified value is not stored again.
class TCVXBLOBValueStream : public TCVXStream {
public:
    TCVXBLOBValueStream(std::unique_ptr<rtl::TStream> Stored, const TCVXBLOBDescriptor& Descriptor, bool NewValue,
                        std::int32_t FieldNo, TCVXBLOBOpenMode OpenMode);
    ~TCVXBLOBValueStream() override;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;
    std::int64_t Size() override;

    TCVXCompressedBLOBStream& Value() { return *FValue; }
    rtl::TStream& Stored() { return *FStored; }
    std::int32_t FieldNo() const { return FFieldNo; }
    TCVXBLOBOpenMode OpenMode() const { return FOpenMode; }

private:
    std::unique_ptr<rtl::TStream> FStored;
    std::unique_ptr<TCVXCompressedBLOBStream> FValue;
    std::int32_t FFieldNo;
    TCVXBLOBOpenMode FOpenMode;
};

// The value stream to store: BLOBStream itself when it is one, else a new
// value of the column (made by NewValue) holding BLOBStream's bytes.
TCVXBLOBValueStream& BLOBValueOf(rtl::TStream& BLOBStream, std::unique_ptr<rtl::TStream>& Scratch,
                                 const std::function<std::unique_ptr<rtl::TStream>()>& NewValue);

// --- Record store ---------------------------------------------------------------------------

class TCVXMemoryRecordManager : public TCVXBaseRecordManager {
public:
    // 10011 for a record size of 0.
    TCVXMemoryRecordManager(std::int32_t RecordBufferSize, std::int32_t AllocRecordsBy);
    ~TCVXMemoryRecordManager() override;

    void Empty(std::int32_t SessionID) override;
    bool AddRecord(std::int32_t SessionID, const std::uint8_t* RecordBuffer, TCVXPageItemID& RecordID) override;
    bool UpdateRecord(std::int32_t SessionID, const std::uint8_t* RecordBuffer,
                      const TCVXPageItemID& RecordID) override;
    // The last record deleted: RecordID becomes the new last one.
    bool DeleteRecord(std::int32_t SessionID, TCVXPageItemID& RecordID) override;
    void GetRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo) override;
    int CompareRecordID(const TCVXPageItemID& RecordID1, const TCVXPageItemID& RecordID2) override;
    std::int64_t GetApproximateRecNo(std::int32_t SessionID, const TCVXPageItemID& RecordID) override;

    // The index of the RecNo-th live record (1-based); -1 outside 1..count.
    std::int64_t RecNoToIndex(std::int64_t RecNo) const;
    // The 1-based number of a live index among the live records; -1 at or past the capacity.
    std::int64_t IndexToRecNo(std::int64_t Index) const;
    bool IsDeleted(std::int64_t Index) const;
    // The stored record at an index (no checks).
    std::uint8_t* RecordAt(std::int64_t Index) const;

    std::int32_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
    std::int32_t FirstRecordID() const { return FFirstRecordID; }
    std::int32_t LastRecordID() const { return FLastRecordID; }
    bool NoRecordsDeleted() const { return FNoRecordsDeleted; }

private:
    void Grow();

    std::uint8_t* FRecordBuffer = nullptr;
    std::uint8_t* FDeleteFlagBuffer = nullptr;
    std::int32_t FAllocatedRecordCount = 0;
    std::int32_t FAllocRecordsBy;
    std::int32_t FFirstRecordID = 0;
    std::int32_t FLastRecordID = 0;
    std::uint8_t FBitsTable[256];
    bool FNoRecordsDeleted = true;
};

// --- Page store -------------------------------------------------------------------------------

class TCVXMemoryPageManager : public TCVXPageManager {
public:
    TCVXMemoryPageManager();
    ~TCVXMemoryPageManager() override;

    // FAllocatedPageCount, LastAllocatedPageNo, FAllocateBy (int32 each), page
    // size and header size (uint16), page count (int32), the page map (bit
    // array form), then FAllocatedPageCount pages. Codes 10362-10368 writing,
    // 10369-10375 reading. Loading replaces the store and the cache; it checks
    // every count against the stream before it allocates.
    void SaveToStream(rtl::TStream& Stream);
    void LoadFromStream(rtl::TStream& Stream);

    std::int32_t AllocatedPageCount() const { return FAllocatedPageCount; }
    std::int32_t GetLastAllocatedPageNo() const { return LastAllocatedPageNo; }
    bool IsAllocated(std::int32_t PageNo) const;

    // The storage operations, for the temporary page store that keeps its
    // memory pages here.
    void AddPageStorage(TCVXPage& Page) { InternalAddPage(Page); }
    void RemovePageStorage(std::int32_t PageNo) { InternalRemovePage(PageNo); }
    bool ReadPageStorage(TCVXPage& Page) { return InternalReadPage(Page); }
    void WritePageStorage(TCVXPage& Page) { InternalWritePage(Page); }

protected:
    void InternalAddPage(TCVXPage& Page) override;
    void InternalRemovePage(std::int32_t PageNo) override;
    // Pages keep buffers of their own: a session's changes reach the store only
    // when they are applied.
    bool InternalReadPage(TCVXPage& Page) override;
    void InternalWritePage(TCVXPage& Page) override;

private:
    void FreeDataPtrs();

    TCVXBitsArray FAllocatedPageMap;
    std::int32_t FAllocatedPageCount = 0;
    std::int32_t FAllocateBy = 50;
    std::int32_t LastAllocatedPageNo = -1;
    std::vector<std::uint8_t*> FDataPtrs;
};

// --- Table ------------------------------------------------------------------------------------------

class TCVXMemoryTableData : public TCVXTableData {
public:
    TCVXMemoryTableData(TCVXDatabaseData& DatabaseData, std::int32_t AllocRecordsBy);
    ~TCVXMemoryTableData() override;

    void CreateRecordManager() override;
    // Only primary key, unique, not-null and check constraints: 30040 otherwise.
    void CreateConstraintManager(const TCVXConstraintDefs& ConstraintDefs) override;

    // 10025 without fields.
    void CreateTable(TCVXCursor* Cursor, const TCVXFieldDefs& FieldDefs, const TCVXIndexDefs& IndexDefs,
                     const TCVXConstraintDefs& ConstraintDefs) override;
    // Frees the table object (through the database) unless DesignMode keeps it
    // for open cursors: nothing may touch it afterwards.
    void DeleteTable(TCVXCursor* Cursor, bool DesignMode) override;
    void EmptyTable(TCVXCursor* Cursor) override;
    void OpenTable(TCVXCursor& Cursor) override;
    void AddIndex(TCVXIndexDef& IndexDef, TCVXCursor* Cursor) override;
    void DeleteIndex(std::int32_t IndexID, TCVXCursor* Cursor) override;

    std::int64_t GetRecordBitmapSize(std::int32_t SessionID) override;
    std::int64_t RecordIDToBitNo(const TCVXPageItemID& RecordID) override;
    TCVXPageItemID BitNoToRecordID(std::int64_t BitNo) override;
    // A value written into the cursor's buffer and never stored goes when a
    // record read replaces it.
    TCVXGetRecordResult GetRecordBuffer(TCVXCursor& Cursor, TCVXGetRecordMode GetRecordMode) override;

    void WriteBLOBFieldToRecordBuffer(TCVXCursor& Cursor, std::int32_t FieldNo, rtl::TStream& BLOBStream) override;
    void ClearBLOBFieldInRecordBuffer(std::uint8_t* RecordBuffer, std::int32_t FieldNo) override;
    std::unique_ptr<rtl::TStream> InternalCreateBlobStream(TCVXCursor& Cursor, bool ToInsert, std::int32_t FieldNo,
                                                           TCVXBLOBOpenMode OpenMode) override;
    // A copy of the stored bytes (a zero descriptor and nullptr for NULL);
    // FreeDirectBlobData releases it.
    void GetDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                           TCVXPartialTemporaryBLOBDescriptor& Descriptor, std::uint8_t*& BlobData) override;
    void SetDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                           TCVXPartialTemporaryBLOBDescriptor& Descriptor, std::uint8_t*& BlobData) override;
    void FreeDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                            TCVXPartialTemporaryBLOBDescriptor& Descriptor, std::uint8_t*& BlobData) override;

    bool InsertRecord(TCVXCursor& Cursor) override;
    bool DeleteRecord(TCVXCursor& Cursor) override;
    bool UpdateRecord(TCVXCursor& Cursor) override;

    void InternalSetRecNo(TCVXCursor& Cursor, std::int64_t RecNo) override;
    std::int64_t InternalGetRecNo(TCVXCursor& Cursor) override;
    std::int64_t InternalGetRecordCount(TCVXCursor& Cursor) override;
    std::int64_t LastAutoincValue(std::int32_t FieldNo, TCVXBaseSession* Session) override;

    // The memory pages' data size: the search weighs index ranges against
    // full scans here as on disk.
    std::int32_t GetPageDataSize() const override {
        return FMemoryPageManager ? FMemoryPageManager->PageDataSize() : 0;
    }
    TCVXMemoryPageManager& MemoryPageManager() const { return *FMemoryPageManager; }
    TCVXMemoryRecordManager* MemoryRecordManager() const;
    // BLOB blocks written into cursor buffers and not stored yet.
    std::size_t PendingBlobCount() const { return FPendingBlobs.size(); }

private:
    static std::int32_t SessionOf(const TCVXCursor* Cursor);
    static bool InTransaction(const TCVXCursor* Cursor);
    void ApplyOutsideTransaction(const TCVXCursor* Cursor);
    std::vector<std::int32_t> BlobFields() const;
    // The pointer slot of a BLOB field in a record buffer (unaligned: read
    // and written byte-wise).
    class TBlobSlot {
    public:
        explicit TBlobSlot(std::uint8_t* At) : FAt(At) {}
        operator void*() const {
            void* p;
            std::memcpy(&p, FAt, sizeof p);
            return p;
        }
        TBlobSlot& operator=(void* p) {
            std::memcpy(FAt, &p, sizeof p);
            return *this;
        }

    private:
        std::uint8_t* FAt;
    };
    TBlobSlot BlobPointer(std::uint8_t* RecordBuffer, std::int32_t FieldNo) const;
    void* BlobPointer(const std::uint8_t* RecordBuffer, std::int32_t FieldNo) const;
    // A copy of Buffer whose BLOB pointers are blocks the store may own:
    // pending blocks move over (Moved), the blocks OldStored owns in the same
    // field stay, others are copied (Copied).
    std::vector<std::uint8_t> StoredForm(const std::uint8_t* Buffer, std::vector<void*>& Moved,
                                         std::vector<void*>& Copied, const std::uint8_t* OldStored = nullptr);
    void FreeBlocks(const std::vector<void*>& Blocks);
    void FreeStoredBlobs(const std::uint8_t* StoredRecord);
    // Points the cursor's buffer at the blocks of the stored record.
    void AdoptStoredBlobs(std::uint8_t* CursorBuffer, const std::uint8_t* StoredRecord);
    void* NewBlock(std::int32_t NumBlocks, std::int64_t UncompressedSize, std::int64_t StoredSize);

    std::unique_ptr<TCVXMemoryPageManager> FMemoryPageManager;
    std::int32_t FAllocRecordsBy;
    std::set<void*> FPendingBlobs;
};

// --- Database ------------------------------------------------------------------------------------

class TCVXMemoryDatabaseData : public TCVXDatabaseData {
public:
    TCVXMemoryDatabaseData();
    // Deletes every table.
    ~TCVXMemoryDatabaseData() override;

    // Session id 0.
    void ConnectSession(TCVXBaseSession& Session) override;
    // A TCVXMemoryTableData growing by 1000 records.
    TCVXTableData& CreateTableData(TCVXCursor& Cursor) override;
    // 1, 2, 3 ... under the lock.
    std::int32_t GetNewObjectId() override;

private:
    std::int32_t FLastObjectID = 0;
};

}  // namespace dbengine
