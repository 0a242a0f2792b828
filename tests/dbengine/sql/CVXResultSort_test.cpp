// A requested order written into the result sorted in memory against the
// same result read through an index of its order (the way a result too
// large for memory still goes): over random rows of every sortable column
// type, with many ties and NULLs, ascending and descending, several keys,
// computed and aliased columns, joins, groups and UNION ALL, both give the
// same rows in the same order, ties in the same order too.
// A result that stores a column the select list does not show (an order
// column of a joined table) beside a column shown again or an alias whose
// name is that column's stored name sorts by the column the order names,
// against sqlite3.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/CVXCursor.h"
#include "dbengine/sql/CVXRelOperators.h"
#include "platform/rtl/SysUtils.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

// A literal for column Kind, drawn from few values (ties), NULL about once in eight.
std::string RandomLiteral(const std::string& Kind, std::mt19937& R) {
    if (R() % 8 == 0) return "NULL";
    const int n = static_cast<int>(R() % 7);
    if (Kind == "INTEGER") return std::to_string(n * 1000003 - 3000000);
    if (Kind == "SMALLINT") return std::to_string(n * 9000 - 27000);
    if (Kind == "LARGEINT") return std::to_string((n - 3) * 3000000000LL);
    if (Kind == "BYTE") return std::to_string(n * 40);
    if (Kind == "WORD") return std::to_string(n * 10000);
    if (Kind == "FLOAT") return std::to_string((n - 3) * 0.25);
    if (Kind == "MONEY") return std::to_string((n - 3) * 12.5);
    if (Kind == "DATE") return "DATE '20" + std::to_string(10 + n) + "-0" + std::to_string(1 + n % 9) + "-15'";
    if (Kind == "TIME") return "TIME '1" + std::to_string(n) + ":0" + std::to_string(n % 6) + ":00'";
    if (Kind == "TIMESTAMP") return "TIMESTAMP '2020-01-0" + std::to_string(1 + n % 3) + " 1" + std::to_string(n) + ":00:00'";
    if (Kind == "BOOLEAN") return n % 2 ? "TRUE" : "FALSE";
    // Texts that differ in case only, by a prefix, by an accent, or are empty.
    static const char* const kTexts[] = {"abc", "ABC", "Abd", "ab", "", "\xC3\xA9t\xC3\xA9", "zz"};
    return std::string("'") + kTexts[n] + "'";
}

struct TSortColumn {
    const char* Name;
    const char* Type;
    std::string Kind;  // the value generator's kind
};

const std::vector<TSortColumn>& Columns() {
    static const std::vector<TSortColumn> columns = {
        {"i", "INTEGER", "INTEGER"},      {"si", "SMALLINT", "SMALLINT"}, {"li", "LARGEINT", "LARGEINT"},
        {"by", "BYTE", "BYTE"},           {"wd", "WORD", "WORD"},         {"f", "FLOAT", "FLOAT"},
        {"m", "MONEY", "MONEY"},          {"d", "DATE", "DATE"},          {"tm", "TIME", "TIME"},
        {"ts", "TIMESTAMP", "TIMESTAMP"}, {"bo", "BOOLEAN", "BOOLEAN"},   {"c", "CHAR(4)", "TEXT"},
        {"v", "VARCHAR(8)", "TEXT"},      {"ws", "WIDESTRING(8)", "TEXT"},
    };
    return columns;
}

class ResultSort : public sqltest::TMemorySqlTest {
protected:
    void SetUp() override {
        TMemorySqlTest::SetUp();
        std::string create = "CREATE TABLE r (id INTEGER";
        for (const TSortColumn& c : Columns()) create += std::string(", ") + c.Name + " " + c.Type;
        Exec(create + ")");
        Exec("CREATE TABLE g (k INTEGER, label VARCHAR(8))");
        std::mt19937 random(44);
        for (int id = 1; id <= 300; ++id) {
            std::string row = "INSERT INTO r VALUES (" + std::to_string(id);
            for (const TSortColumn& c : Columns()) row += ", " + RandomLiteral(c.Kind, random);
            Exec(row + ")");
        }
        for (int k = 0; k < 7; ++k)
            for (int copy = 0; copy < 1 + k % 3; ++copy)
                Exec("INSERT INTO g VALUES (" + std::to_string(k * 1000003 - 3000000) + ", " +
                     RandomLiteral("TEXT", random) + ")");
    }
    void TearDown() override {
        TCVXAO::SortInMemoryLimit = FLimit;
        TMemorySqlTest::TearDown();
    }

