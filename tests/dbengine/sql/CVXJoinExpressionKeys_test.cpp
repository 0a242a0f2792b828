// Joins whose condition is "inner column = a computation of the outer row"
// (ON b.k = a.x + 1, = a.x * 2 - 1, ...), which read the inner table by a key
// computed per outer row where the inner column has an index: the rows are
// sqlite3's on memory and disk (unique and non-unique indexes, NULLs,
// repeated keys, keys outside the column's range, LEFT joins), the same as
// the pairs tested one by one where the two differ from sqlite3 (32-bit
// wrap), and the same error or none where a computation raises. A count
// shows which joins sought their inner rows by key.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/sql/CVXJoinOperators.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

// p drives: x with NULLs and repeats, s a SMALLINT, t numeric texts (and NULL).
// q is read by key: id its primary key, k a non-unique index with repeats
// and NULLs, sm a SMALLINT with an index, v unindexed.
class JoinExpressionKeys : public TMemoryAndDisk {
protected:
    JoinExpressionKeys() : TMemoryAndDisk(u"joinkeys", "joinexpressionkeys") {}
    void SetUp() override {
        Both("CREATE TABLE p (id INTEGER, x INTEGER, s SMALLINT, t VARCHAR(8))");
        Both("CREATE TABLE q (id INTEGER, k INTEGER, sm SMALLINT, v INTEGER, PRIMARY KEY (id))");
        Both("CREATE INDEX q_k ON q (k)");
        Both("CREATE INDEX q_sm ON q (sm)");
        Both("CREATE TABLE e (id INTEGER, k INTEGER, sm SMALLINT, v INTEGER, PRIMARY KEY (id))");
        Both("CREATE INDEX e_k ON e (k)");
        Both("CREATE INDEX e_sm ON e (sm)");
        const auto num = [](bool Null, int Value) { return Null ? std::string("NULL") : std::to_string(Value); };
        for (int i = 1; i <= 40; ++i) {
            const int x = (i * 7) % 23 - 3;
            Both("INSERT INTO p VALUES (" + std::to_string(i) + ", " + num(i % 9 == 0, x) + ", " +
                 num(i % 11 == 0, i % 6) + ", " + (i % 8 == 0 ? std::string("NULL") : "'" + std::to_string(i % 13) + "'") +
                 ")");
        }
        for (int i = 1; i <= 60; ++i)
            Both("INSERT INTO q VALUES (" + std::to_string(i - 10) + ", " + num(i % 10 == 0, (i * 5) % 17 - 2) + ", " +
                 num(i % 13 == 0, (i * 3) % 31 - 5) + ", " + num(i % 4 == 0, i % 5) + ")");
        Commit();
    }
    // Check (database, the script that made its tables, when) on memory and
    // on disk, on disk again with Changes (statements each ended by ";\n")
    // made in an open transaction, and once that is rolled back.
    using TCheck = std::function<void(const char16_t* Database, const std::string& Script, const std::string& When)>;
    void CheckThroughATransaction(const TCheck& Check, const std::string& Changes) {
        Check(u"MEMORY", FShared.Script, " on memory");
        Check(FName, FShared.Script, " on disk");
        FDisk.StartTransaction();
        for (std::size_t at = 0, end; (end = Changes.find(";\n", at)) != std::string::npos; at = end + 2)
            Exec(Changes.substr(at, end - at), FName);
        Check(FName, FShared.Script + Changes, " in the open transaction");
        FDisk.Rollback();
        Check(FName, FShared.Script, " rolled back");
    }
};

