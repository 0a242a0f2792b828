#pragma once
// TCVXDataSet: the common base of the table and query components. It runs
// the dataset framework (data::TDataSet) over one engine cursor: it opens the
// database it needs through the session, asks its descendant for the cursor,
// lays out the record buffers and bookmarks, moves values between the
// engine's record form and the framework's fields, and turns the engine's
// edit results into ECVXEngineError.
//
// Record buffers are the cursor's: the memory record, then at the cursor's
// BookmarkOffset the 6-byte record id (int32 page, uint16 item) and one flag
// byte (0 current, 1 BOF, 2 EOF, 3 inserted). The framework sees
// BookmarkSize 7 and a record size of the cursor's record size less 7.
//
// The cursor's CurrentRecordBuffer is pointed at the buffer an operation
// works on right before each cursor call; the dataset never relies on what it
// pointed at before.
//
// Dates: the engine keeps a date as its day number (1899-12-30 = 693594), a
// time as milliseconds of the day and a date-time as both. The framework's
// date-time is days since 1899-12-30 with the time as fraction.
//
// Database use: FDBFlags holds one bit per reason (0 open cursor, 3 table
// operation, ...). The first bit set acquires the database through the
// session and joins its dataset list; clearing the last releases it.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "dbengine/components/CVXAdvDefs.h"
#include "dbengine/components/CVXDatabase.h"
#include "dbengine/core/CVXCursor.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/storage/CVXCompression.h"
#include "platform/data/DB.h"

namespace dbengine {

class TCVXVariant;
class TCVXBLOBStream;

class TCVXDataSet : public data::TDataSet, public ICVXDataSetLink {
public:
    // Reasons for holding the database (bit numbers of FDBFlags).
    enum TDBFlag : int {
        dbfOpened = 0, dbfPrepared = 1, dbfExecute = 2, dbfTable = 3, dbfFieldList = 4, dbfIndexList = 5,
        dbfProvider = 10, dbfRepairing = 11, dbfProjection = 12,
    };
    static constexpr int KeyBufferCount = 6;

    explicit TCVXDataSet(const void* Owner = nullptr);
    ~TCVXDataSet() override;

    static rtl::String CurrentVersion() { return u"7.40 "; }

