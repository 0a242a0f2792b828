// The inner rows a join looks up by key in memory (TCVXAOJoin, see
// CVXJoinOperators.h), gathered from the inner table's stored records.

#include <cstring>
#include <limits>

#include "dbengine/components/CVXTable.h"
#include "dbengine/sql/CVXIndexOrder.h"
#include "dbengine/sql/CVXJoinOperators.h"

namespace dbengine {

bool TCVXAOJoin::KeepStoredInnerKeys() {
    FLookUpKeys.clear();
    FLookUpBookmarks.clear();
    FLookUpBookmarkSize = 0;
    if (!FRightAO->IsAOTable() || FRightAO->FilterExpr() || FRightAO->DistinctApplied() ||
        FInnerKeyFieldNos.size() != 1)
        return false;
    TCVXTable* table = FRightAO->ResultDataset();
    TCVXCursor* c = table && table == FInnerKeyTable && table->Active() ? table->Handle() : nullptr;
    if (!c || c->IsViewRestricted() || table->Filtered()) return false;
    std::vector<TCVXPageItemID> ids;
    if (!ScanStoredWholeNumbers(*c, FInnerKeyFieldNos, FLookUpKeys, nullptr, &ids) ||
        ids.size() != FLookUpKeys.size() || ids.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
        FLookUpKeys.clear();
        return false;
    }
    // A record's id is its bookmark.
    FLookUpBookmarkSize = sizeof(TCVXPageItemID);
    FLookUpBookmarks.resize(ids.size() * FLookUpBookmarkSize);
    if (!ids.empty()) std::memcpy(FLookUpBookmarks.data(), ids.data(), FLookUpBookmarks.size());
    return true;
}

}  // namespace dbengine