TEST_F(JoinExpressionKeys, ComputedKeysGiveSqlitesRowsOnMemoryAndDisk) {
    const std::vector<TOracleQuery> cases = {
        // Unique index (the primary key), either side of the equality, ON and WHERE.
        {"SELECT p.id, q.id, q.v FROM p JOIN q ON q.id = p.x + 1", ""},
        {"SELECT p.id, q.id FROM p JOIN q ON p.x * 2 - 1 = q.id", ""},
        {"SELECT p.id, q.v FROM p, q WHERE q.id = p.x + p.s", ""},
        {"SELECT p.id, q.id FROM p JOIN q ON q.id = p.s - 3 WHERE p.id BETWEEN 5 AND 30", ""},
        {"SELECT p.id, q.id FROM p JOIN q ON q.id = 1 + p.x * 3 + p.s * 2", ""},
        // Non-unique index: repeated keys on both sides, NULLs in the column.
        {"SELECT p.id, q.id FROM p JOIN q ON q.k = p.x + 1", ""},
        {"SELECT p.id, q.id, q.k FROM p JOIN q ON q.k = p.x * 2 - 1", ""},
        {"SELECT COUNT(*), SUM(q.v) FROM p JOIN q ON q.k = p.s + p.x", ""},
        // A SMALLINT column: keys outside its range meet nothing.
        {"SELECT p.id, q.id FROM p JOIN q ON q.sm = p.x * 1000", ""},
        {"SELECT p.id, q.id FROM p JOIN q ON q.sm = p.x * 3000 + 1", ""},
        {"SELECT p.id, q.id FROM p JOIN q ON q.sm = p.s - 5", ""},
        // LEFT joins: outer rows without partners keep NULLs.
        {"SELECT p.id, q.id, q.v FROM p LEFT JOIN q ON q.id = p.x + 1", ""},
        {"SELECT p.id, q.id FROM p LEFT JOIN q ON q.k = p.x * 2 - 1", ""},
        {"SELECT p.id, q.id FROM p LEFT JOIN q ON q.sm = p.x * 1000", ""},
        {"SELECT p.id, q.id FROM p LEFT JOIN q ON q.k = p.x + 1 WHERE q.id IS NULL", ""},
        {"SELECT p.id, q.id FROM p LEFT JOIN q ON q.k = p.x + 1 AND q.v > 2", ""},
        {"SELECT p.id, e.id FROM p LEFT JOIN e ON e.id = p.x + 1", ""},
        // An empty inner table, and inner tables read another way.
        {"SELECT p.id, e.id FROM p JOIN e ON e.id = p.x + 1", ""},
        {"SELECT p.id, q.id FROM p JOIN q ON q.v = p.x + 1", ""},
        {"SELECT p.id, q.id FROM p JOIN q ON q.id = p.x + 1 WHERE q.v > 1", ""},
        {"SELECT p.id, q.id FROM p JOIN q ON q.id = p.x + 1 AND q.v <> p.s", ""},
        {"SELECT p.id, q.id FROM p JOIN q ON q.id = p.x + 1 WHERE q.v > p.s AND p.id < 30", ""},
        {"SELECT p.id, q.id, q.v FROM p LEFT JOIN q ON q.k = p.x - 1 AND q.v >= 1 AND q.sm < 10", ""},
        {"SELECT COUNT(*), SUM(q.v) FROM p LEFT JOIN q ON q.id = p.x * 2 AND q.v <> 3 WHERE p.s > 1", ""},
        {"SELECT p.id, q.id FROM p JOIN q ON q.id = -p.x", ""},
        {"SELECT p.id, q.id FROM p JOIN q ON q.id = CAST(p.t AS INTEGER)", ""},
        {"SELECT p.id, q.id FROM p LEFT JOIN q ON q.id = CAST(p.t AS INTEGER) - 2", ""},
        // The inner table's own filter beside the key (NULLs in the filtered column).
        {"SELECT p.id, q.id FROM p, q WHERE q.id = p.x - 1 AND q.v <> 3", ""},
        {"SELECT COUNT(*), SUM(q.sm) FROM p, q WHERE q.k = p.x + p.s AND q.v > 1 AND q.sm <= 20 AND p.id > 3", ""},
        {"SELECT a.id, b.id FROM q a JOIN q b ON b.id = a.id - 1 WHERE a.k = 3 AND b.v <> 3", ""},
        // Filters of OR, NOT, IN lists, BETWEEN, LIKE and NULL tests beside the key.
        {"SELECT p.id, q.id FROM p JOIN q ON q.id = p.x + 1 WHERE q.v = 1 OR q.sm > 5", ""},
        {"SELECT p.id, q.id FROM p JOIN q ON q.id = p.x + 1 WHERE q.v IN (0, 2, 4) OR p.s = 1", ""},
        {"SELECT p.id, q.id FROM p, q WHERE q.k = p.x - 1 AND (NOT (q.v BETWEEN 1 AND 2) OR q.v IS NULL)", ""},
        {"SELECT p.id, q.id FROM p JOIN q ON q.id = p.x + 1 WHERE p.t LIKE '1%' OR q.sm IS NULL", ""},
        {"SELECT p.id, q.id FROM p LEFT JOIN q ON q.k = p.x + 1 AND (q.v = 1 OR q.v NOT IN (2, 3)) WHERE p.s = 2 OR q.id > 3",
         ""},
        // Subqueries that read no outer row beside the key: a scalar bound, IN, EXISTS.
        {"SELECT p.id, q.id FROM p JOIN q ON q.id = p.x + 1 WHERE q.v > (SELECT MAX(v) FROM q) - 3 OR p.s = 2", ""},
        {"SELECT COUNT(*), SUM(q.v) FROM p JOIN q ON q.id = p.x + 1 WHERE q.k IN (SELECT x FROM p WHERE x IS NOT NULL AND s > 2)",
         ""},
        {"SELECT p.id, q.id FROM p, q WHERE q.k = p.x - 1 AND (EXISTS (SELECT 1 FROM p WHERE x > 15) OR q.v = 0)", ""},
        // Three tables: a join drives the next one's computed key.
        {"SELECT p.id, q.id, e.id FROM p JOIN q ON q.id = p.x + 1 JOIN e ON e.id = q.k + 1", ""},
        {"SELECT p.id, a.id, b.id FROM p JOIN q a ON a.id = p.x + 1 LEFT JOIN q b ON b.k = a.id * 2", ""},
        {"SELECT DISTINCT p.x FROM p JOIN q ON q.k = p.x + 1", ""},
    };
    ExpectSqlitesRowsOnBoth(FShared.Script, cases, u"joinkeys", [](const TOracleQuery&) { return true; });
}

