#pragma once
// TCVXExpression: SQL expression text turned into a tree of expression nodes
// (CVXExprNodes.h), and the one object through which the rest of the engine
// uses expressions: search conditions and values of statements, dataset
// filter texts, record location, the any-record test and column default
// values. The parser is recursive descent with backtracking over the tokens
// of the lexer's current command; the order of each rule's alternatives is
// the tie-break of the grammar.
//
// Ownership: the expression owns its tree; the lexer and the record are not
// owned. Limits: nesting deeper than MaxExpressionNesting levels of
// parentheses, functions or CASE, a tree deeper than MaxExpressionTreeDepth,
// or a text that makes the parser backtrack beyond its work budget raises
// ECVXException 30508 instead of exhausting the stack or the time.
// Subqueries run only in statements, which parse with their query component;
// in a filter text or a default value they raise 30509 where they are
// written (LASTAUTOINC as well, until the table components are reachable).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dbengine/sql/CVXExprNodes.h"
#include "dbengine/sql/CVXLexer.h"
#include "dbengine/storage/CVXMetadata.h"
#include "dbengine/storage/CVXScanConditions.h"
#include "dbengine/storage/CVXVariant.h"

namespace dbengine {

class TCVXAO;
class TCVXDataSet;
class TCVXFields;

inline constexpr int MaxExpressionNesting = 64;

class TCVXExpression : public ICVXExpression {
public:
    TCVXExpression() = default;
    // Takes ownership of an existing tree.
    explicit TCVXExpression(TCVXExprNodePtr RootNode) : FRootExprNode(std::move(RootNode)) {}

    // Parses a search condition at the lexer's current token: 30118 when there
    // is no token, 30066 when no condition starts there. Stops at the first
    // token that does not continue the condition (the caller checks it).
    // Dataset: the query component of the statement, which subqueries run
    // in; without one (filters, defaults) a subquery raises 30509.
    void ParseForBooleanExpression(TCVXLexer& Lexer, TCVXDataSet* Dataset = nullptr);
    // A value expression at the current token (30136 when there is none);
    // an empty tree when none starts there.
    void ParseForValueExpression(TCVXLexer& Lexer, TCVXDataSet* Dataset = nullptr);
    // A subquery with no row or column requirement (30497 when there is no
    // token); an empty tree when no query starts here.
    void ParseForRowSubqueryExpression(TCVXDataSet& Dataset, TCVXLexer& Lexer);
    // Runs the row subquery for the record the expression is bound to, then
    // reads its columns (nullptr beyond the last one or for an empty tree).
    void ResetSubqueryFieldValues();
    TCVXVariant* GetSubqueryFieldValue(std::int32_t FieldNo);
    // A filter text over Cursor: 30119 for a blank text; a token left over
    // after the condition raises 30064 (it would otherwise be ignored).
    void ParseForFilter(ICVXExprRecord* Cursor, std::u16string_view Filter, bool CaseInsensitive, bool PartialKey);
    // The condition of a record search: FieldNames separated by ";", one key
    // value per field (KeyIsArray: a variant array; else a single value).
    // Every part is an equality without three-valued logic (a NULL key finds
    // NULL fields); 30112 when the counts differ.
    void ParseForLocate(ICVXExprRecord* Cursor, std::u16string_view FieldNames,
                        const std::vector<TVariantValue>& KeyValues, bool KeyIsArray, bool CaseInsensitive,
                        bool PartialKey);
    void ParseForIsAnyRecordMatchCondition(ICVXExprRecord* Cursor, std::u16string_view FieldName,
                                           TCVXDataOperator Operator, const TCVXVariant& Value);
    // True when the text is exactly one value expression; never raises.
    bool ParseForDefaultValueExpression(std::u16string_view DefaultValue);

    // The root's value (nullptr for an empty tree); a NULL result reads as
    // False unless TrueFalseNullLogic.
    TCVXVariant* GetValue(bool TrueFalseNullLogic) override;
    // GetValue(false) as a Boolean; 30110 for an empty tree.
    bool GetResult();
    void AssignCursor(ICVXExprRecord* Cursor);

    bool IsAggregated() const { return FRootExprNode && FRootExprNode->IsAggregated(); }
    bool IsAggregatedCountAll() const { return FRootExprNode && FRootExprNode->IsAggregatedCountAll(); }
    void Init();
    void Accumulate();
    void SetCountAll(std::int32_t RecordCount);
    TCVXAdvancedFieldType GetDataType();
    std::int32_t GetDataSize();
    std::int32_t GetPrecision() const { return 0; }
    bool IsEmpty() const;
    bool IsField() const { return FRootExprNode && FRootExprNode->IsField(); }
    bool IsFieldsExpression() const;
    // 30198 unless the root is a field.
    void GetFieldInfo(rtl::String& TableName, rtl::String& FieldName) const;
    bool CanBeUsedInGroupBy(const TCVXGroupFieldTest& IsGroupField) const;
    TCVXExprNode* Root() const { return FRootExprNode.get(); }
    // Moves Source's condition into this one as AND parts; Source is left empty.
    void AddAndMoveNodesFromExpression(TCVXExpression& Source);
    // A new expression equal to this one as parsed (see TCVXExprNode::Copy),
    // bound to no record; nullptr when a node cannot be copied or a part is
    // taken out for an index scan.
    std::unique_ptr<TCVXExpression> Copy() const;

