// Grouping and aggregates over a join, or over a derived table computing
// columns of one table, taken row by row while that input runs (see
// TCVXAOGroupBy::ReadJoinWhileRunning): the input writes no result table,
// the groups are found in memory as its rows come.
#include "dbengine/sql/CVXGrouping.h"

#include <algorithm>
#include <typeinfo>

#include "dbengine/sql/CVXExprNodes.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/sql/CVXExpressions.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXTypesRoutines.h"

namespace dbengine {

bool SameValueOnEveryRead(TCVXExprNode& Node) {
    const std::type_info& type = typeid(Node);
    if (type == typeid(TCVXExprNodeField)) return !static_cast<TCVXExprNodeField&>(Node).FGetFromParent;
    if (type == typeid(TCVXExprNodeConst)) return true;
    const bool pure = (type == typeid(TCVXExprNodeArithmetic) && Node.Operator != doRAND) ||
                      type == typeid(TCVXExprNodeStringFunction) || type == typeid(TCVXExprNodeCast) ||
                      type == typeid(TCVXExprNodeCase) || type == typeid(TCVXExprNodeComparison) ||
                      type == typeid(TCVXExprNodeBoolean);
    if (!pure) return false;
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (!SameValueOnEveryRead(Node.Child(i))) return false;
    return true;
}

namespace {

// A derived table's select list over one stored table (a table expression
// straight over a table node) whose rows a grouping can take as the table
// is read: its computed columns are worked out from the table's current row
// whenever they are read, the group's shown row found again by the table's
// bookmark. Its rows are then never written to a result table. Only where
// reading a column twice gives the same value, and where storing it would
// not change it (whole numbers, doubles and texts of their own type).
bool TableRowsReadWhileRunning(TCVXAO& Node) {
    if (typeid(Node) != typeid(TCVXAOTableExpr) || Node.RightAO() || !Node.LeftAO()) return false;
    TCVXAO& table = *Node.LeftAO();
    if (typeid(table) != typeid(TCVXAOTable) || table.DistinctApplied() || table.TopRowCount() >= 0 ||
        table.FirstRowNo() >= 0 || !table.ResultDataset())
        return false;
    if (Node.FilterExpr() && (!Node.FilterExpr()->Root() || !SameValueOnEveryRead(*Node.FilterExpr()->Root())))
        return false;
    for (std::int32_t i = 0; i < Node.FieldCount(); ++i) {
        const TCVXFieldLink& link = Node.FieldLink(i);
        if (link.IsAggregate) return false;
        if (!link.IsExpression) continue;
        if (!link.Expr || !link.Expr->Root() || !SameValueOnEveryRead(*link.Expr->Root())) return false;
        const TCVXBaseFieldType type = AdvancedToBaseFieldType(link.FieldType);
        const bool kept = (type >= bftSignedInt8 && type <= bftUnsignedInt32) || type == bftSignedInt64 ||
                          type == bftDouble || IsStringFieldType(type);
        if (!kept || AdvancedToBaseFieldType(link.Expr->Root()->GetDataType()) != type) return false;
    }
    return true;
}

}  // namespace

void TCVXAOGroupBy::ReadJoinWhileRunning() {
    FJoinWhileRunning = false;
    auto* join = dynamic_cast<TCVXAOJoin*>(FLeftAO.get());
    if (join) {
        join->SetRowsOnlyCounted(false);
        join->SetSummedFields({});
    }
    FSummedJoin = nullptr;
    FRunAggregates.clear();
    TCVXAO* const input = join ? join : FLeftAO && TableRowsReadWhileRunning(*FLeftAO) ? FLeftAO.get() : nullptr;
    if (!input || FDistinctApplied || input->DistinctApplied() || input->TopRowCount() >= 0 ||
        input->FirstRowNo() >= 0)
        return;
    const rtl::TStringList* names = input->ResultIndexFieldsList();
    const bool ordered = names && names->Count() > 0;
    if (FAllFields) {
        // The rows are accumulated in the order the join gives them, as its
        // result table would be read without an order of its own.
        if (ordered) return;
    } else {
        for (std::int32_t k = 0; k < FFields.ItemCount(); ++k)
            if (!CanGroupInOnePass(FieldLink(FFields[k]).FieldType)) return;
        if (ordered) {
            // Kept for falling back to an index of the group order.
            FTakenOrder = std::make_unique<rtl::TStringList>(*names);
            FTakenAscDesc = std::make_unique<rtl::TStringList>(*input->ResultIndexAscDescFieldsList());
            FTakenCase = std::make_unique<rtl::TStringList>(*input->ResultIndexCaseInsFieldsList());
            input->DropResultOrder();
        } else if (!FMaterializedInput) {
            return;  // no group order known to fall back on
        }
        // The group columns as the join's own columns.
        FKeyFieldNos.clear();
        for (std::int32_t k = 0; k < FFields.ItemCount(); ++k) FKeyFieldNos.push_back(FieldLink(FFields[k]).FieldNo);
        FMaterializedInput = false;
        FStoredPass = false;
        FOnePass = true;
    }
    input->SetReadWhileRunning(true);
    FJoinWhileRunning = true;
    if (!join) return;
    // One count of all its rows reads nothing of them.
    const bool onlyCounted = FAllFields && CountsRowsOnly();
    join->SetRowsOnlyCounted(onlyCounted);
    if (!onlyCounted) SumJoinRuns(*join);
}

void TCVXAOGroupBy::SumJoinRuns(TCVXAOJoin& Join) {
    if (FFilterExpr) return;
    // The join's column a column of this operator reads (-1 for none).
    const auto joinColumn = [&](std::int32_t FieldNo) {
        if (FieldNo < 0 || FieldNo >= FFieldCount) return -1;
        const TCVXFieldLink& link = FieldLink(FieldNo);
        const bool plain = !link.IsAggregate && !link.IsExpression && !link.Dataset && link.AO == FLeftAO.get();
        return plain && link.FieldNo >= 0 && link.FieldNo < Join.FieldCount() ? link.FieldNo : -1;
    };
    std::vector<TRunAggregate> aggregates;
    std::vector<std::int32_t> summed;
    std::vector<std::int32_t> read;  // the join's columns read otherwise: shown or grouped by
    for (std::int32_t k = 0; k < FFields.ItemCount(); ++k) read.push_back(joinColumn(FFields[k]));
    for (std::int32_t i = 0; i < FFieldCount; ++i) {
        const TCVXFieldLink& link = FieldLink(i);
        if (!link.IsAggregate) {
            if (link.IsHidden) continue;
            if (joinColumn(i) < 0) return;
            read.push_back(joinColumn(i));
            continue;
        }
        auto* node = link.Expr ? dynamic_cast<TCVXExprNodeAggregated*>(link.Expr->Root()) : nullptr;
        if (!node || node->distinct) return;
        TRunAggregate a{node, -1};
        if (node->Operator != doCOUNTALL) {
            if ((node->Operator != doCOUNT && node->Operator != doSUM) || node->ChildCount() != 1) return;
            // The operand is a column of this operator's row, a join column.
            const auto* field = dynamic_cast<const TCVXExprNodeField*>(&node->Child(0));
            std::int64_t low = 0, high = 0;
            const std::int32_t no = field && !field->FGetFromParent && field->Record() == &ExprRecord()
                                        ? joinColumn(field->FieldNo())
                                        : -1;
            if (no < 0 || Join.FieldLink(no).AO != Join.RightAO() ||
                !GetIntegerTypeRange(AdvancedToBaseFieldType(Join.FieldLink(no).FieldType), low, high))
                return;
            const auto at = std::find(summed.begin(), summed.end(), no);
            a.Sum = static_cast<std::int32_t>(at - summed.begin());
            if (at == summed.end()) summed.push_back(no);
        }
        aggregates.push_back(a);
    }
    for (const std::int32_t no : read)
        if (std::find(summed.begin(), summed.end(), no) != summed.end()) return;
    if (summed.empty()) return;
    Join.SetSummedFields(std::move(summed));
    FSummedJoin = &Join;
    FRunAggregates = std::move(aggregates);
}

void TCVXAOGroupBy::AccumulateJoinRow() {
    if (!FSummedJoin || !FSummedJoin->RowsSummed()) {
        AccumulateRow();
        return;
    }
    const auto add = [](std::int32_t& Count, std::int64_t N) {
        if (N > INT32_MAX - static_cast<std::int64_t>(Count))
            throw ECVXException(kSQLValueOutOfRange, "Record count out of range: %d", {Count + N});
        Count += static_cast<std::int32_t>(N);
    };
    const std::int64_t rows = FSummedJoin->RunRows();
    for (const TRunAggregate& a : FRunAggregates) {
        TCVXAggregateState& s = a.Node->State();
        if (a.Sum < 0) {
            add(s.Count, rows);
            continue;
        }
        const TCVXAOJoin::TRunSum sum = FSummedJoin->RunSum(static_cast<std::size_t>(a.Sum));
        if (a.Node->Operator == doCOUNT) {
            add(s.Count, sum.Count);
        } else if (sum.Count > 0) {
            // Whole numbers add up in 64 bits, the width SUM declares.
            TCVXVariant v;
            v.SetAsInt64(sum.Sum);
            if (s.Result.IsNull())
                s.Result.Assign(v, true);
            else
                s.Result.Add(v);
        }
    }
}

void TCVXAOGroupBy::NextJoinRow(bool First) {
    if (First) {
        // Settled once per run: the cast is not worth taking at every row.
        FKeyedJoinInput = dynamic_cast<TCVXAOJoin*>(FLeftAO.get());
        FLeftAO->First();
    } else {
        FLeftAO->Next();
    }
    // The join's own WHERE, which its result table would have applied; a
    // pair whose computed key's seek already met it is not tested again.
    TCVXExpression* filter = FLeftAO->FilterExpr();
    if (!filter) return;
    for (; !FLeftAO->Eof(); FLeftAO->Next()) {
        if (FKeyedJoinInput && FKeyedJoinInput->PairMeetsFilter()) {
            ++TCVXAOJoin::KeyedPairsTakenUntested;
            return;
        }
        if (filter->GetResult()) return;
    }
}

void TCVXAOGroupBy::AccumulateJoinRows() {
    if (CountsRowsOnly()) {
        // A driving key's counted inner rows are taken at once, but where
        // the join's own WHERE judges each row.
        auto* join = FLeftAO->FilterExpr() ? nullptr : dynamic_cast<TCVXAOJoin*>(FLeftAO.get());
        std::int64_t n = 0;
        for (NextJoinRow(true); !FLeftAO->Eof(); NextJoinRow(false)) n += 1 + (join ? join->PassCountedRows() : 0);
        if (n > INT32_MAX) throw ECVXException(kSQLValueOutOfRange, "Record count out of range: %d", {n});
        for (TCVXFieldLink& link : FFieldLinks)
            if (link.IsAggregate && link.Expr) link.Expr->SetCountAll(static_cast<std::int32_t>(n));
        return;
    }
    InitAggregates();
    for (NextJoinRow(true); !FLeftAO->Eof(); NextJoinRow(false)) AccumulateJoinRow();
}

}  // namespace dbengine
