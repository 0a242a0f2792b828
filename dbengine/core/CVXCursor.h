#pragma once
// The engine's view of one open table for one session: definitions,
// position, the current record and the buffers of edits, keys and DISTINCT,
// the key range and the filters that restrict the view, a projection of the
// visible fields, the record bitmap of a restricted view, the cached index
// position and the open BLOB streams. Datasets and the SQL engine drive a
// table only through this interface.
//
// The table operations (open, navigate, post, delete, BLOB streams, ...) are
// virtual and carried out by the cursor implementation of a storage; the base
// raises "Abstract Error" for them (a plain cursor still serves as the table
// object's view in tests and scans). The base carries out what needs only the
// definitions and the buffers: index names, field values, projections,
// positions, ranges and filters.
//
// Record buffer layout (set by the implementation when it initialises the
// field definitions): the memory record (null bitmap, then the fields), then
// at BookmarkOffset the 6-byte record id and one bookmark-flag byte.
// KeyOffset = BookmarkOffset, KeyBufferSize = BookmarkOffset + 6 (a key
// buffer has the record layout without the flag), RecordSize =
// RecordBufferSize = CalculatedFieldsOffset = BookmarkOffset + 7.
//
// Field numbers: an operation with DirectAccess takes a position in FieldDefs
// when it is True and in VisibleFieldDefs otherwise; all other field numbers
// are visible positions.
//
// Ownership: the definitions, the record bitmap, the position cache and the
// dataset filter are the cursor's; the record, key and range buffers, the
// session and the SQL filter belong to the caller and must outlive their use.
// Position: before the first record (FirstPosition), after the last
// (LastPosition), or on CurrentRecordID.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "dbengine/core/CVXIndex.h"
#include "dbengine/storage/CVXMetadata.h"
#include "dbengine/storage/CVXTypes.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

class TCVXBaseSession;
class TCVXCursor;
struct TCVXKeyLookUp;
class TCVXRecordBitmap;
class TCVXVariant;
// The operators of the SQL engine's expressions (defined with them).
enum TCVXDataOperator : std::uint8_t;

// A condition evaluated on a memory record of the table (a dataset filter, an
// SQL filter, the search of Locate). The SQL engine supplies it over its
// expressions; the engine only asks it.
class ICVXRecordCondition {
public:
    virtual ~ICVXRecordCondition() = default;
    virtual bool Matches(const TCVXFieldDefs& FieldDefs, const std::uint8_t* RecordBuffer) = 0;
    // The answer from a record as it is stored (the null bitmap and the
    // fields at their disk offsets of FieldDefs), without converting it:
    // Yes / No when those bytes settle it as Matches would, Convert when the
    // record must be converted and given to Matches (the default).
    enum class TStoredAnswer : std::uint8_t { No, Yes, Convert };
    virtual TStoredAnswer MatchesStored(const TCVXFieldDefs& FieldDefs, const std::uint8_t* StoredRecord) {
        (void)FieldDefs;
        (void)StoredRecord;
        return TStoredAnswer::Convert;
    }
    // A part of the condition, joined to the rest by AND, that holds a
    // whole-number field to a set of values ("field IN (subquery)"): only
    // records whose field holds one of Keys (or is NULL, with NullMeets) can
    // meet the condition, and with Whole the part is all of it (every such
    // record meets it). FieldNo is the field's number in the cursor's
    // FieldDefs; Keys ascend, each once.
    struct TKeySetPart {
        std::int32_t FieldNo = -1;
        std::vector<std::int64_t> Keys;
        bool NullMeets = false;
        bool Whole = false;
    };
    // False when the condition has no such part. Without WithKeys only
    // FieldNo and Whole are told (nothing is run to find the values).
    virtual bool KeySetPart(TKeySetPart& Part, bool WithKeys) {
        (void)Part;
        (void)WithKeys;
        return false;
    }
    // The expression the search asks for index scan conditions and takes the
    // parts a chosen index range guarantees out of; nullptr for a condition
    // that has none (it is then only evaluated).
    virtual ICVXExpression* ScanExpression() { return nullptr; }
    // True while every part was taken out for an index range scan: the
    // condition then holds for every record the scan meets.
    virtual bool IsEmpty() const { return false; }
    // Binds the condition to the cursor it filters, and for a subquery to its
    // parent query operator and parent cursor.
    virtual void AssignCursor(TCVXCursor* Cursor, void* ParentQueryAO, TCVXCursor* ParentCursor) {
        (void)Cursor;
        (void)ParentQueryAO;
        (void)ParentCursor;
    }
};

