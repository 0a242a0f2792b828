// An UPDATE whose SET values are all of the shapes c = d + n and c = a
// constant over INTEGER columns no index is made of changes the rows of a
// disk table after its first on their stored bytes, page by page, instead
// of reading each record
// into a buffer and writing it back whole (TCVXDiskTableData::
// IncrementStoredRecords, counted in StoredIncrements). Checked here against
// sqlite3 over rows with NULLs, spread over the pages by deletes and rows put
// back in the freed slots; against the shapes that must keep the row by row
// change (an indexed column, a text, a product, a MEMORY table); and for
// what the change leaves behind: the file after it is closed, a rolled back
// transaction, an attempt that fails after the stored change, and a kept
// statement run again once an index is made of the column it sets.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/disk/CVXDiskTableData.h"
#include "dbengine/sql/CVXSQLStatements.h"
#include "dbengine/storage/CVXExcept.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

constexpr int kRows = 400;

// A SET list and whether the stored change takes it on a disk table; each
// runs with a WHERE of a range of ids or of a condition on the indexed k.
struct TIncrementCase {
    const char* Set;
    bool Stored;
};
constexpr TIncrementCase kCases[] = {
    {"f = f + 1", true},
    {"f = f - 7, g = g + 2", true},
    {"f = g + 1, g = f + 1", true},        // each from the row as it was
    {"g = id + 5", true},                  // from the primary key's column
    {"f = f + -3", true},
    {"f = f + 1000", true},
    {"k = k + 1", false},                  // an indexed column: its entries move
    {"f = f + 1, s = 'x'", false},         // a text among the values
    {"f = f * 2", false},
    {"f = NULL", true},                    // a constant: the first row's bytes
    {"f = 7", true},
    {"f = 4, g = g + 1", true},
    {"g = 3, f = f + 0", true},            // rows holding these values already are kept
    {"k = 5", false},                      // a constant into an indexed column
    {"f = 2, s = 'c'", false},             // a text constant among them
};

class UpdateStoredIncrements : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        Db = OnDisk() ? sqltest::OpenDatabase(Dir.Path() / "stored.cvx") : sqltest::OpenDatabase();
        SetUpdateSleeper(&NoWait);
    }
    void TearDown() override {
        SetUpdateRowHook(nullptr);
        SetUpdateSleeper(nullptr);
        SetQueryStatementFactory(nullptr);
    }
    bool OnDisk() const { return GetParam(); }
    std::int64_t Exec(const std::string& Sql) { return sqltest::Exec(Db->DatabaseName(), rtl::Utf8ToUtf16(Sql)); }
    std::vector<std::string> Rows(const std::string& Sql) { return sqltest::QueryRows(Db->DatabaseName(), Sql); }
    std::vector<std::string> Table() { return Rows("SELECT id, k, f, g, s FROM t ORDER BY id"); }

    // The table of kRows rows on both sides (Script is sqlite3's), with
    // NULLs in f and g; then every seventh row deleted and put back, so
    // that the rows of an id range lie on pages out of order.
    void Fill(std::string& Script) {
        Script += ".nullvalue NULL\nCREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER, f INTEGER, g INTEGER, "
                  "s VARCHAR(8));\nCREATE INDEX t_k ON t (k);\n";
        Exec("CREATE TABLE t (id INTEGER, k INTEGER, f INTEGER, g INTEGER, s VARCHAR(8), PRIMARY KEY (id))");
        Exec("CREATE INDEX t_k ON t (k)");
        const auto row = [](int Id) {
            const std::string f = Id % 5 == 0 ? "NULL" : std::to_string(Id % 97 - 40);
            const std::string g = Id % 3 == 0 ? "NULL" : std::to_string(Id * 7 % 101);
            return "INSERT INTO t VALUES (" + std::to_string(Id) + ", " + std::to_string(Id * 37 % 50) + ", " + f +
                   ", " + g + ", 'r" + std::to_string(Id) + "')";
        };
        for (int id = 1; id <= kRows; ++id) Exec(row(id));
        for (int id = 1; id <= kRows; ++id) Script += row(id) + ";\n";
        std::string deleted = "DELETE FROM t WHERE id IN (";
        for (int id = 3; id <= kRows; id += 7) deleted += (id > 3 ? ", " : "") + std::to_string(id);
        deleted += ")";
        Exec(deleted);
        Script += deleted + ";\n";
        for (int id = kRows; id >= 1; --id)
            if (id % 7 == 3) {
                Exec(row(id));
                Script += row(id) + ";\n";
            }
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"storedinc"};
    std::unique_ptr<TCVXDatabase> Db;
    sqltest::TNoWaitSleeper NoWait;
};

