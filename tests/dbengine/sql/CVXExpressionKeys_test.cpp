// A key computed from constants, parameters and columns of the enclosing row
// (arithmetic, CAST, CASE, text and date functions of those) bounds an index
// scan as a written constant does: SELECT, UPDATE and DELETE read only the
// rows of the key's range, and a correlated subquery keyed by "inner.k =
// outer.k + 1" reads one inner record per outer row. Answers, changed rows
// and errors stay those of the row-by-row check, which the twin table u (the
// same rows, no index) gives: NULL keys, texts for number columns, values
// beyond a column's range, 32-bit wrap and division by zero on an empty and
// on a full table. Hand-picked shapes are also checked against sqlite3. A
// scalar subquery that reads no enclosing row is such a key too: it runs once
// (no more often than under the row check, its error kept) and, over the
// very table a statement changes, gives that table's value before the change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXSelect.h"
#include "dbengine/sql/CVXSubquery.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

constexpr int kRows = 400;

// A query of a table of cases, and what it is held to.
struct TKeyedCase {
    const char* Sql;
    bool Sqlite;    // sqlite3 answers the same
    int MostReads;  // records of t read at most (-1: a scan, not counted)
};

// t and its twin u hold the same kRows rows; t has a primary key on id and
// indexes on k (with NULLs), d (descending), (a, b) and s. o is an outer
// table for correlated subqueries over t.
class ExpressionKeys : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        Db = sqltest::OpenDatabase(GetParam() ? Dir.Path() / "notes.cvx" : std::filesystem::path());
        const std::string columns = " (id INTEGER, k INTEGER, d INTEGER, a INTEGER, b INTEGER, s VARCHAR(6), f INTEGER";
        Both("CREATE TABLE t" + columns + ", PRIMARY KEY (id))");
        Both("CREATE TABLE u" + columns + ")");
        Both("CREATE TABLE o (id INTEGER, up INTEGER, f INTEGER, PRIMARY KEY (id))");
        Both("CREATE INDEX t_k ON t (k)");
        Both("CREATE INDEX t_d ON t (d DESC)");
        Both("CREATE INDEX t_ab ON t (a, b)");
        Both("CREATE INDEX t_s ON t (s)");
        Db->StartTransaction();
        std::string rows, outer;
        for (int i = 1; i <= kRows; ++i) {
            const std::string n = std::to_string(i);
            rows += std::string(i > 1 ? ", (" : "(") + n + ", " + (i % 37 == 0 ? "NULL" : std::to_string(i % 50)) +
                    ", " + std::to_string(i * 3) + ", " + std::to_string(i % 10) + ", " + std::to_string(i % 7) +
                    ", 'v" + std::to_string(i % 20) + "', " + std::to_string(i % 5) + ")";
            if (i <= 120)
                outer += std::string(i > 1 ? ", (" : "(") + n + ", " + std::to_string((i * 7) % 130) + ", 0)";
        }
        Both("INSERT INTO t VALUES " + rows);
        Both("INSERT INTO u VALUES " + rows);
        Both("INSERT INTO o VALUES " + outer);
        Db->Commit(true);
        // Kept open so that the table object, and its count of reads, live through the test.
        Table.SetDatabaseName(Db->DatabaseName());
        Table.SetInMemory(!GetParam());
        Table.SetTableName(u"t");
        Table.Open();
    }
    void TearDown() override {
        Table.Close();
        SetQueryStatementFactory(nullptr);
    }

    std::int64_t Exec(const std::string& Sql) { return sqltest::Exec(Db->DatabaseName(), rtl::Utf8ToUtf16(Sql)); }
    void Both(const std::string& Sql) {
        Exec(Sql);
        Script += Sql + ";\n";
    }
    std::int64_t Reads() {
        return sqltest::RecordReadsOf(Table);
    }
    std::vector<std::string> Sorted(const std::string& Sql) {
        std::vector<std::string> rows = sqltest::QueryRows(Db->DatabaseName(), Sql);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // The sorted rows of Sql, or the error it raises.
    std::vector<std::string> RowsOrError(const std::string& Sql) {
        std::vector<std::string> rows;
        const std::string error = sqltest::ErrorOf([&] { rows = Sorted(Sql); });
        return error.empty() ? rows : std::vector<std::string>{"error: " + error};
    }
    // Sql with the table t named u: the same statement without an index.
    static std::string OnTwin(std::string Sql) {
        const auto word = [](char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_'; };
        for (std::size_t at = 0; at < Sql.size(); ++at)
            if (Sql[at] == 't' && (at == 0 || !word(Sql[at - 1])) && (at + 1 == Sql.size() || !word(Sql[at + 1])))
                Sql[at] = 'u';
        return Sql;
    }

    // Each query's sorted rows here against sqlite3's after the script.
    void ExpectSqlitesRows(const std::vector<std::string>& Queries) {
        std::vector<sqliteoracle::TOracleQuery> queries;
        for (const std::string& q : Queries) queries.push_back({q, ""});
        const std::vector<std::vector<std::string>> theirs = sqliteoracle::SqliteRowsFor(Script, queries);
        ASSERT_EQ(theirs.size(), Queries.size());
        for (std::size_t k = 0; k < Queries.size(); ++k) {
            std::vector<std::string> expected = theirs[k];
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(RowsOrError(Queries[k]), expected) << Queries[k];
        }
    }

    // Each case: the twin's answer (rows or error), no more than MostReads
    // records of t read, and sqlite3's rows where it answers the same.
    void ExpectKeyedCases(const std::vector<TKeyedCase>& Cases) {
        std::vector<std::string> oracle;
        for (const TKeyedCase& c : Cases) {
            SCOPED_TRACE(c.Sql);
            const std::int64_t before = Reads();
            const std::vector<std::string> ours = RowsOrError(c.Sql);
            const std::int64_t reads = Reads() - before;
            EXPECT_EQ(ours, RowsOrError(OnTwin(c.Sql)));
            if (c.MostReads >= 0) {
                EXPECT_LE(reads, c.MostReads);
            }
            if (c.Sqlite) oracle.push_back(c.Sql);
        }
        ExpectSqlitesRows(oracle);
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"expressionkeys"};
    std::unique_ptr<TCVXDatabase> Db;
    TCVXTable Table;
    std::string Script = ".nullvalue NULL\n";
};

// Each query: the twin's answer (rows or error) and, where given, sqlite3's;
// a key the index answers reads at most MostReads records of t.
TEST_P(ExpressionKeys, SelectsReadOnlyTheKeysRangeAndAnswerAsWithoutIndex) {
    const std::vector<TKeyedCase> cases = {
        // Equality on the primary key, the key computed every way.
        {"SELECT id, f FROM t WHERE id = 101 - 1", true, 4},
        {"SELECT id, f FROM t WHERE 2 * 21 = id", true, 4},
        {"SELECT id, f FROM t WHERE id = -(-7)", true, 4},
        {"SELECT id, f FROM t WHERE id = CAST('12' AS INTEGER)", true, 4},
        {"SELECT id, f FROM t WHERE id = ABS(-9) * 2", true, 4},
        {"SELECT id, f FROM t WHERE id = CASE WHEN 1 = 1 THEN 20 ELSE 30 END", true, 4},
        {"SELECT id, f FROM t WHERE id = COALESCE(NULL, 33)", true, 4},
        {"SELECT id, f FROM t WHERE id = LENGTH('abc' || 'de')", true, 4},
        {"SELECT id, f FROM t WHERE id = 5.0 + 1", true, 4},
        {"SELECT id, f FROM t WHERE id = 2 * EXTRACT(DAY FROM DATE '2004-03-15')", false, 4},
        // Values no row can hold, or that the column cannot take unchanged.
        {"SELECT id, f FROM t WHERE id = 5.5 + 1", true, -1},
        {"SELECT id, f FROM t WHERE id = CAST(NULL AS INTEGER) + 1", false, -1},
        {"SELECT id, f FROM t WHERE k = CAST(NULL AS INTEGER) - 1", false, -1},
        {"SELECT id, f FROM t WHERE id = 2147483647 + 2", false, -1},
        {"SELECT id, f FROM t WHERE id = 3000000000 + 0", true, -1},
        {"SELECT id, f FROM t WHERE id = 'x' || '1'", false, -1},
        {"SELECT id, f FROM t WHERE id = '1' || '5'", false, -1},
        {"SELECT id, f FROM t WHERE id = 10 / 4", false, -1},
        // Ranges, both index orders, NULL keys below every value.
        {"SELECT id FROM t WHERE id BETWEEN 10 - 5 AND 10 + 5", true, 16},
        {"SELECT id FROM t WHERE id > 400 - 3", true, 8},
        {"SELECT id FROM t WHERE id < 2 + 1", true, 8},
        {"SELECT id FROM t WHERE d <= 2 * 6", true, 10},
        {"SELECT id FROM t WHERE d > 3 * 395 AND d < 3 * 399", true, 10},
        {"SELECT id FROM t WHERE k < 1 + 1", false, -1},
        {"SELECT id FROM t WHERE k >= 50 - 2", true, 40},
        {"SELECT id FROM t WHERE k = 60 / 3", true, 30},
        // Two-column index, IN lists, texts.
        {"SELECT id FROM t WHERE a = 1 + 2 AND b = 8 - 4", true, 30},
        {"SELECT id FROM t WHERE id IN (1 + 1, 2 * 5, 100 - 1, CAST(NULL AS INTEGER) + 3)", false, 10},
        {"SELECT id FROM t WHERE s = 'v' || '7'", true, 50},
        {"SELECT id FROM t WHERE s = LOWER('V1') || '9'", true, 50},
        {"SELECT id FROM t WHERE s = 'v' || '1234567'", true, -1},
        {"SELECT id FROM t WHERE UPPER(s) = UPPER('v' || '3')", false, -1},
    };
    ExpectKeyedCases(cases);
}

// A computed key that raises (division by zero, a text that is no number) is
// no key: the row-by-row check raises on a full table, and an empty table
// answers without error, as the twin does.
TEST_P(ExpressionKeys, AKeyThatRaisesLeavesTheErrorToTheRowCheck) {
    Exec("CREATE TABLE te (id INTEGER, f INTEGER, PRIMARY KEY (id))");
    Exec("CREATE TABLE ue (id INTEGER, f INTEGER)");
    for (const char* key : {"1 / 0", "CAST('abc' AS INTEGER)", "1 / (2 - 2) + 1"}) {
        for (const char* shape : {"SELECT id FROM %s WHERE id = %k", "UPDATE %s SET f = 1 WHERE id = %k",
                                  "DELETE FROM %s WHERE id > %k", "SELECT id FROM %s WHERE id IN (1, %k)",
                                  // Keyed by the enclosing row: raises at its 50th row only.
                                  "SELECT o.id, (SELECT %s.f FROM %s WHERE %s.id = 100 / (o.id - 50) + %k * 0) FROM o",
                                  "SELECT o.id, (SELECT %s.f + 7 FROM %s WHERE %s.id = 100 / (o.id - 50)) FROM o"}) {
            for (const bool empty : {false, true}) {
                const auto statement = [&](const std::string& Table) {
                    std::string sql = shape;
                    for (std::size_t at; (at = sql.find("%s")) != std::string::npos;) sql.replace(at, 2, Table);
                    if (const std::size_t at = sql.find("%k"); at != std::string::npos) sql.replace(at, 2, key);
                    return sql;
                };
                const std::string indexed = statement(empty ? "te" : "t"), twin = statement(empty ? "ue" : "u");
                SCOPED_TRACE(indexed);
                const auto run = [&](const std::string& Sql) {
                    return sqltest::ErrorOf([&] {
                        if (Sql.rfind("SELECT", 0) == 0)
                            (void)Sorted(Sql);
                        else
                            Exec(Sql);
                    });
                };
                const std::string error = run(indexed);
                EXPECT_EQ(error, run(twin));
                if (empty) {
                    EXPECT_EQ(error, "");
                }
            }
        }
    }
    EXPECT_EQ(Sorted("SELECT COUNT(*), SUM(f) FROM t"), Sorted("SELECT COUNT(*), SUM(f) FROM u"));
}

// UPDATE and DELETE find their rows through the computed key, change the
// rows the twin's statement changes and read only the key's range.
TEST_P(ExpressionKeys, ChangesFindTheirRowsThroughTheKey) {
    struct TCase {
        const char* Sql;
        int MostReads;  // records of t read at most (-1: not counted)
    };
    const TCase cases[] = {
        {"UPDATE t SET f = f + 1 WHERE id = 101 - 1 + 1", 6},
        {"UPDATE t SET f = f + 1 WHERE id = 2147483647 + 2", -1},
        {"UPDATE t SET id = id + 1000 WHERE id BETWEEN 5 * 10 AND 5 * 11", 40},
        {"UPDATE t SET k = k + 1 WHERE k = 7 * 2", 60},
        {"UPDATE t SET d = d - 1 WHERE d >= 3 * 398", 20},
        {"UPDATE t SET f = 9 WHERE a = 2 + 2 AND b = CAST('3' AS INTEGER)", 60},
        {"UPDATE t SET f = 8 WHERE s = 'v' || '11'", 80},
        {"UPDATE t SET f = 7 WHERE id = CAST(NULL AS INTEGER) + 1", -1},
        {"DELETE FROM t WHERE id = 300 / 3", 6},
        {"DELETE FROM t WHERE id IN (7 * 7, 7 * 8, CAST(NULL AS INTEGER) + 1)", 10},
        {"DELETE FROM t WHERE k < 2 - 1", -1},
        {"DELETE FROM t WHERE id > 1000 + 40", 30},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::int64_t before = Reads();
        const std::int64_t changed = Exec(c.Sql);
        const std::int64_t reads = Reads() - before;
        EXPECT_EQ(changed, Exec(OnTwin(c.Sql)));
        if (c.MostReads >= 0) {
            EXPECT_LE(reads, c.MostReads);
        }
        Script += std::string(c.Sql) + ";\n";
        EXPECT_EQ(Sorted("SELECT * FROM t"), Sorted("SELECT * FROM u"));
    }
    ExpectSqlitesRows({"SELECT * FROM t"});
}

// A parameter under an expression: each run computes the key from that
// run's value (a prepared statement, run again with other values).
TEST_P(ExpressionKeys, AKeptStatementComputesItsKeyAtEachRun) {
    TCVXQuery update, twin, select, byKey;
    const auto prepare = [&](TCVXQuery& Query, const std::string& Sql) {
        Query.SetDatabaseName(Db->DatabaseName());
        Query.SetSQL(rtl::Utf8ToUtf16(Sql));
        Query.Prepare();
    };
    prepare(update, "UPDATE t SET f = f + 1 WHERE id = :p1 - 1 + 1");
    prepare(twin, "UPDATE u SET f = f + 1 WHERE id = :p1 - 1 + 1");
    prepare(select, "SELECT id, f FROM t WHERE k = :p1 * 2 OR id = -:p1");
    prepare(byKey, "SELECT id, f, (SELECT t.d FROM t WHERE t.id = o.id + :p1) FROM o WHERE o.id = :p2 - 1 + 1");
    for (const int p : {5, 5, 399, 0, -3, 401, 2147483647}) {
        SCOPED_TRACE(p);
        const std::int64_t before = Reads();
        update.ParamByName(u"p1").SetValue(data::TVariant(p));
        update.ExecSQL();
        // Below 2 the subquery is NULL, which keys no scan (as a NULL constant).
        if (p > 1) {
            EXPECT_LE(Reads() - before, 6);
        }
        twin.ParamByName(u"p1").SetValue(data::TVariant(p));
        twin.ExecSQL();
        EXPECT_EQ(update.RowsAffected(), twin.RowsAffected());
        select.ParamByName(u"p1").SetValue(data::TVariant(p));
        select.Open();
        std::vector<std::string> rows = sqltest::RowTexts(select);
        select.Close();
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, Sorted("SELECT id, f FROM u WHERE k = " + std::to_string(p) + " * 2 OR id = 0 - (" +
                               std::to_string(p) + ")"));
        byKey.ParamByName(u"p1").SetValue(data::TVariant(p));
        const int outer = (p % 50 + 50) % 50 + 1;
        byKey.ParamByName(u"p2").SetValue(data::TVariant(outer));
        byKey.Open();
        rows = sqltest::RowTexts(byKey);
        byKey.Close();
        EXPECT_EQ(rows, Sorted("SELECT id, f, (SELECT u.d FROM u WHERE u.id = o.id + (" + std::to_string(p) +
                               ")) FROM o WHERE o.id = " + std::to_string(outer)));
    }
    EXPECT_EQ(Sorted("SELECT id, f FROM t"), Sorted("SELECT id, f FROM u"));
}

