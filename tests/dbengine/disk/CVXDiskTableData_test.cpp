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

namespace {

using namespace dbengine;
using coretest::AddField;
using coretest::NullRecord;
using storagetest::CodeOf;
using Bytes = std::vector<std::uint8_t>;

std::int32_t LE32(const std::uint8_t* p) { return static_cast<std::int32_t>(LoadLE32(p)); }

Bytes Blob(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * seed) >> 3);
    return b;
}

class DiskTableData : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InstallBTreeIndexFactory(); }

    void SetUp() override {
        TCVXDiskDatabaseData create(Fs, "db");
        create.FMaxSessionCount = 4;
        create.CreateDatabase();
    }

    // Connects, makes the table object through the database object and a cursor over it.
    void Connect(bool MultiUser = true) {
        Disk = std::make_unique<TCVXDiskDatabaseData>(Faults, "db");
        DiskSession.MultiUser = MultiUser;
        Disk->ConnectSession(DiskSession);
        Cursor = std::make_unique<TCVXCursor>();
        Cursor->TableName = u"Notes";
        Cursor->Session = &DiskSession;
        Table = static_cast<TCVXDiskTableData*>(&Disk->FindOrCreateTableData(*Cursor));
    }
    void Disconnect() {
        if (Cursor && Cursor->IsOpen) Close();
        Cursor.reset();
        Disk->DisconnectSession(DiskSession);
        Disk.reset();
    }
    void Open() {
        Table->OpenTable(*Cursor);
        Cursor->IsOpen = true;
        Cursor->FieldDefs.Assign(Table->FieldManager()->FieldDefs());
        Cursor->IndexDefs.Assign(Table->IndexManager()->IndexDefs());
        Table->InitCursorRecordSize(*Cursor);
        Cursor->BookmarkOffset = Cursor->RecordSize;
        Cursor->RecordBufferSize = Cursor->RecordSize + 7;
        Current.assign(static_cast<std::size_t>(Cursor->RecordBufferSize), 0);
        Cursor->CurrentRecordBuffer = Current.data();
    }
    void Close() {
        Table->CloseTable(*Cursor);
        Cursor->IsOpen = false;
    }
    // ID INTEGER, NAME VARCHAR(20), DATA BLOB (zlib) with an index on NAME.
    void CreateNotes() {
        TCVXFieldDefs fields;
        AddField(fields, "ID", aftInteger);
        AddField(fields, "NAME", aftString, 20);
        TCVXFieldDef& blob = AddField(fields, "DATA", aftBlob);
        blob.BLOBCompressionAlgorithm = acaZLIB;
        blob.BLOBCompressionMode = 1;
        TCVXIndexDefs indexes;
        TCVXIndexDef& byName = indexes.AddCreated();
        byName.SetName("BYNAME");
        rtl::TStringList names, dirs, cases;
        names.Add(u"NAME");
        dirs.Add(u"ASC");
        cases.Add(u"CASE");
        byName.AssignByNames(names, dirs, cases);
        Table->CreateTable(Cursor.get(), fields, indexes, TCVXConstraintDefs());
    }
    const TCVXFieldDefs& Fields() const { return Table->FieldManager()->FieldDefs(); }
    void SetRecord(std::int32_t Id, const std::string& Name, const Bytes* Blob) {
        auto r = NullRecord(Fields(), Cursor->RecordBufferSize - Fields().GetMemoryRecordBufferSize());
        std::memcpy(Current.data(), r.data(), r.size());
        SetFieldNull(Current.data(), 0, false);
        std::memcpy(Current.data() + Fields().GetDef(0).MemoryOffset, &Id, 4);
        SetFieldNull(Current.data(), 1, false);
        std::memcpy(Current.data() + Fields().GetDef(1).MemoryOffset, Name.c_str(), Name.size() + 1);
        if (Blob) {
            auto stream = Table->InternalCreateBlobStream(*Cursor, true, 2, bomWrite);
            stream->Write(Blob->data(), static_cast<std::int64_t>(Blob->size()));
            Table->WriteBLOBFieldToRecordBuffer(*Cursor, 2, *stream);
        }
    }
    std::int32_t IdOf() const {
        std::int32_t v;
        std::memcpy(&v, Current.data() + Fields().GetDef(0).MemoryOffset, 4);
        return v;
    }
    std::string NameOf() const {
        return reinterpret_cast<const char*>(Current.data() + Fields().GetDef(1).MemoryOffset);
    }
    Bytes BlobOf() {
        if (IsFieldNull(Current.data(), 2)) return {};
        auto stream = Table->InternalCreateBlobStream(*Cursor, false, 2, bomRead);
        Bytes b(static_cast<std::size_t>(stream->Size()));
        stream->Read(b.data(), static_cast<std::int64_t>(b.size()));
        return b;
    }
    // Every record in the current order: id -> (name, blob).
    std::map<std::int32_t, std::pair<std::string, Bytes>> ReadAll(std::vector<std::string>* Order = nullptr) {
        std::map<std::int32_t, std::pair<std::string, Bytes>> all;
        Cursor->FirstPosition = true;
        Cursor->LastPosition = false;
        while (Table->GetRecordBuffer(*Cursor, grmNext) == grrOK) {
            all[IdOf()] = {NameOf(), BlobOf()};
            if (Order) Order->push_back(NameOf());
        }
        return all;
    }

    TCVXMemoryFileSystem Fs;
    disktest::TFaultFileSystem Faults{Fs};
    std::unique_ptr<TCVXDiskDatabaseData> Disk;
    disktest::TDiskTestSession DiskSession;
    std::unique_ptr<TCVXCursor> Cursor;
    TCVXDiskTableData* Table = nullptr;
    Bytes Current;
};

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
    std::map<std::int32_t, std::pair<std::string, Bytes>> expect;
    const std::size_t sizes[] = {0, 1, 4031, 4032, 300000};
    for (std::int32_t i = 0; i < 60; ++i) {
        const Bytes b = Blob(sizes[i % 5], static_cast<std::uint32_t>(i + 1));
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
        const Bytes b = Blob(sizes[(id + 2) % 5], static_cast<std::uint32_t>(id + 100));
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
    Cursor->SetIndexName(u"BYNAME");
    std::vector<std::string> order;
    ReadAll(&order);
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
    const Bytes big = Blob(20000, 7), other = Blob(50, 3);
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
    std::map<std::int32_t, std::pair<std::string, Bytes>> expect{{1, {"same", big}}, {3, {"next", other}}};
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
    const Bytes b = Blob(5000, 11);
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
