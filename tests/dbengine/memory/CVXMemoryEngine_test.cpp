// The memory storage engine: record numbering with deletions, growth of the
// record array, the page store's numbers and its stream form, the table
// operations with an index and BLOB values, and the "MEMORY" database.
#include "dbengine/memory/CVXMemoryEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "dbengine/storage/CVXExcept.h"
#include "tests/dbengine/memory/MemoryTestSupport.h"

namespace {

using namespace dbengine;
using namespace memtest;
using storagetest::CodeOf;

// The second member of the ID stays 0 here; these tests check records by PageNo, which holds the
// record's index.
TCVXPageItemID Id(std::int32_t i) { return {i, 0}; }

// A record store of 4-byte records holding their own number.
struct TStore {
    // Fills the store with the values 0 to n-1 in order, so each value equals its record's index
    // as long as nothing was deleted before. The second argument is the step by which the record
    // array grows.
    explicit TStore(std::int32_t n, std::int32_t by = 1000) : Rm(4, by) {
        for (std::int32_t i = 0; i < n; ++i) Add(i);
    }
    // AddRecord writes the ID of the new record into id, and the index is returned so that a test
    // can check which one was handed out. A refused add is reported without stopping the test.
    std::int32_t Add(std::int32_t value) {
        TCVXPageItemID id;
        EXPECT_TRUE(Rm.AddRecord(0, reinterpret_cast<const std::uint8_t*>(&value), id));
        return id.PageNo;
    }
    // DeleteRecord takes the ID by reference and may rewrite it, so it gets a local copy and the
    // caller's index stays as it was.
    void Delete(std::int32_t index) {
        TCVXPageItemID id = Id(index);
        EXPECT_TRUE(Rm.DeleteRecord(0, id)) << index;
    }
    TCVXMemoryRecordManager Rm;
};

// Checks both directions of the mapping between record number, which counts live records from 1,
// and index, which counts array places from 0 with the deleted ones included.
TEST(MemoryRecordManager, RecordNumbersFollowTheLiveRecords) {
    struct Case {
        const char* What;
        std::int32_t Records;
        std::vector<std::int32_t> Deleted;
        std::int64_t RecNo;
        std::int64_t Index;  // -1: the number selects nothing
    };
    // For 20 records without 3, 9 and 10, the live indexes run 0, 1, 2, 4, 5, 6, 7, 8, 11, so
    // number 9 is index 11. Seventeen records are left, which makes index 19 number 17. With three
    // records and index 1 deleted, number 3 lies past the two live ones and gives -1.
    const Case cases[] = {
        {"no deletion: index + 1", 3, {}, 2, 1},
        {"index 1 deleted: number 2 is index 2", 3, {1}, 2, 2},
        {"index 1 deleted: number 3 selects nothing", 3, {1}, 3, -1},
        {"indexes 0-7 of 0-15 deleted: number 1 is index 8", 16, {0, 1, 2, 3, 4, 5, 6, 7}, 1, 8},
        {"across a bitmap byte", 20, {3, 9, 10}, 9, 11},
        {"the last live record", 20, {3, 9, 10}, 17, 19},
        {"number 0", 5, {2}, 0, -1},
    };
    for (const Case& c : cases) {
        TStore s(c.Records);
        for (std::int32_t d : c.Deleted) s.Delete(d);
        EXPECT_EQ(s.Rm.RecNoToIndex(c.RecNo), c.Index) << c.What;
        // The way back is checked for selected records alone, because -1 is not an index.
        if (c.Index >= 0) {
            EXPECT_EQ(s.Rm.IndexToRecNo(c.Index), c.RecNo) << c.What;
        }
    }
}

// New records go to the place after the last live one. A hole below it stays empty, and places are
// used again just when the end of the store moves back.
TEST(MemoryRecordManager, NewIndexesFollowTheLastLiveRecord) {
    TStore s(3);
    s.Delete(2);  // the last: the last live index moves back
    EXPECT_EQ(s.Rm.LastRecordID(), 1);
    EXPECT_EQ(s.Add(7), 2);
    s.Delete(0);  // below the last: never handed out again
    EXPECT_EQ(s.Rm.FirstRecordID(), 1);
    // The live indexes are 1 and 2 at this point, so the next one is 3, although index 0 is free.
    EXPECT_EQ(s.Add(8), 3);

    TStore one(1);
    one.Delete(0);
    // First and last index both read 0 for an empty store, the same as for a store with one record
    // at index 0. RecordCount is what tells the two apart.
    EXPECT_EQ(one.Rm.RecordCount, 0);
    EXPECT_EQ(one.Rm.FirstRecordID(), 0);
    EXPECT_EQ(one.Rm.LastRecordID(), 0);
    EXPECT_EQ(one.Add(5), 0);
}

// After a delete at the end, the ID passed in names the record that is now last. Index 3 is
// already gone, so deleting 4 steps over it and gives 2.
TEST(MemoryRecordManager, DeletingTheLastRecordNamesTheNewLast) {
    TStore s(5);
    s.Delete(3);
    TCVXPageItemID id = Id(4);
    ASSERT_TRUE(s.Rm.DeleteRecord(0, id));
    EXPECT_EQ(id.PageNo, 2);
    // A deleted index, an index past the array's records and an update of a deleted record are all
    // answered with false, not with an exception.
    TCVXPageItemID again = Id(4);
    EXPECT_FALSE(s.Rm.DeleteRecord(0, again)) << "already deleted";
    TCVXPageItemID outside = Id(9);
    EXPECT_FALSE(s.Rm.DeleteRecord(0, outside));
    std::int32_t v = 1;
    EXPECT_FALSE(s.Rm.UpdateRecord(0, reinterpret_cast<const std::uint8_t*>(&v), Id(4)));
}

TEST(MemoryRecordManager, GrowsByTheStepAndKeepsEveryRecord) {
    TStore s(1000);
    EXPECT_EQ(s.Rm.AllocatedRecordCount(), 1000);
    // The 1001st record is the first that does not fit into the 1000 places, so the array grows by
    // one step to 2000. The same happens again at the 2001st, which is why 2500 records end with
    // 3000 places.
    s.Add(1000);
    EXPECT_EQ(s.Rm.AllocatedRecordCount(), 2000);
    for (std::int32_t i = 1001; i < 2500; ++i) s.Add(i);
    EXPECT_EQ(s.Rm.AllocatedRecordCount(), 3000);
    // Every record reads back in physical order with its own value.
    TCVXNavigationInfo nav;
    nav.GetRecordMode = grmNext;
    // Starts before the first record. The same nav goes into each call, so the RecordID that one
    // step leaves behind is where the next step begins, and the flag set here must not hold beyond
    // the first step.
    nav.FirstPosition = true;
    std::int32_t value = 0, expected = 0;
    nav.RecordBuffer = reinterpret_cast<std::uint8_t*>(&value);
    for (;;) {
        s.Rm.GetRecordBuffer(0, nav);
        // Any result but grrOK ends the loop. The check after it tells a normal end from an error,
        // and the count shows that no record was skipped.
        if (nav.GetRecordResult != grrOK) break;
        ASSERT_EQ(value, expected);
        ASSERT_EQ(nav.RecordID.PageNo, expected);
        ++expected;
    }
    EXPECT_EQ(nav.GetRecordResult, grrEOF);
    EXPECT_EQ(expected, 2500);
}

// Of the indexes 0 to 5 the live ones are 1, 3 and 4, so there is a hole at the start, one in the
// middle and one at the end.
TEST(MemoryRecordManager, NavigationSkipsDeletedRecords) {
    TStore s(6);
    s.Delete(0);
    s.Delete(2);
    s.Delete(5);
    std::int32_t value = 0;
    // Makes one navigation step with a fresh nav. The index counts for grrOK alone; for the other
    // results it is replaced by -1, so the expected pair does not depend on what the store left in
    // RecordID.
    auto step = [&](TCVXGetRecordMode mode, TCVXPageItemID from, bool first = false, bool last = false) {
        TCVXNavigationInfo nav;
        nav.GetRecordMode = mode;
        nav.RecordID = from;
        nav.FirstPosition = first;
        nav.LastPosition = last;
        nav.RecordBuffer = reinterpret_cast<std::uint8_t*>(&value);
        s.Rm.GetRecordBuffer(0, nav);
        return std::make_pair(nav.GetRecordResult, nav.GetRecordResult == grrOK ? nav.RecordID.PageNo : -1);
    };
    using R = std::pair<TCVXGetRecordResult, std::int32_t>;
    // With the first or last position set, the step starts outside the records and the ID passed
    // in plays no part: next gives index 1 and prior gives index 4.
    EXPECT_EQ(step(grmNext, Id(0), true), (R{grrOK, 1}));
    EXPECT_EQ(step(grmPrior, Id(0), false, true), (R{grrOK, 4}));
    EXPECT_EQ(step(grmNext, Id(1)), (R{grrOK, 3}));
    // Index 5 exists in the array but is deleted, so next from 4 finds no live record and reports
    // the end.
    EXPECT_EQ(step(grmNext, Id(4)), (R{grrEOF, -1}));
    EXPECT_EQ(step(grmPrior, Id(3)), (R{grrOK, 1}));
    EXPECT_EQ(step(grmPrior, Id(1)), (R{grrBOF, -1}));
    // There is no current record on a deleted index, nor before the first record. Both give
    // grrError, unlike a step that runs off either end, which gives grrBOF or grrEOF.
    EXPECT_EQ(step(grmCurrent, Id(2)), (R{grrError, -1}));
    EXPECT_EQ(step(grmCurrent, Id(0), true), (R{grrError, -1}));
    EXPECT_EQ(step(grmPrior, Id(0), true), (R{grrBOF, -1}));
    EXPECT_EQ(step(grmNext, Id(0), false, true), (R{grrEOF, -1}));
    // The estimate stays within 1 and the count and grows with the index.
    EXPECT_EQ(s.Rm.GetApproximateRecNo(0, Id(1)), 1);
    // Index 4 is the last live one and gets 3, the number of live records. Index 5 lies after it
    // and gets -1.
    EXPECT_EQ(s.Rm.GetApproximateRecNo(0, Id(4)), 3);
    EXPECT_EQ(s.Rm.GetApproximateRecNo(0, Id(5)), -1);
}

// The refusal comes from the constructor, so the store is built inside the lambda.
TEST(MemoryRecordManager, ZeroRecordSizeIsRefused) {
    EXPECT_EQ(CodeOf([] { TCVXMemoryRecordManager rm(0, 1000); }), 10011);
}

// --- Page store ---------------------------------------------------------------------------

class TPageStoreProbe : public TCVXMemoryPageManager {
public:
    // Adds a page, fills it and applies the change under session 0, so the page is part of the
    // store on return. The number is read before PutPage, because the page is handed back there
    // and the pointer is not used afterwards.
    std::int32_t NewPage(std::uint8_t Fill) {
        TCVXPage* p = AddPage(0, 0);
        std::memset(p->PageData(), Fill, 4096);
        const std::int32_t no = p->PageNo();
        PutPage(p);
        ApplyChanges(0);
        return no;
    }
    // NewPage gives all 4096 bytes the same value, so one byte is enough to tell which page was
    // read. Each page taken with GetPage is handed back with PutPage.
    std::uint8_t ByteOf(std::int32_t No) {
        TCVXPage* p = GetPage(0, No, 255);
        const std::uint8_t b = p->PageData()[100];
        PutPage(p);
        return b;
    }
};

TEST(MemoryPageManager, FreedNumbersComeBackLowestFirst) {
    TPageStoreProbe pm;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(pm.NewPage(static_cast<std::uint8_t>(i)), i);
    // Page 4 is freed before page 1, yet 1 is handed out first, then 4. With both holes filled,
    // the next number is 6, one past the highest page.
    pm.RemovePage(0, 4);
    pm.RemovePage(0, 1);
    pm.ApplyChanges(0);
    EXPECT_EQ(pm.GetPageCount(), 4);
    EXPECT_EQ(pm.NewPage(0xA1), 1);
    EXPECT_EQ(pm.NewPage(0xA4), 4);
    EXPECT_EQ(pm.NewPage(0xA6), 6);
    EXPECT_EQ(pm.ByteOf(1), 0xA1);
    EXPECT_EQ(pm.ByteOf(5), 5);
    // The store grows by 50 pages at a time.
    EXPECT_EQ(pm.AllocatedPageCount(), 50);
    // Seven pages are in use here, and fifty more make 57. That passes the first 50 places and
    // needs one further step, to 100.
    for (int i = 0; i < 50; ++i) pm.NewPage(1);
    EXPECT_EQ(pm.AllocatedPageCount(), 100);
}

// A small store (a query's result table holds a page or two) takes memory
// for the pages it hands out, not for the whole step of 50 it numbers; the
// pages it never handed out still save as zeros, and a page freed and taken
// again starts cleared.
TEST(MemoryPageManager, MemoryIsTakenForThePagesHandedOutOnly) {
    // The total covers everything allocated so far, so the test works with the difference. Three
    // pages are 12,288 bytes; the upper bound of ten pages leaves room for bookkeeping and is far
    // below the 204,800 bytes of a whole step.
    const std::int64_t before = MemoryManager().TotalMemAllocated();
    TPageStoreProbe pm;
    for (int i = 0; i < 3; ++i) pm.NewPage(static_cast<std::uint8_t>(0x30 + i));
    const std::int64_t taken = MemoryManager().TotalMemAllocated() - before;
    EXPECT_GE(taken, 3 * 4096);
    EXPECT_LT(taken, 10 * 4096);
    EXPECT_EQ(pm.AllocatedPageCount(), 50);

    TCVXPage* p = pm.GetPage(0, 1, 255);
    std::memset(p->PageData(), 0xEE, 4096);
    // A page fetched with GetPage must be marked as changed before it is put back and applied.
    // Without the 0xEE bytes stored in page 1, the later check for a cleared page would prove
    // nothing.
    p->SetIsDirty(true);
    pm.PutPage(p);
    pm.ApplyChanges(0);
    pm.RemovePage(0, 1);
    pm.ApplyChanges(0);
    TCVXPage* again = pm.AddPage(0, 0);
    EXPECT_EQ(again->PageNo(), 1);
    EXPECT_EQ(again->PageData()[100], 0) << "a page taken again starts cleared";
    pm.PutPage(again);
    pm.ApplyChanges(0);

    TCVXMemoryStream stream;
    pm.SaveToStream(stream);
    // The head is 35 bytes: 12 + 4 + 4 for the numbers, then 4 + 4 + 7 for the bit array, as 50
    // bits need 57 / 8 = 7 bytes. All 50 page places follow, whether used or not.
    const std::int64_t head = 4 * 3 + 2 * 2 + 4 + 4 + 4 + (50 + 7) / 8;
    ASSERT_EQ(stream.Size(), head + 50 * 4096);
    const auto* bytes = static_cast<const std::uint8_t*>(stream.Buffer());
    // Pages lie in the stream in number order, so page 2 starts at head + 2 * 4096 and still holds
    // its fill byte 0x32.
    EXPECT_EQ(bytes[head + 2 * 4096 + 100], 0x32);
    EXPECT_TRUE(std::all_of(bytes + head + 3 * 4096, bytes + stream.Size(), [](std::uint8_t b) { return b == 0; }))
        << "pages never handed out save as zeros";
    TPageStoreProbe loaded;
    stream.Seek(0, rtl::TSeekOrigin::soBeginning);
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.ByteOf(0), 0x30);
    // Pages 0, 1 and 2 are in use in the saved store, since page 1 was taken again, so the loaded
    // store goes on with 3.
    EXPECT_EQ(loaded.NewPage(0x55), 3);
    EXPECT_EQ(loaded.ByteOf(3), 0x55);
}

