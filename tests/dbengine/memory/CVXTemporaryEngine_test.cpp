// The temporary storage engine: the memory budget and the record file behind
// it, the page store that spills index pages, BLOB items, and the temporary
// files themselves (private folder, no plain data, gone after close).
#include "dbengine/memory/CVXTemporaryEngine.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dbengine/storage/CVXExcept.h"
#include "tests/dbengine/memory/MemoryTestSupport.h"

namespace {

using namespace dbengine;
using namespace memtest;
using storagetest::CodeOf;

// 32-byte records: a marker text and the record's number.
constexpr std::int32_t kSize = 32;
// The marker text starts at byte 0 and the number takes bytes 24 to 31. The marker has 14
// characters, so numbers of up to ten digits fit before byte 24.
std::vector<std::uint8_t> Record(std::int64_t n) {
    std::vector<std::uint8_t> r(kSize, 0);
    const std::string text = "SECRET-RECORD-" + std::to_string(n);
    std::memcpy(r.data(), text.data(), text.size());
    std::memcpy(r.data() + 24, &n, 8);
    return r;
}

// Copies the eight bytes out instead of casting the pointer, so the position in the buffer needs
// no alignment.
std::int64_t NumberIn(const std::vector<std::uint8_t>& r) {
    std::int64_t n;
    std::memcpy(&n, r.data() + 24, 8);
    return n;
}

// Meant for an empty store: the values and the expected IDs both start at 0. A failed ASSERT
// leaves this helper alone, and the calling test goes on.
void AddAll(TCVXTemporaryRecordManager& rm, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        TCVXPageItemID id;
        // The vector made by Record lives until the end of this statement, which is long enough
        // for the call.
        ASSERT_TRUE(rm.AddRecord(0, Record(i).data(), id));
        ASSERT_EQ(id.PageNo, i);
    }
}

// Every record in physical order, read the way a cursor reads.
std::vector<std::int64_t> ReadAll(TCVXTemporaryRecordManager& rm) {
    std::vector<std::int64_t> out;
    std::vector<std::uint8_t> buf(kSize);
    TCVXNavigationInfo nav;
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = true;
    nav.RecordBuffer = buf.data();
    for (;;) {
        rm.GetRecordBuffer(0, nav);
        // Any result other than grrOK ends the reading, so an error shows up in the callers as a
        // list that is too short.
        if (nav.GetRecordResult != grrOK) break;
        out.push_back(NumberIn(buf));
    }
    return out;
}

