// A filtered table joined to a filtered table that has an index on its join
// column: the inner one is read whole through that index, each driving row
// seeks its key there, and the inner filter is tested on the rows the seek
// pairs (instead of copying and sorting the inner table's filtered rows).
// Against sqlite3: inner, LEFT and RIGHT joins, comma joins, inner filters on
// the join column itself, on a column another index serves, with OR, IN,
// LIKE over a MEMO, IS NULL and parameters of the outer query's subquery;
// NULL and repeated join keys on both sides, and driving keys no inner row has.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dbengine/sql/CVXJoinOperators.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

TEST(JoinPairFilters, AnInnerFilterTestedOnThePairsGivesSqlitesRows) {
    TMemoryEngine engine;
    std::string script = ".nullvalue NULL\n";
    const auto both = [&](const std::string& Ours, const std::string& Theirs = "") {
        Exec(Ours);
        script += (Theirs.empty() ? Ours : Theirs) + ";\n";
    };
    const auto num = [](bool Null, int Value) { return Null ? std::string("NULL") : std::to_string(Value); };
    // d drives (few rows, filtered), n is the inner table: indexed on its join
    // column k and on id; its k repeats, is sometimes NULL, and misses some d.k.
    both("CREATE TABLE d (id INTEGER, k INTEGER, g INTEGER)");
    both("CREATE TABLE n (id INTEGER, k INTEGER, v INTEGER, s VARCHAR(4), m MEMO)",
         "CREATE TABLE n (id INTEGER, k INTEGER, v INTEGER, s VARCHAR(4), m TEXT)");
    both("CREATE INDEX n_k ON n (k)");
    both("CREATE UNIQUE INDEX n_id ON n (id)");
    for (int i = 1; i <= 40; ++i)
        both("INSERT INTO d VALUES (" + std::to_string(i) + ", " + num(i % 11 == 0, (i * 7) % 45) + ", " +
             std::to_string(i % 4) + ")");
    for (int i = 1; i <= 400; ++i)
        both("INSERT INTO n VALUES (" + std::to_string(i) + ", " + num(i % 13 == 0, (i * 3) % 41) + ", " +
             num(i % 9 == 0, i % 10) + ", '" + std::string(1, char('a' + i % 5)) + "', 'note " +
             std::to_string(i % 17) + "')");
    const std::vector<std::string> queries = {
        "SELECT d.id, n.id FROM d JOIN n ON n.k = d.k WHERE d.g = 1 AND n.v > 4",
        "SELECT d.id, n.id FROM d JOIN n ON n.k = d.k AND n.v IN (1, 3, 7) WHERE d.g IN (0, 2)",
        "SELECT d.id, n.id FROM d, n WHERE n.k = d.k AND d.g = 3 AND (n.v = 2 OR n.s = 'c')",
        "SELECT d.id, n.id FROM d JOIN n ON n.k = d.k WHERE d.g = 2 AND n.id <= 150",
        "SELECT d.id, n.id FROM d JOIN n ON n.k = d.k WHERE d.g <> 0 AND n.k > 20",
        "SELECT d.id, n.id FROM d JOIN n ON n.k = d.k WHERE d.g = 1 AND n.v IS NULL",
        "SELECT d.id, n.id FROM d JOIN n ON n.k = d.k WHERE d.g = 0 AND n.m LIKE '%1%'",
        "SELECT d.id, n.id, n.v FROM d LEFT JOIN n ON n.k = d.k AND n.v < 3 WHERE d.g = 1",
        "SELECT d.id, n.id FROM d LEFT JOIN n ON n.k = d.k AND n.s IN ('a', 'e') WHERE d.g IN (1, 3)",
        "SELECT d.id, n.id FROM d LEFT JOIN n ON n.k = d.k WHERE d.g = 2 AND n.v = 5",
        "SELECT d.id, n.id FROM d LEFT JOIN n ON n.k = d.k AND n.v > 100 WHERE d.g = 2",
        "SELECT d.id, n.id FROM n RIGHT JOIN d ON n.k = d.k AND n.v BETWEEN 2 AND 6 WHERE d.g = 0",
        "SELECT d.g, COUNT(*), SUM(n.v) FROM d JOIN n ON n.k = d.k WHERE d.g < 3 AND n.s <> 'b' GROUP BY d.g",
        "SELECT DISTINCT d.k FROM d JOIN n ON n.k = d.k WHERE d.g = 3 AND n.v = 1",
        "SELECT d.id, n.id FROM d JOIN n ON n.k = d.k WHERE d.g = 1 AND n.v > 4 ORDER BY n.id",
        "SELECT d.id FROM d WHERE d.g = 2 AND d.id IN (SELECT d2.id FROM d d2 JOIN n ON n.k = d2.k "
        "WHERE d2.g = 2 AND n.v = 3)",
    };
    const std::vector<std::vector<std::string>> theirs = ExpectSqlitesRows(script, queries, TOracleOrder::Sorted);
    for (std::size_t k = 0; k < theirs.size(); ++k) EXPECT_FALSE(theirs[k].empty()) << queries[k];
}