// The dataset's record filter: the record (in the cursor's buffer layout,
// with its record id as bookmark) and the dataset; True keeps the record.
using TCVXFilterRecordEvent = std::function<bool(const std::uint8_t* RecordBuffer, void* Dataset)>;

// A saved position: the before-first and after-last flags and the record id.
struct TCVXCursorPosition {
    bool FirstPosition = true;
    bool LastPosition = false;
    TCVXPageItemID CurrentRecordID{-1, 0};
};

class TCVXCursor {
public:
    TCVXCursor();
    // The implementation closes the table in its own destructor; the base
    // only frees what it owns.
    virtual ~TCVXCursor();
    TCVXCursor(const TCVXCursor&) = delete;
    TCVXCursor& operator=(const TCVXCursor&) = delete;

    // --- Table operations of the implementation --------------------------------------
    // Creates table TableName (an existing one is replaced); the cursor is closed afterwards.
    virtual void CreateTable(const TCVXFieldDefs& aFieldDefs, const TCVXIndexDefs& aIndexDefs,
                             const TCVXConstraintDefs& aConstraintDefs);
    virtual void DeleteTable();
    virtual void EmptyTable();
    // TableName takes the new name.
    virtual void RenameTable(const rtl::String& NewTableName);
    // (Re)builds FieldDefs, VisibleFieldDefs (unless SettingProjection),
    // ConstraintDefs and the layout members from the open table.
    virtual void InternalInitFieldDefs();
    virtual void OpenTableByFieldDefs(const TCVXFieldDefs& aFieldDefs, const TCVXIndexDefs& aIndexDefs,
                                      const TCVXConstraintDefs& aConstraintDefs);
    // Releases the table and everything opened on it; IsOpen stays as it is.
    virtual void CloseTable();
    virtual void LockTableData();
    virtual void UnlockTableData();
    virtual bool LockTable(TCVXLockType LockType, std::int32_t TryCount, std::int32_t Delay,
                           bool AllowXIRWAfterSIRW);
    virtual bool UnlockTable(TCVXLockType LockType, bool IgnoreIfNoLock);
    // 30345 when FieldName is not a field, 30346 when NewFieldName is one;
    // the name is cut to 255 characters.
    virtual void RenameField(const rtl::String& FieldName, const rtl::String& NewFieldName);
    virtual TCVXIndexDefs& GetIndexDefs() { return IndexDefs; }
    virtual void AddIndex(TCVXIndexDef& IndexDef);
    virtual void DeleteIndex(const rtl::String& Name);
    virtual void DeleteAllIndexes();
    // An index over the columns, or a temporary one made for them.
    virtual rtl::String FindOrCreateIndex(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                                          const rtl::TStringList& CaseSensitivityList, bool& IsCreated);
    virtual bool IndexExists(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                             const rtl::TStringList& CaseSensitivityList);
    // A field of the current record into a visible field of DestCursor's current record.
    virtual void CopyFieldValue(std::int32_t SrcFieldNo, bool DirectAccess, std::int32_t DestFieldNo,
                                TCVXCursor& DestCursor);
    // All fields NULL and zero; with InsertMode the column defaults.
    virtual void InternalInitRecord(std::uint8_t* RecordBuffer, bool InsertMode);
    // Returns a buffer to the memory manager and clears the reference.
    virtual void FreeRecordBuffer(std::uint8_t*& Buffer);
    // The records visible to the session.
    virtual std::int64_t GetRecordCount();
    virtual TCVXGetRecordResult GetRecordBuffer(TCVXGetRecordMode GetRecordMode);
    // A walk over every record of an unrestricted view without an index, in
    // physical order, that hands Visit each record as the table stores it
    // (the null bitmap, then the fields at the disk offsets of StoredDefs;
    // valid only during the call) with its id, while Visit answers True. The
    // cursor does not move. Result tells how the walk ended (grrEOF past the
    // last record, grrError on a damaged page). False, with nothing visited,
    // when the view or the table allows no such walk: the caller then steps
    // through the records.
    using TStoredRecordVisit = std::function<bool(const TCVXFieldDefs& StoredDefs, const TCVXPageItemID& RecordID,
                                                  const std::uint8_t* StoredRecord)>;
    virtual bool ScanStoredRecords(const TStoredRecordVisit& Visit, TCVXGetRecordResult& Result) {
        (void)Visit;
        (void)Result;
        return false;
    }
    // The keys of the named index's entries in its order (TCVXIndex::ScanKeys;
    // from the last back with Backward), read from the index pages alone
    // while Visit answers True; the cursor does not move. False, with nothing
    // visited, when the view is restricted or the index cannot give its keys:
    // the caller then reads the records.
    virtual bool ScanIndexKeys(const rtl::String& IndexName, const TCVXIndex::TKeyVisit& Visit,
                               bool Backward = false) {
        (void)IndexName;
        (void)Visit;
        (void)Backward;
        return false;
    }
    // As ScanIndexKeys, each key with its entry's record id
    // (TCVXIndex::ScanEntries).
    virtual bool ScanIndexEntries(const rtl::String& IndexName, const TCVXIndex::TEntryVisit& Visit) {
        (void)IndexName;
        (void)Visit;
        return false;
    }
    // TCVXIndex::CountWantedKeys of the named index, read from the index
    // pages alone; the cursor does not move. False, with nothing visited,
    // as ScanIndexKeys.
    virtual bool CountIndexKeysWanted(const rtl::String& IndexName, const std::vector<std::int64_t>& Wanted,
                                      const TCVXIndex::TWantedKeyVisit& Visit) {
        (void)IndexName;
        (void)Wanted;
        (void)Visit;
        return false;
    }
    // The ids of the records of the view, in physical order, each record
    // read at most once to be judged (none when an index range settles the
    // conditions). False for a cursor in an index order or with DISTINCT, or
    // one whose storage cannot tell: the caller then steps through the view.
    virtual bool GetViewRecordIDs(std::vector<TCVXPageItemID>& RecordIDs) {
        (void)RecordIDs;
        return false;
    }
    // The ids of the records whose field FieldNo equals Key (not NULL, of a
    // type the field holds exactly), for a cursor whose view is the whole
    // table in physical order, found by one descent of a unique index on
    // that field alone. False (nothing found) when there is no such index or
    // the cursor is of another kind: the caller then asks its view.
    virtual bool GetKeyRecordIDs(std::int32_t FieldNo, const TCVXVariant& Key, std::vector<TCVXPageItemID>& RecordIDs) {
        (void)FieldNo;
        (void)Key;
        (void)RecordIDs;
        return false;
    }
    // For a cursor in physical order whose view only its SQL filter
    // restricts, where the caller knows that filter keeps exactly the
    // records whose field FieldNo equals Key (not NULL, of a type the field
    // holds exactly): the view's record bitmap made from one descent of a
    // unique index on that field alone, current until the table changes.
    // False (nothing changed) when there is no such index or the cursor is
    // of another kind: the view is then searched as always.
    virtual bool ShowKeyRecords(std::int32_t FieldNo, const TCVXVariant& Key) {
        (void)FieldNo;
        (void)Key;
        return false;
    }
    // For a cursor in physical order, where the caller asks for the one
    // record whose field FieldNo equals Key (not NULL, of a type the field
    // holds exactly): that record, found by one descent of a unique index on
    // that field alone, read into Record (a memory record of the cursor)
    // whatever the view shows, and made the current record id. 1 when read,
    // 0 when no record holds Key (nothing read), -1 when there is no such
    // index or the cursor is of another kind (nothing read: the caller then
    // searches its view).
    virtual int ReadKeyRecord(std::int32_t FieldNo, const TCVXVariant& Key, std::uint8_t* Record) {
        (void)FieldNo;
        (void)Key;
        (void)Record;
        return -1;
    }
    // ReadKeyRecord of a whole-number Key through LookUp, made ready here
    // for field FieldNo on first use (and again for another cursor or field):
    // the descent skips the search for the index. The same answers; -1 too
    // where the lookup cannot be made ready (the caller then uses ReadKeyRecord).
    virtual int ReadKeyRecord(TCVXKeyLookUp& LookUp, std::int32_t FieldNo, std::int64_t Key, std::uint8_t* Record) {
        (void)LookUp;
        (void)FieldNo;
        (void)Key;
        (void)Record;
        return -1;
    }
    virtual void SetRecNo(std::int64_t RecNo);
    // The ids of the records SetRecNo would move to for each of RecNos
    // (ascending), without moving; False where the view is not the whole
    // table in physical order (an index, a restriction) or is empty.
    virtual bool RecordIDsAtRecNos(std::span<const std::int64_t> RecNos, std::vector<TCVXPageItemID>& RecordIDs) {
        (void)RecNos;
        RecordIDs.clear();
        return false;
    }
    virtual std::int64_t GetRecNo();
    // -1, 0 or 1: the order of two records in the active index.
    virtual int CompareRecordsOrder(const TCVXPageItemID& RecordID1, const TCVXPageItemID& RecordID2);
    virtual void InternalFirst();
    virtual void InternalLast();
    // Record changes report through ErrorCode.
    virtual void InternalInsert();
    virtual void InternalEdit();
    virtual void InternalCancel(bool ToInsert);
    virtual void InternalPost(bool ToInsert);
    virtual void InternalDelete();
    // The current record is locked by another session.
    virtual bool IsRecordLocked();
    virtual void ApplyDistinct(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                               const rtl::TStringList& CaseSensitivityList);
    virtual void ActivateFilters(const rtl::String& FilterText, bool CaseInsensitive, bool PartialKey);
    virtual void DeactivateFilters();
    // The first record with these values (KeyFields separated by ";").
    virtual bool Locate(const rtl::String& KeyFields, const std::vector<const TCVXVariant*>& KeyValues,
                        bool CaseInsensitive, bool PartialKey);
    // Searches the active index for the key in KeyBuffer.
    virtual bool FindKey(TCVXSearchCondition SearchCondition);
    virtual bool IsAnyRecordMatchCondition(const rtl::String& FieldName, TCVXDataOperator Operator,
                                           const TCVXVariant& Value);
    // A stream on a BLOB field of the current record (kept in BLOBStreams), or none.
    virtual rtl::TStream* InternalCreateBlobStream(bool ToInsert, bool ToEdit, std::int32_t FieldNo,
                                                   TCVXBLOBOpenMode OpenMode, bool CanDoGetRecordBuffer);
    // Closes the BLOB streams of a field, writing back what was written.
    virtual void InternalCloseBLOB(std::int32_t FieldNo);
    // Releases the open BLOB streams (only the writing ones with WriteOnly).
    virtual void ClearBLOBStreams(bool WriteOnly);
    virtual std::int64_t LastAutoincValue(std::int32_t FieldNo);
    virtual void BeginBatchUpdate();
    virtual void EndBatchUpdate();
    virtual void CancelBatchUpdate();
    // Tests the current record against the table's constraints without raising.
    virtual bool CheckConstraints(bool ToInsert);

