// The rows a one-table SELECT writes into its result table and hands back:
// plain columns of every storage type (NULLs, long and non-ASCII texts,
// MEMO and BLOB values, dates and times), in any order and repeated, next
// to computed columns, under WHERE, DISTINCT, TOP and ORDER BY, over many
// rows, on a MEMORY table and on one in a database file. Plain columns go
// over as the bytes of the table's record, not value by value.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dbengine/components/CVXQuery.h"
#include "dbengine/sql/CVXIndexOrder.h"
#include "dbengine/sql/CVXRelOperators.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

constexpr int kRows = 1200;

// A table r of kRows rows with one column of each kind sqlite3 reads alike:
// whole numbers of five widths, a FLOAT, texts of one and two bytes a
// character (up to 100 characters, some non-ASCII), and a MEMO.
class ResultRows : public TMemoryAndDisk {
protected:
    ResultRows() : TMemoryAndDisk(u"resultrows", "result-rows") {
        Both("CREATE TABLE r (id INTEGER, i INTEGER, n SMALLINT, b LARGEINT, u WORD, y BYTE, f FLOAT, "
             "s VARCHAR(100), c CHAR(6), w WIDESTRING(8), m MEMO)");
        Both("CREATE UNIQUE INDEX r_id ON r (id)");
        Both("CREATE INDEX r_i ON r (i)");
        static const char* const words[] = {"é", "abc", "Zürich", "x y", "", "ÿ", "q"};
        static const char* const wide[] = {"жук", "a", "дом", "Ω", "zz"};
        std::string rows;
        for (int id = 1; id <= kRows; ++id) {
            const auto opt = [&](int Every, const std::string& Value) { return id % Every == 0 ? "NULL" : Value; };
            std::string s = "t";  // never empty: an empty text is NULL in this dialect
            for (int k = 0; k < id % 9; ++k) s += words[(id + k) % 7] + std::to_string(k);
            if (id % 50 == 0) s = std::string(100, 'a' + id % 26);  // a text filling its column
            const std::string f = std::to_string(id % 40 - 20) + (id % 4 == 0 ? ".0" : id % 4 == 1 ? ".25" : ".5");
            rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(id) + ", " + opt(11, std::to_string(id % 60)) +
                    ", " + opt(7, std::to_string(id % 200 - 100)) + ", " +
                    opt(5, std::to_string(5000000000LL * (id % 3 - 1) + id)) + ", " + opt(13, std::to_string(id % 65536)) +
                    ", " + opt(3, std::to_string(id % 256)) + ", " + opt(6, f) + ", " + opt(8, "'" + s + "'") + ", " +
                    opt(9, "'c" + std::to_string(id % 17) + "'") + ", " + opt(4, std::string("'") + wide[id % 5] + "'") +
                    ", " + opt(10, "'memo " + std::to_string(id % 30) + "'") + ")";
        }
        Both("INSERT INTO r VALUES " + rows);
        Commit();
    }
};

// A generated SELECT over r: a few columns in any order (some twice, now
// and then a computed one or the MEMO), a WHERE on an index or on a plain
// column, DISTINCT, and TOP under an ORDER BY of the key (the only queries
// whose rows compare in order).
TOracleQuery Generate(std::mt19937& R) {
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(R); };
    static const char* const plain[] = {"id", "i", "n", "b", "u", "y", "f", "s", "c", "w"};
    std::vector<std::string> columns;
    for (int k = 0, count = 1 + pick(5); k < count; ++k) columns.push_back(plain[pick(10)]);
    const bool distinct = pick(4) == 0;
    if (!distinct && pick(4) == 0) columns.insert(columns.begin() + pick(static_cast<int>(columns.size()) + 1), "m");
    if (pick(4) == 0) columns.insert(columns.begin() + pick(static_cast<int>(columns.size()) + 1), "i + n");
    std::string list;
    for (const std::string& c : columns) list += (list.empty() ? "" : ", ") + c;
    static const char* const wheres[] = {"",
                                         " WHERE id BETWEEN 100 AND 460",
                                         " WHERE i = 17",
                                         " WHERE i IN (3, 30, 59)",
                                         " WHERE n < -90 OR n IS NULL",
                                         " WHERE s LIKE 'tZ%'",
                                         " WHERE y >= 250",
                                         " WHERE id > 100000"};
    const std::string where = wheres[pick(8)];
    if (!distinct && pick(3) == 0) {
        const std::string top = std::to_string(1 + pick(300));
        return {"SELECT TOP " + top + " " + list + ", id FROM r" + where + " ORDER BY id",
                "SELECT " + list + ", id FROM r" + where + " ORDER BY id LIMIT " + top};
    }
    return {(distinct ? "SELECT DISTINCT " : "SELECT ") + list + " FROM r" + where, ""};
}

