// Chains of three and four joined tables against sqlite3: LEFT and INNER
// joins mixed, each table joined by its links to the tables before it, with
// filters in ON and in WHERE, in every FROM order, over tables with indexes on
// every join column (a small join result then seeks its keys in a larger
// filtered table, testing the filter on the pairs) and over the same tables
// without any index (joins on one column look their inner rows up by key,
// on two columns sorted copies merge).
// WHERE filters that drop every NULL-extended row of a LEFT join (which may
// then run as an inner join) and filters that keep them (IS NULL, an OR with
// IS NULL, COALESCE, LIKE) are both drawn. Comma joins with OR and LIKE
// filters too. Only rules where the dialect and sqlite agree on NULL are used
// (no NOT, no text ordering, no NOT LIKE).
// TOP n over LEFT chains ordered first by the first table's columns, which
// joins only that table's leading rows (ties at the n-th kept), on MEMORY
// tables and in a database file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dbengine/btree/CVXBTreeRecordIndex.h"
#include "dbengine/sql/CVXIndexOrder.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

// Links of tables a, b, c, d: b.p = a.k, c.p = b.k, d.p = c.k, d.q = a.k.
struct TJoinChainLink {
    char From, To;
    const char* Sql;
};
const TJoinChainLink kJoinChainLinks[] = {
    {'a', 'b', "b.p = a.k"}, {'b', 'c', "c.p = b.k"}, {'c', 'd', "d.p = c.k"}, {'a', 'd', "d.q = a.k"}};

// A filter of table T: the first kinds drop rows whose T columns are NULL,
// the others keep some of them.
std::string JoinChainFilter(char T, char Other, std::mt19937& Gen) {
    const std::string t(1, T), o(1, Other);
    switch (Gen() % 14) {
        case 0: return t + ".v = " + std::to_string(Gen() % 6);
        case 1: return t + ".v < " + std::to_string(1 + Gen() % 5);
        case 2: return t + ".s = 's" + std::to_string(Gen() % 3) + "'";
        case 3: return t + ".v IN (1, 3, 4)";
        case 4: return t + ".k BETWEEN 2 AND " + std::to_string(4 + Gen() % 30);
        case 5: return "(" + t + ".v = 1 OR " + t + ".k > " + std::to_string(Gen() % 40) + ")";
        case 6: return t + ".v >= " + o + ".v";
        case 7: return t + ".v IS NULL";
        case 8: return "(" + t + ".v IS NULL OR " + t + ".v = 2)";
        case 9: return "COALESCE(" + t + ".v, 0) = 0";
        case 10: return t + ".s LIKE '%1%'";
        case 11: return "(" + t + ".k < 10 OR " + o + ".v = 2)";
        case 12: return t + ".p IS NULL";
        default: return "";
    }
}

// One query: the tables in a random FROM order, each after the first joined
// by LEFT JOIN or JOIN on its links (CROSS JOIN without one), or all by commas.
std::string JoinChainQuery(std::mt19937& Gen) {
    std::vector<char> tables = {'a', 'b', 'c', 'd'};
    std::shuffle(tables.begin(), tables.end(), Gen);
    const std::size_t n = 3 + Gen() % 2;
    tables.resize(n);
    const bool comma = Gen() % 4 == 0;
    std::vector<std::string> where;
    std::string from(1, tables[0]);
    for (std::size_t i = 1; i < n; ++i) {
        std::vector<std::string> on;
        for (std::size_t j = 0; j < i; ++j)
            for (const auto& l : kJoinChainLinks)
                if ((l.From == tables[i] && l.To == tables[j]) || (l.From == tables[j] && l.To == tables[i]))
                    on.push_back(l.Sql);
        const std::string filter = JoinChainFilter(tables[i], tables[Gen() % i], Gen);
        if (comma || on.empty()) {
            from += std::string(comma ? ", " : " CROSS JOIN ") + tables[i];
            for (const std::string& o : on) where.push_back(o);
            if (!filter.empty()) where.push_back(filter);
            continue;
        }
        const bool left = Gen() % 3 != 0;
        std::string cond;
        for (const std::string& o : on) cond += (cond.empty() ? "" : " AND ") + o;
        if (!filter.empty() && Gen() % 2 == 0)
            cond += " AND " + filter;
        else if (!filter.empty())
            where.push_back(filter);
        from += std::string(left ? " LEFT JOIN " : " JOIN ") + tables[i] + " ON " + cond;
    }
    // A filter on a later table in WHERE, whichever way it was joined.
    const char late = tables[1 + Gen() % (n - 1)];
    if (const std::string extra = JoinChainFilter(late, tables[0], Gen); !extra.empty() && Gen() % 2 == 0)
        where.push_back(extra);
    if (const std::string first = JoinChainFilter(tables[0], tables[1], Gen); !first.empty() && Gen() % 2 == 0)
        where.push_back(first);
    std::vector<char> sorted(tables.begin(), tables.end());
    std::sort(sorted.begin(), sorted.end());
    std::string select;
    switch (Gen() % 4) {
        case 0: select = "COUNT(*)"; break;
        case 1: select = std::string("DISTINCT ") + sorted[0] + ".v, " + sorted.back() + ".s"; break;
        default:
            for (char t : sorted) select += (select.empty() ? "" : ", ") + std::string(1, t) + ".k, " + t + ".v";
    }
    std::string sql = "SELECT " + select + " FROM " + from;
    for (std::size_t i = 0; i < where.size(); ++i) sql += (i ? " AND " : " WHERE ") + where[i];
    return sql;
}

// Tables a (40 rows), b (150), c (8), d (70) on MEMORY and in Script, with
// NULLs in every column but k and repeated join keys; Indexed: an index on
// every join column. A join result of c's few rows meets b and d, many
// times its size.
// UniqueKeys: a first column u under a unique index (one row's u is NULL).
void JoinChainTables(std::string& Script, bool Indexed, bool UniqueKeys = false) {
    TSharedSetup both;
    const int rows[] = {40, 150, 8, 70};
    const char names[] = {'a', 'b', 'c', 'd'};
    std::mt19937 data(11);
    for (int t = 0; t < 4; ++t) {
        const std::string name(1, names[t]);
        both("CREATE TABLE " + name + " (" + (UniqueKeys ? "u INTEGER, " : "") +
             "k INTEGER, p INTEGER, q INTEGER, v INTEGER, s VARCHAR(4))");
        if (UniqueKeys) both("CREATE UNIQUE INDEX " + name + "_u ON " + name + " (u)");
        if (Indexed)
            for (const char* column : {"k", "p", "q"})
                both("CREATE INDEX " + name + "_" + column + " ON " + name + " (" + column + ")");
        // Stored out of key order, so that no join meets its keys sorted by chance.
        std::vector<std::string> inserts;
        for (int r = 1; r <= rows[t]; ++r) {
            const auto maybeNull = [&](unsigned v) { return data() % 7 == 0 ? std::string("NULL") : std::to_string(v); };
            const std::string u = !UniqueKeys ? "" : r == 3 ? "NULL, " : std::to_string(1000 - 7 * r) + ", ";
            inserts.push_back("INSERT INTO " + name + " VALUES (" + u + std::to_string(r % 13 == 0 ? r - 1 : r) + ", " +
                              maybeNull(1 + data() % 45) + ", " + maybeNull(1 + data() % 40) + ", " +
                              maybeNull(data() % 6) + ", " +
                              (data() % 8 == 0 ? std::string("NULL") : "'s" + std::to_string(data() % 3) + "'") + ")");
        }
        std::shuffle(inserts.begin(), inserts.end(), data);
        for (const std::string& insert : inserts) both(insert);
    }
    Script += both.Script;
}

