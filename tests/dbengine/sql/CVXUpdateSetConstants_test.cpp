// UPDATE of several rows whose SET values are the same for every row (a
// constant or a parameter) into whole-number columns: the rows after the
// first take the bytes the first row got. Each case runs a prepared
// statement twice with different parameters (nothing of one run may reach
// the next) and reads the whole table, on a MEMORY database and a disk file;
// a run refused by a unique index leaves the table as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/disk/CVXDiskTableData.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

constexpr int kConstantRows = 12;

struct TConstantCase {
    const char* Name;
    const char* Sql;  // over ids 3..10, parameters :p and :q
    sqltest::TArg First[2], Second[2];
    // Column values of ids 3..10 after each run as "a|b|c|k"; empty: refused.
    const char* AfterFirst;
    const char* AfterSecond;
};

// The columns a, b, c, k of id as filled: a = id, b = 10 * id, c = NULL, k = id % 3.
std::vector<std::string> FilledColumns(int Id) {
    return {std::to_string(Id), std::to_string(10 * Id), "NULL", std::to_string(Id % 3)};
}

std::vector<std::string> SplitColumns(const std::string& Text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t bar; (bar = Text.find('|', from)) != std::string::npos; from = bar + 1)
        parts.push_back(Text.substr(from, bar - from));
    parts.push_back(Text.substr(from));
    return parts;
}

class UpdateSetConstants : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        Db = sqltest::OpenDatabase(GetParam() ? Dir.Path() / "notes.cvx" : std::filesystem::path());
        Name = GetParam() ? u"notes" : u"MEMORY";
    }
    void TearDown() override {
        SetQueryStatementFactory(nullptr);
        Db.reset();
    }
    void Exec(const std::string& Sql) { sqltest::Exec(Name, rtl::Utf8ToUtf16(Sql)); }
    void MakeTable() {
        Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, a SMALLINT, b INTEGER, c INTEGER, k INTEGER, u INTEGER, "
             "INDEX tk (k), UNIQUE INDEX tu (u))");
        for (int id = 1; id <= kConstantRows; ++id)
            Exec("INSERT INTO t VALUES (" + std::to_string(id) + ", " + std::to_string(id) + ", " +
                 std::to_string(10 * id) + ", NULL, " + std::to_string(id % 3) + ", " + std::to_string(100 + id) + ")");
    }
    std::vector<std::string> Table() { return sqltest::QueryRows(Name, "SELECT id, a, b, c, k FROM t ORDER BY id"); }
    std::vector<std::string> Table2() { return sqltest::QueryRows(Name, "SELECT id, b, s, k FROM v ORDER BY id"); }

    vktest::TTempDir Dir{"cvxsetconst"};
    // The refused runs are tried again after a pause: not waited for here.
    const sqltest::TNoUpdateWaits NoWaits;
    TCVXComponentsScope Scope;
    std::unique_ptr<TCVXDatabase> Db;
    std::u16string Name;
};

