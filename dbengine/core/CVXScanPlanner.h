#pragma once
// Merging the key conditions a search gathers on indexes: two bounds on one
// index narrow to one when the first is implied by, or contradicts, the
// other. The keys are compared through a callback so that the rules hold for
// any index order.
//
// A key condition holds for a record when the record's first KeyFieldCount
// index columns compare with its key as Condition says; two conditions are
// compared on the smaller of their key field counts.

#include <cstdint>
#include <functional>

#include "dbengine/storage/CVXScanConditions.h"
#include "dbengine/storage/CVXTypes.h"

namespace dbengine {

// What the intersection of two key conditions A and B on one index keeps.
enum class TCVXIntersection {
    KeepA,         // A alone
    TakeB,         // B alone
    Empty,         // no record can match both
    Both,          // both stay as they are
    AAsEqual,      // A, turned into an equality
};

// The rule for A and B whose keys compare as Comparison (negative: A's key is
// lower, 0: equal, positive: greater) on the smaller key field count. A pair
// with scNone keeps both.
TCVXIntersection IntersectConditionKinds(TCVXSearchCondition A, std::int32_t AKeyFieldCount, TCVXSearchCondition B,
                                         std::int32_t BKeyFieldCount, int Comparison);

// Whether A and B may be intersected at all: an equality and a strict bound
// only when the equality has at least as many key fields.
bool ScanConditionsCombinable(const TCVXScanSearchCondition& A, const TCVXScanSearchCondition& B);

// Compares two keys of index IndexID on their first FieldCount columns.
using TCVXKeyComparer =
    std::function<int(std::int32_t IndexID, const void* Key1, const void* Key2, std::int32_t FieldCount)>;

// Intersects A with B: A may be replaced (by B's copy, or turned into an
// equality). Returns Empty, Both, or KeepA when B is merged into A.
TCVXIntersection IntersectScanConditions(TCVXScanSearchCondition& A, const TCVXScanSearchCondition& B,
                                         const TCVXKeyComparer& Compare);

// Rebuilds Conditions: the key conditions grouped by index in order of first
// appearance, each merged with the earlier ones of its index where they
// combine, identical copies dropped (the later one kept), then the expression
// conditions in their order. False when no record can match (the conditions
// are then left partly merged).
bool MergeScanConditions(TCVXScanSearchConditionArray& Conditions, const TCVXKeyComparer& Compare);

}  // namespace dbengine
