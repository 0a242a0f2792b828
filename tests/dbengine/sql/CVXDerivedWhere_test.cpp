// WHERE over a named derived table (FROM (SELECT ...) AS g): a part that
// reads the derived table's shown plain columns alone is tested inside it,
// where the index of the table below answers it, unless the derived table
// groups, aggregates, takes DISTINCT or TOP rows, combines queries or stands
// on the side of an outer join that gives NULL rows. Generated against
// sqlite3 on a MEMORY database and a file (derived tables of every kind,
// renamed columns, joined inner, comma, LEFT on either side, conditions in
// ON, qualified and unqualified names, OR across the derived table and the
// outer one); counted: the records an indexed condition in WHERE or ON
// reads through a derived table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

// A derived table's query in both dialects and the names of its three columns.
struct TDerived {
    std::string Ours, Theirs;
    std::array<std::string, 3> Columns;
};

const std::vector<TDerived>& DerivedTables() {
    static const std::vector<TDerived> tables = {
        {"SELECT id, a, b FROM t", "", {"id", "a", "b"}},
        {"SELECT b, id AS k, a FROM t", "", {"k", "b", "a"}},
        {"SELECT * FROM t", "", {"id", "a", "b"}},
        {"SELECT id AS k, a AS x, b AS y FROM t", "", {"k", "x", "y"}},
        {"SELECT id, a + 1 AS x, b FROM t", "", {"id", "x", "b"}},
        {"SELECT x.id, x.a, x.b FROM t x WHERE x.b > 2", "", {"id", "a", "b"}},
        {"SELECT a, COUNT(*) AS n, MAX(b) AS m FROM t GROUP BY a", "", {"a", "n", "m"}},
        {"SELECT COUNT(*) AS n, MIN(a) AS lo, MAX(id) AS hi FROM t WHERE b < 5", "", {"n", "lo", "hi"}},
        {"SELECT DISTINCT a, b, a + b AS s FROM t", "", {"a", "b", "s"}},
        {"SELECT TOP 7 id, a, b FROM t ORDER BY id DESC", "SELECT id, a, b FROM t ORDER BY id DESC LIMIT 7",
         {"id", "a", "b"}},
        {"SELECT id, a, b FROM t WHERE id < 20 UNION SELECT id, a, c FROM u", "", {"id", "a", "b"}},
        {"SELECT t.id, t.a, u.c FROM t JOIN u ON u.id = t.id", "", {"id", "a", "c"}},
        {"SELECT t.id, u.a, t.b AS y FROM t LEFT JOIN u ON u.id = t.id", "", {"id", "a", "y"}},
    };
    return tables;
}

class TDerivedWhereGenerator {
public:
    explicit TDerivedWhereGenerator(unsigned Seed) : R(Seed) {}

