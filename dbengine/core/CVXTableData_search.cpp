// The search of a table object: records of a restricted view, Locate and
// FindKey, and the record bitmap that keeps a view's visible records.
//
// A search gathers its conditions (the key of FindKey, the search, filter and
// SQL filter expressions, the range and the DISTINCT step) into scan
// conditions, lets the expressions add key conditions of their own, merges
// the key conditions per index and chooses by estimated pages read between a
// scan in the cursor's order and an index range scan:
//  - an equality on a unique single-column index (or on an autoinc column) is
//    taken alone, as is a single condition on the cursor's active index;
//  - otherwise a candidate (one condition, or two on the same index forming a
//    range) costs n*e/P pages for n entries of e bytes on pages of P bytes,
//    plus n*R/P when records of R bytes must be read (a condition is left to
//    check, a record filter is set, or the index is not the cursor's), plus
//    another n*e/P when the index is not the cursor's. It must be cheaper than
//    the table's record count and than a full scan from the cursor on;
//  - when no single range is chosen, an OR or IN list over indexed columns
//    may still be read as a union of ranges, one per value or branch, in
//    record order: the same costs, summed, with eight more entries and
//    records for each descent (a value of a unique single-column index
//    counts as one record without a descent to count its entries; the
//    entries of another equality are counted by listing them where one
//    descent finds them all, and the walk takes them from that list; the
//    next value of a list is first sought on the leaf of the one before).
//    A union of key equalities on whole-number columns that is the whole
//    filter holds exactly the records it accepts: they are not read.
// Every record the search reads is counted in SearchRecordReads.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <span>

#include "dbengine/core/CVXDatabaseData.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXRecordBitmap.h"
#include "dbengine/core/CVXRecordBuffer.h"
#include "dbengine/core/CVXScanPlanner.h"
#include "dbengine/core/CVXSession.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/storage/CVXExactCast.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

namespace {

// A condition with no expression of its own, in the scan array: the array
// only knows expressions, so such a condition stands there as an expression
// that gives no index conditions.
class TPlainConditionExpression : public ICVXExpression {
public:
    void CreateIndexScanConditions(TCVXScanSearchConditionArray&, TCVXIndexDefs&, std::int32_t) override {}
    bool ExtendMultiFieldIndexCondition(TCVXScanSearchCondition&, TCVXIndexDefs&) override { return false; }
    void RemoveExtractedNodes(TCVXScanSearchConditionArray&, std::int32_t, std::int32_t) override {}
    void AddNode(void*) override {}
};

constexpr std::int32_t NoCondition = -1;

// The one condition of an interval that is a whole-key equality with a key, else nullptr.
const TCVXScanSearchCondition* SoleEquality(const TCVXScanSearchConditionArray& Interval) {
    if (Interval.Count() != 1) return nullptr;
    const TCVXScanSearchCondition& c = const_cast<TCVXScanSearchConditionArray&>(Interval).Items(0);
    if (c.Condition != scEqual || c.PartialCompare || c.Expression || !c.KeyRecordBuffer) return nullptr;
    return &c;
}

// Whether interval No is an equality, as is the interval before it on the
// same index (the next value of an IN list, as a rule).
bool FollowsEquality(const std::vector<std::unique_ptr<TCVXScanSearchConditionArray>>& Intervals, std::size_t No) {
    return No > 0 && No < Intervals.size() && SoleEquality(*Intervals[No]) && SoleEquality(*Intervals[No - 1]) &&
           Intervals[No]->Items(0).IndexID == Intervals[No - 1]->Items(0).IndexID;
}

}  // namespace

// One run of FindMatchingRecord.
class TCVXTableSearch {
public:
    TCVXTableSearch(TCVXTableData& Table, TCVXCursor& Cursor, bool GoForward, bool Restart)
        : T(Table),
          C(Cursor),
          RM(Table.CheckedRecordManager(10015)),
          SessionID(Table.CursorSession(&Cursor)),
          GoForward(GoForward),
          Restart(Restart) {}

    // WeighIndexes false: no key conditions are made from the record
    // conditions (the search will not choose an index; the record
    // conditions test everything themselves).
    bool Collect(ICVXRecordCondition* SearchExpression, const TCVXScanSearchCondition* KeyCondition,
                 bool WeighIndexes = true);
    bool Merge();
    void Choose();
    void ChooseUnion();
    bool Run(bool FillBitmap, TCVXRecordBitmap* Bitmap, TCVXPageItemID& RecordID);
    // Runs Scan (returning bool) once Choose and ChooseUnion have chosen, with
    // the chosen conditions taken out of their expressions meanwhile.
    template <class F>
    bool WithChosenConditions(F&& Scan);
    // The record ids of the view of a cursor in record order whose search is
    // one index range (an equality, a bound, or two bounds on one index), in
    // the order its record bitmap gives them, appended to RecordIDs. False
    // (nothing appended) when the search is of another kind.
    // Key, when given, is one more condition of the view.
    static bool IndexRangeView(TCVXTableData& Table, TCVXCursor& Cursor, std::vector<TCVXPageItemID>& RecordIDs,
                               const TCVXScanSearchCondition* Key = nullptr);
    // Instead of Choose: the merged key conditions on index IndexID (one, or
    // two side by side that bound a range), the one a walk in its direction
    // starts from first. False (none chosen) when there is none.
    bool ChooseOnIndex(std::int32_t IndexID);
    // The approximate number of records the chosen range holds (Choose's
    // estimate); -1 when none is chosen.
    std::int64_t ChosenRangeRecords();
    // Hands the record ids of the chosen range to Visit in its direction,
    // while Visit answers True.
    template <class F>
    void WalkChosenRange(F&& Visit);
    // Hands the keys and record ids of the chosen range's entries to Visit
    // in its direction, leaf by leaf, while Visit answers True. False
    // (nothing visited) where the index does not walk a range so.
    bool WalkChosenRangeEntries(const TCVXIndex::TEntryVisit& Visit);
    bool ChoseUnion() const { return !FUnion.empty(); }
    // Set before Choose when the search fills a whole view's bitmap in
    // record order from the range it chooses: an equality is then counted
    // by listing its run where one descent finds it all, and the scan takes
    // the run from that list instead of descending again.
    bool ListsWholeView = false;
    // The estimate Choose weighed its range by; -1 when it took a range uncounted.
    std::int64_t ChosenCount = -1;
    // The cost Choose weighed its range at (pages read); -1 when it took a
    // range unweighed, or none.
    double ChosenCost = -1;
    // Set when the search is a step of a view walked forward in stored order:
    // a search that stops in a run of equal keys of a one-column index
    // leaves the walk along it to the cursor (TCVXCursor::EqualRunWalk).
    bool SetsRunWalk = false;
    // Set when the search is the first step of such a walk (see KeySetScan).
    bool StartsWalk = false;

    TCVXScanSearchConditionArray Conditions;
    std::int32_t Start = NoCondition;
    std::int32_t End = NoCondition;

private:
    void AddKeyCondition(const TCVXScanSearchCondition& Condition);
    void AddRecordCondition(ICVXRecordCondition* Condition);
    ICVXRecordCondition* RecordConditionOf(const ICVXExpression* Expression) const;
    bool OthersLeftToCheck();
    bool IndexRangeRecords(std::vector<TCVXPageItemID>& RecordIDs);
    // The record ids of the chosen range as the index's leaves hold them
    // (none for an empty range). An equality whose run of equal entries ends
    // on the leaf its one descent lands on is listed by that descent. False
    // when the index cannot list the range.
    bool ListRange(TCVXIndex& Index, std::vector<TCVXPageItemID>& IDs);
    bool MustReadRecords(std::int32_t First, std::int32_t Second);
    // An equality with a key that is not NULL on a unique or primary index of
    // one column: at most one record holds it, so no descent need count them.
    bool KeyOfOneRecord(const TCVXScanSearchCondition& Condition, TCVXIndex& Index) const;
    void PrepareChecks();
    bool Matches(const std::uint8_t* RecordBuffer, const TCVXPageItemID& RecordID);
    ICVXRecordCondition::TStoredAnswer JudgeStored(const std::uint8_t* StoredRecord);
    TCVXIndex& Index(std::int32_t IndexID, std::int32_t NilCode);
    TCVXGetRecordResult Read(const TCVXPageItemID& RecordID, std::uint8_t* Buffer);
    // Whether record RecordID exists and Matches, judged on its stored bytes
    // where they settle it (the record is then not converted); otherwise it
    // is converted into Scratch and given to Matches.
    bool ReadMatches(const TCVXPageItemID& RecordID, std::uint8_t* Scratch);
    bool FullScan(bool FillBitmap, TCVXRecordBitmap* Bitmap, TCVXPageItemID& RecordID);
    bool ActiveIndexScan(bool FillBitmap, TCVXRecordBitmap* Bitmap, TCVXPageItemID& RecordID);
    bool PhysicalOrderScan(bool FillBitmap, TCVXRecordBitmap* Bitmap, TCVXPageItemID& RecordID);
    // Leaves the cursor the walk along the run of Key from the entry of
    // RecordID, where Place stands.
    void SetRunWalk(const TCVXScanSearchCondition& Key, std::unique_ptr<TCVXIndexSearchInfo> Place,
                    const TCVXPageItemID& RecordID);
    bool OtherIndexScan(bool FillBitmap, TCVXRecordBitmap* Bitmap, TCVXPageItemID& RecordID);
    bool UnionScan(bool FillBitmap, TCVXRecordBitmap* Bitmap, TCVXPageItemID& RecordID);
    // The whole view's bitmap from an index on the field of a key set part
    // of a record condition (ICVXRecordCondition::KeySetPart); False, with
    // nothing done, when no part and index serve (see ListKeySetRecordIDs).
    // ForWalk: the search is the first step of a walk, which may stop at
    // any row; only a set of keys few enough that seeking them all costs
    // about what the walk reads to its first row serves then.
    bool KeySetScan(TCVXRecordBitmap* Bitmap, bool ForWalk = false);
    void Show(TCVXRecordBitmap* Bitmap, const TCVXPageItemID& RecordID, const std::uint8_t* RecordBuffer);
    const TCVXScanSearchCondition* Chosen(std::int32_t No) const {
        return No == NoCondition ? nullptr : &const_cast<TCVXScanSearchConditionArray&>(Conditions).Items(No);
    }

    TCVXTableData& T;
    TCVXCursor& C;
    TCVXBaseRecordManager& RM;
    std::int32_t SessionID;
    bool GoForward;
    bool Restart;
    bool ReadRecords = true;
    std::vector<std::pair<ICVXExpression*, ICVXRecordCondition*>> FRecordConditions;
    std::vector<std::unique_ptr<TPlainConditionExpression>> FPlain;
    // What Matches tests, in condition order, gathered at its first call (the
    // conditions and the parts taken out of them stay as they are while the
    // search runs): a record condition to ask, or a key condition with its
    // index (looked up at its first use).
    struct TCheck {
        ICVXRecordCondition* Record = nullptr;
        const TCVXScanSearchCondition* Key = nullptr;
        TCVXIndex* KeyIndex = nullptr;
    };
    std::vector<TCheck> FChecks;
    bool FChecksReady = false;
    // The intervals ChooseUnion settled on; empty when it chose none.
    std::vector<std::unique_ptr<TCVXScanSearchConditionArray>> FUnion;
    // The record condition whose expression gave FUnion, when the intervals
    // hold exactly the records it accepts; else nullptr.
    ICVXRecordCondition* FUnionExactOf = nullptr;
    // Whether the records of FUnion need no reading to be judged: they are
    // exactly those FUnionExactOf accepts and nothing else is tested.
    bool UnionDecides();
    // Per interval of FUnion: the record ids of all its entries when the
    // descent that counted it found them (an equality whose run of keys ends
    // on the leaf the descent lands on), so that no second descent walks it.
    struct TListedInterval {
        bool Complete = false;
        std::vector<TCVXPageItemID> IDs;
    };
    std::vector<TListedInterval> FUnionIDs;
    // The run of the equality Choose chose, listed while it was weighed
    // (FStartListed), for ListRange.
    std::vector<TCVXPageItemID> FStartIDs;
    bool FStartListed = false;
    // Visits the record ids of interval No of the union in index order.
    template <class F>
    void ForEachUnionID(std::size_t No, F&& Visit);
    // Lists the entries of an interval that is one equality when one descent
    // finds them all (Listed complete then); False otherwise. Near: an
    // equality on the same index was listed just before (its key may well
    // lie on the same index leaf).
    bool ListEquality(const TCVXScanSearchConditionArray& Interval, TListedInterval& Listed, bool Near);
    // Lists all the entries of interval No of the union as the index's leaves
    // hold them (FindRecord's steps over the interval, each from the last,
    // cost about as much per entry as two descents); False where the index
    // does not list a range at once.
    bool ListUnionRange(std::size_t No);
    // The index of interval No of the union and its bounds, the lower one first.
    TCVXIndex& UnionIntervalBounds(std::size_t No, const TCVXScanSearchCondition*& Lower,
                                   const TCVXScanSearchCondition*& Upper);
};

TCVXIndex& TCVXTableSearch::Index(std::int32_t IndexID, std::int32_t NilCode) {
    if (!T.FIndexManager) throw ECVXException(NilCode, "Pointer is nil");
    return T.FIndexManager->OpenIndex(IndexID);
}

TCVXGetRecordResult TCVXTableSearch::Read(const TCVXPageItemID& RecordID, std::uint8_t* Buffer) {
    ++T.SearchRecordReads;
    ++T.SearchRecordConversions;
    return T.ReadRecord(SessionID, RecordID, Buffer);
}

bool TCVXTableSearch::ReadMatches(const TCVXPageItemID& RecordID, std::uint8_t* Scratch) {
    using TAnswer = ICVXRecordCondition::TStoredAnswer;
    TAnswer answer = TAnswer::Convert;
    const auto visit = [&](const std::uint8_t* Stored) {
        ++T.SearchRecordReads;
        ++T.RecordReads;
        answer = JudgeStored(Stored);
        if (answer != TAnswer::Convert) return;
        ++T.SearchRecordConversions;
        T.FFieldManager->DiskRecordBufferToMemRecordBuffer(Stored, Scratch);
    };
    // Handed over by reference: the lambda's captures are too large for
    // std::function's inline room, so passing it by value cost a heap
    // allocation and a free for every record read.
    const bool stored = RM.ReadStoredRecord(SessionID, RecordID, std::cref(visit));
    if (!stored) return Read(RecordID, Scratch) == grrOK && Matches(Scratch, RecordID);
    return answer == TAnswer::Yes || (answer == TAnswer::Convert && Matches(Scratch, RecordID));
}

