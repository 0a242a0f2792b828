// The inner rows a join looks up by key in memory (TCVXAOJoin, see
// CVXJoinOperators.h), gathered from the inner table's stored records.

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXIndexOrder.h"
#include "dbengine/sql/CVXJoinOperators.h"

namespace dbengine {

bool TCVXAOJoin::KeepStoredInnerKeys() {
    FLookUpKeys.clear();
    FLookUpBookmarks.clear();
    FLookUpBookmarkSize = 0;
    if (!FRightAO->IsAOTable() || FRightAO->DistinctApplied() || FInnerKeyFieldNos.size() != 1) return false;
    TCVXTable* table = FRightAO->ResultDataset();
    TCVXCursor* c = table && table == FInnerKeyTable && table->Active() ? table->Handle() : nullptr;
    if (!c || table->Filtered()) return false;
    const bool filtered = FRightAO->FilterExpr() != nullptr;
    // A filtered table's records are judged by the pass itself, on their
    // stored bytes where those settle it, where its rows are counted. Where
    // they are gone to, only a view its filter marked already, of few of
    // the table's records: the pass then reads just those, each by its id
    // (~500 instructions), where the walk of the view converted each row
    // and took its bookmark and key (~1,600). Else the walk costs no more.
    std::optional<TStoredWalkFilter> filter;
    if (filtered) {
        if (!FLookUpCounts) {
            filter.emplace(*c);
            if (!filter->SparseMarks()) return false;
        } else if (!StoredPassJudgesFilter(*c)) {
            return false;
        }
    } else if (c->IsViewRestricted()) {
        return false;
    }
    // Rows only counted and never gone to: the keys of the index on the join column suffice.
    if (!filtered && !FInnerOnTest && FLookUpCounts && !FLookUpPlaces && KeepIndexedInnerKeys(*c)) return true;
    std::vector<TCVXPageItemID> ids;
    if (filtered) {
        if (!filter) filter.emplace(*c);
    } else if (FInnerOnTest && InnerOnPartPaysInPass(table->RecordCount())) {
        // The part of a LEFT join's ON that reads only this table leaves out
        // the rows whose stored bytes fail it: no driving row goes to them
        // (the pairs still test it on the rows kept).
        filter.emplace(*c, *FInnerOnTest);
    }
    if (!ScanStoredWholeNumbers(*c, FInnerKeyFieldNos, FLookUpKeys, nullptr, &ids, filter ? &*filter : nullptr) ||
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

bool TCVXAOJoin::InnerOnPartPaysInPass(std::int64_t InnerRows) {
    // The pass tests every stored record; each driving row the part turns
    // away saves a jump to its partner's record and its conversion, some
    // five tests' worth: it pays where the driving rows are a quarter of the
    // inner table's or more. They are counted where that costs nothing (a
    // whole table, a filtered one whose view its filter's pass counted, a
    // stored result such as a table's leading rows); a join read as it
    // comes is taken to drive many.
    TCVXTable* driving = FLeftAO->ResultDataset();
    TCVXCursor* c = driving && driving->Active() ? driving->Handle() : nullptr;
    const bool counted = FLeftAO->IsAOTable() ? c && !c->IsIndexApplied() : FLeftAO->IsMaterialized();
    if (!counted) return !FLeftAO->IsAOTable();
    constexpr std::int64_t kTestsPerJump = 4;
    return static_cast<std::int64_t>(FLeftAO->RecordCount()) * kTestsPerJump >= InnerRows;
}

bool TCVXAOJoin::StoredPassJudgesFilter(TCVXCursor& Cursor, bool ViewMarked) {
    // The table's WHERE is the cursor's SQL filter and nothing else narrows its view.
    ICVXRecordCondition* condition = Cursor.SQLFilterExpression;
    if (!condition || condition->IsEmpty() || Cursor.FilterExpression || Cursor.FilterRecord ||
        Cursor.IsRangeApplied() || Cursor.IsDistinctApplied() || Cursor.IsIndexApplied())
        return false;
    if (!ViewMarked && FilterRanges(Cursor, {}) == TCVXFilterRanges::None) return true;
    // A WHERE an index range serves reads only the records in it, and the
    // rows of a view already marked are gone to without a search: the pass
    // over every stored record pays where the view holds an eighth of the
    // table or more (its count, once made, is kept with the view).
    const auto* local = dynamic_cast<const TCVXLocalCursor*>(&Cursor);
    const TCVXBaseRecordManager* records = local && local->TableData ? local->TableData->RecordManager() : nullptr;
    constexpr std::int64_t kSparseRange = 8;
    return records && Cursor.RecordCount() * kSparseRange >= records->RecordCount;
}

bool TCVXAOJoin::TwoWholeTables(TCVXTable*& Left, TCVXTable*& Right) {
    if (FJoinType != ajtInner || !FLeftAO->IsAOTable() || !FRightAO->IsAOTable() || FLeftAO->FilterExpr() ||
        FRightAO->FilterExpr() || FLeftAO->DistinctApplied())
        return false;
    Left = FLeftAO->ResultDataset();
    Right = FRightAO->ResultDataset();
    return Left && Right && Left->Active() && Right->Active() && !Left->Filtered() && Left->Handle();
}

bool TCVXAOJoin::CountedLookUpPays() {
    TCVXTable* left = nullptr;
    TCVXTable* right = nullptr;
    if (!TwoWholeTables(left, right)) return false;
    const bool leftCounted = CountsLeftInput();
    if (!InnerRowsUnread(leftCounted ? *FLeftAO : *FRightAO, leftCounted ? FFields1 : FFields2)) return false;
    // Where the counted table is much the larger, each driving row seeks its
    // key in the index instead of all its keys being read.
    constexpr std::int64_t kSparseInner = 8;
    const std::int64_t counted = (leftCounted ? left : right)->RecordCount();
    const std::int64_t driving = (leftCounted ? right : left)->RecordCount();
    return counted < kSparseInner * driving;
}

bool TCVXAOJoin::WholeTablesLookUpPays() {
    TCVXTable* left = nullptr;
    TCVXTable* right = nullptr;
    if (!TwoWholeTables(left, right)) return false;
    const std::int64_t l = left->RecordCount(), r = right->RecordCount();
    constexpr std::int64_t kLarger = 2;
    return std::max(l, r) >= kLarger * std::min(l, r);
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

bool TCVXAOJoin::DrivingKeysCanShow() {
    for (std::int32_t k = 0; k < FFields2.ItemCount(); ++k) {
        const TCVXFieldLink& driving = FieldLink(FFields1[k]);
        const TCVXFieldLink& inner = FieldLink(FFields2[k]);
        if (driving.AO != FLeftAO.get() || inner.AO != FRightAO.get() || driving.IsExpression || inner.IsExpression ||
            driving.Dataset || inner.Dataset || driving.FieldType != inner.FieldType ||
            driving.FieldSize != inner.FieldSize)
            return false;
    }
    return true;
}

bool TCVXAOJoin::CountedFromIndex() {
    return FJoinType == ajtInner && !FRightAO->FilterExpr() && InnerRowsUnread(*FRightAO, FFields2) &&
           DrivingKeysCanShow() && InnerKeyIndexExists(*FRightAO, FFields2);
}

bool TCVXAOJoin::ShowDrivingKeys() {
    RestoreInnerKeyLinks();
    if (!DrivingKeysCanShow()) return false;
    std::vector<TInnerKeyLink> kept;
    for (std::int32_t k = 0; k < FFields2.ItemCount(); ++k) {
        const TCVXFieldLink& inner = FieldLink(FFields2[k]);
        kept.push_back({FFields2[k], inner.AO, inner.FieldNo});
    }
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const TCVXFieldLink& driving = FieldLink(FFields1[static_cast<std::int32_t>(k)]);
        TCVXFieldLink& inner = FieldLink(kept[k].No);
        inner.AO = driving.AO;
        inner.FieldNo = driving.FieldNo;
    }
    FInnerKeyLinks = std::move(kept);
    return true;
}

void TCVXAOJoin::RestoreInnerKeyLinks() {
    for (const TInnerKeyLink& link : FInnerKeyLinks) {
        TCVXFieldLink& inner = FieldLink(link.No);
        inner.AO = link.AO;
        inner.FieldNo = link.FieldNo;
    }
    FInnerKeyLinks.clear();
}

bool TCVXAOJoin::InnerColumnShown() const {
    for (std::int32_t i = 0; i < FFieldCount; ++i) {
        const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(i)];
        if (!link.IsHidden && link.AO == FRightAO.get()) return true;
    }
    return false;
}

bool TCVXAOJoin::KeepIndexedInnerKeys(TCVXCursor& Cursor) {
    const TCVXIndexDef* index = InnerKeyIndex(*FRightAO, FFields2);
    const std::int32_t fieldNo = FInnerKeyFieldNos.front();
    if (!index || index->Temporary || fieldNo < 0 || fieldNo >= Cursor.FieldDefs.Count()) return false;
    // A whole number is never cut in a key: the key starts with its null flag and its memory value.
    const TCVXBaseFieldType type = Cursor.FieldDefs.GetDef(fieldNo).BaseFieldType;
    const rtl::String name = rtl::AnsiToUnicode(index->Name());
    if (!KeepWantedIndexedInnerKeys(Cursor, name) && !Cursor.ScanIndexKeys(name, [&](const std::uint8_t* Key) {
            if (Key[0] != 0) return true;
            const std::int64_t key = ReadIntegerField(type, Key + 1);
            if (!FInnerKeysWanted || InnerKeyWanted(key)) FLookUpKeys.push_back(key);
            return true;
        }) ||
        FLookUpKeys.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
        FLookUpKeys.clear();
        return false;
    }
    return true;
}

void TCVXAOJoin::CountLookUpKeys() {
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
        if (keys != r && FLookUpBookmarkSize != 0)
            std::memmove(FLookUpBookmarks.data() + keys * FLookUpBookmarkSize,
                         FLookUpBookmarks.data() + r * FLookUpBookmarkSize, FLookUpBookmarkSize);
        FLookUpRowCounts.push_back(1);
        FLookUpChain.push_back(head);
        head = static_cast<std::uint32_t>(++keys);
    }
    FLookUpKeys.resize(keys);
    FLookUpBookmarks.resize(keys * FLookUpBookmarkSize);
}

std::int64_t TCVXAOJoin::PassCountedRows() {
    // Rows that stand for runs, or that are gone to, are given one by one.
    if (FIsMaterialized || !FLookUpInner || !FLookUpCounts || !FRowsOnlyCounted || FRunsSummed || FRightAONull ||
        FEof)
        return 0;
    // (The key's rows were met already: FLinkCount is above 0.)
    std::int64_t rows = std::exchange(FLookUpRowsLeft, 0u);
    if (!FDrivingKeysKept || FCountedRuns || FJoinType != ajtInner || FDrivingRowNo >= FDrivingKeysInOrder.size())
        return rows;
    // Every driving row after this one gives its key's kept count: the
    // driving input is not read again, and the join has no row left.
    for (std::size_t r = FDrivingRowNo + 1; r < FDrivingKeysInOrder.size(); ++r)
        if (!FDrivingKeyNull[r]) rows += CountedRowsOfKey(FDrivingKeysInOrder[r]);
    DrivingRowsCountedFromKeys += FDrivingKeysInOrder.size() - FDrivingRowNo - 1;
    FEof = true;
    return rows;
}

std::uint32_t TCVXAOJoin::CountedRowsOfKey(std::int64_t Key) const {
    const std::uint32_t at = LookUpPlace(Key);
    return at != 0 ? FLookUpRowCounts[at - 1] : 0;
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
