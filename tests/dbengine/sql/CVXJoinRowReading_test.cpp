// How the joins read their inner rows, against sqlite3: a chain whose join
// result drives a further table through that table's index on its join
// column (looked up in memory where the result is not much smaller than the
// table, sought key by key where it is), joins on columns without an index
// (looked up in memory, the keys read from the stored records), with NULL,
// missing and repeated
// keys, ON parts of every kind on the inner table and on both sides, on
// MEMORY tables and in a database file, committed and with changes not yet
// committed. And a driving row whose key is NULL, which meets no inner row:
// the inner table is not read for it; nor is a table whose rows an inner join
// only counts; a filtered table counted against a filtered driving table
// that keeps many rows is read as a whole, not once per driving row; and the
// rows of a filtered driving table whose key the inner table looked up in
// memory lacks are not gone to; nor are the inner rows that a LEFT join's ON
// part on the inner table drops. Joins driven by a key range of a table
// stored in key order go on through the inner index from one driving key to
// the next instead of seeking each one; a filtered driving table read as
// stored goes to each key's inner rows by their record ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeRecordIndex.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXIndexManager.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

// Tables a (300 rows), b (400), c (220): b.p names a.k, c.p names b.q; keys
// repeat (every 11th k is its predecessor's), some are NULL and some name no
// row. Every join column has an index, so a join result meets c through c's
// index unless it is looked up in memory.
std::vector<std::string> RowReadingTables() {
    std::vector<std::string> script;
    std::mt19937 data(29);
    const auto maybe = [&](unsigned Range) {
        return data() % 8 == 0 ? std::string("NULL") : std::to_string(1 + data() % Range);
    };
    const int rows[] = {300, 400, 220};
    const char names[] = {'a', 'b', 'c'};
    for (int t = 0; t < 3; ++t) {
        const std::string n(1, names[t]);
        script.push_back("CREATE TABLE " + n + " (k INTEGER, p INTEGER, q INTEGER, v INTEGER, s VARCHAR(4))");
        for (const char* column : {"k", "p", "q"})
            script.push_back("CREATE INDEX " + n + "_" + column + " ON " + n + " (" + column + ")");
        std::vector<std::string> inserts;
        for (int r = 1; r <= rows[t]; ++r)
            inserts.push_back("INSERT INTO " + n + " VALUES (" + std::to_string(r % 11 == 0 ? r - 1 : r) + ", " +
                              maybe(330) + ", " + maybe(250) + ", " + maybe(5) + ", " +
                              (data() % 7 == 0 ? std::string("NULL") : "'s" + std::to_string(data() % 3) + "'") + ")");
        std::shuffle(inserts.begin(), inserts.end(), data);
        script.insert(script.end(), inserts.begin(), inserts.end());
    }
    // An empty table with an index on its join column.
    script.push_back("CREATE TABLE z (k INTEGER, p INTEGER, q INTEGER, v INTEGER, s VARCHAR(4))");
    script.push_back("CREATE INDEX z_p ON z (p)");
    // A join column of another integer type than a.k (its value is then read from y's own row).
    script.push_back("CREATE TABLE y (k SMALLINT, v INTEGER)");
    script.push_back("CREATE INDEX y_k ON y (k)");
    for (int r = 1; r <= 200; ++r)
        script.push_back("INSERT INTO y VALUES (" + (r % 13 == 0 ? std::string("NULL") : std::to_string(1 + r % 150)) +
                         ", " + std::to_string(r % 6) + ")");
    // x, small next to b, drives b through b's index on p: its keys repeat
    // (in no order) and some are NULL; u is as x but empty.
    for (const char* t : {"x", "u"})
        script.push_back(std::string("CREATE TABLE ") + t + " (k INTEGER, p INTEGER, v INTEGER, s VARCHAR(4))");
    for (int r = 1; r <= 60; ++r)
        script.push_back("INSERT INTO x VALUES (" + (r % 17 == 0 ? std::string("NULL") : std::to_string(1 + (r * 7) % 40)) +
                         ", " + std::to_string(r) + ", " + std::to_string(r % 4) + ", 's" + std::to_string(r % 3) + "')");
    return script;
}

// Changes made after the tables were filled: on a file they stay uncommitted
// while the queries run.
const char* const kRowReadingChanges[] = {
    "UPDATE c SET p = NULL WHERE k < 20",
    "UPDATE b SET q = 7 WHERE k BETWEEN 30 AND 45",
    "DELETE FROM c WHERE k BETWEEN 100 AND 110",
    "INSERT INTO c VALUES (500, 7, 1, 2, 's1')",
    "INSERT INTO c VALUES (501, 7, NULL, NULL, NULL)",
    "DELETE FROM a WHERE k > 280",
    "UPDATE x SET k = NULL WHERE p BETWEEN 10 AND 14",
    "DELETE FROM x WHERE p > 52",
    "INSERT INTO b VALUES (600, 3, 1, 0, 's2')",
};

std::string RowReadingOn(char T, std::mt19937& Gen) {
    const std::string t(1, T);
    switch (Gen() % 11) {
        case 0: return " AND " + t + ".v = 2";
        case 1: return " AND " + t + ".v < 3";
        case 2: return " AND " + t + ".v IN (1, 3, 4)";
        case 3: return " AND (" + t + ".v = 1 OR " + t + ".k > 150)";
        case 4: return " AND " + t + ".k BETWEEN 20 AND 190";
        case 5: return " AND " + t + ".s LIKE '%1%'";
        case 6: return " AND " + t + ".v IS NULL";
        case 7: return " AND " + t + ".v >= a.v";
        case 8: return " AND " + t + ".k <= 100 AND " + t + ".v > 0";
        default: return "";
    }
}

// b, the largest table, filtered and joined to a or c through their indexes
// (the smaller inner table is then looked up in memory).
std::string RowReadingPairQuery(std::mt19937& Gen) {
    const bool toA = Gen() % 2 == 0;
    const char inner = toA ? 'a' : 'c';
    const std::string link = toA ? "a.k = b.p" : "c.p = b.q";
    const char* filters[] = {"b.v < 3", "b.k > 120", "(b.v = 1 OR b.s = 's2')", "b.q IS NULL OR b.v = 0", "b.k <= 6"};
    std::string on = RowReadingOn(inner, Gen);
    // A part reading the other side reads b here.
    if (const std::size_t at = on.find(">= a.v"); at != std::string::npos) on.replace(at, 6, ">= b.v");
    const std::string select = Gen() % 4 == 0 ? "COUNT(*)" : std::string("b.k, b.v, ") + inner + ".k, " + inner + ".v";
    return "SELECT " + select + " FROM b" + (Gen() % 3 == 0 ? " JOIN " : " LEFT JOIN ") + inner + " ON " + link + on +
           " WHERE (" + filters[Gen() % 5] + ")";
}

// An inner join of two whole tables that reads one of them only for its join
// column (whose rows are then counted per key instead of read): the other
// table's columns, groups of them with HAVING, DISTINCT, COUNT(*), and the
// counted table's join column shown or aggregated too.
std::string RowReadingCountedQuery(std::mt19937& Gen) {
    struct TPair {
        const char* Read;     // the table whose columns are shown
        const char* Counted;  // the table read for its join column only
        const char* Link;
    };
    const TPair pairs[] = {
        {"a", "b", "b.p = a.k"}, {"b", "a", "a.k = b.p"}, {"b", "c", "c.p = b.q"},
        {"c", "b", "b.q = c.p"}, {"a", "z", "z.p = a.k"}, {"z", "a", "a.k = z.p"},
    };
    const TPair& pair = pairs[Gen() % 6];
    const std::string r = pair.Read;
    const std::string keyColumn = std::string(pair.Link).substr(0, 3);
    std::string from;
    std::string where;
    switch (Gen() % 3) {
        case 0: from = r + " JOIN " + pair.Counted + " ON " + pair.Link; break;
        case 1: from = std::string(pair.Counted) + " JOIN " + r + " ON " + pair.Link; break;
        default:
            from = r + ", " + pair.Counted;
            where = std::string(" WHERE ") + pair.Link;
    }
    switch (Gen() % 6) {
        case 0: return "SELECT " + r + ".k, " + r + ".v FROM " + from + where;
        case 1:
            return "SELECT " + r + ".v, COUNT(*) FROM " + from + where + " GROUP BY " + r + ".v HAVING COUNT(*) > " +
                   std::to_string(Gen() % 4);
        case 2: return "SELECT COUNT(*) FROM " + from + where;
        case 3: return "SELECT DISTINCT " + r + ".v FROM " + from + where;
        case 4: return "SELECT " + r + ".k, " + keyColumn + " FROM " + from + where;
        default: return "SELECT " + r + ".s, COUNT(*), MAX(" + keyColumn + ") FROM " + from + where + " GROUP BY " + r + ".s";
    }
}

// A join on a column no index leads with (the inner rows are looked up in
// memory) whose inner table has a WHERE of its own: an index range on its
// k, a test its stored bytes settle, or one they do not; a LEFT join turned
// inner by that WHERE, a comma join, counts, rows and DISTINCT.
std::string RowReadingFilteredInnerQuery(std::mt19937& Gen) {
    const char* links[] = {"c.q = a.p", "c.v = a.q", "b.q = a.p", "c.p = a.q"};
    const std::string link = links[Gen() % 4];
    const std::string inner = link.substr(0, 1);
    const char* innerFilters[] = {" <= 40", " <= 200", " BETWEEN 30 AND 250", " > 5"};
    std::string innerWhere;
    switch (Gen() % 4) {
        case 0: innerWhere = inner + ".k" + innerFilters[Gen() % 4]; break;
        case 1: innerWhere = inner + ".v < 3"; break;
        case 2: innerWhere = "(" + inner + ".s LIKE '%1%' OR " + inner + ".v IS NULL)"; break;
        default: innerWhere = inner + ".k <= 180 AND " + inner + ".v + 1 > 2";
    }
    const char* drivingWhere[] = {"a.k <= 150", "a.v = 2", "a.s = 's1'", "a.k > 20"};
    std::string from;
    switch (Gen() % 3) {
        case 0: from = "a LEFT JOIN " + inner + " ON " + link; break;
        case 1: from = "a JOIN " + inner + " ON " + link; break;
        default: from = "a, " + inner;
    }
    std::string where = std::string(" WHERE ") + drivingWhere[Gen() % 4] + " AND " + innerWhere;
    if (from.find(" ON ") == std::string::npos) where += " AND " + link;
    const char* selects[] = {"COUNT(*)", "a.k, a.v, ", "DISTINCT a.v, "};
    std::string select = selects[Gen() % 3];
    if (select != "COUNT(*)") select += inner + ".k";
    return "SELECT " + select + " FROM " + from + where;
}

// An inner join whose driving table b has a WHERE of its own and whose
// inner table, filtered or not, is looked up in memory (met on a column no
// index leads with, or the smaller table met through its index): where the
// WHERE keeps much of b and the inner table's keeps some of it, b's keys are
// read in one pass over its stored records and only the rows whose key the
// inner table holds are gone to. NULL, repeated and unmatched keys; rows,
// counts and DISTINCT.
std::string RowReadingFilteredDrivingQuery(std::mt19937& Gen) {
    const char* links[] = {"a.v = b.q", "c.v = b.p", "a.k = b.p", "c.v = b.v"};
    const char* filters[] = {"b.k <= 300", "b.k > 40", "b.v <> 2", "b.s LIKE '%2%' OR b.v IS NULL",
                             "b.p IS NOT NULL AND b.v >= 1", "b.k <= 30"};
    const std::size_t l = Gen() % 4;
    const std::string link = links[l];
    const std::string inner = link.substr(0, 1);
    const bool comma = Gen() % 2 == 0;
    const std::string innerFilters[] = {"", " AND " + inner + ".k <= 120", " AND " + inner + ".v <> 3",
                                        " AND (" + inner + ".s = 's1' OR " + inner + ".v IS NULL)"};
    std::string sql = " FROM b" + (comma ? ", " + inner : " JOIN " + inner + " ON " + link) + " WHERE (" +
                      filters[Gen() % 6] + ")" + innerFilters[Gen() % 4] + (comma ? " AND " + link : "");
    // (The last link pairs about a fifth of all rows: no rows of its own.)
    switch (Gen() % (l == 3 ? 2 : 3)) {
        case 0: return "SELECT COUNT(*), SUM(b.k), MAX(" + inner + ".k)" + sql;
        case 1: return "SELECT DISTINCT b.v, " + inner + ".s" + sql;
        default: return "SELECT b.k, b.s, " + inner + ".k" + sql;
    }
}