void JoinChainCompare(bool Indexed, unsigned SeedOffset) {
    TMemoryEngine engine;
    std::string script;
    JoinChainTables(script, Indexed);
    std::mt19937 gen(sqliteoracle::EnvNumber("SQL_RANDOM_SEED", 20261215) + SeedOffset);
    std::vector<std::string> queries;
    for (unsigned i = 0, count = sqliteoracle::EnvNumber("SQL_RANDOM_COUNT", 200); i < count; ++i)
        queries.push_back(JoinChainQuery(gen));
    (void)ExpectSqlitesRows(script, queries, TOracleOrder::Sorted);
}

TEST(JoinChainsRandom, IndexedJoinColumnsGiveSqlitesRows) { JoinChainCompare(true, 0); }

TEST(JoinChainsRandom, UnindexedJoinColumnsGiveSqlitesRows) { JoinChainCompare(false, 1); }

TEST(JoinChains, WhereFiltersOnLeftJoinedTables) {
    // Each WHERE filter on the LEFT-joined table either drops every
    // NULL-extended row (the join may run as an inner one) or keeps some.
    TMemoryEngine engine;
    std::string script;
    JoinChainTables(script, true);
    const std::string chain = "SELECT a.k, b.k, b.v, c.k, c.v FROM a LEFT JOIN b ON b.p = a.k LEFT JOIN c ON c.p = b.k";
    std::vector<std::string> queries;
    for (const char* where : {"b.v = 2", "b.v IS NULL", "c.v IS NULL AND b.v = 1", "(b.v = 1 OR b.v IS NULL)",
                              "COALESCE(c.v, 9) = 9", "c.s = 's1'", "c.v IN (0, 5)", "(c.v = 1 OR c.k > 3)",
                              "(c.v = 1 OR c.k IS NULL)", "c.k BETWEEN 1 AND 5", "b.s LIKE '%2%'",
                              "c.v = b.v", "a.v = 1 AND c.k > 2"})
        queries.push_back(chain + " WHERE " + where);
    // The filter in ON keeps the a rows; the same filter in WHERE drops them.
    queries.push_back("SELECT a.k, b.k FROM a LEFT JOIN b ON b.p = a.k AND b.v = 3");
    queries.push_back("SELECT a.k, b.k FROM a LEFT JOIN b ON b.p = a.k WHERE b.v = 3");
    queries.push_back("SELECT COUNT(*) FROM b RIGHT JOIN a ON b.p = a.k WHERE b.v < 3");
    (void)ExpectSqlitesRows(script, queries, TOracleOrder::Sorted);
}

TEST(JoinChains, DistinctKeepsInputColumnsTheOnClauseReads) {
    // DISTINCT over an outer join with more in ON than the join columns: the
    // join result below it holds two b rows per key that differ only in b.v,
    // which the ON clause reads but the select list does not show. Each must
    // meet d on its own, whichever way the comparison goes.
    TMemoryEngine engine;
    TSharedSetup fixture;
    for (const char* sql : {"CREATE TABLE a (k INTEGER, v INTEGER)", "CREATE TABLE b (k INTEGER, p INTEGER, v INTEGER)",
                            "CREATE TABLE d (k INTEGER, q INTEGER, v INTEGER, s VARCHAR(4))",
                            "INSERT INTO a VALUES (9, 5)", "INSERT INTO a VALUES (8, 1)",
                            "INSERT INTO b VALUES (67, 9, 0)", "INSERT INTO b VALUES (105, 9, 3)",
                            "INSERT INTO b VALUES (7, 8, 2)", "INSERT INTO d VALUES (11, 9, 0, 's0')",
                            "INSERT INTO d VALUES (12, 9, 4, 's1')", "INSERT INTO d VALUES (13, 8, 1, 's2')"})
        fixture(sql);
    std::vector<std::string> queries;
    for (const char* cmp : {"d.v >= b.v", "d.v < b.v", "d.v > b.k - 100", "(d.v < b.v OR d.k = 0)"}) {
        const std::string on = std::string(" ON d.q = a.k AND ") + cmp;
        queries.push_back("SELECT DISTINCT a.v, d.s FROM b LEFT JOIN a ON b.p = a.k LEFT JOIN d" + on +
                          " WHERE (a.v = 1 OR a.k > 0)");
        queries.push_back("SELECT DISTINCT a.k, d.k FROM a JOIN b ON b.p = a.k LEFT JOIN d" + on);
        queries.push_back("SELECT DISTINCT d.k, a.k FROM b JOIN a ON b.p = a.k RIGHT JOIN d" + on);
        queries.push_back("SELECT DISTINCT a.k, d.k FROM b JOIN a ON b.p = a.k FULL JOIN d" + on);
    }
    (void)ExpectSqlitesRows(fixture.Script, queries, TOracleOrder::Sorted);
}

TEST(JoinChains, KeysLookedUpInMemoryMeetAsSqliteSays) {
    // Joins on one integer column neither table has an index on, or with
    // both tables filtered: the inner rows are looked up by key in memory.
    // Keys of different integer types, NULLs on both sides, runs of equal
    // keys, keys far apart that share a bucket (multiples of 2^40), an ON
    // condition that no partner of some keys meets (a LEFT join then gives
    // the row with NULLs), inputs of either size first, and a join result
    // driving a further lookup.
    TMemoryEngine engine;
    TSharedSetup fixture;
    fixture("CREATE TABLE l (id INTEGER, k SMALLINT, w LARGEINT, v INTEGER)");
    fixture("CREATE TABLE r (id INTEGER, k INTEGER, w LARGEINT, v INTEGER)");
    fixture("CREATE TABLE m (id INTEGER, k LARGEINT, v INTEGER)");
    std::mt19937 data(7);
    const long long far = 1LL << 40;
    const auto key = [&](int range) -> std::string {
        if (data() % 9 == 0) return "NULL";
        const long long k = static_cast<long long>(data() % range) - 3;
        return std::to_string(k);
    };
    for (int i = 1; i <= 60; ++i)
        fixture("INSERT INTO l VALUES (" + std::to_string(i) + ", " + key(25) + ", " +
                (i % 5 == 0 ? std::to_string((i % 4) * far) : key(30)) + ", " + std::to_string(data() % 5) + ")");
    for (int i = 1; i <= 140; ++i)
        fixture("INSERT INTO r VALUES (" + std::to_string(i) + ", " + (i % 17 == 0 ? "70000" : key(30)) + ", " +
                (i % 6 == 0 ? std::to_string((i % 5) * far) : key(30)) + ", " + std::to_string(data() % 5) + ")");
    for (int i = 1; i <= 12; ++i)
        fixture("INSERT INTO m VALUES (" + std::to_string(i) + ", " + key(20) + ", " + key(25) + ")");
    // x: r's rows again, with an index on k; filtered on both sides, a join
    // with it would copy and sort both tables' rows for a merge.
    fixture("CREATE TABLE x (id INTEGER, k INTEGER, w LARGEINT, v INTEGER)");
    fixture("CREATE INDEX x_k ON x (k)");
    fixture("INSERT INTO x SELECT id, k, w, v FROM r");
    std::vector<std::string> queries;
    for (const char* on : {"r.k = l.k", "l.k = r.k", "r.w = l.w", "r.k = l.w", "r.k = l.k AND r.v >= l.v",
                           "r.w = l.w AND r.v < 2"}) {
        for (const char* join : {" JOIN ", " LEFT JOIN "}) {
            queries.push_back(std::string("SELECT l.id, r.id FROM l") + join + "r ON " + on);
            queries.push_back(std::string("SELECT r.id, l.id, l.v FROM r") + join + "l ON " + on);
            queries.push_back(std::string("SELECT COUNT(*) FROM l") + join + "r ON " + on + " WHERE l.v < 3");
            queries.push_back(std::string("SELECT l.id, r.v FROM l") + join + "r ON " + on + " WHERE r.v = 1");
        }
        queries.push_back(std::string("SELECT l.id, r.id FROM l, r WHERE ") + on + " AND l.id > 20");
    }
    for (const char* join : {" JOIN ", " LEFT JOIN "}) {
        queries.push_back(std::string("SELECT l.id, x.id FROM l") + join + "x ON x.k = l.k AND x.v < 3 WHERE l.v > 0");
        queries.push_back(std::string("SELECT COUNT(*) FROM l") + join +
                          "x ON x.k = l.k AND x.v >= l.v WHERE l.id > 10 AND x.id < 100");
    }
    // A join result drives the next lookup (and is driven by one).
    queries.push_back("SELECT m.id, l.id, r.id FROM m JOIN l ON l.k = m.k JOIN r ON r.k = l.v");
    queries.push_back("SELECT m.id, l.id, r.id FROM m LEFT JOIN l ON l.k = m.k LEFT JOIN r ON r.w = l.w");
    queries.push_back("SELECT COUNT(*) FROM m JOIN l ON l.k = m.v LEFT JOIN r ON r.k = l.k AND r.v > m.v");
    (void)ExpectSqlitesRows(fixture.Script, queries, TOracleOrder::Sorted);
}

