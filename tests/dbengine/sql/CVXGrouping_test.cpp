// Grouping a table read in its stored order (no index of the group order) is
// done in one pass; the same rows in a table with such an index are grouped
// through the index. Both must give the same rows in the same order, with the
// same float sums (the rows of a group are added in the same order), for NULL
// keys, keys that differ only in case, empty inputs, HAVING and row limits.
// Past the number of groups the pass keeps, the table is read through an
// index of the group order instead.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/sql/CVXGrouping.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/sql/CVXSQLProcessor.h"
#include "dbengine/sql/CVXSelect.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

class OnePassGrouping : public sqltest::TMemorySqlTest {
protected:
    void SetUp() override {
        TMemorySqlTest::SetUp();
        // plain: no index on the group columns (grouped in one pass);
        // sorted: the same rows with an index on them (grouped through it).
        for (const char* table : {"plain", "sorted"}) {
            Exec(std::string("CREATE TABLE ") + table +
                 " (id INTEGER, k INTEGER, s VARCHAR(6), x DOUBLE, wd INTEGER)");
            std::string values;
            for (int i = 1; i <= 240; ++i) {
                const std::string k = i % 11 == 0 ? "NULL" : std::to_string((i * 7) % 5 - 2);
                static const char* const names[] = {"'b'", "'B'", "'a'", "NULL", "'ab'", "'A'"};
                const std::string s = names[(i * 5) % 6];
                // Magnitudes far apart: a sum depends on the order its terms come in.
                // 0 and -0 are one group; whole and round values too (they hash alike in their low bits).
                static const char* const xs[] = {"0.1", "1e16", "-1e16", "0.7", "NULL", "3.3", "-0.2",
                                                 "0.0", "-0.0", "12.5", "2048.0", "12.5", "0.1"};
                const std::string x = xs[(i * 3) % 13];
                if (!values.empty()) values += ", ";
                values += "(" + std::to_string(i) + ", " + k + ", " + s + ", " + x + ", " + std::to_string(i % 30) + ")";
            }
            Exec(std::string("INSERT INTO ") + table + " VALUES " + values);
        }
        Exec("CREATE INDEX sorted_k ON sorted (k)");
        Exec("CREATE INDEX sorted_s ON sorted (s)");
        Exec("CREATE INDEX sorted_k_s ON sorted (k, s)");
        Exec("CREATE INDEX sorted_s_k ON sorted (s, k)");
        Exec("CREATE INDEX sorted_x ON sorted (x)");
    }
    // The rows in the order the query gives them.
    std::vector<std::string> Rows(const std::string& Sql) { return TMemorySqlTest::Rows(Sql, true); }
};

std::string On(const std::string& Query, const std::string& Table) {
    std::string r = Query;
    for (std::size_t at; (at = r.find("$T")) != std::string::npos;) r.replace(at, 2, Table);
    return r;
}

TEST_F(OnePassGrouping, OnePassGivesTheRowsAndOrderOfTheSortedRead) {
    const char* const queries[] = {
        "SELECT k, COUNT(*), SUM(x), AVG(x), MIN(s), MAX(wd) FROM $T GROUP BY k",
        "SELECT s, COUNT(x), SUM(x), MIN(x) FROM $T GROUP BY s",
        "SELECT k, s, COUNT(*), SUM(x), AVG(wd) FROM $T GROUP BY k, s",
        "SELECT s, k, SUM(x) FROM $T WHERE wd < 20 GROUP BY s, k",
        "SELECT k, SUM(x) * 2 + COUNT(*), k + 1 FROM $T WHERE wd >= 5 GROUP BY k",
        "SELECT k, COUNT(*) FROM $T GROUP BY k HAVING SUM(x) > 1 OR k IS NULL",
        "SELECT s, k, AVG(x) FROM $T GROUP BY s, k HAVING COUNT(*) > 3",
        "SELECT k, COUNT(*) FROM $T WHERE wd > 99 GROUP BY k",
        "SELECT k, s, COUNT(*) FROM $T WHERE wd > 99 GROUP BY k, s HAVING COUNT(*) >= 0",
        "SELECT TOP 2 k, SUM(x) FROM $T GROUP BY k",
        "SELECT TOP 3, 2 s, k, COUNT(*) FROM $T GROUP BY s, k",
        "SELECT k, SUM(x) FROM $T GROUP BY k ORDER BY 2 DESC",
        "SELECT s AS name, COUNT(*) FROM $T GROUP BY name",
        "SELECT x, COUNT(*), SUM(wd), MIN(s) FROM $T GROUP BY x",
        "SELECT x, COUNT(*) FROM $T WHERE wd < 20 GROUP BY x HAVING COUNT(*) > 8",
    };
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        const std::vector<std::string> onePass = Rows(On(query, "plain"));
        EXPECT_EQ(onePass, Rows(On(query, "sorted")));
    }
}