TEST_P(UpdateStoredIncrements, RangesOfEveryShapeAgreeWithSqlite) {
    std::string script;
    Fill(script);
    std::mt19937 r(42);
    const auto pick = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(r); };
    std::vector<std::string> statements;
    std::vector<std::int64_t> counts;
    std::vector<std::vector<std::string>> tables, keyed;
    for (int round = 0; round < 3; ++round)
        for (const TIncrementCase& c : kCases) {
            const std::string set = c.Set;
            const int from = 1 + pick(kRows);
            const std::string where = pick(4) == 0 ? " WHERE k < " + std::to_string(pick(50))
                                                   : " WHERE id BETWEEN " + std::to_string(from) + " AND " +
                                                         std::to_string(from + pick(150));
            const std::string sql = "UPDATE t SET " + set + where;
            const std::int64_t before = TCVXDiskTableData::StoredIncrements;
            std::int64_t changed = -1;
            EXPECT_NO_THROW(changed = Exec(sql)) << sql;
            const std::int64_t stored = TCVXDiskTableData::StoredIncrements - before;
            // All rows after the first, on a disk table, and none otherwise.
            EXPECT_EQ(stored, OnDisk() && c.Stored && changed > 1 ? changed - 1 : 0) << sql;
            statements.push_back(sql);
            counts.push_back(changed);
            tables.push_back(Table());
            keyed.push_back(Rows("SELECT id, f FROM t WHERE k BETWEEN 10 AND 20 ORDER BY id"));
            script += sql + ";\nSELECT '#';\nSELECT changes();\nSELECT id, k, f, g, s FROM t ORDER BY id;\n"
                            "SELECT '#';\nSELECT id, f FROM t WHERE k BETWEEN 10 AND 20 ORDER BY id;\n";
        }
    std::vector<std::vector<std::string>> theirs;
    sqliteoracle::SqliteAnswers(script, theirs);
    if (HasFatalFailure()) return;
    ASSERT_EQ(theirs.size(), 2 * statements.size());
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const std::vector<std::string>& table = theirs[2 * i];
        ASSERT_FALSE(table.empty());
        EXPECT_EQ(std::to_string(counts[i]), table.front()) << statements[i];
        EXPECT_EQ(tables[i], std::vector<std::string>(table.begin() + 1, table.end())) << "after " << statements[i];
        EXPECT_EQ(keyed[i], theirs[2 * i + 1]) << "through the index, after " << statements[i];
    }
}

