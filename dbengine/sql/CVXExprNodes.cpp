/*
 * Builds, inspects and evaluates the nodes of an SQL expression tree: constants, fields,
 * comparisons, Boolean operators and arithmetic. Parents own their children through AddChild.
 * AssignCursor binds the fields to a row source and has to run before evaluation, and GetDataValue
 * then pulls values up from the leaves. The node kinds evaluated here return a reference to their
 * own Value, whose buffer is reused from row to row, so a caller that needs a result past the next
 * evaluation has to copy it. Static checks such as SameForEveryRow and FalseWhereNull look only at
 * the tree's shape and constants, never at row data.
 */
#include "dbengine/sql/CVXExprNodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <typeinfo>

#include "dbengine/sql/CVXRounding.h"
#include "dbengine/sql/CVXSubquery.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXLikePattern.h"
#include "dbengine/storage/CVXTypesRoutines.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

// Used to name operators in error messages. Operators without a case here, such as doBETWEEN, doIN
// or doROUND, come out as "unknown", so the text cannot be mapped back to an operator.
std::string DataOperatorText(TCVXDataOperator Op) {
    switch (Op) {
        case doEQ: return "=";
        case doNE: return "<>";
        case doGT: return ">";
        case doLT: return "<";
        case doGE: return ">=";
        case doLE: return "<=";
        case doNOT: return "NOT";
        case doAND: return "AND";
        case doOR: return "OR";
        case doLIKE: return "LIKE";
        case doNOTLIKE: return "NOT LIKE";
        case doISNULL: return "IS NULL";
        case doISNOTNULL: return "IS NOT NULL";
        case doADD: return "+";
        case doSUB: return "-";
        case doMUL: return "*";
        case doDIV: return "/";
        case doCONCAT: return "||";
        case doUPPER: return "UPPER";
        case doLOWER: return "LOWER";
        case doTRIM: return "TRIM";
        case doLTRIM: return "LTRIM";
        case doRTRIM: return "RTRIM";
        case doSUM: return "SUM";
        case doAVG: return "AVG";
        case doMIN: return "MIN";
        case doMAX: return "MAX";
        case doCOUNT: return "COUNT";
        case doCOUNTALL: return "COUNT(*)";
        default: return "unknown";
    }
}

// Gives the operator that keeps the meaning when the two operands change places: 5 > x becomes x <
// 5. This is not negation. Anything but the six comparisons gives doUNDEFINED, which callers have
// to handle.
TCVXDataOperator MirrorCompareOperator(TCVXDataOperator Op) {
    switch (Op) {
        case doEQ: case doNE: return Op;
        case doGT: return doLT;
        case doLT: return doGT;
        case doGE: return doLE;
        case doLE: return doGE;
        default: return doUNDEFINED;
    }
}

// Gives the logical opposite with the operands left in place: x < 5 becomes x >= 5. The pair is
// only complementary for values that can be ordered; with a NULL operand in three-valued mode both
// forms come out false, so replacing NOT (x < 5) by x >= 5 changes the result for NULL rows.
TCVXDataOperator NegateCompareOperator(TCVXDataOperator Op) {
    switch (Op) {
        case doEQ: return doNE;
        case doNE: return doEQ;
        case doLT: return doGE;
        case doGE: return doLT;
        case doGT: return doLE;
        case doLE: return doGT;
        default: return doUNDEFINED;
    }
}

// --- Base ---------------------------------------------------------------------------

TCVXExprNode::TCVXExprNode(TCVXDataOperator Op, bool CaseInsensitive, bool PartialKey)
    : Operator(Op), FCaseInsensitive(CaseInsensitive), FPartialKey(PartialKey) {}

// Takes ownership of the child and returns a plain pointer to it, valid until the child is
// replaced, released or destroyed with this node. Only this node's depth is updated, not that of a
// parent already holding it, so the depth limit relies on a subtree being complete before it is
// attached.
TCVXExprNode* TCVXExprNode::AddChild(TCVXExprNodePtr Child) {
    if (!Child) throw ECVXException(30202, "Value is Null");
    // Tested before anything is changed, so a refused child leaves this node as it was. The limit
    // bounds the recursion of the tree walks, which go one call deeper per level.
    if (Child->Depth() + 1 > MaxExpressionTreeDepth)
        throw ECVXException(kSQLTooComplex, "Expression is nested deeper than %d levels", {MaxExpressionTreeDepth});
    FDepth = std::max(FDepth, Child->Depth() + 1);
    Children.push_back(std::move(Child));
    return Children.back().get();
}

// The old child is destroyed by the assignment, so pointers to it die here. An Index out of range
// throws from at() with the children unchanged.
void TCVXExprNode::ReplaceChild(std::size_t Index, TCVXExprNodePtr Node) {
    if (!Node || Node->Depth() + 1 > MaxExpressionTreeDepth)
        throw ECVXException(kSQLTooComplex, "Expression is nested deeper than %d levels", {MaxExpressionTreeDepth});
    Children.at(Index) = std::move(Node);
    // A full recomputation is needed because the new child may be shallower than the one it
    // replaces, and the maximum kept by AddChild can only grow.
    RecomputeDepth();
}

// Hands ownership to the caller. The children after Index move down by one, so a loop that
// releases several must not advance its index after each release.
TCVXExprNodePtr TCVXExprNode::ReleaseChild(std::size_t Index) {
    TCVXExprNodePtr n = std::move(Children.at(Index));
    Children.erase(Children.begin() + static_cast<std::ptrdiff_t>(Index));
    RecomputeDepth();
    return n;
}