// A whole-number column compares with a text as text, its value written
// out: a text key finds through the index exactly the rows whose written
// value it is, and a text no value is written as (blanks, leading zeros,
// signs, fractions, numbers beyond the column) keys nothing and is left to
// the row check. Parameters bound as texts and written texts, on the primary
// key, a non-unique index with NULLs, a descending one, the second column of
// (a, b), an OR of keys and a change, each against the twin.
TEST_P(ExpressionKeys, ATextKeyFindsTheRowsWhoseWrittenValueItIs) {
    const std::vector<std::string> texts = {"123", "0", "7", "300", "-5", "399", "400", "401", " 123", "123 ", "0123",
                                            "+123", "123.0", "12a", "", "-0", "00", "-", "2147483647", "2147483648",
                                            "-2147483648", "99999999999999999999", "1e2"};
    struct TShape {
        const char* Sql;
        int MostReads;  // with a text that is a written value the column holds
    };
    const TShape shapes[] = {
        {"SELECT id, f FROM t WHERE id = :p1", 4},
        {"SELECT id, f FROM t WHERE :p1 = id", 4},
        {"SELECT id FROM t WHERE k = :p1", 20},
        {"SELECT id FROM t WHERE d = :p1", 4},
        {"SELECT id FROM t WHERE a = 3 AND b = :p1", 140},
        {"SELECT id FROM t WHERE id = :p1 OR id = 7", 8},
        {"SELECT id FROM t WHERE id = :p1 AND k > 2", 4},
    };
    for (const TShape& shape : shapes) {
        TCVXQuery ours, twin;
        for (auto [query, sql] : {std::pair{&ours, std::string(shape.Sql)}, std::pair{&twin, OnTwin(shape.Sql)}}) {
            query->SetDatabaseName(Db->DatabaseName());
            query->SetSQL(rtl::Utf8ToUtf16(sql));
            query->Prepare();
        }
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::string(shape.Sql) + " with '" + text + "'");
            const auto rowsOf = [&](TCVXQuery& Query) {
                Query.ParamByName(u"p1").SetAsString(rtl::Utf8ToUtf16(text));
                Query.Open();
                std::vector<std::string> rows = sqltest::RowTexts(Query);
                Query.Close();
                std::sort(rows.begin(), rows.end());
                return rows;
            };
            const std::int64_t before = Reads();
            const std::vector<std::string> rows = rowsOf(ours);
            const std::int64_t reads = Reads() - before;
            EXPECT_EQ(rows, rowsOf(twin));
            const bool written = text.find_first_of("0123456789") != std::string::npos && text.size() < 11 &&
                                 text.find_first_not_of("-0123456789") == std::string::npos &&
                                 std::to_string(std::stoll(text)) == text && std::stoll(text) <= INT32_MAX &&
                                 std::stoll(text) >= INT32_MIN;
            if (written) {
                EXPECT_LE(reads, shape.MostReads);
            }
            // The same text written in the statement.
            std::string literal = shape.Sql;
            literal.replace(literal.find(":p1"), 3, "'" + text + "'");
            EXPECT_EQ(Sorted(literal), Sorted(OnTwin(literal)));
        }
    }
    for (const std::string& text : {std::string("123"), std::string("0123"), std::string("-7"), std::string("45")}) {
        const std::string sql = "UPDATE t SET f = f + 1 WHERE id = '" + text + "' OR k = '" + text + "'";
        SCOPED_TRACE(sql);
        EXPECT_EQ(Exec(sql), Exec(OnTwin(sql)));
    }
    EXPECT_EQ(Sorted("SELECT id, f FROM t"), Sorted("SELECT id, f FROM u"));
}