    // The rows in the query's order, and whether its result was read through an index.
    std::vector<std::string> Ordered(const std::string& Sql, bool& ThroughIndex) {
        TCVXQuery q;
        q.SetDatabaseName(u"MEMORY");
        q.SetSQL(rtl::Utf8ToUtf16(Sql));
        q.Open();
        ThroughIndex = q.Handle() && !q.Handle()->IndexName().empty();
        return sqltest::RowTexts(q);
    }

    const std::size_t FLimit = TCVXAO::SortInMemoryLimit;
};

TEST_F(ResultSort, RowsSortedInMemoryComeAsAnIndexOrdersThem) {
    std::vector<std::string> queries;
    // Every column alone both ways, with the other columns shown so that
    // ties are seen in their order.
    for (const TSortColumn& c : Columns())
        for (const char* dir : {"", " DESC"})
            queries.push_back(std::string("SELECT * FROM r ORDER BY ") + c.Name + dir);
    // Several keys, mixed directions, aliases, numbers and computed columns.
    const char* const kMore[] = {
        "SELECT * FROM r ORDER BY v DESC, i, f DESC",
        "SELECT * FROM r ORDER BY bo, ws DESC, d",
        "SELECT * FROM r ORDER BY c, tm DESC, li",
        // Numbers only, several keys: sorted by keys made once per row.
        "SELECT * FROM r ORDER BY i DESC, si, li DESC",
        "SELECT * FROM r ORDER BY bo DESC, d, tm DESC, ts, m",
        "SELECT * FROM r ORDER BY f, by DESC, wd",
        "SELECT r.id, r.i, r.f, g.k FROM r JOIN g ON g.k = r.i ORDER BY r.f DESC, g.k, r.si DESC",
        "SELECT r.id, r.f, g.k FROM r LEFT JOIN g ON g.k = r.i ORDER BY g.k DESC, r.f, r.id DESC",
        "SELECT id, v AS name, i FROM r ORDER BY name DESC, i",
        "SELECT id, i, f FROM r ORDER BY 3 DESC, 2",
        "SELECT id, i * 2 + si AS k, f FROM r ORDER BY k DESC",
        "SELECT id, UPPER(v) AS u FROM r ORDER BY u, id DESC",
        "SELECT id, i FROM r WHERE f > -0.5 ORDER BY i DESC",
        "SELECT r.id, r.i, g.label FROM r JOIN g ON g.k = r.i ORDER BY g.label DESC, r.v",
        "SELECT r.id, g.label FROM r LEFT JOIN g ON g.k = r.i ORDER BY g.label, r.id DESC",
        "SELECT i, COUNT(*) AS n, SUM(f) FROM r GROUP BY i ORDER BY n DESC, i",
        "SELECT v, MAX(d) FROM r GROUP BY v ORDER BY 2, 1 DESC",
        "SELECT id, v FROM r WHERE i > 0 UNION ALL SELECT id, c FROM r WHERE i <= 0 ORDER BY 2 DESC",
        "SELECT * FROM (SELECT id, v, i FROM r ORDER BY v) x WHERE x.i IS NOT NULL",
    };
    queries.insert(queries.end(), std::begin(kMore), std::end(kMore));
    for (const std::string& sql : queries) {
        SCOPED_TRACE(sql);
        TCVXAO::SortInMemoryLimit = FLimit;
        bool indexed = true;
        const std::vector<std::string> inMemory = Ordered(sql, indexed);
        ASSERT_FALSE(inMemory.empty());
        // A limit of no rows writes every row unsorted and reads it through
        // an index; one of a few rows gives up on sorting part way.
        for (const std::size_t limit : {std::size_t(0), std::size_t(2000)}) {
            TCVXAO::SortInMemoryLimit = limit;
            bool throughIndex = false;
            EXPECT_EQ(Ordered(sql, throughIndex), inMemory) << "limit " << limit;
        }
    }
}