    // --- Operations of the base -----------------------------------------------------
    std::int64_t RecordCount() { return GetRecordCount(); }

    // Field FieldNo (visible) of RecordBuffer in the dataset layer's format;
    // False for NULL. 10005 / 10006 for a field number past the visible ones.
    bool GetFieldData(std::int32_t FieldNo, void* Buffer, const std::uint8_t* RecordBuffer) const;
    void SetFieldData(std::int32_t FieldNo, const void* Buffer, std::uint8_t* RecordBuffer) const;
    // The field of the current record: NULL, or a copy of its bytes with the
    // field's base type. 20191 (DirectAccess) / 10317 for a bad field number.
    void GetFieldValue(TCVXVariant& Value, std::int32_t FieldNo, bool DirectAccess) const;
    // Into RecordBuffer (the current record when nullptr). A NULL Value sets
    // the null bit and keeps the bytes; otherwise Value is converted in place
    // to the field's type and copied in (20056 when larger than the field).
    // A failed conversion or copy leaves the field as it was. 20192
    // (DirectAccess) / 20193 for a bad field number.
    void SetFieldValue(TCVXVariant& Value, std::int32_t FieldNo, bool DirectAccess,
                       std::uint8_t* RecordBuffer = nullptr);
    // As SetFieldValue, with Value left as it is (a key taken from a
    // statement's constant): a whole number into a whole-number field that
    // holds it is written straight in; any other value goes through a copy.
    void SetFieldValueOf(const TCVXVariant& Value, std::int32_t FieldNo, bool DirectAccess,
                         std::uint8_t* RecordBuffer = nullptr);
    // Zeroes what follows the text of every string field (all of a NULL
    // one), so that equal values have equal bytes.
    void ClearStringFieldsGarbage(std::uint8_t* RecordBuffer) const;
    // RecordBufferSize zeroed bytes from the memory manager.
    std::uint8_t* AllocateRecordBuffer() const;
    // KeyBufferSize bytes, not cleared.
    std::uint8_t* AllocateKeyRecordBuffer() const;
    // Zeroes KeyBufferSize bytes, then InternalInitRecord (not for insert).
    void InternalInitKeyBuffer(std::uint8_t* RecordBuffer);
    // VisibleFieldDefs become copies of the named fields in that order, each
    // with FieldNoReference = its position in FieldDefs, named by its alias
    // when one is given (alias_1, alias_2, ... when the name is taken).
    // 10321 for lists of different lengths, 10322 for none, 10323 for an
    // unknown field.
    void ApplyProjection(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AliasList);
    // The SQL filter (not owned), bound to this cursor, the parent query
    // operator and the parent cursor.
    void SetSQLFilter(ICVXRecordCondition* FilterExpr, void* ParentQueryAO, TCVXCursor* ParentCursor);