// Two tables of the same size, each filtered: where the driving filter
// keeps few rows (as an index counts them, else as a sample of its records
// measures them), they
// seek their partners in the inner table's index and test its filter on
// the pairs, instead of the inner table's filter passing over all its
// records. Where the driving filter keeps many, the inner table's filtered
// rows are read once, as before.
TEST(JoinPairFilters, FewDrivingRowsSeekTheirPartnersInALargeFilteredTable) {
    TMemoryEngine engine;
    TSharedSetup both;
    const auto num = [](bool Null, int Value) { return Null ? std::string("NULL") : std::to_string(Value); };
    both("CREATE TABLE d (id INTEGER, g INTEGER, v INTEGER, PRIMARY KEY (id))");
    both("CREATE INDEX d_g ON d (g)");
    both("CREATE TABLE n (id INTEGER, k INTEGER, v INTEGER, s VARCHAR(8), PRIMARY KEY (id))");
    both("CREATE INDEX n_k ON n (k)");
    constexpr int kRows = 3000;
    for (int i = 1; i <= kRows; ++i) {
        both("INSERT INTO d VALUES (" + std::to_string(i) + ", " + std::to_string(i % 300) + ", " +
             num(i % 13 == 0, i % 7) + ")");
        both("INSERT INTO n VALUES (" + std::to_string(i) + ", " + num(i % 11 == 0, (i * 7) % 3100) + ", " +
             num(i % 9 == 0, i % 10) + ", 's" + std::to_string(i % 50) + "')");
    }
    struct TCase {
        const char* Sql;
        bool Few;  // the driving filter keeps few rows: the inner table's records are not all read
    };
    const TCase cases[] = {
        {"SELECT d.id, n.id, n.v FROM d JOIN n ON n.id = d.id WHERE d.g = 7 AND n.v > 3", true},
        {"SELECT d.id, n.v FROM d JOIN n ON n.id = d.id AND n.v > 3 WHERE d.g = 7", true},
        {"SELECT d.id, n.id FROM d JOIN n ON n.k = d.id WHERE d.g IN (3, 9) AND n.s LIKE 's1%'", true},
        {"SELECT d.id, n.id, n.v FROM d LEFT JOIN n ON n.k = d.id AND n.v < 5 WHERE d.g = 21", true},
        {"SELECT d.id, n.id FROM d LEFT JOIN n ON n.k = d.id WHERE d.g = 22 AND n.v IS NULL", true},
        {"SELECT d.id, n.id FROM d, n WHERE n.id = d.id AND d.g BETWEEN 40 AND 41 AND n.v <> 2", true},
        {"SELECT COUNT(*), SUM(n.v) FROM d JOIN n ON n.k = d.id WHERE d.g = 11 AND n.v <> 2", true},
        {"SELECT d.id, n.id, e.g FROM d JOIN n ON n.id = d.id JOIN d e ON e.id = n.k WHERE d.g = 5 AND n.v < 8", true},
        {"SELECT d.id, n.id FROM d JOIN n ON n.id = d.id WHERE d.g = 299 AND n.id > 2990 AND n.v > 0", true},
        // Driving filters no index counts: their share is sampled.
        {"SELECT d.id, n.id, n.v FROM d JOIN n ON n.id = d.id WHERE d.v = 3 AND d.id + 0 < 90 AND n.v > 3", true},
        {"SELECT d.id, n.id FROM d LEFT JOIN n ON n.k = d.id AND n.s <> 's7' WHERE d.id * 2 > 5900", true},
        {"SELECT COUNT(*), SUM(n.v) FROM d JOIN n ON n.id = d.id WHERE d.g > 10 AND n.v > 3", false},
        {"SELECT COUNT(*), SUM(n.v) FROM d JOIN n ON n.id = d.id WHERE d.v > 3 AND n.v > 3", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::uint64_t sampled = TCVXAOTable::RecordsSampled;
        const std::int64_t reads = sqltest::RecordReadsDuring(u"MEMORY", u"n", [&] {
            ExpectSqlitesRows(both.Script, std::vector<TOracleQuery>{{c.Sql}}, TOracleOrder::Sorted);
        });
        if (c.Few) EXPECT_LT(reads, 200);
        else EXPECT_GT(reads, kRows / 2);
        EXPECT_LE(TCVXAOTable::RecordsSampled - sampled, 32u);
    }
}

// Tables d and n of kOrRows rows each, indexed on id and k; k NULL in some
// rows of each, n.s NULL in some.
constexpr int kOrRows = 3000;
void OrTables(TSharedSetup& Both) {
    const auto num = [](bool Null, int Value) { return Null ? std::string("NULL") : std::to_string(Value); };
    Both("CREATE TABLE d (id INTEGER, k INTEGER, g INTEGER, PRIMARY KEY (id))");
    Both("CREATE INDEX d_k ON d (k)");
    Both("CREATE TABLE n (id INTEGER, k INTEGER, v INTEGER, s VARCHAR(8), PRIMARY KEY (id))");
    Both("CREATE INDEX n_k ON n (k)");
    for (int i = 1; i <= kOrRows; ++i) {
        Both("INSERT INTO d VALUES (" + std::to_string(i) + ", " + num(i % 17 == 0, i % 500) + ", " +
             std::to_string(i % 7) + ")");
        const std::string s = i % 13 == 0 ? std::string("NULL") : "'s" + std::to_string(i % 40) + "'";
        Both("INSERT INTO n VALUES (" + std::to_string(i) + ", " + num(i % 11 == 0, (i * 7) % 400) + ", " +
             num(i % 9 == 0, i % 10) + ", " + s + ")");
    }
}

// "n.k IN (...) OR d.g = 1 AND n.id IN (...)" reads both tables, so no
// index of either answered it: every row of the join was made and tested.
// Every row it keeps has "n.k IN (...) OR n.id IN (...)", n's own filter
// through its two indexes: n is read for its few rows, not whole.
TEST(JoinPairFilters, AnOrWhoseBranchesEachTestOneTableFiltersThatTableFirst) {
    TMemoryEngine engine;
    TSharedSetup both;
    OrTables(both);
    const std::vector<std::string> queries = {
        "SELECT d.id, n.id FROM d JOIN n ON n.id = d.id WHERE n.k IN (7, 21) OR d.g = 1 AND n.id IN (5, 600, 1200)",
        "SELECT COUNT(*), MIN(d.g) FROM n JOIN d ON d.id = n.id WHERE n.k = 14 OR n.id BETWEEN 40 AND 45 AND d.g <> 2",
        "SELECT d.id, n.v FROM d, n WHERE n.id = d.id AND (d.g = 3 AND n.k IN (28, 35) OR n.id = 77 AND d.k > 3)",
        "SELECT d.id, n.id FROM d JOIN n ON n.k = d.k WHERE (n.id = 9 OR d.g = 2 AND n.id IN (10, 11)) AND d.id < 2000",
    };
    for (const std::string& q : queries) {
        SCOPED_TRACE(q);
        const std::int64_t reads = sqltest::RecordReadsDuring(u"MEMORY", u"n", [&] {
            ExpectSqlitesRows(both.Script, std::vector<std::string>{q}, TOracleOrder::Sorted);
        });
        EXPECT_LT(reads, 200);
    }
}

TEST(JoinPairFilters, FiltersImpliedByAnOrGiveSqlitesRows) {
    TMemoryEngine engine;
    TSharedSetup both;
    OrTables(both);
    // Branches with NULL keys and NULL constants, <> and NOT IN, LIKE,
    // nested ORs and ANDs, a branch that tests no one table (nothing
    // implied), both tables implied at once, the table on the NULL side of
    // a LEFT or RIGHT join (only its kept side filtered), the OR in ON,
    // three tables, and grouping over it.
    const std::string dn = "SELECT d.id, d.k, n.id, n.k, n.s FROM d JOIN n ON n.id = d.id WHERE ";
    const std::vector<TOracleQuery> queries = {
        {dn + "n.k IN (7, NULL) OR d.g = 1 AND n.id IN (5, 600)"},
        {dn + "n.k IS NULL AND d.id < 200 OR d.g = 1 AND n.k = 14"},
        // (In this dialect a column equals a NULL constant where it is NULL.)
        {dn + "n.k = NULL OR d.g = 5 AND n.id < 30", dn + "n.k IS NULL OR d.g = 5 AND n.id < 30"},
        {dn + "n.v <> 3 AND d.id < 40 OR d.g = 1 AND n.id NOT IN (1, 2, 3) AND n.id < 60"},
        {dn + "n.s LIKE 's1%' AND d.k = 3 OR d.g = 2 AND (n.id = 5 OR n.id = 9 OR n.k BETWEEN 1 AND 3)"},
        {dn + "(n.id = 4 OR d.id = 8) OR d.g = 1 AND n.id = 15"},
        {dn + "n.k = 21 OR d.k = n.v"},
        {dn + "n.k = 21 AND d.k = 1 OR d.k IN (2, 3) AND n.k IN (7, 14)"},
        {dn + "(n.k = 21 OR d.g = 0 AND n.id IN (1, 8)) AND (d.k = 5 OR n.s = 's3' AND d.id > 2990)"},
        {dn + "n.id + 0 = 7 OR d.g = 1 AND n.id = 70"},
        {"SELECT d.id, n.id, n.k FROM d LEFT JOIN n ON n.id = d.id + 1 WHERE n.k = 7 OR d.g = 1 AND d.id IN (5, 9)"},
        {"SELECT d.id, n.id, n.k FROM d LEFT JOIN n ON n.id = d.id + 1 WHERE n.k IS NULL AND d.id < 50 OR "
         "d.g = 1 AND n.id IN (5, 9)"},
        {"SELECT d.id, n.id FROM d LEFT JOIN n ON n.id = d.id WHERE d.k = 3 AND n.v > 5 OR d.id = 6"},
        {"SELECT d.id, n.id FROM n RIGHT JOIN d ON n.id = d.id WHERE n.k = 7 OR d.g = 1 AND n.id IS NULL AND d.id < 100"},
        {"SELECT d.id, n.id FROM d JOIN n ON n.id = d.id AND (n.k = 7 OR d.g = 1 AND n.id = 700)"},
        {"SELECT a.id, n.id, e.id FROM d a JOIN n ON n.id = a.id JOIN d e ON e.k = n.k "
         "WHERE n.k IN (7, 14) OR a.g = 1 AND n.id IN (5, 600) AND e.g = 2"},
        {"SELECT d.g, COUNT(*), SUM(n.v) FROM d, n WHERE n.k = d.k AND (d.id = 3 OR n.id IN (40, 41) AND d.g > 1) "
         "GROUP BY d.g"}};
    ExpectSqlitesRows(both.Script, queries, TOracleOrder::Sorted);
}

// A test the OR asks only behind a False (d.g is never 9) that would raise
// on w's rows (a text that is no date, a truth value against a date or an
// amount, a number against a MEMO, any constant against a BLOB, LIKE on a
// number pattern): taken into w's own filter it would be asked of every row
// and fail the query. Left out, the branch's other tests still filter w
// through its index (w.id = 5), and the answer is sqlite3's.
TEST(JoinPairFilters, AnImpliedFilterLeavesOutTestsThatRaiseOnSomeTypes) {
    TMemoryEngine engine;
    TSharedSetup both;
    OrTables(both);
    both("CREATE TABLE w (id INTEGER, i INTEGER, s VARCHAR(8), dt DATE, tm TIME, ts TIMESTAMP, cu CURRENCY, "
         "b BOOLEAN, m MEMO, bl BLOB, PRIMARY KEY (id))");
    for (int i = 1; i <= kOrRows; ++i)
        both("INSERT INTO w VALUES (" + std::to_string(i) + ", " + std::to_string(i % 50) + ", 's" +
             std::to_string(i % 40) + "', '2024-02-29', '10:00:00', '2024-01-01 10:00:00', 2.5, TRUE, 'memo', " +
             "'bytes')");
    const std::vector<std::string> raising = {
        "w.dt = 'x'", "w.dt = TRUE", "w.tm > 'abc'", "w.ts IN ('x', '2024-01-01')", "w.dt BETWEEN 'x' AND 'y'",
        "w.cu = TRUE", "w.m = 1", "w.bl = 'x'", "w.i LIKE 1"};
    for (const std::string& test : raising) {
        SCOPED_TRACE(test);
        const std::vector<std::string> queries = {
            "SELECT d.id, w.id FROM d JOIN w ON w.id = d.id WHERE d.g = 9 AND " + test + " OR w.id IN (3, 4)",
            "SELECT d.id, w.id FROM w JOIN d ON d.id = w.id WHERE d.g = 9 AND w.id = 5 AND " + test +
                " OR w.i = 7 AND w.id < 300",
            "SELECT COUNT(*) FROM d, w WHERE w.id = d.id AND (d.g = 9 AND (" + test + " OR w.id = 8) OR w.id = 2)"};
        ExpectSqlitesRows(both.Script, queries, TOracleOrder::Sorted);
    }
    // Its safe tests still filter w first: few of its rows are read.
    const std::int64_t reads = sqltest::RecordReadsDuring(u"MEMORY", u"w", [&] {
        ExpectSqlitesRows(both.Script,
                          std::vector<std::string>{"SELECT d.id, w.id FROM d JOIN w ON w.id = d.id WHERE d.g = 9 AND "
                                                   "w.dt = 'x' AND w.id = 5 OR w.id IN (3, 4)"},
                          TOracleOrder::Sorted);
    });
    EXPECT_LT(reads, 50);
}

// "n.k = 21" and "n.k = d.k" leave only rows with d.k = 21: d, read through
// its index on k for that value, is filtered first instead of whole (by
// d.g alone). So is the kept side of a LEFT join that WHERE makes inner.
TEST(JoinPairFilters, AKeyEqualToAConstantFiltersEveryTableItLinksFirst) {
    TMemoryEngine engine;
    TSharedSetup both;
    OrTables(both);
    // Each query and the table it now filters first.
    const std::vector<std::pair<std::string, const char16_t*>> queries = {
        {"SELECT d.id, n.id FROM d JOIN n ON n.k = d.k WHERE d.g < 5 AND n.k = 21", u"d"},
        {"SELECT d.id, n.id FROM n, d WHERE d.g <> 2 AND 21 = n.k AND d.k = n.k", u"d"},
        {"SELECT d.id, n.id FROM d JOIN n ON n.k = d.k WHERE d.g < 6 AND n.k = 7 + 7", u"d"},
        {"SELECT COUNT(*), MAX(n.v) FROM n LEFT JOIN d ON d.k = n.k WHERE n.id <> 3 AND d.k = 14", u"n"},
        // d's own filter a subquery over its row, or over its column.
        {"SELECT d.id, n.id FROM d JOIN n ON n.k = d.k WHERE n.k = 21 AND NOT EXISTS (SELECT 1 FROM n m WHERE m.id = d.g)",
         u"d"},
        {"SELECT COUNT(*) FROM d JOIN n ON n.k = d.k WHERE n.k = 14 AND d.g IN (SELECT v FROM n WHERE id < 40)", u"d"},
    };
    for (const auto& query : queries) {
        const std::string& q = query.first;
        SCOPED_TRACE(q);
        const std::int64_t reads = sqltest::RecordReadsDuring(u"MEMORY", query.second, [&] {
            const auto rows = ExpectSqlitesRows(both.Script, std::vector<std::string>{q}, TOracleOrder::Sorted);
            EXPECT_FALSE(rows.front().empty());
        });
        EXPECT_LT(reads, 300);
    }
}

// Generated joins of two tables on columns of one type or of two (whole
// numbers of three widths, a float, texts), written in ON or WHERE, inner
// or LEFT (made inner by WHERE or not), with one side's key set to a
// constant (a literal, a sum, a value no row has, a text differing only in
// case or by a trailing blank) and a filter on the other side; and chains
// of three tables.
TEST(JoinPairFilters, FiltersImpliedByKeyEqualitiesGiveSqlitesRows) {
    TMemoryEngine engine;
    TSharedSetup both;
    const char* const columns = "(id INTEGER, i INTEGER, si SMALLINT, li LARGEINT, f FLOAT, s VARCHAR(8), PRIMARY KEY (id))";
    both(std::string("CREATE TABLE p ") + columns);
    both(std::string("CREATE TABLE q ") + columns);
    both(std::string("CREATE TABLE w ") + columns);
    for (const char* index : {"p_i ON p (i)", "p_s ON p (s)", "q_i ON q (i)", "q_li ON q (li)", "q_s ON q (s)"})
        both(std::string("CREATE INDEX ") + index);
    const char* const texts[] = {"'ab'", "'AB'", "'ab '", "'b'", "NULL", "'c'", "'x1'"};
    for (int r = 1; r <= 120; ++r) {
        const auto num = [&](int Mod) { return r % 11 == 0 ? std::string("NULL") : std::to_string(r % Mod); };
        const std::string values = std::to_string(r) + ", " + num(9) + ", " + num(7) + ", " + num(9) + ", " +
                                   (r % 13 == 0 ? std::string("NULL") : std::to_string(r % 9) + ".0") + ", " +
                                   texts[r % 7];
        both("INSERT INTO p VALUES (" + values + ")");
        both("INSERT INTO q VALUES (" + values + ")");
        if (r % 3 == 0) both("INSERT INTO w VALUES (" + values + ")");
        both("INSERT INTO q VALUES (" + std::to_string(r + 1000) + ", " + num(5) + ", " + num(11) + ", " +
             num(4) + ", 2.5, " + texts[(r * 3) % 7] + ")");
    }
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"i", "i"}, {"si", "i"}, {"li", "li"}, {"i", "li"}, {"f", "i"}, {"s", "s"}};
    const std::vector<std::string> numbers = {"3", "4 + 1", "8", "42", "0", "2.5"};
    const std::vector<std::string> words = {"'ab'", "'AB'", "'ab '", "'x1'", "'c'", "'zz'"};
    std::mt19937 random(2026);
    const auto pick = [&](const auto& From) { return From[random() % From.size()]; };
    std::vector<std::string> queries;
    for (int n = 0; n < 120; ++n) {
        const auto& [pc, qc] = pick(pairs);
        const bool text = pc == "s";
        const std::string constant = text ? pick(words) : pick(numbers);
        const std::string link = "q." + qc + " = p." + pc;
        const std::string valued = (random() % 2 ? "q." + qc : "p." + pc) + " = " + constant;
        const std::string other = random() % 2 ? "p.id < 90" : "q.id > 20";
        const std::string shown = "SELECT p.id, q.id, p.s, q." + qc;
        switch (random() % 4) {
            case 0: queries.push_back(shown + " FROM p JOIN q ON " + link + " WHERE " + valued + " AND " + other); break;
            case 1: queries.push_back(shown + " FROM p, q WHERE " + other + " AND " + valued + " AND " + link); break;
            case 2: queries.push_back(shown + " FROM p LEFT JOIN q ON " + link + " WHERE " + valued + " AND " + other); break;
            default:
                queries.push_back(shown + " FROM p LEFT JOIN q ON " + link + " AND " + valued + " WHERE " + other);
                break;
        }
    }
    queries.push_back("SELECT p.id, q.id, w.id FROM p JOIN q ON q.i = p.i JOIN w ON w.li = q.li "
                      "WHERE p.i = 4 AND w.id > 50 AND q.li = 4");
    queries.push_back("SELECT p.id, q.id, w.id FROM p, q, w WHERE w.i = q.i AND q.i = p.i AND p.id < 70 AND w.i = 2");
    queries.push_back("SELECT p.id, q.id FROM p JOIN q ON q.i = p.i AND q.si = p.si WHERE p.si = 3 AND q.i = 3");
    queries.push_back("SELECT p.s, COUNT(*) FROM p JOIN q ON q.s = p.s WHERE q.s = 'ab' GROUP BY p.s");
    ExpectSqlitesRows(both.Script, queries, TOracleOrder::Sorted);
}

