// MIN and MAX of a whole table over integer columns an ascending index leads
// with are read from the index's ends (the first non-NULL key and the last);
// any other shape reads every row. Against sqlite3: NULL keys (first in the
// index), negative values, a column of NULLs only, an empty table, several
// aggregates over different indexes, a two-column index, SMALLINT, and the
// shapes that read every row (WHERE, a descending or no index, COUNT beside,
// an expression, a plain column, a text column).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXQuery.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

TEST(IndexExtremes, MinAndMaxFromAnIndexGiveSqlitesValues) {
    TMemoryEngine engine;
    TSharedSetup both;
    std::string& script = both.Script;
    both("CREATE TABLE m (id INTEGER, a INTEGER, b SMALLINT, c INTEGER, z INTEGER, s VARCHAR(5))");
    both("CREATE TABLE e (id INTEGER, a INTEGER)");
    both("CREATE INDEX m_a ON m (a)");
    both("CREATE INDEX m_bc ON m (b, c)");
    both("CREATE INDEX m_c_desc ON m (c DESC)");
    both("CREATE INDEX m_z ON m (z)");
    both("CREATE INDEX m_s ON m (s)");
    both("CREATE INDEX e_a ON e (a)");
    for (int i = 1; i <= 120; ++i) {
        const auto num = [](bool Null, int Value) { return Null ? std::string("NULL") : std::to_string(Value); };
        both("INSERT INTO m VALUES (" + std::to_string(i) + ", " + num(i % 5 == 0, (i * 37) % 101 - 50) + ", " +
             num(i % 7 == 0, (i * 3) % 17 - 8) + ", " + num(i % 4 == 0, i * 11 % 59) + ", NULL, 'v" +
             std::to_string(i % 9) + "')");
    }
    const std::vector<std::string> queries = {
        "SELECT MIN(a) FROM m",
        "SELECT MAX(a) FROM m",
        "SELECT MIN(a), MAX(a) FROM m",
        "SELECT MAX(a), MIN(b), MAX(b) FROM m",
        "SELECT MIN(z), MAX(z) FROM m",
        "SELECT MIN(a), MAX(a) FROM e",
        "SELECT MIN(c), MAX(c) FROM m",
        "SELECT MAX(id) FROM m",
        "SELECT MIN(a) FROM m WHERE b > 0",
        "SELECT MIN(a), COUNT(*) FROM m",
        "SELECT MAX(a) + 1 FROM m",
        "SELECT MIN(s), MAX(s) FROM m",
        "SELECT MAX(a) AS hi, MIN(a) AS low FROM m",
    };
    const std::vector<std::vector<std::string>> theirs = ExpectSqlitesRows(script, queries, TOracleOrder::AsGiven);
    ASSERT_EQ(theirs.size(), queries.size());
    // A row added, changed and removed is seen by the next statement.
    Exec("INSERT INTO m VALUES (500, 999, -20, 1, 3, 'zz')");
    EXPECT_EQ(OurRows("SELECT MAX(a), MIN(b), MIN(z) FROM m"), std::vector<std::string>{"999|-20|3"});
    Exec("UPDATE m SET a = -999 WHERE id = 500");
    EXPECT_EQ(OurRows("SELECT MIN(a), MAX(a) FROM m"), std::vector<std::string>{"-999|" + theirs[1].front()});
    Exec("DELETE FROM m WHERE id = 500");
    EXPECT_EQ(OurRows("SELECT MIN(a), MAX(a), MIN(z) FROM m"),
              std::vector<std::string>{theirs[2].front() + "|NULL"});
}