    TOracleQuery Query() {
        const TDerived& d = DerivedTables()[Pick(static_cast<int>(DerivedTables().size()))];
        const auto from = [&](bool Ours) { return "(" + (Ours || d.Theirs.empty() ? d.Ours : d.Theirs) + ") g"; };
        const std::array<std::string, 3> g = {"g." + d.Columns[0], "g." + d.Columns[1], "g." + d.Columns[2]};
        std::string select, rest;
        switch (Pick(7)) {
            case 0: {
                // Alone in FROM, where an unqualified name is the derived table's.
                std::array<std::string, 3> c = g;
                if (Pick(2)) c = d.Columns;
                select = "SELECT " + g[0] + ", " + g[1] + ", " + g[2] + " FROM ";
                rest = " WHERE " + Condition(c);
                break;
            }
            case 1:
                // A star shows the derived table's columns, in its order, then u's.
                select = Pick(3) ? "SELECT " + g[0] + ", " + g[1] + ", u.c FROM " : "SELECT * FROM ";
                rest = " JOIN u ON u.id = " + g[0] + " WHERE " + Condition(g) + (Pick(2) ? " AND u.c > 1" : "");
                break;
            case 2:
                select = "SELECT " + g[0] + ", u.c FROM u, ";
                rest = " WHERE u.id = " + g[0] + " AND " + Condition(g);
                break;
            case 3:
                select = "SELECT " + g[0] + ", " + g[1] + ", u.c FROM ";
                rest = " LEFT JOIN u ON u.id = " + g[0] + " WHERE " + Condition(g);
                break;
            case 4:
                // The derived table gives the NULL rows.
                select = Pick(3) ? "SELECT u.id, u.c, " + g[1] + ", " + g[2] + " FROM u LEFT JOIN " : "SELECT * FROM u LEFT JOIN ";
                rest = " ON " + g[0] + " = u.id WHERE " +
                       (Pick(2) ? Condition(g) : "(" + g[1] + " IS NULL OR " + Condition(g) + ")");
                break;
            case 5:
                // Joined on a column that may be renamed, whose index the join can use.
                select = "SELECT " + g[0] + ", u.c FROM ";
                rest = " JOIN u ON u.a = " + g[1] + " WHERE " + Condition(g) + " OR u.c < " + Small();
                break;
            default:
                select = "SELECT u.id, " + g[0] + ", " + g[2] + " FROM u " + (Pick(2) ? "LEFT " : "") + "JOIN ";
                // An ON condition that reads the derived table alone leaves the join no link.
                rest = " ON " + (Pick(4) ? g[0] + " = u.id AND " : std::string()) + Condition(g);
                break;
        }
        return {select + from(true) + rest, d.Theirs.empty() ? "" : select + from(false) + rest};
    }

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(R); }
    std::string Small() { return std::to_string(Pick(10)); }
    std::string Comparison(const std::array<std::string, 3>& C) {
        static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
        const std::string& c = C[Pick(3)];
        switch (Pick(8)) {
            case 0: return c + " IS NULL";
            case 1: return c + " IS NOT NULL";
            case 2: return c + " BETWEEN " + Small() + " AND " + Small();
            case 3: return c + " IN (" + Small() + ", " + Small() + ", " + std::to_string(Pick(60)) + ")";
            case 4: return C[0] + " + " + C[1] + " > " + Small();
            case 5: return C[Pick(3)] + " " + ops[Pick(6)] + " " + C[Pick(3)];
            default: return c + " " + ops[Pick(6)] + " " + (Pick(3) ? Small() : std::to_string(Pick(60)));
        }
    }
    std::string Condition(const std::array<std::string, 3>& C) {
        switch (Pick(4)) {
            case 0: return Comparison(C) + " AND " + Comparison(C);
            case 1: return "(" + Comparison(C) + " OR " + Comparison(C) + ")";
            default: return Comparison(C);
        }
    }
    std::mt19937 R;
};

// t: ids 1..Rows (unique index), a and b small with NULLs (a indexed); u:
// ids repeated, some without a row of t, a and c small with NULLs.
class DerivedTableWhere : public TMemoryAndDisk {
protected:
    DerivedTableWhere() : TMemoryAndDisk(u"derived", "derivedwhere") {}
    void Fill(int Rows) {
        Both("CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER)");
        Both("CREATE UNIQUE INDEX t_id ON t (id)");
        Both("CREATE INDEX t_a ON t (a)");
        Both("CREATE TABLE u (id INTEGER, a INTEGER, c INTEGER)");
        Both("CREATE INDEX u_id ON u (id)");
        std::mt19937 r(4201);
        // One draw per statement, so that every compiler inserts the same rows.
        const auto maybe = [&](unsigned Values) {
            const unsigned v = static_cast<unsigned>(r() % (Values + 2));
            return v >= Values ? std::string("NULL") : std::to_string(v);
        };
        std::string rows;
        for (int id = 1; id <= Rows; ++id) {
            rows += (rows.empty() ? "(" : ", (") + std::to_string(id);
            rows += ", " + maybe(6);
            rows += ", " + maybe(10) + ")";
        }
        Both("INSERT INTO t VALUES " + rows);
        rows.clear();
        for (int i = 0; i < 40; ++i) {
            rows += (rows.empty() ? "(" : ", (") + std::to_string(1 + r() % 70);
            rows += ", " + maybe(6);
            rows += ", " + maybe(10) + ")";
        }
        Both("INSERT INTO u VALUES " + rows);
        Commit();
    }
};