TEST(JoinPairFilters, AKeptJoinWithAnImpliedFilterTakesEachRunsParameters) {
    // The implied filter copies the OR's parameters: each run must test the
    // values given to it, also after the rows change.
    TMemoryEngine engine;
    TSharedSetup both;
    OrTables(both);
    const std::string text = "SELECT d.id, n.id, n.v FROM d JOIN n ON n.id = d.id WHERE n.k IN (";
    TKeptRunsAgainstSqlite kept(both.Script, text + ":k1, :k2) OR d.g = :g AND n.id IN (:i1, :i2)");
    const auto run = [&](int K1, int K2, int G, int I1, int I2) {
        kept.Run({{u"k1", K1}, {u"k2", K2}, {u"g", G}, {u"i1", I1}, {u"i2", I2}},
                 text + std::to_string(K1) + ", " + std::to_string(K2) + ") OR d.g = " + std::to_string(G) +
                     " AND n.id IN (" + std::to_string(I1) + ", " + std::to_string(I2) + ")");
    };
    const auto change = [&](const std::string& Sql) { kept.Change(Sql); };
    run(7, 21, 1, 5, 600);
    run(14, 28, 5, 40, 2000);
    run(999, 998, 3, 1200, 17);
    change("UPDATE n SET k = 999 WHERE id IN (1200, 30)");
    run(999, 998, 3, 1200, 17);
    change("DELETE FROM n WHERE k = 14");
    run(14, 28, 5, 40, 2000);
    const std::vector<std::vector<std::string>> ours = kept.ExpectSqlitesRows();
    for (std::size_t k = 0; k < ours.size(); ++k) EXPECT_FALSE(ours[k].empty()) << "run " << k;
}