// "inner.id = outer.column + 1": each outer row's run computes its key and
// reads the one inner record it names, in a SET, a WHERE and a shown column.
TEST_P(ExpressionKeys, ACorrelatedKeyReadsOneInnerRecordPerOuterRow) {
    struct TCase {
        const char* Sql;
        int MostReads;  // records of t read at most
    };
    const TCase cases[] = {
        {"UPDATE o SET f = (SELECT t.f + 7 FROM t WHERE t.id = o.id - 1) WHERE o.id BETWEEN 10 AND 70", 3 * 61 + 8},
        {"UPDATE o SET f = (SELECT t.d FROM t WHERE t.id = o.up * 3 + 1)", 3 * 120 + 8},
        {"UPDATE o SET f = f + 1 WHERE EXISTS (SELECT t.id FROM t WHERE t.id = o.up + 1 AND t.f = 2)", 3 * 120 + 8},
        {"DELETE FROM o WHERE o.f = (SELECT t.k FROM t WHERE t.d = 3 * (o.id + 1))", 3 * 120 + 8},
        {"UPDATE o SET up = (SELECT COUNT(*) FROM t WHERE t.id BETWEEN o.id - 2 AND o.id + 2)", 8 * 120 + 8},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::int64_t before = Reads();
        Exec(c.Sql);
        EXPECT_LE(Reads() - before, c.MostReads);
        Script += std::string(c.Sql) + ";\n";
    }
    const std::int64_t before = Reads();
    const std::string shown = "SELECT o.id, (SELECT t.s FROM t WHERE t.id = o.id * 2 + 1) FROM o";
    (void)Sorted(shown);
    EXPECT_LE(Reads() - before, 3 * 120 + 8);
    ExpectSqlitesRows({"SELECT * FROM o", shown});
}