TEST_P(UpdateSetConstants, EveryRowTakesTheRunsValues) {
    using sqltest::TArg;
    // In AfterFirst/AfterSecond: "*" the column as before the run, "+n" that plus n.
    const TConstantCase cases[] = {
        {"parameter", "UPDATE t SET a = :p WHERE id BETWEEN 3 AND 10 AND :q = :q", {TArg::I(7), TArg::I(0)},
         {TArg::I(-9), TArg::I(0)}, "7|*|*|*", "-9|*|*|*"},
        {"NULL and back", "UPDATE t SET c = :p WHERE id BETWEEN 3 AND 10 AND :q = :q", {TArg::N(), TArg::I(0)},
         {TArg::I(123456), TArg::I(0)}, "*|*|NULL|*", "*|*|123456|*"},
        {"literal beside increment and parameter",
         "UPDATE t SET a = 5, b = b + 1, c = :p WHERE id BETWEEN 3 AND 10 AND :q = :q", {TArg::I(1), TArg::I(0)},
         {TArg::I(2), TArg::I(0)}, "5|+1|1|*", "5|+1|2|*"},
        {"indexed column", "UPDATE t SET k = :p WHERE id BETWEEN :q AND 10", {TArg::I(40), TArg::I(3)},
         {TArg::I(41), TArg::I(3)}, "*|*|*|40", "*|*|*|41"},
        {"unique column refuses", "UPDATE t SET u = :p, a = :q WHERE id BETWEEN 3 AND 10", {TArg::I(500), TArg::I(1)},
         {TArg::I(501), TArg::I(2)}, "", ""},
    };
    for (const TConstantCase& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeTable();
        std::vector<std::vector<std::string>> now;
        for (int id = 1; id <= kConstantRows; ++id) now.push_back(FilledColumns(id));
        {
            std::vector<std::unique_ptr<TCVXQuery>> kept;
            TCVXQuery& q = sqltest::PrepareKept(kept, Name, c.Sql);
            int run = 0;
            for (const TArg* args : {c.First, c.Second}) {
                const std::string after = run++ == 0 ? c.AfterFirst : c.AfterSecond;
                const std::vector<std::string> before = Table();
                sqltest::BindArgs(q, {"p", "q"}, {args[0], args[1]});
                const std::string error = sqltest::ErrorOf([&] { q.ExecSQL(); });
                if (after.empty()) {
                    EXPECT_NE("", error) << "run " << run;
                    EXPECT_EQ(before, Table()) << "a refused run changes nothing (run " << run << ")";
                    continue;
                }
                ASSERT_EQ("", error) << "run " << run;
                std::vector<std::string> expected;
                const std::vector<std::string> want = SplitColumns(after);
                for (int id = 1; id <= kConstantRows; ++id) {
                    std::vector<std::string>& cols = now[static_cast<std::size_t>(id - 1)];
                    if (id >= 3 && id <= 10)
                        for (std::size_t i = 0; i < want.size(); ++i)
                            if (want[i][0] == '+')
                                cols[i] = std::to_string(std::stoi(cols[i]) + std::stoi(want[i].substr(1)));
                            else if (want[i] != "*")
                                cols[i] = want[i];
                    std::string row = std::to_string(id);
                    for (const std::string& v : cols) row += "|" + v;
                    expected.push_back(row);
                }
                EXPECT_EQ(expected, Table()) << "run " << run;
            }
        }
        if (std::string(c.Name) == "indexed column")
            EXPECT_EQ(8u, sqltest::QueryRows(Name, "SELECT id FROM t WHERE k = 41").size())
                << "the rows are found through the index";
        Exec("DROP TABLE t");
    }
}

