#include "dbengine/btree/CVXBTreeRecordIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <functional>
#include <random>
#include <set>
#include <tuple>

#include "dbengine/core/CVXFieldManager.h"
#include "tests/dbengine/btree/BTreeTestSupport.h"

namespace {

using namespace dbengine;
using namespace btreetest;
using storagetest::CodeOf;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kSoakKeys = 20000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kSoakKeys = 20000;
#else
constexpr int kSoakKeys = 100000;
#endif
#else
constexpr int kSoakKeys = 100000;
#endif

std::int32_t IntOf(const TTable& T, const std::vector<std::uint8_t>& R) {
    std::int32_t v;
    std::memcpy(&v, R.data() + T.Fields.GetDef(0).MemoryOffset, 4);
    return v;
}

// Every key inserted once and deleted once, in a random interleaving; the
// tree is checked every 1,000 operations and scanned now and then.
void RunSoak(int kSoakKeys, std::int32_t PageSize) {
    TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}), PageSize);
    const std::int32_t root = t.IndexDef.RootPageNo;
    std::mt19937 rng(1234);
    std::vector<int> tokens;
    for (int i = 0; i < kSoakKeys; ++i) tokens.insert(tokens.end(), {i, i});
    std::shuffle(tokens.begin(), tokens.end(), rng);
    std::vector<TCVXPageItemID> idOf(kSoakKeys, TCVXPageItemID{-1, 0});
    std::size_t live = 0, maxLive = 0;
    std::uniform_int_distribution<int> value(0, kSoakKeys / 8);  // many duplicates
    auto check = [&](bool scan) {
        t.Index.CheckIntegrity(t.SessionID);
        t.Store.ApplyChanges(t.SessionID);
        if (!scan) return;
        const auto ids = t.Scan();
        ASSERT_EQ(ids.size(), live);
        for (std::size_t i = 1; i < ids.size(); ++i) {
            const auto& a = t.Table.Records.at(TTable::Key(ids[i - 1]));
            const auto& b = t.Table.Records.at(TTable::Key(ids[i]));
            const int c = t.Index.CompareRecordBuffersByIndex(a.data(), b.data(), 1);
            ASSERT_LE(c, 0) << "keys out of order at " << i;
            if (c == 0) {
                ASSERT_LT(TTable::Key(ids[i - 1]), TTable::Key(ids[i])) << "ids out of order at " << i;
            }
        }
        for (std::size_t i = 0; i < ids.size(); i += 997) {
            const auto& r = t.Table.Records.at(TTable::Key(ids[i]));
            ASSERT_EQ(t.Index.GetRecNoByRecordID(t.SessionID, ids[i], r.data()), std::int64_t(i) + 1);
            TCVXPageItemID back;
            t.Index.GetRecordIDByRecNo(t.SessionID, std::int64_t(i) + 1, back);
            ASSERT_EQ(back, ids[i]);
        }
    };
    for (std::size_t op = 0; op < tokens.size(); ++op) {
        const int k = tokens[op];
        if (idOf[k].PageNo == -1) {
            auto r = t.Table.Row(value(rng));
            if (k % 20 == 0) t.Table.SetNull(r, 0);
            idOf[k] = t.Insert(r);
            maxLive = std::max(maxLive, ++live);
        } else {
            t.Delete(idOf[k]);
            --live;
        }
        if ((op + 1) % 1000 == 0) check((op + 1) % (tokens.size() / 8) == 0);
    }
    check(true);
    EXPECT_GT(maxLive, std::size_t(kSoakKeys / 4));
    TCVXBTreePageRef rootPage = t.Index.Tree().GetIndexPage(t.SessionID, root, 1);
    EXPECT_EQ(t.Index.IndexDef().RootPageNo, root);
    EXPECT_TRUE(rootPage->IsLeaf());
    EXPECT_EQ(rootPage->EntryCount(), 0);
    rootPage.reset();
    EXPECT_EQ(t.Store.AllocatedCount(), 1);
}

TEST(BTreeRecordIndex, RandomSoakWithDuplicatesAndNullsEndsAsOneEmptyRootLeaf) { RunSoak(kSoakKeys, 4096); }

// Pages of 18 entries: five levels, so node splits, node merges, separator
// repair across parents and root collapse all happen many times.
TEST(BTreeRecordIndex, RandomSoakOnSmallPagesExercisesDeepTrees) { RunSoak(kSoakKeys / 5, 256); }

// Values cut to MaxIndexedSize with long shared prefixes: the records decide.
TEST(BTreeRecordIndex, CutStringKeysStayOrderedThroughSplitsAndMerges) {
    TIndexedTable t({{"S", bftVarchar, 30}}, MakeIndexDef({Col("S", 6)}), 256);
    std::mt19937 rng(99);
    std::vector<TCVXPageItemID> ids;
    std::vector<std::string> texts;
    for (int i = 0; i < 600; ++i) {
        std::string s = (i % 3 == 0 ? "prefix" : "pre") + std::to_string(rng() % 200);
        texts.push_back(s);
        ids.push_back(t.Insert(t.Table.TextRow(s)));
    }
    t.Index.CheckIntegrity(t.SessionID);
    auto scan = t.Scan();
    ASSERT_EQ(scan.size(), ids.size());
    std::vector<std::string> got;
    for (const auto& id : scan) got.push_back(reinterpret_cast<const char*>(t.Table.Records.at(TTable::Key(id)).data() +
                                                                            t.Table.Fields.GetDef(0).MemoryOffset));
    std::vector<std::string> want = texts;
    std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
        return rtl::CompareTextA(a, b, false) < 0;
    });
    EXPECT_EQ(got, want);
    for (std::size_t i = 0; i < ids.size(); i += 2) t.Delete(ids[i]);
    t.Index.CheckIntegrity(t.SessionID);
    EXPECT_EQ(t.Scan().size(), ids.size() / 2);
}

TEST(BTreeRecordIndex, UniqueIndexAcceptsOneAllNullKeyAndTellsCutValuesApart) {
    TIndexedTable t({{"K", bftSignedInt32, 0}, {"S", bftVarchar, 40}},
                    MakeIndexDef({Col("K"), Col("S", 8)}, /*Unique=*/true));
    auto allNull = t.Table.NewRecord();
    t.Table.SetNull(allNull, 0);
    t.Table.SetNull(allNull, 1);
    EXPECT_TRUE(t.Index.CanInsertRecord(t.SessionID, allNull.data()));
    t.Insert(allNull);
    EXPECT_FALSE(t.Index.CanInsertRecord(t.SessionID, allNull.data()));
    auto oneNull = t.Table.Row(1);
    t.Table.SetNull(oneNull, 1);
    EXPECT_TRUE(t.Index.CanInsertRecord(t.SessionID, oneNull.data()));

    t.Insert(t.Table.Row(5, "abcdefghSAME-x"));
    EXPECT_FALSE(t.Index.CanInsertRecord(t.SessionID, t.Table.Row(5, "abcdefghSAME-x").data()));
    EXPECT_TRUE(t.Index.CanInsertRecord(t.SessionID, t.Table.Row(5, "abcdefghSAME-y").data()));
    EXPECT_TRUE(t.Index.CanInsertRecord(t.SessionID, t.Table.Row(5, "abcdefgh").data()));
    // An update that keeps the key is always allowed.
    auto row = t.Table.Row(5, "abcdefghSAME-x");
    EXPECT_TRUE(t.Index.CanUpdateRecord(t.SessionID, row.data(), row.data()));
}

TEST(BTreeRecordIndex, EqualKeysStandInRecordIdOrder) {
    TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}));
    auto r = t.Table.Row(4);
    for (TCVXPageItemID id : {TCVXPageItemID{5, 2}, TCVXPageItemID{3, 7}, TCVXPageItemID{3, 1}}) {
        t.Table.Records[TTable::Key(id)] = r;
        t.Index.InsertRecord(t.SessionID, id, r.data());
    }
    EXPECT_EQ(t.Scan(), (std::vector<TCVXPageItemID>{{3, 1}, {3, 7}, {5, 2}}));
    TCVXKeyPath path;
    ASSERT_TRUE(t.Index.GetIndexPosition(t.SessionID, {3, 7}, r.data(), path));
    EXPECT_EQ(path.Leaf().EntryNo, 1);
}

// Integer keys are ordered inside a page without the general comparison:
// ascending and descending, NULL at the low end (the high end descending),
// the extremes of the type, many equal keys in record id order, on a deep
// tree; an equality range finds exactly the records of its value.
TEST(BTreeRecordIndex, IntegerKeysOrderByValueWithNullAtTheLowEnd) {
    for (const bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "descending" : "ascending");
        TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K", 20, descending)}), 256);
        const std::vector<std::int32_t> pool = {INT32_MIN, INT32_MIN + 1, -70000, -2, -1, 0, 1, 2, 255, 256, 65536, INT32_MAX - 1, INT32_MAX};
        std::mt19937 rng(descending ? 11 : 12);
        // (null, value, id key) of every record, for the expected order.
        std::vector<std::tuple<bool, std::int32_t, std::int64_t>> expected;
        for (int i = 0; i < 600; ++i) {
            const bool null = rng() % 9 == 0;
            const std::int32_t v = pool[rng() % pool.size()];
            auto r = t.Table.Row(v);
            if (null) t.Table.SetNull(r, 0);
            expected.emplace_back(null, null ? 0 : v, TTable::Key(t.Insert(r)));
        }
        std::sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
            const auto [na, va, ia] = a;
            const auto [nb, vb, ib] = b;
            if (na != nb) return descending ? nb : na;  // NULL first ascending, last descending
            if (va != vb) return descending ? va > vb : va < vb;
            return ia < ib;
        });
        std::vector<std::int64_t> want, got;
        for (const auto& e : expected) want.push_back(std::get<2>(e));
        for (const TCVXPageItemID& id : t.Scan()) got.push_back(TTable::Key(id));
        ASSERT_EQ(got, want);
        t.Index.CheckIntegrity(t.SessionID);
        for (const std::int32_t v : pool) {
            std::vector<std::int64_t> ofValue, found;
            for (const auto& e : expected)
                if (!std::get<0>(e) && std::get<1>(e) == v) ofValue.push_back(std::get<2>(e));
            TCVXScanSearchCondition from, to;
            const auto key = t.Table.Row(v);
            SetBound(from, scGreaterEqual, key);
            SetBound(to, scLowerEqual, key);
            TCVXBTreeSearchInfo info;
            TCVXPageItemID id;
            bool restart = true;
            while (t.Index.FindRecord(t.SessionID, restart, true, &from, &to, nullptr, id, &info)) {
                found.push_back(TTable::Key(id));
                restart = false;
            }
            EXPECT_EQ(found, ofValue) << v;
        }
    }
}

TEST(BTreeRecordIndex, NavigationEdgesAndErrors) {
    TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}));
    auto buffer = t.Table.NewRecord();
    TCVXNavigationInfo nav;
    nav.RecordBuffer = buffer.data();
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = true;
    t.Index.GetRecordBuffer(t.SessionID, nav, nullptr, 0);
    EXPECT_EQ(nav.GetRecordResult, grrError);  // empty tree: no position
    TCVXPageItemID id;
    EXPECT_EQ(CodeOf([&] { t.Index.GetRecordIDByRecNo(t.SessionID, 1, id); }), 20074);
    nav.GetRecordMode = grmCurrent;
    EXPECT_EQ(CodeOf([&] { t.Index.GetRecordBuffer(t.SessionID, nav, nullptr, 0); }), 20053);

    for (int k : {3, 1, 2}) t.Insert(t.Table.Row(k));
    // Next from the last entry: EOF with LastPosition; the cache follows the moves.
    TCVXBTreePositionCache cache;
    nav = {};
    nav.RecordBuffer = buffer.data();
    nav.GetRecordMode = grmPrior;
    nav.LastPosition = true;
    t.Index.GetRecordBuffer(t.SessionID, nav, &cache, 9);
    ASSERT_EQ(nav.GetRecordResult, grrOK);
    EXPECT_EQ(IntOf(t.Table, buffer), 3);
    EXPECT_TRUE(cache.Matches(7, nav.RecordID, 9));
    nav.GetRecordMode = grmNext;
    t.Index.GetRecordBuffer(t.SessionID, nav, &cache, 9);
    EXPECT_EQ(nav.GetRecordResult, grrEOF);
    EXPECT_TRUE(nav.LastPosition);
    EXPECT_EQ(CodeOf([&] { t.Index.GetRecordIDByRecNo(t.SessionID, 4, id); }), 20075);
    EXPECT_EQ(CodeOf([&] { t.Index.DeleteRecord(t.SessionID, {99, 0}, t.Table.Row(3).data()); }), 20027);

    // The closest record to a vanished key 2.5 ~ between 2 and 3.
    auto gone = t.Table.Row(2);
    nav = {};
    nav.RecordBuffer = gone.data();
    nav.GetRecordMode = grmNext;
    t.Index.GetClosestRecordBuffer(t.SessionID, nav, nullptr, 0);
    EXPECT_EQ(IntOf(t.Table, gone), 3);
}

TEST(BTreeRecordIndex, FindRecordScansFromGreaterEqualToLowerEqual) {
    TIndexedTable t({{"S", bftVarchar, 10}}, MakeIndexDef({Col("S")}), 128);
    std::map<std::int64_t, std::string> textOf;
    for (const char* s : {"A", "B", "B", "C", "D", "E"}) textOf[TTable::Key(t.Insert(t.Table.TextRow(s)))] = s;
    TCVXScanSearchCondition start, end;
    auto b = t.Table.TextRow("B"), d = t.Table.TextRow("D");
    SetBound(start, scGreaterEqual, b);
    SetBound(end, scLowerEqual, d);
    TCVXBTreeSearchInfo info;
    std::string seen;
    TCVXPageItemID id;
    bool restart = true;
    while (t.Index.FindRecord(t.SessionID, restart, true, &start, &end, nullptr, id, &info)) {
        seen += textOf.at(TTable::Key(id));
        restart = false;
    }
    EXPECT_EQ(seen, "BBCD");
    // Counted on the leaves the range lies on (one, or two side by side):
    // its four entries, where the whole tree's average fill gave 2.
    EXPECT_EQ(t.Index.GetApproxRangeRecordCount(t.SessionID, 6, start, end), 4);
}