TEST(JoinChains, OnConditionsOfTheRightTableAloneTestItsRecords) {
    // A LEFT join's ON parts that read only its right table are tested on
    // that table's record for each pair: NULL columns, IS NULL, IN lists, OR
    // groups, LIKE, ranges, a constant that holds for no row, and an IN over
    // a subquery; next to a part that reads both tables, under COUNT,
    // DISTINCT and a further join, over tables with and without indexes.
    TMemoryEngine engine;
    for (const bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "indexed" : "no index");
        for (const char* t : {"a", "b", "c", "d"}) Exec(std::string("DROP TABLE IF EXISTS ") + t);
        std::string script = ".nullvalue NULL\n";
        JoinChainTables(script, indexed);
        std::vector<std::string> queries;
        for (const char* on : {"b.v IS NULL", "b.v IN (1, 3)", "(b.v = 1 OR b.k > 100)", "b.s LIKE '%1%'",
                               "b.k BETWEEN 20 AND 90", "b.v < 3 AND b.s = 's2'", "1 = 0", "b.q = b.v",
                               "b.v IN (SELECT v FROM c WHERE c.v IS NOT NULL AND c.k < 5)", "COALESCE(b.v, 9) > 4",
                               "b.v <= a.v AND b.s LIKE '%2%'"}) {
            const std::string chain = std::string("a LEFT JOIN b ON b.p = a.k AND ") + on;
            queries.push_back("SELECT a.k, a.v, b.k, b.v FROM " + chain);
            queries.push_back("SELECT COUNT(*), COUNT(b.k) FROM " + chain + " WHERE a.v < 4");
            queries.push_back("SELECT DISTINCT a.v, b.v FROM " + chain);
            queries.push_back("SELECT a.k, b.k, c.k FROM " + chain + " LEFT JOIN c ON c.p = b.k AND c.v > 1");
        }
        (void)ExpectSqlitesRows(script, queries, TOracleOrder::Sorted);
    }
}

// TOP n (sometimes from a later first row) over a LEFT chain from one table,
// ordered first by one to three of its columns (with many ties and NULLs, by
// columns with and without an index, either direction), then by the joined
// tables' columns; the select list is the order's columns, so that rows tied
// on the whole order look the same, or (UniqueKeys) the order ends with every
// table's unique u (see JoinChainTables) and the rows show a column it does not sort by. ON filters
// on the joined tables, WHERE filters on the first table alone, and now and
// then one that keeps the chain as it is (on a joined table, or a non-LEFT
// join) are drawn.
// A new database file named Name holding the tables of Script: its CREATE
// lines, then the lines that start with one of Changes, in one transaction.
std::unique_ptr<TCVXDatabase> DiskCopyOf(const std::filesystem::path& File, const char16_t* Name,
                                         const std::string& Script, std::initializer_list<const char*> Changes) {
    auto disk = std::make_unique<TCVXDatabase>();
    disk->SetDatabaseName(Name);
    disk->SetDatabaseFileName(File.u16string());
    disk->CreateDatabase();
    disk->Open();
    const auto load = [&](const char* Kind) {
        for (const std::string& line : Lines(Script))
            if (line.rfind(Kind, 0) == 0) Exec(line.substr(0, line.size() - 1), Name);
    };
    load("CREATE");
    disk->StartTransaction();
    for (const char* change : Changes) load(change);
    disk->Commit(true);
    return disk;
}

TOracleQuery LeftChainTopQuery(std::mt19937& Gen, bool UniqueKeys) {
    std::vector<char> tables = {'a', 'b', 'c', 'd'};
    std::shuffle(tables.begin(), tables.end(), Gen);
    const std::size_t n = 2 + Gen() % 3;
    const std::string first(1, tables[0]);
    std::string from = first;
    for (std::size_t i = 1; i < n; ++i) {
        std::string on;
        for (std::size_t j = 0; j < i; ++j)
            for (const auto& l : kJoinChainLinks)
                if ((l.From == tables[i] && l.To == tables[j]) || (l.From == tables[j] && l.To == tables[i]))
                    on += (on.empty() ? "" : " AND ") + std::string(l.Sql);
        if (on.empty()) on = std::string(1, tables[i]) + ".k = " + first + ".v";
        if (Gen() % 2 == 0) on += " AND " + std::string(1, tables[i]) + ".v < " + std::to_string(1 + Gen() % 5);
        from += std::string(Gen() % 8 == 0 ? " JOIN " : " LEFT JOIN ") + tables[i] + " ON " + on;
    }
    const char* leading[] = {".v", ".k", ".p", ".q"};
    std::vector<std::string> order;
    for (std::size_t c = 0, count = 1 + Gen() % 3; c < count; ++c) {
        const std::string column = first + leading[Gen() % 4];
        if (std::find(order.begin(), order.end(), column) == order.end()) order.push_back(column);
    }
    std::vector<std::string> orderBy;
    for (const std::string& column : order) orderBy.push_back(column + (Gen() % 2 ? " DESC" : ""));
    for (std::size_t i = 0; i < n; ++i)
        for (const char* column : {".k", ".v"}) {
            const std::string c = std::string(1, tables[i]) + column;
            if (std::find(order.begin(), order.end(), c) == order.end()) {
                order.push_back(c);
                orderBy.push_back(c + (Gen() % 3 == 0 ? " DESC" : ""));
            }
        }
    std::string select, by;
    for (std::size_t i = 0; UniqueKeys && i < n; ++i) {
        order.push_back(std::string(1, tables[i]) + ".u");
        orderBy.push_back(order.back() + (Gen() % 2 ? " DESC" : ""));
        select += std::string(1, tables[i]) + ".s, ";
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        select += (i ? ", " : "") + order[i];
        by += (i ? ", " : "") + orderBy[i];
    }
    std::string where;
    switch (Gen() % 6) {
        case 0: where = " WHERE " + first + ".v IN (1, 2, 4)"; break;
        case 1: where = " WHERE " + first + ".k > " + std::to_string(Gen() % 30); break;
        case 2: where = " WHERE " + std::string(1, tables[1]) + ".v IS NULL"; break;
        default: break;
    }
    const unsigned top = 1 + Gen() % 12;
    const unsigned skip = Gen() % 4 == 0 ? 1 + Gen() % 3 : 0;
    const std::string tail = " FROM " + from + where + " ORDER BY " + by;
    return {"SELECT TOP " + std::to_string(top) + (skip ? ", " + std::to_string(skip + 1) : "") + " " + select + tail,
            "SELECT " + select + tail + " LIMIT " + std::to_string(top) + (skip ? " OFFSET " + std::to_string(skip) : "")};
}

