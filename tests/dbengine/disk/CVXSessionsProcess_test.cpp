// Connections between two processes over the real file system: session ids
// are distinct, single-user mode excludes the other process (which falls back
// to read-only), a killed process's slot is free again only once it is dead,
// and table locks exclude the other process; a read-only fall-back writes nothing;
// a single-user connection over a table of slots on two pages takes all or none.
#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dbengine/disk/CVXDiskDatabaseData.h"
#include "dbengine/disk/CVXSystemFile.h"
#include "dbengine/disk/CVXSystemFiles.h"
#include "dbengine/storage/CVXExcept.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/storage/StorageTestSupport.h"
#include "tests/dbengine/disk/DiskSessionSupport.h"

namespace {

using namespace dbengine;
using disktest::TDiskTestSession;

constexpr std::int32_t ProcessSessions = 3;

void Create(const std::filesystem::path& Name, std::int32_t Slots = ProcessSessions) {
    TCVXDiskDatabaseData data(SystemFileSystem(), Name);
    data.FMaxSessionCount = static_cast<std::uint32_t>(Slots);
    data.CreateDatabase();
}

// The connection-slot table of an open database, for taking slots by hand.
TCVXInternalDBDirectAccessFile SlotTable(TCVXDiskDatabaseData& Data) {
    TCVXSystemDirectory dir(Data.DiskPageManager());
    dir.LoadDirectory();
    TCVXInternalDBDirectAccessFile slots(Data.DiskPageManager(), ptActiveSessionList);
    slots.OpenFile(dir.GetFileFirstPageNo(dbftActiveSessionsList));
    return slots;
}

// A child that connects (multi- or single-user), reports its session id and,
// when asked, takes S on the table whose locks file starts at the page it
// reads; then waits to be told to quit or to be killed. With MoveToSlot set,
// a multi-user child trades its own slot for that one before it reports.
struct TChild {
    pid_t Pid = -1;
    std::int32_t MoveToSlot = -1;
    int ToParent[2] = {-1, -1};
    int ToChild[2] = {-1, -1};