// Session 1 changes a page while NewPage and ByteOf work as session 0. The change is put back but
// not applied, so session 0 must go on reading 0x11, both before and after session 1 cancels.
TEST(MemoryPageManager, ChangesStayWithTheSessionUntilApplied) {
    TPageStoreProbe pm;
    const std::int32_t no = pm.NewPage(0x11);
    TCVXPage* mine = pm.GetPage(1, no, 255);
    std::memset(mine->PageData(), 0x22, 4096);
    mine->SetIsDirty(true);
    pm.PutPage(mine);
    EXPECT_EQ(pm.ByteOf(no), 0x11) << "another session still reads the stored page";
    pm.CancelChanges(1);
    EXPECT_EQ(pm.ByteOf(no), 0x11);
}

TEST(MemoryPageManager, StreamRoundTripKeepsNumbersMapAndBytes) {
    TPageStoreProbe pm;
    for (int i = 0; i < 7; ++i) pm.NewPage(static_cast<std::uint8_t>(0x40 + i));
    pm.RemovePage(0, 2);
    pm.ApplyChanges(0);
    TCVXMemoryStream stream;
    pm.SaveToStream(stream);
    // Head: 3 x int32, 2 x uint16, int32; the bit array; 50 pages.
    const std::int64_t mapSize = 4 + 4 + (50 + 7) / 8;
    EXPECT_EQ(stream.Size(), 4 * 3 + 2 * 2 + 4 + mapSize + 50 * 4096);
    std::uint8_t head[20];
    stream.Seek(0, rtl::TSeekOrigin::soBeginning);
    stream.Read(head, sizeof head);
    // The numbers are stored low byte first: the pair 0, 0x10 is 4096, the page size, and the last
    // four bytes are the page count, 6, for seven pages less the freed one.
    const std::uint8_t expected[20] = {50, 0, 0, 0, 6, 0, 0, 0, 50, 0, 0, 0, 0, 0x10, 0, 0, 6, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(head, expected, sizeof head));

    TPageStoreProbe loaded;
    stream.Seek(0, rtl::TSeekOrigin::soBeginning);
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.GetPageCount(), 6);
    EXPECT_FALSE(loaded.IsAllocated(2));
    for (int i : {0, 1, 3, 4, 5, 6}) EXPECT_EQ(loaded.ByteOf(i), 0x40 + i) << i;
    EXPECT_EQ(loaded.NewPage(0x99), 2) << "the freed number is used first after the load";
    EXPECT_EQ(loaded.NewPage(0x98), 7);

    TCVXMemoryStream again;
    // Saving must not alter the store: a second save of the same store gives the same bytes.
    pm.SaveToStream(again);
    ASSERT_EQ(again.Size(), stream.Size());
    EXPECT_EQ(0, std::memcmp(again.Buffer(), stream.Buffer(), static_cast<std::size_t>(stream.Size())));
}

