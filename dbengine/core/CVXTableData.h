#pragma once
// The engine-side object of one open table of one database, and the abstract
// record manager it reads and writes records through.
//
// TCVXTableData owns the table's field, index, constraint and record managers
// and knows every cursor that has the table open. It carries out for those
// cursors what touches records and indexes: navigation in index or physical
// order, Locate and FindKey, record counts and numbers, and the same in a
// restricted view (filter, range, DISTINCT), which it answers from the
// cursor's record bitmap once that is built. Storage engines derive from it
// and supply the operations that are pure virtual here.
//
// The search of a restricted view gathers the view's conditions as key
// conditions on indexes and expressions, merges them and chooses by estimated
// pages read between a scan in the cursor's order and an index range scan
// (CVXTableData_search.cpp). Locate, FindKey and FindOrCreateIndex leave the
// cursor where it was when they find nothing or fail.
//
// Concurrency: Lock and Unlock take the database object's lock, which every
// operation on records, indexes and positions holds.
// Ownership: the database object owns its table objects; a table object owns
// its managers and never its cursors.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "dbengine/core/CVXConstraintManager.h"
#include "dbengine/core/CVXCursor.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXIndexManager.h"
#include "dbengine/storage/CVXScanConditions.h"
#include "dbengine/storage/CVXSessionChanges.h"
#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXTypes.h"
#include "platform/rtl/Classes.h"

namespace dbengine {

class TCVXDatabaseData;
class TCVXRecordBitmap;

// The stored form of a BLOB value as the direct BLOB operations pass it: its
// block count, its plain length and the number of stored bytes.
struct TCVXPartialTemporaryBLOBDescriptor {
    std::int32_t NumBlocks = 0;
    std::int64_t UncompressedSize = 0;
    std::int64_t CompressedSize = 0;
};

// Reads and writes the records of one table; each storage engine has its own.
// Every record added, updated or deleted raises TableState by one.
// A record looked for again and again by a whole-number key of a unique
// single-column index (a correlated subquery tied to its enclosing row by
// such a key, one lookup per outer row): the index definition's place, the
// key's place in a key record kept here and the search's condition are
// found once (TCVXTableData::PrepareKeyLookUp), and each lookup checks that
// the definition there is still such an index on the same field of the same
// cursor and session before it is used, so that a dropped or changed index,
// another cursor or another session has the caller look the key up anew.
// The definitions are walked for that only when the table's definition
// generation moved since they were last found to fit (Generation).
struct TCVXKeyLookUp {
    const TCVXCursor* Cursor = nullptr;
    // The table it was made ready on (a cursor may be opened anew on another).
    const TCVXTableData* Table = nullptr;
    std::int32_t SessionID = -1;
    std::int32_t FieldNo = -1;
    // The key field's type and place in the memory record, as prepared.
    TCVXBaseFieldType KeyType = bftUnknown;
    std::int32_t KeyOffset = -1;
    std::int64_t KeyLow = 0, KeyHigh = 0;
    // The index definition, its number among the table's definitions and
    // its object id (a definition found there again with the same address
    // and id is the same index of the same column).
    const TCVXIndexDef* Def = nullptr;
    std::int32_t DefNo = -1;
    std::int32_t ObjectID = -1;
    // The table's DefinitionGeneration when the field and the index were
    // last found as prepared (0: not yet).
    std::uint64_t Generation = 0;
    // An equality on one key column; its key record is owned (zeroed but
    // for the key field, written anew by each lookup).
    TCVXScanSearchCondition Condition;
    // A run of equal entries the leaf does not settle as one (a key at its end).
    std::vector<TCVXPageItemID> RunIDs;
};

class TCVXBaseRecordManager {
public:
    virtual ~TCVXBaseRecordManager() = default;

