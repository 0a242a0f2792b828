#pragma once
// The field manager of one table: its field definitions and what depends on
// them alone. Records exist in two layouts that both start with the null
// bitmap (set bit = NULL, field N at bit N mod 8 of byte N div 8): the memory
// form (each field at MemoryOffset, MemoryDataSize bytes) and the disk form
// (DiskOffset, DiskDataSize bytes; a BLOB field is a 6-byte reference there).
// The manager converts and compares them, fills a new record with defaults and
// hands out auto-increment values.
//
// Auto-increment: per field the last value given or stored (one 64-bit value
// per field, 0 for other fields), advanced by the increment (1 when it is 0).
// A value never leaves the column's type or passes its declared maximum: the
// next value past either is refused with 20160, unless the column cycles, in
// which case it restarts at its minimum. So a column never repeats a value it
// gave out before unless it was declared cycling. An explicit value stored
// by a caller is read with its type's sign and only ever raises the last
// value.
//
// The routines GetRecordFieldData and SetRecordFieldData move one field
// between a memory record and the dataset layer's value formats.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dbengine/storage/CVXMetadata.h"
#include "dbengine/storage/CVXTypesRoutines.h"
#include "platform/rtl/Classes.h"

namespace dbengine {

class TCVXBaseSession;
class TCVXTableData;

class TCVXBaseFieldManager {
public:
    explicit TCVXBaseFieldManager(TCVXTableData* TableData = nullptr);
    virtual ~TCVXBaseFieldManager();
    TCVXBaseFieldManager(const TCVXBaseFieldManager&) = delete;
    TCVXBaseFieldManager& operator=(const TCVXBaseFieldManager&) = delete;

    // Reads the field definitions, then lays them out and resets the autoinc values.
    void LoadMetadata(rtl::TStream& Stream);
    void SaveMetadata(rtl::TStream& Stream) const;

    // The last autoinc values at Offset in Buf: a 32-bit count, then that many
    // signed 64-bit values, little-endian; Offset moves past them. Loading
    // takes the stored count as the array's length; a count that is negative
    // or runs past the buffer raises 30404 and changes nothing.
    void LoadMostUpdated(std::span<const std::uint8_t> Buf, std::size_t& Offset);
    // 30404 when the values do not fit in Buf from Offset.
    void SaveMostUpdated(std::span<std::uint8_t> Buf, std::size_t& Offset) const;
    std::size_t MostUpdatedSize() const { return 4 + 8 * FLastAutoIncValues.size(); }

    // Lays the fields out and plans the conversions between the two record
    // layouts for that layout: a record read or written then follows the
    // plan instead of walking the fields. Whoever changes the definitions
    // calls this after (a plan for another number of fields is not used).
    void RecalcFieldOffsets();
    // One value per field: an autoinc field's initial value, 0 otherwise.
    // Also notes which fields are autoinc, for the inserts that follow.
    void InitLastAutoIncValues();

    // The target is zeroed, then the null bitmap and each field's
    // DiskDataSize bytes are copied between the two layouts.
    void DiskRecordBufferToMemRecordBuffer(const std::uint8_t* DiskRecordBuffer, std::uint8_t* MemRecordBuffer) const;
    void MemRecordBufferToDiskRecordBuffer(const std::uint8_t* MemRecordBuffer, std::uint8_t* DiskRecordBuffer) const;
    // Equal null bitmaps and, per field, equal first DiskDataSize bytes at the
    // memory offset.
    bool CompareRecordBuffers(const std::uint8_t* RecordBuffer1, const std::uint8_t* RecordBuffer2) const;
    // True when some field is a BLOB; 10421 when the first BLOB field has a block size of 0.
    bool BlobFieldsPresent() const;
    // How often BlobFieldsPresent looked at the fields (per-row paths ask
    // once per batch, which the tests hold them to).
    std::int64_t BlobPresenceChecks() const { return FBlobPresenceChecks; }