TEST(JoinPairFilters, AKeptJoinWithAFilterImpliedByItsKeyTakesEachRunsParameters) {
    TMemoryEngine engine;
    TSharedSetup both;
    OrTables(both);
    const std::string text = "SELECT d.id, n.id, n.v FROM d JOIN n ON n.k = d.k WHERE d.g < ";
    TKeptRunsAgainstSqlite kept(both.Script, text + ":g AND n.k = :k + 1");
    const auto run = [&](int G, int K) {
        kept.Run({{u"g", G}, {u"k", K}}, text + std::to_string(G) + " AND n.k = " + std::to_string(K) + " + 1");
    };
    run(5, 20);
    run(3, 6);
    kept.Change("UPDATE d SET k = 7 WHERE id IN (1, 2, 3)");
    run(7, 6);
    kept.Change("DELETE FROM n WHERE k = 21");
    run(5, 20);
    run(4, 33);
    const std::vector<std::vector<std::string>> ours = kept.ExpectSqlitesRows();
    for (std::size_t k = 0; k < ours.size(); ++k)
        if (k != 3) EXPECT_FALSE(ours[k].empty()) << "run " << k;
}

// "d.k BETWEEN ... AND NOT EXISTS (...) OR n.id BETWEEN ..." with n.id =
// d.id: no branch tests one table alone, but every joined row holds the
// same whole number in n.id and d.id, so the second branch's test is one
// of d.id. d is then read through its two indexes for its few rows, and n
// sought by them, instead of every pair of the tables made and tested.
TEST(JoinPairFilters, AnOrBranchOnAJoinedColumnFiltersTheTableItEquals) {
    TMemoryEngine engine;
    TSharedSetup both;
    OrTables(both);
    const std::vector<TOracleQuery> queries = {
        {"SELECT TOP 20 n.v, d.id, n.id FROM d, n WHERE n.id = d.id AND (d.k BETWEEN 40 AND 60 AND NOT EXISTS "
         "(SELECT 1 FROM n n2 WHERE n2.k = d.id) OR n.id BETWEEN 700 AND 720) ORDER BY n.v, d.id, n.id",
         "SELECT n.v, d.id, n.id FROM d, n WHERE n.id = d.id AND (d.k BETWEEN 40 AND 60 AND NOT EXISTS "
         "(SELECT 1 FROM n n2 WHERE n2.k = d.id) OR n.id BETWEEN 700 AND 720) ORDER BY n.v, d.id, n.id LIMIT 20"},
        {"SELECT d.id, n.id FROM d, n WHERE n.id = d.id AND (d.g = 1 AND d.k = 7 OR n.id IN (5, 600, 1200))"},
        {"SELECT COUNT(*), SUM(n.v) FROM n, d WHERE d.id = n.id AND (n.k = 14 OR d.id > 2990)"},
        // The equality in an inner join's ON.
        {"SELECT d.id, n.id FROM d JOIN n ON n.id = d.id WHERE d.g = 1 AND d.k = 7 OR n.id IN (5, 600, 1200)"},
        {"SELECT a.id, n.id, e.k FROM d a JOIN n ON n.id = a.id LEFT JOIN d e ON e.id = n.k WHERE a.k = 3 OR n.id IN (7, 8)"},
    };
    for (const TOracleQuery& q : queries) {
        SCOPED_TRACE(q.Ours);
        const std::int64_t reads = sqltest::RecordReadsDuring(u"MEMORY", u"d", [&] {
            ExpectSqlitesRows(both.Script, std::vector<TOracleQuery>{q}, TOracleOrder::SortedUnlessOrderBy);
        });
        EXPECT_LT(reads, 300);
    }
}