TEST(MemoryPageManager, DamagedStreamIsRefusedAndChangesNothing) {
    TPageStoreProbe pm;
    for (int i = 0; i < 3; ++i) pm.NewPage(static_cast<std::uint8_t>(0x10 + i));
    TCVXMemoryStream stream;
    pm.SaveToStream(stream);
    const auto* bytes = static_cast<const std::uint8_t*>(stream.Buffer());
    // The cuts fall at different parts of the stream: nothing at all, inside the first number,
    // inside the page count at bytes 16 to 19, inside the bit array, and one byte short of the
    // last page.
    for (std::int64_t cut : {std::int64_t{0}, std::int64_t{3}, std::int64_t{18}, std::int64_t{25},
                             stream.Size() - 1}) {
        TCVXMemoryStream truncated;
        truncated.Write(bytes, cut);
        truncated.Seek(0, rtl::TSeekOrigin::soBeginning);
        // Each cut gets a new target that already holds a page, so a load that replaced part of
        // the store before failing would show up in ByteOf. The code depends on where the stream
        // ends, hence the range.
        TPageStoreProbe target;
        target.NewPage(0x77);
        const int code = CodeOf([&] { target.LoadFromStream(truncated); });
        EXPECT_GE(code, 10369) << cut;
        EXPECT_LE(code, 10427) << cut;
        EXPECT_EQ(target.ByteOf(0), 0x77) << "a failed load keeps the store";
    }
    // A page count that the map does not back.
    std::vector<std::uint8_t> bad(bytes, bytes + stream.Size());
    // Byte 16 is the low byte of the page count. It becomes 9 while the bit array still marks
    // three pages.
    bad[16] = 9;
    TCVXMemoryStream damaged;
    damaged.Write(bad.data(), static_cast<std::int64_t>(bad.size()));
    damaged.Seek(0, rtl::TSeekOrigin::soBeginning);
    TPageStoreProbe target;
    EXPECT_NE(CodeOf([&] { target.LoadFromStream(damaged); }), 0);
    // An empty store that claims a page number was handed out: taking a page
    // after such a load would step past the map.
    const std::uint8_t emptyButNumbered[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0x10,
                                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    TCVXMemoryStream numbered;
    numbered.Write(emptyButNumbered, sizeof emptyButNumbered);
    numbered.Seek(0, rtl::TSeekOrigin::soBeginning);
    TPageStoreProbe empty;
    EXPECT_EQ(CodeOf([&] { empty.LoadFromStream(numbered); }), 10374);
    // The refused load leaves the store usable: the first page taken from it is number 0.
    EXPECT_EQ(empty.NewPage(0x01), 0);
}

// --- Tables ------------------------------------------------------------------------------------

class MemoryTable : public ::testing::Test {
protected:
    // Runs once before the tests of this fixture, so the index factory is in place when a test
    // creates a table with an index.
    static void SetUpTestSuite() { InstallBTreeIndexFactory(); }
    // Each test gets a new fixture object and with it a new, empty database. The table drivers are
    // locals of the tests, so they are gone before the database and the session are.
    TCVXMemoryDatabaseData Db;
    coretest::TFakeSession Session{0};
};

TEST_F(MemoryTable, ForeignKeyIsNotImplemented) {
    TTableDriver t(Db, u"Orders", &Session);
    TCVXConstraintDefs constraints;
    constraints.AddUnique().ConstraintType = ctFK;
    EXPECT_EQ(CodeOf([&] { t.Create(false, &constraints); }), 30040);
}

TEST_F(MemoryTable, TableWithoutFieldsIsRefused) {
    TTableDriver t(Db, u"Empty", &Session);
    // Calls the table object directly with empty definitions, because the driver's own Create
    // supplies fields.
    EXPECT_EQ(CodeOf([&] { t.Table->CreateTable(&t.Cursor, TCVXFieldDefs(), TCVXIndexDefs(), TCVXConstraintDefs()); }),
              10025);
}

TEST_F(MemoryTable, RecordNumbersThroughTheCursor) {
    TTableDriver t(Db, u"Numbers", &Session);
    t.Create(false);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.Insert(10 + i, "n" + std::to_string(i)));
    t.Table->InternalSetRecNo(t.Cursor, 2);
    // Number 2 is index 1. After the delete the cursor stands on index 2, which has become number
    // 2, so setting that number again leaves it there.
    EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 1);
    ASSERT_TRUE(t.Table->DeleteRecord(t.Cursor));
    EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 2) << "the cursor moves to the next record";
    t.Table->InternalSetRecNo(t.Cursor, 2);
    EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 2);
    // Puts the cursor on the first record, so that a wrong move by the next call would be seen.
    // Two records are left, and number 3 selects nothing.
    t.Cursor.CurrentRecordID = Id(0);
    t.Table->InternalSetRecNo(t.Cursor, 3);
    EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 0) << "number 3 leaves the cursor where it was";
    t.Cursor.CurrentRecordID = Id(2);
    EXPECT_EQ(t.Table->GetRecNo(t.Cursor), 2);
    EXPECT_EQ(t.Table->GetRecordCount(t.Cursor), 2);
    EXPECT_EQ(t.Ids(), (std::vector<std::int32_t>{10, 12}));
}

