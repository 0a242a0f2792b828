// INSERT ... VALUES, kept and literal, many in one transaction: rows refused
// part way by a primary key, a unique text (texts sharing long beginnings)
// or a unique pair of columns (with NULLs) leave none of their statement's
// rows and keep the rows of the statements before; a rollback, a commit after
// a refused row and a reopening of the file (plain and encrypted) keep the
// rows and counters. A table without BLOB fields writes its rows straight
// through the cursor, one with a MEMO field through the insert state: both
// must give the same rows, counter values, counts and errors, and sqlite3's
// rows and counts for the statements it takes alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbengine/components/CVXTable.h"
#include "dbengine/disk/CVXDiskCheck.h"
#include "dbengine/disk/CVXSystemFile.h"
#include "dbengine/sql/CVXSQLStatements.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using sqltest::TArg;

enum class TValuesStore { Memory, File, Encrypted };

class InsertValues : public ::testing::TestWithParam<TValuesStore> {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        Open(true);
    }
    void TearDown() override {
        Kept.clear();
        SetQueryStatementFactory(nullptr);
    }
    void Open(bool Create) {
        if (GetParam() == TValuesStore::Memory) {
            Db = sqltest::OpenDatabase();
            return;
        }
        Db = std::make_unique<TCVXDatabase>();
        Db->SetDatabaseName(u"notes");
        Db->SetDatabaseFileName((Dir.Path() / "notes.cvx").u16string());
        if (GetParam() == TValuesStore::Encrypted) {
            Db->SetPassword(u"Correct-Horse-9");
            Db->CryptoAlgorithm = craRijndael_256;
        }
        if (Create) Db->CreateDatabase();
        Db->Open();
    }
    // Closes the file and opens it again after a check of every page.
    void Reopen() {
        Kept.clear();
        Db->Close();
        if (GetParam() == TValuesStore::File) {
            const TCVXDiskCheckReport report = CheckDatabaseFile(SystemFileSystem(), Dir.Path() / "notes.cvx");
            EXPECT_TRUE(report.Clean()) << (report.Errors.empty() ? "" : report.Errors.front());
        }
        Db.reset();
        Open(false);
    }
    std::int64_t Exec(const std::string& Sql) { return sqltest::Exec(Db->DatabaseName(), rtl::Utf8ToUtf16(Sql)); }
    std::vector<std::string> Rows(const std::string& Sql) { return sqltest::QueryRows(Db->DatabaseName(), Sql); }

    TCVXComponentsScope Scope;
    sqltest::TNoUpdateWaits NoWaits;
    vktest::TTempDir Dir{"insertvalues"};
    std::unique_ptr<TCVXDatabase> Db;
    std::vector<std::unique_ptr<TCVXQuery>> Kept;
};

// A text of 36 characters that shares its first 33 with every other one.
std::string LongText(int N) {
    std::string tail = std::to_string(N);
    return std::string(36 - tail.size(), 'w') + tail;
}

// One row of the kept statement: id, a, b, s; Refused when a key is taken.
struct TRow {
    int Id;
    TArg A, B, S;
    bool Refused;
};

