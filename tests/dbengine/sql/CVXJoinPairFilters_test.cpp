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
#include <string>
#include <vector>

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

}  // namespace
}  // namespace dbengine