TEST(BTreeRecordIndex, RangeEstimateOverTheWholeRangeStaysWithinTheTable) {
    TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}), 256);
    for (int i = 0; i < 1000; ++i) t.Insert(t.Table.Row(i));
    TCVXScanSearchCondition low, high;
    auto lo = t.Table.Row(0), hi = t.Table.Row(999);
    SetBound(low, scGreaterEqual, lo);
    SetBound(high, scLowerEqual, hi);
    const auto n = t.Index.GetApproxRangeRecordCount(t.SessionID, 1000, high, low);
    EXPECT_LE(n, 1000);
    EXPECT_GE(n, 950);
}

// Leaves of one tree filled unevenly: the first keys inserted in a shuffled
// order (leaves split in two), the rest appended in order. A range on one
// leaf or two side by side is counted on them, not at the whole tree's
// average fill, which misjudged the first ranges by half and more (and a plan
// weighed on that read the wrong one of two ranges).
TEST(BTreeRecordIndex, ShortRangeEstimatesFollowTheirLeavesFill) {
    TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}), 256);
    std::vector<int> first(600);
    for (int i = 0; i < 600; ++i) first[static_cast<std::size_t>(i)] = i;
    std::shuffle(first.begin(), first.end(), std::mt19937(11));
    for (const int k : first) t.Insert(t.Table.Row(k));
    for (int k = 600; k < 3000; ++k) t.Insert(t.Table.Row(k));
    for (const int low : {0, 7, 150, 420, 1500, 2950})
        for (const int width : {1, 4, 8}) {
            SCOPED_TRACE(std::to_string(low) + " width " + std::to_string(width));
            TCVXScanSearchCondition from, to;
            auto lo = t.Table.Row(low), hi = t.Table.Row(low + width - 1);
            SetBound(from, scGreaterEqual, lo);
            SetBound(to, scLowerEqual, hi);
            const auto n = t.Index.GetApproxRangeRecordCount(t.SessionID, 3000, from, to);
            EXPECT_LE(std::abs(n - width), std::max<std::int64_t>(2, width / 4)) << n;
        }
}

class TBitmap : public ICVXPositionBitmap {
public:
    explicit TBitmap(std::int32_t M) : FM(M) {}
    bool IsPositionVisible(const TCVXKeyPath& P) override { return !Hidden.count(P.GetBitmapRecNoByIndexPosition(FM)); }
    void HidePosition(const TCVXKeyPath& P) override { Hidden.insert(P.GetBitmapRecNoByIndexPosition(FM)); }
    std::set<std::int64_t> Hidden;

private:
    std::int32_t FM;
};

TEST(BTreeRecordIndex, DistinctKeepsTheFirstOfEachKeyPrefixAndPositionsRoundTrip) {
    TIndexedTable t({{"K", bftSignedInt32, 0}, {"S", bftVarchar, 4}}, MakeIndexDef({Col("S"), Col("K")}));
    auto a1 = t.Insert(t.Table.Row(1, "A"));
    t.Insert(t.Table.Row(2, "A"));
    auto b1 = t.Insert(t.Table.Row(1, "B"));
    TBitmap bitmap(t.Index.GetMaxEntriesPerPage());
    t.Index.ApplyDistinctToRecordBitmap(t.SessionID, &bitmap, 1);
    ASSERT_EQ(bitmap.Hidden.size(), 1u);
    TCVXKeyPath p;
    p.FillItemsByBitmapRecNo(*bitmap.Hidden.begin(), t.Index.GetMaxEntriesPerPage());
    TCVXPageItemID hidden;
    t.Index.GetRecordIDByIndexPosition(t.SessionID, p, hidden);
    EXPECT_NE(hidden, a1);
    EXPECT_NE(hidden, b1);
}

TEST(BTreeRecordIndex, UpdateTouchesTheTreeOnlyWhenTheKeyChanges) {
    TIndexedTable t({{"K", bftSignedInt32, 0}, {"S", bftVarchar, 8}}, MakeIndexDef({Col("K")}));
    auto oldRow = t.Table.Row(1, "x");
    auto id = t.Insert(oldRow);
    t.Store.ApplyChanges(t.SessionID);
    auto sameKey = t.Table.Row(1, "y");
    t.Index.UpdateRecord(t.SessionID, id, oldRow.data(), sameKey.data(), true);
    t.Index.UpdateRecord(t.SessionID, id, oldRow.data(), sameKey.data(), false);
    EXPECT_FALSE(t.Store.HasUncommittedPages());
    auto newKey = t.Table.Row(9, "x");
    t.Index.UpdateRecord(t.SessionID, id, oldRow.data(), newKey.data(), true);
    t.Table.Records[TTable::Key(id)] = newKey;
    t.Index.UpdateRecord(t.SessionID, id, oldRow.data(), newKey.data(), false);
    EXPECT_EQ(t.Index.GetRecNoByRecordID(t.SessionID, id, newKey.data()), 1);
    EXPECT_EQ(CodeOf([&] { t.Index.UpdateRecord(t.SessionID, id, oldRow.data(), newKey.data(), true); }), 20250);
}

TEST(BTreeRecordIndex, IndexDefinitionErrors) {
    TTable table({{"K", bftSignedInt32, 0}, {"B", bftBlob, 0}});
    TCVXBTreeMemoryStore store;
    TCVXBTreeRecordIndex index(store, table.Fields, table);
    auto missing = MakeIndexDef({Col("Nope")});
    EXPECT_EQ(CodeOf([&] { index.CreateIndex(0, *missing); }), 20043);
    auto blob = MakeIndexDef({Col("B")});
    EXPECT_EQ(CodeOf([&] { index.CreateIndex(0, *blob); }), 20295);
    auto none = MakeIndexDef({Col("K")});
    index.OpenIndex(*none);  // RootPageNo -1: no tree
    EXPECT_EQ(CodeOf([&] { index.DropIndex(0); }), 20119);
    EXPECT_EQ(CodeOf([&] { index.EmptyIndex(0); }), 20120);
    EXPECT_EQ(CodeOf([&] { index.InsertRecord(0, {1, 0}, table.Row(1).data()); }), 20127);
}

}  // namespace

namespace {

// One entry of a walk in index order, with the leaf page it stands on.
struct TWalked {
    TCVXPageItemID Id;
    bool Null;
    std::int32_t Key;
    std::int32_t Leaf;
};

std::vector<TWalked> WalkWithLeaves(TIndexedTable& t) {
    std::vector<TWalked> walk;
    for (const TCVXPageItemID& id : t.Scan()) {
        const auto& r = t.Table.Records.at(TTable::Key(id));
        TCVXKeyPath path;
        EXPECT_TRUE(t.Index.GetIndexPosition(t.SessionID, id, r.data(), path));
        walk.push_back({id, (r[0] & 1) != 0, IntOf(t.Table, r), path.Leaf().PageNo});
    }
    return walk;
}

// The first entry of the walk meeting a seek on the first column alone
// (NULL below every key); walk.size() for none.
std::size_t FirstMeeting(const std::vector<TWalked>& Walk, TCVXSearchCondition Op, std::int32_t Key) {
    for (std::size_t p = 0; p < Walk.size(); ++p) {
        if (Walk[p].Null) continue;
        if (Op == scGreater ? Walk[p].Key > Key : Walk[p].Key >= Key)
            return Op == scEqual && Walk[p].Key != Key ? Walk.size() : p;
    }
    return Walk.size();
}

}  // namespace

// Seeks one after another start from the leaf of the last answer, or the leaf
// after it, when those can tell the answer; every seek must land where a
// search of the whole walk says, report the run of equal keys on its leaf
// exactly (-1 only when the run reaches the leaf's end), and leave a position
// the steps in both directions go on from, across leaf edges. Keys: gaps, runs
// longer than a leaf, NULLs; seeks rising, falling, in a random order and at
// every leaf edge, with all three conditions, on a one-column index and (on its
// first column) on a two-column one; changes in between must not be missed.
TEST(BTreeRecordIndex, SeeksNearTheLastAnswerLandWhereTheWalkSays) {
    for (const bool twoColumns : {false, true}) {
        SCOPED_TRACE(twoColumns ? "index on K, S" : "index on K");
        TIndexedTable t({{"K", bftSignedInt32, 0}, {"S", bftVarchar, 6}},
                        twoColumns ? MakeIndexDef({Col("K"), Col("S")}) : MakeIndexDef({Col("K")}), 256);
        std::mt19937 rng(77);
        std::vector<std::vector<std::uint8_t>> rows;
        for (int k = 0; k <= 120; ++k) {
            const int count = k % 7 == 0 ? 0 : (k % 11 == 0 ? 30 : 1 + k % 3);
            for (int i = 0; i < count; ++i) rows.push_back(t.Table.Row(k, std::string(1, char('a' + (i * 5) % 26))));
            if (k % 17 == 0) {
                rows.push_back(t.Table.Row(0, "n"));
                t.Table.SetNull(rows.back(), 0);
            }
        }
        std::shuffle(rows.begin(), rows.end(), rng);
        for (const auto& r : rows) t.Insert(r);
        std::int32_t state = 1;  // the table's state: changed with every change of the table
        TCVXBTreePositionCache cache;
        std::vector<TWalked> walk = WalkWithLeaves(t);
        ASSERT_GT(walk.back().Leaf == walk.front().Leaf ? 0 : 1, 0) << "the tree has several leaves";

        const auto seek = [&](TCVXSearchCondition Op, std::int32_t Key, int Steps) {
            SCOPED_TRACE("op " + std::to_string(int(Op)) + " key " + std::to_string(Key) + " steps " +
                         std::to_string(Steps));
            const std::size_t p = FirstMeeting(walk, Op, Key);
            auto key = t.Table.Row(Key);
            TCVXScanSearchCondition condition;
            SetBound(condition, Op, key);
            TCVXPageItemID id;
            std::int32_t run = -2;
            const bool found = t.Index.FindFirstRecord(t.SessionID, condition, id, &cache, state, &run);
            ASSERT_EQ(found, p < walk.size());
            if (!found) return;
            ASSERT_EQ(id, walk[p].Id);
            std::size_t end = p, leafEnd = p;
            while (end < walk.size() && !walk[end].Null && walk[end].Key == Key) ++end;
            while (leafEnd < walk.size() && walk[leafEnd].Leaf == walk[p].Leaf) ++leafEnd;
            if (end == p) {
                EXPECT_EQ(run, 0);
            } else {
                EXPECT_EQ(run, end < leafEnd ? std::int32_t(end - p) : -1) << "the run on the landing leaf";
            }
            // Steps from the seek's position, forward or (negative) back.
            auto buffer = t.Table.NewRecord();
            TCVXNavigationInfo nav;
            nav.RecordBuffer = buffer.data();
            nav.RecordID = id;
            nav.GetRecordMode = Steps >= 0 ? grmNext : grmPrior;
            for (int s = 1; s <= std::abs(Steps); ++s) {
                const std::ptrdiff_t q = std::ptrdiff_t(p) + (Steps >= 0 ? s : -s);
                t.Index.GetRecordBuffer(t.SessionID, nav, &cache, state);
                if (q < 0 || q >= std::ptrdiff_t(walk.size())) {
                    EXPECT_NE(nav.GetRecordResult, grrOK);
                    break;
                }
                ASSERT_EQ(nav.GetRecordResult, grrOK);
                ASSERT_EQ(nav.RecordID, walk[std::size_t(q)].Id) << "step " << s;
            }
        };
        const TCVXSearchCondition ops[] = {scEqual, scGreaterEqual, scGreater};
        for (const TCVXSearchCondition op : ops) {
            for (int k = -2; k <= 123; ++k) seek(op, k, 0);                  // rising, every key
            for (int k = -2; k <= 123; k += 4) seek(op, k, k % 3 == 0 ? 2 : 0);  // rising strides
            for (int k = 123; k >= -2; k -= 3) seek(op, k, 1);                // falling
        }
        std::vector<int> mixed;
        for (int k = -2; k <= 123; ++k) mixed.push_back(k);
        std::shuffle(mixed.begin(), mixed.end(), rng);
        for (std::size_t i = 0; i < mixed.size(); ++i) seek(ops[i % 3], mixed[i], i % 4 == 0 ? -3 : 0);
        // At every leaf edge, rising: the keys on both sides and their neighbours,
        // stepping across the edge (a path moved to the next leaf must step on).
        std::vector<int> edges;
        for (std::size_t p = 1; p < walk.size(); ++p)
            if (walk[p].Leaf != walk[p - 1].Leaf && !walk[p - 1].Null)
                for (int d : {-1, 0, 1}) edges.insert(edges.end(), {walk[p - 1].Key + d, walk[p].Key + d});
        std::sort(edges.begin(), edges.end());
        ASSERT_GT(edges.size(), 30u);
        for (std::size_t i = 0; i < edges.size(); ++i) seek(ops[i % 3], edges[i], i % 2 == 0 ? 40 : 0);
        for (std::size_t i = 0; i < edges.size(); ++i) seek(ops[(i + 1) % 3], edges[i], i % 2 == 0 ? -40 : 0);

        // Changes between seeks: a row added at a key no row had, just past the
        // last answer, then deleted; a landing row deleted.
        for (const int k : {14, 56, 57, 99, 100}) {
            SCOPED_TRACE("changed near " + std::to_string(k));
            seek(scGreaterEqual, k - 1, 0);
            const TCVXPageItemID added = t.Insert(t.Table.Row(k, "z"));
            ++state;
            walk = WalkWithLeaves(t);
            seek(scEqual, k, 1);
            seek(scGreater, k, 1);
            t.Delete(added);
            ++state;
            walk = WalkWithLeaves(t);
            seek(scEqual, k, 1);
            seek(scGreaterEqual, k + 1, 0);
            const std::size_t p = FirstMeeting(walk, scGreaterEqual, k + 1);
            ASSERT_LT(p, walk.size());
            t.Delete(walk[p].Id);
            ++state;
            walk = WalkWithLeaves(t);
            seek(scGreaterEqual, k + 1, 2);
            seek(scEqual, k + 2, 0);
        }
        t.Index.CheckIntegrity(t.SessionID);
    }
}