TEST_F(ResultSort, TopRowsAreTheFirstRowsOfTheIndexOrder) {
    // TOP keeps only the rows it can give (a pass over one table, or a
    // bounded sort of a join or a grouping): they must be the first rows
    // of the whole result read through an index, ties in the same order.
    const char* const kQueries[] = {
        "SELECT id, i, c, v FROM r ORDER BY v",
        "SELECT id, v, c FROM r ORDER BY c DESC",
        "SELECT id, v, i FROM r ORDER BY v DESC, i",
        "SELECT id, v, c FROM r ORDER BY c, v DESC",
        "SELECT id, v FROM r WHERE i > 0 ORDER BY v, f DESC",
        "SELECT id, c, li FROM r ORDER BY li DESC, c",
        "SELECT id, v AS name FROM r ORDER BY name DESC",
        "SELECT id, i * 2 + si AS k, v FROM r ORDER BY k DESC",
        "SELECT r.id, r.v, g.label FROM r JOIN g ON g.k = r.i ORDER BY g.label DESC, r.v",
        "SELECT r.id, g.label FROM r LEFT JOIN g ON g.k = r.i ORDER BY g.label, r.c DESC",
        "SELECT r.id, r.f FROM r LEFT JOIN g ON g.k = r.i ORDER BY r.f DESC",
        "SELECT r.id, r.f, g.k FROM r LEFT JOIN g ON g.k = r.i ORDER BY g.k DESC, r.f, r.si DESC",
        "SELECT r.id, r.ts, g.k FROM r JOIN g ON g.k = r.i ORDER BY r.ts, g.k DESC, r.bo",
        "SELECT v, COUNT(*) AS n FROM r GROUP BY v, i ORDER BY n DESC",
    };
    for (const char* sql : kQueries) {
        TCVXAO::SortInMemoryLimit = 0;
        bool throughIndex = false;
        const std::vector<std::string> all = Ordered(sql, throughIndex);
        TCVXAO::SortInMemoryLimit = FLimit;
        ASSERT_GT(all.size(), 40u) << sql;
        for (const auto& [count, first] : {std::pair{1, 1}, std::pair{7, 1}, std::pair{5, 4}, std::pair{30, 12}}) {
            const std::string top = "TOP " + std::to_string(count) + (first > 1 ? ", " + std::to_string(first) : "");
            const std::string query = "SELECT " + top + std::string(sql).substr(6);
            SCOPED_TRACE(query);
            const std::vector<std::string> expected(all.begin() + (first - 1), all.begin() + (first - 1 + count));
            EXPECT_EQ(Ordered(query, throughIndex), expected);
        }
    }
}

TEST_F(ResultSort, RowsOrderedByNumbersAloneAreSortedByTheirKeys) {
    // Several columns of numbers: each row's keys are made once and no two
    // rows are compared value by value; a text among the keys still is.
    bool throughIndex = true;
    for (const char* order : {"i DESC, si, li DESC", "r.f, g.k DESC, r.id"}) {
        SCOPED_TRACE(order);
        const std::string sql =
            std::string("SELECT TOP 5 r.id, r.i, r.f, g.k FROM r LEFT JOIN g ON g.k = r.i ORDER BY ") + order;
        const std::uint64_t before = TCVXAO::ResultRowCompares;
        EXPECT_EQ(Ordered(sql, throughIndex).size(), 5u);
        EXPECT_EQ(TCVXAO::ResultRowCompares, before);
    }
    const std::uint64_t before = TCVXAO::ResultRowCompares;
    (void)Ordered("SELECT r.id, g.label FROM r JOIN g ON g.k = r.i ORDER BY g.label, r.id", throughIndex);
    EXPECT_GT(TCVXAO::ResultRowCompares, before);
}