    bool FCaseInsensitive = false;
    bool FPartialKey = false;
    bool F3ValueLogic = true;

    // --- Taking a condition apart (CVXConditionPlacement.cpp) ---
    // Nested AND-parts of an AND root become parts of the root.
    void MoveAndNodesToRoot();
    // Moves the parts operator AO can evaluate into its filter. With
    // AllowRecurse the inputs are served first (so parts sink to the lowest
    // operator that can evaluate them); below an outer join only the parts
    // that read its preserved input alone sink, into that input.
    void ApplyFilterParts(TCVXAO* AO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor, bool AllowRecurse,
                          bool ForHavingClause);
    // Takes out the equalities of two plain fields that link AO1 and AO2
    // (one field in each), appending the left fields to FieldList1 and the
    // right ones to FieldList2; answers their number. 10404 / 10405 when the
    // left / right field names columns of both operators.
    // Inner: of an inner join, whose links left as they are get tested on
    // its joined rows (see the rule on a unique key there).
    std::int32_t ExtractJoinConditions(TCVXAO* AO1, TCVXAO* AO2, TCVXFields& FieldList1, TCVXFields& FieldList2,
                                       bool Inner = false);
    // The order to join Inputs in, all inner or comma joined: the input with
    // the fewest rows left after the parts that read it alone first, then
    // always the smallest input an equality links to those joined already
    // (the smallest of the rest when none is), a filtered input before an
    // unfiltered one at each step. The rows a part keeps are counted from
    // the index pages where an index leads with the whole-number column it
    // compares with constants (a few descents, no record read), and guessed
    // otherwise. Where that would start the join from an input whose rows
    // rest on a guess while another's were counted, the guessed shares of
    // tables of 2,048 rows or more are measured on 32 records of each,
    // spread evenly, and the orders of up to four inputs weighed by the rows
    // each would read (one taken only where it weighs clearly less). FROM
    // order when the condition cannot tell (no parts, an ambiguous column);
    // the condition itself is left as it was. Leader (an input, of three or
    // more): where every other input is unfiltered (or an index counts
    // most of its rows kept) and every input joins by a key from there, the
    // order starts at it (a TOP over an order led by its columns may then
    // join only its first rows).
    std::vector<std::size_t> JoinOrder(const std::vector<TCVXAO*>& Inputs, std::size_t Leader = SIZE_MAX);
    // Joins JoinOrder started elsewhere than at the smallest input, its
    // orders weighed with sampled shares (on this thread; tests read it).
    static inline thread_local std::uint64_t OrdersWeighedApart = 0;
    // Whether the condition, as a WHERE clause, is never true on a row whose
    // columns qualified by one of Side are NULL: an AND-part compares such a
    // column by a rule under which NULL fails (see the rules in
    // CVXExprNodes.h), an OR all of whose branches do so counts too. Only
    // qualified columns count, whose qualifier names one table of All alone.
    // A compared side may also be arithmetic over such a column and
    // constants (+, -, *, /, CAST), NULL wherever the column is: a sum only
    // where NumberColumn says every column it reads holds no text (a NULL
    // text in a sum is an empty one: 'x' + NULL is 'x').
    using TNumberColumn = std::function<bool(const TCVXExprNodeField&)>;
    bool RejectsNullsOf(const std::vector<rtl::String>& Side, const std::vector<rtl::String>& All,
                        const TNumberColumn& NumberColumn = {}) const;
    // The root, given up by the expression (which becomes empty).
    TCVXExprNodePtr ReleaseRoot() { return std::move(FRootExprNode); }
    // Takes out the AND-parts Fits accepts (the root itself when it is no
    // AND), in their order.
    std::vector<TCVXExprNodePtr> TakeParts(const std::function<bool(TCVXExprNode&)>& Fits);
    // For a column a condition names (qualifier, possibly empty, and name):
    // whether it is one that can be read elsewhere, and under which
    // qualifier and name (Table, Name in, Table, Name out).
    using TColumnMove = std::function<bool(rtl::String& Table, rtl::String& Name)>;
    // Takes out, with TakeParts, the AND-parts that read a column, every
    // column of which Move takes, and that hold no subquery, aggregate or
    // ROWNUM (a row's place); their columns renamed as Move answers. For
    // parts to be tested in another SELECT block, before they are bound.
    std::vector<TCVXExprNodePtr> TakeMovableParts(const TColumnMove& Move);

