#pragma once
// The nodes of a parsed SQL expression: constants, field references,
// comparisons, Boolean logic, arithmetic and the mathematical functions, the
// string and date functions, CAST, CASE and COALESCE, the aggregates, ROWNUM
// and MIMETOBIN.
//
// Every node owns its children (operands in written order) and its result
// object Value; GetDataValue computes into Value and returns it, and the next
// evaluation overwrites it, so a caller that keeps a result copies it.
// NULL rules of the dialect: an empty string is NULL; comparisons never yield
// NULL (with three-valued logic a NULL operand makes them False, without it
// NULL sorts below every value and equals NULL); AND, OR, NOT, IN, BETWEEN and
// LIKE propagate NULL. Field nodes read their values through ICVXExprRecord,
// the record a cursor (or a test) puts under the expression.
//
// A tree never grows deeper than MaxExpressionTreeDepth nodes, so evaluating
// and freeing it cannot exhaust the stack (30508 when a node would exceed it).

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dbengine/sql/CVXDateFormat.h"
#include "dbengine/storage/CVXMetadata.h"
#include "dbengine/storage/CVXScanConditions.h"
#include "dbengine/storage/CVXTypes.h"
#include "dbengine/storage/CVXVariant.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

class TCVXAO;
class TCVXCursor;
class TCVXTable;

enum TCVXDataOperator : std::uint8_t {
    doUNDEFINED,
    doEQ, doNE, doGT, doLT, doGE, doLE,
    doNOT, doAND, doOR, doIN, doNOTIN, doEXISTS, doBETWEEN, doNOTBETWEEN, doLIKE, doNOTLIKE, doISNULL, doISNOTNULL,
    doTRUE, doFALSE,
    doADD, doSUB, doMUL, doDIV,
    doCONCAT, doUPPER, doLOWER, doTRIM, doLTRIM, doRTRIM, doLENGTH, doPOS, doSUBSTRING,
    doSUM, doAVG, doMIN, doMAX, doCOUNT, doCOUNTALL,
    doSYSDATE, doCURRENT_DATE, doCURRENT_TIME, doTODATE, doTOSTRING, doEXTRACT,
    doCAST,
    doLASTAUTOINC, doMIMETOBIN, doROWNUM,
    doABS, doACOS, doASIN, doATAN, doCEIL, doCOS, doEXP, doFLOOR, doLOG, doPOWER, doRAND, doROUND, doSIGN, doSIN,
    doSQR, doSQRT,
};
enum TCVXQuantifier : std::uint8_t { qUNDEFINED, qALL, qANY };
enum TCVXDateTimeExtractField : std::uint8_t { dtefYear, dtefMonth, dtefDay, dtefHour, dtefMinute, dtefSecond };

// The operator's text for messages ("unknown" for the functions without one).
std::string DataOperatorText(TCVXDataOperator Op);
// doGT<->doLT, doGE<->doLE; doEQ, doNE kept; others doUNDEFINED.
TCVXDataOperator MirrorCompareOperator(TCVXDataOperator Op);
// doEQ<->doNE, doLT<->doGE, doGT<->doLE; others doUNDEFINED.
TCVXDataOperator NegateCompareOperator(TCVXDataOperator Op);

// Whether Value stored in a column of type FieldType keeps its value (a
// NULL does).
bool FitsColumnExactly(const TCVXVariant& Value, TCVXBaseFieldType FieldType);

// The truth of Value as AsBoolean gives it: a logical value's bytes are read
// in place (a condition is read once per row), any other value is converted.
inline bool TruthOf(const TCVXVariant& Value) {
    if (Value.DataType() == bftLogical && !Value.IsNull() && Value.DataSize() >= 2) {
        std::uint16_t bits = 0;
        std::memcpy(&bits, Value.pData(), sizeof bits);
        return bits != 0;
    }
    return Value.AsBoolean();
}

// Codes this engine adds to the SQL band for its own checks.
inline constexpr std::int32_t kSQLValueOutOfRange = 30507;  // a result that does not fit its type
inline constexpr std::int32_t kSQLTooComplex = 30508;       // nesting or parsing work beyond the limits
inline constexpr std::int32_t kSQLNotAvailableHere = 30509;  // a subquery or table look-up where none can run (filters, defaults)

inline constexpr int MaxExpressionTreeDepth = 256;