// x (or the empty u) filtered, keeping most of its rows or a few, joined to
// b filtered too (b is then either sought key by key, its WHERE tested on the
// pairs, or its filtered rows counted per key in memory): a LEFT join turned
// inner by b's WHERE, a comma join, counts, groups and DISTINCT of x's
// columns, or b's columns shown.
std::string RowReadingBothFilteredQuery(std::mt19937& Gen) {
    const std::string d = Gen() % 8 == 0 ? "u" : "x";
    const char* drivingWhere[] = {" < 3", " <> 1", " = 2", " = 9"};
    const std::string dWhere = Gen() % 4 == 0 ? d + ".k <= 5" : d + ".v" + drivingWhere[Gen() % 4];
    const char* innerWhere[] = {"b.v < 3", "b.k <= 200", "(b.s LIKE '%1%' OR b.v IS NULL)", "b.v > 100", "b.q IS NULL"};
    const std::string link = "b.p = " + d + ".k";
    std::string from;
    switch (Gen() % 3) {
        case 0: from = d + " LEFT JOIN b ON " + link; break;
        case 1: from = d + " JOIN b ON " + link; break;
        default: from = d + ", b";
    }
    std::string where = " WHERE " + dWhere + " AND " + innerWhere[Gen() % 5];
    if (from.find(" ON ") == std::string::npos) where += " AND " + link;
    switch (Gen() % 5) {
        case 0: return "SELECT COUNT(*) FROM " + from + where;
        case 1: return "SELECT " + d + ".v, COUNT(*) FROM " + from + where + " GROUP BY " + d + ".v";
        case 2: return "SELECT DISTINCT " + d + ".s FROM " + from + where;
        case 3: return "SELECT " + d + ".p, " + d + ".k FROM " + from + where;
        default: return "SELECT " + d + ".p, b.k, b.v FROM " + from + where;
    }
}

// A join that shows nothing of its filtered inner table but its join column
// (each driving key's inner rows that the filter keeps are then counted from
// the key's run in the inner index), driven by a key range or a filter of
// its own: LEFT joins with the inner filter in ON, inner and comma joins with
// it in WHERE; NULL, repeated and unmatched keys; counts, groups of the
// driving columns, the inner join column counted, summed or shown, and
// other inner columns (with NULLs) counted and summed per key's run, one
// of them next to an aggregate the runs do not give.
std::string RowReadingCountedRunsQuery(std::mt19937& Gen) {
    const bool toB = Gen() % 2 == 0;
    const std::string d = toB ? "a" : "b";
    const std::string i = toB ? "b" : "c";
    const std::string link = toB ? "b.p = a.k" : "c.p = b.q";
    const std::string ik = i + ".p";
    const char* innerFilters[] = {".v = 2", ".v IN (1, 3)", ".s LIKE '%1%'", ".v IS NULL", ".k > 100", ".v + 1 > 2"};
    const std::string f = i + innerFilters[Gen() % 6];
    const std::string drivingWhere[] = {d + ".k <= " + std::to_string(5 + Gen() % 100), d + ".k BETWEEN 20 AND 90",
                                        d + ".k > 150", d + ".v <> 1"};
    std::string where = " WHERE " + drivingWhere[Gen() % 4];
    std::string from;
    switch (Gen() % 3) {
        case 0: from = d + " LEFT JOIN " + i + " ON " + link + " AND " + f; break;
        case 1:
            from = d + " JOIN " + i + " ON " + link;
            where += " AND " + f;
            break;
        default:
            from = d + ", " + i;
            where += " AND " + link + " AND " + f;
    }
    switch (Gen() % 7) {
        case 0: return "SELECT COUNT(*) FROM " + from + where;
        case 1: return "SELECT " + d + ".v, COUNT(*) FROM " + from + where + " GROUP BY " + d + ".v";
        case 2: return "SELECT COUNT(*), COUNT(" + ik + "), SUM(" + ik + ") FROM " + from + where;
        case 3:
            return "SELECT COUNT(*), COUNT(" + i + ".v), SUM(" + i + ".v), SUM(" + i + ".k) FROM " + from + where;
        case 4:
            return "SELECT " + d + ".v, SUM(" + i + ".v), COUNT(*), COUNT(" + i + ".q), SUM(" + i + ".v) FROM " +
                   from + where + " GROUP BY " + d + ".v";
        case 5:
            return "SELECT " + d + ".v, SUM(" + i + ".q), MAX(" + i + ".k) FROM " + from + where + " GROUP BY " + d +
                   ".v";
        default: return "SELECT " + d + ".k, " + ik + " FROM " + from + where;
    }
}

// One query over a, b and c: LEFT or inner joins (or commas), a WHERE that
// leaves a few rows of a or many, the columns of every table, a count or a DISTINCT.
std::string RowReadingQuery(std::mt19937& Gen) {
    if (Gen() % 5 == 0) return RowReadingBothFilteredQuery(Gen);
    if (Gen() % 4 == 0) return RowReadingPairQuery(Gen);
    if (Gen() % 4 == 0) return RowReadingCountedQuery(Gen);
    if (Gen() % 4 == 0) return RowReadingFilteredInnerQuery(Gen);
    if (Gen() % 4 == 0) return RowReadingFilteredDrivingQuery(Gen);
    if (Gen() % 4 == 0) return RowReadingCountedRunsQuery(Gen);
    const bool comma = Gen() % 6 == 0;
    const char* joins[] = {" LEFT JOIN ", " JOIN "};
    const char* first = joins[Gen() % 3 == 0 ? 1 : 0];
    const char* second = joins[Gen() % 3 == 0 ? 1 : 0];
    std::vector<std::string> where;
    std::string from;
    if (comma) {
        from = "a, b, c";
        where = {"b.p = a.k", "c.p = b.q"};
    } else {
        from = std::string("a") + first + "b ON b.p = a.k" + RowReadingOn('b', Gen) + second + "c ON c.p = b.q" +
               RowReadingOn('c', Gen);
    }
    switch (Gen() % 6) {
        case 0: where.push_back("a.k <= " + std::to_string(1 + Gen() % 8)); break;
        case 1: where.push_back("a.k <= " + std::to_string(100 + Gen() % 200)); break;
        case 2: where.push_back("a.v = " + std::to_string(Gen() % 5)); break;
        case 3: where.push_back("(c.v = 1 OR c.k IS NULL)"); break;
        case 4: where.push_back("b.v IS NULL"); break;
        default: break;
    }
    std::string select;
    switch (Gen() % 4) {
        case 0: select = "COUNT(*)"; break;
        case 1: select = "DISTINCT a.v, c.v, c.s"; break;
        default: select = "a.k, b.k, b.v, c.k, c.v, c.s";
    }
    std::string sql = "SELECT " + select + " FROM " + from;
    for (std::size_t i = 0; i < where.size(); ++i) sql += (i ? " AND " : " WHERE ") + where[i];
    return sql;
}

// Tables made on MEMORY and in a database file (the rows inserted in one
// transaction there), and each query's rows on both against sqlite3's (in
// any order but where Ordered says), then again with Changes made (on the
// file inside a transaction not yet committed).
void ExpectRowsBeforeAndAfterChanges(const std::vector<std::string>& Tables, const std::vector<TOracleQuery>& Queries,
                                     const std::vector<std::string>& Changes,
                                     bool (*Ordered)(const TOracleQuery&) = nullptr) {
    TMemoryEngine engine;
    vktest::TTempDir dir{"joinrows"};
    TCVXDatabase disk;
    disk.SetDatabaseName(u"joinrows");
    disk.SetDatabaseFileName((dir.Path() / "joinrows.cvx").u16string());
    disk.CreateDatabase();
    disk.Open();
    std::string script = ".nullvalue NULL\n";
    const auto both = [&](const std::string& Sql) {
        Exec(Sql);
        Exec(Sql, u"joinrows");
        script += Sql + ";\n";
    };
    for (const std::string& sql : Tables)
        if (sql.rfind("CREATE", 0) == 0) both(sql);
    disk.StartTransaction();
    for (const std::string& sql : Tables)
        if (sql.rfind("CREATE", 0) != 0) both(sql);
    disk.Commit(true);
    const auto check = [&](const char* Stage) {
        SCOPED_TRACE(Stage);
        ExpectSqlitesRowsOnBoth(script, Queries, u"joinrows",
                                [&](const TOracleQuery& Q) { return !Ordered || !Ordered(Q); });
    };
    check("committed");
    disk.StartTransaction();
    for (const std::string& sql : Changes) both(sql);
    check("changed");
    disk.Rollback();
}

