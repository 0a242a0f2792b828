// MIN and MAX of a whole table over integer columns an ascending index leads
// with are read from the index's ends (the first non-NULL key and the last);
// any other shape reads every row. Against sqlite3: NULL keys (first in the
// index), negative values, a column of NULLs only, an empty table, several
// aggregates over different indexes, a two-column index, SMALLINT, and the
// shapes that read every row (WHERE, a descending or no index, COUNT beside,
// an expression, a plain column, a text column).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace dbengine