TEST_F(ResultSort, LongTextsTiedInTheirFirstUnitsComeAsAnIndexOrdersThem) {
    // Texts sorted by keys of their first units: many share those units and
    // differ later only in case, an accent, a blank, punctuation or length,
    // or differ early only in case or accent (an equal first level there).
    Exec("CREATE TABLE t (id INTEGER, a VARCHAR(20), n INTEGER, b CHAR(12))");
    const char* const kStems[] = {"abcdefgh", "abcdefgH", "ABCDEFGH", "abcd\xE9" "fgh", "abc defgh", "abc-defg", "abcdefg",
                                  "", "0123456789", "\xC9t\xE9 d-\xE9t\xE9"};
    const char* const kTails[] = {"", "a", "A", "\xE0", " ", "!", "z1", "Zz", "a ", "aa"};
    std::mt19937 random(7);
    for (int id = 1; id <= 400; ++id) {
        const auto text = [&] {
            if (random() % 10 == 0) return std::string("NULL");
            const std::string latin = std::string(kStems[random() % 10]) + kTails[random() % 10];
            return "'" + rtl::Utf16ToUtf8(rtl::AnsiToUnicode(latin)) + "'";
        };
        const std::string a = text(), b = text();
        Exec("INSERT INTO t VALUES (" + std::to_string(id) + ", " + a + ", " + std::to_string(random() % 3) + ", " +
             b + ")");
    }
    const char* const kOrders[] = {"a", "a DESC", "b", "b DESC", "a, n DESC", "n, a", "n DESC, a DESC, b",
                                   "a DESC, b", "b, a DESC, n", "a, b, n, id DESC"};
    for (const char* order : kOrders) {
        const std::string sql = std::string("SELECT id, a, n, b FROM t ORDER BY ") + order;
        SCOPED_TRACE(sql);
        TCVXAO::SortInMemoryLimit = FLimit;
        bool throughIndex = true;
        const std::vector<std::string> inMemory = Ordered(sql, throughIndex);
        EXPECT_FALSE(throughIndex);
        ASSERT_EQ(inMemory.size(), 400u);
        TCVXAO::SortInMemoryLimit = 0;
        EXPECT_EQ(Ordered(sql, throughIndex), inMemory);
        EXPECT_TRUE(throughIndex);
    }
}

TEST_F(ResultSort, AResultSortedInMemoryIsReadWithoutAnIndex) {
    // The table's ORDER BY over every row: written sorted, read as stored.
    bool throughIndex = true;
    const std::vector<std::string> sorted = Ordered("SELECT id, i FROM r ORDER BY i DESC, id", throughIndex);
    EXPECT_FALSE(throughIndex);
    ASSERT_EQ(sorted.size(), 300u);
    TCVXAO::SortInMemoryLimit = 0;
    EXPECT_EQ(Ordered("SELECT id, i FROM r ORDER BY i DESC, id", throughIndex), sorted);
    EXPECT_TRUE(throughIndex);
}