// The queries on MEMORY and on a database file, with the changes applied (on
// the file inside a transaction not yet committed), against sqlite3.
TEST(JoinRowReadingRandom, ChainsAndLookupsGiveSqlitesRows) {
    std::mt19937 gen(EnvNumber("SQL_RANDOM_SEED", 20261214));
    std::vector<std::string> queries = {
        // A whole LEFT chain, and one whose first table keeps a few rows.
        "SELECT a.k, b.k, c.k, c.v FROM a LEFT JOIN b ON b.p = a.k LEFT JOIN c ON c.p = b.q",
        "SELECT a.k, b.k, c.k, c.v FROM a LEFT JOIN b ON b.p = a.k LEFT JOIN c ON c.p = b.q WHERE a.k < 4",
        "SELECT a.k, b.k, c.k FROM a LEFT JOIN b ON b.p = a.k AND b.v = 9 LEFT JOIN c ON c.p = b.q",
        "SELECT COUNT(*), COUNT(c.k) FROM a JOIN b ON b.p = a.k LEFT JOIN c ON c.p = b.q AND c.v > b.v",
        // Columns no index leads with: the inner rows are looked up by key.
        "SELECT a.k, c.k, c.s FROM a LEFT JOIN c ON c.v = a.v AND c.k < 50",
        "SELECT COUNT(*) FROM a JOIN c ON c.v = a.p",
        "SELECT a.k, b.k, b.s FROM a LEFT JOIN b ON b.v = a.k WHERE a.k < 30",
        "SELECT a.k, b.k, c.k FROM a LEFT JOIN b ON b.p = a.k LEFT JOIN c ON c.v = b.v AND c.s = 's2'",
        // One table read for its join column alone: its rows counted per key.
        "SELECT a.v, COUNT(*) FROM a JOIN b ON b.p = a.k GROUP BY a.v HAVING COUNT(*) > 3",
        "SELECT b.k, b.s, a.k FROM b JOIN a ON a.k = b.p",
        "SELECT COUNT(*) FROM a, z WHERE z.p = a.k",
        "SELECT a.k, a.v, y.k FROM a JOIN y ON y.k = a.k",
        "SELECT y.v, COUNT(*), MAX(a.k) FROM y JOIN a ON a.k = y.k GROUP BY y.v",
        // A filtered inner table met on a column no index leads with.
        "SELECT COUNT(*) FROM a LEFT JOIN c ON c.q = a.p WHERE a.k <= 150 AND c.k <= 200",
        "SELECT a.k, c.k FROM a, c WHERE c.v = a.q AND a.v = 2 AND c.s LIKE '%1%'",
        "SELECT COUNT(*) FROM a JOIN b ON b.q = a.p WHERE a.k > 20 AND b.v < 3",
        "SELECT COUNT(*) FROM a LEFT JOIN b ON b.q = a.p WHERE a.k > 20 AND (b.s LIKE '%1%' OR b.v IS NULL)",
        // A small filtered table driving b, filtered too, through b's index.
        "SELECT COUNT(*) FROM x JOIN b ON b.p = x.k WHERE x.v < 3 AND b.v < 3",
        "SELECT x.v, COUNT(*) FROM x, b WHERE b.p = x.k AND x.v <> 1 AND b.k <= 200 GROUP BY x.v",
        "SELECT COUNT(*) FROM x LEFT JOIN b ON b.p = x.k WHERE x.v = 2 AND b.q IS NULL",
        "SELECT COUNT(*) FROM x JOIN b ON b.p = x.k WHERE x.k <= 5 AND b.v < 3",
        "SELECT x.p, b.k FROM x JOIN b ON b.p = x.k WHERE x.v < 3 AND b.v < 3",
        "SELECT COUNT(*) FROM u JOIN b ON b.p = u.k WHERE u.v < 3 AND b.v < 3",
        "SELECT COUNT(*) FROM x JOIN b ON b.p = x.k WHERE x.v < 3 AND b.v > 100",
        "SELECT x.v, COUNT(*) FROM x, b WHERE x.v = 2 AND (b.s LIKE '%1%' OR b.v IS NULL) AND b.p = x.k GROUP BY x.v",
        // Groups of a join that counts a filtered inner table's rows: each
        // group's last row is placed again to be shown, the counted table
        // with it (it failed on a file where the table stood on a row its
        // filter drops: "Cannot retrieve record").
        "SELECT a.v, COUNT(*) FROM a, b WHERE a.k <= 90 AND (b.s LIKE '%1%' OR b.v IS NULL) AND b.p = a.k GROUP BY a.v",
        // A filtered driving table whose keys one pass over its stored records reads.
        "SELECT b.k, b.s, a.k FROM b JOIN a ON a.v = b.q WHERE b.k > 40 AND a.k <= 120",
        "SELECT COUNT(*), SUM(b.k) FROM b, c WHERE c.v = b.v AND (b.s LIKE '%2%' OR b.v IS NULL)",
        // A whole table LEFT JOIN a smaller one with ON parts of the inner
        // table alone: its rows failing them are left out of the lookups.
        "SELECT b.k, a.k, a.s FROM b LEFT JOIN a ON a.k = b.p AND a.v = 2",
        "SELECT DISTINCT b.v, c.v FROM b LEFT JOIN a ON a.k = b.p AND a.s LIKE '%1%' LEFT JOIN c ON c.p = a.q",
        // Two whole tables, one much the larger, both read: the smaller one's
        // rows are kept for lookups, the larger read as stored (b has an
        // index on its join column, a and y on theirs too).
        "SELECT x.p, x.s, b.k, b.s FROM x JOIN b ON b.p = x.k",
        "SELECT b.k, b.q, x.v FROM b, x WHERE x.k = b.p AND x.v <> b.v",
        "SELECT u.k, b.k FROM u JOIN b ON b.p = u.k",
        "SELECT y.v, x.s, y.k FROM x JOIN y ON y.k = x.p",
    };
    for (unsigned i = 0, count = EnvNumber("SQL_RANDOM_COUNT", 120); i < count; ++i)
        queries.push_back(RowReadingQuery(gen));
    std::vector<TOracleQuery> oracle;
    for (const std::string& q : queries) oracle.push_back({q, ""});
    ExpectRowsBeforeAndAfterChanges(RowReadingTables(), oracle,
                                    std::vector<std::string>(std::begin(kRowReadingChanges), std::end(kRowReadingChanges)));
}


// Two tables for joins driven by a key range: g, stored mostly in key order
// (repeated keys, gaps, NULL keys, a stretch stored backwards, keys the
// inner table lacks), and h, larger, met through its index on p (about six
// rows a key, runs over several leaves, NULL keys, keys g lacks).
std::vector<std::string> KeyRangeTables() {
    std::vector<std::string> script = {
        "CREATE TABLE g (id INTEGER, k INTEGER, v INTEGER, s VARCHAR(4))",
        "CREATE UNIQUE INDEX g_id ON g (id)",
        "CREATE INDEX g_k ON g (k)",
        "CREATE TABLE h (id INTEGER, p INTEGER, w INTEGER, s VARCHAR(4))",
        "CREATE INDEX h_p ON h (p)",
    };
    std::mt19937 data(41);
    std::vector<std::string> rows;
    for (int r = 1; r <= 330; ++r) {
        std::string k = std::to_string(r % 7 == 0 ? r - 1 : (r % 17 == 0 ? r + 3 : r));
        if (r % 41 == 0) k = "NULL";
        if (r == 300) k = "-5";
        rows.push_back("INSERT INTO g VALUES (" + std::to_string(r) + ", " + k + ", " + std::to_string(data() % 4) +
                       ", 's" + std::to_string(data() % 3) + "')");
    }
    std::reverse(rows.begin() + 200, rows.begin() + 225);
    script.insert(script.end(), rows.begin(), rows.end());
    for (int i = 1; i <= 2100; ++i) {
        const int p = 1 + (i * 37) % 380;
        if (p % 13 == 0) continue;
        script.push_back("INSERT INTO h VALUES (" + std::to_string(i) + ", " +
                         (i % 23 == 0 ? std::string("NULL") : std::to_string(p)) + ", " + std::to_string(data() % 3) +
                         ", " + (i % 19 == 0 ? std::string("NULL") : "'s" + std::to_string(data() % 4) + "'") + ")");
    }
    for (int i = 1; i <= 500; ++i)
        script.push_back("INSERT INTO h VALUES (" + std::to_string(3000 + i) + ", 60, " + std::to_string(i % 3) + ", 's" +
                         std::to_string(i % 4) + "')");
    return script;
}

// A two-table join driven by a key range of g (or a range and more): LEFT
// joins with h's filter in ON or in WHERE, inner and comma joins; rows,
// counts, DISTINCT, and TOP over an order (LIMIT for sqlite3).
TOracleQuery KeyRangeQuery(std::mt19937& Gen) {
    const int low = static_cast<int>(Gen() % 300) - 10;
    const std::string ranges[] = {"g.k <= " + std::to_string(low + 60), "g.k BETWEEN " + std::to_string(low) + " AND " +
                                  std::to_string(low + 90), "g.k > " + std::to_string(low),
                                  "g.k >= " + std::to_string(low) + " AND g.v <> 1", "g.k < -100"};
    const std::string driving = ranges[Gen() % 5];
    const char* innerFilters[] = {"h.w = 1", "h.s = 's2'", "(h.w = 0 OR h.s = 's3')", "h.id <= 900", "h.w IN (0, 2)",
                                  "h.s IS NULL", ""};
    const std::string inner = innerFilters[Gen() % 7];
    std::string from, where = " WHERE " + driving;
    switch (Gen() % 4) {
        case 0: from = "g LEFT JOIN h ON h.p = g.k" + (inner.empty() ? "" : " AND " + inner); break;
        case 1:
            from = "g LEFT JOIN h ON h.p = g.k";
            if (!inner.empty()) where += " AND " + inner;
            break;
        case 2:
            from = "g JOIN h ON h.p = g.k";
            if (!inner.empty()) where += " AND " + inner;
            break;
        default:
            from = "g, h";
            where += " AND h.p = g.k" + (inner.empty() ? "" : " AND " + inner);
    }
    const std::string rest = " FROM " + from + where;
    switch (Gen() % 5) {
        case 0: return {"SELECT COUNT(*), COUNT(h.id), SUM(h.w)" + rest, ""};
        case 1: return {"SELECT DISTINCT g.v, h.w" + rest, ""};
        case 2: {
            const std::string top = std::to_string(1 + Gen() % 12);
            const std::string order = " ORDER BY g.v DESC, g.id, h.id";
            return {"SELECT TOP " + top + " g.id, g.k, h.id, h.s" + rest + order,
                    "SELECT g.id, g.k, h.id, h.s" + rest + order + " LIMIT " + top};
        }
        default: return {"SELECT g.id, g.k, g.s, h.id, h.w, h.s" + rest, ""};
    }
}

TEST(JoinRowReadingRandom, KeyRangeDrivenJoinsGiveSqlitesRows) {
    std::mt19937 gen(EnvNumber("SQL_RANDOM_SEED", 20261215));
    std::vector<TOracleQuery> queries;
    for (unsigned i = 0, count = EnvNumber("SQL_RANDOM_COUNT", 60); i < count; ++i) queries.push_back(KeyRangeQuery(gen));
    const std::vector<std::string> changes = {
        "UPDATE h SET p = p + 1 WHERE id BETWEEN 100 AND 300",
        "DELETE FROM h WHERE p = 75",
        "INSERT INTO h VALUES (5000, 12, 1, 's2')",
        "INSERT INTO h VALUES (5001, 26, 2, 's1')",
        "UPDATE g SET k = NULL WHERE id BETWEEN 30 AND 35",
        "DELETE FROM g WHERE id BETWEEN 100 AND 110",
        "INSERT INTO g VALUES (900, 55, 1, 's1')",
        "INSERT INTO g VALUES (901, 12, 0, 's2')",
    };
    ExpectRowsBeforeAndAfterChanges(KeyRangeTables(), queries, changes,
                                    [](const TOracleQuery& Q) { return Q.Ours.find("ORDER BY") != std::string::npos; });
}

// The records of a table read so far (statistics of the table's data), seen
// through a table of its own kept open: all of them, or those read one by one
// (not by a walk over its stored records).
class TTableReads {
public:
    explicit TTableReads(const rtl::String& Name, const char16_t* Database = u"MEMORY") {
        FTable.SetDatabaseName(Database);
        FTable.SetInMemory(rtl::String(Database) == u"MEMORY");
        FTable.SetTableName(Name);
        FTable.Open();
    }
    ~TTableReads() { FTable.Close(); }
    std::int64_t operator()() {
        const TCVXTableData* data = Data();
        return data ? data->RecordReads : -1;
    }
    std::int64_t OneByOne() {
        const TCVXTableData* data = Data();
        return data ? data->RecordReads - data->StoredWalkReads : -1;
    }
    // Entries of index ranges the searches found one from the last.
    std::int64_t RangeSteps() {
        const TCVXTableData* data = Data();
        return data ? data->RangeEntrySteps : -1;
    }
    // Keys sought on the table's indexes.
    std::int64_t KeySearches() {
        const TCVXTableData* data = Data();
        return data ? data->IndexKeySearches : -1;
    }
    // Runs of equal keys whose record ids were listed.
    std::int64_t RunListings() {
        const TCVXTableData* data = Data();
        return data ? data->KeyRunListings : -1;
    }

private:
    const TCVXTableData* Data() {
        auto* cursor = dynamic_cast<TCVXLocalCursor*>(FTable.Handle());
        return cursor ? cursor->TableData : nullptr;
    }
    TCVXTable FTable;
};

// Each query reads at most MaxReads records of the table Reads watches, and
// all give sqlite3's rows.
void ExpectFewReads(TTableReads& Reads, const std::string& Script, const std::vector<std::string>& Queries,
                    std::int64_t MaxReads) {
    for (const std::string& sql : Queries) {
        SCOPED_TRACE(sql);
        const std::int64_t before = Reads();
        ASSERT_GE(before, 0);
        (void)OurRows(sql);
        EXPECT_LE(Reads() - before, MaxReads);
    }
    (void)ExpectSqlitesRows(Script, Queries, TOracleOrder::Sorted);
}