// The record an expression reads its fields from (a cursor's current record,
// an operator's current row, a test's fake record).
class ICVXExprRecord {
public:
    virtual ~ICVXExprRecord() = default;
    // The number of the field named FieldName (TableName empty: any table), or -1.
    virtual std::int32_t FindField(std::u16string_view TableName, std::u16string_view FieldName) const = 0;
    virtual TCVXAdvancedFieldType FieldType(std::int32_t FieldNo) const = 0;
    // Bytes of the field in a record buffer (for strings: characters + 1, doubled when wide).
    virtual std::int32_t FieldSize(std::int32_t FieldNo) const = 0;
    // The current record's value of the field; NULL when the field is NULL.
    virtual void GetFieldValue(std::int32_t FieldNo, TCVXVariant& Value) const = 0;
    // For index-scan planning: the cursor of the table the record belongs to,
    // and field FieldNo's position among that cursor's FieldDefs. nullptr for
    // a record that is no table's (an operator's row, a test's record): its
    // fields then give no scan conditions.
    virtual TCVXCursor* TableCursor() const { return nullptr; }
    virtual std::int32_t TableFieldNo(std::int32_t FieldNo) const { return FieldNo; }
};

class TCVXExprNode;
class TCVXExprNodeField;
class TCVXExprNodeSubquery;
using TCVXGroupFieldTest = std::function<bool(const TCVXExprNodeField&)>;
template <class Char>
class TCVXLikePattern;
using TCVXExprNodePtr = std::unique_ptr<TCVXExprNode>;

class TCVXExprNode {
public:
    explicit TCVXExprNode(TCVXDataOperator Op = doUNDEFINED, bool CaseInsensitive = true, bool PartialKey = false);
    virtual ~TCVXExprNode() = default;
    TCVXExprNode(const TCVXExprNode&) = delete;
    TCVXExprNode& operator=(const TCVXExprNode&) = delete;

    // Appends an operand; 30508 when the tree would grow too deep.
    TCVXExprNode* AddChild(TCVXExprNodePtr Child);
    // Replaces operand Index by Node (which may own the old operand).
    void ReplaceChild(std::size_t Index, TCVXExprNodePtr Node);
    TCVXExprNodePtr ReleaseChild(std::size_t Index);
    std::size_t ChildCount() const { return Children.size(); }
    TCVXExprNode& Child(std::size_t Index) const { return *Children.at(Index); }
    int Depth() const { return FDepth; }

    virtual void AdjustConstTypes();
    virtual TCVXVariant& GetDataValue() = 0;
    virtual bool IsAggregated() const;
    virtual bool IsAggregatedCountAll() const { return false; }
    virtual void Init();
    virtual void Accumulate();
    virtual void SetCountAll(std::int32_t /*RecordCount*/) {}
    virtual void AssignCursor(ICVXExprRecord* Cursor);
    // Base: the children's types combined; 30283 when there is none.
    virtual TCVXAdvancedFieldType GetDataType();
    virtual std::int32_t GetDataSize();
    // Whether every column the node reads outside an aggregate is one the
    // grouping groups by (IsGroupField answers for each column).
    virtual bool CanBeUsedInGroupBy(const TCVXGroupFieldTest& IsGroupField) const;
    // Kind tests the parser and the expression need.
    virtual bool IsConst() const { return false; }
    virtual bool IsField() const { return false; }

    // Index-scan planning (comparisons and IS [NOT] NULL override these; no
    // other node gives scan conditions). CanUseIndex: whether the node bounds
    // index column IndexColumnNo (0: the first; above 0: extending a
    // condition of kind ConditionSearchOperator). AddAsIndexScanCondition
    // appends a condition on IndexDef's first column to ScanConditions;
    // ExtendIndexScanCondition adds the node's key value for the next column.
    // Expression is the condition the node belongs to (recorded as parent).
    virtual bool CanUseIndex(std::int32_t IndexColumnNo, TCVXSearchCondition ConditionSearchOperator,
                             const TCVXIndexDef& IndexDef, std::int32_t SessionID);
    virtual void AddAsIndexScanCondition(const TCVXIndexDef& IndexDef, TCVXScanSearchConditionArray& ScanConditions,
                                         ICVXExpression* Expression);
    virtual void ExtendIndexScanCondition(TCVXScanSearchCondition& ScanCondition, ICVXExpression* Expression);
    // True when the index scan IndexDef would answer this node only together
    // with NULL keys the node itself rejects: the node must stay in its
    // condition while the scan runs (see the comparison).
    virtual bool NeedsRecheckWithIndex(const TCVXIndexDef& IndexDef);

