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
#include <memory>
#include <vector>

#include "dbengine/components/CVXAdvDefs.h"
#include "dbengine/components/CVXDatabase.h"
#include "dbengine/core/CVXCursor.h"
#include "platform/data/DB.h"

namespace dbengine {

class TCVXVariant;

class TCVXDataSet : public data::TDataSet, public ICVXDataSetLink {
public:
    // Reasons for holding the database (bit numbers of FDBFlags).
    enum TDBFlag : int {
        dbfOpened = 0, dbfPrepared = 1, dbfExecute = 2, dbfTable = 3, dbfFieldList = 4, dbfIndexList = 5,
        dbfProvider = 10, dbfRepairing = 11,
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
    TCVXAdvFieldDefs& RestructureFieldDefs() { return FRestructureFieldDefs; }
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
    // The descendant's cursor over its table, opened; nullptr when it has none.
    virtual std::unique_ptr<TCVXCursor> CreateHandle() { return nullptr; }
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
    void SetFieldData(data::TField& Field, const data::TVariant& Value) override;
    void ClearCalcFields(data::TRecordBuffer Buffer) override;

    // The record buffer field access works on in the current state; nullptr when none.
    data::TRecordBuffer GetActiveRecBuf() const;
    // The key buffer being edited and the six key buffers (while open).
    std::uint8_t* FKeyBuffer = nullptr;
    std::array<std::uint8_t*, KeyBufferCount> FKeyBuffers{};
    // The record being judged by a record filter.
    std::uint8_t* FFilterBuffer = nullptr;

private:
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
    TCVXDatabase* FDatabase = nullptr;
    rtl::String FDatabaseName, FSessionName;
    bool FInMemory = false;
    bool FReadOnly = false;
    std::uint16_t FDBFlags = 0;
    std::uint8_t* FEditRecordBuffer = nullptr;
    std::vector<std::uint16_t> FIndexFieldMap;
    int FKeySize = 0;
    std::vector<int> FCalcSlotOffsets;  // by field index; -1 for data fields
    int FCalcFieldsSize = 0;
    data::TIndexDefs FIndexDefs{this};
    TCVXAdvFieldDefs FAdvFieldDefs, FRestructureFieldDefs;
    TCVXAdvIndexDefs FAdvIndexDefs, FRestructureIndexDefs;
    TCVXConstraintDefs FCVXConstraintDefs;
};

}  // namespace dbengine