    // Index-scan planning. Every AND-part that is a comparison or IS [NOT]
    // NULL is offered to every index; each index it can bound gets a scan
    // condition (several indexes, several conditions).
    void CreateIndexScanConditions(TCVXScanSearchConditionArray& ScanConditions, TCVXIndexDefs& IndexDefs,
                                   std::int32_t SessionID) override;
    void TryCreateIndexScanConditionsFromNode(TCVXExprNode& Node, TCVXIndexDefs& IndexDefs,
                                              TCVXScanSearchConditionArray& ScanConditions, std::int32_t SessionID);
    // The first AND-part that is an OR (of comparisons, IS [NOT] NULL,
    // BETWEEN, IN lists, or ANDs holding one) or an IN list, every branch
    // over the first column of an index, as one interval per value or branch.
    bool CreateIndexUnionConditions(TCVXIndexDefs& IndexDefs, std::int32_t SessionID,
                                    std::vector<std::unique_ptr<TCVXScanSearchConditionArray>>& Intervals) override;
    // True when the whole expression is the OR or IN list of the last union
    // given, each branch `column = constant` or an IN list of constants on a
    // whole-number column, the constant not NULL.
    bool UnionConditionsExact() const override { return FUnionExact; }
    // Adds one more key column to a condition on a multi-column index (the
    // index of the condition's IndexID) from the first AND-part that can
    // give it; False when none can or the condition has all its columns.
    bool ExtendMultiFieldIndexCondition(TCVXScanSearchCondition& ScanCondition, TCVXIndexDefs& IndexDefs) override;
    bool ExtendMultiFieldIndexCondition(TCVXScanSearchCondition& ScanCondition, const TCVXIndexDef& IndexDef);
    bool ExtendMultiFieldIndexConditionFromNode(TCVXExprNode& Node, TCVXScanSearchCondition& ScanCondition,
                                                const TCVXIndexDef& IndexDef);
    // Beside the equality ScanConditions[EqualityNo] on the first column of
    // IndexDef, the range of the index its equal columns and a range part on
    // the next column give (a = 1 AND b BETWEEN 2 AND 5 on (a, b)): a lower
    // and an upper bound put in just ahead of it. False when no part bounds
    // that column.
    bool AddRangeAfterEqualColumns(TCVXScanSearchConditionArray& ScanConditions, std::int32_t EqualityNo,
                                   const TCVXIndexDef& IndexDef);
    // Takes out of the tree the parts the chosen conditions (numbers 0..255
    // within the array) answer. The expression keeps the parts meanwhile;
    // AddNode puts one back (an unknown or returned node is ignored).
    void RemoveExtractedNodes(TCVXScanSearchConditionArray& ScanConditions, std::int32_t ScanConditionNo,
                              std::int32_t ScanEndConditionNo) override;
    void AddNode(void* Node) override;
    // Puts a node into the condition: the root when there is none, else a
    // part of the root.
    void AddNode(TCVXExprNodePtr Node);
    // The parts taken out and not yet returned.
    std::size_t ExtractedNodeCount() const { return FExtracted.size(); }

private:
    friend class TCVXExpressionParser;
    void AdjustConstTypes();
    // Parts (taken out of this condition) as a condition of their own, an
    // AND of them when there are several, with this one's settings.
    std::unique_ptr<TCVXExpression> PartsAsCondition(std::vector<TCVXExprNodePtr> Parts) const;
    // ApplyFilterParts below the outer join Join (a TCVXAOJoin).
    void PushToPreservedInput(TCVXAO& Join, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor);
    // Parts that an index's range answers only together with NULL keys they
    // reject (or, for BETWEEN, only with both its bounds): they stay in the
    // condition when that index is scanned, unless the chosen range (the
    // conditions ScanConditionNo and ScanEndConditionNo) is exactly theirs.
    struct TStayForIndex {
        TCVXExprNode* Node;
        std::int32_t IndexID;
        bool Descending;  // the index's first column
    };
    bool MustStayForIndex(const void* Node, std::int32_t IndexID, TCVXScanSearchConditionArray& ScanConditions,
                          std::int32_t ScanConditionNo, std::int32_t ScanEndConditionNo);
    bool RangeAnswersStayingPart(const TStayForIndex& Stay, TCVXScanSearchConditionArray& ScanConditions,
                                 std::int32_t ScanConditionNo, std::int32_t ScanEndConditionNo) const;
    std::vector<TStayForIndex> FStayForIndex;
    std::vector<TCVXExprNodePtr> FExtracted;
    bool FUnionExact = false;

    TCVXExprNodeSubquery* RowSubquery() const;

    ICVXExprRecord* LCursor = nullptr;
    TCVXDataSet* LDataset = nullptr;
    TCVXExprNodePtr FRootExprNode;
};

// True when a column's default value text is an expression to evaluate (NOW,
// CURRENT_DATE, 1+2), not a plain value (5) or a field name. Never raises.
bool IsDefaultValueExpression(const TCVXVariant& Value);

// SQL name list helpers: ";"-separated items, trimmed (and upper-cased by SplitNameList).
void ExtractListItem(std::u16string_view Text, std::size_t& Pos, rtl::String& Item);
std::vector<rtl::String> SplitNameList(std::u16string_view Text);

}  // namespace dbengine
