// Copies of parsed query statements: a prepared query keeps its parsed form
// and builds each run's operator tree from a copy of it, because the build
// takes the parsed form apart (conditions move into the operators, the select
// list's expressions go with them, joins change their kind). A copy is the
// parse as it was: expression trees with their constants (the parameters'
// current values), names, aliases and clauses, but nothing of a run (no
// record bound, no tables of other database files opened, no run state).
// A derived table is copied with its whole query; a subquery in an
// expression as its text, which the copy parses when built (CVXSubquery.cpp).
// What cannot be copied (LASTAUTOINC, which opens its table while parsed)
// answers nullptr: such a statement is parsed for every run.
#include <utility>

#include "dbengine/sql/CVXExprNodes.h"
#include "dbengine/sql/CVXExpressions.h"
#include "dbengine/sql/CVXSelect.h"

namespace dbengine {

// --- Expression nodes ---------------------------------------------------------------------------

bool TCVXExprNode::CopyInto(TCVXExprNode& To) const {
    To.Operator = Operator;
    To.Value.Assign(Value, true);
    To.FCaseInsensitive = FCaseInsensitive;
    To.FPartialKey = FPartialKey;
    for (std::size_t i = To.ChildCount(); i < Children.size(); ++i) {
        TCVXExprNodePtr child = Children[i]->Copy();
        if (!child) return false;
        To.AddChild(std::move(child));
    }
    return true;
}

std::vector<TCVXExprNodePtr> TCVXExprNode::CopyChildren() const {
    std::vector<TCVXExprNodePtr> copies;
    copies.reserve(Children.size());
    for (const TCVXExprNodePtr& child : Children) {
        copies.push_back(child->Copy());
        if (!copies.back()) return {};
    }
    return copies;
}

TCVXExprNodePtr TCVXExprNodeConst::Copy() const {
    auto n = std::make_unique<TCVXExprNodeConst>();
    n->ParamTokenNo = ParamTokenNo;
    return CopiedWith(std::move(n));
}

TCVXExprNodePtr TCVXExprNodeField::Copy() const {
    auto n = std::make_unique<TCVXExprNodeField>(nullptr, FFieldName, FTableName);
    n->FGetFromParent = FGetFromParent;
    n->FScanOnlyVisibleFieldsInAO = FScanOnlyVisibleFieldsInAO;
    return CopiedWith(std::move(n));
}

TCVXExprNodePtr TCVXExprNodeComparison::Copy() const {
    std::vector<TCVXExprNodePtr> operands = CopyChildren();
    if (operands.size() != 2) return nullptr;
    auto n = std::make_unique<TCVXExprNodeComparison>(Operator, std::move(operands[0]), std::move(operands[1]),
                                                      F3ValueLogic, FCaseInsensitive, FPartialKey);
    n->FQuantifier = FQuantifier;
    return CopiedWith(std::move(n));
}

TCVXExprNodePtr TCVXExprNodeBoolean::Copy() const {
    auto n = std::make_unique<TCVXExprNodeBoolean>(Operator, FCaseInsensitive);
    n->EscapeStr = EscapeStr;
    return CopiedWith(std::move(n));
}

TCVXExprNodePtr TCVXExprNodeArithmetic::Copy() const {
    auto n = std::make_unique<TCVXExprNodeArithmetic>(Operator);
    n->FRoundMode = FRoundMode;
    return CopiedWith(std::move(n));
}

TCVXExprNodePtr TCVXExprNodeStringFunction::Copy() const {
    return CopiedWith(std::make_unique<TCVXExprNodeStringFunction>(Operator));
}

TCVXExprNodePtr TCVXExprNodeDateFunction::Copy() const {
    auto n = std::make_unique<TCVXExprNodeDateFunction>(Operator);
    n->DateFormater = DateFormater ? std::make_unique<TDateFormater>(*DateFormater) : nullptr;
    n->ExtractDateTimeField = ExtractDateTimeField;
    return CopiedWith(std::move(n));
}

TCVXExprNodePtr TCVXExprNodeCast::Copy() const {
    std::vector<TCVXExprNodePtr> operands = CopyChildren();
    if (operands.size() != (FHasSizeNode ? 2u : 1u)) return nullptr;
    auto n = std::make_unique<TCVXExprNodeCast>(std::move(operands[0]), FCastType,
                                                FHasSizeNode ? std::move(operands[1]) : nullptr);
    return CopiedWith(std::move(n));
}

TCVXExprNodePtr TCVXExprNodeCase::Copy() const {
    return CopiedWith(std::make_unique<TCVXExprNodeCase>(FKind, FHasElse));
}

TCVXExprNodePtr TCVXExprNodeAggregated::Copy() const {
    return CopiedWith(std::make_unique<TCVXExprNodeAggregated>(Operator, distinct));
}

TCVXExprNodePtr TCVXExprNodeSystem::Copy() const {
    // LASTAUTOINC holds its table open from the parse on.
    if (Operator != doROWNUM) return nullptr;
    return CopiedWith(std::make_unique<TCVXExprNodeSystem>(Operator));
}

TCVXExprNodePtr TCVXExprNodeBlob::Copy() const {
    std::vector<TCVXExprNodePtr> operands = CopyChildren();
    if (operands.size() != 1) return nullptr;
    return CopiedWith(std::make_unique<TCVXExprNodeBlob>(std::move(operands[0])));
}

std::unique_ptr<TCVXExpression> TCVXExpression::Copy() const {
    if (!FStayForIndex.empty() || !FExtracted.empty()) return nullptr;
    auto e = std::make_unique<TCVXExpression>();
    if (FRootExprNode) {
        e->FRootExprNode = FRootExprNode->Copy();
        if (!e->FRootExprNode) return nullptr;
    }
    e->FCaseInsensitive = FCaseInsensitive;
    e->FPartialKey = FPartialKey;
    e->F3ValueLogic = F3ValueLogic;
    e->LDataset = LDataset;
    return e;
}

// --- Query statements ---------------------------------------------------------------------------

namespace {
// A copy of an optional expression into To; False when it cannot be copied.
bool CopyExpressionTo(const std::unique_ptr<TCVXExpression>& From, std::unique_ptr<TCVXExpression>& To) {
    if (!From) return true;
    To = From->Copy();
    return To != nullptr;
}
}  // namespace

std::unique_ptr<TCVXTableReference> TCVXTableReference::Copy() const {
    auto r = std::make_unique<TCVXTableReference>();
    if (TableType == attSubQuery && !(SubQuery && (r->SubQuery = SubQuery->CopyDerivedTable()))) return nullptr;
    r->TableType = TableType;
    r->Ref = Ref;
    r->NaturalJoin = NaturalJoin;
    r->JoinType = JoinType;
    r->UsingFields = UsingFields;
    if (!CopyExpressionTo(SearchCondition, r->SearchCondition)) return nullptr;
    if (LeftTable && !(r->LeftTable = LeftTable->Copy())) return nullptr;
    if (RightTable && !(r->RightTable = RightTable->Copy())) return nullptr;
    return r;
}

std::unique_ptr<TCVXSQLSelect> TCVXSQLSelect::Copy() const {
    auto s = std::make_unique<TCVXSQLSelect>(LLex, LQuery);
    s->IntoMemory = IntoMemory;
    s->Distinct = Distinct;
    s->TopRowCount = TopRowCount;
    s->FirstRowNo = FirstRowNo;
    s->AllFields = AllFields;
    s->GroupByFields = GroupByFields;
    s->HasGroupBy = HasGroupBy;
    s->OrderBy = OrderBy;
    s->HasInto = HasInto;
    s->Into = Into;
    s->IntoImmediate = IntoImmediate;
    s->SelectList.reserve(SelectList.size());
    for (const TCVXSelectListItem& item : SelectList) {
        s->SelectList.push_back(item);
        TCVXSelectListItem& copy = s->SelectList.back();
        copy.ValueExpr = nullptr;
        if (item.ValueExpr) {
            std::unique_ptr<TCVXExpression> e = item.ValueExpr->Copy();
            if (!e) return nullptr;
            copy.ValueExpr = e.release();
        }
    }
    for (const auto& table : FromTables) {
        s->FromTables.push_back(table->Copy());
        if (!s->FromTables.back()) return nullptr;
    }
    if (!CopyExpressionTo(SearchCondition, s->SearchCondition) ||
        !CopyExpressionTo(HavingCondition, s->HavingCondition))
        return nullptr;
    return s;
}

bool TCVXSQLSelect::CollectExpressions(std::vector<TCVXExpression*>& Expressions) const {
    for (const TCVXSelectListItem& item : SelectList)
        if (item.ValueExpr) Expressions.push_back(item.ValueExpr);
    if (SearchCondition) Expressions.push_back(SearchCondition.get());
    if (HavingCondition) Expressions.push_back(HavingCondition.get());
    std::vector<const TCVXTableReference*> pending;
    for (const auto& table : FromTables) pending.push_back(table.get());
    while (!pending.empty()) {
        const TCVXTableReference* r = pending.back();
        pending.pop_back();
        if (r->TableType == attSubQuery &&
            !(r->SubQuery && r->SubQuery->FRootNode && r->SubQuery->FRootNode->CollectExpressions(Expressions)))
            return false;
        if (r->SearchCondition) Expressions.push_back(r->SearchCondition.get());
        if (r->LeftTable) pending.push_back(r->LeftTable.get());
        if (r->RightTable) pending.push_back(r->RightTable.get());
    }
    return true;
}

bool TCVXQueryExprNode::CollectExpressions(std::vector<TCVXExpression*>& Expressions) const {
    if (SelectCommand && (SelectCommand->HasInto || !SelectCommand->CollectExpressions(Expressions))) return false;
    return (!Left || Left->CollectExpressions(Expressions)) && (!Right || Right->CollectExpressions(Expressions));
}

std::unique_ptr<TCVXSQLUnion> TCVXSQLUnion::CopyDerivedTable() const {
    // A query whose tree was built from its parse is taken apart.
    if (!FRootNode || FTakenApart || FRunRoot) return nullptr;
    auto u = std::make_unique<TCVXSQLUnion>(LLex, LQuery);
    u->IntoMemory = IntoMemory;
    u->OrderBy = OrderBy;
    u->FRootNode = FRootNode->Copy();
    if (!u->FRootNode) return nullptr;
    return u;
}

std::unique_ptr<TCVXQueryExprNode> TCVXQueryExprNode::Copy() const {
    auto n = std::make_unique<TCVXQueryExprNode>();
    n->NodeType = NodeType;
    n->All = All;
    n->Corresponding = Corresponding;
    n->CorrespondingFields = CorrespondingFields;
    if (SelectCommand && !(n->SelectCommand = SelectCommand->Copy())) return nullptr;
    if (Left && !(n->Left = Left->Copy())) return nullptr;
    if (Right && !(n->Right = Right->Copy())) return nullptr;
    return n;
}

}  // namespace dbengine
