// A DELETE of several rows of a disk table deletes the rows after its first
// straight from their pages, a page's records together and the page index
// told the page's count once for them (TCVXDiskTableData::
// DeleteStoredRecords, counted in StoredDeletes).
// Checked against sqlite3 over rows whose records lie out of order, with the
// table read whole and through each of its indexes after every statement;
// for pages emptied and filled again; for a MEMORY table, which keeps the
// row by row delete; and for what the change leaves behind: the file after
// it is closed, an attempt that fails after the rows went, and a rolled back
// transaction.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/btree/CVXBTreeRecordIndex.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/core/CVXSession.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/disk/CVXDiskCheck.h"
#include "dbengine/disk/CVXDiskRecords.h"
#include "dbengine/disk/CVXDiskTableData.h"
#include "dbengine/disk/CVXSystemFile.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXSQLStatements.h"
#include "dbengine/storage/CVXExcept.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

constexpr int kRows = 1200;

class DeleteStoredRecords : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        Db = OnDisk() ? sqltest::OpenDatabase(Dir.Path() / "deletes.cvx") : sqltest::OpenDatabase();
        SetUpdateSleeper(&NoWait);
        Script = ".nullvalue NULL\nCREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER, f INTEGER, s VARCHAR(16));\n"
                 "CREATE INDEX t_k ON t (k);\nCREATE UNIQUE INDEX t_s ON t (s);\n";
        Exec("CREATE TABLE t (id INTEGER, k INTEGER, f INTEGER, s VARCHAR(16), PRIMARY KEY (id))");
        Exec("CREATE INDEX t_k ON t (k)");
        Exec("CREATE UNIQUE INDEX t_s ON t (s)");
        // Every fifth row deleted and put back in the other order: the
        // records of an id range lie on their pages out of order.
        Db->StartTransaction();
        for (int id = 1; id <= kRows; ++id) Both(Row(id, ""));
        Db->Commit(true);
        Both("DELETE FROM t WHERE id - (id / 5) * 5 = 2");
        Db->StartTransaction();
        for (int id = kRows; id >= 1; --id)
            if (id % 5 == 2) Both(Row(id, ""));
        Db->Commit(true);
    }
    void TearDown() override {
        SetUpdateRowHook(nullptr);
        SetUpdateSleeper(nullptr);
    }
    bool OnDisk() const { return GetParam(); }
    static std::string Row(int Id, const std::string& Tag) {
        return "INSERT INTO t VALUES (" + std::to_string(Id) + ", " + std::to_string(Id * 37 % 101) + ", " +
               (Id % 7 == 0 ? std::string("NULL") : std::to_string(Id % 23)) + ", 's" + std::to_string(Id) + Tag +
               "')";
    }
    std::int64_t Exec(const std::string& Sql) { return sqltest::Exec(Db->DatabaseName(), rtl::Utf8ToUtf16(Sql)); }
    void Both(const std::string& Sql) {
        Exec(Sql);
        Script += Sql + ";\n";
    }
    // The table whole, and read through k's and s's indexes.
    static constexpr const char* kViews[] = {
        "SELECT id, k, f, s FROM t ORDER BY id",
        "SELECT k, id FROM t WHERE k BETWEEN 20 AND 45 ORDER BY k, id",
        "SELECT s, id FROM t WHERE s BETWEEN 's3' AND 's6' ORDER BY s",
        "SELECT COUNT(*), SUM(f) FROM t",
    };
    std::vector<std::vector<std::string>> Views() {
        std::vector<std::vector<std::string>> out;
        for (const char* sql : kViews) out.push_back(sqltest::QueryRows(Db->DatabaseName(), sql));
        return out;
    }
    std::string ViewsScript() const {
        std::string s;
        for (const char* sql : kViews) s += std::string("SELECT '#';\n") + sql + ";\n";
        return s;
    }

    // Table t opened through Table, its cursor and disk table data (nullptr
    // when it is not a disk table).
    TCVXDiskTableData* OpenDiskTable(TCVXTable& Table, TCVXLocalCursor*& Cursor) {
        Table.SetDatabaseName(Db->DatabaseName());
        Table.SetTableName(u"t");
        Table.Open();
        Cursor = dynamic_cast<TCVXLocalCursor*>(Table.Handle());
        return Cursor ? dynamic_cast<TCVXDiskTableData*>(Cursor->TableData) : nullptr;
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"storeddel"};
    std::unique_ptr<TCVXDatabase> Db;
    sqltest::TNoWaitSleeper NoWait;
    std::string Script;
};