TEST(JoinPairFilters, TestsTakenThroughAJoinedColumnGiveSqlitesRows) {
    TMemoryEngine engine;
    TSharedSetup both;
    OrTables(both);
    // f: ids that d.id and n.id may equal as a float and as a text, where a
    // test through the equality would not ask the same of both columns.
    both("CREATE TABLE f (id INTEGER, x FLOAT, t VARCHAR(8), PRIMARY KEY (id))");
    for (int i = 1; i <= 400; ++i)
        both("INSERT INTO f VALUES (" + std::to_string(i) + ", " + (i % 10 == 0 ? std::string("NULL") : std::to_string(i * 3) + ".0") +
             ", '" + std::to_string(i * 3) + (i % 2 ? "" : " ") + "')");
    // NULL join keys (d.k and n.k), tests of NULL, an empty subquery,
    // ties in the order under TOP, a LEFT join (its kept side only), three
    // tables linked through one value, a branch reading both tables, and
    // columns equal to d.id as a float or as a text.
    const std::string dn = "SELECT d.id, d.k, n.id, n.k FROM d, n WHERE ";
    const std::vector<TOracleQuery> queries = {
        {dn + "n.k = d.k AND (n.k IS NULL AND d.id < 100 OR d.g = 2 AND d.k BETWEEN 3 AND 5)"},
        {dn + "n.k = d.k AND (n.k IN (7, NULL) OR d.g = 1 AND d.id < 40)"},
        {dn + "n.id = d.id AND (n.id NOT BETWEEN 20 AND 2990 OR d.k = 3 AND NOT EXISTS (SELECT 1 FROM f WHERE f.id = 9999))"},
        {dn + "n.id = d.id AND (n.id <> 5 AND n.id < 9 OR d.k = 3 AND EXISTS (SELECT 1 FROM f WHERE f.id = d.id))"},
        {"SELECT TOP 7 n.v, d.id FROM d, n WHERE n.id = d.id AND (d.k < 4 OR n.id IN (10, 11, 12)) ORDER BY n.v, d.id",
         "SELECT n.v, d.id FROM d, n WHERE n.id = d.id AND (d.k < 4 OR n.id IN (10, 11, 12)) ORDER BY n.v, d.id LIMIT 7"},
        {"SELECT d.id, n.id FROM d LEFT JOIN n ON n.id = d.id + 1 WHERE n.id = d.id + 1 AND (d.k = 3 OR n.k = 14)"},
        {"SELECT d.id, n.id FROM d LEFT JOIN n ON n.id = d.id WHERE n.id = d.id AND (d.k = 3 OR n.id BETWEEN 5 AND 8)"},
        {"SELECT d.id, n.id, e.id FROM d, n, d e WHERE n.id = d.id AND e.id = n.id AND (d.k = 3 OR "
         "n.id BETWEEN 2000 AND 2003)"},
        {dn + "n.id = d.id AND (d.k = 3 OR n.id = n.k)"},
        // A LEFT join's ON holds on no row of NULLs: n.id IS NULL is no test of d.k.
        {"SELECT d.id, d.k, n.id FROM d LEFT JOIN n ON n.id = d.k WHERE d.g = 3 AND d.id < 100 OR n.id IS NULL AND d.id < 60"},
        {"SELECT d.id, n.id FROM d JOIN n ON n.k = d.k AND n.v > 2 WHERE d.g = 1 AND d.id < 300 OR n.k IN (7, 14)"},
        {"SELECT d.id, f.id FROM d, f WHERE f.x = d.id AND (d.k = 3 OR f.x BETWEEN 30 AND 33)"},
        {"SELECT d.id, f.id FROM d, f WHERE f.id = d.id AND (d.k = 3 AND f.t = '9' OR f.t = '12')"},
    };
    ExpectSqlitesRows(both.Script, queries, TOracleOrder::SortedUnlessOrderBy);
}

