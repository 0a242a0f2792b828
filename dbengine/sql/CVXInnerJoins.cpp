// Inner joins that need less of their inner rows than the general merge
// reads (TCVXAOJoin, see CVXJoinOperators.h).

#include "dbengine/sql/CVXJoinOperators.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXIndexOrder.h"

namespace dbengine {

bool TCVXAOJoin::InnerRowsUnread(const TCVXAO& Inner, const TCVXIntegerArray& InnerFields) const {
    // A condition or filter on the pairs, or an inner filter tested on them, reads the inner row.
    if (FJoinType != ajtInner || FJoinCondition || FFilterExpr || FPairFilterTable) return false;
    for (std::int32_t i = 0; i < FFieldCount; ++i) {
        const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(i)];
        if (link.IsHidden) continue;
        // (An expression may read any column; a link to a stored table is not followed here.)
        if (link.IsExpression || link.Dataset) return false;
        // The join columns hold the driving key on every row of the run.
        if (link.AO == &Inner && !InnerFields.IsValueExists(i)) return false;
    }
    return true;
}

bool TCVXAOJoin::GatherMatchedDrivingRows() {
    FMatchedDriving.clear();
    FMatchedDrivingAt = 0;
    if (FJoinType != ajtInner || !FLeftAO->IsAOTable() || FLeftAO->DistinctApplied() ||
        FDrivingKeyFieldNos.size() != 1)
        return false;
    TCVXTable* table = FLeftAO->ResultDataset();
    TCVXCursor* c = table && table == FDrivingKeyTable && table->Active() ? table->Handle() : nullptr;
    if (!c || table->Filtered()) return false;
    // A filtered driving table's WHERE is judged by the pass on its records'
    // bytes, where its view (marked when the inputs were executed) holds
    // enough of the table for the pass to cost less than going to each of
    // its rows, and where the inner table has a WHERE of its own (without
    // one, most driving rows find partners as a rule, and are gone to
    // anyway). Not where the inner rows are only counted: a driving row then
    // costs too little for the pass to pay.
    const bool filtered = FLeftAO->FilterExpr() != nullptr;
    if (filtered ? FLookUpCounts || !FRightAO->FilterExpr() || !StoredPassJudgesFilter(*c, true)
                 : c->IsViewRestricted())
        return false;
    std::optional<TStoredWalkFilter> filter;
    if (filtered) filter.emplace(*c);
    std::vector<std::int64_t> keys;
    if (!ScanStoredWholeNumbers(*c, FDrivingKeyFieldNos, keys, nullptr, &FMatchedDriving,
                                filter ? &*filter : nullptr) ||
        keys.size() != FMatchedDriving.size()) {
        FMatchedDriving.clear();
        return false;
    }
    std::size_t kept = 0;
    for (std::size_t r = 0; r < keys.size(); ++r)
        if (LookUpPlace(keys[r]) != 0) FMatchedDriving[kept++] = FMatchedDriving[r];
    FMatchedDriving.resize(kept);
    return true;
}

void TCVXAOJoin::ChooseInnerReading(std::int64_t WholeDriving) {
    // Seeking, every kept driving row reads its whole run of inner rows
    // through the index (the inner table's rows over the driving table's, on
    // average) to test the inner filter on them. Looked up by an inner join
    // that reads nothing of the inner rows, the inner table's keys are
    // counted in one pass over its stored records, its filter judged on
    // their bytes. A row read through the index cost about four of those of
    // the pass: the lookups pay once the driving filter keeps a quarter of
    // its table. (Where the inner rows are read, the lookups go to each
    // one the inner filter keeps, which lost against the seeks where it
    // keeps most.)
    constexpr std::int64_t kSoughtRowCost = 4;
    if (InnerRowsUnread(*FRightAO, FFields2) && FLeftAO->RecordCount() * kSoughtRowCost >= WholeDriving) {
        FUnsortedDriving = false;
        FLookUpInner = true;
        FRightAO->DropResultOrder();
        static_cast<TCVXAOTable&>(*FRightAO).SetPositionOnExecute(false);
    } else if (CanCountInnerRuns()) {
        // Fewer driving rows: where nothing of the inner rows is shown, each
        // driving key's are counted from its run in the index instead.
        CountInnerRunsInstead();
    } else if (CanListInnerRuns()) {
        // Else each key's inner rows are gone to by their record ids.
        ListInnerRunsInstead();
    } else {
        FPairFilterTable = &static_cast<TCVXAOTable&>(*FRightAO);
        FPairFilterTable->SetFilterCheckedByParent(true);
    }
}