// Generated queries on MEMORY and on the file, against sqlite3.
TEST_F(ResultRows, PlainColumnsOfEveryTypeGoAsInSqlite) {
    std::mt19937 r(EnvNumber("SQL_RANDOM_SEED", 20261215));
    std::vector<TOracleQuery> queries{{"SELECT * FROM r", ""}, {"SELECT m, w, s, id FROM r WHERE i = 0", ""}};
    for (int k = 0; k < 40; ++k) queries.push_back(Generate(r));
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName,
                            [](const TOracleQuery& Q) { return Q.Ours.find(" ORDER BY ") == std::string::npos; });
}

// Plain columns of the table take no value copies whatever their order,
// nor does number arithmetic over them (worked out from the record); any
// other computed column takes one a row, and so do a column's repeat and
// the MEMO (written through the insert state).
TEST_F(ResultRows, PlainColumnsGoOverAsRecordBytes) {
    const struct {
        const char* Sql;
        std::uint64_t Rows, ValuesPerRow;
    } cases[] = {
        {"SELECT w, id, s, f, b FROM r WHERE id BETWEEN 11 AND 70", 60, 0},
        {"SELECT id, s, id FROM r WHERE id BETWEEN 11 AND 70", 60, 0},  // the repeat is worked out from the record
        {"SELECT n, s, n FROM r WHERE id BETWEEN 11 AND 70", 60, 1},    // (a SMALLINT repeat read as a value)
        {"SELECT c, u, y, n FROM r WHERE i = 17", 18, 0},
        {"SELECT TOP 5 s, i FROM r ORDER BY id", 5, 0},
        {"SELECT id, i + n, s FROM r WHERE id BETWEEN 11 AND 70", 60, 0},
        {"SELECT id, SUBSTRING(s, 1, 2), s FROM r WHERE id BETWEEN 11 AND 70", 60, 1},
        {"SELECT m, id FROM r WHERE id BETWEEN 11 AND 70", 60, 1},
    };
    for (const char16_t* database : {u"MEMORY", FName}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(rtl::U8(database) + ": " + c.Sql);
            const std::uint64_t values = TCVXAO::ResultValuesCopied, rows = TCVXAO::ResultRowsWritten;
            EXPECT_EQ(OurRows(c.Sql, database).size(), c.Rows);
            EXPECT_EQ(TCVXAO::ResultRowsWritten - rows, c.Rows);
            EXPECT_EQ(TCVXAO::ResultValuesCopied - values, c.Rows * c.ValuesPerRow);
        }
    }
}

