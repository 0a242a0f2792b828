// Merging key conditions: the intersection rule of every pair of condition
// kinds, checked against a table of the expected outcomes and, independently,
// against brute force over every record of a small two-column key space; and
// the merge of a whole condition list.
#include "dbengine/core/CVXScanPlanner.h"

#include "dbengine/core/CVXIndex.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using namespace dbengine;
using R = TCVXIntersection;

using Key = std::array<std::int32_t, 2>;

// The first column that differs decides, and just the first FieldCount columns take part: (5,0)
// and (5,3) compare as 0 with FieldCount 1 and as -1 with 2. Such ties on a shared prefix are what
// the rules for differing key counts are about.
int CompareKeys(const void* K1, const void* K2, std::int32_t FieldCount) {
    const auto* a = static_cast<const std::int32_t*>(K1);
    const auto* b = static_cast<const std::int32_t*>(K2);
    for (std::int32_t i = 0; i < FieldCount; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

const TCVXKeyComparer Comparer = [](std::int32_t, const void* K1, const void* K2, std::int32_t N) {
    return CompareKeys(K1, K2, N);
};

// The whole two-column key is stored even for Count 1; KeyFieldCount alone says how many columns
// take part, so the second value is then just filler. K is a local of this function, so the
// condition must not be left pointing at it once Set returns.
void Set(TCVXScanSearchCondition& C, TCVXSearchCondition Kind, Key K, std::int32_t Count, std::int32_t Index = 1) {
    C.Condition = Kind;
    C.SetKeyRecordBuffer(K.data(), sizeof(Key));
    C.KeyFieldCount = Count;
    C.IndexID = Index;
}

// The record goes first into the comparison, so a negative result means that it lies below the
// key. For < (4,1) on one column, record (4,0) compares as 0 and fails; on two columns it compares
// as -1 and passes.
bool Holds(const TCVXScanSearchCondition& C, const Key& Record) {
    return SearchConditionHolds(C.Condition, CompareKeys(Record.data(), C.KeyRecordBuffer, C.KeyFieldCount));
}

const char* Name(TCVXSearchCondition c) {
    // Indexed by the enum value itself, so the order of the texts has to follow
    // TCVXSearchCondition.
    static const char* names[] = {"none", "=", "<", ">", "<=", ">="};
    return names[c];
}

// The outcomes at equal key counts, per pair, for A's key lower / equal /
// greater than B's. Shorter and longer keep A on a tie; the conditional
// outcomes of the equal column are resolved for equal counts.
struct TPairRule {
    TCVXSearchCondition A, B;
    R Lower, Equal, Greater;
};
// All 25 ordered pairs of the five kinds are listed, since swapping the sides also swaps KeepA and
// TakeB. Take < with >: keys 3 and 5 (lower) leave nothing below 3 and above 5, so Empty; keys 5
// and 3 (greater) leave a range that needs both bounds. For <= with >= on the same key just that
// key passes, so A becomes an equality.
const TPairRule PairRules[] = {
    {scEqual, scEqual, R::Empty, R::KeepA, R::Empty},
    {scEqual, scLower, R::KeepA, R::Empty, R::Empty},
    {scEqual, scGreater, R::Empty, R::Empty, R::KeepA},
    {scEqual, scLowerEqual, R::KeepA, R::KeepA, R::Empty},
    {scEqual, scGreaterEqual, R::Empty, R::KeepA, R::KeepA},
    {scLower, scEqual, R::Empty, R::Empty, R::TakeB},
    {scLower, scLower, R::KeepA, R::KeepA, R::TakeB},
    {scLower, scGreater, R::Empty, R::Empty, R::Both},
    {scLower, scLowerEqual, R::KeepA, R::KeepA, R::TakeB},
    {scLower, scGreaterEqual, R::Empty, R::Empty, R::Both},
    {scGreater, scEqual, R::TakeB, R::Empty, R::Empty},
    {scGreater, scLower, R::Both, R::Empty, R::Empty},
    {scGreater, scGreater, R::TakeB, R::KeepA, R::KeepA},
    {scGreater, scLowerEqual, R::Both, R::Empty, R::Empty},
    {scGreater, scGreaterEqual, R::TakeB, R::KeepA, R::KeepA},
    {scLowerEqual, scEqual, R::Empty, R::TakeB, R::TakeB},
    {scLowerEqual, scLower, R::KeepA, R::Both, R::TakeB},
    {scLowerEqual, scGreater, R::Empty, R::Empty, R::Both},
    {scLowerEqual, scLowerEqual, R::KeepA, R::KeepA, R::TakeB},
    {scLowerEqual, scGreaterEqual, R::Empty, R::AAsEqual, R::Both},
    {scGreaterEqual, scEqual, R::TakeB, R::TakeB, R::Empty},
    {scGreaterEqual, scLower, R::Both, R::Empty, R::Empty},
    {scGreaterEqual, scGreater, R::TakeB, R::TakeB, R::KeepA},
    {scGreaterEqual, scLowerEqual, R::Both, R::AAsEqual, R::Empty},
    {scGreaterEqual, scGreaterEqual, R::TakeB, R::KeepA, R::KeepA},
};

// The equal column where the key counts differ: (A's count, B's count) -> outcome.
struct TCountRule {
    TCVXSearchCondition A, B;
    std::int32_t ACount, BCount;
    R Equal;
};
// On a tie of the shared columns the counts decide which condition is narrower. < (5,3) against <
// 5 takes B, because (5,0) passes the first alone; <= 5 against <= (5,3) also takes B, because
// (5,9) passes the first alone. < (5,3) with >= 5 keeps both, as (5,0) to (5,2) pass, but < 5 with
// >= (5,3) leaves nothing.
const TCountRule CountRules[] = {
    {scEqual, scEqual, 1, 2, R::TakeB},            // longer
    {scEqual, scEqual, 2, 1, R::KeepA},
    {scLower, scLower, 2, 1, R::TakeB},            // shorter
    {scLowerEqual, scLowerEqual, 1, 2, R::TakeB},  // longer
    {scGreater, scGreater, 1, 2, R::KeepA},        // shorter
    {scGreaterEqual, scGreaterEqual, 2, 1, R::KeepA},
    {scEqual, scLowerEqual, 2, 1, R::KeepA},
    {scEqual, scLowerEqual, 1, 2, R::Both},
    {scEqual, scGreaterEqual, 1, 2, R::Both},
    {scLower, scGreaterEqual, 1, 2, R::Empty},
    {scLower, scGreaterEqual, 2, 1, R::Both},
    {scGreater, scLowerEqual, 2, 1, R::Both},
    {scLowerEqual, scEqual, 2, 1, R::Both},
    {scLowerEqual, scEqual, 1, 2, R::TakeB},
    {scLowerEqual, scGreater, 1, 2, R::Both},
    {scLowerEqual, scGreater, 2, 1, R::Empty},
    {scGreaterEqual, scLower, 1, 2, R::Both},
    {scLowerEqual, scGreaterEqual, 1, 2, R::Both},
    {scGreaterEqual, scLowerEqual, 2, 1, R::Both},
};

TEST(ScanPlanner, IntersectionTable) {
    for (const TPairRule& r : PairRules) {
        SCOPED_TRACE(std::string(Name(r.A)) + " with " + Name(r.B));
        // The last argument is the result of comparing A's key with B's, so -1, 0 and 1 ask for
        // the three outcome columns in turn.
        EXPECT_EQ(IntersectConditionKinds(r.A, 1, r.B, 1, -1), r.Lower);
        EXPECT_EQ(IntersectConditionKinds(r.A, 1, r.B, 1, 0), r.Equal);
        EXPECT_EQ(IntersectConditionKinds(r.A, 1, r.B, 1, 1), r.Greater);
        EXPECT_EQ(IntersectConditionKinds(r.A, 2, r.B, 2, 0), r.Equal);
        // scNone on either side keeps both.
        EXPECT_EQ(IntersectConditionKinds(scNone, 1, r.B, 1, 0), R::Both);
        EXPECT_EQ(IntersectConditionKinds(r.A, 1, scNone, 1, -1), R::Both);
    }
    for (const TCountRule& r : CountRules) {
        SCOPED_TRACE(std::string(Name(r.A)) + std::to_string(r.ACount) + " with " + Name(r.B) +
                     std::to_string(r.BCount));
        EXPECT_EQ(IntersectConditionKinds(r.A, r.ACount, r.B, r.BCount, 0), r.Equal);
    }
}

// Every combinable pair over keys of one and two columns: what the merge
// keeps selects exactly the records both conditions select, and "empty" only
// when no record passes both.
TEST(ScanPlanner, IntersectionKeepsExactlyTheRecordsOfBoth) {
    const TCVXSearchCondition kinds[] = {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual};
    // Three keys share the first column 4, with a lower, a middle and a higher second column, so
    // they tie on one column and differ on two. The grid of 0 to 8 below leaves records on both
    // sides of each key.
    const Key keys[] = {{3, 3}, {4, 1}, {4, 4}, {4, 6}, {5, 4}};
    std::vector<Key> records;
    for (std::int32_t x = 0; x < 9; ++x)
        for (std::int32_t y = 0; y < 9; ++y) records.push_back({x, y});
    int checked = 0;
    for (const auto ka : kinds)
        for (const auto kb : kinds)
            for (std::int32_t ca = 1; ca <= 2; ++ca)
                for (std::int32_t cb = 1; cb <= 2; ++cb)
                    for (const Key& a : keys)
                        for (const Key& b : keys) {
                            // The merge writes its result into A, so original keeps A as it was.
                            // What should pass is computed from original and B, what does pass
                            // from A.
                            TCVXScanSearchCondition A, B, original;
                            Set(A, ka, a, ca);
                            Set(B, kb, b, cb);
                            Set(original, ka, a, ca);
                            if (!ScanConditionsCombinable(A, B)) continue;
                            const R r = IntersectScanConditions(A, B, Comparer);
                            SCOPED_TRACE(std::string(Name(ka)) + "(" + std::to_string(a[0]) + "," +
                                         std::to_string(a[1]) + ")/" + std::to_string(ca) + " with " + Name(kb) +
                                         "(" + std::to_string(b[0]) + "," + std::to_string(b[1]) + ")/" +
                                         std::to_string(cb));
                            for (const Key& rec : records) {
                                const bool both = Holds(original, rec) && Holds(B, rec);
                                if (r == R::Empty) {
                                    ASSERT_FALSE(both);
                                } else if (r == R::KeepA) {
                                    ASSERT_EQ(Holds(A, rec), both) << rec[0] << "," << rec[1];
                                } else {
                                    // TakeB and AAsEqual must not come back here:
                                    // IntersectScanConditions is expected to carry them out on A
                                    // and report KeepA. With Both the two conditions stay side by
                                    // side, and there is no merged one to compare.
                                    ASSERT_EQ(r, R::Both);
                                }
                            }
                            ++checked;
                        }
    // There are 25 pairs of kinds, 4 of counts and 25 of keys, so 2500 combinations. The floor
    // catches a ScanConditionsCombinable that refuses so many that the loop would pass without
    // testing much.
    EXPECT_GT(checked, 1000);
}

TEST(ScanPlanner, EqualityWithAStrictBoundOnMoreColumnsIsNotCombined) {
    TCVXScanSearchCondition eq, lower;
    Set(eq, scEqual, {5, 0}, 1);
    Set(lower, scLower, {5, 3}, 2);
    // = 5 on one column and < (5,3) on two share the records (5,0) to (5,2), yet the pair rule for
    // = with < calls a tie Empty. Merging them by that rule would lose those records, so the pair
    // has to be refused from either side.
    EXPECT_FALSE(ScanConditionsCombinable(eq, lower));
    EXPECT_FALSE(ScanConditionsCombinable(lower, eq));
    Set(eq, scEqual, {5, 1}, 2);
    EXPECT_TRUE(ScanConditionsCombinable(eq, lower));
    // With <= the tie rule for these counts answers Both, which loses no record, so this pair may
    // be combined.
    Set(lower, scLowerEqual, {5, 3}, 2);
    Set(eq, scEqual, {5, 0}, 1);
    EXPECT_TRUE(ScanConditionsCombinable(eq, lower));
}

// A stand-in for a parsed expression; only its identity matters to the merge.
class TOpaqueExpression : public ICVXExpression {
public:
    void CreateIndexScanConditions(TCVXScanSearchConditionArray&, TCVXIndexDefs&, std::int32_t) override {}
    bool ExtendMultiFieldIndexCondition(TCVXScanSearchCondition&, TCVXIndexDefs&) override { return false; }
    void RemoveExtractedNodes(TCVXScanSearchConditionArray&, std::int32_t, std::int32_t) override {}
    void AddNode(void*) override {}
};

struct TListCase {
    const char* Name;
    std::vector<std::tuple<std::int32_t, TCVXSearchCondition, std::int32_t>> In;  // index, kind, key
    bool Possible;
    std::vector<std::tuple<std::int32_t, TCVXSearchCondition, std::int32_t>> Out;  // then the expressions
};

TEST(ScanPlanner, MergeList) {
    // In the grouping case index 2 appears first, so its bounds lead: < 9 and < 7 merge into < 7,
    // which stays in the place of < 9, ahead of >= 4. For index 1, > 1 and > 3 merge into > 3.
    const TListCase cases[] = {
        {"greater than 5 and lower than 3", {{1, scGreater, 5}, {1, scLower, 3}}, false, {}},
        {"from 5 and equal to 7", {{1, scGreaterEqual, 5}, {1, scEqual, 7}}, true, {{1, scEqual, 7}}},
        {"a range stays two bounds", {{1, scGreaterEqual, 5}, {1, scLowerEqual, 9}}, true,
         {{1, scGreaterEqual, 5}, {1, scLowerEqual, 9}}},
        {"grouped by index in order of first appearance",
         {{2, scLower, 9}, {1, scGreater, 1}, {2, scGreaterEqual, 4}, {1, scGreater, 3}, {2, scLower, 7}}, true,
         {{2, scLower, 7}, {2, scGreaterEqual, 4}, {1, scGreater, 3}}},
        {"bounds on other indexes never meet", {{1, scEqual, 5}, {2, scEqual, 6}}, true,
         {{1, scEqual, 5}, {2, scEqual, 6}}},
        {"from 5 and up to 5 is equality", {{1, scGreaterEqual, 5}, {1, scLowerEqual, 5}}, true, {{1, scEqual, 5}}},
        {"one key alone comes first", {{3, scLowerEqual, 8}}, true, {{3, scLowerEqual, 8}}},
    };
    for (const TListCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The expressions surround the keys in the input; both are expected behind the merged
        // keys, in their old order and as the same objects.
        TOpaqueExpression e1, e2;
        TCVXScanSearchConditionArray list;
        list.AddExpression(&e1);
        for (const auto& [index, kind, key] : c.In) {
            TCVXScanSearchCondition k;
            Set(k, kind, {key, 0}, 1, index);
            list.AddCondition(k);
        }
        list.AddExpression(&e2);
        ASSERT_EQ(MergeScanConditions(list, Comparer), c.Possible);
        if (!c.Possible) continue;
        ASSERT_EQ(list.Count(), static_cast<std::int32_t>(c.Out.size()) + 2);
        for (std::size_t i = 0; i < c.Out.size(); ++i) {
            const auto& [index, kind, key] = c.Out[i];
            const TCVXScanSearchCondition& k = list.Items(static_cast<std::int32_t>(i));
            EXPECT_EQ(k.IndexID, index) << i;
            EXPECT_EQ(k.Condition, kind) << i;
            EXPECT_EQ(static_cast<const std::int32_t*>(k.KeyRecordBuffer)[0], key) << i;
        }
        EXPECT_EQ(list.Items(list.Count() - 2).Expression, &e1);
        EXPECT_EQ(list.Items(list.Count() - 1).Expression, &e2);
    }
}

// A merged condition is a copy: the key it keeps outlives the list it came from.
TEST(ScanPlanner, MergedConditionOwnsItsKey) {
    TCVXScanSearchConditionArray list;
    {
        Key k1{5, 0}, k2{7, 0};
        // These conditions get raw pointers into k1 and k2 instead of going through
        // SetKeyRecordBuffer, so the list has to end up with a copy of its own.
        TCVXScanSearchCondition a(true), b(true);
        a.Condition = scGreaterEqual;
        a.KeyRecordBuffer = k1.data();
        a.KeyRecordBufferSize = sizeof(Key);
        a.KeyFieldCount = 1;
        a.IndexID = 1;
        b.Condition = scEqual;
        b.KeyRecordBuffer = k2.data();
        b.KeyRecordBufferSize = sizeof(Key);
        b.KeyFieldCount = 1;
        b.IndexID = 1;
        b.CreatedFromExpression = true;
        list.AddCondition(a);
        list.AddCondition(b);
        // Overwriting the keys, and then leaving the block, exposes a list that still points at
        // them: the last check would not find 7.
        k1 = {0, 0};
        k2 = {0, 0};
    }
    ASSERT_TRUE(MergeScanConditions(list, Comparer));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0).Condition, scEqual);
    // The flag was set on b alone, so it has to come along with b's kind and key when = 7 replaces
    // >= 5.
    EXPECT_TRUE(list.Items(0).CreatedFromExpression);
    EXPECT_FALSE(list.Items(0).ExternalKeyRecordBuffer());
    EXPECT_EQ(static_cast<const std::int32_t*>(list.Items(0).KeyRecordBuffer)[0], 7);
}

}  // namespace