bool TCVXAOJoin::CanCountInnerRuns() {
    if ((FJoinType != ajtInner && FJoinType != ajtLeftOuter) || FJoinCondition || FFilterExpr ||
        FFields2.ItemCount() != 1 || !IntegerJoinKeys() || !FRightAO->IsAOTable() || FRightAO->DistinctApplied())
        return false;
    // Without a filter the index counts the runs as they are (FRunRowsUnread).
    if (!FRightAO->FilterExpr() && !FInnerOnCondition) return false;
    const TCVXIndexDef* index = InnerKeyRunIndex();
    if (!index || index->ColumnCount() != 1) return false;
    // Nothing of the inner row is shown but its join column (the inner input
    // is then placed on the key's first counted row, or an inner join shows
    // the driving key instead).
    for (std::int32_t i = 0; i < FFieldCount; ++i) {
        const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(i)];
        if (link.IsHidden) continue;
        if (link.IsExpression || link.Dataset ||
            (link.AO == FRightAO.get() && !FFields2.IsValueExists(i) && !IsSummedField(i)))
            return false;
    }
    return true;
}

bool TCVXAOJoin::IsSummedField(std::int32_t FieldNo) const {
    return std::find(FSummedFields.begin(), FSummedFields.end(), FieldNo) != FSummedFields.end();
}

bool TCVXAOJoin::FindRunSumFields(TCVXCursor& Cursor) {
    FRunSumFieldNos.clear();
    for (const std::int32_t no : FSummedFields) {
        TCVXTable* dataset = nullptr;
        std::int32_t fieldNo = -1;
        std::int64_t low = 0, high = 0;
        if (no < 0 || no >= FFieldCount || FFieldLinks[static_cast<std::size_t>(no)].AO != FRightAO.get() ||
            !GetFieldDatsetAndFieldNo(no, dataset, fieldNo) || dataset != FRightAO->ResultDataset() ||
            fieldNo < 0 || fieldNo >= Cursor.FieldDefs.Count() ||
            !GetIntegerTypeRange(Cursor.FieldDefs.GetDef(fieldNo).BaseFieldType, low, high))
            return false;
        FRunSumFieldNos.push_back(fieldNo);
    }
    FRunLastSums.assign(FRunSumFieldNos.size(), TRunSum{});
    return true;
}

void TCVXAOJoin::LookUpInnerByRuns() {
    FUnsortedDriving = false;
    FLookUpInner = true;
    auto& inner = static_cast<TCVXAOTable&>(*FRightAO);
    // The filter is tested by the counting or the listing (or, where the
    // table cannot do either after all, on the pairs the lookups make).
    FPairFilterTable = inner.FilterExpr() ? &inner : nullptr;
    if (FPairFilterTable) FPairFilterTable->SetFilterCheckedByParent(true);
    inner.DropResultOrder();
    inner.SetPositionOnExecute(false);
}

void TCVXAOJoin::CountInnerRunsInstead() {
    LookUpInnerByRuns();
    FCountedRuns = true;
}

bool TCVXAOJoin::StartCountedRuns() {
    FRunKnown = false;
    FRisingKeys = 0;
    FRunsSummed = false;
    FRunTests.clear();
    TCVXTable* table = FRightAO->ResultDataset();
    TCVXCursor* c = table && table->Active() ? table->Handle() : nullptr;
    auto* local = dynamic_cast<TCVXLocalCursor*>(c);
    const TCVXIndexDef* index = InnerKeyRunIndex();
    if (!local || !local->TableData || !index || FInnerKeyTable != table || FInnerKeyFieldNos.size() != 1 ||
        !local->TableData->CountsKeyRuns(*c))
        return false;
    // A shown inner column other than the join column: only one that the
    // parent sums (which it may have given up since) lets the runs count.
    bool keyShown = false, summed = false;
    for (std::int32_t i = 0; i < FFieldCount; ++i) {
        const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(i)];
        if (link.IsHidden || link.AO != FRightAO.get()) continue;
        if (IsSummedField(i)) {
            summed = true;
        } else if (FFields2.IsValueExists(i)) {
            keyShown = true;
        } else {
            return false;
        }
    }
    if (summed && !FindRunSumFields(*c)) return false;
    FRunsSummed = summed;
    // Summed columns are read from the run, not from an inner row (nor is
    // an inner join's key, shown from the driving row).
    if (FRunsSummed && (!keyShown || FJoinType == ajtInner)) FLookUpPlaces = false;
    if (FPairFilterTable) {
        ICVXRecordCondition* filter = FPairFilterTable->ParentCheckedFilter();
        if (!filter) return false;
        FRunTests.push_back(filter);
    }
    if (FInnerOnTest) FRunTests.push_back(FInnerOnTest.get());
    ReadyRunKey(*local, *index);
    return true;
}