// Seeks by keys in no order stop looking near the last answer after a few
// misses and descend straight away; keys that rise or fall in order again
// are noticed within a few seeks and answered near the last one. Every
// answer (the record and the run on its leaf) is the one the walk gives,
// whichever way the seek went, also right after the tree changed.
TEST(BTreeRecordIndex, SeeksStopLookingNearTheLastAnswerWhileItMissesAndLookAgainInOrder) {
    TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}), 256);
    std::mt19937 rng(4711);
    std::vector<int> keys;
    for (int k = 0; k < 900; ++k) keys.push_back(k * 2);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (const int k : keys) t.Insert(t.Table.Row(k));
    std::int32_t state = 1;
    std::vector<TWalked> walk = WalkWithLeaves(t);
    ASSERT_GT(walk.back().Leaf == walk.front().Leaf ? 0 : 1, 0) << "the tree has several leaves";
    TCVXBTreePositionCache cache;
    // As a lookup by key per outer row seeks (no position cache, the run
    // counted), or as a cursor's seek (a position cache).
    const auto seek = [&](std::int32_t Key, bool Cached) {
        SCOPED_TRACE("key " + std::to_string(Key) + (Cached ? " cached" : ""));
        const std::size_t p = FirstMeeting(walk, scEqual, Key);
        auto key = t.Table.Row(Key);
        TCVXScanSearchCondition condition;
        SetBound(condition, scEqual, key);
        TCVXPageItemID id;
        std::int32_t run = -2;
        const bool found = t.Index.FindFirstRecord(t.SessionID, condition, id, Cached ? &cache : nullptr, state, &run);
        ASSERT_EQ(found, p < walk.size());
        if (!found) return;
        EXPECT_EQ(id, walk[p].Id);
        const bool lastOnLeaf = p + 1 == walk.size() || walk[p + 1].Leaf != walk[p].Leaf;
        EXPECT_EQ(run, lastOnLeaf ? -1 : 1);
    };
    struct TPhase {
        const char* What;
        std::vector<int> Keys;
        bool Paused;  // most seeks descend without a look near the last answer
    };
    std::vector<int> random, rising, falling;
    for (int i = 0; i < 400; ++i) random.push_back(static_cast<int>(rng() % 1810) - 4);
    for (int k = 0; k < 1800; k += 2) rising.push_back(k);
    for (int k = 1799; k >= 0; k -= 3) falling.push_back(k - k % 2);
    const std::vector<TPhase> phases = {
        {"random", random, true}, {"rising", rising, false}, {"random again", random, true}, {"falling", falling, false}};
    for (const bool cached : {false, true}) {
        for (const TPhase& phase : phases) {
            SCOPED_TRACE(std::string(phase.What) + (cached ? " cached" : ""));
            const std::uint64_t paused = TCVXBTreeRecordIndex::NearLooksPaused;
            const std::uint64_t descents = TCVXBTreeRecordIndex::KeyDescents;
            for (const int k : phase.Keys) seek(k, cached);
            const std::uint64_t n = phase.Keys.size();
            if (phase.Paused) {
                EXPECT_GT(TCVXBTreeRecordIndex::NearLooksPaused - paused, n * 3 / 4);
            } else {
                // Noticed within a few retries of the pause (a retry at a
                // leaf's edge may miss), then each key near the last.
                EXPECT_LE(TCVXBTreeRecordIndex::NearLooksPaused - paused, 3 * 16u);
                EXPECT_LT(TCVXBTreeRecordIndex::KeyDescents - descents, n / 4);
            }
        }
    }
    // A change between seeks: the look near the last answer finds nothing
    // to trust and the descent answers.
    for (int i = 0; i < 40; ++i) {
        const int k = static_cast<int>(rng() % 900) * 2 + 1;
        const TCVXPageItemID added = t.Insert(t.Table.Row(k));
        ++state;
        walk = WalkWithLeaves(t);
        seek(k, i % 2 == 0);
        seek(k + 1, i % 2 == 0);
        t.Delete(added);
        ++state;
        walk = WalkWithLeaves(t);
        seek(k, i % 2 != 0);
    }
    t.Index.CheckIntegrity(t.SessionID);
}

// A store whose cached pages are always current, as a single-user database
// file's are (the plain memory store has every cached page re-checked).
class TSingleUserStore : public TCVXBTreeMemoryStore {
public:
    TSingleUserStore(std::int32_t PageSize, std::int32_t CacheCapacity)
        : TCVXBTreeMemoryStore(PageSize, 40, CacheCapacity) {}
    bool IsPageCacheValid(std::int32_t, TCVXPage&) override { return true; }
};

// One integer column indexed on small leaves in a small single-user cache.
struct TSmallLeafTable {
    TTable Table{{{"K", bftSignedInt32, 0}}};
    TSingleUserStore Store{256, 6};
    TCVXBTreeRecordIndex Index{Store, Table.Fields, Table};
    std::unique_ptr<TCVXIndexDef> Def = MakeIndexDef({Col("K")});
    std::uint16_t Added = 0;
    // A row of key Key put in by session 1 through an index object of its
    // own, as another table object would: the leaf it lands on becomes that
    // session's changed copy.
    void InsertFromAnotherSession(std::int32_t Key) {
        TCVXBTreeRecordIndex other(Store, Table.Fields, Table);
        other.OpenIndex(*Def);
        const TCVXPageItemID id{900, Added++};
        const auto& r = Table.Records[TTable::Key(id)] = Table.Row(Key);
        other.InsertRecord(1, id, r.data());
    }
};

// A walk step by step reads its leaf from the page it held at the last step
// only while that page object is still the one a fetch would give: pages
// dropped from a small cache, the whole cache dropped, a session's changes
// cancelled, or the leaf becoming another session's changed copy between two
// steps make it fetch the leaf again. The walk must be the plain scan's,
// whatever happens between the steps (a stale page gives other record ids).
TEST(BTreeRecordIndex, AWalkReadsItsLeafAgainWhenThePageMayHaveChanged) {
    using TWalkTable = TSmallLeafTable;
    const struct {
        const char* What;
        std::function<void(TWalkTable&, std::int32_t)> Between;
    } cases[] = {
        {"nothing", [](TWalkTable&, std::int32_t) {}},
        {"every page read (the small cache drops the rest)",
         [](TWalkTable& t, std::int32_t) { t.Index.CheckIntegrity(0); }},
        {"the shared cache dropped, then every page read",
         [](TWalkTable& t, std::int32_t) {
             t.Store.InvalidateSharedCache();
             t.Index.CheckIntegrity(0);
         }},
        {"another session's change cancelled",
         [](TWalkTable& t, std::int32_t Current) {
             auto r = t.Table.Row(Current);
             t.Index.InsertRecord(1, {900, 1}, r.data());
             t.Store.CancelChanges(1);
         }},
        // Through an index object of its own, as another table object would:
        // the leaf the walk stands on becomes that session's changed copy,
        // while this session's view (and the table's state) stays as it was.
        {"another session changing the leaf the walk stands on",
         // The key the walk stands on, after it in record id order.
         [](TWalkTable& t, std::int32_t Current) { t.InsertFromAnotherSession(Current); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TWalkTable t;
        t.Index.CreateIndex(0, *t.Def);
        for (int i = 0; i < 400; ++i) {
            const TCVXPageItemID id{1 + i / 50, std::uint16_t(i % 50)};
            const auto& r = t.Table.Records[TTable::Key(id)] = t.Table.Row((i * 37) % 400);
            t.Index.InsertRecord(0, id, r.data());
        }
        t.Store.ApplyChanges(0);
        TCVXBTreePositionCache cache;
        auto buffer = t.Table.NewRecord();
        TCVXNavigationInfo nav;
        nav.RecordBuffer = buffer.data();
        nav.GetRecordMode = grmNext;
        nav.FirstPosition = true;
        for (std::int32_t i = 0; i < 400; ++i) {
            t.Index.GetRecordBuffer(0, nav, &cache, 1);
            ASSERT_EQ(nav.GetRecordResult, grrOK) << i;
            ASSERT_EQ(IntOf(t.Table, buffer), i);
            // Key i was the ((i * 173) % 400)th record inserted (37 * 173 = 1 mod 400).
            const int inserted = (i * 173) % 400;
            ASSERT_EQ(nav.RecordID, (TCVXPageItemID{1 + inserted / 50, std::uint16_t(inserted % 50)})) << i;
            if (i % 3 == 1) c.Between(t, i);
        }
        t.Index.GetRecordBuffer(0, nav, &cache, 1);
        EXPECT_EQ(nav.GetRecordResult, grrEOF);
        t.Store.CancelChanges(1);
    }
}

// Runs of equal keys listed for keys that rise one after another (a join's
// driving keys) are read from the leaf the last answer came from, held
// without a fetch, or from the leaf after it: each listing must be the run
// of the model of the index in record id order (or refused, nothing listed,
// where the run goes on past its leaf, as a descent from the root refuses
// it), with few descents (one a leaf without the leaf after it), whatever
// happens between two listings: pages dropped from the small cache, the
// shared cache dropped, rows of this session added and deleted near the key
// (splitting and merging leaves), another session changing a leaf.
TEST(BTreeRecordIndex, RisingRunListingsFromTheLeavesNearTheLastAnswerMatchTheModel) {
    struct TRunTable : TSmallLeafTable {
        std::set<std::pair<std::int32_t, std::int64_t>> Model;  // key, record id as a number
        std::int32_t State = 1;
        TCVXPageItemID Add(std::int32_t Key) {
            const TCVXPageItemID id{700, Added++};
            const auto& r = Table.Records[TTable::Key(id)] = Table.Row(Key);
            Index.InsertRecord(0, id, r.data());
            Model.insert({Key, (std::int64_t(id.PageNo) << 16) | id.PageItemNo});
            ++State;
            return id;
        }
        void Remove(std::int32_t Key, const TCVXPageItemID& Id) {
            auto it = Table.Records.find(TTable::Key(Id));
            Index.DeleteRecord(0, Id, it->second.data());
            Table.Records.erase(it);
            Model.erase({Key, (std::int64_t(Id.PageNo) << 16) | Id.PageItemNo});
            ++State;
        }
    };
    const struct {
        const char* What;
        std::function<void(TRunTable&, std::int32_t)> Between;
    } cases[] = {
        {"nothing", [](TRunTable&, std::int32_t) {}},
        {"every page read (the small cache drops the rest)", [](TRunTable& t, std::int32_t) { t.Index.CheckIntegrity(0); }},
        {"the shared cache dropped", [](TRunTable& t, std::int32_t) { t.Store.InvalidateSharedCache(); }},
        {"rows added just past the key and one of them deleted",
         [](TRunTable& t, std::int32_t Key) {
             TCVXPageItemID last{};
             for (int i = 0; i < 25; ++i) last = t.Add(Key + 1 + i % 3);
             t.Remove(Key + 1 + 24 % 3, last);
         }},
        {"another session changing the leaf of the key",
         [](TRunTable& t, std::int32_t Key) { t.InsertFromAnotherSession(Key); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TRunTable t;
        t.Index.CreateIndex(0, *t.Def);
        // Keys 0..299 with 0 to 4 rows each, every 50th with a run of 40 (past
        // a leaf of 256 bytes), and NULL keys; inserted in no order.
        std::vector<std::pair<std::int32_t, TCVXPageItemID>> rows;
        for (std::int32_t k = 0; k < 300; ++k)
            for (int i = 0, n = k % 50 == 0 ? 40 : k % 5; i < n; ++i)
                rows.push_back({k, TCVXPageItemID{1 + std::int32_t(rows.size() / 50), std::uint16_t(rows.size() % 50)}});
        std::mt19937 rng(5);
        std::shuffle(rows.begin(), rows.end(), rng);
        for (const auto& [key, id] : rows) {
            const auto& r = t.Table.Records[TTable::Key(id)] = t.Table.Row(key);
            t.Index.InsertRecord(0, id, r.data());
            t.Model.insert({key, (std::int64_t(id.PageNo) << 16) | id.PageItemNo});
        }
        for (int i = 0; i < 30; ++i) {
            const TCVXPageItemID id{600, std::uint16_t(i)};
            auto& r = t.Table.Records[TTable::Key(id)] = t.Table.Row(0);
            t.Table.SetNull(r, 0);
            t.Index.InsertRecord(0, id, r.data());
        }
        t.Store.ApplyChanges(0);
        const std::uint64_t descents = TCVXBTreeRecordIndex::KeyDescents;
        for (std::int32_t k = -1; k <= 301; ++k) {
            SCOPED_TRACE("key " + std::to_string(k));
            auto key = t.Table.Row(k);
            TCVXScanSearchCondition condition;
            SetBound(condition, scEqual, key);
            std::vector<TCVXPageItemID> near = {{1, 1}}, descended = {{1, 1}};
            const bool nearComplete =
                t.Index.EqualRunRecordIDs(0, condition, t.State, false, near, TCVXBTreeRecordIndex::nsLastOrNextLeaf);
            std::vector<TCVXPageItemID> expected = {{1, 1}};
            for (auto it = t.Model.lower_bound({k, 0}); it != t.Model.end() && it->first == k; ++it)
                expected.push_back({std::int32_t(it->second >> 16), std::uint16_t(it->second & 0xFFFF)});
            // What was in the list before stays; a refused listing adds nothing.
            if (nearComplete) {
                EXPECT_EQ(near, expected);
            } else {
                EXPECT_EQ(near.size(), 1u);
                EXPECT_GT(expected.size(), 1u);
            }
            // A descent from the root (which the next key's listing must not take as its last answer).
            if (k % 7 == 0) {
                EXPECT_EQ(t.Index.EqualRunRecordIDs(0, condition, t.State, false, descended), nearComplete);
                EXPECT_EQ(descended, near);
            }
            if (k % 10 == 3) c.Between(t, k);
        }
        // Once the keys rose, a leaf that cannot tell is rare: the 43 keys
        // descending from the root and their 7 long runs, and the changes
        // (the leaves the tree's shape ends its runs on: 61 here).
        if (std::string(c.What) == "nothing") EXPECT_LE(TCVXBTreeRecordIndex::KeyDescents - descents, 61u);
        t.Index.CheckIntegrity(0);
        t.Store.CancelChanges(1);
    }
}

// A walk without a cursor's position cache steps on from the entry of the
// record it answered last while the tree is unchanged, and finds that record
// again by its key once the tree changed: between its steps the next entry is
// deleted, an entry goes in right after the current one, and a run of entries
// goes in before it (splitting the pages around it). In both directions every
// step answers the record that follows in a model of the index.
TEST(BTreeRecordIndex, AWalkWithoutAPositionCacheFollowsChangesBetweenItsSteps) {
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "next" : "prior");
        TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}), 256);
        std::set<std::pair<std::int32_t, std::int64_t>> model;  // key, record id in index order
        std::map<std::int64_t, TCVXPageItemID> ids;
        const auto add = [&](std::int32_t Key) {
            const TCVXPageItemID id = t.Insert(t.Table.Row(Key));
            model.emplace(Key, TTable::Key(id));
            ids[TTable::Key(id)] = id;
        };
        for (int i = 0; i < 300; ++i) add((i * 37) % 300 * 4);
        auto buffer = t.Table.NewRecord();
        TCVXNavigationInfo nav;
        nav.RecordBuffer = buffer.data();
        nav.GetRecordMode = forward ? grmNext : grmPrior;
        (forward ? nav.FirstPosition : nav.LastPosition) = true;
        auto expected = forward ? model.begin() : std::prev(model.end());
        for (int step = 0;; ++step) {
            t.Index.GetRecordBuffer(t.SessionID, nav, nullptr, 0);
            ASSERT_EQ(nav.GetRecordResult, grrOK) << "step " << step;
            ASSERT_EQ(IntOf(t.Table, buffer), expected->first) << "step " << step;
            ASSERT_EQ(TTable::Key(nav.RecordID), expected->second) << "step " << step;
            const std::pair<std::int32_t, std::int64_t> at = *expected;
            const std::int32_t ahead = forward ? 1 : -1;
            switch (step % 4) {
                case 1: {  // the entry the walk would meet next goes
                    auto next = forward ? model.upper_bound(at) : model.lower_bound(at);
                    if (!forward && next != model.begin()) --next;
                    if (next != model.end() && *next != at) {
                        t.Delete(ids.at(next->second));
                        model.erase(next);
                    }
                    break;
                }
                case 2:  // one goes in right after the current one, in the walk's direction
                    add(at.first + ahead);
                    break;
                case 3:  // a run goes in behind it
                    for (int i = 0; i < 20; ++i) add(at.first - ahead);
                    break;
                default:
                    break;
            }
            expected = model.find(at);
            if (forward ? std::next(expected) == model.end() : expected == model.begin()) break;
            expected = forward ? std::next(expected) : std::prev(expected);
        }
        t.Index.GetRecordBuffer(t.SessionID, nav, nullptr, 0);
        EXPECT_EQ(nav.GetRecordResult, forward ? grrEOF : grrBOF);
        EXPECT_NO_THROW(t.Index.CheckIntegrity(t.SessionID));
    }
}

