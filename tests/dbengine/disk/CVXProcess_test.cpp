// The database file shared by processes over the real file system: byte locks
// exclude another process, object ids stay distinct across processes, and a
// writer killed with SIGKILL at random moments never leaves a mixed commit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "dbengine/disk/CVXDiskCheck.h"
#include "dbengine/disk/CVXDiskPageManager.h"
#include "dbengine/disk/CVXJournal.h"
#include "dbengine/disk/CVXSystemFile.h"
#include "tests/dbengine/disk/DiskTestSupport.h"

namespace {

using namespace dbengine;

constexpr int DataPages = 6;

void Open(TCVXDiskPageManager& M, const std::filesystem::path& Name, bool MultiUser = true) {
    bool readOnly = false, repair = false, multiUser = MultiUser;
    M.OpenDatabase(Name, TCVXPassword("pw", craRijndael_256), readOnly, repair, false, multiUser);
}

// With Spill, the writer opens the file for one user and adds SpillExtras
// new pages to each transaction, more than its spill threshold, so most of
// them reach the file before the commit.
constexpr int SpillExtras = 40;
constexpr int SpillThreshold = 8;

// One transaction of the writer: every counter gets V, the extra pages too;
// they go again in a second one.
void WriteRound(TCVXDiskPageManager& M, std::uint32_t V, bool Spill) {
    for (std::int32_t no = 2; no < 2 + DataPages; ++no) {
        TCVXPage* p = M.GetPage(0, no, ptTableRecord);
        std::memcpy(p->PageData(), &V, 4);
        p->SetIsDirty(true);
        M.PutPage(p);
    }
    // Allocation and release ride along, so the maps change too.
    std::vector<std::int32_t> extras;
    for (int i = 0; i < (Spill ? SpillExtras : 1); ++i) {
        TCVXPage* extra = M.AddPage(0, ptTableBlob);
        std::memcpy(extra->PageData(), &V, 4);
        extras.push_back(extra->PageNo());
        M.PutPage(extra);
    }
    M.ApplyChanges(0);
    for (std::int32_t no : extras) M.RemovePage(0, no);
    M.ApplyChanges(0);
}

// Pages 2.. hold one counter each; a commit writes the same value to all.
void CreateCounters(const std::filesystem::path& Name) {
    TCVXDiskPageManager m(SystemFileSystem());
    m.CreateAndOpenDatabase(Name, TCVXPassword("pw", craRijndael_256), 1024, 4);
    for (int i = 0; i < DataPages; ++i) m.PutPage(m.AddPage(0, ptTableRecord));
    m.ApplyChanges(0);
}

std::set<std::uint32_t> CounterValues(TCVXDiskPageManager& M) {
    std::set<std::uint32_t> values;
    for (std::int32_t no = 2; no < 2 + DataPages; ++no) {
        TCVXPage* p = M.GetPage(0, no, ptTableRecord);
        std::uint32_t v;
        std::memcpy(&v, p->PageData(), 4);
        values.insert(v);
        M.PutPage(p);
    }
    return values;
}

// Commits forever; tells the parent through Ready once its first commit is
// in the file (however slow the disk), so every round has one to keep.
[[noreturn]] void WriterLoop(const std::filesystem::path& Name, int Ready, bool Spill) {
    try {
        TCVXDiskPageManager m(SystemFileSystem());
        if (Spill) m.SetSpillThreshold(SpillThreshold);
        Open(m, Name, !Spill);
        bool told = false;
        for (std::uint32_t v = *CounterValues(m).begin() + 1;; ++v) {
            WriteRound(m, v, Spill);
            if (!told) {
                const char c = 'r';
                if (write(Ready, &c, 1) != 1) _exit(2);
                told = true;
            }
        }
    } catch (...) {
    }
    _exit(3);
}

// A writer of a database shared by processes (false), and one that has it
// to itself and spills pages before its commits (true).
class CVXProcessKill : public ::testing::TestWithParam<bool> {};

TEST_P(CVXProcessKill, AWriterKilledAtRandomMomentsNeverLeavesAMixedCommit) {
    const bool spill = GetParam();
    vktest::TTempDir dir("cvxkill");
    const auto name = dir.Path() / "db.cvx";
    CreateCounters(name);
    if (spill) {
        // The writer's transactions do spill.
        TCVXDiskPageManager m(SystemFileSystem());
        m.SetSpillThreshold(SpillThreshold);
        Open(m, name, false);
        for (int i = 0; i < SpillExtras; ++i) m.PutPage(m.AddPage(0, ptTableBlob));
        EXPECT_GT(m.SpilledPageCount(0), SpillExtras / 2);
        m.CancelChanges(0);
    }
    std::mt19937 random(12345);
    std::uint32_t lastSeen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 25 && std::chrono::steady_clock::now() < deadline; ++round) {
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) WriterLoop(name, ready[1], spill);
        char c = 0;
        ASSERT_EQ(1, read(ready[0], &c, 1));
        close(ready[0]);
        close(ready[1]);
        usleep(random() % 40000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;
        TCVXDiskPageManager m(SystemFileSystem());
        Open(m, name);
        const auto values = CounterValues(m);
        ASSERT_EQ(1u, values.size()) << "round " << round << ": a commit was only partly written";
        EXPECT_GE(*values.begin(), lastSeen);
        lastSeen = *values.begin();
        m.CloseDatabase();
        EXPECT_FALSE(std::filesystem::exists(TCVXJournal::JournalName(name)));
        const auto report = CheckDatabaseFile(SystemFileSystem(), name, {"pw", {}});
        ASSERT_TRUE(report.Clean()) << report.Errors[0];
    }
    EXPECT_GT(lastSeen, 0u) << "no commit ever completed";
}