TEST_F(DerivedTableWhere, GeneratedQueriesGiveSqlitesRows) {
    Fill(60);
    TDerivedWhereGenerator gen(EnvNumber("SQL_RANDOM_SEED", 20261214));
    std::vector<TOracleQuery> queries;
    for (unsigned i = 0, count = EnvNumber("SQL_RANDOM_COUNT", 300); i < count; ++i) queries.push_back(gen.Query());
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, u"derived", [](const TOracleQuery&) { return true; });
}

TEST_F(DerivedTableWhere, AnIndexedConditionThroughADerivedTableReadsOnlyItsRows) {
    Fill(600);
    const struct {
        const char* Sql;
        std::int64_t MaxReads;  // of t's 600 records
    } cases[] = {
        // Computed columns beside the one compared: the condition sinks past them.
        {"SELECT g.x FROM (SELECT id, a + 1 AS x FROM t) g WHERE g.id = 5", 4},
        {"SELECT x FROM (SELECT id, a + b AS x FROM t) g WHERE id BETWEEN 10 AND 12", 8},
        // A renamed column, and the derived table's own alias for its table.
        {"SELECT g.k FROM (SELECT id AS k, b FROM t) g WHERE g.k = 7", 4},
        {"SELECT * FROM (SELECT id AS k, b FROM t) g WHERE k IN (3, 9)", 6},
        {"SELECT g.id, g.b FROM (SELECT x.id, x.b FROM t x WHERE x.b >= 0) g WHERE g.id = 11", 4},
        // Joined: inside the derived table, and the derived table to another.
        {"SELECT g.s FROM (SELECT t.id, t.a + u.c AS s FROM t JOIN u ON u.id = t.id) g WHERE g.id = 3", 6},
        {"SELECT g.k, u.c FROM (SELECT id AS k, a + b AS s FROM t) g JOIN u ON u.id = g.k WHERE g.k = 9", 6},
        {"SELECT g.k, u.c FROM (SELECT id AS k, a + b AS s FROM t) g LEFT JOIN u ON u.id = g.k WHERE g.k = 9", 6},
        // ON parts of an inner join, and of a LEFT join over the side it gives NULL rows for.
        {"SELECT u.c, g.x FROM u JOIN (SELECT id, a + b AS x FROM t) g ON g.id = u.id AND g.id BETWEEN 5 AND 9", 12},
        {"SELECT u.c, g.x FROM u LEFT JOIN (SELECT id, a + b AS x FROM t) g ON g.id = u.id AND g.id = 7", 4},
    };
    std::vector<TOracleQuery> queries;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        queries.push_back({c.Sql, ""});
        for (const char16_t* database : {u"MEMORY", u"derived"}) {
            std::vector<std::string> rows;
            const std::int64_t reads = sqltest::RecordReadsDuring(database, u"t", [&] { EXPECT_NO_THROW(rows = OurRows(c.Sql, database)); });
            EXPECT_LE(reads, c.MaxReads) << rtl::U8(database);
        }
    }
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, u"derived", [](const TOracleQuery&) { return true; });
}