TEST(JoinChains, NullDrivingKeysMeetNoRowAndAreReadFromTheRecord) {
    // Driving rows whose join column is NULL (stored NULLs, and a LEFT
    // join's rows without a partner driving the next join) meet no inner
    // row, as in sqlite. A NULL key of a stored table or of a join's stored
    // result is read from the record as an integer key is, not through the
    // values of the operator links (which every such row took before).
    TMemoryEngine engine;
    TSharedSetup fixture;
    fixture("CREATE TABLE a (id INTEGER, b_id INTEGER, v INTEGER)");
    fixture("CREATE TABLE b (id INTEGER, c_id INTEGER, s INTEGER)");
    fixture("CREATE UNIQUE INDEX b_pk ON b (id)");
    fixture("CREATE TABLE c (id INTEGER, g INTEGER)");
    fixture("CREATE UNIQUE INDEX c_pk ON c (id)");
    std::string rows;
    for (int i = 1; i <= 300; ++i)
        rows += (rows.empty() ? "(" : ", (") + std::to_string(i) + ", " +
                (i % 7 == 0 ? std::string("NULL") : std::to_string(1 + (i * 13) % 110)) + ", " + std::to_string(i % 4) + ")";
    fixture("INSERT INTO a VALUES " + rows);
    rows.clear();
    for (int i = 1; i <= 100; ++i)
        rows += (rows.empty() ? "(" : ", (") + std::to_string(i) + ", " +
                (i % 5 == 0 ? std::string("NULL") : std::to_string(1 + (i * 7) % 35)) + ", " + std::to_string(i % 3) + ")";
    fixture("INSERT INTO b VALUES " + rows);
    rows.clear();
    for (int i = 1; i <= 30; ++i) rows += (rows.empty() ? "(" : ", (") + std::to_string(i) + ", " + std::to_string(i % 6) + ")";
    fixture("INSERT INTO c VALUES " + rows);
    const std::vector<std::string> queries = {
        "SELECT a.id, b.id, c.id FROM a LEFT JOIN b ON b.id = a.b_id AND b.s = 1 LEFT JOIN c ON c.id = b.c_id",
        "SELECT DISTINCT c.g, a.v FROM a LEFT JOIN b ON b.id = a.b_id AND b.s = 1 LEFT JOIN c ON c.id = b.c_id",
        "SELECT COUNT(*), COUNT(c.id) FROM a LEFT JOIN b ON b.id = a.b_id LEFT JOIN c ON c.id = b.c_id WHERE a.v > 0",
        "SELECT a.id, b.id FROM a JOIN b ON b.id = a.b_id WHERE a.v < 3",
        "SELECT a.id, b.id FROM a LEFT JOIN b ON b.id = a.b_id WHERE a.id > 20",
        "SELECT b.id, c.g FROM b LEFT JOIN c ON c.id = b.c_id",
        "SELECT a.id, b.id FROM a JOIN b ON b.id = a.b_id AND b.s = a.v",
    };
    const std::uint64_t before = TCVXAOJoin::DrivingKeysReadAsValues;
    (void)ExpectSqlitesRows(fixture.Script, queries, TOracleOrder::Sorted);
    EXPECT_EQ(TCVXAOJoin::DrivingKeysReadAsValues - before, 0u);
}

TEST(JoinChains, TopOverLeftChainGivesSqlitesFirstRows) {
    TMemoryEngine engine;
    for (const int tables : {0, 1, 2}) {
        const bool indexed = tables != 1, uniqueKeys = tables == 2;
        SCOPED_TRACE(uniqueKeys ? "unique keys" : indexed ? "indexed" : "no index");
        for (const char* t : {"a", "b", "c", "d", "t1", "t2"}) Exec(std::string("DROP TABLE IF EXISTS ") + t);
        std::string script = ".nullvalue NULL\n";
        JoinChainTables(script, indexed, uniqueKeys);
        // Rows tied on the first table's order at the n-th: the later of two
        // tied rows of a (stored second) has the partner that sorts first.
        TSharedSetup ties;
        ties("CREATE TABLE t1 (k INTEGER, v INTEGER)");
        ties("CREATE TABLE t2 (k INTEGER, p INTEGER)");
        for (const char* row : {"(1, 5)", "(2, 5)", "(3, 4)", "(4, NULL)"}) ties(std::string("INSERT INTO t1 VALUES ") + row);
        for (const char* row : {"(9, 1)", "(1, 2)", "(7, 2)", "(8, 3)"}) ties(std::string("INSERT INTO t2 VALUES ") + row);
        script += ties.Script.substr(ties.Script.find('\n') + 1);
        std::vector<TOracleQuery> queries = {
            {"SELECT TOP 2 t1.v, t2.k FROM t1 LEFT JOIN t2 ON t2.p = t1.k ORDER BY t1.v DESC, t2.k",
             "SELECT t1.v, t2.k FROM t1 LEFT JOIN t2 ON t2.p = t1.k ORDER BY t1.v DESC, t2.k LIMIT 2"},
            {"SELECT TOP 3 t1.v, t2.k FROM t1 LEFT JOIN t2 ON t2.p = t1.k AND t2.k > 1 ORDER BY t1.v, t2.k",
             "SELECT t1.v, t2.k FROM t1 LEFT JOIN t2 ON t2.p = t1.k AND t2.k > 1 ORDER BY t1.v, t2.k LIMIT 3"},
            {"SELECT TOP 1, 2 t1.v, t2.k FROM t1 LEFT JOIN t2 ON t2.p = t1.k ORDER BY t1.v DESC, t2.k DESC",
             "SELECT t1.v, t2.k FROM t1 LEFT JOIN t2 ON t2.p = t1.k ORDER BY t1.v DESC, t2.k DESC LIMIT 1 OFFSET 1"},
            // A whole table LEFT JOINed onto a smaller one (keys looked up in memory), in order.
            {"SELECT b.k, b.v, a.k, a.v FROM b LEFT JOIN a ON a.k = b.p AND a.v < 3 ORDER BY b.k, b.v, a.k, a.v", ""},
            {"SELECT COUNT(*), COUNT(a.k) FROM b LEFT JOIN a ON a.k = b.q", ""},
            {"SELECT DISTINCT d.v, a.v FROM d LEFT JOIN a ON a.k = d.q ORDER BY d.v, a.v", ""}};
        std::mt19937 gen(sqliteoracle::EnvNumber("SQL_RANDOM_SEED", 20261214) + static_cast<unsigned>(tables));
        for (int i = 0; i < 90; ++i) queries.push_back(LeftChainTopQuery(gen, uniqueKeys));
        const std::vector<std::vector<std::string>> theirs = ExpectSqlitesRows(script, queries, TOracleOrder::AsGiven);
        ASSERT_EQ(theirs.size(), queries.size());
        // The same statements over the same rows in a database file.
        vktest::TTempDir dir{"leftchaintop"};
        const auto disk = DiskCopyOf(dir.Path() / "chains.cvx", u"chains", script, {"INSERT"});
        for (std::size_t k = 0; k < queries.size(); ++k)
            EXPECT_EQ(OurRows(queries[k].Ours, u"chains"), theirs[k]) << queries[k].Ours;
        disk->Close();
    }
}

