// Ranges on an indexed text column whose values are longer than the part the
// index keeps: the tree's nodes hold only that part, so values sharing it are
// told apart by the records. Against sqlite3: strict and inclusive bounds on
// both sides, bounds on values present and between them, and values that
// share their indexed part across many leaves (rows added in order and in
// no order, some deleted and added again).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXQuery.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

TEST(CutKeyRanges, StrictAndInclusiveBoundsGiveSqlitesRows) {
    TMemoryEngine engine;
    TSharedSetup both;
    std::string& script = both.Script;
    both("CREATE TABLE c (id INTEGER, s VARCHAR(40))");
    both("CREATE INDEX c_s ON c (s)");
    // Values 0, 2, 4, ... behind a prefix longer than the indexed part.
    const auto text = [](int V) {
        char s[48];
        std::snprintf(s, sizeof s, "customer-reference-code-%06d", V);
        return std::string(s);
    };
    constexpr int Rows = 1500;
    std::vector<int> order(Rows);
    for (int i = 0; i < Rows; ++i) order[static_cast<std::size_t>(i)] = i;
    std::mt19937 rng(2026);
    // The first half added in order, the second in no order.
    std::shuffle(order.begin() + Rows / 2, order.end(), rng);
    for (const int i : order)
        both("INSERT INTO c VALUES (" + std::to_string(i) + ", '" + text(2 * i) + "')");
    for (int i = 3; i < Rows; i += 17) {
        both("DELETE FROM c WHERE id = " + std::to_string(i));
        both("INSERT INTO c VALUES (" + std::to_string(i) + ", '" + text(2 * i) + "')");
    }
    std::vector<TOracleQuery> queries;
    const char* lower[] = {">", ">="};
    const char* upper[] = {"<", "<="};
    std::vector<int> bounds = {-1, 0, 1, 2, 3, 700, 701, 1498, 1499, 2 * Rows - 2, 2 * Rows - 1, 2 * Rows};
    std::uniform_int_distribution<int> any(0, 2 * Rows);
    for (int i = 0; i < 6; ++i) bounds.push_back(any(rng));
    for (const int b : bounds) {
        const std::string v = "'" + text(b) + "'";
        for (const char* op : {">", ">=", "<", "<="})
            queries.push_back({"SELECT COUNT(*), MIN(id), MAX(id) FROM c WHERE s " + std::string(op) + " " + v, ""});
    }
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const int a = std::min(bounds[i], bounds[i + 1]), b = std::max(bounds[i], bounds[i + 1]);
        for (const char* lo : lower)
            for (const char* hi : upper)
                queries.push_back({"SELECT id FROM c WHERE s " + std::string(lo) + " '" + text(a) + "' AND s " + hi +
                                       " '" + text(b) + "'",
                                   ""});
    }
    // The rows in the index's order from a strict bound.
    queries.push_back({"SELECT id FROM c WHERE s > '" + text(0) + "' ORDER BY s", ""});
    queries.push_back({"SELECT id FROM c WHERE s < '" + text(2 * Rows - 2) + "' ORDER BY s DESC", ""});
    ExpectSqlitesRows(script, queries, TOracleOrder::SortedUnlessOrderBy);
}

}  // namespace
}  // namespace dbengine
