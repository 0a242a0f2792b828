// SELECT against sqlite3 on the part of the dialect the two engines share: a
// seeded generator writes queries over two small tables with NULLs and
// repeated keys (select items, conditions, aggregates with and without
// DISTINCT, GROUP BY and HAVING, DISTINCT, all join kinds, two-operand set
// operations, subqueries in FROM, TOP with a total order). Rows are compared as multisets unless ORDER
// BY fixes the order. A difference prints the seed and the SQL.
//
// Subqueries in expressions: EXISTS and NOT EXISTS, IN and NOT IN, scalar
// subqueries in select lists, WHERE, HAVING and ON, correlated ones one and
// two levels deep, and ALL / ANY (sqlite has no quantified comparison: its
// side asks EXISTS / NOT EXISTS instead).
//
// Kept out of the generator on purpose (the dialect differs, asserted in
// CVXSelect_test.cpp and CVXSubquery_test.cpp): INTERSECT ALL / EXCEPT ALL,
// chains of set operations (INTERSECT binds tighter here), string comparisons
// (blanks and case), and integer division, and NOT over a comparison with a
// NULL operand (a comparison here is never NULL, so its negation holds); for
// subqueries NOT IN with a NULL on either side and IN with NULL on both (a
// NULL finds a NULL row here), x op ALL over an empty set (False here) or a
// set with NULL, ANY / ALL with a NULL left operand, an element subquery
// that can have no row or several (an error here), and a table's own name as
// the qualifier of an enclosing column when the inner query reads the same
// table under an alias.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

struct TSelectQuery {
    std::string Ours;    // our dialect
    std::string Theirs;  // sqlite's
    bool Ordered = false;
};

class TSelectGenerator {
public:
    explicit TSelectGenerator(unsigned Seed) : R(Seed) {}

    // Rows for t(id, a, b, s) and u(id, a, c): small values, NULLs, repeated ids in u.
    std::vector<std::string> Data() {
        std::vector<std::string> s;
        const int tRows = 3 + Pick(6), uRows = 2 + Pick(6);
        for (int i = 1; i <= tRows; ++i)
            s.push_back("INSERT INTO t VALUES (" + std::to_string(i) + ", " + Maybe() + ", " + Maybe() + ", " +
                        (Pick(4) == 0 ? std::string("NULL") : "'" + std::string(1, static_cast<char>('p' + Pick(3))) + "'") +
                        ")");
        for (int i = 0; i < uRows; ++i)
            s.push_back("INSERT INTO u VALUES (" + std::to_string(1 + Pick(tRows + 1)) + ", " + Maybe() + ", " +
                        Maybe() + ")");
        return s;
    }

