// The walks of a table object's filtered views forward in stored order from
// step to step: on from the cursor's record where the view's search took no
// index range, and along the run of equal keys where it stopped in one. Each
// step goes on without a search while the table, its definitions and the
// view are as the walk found them, and leaves the step to the search
// (CVXTableData_search.cpp) otherwise.

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <vector>

#include "dbengine/core/CVXDatabaseData.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXIndex.h"
#include "dbengine/core/CVXIndexManager.h"
#include "dbengine/core/CVXRecordBitmap.h"
#include "dbengine/core/CVXSession.h"
#include "dbengine/core/CVXTableData.h"

namespace dbengine {

namespace {

// The record conditions a walk's step tests, as the search that chose the
// walk tests them: the cursor's filter, then its SQL filter (those set).
class TWalkChecks {
public:
    explicit TWalkChecks(const TCVXCursor& Cursor) {
        for (ICVXRecordCondition* test : {Cursor.FilterExpression.get(), Cursor.SQLFilterExpression})
            if (test && !test->IsEmpty()) FTests[FCount++] = test;
    }
    std::span<ICVXRecordCondition* const> Checks() const { return {FTests.data(), FCount}; }

private:
    std::array<ICVXRecordCondition*, 2> FTests{};
    std::size_t FCount = 0;
};

// The cursor's room for a stored record of Size bytes, kept from step to step.
std::vector<std::uint8_t>& WalkScratch(TCVXCursor& Cursor, std::int32_t Size) {
    std::vector<std::uint8_t>& scratch = Cursor.StoredOrderWalkScratch;
    if (scratch.size() < static_cast<std::size_t>(Size)) scratch.assign(static_cast<std::size_t>(Size), 0);
    return scratch;
}

}  // namespace

bool TCVXTableData::WalksInStoredOrder(const TCVXCursor& Cursor, bool GoForward) {
    return GoForward && !Cursor.IsIndexApplied() && !Cursor.IsDistinctApplied() && !Cursor.IsRangeApplied();
}

TCVXTableData::TWalkStep TCVXTableData::StoredOrderWalkStep(TCVXCursor& Cursor, TCVXPageItemID& RecordID) {
    TCVXBaseRecordManager& rm = CheckedRecordManager(10015);
    if (Cursor.StoredOrderWalkState != rm.TableState || Cursor.FirstPosition || Cursor.LastPosition ||
        !WalksInStoredOrder(Cursor, true) || Cursor.FilterRecord || !Cursor.CurrentRecordBuffer ||
        rm.RecordCount == 0)
        return TWalkStep::Declined;
    TCVXRecordBitmap& bitmap = CursorBitmap(Cursor);
    if (bitmap.Outdated() || bitmap.IndexBased()) bitmap.Reset(false);
    if (bitmap.Active()) return TWalkStep::Declined;
    // The checks of the search that chose the walk, in its order: its record
    // conditions, no key condition made from them.
    const TWalkChecks tests(Cursor);
    const std::span<ICVXRecordCondition* const> checks = tests.Checks();
    std::vector<std::uint8_t>& scratch = WalkScratch(Cursor, rm.RecordBufferSize);
    const TCVXFieldDefs& fields = FFieldManager->FieldDefs();
    const TCVXBaseFieldManager& fieldManager = *FFieldManager;
    TCVXNavigationInfo nav;
    nav.IndexID = Cursor.IndexID;
    nav.RecordBuffer = scratch.data();
    nav.RecordID = Cursor.CurrentRecordID;
    nav.FirstPosition = false;
    nav.LastPosition = false;
    bool found = false;
    const auto visit = [&](const std::uint8_t* Stored) {
        using TAnswer = ICVXRecordCondition::TStoredAnswer;
        ++SearchRecordReads;
        ++RecordReads;
        ++StoredWalkReads;
        TAnswer answer = TAnswer::Yes;
        for (ICVXRecordCondition* test : checks)
            if ((answer = test->MatchesStored(fields, Stored)) != TAnswer::Yes) break;
        if (answer == TAnswer::No) return true;
        if (answer == TAnswer::Convert) {
            ++SearchRecordConversions;
            fieldManager.DiskRecordBufferToMemRecordBuffer(Stored, scratch.data());
            for (ICVXRecordCondition* test : checks)
                if (!test->Matches(fields, scratch.data())) return true;
        }
        // The record found goes into the cursor's buffer from the page the
        // walk holds, as a read of it by id would convert it.
        fieldManager.DiskRecordBufferToMemRecordBuffer(Stored, Cursor.CurrentRecordBuffer);
        RecordID = nav.RecordID;
        found = true;
        return false;
    };
    // By reference: no heap for the wrapper at every step.
    if (!rm.ScanStoredForward(CursorSession(&Cursor), nav, std::cref(visit))) return TWalkStep::Declined;
    return found ? TWalkStep::Taken : TWalkStep::Ended;
}

TCVXTableData::TWalkStep TCVXTableData::EqualRunWalkStep(TCVXCursor& Cursor, TCVXPageItemID& RecordID) {
    TCVXCursor::TEqualRunWalk* const walk = Cursor.EqualRunWalk.get();
    if (!walk) return TWalkStep::Declined;
    TCVXBaseRecordManager& rm = CheckedRecordManager(10015);
    TCVXIndex* const index = FIndexManager ? FIndexManager->FindOpenIndex(walk->Key.IndexID) : nullptr;
    TCVXRecordBitmap& bitmap = CursorBitmap(Cursor);
    if (bitmap.Outdated() || bitmap.IndexBased()) bitmap.Reset(false);
    // The run's place is worth something only for the table as it was, and
    // only from the record the walk found last (the cursor may have been
    // put elsewhere since); the filters tested are the view's own.
    if (!index || walk->TableState != rm.TableState || walk->Generation != FDefinitionGeneration ||
        walk->RecordID.PageNo != Cursor.CurrentRecordID.PageNo ||
        walk->RecordID.PageItemNo != Cursor.CurrentRecordID.PageItemNo || Cursor.FirstPosition ||
        Cursor.LastPosition || !WalksInStoredOrder(Cursor, true) || Cursor.FilterRecord ||
        walk->Filter != Cursor.FilterExpression.get() || walk->SQLFilter != Cursor.SQLFilterExpression ||
        !Cursor.CurrentRecordBuffer || bitmap.Active() || FDatabaseData.MultiUser || rm.RecordCount == 0) {
        Cursor.EqualRunWalk.reset();
        return TWalkStep::Declined;
    }
    // Every part of the filters is tested, the one the run answers too: the
    // run is only known to hold every record the view holds.
    const TWalkChecks tests(Cursor);
    const std::span<ICVXRecordCondition* const> checks = tests.Checks();
    std::vector<std::uint8_t>& scratch = WalkScratch(Cursor, rm.RecordBufferSize);
    const TCVXFieldDefs& fields = FFieldManager->FieldDefs();
    const TCVXBaseFieldManager& fieldManager = *FFieldManager;
    const std::int32_t sessionID = CursorSession(&Cursor);
    // The reads only look at the bytes they are handed (the store may keep
    // the page for the run's next record, which often lies on it): a filter
    // the stored bytes do not settle is asked on the converted record after
    // the read, and the record that passes it is converted again into the
    // cursor's buffer.
    using TAnswer = ICVXRecordCondition::TStoredAnswer;
    TAnswer answer = TAnswer::No;
    const auto judge = [&](const std::uint8_t* Stored) {
        ++SearchRecordReads;
        ++RecordReads;
        answer = TAnswer::Yes;
        for (ICVXRecordCondition* test : checks)
            if ((answer = test->MatchesStored(fields, Stored)) != TAnswer::Yes) break;
        if (answer == TAnswer::No) return;
        if (answer == TAnswer::Convert) ++SearchRecordConversions;
        fieldManager.DiskRecordBufferToMemRecordBuffer(
            Stored, answer == TAnswer::Yes ? Cursor.CurrentRecordBuffer : scratch.data());
    };
    const auto take = [&](const std::uint8_t* Stored) {
        fieldManager.DiskRecordBufferToMemRecordBuffer(Stored, Cursor.CurrentRecordBuffer);
    };
    const auto passes = [&](const std::uint8_t* Record) {
        return std::all_of(checks.begin(), checks.end(),
                           [&](ICVXRecordCondition* Test) { return Test->Matches(fields, Record); });
    };
    TCVXPageItemID id{-1, 0};
    try {
        while (index->FindNextRecord(sessionID, true, &walk->Key, nullptr, id, *walk->Place, rm.TableState)) {
            ++EqualRunWalkSteps;
            bool pass = false;
            // By reference: no heap for the wrappers at every step.
            if (rm.ReadStoredRecordOnly(sessionID, id, std::cref(judge))) {
                pass = answer == TAnswer::Yes ||
                       (answer == TAnswer::Convert && passes(scratch.data()) &&
                        rm.ReadStoredRecordOnly(sessionID, id, std::cref(take)));
            } else {
                // A store that hands over no stored bytes: the record is read whole.
                ++SearchRecordReads;
                ++SearchRecordConversions;
                pass = ReadRecord(sessionID, id, scratch.data()) == grrOK && passes(scratch.data()) &&
                       ReadRecord(sessionID, id, Cursor.CurrentRecordBuffer) == grrOK;
            }
            if (!pass) continue;
            walk->RecordID = id;
            RecordID = id;
            return TWalkStep::Taken;
        }
    } catch (...) {
        // The run's place went past the cursor's record: a step after a
        // failed one searches again.
        Cursor.EqualRunWalk.reset();
        throw;
    }
    Cursor.EqualRunWalk.reset();
    return TWalkStep::Ended;
}

}  // namespace dbengine