    virtual void Empty(std::int32_t SessionID) = 0;
    virtual bool AddRecord(std::int32_t SessionID, const std::uint8_t* RecordBuffer, TCVXPageItemID& RecordID) = 0;
    virtual bool UpdateRecord(std::int32_t SessionID, const std::uint8_t* RecordBuffer,
                              const TCVXPageItemID& RecordID) = 0;
    virtual bool DeleteRecord(std::int32_t SessionID, TCVXPageItemID& RecordID) = 0;
    // grmCurrent reads RecordID (grrError when it is gone); grmNext / grmPrior
    // move in physical order from it, or from before the first / after the
    // last record; grrEOF / grrBOF leave the position after the last / before
    // the first. The record goes into RecordBuffer (memory form).
    virtual void GetRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo) = 0;
    // Steps forward in physical order from NavigationInfo's position as
    // grmNext does, handing every record read to Visit (the record in
    // NavigationInfo.RecordBuffer, its id in NavigationInfo.RecordID) until
    // Visit answers False (the position then stays on that record) or a step
    // answers other than grrOK. Base: one GetRecordBuffer call a record; a
    // store may read a page's records in one go instead.
    virtual void ScanForward(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo,
                             const std::function<bool()>& Visit);
    // As ScanForward, but hands Visit each record as it is stored (the field
    // manager's disk form, valid only during the call; its id in
    // NavigationInfo.RecordID) instead of reading it into the buffer. False
    // (nothing visited) when the store keeps no such form: the caller then
    // reads the records with ScanForward.
    virtual bool ScanStoredForward(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo,
                                   const std::function<bool(const std::uint8_t* StoredRecord)>& Visit) {
        (void)SessionID;
        (void)NavigationInfo;
        (void)Visit;
        return false;
    }
    // Hands Visit the record RecordID as it is stored (the field manager's
    // disk form, valid only during the call) instead of reading it into a
    // buffer. False, with nothing visited, when the store keeps no such form
    // or the record cannot be read there: the caller then reads it with
    // GetRecordBuffer (which tells which).
    virtual bool ReadStoredRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                                  const std::function<void(const std::uint8_t* StoredRecord)>& Visit) {
        (void)SessionID;
        (void)RecordID;
        (void)Visit;
        return false;
    }
    // As ReadStoredRecord, for a Visit that only reads the bytes it is handed
    // (it calls nothing of the store or of the page manager): a store may
    // keep the record's page from one such read to the next, so that
    // lookups coming back to a page while the table stays as it was fetch
    // it once.
    virtual bool ReadStoredRecordOnly(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                                      const std::function<void(const std::uint8_t* StoredRecord)>& Visit) {
        return ReadStoredRecord(SessionID, RecordID, Visit);
    }
    // Negative, 0 or positive in physical order.
    virtual int CompareRecordID(const TCVXPageItemID& RecordID1, const TCVXPageItemID& RecordID2) = 0;
    // An estimate, for costs only.
    virtual std::int64_t GetApproximateRecNo(std::int32_t SessionID, const TCVXPageItemID& RecordID) = 0;
    // A hint that RecordID is about to be read: a store may start bringing
    // its bytes into the processor's cache. Changes nothing; answers where
    // the record lies (see TCVXReadAhead).
    virtual TCVXReadAhead PrefetchRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID) {
        (void)SessionID;
        (void)RecordID;
        return TCVXReadAhead::InMemory;
    }
    // A hint that the Count records are read next, in this order: a store
    // may read the pages of those only in its file ahead, in one request.
    // Changes nothing a reader sees, raises nothing.
    virtual void ReadRecordsAhead(std::int32_t SessionID, const TCVXPageItemID* RecordIDs, std::size_t Count) {
        (void)SessionID;
        (void)RecordIDs;
        (void)Count;
    }
    // While at least one BeginHeldReads has no EndHeldReads yet, a store may
    // keep the page of the record ReadStoredRecord read last, so that reads
    // of records lying side by side (an index walked in the order the
    // records were stored) fetch their page once. The caller changes nothing
    // of the table meanwhile; EndHeldReads gives the page back.
    virtual void BeginHeldReads() {}
    virtual void EndHeldReads() {}

    std::int64_t RecordCount = 0;
    std::int32_t TableState = 0;
    std::int32_t RecordBufferSize = 0;
};

// Reads of stored records that may keep their last page between them
// (BeginHeldReads to EndHeldReads), ended on every path.
class TCVXHeldRecordReads {
public:
    explicit TCVXHeldRecordReads(TCVXBaseRecordManager& RecordManager) : FRecordManager(RecordManager) {
        RecordManager.BeginHeldReads();
    }
    ~TCVXHeldRecordReads() { FRecordManager.EndHeldReads(); }
    TCVXHeldRecordReads(const TCVXHeldRecordReads&) = delete;
    TCVXHeldRecordReads& operator=(const TCVXHeldRecordReads&) = delete;

private:
    TCVXBaseRecordManager& FRecordManager;
};

class TCVXTableData {
public:
    explicit TCVXTableData(TCVXDatabaseData& DatabaseData);
    // Frees the field, index, constraint and record managers, in this order.
    virtual ~TCVXTableData();
    TCVXTableData(const TCVXTableData&) = delete;
    TCVXTableData& operator=(const TCVXTableData&) = delete;

    // --- Managers -----------------------------------------------------------------
    virtual void CreateRecordManager() = 0;
    // Copies of the definitions, each with a new object id (in definition
    // order), laid out; the autoinc values start again.
    virtual void CreateFieldManager(const TCVXFieldDefs& FieldDefs);
    virtual void CreateIndexManager(const TCVXIndexDefs& IndexDefs);
    // A foreign key or an unknown kind raises 30058. Each copy gets a new
    // object id and the table's name, then ids are linked and names filled.
    virtual void CreateConstraintManager(const TCVXConstraintDefs& ConstraintDefs);
    // FieldValuesOffset and RecordSize of the cursor; 10131 for a table
    // without fields.
    virtual void InitCursorRecordSize(TCVXCursor& Cursor);

    // Outside a transaction, the session's page changes are applied (thrown away).
    virtual void ApplyChanges(std::int32_t SessionID, bool InTransaction);
    virtual void CancelChanges(std::int32_t SessionID, bool InTransaction);

