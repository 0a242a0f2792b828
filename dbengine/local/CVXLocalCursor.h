#pragma once
// The local cursor: the engine's cursor over a table of the database object
// its local session holds ("MEMORY", "TEMP" or a disk file). It keeps its own
// copies of the table's definitions and record layout, and adds what the
// table object does not know: the multi-user protocol of record changes
// (table and record locks, re-reading the record to see changes made by other
// processes), the cursor's open BLOB streams and batch updates.
//
// Record changes never raise: their outcome is ErrorCode (0, or -1 adding
// failed, -2 updating failed, -3 deleting failed, -4 / -5 record modified by
// another process on update / delete, -6 / -7 record deleted by another
// process on update / delete, -8 see ErrorMessage, -9 / -10 update / delete in
// a temporary table, -12 record locked, -13 table locked). Locks are taken
// only for a disk table of a multi-user database:
// - edit: table lock (XIRW in a transaction, else SIRW) 900 tries 100 ms apart,
//   then the record lock 15 tries 100 ms apart; both stay until post or cancel;
// - post: table lock (XIRW in a transaction, else RW) up to 2250 attempts
//   40 ms apart, leaving the table object's lock while sleeping;
// - delete: the same table lock up to 900 attempts 100 ms apart (leaving the
//   table object's lock while sleeping), then the record lock 15 × 100 ms.
// The waits go through Sleeper, so tests can run them without waiting.
//
// Filters and Locate need the SQL engine's parser; it registers itself with
// SetCursorConditionParser (without one these raise 30040).
//
// Concurrency: table operations, opening and closing hold the database
// object's lock; record operations hold the table object's lock.
// Ownership: the table object is shared (a disk one is freed when its last
// cursor closes); the BLOB streams handed out are the cursor's.

#include <cstdint>
#include <functional>
#include <memory>

#include "dbengine/core/CVXCursor.h"
#include "dbengine/disk/CVXFileIO.h"
#include "dbengine/storage/CVXCompression.h"

namespace dbengine {

class TCVXDatabaseData;
class TCVXTableData;
class TCVXDiskTableData;
class TCVXLocalCursor;

// The SQL engine's conditions over a cursor's records.
class ICVXCursorConditionParser {
public:
    virtual ~ICVXCursorConditionParser() = default;
    virtual std::unique_ptr<ICVXRecordCondition> ParseForFilter(TCVXCursor& Cursor, const rtl::String& FilterText,
                                                                bool CaseInsensitive, bool PartialKey) = 0;
    virtual std::unique_ptr<ICVXRecordCondition> ParseForLocate(TCVXCursor& Cursor, const rtl::String& KeyFields,
                                                                const std::vector<const TCVXVariant*>& KeyValues,
                                                                bool CaseInsensitive, bool PartialKey) = 0;
    virtual std::unique_ptr<ICVXRecordCondition> ParseForIsAnyRecordMatchCondition(TCVXCursor& Cursor,
                                                                                   const rtl::String& FieldName,
                                                                                   TCVXDataOperator Operator,
                                                                                   const TCVXVariant& Value) = 0;
};
// The parser in use (not owned); nullptr: none.
void SetCursorConditionParser(ICVXCursorConditionParser* Parser);
ICVXCursorConditionParser* CursorConditionParser();

// Keeps cursors open while they are idle (the SQL engine keeps the base tables
// of a prepared query open between its runs). Before a cursor opens a table
// exclusively, or creates, drops, empties or renames it, the keeper closes the
// idle cursors it holds on a table of that name, so that such an operation
// never meets a cursor that only waits to be used again. Index changes and
// field renames ask the same: a kept cursor never goes on with old definitions.
class ICVXIdleCursorKeeper {
public:
    virtual ~ICVXIdleCursorKeeper() = default;
    virtual void ReleaseIdleCursors(const rtl::String& TableName) = 0;
};
// The keeper in use (not owned); nullptr: none.
void SetIdleCursorKeeper(ICVXIdleCursorKeeper* Keeper);

// The dataset layer's stream around a local BLOB stream. Releasing it frees
// the wrapper, which closes the field through the dataset (and so through
// InternalCloseBLOB).
class ICVXUserBLOBStream {
public:
    virtual ~ICVXUserBLOBStream() = default;
    virtual void Release() = 0;
};

// The stream handed out for a BLOB field of the current record.
class TCVXLocalBLOBStream : public TCVXStream {
public:
    TCVXLocalBLOBStream(std::unique_ptr<rtl::TStream> TemporaryStream, TCVXLocalCursor* Cursor,
                        TCVXBLOBOpenMode OpenMode, std::int32_t FieldNo);
    ~TCVXLocalBLOBStream() override;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    // 10115 "Cannot write to read only stream" on a bomRead stream.
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) override;
    // 10116 on a bomRead stream.
    void SetSize(std::int64_t NewSize) override;
    std::int64_t Size() override;