// Number arithmetic over the table's columns (whole numbers of every width,
// a FLOAT, NULLs, COALESCE, ABS, negation, division) shown and ordered by,
// ascending and descending, under TOP and a WHERE: sqlite3's rows in
// sqlite3's order, on MEMORY and on the file, with no value taken one by
// one. A division by zero and ABS of NULL still raise.
TEST_F(ResultRows, ComputedNumberColumnsGoAsInSqlite) {
    static const char* const expressions[] = {
        "i * n", "i + n * 2", "-n", "ABS(id - 600) * 2", "COALESCE(n, i) * 3", "f * 2.5", "f + i", "b - i",
        "u * y", "i / 7", "(i - 30) * (n + 1) - y", "b / 3", "f / 4", "COALESCE(b, 5000000000) + n"};
    std::vector<TOracleQuery> queries;
    for (const std::string e : expressions) {
        for (const char* order : {"m, id", "m DESC, id"})
            queries.push_back({"SELECT " + e + " AS m, id FROM r ORDER BY " + order,
                               "SELECT " + e + " AS m, id FROM r ORDER BY " + order});
        queries.push_back({"SELECT TOP 7 id, " + e + " AS m FROM r WHERE id > 300 ORDER BY m DESC, id",
                           "SELECT id, " + e + " AS m FROM r WHERE id > 300 ORDER BY m DESC, id LIMIT 7"});
        queries.push_back({"SELECT " + e + ", s, id FROM r WHERE i < 20", ""});
    }
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName,
                            [](const TOracleQuery& Q) { return Q.Ours.find(" ORDER BY ") == std::string::npos; });
    for (const char16_t* database : {u"MEMORY", FName}) {
        for (const std::string e : expressions) {
            const std::string sql = "SELECT " + e + " AS m, id FROM r ORDER BY m, id";
            const std::uint64_t values = TCVXAO::ResultValuesCopied;
            EXPECT_EQ(OurRows(sql, database).size(), static_cast<std::size_t>(kRows)) << sql;
            EXPECT_EQ(TCVXAO::ResultValuesCopied - values, 0u) << rtl::U8(database) << ": " << sql;
        }
        // i is 30 on row 30.
        EXPECT_THROW(OurRows("SELECT n / (i - 30), id FROM r ORDER BY id", database), std::exception);
        EXPECT_THROW(OurRows("SELECT id, 5 / (i - 30) FROM r", database), std::exception);
        // ABS of NULL raises in this dialect.
        EXPECT_THROW(OurRows("SELECT ABS(n - i) AS m, id FROM r ORDER BY m, id", database), std::exception);
    }
}

