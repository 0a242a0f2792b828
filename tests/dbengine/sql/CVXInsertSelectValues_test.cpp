// INSERT ... SELECT hands each value of a query's row to the target's field
// through one value refilled for every field: texts longer and shorter than
// the one before, NULLs between them, whole numbers narrowed or widened into
// the target's types, a column list in another order, a join's rows (texts
// joined only where neither is NULL: this dialect joins a NULL as empty). Against
// sqlite3, the targets' rows after all the statements.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

TEST(InsertSelectAgainstSqlite, RowsCopiedThroughOneValueGiveSqlitesRows) {
    TMemoryEngine engine;
    TSharedSetup both;
    std::mt19937 r(4417);
    both("CREATE TABLE s0 (id INTEGER, k SMALLINT, f FLOAT, s VARCHAR(60), w VARCHAR(60))");
    const auto text = [&] {
        // 1 to 50 characters: each row's text is longer or shorter than the last.
        std::string t(1 + r() % 50, 'a');
        for (char& c : t) c = static_cast<char>('a' + r() % 26);
        return "'" + t + "'";
    };
    std::string rows;
    for (int i = 1; i <= 600; ++i) {
        const auto maybe = [&](const std::string& Value) { return r() % 7 == 0 ? std::string("NULL") : Value; };
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(i) + ", " +
                maybe(std::to_string(static_cast<int>(r() % 601) - 300)) + ", " +
                maybe(std::to_string(static_cast<int>(r() % 2000) - 1000) + ".5") + ", " + maybe(text()) + ", " +
                maybe(text()) + ")";
        if (i % 200 == 0) {
            both("INSERT INTO s0 VALUES " + rows);
            rows.clear();
        }
    }
    both("CREATE TABLE same (id INTEGER, k SMALLINT, f FLOAT, s VARCHAR(60), w VARCHAR(60))");
    both("CREATE TABLE wide (id LARGEINT, k INTEGER, f FLOAT, s VARCHAR(200), w VARCHAR(200))");
    both("CREATE TABLE narrow (id INTEGER, k SMALLINT, s VARCHAR(200))");
    const std::vector<std::string> statements = {
        "INSERT INTO same SELECT id + 100000, k, f, s || '+', w FROM s0 WHERE id BETWEEN 50 AND 450 AND s IS NOT NULL",
        "INSERT INTO same SELECT id, k, f, w, s FROM s0 WHERE k > 0",
        "INSERT INTO wide SELECT id, k, f, s || w, w || s FROM s0 WHERE s IS NOT NULL AND w IS NOT NULL",
        "INSERT INTO wide (w, id, k) SELECT s, id + 1000, k * 100 FROM s0 WHERE id < 300",
        "INSERT INTO narrow (s, k, id) SELECT w, k * 2, id FROM s0",
        "INSERT INTO narrow SELECT a.id + 5000, b.k, b.s || a.w FROM s0 a JOIN s0 b ON b.id = a.id + 1 "
        "WHERE a.id < 200 AND b.s IS NOT NULL AND a.w IS NOT NULL",
    };
    for (const std::string& statement : statements) both(statement);
    // Every target's ids are unique: the order is the same on both sides.
    std::vector<TOracleQuery> queries;
    for (const std::string table : {"same", "wide", "narrow"}) queries.push_back({"SELECT * FROM " + table + " ORDER BY id"});
    ExpectSqlitesRows(both.Script, queries, TOracleOrder::AsGiven);
}

}  // namespace
}  // namespace dbengine