std::vector<std::int64_t> Iota(std::int64_t n) {
    std::vector<std::int64_t> v(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
    return v;
}

TEST(TemporaryRecordManager, BudgetZeroSendsEveryRecordToTheFile) {
    TFreeMemory free(5);  // a tenth is smaller than one record
    // TFreeMemory comes first, because the budget can be read from the store right after it is
    // built. The last two arguments are the growth step and the switch that disables temporary
    // files.
    TCVXTemporaryRecordManager rm(kSize, 10, 1000, false);
    EXPECT_EQ(rm.MaxCachedRecordCount(), 0);
    AddAll(rm, 25);
    EXPECT_EQ(rm.CachedRecordCount(), 0);
    ASSERT_NE(rm.RecordFile(), nullptr);
    EXPECT_EQ(ReadAll(rm), Iota(25));
    // The record added last is read while it still waits in the write page.
    TCVXPageItemID id;
    ASSERT_TRUE(rm.AddRecord(0, Record(25).data(), id));
    std::vector<std::uint8_t> buf(kSize);
    // Reads record 25 by its index before a full read has flushed the write page, so the store has
    // to find it there and not in the file.
    rm.ReadRecord(25, buf.data());
    EXPECT_EQ(NumberIn(buf), 25);
    // The budget is 0, so record 25 starts at 25 * 32 = 800 and the file ends at 832.
    EXPECT_EQ(rm.RecordFile()->Size(), 26 * kSize) << "record N at (N - budget) x size, no header";
}

TEST(TemporaryRecordManager, CrossingTheBudgetKeepsNumberingAndEveryRecord) {
    TFreeMemory free(10 * 5 * kSize);  // room for five records
    TCVXTemporaryRecordManager rm(kSize, 10, 3, false);
    EXPECT_EQ(rm.MaxCachedRecordCount(), 5);
    // Four records fit into the budget of five, so no file is opened yet. The file appears when
    // the first record past the budget is added.
    AddAll(rm, 4);
    EXPECT_EQ(rm.RecordFile(), nullptr);
    AddAll(rm, 0);
    // Goes on at 4 by hand, since AddAll would expect the numbering to start at 0. Records 0 to 4
    // stay in memory and 5 to 39 go to the file under the same numbering.
    for (std::int64_t i = 4; i < 40; ++i) {
        TCVXPageItemID id;
        ASSERT_TRUE(rm.AddRecord(0, Record(i).data(), id));
    }
    EXPECT_EQ(rm.CachedRecordCount(), 5);
    // The step is 3, so plain growth would go from 3 to 6 places; the budget cuts it to 5.
    EXPECT_EQ(rm.AllocatedRecordCount(), 5) << "the cache stops at the budget, not at the next step";
    ASSERT_NE(rm.RecordFile(), nullptr);
    EXPECT_EQ(ReadAll(rm), Iota(40));
    // Navigation edges.
    std::vector<std::uint8_t> buf(kSize);
    TCVXNavigationInfo nav;
    nav.RecordBuffer = buf.data();
    nav.GetRecordMode = grmPrior;
    nav.LastPosition = true;
    rm.GetRecordBuffer(0, nav);
    EXPECT_EQ(nav.GetRecordResult, grrOK);
    // Going back from the end gives the last record, which lies in the file, and a next step from
    // there finds the end.
    EXPECT_EQ(NumberIn(buf), 39);
    nav.GetRecordMode = grmNext;
    rm.GetRecordBuffer(0, nav);
    EXPECT_EQ(nav.GetRecordResult, grrEOF);
    // Both position flags are cleared so that RecordID counts as the starting point. Going back
    // from record 0 then reports the beginning.
    nav.LastPosition = false;
    nav.FirstPosition = false;
    nav.RecordID = {0, 0};
    nav.GetRecordMode = grmPrior;
    rm.GetRecordBuffer(0, nav);
    EXPECT_EQ(nav.GetRecordResult, grrBOF);
    // Nothing is ever deleted here, so the number is the index plus 1. Index 40 is one past the
    // last record and gives -1.
    EXPECT_EQ(rm.GetApproximateRecNo(0, {6, 0}), 7);
    EXPECT_EQ(rm.GetApproximateRecNo(0, {40, 0}), -1);
}

// A large result grows the cache by half of its size each time: filling it
// takes a dozen steps, not one per thousand records, and every record
// stays in its place; the budget still stops the growth.
TEST(TemporaryRecordManager, TheCacheGrowsInProportionToWhatItHolds) {
    TFreeMemory free(std::int64_t{10} * 100000 * kSize);  // room for 100,000 records
    TCVXTemporaryRecordManager rm(kSize, 10, 1000, false);
    ASSERT_EQ(rm.MaxCachedRecordCount(), 100000);
    std::vector<std::int64_t> steps;
    for (std::int64_t i = 0; i < 110000; ++i) {
        TCVXPageItemID id;
        ASSERT_TRUE(rm.AddRecord(0, Record(i).data(), id));
        // Notes the size of the cache each time it changes, which leaves the list of growth steps.
        if (steps.empty() || steps.back() != rm.AllocatedRecordCount()) steps.push_back(rm.AllocatedRecordCount());
    }
    // The next check takes the first four entries, so the list has to hold at least that many.
    ASSERT_GE(steps.size(), 4u);
    // Each growth is the larger of the step and half the present size: 1000 + 1000, 2000 + 1000,
    // then 3000 + 1500 = 4500. From there the size rises by half each time and meets the budget of
    // 100,000 after eight more steps, twelve in all.
    EXPECT_EQ((std::vector<std::int64_t>(steps.begin(), steps.begin() + 4)),
              (std::vector<std::int64_t>{1000, 2000, 3000, 4500}));
    EXPECT_LE(steps.size(), 15u);
    EXPECT_EQ(steps.back(), 100000) << "the budget, not the next step";
    EXPECT_EQ(rm.CachedRecordCount(), 100000);
    ASSERT_NE(rm.RecordFile(), nullptr);
    // The last 10,000 records lie in the file, so this read crosses from the cache to the file.
    EXPECT_EQ(ReadAll(rm), Iota(110000));
}

TEST(TemporaryRecordManager, RecordsCannotBeUpdatedOrDeleted) {
    TCVXTemporaryRecordManager rm(kSize, 10, 1000, true);
    AddAll(rm, 3);
    TCVXPageItemID id{1, 0};
    // Both calls answer false and leave the records as they are. A record size of 0, in contrast,
    // raises an exception in the constructor.
    EXPECT_FALSE(rm.UpdateRecord(0, Record(99).data(), id));
    EXPECT_FALSE(rm.DeleteRecord(0, id));
    EXPECT_EQ(ReadAll(rm), Iota(3));
    EXPECT_EQ(CodeOf([] { TCVXTemporaryRecordManager bad(0, 10, 1000, false); }), 10124);
}

TEST(TemporaryRecordManager, WithTempFilesDisabledNothingReachesAFile) {
    TFreeMemory free(0);
    TCVXTemporaryRecordManager rm(kSize, 10, 100, true);
    // There is no free memory and so no budget, but with the files disabled the records have no
    // other place to go and the cache grows past the budget, here over many steps of 100.
    AddAll(rm, 1500);
    EXPECT_EQ(rm.RecordFile(), nullptr);
    EXPECT_EQ(ReadAll(rm), Iota(1500));
}

TEST(TemporaryRecordManager, TheFileIsPrivateHoldsNoPlainDataAndGoesWithTheStore) {
    TFreeMemory free(0);
    std::filesystem::path file;
    {
        TCVXTemporaryRecordManager rm(kSize, 10, 1000, false);
        AddAll(rm, 50);
        ASSERT_EQ(ReadAll(rm), Iota(50));  // flushes the write page
        file = rm.RecordFile()->FileName();
        EXPECT_EQ(file.parent_path(), rtl::PrivateTempFolder());
        // A result of 0 from rfind with start 0 means that the file name begins with CVX.
        EXPECT_EQ(file.filename().string().rfind("CVX", 0), 0u);
        const auto bytes = ReadWholeFile(file);
        // The size is checked first: 50 records of 32 bytes must have arrived, or the missing
        // marker below could just mean that nothing was written yet.
        ASSERT_EQ(bytes.size(), 50u * kSize);
        EXPECT_FALSE(Contains(bytes, "SECRET-RECORD")) << "records are encrypted in the file";
        rm.Empty(0);
        EXPECT_FALSE(std::filesystem::exists(file)) << "Empty frees the file";
        AddAll(rm, 3);
        // The records added after Empty go to a newly made file, so its name is read again. That
        // file must be gone once the store is destroyed.
        file = rm.RecordFile()->FileName();
        EXPECT_TRUE(std::filesystem::exists(file));
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

// An emptied store is filled again by the next run of a query: it shows only
// the new records, whether they fit the cache it kept, outgrow it or spill to
// the file, and it keeps no more than one step of cache while empty.
TEST(TemporaryRecordManager, RefilledAfterEmptyItHoldsOnlyTheNewRecords) {
    struct TCase {
        const char* Name;
        std::int64_t FreeMemory;  // the budget is a tenth of it
        bool DisableTempFiles;
        std::int64_t First, Second;
        // The cache is kept when it is no larger than one step of 100 and released when it has
        // grown beyond that.
        std::int64_t KeptAllocated;  // after Empty
    };
    // A tenth of this holds over three million records of 32 bytes, so the budget never limits the
    // cases that use it.
    constexpr std::int64_t kNoLimit = std::int64_t{1} << 30;
    // With 250 records the cache grows to 100, 200 and 300 places, more than one step, so Empty
    // releases it all. With 5 records it has 100 and keeps them. A budget of 50 records stops it
    // at 50, which is kept too, and with no budget there is nothing to keep.
    const TCase cases[] = {
        {"within one step", kNoLimit, false, 5, 7, 100},
        {"first fill grew the cache", kNoLimit, false, 250, 3, 0},
        {"second fill grows the kept cache", kNoLimit, false, 1, 260, 100},
        {"no temp files", 0, true, 40, 150, 100},
        {"budget of 50 records spills", 50 * kSize * 10, false, 80, 120, 50},
        {"nothing cached", 0, false, 30, 20, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFreeMemory free(c.FreeMemory);
        TCVXTemporaryRecordManager rm(kSize, 10, 100, c.DisableTempFiles);
        AddAll(rm, c.First);
        ASSERT_EQ(ReadAll(rm), Iota(c.First));
        rm.Empty(0);
        EXPECT_EQ(rm.RecordCount, 0);
        EXPECT_EQ(rm.AllocatedRecordCount(), c.KeptAllocated);
        EXPECT_TRUE(ReadAll(rm).empty());
        std::vector<std::int64_t> expected;
        for (std::int64_t i = 0; i < c.Second; ++i) {
            TCVXPageItemID id;
            // The second fill uses numbers from 1000 on, so a record left from the first fill
            // would be recognised by its value, while the IDs must start at 0 again.
            ASSERT_TRUE(rm.AddRecord(0, Record(1000 + i).data(), id));
            EXPECT_EQ(id.PageNo, i);
            expected.push_back(1000 + i);
        }
        EXPECT_EQ(ReadAll(rm), expected);
    }
}

TEST(TemporaryRecordManager, BudgetsUse64BitSizes) {
    const std::int64_t free24GiB = std::int64_t{24} << 30;
    TFreeMemory free(free24GiB);
    // With one byte per record the budget is 2,576,980,377 records, above the 2,147,483,647 that a
    // signed 32-bit count can hold. Both stores stay empty, so the test compares sizes alone and
    // needs no such amount of memory.
    TCVXTemporaryRecordManager rm(1, 10, 1000, false);
    EXPECT_EQ(rm.MaxCachedRecordCount(), free24GiB / 10) << "more records than 2^31";
    TCVXTemporaryPageManager pm(false);
    EXPECT_EQ(pm.MaxMemoryPageCount(), free24GiB / 10 / 4096);
}

// --- Page store ---------------------------------------------------------------------------------

class TTempPages : public TCVXTemporaryPageManager {
public:
    using TCVXTemporaryPageManager::TCVXTemporaryPageManager;
    // Fills the page and then writes the marker over its first 11 bytes, so the file can be
    // searched for plain text. The page is applied under session 0 before its number is returned.
    std::int32_t NewPage(std::uint8_t Fill) {
        TCVXPage* p = AddPage(0, 0);
        std::memset(p->PageData(), Fill, 4096);
        std::memcpy(p->PageData(), "SECRET-PAGE", 11);
        const std::int32_t no = p->PageNo();
        PutPage(p);
        ApplyChanges(0);
        return no;
    }
    std::uint8_t ByteOf(std::int32_t No) {
        // Drops the cached pages first, so that the page comes from the store itself and not from
        // a copy left in the cache. Byte 100 lies past the marker and holds the fill value.
        InvalidateSharedCache();
        TCVXPage* p = GetPage(0, No, 255);
        const std::uint8_t b = p->PageData()[100];
        PutPage(p);
        return b;
    }
};

TEST(TemporaryPageManager, PagesPastTheBudgetGoToTheFileAndReadBack) {
    TFreeMemory free(10 * 3 * 4096);  // three pages in memory
    std::filesystem::path file;
    {
        TTempPages pm(false);
        ASSERT_EQ(pm.MaxMemoryPageCount(), 3);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(pm.NewPage(static_cast<std::uint8_t>(i + 1)), i);
        ASSERT_NE(pm.PageFile(), nullptr);
        file = pm.PageFile()->FileName();
        EXPECT_GE(pm.PageFile()->Size(), 8 * 4096) << "grown by half again of the need";
        // Reads pages from both sides of the budget: the first three are held in memory and the
        // others come back from the file.
        for (int i = 0; i < 8; ++i) EXPECT_EQ(pm.ByteOf(i), i + 1) << i;
        EXPECT_FALSE(Contains(ReadWholeFile(file), "SECRET-PAGE"));
        // A removed file page is not reused; a removed memory page is.
        pm.RemovePage(0, 6);
        pm.RemovePage(0, 1);
        pm.ApplyChanges(0);
        // The new page gets the next number, 8, and neither 1 nor 6. The count is 8 - 2 + 1 = 7,
        // and asking for the removed page 6 raises an error.
        EXPECT_EQ(pm.NewPage(9), 8);
        EXPECT_EQ(pm.GetPageCount(), 7);
        EXPECT_EQ(CodeOf([&] { pm.GetPage(0, 6, 255); }), 10396);
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

// --- Tables ----------------------------------------------------------------------------------------

class TemporaryTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InstallBTreeIndexFactory(); }
    coretest::TFakeSession Session{0};
};

TEST_F(TemporaryTable, AnIndexedTableWithBudgetZeroSpillsRecordsAndPagesAndCleansUp) {
    TFreeMemory free(0);
    std::vector<std::filesystem::path> files;
    {
        TCVXTemporaryDatabaseData db;
        TTableDriver t(db, u"Spill", &Session);
        t.Create(true);
        // 7919 and 600 share no factor, so the remainders run through 0 to 599 once each. The
        // result is 600 different names that arrive out of order: record 0 gets name0 and record 1
        // gets name119.
        for (int i = 0; i < 600; ++i) ASSERT_TRUE(t.Insert(i, "name" + std::to_string((i * 7919) % 600)));
        auto& tt = static_cast<TCVXTemporaryTableData&>(*t.Table);
        ASSERT_NE(tt.TemporaryRecordManager()->RecordFile(), nullptr);
        ASSERT_NE(tt.TemporaryPageManager()->PageFile(), nullptr);
        // The names are kept outside the scope, because the files can no longer be asked for them
        // once the table and the database are gone.
        files = {tt.TemporaryRecordManager()->RecordFile()->FileName(), tt.TemporaryPageManager()->PageFile()->FileName()};
        for (const auto& f : files) EXPECT_TRUE(std::filesystem::exists(f)) << f;
        EXPECT_EQ(t.Ids(), [] {
            std::vector<std::int32_t> v(600);
            for (int i = 0; i < 600; ++i) v[i] = i;
            return v;
        }());
        t.Cursor.SetIndexName(u"BYNAME");
        std::vector<std::string> names;
        t.First();
        while (t.Table->GetRecordBuffer(t.Cursor, grmNext) == grrOK) names.push_back(t.Name());
        ASSERT_EQ(names.size(), 600u);
        // The order is that of text, not of numbers, so name10 comes before name2.
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
        EXPECT_FALSE(t.Table->UpdateRecord(t.Cursor));
        EXPECT_FALSE(t.Table->DeleteRecord(t.Cursor));
        t.Close();
    }
    for (const auto& f : files) EXPECT_FALSE(std::filesystem::exists(f)) << "no file is left after close: " << f;
}

// An insert applies the session's page changes when the session is outside
// a transaction, and leaves them pending inside one. A table without index
// changes no page by an insert, yet an insert there still applies what the
// session left pending (an index dropped within a transaction).
TEST_F(TemporaryTable, AnInsertAppliesThePageChangesOutsideATransactionOnly) {
    TCVXTemporaryDatabaseData db;
    TTableDriver t(db, u"Applied", &Session);
    t.Create(true);
    auto& tt = static_cast<TCVXTemporaryTableData&>(*t.Table);
    // Asks the page store anew at each call, so the same lambda serves before and after each step.
    const auto pending = [&] { return tt.TemporaryPageManager()->HasUncommittedPages(); };
    ASSERT_TRUE(t.Insert(1, "m"));
    EXPECT_FALSE(pending());
    // Transactions are played by this flag of the fake session; the inserts look at its state at
    // the time of the call.
    Session.InTransaction = true;
    ASSERT_TRUE(t.Insert(2, "a"));
    EXPECT_TRUE(pending());
    // The table's single index is dropped within the transaction, so its page changes stay
    // pending.
    tt.DeleteIndex(t.Table->IndexManager()->IndexDefs().GetIndexDef(0).ObjectID, &t.Cursor);
    // The cursor holds its own copy of the index definitions, which would still list the dropped
    // index without this step.
    t.Cursor.IndexDefs.Assign(t.Table->IndexManager()->IndexDefs());
    ASSERT_EQ(t.Table->IndexManager()->IndexDefs().Count(), 0);
    ASSERT_TRUE(t.Insert(3, "z"));
    EXPECT_TRUE(pending());
    Session.InTransaction = false;
    // With no index left, this insert changes no page of its own. The pending changes it applies
    // are those of the insert and the index drop made in the transaction.
    ASSERT_TRUE(t.Insert(4, "b"));
    EXPECT_FALSE(pending());
    EXPECT_EQ(t.Ids(), (std::vector<std::int32_t>{1, 2, 3, 4}));
    // Without an index nothing is ever pending, in a transaction or not.
    TTableDriver plain(db, u"Plain", &Session);
    plain.Create(false);
    auto& pt = static_cast<TCVXTemporaryTableData&>(*plain.Table);
    for (const bool inTransaction : {false, true, false}) {
        Session.InTransaction = inTransaction;
        ASSERT_TRUE(plain.Insert(inTransaction ? 6 : 5, "p"));
        EXPECT_FALSE(pt.TemporaryPageManager()->HasUncommittedPages()) << inTransaction;
    }
    // The value 5 appears twice, which is fine in a table without an index.
    EXPECT_EQ(plain.Ids(), (std::vector<std::int32_t>{5, 6, 5}));
}

TEST_F(TemporaryTable, RecordNumbersAreInsertionOrder) {
    TCVXTemporaryDatabaseData db;
    TTableDriver t(db, u"Nums", &Session);
    t.Create(false);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(t.Insert(100 + i, "r"));
    t.Table->InternalSetRecNo(t.Cursor, 4);
    EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 3);
    EXPECT_EQ(t.Table->InternalGetRecNo(t.Cursor), 4);
    t.Table->InternalSetRecNo(t.Cursor, 0);
    // Number 0 puts the cursor on index 0, the first record, which number 1 stands for.
    EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 0);
    EXPECT_EQ(t.Table->InternalGetRecordCount(t.Cursor), 5);
}

TEST_F(TemporaryTable, BlobItemsAppendAndEmptyIsNull) {
    TCVXTemporaryDatabaseData db;
    TTableDriver t(db, u"Blobs", &Session);
    t.Create(false);
    auto& tt = static_cast<TCVXTemporaryTableData&>(*t.Table);
    const Bytes empty, first = Pattern(9000, 3), second = Pattern(20000, 5);
    // Fills the record buffer without inserting it, so the BLOB stream can be watched before any
    // record is stored.
    t.SetRecord(1, "e", &empty);
    EXPECT_TRUE(IsFieldNull(t.Current.data(), 2));
    EXPECT_EQ(tt.BLOBFile()->Size(), 0) << "an empty value adds nothing";
    t.WriteBlob(first);
    const std::int64_t afterFirst = tt.BLOBFile()->Size();
    EXPECT_GT(afterFirst, 20);
    t.WriteBlob(second);
    EXPECT_GT(tt.BLOBFile()->Size(), afterFirst) << "a second write appends a new item";
    std::int64_t position;
    // The record does not hold the value itself. Its BLOB field holds the 8-byte position of the
    // item in the stream, here the place where the stream ended before the second write.
    std::memcpy(&position, t.Current.data() + t.Fields().GetDef(2).MemoryOffset, 8);
    EXPECT_EQ(position, afterFirst) << "the record points to the second item";
    ASSERT_TRUE(t.Table->InsertRecord(t.Cursor));
    t.First();
    ASSERT_EQ(t.Table->GetRecordBuffer(t.Cursor, grmNext), grrOK);
    EXPECT_EQ(t.Blob(), second);
    // The 20-byte head of the item: block count, plain size, stored size.
    TCVXPartialTemporaryBLOBDescriptor d;
    std::uint8_t* data = nullptr;
    TCVXTableData& base = tt;  // the cursor reaches it through the table object's interface
    base.GetDirectBlobData(t.Cursor, 2, t.Current.data(), d, data);
    EXPECT_EQ(d.UncompressedSize, 20000);
    // 20,000 bytes fill four blocks of 4096 and part of a fifth.
    EXPECT_EQ(d.NumBlocks, 5) << "4096-byte blocks";
    // The second item is the last one in the stream, so it runs from afterFirst to the end, and
    // taking off its 20-byte head leaves the stored size.
    EXPECT_EQ(d.CompressedSize, tt.BLOBFile()->Size() - afterFirst - 20);
    // The direct form copies an item into a new one.
    base.SetDirectBlobData(t.Cursor, 2, t.Current.data(), d, data);
    base.FreeDirectBlobData(t.Cursor, 2, t.Current.data(), d, data);
    ASSERT_TRUE(t.Table->InsertRecord(t.Cursor));
    ASSERT_EQ(t.Table->GetRecordBuffer(t.Cursor, grmCurrent), grrOK);
    EXPECT_EQ(t.Blob(), second);
    // Emptying the table keeps it usable for new values.
    t.Table->EmptyTable(&t.Cursor);
    ASSERT_TRUE(t.Insert(7, "after", &first));
    t.First();
    ASSERT_EQ(t.Table->GetRecordBuffer(t.Cursor, grmNext), grrOK);
    EXPECT_EQ(t.Blob(), first);
}

TEST_F(TemporaryTable, BlobValuesSpillEncryptedAndTheFilesGo) {
    std::filesystem::path file;
    {
        TCVXTemporaryDatabaseData db;
        TTableDriver t(db, u"Big", &Session);
        t.Create(false);
        // Stored uncompressed past the 1 MiB memory limit of the BLOB stream.
        auto& def = const_cast<TCVXFieldDef&>(t.Fields().GetDef(2));
        // Set before the first value is written. Compressed, the repeated text would stay far
        // below the memory limit, and its marker would be missing from the file even without
        // encryption.
        def.BLOBCompressionAlgorithm = acaNone;
        std::string text;
        while (text.size() < 1500000) text += "SECRET-BLOB-TEXT ";
        const Bytes big(text.begin(), text.end());
        ASSERT_TRUE(t.Insert(1, "big", &big));
        // The stream holds its data in memory at first, and File is null until the value passes
        // the limit. Hence the check before the file name is read.
        auto* blobs = dynamic_cast<TCVXSpillStream*>(static_cast<TCVXTemporaryTableData&>(*t.Table).BLOBFile());
        ASSERT_NE(blobs, nullptr);
        ASSERT_NE(blobs->File(), nullptr) << "past 1 MiB the BLOB stream is a file";
        file = blobs->File()->FileName();
        EXPECT_EQ(file.parent_path(), rtl::PrivateTempFolder());
        const auto bytes = ReadWholeFile(file);
        // More than 1,500,000 bytes in the file show that the whole value was written, so the
        // search for the marker covers all of it.
        EXPECT_GT(bytes.size(), 1500000u);
        EXPECT_FALSE(Contains(bytes, "SECRET-BLOB"));
        t.First();
        ASSERT_EQ(t.Table->GetRecordBuffer(t.Cursor, grmNext), grrOK);
        EXPECT_EQ(t.Blob(), big);
        t.Close();
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(TemporaryTable, CreateWithoutFieldsAndTheDatabaseObject) {
    TCVXTemporaryDatabaseData db;
    EXPECT_EQ(db.DatabaseName, u"TEMP");
    TTableDriver t(db, u"None", &Session);
    EXPECT_EQ(CodeOf([&] { t.Table->CreateTable(&t.Cursor, TCVXFieldDefs(), TCVXIndexDefs(), TCVXConstraintDefs()); }),
              10132);
    // The refused CreateTable has used up no ID, so the numbering still starts at 1.
    EXPECT_EQ(db.GetNewObjectId(), 1);
    EXPECT_EQ(db.GetNewObjectId(), 2);
}

TEST_F(TemporaryTable, AValueCutOnABlockBoundaryKeepsNoCutOffBlock) {
    TCVXTemporaryDatabaseData db;
    TTableDriver t(db, u"Cuts", &Session);
    t.Create(false);
    // The same shared check as for the memory engine, here with the values stored as items in the
    // BLOB stream.
    ExpectCutValuesStoredAsWritten(t);
}

}  // namespace