    TSelectQuery Query() {
        switch (Pick(11)) {
            case 9:
            case 10: return Subquery();
            case 0: return Plain();
            case 1: return Join();
            case 2: return Grouped();
            case 3: return Distinct();
            case 4: return SetOperation();
            case 5: return Top();
            case 6: return FromSubquery();
            case 7: return Comma();
            default: return Aggregate();
        }
    }

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(R); }
    std::string Small() { return std::to_string(Pick(5)); }
    std::string Maybe() { return Pick(4) == 0 ? "NULL" : Small(); }
    static TSelectQuery Same(const std::string& Sql, bool Ordered = false) { return {Sql, Sql, Ordered}; }

    std::string TColumn(const std::string& Q = "") { return Q + (Pick(3) == 0 ? "id" : Pick(2) ? "a" : "b"); }
    std::string Value(const std::string& Q = "") {
        switch (Pick(5)) {
            case 0: return TColumn(Q) + " + " + Small();
            case 1: return TColumn(Q) + " * " + TColumn(Q);
            case 2: return TColumn(Q) + " - " + Small();
            default: return TColumn(Q);
        }
    }
    std::string Comparison(const std::string& Q = "") {
        static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
        const std::string op = ops[Pick(6)];
        switch (Pick(6)) {
            case 0: return TColumn(Q) + " IS NULL";
            case 1: return TColumn(Q) + " IS NOT NULL";
            case 2: return TColumn(Q) + " BETWEEN " + Small() + " AND " + Small();
            case 3: return TColumn(Q) + " IN (" + Small() + ", " + Small() + ")";
            default: return Value(Q) + " " + op + " " + (Pick(2) ? Small() : TColumn(Q));
        }
    }
    std::string Condition(const std::string& Q = "") {
        switch (Pick(4)) {
            case 0: return Comparison(Q) + " AND " + Comparison(Q);
            case 1: return Comparison(Q) + " OR " + Comparison(Q);
            default: return Comparison(Q);
        }
    }
    std::string Where(const std::string& Q = "") { return Pick(3) ? " WHERE " + Condition(Q) : ""; }
    std::string Items(const std::string& Q = "") {
        std::string s;
        const int n = 1 + Pick(3);
        for (int i = 0; i < n; ++i) s += (i ? ", " : "") + Value(Q) + " AS c" + std::to_string(i);
        return s;
    }

    TSelectQuery Plain() { return Same("SELECT " + Items() + " FROM t" + Where()); }
    TSelectQuery Distinct() {
        const std::string cols = Pick(2) ? "a" : Pick(2) ? "a, b" : "s, b";
        return Same("SELECT DISTINCT " + cols + " FROM t" + Where());
    }
    TSelectQuery Join() {
        static const char* kinds[] = {"JOIN", "INNER JOIN", "LEFT JOIN", "LEFT OUTER JOIN", "RIGHT JOIN", "FULL OUTER JOIN"};
        const std::string kind = kinds[Pick(6)];
        std::string on = "t.id = u.id";
        if (Pick(3) == 0) on += " AND u.c > " + Small();
        if (Pick(4) == 0) on = "t.a = u.a";
        std::string items = "t.id, t.a, u.a, u.c";
        std::string where;
        // A WHERE on an outer join's inner side would turn it into another join: inner joins only.
        if (kind == "JOIN" || kind == "INNER JOIN") where = Pick(2) ? " WHERE t.b > " + Small() : "";
        if (Pick(5) == 0) return Same("SELECT " + items + " FROM t " + kind + " u USING (id)" + where);
        return Same("SELECT " + items + " FROM t " + kind + " u ON " + on + where);
    }
    TSelectQuery Comma() {
        return Same("SELECT t.id, u.c FROM t, u WHERE " +
                    std::string(Pick(2) ? "t.id = u.id" : "t.a = u.a") + (Pick(2) ? " AND u.c >= " + Small() : ""));
    }
    TSelectQuery Grouped() {
        const std::string key = Pick(2) ? "a" : Pick(2) ? "b" : "s";
        // AVG stays out: the two engines print fractions differently.
        static const char* aggs[] = {"COUNT(*)", "COUNT(a)",          "SUM(b)",         "MIN(id)",
                                     "MAX(b)",   "COUNT(DISTINCT b)", "SUM(DISTINCT a)"};
        std::string s = "SELECT " + key + ", " + aggs[Pick(7)] + " AS g1, " + aggs[Pick(7)] + " AS g2 FROM t" +
                        Where() + " GROUP BY " + key;
        if (Pick(2))
            s += std::string(" HAVING ") + (Pick(2) ? "COUNT(*) " : "COUNT(DISTINCT a) ") + (Pick(2) ? ">" : "<=") +
                 " " + std::to_string(Pick(3));
        return Same(s);
    }
    TSelectQuery Aggregate() {
        static const char* aggs[] = {"COUNT(*)", "COUNT(b)",          "SUM(a)",         "MIN(b)",
                                     "MAX(a)",   "COUNT(DISTINCT a)", "SUM(DISTINCT b)"};
        return Same(std::string("SELECT ") + aggs[Pick(7)] + " AS g1, " + aggs[Pick(7)] + " AS g2 FROM t" + Where());
    }
    TSelectQuery SetOperation() {
        static const char* ops[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
        const std::string op = ops[Pick(4)];
        const std::string left = Pick(2) ? "a" : "id";
        const std::string right = Pick(2) ? "a" : "id";
        return Same("SELECT " + left + " FROM t" + Where() + " " + op + " SELECT " + right + " FROM u" +
                    (Pick(2) ? " WHERE c > " + Small() : ""));
    }
    TSelectQuery Top() {
        const int n = Pick(5), m = 1 + Pick(4);
        const std::string items = "id, " + Value();
        const std::string dir = Pick(2) ? " DESC" : "";
        if (Pick(2))
            return {"SELECT TOP " + std::to_string(n) + " " + items + " FROM t" + " ORDER BY id" + dir,
                    "SELECT " + items + " FROM t ORDER BY id" + dir + " LIMIT " + std::to_string(n), true};
        return {"SELECT TOP " + std::to_string(n) + ", " + std::to_string(m) + " " + items + " FROM t ORDER BY id" + dir,
                "SELECT " + items + " FROM t ORDER BY id" + dir + " LIMIT " + std::to_string(n) + " OFFSET " +
                    std::to_string(m - 1),
                true};
    }
    TSelectQuery FromSubquery() {
        return Same("SELECT q.x, q.y FROM (SELECT a AS x, b + id AS y FROM t" + Where() + ") q" +
                    (Pick(2) ? " WHERE q.x >= " + Small() : ""));
    }

    TSelectQuery Subquery() {
        static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
        static const char* aggs[] = {"MAX(c)", "MIN(a)", "COUNT(*)", "COUNT(c)", "SUM(c)"};
        const std::string op = ops[Pick(6)];
        const std::string agg = aggs[Pick(5)];
        const std::string k = Small();
        switch (Pick(10)) {
            case 0:
                return Same("SELECT id, a FROM t WHERE " + std::string(Pick(2) ? "NOT " : "") +
                            "EXISTS (SELECT * FROM u WHERE u.id = t.id" + (Pick(2) ? " AND u.c > " + k : "") + ")");
            case 1:  // the set holds no NULL
                return Same("SELECT id FROM t WHERE " + TColumn() + " IN (SELECT id FROM u" +
                            (Pick(2) ? " WHERE c >= " + k : "") + ")");
            case 2:  // no NULL on either side
                return Same("SELECT id, b FROM t WHERE id NOT IN (SELECT id FROM u" + (Pick(2) ? " WHERE a <> " + k : "") +
                            ")");
            case 3:
                return Same("SELECT id, (SELECT " + agg + " FROM u WHERE u.id = t.id) AS s FROM t" + Where());
            case 4:  // an aggregate always has its one row
                return Same("SELECT id, a FROM t WHERE " + TColumn() + " " + op + " (SELECT " + agg + " FROM u" +
                            (Pick(2) ? " WHERE u.a = t.a" : "") + ")");
            case 5: {
                const std::string where = Pick(2) ? "c > " + k : "";
                return {"SELECT id FROM t WHERE id " + op + " ANY (SELECT id FROM u" +
                            (where.empty() ? "" : " WHERE " + where) + ")",
                        "SELECT id FROM t WHERE EXISTS (SELECT 1 FROM u WHERE " + (where.empty() ? "" : where + " AND ") +
                            "t.id " + op + " u.id)"};
            }
            case 6:  // u is never empty
                return {"SELECT id, a FROM t WHERE id " + op + " ALL (SELECT id FROM u)",
                        "SELECT id, a FROM t WHERE NOT EXISTS (SELECT 1 FROM u WHERE NOT (t.id " + op + " u.id))"};
            case 7:
                return Same("SELECT id FROM t WHERE EXISTS (SELECT * FROM u m WHERE m.id = t.id AND EXISTS "
                            "(SELECT * FROM u m2 WHERE m2.id = m.id AND m2.c " + op + " t.b))");
            case 8:
                return Same("SELECT a, COUNT(*) AS n FROM t GROUP BY a HAVING COUNT(*) " + op +
                            " (SELECT COUNT(*) FROM u WHERE c > " + k + ")");
            default:
                return Same("SELECT t.id, u.c FROM t JOIN u ON t.id = u.id AND u.c " + op + " (SELECT " + agg +
                            " FROM u)");
        }
    }

    std::mt19937 R;
};