TEST_F(MemoryTable, DeletingTheOnlyRecordLeavesTheCursorBeforeTheFirst) {
    TTableDriver t(Db, u"One", &Session);
    t.Create(false);
    ASSERT_TRUE(t.Insert(1, "only"));
    ASSERT_TRUE(t.Table->DeleteRecord(t.Cursor));
    // With no record left to move to, the cursor goes before the first one. A next step then
    // reports the end, and the next insert starts again at index 0.
    EXPECT_TRUE(t.Cursor.FirstPosition);
    EXPECT_EQ(t.Table->GetRecordBuffer(t.Cursor, grmNext), grrEOF);
    ASSERT_TRUE(t.Insert(2, "again"));
    EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 0);
}

TEST_F(MemoryTable, IndexOrderAfterInsertsUpdatesAndDeletes) {
    TTableDriver t(Db, u"Names", &Session);
    t.Create(true);
    const char* names[] = {"pear", "apple", "fig", "kiwi", "date"};
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(t.Insert(i, names[i]));
    t.Cursor.SetIndexName(u"BYNAME");
    t.Cursor.IndexDefs.Assign(t.Table->IndexManager()->IndexDefs());
    t.Cursor.SetIndexName(u"BYNAME");
    // An IndexID of -1 means no index, and reading would then follow the physical order, as the
    // end of this test does. The check stops the test before the order is compared for the wrong
    // reason.
    ASSERT_NE(t.Cursor.IndexID, -1);
    // By name the records are apple 1, date 4, fig 2, kiwi 3, pear 0.
    EXPECT_EQ(t.Ids(), (std::vector<std::int32_t>{1, 4, 2, 3, 0}));
    // fig -> zucchini; delete apple.
    t.First();
    // Reads until record 2 is current. The empty body is enough, as each step also loads the
    // record into the buffer that is edited next.
    while (t.Table->GetRecordBuffer(t.Cursor, grmNext) == grrOK && t.Id() != 2) {
    }
    coretest::SetText(t.Fields(), t.Current.data(), 1, "zucchini");
    ASSERT_TRUE(t.Table->UpdateRecord(t.Cursor));
    t.First();
    ASSERT_EQ(t.Table->GetRecordBuffer(t.Cursor, grmNext), grrOK);
    ASSERT_EQ(t.Id(), 1);
    ASSERT_TRUE(t.Table->DeleteRecord(t.Cursor));
    // The update has to move the index entry: record 2 goes from the middle to the end as
    // zucchini, and apple's entry is gone. Without the index, record 2 is still at its old
    // physical place.
    EXPECT_EQ(t.Ids(), (std::vector<std::int32_t>{4, 3, 0, 2}));
    t.Cursor.IndexID = -1;
    EXPECT_EQ(t.Ids(), (std::vector<std::int32_t>{0, 2, 3, 4}));
}

