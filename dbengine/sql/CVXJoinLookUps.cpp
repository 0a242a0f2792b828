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

bool TCVXAOJoin::CountedLookUpPays() {
    if (FJoinType != ajtInner || !FLeftAO->IsAOTable() || !FRightAO->IsAOTable() || FLeftAO->FilterExpr() ||
        FRightAO->FilterExpr() || FLeftAO->DistinctApplied())
        return false;
    TCVXTable* left = FLeftAO->ResultDataset();
    TCVXTable* right = FRightAO->ResultDataset();
    if (!left || !right || !left->Active() || !right->Active() || left->Filtered() || !left->Handle()) return false;
    const bool leftCounted = CountsLeftInput();
    if (!InnerRowsUnread(leftCounted ? *FLeftAO : *FRightAO, leftCounted ? FFields1 : FFields2)) return false;
    // Where the counted table is much the larger, each driving row seeks its
    // key in the index instead of all its keys being read.
    constexpr std::int64_t kSparseInner = 8;
    const std::int64_t counted = (leftCounted ? left : right)->RecordCount();
    const std::int64_t driving = (leftCounted ? right : left)->RecordCount();
    return counted < kSparseInner * driving;
}

bool TCVXAOJoin::CountsLeftInput() {
    const bool rightUnread = InnerRowsUnread(*FRightAO, FFields2);
    TCVXTable* left = FLeftAO->ResultDataset();
    const bool leftUnread = left && !left->Filtered() && InnerRowsUnread(*FLeftAO, FFields1);
    const std::int64_t leftRows = FLeftAO->RecordCount();
    const std::int64_t rightRows = FRightAO->RecordCount();
    // Counted, the larger input's rows are never placed on one by one;
    // looked up, the smaller one's are kept.
    if (leftUnread && rightUnread) return leftRows > rightRows;
    if (leftUnread || rightUnread) return leftUnread;
    return leftRows < rightRows;
}

void TCVXAOJoin::CountLookUpKeys() {
    FLookUpPlaces = false;
    for (std::int32_t i = 0; i < FFieldCount; ++i) {
        const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(i)];
        FLookUpPlaces = FLookUpPlaces || (!link.IsHidden && link.AO == FRightAO.get());
    }
    // Each key once, where its first row was, with that row's bookmark.
    FLookUpRowCounts.clear();
    FLookUpChain.clear();
    std::size_t keys = 0;
    for (std::size_t r = 0; r < FLookUpKeys.size(); ++r) {
        const std::int64_t key = FLookUpKeys[r];
        std::uint32_t& head = FLookUpHeads[LookUpBucket(key, FLookUpShift)];
        std::uint32_t at = head;
        while (at != 0 && FLookUpKeys[at - 1] != key) at = FLookUpChain[at - 1];
        if (at != 0) {
            ++FLookUpRowCounts[at - 1];
            continue;
        }
        FLookUpKeys[keys] = key;
        if (keys != r)
            std::memmove(FLookUpBookmarks.data() + keys * FLookUpBookmarkSize,
                         FLookUpBookmarks.data() + r * FLookUpBookmarkSize, FLookUpBookmarkSize);
        FLookUpRowCounts.push_back(1);
        FLookUpChain.push_back(head);
        head = static_cast<std::uint32_t>(++keys);
    }
    FLookUpKeys.resize(keys);
    FLookUpBookmarks.resize(keys * FLookUpBookmarkSize);
}

void TCVXAOJoin::TakeCountedKey() {
    std::uint32_t at = FLookUpAt;
    while (at != 0 && FLookUpKeys[at - 1] != FLookUpKey) at = FLookUpChain[at - 1];
    FLookUpAt = 0;
    if (at == 0) return;
    FLookUpRowsLeft = FLookUpRowCounts[at - 1];
    if (!FLookUpPlaces) return;
    const std::uint8_t* bookmark = FLookUpBookmarks.data() + (at - 1) * FLookUpBookmarkSize;
    FLookUpBookmark.assign(bookmark, bookmark + FLookUpBookmarkSize);
    FRightAO->ResultDataset()->GotoBookmark(FLookUpBookmark);
}

}  // namespace dbengine