// A query, the most it may add to a statistic of a watched table, and its
// spelling for sqlite3 (empty: the same text).
struct TBoundedQuery {
    const char* Sql;
    std::int64_t Max;
    std::string Theirs = "";
};

// Each query adds at most its bound to Count (a statistic of the table
// watched) on the database file Database, and all give sqlite3's rows on
// MEMORY and on the file (in the order given where they are ordered).
void ExpectWithinBounds(const std::function<std::int64_t()>& Count, const std::vector<TBoundedQuery>& Cases,
                        const std::string& Script, const char16_t* Database) {
    std::vector<TOracleQuery> queries;
    for (const TBoundedQuery& c : Cases) {
        SCOPED_TRACE(c.Sql);
        const std::int64_t before = Count();
        ASSERT_GE(before, 0);
        (void)OurRows(c.Sql, Database);
        EXPECT_LE(Count() - before, c.Max);
        queries.push_back({c.Sql, c.Theirs});
    }
    ExpectSqlitesRowsOnBoth(Script, queries, Database,
                            [](const TOracleQuery& Q) { return Q.Ours.find("ORDER BY") == std::string::npos; });
}

// Each query goes to at most its bound of the records Reads watches one by
// one on the database file Database, and all give sqlite3's rows on MEMORY
// and on the file.
void ExpectFewOneByOne(TTableReads& Reads, const std::vector<TBoundedQuery>& Cases, const std::string& Script,
                       const char16_t* Database) {
    ExpectWithinBounds([&] { return Reads.OneByOne(); }, Cases, Script, Database);
}

// A LEFT join whose driving rows are mostly NULL keys: those rows meet no
// inner row and read none (the inner table used to go back to its first row
// for each of them). The driving table is filtered, so its rows are sorted
// by the key apart and merged with the inner table's index.
TEST(JoinRowReading, NullDrivingKeysReadNoInnerRecord) {
    TMemoryEngine engine;
    TSharedSetup both;
    both("CREATE TABLE d (k INTEGER, p INTEGER, v INTEGER)");
    both("CREATE TABLE e (k INTEGER, v INTEGER)");
    both("CREATE UNIQUE INDEX e_k ON e (k)");
    for (int i = 1; i <= 1500; ++i)
        both("INSERT INTO d VALUES (" + std::to_string(i) + ", " +
             (i % 10 == 0 ? std::to_string(i / 10) : std::string("NULL")) + ", " + std::to_string(i % 4) + ")");
    for (int i = 1; i <= 100; ++i) both("INSERT INTO e VALUES (" + std::to_string(i) + ", " + std::to_string(i % 3) + ")");
    TTableReads reads(u"e");
    struct TCase {
        const char* Sql;
        std::int64_t MaxReads;  // e's rows, each read a few times at most, and a little slack
    };
    const TCase cases[] = {
        {"SELECT d.k, e.k, e.v FROM d LEFT JOIN e ON e.k = d.p WHERE d.v < 3", 300},
        {"SELECT d.k, e.v FROM d LEFT JOIN e ON e.k = d.p AND e.v = 1 WHERE d.v <> 2", 300},
        {"SELECT COUNT(*) FROM d JOIN e ON e.k = d.p WHERE d.v < 3", 300},
    };
    std::vector<std::string> queries;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::int64_t before = reads();
        ASSERT_GE(before, 0);
        (void)OurRows(c.Sql);
        EXPECT_LE(reads() - before, c.MaxReads);
        queries.push_back(c.Sql);
    }
    (void)ExpectSqlitesRows(both.Script, queries, TOracleOrder::Sorted);
}

// An inner join that shows nothing of e but its join column counts e's rows
// per key from e's index alone: no record of e is read (stepping through the
// index read all 600 of them, six per key of d).
TEST(JoinRowReading, CountedInnerRowsAreNotRead) {
    TMemoryEngine engine;
    TSharedSetup both;
    both("CREATE TABLE d (k INTEGER, v INTEGER)");
    both("CREATE UNIQUE INDEX d_k ON d (k)");
    both("CREATE TABLE e (k INTEGER, p INTEGER, w INTEGER)");
    both("CREATE INDEX e_p ON e (p)");
    for (int i = 1; i <= 100; ++i) both("INSERT INTO d VALUES (" + std::to_string(i) + ", " + std::to_string(i % 7) + ")");
    for (int i = 1; i <= 600; ++i)
        both("INSERT INTO e VALUES (" + std::to_string(i) + ", " + std::to_string(1 + (i * 37) % 110) + ", " +
             std::to_string(i % 5) + ")");
    TTableReads reads(u"e");
    ExpectFewReads(reads, both.Script,
                   {
                       "SELECT d.v, COUNT(*) FROM d JOIN e ON e.p = d.k GROUP BY d.v HAVING COUNT(*) > 20",
                       "SELECT d.k, e.p FROM d JOIN e ON e.p = d.k",
                       "SELECT DISTINCT d.v FROM d, e WHERE e.p = d.k",
                   },
                   10);
}

// A filtered table counted against a filtered driving table whose filter
// keeps most of its rows, with few keys each repeated: e's filtered rows are
// counted per key in a pass over e (seeking each driving row's key in e's
// index read its run of 50 rows again for every one of the 75 kept rows of d).
TEST(JoinRowReading, AFilteredInnerTableCountedForManyDrivingRowsIsNotReadPerDrivingRow) {
    TMemoryEngine engine;
    TSharedSetup both;
    both("CREATE TABLE d (k INTEGER, v INTEGER)");
    both("CREATE TABLE e (k INTEGER, p INTEGER, w INTEGER)");
    both("CREATE INDEX e_p ON e (p)");
    for (int i = 1; i <= 100; ++i)
        both("INSERT INTO d VALUES (" + (i % 23 == 0 ? std::string("NULL") : std::to_string(1 + i % 10)) + ", " +
             std::to_string(i % 4) + ")");
    for (int i = 1; i <= 600; ++i)
        both("INSERT INTO e VALUES (" + std::to_string(i) + ", " +
             (i % 31 == 0 ? std::string("NULL") : std::to_string(1 + i % 12)) + ", " + std::to_string(i % 3) + ")");
    TTableReads reads(u"e");
    // e's 600 rows for its keys and its kept rows counted, at most twice over
    // (the seeks read about 3,500).
    ExpectFewReads(reads, both.Script,
                   {
                       "SELECT COUNT(*) FROM d JOIN e ON e.p = d.k WHERE d.v < 3 AND e.w = 1",
                       "SELECT COUNT(*) FROM d, e WHERE e.p = d.k AND d.v <> 1 AND e.w IN (0, 2)",
                       "SELECT COUNT(*) FROM d LEFT JOIN e ON e.p = d.k WHERE d.v < 3 AND e.k <= 400",
                       "SELECT d.v, COUNT(*) FROM d JOIN e ON e.p = d.k WHERE d.v < 3 AND e.w = 2 GROUP BY d.v",
                   },
                   1250);
}

// An inner join that looks up the rows of a filtered table by a column no
// index leads with, driven by a filtered table whose view holds much of it:
// the driving keys are read in one pass over its stored records, its WHERE
// judged there, and only the driving rows whose key the inner table holds
// are gone to (each of the 600 or so rows of the view used to be, one by one).
class JoinFilteredDrivingRows : public TMemoryAndDisk {
protected:
    JoinFilteredDrivingRows() : TMemoryAndDisk(u"drivingrows", "drivingrows") {}
};

TEST_F(JoinFilteredDrivingRows, OnlyMatchedDrivingRowsAreGoneTo) {
    Both("CREATE TABLE d (k INTEGER, p INTEGER, v INTEGER, s VARCHAR(6))");
    Both("CREATE UNIQUE INDEX d_k ON d (k)");
    Both("CREATE TABLE e (q INTEGER, w INTEGER)");
    // One d row in 20 names an e row (repeated keys, keys out of order); the
    // others name none or are NULL.
    for (int i = 1; i <= 1000; ++i)
        Both("INSERT INTO d VALUES (" + std::to_string(i) + ", " +
             (i % 20 == 0 ? std::to_string(1 + (i * 7) % 40) : i % 7 == 0 ? std::string("NULL") : std::to_string(500 + i)) +
             ", " + std::to_string(i % 4) + ", 's" + std::to_string(i % 9) + "')");
    for (int i = 1; i <= 60; ++i) Both("INSERT INTO e VALUES (" + std::to_string(i) + ", " + std::to_string(i % 3) + ")");
    Commit();
    TTableReads reads(u"d", FName);
    // d's rows gone to: the ~30 matched ones, and a little slack.
    ExpectFewOneByOne(reads,
                      {
                          // An index range, a test the stored bytes settle, one they do not.
                          {"SELECT d.k, e.w FROM d JOIN e ON e.q = d.p WHERE d.k <= 600 AND e.w <> 2", 60},
                          {"SELECT d.k, d.s, e.w FROM d, e WHERE e.q = d.p AND d.v < 3 AND e.q <= 50", 60},
                          {"SELECT COUNT(*), SUM(e.w) FROM d JOIN e ON e.q = d.p WHERE (d.s LIKE '%1%' OR d.v = 0) "
                           "AND e.w > 0",
                           60},
                          {"SELECT DISTINCT d.v, e.w FROM d JOIN e ON e.q = d.p WHERE d.k > 100 AND d.v <> 1 AND e.w < 2",
                           60},
                      },
                      FShared.Script, FName);
}

// The view of a filtered table that is an index range, counted to choose
// which input drives the join (its bitmap built), takes the range's record
// ids from the index's leaves: no entry is found from the last one by a step
// of the index (each of the view's rows was), and the records are read only
// where a test is left for them.
TEST_F(JoinFilteredDrivingRows, RangeViewsAreMarkedFromTheIndexLeaves) {
    Both("CREATE TABLE d (k INTEGER, p INTEGER, v INTEGER)");
    Both("CREATE INDEX d_k ON d (k)");
    Both("CREATE TABLE e (q INTEGER, w INTEGER)");
    // Keys out of record order, some repeated, a few NULL ones (outside every range below).
    for (int i = 1; i <= 900; ++i)
        Both("INSERT INTO d VALUES (" + (i % 50 == 0 ? std::string("NULL") : std::to_string((i * 37) % 700)) + ", " +
             (i % 3 == 0 ? std::to_string(1 + i % 40) : std::string("NULL")) + ", " + std::to_string(i % 4) + ")");
    for (int i = 1; i <= 60; ++i) Both("INSERT INTO e VALUES (" + std::to_string(i) + ", " + std::to_string(i % 3) + ")");
    Commit();
    TTableReads reads(u"d", FName);
    const std::vector<std::string> cases = {
        "SELECT d.k, e.w FROM d JOIN e ON e.q = d.p WHERE d.k <= 150 AND e.w <> 2",
        "SELECT COUNT(*), SUM(e.w) FROM d, e WHERE e.q = d.p AND d.k BETWEEN 200 AND 340 AND d.v < 3",
        "SELECT DISTINCT d.v, e.w FROM d JOIN e ON e.q = d.p WHERE d.k > 560 AND e.w < 2",
        "SELECT d.v, COUNT(*) FROM d LEFT JOIN e ON e.q = d.p WHERE d.k < 120 GROUP BY d.v",
        "SELECT d.k, e.w FROM d JOIN e ON e.q = d.p WHERE d.k < 0 AND e.w = 1",
    };
    for (const std::string& sql : cases) {
        SCOPED_TRACE(sql);
        const std::int64_t before = reads.RangeSteps();
        ASSERT_GE(before, 0);
        (void)OurRows(sql, FName);
        EXPECT_EQ(reads.RangeSteps() - before, 0);
    }
    std::vector<TOracleQuery> queries;
    for (const std::string& q : cases) queries.push_back({q, ""});
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return true; });
}