// Seeks on integer keys of wide pages, whose search starts where the key's
// value says it should stand between a page's first and last entry: values
// spread evenly, bunched (where that guess is far off), at the ends of the
// integer range, long runs of one value and NULLs. Every seek, in rising and
// in random order, lands where the walk says.
TEST(BTreeRecordIndex, IntegerSeeksLandWhereTheWalkSaysHoweverTheValuesSpread) {
    const struct {
        const char* What;
        std::function<std::optional<std::int32_t>(int)> Value;  // of row i; none: NULL
    } spreads[] = {
        {"even", [](int i) { return std::int32_t(((i * 7919) % 6000) * 300000 - 900000000); }},
        {"bunched", [](int i) { return std::int32_t(std::pow(1.0006, (i * 37) % 12000)); }},
        {"range ends, runs and NULLs",
         [](int i) -> std::optional<std::int32_t> {
             switch (i % 9) {
                 case 0: return std::numeric_limits<std::int32_t>::min();
                 case 1: return std::numeric_limits<std::int32_t>::max();
                 case 2: return std::numeric_limits<std::int32_t>::min() + 1 + (i % 5);
                 case 3: return std::numeric_limits<std::int32_t>::max() - 1 - (i % 7);
                 case 4: return std::nullopt;
                 case 5: return 42;
                 default: return (i * 104729) % 100000 - 50000;
             }
         }},
    };
    for (const auto& spread : spreads) {
        SCOPED_TRACE(spread.What);
        TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}), 4096);
        std::vector<std::int32_t> values;
        for (int i = 0; i < 12000; ++i) {
            const std::optional<std::int32_t> v = spread.Value(i);
            auto r = t.Table.Row(v.value_or(0));
            if (v)
                values.push_back(*v);
            else
                t.Table.SetNull(r, 0);
            t.Insert(r);
        }
        const std::vector<TWalked> walk = WalkWithLeaves(t);
        // The walk's first entry not failing the condition, by bisection.
        const auto expected = [&](TCVXSearchCondition Op, std::int32_t Key) {
            const auto it = std::partition_point(walk.begin(), walk.end(), [&](const TWalked& w) {
                return w.Null || (Op == scGreater ? w.Key <= Key : w.Key < Key);
            });
            if (it == walk.end() || (Op == scEqual && it->Key != Key)) return walk.size();
            return std::size_t(it - walk.begin());
        };
        std::vector<std::int32_t> keys;
        for (const std::int32_t v : values)
            for (const std::int64_t d : {-1, 0, 1})
                if (std::int64_t(v) + d >= std::numeric_limits<std::int32_t>::min() &&
                    std::int64_t(v) + d <= std::numeric_limits<std::int32_t>::max())
                    keys.push_back(std::int32_t(v + d));
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        std::vector<std::int32_t> shuffled = keys;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
        TCVXBTreePositionCache cache;
        int failures = 0;
        for (const std::vector<std::int32_t>* order : {&keys, &shuffled}) {
            for (const TCVXSearchCondition op : {scEqual, scGreaterEqual, scGreater}) {
                for (const std::int32_t k : *order) {
                    const std::size_t p = expected(op, k);
                    auto key = t.Table.Row(k);
                    TCVXScanSearchCondition condition;
                    SetBound(condition, op, key);
                    TCVXPageItemID id;
                    const bool found = t.Index.FindFirstRecord(t.SessionID, condition, id, &cache, 1);
                    if (found != (p < walk.size()) || (found && id != walk[p].Id)) {
                        ADD_FAILURE() << "op " << int(op) << " key " << k;
                        if (++failures > 10) return;
                    }
                }
            }
        }
    }
}

// Long runs of equal keys, each over many leaves of small pages, their
// record ids in no order: every entry deleted (the first and last of each
// run and those at the ends of leaves first, then the rest at random) and
// put back. The tree stays whole and in (key, record id) order throughout,
// and placing an entry in a run reads few pages: branch entries carry no
// record id, so a search that compared each halving step with a child's
// first entry read a leaf per step and then the chosen leaf again.
TEST(BTreeRecordIndex, ChangesAmongLongRunsOfEqualKeysStayOrderedAndReadFewPages) {
    const struct {
        const char* What;
        TColumn Column;
        TCVXIndexColumn IndexColumn;
        // Record ids bunched at the start of the table rather than spread.
        bool Bunched;
        // Pages fetched per insert and per delete, merges included; a
        // search reading a leaf at every halving step fetched about 4.7 and
        // 6.1 (5.5 and 7.5 for the text).
        double MaxPerInsert, MaxPerDelete;
    } cases[] = {
        {"ascending integers", {"K", bftSignedInt32, 0}, Col("K"), false, 3.5, 4.8},
        {"descending integers", {"K", bftSignedInt32, 0}, Col("K", 20, true), false, 3.5, 4.8},
        {"integers, record ids bunched", {"K", bftSignedInt32, 0}, Col("K"), true, 3.8, 5.2},
        {"text cut to four bytes", {"S", bftVarchar, 30}, Col("S", 4), false, 4.4, 6.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TTable table({c.Column});
        TFetchCountingStore store(512);
        TCVXBTreeRecordIndex index(store, table.Fields, table);
        std::unique_ptr<TCVXIndexDef> def = MakeIndexDef({c.IndexColumn});
        const std::int32_t session = 0;
        index.CreateIndex(session, *def);
        const bool text = c.Column.Type == bftVarchar;
        // Runs of 400 for NULL and two values, 100 single values between them.
        std::vector<std::vector<std::uint8_t>> rows;
        for (int i = 0; i < 1300; ++i) {
            const int value = i < 400 ? -1 : i < 800 ? 5 : i < 1200 ? 9 : 1000 + i;
            auto r = table.NewRecord();
            if (value < 0)
                table.SetNull(r, 0);
            else if (text)
                // Equal four-byte prefixes, told apart by the records: runs of
                // equal short keys whose order the full values decide.
                table.SetText(r, 0, "run" + std::to_string(value) + (value < 1000 ? "" : "x"));
            else
                table.SetInt(r, 0, value);
            rows.push_back(r);
        }
        std::mt19937 rng(77);
        std::vector<TCVXPageItemID> ids;
        for (int i = 0; i < 1300; ++i) ids.push_back({1 + i / 40, static_cast<std::uint16_t>(i % 40)});
        std::shuffle(ids.begin(), ids.end(), rng);
        if (c.Bunched)
            for (int i = 0; i < 1300; ++i) {
                const int at = TTable::Key(ids[static_cast<std::size_t>(i)]) >> 16;
                ids[static_cast<std::size_t>(i)].PageNo = at * at * at;
            }
        std::vector<int> order(1300);
        for (int i = 0; i < 1300; ++i) order[static_cast<std::size_t>(i)] = i;
        std::shuffle(order.begin(), order.end(), rng);
        const auto insert = [&](int i) {
            const TCVXPageItemID id = ids[static_cast<std::size_t>(i)];
            table.Records[TTable::Key(id)] = rows[static_cast<std::size_t>(i)];
            index.InsertRecord(session, id, rows[static_cast<std::size_t>(i)].data());
        };
        const auto remove = [&](const TCVXPageItemID& Id) {
            auto it = table.Records.find(TTable::Key(Id));
            ASSERT_NE(it, table.Records.end());
            index.DeleteRecord(session, Id, it->second.data());
            table.Records.erase(it);
        };
        // The tree in order: every live record once, equal keys by record id.
        const auto scan = [&] {
            std::vector<TCVXPageItemID> got;
            TCVXNavigationInfo nav;
            nav.GetRecordMode = grmNext;
            nav.FirstPosition = true;
            auto buffer = table.NewRecord();
            nav.RecordBuffer = buffer.data();
            for (;;) {
                index.GetRecordBuffer(session, nav, nullptr, 0);
                if (nav.GetRecordResult != grrOK) break;
                got.push_back(nav.RecordID);
            }
            return got;
        };
        const auto check = [&] {
            index.CheckIntegrity(session);
            const std::vector<TCVXPageItemID> got = scan();
            ASSERT_EQ(got.size(), table.Records.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_TRUE(table.Records.count(TTable::Key(got[i])));
                if (i == 0) continue;
                const auto& a = table.Records.at(TTable::Key(got[i - 1]));
                const auto& b = table.Records.at(TTable::Key(got[i]));
                if (a == b) ASSERT_LT(TTable::Key(got[i - 1]), TTable::Key(got[i])) << "entry " << i;
            }
        };
        // The runs' first and last entries, and every entry at a leaf's end.
        const auto edges = [&] {
            std::vector<TCVXPageItemID> got = scan(), picked;
            std::int32_t priorLeaf = -1;
            for (std::size_t i = 0; i < got.size(); ++i) {
                TCVXKeyPath path;
                const auto& r = table.Records.at(TTable::Key(got[i]));
                EXPECT_TRUE(index.GetIndexPosition(session, got[i], r.data(), path));
                const bool runEdge = i == 0 || i + 1 == got.size() || table.Records.at(TTable::Key(got[i - 1])) != r ||
                                     table.Records.at(TTable::Key(got[i + 1])) != r;
                if (runEdge || path.Leaf().PageNo != priorLeaf) {
                    picked.push_back(got[i]);
                    if (i > 0 && (picked.size() < 2 || picked[picked.size() - 2] != got[i - 1]))
                        picked.insert(picked.end() - 1, got[i - 1]);
                }
                priorLeaf = path.Leaf().PageNo;
            }
            return picked;
        };

        store.Fetched = 0;
        for (const int i : order) insert(i);
        const double insertFetches = double(store.Fetched) / 1300;
        check();
        for (int round = 0; round < 2; ++round) {
            std::vector<TCVXPageItemID> first = edges();
            ASSERT_GT(first.size(), 60u) << "the runs cross many leaves";
            std::set<std::int64_t> gone;
            store.Fetched = 0;
            std::size_t changes = 0;
            for (const TCVXPageItemID& id : first) {
                remove(id);
                gone.insert(TTable::Key(id));
                ++changes;
            }
            check();
            std::vector<int> rest = order;
            std::shuffle(rest.begin(), rest.end(), rng);
            for (const int i : rest) {
                if (gone.count(TTable::Key(ids[static_cast<std::size_t>(i)]))) continue;
                remove(ids[static_cast<std::size_t>(i)]);
                ++changes;
                if (changes % 200 == 0) check();
            }
            const double deleteFetches = double(store.Fetched) / double(changes);
            check();
            EXPECT_TRUE(table.Records.empty());
            EXPECT_LE(deleteFetches, c.MaxPerDelete) << "round " << round;
            EXPECT_LE(insertFetches, c.MaxPerInsert);
            store.Fetched = 0;
            std::shuffle(order.begin(), order.end(), rng);
            for (const int i : order) insert(i);
            check();
        }
    }
}

namespace {

// A table whose record reads are counted: a cut key compares its full value
// by reading the entry's record.
class TReadCountingTable : public TTable {
public:
    using TTable::TTable;
    bool ReadRecord(std::int32_t SessionID, const TCVXPageItemID& Id, std::uint8_t* Buffer) override {
        ++Reads;
        return TTable::ReadRecord(SessionID, Id, Buffer);
    }
    std::uint64_t Reads = 0;
};

// Deleting from a run of equal keys as long as a leaf, its record ids in no
// order: the entry is found by halving on (key, record id), not by walking
// the run from its start, which looked at half the run for every delete
// (and, for a cut text key, read the record of each entry it passed).
TEST(BTreeRecordIndex, ADeleteFindsItsEntryInALongRunOfEqualKeysWithoutWalkingIt) {
    const struct {
        const char* What;
        TColumn Column;
        TCVXIndexColumn IndexColumn;
        bool Nulls;
    } cases[] = {
        {"integers", {"K", bftSignedInt32, 0}, Col("K"), false},
        {"descending integers", {"K", bftSignedInt32, 0}, Col("K", 20, true), false},
        {"NULL", {"K", bftSignedInt32, 0}, Col("K"), true},
        {"text cut to four bytes", {"S", bftVarchar, 30}, Col("S", 4), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TReadCountingTable table({c.Column});
        TCVXBTreeMemoryStore store(4096);
        TCVXBTreeRecordIndex index(store, table.Fields, table);
        std::unique_ptr<TCVXIndexDef> def = MakeIndexDef({c.IndexColumn});
        const std::int32_t session = 0;
        index.CreateIndex(session, *def);
        const bool text = c.Column.Type == bftVarchar;
        // 250 entries of one key between a few of others: one leaf, most of it one run.
        std::vector<std::uint8_t> run = table.NewRecord();
        if (c.Nulls)
            table.SetNull(run, 0);
        else if (text)
            table.SetText(run, 0, "runs of one value");
        else
            table.SetInt(run, 0, 7);
        std::mt19937 rng(5);
        std::vector<TCVXPageItemID> ids;
        for (int i = 0; i < 260; ++i) ids.push_back({1 + i / 30, static_cast<std::uint16_t>(i % 30)});
        std::shuffle(ids.begin(), ids.end(), rng);
        for (int i = 0; i < 260; ++i) {
            std::vector<std::uint8_t> r = run;
            if (i >= 250) {
                if (text)
                    table.SetText(r, 0, i % 2 ? "a lower value" : "the higher one");
                else
                    table.SetInt(r, 0, i % 2 ? 3 : 11);
            }
            table.Records[TTable::Key(ids[static_cast<std::size_t>(i)])] = r;
            index.InsertRecord(session, ids[static_cast<std::size_t>(i)], r.data());
        }
        {
            TCVXBTreePageRef root = index.Tree().GetIndexPage(session, def->RootPageNo, 1);
            ASSERT_TRUE(root->IsLeaf()) << "the run fills one leaf";
        }
        std::shuffle(ids.begin(), ids.end(), rng);
        table.Reads = 0;
        std::size_t deleted = 0;
        for (const TCVXPageItemID& id : ids) {
            auto it = table.Records.find(TTable::Key(id));
            index.DeleteRecord(session, id, it->second.data());
            table.Records.erase(it);
            if (++deleted % 50 == 0) {
                index.CheckIntegrity(session);
                TCVXNavigationInfo nav;
                nav.GetRecordMode = grmNext;
                nav.FirstPosition = true;
                auto buffer = table.NewRecord();
                nav.RecordBuffer = buffer.data();
                std::size_t seen = 0;
                for (;; ++seen) {
                    index.GetRecordBuffer(session, nav, nullptr, 0);
                    if (nav.GetRecordResult != grrOK) break;
                    ASSERT_TRUE(table.Records.count(TTable::Key(nav.RecordID)));
                }
                ASSERT_EQ(seen, table.Records.size());
            }
        }
        // A halving search over a leaf reads about nine records per delete
        // (walking the run read some 130).
        if (text) {
            EXPECT_LE(double(table.Reads) / 260, 12.0);
        }
        EXPECT_TRUE(table.Records.empty());
    }
}

// A secondary index of a table filled as tables are (record ids given out
// in rising order) holds each of its few keys in a run over several leaves,
// which branch entries, holding keys only, cannot tell apart. Deleting rows
// at random finds each entry's leaf mostly at the first leaf read: a run's
// record ids spread like the table's, so where the id lies among the ids met
// so far tells which of the run's leaves holds it. Other spreads of ids
// (inserted in no order, bunched at the table's start) stay as sound and
// no dearer than a search starting at the run's middle.
TEST(BTreeRecordIndex, ADeleteAmongLeavesOfOneKeyFindsItsLeafByTheRecordId) {
    const struct {
        const char* What;
        bool Shuffled;  // rows inserted in no order of their ids
        bool Bunched;   // record ids crowded at the table's start
        double MaxProbesPerDelete;
    } cases[] = {
        // A first probe at the run's middle: 1.87, 1.92 and 2.67.
        {"ids rising with the fill", false, false, 1.25},
        {"ids inserted in no order", true, false, 1.75},
        {"ids bunched", false, true, 2.8},
    };
    constexpr int kRows = 24000, kKeys = 16, kDeletes = 1500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}));
        std::vector<TCVXPageItemID> ids;
        for (int i = 0; i < kRows; ++i) {
            const int page = 1 + i / 50;
            ids.push_back({c.Bunched ? page * page * page : page, static_cast<std::uint16_t>(i % 50)});
        }
        std::vector<int> order(kRows);
        for (int i = 0; i < kRows; ++i) order[static_cast<std::size_t>(i)] = i;
        std::mt19937 rng(2026);
        if (c.Shuffled) std::shuffle(order.begin(), order.end(), rng);
        for (const int i : order) {
            const TCVXPageItemID id = ids[static_cast<std::size_t>(i)];
            const auto r = t.Table.Row((i * 7) % kKeys);
            t.Table.Records[TTable::Key(id)] = r;
            t.Index.InsertRecord(t.SessionID, id, r.data());
        }
        std::shuffle(ids.begin(), ids.end(), rng);
        const std::uint64_t probes = TCVXBTree::ChangeProbes;
        for (int d = 0; d < kDeletes; ++d) t.Delete(ids[static_cast<std::size_t>(d)]);
        const double perDelete = double(TCVXBTree::ChangeProbes - probes) / kDeletes;
        t.Index.CheckIntegrity(t.SessionID);
        // Every row left once, in (key, record id) order.
        const std::vector<TCVXPageItemID> left = t.Scan();
        ASSERT_EQ(left.size(), t.Table.Records.size());
        for (std::size_t i = 0; i < left.size(); ++i) {
            ASSERT_TRUE(t.Table.Records.count(TTable::Key(left[i])));
            if (i == 0) continue;
            const int a = IntOf(t.Table, t.Table.Records.at(TTable::Key(left[i - 1])));
            const int b = IntOf(t.Table, t.Table.Records.at(TTable::Key(left[i])));
            ASSERT_TRUE(a < b || (a == b && TTable::Key(left[i - 1]) < TTable::Key(left[i]))) << "entry " << i;
        }
        EXPECT_LE(perDelete, c.MaxProbesPerDelete);
    }
}

}  // namespace