// Each statement on both sides; then the rows changed and every view agree.
// A disk table deletes the rows after the first straight from their pages,
// within a transaction too.
TEST_P(DeleteStoredRecords, RangesAndFiltersAgreeWithSqlite) {
    struct TCase {
        std::string Sql;
        bool InTransaction;
        // Of the three indexes' lists of entries to remove, those met out of
        // the index's order and sorted (on a disk table; -1: not counted).
        int Sorts = -1;
    };
    const std::vector<TCase> cases = {
        {"DELETE FROM t WHERE id BETWEEN 101 AND 260", false, 3},         // records out of order: each index's sorted
        {"DELETE FROM t WHERE id BETWEEN 240 AND 400 AND f < 9", false},  // overlaps the rows gone
        {"DELETE FROM t WHERE k BETWEEN 10 AND 14", false},               // rows spread over every page
        {"DELETE FROM t WHERE s >= 's9'", false},                         // by the text index
        {"DELETE FROM t WHERE id BETWEEN 500 AND 560", true},
        {"DELETE FROM t WHERE f IS NULL AND id < 700", false},
        {"DELETE FROM t WHERE id = 1000", false},                         // one row: no batch
        {"DELETE FROM t WHERE id BETWEEN 5000 AND 6000", false},          // none
    };
    std::vector<std::int64_t> counts;
    std::vector<std::vector<std::vector<std::string>>> views;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        if (c.InTransaction) Db->StartTransaction();
        const std::int64_t before = TCVXDiskTableData::StoredDeletes;
        const std::uint64_t sortsBefore = TCVXBTreeRecordIndex::RemovalSorts;
        std::int64_t deleted = -1;
        EXPECT_NO_THROW(deleted = Exec(c.Sql));
        if (c.InTransaction) Db->Commit(true);
        const bool stored = OnDisk() && deleted > 1;
        EXPECT_EQ(TCVXDiskTableData::StoredDeletes - before, stored ? deleted - 1 : 0);
        if (c.Sorts >= 0)
            EXPECT_EQ(TCVXBTreeRecordIndex::RemovalSorts - sortsBefore, OnDisk() ? static_cast<std::uint64_t>(c.Sorts) : 0u);
        counts.push_back(deleted);
        views.push_back(Views());
        Script += c.Sql + ";\nSELECT '#';\nSELECT changes();\n" + ViewsScript();
    }
    std::vector<std::vector<std::string>> theirs;
    sqliteoracle::SqliteAnswers(Script, theirs);
    if (HasFatalFailure()) return;
    const std::size_t per = 1 + std::size(kViews);
    ASSERT_EQ(theirs.size(), per * cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(theirs[per * i], std::vector<std::string>{std::to_string(counts[i])}) << cases[i].Sql;
        for (std::size_t v = 0; v < std::size(kViews); ++v)
            EXPECT_EQ(views[i][v], theirs[per * i + 1 + v]) << cases[i].Sql << " / " << kViews[v];
    }
}

// Rows whose records lie in the order of the primary key (and of a text
// that grows with it) come to the indexes in those orders: only the other
// index's entries are sorted before they go. The table agrees with
// sqlite3's after each statement.
TEST_P(DeleteStoredRecords, EntriesMetInAnIndexsOrderAreNotSorted) {
    const std::string create = "CREATE TABLE u (id INTEGER PRIMARY KEY, k INTEGER, s VARCHAR(16))";
    Exec("CREATE TABLE u (id INTEGER, k INTEGER, s VARCHAR(16), PRIMARY KEY (id))");
    Exec("CREATE INDEX u_k ON u (k)");
    Exec("CREATE UNIQUE INDEX u_s ON u (s)");
    std::string script = ".nullvalue NULL\n" + create + ";\nCREATE INDEX u_k ON u (k);\nCREATE UNIQUE INDEX u_s ON u (s);\n";
    Db->StartTransaction();
    for (int id = 1; id <= kRows; ++id) {
        char s[16];
        std::snprintf(s, sizeof s, "u%06d", id);
        const std::string sql = "INSERT INTO u VALUES (" + std::to_string(id) + ", " + std::to_string(id * 37 % 101) +
                                ", '" + s + "')";
        Exec(sql);
        script += sql + ";\n";
    }
    Db->Commit(true);
    const struct {
        const char* Sql;
        int Sorts;  // on a disk table
    } cases[] = {
        {"DELETE FROM u WHERE id BETWEEN 101 AND 700", 1},  // k's entries only
        {"DELETE FROM u WHERE k BETWEEN 20 AND 60", 1},     // found by k's index, taken in the records' order
        {"DELETE FROM u WHERE id > 1000", 1},
    };
    std::vector<std::vector<std::string>> ours;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::uint64_t before = TCVXBTreeRecordIndex::RemovalSorts;
        std::int64_t deleted = -1;
        EXPECT_NO_THROW(deleted = Exec(c.Sql));
        EXPECT_GT(deleted, 1);
        EXPECT_EQ(TCVXBTreeRecordIndex::RemovalSorts - before, OnDisk() ? static_cast<std::uint64_t>(c.Sorts) : 0u);
        ours.push_back(sqltest::QueryRows(Db->DatabaseName(), "SELECT id, k, s FROM u ORDER BY id"));
        ours.push_back(sqltest::QueryRows(Db->DatabaseName(), "SELECT k, id FROM u WHERE k BETWEEN 2 AND 61 ORDER BY k, id"));
        script += std::string(c.Sql) + ";\nSELECT '#';\nSELECT id, k, s FROM u ORDER BY id;\n" +
                  "SELECT '#';\nSELECT k, id FROM u WHERE k BETWEEN 2 AND 61 ORDER BY k, id;\n";
    }
    std::vector<std::vector<std::string>> theirs;
    sqliteoracle::SqliteAnswers(script, theirs);
    if (HasFatalFailure()) return;
    EXPECT_EQ(ours, theirs);
}

