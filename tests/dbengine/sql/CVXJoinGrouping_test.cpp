// COUNT, aggregates and GROUP BY over joins take the joined rows while the
// join runs: no joined row is written to a result table. Generated queries
// against sqlite3 over inner, comma and LEFT joins of two and three tables,
// in a MEMORY database and in a disk file: NULL and repeated join keys, an
// empty table, whole-number and text groups (texts that differ only in case
// are groups of their own), every aggregate with HAVING, a WHERE that stays
// on the join, RIGHT and FULL joins, a derived table joined, a grouping in a
// correlated subquery and a prepared query run twice. Whole-number groups
// come in key order, NULL first.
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

class JoinGrouping : public TMemoryAndDisk {
protected:
    JoinGrouping() : TMemoryAndDisk(u"joins", "joingrouping") {}
    void SetUp() override {
        // x: k a join key with NULLs and repeats, s texts differing in case;
        // y: rows of x's keys (several per key, some keys missing, NULLs);
        // z: rows of y's w; e: no rows.
        Both("CREATE TABLE x (id INTEGER, k SMALLINT, s VARCHAR(6), v INTEGER, d DOUBLE)");
        Both("CREATE TABLE y (id INTEGER, xk INTEGER, t VARCHAR(6), w INTEGER)");
        Both("CREATE TABLE z (id INTEGER, yw INTEGER, r SMALLINT)");
        Both("CREATE TABLE e (id INTEGER, k INTEGER)");
        Both("CREATE INDEX y_xk ON y (xk)");
        static const char* const texts[] = {"'F'", "'f'", "'ab'", "'Ab'", "'aB'", "'p'", "NULL"};
        std::mt19937 r(4711);
        const auto maybe = [&](const std::string& Value) { return r() % 8 == 0 ? std::string("NULL") : Value; };
        const auto insert = [&](const char* Table, int Count, const auto& Row) {
            std::string rows;
            for (int i = 1; i <= Count; ++i) rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(i) + Row() + ")";
            Both(std::string("INSERT INTO ") + Table + " VALUES " + rows);
        };
        // One draw per statement: the operands of + are evaluated in an order
        // each compiler chooses, and every build must insert the same rows.
        insert("x", 300, [&] {
            std::string row = ", " + maybe(std::to_string(r() % 40));
            row += ", " + std::string(texts[r() % std::size(texts)]);
            row += ", " + maybe(std::to_string(static_cast<int>(r() % 200) - 80));
            row += ", " + maybe(std::to_string(static_cast<int>(r() % 100) - 50) + ".25");
            return row;
        });
        insert("y", 500, [&] {
            std::string row = ", " + maybe(std::to_string(r() % 50));
            row += ", " + std::string(texts[r() % std::size(texts)]);
            row += ", " + maybe(std::to_string(r() % 60));
            return row;
        });
        insert("z", 120, [&] {
            std::string row = ", " + maybe(std::to_string(r() % 70));
            row += ", " + maybe(std::to_string(r() % 5));
            return row;
        });
        Commit();
    }
    // Each query on both databases against sqlite3's rows: in order where
    // Theirs gives an ORDER BY, else both sorted.
    void ExpectSqlitesRows(const std::vector<TOracleQuery>& Queries) {
        ExpectSqlitesRowsOnBoth(FShared.Script, Queries, u"joins", [](const TOracleQuery& Q) {
            return Q.Theirs.find("ORDER BY") == std::string::npos;
        });
    }
};

// The joins, each with the columns of its second table (y or e).
struct TJoinShape {
    std::string From, Second;
};