    // Every non-BLOB field with a non-NULL default gets it (its expression's
    // value when it has one, cast to the field's type) and is marked not NULL.
    virtual void ApplyDefaultValuesToRecordBuffer(TCVXBaseSession* Session, std::uint8_t* RecordBuffer);
    // On insert, per autoinc field: a NULL field gets the next value; a given
    // value (read with its type's sign) may raise the last value.
    virtual void ApplyAutoincsToRecordBuffer(TCVXBaseSession* Session, std::uint8_t* RecordBuffer);
    // Advances and returns the field's last value (see the header comment).
    // 30402 / 30403 for a field number past the fields / the values.
    virtual std::int64_t CalculateNextAutoinc(std::int32_t FieldNo);
    // CalculateNextAutoinc, recorded in the session under the field's object id.
    virtual std::int64_t GetNextAutoinc(TCVXBaseSession* Session, std::int32_t FieldNo);
    // The session's value for the field, else (single-user) the table's last
    // value (0 for a field that is not autoinc); a multi-user session without
    // one raises 30012.
    virtual std::int64_t GetLastAutoinc(TCVXBaseSession* Session, std::int32_t FieldNo);
    // A value above the last one becomes it and is recorded in the session.
    void UpdateLastAutoinc(TCVXBaseSession* Session, std::int32_t FieldNo, std::int64_t InsertedValue);

    TCVXFieldDefs& FieldDefs() const { return *FFieldDefs; }

    // One step of a conversion: Size bytes from Source + From to Target + To,
    // or (From -1) Size zero bytes at Target + To.
    struct TConversionStep {
        std::int32_t From = 0;
        std::int32_t To = 0;
        std::int32_t Size = 0;
    };
    struct TConversionPlan {
        std::vector<TConversionStep> Steps;
        std::int32_t FieldCount = 0;
        bool Made = false;
    };
    // Plans made by RecalcFieldOffsets over the process's life (the tests'
    // count of them).
    static inline std::atomic<std::uint64_t> ConversionPlansMade{0};
    TCVXTableData* TableData() const { return FTableData; }
    const std::vector<std::int64_t>& LastAutoIncValues() const { return FLastAutoIncValues; }

private:
    void RecordSequenceValue(TCVXBaseSession* Session, std::int32_t FieldNo, std::int64_t Value);
    // The autoinc fields as the definitions now stand.
    void NoteAutoincFields();

    std::unique_ptr<TCVXFieldDefs> FFieldDefs;
    TConversionPlan FDiskToMemory, FMemoryToDisk;
    mutable std::int64_t FBlobPresenceChecks = 0;
    TCVXTableData* FTableData;
    std::vector<std::int64_t> FLastAutoIncValues;
    // The numbers of the autoinc fields (most tables have none: an insert
    // then skips the walk over its fields), noted for FAutoincFieldsOf
    // definitions; another count of definitions notes them again.
    std::vector<std::int32_t> FAutoincFields;
    std::int32_t FAutoincFieldsOf = -1;
};

// The integer at Data in the base type's width and sign (0 for other types).
std::int64_t ReadIntegerField(TCVXBaseFieldType BaseType, const std::uint8_t* Data);
// Writes Value at Data as ReadIntegerField reads it back, in the base type's
// width (the caller keeps Value in the type's range); the width in bytes, 0
// (nothing written) for other types.
std::int32_t WriteIntegerField(TCVXBaseFieldType BaseType, std::uint8_t* Data, std::int64_t Value);

// Field N's null bit in a record buffer.
inline bool IsFieldNull(const std::uint8_t* RecordBuffer, std::int32_t FieldNo) {
    return IsBitSet(FieldNo, RecordBuffer);
}
inline void SetFieldNull(std::uint8_t* RecordBuffer, std::int32_t FieldNo, bool IsNull) {
    SetBit(IsNull, FieldNo, RecordBuffer);
}

// Reads field FieldNo of a memory record into Buffer in the dataset layer's
// format (Shortint as 16-bit, Cardinal as 64-bit, Single and Extended as
// double; other types as stored). False, copying nothing, when the field is
// NULL. Buffer nullptr only asks whether it is NULL; BLOB fields copy nothing.
// 10003 without a record buffer, 10000 for a field number past the fields.
bool GetRecordFieldData(std::int32_t FieldNo, const TCVXFieldDefs& FieldDefs, void* Buffer,
                        const std::uint8_t* RecordBuffer);
// Writes Buffer into field FieldNo the other way. Buffer nullptr, or an empty
// text for a string column, makes the field NULL. Text is read up to its
// terminator (at most the field's size); other types read the dataset
// format's full width. 10004 for a bad field number, 10003 without a record
// buffer.
void SetRecordFieldData(std::int32_t FieldNo, const TCVXFieldDefs& FieldDefs, const void* Buffer,
                        std::uint8_t* RecordBuffer);
// The first Count bytes are equal; a nil buffer raises 10122 / 10123.
bool BuffersEqual(const void* Buffer1, const void* Buffer2, std::int32_t Count);

}  // namespace dbengine