// Ranges of hundreds of rows whose records lie out of order (a third of the
// rows deleted and put back in the freed slots in the other order) are
// listed in record order by their digits: every row in range is changed or
// deleted once, none twice, none left out.
TEST_P(UpdateStoredIncrements, WideRangesOfScatteredRowsAgreeWithSqlite) {
    std::string script;
    Fill(script);
    const auto both = [&](const std::string& Sql) {
        Exec(Sql);
        script += Sql + ";\n";
    };
    const auto row = [](int Id) {
        return "INSERT INTO t VALUES (" + std::to_string(Id) + ", " + std::to_string(Id % 50) + ", " +
               std::to_string(Id % 11) + ", " + std::to_string(Id % 13) + ", 'p')";
    };
    constexpr int rows = 1600;
    Db->StartTransaction();
    for (int id = kRows + 1; id <= rows; ++id) both(row(id));
    Db->Commit(true);
    both("DELETE FROM t WHERE id BETWEEN 1 AND 1600 AND id - (id / 3) * 3 = 1");
    Db->StartTransaction();
    for (int id = 1; id <= rows; id += 3) both(row(id));
    Db->Commit(true);
    const std::vector<std::string> statements = {
        "UPDATE t SET f = f + 1 WHERE id BETWEEN 120 AND 499",
        "UPDATE t SET f = g + 1, g = f + 1 WHERE id BETWEEN 300 AND 700",
        "DELETE FROM t WHERE id BETWEEN 901 AND 1250",
        "UPDATE t SET g = g + 3 WHERE id BETWEEN 800 AND 1300",
    };
    std::vector<std::int64_t> counts;
    std::vector<std::vector<std::string>> tables;
    for (const std::string& sql : statements) {
        std::int64_t changed = -1;
        EXPECT_NO_THROW(changed = Exec(sql)) << sql;
        counts.push_back(changed);
        tables.push_back(Table());
        script += sql + ";\nSELECT '#';\nSELECT changes();\nSELECT id, k, f, g, s FROM t ORDER BY id;\n";
    }
    std::vector<std::vector<std::string>> theirs;
    sqliteoracle::SqliteAnswers(script, theirs);
    if (HasFatalFailure()) return;
    ASSERT_EQ(theirs.size(), statements.size());
    for (std::size_t i = 0; i < statements.size(); ++i) {
        ASSERT_FALSE(theirs[i].empty());
        EXPECT_EQ(std::to_string(counts[i]), theirs[i].front()) << statements[i];
        EXPECT_EQ(tables[i], std::vector<std::string>(theirs[i].begin() + 1, theirs[i].end())) << statements[i];
    }
}

TEST_P(UpdateStoredIncrements, TheStoredChangeReachesTheFile) {
    if (!OnDisk()) GTEST_SKIP() << "a MEMORY table has no file";
    std::string script;
    Fill(script);
    const std::int64_t before = TCVXDiskTableData::StoredIncrements;
    EXPECT_EQ(Exec("UPDATE t SET f = f + 3, g = g - 1 WHERE id BETWEEN 50 AND 250"), 201);
    EXPECT_EQ(TCVXDiskTableData::StoredIncrements - before, 200);
    script += "UPDATE t SET f = f + 3, g = g - 1 WHERE id BETWEEN 50 AND 250;\n";
    Db->Close();
    Db->Open();
    std::vector<std::vector<std::string>> theirs;
    sqliteoracle::SqliteAnswers(script + "SELECT '#';\nSELECT id, k, f, g, s FROM t ORDER BY id;\n", theirs);
    if (HasFatalFailure()) return;
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(Table(), theirs[0]);
}

TEST_P(UpdateStoredIncrements, ARolledBackTransactionTakesTheStoredChangeBack) {
    // A MEMORY table changes its rows at once, whatever the transaction does.
    if (!OnDisk()) GTEST_SKIP() << "a MEMORY table keeps no transaction apart";
    std::string script;
    Fill(script);
    const std::vector<std::string> start = Table();
    Db->StartTransaction();
    const std::int64_t before = TCVXDiskTableData::StoredIncrements;
    EXPECT_EQ(Exec("UPDATE t SET f = f + 1 WHERE id BETWEEN 10 AND 109"), 100);
    EXPECT_EQ(TCVXDiskTableData::StoredIncrements - before, 99);
    // Seen within the transaction, then gone with it.
    EXPECT_EQ(Rows("SELECT f FROM t WHERE id = 11"), std::vector<std::string>{"-28"});
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM t WHERE id BETWEEN 10 AND 109 AND f IS NULL"),
              std::vector<std::string>{"20"});
    Db->Rollback();
    EXPECT_EQ(Table(), start);
    // A committed one stays.
    Db->StartTransaction();
    EXPECT_EQ(Exec("UPDATE t SET f = f + 1 WHERE id BETWEEN 10 AND 109"), 100);
    Db->Commit(true);
    EXPECT_EQ(Rows("SELECT f FROM t WHERE id = 11"), std::vector<std::string>{"-28"});
    Db->Close();
    Db->Open();
    EXPECT_EQ(Rows("SELECT f FROM t WHERE id = 11"), std::vector<std::string>{"-28"});
}