    // --- The table --------------------------------------------------------------
    virtual void CreateTable(TCVXCursor* Cursor, const TCVXFieldDefs& FieldDefs, const TCVXIndexDefs& IndexDefs,
                             const TCVXConstraintDefs& ConstraintDefs) = 0;
    // 20017 while a cursor has the table open, unless DesignMode.
    virtual void DeleteTable(TCVXCursor* Cursor, bool DesignMode);
    // Autoinc values start again; every index is emptied (session -2 without a cursor).
    virtual void EmptyTable(TCVXCursor* Cursor);
    // 10150 while a cursor has the table open.
    virtual void RenameTable(const rtl::String& NewTableName, TCVXCursor* Cursor);
    virtual void OpenTable(TCVXCursor& Cursor);
    // A derived engine frees the table object through its database object
    // when the last cursor is gone (nothing may touch it afterwards).
    virtual void CloseTable(TCVXCursor& Cursor);
    // 30343 when no field has the name, 30344 when the new one is taken.
    virtual void RenameField(const rtl::String& FieldName, const rtl::String& NewFieldName);
    // Builds the index; a stored index of a stored cursor also gets its
    // primary-key or unique constraint.
    virtual void AddIndex(TCVXIndexDef& IndexDef, TCVXCursor* Cursor);
    virtual void DeleteIndex(std::int32_t IndexID, TCVXCursor* Cursor);

    // --- Bit numbers of record ids ----------------------------------------------
    virtual std::int64_t GetRecordBitmapSize(std::int32_t SessionID) = 0;
    virtual std::int64_t RecordIDToBitNo(const TCVXPageItemID& RecordID) = 0;
    virtual TCVXPageItemID BitNoToRecordID(std::int64_t BitNo) = 0;
    virtual void ClearBlobsCacheInRecordBuffer(std::uint8_t* Buffer) { (void)Buffer; }
    // Bytes of record or index data a page holds, for the search's cost
    // estimates; 0 when the store has no pages (no index range is then chosen
    // by cost).
    virtual std::int32_t GetPageDataSize() const { return 0; }

    // --- Navigation ---------------------------------------------------------------
    // The current, next or previous record into the cursor's current record
    // buffer. grrEOF on an empty table; in a restricted view next and prior
    // find the next visible record, and a current record outside the view is
    // grrError. Only filters and DISTINCT make a step a search: in a view
    // restricted by a range alone, next and prior step through the index and
    // stop at the range's far bound (the search only starts the view and
    // brings back a cursor that stood outside it).
    virtual TCVXGetRecordResult GetRecordBuffer(TCVXCursor& Cursor, TCVXGetRecordMode GetRecordMode);
    // Where a cursor stands after its record is deleted: the next record of
    // the view, else the prior one (read into Scratch); false when neither
    // exists. The cursor keeps its position and buffer.
    bool FindNeighbourOfDeleted(TCVXCursor& Cursor, std::uint8_t* Scratch, TCVXPageItemID& Neighbour);
    // The first record of the view matching SearchExpression (10272 without
    // one): the cursor stands on it and has read it.
    virtual bool Locate(TCVXCursor& Cursor, ICVXRecordCondition* SearchExpression);
    // The first record of the view whose key on the cursor's index compares
    // with the cursor's key buffer as SearchCondition says (KeyFieldCount
    // columns): the cursor stands on it without reading it. 20258 without an
    // active index.
    virtual bool FindKey(TCVXCursor& Cursor, TCVXSearchCondition SearchCondition);

