#pragma once
// The index scan conditions the filter optimiser gathers: one bound on the
// leading columns of an index with the bound's values in a key record buffer,
// and the list of them that the parsed filter expressions fill, extend and
// take their nodes back from. A condition owns its key buffer unless it was
// created as external; the list owns its conditions.

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/storage/CVXMetadata.h"
#include "dbengine/storage/CVXTypes.h"

namespace dbengine {

// One index scan bound the filter optimiser gathers: a condition on the
// leading KeyFieldCount columns of index IndexID, with the bound's values in a
// key record buffer (owned, from the memory manager, unless created as
// external), and where it came from.
class TCVXScanSearchCondition {
public:
    explicit TCVXScanSearchCondition(bool ExternalKeyRecordBuffer = false)
        : FExternalKeyRecordBuffer(ExternalKeyRecordBuffer) {}
    ~TCVXScanSearchCondition();
    TCVXScanSearchCondition(const TCVXScanSearchCondition&) = delete;
    TCVXScanSearchCondition& operator=(const TCVXScanSearchCondition&) = delete;

    // Frees the key buffer unless it is external.
    void ClearKeyRecordBuffer();
    // A deep copy: the key buffer becomes an owned copy of Source's
    // (KeyRecordBufferSize bytes), and both parent lists are copied.
    void Assign(const TCVXScanSearchCondition& Source);
    // Takes a copy of Size bytes as the owned key buffer.
    void SetKeyRecordBuffer(const void* Buffer, std::int32_t Size);
    // Takes Size zero bytes as the owned key buffer (none for Size 0).
    void SetZeroKeyRecordBuffer(std::int32_t Size);
    bool ExternalKeyRecordBuffer() const { return FExternalKeyRecordBuffer; }

    ICVXExpression* Expression = nullptr;  // not owned
    TCVXSearchCondition Condition = scNone;
    void* KeyRecordBuffer = nullptr;
    std::int32_t KeyRecordBufferSize = 0;
    std::int32_t KeyFieldCount = 0;
    std::int32_t IndexID = -1;
    bool CreatedFromExpression = false;
    // The expressions and expression nodes the condition was taken from (same length).
    std::vector<ICVXExpression*> ParentExpressions;
    std::vector<void*> ParentExpressionNodes;
    bool PartialCompare = false;

private:
    bool FExternalKeyRecordBuffer = false;
};

class TCVXScanSearchConditionArray {
public:
    TCVXScanSearchConditionArray() = default;
    TCVXScanSearchConditionArray(const TCVXScanSearchConditionArray&) = delete;
    TCVXScanSearchConditionArray& operator=(const TCVXScanSearchConditionArray&) = delete;

    // A new item holding only the expression.
    void AddExpression(ICVXExpression* Expression);
    // Appends a copy; a condition with neither expression nor index raises 10388.
    void AddCondition(const TCVXScanSearchCondition& Condition);
    // Appends the condition itself (its key buffer stays as it is), under the
    // same rule.
    void AddCondition(std::unique_ptr<TCVXScanSearchCondition> Condition);
    // 10413 for a position outside the array.
    void Delete(std::int32_t ItemNo);
    // Keeps the items ItemNos names (each at most once), in that order, and
    // deletes the others; 10413 for a position outside the array.
    void KeepItems(const std::vector<std::int32_t>& ItemNos);
    // Moves item ItemNo ahead of the others, which keep their order; 10413
    // for a position outside the array.
    void MoveToFront(std::int32_t ItemNo);

    // Each expression adds the conditions of its AND-parts; then every plain
    // condition on a multi-column index is offered to the expressions until a
    // whole round extends nothing.
    void CreateIndexScanConditionsFromExpressions(TCVXIndexDefs& IndexDefs, std::int32_t SessionID);
    // Deletes the conditions made from expressions that were not chosen (among
    // the items before the last), keeping the chosen positions pointing at
    // their items. Positions above 255 never count as chosen.
    void RemoveUnusedConditionsCreatedFromExpressions(std::int32_t& ScanConditionNo, std::int32_t& ScanEndConditionNo);
    void ExtractChosenConditionsFromExpressions(std::int32_t ScanConditionNo, std::int32_t ScanEndConditionNo);
    // Gives the chosen conditions' nodes back to their expressions (also after
    // a failed scan).
    void ReturnExtractedConditionsToExpressions(std::int32_t ScanConditionNo, std::int32_t ScanEndConditionNo);

    std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
    TCVXScanSearchCondition& Items(std::int32_t ItemNo);

private:
    std::vector<std::unique_ptr<TCVXScanSearchCondition>> FItems;
};

}  // namespace dbengine