// A query that only shows columns of its one derived table takes that
// table's SELECT in. It shows the same columns (names and types) and rows as
// with the derived table made apart (there kept apart by a TOP that keeps
// every row), also asked for an editable result, which it never gives.
TEST_F(DerivedTableWhere, AQueryOfItsSoleDerivedTableShowsItsColumnsAndRows) {
    Fill(60);
    const char* const cases[] = {
        "SELECT g.id, g.x FROM (SELECT id, a + 1 AS x, b FROM t) g WHERE g.id BETWEEN 3 AND 9",
        "SELECT k, y FROM (SELECT id AS k, b AS y FROM t) g WHERE k > 50",
        "SELECT g.K AS kk, g.s FROM (SELECT x.id AS k, x.a * x.b AS s FROM t x WHERE x.b > 2) g",
        "SELECT g.s, g.id FROM (SELECT t.id, t.a + u.c AS s FROM t JOIN u ON u.id = t.id) g WHERE g.id < 30",
        "SELECT h.id, h.x FROM (SELECT g.id, g.x FROM (SELECT id, a + 1 AS x FROM t) g WHERE g.x > 2) h "
        "WHERE h.id < 20",
        "SELECT g.a, g.id FROM (SELECT id, a, b FROM t WHERE a IS NOT NULL) g",
        "SELECT g.id, g.c, g.a AS b FROM (SELECT t.id, u.c, t.a FROM t LEFT JOIN u ON u.id = t.id) g WHERE g.id <= 10",
        "SELECT g.b, g.id FROM (SELECT id, b FROM t) g WHERE g.b = 3 OR g.id = 7",
        "SELECT g.id FROM (SELECT id, a FROM t WHERE a = 2) g ORDER BY g.id",
        // Names that meet: an alias that is another column's name, an
        // unqualified name of a qualified column, another case.
        "SELECT g.a AS id, g.id FROM (SELECT id, a FROM t) g WHERE g.id < 9",
        "SELECT id, b FROM (SELECT x.id, x.b FROM t x) g WHERE b = 4",
        "SELECT k FROM (SELECT id AS k, b FROM t) g WHERE g.k < 5 AND b > 1",
        "SELECT g.K, g.S FROM (SELECT id AS k, a * b AS s FROM t) g WHERE g.K > 40",
        "SELECT g.ID, g.B FROM (SELECT ID, B FROM t) g WHERE g.ID > 50",
        "SELECT g.Id, g.b FROM (SELECT id, b FROM t) g WHERE g.Id > 50",
    };
    // Column names and types, then the rows (sorted unless ordered).
    const auto shown = [](const std::string& Sql, const char16_t* Database, bool Live) {
        TCVXQuery q;
        q.SetDatabaseName(Database);
        q.SetRequestLive(Live);
        q.SetSQL(rtl::Utf8ToUtf16(Sql));
        q.Open();
        std::vector<std::string> out;
        for (int i = 0; i < q.FieldCount(); ++i)
            out.push_back(rtl::U8(q.Fields()[i].FieldName()) + ":" +
                          std::to_string(static_cast<int>(q.Fields()[i].DataType())) + ":" +
                          std::to_string(q.Fields()[i].Size()));
        if (Live) EXPECT_TRUE(q.ReadOnly()) << Sql;
        std::vector<std::string> rows = sqltest::RowTexts(q);
        if (Sql.find("ORDER BY") == std::string::npos) std::sort(rows.begin(), rows.end());
        out.insert(out.end(), rows.begin(), rows.end());
        return out;
    };
    std::vector<TOracleQuery> queries;
    for (const std::string sql : cases) {
        SCOPED_TRACE(sql);
        queries.push_back({sql, ""});
        std::string apart = sql;
        apart.replace(apart.find("(SELECT "), 8, "(SELECT TOP 100000 ");
        for (const char16_t* database : {u"MEMORY", u"derived"})
            for (bool live : {false, true}) {
                std::vector<std::string> merged, made;
                EXPECT_NO_THROW(merged = shown(sql, database, live));
                EXPECT_NO_THROW(made = shown(apart, database, false)) << apart;
                EXPECT_EQ(merged, made);
            }
    }
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, u"derived", [](const TOracleQuery&) { return true; });
}