namespace {

using namespace dbengine;
using namespace btreetest;

// Leaves a walk over the whole index reads.
std::uint64_t LeafCount(TIndexedTable& T) {
    const std::uint64_t before = TCVXBTreeRecordIndex::LeavesWalked;
    T.Index.ScanKeys(T.SessionID, [](const std::uint8_t*) { return true; });
    return TCVXBTreeRecordIndex::LeavesWalked - before;
}

// Rising keys (ids given out in order) fill their leaves whole: a leaf that
// overflows at the tree's right edge keeps its entries and starts a new leaf
// with the new one, where halving it left every leaf half empty (more leaves
// than the same keys inserted in no order). The tree stays sound and in
// order through deletes and inserts among the full leaves afterwards.
TEST(BTreeRecordIndex, RisingKeysFillTheirLeavesWhole) {
    constexpr std::int32_t Rows = 3000;
    std::vector<std::int32_t> keys(Rows);
    for (std::int32_t i = 0; i < Rows; ++i) keys[i] = i * 2;
    std::vector<std::int32_t> shuffled = keys;
    std::mt19937 rng(7);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    TIndexedTable rising({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}));
    TIndexedTable mixed({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}));
    std::map<std::int32_t, TCVXPageItemID> idOf;
    for (std::int32_t k : keys) idOf[k] = rising.Insert(rising.Table.Row(k));
    for (std::int32_t k : shuffled) mixed.Insert(mixed.Table.Row(k));
    const std::uint64_t risingLeaves = LeafCount(rising), mixedLeaves = LeafCount(mixed);
    EXPECT_LT(risingLeaves, mixedLeaves);
    // Full leaves but the last: about half the leaves halving gave.
    EXPECT_LE(risingLeaves * 10, mixedLeaves * 8);
    rising.Index.CheckIntegrity(rising.SessionID);

    // Deletes and inserts between the rising keys, then the order checked.
    for (std::int32_t i = 0; i < Rows; i += 7) {
        rising.Delete(idOf.at(keys[i]));
        idOf.erase(keys[i]);
    }
    for (std::int32_t i = 1; i < 2 * Rows; i += 22) idOf[i] = rising.Insert(rising.Table.Row(i));
    rising.Index.CheckIntegrity(rising.SessionID);
    std::vector<TCVXPageItemID> expected;
    for (const auto& [k, id] : idOf) expected.push_back(id);
    EXPECT_EQ(rising.Scan(), expected);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(rising.Scan(false), expected);
}

}  // namespace