TEST(JoinPairFilters, AKeptJoinWithATestTakenThroughAJoinedColumnTakesEachRunsParameters) {
    TMemoryEngine engine;
    TSharedSetup both;
    OrTables(both);
    const std::string text = "SELECT TOP 12 n.v, d.id, n.id FROM d, n WHERE n.id = d.id AND (d.k BETWEEN ";
    const std::string peer = "SELECT n.v, d.id, n.id FROM d, n WHERE n.id = d.id AND (d.k BETWEEN ";
    const std::string tail = " ORDER BY n.v, d.id, n.id";
    TKeptRunsAgainstSqlite kept(both.Script, text + ":k1 AND :k2 AND NOT EXISTS (SELECT 1 FROM n n2 WHERE n2.k = d.id) "
                                                    "OR n.id BETWEEN :i1 AND :i2)" + tail);
    const auto run = [&](int K1, int K2, int I1, int I2) {
        kept.Run({{u"k1", K1}, {u"k2", K2}, {u"i1", I1}, {u"i2", I2}},
                 peer + std::to_string(K1) + " AND " + std::to_string(K2) +
                     " AND NOT EXISTS (SELECT 1 FROM n n2 WHERE n2.k = d.id) OR n.id BETWEEN " + std::to_string(I1) +
                     " AND " + std::to_string(I2) + ")" + tail + " LIMIT 12");
    };
    run(40, 60, 700, 720);
    run(60, 40, 5, 9);
    run(499, 490, 3000, 2990);
    kept.Change("UPDATE n SET v = NULL WHERE id BETWEEN 700 AND 705");
    kept.Change("DELETE FROM d WHERE id IN (702, 703)");
    run(40, 60, 700, 720);
    run(0, 1000, 1, 3000);
    const std::vector<std::vector<std::string>> ours = kept.ExpectSqlitesRows();
    ASSERT_EQ(ours.size(), 5u);
    EXPECT_TRUE(ours[2].empty());
}