// Generated comparisons of every indexed column with computed keys (numbers
// near the rows' values and beyond them, NULL, texts, division, 32-bit wrap)
// under AND, OR and IN: the answer or error of the twin without index.
TEST_P(ExpressionKeys, GeneratedKeysAnswerAsWithoutIndex) {
    std::mt19937 random(sqliteoracle::EnvNumber("SQL_RANDOM_SEED", 4242));
    const auto pick = [&](std::initializer_list<const char*> Items) {
        return std::string(Items.begin()[random() % Items.size()]);
    };
    const auto number = [&] { return std::to_string(static_cast<int>(random() % 1300) - 50); };
    std::function<std::string(int)> key = [&](int Depth) -> std::string {
        switch (Depth > 2 ? 0 : random() % 9) {
            case 0: return number();
            case 1: return key(Depth + 1) + pick({" + ", " - ", " * "}) + key(Depth + 1);
            case 2: return "-(" + key(Depth + 1) + ")";
            case 3: return "(" + key(Depth + 1) + ") / " + pick({"2", "3", "0", "(1 - 1)"});
            case 4: return pick({"NULL", "CAST(NULL AS INTEGER) + 1", "'7'", "'x'", "2147483647 + 1", "4000000000", "2.5", "6.0"});
            case 5: return "CAST(" + key(Depth + 1) + " AS INTEGER)";
            case 6: return "CASE WHEN " + number() + " > 100 THEN " + key(Depth + 1) + " ELSE " + number() + " END";
            case 7: return "ABS(" + key(Depth + 1) + ")";
            default: return "COALESCE(NULL, " + key(Depth + 1) + ")";
        }
    };
    const auto part = [&] {
        const std::string column = pick({"id", "k", "d", "a", "b"});
        switch (random() % 4) {
            case 0: return column + " BETWEEN " + key(0) + " AND " + key(0);
            case 1: return column + " IN (" + key(1) + ", " + key(1) + ")";
            case 2: return key(0) + pick({" = ", " < ", " >= "}) + column;
            default: return column + pick({" = ", " = ", " > ", " <= "}) + key(0);
        }
    };
    const unsigned count = std::max(40u, sqliteoracle::EnvNumber("SQL_RANDOM_COUNT", 600) / 20);
    for (unsigned n = 0; n < count; ++n) {
        std::string where = part();
        if (random() % 3 == 0) where += pick({" AND ", " OR "}) + part();
        const std::string sql = "SELECT id, k, f FROM t WHERE " + where;
        const std::vector<std::string> ours = RowsOrError(sql), twin = RowsOrError(OnTwin(sql));
        // A part that raises never bounds the scan and stays in the row
        // check, which meets it on every row the other parts leave: the
        // twin's error, or no row at all where the index leaves none.
        const bool twinRaised = !twin.empty() && twin.front().rfind("error: ", 0) == 0;
        if (!twinRaised || !ours.empty()) {
            ASSERT_EQ(ours, twin) << sql;
        }
    }
}