// A SET value computed from constants and parameters alone (-4, :p * 2 - 1,
// CASE and CAST over them) is the same for every row, as a literal is: the
// rows of a range take what the first row got. The outside view of each
// case is the statement run on one row (id 1), where the value is computed
// by the expression itself: every row of the range must then hold the same
// value, or both runs fail with the same message and leave the table as it
// was (an overflow, a text no number column takes). Whole numbers into
// INTEGER columns of a database file change the rows after the first on
// their stored bytes.
TEST_P(UpdateSetConstants, AValueOfConstantsAloneIsTakenOnceForTheRange) {
    using sqltest::TArg;
    Exec("CREATE TABLE w (id INTEGER PRIMARY KEY, a SMALLINT, b INTEGER, g LARGEINT, d DOUBLE, s VARCHAR(12))");
    // In one transaction: a database file would otherwise write every statement through.
    const auto fill = [&] {
        Db->StartTransaction();
        Exec("DELETE FROM w");
        for (int id = 1; id <= kConstantRows; ++id)
            Exec("INSERT INTO w VALUES (" + std::to_string(id) + ", " + std::to_string(id) + ", " +
                 std::to_string(id * 10) + ", " + std::to_string(id * 100) + ", " + std::to_string(id) + ".5, 's" +
                 std::to_string(id) + "')");
        Db->Commit();
    };
    const auto column = [&](const std::string& Column, const std::string& Where) {
        return sqltest::QueryRows(Name, "SELECT " + Column + " FROM w WHERE " + Where + " ORDER BY id");
    };
    const struct {
        const char* Column;
        const char* Value;
        TArg Param;
        const char* Expected;  // the column's new value; empty: the statement fails
        bool Stored;           // into a whole-number column on its stored bytes (files only)
    } cases[] = {
        {"b", "-4", TArg::N(), "-4", true},
        {"b", "- 4 + 0", TArg::N(), "-4", true},
        {"b", ":p * 2 - 1", TArg::I(21), "41", true},
        {"b", "-:p", TArg::I(-2147483647), "2147483647", true},
        {"b", "-(:p)", TArg::N(), "NULL", true},
        {"b", "CASE WHEN :p > 3 THEN -1 ELSE 1 END", TArg::I(5), "-1", true},
        {"b", "CASE WHEN :p IN (1, 2) OR :p IS NULL THEN -1 ELSE 1 END", TArg::I(2), "-1", true},
        {"b", "CAST(:p AS INTEGER) + 1", TArg::I(6), "7", true},
        {"b", "COALESCE(:p, -8)", TArg::N(), "-8", true},
        {"b", "2147483647 + :p", TArg::I(1), "", false},
        {"b", "-(-2147483647 - :p)", TArg::I(1), "", false},
        {"b", ":p / 0", TArg::I(3), "", false},
        {"a", "-4", TArg::N(), "-4", false},
        {"a", "-:p", TArg::I(40000), "", false},
        {"g", "-(-9223372036854775807 - 1)", TArg::N(), "", false},
        {"g", "-:p", TArg::I(-9), "9", false},
        {"d", "-4", TArg::N(), "-4", false},
        {"d", "-:p / 4", TArg::I(3), "0", false},
        {"s", "-4", TArg::N(), "-4", false},
        {"s", "-:p", TArg::I(12), "-12", false},
        {"b", "-'x'", TArg::N(), "", false},
    };
    for (const auto& c : cases) {
        const std::string set = std::string("UPDATE w SET ") + c.Column + " = " + c.Value;
        SCOPED_TRACE(set);
        fill();
        const std::vector<std::string> before = column("*", "id > 0");
        const bool param = std::string(c.Value).find(":p") != std::string::npos;
        const auto bind = [&](TCVXQuery& Query, int From) {
            if (param)
                sqltest::BindArgs(Query, {"p", "q"}, {c.Param, TArg::I(From)});
            else
                sqltest::BindArgs(Query, {"q"}, {TArg::I(From)});
        };
        std::vector<std::unique_ptr<TCVXQuery>> kept;
        TCVXQuery& one = sqltest::PrepareKept(kept, Name, set + " WHERE id = :q");
        bind(one, 1);
        const std::string oneError = sqltest::ErrorOf([&] { one.ExecSQL(); });
        TCVXQuery& range = sqltest::PrepareKept(kept, Name, set + " WHERE id BETWEEN :q AND 10");
        bind(range, 3);
        const std::int64_t storedBefore = TCVXDiskTableData::StoredIncrements;
        const std::string rangeError = sqltest::ErrorOf([&] { range.ExecSQL(); });
        const std::int64_t stored = TCVXDiskTableData::StoredIncrements - storedBefore;
        EXPECT_EQ(oneError, rangeError);
        EXPECT_EQ(std::string(c.Expected).empty(), !oneError.empty()) << oneError;
        if (!oneError.empty()) {
            EXPECT_EQ(before, column("*", "id > 0")) << "a failed run changes nothing";
            continue;
        }
        const std::string value = column(c.Column, "id = 1").at(0);
        EXPECT_EQ(c.Expected, value);
        EXPECT_EQ(std::vector<std::string>(8, value), column(c.Column, "id BETWEEN 3 AND 10"));
        EXPECT_EQ(column("*", "id = 2 OR id > 10"), std::vector<std::string>({before[1], before[10], before[11]}));
        if (GetParam() && c.Stored) EXPECT_EQ(7, stored) << "the rows after the first, on their stored bytes";
    }
}

