/*
 * Supplies the part of a table cursor that does not depend on how the table is stored: field
 * access in record buffers, projection, ranges, the SQL filter and saved positions. Storage
 * operations raise an "Abstract Error" here and have to be overridden by a derived cursor. Two
 * field lists drive the access: FieldDefs describes the record layout, and VisibleFieldDefs is the
 * projection, each entry pointing back to a position in the first. Reads and writes map a field
 * number through these lists before they touch the buffer. Changes of range or filter also drop
 * the walk state kept from earlier navigation.
 */
#include "dbengine/core/CVXCursor.h"

#include <cstring>

#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXRecordBitmap.h"
#include "dbengine/core/CVXSession.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"
#include "dbengine/storage/CVXTypesRoutines.h"
#include "dbengine/storage/CVXVariant.h"

namespace dbengine {

namespace {

// Being marked as never returning is what lets the value-returning stubs below end without a
// return statement.
[[noreturn]] void Abstract(const char* Operation) {
    throw rtl::Exception(std::string("Abstract Error: TCVXCursor.") + Operation);
}

// Builds the exception and leaves the throw to the caller, so the end of the control path stays
// visible at each check.
ECVXException InvalidFieldNo(std::int32_t Code, std::int32_t FieldNo, std::int32_t FieldCount) {
    return ECVXException(Code, "Invalid field number - FieldNo = %d, FieldCount = %d", {FieldNo, FieldCount});
}

bool IsTextType(TCVXBaseFieldType t) {
    return t == bftChar || t == bftVarchar || t == bftWideChar || t == bftWideVarchar;
}

}  // namespace

TCVXCursor::TCVXCursor() = default;

TCVXCursor::~TCVXCursor() = default;

// --- Table operations: the implementation's ------------------------------------------

void TCVXCursor::CreateTable(const TCVXFieldDefs&, const TCVXIndexDefs&, const TCVXConstraintDefs&) {
    Abstract("CreateTable");
}
void TCVXCursor::DeleteTable() { Abstract("DeleteTable"); }
void TCVXCursor::EmptyTable() { Abstract("EmptyTable"); }
void TCVXCursor::RenameTable(const rtl::String&) { Abstract("RenameTable"); }
void TCVXCursor::InternalInitFieldDefs() { Abstract("InternalInitFieldDefs"); }
void TCVXCursor::OpenTableByFieldDefs(const TCVXFieldDefs&, const TCVXIndexDefs&, const TCVXConstraintDefs&) {
    Abstract("OpenTableByFieldDefs");
}
void TCVXCursor::CloseTable() { Abstract("CloseTable"); }
void TCVXCursor::LockTableData() { Abstract("LockTableData"); }
void TCVXCursor::UnlockTableData() { Abstract("UnlockTableData"); }
bool TCVXCursor::LockTable(TCVXLockType, std::int32_t, std::int32_t, bool) { Abstract("LockTable"); }
bool TCVXCursor::UnlockTable(TCVXLockType, bool) { Abstract("UnlockTable"); }
void TCVXCursor::AddIndex(TCVXIndexDef&) { Abstract("AddIndex"); }
void TCVXCursor::DeleteIndex(const rtl::String&) { Abstract("DeleteIndex"); }
void TCVXCursor::DeleteAllIndexes() { Abstract("DeleteAllIndexes"); }
rtl::String TCVXCursor::FindOrCreateIndex(const rtl::TStringList&, const rtl::TStringList&, const rtl::TStringList&,
                                          bool&) {
    Abstract("FindOrCreateIndex");
}
bool TCVXCursor::IndexExists(const rtl::TStringList&, const rtl::TStringList&, const rtl::TStringList&) {
    Abstract("IndexExists");
}
void TCVXCursor::CopyFieldValue(std::int32_t, bool, std::int32_t, TCVXCursor&) { Abstract("CopyFieldValue"); }
void TCVXCursor::InternalInitRecord(std::uint8_t*, bool) { Abstract("InternalInitRecord"); }
std::int64_t TCVXCursor::GetRecordCount() { Abstract("GetRecordCount"); }
TCVXGetRecordResult TCVXCursor::GetRecordBuffer(TCVXGetRecordMode) { Abstract("GetRecordBuffer"); }
void TCVXCursor::SetRecNo(std::int64_t) { Abstract("SetRecNo"); }
std::int64_t TCVXCursor::GetRecNo() { Abstract("GetRecNo"); }
int TCVXCursor::CompareRecordsOrder(const TCVXPageItemID&, const TCVXPageItemID&) { Abstract("CompareRecordsOrder"); }
void TCVXCursor::InternalFirst() { Abstract("InternalFirst"); }
void TCVXCursor::InternalLast() { Abstract("InternalLast"); }
void TCVXCursor::InternalInsert() { Abstract("InternalInsert"); }
void TCVXCursor::InternalEdit() { Abstract("InternalEdit"); }
void TCVXCursor::InternalCancel(bool) { Abstract("InternalCancel"); }
void TCVXCursor::InternalPost(bool) { Abstract("InternalPost"); }
void TCVXCursor::InternalDelete() { Abstract("InternalDelete"); }
bool TCVXCursor::IsRecordLocked() { Abstract("IsRecordLocked"); }
void TCVXCursor::ApplyDistinct(const rtl::TStringList&, const rtl::TStringList&, const rtl::TStringList&) {
    Abstract("ApplyDistinct");
}
void TCVXCursor::ActivateFilters(const rtl::String&, bool, bool) { Abstract("ActivateFilters"); }
void TCVXCursor::DeactivateFilters() { Abstract("DeactivateFilters"); }
bool TCVXCursor::Locate(const rtl::String&, const std::vector<const TCVXVariant*>&, bool, bool) { Abstract("Locate"); }
bool TCVXCursor::FindKey(TCVXSearchCondition) { Abstract("FindKey"); }
bool TCVXCursor::IsAnyRecordMatchCondition(const rtl::String&, TCVXDataOperator, const TCVXVariant&) {
    Abstract("IsAnyRecordMatchCondition");
}
rtl::TStream* TCVXCursor::InternalCreateBlobStream(bool, bool, std::int32_t, TCVXBLOBOpenMode, bool) {
    Abstract("InternalCreateBlobStream");
}
void TCVXCursor::InternalCloseBLOB(std::int32_t) { Abstract("InternalCloseBLOB"); }
void TCVXCursor::ClearBLOBStreams(bool) { Abstract("ClearBLOBStreams"); }
std::int64_t TCVXCursor::LastAutoincValue(std::int32_t) { Abstract("LastAutoincValue"); }
void TCVXCursor::BeginBatchUpdate() { Abstract("BeginBatchUpdate"); }
void TCVXCursor::EndBatchUpdate() { Abstract("EndBatchUpdate"); }
void TCVXCursor::CancelBatchUpdate() { Abstract("CancelBatchUpdate"); }
bool TCVXCursor::CheckConstraints(bool) { Abstract("CheckConstraints"); }

// --- Base operations -----------------------------------------------------------------

void TCVXCursor::SetIndexName(const rtl::String& Name) {
    // The name is kept even when no index carries it; IndexID then becomes -1. The id is taken
    // once, so it has to be set again if the index is recreated under a new id.
    FIndexName = Name;
    const TCVXIndexDef* def = GetIndexDefs().GetIndexDefByName(rtl::UnicodeToAnsi(Name));
    IndexID = def ? def->ObjectID : -1;
}

void TCVXCursor::RenameField(const rtl::String& FieldName, const rtl::String& NewFieldName) {
    const rtl::AnsiString name = rtl::UnicodeToAnsi(FieldName);
    const rtl::AnsiString newName = rtl::UnicodeToAnsi(NewFieldName);
    TCVXFieldDef* def = FieldDefs.GetFieldDefByName(name);
    // The missing field is reported before the name clash. Both checks come before the change, so
    // a failed rename leaves the definitions as they were. Renaming a field to its present name
    // counts as a clash, because the lookup finds the field itself.
    if (!def) throw ECVXException(30345, "Field '%s' not found", {name});
    if (FieldDefs.GetFieldDefByName(newName))
        throw ECVXException(30346, "Cannot rename field '%s'. Field '%s' already exists", {name, newName});
    def->SetName(newName);
}

// The pointer is taken by reference and cleared, so a second call with the same variable does
// nothing.
void TCVXCursor::FreeRecordBuffer(std::uint8_t*& Buffer) {
    if (Buffer) MemoryManager().FreeMem(Buffer);
    Buffer = nullptr;
}

// FieldNo counts within the projection, not within the table. If the projection shows table fields
// 3 and 0, number 0 reads table field 3 through FieldNoReference.
bool TCVXCursor::GetFieldData(std::int32_t FieldNo, void* Buffer, const std::uint8_t* RecordBuffer) const {
    if (FieldNo < 0 || FieldNo >= VisibleFieldDefs.Count()) throw InvalidFieldNo(10005, FieldNo, VisibleFieldDefs.Count());
    return GetRecordFieldData(VisibleFieldDefs.GetDef(FieldNo).FieldNoReference, FieldDefs, Buffer, RecordBuffer);
}

// Maps the number as GetFieldData does. The method is const because it changes the caller's buffer
// and not the cursor.
void TCVXCursor::SetFieldData(std::int32_t FieldNo, const void* Buffer, std::uint8_t* RecordBuffer) const {
    if (FieldNo < 0 || FieldNo >= VisibleFieldDefs.Count()) throw InvalidFieldNo(10006, FieldNo, VisibleFieldDefs.Count());
    SetRecordFieldData(VisibleFieldDefs.GetDef(FieldNo).FieldNoReference, FieldDefs, Buffer, RecordBuffer);
}

namespace {

// The position in FieldDefs of a field number, checked.
std::int32_t TableFieldNo(const TCVXCursor& Cursor, std::int32_t FieldNo, bool DirectAccess, std::int32_t DirectCode,
                          std::int32_t VisibleCode) {
    // DirectAccess chooses the list that FieldNo counts in: the table's own fields or the
    // projection. The result is a table position in both cases.
    const TCVXFieldDefs& defs = DirectAccess ? Cursor.FieldDefs : Cursor.VisibleFieldDefs;
    if (FieldNo < 0 || FieldNo >= defs.Count())
        throw InvalidFieldNo(DirectAccess ? DirectCode : VisibleCode, FieldNo, defs.Count());
    const std::int32_t no = DirectAccess ? FieldNo : Cursor.VisibleFieldDefs.GetDef(FieldNo).FieldNoReference;
    // Checks the reference stored in the projection as well, since it is about to index FieldDefs.
    // The error then reports the table position and the table's field count, not the number the
    // caller passed.
    if (no < 0 || no >= Cursor.FieldDefs.Count())
        throw InvalidFieldNo(DirectAccess ? DirectCode : VisibleCode, no, Cursor.FieldDefs.Count());
    return no;
}

}  // namespace

void TCVXCursor::GetFieldValue(TCVXVariant& Value, std::int32_t FieldNo, bool DirectAccess) const {
    const std::int32_t no = TableFieldNo(*this, FieldNo, DirectAccess, 20191, 10317);
    const TCVXFieldDef& def = FieldDefs.GetDef(no);
    // Without a current record the value is null rather than an error. The null still carries the
    // field's type.
    if (!CurrentRecordBuffer || IsFieldNull(CurrentRecordBuffer, no)) {
        Value.SetNull(def.BaseFieldType);
        return;
    }
    // A text carries its own length, not the declared one (LENGTH, SUBSTRING).
    const std::uint8_t* field = CurrentRecordBuffer + def.MemoryOffset;
    Value.SetData(field, StoredValueSize(def.BaseFieldType, field, def.MemoryDataSize), def.BaseFieldType, true);
}

// Converts Value in place to the field's type, so the caller's variant may come back changed.
// SetFieldValueOf is the variant for a value that must stay as it is.
void TCVXCursor::SetFieldValue(TCVXVariant& Value, std::int32_t FieldNo, bool DirectAccess,
                               std::uint8_t* RecordBuffer) {
    const std::int32_t no = TableFieldNo(*this, FieldNo, DirectAccess, 20192, 20193);
    // Without an explicit buffer the write goes to the current record.
    std::uint8_t* record = RecordBuffer ? RecordBuffer : CurrentRecordBuffer;
    if (!record) throw ECVXException(10003, "Nil pointer occured");
    const TCVXFieldDef& def = FieldDefs.GetDef(no);
    if (Value.IsNull()) {
        SetFieldNull(record, no, true);
        return;
    }
    // The conversion has to come before the size check, because the size that counts is that of
    // the converted value.
    Value.CastIntoField(def.BaseFieldType);
    // A value too large is refused before the record changes.
    if (Value.DataSize() > def.MemoryDataSize) throw ECVXException(20056, "Buffer size exceeded");
    if (!Value.CopyDataToAddress(record + def.MemoryOffset, def.MemoryDataSize)) {
        // A string of no characters is the NULL value.
        SetFieldNull(record, no, true);
        return;
    }
    // The null mark is removed last, once the data is in place.
    SetFieldNull(record, no, false);
}

// Writes a whole number straight into an integer field when it fits, and otherwise hands a copy to
// SetFieldValue. Either way Value stays untouched.
void TCVXCursor::SetFieldValueOf(const TCVXVariant& Value, std::int32_t FieldNo, bool DirectAccess,
                                 std::uint8_t* RecordBuffer) {
    // Relies on the order of the enumeration: the types between these two must all be whole
    // numbers. A type outside the span merely takes the slower route.
    const auto whole = [](TCVXBaseFieldType Type) { return Type >= bftSignedInt8 && Type <= bftUnsignedInt32; };
    const TCVXBaseFieldType from = Value.DataType();
    // A value holding fewer bytes than its type needs is not read as a number here; it goes
    // through the general conversion.
    if (!Value.IsNull() && whole(from) && Value.DataSize() >= GetDataSize(from, 0)) {
        const std::int32_t no = TableFieldNo(*this, FieldNo, DirectAccess, 20192, 20193);
        std::uint8_t* record = RecordBuffer ? RecordBuffer : CurrentRecordBuffer;
        if (!record) throw ECVXException(10003, "Nil pointer occured");
        const TCVXFieldDef& def = FieldDefs.GetDef(no);
        const std::int32_t width = GetDataSize(def.BaseFieldType, 0);
        std::int64_t low = 0, high = 0;
        if (whole(def.BaseFieldType) && width > 0 && width <= def.MemoryDataSize &&
            GetIntegerTypeRange(def.BaseFieldType, low, high)) {
            const std::int64_t v = Value.AsInt64();
            // A number outside the field's range is not cut down here: 300 for a signed 8-bit
            // field falls through to SetFieldValue, where the usual conversion decides.
            if (v >= low && v <= high) {
                const auto u = static_cast<std::uint64_t>(v);
                // Narrowing to a variable of the exact width puts the right bytes first in memory
                // whatever the byte order. For -2 in a 16-bit field, u ends in FFFE and b16 holds
                // just that.
                const std::uint8_t b8 = static_cast<std::uint8_t>(u);
                const std::uint16_t b16 = static_cast<std::uint16_t>(u);
                const std::uint32_t b32 = static_cast<std::uint32_t>(u);
                const void* bytes = width == 1 ? static_cast<const void*>(&b8)
                                    : width == 2 ? static_cast<const void*>(&b16)
                                    : width == 4 ? static_cast<const void*>(&b32)
                                                 : static_cast<const void*>(&u);
                if (width == 1 || width == 2 || width == 4 || width == 8) {
                    // Copied bytewise because the field's offset need not suit the alignment of
                    // its type.
                    std::memcpy(record + def.MemoryOffset, bytes, static_cast<std::size_t>(width));
                    SetFieldNull(record, no, false);
                    return;
                }
            }
        }
    }
    // SetFieldValue converts its argument, so it is given a copy.
    TCVXVariant copy;
    copy.Assign(Value, true);
    SetFieldValue(copy, FieldNo, DirectAccess, RecordBuffer);
}

// Zeroes what lies behind the text in each text field, so that equal texts also have equal bytes
// over the full field width. A field of five bytes holding "AB", a zero and "XY" ends as "AB" and
// three zeros.
void TCVXCursor::ClearStringFieldsGarbage(std::uint8_t* RecordBuffer) const {
    for (std::int32_t i = 0; i < FieldDefs.Count(); ++i) {
        const TCVXFieldDef& def = FieldDefs.GetDef(i);
        if (!IsTextType(def.BaseFieldType)) continue;
        std::uint8_t* p = RecordBuffer + def.MemoryOffset;
        const auto size = static_cast<std::size_t>(def.MemoryDataSize);
        // A null text has no content worth keeping, so the whole field is cleared.
        if (IsFieldNull(RecordBuffer, i)) {
            std::memset(p, 0, size);
            continue;
        }
        // Wide text ends only at a character whose two bytes are both zero; the single zero byte
        // in 41 00 must not end it.
        const std::size_t unit = def.BaseFieldType == bftWideChar || def.BaseFieldType == bftWideVarchar ? 2 : 1;
        std::size_t end = 0;
        while (end + unit <= size && !(p[end] == 0 && (unit == 1 || p[end + 1] == 0))) end += unit;
        // Text that fills the field has no terminator and nothing is cleared. In a wide field of
        // odd size, the byte left over at the end is cleared.
        if (end < size) std::memset(p + end, 0, size - end);
    }
}

// The caller owns the buffer and gives it back through FreeRecordBuffer, which uses the same
// memory manager.
std::uint8_t* TCVXCursor::AllocateRecordBuffer() const {
    return static_cast<std::uint8_t*>(MemoryManager().AllocMem(RecordBufferSize));
}

// The buffer is not filled here; InternalInitKeyBuffer does that and expects at least
// KeyBufferSize bytes.
std::uint8_t* TCVXCursor::AllocateKeyRecordBuffer() const {
    return static_cast<std::uint8_t*>(MemoryManager().GetMem(KeyBufferSize));
}

// Clears the full key buffer first, so that bytes InternalInitRecord does not write are zero and
// not leftovers.
void TCVXCursor::InternalInitKeyBuffer(std::uint8_t* RecordBuffer) {
    std::memset(RecordBuffer, 0, static_cast<std::size_t>(KeyBufferSize));
    InternalInitRecord(RecordBuffer, false);
}

// Rebuilds VisibleFieldDefs from two parallel lists, the alias at each position belonging to the
// field at the same position. Names are looked up in FieldDefs, so a new projection replaces the
// earlier one instead of narrowing it. A field may be listed more than once.
void TCVXCursor::ApplyProjection(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AliasList) {
    if (FieldNamesList.Count() != AliasList.Count())
        throw ECVXException(10321, "Error - different list lengths. L1 = %d, L2 = %d",
                            {FieldNamesList.Count(), AliasList.Count()});
    if (FieldNamesList.Count() == 0) throw ECVXException(10322, "No fields were specified while setting projection");
    // Every name must be a field before anything changes.
    std::vector<std::int32_t> positions;
    for (int i = 0; i < FieldNamesList.Count(); ++i) {
        const rtl::AnsiString name = rtl::UnicodeToAnsi(FieldNamesList[i]);
        const std::int32_t no = FieldDefs.GetDefNumberByName(name);
        if (no < 0) throw ECVXException(10323, "Cannot find field %s", {name});
        positions.push_back(no);
    }
    VisibleFieldDefs.Clear();
    for (int i = 0; i < FieldNamesList.Count(); ++i) {
        TCVXFieldDef& def = VisibleFieldDefs.AddCreated();
        def.Assign(FieldDefs.GetDef(positions[static_cast<std::size_t>(i)]));
        // This is the link that the field access methods follow back to the record. With table
        // fields A, B, C and the projection C, A, the references are 2 and 0.
        def.FieldNoReference = positions[static_cast<std::size_t>(i)];
        const rtl::AnsiString alias = rtl::UnicodeToAnsi(AliasList[i]);
        // Without an alias the column keeps the name copied from its field.
        if (alias.empty()) continue;
        // The copied name is blanked so that the search below cannot meet this same entry;
        // otherwise a field "Id" with the alias "Id" would become "Id_1".
        def.SetName("");
        rtl::AnsiString candidate = alias;
        // Three columns with the alias "Total" become "Total", "Total_1" and "Total_2". The bound
        // is enough: as many candidates are tested as there are columns, and at most one fewer
        // names can stand in the way.
        for (int n = 1; n <= FieldNamesList.Count() && VisibleFieldDefs.GetDefByName(candidate); ++n)
            candidate = alias + "_" + std::to_string(n);
        def.SetName(candidate);
    }
}

// The cursor keeps just the pointer, so the expression must live as long as it is set. A null
// expression removes the filter. The walk state is dropped in both cases, so nothing found under
// the previous filter is carried over.
void TCVXCursor::SetSQLFilter(ICVXRecordCondition* FilterExpr, void* ParentQueryAO, TCVXCursor* ParentCursor) {
    SQLFilterExpression = FilterExpr;
    StoredOrderWalkState = -1;
    EqualRunWalk.reset();
    if (FilterExpr) FilterExpr->AssignCursor(this, ParentQueryAO, ParentCursor);
}

// Restores the three position members only. No record is read, so CurrentRecordBuffer still holds
// what it held before the call.
void TCVXCursor::RestorePosition(const TCVXCursorPosition& Position) {
    FirstPosition = Position.FirstPosition;
    LastPosition = Position.LastPosition;
    CurrentRecordID = Position.CurrentRecordID;
}

void TCVXCursor::ApplyRange(const std::uint8_t* StartBuffer, const std::uint8_t* EndBuffer,
                            std::int32_t StartKeyFieldCount, std::int32_t EndKeyFieldCount, bool StartExclusive,
                            bool EndExclusive) {
    // The key buffers are not copied: they must stay valid and unchanged until ResetRange or
    // another ApplyRange replaces them.
    RangeStartBuffer = StartBuffer;
    RangeEndBuffer = EndBuffer;
    RangeStartKeyFieldCount = StartKeyFieldCount;
    RangeEndKeyFieldCount = EndKeyFieldCount;
    RangeStartExclusive = StartExclusive;
    RangeEndExclusive = EndExclusive;
    DisableRecordBitmap();
}

// Clears the two buffer pointers; the key field counts and the exclusive flags keep their last
// values until the next ApplyRange.
void TCVXCursor::ResetRange() {
    RangeStartBuffer = nullptr;
    RangeEndBuffer = nullptr;
    DisableRecordBitmap();
}

void TCVXCursor::DisableRecordBitmap() {
    // The bitmap object itself stays and is only emptied. The walk state goes with it, so
    // ApplyRange and ResetRange need just this one call to drop everything tied to the old range.
    if (RecordBitmap) RecordBitmap->Clear();
    StoredOrderWalkState = -1;
    EqualRunWalk.reset();
}

}  // namespace dbengine
