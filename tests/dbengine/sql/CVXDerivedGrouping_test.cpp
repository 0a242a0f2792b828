// GROUP BY and aggregates over a derived table whose select list computes
// columns of one table take the table's rows as it is read: the computed
// columns are worked out from the current row, no row of the derived table
// is written to a result table, and a group's shown row is found again by
// the table's bookmark. Generated queries against sqlite3, in a MEMORY
// database and in a disk file: whole-number, double and text keys computed
// by arithmetic, text functions, CASE and COALESCE (NULLs among them), a
// WHERE inside and outside the derived table, HAVING, two group columns and
// aggregates of the whole derived table.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dbengine/components/CVXQuery.h"
#include "dbengine/sql/CVXRelOperators.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

class DerivedGrouping : public TMemoryAndDisk {
protected:
    DerivedGrouping() : TMemoryAndDisk(u"derived", "derivedgrouping") {}
    void SetUp() override {
        // a small whole numbers, b with NULLs, s texts differing in case
        // (and NULL), d doubles with NULLs.
        Both("CREATE TABLE t (id INTEGER, a SMALLINT, b INTEGER, s VARCHAR(8), d DOUBLE)");
        static const char* const texts[] = {"'bolt'", "'Bolt'", "'nut'", "'gear'", "'gEar'", "'x'", "NULL"};
        std::mt19937 r(2718);
        const auto maybe = [&](const std::string& Value) { return r() % 6 == 0 ? std::string("NULL") : Value; };
        std::string rows;
        for (int i = 1; i <= 400; ++i) {
            // One draw per statement: every build must insert the same rows.
            std::string row = "(" + std::to_string(i);
            row += ", " + std::to_string(static_cast<int>(r() % 30) - 5);
            row += ", " + maybe(std::to_string(r() % 90));
            row += ", " + std::string(texts[r() % std::size(texts)]);
            row += ", " + maybe(std::to_string(static_cast<int>(r() % 40) - 20) + ".5");
            rows += (rows.empty() ? "" : ", ") + row + ")";
        }
        Both("INSERT INTO t VALUES " + rows);
        Commit();
    }
};

// The derived tables: q a computed group column, v a number, f a double.
struct TComputedTable {
    std::string Select;
    bool TextKey;  // q is a text (groups come in the engine's text order)
};

const std::vector<TComputedTable> kComputedTables = {
    {"SELECT a * 2 AS q, b AS v, d AS f FROM t", false},
    {"SELECT a + b AS q, id AS v, d AS f FROM t WHERE b > 10", false},
    {"SELECT a - 3 AS q, b + 1 AS v, d * 2 AS f FROM t WHERE s IS NOT NULL", false},
    {"SELECT SUBSTRING(s, 1, 1) AS q, b AS v, d AS f FROM t", true},
    {"SELECT UPPER(s) AS q, a * b AS v, d AS f FROM t", true},
    {"SELECT CASE WHEN b IS NULL THEN -1 WHEN b > 50 THEN 1 ELSE 0 END AS q, a AS v, d AS f FROM t", false},
    {"SELECT COALESCE(b, a) AS q, a AS v, d - 1 AS f FROM t", false},
    {"SELECT d * 2 AS q, a AS v, d AS f FROM t", false},
    {"SELECT a AS q, b - a AS v, d AS f FROM t", false},
};

