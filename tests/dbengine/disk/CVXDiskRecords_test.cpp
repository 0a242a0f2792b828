#include "dbengine/disk/CVXDiskRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "dbengine/btree/CVXBTreeMemoryStore.h"
#include "dbengine/disk/CVXDiskCheck.h"
#include "dbengine/disk/CVXDiskPageManager.h"
#include "dbengine/pages/CVXLittleEndian.h"
#include "tests/dbengine/core/CoreTestSupport.h"
#include "tests/dbengine/disk/DiskTestSupport.h"

namespace {

using namespace dbengine;
using coretest::AddField;
using coretest::GetInt;
using coretest::NullRecord;
using coretest::SetInt;
using storagetest::CodeOf;

constexpr std::int32_t TableID = 77;

// A table of one integer column, and optionally a wide text that makes the
// slots big (four to a 4096-byte page).
struct TTable {
    explicit TTable(TCVXPageManager& Store, bool WideRecords = false, bool Create = true)
        : Records(Store, Fields, TableID) {
        AddField(Fields.FieldDefs(), "N", aftInteger);
        if (WideRecords) AddField(Fields.FieldDefs(), "T", aftString, 1000);
        Fields.RecalcFieldOffsets();
        const TCVXFieldDefs& d = Fields.FieldDefs();
        Records.Init(d.GetMemoryRecordBufferSize(), d.GetDiskRecordBufferSize(), d.Count());
        if (!Create) return;
        Records.CreateRecordPageIndex();
        Store.ApplyChanges(SystemSessionID);
    }
    TCVXPageItemID Add(std::int32_t SessionID, std::int32_t N) {
        auto r = NullRecord(Fields.FieldDefs());
        SetInt(Fields.FieldDefs(), r.data(), 0, N);
        TCVXPageItemID id;
        EXPECT_TRUE(Records.AddRecord(SessionID, r.data(), id));
        return id;
    }
    // grrOK and the value, or the result code as a negative number.
    std::int32_t Read(std::int32_t SessionID, TCVXNavigationInfo& Nav) {
        auto r = NullRecord(Fields.FieldDefs());
        Nav.RecordBuffer = r.data();
        Records.GetRecordBuffer(SessionID, Nav);
        Nav.RecordBuffer = nullptr;
        return Nav.GetRecordResult == grrOK ? GetInt(Fields.FieldDefs(), r.data(), 0) : -Nav.GetRecordResult;
    }
    std::vector<std::int32_t> Walk(std::int32_t SessionID, bool Forward = true) {
        std::vector<std::int32_t> out;
        TCVXNavigationInfo nav;
        nav.GetRecordMode = Forward ? grmNext : grmPrior;
        (Forward ? nav.FirstPosition : nav.LastPosition) = true;
        for (std::int32_t v; (v = Read(SessionID, nav)) >= 0;) out.push_back(v);
        return out;
    }
    TCVXBaseFieldManager Fields;
    TCVXDiskRecordManager Records;
};

// Adds records 0..Count-1 (their ids in Ids), deletes those numbered in
// Deleted and gives the values a forward walk meets over what is left.
std::vector<std::int32_t> FillWithGaps(TCVXBTreeMemoryStore& Store, TTable& T, int Count,
                                       const std::vector<int>& Deleted, std::vector<TCVXPageItemID>& Ids) {
    for (int i = 0; i < Count; ++i) Ids.push_back(T.Add(0, i));
    for (int i : Deleted) EXPECT_TRUE(T.Records.DeleteRecord(0, Ids[static_cast<std::size_t>(i)]));
    Store.ApplyChanges(0);
    std::vector<std::int32_t> walk = T.Walk(0);
    EXPECT_EQ(walk.size(), static_cast<std::size_t>(Count) - Deleted.size());
    return walk;
}

TEST(DiskRecordPage, SlotsPerPageFollowTheFormula) {
    struct Case {
        std::int32_t D, S, M;
    } cases[] = {{4056, 100, 40}, {4056, 5, 791}, {4056, 4054, 1}, {4056, 4055, 0}, {472, 1, 418}, {1, 1, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(RecordsPerPage(c.D, c.S), c.M) << c.D << "/" << c.S;
        if (c.M > 0) {
            EXPECT_LE((c.M + 7) / 8 + c.M * c.S, c.D);
        }
    }
    TCVXBTreeMemoryStore store;
    TCVXBaseFieldManager fields;
    TCVXDiskRecordManager records(store, fields, TableID);
    EXPECT_EQ(CodeOf([&] { records.Init(5000, 4056, 1); }), 20174);
    records.Init(200, 100, 1);
    EXPECT_EQ(records.MaxRecordsOnPage(), 40);
}

TEST(DiskRecordPage, BytesOfARecordPage) {
    TCVXBTreeMemoryStore store;
    TTable t(store);
    EXPECT_EQ(t.Records.MaxRecordsOnPage(), 791);  // S = 1 + 4
    const TCVXPageItemID a = t.Add(0, 0x11223344);
    const TCVXPageItemID b = t.Add(0, -2);
    store.ApplyChanges(0);
    EXPECT_EQ(a.PageItemNo, 0);
    EXPECT_EQ(b.PageItemNo, 1);
    const std::vector<std::uint8_t>& raw = store.RawPage(a.PageNo);
    ASSERT_EQ(raw.size(), 4096u);
    EXPECT_EQ(raw[8] | (raw[9] << 8), 10);                   // page type
    EXPECT_EQ(LoadLE32(raw.data() + 22), std::uint32_t(TableID));  // ObjectID
    const std::uint8_t* d = raw.data() + 40;
    const std::uint8_t expected[] = {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(d, expected, 99));  // bitmap of ceil(791 / 8) = 99 bytes
    const std::uint8_t slots[] = {0x00, 0x44, 0x33, 0x22, 0x11, 0x00, 0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(d + 99, slots, sizeof slots));
}

// A new record takes the lowest free slot of the page, wherever the full
// bytes of the slot bitmap end; a full page sends it to a new page.
TEST(DiskRecordPage, TheLowestFreeSlotIsTakenPastFullBitmapBytes) {
    TCVXBTreeMemoryStore store;
    TTable t(store);
    const std::int32_t m = t.Records.MaxRecordsOnPage();
    std::vector<TCVXPageItemID> ids;
    for (std::int32_t i = 0; i < m; ++i) ids.push_back(t.Add(0, i));
    ASSERT_EQ(ids.back().PageNo, ids.front().PageNo);
    ASSERT_EQ(ids.back().PageItemNo, m - 1);
    for (std::int32_t slot : {m - 1, 17, 16, 9, 23})
        ASSERT_TRUE(t.Records.DeleteRecord(0, ids[static_cast<std::size_t>(slot)]));
    for (std::int32_t slot : {9, 16, 17, 23, m - 1}) EXPECT_EQ(t.Add(0, 1000 + slot), ids[static_cast<std::size_t>(slot)]);
    const TCVXPageItemID next = t.Add(0, 5000);
    EXPECT_NE(next.PageNo, ids.front().PageNo);
    EXPECT_EQ(next.PageItemNo, 0);
}

// The records of a page and those before a slot are counted from the slot
// bitmap a byte at a time: every used slot counts, whatever the pattern, and
// a bit past the page's last slot (in the bitmap's last byte) does not; the
// n-th record of a page is found the same way, and none past the last.
TEST(DiskRecordPage, UsedSlotsCountOverEveryBitmapByteUpToTheLastSlot) {
    TCVXBTreeMemoryStore store;
    std::mt19937 rng(3);
    for (const std::int32_t slots : {1, 7, 8, 9, 63, 791}) {
        SCOPED_TRACE(slots);
        TCVXPage page(store);
        page.AllocPageBuffer();
        TCVXSmallRecordPage view(page, 4, slots);
        const std::int32_t bytes = (slots + 7) / 8;
        for (int round = 0; round < 20; ++round) {
            for (std::int32_t b = 0; b < bytes; ++b)
                page.PageData()[b] = round == 0 ? 0xFF : round == 1 ? 0 : static_cast<std::uint8_t>(rng());
            // The bitmap's bits past the last slot are set: they must not count.
            if (slots % 8 != 0) page.PageData()[bytes - 1] |= static_cast<std::uint8_t>(0xFF << (slots % 8));
            std::int32_t used = 0;
            for (std::int32_t i = 0; i < slots; ++i) {
                EXPECT_EQ(view.GetRecNoOnPage({1, static_cast<std::uint16_t>(i)}), used) << "slot " << i;
                if (!view.IsSlotUsed(i)) continue;
                // And back: the used-th record of the page is this slot.
                TCVXPageItemID found{-1, 0};
                view.GetRecordID(used, found);
                EXPECT_EQ(found.PageItemNo, i) << "record " << used;
                EXPECT_EQ(found.PageNo, page.PageNo());
                ++used;
            }
            EXPECT_EQ(view.GetRecordCount(), used);
            EXPECT_EQ(view.GetRecNoOnPage({1, static_cast<std::uint16_t>(slots + 5)}), used);
            TCVXPageItemID none{-1, 0};
            for (const std::int32_t past : {used, used + 9, -1})
                EXPECT_EQ(CodeOf([&] { view.GetRecordID(past, none); }), 20146) << past;
            if (round == 0) {
                EXPECT_EQ(used, slots);
            }
        }
    }
}

TEST(DiskRecordManager, InsertUpdateDeleteAcrossPages) {
    TCVXBTreeMemoryStore store;
    TTable t(store, true);
    ASSERT_EQ(t.Records.MaxRecordsOnPage(), 4);
    std::vector<TCVXPageItemID> ids;
    for (int i = 0; i < 10; ++i) ids.push_back(t.Add(0, i));
    EXPECT_EQ(t.Records.RecordCount, 10);
    EXPECT_EQ(t.Records.TableState, 10);
    EXPECT_EQ(+ids[4].PageNo, +ids[7].PageNo);  // packed fields: compare copies
    EXPECT_NE(+ids[3].PageNo, +ids[4].PageNo);
    EXPECT_EQ(ids[9].PageItemNo, 1);
    EXPECT_EQ(t.Walk(0), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(t.Walk(0, false), (std::vector<std::int32_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(t.Records.GetRecNo(0, ids[0]), 1);
    EXPECT_EQ(t.Records.GetRecNo(0, ids[6]), 7);
    TCVXPageItemID at;
    t.Records.SetRecNo(0, at, 10);
    EXPECT_EQ(at, ids[9]);
    EXPECT_EQ(CodeOf([&] { t.Records.SetRecNo(0, at, 11); }), 20113);
    EXPECT_EQ(t.Records.GetApproximateRecNo(0, ids[2]), 5);

    // Update in place; a free slot refuses.
    auto r = NullRecord(t.Fields.FieldDefs());
    SetInt(t.Fields.FieldDefs(), r.data(), 0, 55);
    EXPECT_TRUE(t.Records.UpdateRecord(0, r.data(), ids[5]));
    EXPECT_EQ(t.Records.TableState, 11);

    // Emptying the middle page takes it out of the walk and the store.
    const std::int32_t middle = ids[4].PageNo;
    for (int i = 4; i < 8; ++i) EXPECT_TRUE(t.Records.DeleteRecord(0, ids[i]));
    TCVXPageItemID gone = ids[8];
    gone.PageItemNo = 3;  // never used
    EXPECT_FALSE(t.Records.DeleteRecord(0, gone));
    EXPECT_FALSE(t.Records.UpdateRecord(0, r.data(), gone));
    EXPECT_EQ(t.Records.RecordCount, 6);
    EXPECT_EQ(t.Walk(0), (std::vector<std::int32_t>{0, 1, 2, 3, 8, 9}));
    store.ApplyChanges(0);
    EXPECT_FALSE(store.IsAllocated(middle));

    // A deleted slot is taken again, lowest first.
    EXPECT_TRUE(t.Records.DeleteRecord(0, ids[8]));
    EXPECT_EQ(t.Add(0, 100), ids[8]);
    EXPECT_EQ(t.Add(0, 101).PageItemNo, 2);

    // Prior from a page that is no longer the table's answers with the last record.
    TCVXNavigationInfo nav;
    nav.GetRecordMode = grmPrior;
    nav.RecordID = ids[5];
    store.ApplyChanges(0);
    EXPECT_EQ(t.Read(0, nav), 101);
    nav.GetRecordMode = grmCurrent;
    nav.RecordID = gone;
    nav.RecordID.PageItemNo = 3;
    EXPECT_EQ(t.Read(0, nav), -grrError);

    t.Records.ValidateRecordPageIndex(0);
    t.Records.Empty(0);
    store.ApplyChanges(0);
    EXPECT_EQ(t.Records.RecordCount, 0);
    EXPECT_EQ(t.Walk(0), std::vector<std::int32_t>{});
    EXPECT_EQ(store.AllocatedCount(), 1);  // the page index root
}

TEST(DiskRecordManager, DamagedPagesGiveErrorsNotReads) {
    TCVXBTreeMemoryStore store;
    TTable t(store, true);
    const TCVXPageItemID a = t.Add(0, 1);
    t.Add(0, 2);
    store.ApplyChanges(0);
    store.InvalidateSharedCache();

    // A slot past the page's slots is free, whatever the bitmap's spare bits say.
    store.RawPage(a.PageNo)[40] = 0xFF;
    store.InvalidateSharedCache();
    TCVXNavigationInfo nav;
    nav.RecordID = {a.PageNo, 4};
    EXPECT_EQ(t.Read(0, nav), -grrError);
    nav.RecordID = {a.PageNo, 60000};
    EXPECT_EQ(t.Read(0, nav), -grrError);
    auto r = NullRecord(t.Fields.FieldDefs());
    EXPECT_FALSE(t.Records.UpdateRecord(0, r.data(), {a.PageNo, 60000}));

    // Another table's page is not read as ours in navigation; a page of
    // another type is refused when reached by id.
    StoreLE32(store.RawPage(a.PageNo).data() + 22, TableID + 1);
    store.InvalidateSharedCache();
    nav.RecordID = a;
    EXPECT_EQ(t.Read(0, nav), -grrError);
    store.RawPage(a.PageNo)[8] = 11;
    store.InvalidateSharedCache();
    EXPECT_EQ(CodeOf([&] { t.Records.UpdateRecord(0, r.data(), a); }), 20153);
    // A failed add changes nothing.
    const std::int64_t before = t.Records.RecordCount;
    TCVXPageItemID id;
    t.Records.RecordPageIndex().OpenIndex(-1);
    EXPECT_FALSE(t.Records.AddRecord(0, r.data(), id));
    EXPECT_EQ(t.Records.RecordCount, before);
}

// A prefetch is a hint only: it reads no page into the cache, takes any id
// (outside the page's slots, of a page that does not exist) without a fault,
// and leaves what a read answers as it was.
TEST(DiskRecordManager, APrefetchReadsNothingAndTakesAnyID) {
    TCVXBTreeMemoryStore store;
    TTable t(store, true);
    const TCVXPageItemID a = t.Add(0, 1);
    const TCVXPageItemID b = t.Add(0, 2);
    store.ApplyChanges(0);
    store.InvalidateSharedCache();
    ASSERT_EQ(store.SharedPageCount(), 0);
    const TCVXPageItemID ids[] = {a, b, {a.PageNo, 3}, {a.PageNo, 4}, {a.PageNo, 60000}, {0, 0}, {-1, 0}, {99999, 0}};
    for (const TCVXPageItemID& id : ids) t.Records.PrefetchRecord(0, id);
    EXPECT_EQ(store.SharedPageCount(), 0) << "nothing was read for a prefetch";

    TCVXNavigationInfo nav;
    nav.RecordID = a;
    EXPECT_EQ(t.Read(0, nav), 1);
    const std::int32_t cached = store.SharedPageCount();
    for (const TCVXPageItemID& id : ids) t.Records.PrefetchRecord(0, id);
    EXPECT_EQ(store.SharedPageCount(), cached);
    nav.RecordID = b;
    EXPECT_EQ(t.Read(0, nav), 2);
    nav.RecordID = {a.PageNo, 60000};
    EXPECT_EQ(t.Read(0, nav), -grrError);
}

// A store whose pages other than record pages fail to read once a number of
// such reads has been allowed: the record page index fails part-way.
class TFailingIndexStore : public TCVXBTreeMemoryStore {
public:
    std::int32_t IndexReadsLeft = -1;  // -1: never fail
    TCVXPage* GetPage(std::int32_t SessionID, std::int32_t PageNo, std::uint16_t PageType,
                      bool SynchronizeAllowed = true) override {
        if (PageType != RecordPageType && IndexReadsLeft >= 0 && IndexReadsLeft-- == 0)
            throw ECVXException(20299, "Error reading database file page. Page No: %d, type %d",
                                {PageNo, static_cast<std::int32_t>(PageType)});
        return TCVXBTreeMemoryStore::GetPage(SessionID, PageNo, PageType, SynchronizeAllowed);
    }
};

// An add whose record page index fails at any of its reads (before the slot
// is taken or after) answers False and leaves the slots, the counters and
// the pages as they were: the slot taken goes back, a page made for the
// record goes with it, and the next add takes the lowest free slot.
TEST(DiskRecordManager, AFailedAddGivesItsSlotAndPageBack) {
    for (const bool pageFull : {false, true}) {
        SCOPED_TRACE(pageFull ? "a new page" : "a slot on the last page");
        TFailingIndexStore store;
        TTable t(store, true);
        const std::int32_t kept = pageFull ? 4 : 2;  // four slots to a page
        std::vector<std::int32_t> values;
        TCVXPageItemID last;
        for (std::int32_t i = 0; i < kept; ++i) {
            last = t.Add(0, i);
            values.push_back(i);
        }
        store.ApplyChanges(0);
        const std::int32_t pages = store.AllocatedCount();
        const std::int32_t state = t.Records.TableState;
        auto r = NullRecord(t.Fields.FieldDefs());
        SetInt(t.Fields.FieldDefs(), r.data(), 0, 99);
        int failures = 0;
        TCVXPageItemID id;
        for (std::int32_t reads = 0;; ++reads) {
            store.IndexReadsLeft = reads;
            const bool added = t.Records.AddRecord(0, r.data(), id);
            store.IndexReadsLeft = -1;
            if (added) break;
            ++failures;
            EXPECT_EQ(t.Records.RecordCount, kept);
            EXPECT_EQ(t.Records.TableState, state);
            EXPECT_EQ(t.Walk(0), values);
            store.ApplyChanges(0);
            EXPECT_EQ(store.AllocatedCount(), pages);
            ASSERT_LT(reads, 50);
        }
        EXPECT_GE(failures, 2);  // at least one before and one after the slot was taken
        if (pageFull) {
            EXPECT_NE(+id.PageNo, +last.PageNo);
            EXPECT_EQ(+id.PageItemNo, 0);
        } else {
            EXPECT_EQ(+id.PageNo, +last.PageNo);
            EXPECT_EQ(+id.PageItemNo, 2);
        }
        values.push_back(99);
        EXPECT_EQ(t.Walk(0), values);
        EXPECT_EQ(t.Records.RecordCount, kept + 1);
    }
}

TEST(DiskRecordManager, CommitAndReopenThroughTheDiskPageManager) {
    TCVXMemoryFileSystem fs;
    std::int32_t root = -1;
    std::vector<TCVXPageItemID> ids;
    {
        TCVXDiskPageManager m(fs);
        m.CreateAndOpenDatabase("db", TCVXPassword("pw", craRijndael_256));
        TTable t(m, true);
        for (int i = 0; i < 50; ++i) ids.push_back(t.Add(0, i * 3));
        for (int i = 0; i < 50; i += 7) ASSERT_TRUE(t.Records.DeleteRecord(0, ids[i]));
        m.ApplyChanges(0);
        m.ApplyChanges(SystemSessionID);
        root = t.Records.RecordPageIndex().RootPageNo();
        m.CloseDatabase();
    }
    EXPECT_TRUE(CheckDatabaseFile(fs, "db", {"pw", {}}).Clean());
    TCVXDiskPageManager m(fs);
    bool ro = false, repair = false, multi = false;
    m.OpenDatabase("db", TCVXPassword("pw", craRijndael_256), ro, repair, false, multi);
    TTable t(m, true, false);
    t.Records.RecordPageIndex().OpenIndex(root);
    t.Records.RecordCount = 42;
    t.Records.ValidateRecordPageIndex(0);
    std::vector<std::int32_t> expected;
    for (int i = 0; i < 50; ++i)
        if (i % 7 != 0) expected.push_back(i * 3);
    EXPECT_EQ(t.Walk(0), expected);
    t.Records.RebuildRecordPageIndex(0, nullptr);
    EXPECT_EQ(t.Records.RecordCount, 42);
    EXPECT_EQ(t.Walk(0), expected);
}


// The reading scan (the reference the stored scan below is held to) hands
// over exactly the records, in the order, that steps of GetRecordBuffer give:
// over full and part-used pages (a freed first and last slot, an emptied
// page), from the start and from a record in the middle, stopping at every
// record (the position stays there and a step goes on from it), and over
// narrow records (hundreds to a page) as over wide ones.
TEST(DiskRecordManager, AReadingScanHandsOverWhatStepsGive) {
    const struct {
        const char* What;
        bool Wide;
        int Count;
        std::vector<int> Deleted;  // by insertion number
    } cases[] = {
        {"wide, all used", true, 13, {}},
        {"wide, freed slots and an emptied page", true, 30, {0, 3, 7, 8, 9, 10, 11, 17, 29}},
        {"wide, only the last page left", true, 12, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"narrow, several pages", false, 2500, {0, 1, 700, 701, 1200, 2499}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCVXBTreeMemoryStore store;
        TTable t(store, c.Wide);
        std::vector<TCVXPageItemID> ids;
        const std::vector<std::int32_t> walk = FillWithGaps(store, t, c.Count, c.Deleted, ids);
        if (HasFailure()) return;
        ASSERT_GT(walk.size(), 3u);

        auto record = NullRecord(t.Fields.FieldDefs());
        // Scans from Start; stops after Stop records (never when negative).
        const auto scan = [&](TCVXNavigationInfo& Nav, int Stop) {
            std::vector<std::int32_t> seen;
            Nav.RecordBuffer = record.data();
            t.Records.ScanForward(0, Nav, [&] {
                seen.push_back(GetInt(t.Fields.FieldDefs(), record.data(), 0));
                return static_cast<int>(seen.size()) != Stop;
            });
            Nav.RecordBuffer = nullptr;
            return seen;
        };
        TCVXNavigationInfo nav;
        nav.FirstPosition = true;
        EXPECT_EQ(scan(nav, -1), walk);
        EXPECT_EQ(nav.GetRecordResult, grrEOF);

        // From a record in the middle: what follows it.
        const std::size_t middle = walk.size() / 2;
        TCVXNavigationInfo from;
        from.RecordID = ids[static_cast<std::size_t>(walk[middle])];
        EXPECT_EQ(scan(from, -1), std::vector<std::int32_t>(walk.begin() + std::ptrdiff_t(middle) + 1, walk.end()));

        const std::size_t step = std::max<std::size_t>(1, walk.size() / 40);
        for (std::size_t k = 1; k <= walk.size(); k += step) {
            TCVXNavigationInfo stop;
            stop.FirstPosition = true;
            const std::vector<std::int32_t> seen = scan(stop, static_cast<int>(k));
            ASSERT_EQ(seen, std::vector<std::int32_t>(walk.begin(), walk.begin() + std::ptrdiff_t(k)));
            ASSERT_EQ(stop.GetRecordResult, grrOK);
            EXPECT_EQ(stop.RecordID, ids[static_cast<std::size_t>(walk[k - 1])]);
            stop.GetRecordMode = grmNext;
            EXPECT_EQ(t.Read(0, stop), k < walk.size() ? walk[k] : -grrEOF) << "the step after stopping at " << k;
        }
    }

    // A visit that deletes records ahead of the scan, on its page and on the
    // next: they are not handed over, as steps would not reach them.
    TCVXBTreeMemoryStore store;
    TTable t(store, true);
    std::vector<TCVXPageItemID> ids;
    for (int i = 0; i < 12; ++i) ids.push_back(t.Add(0, i));
    store.ApplyChanges(0);
    auto record = NullRecord(t.Fields.FieldDefs());
    TCVXNavigationInfo nav;
    nav.FirstPosition = true;
    nav.RecordBuffer = record.data();
    std::vector<std::int32_t> seen;
    t.Records.ScanForward(0, nav, [&] {
        const std::int32_t v = GetInt(t.Fields.FieldDefs(), record.data(), 0);
        seen.push_back(v);
        if (v == 1) EXPECT_TRUE(t.Records.DeleteRecord(0, ids[2]));
        if (v == 5) EXPECT_TRUE(t.Records.DeleteRecord(0, ids[8]));
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::int32_t>{0, 1, 3, 4, 5, 6, 7, 9, 10, 11}));
}

}  // namespace

namespace {

// The records a stored scan hands over, converted, against those the reading
// scan gives: the same records, ids and stopping places, over freed slots,
// whole free bitmap bytes and emptied pages.
TEST(DiskRecordManager, AStoredScanHandsOverWhatTheReadingScanGives) {
    std::vector<int> freedRuns;  // slots 8..23 and 64..71 of the first page, and more
    for (int i = 8; i < 24; ++i) freedRuns.push_back(i);
    for (int i = 64; i < 72; ++i) freedRuns.push_back(i);
    freedRuns.push_back(1000);
    const struct {
        const char* What;
        bool Wide;
        int Count;
        std::vector<int> Deleted;  // by insertion number
    } cases[] = {
        {"wide, freed slots and an emptied page", true, 30, {0, 3, 7, 8, 9, 10, 11, 17, 29}},
        {"narrow, whole free bitmap bytes", false, 2500, freedRuns},
        {"narrow, the first page's first slots free", false, 900, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCVXBTreeMemoryStore store;
        TTable t(store, c.Wide);
        std::vector<TCVXPageItemID> ids;
        const std::vector<std::int32_t> walk = FillWithGaps(store, t, c.Count, c.Deleted, ids);
        if (HasFailure()) return;

        auto record = NullRecord(t.Fields.FieldDefs());
        // The values handed over, each checked against its id; stops after Stop (never when negative).
        const auto scan = [&](TCVXNavigationInfo& Nav, int Stop) {
            std::vector<std::int32_t> seen;
            EXPECT_TRUE(t.Records.ScanStoredForward(0, Nav, [&](const std::uint8_t* stored) {
                t.Fields.DiskRecordBufferToMemRecordBuffer(stored, record.data());
                const std::int32_t v = GetInt(t.Fields.FieldDefs(), record.data(), 0);
                EXPECT_EQ(Nav.RecordID, ids[static_cast<std::size_t>(v)]);
                seen.push_back(v);
                return static_cast<int>(seen.size()) != Stop;
            }));
            return seen;
        };
        TCVXNavigationInfo nav;
        nav.FirstPosition = true;
        EXPECT_EQ(scan(nav, -1), walk);
        EXPECT_EQ(nav.GetRecordResult, grrEOF);

        for (const std::size_t from : {std::size_t{0}, walk.size() / 3, walk.size() - 2, walk.size() - 1}) {
            TCVXNavigationInfo after;
            after.RecordID = ids[static_cast<std::size_t>(walk[from])];
            EXPECT_EQ(scan(after, -1), std::vector<std::int32_t>(walk.begin() + std::ptrdiff_t(from) + 1, walk.end()))
                << "after " << from;
            EXPECT_EQ(after.GetRecordResult, grrEOF);
        }
        TCVXNavigationInfo atEnd;
        atEnd.LastPosition = true;
        EXPECT_TRUE(scan(atEnd, -1).empty());
        EXPECT_EQ(atEnd.GetRecordResult, grrEOF);

        const std::size_t step = std::max<std::size_t>(1, walk.size() / 40);
        for (std::size_t k = 1; k <= walk.size(); k += step) {
            TCVXNavigationInfo stop;
            stop.FirstPosition = true;
            ASSERT_EQ(scan(stop, static_cast<int>(k)), std::vector<std::int32_t>(walk.begin(), walk.begin() + std::ptrdiff_t(k)));
            ASSERT_EQ(stop.GetRecordResult, grrOK);
            EXPECT_FALSE(stop.FirstPosition);
            stop.GetRecordMode = grmNext;
            EXPECT_EQ(t.Read(0, stop), k < walk.size() ? walk[k] : -grrEOF) << "the step after stopping at " << k;
        }
    }

    // A visit that changes the table (deletes ahead on its page and on the
    // next, adds a record into a freed slot): the same records as the reading
    // scan meets under the same changes.
    const auto changing = [](bool Stored) {
        TCVXBTreeMemoryStore store;
        TTable t(store, true);
        std::vector<TCVXPageItemID> ids;
        for (int i = 0; i < 12; ++i) ids.push_back(t.Add(0, i));
        EXPECT_TRUE(t.Records.DeleteRecord(0, ids[6]));
        store.ApplyChanges(0);
        auto record = NullRecord(t.Fields.FieldDefs());
        std::vector<std::int32_t> seen;
        const auto visit = [&] {
            const std::int32_t v = GetInt(t.Fields.FieldDefs(), record.data(), 0);
            seen.push_back(v);
            if (v == 1) EXPECT_TRUE(t.Records.DeleteRecord(0, ids[2]));
            if (v == 4) t.Add(0, 100);
            if (v == 5) EXPECT_TRUE(t.Records.DeleteRecord(0, ids[8]));
            return true;
        };
        TCVXNavigationInfo nav;
        nav.FirstPosition = true;
        if (Stored) {
            EXPECT_TRUE(t.Records.ScanStoredForward(0, nav, [&](const std::uint8_t* stored) {
                t.Fields.DiskRecordBufferToMemRecordBuffer(stored, record.data());
                return visit();
            }));
        } else {
            nav.RecordBuffer = record.data();
            t.Records.ScanForward(0, nav, visit);
        }
        EXPECT_EQ(nav.GetRecordResult, grrEOF);
        return seen;
    };
    const std::vector<std::int32_t> read = changing(false);
    EXPECT_EQ(std::count(read.begin(), read.end(), 2), 0);
    EXPECT_EQ(std::count(read.begin(), read.end(), 8), 0);
    EXPECT_EQ(changing(true), read);
}

}  // namespace
