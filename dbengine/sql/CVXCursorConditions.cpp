/*
 * Connects the expression engine to the records of a cursor. The parser methods build a condition
 * on the heap and hand it to its own expression as the record source, so names are resolved
 * through FindField and values read through GetFieldValue. Matches lends the expression one record
 * buffer for the length of a single evaluation. That borrowed record is member state, so one
 * condition object can evaluate only one record at a time.
 */
#include "dbengine/sql/CVXCursorConditions.h"

#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXTypesRoutines.h"

namespace dbengine {

// --- The condition ----------------------------------------------------------------------

bool TCVXCursorCondition::Matches(const TCVXFieldDefs& FieldDefs, const std::uint8_t* RecordBuffer) {
    // Every part taken over by an index range: the range alone decides.
    if (FExpression.IsEmpty()) return true;
    // GetResult takes no record argument, so the field accessors find the current record through
    // these two members.
    FRecordDefs = &FieldDefs;
    FRecord = RecordBuffer;
    bool result = false;
    try {
        result = FExpression.GetResult();
    } catch (...) {
        // Cleared on the error path too, otherwise later field reads would go through pointers to
        // a buffer the caller may have reused.
        FRecordDefs = nullptr;
        FRecord = nullptr;
        throw;
    }
    FRecordDefs = nullptr;
    FRecord = nullptr;
    return result;
}

void TCVXCursorCondition::AssignCursor(TCVXCursor* Cursor, void* ParentQueryAO, TCVXCursor* ParentCursor) {
    (void)ParentQueryAO;
    (void)ParentCursor;
    // A null cursor keeps the present binding, and the same cursor needs no rebinding.
    if (!Cursor || Cursor == FCursor) return;
    // Must be set before the expression rebinds, because FindField and Def read FCursor.
    FCursor = Cursor;
    FExpression.AssignCursor(this);
}

std::int32_t TCVXCursorCondition::FindField(std::u16string_view TableName, std::u16string_view FieldName) const {
    (void)TableName;  // a cursor's condition sees one table
    const TCVXFieldDefs& visible = FCursor->VisibleFieldDefs;
    for (std::int32_t i = 0; i < visible.Count(); ++i) {
        const TCVXFieldDef& def = visible.GetDef(i);
        if (!rtl::SameTextAscii(rtl::AnsiToUnicode(def.Name()), FieldName)) continue;
        // The position in the visible list is not the result: a match at i = 0 whose
        // FieldNoReference is 3 returns 3.
        const std::int32_t no = def.FieldNoReference;
        // The first name match decides; a reference outside FieldDefs gives -1 without trying
        // later entries.
        if (no < 0 || no >= FCursor->FieldDefs.Count()) return -1;
        if (IsBLOBFieldType(FCursor->FieldDefs.GetDef(no).BaseFieldType))
            throw ECVXException(kSQLNotAvailableHere, "BLOB field '%s' cannot be used in a condition",
                                {rtl::U8(FieldName)});
        return no;
    }
    return -1;
}

const TCVXFieldDef& TCVXCursorCondition::Def(std::int32_t FieldNo) const {
    // Outside Matches the cursor's own definitions answer, so types and sizes are available
    // without a record.
    const TCVXFieldDefs& defs = FRecordDefs ? *FRecordDefs : FCursor->FieldDefs;
    if (FieldNo < 0 || FieldNo >= defs.Count())
        throw ECVXException(30115, "Field '%s' not found", {std::to_string(FieldNo)});
    return defs.GetDef(FieldNo);
}

TCVXAdvancedFieldType TCVXCursorCondition::FieldType(std::int32_t FieldNo) const {
    return Def(FieldNo).AdvancedFieldType;
}

std::int32_t TCVXCursorCondition::FieldSize(std::int32_t FieldNo) const { return Def(FieldNo).MemoryDataSize; }

void TCVXCursorCondition::GetFieldValue(std::int32_t FieldNo, TCVXVariant& Value) const {
    const TCVXFieldDef& def = Def(FieldNo);
    // The NULL still carries the field's base type.
    if (!FRecord || IsFieldNull(FRecord, FieldNo)) {
        Value.SetNull(def.BaseFieldType);
        return;
    }
    // A text carries its own length, not the declared one (LENGTH, SUBSTRING).
    const std::uint8_t* field = FRecord + def.MemoryOffset;
    Value.SetData(field, StoredValueSize(def.BaseFieldType, field, def.MemoryDataSize), def.BaseFieldType, true);
}

// --- The parser -----------------------------------------------------------------------------

std::unique_ptr<ICVXRecordCondition> TCVXCursorConditionParser::ParseForFilter(TCVXCursor& Cursor,
                                                                               const rtl::String& FilterText,
                                                                               bool CaseInsensitive, bool PartialKey) {
    auto condition = std::make_unique<TCVXCursorCondition>(Cursor);
    // The expression is given the raw address of the condition, which stays valid when the
    // unique_ptr is returned because the object itself doesn't move.
    condition->Expression().ParseForFilter(condition.get(), FilterText, CaseInsensitive, PartialKey);
    return condition;
}

std::unique_ptr<ICVXRecordCondition> TCVXCursorConditionParser::ParseForLocate(
    TCVXCursor& Cursor, const rtl::String& KeyFields, const std::vector<const TCVXVariant*>& KeyValues,
    bool CaseInsensitive, bool PartialKey) {
    std::vector<TVariantValue> keys;
    keys.reserve(KeyValues.size());
    // A null pointer becomes a NULL value instead of being skipped, so each value keeps its
    // position relative to the key fields.
    for (const TCVXVariant* v : KeyValues) keys.push_back(v ? v->AsVariant() : TVariantValue::Null());
    auto condition = std::make_unique<TCVXCursorCondition>(Cursor);
    // The flag after the keys is false for exactly one value and true for none or several.
    condition->Expression().ParseForLocate(condition.get(), KeyFields, keys, keys.size() != 1, CaseInsensitive,
                                           PartialKey);
    return condition;
}

std::unique_ptr<ICVXRecordCondition> TCVXCursorConditionParser::ParseForIsAnyRecordMatchCondition(
    TCVXCursor& Cursor, const rtl::String& FieldName, TCVXDataOperator Operator, const TCVXVariant& Value) {
    auto condition = std::make_unique<TCVXCursorCondition>(Cursor);
    // If parsing throws, the unique_ptr frees the half-built condition.
    condition->Expression().ParseForIsAnyRecordMatchCondition(condition.get(), FieldName, Operator, Value);
    return condition;
}

}  // namespace dbengine