    // Whether the node can be evaluated in operator AO: every field it reads
    // is a column of AO, or of the enclosing query (ParentQueryAO, then
    // ParentCursor; such a field is marked as read from the parent).
    // Aggregates only in a grouping operator. True without children.
    virtual bool CanBeAssigned(TCVXAO* AO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor, bool ForHavingClause);

    // A new tree equal to this one as parsed: the same kind, operator,
    // settings, value and copied operands, bound to no record, with no run
    // state (a subquery parses its text anew when built). nullptr when the
    // tree holds a node that cannot be copied (LASTAUTOINC), so a statement
    // built from it is parsed anew.
    virtual TCVXExprNodePtr Copy() const { return nullptr; }

    // A field node that does not read the parent query, or UPPER / LOWER
    // applied directly to one.
    static bool CanUseNodeAsField(const TCVXExprNode& Node);
    // A side whose value stays the same while the query runs (a constant, a
    // column of the enclosing query, a subquery that reads no enclosing row,
    // or an expression of those: see KeyWhileQueryRuns), so a key computed
    // once from it bounds a scan.
    static bool CanUseNodeAsConst(const TCVXExprNode& Node);

    TCVXDataOperator Operator;
    TCVXVariant Value{bftUnknown};
    bool FCaseInsensitive;
    bool FPartialKey;

protected:
    std::vector<TCVXExprNodePtr> Children;
    void RecomputeDepth();
    // Writes Value into the condition's key buffer at the field (TableFieldNo
    // of the field's cursor), counts one more key column and records the
    // expression and this node as the key value's parents.
    void AddFieldValueToScanCondition(TCVXVariant& Value, TCVXCursor& Cursor, TCVXScanSearchCondition& ScanCondition,
                                      ICVXExpression* Expression, std::int32_t FieldNo);
    // Puts operand Index under a CAST to Type, unless it already has that type.
    void WrapInCast(std::size_t Index, TCVXAdvancedFieldType Type);
    // Copy's common part: To takes the operator, the settings and the value,
    // and copies of the operands after those it has; False when one cannot
    // be copied.
    bool CopyInto(TCVXExprNode& To) const;
    // Copies of the operands, in order; empty when one cannot be copied.
    std::vector<TCVXExprNodePtr> CopyChildren() const;
    // Node once CopyInto has filled it; nullptr when that failed.
    template <class TNode>
    TCVXExprNodePtr CopiedWith(std::unique_ptr<TNode> Node) const {
        if (!CopyInto(*Node)) return nullptr;
        return Node;
    }

private:
    int FDepth = 1;
};

// Whether Node gives the same value whenever it is evaluated within one
// statement: it reads no column, no subquery, no aggregate, no row number,
// no clock or table and no random number (constants and parameters under
// arithmetic, CAST, CASE / COALESCE, comparisons, AND / OR / NOT, IN lists,
// LIKE and the text functions). A statement
// may then compute it once and take that result for every row.
bool SameForEveryRow(const TCVXExprNode& Node);
// Whether Node gives the same value while its query runs once: what
// SameForEveryRow accepts, columns of the enclosing query's row (a
// correlated subquery runs anew for each of those rows) and the date
// functions of such values (TODATE, TOSTRING, EXTRACT; never the clock).
bool SameWhileQueryRuns(const TCVXExprNode& Node);
// What SameWhileQueryRuns accepts, and also scalar subqueries that read no
// enclosing row (anywhere in it): such a subquery runs once for the whole
// statement and keeps its value, so a key computed from it before the first
// row is read is the value every row's check would meet.
bool KeyWhileQueryRuns(const TCVXExprNode& Node);
// Whether Node compares two values by one of =, <>, <, >, <= and >= (no
// ANY / ALL): a comparison whose only errors are those of its operands.
bool IsPlainComparison(const TCVXExprNode& Node);