// A plain SELECT of a file's table (its columns in any order, number
// arithmetic over them, a WHERE the table's search judges record by
// record) is written from one pass over the stored records: the rows and
// their order are those of the row by row way (TOP of more rows than there
// are keeps to it), also with changes of the open transaction, NULLs, freed
// slots and texts filling their column. A WHERE an index serves (a range,
// a key, an IN over a list or a subquery) is written from the records the
// view's marks list, each read by its id, not from a pass over all of them.
// DISTINCT, an order of every row, a computed column other than number
// arithmetic, and MEMORY keep the row by row way.
TEST_F(ResultRows, APlainSelectIsWrittenFromOnePassOverTheStoredRecords) {
    Both("CREATE TABLE k (id INTEGER, v INTEGER)");
    Both("CREATE INDEX k_id ON k (id)");
    Both("INSERT INTO k VALUES (3, 1), (17, 2), (40, 3), (NULL, 4)");
    Commit();
    const auto rowByRow = [&](const std::string& Sql) {
        return OurRows("SELECT TOP 1000000 " + Sql.substr(7), FName);
    };
    const auto expectPass = [&](const std::string& Sql, bool Pass, bool AsMemory = true) {
        SCOPED_TRACE(Sql);
        const std::uint64_t passes = TCVXAO::ResultsFromStoredRecords;
        const std::vector<std::string> rows = OurRows(Sql, FName);
        EXPECT_EQ(TCVXAO::ResultsFromStoredRecords - passes, Pass ? 1u : 0u);
        // (TOP over DISTINCT orders its rows.)
        if (Sql.rfind("SELECT DISTINCT ", 0) != 0) EXPECT_EQ(rows, rowByRow(Sql));
        if (AsMemory) EXPECT_EQ(rows, OurRows(Sql)) << "MEMORY";
    };
    const char* const taken[] = {
        "SELECT * FROM k",
        "SELECT id, i, n, b, u, y, f, s, c, w FROM r",
        "SELECT s, id, f, c, w, b FROM r",
        "SELECT y, u FROM r WHERE n < -90 OR n IS NULL",
        "SELECT id, s FROM r WHERE s LIKE 'tZ%'",
        "SELECT w, f, n FROM r WHERE f > 10 AND y IS NOT NULL",
        "SELECT id FROM r WHERE b < 0",
        "SELECT id, i FROM r WHERE b > 9000000000 AND n > 1000",
        "SELECT id, n + 1 FROM r WHERE y > 100",
        "SELECT COALESCE(n, 5) * 2 + i, s FROM r WHERE y > 100",
    };
    for (const char* sql : taken) expectPass(sql, true);
    const auto expectMarkedReads = [&](const std::string& Sql, bool AsMemory) {
        SCOPED_TRACE(Sql);
        const std::uint64_t passes = TCVXAO::ResultsFromStoredRecords, marked = TStoredWalkFilter::MarkedRecordWalks;
        const std::vector<std::string> rows = OurRows(Sql, FName);
        EXPECT_EQ(TCVXAO::ResultsFromStoredRecords - passes, 1u);
        EXPECT_EQ(TStoredWalkFilter::MarkedRecordWalks - marked, 1u);
        EXPECT_EQ(rows, rowByRow(Sql));
        if (AsMemory) EXPECT_EQ(rows, OurRows(Sql)) << "MEMORY";
    };
    const char* const byMarks[] = {
        "SELECT id, s FROM r WHERE id BETWEEN 100 AND 140",
        "SELECT id, n FROM r WHERE i = 17",
        "SELECT id, s FROM r WHERE id IN (SELECT id FROM k WHERE v > 1)",
        "SELECT s, n, f, id FROM r WHERE i IN (3, 17, 40) OR id = 7",
        "SELECT id, n * 2 + i FROM r WHERE id BETWEEN 300 AND 330 AND n IS NOT NULL",
        "SELECT id FROM r WHERE id > 100000",
    };
    for (const char* sql : byMarks) expectMarkedReads(sql, true);
    const char* const rowByRowOnly[] = {
        "SELECT id, c, w FROM r WHERE id = 400",
        "SELECT DISTINCT n FROM r WHERE y > 100",
        "SELECT id, n + 1 FROM r WHERE y > 100 ORDER BY n",
        "SELECT id, SUBSTRING(s, 1, 2) FROM r WHERE y > 100",
        "SELECT m, id FROM r WHERE y > 100",
    };
    for (const char* sql : rowByRowOnly) expectPass(sql, false);
    // MEMORY has no such pass.
    const std::uint64_t passes = TCVXAO::ResultsFromStoredRecords;
    (void)OurRows("SELECT id, s FROM r WHERE y > 100");
    EXPECT_EQ(TCVXAO::ResultsFromStoredRecords, passes);

    // Changes not yet committed are what the pass reads; freed slots are
    // taken again by new rows.
    FDisk.StartTransaction();
    Exec("DELETE FROM r WHERE id - id / 5 * 5 = 2", FName);
    Exec("UPDATE r SET s = 'changed', n = NULL WHERE id - id / 7 * 7 = 3", FName);
    Exec("INSERT INTO r (id, i, s, n) VALUES (5001, 1, 'new one', 5), (5002, NULL, NULL, -100)", FName);
    for (const char* sql : {"SELECT id, s, n FROM r", "SELECT id, n FROM r WHERE n < -90 OR n IS NULL OR s = 'changed'"})
        expectPass(sql, true, false);
    for (const char* sql : {"SELECT id, s, n FROM r WHERE id BETWEEN 2 AND 60", "SELECT id, s FROM r WHERE id > 4990"})
        expectMarkedReads(sql, false);
    FDisk.Rollback();
    expectMarkedReads("SELECT id, s, n FROM r WHERE id BETWEEN 2 AND 60", true);
    EXPECT_EQ(OurRows("SELECT COUNT(*) FROM r WHERE s = 'changed' OR id > 5000", FName), std::vector<std::string>{"0"});
}