// d: 40 rows, id the primary key (an index to walk), k repeating; d0: d's
// rows without an index. m: 90 rows put in out of their id order, two to
// four per id of d below 34 (index m_d), d_id NULL in every thirteenth; v
// repeating. r: 60 rows put in out of their id order, up to three per id
// of d below 21. w: one table with a column named as a repeated id's copy.
// Every join stores m.id (or r.id) as id_1 (id_2) for the order, the name
// a copy of d.id is shown under.
class SortByColumnsNotShown : public sqliteoracle::TMemoryAndDisk {
protected:
    SortByColumnsNotShown() : TMemoryAndDisk(u"sortnotshown", "sort-not-shown") {
        Both("CREATE TABLE d (id INTEGER, k INTEGER, PRIMARY KEY (id))");
        Both("CREATE TABLE d0 (id INTEGER, k INTEGER)");
        Both("CREATE TABLE m (id INTEGER, d_id INTEGER, v INTEGER, PRIMARY KEY (id))");
        Both("CREATE INDEX m_d ON m (d_id)");
        Both("CREATE TABLE r (id INTEGER, d_id INTEGER, x INTEGER, PRIMARY KEY (id))");
        Both("CREATE TABLE w (id INTEGER, id_1 INTEGER, v INTEGER)");
        std::string d, m, r, w;
        const auto add = [](std::string& Rows, const std::string& Row) { Rows += (Rows.empty() ? "(" : ", (") + Row + ")"; };
        for (int id = 1; id <= 40; ++id) add(d, std::to_string(id) + ", " + std::to_string(id % 7));
        for (int i = 1; i <= 90; ++i) {
            const int id = i * 37 % 91;
            add(m, std::to_string(id) + ", " + (id % 13 == 0 ? std::string("NULL") : std::to_string(id % 33 + 1)) + ", " +
                       std::to_string(id % 9));
        }
        for (int i = 1; i <= 60; ++i) {
            const int id = i * 23 % 61;
            add(r, std::to_string(id) + ", " + std::to_string(id % 20 + 1) + ", " + std::to_string(id % 4));
        }
        for (int id = 1; id <= 30; ++id) add(w, std::to_string(id) + ", " + std::to_string(id * 7 % 11) + ", " + std::to_string(id % 5));
        Both("INSERT INTO d VALUES " + d);
        Both("INSERT INTO d0 SELECT * FROM d");
        Both("INSERT INTO m VALUES " + m);
        Both("INSERT INTO r VALUES " + r);
        Both("INSERT INTO w VALUES " + w);
        Commit();
    }
    void TearDown() override { TCVXAO::SortInMemoryLimit = FLimit; }

    const std::size_t FLimit = TCVXAO::SortInMemoryLimit;
};

