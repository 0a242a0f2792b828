// Crash safety of the database-level changes: creating a database, adding,
// renaming and removing a table in the table list, and committing a session's
// changes to a table file. For every write k the file system stops all I/O
// after write k, or fails write k alone; the database then opens, its table
// list is one of the states between the changes, and the checker, given every
// chain's first page, finds the file clean.
#include "dbengine/disk/CVXDiskDatabaseData.h"

#include <gtest/gtest.h>

#include <functional>

#include "dbengine/core/CVXCursor.h"
#include "dbengine/disk/CVXDiskCheck.h"
#include "dbengine/disk/CVXDiskTableData.h"
#include "dbengine/disk/CVXJournal.h"
#include "tests/dbengine/disk/DiskTestSupport.h"
#include "tests/dbengine/disk/DiskSessionSupport.h"

namespace {

using namespace dbengine;
using disktest::TDiskTestSession;
using TStep = std::function<void()>;
using TNames = std::vector<std::string>;

constexpr std::int32_t Sessions = 4;

std::vector<std::uint8_t> FilledBytes(std::int32_t Size, std::uint8_t Seed) {
    std::vector<std::uint8_t> b(static_cast<std::size_t>(Size));
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(Seed + i * 13);
    return b;
}

void Scenario(ICVXFileSystem& Fs, ICVXSleeper& Sleeper, const std::string& Password, const TStep& Step) {
    {
        TCVXDiskDatabaseData create(Fs, "db", Sleeper);
        create.FPassword = TCVXPassword(Password, craRijndael_256);
        create.FMaxSessionCount = Sessions;
        create.FPageSize = 1024;
        create.FPageCountInExtent = 4;
        create.CreateDatabase();
    }
    Step();
    TCVXDiskDatabaseData data(Fs, "db", Sleeper);
    data.FPassword = TCVXPassword(Password, craRijndael_256);
    TDiskTestSession session;
    data.ConnectSession(session);
    TCVXDiskPageManager& pm = data.DiskPageManager();

    // A table: its three files and its list item reach the file together.
    data.LockTables();
    TCVXInternalDBTransactedAccessFile meta(pm, ptTableMetaData), updated(pm, ptTableMostUpdated);
    meta.CreateFile(SystemSessionID);
    const auto metaBytes = FilledBytes(2500, 1);
    meta.WriteFile(SystemSessionID, metaBytes.data(), 2500);
    updated.CreateFile(SystemSessionID);
    TCVXTableLocksFile locks(pm);
    const std::int32_t locksStart = locks.CreateFile(Sessions);
    data.AddTableToList(1, "Notes", meta.StartPageNo(), updated.StartPageNo(), locksStart);
    data.UnlockTables();
    Step();

    // A session's commit grows a table file over several pages.
    const auto big = FilledBytes(3000, 7);
    updated.WriteFile(session.SessionID, big.data(), 3000);
    data.Commit(session.SessionID);
    Step();

    data.RenameTableInList("NOTES", "Journal");
    Step();

    // Shrinking releases the cut pages with the commit.
    updated.WriteFile(session.SessionID, big.data(), 10);
    data.Commit(session.SessionID, true);
    Step();

    meta.DeleteFile(SystemSessionID);
    updated.DeleteFile(SystemSessionID);
    TCVXTableLocksFile gone(pm);
    gone.DeleteFile(locksStart);
    data.RemoveTableFromList("Journal");
    Step();
    data.DisconnectSession(session);
}

void CheckReopened(TCVXMemoryFileSystem& Mem, const std::string& Password, const std::vector<TNames>& Lists) {
    if (!Mem.Exists("db")) return;  // the create never finished
    std::vector<std::int32_t> roots;
    {
        TCVXDiskDatabaseData data(Mem, "db");
        data.FPassword = TCVXPassword(Password, craRijndael_256);
        TDiskTestSession s;
        data.ConnectSession(s);
        const TNames names = data.GetTablesList();
        EXPECT_NE(Lists.end(), std::find(Lists.begin(), Lists.end(), names)) << names.size();
        roots = data.ChainRoots();
        data.DisconnectSession(s);
    }
    EXPECT_FALSE(Mem.Exists(TCVXJournal::JournalName("db")));
    const auto report = CheckDatabaseFile(Mem, "db", {Password, roots});
    EXPECT_TRUE(report.Clean()) << (report.Errors.empty() ? "" : report.Errors[0]);
}

void RunCrashLoop(const std::string& Password) {
    std::int64_t totalWrites = 0;
    {
        TCVXMemoryFileSystem mem;
        disktest::TFaultFileSystem fs(mem);
        disktest::TCountingSleeper sleeper;
        Scenario(fs, sleeper, Password, [] {});
        totalWrites = fs.Writes;
        EXPECT_EQ(0, sleeper.Calls);
    }
    ASSERT_GT(totalWrites, 20);
    const std::vector<TNames> lists{{}, {"Notes"}, {"Journal"}};
    for (int mode = 0; mode < 2; ++mode)
        for (std::int64_t k = 1; k <= totalWrites; ++k) {
            SCOPED_TRACE((mode == 0 ? "crash after write " : "failure of write ") + std::to_string(k));
            TCVXMemoryFileSystem mem;
            {
                disktest::TFaultFileSystem fs(mem);
                (mode == 0 ? fs.CrashAfter : fs.FailAt) = k;
                disktest::TCountingSleeper sleeper;
                try {
                    Scenario(fs, sleeper, Password, [] {});
                } catch (const std::exception&) {
                }
            }
            CheckReopened(mem, Password, lists);
            if (::testing::Test::HasFailure()) return;
        }
}

TEST(CVXDiskDatabaseData, CreateTableListChangesAndCommitsSurviveACrashAtEveryWrite) { RunCrashLoop(""); }

TEST(CVXDiskDatabaseData, EncryptedDatabaseSurvivesACrashAtEveryWrite) { RunCrashLoop("pw"); }

// The engine core sees the disk database through its own database object:
// the page store while the file is open, the stored table list, the session
// ids, and the last disconnection throwing away an open transaction.
TEST(CVXDiskDatabaseData, WorksAsTheEngineCoresDatabaseObject) {
    TCVXMemoryFileSystem mem;
    {
        TCVXDiskDatabaseData create(mem, "db");
        create.FMaxSessionCount = Sessions;
        create.CreateDatabase();
    }
    std::int32_t fileStart = -1;
    const auto kept = FilledBytes(10, 3);
    TCVXDiskDatabaseData disk(mem, "db");
    TCVXDatabaseData& data = disk;
    EXPECT_EQ(u"db", data.DatabaseName);
    EXPECT_EQ(nullptr, data.PageManager());
    {
        TDiskTestSession a, b;
        data.ConnectSession(a);
        data.ConnectSession(b);
        EXPECT_EQ(0, a.SessionID);
        EXPECT_EQ(1, b.SessionID);
        EXPECT_EQ(2u, data.SessionList().size());
        EXPECT_EQ(&disk.DiskPageManager(), data.PageManager());
        EXPECT_TRUE(data.MultiUser);
        EXPECT_FALSE(data.ReadOnly);
        EXPECT_FALSE(b.ReadOnly);

        // Stored tables count, though no table object is open.
        disk.AddTableToList(1, "Notes", 20, 21, 22);
        rtl::TStringList names;
        data.GetTablesList(names);
        EXPECT_EQ(std::vector<rtl::String>{u"Notes"}, names.Items());
        EXPECT_TRUE(data.TableExists(u"NOTES"));
        EXPECT_TRUE(data.TableDataList().empty());
        TCVXCursor cursor;
        cursor.TableName = u"Notes";
        TCVXTableData& table = data.CreateTableData(cursor);
        EXPECT_NE(nullptr, dynamic_cast<TCVXDiskTableData*>(&table));
        data.FreeTableData(&table);

        TCVXInternalDBTransactedAccessFile file(disk.DiskPageManager(), ptTableMetaData);
        file.CreateFile(a.SessionID);
        file.WriteFile(a.SessionID, kept.data(), 10);
        data.Commit(a.SessionID, true);
        fileStart = file.StartPageNo();
        EXPECT_NE(data.GetNewObjectId(), data.GetNewObjectId());

        const auto lost = FilledBytes(3000, 9);
        file.WriteFile(b.SessionID, lost.data(), 3000);
        b.InTransaction = true;
        data.DisconnectSession(a);
        EXPECT_NE(nullptr, data.PageManager());
        data.DisconnectSession(b);
        EXPECT_FALSE(b.InTransaction);
        EXPECT_EQ(nullptr, data.PageManager());
        EXPECT_TRUE(data.FreeIfNoSessionsConnected());
    }
    TDiskTestSession s;
    data.ConnectSession(s);
    TCVXInternalDBTransactedAccessFile file(disk.DiskPageManager(), ptTableMetaData);
    file.OpenFile(fileStart);
    ASSERT_EQ(10, file.GetSize(s.SessionID));
    std::vector<std::uint8_t> read(10);
    file.ReadFile(s.SessionID, read.data(), 10);
    EXPECT_EQ(kept, read);
    data.DisconnectSession(s);
}

// A program that opens a file another program holds for one user reads it
// read-only and may meet a commit of the holder in the middle of a statement:
// it compares the head's commit counter before and after. The counter moves
// with every commit and stays while none is made; a head that says a commit
// is being written is waited out, and one that stays so (its writer died in
// the middle) ends in an error instead of a wait without end.
TEST(CVXDiskDatabaseData, TheFallBackSeesTheHoldersCommitsInTheHead) {
    TCVXMemoryFileSystem mem;
    {
        TCVXDiskDatabaseData create(mem, "db");
        create.CreateDatabase();
    }
    disktest::TCountingSleeper sleeper;
    TCVXDiskDatabaseData holder(mem, "db"), reader(mem, "db", sleeper);
    coretest::TFakeSession h(-1, false), r(-1, false);
    holder.ConnectSession(h);
    EXPECT_FALSE(holder.FollowsOtherWriter());
    reader.ConnectSession(r);
    ASSERT_TRUE(reader.ReadOnly);
    ASSERT_TRUE(reader.FollowsOtherWriter());

    const std::int64_t first = reader.CommittedState();
    EXPECT_EQ(first, reader.CommittedState());
    TCVXInternalDBTransactedAccessFile file(holder.DiskPageManager(), ptTableMetaData);
    file.CreateFile(h.SessionID);
    const auto bytes = FilledBytes(3000, 5);
    file.WriteFile(h.SessionID, bytes.data(), 3000);
    holder.Commit(h.SessionID, true);
    const std::int64_t second = reader.CommittedState();
    EXPECT_NE(first, second);
    EXPECT_EQ(0, sleeper.Calls);

    // The head as a commit leaves it before its first page.
    TCVXDatabaseFile& held = holder.DiskPageManager().DatabaseFile();
    const std::int64_t at = holder.DiskPageManager().OffsetToDBHeader();
    std::uint8_t raw[DBHeaderSize];
    held.ReadBuffer(raw, 1, DBHeaderSize, at);
    TCVXDBHeader header = DecodeDBHeader(raw);
    header.WriteChangesState = WriteChangesInProgress;
    std::uint8_t underWay[DBHeaderSize];
    EncodeDBHeader(header, underWay);
    held.WriteBuffer(underWay, 1, DBHeaderSize, at);
    EXPECT_EQ(20213, disktest::CodeOf([&] { reader.CommittedState(); }));
    EXPECT_GT(sleeper.Calls, 100);
    EXPECT_LT(sleeper.Total, 60000) << "milliseconds waited";
    held.WriteBuffer(raw, 1, DBHeaderSize, at);
    EXPECT_EQ(second, reader.CommittedState());

    reader.DisconnectSession(r);
    holder.DisconnectSession(h);
}

}  // namespace