// Tells whether the comparison is sure to be false on a row where the operand at Side (0 left, 1
// right) is NULL. In three-valued mode that holds for all six operators. Otherwise it needs a
// non-NULL constant on the other side, and an operator that fails when NULL compares lower than a
// value.
bool TCVXExprNodeComparison::FalseWhereNull(std::size_t Side) const {
    if (!IsPlainComparison(*this) || Side > 1) return false;
    if (F3ValueLogic) return true;
    const TCVXExprNode& other = Child(1 - Side);
    if (!other.IsConst() || other.Value.IsNull()) return false;
    // The operator is turned so that the operand asked about stands on the left. For x > 5 with
    // Side 0 it stays doGT and the answer is true; for 5 > x with Side 1 it becomes doLT, which a
    // low NULL would satisfy, so the answer is false.
    switch (Side == 0 ? Operator : MirrorCompareOperator(Operator)) {
        case doEQ:
        case doGT:
        case doGE: return true;
        default: return false;
    }
}

// Accepts only a two-operand comparison with one of the six ordering operators. Quantified ones
// are excluded because their second child is a subquery to be run against many rows, not a single
// value.
bool IsPlainComparison(const TCVXExprNode& Node) {
    const auto* comparison = dynamic_cast<const TCVXExprNodeComparison*>(&Node);
    if (!comparison || comparison->ChildCount() != 2 || comparison->FQuantifier != qUNDEFINED) return false;
    switch (Node.Operator) {
        case doEQ:
        case doNE:
        case doLT:
        case doGT:
        case doLE:
        case doGE: return true;
        default: return false;
    }
}

// True for constants and for pure operators whose whole subtree passes, so 2 * 3 + 1 qualifies
// while x + 1 fails at its field. Fields and subqueries are not in the list and fail at once.
bool SameForEveryRow(const TCVXExprNode& Node) {
    // Exact classes: a node of another kind, however its operands look, may
    // read something that changes from row to row.
    const std::type_info& kind = typeid(Node);
    if (kind == typeid(TCVXExprNodeConst)) return true;
    // RAND shares the arithmetic class but gives a new number at each call, so it is ruled out by
    // operator rather than by class. The loop below then stops at the first child that fails.
    bool pure = kind == typeid(TCVXExprNodeArithmetic) ? Node.Operator != doRAND
                                                        : kind == typeid(TCVXExprNodeCast) ||
                                                              kind == typeid(TCVXExprNodeCase) ||
                                                              kind == typeid(TCVXExprNodeStringFunction) ||
                                                              kind == typeid(TCVXExprNodeComparison) ||
                                                              kind == typeid(TCVXExprNodeBoolean);
    for (std::size_t i = 0; pure && i < Node.ChildCount(); ++i) pure = SameForEveryRow(Node.Child(i));
    return pure;
}

namespace {

// SameWhileQueryRuns, and with Subqueries also KeyWhileQueryRuns.
bool SameWhileQueryRunsOf(const TCVXExprNode& Node, bool Subqueries) {
    const std::type_info& kind = typeid(Node);
    if (kind == typeid(TCVXExprNodeConst)) return true;
    // A column of an enclosing query's row stays put while the inner query runs; a column of the
    // query's own row does not. The flag is set by AssignCursor, so the answer means nothing for a
    // field that is not yet bound.
    if (kind == typeid(TCVXExprNodeField)) return static_cast<const TCVXExprNodeField&>(Node).FGetFromParent;
    if (kind == typeid(TCVXExprNodeSubquery)) {
        const auto& subquery = static_cast<const TCVXExprNodeSubquery&>(Node);
        // A subquery counts only when the caller allows it, it yields a single value and it runs
        // once; one that runs again for different rows could give another value.
        return Subqueries && subquery.Role() == TCVXExprNodeSubquery::TRole::Value && subquery.RunsOnce();
    }
    // The date functions of a value, never the clock (read anew at each call).
    const bool pureDate = kind == typeid(TCVXExprNodeDateFunction) &&
                          (Node.Operator == doTODATE || Node.Operator == doTOSTRING || Node.Operator == doEXTRACT);
    bool pure = kind == typeid(TCVXExprNodeArithmetic) ? Node.Operator != doRAND
                                                        : pureDate || kind == typeid(TCVXExprNodeCast) ||
                                                              kind == typeid(TCVXExprNodeCase) ||
                                                              kind == typeid(TCVXExprNodeStringFunction) ||
                                                              kind == typeid(TCVXExprNodeComparison) ||
                                                              kind == typeid(TCVXExprNodeBoolean);
    for (std::size_t i = 0; pure && i < Node.ChildCount(); ++i) pure = SameWhileQueryRunsOf(Node.Child(i), Subqueries);
    return pure;
}

}  // namespace

// The stricter of the two tests: any subquery inside the expression makes it fail.
bool SameWhileQueryRuns(const TCVXExprNode& Node) { return SameWhileQueryRunsOf(Node, false); }

// Differs from SameWhileQueryRuns only in accepting value subqueries that run once. Evaluating
// such an expression may therefore run a query, which a caller has to be ready for.
bool KeyWhileQueryRuns(const TCVXExprNode& Node) { return SameWhileQueryRunsOf(Node, true); }

// A leaf has depth 1. The depths stored in the children are used without walking their subtrees,
// so after a change deep in a tree the nodes have to be recomputed from the bottom up.
void TCVXExprNode::RecomputeDepth() {
    FDepth = 1;
    for (const auto& c : Children) FDepth = std::max(FDepth, c->Depth() + 1);
}