TEST_F(OnePassGrouping, GroupsComeInKeyOrderWithNullFirst) {
    // k takes -2..2 and NULL; counted here from the inserted rows.
    std::vector<int> count(5, 0);
    int nulls = 0, nullsBelow15 = 0;
    std::vector<int> below15(5, 0);
    for (int i = 1; i <= 240; ++i) {
        const bool below = i % 30 < 15;
        if (i % 11 == 0) {
            ++nulls;
            nullsBelow15 += below;
            continue;
        }
        ++count[(i * 7) % 5];
        below15[(i * 7) % 5] += below;
    }
    std::vector<std::string> expected{"NULL|" + std::to_string(nulls)}, expectedBelow{"NULL|" + std::to_string(nullsBelow15)};
    for (int k = -2; k <= 2; ++k) {
        expected.push_back(std::to_string(k) + "|" + std::to_string(count[k + 2]));
        expectedBelow.push_back(std::to_string(k) + "|" + std::to_string(below15[k + 2]));
    }
    EXPECT_EQ(Rows("SELECT k, COUNT(*) FROM plain GROUP BY k"), expected);
    EXPECT_EQ(Rows("SELECT k, COUNT(*) FROM plain WHERE wd < 15 GROUP BY k"), expectedBelow);
    // A grouping read twice (a subquery in FROM) starts its groups afresh.
    EXPECT_EQ(Rows("SELECT g.k, g.n FROM (SELECT k, COUNT(*) AS n FROM plain GROUP BY k) g"), expected);
}

TEST_F(OnePassGrouping, MoreGroupsThanThePassKeepsAreGroupedThroughAnIndex) {
    const int n = static_cast<int>(TCVXAOGroupBy::kMaxHashedGroups) + 500;
    Exec("CREATE TABLE many (k INTEGER, v INTEGER)");
    // Every key once (the keys doubled up to n), and key 7 a second time.
    Exec("INSERT INTO many VALUES (0, 1)");
    for (int have = 1; have < n; have *= 2)
        Exec("INSERT INTO many SELECT k + " + std::to_string(have) + ", 1 FROM many WHERE k + " + std::to_string(have) +
             " < " + std::to_string(n));
    Exec("INSERT INTO many VALUES (7, 5)");
    // Over a join the pass reads the join's rows unsorted; past the bound
    // they are read through an index of the group order made on the join's result.
    Exec("CREATE TABLE one (w INTEGER)");
    Exec("INSERT INTO one VALUES (1)");
    for (const char* where : {"", " WHERE v > 0", " LEFT JOIN one ON one.w = many.v"}) {
        SCOPED_TRACE(where);
        const std::vector<std::string> rows =
            Rows(std::string("SELECT k, COUNT(*), SUM(v) FROM many") + where + " GROUP BY k");
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(rows[0], "0|1|1");
        EXPECT_EQ(rows[7], "7|2|6");
        EXPECT_EQ(rows[8], "8|1|1");
        EXPECT_EQ(rows.back(), std::to_string(n - 1) + "|1|1");
    }
}

// Generated tables against sqlite3: whole-number keys of several types with
// NULLs and negative values, in few groups and in many (most keys once),
// one and two group columns, HAVING on every aggregate; the groups in key
// order, NULL first (sqlite3 is asked for that order).
TEST(GroupingAgainstSqlite, GeneratedGroupsAndHavingGiveSqlitesRows) {
    sqliteoracle::TMemoryEngine engine;
    sqliteoracle::TSharedSetup both;
    std::mt19937 r(5309);
    both("CREATE TABLE g (id INTEGER, few SMALLINT, many INTEGER, big LARGEINT, t VARCHAR(3), v INTEGER)");
    std::string rows;
    for (int i = 1; i <= 3000; ++i) {
        const auto maybe = [&](const std::string& Value) { return r() % 12 == 0 ? std::string("NULL") : Value; };
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(i) + ", " +
                maybe(std::to_string(static_cast<int>(r() % 9) - 4)) + ", " +
                maybe(std::to_string(static_cast<int>(r() % 4000) - 1000)) + ", " +
                maybe(std::to_string(static_cast<long long>(r() % 50) * 100000000000LL - 2500000000000LL)) + ", " +
                maybe("'" + std::string(1, static_cast<char>('a' + r() % 5)) + "'") + ", " +
                maybe(std::to_string(r() % 100)) + ")";
        if (i % 500 == 0) {
            both("INSERT INTO g VALUES " + rows);
            rows.clear();
        }
    }
    std::vector<sqliteoracle::TOracleQuery> queries;
    for (const std::string key : {"few", "many", "big", "t", "few, many", "t, few"}) {
        const std::string order = key == "few, many" ? "few, many" : key == "t, few" ? "t, few" : key;
        const std::string select = "SELECT " + key + ", COUNT(*), COUNT(v), SUM(v), MIN(v), MAX(id) FROM g";
        for (const std::string having :
             {"", " HAVING COUNT(*) > 1", " HAVING SUM(v) > 150", " HAVING MIN(v) < 5 OR MAX(v) > 97",
              " HAVING COUNT(v) = 0"}) {
            queries.push_back({select + " GROUP BY " + key + having, select + " GROUP BY " + key + having +
                                                                          " ORDER BY " + order});
            queries.push_back({select + " WHERE id < 2000 GROUP BY " + key + having,
                               select + " WHERE id < 2000 GROUP BY " + key + having + " ORDER BY " + order});
        }
    }
    sqliteoracle::ExpectSqlitesRows(both.Script, queries, sqliteoracle::TOracleOrder::AsGiven);
}

