// Joins driven by the stored result of another join (TCVXAOJoin, see
// CVXJoinOperators.h): what of the inner input the driving keys need.

#include <algorithm>
#include <optional>

#include "dbengine/components/CVXTable.h"
#include "dbengine/sql/CVXIndexOrder.h"
#include "dbengine/sql/CVXJoinOperators.h"

namespace dbengine {

TCVXTable* TCVXAOJoin::WantedKeysTable(std::int32_t& FieldNo) {
    // A stored result, or a table whose view its filter marked (its rows then counted already).
    const bool drivingTable = FLeftAO->IsAOTable();
    if (FJoinType != ajtInner || (!drivingTable && !FLeftAO->IsMaterialized()) || FFields1.ItemCount() != 1)
        return nullptr;
    // Only where the inner table is much the larger: the kept driving keys
    // then spare most of the hash table's entries (and its misses of the
    // cache), against one more pass over the small result.
    constexpr std::int64_t kWantedShare = 4;
    TCVXTable* inner = FRightAO->ResultDataset();
    if (!inner || !inner->Active() ||
        static_cast<std::int64_t>(inner->RecordCount()) <
            kWantedShare * static_cast<std::int64_t>(FLeftAO->RecordCount()))
        return nullptr;
    std::vector<std::int32_t> fieldNos;
    TCVXTable* driving = StoredKeyTable(*FLeftAO, FFields1, fieldNos);
    TCVXCursor* c = driving && driving->Active() ? driving->Handle() : nullptr;
    std::int64_t low = 0, high = 0;
    if (!c || fieldNos.front() < 0 || fieldNos.front() >= c->FieldDefs.Count() ||
        !GetIntegerTypeRange(c->FieldDefs.GetDef(fieldNos.front()).BaseFieldType, low, high))
        return nullptr;
    FieldNo = fieldNos.front();
    return driving;
}

bool TCVXAOJoin::GatherWantedInnerKeys() {
    FInnerKeysWanted = false;
    FWantedInnerKeys.clear();
    FWantedAt = 0;
    FDrivingKeysKept = false;
    FDrivingKeysInOrder.clear();
    FDrivingKeyNull.clear();
    std::int32_t fieldNo = -1;
    TCVXTable* driving = !FLookUpCounts || FLookUpPlaces ? nullptr : WantedKeysTable(fieldNo);
    if (!driving) return false;
    // Counts kept per key (not runs counted one key at a time) answer for
    // each driving row at once where nothing of the rows is read.
    const bool keepOrder = FRowsOnlyCounted && !FCountedRuns && !FRunsSummed;
    // The input's rows as they come (a NULL key meets no inner row).
    if (!WantedKeysFromStoredRecords(*driving, fieldNo, keepOrder)) {
        for (FLeftAO->First(); !FLeftAO->Eof(); FLeftAO->Next()) {
            std::int64_t key = 0;
            const bool held = driving->GetIntegerFieldValue(fieldNo, key);
            if (held) FWantedInnerKeys.push_back(key);
            if (keepOrder) {
                FDrivingKeysInOrder.push_back(held ? key : 0);
                FDrivingKeyNull.push_back(held ? 0 : 1);
            }
        }
    }
    FDrivingKeysKept = keepOrder;
    SortDistinctWholeNumbers(FWantedInnerKeys);
    FInnerKeysWanted = true;
    return true;
}

bool TCVXAOJoin::WantedKeysFromStoredRecords(TCVXTable& Driving, std::int32_t FieldNo, bool KeepOrder) {
    if (!FLeftAO->IsAOTable() || FLeftAO->DistinctApplied() || Driving.Filtered()) return false;
    TCVXCursor* c = Driving.Active() ? Driving.Handle() : nullptr;
    if (!c) return false;
    // Read from the stored records, where the cursor would step to each row
    // and convert it whole (~500 instructions a row against ~1,500): only
    // where they come in the cursor's order (the physical one), its view
    // the marks its filter made, few enough to be read each by its id, or
    // the whole table.
    std::optional<TStoredWalkFilter> filter;
    if (FLeftAO->FilterExpr()) {
        filter.emplace(*c);
        if (!filter->SparseMarks()) return false;
    } else if (c->IsViewRestricted() || c->IsIndexApplied()) {
        return false;
    }
    std::vector<std::int64_t> keys;
    std::vector<char> nulls;
    if (!ScanStoredWholeNumbers(*c, {FieldNo}, keys, &nulls, nullptr, filter ? &*filter : nullptr) ||
        keys.size() != nulls.size())
        return false;
    for (std::size_t r = 0; r < keys.size(); ++r)
        if (!nulls[r]) FWantedInnerKeys.push_back(keys[r]);
    if (KeepOrder) {
        FDrivingKeysInOrder = std::move(keys);
        FDrivingKeyNull = std::move(nulls);
    }
    ++DrivingKeysReadFromStoredRecords;
    return true;
}

bool TCVXAOJoin::InnerKeyWanted(std::int64_t Key) {
    const auto begin = FWantedInnerKeys.begin(), end = FWantedInnerKeys.end();
    if (FWantedAt > 0 && Key < FWantedInnerKeys[FWantedAt - 1])
        FWantedAt = static_cast<std::size_t>(std::lower_bound(begin, end, Key) - begin);
    while (FWantedAt < FWantedInnerKeys.size() && FWantedInnerKeys[FWantedAt] < Key) ++FWantedAt;
    return FWantedAt < FWantedInnerKeys.size() && FWantedInnerKeys[FWantedAt] == Key;
}

bool TCVXAOJoin::KeepWantedIndexedInnerKeys(TCVXCursor& Cursor, const rtl::String& IndexName) {
    if (!FInnerKeysWanted) return false;
    // Each key as often as entries hold it: the counting that follows takes them as rows.
    return Cursor.CountIndexKeysWanted(IndexName, FWantedInnerKeys, [&](std::int64_t Key, std::uint32_t Count) {
        FLookUpKeys.insert(FLookUpKeys.end(), Count, Key);
    });
}

}  // namespace dbengine
