// Removing many records' entries at once (TCVXBTreeRecordIndex::
// RemoveEntries): each leaf is reached by one descent and loses all its
// entries of the batch together. Checked against a model of the entries
// left (key order, then record id), with the tree's own integrity walk, for
// key ranges, scattered subsets, long runs of equal keys, cut text keys and
// deep trees of small pages; and for an entry that is not there, after
// which the entries put back leave the tree whole again.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <random>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeRecordIndex.h"
#include "tests/dbengine/btree/BTreeTestSupport.h"

namespace batchremovaltest {

using namespace dbengine;
using namespace btreetest;
using storagetest::CodeOf;
using TRemoval = TCVXBTreeRecordIndex::TRemoval;

// The entries of Ids (their records in T's table), made as a statement's
// delete makes them; Bytes keeps them.
std::vector<TRemoval> Removals(TIndexedTable& T, const std::vector<TCVXPageItemID>& Ids,
                               std::vector<std::uint8_t>& Bytes) {
    const auto size = static_cast<std::size_t>(T.Index.BulkEntrySize());
    Bytes.assign(Ids.size() * size, 0);
    std::vector<TRemoval> out;
    for (std::size_t i = 0; i < Ids.size(); ++i) {
        const std::vector<std::uint8_t>& record = T.Table.Records.at(TTable::Key(Ids[i]));
        T.Index.MakeBulkEntry(Ids[i], record.data(), Bytes.data() + i * size);
        out.push_back({Bytes.data() + i * size, record.data()});
    }
    return out;
}

// The ids T's index holds, in its order, as the model orders them: by the
// index's comparison of the records, then by record id.
std::vector<TCVXPageItemID> ModelOrder(TIndexedTable& T, std::vector<TCVXPageItemID> Ids) {
    std::sort(Ids.begin(), Ids.end(), [&](const TCVXPageItemID& A, const TCVXPageItemID& B) {
        const int c = T.Index.CompareRecordBuffersByIndex(T.Table.Records.at(TTable::Key(A)).data(),
                                                          T.Table.Records.at(TTable::Key(B)).data(), 1);
        return c != 0 ? c < 0 : TTable::Key(A) < TTable::Key(B);
    });
    return Ids;
}

std::uint64_t LeafCount(TIndexedTable& T) {
    const std::uint64_t before = TCVXBTreeRecordIndex::LeavesWalked;
    T.Index.ScanKeys(T.SessionID, [](const std::uint8_t*) { return true; });
    return TCVXBTreeRecordIndex::LeavesWalked - before;
}

struct TCase {
    const char* Name;
    bool Text;              // a cut text key (6 characters kept of 30) instead of an integer
    std::int32_t PageSize;
    int Rows;
    int Distinct;           // distinct key values
    enum { Range, Scattered, Every } Pick;
    double Share;           // of the rows removed (Range, Scattered)
};

class BatchRemoval : public ::testing::TestWithParam<TCase> {};

TEST_P(BatchRemoval, LeavesTheEntriesTheModelKeepsAndReachesEachLeafOnce) {
    const TCase& c = GetParam();
    auto table = c.Text ? std::make_unique<TIndexedTable>(std::vector<TColumn>{{"S", bftVarchar, 30}},
                                                           MakeIndexDef({Col("S", 6)}), c.PageSize)
                        : std::make_unique<TIndexedTable>(std::vector<TColumn>{{"K", bftSignedInt32, 0}},
                                                           MakeIndexDef({Col("K")}), c.PageSize);
    TIndexedTable& t = *table;
    std::mt19937 rng(77);
    std::vector<TCVXPageItemID> ids;
    for (int i = 0; i < c.Rows; ++i) {
        const int v = static_cast<int>(rng() % static_cast<unsigned>(c.Distinct));
        // Long shared prefixes: entries the cut key cannot tell apart.
        auto row = c.Text ? t.Table.TextRow((v % 2 ? "prefix" : "pre") + std::to_string(v)) : t.Table.Row(v);
        if (!c.Text && i % 17 == 0) t.Table.SetNull(row, 0);
        ids.push_back(t.Insert(row));
    }
    // Rows in the order a statement meets them: the index's order for a
    // range, record id order (the table's) for the others.
    std::vector<TCVXPageItemID> gone, stay;
    const std::vector<TCVXPageItemID> ordered = ModelOrder(t, ids);
    if (c.Pick == TCase::Range) {
        const std::size_t from = ordered.size() / 3, count = static_cast<std::size_t>(ordered.size() * c.Share);
        for (std::size_t i = 0; i < ordered.size(); ++i)
            (i >= from && i < from + count ? gone : stay).push_back(ordered[i]);
    } else {
        std::bernoulli_distribution pick(c.Pick == TCase::Every ? 1.0 : c.Share);
        for (const TCVXPageItemID& id : ids) (pick(rng) ? gone : stay).push_back(id);
    }
    const std::uint64_t leaves = LeafCount(t);
    std::vector<std::uint8_t> bytes;
    std::vector<TRemoval> removals = Removals(t, gone, bytes);
    t.Index.SortRemovals(t.SessionID, removals);
    const std::uint64_t descents = TCVXBTreeRecordIndex::RemovalDescents;
    std::size_t removed = 0;
    ASSERT_NO_THROW(t.Index.RemoveEntries(t.SessionID, removals, removed));
    EXPECT_EQ(removed, gone.size());
    EXPECT_LE(TCVXBTreeRecordIndex::RemovalDescents - descents, std::max<std::uint64_t>(leaves, 1));
    ASSERT_NO_THROW(t.Index.CheckIntegrity(t.SessionID));
    for (const TCVXPageItemID& id : gone) t.Table.Records.erase(TTable::Key(id));
    EXPECT_EQ(t.Scan(), ModelOrder(t, stay));
    EXPECT_EQ(t.Scan(false).size(), stay.size());
    // The tree goes on taking changes one by one.
    for (std::size_t i = 0; i < stay.size(); i += 3) t.Delete(stay[i]);
    for (int i = 0; i < 200; ++i) t.Insert(c.Text ? t.Table.TextRow("prefix" + std::to_string(i)) : t.Table.Row(i));
    EXPECT_NO_THROW(t.Index.CheckIntegrity(t.SessionID));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BatchRemoval,
    ::testing::Values(TCase{"IntegerRange", false, 4096, 20000, 1000000, TCase::Range, 0.3},
                      TCase{"IntegerRangeOfWholeLeaves", false, 4096, 20000, 1000000, TCase::Range, 0.9},
                      TCase{"FewValuesScattered", false, 4096, 20000, 40, TCase::Scattered, 0.3},
                      TCase{"OneValueScattered", false, 4096, 5000, 1, TCase::Scattered, 0.5},
                      TCase{"EveryEntry", false, 4096, 8000, 500, TCase::Every, 1.0},
                      TCase{"SmallPagesScattered", false, 256, 6000, 3000, TCase::Scattered, 0.6},
                      TCase{"SmallPagesRange", false, 256, 6000, 100000, TCase::Range, 0.5},
                      TCase{"CutTextScattered", true, 256, 1500, 300, TCase::Scattered, 0.5},
                      TCase{"CutTextRange", true, 256, 1500, 300, TCase::Range, 0.4}),
    [](const ::testing::TestParamInfo<TCase>& Info) { return std::string(Info.param.Name); });

// An entry that is not in the tree: 20027, the entries before it in the
// tree's order gone and the rest in place; put back, the tree is as it was.
TEST(BatchRemovalErrors, AMissingEntryStopsTheBatchAndThePutBackRestoresTheTree) {
    TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}), 256);
    std::vector<TCVXPageItemID> ids;
    for (int i = 0; i < 3000; ++i) ids.push_back(t.Insert(t.Table.Row(i % 700)));
    const std::vector<TCVXPageItemID> all = t.Scan();
    // Every other entry of the first two thirds, in the tree's order; one
    // record's entry was taken already, one by one.
    std::vector<TCVXPageItemID> gone;
    for (std::size_t i = 0; i < all.size() * 2 / 3; i += 2) gone.push_back(all[i]);
    const TCVXPageItemID taken = gone[gone.size() / 2];
    const std::vector<std::uint8_t> takenRecord = t.Table.Records.at(TTable::Key(taken));
    std::vector<std::uint8_t> bytes;
    std::vector<TRemoval> removals = Removals(t, gone, bytes);
    t.Index.SortRemovals(t.SessionID, removals);
    t.Index.DeleteRecord(t.SessionID, taken, takenRecord.data());
    std::size_t removed = 0;
    EXPECT_EQ(CodeOf([&] { t.Index.RemoveEntries(t.SessionID, removals, removed); }), 20027);
    EXPECT_EQ(removed, gone.size() / 2);
    ASSERT_NO_THROW(t.Index.CheckIntegrity(t.SessionID));
    std::vector<TCVXPageItemID> left;
    for (const TCVXPageItemID& id : all)
        if (!(id == taken) && std::find(gone.begin(), gone.begin() + removed, id) == gone.begin() + removed)
            left.push_back(id);
    EXPECT_EQ(t.Scan(), left);
    ASSERT_NO_THROW(t.Index.PutBackEntries(t.SessionID, std::span(removals).first(removed)));
    t.Index.InsertRecord(t.SessionID, taken, takenRecord.data());
    ASSERT_NO_THROW(t.Index.CheckIntegrity(t.SessionID));
    EXPECT_EQ(t.Scan(), all);
}