TEST_F(DerivedGrouping, GeneratedGroupingsGiveSqlitesRows) {
    std::vector<TOracleQuery> queries;
    for (const TComputedTable& t : kComputedTables) {
        const std::string from = " FROM (" + t.Select + ") d";
        const std::string aggregates = "COUNT(*), COUNT(d.v), MIN(d.v), MAX(d.v), SUM(d.v), SUM(d.f), AVG(d.f)";
        // Whole-number and double groups come in key order, NULL first; texts compared sorted.
        const auto grouped = [&](const std::string& Sql, const std::string& Keys) {
            queries.push_back({Sql, t.TextKey ? Sql : Sql + " ORDER BY " + Keys});
        };
        grouped("SELECT d.q, " + aggregates + from + " GROUP BY d.q", "d.q");
        grouped("SELECT d.q, COUNT(*), MAX(d.f)" + from + " GROUP BY d.q HAVING COUNT(*) > 3 AND SUM(d.v) > 100",
                "d.q");
        grouped("SELECT d.q, COUNT(*)" + from + " WHERE d.v > 20 GROUP BY d.q", "d.q");
        grouped("SELECT d.q, SUM(d.f)" + from + " WHERE d.f IS NOT NULL AND d.q IS NOT NULL GROUP BY d.q", "d.q");
        grouped("SELECT d.q, d.v, COUNT(*)" + from + " GROUP BY d.q, d.v", "d.q, d.v");
        queries.push_back({"SELECT " + aggregates + from, ""});
        queries.push_back({"SELECT COUNT(*)" + from, ""});
        queries.push_back({"SELECT COUNT(*), MIN(d.v)" + from + " WHERE d.v < 30", ""});
    }
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, u"derived", [](const TOracleQuery& Q) {
        return Q.Theirs.find("ORDER BY") == std::string::npos;
    });
}

// SUBSTRING of a text column with a length cuts the stored text itself:
// every cut of the column's texts (NULL among them) as sqlite3 gives it,
// an empty text read as NULL here, shown and grouped by.
TEST_F(DerivedGrouping, TextCutsOfAColumnGiveSqlitesTexts) {
    std::vector<TOracleQuery> queries;
    for (const int start : {1, 2, 3, 5})
        for (const int length : {1, 2, 3, 7}) {
            const std::string cut = "SUBSTRING(s, " + std::to_string(start) + ", " + std::to_string(length) + ")";
            queries.push_back({"SELECT id, " + cut + " FROM t", "SELECT id, NULLIF(" + cut + ", '') FROM t"});
            queries.push_back({"SELECT d.c, COUNT(*) FROM (SELECT " + cut + " AS c FROM t) d GROUP BY d.c",
                               "SELECT NULLIF(" + cut + ", ''), COUNT(*) FROM t GROUP BY 1"});
        }
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, u"derived", [](const TOracleQuery&) { return true; });
}

// Only the groups reach a result table, not the derived table's rows.
TEST_F(DerivedGrouping, TheDerivedRowsAreNotWrittenToAResultTable) {
    const std::vector<std::string> cases = {
        "SELECT d.q, COUNT(*), MAX(d.v) FROM (SELECT a * 2 AS q, b AS v FROM t) d GROUP BY d.q",
        "SELECT d.q, COUNT(*) FROM (SELECT SUBSTRING(s, 1, 1) AS q FROM t WHERE b < 60) d GROUP BY d.q",
        "SELECT d.q, SUM(d.f) FROM (SELECT d * 2 AS q, d AS f FROM t) d GROUP BY d.q HAVING COUNT(*) > 1",
        "SELECT COUNT(*), SUM(d.v) FROM (SELECT a + b AS v FROM t) d",
    };
    for (const std::string& sql : cases) {
        for (const char16_t* database : {u"MEMORY", u"derived"}) {
            const std::uint64_t before = TCVXAO::ResultRowsWritten;
            const std::size_t rows = OurRows(sql, database).size();
            EXPECT_EQ(TCVXAO::ResultRowsWritten - before, rows) << sql;
        }
    }
}

// A select list whose value can change between two readings of the same
// row is still written out before it is grouped: the group shows the value
// it was grouped by.
TEST_F(DerivedGrouping, ARowNumberIsGroupedAsWritten) {
    const std::vector<std::string> rows =
        OurRows("SELECT d.r, COUNT(*) FROM (SELECT ROWNUM AS r FROM t WHERE a < 3) d GROUP BY d.r");
    const std::vector<std::string> count = OurRows("SELECT COUNT(*) FROM t WHERE a < 3");
    ASSERT_EQ(count.size(), 1u);
    EXPECT_EQ(std::to_string(rows.size()), count[0]);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], std::to_string(i + 1) + "|1");
}

}  // namespace
}  // namespace dbengine
