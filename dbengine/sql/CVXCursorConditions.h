#pragma once
// The SQL engine's conditions over the records of a local cursor: a dataset's
// filter text, the search of Locate and the any-record test of the SQL
// engine, each parsed once into an expression and evaluated on every record
// the table search meets.
//
// Names in a condition are the cursor's visible field names (a projection's
// aliases included); the parsed field nodes hold table field numbers
// (positions in the cursor's FieldDefs), which is what the table search's
// memory records and the indexes are laid out by. The record under the
// expression is the one Matches is evaluating; between calls there is none
// and every field reads as NULL.
//
// Index scans: the condition offers its expression as ScanExpression, so the
// table search asks it for key conditions and, once a range scan guarantees
// every part, IsEmpty tells the search that nothing is left to evaluate.
// Until the expression plans index scans it offers none, and the condition is
// evaluated on every record.
//
// BLOB and CLOB columns have no value in the memory record the search holds:
// naming one in a condition raises 30509 when the condition is parsed.

#include <cstdint>
#include <memory>

#include "dbengine/core/CVXCursor.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXExpressions.h"

namespace dbengine {

class TCVXCursorCondition : public ICVXRecordCondition, public ICVXExprRecord {
public:
    // The cursor is not owned and must outlive the condition (or be replaced
    // through AssignCursor).
    explicit TCVXCursorCondition(TCVXCursor& Cursor) : FCursor(&Cursor) {}

    TCVXExpression& Expression() { return FExpression; }

    // --- ICVXRecordCondition ---
    bool Matches(const TCVXFieldDefs& FieldDefs, const std::uint8_t* RecordBuffer) override;
    ICVXExpression* ScanExpression() override { return &FExpression; }
    bool IsEmpty() const override { return FExpression.IsEmpty(); }
    // Binds the names again against another cursor (an SQL filter handed on).
    void AssignCursor(TCVXCursor* Cursor, void* ParentQueryAO, TCVXCursor* ParentCursor) override;

    // --- ICVXExprRecord over the record being matched ---
    std::int32_t FindField(std::u16string_view TableName, std::u16string_view FieldName) const override;
    TCVXAdvancedFieldType FieldType(std::int32_t FieldNo) const override;
    std::int32_t FieldSize(std::int32_t FieldNo) const override;
    void GetFieldValue(std::int32_t FieldNo, TCVXVariant& Value) const override;

private:
    const TCVXFieldDef& Def(std::int32_t FieldNo) const;

    TCVXCursor* FCursor;
    TCVXExpression FExpression;
    const TCVXFieldDefs* FRecordDefs = nullptr;
    const std::uint8_t* FRecord = nullptr;
};

// The parser the local cursor asks for its conditions.
class TCVXCursorConditionParser : public ICVXCursorConditionParser {
public:
    // Errors of the text (30119 blank, the parser's own codes with line and
    // column, 30064 for a token left over) pass on; nothing is kept.
    std::unique_ptr<ICVXRecordCondition> ParseForFilter(TCVXCursor& Cursor, const rtl::String& FilterText,
                                                        bool CaseInsensitive, bool PartialKey) override;
    // One equality per key field, a NULL key finding NULL fields; 30112 when
    // the number of values differs from the number of fields.
    std::unique_ptr<ICVXRecordCondition> ParseForLocate(TCVXCursor& Cursor, const rtl::String& KeyFields,
                                                        const std::vector<const TCVXVariant*>& KeyValues,
                                                        bool CaseInsensitive, bool PartialKey) override;
    std::unique_ptr<ICVXRecordCondition> ParseForIsAnyRecordMatchCondition(TCVXCursor& Cursor,
                                                                           const rtl::String& FieldName,
                                                                           TCVXDataOperator Operator,
                                                                           const TCVXVariant& Value) override;
};

}  // namespace dbengine
