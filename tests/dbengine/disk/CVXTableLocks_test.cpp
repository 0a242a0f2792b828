// Table and record locks: the compatibility matrix through a real locks file,
// the lock manager's grants, covering locks, releases and waits (on a clock
// and sleeper that do not wait), and a commit that cannot get its locks.
#include "dbengine/disk/CVXTableLocks.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dbengine/disk/CVXDiskDatabaseData.h"
#include "tests/dbengine/disk/DiskTestSupport.h"
#include "tests/dbengine/disk/DiskSessionSupport.h"

namespace {

using namespace dbengine;
using disktest::TDiskTestSession;
using disktest::CodeOf;

// Time that moves only when somebody sleeps.
class TFakeTime : public ICVXSleeper, public ICVXLockClock {
public:
    // Moves the clock by exactly the time asked and counts the call, so a test can check both how
    // often and how long the lock manager waited.
    void Sleep(std::int32_t Milliseconds) override {
        ++Sleeps;
        Now += Milliseconds;
    }
    std::int64_t TickCount() override { return Now; }
    std::int64_t Now = 1000;
    int Sleeps = 0;
};

// Gives the highest value of the range, which makes random waits exact: Random(50) is 49. A zero
// range gives 0, since Range - 1 would wrap around in the unsigned type.
class TFixedRandom : public ICVXRandomSource {
public:
    std::uint32_t Random(std::uint32_t Range) override { return Range == 0 ? 0 : Range - 1; }
};

// Sizes both the database and each locks file, so the valid session ids are 0 to 3 and
// LockSessions itself is the first id out of range.
constexpr std::int32_t LockSessions = 4;

class TableLocksTest : public ::testing::Test {
protected:
    // The database has to exist in Fs before Data connects, and Data's page manager then serves
    // both locks files. The tests use id 0 for the session connected here.
    void SetUp() override {
        TCVXDiskDatabaseData create(Fs, "db");
        create.FMaxSessionCount = LockSessions;
        create.CreateDatabase();
        Data.ConnectSession(Session);
        Table = NewLocksFile();
        Other = NewLocksFile();
    }
    void TearDown() override { Data.DisconnectSession(Session); }

    // Creates a locks file and opens it at the start page that CreateFile returned. The new pages
    // are applied under the system session before the file is opened. Each call gives a separate
    // file, so Table and Other stand for two tables.
    std::unique_ptr<TCVXTableLocksFile> NewLocksFile() {
        auto f = std::make_unique<TCVXTableLocksFile>(Data.DiskPageManager());
        const std::int32_t start = f->CreateFile(LockSessions);
        Data.DiskPageManager().ApplyChanges(SystemSessionID);
        f->OpenFile(start);
        return f;
    }

