// The operator tree a prepared query keeps from one run to the next.
//
// Most runs of a prepared query build their tree from a copy of the parse
// and free it with the result. A short query over one table (a table node
// under the node that stores its result, filtered by comparisons of columns
// with constants and tests of columns for NULL joined by AND and OR, showing
// columns and arithmetic of them, or MIN and MAX of columns and COUNT(*))
// instead keeps its tree: the top node keeps its input, the result table
// goes to the caller's cursor, and the next run gives the constants their
// new values and executes the same tree again. So does an inner or LEFT join of two such tables by equal
// columns alone, the join storing its result: its run may swap its inputs,
// drop the order it asked of a table or set how it reads one, so each later
// run starts from the state noted as built; a run that read a table through
// a sorted copy (which frees the table's node) leaves no tree to keep. A
// table such a run leaves read by the index of the order it was built with
// is lent so, and the next run reads by it without switching to it again.
// A UNION, INTERSECT or EXCEPT of two such tables (with or without ALL),
// storing its rows, keeps its tree too: each table is lent showing the
// columns the set operator pairs, and an input it read through a sorted
// copy of its rows stays beside the copy and takes its place again after
// the run.
// So does TOP n over one such table in an order (ORDER BY), storing its
// rows: the run takes the order from the table where it reads the first
// rows itself (by a pass, or walking an index), so each later run starts
// from the table's order and TOP's row limit as built.
// In the query over one table, a subquery of one value may stand for a
// constant and IN may read a subquery's rows, where they read no row of the
// query; a subquery of one value may also be a shown column, reading the
// row or not. Each run runs them anew (their trees go back to the pool after
// each run; a plain one that reads no row keeps its tree, its table lent to
// the pool between runs), and a change of any kept table's definitions builds the whole
// tree anew: what the build learned of a subquery (its type, whether it
// reads the query's row) holds for the tables as they were.
// Between runs each table node keeps its table, lent by the query's pool,
// which closes it as a kept table of a freed node, so that DROP, ALTER,
// index changes and other connections' changes of its definitions close it;
// a run that does not get every table back builds a tree anew. So does
// every run after a failed one (the processor parses again). A result the
// caller still holds is a table of its own: the next run stores its rows in
// another one.
#include <algorithm>
#include <atomic>
#include <typeinfo>
#include <utility>
#include <vector>

#include "dbengine/components/CVXDataSet.h"
#include "dbengine/core/CVXCursor.h"
#include "dbengine/sql/CVXExprNodes.h"
#include "dbengine/sql/CVXExpressions.h"
#include "dbengine/sql/CVXGrouping.h"
#include "dbengine/sql/CVXResultCursor.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/sql/CVXSelect.h"
#include "dbengine/sql/CVXRelOperators.h"
#include "dbengine/sql/CVXSetOperators.h"
#include "dbengine/sql/CVXSubquery.h"
#include "dbengine/storage/CVXExactCast.h"