// A join only counted, driven by a range of a small table's ids and looked
// up in a much larger table's index on its join column: the driving keys
// are read from the range's marked records by their ids (each driving row
// was stepped to and converted), the index counts only those keys, and the
// rows after the first with a partner are summed from the kept keys. Driving
// keys NULL, repeated, held by no inner row (the range's first row among
// them), below and above the inner keys; inner runs of none, one and many;
// a unique inner index; and, beside them, joins that read the driving rows
// one by one (LEFT, a range too wide, an inner filter); then again
// with both tables changed in an open transaction, and once it is taken back.
TEST_F(JoinFilteredDrivingRows, CountedJoinsOverARangeReadTheDrivingKeysFromTheMarkedRecords) {
    Both("CREATE TABLE d (id INTEGER, k INTEGER, v INTEGER)");
    Both("CREATE UNIQUE INDEX d_id ON d (id)");
    Both("CREATE TABLE e (id INTEGER, code INTEGER, w INTEGER)");
    Both("CREATE INDEX e_code ON e (code)");
    Both("CREATE TABLE u (code INTEGER, w INTEGER)");
    Both("CREATE UNIQUE INDEX u_code ON u (code)");
    const auto drivingKey = [](int Id) -> std::string {
        if (Id % 13 == 0) return "NULL";
        if (Id % 10 == 1) return "5000";  // no inner row: every range below starts on one
        if (Id % 17 == 0) return "-3";
        return std::to_string((Id * 7) % 300);
    };
    for (int id = 1; id <= 2000; ++id)
        Both("INSERT INTO d VALUES (" + std::to_string(id) + ", " + drivingKey(id) + ", " + std::to_string(id % 4) + ")");
    // e: code c holds c % 5 rows (none for multiples of 5), 40 for code 7, some NULL codes.
    int eid = 0;
    for (int code = 0; code < 300; ++code)
        for (int n = 0; n < (code == 7 ? 40 : code % 5); ++n)
            Both("INSERT INTO e VALUES (" + std::to_string(++eid) + ", " + std::to_string(code) + ", " +
                 std::to_string(eid % 3) + ")");
    for (int n = 0; n < 100; ++n)
        Both("INSERT INTO e VALUES (" + std::to_string(++eid) + ", " + (n % 9 == 0 ? std::string("NULL") : "400") + ", 0)");
    for (int code = 0; code < 300; code += 2) Both("INSERT INTO u VALUES (" + std::to_string(code) + ", 1)");
    for (int code = 1000; code < 1500; ++code) Both("INSERT INTO u VALUES (" + std::to_string(code) + ", 2)");
    Commit();
    struct TCase {
        const char* Sql;
        // The driving keys read from the marked records (on disk; MEMORY's
        // answers are compared alone).
        bool KeysFromMarks;
    };
    const TCase cases[] = {
        {"SELECT COUNT(*) FROM d JOIN e ON e.code = d.k WHERE d.id BETWEEN 101 AND 200", true},
        {"SELECT COUNT(*) FROM e JOIN d ON d.k = e.code WHERE d.id BETWEEN 1 AND 60", false},
        {"SELECT COUNT(*) FROM d JOIN e ON e.code = d.k WHERE d.id BETWEEN 1991 AND 2200", true},
        {"SELECT COUNT(*) FROM d JOIN e ON e.code = d.k WHERE d.id BETWEEN 3000 AND 4000", true},
        {"SELECT COUNT(*) FROM d JOIN u ON u.code = d.k WHERE d.id BETWEEN 301 AND 450", true},
        {"SELECT COUNT(*) FROM d JOIN e ON e.code = d.k WHERE d.id BETWEEN 101 AND 200 AND d.v <> 2", true},
        {"SELECT COUNT(*) FROM d LEFT JOIN e ON e.code = d.k WHERE d.id BETWEEN 101 AND 200", false},
        {"SELECT COUNT(*) FROM d JOIN e ON e.code = d.k WHERE d.id <= 1800", false},
        // (Its driving keys are read for the keys wanted, its rows then gone to.)
        {"SELECT d.id, e.code FROM d JOIN e ON e.code = d.k WHERE d.id BETWEEN 101 AND 160", true},
        {"SELECT COUNT(*) FROM d JOIN e ON e.code = d.k WHERE d.id BETWEEN 101 AND 200 AND e.w = 1", false},
    };
    std::vector<TOracleQuery> queries;
    for (const TCase& c : cases) queries.push_back({c.Sql, ""});
    const auto check = [&](const char16_t* Db, const std::string& Script, const char* When) {
        const std::vector<std::vector<std::string>> theirs = SqliteRowsFor(Script, queries);
        ASSERT_EQ(theirs.size(), queries.size());
        for (std::size_t i = 0; i < queries.size(); ++i) {
            SCOPED_TRACE(std::string(When) + ": " + cases[i].Sql);
            const std::uint64_t before = TCVXAOJoin::DrivingKeysReadFromStoredRecords;
            std::vector<std::string> ours = OurRows(cases[i].Sql, Db), expected = theirs[i];
            if (Db == FName)
                EXPECT_EQ(TCVXAOJoin::DrivingKeysReadFromStoredRecords - before, cases[i].KeysFromMarks ? 1u : 0u);
            std::sort(ours.begin(), ours.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(ours, expected);
        }
    };
    check(u"MEMORY", FShared.Script, "MEMORY");
    check(FName, FShared.Script, "disk");
    // Driving keys moved in and out of the ranges' partners, the first row's
    // among them; an inner run taken away, another grown.
    const std::string change = "UPDATE d SET k = 7 WHERE id IN (101, 120, 133, 302);\n"
                               "UPDATE d SET k = NULL WHERE id BETWEEN 150 AND 160;\n"
                               "DELETE FROM d WHERE id BETWEEN 170 AND 175;\n"
                               "INSERT INTO d VALUES (172, 4, 0);\n"
                               "DELETE FROM e WHERE code = 14;\n"
                               "DELETE FROM e WHERE code = 7 AND id > 30;\n"
                               "INSERT INTO e VALUES (9001, 5, 1), (9002, 5, 2), (9003, 299, 1);\n"
                               "DELETE FROM u WHERE code BETWEEN 40 AND 80;\n";
    FDisk.StartTransaction();
    for (const std::string& line : Lines(change))
        if (!line.empty()) Exec(line.substr(0, line.size() - 1), FName);
    check(FName, FShared.Script + change, "changed in the transaction");
    FDisk.Rollback();
    check(FName, FShared.Script, "taken back");
}

// A join that shows nothing of its filtered inner table but its join column,
// driven by a key range whose rows come three to a key: each driving key's
// inner rows that the filter keeps are counted from the key's run in the
// inner index, every record of the run read once, whatever the number of
// driving rows with that key (each of them went through the run again, and
// a run longer than a leaf is listed too). A LEFT join's key that counts
// none gives its row of NULLs; the inner join column shows NULL there and
// the key elsewhere. Counts and sums of another inner column (some NULL)
// are taken from the run as it is counted too (each driving row went
// through the run to read them).
TEST_F(JoinFilteredDrivingRows, FilteredInnerRunsAreCountedOncePerKey) {
    Both("CREATE TABLE d (k INTEGER, v INTEGER)");
    Both("CREATE INDEX d_k ON d (k)");
    Both("CREATE TABLE e (p INTEGER, w INTEGER, s VARCHAR(4))");
    Both("CREATE INDEX e_p ON e (p)");
    for (int i = 1; i <= 600; ++i)
        Both("INSERT INTO d VALUES (" + (i % 50 == 0 ? std::string("NULL") : std::to_string(1 + (i - 1) / 3)) + ", " +
             std::to_string(i % 4) + ")");
    int inRange = 0;  // e's rows whose key a driving row of the range below has
    for (int i = 1; i <= 1200; ++i) {
        const int p = 1 + (i * 7) % 250;
        if (i % 37 != 0 && p <= 60 && p % 4 != 0) ++inRange;
        Both("INSERT INTO e VALUES (" + (i % 37 == 0 ? std::string("NULL") : std::to_string(p)) + ", " +
             (i % 11 == 0 ? std::string("NULL") : std::to_string(i % 3)) + ", 's" + std::to_string(i % 5) + "')");
    }
    // One key's run reaches over several leaves of e_p.
    for (int i = 1; i <= 700; ++i) {
        ++inRange;
        Both("INSERT INTO e VALUES (7, " + std::to_string(i % 3) + ", 's" + std::to_string(i % 4) + "')");
    }
    // Keys that are multiples of 4 have no driving row.
    Both("DELETE FROM d WHERE k - (k / 4) * 4 = 0");
    Commit();
    TTableReads reads(u"e", FName);
    struct TCase {
        const char* Sql;
        int MaxReads;  // the run records, each once, a little slack, and where e.p is shown the first row of each key
    };
    const TCase counted[] = {
        {"SELECT COUNT(*) FROM d LEFT JOIN e ON e.p = d.k AND e.w = 1 WHERE d.k <= 60", inRange + 30},
        {"SELECT COUNT(*) FROM d LEFT JOIN e ON e.p = d.k AND e.s LIKE '%3%' AND e.w <> 0 WHERE d.k <= 60 AND d.v <> 2",
         inRange + 30},
        {"SELECT d.v, COUNT(*), COUNT(e.p), SUM(e.p) FROM d LEFT JOIN e ON e.p = d.k AND e.s IN ('s1', 's3') "
         "WHERE d.k <= 60 GROUP BY d.v",
         inRange + 4 * 60},
        {"SELECT d.v, COUNT(*), COUNT(e.w), SUM(e.w) FROM d LEFT JOIN e ON e.p = d.k AND e.s IN ('s1', 's3') "
         "WHERE d.k <= 60 GROUP BY d.v",
         inRange + 60},
        {"SELECT SUM(e.w), COUNT(*), SUM(e.p), COUNT(e.w) FROM d LEFT JOIN e ON e.p = d.k AND e.w <> 1 "
         "WHERE d.k <= 60",
         inRange + 60},
    };
    std::vector<std::string> cases;
    for (const TCase& c : counted) {
        SCOPED_TRACE(c.Sql);
        const std::int64_t before = reads();
        ASSERT_GE(before, 0);
        (void)OurRows(c.Sql, FName);
        EXPECT_LE(reads() - before, c.MaxReads);
        cases.push_back(c.Sql);
    }
    // The inner join's counts, and the rows of a comma join, against sqlite3 alone.
    cases.push_back("SELECT COUNT(*) FROM d JOIN e ON e.p = d.k WHERE d.k <= 60 AND e.w IN (0, 2)");
    cases.push_back("SELECT d.k, d.v, e.p FROM d, e WHERE e.p = d.k AND d.k BETWEEN 5 AND 60 AND e.w = 1 AND e.s <> 's2'");
    cases.push_back("SELECT SUM(e.w), COUNT(*), SUM(e.p) FROM d JOIN e ON e.p = d.k WHERE d.k <= 60 AND e.s <> 's2'");
    cases.push_back("SELECT d.v, SUM(e.w), COUNT(e.w) FROM d, e WHERE e.p = d.k AND d.k BETWEEN 2 AND 60 "
                    "AND e.w IS NOT NULL AND e.s LIKE '%1%' GROUP BY d.v");
    std::vector<TOracleQuery> queries;
    for (const std::string& q : cases) queries.push_back({q, ""});
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return true; });
}

