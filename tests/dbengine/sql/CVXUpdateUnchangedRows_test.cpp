// An UPDATE leaves a row whose new values are the ones it already holds as it
// is: nothing of it is journaled or written, though it counts as changed (as
// sqlite3's changes() counts it). Checked against sqlite3 over statements run
// again over ranges they changed before, partly overlapping ones, text and
// NULL values and single keyed rows; and for what must stay as it was: a
// rolled back transaction, an attempt that fails after unchanged rows, and
// the file after it is closed.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/disk/CVXDiskPageManager.h"
#include "dbengine/disk/CVXJournal.h"
#include "dbengine/sql/CVXSQLStatements.h"
#include "dbengine/storage/CVXExcept.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

constexpr int kTableRows = 300;

class UpdateUnchangedRows : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        Db = OnDisk() ? sqltest::OpenDatabase(Dir.Path() / "unchanged.cvx") : sqltest::OpenDatabase();
        SetUpdateSleeper(&NoWait);
        Script = ".nullvalue NULL\nCREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER, f INTEGER, s VARCHAR(12));\n"
                 "CREATE INDEX t_k ON t (k);\n";
        Exec("CREATE TABLE t (id INTEGER, k INTEGER, f INTEGER, s VARCHAR(12), PRIMARY KEY (id))");
        Exec("CREATE INDEX t_k ON t (k)");
        Db->StartTransaction();
        for (int id = 1; id <= kTableRows; ++id)
            Both("INSERT INTO t VALUES (" + std::to_string(id) + ", " + std::to_string(id % 40) + ", " +
                 (id % 6 == 0 ? std::string("NULL") : std::to_string(id % 9)) + ", 'r" + std::to_string(id % 4) +
                 "')");
        Db->Commit(true);
    }
    void TearDown() override {
        SetUpdateRowHook(nullptr);
        SetUpdateSleeper(nullptr);
    }
    bool OnDisk() const { return GetParam(); }
    std::int64_t Exec(const std::string& Sql) { return sqltest::Exec(Db->DatabaseName(), rtl::Utf8ToUtf16(Sql)); }
    void Both(const std::string& Sql) {
        Exec(Sql);
        Script += Sql + ";\n";
    }
    std::vector<std::string> Table() {
        return sqltest::QueryRows(Db->DatabaseName(), "SELECT id, k, f, s FROM t ORDER BY id");
    }
    std::vector<std::string> TheirTable() {
        std::vector<std::vector<std::string>> theirs;
        sqliteoracle::SqliteAnswers(Script + "SELECT '#';\nSELECT id, k, f, s FROM t ORDER BY id;\n", theirs);
        return theirs.empty() ? std::vector<std::string>{} : theirs.back();
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"unchanged"};
    std::unique_ptr<TCVXDatabase> Db;
    sqltest::TNoWaitSleeper NoWait;
    std::string Script;
};