// A scalar subquery that reads no row of the statement's table (alone, in
// arithmetic, as a BETWEEN bound or an IN item) runs once and keys the scan:
// the answer is the twin's, and only the key's range of t is read. NULL, no
// row, several rows, a text or a fraction for a number column and a value
// that wraps are keys or no keys as a written constant would be.
TEST_P(ExpressionKeys, AnUncorrelatedSubqueryKeysTheScan) {
    const std::vector<TKeyedCase> cases = {
        {"SELECT id, f FROM t WHERE id = (SELECT MAX(id) FROM o WHERE id < 50)", true, 4},
        {"SELECT id, f FROM t WHERE (SELECT MIN(id) FROM o WHERE id > 70) = id", true, 4},
        {"SELECT id, f FROM t WHERE id = (SELECT MAX(id) FROM o) * 2 - 1", true, 4},
        {"SELECT id, f FROM t WHERE id = (SELECT MAX(id) FROM o WHERE id < (SELECT MIN(up) FROM o) + 9)", true, 4},
        {"SELECT id FROM t WHERE id BETWEEN (SELECT MIN(id) FROM o) + 10 AND (SELECT MAX(id) FROM o WHERE id < 20)", true, 14},
        {"SELECT id FROM t WHERE id > (SELECT MAX(id) FROM o) * 3 + 35", true, 10},
        {"SELECT id FROM t WHERE id IN ((SELECT MAX(id) FROM o), (SELECT MIN(id) FROM o) + 1, 7)", true, 8},
        {"SELECT id FROM t WHERE k = (SELECT MAX(up) FROM o WHERE id < 3)", true, 30},
        {"SELECT id FROM t WHERE k < (SELECT MIN(id) FROM o) + 1", false, -1},
        {"SELECT id FROM t WHERE d >= (SELECT MAX(id) FROM o) * 10", true, 40},
        {"SELECT id FROM t WHERE a = (SELECT MIN(id) FROM o) + 2 AND b = (SELECT MAX(id) FROM o WHERE id < 5)", true, 30},
        {"SELECT id FROM t WHERE s = (SELECT MAX(s) FROM t WHERE id < 5)", true, 50},
        {"SELECT id FROM t WHERE id = (SELECT MAX(id) FROM t) - 1", true, 8},
        // No key, or none a row can match.
        {"SELECT id FROM t WHERE id = (SELECT MAX(id) FROM o WHERE id < 0)", false, -1},
        {"SELECT id FROM t WHERE id = (SELECT id FROM o WHERE id < 0)", false, -1},
        {"SELECT id FROM t WHERE id = (SELECT AVG(id) FROM o WHERE id < 4)", true, -1},
        {"SELECT id FROM t WHERE id = (SELECT AVG(id) FROM o WHERE id < 3)", true, -1},
        {"SELECT id FROM t WHERE id = (SELECT '7' FROM o WHERE id = 1)", false, -1},
        {"SELECT id FROM t WHERE id = (SELECT MAX(id) FROM o) + 2147483647 - 2147483647", false, -1},
        {"SELECT id FROM t WHERE id = (SELECT MAX(id) FROM o) + 2147483600", false, -1},
        {"SELECT id FROM t WHERE s = (SELECT 'v1234567' FROM o WHERE id = 1)", true, -1},
        // Errors: several rows, a division by zero inside, no such column.
        {"SELECT id FROM t WHERE id = (SELECT id FROM o WHERE id < 5)", false, -1},
        {"SELECT id FROM t WHERE id = (SELECT 1 / 0 FROM o WHERE id = 1)", false, -1},
        {"SELECT id FROM t WHERE id = (SELECT nosuch FROM o)", false, -1},
        {"SELECT id FROM t WHERE id = (SELECT id, up FROM o WHERE id = 1)", false, -1},
        // Correlated: the inner subquery reads o's row, so it keys nothing.
        {"SELECT o.id, (SELECT t.f FROM t WHERE t.id = (SELECT MAX(p.id) FROM u AS p WHERE p.id < o.up)) FROM o", true, -1},
    };
    ExpectKeyedCases(cases);
}