    // --- Binding ---
    const rtl::String& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const rtl::String& Value);
    const rtl::String& SessionName() const { return FSessionName; }
    void SetSessionName(const rtl::String& Value);
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool Value);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    const void* Owner() const { return FOwner; }

    TCVXCursor* Handle() const { return FHandle; }
    TCVXDatabase* Database() const { return FDatabase; }
    // The database component's session when attached, else the session named
    // SessionName, else the default session.
    TCVXSession& DBSession() const;
    // The DatabaseName of every database component of DBSession, in its order.
    void GetDatabaseNameList(rtl::TStringList& List) const;
    // The session named SessionName (20002 when none) opens DatabaseName for
    // the owner; the count of the returned database is raised.
    TCVXDatabase& OpenDatabase();
    void CloseDatabase(TCVXDatabase& Database);
    std::uint16_t DBFlags() const { return FDBFlags; }

    TCVXAdvFieldDefs& AdvFieldDefs() { return FAdvFieldDefs; }
    TCVXAdvIndexDefs& AdvIndexDefs() { return FAdvIndexDefs; }
    // The field definitions a restructure starts from: those of the last
    // opening (of a query: copied when first asked for).
    TCVXAdvFieldDefs& RestructureFieldDefs();
    TCVXAdvIndexDefs& RestructureIndexDefs() { return FRestructureIndexDefs; }
    data::TIndexDefs& IndexDefs() { return FIndexDefs; }
    TCVXConstraintDefs& CVXConstraintDefs() { return FCVXConstraintDefs; }

    // --- Index field map ---
    int IndexFieldCount() const { return static_cast<int>(FIndexFieldMap.size()); }
    const std::vector<std::uint16_t>& IndexFieldMap() const { return FIndexFieldMap; }
    int KeySize() const { return FKeySize; }
    bool IsIndexField(const data::TField& Field) const;

    // --- Framework overrides ---
    void SetActive(bool Value) override;
    bool CanModify() const override { return !FReadOnly; }
    int RecordCount() override;
    int RecNo() override;
    void SetRecNo(int Value) override;
    bool BookmarkValid(const data::TBookmark& Bookmark) override;
    int CompareBookmarks(const data::TBookmark& Bookmark1, const data::TBookmark& Bookmark2) override;
    int RecordSize() const;
    // Bytes of the calculated-field slots added to every record buffer.
    int CalcFieldsSize() const { return FCalcFieldsSize; }

    // The database component closes its datasets through this.
    void CloseDataSet() override { Close(); }

    // --- Filters ---
    // On an open dataset these finish any edit and apply the change at once
    // (Filtered := True and a new filter text move to the first record);
    // while closed they only store the value, and opening applies it. A
    // filter text the parser refuses raises its error and leaves the filter
    // that was in force.
    void SetFiltered(bool Value) override;
    void SetFilter(const rtl::String& Text) override;
    void SetFilterOptions(data::TFilterOptions Options) override;
    void SetOnFilterRecord(data::TFilterRecordEvent Handler) override;
    // Hands the filter text and options to the cursor (an empty text drops
    // its filter) and points its record-filter callback at OnFilterRecord
    // while the event is in force (Filtered, or a FindRecord search).
    void ActivateFilters();
    // The cursor drops its filter expression; a callback it has stays. With
    // Filtered off the event accepts every record, and the dataset takes the
    // callback away from the cursor itself (the view is then plain).
    void DeactivateFilters();
    // While OnFilterRecord judges a record: that record's bookmark, so that a
    // handler can tell which record it is; empty outside the handler.
    data::TBookmark FilterBookmark() const;
    // A parsed SQL condition (not owned) for the cursor, with its outer query context.
    void SetSQLFilter(ICVXRecordCondition* FilterExpr, void* ParentQueryAO, TCVXCursor* ParentCursor);

    // --- Searching ---
    // KeyFields separated by ";", one value per field. Without a cursor 10271.
    bool Locate(std::u16string_view KeyFields, const std::vector<data::TVariant>& KeyValues,
                data::TLocateOptions Options) override;
    // The values of ResultFields of the record with these key values (exact,
    // case-sensitive), calculated fields included; empty when there is none.
    // The current record does not change.
    std::vector<data::TVariant> Lookup(std::u16string_view KeyFields, const std::vector<data::TVariant>& KeyValues,
                                       std::u16string_view ResultFields) override;

    // --- Projection for the SQL engine's select lists ---
    // The cursor shows only the named fields (renamed by AliasList) and the
    // dataset reopens on that same cursor. When reopening fails the dataset
    // opens again without the projection and the error passes on.
    void ApplyProjection(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AliasList);

    // --- BLOB streams ---
    // A TCVXBLOBStream on the field of the current record. Writing modes need
    // the edit or insert state (10111) and a writable dataset (10107).
    std::unique_ptr<rtl::TStream> CreateBlobStream(data::TField& Field, data::TBlobStreamMode Mode) override;
    // Closes the cursor's streams of the field on the buffer of the current
    // state, writing what was written into that buffer.
    void CloseBlob(data::TField& Field);

    // --- Value-level access for the SQL engine ---
    // On the buffer of the current state; FieldNo is 0-based (a position in
    // the cursor's FieldDefs with DirectAccess, else in its visible ones).
    // BLOB fields carry their whole content, read and written through the
    // cursor's BLOB streams.
    void GetFieldValue(TCVXVariant& Value, std::int32_t FieldNo, bool DirectAccess);
    void SetFieldValue(TCVXVariant& Value, std::int32_t FieldNo, bool DirectAccess);
    void CopyFieldValue(std::int32_t SrcFieldNo, bool UseDirectFieldAccess, TCVXDataSet* DestDataset,
                        std::int32_t DestFieldNo);
    bool IsDistinctApplied() const;

    // A column that CopyFieldValue would move as plain bytes (same type and
    // size on both sides, not a BLOB), worked out once for many rows.
    struct TFieldBytesCopy {
        std::int32_t SrcFieldNo = 0, SrcOffset = 0;    // stored position and memory offset in this dataset
        std::int32_t DestFieldNo = 0, DestOffset = 0;  // the same in the destination
        std::int32_t Size = 0;
        // The cursors it was worked out for.
        const TCVXCursor* SrcCursor = nullptr;
        const TCVXCursor* DestCursor = nullptr;
    };
    // The memory record of the current row (nullptr without one), as the
    // cursor reads fields from it.
    const std::uint8_t* CurrentRecordBytes() const { return GetActiveRecBuf(); }
    // True, filling Copy, when CopyFieldValue(SrcFieldNo, UseDirectFieldAccess,
    // &DestDataset, DestFieldNo) copies bytes for every record of these two
    // cursors; False when it takes another way or would raise.
    bool PlanFieldBytesCopy(std::int32_t SrcFieldNo, bool UseDirectFieldAccess, const TCVXDataSet& DestDataset,
                            std::int32_t DestFieldNo, TFieldBytesCopy& Copy) const;
    // CopyFieldValue for a planned column: the same record buffers and the
    // same result. False (nothing done) when either dataset is on another
    // cursor than planned or has no record buffer just now; the caller then
    // takes CopyFieldValue.
    bool CopyFieldBytes(const TFieldBytesCopy& Copy, TCVXDataSet& DestDataset) {
        if (!FHandle || FHandle != Copy.SrcCursor || DestDataset.FHandle != Copy.DestCursor) return false;
        std::uint8_t* src = GetActiveRecBuf();
        std::uint8_t* dest = DestDataset.GetActiveRecBuf();
        if (!src || !dest) return false;
        FHandle->CurrentRecordBuffer = src;
        DestDataset.FHandle->CurrentRecordBuffer = dest;
        CopyPlannedBytes(Copy, src, dest);
        return true;
    }
    // CopyFieldBytes for Count planned columns of this dataset, all planned
    // for the same two cursors: the record buffers are looked up once.
    bool CopyFieldsBytes(const TFieldBytesCopy* Copies, std::size_t Count, TCVXDataSet& DestDataset) {
        if (Count == 0) return true;
        if (!FHandle || FHandle != Copies[0].SrcCursor || DestDataset.FHandle != Copies[0].DestCursor) return false;
        std::uint8_t* src = GetActiveRecBuf();
        std::uint8_t* dest = DestDataset.GetActiveRecBuf();
        if (!src || !dest) return false;
        FHandle->CurrentRecordBuffer = src;
        DestDataset.FHandle->CurrentRecordBuffer = dest;
        for (std::size_t i = 0; i < Count; ++i) CopyPlannedBytes(Copies[i], src, dest);
        return true;
    }
    // What copying a NULL into each of Count planned columns does (their
    // destination fields made NULL, their bytes left), for a source that
    // gives NULL for the whole row: this dataset is the destination. False
    // (nothing done) as CopyFieldsBytes for the destination's side.
    bool SetPlannedNulls(const TFieldBytesCopy* Copies, std::size_t Count) {
        if (Count == 0) return true;
        if (!FHandle || FHandle != Copies[0].DestCursor) return false;
        std::uint8_t* dest = GetActiveRecBuf();
        if (!dest) return false;
        FHandle->CurrentRecordBuffer = dest;
        for (std::size_t i = 0; i < Count; ++i) SetBit(true, Copies[i].DestFieldNo, dest);
        return true;
    }

    // A single-byte text column (CHAR or VARCHAR) kept in the record itself,
    // worked out once for many rows: where its bytes lie in the memory record.
    struct TStoredText {
        std::int32_t FieldNo = 0;  // stored position (its NULL bit)
        std::int32_t Offset = 0, Size = 0;
        const TCVXCursor* Cursor = nullptr;  // the cursor it was worked out for
    };
    // True, filling Text, when Field is such a column of this dataset's
    // cursor (not calculated, not a lookup, not a BLOB); False otherwise.
    bool PlanStoredText(const data::TField& Field, TStoredText& Text) const;
    // The current record's value of a planned column without a copy: the
    // bytes up to the first zero byte (Windows-1252 text, as Field.Value()
    // converts it), Null for NULL. False (nothing read) when the dataset is
    // on another cursor than planned or has no record buffer just now.
    bool StoredText(const TStoredText& Text, std::string_view& Ansi, bool& Null) const {
        if (!FHandle || FHandle != Text.Cursor) return false;
        const std::uint8_t* record = GetActiveRecBuf();
        if (!record) return false;
        Null = IsBitSet(Text.FieldNo, record);
        const char* p = reinterpret_cast<const char*>(record + Text.Offset);
        Ansi = Null ? std::string_view() : std::string_view(p, strnlen(p, static_cast<std::size_t>(Text.Size)));
        return true;
    }
    // StoredText for Count columns planned for this dataset's cursor, the
    // record looked up once: Ansi[k] for Texts[k], empty for NULL. False
    // (nothing read) as StoredText.
    bool StoredTexts(const TStoredText* Texts, std::size_t Count, std::string_view* Ansi) const {
        if (Count == 0) return true;
        if (!FHandle || FHandle != Texts[0].Cursor) return false;
        const std::uint8_t* record = GetActiveRecBuf();
        if (!record) return false;
        for (std::size_t k = 0; k < Count; ++k) {
            const TStoredText& t = Texts[k];
            if (t.Cursor != FHandle) return false;
            const char* p = reinterpret_cast<const char*>(record + t.Offset);
            Ansi[k] = IsBitSet(t.FieldNo, record) ? std::string_view()
                                                  : std::string_view(p, strnlen(p, static_cast<std::size_t>(t.Size)));
        }
        return true;
    }
    // A whole-number, DATE or BOOLEAN column kept in the record itself,
    // worked out once for many rows, as TStoredText.
    struct TStoredNumber {
        std::int32_t FieldNo = 0;  // stored position (its NULL bit)
        std::int32_t Offset = 0;
        TCVXBaseFieldType Type = bftUnknown;
        const TCVXCursor* Cursor = nullptr;
    };
    // True, filling Number, when Field is such a column of this dataset's
    // cursor (signed or unsigned integer up to 64 bits, DATE or BOOLEAN).
    bool PlanStoredNumber(const data::TField& Field, TStoredNumber& Number) const;
    // PlanStoredNumber for visible field VisibleNo (numbered as GetFieldValue
    // numbers it) rather than a field object.
    bool PlanStoredNumberAt(std::int32_t VisibleNo, TStoredNumber& Number) const;
    // The current record's value of a planned column: the integer, for a
    // DATE its engine day number (EngineDateToDateTime), for a BOOLEAN 1 or
    // 0; Null for NULL.
    // False (nothing read) as StoredText.
    bool StoredNumber(const TStoredNumber& Number, std::int64_t& Value, bool& Null) const;
    // StoredNumber for Count columns planned for this dataset's cursor, the
    // record looked up once: Values[k] for Numbers[k], 0 for NULL. False
    // (nothing read) as StoredText.
    bool StoredNumbers(const TStoredNumber* Numbers, std::size_t Count, std::int64_t* Values) const;