void TCVXExprNode::AdjustConstTypes() {
    for (auto& c : Children) c->AdjustConstTypes();
}
// A node without children answers false here, so a leaf counts as aggregated only if its class
// overrides this.
bool TCVXExprNode::IsAggregated() const {
    return std::any_of(Children.begin(), Children.end(), [](const auto& c) { return c->IsAggregated(); });
}
void TCVXExprNode::Init() {
    for (auto& c : Children) c->Init();
}
void TCVXExprNode::Accumulate() {
    for (auto& c : Children) c->Accumulate();
}
void TCVXExprNode::AssignCursor(ICVXExprRecord* Cursor) {
    for (auto& c : Children) c->AssignCursor(Cursor);
}
// Passes when all children pass, which makes a node without children pass too. A leaf that depends
// on the grouping has to override this.
bool TCVXExprNode::CanBeUsedInGroupBy(const TCVXGroupFieldTest& IsGroupField) const {
    return std::all_of(Children.begin(), Children.end(),
                       [&](const auto& c) { return c->CanBeUsedInGroupBy(IsGroupField); });
}

// Folds the children's types into one common type, left to right. A node without children, or a
// combination that ends as aftUnknown, is an error, not a default type.
TCVXAdvancedFieldType TCVXExprNode::GetDataType() {
    TCVXAdvancedFieldType t = aftUnknown;
    for (std::size_t i = 0; i < Children.size(); ++i) {
        const TCVXAdvancedFieldType c = Children[i]->GetDataType();
        // The first child's type is taken as it is; merging it with the initial aftUnknown would
        // let that placeholder influence the result.
        t = i == 0 ? c : GetCommonAdvancedFieldType(t, c, false);
    }
    if (t == aftUnknown) throw ECVXException(30283, "Cannot determine expression type");
    return t;
}

// Gives a size only for operators that join or cast text, as the sum over the children; 0 stands
// for no size. The sum runs in 64 bits and is capped: two children of 2000000000 each add up to
// 4000000000 and return 2147483647, where a 32-bit sum would overflow.
std::int32_t TCVXExprNode::GetDataSize() {
    if (Operator != doADD && Operator != doCONCAT && Operator != doCAST) return 0;
    if (!IsStringFieldType(AdvancedToBaseFieldType(GetDataType()))) return 0;
    std::int64_t size = 0;
    for (auto& c : Children) size += c->GetDataSize();
    return static_cast<std::int32_t>(std::min<std::int64_t>(size, std::numeric_limits<std::int32_t>::max()));
}

// --- Constant -------------------------------------------------------------------------

TCVXAdvancedFieldType TCVXExprNodeConst::GetDataType() { return BaseToAdvancedFieldType(Value.DataType()); }

// Saves the constant as it stands so that later changes to Value, such as the cast in
// AdjustConstTypes or the cut in TruncateForPartialCompare, can be undone by RestoreParsedValue. A
// second call overwrites the saved value, so it has to come before those changes.
void TCVXExprNodeConst::KeepParsedValue() {
    if (!FParsedValue) FParsedValue = std::make_unique<TCVXVariant>();
    FParsedValue->Assign(Value, true);
}

// Does nothing when KeepParsedValue was never called. The saved value stays, so it can be restored
// any number of times.
void TCVXExprNodeConst::RestoreParsedValue() {
    if (FParsedValue) Value.Assign(*FParsedValue, true);
}

// The size is in bytes without a terminator: a wide text of length 5 counts as 10, a single-byte
// one as 5.
std::int32_t TCVXExprNodeConst::GetDataSize() {
    if (Value.IsNull() || !Value.IsStringDataType()) return 0;
    return Value.StrLen() * (Value.IsWideStringDataType() ? 2 : 1);
}

// True when the only wildcard is a % at the very end, so that LIKE amounts to a prefix comparison.
// 'abc%' passes; 'a_c%' fails because the first wildcard is at 1, not 3, and a lone '%' fails for
// having no prefix.
bool TCVXExprNodeConst::IsLikePatternEqualToPartialComparePattern() const {
    if (Value.IsNull() || !Value.IsStringDataType()) return false;
    const rtl::String s = Value.AsWideString();
    return s.size() >= 2 && s.back() == u'%' && s.find_first_of(u"%_") == s.size() - 1;
}

// Removes the last character whatever it is, turning 'abc%' into 'abc'. Call it only after
// IsLikePatternEqualToPartialComparePattern has returned true: that guarantees a trailing % and a
// non-empty text, which pop_back needs.
void TCVXExprNodeConst::TruncateForPartialCompare() {
    if (Value.IsNull() || !Value.IsStringDataType()) return;
    const TCVXBaseFieldType t = Value.DataType();
    if (Value.IsWideStringDataType()) {
        rtl::String s = Value.AsWideString();
        s.pop_back();
        Value.Clear(t);
        Value.SetAsWideString(s);
    } else {
        rtl::AnsiString s = Value.AsAnsiString();
        s.pop_back();
        Value.Clear(t);
        Value.SetAsAnsiString(s);
    }
}

// --- Field ------------------------------------------------------------------------------

TCVXExprNodeField::TCVXExprNodeField(ICVXExprRecord* Cursor, rtl::String FieldName, rtl::String TableName)
    : TCVXExprNode(doUNDEFINED), FTableName(std::move(TableName)), FFieldName(std::move(FieldName)) {
    if (Cursor) AssignCursor(Cursor);
}

