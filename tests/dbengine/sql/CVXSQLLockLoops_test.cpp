// The waits of SQL statements for a table another session holds, on a
// multi-user disk file with a second session (its own database object, so
// its locks meet ours through the file's byte locks as another process's
// would): a query tries 900 times, waiting 100 ms after each failed try,
// then fails with 20225; UPDATE makes up to 15 attempts of 1125 lock tries
// 80 ms apart (20223), waiting 100 ms between attempts; DELETE makes one
// such attempt. Every wait goes to a counting sleeper, so nothing sleeps and
// the exact tries and waits are checked, as is the statement that succeeds
// when the other session lets go midway.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/disk/CVXDiskDatabaseData.h"
#include "dbengine/disk/CVXSystemFile.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/local/CVXStartup.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/sql/CVXSQLStatements.h"
#include "dbengine/sql/CVXSelect.h"
#include "dbengine/storage/CVXExcept.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"

namespace dbengine {
namespace {

// Counts the waits (in milliseconds) instead of sleeping; OnWait runs after
// each with the number of waits so far.
class TCountingSleeper : public ICVXSleeper {
public:
    void Sleep(std::int32_t Milliseconds) override {
        Waits.push_back(Milliseconds);
        if (OnWait) OnWait(Waits.size());
    }
    std::vector<std::int32_t> Waits;
    std::function<void(std::size_t)> OnWait;
};

// The system's files, except that while Armed no byte lock can be let go.
class TUnlockFaultFile : public sqltest::TOverFile {
public:
    TUnlockFaultFile(std::unique_ptr<ICVXFile> File, const bool& Armed) : TOverFile(std::move(File)), FArmed(Armed) {}
    bool UnlockByte(std::int64_t Offset) override { return !FArmed && FFile->UnlockByte(Offset); }

private:
    const bool& FArmed;
};

class TUnlockFaultFileSystem : public sqltest::TOverSystemFileSystem {
public:
    std::unique_ptr<ICVXFile> Open(const std::filesystem::path& FileName, TCVXOpenMode Mode, int& Error) override {
        std::unique_ptr<ICVXFile> file = SystemFileSystem().Open(FileName, Mode, Error);
        return file ? std::make_unique<TUnlockFaultFile>(std::move(file), Armed) : nullptr;
    }
    bool Armed = false;
};

class TTestDiskFactory : public ICVXDiskDatabaseFactory {
public:
    std::unique_ptr<ICVXDiskDatabase> NewDiskDatabase(const TCVXDiskDatabaseSettings& Settings) override {
        // Start-up's disk database object, but its own short waits (between the
        // tries of one table lock, for the locks file) go to a sleeper of the
        // test, and its files can be told to fail to let go of a lock.
        return dbengine::NewDiskDatabase(Settings, Files, EngineSleeper);
    }
    TCountingSleeper EngineSleeper;
    TUnlockFaultFileSystem Files;
};

class SQLLockLoops : public ::testing::Test {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        FSavedFactory = DiskDatabaseFactory();
        SetDiskDatabaseFactory(&Factory);
        SetQueryLockSleeper(&Statement);
        SetUpdateSleeper(&Statement);

        Db = std::make_unique<TCVXDatabase>();
        Db->SetDatabaseName(u"notes");
        Db->SetDatabaseFileName((Dir.Path() / "notes.cvx").u16string());
        Db->CreateDatabase();
        Db->MultiUser = true;
        Db->Open();
        Exec(u"CREATE TABLE t (id INTEGER, qty INTEGER); INSERT INTO t VALUES (1, 10), (2, 20), (3, 30)");
        Exec(u"CREATE TABLE t2 (id INTEGER); INSERT INTO t2 VALUES (2), (3)");
        Exec(u"CREATE TABLE t3 (id INTEGER); INSERT INTO t3 VALUES (3)");

        // The other session: its own database object on the same file.
        Second.SetSessionName(u"Second");
        Second.Open();
        Other = std::make_unique<TCVXDatabase>();
        Other->SetSessionName(u"Second");
        Other->SetDatabaseName(u"other");
        Other->SetDatabaseFileName((Dir.Path() / "notes.cvx").u16string());
        Other->MultiUser = true;
        Other->Open();
        for (const char16_t* name : {u"t", u"t2", u"t3"}) {
            auto table = std::make_unique<TCVXTable>();
            table->SetSessionName(u"Second");
            table->SetDatabaseName(u"other");
            table->SetTableName(name);
            table->Open();
            OtherTables.push_back(std::move(table));
        }
    }
    void TearDown() override {
        Statement.OnWait = nullptr;
        Factory.EngineSleeper.OnWait = nullptr;
        Release();
        OtherTables.clear();
        Other.reset();
        Db.reset();
        SetQueryLockSleeper(nullptr);
        SetUpdateSleeper(nullptr);
        SetDiskDatabaseFactory(FSavedFactory);
        SetQueryStatementFactory(nullptr);
    }