class TCVXExprNodeConst : public TCVXExprNode {
public:
    TCVXExprNodeConst() : TCVXExprNode(doUNDEFINED) {}
    TCVXVariant& GetDataValue() override { return Value; }
    TCVXAdvancedFieldType GetDataType() override;
    std::int32_t GetDataSize() override;
    bool IsConst() const override { return true; }
    TCVXExprNodePtr Copy() const override;
    // A string of two or more characters whose only wildcard is one "%" at the end.
    bool IsLikePatternEqualToPartialComparePattern() const;
    void TruncateForPartialCompare();
    // A string value equal to its own upper- (lower-) cased form; False for other values.
    bool IsUpperCase() const;
    bool IsLowerCase() const;

    // The number (in its command) of the parameter token the value was read
    // from; -1 for a value written in the text, and for one the parser read
    // to choose the node (a LIKE pattern).
    std::int32_t ParamTokenNo = -1;
    // A statement run again keeps the value as parsed: a run may change Value
    // (AdjustConstTypes), the next one starts from the parsed value again.
    void KeepParsedValue();
    // Value becomes the parsed one again (nothing before KeepParsedValue).
    void RestoreParsedValue();

private:
    std::unique_ptr<TCVXVariant> FParsedValue;
};

class TCVXExprNodeField : public TCVXExprNode {
public:
    TCVXExprNodeField(ICVXExprRecord* Cursor, rtl::String FieldName, rtl::String TableName);
    TCVXVariant& GetDataValue() override;
    void AssignCursor(ICVXExprRecord* Cursor) override;
    TCVXAdvancedFieldType GetDataType() override;
    std::int32_t GetDataSize() override { return FFieldSize; }
    bool CanBeUsedInGroupBy(const TCVXGroupFieldTest& IsGroupField) const override { return IsGroupField(*this); }
    bool IsField() const override { return true; }
    TCVXExprNodePtr Copy() const override;
    const rtl::String& TableName() const { return FTableName; }
    const rtl::String& FieldName() const { return FFieldName; }
    // Names another column; only before the node is bound to a record.
    void Rename(rtl::String TableName, rtl::String FieldName) {
        FTableName = std::move(TableName);
        FFieldName = std::move(FieldName);
    }
    TCVXBaseFieldType BaseFieldType() const { return FBaseFieldType; }
    ICVXExprRecord* Record() const { return LCursor; }
    std::int32_t FieldNo() const { return FFieldNo; }
    // The cursor of the field's table (nullptr when the field is bound to no table's record).
    TCVXCursor* TableCursor() const { return LCursor ? LCursor->TableCursor() : nullptr; }
    // The field's position among TableCursor()'s FieldDefs.
    std::int32_t TableFieldNo() const { return LCursor ? LCursor->TableFieldNo(FFieldNo) : -1; }

    // The field belongs to the enclosing query (a correlated subquery's outer
    // column): constant while the inner query runs.
    bool FGetFromParent = false;
    // Found assignable for a HAVING clause: bound among visible columns only.
    bool FScanOnlyVisibleFieldsInAO = false;
    bool CanBeAssigned(TCVXAO* AO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor, bool ForHavingClause) override;

private:
    ICVXExprRecord* LCursor = nullptr;
    rtl::String FTableName, FFieldName;
    std::int32_t FFieldNo = -1;
    TCVXAdvancedFieldType FFieldType = aftUnknown;
    TCVXBaseFieldType FBaseFieldType = bftUnknown;
    std::int32_t FFieldSize = 0;
};