// Each statement runs twice: the second run finds every row holding its new
// values and writes nothing; the next statement overlaps it and writes only
// the rows it really changes.
TEST_P(UpdateUnchangedRows, RowsHoldingTheirNewValuesAreNotWritten) {
    struct TCase {
        const char* Sql;
        std::int64_t Rows;
    };
    const std::vector<TCase> cases = {
        {"UPDATE t SET f = 7 WHERE id BETWEEN 20 AND 140", 121},
        {"UPDATE t SET f = 7 WHERE id BETWEEN 100 AND 220", 121},
        {"UPDATE t SET s = 'done' WHERE k BETWEEN 5 AND 14", 80},
        {"UPDATE t SET s = 'done', f = 7 WHERE id >= 90 AND id <= 160", 71},
        {"UPDATE t SET f = NULL WHERE id BETWEEN 250 AND 290 AND k < 20", 21},
        {"UPDATE t SET f = f WHERE id BETWEEN 1 AND 300", 300},
        {"UPDATE t SET k = 3 WHERE id = 17", 1},
        {"UPDATE t SET s = 'x' WHERE id BETWEEN 5 AND 9", 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Exec(c.Sql), c.Rows);
        const std::uint64_t pages = TCVXDiskPageManager::PagesWritten, units = TCVXJournal::UnitsSaved;
        EXPECT_EQ(Exec(c.Sql), c.Rows) << "run again: every row counts";
        EXPECT_EQ(TCVXDiskPageManager::PagesWritten - pages, 0u) << "run again: no page written";
        EXPECT_EQ(TCVXJournal::UnitsSaved - units, 0u) << "run again: nothing journaled";
        Script += std::string(c.Sql) + ";\n" + c.Sql + ";\nSELECT '#';\nSELECT changes();\n";
    }
    std::vector<std::vector<std::string>> theirs;
    sqliteoracle::SqliteAnswers(Script + "SELECT '#';\nSELECT id, k, f, s FROM t ORDER BY id;\n", theirs);
    if (HasFatalFailure()) return;
    ASSERT_EQ(theirs.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(theirs[i], std::vector<std::string>{std::to_string(cases[i].Rows)});
    EXPECT_EQ(Table(), theirs.back());
    // Rows really changed still reach the file.
    if (!OnDisk()) return;
    const std::uint64_t pages = TCVXDiskPageManager::PagesWritten;
    Both("UPDATE t SET f = 8 WHERE id BETWEEN 130 AND 150");
    EXPECT_GT(TCVXDiskPageManager::PagesWritten - pages, 0u);
    Db->Close();
    Db->Open();
    EXPECT_EQ(Table(), TheirTable());
}

// Unchanged rows among changed ones in a transaction go back with it, and an
// attempt that fails after them leaves the table as it was.
TEST_P(UpdateUnchangedRows, UnchangedRowsAmongChangedOnesAreTakenBackWithThem) {
    Both("UPDATE t SET f = 5 WHERE id BETWEEN 1 AND 150");
    const std::vector<std::string> start = Table();
    if (OnDisk()) {
        Db->StartTransaction();
        EXPECT_EQ(Exec("UPDATE t SET f = 5 WHERE id BETWEEN 100 AND 200"), 101);
        EXPECT_EQ(Exec("UPDATE t SET s = 'r1' WHERE id BETWEEN 1 AND 40"), 40);
        Db->Rollback();
        EXPECT_EQ(Table(), start);
    }
    // Rows 1 to 3 are unchanged, the fourth is not: the failure at the sixth
    // row takes every attempt back.
    Both("UPDATE t SET f = 9 WHERE id BETWEEN 1 AND 3");
    const std::vector<std::string> before = Table();
    int failures = 0;
    SetUpdateRowHook([&](int Row) {
        if (Row == 5) {
            ++failures;
            throw ECVXException(10001, "simulated failure");
        }
    });
    EXPECT_NE(sqltest::ErrorOf([&] { Exec("UPDATE t SET f = 9 WHERE id BETWEEN 1 AND 30"); }).find("simulated failure"),
              std::string::npos);
    EXPECT_EQ(failures, kUpdateAttempts);
    EXPECT_EQ(Table(), before);
    SetUpdateRowHook(nullptr);
    Both("UPDATE t SET f = 9 WHERE id BETWEEN 1 AND 30");
    EXPECT_EQ(Table(), TheirTable());
}

// Whole numbers set over a range of rows go into each integer column kind as
// they are, from constants and from parameters bound as 32- and 64-bit
// numbers, two columns of different widths at once, one value after the
// other over the same rows (a value kept from one row to the next must not
// carry the last column's width); one a column cannot hold is refused with
// 30051 and changes no row.
TEST_P(UpdateUnchangedRows, WholeNumbersOverARangeArriveInEveryIntegerKind) {
    struct TKind {
        const char* Name;
        std::int64_t Lowest, Highest;
    };
    const TKind kinds[] = {{"SHORTINT", -128, 127},          {"SMALLINT", -32768, 32767},
                           {"INTEGER", INT32_MIN, INT32_MAX}, {"BYTE", 0, 255},
                           {"WORD", 0, 65535},               {"CARDINAL", 0, 4294967295LL},
                           {"LARGEINT", INT64_MIN + 1, INT64_MAX}};
    for (const TKind& kind : kinds) {
        SCOPED_TRACE(kind.Name);
        Exec("CREATE TABLE w (id INTEGER, a " + std::string(kind.Name) + ", b LARGEINT, PRIMARY KEY (id))");
        Db->StartTransaction();
        for (int id = 1; id <= 60; ++id) Exec("INSERT INTO w VALUES (" + std::to_string(id) + ", 1, 1)");
        Db->Commit(true);
        const auto column = [&](const std::string& Name, int From, int To) {
            return sqltest::QueryRows(Db->DatabaseName(), "SELECT DISTINCT " + Name + " FROM w WHERE id BETWEEN " +
                                                              std::to_string(From) + " AND " + std::to_string(To));
        };
        const auto n = [](std::int64_t V) { return std::to_string(V); };
        for (const std::int64_t v : {kind.Lowest, kind.Highest, std::int64_t{2}, kind.Lowest + 1}) {
            SCOPED_TRACE(v);
            EXPECT_EQ(Exec("UPDATE w SET a = " + n(v) + ", b = " + n(v) + " WHERE id BETWEEN 10 AND 40"), 31);
            EXPECT_EQ(column("a", 10, 40), std::vector<std::string>{n(v)});
            EXPECT_EQ(column("b", 10, 40), std::vector<std::string>{n(v)});
            for (const bool wide : {true, false}) {
                if (!wide && (v < INT32_MIN || v > INT32_MAX)) continue;
                TCVXQuery q;
                q.SetDatabaseName(Db->DatabaseName());
                q.SetSQL(u"UPDATE w SET b = :b, a = :a WHERE id BETWEEN :p AND :q");
                if (wide) {
                    q.ParamByName(u"a").SetAsLargeInt(v);
                    q.ParamByName(u"b").SetAsLargeInt(-7);
                } else {
                    q.ParamByName(u"a").SetAsInteger(static_cast<std::int32_t>(v));
                    q.ParamByName(u"b").SetAsInteger(-7);
                }
                q.ParamByName(u"p").SetAsInteger(20);
                q.ParamByName(u"q").SetAsInteger(55);
                q.ExecSQL();
                EXPECT_EQ(q.RowsAffected(), 36);
                EXPECT_EQ(column("a", 20, 55), std::vector<std::string>{n(v)});
                EXPECT_EQ(column("b", 20, 55), std::vector<std::string>{"-7"});
            }
        }
        const std::vector<std::string> before =
            sqltest::QueryRows(Db->DatabaseName(), "SELECT id, a, b FROM w ORDER BY id");
        if (kind.Highest < INT64_MAX)
            for (const std::int64_t beyond : {kind.Highest + 1, kind.Lowest - 1}) {
                const std::string error = sqltest::ErrorOf([&] {
                    TCVXQuery q;
                    q.SetDatabaseName(Db->DatabaseName());
                    q.SetSQL(u"UPDATE w SET a = :a WHERE id BETWEEN 5 AND 50");
                    q.ParamByName(u"a").SetAsLargeInt(beyond);
                    q.ExecSQL();
                });
                EXPECT_NE(error.find("30051"), std::string::npos) << beyond << ": " << error;
                EXPECT_EQ(sqltest::QueryRows(Db->DatabaseName(), "SELECT id, a, b FROM w ORDER BY id"), before);
            }
        Exec("DROP TABLE w");
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, UpdateUnchangedRows, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace dbengine