    // Stores the name and takes the object id of the index definition of that
    // name (case ignored), or -1.
    void SetIndexName(const rtl::String& Name);
    const rtl::String& IndexName() const { return FIndexName; }
    // Puts back the index the cursor was on, by the name and IndexID it had
    // then, without looking its definition up again (which refreshes the
    // cursor's IndexDefs from its table's).
    void RestoreIndex(const rtl::String& Name, std::int32_t Id) {
        FIndexName = Name;
        IndexID = Id;
    }

    bool IsIndexApplied() const { return IndexID != -1; }
    bool IsDistinctApplied() const { return DistinctFieldCount > 0; }
    bool IsFilterApplied() const { return FilterExpression || FilterRecord || SQLFilterExpression; }
    bool IsRangeApplied() const { return RangeStartBuffer || RangeEndBuffer; }
    bool IsViewRestricted() const { return IsFilterApplied() || IsRangeApplied() || IsDistinctApplied(); }

    TCVXCursorPosition SavePosition() const { return {FirstPosition, LastPosition, CurrentRecordID}; }
    void RestorePosition(const TCVXCursorPosition& Position);

    // The buffers stay the caller's; the record bitmap is rebuilt on next use.
    void ApplyRange(const std::uint8_t* StartBuffer, const std::uint8_t* EndBuffer, std::int32_t StartKeyFieldCount,
                    std::int32_t EndKeyFieldCount, bool StartExclusive, bool EndExclusive);
    void ResetRange();
    // Clears the record bitmap so that the next scan rebuilds it.
    void DisableRecordBitmap();