TEST_F(MemoryTable, BlobValuesRoundTripAndEmptyIsNull) {
    TTableDriver t(Db, u"Blobs", &Session);
    t.Create(false);
    const Bytes big = Pattern(300000, 7), small = Pattern(10, 3), empty;
    ASSERT_TRUE(t.Insert(1, "big", &big));
    ASSERT_TRUE(t.Insert(2, "small", &small));
    ASSERT_TRUE(t.Insert(3, "empty", &empty));
    std::vector<Bytes> read;
    t.First();
    while (t.Table->GetRecordBuffer(t.Cursor, grmNext) == grrOK) {
        read.push_back(t.Blob());
        // The empty value is stored as null in field 2, so it reads back as empty and no longer
        // differs from a value that was never set.
        if (t.Id() == 3) {
            EXPECT_TRUE(IsFieldNull(t.Current.data(), 2));
        }
    }
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0], big);
    EXPECT_EQ(read[1], small);
    EXPECT_TRUE(read[2].empty());
    // The direct form hands out a copy of the stored bytes (through the
    // table object's interface, as the cursor reaches it).
    t.First();
    ASSERT_EQ(t.Table->GetRecordBuffer(t.Cursor, grmNext), grrOK);
    TCVXTableData& mt = *t.Table;
    TCVXPartialTemporaryBLOBDescriptor d;
    std::uint8_t* data = nullptr;
    mt.GetDirectBlobData(t.Cursor, 2, t.Current.data(), d, data);
    EXPECT_EQ(d.UncompressedSize, 300000);
    EXPECT_GT(d.CompressedSize, 0);
    EXPECT_LT(d.CompressedSize, 300000) << "zlib compresses the pattern";
    // The bytes belong to the caller until they are given back through this call, which also
    // resets the pointer.
    mt.FreeDirectBlobData(t.Cursor, 2, t.Current.data(), d, data);
    EXPECT_EQ(data, nullptr);
}