// TOP n of an order by number arithmetic (COALESCE of NULL-heavy columns,
// whole numbers of every width, a FLOAT, ascending and descending, ties
// left to the reading order) over a file's table: the first rows are kept
// while the stored records are walked once, and they are the first rows of
// the row by row way (the same order with a TOP too large for the pass),
// and sqlite3's where the order decides every row and nothing wraps, also
// with a WHERE, a filter that drops every row and changes of the open
// transaction. Arithmetic that wraps at 32 bits, that raises (division by
// zero: the row by row way raises it) or that the pass cannot work out
// (COALESCE ending in NULL, a text function) goes as before.
TEST_F(ResultRows, TopRowsOfAComputedOrderComeFromOnePass) {
    struct TExpr {
        const char* Sql;
        bool Pass, Sqlite;  // taken by the pass; sqlite3 gives the same numbers
    };
    static const TExpr expressions[] = {
        {"COALESCE(n, 5) * 2 + i", true, true},    {"COALESCE(y, n, 7) - i", true, true},
        {"COALESCE(f, 1.5) * 2 + y", true, true},  {"COALESCE(b, 5000000000) + n", true, true},
        {"i * 100000000 + n", true, false},        {"u * y - n", true, true},
        {"-COALESCE(i, n)", true, true},           {"ABS(id - 600) + COALESCE(n, 0)", true, true},
        {"COALESCE(n, NULL) + i", false, true},    {"LENGTH(s) + i", false, false},
    };
    static const char* const wheres[] = {"", " WHERE y > 100", " WHERE n IS NULL", " WHERE n > 1000"};
    std::mt19937 r(EnvNumber("SQL_RANDOM_SEED", 20261216));
    const auto pick = [&](int n) { return static_cast<std::size_t>(std::uniform_int_distribution<int>(0, n - 1)(r)); };
    static const std::size_t tops[] = {1, 7, 50, 600, 2000};
    static const char* const orders[] = {"m, id", "m DESC, id", "m", "m DESC"};
    std::vector<TOracleQuery> oracle;
    struct TCase {
        std::string Sql, AllRows;
        std::size_t Top;
        bool Pass;
    };
    std::vector<TCase> cases;
    for (const TExpr& e : expressions) {
        for (int k = 0; k < 4; ++k) {
            const std::size_t top = tops[pick(5)];
            const std::string where = wheres[pick(4)];
            const std::string order = orders[k];
            const std::string select = std::string("id, ") + e.Sql + " AS m, s FROM r" + where + " ORDER BY " + order;
            TCase c{"SELECT TOP " + std::to_string(top) + " " + select, "SELECT TOP 20000 " + select, top, e.Pass};
            // Ties (an order of m alone) are ours to place: the row by row way decides them.
            if (e.Sqlite && k < 2)
                oracle.push_back({c.Sql, "SELECT " + select + " LIMIT " + std::to_string(top)});
            cases.push_back(c);
        }
    }
    const auto expectFirstRows = [&](const TCase& c, bool Pass) {
        SCOPED_TRACE(c.Sql);
        const std::uint64_t passes = TCVXAO::ResultsFromStoredRecords;
        std::vector<std::string> rows;
        EXPECT_NO_THROW(rows = OurRows(c.Sql, FName));
        EXPECT_EQ(TCVXAO::ResultsFromStoredRecords - passes, Pass ? 1u : 0u);
        std::vector<std::string> all = OurRows(c.AllRows, FName);
        EXPECT_EQ(TCVXAO::ResultsFromStoredRecords - passes, Pass ? 1u : 0u);
        if (all.size() > c.Top) all.resize(c.Top);
        EXPECT_EQ(rows, all);
    };
    for (const TCase& c : cases) expectFirstRows(c, c.Pass);
    ExpectSqlitesRowsOnBoth(FShared.Script, oracle, FName, [](const TOracleQuery&) { return false; });
    // i is 30 on row 30.
    for (const char* sql : {"SELECT TOP 5 id, n / (i - 30) AS m FROM r ORDER BY m, id",
                            "SELECT TOP 5 id, ABS(n) AS m FROM r ORDER BY m DESC, id"})
        EXPECT_THROW(OurRows(sql, FName), std::exception) << sql;
    // Changes not yet committed, freed slots taken again.
    FDisk.StartTransaction();
    Exec("DELETE FROM r WHERE id - id / 3 * 3 = 1", FName);
    Exec("UPDATE r SET n = NULL, i = i + 1000 WHERE id - id / 7 * 7 = 2", FName);
    Exec("INSERT INTO r (id, i, n) VALUES (5001, -5000, NULL), (5002, NULL, -100), (5003, 2000, 3)", FName);
    for (std::size_t k = 0; k < cases.size(); k += 3) expectFirstRows(cases[k], cases[k].Pass);
    FDisk.Rollback();
}