void TCVXAOJoin::ReadyRunKey(TCVXLocalCursor& Cursor, const TCVXIndexDef& Index) {
    FRunTable = Cursor.TableData;
    FRunKey.SetZeroKeyRecordBuffer(Cursor.RecordBufferSize);
    FRunKey.Condition = scEqual;
    FRunKey.IndexID = Index.ObjectID;
    FRunKey.KeyFieldCount = 1;
}

namespace {
// Runs are looked for near the last key's leaf only where the keys have
// risen for a while (a key range read as stored): a look there first costs
// a third of a descent, in vain for keys in no order, half of which rise too.
constexpr std::int32_t kRisingKeysToLookNear = 3;
}  // namespace

std::uint32_t TCVXAOJoin::CountInnerRun(std::int64_t Key) {
    if (FRunKnown && Key == FRunLastKey) return FRunLastCount;
    FRisingKeys = FRunKnown && Key > FRunLastKey ? FRisingKeys + 1 : 0;
    const bool near = FRisingKeys >= kRisingKeysToLookNear;
    std::fill(FRunLastSums.begin(), FRunLastSums.end(), TRunSum{});
    TCVXCursor& c = *FRightAO->ResultDataset()->Handle();
    const std::int32_t fieldNo = FInnerKeyFieldNos.front();
    std::int64_t low = 0, high = 0;
    std::int64_t count = 0;
    // A key outside the range of the inner column's type equals none of its values.
    if (GetIntegerTypeRange(c.FieldDefs.GetDef(fieldNo).BaseFieldType, low, high) && Key >= low && Key <= high) {
        // The key goes into the search record as the column's own integer
        // (a variant's cast costs more than the descent's compare of it).
        auto* keyRecord = static_cast<std::uint8_t*>(FRunKey.KeyRecordBuffer);
        const TCVXFieldDef& keyDef = c.FieldDefs.GetDef(fieldNo);
        std::uint8_t bytes[8];
        const std::int32_t width = WriteIntegerField(keyDef.BaseFieldType, bytes, Key);
        if (width > 0 && width == keyDef.MemoryDataSize) {
            std::memcpy(keyRecord + keyDef.MemoryOffset, bytes, static_cast<std::size_t>(width));
            SetFieldNull(keyRecord, fieldNo, false);
        } else {
            TCVXVariant value;
            value.SetAsInt64(Key);
            c.SetFieldValue(value, fieldNo, true, keyRecord);
        }
        // The summed columns of each counted row, read from its record.
        const TCVXTableData::TRunRecordVisit sum = [&](const std::uint8_t* Record) {
            for (std::size_t k = 0; k < FRunSumFieldNos.size(); ++k) {
                const std::int32_t no = FRunSumFieldNos[k];
                if (IsFieldNull(Record, no)) continue;
                const TCVXFieldDef& def = c.FieldDefs.GetDef(no);
                TRunSum& s = FRunLastSums[k];
                ++s.Count;
                // Wrapping in 64 bits as SUM's own additions do (the order of
                // the additions then changes nothing).
                s.Sum = static_cast<std::int64_t>(
                    static_cast<std::uint64_t>(s.Sum) +
                    static_cast<std::uint64_t>(ReadIntegerField(def.BaseFieldType, Record + def.MemoryOffset)));
            }
        };
        count = FRunTable->CountKeyRunMatches(c, FRunKey, near, FRunTests, FRunIDs, &FRunFirst,
                                              FRunsSummed ? &sum : nullptr);
        if (count < 0 || count > INT32_MAX)
            throw ECVXException(10328, "Cannot count the rows of %s", {FRightAO->TableName()});
    }
    FRunKnown = true;
    FRunLastKey = Key;
    FRunLastCount = static_cast<std::uint32_t>(count);
    return FRunLastCount;
}

void TCVXAOJoin::TakeCountedRun() {
    FLookUpRowsLeft = CountInnerRun(FLookUpKey);
    // One row stands for the whole run.
    if (FRunsSummed) FLookUpRowsLeft = std::min<std::uint32_t>(FLookUpRowsLeft, 1);
    if (!FLookUpPlaces || FRowsOnlyCounted || FLookUpRowsLeft == 0) return;
    FLookUpBookmark.resize(sizeof FRunFirst);
    std::memcpy(FLookUpBookmark.data(), &FRunFirst, sizeof FRunFirst);
    FRightAO->ResultDataset()->GotoBookmark(FLookUpBookmark);
}

