// Taking a search condition apart: the parts an index can answer become scan
// conditions of the table search (and leave the condition while the scan
// runs), AND-parts of two conditions join into one.
//
// A part bounds an index when it compares a column of the table (or UPPER /
// LOWER of one) with a constant, or tests it for NULL. Beyond the obvious
// rules (no <>, LIKE or prefix comparison; no BLOB; string case sensitivity
// as the index column's; a string constant shorter than the column) two
// more keep the scan's answer equal to the condition's:
//  - the constant must convert to the column's type without change (a scan
//    for INT_COL >= 2.5 from key 2 would also return 2), and a NULL constant
//    under three-valued logic (never true) bounds nothing;
//  - under three-valued logic a NULL column value never meets "<" or "<=",
//    yet NULL keys sort below every value, so such a range also meets the
//    NULL keys: the part bounds the scan but stays in the condition and is
//    still checked on every record the scan reads.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXCursor.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/sql/CVXExpressions.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/sql/CVXRelOperators.h"
#include "dbengine/sql/CVXSubquery.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXTypesRoutines.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

bool SameName(std::u16string_view a, std::u16string_view b) { return rtl::SameUpperCaseW(a, b); }

bool IsCompareOperator(TCVXDataOperator Op) {
    return Op == doEQ || Op == doGT || Op == doLT || Op == doGE || Op == doLE;
}

bool IsNullTest(const TCVXExprNode& Node) { return Node.Operator == doISNULL || Node.Operator == doISNOTNULL; }

// A node the planner offers to indexes: a comparison, IS [NOT] NULL or BETWEEN.
bool IsScanCandidate(const TCVXExprNode& Node) {
    return dynamic_cast<const TCVXExprNodeComparison*>(&Node) != nullptr ||
           (dynamic_cast<const TCVXExprNodeBoolean*>(&Node) != nullptr &&
            (IsNullTest(Node) || Node.Operator == doBETWEEN));
}

const TCVXIndexDef* IndexDefOf(TCVXIndexDefs& IndexDefs, std::int32_t i) {
    return dynamic_cast<const TCVXIndexDef*>(&IndexDefs.GetDef(i));
}

bool ColumnMatches(const TCVXExprNodeField& Field, const TCVXIndexDef& IndexDef, std::int32_t IndexColumnNo) {
    if (IndexColumnNo < 0 || IndexColumnNo >= IndexDef.ColumnCount()) return false;
    return SameName(Field.FieldName(), IndexDef.GetIndexColumn(IndexColumnNo).FieldName);
}

bool TemporaryOfOtherSession(const TCVXIndexDef& IndexDef, std::int32_t SessionID) {
    return IndexDef.Temporary && IndexDef.SessionID != SessionID;
}

// A computed side (not a constant or a column) of a key.
bool IsComputedKey(const TCVXExprNode& Node) { return !Node.IsConst() && !Node.IsField(); }