INSTANTIATE_TEST_SUITE_P(Writers, CVXProcessKill, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& I) { return I.param ? "Spilling" : "Shared"; });

TEST(CVXProcess, ByteLocksAndObjectIdsAcrossProcesses) {
    vktest::TTempDir dir("cvxlock");
    const auto name = dir.Path() / "db.cvx";
    CreateCounters(name);
    int toParent[2], toChild[2];
    ASSERT_EQ(0, pipe(toParent));
    ASSERT_EQ(0, pipe(toChild));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TCVXDiskPageManager m(SystemFileSystem());
        Open(m, name);
        std::int32_t ids[100];
        for (auto& id : ids) id = m.GetNextObjectID();
        char c = 0;
        if (read(toChild[0], &c, 1) != 1) _exit(2);  // the parent has opened the file
        const bool locked = m.LockDBHeader() && m.LockTables();
        c = locked ? 'L' : 'x';
        if (write(toParent[1], &c, 1) != 1 || write(toParent[1], ids, sizeof ids) != sizeof ids) _exit(2);
        if (read(toChild[0], &c, 1) != 1) _exit(2);
        _exit(0);
    }
    TCVXDiskPageManager m(SystemFileSystem());
    Open(m, name);
    std::set<std::int32_t> ids;
    for (int i = 0; i < 100; ++i) ids.insert(m.GetNextObjectID());
    char c = 'g';
    ASSERT_EQ(1, write(toChild[1], &c, 1));
    ASSERT_EQ(1, read(toParent[0], &c, 1));
    EXPECT_EQ('L', c);
    std::int32_t childIds[100];
    ASSERT_EQ(static_cast<ssize_t>(sizeof childIds), read(toParent[0], childIds, sizeof childIds));
    for (std::int32_t id : childIds) ids.insert(id);
    EXPECT_EQ(200u, ids.size()) << "object ids handed out twice";
    EXPECT_FALSE(m.LockDBHeader());
    EXPECT_FALSE(m.LockTables());
    EXPECT_TRUE(m.DatabaseFile().IsByteLocked(360));
    EXPECT_TRUE(m.LockFreeSpaceManager()) << "the other lock bytes stay free";
    c = 'q';
    ASSERT_EQ(1, write(toChild[1], &c, 1));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(m.LockDBHeader()) << "the dead process's locks are gone";
    EXPECT_TRUE(m.LockTables());
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

// Share modes between processes: a child holds the file open in one mode, the
// parent tries another; once the child is killed, every mode opens.
TEST(CVXProcess, ShareModesHoldAcrossProcessesAndDieWithTheHolder) {
    vktest::TTempDir dir("cvxshare");
    const auto name = dir.Path() / "db.cvx";
    CreateCounters(name);
    struct TCase {
        TCVXAccessMode HolderAccess;
        TCVXShareMode Holder;
        TCVXAccessMode OtherAccess;
        TCVXShareMode Other;
        bool Opens;
    };
    const TCase cases[] = {
        {amReadWrite, smExclusive, amReadWrite, smExclusive, false},
        {amReadWrite, smExclusive, amReadWrite, smShareDenyNone, false},
        {amReadWrite, smExclusive, amReadOnly, smShareDenyNone, false},
        {amReadWrite, smShareDenyNone, amReadWrite, smExclusive, false},
        {amReadOnly, smShareDenyNone, amReadWrite, smExclusive, false},
        {amReadWrite, smShareDenyNone, amReadWrite, smShareDenyNone, true},
        {amReadOnly, smShareDenyNone, amReadWrite, smShareDenyNone, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "holder " << int(c.HolderAccess) << "/" << int(c.Holder) << ", other "
                                        << int(c.OtherAccess) << "/" << int(c.Other));
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(30);  // never outlives a parent that failed to kill it
            char r = 'x';
            try {
                TCVXDatabaseFile f(SystemFileSystem());
                f.OpenFile(name, c.HolderAccess, c.Holder);
                r = 'r';
                if (write(ready[1], &r, 1) != 1) _exit(2);
                for (;;) pause();
            } catch (...) {
            }
            if (write(ready[1], &r, 1) != 1) _exit(2);
            _exit(3);
        }
        char r = 0;
        ASSERT_EQ(1, read(ready[0], &r, 1));
        close(ready[0]);
        close(ready[1]);
        EXPECT_EQ('r', r) << "the holder could not open the file";
        TCVXDatabaseFile other(SystemFileSystem());
        std::string message;
        const int code = disktest::CodeOf([&] { other.OpenFile(name, c.OtherAccess, c.Other); }, &message);
        EXPECT_EQ(c.Opens ? 0 : 30364, code) << message;
        EXPECT_EQ(c.Opens, other.IsOpened());
        if (other.IsOpened()) other.CloseFile();
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(0, disktest::CodeOf([&] { other.OpenFile(name, c.OtherAccess, c.Other); }))
            << "the dead holder's share lock is gone";
        if (other.IsOpened()) other.CloseFile();
    }
}

}  // namespace
