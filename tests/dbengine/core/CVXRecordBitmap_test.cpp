// The record bitmap of a restricted view: record numbers count the visible
// records before a record, searches step over hidden ones, a change of the
// table's state outdates it, and an index-based bitmap forgets everything
// when shown a record by id.
#include "dbengine/core/CVXRecordBitmap.h"

#include <gtest/gtest.h>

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

}  // namespace