// Names given outside to a derived table's columns: swapped between its two
// columns, one given the other's name or its own, qualified or not, over a
// derived table that is taken in (plain) or made apart (TOP, DISTINCT,
// ORDER BY, GROUP BY), run once and prepared (run twice). Each query shows
// sqlite3's column names and rows; a condition on the derived table's
// qualified names reads its columns.
TEST_F(DerivedTableWhere, NewNamesOfADerivedTablesColumnsGiveSqlitesNamesAndRows) {
    Fill(40);
    const struct {
        const char* Ours;
        const char* Theirs;  // nullptr: the same text
    } inner[] = {
        {"SELECT a + 1 AS x, a FROM t", nullptr},
        {"SELECT id AS x, a FROM t", nullptr},
        {"SELECT TOP 1000 a + 1 AS x, a FROM t", "SELECT a + 1 AS x, a FROM t LIMIT 1000"},
        {"SELECT TOP 30 id AS x, a FROM t ORDER BY id DESC", "SELECT id AS x, a FROM t ORDER BY id DESC LIMIT 30"},
        {"SELECT DISTINCT a + 1 AS x, a FROM t", nullptr},
        {"SELECT b AS x, a FROM t ORDER BY b", nullptr},
        {"SELECT a + 1 AS x, a FROM t GROUP BY a", nullptr},
        {"SELECT MAX(id) AS x, a FROM t GROUP BY a", nullptr},
        {"SELECT id AS x, a FROM t WHERE id < 9 UNION SELECT c, a FROM u", nullptr},
    };
    // The outer select list and the names sqlite3 shows for it.
    const struct {
        const char* Select;
        const char* Rest;
        const char* Names;
    } outer[] = {
        {"SELECT g.x AS a, g.a AS x", "", "a|x"},
        {"SELECT x AS a, a AS x", "", "a|x"},
        {"SELECT g.a AS x, g.x AS a", "", "x|a"},
        {"SELECT g.x AS a", "", "a"},
        {"SELECT a AS x", "", "x"},
        {"SELECT g.x AS a, g.a AS a2", "", "a|a2"},
        {"SELECT g.x AS b, g.a AS id", "", "b|id"},
        {"SELECT g.a AS a, g.x AS x", "", "a|x"},
        {"SELECT g.x AS A, g.A AS X", "", "A|X"},
        {"SELECT g.x AS a, g.a AS x", " WHERE g.a > 2 AND g.x < 40", "a|x"},
        {"SELECT x AS a, a AS x", " WHERE g.a IS NULL OR g.x = 5", "a|x"},
    };
    const auto shown = [](const std::string& Sql, const char16_t* Database, bool Prepared) {
        TCVXQuery q;
        sqltest::OpenSecondRun(q, Database, Sql, Prepared);
        std::string names;
        for (int i = 0; i < q.FieldCount(); ++i) names += (i ? "|" : "") + rtl::U8(q.Fields()[i].FieldName());
        return std::make_pair(names, sqltest::RowTexts(q));
    };
    std::vector<TOracleQuery> queries;
    for (const auto& d : inner)
        for (const auto& o : outer) {
            const std::string sql = std::string(o.Select) + " FROM (" + d.Ours + ") g" + o.Rest;
            SCOPED_TRACE(sql);
            queries.push_back({sql, std::string(o.Select) + " FROM (" + (d.Theirs ? d.Theirs : d.Ours) + ") g" + o.Rest});
            for (const char16_t* database : {u"MEMORY", u"derived"})
                for (const bool prepared : {false, true}) {
                    std::pair<std::string, std::vector<std::string>> got;
                    EXPECT_NO_THROW(got = shown(sql, database, prepared)) << rtl::U8(database) << " " << prepared;
                    EXPECT_EQ(got.first, o.Names) << rtl::U8(database) << " " << prepared;
                }
        }
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, u"derived", [](const TOracleQuery&) { return true; });
}


}  // namespace
}  // namespace dbengine