// Looks in the given cursor first and in the enclosing queries' rows only if that fails, so an
// inner column hides an outer one of the same name. The members are set only once a column is
// found; a failed lookup throws and leaves the earlier binding in place. The cursor has to outlive
// its use by this node.
void TCVXExprNodeField::AssignCursor(ICVXExprRecord* Cursor) {
    if (!Cursor) throw ECVXException(30202, "Value is Null");
    std::int32_t no = Cursor->FindField(FTableName, FFieldName);
    bool outer = false;
    if (no < 0) {
        // Inside a subquery: a column of an enclosing query's row.
        if (ICVXExprRecord* row = FindFieldInOuterRows(FTableName, FFieldName, no)) {
            Cursor = row;
            outer = true;
        }
    }
    if (no < 0) throw ECVXException(30115, "Field '%s' not found", {FFieldName});
    FGetFromParent = outer;
    LCursor = Cursor;
    FFieldNo = no;
    FFieldType = Cursor->FieldType(no);
    FBaseFieldType = AdvancedToBaseFieldType(FFieldType);
    FFieldSize = Cursor->FieldSize(no);
}

// Value is made NULL before the read, so a reader that writes nothing leaves a NULL and not the
// previous row's value. The returned reference is overwritten by the next call.
TCVXVariant& TCVXExprNodeField::GetDataValue() {
    // The buffer of the last row's value takes this row's (a field's values
    // have one size), unless a caller changed its type or linked it.
    if (Value.DataType() == FBaseFieldType && !Value.IsDataLinked())
        Value.SetNull();
    else
        Value.Clear(FBaseFieldType);
    if (!LCursor || FFieldNo < 0) throw ECVXException(30196, "Dataset and AO not assigned");
    LCursor->GetFieldValue(FFieldNo, Value);
    // A NULL keeps the column's type whatever its reader left (an operator
    // clears to no type): a NULL text then joins a concatenation as empty.
    if (Value.IsNull() && Value.DataType() != FBaseFieldType) Value.Clear(FBaseFieldType);
    return Value;
}

TCVXAdvancedFieldType TCVXExprNodeField::GetDataType() {
    if (FFieldType == aftUnknown) throw ECVXException(30284, "Cannot determine expression type");
    return FFieldType;
}

// --- Comparison ---------------------------------------------------------------------------

namespace {
// A Boolean result made NULL keeps its buffer: evaluated once per row, it is
// then written in place instead of being freed and allocated again.
void ResetBoolean(TCVXVariant& v) {
    if (v.DataType() == bftLogical && !v.IsDataLinked())
        v.SetNull();
    else
        v.Clear(bftLogical);
}
void SetBoolean(TCVXVariant& v, bool b) {
    ResetBoolean(v);
    v.SetAsBoolean(b);
}
}  // namespace

// The order is fixed: Left becomes child 0 and Right child 1, as GetDataValue and the Side
// argument of FalseWhereNull expect. AddChild refuses a null operand.
TCVXExprNodeComparison::TCVXExprNodeComparison(TCVXDataOperator Op, TCVXExprNodePtr Left, TCVXExprNodePtr Right,
                                               bool TrueFalseNullLogic, bool CaseInsensitive, bool PartialKey)
    : TCVXExprNode(Op, CaseInsensitive, PartialKey), F3ValueLogic(TrueFalseNullLogic) {
    AddChild(std::move(Left));
    AddChild(std::move(Right));
    Value.Clear(bftLogical);
}

// When one operand is a single-byte string field, wide string constants compared with it are cast
// once to the single-byte type. Only direct children are looked at; a constant inside a
// concatenation keeps its type. This changes Value for good unless KeepParsedValue saved it first.
void TCVXExprNodeComparison::AdjustConstTypes() {
    TCVXExprNode::AdjustConstTypes();
    const bool ansiField = std::any_of(Children.begin(), Children.end(), [](const auto& c) {
        if (!c->IsField()) return false;
        const TCVXBaseFieldType t = static_cast<const TCVXExprNodeField&>(*c).BaseFieldType();
        return IsStringFieldType(t) && !IsWideStringFieldType(t);
    });
    if (!ansiField) return;
    for (auto& c : Children)
        if (c->IsConst() && IsWideStringFieldType(c->Value.DataType()) && !c->Value.IsNull())
            c->Value.Cast(bftVarchar);
}

// The result is TRUE or FALSE, never NULL, even in three-valued mode: an operand that cannot be
// ordered simply makes the comparison false.
TCVXVariant& TCVXExprNodeComparison::GetDataValue() {
    if (FQuantifier != qUNDEFINED) {
        auto* subquery = dynamic_cast<TCVXExprNodeSubquery*>(Children.at(1).get());
        if (!subquery) throw ECVXException(kSQLNotAvailableHere, "%s cannot run in this expression", {"A subquery"});
        // The left value is copied before the subquery runs, because running it may move the row
        // that a field's value lies in.
        TCVXVariant left;
        left.Assign(Children[0]->GetDataValue(), true);
        const bool b = subquery->QuantifiedCompare(Operator, FQuantifier, left);
        Value.Clear(bftLogical);
        Value.SetAsBoolean(b);
        return Value;
    }
    const TCVXVariant& l = Children[0]->GetDataValue();
    const TCVXVariant& r = Children[1]->GetDataValue();
    const TCVXCompareResult c = l.Compare(r, F3ValueLogic, FCaseInsensitive, FPartialKey);
    bool b;
    switch (Operator) {
        case doEQ: b = c == cmprEqual; break;
        // With three-valued logic only a real lower or greater counts as different, so a result
        // that is neither (a NULL operand) gives false. Without it, everything except equal is
        // different, NULL against a value included.
        case doNE: b = F3ValueLogic ? (c == cmprLower || c == cmprGreater) : c != cmprEqual; break;
        case doGT: b = c == cmprGreater; break;
        case doLT: b = c == cmprLower; break;
        case doGE: b = c == cmprEqual || c == cmprGreater; break;
        case doLE: b = c == cmprEqual || c == cmprLower; break;
        default: throw ECVXException(30117, "Unknown operator: '%s'", {DataOperatorText(Operator)});
    }
    SetBoolean(Value, b);
    return Value;
}