void TCVXTableSearch::AddKeyCondition(const TCVXScanSearchCondition& Condition) {
    if (Condition.KeyRecordBufferSize > 0 || !Condition.KeyRecordBuffer) {
        Conditions.AddCondition(Condition);
        return;
    }
    // A key buffer of unstated size holds at least a memory record.
    TCVXScanSearchCondition sized(true);
    sized.Condition = Condition.Condition;
    sized.KeyRecordBuffer = Condition.KeyRecordBuffer;
    sized.KeyRecordBufferSize = RM.RecordBufferSize;
    sized.KeyFieldCount = Condition.KeyFieldCount;
    sized.IndexID = Condition.IndexID;
    sized.PartialCompare = Condition.PartialCompare;
    Conditions.AddCondition(sized);
}

void TCVXTableSearch::AddRecordCondition(ICVXRecordCondition* Condition) {
    if (!Condition) return;
    ICVXExpression* e = Condition->ScanExpression();
    if (!e) {
        FPlain.push_back(std::make_unique<TPlainConditionExpression>());
        e = FPlain.back().get();
    }
    FRecordConditions.emplace_back(e, Condition);
    Conditions.AddExpression(e);
}

ICVXRecordCondition* TCVXTableSearch::RecordConditionOf(const ICVXExpression* Expression) const {
    for (const auto& [e, c] : FRecordConditions)
        if (e == Expression) return c;
    return nullptr;
}

bool TCVXTableSearch::Collect(ICVXRecordCondition* SearchExpression, const TCVXScanSearchCondition* KeyCondition,
                              bool WeighIndexes) {
    if (KeyCondition) AddKeyCondition(*KeyCondition);
    AddRecordCondition(SearchExpression);
    AddRecordCondition(C.FilterExpression.get());
    AddRecordCondition(C.SQLFilterExpression);
    const std::int32_t keySize = C.KeyBufferSize > 0 ? C.KeyBufferSize : RM.RecordBufferSize;
    if (C.IsRangeApplied() && C.IsIndexApplied()) {
        for (const bool start : {true, false}) {
            const std::uint8_t* buffer = start ? C.RangeStartBuffer : C.RangeEndBuffer;
            if (!buffer) continue;
            TCVXScanSearchCondition bound(true);
            const bool exclusive = start ? C.RangeStartExclusive : C.RangeEndExclusive;
            bound.Condition = start ? (exclusive ? scGreater : scGreaterEqual) : (exclusive ? scLower : scLowerEqual);
            bound.KeyRecordBuffer = const_cast<std::uint8_t*>(buffer);
            bound.KeyRecordBufferSize = keySize;
            bound.KeyFieldCount = start ? C.RangeStartKeyFieldCount : C.RangeEndKeyFieldCount;
            bound.IndexID = C.IndexID;
            Conditions.AddCondition(bound);
        }
    }
    if (C.IsDistinctApplied() && C.IsIndexApplied() && C.DistinctRecordBuffer && !C.FirstPosition &&
        !C.LastPosition) {
        TCVXScanSearchCondition next(true);
        next.Condition = GoForward ? scGreater : scLower;
        next.KeyRecordBuffer = C.DistinctRecordBuffer;
        next.KeyRecordBufferSize = RM.RecordBufferSize;
        next.KeyFieldCount = C.DistinctFieldCount;
        next.IndexID = C.IndexID;
        Conditions.AddCondition(next);
    }
    if (T.FIndexManager && WeighIndexes)
        Conditions.CreateIndexScanConditionsFromExpressions(T.FIndexManager->IndexDefs(), SessionID);
    return true;
}

bool TCVXTableSearch::Merge() {
    return MergeScanConditions(Conditions, [this](std::int32_t IndexID, const void* Key1, const void* Key2,
                                                  std::int32_t FieldCount) {
        return Index(IndexID, 20058)
            .CompareRecordBuffersByIndex(static_cast<const std::uint8_t*>(Key1),
                                         static_cast<const std::uint8_t*>(Key2), FieldCount);
    });
}

// Whether a range scan over conditions First (and Second) must still read
// records: a record filter is set, or some other condition is left that is
// neither made from an expression nor an expression the range empties.
bool TCVXTableSearch::MustReadRecords(std::int32_t First, std::int32_t Second) {
    if (C.FilterRecord) return true;
    Conditions.ExtractChosenConditionsFromExpressions(First, Second);
    bool read = false;
    try {
        for (std::int32_t i = 0; i < Conditions.Count() && !read; ++i) {
            if (i == First || i == Second) continue;
            const TCVXScanSearchCondition& c = Conditions.Items(i);
            if (c.Expression) {
                const ICVXRecordCondition* rc = RecordConditionOf(c.Expression);
                read = !rc || !rc->IsEmpty();
            } else {
                read = !c.CreatedFromExpression;
            }
        }
    } catch (...) {
        Conditions.ReturnExtractedConditionsToExpressions(First, Second);
        throw;
    }
    Conditions.ReturnExtractedConditionsToExpressions(First, Second);
    return read;
}

void TCVXTableSearch::Choose() {
    Start = End = NoCondition;
    ChosenCount = -1;
    ChosenCost = -1;
    FStartListed = false;
    C.SearchedRangeRecords = -1;
    const TCVXFieldDefs& fields = T.FFieldManager->FieldDefs();
    const TCVXIndexDefs& indexDefs = T.FIndexManager ? T.FIndexManager->IndexDefs() : C.IndexDefs;
    // A DISTINCT view is read in its own index's order, where repeats sit side by
    // side; a range read through another index would bring them back apart.
    const bool ownOrderOnly = C.IsDistinctApplied();
    std::int32_t keyCount = 0, firstKey = NoCondition;
    for (std::int32_t i = 0; i < Conditions.Count(); ++i) {
        const TCVXScanSearchCondition& c = Conditions.Items(i);
        if (c.Expression) continue;
        ++keyCount;
        if (firstKey == NoCondition) firstKey = i;
        if (Start != NoCondition || c.Condition != scEqual) continue;
        if (ownOrderOnly && c.IndexID != C.IndexID) continue;
        const auto* def = dynamic_cast<const TCVXIndexDef*>(indexDefs.GetDefByObjectId(c.IndexID));
        if (!def || def->ColumnCount() != 1) continue;
        if (def->Unique || def->Primary) {
            Start = i;
            C.SearchedRangeRecords = 1;
            continue;
        }
        const TCVXFieldDef* field =
            fields.GetFieldDefByName(rtl::UnicodeToAnsi(def->GetIndexColumn(0).FieldName));
        if (field && IsAutoincAdvancedFieldType(field->AdvancedFieldType)) Start = i;
    }
    if (Start != NoCondition) return;
    if (keyCount == 1 && Conditions.Items(firstKey).IndexID == C.IndexID) {
        Start = firstKey;
        return;
    }
    if (keyCount == 0) return;

    const double records = static_cast<double>(RM.RecordCount);
    const double pageData = T.GetPageDataSize();
    const double recordSize = fields.GetDiskRecordBufferSize();
    double best = records, bestCount = -1;
    std::int32_t bestFirst = NoCondition, bestSecond = NoCondition;
    // The candidate whose run FStartIDs holds; a list is made in Listed first.
    std::int32_t listedFirst = NoCondition;
    std::vector<TCVXPageItemID> listed;
    if (pageData > 0) {
        for (std::int32_t i = 0; i < Conditions.Count(); ++i) {
            const TCVXScanSearchCondition& c = Conditions.Items(i);
            if (c.Expression) continue;
            if (ownOrderOnly && c.IndexID != C.IndexID) continue;
            std::int32_t second = NoCondition;
            if (i + 1 < Conditions.Count() && !Conditions.Items(i + 1).Expression &&
                Conditions.Items(i + 1).IndexID == c.IndexID)
                second = i + 1;
            TCVXIndex& index = Index(c.IndexID, 20058);
            ++T.PlannedRangeCounts;
            listed.clear();
            // Only the one candidate is listed: a run listed for a candidate
            // another one beats would be read for nothing.
            const bool isListed = ListsWholeView && keyCount == 1 && second == NoCondition &&
                                  c.Condition == scEqual && !c.PartialCompare && c.KeyRecordBuffer &&
                                  index.IndexDef().ColumnCount() == 1 &&
                                  index.EqualRunRecordIDs(SessionID, c, RM.TableState, false, listed);
            const double n = isListed ? static_cast<double>(listed.size())
                                      : static_cast<double>(index.GetApproxRangeRecordCount(
                                            SessionID, RM.RecordCount, &c,
                                            second == NoCondition ? nullptr : &Conditions.Items(second)));
            const double entry = index.GetIndexEntrySize();
            const bool ownIndex = c.IndexID == C.IndexID;
            double cost = n * entry / pageData;
            if (!ownIndex || MustReadRecords(i, second)) cost += n * recordSize / pageData;
            if (!ownIndex) cost += n * entry / pageData;
            if (cost < best) {
                best = cost;
                bestFirst = i;
                bestSecond = second;
                bestCount = n;
                listedFirst = isListed ? i : NoCondition;
                if (isListed) FStartIDs.swap(listed);
            }
            if (second != NoCondition) i = second;
        }
    }
    if (bestFirst != NoCondition) {
        // A scan from the cursor on may still be cheaper.
        double remaining = records;
        if (!Restart && !C.FirstPosition && !C.LastPosition)
            remaining = records - static_cast<double>(RM.GetApproximateRecNo(SessionID, C.CurrentRecordID));
        const double full = C.IsIndexApplied() ? remaining : remaining * recordSize / pageData;
        if (full < best) bestFirst = bestSecond = NoCondition;
    }
    Start = bestFirst;
    End = bestSecond;
    FStartListed = Start != NoCondition && Start == listedFirst;
    if (Start != NoCondition) {
        ChosenCount = static_cast<std::int64_t>(bestCount);
        ChosenCost = best;
    }
    C.SearchedRangeRecords = ChosenCount;
    if (Start != NoCondition && End != NoCondition) {
        // The lower bound starts a forward scan, the upper one a backward scan.
        TCVXIndex& index = Index(Conditions.Items(Start).IndexID, 20273);
        const bool startIsLower = index.CompareConditions(Conditions.Items(Start), Conditions.Items(End)) < 0;
        if (startIsLower != GoForward) std::swap(Start, End);
    }
}

void TCVXTableSearch::ChooseUnion() {
    FUnion.clear();
    FUnionIDs.clear();
    FUnionExactOf = nullptr;
    // The union is read in record order, which a view in an index's order
    // (or one keeping distinct keys) does not follow. A range Choose took
    // gives way to a union that reads fewer pages (a few keys of an IN list
    // beside a wide range of another index); one taken unweighed stays.
    if ((Start != NoCondition && ChosenCost < 0) || !T.FIndexManager || C.IsIndexApplied() || C.IsDistinctApplied())
        return;
    // The costs are weighed only once a condition offers intervals (most offer none).
    double pageData = 0, recordSize = 0, limit = 0;
    bool weighed = false;
    const auto weigh = [&] {
        weighed = true;
        pageData = T.GetPageDataSize();
        if (pageData <= 0) return false;
        const double records = static_cast<double>(RM.RecordCount);
        recordSize = T.FFieldManager->FieldDefs().GetDiskRecordBufferSize();
        double remaining = records;
        if (!Restart && !C.FirstPosition && !C.LastPosition)
            remaining = records - static_cast<double>(RM.GetApproximateRecNo(SessionID, C.CurrentRecordID));
        limit = std::min(records, remaining * recordSize / pageData);
        if (Start != NoCondition) limit = std::min(limit, ChosenCost);
        return true;
    };
    // The entry size of each index met (finding its columns' definitions by name is not free).
    std::vector<std::pair<std::int32_t, double>> entrySizes;
    const auto entrySize = [&](std::int32_t IndexID, TCVXIndex& Index) {
        for (const auto& [id, size] : entrySizes)
            if (id == IndexID) return size;
        entrySizes.emplace_back(IndexID, static_cast<double>(Index.GetIndexEntrySize()));
        return entrySizes.back().second;
    };
    for (const auto& [expression, condition] : FRecordConditions) {
        std::vector<std::unique_ptr<TCVXScanSearchConditionArray>> intervals;
        if (!expression->CreateIndexUnionConditions(T.FIndexManager->IndexDefs(), SessionID, intervals)) continue;
        if (!weighed && !weigh()) return;
        if (pageData <= 0) return;
        std::vector<TListedInterval> listed(intervals.size());
        double cost = 0;
        for (std::size_t i = 0; i < intervals.size(); ++i) {
            const TCVXScanSearchCondition& first = intervals[i]->Items(0);
            const TCVXScanSearchCondition* second = intervals[i]->Count() > 1 ? &intervals[i]->Items(1) : nullptr;
            TCVXIndex& index = Index(first.IndexID, 20058);
            double n = 1;
            if (KeyOfOneRecord(first, index)) {
                // One record at most, found when the union is walked.
            } else if (ListEquality(*intervals[i], listed[i], FollowsEquality(intervals, i))) {
                // Counted by listing its entries: the walk reads them from the list.
                ++T.PlannedRangeCounts;
                n = static_cast<double>(listed[i].IDs.size());
            } else {
                ++T.PlannedRangeCounts;
                n = static_cast<double>(index.GetApproxRangeRecordCount(SessionID, RM.RecordCount, &first, second));
            }
            // A descent to the interval costs about as much as reading a few entries and their records.
            cost += (n + 8) * (entrySize(first.IndexID, index) + recordSize) / pageData;
            if (cost >= limit) break;
        }
        if (!intervals.empty() && cost < limit) {
            // The range's condition is judged on each record of the union instead.
            Start = End = NoCondition;
            ChosenCount = -1;
            ChosenCost = -1;
            FStartListed = false;
            FStartIDs.clear();
            C.SearchedRangeRecords = -1;
            FUnion = std::move(intervals);
            FUnionIDs = std::move(listed);
            if (expression->UnionConditionsExact()) FUnionExactOf = condition;
            return;
        }
    }
}