TEST_F(MemoryTable, AnEditThatIsNotPostedLeavesTheStoredBlobIntact) {
    TTableDriver t(Db, u"Edits", &Session);
    t.Create(false);
    const Bytes first = Pattern(5000, 5), second = Pattern(7000, 11);
    ASSERT_TRUE(t.Insert(1, "a", &first));
    // Read the record, write a new value into the buffer, then cancel by reading again.
    t.First();
    ASSERT_EQ(t.Table->GetRecordBuffer(t.Cursor, grmNext), grrOK);
    // The new value belongs to the edit buffer until the record is posted. Reading the buffer
    // shows it, while the stored record keeps the first value, which the next read brings back.
    t.WriteBlob(second);
    EXPECT_EQ(t.Blob(), second);
    ASSERT_EQ(t.Table->GetRecordBuffer(t.Cursor, grmCurrent), grrOK);
    EXPECT_EQ(t.Blob(), first) << "the stored value survives a cancelled edit";
    // A buffer copied from a stored record and inserted again gets its own value.
    ASSERT_TRUE(t.Table->InsertRecord(t.Cursor));
    ASSERT_TRUE(t.Table->DeleteRecord(t.Cursor));
    t.First();
    ASSERT_EQ(t.Table->GetRecordBuffer(t.Cursor, grmNext), grrOK);
    EXPECT_EQ(t.Blob(), first) << "deleting the copy does not free the original";
    // An update that keeps the value and one that replaces it.
    coretest::SetText(t.Fields(), t.Current.data(), 1, "renamed");
    // The BLOB field is unchanged in this update, so the stored value must be kept and not
    // released as a replaced one. The second update below does replace it.
    ASSERT_TRUE(t.Table->UpdateRecord(t.Cursor));
    ASSERT_EQ(t.Table->GetRecordBuffer(t.Cursor, grmCurrent), grrOK);
    EXPECT_EQ(t.Blob(), first);
    t.WriteBlob(second);
    ASSERT_TRUE(t.Table->UpdateRecord(t.Cursor));
    ASSERT_EQ(t.Table->GetRecordBuffer(t.Cursor, grmCurrent), grrOK);
    EXPECT_EQ(t.Blob(), second);
    // Neither the cancelled value nor the posted one may stay on the list of values that wait for
    // a post.
    EXPECT_EQ(static_cast<TCVXMemoryTableData&>(*t.Table).PendingBlobCount(), 0u);
}