    // --- BLOB values ------------------------------------------------------------
    virtual void WriteBLOBFieldToRecordBuffer(TCVXCursor& Cursor, std::int32_t FieldNo, rtl::TStream& BLOBStream) = 0;
    virtual void ClearBLOBFieldInRecordBuffer(std::uint8_t* RecordBuffer, std::int32_t FieldNo) {
        (void)RecordBuffer;
        (void)FieldNo;
    }
    // ClearBLOBFieldInRecordBuffer for every BLOB field.
    virtual void ClearBLOBFieldsInRecordBuffer(std::uint8_t* RecordBuffer);
    virtual std::unique_ptr<rtl::TStream> InternalCreateBlobStream(TCVXCursor& Cursor, bool ToInsert,
                                                                   std::int32_t FieldNo, TCVXBLOBOpenMode OpenMode) = 0;
    // A BLOB value as one block of its stored bytes, for copying values
    // between tables without decompressing them. Get exposes the value of the
    // field in RecordBuffer (a NULL field: a zeroed descriptor and nullptr);
    // Set gives the field a new value from such a block (CompressedSize 0:
    // NULL); Free releases what Get handed out. An engine without them
    // raises 30040.
    virtual void GetDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                                   TCVXPartialTemporaryBLOBDescriptor& BLOBDescriptor, std::uint8_t*& pBlobData);
    virtual void SetDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                                   TCVXPartialTemporaryBLOBDescriptor& BLOBDescriptor, std::uint8_t*& pBlobData);
    virtual void FreeDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                                    TCVXPartialTemporaryBLOBDescriptor& BLOBDescriptor, std::uint8_t*& pBlobData);

    // --- Record changes -----------------------------------------------------------
    virtual bool InsertRecord(TCVXCursor& Cursor) = 0;
    virtual bool DeleteRecord(TCVXCursor& Cursor) = 0;
    virtual bool UpdateRecord(TCVXCursor& Cursor) = 0;

    // --- Record numbers -----------------------------------------------------------
    // Moves to the RecNo-th record of the cursor's view, the number clamped to
    // 1..count; nothing on an empty view.
    virtual void SetRecNo(TCVXCursor& Cursor, std::int64_t RecNo);
    // 1-based number of the current record in the cursor's view and order; -1
    // before the first, after the last, or on an empty view.
    virtual std::int64_t GetRecNo(TCVXCursor& Cursor);
    // Moves the cursor to the RecNo-th record in physical order (1 <= RecNo <= count).
    virtual void InternalSetRecNo(TCVXCursor& Cursor, std::int64_t RecNo) = 0;
    // The ids of the records SetRecNo would move to for each of RecNos
    // (ascending), the cursor left where it was; only for a cursor whose view
    // is the whole table in physical order (no index, no restriction), else
    // False, as on an empty table.
    virtual bool RecordIDsAtRecNos(TCVXCursor& Cursor, std::span<const std::int64_t> RecNos,
                                   std::vector<TCVXPageItemID>& RecordIDs);
    // InternalSetRecNo's ids for many numbers in 1..count, ascending. By
    // default one InternalSetRecNo each; an engine whose positioning walks
    // from the start finds them all in one walk.
    virtual void InternalRecordIDsAtRecNos(TCVXCursor& Cursor, std::span<const std::int64_t> RecNos,
                                           std::span<TCVXPageItemID> RecordIDs);
    virtual std::int64_t InternalGetRecNo(TCVXCursor& Cursor) = 0;
    virtual std::int64_t InternalGetRecordCount(TCVXCursor& Cursor) = 0;
    virtual std::int64_t LastAutoincValue(std::int32_t FieldNo, TCVXBaseSession* Session) {
        (void)FieldNo;
        (void)Session;
        return 0;
    }
    // Rebuilds the temporary indexes of the session's cursors.
    virtual void Rollback(std::int32_t SessionID);

    // --- Operations of the base ------------------------------------------------------
    void Lock();
    void Unlock();
    void EmptyIndex(std::int32_t IndexID, std::int32_t SessionID);
    void DeleteAllIndexes(TCVXCursor* Cursor);
    void EmptyAllIndexes(std::int32_t SessionID);
    // The name of an index over the columns, a temporary one made when none
    // fits; the session's page changes are applied (cancelled on failure).
    rtl::String FindOrCreateIndex(TCVXCursor& Cursor, const rtl::TStringList& FieldNamesList,
                                  const rtl::TStringList& AscDescList, const rtl::TStringList& CaseSensitivityList,
                                  bool& IsCreated);
    bool IndexExists(TCVXCursor& Cursor, const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                     const rtl::TStringList& CaseSensitivityList);
    // True when the unique index already holds the new record's key.
    bool IsUniqueConstraintFailed(std::int32_t SessionID, std::int32_t IndexID, const std::uint8_t* NewRecordBuffer,
                                  const std::uint8_t* OldRecordBuffer, bool ToInsert,
                                  const TCVXPageItemID& CurrentRecordID);
    // The records of the cursor's view.
    std::int64_t GetRecordCount(TCVXCursor& Cursor);
    // TCVXCursor::ScanStoredRecords for a cursor on this table: only an
    // unrestricted view without an index, of a store that keeps a stored form.
    bool ScanStoredRecords(TCVXCursor& Cursor, const TCVXCursor::TStoredRecordVisit& Visit,
                           TCVXGetRecordResult& Result);
    // The same visit for only the records Marks shows (a record-id bitmap
    // of a view of this table, current), in the order of the stored pass,
    // each read by its id: a view of few of the table's records is read
    // without a step over the others. False, with nothing visited, where
    // the marks or the store allow no such reading; 10026 when a marked
    // record cannot be read after others were.
    bool ScanMarkedRecords(TCVXCursor& Cursor, const TCVXRecordBitmap& Marks,
                           const TCVXCursor::TStoredRecordVisit& Visit);
    // TCVXCursor::ScanIndexKeys for a cursor on this table: an unrestricted
    // view, a stored (not temporary) index.
    bool ScanIndexKeys(TCVXCursor& Cursor, const rtl::String& IndexName, const TCVXIndex::TKeyVisit& Visit,
                       bool Backward = false);
    // TCVXIndex::WalkLeadingRuns of a stored index of the cursor's table
    // (the view unrestricted), as ScanIndexKeys. False (nothing visited)
    // where that refuses, the table is shared with other processes, or the
    // index cannot walk its runs.
    bool WalkIndexLeadingRuns(TCVXCursor& Cursor, const rtl::String& IndexName, std::size_t ColumnBytes,
                              const TCVXIndex::TKeyVisit& Visit);
    // TCVXCursor::ScanIndexEntries for a cursor on this table, as ScanIndexKeys.
    bool ScanIndexEntries(TCVXCursor& Cursor, const rtl::String& IndexName, const TCVXIndex::TEntryVisit& Visit);
    // TCVXCursor::CountIndexKeysWanted for a cursor on this table, as ScanIndexKeys.
    bool CountIndexKeysWanted(TCVXCursor& Cursor, const rtl::String& IndexName, const std::vector<std::int64_t>& Wanted,
                              const TCVXIndex::TWantedKeyVisit& Visit);
    // TCVXCursor::GetViewRecordIDs for a cursor on this table: a restricted
    // view answers from its record bitmap (built when it is not current), an
    // unrestricted one from a walk of the stored records.
    bool GetViewRecordIDs(TCVXCursor& Cursor, std::vector<TCVXPageItemID>& RecordIDs);
    // The records of the cursor's view in the named index's order (from its
    // last entry back with Backward), each read once from the index's entry
    // (the cursor neither moves nor changes its index) and handed to Visit,
    // in a buffer of the cursor's record size with its id, when the cursor's
    // SQL filter holds for it, while Visit answers True. Budget (when not
    // negative) is the number of records read at most. Refused (nothing
    // read) when the view is restricted by more than the SQL filter, the
    // table is shared with other processes, or the index lists no entries.
    enum class TIndexWalk : std::uint8_t { Refused, Ended, OverBudget };
    using TIndexRecordVisit = std::function<bool(const std::uint8_t* Record, const TCVXPageItemID& RecordID)>;
    TIndexWalk WalkIndexRecords(TCVXCursor& Cursor, const rtl::String& IndexName, bool Backward, std::int64_t Budget,
                                const TIndexRecordVisit& Visit);
    // As WalkIndexRecords, but only through the range of the named index
    // that the SQL filter's conditions on it bound (an equality, a bound, or
    // a lower and an upper one), from its first entry (its last with
    // Backward): a range that starts past the index's first entries is not
    // read up to its start. Without such conditions the whole index is
    // walked (WalkIndexRecords). Each record of the range is still tested
    // against the whole filter. The budget is Budget(Searched, Ranged):
    // Searched about how many records the table's own search of the filter
    // reads through the range it chooses (-1 when it reads every record, 0
    // when it reads a union of ranges or no record can match), Ranged
    // whether the walk has a range of its own on the index; a negative
    // budget refuses the walk (nothing read).
    using TRangeWalkBudget = std::function<std::int64_t(std::int64_t Searched, bool Ranged)>;
    // Whether the search of the cursor's view from its first record, forward
    // in stored order, reads every stored record (it finds no index range
    // or union of ranges worth their reads): a walk of the stored records
    // that judges the view's conditions itself then reads no more than the
    // search. False for a view in an index's order, with DISTINCT or a range,
    // where no record can match, and where an equality on an index bounds
    // the view. The cursor does not move.
    bool SearchReadsEveryRecord(TCVXCursor& Cursor);
    TIndexWalk WalkIndexRangeRecords(TCVXCursor& Cursor, const rtl::String& IndexName, bool Backward,
                                     const TRangeWalkBudget& Budget, const TIndexRecordVisit& Visit);
    // The entries of the range of the named index that the SQL filter's
    // conditions on it bound, from its first entry (its last with
    // Backward), each key (as TCVXIndex::ScanKeys hands it) with its record
    // id, no record read, while Visit answers True: Ended then. Refused
    // (nothing visited) where WalkIndexRangeRecords would refuse or the
    // filter bounds no range on the index. The caller judges whether the
    // range's entries are the filter's records (FilterIsIndexRange).
    TIndexWalk WalkIndexRangeEntries(TCVXCursor& Cursor, const rtl::String& IndexName, bool Backward,
                                     const TCVXIndex::TEntryVisit& Visit);
    // The number of records of the table (0 without a record manager).
    std::int64_t StoredRecordCount() const { return FRecordManager ? FRecordManager->RecordCount : 0; }
    // TCVXCursor::GetKeyRecordIDs for a cursor on this table: a unique
    // single-column index on the field, descended once.
    bool GetKeyRecordIDs(TCVXCursor& Cursor, std::int32_t FieldNo, const TCVXVariant& Key,
                         std::vector<TCVXPageItemID>& RecordIDs);
    // TCVXCursor::ShowKeyRecords for a cursor on this table: the record
    // bitmap of its view made from one descent of a unique single-column
    // index on the field, instead of the search of its SQL filter.
    bool ShowKeyRecords(TCVXCursor& Cursor, std::int32_t FieldNo, const TCVXVariant& Key);
    // TCVXCursor::ReadKeyRecord for a cursor on this table: the record found
    // by one descent of a unique single-column index on the field, read into
    // Record and made the cursor's current record id, with no view made.
    int ReadKeyRecord(TCVXCursor& Cursor, std::int32_t FieldNo, const TCVXVariant& Key, std::uint8_t* Record);
    // Makes LookUp ready for the cursor's field FieldNo: False (LookUp then
    // unused) where ReadKeyRecord would refuse, or the field holds no whole numbers.
    bool PrepareKeyLookUp(TCVXCursor& Cursor, std::int32_t FieldNo, TCVXKeyLookUp& LookUp);
    // Finds the record whose key field holds Key through a LookUp made ready
    // for Cursor, and hands Visit its stored form (the field manager's disk
    // form, laid out by FieldManager()->FieldDefs(), valid during the call),
    // under the database lock: 1 when visited, 0 when no record holds Key,
    // -1 (nothing visited) where the lookup no longer fits (the index went,
    // another session, the table shared), Key lies beyond the field's range
    // or the store keeps no stored form: the caller then reads the key's
    // record as ReadKeyRecord does. Counted as ReadKeyRecord counts its reads.
    // Visit reads only the bytes it is handed (ReadStoredRecordOnly).
    int VisitKeyRecord(TCVXCursor& Cursor, TCVXKeyLookUp& LookUp, std::int64_t Key,
                       const std::function<void(const std::uint8_t* Stored)>& Visit);
    // ReadKeyRecord through a LookUp made ready for Cursor: the record read
    // into Record (a memory record of the cursor) and made the cursor's
    // current record id. 1, 0 or -1 as VisitKeyRecord answers (-1: nothing
    // read, the caller reads the key's record as the other ReadKeyRecord does).
    int ReadKeyRecord(TCVXCursor& Cursor, TCVXKeyLookUp& LookUp, std::int64_t Key, std::uint8_t* Record);
    // For a cursor on this table read in record order (no index applied):
    // how many records of the run of entries of Key's index equal to Key (an
    // equality) meet every one of Tests (conditions bound to the cursor's
    // fields), each record read once, judged from its stored bytes where they
    // settle it. -1, nothing read, where the table is shared with other
    // processes or the cursor is read through an index (CountsKeyRuns False).
    bool CountsKeyRuns(const TCVXCursor& Cursor) const;
    // FirstMatch, when given, gets the first of them in the index's order;
    // Visit, when given, sees each of them as a memory record of the cursor.
    using TRunRecordVisit = std::function<void(const std::uint8_t* Record)>;
    // Near as KeyRunRecordIDs says; Scratch holds the run's record ids
    // meanwhile (a vector the caller keeps from key to key).
    std::int64_t CountKeyRunMatches(TCVXCursor& Cursor, const TCVXScanSearchCondition& Key, bool Near,
                                    const std::vector<ICVXRecordCondition*>& Tests,
                                    std::vector<TCVXPageItemID>& Scratch, TCVXPageItemID* FirstMatch = nullptr,
                                    const TRunRecordVisit* Visit = nullptr);
    // For such a cursor (CountsKeyRuns): the ids of the records of the run
    // of entries of Key's index equal to Key (an equality), in the index's
    // order, from one descent (or, where the run goes on past the leaf it
    // lands on, the search's steps over it). Near: the key rose a little
    // from the one the index was last asked for (keys that rise), so it
    // looks near that one's leaf first. Only the records that meet every one of Tests
    // (conditions bound to the cursor's fields) are listed, each judged from
    // its stored bytes where they settle it. False, IDs empty, where
    // CountsKeyRuns is False.
    bool KeyRunRecordIDs(TCVXCursor& Cursor, const TCVXScanSearchCondition& Key, bool Near,
                         const std::vector<ICVXRecordCondition*>& Tests, std::vector<TCVXPageItemID>& IDs);
    // The number of entries of the run of Key's index equal to Key (an
    // equality) as the cursor's session sees them, from the index alone (no
    // record read, the cursor neither moved nor asked for its index): how
    // many rows hold the key. -1 where the table is shared with other
    // processes or has no indexes.
    std::int64_t KeyRunLength(TCVXCursor& Cursor, const TCVXScanSearchCondition& Key);
    void RebuildTemporaryIndexes(std::int32_t SessionID);

    // Whether the cursor's current record passes its range, filter, SQL filter
    // and record filter. The engines ask it after a change to keep an active
    // bitmap current.
    bool IsRecordInView(TCVXCursor& Cursor);
    // Rebuilds the cursor's bitmap when it is active but outdated, or inactive
    // in a restricted view.
    void RefreshRecordBitmap(TCVXCursor& Cursor);
    void BuildRecordBitmap(TCVXCursor& Cursor);

    // --- Properties ------------------------------------------------------------------
    // Records the searches of restricted views, Locate and FindKey have read
    // (a statistic; it only ever grows).
    std::int64_t SearchRecordReads = 0;
    // Of those, and of the records walks in an index's order read to test
    // an SQL filter: the ones converted from their stored form to be tested
    // or handed on (a statistic; it only ever grows).
    std::int64_t SearchRecordConversions = 0;
    // Records read for the table's cursors: navigation steps, searches,
    // reads by id and stored-record walks (a statistic; it only ever grows).
    std::int64_t RecordReads = 0;
    // Of RecordReads, those of walks over the stored records: a search's
    // and TCVXCursor::ScanStoredRecords' (a statistic; it only ever grows).
    std::int64_t StoredWalkReads = 0;
    // Searches of restricted views, Locate and FindKey made (a statistic;
    // it only ever grows).
    std::int64_t ViewSearches = 0;
    // Index ranges whose entries the planning of searches counted to weigh
    // a range against a scan (a statistic; it only ever grows).
    std::int64_t PlannedRangeCounts = 0;
    // Entries of index ranges WalkIndexRangeRecords read (a statistic; it only ever grows).
    std::int64_t IndexRangeWalkReads = 0;
    // Entries of index ranges the searches in record order went to one by
    // one, each found from the last (a statistic; it only ever grows).
    std::int64_t RangeEntrySteps = 0;
    // Entries of runs of equal keys that the steps of views walked along
    // such a run went to (TCVXCursor::EqualRunWalk; a statistic; it only
    // ever grows).
    std::int64_t EqualRunWalkSteps = 0;
    // Searches of a key on a cursor's index (FindKey with an index applied;
    // a statistic; it only ever grows).
    std::int64_t IndexKeySearches = 0;
    // Runs of equal keys whose record ids KeyRunRecordIDs listed (a
    // statistic; it only ever grows).
    std::int64_t KeyRunListings = 0;
    // Views whose record bitmap ShowKeyRecords made from one descent (a
    // statistic; it only ever grows).
    std::int64_t KeyViewsShown = 0;
    // Records ReadKeyRecord looked for by one descent, found or not (a
    // statistic; it only ever grows).
    std::int64_t KeyRecordSearches = 0;
    bool IsRepairing = false;
    bool DisableTempFiles = false;
    bool Active = false;
    TCVXCompression BLOBCompression;
    TCVXDatabaseData& DatabaseData() const { return FDatabaseData; }
    ICVXSessionChanges* PageManager() const { return FPageManager; }
    const rtl::String& TableName() const { return FTableName; }
    void SetTableName(const rtl::String& Name) { FTableName = Name; }
    const std::vector<TCVXCursor*>& CursorList() const { return FCursorList; }
    TCVXBaseFieldManager* FieldManager() const { return FFieldManager.get(); }
    TCVXBaseIndexManager* IndexManager() const { return FIndexManager.get(); }
    TCVXBaseConstraintManager* ConstraintManager() const { return FConstraintManager.get(); }
    TCVXBaseRecordManager* RecordManager() const { return FRecordManager.get(); }
    // A number that changes with every change of the table's field or index
    // definitions (a manager made or loaded, an index built or dropped, a
    // field renamed, a rollback): whoever found the definitions
    // fit at one generation need not walk them again while it stays. Drawn
    // from one counter of the process, so that no two table objects (one
    // freed, another made at its address) ever show the same number.
    std::uint64_t DefinitionGeneration() const { return FDefinitionGeneration; }
    // Every change of the definitions calls this once it is made: the
    // managers' loads, index builds and drops, the layout of the fields,
    // and the table's own new managers, renames and rollbacks.
    void DefinitionsChanged();