bool TCVXTableSearch::KeyOfOneRecord(const TCVXScanSearchCondition& Condition, TCVXIndex& Index) const {
    if (Condition.Expression || Condition.Condition != scEqual || Condition.PartialCompare ||
        Condition.KeyFieldCount != 1 || !Condition.KeyRecordBuffer || !T.FIndexManager)
        return false;
    const auto* def = dynamic_cast<const TCVXIndexDef*>(T.FIndexManager->IndexDefs().GetDefByObjectId(Condition.IndexID));
    if (!def || def->ColumnCount() != 1 || !(def->Unique || def->Primary)) return false;
    // NULL keys may repeat in a unique index. The open index knows its key's
    // field (one bit of its mask, unless the field is past the mask's last
    // bit); only then is the field looked up by name.
    const std::uint64_t mask = Index.KeyFieldMask();
    constexpr std::uint64_t kLastBit = std::uint64_t{1} << 63;
    const std::int32_t field =
        std::popcount(mask) == 1 && mask != kLastBit
            ? std::countr_zero(mask)
            : T.FFieldManager->FieldDefs().GetDefNumberByName(rtl::UnicodeToAnsi(def->GetIndexColumn(0).FieldName));
    return field >= 0 && !IsFieldNull(static_cast<const std::uint8_t*>(Condition.KeyRecordBuffer), field);
}

void TCVXTableSearch::PrepareChecks() {
    if (FChecksReady) return;
    for (std::int32_t i = 0; i < Conditions.Count(); ++i) {
        if (i == Start || i == End) continue;
        const TCVXScanSearchCondition& c = Conditions.Items(i);
        if (c.Expression) {
            ICVXRecordCondition* rc = RecordConditionOf(c.Expression);
            if (rc && !rc->IsEmpty()) FChecks.push_back({rc, nullptr, nullptr});
        } else {
            FChecks.push_back({nullptr, &c, nullptr});
        }
    }
    FChecksReady = true;
}

bool TCVXTableSearch::Matches(const std::uint8_t* RecordBuffer, const TCVXPageItemID& RecordID) {
    const TCVXFieldDefs& fields = T.FFieldManager->FieldDefs();
    PrepareChecks();
    for (TCheck& check : FChecks) {
        if (check.Record) {
            if (!check.Record->Matches(fields, RecordBuffer)) return false;
            continue;
        }
        const TCVXScanSearchCondition& c = *check.Key;
        if (!check.KeyIndex) check.KeyIndex = &Index(c.IndexID, 20058);
        const int cmp = check.KeyIndex->CompareRecordBuffersByIndex(
            RecordBuffer, static_cast<const std::uint8_t*>(c.KeyRecordBuffer), c.KeyFieldCount);
        if (!SearchConditionHolds(c.Condition, cmp)) return false;
    }
    if (C.FilterRecord) {
        // The callback sees the record in the cursor's layout, with its id as bookmark.
        const std::int32_t size = std::max(C.RecordBufferSize, RM.RecordBufferSize);
        TCVXRecordBuffer copy(size);
        std::memcpy(copy.Data(), RecordBuffer, static_cast<std::size_t>(RM.RecordBufferSize));
        if (C.BookmarkOffset > 0 && C.BookmarkOffset + 6 <= size)
            std::memcpy(copy.Data() + C.BookmarkOffset, &RecordID, 6);
        bool keep = false;
        try {
            keep = C.FilterRecord(copy.Data(), C.Dataset);
        } catch (...) {
            T.ClearBlobsCacheInRecordBuffer(copy.Data());
            throw;
        }
        T.ClearBlobsCacheInRecordBuffer(copy.Data());
        if (!keep) return false;
    }
    return true;
}

// What Matches would answer, as far as the stored record settles it: the
// checks are asked in Matches' order, so a No is only given where Matches
// would stop with False before any check that could throw; a key check or
// the record filter needs the converted record.
ICVXRecordCondition::TStoredAnswer TCVXTableSearch::JudgeStored(const std::uint8_t* StoredRecord) {
    using TAnswer = ICVXRecordCondition::TStoredAnswer;
    PrepareChecks();
    const TCVXFieldDefs& fields = T.FFieldManager->FieldDefs();
    for (const TCheck& check : FChecks) {
        if (!check.Record) return TAnswer::Convert;
        const TAnswer answer = check.Record->MatchesStored(fields, StoredRecord);
        if (answer != TAnswer::Yes) return answer;
    }
    return C.FilterRecord ? TAnswer::Convert : TAnswer::Yes;
}

void TCVXTableSearch::Show(TCVXRecordBitmap* Bitmap, const TCVXPageItemID& RecordID,
                           const std::uint8_t* RecordBuffer) {
    if (!Bitmap) return;
    if (!Bitmap->IndexBased()) {
        Bitmap->ShowRecord(RecordID);
        return;
    }
    TCVXIndex& index = Index(C.IndexID, 10380);
    std::unique_ptr<TCVXIndexPosition> position = index.CreateIndexPosition();
    if (index.GetIndexPosition(SessionID, RecordID, RecordBuffer, *position)) Bitmap->ShowRecord(C.IndexID, *position);
}

bool TCVXTableSearch::Run(bool FillBitmap, TCVXRecordBitmap* Bitmap, TCVXPageItemID& RecordID) {
    for (const std::int32_t no : {Start, End})
        if (no != NoCondition && (no < 0 || no >= Conditions.Count()))
            throw ECVXException(10382, "Invalid condition number = %d, count = %d", {no, Conditions.Count()});
    if (!FUnion.empty()) return UnionScan(FillBitmap, Bitmap, RecordID);
    if (Start == NoCondition && FillBitmap && KeySetScan(Bitmap)) return false;
    // A walk from the first record through a filter that holds an indexed
    // column to a few keys marks their records first and steps through the
    // marks: the scan would read every record to find them.
    if (Start == NoCondition && StartsWalk && Bitmap && KeySetScan(Bitmap, true))
        return T.FindInBitmap(C, *Bitmap, RecordID, GoForward, Restart);
    if (Start == NoCondition) return FullScan(FillBitmap, Bitmap, RecordID);
    // Records in range are read only when something is left to check; the
    // scan on another index than the cursor's reads them for their position.
    ReadRecords = OthersLeftToCheck();
    if (Conditions.Items(Start).IndexID == C.IndexID) return ActiveIndexScan(FillBitmap, Bitmap, RecordID);
    if (!C.IsIndexApplied()) return PhysicalOrderScan(FillBitmap, Bitmap, RecordID);
    return OtherIndexScan(FillBitmap, Bitmap, RecordID);
}

bool TCVXTableSearch::OthersLeftToCheck() {
    if (C.FilterRecord) return true;
    for (std::int32_t i = 0; i < Conditions.Count(); ++i) {
        if (i == Start || i == End) continue;
        const TCVXScanSearchCondition& c = Conditions.Items(i);
        const ICVXRecordCondition* rc = c.Expression ? RecordConditionOf(c.Expression) : nullptr;
        if (!c.Expression || !rc || !rc->IsEmpty()) return true;
    }
    return false;
}

bool TCVXTableSearch::ListRange(TCVXIndex& Index, std::vector<TCVXPageItemID>& IDs) {
    if (FStartListed) {
        IDs.insert(IDs.end(), FStartIDs.begin(), FStartIDs.end());
        return true;
    }
    const TCVXScanSearchCondition& start = Conditions.Items(Start);
    if (start.Condition == scEqual && !start.PartialCompare && (End == NoCondition || End == Start) &&
        Index.EqualRunRecordIDs(SessionID, start, RM.TableState, KeyOfOneRecord(start, Index), IDs))
        return true;
    return Index.RangeRecordIDs(SessionID, start, Chosen(End), IDs);
}

namespace {

// The lists IndexRangeRecords works in, kept between its calls on a thread:
// a ranged statement run again and again (each UPDATE of a key range) grew
// three lists from nothing at every run. A call made while another one holds
// them (none does today) makes lists of its own; lists grown past a bound
// are not kept, so one very large range does not hold its memory for good.
struct TRangeLists {
    std::vector<TCVXPageItemID> IDs;
    std::vector<std::uint64_t> Keys, Spare;
};
thread_local std::unique_ptr<TRangeLists> SpareRangeLists;

class TBorrowedRangeLists {
public:
    TBorrowedRangeLists() : FLists(std::move(SpareRangeLists)) {
        if (!FLists) FLists = std::make_unique<TRangeLists>();
    }
    ~TBorrowedRangeLists() {
        constexpr std::size_t KeptEntries = std::size_t{1} << 16;
        if (SpareRangeLists || FLists->IDs.capacity() > KeptEntries || FLists->Keys.capacity() > KeptEntries ||
            FLists->Spare.capacity() > KeptEntries)
            return;
        FLists->IDs.clear();
        FLists->Keys.clear();
        FLists->Spare.clear();
        SpareRangeLists = std::move(FLists);
    }
    TBorrowedRangeLists(const TBorrowedRangeLists&) = delete;
    TBorrowedRangeLists& operator=(const TBorrowedRangeLists&) = delete;
    TRangeLists& operator*() const { return *FLists; }

private:
    std::unique_ptr<TRangeLists> FLists;
};

}  // namespace