std::vector<std::string> SortedRows(const std::string& Sql, const char16_t* Database = u"MEMORY") {
    std::vector<std::string> rows = OurRows(Sql, Database);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The rows, or the error's text where the query raises.
std::string Outcome(const std::string& Sql) {
    try {
        std::string all;
        for (const std::string& row : SortedRows(Sql)) all += row + "\n";
        return all;
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// "i.id + 0" is no plain column: each pair is tested, the way before the keys.
std::string PairByPair(std::string Sql) {
    for (const char* column : {"i.id", "i.k", "i.sm", "b.id"})
        for (std::size_t at = 0; (at = Sql.find(std::string(column) + " = ", at)) != std::string::npos;) {
            Sql.insert(at + std::string(column).size(), " + 0");
            break;
        }
    return Sql;
}

struct TKeyCase {
    std::string Sql;
    bool Sought;  // the inner rows are sought by a computed key
};

TEST_F(JoinExpressionKeys, ComputedKeysGiveThePairByPairRowsAndSeekOnlyWhereSafe) {
    // Outer rows at the edges of 32 bits: the computations wrap or raise here.
    Exec("INSERT INTO p VALUES (100, 2147483647, 1, 'x'), (101, -2147483648, 2, '99'), "
         "(102, 1073741824, 3, '')");
    // T is the inner table: q, or e with no rows (where no pair is ever tested).
    const std::vector<TKeyCase> cases = {
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1", true},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x * 4 + 5", true},
        {"SELECT p.id, i.id FROM p LEFT JOIN T i ON i.k = p.x * 2147483647 + 3", true},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.sm = p.x * 65536 + p.s", true},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.s - 2", true},
        {"SELECT p.id, i.id FROM p, T i WHERE i.k = p.x - 1", true},
        {"SELECT p.id, i.id FROM p LEFT JOIN T i ON i.id = p.x + p.s", true},
        // Refused: a minus sign over a column (raises on the lowest value),
        // CAST of a text, division, an unindexed inner column, a
        // computation of no whole number.
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = -p.x", false},
        {"SELECT p.id, i.id FROM p LEFT JOIN T i ON i.id = CAST(p.t AS INTEGER)", false},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x / 2", false},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.v = p.x + 1", false},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 0.5", false},
        // Other parts beside the key that compare number columns and
        // constants (in ON, in WHERE, a LEFT join's part on the inner table
        // alone): they cannot raise, and each pair of the key's run is tested.
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE i.v > p.s", true},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.v <> p.s AND i.k = p.x - 1", true},
        {"SELECT p.id, i.id FROM p LEFT JOIN T i ON i.k = p.x + 1 AND i.v >= 2", true},
        {"SELECT p.id, i.id FROM p LEFT JOIN T i ON i.id = p.x * 2 AND i.v < p.s AND i.sm <> 4", true},
        // A filter of the inner table's own (ON or WHERE) that compares its
        // number columns with constants: tested on the rows of each key's run.
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 AND i.v = 1", true},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE i.v = 1", true},
        {"SELECT p.id, i.id, i.v FROM p, T i WHERE i.k = p.x - 1 AND i.v <> 3 AND i.sm > 0", true},
        {"SELECT p.id, i.id FROM p, T i WHERE i.id = p.x * 2 AND p.s > 1 AND i.v < 3 AND i.k >= 0", true},
        // (A LEFT join's WHERE on the inner table is tested above the join,
        // on the rows with NULLs too.)
        {"SELECT p.id, i.id FROM p LEFT JOIN T i ON i.id = p.x + 1 WHERE i.v = 1 OR i.v IS NULL", true},
        // Such filters joined by OR and NOT, of IN lists, BETWEEN, NULL
        // tests and LIKE over texts, in ON and WHERE, across both tables.
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE i.v = 1 OR i.sm > 5", true},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE i.v IN (0, 2, 4) OR p.s = 1", true},
        {"SELECT p.id, i.id FROM p, T i WHERE i.k = p.x - 1 AND (NOT (i.v BETWEEN 1 AND 2) OR i.v IS NULL)", true},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE p.t LIKE '1%' OR i.sm IS NULL", true},
        {"SELECT p.id, i.id FROM p LEFT JOIN T i ON i.k = p.x + 1 AND (i.v = 1 OR i.v NOT IN (2, 3))", true},
        // Whole-number arithmetic over the inner row too: it wraps, never raises.
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE i.v * 2 = 2", true},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 AND i.v * 2 = p.s", true},
        {"SELECT p.id, i.id FROM p, T i WHERE i.k = p.x - 1 AND (i.sm + i.v = 3 OR i.v * p.s > 4)", true},
        // Subqueries that read no outer row, run once before the pairs: a
        // scalar (under arithmetic), IN over their rows, EXISTS.
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE i.v > (SELECT MAX(v) FROM q) - 3 OR p.s = 2", true},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE i.k IN (SELECT x FROM p WHERE s > 2) OR i.v = 1", true},
        {"SELECT p.id, i.id FROM p, T i WHERE i.k = p.x - 1 AND (EXISTS (SELECT 1 FROM p WHERE x > 15) OR i.v = 0)", true},
        {"SELECT p.id, i.id FROM p LEFT JOIN T i ON i.id = p.x + 1 AND NOT EXISTS (SELECT 1 FROM q WHERE v > 9)", true},
        // An EXISTS tied to either row by a column of whole numbers: its
        // inner values gathered once answer every pair by a lookup.
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE EXISTS (SELECT 1 FROM q WHERE q.v = p.s) OR i.v = 1", true},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE EXISTS (SELECT 1 FROM p r WHERE r.x = i.k) OR p.s = 1", true},
        // Refused: a subquery that raises (several rows for one value), one
        // whose rows are texts against a number, an EXISTS tied to a text
        // column or by no equality (it runs for each pair).
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE i.v > (SELECT v FROM q) OR p.s = 2", false},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE i.v IN (SELECT t FROM p) OR p.s = 2", false},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE EXISTS (SELECT 1 FROM q WHERE q.v = p.t) OR i.v = 1", false},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE EXISTS (SELECT 1 FROM q WHERE q.v > p.s) OR i.v = 1", false},
        // A filter of the inner table alone that may raise (a number
        // against a text) but raises on none of its rows: tested on every
        // inner row once first, then the keys sought among the rows it kept.
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE NOT (i.v = '1')", true},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE i.v = '1'", true},
        // Refused: such a filter across both tables that may raise on a
        // pair the runs leave out (a number against a text, also inside OR,
        // IN and BETWEEN; LIKE over a number or with an escape; division).
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE i.v = 1 OR i.v / p.s = 2", false},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE i.v IN (1, '2') OR p.s = 1", false},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE i.v BETWEEN p.t AND 3", false},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE i.v LIKE '1%' OR p.s = 2", false},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 WHERE p.t LIKE '1!%' ESCAPE '!' OR i.v = 2", false},
        // Refused: other parts that may raise (a number against a text,
        // arithmetic over the inner row). (Last: a pair of columns joined
        // by equality may leave an index on the inner column behind.)
        {"SELECT p.id, i.id FROM p LEFT JOIN T i ON i.id = p.x + 1 AND i.v < p.t", false},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 AND i.v / p.s = 1", false},
        {"SELECT p.id, i.id FROM p JOIN T i ON i.id = p.x + 1 AND i.v = p.t", false},
    };
    for (const char* inner : {"q", "e"}) {
        for (const TKeyCase& c : cases) {
            std::string sql = c.Sql;
            sql.replace(sql.find(" T i"), 4, std::string(" ") + inner + " i");
            const std::uint64_t before = TCVXAOJoin::DrivingRowsSoughtByComputedKey;
            const std::uint64_t untestedBefore = TCVXAOJoin::KeyedPairsTakenUntested;
            const std::string keyed = Outcome(sql);
            const bool sought = TCVXAOJoin::DrivingRowsSoughtByComputedKey != before;
            const std::uint64_t untested = TCVXAOJoin::KeyedPairsTakenUntested - untestedBefore;
            EXPECT_EQ(keyed, Outcome(PairByPair(sql))) << sql;
            EXPECT_EQ(sought, c.Sought) << sql;
            // An inner join takes its sought pairs untested where its filter
            // is the key's equality alone, a LEFT join where its ON is: a
            // LEFT join's ON with other parts is tested on each pair.
            const bool left = sql.find("LEFT") != std::string::npos;
            const std::size_t on = sql.find(" ON "), where = sql.find(" WHERE ");
            const bool onHasMore =
                left && sql.substr(on, where == std::string::npos ? std::string::npos : where - on).find(" AND ") !=
                            std::string::npos;
            if (!c.Sought || onHasMore || std::string(inner) == "e") EXPECT_EQ(untested, 0u) << sql;
        }
    }
}