// Whole pages emptied (given back) and rows inserted again, which look for
// pages with room through the page index; then the file closed and opened.
TEST_P(DeleteStoredRecords, EmptiedPagesAreFilledAgainAndTheFileAgrees) {
    EXPECT_EQ(Exec("DELETE FROM t WHERE id BETWEEN 2 AND 1100"), 1099);
    Script += "DELETE FROM t WHERE id BETWEEN 2 AND 1100;\n";
    Db->StartTransaction();
    for (int id = 300; id <= 900; id += 2) Both(Row(id, "b"));
    Db->Commit(true);
    Both("DELETE FROM t WHERE id BETWEEN 400 AND 700");
    for (int id = 401; id <= 600; id += 2) Both(Row(id, "c"));
    std::vector<std::vector<std::string>> theirs;
    sqliteoracle::SqliteAnswers(Script + ViewsScript(), theirs);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Views(), theirs);
    if (!OnDisk()) return;
    Db->Close();
    const TCVXDiskCheckReport report = CheckDatabaseFile(SystemFileSystem(), Dir.Path() / "deletes.cvx");
    EXPECT_TRUE(report.Clean()) << (report.Errors.empty() ? "" : report.Errors.front());
    Db->Open();
    EXPECT_EQ(Views(), theirs);
    // The page index's counts add up to the table's records.
    TCVXTable table;
    TCVXLocalCursor* cursor = nullptr;
    TCVXDiskTableData* disk = OpenDiskTable(table, cursor);
    ASSERT_NE(disk, nullptr);
    EXPECT_NO_THROW(disk->DiskRecordManager()->ValidateRecordPageIndex(0));
}

// A failure after the rows went (at the fourth row) takes the whole
// statement back; a transaction rolled back takes its deletes back.
TEST_P(DeleteStoredRecords, AFailedAttemptAndARollbackLeaveTheTableAsItWas) {
    const std::vector<std::vector<std::string>> start = Views();
    SetUpdateRowHook([](int Row) {
        if (Row == 3) throw ECVXException(10001, "simulated failure");
    });
    const std::int64_t before = TCVXDiskTableData::StoredDeletes;
    EXPECT_NE(sqltest::ErrorOf([&] { Exec("DELETE FROM t WHERE id BETWEEN 10 AND 300"); }).find("simulated failure"),
              std::string::npos);
    SetUpdateRowHook(nullptr);
    if (OnDisk()) EXPECT_EQ(TCVXDiskTableData::StoredDeletes - before, 290);
    EXPECT_EQ(Views(), start);
    if (!OnDisk()) return;
    Db->StartTransaction();
    EXPECT_EQ(Exec("DELETE FROM t WHERE id BETWEEN 10 AND 300"), 291);
    Db->Rollback();
    EXPECT_EQ(Views(), start);
    // The next statement finds every row, every index entry and the counters as they were.
    EXPECT_EQ(Exec("DELETE FROM t WHERE id BETWEEN 10 AND 300"), 291);
    Script += "DELETE FROM t WHERE id BETWEEN 10 AND 300;\n";
    std::vector<std::vector<std::string>> theirs;
    sqliteoracle::SqliteAnswers(Script + ViewsScript(), theirs);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Views(), theirs);
    Db->Close();
    Db->Open();
    EXPECT_EQ(Views(), theirs);
}

