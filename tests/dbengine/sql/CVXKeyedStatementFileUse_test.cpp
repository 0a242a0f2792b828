// What keyed UPDATE and DELETE statements, and one-row INSERTs, ask of the database file inside a
// transaction on a file opened for one user: once their pages are in the
// cache, a kept statement run again takes no byte lock and reads nothing,
// neither within a transaction nor after this program's own commit (its
// writes leave the cache current, and nobody else writes the file). The
// rows they leave are checked against a model of the same changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dbengine/components/CVXQuery.h"
#include "dbengine/disk/CVXDiskPageManager.h"
#include "dbengine/disk/CVXSystemFile.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/local/CVXStartup.h"
#include "dbengine/sql/CVXRelOperators.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"

namespace dbengine {
namespace {

// The system's files, counting the reads and the byte lock calls (locks and
// unlocks) of every file opened through it.
class TCountingFileSystem : public sqltest::TOverSystemFileSystem {
public:
    std::int64_t Reads = 0;
    std::int64_t PageReads = 0;  // of a page or more (not of the head)
    std::int64_t LockCalls = 0;

    std::unique_ptr<ICVXFile> Open(const std::filesystem::path& FileName, TCVXOpenMode Mode, int& Error) override {
        std::unique_ptr<ICVXFile> file = SystemFileSystem().Open(FileName, Mode, Error);
        return file ? std::make_unique<TFile>(*this, std::move(file)) : nullptr;
    }

private:
    class TFile : public sqltest::TOverFile {
    public:
        TFile(TCountingFileSystem& Owner, std::unique_ptr<ICVXFile> File) : TOverFile(std::move(File)), FOwner(Owner) {}
        std::int64_t ReadAt(void* Buffer, std::int64_t Count, std::int64_t Position) override {
            ++FOwner.Reads;
            if (Count >= 1024) ++FOwner.PageReads;
            return FFile->ReadAt(Buffer, Count, Position);
        }
        TCVXLockResult LockByte(std::int64_t Offset) override {
            ++FOwner.LockCalls;
            return FFile->LockByte(Offset);
        }
        TCVXLockResult LockByteShared(std::int64_t Offset) override {
            ++FOwner.LockCalls;
            return FFile->LockByteShared(Offset);
        }
        bool UnlockByte(std::int64_t Offset) override {
            ++FOwner.LockCalls;
            return FFile->UnlockByte(Offset);
        }
        TCVXLockResult LockBytes(std::int64_t Offset, std::int64_t Count) override {
            ++FOwner.LockCalls;
            return FFile->LockBytes(Offset, Count);
        }
        bool UnlockBytes(std::int64_t Offset, std::int64_t Count) override {
            ++FOwner.LockCalls;
            return FFile->UnlockBytes(Offset, Count);
        }

    private:
        TCountingFileSystem& FOwner;
    };
};

class TCountingDiskFactory : public ICVXDiskDatabaseFactory {
public:
    std::unique_ptr<ICVXDiskDatabase> NewDiskDatabase(const TCVXDiskDatabaseSettings& Settings) override {
        return dbengine::NewDiskDatabase(Settings, Files, SystemSleeper());
    }
    TCountingFileSystem Files;
};

class KeyedStatementFileUse : public ::testing::Test {
protected:
    static constexpr int Rows = 400;

    void SetUp() override {
        sqltest::InstallSql();
        FSavedFactory = DiskDatabaseFactory();
        SetDiskDatabaseFactory(&Factory);
        Db = sqltest::OpenDatabase(Dir.Path() / "notes.cvx");
        Exec(u"CREATE TABLE t (id INTEGER, k INTEGER, f INTEGER, s VARCHAR(24), PRIMARY KEY (id))");
        Exec(u"CREATE INDEX t_k ON t (k)");
        Db->StartTransaction();
        for (int id = 1; id <= Rows; ++id) {
            Exec(rtl::Utf8ToUtf16("INSERT INTO t VALUES (" + std::to_string(id) + ", " + std::to_string(id % 37) + ", " +
                                  std::to_string(id % 7) + ", 'row " + std::to_string(id) + "')"));
            Model[id] = id % 7;
        }
        Db->Commit(true);
    }
    void TearDown() override {
        Update.reset();
        Delete.reset();
        Insert.reset();
        Db.reset();
        SetDiskDatabaseFactory(FSavedFactory);
        SetQueryStatementFactory(nullptr);
    }

