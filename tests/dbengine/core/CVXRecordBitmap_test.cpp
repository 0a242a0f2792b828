// The record bitmap of a restricted view: record numbers count the visible
// records before a record, searches step over hidden ones, a change of the
// table's state outdates it, and an index-based bitmap forgets everything
// when shown a record by id. Few visible records are kept as a sorted list
// (no bitmap as large as the table), many in the bitmap: both answer alike.
#include "dbengine/core/CVXRecordBitmap.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>

#include "tests/dbengine/core/MemoryEngine.h"

namespace {

using namespace dbengine;
using namespace coretest;

class RecordBitmap : public ::testing::Test {
protected:
    void SetUp() override {
        TCVXFieldDefs fields;
        AddIdNameFields(fields);
        TCVXIndexDefs indexes;
        AddIndexDef(indexes, "BYID", "ID");
        f.Create(fields, indexes);
    }
    static TCVXPageItemID Id(std::int32_t No) { return {No, 0}; }
    TTableFixture f;
};

TEST_F(RecordBitmap, NumbersAndSearchesOfVisibleRecords) {
    TCVXRecordBitmap b(f.table);
    b.Reset(false);
    for (const std::int32_t no : {1, 3, 7}) b.ShowRecord(Id(no));
    EXPECT_EQ(b.Size(), 8);
    EXPECT_EQ(b.GetRecordCount(), 3);

    // 1 + the visible records before: hidden ones share the next number.
    struct TCase {
        std::int32_t No;
        std::int64_t RecNo;
        bool Visible;
    };
    const TCase cases[] = {{0, 1, false}, {1, 1, true}, {2, 2, false}, {3, 2, true},
                           {6, 3, false}, {7, 3, true}, {8, -1, false}, {40, -1, false}};
    for (const TCase& c : cases) {
        EXPECT_EQ(b.GetRecNoByRecordID(Id(c.No)), c.RecNo) << c.No;
        EXPECT_EQ(b.IsRecordVisible(Id(c.No)), c.Visible) << c.No;
    }
    EXPECT_EQ(b.GetRecordIDByRecNo(1), Id(1));
    EXPECT_EQ(b.GetRecordIDByRecNo(3), Id(7));
    EXPECT_NE(CodeOf([&] { b.GetRecordIDByRecNo(4); }), 0);

    TCVXPageItemID found;
    ASSERT_TRUE(b.FindRecord(true, true, Id(5), found));
    EXPECT_EQ(found, Id(1));
    ASSERT_TRUE(b.FindRecord(true, false, Id(0), found));
    EXPECT_EQ(found, Id(7));
    ASSERT_TRUE(b.FindRecord(false, true, Id(3), found));
    EXPECT_EQ(found, Id(7));
    ASSERT_TRUE(b.FindRecord(false, true, Id(4), found)) << "from a hidden record";
    EXPECT_EQ(found, Id(7));
    EXPECT_FALSE(b.FindRecord(false, true, Id(7), found));
    ASSERT_TRUE(b.FindRecord(false, false, Id(3), found));
    EXPECT_EQ(found, Id(1));
    EXPECT_FALSE(b.FindRecord(false, false, Id(1), found));
    ASSERT_TRUE(b.FindRecord(false, false, Id(30), found)) << "from past the end, backward";
    EXPECT_EQ(found, Id(7));

    b.HideRecord(Id(3));
    EXPECT_EQ(b.GetRecordCount(), 2);
    EXPECT_EQ(b.GetRecNoByRecordID(Id(7)), 2);
    b.HideRecord(Id(100));  // beyond the size: nothing to hide
    EXPECT_EQ(b.Size(), 8);
}

TEST_F(RecordBitmap, TheTableStateOutdatesIt) {
    TCVXRecordBitmap b(f.table);
    EXPECT_FALSE(b.Active());
    b.Reset(false);
    EXPECT_FALSE(b.Outdated());
    f.Insert([&](std::uint8_t* r) { SetInt(f.Fields(), r, 0, 1); });
    EXPECT_TRUE(b.Outdated());
    b.Reset(false);
    EXPECT_FALSE(b.Outdated());
    b.SetActive(true);
    b.Clear();
    EXPECT_FALSE(b.Active());
    EXPECT_EQ(b.Size(), 0);
}

TEST_F(RecordBitmap, IndexBasedPositions) {
    f.UseIndex("BYID");
    TCVXRecordBitmap b(f.table);
    b.Reset(true);
    TMemoryIndexPosition p2, p5, found;
    p2.Rank = 2;
    p5.Rank = 5;
    b.ShowRecord(f.cursor.IndexID, p2);
    b.ShowRecord(f.cursor.IndexID, p5);
    EXPECT_EQ(b.GetRecNoByIndexPos(f.cursor.IndexID, p5), 2);
    b.GetIndexPosByRecNo(f.cursor.IndexID, 1, found);
    EXPECT_EQ(found.Rank, 2);
    ASSERT_TRUE(b.FindRecord(false, true, &p2, found, f.cursor.IndexID));
    EXPECT_EQ(found.Rank, 5);
    EXPECT_TRUE(b.IsRecordVisible(f.cursor.IndexID, p5));
    b.SetActive(true);
    // A record id tells nothing about its place in the index.
    b.ShowRecord(Id(1));
    EXPECT_FALSE(b.Active());
    EXPECT_EQ(b.Size(), 0);
    EXPECT_EQ(b.GetRecordCount(), 0);
}

// Random shows, hides and size changes on record ids and on index positions,
// each answer compared with a sorted set: the bits cross the list's limit
// both ways (a bitmap stays a bitmap), and a few records far out in the
// table stay a list.
TEST_F(RecordBitmap, ListAndBitmapAnswerAsASortedSet) {
    f.UseIndex("BYID");
    const std::int32_t indexID = f.cursor.IndexID;
    for (const bool indexBased : {false, true}) {
        std::mt19937 random(indexBased ? 77 : 78);
        TCVXRecordBitmap b(f.table);
        b.Reset(indexBased);
        std::set<std::int32_t> model;
        std::int64_t size = 0;
        const auto no = [&](std::int32_t Span) { return static_cast<std::int32_t>(random() % Span); };
        const auto show = [&](std::int32_t No, bool Visible) {
            if (indexBased) {
                TMemoryIndexPosition p;
                p.Rank = No;
                Visible ? b.ShowRecord(indexID, p) : b.HideRecord(indexID, p);
            } else {
                Visible ? b.ShowRecord(Id(No)) : b.HideRecord(Id(No));
            }
            if (Visible) {
                model.insert(No);
                size = std::max<std::int64_t>(size, No + 1);
            } else {
                model.erase(No);
            }
        };
        const auto check = [&](std::int32_t At) {
            SCOPED_TRACE(::testing::Message() << "indexBased " << indexBased << " at " << At << " count "
                                              << model.size());
            ASSERT_EQ(b.GetRecordCount(), static_cast<std::int64_t>(model.size()));
            ASSERT_EQ(b.Size(), size);
            const auto after = model.upper_bound(At);
            const auto from = model.lower_bound(At);
            const std::int64_t rank = std::distance(model.begin(), from) + 1;
            TMemoryIndexPosition p, found;
            p.Rank = At;
            TCVXPageItemID foundID;
            const auto foundNo = [&] { return indexBased ? found.Rank : foundID.PageNo; };
            const auto find = [&](bool Restart, bool Forward) {
                return indexBased ? b.FindRecord(Restart, Forward, &p, found, indexID)
                                  : b.FindRecord(Restart, Forward, Id(At), foundID);
            };
            if (indexBased) {
                EXPECT_EQ(b.IsRecordVisible(indexID, p), model.count(At) == 1);
                EXPECT_EQ(b.GetRecNoByIndexPos(indexID, p), At < size ? rank : -1);
            } else {
                EXPECT_EQ(b.IsRecordVisible(Id(At)), model.count(At) == 1);
                EXPECT_EQ(b.GetRecNoByRecordID(Id(At)), At < size ? rank : -1);
            }
            // Forward from a bit (past the end: none), backward (past the end: the last).
            ASSERT_EQ(find(false, true), At < size && after != model.end());
            if (At < size && after != model.end()) {
                EXPECT_EQ(foundNo(), *after);
            }
            const bool before = At >= size ? !model.empty() : from != model.begin();
            ASSERT_EQ(find(false, false), before);
            if (before) {
                EXPECT_EQ(foundNo(), At >= size ? *model.rbegin() : *std::prev(from));
            }
            ASSERT_EQ(find(true, true), !model.empty());
            if (!model.empty()) {
                EXPECT_EQ(foundNo(), *model.begin());
            }
            ASSERT_EQ(find(true, false), !model.empty());
            if (!model.empty()) {
                EXPECT_EQ(foundNo(), *model.rbegin());
            }
            if (!model.empty()) {
                const std::int64_t recNo = 1 + random() % model.size();
                const std::int32_t expected = *std::next(model.begin(), recNo - 1);
                if (indexBased) {
                    b.GetIndexPosByRecNo(indexID, recNo, found);
                    EXPECT_EQ(found.Rank, expected);
                } else {
                    EXPECT_EQ(b.GetRecordIDByRecNo(recNo), Id(expected));
                }
            }
            EXPECT_EQ(CodeOf([&] { b.GetRecordIDByRecNo(static_cast<std::int64_t>(model.size()) + 1); }), 10428);
            EXPECT_EQ(CodeOf([&] { b.GetRecordIDByRecNo(0); }), 10428);
        };

        // A few records far out: a list.
        for (const std::int32_t far : {90000, 5, 4000000, 77777, 5}) show(far, true);
        EXPECT_FALSE(b.Dense());
        for (const std::int32_t at : {0, 5, 6, 77777, 90000, 3999999, 4000000, 4000001}) check(at);
        show(5, false);
        check(5);
        b.Reset(indexBased);
        model.clear();
        size = 0;

        // Grown past the limit and shrunk below it again, with size changes.
        const std::int32_t span = 3 * static_cast<std::int32_t>(TCVXRecordBitmap::SparseLimit);
        bool wasDense = false;
        for (int step = 0; step < 6000; ++step) {
            const bool growing = step < 3000;
            show(no(span), growing ? random() % 4 != 0 : random() % 4 == 0);
            if (step % 997 == 500) {
                const std::int32_t cut = span / 2 + no(span / 2);
                b.SetSize(cut);
                size = cut;
                model.erase(model.lower_bound(cut), model.end());
            }
            wasDense = wasDense || b.Dense();
            EXPECT_EQ(b.Dense(), wasDense) << "a bitmap stays one";
            if (step % 50 == 0) check(no(span + 10));
            if (HasFatalFailure()) return;
        }
        EXPECT_TRUE(wasDense);
        b.SetAllBits();
        for (std::int32_t i = 0; i < size; ++i) model.insert(i);
        check(no(span));
    }
}

// The bits of a set of records shown in one go are those shown one by one,
// whatever their order or repeats, over a list or a bitmap, across the list's
// limit; a bit out of range shows none of them.
TEST_F(RecordBitmap, RecordsShownAtOnceAsOneByOne) {
    const std::int32_t limit = static_cast<std::int32_t>(TCVXRecordBitmap::SparseLimit);
    std::vector<std::int32_t> many;
    for (std::int32_t i = 0; i <= limit; ++i) many.push_back((i * 7919) % (3 * limit));
    struct TCase {
        const char* Name;
        std::vector<std::int32_t> Before;  // shown one by one first
        std::vector<std::int32_t> Batch;
    };
    const std::vector<TCase> cases = {
        {"empty batch", {4, 9}, {}},
        {"unsorted with repeats", {}, {9, 3, 9, 70000, 0, 3}},
        {"merged into a list", {2, 50, 400}, {50, 1, 399, 401, 2}},
        {"past the list's limit", {5}, many},
        {"into a bitmap", many, {3, 900000, 3, 17}},
    };
    const auto bitsOf = [](const TCVXRecordBitmap& B) {
        std::vector<std::int32_t> bits;
        TCVXPageItemID at{-1, 0}, found;
        for (bool first = true; B.FindRecord(first, true, at, found); first = false) {
            bits.push_back(found.PageNo);
            at = found;
        }
        return bits;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCVXRecordBitmap oneByOne(f.table), atOnce(f.table);
        oneByOne.Reset(false);
        atOnce.Reset(false);
        for (const std::int32_t no : c.Before) {
            oneByOne.ShowRecord(Id(no));
            atOnce.ShowRecord(Id(no));
        }
        std::vector<TCVXPageItemID> ids;
        for (const std::int32_t no : c.Batch) {
            oneByOne.ShowRecord(Id(no));
            ids.push_back(Id(no));
        }
        atOnce.ShowRecords(ids.data(), ids.size());
        EXPECT_EQ(atOnce.Dense(), oneByOne.Dense());
        EXPECT_EQ(atOnce.Size(), oneByOne.Size());
        EXPECT_EQ(atOnce.GetRecordCount(), oneByOne.GetRecordCount());
        EXPECT_EQ(bitsOf(atOnce), bitsOf(oneByOne));
    }

    TCVXRecordBitmap b(f.table);
    b.Reset(false);
    b.ShowRecord(Id(8));
    const std::vector<TCVXPageItemID> outOfRange = {Id(3), Id(-1)};
    EXPECT_EQ(CodeOf([&] { b.ShowRecords(outOfRange.data(), outOfRange.size()); }), 10395);
    EXPECT_EQ(bitsOf(b), std::vector<std::int32_t>{8});
    EXPECT_EQ(b.Size(), 9);
    // So is a batch past the list's limit, which goes straight into a bitmap.
    std::vector<TCVXPageItemID> manyOutOfRange;
    for (const std::int32_t no : many) manyOutOfRange.push_back(Id(no));
    manyOutOfRange.push_back(Id(-1));
    EXPECT_EQ(CodeOf([&] { b.ShowRecords(manyOutOfRange.data(), manyOutOfRange.size()); }), 10395);
    EXPECT_EQ(bitsOf(b), std::vector<std::int32_t>{8});

    // By id on an index-based bitmap the order is lost: it is cleared.
    f.UseIndex("BYID");
    TCVXRecordBitmap indexBased(f.table);
    indexBased.Reset(true);
    TMemoryIndexPosition p;
    p.Rank = 4;
    indexBased.ShowRecord(f.cursor.IndexID, p);
    indexBased.ShowRecords(outOfRange.data(), 1);
    EXPECT_EQ(indexBased.GetRecordCount(), 0);
}

}  // namespace
