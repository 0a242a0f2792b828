#pragma once
// TCVXDiskTableData: one table of a database file as the cursors see it. It
// owns the table's three internal files, which the table list points to:
// - the metadata file (page type 8): the field, index and constraint
//   definitions, then the roots of the record page index and of the BLOB page
//   index (-1 without a BLOB column), written whole and compressed with zlib
//   at level 1;
// - the most-updated file (page type 9), not compressed: the column count n
//   (32-bit), n last autoinc values (64-bit), the record manager's change
//   counter and the record count's low 32 bits (4 + 8n + 8 bytes);
// - the locks file (table and record locks of every session).
// While cursors have the table open it also owns the managers: field, index,
// constraint, record (TCVXDiskRecordManager) and BLOB (TCVXDiskBlobManager),
// and an in-memory store for the pages of temporary indexes.
//
// Record changes follow a fixed order: an insert writes the BLOBs, stores the
// record, then adds the index entries; an update removes the changed index
// entries, writes the BLOBs, stores the record and adds the new entries; a
// delete removes the BLOBs and the index entries, then the record. A change
// that fails or is refused outside a transaction and a batch update has its
// page changes cancelled, so no half of it (a BLOB, an index entry) survives
// into the next successful change; the counters go back with them.
//
// Record bitmap numbering: bit = PageNo * M + slot, M the slots per record
// page; the bitmap has (highest record page + 1) * M bits (1 without pages).
//
// In a multi-user database the reading operations hold an S table lock and
// re-read the most-updated file first; in a single-user one every lock is
// granted at once and IsRecordLocked answers True.
//
// Ownership: the database object owns this object; the disk database data,
// its page manager and lock manager outlive it. Every operation runs under
// the database object's lock.

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "dbengine/memory/CVXTemporaryEngine.h"
#include "dbengine/core/CVXDatabaseData.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/disk/CVXDiskBlobs.h"
#include "dbengine/disk/CVXDiskDatabaseData.h"
#include "dbengine/disk/CVXDiskRecords.h"
#include "dbengine/disk/CVXInternalFile.h"
#include "dbengine/disk/CVXTableLocks.h"

namespace dbengine {

// The most-updated file of a table with FieldCount columns holds this many bytes.
constexpr std::int32_t MostUpdatedFileSize(std::int32_t FieldCount) { return 4 + 8 * FieldCount + 8; }

class TCVXDiskTableData : public TCVXTableData {
public:
    // Disk is the database object and its open file; the file stays open
    // while this object lives.
    explicit TCVXDiskTableData(TCVXDiskDatabaseData& Disk);
    ~TCVXDiskTableData() override;

    // --- Managers -----------------------------------------------------------------
    void CreateRecordManager() override;
    void CreateIndexManager(const TCVXIndexDefs& IndexDefs) override;
    void ApplyChanges(std::int32_t SessionID, bool InTransaction) override;
    void CancelChanges(std::int32_t SessionID, bool InTransaction) override;

    // --- The table --------------------------------------------------------------
    // 20128 without columns. The files and the list entry reach the database
    // file together, or not at all.
    void CreateTable(TCVXCursor* Cursor, const TCVXFieldDefs& FieldDefs, const TCVXIndexDefs& IndexDefs,
                     const TCVXConstraintDefs& ConstraintDefs) override;
    void DeleteTable(TCVXCursor* Cursor, bool DesignMode) override;
    void EmptyTable(TCVXCursor* Cursor) override;
    void RenameTable(const rtl::String& NewTableName, TCVXCursor* Cursor) override;
    // 20242 for an exclusive cursor while other cursors have the table open;
    // 20208 / 20209 when the table lock is refused (nothing stays open then).
    void OpenTable(TCVXCursor& Cursor) override;
    void CloseTable(TCVXCursor& Cursor) override;
    void RenameField(const rtl::String& FieldName, const rtl::String& NewFieldName) override;
    void AddIndex(TCVXIndexDef& IndexDef, TCVXCursor* Cursor) override;
    void DeleteIndex(std::int32_t IndexID, TCVXCursor* Cursor) override;

    // --- Bit numbers of record ids ----------------------------------------------
    std::int64_t GetRecordBitmapSize(std::int32_t SessionID) override;
    std::int64_t RecordIDToBitNo(const TCVXPageItemID& RecordID) override;
    TCVXPageItemID BitNoToRecordID(std::int64_t BitNo) override;
    void ClearBlobsCacheInRecordBuffer(std::uint8_t* Buffer) override;
    std::int32_t GetPageDataSize() const override;