namespace {

using namespace dbengine;
using namespace btreetest;

// Rows appended in key order fill whole leaves, so a run of equal keys
// crosses from one full leaf into the next at that leaf's first entry. Such
// a tree must answer seeks and walks as any other, and go on doing so through
// the churn of a table whose rows are deleted and put back: the row put back
// gets a new record id, above the old ones (a page at the file's end) or
// below them (room near the file's start), so its entry moves within its run
// of equal keys. Model: the entries in (key, record id) order; keys spaced by
// two, so seeks between them are tried too.
TEST(BTreeRecordIndex, AppendedKeysAnswerSeeksAndWalksThroughChurn) {
    const struct {
        const char* What;
        bool Text;
        bool Runs;  // runs of equal keys, some longer than a leaf; else distinct keys
        std::int32_t PageSize;
    } cases[] = {
        {"distinct integers", false, false, 256},
        {"integer runs", false, true, 256},
        {"distinct text cut to four bytes", true, false, 512},
        {"text runs cut to four bytes", true, true, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TIndexedTable t(c.Text ? std::vector<TColumn>{{"S", bftVarchar, 12}} : std::vector<TColumn>{{"K", bftSignedInt32, 0}},
                        c.Text ? MakeIndexDef({Col("S", 4)}) : MakeIndexDef({Col("K")}), c.PageSize);
        // Text keys share their first four bytes ("k000") over a hundred
        // values: the tree tells them apart only by reading the records.
        const auto row = [&](std::int32_t V) {
            if (!c.Text) return t.Table.Row(V);
            char s[16];
            std::snprintf(s, sizeof s, "k%07d", V);
            return t.Table.TextRow(s);
        };
        std::set<std::pair<std::int32_t, std::int64_t>> model;  // (value, record id)
        std::map<std::int64_t, std::int32_t> valueOf;
        const auto add = [&](std::int32_t V, const TCVXPageItemID& Id) {
            t.Table.Records[TTable::Key(Id)] = row(V);
            t.Index.InsertRecord(t.SessionID, Id, t.Table.Records[TTable::Key(Id)].data());
            model.insert({V, TTable::Key(Id)});
            valueOf[TTable::Key(Id)] = V;
        };
        const auto remove = [&](std::int64_t Key) {
            const TCVXPageItemID id{static_cast<std::int32_t>(Key >> 16), static_cast<std::uint16_t>(Key & 0xFFFF)};
            t.Delete(id);
            model.erase({valueOf.at(Key), Key});
            valueOf.erase(Key);
        };
        // Appended rows take record ids from page 1000 on; the pages below
        // are the room near the start.
        t.NextPage = 1000;
        constexpr std::int32_t Values = 600;
        std::int32_t highest = 2 * (Values - 1);
        for (std::int32_t v = 0; v < Values; ++v) {
            const int run = !c.Runs ? 1 : v % 50 == 7 ? 90 : 1 + v % 4;
            for (int i = 0; i < run; ++i) {
                const TCVXPageItemID id{t.NextPage, t.NextItem};
                if (++t.NextItem == 50) {
                    t.NextItem = 0;
                    ++t.NextPage;
                }
                add(2 * v, id);
            }
        }
        const auto check = [&](const char* When) {
            SCOPED_TRACE(When);
            t.Index.CheckIntegrity(t.SessionID);
            std::vector<TCVXPageItemID> expected;
            for (const auto& [v, key] : model)
                expected.push_back({static_cast<std::int32_t>(key >> 16), static_cast<std::uint16_t>(key & 0xFFFF)});
            ASSERT_EQ(t.Scan(), expected);
            std::reverse(expected.begin(), expected.end());
            ASSERT_EQ(t.Scan(false), expected);
            // Every key and every gap, with each condition, from the root
            // (no position cache: each seek descends).
            for (std::int32_t k = -1; k <= highest + 1; ++k) {
                for (const TCVXSearchCondition op : {scEqual, scGreaterEqual, scGreater}) {
                    auto it = model.lower_bound({op == scGreater ? k + 1 : k, std::numeric_limits<std::int64_t>::min()});
                    if (op == scEqual && it != model.end() && it->first != k) it = model.end();
                    auto key = row(k);
                    TCVXScanSearchCondition condition;
                    SetBound(condition, op, key);
                    TCVXPageItemID id;
                    const bool found = t.Index.FindFirstRecord(t.SessionID, condition, id, nullptr, 0);
                    ASSERT_EQ(found, it != model.end()) << "key " << k << " op " << int(op);
                    if (found) {
                        ASSERT_EQ(TTable::Key(id), it->second) << "key " << k << " op " << int(op);
                    }
                }
            }
            // Ranges walked forward between two bounds, strict or not.
            const std::pair<std::int32_t, std::int32_t> ranges[] = {
                {-1, 5}, {0, 9}, {3, 41}, {14, 14}, {14, 16}, {highest - 3, highest + 1}, {0, highest}};
            for (const auto& [lo, hi] : ranges) {
                for (const TCVXSearchCondition from : {scGreater, scGreaterEqual}) {
                    for (const TCVXSearchCondition to : {scLower, scLowerEqual}) {
                        std::vector<std::int64_t> expected;
                        for (const auto& [v, key] : model)
                            if ((from == scGreater ? v > lo : v >= lo) && (to == scLower ? v < hi : v <= hi))
                                expected.push_back(key);
                        auto a = row(lo), b = row(hi);
                        TCVXScanSearchCondition start, end;
                        SetBound(start, from, a);
                        SetBound(end, to, b);
                        TCVXBTreeSearchInfo info;
                        TCVXPageItemID id;
                        std::vector<std::int64_t> got;
                        for (bool restart = true; t.Index.FindRecord(t.SessionID, restart, true, &start, &end, nullptr,
                                                                     id, &info);
                             restart = false)
                            got.push_back(TTable::Key(id));
                        ASSERT_EQ(got, expected) << lo << " op " << int(from) << " to " << hi << " op " << int(to);
                    }
                }
            }
        };
        check("appended");
        // Rounds of deletes spread over the table, the rows put back at once:
        // first with record ids above all others, then below them.
        std::mt19937 rng(44);
        std::int32_t lowPage = 0;
        for (int round = 0; round < 12; ++round) {
            std::vector<std::int64_t> keys;
            for (const auto& [v, key] : model) keys.push_back(key);
            std::shuffle(keys.begin(), keys.end(), rng);
            keys.resize(40);
            std::vector<std::int32_t> values;
            for (const std::int64_t key : keys) {
                values.push_back(valueOf.at(key));
                remove(key);
            }
            for (std::size_t i = 0; i < values.size(); ++i) {
                TCVXPageItemID id;
                if (round < 6) {
                    id = {t.NextPage, t.NextItem};
                    if (++t.NextItem == 50) {
                        t.NextItem = 0;
                        ++t.NextPage;
                    }
                } else {
                    id = {1 + lowPage / 50, static_cast<std::uint16_t>(lowPage % 50)};
                    ++lowPage;
                }
                add(values[i], id);
            }
            if (round == 5) check("put back above");
        }
        check("put back below");
        // Rows appended again at the right edge after the churn.
        for (std::int32_t v = Values; v < Values + 150; ++v) {
            const TCVXPageItemID id{t.NextPage, t.NextItem};
            if (++t.NextItem == 50) {
                t.NextItem = 0;
                ++t.NextPage;
            }
            add(2 * v, id);
            highest = 2 * v;
        }
        check("appended again");
    }
}

}  // namespace

namespace {

using namespace dbengine;
using namespace btreetest;

// Counting wanted keys reads each entry's key as its column's own whole
// number, signed or not, of every width: for each such column, an index of
// small leaves (runs of one key over several leaves, NULL keys, the type's
// lowest and highest values) is asked for keys that lie on neighbouring
// leaves, far apart, absent, and below and above the type's range, and
// must count what a model of the entries counts.
TEST(BTreeRecordIndex, WantedKeysAreCountedForEveryWholeNumberType) {
    const struct {
        TCVXBaseFieldType Type;
        std::int64_t Low, High;
    } types[] = {
        {bftSignedInt8, -128, 127},
        {bftUnsignedInt8, 0, 255},
        {bftSignedInt16, -32768, 32767},
        {bftUnsignedInt16, 0, 65535},
        {bftSignedInt32, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
        {bftUnsignedInt32, 0, std::numeric_limits<std::uint32_t>::max()},
        {bftSignedInt64, std::numeric_limits<std::int64_t>::min() + 1, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& t : types) {
        SCOPED_TRACE(static_cast<int>(t.Type));
        TIndexedTable table({{"K", t.Type, 0}}, MakeIndexDef({Col("K")}), 256);
        std::mt19937_64 rng(static_cast<unsigned>(t.Type) + 3);
        // Values spread over the whole range, its two ends, and a band of
        // neighbours near the middle where long runs lie.
        const std::uint64_t span = static_cast<std::uint64_t>(t.High) - static_cast<std::uint64_t>(t.Low);
        const auto spread = [&] { return static_cast<std::int64_t>(static_cast<std::uint64_t>(t.Low) + rng() % span); };
        const std::int64_t middle = static_cast<std::int64_t>(static_cast<std::uint64_t>(t.Low) + span / 2);
        std::vector<std::int64_t> values = {t.Low, t.High, middle};
        for (int i = 0; i < 40; ++i) values.push_back(spread());
        for (int i = 0; i < 30; ++i) values.push_back(middle + i % 20 - 10);
        std::map<std::int64_t, std::uint32_t> model;
        std::vector<std::optional<std::int64_t>> rows;
        for (const std::int64_t v : values)
            for (int n = 0, runs = v == middle ? 60 : 1 + static_cast<int>(rng() % 4); n < runs; ++n) rows.push_back(v);
        for (int i = 0; i < 25; ++i) rows.emplace_back();
        std::shuffle(rows.begin(), rows.end(), rng);
        for (const auto& v : rows) {
            auto r = table.Table.NewRecord();
            const TCVXFieldDef& def = table.Table.Fields.GetDef(0);
            if (v) {
                ASSERT_EQ(WriteIntegerField(t.Type, r.data() + def.MemoryOffset, *v), def.MemoryDataSize);
                ++model[*v];
            } else {
                table.Table.SetNull(r, 0);
            }
            table.Insert(r);
        }
        table.Index.CheckIntegrity(table.SessionID);
        const auto check = [&](std::vector<std::int64_t> Wanted) {
            std::sort(Wanted.begin(), Wanted.end());
            Wanted.erase(std::unique(Wanted.begin(), Wanted.end()), Wanted.end());
            std::vector<std::pair<std::int64_t, std::uint32_t>> counted, expected;
            for (const std::int64_t w : Wanted)
                if (const auto it = model.find(w); it != model.end()) expected.push_back(*it);
            ASSERT_TRUE(table.Index.CountWantedKeys(table.SessionID, Wanted, [&](std::int64_t Key, std::uint32_t Count) {
                counted.push_back({Key, Count});
            }));
            EXPECT_EQ(counted, expected);
        };
        std::vector<std::int64_t> all;
        for (const auto& [v, n] : model) all.push_back(v);
        check(all);
        check({t.Low, t.High});
        check({middle - 10, middle, middle + 9});
        // Every third held value with its absent neighbours, and keys past both ends of the range.
        std::vector<std::int64_t> mixed;
        for (std::size_t i = 0; i < all.size(); i += 3) {
            mixed.push_back(all[i]);
            if (all[i] > t.Low) mixed.push_back(all[i] - 1);
        }
        if (t.Low > std::numeric_limits<std::int64_t>::min() + 5) mixed.push_back(t.Low - 5);
        if (t.High < std::numeric_limits<std::int64_t>::max() - 5) mixed.push_back(t.High + 5);
        check(mixed);
        check({});
    }
}

}  // namespace

namespace {

// Rows changed one after another in their keys' order (an UPDATE of an id
// range rewriting a unique text): the unique check, the removal of the old
// entry and the insert of the new one are answered on the leaves the changes
// before took place on, and the tree ends as the model says, through leaf
// splits and merges, with whole or cut keys (whose equal stored prefixes are
// ordered by the records), and across a change of the store's generation.
TEST(BTreeRecordIndex, ChangesInKeyOrderStayOnTheirLeavesAndMatchTheModel) {
    struct TCase {
        const char* Name;
        std::int32_t MaxIndexedSize;
        const char* Format;
    } cases[] = {
        {"whole keys", 40, "name-%05d-%05d"},
        {"cut keys", 8, "name-%05d-%05d"},
        {"cut keys sharing their stored prefix", 6, "nameXY-%05d-%05d"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TIndexedTable t({{"S", bftVarchar, 32}}, MakeIndexDef({Col("S", c.MaxIndexedSize)}, true), 512);
        constexpr int Rows = 1500;
        const auto text = [&](int I) {
            char s[40];
            std::snprintf(s, sizeof s, c.Format, I, (I * 7919) % 100000);
            return std::string(s);
        };
        std::map<std::string, TCVXPageItemID> model;
        std::vector<TCVXPageItemID> idOf;
        for (int i = 0; i < Rows; ++i) {
            idOf.push_back(t.Insert(t.Table.TextRow(text(i))));
            model[text(i)] = idOf.back();
        }
        const std::uint64_t before = TCVXBTreeRecordIndex::ChangedOnKeptLeaf;
        constexpr int From = 300, To = 1200;
        for (int i = From; i < To; ++i) {
            if (i == 700) t.Store.ApplyChanges(t.SessionID);
            const std::vector<std::uint8_t> old = t.Table.TextRow(text(i)), neu = t.Table.TextRow("r" + text(i));
            ASSERT_TRUE(t.Index.CanUpdateRecord(t.SessionID, old.data(), neu.data())) << i;
            t.Index.UpdateRecord(t.SessionID, idOf[i], old.data(), neu.data(), true);
            t.Table.Records[TTable::Key(idOf[i])] = neu;
            t.Index.UpdateRecord(t.SessionID, idOf[i], old.data(), neu.data(), false);
            model.erase(text(i));
            model["r" + text(i)] = idOf[i];
        }
        // Three steps a row, most on the kept leaves (small pages split and
        // merge often, and a merge sends the next steps down from the root).
        EXPECT_GE(TCVXBTreeRecordIndex::ChangedOnKeptLeaf - before, std::uint64_t(To - From));
        t.Index.CheckIntegrity(t.SessionID);
        std::vector<TCVXPageItemID> expected;
        for (const auto& [s, id] : model) expected.push_back(id);
        EXPECT_EQ(t.Scan(), expected);

        // The unique check answers as the model, on the kept leaf and off it.
        const std::vector<std::string> probes = {
            "r" + text(To - 1), "r" + text(To - 2), "r" + text(To), "r" + text(From), "r" + text(From - 1),
            text(From - 1),     text(From),         text(To),       text(Rows - 1),   text(Rows),
            "",                 "a",                "zzz",          "r",              "rname"};
        for (const std::string& p : probes) {
            const std::vector<std::uint8_t> r = t.Table.TextRow(p);
            EXPECT_EQ(t.Index.CanInsertRecord(t.SessionID, r.data()), model.count(p) == 0) << p;
        }

        // Back again, from the last row down (the removals run down the
        // leaves now), then every row removed: one empty root leaf.
        for (int i = To - 1; i >= From; --i) {
            const std::vector<std::uint8_t> old = t.Table.TextRow("r" + text(i)), neu = t.Table.TextRow(text(i));
            ASSERT_TRUE(t.Index.CanUpdateRecord(t.SessionID, old.data(), neu.data())) << i;
            t.Index.UpdateRecord(t.SessionID, idOf[i], old.data(), neu.data(), true);
            t.Table.Records[TTable::Key(idOf[i])] = neu;
            t.Index.UpdateRecord(t.SessionID, idOf[i], old.data(), neu.data(), false);
        }
        t.Index.CheckIntegrity(t.SessionID);
        EXPECT_EQ(t.Scan(), idOf);
        for (int i = 0; i < Rows; ++i) {
            const std::vector<std::uint8_t> r = t.Table.TextRow(text(i));
            ASSERT_FALSE(t.Index.CanInsertRecord(t.SessionID, r.data())) << i;
            t.Delete(idOf[i]);
        }
        t.Index.CheckIntegrity(t.SessionID);
        EXPECT_TRUE(t.Scan().empty());
    }
}

// A new row's unique check answered on the kept insert leaf leaves the
// place it found for the insert that follows: the insert takes it only
// where the entries beside it still bound the key. What comes between the
// check and the insert (a removal before or after the place, a commit of
// the store, an insert of another key, a refused check) must not put an
// entry out of order: the tree ends as the model says in every case.
TEST(BTreeRecordIndex, InsertTakesThePlaceItsUniqueCheckFoundOnlyWhileItHolds) {
    enum TBetween { bNothing, bRemoveBefore, bRemoveAfter, bCommit, bOtherKeyFirst, bRefusedCheck };
    struct TCase {
        const char* Name;
        TBetween Between;
        bool Placed;  // whether the checked key's insert takes the place found
    } cases[] = {
        {"nothing between", bNothing, true},
        // (A removal moves the place with the entries; the key still lies between the same neighbours.)
        {"the entry before the place removed", bRemoveBefore, true},
        {"an entry after the place removed", bRemoveAfter, true},
        {"the store's changes applied", bCommit, false},
        {"another key entered first", bOtherKeyFirst, false},
        {"a refused check between", bRefusedCheck, false},
    };
    for (const std::int32_t maxIndexed : {40, 8}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (maxIndexed == 8 ? ", cut keys" : ", whole keys"));
            TIndexedTable t({{"S", bftVarchar, 32}}, MakeIndexDef({Col("S", maxIndexed)}, true), 2048);
            const auto text = [](int I) {
                char s[40];
                std::snprintf(s, sizeof s, "name-%05d-%05d", I, (I * 7919) % 100000);
                return std::string(s);
            };
            std::map<std::string, TCVXPageItemID> model;
            const auto insert = [&](const std::string& S) { model[S] = t.Insert(t.Table.TextRow(S)); };
            const auto remove = [&](const std::string& S) {
                t.Delete(model.at(S));
                model.erase(S);
            };
            constexpr int Rows = 1200;
            for (int i = 0; i < Rows; i += 2) insert(text(i));
            // New keys between the held ones, in order: each check is
            // answered on the leaf the insert before it changed.
            int placed = 0;
            for (int i = 401; i < 801; i += 4) {
                const std::string key = text(i);
                const std::vector<std::uint8_t> row = t.Table.TextRow(key);
                ASSERT_TRUE(t.Index.CanInsertRecord(t.SessionID, row.data())) << key;
                switch (c.Between) {
                    case bNothing:
                        break;
                    case bRemoveBefore:
                        remove(text(i - 1));
                        break;
                    case bRemoveAfter:
                        remove(text(i + 1));
                        break;
                    case bCommit:
                        t.Store.ApplyChanges(t.SessionID);
                        break;
                    case bOtherKeyFirst:
                        insert(text(i + 2));
                        break;
                    case bRefusedCheck: {
                        const std::vector<std::uint8_t> held = t.Table.TextRow(text(i - 1));
                        ASSERT_FALSE(t.Index.CanInsertRecord(t.SessionID, held.data()));
                        break;
                    }
                }
                const std::uint64_t before = TCVXBTreeRecordIndex::PlacedFromCheck;
                insert(key);
                placed += static_cast<int>(TCVXBTreeRecordIndex::PlacedFromCheck - before);
                if (!c.Placed) ASSERT_EQ(TCVXBTreeRecordIndex::PlacedFromCheck, before) << key;
            }
            // Most checks are answered on the kept leaf (a split or a key at
            // a leaf's edge sends one down from the root now and then).
            if (c.Placed) EXPECT_GE(placed, 50);
            t.Index.CheckIntegrity(t.SessionID);
            std::vector<TCVXPageItemID> expected;
            for (const auto& [s, id] : model) expected.push_back(id);
            EXPECT_EQ(t.Scan(), expected);
            for (const std::string& probe : {text(400), text(401), text(403), text(405), text(799), text(1300)}) {
                const std::vector<std::uint8_t> r = t.Table.TextRow(probe);
                EXPECT_EQ(t.Index.CanInsertRecord(t.SessionID, r.data()), model.count(probe) == 0) << probe;
            }
        }
    }
}

// The unique check's search of one leaf, started from a guessed entry,
// answers as the search without a guess for every guess and every key: an
// equal entry found, else the first entry above the key as the free place
// (past the last entry: after the leaf). Integer keys, whole texts and texts
// cut short (their full values read from the records) against a model.
TEST(BTreeRecordIndex, FreePlaceSearchFromAGuessAnswersAsWithoutOne) {
    struct TCase {
        const char* Name;
        bool Text;
        std::int32_t MaxIndexedSize;
    } cases[] = {{"integer keys", false, 20}, {"whole texts", true, 40}, {"cut texts", true, 6}};
    constexpr int Held = 37;  // entries 0, 2, ..., 72 on one leaf
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto text = [](int V) {
            char s[40];
            std::snprintf(s, sizeof s, "keyword-%04d", V);
            return std::string(s);
        };
        TIndexedTable t(c.Text ? std::vector<TColumn>{{"S", bftVarchar, 32}} : std::vector<TColumn>{{"K", bftSignedInt32, 0}},
                        MakeIndexDef({Col(c.Text ? "S" : "K", c.MaxIndexedSize)}, true));
        const auto row = [&](int V) { return c.Text ? t.Table.TextRow(text(V)) : t.Table.Row(V); };
        for (int v = 0; v < 2 * Held; v += 2) t.Insert(row(v));
        TCVXBTree& tree = t.Index.Tree();
        TCVXBTreePageRef leaf = tree.GetIndexPage(t.SessionID, t.IndexDef.RootPageNo);
        ASSERT_TRUE(leaf->IsLeaf());
        ASSERT_EQ(leaf->EntryCount(), Held);
        for (int v = -1; v <= 2 * Held + 1; ++v) {
            const std::vector<std::uint8_t> r = row(v);
            TCVXKeyScratch key(t.Index.KeyRef().FShortKeySize);
            t.Index.KeyRef().MakeShortKeyFromRecordBuffer(r.data(), key.data());
            const bool held = v >= 0 && v % 2 == 0 && v < 2 * Held;
            const TCVXBTree::TLeafAnswer expected =
                held ? TCVXBTree::laFound : (v > 2 * Held - 2 ? TCVXBTree::laAfter : TCVXBTree::laAbsent);
            // The model's free place: the first held value above v.
            const std::int32_t place = v < 0 ? 0 : std::min((v + 1) / 2, Held);
            for (std::int32_t near = -1; near <= Held + 1; ++near) {
                std::int32_t position = -7;
                const TCVXBTree::TLeafAnswer answer =
                    tree.FindFreePlace(*leaf, t.SessionID, key.data(), true, position, near);
                ASSERT_EQ(answer, expected) << "key " << v << ", guess " << near;
                if (answer != TCVXBTree::laFound) ASSERT_EQ(position, place) << "key " << v << ", guess " << near;
            }
        }
    }
}

}  // namespace

namespace {

using namespace dbengine;
using namespace btreetest;

// A seek descends from the root page the last descent of its index object
// kept, without fetching it, only while that page object is the one the
// session would be handed: the root's entries are changed meanwhile through
// another index object over the same tree (its splits and merges reach the
// root, and this object's own change count does not see them), changes are
// applied and cancelled, and a cache of a few pages drops the root between
// seeks. Every seek must land where a sorted list of the keys says, and
// with a cache that keeps every page, seeks must start on the kept root.
// Two trees of different key kinds and page sizes worked in turns: a
// unique integer index on pages of 128 bytes, a text index with repeated
// keys on pages of 512. Each round inserts (the unique index refusing a key
// it holds), removes, and walks a stretch from a seek forward and back,
// across many leaves, while the other tree's pages come and go in between;
// both trees agree with their models at every step and check whole.
TEST(BTreeRecordIndex, TwoTreesOfOtherKeysAndPagesWorkedInTurnsKeepTheirOrder) {
    TIndexedTable ints({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}, true), 128);
    TIndexedTable texts({{"S", bftVarchar, 12}}, MakeIndexDef({Col("S", 12)}), 512);
    std::map<std::int32_t, TCVXPageItemID> intModel;
    std::multimap<std::string, TCVXPageItemID> textModel;
    std::mt19937 rng(30407);
    const auto text = [&](std::uint32_t V) {
        char b[12];
        std::snprintf(b, sizeof b, "t%04u", V % 700);
        return std::string(b);
    };
    // A stretch of Count steps from the first entry at or above From, by
    // the index's own stepping, in either direction.
    const auto walk = [&](TIndexedTable& T, std::vector<std::uint8_t> From, bool Forward, int Count) {
        std::vector<TCVXPageItemID> ids;
        TCVXScanSearchCondition bound;
        SetBound(bound, scGreaterEqual, From);
        TCVXPageItemID id;
        if (!T.Index.FindFirstRecord(T.SessionID, bound, id, nullptr, 0)) return ids;
        ids.push_back(id);
        TCVXNavigationInfo nav;
        auto buffer = T.Table.Records.at(TTable::Key(id));
        nav.RecordBuffer = buffer.data();
        nav.RecordID = id;
        nav.GetRecordMode = Forward ? grmNext : grmPrior;
        for (int i = 0; i < Count; ++i) {
            T.Index.GetRecordBuffer(T.SessionID, nav, nullptr, 0);
            if (nav.GetRecordResult != grrOK) break;
            ids.push_back(nav.RecordID);
        }
        return ids;
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int i = 0; i < 60; ++i) {
            const std::int32_t k = static_cast<std::int32_t>(rng() % 3000);
            const auto row = ints.Table.Row(k);
            const bool free = ints.Index.CanInsertRecord(ints.SessionID, row.data());
            ASSERT_EQ(free, !intModel.count(k)) << k;
            if (free) intModel[k] = ints.Insert(row);
            const std::string s = text(rng());
            textModel.emplace(s, texts.Insert(texts.Table.TextRow(s)));
        }
        for (int i = 0; i < (round % 8 < 5 ? 30 : 110) && !intModel.empty(); ++i) {
            auto a = std::next(intModel.begin(), rng() % intModel.size());
            ints.Delete(a->second);
            intModel.erase(a);
            auto b = std::next(textModel.begin(), rng() % textModel.size());
            texts.Delete(b->second);
            textModel.erase(b);
        }
        if (round % 3 == 0) {
            ints.Store.ApplyChanges(ints.SessionID);
            texts.Store.ApplyChanges(texts.SessionID);
        }
        // Stretches of both, one step of each in turn.
        for (const bool forward : {true, false}) {
            const std::int32_t from = static_cast<std::int32_t>(rng() % 3000);
            const std::vector<TCVXPageItemID> gotInts = walk(ints, ints.Table.Row(from), forward, 150);
            const std::string fromText = text(rng());
            const std::vector<TCVXPageItemID> gotTexts = walk(texts, texts.Table.TextRow(fromText), forward, 150);
            // The model's stretch from the first entry at or above From.
            const auto stretch = [&](const auto& Model, const auto& From) {
                std::vector<TCVXPageItemID> ids;
                auto e = Model.lower_bound(From);
                for (int n = 0; e != Model.end() && n <= 150; ++n) {
                    ids.push_back(e->second);
                    if (forward) {
                        ++e;
                    } else if (e == Model.begin()) {
                        break;
                    } else {
                        --e;
                    }
                }
                return ids;
            };
            // (Equal texts stand in record id order, as the model's do: ids rise.)
            const std::vector<TCVXPageItemID> wantInts = stretch(intModel, from);
            const std::vector<TCVXPageItemID> wantTexts = stretch(textModel, fromText);
            ASSERT_EQ(gotInts, wantInts) << "from " << from << (forward ? " forward" : " back");
            ASSERT_EQ(gotTexts, wantTexts) << "from " << fromText << (forward ? " forward" : " back");
        }
        ints.Index.CheckIntegrity(ints.SessionID);
        texts.Index.CheckIntegrity(texts.SessionID);
    }
    EXPECT_EQ(ints.Scan().size(), intModel.size());
    EXPECT_EQ(texts.Scan(false).size(), textModel.size());
}

