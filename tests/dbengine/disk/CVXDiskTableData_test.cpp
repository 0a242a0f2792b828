// The disk table data over a database in the in-memory file system: the
// layouts of the metadata and most-updated files, create and reopen, and
// record changes with indexes and BLOBs that survive closing the database.
#include "dbengine/disk/CVXDiskTableData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/disk/CVXDiskCheck.h"
#include "dbengine/core/CVXRecordBuffer.h"
#include "dbengine/pages/CVXLittleEndian.h"
#include "tests/common/Command.h"
#include "tests/dbengine/core/CoreTestSupport.h"
#include "tests/dbengine/disk/DiskSessionSupport.h"
#include "tests/dbengine/disk/DiskTestSupport.h"
#include "tests/dbengine/disk/DiskTableSupport.h"

namespace {

using namespace dbengine;
using coretest::AddField;
using coretest::NullRecord;
using storagetest::CodeOf;
using Bytes = std::vector<std::uint8_t>;

std::int32_t LE32(const std::uint8_t* p) { return static_cast<std::int32_t>(LoadLE32(p)); }

using disktest::PatternBytes;

class DiskTableData : public ::testing::Test, public disktest::TNotesDatabase {};

TEST_F(DiskTableData, FilesOfANewTable) {
    Connect();
    CreateNotes();
    Open();
    TCVXDiskPageManager& pm = Disk->DiskPageManager();
    const std::int32_t session = DiskSession.SessionID;

    // The most-updated file: 3 columns, 36 bytes, count 3 and zero values.
    TCVXInternalDBTransactedAccessFile updated(pm, ptTableMostUpdated);
    updated.OpenFile(Table->MostUpdatedFilePageNo());
    ASSERT_EQ(updated.GetSize(session), 36);
    ASSERT_EQ(MostUpdatedFileSize(3), 36);
    Bytes mu(36);
    updated.ReadFile(session, mu.data(), 36);
    EXPECT_EQ(LE32(mu.data()), 3);

    // The metadata file is zlib data that Python inflates to the definitions,
    // which end with the two page-index roots.
    TCVXInternalDBTransactedAccessFile meta(pm, ptTableMetaData);
    meta.OpenFile(Table->MetadataFilePageNo());
    const TCVXInternalFileHead head = meta.GetFileSize(session, true);
    EXPECT_EQ(head.Algorithm, acaZLIB);
    Bytes stored(static_cast<std::size_t>(InternalFileHeadSize + head.StoredSize));
    pm.ReadPageRegion(stored.data(), Table->MetadataFilePageNo(), pm.PageHeaderSize(),
                      static_cast<std::int32_t>(stored.size()));
    const std::string z(stored.begin() + InternalFileHeadSize, stored.end());
    const auto inflated = vktest::RunCommand(
        {"python3", "-c", "import sys,zlib;sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))"}, z);
    ASSERT_TRUE(inflated.Ok()) << inflated.Err;
    Bytes plain(static_cast<std::size_t>(head.UncompressedSize));
    meta.ReadFile(session, plain.data(), head.UncompressedSize);
    EXPECT_EQ(inflated.OutBytes(), plain);
    ASSERT_GE(plain.size(), 12u);
    EXPECT_EQ(LE32(plain.data()), 3);  // field count
    EXPECT_EQ(LE32(plain.data() + plain.size() - 8),
              Table->DiskRecordManager()->RecordPageIndex().RootPageNo());
    EXPECT_EQ(LE32(plain.data() + plain.size() - 4), Table->BlobManager()->BlobPageIndex().RootPageNo());
    EXPECT_NE(LE32(plain.data() + plain.size() - 4), -1);
    Disconnect();
}

TEST_F(DiskTableData, NoColumnsLeavesNoTable) {
    Connect();
    EXPECT_EQ(CodeOf([&] { Table->CreateTable(Cursor.get(), TCVXFieldDefs(), TCVXIndexDefs(), TCVXConstraintDefs()); }),
              20128);
    EXPECT_TRUE(Disk->GetTablesList().empty());
    Disconnect();
}

TEST_F(DiskTableData, BitNumbering) {
    Connect();
    CreateNotes();
    Open();
    const std::int64_t m = Table->DiskRecordManager()->MaxRecordsOnPage();
    EXPECT_EQ(Table->GetRecordBitmapSize(DiskSession.SessionID), 1);
    EXPECT_EQ(Table->RecordIDToBitNo({7, 3}), 7 * m + 3);
    EXPECT_EQ(Table->BitNoToRecordID(7 * m + 3), (TCVXPageItemID{7, 3}));
    SetRecord(1, "a", nullptr);
    ASSERT_TRUE(Table->InsertRecord(*Cursor));
    EXPECT_EQ(Table->GetRecordBitmapSize(DiskSession.SessionID), (Cursor->CurrentRecordID.PageNo + 1) * m);
    Disconnect();
}

// Inserts, updates and deletes with an index and BLOBs of every size class,
// then closes the database: after reopening, every record, the index order
// and every BLOB are as the changes left them.
TEST_F(DiskTableData, ChangesSurviveReopen) {
    Connect();
    CreateNotes();
    Open();
    disktest::TNotesContent expect;
    const std::size_t sizes[] = {0, 1, 4031, 4032, 300000};
    for (std::int32_t i = 0; i < 60; ++i) {
        const Bytes b = PatternBytes(sizes[i % 5], static_cast<std::uint32_t>(i + 1));
        const std::string name = "n" + std::to_string((i * 37) % 60);
        SetRecord(i, name, i % 7 == 3 ? nullptr : &b);
        ASSERT_TRUE(Table->InsertRecord(*Cursor)) << i;
        expect[i] = {name, i % 7 == 3 ? Bytes() : b};
    }
    EXPECT_EQ(ReadAll(), expect);
    // Update every third record: a new name and a new BLOB.
    Cursor->FirstPosition = true;
    Cursor->LastPosition = false;
    while (Table->GetRecordBuffer(*Cursor, grmNext) == grrOK) {
        const std::int32_t id = IdOf();
        if (id % 3 != 0) continue;
        const Bytes b = PatternBytes(sizes[(id + 2) % 5], static_cast<std::uint32_t>(id + 100));
        const std::string name = "u" + std::to_string(id);
        SetRecord(id, name, &b);
        ASSERT_TRUE(Table->UpdateRecord(*Cursor)) << id;
        expect[id] = {name, b};
    }
    // Delete every record with an id divisible by 4; a delete leaves the
    // cursor on the successor (not read), or on the prior at the end.
    Cursor->FirstPosition = true;
    Cursor->LastPosition = false;
    bool advance = true;
    for (;;) {
        if (advance && Table->GetRecordBuffer(*Cursor, grmNext) != grrOK) break;
        advance = true;
        const std::int32_t id = IdOf();
        if (id % 4 != 0) continue;
        ASSERT_TRUE(Table->DeleteRecord(*Cursor)) << id;
        expect.erase(id);
        if (Cursor->FirstPosition) break;
        ASSERT_EQ(Table->GetRecordBuffer(*Cursor, grmCurrent), grrOK);
        advance = false;
    }
    EXPECT_EQ(ReadAll(), expect);
    EXPECT_EQ(Table->InternalGetRecordCount(*Cursor), static_cast<std::int64_t>(expect.size()));
    Disconnect();

    Connect();
    Open();
    EXPECT_EQ(Table->InternalGetRecordCount(*Cursor), static_cast<std::int64_t>(expect.size()));
    EXPECT_EQ(ReadAll(), expect);
    std::vector<std::string> order;
    ReadAll(u"BYNAME", &order);
    std::vector<std::string> sorted;
    for (const auto& [id, v] : expect) sorted.push_back(v.first);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(order, sorted);
    Disconnect();
    const auto report = CheckDatabaseFile(Fs, "db");
    EXPECT_TRUE(report.Clean()) << (report.Errors.empty() ? "" : report.Errors.front());
}

// An insert whose commit fails after its BLOB, record and index entry were
// written leaves nothing of itself: no pending page change, the counters as
// before, and the next insert and a reopen see only the records stored.
TEST_F(DiskTableData, FailedInsertLeavesNothingBehind) {
    Connect();
    CreateNotes();
    Open();
    const Bytes big = PatternBytes(20000, 7), other = PatternBytes(50, 3);
    SetRecord(1, "same", &big);
    ASSERT_TRUE(Table->InsertRecord(*Cursor));
    const std::int32_t state = Table->RecordManager()->TableState;
    SetRecord(2, "same", &big);
    Faults.FailAt = Faults.Writes + 1;
    EXPECT_NE(CodeOf([&] { Table->InsertRecord(*Cursor); }), 0);
    Faults.FailAt = 0;
    EXPECT_FALSE(Disk->DiskPageManager().HasUncommittedPages());
    EXPECT_EQ(Table->RecordManager()->RecordCount, 1);
    EXPECT_EQ(Table->RecordManager()->TableState, state);
    SetRecord(3, "next", &other);
    ASSERT_TRUE(Table->InsertRecord(*Cursor));
    Disconnect();

    Connect();
    Open();
    disktest::TNotesContent expect{{1, {"same", big}}, {3, {"next", other}}};
    EXPECT_EQ(ReadAll(), expect);
    Disconnect();
    EXPECT_TRUE(CheckDatabaseFile(Fs, "db").Clean());
}

// The engine core reaches a stored table through the database object alone:
// FindOrCreateTableData makes a disk table object for it (whatever the
// letter case of the name), finds that object again, and a record written
// before the database was closed reads back through it. A closed database
// makes no table object, and none outlives the last session.
TEST_F(DiskTableData, OpenThroughTheDatabaseObject) {
    Connect();
    CreateNotes();
    Open();
    const Bytes b = PatternBytes(5000, 11);
    SetRecord(7, "seven", &b);
    ASSERT_TRUE(Table->InsertRecord(*Cursor));
    Close();
    Cursor.reset();
    Disk->DisconnectSession(DiskSession);
    // The last session's leaving frees the table objects with the files they use.
    EXPECT_TRUE(Disk->TableDataList().empty());
    Disk.reset();

    TCVXCursor closedCursor;
    closedCursor.TableName = u"Notes";
    TCVXDiskDatabaseData closed(Fs, "db");
    EXPECT_EQ(CodeOf([&] { closed.CreateTableData(closedCursor); }), 10459);
    EXPECT_TRUE(closed.TableDataList().empty());

    Disk = std::make_unique<TCVXDiskDatabaseData>(Faults, "db");
    Disk->ConnectSession(DiskSession);
    TCVXDatabaseData& core = *Disk;
    EXPECT_TRUE(core.TableExists(u"NOTES"));
    Cursor = std::make_unique<TCVXCursor>();
    Cursor->TableName = u"NOTES";
    Cursor->Session = &DiskSession;
    TCVXTableData& table = core.FindOrCreateTableData(*Cursor);
    Table = dynamic_cast<TCVXDiskTableData*>(&table);
    ASSERT_NE(Table, nullptr);
    EXPECT_EQ(&table.DatabaseData(), &core);
    EXPECT_EQ(table.PageManager(), core.PageManager());
    TCVXCursor other;
    other.TableName = u"notes";
    EXPECT_EQ(&core.FindOrCreateTableData(other), &table);
    EXPECT_EQ(core.TableDataList().size(), 1u);

    Open();
    Cursor->FirstPosition = true;
    Cursor->LastPosition = false;
    ASSERT_EQ(table.GetRecordBuffer(*Cursor, grmNext), grrOK);
    EXPECT_EQ(IdOf(), 7);
    EXPECT_EQ(NameOf(), "seven");
    EXPECT_EQ(BlobOf(), b);
    EXPECT_EQ(table.GetRecordBuffer(*Cursor, grmNext), grrEOF);
    Disconnect();
}

TEST_F(DiskTableData, ExclusiveOpenBesideAnotherCursor) {
    Connect();
    CreateNotes();
    Open();
    TCVXCursor second;
    second.TableName = u"Notes";
    second.Session = &DiskSession;
    second.Exclusive = true;
    EXPECT_EQ(CodeOf([&] { Table->OpenTable(second); }), 20242);
    EXPECT_EQ(Table->CursorList().size(), 1u);
    Disconnect();
}

TEST_F(DiskTableData, RenameAndDelete) {
    Connect();
    CreateNotes();
    Open();
    SetRecord(1, "a", nullptr);
    ASSERT_TRUE(Table->InsertRecord(*Cursor));
    Close();
    Table->RenameTable(u"Renamed", Cursor.get());
    EXPECT_EQ(Disk->GetTablesList(), std::vector<std::string>{"Renamed"});
    Cursor->TableName = u"Renamed";
    Open();
    EXPECT_EQ(Table->InternalGetRecordCount(*Cursor), 1);
    Close();
    Table->DeleteTable(Cursor.get(), false);
    EXPECT_TRUE(Disk->GetTablesList().empty());
    Disconnect();
    EXPECT_TRUE(CheckDatabaseFile(Fs, "db").Clean());
}

}  // namespace