    std::int64_t Exec(const std::u16string& Sql) { return sqltest::Exec(u"notes", Sql); }
    static std::unique_ptr<TCVXQuery> Prepared(const std::u16string& Sql) {
        auto q = std::make_unique<TCVXQuery>();
        q->SetDatabaseName(u"notes");
        q->SetSQL(Sql);
        q->Prepare();
        return q;
    }
    static std::int64_t Run(TCVXQuery& Q, int Key) {
        Q.ParamByName(u"p1").SetValue(data::TVariant(Key));
        Q.ExecSQL();
        return Q.RowsAffected();
    }
    // Keyed UPDATEs (and DELETEs) of one transaction; the lock calls and reads
    // their runs made (the commit's own are left out). The model follows.
    std::pair<std::int64_t, std::int64_t> Transaction(const std::vector<int>& UpdateKeys,
                                                     const std::vector<int>& DeleteKeys = {}) {
        TCountingFileSystem& files = Factory.Files;
        Db->StartTransaction();
        const std::int64_t locks = files.LockCalls, reads = files.Reads;
        for (int key : UpdateKeys) {
            EXPECT_EQ(Model.count(key) ? 1 : 0, Run(*Update, key)) << "UPDATE of id " << key;
            if (Model.count(key)) ++Model[key];
        }
        for (int key : DeleteKeys) {
            EXPECT_EQ(Model.count(key) ? 1 : 0, Run(*Delete, key)) << "DELETE of id " << key;
            Model.erase(key);
        }
        const std::pair<std::int64_t, std::int64_t> used{files.LockCalls - locks, files.Reads - reads};
        Db->Commit(true);
        return used;
    }
    std::map<int, int> TableRows() {
        TCVXQuery q;
        q.SetDatabaseName(u"notes");
        q.SetSQL(u"SELECT id, f FROM t");
        q.Open();
        std::map<int, int> rows;
        for (q.First(); !q.Eof(); q.Next()) rows[q.Fields()[0].AsInteger()] = q.Fields()[1].AsInteger();
        return rows;
    }