// A leaf damaged in the store stops every walk that reaches it with 20087
// (steps forward and back, the unique check's descent, a range's listing,
// the closest record), and each failure gives back every page it held:
// once the leaf is whole again the same calls answer as before, and no
// page of the tree is left in use.
TEST(BTreeRecordIndex, AFailedFetchOfADamagedLeafLeavesTheNextFetchesWhole) {
    TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}, true), 128);
    for (int k = 0; k < 200; ++k) t.Insert(t.Table.Row(k * 2));
    t.Store.ApplyChanges(t.SessionID);
    const std::vector<TCVXPageItemID> all = t.Scan();
    ASSERT_EQ(all.size(), 200u);
    // The leaf that holds key 200, a leaf in the middle of the level.
    TCVXPageItemID probe;
    auto middle = t.Table.Row(200);
    TCVXScanSearchCondition at;
    SetBound(at, scEqual, middle);
    ASSERT_TRUE(t.Index.FindFirstRecord(t.SessionID, at, probe, nullptr, 0));
    TCVXKeyPath path;
    TCVXScanSearchCondition none;
    SetBound(none, scGreaterEqual, middle);
    TCVXBTreeSearchInfo info;
    ASSERT_TRUE(t.Index.FindRecord(t.SessionID, true, true, &none, nullptr, nullptr, probe, &info));
    const std::int32_t leafNo = info.Position.Leaf().PageNo;
    ASSERT_NE(leafNo, t.IndexDef.RootPageNo);
    const auto lowRow = t.Table.Row(0), highRow = t.Table.Row(398), newRow = t.Table.Row(201);
    TCVXScanSearchCondition low, high;
    SetBound(low, scGreaterEqual, lowRow);
    SetBound(high, scLowerEqual, highRow);
    // Each call, and what it answers on a sound tree.
    const std::vector<std::pair<const char*, std::function<std::string()>>> calls = {
        {"walk forward", [&] { return std::to_string(t.Scan(true).size()); }},
        {"walk back", [&] { return std::to_string(t.Scan(false).size()); }},
        {"unique check", [&] { return std::to_string(t.Index.CanInsertRecord(t.SessionID, newRow.data())); }},
        {"range listing",
         [&] {
             std::vector<TCVXPageItemID> ids;
             t.Index.RangeRecordIDs(t.SessionID, low, &high, ids);
             return std::to_string(ids.size());
         }},
        {"closest record",
         [&] {
             auto buffer = t.Table.Row(199);
             TCVXNavigationInfo nav;
             nav.RecordBuffer = buffer.data();
             nav.GetRecordMode = grmNext;
             t.Index.GetClosestRecordBuffer(t.SessionID, nav, nullptr, 0);
             return std::to_string(IntOf(t.Table, buffer));
         }},
    };
    std::vector<std::string> sound;
    for (const auto& c : calls) sound.push_back(c.second());
    EXPECT_EQ(sound, (std::vector<std::string>{"200", "200", "1", "200", "200"}));
    std::vector<std::uint8_t>& raw = t.Store.RawPage(leafNo);
    const std::vector<std::uint8_t> kept = raw;
    raw[40 + 1] = 7;  // the leaf flag neither 0 nor 1
    t.Store.InvalidateSharedCache();
    // Nothing held after each failure: every page of the tree (the damaged
    // one too, which the cache keeps) comes back used by this fetch alone.
    const auto nothingHeld = [&] {
        for (std::int32_t no = 0; no < 200; ++no) {
            if (!t.Store.IsAllocated(no)) continue;
            TCVXPage* page = t.Store.GetPage(t.SessionID, no, IndexPageType);
            EXPECT_EQ(page->UseCount(), 1) << "page " << no;
            t.Store.PutPage(page);
        }
    };
    for (const auto& c : calls) {
        EXPECT_EQ(CodeOf([&] { c.second(); }), 20087) << c.first;
        nothingHeld();
    }
    raw = kept;
    t.Store.InvalidateSharedCache();
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].second(), sound[i]) << calls[i].first;
    nothingHeld();
    t.Index.CheckIntegrity(t.SessionID);
}

TEST(BTreeRecordIndex, SeeksFromTheKeptRootFollowEveryChangeOfTheTree) {
    for (const std::int32_t cache : {100000, 6}) {
        SCOPED_TRACE("cache of " + std::to_string(cache) + " pages");
        TTable table({{"K", bftSignedInt32, 0}});
        TCVXBTreeMemoryStore store(256, 40, cache);
        TCVXBTreeRecordIndex seeker(store, table.Fields, table), changer(store, table.Fields, table);
        auto def = MakeIndexDef({Col("K")});
        const std::int32_t session = 0;
        seeker.CreateIndex(session, *def);
        changer.OpenIndex(*def);
        std::multimap<std::int32_t, TCVXPageItemID> oracle;  // key -> record id
        std::int32_t nextPage = 1;
        std::mt19937 rng(4242 + cache);
        const auto insert = [&](std::int32_t Key) {
            const TCVXPageItemID id{nextPage++, 0};
            table.Records[TTable::Key(id)] = table.Row(Key);
            changer.InsertRecord(session, id, table.Records[TTable::Key(id)].data());
            oracle.emplace(Key, id);
        };
        const auto remove = [&](std::int32_t Key) {
            auto it = oracle.find(Key);
            if (it == oracle.end()) return;
            // (The record stays readable: a cancel may bring its entry back.)
            changer.DeleteRecord(session, it->second, table.Records[TTable::Key(it->second)].data());
            oracle.erase(it);
        };
        // The first id of the lowest key meeting the bound, as the index orders equal keys.
        const auto expected = [&](TCVXSearchCondition Op, std::int32_t Key) -> std::optional<TCVXPageItemID> {
            auto it = Op == scGreater ? oracle.upper_bound(Key) : oracle.lower_bound(Key);
            if (it == oracle.end() || (Op == scEqual && it->first != Key)) return std::nullopt;
            TCVXPageItemID best = it->second;
            for (auto r = oracle.equal_range(it->first); r.first != r.second; ++r.first)
                if (r.first->second.PageNo < best.PageNo) best = r.first->second;
            return best;
        };
        std::int32_t state = 1;
        const std::uint64_t keptBefore = TCVXBTreeRecordIndex::RootsKept;
        const auto seek = [&](TCVXSearchCondition Op, std::int32_t Key) {
            auto record = table.Row(Key);
            TCVXScanSearchCondition condition;
            SetBound(condition, Op, record);
            TCVXPageItemID id;
            const bool found = seeker.FindFirstRecord(session, condition, id, nullptr, state);
            const auto want = expected(Op, Key);
            ASSERT_EQ(found, want.has_value()) << "op " << int(Op) << " key " << Key;
            if (found) ASSERT_EQ(id, *want) << "op " << int(Op) << " key " << Key;
        };
        const TCVXSearchCondition ops[] = {scEqual, scGreaterEqual, scGreater};
        std::uniform_int_distribution<std::int32_t> key(-50, 2050);
        for (int round = 0; round < 60; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            // Growing, then shrinking to a root leaf, then growing again: the
            // root splits, collapses and changes its entries in between.
            const int phase = round / 20;
            const int changes = phase == 1 ? 40 : 60;
            for (int i = 0; i < changes; ++i) {
                if (phase == 1 || (phase == 2 && i % 3 == 0)) {
                    if (!oracle.empty()) remove(std::next(oracle.begin(), rng() % oracle.size())->first);
                } else {
                    insert(key(rng) / (i % 4 == 0 ? 40 : 1));  // some keys repeat
                }
            }
            if (round % 5 == 3) store.CancelChanges(session);
            if (round % 5 == 3) {
                // Back to what the store holds: rebuild the oracle from a walk.
                oracle.clear();
                changer.ScanEntries(session, [&](const std::uint8_t*, const TCVXPageItemID& Id) {
                    const auto& r = table.Records.at(TTable::Key(Id));
                    std::int32_t k;
                    std::memcpy(&k, r.data() + table.Fields.GetDef(0).MemoryOffset, 4);
                    oracle.emplace(k, Id);
                    return true;
                });
            } else if (round % 5 == 1) {
                store.ApplyChanges(session);
            }
            ++state;
            for (const TCVXSearchCondition op : ops)
                for (int s = 0; s < 30; ++s) seek(op, key(rng) / (s % 4 == 0 ? 40 : 1));
            seek(scEqual, -1000);
            seek(scGreaterEqual, 5000);
        }
        if (cache > 1000) EXPECT_GT(TCVXBTreeRecordIndex::RootsKept - keptBefore, 500u);
    }
}

}  // namespace