class TCVXExprNodeComparison : public TCVXExprNode {
public:
    TCVXExprNodeComparison(TCVXDataOperator Op, TCVXExprNodePtr Left, TCVXExprNodePtr Right,
                           bool TrueFalseNullLogic, bool CaseInsensitive, bool PartialKey);
    void AdjustConstTypes() override;
    TCVXVariant& GetDataValue() override;
    TCVXAdvancedFieldType GetDataType() override { return aftBoolean; }
    bool CanUseIndex(std::int32_t IndexColumnNo, TCVXSearchCondition ConditionSearchOperator,
                     const TCVXIndexDef& IndexDef, std::int32_t SessionID) override;
    void AddAsIndexScanCondition(const TCVXIndexDef& IndexDef, TCVXScanSearchConditionArray& ScanConditions,
                                 ICVXExpression* Expression) override;
    void ExtendIndexScanCondition(TCVXScanSearchCondition& ScanCondition, ICVXExpression* Expression) override;
    bool NeedsRecheckWithIndex(const TCVXIndexDef& IndexDef) override;
    // The usable constant and field of the comparison (the right operand when
    // both qualify; the field under UPPER or LOWER taken), or both nullptr.
    // UPPER (LOWER) over the field needs a constant entirely upper- (lower-)
    // case and switches the comparison's case-insensitivity on.
    void GetFieldAndConstNodes(TCVXExprNode*& ConstNode, TCVXExprNodeField*& FieldNode);
    // Equality of two plain fields that do not read the parent query.
    bool IsJoinCondition() const;
    // Whether the comparison is False wherever its operand at Side (0 or 1)
    // is NULL. With three-valued logic any NULL operand makes it False;
    // without it a NULL sorts below every value, so only "=", ">" and ">="
    // of that operand (as read from its side) against a constant that is
    // not NULL are.
    bool FalseWhereNull(std::size_t Side) const;
    TCVXExprNodePtr Copy() const override;
    bool F3ValueLogic;
    TCVXQuantifier FQuantifier = qUNDEFINED;
};

class TCVXExprNodeBoolean : public TCVXExprNode {
public:
    TCVXExprNodeBoolean(TCVXDataOperator Op, bool CaseInsensitive);
    ~TCVXExprNodeBoolean() override;
    TCVXVariant& GetDataValue() override;
    TCVXAdvancedFieldType GetDataType() override { return aftBoolean; }
    // IS NULL and IS NOT NULL; BETWEEN over a column that is not text, as
    // the range of its first index column (the BETWEEN stays in the filter
    // unless a scan runs between both its bounds).
    bool CanUseIndex(std::int32_t IndexColumnNo, TCVXSearchCondition ConditionSearchOperator,
                     const TCVXIndexDef& IndexDef, std::int32_t SessionID) override;
    void AddAsIndexScanCondition(const TCVXIndexDef& IndexDef, TCVXScanSearchConditionArray& ScanConditions,
                                 ICVXExpression* Expression) override;
    void ExtendIndexScanCondition(TCVXScanSearchCondition& ScanCondition, ICVXExpression* Expression) override;
    bool NeedsRecheckWithIndex(const TCVXIndexDef& IndexDef) override;
    rtl::String EscapeStr;
    TCVXExprNodePtr Copy() const override;

private:
    // IN / NOT IN over a subquery's rows: the subquery, else nullptr.
    TCVXExprNodeSubquery* SetSubquery() const;
    bool MatchLike(const TCVXVariant& Text, const TCVXVariant& Pattern, bool Wide);
    // The LIKE pattern last read, kept while the pattern stays the same.
    std::unique_ptr<TCVXLikePattern<char>> FLikeA;
    std::unique_ptr<TCVXLikePattern<char16_t>> FLikeW;
};

// A function's result bytes kept apart from its value, which is linked to
// them: a result whose size or type changes from row to row (a COALESCE of
// a FLOAT and an INTEGER column, a cut text) takes no new buffer each time.
// The bytes grow, never shrink, and live as long as the node.
class TCVXKeptResult {
public:
    // Result becomes a non-NULL value of Type holding a copy of Size bytes
    // at Data (which may lie in the kept bytes); the kept copy is returned.
    std::uint8_t* Keep(TCVXVariant& Result, const void* Data, std::int32_t Size, TCVXBaseFieldType Type);
    // Text as a single-byte text value (a zero byte added); an empty text is NULL.
    void KeepText(TCVXVariant& Result, std::string_view Text);
    // A then B as one single-byte text value, as KeepText keeps one text.
    void KeepTexts(TCVXVariant& Result, std::string_view A, std::string_view B);
    // Whether Result's bytes are the kept ones.
    bool Holds(const TCVXVariant& Result) const {
        return Result.IsDataLinked() && !FBytes.empty() && Result.pData() == FBytes.data();
    }

private:
    std::vector<std::uint8_t> FBytes;
};