// UPDATE and DELETE keyed by such a subquery, also over t itself: the
// subquery's value is t's before any row changed (as the row check had it),
// rows moved by their own change are changed once, and the rows changed are
// the twin's and sqlite3's.
TEST_P(ExpressionKeys, ChangesKeyedByAnUncorrelatedSubquery) {
    struct TCase {
        const char* Sql;
        int MostReads;  // records of t read at most (-1: not counted)
    };
    const TCase cases[] = {
        {"UPDATE t SET f = f + 1 WHERE id = (SELECT MAX(id) FROM o WHERE id < 77)", 6},
        {"DELETE FROM t WHERE id = (SELECT MIN(id) FROM o WHERE id > 40)", 6},
        {"DELETE FROM t WHERE id = (SELECT MAX(id) FROM t)", 8},
        {"UPDATE t SET id = id - 1 WHERE id = (SELECT MIN(id) FROM t)", 8},
        {"UPDATE t SET id = (SELECT MAX(id) FROM t) + 1 WHERE id = (SELECT MIN(id) FROM t) + 2", 10},
        {"UPDATE t SET id = id + 1000 WHERE id >= (SELECT MAX(id) FROM t) - 3", 20},
        {"UPDATE t SET id = id + 2000 WHERE id BETWEEN (SELECT MIN(id) FROM o) + 10 AND (SELECT MIN(id) FROM o) + 11", 12},
        {"DELETE FROM t WHERE id IN ((SELECT MIN(id) FROM t), (SELECT MAX(id) FROM t), (SELECT id FROM o WHERE id < 0))", 12},
        {"UPDATE t SET k = k + 1 WHERE k = (SELECT MAX(k) FROM t WHERE id < 30)", 90},
        {"UPDATE t SET f = 5 WHERE s = (SELECT MIN(s) FROM t WHERE id < 9)", 90},
        {"DELETE FROM t WHERE d < (SELECT MIN(d) FROM t) + 7", 12},
        {"UPDATE t SET f = 6 WHERE id = (SELECT MAX(id) FROM o WHERE id < 0)", -1},
        {"DELETE FROM t WHERE id = (SELECT MAX(id) FROM o) + 2147483647 - 2147483647", -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::int64_t before = Reads();
        const std::int64_t changed = Exec(c.Sql);
        const std::int64_t reads = Reads() - before;
        EXPECT_EQ(changed, Exec(OnTwin(c.Sql)));
        if (c.MostReads >= 0) {
            EXPECT_LE(reads, c.MostReads);
        }
        Script += std::string(c.Sql) + ";\n";
        EXPECT_EQ(Sorted("SELECT * FROM t"), Sorted("SELECT * FROM u"));
    }
    ExpectSqlitesRows({"SELECT * FROM t"});
}

// The subquery runs no more often than under the row check: a budget of one
// run per subquery written is enough on a full table, and a subquery that
// raises (several rows, a division by zero) raises its own error once, not
// again when the row check asks for it; an empty table answers without error.
TEST_P(ExpressionKeys, AKeyingSubqueryRunsOnceAndKeepsItsError) {
    Exec("CREATE TABLE te (id INTEGER, f INTEGER, PRIMARY KEY (id))");
    Exec("CREATE TABLE ue (id INTEGER, f INTEGER)");
    for (const char* key : {"(SELECT MAX(id) FROM o WHERE id < 60)", "(SELECT id FROM o WHERE id < 0)",
                            "(SELECT id FROM o WHERE id < 5)", "(SELECT 1 / 0 FROM o WHERE id = 1)",
                            "(SELECT 7 / (MAX(id) - 120) FROM o) + 1"}) {
        for (const char* shape : {"SELECT id FROM %s WHERE id = %k", "UPDATE %s SET f = 1 WHERE id = %k",
                                  "DELETE FROM %s WHERE id > %k", "SELECT id FROM %s WHERE id IN (1, %k)",
                                  "SELECT id FROM %s WHERE id BETWEEN %k AND 300"}) {
            for (const bool empty : {false, true}) {
                const auto statement = [&](const std::string& Table) {
                    std::string sql = shape;
                    sql.replace(sql.find("%s"), 2, Table);
                    sql.replace(sql.find("%k"), 2, key);
                    return sql;
                };
                const std::string indexed = statement(empty ? "te" : "t"), twin = statement(empty ? "ue" : "u");
                SCOPED_TRACE(indexed);
                const auto run = [&](const std::string& Sql) {
                    SetSubqueryRunBudget(1);
                    const std::string error = sqltest::ErrorOf([&] {
                        if (Sql.rfind("SELECT", 0) == 0)
                            (void)Sorted(Sql);
                        else
                            Exec(Sql);
                    });
                    SetSubqueryRunBudget(-1);
                    return error;
                };
                const std::string error = run(indexed);
                EXPECT_EQ(error, run(twin));
                if (empty) {
                    EXPECT_EQ(error, "");
                }
            }
        }
    }
    EXPECT_EQ(Sorted("SELECT * FROM t"), Sorted("SELECT * FROM u"));
}

// A prepared statement keyed by a subquery of its parameter runs the
// subquery anew at each run: each run's key is that run's value.
TEST_P(ExpressionKeys, AKeptStatementRunsItsKeyingSubqueryAtEachRun) {
    TCVXQuery update, twin, remove, twinRemove;
    const auto prepare = [&](TCVXQuery& Query, const std::string& Sql) {
        Query.SetDatabaseName(Db->DatabaseName());
        Query.SetSQL(rtl::Utf8ToUtf16(Sql));
        Query.Prepare();
    };
    const std::string set = "UPDATE t SET f = f + 1 WHERE id = (SELECT MAX(id) FROM o WHERE id < :p1)";
    const std::string drop = "DELETE FROM t WHERE id = (SELECT MIN(id) FROM t WHERE id > :p1)";
    prepare(update, set);
    prepare(twin, OnTwin(set));
    prepare(remove, drop);
    prepare(twinRemove, OnTwin(drop));
    for (const int p : {50, 50, 7, 1, 0, 121, 400, 2147483647}) {
        SCOPED_TRACE(p);
        const std::int64_t before = Reads();
        update.ParamByName(u"p1").SetValue(data::TVariant(p));
        update.ExecSQL();
        // Below 2 the subquery is NULL, which keys no scan (as a NULL constant).
        if (p > 1) {
            EXPECT_LE(Reads() - before, 6);
        }
        twin.ParamByName(u"p1").SetValue(data::TVariant(p));
        twin.ExecSQL();
        EXPECT_EQ(update.RowsAffected(), twin.RowsAffected());
        remove.ParamByName(u"p1").SetValue(data::TVariant(p));
        remove.ExecSQL();
        twinRemove.ParamByName(u"p1").SetValue(data::TVariant(p));
        twinRemove.ExecSQL();
        EXPECT_EQ(remove.RowsAffected(), twinRemove.RowsAffected());
        Script += "UPDATE t SET f = f + 1 WHERE id = (SELECT MAX(id) FROM o WHERE id < " + std::to_string(p) + ");\n";
        Script += "DELETE FROM t WHERE id = (SELECT MIN(id) FROM t WHERE id > " + std::to_string(p) + ");\n";
    }
    EXPECT_EQ(Sorted("SELECT * FROM t"), Sorted("SELECT * FROM u"));
    ExpectSqlitesRows({"SELECT * FROM t"});
}

// A prepared SELECT keyed by arithmetic of its parameters keeps its tree
// between runs (built once) and computes the key anew from each run's
// values: its rows are those of the statement written with that run's
// numbers, also where the key raises, is NULL, wraps or lies beyond the
// rows. A key side that reads a column is not kept. (Only a disk table is
// kept between runs.)
TEST_P(ExpressionKeys, AKeptQueryComputesItsArithmeticKeyAtEachRun) {
    struct TCase {
        const char* Sql;  // :p1 and :p2 stand for the run's values
        bool Kept;        // the tree is built once for all runs
    };
    const TCase cases[] = {
        {"SELECT id, f FROM t WHERE id = :p1 - 1 + 1", true},
        {"SELECT id, f FROM t WHERE :p1 * 2 = id", true},
        {"SELECT id, k FROM t WHERE k = :p1 / 2 OR id = 400 - :p1", true},
        {"SELECT id FROM t WHERE id BETWEEN :p1 + 1 AND :p2 * 1 + 3", true},
        {"SELECT id FROM t WHERE id IN (:p1 + 1, :p2 - 1, 7)", true},
        {"SELECT id FROM t WHERE d > :p1 * 3 AND d <= (:p1 + :p2) * 3", true},
        {"SELECT MAX(id) FROM t WHERE id < :p1 + 10", true},
        {"SELECT id FROM t WHERE id = 100 / (:p1 - 5)", true},
        {"SELECT id FROM t WHERE id = f + :p1", false},
    };
    const int values[][2] = {{5, 9}, {5, 9}, {150, 160}, {0, -3}, {399, 401}, {6, 6}, {2147483647, 1}, {-2, 2}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        TCVXQuery query;
        query.SetDatabaseName(Db->DatabaseName());
        query.SetSQL(rtl::Utf8ToUtf16(c.Sql));
        query.Prepare();
        bool earlierRan = false;  // an earlier run gave its rows (a failed run's successor builds anew)
        for (const auto& v : values) {
            SCOPED_TRACE(v[0]);
            query.ParamByName(u"p1").SetValue(data::TVariant(v[0]));
            if (std::string(c.Sql).find(":p2") != std::string::npos)
                query.ParamByName(u"p2").SetValue(data::TVariant(v[1]));
            std::vector<std::string> rows;
            const std::uint64_t before = TCVXSQLUnion::TreesBuilt;
            const std::string error = sqltest::ErrorOf([&] {
                query.Open();
                rows = sqltest::RowTexts(query);
            });
            query.Close();
            const std::uint64_t built = TCVXSQLUnion::TreesBuilt - before;
            // Only a disk table is kept in the query's pool between runs.
            if (!c.Kept) {
                EXPECT_EQ(built, 1u);
            } else if (GetParam() && earlierRan) {
                EXPECT_EQ(built, 0u);
            }
            earlierRan = error.empty();
            std::sort(rows.begin(), rows.end());
            std::string written = c.Sql;
            for (const auto& [name, value] : {std::pair{":p1", v[0]}, std::pair{":p2", v[1]}})
                for (std::size_t at; (at = written.find(name)) != std::string::npos;)
                    written.replace(at, 3, "(" + std::to_string(value) + ")");
            EXPECT_EQ(error.empty() ? rows : std::vector<std::string>{"error: " + error}, RowsOrError(written));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, ExpressionKeys, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace dbengine
