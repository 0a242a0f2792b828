/*
 * Gathers candidate index bounds for a table scan and looks after their key bytes and filter nodes
 * until the scan is over. Expression items go in first; CreateIndexScanConditionsFromExpressions
 * then lets them append index conditions behind the given items and widen those over further key
 * columns. Once two positions are chosen, the unchosen generated items can be deleted, the
 * expressions told which items were taken, and the nodes handed back afterwards. Chosen positions
 * are plain indexes into the array: RemoveUnusedConditionsCreatedFromExpressions corrects them as
 * it deletes, while Delete, KeepItems and MoveToFront leave that to the caller.
 */
#include "dbengine/storage/CVXScanConditions.h"

#include <algorithm>
#include <cstring>

#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"

namespace dbengine {

// --- TCVXScanSearchCondition -------------------------------------------------------

TCVXScanSearchCondition::~TCVXScanSearchCondition() { ClearKeyRecordBuffer(); }

void TCVXScanSearchCondition::ClearKeyRecordBuffer() {
    if (KeyRecordBuffer && !FExternalKeyRecordBuffer) MemoryManager().FreeAndNillMem(KeyRecordBuffer);
    // An external buffer is only let go of here, since its memory belongs to someone else.
    // KeyRecordBufferSize keeps its old value in either case.
    KeyRecordBuffer = nullptr;
}

// The old buffer is released before the copy is made, so Buffer must not point into it. With a
// null Buffer the pointer stays null while KeyRecordBufferSize still takes Size, so test the
// pointer before reading key bytes.
void TCVXScanSearchCondition::SetKeyRecordBuffer(const void* Buffer, std::int32_t Size) {
    ClearKeyRecordBuffer();
    // Cleared only after the release above, which needs the old flag to know whether the memory
    // was its own to free.
    FExternalKeyRecordBuffer = false;
    KeyRecordBufferSize = Size;
    if (Buffer && Size > 0) {
        KeyRecordBuffer = MemoryManager().GetMem(Size);
        std::memcpy(KeyRecordBuffer, Buffer, static_cast<std::size_t>(Size));
    }
}

void TCVXScanSearchCondition::SetZeroKeyRecordBuffer(std::int32_t Size) {
    ClearKeyRecordBuffer();
    FExternalKeyRecordBuffer = false;
    KeyRecordBufferSize = Size;
    if (Size > 0) KeyRecordBuffer = MemoryManager().AllocMem(Size);
}

void TCVXScanSearchCondition::Assign(const TCVXScanSearchCondition& Source) {
    // Copying onto itself would free the key buffer and then read from it.
    if (&Source == this) return;
    Condition = Source.Condition;
    SetKeyRecordBuffer(Source.KeyRecordBuffer, Source.KeyRecordBufferSize);
    KeyRecordBufferSize = Source.KeyRecordBufferSize;
    KeyFieldCount = Source.KeyFieldCount;
    IndexID = Source.IndexID;
    Expression = Source.Expression;
    CreatedFromExpression = Source.CreatedFromExpression;
    PartialCompare = Source.PartialCompare;
    ParentExpressions = Source.ParentExpressions;
    ParentExpressionNodes = Source.ParentExpressionNodes;
}

// --- TCVXScanSearchConditionArray ------------------------------------------------

TCVXScanSearchCondition& TCVXScanSearchConditionArray::Items(std::int32_t ItemNo) {
    if (ItemNo < 0 || ItemNo >= Count())
        throw ECVXException(10413, "Invalid item number - ItemNo = %d, ItemCount = %d", {ItemNo, Count()});
    return *FItems[static_cast<std::size_t>(ItemNo)];
}

void TCVXScanSearchConditionArray::AddExpression(ICVXExpression* Expression) {
    auto c = std::make_unique<TCVXScanSearchCondition>();
    c->Expression = Expression;
    FItems.push_back(std::move(c));
}

void TCVXScanSearchConditionArray::AddCondition(const TCVXScanSearchCondition& Condition) {
    // The copy is checked as it goes in.
    auto c = std::make_unique<TCVXScanSearchCondition>();
    c->Assign(Condition);
    AddCondition(std::move(c));
}

void TCVXScanSearchConditionArray::AddCondition(std::unique_ptr<TCVXScanSearchCondition> Condition) {
    // A null pointer is refused like an empty condition and reported with index -1. When this
    // raises, nothing has been appended and the unique_ptr frees the condition.
    if (!Condition || (!Condition->Expression && Condition->IndexID == -1))
        throw ECVXException(10388, "Invalid scan condition - indexID = %d, count = %d",
                            {Condition ? Condition->IndexID : -1, Count()});
    FItems.push_back(std::move(Condition));
}

void TCVXScanSearchConditionArray::Delete(std::int32_t ItemNo) {
    if (ItemNo < 0 || ItemNo >= Count())
        throw ECVXException(10413, "Invalid item number - ItemNo = %d, ItemCount = %d", {ItemNo, Count()});
    if (!FItems[static_cast<std::size_t>(ItemNo)]) throw ECVXException(10414, "Nil pointer occured");
    // Erasing destroys the condition together with a key buffer it owns. Later items move down by
    // one, so positions above ItemNo that are held elsewhere must be lowered.
    FItems.erase(FItems.begin() + ItemNo);
}

// With items A B C D, ItemNos {2, 0} leaves C A; B and D are destroyed when the old vector is
// replaced. An empty list empties the array.
void TCVXScanSearchConditionArray::KeepItems(const std::vector<std::int32_t>& ItemNos) {
    // Checked before anything moves: a failed call leaves the array as it was.
    std::vector<bool> taken(FItems.size(), false);
    for (const std::int32_t no : ItemNos) {
        // A repeated position would move the same pointer twice and leave a null item, so it is
        // refused like one out of range.
        if (no < 0 || no >= Count() || taken[static_cast<std::size_t>(no)])
            throw ECVXException(10413, "Invalid item number - ItemNo = %d, ItemCount = %d", {no, Count()});
        taken[static_cast<std::size_t>(no)] = true;
    }
    std::vector<std::unique_ptr<TCVXScanSearchCondition>> kept;
    // The space is taken before the first move, so running out of memory here still leaves FItems
    // whole.
    kept.reserve(ItemNos.size());
    for (const std::int32_t no : ItemNos) kept.push_back(std::move(FItems[static_cast<std::size_t>(no)]));
    FItems = std::move(kept);
}

void TCVXScanSearchConditionArray::MoveToFront(std::int32_t ItemNo) {
    if (ItemNo < 0 || ItemNo >= Count())
        throw ECVXException(10413, "Invalid item number - ItemNo = %d, ItemCount = %d", {ItemNo, Count()});
    // Rotates the range 0..ItemNo by one place: A B C D with ItemNo 2 becomes C A B D, and ItemNo
    // 0 changes nothing.
    std::rotate(FItems.begin(), FItems.begin() + ItemNo, FItems.begin() + ItemNo + 1);
}

void TCVXScanSearchConditionArray::CreateIndexScanConditionsFromExpressions(TCVXIndexDefs& IndexDefs,
                                                                             std::int32_t SessionID) {
    // Counted up front, because the expressions append to this same array and the loop must visit
    // only the items that were there before.
    const std::int32_t given = Count();
    std::vector<ICVXExpression*> expressions;
    for (std::int32_t i = 0; i < given; ++i) {
        ICVXExpression* e = FItems[static_cast<std::size_t>(i)]->Expression;
        if (!e) continue;
        expressions.push_back(e);
        const std::int32_t before = Count();
        e->CreateIndexScanConditions(*this, IndexDefs, SessionID);
        // Relies on new conditions being added at the end. The flag is what later allows their
        // deletion; conditions supplied by the caller do not get it.
        for (std::int32_t k = before; k < Count(); ++k) FItems[static_cast<std::size_t>(k)]->CreatedFromExpression = true;
    }
    if (expressions.empty()) return;
    for (std::int32_t i = 0; i < Count(); ++i) {
        TCVXScanSearchCondition& c = *FItems[static_cast<std::size_t>(i)];
        if (c.Expression) continue;
        const auto* index = dynamic_cast<const TCVXIndexDef*>(IndexDefs.GetDefByObjectId(c.IndexID));
        if (!index || index->ColumnCount() < 2) continue;
        // Each extension adds a key column, so there are at most as many rounds
        // as the index has columns.
        for (std::int32_t round = 0; round <= index->ColumnCount(); ++round) {
            bool extended = false;
            // After a success the search starts again at the first expression, since one that had
            // nothing to add before may fit the column that is now next.
            for (ICVXExpression* e : expressions) {
                if (e->ExtendMultiFieldIndexCondition(c, IndexDefs)) {
                    extended = true;
                    break;
                }
            }
            if (!extended) break;
        }
    }
}

// Each deletion shifts the items behind it, so the pass starts over from 0 once the two positions
// are corrected. With four generated items and both positions at 2, items 0 and 1 go, the
// positions end at 0, and the former last item stays at 1.
void TCVXScanSearchConditionArray::RemoveUnusedConditionsCreatedFromExpressions(std::int32_t& ScanConditionNo,
                                                                               std::int32_t& ScanEndConditionNo) {
    const auto chosen = [](std::int32_t i, std::int32_t no) { return i == no && no <= 255; };
    bool again = true;
    while (again) {
        again = false;
        for (std::int32_t i = 0; i < Count() - 1; ++i) {
            if (!FItems[static_cast<std::size_t>(i)]->CreatedFromExpression) continue;
            if (chosen(i, ScanConditionNo) || chosen(i, ScanEndConditionNo)) continue;
            Delete(i);
            if (ScanConditionNo > i) --ScanConditionNo;
            if (ScanEndConditionNo > i) --ScanEndConditionNo;
            again = true;
            break;
        }
    }
}

// The positions are handed over together with this array, so they must match its present order:
// use the corrected ones if items were removed before.
void TCVXScanSearchConditionArray::ExtractChosenConditionsFromExpressions(std::int32_t ScanConditionNo,
                                                                         std::int32_t ScanEndConditionNo) {
    for (std::int32_t i = 0; i < Count(); ++i) {
        ICVXExpression* e = FItems[static_cast<std::size_t>(i)]->Expression;
        if (e) e->RemoveExtractedNodes(*this, ScanConditionNo, ScanEndConditionNo);
    }
}

// Entry j of ParentExpressions receives entry j of ParentExpressionNodes. The array must not be
// reordered between extraction and this call, or the positions would name other conditions. A
// position outside the array is skipped.
void TCVXScanSearchConditionArray::ReturnExtractedConditionsToExpressions(std::int32_t ScanConditionNo,
                                                                          std::int32_t ScanEndConditionNo) {
    for (std::int32_t no : {ScanConditionNo, ScanEndConditionNo}) {
        if (no < 0 || no >= Count()) continue;
        const TCVXScanSearchCondition& c = *FItems[static_cast<std::size_t>(no)];
        const std::size_t n = std::min(c.ParentExpressions.size(), c.ParentExpressionNodes.size());
        for (std::size_t j = 0; j < n; ++j)
            if (c.ParentExpressions[j]) c.ParentExpressions[j]->AddNode(c.ParentExpressionNodes[j]);
        if (ScanConditionNo == ScanEndConditionNo) break;  // one item: its nodes go back once
    }
}

}  // namespace dbengine