private:
    // ShowKeyRecord's steps around Read, which reads the key's record into
    // the buffer it is given (ReadKeyRecord's answers).
    template <typename TRead>
    int ShowReadKeyRecord(TRead&& Read);
    // A NULL leaves the destination's value bytes as they are, as CopyFieldValue does.
    static void CopyPlannedBytes(const TFieldBytesCopy& Copy, const std::uint8_t* src, std::uint8_t* dest) {
        const bool isNull = IsBitSet(Copy.SrcFieldNo, src);
        SetBit(isNull, Copy.DestFieldNo, dest);
        if (isNull) return;
        std::uint8_t* to = dest + Copy.DestOffset;
        const std::uint8_t* from = src + Copy.SrcOffset;
        // The usual widths as fixed-size moves rather than a library call.
        switch (Copy.Size) {
            case 4: std::memcpy(to, from, 4); break;
            case 8: std::memcpy(to, from, 8); break;
            default: std::memcpy(to, from, static_cast<std::size_t>(Copy.Size)); break;
        }
    }

public:
    // --- Rows written straight through the cursor ---
    // For a table this dataset alone writes while nobody reads it (a query's
    // temporary result table being filled). BeginDirectRow sets up a record
    // buffer as a new record; until EndDirectRows, GetActiveRecBuf answers
    // that buffer, so SetFieldValue and CopyFieldValue (as destination) fill
    // it. PostDirectRow stores it as Post stores an inserted record, with the
    // same errors, but without the insert state, re-reading the record or
    // telling linked controls. EndDirectRows goes back to the dataset's own
    // buffers and moves to the first record; with MoveToFirst False it does
    // not read the table again, and the dataset's buffers still show the
    // rows as they were before the direct rows (for a table whose rows only
    // another cursor reads, and which is emptied or positioned again before
    // this dataset reads it). CanWriteDirectRows: the dataset
    // is open, browsing, writable, and its table has no BLOB or calculated
    // field (those go through the insert state).
    bool CanWriteDirectRows() const;
    void BeginDirectRow();
    void PostDirectRow();
    void EndDirectRows(bool MoveToFirst = true);
    // Ends the direct rows of Table, when set, as it goes out of scope,
    // raising nothing: a fill that fails part way leaves the dataset on its
    // own buffers. Set Table to nullptr once EndDirectRows was called.
    struct TDirectRowsEnd {
        TCVXDataSet* Table = nullptr;
        bool MoveToFirst = true;
        TDirectRowsEnd() = default;
        TDirectRowsEnd(TCVXDataSet* DataSet, bool MoveTo) : Table(DataSet), MoveToFirst(MoveTo) {}
        TDirectRowsEnd(const TDirectRowsEnd&) = delete;
        TDirectRowsEnd& operator=(const TDirectRowsEnd&) = delete;
        ~TDirectRowsEnd() {
            if (!Table) return;
            try {
                Table->EndDirectRows(MoveToFirst);
            } catch (...) {
            }
        }
    };
    // The record BeginDirectRow set up, as filled so far (DirectRowSize
    // bytes): a caller may keep a copy and post it later, in an order of its
    // own, with PostDirectRow(Record) (which may write into it).
    const std::uint8_t* DirectRow() const { return FDirectRow.data(); }
    std::size_t DirectRowSize() const { return FDirectRow.size(); }
    void PostDirectRow(std::uint8_t* Record);
    // PostDirectRow of the record BeginDirectRow set up, after the check
    // Post makes first (a required field left NULL fails as it fails there):
    // for rows a statement inserts into a stored table.
    void PostDirectInsert();

    // --- Stored records changed in place (UPDATE and DELETE) ---
    // For a dataset that can write direct rows (CanWriteDirectRows), whose
    // table data lock the caller holds from reading the record to changing
    // it. BeginDirectEdit takes the current record (just read, as
    // GotoBookmark reads it) as the old one and starts a copy of it as the
    // record being written: until PostDirectEdit or CancelDirectEdit,
    // GetActiveRecBuf answers the copy, so SetFieldValue fills it.
    // PostDirectEdit stores it as Post stores an edit, with the same checks
    // and errors, but without the edit state, without telling linked
    // controls, and, where no other process writes the table, without
    // reading the record again; the current record then shows the new
    // values. A failed post leaves the record and its locks as Cancel does.
    // DeleteDirect reads the record of RecordID and deletes it as Delete
    // does, but without looking for a neighbour to stand on: the dataset has
    // no current record to rely on afterwards (move it before reading);
    // DirectRow() then holds the record deleted, until the next direct row.
    void BeginDirectEdit();
    void PostDirectEdit();
    // Makes the record of RecordID current as GotoBookmark does (for a
    // dataset that can write direct rows, browsing), reading it into the
    // current record buffer without the scroll's events and notices; a
    // record that is not there fails as GotoBookmark fails.
    void GoToDirect(const TCVXPageItemID& RecordID);
    // Makes current again a record that GotoBookmark made current earlier,
    // from a copy of the current record buffer taken then (RecordBufferSize()
    // bytes of CurrentRecordBytes()), while the table is unchanged: the same
    // record buffer and cursor record as that move, without reading the
    // record. Only for a dataset standing on a record (browsing, neither at
    // its start nor at its end) with no calculated or BLOB fields; False
    // (nothing done) otherwise.
    bool ShowRecordCopy(const std::uint8_t* Record);
    // Makes current the record whose cursor field FieldNo equals Key, read
    // by TCVXCursor::ReadKeyRecord straight into the current record buffer,
    // for a dataset standing on a record (browsing, not at its end) with no
    // calculated or BLOB fields: the record shown is then the current one
    // whatever the view holds, until the dataset moves. 1 when shown, 0 when
    // no record holds Key (the dataset left as it was), -1 when the dataset
    // or its cursor cannot do so (nothing done).
    int ShowKeyRecord(std::int32_t FieldNo, const TCVXVariant& Key);
    // ShowKeyRecord of a whole-number Key through LookUp (kept by the caller
    // from one row to the next: the index is not looked for again). -1 too
    // where the lookup does not serve; the caller then asks ShowKeyRecord.
    int ShowKeyRecord(TCVXKeyLookUp& LookUp, std::int32_t FieldNo, std::int64_t Key);
    // The size of a record buffer of the cursor (0 without one).
    std::size_t RecordBufferSize() const;
    // While a direct edit runs (BeginDirectEdit): the record as read, and the
    // record being written; nullptr at other times.
    const std::uint8_t* DirectEditOld() const {
        return FEditingDirectRow ? static_cast<const std::uint8_t*>(ActiveBuffer()) : nullptr;
    }
    std::uint8_t* DirectEditRow() { return FEditingDirectRow ? FDirectRow.data() : nullptr; }
    void CancelDirectEdit();
    void DeleteDirect(const TCVXPageItemID& RecordID);

    // --- Date and time between the engine and the framework ---
    static rtl::TDateTime EngineDateToDateTime(std::int32_t Day);
    static rtl::TDateTime EngineTimeToDateTime(std::int32_t Milliseconds);
    static rtl::TDateTime EngineDateTimeToDateTime(const TCVXDateTime& Value);
    // Whole days of Value (toward zero) + 693594.
    static std::int32_t DateTimeToEngineDate(rtl::TDateTime Value);
    // The fraction of Value in milliseconds, rounded half to even.
    static std::int32_t DateTimeToEngineTime(rtl::TDateTime Value);
    static TCVXDateTime DateTimeToEngineDateTime(rtl::TDateTime Value);