// --- Boolean ------------------------------------------------------------------------------------

TCVXExprNodeBoolean::TCVXExprNodeBoolean(TCVXDataOperator Op, bool CaseInsensitive)
    : TCVXExprNode(Op, CaseInsensitive, false) {
    Value.Clear(bftLogical);
}


namespace {
// The text of a single-byte string value as it lies in its buffer (up to its
// first zero); Copy keeps a converted one for the other types.
std::string_view AnsiTextView(const TCVXVariant& v, rtl::AnsiString& Copy) {
    // Returns a view, not a text: it is valid only while v and Copy both live unchanged. A NULL
    // gives an empty view.
    if (v.IsNull()) return {};
    if (v.DataType() == bftVarchar || v.DataType() == bftChar) {
        const char* p = static_cast<const char*>(v.pData());
        // The scan is bounded by the buffer size because a value that fills its buffer need not
        // end in a zero. A negative size is treated as 0.
        return std::string_view(p, strnlen(p, static_cast<std::size_t>(std::max(v.DataSize(), 0))));
    }
    Copy = v.AsAnsiString();
    return Copy;
}
}  // namespace

// Defined here, where TCVXLikePattern is a complete type, as the owning pointers FLikeW and FLikeA
// need when they delete their patterns.
TCVXExprNodeBoolean::~TCVXExprNodeBoolean() = default;

// Keeps the prepared pattern between calls and rebuilds it only when the pattern text, the escape
// character or the case rule differs. A constant pattern is thus prepared once for all rows, while
// one read from a column is rebuilt whenever it changes. Wide and single-byte patterns are cached
// apart.
bool TCVXExprNodeBoolean::MatchLike(const TCVXVariant& Text, const TCVXVariant& Pattern, bool Wide) {
    const bool escape = !EscapeStr.empty();
    if (Wide) {
        const rtl::String pattern = Pattern.AsWideString();
        const char16_t esc = escape ? EscapeStr[0] : u'\0';
        if (!FLikeW || !FLikeW->Is(pattern, escape, esc, FCaseInsensitive))
            FLikeW = std::make_unique<TCVXLikePattern<char16_t>>(pattern, escape, esc, FCaseInsensitive);
        return FLikeW->Matches(Text.AsWideString());
    }
    // Declared at this level because the views taken below may point into them; they have to live
    // until Matches returns.
    rtl::AnsiString patternCopy, textCopy;
    const std::string_view pattern = AnsiTextView(Pattern, patternCopy);
    char esc = '\0';
    if (escape) {
        const rtl::AnsiString e = rtl::UnicodeToAnsi(EscapeStr);
        esc = e.empty() ? '\0' : e[0];
    }
    if (!FLikeA || !FLikeA->Is(pattern, escape, esc, FCaseInsensitive))
        FLikeA = std::make_unique<TCVXLikePattern<char>>(pattern, escape, esc, FCaseInsensitive);
    return FLikeA->Matches(AnsiTextView(Text, textCopy));
}

namespace {
// The node as a subquery, told by its type_info alone (the class is final), for every row.
TCVXExprNodeSubquery* AsSubquery(TCVXExprNode* Node) {
    // The exact type test would miss a derived class, so the build has to stop if the class ever
    // ceases to be final.
    static_assert(std::is_final_v<TCVXExprNodeSubquery>);
    return Node && typeid(*Node) == typeid(TCVXExprNodeSubquery) ? static_cast<TCVXExprNodeSubquery*>(Node) : nullptr;
}
}  // namespace

// Recognises x IN (subquery), where the second child is a set of rows. A subquery in the role of a
// single value returns null here and is handled as an ordinary list item.
TCVXExprNodeSubquery* TCVXExprNodeBoolean::SetSubquery() const {
    if (Children.size() != 2) return nullptr;
    auto* subquery = AsSubquery(Children[1].get());
    return subquery && subquery->Role() == TCVXExprNodeSubquery::TRole::Set ? subquery : nullptr;
}