// SUM over whole numbers of every stored width, signed and unsigned, at and
// near each type's limits with NULLs among them: the 64-bit sums (past 32
// bits where the values are wide) are sqlite3's, per group, behind a filter,
// with DISTINCT, beside a 64-bit column's and an expression's sums, and over
// a join whose inner rows give the operand.
TEST(GroupingAgainstSqlite, SumsOfWholeNumbersOfEveryWidthGiveSqlitesSums) {
    sqliteoracle::TMemoryEngine engine;
    sqliteoracle::TSharedSetup both;
    std::mt19937 r(4417);
    const char* const columns[] = {"i8", "i16", "i32", "u8", "u16", "u32", "i64"};
    both("CREATE TABLE w (id INTEGER, g SMALLINT, i8 SHORTINT, i16 SMALLINT, i32 INTEGER, u8 BYTE, u16 WORD, "
         "u32 CARDINAL, i64 LARGEINT, PRIMARY KEY (id))");
    both("CREATE TABLE p (id INTEGER, w_id INTEGER, PRIMARY KEY (id))");
    const long long lows[] = {-128, -32768, -2147483647LL - 1, 0, 0, 0, -4000000000000LL};
    const long long highs[] = {127, 32767, 2147483647LL, 255, 65535, 4294967295LL, 4000000000000LL};
    std::string rows, pairs;
    for (int i = 1; i <= 1200; ++i) {
        std::string row = "(" + std::to_string(i) + ", " + std::to_string(r() % 7);
        for (std::size_t c = 0; c < std::size(columns); ++c) {
            const unsigned pick = r() % 10;
            const long long span = highs[c] - lows[c];
            const long long v = pick == 0   ? lows[c]
                                : pick == 1 ? highs[c]
                                : pick == 2 ? highs[c] - static_cast<long long>(r() % 3)
                                            : lows[c] + static_cast<long long>(r() % static_cast<unsigned long long>(span));
            row += ", " + (pick == 3 ? std::string("NULL") : std::to_string(v));
        }
        rows += (rows.empty() ? "" : ", ") + row + ")";
        pairs += std::string(pairs.empty() ? "" : ", ") + "(" + std::to_string(i) + ", " +
                 std::to_string(1 + static_cast<int>(r() % 1300)) + ")";
        if (i % 300 == 0) {
            both("INSERT INTO w VALUES " + rows);
            both("INSERT INTO p VALUES " + pairs);
            rows.clear();
            pairs.clear();
        }
    }
    std::vector<sqliteoracle::TOracleQuery> queries;
    for (const std::string c : columns) {
        const std::string sums = "SUM(" + c + "), SUM(DISTINCT " + c + "), SUM(" + c + " * 1), COUNT(" + c + ")";
        queries.push_back({"SELECT " + sums + " FROM w"});
        queries.push_back({"SELECT " + sums + " FROM w WHERE id BETWEEN 100 AND 900"});
        queries.push_back({"SELECT g, " + sums + ", SUM(i64) FROM w GROUP BY g",
                           "SELECT g, " + sums + ", SUM(i64) FROM w GROUP BY g ORDER BY g"});
        queries.push_back({"SELECT COUNT(*), SUM(w." + c + ") FROM p JOIN w ON w.id = p.w_id WHERE p.id BETWEEN 50 AND 1000"});
        queries.push_back({"SELECT COUNT(*), SUM(w." + c + ") FROM p LEFT JOIN w ON w.id = p.w_id"});
    }
    sqliteoracle::ExpectSqlitesRows(both.Script, queries, sqliteoracle::TOracleOrder::AsGiven);
}

}  // namespace
}  // namespace dbengine