    bool Writes() const { return OpenMode == bomWrite || OpenMode == bomReadWrite; }

    TCVXBLOBOpenMode OpenMode;
    std::unique_ptr<rtl::TStream> TemporaryStream;
    ICVXUserBLOBStream* UserBLOBStream = nullptr;
    // The table field number.
    std::int32_t FieldNo;
    TCVXLocalCursor* Cursor;
    std::int64_t Position = 0;
};

class TCVXLocalCursor : public TCVXCursor {
public:
    TCVXLocalCursor();
    ~TCVXLocalCursor() override;

    void CreateTable(const TCVXFieldDefs& aFieldDefs, const TCVXIndexDefs& aIndexDefs,
                     const TCVXConstraintDefs& aConstraintDefs) override;
    // 20132 when the table does not exist.
    void DeleteTable() override;
    // 20133 when the table does not exist.
    void EmptyTable() override;
    // 20134 when the table does not exist; 30451 when another table has the
    // new name; 30452 when the name is exactly the same.
    void RenameTable(const rtl::String& NewTableName) override;
    void InternalInitFieldDefs() override;
    // 10028 when a memory or temporary table does not exist.
    void OpenTableByFieldDefs(const TCVXFieldDefs& aFieldDefs, const TCVXIndexDefs& aIndexDefs,
                              const TCVXConstraintDefs& aConstraintDefs) override;
    // Opens a given table object (a second cursor inside the engine).
    void OpenTable(TCVXTableData& aTableData);
    void CloseTable() override;
    void LockTableData() override;
    void UnlockTableData() override;
    bool LockTable(TCVXLockType LockType, std::int32_t TryCount, std::int32_t Delay,
                   bool AllowXIRWAfterSIRW) override;
    bool UnlockTable(TCVXLockType LockType, bool IgnoreIfNoLock) override;
    void RenameField(const rtl::String& FieldName, const rtl::String& NewFieldName) override;
    TCVXIndexDefs& GetIndexDefs() override;
    void AddIndex(TCVXIndexDef& IndexDef) override;
    void DeleteIndex(const rtl::String& Name) override;
    void DeleteAllIndexes() override;
    rtl::String FindOrCreateIndex(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                                  const rtl::TStringList& CaseSensitivityList, bool& IsCreated) override;
    bool IndexExists(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                     const rtl::TStringList& CaseSensitivityList) override;
    void CopyFieldValue(std::int32_t SrcFieldNo, bool DirectAccess, std::int32_t DestFieldNo,
                        TCVXCursor& DestCursor) override;
    void InternalInitRecord(std::uint8_t* RecordBuffer, bool InsertMode) override;
    void FreeRecordBuffer(std::uint8_t*& Buffer) override;
    std::int64_t GetRecordCount() override;
    TCVXGetRecordResult GetRecordBuffer(TCVXGetRecordMode GetRecordMode) override;
    bool ScanStoredRecords(const TStoredRecordVisit& Visit, TCVXGetRecordResult& Result) override;
    bool ScanIndexKeys(const rtl::String& IndexName, const TCVXIndex::TKeyVisit& Visit,
                       bool Backward = false) override;
    bool ScanIndexEntries(const rtl::String& IndexName, const TCVXIndex::TEntryVisit& Visit) override;
    bool CountIndexKeysWanted(const rtl::String& IndexName, const std::vector<std::int64_t>& Wanted,
                              const TCVXIndex::TWantedKeyVisit& Visit) override;
    bool GetViewRecordIDs(std::vector<TCVXPageItemID>& RecordIDs) override;
    bool GetKeyRecordIDs(std::int32_t FieldNo, const TCVXVariant& Key, std::vector<TCVXPageItemID>& RecordIDs) override;
    bool ShowKeyRecords(std::int32_t FieldNo, const TCVXVariant& Key) override;
    int ReadKeyRecord(std::int32_t FieldNo, const TCVXVariant& Key, std::uint8_t* Record) override;
    int ReadKeyRecord(TCVXKeyLookUp& LookUp, std::int32_t FieldNo, std::int64_t Key, std::uint8_t* Record) override;
    void SetRecNo(std::int64_t RecNo) override;
    bool RecordIDsAtRecNos(std::span<const std::int64_t> RecNos, std::vector<TCVXPageItemID>& RecordIDs) override;
    std::int64_t GetRecNo() override;
    int CompareRecordsOrder(const TCVXPageItemID& RecordID1, const TCVXPageItemID& RecordID2) override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalInsert() override {}
    void InternalEdit() override;
    void InternalCancel(bool ToInsert) override;
    void InternalPost(bool ToInsert) override;
    void InternalDelete() override;
    bool IsRecordLocked() override;
    void ApplyDistinct(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                       const rtl::TStringList& CaseSensitivityList) override;
    void ActivateFilters(const rtl::String& FilterText, bool CaseInsensitive, bool PartialKey) override;
    void DeactivateFilters() override;
    bool Locate(const rtl::String& KeyFields, const std::vector<const TCVXVariant*>& KeyValues,
                bool CaseInsensitive, bool PartialKey) override;
    bool FindKey(TCVXSearchCondition SearchCondition) override;
    bool IsAnyRecordMatchCondition(const rtl::String& FieldName, TCVXDataOperator Operator,
                                   const TCVXVariant& Value) override;
    rtl::TStream* InternalCreateBlobStream(bool ToInsert, bool ToEdit, std::int32_t FieldNo,
                                           TCVXBLOBOpenMode OpenMode, bool CanDoGetRecordBuffer) override;
    void InternalCloseBLOB(std::int32_t FieldNo) override;
    void ClearBLOBStreams(bool WriteOnly) override;
    std::int64_t LastAutoincValue(std::int32_t FieldNo) override;
    void BeginBatchUpdate() override;
    void EndBatchUpdate() override;
    void CancelBatchUpdate() override;
    bool CheckConstraints(bool ToInsert) override;

