// Grouping and aggregates over a join taken row by row while the join runs
// (see TCVXAOGroupBy::ReadJoinWhileRunning): the join writes no result table,
// the groups are found in memory as its rows come.
#include "dbengine/sql/CVXGrouping.h"
#include "dbengine/sql/CVXExprNodes.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/storage/CVXExcept.h"

namespace dbengine {

void TCVXAOGroupBy::ReadJoinWhileRunning() {
    FJoinWhileRunning = false;
    auto* join = dynamic_cast<TCVXAOJoin*>(FLeftAO.get());
    if (join) join->SetRowsOnlyCounted(false);
    if (!join || FDistinctApplied || join->DistinctApplied() || join->TopRowCount() >= 0 ||
        join->FirstRowNo() >= 0)
        return;
    const rtl::TStringList* names = join->ResultIndexFieldsList();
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
            FTakenAscDesc = std::make_unique<rtl::TStringList>(*join->ResultIndexAscDescFieldsList());
            FTakenCase = std::make_unique<rtl::TStringList>(*join->ResultIndexCaseInsFieldsList());
            join->DropResultOrder();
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
    join->SetReadWhileRunning(true);
    // One count of all its rows reads nothing of them.
    join->SetRowsOnlyCounted(FAllFields && CountsRowsOnly());
    FJoinWhileRunning = true;
}

void TCVXAOGroupBy::NextJoinRow(bool First) {
    if (First)
        FLeftAO->First();
    else
        FLeftAO->Next();
    // The join's own WHERE, which its result table would have applied.
    TCVXExpression* filter = FLeftAO->FilterExpr();
    while (filter && !FLeftAO->Eof() && !filter->GetResult()) FLeftAO->Next();
}

void TCVXAOGroupBy::AccumulateJoinRows() {
    if (CountsRowsOnly()) {
        std::int64_t n = 0;
        for (NextJoinRow(true); !FLeftAO->Eof(); NextJoinRow(false)) ++n;
        if (n > INT32_MAX) throw ECVXException(kSQLValueOutOfRange, "Record count out of range: %d", {n});
        for (TCVXFieldLink& link : FFieldLinks)
            if (link.IsAggregate && link.Expr) link.Expr->SetCountAll(static_cast<std::int32_t>(n));
        return;
    }
    InitAggregates();
    for (NextJoinRow(true); !FLeftAO->Eof(); NextJoinRow(false)) AccumulateRow();
}

}  // namespace dbengine