TEST_P(InsertValues, RefusedRowsLeaveTheirStatementOutAndTheRestAsSqlitesAndAsTheInsertStatesRows) {
    // "fast" takes its rows as direct rows, "slow" (a MEMO among its fields)
    // through the insert state; sqlite3's table has no counter column.
    for (const char* name : {"fast", "slow"}) {
        const std::string t = name;
        Exec("CREATE TABLE " + t + " (n AUTOINC, id INTEGER, a INTEGER, b VARCHAR(8), s VARCHAR(40)" +
             (t == "slow" ? ", x MEMO" : "") + ", PRIMARY KEY (id))");
        Exec("CREATE UNIQUE INDEX " + t + "_s ON " + t + " (s)");
        Exec("CREATE UNIQUE INDEX " + t + "_ab ON " + t + " (a, b)");
    }
    std::string script =
        ".nullvalue NULL\nCREATE TABLE fast (id INTEGER PRIMARY KEY, a INTEGER, b VARCHAR(8), s VARCHAR(40));\n"
        "CREATE UNIQUE INDEX fast_s ON fast (s);\nCREATE UNIQUE INDEX fast_ab ON fast (a, b);\n";
    // Each NULL (or NULL pair part) appears once, where both dialects agree.
    const std::vector<TRow> rows = {
        {1, TArg::I(1), TArg::T("x"), TArg::T(LongText(1)), false},
        {2, TArg::I(1), TArg::T("y"), TArg::T(LongText(2)), false},
        {3, TArg::I(2), TArg::T("x"), TArg::N(), false},
        {4, TArg::N(), TArg::T("x"), TArg::T(LongText(4)), false},
        {5, TArg::I(3), TArg::N(), TArg::T(LongText(5)), false},
        {2, TArg::I(9), TArg::T("z"), TArg::T(LongText(6)), true},   // the primary key
        {7, TArg::I(4), TArg::T("x"), TArg::T(LongText(2)), true},   // the text, alike in its first 33
        {8, TArg::I(1), TArg::T("y"), TArg::T(LongText(8)), true},   // the pair
        {9, TArg::I(5), TArg::T("x"), TArg::T(LongText(9) + "q"), false},
        {10, TArg::I(5), TArg::T("xx"), TArg::T(LongText(10)), false},
    };
    std::vector<std::string> fastErrors, slowErrors, counts;
    Db->StartTransaction();
    for (const char* name : {"fast", "slow"}) {
        const std::string t = name;
        TCVXQuery& q = sqltest::PrepareKept(Kept, Db->DatabaseName(),
                                            "INSERT INTO " + t + " (id, a, b, s) VALUES (:p1, :p2, :p3, :p4)");
        // Rows 11 to 70 after the table: a kept statement run many times.
        for (int round = 0; round < 7; ++round)
            for (const TRow& r : rows) {
                const TRow row{r.Id + round * 10, r.A.Kind == TArg::Int ? TArg::I(static_cast<long long>(r.A.Number) + round * 10) : r.A, r.B,
                               r.S.Kind == TArg::Text ? TArg::T(r.S.Str + "r" + std::to_string(round)) : r.S,
                               r.Refused};
                if (round > 0 && (row.A.Kind == TArg::Null || row.B.Kind == TArg::Null || row.S.Kind == TArg::Null))
                    continue;  // one NULL of each kind
                sqltest::BindArgs(q, {"p1", "p2", "p3", "p4"}, {TArg::I(row.Id), row.A, row.B, row.S});
                const std::string error = sqltest::ErrorOf([&] { q.ExecSQL(); });
                EXPECT_EQ(!error.empty(), row.Refused) << t << " id " << row.Id << ": " << error;
                (t == "fast" ? fastErrors : slowErrors).push_back(error);
                if (t == "slow" || row.Refused) continue;
                counts.push_back(std::to_string(q.RowsAffected()));
                script += "INSERT INTO fast VALUES (" + std::to_string(row.Id) + ", " + row.A.Literal() + ", " +
                          row.B.Literal() + ", " + row.S.Literal() + ");\nSELECT '#';\nSELECT changes();\n";
            }
        // Several rows in one statement: the last is refused, and none stays.
        const std::string refused = "INSERT INTO " + t + " (id, a, b, s) VALUES (500, 500, 'm', 'm500'), " +
                                    "(501, 501, 'm', 'm501'), (502, 502, 'm', '" + LongText(1) + "r0')";
        (t == "fast" ? fastErrors : slowErrors).push_back(sqltest::ErrorOf([&] { Exec(refused); }));
        const std::string taken = "INSERT INTO " + t + " (id, a, b, s) VALUES (600, 600, 'm', 'm600'), " +
                                  "(601, NULL, 'n', 'm601'), (602, 602, NULL, 'm602')";
        // Rows of a query, the fourth refused: none stays either.
        (t == "fast" ? fastErrors : slowErrors)
            .push_back(sqltest::ErrorOf([&] {
                Exec("INSERT INTO " + t + " (id, a, b, s) SELECT id + 800, a + 800, b, CASE WHEN id = 10 THEN '" + LongText(1) +
                     "r0' ELSE 'c' || id END FROM fast WHERE id BETWEEN 1 AND 12 AND a IS NOT NULL ORDER BY id");
            }));
        const std::int64_t n = Exec(taken);
        if (t == "fast") {
            counts.push_back(std::to_string(n));
            script += "INSERT INTO fast (id, a, b, s) VALUES (600, 600, 'm', 'm600'), (601, NULL, 'n', 'm601'), "
                      "(602, 602, NULL, 'm602');\nSELECT '#';\nSELECT changes();\n";
        }
    }
    // A row refused last, then the commit: the transaction keeps the rest.
    for (const char* t : {"fast", "slow"})
        EXPECT_FALSE(sqltest::ErrorOf([&] { Exec(std::string("INSERT INTO ") + t + " (id, s) VALUES (1, 'again')"); }).empty());
    Db->Commit();
    ASSERT_EQ(fastErrors.size(), slowErrors.size());
    for (std::size_t i = 0; i < fastErrors.size(); ++i) {
        std::string slow = slowErrors[i];
        for (std::size_t at; (at = slow.find("slow")) != std::string::npos;) slow.replace(at, 4, "fast");
        EXPECT_EQ(fastErrors[i], slow) << "statement " << i;
    }
    EXPECT_FALSE(fastErrors.back().empty());

    // A transaction rolled back leaves none of its rows (a MEMORY table
    // keeps its rows whatever the transaction does).
    if (GetParam() != TValuesStore::Memory) {
        Db->StartTransaction();
        for (const char* t : {"fast", "slow"})
            Exec(std::string("INSERT INTO ") + t + " (id, a, s) VALUES (700, 700, 'rolled'), (701, 701, 'back')");
        Db->Rollback();
    }

    const auto read = [&](const char* Table, bool Counter) {
        return Rows(std::string("SELECT ") + (Counter ? "n, " : "") + "id, a, b, s FROM " + Table + " ORDER BY id");
    };
    const std::vector<std::string> withCounters = read("fast", true);
    EXPECT_EQ(withCounters, read("slow", true));
    script += "SELECT '#';\nSELECT id, a, b, s FROM fast ORDER BY id;\n";
    std::vector<std::vector<std::string>> theirs;
    sqliteoracle::SqliteAnswers(script, theirs);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(theirs.size(), counts.size() + 1);
    for (std::size_t i = 0; i < counts.size(); ++i)
        EXPECT_EQ(counts[i], theirs[i].empty() ? "" : theirs[i].front()) << "statement " << i;
    EXPECT_EQ(read("fast", false), theirs.back());

    // After a reopening the rows are there, and the counters go on alike.
    if (GetParam() != TValuesStore::Memory) {
        Reopen();
        EXPECT_EQ(read("fast", true), withCounters);
    }
    for (const char* t : {"fast", "slow"}) Exec(std::string("INSERT INTO ") + t + " (id, s) VALUES (900, 'after')");
    EXPECT_EQ(read("fast", true), read("slow", true));
    EXPECT_EQ(Rows("SELECT id FROM fast WHERE n = (SELECT MAX(n) FROM fast)"), std::vector<std::string>{"900"});
}