// A prepared query that takes the pass, run again with other parameter
// values, gives each run's rows; a result still open keeps its rows while
// the table changes, as a result table always did.
TEST_F(ResultRows, APreparedPlainSelectKeepsEachRunsRows) {
    TCVXQuery q;
    q.SetDatabaseName(FName);
    q.SetSQL(u"SELECT id, s, n FROM r WHERE n > :p1");
    q.Prepare();
    for (const int low : {90, -50, 99, 90, 200}) {
        SCOPED_TRACE(low);
        q.Close();
        q.ParamByName(u"p1").SetValue(data::TVariant(low));
        const std::uint64_t passes = TCVXAO::ResultsFromStoredRecords;
        q.Open();
        EXPECT_EQ(TCVXAO::ResultsFromStoredRecords - passes, 1u);
        const std::string sql = "SELECT TOP 1000000 id, s, n FROM r WHERE n > " + std::to_string(low);
        EXPECT_EQ(RowsOf(q), OurRows(sql, FName));
        EXPECT_EQ(RowsOf(q), OurRows(sql));
    }
    // A WHERE an index serves through a parameter keeps the search, from the
    // first run (its parameter not yet bound when the query was prepared) on.
    TCVXQuery keyed;
    keyed.SetDatabaseName(FName);
    keyed.SetSQL(u"SELECT id, s FROM r WHERE i = :p1");
    keyed.Prepare();
    for (const int key : {17, 0, 59, 17}) {
        SCOPED_TRACE(key);
        keyed.Close();
        keyed.ParamByName(u"p1").SetValue(data::TVariant(key));
        const std::uint64_t passes = TCVXAO::ResultsFromStoredRecords;
        const std::uint64_t marked = TStoredWalkFilter::MarkedRecordWalks;
        keyed.Open();
        EXPECT_EQ(TCVXAO::ResultsFromStoredRecords - passes, 1u);
        EXPECT_EQ(TStoredWalkFilter::MarkedRecordWalks - marked, 1u);
        EXPECT_EQ(RowsOf(keyed), OurRows("SELECT TOP 1000000 id, s FROM r WHERE i = " + std::to_string(key), FName));
    }
    keyed.Close();
    q.Close();
    q.ParamByName(u"p1").SetValue(data::TVariant(0));
    q.Open();
    const std::vector<std::string> before = OurRows("SELECT TOP 1000000 id, s, n FROM r WHERE n > 0", FName);
    ASSERT_GT(before.size(), 10u);
    q.First();
    q.Next();
    Exec("UPDATE r SET n = -1, s = 'gone' WHERE n > 0", FName);
    Exec("DELETE FROM r WHERE id < 600", FName);
    EXPECT_EQ(RowsOf(q), before);
    q.Close();
}