// Within a transaction a failure part way through the records (the caller's
// keeping of a deleted record fails) leaves the records before it deleted and
// every later record, the failing one too, with all its index entries: each
// index reads the same rows as the table, and the tree walks find nothing
// amiss. A statement of many rows takes the indexes' entries off leaf by
// leaf; one of a few rows goes record by record.
TEST_P(DeleteStoredRecords, AFailurePartWayInATransactionLeavesEveryStayingRowInEachIndex) {
    if (!OnDisk()) GTEST_SKIP() << "a MEMORY table deletes row by row";
    struct TCase {
        int First, Last, FailAt;
    };
    for (const TCase c : {TCase{101, 400, 120}, TCase{501, 520, 10}}) {
        SCOPED_TRACE(c.First);
        Db->StartTransaction();
        TCVXTable table;
        TCVXLocalCursor* cursor = nullptr;
        TCVXDiskTableData* disk = OpenDiskTable(table, cursor);
        ASSERT_NE(disk, nullptr);
        TCVXIndexDefs& defs = disk->IndexManager()->IndexDefs();
        std::vector<TCVXBTreeRecordIndex*> trees;
        TCVXBTreeRecordIndex* primary = nullptr;
        for (std::int32_t i = 0; i < defs.Count(); ++i) {
            auto* index =
                dynamic_cast<TCVXBTreeIndex*>(&disk->IndexManager()->OpenIndex(defs.GetIndexDef(i).ObjectID));
            ASSERT_NE(index, nullptr);
            trees.push_back(&index->Tree());
            if (defs.GetIndexDef(i).Primary) primary = trees.back();
        }
        ASSERT_NE(primary, nullptr);
        // The records of the id range in id order, as a range DELETE finds them.
        std::vector<TCVXPageItemID> rows;
        primary->ScanEntries(cursor->Session->SessionID, [&](const std::uint8_t* Key, const TCVXPageItemID& Id) {
            std::int32_t id = 0;
            std::memcpy(&id, Key + 1, 4);
            if (id >= c.First && id <= c.Last) rows.push_back(Id);
            return id <= c.Last;
        });
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.Last - c.First + 1));
        int kept = 0;
        EXPECT_NE(sqltest::ErrorOf([&] {
                      disk->DeleteStoredRecords(*cursor, rows, [&](const std::uint8_t*) {
                          if (++kept == c.FailAt) throw ECVXException(10001, "simulated failure");
                      });
                  }).find("simulated failure"),
                  std::string::npos);
        for (TCVXBTreeRecordIndex* tree : trees) EXPECT_NO_THROW(tree->CheckIntegrity(cursor->Session->SessionID));
        table.Close();
        Db->Commit(true);
        const int failed = c.First + c.FailAt - 1;  // the first row that stays
        Both("DELETE FROM t WHERE id BETWEEN " + std::to_string(c.First) + " AND " + std::to_string(failed - 1));
        std::vector<std::vector<std::string>> theirs;
        sqliteoracle::SqliteAnswers(Script + ViewsScript(), theirs);
        if (HasFatalFailure()) return;
        EXPECT_EQ(Views(), theirs);
        // The rows about the failing one, found through each index by its key.
        const std::string near = std::to_string(failed - 5) + " AND " + std::to_string(failed + 5);
        const std::pair<std::string, std::string> found[] = {
            {"SELECT COUNT(*) FROM t WHERE id BETWEEN " + near, "6"},
            {"SELECT COUNT(*) FROM t WHERE k = " + std::to_string(failed * 37 % 101) + " AND id BETWEEN " + near, "1"},
            {"SELECT COUNT(*) FROM t WHERE s = 's" + std::to_string(failed) + "'", "1"},
            {"SELECT COUNT(*) FROM t WHERE s = 's" + std::to_string(failed - 1) + "'", "0"},
        };
        for (const auto& [sql, count] : found)
            EXPECT_EQ(sqltest::QueryRows(Db->DatabaseName(), sql), std::vector<std::string>{count}) << sql;
    }
    const std::vector<std::vector<std::string>> before = Views();
    Db->Close();
    const TCVXDiskCheckReport report = CheckDatabaseFile(SystemFileSystem(), Dir.Path() / "deletes.cvx");
    EXPECT_TRUE(report.Clean()) << (report.Errors.empty() ? "" : report.Errors.front());
    Db->Open();
    EXPECT_EQ(Views(), before);
}

INSTANTIATE_TEST_SUITE_P(Stores, DeleteStoredRecords, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace dbengine