class TCVXExprNodeArithmetic : public TCVXExprNode {
public:
    explicit TCVXExprNodeArithmetic(TCVXDataOperator Op) : TCVXExprNode(Op) {}
    TCVXVariant& GetDataValue() override;
    TCVXAdvancedFieldType GetDataType() override;
    // ROUND's mode 1-9 (HALFEVEN..RNDUP); 1 unless a mode word was written.
    std::int32_t FRoundMode = 1;
    TCVXExprNodePtr Copy() const override;

private:
    double Argument(std::size_t Index);
    // Operand Index's value, widened to its arithmetic type (in FOperand when it changes).
    const TCVXVariant& Operand(std::size_t Index);
    void SetInteger(double Value, const char* Function);
    // ABS of a non-NULL whole number or double in FResult; False for another type.
    bool KeptAbsolute(const TCVXVariant& X);
    TCVXVariant FOperand;
    TCVXKeptResult FResult;
};

class TCVXExprNodeStringFunction : public TCVXExprNode {
public:
    explicit TCVXExprNodeStringFunction(TCVXDataOperator Op) : TCVXExprNode(Op) {}
    TCVXExprNodePtr Copy() const override;
    TCVXVariant& GetDataValue() override;
    TCVXAdvancedFieldType GetDataType() override;
    std::int32_t GetDataSize() override;

private:
    // The first operand's size; a BLOB column's text counts as CAST makes it.
    std::int32_t OperandSize();
    // A cut text's result (its length changes from row to row).
    TCVXKeptResult FText;
};

class TCVXExprNodeDateFunction : public TCVXExprNode {
public:
    explicit TCVXExprNodeDateFunction(TCVXDataOperator Op, std::u16string_view Mask = {});
    TCVXVariant& GetDataValue() override;
    TCVXAdvancedFieldType GetDataType() override;
    std::int32_t GetDataSize() override;
    std::unique_ptr<TDateFormater> DateFormater;  // TODATE and TOSTRING
    TCVXDateTimeExtractField ExtractDateTimeField = dtefYear;
    TCVXExprNodePtr Copy() const override;
};

class TCVXExprNodeCast : public TCVXExprNode {
public:
    // SizeNode (may be null) becomes the second operand.
    TCVXExprNodeCast(TCVXExprNodePtr Operand, TCVXAdvancedFieldType CastType, TCVXExprNodePtr SizeNode);
    TCVXExprNodePtr Copy() const override;
    TCVXVariant& GetDataValue() override;
    TCVXAdvancedFieldType GetDataType() override { return FCastType; }
    std::int32_t GetDataSize() override;

private:
    TCVXAdvancedFieldType FCastType;
    bool FHasSizeNode;
};

// CASE in its simple and searched forms, and COALESCE. Children: for
// COALESCE the arguments; for CASE [input], then WHEN and THEN pairs, then [ELSE].
class TCVXExprNodeCase : public TCVXExprNode {
public:
    enum class TKind { Coalesce, Simple, Searched };
    TCVXExprNodeCase(TKind Kind, bool HasElse);
    TKind Kind() const { return FKind; }
    TCVXExprNodePtr Copy() const override;
    TCVXVariant& GetDataValue() override;
    TCVXAdvancedFieldType GetDataType() override;
    std::int32_t GetDataSize() override;

private:
    // The children whose value can be the result.
    std::vector<std::size_t> ResultIndexes() const;
    // The chosen value as the result: copied into the buffer Value owns
    // where it has the same size, else into FResult.
    void TakeResult(const TCVXVariant& Chosen);
    TKind FKind;
    bool FHasElse;
    TCVXKeptResult FResult;
};

// The values a DISTINCT aggregate has taken within one group. Two values are
// the same when they compare equal as GROUP BY and SELECT DISTINCT compare
// them: without three-valued logic, texts case-sensitive.
class TCVXDistinctValues {
public:
    // True when Value was not taken before; a copy of it is kept from then on.
    bool Insert(const TCVXVariant& Value);
    void Clear() {
        FValues.clear();
        FWholeNumbers.clear();
        FTextsTaken.clear();
    }

private:
    struct TLess {
        using is_transparent = void;
        static bool Less(const TCVXVariant& A, const TCVXVariant& B) {
            return A.Compare(B, false, false, false) == cmprLower;
        }
        bool operator()(const std::unique_ptr<TCVXVariant>& A, const std::unique_ptr<TCVXVariant>& B) const {
            return Less(*A, *B);
        }
        bool operator()(const std::unique_ptr<TCVXVariant>& A, const TCVXVariant& B) const { return Less(*A, B); }
        bool operator()(const TCVXVariant& A, const std::unique_ptr<TCVXVariant>& B) const { return Less(A, *B); }
    };
    std::set<std::unique_ptr<TCVXVariant>, TLess> FValues;
    // While every value taken is a whole number (of any width; equal ones
    // compare equal), the values are kept here as such; the first value of
    // another type moves them into FValues.
    std::unordered_set<std::int64_t> FWholeNumbers;
    // The exact bytes of VARCHAR values taken or found equal before (up to
    // kTextsTaken of them): the same bytes compare equal again, so a text met
    // again is answered without the collation's comparisons in FValues.
    static constexpr std::size_t kTextsTaken = 4096;
    struct TTextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view Text) const { return std::hash<std::string_view>{}(Text); }
    };
    std::unordered_set<std::string, TTextHash, std::equal_to<>> FTextsTaken;
};

