// TOP n over a chain of LEFT joins ordered first by its leftmost table's
// columns: that table is cut down to its first rows before the joins (see
// TCVXAOJoin::TakeLeadingRowsFirst).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/CVXCursor.h"
#include "dbengine/sql/CVXGrouping.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/sql/CVXSelect.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

// Whether Sort, a qualified sort column, is a column of Table (a number,
// date or time) and of no other table under Root.
bool SortsByColumnOf(TCVXAO& Root, TCVXAO& Table, const TCVXSortSpecification& Sort) {
    if (Sort.TableName.empty()) return false;
    const rtl::String column = rtl::AnsiToUnicode(Sort.ColumnName);
    const rtl::String qualifier = rtl::AnsiToUnicode(Sort.TableName);
    TCVXIntegerArray own;
    return Table.FieldExists(column, qualifier, false, &own, false, false) == 1 && own.ItemCount() == 1 &&
           Root.FieldExists(column, qualifier, false, nullptr, false, false) == 1 &&
           KeepsIndexOrder(Table.FieldLink(own[0]).FieldType);
}

// Whether Order names every column of a unique index of Table (whose NULLs
// count as equal keys: no two rows share its key).
bool OrderNamesUniqueKey(TCVXAO& Root, TCVXAO& Table, const std::vector<TCVXSortSpecification>& Order) {
    TCVXTable* dataset = Table.ResultDataset();
    TCVXCursor* c = dataset && dataset->Active() ? dataset->Handle() : nullptr;
    if (!Table.IsAOTable() || !c) return false;
    for (std::int32_t i = 0; i < c->IndexDefs.Count(); ++i) {
        const TCVXIndexDef& index = c->IndexDefs.GetIndexDef(i);
        if ((!index.Unique && !index.Primary) || index.ColumnCount() == 0) continue;
        bool named = true;
        for (std::int32_t k = 0; named && k < index.ColumnCount(); ++k) {
            const rtl::String name = rtl::UpperCaseW(index.GetIndexColumn(k).FieldName);
            named = std::any_of(Order.begin(), Order.end(), [&](const TCVXSortSpecification& sort) {
                return rtl::UpperCaseW(rtl::AnsiToUnicode(sort.ColumnName)) == name && SortsByColumnOf(Root, Table, sort);
            });
        }
        if (named) return true;
    }
    return false;
}

}  // namespace

bool TCVXAOJoin::TakeLeadingRowsFirst(const std::vector<TCVXSortSpecification>& Order, std::int64_t Count,
                                      bool TiesLookAlike) {
    if (Count <= 0 || Count > TCVXAOSQLTopRowCount::kMaxKeptRows) return false;
    // Down the left inputs of LEFT joins to a plain table: the join above it
    // keeps each of its rows at least once, and so does every join up to here.
    // A WHERE condition on a join would drop rows of the chain; one on the
    // table only narrows the rows it starts from.
    TCVXAOJoin* parent = this;
    bool keysNamed = !TiesLookAlike;
    while (parent->FJoinType == ajtLeftOuter && !parent->FilterExpr()) {
        if (keysNamed) keysNamed = parent->FRightAO && OrderNamesUniqueKey(*this, *parent->FRightAO, Order);
        auto* next = dynamic_cast<TCVXAOJoin*>(parent->FLeftAO.get());
        if (!next) break;
        parent = next;
    }
    if (parent->FJoinType != ajtLeftOuter || parent->FilterExpr() || !parent->FLeftAO) return false;
    TCVXAO& table = *parent->FLeftAO;
    if (!table.IsAOTable() || table.DistinctApplied() || table.HasSetResultFields()) return false;
    if (!TiesLookAlike && !(keysNamed && OrderNamesUniqueKey(*this, table, Order))) return false;
    // The leading sort columns that are the table's and only its.
    std::vector<TCVXSortSpecification> leading;
    for (const TCVXSortSpecification& sort : Order) {
        if (!SortsByColumnOf(*this, table, sort)) break;
        leading.push_back(sort);
    }
    if (leading.empty()) return false;
    // Table -> its first rows (in the leading order) -> a copy in the order
    // the join asked of the table.
    std::unique_ptr<TCVXAO> owned = std::move(parent->FLeftAO);
    TCVXAO* const tablePtr = owned.get();
    auto top = std::make_unique<TCVXAOSQLTopRowCount>(std::move(owned));
    TCVXAOSQLTopRowCount& rows = *top;
    auto copy = std::make_unique<TCVXAOTableExpr>(std::move(top));
    tablePtr->MoveResultOrderTo(*copy);
    ApplyOrderBy(*tablePtr, leading);
    rows.SetTopRowsWithTies(Count);
    for (std::int32_t i = 0; i < parent->FieldCount(); ++i)
        if (parent->FieldLink(i).AO == tablePtr) parent->FieldLink(i).AO = copy.get();
    parent->FLeftAO = std::move(copy);
    parent->FLeadingRowsDrive = true;
    return true;
}

}  // namespace dbengine