protected:
    // The descendant's cursor over its table, opened, with its field
    // definitions read from the table (InternalInitFieldDefs): the open that
    // asked for it takes them as they are. nullptr when it has none.
    virtual std::unique_ptr<TCVXCursor> CreateHandle() { return nullptr; }
    // The handle CreateHandle made, at the close: freed here, given back by
    // a descendant whose handles may serve again.
    virtual void ReleaseHandle(std::unique_ptr<TCVXCursor> Handle) { Handle.reset(); }
    // Told by CreateHandle: the handle is the one ReleaseHandle gave back at
    // the last close, its field definitions unchanged since.
    void SetHandleAsBefore(bool Value) { FHandleAsBefore = Value; }

public:
    // Openings of queries on this thread that converted their handle's field
    // definitions (a measure for tests).
    static inline thread_local std::uint64_t FieldDefsConverted = 0;
    // Openings of queries on this thread that made their default fields anew
    // (a measure for tests).
    static inline thread_local std::uint64_t FieldsMade = 0;
    // Projections applied to an open dataset, each a closing and an opening
    // of it (ApplyProjection; on this thread; tests read it).
    static inline thread_local std::uint64_t ProjectionsApplied = 0;

protected:
    // Runs at the end of opening (the table applies its master range here).
    virtual void OpenedHook() {}
    void SetDBFlag(int Flag, bool Value);
    // After the cursor's index changed: the index field map and key size again.
    void RecomputeIndexFieldMap() { ComputeIndexFieldMap(); }

    // Record protocol.
    data::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(data::TRecordBuffer& Buffer) override;
    data::TGetResult GetRecord(data::TRecordBuffer Buffer, data::TGetMode Mode, bool DoCheck) override;
    void OpenCursor(bool InfoQuery) override;
    void CloseCursor() override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return FHandle != nullptr; }
    void InternalInitFieldDefs() override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalInitRecord(data::TRecordBuffer Buffer) override;
    void InitRecord(data::TRecordBuffer Buffer) override;
    void InternalInsert() override;
    void InternalEdit() override;
    void InternalCancel() override;
    void InternalPost() override;
    void InternalDelete() override;
    // Posts Buffer as a new record (the framework's add-record step).
    virtual void InternalAddRecord(data::TRecordBuffer Buffer, bool Append);
    void InternalRefresh() override;
    void InternalGotoBookmark(const std::uint8_t* Bookmark) override;
    void InternalSetToRecord(data::TRecordBuffer Buffer) override;
    void GetBookmarkData(data::TRecordBuffer Buffer, std::uint8_t* Data) override;
    void SetBookmarkData(data::TRecordBuffer Buffer, const std::uint8_t* Data) override;
    data::TBookmarkFlag GetBookmarkFlag(data::TRecordBuffer Buffer) override;
    void SetBookmarkFlag(data::TRecordBuffer Buffer, data::TBookmarkFlag Flag) override;
    bool GetFieldData(const data::TField& Field, data::TVariant& Value) override;
    bool FieldIsNull(const data::TField& Field) override;
    void SetFieldData(data::TField& Field, const data::TVariant& Value) override;
    void ClearCalcFields(data::TRecordBuffer Buffer) override;
    // FindFirst, FindLast, FindNext, FindPrior: with Filtered off the filter
    // text and the record-filter event apply to this search only.
    bool FindRecord(bool Restart, bool GoForward) override;

    // The record buffer field access works on in the current state; nullptr when none.
    data::TRecordBuffer GetActiveRecBuf() const;
    // The key buffer being edited and the six key buffers (while open).
    std::uint8_t* FKeyBuffer = nullptr;
    std::array<std::uint8_t*, KeyBufferCount> FKeyBuffers{};
    // The record being judged by a record filter.
    std::uint8_t* FFilterBuffer = nullptr;
    // Record buffers a query let go of (at its closing), kept for the next
    // ones of their size: a prepared query is opened and closed at every run.
    // Freed with the dataset.
    std::array<std::uint8_t*, 2> FSpareRecordBuffers{};
    // The default fields of a query's last opening, for its next one of the
    // same definitions (data::TDataSet::ReuseFields).
    std::vector<std::unique_ptr<data::TField>> FSpareFields;
    // Set while OnFilterRecord runs for a candidate of the cursor (FFilterBuffer
    // then holds the candidate with its record id as bookmark).
    bool FInRecordFilter = false;