TEST_P(UpdateStoredIncrements, AFailedAttemptLeavesNoStoredChangeBehind) {
    std::string script;
    Fill(script);
    const std::vector<std::string> start = Table();
    // Every attempt fails at the third row, after the stored change made the
    // rows from the second on: the statement fails and the table is as it was.
    int failures = 0;
    SetUpdateRowHook([&](int Row) {
        if (Row == 2) {
            ++failures;
            throw ECVXException(10001, "simulated failure");
        }
    });
    const std::int64_t before = TCVXDiskTableData::StoredIncrements;
    EXPECT_NE(sqltest::ErrorOf([&] { Exec("UPDATE t SET f = f + 1, g = g + 1 WHERE id BETWEEN 1 AND 300"); })
                  .find("simulated failure"),
              std::string::npos);
    EXPECT_EQ(failures, kUpdateAttempts);
    if (OnDisk()) EXPECT_EQ(TCVXDiskTableData::StoredIncrements - before, kUpdateAttempts * 299);
    EXPECT_EQ(Table(), start);
    // One failed attempt, then one that goes through: each row changed once.
    failures = 0;
    SetUpdateRowHook([&](int Row) {
        if (Row == 5 && failures++ == 0) throw ECVXException(10001, "simulated failure");
    });
    EXPECT_EQ(Exec("UPDATE t SET g = g + 1 WHERE id BETWEEN 1 AND 300"), 300);
    SetUpdateRowHook(nullptr);
    std::vector<std::vector<std::string>> theirs;
    sqliteoracle::SqliteAnswers(script + "UPDATE t SET g = g + 1 WHERE id BETWEEN 1 AND 300;\n"
                                         "SELECT '#';\nSELECT id, k, f, g, s FROM t ORDER BY id;\n",
                                theirs);
    if (HasFatalFailure()) return;
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(Table(), theirs[0]);
}

TEST_P(UpdateStoredIncrements, AKeptStatementKeepsAnIndexMadeOfItsColumnAfterwards) {
    std::string script;
    Fill(script);
    std::vector<std::unique_ptr<TCVXQuery>> kept;
    TCVXQuery& q = sqltest::PrepareKept(kept, Db->DatabaseName(), "UPDATE t SET f = f + 1 WHERE id BETWEEN :a AND :b");
    const auto run = [&](int From, int To) {
        q.ParamByName(u"a").SetValue(data::TVariant(From));
        q.ParamByName(u"b").SetValue(data::TVariant(To));
        q.ExecSQL();
        script += "UPDATE t SET f = f + 1 WHERE id BETWEEN " + std::to_string(From) + " AND " + std::to_string(To) +
                  ";\n";
    };
    std::int64_t before = TCVXDiskTableData::StoredIncrements;
    run(1, 100);
    run(51, 150);
    EXPECT_EQ(TCVXDiskTableData::StoredIncrements - before, OnDisk() ? 198 : 0);
    // An index of f: the same statement now moves its entries row by row.
    Exec("CREATE INDEX t_f ON t (f)");
    script += "CREATE INDEX t_f ON t (f);\n";
    before = TCVXDiskTableData::StoredIncrements;
    run(80, 200);
    EXPECT_EQ(TCVXDiskTableData::StoredIncrements - before, 0);
    const std::vector<std::string> byIndex = Rows("SELECT id FROM t WHERE f BETWEEN -5 AND 5 ORDER BY id");
    std::vector<std::vector<std::string>> theirs;
    sqliteoracle::SqliteAnswers(script + "SELECT '#';\nSELECT id, k, f, g, s FROM t ORDER BY id;\n"
                                         "SELECT '#';\nSELECT id FROM t WHERE f BETWEEN -5 AND 5 ORDER BY id;\n",
                                theirs);
    if (HasFatalFailure()) return;
    ASSERT_EQ(theirs.size(), 2u);
    EXPECT_EQ(Table(), theirs[0]);
    EXPECT_EQ(byIndex, theirs[1]);
}

INSTANTIATE_TEST_SUITE_P(Stores, UpdateStoredIncrements, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace dbengine