// A scalar subquery that reads no column of the row being changed gives
// every row the value it gave the first, even when it reads the table the
// statement changes: the rows after the first take the first row's bytes
// (on a database file, INTEGER columns on their stored bytes). A subquery
// tied to the row, or a value that also reads a column, is computed for each
// row. Each statement runs twice as a prepared one (the second run must not
// keep the first's value) and the table is checked against sqlite3's after
// the same statements.
TEST_P(UpdateSetConstants, AValueOfARunOnceSubqueryIsTakenOnceForTheRange) {
    const std::string create = "CREATE TABLE v (id INTEGER PRIMARY KEY, b INTEGER, s SMALLINT, k INTEGER)";
    const std::string other = "CREATE TABLE o (id INTEGER PRIMARY KEY, x INTEGER)";
    std::vector<std::string> fill;
    for (int id = 1; id <= kConstantRows; ++id)
        fill.push_back("INSERT INTO v VALUES (" + std::to_string(id) + ", " + std::to_string(id * 10) + ", " +
                       std::to_string(id) + ", " + std::to_string(id % 4) + ")");
    for (int id = 1; id <= 6; ++id)
        fill.push_back("INSERT INTO o VALUES (" + std::to_string(id) + ", " + (id == 4 ? "NULL" : std::to_string(id * 7)) + ")");
    const struct {
        const char* Set;   // over ids :p .. :p + 7, run with :p = 3, then 4
        bool Stored;       // the rows after the first on their stored bytes (files only)
    } cases[] = {
        {"b = (SELECT MAX(b) FROM v)", true},
        {"b = (SELECT SUM(b) FROM v WHERE id >= :p)", true},
        {"b = (SELECT MAX(b) FROM v WHERE id < :p) + 1", true},
        {"b = (SELECT x FROM o WHERE id = :p - 2) * 2", true},
        {"b = (SELECT x FROM o WHERE id = 4)", true},
        {"b = (SELECT x FROM o WHERE id = 99)", true},
        {"b = COALESCE((SELECT x FROM o WHERE id = 99), -1)", true},
        {"b = (SELECT COUNT(*) FROM o WHERE x > :p)", true},
        {"s = (SELECT MIN(x) FROM o)", false},
        {"b = (SELECT MAX(x) FROM o) + k", false},
        {"b = (SELECT x FROM o WHERE o.id = v.k + 1)", false},
        {"b = 1 + (SELECT x FROM o WHERE o.id = v.k), k = (SELECT MAX(k) FROM v)", false},
    };
    for (const auto& c : cases) {
        const std::string sql = std::string("UPDATE v SET ") + c.Set + " WHERE id BETWEEN :p AND :p + 7";
        SCOPED_TRACE(sql);
        Exec(create);
        Exec(other);
        std::string script = ".nullvalue NULL\n" + create + ";\n" + other + ";\n";
        for (const std::string& f : fill) {
            Exec(f);
            script += f + ";\n";
        }
        std::int64_t stored = 0;
        {
            std::vector<std::unique_ptr<TCVXQuery>> kept;
            TCVXQuery& q = sqltest::PrepareKept(kept, Name, sql);
            for (int from : {3, 4}) {
                sqltest::BindArgs(q, {"p"}, {sqltest::TArg::I(from)});
                const std::int64_t before = TCVXDiskTableData::StoredIncrements;
                ASSERT_EQ("", sqltest::ErrorOf([&] { q.ExecSQL(); }));
                stored += TCVXDiskTableData::StoredIncrements - before;
                EXPECT_EQ(8, q.RowsAffected());
                std::string theirs = sql;
                for (std::size_t at; (at = theirs.find(":p")) != std::string::npos;) theirs.replace(at, 2, std::to_string(from));
                script += theirs + ";\n";
            }
        }
        const std::vector<std::vector<std::string>> expected =
            sqliteoracle::SqliteRowsFor(script, {{"SELECT id, b, s, k FROM v ORDER BY id", ""}});
        ASSERT_EQ(1u, expected.size());
        EXPECT_EQ(expected[0], Table2());
        if (GetParam()) EXPECT_EQ(c.Stored ? 14 : 0, stored) << "rows after the first, on their stored bytes, in two runs";
        Exec("DROP TABLE v");
        Exec("DROP TABLE o");
    }
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, UpdateSetConstants, ::testing::Bool());

}  // namespace
}  // namespace dbengine