// Value starts as NULL, so a branch that returns without calling SetBoolean yields NULL. The
// children's results are held by reference, which works because each child writes to its own
// buffer.
TCVXVariant& TCVXExprNodeBoolean::GetDataValue() {
    ResetBoolean(Value);
    switch (Operator) {
        case doNOT: {
            const TCVXVariant& v = Children.at(0)->GetDataValue();
            if (!v.IsNull()) SetBoolean(Value, !TruthOf(v));
            return Value;
        }
        case doAND:
        case doOR: {
            // isAnd is also the neutral value of the operator: TRUE for AND, FALSE for OR. The
            // first child that differs from it decides the result, and the children after it are
            // not evaluated.
            const bool isAnd = Operator == doAND;
            bool sawNull = false;
            for (auto& c : Children) {
                const TCVXVariant& v = c->GetDataValue();
                if (v.IsNull()) {
                    // A NULL does not end the loop, because a later child can still decide: NULL
                    // AND FALSE is FALSE, while NULL AND TRUE runs to the end and stays NULL.
                    sawNull = true;
                } else if (TruthOf(v) != isAnd) {
                    SetBoolean(Value, !isAnd);
                    return Value;
                }
            }
            // Reached when no child decided the result. Without any children AND gives TRUE and OR
            // gives FALSE.
            if (!sawNull) SetBoolean(Value, isAnd);
            return Value;
        }
        case doISNULL:
        case doISNOTNULL: {
            const bool isNull = Children.at(0)->GetDataValue().IsNull();
            SetBoolean(Value, Operator == doISNULL ? isNull : !isNull);
            return Value;
        }
        case doBETWEEN:
        case doNOTBETWEEN: {
            const TCVXVariant& v = Children.at(0)->GetDataValue();
            const TCVXVariant& lo = Children.at(1)->GetDataValue();
            const TCVXVariant& hi = Children.at(2)->GetDataValue();
            // One NULL among the three makes both BETWEEN and NOT BETWEEN NULL, even where the
            // other bound alone would settle the matter.
            if (v.IsNull() || lo.IsNull() || hi.IsNull()) return Value;
            const TCVXCompareResult a = v.Compare(lo, true, true, false);
            const TCVXCompareResult b = v.Compare(hi, true, true, false);
            // Both bounds are included: 5 BETWEEN 5 AND 9 is true. A pair that cannot be ordered
            // makes this false.
            const bool in = (a == cmprEqual || a == cmprGreater) && (b == cmprEqual || b == cmprLower);
            SetBoolean(Value, Operator == doBETWEEN ? in : !in);
            return Value;
        }
        case doIN:
        case doNOTIN: {
            const TCVXVariant& v = Children.at(0)->GetDataValue();
            if (auto* subquery = SetSubquery()) {
                // Membership in a subquery's rows is never NULL (a NULL value finds a NULL row).
                // Until the rows are final, running the subquery may move the
                // row v lies in: it is looked up as a copy then.
                bool found;
                if (subquery->RowsFinal()) {
                    found = subquery->IsValueIn(v);
                } else {
                    TCVXVariant value;
                    value.Assign(v, true);
                    found = subquery->IsValueIn(value);
                }
                SetBoolean(Value, Operator == doIN ? found : !found);
                return Value;
            }
            // Without a subquery, a NULL on the left gives NULL for both IN and NOT IN. The list
            // items are evaluated in order, and those after the first match are not evaluated at
            // all.
            if (v.IsNull()) return Value;
            bool found = false;
            for (std::size_t i = 1; i < Children.size() && !found; ++i)
                found = v.Compare(Children[i]->GetDataValue(), true, true, false) == cmprEqual;
            SetBoolean(Value, Operator == doIN ? found : !found);
            return Value;
        }
        case doLIKE:
        case doNOTLIKE: {
            const TCVXVariant& v = Children.at(0)->GetDataValue();
            const TCVXVariant& p = Children.at(1)->GetDataValue();
            if (p.IsNull()) return Value;
            // A NULL value is matched as an empty text of the pattern's type.
            const TCVXBaseFieldType vt = v.IsNull() ? p.DataType() : v.DataType();
            // Decides between wide and single-byte matching: one wide side is enough to need a
            // common type for both. A common type that is not text is refused rather than
            // converted.
            const TCVXBaseFieldType common = GetCommonBaseFieldType(vt, p.DataType(), false);
            if (!IsStringFieldType(common))
                throw ECVXException(30120, "Not string argument in function '%s'", {"LIKE"});
            const bool match = MatchLike(v, p, IsWideStringFieldType(common));
            SetBoolean(Value, Operator == doLIKE ? match : !match);
            return Value;
        }
        case doEXISTS: {
            auto* subquery = AsSubquery(Children.at(0).get());
            if (!subquery) throw ECVXException(kSQLNotAvailableHere, "%s cannot run in this expression", {"A subquery"});
            SetBoolean(Value, subquery->Exists());
            return Value;
        }
        default: throw ECVXException(30116, "Unknown operator: '%s'", {DataOperatorText(Operator)});
    }
}

// --- Arithmetic -------------------------------------------------------------------------------------

double TCVXExprNodeArithmetic::Argument(std::size_t Index) { return Children.at(Index)->GetDataValue().AsDouble(); }

namespace {

// The integer type arithmetic on T runs in: the narrow and the unsigned
// integers (EXTRACT's WORD, SMALLINT or BYTE columns) are widened first to a
// signed type that holds every value of theirs, so that 12 - EXTRACT(DAY ...)
// goes below 0 and SQR of a year does not wrap in 16 bits.
TCVXBaseFieldType WideIntegerType(TCVXBaseFieldType T) {
    // A 32-bit unsigned value needs 64 bits, since a signed 32-bit integer ends at 2147483647.
    // Widening a widened type changes nothing, which the callers use to test whether any work is
    // needed.
    switch (T) {
        case bftSignedInt8:
        case bftSignedInt16:
        case bftUnsignedInt8:
        case bftUnsignedInt16: return bftSignedInt32;
        case bftUnsignedInt32: return bftSignedInt64;
        default: return T;
    }
}

// The same rule for the declared type, so that what GetDataType promises agrees with what
// evaluation stores. A type that needs no widening is returned as given, not mapped through its
// base type.
TCVXAdvancedFieldType WideIntegerType(TCVXAdvancedFieldType T) {
    const TCVXBaseFieldType base = AdvancedToBaseFieldType(T);
    const TCVXBaseFieldType wide = WideIntegerType(base);
    if (wide == base) return T;
    return wide == bftSignedInt64 ? aftLargeint : aftInteger;
}

// V widened in place (a NULL keeps its place as a NULL of the wide type).
void Widen(TCVXVariant& V) {
    const TCVXBaseFieldType wide = WideIntegerType(V.DataType());
    if (wide == V.DataType()) return;
    if (V.IsNull())
        V.Clear(wide);
    else
        V.Cast(wide);
}

// From into To, widened as Widen does, into To's own buffer where it can.
void AssignWidened(TCVXVariant& To, const TCVXVariant& From) {
    const TCVXBaseFieldType wide = WideIntegerType(From.DataType());
    if (wide == From.DataType()) {
        To.Assign(From, true);
        return;
    }
    // To's buffer is reused only if it already has the wide type and belongs to To; writing
    // through a linked one would change data owned elsewhere.
    if (To.DataType() != wide || To.IsDataLinked()) To.Clear(wide);
    if (From.IsNull())
        To.SetNull();
    else if (wide == bftSignedInt64)
        To.SetAsInt64(From.AsInt64());
    else
        To.SetAsInteger(From.AsInteger());
}

}  // namespace