bool TCVXTableSearch::IndexRangeRecords(std::vector<TCVXPageItemID>& RecordIDs) {
    if (!FUnion.empty() || Start == NoCondition || C.IsIndexApplied()) return false;
    const TCVXScanSearchCondition& start = Conditions.Items(Start);
    if (start.Expression) return false;
    const TBorrowedRangeLists lists;
    std::vector<TCVXPageItemID>& ids = (*lists).IDs;
    if (!ListRange(Index(start.IndexID, 10380), ids)) return false;
    if (ids.empty()) return true;
    if (OthersLeftToCheck()) {
        // Judged on the stored bytes where they settle it, as a range view's count judges them.
        TCVXRecordBuffer scratch(RM.RecordBufferSize);
        TCVXHeldRecordReads held(RM);
        std::erase_if(ids, [&](const TCVXPageItemID& Id) { return !ReadMatches(Id, scratch.Data()); });
    }
    // The view's order is its bitmap's. Each bit number above the id's place
    // in the list makes one whole number to sort, a long list by its digits
    // (sorting pairs of 16 bytes through a comparison cost a ranged UPDATE
    // of 1,000 scattered rows about as much as listing them from the index).
    constexpr int PlaceBits = 24;
    std::vector<std::uint64_t>& keys = (*lists).Keys;
    keys.resize(ids.size());
    bool packed = ids.size() < (std::size_t{1} << PlaceBits);
    for (std::size_t i = 0; i < ids.size() && packed; ++i) {
        const std::int64_t bit = T.RecordIDToBitNo(ids[i]);
        packed = bit >= 0 && bit < (std::int64_t{1} << (63 - PlaceBits));
        keys[i] = static_cast<std::uint64_t>(bit) << PlaceBits | i;
    }
    if (packed && keys.size() < 256) {
        std::sort(keys.begin(), keys.end());
    } else if (packed && !std::is_sorted(keys.begin(), keys.end())) {
        // By bit number, 11 bits a pass from the lowest (each pass keeps the
        // order of the last among equal digits), over the bits the largest
        // bit number has.
        const std::uint64_t top = *std::max_element(keys.begin(), keys.end()) >> PlaceBits;
        std::vector<std::uint64_t>& spare = (*lists).Spare;
        spare.resize(keys.size());
        for (int shift = PlaceBits; shift == PlaceBits || (top >> (shift - PlaceBits)) != 0; shift += 11) {
            std::uint32_t counts[2049] = {};
            for (const std::uint64_t key : keys) ++counts[(key >> shift & 2047) + 1];
            for (std::size_t d = 1; d < 2049; ++d) counts[d] += counts[d - 1];
            for (const std::uint64_t key : keys) spare[counts[key >> shift & 2047]++] = key;
            keys.swap(spare);
        }
    }
    if (packed) {
        RecordIDs.reserve(RecordIDs.size() + keys.size());
        for (const std::uint64_t key : keys) RecordIDs.push_back(ids[key & ((std::uint64_t{1} << PlaceBits) - 1)]);
        return true;
    }
    std::vector<std::pair<std::int64_t, TCVXPageItemID>> ordered;
    ordered.reserve(ids.size());
    for (const TCVXPageItemID& id : ids) ordered.emplace_back(T.RecordIDToBitNo(id), id);
    std::sort(ordered.begin(), ordered.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    for (const auto& [bit, id] : ordered) RecordIDs.push_back(id);
    return true;
}

template <class F>
bool TCVXTableSearch::WithChosenConditions(F&& Scan) {
    Conditions.RemoveUnusedConditionsCreatedFromExpressions(Start, End);
    Conditions.ExtractChosenConditionsFromExpressions(Start, End);
    bool result = false;
    try {
        result = Scan();
    } catch (...) {
        Conditions.ReturnExtractedConditionsToExpressions(Start, End);
        throw;
    }
    Conditions.ReturnExtractedConditionsToExpressions(Start, End);
    return result;
}

bool TCVXTableSearch::IndexRangeView(TCVXTableData& Table, TCVXCursor& Cursor, std::vector<TCVXPageItemID>& RecordIDs,
                                     const TCVXScanSearchCondition* Key) {
    TCVXTableSearch search(Table, Cursor, true, true);
    search.Collect(nullptr, Key);
    // No record can match: the view is empty.
    if (!search.Merge()) return true;
    search.Choose();
    search.ChooseUnion();
    return search.WithChosenConditions([&] { return search.IndexRangeRecords(RecordIDs); });
}

bool TCVXTableSearch::ChooseOnIndex(std::int32_t IndexID) {
    Start = End = NoCondition;
    FStartListed = false;
    for (std::int32_t i = 0; i < Conditions.Count() && Start == NoCondition; ++i) {
        const TCVXScanSearchCondition& c = Conditions.Items(i);
        if (c.Expression || c.IndexID != IndexID) continue;
        Start = i;
        if (i + 1 < Conditions.Count() && !Conditions.Items(i + 1).Expression &&
            Conditions.Items(i + 1).IndexID == IndexID)
            End = i + 1;
    }
    if (Start == NoCondition) return false;
    if (End != NoCondition) {
        TCVXIndex& index = Index(IndexID, 20273);
        const bool startIsLower = index.CompareConditions(Conditions.Items(Start), Conditions.Items(End)) < 0;
        if (startIsLower != GoForward) std::swap(Start, End);
    }
    return true;
}

std::int64_t TCVXTableSearch::ChosenRangeRecords() {
    if (Start == NoCondition) return -1;
    if (ChosenCount >= 0) return ChosenCount;
    const TCVXScanSearchCondition& start = Conditions.Items(Start);
    ++T.PlannedRangeCounts;
    return Index(start.IndexID, 20058).GetApproxRangeRecordCount(SessionID, RM.RecordCount, &start, Chosen(End));
}

template <class F>
void TCVXTableSearch::WalkChosenRange(F&& Visit) {
    // The range's ends found once and its entries read leaf by leaf: a step
    // of the search per record would cost about as much as the record's read.
    if (WalkChosenRangeEntries([&](const std::uint8_t*, const TCVXPageItemID& Id) { return Visit(Id); })) return;
    TCVXIndex& index = Index(Conditions.Items(Start).IndexID, 10380);
    std::unique_ptr<TCVXIndexSearchInfo> info = index.CreateSearchInfo();
    TCVXPageItemID id{-1, 0};
    for (bool first = true;
         index.FindRecord(SessionID, first, GoForward, Chosen(Start), Chosen(End), nullptr, id, *info); first = false)
        if (!Visit(id)) return;
}

bool TCVXTableSearch::WalkChosenRangeEntries(const TCVXIndex::TEntryVisit& Visit) {
    const TCVXScanSearchCondition* start = Chosen(Start);
    if (!start) return false;
    return Index(start->IndexID, 10380).WalkRangeEntries(SessionID, *start, Chosen(End), GoForward, Visit);
}

bool TCVXTableSearch::FullScan(bool FillBitmap, TCVXRecordBitmap* Bitmap, TCVXPageItemID& RecordID) {
    TCVXRecordBuffer scratch(RM.RecordBufferSize);
    TCVXIndexPositionCache positionCache;
    TCVXNavigationInfo nav;
    nav.IndexID = C.IndexID;
    nav.RecordBuffer = scratch.Data();
    if (Restart) {
        nav.FirstPosition = GoForward;
        nav.LastPosition = !GoForward;
    } else {
        nav.RecordID = C.CurrentRecordID;
        nav.FirstPosition = C.FirstPosition;
        nav.LastPosition = C.LastPosition;
    }
    const bool indexed = C.IsIndexApplied();
    if (indexed && !T.FIndexManager) throw ECVXException(10380, "Nil pointer occured");
    if (!indexed && GoForward) {
        // In physical order the store hands over the records a page at a time,
        // as they are stored where it can: only those the checks cannot judge
        // from the stored bytes are converted.
        using TAnswer = ICVXRecordCondition::TStoredAnswer;
        const TCVXBaseFieldManager& fieldManager = *T.FFieldManager;
        const bool positionOnly = !FillBitmap || !Bitmap || !Bitmap->IndexBased();
        bool found = false;
        // A matching record: marked (the walk goes on) or the one found (it stops).
        const auto take = [&] {
            if (FillBitmap) {
                Show(Bitmap, nav.RecordID, scratch.Data());
                return true;
            }
            RecordID = nav.RecordID;
            found = true;
            return false;
        };
        if (RM.ScanStoredForward(SessionID, nav, [&](const std::uint8_t* stored) {
                ++T.SearchRecordReads;
                ++T.RecordReads;
                ++T.StoredWalkReads;
                const TAnswer answer = JudgeStored(stored);
                if (answer == TAnswer::No) return true;
                if (answer == TAnswer::Convert || !positionOnly) {
                    if (answer == TAnswer::Convert) ++T.SearchRecordConversions;
                    fieldManager.DiskRecordBufferToMemRecordBuffer(stored, scratch.Data());
                    if (answer == TAnswer::Convert && !Matches(scratch.Data(), nav.RecordID)) return true;
                }
                return take();
            }))
            return found;
        RM.ScanForward(SessionID, nav, [&] {
            ++T.SearchRecordReads;
            ++T.RecordReads;
            if (!Matches(scratch.Data(), nav.RecordID)) return true;
            return take();
        });
        return found;
    }
    for (;;) {
        nav.GetRecordMode = GoForward ? grmNext : grmPrior;
        if (indexed)
            T.FIndexManager->GetRecordBuffer(SessionID, nav, &positionCache, RM.TableState);
        else
            RM.GetRecordBuffer(SessionID, nav);
        if (nav.GetRecordResult != grrOK) return false;
        ++T.SearchRecordReads;
        ++T.RecordReads;
        if (!Matches(scratch.Data(), nav.RecordID)) continue;
        if (FillBitmap) Show(Bitmap, nav.RecordID, scratch.Data());
        if (!FillBitmap) {
            RecordID = nav.RecordID;
            return true;
        }
    }
}

bool TCVXTableSearch::ActiveIndexScan(bool FillBitmap, TCVXRecordBitmap* Bitmap, TCVXPageItemID& RecordID) {
    TCVXIndex& index = Index(Conditions.Items(Start).IndexID, 10380);
    TCVXRecordBuffer current(RM.RecordBufferSize), scratch(RM.RecordBufferSize);
    TCVXPageItemID id = C.CurrentRecordID;
    if (!Restart && Read(id, current.Data()) != grrOK) return false;
    std::unique_ptr<TCVXIndexSearchInfo> info = index.CreateSearchInfo();
    bool first = true;
    while (index.FindRecord(SessionID, Restart && first, GoForward, Chosen(Start), Chosen(End), current.Data(), id,
                            *info)) {
        first = false;
        if (!FillBitmap) Bitmap = nullptr;
        if (ReadRecords || (Bitmap && Bitmap->IndexBased())) {
            if (Read(id, scratch.Data()) != grrOK) continue;
            if (ReadRecords && !Matches(scratch.Data(), id)) continue;
        }
        Show(Bitmap, id, scratch.Data());
        if (!FillBitmap) {
            RecordID = id;
            return true;
        }
    }
    return false;
}

bool TCVXTableSearch::PhysicalOrderScan(bool FillBitmap, TCVXRecordBitmap* Bitmap, TCVXPageItemID& RecordID) {
    const TCVXScanSearchCondition& start = Conditions.Items(Start);
    TCVXIndex& index = Index(start.IndexID, 10380);
    const bool singleColumnEqual = start.Condition == scEqual && index.IndexDef().ColumnCount() == 1;
    const bool stopAtFirst = singleColumnEqual && !start.PartialCompare && (Restart || GoForward) && !FillBitmap;
    if (Restart && Bitmap) Bitmap->Reset(false);
    // A whole view's bitmap (built to count or walk it, as a rule) takes the
    // range's entries as the index's leaves hold them, not each found from
    // the last by a step of the index. A range that decides its records alone
    // (a key lookup, as a rule) needs no record buffer. A first search
    // forward that marks the bitmap as it goes walks the whole range too (it
    // stops at no match): it lists it so as well, and lands on the match
    // that comes first in record order. (Backward, the chosen bounds are
    // the other way round: such a search steps as it always did.)
    if (Restart && Bitmap && (FillBitmap || (GoForward && !stopAtFirst)) && !T.FDatabaseData.MultiUser) {
        const TBorrowedRangeLists lists;
        std::vector<TCVXPageItemID>& ids = (*lists).IDs;
        if (ListRange(index, ids)) {
            if (ReadRecords && !ids.empty()) {
                // What is left to check is judged on the stored bytes where
                // they settle it (a bound's part kept to turn away NULL keys,
                // as a rule): the range's records are then not converted.
                // Entries of a range lie mostly in the order their records
                // were stored, so the page of the last record read is kept
                // for the next.
                TCVXRecordBuffer scratch(RM.RecordBufferSize);
                TCVXHeldRecordReads held(RM);
                std::erase_if(ids, [&](const TCVXPageItemID& Id) { return !ReadMatches(Id, scratch.Data()); });
            }
            Bitmap->ShowRecords(ids.data(), ids.size());
            Bitmap->SetActive(true);
            if (FillBitmap || ids.empty()) return false;
            RecordID = *std::min_element(ids.begin(), ids.end(), [&](const TCVXPageItemID& A, const TCVXPageItemID& B) {
                return RM.CompareRecordID(A, B) < 0;
            });
            return true;
        }
    }
    TCVXRecordBuffer current(RM.RecordBufferSize), scratch(RM.RecordBufferSize);
    // Equal keys follow record id order: an equality continues from the
    // cursor's own entry instead of restarting the range.
    bool restartRange = true;
    TCVXPageItemID id{-1, 0};
    if (!Restart && singleColumnEqual && !C.FirstPosition && !C.LastPosition) {
        id = C.CurrentRecordID;
        if (Read(id, current.Data()) != grrOK) return false;
        // Only a cursor on a key of the range has its place among the equal
        // keys; from anywhere else the range is walked from its start.
        restartRange = index.CompareRecordBuffersByIndex(current.Data(),
                                                         static_cast<const std::uint8_t*>(start.KeyRecordBuffer),
                                                         start.KeyFieldCount) != 0;
        // A unique index holds a key once: past the cursor's own entry of it
        // no other record has it (a keyed UPDATE or DELETE asks so after its row).
        const TCVXIndexDef& def = index.IndexDef();
        if (!restartRange && (def.Unique || def.Primary) && !start.PartialCompare && !FillBitmap) return false;
    }
    std::unique_ptr<TCVXIndexSearchInfo> info = index.CreateSearchInfo();
    bool first = true, found = false, stoppedEarly = false;
    TCVXPageItemID best{-1, 0};
    while (index.FindRecord(SessionID, restartRange && first, GoForward, &start, Chosen(End), current.Data(), id,
                            *info)) {
        first = false;
        ++T.RangeEntrySteps;
        if (!Restart && !C.FirstPosition && !C.LastPosition) {
            const int order = RM.CompareRecordID(id, C.CurrentRecordID);
            if (GoForward ? order <= 0 : order >= 0) continue;
        }
        if (ReadRecords) {
            if (Read(id, scratch.Data()) != grrOK) continue;
            if (!Matches(scratch.Data(), id)) continue;
        }
        // A search that stops at its first match never completes the
        // bitmap: marking it would only grow it to the record's bit (as
        // large as the table).
        if (Bitmap && !stopAtFirst) Bitmap->ShowRecord(id);
        if (!found || (GoForward ? RM.CompareRecordID(id, best) < 0 : RM.CompareRecordID(id, best) > 0)) best = id;
        found = true;
        if (stopAtFirst) {
            stoppedEarly = true;
            break;
        }
    }
    if (Restart && Bitmap && !stoppedEarly) Bitmap->SetActive(true);
    if (!found || FillBitmap) return false;
    if (stoppedEarly && SetsRunWalk) SetRunWalk(start, std::move(info), best);
    RecordID = best;
    return true;
}

void TCVXTableSearch::SetRunWalk(const TCVXScanSearchCondition& Key, std::unique_ptr<TCVXIndexSearchInfo> Place,
                                 const TCVXPageItemID& RecordID) {
    if (!Key.KeyRecordBuffer || Key.KeyRecordBufferSize <= 0) return;
    auto walk = std::make_unique<TCVXCursor::TEqualRunWalk>();
    walk->Key.Condition = Key.Condition;
    walk->Key.SetKeyRecordBuffer(Key.KeyRecordBuffer, Key.KeyRecordBufferSize);
    walk->Key.KeyFieldCount = Key.KeyFieldCount;
    walk->Key.IndexID = Key.IndexID;
    walk->Place = std::move(Place);
    walk->RecordID = RecordID;
    walk->TableState = RM.TableState;
    walk->Generation = T.FDefinitionGeneration;
    walk->Filter = C.FilterExpression.get();
    walk->SQLFilter = C.SQLFilterExpression;
    C.EqualRunWalk = std::move(walk);
}

bool TCVXTableSearch::OtherIndexScan(bool FillBitmap, TCVXRecordBitmap* Bitmap, TCVXPageItemID& RecordID) {
    const TCVXScanSearchCondition& start = Conditions.Items(Start);
    TCVXIndex& index = Index(start.IndexID, 10380);
    TCVXIndex& own = Index(C.IndexID, 10380);
    TCVXRecordBuffer scratch(RM.RecordBufferSize);
    const auto positionError = [&](std::int32_t Code, const TCVXPageItemID& Id) {
        return ECVXException(Code, "Cannot find record position in index %d, RecordID = %d %d",
                             {C.IndexID, Id.PageNo, static_cast<std::int32_t>(Id.PageItemNo)});
    };
    std::unique_ptr<TCVXIndexPosition> current;
    const bool fromCursor = !Restart && !C.FirstPosition && !C.LastPosition;
    if (fromCursor) {
        if (Read(C.CurrentRecordID, scratch.Data()) != grrOK)
            throw positionError(GoForward ? 10387 : 10415, C.CurrentRecordID);
        current = own.CreateIndexPosition();
        if (!own.GetIndexPosition(SessionID, C.CurrentRecordID, scratch.Data(), *current))
            throw positionError(GoForward ? 10386 : 10414, C.CurrentRecordID);
    }
    if (Restart && Bitmap) Bitmap->Reset(true);
    std::unique_ptr<TCVXIndexSearchInfo> info = index.CreateSearchInfo();
    std::unique_ptr<TCVXIndexPosition> best, position = own.CreateIndexPosition();
    TCVXPageItemID id{-1, 0}, bestID{-1, 0};
    bool first = true;
    while (index.FindRecord(SessionID, first, true, &start, Chosen(End), scratch.Data(), id, *info)) {
        first = false;
        if (Read(id, scratch.Data()) != grrOK) continue;
        if (!Matches(scratch.Data(), id)) continue;
        if (!own.GetIndexPosition(SessionID, id, scratch.Data(), *position)) throw positionError(10432, id);
        if (Bitmap) Bitmap->ShowRecord(C.IndexID, *position);
        if (current) {
            const int c = own.CompareRecordPositionsInIndex(*position, *current);
            if (GoForward ? c <= 0 : c >= 0) continue;
        }
        if (best) {
            const int c = own.CompareRecordPositionsInIndex(*position, *best);
            if (GoForward ? c >= 0 : c <= 0) continue;
        }
        best = position->Clone();
        bestID = id;
    }
    if (Restart && Bitmap) Bitmap->SetActive(true);
    if (!best || FillBitmap) return false;
    RecordID = bestID;
    return true;
}

bool TCVXTableSearch::ListEquality(const TCVXScanSearchConditionArray& Interval, TListedInterval& Listed,
                                   bool Near) {
    const TCVXScanSearchCondition* c = SoleEquality(Interval);
    if (!c) return false;
    Listed.IDs.clear();
    TCVXIndex& index = Index(c->IndexID, 20058);
    const bool atMostOne = KeyOfOneRecord(*c, index);
    Listed.Complete = Near ? index.NearEqualRunRecordIDs(SessionID, *c, RM.TableState, atMostOne, Listed.IDs)
                           : index.EqualRunRecordIDs(SessionID, *c, RM.TableState, atMostOne, Listed.IDs);
    return Listed.Complete;
}

TCVXIndex& TCVXTableSearch::UnionIntervalBounds(std::size_t No, const TCVXScanSearchCondition*& Lower,
                                                const TCVXScanSearchCondition*& Upper) {
    const TCVXScanSearchConditionArray& interval = *FUnion[No];
    Lower = &const_cast<TCVXScanSearchConditionArray&>(interval).Items(0);
    Upper = interval.Count() > 1 ? &const_cast<TCVXScanSearchConditionArray&>(interval).Items(1) : nullptr;
    TCVXIndex& index = Index(Lower->IndexID, 10380);
    if (Upper && index.CompareConditions(*Lower, *Upper) > 0) std::swap(Lower, Upper);
    return index;
}

bool TCVXTableSearch::ListUnionRange(std::size_t No) {
    if (No >= FUnionIDs.size() || T.FDatabaseData.MultiUser) return false;
    const TCVXScanSearchCondition* lower = nullptr;
    const TCVXScanSearchCondition* upper = nullptr;
    TCVXIndex& index = UnionIntervalBounds(No, lower, upper);
    TListedInterval& listed = FUnionIDs[No];
    listed.IDs.clear();
    listed.Complete = index.RangeRecordIDs(SessionID, *lower, upper, listed.IDs);
    return listed.Complete;
}

template <class F>
void TCVXTableSearch::ForEachUnionID(std::size_t No, F&& Visit) {
    if (No < FUnionIDs.size() && FUnionIDs[No].Complete) {
        for (const TCVXPageItemID& id : FUnionIDs[No].IDs) Visit(id);
        return;
    }
    const TCVXScanSearchCondition* lower = nullptr;
    const TCVXScanSearchCondition* upper = nullptr;
    TCVXIndex& index = UnionIntervalBounds(No, lower, upper);
    TCVXRecordBuffer current(RM.RecordBufferSize);
    std::unique_ptr<TCVXIndexSearchInfo> info = index.CreateSearchInfo();
    TCVXPageItemID id{-1, 0};
    bool first = true;
    while (index.FindRecord(SessionID, first, true, lower, upper, current.Data(), id, *info)) {
        first = false;
        ++T.RangeEntrySteps;
        Visit(id);
    }
}

bool TCVXTableSearch::UnionDecides() {
    if (!FUnionExactOf || C.FilterRecord || T.FDatabaseData.MultiUser) return false;
    PrepareChecks();
    return FChecks.size() == 1 && FChecks[0].Record == FUnionExactOf;
}

// Every interval is walked whole and each record in it tested against every
// condition (the intervals only narrow what is read), on its stored bytes
// where they settle it; the bitmap, or the nearest record id, merges them,
// so a record two intervals share counts once and the view keeps record
// order. When every interval was listed while
// counted, their ids are merged in record order first: each record is read
// and tested once however many intervals hold it. Where the intervals hold
// exactly the records the one condition accepts (UnionDecides), no record
// is read: the index entries decide.
bool TCVXTableSearch::UnionScan(bool FillBitmap, TCVXRecordBitmap* Bitmap, TCVXPageItemID& RecordID) {
    TCVXRecordBuffer scratch(RM.RecordBufferSize);
    // An index entry names a record that is there (one user changes the file).
    const bool decided = UnionDecides();
    const bool fromCursor = !Restart && !C.FirstPosition && !C.LastPosition;
    const bool ownBitmap = Restart && Bitmap;
    if (ownBitmap) Bitmap->Reset(false);
    bool found = false;
    TCVXPageItemID best{-1, 0};
    const auto consider = [&](const TCVXPageItemID& id) {
        if (fromCursor) {
            const int order = RM.CompareRecordID(id, C.CurrentRecordID);
            if (GoForward ? order <= 0 : order >= 0) return;
        }
        // A record an earlier interval already showed is not read again.
        if (ownBitmap && Bitmap->IsRecordVisible(id)) return;
        if (!decided && !ReadMatches(id, scratch.Data())) return;
        if (Bitmap) Bitmap->ShowRecord(id);
        if (!found || (GoForward ? RM.CompareRecordID(id, best) < 0 : RM.CompareRecordID(id, best) > 0)) best = id;
        found = true;
    };
    // The keys of one record each are listed now, at the descent the walk
    // would make. A whole view's bitmap takes the other intervals' entries
    // as the leaves hold them (a step that lists them would list them at
    // every step).
    bool allListed = true;
    for (std::size_t i = 0; i < FUnion.size() && allListed; ++i)
        allListed = FUnionIDs[i].Complete || ListEquality(*FUnion[i], FUnionIDs[i], FollowsEquality(FUnion, i)) ||
                    (ownBitmap && FillBitmap && ListUnionRange(i));
    if (allListed) {
        std::vector<std::pair<std::int64_t, TCVXPageItemID>> ordered;
        for (const TListedInterval& listed : FUnionIDs)
            for (const TCVXPageItemID& id : listed.IDs) ordered.emplace_back(T.RecordIDToBitNo(id), id);
        std::sort(ordered.begin(), ordered.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
        // The records lie on pages met in no order: all start loading before the first is read.
        if (!decided)
            for (const auto& [bit, id] : ordered) RM.PrefetchRecord(SessionID, id);
        for (std::size_t i = 0; i < ordered.size(); ++i)
            if (i == 0 || ordered[i].first != ordered[i - 1].first) consider(ordered[i].second);
    } else {
        for (std::size_t i = 0; i < FUnion.size(); ++i) ForEachUnionID(i, consider);
    }
    if (ownBitmap) Bitmap->SetActive(true);
    if (!found || FillBitmap) return false;
    RecordID = best;
    return true;
}

namespace {

// The record ids of the entries of Index (whose first column is the
// whole-number field FieldNo of the cursor) that hold one of Part's values
// (or NULL, when a NULL meets the part), appended to IDs. Few keys against the index's Entries are each found by one descent;
// more keys by one walk of the leaves beside the keys. False when the index
// cannot list its entries so, or more than Most ids would be listed.
bool ListKeySetRecordIDs(TCVXIndex& Index, std::int32_t SessionID, std::int32_t TableState, TCVXCursor& Cursor,
                         std::int32_t FieldNo, const ICVXRecordCondition::TKeySetPart& Part, std::int64_t Entries,
                         std::size_t Most, std::vector<TCVXPageItemID>& IDs) {
    const TCVXIndexDef& def = Index.IndexDef();
    const TCVXBaseFieldType type = Cursor.FieldDefs.GetDef(FieldNo).BaseFieldType;
    const std::vector<std::int64_t>& keys = Part.Keys;
    // A descent reads about as much as a walk of a leaf's worth of entries.
    constexpr std::int64_t kEntriesPerDescent = 64;
    if (!Part.NullMeets && static_cast<std::int64_t>(keys.size()) * kEntriesPerDescent < Entries) {
        const bool unique = (def.Unique || def.Primary) && def.ColumnCount() == 1;
        TCVXScanSearchCondition condition;
        condition.SetZeroKeyRecordBuffer(Cursor.RecordBufferSize);
        condition.Condition = scEqual;
        condition.IndexID = def.ObjectID;
        condition.KeyFieldCount = 1;
        // A value beyond the field's type is no key of the index.
        std::int64_t low = 0, high = 0;
        if (!GetIntegerTypeRange(type, low, high)) return false;
        TCVXVariant value;
        for (const std::int64_t key : keys) {
            if (key < low || key > high) continue;
            value.SetAsInt64(key);
            Cursor.SetFieldValue(value, FieldNo, true, static_cast<std::uint8_t*>(condition.KeyRecordBuffer));
            if (!Index.EqualRunRecordIDs(SessionID, condition, TableState, unique, IDs) &&
                !Index.RangeRecordIDs(SessionID, condition, nullptr, IDs))
                return false;
            if (IDs.size() > Most) return false;
        }
        return true;
    }
    return Index.KeySetRecordIDs(SessionID, type, keys, Part.NullMeets, Most, IDs);
}

}  // namespace

bool TCVXTableSearch::KeySetScan(TCVXRecordBitmap* Bitmap, bool ForWalk) {
    if (!Restart || !GoForward || !Bitmap || Bitmap->IndexBased() || C.IsIndexApplied() || C.IsDistinctApplied() ||
        !FUnion.empty() || !T.FIndexManager || T.FDatabaseData.MultiUser)
        return false;
    const TCVXIndexDefs& defs = T.FIndexManager->IndexDefs();
    for (const auto& [expression, condition] : FRecordConditions) {
        (void)expression;
        ICVXRecordCondition::TKeySetPart part;
        if (!condition->KeySetPart(part, false) || part.FieldNo < 0 || part.FieldNo >= C.FieldDefs.Count()) continue;
        const TCVXFieldDef& field = C.FieldDefs.GetDef(part.FieldNo);
        std::int64_t low = 0, high = 0;
        if (!GetIntegerTypeRange(field.BaseFieldType, low, high)) continue;
        const TCVXIndexDef* index = nullptr;
        for (std::int32_t i = 0; i < defs.Count() && !index; ++i) {
            const auto* def = ExactOrDynamicCast<const TCVXIndexDef>(&defs.GetDef(i));
            if (!def || def->ColumnCount() == 0 || (def->Temporary && def->SessionID != SessionID)) continue;
            if (rtl::SameUpperCaseW(rtl::AnsiToUnicode(field.Name()), def->GetIndexColumn(0).FieldName)) index = def;
        }
        if (!index || !condition->KeySetPart(part, true)) continue;
        // A walk expects its first row after about records / keys reads of
        // the scan; the keys are sought one descent each. Up to the square
        // root of the table's records in keys the two cost alike where the
        // walk stops at its first row, and the marks save the rest of the
        // scan where it does not.
        if (ForWalk) {
            const auto keys = static_cast<std::int64_t>(part.Keys.size());
            if (part.NullMeets || keys * keys > RM.RecordCount) return false;
        }
        // The records listed are judged unless the part is all there is to
        // judge; then a list past an eighth of the table reads more than a pass.
        PrepareChecks();
        const bool judge = !part.Whole || C.FilterRecord || FChecks.size() != 1 || FChecks.front().Record != condition;
        const std::size_t most =
            judge ? static_cast<std::size_t>(RM.RecordCount / 8) : static_cast<std::size_t>(RM.RecordCount);
        std::vector<TCVXPageItemID> ids;
        if (!ListKeySetRecordIDs(Index(index->ObjectID, 10380), SessionID, RM.TableState, C, part.FieldNo, part,
                                 RM.RecordCount, most, ids))
            return false;
        // In record order, as the view is read: marked in a bitmap of their
        // span when they lie dense enough in it, else sorted.
        std::vector<std::int64_t> bits;
        bits.reserve(ids.size());
        for (const TCVXPageItemID& id : ids) bits.push_back(T.RecordIDToBitNo(id));
        const auto [lowest, highest] = std::minmax_element(bits.begin(), bits.end());
        if (!bits.empty() && *lowest >= 0 && static_cast<std::uint64_t>(*highest) / 64 <= 4 * bits.size()) {
            std::vector<std::uint64_t> words(static_cast<std::size_t>(*highest / 64 + 1));
            for (const std::int64_t bit : bits) words[static_cast<std::size_t>(bit / 64)] |= std::uint64_t{1} << (bit % 64);
            bits.clear();
            for (std::size_t w = 0; w < words.size(); ++w)
                for (std::uint64_t word = words[w]; word != 0; word &= word - 1)
                    bits.push_back(static_cast<std::int64_t>(w * 64) + std::countr_zero(word));
        } else {
            std::sort(bits.begin(), bits.end());
        }
        TCVXRecordBuffer scratch(RM.RecordBufferSize);
        Bitmap->Reset(false);
        for (const std::int64_t bit : bits)
            if (!judge || ReadMatches(T.BitNoToRecordID(bit), scratch.Data())) Bitmap->SetBit(bit, true);
        Bitmap->SetActive(true);
        return true;
    }
    return false;
}

// --- The table object's part -------------------------------------------------------------

TCVXRecordBitmap& TCVXTableData::CursorBitmap(TCVXCursor& Cursor) {
    if (!Cursor.RecordBitmap) Cursor.RecordBitmap = std::make_unique<TCVXRecordBitmap>(this);
    return *Cursor.RecordBitmap;
}

bool TCVXTableData::IsRecordInView(TCVXCursor& Cursor) {
    return RecordInView(Cursor, Cursor.CurrentRecordBuffer, Cursor.CurrentRecordID);
}

bool TCVXTableData::RecordInView(TCVXCursor& Cursor, const std::uint8_t* RecordBuffer,
                                 const TCVXPageItemID& RecordID) {
    const TCVXFieldDefs& fields = FFieldManager->FieldDefs();
    if (Cursor.IsRangeApplied() && Cursor.IsIndexApplied()) {
        TCVXIndex& index = FIndexManager->OpenIndex(Cursor.IndexID);
        if (Cursor.RangeStartBuffer) {
            const int c = index.CompareRecordBuffersByIndex(RecordBuffer, Cursor.RangeStartBuffer,
                                                            Cursor.RangeStartKeyFieldCount);
            if (Cursor.RangeStartExclusive ? c <= 0 : c < 0) return false;
        }
        if (Cursor.RangeEndBuffer) {
            const int c =
                index.CompareRecordBuffersByIndex(RecordBuffer, Cursor.RangeEndBuffer, Cursor.RangeEndKeyFieldCount);
            if (Cursor.RangeEndExclusive ? c >= 0 : c > 0) return false;
        }
    }
    if (Cursor.FilterExpression && !Cursor.FilterExpression->Matches(fields, RecordBuffer)) return false;
    if (Cursor.SQLFilterExpression && !Cursor.SQLFilterExpression->Matches(fields, RecordBuffer)) return false;
    if (Cursor.FilterRecord) {
        // The callback sees the record in the cursor's layout, with its id as bookmark.
        const std::int32_t size = std::max(Cursor.RecordBufferSize, FRecordManager->RecordBufferSize);
        TCVXRecordBuffer copy(size);
        std::memcpy(copy.Data(), RecordBuffer, static_cast<std::size_t>(FRecordManager->RecordBufferSize));
        if (Cursor.BookmarkOffset > 0 && Cursor.BookmarkOffset + 6 <= size)
            std::memcpy(copy.Data() + Cursor.BookmarkOffset, &RecordID, 6);
        const bool keep = Cursor.FilterRecord(copy.Data(), Cursor.Dataset);
        ClearBlobsCacheInRecordBuffer(copy.Data());
        if (!keep) return false;
    }
    return true;
}

bool TCVXTableData::FindInBitmap(TCVXCursor& Cursor, TCVXRecordBitmap& Bitmap, TCVXPageItemID& RecordID,
                                 bool GoForward, bool Restart) {
    if (!Bitmap.IndexBased()) return Bitmap.FindRecord(Restart, GoForward, Cursor.CurrentRecordID, RecordID);
    const std::int32_t sessionID = CursorSession(&Cursor);
    TCVXIndex& index = FIndexManager->OpenIndex(Cursor.IndexID);
    std::unique_ptr<TCVXIndexPosition> current;
    if (!Restart) {
        TCVXRecordBuffer scratch(FRecordManager->RecordBufferSize);
        ++SearchRecordReads;
        if (ReadRecord(sessionID, Cursor.CurrentRecordID, scratch.Data()) != grrOK) return false;
        current = index.CreateIndexPosition();
        if (!index.GetIndexPosition(sessionID, Cursor.CurrentRecordID, scratch.Data(), *current)) return false;
    }
    std::unique_ptr<TCVXIndexPosition> found = index.CreateIndexPosition();
    if (!Bitmap.FindRecord(Restart, GoForward, current.get(), *found, Cursor.IndexID)) return false;
    index.GetRecordIDByIndexPosition(sessionID, *found, RecordID);
    return true;
}

bool TCVXTableData::FindMatchingRecord(TCVXCursor& Cursor, ICVXRecordCondition* SearchExpression, bool FillBitmap,
                                       TCVXRecordBitmap* Bitmap, TCVXPageItemID& RecordID, bool GoForward,
                                       bool Restart, const TCVXScanSearchCondition* KeyCondition) {
    TCVXDatabaseLock lock(FDatabaseData);
    ++ViewSearches;
    if (KeyCondition && KeyCondition->IndexID == -1)
        throw ECVXException(20258,
                            "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
    TCVXBaseRecordManager& rm = CheckedRecordManager(10015);
    if (rm.RecordCount == 0) return false;
    if (Bitmap) {
        // A bitmap of another order (the cursor changed its index) is as stale as an outdated one.
        if (FillBitmap || Bitmap->Outdated() || Bitmap->IndexBased() != Cursor.IsIndexApplied())
            Bitmap->Reset(Cursor.IsIndexApplied());
        if (Bitmap->Active()) return FindInBitmap(Cursor, *Bitmap, RecordID, GoForward, Restart);
    }

    // A view walked record by record in stored order without a bitmap (a
    // filter whose records are read as they come) searches again at every
    // step. When its search from the first record found no index worth
    // using, a scan from a later record finds none either (the indexes'
    // ranges are as large, the rest of the table smaller): the steps read
    // on from the cursor without making and weighing the index ranges again,
    // which cost a step of a wide range many times the record's own read.
    const bool walk = Bitmap && !FillBitmap && !SearchExpression && !KeyCondition && WalksInStoredOrder(Cursor, GoForward);
    const bool readOn = walk && !Restart && Cursor.StoredOrderWalkState == rm.TableState;
    // The cursor's place is the search's now: a walk along a run set by an
    // earlier one no longer follows it.
    Cursor.EqualRunWalk.reset();
    TCVXTableSearch search(*this, Cursor, GoForward, Restart);
    search.SetsRunWalk = walk && !FDatabaseData.MultiUser && !Cursor.FilterRecord;
    search.StartsWalk = walk && Restart && GoForward;
    search.ListsWholeView = FillBitmap && Bitmap && Restart && !FDatabaseData.MultiUser && !Cursor.IsIndexApplied();
    search.Collect(SearchExpression, KeyCondition, !readOn);
    if (!search.Merge()) {
        // No record can match: an empty view is complete as it is.
        if (FillBitmap && Bitmap) Bitmap->SetActive(true);
        return false;
    }
    if (!readOn) {
        search.Choose();
        search.ChooseUnion();
        if (walk && Restart)
            Cursor.StoredOrderWalkState =
                search.Start == NoCondition && !search.ChoseUnion() ? rm.TableState : -1;
    }
    const bool found = search.WithChosenConditions([&] { return search.Run(FillBitmap, Bitmap, RecordID); });
    if (FillBitmap && Bitmap) {
        Bitmap->SetActive(true);
        if (Restart && Cursor.IsIndexApplied() && Cursor.IsDistinctApplied())
            FIndexManager->OpenIndex(Cursor.IndexID)
                .ApplyDistinctToRecordBitmap(CursorSession(&Cursor), *Bitmap, Cursor.DistinctFieldCount);
    }
    return found;
}

void TCVXTableData::RefreshRecordBitmap(TCVXCursor& Cursor) {
    TCVXRecordBitmap& bitmap = CursorBitmap(Cursor);
    const bool stale = bitmap.Outdated() || bitmap.IndexBased() != Cursor.IsIndexApplied();
    if ((bitmap.Active() && stale) || (!bitmap.Active() && Cursor.IsViewRestricted())) BuildRecordBitmap(Cursor);
}

void TCVXTableData::BuildRecordBitmap(TCVXCursor& Cursor) {
    TCVXDatabaseLock lock(FDatabaseData);
    TCVXRecordBitmap& bitmap = CursorBitmap(Cursor);
    // The search below starts the bitmap anew and grows it to the last
    // record it shows: no size is set beforehand (finding the table's last
    // record for it would cost a descent of the record index per build).
    bitmap.Clear();
    if (CheckedRecordManager(10015).RecordCount == 0) return;
    const TCVXCursorPosition saved = Cursor.SavePosition();
    std::uint8_t* const distinct = Cursor.DistinctRecordBuffer;
    Cursor.DistinctRecordBuffer = nullptr;
    Cursor.FirstPosition = true;
    Cursor.LastPosition = false;
    try {
        TCVXPageItemID unused;
        FindMatchingRecord(Cursor, nullptr, true, &bitmap, unused, true, true, nullptr);
    } catch (...) {
        Cursor.DistinctRecordBuffer = distinct;
        Cursor.RestorePosition(saved);
        throw;
    }
    Cursor.DistinctRecordBuffer = distinct;
    Cursor.RestorePosition(saved);
}

namespace {

// Whether the stored field name Ansi names the index column Name as
// SameUpperCaseW compares them once the name is made UTF-16 (each byte one
// character), without making it: a keyed statement asks at every run.
bool SameColumnName(std::string_view Ansi, std::u16string_view Name) {
    if (Ansi.size() != Name.size()) return false;
    for (std::size_t i = 0; i < Ansi.size(); ++i) {
        const char16_t c = rtl::AnsiCharOf(static_cast<rtl::Byte>(Ansi[i]));
        if (c != Name[i] && rtl::UpperCaseChar(c) != rtl::UpperCaseChar(Name[i])) return false;
    }
    return true;
}

// A whole number as the key of a whole-number column, written into the zeroed
// key record as SetFieldValueOf writes it (the same bytes; the column's NULL
// bit is clear in a zeroed record), without its conversion through the
// value's general form: a keyed statement writes a key for every row. False,
// nothing written, for any other value or column, or a number beyond the
// column's range (SetFieldValueOf then decides).
bool WriteWholeNumberKey(const TCVXFieldDefs& Defs, std::int32_t FieldNo, const TCVXVariant& Key,
                         std::uint8_t* Record) {
    const auto whole = [](TCVXBaseFieldType Type) { return Type >= bftSignedInt8 && Type <= bftUnsignedInt32; };
    const TCVXBaseFieldType from = Key.DataType();
    if (Key.IsNull() || !whole(from) || !Key.pData() || Key.DataSize() < GetDataSize(from, 0)) return false;
    if (FieldNo < 0 || FieldNo >= Defs.Count()) return false;
    const TCVXFieldDef& def = Defs.GetDef(FieldNo);
    std::int64_t low = 0, high = 0;
    if (!whole(def.BaseFieldType) || GetDataSize(def.BaseFieldType, 0) > def.MemoryDataSize ||
        !GetIntegerTypeRange(def.BaseFieldType, low, high))
        return false;
    const std::int64_t value = ReadIntegerField(from, static_cast<const std::uint8_t*>(Key.pData()));
    if (value < low || value > high) return false;
    return WriteIntegerField(def.BaseFieldType, Record + def.MemoryOffset, value) > 0;
}

}  // namespace

namespace {
// Definition DefNo of Defs when it is a unique single-column index (of
// SessionID, when temporary) on the field named Name; nullptr otherwise.
const TCVXIndexDef* UniqueKeyIndexAt(const TCVXIndexDefs& Defs, std::int32_t DefNo, std::string_view Name,
                                     std::int32_t SessionID) {
    // Asked for each row of a keyed statement: the exact class is told first.
    const auto* def = ExactOrDynamicCast<const TCVXIndexDef>(&Defs.GetDef(DefNo));
    if (!def || def->ColumnCount() != 1 || !(def->Unique || def->Primary)) return nullptr;
    if (def->Temporary && def->SessionID != SessionID) return nullptr;
    return SameColumnName(Name, def->GetIndexColumn(0).FieldName) ? def : nullptr;
}
}  // namespace

const TCVXIndexDef* TCVXTableData::UniqueKeyIndex(const TCVXCursor& Cursor, std::int32_t FieldNo) const {
    const std::string_view name = Cursor.FieldDefs.GetDef(FieldNo).Name();
    const std::int32_t sessionID = CursorSession(&Cursor);
    const TCVXIndexDefs& defs = FIndexManager->IndexDefs();
    for (std::int32_t i = 0; i < defs.Count(); ++i)
        if (const TCVXIndexDef* def = UniqueKeyIndexAt(defs, i, name, sessionID)) return def;
    return nullptr;
}

bool TCVXTableData::UniqueKeyRecordIDs(TCVXCursor& Cursor, const TCVXIndexDef& Unique, std::int32_t FieldNo,
                                       const TCVXVariant& Key, bool Range, std::vector<TCVXPageItemID>& RecordIDs) {
    TCVXDatabaseLock lock(FDatabaseData);
    return UniqueKeyRecordIDsLocked(Cursor, Unique, FieldNo, Key, Range, RecordIDs);
}

bool TCVXTableData::UniqueKeyRecordIDsLocked(TCVXCursor& Cursor, const TCVXIndexDef& Unique, std::int32_t FieldNo,
                                             const TCVXVariant& Key, bool Range,
                                             std::vector<TCVXPageItemID>& RecordIDs) {
    RecordIDs.clear();
    TCVXBaseRecordManager& rm = CheckedRecordManager(10015);
    if (rm.RecordCount == 0) return true;
    // The key as an index condition holds the value in the column's type.
    // A record buffer of the usual size stands on the stack: a keyed
    // statement runs this for every row it changes.
    constexpr std::int32_t kLocalKeyBuffer = 1024;
    alignas(8) std::uint8_t local[kLocalKeyBuffer];
    const bool onStack = Cursor.RecordBufferSize > 0 && Cursor.RecordBufferSize <= kLocalKeyBuffer;
    TCVXScanSearchCondition condition(onStack);
    if (onStack) {
        std::memset(local, 0, static_cast<std::size_t>(Cursor.RecordBufferSize));
        condition.KeyRecordBuffer = local;
        condition.KeyRecordBufferSize = Cursor.RecordBufferSize;
    } else {
        condition.SetZeroKeyRecordBuffer(Cursor.RecordBufferSize);
    }
    condition.Condition = scEqual;
    condition.IndexID = Unique.ObjectID;
    auto* const keyRecord = static_cast<std::uint8_t*>(condition.KeyRecordBuffer);
    if (!WriteWholeNumberKey(Cursor.FieldDefs, FieldNo, Key, keyRecord))
        Cursor.SetFieldValueOf(Key, FieldNo, true, keyRecord);
    condition.KeyFieldCount = 1;
    // The search of the view would choose this condition alone (an equality
    // on a unique index) and find its first entry as here; a run of equal
    // entries the leaf does not settle as one is left to it.
    std::int32_t run = -1;
    TCVXPageItemID id{-1, 0};
    TCVXIndex& index = FIndexManager->OpenIndex(Unique.ObjectID);
    const std::int32_t sessionID = CursorSession(&Cursor);
    if (!index.FindFirstRecord(sessionID, condition, id, nullptr, rm.TableState, &run)) return true;
    if (run == 1) {
        RecordIDs.push_back(id);
        return true;
    }
    if (Range) return TCVXTableSearch::IndexRangeView(*this, Cursor, RecordIDs, &condition);
    // An entry at the end of its leaf: the index tells whether it is the
    // whole run, a key of a unique index being held once at most.
    return run < 0 && index.EqualRunRecordIDs(sessionID, condition, rm.TableState, true, RecordIDs);
}

bool TCVXTableData::GetKeyRecordIDs(TCVXCursor& Cursor, std::int32_t FieldNo, const TCVXVariant& Key,
                                    std::vector<TCVXPageItemID>& RecordIDs) {
    if (FDatabaseData.MultiUser || !FIndexManager || Cursor.IsIndexApplied() || Cursor.IsViewRestricted()) return false;
    if (Key.IsNull() || FieldNo < 0 || FieldNo >= Cursor.FieldDefs.Count()) return false;
    const TCVXIndexDef* unique = UniqueKeyIndex(Cursor, FieldNo);
    return unique && UniqueKeyRecordIDs(Cursor, *unique, FieldNo, Key, true, RecordIDs);
}

bool TCVXTableData::ShowKeyRecords(TCVXCursor& Cursor, std::int32_t FieldNo, const TCVXVariant& Key) {
    // Only the SQL filter restricts the view, in record order: the bitmap
    // then holds exactly the records the caller says the filter keeps.
    if (FDatabaseData.MultiUser || !FIndexManager || !Cursor.SQLFilterExpression || Cursor.FilterExpression ||
        Cursor.FilterRecord || Cursor.IsIndexApplied() || Cursor.IsRangeApplied() || Cursor.IsDistinctApplied())
        return false;
    if (Key.IsNull() || FieldNo < 0 || FieldNo >= Cursor.FieldDefs.Count()) return false;
    const TCVXIndexDef* unique = UniqueKeyIndex(Cursor, FieldNo);
    if (!unique) return false;
    TCVXDatabaseLock lock(FDatabaseData);
    std::vector<TCVXPageItemID>& ids = FKeyViewIDs;
    if (!UniqueKeyRecordIDsLocked(Cursor, *unique, FieldNo, Key, false, ids)) return false;
    // As a build of the bitmap leaves it: current for the table's state now,
    // so that any later change of the table has the view searched again.
    TCVXRecordBitmap& bitmap = CursorBitmap(Cursor);
    bitmap.Reset(false);
    for (const TCVXPageItemID& id : ids) bitmap.ShowRecord(id);
    bitmap.SetActive(true);
    ++KeyViewsShown;
    return true;
}

int TCVXTableData::ReadKeyRecord(TCVXCursor& Cursor, std::int32_t FieldNo, const TCVXVariant& Key,
                                 std::uint8_t* Record) {
    if (FDatabaseData.MultiUser || !FIndexManager || !Record) return -1;
    if (Key.IsNull() || FieldNo < 0 || FieldNo >= Cursor.FieldDefs.Count()) return -1;
    const TCVXIndexDef* unique = UniqueKeyIndex(Cursor, FieldNo);
    if (!unique) return -1;
    // One lock for the descent and the read: the search of the key and the
    // record it finds see the same state of the table.
    TCVXDatabaseLock lock(FDatabaseData);
    std::vector<TCVXPageItemID>& ids = FKeyViewIDs;
    if (!UniqueKeyRecordIDsLocked(Cursor, *unique, FieldNo, Key, false, ids)) return -1;
    ++KeyRecordSearches;
    if (ids.empty()) return 0;
    if (ReadRecord(CursorSession(&Cursor), ids.front(), Record) != grrOK)
        throw ECVXException(10026, "Cannot retrieve record");
    Cursor.CurrentRecordID = ids.front();
    return 1;
}

bool TCVXTableData::PrepareKeyLookUp(TCVXCursor& Cursor, std::int32_t FieldNo, TCVXKeyLookUp& LookUp) {
    LookUp.Cursor = nullptr;
    LookUp.Table = nullptr;
    if (FDatabaseData.MultiUser || !FIndexManager || FieldNo < 0 || FieldNo >= Cursor.FieldDefs.Count() ||
        Cursor.RecordBufferSize <= 0)
        return false;
    const TCVXFieldDef& field = Cursor.FieldDefs.GetDef(FieldNo);
    const TCVXBaseFieldType type = field.BaseFieldType;
    if (type < bftSignedInt8 || type > bftUnsignedInt32 || GetDataSize(type, 0) > field.MemoryDataSize ||
        field.MemoryOffset < 0 || field.MemoryOffset + GetDataSize(type, 0) > Cursor.RecordBufferSize ||
        !GetIntegerTypeRange(type, LookUp.KeyLow, LookUp.KeyHigh))
        return false;
    const std::int32_t sessionID = CursorSession(&Cursor);
    const TCVXIndexDefs& defs = FIndexManager->IndexDefs();
    LookUp.Def = nullptr;
    for (std::int32_t i = 0; i < defs.Count() && !LookUp.Def; ++i)
        if ((LookUp.Def = UniqueKeyIndexAt(defs, i, field.Name(), sessionID))) LookUp.DefNo = i;
    if (!LookUp.Def) return false;
    LookUp.ObjectID = LookUp.Def->ObjectID;
    LookUp.SessionID = sessionID;
    LookUp.FieldNo = FieldNo;
    LookUp.KeyType = type;
    LookUp.KeyOffset = field.MemoryOffset;
    // The key record as UniqueKeyRecordIDsLocked makes it: zeroed (the key
    // field's NULL bit clear), the key's bytes written by each lookup.
    LookUp.Condition.SetZeroKeyRecordBuffer(Cursor.RecordBufferSize);
    LookUp.Condition.Condition = scEqual;
    LookUp.Condition.KeyFieldCount = 1;
    LookUp.Cursor = &Cursor;
    LookUp.Table = this;
    LookUp.Generation = FDefinitionGeneration;
    return true;
}

bool TCVXTableData::KeyLookUpFits(const TCVXCursor& Cursor, const TCVXKeyLookUp& LookUp) const {
    // Still the field and the index it was made ready for: the cursor's
    // fields may have been defined anew, and an index dropped or added
    // moves the definitions.
    if (LookUp.FieldNo >= Cursor.FieldDefs.Count()) return false;
    const TCVXFieldDef& field = Cursor.FieldDefs.GetDef(LookUp.FieldNo);
    if (field.BaseFieldType != LookUp.KeyType || field.MemoryOffset != LookUp.KeyOffset) return false;
    // The definition is looked at only once it is known to be one of the
    // table's: the same object, still a unique index of one column.
    const TCVXIndexDefs& defs = FIndexManager->IndexDefs();
    const TCVXIndexDef* const unique = LookUp.Def;
    return LookUp.DefNo < defs.Count() && &defs.GetDef(LookUp.DefNo) == unique &&
           unique->ObjectID == LookUp.ObjectID && unique->ColumnCount() == 1 && (unique->Unique || unique->Primary) &&
           !(unique->Temporary && unique->SessionID != LookUp.SessionID);
}

int TCVXTableData::FindKeyRecordIDLocked(TCVXCursor& Cursor, TCVXKeyLookUp& LookUp, std::int64_t Key,
                                         TCVXPageItemID& RecordID) {
    if (LookUp.Cursor != &Cursor || LookUp.Table != this || FDatabaseData.MultiUser || !FIndexManager ||
        !FRecordManager)
        return -1;
    if (Key < LookUp.KeyLow || Key > LookUp.KeyHigh) return -1;
    // The cursor's record size and session are its own (the key record is
    // written at the key's place in a record of that size); its fields and
    // the index are walked again only after the definitions changed.
    if (Cursor.RecordBufferSize != LookUp.Condition.KeyRecordBufferSize || CursorSession(&Cursor) != LookUp.SessionID)
        return -1;
    if (LookUp.Generation != FDefinitionGeneration) {
        if (!KeyLookUpFits(Cursor, LookUp)) return -1;
        LookUp.Generation = FDefinitionGeneration;
    }
    const TCVXIndexDef* const unique = LookUp.Def;
    auto* const keyRecord = static_cast<std::uint8_t*>(LookUp.Condition.KeyRecordBuffer);
    if (WriteIntegerField(LookUp.KeyType, keyRecord + LookUp.KeyOffset, Key) <= 0) return -1;
    LookUp.Condition.IndexID = unique->ObjectID;
    TCVXBaseRecordManager& rm = *FRecordManager;
    ++KeyRecordSearches;
    if (rm.RecordCount == 0) return 0;
    // As UniqueKeyRecordIDsLocked finds it: one descent, and the index
    // telling whether an entry at the end of its leaf is the whole run.
    TCVXIndex& index = FIndexManager->OpenIndex(unique->ObjectID);
    std::int32_t run = -1;
    RecordID = TCVXPageItemID{-1, 0};
    if (!index.FindFirstRecord(LookUp.SessionID, LookUp.Condition, RecordID, nullptr, rm.TableState, &run)) return 0;
    if (run != 1) {
        if (run >= 0 || !index.EqualRunRecordIDs(LookUp.SessionID, LookUp.Condition, rm.TableState, true,
                                                 LookUp.RunIDs))
            return -1;
        if (LookUp.RunIDs.empty()) return 0;
        RecordID = LookUp.RunIDs.front();
        LookUp.RunIDs.clear();
    }
    return 1;
}

int TCVXTableData::VisitKeyRecord(TCVXCursor& Cursor, TCVXKeyLookUp& LookUp, std::int64_t Key,
                                  const std::function<void(const std::uint8_t* Stored)>& Visit) {
    TCVXDatabaseLock lock(FDatabaseData);
    TCVXPageItemID id{-1, 0};
    const int found = FindKeyRecordIDLocked(Cursor, LookUp, Key, id);
    if (found != 1) return found;
    if (!FRecordManager->ReadStoredRecordOnly(LookUp.SessionID, id, Visit)) return -1;
    ++RecordReads;
    return 1;
}

int TCVXTableData::ReadKeyRecord(TCVXCursor& Cursor, TCVXKeyLookUp& LookUp, std::int64_t Key,
                                 std::uint8_t* Record) {
    if (!Record) return -1;
    // One lock for the descent and the read, as the other ReadKeyRecord takes.
    TCVXDatabaseLock lock(FDatabaseData);
    TCVXPageItemID id{-1, 0};
    const int found = FindKeyRecordIDLocked(Cursor, LookUp, Key, id);
    if (found != 1) return found;
    if (ReadRecord(LookUp.SessionID, id, Record) != grrOK) throw ECVXException(10026, "Cannot retrieve record");
    Cursor.CurrentRecordID = id;
    return 1;
}

bool TCVXTableData::RecordMeets(std::int32_t SessionID, const TCVXPageItemID& RecordID, TCVXCursor& Cursor,
                                const std::vector<ICVXRecordCondition*>& Tests, std::uint8_t* Record,
                                bool WantRecord) {
    using TAnswer = ICVXRecordCondition::TStoredAnswer;
    TCVXBaseRecordManager& rm = CheckedRecordManager(10015);
    bool pass = true;
    const auto visit = [&](const std::uint8_t* Stored) {
        ++RecordReads;
        bool converted = false;
        const auto convert = [&] {
            if (converted) return;
            converted = true;
            ++SearchRecordConversions;
            FFieldManager->DiskRecordBufferToMemRecordBuffer(Stored, Record);
        };
        for (ICVXRecordCondition* test : Tests) {
            const TAnswer answer = test->MatchesStored(FFieldManager->FieldDefs(), Stored);
            if (answer == TAnswer::Convert) {
                convert();
                pass = test->Matches(Cursor.FieldDefs, Record);
            } else {
                pass = answer == TAnswer::Yes;
            }
            if (!pass) return;
        }
        if (WantRecord) convert();
    };
    // By reference, as in TCVXTableSearch::ReadMatches: no heap per record.
    if (!Tests.empty() && rm.ReadStoredRecord(SessionID, RecordID, std::cref(visit)))
        return pass;
    ++SearchRecordConversions;
    if (ReadRecord(SessionID, RecordID, Record) != grrOK) throw ECVXException(10026, "Cannot retrieve record");
    return std::all_of(Tests.begin(), Tests.end(),
                       [&](ICVXRecordCondition* Test) { return Test->Matches(Cursor.FieldDefs, Record); });
}

namespace {
// The memory record a run's tests convert into, zeroed as a heap record is:
// on the stack where it fits (a heap block for each key cost a listing
// about as much as finding the run in a leaf held from the key before).
class TRunRecord {
public:
    explicit TRunRecord(std::int32_t Size)
        : FHeap(static_cast<std::size_t>(Size) > sizeof FSmall ? Size : 0),
          FData(FHeap.Data() ? FHeap.Data() : FSmall) {
        if (!FHeap.Data() && Size > 0) std::memset(FSmall, 0, static_cast<std::size_t>(Size));
    }
    std::uint8_t* Data() const { return FData; }

private:
    alignas(16) std::uint8_t FSmall[1024];
    TCVXRecordBuffer FHeap;
    std::uint8_t* FData;
};
}  // namespace

bool TCVXTableData::CountsKeyRuns(const TCVXCursor& Cursor) const {
    return !FDatabaseData.MultiUser && FIndexManager && !Cursor.IsIndexApplied();
}

std::int64_t TCVXTableData::CountKeyRunMatches(TCVXCursor& Cursor, const TCVXScanSearchCondition& Key, bool Near,
                                               const std::vector<ICVXRecordCondition*>& Tests,
                                               std::vector<TCVXPageItemID>& Scratch, TCVXPageItemID* FirstMatch,
                                               const TRunRecordVisit* Visit) {
    if (!CountsKeyRuns(Cursor) || Key.Condition != scEqual) return -1;
    TCVXDatabaseLock lock(FDatabaseData);
    TCVXBaseRecordManager& rm = CheckedRecordManager(10015);
    if (rm.RecordCount == 0) return 0;
    const std::int32_t sessionID = CursorSession(&Cursor);
    std::vector<TCVXPageItemID>& ids = Scratch;
    ListKeyRun(sessionID, Key, Near, ids);
    const TRunRecord record(std::max(Cursor.RecordSize, rm.RecordBufferSize));
    std::int64_t count = 0;
    for (const TCVXPageItemID& id : ids) {
        if ((Visit || !Tests.empty()) && !RecordMeets(sessionID, id, Cursor, Tests, record.Data(), Visit != nullptr))
            continue;
        if (count++ == 0 && FirstMatch) *FirstMatch = id;
        if (Visit) (*Visit)(record.Data());
    }
    return count;
}

void TCVXTableData::ListKeyRun(std::int32_t SessionID, const TCVXScanSearchCondition& Key, bool Near,
                               std::vector<TCVXPageItemID>& IDs) {
    TCVXBaseRecordManager& rm = CheckedRecordManager(10015);
    TCVXIndex& index = FIndexManager->OpenIndex(Key.IndexID);
    // The run's record ids from the one descent that finds its first entry,
    // or (where the run goes on past that leaf) as the search steps over it.
    IDs.clear();
    const bool listed = Near ? index.RisingEqualRunRecordIDs(SessionID, Key, rm.TableState, false, IDs)
                             : index.EqualRunRecordIDs(SessionID, Key, rm.TableState, false, IDs);
    if (listed) return;
    IDs.clear();
    TCVXRecordBuffer scratch(rm.RecordBufferSize);
    std::unique_ptr<TCVXIndexSearchInfo> info = index.CreateSearchInfo();
    TCVXPageItemID id{-1, 0};
    for (bool first = true; index.FindRecord(SessionID, first, true, &Key, nullptr, scratch.Data(), id, *info);
         first = false)
        IDs.push_back(id);
}

std::int64_t TCVXTableData::KeyRunLength(TCVXCursor& Cursor, const TCVXScanSearchCondition& Key) {
    if (FDatabaseData.MultiUser || !FIndexManager || Key.Condition != scEqual) return -1;
    TCVXDatabaseLock lock(FDatabaseData);
    TCVXBaseRecordManager& rm = CheckedRecordManager(10015);
    if (rm.RecordCount == 0) return 0;
    std::vector<TCVXPageItemID> ids;
    ListKeyRun(CursorSession(&Cursor), Key, false, ids);
    return static_cast<std::int64_t>(ids.size());
}

bool TCVXTableData::KeyRunRecordIDs(TCVXCursor& Cursor, const TCVXScanSearchCondition& Key, bool Near,
                                    const std::vector<ICVXRecordCondition*>& Tests,
                                    std::vector<TCVXPageItemID>& IDs) {
    IDs.clear();
    if (!CountsKeyRuns(Cursor) || Key.Condition != scEqual) return false;
    TCVXDatabaseLock lock(FDatabaseData);
    TCVXBaseRecordManager& rm = CheckedRecordManager(10015);
    ++KeyRunListings;
    if (rm.RecordCount == 0) return true;
    const std::int32_t sessionID = CursorSession(&Cursor);
    ListKeyRun(sessionID, Key, Near, IDs);
    if (Tests.empty() || IDs.empty()) return true;
    const TRunRecord record(std::max(Cursor.RecordSize, rm.RecordBufferSize));
    std::size_t kept = 0;
    for (const TCVXPageItemID& id : IDs)
        if (RecordMeets(sessionID, id, Cursor, Tests, record.Data(), false)) IDs[kept++] = id;
    IDs.resize(kept);
    return true;
}

namespace {

// The records a walk may still read: Take counts one, or answers False (and
// marks the walk over its budget) when Limit are read; a negative Limit
// sets none.
struct TWalkBudget {
    std::int64_t Limit;
    std::int64_t Read = 0;
    bool Over = false;
    bool Take() {
        if (Limit >= 0 && Read >= Limit) {
            Over = true;
            return false;
        }
        ++Read;
        return true;
    }
};

}  // namespace

bool TCVXTableData::CanWalkIndex(const TCVXCursor& Cursor) const {
    return !(Cursor.FilterExpression || Cursor.FilterRecord || Cursor.IsRangeApplied() || Cursor.IsDistinctApplied() ||
             FDatabaseData.MultiUser || !FIndexManager);
}

const TCVXIndexDef* TCVXTableData::WalkedIndexDef(const rtl::String& IndexName, std::int32_t SessionID) const {
    const TCVXIndexDef* def = FIndexManager->IndexDefs().GetIndexDefByName(rtl::UnicodeToAnsi(IndexName));
    return def && !(def->Temporary && def->SessionID != SessionID) ? def : nullptr;
}

std::vector<ICVXRecordCondition*> TCVXTableData::SQLFilterTests(TCVXCursor& Cursor) {
    std::vector<ICVXRecordCondition*> tests;
    if (Cursor.SQLFilterExpression && !Cursor.SQLFilterExpression->IsEmpty())
        tests.push_back(Cursor.SQLFilterExpression);
    return tests;
}

TCVXTableData::TIndexWalk TCVXTableData::WalkIndexRecords(TCVXCursor& Cursor, const rtl::String& IndexName,
                                                          bool Backward, std::int64_t Budget,
                                                          const TIndexRecordVisit& Visit) {
    if (!CanWalkIndex(Cursor)) return TIndexWalk::Refused;
    TCVXDatabaseLock lock(FDatabaseData);
    const std::int32_t sessionID = CursorSession(&Cursor);
    const TCVXIndexDef* def = WalkedIndexDef(IndexName, sessionID);
    if (!def) return TIndexWalk::Refused;
    TCVXBaseRecordManager& rm = CheckedRecordManager(10015);
    const std::vector<ICVXRecordCondition*> tests = SQLFilterTests(Cursor);
    TCVXRecordBuffer record(std::max(Cursor.RecordSize, rm.RecordBufferSize));
    TWalkBudget budget{Budget};
    // The filter is judged on the stored bytes where they settle it: a
    // record that fails there is not converted.
    const auto passes = [&](const TCVXPageItemID& Id) {
        return RecordMeets(sessionID, Id, Cursor, tests, record.Data(), true);
    };
    // An index in the order the records were stored in names records side
    // by side: their page is fetched once for a run of them.
    TCVXHeldRecordReads held(rm);
    const bool listed = FIndexManager->OpenIndex(def->ObjectID)
                            .ScanEntries(
                                sessionID,
                                [&](const std::uint8_t*, const TCVXPageItemID& Id) {
                                    return budget.Take() && (!passes(Id) || Visit(record.Data(), Id));
                                },
                                Backward);
    if (!listed) return TIndexWalk::Refused;
    return budget.Over ? TIndexWalk::OverBudget : TIndexWalk::Ended;
}

bool TCVXTableData::SearchReadsEveryRecord(TCVXCursor& Cursor) {
    if (Cursor.IsIndexApplied() || Cursor.IsDistinctApplied() || Cursor.IsRangeApplied()) return false;
    TCVXDatabaseLock lock(FDatabaseData);
    if (CheckedRecordManager(10015).RecordCount == 0) return false;
    TCVXTableSearch search(*this, Cursor, true, true);
    search.Collect(nullptr, nullptr);
    if (!search.Merge()) return false;
    // An equality on an index is taken to be read through it (it seldom holds
    // most of a table), without counting its entries: a keyed statement asks at every run.
    for (std::int32_t i = 0; i < search.Conditions.Count(); ++i) {
        const TCVXScanSearchCondition& c = search.Conditions.Items(i);
        if (!c.Expression && c.Condition == scEqual) return false;
    }
    search.Choose();
    search.ChooseUnion();
    return search.Start == NoCondition && !search.ChoseUnion();
}

template <class F>
TCVXTableData::TIndexWalk TCVXTableData::WithIndexRangeSearch(TCVXCursor& Cursor, const rtl::String& IndexName,
                                                              bool Backward, F&& Walk) {
    if (!CanWalkIndex(Cursor)) return TIndexWalk::Refused;
    TCVXDatabaseLock lock(FDatabaseData);
    const std::int32_t sessionID = CursorSession(&Cursor);
    const TCVXIndexDef* def = WalkedIndexDef(IndexName, sessionID);
    if (!def) return TIndexWalk::Refused;
    TCVXTableSearch search(*this, Cursor, !Backward, true);
    search.Collect(nullptr, nullptr);
    // Conditions that contradict each other: nothing is in the range.
    if (!search.Merge()) return TIndexWalk::Ended;
    return Walk(search, *def, sessionID);
}

TCVXTableData::TIndexWalk TCVXTableData::WalkIndexRangeRecords(TCVXCursor& Cursor, const rtl::String& IndexName,
                                                               bool Backward, const TRangeWalkBudget& Budget,
                                                               const TIndexRecordVisit& Visit) {
    return WithIndexRangeSearch(Cursor, IndexName, Backward, [&](TCVXTableSearch& search, const TCVXIndexDef& def,
                                                                 std::int32_t sessionID) {
        // What the table's own search would read for the filter.
        search.Choose();
        search.ChooseUnion();
        std::int64_t searched = -1;
        if (search.ChoseUnion())
            searched = 0;
        else if (search.Start != NoCondition)
            searched = search.ChosenRangeRecords();
        // A walk through the very range the search would read reads no record
        // the search would not: it needs no budget, and giving way would read
        // the range twice.
        const bool searchesThisIndex =
            search.Start != NoCondition && search.Conditions.Items(search.Start).IndexID == def.ObjectID;
        const bool ranged = search.ChooseOnIndex(def.ObjectID);
        const std::int64_t limit = Budget(searched, ranged);
        if (limit < 0) return TIndexWalk::Refused;
        if (!ranged) return WalkIndexRecords(Cursor, IndexName, Backward, limit, Visit);
        TCVXBaseRecordManager& rm = CheckedRecordManager(10015);
        // The whole filter is tested on each record of the range (its conditions
        // stay as they are: the range only narrows what is read).
        const std::vector<ICVXRecordCondition*> tests = SQLFilterTests(Cursor);
        TCVXRecordBuffer record(std::max(Cursor.RecordSize, rm.RecordBufferSize));
        TWalkBudget budget{searchesThisIndex ? -1 : limit};
        TCVXHeldRecordReads held(rm);
        search.WalkChosenRange([&](const TCVXPageItemID& Id) {
            if (!budget.Take()) return false;
            ++IndexRangeWalkReads;
            return !RecordMeets(sessionID, Id, Cursor, tests, record.Data(), true) || Visit(record.Data(), Id);
        });
        return budget.Over ? TIndexWalk::OverBudget : TIndexWalk::Ended;
    });
}

TCVXTableData::TIndexWalk TCVXTableData::WalkIndexRangeEntries(TCVXCursor& Cursor, const rtl::String& IndexName,
                                                                bool Backward, const TCVXIndex::TEntryVisit& Visit) {
    return WithIndexRangeSearch(Cursor, IndexName, Backward,
                                [&](TCVXTableSearch& search, const TCVXIndexDef& def, std::int32_t) {
                                    if (!search.ChooseOnIndex(def.ObjectID)) return TIndexWalk::Refused;
                                    return search.WalkChosenRangeEntries(Visit) ? TIndexWalk::Ended
                                                                                : TIndexWalk::Refused;
                                });
}

bool TCVXTableData::GetViewRecordIDs(TCVXCursor& Cursor, std::vector<TCVXPageItemID>& RecordIDs) {
    if (Cursor.IsIndexApplied() || Cursor.IsDistinctApplied()) return false;
    TCVXDatabaseLock lock(FDatabaseData);
    TCVXBaseRecordManager& rm = CheckedRecordManager(10015);
    RecordIDs.clear();
    if (rm.RecordCount == 0) return true;
    // A table no other process writes is walked as stored; a shared one
    // through navigation, which takes its read lock.
    if (!Cursor.IsViewRestricted() && !FDatabaseData.MultiUser) {
        const std::int32_t sessionID = CursorSession(&Cursor);
        TCVXNavigationInfo nav;
        nav.IndexID = -1;
        nav.FirstPosition = true;
        const auto take = [&] {
            ++RecordReads;
            RecordIDs.push_back(nav.RecordID);
            return true;
        };
        if (rm.ScanStoredForward(sessionID, nav, [&](const std::uint8_t*) { return take(); })) return true;
        RecordIDs.clear();
        TCVXRecordBuffer scratch(rm.RecordBufferSize);
        nav = TCVXNavigationInfo();
        nav.IndexID = -1;
        nav.FirstPosition = true;
        nav.RecordBuffer = scratch.Data();
        rm.ScanForward(sessionID, nav, take);
        return true;
    }
    // A view that is one index range (the rows of a keyed or ranged UPDATE or
    // DELETE, as a rule) is listed from the index's leaves, each read once:
    // no walk of the view, no bitmap.
    if (!FDatabaseData.MultiUser && TCVXTableSearch::IndexRangeView(*this, Cursor, RecordIDs)) return true;
    // The view is walked as navigation walks it, into a buffer of its own.
    // As soon as the walk has left a complete and current bitmap of the view
    // (the first step of a range fills one), the rest comes from the bitmap
    // without reading: an index range that settles every condition then
    // reads one record in all, and an equality on a key reads its row.
    TCVXRecordBitmap& bitmap = CursorBitmap(Cursor);
    const TCVXCursorPosition saved = Cursor.SavePosition();
    std::uint8_t* const savedBuffer = Cursor.CurrentRecordBuffer;
    TCVXRecordBuffer scratch(std::max(Cursor.RecordBufferSize, rm.RecordBufferSize));
    const auto restore = [&] {
        ClearBlobsCacheInRecordBuffer(scratch.Data());
        Cursor.CurrentRecordBuffer = savedBuffer;
        Cursor.RestorePosition(saved);
    };
    Cursor.CurrentRecordBuffer = scratch.Data();
    Cursor.FirstPosition = true;
    Cursor.LastPosition = false;
    try {
        while (GetRecordBuffer(Cursor, grmNext) == grrOK) {
            RecordIDs.push_back(Cursor.CurrentRecordID);
            if (!bitmap.Active() || bitmap.Outdated() || bitmap.IndexBased()) continue;
            TCVXPageItemID id = Cursor.CurrentRecordID, found{-1, 0};
            while (bitmap.FindRecord(false, true, id, found)) {
                RecordIDs.push_back(found);
                id = found;
            }
            break;
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return true;
}

}  // namespace dbengine
