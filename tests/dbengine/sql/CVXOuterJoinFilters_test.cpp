// WHERE parts over outer joins against sqlite3: a part that reads only the
// input a LEFT or RIGHT join keeps whole is tested on that input before the
// join, every other part on the join's rows. Chains of two joins, parts on
// either side and across both, NULL tests of the side that may be missing,
// OR, unqualified names of one table and of both, parameters written in, and
// a subquery in WHERE all give sqlite's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

TEST(OuterJoinFilters, PartsOnThePreservedInputGiveTheRowsOfTheWholeCondition) {
    TMemoryEngine engine;
    TSharedSetup both;
    std::string& script = both.Script;
    // c: customers with a region (some NULL); o: orders of some customers
    // (one of nobody); i: lines of some orders. The names cid, oid and q
    // occur in one table each; id in all three.
    both("CREATE TABLE c (id INTEGER, cid INTEGER, region INTEGER, name VARCHAR(8))");
    both("CREATE TABLE o (id INTEGER, oid INTEGER, cust INTEGER, status VARCHAR(1))");
    both("CREATE TABLE i (id INTEGER, ord INTEGER, q INTEGER)");
    for (int k = 1; k <= 12; ++k)
        both("INSERT INTO c VALUES (" + std::to_string(k) + ", " + std::to_string(k) + ", " +
             (k % 5 == 0 ? std::string("NULL") : std::to_string(k % 3)) + ", 'n" + std::to_string(k) + "')");
    for (int k = 1; k <= 20; ++k)
        both("INSERT INTO o VALUES (" + std::to_string(100 + k) + ", " + std::to_string(k) + ", " +
             std::to_string(k % 7 == 0 ? 99 : 1 + (k * 5) % 9) + ", '" + (k % 2 ? "F" : "O") + "')");
    for (int k = 1; k <= 40; ++k)
        both("INSERT INTO i VALUES (" + std::to_string(200 + k) + ", " + std::to_string(1 + (k * 7) % 25) + ", " +
             (k % 6 == 0 ? std::string("NULL") : std::to_string(k % 10)) + ")");
    const std::vector<std::string> queries = {
        "SELECT c.cid, o.oid FROM c LEFT JOIN o ON o.cust = c.cid WHERE c.region = 1",
        "SELECT c.cid, o.oid FROM c LEFT JOIN o ON o.cust = c.cid WHERE c.region = 1 AND o.oid IS NULL",
        "SELECT c.cid, o.oid FROM c LEFT JOIN o ON o.cust = c.cid WHERE c.region IN (0, 2) AND o.status = 'F'",
        "SELECT c.cid, o.oid FROM c LEFT JOIN o ON o.cust = c.cid WHERE c.region = 1 OR o.status = 'O'",
        "SELECT c.cid, o.oid FROM c LEFT JOIN o ON o.cust = c.cid WHERE c.region IS NULL OR c.cid > 10",
        "SELECT c.cid, o.oid FROM c LEFT JOIN o ON o.cust = c.cid AND o.status = 'F' WHERE c.cid < 6",
        "SELECT c.cid, o.oid FROM c LEFT JOIN o ON o.cust = c.cid WHERE cid < 4 AND oid > 2",
        "SELECT c.cid, o.oid FROM c LEFT JOIN o ON o.cust = c.cid WHERE c.id > 8",
        "SELECT c.cid, o.oid FROM c LEFT JOIN o ON o.cust = c.cid WHERE c.cid + 1 = o.cust + 1 OR c.region = 0",
        "SELECT c.cid, o.oid FROM c RIGHT JOIN o ON o.cust = c.cid WHERE o.status = 'F'",
        "SELECT c.cid, o.oid FROM c RIGHT JOIN o ON o.cust = c.cid WHERE o.status = 'F' AND c.region IS NULL",
        "SELECT c.cid, o.oid FROM o LEFT JOIN c ON o.cust = c.cid WHERE c.cid IS NULL",
        "SELECT c.cid, o.oid FROM c FULL OUTER JOIN o ON o.cust = c.cid WHERE c.region = 2",
        "SELECT c.cid, o.oid FROM c FULL OUTER JOIN o ON o.cust = c.cid WHERE o.status = 'O' OR c.cid IS NULL",
        "SELECT c.cid, o.oid, i.q FROM c LEFT JOIN o ON o.cust = c.cid LEFT JOIN i ON i.ord = o.oid "
        "WHERE c.region = 1",
        "SELECT c.cid, o.oid, i.q FROM c LEFT JOIN o ON o.cust = c.cid LEFT JOIN i ON i.ord = o.oid "
        "WHERE c.region = 2 AND o.status = 'F' AND i.q IS NULL",
        "SELECT c.cid, o.oid, i.q FROM c LEFT JOIN o ON o.cust = c.cid JOIN i ON i.ord = o.oid WHERE c.region = 0",
        "SELECT c.cid, o.oid, i.q FROM c JOIN o ON o.cust = c.cid LEFT JOIN i ON i.ord = o.oid "
        "WHERE c.region = 1 AND o.status = 'O'",
        "SELECT c.cid, o.oid, i.q FROM c RIGHT JOIN o ON o.cust = c.cid LEFT JOIN i ON i.ord = o.oid "
        "WHERE o.oid > 10 AND q > 3",
        "SELECT c.cid, o.oid FROM c LEFT JOIN o ON o.cust = c.cid "
        "WHERE c.cid IN (SELECT cust FROM o WHERE status = 'F') AND c.region = 1",
        "SELECT c.region, COUNT(o.oid) FROM c LEFT JOIN o ON o.cust = c.cid WHERE c.cid > 2 GROUP BY c.region",
    };
    ExpectSqlitesRows(script, queries, TOracleOrder::Sorted);
}