// The counted runs of an inner join column of every integer width and sign,
// driven by whole-number keys three to a key: the key goes into the index
// search in the column's own width, so keys inside the column's range (its
// least and greatest values among them) count their rows, each run's records
// read about once, and keys just past either end count none.
TEST_F(JoinFilteredDrivingRows, CountedRunsSeekKeysOfEveryIntegerType) {
    struct TType {
        const char* Name;
        long long Low, High;
    };
    const TType types[] = {{"SHORTINT", -128, 127},     {"SMALLINT", -32768, 32767}, {"INTEGER", -2147483647 - 1, 2147483647},
                           {"LARGEINT", -70000, 4294967296LL}, {"BYTE", 0, 255},           {"WORD", 0, 65535},
                           {"CARDINAL", 0, 4294967295LL}};
    // The tables first: the inserts below run in one transaction.
    Both("CREATE TABLE d (k INTEGER, v INTEGER)");
    Both("CREATE INDEX d_k ON d (k)");
    for (const TType& t : types) {
        const std::string name = std::string("e_") + t.Name;
        Both("CREATE TABLE " + name + " (p " + t.Name + ", w INTEGER)");
        Both("CREATE INDEX " + name + "_p ON " + name + " (p)");
    }
    // Keys around the ends of every type's range, three rows to a key, in key order.
    std::vector<long long> keys;
    for (const long long edge : {-32768LL, -128LL, 0LL, 127LL, 255LL, 32767LL, 65535LL})
        for (long long k = edge - 4; k <= edge + 4; ++k) keys.push_back(k);
    for (long long k = 5; k < 35; ++k) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    int row = 0;
    for (const long long k : keys)
        for (int copy = 0; copy < 3; ++copy)
            Both("INSERT INTO d VALUES (" + std::to_string(k) + ", " + std::to_string(row++ % 3) + ")");
    // Rows no inner key meets, which the driving range leaves out.
    for (int i = 0; i < 300; ++i) Both("INSERT INTO d VALUES (" + std::to_string(100000 + i) + ", 9)");
    std::vector<std::pair<std::string, int>> tables;  // name, rows
    for (const TType& t : types) {
        const std::string name = std::string("e_") + t.Name;
        int rows = 0;
        const auto add = [&](const std::string& p) {
            Both("INSERT INTO " + name + " VALUES (" + p + ", " + std::to_string(rows % 3) + ")");
            ++rows;
        };
        // Every key of the type's range among the driving ones, eight rows to a key, some NULL.
        std::vector<long long> own;
        for (const long long k : keys)
            if (k >= t.Low && k <= t.High) own.push_back(k);
        for (int i = 0; i < 8 * static_cast<int>(own.size()); ++i)
            add(i % 29 == 0 ? std::string("NULL") : std::to_string(own[static_cast<std::size_t>(i * 7) % own.size()]));
        tables.push_back({name, rows});
    }
    Commit();
    std::vector<std::string> cases;
    for (const auto& [name, rows] : tables) {
        TTableReads reads(rtl::Utf8ToUtf16(name), FName);
        const std::string counted = "SELECT COUNT(*) FROM d JOIN " + name + " e ON e.p = d.k WHERE d.k < 100000 AND e.w = 1";
        SCOPED_TRACE(counted);
        const std::int64_t before = reads();
        ASSERT_GE(before, 0);
        (void)OurRows(counted, FName);
        // The runs' records about once each (a driving row that read its
        // key's run again would read most of them three times).
        EXPECT_LE(reads() - before, 2 * rows);
        cases.push_back(counted);
        cases.push_back("SELECT d.k, COUNT(*) FROM d LEFT JOIN " + name +
                        " e ON e.p = d.k AND e.w <> 2 WHERE d.k < 100000 GROUP BY d.k");
        cases.push_back("SELECT d.v, COUNT(*), SUM(e.p) FROM d JOIN " + name +
                        " e ON e.p = d.k WHERE d.k < 100000 AND e.w IN (0, 2) GROUP BY d.v");
    }
    std::vector<TOracleQuery> queries;
    for (const std::string& q : cases) queries.push_back({q, ""});
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return true; });
}

// A join driven by a key range of a table stored in key order, whose inner
// rows are read through the inner table's index on the join column: a
// driving key that follows the last one goes on from where the inner index
// stands (the row that ended the last run, or the row after a run whose
// length the index told), so the keys are sought a few times in all, not
// once per driving row (each of the 150 driving rows sought its key).
// Where the driving keys leave gaps, or come back down, they are sought.
TEST_F(JoinFilteredDrivingRows, RisingDrivingKeysGoOnThroughTheInnerIndex) {
    Both("CREATE TABLE d (k INTEGER, v INTEGER)");
    Both("CREATE UNIQUE INDEX d_k ON d (k)");
    Both("CREATE TABLE e (id INTEGER, p INTEGER, w INTEGER, s VARCHAR(4))");
    Both("CREATE INDEX e_p ON e (p)");
    for (int i = 1; i <= 400; ++i) Both("INSERT INTO d VALUES (" + std::to_string(i) + ", " + std::to_string(i % 3) + ")");
    // About five rows a key over 1..450 (every key of d has some), NULL keys, and a run over several leaves.
    for (int i = 1; i <= 2300; ++i)
        Both("INSERT INTO e VALUES (" + std::to_string(i) + ", " +
             (i % 29 == 0 ? std::string("NULL") : std::to_string(1 + (i * 37) % 450)) + ", " + std::to_string(i % 3) +
             ", 's" + std::to_string(i % 4) + "')");
    for (int i = 1; i <= 600; ++i) Both("INSERT INTO e VALUES (" + std::to_string(3000 + i) + ", 90, " + std::to_string(i % 3) + ", 's1')");
    Commit();
    TTableReads reads(u"e", FName);
    ExpectWithinBounds(
        [&] { return reads.KeySearches(); },
        {
            {"SELECT d.k, e.id, e.w FROM d LEFT JOIN e ON e.p = d.k AND e.w = 1 WHERE d.k <= 150", 10},
            {"SELECT d.k, e.id FROM d LEFT JOIN e ON e.p = d.k WHERE d.k BETWEEN 41 AND 190 AND e.s = 's2'", 10},
            {"SELECT d.v, e.id, e.s FROM d, e WHERE e.p = d.k AND d.k > 250 AND (e.w = 0 OR e.s = 's3')", 10},
            {"SELECT TOP 7 d.k, e.id FROM d JOIN e ON e.p = d.k WHERE d.k <= 150 ORDER BY d.v DESC, d.k, e.id", 10,
             "SELECT d.k, e.id FROM d JOIN e ON e.p = d.k WHERE d.k <= 150 ORDER BY d.v DESC, d.k, e.id LIMIT 7"},
            {"SELECT DISTINCT d.v, e.w FROM d LEFT JOIN e ON e.p = d.k WHERE d.k <= 150 AND e.id <= 900", 10},
            // Every third key: each sought, as before.
            {"SELECT d.k, e.id FROM d JOIN e ON e.p = d.k AND e.w = 2 WHERE d.k <= 150 AND d.v = 0", 50},
        },
        FShared.Script, FName);
}

// A join driven by a filtered table read as stored, its keys in no order
// (repeated one after another, NULL, naming no inner row), whose inner rows
// are read through the inner table's index on the join column: each driving
// key's run is listed by record id, and every row of it gone to by its id,
// so no key is sought on the inner table (each driving row sought its key
// and stepped through the index to the rest of its run); a repeated key
// lists its run once. A run over several leaves, inner filters in WHERE and
// in ON (a LEFT join's rows of NULLs), DISTINCT of the driving columns, TOP
// over an order; committed and with changes not yet committed.
TEST_F(JoinFilteredDrivingRows, ScatteredDrivingKeysGoToTheirInnerRowsByRecordId) {
    Both("CREATE TABLE d (id INTEGER, k INTEGER, v INTEGER, s VARCHAR(4))");
    Both("CREATE TABLE e (id INTEGER, p INTEGER, w INTEGER, s VARCHAR(4))");
    Both("CREATE INDEX e_p ON e (p)");
    for (int i = 1; i <= 300; ++i) {
        // Pairs of rows share a key; the keys come in no order.
        const int k = 1 + ((i / 2) * 89) % 420;
        Both("INSERT INTO d VALUES (" + std::to_string(i) + ", " + (i % 23 == 0 ? std::string("NULL") : std::to_string(k)) +
             ", " + std::to_string(i % 4) + ", 's" + std::to_string(i % 3) + "')");
    }
    // About five rows a key over 1..400 (keys above name no row), NULL keys, and a run over several leaves.
    for (int i = 1; i <= 2000; ++i)
        Both("INSERT INTO e VALUES (" + std::to_string(i) + ", " +
             (i % 31 == 0 ? std::string("NULL") : std::to_string(1 + (i * 37) % 400)) + ", " + std::to_string(i % 3) +
             ", " + (i % 13 == 0 ? std::string("NULL") : "'s" + std::to_string(i % 4) + "'") + ")");
    for (int i = 1; i <= 700; ++i) Both("INSERT INTO e VALUES (" + std::to_string(3000 + i) + ", 90, " + std::to_string(i % 3) + ", 's1')");
    Both("UPDATE d SET k = 90 WHERE id IN (40, 41, 150)");
    Commit();
    const std::vector<TBoundedQuery> cases = {
        {"SELECT d.id, d.k, e.id, e.w FROM d JOIN e ON e.p = d.k WHERE d.v <> 2", 0},
        {"SELECT d.id, e.id, e.s FROM d LEFT JOIN e ON e.p = d.k AND e.w = 1 WHERE d.v < 3", 0},
        {"SELECT d.id, e.id, e.s FROM d LEFT JOIN e ON e.p = d.k WHERE d.s = 's1' AND (e.w = 0 OR e.s IS NULL)", 0},
        {"SELECT d.s, e.id FROM d, e WHERE e.p = d.k AND d.v = 1 AND e.s IN ('s1', 's2')", 0},
        {"SELECT DISTINCT d.v, d.k FROM d JOIN e ON e.p = d.k WHERE d.v > 0 AND e.w = 2", 0},
        {"SELECT DISTINCT d.v FROM d LEFT JOIN e ON e.p = d.k AND e.s = 's3' WHERE d.id > 20", 0},
        {"SELECT TOP 9 d.id, e.id FROM d JOIN e ON e.p = d.k WHERE d.v <> 0 ORDER BY e.w DESC, d.id, e.id", 0,
         "SELECT d.id, e.id FROM d JOIN e ON e.p = d.k WHERE d.v <> 0 ORDER BY e.w DESC, d.id, e.id LIMIT 9"},
    };
    TTableReads reads(u"e", FName);
    ExpectWithinBounds([&] { return reads.KeySearches(); }, cases, FShared.Script, FName);
    // Each run listed once for the rows of a key that follow one another.
    const std::int64_t before = reads.RunListings();
    ASSERT_GE(before, 0);
    (void)OurRows("SELECT d.id, e.id FROM d JOIN e ON e.p = d.k WHERE d.v <> 2", FName);
    EXPECT_GT(reads.RunListings() - before, 100);
    EXPECT_LE(reads.RunListings() - before, 160);
    // Changes not yet committed on the file: rows added to a run, runs
    // emptied and moved, a key made NULL.
    Both("INSERT INTO e VALUES (9000, 90, 1, 's2')");
    Both("INSERT INTO e VALUES (9001, 5, 0, 's0')");
    Both("INSERT INTO d VALUES (9002, 5, 1, 's1')");
    Both("DELETE FROM e WHERE p BETWEEN 100 AND 140");
    Both("UPDATE e SET p = p + 1 WHERE id BETWEEN 500 AND 700");
    Both("UPDATE d SET k = NULL WHERE id BETWEEN 60 AND 70");
    ExpectWithinBounds([&] { return reads.KeySearches(); }, cases, FShared.Script, FName);
}

