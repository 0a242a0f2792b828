// Record changes of the disk table data under faults and at volume: a change
// that fails at any write leaves no half of itself, the direct BLOB
// operations copy stored values between records, repair mode reads record
// pages as they are, a compact's truncation keeps every record, and 100,000
// records with indexes and BLOBs survive a reopen and crashes at any write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>

#include "dbengine/disk/CVXDiskCheck.h"
#include "dbengine/disk/CVXJournal.h"
#include "dbengine/disk/CVXSystemFile.h"
#include "tests/common/TempDir.h"
#include "dbengine/pages/CVXLittleEndian.h"
#include "tests/dbengine/disk/DiskTableSupport.h"

namespace {

using namespace dbengine;
using disktest::Bytes;
using disktest::NoiseBytes;
using disktest::PatternBytes;
using disktest::TNotesContent;
using disktest::TNotesDatabase;
using storagetest::CodeOf;

#if defined(__SANITIZE_ADDRESS__)
#define VK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define VK_SANITIZED 1
#endif
#endif
#ifndef VK_SANITIZED
#define VK_SANITIZED 0
#endif

// The volume test runs 100,000 records in the plain build; the sanitizer
// build, several times slower per page, runs a tenth of them.
constexpr std::int32_t VolumeRecords = VK_SANITIZED ? 10000 : 100000;

std::string Report(const TCVXDiskCheckReport& R) { return R.Errors.empty() ? "" : R.Errors.front(); }

// The names of the content, sorted: the order the index BYNAME must give.
std::vector<std::string> SortedNames(const TNotesContent& Content) {
    std::vector<std::string> names;
    for (const auto& [id, v] : Content) names.push_back(v.first);
    std::sort(names.begin(), names.end());
    return names;
}

// The content, both indexes and the record count agree with Expect.
void ExpectTable(TNotesDatabase& Db, const TNotesContent& Expect, bool IndexOnId = false) {
    EXPECT_EQ(Db.ReadAll(u""), Expect);
    std::vector<std::string> order;
    const TNotesContent byName = Db.ReadAll(u"BYNAME", &order, false);
    EXPECT_EQ(byName.size(), Expect.size());
    EXPECT_EQ(order, SortedNames(Expect));
    if (IndexOnId) {
        std::vector<std::string> ids;
        Db.ReadAll(u"BYID", &ids, false);
        std::vector<std::string> want;
        for (const auto& [id, v] : Expect) want.push_back(std::to_string(id));
        std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
            return std::stoi(a) < std::stoi(b);
        });
        EXPECT_EQ(ids, want);
    }
    EXPECT_EQ(Db.Table->InternalGetRecordCount(*Db.Cursor), static_cast<std::int64_t>(Expect.size()));
}

// --- Direct BLOB data ------------------------------------------------------------------------