// Runs the queries Make gives for each seed's data on both engines and
// compares the rows (as multisets unless a query is ordered).
void CompareWithSqlite(const std::vector<unsigned>& Seeds,
                       const std::function<std::vector<TSelectQuery>(TSelectGenerator&)>& Make) {
    TMemoryEngine engine;
    int compared = 0;
    for (unsigned seed : Seeds) {
        TSelectGenerator gen(seed);
        const std::string create =
            "CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER, s VARCHAR(5));\n"
            "CREATE TABLE u (id INTEGER, a INTEGER, c INTEGER);\n";
        TCVXQuery q;
        q.SetDatabaseName(u"MEMORY");
        q.SetSQL(u"DROP TABLE t; DROP TABLE u;\n" + rtl::Utf8ToUtf16(create));
        q.ExecSQL();
        std::string script = ".nullvalue NULL\n" + create;
        for (const std::string& row : gen.Data()) {
            q.SetSQL(rtl::Utf8ToUtf16(row));
            q.ExecSQL();
            script += row + ";\n";
        }
        const std::vector<TSelectQuery> queries = Make(gen);
        for (const TSelectQuery& query : queries) script += "SELECT '#';\n" + query.Theirs + ";\n";
        std::vector<std::vector<std::string>> theirs;
        SqliteAnswers(script, theirs);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_EQ(theirs.size(), queries.size());
        for (std::size_t i = 0; i < queries.size(); ++i) {
            std::vector<std::string> ours;
            try {
                ours = OurRows(queries[i].Ours);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "seed " << seed << ": " << queries[i].Ours << "\n  " << e.what();
                continue;
            }
            std::vector<std::string> expected = theirs[i];
            if (!queries[i].Ordered) {
                std::sort(ours.begin(), ours.end());
                std::sort(expected.begin(), expected.end());
            }
            EXPECT_EQ(ours, expected) << "seed " << seed << ": " << queries[i].Ours;
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

TEST(SelectDifferential, QueriesAgreeWithSqliteOverSeededData) {
    CompareWithSqlite({1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 20261213u}, [](TSelectGenerator& Gen) {
        std::vector<TSelectQuery> queries;
        for (int i = 0; i < 300; ++i) queries.push_back(Gen.Query());
        return queries;
    });
}

// Joins whose key columns are not selected (the join then does not store
// them), and the places above a join that still read them: an ORDER BY, a
// DISTINCT, a grouping, a second join on the first one's key, a subquery.
TEST(SelectDifferential, JoinsReadKeysTheySelectNot) {
    CompareWithSqlite({1u, 2u, 3u}, [](TSelectGenerator&) {
        const auto same = [](const std::string& Sql) { return TSelectQuery{Sql, Sql, false}; };
        std::vector<TSelectQuery> queries;
        for (const char* kind : {"JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL OUTER JOIN"}) {
            const std::string k = kind;
            queries.push_back(same("SELECT u.c, t.b FROM t " + k + " u ON t.id = u.id"));
            queries.push_back(same("SELECT t.s FROM t " + k + " u ON t.a = u.a AND u.c > 3"));
            queries.push_back(same("SELECT u.c FROM t " + k + " u ON t.id = u.id ORDER BY t.id, u.a"));
            queries.push_back(same("SELECT DISTINCT t.b FROM t " + k + " u ON t.a = u.a"));
            queries.push_back(same("SELECT t.id, COUNT(*) AS n FROM t " + k + " u ON t.id = u.id GROUP BY t.id"));
            queries.push_back(same("SELECT COUNT(*) AS n FROM t " + k + " u ON t.id = u.id"));
            queries.push_back(same("SELECT t.b, w.c FROM t " + k + " u ON t.id = u.id JOIN u w ON t.id = w.a"));
            queries.push_back(same("SELECT t.b FROM t " + k + " u ON t.id = u.id WHERE t.id + u.a > 4"));
        }
        queries.push_back(same("SELECT t.b FROM t JOIN u USING (id)"));
        // DISTINCT over a computed column of joins that reads columns the joins do not show.
        queries.push_back(same("SELECT DISTINCT t.b * 10 + w.c AS x FROM t LEFT JOIN u ON t.a = u.a CROSS JOIN u w"));
        queries.push_back(same("SELECT DISTINCT t.id - w.a AS x FROM t LEFT JOIN u ON t.a = u.a CROSS JOIN u w"));
        queries.push_back(same("SELECT id, a FROM t WHERE id IN (SELECT u.id FROM t JOIN u ON t.a = u.a)"));
        queries.push_back(same("SELECT q.c FROM (SELECT u.c FROM t JOIN u ON t.id = u.id WHERE t.b > 2) q"));
        queries.push_back(same("SELECT t.b FROM t JOIN u ON t.id = u.id WHERE t.b > 1 "
                               "UNION SELECT u.c FROM t JOIN u ON t.a = u.a"));
        return queries;
    });
}


// A derived table's own names bind in its own FROM first: grouped on a
// column of a table that the enclosing query joins again (under its name or
// an alias, inner or outer, nested), the inner column is the inner table's
// and the outer one the outer table's.
TEST(SelectDifferential, DerivedTablesBindTheirNamesInTheirOwnFrom) {
    CompareWithSqlite({1u, 2u, 3u}, [](TSelectGenerator&) {
        const char* queries[] = {
            "SELECT g.a, g.n, t.id FROM (SELECT a, COUNT(*) AS n FROM t GROUP BY a) g JOIN t ON t.a = g.a",
            "SELECT g.a, g.n, t.id FROM (SELECT a, COUNT(*) AS n FROM t GROUP BY a) g JOIN t ON g.a = t.a",
            "SELECT g.a, g.n, o.id FROM (SELECT a, COUNT(*) AS n FROM t GROUP BY a) g JOIN t o ON o.a = g.a",
            "SELECT g.a, g.n, t.id FROM (SELECT i.a, COUNT(*) AS n FROM t i GROUP BY i.a) g JOIN t ON t.a = g.a",
            "SELECT g.a, g.n, t.id FROM t JOIN (SELECT a, COUNT(*) AS n FROM t GROUP BY a) g ON t.a = g.a",
            "SELECT g.a, g.n, t.id FROM t LEFT JOIN (SELECT a, COUNT(*) AS n FROM t WHERE b > 1 GROUP BY a) g "
            "ON g.a = t.a",
            "SELECT g.a, g.n, t.id FROM (SELECT a, COUNT(*) AS n FROM t GROUP BY a) g, t WHERE t.a = g.a",
            "SELECT g.a, g.m, t.id FROM (SELECT a, MAX(b) AS m FROM t WHERE a > 0 GROUP BY a HAVING MAX(b) > 0) g "
            "JOIN t ON t.a = g.a AND t.b = g.m",
            "SELECT g.a, g.s, t.id FROM (SELECT a, SUM(id) AS s FROM t GROUP BY a) g JOIN t ON t.a = g.a "
            "JOIN u ON u.a = g.a",
            "SELECT g.id, g.n, u.c FROM (SELECT id, COUNT(*) AS n FROM u GROUP BY id) g JOIN u ON u.id = g.id",
            "SELECT h.a, h.n, h.id FROM (SELECT g.a, g.n, t.id FROM (SELECT a, COUNT(*) AS n FROM t GROUP BY a) g "
            "JOIN t ON t.a = g.a WHERE t.id > 1) h JOIN t ON t.id = h.id",
            "SELECT g.a, g.n FROM (SELECT a, COUNT(*) AS n FROM t GROUP BY a) g WHERE g.n > "
            "(SELECT COUNT(*) FROM t WHERE t.a = g.a) - 1",
            // A derived column named as a column of the table below it (t.s) is the derived one.
            "SELECT g.a, g.s FROM (SELECT a, SUM(id) AS s FROM t GROUP BY a) g JOIN u ON u.a = g.a",
            "SELECT g.a, g.s FROM (SELECT a, SUM(id) AS s FROM t GROUP BY a) g WHERE g.s > 2",
            "SELECT g.a, g.s, t.id FROM (SELECT a, SUM(id) AS s FROM t GROUP BY a) g JOIN t ON t.a = g.a "
            "WHERE g.s > 2 AND t.id > 1",
            "SELECT g.a, g.c, t.id FROM (SELECT a, (SELECT COUNT(*) FROM u WHERE u.a = t.a) AS c FROM t) g "
            "JOIN t ON t.id = g.a",
            "SELECT g.id, t.b FROM (SELECT id, a FROM t WHERE EXISTS (SELECT * FROM u WHERE u.a = t.a)) g "
            "JOIN t ON t.id = g.id",
        };
        std::vector<TSelectQuery> out;
        for (const char* q : queries) out.push_back({q, q, false});
        return out;
    });
}

// Over a join, an ORDER BY key given by table and name, or by number, sorts
// by that column although the other table has one of the same name; TOP
// takes a select list that shows one name twice.
TEST(SelectDifferential, OrderAndTopOverJoinsBindTheColumnNamed) {
    CompareWithSqlite({1u, 2u, 3u, 4u}, [](TSelectGenerator&) {
        const auto ordered = [](const std::string& Ours, const std::string& Theirs) {
            return TSelectQuery{Ours, Theirs, true};
        };
        std::vector<TSelectQuery> queries;
        for (const char* join : {"JOIN u ON t.a = u.a", "CROSS JOIN u", "JOIN u ON t.id = u.id AND u.c > 1"}) {
            const std::string from = std::string(" FROM t ") + join;
            for (const char* order : {"u.id DESC, t.id", "2 DESC, 1", "uid DESC, t.id"}) {
                const std::string sql = "SELECT t.id, u.id AS uid" + from + " ORDER BY " + order;
                queries.push_back(ordered(sql, sql));
            }
            queries.push_back(ordered("SELECT t.id, u.id" + from + " ORDER BY u.id, t.id DESC",
                                      "SELECT t.id, u.id" + from + " ORDER BY u.id, t.id DESC"));
            queries.push_back(ordered("SELECT TOP 3 t.id, u.id" + from + " ORDER BY t.id, u.id",
                                      "SELECT t.id, u.id" + from + " ORDER BY t.id, u.id LIMIT 3"));
            queries.push_back(ordered("SELECT TOP 2, 2 t.id, u.id, t.a, u.a" + from + " ORDER BY 2 DESC, 1 DESC",
                                      "SELECT t.id, u.id, t.a, u.a" + from + " ORDER BY 2 DESC, 1 DESC LIMIT 2 OFFSET 1"));
        }
        return queries;
    });
}

// Runs each query on both engines (sqlite after Script) and compares the rows as multisets.
void ExpectSqliteRows(std::string Script, const std::vector<TSelectQuery>& Queries) {
    for (const TSelectQuery& query : Queries) Script += "SELECT '#';\n" + query.Theirs + ";\n";
    std::vector<std::vector<std::string>> theirs;
    SqliteAnswers(Script, theirs);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(theirs.size(), Queries.size());
    for (std::size_t i = 0; i < Queries.size(); ++i) {
        std::vector<std::string> ours;
        EXPECT_NO_THROW(ours = OurRows(Queries[i].Ours)) << Queries[i].Ours;
        std::sort(ours.begin(), ours.end());
        std::sort(theirs[i].begin(), theirs[i].end());
        EXPECT_EQ(ours, theirs[i]) << Queries[i].Ours;
    }
}

// String functions measure and cut the text a record holds, not the
// column's declared size, for every string type; a time of day shown as
// text keeps its time.
TEST(SelectDifferential, StringFunctionsReadTheTextsRecordsHold) {
    TMemoryEngine engine;
    std::string script = ".nullvalue NULL\n"
                         "CREATE TABLE st (id INTEGER, c TEXT, v TEXT, wc TEXT, wv TEXT, m TEXT, tm TEXT);\n";
    Exec("CREATE TABLE st (id INTEGER, c CHAR(6), v VARCHAR(8), wc WIDECHAR(6), wv WIDESTRING(8), m MEMO, tm TIME)");
    const std::pair<const char*, const char*> rows[] = {
        {"'ab'", "'07:30:00'"}, {"'b'", "'23:59:58'"}, {"NULL", "NULL"}, {"'abc d'", "'00:00:01'"}, {"' ab '", "'12:00:00'"}};
    int id = 0;
    for (const auto& [text, time] : rows) {
        const std::string t = text;
        const std::string values = std::to_string(++id) + ", " + t + ", " + t + ", " + t + ", " + t + ", " + t + ", ";
        Exec("INSERT INTO st VALUES (" + values + (time == std::string("NULL") ? "NULL" : "TIME " + std::string(time)) + ")");
        script += "INSERT INTO st VALUES (" + values + time + ");\n";
    }
    std::vector<TSelectQuery> queries;
    for (const std::string x : {"c", "v", "wc", "wv", "m"}) {
        queries.push_back({"SELECT id, LENGTH(" + x + "), LENGTH(" + x + " || '.'), POS('b', " + x + ") FROM st",
                           "SELECT id, coalesce(length(" + x + "), 0), length(coalesce(" + x + ", '') || '.'), "
                           "coalesce(instr(" + x + ", 'b'), 0) FROM st"});
        queries.push_back({"SELECT id, SUBSTRING(" + x + " FROM 2), SUBSTRING(" + x + " FROM 1 FOR 2), TRIM(" + x +
                               "), UPPER(" + x + "), " + x + " || '.' FROM st",
                           "SELECT id, nullif(substr(" + x + ", 2), ''), nullif(substr(" + x + ", 1, 2), ''), nullif(trim(" +
                               x + "), ''), upper(" + x + "), coalesce(" + x + ", '') || '.' FROM st"});
        const std::string lengthTwo = "SELECT id FROM st WHERE LENGTH(" + x + ") = 2 OR " + x + " = 'ab'";
        queries.push_back({lengthTwo, lengthTwo});
        queries.push_back({"SELECT id FROM st WHERE SUBSTRING(" + x + " FROM LENGTH(" + x + ")) = 'b'",
                           "SELECT id FROM st WHERE substr(" + x + ", length(" + x + ")) = 'b'"});
    }
    queries.push_back({"SELECT id, TOSTRING(tm, 'HH24:NN:SS'), EXTRACT(HOUR FROM tm), EXTRACT(SECOND FROM tm) FROM st",
                       "SELECT id, strftime('%H:%M:%S', tm), CAST(strftime('%H', tm) AS INTEGER), "
                       "CAST(strftime('%S', tm) AS INTEGER) FROM st"});
    queries.push_back({"SELECT id, TOSTRING(TODATE('07:30', 'HH24:NN'), 'HH24:NN'), "
                       "TOSTRING(TODATE('23:59:58', 'HH24:NN:SS'), 'HH24:NN:SS') FROM st",
                       "SELECT id, '07:30', '23:59:58' FROM st"});
    ExpectSqliteRows(script, queries);
}

// LENGTH of every column of generated rows, texts and whole numbers alike
// (a number measured as the text it converts to, NULL as 0), in the select
// list and as the WHERE of a whole-table scan, which a disk table judges
// on its stored records: on MEMORY and on a disk file against sqlite3.
class LengthOfColumns : public TMemoryAndDisk {
protected:
    LengthOfColumns() : TMemoryAndDisk(u"lengths", "length-of-columns") {}
};

TEST_F(LengthOfColumns, MeasuresEveryColumnAsItsText) {
    Both("CREATE TABLE lt (id INTEGER, i INTEGER, sm SMALLINT, lg LARGEINT, c CHAR(6), v VARCHAR(12), "
         "w WIDESTRING(12), PRIMARY KEY (id))");
    std::mt19937 gen(52211);
    const auto text = [&](int Most) -> std::string {
        if (gen() % 6 == 0) return "NULL";
        std::string t = "'";
        for (int n = static_cast<int>(gen() % static_cast<unsigned>(Most + 1)); n > 0; --n)
            t += static_cast<char>(gen() % 3 == 0 ? ' ' : 'a' + static_cast<int>(gen() % 26));
        return t + "'";
    };
    const auto number = [&](long long Span) -> std::string {
        if (gen() % 6 == 0) return "NULL";
        return std::to_string(static_cast<long long>(gen() % static_cast<unsigned long long>(2 * Span + 1)) - Span);
    };
    std::string rows;
    for (int id = 1; id <= 300; ++id)
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(id) + ", " + number(id * 7000LL) + ", " +
                number(30000) + ", " + number(id * 31000000000LL) + ", " + text(6) + ", " + text(12) + ", " +
                text(12) + ")";
    Both("INSERT INTO lt VALUES " + rows);
    Commit();
    std::vector<TOracleQuery> queries;
    for (const char* column : {"i", "sm", "lg", "c", "v", "w"}) {
        const std::string x = column;
        queries.push_back({"SELECT id, LENGTH(" + x + ") FROM lt", "SELECT id, coalesce(length(" + x + "), 0) FROM lt"});
        for (int n = 0; n <= 12; n += 2)
            queries.push_back({"SELECT COUNT(*) FROM lt WHERE LENGTH(" + x + ") = " + std::to_string(n),
                               "SELECT COUNT(*) FROM lt WHERE coalesce(length(" + x + "), 0) = " + std::to_string(n)});
        queries.push_back({"SELECT COUNT(*), SUM(id) FROM lt WHERE LENGTH(" + x + ") > 3",
                           "SELECT COUNT(*), SUM(id) FROM lt WHERE coalesce(length(" + x + "), 0) > 3"});
    }
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return true; });
}

// Integers of the narrow and unsigned types (columns and EXTRACT's fields)
// count past their types' ranges in arithmetic, SQR and ABS, as sqlite's
// 64-bit integers do, compare with each other by value, and keep their
// signs as results of CASE and COALESCE.
TEST(SelectDifferential, NarrowIntegersAndDateFieldsCountPastTheirTypes) {
    TMemoryEngine engine;
    Exec("CREATE TABLE nt (id INTEGER, sh SHORTINT, sm SMALLINT, yb BYTE, w WORD, ca CARDINAL, d DATE, tm TIME, "
         "ts TIMESTAMP)");
    std::string script = ".nullvalue NULL\nCREATE TABLE nt (id INTEGER, sh INTEGER, sm INTEGER, yb INTEGER, w INTEGER, "
                         "ca INTEGER, d TEXT, tm TEXT, ts TEXT);\n";
    const char* rows[][8] = {
        {"-100", "-300", "200", "5", "4000000000", "2020-02-15", "07:30:45", "2021-12-31 23:59:58"},
        {"5", "200", "0", "40000", "7", "1999-01-01", "00:00:01", "2020-02-29 12:00:00"},
        {"127", "32767", "255", "65535", "0", "2024-07-15", "23:59:59", "2024-07-15 00:00:01"},
        {"-1", "0", "1", "0", "4294967295", "2021-12-31", "12:00:00", "1999-01-01 07:30:00"}};
    int id = 0;
    for (const auto& r : rows) {
        std::string numbers = std::to_string(++id);
        for (int i = 0; i < 5; ++i) numbers += std::string(", ") + r[i];
        Exec("INSERT INTO nt VALUES (" + numbers + ", DATE '" + r[5] + "', TIME '" + r[6] + "', TIMESTAMP '" + r[7] + "')");
        script += "INSERT INTO nt VALUES (" + numbers + ", '" + r[5] + "', '" + r[6] + "', '" + r[7] + "');\n";
    }
    Exec("INSERT INTO nt (id) VALUES (5)");
    script += "INSERT INTO nt (id) VALUES (5);\n";
    const auto sqr = [](const std::string& x) { return "(" + x + ") * (" + x + ")"; };
    // sqlite's text of a query: EXTRACT(part FROM column) as strftime's number.
    const auto theirsOf = [](std::string Sql) {
        static const std::pair<const char*, const char*> formats[] = {{"YEAR", "%Y"},   {"MONTH", "%m"},  {"DAY", "%d"},
                                                                      {"HOUR", "%H"},   {"MINUTE", "%M"}, {"SECOND", "%S"}};
        for (std::size_t at; (at = Sql.find("EXTRACT(")) != std::string::npos;) {
            const std::size_t from = Sql.find(" FROM ", at), end = Sql.find(')', at);
            const std::string part = Sql.substr(at + 8, from - at - 8), column = Sql.substr(from + 6, end - from - 6);
            const char* format = "";
            for (const auto& [name, f] : formats)
                if (part == name) format = f;
            Sql.replace(at, end + 1 - at, "CAST(strftime('" + std::string(format) + "', " + column + ") AS INTEGER)");
        }
        return Sql;
    };
    const std::string same[] = {
        "SELECT id, 1 - sh, -sm, sm * sm, 0 - yb, yb * yb * yb, 1 - w, w * 3, (0 - w) / 7, 0 - ca, ca * 3, -sh * yb FROM nt",
        "SELECT id, 12 - EXTRACT(DAY FROM d), -EXTRACT(MONTH FROM d), EXTRACT(YEAR FROM d) * EXTRACT(YEAR FROM d) FROM nt",
        "SELECT id FROM nt WHERE sh < w",
        "SELECT id FROM nt WHERE sh < yb",
        "SELECT id FROM nt WHERE sm < w AND sh < ca",
        "SELECT id FROM nt WHERE sm > ca - 4000000000",
        "SELECT id FROM nt WHERE -EXTRACT(DAY FROM d) < sh",
        "SELECT id FROM nt WHERE sh BETWEEN -200 AND w",
        "SELECT id, CASE WHEN id < 3 THEN sm ELSE w END, COALESCE(sh, ca), CASE WHEN id = 1 THEN sh ELSE yb END FROM nt"};
    std::vector<TSelectQuery> queries;
    for (const std::string& q : same) queries.push_back({q, theirsOf(q)});
    queries.push_back({"SELECT id, SQR(sh), SQR(sm), SQR(yb), ABS(sh), ABS(0 - w), ABS(sm - 40000), SQR(ca - 3000000000), "
                       "SQR(EXTRACT(YEAR FROM d)), ABS(6 - EXTRACT(MONTH FROM d)) FROM nt WHERE id < 5",
                       "SELECT id, " + sqr("sh") + ", " + sqr("sm") + ", " + sqr("yb") + ", abs(sh), abs(0 - w), abs(sm - 40000), " +
                           sqr("ca - 3000000000") + ", " + sqr("CAST(strftime('%Y', d) AS INTEGER)") +
                           ", abs(6 - CAST(strftime('%m', d) AS INTEGER)) FROM nt WHERE id < 5"});
    // Every field of a TIMESTAMP, the time's of a TIME and of a DATE (midnight), each taken below 0.
    std::string stamp = "SELECT id", time = "SELECT id";
    const std::pair<const char*, int> fields[] = {{"YEAR", 2030}, {"MONTH", 13}, {"DAY", 32},
                                                  {"HOUR", 24},   {"MINUTE", 60}, {"SECOND", 60}};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        const auto of = [&](const std::string& Column) {
            return ", EXTRACT(" + std::string(fields[i].first) + " FROM " + Column + ") - " + std::to_string(fields[i].second);
        };
        stamp += of("ts");
        if (i >= 3) time += of("tm") + of("d");
    }
    for (const std::string& q : {stamp + " FROM nt", time + " FROM nt"}) queries.push_back({q, theirsOf(q)});
    ExpectSqliteRows(script, queries);
}