const std::vector<TJoinShape> kJoins = {
    {"x JOIN y ON y.xk = x.k", "y.w"},
    {"x, y WHERE y.xk = x.k AND y.w < 50", "y.w"},
    {"x LEFT JOIN y ON y.xk = x.k", "y.w"},
    {"x LEFT JOIN y ON y.xk = x.k AND y.w > 20", "y.w"},
    {"x JOIN y ON y.xk = x.k JOIN z ON z.yw = y.w", "z.r"},
    {"x LEFT JOIN y ON y.xk = x.k LEFT JOIN z ON z.yw = y.w", "z.r"},
    {"x, y, z WHERE y.xk = x.k AND z.yw = y.w AND z.r = 3", "z.r"},
    {"x JOIN y ON y.xk = x.k WHERE x.v + y.w > 10", "y.w"},
    {"x LEFT JOIN y ON y.xk = x.k WHERE y.id IS NULL OR y.w < x.v", "y.id"},
    {"x JOIN y ON y.w = x.id", "y.w"},
    {"x LEFT JOIN e ON e.k = x.k", "e.id"},
    {"e JOIN x ON x.k = e.k", "e.id"},
    {"y RIGHT JOIN x ON x.k = y.xk", "y.w"},
    {"x FULL JOIN y ON y.xk = x.k AND y.w > 30", "y.w"},
    {"(SELECT xk, COUNT(*) AS n FROM y GROUP BY xk) g JOIN x ON x.k = g.xk", "g.n"},
};

TEST_F(JoinGrouping, GeneratedCountsAndGroupsGiveSqlitesRows) {
    std::vector<TOracleQuery> queries;
    for (const TJoinShape& j : kJoins) {
        // FROM ... WHERE: a GROUP BY goes after the WHERE.
        const std::string aggregates = "COUNT(*), COUNT(" + j.Second + "), SUM(x.v), MIN(x.d), MAX(" + j.Second +
                                       "), AVG(x.v), SUM(x.d), MAX(" + j.Second + ") - MIN(x.v)";
        queries.push_back({"SELECT COUNT(*) FROM " + j.From, ""});
        queries.push_back({"SELECT " + aggregates + " FROM " + j.From, ""});
        queries.push_back({"SELECT COUNT(*) FROM " + j.From + " HAVING COUNT(*) > 100", ""});
        for (const std::string& key : std::vector<std::string>{"x.k", "x.s, x.k", "x.k, " + j.Second}) {
            const bool text = key.find(".s") != std::string::npos;
            for (const std::string& having :
                 std::vector<std::string>{"", " HAVING COUNT(*) > 3 AND (SUM(x.v) < 0 OR MAX(" + j.Second + ") > 40)"}) {
                const std::string sql = "SELECT " + key + ", " + aggregates + " FROM " + j.From + " GROUP BY " + key + having;
                // Texts come in the engine's text order: compared sorted.
                queries.push_back({sql, text ? sql : sql + " ORDER BY " + key});
            }
        }
        if (j.From.rfind("e JOIN", 0) == 0) continue;  // two columns named k: x.k + 1 is refused (20269)
        const std::string shown = "SELECT x.k + 1, COUNT(*) * 2, x.k FROM " + j.From + " GROUP BY x.k";
        queries.push_back({shown, shown + " ORDER BY x.k"});
    }
    // A grouping over a join in a correlated subquery runs once per outer row.
    const std::string perRow = "SELECT o.id, (SELECT COUNT(*) FROM y JOIN z ON z.yw = y.w WHERE y.xk = o.k), "
                               "(SELECT MAX(z.r) FROM y LEFT JOIN z ON z.yw = y.w WHERE y.xk = o.k) FROM x o WHERE o.id < 60";
    queries.push_back({perRow, perRow + " ORDER BY o.id"});
    ExpectSqlitesRows(queries);
}