    // The other session takes Lock on table No (0: t, 1: t2, 2: t3).
    void Hold(int No, TCVXLockType Lock) {
        Release();
        ASSERT_TRUE(OtherTables[No]->Handle()->LockTable(Lock, 1, 0, true));
        FHeld = No;
        FHeldLock = Lock;
    }
    void Release() {
        if (FHeld < 0) return;
        EXPECT_TRUE(OtherTables[FHeld]->Handle()->UnlockTable(FHeldLock, false));
        FHeld = -1;
    }
    // Lets go of the other session's lock after the N-th wait of the statement.
    void ReleaseAfterWait(std::size_t N) {
        Statement.OnWait = [this, N](std::size_t Count) {
            if (Count == N) Release();
        };
    }
    // A table that a reader can open cannot be held against a query's lock
    // (reading takes the same lock): the other session holds t2 while the
    // query opens its tables, and moves over to t once the query waits for t2.
    void HoldAgainstAQuery() {
        Hold(1, ltRW);
        Factory.EngineSleeper.OnWait = [this](std::size_t) {
            Factory.EngineSleeper.OnWait = nullptr;
            Hold(0, ltRW);
        };
        Statement.Waits.clear();
    }
    std::int64_t Exec(const std::u16string& Sql) { return sqltest::Exec(u"notes", Sql); }
    std::string Error(const std::u16string& Sql) {
        return sqltest::ErrorOf([&] { Exec(Sql); });
    }
    int QueryRows(const std::u16string& Sql) {
        TCVXQuery q;
        q.SetDatabaseName(u"notes");
        q.SetSQL(Sql);
        q.Open();
        int n = 0;
        for (q.First(); !q.Eof(); q.Next()) ++n;
        return n;
    }
    std::vector<std::string> Rows() {
        Release();
        TCVXTable t;
        t.SetDatabaseName(u"notes");
        t.SetTableName(u"t");
        t.Open();
        std::vector<std::string> rows;
        for (t.First(); !t.Eof(); t.Next())
            rows.push_back(rtl::U8(t.Fields()[0].AsString() + u"|" + t.Fields()[1].AsString()));
        return rows;
    }
    // Count waits of Ms each, as one run of the list.
    static std::vector<std::int32_t> Waits(std::size_t Count, std::int32_t Ms) {
        return std::vector<std::int32_t>(Count, Ms);
    }
    static std::vector<std::int32_t> Then(std::vector<std::int32_t> A, const std::vector<std::int32_t>& B) {
        A.insert(A.end(), B.begin(), B.end());
        return A;
    }

    TTestDiskFactory Factory;
    TCountingSleeper Statement;
    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"sqllockloops"};
    TCVXSession Second;
    std::unique_ptr<TCVXDatabase> Db, Other;
    std::vector<std::unique_ptr<TCVXTable>> OtherTables;
    ICVXDiskDatabaseFactory* FSavedFactory = nullptr;
    int FHeld = -1;
    TCVXLockType FHeldLock = ltIS;
};

constexpr char16_t kJoin[] = u"SELECT t.id FROM t, t2 WHERE t.id = t2.id";

TEST_F(SQLLockLoops, AQueryTries900TimesThenTheTableIsLocked) {
    HoldAgainstAQuery();
    EXPECT_EQ(Error(kJoin), "Table is locked - Native error: 20225");
    EXPECT_EQ(Statement.Waits, Waits(kQueryLockAttempts, 100));
    EXPECT_EQ(kQueryLockAttempts, 900);
}

TEST_F(SQLLockLoops, AQueryRunsOnceTheOtherSessionLetsGo) {
    HoldAgainstAQuery();
    ReleaseAfterWait(7);
    EXPECT_EQ(QueryRows(kJoin), 2);
    EXPECT_EQ(Statement.Waits, Waits(7, 100)) << "eight tries, a wait after each of the seven that failed";
}

// A try that fails after the query locked its first tables lets those go
// again; when that fails the query ends at once with 20226.
TEST_F(SQLLockLoops, ALockTheQueryCannotLetGoEndsIt) {
    // The other session holds t3 while the query opens its tables, then t2;
    // while the query waits between its two tries for t2, the file stops
    // letting go of locks, so t's lock, taken first, cannot be released.
    Hold(2, ltRW);
    Factory.EngineSleeper.OnWait = [this](std::size_t Count) {
        if (Count == 1) Hold(1, ltRW);
        if (Count == 2) Factory.Files.Armed = true;
    };
    Statement.Waits.clear();
    EXPECT_EQ(Error(u"SELECT t.id FROM t, t2, t3 WHERE t.id = t2.id AND t2.id = t3.id"),
              "Cannot unlock table - Native error: 20226");
    EXPECT_TRUE(Statement.Waits.empty()) << "the query ends at its first try";
    // The locks the file kept go with this session's database.
    Factory.Files.Armed = false;
    Factory.EngineSleeper.OnWait = nullptr;
    Db.reset();
}