// An indexed narrow integer column searched for a whole number at, just
// past and far past each end of its type's range, written in the text and
// given as a parameter: a number the column cannot hold matches no row (and
// bounds a range as itself), never the row holding its wrapped value.
TEST(SelectDifferential, KeysPastANarrowColumnsRangeFindNoWrappedRow) {
    TMemoryEngine engine;
    Exec("CREATE TABLE nk (id INTEGER, sh SHORTINT, sm SMALLINT, yb BYTE, w WORD, ca CARDINAL)");
    std::string script = ".nullvalue NULL\nCREATE TABLE nk (id INTEGER, sh INTEGER, sm INTEGER, yb INTEGER, w INTEGER, "
                         "ca INTEGER);\n";
    for (const char* column : {"sh", "sm", "yb", "w", "ca"})
        Exec(std::string("CREATE INDEX nk_") + column + " ON nk (" + column + ")");
    const char* const rows[] = {
        "1, -128, -32768, 0, 0, 0",   "2, 127, 32767, 255, 65535, 4294967295", "3, 0, 0, 1, 1, 1",
        "4, -1, -1, 128, 32768, 2147483648", "5, 1, 1, 127, 32767, 2147483647"};
    for (const char* r : rows) {
        Exec(std::string("INSERT INTO nk VALUES (") + r + ")");
        script += std::string("INSERT INTO nk VALUES (") + r + ");\n";
    }
    const struct {
        const char* Column;
        long long Low, High;
    } columns[] = {{"sh", -128, 127}, {"sm", -32768, 32767}, {"yb", 0, 255}, {"w", 0, 65535}, {"ca", 0, 4294967295LL}};
    std::vector<TSelectQuery> queries;
    std::vector<std::pair<std::string, long long>> prepared;
    for (const auto& c : columns) {
        const long long span = c.High - c.Low + 1;
        for (const long long key : {c.Low, c.High, c.Low - 1, c.High + 1, c.Low - span, c.High + span, c.Low + span}) {
            const std::string k = std::to_string(key), col = c.Column;
            for (const std::string& where : {col + " = " + k, col + " >= " + k, col + " < " + k})
                queries.push_back(TSelectQuery{"SELECT id FROM nk WHERE " + where, "SELECT id FROM nk WHERE " + where});
            for (const char* op : {" = ", " <= "}) prepared.push_back({"SELECT id FROM nk WHERE " + col + op, key});
        }
    }
    ExpectSqliteRows(script, queries);
    // The same searches with the number as a parameter (prepared[i].first ends with the operator).
    for (const auto& [sql, key] : prepared) script += "SELECT '#';\n" + sql + std::to_string(key) + ";\n";
    std::vector<std::vector<std::string>> theirs;
    SqliteAnswers(script, theirs);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(theirs.size(), prepared.size());
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        TCVXQuery q;
        q.SetDatabaseName(u"MEMORY");
        q.SetSQL(rtl::Utf8ToUtf16(prepared[i].first + ":p1"));
        q.ParamByName(u"p1").SetValue(data::TVariant(static_cast<std::int64_t>(prepared[i].second)));
        q.Open();
        std::vector<std::string> ours;
        for (q.First(); !q.Eof(); q.Next()) ours.push_back(rtl::U8(q.Fields()[0].AsString()));
        std::sort(ours.begin(), ours.end());
        std::sort(theirs[i].begin(), theirs[i].end());
        EXPECT_EQ(ours, theirs[i]) << prepared[i].first << " with " << prepared[i].second;
    }
}