// A joined row has two columns named id; the second one's column in the
// join is renamed (id_1), yet an expression over it groups as the column
// named in GROUP BY.
TEST_F(JoinGrouping, ExpressionsOverAGroupColumnNamedLikeAnotherTablesColumn) {
    ExpectSqlitesRows({
        {"SELECT y.id + 1, COUNT(*) FROM x JOIN y ON y.xk = x.k GROUP BY y.id ORDER BY 1", ""},
        {"SELECT b.id * 2, a.id - 1, COUNT(*) FROM x a JOIN y b ON b.xk = a.k WHERE a.id < 60 "
         "GROUP BY a.id, b.id ORDER BY 1, 2", ""},
        {"SELECT x.id + 1, SUM(y.w) FROM x LEFT JOIN y ON y.xk = x.k GROUP BY x.id ORDER BY 1", ""},
        {"SELECT z.id + y.id, COUNT(*) FROM y JOIN z ON z.yw = y.w GROUP BY y.id, z.id ORDER BY 1, 2", ""},
    });
}

TEST_F(JoinGrouping, APreparedGroupingOverAJoinRunsAgain) {
    TCVXQuery q;
    q.SetDatabaseName(u"joins");
    q.SetSQL(u"SELECT y.t, COUNT(*), SUM(x.v) FROM x JOIN y ON y.xk = x.k WHERE x.k < :b GROUP BY y.t");
    q.Prepare();
    std::vector<std::vector<std::string>> runs;
    for (int bound : {10, 30, 10}) {
        q.ParamByName(u"b").SetValue(data::TVariant(bound));
        q.Open();
        const std::vector<std::string> rows = RowsOf(q);
        q.Close();
        runs.push_back(rows);
        EXPECT_EQ(rows, OurRows("SELECT y.t, COUNT(*), SUM(x.v) FROM x JOIN y ON y.xk = x.k WHERE x.k < " +
                                    std::to_string(bound) + " GROUP BY y.t",
                                u"joins"));
    }
    EXPECT_EQ(runs[0], runs[2]);
    EXPECT_NE(runs[0], runs[1]);
}

// Only the groups reach a result table, not the join's rows.
TEST_F(JoinGrouping, TheJoinedRowsAreNotWrittenToAResultTable) {
    struct Case {
        std::string Sql;
        std::size_t JoinedRows;  // of the join alone
    };
    const auto joined = [](const std::string& From) {
        return static_cast<std::size_t>(std::stoll(OurRows("SELECT COUNT(*) FROM " + From).at(0)));
    };
    const std::vector<Case> cases = {
        {"SELECT COUNT(*) FROM x JOIN y ON y.xk = x.k", joined("x JOIN y ON y.xk = x.k")},
        {"SELECT x.k, COUNT(*), SUM(y.w) FROM x JOIN y ON y.xk = x.k GROUP BY x.k", joined("x JOIN y ON y.xk = x.k")},
        {"SELECT y.t, MAX(z.r) FROM x LEFT JOIN y ON y.xk = x.k LEFT JOIN z ON z.yw = y.w GROUP BY y.t HAVING COUNT(*) > 1",
         joined("x LEFT JOIN y ON y.xk = x.k LEFT JOIN z ON z.yw = y.w")},
        {"SELECT x.s, AVG(x.v) FROM x, y WHERE y.xk = x.k AND x.v < y.w GROUP BY x.s",
         joined("x, y WHERE y.xk = x.k AND x.v < y.w")},
    };
    for (const Case& c : cases) {
        for (const char16_t* database : {u"MEMORY", u"joins"}) {
            const std::uint64_t before = TCVXAO::ResultRowsWritten;
            const std::size_t rows = OurRows(c.Sql, database).size();
            const std::uint64_t written = TCVXAO::ResultRowsWritten - before;
            ASSERT_GT(c.JoinedRows, 100u) << c.Sql;
            // The three-table chain writes its first join's rows, whose result the second one drives.
            const std::size_t innerJoin = c.Sql.find("z.yw") != std::string::npos ? joined("x LEFT JOIN y ON y.xk = x.k") : 0;
            EXPECT_EQ(written, rows + innerJoin) << c.Sql;
        }
    }
}

}  // namespace
}  // namespace dbengine