// Returns the child's own value when it needs no widening, otherwise FOperand. There is only one
// FOperand, so the result has to be used up before Operand is called again, as the loops in
// GetDataValue do.
const TCVXVariant& TCVXExprNodeArithmetic::Operand(std::size_t Index) {
    const TCVXVariant& v = Children.at(Index)->GetDataValue();
    if (WideIntegerType(v.DataType()) == v.DataType()) return v;
    AssignWidened(FOperand, v);
    return FOperand;
}

// A shortcut for ABS: returns true if it has put the result in Value, false if the caller has to
// take the general path. Narrow and unsigned integers always go the general way, since they have
// to be widened. X must not be NULL.
bool TCVXExprNodeArithmetic::KeptAbsolute(const TCVXVariant& X) {
    // The first value, and one of the size of the buffer Value owns, are
    // left to Assign; another size (an operand whose type changes between
    // rows) is kept.
    if (!Value.IsDataLinked() && (!Value.pData() || Value.DataSize() == X.DataSize())) return false;
    // The value's absolute value in place of its kept copy; the lowest whole
    // number has none.
    const auto keep = [&]<typename T>(T, TCVXBaseFieldType Type) {
        if (X.DataSize() != sizeof(T)) return false;
        std::uint8_t* bytes = FResult.Keep(Value, X.pData(), sizeof(T), Type);
        T v;
        // The bytes are copied into a typed local and back, which makes no demand on the buffer's
        // alignment.
        std::memcpy(&v, bytes, sizeof(T));
        if constexpr (std::is_integral_v<T>)
            if (v == std::numeric_limits<T>::min()) throw EIntOverflow();
        // For integers this cannot overflow after the test above: -(-2147483648) would be
        // 2147483648, one more than 32 bits hold. A double NaN fails the test and is kept.
        if (v < 0) v = -v;
        std::memcpy(bytes, &v, sizeof(T));
        return true;
    };
    switch (X.DataType()) {
        case bftSignedInt32: return keep(std::int32_t{}, bftSignedInt32);
        case bftSignedInt64: return keep(std::int64_t{}, bftSignedInt64);
        case bftDouble: return keep(double{}, bftDouble);
        default: return false;
    }
}

// The range test is written as a negated condition so that a NaN, for which every comparison is
// false, is refused too. Callers pass whole numbers, so the final cast drops no fraction.
void TCVXExprNodeArithmetic::SetInteger(double V, const char* Function) {
    // A value outside 32 bits is an error, not a wrapped or undefined conversion.
    if (!(V >= -2147483648.0 && V <= 2147483647.0))
        throw ECVXException(kSQLValueOutOfRange, "Value out of range in function '%s'", {Function});
    // The last row's own integer buffer takes the value.
    if (Value.DataType() != bftSignedInt32 || Value.IsDataLinked()) Value.Clear(bftSignedInt32);
    Value.SetAsInteger(static_cast<std::int32_t>(V));
}

namespace {

// One generator per thread, so RAND needs no lock when queries run at the same time.
thread_local std::mt19937 RandomGenerator{std::random_device{}()};

// A finite argument that gives no finite result is the platform's invalid
// operation (the logarithm of -1, ACOS of 2), not a NaN stored as a value.
double Checked(double Result, double Argument) {
    // An infinite or NaN argument may pass on such a result; only a finite one is held to a finite
    // result. EXP of 1000 is infinite and reports an overflow, while SQRT of -1 is a NaN and
    // reports an invalid operation.
    if (!std::isfinite(Result) && std::isfinite(Argument))
        throw EMathError(std::string(std::isnan(Result) ? "Invalid floating point operation" : "Floating point overflow"));
    return Result;
}

}  // namespace