// An inner join whose result reads nothing of the inner table but its join
// columns takes a run of equal keys as the index counts it, without reading
// the run's other rows; one that looks the rows of the other side up by key
// drives only the rows whose key that side holds. Runs of every length (none,
// one, a few, hundreds), NULL keys on both sides, driving keys repeated, below
// and above every inner key, a driving table read as stored (filtered) and in key
// order, a join result driving, and control shapes that read other inner
// columns, on MEMORY and on disk, the disk one again with rows inserted and
// deleted (and updated) in a transaction not yet committed.
TEST(JoinChains, InnerRunsCountedByTheIndexMeetAsSqliteSays) {
    TMemoryEngine engine;
    TSharedSetup fixture;
    fixture("CREATE TABLE s (id INTEGER, k INTEGER, w INTEGER, v INTEGER)");
    fixture("CREATE TABLE t (id INTEGER, k INTEGER, v INTEGER)");
    fixture("CREATE TABLE big (id INTEGER, p INTEGER, q INTEGER, v INTEGER)");
    fixture("CREATE INDEX big_p ON big (p)");
    // u: no index on its key, so joins on it look the rows of the smaller side up by key.
    fixture("CREATE TABLE u (id INTEGER, k INTEGER, v INTEGER)");
    fixture("CREATE TABLE pq (id INTEGER, p SMALLINT, q INTEGER, v INTEGER)");
    fixture("CREATE INDEX pq_pq ON pq (p, q)");
    // Driving keys: repeated (4, 9), absent from big (6), below (-5) and above (900) its keys, NULL.
    const char* const drivingKeys[] = {"4", "9", "4", "6", "1", "-5", "900", "NULL", "9", "2", "3", "7"};
    for (int i = 0; i < 12; ++i)
        fixture("INSERT INTO s VALUES (" + std::to_string(i + 1) + ", " + drivingKeys[i] + ", " +
                std::to_string(i % 4) + ", " + std::to_string(i % 3) + ")");
    for (int i = 1; i <= 6; ++i)
        fixture("INSERT INTO t VALUES (" + std::to_string(i) + ", " + std::to_string(i * 2 - 1) + ", " +
                std::to_string(i % 2) + ")");
    // Key 3 has a run of hundreds of rows, 2 a run of one, 6 none.
    std::mt19937 data(5);
    std::vector<std::string> rows;
    const auto key = [&](int id) -> std::string {
        if (id % 23 == 0) return "NULL";
        if (id <= 700) return "3";
        if (id == 701) return "2";
        const int k = 1 + static_cast<int>(data() % 12);
        return std::to_string(k == 6 ? 5 : k);
    };
    for (int id = 1; id <= 1200; ++id)
        rows.push_back("INSERT INTO big VALUES (" + std::to_string(id) + ", " + key(id) + ", " +
                       std::to_string(data() % 4) + ", " + std::to_string(data() % 5) + ")");
    for (int id = 1; id <= 300; ++id)
        rows.push_back("INSERT INTO pq VALUES (" + std::to_string(id) + ", " +
                       (id % 19 == 0 ? std::string("NULL") : std::to_string(1 + data() % 10)) + ", " +
                       std::to_string(data() % 4) + ", " + std::to_string(data() % 5) + ")");
    for (int id = 1; id <= 200; ++id)
        rows.push_back("INSERT INTO u VALUES (" + std::to_string(id) + ", " +
                       (id % 17 == 0 ? std::string("NULL") : std::to_string(static_cast<int>(data() % 40) - 4)) +
                       ", " + std::to_string(data() % 3) + ")");
    std::shuffle(rows.begin(), rows.end(), data);
    for (const std::string& row : rows) fixture(row);
    fixture("DELETE FROM big WHERE p = 3 AND (id BETWEEN 40 AND 90 OR id IN (7, 222, 613))");
    fixture("DELETE FROM u WHERE id BETWEEN 50 AND 60");

    const std::vector<std::string> queries = {
        "SELECT COUNT(*) FROM s JOIN big ON big.p = s.k",
        "SELECT COUNT(*) FROM big JOIN s ON s.k = big.p",
        "SELECT s.id, big.p FROM s JOIN big ON big.p = s.k",
        "SELECT s.id, s.k, COUNT(*) FROM s, big WHERE big.p = s.k GROUP BY s.id, s.k",
        "SELECT s.v, COUNT(*), SUM(s.w) FROM s JOIN big ON big.p = s.k GROUP BY s.v",
        "SELECT DISTINCT s.w, big.p FROM s JOIN big ON big.p = s.k",
        "SELECT COUNT(*) FROM s, big WHERE big.p = s.k AND s.v < 2",
        "SELECT s.id FROM s JOIN big ON big.p = s.k WHERE s.w IN (1, 3)",
        "SELECT COUNT(*) FROM t, s, big WHERE s.k = t.k AND big.p = s.k AND t.v = 1",
        "SELECT t.id, s.id FROM t JOIN s ON s.w = t.v JOIN big ON big.p = s.k",
        "SELECT COUNT(*) FROM s JOIN pq ON pq.p = s.k AND pq.q = s.w",
        "SELECT s.id, pq.p, pq.q FROM s JOIN pq ON pq.p = s.k AND pq.q = s.w",
        // Looked up by key: the driving rows whose key the other side holds.
        "SELECT COUNT(*) FROM u JOIN s ON s.k = u.k",
        "SELECT u.id, s.id, u.v FROM s JOIN u ON u.k = s.k",
        "SELECT u.v, COUNT(*), SUM(s.w) FROM u, s WHERE s.k = u.k GROUP BY u.v",
        "SELECT u.id, s.id FROM u JOIN s ON s.k = u.k WHERE s.v = 1",
        "SELECT COUNT(*) FROM u JOIN s ON s.k = u.k AND s.v <= u.v",
        "SELECT COUNT(*) FROM u JOIN s ON s.k = u.k WHERE u.v = 2",
        "SELECT COUNT(*) FROM t JOIN s ON s.k = t.k JOIN u ON u.k = s.w",
        // A join's result drives the counts of big: only its keys are kept
        // (repeated, NULL, absent from big, below and above its keys; 3 with
        // a run over several leaves of big's index).
        "SELECT COUNT(*) FROM t JOIN s ON s.w = t.v JOIN big ON big.p = s.k",
        "SELECT t.id, COUNT(*) FROM t, s, big WHERE s.w = t.v AND big.p = s.k GROUP BY t.id",
        "SELECT s.k, COUNT(*) FROM s JOIN t ON t.v = s.v JOIN big ON big.p = s.k WHERE t.id > 2 GROUP BY s.k",
        "SELECT COUNT(*) FROM u JOIN s ON s.k = u.k JOIN big ON big.p = u.v",
        "SELECT COUNT(*) FROM t JOIN s ON s.w = t.v AND s.k > 900 JOIN big ON big.p = s.k",
        // Other inner columns read: every row of a run is read.
        "SELECT s.id, big.id FROM s JOIN big ON big.p = s.k",
        "SELECT COUNT(*), SUM(big.v) FROM s JOIN big ON big.p = s.k",
        "SELECT COUNT(*) FROM s JOIN big ON big.p = s.k AND big.v > s.v",
        "SELECT COUNT(*) FROM s JOIN big ON big.p = s.k WHERE big.q = 1",
        "SELECT COUNT(*) FROM s LEFT JOIN big ON big.p = s.k"};
    const auto sqliteRows = [&](std::string Script) {
        for (const std::string& q : queries) Script += "SELECT '#';\n" + q + ";\n";
        std::vector<std::vector<std::string>> rows;
        SqliteAnswers(Script, rows);
        return rows;
    };
    const std::vector<std::vector<std::string>> theirs = sqliteRows(fixture.Script);
    ASSERT_EQ(theirs.size(), queries.size());

    vktest::TTempDir dir{"innerruns"};
    const auto disk = DiskCopyOf(dir.Path() / "runs.cvx", u"innerruns", fixture.Script, {"INSERT", "DELETE"});
    const auto expectRows = [&](const char16_t* Database, const std::vector<std::vector<std::string>>& Expected) {
        for (std::size_t k = 0; k < queries.size(); ++k) {
            std::vector<std::string> ours, expected = Expected[k];
            EXPECT_NO_THROW(ours = OurRows(queries[k], Database)) << queries[k];
            std::sort(ours.begin(), ours.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(ours, expected) << queries[k];
        }
    };
    {
        SCOPED_TRACE("MEMORY");
        expectRows(u"MEMORY", theirs);
    }
    {
        SCOPED_TRACE("disk");
        expectRows(u"innerruns", theirs);
    }
    // Uncommitted: a key's run grows, another's goes, a new key appears.
    const std::string change = "INSERT INTO big VALUES (5001, 2, 0, 0), (5002, 2, 1, 1), (5003, 6, 2, 2);\n"
                               "DELETE FROM big WHERE p = 4;\nDELETE FROM big WHERE p = 3 AND id BETWEEN 300 AND 520;\n"
                               "INSERT INTO u VALUES (901, 6, 1), (902, 9, 0), (903, NULL, 2);\n"
                               "DELETE FROM u WHERE k = 1;\nUPDATE u SET k = 2 WHERE id BETWEEN 100 AND 110;\n";
    const std::vector<std::vector<std::string>> theirsAfter = sqliteRows(fixture.Script + change);
    ASSERT_EQ(theirsAfter.size(), queries.size());
    SCOPED_TRACE("disk, uncommitted");
    disk->StartTransaction();
    for (const std::string& line : Lines(change))
        if (!line.empty()) Exec(line.substr(0, line.size() - 1), u"innerruns");
    expectRows(u"innerruns", theirsAfter);
    disk->Rollback();
}

}  // namespace
}  // namespace dbengine