// A kept statement run again with parameters of other types: each run
// decides anew, and gives what the same statement testing each pair gives.
// (The inner table's own filter is tested on the rows sought where the
// key's types let it be sought, on every row where they do not.)
TEST_F(JoinExpressionKeys, AKeptStatementGivesEachRunsRows) {
  for (const std::string sql : {"SELECT p.id, i.id FROM p LEFT JOIN q i ON i.id = p.x * :p1 + :p2",
                                "SELECT p.id, i.id, i.v FROM p, q i WHERE i.k = p.x * :p1 + :p2 AND i.v <> 2",
                                // A subquery that reads no outer row runs once per run, with that run's value.
                                "SELECT p.id, i.id FROM p JOIN q i ON i.id = p.x * :p1 + :p2 "
                                "WHERE i.v > (SELECT MIN(v) FROM q WHERE k > :p2) OR i.sm < 0"}) {
    TCVXQuery keyed, paired;
    for (TCVXQuery* q : {&keyed, &paired}) q->SetDatabaseName(u"MEMORY");
    keyed.SetSQL(rtl::Utf8ToUtf16(sql));
    paired.SetSQL(rtl::Utf8ToUtf16(PairByPair(sql)));
    const std::vector<std::pair<data::TVariant, data::TVariant>> runs = {
        {data::TVariant(2), data::TVariant(1)},
        {data::TVariant(2.0), data::TVariant(1)},
        {data::TVariant(1), data::TVariant(0.5)},
        {data::TVariant(3), data::TVariant(-4)},
    };
    for (std::size_t r = 0; r < runs.size(); ++r) {
        std::vector<std::string> rows[2];
        for (int k = 0; k < 2; ++k) {
            TCVXQuery& q = k == 0 ? keyed : paired;
            q.ParamByName(u"p1").SetValue(runs[r].first);
            q.ParamByName(u"p2").SetValue(runs[r].second);
            q.Open();
            rows[k] = RowsOf(q);
            q.Close();
            std::sort(rows[k].begin(), rows[k].end());
        }
        EXPECT_EQ(rows[0], rows[1]) << sql << ", run " << r;
    }
  }
}

// A 100-row range of outer rows against 3,000 inner ones: each outer row
// seeks its key once instead of reading the inner table.
TEST_F(JoinExpressionKeys, EachOuterRowSeeksItsKeyInsteadOfReadingTheInnerTable) {
    Exec("CREATE TABLE big (id INTEGER, f INTEGER, PRIMARY KEY (id))");
    std::string rows;
    for (int i = 1; i <= 3000; ++i) rows += (rows.empty() ? "" : ", ") + ("(" + std::to_string(i) + ", " + std::to_string(i % 7) + ")");
    Exec("INSERT INTO big VALUES " + rows);
    const std::string sql = "SELECT a.id, b.f FROM big a JOIN big b ON b.id = a.id + 1 WHERE a.id BETWEEN 2951 AND 3050";
    const std::uint64_t before = TCVXAOJoin::DrivingRowsSoughtByComputedKey;
    const std::uint64_t untestedBefore = TCVXAOJoin::KeyedPairsTakenUntested;
    const std::vector<std::string> got = SortedRows(sql);
    EXPECT_EQ(TCVXAOJoin::DrivingRowsSoughtByComputedKey - before, 50u);
    // The pairs the seek found meet the ON by their key: none tested again.
    EXPECT_EQ(TCVXAOJoin::KeyedPairsTakenUntested - untestedBefore, 49u);
    ASSERT_EQ(got.size(), 49u);
    EXPECT_EQ(got.front(), "2951|" + std::to_string(2952 % 7));
    EXPECT_EQ(got, SortedRows(PairByPair(sql)));
}