namespace {

using namespace dbengine;
using namespace btreetest;
using storagetest::CodeOf;

// An UPDATE's new entry that belongs on the leaf its old entry leaves, or on
// that leaf's neighbour just past the edge it crossed, goes in with the
// first call of the update (before the record is stored), and the second
// call finds it there. Runs of equal keys (few values, small pages) make
// some moves stay on their leaf, others cross to the next leaf up or down,
// and others land far off (by a descent);
// the second call may also come with another key than the first had put in
// (the early entry goes again), or after another change of the tree between
// the two calls (the tree is asked whether the early entry is still there,
// so the entry is neither lost nor doubled). After every step the tree is
// whole and read in its order gives the rows as a sorted model does.
TEST(BTreeRecordIndex, AnEntryMovedOnItsLeafGoesInWithTheFirstCallOfItsUpdate) {
    TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}), 512);
    constexpr int Rows = 900;
    std::vector<TCVXPageItemID> idOf;
    std::vector<std::int32_t> keyOf;
    for (int i = 0; i < Rows; ++i) {
        keyOf.push_back(i * 7 % 25);
        idOf.push_back(t.Insert(t.Table.Row(keyOf.back())));
    }
    const auto expected = [&] {
        std::vector<std::tuple<std::int32_t, std::int64_t, TCVXPageItemID>> model;
        for (std::size_t i = 0; i < idOf.size(); ++i)
            model.emplace_back(keyOf[i], TTable::Key(idOf[i]), idOf[i]);
        std::sort(model.begin(), model.end(),
                  [](const auto& A, const auto& B) { return std::tie(std::get<0>(A), std::get<1>(A)) <
                                                            std::tie(std::get<0>(B), std::get<1>(B)); });
        std::vector<TCVXPageItemID> ids;
        for (const auto& m : model) ids.push_back(std::get<2>(m));
        return ids;
    };
    enum TBetween { bNothing, bOtherKey, bInsert, bInsertAndOtherKey };
    struct TCase {
        const char* Name;
        int From, To, Add;
        TBetween Between;
        bool SomeOnSameLeaf;
    } cases[] = {
        {"a little up", 100, 400, 1, bNothing, true},
        {"a little down", 300, 700, -1, bNothing, true},
        {"onto far leaves", 0, 300, 12, bNothing, false},
        {"another key at the second call", 400, 600, 1, bOtherKey, true},
        {"a row added between the calls", 600, 700, 1, bInsert, true},
        {"a row added and another key", 700, 800, -1, bInsertAndOtherKey, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::uint64_t before = TCVXBTreeRecordIndex::MovedOnSameLeaf;
        const std::uint64_t neighbourBefore = TCVXBTreeRecordIndex::MovedToNeighbourLeaf;
        for (int i = c.From; i < c.To; ++i) {
            const std::vector<std::uint8_t> old = t.Table.Row(keyOf[i]);
            const std::vector<std::uint8_t> first = t.Table.Row(keyOf[i] + c.Add);
            t.Index.UpdateRecord(t.SessionID, idOf[i], old.data(), first.data(), true);
            keyOf[i] += c.Add;
            if (c.Between == bOtherKey || c.Between == bInsertAndOtherKey) keyOf[i] += c.Add;
            if (c.Between == bInsert || c.Between == bInsertAndOtherKey) {
                keyOf.push_back(i % 25);
                idOf.push_back(t.Insert(t.Table.Row(keyOf.back())));
            }
            const std::vector<std::uint8_t> stored = t.Table.Row(keyOf[i]);
            t.Table.Records[TTable::Key(idOf[i])] = stored;
            t.Index.UpdateRecord(t.SessionID, idOf[i], old.data(), stored.data(), false);
        }
        if (c.SomeOnSameLeaf) {
            EXPECT_GT(TCVXBTreeRecordIndex::MovedOnSameLeaf - before, 0u);
            EXPECT_GT(TCVXBTreeRecordIndex::MovedToNeighbourLeaf - neighbourBefore, 0u);
        }
        ASSERT_NO_THROW(t.Index.CheckIntegrity(t.SessionID));
        EXPECT_EQ(t.Scan(), expected());
        // Each row's entry is where its key says, once.
        for (std::size_t i = 0; i < idOf.size(); i += 37)
            EXPECT_EQ(CodeOf([&] { t.Delete(idOf[i]); }), 0) << i;
        for (std::size_t i = 0; i < idOf.size(); i += 37) idOf[i] = t.Insert(t.Table.Row(keyOf[i]));
        ASSERT_NO_THROW(t.Index.CheckIntegrity(t.SessionID));
        EXPECT_EQ(t.Scan(), expected());
    }
}

}  // namespace

namespace {

using namespace dbengine;
using namespace btreetest;

// Two records ordered by a lone integer column (read from the records' own
// bytes) answer as the general comparison of built keys does, which a
// two-column index asked about its first column still takes: NULL before
// every number, the ends of the 32-bit range, equal values whose NULL flag
// alone differs, and a descending column turned round.
TEST(BTreeRecordIndex, ALoneIntegerColumnComparesRecordsAsBuiltKeysDo) {
    const std::optional<std::int32_t> values[] = {std::nullopt, std::numeric_limits<std::int32_t>::min(), -1, 0, 1,
                                                  std::numeric_limits<std::int32_t>::max()};
    for (const bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "descending" : "ascending");
        TIndexedTable lone({{"K", bftSignedInt32, 0}, {"S", bftVarchar, 8}},
                           MakeIndexDef({Col("K", 20, descending)}));
        TIndexedTable pair({{"K", bftSignedInt32, 0}, {"S", bftVarchar, 8}},
                           MakeIndexDef({Col("K", 20, descending), Col("S")}));
        const auto row = [&](const std::optional<std::int32_t>& V, const char* S) {
            std::vector<std::uint8_t> r = lone.Table.Row(V.value_or(0), S);
            if (!V) {
                lone.Table.SetNull(r, 0);
                // The bytes under a NULL flag say nothing.
                std::memset(r.data() + lone.Table.Fields.GetDef(0).MemoryOffset, 0x5A, 4);
            }
            return r;
        };
        for (const auto& a : values)
            for (const auto& b : values) {
                const std::vector<std::uint8_t> ra = row(a, "x"), rb = row(b, "y");
                int expected = a == b ? 0 : (!a ? -1 : (!b ? 1 : (*a < *b ? -1 : 1)));
                if (descending) expected = -expected;
                const std::string context = (a ? std::to_string(*a) : "NULL") + " vs " + (b ? std::to_string(*b) : "NULL");
                EXPECT_EQ(lone.Index.CompareRecordBuffersByIndex(ra.data(), rb.data(), 1), expected) << context;
                EXPECT_EQ(pair.Index.CompareRecordBuffersByIndex(ra.data(), rb.data(), 1), expected) << context;
                EXPECT_EQ(lone.Index.CompareRecordBuffersByIndex(ra.data(), rb.data(), 0), 0) << context;
            }
    }
}

}  // namespace

namespace {

using namespace dbengine;
using namespace btreetest;

// A range UPDATE of an indexed text drains leaves from one end; each leaf's
// last quarter falls under the fill at which a removal tries a merge, and
// while neither neighbour can take the leaf the entry is removed where the
// last removal took place, without a descent. The tree must end exactly as
// when every removal descends from the root (a fresh index object each
// time, which keeps no leaf): the same leaves holding the same entries, the
// same merges where a neighbour has room. Whole keys and keys cut short.
TEST(BTreeRecordIndex, ALeafDrainedWithoutAMergeEndsAsRemovalsFromTheRootLeaveIt) {
    for (const std::int32_t indexed : {40, 8}) {
        SCOPED_TRACE("indexed size " + std::to_string(indexed));
        const auto text = [](int I) {
            char s[40];
            std::snprintf(s, sizeof s, "name-%05d-%05d", I, (I * 7919) % 100000);
            return std::string(s);
        };
        TIndexedTable kept({{"S", bftVarchar, 32}}, MakeIndexDef({Col("S", indexed)}, true), 512);
        TIndexedTable fresh({{"S", bftVarchar, 32}}, MakeIndexDef({Col("S", indexed)}, true), 512);
        constexpr int Rows = 1200;
        std::vector<TCVXPageItemID> ids;
        for (int i = 0; i < Rows; ++i) {
            ids.push_back(kept.Insert(kept.Table.TextRow(text(i))));
            ASSERT_EQ(fresh.Insert(fresh.Table.TextRow(text(i))), ids.back());
        }
        const std::uint64_t before = TCVXBTree::RemovedWithoutMerge;
        // Two ranges, the second running down the leaves.
        std::vector<int> order;
        for (int i = 200; i < 900; ++i) order.push_back(i);
        for (int i = 1150; i >= 950; --i) order.push_back(i);
        for (const int i : order) {
            const std::vector<std::uint8_t> old = kept.Table.TextRow(text(i)), neu = kept.Table.TextRow("r" + text(i));
            for (TIndexedTable* t : {&kept, &fresh}) {
                TCVXBTreeRecordIndex once(t->Store, t->Table.Fields, t->Table);
                TCVXBTreeRecordIndex& index = t == &kept ? t->Index : once;
                if (t == &fresh) once.OpenIndex(t->IndexDef);
                index.UpdateRecord(t->SessionID, ids[i], old.data(), neu.data(), true);
                t->Table.Records[TTable::Key(ids[i])] = neu;
                index.UpdateRecord(t->SessionID, ids[i], old.data(), neu.data(), false);
            }
        }
        EXPECT_GT(TCVXBTree::RemovedWithoutMerge - before, 10u);
        kept.Index.CheckIntegrity(kept.SessionID);
        fresh.Index.CheckIntegrity(fresh.SessionID);
        const std::vector<TCVXPageItemID> scan = kept.Scan();
        ASSERT_EQ(scan, fresh.Scan());
        // Entry by entry, the same leaf page and place in both trees.
        for (const TCVXPageItemID& id : scan) {
            const std::vector<std::uint8_t>& record = kept.Table.Records[TTable::Key(id)];
            TCVXKeyPath a, b;
            ASSERT_TRUE(kept.Index.GetIndexPosition(kept.SessionID, id, record.data(), a));
            ASSERT_TRUE(fresh.Index.GetIndexPosition(fresh.SessionID, id, record.data(), b));
            ASSERT_EQ(a.Count, b.Count);
            EXPECT_EQ(a.Leaf().PageNo, b.Leaf().PageNo);
            EXPECT_EQ(a.Leaf().EntryNo, b.Leaf().EntryNo);
        }
    }
}

}  // namespace

namespace {

using namespace dbengine;
using namespace btreetest;

// A seek that starts from the root it kept from the last seek sees every
// change another index object over the same tree made to that root in
// between (in place, a split, a collapse), with no change counted in the
// seeker: each case seeks once to keep the root, changes the tree through
// the other object, and seeks every key of a range against a map.
TEST(BTreeRecordIndex, KeptRootSeesChangesMadeThroughAnotherIndexObject) {
    struct TCase {
        const char* Name;
        std::vector<std::int32_t> Start;  // keys before the first seek
        std::vector<std::int32_t> Insert, Remove;
    };
    std::vector<std::int32_t> many;
    for (std::int32_t k = 0; k < 400; k += 2) many.push_back(k);
    std::vector<std::int32_t> mostOfMany(many.begin() + 3, many.end());
    const std::vector<TCase> cases = {
        {"an entry added to the root leaf in place", {10, 20, 30}, {15}, {}},
        {"an entry taken from the root leaf in place", {10, 20, 30, 40}, {}, {20}},
        {"the root leaf split into a node", {10, 20, 30}, many, {}},
        {"an entry added under a root node", many, {101, 1}, {}},
        {"the tree collapsed back into a root leaf", many, {}, mostOfMany},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTable table({{"K", bftSignedInt32, 0}});
        TCVXBTreeMemoryStore store(256, 40, 100000);
        TCVXBTreeRecordIndex seeker(store, table.Fields, table), changer(store, table.Fields, table);
        auto def = MakeIndexDef({Col("K")});
        const std::int32_t session = 0;
        seeker.CreateIndex(session, *def);
        changer.OpenIndex(*def);
        std::map<std::int32_t, TCVXPageItemID> oracle;
        std::int32_t nextPage = 1;
        const auto insert = [&](std::int32_t Key) {
            const TCVXPageItemID id{nextPage++, 0};
            table.Records[TTable::Key(id)] = table.Row(Key);
            changer.InsertRecord(session, id, table.Records[TTable::Key(id)].data());
            oracle.emplace(Key, id);  // equal keys stand in the order of their ids
        };
        const auto seek = [&](std::int32_t Key) {
            auto record = table.Row(Key);
            TCVXScanSearchCondition condition;
            SetBound(condition, scEqual, record);
            TCVXPageItemID id;
            const bool found = seeker.FindFirstRecord(session, condition, id, nullptr, 1);
            const auto it = oracle.find(Key);
            ASSERT_EQ(found, it != oracle.end()) << "key " << Key;
            if (found) ASSERT_EQ(id, it->second) << "key " << Key;
        };
        for (const std::int32_t k : c.Start) insert(k);
        seek(c.Start.front());
        for (const std::int32_t k : c.Insert) insert(k);
        for (const std::int32_t k : c.Remove) {
            const TCVXPageItemID id = oracle.at(k);
            changer.DeleteRecord(session, id, table.Records[TTable::Key(id)].data());
            oracle.erase(k);
        }
        for (std::int32_t k = -1; k <= 401; ++k) seek(k);
        changer.CheckIntegrity(session);
    }
}

}  // namespace