    void Start(const std::filesystem::path& Name, bool MultiUser) {
        ASSERT_EQ(0, pipe(ToParent));
        ASSERT_EQ(0, pipe(ToChild));
        Pid = fork();
        ASSERT_GE(Pid, 0);
        if (Pid == 0) Run(Name, MultiUser);
    }
    [[noreturn]] void Run(const std::filesystem::path& Name, bool MultiUser) {
        try {
            TCVXDiskDatabaseData data(SystemFileSystem(), Name);
            TDiskTestSession s;
            s.MultiUser = MultiUser;
            data.ConnectSession(s);
            std::int32_t id = s.SessionID;
            if (MoveToSlot >= 0) {
                TCVXInternalDBDirectAccessFile slots = SlotTable(data);
                if (!slots.LockByte(MoveToSlot) || !slots.UnlockByte(id)) _exit(4);
                id = s.SessionID = MoveToSlot;
            }
            if (write(ToParent[1], &id, sizeof id) != sizeof id) _exit(2);
            std::int32_t command = 0;
            while (read(ToChild[0], &command, sizeof command) == sizeof command && command >= 0) {
                TCVXTableLocksFile locks(data.DiskPageManager());
                locks.OpenFile(command);
                const std::int32_t granted = data.TableLockManager().LockTable(s.SessionID, ltS, locks, 1, 10);
                if (write(ToParent[1], &granted, sizeof granted) != sizeof granted) _exit(2);
            }
            data.DisconnectSession(s);
            _exit(0);
        } catch (...) {
        }
        _exit(3);
    }
    std::int32_t Read() {
        std::int32_t v = -99;
        EXPECT_EQ(static_cast<ssize_t>(sizeof v), read(ToParent[0], &v, sizeof v));
        return v;
    }
    void Send(std::int32_t v) { EXPECT_EQ(static_cast<ssize_t>(sizeof v), write(ToChild[1], &v, sizeof v)); }
    int Finish(bool Kill) {
        if (Kill)
            kill(Pid, SIGKILL);
        else
            Send(-1);
        int status = 0;
        waitpid(Pid, &status, 0);
        for (int fd : {ToParent[0], ToParent[1], ToChild[0], ToChild[1]}) close(fd);
        return status;
    }
};

TEST(CVXSessionsProcess, SessionIdsAndAKilledProcessSlot) {
    vktest::TTempDir dir("cvxsess");
    const auto name = dir.Path() / "db.cvx";
    Create(name);
    TChild child;
    child.Start(name, true);
    ASSERT_EQ(0, child.Read());

    TCVXDiskDatabaseData data(SystemFileSystem(), name);
    TDiskTestSession a, b;
    data.ConnectSession(a);
    EXPECT_EQ(1, a.SessionID) << "slot 0 belongs to the other process";
    EXPECT_EQ(2, data.GetDBFileConnectionsCount());
    {
        TCVXDiskDatabaseData single(SystemFileSystem(), name);
        TDiskTestSession s;
        s.MultiUser = false;
        single.ConnectSession(s);
        EXPECT_TRUE(single.ReadOnly) << "others are connected: single-user gives read-only";
        single.DisconnectSession(s);
    }
    // A table: the child's S lock keeps our RW away.
    data.LockTables();
    TCVXTableLocksFile locks(data.DiskPageManager());
    const std::int32_t start = locks.CreateFile(ProcessSessions);
    data.AddTableToList(1, "T", -1, -1, start);
    data.UnlockTables();
    locks.OpenFile(start);
    child.Send(start);
    EXPECT_EQ(1, child.Read());
    EXPECT_FALSE(data.TableLockManager().LockTable(a.SessionID, ltRW, locks, 1, 10));
    EXPECT_TRUE(data.TableLockManager().LockTable(a.SessionID, ltSIRW, locks, 1, 10));

    const int status = child.Finish(true);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(data.TableLockManager().LockTable(a.SessionID, ltRW, locks, 1, 10)) << "the dead process's S is gone";
    EXPECT_EQ(1, data.GetDBFileConnectionsCount());
    data.ConnectSession(b);
    EXPECT_EQ(0, b.SessionID) << "the killed process's slot is reused";
    EXPECT_TRUE(data.TableLockManager().UnlockTable(a.SessionID, ltRW, locks));
    EXPECT_TRUE(data.TableLockManager().UnlockTable(a.SessionID, ltSIRW, locks));
    data.DisconnectSession(a);
    data.DisconnectSession(b);
}

// A new database at Name, held in single-user mode by a child process.
void StartSingleUserHolder(const std::filesystem::path& Name, TChild& Child) {
    Create(Name);
    Child.Start(Name, false);
    ASSERT_EQ(0, Child.Read());
}

TEST(CVXSessionsProcess, SingleUserExcludesTheOtherProcess) {
    vktest::TTempDir dir("cvxsingle");
    const auto name = dir.Path() / "db.cvx";
    TChild child;
    ASSERT_NO_FATAL_FAILURE(StartSingleUserHolder(name, child));

    TCVXDiskDatabaseData multi(SystemFileSystem(), name);
    TDiskTestSession m;
    std::int32_t code = 0;
    try {
        multi.ConnectSession(m);
    } catch (const ECVXException& e) {
        code = e.NativeError();
    }
    EXPECT_EQ(20094, code);
    TCVXDiskDatabaseData single(SystemFileSystem(), name);
    TDiskTestSession s;
    s.MultiUser = false;
    single.ConnectSession(s);
    EXPECT_TRUE(single.ReadOnly);
    EXPECT_EQ(ProcessSessions, single.GetDBFileConnectionsCount()) << "every connection byte is held";
    single.DisconnectSession(s);

    const int status = child.Finish(false);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    multi.ConnectSession(m);
    EXPECT_EQ(0, m.SessionID);
    multi.DisconnectSession(m);
}

std::vector<char> FileBytes(const std::filesystem::path& Name) {
    std::ifstream in(Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CVXSessionsProcess, AReadOnlyFallBackRefusesToCommitAndWritesNothing) {
    vktest::TTempDir dir("cvxreadonly");
    const auto name = dir.Path() / "db.cvx";
    TChild child;
    ASSERT_NO_FATAL_FAILURE(StartSingleUserHolder(name, child));

    TCVXDiskDatabaseData single(SystemFileSystem(), name);
    TDiskTestSession s;
    s.MultiUser = false;
    single.ConnectSession(s);
    ASSERT_TRUE(single.ReadOnly);
    const std::vector<char> before = FileBytes(name);

    // A change in the session's pages: it may be rolled back, never committed.
    TCVXDiskPageManager& pm = single.DiskPageManager();
    TCVXPage* page = pm.GetPage(s.SessionID, SystemDirectoryPageNo, 255);
    page->PageData()[0] ^= 0xFF;
    page->SetIsDirty(true);
    pm.PutPage(page);
    std::string message;
    EXPECT_EQ(30454, storagetest::CodeOf([&] { single.Commit(s.SessionID, true); }, &message));
    EXPECT_NE(message.find("read-only"), std::string::npos) << message;
    EXPECT_EQ(30454, storagetest::CodeOf([&] { single.AddTableToList(7, "T", -1, -1, -1); }));
    EXPECT_EQ(30454, storagetest::CodeOf([&] { single.RemoveTableFromList("T"); }));
    EXPECT_EQ(30454, storagetest::CodeOf([&] { single.RenameTableInList("T", "U"); }));
    single.Rollback(s.SessionID);
    single.DisconnectSession(s);
    EXPECT_EQ(before, FileBytes(name)) << "the other process's single-user database is untouched";

    const int status = child.Finish(false);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The slot table on more than one page: each page's part is locked as one
// range, and a refusal on a later page lets go of the earlier ones.
TEST(CVXSessionsProcess, SingleUserTakesEverySlotOnEveryPageOrNone) {
    constexpr std::int32_t Slots = 6000;
    vktest::TTempDir dir("cvxpages");
    const auto name = dir.Path() / "db.cvx";
    Create(name, Slots);
    {
        TCVXDiskDatabaseData probe(SystemFileSystem(), name);
        TDiskTestSession p;
        probe.ConnectSession(p);
        ASSERT_GT(SlotTable(probe).FilePages().size(), 1u);
        probe.DisconnectSession(p);
    }
    {
        TChild holder;
        holder.Start(name, false);
        ASSERT_EQ(0, holder.Read());
        TCVXDiskDatabaseData multi(SystemFileSystem(), name);
        TDiskTestSession m;
        EXPECT_EQ(20094, storagetest::CodeOf([&] { multi.ConnectSession(m); })) << "no slot on any page is free";
        TCVXDiskDatabaseData single(SystemFileSystem(), name);
        TDiskTestSession s;
        s.MultiUser = false;
        single.ConnectSession(s);
        EXPECT_TRUE(single.ReadOnly);
        EXPECT_EQ(Slots, single.GetDBFileConnectionsCount());
        single.DisconnectSession(s);
        const int status = holder.Finish(false);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The other process holds one slot on the last page only.
    TChild other;
    other.MoveToSlot = Slots - 1;
    other.Start(name, true);
    ASSERT_EQ(Slots - 1, other.Read());
    TCVXDiskDatabaseData single(SystemFileSystem(), name);
    TDiskTestSession s;
    s.MultiUser = false;
    single.ConnectSession(s);
    EXPECT_TRUE(single.ReadOnly) << "another process is connected";
    TCVXDiskDatabaseData multi(SystemFileSystem(), name);
    TDiskTestSession m;
    multi.ConnectSession(m);
    EXPECT_EQ(0, m.SessionID) << "the refused single-user connection let go of the first page's slots";
    EXPECT_EQ(2, multi.GetDBFileConnectionsCount());
    multi.DisconnectSession(m);
    single.DisconnectSession(s);
    const int status = other.Finish(false);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