bool TCVXAOJoin::CanListInnerRuns() {
    if ((FJoinType != ajtInner && FJoinType != ajtLeftOuter) || FFields2.ItemCount() != 1 || !IntegerJoinKeys() ||
        !FRightAO->IsAOTable() || FRightAO->DistinctApplied())
        return false;
    // An inner join that reads nothing of the inner rows stays on each run's
    // first row (FRunRowsUnread), which costs less than going to every row.
    if (InnerRowsUnread(*FRightAO, FFields2)) return false;
    // A table other processes write lists no runs (its rows would be kept
    // in memory instead, all of them): its keys are sought.
    const TCVXDatabase* database = static_cast<TCVXAOTable&>(*FRightAO).Database();
    if (database && database->MultiUser) return false;
    return InnerKeyRunIndex() != nullptr;
}

void TCVXAOJoin::ListInnerRunsInstead() {
    LookUpInnerByRuns();
    FListedRuns = true;
}

bool TCVXAOJoin::StartListedRuns() {
    FInnerTestsJudged = false;
    FRunIDs.clear();
    FRunAt = 0;
    FRunListed = false;
    FRisingKeys = 0;
    TCVXTable* table = FRightAO->ResultDataset();
    TCVXCursor* c = table && table->Active() ? table->Handle() : nullptr;
    auto* local = dynamic_cast<TCVXLocalCursor*>(c);
    const TCVXIndexDef* index = InnerKeyRunIndex();
    if (!local || !local->TableData || !index || FInnerKeyTable != table || FInnerKeyFieldNos.size() != 1 ||
        !local->TableData->CountsKeyRuns(*c) || (FPairFilterTable && !FPairFilterTable->FilterCheckedByParent()))
        return false;
    const TCVXFieldDef& keyDef = c->FieldDefs.GetDef(FInnerKeyFieldNos.front());
    std::uint8_t bytes[8];
    if (WriteIntegerField(keyDef.BaseFieldType, bytes, 0) != keyDef.MemoryDataSize) return false;
    // The inner table's filter and a LEFT join's ON part on it are judged
    // as the run is listed (from the records' stored bytes where they
    // settle it): the rows they drop are never gone to.
    FRunTests.clear();
    if (FPairFilterTable) FRunTests.push_back(FPairFilterTable->ParentCheckedFilter());
    if (FInnerOnTest) FRunTests.push_back(FInnerOnTest.get());
    FInnerTestsJudged = true;
    ReadyRunKey(*local, *index);
    return true;
}

void TCVXAOJoin::ListInnerRun(std::int64_t Key) {
    FRunAt = 0;
    // The driving key of the row before: its run as listed then.
    if (FRunListed && Key == FRunListedKey) return;
    FRisingKeys = FRunListed && Key > FRunListedKey ? FRisingKeys + 1 : 0;
    const bool near = FRisingKeys >= kRisingKeysToLookNear;
    FRunListed = false;
    FRunIDs.clear();
    TCVXCursor& c = *FRightAO->ResultDataset()->Handle();
    const std::int32_t fieldNo = FInnerKeyFieldNos.front();
    const TCVXFieldDef& keyDef = c.FieldDefs.GetDef(fieldNo);
    std::int64_t low = 0, high = 0;
    // A key outside the range of the inner column's type equals none of its values.
    if (!GetIntegerTypeRange(keyDef.BaseFieldType, low, high) || Key < low || Key > high) return;
    auto* keyRecord = static_cast<std::uint8_t*>(FRunKey.KeyRecordBuffer);
    WriteIntegerField(keyDef.BaseFieldType, keyRecord + keyDef.MemoryOffset, Key);
    SetFieldNull(keyRecord, fieldNo, false);
    if (!FRunTable->KeyRunRecordIDs(c, FRunKey, near, FRunTests, FRunIDs))
        throw ECVXException(10328, "Cannot read the rows of %s", {FRightAO->TableName()});
    FRunListed = true;
    FRunListedKey = Key;
}

bool TCVXAOJoin::NextDrivingRow(bool First) {
    FDrivingRowNo = First ? 0 : FDrivingRowNo + 1;
    if (!FMatchedDrivingOnly) {
        if (First)
            FLeftAO->First();
        else
            FLeftAO->Next();
        return !FLeftAO->Eof();
    }
    if (!First) ++FMatchedDrivingAt;
    if (FMatchedDrivingAt >= FMatchedDriving.size()) return false;
    const TCVXPageItemID& id = FMatchedDriving[FMatchedDrivingAt];
    FMatchedDrivingBookmark.resize(sizeof id);
    std::memcpy(FMatchedDrivingBookmark.data(), &id, sizeof id);
    FLeftAO->ResultDataset()->GotoBookmark(FMatchedDrivingBookmark);
    return true;
}

}  // namespace dbengine