namespace dbengine {
namespace {

// A join result that drives the counts of a table many times its size keeps
// only its own keys, and the index walk that counts them goes from one
// wanted key to the next: along the leaves where the next key is near, by a
// descent from the root where it lies leaves further on. The inner table's
// index spans over a dozen leaves (a run of one key over several of them, NULL
// keys, a SMALLINT column that INTEGER keys outside its range meet); the driving
// keys are drawn few and far apart, dense, clustered, repeated, NULL,
// absent, below and above every inner key. Against sqlite3 on MEMORY and on
// disk; a result of two keys at the index's two ends reads a few leaves.
TEST(JoinChains, WantedKeysCountedFromTheIndexMeetAsSqliteSays) {
    TMemoryEngine engine;
    TSharedSetup fixture;
    fixture("CREATE TABLE t (id INTEGER, v INTEGER)");
    fixture("CREATE TABLE s (id INTEGER, k INTEGER, w INTEGER)");
    fixture("CREATE TABLE big (id INTEGER, p INTEGER, h SMALLINT, v INTEGER)");
    fixture("CREATE INDEX big_p ON big (p)");
    fixture("CREATE INDEX big_h ON big (h)");
    std::mt19937 data(17);
    // t.v picks the s rows of one group w; group 99 holds two keys at big's ends.
    for (int id = 1; id <= 12; ++id)
        fixture("INSERT INTO t VALUES (" + std::to_string(id) + ", " + (id == 12 ? "99" : std::to_string(id % 10)) + ")");
    std::string sRows;
    const auto sRow = [&](int Id, const std::string& K, int W) {
        sRows += std::string(sRows.empty() ? "" : ", ") + "(" + std::to_string(Id) + ", " + K + ", " +
                 std::to_string(W) + ")";
    };
    int sId = 0;
    for (const char* k : {"-40000", "-7", "NULL", "1000", "1000", "1999", "2500", "40000", "2147483000"})
        sRow(++sId, k, 0);
    for (int i = 0; i < 80; ++i) sRow(++sId, i % 2 ? "2" : "1998", 99);
    for (int i = 0; i < 540; ++i) {
        const int w = 1 + static_cast<int>(data() % 9);
        // Group 1: a band of neighbouring keys; group 2: keys of the SMALLINT column's range.
        const long long k = w == 1 ? 700 + static_cast<long long>(data() % 40)
                          : w == 2 ? static_cast<long long>(data() % 700) - 350
                                   : static_cast<long long>(data() % 2100) - 20;
        sRow(++sId, data() % 25 == 0 ? std::string("NULL") : std::to_string(k), w);
    }
    fixture("INSERT INTO s VALUES " + sRows);
    // big: keys 1..1999 with repeats, a run of 700 rows of key 1000, NULLs.
    std::vector<std::string> rows;
    for (int id = 1; id <= 4000; ++id) {
        const std::string p = id % 31 == 0 ? "NULL" : id <= 700 ? "1000" : std::to_string(1 + data() % 1999);
        const std::string h = id % 37 == 0 ? "NULL" : std::to_string(static_cast<int>(data() % 601) - 300);
        rows.push_back("(" + std::to_string(id) + ", " + p + ", " + h + ", " + std::to_string(data() % 5) + ")");
    }
    std::shuffle(rows.begin(), rows.end(), data);
    for (std::size_t at = 0; at < rows.size(); at += 200) {
        std::string insert = "INSERT INTO big VALUES ";
        for (std::size_t r = at; r < std::min(rows.size(), at + 200); ++r) insert += (r > at ? ", " : "") + rows[r];
        fixture(insert);
    }

    std::vector<TOracleQuery> queries;
    queries.push_back({"SELECT COUNT(*) FROM t, s, big WHERE s.w = t.v AND big.p = s.k AND t.v IN (1, 2, 3)", ""});
    for (int v = 0; v <= 9; ++v) {
        const std::string w = std::to_string(v);
        queries.push_back({"SELECT COUNT(*) FROM t, s, big WHERE s.w = t.v AND big.p = s.k AND t.v = " + w, ""});
        queries.push_back({"SELECT COUNT(*) FROM t JOIN s ON s.w = t.v JOIN big ON big.h = s.k WHERE t.v = " + w, ""});
    }
    for (const char* where : {"t.v < 3", "t.v > 6", "t.id IN (1, 5, 12)", "t.v = 99"})
        for (const char* column : {"p", "h"})
            queries.push_back({std::string("SELECT t.id, COUNT(*) FROM t, s, big WHERE s.w = t.v AND big.") + column +
                                   " = s.k AND " + where + " GROUP BY t.id",
                               ""});
    queries.push_back({"SELECT COUNT(*) FROM s, t, big WHERE s.w = t.v AND big.p = s.k AND t.id = 10 AND s.k > 1500", ""});
    // The inner join column shown (the driving key stands for it), and a grouping by it.
    for (const char* where : {"t.v = 3", "t.v IN (0, 1)"}) {
        queries.push_back({std::string("SELECT s.id, big.p FROM t, s, big WHERE s.w = t.v AND big.p = s.k AND ") + where, ""});
        queries.push_back({std::string("SELECT big.p, COUNT(*) FROM t, s, big WHERE s.w = t.v AND big.p = s.k AND ") +
                               where + " GROUP BY big.p",
                           ""});
    }
    const std::string ends = "SELECT COUNT(*) FROM t, s, big WHERE s.w = t.v AND big.p = s.k AND t.v = 99";
    queries.push_back({ends, ""});
    vktest::TTempDir dir{"wantedkeys"};
    const auto disk = DiskCopyOf(dir.Path() / "wanted.cvx", u"wanted", fixture.Script, {"INSERT"});
    ExpectSqlitesRowsOnBoth(fixture.Script, queries, u"wanted", [](const TOracleQuery&) { return true; });

    // A COUNT(*) sums the kept counts of the driving rows after its first
    // row from their keys, without reading the join's result again.
    for (const char16_t* database : {u"MEMORY", u"wanted"}) {
        const std::uint64_t summed = TCVXAOJoin::DrivingRowsCountedFromKeys;
        (void)OurRows("SELECT COUNT(*) FROM t, s, big WHERE s.w = t.v AND big.p = s.k AND t.v IN (1, 2, 3)", database);
        EXPECT_GT(TCVXAOJoin::DrivingRowsCountedFromKeys - summed, 100u);
    }

    // Two wanted keys at the index's two ends: a descent to each, a few leaves read.
    for (const char16_t* database : {u"MEMORY", u"wanted"}) {
        const std::uint64_t leaves = TCVXBTreeRecordIndex::LeavesWalked;
        (void)OurRows(ends, database);
        const std::uint64_t read = TCVXBTreeRecordIndex::LeavesWalked - leaves;
        EXPECT_GT(read, 0u);
        EXPECT_LE(read, 6u);
    }
    disk->Close();
}

// Three tables linked as items to orders to customers, each filtered, the
// way a user writes them: comma joins and JOIN ... ON, inner and LEFT, rows,
// COUNT(*) and groups. A join's result then drives a count of each key's
// rows in the next table (a driving key's counted rows taken at once where
// only COUNT(*) reads them), or merges with a sorted copy of the next
// table's filtered rows, comparing whole-number keys straight from the
// stored result and copy. Keys repeat, some are NULL, some meet no row, one
// link column is SMALLINT against INTEGER keys, and one table is empty.
// Against sqlite3 on MEMORY and on disk; the merges compare no inner key as a value.
TEST(JoinChains, ItemsOrdersCustomersMeetAsSqliteSays) {
    TMemoryEngine engine;
    TSharedSetup fixture;
    fixture("CREATE TABLE cu (c_id INTEGER, c_region INTEGER, c_name VARCHAR(20))");
    fixture("CREATE UNIQUE INDEX cu_pk ON cu (c_id)");
    fixture("CREATE TABLE od (o_id INTEGER, o_cust SMALLINT, o_status VARCHAR(1), o_day INTEGER)");
    fixture("CREATE UNIQUE INDEX od_pk ON od (o_id)");
    fixture("CREATE INDEX od_cust ON od (o_cust)");
    fixture("CREATE TABLE it (i_id INTEGER, i_order INTEGER, i_qty INTEGER)");
    fixture("CREATE UNIQUE INDEX it_pk ON it (i_id)");
    fixture("CREATE INDEX it_order ON it (i_order)");
    fixture("CREATE TABLE none (n_id INTEGER, n_order INTEGER)");
    fixture("CREATE INDEX none_order ON none (n_order)");
    std::mt19937 data(44);
    const auto insertAll = [&](const std::string& Table, std::vector<std::string> Rows) {
        std::shuffle(Rows.begin(), Rows.end(), data);
        for (std::size_t at = 0; at < Rows.size(); at += 250) {
            std::string insert = "INSERT INTO " + Table + " VALUES ";
            for (std::size_t r = at; r < std::min(Rows.size(), at + 250); ++r) insert += (r > at ? ", " : "") + Rows[r];
            fixture(insert);
        }
    };
    std::vector<std::string> rows;
    for (int id = 1; id <= 500; ++id)
        rows.push_back("(" + std::to_string(id) + ", " + (id % 23 == 0 ? "NULL" : std::to_string(data() % 10)) +
                       ", 'Customer#" + std::to_string(id) + "')");
    insertAll("cu", rows);
    rows.clear();
    // Customers 501..520 do not exist; orders 1..40 all belong to customer 7.
    for (int id = 1; id <= 2500; ++id) {
        const std::string cust = id % 29 == 0 ? "NULL" : id <= 40 ? "7" : std::to_string(1 + data() % 520);
        rows.push_back("(" + std::to_string(id) + ", " + cust + ", '" + std::string(1, "FOP"[data() % 3]) + "', " +
                       std::to_string(data() % 100) + ")");
    }
    insertAll("od", rows);
    rows.clear();
    // Orders 2501..2600 do not exist; a run of 300 items of order 5.
    for (int id = 1; id <= 10000; ++id) {
        const std::string order = id % 31 == 0 ? "NULL" : id > 9700 ? "5" : std::to_string(1 + data() % 2600);
        rows.push_back("(" + std::to_string(id) + ", " + order + ", " + std::to_string(1 + data() % 50) + ")");
    }
    insertAll("it", rows);

    const char* const itemFilters[] = {"", "i.i_id <= 600", "i.i_qty > 40", "i.i_id BETWEEN 250 AND 900"};
    const char* const orderFilters[] = {"", "o.o_status IN ('F', 'P')", "o.o_day < 30", "o.o_id <= 90"};
    const char* const customerFilters[] = {"", "c.c_region IN (1, 4, 7)", "c.c_name LIKE '%1%'", "c.c_id <= 40"};
    std::vector<TOracleQuery> queries;
    std::mt19937 draw(2027);
    for (int k = 0; k < 40; ++k) {
        const std::string fi = itemFilters[draw() % 4], fo = orderFilters[draw() % 4], fc = customerFilters[draw() % 4];
        std::string where;
        for (const std::string& f : {fi, fo, fc})
            if (!f.empty()) where += " AND " + f;
        const std::string comma = " FROM it i, od o, cu c WHERE o.o_id = i.i_order AND c.c_id = o.o_cust" + where;
        const std::string on = " FROM cu c JOIN od o ON o.o_cust = c.c_id JOIN it i ON i.i_order = o.o_id" +
                               (where.empty() ? std::string() : " WHERE" + where.substr(4));
        const std::string left = " FROM it i LEFT JOIN od o ON o.o_id = i.i_order" +
                                 (fo.empty() ? std::string() : " AND " + fo) + " LEFT JOIN cu c ON c.c_id = o.o_cust" +
                                 (fc.empty() ? std::string() : " AND " + fc) + (fi.empty() ? "" : " WHERE " + fi);
        const std::string& from = k % 3 == 0 ? comma : k % 3 == 1 ? on : left;
        queries.push_back({"SELECT COUNT(*)" + from, ""});
        queries.push_back({"SELECT i.i_qty, o.o_day, c.c_name, c.c_id" + from, ""});
        queries.push_back({"SELECT c.c_region, COUNT(*), SUM(i.i_qty)" + from + " GROUP BY c.c_region", ""});
    }
    // A join's WHERE that no single table answers judges every counted row.
    queries.push_back({"SELECT COUNT(*) FROM cu c, od o, it i WHERE o.o_cust = c.c_id AND i.i_order = o.o_id AND "
                       "c.c_name LIKE '%1%' AND o.o_day + i.i_qty > 60",
                       ""});
    // An empty table at either end.
    queries.push_back({"SELECT COUNT(*) FROM cu c, od o, none n WHERE o.o_cust = c.c_id AND n.n_order = o.o_id AND "
                       "c.c_region = 3",
                       ""});
    queries.push_back({"SELECT COUNT(*) FROM none n, od o, cu c WHERE o.o_id = n.n_order AND c.c_id = o.o_cust", ""});
    vktest::TTempDir dir{"itemsorders"};
    const auto disk = DiskCopyOf(dir.Path() / "shop.cvx", u"shop", fixture.Script, {"INSERT"});
    ExpectSqlitesRowsOnBoth(fixture.Script, queries, u"shop", [](const TOracleQuery&) { return true; });

    // The items of an id range are kept by their orders' keys, read (on
    // disk) in one pass over just the records their filter marked, by id,
    // not by a walk of their view. Their join's result then merges with a sorted copy of
    // the filtered customers: the merge reads whole numbers (a value only
    // for a driving row whose key is NULL, and where the inner rows end),
    // where every step compared a value before.
    const std::string merged = "SELECT i.i_qty, o.o_day, c.c_name, c.c_id FROM it i, od o, cu c WHERE "
                               "c.c_id = o.o_cust AND o.o_id = i.i_order AND i.i_id <= 1000 AND "
                               "o.o_status IN ('F', 'P') AND c.c_region IN (1, 4, 7)";
    const std::vector<std::string> nullKeys =
        OurRows("SELECT COUNT(*) FROM it i, od o WHERE o.o_id = i.i_order AND i.i_id <= 1000 AND "
                "o.o_status IN ('F', 'P') AND o.o_cust IS NULL");
    ASSERT_EQ(nullKeys.size(), 1u);
    for (const char16_t* database : {u"MEMORY", u"shop"}) {
        const std::uint64_t before = TCVXAOJoin::InnerKeysComparedAsValues;
        const std::uint64_t walks = TStoredWalkFilter::MarkedRecordWalks;
        EXPECT_GT(OurRows(merged, database).size(), 100u);
        EXPECT_LE(TCVXAOJoin::InnerKeysComparedAsValues - before, std::stoull(nullKeys.front()) + 2);
        // (A MEMORY table keeps no stored form to pass over.)
        if (database != std::u16string_view(u"MEMORY")) EXPECT_GT(TStoredWalkFilter::MarkedRecordWalks, walks);
    }
    disk->Close();
}

// Joins on a column without an index look their inner rows up by key, and
// each inner row met again is shown from the copy of its record taken at its
// first visit. Many driving rows per inner row, inner keys repeated and
// NULL, a LEFT join with an ON part on the inner table, a condition over both
// tables tested on each pair, a grouping by inner columns, a chain whose
// second join is driven by the first's result, and an inner table with a MEMO
// column (never shown from a copy): against sqlite3 on MEMORY and on disk.
TEST(JoinChains, InnerRowsMetAgainGiveTheRowsSqliteGives) {
    TMemoryEngine engine;
    TSharedSetup fixture;
    fixture("CREATE TABLE p (id INTEGER, code INTEGER, name VARCHAR(12), f FLOAT)");
    fixture("CREATE TABLE q (id INTEGER, code INTEGER, v INTEGER)");
    fixture("CREATE TABLE pm (id INTEGER, code INTEGER, m MEMO)");
    std::mt19937 data(2026);
    std::string pRows, pmRows, qRows;
    for (int id = 1; id <= 90; ++id) {
        // Codes 1..60, some twice; now and then NULL.
        const std::string code = id % 17 == 0 ? "NULL" : std::to_string(1 + (id * 7) % 60);
        pRows += std::string(pRows.empty() ? "" : ", ") + "(" + std::to_string(id) + ", " + code + ", 'n" +
                 std::to_string(id % 23) + "', " + std::to_string(id % 9) + ".5)";
        pmRows += std::string(pmRows.empty() ? "" : ", ") + "(" + std::to_string(id) + ", " + code + ", " +
                  (id % 5 == 0 ? std::string("NULL") : "'memo " + std::to_string(id) + "'") + ")";
    }
    for (int id = 1; id <= 1500; ++id) {
        // Codes 0..70: some meet no row of p.
        const std::string code = id % 41 == 0 ? "NULL" : std::to_string(data() % 71);
        qRows += std::string(qRows.empty() ? "" : ", ") + "(" + std::to_string(id) + ", " + code + ", " +
                 std::to_string(data() % 50) + ")";
    }
    fixture("INSERT INTO p VALUES " + pRows);
    fixture("INSERT INTO pm VALUES " + pmRows);
    fixture("INSERT INTO q VALUES " + qRows);
    const std::string plain = "SELECT q.id, p.id, p.name, p.f FROM q JOIN p ON p.code = q.code";
    const std::vector<TOracleQuery> queries{
        {plain, ""},
        {"SELECT q.id, p.name, p.f FROM q LEFT JOIN p ON p.code = q.code AND p.f > 3", ""},
        {"SELECT q.id, p.id, p.name FROM q JOIN p ON p.code = q.code AND p.id + q.v > 60", ""},
        {"SELECT q.id, p.id FROM q LEFT JOIN p ON p.code = q.code AND p.id < q.v", ""},
        {"SELECT p.name, COUNT(*), SUM(q.v) FROM q JOIN p ON p.code = q.code GROUP BY p.name", ""},
        {"SELECT q.id, a.name, r.id FROM q LEFT JOIN p a ON a.code = q.code LEFT JOIN p r ON r.code = a.id", ""},
        {"SELECT q.id, pm.id, pm.m FROM q JOIN pm ON pm.code = q.code WHERE q.v < 20", ""},
    };
    vktest::TTempDir dir{"metagain"};
    const auto disk = DiskCopyOf(dir.Path() / "again.cvx", u"again", fixture.Script, {"INSERT"});
    ExpectSqlitesRowsOnBoth(fixture.Script, queries, u"again", [](const TOracleQuery&) { return true; });

    // Some 1,400 rows over at most 90 inner rows: most are shown from copies.
    for (const char16_t* database : {u"MEMORY", u"again"}) {
        const std::uint64_t shown = TCVXAOJoin::InnerRowsShownFromCopies;
        const std::size_t rows = OurRows(plain, database).size();
        EXPECT_GT(rows, 1000u);
        EXPECT_GT(TCVXAOJoin::InnerRowsShownFromCopies - shown, rows - 100);
    }
    disk->Close();
}

}  // namespace
}  // namespace dbengine