private:
    friend class TCVXBLOBStream;
    // The cursor's judgement of a candidate record through OnFilterRecord.
    bool RecordFilter(const std::uint8_t* RecordBuffer);
    // Sets the cursor's record-filter callback when OnFilterRecord is
    // assigned and in force, else clears it; the record bitmap is rebuilt.
    void BindFilterCallback();
    // The locate step: the cursor searches with Buffer as its current buffer;
    // on success Buffer holds the record and the cursor stands on it.
    bool LocateRecord(std::u16string_view KeyFields, const std::vector<data::TVariant>& KeyValues,
                      data::TLocateOptions Options, std::uint8_t* Buffer);
    // The engine's stream on the field of the current state's record; nullptr when none opens.
    rtl::TStream* OpenBlobStream(data::TField& Field, data::TBlobStreamMode Mode);
    // A BLOB stream wrote the field: the field-change event of the record.
    void BlobFieldChanged(data::TField& Field);
    TCVXCursor& CheckedHandle(std::int32_t Code) const;
    void CheckEngineResult();
    // The visible position of a field number (-1 when the field is not visible).
    std::int32_t VisibleFieldNo(std::int32_t FieldNo, bool DirectAccess) const;
    // Lays out one slot per calculated or lookup field after the record and
    // bookmark: a has-value byte, then the value.
    void ComputeCalcSlots();
    std::uint8_t* CalcSlot(const data::TField& Field, data::TRecordBuffer Buffer) const;
    bool GetCalcFieldData(const data::TField& Field, data::TRecordBuffer Buffer, data::TVariant& Value) const;
    void SetCalcFieldData(const data::TField& Field, data::TRecordBuffer Buffer, const data::TVariant& Value);
    // The whole content of a BLOB field of Buffer; False when no stream opens.
    bool ReadBlob(std::int32_t FieldNo, data::TRecordBuffer Buffer, data::TBytes& Bytes);
    // Replaces the content of a BLOB field of Buffer (edit or insert state).
    void WriteBlob(std::int32_t FieldNo, data::TRecordBuffer Buffer, const data::TBytes& Bytes);
    void FreeEditRecordBuffer();
    void ComputeIndexFieldMap();
    void AllocKeyBuffers();
    void FreeKeyBuffers();
    // The cursor's position: saved, set from a buffer or a bookmark.
    void SetCursorRecord(const std::uint8_t* RecordID);

    const void* FOwner;
    std::unique_ptr<TCVXCursor> FOwnedHandle;
    TCVXCursor* FHandle = nullptr;
    // The cursor to reopen on instead of a new one (a projection).
    TCVXCursor* FExternalHandle = nullptr;
    // The handle CreateHandle has just made: its field definitions are new.
    bool FHandleDefsFresh = false;
    // CreateHandle gave the handle of the last opening back, its definitions
    // as they were (SetHandleAsBefore), and that opening's definitions wait
    // in FRestructureFieldDefs (FOpeningKept): the opening takes them again.
    bool FHandleAsBefore = false;
    bool FOpeningKept = false;
    // A FindRecord search with Filtered off: the record-filter event judges too.
    bool FFinding = false;
    bool FIsRefreshing = false;
    TCVXDatabase* FDatabase = nullptr;
    rtl::String FDatabaseName, FSessionName;
    bool FInMemory = false;
    bool FReadOnly = false;
    std::uint16_t FDBFlags = 0;
    std::uint8_t* FEditRecordBuffer = nullptr;
    // The record being written while direct rows are written (BeginDirectRow).
    std::vector<std::uint8_t> FDirectRow;
    // How every direct row starts when that is the same for all (else empty).
    std::vector<std::uint8_t> FDirectRowTemplate;
    bool FWritingDirectRows = false;
    // The direct row is an edit of the current record (BeginDirectEdit).
    bool FEditingDirectRow = false;
    // The record GoToDirect reads before it becomes the current one.
    std::vector<std::uint8_t> FDirectRead;
    std::vector<std::uint16_t> FIndexFieldMap;
    int FKeySize = 0;
    std::vector<int> FCalcSlotOffsets;  // by field index; -1 for data fields
    int FCalcFieldsSize = 0;
    data::TIndexDefs FIndexDefs{this};
    TCVXAdvFieldDefs FAdvFieldDefs, FRestructureFieldDefs;
    // FRestructureFieldDefs are still to be taken from FAdvFieldDefs (a query's opening).
    bool FRestructureFromOpening = false;
    TCVXAdvIndexDefs FAdvIndexDefs, FRestructureIndexDefs;
    TCVXConstraintDefs FCVXConstraintDefs;
};