// A LEFT join's row without a partner shows NULL in every column of the
// missing side, whatever its type: alone, down a chain whose next join is
// driven by such rows, under TOP and ORDER BY, and from the left side of a
// RIGHT join. Those NULLs take no value copies either: the partner's plain
// columns go as record bytes with or without a partner.
TEST_F(ResultRows, OuterJoinRowsWithoutPartnerShowNullsAsInSqlite) {
    const std::vector<TOracleQuery> queries{
        {"SELECT a.id, b.i, b.n, b.b, b.u, b.y, b.f, b.s, b.c, b.w FROM r a LEFT JOIN r b ON b.id = a.i AND b.y > 20 "
         "WHERE a.id BETWEEN 1 AND 300",
         ""},
        {"SELECT a.id, b.s, c.w, c.f, c.id FROM r a LEFT JOIN r b ON b.id = a.i LEFT JOIN r c ON c.id = b.y AND "
         "c.f > 0 WHERE a.id <= 400",
         ""},
        {"SELECT TOP 50 a.id, b.c, b.b FROM r a LEFT JOIN r b ON b.id = a.n WHERE a.id > 20 ORDER BY a.id",
         "SELECT a.id, b.c, b.b FROM r a LEFT JOIN r b ON b.id = a.n WHERE a.id > 20 ORDER BY a.id LIMIT 50"},
        {"SELECT a.id, a.s, b.u, b.w FROM r b RIGHT JOIN r a ON b.id = a.n WHERE a.id <= 250", ""},
    };
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName,
                            [](const TOracleQuery& Q) { return Q.Ours.find(" ORDER BY ") == std::string::npos; });
    for (const char16_t* database : {u"MEMORY", FName}) {
        for (const TOracleQuery& q : queries) {
            SCOPED_TRACE(rtl::U8(database) + ": " + q.Ours);
            const std::uint64_t values = TCVXAO::ResultValuesCopied;
            const std::vector<std::string> rows = OurRows(q.Ours, database);
            // (Each query has rows without a partner: the rows compared above show their NULLs.)
            EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                                    [](const std::string& Row) { return Row.find("NULL") != std::string::npos; }));
            // (A TOP cut from the chain's leading rows copies its rows as values: not counted.)
            if (q.Ours.find("TOP") == std::string::npos) EXPECT_EQ(TCVXAO::ResultValuesCopied - values, 0u);
        }
    }
}

// Columns sqlite3 has no type for keep their type, size and value: the
// result's fields against the table's own, row by row.
TEST_F(ResultRows, DatesTimesAndBlobsKeepTheirTypesAndValues) {
    Both("CREATE TABLE k (id INTEGER, d DATE, t TIME, ts TIMESTAMP, ok BOOLEAN, cu CURRENCY, bl BLOB, "
         "wc WIDECHAR(5))");
    std::string rows;
    for (int id = 1; id <= 300; ++id) {
        const auto opt = [&](int Every, const std::string& Value) { return id % Every == 0 ? "NULL" : Value; };
        const std::string day = std::to_string(10 + id % 18);
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(id) + ", " +
                opt(7, "DATE '2024-02-" + day + "'") + ", " + opt(5, "TIME '1" + std::to_string(id % 10) + ":30:05'") +
                ", " + opt(6, "TIMESTAMP '2023-11-" + day + " 08:1" + std::to_string(id % 10) + ":00'") + ", " +
                opt(4, id % 2 ? "TRUE" : "FALSE") + ", " + opt(9, std::to_string(id) + ".75") + ", " +
                opt(3, "'bytes " + std::to_string(id) + "'") + ", " + opt(8, "'ж" + std::to_string(id % 100) + "'") +
                ")";
    }
    Exec("INSERT INTO k VALUES " + rows, FName);
    Exec("INSERT INTO k VALUES " + rows);
    for (const char16_t* database : {u"MEMORY", FName}) {
        TCVXTable table;
        table.SetDatabaseName(database);
        table.SetTableName(u"k");
        table.Open();
        for (const char* sql : {"SELECT * FROM k", "SELECT id, d, t, ts, ok, cu, wc FROM k WHERE id >= 1"}) {
            SCOPED_TRACE(sql);
            TCVXQuery q;
            q.SetDatabaseName(database);
            q.SetSQL(rtl::Utf8ToUtf16(sql));
            q.Open();
            int count = 0;
            for (q.First(), table.First(); !q.Eof() && !table.Eof(); q.Next(), table.Next(), ++count) {
                for (int f = 0; f < q.FieldCount(); ++f) {
                    const data::TField& ours = q.Fields()[f];
                    const data::TField& stored = table.FieldByName(ours.FieldName());
                    SCOPED_TRACE(rtl::U8(ours.FieldName()));
                    EXPECT_EQ(ours.DataType(), stored.DataType());
                    EXPECT_EQ(ours.Size(), stored.Size());
                    ASSERT_EQ(ours.IsNull(), stored.IsNull());
                    if (!ours.IsNull()) EXPECT_EQ(rtl::U8(ours.AsString()), rtl::U8(stored.AsString()));
                }
            }
            EXPECT_EQ(count, 300);
            EXPECT_TRUE(q.Eof() && table.Eof());
        }
        table.Close();
    }
}

}  // namespace
}  // namespace dbengine
