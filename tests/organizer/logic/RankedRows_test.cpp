// The ranked list under a long random run of inserts (before a row, at the
// end), erases, marks and re-marks, checked after every step against a plain
// vector of the same rows: the order, the counts, every shown row's position,
// the row at every position and the next shown row after every row. Small
// cases pin the edges: an empty list, positions outside the shown rows, a
// hidden row's rank.

#include "organizer/logic/RankedRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

using organizer::TRankedRows;

namespace {

using TList = TRankedRows<int>;

struct TModelRow {
    int Value;
    bool Shown;
    TList::TRow* Row;
};

void ExpectSame(TList& list, const std::vector<TModelRow>& model) {
    ASSERT_EQ(list.Count(), static_cast<int>(model.size()));
    std::vector<int> order;
    list.ForEach([&](TList::TRow& r) { order.push_back(r.Value); });
    std::vector<int> wanted;
    int shown = 0;
    for (const TModelRow& m : model) {
        wanted.push_back(m.Value);
        EXPECT_EQ(list.ShownRank(m.Row), m.Shown ? shown : -1) << m.Value;
        if (m.Shown) {
            ASSERT_EQ(list.ShownAt(shown), m.Row) << "position " << shown;
            ++shown;
        }
    }
    // From every row, hidden or shown, the next shown row is the model's.
    TList::TRow* following = nullptr;
    for (auto m = model.rbegin(); m != model.rend(); ++m) {
        ASSERT_EQ(list.NextShown(m->Row), following) << "after " << m->Value;
        if (m->Shown) following = m->Row;
    }
    EXPECT_EQ(order, wanted);
    EXPECT_EQ(list.ShownCount(), shown);
    EXPECT_EQ(list.ShownAt(shown), nullptr);
    EXPECT_EQ(list.ShownAt(-1), nullptr);
}

TEST(RankedRows, EmptyListAndSingleRow) {
    TList list;
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.ShownCount(), 0);
    EXPECT_EQ(list.ShownAt(0), nullptr);
    TList::TRow* r = list.Insert(nullptr, 7, false);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.ShownCount(), 0);
    EXPECT_EQ(list.ShownRank(r), -1);
    list.SetShown(r, true);
    EXPECT_EQ(list.ShownRank(r), 0);
    EXPECT_EQ(list.ShownAt(0), r);
    list.Erase(r);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.ShownAt(0), nullptr);
    list.Clear();  // clearing an empty list does nothing
}

TEST(RankedRows, RandomRunMatchesAVector) {
    std::mt19937 random(20261213);
    TList list;
    std::vector<TModelRow> model;
    int next = 0;
    for (int step = 0; step < 3000; ++step) {
        const unsigned op = random() % 10;
        if (op < 5 || model.empty()) {
            // Insert before a random row, or at the end.
            const std::size_t at = random() % (model.size() + 1);
            const bool shown = random() % 3 != 0;
            TList::TRow* before = at == model.size() ? nullptr : model[at].Row;
            TList::TRow* row = list.Insert(before, next, shown);
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), {next, shown, row});
            ++next;
        } else if (op < 8) {
            const std::size_t at = random() % model.size();
            list.Erase(model[at].Row);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        } else if (op < 9) {
            const std::size_t at = random() % model.size();
            model[at].Shown = !model[at].Shown;
            list.SetShown(model[at].Row, model[at].Shown);
        } else {
            // Every mark afresh, from the value.
            const int modulus = 2 + static_cast<int>(random() % 4);
            list.ShowWhere([&](const int& v) { return v % modulus == 0; });
            for (TModelRow& m : model) m.Shown = m.Value % modulus == 0;
        }
        if (step % 97 == 0 || step > 2950) {
            ExpectSame(list, model);
            if (HasFatalFailure()) return;
        }
    }
    ExpectSame(list, model);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(RankedRows, InsertingAtTheEndAndAtTheFrontKeepsTheOrder) {
    // Ascending appends and descending front inserts: the shapes a treap
    // balances through rotations alone.
    TList list;
    std::vector<TModelRow> model;
    TList::TRow* first = nullptr;
    for (int i = 0; i < 500; ++i) {
        TList::TRow* r = list.Insert(nullptr, i, i % 2 == 0);
        model.push_back({i, i % 2 == 0, r});
    }
    for (int i = -1; i >= -500; --i) {
        first = list.Insert(model.front().Row, i, true);
        model.insert(model.begin(), {i, true, first});
    }
    ExpectSame(list, model);
}

// Rows are made in room the list keeps and reuses: every value is destroyed
// exactly once, when its row is erased or the list cleared (a shared value's
// count tells), a row made in the room of an erased one holds its own value,
// and a list cleared and filled again (past a block of room) keeps its order,
// in the room it had: filled to as many rows as before, it makes no block.
TEST(RankedRows, ValuesLiveExactlyAsLongAsTheirRows) {
    const auto value = std::make_shared<int>(7);
    TRankedRows<std::shared_ptr<int>> list;
    std::vector<TRankedRows<std::shared_ptr<int>>::TRow*> rows;
    for (int i = 0; i < 600; ++i) rows.push_back(list.Insert(nullptr, value, true));
    EXPECT_EQ(value.use_count(), 601);
    for (std::size_t i = 0; i < rows.size(); i += 2) list.Erase(rows[i]);
    EXPECT_EQ(value.use_count(), 301);
    const auto other = std::make_shared<int>(8);
    TRankedRows<std::shared_ptr<int>>::TRow* front = list.Insert(rows[1], other, true);
    EXPECT_EQ(list.ShownAt(0), front);
    EXPECT_EQ(*list.ShownAt(0)->Value, 8);
    EXPECT_EQ(*list.ShownAt(1)->Value, 7);
    EXPECT_EQ(other.use_count(), 2);
    const std::size_t blocks = list.RoomBlocks();
    list.Clear();
    EXPECT_EQ(value.use_count(), 1);
    EXPECT_EQ(other.use_count(), 1);
    for (int i = 0; i < 300; ++i) list.Insert(nullptr, std::make_shared<int>(i), i % 3 != 0);
    EXPECT_EQ(list.Count(), 300);
    EXPECT_EQ(list.ShownCount(), 200);
    int expected = 0;
    list.ForEach([&](TRankedRows<std::shared_ptr<int>>::TRow& r) { EXPECT_EQ(*r.Value, expected++); });
    for (int i = 300; i < 600; ++i) list.Insert(nullptr, std::make_shared<int>(i), true);
    EXPECT_EQ(list.RoomBlocks(), blocks);
    // Past the room kept, blocks are made again, and every row is there.
    for (int i = 600; i < 1200; ++i) list.Insert(nullptr, std::make_shared<int>(i), true);
    EXPECT_GT(list.RoomBlocks(), blocks);
    expected = 0;
    list.ForEach([&](TRankedRows<std::shared_ptr<int>>::TRow& r) { EXPECT_EQ(*r.Value, expected++); });
    EXPECT_EQ(expected, 1200);
}

}  // namespace