// The value of a key side, or nullptr when computing it raises: the part is
// then no bound, and the row-by-row check meets the error (or, on no row,
// does not) as it would without an index.
// A subquery within Node that its run found to read an enclosing row after
// all leaves no key either: its value belongs to one row, not to the query.
const TCVXVariant* KeyValueOf(TCVXExprNode& Node) {
    if (!IsComputedKey(Node)) return &Node.GetDataValue();
    try {
        const TCVXVariant& value = Node.GetDataValue();
        return KeyWhileQueryRuns(Node) ? &value : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Whether the key Value computed by Node bounds a column of type FieldType
// FieldSize bytes wide as the comparison would find it: a text shorter than
// the column, and no wide text for a single-byte column (whose key would
// lose the characters the comparison sees).
bool KeyTextFits(const TCVXExprNode& Node, const TCVXVariant& Value, TCVXBaseFieldType FieldType,
                 std::int32_t FieldSize) {
    if (!IsStringFieldType(FieldType)) return true;
    if (!IsComputedKey(Node)) return const_cast<TCVXExprNode&>(Node).GetDataSize() < FieldSize;
    if (Value.IsNull()) return true;
    if (!Value.IsStringDataType()) return false;
    const bool wide = Value.IsWideStringDataType();
    if (wide && !IsWideStringFieldType(FieldType)) return false;
    return static_cast<std::int64_t>(Value.StrLen()) * (wide ? 2 : 1) < FieldSize;
}

// The whole number a text key stands for against a whole-number column of
// type FieldType. Such a column compares with a text as text, its value
// written out (digits, a minus sign before a negative one), and texts are
// equal only unit for unit: the rows equal to the text are those holding
// the number written exactly so, within the column's range. Any other text
// (' 12', '012', '12.0', '+12', '-0', '') is no key.
bool WholeNumberOfText(const TCVXVariant& Value, TCVXBaseFieldType FieldType, TCVXVariant& Number) {
    const auto whole = [](TCVXBaseFieldType Type) { return Type >= bftSignedInt8 && Type <= bftUnsignedInt32; };
    if (Value.IsNull() || !whole(FieldType) ||
        !(Value.DataType() == bftVarchar || Value.DataType() == bftWideVarchar))
        return false;
    const rtl::String text = Value.AsWideString();
    const std::size_t sign = !text.empty() && text[0] == u'-' ? 1 : 0;
    const std::size_t digits = text.size() - sign;
    // 18 digits stay inside 64 bits; no column holds more.
    if (digits == 0 || digits > 18 || (text[sign] == u'0' && (digits > 1 || sign))) return false;
    std::int64_t n = 0;
    for (std::size_t i = sign; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
        n = n * 10 + (text[i] - u'0');
    }
    Number.SetAsInt64(sign ? -n : n);
    return FitsColumnExactly(Number, FieldType);
}

}  // namespace

// Whether Value stored in a column of type FieldType keeps its value.
bool FitsColumnExactly(const TCVXVariant& Value, TCVXBaseFieldType FieldType) {
    if (Value.IsNull()) return true;
    // An integer goes into an integer column unchanged when it lies in the
    // column's range. (Asked before the text types, which neither is.)
    const auto whole = [](TCVXBaseFieldType Type) { return Type >= bftSignedInt8 && Type <= bftUnsignedInt32; };
    if (whole(Value.DataType()) && whole(FieldType)) {
        if (Value.DataType() == FieldType) return true;
        // (A 64-bit parameter against an INTEGER key comes at every run of a
        // keyed statement: its bytes are read as they are, with no conversion.)
        std::int64_t v = 0;
        if (Value.DataType() == bftSignedInt64 && Value.DataSize() == static_cast<std::int32_t>(sizeof v))
            std::memcpy(&v, Value.pData(), sizeof v);
        else
            v = Value.AsInt64();
        switch (FieldType) {
            case bftSignedInt8: return v >= INT8_MIN && v <= INT8_MAX;
            case bftSignedInt16: return v >= INT16_MIN && v <= INT16_MAX;
            case bftSignedInt32: return v >= INT32_MIN && v <= INT32_MAX;
            case bftSignedInt64: return true;
            case bftUnsignedInt8: return v >= 0 && v <= UINT8_MAX;
            case bftUnsignedInt16: return v >= 0 && v <= UINT16_MAX;
            case bftUnsignedInt32: return v >= 0 && v <= static_cast<std::int64_t>(UINT32_MAX);
            default: break;
        }
    }
    if (IsStringFieldType(FieldType)) return Value.IsStringDataType();
    if (Value.IsStringDataType()) return false;
    try {
        TCVXVariant stored;
        stored.Assign(Value, true);
        stored.Cast(FieldType);
        return stored.Compare(Value, false, false, false) == cmprEqual;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

TCVXSearchCondition ConditionOf(TCVXDataOperator Op, bool Descending) {
    switch (Op) {
        case doEQ: return scEqual;
        case doGT: return Descending ? scLower : scGreater;
        case doLT: return Descending ? scGreater : scLower;
        case doGE: return Descending ? scLowerEqual : scGreaterEqual;
        case doLE: return Descending ? scGreaterEqual : scLowerEqual;
        default: return scNone;
    }
}

// The comparison's operator read from its field's side (3 < x is x > 3).
TCVXDataOperator FieldSideOperator(const TCVXExprNodeComparison& Node, const TCVXExprNodeField& Field) {
    const TCVXExprNode& left = Node.Child(0);
    const bool fieldLeft = &left == &Field || (left.ChildCount() == 1 && &left.Child(0) == &Field);
    return fieldLeft ? Node.Operator : MirrorCompareOperator(Node.Operator);
}

// A condition with a zeroed key buffer the size of the cursor's record buffer.
void StartCondition(TCVXScanSearchCondition& Condition, const TCVXCursor& Cursor, const TCVXIndexDef& IndexDef,
                    TCVXSearchCondition Kind, bool PartialCompare) {
    Condition.SetZeroKeyRecordBuffer(Cursor.RecordBufferSize);
    Condition.Condition = Kind;
    Condition.KeyFieldCount = 0;
    Condition.IndexID = IndexDef.ObjectID;
    Condition.Expression = nullptr;
    Condition.CreatedFromExpression = true;
    Condition.PartialCompare = PartialCompare;
}

}  // namespace

// --- Nodes -------------------------------------------------------------------------------

bool TCVXExprNode::CanUseIndex(std::int32_t, TCVXSearchCondition, const TCVXIndexDef&, std::int32_t) { return false; }
void TCVXExprNode::AddAsIndexScanCondition(const TCVXIndexDef&, TCVXScanSearchConditionArray&, ICVXExpression*) {}
void TCVXExprNode::ExtendIndexScanCondition(TCVXScanSearchCondition&, ICVXExpression*) {}
bool TCVXExprNode::NeedsRecheckWithIndex(const TCVXIndexDef&) { return false; }

bool TCVXExprNode::CanUseNodeAsField(const TCVXExprNode& Node) {
    if (Node.IsField()) return !static_cast<const TCVXExprNodeField&>(Node).FGetFromParent;
    if ((Node.Operator == doUPPER || Node.Operator == doLOWER) && Node.ChildCount() == 1 && Node.Child(0).IsField())
        return !static_cast<const TCVXExprNodeField&>(Node.Child(0)).FGetFromParent;
    return false;
}

bool TCVXExprNode::CanUseNodeAsConst(const TCVXExprNode& Node) {
    return Node.IsConst() || (Node.IsField() && static_cast<const TCVXExprNodeField&>(Node).FGetFromParent) ||
           KeyWhileQueryRuns(Node);
}

void TCVXExprNode::AddFieldValueToScanCondition(TCVXVariant& Value, TCVXCursor& Cursor,
                                                TCVXScanSearchCondition& ScanCondition, ICVXExpression* Expression,
                                                std::int32_t FieldNo) {
    if (!ScanCondition.KeyRecordBuffer) throw ECVXException(20054, "Pointer is nil");
    // The node's own value stays as it is (the cursor converts a copy, where
    // a conversion is needed, to the column's type).
    Cursor.SetFieldValueOf(Value, FieldNo, true, static_cast<std::uint8_t*>(ScanCondition.KeyRecordBuffer));
    ++ScanCondition.KeyFieldCount;
    ScanCondition.ParentExpressions.push_back(Expression);
    ScanCondition.ParentExpressionNodes.push_back(this);
}

bool TCVXExprNodeConst::IsUpperCase() const {
    if (Value.IsNull() || !Value.IsStringDataType()) return false;
    const rtl::String s = Value.AsWideString();
    return rtl::UpperCaseW(s) == s;
}

bool TCVXExprNodeConst::IsLowerCase() const {
    if (Value.IsNull() || !Value.IsStringDataType()) return false;
    const rtl::String s = Value.AsWideString();
    return rtl::LowerCaseW(s) == s;
}

// --- Comparison ----------------------------------------------------------------------------

void TCVXExprNodeComparison::GetFieldAndConstNodes(TCVXExprNode*& ConstNode, TCVXExprNodeField*& FieldNode) {
    ConstNode = nullptr;
    FieldNode = nullptr;
    if (Children.size() != 2) return;
    TCVXExprNode* l = Children[0].get();
    TCVXExprNode* r = Children[1].get();
    TCVXExprNode* c = CanUseNodeAsConst(*r) ? r : (CanUseNodeAsConst(*l) ? l : nullptr);
    TCVXExprNode* f = CanUseNodeAsField(*r) ? r : (CanUseNodeAsField(*l) ? l : nullptr);
    if (f && !f->IsField()) {
        // UPPER or LOWER over the field: usable only with a constant already in that case.
        const bool upper = f->Operator == doUPPER;
        bool fits = false;
        if (c) {
            if (c->IsConst()) {
                const auto& k = static_cast<const TCVXExprNodeConst&>(*c);
                fits = upper ? k.IsUpperCase() : k.IsLowerCase();
            } else if (const TCVXVariant* key = KeyValueOf(*c)) {
                const TCVXVariant& v = *key;
                if (!v.IsNull() && v.IsStringDataType()) {
                    const rtl::String s = v.AsWideString();
                    fits = (upper ? rtl::UpperCaseW(s) : rtl::LowerCaseW(s)) == s;
                }
            }
        }
        if (!fits) return;
        FCaseInsensitive = true;
        f = &f->Child(0);
    }
    ConstNode = c;
    FieldNode = static_cast<TCVXExprNodeField*>(f);
}

bool TCVXExprNodeComparison::CanUseIndex(std::int32_t IndexColumnNo, TCVXSearchCondition ConditionSearchOperator,
                                         const TCVXIndexDef& IndexDef, std::int32_t SessionID) {
    if (FQuantifier != qUNDEFINED) return false;
    TCVXExprNode* c;
    TCVXExprNodeField* f;
    GetFieldAndConstNodes(c, f);
    if (!c || !f) return false;
    if (!ColumnMatches(*f, IndexDef, IndexColumnNo)) return false;
    if (IndexColumnNo == 0 && TemporaryOfOtherSession(IndexDef, SessionID)) return false;
    const TCVXBaseFieldType type = f->BaseFieldType();
    if (IsBLOBFieldType(type)) return false;
    const bool isString = IsStringFieldType(type);
    if (isString && IndexDef.GetIndexColumn(IndexColumnNo).CaseInsensitive != FCaseInsensitive) return false;
    if (FPartialKey) return false;
    if (!IsCompareOperator(Operator)) return false;
    if (IndexColumnNo > 0 && !(Operator == doEQ && ConditionSearchOperator == scEqual)) return false;
    const TCVXVariant* value = KeyValueOf(*c);
    if (!value || !KeyTextFits(*c, *value, type, f->GetDataSize())) return false;
    if (value->IsNull() && F3ValueLogic) return false;
    if (FitsColumnExactly(*value, type)) return true;
    TCVXVariant number;
    return Operator == doEQ && WholeNumberOfText(*value, type, number);
}

bool TCVXExprNodeComparison::NeedsRecheckWithIndex(const TCVXIndexDef&) {
    if (!F3ValueLogic) return false;
    TCVXExprNode* c;
    TCVXExprNodeField* f;
    GetFieldAndConstNodes(c, f);
    if (!f) return false;
    const TCVXDataOperator op = FieldSideOperator(*this, *f);
    // Values below the constant: the range reaches the NULL keys, which sort below every value.
    return op == doLT || op == doLE;
}

void TCVXExprNodeComparison::AddAsIndexScanCondition(const TCVXIndexDef& IndexDef,
                                                     TCVXScanSearchConditionArray& ScanConditions,
                                                     ICVXExpression* Expression) {
    TCVXExprNode* c;
    TCVXExprNodeField* f;
    GetFieldAndConstNodes(c, f);
    if (!c || !f) throw ECVXException(20055, "Pointer is nil");
    TCVXCursor* cursor = f->TableCursor();
    if (!cursor) throw ECVXException(20054, "Pointer is nil");
    if (IndexDef.ColumnCount() == 0) throw ECVXException(20057, "Invalid index for search");
    const TCVXDataOperator op = FieldSideOperator(*this, *f);
    auto condition = std::make_unique<TCVXScanSearchCondition>();
    StartCondition(*condition, *cursor, IndexDef, ConditionOf(op, IndexDef.GetIndexColumn(0).Descending),
                   FPartialKey);
    TCVXVariant number;
    TCVXVariant& value = c->GetDataValue();
    AddFieldValueToScanCondition(WholeNumberOfText(value, f->BaseFieldType(), number) ? number : value, *cursor,
                                 *condition, Expression, f->TableFieldNo());
    ScanConditions.AddCondition(std::move(condition));
}

void TCVXExprNodeComparison::ExtendIndexScanCondition(TCVXScanSearchCondition& ScanCondition,
                                                      ICVXExpression* Expression) {
    TCVXExprNode* c;
    TCVXExprNodeField* f;
    GetFieldAndConstNodes(c, f);
    if (!c || !f) throw ECVXException(20055, "Pointer is nil");
    TCVXCursor* cursor = f->TableCursor();
    if (!cursor) throw ECVXException(20054, "Pointer is nil");
    TCVXVariant number;
    TCVXVariant& value = c->GetDataValue();
    AddFieldValueToScanCondition(WholeNumberOfText(value, f->BaseFieldType(), number) ? number : value, *cursor,
                                 ScanCondition, Expression, f->TableFieldNo());
}

bool TCVXExprNodeComparison::IsJoinCondition() const {
    if (Operator != doEQ || FQuantifier != qUNDEFINED || Children.size() != 2) return false;
    for (const auto& c : Children)
        if (!c->IsField() || static_cast<const TCVXExprNodeField&>(*c).FGetFromParent) return false;
    return true;
}

namespace {

// The columns of AO matching the name (a list is always passed: the count
// must not depend on whether the caller wants the numbers).
std::int32_t MatchCount(TCVXAO& AO, const rtl::String& FieldName, const rtl::String& TableName, bool Unhide,
                        bool UnhideChildrenOnly) {
    TCVXIntegerArray found;
    AO.FieldExists(FieldName, TableName, Unhide, &found, UnhideChildrenOnly, false);
    return found.ItemCount();
}

// Whether Node reads columns of Kept alone, each found there once and not
// in Other at all, with no aggregate or column of an enclosing query: a
// WHERE part over the preserved input of an outer join. A subquery only
// where it reads its own tables alone (one that reads a row may find an
// unqualified name in either input).
bool ReadsPreservedInputOnly(TCVXExprNode& Node, TCVXAO& Kept, TCVXAO& Other) {
    if (Node.IsAggregated()) return false;
    if (auto* subquery = dynamic_cast<TCVXExprNodeSubquery*>(&Node)) return subquery->ReadsOwnTablesOnly();
    if (const auto* field = dynamic_cast<const TCVXExprNodeField*>(&Node))
        return !field->FGetFromParent && MatchCount(Kept, field->FieldName(), field->TableName(), false, false) == 1 &&
               MatchCount(Other, field->FieldName(), field->TableName(), false, false) == 0;
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (!ReadsPreservedInputOnly(Node.Child(i), Kept, Other)) return false;
    return true;
}

bool IsAndNode(const TCVXExprNodePtr& Node) {
    return Node && Node->Operator == doAND && dynamic_cast<const TCVXExprNodeBoolean*>(Node.get());
}

}  // namespace

// --- Where a node can be evaluated ---------------------------------------------------------

bool TCVXExprNode::CanBeAssigned(TCVXAO* AO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor, bool ForHavingClause) {
    return std::all_of(Children.begin(), Children.end(), [&](const TCVXExprNodePtr& c) {
        return c->CanBeAssigned(AO, ParentQueryAO, ParentCursor, ForHavingClause);
    });
}

bool TCVXExprNodeField::CanBeAssigned(TCVXAO* AO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor,
                                      bool ForHavingClause) {
    FGetFromParent = false;
    bool found = false;
    if (AO && MatchCount(*AO, FFieldName, FTableName, false, ForHavingClause) == 1) {
        found = true;
    } else if (ParentQueryAO && MatchCount(*ParentQueryAO, FFieldName, FTableName, false, false) == 1) {
        found = true;
        FGetFromParent = true;
    } else if (ParentCursor &&
               ParentCursor->FieldDefs.GetDefNumberByName(rtl::UnicodeToAnsi(FFieldName)) >= 0) {
        found = true;
        FGetFromParent = true;
    } else if (std::int32_t no = -1; FindFieldInOuterRows(FTableName, FFieldName, no)) {
        found = true;  // a column of an enclosing query's row (inside a subquery)
        FGetFromParent = true;
    }
    if (found) FScanOnlyVisibleFieldsInAO = ForHavingClause;
    return found;
}

bool TCVXExprNodeAggregated::CanBeAssigned(TCVXAO* AO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor,
                                           bool ForHavingClause) {
    if (!AO || !AO->IsAOGroupBy()) return false;
    return TCVXExprNode::CanBeAssigned(AO, ParentQueryAO, ParentCursor, ForHavingClause);
}

// --- IS NULL / IS NOT NULL -------------------------------------------------------------------

bool TCVXExprNodeBoolean::CanUseIndex(std::int32_t IndexColumnNo, TCVXSearchCondition ConditionSearchOperator,
                                      const TCVXIndexDef& IndexDef, std::int32_t SessionID) {
    if (Operator == doBETWEEN) {
        // The range [low, high] of the first index column. BETWEEN compares
        // text without case, so only columns of other types take part.
        if (IndexColumnNo != 0 || Children.size() != 3 || !CanUseNodeAsField(*Children[0]) ||
            !Children[0]->IsField())
            return false;
        if (!CanUseNodeAsConst(*Children[1]) || !CanUseNodeAsConst(*Children[2])) return false;
        const auto& f = static_cast<const TCVXExprNodeField&>(*Children[0]);
        if (!ColumnMatches(f, IndexDef, 0) || TemporaryOfOtherSession(IndexDef, SessionID)) return false;
        const TCVXBaseFieldType type = f.BaseFieldType();
        if (IsBLOBFieldType(type) || IsStringFieldType(type)) return false;
        for (std::size_t i = 1; i <= 2; ++i) {
            const TCVXVariant* bound = KeyValueOf(*Children[i]);
            if (!bound || bound->IsNull() || !FitsColumnExactly(*bound, type)) return false;
        }
        return true;
    }
    if (!IsNullTest(*this) || Children.size() != 1 || !Children[0]->IsField()) return false;
    const auto& f = static_cast<const TCVXExprNodeField&>(*Children[0]);
    if (f.FGetFromParent) return false;
    if (!ColumnMatches(f, IndexDef, IndexColumnNo)) return false;
    if (IndexColumnNo == 0 && TemporaryOfOtherSession(IndexDef, SessionID)) return false;
    if (IndexColumnNo > 0 && !(Operator == doISNULL && ConditionSearchOperator == scEqual)) return false;
    return true;
}

bool TCVXExprNodeBoolean::NeedsRecheckWithIndex(const TCVXIndexDef&) {
    // Either bound alone may be chosen for the scan: the filter checks both.
    return Operator == doBETWEEN;
}

void TCVXExprNodeBoolean::AddAsIndexScanCondition(const TCVXIndexDef& IndexDef,
                                                  TCVXScanSearchConditionArray& ScanConditions,
                                                  ICVXExpression* Expression) {
    if (Operator == doBETWEEN) {
        const auto& f = static_cast<const TCVXExprNodeField&>(*Children.at(0));
        TCVXCursor* cursor = f.TableCursor();
        if (!cursor) throw ECVXException(20254, "Pointer is nil");
        if (IndexDef.ColumnCount() == 0) throw ECVXException(20255, "Invalid index for search");
        const bool descending = IndexDef.GetIndexColumn(0).Descending;
        // Low bound, then high bound: adjacent conditions of one index make a range.
        for (const auto& [bound, op] : {std::pair{std::size_t(1), doGE}, std::pair{std::size_t(2), doLE}}) {
            auto condition = std::make_unique<TCVXScanSearchCondition>();
            StartCondition(*condition, *cursor, IndexDef, ConditionOf(op, descending), false);
            AddFieldValueToScanCondition(Children[bound]->GetDataValue(), *cursor, *condition, Expression,
                                         f.TableFieldNo());
            ScanConditions.AddCondition(std::move(condition));
        }
        return;
    }
    if (!IsNullTest(*this)) return;
    TCVXCursor* cursor = Children.empty() || !Children[0]->IsField()
                             ? nullptr
                             : static_cast<const TCVXExprNodeField&>(*Children[0]).TableCursor();
    if (!cursor) throw ECVXException(20254, "Pointer is nil");
    if (IndexDef.ColumnCount() == 0) throw ECVXException(20255, "Invalid index for search");
    const bool descending = IndexDef.GetIndexColumn(0).Descending;
    // NULL keys sort first: IS NOT NULL is everything past the NULL key.
    const TCVXSearchCondition kind = Operator == doISNULL ? scEqual : (descending ? scLower : scGreater);
    auto condition = std::make_unique<TCVXScanSearchCondition>();
    StartCondition(*condition, *cursor, IndexDef, kind, false);
    TCVXVariant null;
    null.SetNull(static_cast<const TCVXExprNodeField&>(*Children[0]).BaseFieldType());
    AddFieldValueToScanCondition(null, *cursor, *condition, Expression,
                                 static_cast<const TCVXExprNodeField&>(*Children[0]).TableFieldNo());
    ScanConditions.AddCondition(std::move(condition));
}

void TCVXExprNodeBoolean::ExtendIndexScanCondition(TCVXScanSearchCondition& ScanCondition,
                                                   ICVXExpression* Expression) {
    if (Operator != doISNULL) return;
    const auto* f = Children.empty() || !Children[0]->IsField()
                        ? nullptr
                        : static_cast<const TCVXExprNodeField*>(Children[0].get());
    TCVXCursor* cursor = f ? f->TableCursor() : nullptr;
    if (!cursor) throw ECVXException(20254, "Pointer is nil");
    TCVXVariant null;
    null.SetNull(f->BaseFieldType());
    AddFieldValueToScanCondition(null, *cursor, ScanCondition, Expression, f->TableFieldNo());
}

// --- The condition ---------------------------------------------------------------------------

void TCVXExpression::AddNode(TCVXExprNodePtr Node) {
    if (!Node) return;
    if (!FRootExprNode) {
        FRootExprNode = std::move(Node);
        return;
    }
    if (FRootExprNode->Operator != doAND) {
        // A single part stands as the root: the two become an AND.
        auto a = std::make_unique<TCVXExprNodeBoolean>(doAND, true);
        a->AddChild(std::move(FRootExprNode));
        FRootExprNode = std::move(a);
    }
    FRootExprNode->AddChild(std::move(Node));
}

void TCVXExpression::AddNode(void* Node) {
    const auto it = std::find_if(FExtracted.begin(), FExtracted.end(),
                                 [Node](const TCVXExprNodePtr& n) { return n.get() == Node; });
    if (it == FExtracted.end()) return;
    TCVXExprNodePtr node = std::move(*it);
    FExtracted.erase(it);
    AddNode(std::move(node));
}

void TCVXExpression::CreateIndexScanConditions(TCVXScanSearchConditionArray& ScanConditions,
                                               TCVXIndexDefs& IndexDefs, std::int32_t SessionID) {
    FStayForIndex.clear();
    if (!FRootExprNode) return;
    const std::int32_t first = ScanConditions.Count();
    std::vector<TCVXExprNode*> pending{FRootExprNode.get()};
    // Depth-first in the written order.
    while (!pending.empty()) {
        TCVXExprNode* n = pending.back();
        pending.pop_back();
        if (n->Operator == doAND && dynamic_cast<TCVXExprNodeBoolean*>(n)) {
            for (std::size_t i = n->ChildCount(); i-- > 0;) pending.push_back(&n->Child(i));
        } else if (IsScanCandidate(*n)) {
            TryCreateIndexScanConditionsFromNode(*n, IndexDefs, ScanConditions, SessionID);
        }
    }
    // An equality on the first column of a multi-column index may open a
    // narrower range: its equal columns and a range on the next one.
    for (std::int32_t i = first, made = ScanConditions.Count(); i < made; ++i) {
        const TCVXScanSearchCondition& c = ScanConditions.Items(i);
        if (c.Expression || c.Condition != scEqual || c.KeyFieldCount != 1 || c.PartialCompare) continue;
        const auto* def = dynamic_cast<const TCVXIndexDef*>(IndexDefs.GetDefByObjectId(c.IndexID));
        if (def && def->ColumnCount() >= 2 && AddRangeAfterEqualColumns(ScanConditions, i, *def)) {
            // The two bounds went in ahead of the equality.
            i += 2;
            made += 2;
        }
    }
}

namespace {

// One bound of a range on an index column: its kind in the index's order,
// its key and the part it comes from.
struct TColumnBound {
    TCVXSearchCondition Kind = scNone;
    const TCVXVariant* Key = nullptr;
    TCVXExprNodeField* Field = nullptr;
    TCVXExprNode* Part = nullptr;
};

bool IsStartKind(TCVXSearchCondition Kind) { return Kind == scGreater || Kind == scGreaterEqual; }

// The bounds (at most two) the AND-part Node gives column ColumnNo of an
// index when the columns before it are fixed by equalities: a comparison
// <, <=, >, >= of the plain column with a key, or BETWEEN. Only columns whose
// keys order as their values (no text, no BLOB), and keys the column holds
// exactly, not NULL.
int BoundsOfNextColumn(TCVXExprNode& Node, const TCVXIndexDef& IndexDef, std::int32_t ColumnNo,
                       TColumnBound (&Bounds)[2]) {
    if (ColumnNo <= 0 || ColumnNo >= IndexDef.ColumnCount()) return 0;
    const bool descending = IndexDef.GetIndexColumn(ColumnNo).Descending;
    const auto plainColumn = [&](TCVXExprNodeField& Field) {
        if (Field.FGetFromParent || !ColumnMatches(Field, IndexDef, ColumnNo)) return false;
        const TCVXBaseFieldType type = Field.BaseFieldType();
        return !IsBLOBFieldType(type) && !IsStringFieldType(type);
    };
    const auto usableKey = [](TCVXExprNode& KeyNode, TCVXBaseFieldType Type) -> const TCVXVariant* {
        if (!TCVXExprNode::CanUseNodeAsConst(KeyNode)) return nullptr;
        const TCVXVariant* key = KeyValueOf(KeyNode);
        return key && !key->IsNull() && FitsColumnExactly(*key, Type) ? key : nullptr;
    };
    if (auto* comparison = dynamic_cast<TCVXExprNodeComparison*>(&Node)) {
        const TCVXDataOperator op = comparison->Operator;
        if (comparison->FQuantifier != qUNDEFINED || comparison->FPartialKey || comparison->ChildCount() != 2 ||
            !(op == doGT || op == doGE || op == doLT || op == doLE))
            return 0;
        for (std::size_t side = 0; side < 2; ++side) {
            TCVXExprNode& f = comparison->Child(side);
            if (!f.IsField() || !plainColumn(static_cast<TCVXExprNodeField&>(f))) continue;
            auto& field = static_cast<TCVXExprNodeField&>(f);
            const TCVXVariant* key = usableKey(comparison->Child(1 - side), field.BaseFieldType());
            if (!key) return 0;
            Bounds[0] = {ConditionOf(side == 0 ? op : MirrorCompareOperator(op), descending), key, &field, &Node};
            return 1;
        }
        return 0;
    }
    if (Node.Operator != doBETWEEN || !dynamic_cast<TCVXExprNodeBoolean*>(&Node) || Node.ChildCount() != 3 ||
        !Node.Child(0).IsField())
        return 0;
    auto& field = static_cast<TCVXExprNodeField&>(Node.Child(0));
    if (!plainColumn(field)) return 0;
    const TCVXVariant* low = usableKey(Node.Child(1), field.BaseFieldType());
    const TCVXVariant* high = low ? usableKey(Node.Child(2), field.BaseFieldType()) : nullptr;
    if (!high) return 0;
    Bounds[0] = {ConditionOf(doGE, descending), low, &field, &Node};
    Bounds[1] = {ConditionOf(doLE, descending), high, &field, &Node};
    return 2;
}

}  // namespace

bool TCVXExpression::AddRangeAfterEqualColumns(TCVXScanSearchConditionArray& ScanConditions, std::int32_t EqualityNo,
                                               const TCVXIndexDef& IndexDef) {
    // The AND-parts, in the written order.
    std::vector<TCVXExprNode*> parts;
    std::vector<TCVXExprNode*> pending{FRootExprNode.get()};
    while (!pending.empty()) {
        TCVXExprNode* n = pending.back();
        pending.pop_back();
        if (n->Operator == doAND && dynamic_cast<TCVXExprNodeBoolean*>(n))
            for (std::size_t i = n->ChildCount(); i-- > 0;) pending.push_back(&n->Child(i));
        else if (IsScanCandidate(*n))
            parts.push_back(n);
    }
    // Nothing is copied unless some part bounds a later column at all.
    TColumnBound scratch[2];
    const bool any = std::any_of(parts.begin(), parts.end(), [&](TCVXExprNode* Part) {
        for (std::int32_t column = 1; column < IndexDef.ColumnCount(); ++column)
            if (BoundsOfNextColumn(*Part, IndexDef, column, scratch) > 0) return true;
        return false;
    });
    if (!any) return false;
    auto start = std::make_unique<TCVXScanSearchCondition>();
    start->Assign(ScanConditions.Items(EqualityNo));
    while (ExtendMultiFieldIndexCondition(*start, IndexDef)) {
    }
    const std::int32_t column = start->KeyFieldCount;
    if (column >= IndexDef.ColumnCount()) return false;
    TColumnBound first, last;  // in the index's order
    for (TCVXExprNode* part : parts) {
        TColumnBound bounds[2];
        const int n = BoundsOfNextColumn(*part, IndexDef, column, bounds);
        for (int i = 0; i < n; ++i) {
            TColumnBound& side = IsStartKind(bounds[i].Kind) ? first : last;
            if (!side.Key) side = bounds[i];
        }
    }
    // Both bounds take a key on the column: an equality on fewer columns
    // (the one beside them, or another part's) then never merges with
    // either into a range of mixed kinds. A NULL key stands for the side
    // without a bound where NULL keys lie (first in an ascending column,
    // last in a descending one).
    const bool descending = IndexDef.GetIndexColumn(column).Descending;
    if (!first.Key && !last.Key) return false;
    if (!first.Key && (descending || !last.Key)) return false;
    if (!last.Key && !descending) return false;
    auto end = std::make_unique<TCVXScanSearchCondition>();
    end->Assign(*start);
    for (const auto& [condition, bound, other, kind] :
         {std::tuple{start.get(), &first, &last, scGreaterEqual}, std::tuple{end.get(), &last, &first, scLowerEqual}}) {
        const TColumnBound& b = bound->Key ? *bound : *other;
        TCVXCursor* cursor = b.Field->TableCursor();
        if (!cursor || !condition->KeyRecordBuffer) return false;
        if (bound->Key) {
            cursor->SetFieldValueOf(*bound->Key, b.Field->TableFieldNo(), true,
                                    static_cast<std::uint8_t*>(condition->KeyRecordBuffer));
            condition->Condition = bound->Kind;
        } else {
            TCVXVariant null;
            null.SetNull(b.Field->BaseFieldType());
            cursor->SetFieldValueOf(null, b.Field->TableFieldNo(), true,
                                    static_cast<std::uint8_t*>(condition->KeyRecordBuffer));
            condition->Condition = kind;
        }
        ++condition->KeyFieldCount;
        condition->ParentExpressions.push_back(this);
        condition->ParentExpressionNodes.push_back(b.Part);
    }
    // The range parts stay in the condition whatever the scan: it holds the
    // NULL keys some of them reject.
    for (const TColumnBound* b : {&first, &last})
        if (b->Part) FStayForIndex.push_back({b->Part, IndexDef.ObjectID, descending});
    // Ahead of the equality, side by side: the search takes two neighbouring
    // conditions of one index as a range.
    const std::int32_t count = ScanConditions.Count();
    ScanConditions.AddCondition(std::move(start));
    ScanConditions.AddCondition(std::move(end));
    std::vector<std::int32_t> order;
    order.reserve(static_cast<std::size_t>(count) + 2);
    for (std::int32_t i = 0; i < count; ++i) {
        if (i == EqualityNo) {
            order.push_back(count);
            order.push_back(count + 1);
        }
        order.push_back(i);
    }
    ScanConditions.KeepItems(order);
    return true;
}

void TCVXExpression::TryCreateIndexScanConditionsFromNode(TCVXExprNode& Node, TCVXIndexDefs& IndexDefs,
                                                          TCVXScanSearchConditionArray& ScanConditions,
                                                          std::int32_t SessionID) {
    for (std::int32_t i = 0; i < IndexDefs.Count(); ++i) {
        const TCVXIndexDef* def = IndexDefOf(IndexDefs, i);
        if (!def || !Node.CanUseIndex(0, scNone, *def, SessionID)) continue;
        if (Node.NeedsRecheckWithIndex(*def))
            FStayForIndex.push_back({&Node, def->ObjectID, def->ColumnCount() > 0 && def->GetIndexColumn(0).Descending});
        Node.AddAsIndexScanCondition(*def, ScanConditions, this);
    }
}

namespace {

using TUnionIntervals = std::vector<std::unique_ptr<TCVXScanSearchConditionArray>>;

bool IsBooleanOf(const TCVXExprNode& Node, TCVXDataOperator Op) {
    return Node.Operator == Op && dynamic_cast<const TCVXExprNodeBoolean*>(&Node) != nullptr;
}

// One equality interval per value of `field IN (constants)` on the index's
// first column. IN compares text without case, so text columns take no part;
// a NULL in the list equals nothing and gives no interval.
bool AddInListIntervals(TCVXExprNode& Node, const TCVXIndexDef& IndexDef, std::int32_t SessionID,
                        ICVXExpression* Expression, TUnionIntervals& Intervals) {
    if (Node.ChildCount() < 2 || !Node.Child(0).IsField() || !TCVXExprNode::CanUseNodeAsField(Node.Child(0)))
        return false;
    const auto& f = static_cast<const TCVXExprNodeField&>(Node.Child(0));
    if (!ColumnMatches(f, IndexDef, 0) || TemporaryOfOtherSession(IndexDef, SessionID)) return false;
    const TCVXBaseFieldType type = f.BaseFieldType();
    if (IsBLOBFieldType(type) || IsStringFieldType(type)) return false;
    TCVXCursor* cursor = f.TableCursor();
    if (!cursor) return false;
    for (std::size_t i = 1; i < Node.ChildCount(); ++i)
        if (!TCVXExprNode::CanUseNodeAsConst(Node.Child(i))) return false;
    const bool descending = IndexDef.GetIndexColumn(0).Descending;
    for (std::size_t i = 1; i < Node.ChildCount(); ++i) {
        const TCVXVariant* key = KeyValueOf(Node.Child(i));
        if (!key) return false;
        const TCVXVariant& value = *key;
        if (value.IsNull()) continue;
        if (!FitsColumnExactly(value, type)) return false;
        auto condition = std::make_unique<TCVXScanSearchCondition>();
        StartCondition(*condition, *cursor, IndexDef, ConditionOf(doEQ, descending), false);
        cursor->SetFieldValueOf(value, f.TableFieldNo(), true, static_cast<std::uint8_t*>(condition->KeyRecordBuffer));
        condition->KeyFieldCount = 1;
        condition->ParentExpressions.push_back(Expression);
        condition->ParentExpressionNodes.push_back(&Node);
        auto interval = std::make_unique<TCVXScanSearchConditionArray>();
        interval->AddCondition(std::move(condition));
        Intervals.push_back(std::move(interval));
    }
    return true;
}

// The intervals holding every record that satisfies Node, a branch of an OR,
// each on the first index whose first column serves it (branches may use
// different indexes): an AND is answered by the first of its parts that can be.
bool AddBranchIntervals(TCVXExprNode& Node, TCVXIndexDefs& IndexDefs, std::int32_t SessionID,
                        ICVXExpression* Expression, TUnionIntervals& Intervals) {
    if (IsBooleanOf(Node, doOR)) {
        for (std::size_t i = 0; i < Node.ChildCount(); ++i)
            if (!AddBranchIntervals(Node.Child(i), IndexDefs, SessionID, Expression, Intervals)) return false;
        return true;
    }
    if (IsBooleanOf(Node, doAND)) {
        // Its equalities first: a value's run of keys, where a range or a
        // NULL test of another part may hold most of the table.
        for (const bool equalities : {true, false})
            for (std::size_t i = 0; i < Node.ChildCount(); ++i) {
                const TCVXExprNode& part = Node.Child(i);
                if ((part.Operator == doEQ || IsBooleanOf(part, doIN)) != equalities) continue;
                const std::size_t before = Intervals.size();
                if (AddBranchIntervals(Node.Child(i), IndexDefs, SessionID, Expression, Intervals)) return true;
                Intervals.resize(before);
            }
        return false;
    }
    const bool inList = IsBooleanOf(Node, doIN);
    if (!inList && !IsScanCandidate(Node)) return false;
    for (std::int32_t i = 0; i < IndexDefs.Count(); ++i) {
        const TCVXIndexDef* def = IndexDefOf(IndexDefs, i);
        if (!def || def->ColumnCount() == 0) continue;
        if (inList) {
            const std::size_t before = Intervals.size();
            if (AddInListIntervals(Node, *def, SessionID, Expression, Intervals)) return true;
            Intervals.resize(before);
            continue;
        }
        if (!Node.CanUseIndex(0, scNone, *def, SessionID)) continue;
        auto interval = std::make_unique<TCVXScanSearchConditionArray>();
        Node.AddAsIndexScanCondition(*def, *interval, Expression);
        if (interval->Count() < 1 || interval->Count() > 2) return false;
        Intervals.push_back(std::move(interval));
        return true;
    }
    return false;
}

// Whether the intervals AddBranchIntervals made of Node hold exactly the
// records Node accepts: an OR of such branches, an IN list, or an equality
// with a constant that is not NULL, on a whole-number column (whose key
// equality decides as the comparison does).
bool UnionBranchExact(TCVXExprNode& Node) {
    if (IsBooleanOf(Node, doOR)) {
        for (std::size_t i = 0; i < Node.ChildCount(); ++i)
            if (!UnionBranchExact(Node.Child(i))) return false;
        return Node.ChildCount() > 0;
    }
    const auto wholeNumber = [](const TCVXExprNode& Field) {
        const TCVXBaseFieldType type = static_cast<const TCVXExprNodeField&>(Field).BaseFieldType();
        return type >= bftSignedInt8 && type <= bftUnsignedInt32;
    };
    // An IN list made intervals only of constants that fit the column exactly.
    if (IsBooleanOf(Node, doIN)) return Node.ChildCount() >= 2 && Node.Child(0).IsField() && wholeNumber(Node.Child(0));
    auto* comparison = dynamic_cast<TCVXExprNodeComparison*>(&Node);
    if (!comparison || Node.Operator != doEQ) return false;
    TCVXExprNode* c;
    TCVXExprNodeField* f;
    comparison->GetFieldAndConstNodes(c, f);
    const TCVXVariant* key = c && f ? KeyValueOf(*c) : nullptr;
    return key && f->IsField() && wholeNumber(*f) && !key->IsNull();
}

}  // namespace

bool TCVXExpression::CreateIndexUnionConditions(TCVXIndexDefs& IndexDefs, std::int32_t SessionID,
                                                TUnionIntervals& Intervals) {
    Intervals.clear();
    FUnionExact = false;
    if (!FRootExprNode) return false;
    std::vector<TCVXExprNode*> pending{FRootExprNode.get()};
    while (!pending.empty()) {
        TCVXExprNode* n = pending.back();
        pending.pop_back();
        if (IsBooleanOf(*n, doAND)) {
            for (std::size_t i = n->ChildCount(); i-- > 0;) pending.push_back(&n->Child(i));
            continue;
        }
        if (!IsBooleanOf(*n, doOR) && !IsBooleanOf(*n, doIN)) continue;
        if (AddBranchIntervals(*n, IndexDefs, SessionID, this, Intervals) && !Intervals.empty()) {
            FUnionExact = n == FRootExprNode.get() && UnionBranchExact(*n);
            return true;
        }
        Intervals.clear();
    }
    return false;
}

bool TCVXExpression::ExtendMultiFieldIndexCondition(TCVXScanSearchCondition& ScanCondition,
                                                    TCVXIndexDefs& IndexDefs) {
    const auto* def = dynamic_cast<const TCVXIndexDef*>(IndexDefs.GetDefByObjectId(ScanCondition.IndexID));
    return def && ExtendMultiFieldIndexCondition(ScanCondition, *def);
}

bool TCVXExpression::ExtendMultiFieldIndexCondition(TCVXScanSearchCondition& ScanCondition,
                                                    const TCVXIndexDef& IndexDef) {
    if (!FRootExprNode) return false;
    std::vector<TCVXExprNode*> pending{FRootExprNode.get()};
    while (!pending.empty()) {
        TCVXExprNode* n = pending.back();
        pending.pop_back();
        if (n->Operator == doAND && dynamic_cast<TCVXExprNodeBoolean*>(n)) {
            for (std::size_t i = n->ChildCount(); i-- > 0;) pending.push_back(&n->Child(i));
        } else if (IsScanCandidate(*n) && ExtendMultiFieldIndexConditionFromNode(*n, ScanCondition, IndexDef)) {
            return true;
        }
    }
    return false;
}

bool TCVXExpression::ExtendMultiFieldIndexConditionFromNode(TCVXExprNode& Node, TCVXScanSearchCondition& ScanCondition,
                                                            const TCVXIndexDef& IndexDef) {
    if (ScanCondition.KeyFieldCount >= IndexDef.ColumnCount()) return false;
    // A part already in the condition does not bound a second column.
    for (void* p : ScanCondition.ParentExpressionNodes)
        if (p == &Node) return false;
    if (!Node.CanUseIndex(ScanCondition.KeyFieldCount, ScanCondition.Condition, IndexDef, -1)) return false;
    Node.ExtendIndexScanCondition(ScanCondition, this);
    return true;
}

bool TCVXExpression::MustStayForIndex(const void* Node, std::int32_t IndexID,
                                      TCVXScanSearchConditionArray& ScanConditions, std::int32_t ScanConditionNo,
                                      std::int32_t ScanEndConditionNo) {
    const auto it = std::find_if(FStayForIndex.begin(), FStayForIndex.end(),
                                 [&](const TStayForIndex& s) { return s.Node == Node && s.IndexID == IndexID; });
    return it != FStayForIndex.end() &&
           !RangeAnswersStayingPart(*it, ScanConditions, ScanConditionNo, ScanEndConditionNo);
}

namespace {

// The kind of bound a part that rejects NULL keys gives the first column of
// an index (Descending: that column's order): a comparison "greater" or
// "greater or equal" than a constant that is not NULL, or IS NOT NULL.
// scNone for any other part.
TCVXSearchCondition NullRejectingLowerBound(TCVXExprNode& Node, bool Descending) {
    if (Node.Operator == doISNOTNULL && dynamic_cast<TCVXExprNodeBoolean*>(&Node))
        return Descending ? scLower : scGreater;
    auto* comparison = dynamic_cast<TCVXExprNodeComparison*>(&Node);
    if (!comparison) return scNone;
    TCVXExprNode* c;
    TCVXExprNodeField* f;
    comparison->GetFieldAndConstNodes(c, f);
    const TCVXVariant* key = c && f ? KeyValueOf(*c) : nullptr;
    if (!key || key->IsNull()) return scNone;
    const TCVXDataOperator op = FieldSideOperator(*comparison, *f);
    return op == doGT || op == doGE ? ConditionOf(op, Descending) : scNone;
}

}  // namespace

// The merging of scan conditions keeps a condition's parents only while the
// condition is the part's own bound or a tighter one of the same kind (a
// condition replaced by a tighter one takes that one's parents; one turned
// into an equality changes its kind): a chosen condition whose only parent is
// a part and whose kind is the one that part gives is exactly that part's
// bound.
bool TCVXExpression::RangeAnswersStayingPart(const TStayForIndex& Stay, TCVXScanSearchConditionArray& ScanConditions,
                                             std::int32_t ScanConditionNo, std::int32_t ScanEndConditionNo) const {
    const auto valid = [&](std::int32_t No) { return No >= 0 && No <= 255 && No < ScanConditions.Count(); };
    if (ScanConditionNo == ScanEndConditionNo || !valid(ScanConditionNo) || !valid(ScanEndConditionNo)) return false;
    const TCVXScanSearchCondition& a = ScanConditions.Items(ScanConditionNo);
    const TCVXScanSearchCondition& b = ScanConditions.Items(ScanEndConditionNo);
    if (a.Expression || b.Expression || a.IndexID != Stay.IndexID || b.IndexID != Stay.IndexID) return false;
    // The one part of this condition a bound on the first index column comes from.
    const auto soleParent = [this](const TCVXScanSearchCondition& c) -> TCVXExprNode* {
        if (c.KeyFieldCount != 1 || c.PartialCompare || c.ParentExpressions.size() != 1 ||
            c.ParentExpressionNodes.size() != 1 || c.ParentExpressions[0] != this)
            return nullptr;
        return static_cast<TCVXExprNode*>(c.ParentExpressionNodes[0]);
    };
    TCVXExprNode* const node = Stay.Node;
    if (node->Operator == doBETWEEN) {
        // Both of its own bounds: the range is the BETWEEN.
        return soleParent(a) == node && soleParent(b) == node &&
               ((a.Condition == scGreaterEqual && b.Condition == scLowerEqual) ||
                (a.Condition == scLowerEqual && b.Condition == scGreaterEqual));
    }
    // A "less than": its own bound, closed on the other side by a bound that
    // leaves the NULL keys out.
    auto* comparison = dynamic_cast<TCVXExprNodeComparison*>(node);
    if (!comparison) return false;
    const bool ownIsA = soleParent(a) == node;
    if (!ownIsA && soleParent(b) != node) return false;
    const TCVXScanSearchCondition& own = ownIsA ? a : b;
    const TCVXScanSearchCondition& other = ownIsA ? b : a;
    TCVXExprNode* c;
    TCVXExprNodeField* f;
    comparison->GetFieldAndConstNodes(c, f);
    if (!c || !f) return false;
    const TCVXDataOperator op = FieldSideOperator(*comparison, *f);
    if ((op != doLT && op != doLE) || own.Condition != ConditionOf(op, Stay.Descending)) return false;
    TCVXExprNode* lower = soleParent(other);
    if (!lower || lower == node) return false;
    const TCVXSearchCondition kind = NullRejectingLowerBound(*lower, Stay.Descending);
    return kind != scNone && other.Condition == kind;
}

void TCVXExpression::RemoveExtractedNodes(TCVXScanSearchConditionArray& ScanConditions, std::int32_t ScanConditionNo,
                                          std::int32_t ScanEndConditionNo) {
    for (const std::int32_t no : {ScanConditionNo, ScanEndConditionNo}) {
        if (no < 0 || no > 255 || no >= ScanConditions.Count()) continue;
        const TCVXScanSearchCondition& c = ScanConditions.Items(no);
        const std::size_t n = std::min(c.ParentExpressions.size(), c.ParentExpressionNodes.size());
        for (std::size_t j = 0; j < n; ++j) {
            if (c.ParentExpressions[j] != this) continue;
            void* node = c.ParentExpressionNodes[j];
            if (!node || MustStayForIndex(node, c.IndexID, ScanConditions, ScanConditionNo, ScanEndConditionNo))
                continue;
            if (FRootExprNode.get() == node) {
                FExtracted.push_back(std::move(FRootExprNode));
                continue;
            }
            if (!FRootExprNode) continue;
            for (std::size_t k = 0; k < FRootExprNode->ChildCount(); ++k) {
                if (&FRootExprNode->Child(k) != node) continue;
                FExtracted.push_back(FRootExprNode->ReleaseChild(k));
                break;
            }
        }
        if (ScanConditionNo == ScanEndConditionNo) break;
    }
}

// --- Placing parts in operators ------------------------------------------------------------

void TCVXExpression::ApplyFilterParts(TCVXAO* AO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor, bool AllowRecurse,
                                      bool ForHavingClause) {
    if (!AO) return;
    const auto* join = dynamic_cast<const TCVXAOJoin*>(AO);
    // A derived table's inner nodes are its own query's: a part reading its
    // shown columns is tested on its rows, never below its grouping.
    if (AllowRecurse && !(join && join->OuterJoin()) && !AO->IsNamedDerivedTable()) {
        if (AO->LeftAO()) ApplyFilterParts(AO->LeftAO(), ParentQueryAO, ParentCursor, AllowRecurse, ForHavingClause);
        if (AO->RightAO()) ApplyFilterParts(AO->RightAO(), ParentQueryAO, ParentCursor, AllowRecurse, ForHavingClause);
    }
    if (AllowRecurse && !ForHavingClause && join && FRootExprNode) PushToPreservedInput(*AO, ParentQueryAO, ParentCursor);
    if (!FRootExprNode) return;
    std::vector<TCVXExprNodePtr> parts;
    if (AO->IsNamedDerivedTable() && AO->IsAOTable()) {
        // A derived table read straight from its table tests its filter on
        // the table's records, by their stored names and never below its
        // DISTINCT: a part reading its shown columns by those is tested there.
        if (!ForHavingClause && !AO->DistinctApplied())
            parts = TakeMovableParts([AO](rtl::String& Table, rtl::String& Name) {
                TCVXIntegerArray found;
                if (AO->FieldExists(Name, Table, false, &found, false, false) != 1 || found.ItemCount() != 1)
                    return false;
                const TCVXFieldLink& link = AO->FieldLink(found[0]);
                if (link.IsExpression) return false;
                Table.clear();
                Name = link.FieldName;
                return true;
            });
    } else {
        parts = TakeParts([&](TCVXExprNode& Part) {
            return Part.CanBeAssigned(AO, ParentQueryAO, ParentCursor, ForHavingClause);
        });
    }
    if (!parts.empty()) AO->SetFilter(PartsAsCondition(std::move(parts)));
}

std::unique_ptr<TCVXExpression> TCVXExpression::PartsAsCondition(std::vector<TCVXExprNodePtr> Parts) const {
    TCVXExprNodePtr root;
    if (Parts.size() == 1) {
        root = std::move(Parts.front());
    } else if (!Parts.empty()) {
        root = std::make_unique<TCVXExprNodeBoolean>(doAND, true);
        for (TCVXExprNodePtr& part : Parts) root->AddChild(std::move(part));
    }
    auto condition = std::make_unique<TCVXExpression>(std::move(root));
    condition->FCaseInsensitive = FCaseInsensitive;
    condition->FPartialKey = FPartialKey;
    condition->F3ValueLogic = F3ValueLogic;
    return condition;
}

void TCVXExpression::PushToPreservedInput(TCVXAO& Join, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor) {
    // A LEFT join keeps every row of its left input, a RIGHT join of its
    // right one. A WHERE part that reads that input alone drops the same
    // rows of the join's result whether it is tested there or on the input
    // before the join (a dropped row takes its partners or NULLs with it),
    // and before the join far fewer rows are joined. A FULL join keeps both.
    const auto& join = static_cast<const TCVXAOJoin&>(Join);
    TCVXAO* kept = join.JoinType() == ajtLeftOuter    ? Join.LeftAO()
                   : join.JoinType() == ajtRightOuter ? Join.RightAO()
                                                      : nullptr;
    TCVXAO* other = kept == Join.LeftAO() ? Join.RightAO() : Join.LeftAO();
    if (!kept || !other) return;
    std::vector<TCVXExprNodePtr> parts =
        TakeParts([&](TCVXExprNode& Part) { return ReadsPreservedInputOnly(Part, *kept, *other); });
    if (parts.empty()) return;
    std::unique_ptr<TCVXExpression> pushed = PartsAsCondition(std::move(parts));
    pushed->ApplyFilterParts(kept, ParentQueryAO, ParentCursor, true, false);
    // What the input could not take after all stays here.
    if (!pushed->FRootExprNode) return;
    if (!FRootExprNode) {
        FRootExprNode = std::move(pushed->FRootExprNode);
    } else if (IsAndNode(FRootExprNode)) {
        FRootExprNode->AddChild(std::move(pushed->FRootExprNode));
    } else {
        auto both = std::make_unique<TCVXExprNodeBoolean>(doAND, true);
        both->AddChild(std::move(FRootExprNode));
        both->AddChild(std::move(pushed->FRootExprNode));
        FRootExprNode = std::move(both);
    }
}

std::vector<TCVXExprNodePtr> TCVXExpression::TakeParts(const std::function<bool(TCVXExprNode&)>& Fits) {
    std::vector<TCVXExprNodePtr> parts;
    if (!FRootExprNode) return parts;
    if (IsAndNode(FRootExprNode)) {
        for (std::size_t i = 0; i < FRootExprNode->ChildCount();) {
            if (Fits(FRootExprNode->Child(i)))
                parts.push_back(FRootExprNode->ReleaseChild(i));
            else
                ++i;
        }
        if (FRootExprNode->ChildCount() == 0) FRootExprNode.reset();
    } else if (Fits(*FRootExprNode)) {
        parts.push_back(std::move(FRootExprNode));
    }
    return parts;
}

namespace {

// Whether every column Node reads is one Move takes, with no subquery,
// aggregate or ROWNUM among its nodes (ReadsColumn: and it reads one).
bool MovesColumns(const TCVXExprNode& Node, const TCVXExpression::TColumnMove& Move, bool& ReadsColumn) {
    if (dynamic_cast<const TCVXExprNodeSubquery*>(&Node) || dynamic_cast<const TCVXExprNodeSystem*>(&Node) ||
        dynamic_cast<const TCVXExprNodeAggregated*>(&Node))
        return false;
    if (const auto* field = dynamic_cast<const TCVXExprNodeField*>(&Node)) {
        rtl::String table = field->TableName(), name = field->FieldName();
        ReadsColumn = true;
        return Move(table, name);
    }
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (!MovesColumns(Node.Child(i), Move, ReadsColumn)) return false;
    return true;
}

void RenameColumns(TCVXExprNode& Node, const TCVXExpression::TColumnMove& Move) {
    if (auto* field = dynamic_cast<TCVXExprNodeField*>(&Node)) {
        rtl::String table = field->TableName(), name = field->FieldName();
        if (Move(table, name)) field->Rename(std::move(table), std::move(name));
        return;
    }
    for (std::size_t i = 0; i < Node.ChildCount(); ++i) RenameColumns(Node.Child(i), Move);
}

}  // namespace

std::vector<TCVXExprNodePtr> TCVXExpression::TakeMovableParts(const TColumnMove& Move) {
    // A part of constants alone stays where it is.
    std::vector<TCVXExprNodePtr> parts = TakeParts([&](const TCVXExprNode& Part) {
        bool readsColumn = false;
        return MovesColumns(Part, Move, readsColumn) && readsColumn;
    });
    for (TCVXExprNodePtr& part : parts) RenameColumns(*part, Move);
    return parts;
}

namespace {

// Where a plain field of a link lies: 1 in AO1, 2 in AO2, 0 in neither or
// several times (Total counts its matches in both).
int LinkSide(const TCVXExprNodeField& Field, TCVXAO* AO1, TCVXAO* AO2, std::int32_t& Total) {
    const std::int32_t n1 = AO1 ? MatchCount(*AO1, Field.FieldName(), Field.TableName(), true, false) : 0;
    const std::int32_t n2 = AO2 ? MatchCount(*AO2, Field.FieldName(), Field.TableName(), true, false) : 0;
    Total = n1 + n2;
    if (n1 == 1 && n2 == 0) return 1;
    if (n2 == 1 && n1 == 0) return 2;
    return 0;
}

TCVXSelectListItem LinkItem(const TCVXExprNodeField& Field) {
    TCVXSelectListItem item;
    item.TableName = Field.TableName();
    item.FieldName = Field.FieldName();
    return item;
}

// The column a field of a link names, as (side, field number) with the side
// as LinkSide tells it.
std::pair<int, std::int32_t> LinkColumn(const TCVXExprNodeField& Field, TCVXAO* AO1, TCVXAO* AO2) {
    std::int32_t total = 0;
    const int side = LinkSide(Field, AO1, AO2, total);
    TCVXIntegerArray found;
    if (side != 0)
        (side == 1 ? AO1 : AO2)->FieldExists(Field.FieldName(), Field.TableName(), true, &found, false, false);
    return {side, found.ItemCount() > 0 ? found[0] : -1};
}

// Whether Node links AO1 and AO2; 10404 / 10405 for an ambiguous field.
bool IsLink(const TCVXExprNode& Node, TCVXAO* AO1, TCVXAO* AO2) {
    const auto* c = dynamic_cast<const TCVXExprNodeComparison*>(&Node);
    if (!c || !c->IsJoinCondition()) return false;
    const auto& l = static_cast<const TCVXExprNodeField&>(c->Child(0));
    const auto& r = static_cast<const TCVXExprNodeField&>(c->Child(1));
    std::int32_t lTotal = 0, rTotal = 0;
    const int lSide = LinkSide(l, AO1, AO2, lTotal);
    if (lTotal > 1) throw ECVXException(10404, "Ambiguous field reference to '%s'", {l.FieldName()});
    const int rSide = LinkSide(r, AO1, AO2, rTotal);
    if (rTotal > 1) throw ECVXException(10405, "Ambiguous field reference to '%s'", {r.FieldName()});
    if (lSide == 0 || rSide == 0 || lSide == rSide) return false;
    // A join on a link indexes one side's column, which a BLOB column cannot
    // be (20295): such an equality stays a condition over the joined rows.
    const auto blob = [](const TCVXExprNodeField& Field, TCVXAO* AO) {
        TCVXIntegerArray found;
        AO->FieldExists(Field.FieldName(), Field.TableName(), false, &found, false, false);
        return found.ItemCount() > 0 && IsBLOBFieldType(AdvancedToBaseFieldType(AO->GetFieldType(found[0])));
    };
    return !blob(l, lSide == 1 ? AO1 : AO2) && !blob(r, rSide == 1 ? AO1 : AO2);
}

}  // namespace

namespace {
bool LinkColumnIsKey(const TCVXExprNode& Part, TCVXAO* Input, TCVXAO* Other);
}  // namespace

std::int32_t TCVXExpression::ExtractJoinConditions(TCVXAO* AO1, TCVXAO* AO2, TCVXFields& FieldList1,
                                                   TCVXFields& FieldList2, bool Inner) {
    if (!FRootExprNode) return 0;
    std::int32_t links = 0;
    // A column already a key of the join stays out of further keys: two keys
    // on one column (a.k = b.p AND a.k = c.q) lost every matching pair in
    // the merge. Such an equality is then tested on the joined rows instead.
    std::vector<std::pair<int, std::int32_t>> keyColumns;
    // Takes Link as a key unless one of its columns already is one (each
    // column looked up once).
    const auto take = [&](const TCVXExprNode& Link) {
        const std::pair<int, std::int32_t> columns[2] = {
            LinkColumn(static_cast<const TCVXExprNodeField&>(Link.Child(0)), AO1, AO2),
            LinkColumn(static_cast<const TCVXExprNodeField&>(Link.Child(1)), AO1, AO2)};
        for (const auto& column : columns)
            if (std::find(keyColumns.begin(), keyColumns.end(), column) != keyColumns.end()) return false;
        FieldList1.Append(LinkItem(static_cast<const TCVXExprNodeField&>(Link.Child(0))));
        FieldList2.Append(LinkItem(static_cast<const TCVXExprNodeField&>(Link.Child(1))));
        keyColumns.insert(keyColumns.end(), std::begin(columns), std::end(columns));
        ++links;
        return true;
    };
    if (FRootExprNode->Operator == doAND && dynamic_cast<TCVXExprNodeBoolean*>(FRootExprNode.get())) {
        // Of an inner join's several links, one whose column is its table's
        // unique key alone is its only key: that index finds each row's one
        // partner, where a key of all the links had a table indexed whole on
        // its columns together first. The others are tested on the pairs.
        std::size_t keyed = SIZE_MAX, found = 0;
        for (std::size_t i = 0; Inner && i < FRootExprNode->ChildCount(); ++i) {
            const TCVXExprNode& part = FRootExprNode->Child(i);
            if (!IsLink(part, AO1, AO2)) continue;
            ++found;
            if (keyed == SIZE_MAX && (LinkColumnIsKey(part, AO1, AO2) || LinkColumnIsKey(part, AO2, AO1))) keyed = i;
        }
        if (found < 2) keyed = SIZE_MAX;
        for (std::size_t i = 0, at = 0; i < FRootExprNode->ChildCount(); ++at) {
            if ((keyed == SIZE_MAX || at == keyed) && IsLink(FRootExprNode->Child(i), AO1, AO2) &&
                take(FRootExprNode->Child(i)))
                FRootExprNode->ReleaseChild(i);
            else
                ++i;
        }
        if (FRootExprNode->ChildCount() == 0) FRootExprNode.reset();
    } else if (IsLink(*FRootExprNode, AO1, AO2) && take(*FRootExprNode)) {
        FRootExprNode.reset();
    }
    return links;
}

// --- Join order ---------------------------------------------------------------------------

namespace {

// The input Part filters alone, or Inputs.size() for none: every column it
// reads is found once in that input and in no other, and it has no subquery
// or aggregate. Own: the input its columns read so far are found in.
// Asked once per part, not once per part and input: each column is looked
// up in every input either way.
bool JoinOrderFilteredInput(const TCVXExprNode& Part, const std::vector<TCVXAO*>& Inputs, std::size_t& Own) {
    if (dynamic_cast<const TCVXExprNodeSubquery*>(&Part) || Part.IsAggregated()) return false;
    if (const auto* field = dynamic_cast<const TCVXExprNodeField*>(&Part)) {
        std::size_t owner = Inputs.size();
        for (std::size_t i = 0; i < Inputs.size(); ++i) {
            const std::int32_t n = MatchCount(*Inputs[i], field->FieldName(), field->TableName(), false, false);
            if (n == 0) continue;
            if (n != 1 || owner != Inputs.size()) return false;
            owner = i;
        }
        if (owner == Inputs.size() || (Own != Inputs.size() && Own != owner)) return false;
        Own = owner;
        return true;
    }
    for (std::size_t i = 0; i < Part.ChildCount(); ++i)
        if (!JoinOrderFilteredInput(Part.Child(i), Inputs, Own)) return false;
    return true;
}

// The share of an input's rows a filter part keeps, guessed without reading
// any where no index can count it (MeasuredRows): an equality keeps few, an
// IN list as many as its values' equalities, an OR the sum of its
// alternatives, an AND the product of its parts, anything else (a range,
// LIKE) about a third. Only the ranking of the inputs rests on it.
double JoinOrderPartShare(const TCVXExprNode& Part) {
    switch (Part.Operator) {
        case doEQ: return 0.1;
        case doIN:
            // IN over a subquery (or a list of one value) is guessed as an equality.
            return std::min(1.0, 0.1 * static_cast<double>(std::max<std::size_t>(Part.ChildCount(), 2) - 1));
        case doOR: {
            double share = 0;
            for (std::size_t i = 0; i < Part.ChildCount(); ++i) share += JoinOrderPartShare(Part.Child(i));
            return std::min(1.0, share);
        }
        case doAND: {
            double share = 1;
            for (std::size_t i = 0; i < Part.ChildCount(); ++i) share *= JoinOrderPartShare(Part.Child(i));
            return share;
        }
        default: return 0.33;
    }
}

// An index of Input's stored table whose first column is the whole-number
// column Field names, read in ascending order: where a filter of that column
// can be measured instead of guessed.
struct TMeasuringIndex {
    TCVXCursor* Cursor = nullptr;
    rtl::String Name;
    TCVXBaseFieldType Type = bftUnknown;
    bool Unique = false;
};

// The cursor of Input's stored table, unfiltered, where Node is a plain
// column of it (Field set to that column); nullptr otherwise.
TCVXCursor* ColumnTableCursor(const TCVXExprNode& Node, TCVXAO& Input, const TCVXExprNodeField*& Field) {
    Field = dynamic_cast<const TCVXExprNodeField*>(&Node);
    if (!Field || Field->FGetFromParent || !Input.IsAOTable()) return nullptr;
    TCVXTable* table = Input.ResultDataset();
    TCVXCursor* c = table && table->Active() ? table->Handle() : nullptr;
    return c && !table->Filtered() ? c : nullptr;
}

bool FindMeasuringIndex(const TCVXExprNode& Node, TCVXAO& Input, TMeasuringIndex& Found) {
    const TCVXExprNodeField* field = nullptr;
    TCVXCursor* c = ColumnTableCursor(Node, Input, field);
    if (!c) return false;
    const std::int32_t fieldNo = c->FieldDefs.GetDefNumberByName(rtl::UnicodeToAnsi(field->FieldName()));
    if (fieldNo < 0 || fieldNo >= c->FieldDefs.Count()) return false;
    const TCVXBaseFieldType type = c->FieldDefs.GetDef(fieldNo).BaseFieldType;
    if (!IsIntegerKeyType(type)) return false;
    for (std::int32_t i = 0; i < c->IndexDefs.Count(); ++i) {
        const TCVXIndexDef& d = c->IndexDefs.GetIndexDef(i);
        if (d.Temporary || d.ColumnCount() == 0 || d.GetIndexColumn(0).Descending ||
            !SameName(d.GetIndexColumn(0).FieldName, field->FieldName()))
            continue;
        Found = {c, rtl::AnsiToUnicode(d.Name()), type, (d.Unique || d.Primary) && d.ColumnCount() == 1};
        return true;
    }
    return false;
}

// The whole number a constant operand holds; False for anything else (a
// NULL, a fraction, a text, a parameter not yet given).
bool WholeConstant(const TCVXExprNode& Node, std::int64_t& Value) {
    if (!Node.IsConst() || Node.Value.IsNull() || !IsIntegerKeyType(Node.Value.DataType())) return false;
    Value = IntegerKeyValue(Node.Value);
    return true;
}

// The first non-NULL key of a whole-number index (its last with Backward).
// Only a few NULL keys are stepped over before giving up.
bool EdgeKey(const TMeasuringIndex& Index, bool Backward, std::int64_t& Key) {
    constexpr int kNullKeysStepped = 64;
    int stepped = 0;
    bool found = false;
    const bool scanned = Index.Cursor->ScanIndexKeys(
        Index.Name,
        [&](const std::uint8_t* K) {
            if (K[0] != 0) return ++stepped < kNullKeysStepped;
            Key = ReadIntegerField(Index.Type, K + 1);
            found = true;
            return false;
        },
        Backward);
    return scanned && found;
}

// The rows of Input a filter part keeps, taken from an index leading with the
// column it tests (read from the index pages alone, no record): an equality
// or an IN list of whole numbers counts its keys' entries, a range of whole
// numbers takes its share of the span between the index's first and last
// keys (as if the keys lay evenly). -1 where no index serves, or where
// counting would walk long runs of a large table (a non-unique index of one
// with more than kCountedTableRows rows): the share is then guessed.
double MeasuredRows(const TCVXExprNode& Part, TCVXAO& Input) {
    constexpr std::int64_t kCountedTableRows = 1 << 16;
    constexpr std::size_t kCountedValues = 64;
    const double rows = static_cast<double>(Input.RecordCount());
    TMeasuringIndex index;
    if (Part.Operator == doIN || (Part.Operator == doEQ && Part.ChildCount() == 2)) {
        const auto* comparison = dynamic_cast<const TCVXExprNodeComparison*>(&Part);
        if (comparison && comparison->FQuantifier != qUNDEFINED) return -1;
        // Field = value, value = field, field IN (values).
        const std::size_t fieldAt = Part.Operator == doEQ && Part.Child(0).IsConst() ? 1 : 0;
        if (!FindMeasuringIndex(Part.Child(fieldAt), Input, index)) return -1;
        if (!index.Unique && static_cast<std::int64_t>(rows) > kCountedTableRows) return -1;
        std::vector<std::int64_t> wanted;
        for (std::size_t i = 0; i < Part.ChildCount(); ++i) {
            if (i == fieldAt) continue;
            std::int64_t v = 0;
            if (!WholeConstant(Part.Child(i), v)) return -1;
            wanted.push_back(v);
        }
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        if (wanted.empty() || wanted.size() > kCountedValues) return -1;
        double counted = 0;
        if (!index.Cursor->CountIndexKeysWanted(index.Name, wanted,
                                                [&](std::int64_t, std::uint32_t Count) { counted += Count; }))
            return -1;
        return counted;
    }
    // A range: field op value, value op field, field BETWEEN value AND value.
    std::int64_t low = std::numeric_limits<std::int64_t>::min(), high = std::numeric_limits<std::int64_t>::max();
    if (Part.Operator == doBETWEEN) {
        if (Part.ChildCount() != 3 || !WholeConstant(Part.Child(1), low) || !WholeConstant(Part.Child(2), high) ||
            !FindMeasuringIndex(Part.Child(0), Input, index))
            return -1;
    } else if (IsCompareOperator(Part.Operator) && Part.Operator != doEQ && Part.ChildCount() == 2) {
        const auto* comparison = dynamic_cast<const TCVXExprNodeComparison*>(&Part);
        if (!comparison || comparison->FQuantifier != qUNDEFINED) return -1;
        const bool constLeft = Part.Child(0).IsConst();
        TCVXDataOperator op = constLeft ? MirrorCompareOperator(Part.Operator) : Part.Operator;
        std::int64_t v = 0;
        if (!WholeConstant(Part.Child(constLeft ? 0 : 1), v) ||
            !FindMeasuringIndex(Part.Child(constLeft ? 1 : 0), Input, index))
            return -1;
        switch (op) {
            case doLT: high = v == low ? v : v - 1; break;
            case doLE: high = v; break;
            case doGT: low = v == high ? v : v + 1; break;
            case doGE: low = v; break;
            default: return -1;
        }
    } else {
        return -1;
    }
    std::int64_t first = 0, last = 0;
    if (!EdgeKey(index, false, first) || !EdgeKey(index, true, last)) return -1;
    low = std::max(low, first);
    high = std::min(high, last);
    if (low > high) return 0;
    const double span = static_cast<double>(last) - static_cast<double>(first) + 1;
    return rows * ((static_cast<double>(high) - static_cast<double>(low) + 1) / span);
}

// A table with at least kSampledTableRows rows whose filter parts no index
// can count has their share measured on kSampledRecords of its records
// (its record page index read up to each, leaf by leaf, and the record) instead of
// guessed: the guesses of an IN list, LIKE or a range miss by a factor of
// several, enough to start a join from the wrong table.
constexpr std::int64_t kSampledTableRows = 2048;
constexpr std::int32_t kSampledRecords = 32;

// The share of Input's rows that meet every one of Parts (filters of Input
// alone), from a sample of its records; -1 where it cannot be sampled (not
// a table, a part that cannot be copied, a failure on a record). A part
// with a subquery is not sampled: its copy would parse and run the subquery
// (for every sampled record where it reads the row) before the query runs.
double SampledPartsShare(const TCVXExpression& Owner, const std::vector<const TCVXExprNode*>& Parts, TCVXAO& Input) {
    auto* table = dynamic_cast<TCVXAOTable*>(&Input);
    if (!table || Parts.empty()) return -1;
    for (const TCVXExprNode* part : Parts)
        if (HoldsSubquery(*part)) return -1;
    TCVXExprNodePtr root;
    if (Parts.size() == 1) {
        root = Parts.front()->Copy();
        if (!root) return -1;
    } else {
        root = std::make_unique<TCVXExprNodeBoolean>(doAND, true);
        for (const TCVXExprNode* part : Parts) {
            TCVXExprNodePtr copy = part->Copy();
            if (!copy) return -1;
            root->AddChild(std::move(copy));
        }
    }
    TCVXExpression condition(std::move(root));
    condition.FCaseInsensitive = Owner.FCaseInsensitive;
    condition.FPartialKey = Owner.FPartialKey;
    condition.F3ValueLogic = Owner.F3ValueLogic;
    const double share = table->SampledShare(condition, kSampledRecords);
    // None of the sample kept is not none of the table.
    return share == 0 ? 0.5 / kSampledRecords : share;
}

// Whether the column of link Part that lies in Input (the other in Other)
// is a key of Input's table: a unique index of that whole-number column alone.
// Whether Part is "a column of one input = arithmetic over columns of
// another alone": a join can seek the rows of that input (Sought) by the key
// each row of the other (From) computes (ON b.id = a.id + 1), but not the
// other way round.
bool SeeksByComputedKey(const TCVXExprNode& Part, const std::vector<TCVXAO*>& Inputs, std::size_t& Sought,
                        std::size_t& From) {
    const auto* c = dynamic_cast<const TCVXExprNodeComparison*>(&Part);
    if (!c || c->Operator != doEQ || c->ChildCount() != 2) return false;
    for (std::size_t side = 0; side < 2; ++side) {
        const auto* field = dynamic_cast<const TCVXExprNodeField*>(&c->Child(side));
        const TCVXExprNode& other = c->Child(1 - side);
        if (!field || !dynamic_cast<const TCVXExprNodeArithmetic*>(&other)) continue;
        Sought = From = Inputs.size();
        if (JoinOrderFilteredInput(*field, Inputs, Sought) && Sought < Inputs.size() &&
            JoinOrderFilteredInput(other, Inputs, From) && From < Inputs.size() && From != Sought)
            return true;
    }
    return false;
}

bool LinkColumnIsKey(const TCVXExprNode& Part, TCVXAO* Input, TCVXAO* Other) {
    for (std::size_t c = 0; c < 2 && c < Part.ChildCount(); ++c) {
        const auto* field = dynamic_cast<const TCVXExprNodeField*>(&Part.Child(c));
        std::int32_t total = 0;
        if (!field || LinkSide(*field, Input, Other, total) != 1) continue;
        TMeasuringIndex index;
        return FindMeasuringIndex(*field, *Input, index) && index.Unique;
    }
    return false;
}

// The work of joining in Order, in units of a record judged by a pass over
// its table's stored bytes: the first input's rows (a pass over its table
// where no index counted its filter, else a read through the index, some
// four units, per row it keeps), then for each next input the rows of its
// table that the rows joined so far meet before its filter, each found by
// a descent (the log2 of its table's rows), and the rows kept after it.
// Fanout[z][j]: the rows of z one row of j meets over their links (-1 not
// known, 0 no link). -1 where an input meets none joined before it, or meets
// them only over links whose fanout is not known.
double JoinOrderCost(const std::vector<std::size_t>& Order, const std::vector<double>& Whole,
                     const std::vector<double>& Kept, const std::vector<bool>& Counted,
                     const std::vector<std::vector<double>>& Fanout) {
    constexpr double kIndexRowCost = 4;
    const std::size_t first = Order.front();
    double rows = Kept[first];
    double cost = Counted[first] ? std::max(rows, 1.0) * kIndexRowCost : Whole[first];
    for (std::size_t k = 1; k < Order.size(); ++k) {
        const std::size_t z = Order[k];
        double fanout = -1;
        bool linked = false;
        for (std::size_t j = 0; j < k; ++j) {
            const double f = Fanout[z][Order[j]];
            if (f == 0) continue;
            linked = true;
            if (f > 0) fanout = fanout < 0 ? f : std::min(fanout, f);
        }
        if (!linked || fanout < 0) return -1;
        const double met = rows * fanout;
        cost += met * std::log2(std::max(Whole[z], 2.0));
        rows = Whole[z] > 0 ? met * (Kept[z] / Whole[z]) : 0;
        cost += rows;
    }
    return cost;
}

}  // namespace

double IndexCountedRows(const TCVXExpression& Filter, TCVXAO& Input, bool Keys) {
    const TCVXExprNode* root = Filter.Root();
    if (!root) return -1;
    double fewest = -1;
    const auto take = [&](const TCVXExprNode& Part) {
        if (Keys && Part.Operator != doIN && Part.Operator != doEQ) return;
        const double counted = MeasuredRows(Part, Input);
        if (counted >= 0 && (fewest < 0 || counted < fewest)) fewest = counted;
    };
    try {
        if (root->Operator == doAND && dynamic_cast<const TCVXExprNodeBoolean*>(root)) {
            for (std::size_t i = 0; i < root->ChildCount(); ++i) take(root->Child(i));
        } else {
            take(*root);
        }
    } catch (const ECVXException&) {
        return -1;
    }
    return fewest;
}

namespace {

// The parts among Parts that filter input Input alone (JoinOrderFilteredInput).
std::vector<const TCVXExprNode*> OwnParts(const std::vector<const TCVXExprNode*>& Parts,
                                          const std::vector<TCVXAO*>& Inputs, std::size_t Input) {
    std::vector<const TCVXExprNode*> own;
    for (const TCVXExprNode* part : Parts)
        if (std::size_t i = Inputs.size(); JoinOrderFilteredInput(*part, Inputs, i) && i == Input) own.push_back(part);
    return own;
}

// The fewest rows an index counts for Input's own filter parts Own; -1
// where none is counted.
double FewestCountedRows(const std::vector<const TCVXExprNode*>& Own, TCVXAO& Input) {
    double fewest = -1;
    for (const TCVXExprNode* part : Own) {
        const double counted = MeasuredRows(*part, Input);
        if (counted >= 0 && (fewest < 0 || counted < fewest)) fewest = counted;
    }
    return fewest;
}

double FewestCountedRows(const std::vector<const TCVXExprNode*>& Parts, const std::vector<TCVXAO*>& Inputs,
                         std::size_t Input) {
    return FewestCountedRows(OwnParts(Parts, Inputs, Input), *Inputs[Input]);
}

// Two inputs: the second goes first where it is sought by a key computed
// from the first's rows and an index counts one row of it or none, while
// the first keeps more: in FROM order every row of the first seeks the
// second (finding nothing, most of the time), where the second first is
// read once and the first passed over once, or not at all.
bool SoughtByComputedKeyFirst(const std::vector<const TCVXExprNode*>& Parts, const std::vector<TCVXAO*>& Inputs) {
    bool sought = false;
    for (const TCVXExprNode* part : Parts)
        if (std::size_t i, j; SeeksByComputedKey(*part, Inputs, i, j) && i == 1 && j == 0) sought = true;
    if (!sought || Inputs[1]->RecordCount() <= 0) return false;
    const double second = FewestCountedRows(Parts, Inputs, 1);
    if (second < 0 || second > 1) return false;
    const double first = FewestCountedRows(Parts, Inputs, 0);
    return first < 0 || first > 1;
}

// Whether Node is a column of Input's stored table that leads one of its
// indexes (any type); Unique set where that index is unique on it alone.
bool LeadsIndex(const TCVXExprNode& Node, TCVXAO& Input, bool& Unique) {
    const TCVXExprNodeField* field = nullptr;
    TCVXCursor* c = ColumnTableCursor(Node, Input, field);
    if (!c) return false;
    for (std::int32_t i = 0; i < c->IndexDefs.Count(); ++i) {
        const TCVXIndexDef& d = c->IndexDefs.GetIndexDef(i);
        if (d.Temporary || d.ColumnCount() == 0 || !SameName(d.GetIndexColumn(0).FieldName, field->FieldName()))
            continue;
        Unique = (d.Unique || d.Primary) && d.ColumnCount() == 1;
        return true;
    }
    return false;
}

// The fewest rows a part among Input's own filter parts Own keeps where it
// compares a column leading an index with constants whose values are not
// yet known (parameters of a statement built before they are given) or that
// no index can count (texts): an equality or IN list through a unique index
// as many as its values, any other the share JoinOrderPartShare guesses.
// -1 for none.
double IndexedBoundRows(const std::vector<const TCVXExprNode*>& Own, TCVXAO& Input) {
    double fewest = -1;
    const double whole = static_cast<double>(Input.RecordCount());
    for (const TCVXExprNode* part : Own) {
        const bool list = part->Operator == doIN || part->Operator == doBETWEEN;
        if (list ? !dynamic_cast<const TCVXExprNodeBoolean*>(part) || part->ChildCount() < 2
                 : !IsPlainComparison(*part) || part->Operator == doNE)
            continue;
        const std::size_t fieldAt = !list && part->Child(0).IsConst() ? 1 : 0;
        bool constants = true;
        for (std::size_t i = 0; i < part->ChildCount(); ++i)
            if (i != fieldAt && !part->Child(i).IsConst()) constants = false;
        bool unique = false;
        if (!constants || !LeadsIndex(part->Child(fieldAt), Input, unique)) continue;
        const bool valued = part->Operator == doEQ || part->Operator == doIN;
        const double rows = unique && valued ? static_cast<double>(part->ChildCount() - 1)
                                             : whole * JoinOrderPartShare(*part);
        if (fewest < 0 || rows < fewest) fewest = rows;
    }
    return fewest;
}

// The rows of Input one row of Other meets over link Part, where Input's
// column of it leads an index (a unique one: one row; another: as many as
// the two tables' sizes suggest); -1 where no index serves.
double SoughtFanout(const TCVXExprNode& Part, TCVXAO& Input, TCVXAO& Other) {
    for (std::size_t c = 0; c < 2 && c < Part.ChildCount(); ++c) {
        const auto* field = dynamic_cast<const TCVXExprNodeField*>(&Part.Child(c));
        std::int32_t total = 0;
        if (!field || LinkSide(*field, &Input, &Other, total) != 1) continue;
        TMeasuringIndex index;
        if (!FindMeasuringIndex(*field, Input, index)) return -1;
        return index.Unique ? 1.0
                            : std::max(1.0, static_cast<double>(Input.RecordCount()) /
                                                std::max(static_cast<double>(Other.RecordCount()), 1.0));
    }
    return -1;
}

// The name a table input is listed under.
const rtl::String* ListedName(const TCVXAO& Input) {
    const auto* table = dynamic_cast<const TCVXAOTable*>(&Input);
    if (!table) return nullptr;
    return table->TableAlias().empty() ? &table->TableName() : &table->TableAlias();
}

// Whether Part, holding a subquery, reads Input's row and not Other's, as
// far as names tell (SubqueryPartOfTable): parts with subqueries are tested
// wherever the columns they read are, whatever it says.
bool SubqueryPartOf(const TCVXExprNode& Part, const TCVXAO& Input, const TCVXAO& Other) {
    const rtl::String* input = ListedName(Input);
    const rtl::String* other = ListedName(Other);
    return input && other && !other->empty() && SubqueryPartOfTable(Part, *input, {*other});
}

// Two inputs, both filtered: the second goes first too where an index
// counts the rows its filter keeps and the first can be sought by a link
// column under its own index, if that weighs clearly less (JoinOrderCost).
// In FROM order the first table is passed over whole (or counted through
// its index) and its rows meet the second's; the other way each of the
// second's few rows seeks its partners, the first's filter tested on them.
// An index decides it: a count, or the rows a bound its column leads keeps
// (IndexedBoundRows); a wrong guess then costs a seek per row at most.
bool CountedSecondFirst(const std::vector<const TCVXExprNode*>& Parts, const std::vector<TCVXAO*>& Inputs) {
    constexpr double kClearlyLess = 1.6;
    std::vector<const TCVXExprNode*> own[2], links;
    bool firstSubquery = false;
    for (const TCVXExprNode* part : Parts) {
        if (std::size_t i = Inputs.size(); JoinOrderFilteredInput(*part, Inputs, i)) {
            if (i < 2) own[i].push_back(part);
        } else if (IsLink(*part, Inputs[0], Inputs[1])) {
            links.push_back(part);
        } else if (!firstSubquery && HoldsSubquery(*part)) {
            firstSubquery = SubqueryPartOf(*part, *Inputs[0], *Inputs[1]);
        }
    }
    if ((own[0].empty() && !firstSubquery) || own[1].empty() || links.empty()) return false;
    // (Counted where the values are known, else through an equality's index.)
    const auto kept = [&](std::size_t Input) {
        const double counted = FewestCountedRows(own[Input], *Inputs[Input]);
        return counted >= 0 ? counted : IndexedBoundRows(own[Input], *Inputs[Input]);
    };
    const double second = kept(1);
    if (second < 0) return false;
    const std::vector<double> whole = {static_cast<double>(Inputs[0]->RecordCount()),
                                       static_cast<double>(Inputs[1]->RecordCount())};
    const double first = kept(0);
    const std::vector<double> rows = {first >= 0 ? first : whole[0], second};
    std::vector<std::vector<double>> fanout = {{0, -1}, {-1, 0}};
    for (const TCVXExprNode* link : links)
        for (std::size_t z = 0; z < 2; ++z) {
            const double f = SoughtFanout(*link, *Inputs[z], *Inputs[1 - z]);
            if (f > 0 && (fanout[z][1 - z] < 0 || f < fanout[z][1 - z])) fanout[z][1 - z] = f;
        }
    const std::vector<bool> counted = {first >= 0, true};
    const double secondFirst = JoinOrderCost({1, 0}, whole, rows, counted, fanout);
    if (secondFirst < 0) return false;
    // In FROM order the first table is read at least once.
    double fromOrder = JoinOrderCost({0, 1}, whole, rows, counted, fanout);
    if (fromOrder < 0) fromOrder = first >= 0 ? std::max(first, 1.0) : whole[0];
    return secondFirst * kClearlyLess < fromOrder;
}

std::vector<std::size_t> TwoInputOrder(const std::vector<const TCVXExprNode*>& Parts,
                                       const std::vector<TCVXAO*>& Inputs) {
    if (SoughtByComputedKeyFirst(Parts, Inputs) || CountedSecondFirst(Parts, Inputs)) return {1, 0};
    return {0, 1};
}

}  // namespace

std::vector<std::size_t> TCVXExpression::JoinOrder(const std::vector<TCVXAO*>& Inputs, std::size_t Leader) {
    std::vector<std::size_t> order(Inputs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (!FRootExprNode || Inputs.size() < 2) return order;
    std::vector<const TCVXExprNode*> parts;
    if (IsAndNode(FRootExprNode))
        for (std::size_t i = 0; i < FRootExprNode->ChildCount(); ++i) parts.push_back(&FRootExprNode->Child(i));
    else
        parts.push_back(FRootExprNode.get());
    if (Inputs.size() == 2) {
        try {
            return TwoInputOrder(parts, Inputs);
        } catch (const ECVXException&) {
            return order;
        }
    }
    try {
        // size[i]: input i's rows left after its filter parts (counted[i]:
        // some part counted from an index); guessed[i]: its parts that no
        // index can count, their shares guessed until they are sampled.
        std::vector<double> size(Inputs.size()), whole(Inputs.size()), measuredSize(Inputs.size());
        std::vector<bool> filtered(Inputs.size(), false), counted(Inputs.size(), false);
        std::vector<std::vector<const TCVXExprNode*>> guessed(Inputs.size());
        std::vector<std::size_t> filteredInput(parts.size(), Inputs.size());
        for (std::size_t p = 0; p < parts.size(); ++p)
            if (std::size_t own = Inputs.size(); JoinOrderFilteredInput(*parts[p], Inputs, own)) filteredInput[p] = own;
        for (std::size_t i = 0; i < Inputs.size(); ++i) {
            whole[i] = static_cast<double>(Inputs[i]->RecordCount());
            measuredSize[i] = whole[i];
            for (std::size_t p = 0; p < parts.size(); ++p) {
                const TCVXExprNode* part = parts[p];
                if (filteredInput[p] == i) {
                    const double measured = whole[i] > 0 ? MeasuredRows(*part, *Inputs[i]) : -1;
                    if (measured >= 0) {
                        measuredSize[i] *= measured / whole[i];
                        counted[i] = true;
                    } else {
                        guessed[i].push_back(part);
                    }
                    filtered[i] = true;
                }
            }
            size[i] = measuredSize[i];
            for (const TCVXExprNode* part : guessed[i]) size[i] *= JoinOrderPartShare(*part);
        }
        // links[i][j]: an equality of plain columns joins input i to input j;
        // partLinks: which parts do, for i < j (the weighing below asks again).
        std::vector<std::vector<bool>> links(Inputs.size(), std::vector<bool>(Inputs.size(), false));
        std::vector<bool> partLinks(Inputs.size() * Inputs.size() * parts.size(), false);
        const auto linkAt = [&](std::size_t i, std::size_t j, std::size_t p) {
            return (i * Inputs.size() + j) * parts.size() + p;
        };
        for (std::size_t i = 0; i < Inputs.size(); ++i)
            for (std::size_t j = i + 1; j < Inputs.size(); ++j)
                for (std::size_t p = 0; p < parts.size(); ++p)
                    if (IsLink(*parts[p], Inputs[i], Inputs[j])) {
                        links[i][j] = links[j][i] = true;
                        partLinks[linkAt(i, j, p)] = true;
                    }
        // sought[i][j]: input i's rows can be sought by a key computed from
        // a row of input j (and not the other way round).
        std::vector<std::vector<bool>> sought(Inputs.size(), std::vector<bool>(Inputs.size(), false));
        bool anySought = false;
        for (const TCVXExprNode* part : parts)
            if (std::size_t i, j; SeeksByComputedKey(*part, Inputs, i, j) && !links[i][j]) anySought = sought[i][j] = true;
        // Start: the first input, or none (the rules below choose it); Linked
        // set to whether every input after the first joined by a key.
        const auto smallestFirst = [&](std::size_t Start, bool& Linked) {
            std::vector<bool> taken(Inputs.size(), false);
            std::vector<std::size_t> chosen;
            Linked = true;
            while (chosen.size() < Inputs.size()) {
                std::size_t best = Inputs.size();
                bool bestLinked = false;
                for (std::size_t i = 0; i < Inputs.size(); ++i) {
                    if (taken[i] || (chosen.empty() && Start < Inputs.size() && i != Start)) continue;
                    bool linked = false;
                    for (std::size_t j : chosen) linked = linked || links[i][j] || sought[i][j];
                    // The first input is a filtered one where there is one: an
                    // unfiltered table first is read whole and joined whole.
                    // Of the inputs that can join next, too, a filtered one goes
                    // before an unfiltered one, whatever their sizes: joined,
                    // the unfiltered table keeps every row that finds a partner,
                    // where the filtered one's filter drops some.
                    const bool better = best == Inputs.size() ||
                                        (filtered[i] != filtered[best] ? filtered[i] : size[i] < size[best]);
                    // Strictly smaller only: equal guesses keep the FROM order.
                    if (best == Inputs.size() || (linked && !bestLinked) || (linked == bestLinked && better)) {
                        best = i;
                        bestLinked = linked;
                    }
                }
                taken[best] = true;
                Linked = Linked && (chosen.empty() || bestLinked);
                chosen.push_back(best);
            }
            return chosen;
        };
        // Where the rules' order leaves an input joined by no key while
        // another start joins every input by one (a key computed from a row
        // is sought in one direction only), the first such start by the
        // same rules, if it costs clearly less: an input joined by no key
        // is passed over whole for every row joined before it (about as
        // many as the first input keeps), where the other start's rows each
        // seek the next input's by its key (some four units of a record
        // judged in a pass, as JoinOrderCost counts them).
        constexpr double kSeekCost = 4;
        const auto linkedOrder = [&] {
            bool linked = true;
            std::vector<std::size_t> chosen = smallestFirst(Inputs.size(), linked);
            if (linked || !anySought) return chosen;
            double crossed = 0;
            for (std::size_t k = 1; k < chosen.size(); ++k) {
                bool keyed = false;
                for (std::size_t j = 0; j < k; ++j) keyed = keyed || links[chosen[k]][chosen[j]] || sought[chosen[k]][chosen[j]];
                if (!keyed) crossed = std::max(crossed, std::max(size[chosen.front()], 1.0) * whole[chosen[k]]);
            }
            for (std::size_t start : chosen) {
                std::vector<std::size_t> other = smallestFirst(start, linked);
                if (linked) return size[start] * kSeekCost < crossed ? other : chosen;
            }
            return chosen;
        };
        std::vector<std::size_t> chosen = linkedOrder();
        // Where the join would start from an input whose rows rest on a
        // guess while another input's were counted, the guess decides
        // between them: the guessed shares of the large tables are then
        // measured on a sample (a small table's guess stands, its rows cost
        // little to misjudge), and the orders weighed with them (the
        // smallest input first is not always the cheapest start: its rows
        // may each meet many of the next table's, where a larger input's
        // rows each find one row by its key). Another order is taken only
        // where it weighs clearly less; a few inputs only, as every order is
        // weighed. Elsewhere the sample would cost more than it can spare.
        constexpr std::size_t kWeighedInputs = 4;
        constexpr double kClearlyLess = 1.6;
        const bool guessDecides = !guessed[chosen.front()].empty() &&
                                  std::find(counted.begin(), counted.end(), true) != counted.end();
        const bool weighed = guessDecides && Inputs.size() <= kWeighedInputs;
        bool sampled = false;
        if (weighed) {
            for (std::size_t i = 0; i < Inputs.size(); ++i) {
                if (guessed[i].empty() || static_cast<std::int64_t>(whole[i]) < kSampledTableRows) continue;
                const double share = SampledPartsShare(*this, guessed[i], *Inputs[i]);
                if (share < 0) continue;
                size[i] = measuredSize[i] * share;
                guessed[i].clear();
                sampled = true;
            }
        }
        // The joins weigh their reading by the rows a filtered table keeps:
        // told here where an index counted them or a sample measured them,
        // they need not sample the table again.
        for (std::size_t i = 0; i < Inputs.size(); ++i)
            if (auto* table = dynamic_cast<TCVXAOTable*>(Inputs[i]); table && filtered[i] && guessed[i].empty())
                table->SetKeptRowsEstimate(size[i]);
        if (weighed) {
            if (sampled) chosen = linkedOrder();
            // fanout[i][j]: the rows of i a row of j meets over their links (see JoinOrderCost).
            std::vector<std::vector<double>> fanout(Inputs.size(), std::vector<double>(Inputs.size(), 0));
            for (std::size_t i = 0; i < Inputs.size(); ++i)
                for (std::size_t j = i + 1; j < Inputs.size(); ++j)
                    for (std::size_t p = 0; p < parts.size(); ++p) {
                        if (!partLinks[linkAt(i, j, p)]) continue;
                        const TCVXExprNode* part = parts[p];
                        // A key meets one row; the other side meets the rows per key of its table.
                        const bool iKey = LinkColumnIsKey(*part, Inputs[i], Inputs[j]);
                        const bool jKey = LinkColumnIsKey(*part, Inputs[j], Inputs[i]);
                        const auto set = [&](std::size_t z, std::size_t w, double f) {
                            if (f > 0 && (fanout[z][w] <= 0 || f < fanout[z][w]))
                                fanout[z][w] = f;
                            else if (f < 0 && fanout[z][w] == 0)
                                fanout[z][w] = -1;
                        };
                        set(i, j, iKey ? 1.0 : (jKey ? whole[i] / std::max(whole[j], 1.0) : -1));
                        set(j, i, jKey ? 1.0 : (iKey ? whole[j] / std::max(whole[i], 1.0) : -1));
                    }
            const double chosenCost = JoinOrderCost(chosen, whole, size, counted, fanout);
            if (chosenCost >= 0) {
                std::vector<std::size_t> other = order, best = chosen;
                double bestCost = chosenCost;
                do {
                    const double cost = JoinOrderCost(other, whole, size, counted, fanout);
                    if (cost >= 0 && cost < bestCost) {
                        bestCost = cost;
                        best = other;
                    }
                } while (std::next_permutation(other.begin(), other.end()));
                if (bestCost * kClearlyLess < chosenCost) {
                    chosen = best;
                    ++OrdersWeighedApart;
                }
            }
        }
        // Started at the leader, every other input joined by a key and
        // unfiltered (or kept to most of its rows, as an index counted them):
        // a few more rows read at the start at most, where the first rows of
        // the leader's order may be all the joins need.
        const auto keepsMostRows = [&](std::size_t i) {
            return counted[i] && guessed[i].empty() && whole[i] > 0 && size[i] * 2 >= whole[i];
        };
        if (Leader < Inputs.size() && chosen.front() != Leader &&
            std::none_of(order.begin(), order.end(),
                         [&](std::size_t i) { return i != Leader && filtered[i] && !keepsMostRows(i); })) {
            bool linked = false;
            std::vector<std::size_t> led = smallestFirst(Leader, linked);
            if (linked) chosen = std::move(led);
        }
        return chosen;
    } catch (const ECVXException&) {
        // An ambiguous column: the joins in FROM order report it.
        return order;
    }
}

namespace {

// Whether Node reads a column qualified by one of Side (upper case), the
// qualifier naming one table of All alone.
bool ReadsSideColumn(const TCVXExprNode& Node, const std::vector<rtl::String>& Side,
                     const std::vector<rtl::String>& All) {
    const auto* field = dynamic_cast<const TCVXExprNodeField*>(&Node);
    if (!field || field->FGetFromParent || field->TableName().empty()) return false;
    const rtl::String qualifier = rtl::UpperCaseW(field->TableName());
    return std::count(All.begin(), All.end(), qualifier) == 1 &&
           std::find(Side.begin(), Side.end(), qualifier) != Side.end();
}

// Whether Node holds no text: a constant of another type, a CAST to
// another type, a column NumberColumn vouches for, or arithmetic of such.
bool HoldsNoText(const TCVXExprNode& Node, const TCVXExpression::TNumberColumn& NumberColumn) {
    if (const auto* field = dynamic_cast<const TCVXExprNodeField*>(&Node))
        return NumberColumn && NumberColumn(*field);
    const std::type_info& kind = typeid(Node);
    if (kind == typeid(TCVXExprNodeConst)) return !IsStringFieldType(Node.Value.DataType());
    if (kind == typeid(TCVXExprNodeCast))
        return !IsStringFieldType(AdvancedToBaseFieldType(const_cast<TCVXExprNode&>(Node).GetDataType()));
    if (kind != typeid(TCVXExprNodeArithmetic)) return false;
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (!HoldsNoText(Node.Child(i), NumberColumn)) return false;
    return Node.ChildCount() > 0;
}

// Whether Node is NULL wherever the Side columns are: such a column, or a
// CAST, a negation, a sum, product or quotient of one with constants (no
// other operand that could raise on the rows of NULLs, or read a column
// that is not NULL there). A NULL text in a sum is taken as empty, so a sum
// counts only where it holds no text (HoldsNoText).
bool NullWhereSideNull(const TCVXExprNode& Node, const std::vector<rtl::String>& Side,
                       const std::vector<rtl::String>& All, const TCVXExpression::TNumberColumn& NumberColumn) {
    if (dynamic_cast<const TCVXExprNodeField*>(&Node)) return ReadsSideColumn(Node, Side, All);
    const std::type_info& kind = typeid(Node);
    if (kind == typeid(TCVXExprNodeCast))
        return Node.ChildCount() >= 1 && (Node.ChildCount() == 1 || Node.Child(1).IsConst()) &&
               NullWhereSideNull(Node.Child(0), Side, All, NumberColumn);
    if (kind != typeid(TCVXExprNodeArithmetic)) return false;
    switch (Node.Operator) {
        case doSUB: return Node.ChildCount() == 1 && NullWhereSideNull(Node.Child(0), Side, All, NumberColumn);
        case doADD:
        case doMUL:
        case doDIV: {
            bool nulled = false;
            for (std::size_t i = 0; i < Node.ChildCount(); ++i) {
                const TCVXExprNode& operand = Node.Child(i);
                // (A negated constant, as "x - 1" is read.)
                const bool constant = operand.IsConst() || (typeid(operand) == typeid(TCVXExprNodeArithmetic) &&
                                                            operand.Operator == doSUB && operand.ChildCount() == 1 &&
                                                            operand.Child(0).IsConst());
                if (NullWhereSideNull(operand, Side, All, NumberColumn))
                    nulled = true;
                else if (!constant)
                    return false;
            }
            return nulled && (Node.Operator != doADD || HoldsNoText(Node, NumberColumn));
        }
        default: return false;
    }
}

// Whether Part is False or NULL whenever the Side columns are NULL (nothing
// but a comparison of such a column, or of arithmetic NULL where it is, is
// trusted: NOT, LIKE, IS NULL, functions, COALESCE and CASE may turn NULL
// into True).
bool RejectsSideNulls(const TCVXExprNode& Part, const std::vector<rtl::String>& Side,
                      const std::vector<rtl::String>& All, const TCVXExpression::TNumberColumn& NumberColumn) {
    if (dynamic_cast<const TCVXExprNodeBoolean*>(&Part)) {
        switch (Part.Operator) {
            case doAND:
                for (std::size_t i = 0; i < Part.ChildCount(); ++i)
                    if (RejectsSideNulls(Part.Child(i), Side, All, NumberColumn)) return true;
                return false;
            case doOR:
                for (std::size_t i = 0; i < Part.ChildCount(); ++i)
                    if (!RejectsSideNulls(Part.Child(i), Side, All, NumberColumn)) return false;
                return Part.ChildCount() > 0;
            // A NULL value makes them NULL.
            case doBETWEEN:
            case doNOTBETWEEN: return Part.ChildCount() == 3 && ReadsSideColumn(Part.Child(0), Side, All);
            case doIN:
            case doNOTIN:
                // (IN over a subquery finds a NULL row for a NULL value.)
                for (std::size_t i = 1; i < Part.ChildCount(); ++i)
                    if (dynamic_cast<const TCVXExprNodeSubquery*>(&Part.Child(i))) return false;
                return Part.ChildCount() >= 2 && ReadsSideColumn(Part.Child(0), Side, All);
            default: return false;
        }
    }
    const auto* comparison = dynamic_cast<const TCVXExprNodeComparison*>(&Part);
    if (!comparison) return false;
    for (std::size_t i = 0; i < 2 && i < Part.ChildCount(); ++i)
        if (NullWhereSideNull(Part.Child(i), Side, All, NumberColumn) && comparison->FalseWhereNull(i)) return true;
    return false;
}

}  // namespace

bool TCVXExpression::RejectsNullsOf(const std::vector<rtl::String>& Side, const std::vector<rtl::String>& All,
                                    const TNumberColumn& NumberColumn) const {
    return FRootExprNode && !Side.empty() && RejectsSideNulls(*FRootExprNode, Side, All, NumberColumn);
}

}  // namespace dbengine