// A value leaves one record as its stored bytes and enters another as they
// are: the copy holds the same stored form, reads back the same plain bytes
// and survives a reopen; a NULL field gives nothing, an empty value makes
// the field NULL and frees the old value's pages.
TEST(DiskTableDirectBlobs, StoredBytesMoveBetweenRecordsAsTheyAre) {
    TNotesDatabase db;
    db.Connect();
    db.CreateNotes();
    db.Open();
    const Bytes big = PatternBytes(300000, 5), small = PatternBytes(100, 9);
    db.SetRecord(1, "big", &big);
    ASSERT_TRUE(db.Table->InsertRecord(*db.Cursor));
    db.SetRecord(2, "small", &small);
    ASSERT_TRUE(db.Table->InsertRecord(*db.Cursor));
    db.SetRecord(3, "null", nullptr);
    ASSERT_TRUE(db.Table->InsertRecord(*db.Cursor));
    TCVXDiskBlobManager& blobs = *db.Table->BlobManager();

    std::map<std::int32_t, Bytes> storedForms;
    for (std::int32_t id = 1; id <= 3; ++id) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(db.Find(id));
        Bytes source = db.Current;
        TCVXPartialTemporaryBLOBDescriptor d;
        d.NumBlocks = 99;
        std::uint8_t* p = reinterpret_cast<std::uint8_t*>(&d);
        db.Table->GetDirectBlobData(*db.Cursor, 2, source.data(), d, p);
        if (id == 3) {
            EXPECT_EQ(d.NumBlocks, 0);
            EXPECT_EQ(d.UncompressedSize, 0);
            EXPECT_EQ(d.CompressedSize, 0);
            EXPECT_EQ(p, nullptr);
        } else {
            const Bytes& plain = id == 1 ? big : small;
            EXPECT_EQ(d.UncompressedSize, static_cast<std::int64_t>(plain.size()));
            EXPECT_GT(d.NumBlocks, 0);
            ASSERT_NE(p, nullptr);
            if (id == 1) EXPECT_LT(d.CompressedSize, d.UncompressedSize);  // stored compressed
            EXPECT_EQ(blobs.LiveCacheCount(), 1u);
            storedForms[id] = Bytes(p, p + d.CompressedSize);
        }
        db.SetRecord(10 + id, "copy" + std::to_string(id), nullptr);
        db.Table->SetDirectBlobData(*db.Cursor, 2, db.Current.data(), d, p);
        EXPECT_EQ(IsFieldNull(db.Current.data(), 2), id == 3);
        db.Table->FreeDirectBlobData(*db.Cursor, 2, source.data(), d, p);
        EXPECT_EQ(p, nullptr);
        // The source's entry is gone; the new value waits in the record buffer.
        EXPECT_EQ(blobs.LiveCacheCount(), 1u);
        ASSERT_TRUE(db.Table->InsertRecord(*db.Cursor));
        EXPECT_EQ(blobs.LiveCacheCount(), 0u);
    }
    // The copies hold the very same stored form.
    for (std::int32_t id = 1; id <= 2; ++id) {
        ASSERT_TRUE(db.Find(10 + id));
        TCVXPartialTemporaryBLOBDescriptor d;
        std::uint8_t* p = nullptr;
        db.Table->GetDirectBlobData(*db.Cursor, 2, db.Current.data(), d, p);
        EXPECT_EQ(Bytes(p, p + d.CompressedSize), storedForms[id]);
        db.Table->FreeDirectBlobData(*db.Cursor, 2, db.Current.data(), d, p);
    }
    EXPECT_EQ(blobs.LiveCacheCount(), 0u);

    // An empty value through the direct form makes the copy of big NULL and
    // frees its chain: the file ends up no bigger than before the copy.
    ASSERT_TRUE(db.Find(11));
    TCVXPartialTemporaryBLOBDescriptor none;
    std::uint8_t* nothing = nullptr;
    db.Table->SetDirectBlobData(*db.Cursor, 2, db.Current.data(), none, nothing);
    EXPECT_TRUE(IsFieldNull(db.Current.data(), 2));
    ASSERT_TRUE(db.Table->UpdateRecord(*db.Cursor));
    TNotesContent expect{{1, {"big", big}},         {2, {"small", small}}, {3, {"null", {}}},
                         {11, {"copy1", {}}},       {12, {"copy2", small}}, {13, {"copy3", {}}}};
    EXPECT_EQ(db.ReadAll(), expect);
    db.Disconnect();

    db.Connect();
    db.Open();
    EXPECT_EQ(db.ReadAll(), expect);
    db.Disconnect();
    const auto report = CheckDatabaseFile(db.Fs, "db");
    EXPECT_TRUE(report.Clean()) << Report(report);
}

