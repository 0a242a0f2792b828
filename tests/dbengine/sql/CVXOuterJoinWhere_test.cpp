// A WHERE equality between two tables joined below an outer join stays a
// condition on the joined rows when those tables are on the side of the
// outer join that gives NULL rows: made a key of the inner join there, it
// dropped input rows the outer join then showed with NULLs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

TEST(OuterJoinWhere, EqualitiesBelowTheNullSideGiveSqlitesRows) {
    TMemoryEngine engine;
    // a and b meet on k; c meets them on id. NULLs in every join column,
    // rows of c no row of a meets, and rows of a whose n equals no b.v.
    const std::string script =
        ".nullvalue NULL\n"
        "CREATE TABLE a (id INTEGER, k INTEGER, n INTEGER);\n"
        "CREATE TABLE b (id INTEGER, k INTEGER, v INTEGER);\n"
        "CREATE TABLE c (id INTEGER, w INTEGER);\n"
        "INSERT INTO a VALUES (1, 1, 10), (2, 2, 20), (3, NULL, 30), (4, 4, NULL), (5, 1, 11);\n"
        "INSERT INTO b VALUES (1, 1, 10), (2, 2, 21), (3, 4, NULL), (4, NULL, 30), (5, 1, 11);\n"
        "INSERT INTO c VALUES (1, 7), (2, 8), (6, 9), (NULL, 5);\n";
    for (const std::string& statement : {"CREATE TABLE a (id INTEGER, k INTEGER, n INTEGER)",
                                         "CREATE TABLE b (id INTEGER, k INTEGER, v INTEGER)",
                                         "CREATE TABLE c (id INTEGER, w INTEGER)",
                                         "INSERT INTO a VALUES (1, 1, 10), (2, 2, 20), (3, NULL, 30), (4, 4, NULL), (5, 1, 11)",
                                         "INSERT INTO b VALUES (1, 1, 10), (2, 2, 21), (3, 4, NULL), (4, NULL, 30), (5, 1, 11)",
                                         "INSERT INTO c VALUES (1, 7), (2, 8), (6, 9), (NULL, 5)"})
        Exec(statement);
    std::vector<std::string> queries;
    const std::vector<std::string> froms = {
        "a JOIN b ON b.k = a.k FULL OUTER JOIN c ON c.id = a.id",
        "c FULL OUTER JOIN (a JOIN b ON b.k = a.k) ON c.id = a.id",
        "c LEFT JOIN (a JOIN b ON b.k = a.k) ON c.id = a.id",
        "a JOIN b ON b.k = a.k RIGHT JOIN c ON c.id = a.id",
        "a RIGHT JOIN b ON b.k = a.k FULL OUTER JOIN c ON c.id = b.id",
        "b LEFT JOIN a ON b.k = a.k FULL OUTER JOIN c ON c.id = b.id",
        // The preserved side: the equality may still become a key.
        "a JOIN b ON b.k = a.k LEFT JOIN c ON c.id = a.id",
        "c RIGHT JOIN (a JOIN b ON b.k = a.k) ON c.id = a.id",
    };
    for (const std::string& from : froms)
        for (const char* where : {"a.n = b.v", "a.n = b.v AND c.w > 6", "a.id = b.id", "b.v = a.n OR c.w = 5"})
            queries.push_back("SELECT a.id, b.id, c.id, c.w FROM " + from + " WHERE " + where);
    ExpectSqlitesRows(script, queries, TOracleOrder::Sorted);
}

}  // namespace
}  // namespace dbengine