// Index ranges over a column with NULL keys, in an ascending and a
// descending index, by a query kept prepared while its parameters change
// between runs: BETWEEN alone (equal bounds, low above high), next to another
// bound or a negation, and "less than" closed below by a part that rejects
// NULL keys or by nothing. sqlite gets the same statements with the values
// written in.
TEST(SelectDifferential, IndexRangesAgreeWithSqliteAcrossReboundParameters) {
    TMemoryEngine engine;
    std::string script = ".nullvalue NULL\n";
    const auto exec = [&](const std::string& Sql, bool Ours = true) {
        if (Ours) {
            TCVXQuery q;
            q.SetDatabaseName(u"MEMORY");
            q.SetSQL(rtl::Utf8ToUtf16(Sql));
            q.ExecSQL();
        }
        script += Sql + ";\n";
    };
    // ra: k ascending, rd: k descending; k = id % 13, NULL for every seventh id.
    for (const char* table : {"ra", "rd"}) {
        const std::string t = table;
        exec("CREATE TABLE " + t + " (id INTEGER, k INTEGER, v INTEGER)");
        exec("CREATE UNIQUE INDEX " + t + "_id ON " + t + " (id)");
        exec("CREATE INDEX " + t + "_k ON " + t + " (k" + (t == "rd" ? " DESC" : "") + ")");
        for (int i = 1; i <= 400; ++i)
            exec("INSERT INTO " + t + " VALUES (" + std::to_string(i) + ", " +
                 (i % 7 == 0 ? std::string("NULL") : std::to_string(i % 13)) + ", " + std::to_string(i % 5) + ")");
    }
    const char* const conditions[] = {
        "k BETWEEN :p1 AND :p2",
        "k NOT BETWEEN :p1 AND :p2",
        "k BETWEEN :p1 AND :p2 AND k > 4",
        "k BETWEEN :p1 AND :p2 AND k <= 6",
        "k BETWEEN :p1 AND :p2 AND k <> 5",
        "k BETWEEN :p1 AND :p2 AND v = 2",
        "k BETWEEN :p1 AND :p2 AND id BETWEEN 20 AND 70",
        "k BETWEEN :p1 AND :p2 OR k IS NULL",
        "k BETWEEN :p1 AND :p2 AND k BETWEEN 3 AND 9",
        "k < :p2",
        "k <= :p2",
        "k > :p1",
        "k >= :p1",
        "k IS NOT NULL AND k < :p1",
        "k > :p1 AND k < :p2",
        "k >= :p1 AND k <= :p2",
        ":p1 < k AND :p2 >= k",
        "k <= :p2 AND k IS NOT NULL",
        "k < :p2 AND k IS NULL",
        "k < :p2 AND k >= :p1 AND v > 1",
        "k <= :p2 AND k <= :p1",
        "k <= :p2 AND k >= :p1 AND k > 2",
        "k < :p2 AND id > :p1",
        "id BETWEEN :p1 AND :p2",
        "id < :p2 AND id >= :p1",
    };
    const std::vector<std::pair<int, int>> params = {{3, 8}, {5, 5}, {8, 3}, {-2, 20}, {0, 0}, {12, 12}, {0, 1}};
    std::vector<std::string> statements;
    for (const char* table : {"ra", "rd"})
        for (const char* c : conditions) {
            statements.push_back(std::string("SELECT id, k, v FROM ") + table + " WHERE " + c);
            statements.push_back(std::string("SELECT COUNT(*) FROM ") + table + " WHERE " + c);
        }
    const auto literal = [](std::string Sql, int P1, int P2) {
        for (const auto& [name, value] : {std::pair{std::string(":p1"), P1}, std::pair{std::string(":p2"), P2}})
            for (std::size_t at; (at = Sql.find(name)) != std::string::npos;)
                Sql.replace(at, name.size(), std::to_string(value));
        return Sql;
    };
    for (const std::string& sql : statements)
        for (const auto& [p1, p2] : params) script += "SELECT '#';\n" + literal(sql, p1, p2) + ";\n";
    std::vector<std::vector<std::string>> theirs;
    SqliteAnswers(script, theirs);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(theirs.size(), statements.size() * params.size());
    std::size_t answer = 0;
    for (const std::string& sql : statements) {
        TCVXQuery q;
        q.SetDatabaseName(u"MEMORY");
        q.SetSQL(rtl::Utf8ToUtf16(sql));
        q.Prepare();
        for (const auto& [p1, p2] : params) {
            q.Close();
            if (sql.find(":p1") != std::string::npos) q.ParamByName(u"p1").SetValue(data::TVariant(p1));
            if (sql.find(":p2") != std::string::npos) q.ParamByName(u"p2").SetValue(data::TVariant(p2));
            std::vector<std::string> ours;
            try {
                q.Open();
                for (q.First(); !q.Eof(); q.Next()) {
                    std::string row;
                    for (int f = 0; f < q.FieldCount(); ++f)
                        row += (f ? "|" : "") +
                               (q.Fields()[f].IsNull() ? std::string("NULL") : rtl::U8(q.Fields()[f].AsString()));
                    ours.push_back(row);
                }
                q.Close();
            } catch (const std::exception& e) {
                ADD_FAILURE() << literal(sql, p1, p2) << "\n  " << e.what();
                ++answer;
                continue;
            }
            std::vector<std::string> expected = theirs[answer++];
            std::sort(ours.begin(), ours.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(ours, expected) << literal(sql, p1, p2);
        }
    }
}

}  // namespace
}  // namespace dbengine