protected:
    // The search of a restricted view, Locate and FindKey: the next (previous)
    // record after (before) the cursor's current one, or from the start (end)
    // with Restart, that matches the search expression or key condition and
    // the cursor's view. With FillBitmap every match is marked in Bitmap and
    // the answer is False.
    bool FindMatchingRecord(TCVXCursor& Cursor, ICVXRecordCondition* SearchExpression, bool FillBitmap,
                            TCVXRecordBitmap* Bitmap, TCVXPageItemID& RecordID, bool GoForward, bool Restart,
                            const TCVXScanSearchCondition* KeyCondition);

    std::unique_ptr<TCVXBaseFieldManager> FFieldManager;
    std::unique_ptr<TCVXBaseIndexManager> FIndexManager;
    std::unique_ptr<TCVXBaseConstraintManager> FConstraintManager;
    std::unique_ptr<TCVXBaseRecordManager> FRecordManager;
    ICVXSessionChanges* FPageManager = nullptr;
    // The store of temporary indexes handed to a new index manager.
    ICVXSessionChanges* FTemporaryPageManager = nullptr;

private:
    TCVXGetRecordResult NavigationStep(TCVXCursor& Cursor, TCVXGetRecordMode GetRecordMode);
    // The next record of a filtered view walked forward in stored order
    // whose search from its first record took no index range (see
    // TCVXCursor::StoredOrderWalkState), the table unchanged since: read on
    // from the cursor's record, the filter judged on the stored bytes where
    // they settle it, the record found converted into the cursor's buffer
    // as it is read. Taken (the cursor not yet moved) or Ended; Declined
    // where the view, the table or its store do not walk so.
    enum class TWalkStep { Declined, Taken, Ended };
    // Whether a view's search in direction GoForward reads in stored order, the
    // cursor neither in an index's order nor restricted to a range or DISTINCT.
    static bool WalksInStoredOrder(const TCVXCursor& Cursor, bool GoForward);
    TWalkStep StoredOrderWalkStep(TCVXCursor& Cursor, TCVXPageItemID& RecordID);
    // The next record of a filtered view walked forward in stored order
    // along the run of equal keys its search chose (TCVXCursor::EqualRunWalk),
    // from the cursor's record, which the walk found last: the run's next
    // entry whose record passes the filters, judged on the stored bytes where
    // they settle it and converted into the cursor's buffer. Taken or Ended
    // (the run has no more); Declined (the walk dropped, nothing moved) where
    // the table, its definitions, the view or the cursor's place are no
    // longer those the walk was set for.
    TWalkStep EqualRunWalkStep(TCVXCursor& Cursor, TCVXPageItemID& RecordID);
    // Next or prior in a view restricted by a range alone, as a step in the
    // cursor's order and a look at the bounds; grrError leaves the step to
    // the search.
    TCVXGetRecordResult RangeStep(TCVXCursor& Cursor, TCVXGetRecordMode GetRecordMode);
    // Next or prior in the cursor's index from Navigation's record, through
    // the cursor's index position cache.
    void StepInIndex(TCVXCursor& Cursor, TCVXNavigationInfo& Navigation);
    // The run KeyRunRecordIDs lists, under the database lock, into IDs.
    void ListKeyRun(std::int32_t SessionID, const TCVXScanSearchCondition& Key, bool Near,
                    std::vector<TCVXPageItemID>& IDs);
    // Whether the cursor's field and the table's index definition are still
    // those LookUp was made ready for (VisitKeyRecord's walk of them).
    bool KeyLookUpFits(const TCVXCursor& Cursor, const TCVXKeyLookUp& LookUp) const;
    // The record id of Key's record through LookUp, under the database lock:
    // 1 found, 0 none, -1 where the lookup no longer fits (VisitKeyRecord's answers).
    int FindKeyRecordIDLocked(TCVXCursor& Cursor, TCVXKeyLookUp& LookUp, std::int64_t Key, TCVXPageItemID& RecordID);
    // Reads a record by id into Buffer (grmCurrent through the record manager).
    TCVXGetRecordResult ReadRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID, std::uint8_t* Buffer);
    bool RecordInView(TCVXCursor& Cursor, const std::uint8_t* RecordBuffer, const TCVXPageItemID& RecordID);
    // Whether the record RecordID meets every one of Tests (conditions bound
    // to Cursor's fields), read once: judged from its stored bytes where they
    // settle it, else on the record converted into Record (a buffer of the
    // cursor's record size), where WantRecord also asks for a pass.
    bool RecordMeets(std::int32_t SessionID, const TCVXPageItemID& RecordID, TCVXCursor& Cursor,
                     const std::vector<ICVXRecordCondition*>& Tests, std::uint8_t* Record, bool WantRecord);
    bool FindInBitmap(TCVXCursor& Cursor, TCVXRecordBitmap& Bitmap, TCVXPageItemID& RecordID, bool GoForward,
                      bool Restart);
    std::int32_t CursorSession(const TCVXCursor* Cursor) const;
    // Whether an index walk may read through Cursor (unrestricted, on a
    // single-user database with indexes), and the named index it walks
    // (stored, or a temporary one of session SessionID); null where not.
    bool CanWalkIndex(const TCVXCursor& Cursor) const;
    const TCVXIndexDef* WalkedIndexDef(const rtl::String& IndexName, std::int32_t SessionID) const;
    // Walk(search, index, session) under the database lock, the search
    // holding the cursor's SQL filter's conditions, collected and merged,
    // for a walk through the named index's range in the direction Backward
    // gives: Refused where CanWalkIndex or WalkedIndexDef refuse, Ended
    // (nothing walked) where the conditions contradict each other.
    template <class F>
    TIndexWalk WithIndexRangeSearch(TCVXCursor& Cursor, const rtl::String& IndexName, bool Backward, F&& Walk);
    // The cursor's SQL filter as the tests a record must meet (none when empty).
    static std::vector<ICVXRecordCondition*> SQLFilterTests(TCVXCursor& Cursor);
    // Use(index, session) on the named stored (not temporary) index of an
    // unrestricted cursor's table, under the database lock; False without it.
    template <class F>
    bool WithStoredIndex(TCVXCursor& Cursor, const rtl::String& IndexName, F&& Use);
    TCVXRecordBitmap& CursorBitmap(TCVXCursor& Cursor);
    TCVXBaseRecordManager& CheckedRecordManager(std::int32_t NilCode) const;
    // The unique single-column index (of this session, when temporary) on
    // the cursor's field FieldNo; nullptr when there is none.
    const TCVXIndexDef* UniqueKeyIndex(const TCVXCursor& Cursor, std::int32_t FieldNo) const;
    // The records whose field FieldNo equals Key in the unique index Unique,
    // found by one descent, into RecordIDs (emptied first), under the
    // database lock. A run of equal entries the leaf does not settle as one
    // is listed through the search's index range with Range; without it
    // the answer is False.
    bool UniqueKeyRecordIDs(TCVXCursor& Cursor, const TCVXIndexDef& Unique, std::int32_t FieldNo,
                            const TCVXVariant& Key, bool Range, std::vector<TCVXPageItemID>& RecordIDs);
    // The same, the caller holding the database lock (a keyed read takes it
    // once for the search and the record both).
    bool UniqueKeyRecordIDsLocked(TCVXCursor& Cursor, const TCVXIndexDef& Unique, std::int32_t FieldNo,
                                  const TCVXVariant& Key, bool Range, std::vector<TCVXPageItemID>& RecordIDs);
    friend class TCVXTableSearch;

    TCVXDatabaseData& FDatabaseData;
    rtl::String FTableName;
    std::vector<TCVXCursor*> FCursorList;
    // The ids ShowKeyRecords lists, kept so that a keyed query allocates none.
    std::vector<TCVXPageItemID> FKeyViewIDs;
    std::uint64_t FDefinitionGeneration;
};

}  // namespace dbengine