// The inner table's own filter tested on the row each outer row's key
// finds: 100 outer rows seek 100 keys, not 100 times 3,000 pairs.
TEST_F(JoinExpressionKeys, AnInnerFilterIsTestedOnTheRowsEachKeyFinds) {
    Exec("CREATE TABLE big (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))");
    Exec("CREATE INDEX big_k ON big (k)");
    std::string rows;
    for (int i = 1; i <= 3000; ++i)
        rows += (rows.empty() ? "" : ", ") +
                ("(" + std::to_string(i) + ", " + std::to_string(i % 30) + ", " + std::to_string(i % 7) + ")");
    Exec("INSERT INTO big VALUES " + rows);
    const std::string sql = "SELECT a.id, b.id FROM big a, big b WHERE b.id = a.id - 1 AND a.k = 17 AND b.f <> 3";
    const std::uint64_t before = TCVXAOJoin::DrivingRowsSoughtByComputedKey;
    const std::uint64_t matchedBefore = TCVXAOTable::RowsTestedForParent;
    const std::vector<std::string> got = SortedRows(sql);
    EXPECT_EQ(TCVXAOJoin::DrivingRowsSoughtByComputedKey - before, 100u);
    EXPECT_EQ(TCVXAOTable::RowsTestedForParent - matchedBefore, 100u);
    std::vector<std::string> expected;
    for (int id = 17; id <= 3000; id += 30)
        if ((id - 1) % 7 != 3) expected.push_back(std::to_string(id) + "|" + std::to_string(id - 1));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got, SortedRows(PairByPair(sql)));
}

// A unique inner index's record is read by its key straight into the inner
// row shown: the rows are those the pairs give on memory and on disk, also
// after inner rows moved to other keys, went and came in the open
// transaction, and once it is rolled back; NULL keys, keys no row holds
// and keys beyond a SMALLINT's range meet nothing.
TEST_F(JoinExpressionKeys, AUniqueInnerKeysRecordIsReadByItsKey) {
    const char* const queries[] = {
        "SELECT p.id, i.id, i.v FROM p JOIN q i ON i.id = p.x + 1",
        "SELECT p.id, i.id, i.k FROM p LEFT JOIN q i ON i.id = p.x * 3 + p.s",
        "SELECT p.id, i.id FROM p, q i WHERE i.id = p.x * 2 AND i.v <> 3",
        "SELECT COUNT(*), SUM(i.v) FROM p LEFT JOIN q i ON i.id = p.s * 20000",
    };
    const auto expectPairs = [&](const char16_t* Database, const char* When) {
        for (const char* sql : queries) {
            const std::uint64_t before = TCVXAOJoin::UniqueInnerRecordsReadByKey;
            EXPECT_EQ(SortedRows(sql, Database), SortedRows(PairByPair(sql), Database)) << sql << When;
            EXPECT_GT(TCVXAOJoin::UniqueInnerRecordsReadByKey, before) << sql << When;
        }
    };
    expectPairs(u"MEMORY", " on memory");
    expectPairs(FName, " on disk");
    FDisk.StartTransaction();
    Exec("UPDATE q SET id = id + 100 WHERE id BETWEEN 3 AND 6", FName);
    Exec("DELETE FROM q WHERE id IN (8, 10)", FName);
    Exec("INSERT INTO q VALUES (-20, 1, 1, 1), (4, 2, 2, 2)", FName);
    expectPairs(FName, " in the open transaction");
    FDisk.Rollback();
    expectPairs(FName, " rolled back");
}