// The result is built in Value itself. Operators with several operands put the first child there,
// widened, and apply the others to it from left to right, so no intermediate values are created
// per row.
TCVXVariant& TCVXExprNodeArithmetic::GetDataValue() {
    auto setDouble = [this](double v) {
        // A double written over the last row's double keeps its buffer.
        if (Value.DataType() != bftDouble || Value.IsDataLinked()) Value.Clear(bftDouble);
        Value.SetAsDouble(v);
    };
    switch (Operator) {
        case doADD:
            AssignWidened(Value, Children.at(0)->GetDataValue());
            // The first operand is already widened here: two 16-bit columns of 30000 add up to
            // 60000 in 32 bits, beyond the 32767 of their own type.
            for (std::size_t i = 1; i < Children.size(); ++i) Value.Add(Operand(i));
            return Value;
        case doSUB:
            // This is the unary minus: only child 0 is read. A difference a - b has to be built as
            // an addition whose second child is negated. Widening first lets an unsigned 5 become
            // -5.
            AssignWidened(Value, Children.at(0)->GetDataValue());
            Value.InvertValue();
            return Value;
        case doMUL:
            AssignWidened(Value, Children.at(0)->GetDataValue());
            for (std::size_t i = 1; i < Children.size(); ++i) Value.Mul(Operand(i));
            return Value;
        case doDIV:
            AssignWidened(Value, Children.at(0)->GetDataValue());
            Value.Division(Operand(1));
            return Value;
        case doABS: {
            const TCVXVariant& x = Children.at(0)->GetDataValue();
            if (x.IsNull()) {  // NULL is refused like in every math function
                Value.Assign(x, true);
                (void)Value.AsDouble();
            }
            // Has to follow the NULL test, since the shortcut reads the value's bytes directly.
            if (KeptAbsolute(x)) return Value;
            AssignWidened(Value, x);
            if (Value.AsDouble() < 0) Value.InvertValue();
            return Value;
        }
        case doSQR: {
            Value.Assign(Children.at(0)->GetDataValue(), true);
            (void)Value.AsDouble();
            // Widened before the multiplication, as SQR of a 16-bit 2000 is 4000000, which 16 bits
            // cannot hold.
            Widen(Value);
            // The factor is copied because Mul writes its result into Value; using Value as its
            // own factor would read it while it changes.
            FOperand.Assign(Value, true);
            Value.Mul(FOperand);
            return Value;
        }
        case doACOS: { const double x = Argument(0); setDouble(Checked(std::acos(x), x)); return Value; }
        case doASIN: { const double x = Argument(0); setDouble(Checked(std::asin(x), x)); return Value; }
        case doATAN: { const double x = Argument(0); setDouble(Checked(std::atan(x), x)); return Value; }
        case doCOS: { const double x = Argument(0); setDouble(Checked(std::cos(x), x)); return Value; }
        case doSIN: { const double x = Argument(0); setDouble(Checked(std::sin(x), x)); return Value; }
        case doEXP: { const double x = Argument(0); setDouble(Checked(std::exp(x), x)); return Value; }
        case doLOG: {
            const double x = Argument(0);
            // Zero is caught here because std::log(0) is minus infinity, which Checked would
            // report as an overflow instead of an invalid operation.
            if (x <= 0) throw EMathError(std::string("Invalid floating point operation"));
            setDouble(std::log(x));
            return Value;
        }
        case doSQRT: { const double x = Argument(0); setDouble(Checked(std::sqrt(x), x)); return Value; }
        // The range is tested after rounding: CEIL(-1.5) gives -1, while CEIL(2147483647.5)
        // becomes 2147483648 and is refused.
        case doCEIL: SetInteger(std::ceil(Argument(0)), "CEIL"); return Value;
        case doFLOOR: SetInteger(std::floor(Argument(0)), "FLOOR"); return Value;
        case doSIGN: {
            const double x = Argument(0);
            SetInteger(x > 0 ? 1 : x < 0 ? -1 : 0, "SIGN");
            return Value;
        }
        case doRAND: {
            const std::int32_t n = Children.at(0)->GetDataValue().AsInteger();
            std::int32_t r = 0;
            // RAND(6) gives 0 to 5. For n of 1 or less the result is 0 without using the
            // generator, because the distribution requires an upper bound not below its lower one.
            if (n > 1) r = std::uniform_int_distribution<std::int32_t>(0, n - 1)(RandomGenerator);
            Value.Clear(bftSignedInt32);
            Value.SetAsInteger(r);
            return Value;
        }
        case doPOWER: {
            const double x = Argument(0), y = Argument(1);
            // Checked looks at one argument, so it is given y when y is infinite or NaN and x
            // otherwise; an error is raised only if both are finite. POWER(10, 400) overflows to
            // infinity with both finite and throws.
            setDouble(Checked(std::pow(x, y), std::isfinite(y) ? x : y));
            return Value;
        }
        case doROUND: {
            const double x = Argument(0);
            // With one argument the result is a 32-bit integer and the rounding mode is fixed at
            // 1. With a digit count it is a double and follows FRoundMode. GetDataType splits on
            // the same child count, so the two have to change together.
            if (Children.size() == 1) {
                SetInteger(static_cast<double>(RoundDecimal(0, 1, x)), "ROUND");
                return Value;
            }
            const std::int32_t digits = Children[1]->GetDataValue().AsInteger();
            setDouble(static_cast<double>(RoundDecimal(digits, FRoundMode, x)));
            return Value;
        }
        default: throw ECVXException(30121, "Unknown operator: '%s'", {DataOperatorText(Operator)});
    }
}

// Must agree with the type GetDataValue stores for each operator. Those not listed fall to
// aftDouble, which fits the functions that store through setDouble; a new operator with an integer
// result needs its own case.
TCVXAdvancedFieldType TCVXExprNodeArithmetic::GetDataType() {
    switch (Operator) {
        case doADD:
        case doSUB:
        case doMUL:
        case doDIV: return WideIntegerType(TCVXExprNode::GetDataType());
        case doABS:
        case doSQR: return WideIntegerType(Children.at(0)->GetDataType());
        case doCEIL:
        case doFLOOR:
        case doRAND:
        case doSIGN: return aftInteger;
        case doROUND: return Children.size() == 1 ? aftInteger : aftDouble;
        default: return aftDouble;
    }
}

}  // namespace dbengine