    // The order of these members matters: Data keeps to Fs, Time and Random, which must be
    // constructed before it, and the locks files are built on Data's page manager, so they are
    // declared after it and destroyed first.
    TCVXMemoryFileSystem Fs;
    TFakeTime Time;
    TFixedRandom Random;
    // Time is passed both as the sleeper and as the clock, so a sleep is what makes a timeout
    // pass.
    TCVXDiskDatabaseData Data{Fs, "db", Time, Time, Random};
    TDiskTestSession Session;
    std::unique_ptr<TCVXTableLocksFile> Table, Other;
    TCVXDatabaseTableLockManager& Locks() { return Data.TableLockManager(); }
};

// Rows: held; columns: requested; IS S SIRW XIRW RW U X.
constexpr int Matrix[7][7] = {
    {1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 0, 1, 0}, {1, 1, 1, 0, 1, 1, 0}, {1, 1, 0, 0, 0, 1, 0},
    {1, 0, 1, 0, 0, 1, 0}, {1, 1, 1, 1, 1, 1, 0}, {0, 0, 0, 0, 0, 0, 0},
};

TEST(CVXLockTypes, CompatibilityAndCovering) {
    // The casts from int need the lock types to be numbered in the order of the matrix, from IS as
    // 0 to X as 6.
    for (int h = 0; h < 7; ++h)
        for (int r = 0; r < 7; ++r)
            EXPECT_EQ(Matrix[h][r] == 1, IsLockCompatible(TCVXLockType(h), TCVXLockType(r))) << h << "," << r;
    for (int t = 0; t < 7; ++t) EXPECT_TRUE(LockCovers(ltX, TCVXLockType(t)));
    EXPECT_TRUE(LockCovers(ltRW, ltS));
    EXPECT_TRUE(LockCovers(ltXIRW, ltSIRW));
    EXPECT_TRUE(LockCovers(ltS, ltIS));
    // Covering runs one way only: a weaker lock does not stand in for a stronger one.
    EXPECT_FALSE(LockCovers(ltS, ltRW));
    EXPECT_FALSE(LockCovers(ltSIRW, ltXIRW));
    EXPECT_FALSE(LockCovers(ltIS, ltX));
}

// Session 0 holds one type, session 1 asks for another, through the file.
TEST_F(TableLocksTest, TheMatrixDecidesBetweenSessions) {
    // Two different records, so that U against U tests only whether two sessions may hold record
    // locks in one table at once. The matrix allows it.
    const TCVXPageItemID held{5, 1}, asked{6, 2};
    // U is a record lock and goes through LockRecord; the other types are table locks. A single
    // attempt is made, so a refused table lock returns without a sleep.
    auto take = [&](std::int32_t s, int t, const TCVXPageItemID& r) {
        return t == ltU ? Locks().LockRecord(s, *Table, r, 1, 10)
                        : Locks().LockTable(s, TCVXLockType(t), *Table, 1, 10);
    };
    auto release = [&](std::int32_t s, int t, const TCVXPageItemID& r) {
        return t == ltU ? Locks().UnlockRecord(s, *Table, r) : Locks().UnlockTable(s, TCVXLockType(t), *Table);
    };
    for (int h = 0; h < 7; ++h)
        for (int r = 0; r < 7; ++r) {
            SCOPED_TRACE(std::to_string(h) + " held, " + std::to_string(r) + " asked");
            // Each pair must start with no locks held, which is why both sessions are checked to
            // be empty at the end of the round: a lock left over would decide the next pair.
            ASSERT_TRUE(take(0, h, held));
            const bool granted = take(1, r, asked);
            EXPECT_EQ(Matrix[h][r] == 1, granted);
            if (granted) {
                EXPECT_TRUE(release(1, r, asked));
            }
            EXPECT_TRUE(release(0, h, held));
            EXPECT_TRUE(Locks().SessionLocks(0).Items().empty());
            EXPECT_TRUE(Locks().SessionLocks(1).Items().empty());
        }
    // The matrix refuses XIRW against another session's SIRW; the last argument lifts that one
    // refusal.
    ASSERT_TRUE(Locks().LockTable(0, ltSIRW, *Table, 1, 10));
    EXPECT_TRUE(Locks().LockTable(1, ltXIRW, *Table, 1, 10, false, true)) << "XIRW after SIRW when allowed";
}

TEST_F(TableLocksTest, GrantsCountsAndCoveringLocks) {
    ASSERT_TRUE(Locks().LockTable(0, ltSIRW, *Table, 1, 10));
    // SIRW is not counted like S below: the same session is refused a second one.
    EXPECT_FALSE(Locks().LockTable(0, ltSIRW, *Table, 1, 10)) << "SIRW twice";
    ASSERT_TRUE(Locks().LockTable(0, ltRW, *Table, 1, 10));
    // S is covered by RW: granted without a byte of its own.
    ASSERT_TRUE(Locks().LockTable(0, ltS, *Table, 1, 10));
    EXPECT_FALSE(Table->IsTableLockedByAnyOtherSession(1, ltS));
    // Session 0 holds nothing on Other that covers S, so this grant takes a byte that session 1
    // can see.
    ASSERT_TRUE(Locks().LockTable(0, ltS, *Other, 1, 10));
    EXPECT_TRUE(Other->IsTableLockedByAnyOtherSession(1, ltS));
    // A second grant of a held type only counts.
    ASSERT_TRUE(Locks().LockTable(0, ltS, *Other, 1, 10));
    // Two grants need two releases: the first lowers the count and leaves the byte, the second
    // frees it. A third raises 20202, unless the last argument is true, when it is accepted.
    EXPECT_TRUE(Locks().UnlockTable(0, ltS, *Other));
    EXPECT_TRUE(Other->IsTableLockedByAnyOtherSession(1, ltS));
    EXPECT_TRUE(Locks().UnlockTable(0, ltS, *Other));
    EXPECT_FALSE(Other->IsTableLockedByAnyOtherSession(1, ltS));
    EXPECT_EQ(20202, CodeOf([&] { Locks().UnlockTable(0, ltS, *Other); }));
    EXPECT_TRUE(Locks().UnlockTable(0, ltS, *Other, true));
    // The covered S has no byte but is still on the session's list, so it needs its own release.
    for (TCVXLockType t : {ltS, ltRW, ltSIRW}) EXPECT_TRUE(Locks().UnlockTable(0, t, *Table));
    EXPECT_TRUE(Locks().SessionLocks(0).Items().empty());
}

TEST_F(TableLocksTest, ReleasingAStrongLockGivesTheWeakerOnesTheirBytes) {
    ASSERT_TRUE(Locks().LockTable(0, ltS, *Table, 1, 10));
    ASSERT_TRUE(Locks().LockTable(0, ltIS, *Table, 1, 10));
    // S covers IS, so the IS grant has no byte yet.
    EXPECT_FALSE(Table->IsTableLockedByAnyOtherSession(1, ltIS));
    ASSERT_TRUE(Locks().UnlockTable(0, ltS, *Table));
    EXPECT_TRUE(Table->IsTableLockedByAnyOtherSession(1, ltIS)) << "the IS byte is locked before S goes";
    EXPECT_FALSE(Table->IsTableLockedByAnyOtherSession(1, ltS));
    // The IS that remains is enough to keep X from another session.
    EXPECT_FALSE(Locks().LockTable(1, ltX, *Table, 1, 10));
    ASSERT_TRUE(Locks().UnlockTable(0, ltIS, *Table));
    // X holds the mutex: every other request fails; its own are covered.
    ASSERT_TRUE(Locks().LockTable(0, ltX, *Table, 1, 10));
    ASSERT_TRUE(Locks().LockTable(0, ltRW, *Table, 1, 10));
    EXPECT_TRUE(Locks().LockRecord(0, *Table, {1, 1}, 1, 10));
    EXPECT_FALSE(Locks().LockTable(1, ltIS, *Table, 1, 10));
    ASSERT_TRUE(Locks().UnlockTable(0, ltX, *Table));
    EXPECT_TRUE(Table->IsTableLockedByAnyOtherSession(1, ltRW)) << "RW got its byte when X went";
    EXPECT_TRUE(Locks().UnlockTable(0, ltRW, *Table));
    EXPECT_TRUE(Locks().UnlockRecord(0, *Table, {1, 1}));
}

TEST_F(TableLocksTest, SessionIdsOutsideTheFileAreRefused) {
    EXPECT_EQ(20200, CodeOf([&] { Table->LockTable(LockSessions, ltS); }));
    EXPECT_EQ(20200, CodeOf([&] { Locks().LockTable(LockSessions, ltS, *Table, 1, 10); }));
    // The file refuses X even when nobody holds a lock; X is granted through the lock manager.
    EXPECT_FALSE(Table->LockTable(0, ltX));
    TCVXTableLocksFile closed(Data.DiskPageManager());
    EXPECT_EQ(10489, CodeOf([&] { closed.LockTable(0, ltS); }));
    EXPECT_EQ(10483, CodeOf([&] { closed.StartPageNo(); }));
}

TEST_F(TableLocksTest, RecordLocksWaitOnTheClockAndGoWithUnlock) {
    const TCVXPageItemID a{10, 3}, b{10, 4};
    ASSERT_TRUE(Locks().LockRecord(0, *Table, a, 5, 10));
    // Record b is free, as session 1 gets it next; session 0 is refused because it already holds
    // a.
    EXPECT_FALSE(Locks().LockRecord(0, *Table, b, 5, 10)) << "one record lock per session and table";
    ASSERT_TRUE(Locks().LockRecord(1, *Table, b, 5, 10));
    EXPECT_TRUE(Locks().IsRecordLocked(2, *Table, a));
    // A session's own lock does not count as locked for itself.
    EXPECT_FALSE(Locks().IsRecordLocked(0, *Table, a));
    const std::int64_t before = Time.Now;
    EXPECT_FALSE(Locks().LockRecord(2, *Table, a, 5, 10));
    EXPECT_EQ(50, Time.Now - before) << "waits DelayMS x TryCount in all";
    ASSERT_TRUE(Locks().UnlockRecord(0, *Table, a));
    EXPECT_TRUE(Locks().LockRecord(2, *Table, a, 5, 10));
    // Releasing a record lock the session does not hold returns false, where an unheld table lock
    // raises an error.
    EXPECT_FALSE(Locks().UnlockRecord(3, *Table, a));
    EXPECT_TRUE(Locks().UnlockRecord(1, *Table, b));
    EXPECT_TRUE(Locks().UnlockRecord(2, *Table, a));
}

TEST_F(TableLocksTest, TableWaitsAreRandomHalvesOfTheDelay) {
    ASSERT_TRUE(Locks().LockTable(0, ltRW, *Table, 1, 10));
    const int sleeps = Time.Sleeps;
    const std::int64_t before = Time.Now;
    // Five attempts have four waits between them. With a delay of 100 each wait is Random(50) + 50
    // = 49 + 50 = 99, so the clock moves by 396.
    EXPECT_FALSE(Locks().LockTable(1, ltS, *Table, 5, 100));
    EXPECT_EQ(4, Time.Sleeps - sleeps);
    EXPECT_EQ(4 * (49 + 50), Time.Now - before) << "Random(D/2) + D/2 between attempts";
    EXPECT_TRUE(Locks().LockTable(1, ltSIRW, *Table, 1, 10));
    EXPECT_TRUE(Locks().UnlockTable(0, ltRW, *Table));
    EXPECT_TRUE(Locks().UnlockTable(1, ltSIRW, *Table));
}

// A commit needs RW on every table the session changed (it holds XIRW);
// another session's S stops it before anything is written.
TEST_F(TableLocksTest, CommitTakesTheLocksOfModifiedTablesFirst) {
    TDiskTestSession second;
    Data.ConnectSession(second);
    ASSERT_EQ(1, second.SessionID);
    ASSERT_TRUE(Locks().LockTable(1, ltS, *Table, 1, 10));
    // XIRW is granted beside the other session's S; the conflict comes only with the RW that the
    // commit asks for.
    ASSERT_TRUE(Locks().LockTable(0, ltXIRW, *Table, 1, 10));
    TCVXPage* page = Data.DiskPageManager().AddPage(0, ptTableRecord);
    std::memset(page->PageData(), 0x5C, static_cast<std::size_t>(page->PageDataSize()));
    // The number is read while the page is still held, before PutPage gives it back.
    const std::int32_t no = page->PageNo();
    Data.DiskPageManager().PutPage(page);
    const auto before = Fs.Contents("db");
    const int sleeps = Time.Sleeps;
    EXPECT_EQ(20233, CodeOf([&] { Data.Commit(0); }));
    EXPECT_EQ(before, Fs.Contents("db")) << "nothing written";
    EXPECT_EQ(899, Time.Sleeps - sleeps) << "900 attempts";
    // The failed commit leaves no RW behind but keeps XIRW, so the session can commit again once S
    // is released.
    EXPECT_FALSE(Locks().SessionLocks(0).LockExists(ltRW, Table->StartPageNo()));
    EXPECT_TRUE(Locks().SessionLocks(0).LockExists(ltXIRW, Table->StartPageNo()));

    ASSERT_TRUE(Locks().UnlockTable(1, ltS, *Table));
    Data.Commit(0, true);
    const auto after = Fs.Contents("db");
    // Byte 40 of the page's 4096-byte slot, counted after the file head, must hold the fill value
    // written above.
    EXPECT_EQ(0x5C, after[static_cast<std::size_t>(DiskHeadSize + no * 4096 + 40)]);
    EXPECT_TRUE(Locks().SessionLocks(0).Items().empty()) << "the transaction's locks are cleared";
    EXPECT_FALSE(Table->IsTableLockedByAnyOtherSession(1, ltRW));
    Data.DisconnectSession(second);
}

TEST_F(TableLocksTest, ClearingTransactionLocksKeepsRecordTablesReadable) {
    ASSERT_TRUE(Locks().LockTable(0, ltXIRW, *Table, 1, 10));
    ASSERT_TRUE(Locks().LockRecord(0, *Other, {1, 1}, 1, 10));
    // Adds RW to the table held with XIRW, as a commit does before it writes.
    ASSERT_TRUE(Locks().AddRWLocksBeforeCommit(0));
    EXPECT_TRUE(Table->IsTableLockedByAnyOtherSession(1, ltRW));
    ASSERT_TRUE(Locks().ClearTransactionLocks(0));
    EXPECT_FALSE(Table->IsTableLockedByAnyOtherSession(1, ltRW));
    EXPECT_FALSE(Table->IsTableLockedByAnyOtherSession(1, ltXIRW));
    EXPECT_TRUE(Other->IsTableLockedByAnyOtherSession(1, ltSIRW));
    EXPECT_TRUE(Locks().UnlockRecord(0, *Other, {1, 1}));
    // After the clear, SIRW on Other outlives the record lock and needs its own release.
    EXPECT_TRUE(Locks().UnlockTable(0, ltSIRW, *Other));
    Locks().CheckNoLocks(0);
}

}  // namespace