// Removals met in the tree's order are left as they are; any step out of
// order, however late in the list, and they are sorted into it. Equal keys
// (and cut text keys the tree tells apart through their records) count as
// in order only by record id.
TEST(BatchRemovalOrder, AListInTheTreesOrderIsLeftAndAnyOtherIsSorted) {
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text ? "cut text" : "integer");
        auto table = text ? std::make_unique<TIndexedTable>(std::vector<TColumn>{{"S", bftVarchar, 30}},
                                                             MakeIndexDef({Col("S", 6)}), 256)
                          : std::make_unique<TIndexedTable>(std::vector<TColumn>{{"K", bftSignedInt32, 0}},
                                                             MakeIndexDef({Col("K")}), 256);
        TIndexedTable& t = *table;
        std::vector<TCVXPageItemID> ids;
        for (int i = 0; i < 600; ++i)
            ids.push_back(t.Insert(text ? t.Table.TextRow("prefix" + std::to_string(1000 + i % 150)) : t.Table.Row(i % 150)));
        const std::vector<TCVXPageItemID> ordered = ModelOrder(t, ids);
        const auto swapped = [](std::vector<TCVXPageItemID> V, std::size_t At) {
            std::swap(V[At], V[At + 1]);
            return V;
        };
        const struct {
            const char* Name;
            std::vector<TCVXPageItemID> Given;
            bool Sorts;
        } cases[] = {
            {"in order", ordered, false},
            {"last two swapped", swapped(ordered, ordered.size() - 2), true},
            {"equal keys, ids swapped", swapped(ordered, 0), true},
            {"as inserted", ids, true},
            {"reversed", std::vector<TCVXPageItemID>(ordered.rbegin(), ordered.rend()), true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            std::vector<std::uint8_t> bytes;
            std::vector<TRemoval> removals = Removals(t, c.Given, bytes);
            const std::uint64_t sorts = TCVXBTreeRecordIndex::RemovalSorts;
            t.Index.SortRemovals(t.SessionID, removals);
            EXPECT_EQ(c.Sorts ? 1u : 0u, TCVXBTreeRecordIndex::RemovalSorts - sorts);
            // The sorted list is the model's order: each entry is the one made for that row.
            std::vector<std::uint8_t> orderedBytes;
            const std::vector<TRemoval> expected = Removals(t, ordered, orderedBytes);
            const auto size = static_cast<std::size_t>(t.Index.BulkEntrySize());
            ASSERT_EQ(expected.size(), removals.size());
            for (std::size_t i = 0; i < removals.size(); ++i)
                ASSERT_TRUE(std::equal(expected[i].Entry, expected[i].Entry + size, removals[i].Entry)) << "at " << i;
        }
    }
}

}  // namespace batchremovaltest