TEST_F(MemoryTable, EmptyTableDropsRecordsAndBlobs) {
    TTableDriver t(Db, u"Empties", &Session);
    t.Create(true);
    const Bytes b = Pattern(2000, 9);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(t.Insert(i, "x" + std::to_string(i), &b));
    const std::int64_t before = MemoryManager().TotalMemAllocated();
    t.Table->EmptyTable(&t.Cursor);
    // Emptying must give memory back at once, not when the table closes. The insert that follows
    // shows that records, index and BLOB values all work again from the empty state.
    EXPECT_LT(MemoryManager().TotalMemAllocated(), before);
    EXPECT_EQ(t.Table->GetRecordCount(t.Cursor), 0);
    EXPECT_TRUE(t.Ids().empty());
    ASSERT_TRUE(t.Insert(5, "new", &b));
    EXPECT_EQ(t.Ids(), (std::vector<std::int32_t>{5}));
}

TEST_F(MemoryTable, DatabaseHandsOutIdsFromOneAndFreesDeletedTables) {
    TCVXMemoryDatabaseData db;
    EXPECT_EQ(db.DatabaseName, u"MEMORY");
    // The session starts with number 7 and gets 0 from connecting, the number the memory database
    // gives it.
    coretest::TFakeSession s(7);
    db.ConnectSession(s);
    EXPECT_EQ(s.SessionID, 0);
    EXPECT_EQ(db.GetNewObjectId(), 1);
    EXPECT_EQ(db.GetNewObjectId(), 2);
    {
        TTableDriver t(db, u"Gone", &s);
        t.Create(false);
        // The table was created as Gone and is found as GONE, so the lookup ignores case.
        EXPECT_TRUE(db.TableExists(u"GONE"));
        t.Close();
        t.Table->DeleteTable(&t.Cursor, false);
    }
    EXPECT_FALSE(db.TableExists(u"Gone"));
    TTableDriver kept(db, u"Kept", &s);
    kept.Create(false);
    ASSERT_TRUE(kept.Insert(1, "k"));
    // This table is still open, unlike Gone above, which was closed first, and the delete is
    // refused with 20017.
    EXPECT_EQ(CodeOf([&] { kept.Table->DeleteTable(nullptr, false); }), 20017);
    kept.Close();
    db.DisconnectSession(s);
}

TEST_F(MemoryTable, AValueCutOnABlockBoundaryKeepsNoCutOffBlock) {
    TTableDriver t(Db, u"Cuts", &Session);
    t.Create(false);
    // Runs the shared check from the test support; the temporary engine's tests run the same one.
    ExpectCutValuesStoredAsWritten(t);
}

}  // namespace