    rtl::String TableName;
    std::int32_t IndexID = -1;
    bool ReadOnly = false;
    bool Exclusive = false;
    bool InMemory = false;
    bool Temporary = false;
    bool DisableTempFiles = false;
    TCVXBaseSession* Session = nullptr;
    bool IsOpen = false;

    std::uint8_t* CurrentRecordBuffer = nullptr;
    std::uint8_t* DistinctRecordBuffer = nullptr;
    std::uint8_t* EditRecordBuffer = nullptr;
    // Set by a caller that has just read, under the table data lock it still
    // holds, the record it now changes: the old record of a post
    // (EditRecordBuffer) or the record to delete (CurrentRecordBuffer) is the
    // stored one. Where no other process writes the table, post and delete
    // take it as it is instead of reading the record again to compare, and a
    // delete leaves the cursor before the first record rather than looking
    // for a neighbour to stand on (the caller positions it anew).
    bool ChangeOfStoredRecord = false;
    // While a record is updated or deleted: the record as it is stored, when
    // the caller has it, so that the indexes take the old keys from it
    // instead of reading the record again (nullptr: they read it).
    const std::uint8_t* StoredRecordBuffer = nullptr;

    TCVXConstraintDefs ConstraintDefs;
    TCVXFieldDefs FieldDefs;
    TCVXIndexDefs IndexDefs;
    TCVXFieldDefs VisibleFieldDefs;