// A stream on the value of a BLOB field of a TCVXDataSet's current record,
// over the engine's BLOB stream from the dataset's cursor. The engine stream
// keeps a back reference to it while both exist: when the cursor releases
// its streams (post, cancel, close) the value is written back into the
// record (post) and this stream reads and writes nothing from then on.
// Freeing the stream closes the field; when it was written, the field is
// marked modified through the dataset's field-change event.
class TCVXBLOBStream : public TCVXStream, public ICVXUserBLOBStream {
public:
    // Writing modes on a read-only dataset raise 10106. Write mode empties the
    // value at once. A field whose value cannot be opened gives a stream that
    // reads and writes nothing.
    TCVXBLOBStream(data::TField& Field, data::TBlobStreamMode Mode);
    ~TCVXBLOBStream() override;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;
    std::int64_t Size() override;
    // Size := current position.
    void Truncate();
    // The stored (compressed) size of the value; 0 without an engine stream.
    std::int64_t GetCompressedSize();
    bool Opened() const { return FBLOBStream != nullptr; }

    // The cursor lets go of the engine stream.
    void Release() override;

private:
    void CloseEngineStream(bool Notify);

    data::TField* FField;
    TCVXDataSet* FDataSet;
    rtl::TStream* FBLOBStream = nullptr;
};

}  // namespace dbengine