    // --- Reading ------------------------------------------------------------------
    TCVXGetRecordResult GetRecordBuffer(TCVXCursor& Cursor, TCVXGetRecordMode GetRecordMode) override;
    bool Locate(TCVXCursor& Cursor, ICVXRecordCondition* SearchExpression) override;
    bool FindKey(TCVXCursor& Cursor, TCVXSearchCondition SearchCondition) override;
    void SetRecNo(TCVXCursor& Cursor, std::int64_t RecNo) override;
    std::int64_t GetRecNo(TCVXCursor& Cursor) override;
    void InternalSetRecNo(TCVXCursor& Cursor, std::int64_t RecNo) override;
    bool RecordIDsAtRecNos(TCVXCursor& Cursor, std::span<const std::int64_t> RecNos,
                           std::vector<TCVXPageItemID>& RecordIDs) override;
    void InternalRecordIDsAtRecNos(TCVXCursor& Cursor, std::span<const std::int64_t> RecNos,
                                   std::span<TCVXPageItemID> RecordIDs) override;
    std::int64_t InternalGetRecNo(TCVXCursor& Cursor) override;
    std::int64_t InternalGetRecordCount(TCVXCursor& Cursor) override;
    std::int64_t LastAutoincValue(std::int32_t FieldNo, TCVXBaseSession* Session) override;
    void Rollback(std::int32_t SessionID) override;