// The running values of one aggregate over one group. A grouping that
// builds several groups at once keeps one per group and aggregate, and points
// the aggregate at the state of the group a row belongs to.
struct TCVXAggregateState {
    std::int32_t Count = 0;
    TCVXVariant AvgSum{bftUnknown};
    TCVXVariant Result{bftUnknown};
    // COUNT, SUM and AVG with DISTINCT: the values already accumulated.
    TCVXDistinctValues Seen;
};

class TCVXExprNodeAggregated : public TCVXExprNode {
public:
    TCVXExprNodeAggregated(TCVXDataOperator Op, bool Distinct);
    TCVXVariant& GetDataValue() override;
    bool IsAggregated() const override { return true; }
    bool IsAggregatedCountAll() const override { return Operator == doCOUNTALL; }
    void Init() override;
    void Accumulate() override;
    void SetCountAll(std::int32_t RecordCount) override { FState->Count = RecordCount; }
    TCVXAdvancedFieldType GetDataType() override;
    std::int32_t GetDataSize() override;
    bool CanBeUsedInGroupBy(const TCVXGroupFieldTest&) const override { return true; }
    // Only in a grouping operator (and there when the operand can be).
    bool CanBeAssigned(TCVXAO* AO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor, bool ForHavingClause) override;

    // Init, Accumulate and GetDataValue work on State from now on (not
    // owned; it must outlive its use); nullptr returns to the node's own.
    void UseState(TCVXAggregateState* State) { FState = State ? State : &FOwnState; }
    std::int32_t Count() const { return FState->Count; }
    // The state in use (a grouping that computes the aggregate itself puts it there).
    TCVXAggregateState& State() { return *FState; }

    // With DISTINCT, COUNT, SUM and AVG take each non-NULL value once per
    // group (MIN and MAX are the same either way).
    bool distinct;
    TCVXExprNodePtr Copy() const override;

private:
    TCVXAggregateState FOwnState;
    TCVXAggregateState* FState = &FOwnState;
};

// ROWNUM, and LASTAUTOINC: the last value a table's autoincrement column
// gave (in this session when the database is shared). The LASTAUTOINC node
// owns a read-only table component of that table, open while the node lives;
// an unknown column raises 30337 when the node is made.
class TCVXExprNodeSystem : public TCVXExprNode {
public:
    explicit TCVXExprNodeSystem(TCVXDataOperator Op);
    TCVXExprNodeSystem(const rtl::String& SessionName, const rtl::String& DatabaseName, const rtl::String& TableName,
                       const rtl::String& ColumnName, bool InMemory);
    ~TCVXExprNodeSystem() override;
    TCVXExprNodePtr Copy() const override;
    TCVXVariant& GetDataValue() override;
    TCVXAdvancedFieldType GetDataType() override;
    std::int32_t GetDataSize() override { return 0; }

private:
    std::int32_t FRowNumValue = 0;
    std::unique_ptr<TCVXTable> FTable;
    rtl::String FColumnName;
    TCVXAdvancedFieldType FFieldType = aftUnknown;
};

class TCVXExprNodeBlob : public TCVXExprNode {
public:
    explicit TCVXExprNodeBlob(TCVXExprNodePtr Text);
    TCVXExprNodePtr Copy() const override;
    TCVXVariant& GetDataValue() override;
    TCVXAdvancedFieldType GetDataType() override { return aftString; }
    std::int32_t GetDataSize() override { return 0; }
};

}  // namespace dbengine