    TCVXTableData* TableData = nullptr;
    TCVXDatabaseData* DatabaseData = nullptr;
    // The waits between lock attempts (not owned).
    ICVXSleeper* Sleeper = &SystemSleeper();

    // The record id stored at BookmarkOffset of a cursor buffer.
    TCVXPageItemID BufferRecordID(const std::uint8_t* Buffer) const;
    void SetBufferRecordID(std::uint8_t* Buffer, const TCVXPageItemID& RecordID, std::uint8_t Flag) const;

private:
    // The session's database object, taken afresh (20151 without one).
    TCVXDatabaseData& SessionDatabase();
    TCVXTableData& CheckedTable(std::int32_t Code, const char* Message) const;
    // A disk table of a multi-user database: the record changes take locks.
    bool LocksNeeded() const;
    bool InTransaction() const;
    std::int32_t SessionID() const;
    bool IsTemporaryTable() const;
    // TableData as a disk table (nullptr for another kind), and whether it is
    // a temporary one; found once per table object, as rows ask per step.
    TCVXDiskTableData* DiskData() const {
        if (FKindOf != TableData) NoteTableKind();
        return FDiskData;
    }
    bool TemporaryData() const {
        if (FKindOf != TableData) NoteTableKind();
        return FTemporaryData;
    }
    void NoteTableKind() const;
    void ForgetTableKind();
    // Up to Attempts tries of the table lock, Delay ms apart; with
    // LeaveTableData the table object's lock is left while sleeping.
    bool TryTableLock(TCVXLockType LockType, std::int32_t Attempts, std::int32_t Delay, bool AllowXIRWAfterSIRW,
                      bool LeaveTableData);
    bool TryRecordLock(const TCVXPageItemID& RecordID, std::int32_t Attempts, std::int32_t Delay);
    void UnlockRecord(const TCVXPageItemID& RecordID);
    void ReplaceNamesByTableFields(rtl::TStringList& Names) const;
    void RefreshDefinitions();
    void FreeTableObjectIfUnused(TCVXTableData* Table);
    // The stored form of the current record read into Buffer (the cursor's
    // own buffer is left as it is); False when it cannot be read.
    bool ReReadCurrent(std::uint8_t* Buffer);
    void CloseAfterTableOperation();
    // The table object DiskData and TemporaryData describe.
    mutable const TCVXTableData* FKindOf = nullptr;
    mutable TCVXDiskTableData* FDiskData = nullptr;
    mutable bool FTemporaryData = false;
    // Runs a table operation (create, delete, empty, rename) with the database
    // locked and the cursor's table closed before and after, also on failure.
    void TableOperation(const std::function<void(TCVXDatabaseData&)>& Operation);
    // The table object of the cursor's table; NotFoundCode when the session
    // has no such table.
    TCVXTableData& ExistingTable(TCVXDatabaseData& db, std::int32_t NotFoundCode);
};

}  // namespace dbengine