// A kept INSERT run again finds its columns by name in the table as it is
// then: columns dropped before them or added move them, and a failed run
// leaves the next one to look again.
TEST_P(InsertValues, AKeptInsertFindsItsColumnsAfterTheTableChanged) {
    Exec("CREATE TABLE g (a INTEGER, id INTEGER, s VARCHAR(8), k INTEGER, PRIMARY KEY (id))");
    TCVXQuery& q = sqltest::PrepareKept(Kept, Db->DatabaseName(), "INSERT INTO g (k, s, id) VALUES (:p1, :p2, :p3)");
    const auto run = [&](int Id) {
        sqltest::BindArgs(q, {"p1", "p2", "p3"}, {TArg::I(Id * 10), TArg::T("s" + std::to_string(Id)), TArg::I(Id)});
        return sqltest::ErrorOf([&] { q.ExecSQL(); });
    };
    EXPECT_EQ(run(1), "");
    EXPECT_EQ(run(2), "");
    EXPECT_NE(run(2), "");  // the key is taken
    EXPECT_EQ(run(3), "");
    Exec("ALTER TABLE g DROP COLUMN a");
    EXPECT_EQ(run(4), "");
    EXPECT_EQ(run(5), "");
    Exec("ALTER TABLE g ADD (z INTEGER)");
    Exec("ALTER TABLE g DROP COLUMN s");
    Exec("ALTER TABLE g ADD (s VARCHAR(8))");
    EXPECT_EQ(run(6), "");
    EXPECT_EQ(run(7), "");
    EXPECT_EQ(Rows("SELECT id, s, k, z FROM g ORDER BY id"),
              (std::vector<std::string>{"1|NULL|10|NULL", "2|NULL|20|NULL", "3|NULL|30|NULL", "4|NULL|40|NULL",
                                        "5|NULL|50|NULL", "6|s6|60|NULL", "7|s7|70|NULL"}));
}

INSTANTIATE_TEST_SUITE_P(Stores, InsertValues,
                         ::testing::Values(TValuesStore::Memory, TValuesStore::File, TValuesStore::Encrypted),
                         [](const ::testing::TestParamInfo<TValuesStore>& p) {
                             return p.param == TValuesStore::Memory ? "Memory"
                                    : p.param == TValuesStore::File ? "File"
                                                                    : "Encrypted";
                         });

}  // namespace
}  // namespace dbengine