    TCVXComponentsScope Scope;
    TCountingDiskFactory Factory;
    ICVXDiskDatabaseFactory* FSavedFactory = nullptr;
    vktest::TTempDir Dir{"keyedfileuse"};
    std::unique_ptr<TCVXDatabase> Db;
    std::unique_ptr<TCVXQuery> Update, Delete, Insert;
    std::map<int, int> Model;
};

TEST_F(KeyedStatementFileUse, KeptStatementsRunAgainWithoutLocksOrReads) {
    Update = Prepared(u"UPDATE t SET f = f + 1 WHERE id = :p1");
    Delete = Prepared(u"DELETE FROM t WHERE id = :p1");
    std::vector<int> all;
    for (int id = 1; id <= Rows; ++id) all.push_back(id);
    // The statements' first runs (which open the table), and every page once.
    Transaction(all, {Rows + 100});

    // Keys in a scattered order, some twice, some missing.
    std::vector<int> keys;
    for (int i = 0; i < 150; ++i) keys.push_back(1 + (i * 151) % (Rows + 20));
    const struct {
        const char* What;
        std::vector<int> Updates, Deletes;
    } cases[] = {
        {"updates", keys, {}},
        {"updates after the commit", keys, {}},
        {"deletes", {}, {3, 77, 200, 399, 3, 500}},
        {"updates and deletes", keys, {10, 11, 12, 250}},
    };
    for (const auto& c : cases) {
        const auto [locks, reads] = Transaction(c.Updates, c.Deletes);
        EXPECT_EQ(0, locks) << c.What << ": the statements took byte locks";
        EXPECT_EQ(0, reads) << c.What << ": the statements read the file";
        EXPECT_EQ(Model, TableRows()) << c.What;
    }
}

// A kept one-row INSERT runs on the table its first run opened: its later
// runs open no table (none is made) and, many in one transaction, take no
// byte lock and read nothing. (Opening the table took byte locks and read
// the locks file at every run.) A run that is a transaction of its own and
// starts a new page of the table takes the free-space lock and reads the
// free-space record; no other such run touches the file.
TEST_F(KeyedStatementFileUse, KeptInsertRunsAgainWithoutOpeningItsTable) {
    Insert = Prepared(u"INSERT INTO t VALUES (:p1, :p2, :p3, 'new')");
    int next = Rows + 1;
    const auto insertRow = [&] {
        const int id = next++;
        Insert->ParamByName(u"p1").SetValue(data::TVariant(id));
        Insert->ParamByName(u"p2").SetValue(data::TVariant(id % 37));
        Insert->ParamByName(u"p3").SetValue(data::TVariant(id % 7));
        Insert->ExecSQL();
        EXPECT_EQ(1, Insert->RowsAffected()) << "INSERT of id " << id;
        Model[id] = id % 7;
    };
    TCountingFileSystem& files = Factory.Files;
    // The first run opens the table; its pages come into the cache.
    Db->StartTransaction();
    for (int i = 0; i < 50; ++i) insertRow();
    Db->Commit(true);
    constexpr int kRuns = 60;
    for (const bool ownTransactions : {false, true}) {
        const std::uint64_t made = TCVXResultTable::Made;
        std::int64_t locks = 0, reads = 0;
        int touching = 0;  // runs that locked or read
        if (!ownTransactions) Db->StartTransaction();
        for (int i = 0; i < kRuns; ++i) {
            if (ownTransactions) Db->StartTransaction();
            const std::int64_t l = files.LockCalls, r = files.Reads;
            insertRow();
            locks += files.LockCalls - l;
            reads += files.Reads - r;
            if (files.LockCalls != l || files.Reads != r) ++touching;
            if (ownTransactions) Db->Commit(true);
        }
        if (!ownTransactions) Db->Commit(true);
        EXPECT_EQ(0u, TCVXResultTable::Made - made) << ownTransactions;
        if (ownTransactions) {
            // A page holds some twenty of these rows.
            EXPECT_LE(touching, kRuns / 10) << "runs that locked or read";
            EXPECT_LE(locks, 2 * touching);
            EXPECT_LE(reads, 3 * touching);
        } else {
            EXPECT_EQ(0, locks) << "the runs took byte locks";
            EXPECT_EQ(0, reads) << "the runs read the file";
        }
    }
    EXPECT_EQ(Model, TableRows());
}

// An UPDATE of many rows as a statement of its own, on rows that deletes and
// rows put back have spread over the table's pages, once its pages are in
// the cache: its commit reads no page back (the table's most-updated values,
// written as the statement ends, keep their old bytes for the journal as the
// rows' pages do), and its changed pages reach the file in fewer writes than
// pages, the unchanged pages between them written along as the cache holds
// them. The rows follow the model.
TEST_F(KeyedStatementFileUse, AStatementOfManyRowsReadsNothingBackAndJoinsItsPagesWrites) {
    Delete = Prepared(u"DELETE FROM t WHERE id = :p1");
    Db->StartTransaction();
    for (int id = 3; id <= Rows; id += 7) {
        EXPECT_EQ(1, Run(*Delete, id));
        Model.erase(id);
    }
    Db->Commit(true);
    Db->StartTransaction();
    for (int id = Rows; id >= 1; --id)
        if (id % 7 == 3) {
            Exec(rtl::Utf8ToUtf16("INSERT INTO t VALUES (" + std::to_string(id) + ", " + std::to_string(id % 37) +
                                  ", " + std::to_string(id % 7) + ", 'row " + std::to_string(id) + "')"));
            Model[id] = id % 7;
        }
    Db->Commit(true);
    EXPECT_EQ(Model, TableRows());
    const auto update = Prepared(u"UPDATE t SET f = f + 1 WHERE k < 8");  // every 37th row from eight on
    TCountingFileSystem& files = Factory.Files;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::int64_t pageReads = files.PageReads;
        const std::uint64_t pages = TCVXDiskPageManager::PagesWritten, writes = TCVXDiskPageManager::PageWrites,
                            gaps = TCVXDiskPageManager::GapPagesWritten;
        update->ExecSQL();
        std::int64_t changed = 0;
        for (auto& [id, f] : Model)
            if (id % 37 < 8) ++f, ++changed;
        EXPECT_EQ(changed, update->RowsAffected());
        if (round == 0) continue;  // the statement's first run opens the table
        EXPECT_EQ(0, files.PageReads - pageReads) << "pages read back";
        EXPECT_GT(TCVXDiskPageManager::GapPagesWritten - gaps, 0u);
        EXPECT_LT(TCVXDiskPageManager::PageWrites - writes, TCVXDiskPageManager::PagesWritten - pages);
    }
    EXPECT_EQ(Model, TableRows());
}

}  // namespace
}  // namespace dbengine