// UPDATE and DELETE read their rows first (a shared lock of the other
// session allows that), then wait for the lock to change them.
TEST_F(SQLLockLoops, AnUpdateMakes15AttemptsOf1125TriesThenTheTableIsLocked) {
    Hold(0, ltS);
    Statement.Waits.clear();
    EXPECT_EQ(Error(u"UPDATE t SET qty = qty + 1"), "Table is locked - Native error: 20223");
    std::vector<std::int32_t> expected;
    for (int attempt = 1; attempt <= kUpdateAttempts; ++attempt) {
        expected = Then(expected, Waits(1125, 80));
        if (attempt < kUpdateAttempts) expected.push_back(100);
    }
    EXPECT_EQ(Statement.Waits, expected);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1|10", "2|20", "3|30"}));
}

TEST_F(SQLLockLoops, AnUpdateChangesEachRowOnceWhenTheLockComesInALaterAttempt) {
    Hold(0, ltS);
    Statement.Waits.clear();
    // The first attempt runs out of tries; the other session lets go during the second.
    ReleaseAfterWait(1125 + 1 + 4);
    EXPECT_EQ(Exec(u"UPDATE t SET qty = qty + 1"), 3);
    EXPECT_EQ(Statement.Waits, Then(Then(Waits(1125, 80), {100}), Waits(4, 80)));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1|11", "2|21", "3|31"}));
}

TEST_F(SQLLockLoops, ADeleteMakesOneAttemptOf1125Tries) {
    Hold(0, ltS);
    Statement.Waits.clear();
    EXPECT_EQ(Error(u"DELETE FROM t WHERE id > 1"), "Table is locked - Native error: 20223");
    EXPECT_EQ(Statement.Waits, Waits(1125, 80));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1|10", "2|20", "3|30"}));

    Hold(0, ltS);
    Statement.Waits.clear();
    ReleaseAfterWait(3);
    EXPECT_EQ(Exec(u"DELETE FROM t WHERE id > 1"), 2);
    EXPECT_EQ(Statement.Waits, Waits(3, 80));
    EXPECT_EQ(Rows(), std::vector<std::string>{"1|10"});
}

// The same wait with the code INSERT ... SELECT reports, taken on a table
// the caller opened itself.
TEST_F(SQLLockLoops, TheLockOfAChangeReportsTheCallersCode) {
    TCVXTable t;
    t.SetDatabaseName(u"notes");
    t.SetTableName(u"t");
    t.Open();
    Hold(0, ltS);
    Statement.Waits.clear();
    try {
        LockTableForChange(*t.Handle(), 20224, false);
        ADD_FAILURE() << "the lock was granted";
    } catch (const ECVXException& e) {
        EXPECT_EQ(e.NativeError(), 20224);
        EXPECT_EQ(std::string(e.what()), "Table is locked - Native error: 20224");
    }
    EXPECT_EQ(Statement.Waits, Waits(kChangeLockAttempts, kChangeLockDelay));
    ReleaseAfterWait(2);
    Statement.Waits.clear();
    LockTableForChange(*t.Handle(), 20224, false);
    EXPECT_EQ(Statement.Waits, Waits(2, 80));
    EXPECT_TRUE(t.Handle()->UnlockTable(ltRW, false));
}

// A prepared one-row INSERT on a file that another session shares: the
// other session's rows, put in between the runs through its own table, stay
// beside the statement's, and the statement's rows are seen by the other
// session's table at once. (A table of a shared file is opened at every run.)
TEST_F(SQLLockLoops, AKeptInsertMeetsTheOtherSessionsRowsAtEveryRun) {
    TCVXQuery kept;
    kept.SetDatabaseName(u"notes");
    kept.SetSQL(u"INSERT INTO t VALUES (:i, :q)");
    kept.Prepare();
    TCVXTable& other = *OtherTables[0];
    const auto otherCount = [&] {
        other.Refresh();
        int n = 0;
        for (other.First(); !other.Eof(); other.Next()) ++n;
        return n;
    };
    std::vector<std::string> expected = {"1|10", "2|20", "3|30"};
    for (int id = 4; id <= 12; id += 2) {
        kept.ParamByName(u"i").SetAsInteger(id);
        kept.ParamByName(u"q").SetAsInteger(id * 10);
        kept.ExecSQL();
        EXPECT_EQ(1, kept.RowsAffected());
        EXPECT_EQ(otherCount(), id) << "the other session sees the row " << id;
        other.Append();
        other.Fields()[0].SetAsInteger(id + 1);
        other.Fields()[1].SetAsInteger((id + 1) * 10);
        other.Post();
        expected.push_back(std::to_string(id) + "|" + std::to_string(id * 10));
        expected.push_back(std::to_string(id + 1) + "|" + std::to_string((id + 1) * 10));
    }
    std::vector<std::string> rows = Rows();
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace dbengine