// The direct forms refuse what cannot be a value and never store half of one.
TEST(DiskTableDirectBlobs, RefusalsAndEmptyValues) {
    TNotesDatabase db;
    db.Connect();
    db.CreateNotes();
    db.Open();
    const Bytes bytes(10, 7);
    struct TCase {
        const char* What;
        TCVXPartialTemporaryBLOBDescriptor D;
        bool WithData;
        std::int32_t Code;  // 0: taken
        bool Null;
    };
    const TCase cases[] = {
        {"negative stored size", {1, 10, -1}, true, 20248, false},
        {"negative plain size", {1, -10, 10}, true, 20248, false},
        {"negative block count", {-1, 10, 10}, true, 20248, false},
        {"stored bytes without a pointer", {1, 10, 10}, false, 20161, false},
        {"no stored bytes", {1, 10, 0}, false, 0, true},
        {"stored bytes of an empty value", {1, 0, 10}, true, 0, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        db.SetRecord(1, "a", nullptr);
        SetFieldNull(db.Current.data(), 2, false);
        TCVXPartialTemporaryBLOBDescriptor d = c.D;
        std::uint8_t* p = c.WithData ? const_cast<std::uint8_t*>(bytes.data()) : nullptr;
        EXPECT_EQ(CodeOf([&] { db.Table->SetDirectBlobData(*db.Cursor, 2, db.Current.data(), d, p); }), c.Code);
        if (c.Code == 0) EXPECT_EQ(IsFieldNull(db.Current.data(), 2), c.Null);
        db.Table->ClearModifiedBLOBFieldsInRecordBuffer(db.Current.data());
    }
    // A field marked not NULL without a stored value cannot be read (20291);
    // a column that is not a BLOB is refused (20161).
    db.SetRecord(1, "a", nullptr);
    SetFieldNull(db.Current.data(), 2, false);
    TCVXPartialTemporaryBLOBDescriptor d;
    std::uint8_t* p = nullptr;
    EXPECT_EQ(CodeOf([&] { db.Table->GetDirectBlobData(*db.Cursor, 2, db.Current.data(), d, p); }), 20291);
    EXPECT_EQ(CodeOf([&] { db.Table->GetDirectBlobData(*db.Cursor, 1, db.Current.data(), d, p); }), 20161);
    EXPECT_EQ(db.Table->BlobManager()->LiveCacheCount(), 0u);
    db.Disconnect();
}

// --- A change that fails at any write ----------------------------------------------------------

enum class TChange { Insert, Update, Delete };

// A table of five records; record 3 carries a chained BLOB.
TNotesContent FillFive(TNotesDatabase& Db) {
    TNotesContent content;
    for (std::int32_t id = 1; id <= 5; ++id) {
        const Bytes b = id == 3 ? NoiseBytes(12000, 3) : PatternBytes(200 + id, static_cast<std::uint32_t>(id));
        const std::string name = "name" + std::to_string(id);
        Db.SetRecord(id, name, &b);
        EXPECT_TRUE(Db.Table->InsertRecord(*Db.Cursor));
        content[id] = {name, b};
    }
    return content;
}

// Runs the change on record 3 (a new record 6 for an insert); the content it
// gives when it succeeds goes to After.
bool RunChange(TNotesDatabase& Db, TChange Change, const TNotesContent& Before, TNotesContent& After) {
    After = Before;
    const Bytes big = NoiseBytes(24000, 11);  // needs pages the file does not have yet
    switch (Change) {
        case TChange::Insert:
            Db.SetRecord(6, "inserted", &big);
            After[6] = {"inserted", big};
            return Db.Table->InsertRecord(*Db.Cursor);
        case TChange::Update:
            if (!Db.Find(3)) return false;
            Db.EditRecord("renamed", &big);
            After[3] = {"renamed", big};
            return Db.Table->UpdateRecord(*Db.Cursor);
        case TChange::Delete:
            if (!Db.Find(3)) return false;
            After.erase(3);
            return Db.Table->DeleteRecord(*Db.Cursor);
    }
    return false;
}

// For every write k of the change (the pages it allocates on the way, then
// its commit), write k fails alone. The change then either completed (the
// failure came after its commit point) or left nothing of itself: no page
// change pending, the change counter as before, the stored records with their
// BLOBs and index entries as before, while the cursor's buffer still holds
// the change, which completes whole when tried again. The next change loses
// nothing, and a reopen finds exactly what the session saw, in a clean file.
void FailEveryWriteOf(TChange Change) {
    std::int64_t writes = 0;
    {
        TNotesDatabase db;
        db.Connect();
        db.CreateNotes();
        db.Open();
        const TNotesContent before = FillFive(db);
        TNotesContent after;
        const std::int64_t start = db.Faults.Writes;
        ASSERT_TRUE(RunChange(db, Change, before, after));
        writes = db.Faults.Writes - start;
        ExpectTable(db, after);
        db.Disconnect();
    }
    ASSERT_GT(writes, 10);
    for (std::int64_t k = 1; k <= writes; ++k) {
        SCOPED_TRACE("failure of write " + std::to_string(k));
        TNotesDatabase db;
        db.Connect();
        db.CreateNotes();
        db.Open();
        const TNotesContent before = FillFive(db);
        const std::int32_t state = db.Table->RecordManager()->TableState;
        TNotesContent after;
        db.Faults.FailAt = db.Faults.Writes + k;
        bool done = false;
        const std::int32_t code = CodeOf([&] { done = RunChange(db, Change, before, after); });
        db.Faults.FailAt = 0;
        EXPECT_FALSE(db.Disk->DiskPageManager().HasUncommittedPages());
        TNotesContent expect = after;
        if (code != 0 || !done) {
            EXPECT_EQ(db.Table->RecordManager()->TableState, state);
            // The buffer still holds the whole change, new BLOB included
            // (a delete drops the record's cached values).
            EXPECT_EQ(db.Table->BlobManager()->LiveCacheCount(), Change == TChange::Delete ? 0u : 1u);
            const TCVXPageItemID at = db.Cursor->CurrentRecordID;
            const std::vector<std::uint8_t> buffer = db.Current;
            ExpectTable(db, before);
            // Tried again from the same buffer and position, it completes.
            db.Current = buffer;
            db.Cursor->CurrentRecordBuffer = db.Current.data();
            db.Cursor->CurrentRecordID = at;
            db.Cursor->FirstPosition = db.Cursor->LastPosition = false;
            switch (Change) {
                case TChange::Insert: ASSERT_TRUE(db.Table->InsertRecord(*db.Cursor)); break;
                case TChange::Update: ASSERT_TRUE(db.Table->UpdateRecord(*db.Cursor)); break;
                case TChange::Delete: ASSERT_TRUE(db.Table->DeleteRecord(*db.Cursor)); break;
            }
        }
        EXPECT_EQ(db.Table->BlobManager()->LiveCacheCount(), 0u);
        ExpectTable(db, expect);
        // The next change stores all of itself and takes nothing away.
        ASSERT_TRUE(db.Find(5));
        const Bytes fresh = PatternBytes(5000, 77);
        db.EditRecord("next", &fresh);
        ASSERT_TRUE(db.Table->UpdateRecord(*db.Cursor));
        expect[5] = {"next", fresh};
        ExpectTable(db, expect);
        db.Disconnect();

        db.Connect();
        db.Open();
        ExpectTable(db, expect);
        db.Disconnect();
        const auto report = CheckDatabaseFile(db.Fs, "db");
        EXPECT_TRUE(report.Clean()) << Report(report);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(DiskTableUndo, AFailedInsertLeavesNoHalfOfItself) { FailEveryWriteOf(TChange::Insert); }
TEST(DiskTableUndo, AFailedUpdateLeavesNoHalfOfItself) { FailEveryWriteOf(TChange::Update); }
TEST(DiskTableUndo, AFailedDeleteLeavesNoHalfOfItself) { FailEveryWriteOf(TChange::Delete); }

// --- Repair mode and truncation --------------------------------------------------------------

// A record page whose header names another table is not read as the
// table's own, unless the database is in repair mode: then the page is
// taken as it is. The flag lives while the file is open.
TEST(DiskDatabaseRepair, SuppressDBHeaderErrorsReadsRecordPagesAsTheyAre) {
    TNotesDatabase db;
    db.Connect();
    db.CreateNotes();
    db.Open();
    EXPECT_FALSE(db.Disk->SuppressDBHeaderErrors());
    db.SetRecord(1, "one", nullptr);
    ASSERT_TRUE(db.Table->InsertRecord(*db.Cursor));
    const TCVXPageItemID id = db.Cursor->CurrentRecordID;
    const std::int32_t tableId = db.Table->TableID();
    db.Disconnect();

    // Another table's id in the page header's ObjectID (offset 22).
    {
        TCVXDiskPageManager pm(db.Fs);
        bool readOnly = false, repair = false, multi = false;
        pm.OpenDatabase("db", TCVXPassword("", craRijndael_128), readOnly, repair, false, multi);
        TCVXPage* page = pm.GetPage(0, id.PageNo, RecordPageType);
        StoreLE32(page->PageBuffer() + 22, static_cast<std::uint32_t>(tableId + 1000));
        page->SetIsDirty(true);
        pm.PutPage(page);
        pm.ApplyChanges(0);
        pm.CloseDatabase();
    }
    db.Connect();
    db.Open();
    db.Cursor->FirstPosition = true;
    db.Cursor->LastPosition = false;
    EXPECT_EQ(db.Table->GetRecordBuffer(*db.Cursor, grmNext), grrError);
    db.Disk->SetSuppressDBHeaderErrors(true);
    EXPECT_TRUE(db.Disk->SuppressDBHeaderErrors());
    db.Cursor->FirstPosition = true;
    db.Cursor->LastPosition = false;
    ASSERT_EQ(db.Table->GetRecordBuffer(*db.Cursor, grmNext), grrOK);
    EXPECT_EQ(db.IdOf(), 1);
    EXPECT_EQ(db.NameOf(), "one");
    db.Disk->SetSuppressDBHeaderErrors(false);
    db.Cursor->FirstPosition = true;
    db.Cursor->LastPosition = false;
    EXPECT_EQ(db.Table->GetRecordBuffer(*db.Cursor, grmNext), grrError);
    db.Disk->SetSuppressDBHeaderErrors(true);
    db.Disconnect();
    // Closed, the database has no repair mode, and a new connection starts without it.
    TCVXDiskDatabaseData closed(db.Fs, "db");
    closed.SetSuppressDBHeaderErrors(true);
    EXPECT_FALSE(closed.SuppressDBHeaderErrors());
    db.Connect();
    EXPECT_FALSE(db.Disk->SuppressDBHeaderErrors());
    db.Disconnect();
}

// A table opened for repair whose stored record count is wrong gets its
// record page index rebuilt from the pages the free-space map holds in use.
// In repair mode record pages are read as they are, so a released page of
// the table, which still carries the last record deleted from it, must not
// come back: every live record is found once and no deleted one returns.
TEST(DiskDatabaseRepair, ARebuiltRecordPageIndexTakesNoReleasedPage) {
    TNotesDatabase db;
    db.Connect();
    db.CreateNotes();
    db.Open();
    TNotesContent expect;
    db.Cursor->InBatchUpdate = true;
    for (std::int32_t id = 0; id < 500; ++id) {
        const std::string name = "n" + std::to_string(1000 + id);
        db.SetRecord(id, name, nullptr);
        ASSERT_TRUE(db.Table->InsertRecord(*db.Cursor));
        expect[id] = {name, {}};
    }
    db.Table->ApplyChanges(db.DiskSession.SessionID, false);
    db.Cursor->InBatchUpdate = false;
    const std::int64_t perPage = db.Table->DiskRecordManager()->MaxRecordsOnPage();
    ASSERT_LT(perPage * 3, 500);
    // Every record but those of the first and the last page goes, one commit
    // each: the pages between are released (the rebuild's new tree takes one
    // of them again; the other stays released, inside the file, with the last
    // record deleted from it).
    ASSERT_TRUE(db.Find(0));
    const std::int32_t first = db.Cursor->CurrentRecordID.PageNo;
    ASSERT_TRUE(db.Find(499));
    const std::int32_t last = db.Cursor->CurrentRecordID.PageNo;
    std::set<std::int32_t> released;
    for (std::int32_t id = 0; id < 500; ++id) {
        ASSERT_TRUE(db.Find(id));
        if (db.Cursor->CurrentRecordID.PageNo == first || db.Cursor->CurrentRecordID.PageNo == last) continue;
        released.insert(db.Cursor->CurrentRecordID.PageNo);
        ASSERT_TRUE(db.Table->DeleteRecord(*db.Cursor));
        expect.erase(id);
    }
    ASSERT_EQ(released.size(), 2u);
    for (const std::int32_t no : released)
        ASSERT_FALSE(db.Disk->DiskPageManager().FreeSpaceManager().GetPageUsageFromPFS(no));
    // A wrong count reaches the most-updated file with the next change (in
    // single-user mode, where the change does not read the file first).
    db.Disconnect();
    db.Connect(false);
    db.Open();
    db.Table->RecordManager()->RecordCount += 5;
    ASSERT_TRUE(db.Find(0));
    db.EditRecord("n0999", nullptr);
    ASSERT_TRUE(db.Table->UpdateRecord(*db.Cursor));
    expect[0].first = "n0999";
    db.Disconnect();

    db.Connect();
    db.Disk->SetSuppressDBHeaderErrors(true);
    db.Table->IsRepairing = true;
    db.Open();
    ExpectTable(db, expect);
    db.Disconnect();
    db.Connect();
    db.Open();
    ExpectTable(db, expect);
    db.Disconnect();
    const auto report = CheckDatabaseFile(db.Fs, "db");
    EXPECT_TRUE(report.Clean()) << Report(report);
}

// After the records that filled the end of the file are gone, truncation
// cuts the file after its last used page; every record left is intact, the
// file is clean, and a second truncation changes nothing.
TEST(DiskDatabaseCompact, TruncateCutsAfterTheLastUsedPageAndKeepsEveryRecord) {
    TNotesDatabase db(1024);
    db.Connect();
    db.CreateNotes();
    db.Open();
    TNotesContent keep;
    for (std::int32_t id = 1; id <= 3; ++id) {
        const Bytes b = PatternBytes(300, static_cast<std::uint32_t>(id));
        db.SetRecord(id, "keep" + std::to_string(id), &b);
        ASSERT_TRUE(db.Table->InsertRecord(*db.Cursor));
        keep[id] = {"keep" + std::to_string(id), b};
    }
    const Bytes huge = NoiseBytes(200000, 9);
    db.SetRecord(100, "huge", &huge);
    ASSERT_TRUE(db.Table->InsertRecord(*db.Cursor));
    const auto grown = static_cast<std::int64_t>(db.Fs.Contents("db").size());
    ASSERT_TRUE(db.Table->DeleteRecord(*db.Cursor));
    db.Disk->TruncateDatabase();
    const TCVXDBHeader& h = db.Disk->DiskPageManager().DBHeader();
    EXPECT_EQ(h.TotalPageCount, h.LastUsedPageNo + 1);
    const auto cut = static_cast<std::int64_t>(db.Fs.Contents("db").size());
    EXPECT_LT(cut, grown / 4);
    EXPECT_EQ(cut, db.Disk->DiskPageManager().GetPageOffset(h.TotalPageCount));
    db.Disk->TruncateDatabase();
    EXPECT_EQ(static_cast<std::int64_t>(db.Fs.Contents("db").size()), cut);
    ExpectTable(db, keep);
    db.Disconnect();

    db.Connect();
    db.Open();
    ExpectTable(db, keep);
    // The file grows again as needed.
    db.SetRecord(101, "again", &huge);
    ASSERT_TRUE(db.Table->InsertRecord(*db.Cursor));
    keep[101] = {"again", huge};
    ExpectTable(db, keep);
    db.Disconnect();
    const auto report = CheckDatabaseFile(db.Fs, "db");
    EXPECT_TRUE(report.Clean()) << Report(report);
}

// --- Volume -----------------------------------------------------------------------------------

// The BLOB of record i (every 40th record has one), sized through the
// classes: empty, one byte, the last shared size, the first chained one,
// and values of a few pages.
const Bytes* VolumeBlob(std::int32_t i, std::vector<Bytes>& Pool) {
    if (Pool.empty()) {
        const std::size_t sizes[] = {0, 1, 4031, 4032, 20000, 70000, 137};
        std::uint32_t seed = 1;
        for (std::size_t s : sizes) {
            Pool.push_back(seed % 2 ? NoiseBytes(s, seed) : PatternBytes(s, seed));
            ++seed;
        }
    }
    if (i % 40 != 0) return nullptr;
    return &Pool[static_cast<std::size_t>(i / 40) % Pool.size()];
}

// Distinct names of one length and of letters and digits only, so the
// index order is the byte order whatever the collation does with symbols.
std::string VolumeName(std::int32_t i, std::int32_t Round) {
    const std::string n = std::to_string((i * 7919) % 100003);
    return "r" + std::to_string(Round) + std::string(6 - n.size(), '0') + n;
}

// Inserts, then updates every 7th record (a new name; every 280th a new
// BLOB too) and deletes every 5th, committing every 2,000 changes; after
// reopening, every record, both indexes and every BLOB are as the changes
// left them and the checker finds the file clean.
TEST(DiskTableVolume, HundredThousandRecordsWithIndexesAndBlobsSurviveReopen) {
    TNotesDatabase db;
    db.Connect();
    db.CreateNotes(true);
    db.Open();
    const std::int32_t session = db.DiskSession.SessionID;
    std::vector<Bytes> pool;
    TNotesContent expect;
    db.Cursor->InBatchUpdate = true;
    std::int32_t pending = 0;
    auto commitEvery = [&] {
        if (++pending < 2000) return;
        db.Table->ApplyChanges(session, false);
        pending = 0;
    };
    for (std::int32_t i = 0; i < VolumeRecords; ++i) {
        const Bytes* b = VolumeBlob(i, pool);
        db.SetRecord(i, VolumeName(i, 0), b);
        ASSERT_TRUE(db.Table->InsertRecord(*db.Cursor)) << i;
        expect[i] = {VolumeName(i, 0), b ? *b : Bytes()};
        commitEvery();
    }
    // One pass in physical order: update or delete as the id says. A delete
    // leaves the cursor on its successor, which is read next.
    db.Cursor->FirstPosition = true;
    db.Cursor->LastPosition = false;
    bool advance = true;
    for (;;) {
        if (advance && db.Table->GetRecordBuffer(*db.Cursor, grmNext) != grrOK) break;
        if (!advance && db.Table->GetRecordBuffer(*db.Cursor, grmCurrent) != grrOK) break;
        advance = true;
        const std::int32_t id = db.IdOf();
        if (id % 5 == 0) {
            ASSERT_TRUE(db.Table->DeleteRecord(*db.Cursor)) << id;
            expect.erase(id);
            commitEvery();
            if (db.Cursor->FirstPosition) break;
            advance = false;
        } else if (id % 7 == 0) {
            const Bytes* b = id % 280 == 7 ? &pool[static_cast<std::size_t>(id) % pool.size()] : nullptr;
            db.EditRecord(VolumeName(id, 1), b);
            ASSERT_TRUE(db.Table->UpdateRecord(*db.Cursor)) << id;
            expect[id].first = VolumeName(id, 1);
            if (b) expect[id].second = *b;
            commitEvery();
        }
    }
    db.Table->ApplyChanges(session, false);
    db.Cursor->InBatchUpdate = false;
    EXPECT_EQ(db.Table->InternalGetRecordCount(*db.Cursor), static_cast<std::int64_t>(expect.size()));
    db.Disconnect();

    db.Connect();
    db.Open();
    ExpectTable(db, expect, true);
    db.Disconnect();
    const auto report = CheckDatabaseFile(db.Fs, "db");
    EXPECT_TRUE(report.Clean()) << Report(report);
}

// --- Crashes -------------------------------------------------------------------------------------

// Forty committed changes: inserts with BLOBs of every class, updates of
// names and BLOBs, deletes. Each completed change counts in Done; States[n]
// is the content after n changes.
void CrashScenario(TNotesDatabase& Db, std::int32_t& Done, std::vector<TNotesContent>* States,
                   const std::function<void()>& OnDone = {}) {
    TNotesContent content;
    if (States) States->assign(1, content);
    std::vector<Bytes> pool;
    auto completed = [&] {
        ++Done;
        if (States) States->push_back(content);
        if (OnDone) OnDone();
    };
    for (std::int32_t i = 0; i < 24; ++i) {
        const Bytes* b = VolumeBlob(i * 40, pool);
        Db.SetRecord(i, VolumeName(i, 0), b);
        content[i] = {VolumeName(i, 0), b ? *b : Bytes()};
        if (!Db.Table->InsertRecord(*Db.Cursor)) throw std::runtime_error("insert refused");
        completed();
    }
    for (std::int32_t i = 0; i < 24; i += 3) {
        if (!Db.Find(i)) throw std::runtime_error("record lost");
        const Bytes& b = pool[static_cast<std::size_t>(i + 1) % pool.size()];
        Db.EditRecord(VolumeName(i, 1), &b);
        content[i] = {VolumeName(i, 1), b};
        if (!Db.Table->UpdateRecord(*Db.Cursor)) throw std::runtime_error("update refused");
        completed();
    }
    for (std::int32_t i = 1; i < 24; i += 3) {
        if (!Db.Find(i)) throw std::runtime_error("record lost");
        content.erase(i);
        if (!Db.Table->DeleteRecord(*Db.Cursor)) throw std::runtime_error("delete refused");
        completed();
    }
}

// Every journal of a run of changes holds exactly the file's old bytes:
// each of its records equals what the file held at its place when the
// change began. The changes touch the head, record pages, BLOB pages, leaves
// and branches of two indexes (small pages split and merge), and the maps
// of pages freed and taken again; one change is rolled back. Opened for one
// user (allocations held in one pending change) and for several.
TEST(DiskTableJournal, EveryJournalRecordHoldsTheFilesOldBytes) {
    for (const bool multiUser : {false, true}) {
        SCOPED_TRACE(multiUser ? "several users" : "one user");
        TCVXMemoryFileSystem mem;
        disktest::TJournalWitness witness(mem, "db");
        TNotesDatabase db(1024, &witness);
        db.Connect(multiUser);
        db.CreateNotes(true);
        db.Open();
        const std::uint64_t fromMemory = TCVXDiskPageManager::PagesJournaledFromMemory;
        std::int32_t done = 0;
        CrashScenario(db, done, nullptr);
        const std::int32_t session = db.DiskSession.SessionID;
        std::vector<Bytes> pool;
        db.Cursor->InBatchUpdate = true;
        for (std::int32_t i = 100; i < 900; ++i) {
            db.SetRecord(i, VolumeName(i, 0), VolumeBlob(i, pool));
            ASSERT_TRUE(db.Table->InsertRecord(*db.Cursor)) << i;
            if (i % 200 == 0) db.Table->ApplyChanges(session, false);
        }
        db.Table->ApplyChanges(session, false);
        // Renames move index entries, deletes free record and index pages.
        for (const bool keep : {false, true}) {
            db.Cursor->FirstPosition = true;
            db.Cursor->LastPosition = false;
            bool advance = true;
            for (;;) {
                const auto mode = advance ? grmNext : grmCurrent;
                if (db.Table->GetRecordBuffer(*db.Cursor, mode) != grrOK) break;
                advance = true;
                const std::int32_t id = db.IdOf();
                if (id % 3 == 0) {
                    ASSERT_TRUE(db.Table->DeleteRecord(*db.Cursor)) << id;
                    if (db.Cursor->FirstPosition) break;
                    advance = false;
                } else if (id % 3 == 1) {
                    db.EditRecord(VolumeName(id, keep ? 2 : 1), nullptr);
                    ASSERT_TRUE(db.Table->UpdateRecord(*db.Cursor)) << id;
                }
            }
            if (keep)
                db.Table->ApplyChanges(session, false);
            else
                db.Table->CancelChanges(session, false);
        }
        db.Cursor->InBatchUpdate = false;
        db.Disconnect();
        // Alone on the file, the changed pages are journaled from the bytes
        // they had when the changes fetched them.
        if (multiUser)
            EXPECT_EQ(0u, TCVXDiskPageManager::PagesJournaledFromMemory - fromMemory);
        else
            EXPECT_GT(TCVXDiskPageManager::PagesJournaledFromMemory - fromMemory, 100u);
        EXPECT_GT(witness.Records, 200);
        EXPECT_TRUE(witness.Mismatches.empty()) << witness.Mismatches.size() << " records, the first "
                                                << witness.Mismatches.front();
        const auto report = CheckDatabaseFile(mem, "db");
        EXPECT_TRUE(report.Clean()) << Report(report);
    }
}

// The file system stops after write k of the changes (as when the process
// dies there), for a spread of k over all of them. Reopened, the table holds
// the content after the last change that completed or after the one in
// flight, never a mix; indexes and BLOBs agree; the checker finds it clean.
void CrashAtASpreadOfWrites(bool MultiUser) {
    std::vector<TNotesContent> states;
    std::int64_t writes = 0;
    {
        TNotesDatabase db;
        db.Connect(MultiUser);
        db.CreateNotes(true);
        db.Open();
        const std::int64_t start = db.Faults.Writes;
        std::int32_t done = 0;
        CrashScenario(db, done, &states);
        writes = db.Faults.Writes - start;
        db.Disconnect();
    }
    ASSERT_GT(writes, 100);
    const std::int64_t step = std::max<std::int64_t>(1, writes / (VK_SANITIZED ? 30 : 80));
    for (std::int64_t k = 1; k <= writes; k += step) {
        SCOPED_TRACE("crash after write " + std::to_string(k));
        TNotesDatabase db;
        db.Connect(MultiUser);
        db.CreateNotes(true);
        db.Open();
        db.Faults.CrashAfter = db.Faults.Writes + k;
        std::int32_t done = 0;
        try {
            CrashScenario(db, done, nullptr);
        } catch (const std::exception&) {
        }
        ASSERT_TRUE(db.Faults.Crashed());
        // The process is gone: its objects go without another word to the file.
        db.Cursor.reset();
        db.Disk.reset();
        db.Faults.CrashAfter = 0;

        db.Connect(MultiUser);
        db.Open();
        const TNotesContent found = db.ReadAll(u"");
        const bool before = found == states[static_cast<std::size_t>(done)];
        const bool after = static_cast<std::size_t>(done) + 1 < states.size() &&
                           found == states[static_cast<std::size_t>(done) + 1];
        EXPECT_TRUE(before || after) << done << " changes done, " << found.size() << " records found";
        ExpectTable(db, found, true);
        db.Disconnect();
        EXPECT_FALSE(db.Fs.Exists(TCVXJournal::JournalName("db")));
        const auto report = CheckDatabaseFile(db.Fs, "db");
        EXPECT_TRUE(report.Clean()) << Report(report);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(DiskTableCrash, EveryCommittedRecordSurvivesACrashAtAnyWrite) { CrashAtASpreadOfWrites(true); }

// Alone on the file, the changes journal their pages from the bytes kept when
// they fetched them, and hold back their allocations until the commit.
TEST(DiskTableCrash, OneUsersCommittedRecordsSurviveACrashAtAnyWrite) { CrashAtASpreadOfWrites(false); }

// The same changes by a child process on the real file system, killed with
// SIGKILL at a random moment; it reports every change it completed. The
// database then holds the content after the last reported change or after
// the one in flight, with intact indexes and BLOBs, in a clean file.
TEST(DiskTableCrash, AWriterKilledAtRandomMomentsKeepsEveryCommittedRecord) {
    std::vector<TNotesContent> states;
    {
        TNotesDatabase dry;
        dry.Connect();
        dry.CreateNotes(true);
        dry.Open();
        std::int32_t done = 0;
        CrashScenario(dry, done, &states);
        dry.Disconnect();
    }
    vktest::TTempDir dir("cvxtablekill");
    std::mt19937 random(4711);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(VK_SANITIZED ? 10 : 15);
    int rounds = 0;
    for (; rounds < 8 && std::chrono::steady_clock::now() < deadline; ++rounds) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        const auto name = dir.Path() / ("notes" + std::to_string(rounds) + ".cvx");
        {
            TNotesDatabase create(4096, &SystemFileSystem(), name);
            create.Connect();
            create.CreateNotes(true);
            create.Disconnect();
        }
        int pipeFds[2];
        ASSERT_EQ(0, pipe(pipeFds));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            try {
                TNotesDatabase db(4096, &SystemFileSystem(), name, false);
                db.Connect();
                db.Open();
                std::int32_t done = 0;
                CrashScenario(db, done, nullptr, [&] {
                    const char c = 'c';
                    if (write(pipeFds[1], &c, 1) != 1) _exit(2);
                });
            } catch (...) {
                _exit(3);
            }
            _exit(0);
        }
        close(pipeFds[1]);
        // The first change is in before the clock for the kill starts.
        char c = 0;
        ASSERT_EQ(1, read(pipeFds[0], &c, 1));
        std::int32_t reported = 1;
        usleep(static_cast<useconds_t>(random() % 300000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
        while (read(pipeFds[0], &c, 1) == 1) ++reported;
        close(pipeFds[0]);
        ASSERT_LT(static_cast<std::size_t>(reported), states.size());

        TNotesDatabase db(4096, &SystemFileSystem(), name, false);
        db.Connect();
        db.Open();
        const TNotesContent found = db.ReadAll(u"");
        const bool before = found == states[static_cast<std::size_t>(reported)];
        const bool after = static_cast<std::size_t>(reported) + 1 < states.size() &&
                           found == states[static_cast<std::size_t>(reported) + 1];
        EXPECT_TRUE(before || after) << reported << " changes reported, " << found.size() << " records found";
        ExpectTable(db, found, true);
        db.Disconnect();
        EXPECT_FALSE(std::filesystem::exists(TCVXJournal::JournalName(name)));
        const auto report = CheckDatabaseFile(SystemFileSystem(), name);
        EXPECT_TRUE(report.Clean()) << Report(report);
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(rounds, 1);
}

}  // namespace