    // --- BLOB values ------------------------------------------------------------
    void WriteBLOBFieldToRecordBuffer(TCVXCursor& Cursor, std::int32_t FieldNo, rtl::TStream& BLOBStream) override;
    void ClearBLOBFieldInRecordBuffer(std::uint8_t* RecordBuffer, std::int32_t FieldNo) override;
    void ClearModifiedBLOBFieldsInRecordBuffer(std::uint8_t* RecordBuffer);
    // A stream over the field's value: empty for bomWrite, a NULL field or no
    // current record; else a copy of the stored value. 20149 for a block size 0.
    std::unique_ptr<rtl::TStream> InternalCreateBlobStream(TCVXCursor& Cursor, bool ToInsert, std::int32_t FieldNo,
                                                           TCVXBLOBOpenMode OpenMode) override;
    // The field's stored bytes in RecordBuffer (no copy: they stay the field's
    // cached value until FreeDirectBlobData or the record is written).
    void GetDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                           TCVXPartialTemporaryBLOBDescriptor& BLOBDescriptor, std::uint8_t*& pBlobData) override;
    // A new value of the field in RecordBuffer from a copy of the stored
    // bytes, written with the record.
    void SetDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                           TCVXPartialTemporaryBLOBDescriptor& BLOBDescriptor, std::uint8_t*& pBlobData) override;
    // Drops the field's cached value unless it is modified; pBlobData is
    // cleared.
    void FreeDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                            TCVXPartialTemporaryBLOBDescriptor& BLOBDescriptor, std::uint8_t*& pBlobData) override;

    // --- Record changes -----------------------------------------------------------
    bool InsertRecord(TCVXCursor& Cursor) override;
    bool DeleteRecord(TCVXCursor& Cursor) override;
    bool UpdateRecord(TCVXCursor& Cursor) override;
    // UpdateRecord for a caller that holds the database's lock already (a
    // cursor's post): the lock is not taken once more per row.
    bool UpdateRecordLocked(TCVXCursor& Cursor);

    // SET To = From + Add for INTEGER fields (numbers of the table's fields):
    // the sum wraps in 32 bits and a NULL From gives NULL, as the expression
    // computes it. With Set, SET To = Add (NULL with Null) for every row, From
    // unused: a constant or a parameter.
    struct TStoredIncrement {
        std::int32_t From = -1, To = -1;
        std::int32_t Add = 0;
        bool Set = false, Null = false;
    };
    // Makes the increments (each computed from the record as it was) in every
    // record of Rows on its stored bytes, leaving what UpdateRecord leaves for
    // such a change (the same stored records, counters and most-updated file;
    // the change applied unless a batch or a transaction keeps it), without
    // reading each record into a buffer and writing it back whole: records
    // next to each other on a page take the page once. Only a change that
    // leaves every index key and every constraint as it was is made so:
    // False, with nothing changed, in a multi-user database, for a cursor
    // keeping a record bitmap, when an index key has a field set or a
    // CHECK constraint is defined, and when a record is not stored or the
    // table's NOT NULL or primary key constraints refuse one. The caller
    // then changes the rows one by one, and meets the refusal itself. A
    // failure raises with no record changed. A record whose new values are
    // the ones it holds is left as stored (its page not written for it, the
    // table's state not moved), as a post that finds the record unchanged
    // leaves it.
    bool IncrementStoredRecords(TCVXCursor& Cursor, std::span<const TCVXPageItemID> Rows,
                                std::span<const TStoredIncrement> Increments);
    // Records IncrementStoredRecords changed, on this thread (a measure for tests).
    static inline thread_local std::int64_t StoredIncrements = 0;
    // Deletes the records of Rows in their order as DeleteRecord deletes
    // each (index entries, slot, counters, the most-updated file once at the
    // end), reading each straight from its page, which consecutive records
    // share: the page index takes a page's new count once for them. Only in
    // a database of one user, for a table without BLOB fields and a cursor
    // without a record bitmap (0 otherwise). Stops before a record that is
    // not stored; returns how many it deleted, the caller deletes the rest
    // one by one (and meets the missing record itself). On a throw the rows
    // before the failing one stay deleted within a batch or a transaction,
    // which the caller ends or cancels; otherwise the change is cancelled.
    // Deleted, when given, is handed each record (memory form, the cursor's
    // record size) once it is gone, for the caller to put back if need be.
    // Within a transaction a failure leaves every record that stays with all
    // its index entries (entries taken off ahead of their records go back).
    std::size_t DeleteStoredRecords(TCVXCursor& Cursor, std::span<const TCVXPageItemID> Rows,
                                    const std::function<void(const std::uint8_t* Record)>& Deleted = {});
    // Records DeleteStoredRecords deleted, on this thread (a measure for tests).
    static inline thread_local std::int64_t StoredDeletes = 0;

    // --- Locks ------------------------------------------------------------------------
    bool LockTable(std::int32_t SessionID, TCVXLockType LockType, std::int32_t TryCount, std::int32_t Delay,
                   bool AllowXIRWAfterSIRW = false);
    bool UnlockTable(std::int32_t SessionID, TCVXLockType LockType, bool IgnoreIfNoLock = false);
    bool LockRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID, std::int32_t TryCount,
                    std::int32_t Delay);
    bool UnlockRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID);
    bool IsRecordLocked(std::int32_t SessionID, const TCVXPageItemID& RecordID);

    // 20176 when the table is not open.
    void LoadMostUpdated(std::int32_t SessionID);
    // LoadMostUpdated, unless the values in memory are already what the
    // session would read: in a database of one user, when this session was the
    // last to load or write them and no page changes of any session were
    // committed, cancelled or released since. A bulk insert then reads the
    // file's head once, not once per record.
    void RefreshMostUpdated(std::int32_t SessionID);
    // The values in memory may differ from the file (a change stopped after
    // it moved a counter): the next refresh reads them again.
    void ForgetMostUpdated() { FMostUpdatedSession = NoMostUpdatedSession; }
    // A batch update of a cursor begins or ends: whether the table has BLOB
    // fields is looked at again on its next change.
    void ForgetBatchBlobFields() { FBatchBlobFields = -1; }

    std::int32_t TableID() const { return FTableID; }
    bool Exclusive() const { return FExclusive; }
    std::int32_t LastUsedTableState() const { return FLastUsedTableState; }
    TCVXDiskRecordManager* DiskRecordManager() const;
    TCVXDiskBlobManager* BlobManager() const { return FBlobManager.get(); }
    // The files' start pages while open (-1 otherwise).
    std::int32_t MetadataFilePageNo() const { return FTableMetadataFile.StartPageNo(); }
    std::int32_t MostUpdatedFilePageNo() const { return FTableMostUpdatedFile.StartPageNo(); }