// Text equalities, IN lists and LIKE patterns with a run after "%" are
// answered from the stored bytes of both the driving and the inner table:
// texts that differ only in case, by a trailing blank, as a prefix or by an
// accent, and NULL, must fall on sqlite3's side of each test. In this
// dialect = and <> keep case, IN ignores it (sqlite3: NOCASE), LIKE keeps
// it, and a NULL column meets <> and NOT LIKE.
TEST(JoinPairFilters, StoredTextTestsGiveSqlitesRows) {
    TMemoryEngine engine;
    TSharedSetup both;
    both.Script += "PRAGMA case_sensitive_like = ON;\n";
    both("CREATE TABLE c (id INTEGER, name VARCHAR(12))");
    both("CREATE TABLE o (id INTEGER, cust INTEGER, st VARCHAR(3))");
    both("CREATE INDEX o_cust ON o (cust)");
    const char* const names[] = {"'Ab12'", "'ab12'", "'AB1'", "'x12y'", "'121'", "'b2'", "'Ab1'", "NULL", "'Ab12 '", "'zz'"};
    const char* const statuses[] = {"'F'", "'f'", "'F '", "'FF'", "'fp'", "NULL", "'P'", "'\xC3\xA9'", "'E'", "'p'"};
    for (int i = 1; i <= 30; ++i)
        both("INSERT INTO c VALUES (" + std::to_string(i) + ", " + names[i % 10] + ")");
    for (int i = 1; i <= 240; ++i)
        both("INSERT INTO o VALUES (" + std::to_string(i) + ", " + std::to_string(1 + (i * 7) % 31) + ", " +
             statuses[(i / 3) % 10] + ")");
    const std::vector<TOracleQuery> queries = {
        {"SELECT id FROM o WHERE st = 'F'"},
        {"SELECT id FROM o WHERE st = 'fp'"},
        {"SELECT id FROM o WHERE st <> 'F'", "SELECT id FROM o WHERE st <> 'F' OR st IS NULL"},
        {"SELECT id FROM o WHERE st IN ('F', 'P')", "SELECT id FROM o WHERE st COLLATE NOCASE IN ('F', 'P')"},
        {"SELECT id FROM o WHERE st NOT IN ('F', 'p', 'e')",
         "SELECT id FROM o WHERE st COLLATE NOCASE NOT IN ('F', 'p', 'e')"},
        {"SELECT id FROM o WHERE st = 'F ' OR st = 'FF'"},
        {"SELECT id FROM o WHERE st = '\xC3\xA9'"},
        {"SELECT id FROM c WHERE name LIKE '%12%'"},
        {"SELECT id FROM c WHERE name LIKE '%b1%'"},
        {"SELECT id FROM c WHERE name LIKE '%b_2%'"},
        {"SELECT id FROM c WHERE name NOT LIKE '%2%'", "SELECT id FROM c WHERE name NOT LIKE '%2%' OR name IS NULL"},
        {"SELECT c.id, o.id FROM c, o WHERE o.cust = c.id AND o.st IN ('F', 'P') AND c.name LIKE '%12%'",
         "SELECT c.id, o.id FROM c, o WHERE o.cust = c.id AND o.st COLLATE NOCASE IN ('F', 'P') "
         "AND c.name LIKE '%12%'"},
        {"SELECT COUNT(*) FROM c JOIN o ON o.cust = c.id WHERE o.st = 'f' AND c.name LIKE '%AB%'"},
        {"SELECT c.id, o.id FROM c LEFT JOIN o ON o.cust = c.id AND o.st <> 'F' WHERE c.name LIKE '%1%'",
         "SELECT c.id, o.id FROM c LEFT JOIN o ON o.cust = c.id AND (o.st <> 'F' OR o.st IS NULL) "
         "WHERE c.name LIKE '%1%'"},
        {"SELECT c.id, o.id FROM o JOIN c ON c.id = o.cust WHERE o.st IN ('E', 'fp') AND c.name = 'ab12'",
         "SELECT c.id, o.id FROM o JOIN c ON c.id = o.cust WHERE o.st COLLATE NOCASE IN ('E', 'fp') "
         "AND c.name = 'ab12'"},
    };
    const std::vector<std::vector<std::string>> theirs = ExpectSqlitesRows(both.Script, queries, TOracleOrder::Sorted);
    for (std::size_t k = 0; k < theirs.size(); ++k) EXPECT_FALSE(theirs[k].empty()) << queries[k].Ours;
}


}  // namespace
}  // namespace dbengine