// A WHERE part with a subquery over the kept input alone (not correlated,
// or reading the kept table's row) filters that input before the join: a
// kept table of 3,000 rows, its IN list a few keys, reads those rows alone.
// A subquery reading the other input's row, by name or unqualified, stays
// on the join's rows; so do parts beside it that read both inputs.
TEST(OuterJoinFilters, SubqueriesOverThePreservedInputFilterItBeforeTheJoin) {
    TMemoryEngine engine;
    TSharedSetup both;
    both("CREATE TABLE c (id INTEGER, k INTEGER, region INTEGER, PRIMARY KEY (id))");
    both("CREATE TABLE o (ono INTEGER, cust INTEGER, status VARCHAR(1), note INTEGER)");
    both("CREATE TABLE s (sid INTEGER, v INTEGER)");
    for (int k = 1; k <= 3000; ++k)
        both("INSERT INTO c VALUES (" + std::to_string(k) + ", " + std::to_string(k % 40) + ", " +
             (k % 7 == 0 ? std::string("NULL") : std::to_string(k % 3)) + ")");
    for (int k = 1; k <= 60; ++k)
        both("INSERT INTO o VALUES (" + std::to_string(k) + ", " + std::to_string(k % 45) + ", '" +
             (k % 2 ? "F" : "O") + "', " + (k % 5 == 0 ? std::string("NULL") : std::to_string(k % 4)) + ")");
    for (int k = 1; k <= 30; ++k)
        both("INSERT INTO s VALUES (" + std::to_string(k * 3) + ", " + std::to_string(k % 4) + ")");
    const std::string from = "SELECT c.id, o.ono FROM c LEFT JOIN o ON o.cust = c.k WHERE ";
    const std::vector<std::string> few = {
        from + "c.id IN (SELECT sid FROM s WHERE v = 1)",
        from + "c.id IN (SELECT sid FROM s WHERE v = 2) AND EXISTS (SELECT 1 FROM s WHERE s.sid = c.id + 3)",
        from + "c.id IN (SELECT sid FROM s) AND NOT EXISTS (SELECT 1 FROM s WHERE s.v = c.region)",
        from + "c.id IN (SELECT sid FROM s WHERE v < 2) AND o.ono IS NULL",
        "SELECT c.id, o.ono FROM o RIGHT JOIN c ON o.cust = c.k WHERE c.id IN (SELECT sid FROM s WHERE v = 3)",
        "SELECT c.region, COUNT(o.ono) FROM c LEFT JOIN o ON o.cust = c.k WHERE c.id IN (SELECT sid FROM s) "
        "GROUP BY c.region",
    };
    for (const std::string& q : few) {
        SCOPED_TRACE(q);
        const std::int64_t reads = sqltest::RecordReadsDuring(
            u"MEMORY", u"c", [&] { ExpectSqlitesRows(both.Script, std::vector<std::string>{q}, TOracleOrder::Sorted); });
        EXPECT_LT(reads, 200);
    }
    // Subqueries that read the other input's row, and parts across both.
    const std::vector<std::string> onTheJoin = {
        from + "c.id < 100 AND EXISTS (SELECT 1 FROM s WHERE s.v = o.note)",
        from + "c.id < 100 AND NOT EXISTS (SELECT 1 FROM s WHERE s.sid = ono)",
        from + "c.id IN (SELECT sid FROM s) AND (o.status = 'F' OR EXISTS (SELECT 1 FROM s WHERE s.v = c.region))",
        from + "c.id < 60 AND c.region = (SELECT MAX(v) FROM s WHERE s.sid > o.ono)",
        from + "c.id IN (SELECT sid FROM s WHERE s.v = o.note)",
    };
    ExpectSqlitesRows(both.Script, onTheJoin, TOracleOrder::Sorted);
}

}  // namespace
}  // namespace dbengine