private:
    void WriteMetadataFile(std::int32_t SessionID);
    void ReadMetadataFile(std::int32_t SessionID);
    void WriteMostUpdatedFile(std::int32_t SessionID);
    // After a stored update: writes the counters' file, or, within a batch
    // update of a database of one user, owes the write to the batch's end. The
    // counters in memory are then the truth for the session, and the write is
    // made before the table applies its changes and before anything reads the
    // file again; a cancel of the session's changes drops it with them. An
    // UPDATE of 10,000 rows writes the file once instead of 10,000 times.
    // Only an update may wait: it moves the change counter alone, never the
    // number of records, so no other path that applies the session's pages
    // could leave a wrong count in the file.
    void WriteMostUpdatedAfterUpdate(const TCVXCursor& Cursor, std::int32_t SessionID);
    void WriteOwedMostUpdated();
    void InitMostUpdatedFile(std::int32_t SessionID);
    void RepairRecordPageIndex(std::int32_t SessionID);
    // Field, temporary store, index, constraint, record and BLOB managers of
    // the loaded or given definitions.
    void CreateBlobManager();
    // A record page is taken as it is in a file older than 2.99 and while
    // the database is in repair mode.
    void SetRecordPageChecks();
    void FreeManagers();
    void CloseFiles();
    void OpenFirstCursor(TCVXCursor& Cursor);
    // Undoes a change that did not complete: the session's page changes
    // (outside a transaction and a batch update) and the counters.
    void UndoChange(TCVXCursor& Cursor, std::int32_t TableState, std::int64_t RecordCount);
    // Runs the steps of an insert or update (False: not stored), then writes
    // the most-updated file and applies; a refusal or failure is undone and
    // the cursor's buffer and position are as they were.
    // Runs Change with the table list locked, FIsChangingTableList set and
    // the cursor exclusive; all three are undone in every case.
    template <class F>
    void WithTableListLocked(TCVXCursor& Cursor, F&& Change);
    template <class F>
    // KeepsRecordCount: the change leaves the number of records alone (an
    // update), so the counters' write may wait for the batch's end. Steps
    // takes the session and whether the table has BLOB fields.
    bool RunChange(TCVXCursor& Cursor, bool KeepsRecordCount, F&& Steps);
    // Whether the table has BLOB fields; within a batch update (the rows of
    // one statement) the fields are looked at once, for the first row.
    bool BlobFieldsOf(const TCVXCursor& Cursor);
    // DeleteStoredRecords' work where every index is a B-tree of records:
    // the rows go a share at a time; each share's records are read, the
    // entries they make are taken off each index in its order, leaf by leaf,
    // and then the records are deleted. Returns how many it deleted;
    // Deleted and the failure rules as DeleteStoredRecords'.
    std::size_t DeleteStoredShares(TCVXCursor& Cursor, std::int32_t SessionID, std::span<const TCVXPageItemID> Rows,
                                   const std::function<void(const std::uint8_t* Record)>& Deleted);
    // Runs a reading operation under the S table lock in a multi-user database.
    class TReading;
    void SynchronizeTemporaryIndexes(TCVXCursor& Cursor);
    bool MultiUser() const { return LDisk.MultiUser; }
    static std::int32_t SessionOf(const TCVXCursor* Cursor);
    static bool InTransaction(const TCVXCursor* Cursor);

    TCVXDiskDatabaseData& LDisk;
    TCVXDiskPageManager& LPageManager;
    std::int32_t FTableID = 0;
    TCVXTableLocksFile FTableLocksFile;
    TCVXInternalDBTransactedAccessFile FTableMetadataFile;
    TCVXInternalDBTransactedAccessFile FTableMostUpdatedFile;
    std::unique_ptr<TCVXDiskBlobManager> FBlobManager;
    std::unique_ptr<TCVXTemporaryPageManager> FTemporaryPageStore;
    bool FExclusive = false;
    bool FIsChangingTableList = false;
    std::int32_t FLastUsedTableState = -1;
    std::vector<TCVXCursor*> FLockedCursors;
    // Whose view the most-updated values in memory are, and as of which
    // change generation of the page manager (see RefreshMostUpdated).
    static constexpr std::int32_t NoMostUpdatedSession = INT32_MIN;
    std::int32_t FMostUpdatedSession = NoMostUpdatedSession;
    std::uint64_t FMostUpdatedGeneration = 0;
    // The session whose batch update owes the counters' file its write.
    std::int32_t FMostUpdatedOwedBy = NoMostUpdatedSession;
    void RememberMostUpdated(std::int32_t SessionID);
    // The buffer RunChange keeps the record's bytes from before a change in,
    // lent to one change at a time: an UPDATE of many rows allocates it once.
    // A change made inside another finds it lent and takes a buffer of its own.
    std::vector<std::uint8_t> FSpareChangeCopy;
    // BlobFieldsOf's answer for the batch update under way (-1: not known).
    std::int8_t FBatchBlobFields = -1;
};

}  // namespace dbengine
