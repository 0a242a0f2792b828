#include "dbengine/core/CVXScanPlanner.h"

#include <algorithm>
#include <vector>

namespace dbengine {

namespace {

int Row(TCVXSearchCondition c) {
    switch (c) {
        case scEqual: return 0;
        case scLower: return 1;
        case scGreater: return 2;
        case scLowerEqual: return 3;
        case scGreaterEqual: return 4;
        default: return -1;
    }
}

// Per pair (A, B) the outcome when A's key is lower, equal, greater:
//  A / B: that one; S / N: the one with fewer / more key fields (A on a tie);
//  0: nothing can match; 2: both stay;
//  a: A when A has at least as many key fields as B, else both;
//  b: B when B has at least as many key fields as A, else both;
//  x: nothing when A has no more key fields than B, else both;
//  y: nothing when B has no more key fields than A, else both;
//  q: A as an equality when both have as many key fields, else both.
constexpr const char* Rules[5][5] = {
    //  =       <      >      <=     >=      (B)
    {"0N0", "A00", "00A", "Aa0", "0aA"},  // A: =
    {"00B", "ASB", "002", "AAB", "0x2"},  // A: <
    {"B00", "200", "BSA", "2x0", "BAA"},  // A: >
    {"0bB", "A2B", "0y2", "ANB", "0q2"},  // A: <=
    {"Bb0", "2y0", "BBA", "2q0", "BNA"},  // A: >=
};

}  // namespace

TCVXIntersection IntersectConditionKinds(TCVXSearchCondition A, std::int32_t AKeyFieldCount, TCVXSearchCondition B,
                                         std::int32_t BKeyFieldCount, int Comparison) {
    const int ra = Row(A), rb = Row(B);
    if (ra < 0 || rb < 0) return TCVXIntersection::Both;
    const int column = Comparison < 0 ? 0 : (Comparison == 0 ? 1 : 2);
    using R = TCVXIntersection;
    switch (Rules[ra][rb][column]) {
        case 'A': return R::KeepA;
        case 'B': return R::TakeB;
        case 'S': return BKeyFieldCount < AKeyFieldCount ? R::TakeB : R::KeepA;
        case 'N': return BKeyFieldCount > AKeyFieldCount ? R::TakeB : R::KeepA;
        case '0': return R::Empty;
        case 'a': return AKeyFieldCount >= BKeyFieldCount ? R::KeepA : R::Both;
        case 'b': return BKeyFieldCount >= AKeyFieldCount ? R::TakeB : R::Both;
        case 'x': return AKeyFieldCount <= BKeyFieldCount ? R::Empty : R::Both;
        case 'y': return BKeyFieldCount <= AKeyFieldCount ? R::Empty : R::Both;
        case 'q': return AKeyFieldCount == BKeyFieldCount ? R::AAsEqual : R::Both;
        default: return R::Both;
    }
}

bool ScanConditionsCombinable(const TCVXScanSearchCondition& A, const TCVXScanSearchCondition& B) {
    const auto strict = [](TCVXSearchCondition c) { return c == scLower || c == scGreater; };
    if (A.Condition == scEqual && strict(B.Condition)) return A.KeyFieldCount >= B.KeyFieldCount;
    if (B.Condition == scEqual && strict(A.Condition)) return B.KeyFieldCount >= A.KeyFieldCount;
    return true;
}

TCVXIntersection IntersectScanConditions(TCVXScanSearchCondition& A, const TCVXScanSearchCondition& B,
                                         const TCVXKeyComparer& Compare) {
    if (A.Condition == scNone || B.Condition == scNone) return TCVXIntersection::Both;
    const std::int32_t count = std::min(A.KeyFieldCount, B.KeyFieldCount);
    const int c = Compare(A.IndexID, A.KeyRecordBuffer, B.KeyRecordBuffer, count);
    const TCVXIntersection r = IntersectConditionKinds(A.Condition, A.KeyFieldCount, B.Condition, B.KeyFieldCount, c);
    switch (r) {
        case TCVXIntersection::TakeB: A.Assign(B); return TCVXIntersection::KeepA;
        case TCVXIntersection::AAsEqual: A.Condition = scEqual; return TCVXIntersection::KeepA;
        default: return r;
    }
}

bool MergeScanConditions(TCVXScanSearchConditionArray& Conditions, const TCVXKeyComparer& Compare) {
    // At most one key condition: nothing to merge. Ahead of every
    // expression the array is already in its merged form; a key made from an
    // expression stands behind it and only moves to the front (a key
    // lookup's search takes this way, run after run of a prepared query).
    {
        std::int32_t keys = 0, keyAt = -1;
        bool expressionSeen = false, ordered = true;
        for (std::int32_t i = 0; i < Conditions.Count() && keys <= 1; ++i) {
            if (Conditions.Items(i).Expression) {
                expressionSeen = true;
            } else {
                ++keys;
                keyAt = i;
                ordered = !expressionSeen;
            }
        }
        if (keys == 0 || (keys == 1 && ordered)) return true;
        if (keys == 1) {
            Conditions.MoveToFront(keyAt);
            return true;
        }
    }
    std::vector<std::int32_t> indexes;
    indexes.reserve(static_cast<std::size_t>(Conditions.Count()));
    for (std::int32_t i = 0; i < Conditions.Count(); ++i) {
        const TCVXScanSearchCondition& c = Conditions.Items(i);
        if (!c.Expression && std::find(indexes.begin(), indexes.end(), c.IndexID) == indexes.end())
            indexes.push_back(c.IndexID);
    }
    // The items that stay, by number: a kept condition takes in place what
    // later ones of its index add to it (each item is looked at once as the
    // later one), so nothing needs copying.
    std::vector<std::int32_t> merged;
    merged.reserve(static_cast<std::size_t>(Conditions.Count()));
    for (const std::int32_t indexID : indexes) {
        for (std::int32_t i = 0; i < Conditions.Count(); ++i) {
            const TCVXScanSearchCondition& b = Conditions.Items(i);
            if (b.Expression || b.IndexID != indexID) continue;
            bool mergedIntoA = false;
            for (const std::int32_t no : merged) {
                TCVXScanSearchCondition& a = Conditions.Items(no);
                if (a.IndexID != indexID || !ScanConditionsCombinable(a, b)) continue;
                const TCVXIntersection r = IntersectScanConditions(a, b, Compare);
                if (r == TCVXIntersection::Empty) return false;
                if (r == TCVXIntersection::KeepA) {
                    mergedIntoA = true;
                    break;
                }
            }
            if (!mergedIntoA) merged.push_back(i);
        }
    }
    // Identical copies: the later one survives.
    const auto identical = [&](const TCVXScanSearchCondition& x, const TCVXScanSearchCondition& y) {
        return x.IndexID == y.IndexID && x.Condition != scNone && x.Condition == y.Condition &&
               x.KeyFieldCount == y.KeyFieldCount &&
               Compare(x.IndexID, x.KeyRecordBuffer, y.KeyRecordBuffer, x.KeyFieldCount) == 0;
    };
    for (std::size_t i = 0; i < merged.size();) {
        bool later = false;
        for (std::size_t j = i + 1; j < merged.size() && !later; ++j)
            later = identical(Conditions.Items(merged[i]), Conditions.Items(merged[j]));
        if (later)
            merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    for (std::int32_t i = 0; i < Conditions.Count(); ++i)
        if (Conditions.Items(i).Expression) merged.push_back(i);
    Conditions.KeepItems(merged);
    return true;
}

}  // namespace dbengine