TEST_F(SortByColumnsNotShown, ColumnsShownAgainOrAliasedDoNotTakeTheOrderOfAColumnNotShown) {
    struct TCase {
        const char* Top;  // TOP n or TOP n, m; empty: every row
        const char* Limit;
        const char* Rest;  // select list, FROM, WHERE and ORDER BY
    };
    const TCase cases[] = {
        // Shown twice, the walked or the unindexed table's id first, either way.
        {"TOP 1", "LIMIT 1", "d0.id, m.v, d0.id FROM d0 JOIN m ON m.d_id = d0.id ORDER BY d0.id DESC, m.id DESC"},
        {"TOP 7", "LIMIT 7", "d.id, m.v, d.id FROM d JOIN m ON m.d_id = d.id ORDER BY d.id DESC, m.id DESC"},
        {"TOP 7", "LIMIT 7", "d.id, m.v, d.id FROM d JOIN m ON m.d_id = d.id ORDER BY d.id, m.id DESC"},
        {"TOP 7", "LIMIT 7", "d0.id, m.v, d0.id FROM d0 JOIN m ON m.d_id = d0.id ORDER BY d0.id, m.id"},
        {"", "", "d0.id, m.v, d0.id FROM d0 JOIN m ON m.d_id = d0.id ORDER BY d0.k DESC, d0.id, m.id DESC"},
        // The joined table's column leads.
        {"TOP 9", "LIMIT 9", "d.id, m.v, d.id FROM d JOIN m ON m.d_id = d.id ORDER BY m.id DESC"},
        {"TOP 9", "LIMIT 9", "d0.id, m.v, d0.id FROM d0, m WHERE m.d_id = d0.id ORDER BY m.v, m.id DESC"},
        // TOP n, m; three times; an alias on the copy or on the first.
        {"TOP 5, 4", "LIMIT 5 OFFSET 3", "d0.id, m.v, d0.id FROM d0 JOIN m ON m.d_id = d0.id ORDER BY d0.id DESC, m.id"},
        {"TOP 6", "LIMIT 6", "d.id, m.v, d.id, d.id FROM d JOIN m ON m.d_id = d.id ORDER BY d.id DESC, m.id DESC"},
        {"TOP 6", "LIMIT 6", "d0.id, m.v, d0.id AS again FROM d0 JOIN m ON m.d_id = d0.id ORDER BY d0.id DESC, m.id DESC"},
        {"TOP 6", "LIMIT 6", "d0.id AS lead, m.v, d0.id FROM d0 JOIN m ON m.d_id = d0.id ORDER BY d0.id DESC, m.id DESC"},
        // An alias that is the name the join stores m.id under.
        {"TOP 8", "LIMIT 8", "m.id, m.v, d0.k AS id_1 FROM d0 JOIN m ON m.d_id = d0.id ORDER BY id_1 DESC, m.v, m.id"},
        {"", "", "m.id, d0.k AS id_1 FROM d0 JOIN m ON m.d_id = d0.id ORDER BY id_1, m.id DESC"},
        // LEFT joins: rows without partners, NULL order columns.
        {"TOP 12", "LIMIT 12", "d0.id, m.v, d0.id FROM d0 LEFT JOIN m ON m.d_id = d0.id ORDER BY d0.id DESC, m.id DESC"},
        {"TOP 12", "LIMIT 12", "d.id, m.v, d.id FROM d LEFT JOIN m ON m.d_id = d.id ORDER BY d.k, d.id DESC, m.id"},
        {"", "", "m.id, d0.id, m.id FROM m LEFT JOIN d0 ON d0.id = m.d_id ORDER BY m.v DESC, d0.id DESC, m.id"},
        // Three tables: two columns stored as id_1 and id_2 beside two copies.
        {"TOP 10", "LIMIT 10",
         "d0.id, m.v, r.x, d0.id, d0.id FROM d0 JOIN m ON m.d_id = d0.id JOIN r ON r.d_id = d0.id "
         "ORDER BY d0.id DESC, r.id DESC, m.id"},
        {"TOP 10", "LIMIT 10",
         "d.id, m.v, r.x, d.id FROM d JOIN m ON m.d_id = d.id LEFT JOIN r ON r.d_id = m.d_id "
         "ORDER BY d.id, m.id DESC, r.id DESC"},
        // DISTINCT over the copies.
        {"", "", "DISTINCT m.d_id, m.id, m.d_id FROM d0 JOIN m ON m.d_id = d0.id ORDER BY m.d_id DESC, m.id DESC"},
        {"", "", "DISTINCT d0.id, m.v, d0.id FROM d0 JOIN m ON m.d_id = d0.id ORDER BY d0.id DESC, m.v DESC"},
        // One table: its own id_1 stored beside a copy of id shown as id_1.
        {"TOP 6", "LIMIT 6", "w.id, w.v, w.id FROM w ORDER BY w.id_1 DESC, w.v, w.id"},
        {"", "", "w.id, w.v, w.id FROM w ORDER BY w.id_1, w.id DESC"},
    };
    std::vector<sqliteoracle::TOracleQuery> queries;
    for (const TCase& c : cases) {
        const std::string top = c.Top[0] ? std::string(c.Top) + " " : std::string();
        std::string rest = c.Rest;
        // DISTINCT comes before TOP.
        if (rest.rfind("DISTINCT ", 0) == 0 && !top.empty()) rest.insert(9, top);
        else rest = top + rest;
        queries.push_back({"SELECT " + rest, "SELECT " + std::string(c.Rest) + (c.Limit[0] ? " " : "") + c.Limit});
    }
    // Sorted in memory, and through an index of the order.
    for (const std::size_t limit : {FLimit, std::size_t{0}}) {
        SCOPED_TRACE(limit ? "sorted in memory" : "through an index");
        TCVXAO::SortInMemoryLimit = limit;
        sqliteoracle::ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName,
                                              [](const sqliteoracle::TOracleQuery&) { return false; });
    }
}

}  // namespace
}  // namespace dbengine