// An inner table whose only index on the join column orders it descending:
// each driving key's run is listed or counted through that index all the
// same (its equal entries lie together), so only the partners' records are
// read, where the inner table used to be indexed whole in ascending order
// first. Scattered and rising keys (the latter looked for near the last
// one's leaf), an inner filter, LEFT joins, counts, a whole table listed
// first in FROM against a filtered one, and changes not yet committed.
TEST_F(JoinFilteredDrivingRows, AnIndexDescendingOnTheInnerKeyListsItsRuns) {
    Both("CREATE TABLE d (id INTEGER, k INTEGER, v INTEGER, s VARCHAR(4))");
    Both("CREATE TABLE e (id INTEGER, p INTEGER, w INTEGER)");
    Both("CREATE INDEX e_p ON e (p DESC)");
    Both("CREATE UNIQUE INDEX e_id ON e (id)");
    for (int i = 1; i <= 300; ++i) {
        const int k = i <= 150 ? 1 + ((i / 2) * 89) % 420 : i;  // scattered, then rising
        Both("INSERT INTO d VALUES (" + std::to_string(i) + ", " + (i % 23 == 0 ? std::string("NULL") : std::to_string(k)) +
             ", " + std::to_string(i % 4) + ", 's" + std::to_string(i % 3) + "')");
    }
    for (int i = 1; i <= 2000; ++i)
        Both("INSERT INTO e VALUES (" + std::to_string(i) + ", " +
             (i % 31 == 0 ? std::string("NULL") : std::to_string(1 + (i * 37) % 400)) + ", " + std::to_string(i % 3) + ")");
    for (int i = 1; i <= 400; ++i) Both("INSERT INTO e VALUES (" + std::to_string(3000 + i) + ", 90, " + std::to_string(i % 3) + ")");
    Both("UPDATE d SET k = 90 WHERE id IN (40, 41)");
    Commit();
    // Partners: about five rows a key, 400 for key 90 (d.id 3, 40 and 41).
    const std::vector<TBoundedQuery> cases = {
        {"SELECT d.id, e.id, e.w FROM d JOIN e ON e.p = d.k WHERE d.id BETWEEN 10 AND 30", 150},
        {"SELECT d.id, e.id FROM d JOIN e ON e.p = d.k WHERE d.id BETWEEN 35 AND 45 AND e.w = 1", 900},
        {"SELECT COUNT(*) FROM d JOIN e ON e.p = d.k WHERE d.id < 25 AND e.w <> 2", 600},
        {"SELECT d.id, e.id FROM d LEFT JOIN e ON e.p = d.k AND e.w <> 2 WHERE d.id BETWEEN 50 AND 70", 150},
        {"SELECT d.s, e.w FROM e, d WHERE e.p = d.k AND d.id IN (3, 46, 150, 299)", 450},
        {"SELECT d.k, e.id FROM d JOIN e ON e.p = d.k WHERE d.id BETWEEN 200 AND 260", 400},
        {"SELECT TOP 6 d.id, e.id FROM d JOIN e ON e.p = d.k WHERE d.id < 40 ORDER BY e.id DESC, d.id", 1100,
         "SELECT d.id, e.id FROM d JOIN e ON e.p = d.k WHERE d.id < 40 ORDER BY e.id DESC, d.id LIMIT 6"},
        // Many driving rows against an inner filter its own index keeps to a
        // row: that row's key is looked up, no driving row lists a run.
        {"SELECT d.id, e.w FROM d JOIN e ON e.p = d.k WHERE d.id > 5 AND e.id = 1234", 20},
    };
    TTableReads reads(u"e", FName);
    ExpectWithinBounds([&] { return reads(); }, cases, FShared.Script, FName);
    Both("INSERT INTO e VALUES (9000, 90, 1)");
    Both("INSERT INTO e VALUES (9001, 205, 0)");
    Both("DELETE FROM e WHERE p BETWEEN 100 AND 140");
    Both("UPDATE e SET p = p + 1 WHERE id BETWEEN 500 AND 700");
    Both("UPDATE d SET k = NULL WHERE id BETWEEN 15 AND 18");
    ExpectWithinBounds([&] { return reads(); }, cases, FShared.Script, FName);
}

// A filtered table joined to a smaller one whose filter keeps few rows (no
// index can count it): those rows drive, each seeking its partners through
// the larger table's index on the join column (descending only, or
// ascending), the larger table's filter tested on them. The larger table was
// read whole. A LEFT join whose WHERE drops its rows of NULLs joins so too.
TEST_F(JoinFilteredDrivingRows, FewRowsOfASmallerFilteredTableSeekTheLargerOne) {
    Both("CREATE TABLE g (id INTEGER, b INTEGER, f INTEGER, PRIMARY KEY (id))");
    Both("CREATE INDEX g_bd ON g (b DESC)");
    Both("CREATE TABLE g2 (id INTEGER, b INTEGER, f INTEGER, PRIMARY KEY (id))");
    Both("CREATE INDEX g2_b ON g2 (b)");
    Both("CREATE TABLE h (code INTEGER, label VARCHAR(8), PRIMARY KEY (code))");
    std::string g, h;
    for (int i = 1; i <= 3000; ++i)
        g += std::string(g.empty() ? "(" : ", (") + std::to_string(i) + ", " +
             (i % 29 == 0 ? std::string("NULL") : std::to_string(1 + (i * 37) % 700)) + ", " + std::to_string(i % 10) + ")";
    for (int i = 1; i <= 600; ++i) h += std::string(h.empty() ? "(" : ", (") + std::to_string(i) + ", 'L" + std::to_string(i) + "')";
    Both("INSERT INTO g VALUES " + g);
    Both("INSERT INTO g2 SELECT id, b, f FROM g");
    Both("INSERT INTO h VALUES " + h);
    Commit();
    // About five partners a code; the codes above 600 have none.
    const auto cases = [](const std::string& Big) {
        return std::vector<std::string>{
            "SELECT COUNT(*) FROM " + Big + " a JOIN h ON h.code = a.b WHERE a.f >= 2 AND h.code + 1 = 61",
            "SELECT a.id, h.label FROM " + Big + " a, h WHERE h.code = a.b AND a.f <> 3 AND h.label = 'L7'",
            "SELECT COUNT(*), MAX(h.label) FROM " + Big + " a LEFT JOIN h ON h.code = a.b WHERE a.f < 8 AND h.code - 1 = 40",
            "SELECT a.id, a.f, h.code FROM h JOIN " + Big + " a ON a.b = h.code WHERE a.f > 0 AND h.code * 2 IN (100, 102)",
            "SELECT COUNT(*) FROM " + Big + " a JOIN h ON h.code = a.b WHERE a.f >= 0 AND h.label LIKE 'L59_'",
        };
    };
    for (const std::string big : {"g", "g2"}) {
        TTableReads reads(rtl::Utf8ToUtf16(big), FName);
        const std::vector<std::string> queries = cases(big);
        std::vector<TBoundedQuery> bounded;
        for (const std::string& q : queries) bounded.push_back({q.c_str(), 120});
        ExpectWithinBounds([&] { return reads(); }, bounded, FShared.Script, FName);
        Both("INSERT INTO " + big + " VALUES (9000, 60, 5)");
        Both("DELETE FROM " + big + " WHERE b = 7 AND f < 4");
        Both("UPDATE " + big + " SET b = 40 WHERE id BETWEEN 100 AND 103");
        ExpectWithinBounds([&] { return reads(); }, bounded, FShared.Script, FName);
    }
}

// An inner join on several links, one of them a table's unique key alone:
// that link is the join's key and the others are tested on the pairs, so a
// few driving rows find their partners through the key's index, where a key
// of all the links had a table indexed whole on its columns together first.
// NULLs in the other columns, three links, comma joins, a chain, and LEFT
// joins and TOP walks (which keep every link as a key) beside them.
TEST_F(JoinFilteredDrivingRows, ALinkOnAUniqueKeyAloneIsTheKeyOfAnInnerJoinOfSeveral) {
    Both("CREATE TABLE u (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))");
    Both("CREATE TABLE v (id INTEGER, a INTEGER, b INTEGER, PRIMARY KEY (id))");
    Both("CREATE TABLE w (id INTEGER, g INTEGER, PRIMARY KEY (id))");
    Both("CREATE INDEX u_k ON u (k)");
    Both("CREATE INDEX v_ab ON v (a, b)");
    Both("CREATE INDEX v_b ON v (b DESC)");
    std::string us, vs, ws;
    for (int i = 1; i <= 2000; ++i) {
        us += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + (i % 17 == 0 ? std::string("NULL") : std::to_string(i % 13)) +
              ", " + std::to_string(i % 5) + ")";
        vs += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i % 5) + ", " +
              (i % 19 == 0 ? std::string("NULL") : std::to_string(i % 3 == 0 ? i % 7 : i % 13)) + ")";
        if (i <= 20) ws += (i > 1 ? ", (" : "(") + std::to_string(i - 1) + ", " + std::to_string(i % 5) + ")";
    }
    Both("INSERT INTO u VALUES " + us);
    Both("INSERT INTO v VALUES " + vs);
    Both("INSERT INTO w VALUES " + ws);
    Commit();
    const std::vector<TBoundedQuery> cases = {
        {"SELECT COUNT(*), MAX(u.f) FROM v JOIN u ON u.id = v.id AND u.k = v.b WHERE u.id = 77", 10},
        {"SELECT v.id, u.f FROM v, u WHERE u.id = v.id AND u.k = v.b AND v.id BETWEEN 100 AND 160", 150},
        {"SELECT COUNT(*) FROM v JOIN u ON u.k = v.b AND u.id = v.id AND u.f = v.a WHERE v.id IN (5, 6, 700, 1938)", 10},
        {"SELECT v.id, w.g FROM v JOIN u ON u.id = v.id AND u.k = v.b JOIN w ON w.id = u.k AND w.g = v.a "
         "WHERE u.id < 60",
         200},
        {"SELECT v.id, u.id FROM v LEFT JOIN u ON u.id = v.id AND u.k = v.b WHERE v.id BETWEEN 30 AND 45", 4100},
        {"SELECT TOP 5 v.id, u.f FROM v JOIN u ON u.id = v.id AND u.k = v.b ORDER BY v.id DESC", 4100,
         "SELECT v.id, u.f FROM v JOIN u ON u.id = v.id AND u.k = v.b ORDER BY v.id DESC LIMIT 5"},
    };
    // Neither table is indexed whole on the links' columns together.
    const std::uint64_t indexes = TCVXBaseIndexManager::TemporaryIndexesCreated;
    for (std::size_t i = 0; i < 4; ++i) (void)OurRows(cases[i].Sql, FName);
    EXPECT_EQ(TCVXBaseIndexManager::TemporaryIndexesCreated, indexes);
    TTableReads readsV(u"v", FName), readsU(u"u", FName);
    ExpectWithinBounds([&] { return readsV() + readsU(); }, cases, FShared.Script, FName);
    // The whole join, both ways round, against sqlite3.
    const std::vector<std::string> whole = {
        "SELECT COUNT(*), SUM(u.f), SUM(v.a) FROM v JOIN u ON u.id = v.id AND u.k = v.b",
        "SELECT COUNT(*) FROM u, v WHERE v.b = u.k AND v.id = u.id AND v.a <> u.f"};
    (void)ExpectSqlitesRows(FShared.Script, whole, TOracleOrder::Sorted);
}