    std::unique_ptr<TCVXRecordBitmap> RecordBitmap;
    // The table state for which the view's search from its first record,
    // walking forward in stored order without a bitmap, chose to read the
    // table as stored (no index range); -1 when it did not. The steps after
    // it read on without weighing the indexes again.
    std::int32_t StoredOrderWalkState = -1;
    // The record the steps of that walk convert to test where the stored
    // bytes do not settle the filter, kept from step to step.
    std::vector<std::uint8_t> StoredOrderWalkScratch;
    // The walk of a view in stored order along the run of equal keys of a
    // one-column index that the view's search chose and stopped in at
    // RecordID (see TCVXTableData::EqualRunWalkStep). Equal keys stand in
    // record order, so the next record of the view is the run's next entry
    // that passes the filters: the steps go on from the entry found instead
    // of making, weighing and descending the index ranges again. Valid while
    // the table, its definitions and the cursor's filters are as they were.
    struct TEqualRunWalk {
        TCVXScanSearchCondition Key;
        std::unique_ptr<TCVXIndexSearchInfo> Place;
        TCVXPageItemID RecordID{-1, 0};
        std::int32_t TableState = -1;
        std::uint64_t Generation = 0;
        const ICVXRecordCondition* Filter = nullptr;
        const ICVXRecordCondition* SQLFilter = nullptr;
    };
    std::unique_ptr<TEqualRunWalk> EqualRunWalk;
    // The records of the index range the last planned search of the view
    // chose to read, as the planning counted them (1 for a key of a unique
    // index): how many records the search meets, and so how many times it
    // tests the filter's other parts. -1 where it chose no range (it reads
    // every record, or a union of ranges) or took one it did not count.
    std::int64_t SearchedRangeRecords = -1;
    TCVXIndexPositionCache IndexPositionCache;
    // The BLOB streams opened on this cursor.
    std::vector<std::unique_ptr<rtl::TStream>> BLOBStreams;
    // The disk table holds a table lock for this cursor (an exclusive opening).
    bool TableLockedByCursor = false;
    // While set, opening and closing keep VisibleFieldDefs.
    bool SettingProjection = false;

    bool InBatchUpdate = false;
    bool IsRepairing = false;
    std::int32_t ErrorCode = 0;
    rtl::String ErrorMessage;

    // Layout of the cursor's record buffers: the memory record, then at
    // BookmarkOffset the 6-byte record id and a flag byte.
    std::int32_t RecordBufferSize = 0;
    std::int32_t RecordSize = 0;
    std::int32_t KeyBufferSize = 0;
    std::int32_t KeyOffset = 0;
    std::int32_t KeyFieldCount = 0;
    std::int32_t FieldValuesOffset = 0;
    std::int32_t CalculatedFieldsOffset = 0;
    std::int32_t BookmarkOffset = 0;

    std::unique_ptr<ICVXRecordCondition> FilterExpression;
    ICVXRecordCondition* SQLFilterExpression = nullptr;
    TCVXFilterRecordEvent FilterRecord;
    void* Dataset = nullptr;

    std::uint8_t* KeyBuffer = nullptr;
    const std::uint8_t* RangeStartBuffer = nullptr;
    const std::uint8_t* RangeEndBuffer = nullptr;
    bool RangeStartExclusive = false;
    bool RangeEndExclusive = false;
    std::int32_t RangeStartKeyFieldCount = 0;
    std::int32_t RangeEndKeyFieldCount = 0;
    std::int32_t DistinctFieldCount = 0;

    TCVXPageItemID CurrentRecordID{-1, 0};
    // After FindKey (scEqual or scGreaterEqual) on an unrestricted view: the
    // records from the found one on, in index order, whose key equals the
    // searched one, when the index could tell; -1 otherwise.
    std::int32_t FoundKeyRun = -1;
    bool FirstPosition = true;
    bool LastPosition = false;

private:
    rtl::String FIndexName;
};

}  // namespace dbengine