// MIN and MAX under a WHERE no index serves walk an index on the column in
// order until the first row that passes (at most a sixteenth of the table,
// at least 1,024 rows; past that every row is read). 1,500 rows: k unique,
// NULLs in d and r, a descending index on d, repeats in r, a filter column f of a
// few values (with NULLs), and q fixing the first column of a two-column
// index; in a MEMORY database and a disk file.
class IndexExtremesWhere : public TMemoryAndDisk {
protected:
    IndexExtremesWhere() : TMemoryAndDisk(u"extremes", "indexextremes") {}
    void SetUp() override {
        Both("CREATE TABLE x (id INTEGER, k INTEGER, d INTEGER, r INTEGER, f INTEGER, q INTEGER)");
        Both("CREATE UNIQUE INDEX x_id ON x (id)");
        Both("CREATE UNIQUE INDEX x_k ON x (k)");
        Both("CREATE INDEX x_d ON x (d DESC)");
        Both("CREATE INDEX x_r ON x (r)");
        Both("CREATE INDEX x_qr ON x (q, r)");
        std::mt19937 g(7331);
        const auto num = [&](unsigned NullEvery, int Value) {
            return g() % NullEvery == 0 ? std::string("NULL") : std::to_string(Value);
        };
        for (int from = 1; from <= 1500; from += 500) {
            std::string rows;
            for (int i = from; i < from + 500; ++i) {
                // One draw per value in a fixed order, so that every compiler inserts the same rows.
                const std::string k = std::to_string((i * 613) % 1501 - 700);
                const std::string d = num(30, static_cast<int>(g() % 900) - 300);
                const std::string r = num(25, static_cast<int>(g() % 60));
                const std::string f = num(20, static_cast<int>(g() % 50));
                const std::string q = std::to_string(g() % 4);
                rows += (rows.empty() ? "(" : ", (") + std::to_string(i) + ", " + k + ", " + d + ", " + r + ", " +
                        f + ", " + q + ")";
            }
            Both("INSERT INTO x VALUES " + rows);
        }
        Commit();
    }
};

TEST_F(IndexExtremesWhere, FilteredMinAndMaxGiveSqlitesValues) {
    std::mt19937 g(1213);
    const auto n = [&](unsigned Below) { return std::to_string(g() % Below); };
    std::vector<TOracleQuery> queries;
    for (int i = 0; i < 24; ++i) {
        const std::string column = i % 3 == 0 ? "k" : (i % 3 == 1 ? "d" : "r");
        std::string where;
        switch (i % 4) {
            case 0: where = "f = " + n(50); break;
            case 1: where = "f > " + n(60) + " AND id < " + n(1600); break;  // sometimes no row
            case 2: where = "f IS NULL OR f = " + n(50); break;
            default: where = "q = " + n(4); break;  // through the two-column index for r
        }
        queries.push_back({"SELECT MIN(" + column + ") FROM x WHERE " + where, ""});
        queries.push_back({"SELECT MAX(" + column + ") FROM x WHERE " + where, ""});
        queries.push_back({"SELECT MIN(" + column + "), MAX(" + column + ") FROM x WHERE " + where, ""});
    }
    // No row passes: the walk reaches its limit, then every row is read.
    queries.push_back({"SELECT MIN(k), MAX(d) FROM x WHERE f = 77", ""});
    queries.push_back({"SELECT MIN(r) FROM x WHERE f = 49 AND q = 3", ""});
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, u"extremes", [](const TOracleQuery&) { return false; });
}

// A prepared MIN under a WHERE against the same condition no index's walk
// serves, after changes: committed, uncommitted, rolled back.
TEST_F(IndexExtremesWhere, APreparedFilteredMinSeesEveryChange) {
    TCVXQuery q;
    q.SetDatabaseName(u"extremes");
    q.SetSQL(u"SELECT MIN(k), MAX(d) FROM x WHERE f = :f");
    q.Prepare();
    // k + 0 and d + 0: no index serves the aggregates, every row is read.
    const auto run = [&](int F) {
        return PreparedRowsAsScan(q, {u"f"}, {F}, "SELECT MIN(k + 0), MAX(d + 0) FROM x WHERE f = " + std::to_string(F),
                                  u"extremes");
    };
    const auto change = [&](const std::string& Sql) { Exec(Sql, u"extremes"); };
    for (const int f : {3, 17, 49, 77}) run(f);
    change("UPDATE x SET k = -5000, d = 5000 WHERE id = 1400");
    change("UPDATE x SET f = 17 WHERE id = 1400");
    EXPECT_EQ(run(17), std::vector<std::string>{"-5000|5000"});
    FDisk.StartTransaction();
    change("UPDATE x SET f = 3 WHERE id = 1400");
    change("DELETE FROM x WHERE f = 17 AND id < 700");
    change("INSERT INTO x VALUES (1501, -6000, NULL, 1, 77, 0)");
    EXPECT_EQ(run(3), std::vector<std::string>{"-5000|5000"});
    run(17);
    EXPECT_EQ(run(77).front().substr(0, 5), "-6000");
    FDisk.Rollback();
    EXPECT_EQ(run(17), std::vector<std::string>{"-5000|5000"});
    run(3);
    EXPECT_EQ(run(77), std::vector<std::string>{"NULL|NULL"});
}

}  // namespace
}  // namespace dbengine