// Aggregates over a join read by a computed key, an inner join's whose
// filter is the key's equality and LEFT joins' whose ON is: each pair the
// seek found is taken without its condition tested again (the count of
// those pairs is the count of the pairs that met), and the answers are
// sqlite3's on memory and on disk, with inner rows moved, removed and
// added in an open transaction, and once it is rolled back.
TEST_F(JoinExpressionKeys, AggregatesOverAKeyedJoinTakeTheSoughtPairsUntested) {
    // The first column counts the pairs that met the condition.
    const std::vector<TOracleQuery> queries = {
        {"SELECT COUNT(*), SUM(i.v) FROM p JOIN q i ON i.id = p.x + 1", ""},
        {"SELECT COUNT(*), p.s FROM p JOIN q i ON i.id = p.x * 2 + p.s GROUP BY p.s", ""},
        {"SELECT COUNT(i.id), SUM(i.v), COUNT(*) FROM p LEFT JOIN q i ON i.k = p.x - 1", ""},
        {"SELECT COUNT(i.id), MAX(i.sm), COUNT(*) FROM p LEFT JOIN q i ON i.id = p.x * 2 + p.s", ""},
        {"SELECT COUNT(i.id), p.s, SUM(i.v) FROM p LEFT JOIN q i ON i.k = p.x + 1 GROUP BY p.s", ""},
    };
    // Each query's rows on Db against sqlite3's after Script, and as many
    // pairs taken untested as met the condition.
    const auto check = [&](const char16_t* Db, const std::string& Script, const std::string& When) {
        const std::vector<std::vector<std::string>> theirs = SqliteRowsFor(Script, queries);
        ASSERT_EQ(theirs.size(), queries.size());
        for (std::size_t k = 0; k < queries.size(); ++k) {
            const std::string& sql = queries[k].Ours;
            const std::uint64_t before = TCVXAOJoin::KeyedPairsTakenUntested;
            std::vector<std::string> ours = OurRows(sql, Db);
            const std::uint64_t untested = TCVXAOJoin::KeyedPairsTakenUntested - before;
            std::int64_t met = 0;
            for (const std::string& row : ours) met += std::stoll(row.substr(0, row.find('|')));
            EXPECT_GT(met, 0) << sql << When;
            EXPECT_EQ(untested, static_cast<std::uint64_t>(met)) << sql << When;
            std::vector<std::string> expected = theirs[k];
            for (std::string& row : expected) row = AsWeWriteNumbers(row);
            std::sort(ours.begin(), ours.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(ours, expected) << sql << When;
        }
    };
    CheckThroughATransaction(check,
        "UPDATE q SET id = id + 100, k = k + 1 WHERE id BETWEEN 0 AND 20;\n"
        "DELETE FROM q WHERE v = 2 OR id = 5;\n"
        "INSERT INTO q VALUES (77, 4, 2, 9), (78, 4, 3, 8), (-30, 0, 1, 7);\n");
}

// The inner table's own filter holding a subquery that reads the inner row
// (it might raise): tested once on every inner row before the keys are
// sought, not on every pair, and the keys' runs give the rows it kept (an
// EXISTS tied by an equality answers each row by a lookup, and is tested
// on the rows sought). The answers are sqlite3's on memory and on disk,
// with inner rows moved, removed and added in an open transaction, and
// once it is rolled back.
TEST_F(JoinExpressionKeys, AnInnerFilterReadingTheInnerRowIsTestedOnceOnEachInnerRow) {
    const std::vector<TOracleQuery> queries = {
        {"SELECT p.id, i.id FROM p, q i WHERE i.id = p.x + 1 AND EXISTS (SELECT 1 FROM q r WHERE r.k > i.v + 9)", ""},
        {"SELECT p.id, i.id, i.v FROM p JOIN q i ON i.k = p.x - 1 WHERE NOT EXISTS (SELECT 1 FROM p r WHERE r.s < i.v - 3)",
         ""},
        {"SELECT COUNT(*), SUM(i.v) FROM p, q i WHERE i.id = p.x * 2 + p.s AND i.v IN (SELECT r.s FROM p r WHERE r.id > i.id AND r.s IS NOT NULL)",
         ""},
        {"SELECT p.id, i.id FROM p JOIN q i ON i.sm = p.x + 3 WHERE i.v < (SELECT MAX(r.v) FROM q r WHERE r.k = i.k) OR i.v IS NULL",
         ""},
        {"SELECT p.id, i.id FROM p, q i WHERE i.k = p.x + 1 AND p.s > 2 AND (EXISTS (SELECT 1 FROM p r WHERE r.x BETWEEN i.sm AND i.sm + 1) OR i.v = 0)",
         ""},
        // (Tied by an equality: tested on the rows sought alone.)
        {"SELECT p.id, i.id FROM p, q i WHERE i.id = p.x + 1 AND EXISTS (SELECT 1 FROM q r WHERE r.k = i.v)", ""},
        {"SELECT p.id, i.id, i.v FROM p JOIN q i ON i.k = p.x - 1 WHERE NOT EXISTS (SELECT 1 FROM p r WHERE r.s = i.v)",
         ""},
    };
    const std::size_t testedOnce = 5;
    const auto check = [&](const char16_t* Db, const std::string& Script, const std::string& When) {
        const std::vector<std::vector<std::string>> theirs = SqliteRowsFor(Script, queries);
        ASSERT_EQ(theirs.size(), queries.size());
        const std::vector<std::string> count = OurRows("SELECT COUNT(*) FROM q", Db);
        ASSERT_EQ(count.size(), 1u);
        const std::uint64_t innerRows = std::stoull(count.front());
        for (std::size_t k = 0; k < queries.size(); ++k) {
            const std::string& sql = queries[k].Ours;
            const std::uint64_t sought = TCVXAOJoin::DrivingRowsSoughtByComputedKey;
            const std::uint64_t once = TCVXAOJoin::KeyedInnerFiltersTestedOnce;
            const std::uint64_t tested = TCVXAOTable::RowsTestedForParent;
            std::vector<std::string> ours = OurRows(sql, Db);
            EXPECT_GT(TCVXAOJoin::DrivingRowsSoughtByComputedKey, sought) << sql << When;
            EXPECT_EQ(TCVXAOJoin::KeyedInnerFiltersTestedOnce - once, k < testedOnce ? 1u : 0u) << sql << When;
            // Once on each inner row, none again on the pairs.
            if (k < testedOnce) EXPECT_EQ(TCVXAOTable::RowsTestedForParent - tested, innerRows) << sql << When;
            std::vector<std::string> expected = theirs[k];
            for (std::string& row : expected) row = AsWeWriteNumbers(row);
            std::sort(ours.begin(), ours.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(ours, expected) << sql << When;
            EXPECT_EQ(ours, SortedRows(PairByPair(sql), Db)) << sql << When;
        }
    };
    CheckThroughATransaction(check,
        "UPDATE q SET id = id + 100, k = k + 1, v = 4 - v WHERE id BETWEEN 0 AND 20;\n"
        "DELETE FROM q WHERE v = 2 OR id = 5;\n"
        "INSERT INTO q VALUES (7, 4, 2, 0), (8, 6, 3, 1), (-30, 0, 1, 3), (15, 2, 4, NULL);\n");
}

// Where that filter raises on some inner row, the join is left to its
// pairs: the same error, at the same point, as the pairs tested one by
// one; none where no driving row pairs (the pairs then test no inner row
// past the first one the filter keeps).
TEST_F(JoinExpressionKeys, AnInnerFilterThatRaisesOnSomeRowRaisesAsThePairsDo) {
    const std::vector<TKeyCase> cases = {
        // Several rows for one value from ids 45 on (the last inner rows).
        {"SELECT p.id, i.id FROM p, q i WHERE i.id = p.x + 1 AND i.v < (SELECT r.k FROM q r WHERE r.id BETWEEN i.id AND i.id + i.id / 45)",
         false},
        // ... from the first inner row on.
        {"SELECT p.id, i.id FROM p JOIN q i ON i.k = p.x - 1 WHERE i.v = (SELECT r.v FROM q r WHERE r.k = i.k)", false},
        // No driving row: nothing raises.
        {"SELECT p.id, i.id FROM p, q i WHERE i.id = p.x + 1 AND p.id > 1000 AND i.v < (SELECT r.k FROM q r WHERE r.id BETWEEN i.id AND i.id + i.id / 45)",
         false},
        // Raises on no row here: sought.
        {"SELECT p.id, i.id FROM p, q i WHERE i.id = p.x + 1 AND i.v < (SELECT r.k FROM q r WHERE r.id BETWEEN i.id AND i.id + i.id / 90)",
         true},
    };
    for (const char16_t* db : {u"MEMORY", FName}) {
        const auto outcome = [&](const std::string& Sql) {
            try {
                std::string all;
                for (const std::string& row : SortedRows(Sql, db)) all += row + "\n";
                return all;
            } catch (const std::exception& e) {
                return std::string("error: ") + e.what();
            }
        };
        for (const TKeyCase& c : cases) {
            const std::uint64_t before = TCVXAOJoin::DrivingRowsSoughtByComputedKey;
            const std::string got = outcome(c.Sql);
            EXPECT_EQ(TCVXAOJoin::DrivingRowsSoughtByComputedKey != before, c.Sought) << c.Sql;
            EXPECT_EQ(got, outcome(PairByPair(c.Sql))) << c.Sql;
        }
    }
    // (The cases raise where they are meant to.)
    EXPECT_EQ(Outcome(cases[0].Sql).rfind("error: ", 0), 0u);
    EXPECT_EQ(Outcome(cases[1].Sql).rfind("error: ", 0), 0u);
    EXPECT_EQ(Outcome(cases[2].Sql), "");
}

struct TRecordKeyCase {
    std::string Sql;
    bool FromRecord;  // the key computed from the driving table's record
    bool Unique;      // the inner index is unique on the key column: no step past a row
};

// The key read from the driving record's bytes and a unique index's run
// ended without a step: the same rows as the pairs tested one by one, over
// whole numbers of three widths at the edges of their range, NULLs, and
// rows changed in an open transaction, then taken back.
TEST_F(JoinExpressionKeys, KeysFromTheDrivingRecordGiveThePairByPairRows) {
    for (const char16_t* db : {u"MEMORY", FName}) {
        Exec("CREATE TABLE w (id INTEGER, x INTEGER, s SMALLINT, y LARGEINT)", db);
        Exec("CREATE TABLE g (id LARGEINT, k LARGEINT, v INTEGER, PRIMARY KEY (id))", db);
        Exec("CREATE INDEX g_k ON g (k)", db);
        Exec("INSERT INTO w VALUES (1, 2147483647, 1, 2147483647), (2, -2147483648, -2, -2147483649), "
             "(3, NULL, 3, NULL), (4, 5, NULL, 9223372036854775806), (5, -1, 32767, -9223372036854775807), "
             "(6, 0, -32768, 0), (7, 7, 2, 7), (8, 5, 1, 4)",
             db);
        Exec("INSERT INTO g VALUES (-2147483648, 1, 1), (2147483648, 1, 2), (-2147483647, 2, 3), "
             "(9223372036854775807, 2, 4), (-9223372036854775806, NULL, 5), (1, 6, 6), (8, 8, 7), (6, 6, 8)",
             db);
    }
    const std::vector<TRecordKeyCase> cases = {
        {"SELECT w.id, i.id, i.v FROM w JOIN q i ON i.id = w.x + 1", true, true},
        {"SELECT w.id, i.id, i.v FROM w LEFT JOIN q i ON i.id = w.x * 2147483647 + w.s", true, true},
        {"SELECT w.id, i.id FROM w JOIN q i ON i.k = w.x - 3", true, false},
        {"SELECT w.id, i.id FROM w LEFT JOIN q i ON i.sm = w.s * 3 + 1", true, false},
        {"SELECT w.id, i.id FROM w, q i WHERE i.id = w.s + w.x", true, true},
        // INTEGER arithmetic wraps at 32 bits before it meets a LARGEINT
        // column; a LARGEINT operand makes it 64 bits wide.
        {"SELECT w.id, i.id, i.v FROM w JOIN g i ON i.id = w.x + 1", true, true},
        {"SELECT w.id, i.id, i.v FROM w LEFT JOIN g i ON i.id = w.y + 1", true, true},
        {"SELECT w.id, i.id, i.v FROM w JOIN g i ON i.id = w.y * 2 + w.x", true, true},
        {"SELECT w.id, i.id, i.v FROM w LEFT JOIN g i ON i.k = w.y - 5", true, false},
        {"SELECT w.id, i.id FROM w JOIN g i ON i.k = w.s + 4", true, false},
        // A driving input that is no stored table reads its key through the nodes.
        {"SELECT d.id, i.id FROM (SELECT id, x + 1 AS z FROM w WHERE id > 1) d JOIN q i ON i.id = d.z * 2", false, true},
    };
    const auto check = [&](const char16_t* Db, const std::string& When) {
        std::uint64_t nonUniqueSteps = 0;
        for (const TRecordKeyCase& c : cases) {
            const std::uint64_t sought = TCVXAOJoin::DrivingRowsSoughtByComputedKey;
            const std::uint64_t fromRecord = TCVXAOJoin::ComputedKeysReadFromRecord;
            const std::uint64_t steps = TCVXAOJoin::KeyedRunEndsRead;
            const std::vector<std::string> keyed = SortedRows(c.Sql, Db);
            EXPECT_NE(TCVXAOJoin::DrivingRowsSoughtByComputedKey, sought) << c.Sql << When;
            if (c.FromRecord) {
                EXPECT_NE(TCVXAOJoin::ComputedKeysReadFromRecord, fromRecord) << c.Sql << When;
                if (c.Unique) EXPECT_EQ(TCVXAOJoin::KeyedRunEndsRead, steps) << c.Sql << When;
            }
            if (!c.Unique) nonUniqueSteps += TCVXAOJoin::KeyedRunEndsRead - steps;
            EXPECT_EQ(keyed, SortedRows(PairByPair(c.Sql), Db)) << c.Sql << When;
        }
        // A run of a non-unique index is read to its end.
        EXPECT_GT(nonUniqueSteps, 0u) << When;
    };
    check(u"MEMORY", "");
    check(FName, " (disk)");
    // Keys moved, removed and added in the open transaction, then taken back.
    FDisk.StartTransaction();
    Exec("UPDATE q SET id = id + 100, k = k - 1 WHERE id BETWEEN 0 AND 20", FName);
    Exec("DELETE FROM g WHERE v > 6", FName);
    Exec("INSERT INTO g VALUES (2147483646, 2147483647, 9)", FName);
    Exec("UPDATE w SET x = x - 1, y = y + 1 WHERE id > 4", FName);
    check(FName, " (changed in the transaction)");
    FDisk.Rollback();
    check(FName, " (taken back)");
}

// A prepared computed-key join run again and again while its inner table
// changes under it: rows moved, removed and added, the table made anew with
// its key elsewhere in the record and of another width, then with no unique
// index at all. Each run gives sqlite3's rows; the inner records come
// through the index lookup the join keeps from row to row while a unique
// index on the key serves, and not once none does.
TEST(JoinExpressionKeyLookUps, AKeptJoinsLookUpFollowsItsInnerTableAcrossRuns) {
    TMemoryEngine engine;
    TSharedSetup fixture;
    fixture("CREATE TABLE a (id INTEGER, x INTEGER, PRIMARY KEY (id))");
    fixture("CREATE TABLE b (id INTEGER, v INTEGER, w VARCHAR(6), PRIMARY KEY (id))");
    for (int i = 1; i <= 120; ++i) {
        fixture("INSERT INTO a VALUES (" + std::to_string(i) + ", " +
                (i % 13 == 0 ? std::string("NULL") : std::to_string(i * 7 % 50 - 3)) + ")");
        if (i % 4 != 0)
            fixture("INSERT INTO b VALUES (" + std::to_string(i - 20) + ", " + std::to_string(i % 9) + ", 'w" +
                    std::to_string(i % 5) + "')");
    }
    const std::string text = "SELECT a.id, b.id, b.v, b.w FROM a JOIN b ON b.id = a.x + 1 WHERE a.id BETWEEN ";
    TKeptRunsAgainstSqlite kept(fixture.Script, text + ":lo AND :hi");
    // One run; LookedUp: whether its inner records came through the kept lookup.
    const auto run = [&](int Low, int High, bool LookedUp) {
        const std::uint64_t before = TCVXAOJoin::UniqueInnerKeysLookedUpKept;
        kept.Run({{u"lo", Low}, {u"hi", High}}, text + std::to_string(Low) + " AND " + std::to_string(High));
        EXPECT_EQ(TCVXAOJoin::UniqueInnerKeysLookedUpKept > before, LookedUp) << Low << ".." << High;
    };
    const auto change = [&](const std::string& Sql) { kept.Change(Sql); };
    run(1, 60, true);
    run(40, 120, true);
    change("UPDATE b SET id = id + 1000 WHERE v = 3");
    change("DELETE FROM b WHERE v = 5");
    change("INSERT INTO b VALUES (-12, 1, 'n'), (68, 2, 'm')");
    run(1, 120, true);
    change("DROP TABLE b");
    change("CREATE TABLE b (w VARCHAR(6), v INTEGER, id SMALLINT)");
    change("CREATE UNIQUE INDEX b_id ON b (id)");
    for (int i = -4; i <= 50; i += 3)
        change("INSERT INTO b VALUES ('s" + std::to_string(i % 4) + "', " + std::to_string(i * 2) + ", " +
               std::to_string(i) + ")");
    run(1, 120, true);
    change("DROP TABLE b");
    change("CREATE TABLE b (id INTEGER, v INTEGER, w VARCHAR(6))");
    change("CREATE INDEX b_id ON b (id)");
    for (int i = 0; i <= 40; i += 2)
        change("INSERT INTO b VALUES (" + std::to_string(i) + ", " + std::to_string(i % 3) + ", 'r'), (" +
               std::to_string(i) + ", 7, 's')");
    run(1, 120, false);
    const std::vector<std::vector<std::string>> ours = kept.ExpectSqlitesRows();
    for (const std::vector<std::string>& rows : ours) EXPECT_FALSE(rows.empty());
}

}  // namespace
}  // namespace dbengine