// A filtered driving table read as stored whose keys rise (stored in key
// order) lists or counts each key's run from the leaf of the key before, or
// from the leaf after it where the run starts there, and a key above the
// last leaf finds nothing there: the inner index is not descended from the
// root again once the keys have risen for a few rows (every key past a leaf
// descended where runs were listed, every key where they were counted).
// Inner filters judged as the runs are listed, LEFT joins, counts; and
// changes not yet committed between the runs, which split and merge the
// leaves the last answers came from.
TEST_F(JoinFilteredDrivingRows, RisingDrivingKeysListTheirRunsFromTheLeavesNearTheLastOne) {
    Both("CREATE TABLE d (k INTEGER, v INTEGER, s VARCHAR(4))");
    Both("CREATE TABLE e (id INTEGER, p INTEGER, w INTEGER)");
    Both("CREATE INDEX e_p ON e (p)");
    for (int i = 1; i <= 1500; ++i)
        Both("INSERT INTO d VALUES (" + std::to_string(i) + ", " + std::to_string(i % 3) + ", 's" + std::to_string(i % 5) +
             "')");
    // Five rows a key over 1..1300 in no order (keys of d above name none), some NULL.
    for (int i = 1; i <= 6500; ++i)
        Both("INSERT INTO e VALUES (" + std::to_string(i) + ", " +
             (i % 41 == 0 ? std::string("NULL") : std::to_string(1 + (i * 37) % 1300)) + ", " + std::to_string(i % 4) +
             ")");
    Commit();
    const std::vector<TBoundedQuery> cases = {
        // Runs listed for 1,000 driving keys (133 of them above every key
        // of e, which descended each), for 500.
        {"SELECT d.k, e.id, e.w FROM d JOIN e ON e.p = d.k WHERE d.v <> 1", 60},
        {"SELECT d.k, e.id FROM d LEFT JOIN e ON e.p = d.k AND e.id <= 3000 WHERE d.v = 0", 40},
        // Runs counted for 1,000 driving keys, for 1,200 (every key descended).
        {"SELECT COUNT(*) FROM d LEFT JOIN e ON e.p = d.k AND e.w <> 2 WHERE d.v <> 1", 60},
        {"SELECT d.v, COUNT(e.w), SUM(e.w) FROM d LEFT JOIN e ON e.p = d.k AND e.id > 50 WHERE d.s <> 's4' "
         "GROUP BY d.v",
         80},
        // Joins that look e up in memory.
        {"SELECT d.k, e.id FROM d, e WHERE e.p = d.k AND d.s IN ('s1', 's3') AND e.w <> 2", 6},
        {"SELECT COUNT(*), SUM(e.w) FROM d JOIN e ON e.p = d.k WHERE d.v > 0 AND e.id > 100", 6},
        {"SELECT COUNT(*) FROM d, e WHERE e.p = d.k AND d.v <> 1 AND e.id <= 5000", 6},
    };
    const auto descents = [] { return static_cast<std::int64_t>(TCVXBTreeRecordIndex::KeyDescents); };
    ExpectWithinBounds(descents, cases, FShared.Script, FName);
    // Changes not yet committed on the file: rows added to runs (leaves
    // split), runs emptied and moved, keys made NULL.
    for (int i = 0; i < 400; ++i)
        Both("INSERT INTO e VALUES (" + std::to_string(9000 + i) + ", " + std::to_string(1 + (i * 7) % 1300) + ", " +
             std::to_string(i % 4) + ")");
    Both("DELETE FROM e WHERE p BETWEEN 200 AND 420");
    Both("UPDATE e SET p = p + 1 WHERE id BETWEEN 2000 AND 2600");
    Both("UPDATE e SET p = NULL WHERE id BETWEEN 3000 AND 3100");
    // (Keys of a gap left by the DELETE still descend one by one.)
    ExpectWithinBounds([] { return std::int64_t(0); }, cases, FShared.Script, FName);
}

// A LEFT join of a whole table onto a smaller one, whose inner rows are
// looked up in memory, with an ON part that reads only the inner table: in a
// database file, the rows whose stored bytes fail that part are left out
// when the inner keys are gathered from the stored records, so no driving
// row goes to them (every driving row went to its partner, and the part was
// tested there). A part the stored bytes do not settle (UPPER, IS NULL)
// keeps its rows and is tested on the pairs. The rows on MEMORY too.
// A kept join whose driving table's view is one key of a unique index (one
// row at most) seeks its inner rows at once, the inner table placed by that
// seek alone: its first record used to be read twice (once as the table
// ran, once as the join began) and the inner rows below the key stepped
// over four at a time before the seek. Inner runs of one row and of
// several, a key below every inner row, one past them all, one with no
// inner row, one no driving row holds, a driving row whose join column is
// NULL (no seek: the merge starts from the inner table's first row); LEFT
// joins; and beside them the same statements whose driving view is no keyed
// one (the rows below the key stepped over as before), which the kept runs
// must agree with, and sqlite3 with both; committed, changed in the open
// transaction, and rolled back.
TEST_F(JoinFilteredDrivingRows, AKeptJoinDrivenByOneKeySeeksItsInnerRowsAtOnce) {
    Both("CREATE TABLE d (id INTEGER, v INTEGER)");
    Both("CREATE UNIQUE INDEX d_id ON d (id)");
    Both("CREATE TABLE e (id INTEGER, p INTEGER, w INTEGER)");
    Both("CREATE UNIQUE INDEX e_id ON e (id)");
    Both("CREATE INDEX e_p ON e (p)");
    for (int i = 1; i <= 120; ++i)
        Both("INSERT INTO d VALUES (" + std::to_string(i) + ", " +
             (i % 13 == 0 ? std::string("NULL") : std::to_string(i % 5)) + ")");
    // e's ids start at 3; its p runs three rows long over 1..100, and a NULL now and then.
    for (int i = 3; i <= 302; ++i)
        Both("INSERT INTO e VALUES (" + std::to_string(i) + ", " +
             (i % 17 == 0 ? std::string("NULL") : std::to_string(1 + i / 3)) + ", " + std::to_string(i % 7) + ")");
    Commit();
    struct TKeptJoin {
        const char* Sql;
        std::int64_t Run;  // the most inner rows one key meets
    };
    const TKeptJoin joins[] = {
        {"SELECT d.v, e.id, e.w FROM e JOIN d ON d.id = e.id WHERE d.id = :k", 1},
        {"SELECT d.v, e.id, e.w FROM d JOIN e ON e.p = d.id WHERE d.id = :k", 3},
        {"SELECT d.id, e.id FROM d LEFT JOIN e ON e.p = d.id WHERE d.id = :k", 3},
        {"SELECT d.id, e.w FROM d JOIN e ON e.id = d.id WHERE :k = d.id", 1},
        // The join's key is another column of the driving row, NULL in some.
        {"SELECT d.id, e.id, e.w FROM d LEFT JOIN e ON e.id = d.v WHERE d.id = :k", 1},
        {"SELECT d.id, e.p FROM d JOIN e ON e.p = d.v WHERE d.id = :k", 3},
    };
    const int keys[] = {90, 2, 1, 120, 101, 44, 150, 45, 26, 52};
    const auto literal = [](std::string Sql, int Key) {
        Sql.replace(Sql.find(":k"), 2, std::to_string(Key));
        return Sql;
    };
    // The driving view no keyed one: "+ 0" makes the key a computation.
    const auto unkeyed = [](std::string Sql) {
        const std::size_t at = Sql.find("d.id = :k");
        if (at != std::string::npos) return Sql.replace(at, 4, "d.id + 0");
        return Sql.replace(Sql.find(":k = d.id"), 9, ":k = d.id + 0");
    };
    TTableReads reads(u"e", FName);
    const auto check = [&](const char16_t* Db, const std::string& When) {
        std::vector<std::unique_ptr<TCVXQuery>> kept;
        for (const TKeptJoin& j : joins) sqltest::PrepareKept(kept, Db, j.Sql);
        for (const int key : keys) {
            for (std::size_t i = 0; i < std::size(joins); ++i) {
                const std::string what = std::string(joins[i].Sql) + " with " + std::to_string(key) + When;
                TCVXQuery& q = *kept[i];
                q.ParamByName(u"k").SetValue(data::TVariant(key));
                const std::int64_t before = Db == FName ? reads() : 0;
                q.Open();
                std::vector<std::string> rows = RowsOf(q);
                q.Close();
                // The key's run from its landing row on, nothing before it
                // (after the first run, which builds the statement's tree).
                if (Db == FName && key != keys[0]) EXPECT_LE(reads() - before, joins[i].Run) << what;
                std::sort(rows.begin(), rows.end());
                std::vector<std::string> fresh = OurRows(literal(unkeyed(joins[i].Sql), key), Db);
                std::sort(fresh.begin(), fresh.end());
                EXPECT_EQ(rows, fresh) << what;
            }
        }
    };
    check(u"MEMORY", "");
    check(FName, " (disk)");
    std::vector<TOracleQuery> queries;
    for (const TKeptJoin& j : joins)
        for (const int key : keys) queries.push_back({literal(j.Sql, key), ""});
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return true; });
    // Inner keys moved, removed and added in the open transaction, then taken back.
    FDisk.StartTransaction();
    Exec("UPDATE e SET id = id + 1000, p = p + 1 WHERE id BETWEEN 40 AND 160", FName);
    Exec("DELETE FROM e WHERE id > 290", FName);
    Exec("INSERT INTO e VALUES (2, 90, 9), (1, 1, 8)", FName);
    check(FName, " (changed in the transaction)");
    FDisk.Rollback();
    check(FName, " (taken back)");
}

class JoinInnerOnParts : public TMemoryAndDisk {
protected:
    JoinInnerOnParts() : TMemoryAndDisk(u"inneron", "inneron") {}
};

TEST_F(JoinInnerOnParts, InnerRowsFailingTheOnPartAreNotGoneTo) {
    Both("CREATE TABLE d (k INTEGER, p INTEGER, v INTEGER)");
    Both("CREATE TABLE e (k INTEGER, q INTEGER, w INTEGER, s VARCHAR(4))");
    Both("CREATE UNIQUE INDEX e_k ON e (k)");
    Both("CREATE TABLE f (k INTEGER, r INTEGER)");
    Both("CREATE UNIQUE INDEX f_k ON f (k)");
    // d's keys: three per row of e in no order, some NULL, some naming no row.
    for (int i = 1; i <= 600; ++i)
        Both("INSERT INTO d VALUES (" + std::to_string(i) + ", " +
             (i % 9 == 0 ? std::string("NULL") : std::to_string(i % 13 == 0 ? 900 + i : 1 + (i * 7) % 200)) + ", " +
             std::to_string(i % 4) + ")");
    for (int i = 1; i <= 200; ++i)
        Both("INSERT INTO e VALUES (" + std::to_string(i) + ", " +
             (i % 11 == 0 ? std::string("NULL") : std::to_string(1 + i % 40)) + ", " +
             (i % 17 == 0 ? std::string("NULL") : std::to_string(i % 5)) + ", " +
             (i % 6 == 0 ? std::string("NULL") : "'s" + std::to_string(i % 4) + "'") + ")");
    for (int i = 1; i <= 30; ++i) Both("INSERT INTO f VALUES (" + std::to_string(i) + ", " + std::to_string(i % 3) + ")");
    Commit();
    // e's rows gone to: those meeting the part (~100 for w = 1, ~190), and a little slack.
    const std::vector<TBoundedQuery> cases = {
        {"SELECT d.k, e.k, e.s FROM d LEFT JOIN e ON e.k = d.p AND e.w = 1", 150},
        {"SELECT d.k, e.w FROM d LEFT JOIN e ON e.k = d.p AND e.s IN ('s1', 's3') AND e.w < 2", 250},
        {"SELECT DISTINCT d.v, f.r FROM d LEFT JOIN e ON e.k = d.p AND e.w = 1 LEFT JOIN f ON f.k = e.q", 150},
        // A filtered driving table that keeps many rows.
        {"SELECT d.k, e.s FROM d LEFT JOIN e ON e.k = d.p AND e.w = 1 WHERE d.v < 3", 120},
        // Not settled by the stored bytes: every partner is gone to.
        {"SELECT d.k, e.k FROM d LEFT JOIN e ON e.k = d.p AND e.w IS NULL", 600},
        {"SELECT d.k, e.k FROM d LEFT JOIN e ON e.k = d.p AND UPPER(e.s) = 'S1' AND e.w > 0", 600},
    };
    TTableReads reads(u"e", FName);
    ExpectFewOneByOne(reads, cases, FShared.Script, FName);
}

}  // namespace
}  // namespace dbengine