namespace dbengine {

// --- The nodes ---------------------------------------------------------------------------------

std::unique_ptr<TCVXAO> TCVXAO::HandOverResult(std::unique_ptr<TCVXAO> Holder) {
    std::unique_ptr<TCVXAO> holder = std::move(Holder);
    if (holder && !holder->FResultDataset)
        holder->FResultDataset = std::move(FResultDataset);
    else
        holder = std::make_unique<TCVXAO>(nullptr, nullptr, rtl::String(), rtl::String(), std::move(FResultDataset));
    holder->FTablePool = FTablePool;
    // The next run makes the same columns: it takes the signature as it is.
    if (FKeepsInputs) FKeptSignature = FSpareSignature;
    holder->FSpareSignature = std::move(FSpareSignature);
    FSpareSignature.clear();
    FIsMaterialized = false;
    return holder;
}

TCVXTable* TCVXAO::TakeBackResultTable(TCVXAO& Holder) {
    // The holder's table has the columns of the signature it was handed
    // over with; the next run stores the same columns.
    if (!FKeepsInputs || FKeptSignature.empty() || FRefillTable || !Holder.FResultDataset ||
        !SameSignature(Holder.FSpareSignature, FKeptSignature))
        return nullptr;
    FRefillTable = std::move(Holder.FResultDataset);
    Holder.FSpareSignature.clear();
    return FRefillTable.get();
}

bool TCVXAO::EmptyResultForRefill(const TCVXCursor& Reader) {
    return FResultDataset && !FSpareSignature.empty() && TCVXTablePool::EmptySpare(*FResultDataset, &Reader);
}

bool TCVXAOTable::LetGoOfTable() {
    std::shared_ptr<TCVXTablePool> pool = TablePool();
    if (FIsLocked || !pool || !FResultDataset || FResultDataset->Temporary()) return false;
    // As when the node is freed: the table keeps no pointer to the filter,
    // which the node keeps for its next run.
    if (FTableFilter && FResultDataset->Handle()) FResultDataset->Handle()->SetSQLFilter(nullptr, nullptr, nullptr);
    try {
        FLent = pool->Lend(FResultDataset, FOrderIndexApplied, FLentProjected);
    } catch (...) {
        FLent = false;
    }
    FLetGo = FLent;
    return FLetGo;
}

bool TCVXAOTable::TakeBackTable() {
    const bool letGo = std::exchange(FLetGo, false);
    FOrderIndexLentBy.clear();
    std::shared_ptr<TCVXTablePool> pool = TablePool();
    if (!letGo || !FLent || !pool) return false;
    if (pool->TakeBackLent(FResultDataset)) {
        FOrderIndexLentBy = FResultDataset->IndexName();
        return true;
    }
    FLent = false;
    return false;
}

void TCVXAOTable::ApplyOrderOfRun() {
    const rtl::String lentBy = std::exchange(FOrderIndexLentBy, rtl::String());
    FOrderIndexApplied.clear();
    if (!FStateAsBuilt) {
        if (HasResultOrder()) ApplyResultIndex(!FDistinctApplied);
        return;
    }
    const auto same = [](const rtl::TStringList& A, const rtl::TStringList& B) {
        if (A.Count() != B.Count()) return false;
        for (std::int32_t i = 0; i < A.Count(); ++i)
            if (A[i] != B[i]) return false;
        return true;
    };
    const TStateAsBuilt& built = *FStateAsBuilt;
    const bool asBuilt = built.Ordered && HasResultOrder() && same(*FResultIndexFieldsList, built.OrderFields) &&
                         same(*FResultIndexAscDescFieldsList, built.OrderDesc) &&
                         same(*FResultIndexCaseInsFieldsList, built.OrderCaseInsensitive);
    TCVXTable* const table = ResultDataset();
    if (!lentBy.empty() && table->IndexName() == lentBy) {
        if (asBuilt) {
            // Read by that order's index as the last run left it: the node
            // is as ApplyResultIndex leaves it.
            FOrderIndexApplied = lentBy;
            ++OrdersKept;
            if (!FDistinctApplied) FreeResultIndexLists();
            return;
        }
        table->SetIndexName(rtl::String());
    }
    if (!HasResultOrder()) return;
    const bool stored = table->IndexName().empty();
    ApplyResultIndex(!FDistinctApplied);
    if (asBuilt && stored) FOrderIndexApplied = table->IndexName();
}

void TCVXAOTable::NoteStateAsBuilt() {
    FStateAsBuilt = std::make_unique<TStateAsBuilt>();
    TStateAsBuilt& built = *FStateAsBuilt;
    built.Ordered = HasResultOrder();
    if (built.Ordered) {
        built.OrderFields = *FResultIndexFieldsList;
        built.OrderDesc = *FResultIndexAscDescFieldsList;
        built.OrderCaseInsensitive = *FResultIndexCaseInsFieldsList;
    }
    built.PositionOnExecute = FPositionOnExecute;
    built.FilterCheckedByParent = FFilterCheckedByParent;
}

void TCVXAOTable::BackToStateAsBuilt() {
    if (!FStateAsBuilt) return;
    const TStateAsBuilt& built = *FStateAsBuilt;
    FreeResultIndexLists();
    if (built.Ordered) {
        CreateResultIndexLists(true);
        *FResultIndexFieldsList = built.OrderFields;
        *FResultIndexAscDescFieldsList = built.OrderDesc;
        *FResultIndexCaseInsFieldsList = built.OrderCaseInsensitive;
    }
    FPositionOnExecute = built.PositionOnExecute;
    FFilterCheckedByParent = built.FilterCheckedByParent;
}

bool TCVXAOJoin::RunsAgainAsBuilt() const {
    return (FJoinType == ajtInner || FJoinType == ajtLeftOuter) && FFieldsLink && !FDekart && !FJoinCondition &&
           !FInnerOnCondition && !FDrivingRowTaken && FSummedFields.empty() && !FRowsOnlyCounted &&
           !FLeadingRowsDrive && !FFirstPairOnly;
}

namespace {

// Whether Node is a column of this query, a constant, or +, * or - of those:
// the computed keys a join seeks (the run binds and checks the columns).
bool ComputedKeyShape(TCVXExprNode& Node) {
    const std::type_info& kind = typeid(Node);
    if (kind == typeid(TCVXExprNodeField)) return !static_cast<TCVXExprNodeField&>(Node).FGetFromParent;
    if (kind == typeid(TCVXExprNodeConst)) return true;
    if (kind != typeid(TCVXExprNodeArithmetic) || Node.ChildCount() == 0) return false;
    if (Node.Operator != doADD && Node.Operator != doMUL && Node.Operator != doSUB) return false;
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (!ComputedKeyShape(Node.Child(i))) return false;
    return true;
}

}  // namespace

bool TCVXAOJoin::RunsAgainByComputedKey() const {
    // (The filter's columns are bound at the run: whether they read the
    // inputs as a key's equality does is known after it, LastRunSoughtUniqueKey.)
    if (FJoinType != ajtCross || !FDekart || FFieldsLink || FJoinCondition || FInnerOnCondition || FDrivingRowTaken ||
        !FSummedFields.empty() || FRowsOnlyCounted || FLeadingRowsDrive || FFirstPairOnly || !FLeftAO || !FRightAO ||
        FRightAO->FilterExpr() || !FilterExpr() || !FilterExpr()->Root())
        return false;
    TCVXExprNode& root = *FilterExpr()->Root();
    if (typeid(root) != typeid(TCVXExprNodeComparison) || root.Operator != doEQ ||
        static_cast<TCVXExprNodeComparison&>(root).FQuantifier != qUNDEFINED || root.ChildCount() != 2)
        return false;
    return ComputedKeyShape(root.Child(0)) && ComputedKeyShape(root.Child(1)) &&
           (root.Child(0).IsField() || root.Child(1).IsField());
}

void TCVXAOJoin::InputsAsBuilt(const TCVXAO& Left) {
    if (FLeftAO.get() != &Left && FRightAO.get() == &Left) SwapInputs();
}

// --- The statement -----------------------------------------------------------------------------

namespace {

// Node as a subquery (the class is final: its exact type tells it), else nullptr.
TCVXExprNodeSubquery* AsSubquery(TCVXExprNode* Node) {
    return Node && typeid(*Node) == typeid(TCVXExprNodeSubquery) ? static_cast<TCVXExprNodeSubquery*>(Node) : nullptr;
}

// The constants and subqueries a kept tree gives their values anew at each run.
// Keys: the subqueries that stand for a constant, which must read no row
// of the query (a filter binds its subqueries, and so learns that, at its
// run: the run tells).
struct TKeptTreeParts {
    std::vector<TCVXExprNodeConst*> Constants;
    std::vector<TCVXExprNodeSubquery*> Subqueries;
    std::vector<TCVXExprNodeSubquery*> Keys;
};

// Whether Node is a subquery of one value a kept tree runs again at each of
// its runs: with Columns, one that may read the row of this query too.
bool KeptTreeScalar(TCVXExprNode& Node, TKeptTreeParts& Parts, bool Columns) {
    TCVXExprNodeSubquery* subquery = AsSubquery(&Node);
    if (!subquery || subquery->Role() != TCVXExprNodeSubquery::TRole::Value || (!Columns && subquery->Correlated()))
        return false;
    Parts.Subqueries.push_back(subquery);
    if (!Columns) Parts.Keys.push_back(subquery);
    return true;
}

// Whether Node is arithmetic of constants that are no texts (whose lengths
// would size a result column) and of subqueries of one value, and, with
// Columns, of columns of this query; the constants and subqueries go to Parts.
bool KeptTreeArithmetic(TCVXExprNode& Node, TKeptTreeParts& Parts, bool Columns = true) {
    if (Node.IsField()) return Columns && !static_cast<TCVXExprNodeField&>(Node).FGetFromParent;
    if (Node.IsConst()) {
        auto& constant = static_cast<TCVXExprNodeConst&>(Node);
        if (constant.Value.IsStringDataType()) return false;
        Parts.Constants.push_back(&constant);
        return true;
    }
    if (AsSubquery(&Node)) return KeptTreeScalar(Node, Parts, Columns);
    switch (Node.Operator) {
        case doADD:
        case doSUB:
        case doMUL:
        case doDIV:
            if (!dynamic_cast<TCVXExprNodeArithmetic*>(&Node) || Node.ChildCount() == 0) return false;
            for (std::size_t i = 0; i < Node.ChildCount(); ++i)
                if (!KeptTreeArithmetic(Node.Child(i), Parts, Columns)) return false;
            return true;
        default: return false;
    }
}

// Whether Node is a key side the next run computes anew from its constants
// and subqueries: a constant (a text too), or arithmetic of constants and
// subqueries of one value that read no row of this query (no column: its
// value is the same for every row); they go to Parts.
bool KeptTreeKey(TCVXExprNode& Node, TKeptTreeParts& Parts) {
    if (Node.IsConst()) {
        Parts.Constants.push_back(&static_cast<TCVXExprNodeConst&>(Node));
        return true;
    }
    return KeptTreeArithmetic(Node, Parts, false);
}

// Whether Link shows MIN or MAX of a column, or COUNT(*).
bool KeptTreeExtreme(const TCVXFieldLink& Link) {
    auto* aggregate = Link.IsAggregate && Link.Expr ? dynamic_cast<TCVXExprNodeAggregated*>(Link.Expr->Root()) : nullptr;
    if (aggregate && aggregate->Operator == doCOUNTALL) return !aggregate->distinct && aggregate->ChildCount() == 0;
    if (!aggregate || (aggregate->Operator != doMIN && aggregate->Operator != doMAX) || aggregate->distinct ||
        aggregate->ChildCount() != 1 || !aggregate->Child(0).IsField())
        return false;
    return !static_cast<TCVXExprNodeField&>(aggregate->Child(0)).FGetFromParent;
}

// Whether Node is comparisons of a column with constants or arithmetic of
// constants (=, <>, <, <=, >, >=, IN and BETWEEN of those: KeptTreeKey), IS
// [NOT] NULL of a column, or IN of a subquery that reads no row of this
// query, joined by AND and OR;
// their constants and subqueries go to Parts.
bool KeptTreeComparisons(TCVXExprNode& Node, TKeptTreeParts& Parts) {
    switch (Node.Operator) {
        case doAND:
        case doOR:
            if (!dynamic_cast<TCVXExprNodeBoolean*>(&Node)) return false;
            for (std::size_t i = 0; i < Node.ChildCount(); ++i)
                if (!KeptTreeComparisons(Node.Child(i), Parts)) return false;
            return Node.ChildCount() > 0;
        case doIN:
        case doNOTIN:
        case doBETWEEN:
        case doNOTBETWEEN: {
            // The column first, then only constants.
            if (!dynamic_cast<TCVXExprNodeBoolean*>(&Node) || Node.ChildCount() < 2 || !Node.Child(0).IsField() ||
                static_cast<TCVXExprNodeField&>(Node.Child(0)).FGetFromParent)
                return false;
            if ((Node.Operator == doBETWEEN || Node.Operator == doNOTBETWEEN) && Node.ChildCount() != 3) return false;
            if (TCVXExprNodeSubquery* set = AsSubquery(&Node.Child(1))) {
                if (Node.ChildCount() != 2 || set->Role() != TCVXExprNodeSubquery::TRole::Set || set->Correlated())
                    return false;
                Parts.Subqueries.push_back(set);
                Parts.Keys.push_back(set);
                return true;
            }
            for (std::size_t i = 1; i < Node.ChildCount(); ++i)
                if (!KeptTreeKey(Node.Child(i), Parts)) return false;
            return true;
        }
        case doEQ:
        case doNE:
        case doGT:
        case doLT:
        case doGE:
        case doLE: {
            auto* comparison = dynamic_cast<TCVXExprNodeComparison*>(&Node);
            if (!comparison || comparison->FQuantifier != qUNDEFINED || Node.ChildCount() != 2) return false;
            TCVXExprNode* field = &Node.Child(0);
            TCVXExprNode* constant = &Node.Child(1);
            if (!field->IsField()) std::swap(field, constant);
            if (!field->IsField() || static_cast<TCVXExprNodeField*>(field)->FGetFromParent) return false;
            return KeptTreeKey(*constant, Parts);
        }
        case doISNULL:
        case doISNOTNULL:
            // No constant: the test reads the column's NULL mark alone.
            return dynamic_cast<TCVXExprNodeBoolean*>(&Node) && Node.ChildCount() == 1 && Node.Child(0).IsField() &&
                   !static_cast<TCVXExprNodeField&>(Node.Child(0)).FGetFromParent;
        default: return false;
    }
}

// Where a kept tree's table node stands: alone under the top node, under a
// join, under a set operator (UNION, INTERSECT, EXCEPT), or under TOP.
enum TKeptTablePlace { ktpAlone, ktpJoined, ktpSetTogether, ktpUnderTop };

// Whether Node is a table node a kept tree can run again: a stored table
// kept in the pool between runs, filtered as KeptTreeComparisons allows,
// nothing else asked of it (but, under a join, a set operator or TOP, the
// order it is read in); its constants and subqueries go to Parts.
TCVXAOTable* KeptTreeTable(TCVXAO* Node, TKeptTablePlace Place, TKeptTreeParts& Parts) {
    auto* table = dynamic_cast<TCVXAOTable*>(Node);
    if (!table || !table->KeepsTableInPool() || table->LeftAO() || table->RightAO() || table->IsNamedDerivedTable() ||
        table->DistinctApplied() || table->TopRowCount() >= 0 || (Place == ktpAlone && table->ResultIndexFieldsList()))
        return nullptr;
    if (Place == ktpUnderTop) {
        // TOP reads the table's columns through the table node's links.
        for (std::int32_t i = 0; i < table->FieldCount(); ++i) {
            const TCVXFieldLink& link = table->FieldLink(i);
            if (link.IsAggregate || link.IsExpression || link.Expr) return nullptr;
        }
    } else if (Place != ktpAlone) {
        // The join reads the table's columns by their stored places, the
        // pool showing them all again between runs; a set operator reads
        // those its projection shows, the pool lending the table with it.
        auto* stored = dynamic_cast<TCVXResultTable*>(table->ResultDataset());
        if (!stored || (Place == ktpJoined && stored->HasProjection())) return nullptr;
        for (std::int32_t i = 0; i < table->FieldCount(); ++i) {
            const TCVXFieldLink& link = table->FieldLink(i);
            if (link.IsAggregate || link.IsExpression || link.Expr) return nullptr;
        }
    }
    if (TCVXExpression* filter = table->FilterExpr();
        filter && filter->Root() && !KeptTreeComparisons(*filter->Root(), Parts))
        return nullptr;
    return table;
}

}  // namespace

bool TCVXSQLUnion::PrepareToKeepTree(TCVXAO& Top) {
    FKeptTables.clear();
    FKeptJoin = nullptr;
    FKeptJoinLeft = nullptr;
    FKeptJoinByComputedKey = false;
    FKeptSetOperator = nullptr;
    FKeptTop = nullptr;
    FKeptConstants.clear();
    FKeptSubqueries.clear();
    FKeptKeySubqueries.clear();
    if (!RunsOnCopies() || !OrderBy.empty() || !TablePool) return false;
    // The top node stores the table's rows, or MIN and MAX of its columns
    // and COUNT(*) over the whole table (no GROUP BY); or it is an inner or
    // LEFT join of two such tables by equal columns, storing its rows.
    auto* grouping = dynamic_cast<TCVXAOGroupBy*>(&Top);
    const bool extremes = grouping && grouping->AllFields();
    auto* join = dynamic_cast<TCVXAOJoin*>(&Top);
    // Or a UNION, INTERSECT or EXCEPT (with or without ALL) of two such
    // tables, storing its rows.
    auto* setOperator = dynamic_cast<TCVXAOUnion*>(&Top);
    // Or the first rows of such a table in an order (TOP n ... ORDER BY),
    // storing them.
    const bool top = typeid(Top) == typeid(TCVXAOSQLTopRowCount);
    TKeptTreeParts parts;
    std::vector<TCVXAOTable*> tables;
    bool keyedJoin = false;
    if (join || setOperator) {
        // (A join by a computed key is kept only after a run that read it so:
        // LetGoOfKeptTables.)
        keyedJoin = join && !join->RunsAgainAsBuilt() && join->RunsAgainByComputedKey();
        if (join && !join->RunsAgainAsBuilt() && !keyedJoin) return false;
        for (TCVXAO* input : {Top.LeftAO(), Top.RightAO()}) {
            TCVXAOTable* table = KeptTreeTable(input, join ? ktpJoined : ktpSetTogether, parts);
            if (!table) return false;
            tables.push_back(table);
        }
    } else {
        if (!(extremes || top || dynamic_cast<TCVXAOTableExpr*>(&Top)) || Top.RightAO()) return false;
        TCVXAOTable* table = KeptTreeTable(Top.LeftAO(), top ? ktpUnderTop : ktpAlone, parts);
        // Without an order the table takes the row limit itself. TOP reads
        // the order's first rows itself only up to a count (else, and for
        // TOP 0, the table reads in that order, making an index for it).
        if (!table || (top && !table->ResultIndexFieldsList())) return false;
        if (top && (Top.TopRowCount() <= 0 || std::max<std::int64_t>(Top.FirstRowNo(), 1) - 1 + Top.TopRowCount() >
                                                  TCVXAOSQLTopRowCount::kMaxKeptRows))
            return false;
        tables.push_back(table);
    }
    // (A set operator without ALL keeps its DISTINCT from run to run.)
    // The key's equality is a join by a computed key's filter: its constants
    // take their new values at each run.
    if (keyedJoin) {
        TCVXExprNode& equality = *Top.FilterExpr()->Root();
        for (std::size_t i = 0; i < equality.ChildCount(); ++i)
            if (!KeptTreeArithmetic(equality.Child(i), parts)) return false;
    }
    if ((Top.FilterExpr() && !keyedJoin) || (Top.DistinctApplied() && !setOperator) || (Top.TopRowCount() >= 0 && !top) ||
        Top.ResultIndexFieldsList())
        return false;
    for (std::int32_t i = 0; i < Top.FieldCount(); ++i) {
        const TCVXFieldLink& link = Top.FieldLink(i);
        if (extremes) {
            if (!KeptTreeExtreme(link) && !(link.IsHidden && !link.IsExpression && !link.Expr)) return false;
            continue;
        }
        if (link.IsAggregate || (link.IsExpression && !link.Expr)) return false;
        if (link.Expr && !(link.Expr->Root() && KeptTreeArithmetic(*link.Expr->Root(), parts))) return false;
    }
    // A join, a set operator or TOP keeps no subquery.
    if ((join || setOperator || top) && !parts.Subqueries.empty()) return false;
    // The parse's constants of parameters, by token: each run takes their
    // values as the processor refreshed them.
    std::vector<TCVXExpression*> expressions;
    if (!FRootNode->CollectExpressions(expressions)) return false;
    std::vector<TCVXExprNodeConst*> parsed;
    std::vector<std::int32_t> parsedSubqueries;
    std::vector<TCVXExprNode*> pending;
    for (TCVXExpression* e : expressions)
        if (e && e->Root()) pending.push_back(e->Root());
    while (!pending.empty()) {
        TCVXExprNode* n = pending.back();
        pending.pop_back();
        if (n->IsConst() && static_cast<TCVXExprNodeConst*>(n)->ParamTokenNo >= 0)
            parsed.push_back(static_cast<TCVXExprNodeConst*>(n));
        if (const TCVXExprNodeSubquery* subquery = AsSubquery(n)) parsedSubqueries.push_back(subquery->FirstTokenNo());
        for (std::size_t i = 0; i < n->ChildCount(); ++i) pending.push_back(&n->Child(i));
    }
    std::vector<std::pair<TCVXExprNodeConst*, TCVXExprNodeConst*>> kept;
    kept.reserve(parts.Constants.size());
    for (TCVXExprNodeConst* c : parts.Constants) {
        TCVXExprNodeConst* from = nullptr;
        if (c->ParamTokenNo >= 0) {
            for (TCVXExprNodeConst* p : parsed)
                if (p->ParamTokenNo == c->ParamTokenNo) from = p;
            // The build gave the constant its parse's value (of that type).
            if (!from || from->Value.DataType() != c->Value.DataType() || from->Value.IsNull() != c->Value.IsNull())
                return false;
        }
        kept.emplace_back(c, from);
    }
    // A parameter the tree does not read (its part of the filter placed
    // elsewhere or dropped by the build) would keep its old value.
    for (TCVXExprNodeConst* p : parsed)
        if (std::none_of(kept.begin(), kept.end(), [p](const auto& k) { return k.second == p; })) return false;
    // So would a subquery: each one of the parse must be run again by the tree.
    for (const std::int32_t token : parsedSubqueries)
        if (std::none_of(parts.Subqueries.begin(), parts.Subqueries.end(),
                         [token](const TCVXExprNodeSubquery* q) { return q->FirstTokenNo() == token; }))
            return false;
    for (auto& [c, from] : kept) c->KeepParsedValue();
    Top.SetKeepsInputs(true);
    // A key looked up at every run (WHERE id = :id) finds its row in the
    // column's unique index without the search planned from the filter (a
    // joined table read in an index's order, or whose filter the join checks
    // itself, falls back to the search).
    // (TOP reads its table through the order's index or a pass of its own.)
    for (TCVXAOTable* table : tables)
        if (TCVXExpression* filter = table->FilterExpr();
            !top && filter && filter->Root() && filter->Root()->Operator == doEQ)
            table->SetKeyedView(true);
    if (top) {
        // Each run starts from the table's order as built, and TOP's limit.
        tables[0]->NoteStateAsBuilt();
        FKeptTop = &Top;
        FKeptTopFirstRowNo = Top.FirstRowNo();
        FKeptTopRowCount = Top.TopRowCount();
    }
    if (join || setOperator) {
        // Each run starts from the join or set operator and its tables as built.
        for (TCVXAOTable* table : tables) table->NoteStateAsBuilt();
        FKeptJoin = join;
        FKeptJoinLeft = join ? join->LeftAO() : nullptr;
        FKeptJoinByComputedKey = keyedJoin;
        FKeptSetOperator = setOperator;
        if (setOperator)
            for (TCVXAOTable* table : tables) {
                table->SetLentProjected(true);
                // One row is in the order the set operator reads its input in.
                table->SetKeyedViewInAnyOrder(true);
            }
    }
    FKeptTables = std::move(tables);
    FKeptConstants = std::move(kept);
    FKeptSubqueries = std::move(parts.Subqueries);
    FKeptKeySubqueries = std::move(parts.Keys);
    return true;
}

bool TCVXSQLUnion::LetGoOfKeptTables() {
    // A join that turned to reading a table through a sorted copy of it, or
    // through a node of its own, no longer has the tree it was built with.
    // A join by a computed key whose run did not read each row's key in a
    // unique index (a key of no whole number, an index gone) builds anew.
    if (FKeptJoin && FKeptJoinByComputedKey && !FKeptJoin->LastRunSoughtUniqueKey()) return false;
    if (FKeptJoin) {
        TCVXAO* left = FKeptJoin->LeftAO();
        TCVXAO* right = FKeptJoin->RightAO();
        TCVXAO* first = FKeptTables[0];
        TCVXAO* second = FKeptTables[1];
        if (!((left == first && right == second) || (left == second && right == first))) return false;
    }
    if (FKeptSetOperator && !FKeptSetOperator->InputsAsBuilt(*FKeptTables[0], *FKeptTables[1])) return false;
    if (FKeptTop && FKeptTop->LeftAO() != FKeptTables[0]) return false;
    // The subqueries' tables wait in a pool too, which is told of every
    // change of their definitions; one it did not keep is not watched, and
    // the tree is not kept over it.
    bool all = true;
    if (!FKeptSubqueries.empty()) {
        const std::uint64_t notKept = TCVXTablePool::TablesNotKept();
        for (TCVXExprNodeSubquery* subquery : FKeptSubqueries) subquery->LetGoOfTrees();
        all = TCVXTablePool::TablesNotKept() == notKept;
        FKeptDefinitionChanges = TCVXTablePool::DefinitionChanges();
        // A key's subquery found to read the row is no constant.
        for (const TCVXExprNodeSubquery* key : FKeptKeySubqueries)
            if (key->Correlated()) all = false;
    }
    // Every table is offered: one the pool takes goes back to it with the tree.
    for (TCVXAOTable* table : FKeptTables) all = table->LetGoOfTable() && all;
    return all;
}

bool TCVXSQLUnion::RunKeptTree() {
    std::unique_ptr<TCVXAO> ao = std::move(FKeptTree);
    FRefilled = nullptr;
    bool all = true;
    // Every table is taken back: one the pool closed leaves its node empty,
    // and the tree goes.
    for (TCVXAOTable* table : FKeptTables) all = table->TakeBackTable() && all;
    if (!all) return false;
    // A subquery's type, and whether it reads this query's row, were found
    // for the tables as they were: a change of any table's definitions
    // since the last run builds anew.
    if (!FKeptSubqueries.empty() && FKeptDefinitionChanges != TCVXTablePool::DefinitionChanges()) return false;
    // The build chose by the types of the values it was given (a test taken
    // as a table's own filter where no value of those types makes it raise):
    // a value of another type builds anew.
    for (auto& [c, from] : FKeptConstants) {
        c->RestoreParsedValue();
        if (from && !from->Value.IsNull() && from->Value.DataType() != c->Value.DataType()) return false;
    }
    for (TCVXExprNodeSubquery* subquery : FKeptSubqueries) subquery->ForgetRuns();
    for (TCVXAOTable* table : FKeptTables) table->BackToStateAsBuilt();
    if (FKeptTop) FKeptTop->RestoreRowLimit(FKeptTopFirstRowNo, FKeptTopRowCount);
    if (FKeptJoin) FKeptJoin->InputsAsBuilt(*FKeptJoinLeft);
    for (auto& [c, from] : FKeptConstants) {
        // Execute turns constants into the types of their columns.
        c->RestoreParsedValue();
        if (from) c->Value.Assign(from->Value, true);
    }
    // The rows go into the table of the cursor the caller gave back.
    if (FReturnedCursor) FRefilled = ao->TakeBackResultTable(*FReturnedCursor->Tree);
    TSQLQueryDatabase database(LQuery);
    try {
        RunTree(*ao);
    } catch (...) {
        // The cursor lets go of the table before the tree drops it.
        FRefilled = nullptr;
        FReturnedCursor.reset();
        throw;
    }
    FResultKept = LetGoOfKeptTables();
    FResult = std::move(ao);
    return true;
}

std::unique_ptr<TCVXAO> TCVXSQLUnion::SetKeptTreeAside(std::unique_ptr<TCVXAO> Holder) {
    if (!FResultKept || !FResult) return nullptr;
    FResultKept = false;
    std::unique_ptr<TCVXAO> result = FResult->HandOverResult(std::move(Holder));
    FKeptTree = std::move(FResult);
    return result;
}

std::uint64_t TCVXSQLUnion::NextResultHandover() {
    static std::atomic<std::uint64_t> handovers{0};
    return ++handovers;
}

void TCVXSQLUnion::KeepResultCursor(std::unique_ptr<TCVXCursor> Cursor) {
    FReturnedCursor.reset();
    auto* returned = ExactOrDynamicCast<TCVXQueryResultCursor>(Cursor.get());
    // Only the cursor of the last handover, as the caller left it: nothing
    // of the caller's own (filters, BLOB streams, ranges, locks) set on it.
    if (!returned || FHandover == 0 || returned->Handover != FHandover || !FKeptTree || !returned->Tree ||
        !returned->IsOpen || !returned->TableData || returned->FilterExpression || returned->SQLFilterExpression ||
        !returned->BLOBStreams.empty() || returned->RangeStartBuffer || returned->RangeEndBuffer ||
        returned->DistinctFieldCount != 0 || returned->TableLockedByCursor || returned->InBatchUpdate ||
        returned->IsIndexApplied() || returned->IsFilterApplied())
        return;
    // Its rows go now, as they would with the cursor.
    if (!returned->Tree->EmptyResultForRefill(*returned)) return;
    (void)Cursor.release();
    FReturnedCursor.reset(returned);
}

std::unique_ptr<TCVXCursor> TCVXSQLUnion::RefilledResultCursor() {
    TCVXTable* refilled = std::exchange(FRefilled, nullptr);
    std::unique_ptr<TCVXQueryResultCursor> cursor = std::move(FReturnedCursor);
    // The table given back is the one the run stored its rows in (it lived
    // all along, in the cursor's node or in the tree).
    if (!cursor || !refilled || !FResultKept || !FResult || FResult->ResultDataset() != refilled) return nullptr;
    cursor->ReadAgain();
    cursor->Handover = FHandover = NextResultHandover();
    cursor->Tree = SetKeptTreeAside(std::move(cursor->Tree));
    FCursorAgain = true;
    return cursor;
}

}  // namespace dbengine
