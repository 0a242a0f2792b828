// Subqueries inside expressions through the query component on a MEMORY
// database: every role (scalar value, element, IN / NOT IN, EXISTS,
// ALL / ANY / SOME, UPDATE's row form) in select lists, WHERE, HAVING and ON,
// correlated one and two levels deep; the run-once rule; the shape errors;
// the dialect's own answers where SQL differs; INSERT ... SELECT and
// UPDATE SET (a, b) = (SELECT ...) with their parse errors.
//
// Expected rows of the cases both dialects agree on were taken from sqlite3
// over the same tables.
#include "dbengine/sql/CVXSubquery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/sql/CVXExpressions.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/sql/CVXSQLProcessor.h"
#include "dbengine/sql/CVXSQLStatements.h"
#include "dbengine/sql/CVXSelect.h"
#include "dbengine/storage/CVXExcept.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

class SubqueryTest : public sqltest::TMemorySqlTest {
protected:
    void SetUp() override {
        TMemorySqlTest::SetUp();
        SetUpdateSleeper(&Sleeper);
        Exec(u"CREATE TABLE t (id INTEGER, a INTEGER, b VARCHAR(10))");
        Exec(u"INSERT INTO t VALUES (1, 10, 'x'), (2, 20, 'y'), (3, 10, NULL), (4, NULL, 'x')");
        Exec(u"CREATE TABLE u (id INTEGER, c INTEGER)");
        Exec(u"INSERT INTO u VALUES (1, 100), (1, 101), (3, 300), (5, 500)");
        Exec(u"CREATE TABLE v (k INTEGER)");
        Exec(u"INSERT INTO v VALUES (10), (NULL)");
    }
    void TearDown() override {
        SetUpdateSleeper(nullptr);
        TMemorySqlTest::TearDown();
    }
    std::vector<std::string> Table(const std::u16string& Name) { return Rows(u"SELECT * FROM " + Name); }

    sqltest::TNoWaitSleeper Sleeper;
};

using TRows = std::vector<std::string>;

TEST_F(SubqueryTest, EveryRoleInEveryClauseAgreesWithSqlite) {
    struct TCase {
        const char16_t* Sql;
        TRows Expected;
        bool Ordered = false;
    };
    const TCase cases[] = {
        {u"SELECT id FROM t WHERE EXISTS (SELECT * FROM u WHERE u.id = t.id)", {"1", "3"}},
        {u"SELECT id FROM t WHERE NOT EXISTS (SELECT * FROM u WHERE u.id = t.id)", {"2", "4"}},
        {u"SELECT id FROM t WHERE EXISTS ((SELECT * FROM u WHERE u.id = t.id))", {"1", "3"}},
        {u"SELECT id FROM t WHERE id IN (SELECT id FROM u)", {"1", "3"}},
        {u"SELECT id FROM t WHERE id NOT IN (SELECT id FROM u WHERE c > 200)", {"1", "2", "4"}},
        {u"SELECT id, (SELECT MAX(c) FROM u WHERE u.id = t.id) AS m FROM t", {"1|101", "2|NULL", "3|300", "4|NULL"}},
        {u"SELECT id, (SELECT MAX(c) FROM u WHERE u.id = t.id) + a AS m FROM t",
         {"1|111", "2|NULL", "3|310", "4|NULL"}},
        {u"SELECT x.id, (SELECT COUNT(*) FROM u WHERE u.id = x.id) AS n FROM t x", {"1|2", "2|0", "3|1", "4|0"}},
        {u"SELECT id, (SELECT COUNT(*) FROM u) AS n FROM t WHERE id < 3", {"1|4", "2|4"}},
        // The subquery reads the table of the enclosing query.
        {u"SELECT id FROM t WHERE a = (SELECT MIN(a) FROM t)", {"1", "3"}},
        {u"SELECT id FROM t o WHERE a >= (SELECT AVG(a) FROM t t2 WHERE t2.b = o.b)", {"1", "2"}},
        // The innermost query reads the row two levels up (t.a) and one level up (m.id).
        {u"SELECT id FROM t WHERE EXISTS (SELECT * FROM u m WHERE m.id = t.id AND "
         u"EXISTS (SELECT * FROM u u2 WHERE u2.id = m.id AND u2.c > t.a * 20))",
         {"3"}},
        {u"SELECT a, COUNT(*) AS n FROM t GROUP BY a HAVING COUNT(*) >= (SELECT COUNT(*) FROM u WHERE id = 1)",
         {"10|2"}},
        {u"SELECT t.id, u.c FROM t JOIN u ON t.id = u.id AND u.c IN (SELECT MAX(c) FROM u GROUP BY id)",
         {"1|101", "3|300"}},
        {u"SELECT t.id, u.c FROM t LEFT JOIN u ON t.id = u.id AND u.c > (SELECT MIN(c) FROM u)",
         {"1|101", "2|NULL", "3|300", "4|NULL"}},
        {u"SELECT id FROM t WHERE id IN (SELECT id FROM u WHERE c > 200 UNION SELECT id + 1 FROM u WHERE c = 100)",
         {"2", "3"}},
        {u"SELECT id FROM t WHERE id IN ((SELECT id FROM u WHERE c = 100) UNION (SELECT id FROM u WHERE c = 500))",
         {"1"}},
        {u"SELECT a, COUNT(*) AS n, (SELECT COUNT(*) FROM u) AS m FROM t GROUP BY a", {"10|2|4", "20|1|4", "NULL|1|4"}},
        {u"SELECT DISTINCT (SELECT MAX(c) FROM u WHERE u.id = t.id) AS m FROM t", {"101", "300", "NULL"}},
        {u"SELECT TOP 2 id, (SELECT COUNT(*) FROM u WHERE u.id = t.id) AS n FROM t ORDER BY id", {"1|2", "2|0"}, true},
        {u"SELECT q.id FROM (SELECT id FROM t WHERE id IN (SELECT id FROM u)) q", {"1", "3"}},
        {u"SELECT id FROM t WHERE id IN (SELECT id FROM u WHERE c IN (SELECT c FROM u WHERE u.id = t.id))", {"1", "3"}},
        // A subquery that is only part of an operand.
        {u"SELECT id FROM t WHERE (SELECT COUNT(*) FROM u WHERE u.id = t.id) + 1 = 3", {"1"}},
        // The ORDER BY after the subquery belongs to the enclosing query.
        {u"SELECT id FROM t WHERE a < (SELECT MAX(a) FROM t) OR a IS NULL ORDER BY id DESC", {"4", "3", "1"}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(rtl::U8(c.Sql));
        try {
            EXPECT_EQ(Rows(c.Sql, c.Ordered), c.Expected);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

// A correlated subquery reading a column of a joined table, in every clause,
// over joins of every kind whose ON terms filter both tables (each filtered
// table is then read through a sorted copy) and over a join of three tables
// (the lower join is materialised before the upper one runs its
// expressions): the enclosing column must stay the one the subquery was
// bound to, however the enclosing tree reshapes itself while it runs.
TEST_F(SubqueryTest, OuterColumnsOfJoinedTablesAgreeWithSqlite) {
    const char* setup[] = {
        "CREATE TABLE j1 (id INTEGER, a INTEGER, b INTEGER, s VARCHAR(8))",
        "CREATE TABLE j2 (id INTEGER, a INTEGER, c INTEGER, s VARCHAR(8))",
        "CREATE TABLE j3 (id INTEGER, k INTEGER, v INTEGER)",
        "INSERT INTO j1 VALUES (1, 3, 2, 'x'), (2, 4, NULL, 'y'), (3, 2, 0, 'x'), (4, 0, 1, NULL), (5, NULL, 7, 'z')",
        "INSERT INTO j2 VALUES (4, 0, 2, 'x'), (4, 1, 0, 'y'), (6, 2, 0, NULL), (5, 0, 1, 'x'), (3, 3, 2, 'z'), "
        "(2, NULL, 5, 'y')",
        "INSERT INTO j3 VALUES (1, 2, 2), (2, 3, 0), (3, 2, 3), (4, NULL, 1)",
    };
    std::string script = ".nullvalue NULL\n";
    for (const char* sql : setup) {
        Exec(std::string(sql));
        script += std::string(sql) + ";\n";
    }
    const char* kinds[] = {"JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL OUTER JOIN"};
    // {0}: a join kind; each FROM filters both of its first two tables.
    std::vector<std::string> froms;
    for (const char* k : kinds) {
        const std::string kind = k;
        froms.push_back("j1 " + kind + " j2 ON j1.a = j2.a AND j2.id > 1 AND j1.id < 5");
        froms.push_back("j1 " + kind + " j2 ON j1.s = j2.s AND j1.a <> j2.id");
        froms.push_back("j1 " + kind + " j2 ON j1.id = j2.id AND j2.c > 0 AND j1.b < 7 " + kind +
                        " j3 ON j2.a = j3.k AND j3.v > 0");
        froms.push_back("j1 JOIN j2 ON j1.id = j2.id AND j2.c >= 0 " + kind + " j3 ON j1.a = j3.k");
    }
    froms.push_back("j1 CROSS JOIN j2 CROSS JOIN j3");
    froms.push_back("j1, j2 WHERE j1.a = j2.a AND j2.id > 1 AND j1.id < 5 AND 1 = 1");
    // Forms of the enclosing query over one FROM (its WHERE, when it has
    // one, is ANDed in); none compares with NULL where the dialects differ,
    // and none reads an enclosing table of the name its own table has.
    const char* forms[] = {
        "SELECT j1.id, j2.id, (SELECT COUNT(*) FROM j2 q WHERE q.a = j1.a) FROM %s",
        "SELECT j1.id, j2.id, (SELECT MAX(v) FROM j3 q WHERE q.k = j2.a) + 1 FROM %s",
        "SELECT j1.id, j2.id FROM %s WHERE EXISTS (SELECT * FROM j3 q WHERE q.k = j1.a)",
        "SELECT j1.id, j2.id FROM %s WHERE NOT EXISTS (SELECT * FROM j3 q WHERE q.k = j2.a AND q.v > 0)",
        "SELECT j1.id, j2.id FROM %s WHERE (SELECT COUNT(*) FROM j3 q WHERE q.k = j1.a OR q.k = j2.a) > 1",
        "SELECT j1.id, j2.id FROM %s WHERE j2.c IS NOT NULL AND j2.c IN "
        "(SELECT q.v FROM j3 q WHERE q.v IS NOT NULL AND q.k = j1.a)",
        "SELECT j1.s, COUNT(*) FROM %s GROUP BY j1.s HAVING COUNT(*) >= (SELECT COUNT(*) FROM j2 q WHERE q.s = j1.s)",
        "SELECT j2.s, (SELECT COUNT(*) FROM j3 q WHERE q.k = j2.a) FROM %s",
    };
    std::vector<std::string> queries;
    for (const std::string& from : froms)
        for (const char* form : forms) {
            std::string f = from, where;
            if (const std::size_t w = f.find(" WHERE "); w != std::string::npos) {
                where = f.substr(w + 7);
                f = f.substr(0, w);
            }
            std::string q = form;
            q.replace(q.find("%s"), 2, f);
            if (!where.empty()) {
                const std::size_t at = q.find(" WHERE ", q.find(f) + f.size());
                const std::size_t group = q.find(" GROUP BY ");
                if (at != std::string::npos)
                    q.insert(at + 7, where + " AND ");
                else if (group != std::string::npos)
                    q.insert(group, " WHERE " + where);
                else
                    q += " WHERE " + where;
            }
            queries.push_back(q);
            script += "SELECT '#';\n" + q + ";\n";
        }
    std::vector<std::vector<std::string>> answers;
    sqliteoracle::SqliteAnswers(script, answers);
    ASSERT_EQ(answers.size(), queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
        SCOPED_TRACE(queries[i]);
        std::sort(answers[i].begin(), answers[i].end());
        try {
            EXPECT_EQ(Rows(queries[i]), answers[i]);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST_F(SubqueryTest, QuantifiedComparisonsMirrorAndNegateTheOperator) {
    // The sets: c > 200 gives the ids {3, 5}; all of u gives {1, 1, 3, 5}.
    const std::pair<const char16_t*, TRows> cases[] = {
        {u"SELECT id FROM t WHERE id > ANY (SELECT id FROM u WHERE c > 200)", {"4"}},
        {u"SELECT id FROM t WHERE id >= SOME (SELECT id FROM u WHERE c > 200)", {"3", "4"}},
        {u"SELECT id FROM t WHERE id < ALL (SELECT id FROM u WHERE c > 200)", {"1", "2"}},
        {u"SELECT id FROM t WHERE id <= ALL (SELECT id FROM u)", {"1"}},
        {u"SELECT id FROM t WHERE id = SOME (SELECT id FROM u)", {"1", "3"}},
        {u"SELECT id FROM t WHERE id <> ALL (SELECT id FROM u)", {"2", "4"}},
        {u"SELECT id FROM t WHERE id <> ANY (SELECT id FROM u WHERE c = 300)", {"1", "2", "4"}},
        // Correlated: ids of u below the row's own id + 1.
        {u"SELECT id FROM t WHERE id + 1 > ANY (SELECT u.id FROM u WHERE u.id = t.id)", {"1", "3"}},
    };
    for (const auto& [sql, expected] : cases) {
        SCOPED_TRACE(rtl::U8(sql));
        EXPECT_EQ(Rows(sql), expected);
    }
}

TEST_F(SubqueryTest, TheDialectsOwnAnswersWhereSqlDiffers) {
    const std::pair<const char16_t*, TRows> cases[] = {
        // An empty set makes ALL false as well as ANY (standard SQL: ALL is true).
        {u"SELECT id FROM t WHERE id > ALL (SELECT id FROM u WHERE c > 1000)", {}},
        {u"SELECT id FROM t WHERE id = ANY (SELECT id FROM u WHERE c > 1000)", {}},
        {u"SELECT id FROM t WHERE NOT EXISTS (SELECT * FROM u WHERE c > 1000)", {"1", "2", "3", "4"}},
        // Membership is a search without three-valued logic: a NULL finds a
        // NULL row, and NOT IN over a set holding NULL is true for values
        // outside it (standard SQL: unknown).
        {u"SELECT id FROM t WHERE a IN (SELECT k FROM v)", {"1", "3", "4"}},
        {u"SELECT id FROM t WHERE a NOT IN (SELECT k FROM v)", {"2"}},
        {u"SELECT id FROM t WHERE a IN (SELECT id FROM u)", {}},
        {u"SELECT id FROM t WHERE a NOT IN (SELECT id FROM u)", {"1", "2", "3", "4"}},
        // ALL over a set with NULL: the NULL row sorts below every value.
        {u"SELECT id FROM t WHERE id > ALL (SELECT k - 9 FROM v)", {"2", "3", "4"}},
        {u"SELECT id FROM t WHERE id < ANY (SELECT k - 9 FROM v)", {}},
        // In a value expression a subquery needs one column only: the first
        // row's value, NULL without rows.
        {u"SELECT id, (SELECT c FROM u WHERE u.id = t.id ORDER BY c DESC) AS c FROM t",
         {"1|101", "2|NULL", "3|300", "4|NULL"}},
        {u"SELECT id, (SELECT c FROM u ORDER BY c) + 0 AS c FROM t WHERE id = 2", {"2|100"}},
        // A table keeps its own name beside its alias, and the innermost
        // query's columns come first: t.b in FROM t t2 is t2's column (SQL:
        // the enclosing t's). An alias of the enclosing table reaches it.
        {u"SELECT id FROM t WHERE a >= (SELECT AVG(a) FROM t t2 WHERE t2.b = t.b)", {"2"}},
        {u"SELECT id FROM t o WHERE a >= (SELECT AVG(a) FROM t t2 WHERE t2.b = o.b)", {"1", "2"}},
    };
    for (const auto& [sql, expected] : cases) {
        SCOPED_TRACE(rtl::U8(sql));
        try {
            EXPECT_EQ(Rows(sql), expected);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST_F(SubqueryTest, AnElementMustHaveOneRowAndOneColumn) {
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"SELECT id FROM t WHERE a = (SELECT c FROM u)", "Subquery must have only one row - Native error: 20247"},
        {u"SELECT id FROM t WHERE a = (SELECT c FROM u WHERE c > 1000)",
         "Subquery must have one row, but it contains 0 rows - Native error: 20249"},
        {u"SELECT id FROM t WHERE a = (SELECT id, c FROM u WHERE c = 100)",
         "Subquery must have only one result field, but subquery's FieldCount=2 - Native error: 20246"},
        // A correlated element fails at the first outer row that has no row (id 3 asks for id 5).
        {u"SELECT id FROM t WHERE a = (SELECT a FROM t t2 WHERE t2.id = t.id + 2)",
         "Subquery must have one row, but it contains 0 rows - Native error: 20249"},
        {u"SELECT id, (SELECT id, c FROM u) AS x FROM t",
         "Subquery must have only one result field, but subquery's FieldCount=2 - Native error: 20246"},
        {u"SELECT id FROM t WHERE id IN (SELECT id, c FROM u)",
         "Subquery must have only one result field, but subquery's FieldCount=2 - Native error: 20246"},
        {u"SELECT id FROM t WHERE id > ALL (SELECT * FROM u)",
         "Subquery must have only one result field, but subquery's FieldCount=2 - Native error: 20246"},
        // The error of the inner statement reaches the caller unchanged.
        {u"SELECT id FROM t WHERE EXISTS (SELECT * FROM u WHERE c / 0 = 1)", "Division error: "},
        {u"SELECT id FROM t WHERE EXISTS (SELECT * FROM nowhere)", "nowhere"},
    };
    for (const auto& [sql, message] : cases) {
        SCOPED_TRACE(rtl::U8(sql));
        EXPECT_NE(Error(sql).find(message), std::string::npos) << Error(sql);
    }
    // The statement goes on working after a failed subquery.
    EXPECT_EQ(Rows(u"SELECT id FROM t WHERE a = (SELECT MAX(a) FROM t)"), (TRows{"2"}));
}

TEST_F(SubqueryTest, ParseErrorsAndPlacesWhereSubqueriesCannotRun) {
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"SELECT id FROM t WHERE EXISTS ((SELECT * FROM u) AND (id = 1))",
         "Missing symbol ')' at line 1, column 50 - Native error: 30492"},
        {u"SELECT id FROM t WHERE id > ALL (1, 2)",
         "Token 'SELECT' expected, but '(' found at line 1, column 33 - Native error: 30194"},
        {u"SELECT id FROM t WHERE EXISTS (SELECT * FROM)",
         "Table name expected, but ')' found at line 1, column 45 - Native error: 30180"},
        // The item's expression (and its subquery) is freed (the sanitizer run finds a leak).
        {u"SELECT id, (SELECT MAX(c) FROM u) AS INTO FROM t",
         "Field pseudonym expected, but 'INTO' found at line 1, column 38 - Native error: 30162"},
    };
    for (const auto& [sql, message] : cases) {
        SCOPED_TRACE(rtl::U8(sql));
        EXPECT_EQ(Error(sql), message);
    }
    // Subqueries nest only so deep.
    std::u16string deep = u"SELECT id FROM t WHERE EXISTS ";
    for (int i = 0; i < MaxSubqueryNesting + 2; ++i) deep += u"(SELECT * FROM u WHERE EXISTS ";
    deep += u"(SELECT * FROM u)";
    for (int i = 0; i < MaxSubqueryNesting + 2; ++i) deep += u")";
    EXPECT_NE(Error(deep).find("Native error: 30508"), std::string::npos) << Error(deep);
    // A dataset filter has no query to run a subquery in: refused where written.
    TCVXExpression filter;
    try {
        filter.ParseForFilter(nullptr, u"a IN (SELECT id FROM u)", false, false);
        ADD_FAILURE() << "a subquery in a filter was accepted";
    } catch (const ECVXException& e) {
        EXPECT_EQ(e.NativeError(), kSQLNotAvailableHere);
    }
}

TEST_F(SubqueryTest, AnUncorrelatedSubqueryRunsOnceACorrelatedOneForEveryRow) {
    TCVXQuery query;
    query.SetDatabaseName(u"MEMORY");
    TCVXLexer lexer(u"x IN (SELECT id FROM u) AND EXISTS (SELECT * FROM u WHERE u.id = x + 0)", nullptr, false);
    ASSERT_TRUE(lexer.GetNextCommand());
    TCVXExpression e;
    e.ParseForBooleanExpression(lexer, &query);
    sqltest::TIntegerFieldRecord record(u"x");
    e.AssignCursor(&record);
    TCVXExprNode& root = *e.Root();
    ASSERT_EQ(root.ChildCount(), 2U);
    auto& in = dynamic_cast<TCVXExprNodeSubquery&>(root.Child(0).Child(1));
    auto& exists = dynamic_cast<TCVXExprNodeSubquery&>(root.Child(1).Child(0));
    EXPECT_FALSE(in.Correlated());
    EXPECT_TRUE(exists.Correlated());
    const std::pair<std::int32_t, bool> rows[] = {{1, true}, {2, false}, {3, true}, {3, true}, {5, true}, {6, false}};
    for (const auto& [x, expected] : rows) {
        record.Number = x;
        EXPECT_EQ(e.GetResult(), expected) << "x = " << x;
    }
    EXPECT_EQ(in.RunCount(), 1);
    // EXISTS is asked only when IN holds (AND stops at False).
    EXPECT_EQ(exists.RunCount(), 4);
    // A NULL value finds no row of u: the membership test is False, not NULL.
    record.IsNull = true;
    EXPECT_FALSE(e.GetResult());
    EXPECT_EQ(in.RunCount(), 1);
}

// IN over an uncorrelated subquery of texts: equal texts only (letter case
// counts), repeated texts, a NULL value finding a NULL row, NOT IN, and the
// same set asked again by the rows that follow (the set kept sorted).
TEST_F(SubqueryTest, InOverTextsFindsEqualTextsOnly) {
    Exec(u"CREATE TABLE w (s VARCHAR(10))");
    Exec(u"INSERT INTO w VALUES ('x'), ('zz'), ('X'), (NULL), ('ab'), ('x'), ('a'), ('y ')");
    const std::pair<std::u16string, TRows> cases[] = {
        {u"SELECT id FROM t WHERE b IN (SELECT s FROM w)", {"1", "3", "4"}},
        {u"SELECT id FROM t WHERE b IN (SELECT s FROM w WHERE s IS NOT NULL)", {"1", "4"}},
        {u"SELECT id FROM t WHERE b NOT IN (SELECT s FROM w WHERE s IS NOT NULL)", {"2", "3"}},
        {u"SELECT id FROM t WHERE b IN (SELECT s FROM w WHERE s = 'zz' OR s = 'a')", {}},
        {u"SELECT id FROM t WHERE b NOT IN (SELECT s FROM w)", {"2"}},
        {u"SELECT COUNT(*) FROM w WHERE s IN (SELECT b FROM t)", {"3"}},
        {u"SELECT COUNT(*) FROM w WHERE s IN (SELECT b FROM t WHERE b IS NOT NULL)", {"2"}},
    };
    for (const auto& [sql, expected] : cases) {
        SCOPED_TRACE(rtl::U8(sql));
        TRows rows = Rows(sql);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, expected);
    }
}

// A correlated subquery over one table is built once and its table run again
// for every outer row: values found, none found (NULL, COUNT 0), a NULL outer
// value, an outer value asked again. One with a subquery inside is built anew
// for every row: the inner one may read the outermost row through it.
TEST_F(SubqueryTest, ACorrelatedSubqueryIsBuiltOnceAndRunForEveryRow) {
    TCVXQuery query;
    query.SetDatabaseName(u"MEMORY");
    sqltest::TIntegerFieldRecord record(u"x");
    // The value for each outer x, and the node that gave it.
    const auto values = [&](const char16_t* Text, const std::vector<std::int32_t>& Xs, std::int32_t& Builds,
                            std::int32_t& Runs) {
        TCVXLexer lexer(Text, nullptr, false);
        EXPECT_TRUE(lexer.GetNextCommand());
        TCVXExpression e;
        e.ParseForValueExpression(lexer, &query);
        e.AssignCursor(&record);
        std::vector<std::string> out;
        for (const std::int32_t x : Xs) {
            record.IsNull = x < 0;
            record.Number = x;
            const TCVXVariant& v = *e.GetValue(true);
            out.push_back(v.IsNull() ? std::string("NULL") : std::to_string(v.AsInt64()));
        }
        const auto& node = dynamic_cast<TCVXExprNodeSubquery&>(*e.Root());
        Builds = node.BuildCount();
        Runs = node.RunCount();
        return out;
    };
    // u: (1, 100), (1, 101), (3, 300), (5, 500); a negative x stands for NULL.
    const std::vector<std::int32_t> xs{1, 2, 3, 5, 0, -1, 3, 1};
    std::int32_t builds = 0, runs = 0;
    EXPECT_EQ(values(u"(SELECT MAX(c) FROM u WHERE u.id = x)", xs, builds, runs),
              (TRows{"101", "NULL", "300", "500", "NULL", "NULL", "300", "101"}));
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(runs, 8);
    EXPECT_EQ(values(u"(SELECT COUNT(*) FROM u WHERE u.id <= x AND u.c > 100)", xs, builds, runs),
              (TRows{"1", "1", "2", "3", "0", "0", "2", "1"}));
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(values(u"(SELECT c + x FROM u WHERE u.id = x - 2)", xs, builds, runs),
              (TRows{"NULL", "NULL", "103", "305", "NULL", "NULL", "103", "NULL"}));
    EXPECT_EQ(builds, 1);
    // t: (1, 10), (2, 20), (3, 10), (4, NULL).
    EXPECT_EQ(values(u"(SELECT COUNT(*) FROM u WHERE u.c > x AND EXISTS (SELECT * FROM t WHERE t.id = u.id AND t.a > x))",
                     {5, 10, 0, 9}, builds, runs),
              (TRows{"3", "0", "3", "3"}));
    EXPECT_EQ(builds, 4);
}

TEST_F(SubqueryTest, InsertSelectCopiesRowsByPosition) {
    Exec(u"CREATE TABLE w (id INTEGER, a INTEGER, b VARCHAR(10))");
    EXPECT_EQ(Exec(u"INSERT INTO w SELECT * FROM t WHERE id < 3"), 2);
    EXPECT_EQ(Exec(u"INSERT INTO w (a, id) SELECT c, id FROM u WHERE c > 200"), 2);
    EXPECT_EQ(Exec(u"INSERT INTO w (SELECT id + 10, a, b FROM t WHERE b IS NULL)"), 1);
    EXPECT_EQ(Exec(u"INSERT INTO w (b) (SELECT b FROM t WHERE id = 4)"), 1);
    EXPECT_EQ(Exec(u"INSERT INTO w (id) SELECT id FROM u WHERE c > 1000"), 0);
    EXPECT_EQ(Exec(u"INSERT INTO w SELECT id, c FROM u WHERE c = 100 UNION SELECT 7, 7 FROM v WHERE k = 10"), 2);
    EXPECT_EQ(Table(u"w"), (TRows{"13|10|NULL", "1|100|NULL", "1|10|x", "2|20|y", "3|300|NULL", "5|500|NULL",
                                  "7|7|NULL", "NULL|NULL|x"}));
    // Inserting into the table the query reads: the query's rows are read
    // first, so the table doubles once and the statement ends.
    EXPECT_EQ(Exec(u"INSERT INTO u SELECT * FROM u"), 4);
    EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM u"), (TRows{"8"}));
    // Subqueries in the query of an INSERT, and in its VALUES.
    EXPECT_EQ(Exec(u"INSERT INTO v SELECT id FROM t WHERE EXISTS (SELECT * FROM u WHERE u.id = t.id)"), 2);
    EXPECT_EQ(Exec(u"INSERT INTO v VALUES ((SELECT MAX(c) FROM u) + 1)"), 1);
    EXPECT_EQ(Table(u"v"), (TRows{"1", "10", "3", "501", "NULL"}));
}

TEST_F(SubqueryTest, InsertSelectErrors) {
    Exec(u"CREATE TABLE w (id INTEGER, a INTEGER)");
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"INSERT INTO w (SELECT id, a FROM t WHERE id = 1 x)",
         "Missing symbol ')' at line 1, column 49 - Native error: 20256"},
        {u"INSERT INTO w (SELECT id, a FROM t) x", "End of SQL command expected, but 'x' found at line 1, column 37 - Native error: 20260"},
        {u"INSERT INTO w (id) 5", "Unexpected end of SQL command found at line 1, column 20 - Native error: 30213"},
        {u"INSERT INTO w (id) (5)", "SQL token expected, but '5' found at line 1, column 21 - Native error: 30156"},
        // A query of another width than the column list or the table.
        {u"INSERT INTO w (id) SELECT id, a FROM t",
         "Number of field names does not equal the number of field values: 1 <> 2 - Native error: 20259"},
        {u"INSERT INTO w (id, a) SELECT id FROM t",
         "Number of field names does not equal the number of field values: 2 <> 1 - Native error: 20259"},
        {u"INSERT INTO w SELECT id, a, b FROM t",
         "Number of field names does not equal the number of field values: 2 <> 3 - Native error: 20259"},
    };
    for (const auto& [sql, message] : cases) {
        SCOPED_TRACE(rtl::U8(sql));
        EXPECT_EQ(Error(sql, false), message);
    }
    EXPECT_TRUE(Table(u"w").empty());
    // Fewer columns than the table: the rest stay NULL.
    EXPECT_EQ(Exec(u"INSERT INTO w SELECT id FROM u WHERE c = 500"), 1);
    EXPECT_EQ(Table(u"w"), (TRows{"5|NULL"}));
}

TEST(SubqueryLocks, InsertSelectWaitsForATableAnotherSessionLocksThenGivesUp) {
    TCVXComponentsScope scope;
    InstallBTreeIndexFactory();
    InstallSQLEngine();
    InstallSQLStatementEngine();
    sqltest::TNoWaitSleeper sleeper;
    SetUpdateSleeper(&sleeper);
    vktest::TTempDir dir{"subqlocks"};
    auto db = std::make_unique<TCVXDatabase>();
    db->SetDatabaseName(u"notes");
    db->SetDatabaseFileName((dir / "notes.cvx").u16string());
    db->CreateDatabase();
    db->MultiUser = true;
    db->Open();
    const auto exec = [](const std::u16string& Sql) {
        TCVXQuery q;
        q.SetDatabaseName(u"notes");
        q.SetSQL(Sql);
        q.ExecSQL();
        return q.RowsAffected();
    };
    exec(u"CREATE TABLE w (id INTEGER)");
    exec(u"CREATE TABLE u (id INTEGER)");
    exec(u"INSERT INTO u VALUES (1), (2)");
    std::string error;
    {
        TCVXSession other;
        other.SetSessionName(u"Other");
        TCVXDatabase otherDb;
        otherDb.SetSessionName(u"Other");
        otherDb.SetDatabaseName(u"notes2");
        otherDb.SetDatabaseFileName((dir / "notes.cvx").u16string());
        otherDb.MultiUser = true;
        otherDb.Open();
        TCVXTable holder;
        holder.SetSessionName(u"Other");
        holder.SetDatabaseName(u"notes2");
        holder.SetTableName(u"w");
        holder.Open();
        ASSERT_TRUE(holder.Handle()->LockTable(ltXIRW, 1, 0, false));
        try {
            exec(u"INSERT INTO w SELECT id FROM u");
        } catch (const std::exception& e) {
            error = e.what();
        }
        holder.Handle()->UnlockTable(ltXIRW, true);
        holder.Close();
        otherDb.Close();
    }
    EXPECT_EQ(error, "Table is locked - Native error: 20224");
    EXPECT_EQ(sleeper.Count, kChangeLockAttempts);  // a wait after each failed try
    EXPECT_EQ(exec(u"INSERT INTO w SELECT id FROM u"), 2);
    SetUpdateSleeper(nullptr);
    db.reset();
}

TEST_F(SubqueryTest, UpdateTakesARowOfASubquery) {
    Exec(u"CREATE TABLE w (id INTEGER, lo INTEGER, hi INTEGER)");
    Exec(u"INSERT INTO w VALUES (1, 0, 0), (2, 0, 0), (3, 0, 0)");
    EXPECT_EQ(Exec(u"UPDATE w SET (lo, hi) = (SELECT MIN(c), MAX(c) FROM u WHERE u.id = w.id) WHERE id <> 3"), 2);
    // No row: every listed column becomes NULL; several: the first row.
    EXPECT_EQ(Exec(u"UPDATE w SET (w.hi) = (SELECT c FROM u WHERE c > 200 ORDER BY c DESC) WHERE id = 3"), 1);
    EXPECT_EQ(Table(u"w"), (TRows{"1|100|101", "2|NULL|NULL", "3|0|500"}));
    // Subqueries in the plain form and in the condition.
    EXPECT_EQ(Exec(u"UPDATE w SET lo = (SELECT COUNT(*) FROM u WHERE u.id = w.id) WHERE EXISTS "
                   u"(SELECT * FROM t WHERE t.id = w.id AND t.a = 10)"),
              2);
    EXPECT_EQ(Table(u"w"), (TRows{"1|2|101", "2|NULL|NULL", "3|1|500"}));
    EXPECT_EQ(Exec(u"DELETE FROM w WHERE id IN (SELECT id FROM u)"), 2);
    EXPECT_EQ(Table(u"w"), (TRows{"2|NULL|NULL"}));

    const std::pair<const char16_t*, const char*> errors[] = {
        {u"UPDATE w SET (lo, hi = (SELECT 1, 2 FROM u))",
         "Token ')' expected, but '=' found at line 1, column 22 - Native error: 30494"},
        {u"UPDATE w SET (lo, hi) (SELECT c, c FROM u)",
         "Token '=' expected, but '(' found at line 1, column 23 - Native error: 30495"},
        {u"UPDATE w SET (lo, hi) = 5", "Token 'SELECT' expected, but '5' found at line 1, column 25 - Native error: 30194"},
        {u"UPDATE w SET (lo, hi) =", "Unexpected end of SQL command found at line 1, column 23 - Native error: 30497"},
        // A row with fewer columns than the list leaves a column without a value.
        {u"UPDATE w SET (lo, hi) = (SELECT c FROM u)", "Value is Null - Native error: 30359"},
    };
    for (const auto& [sql, message] : errors) {
        SCOPED_TRACE(rtl::U8(sql));
        EXPECT_EQ(Error(sql, false), message);
    }
    EXPECT_EQ(Table(u"w"), (TRows{"2|NULL|NULL"}));
}

// The aggregates of a whole table as a subquery over a filtered table: MIN
// and MAX from an index's end read a few records, not every row of the
// filter's range; the other aggregates (and MIN / MAX no index serves) still
// read the range, marked once. Uncorrelated, correlated (the kept tree run
// again per outer row) and in kept statements run again with new
// parameters, against sqlite3 and against i2 (i's rows, no index).
TEST(SubqueryAggregates, ExtremesReadTheIndexEndOthersTheirRangeAsWithoutIndex) {
    sqliteoracle::TMemoryEngine engine;
    sqliteoracle::TSharedSetup both;
    for (const char* table : {"i", "i2"})
        both(std::string("CREATE TABLE ") + table + " (id INTEGER, g INTEGER, v INTEGER" +
             (table[1] ? ")" : ", PRIMARY KEY (id))"));
    both("CREATE INDEX i_g ON i (g)");
    both("CREATE TABLE o (id INTEGER, g INTEGER, lim INTEGER)");
    std::string rows;
    for (int n = 1; n <= 600; ++n)
        rows += std::string(n > 1 ? ", (" : "(") + std::to_string(n) + ", " + std::to_string(n % 7) + ", " +
                (n % 10 == 3 ? std::string("NULL") : std::to_string((n * 37) % 101)) + ")";
    both("INSERT INTO i VALUES " + rows);
    both("INSERT INTO i2 VALUES " + rows);
    std::string outer;
    for (int n = 1; n <= 40; ++n)
        outer += std::string(n > 1 ? ", (" : "(") + std::to_string(n) + ", " +
                 (n % 9 == 0 ? std::string("NULL") : std::to_string(n % 8)) + ", " + std::to_string((n * 53) % 650 - 20) +
                 ")";
    both("INSERT INTO o VALUES " + outer);
    TCVXTable inner;
    inner.SetDatabaseName(u"MEMORY");
    inner.SetTableName(u"i");
    inner.Open();
    const auto twin = [](std::string Sql) {
        for (std::size_t at; (at = Sql.find(" i ")) != std::string::npos;) Sql.replace(at, 3, " i2 ");
        for (std::size_t at; (at = Sql.find("i.")) != std::string::npos;) Sql.replace(at, 2, "i2.");
        return Sql;
    };
    struct TCase {
        const char* Sql;
        int MostReads;  // records of i read at most (-1: not counted)
    };
    const TCase cases[] = {
        {"SELECT COUNT(*) FROM o WHERE lim > (SELECT MAX(id) FROM i WHERE id < 300)", 12},
        {"SELECT COUNT(*) FROM o WHERE lim < (SELECT MIN(id) FROM i WHERE id > 250)", 12},
        {"SELECT id, (SELECT MAX(g) FROM i WHERE g < 5) FROM o WHERE id < 3", -1},
        {"SELECT id, (SELECT MAX(id) FROM i WHERE id < -5) FROM o WHERE id < 3", 12},
        {"SELECT COUNT(*) FROM o WHERE lim > (SELECT AVG(id) FROM i WHERE id < 300)", -1},
        {"SELECT id, (SELECT SUM(v) FROM i WHERE id BETWEEN 100 AND 200) FROM o WHERE id < 3", -1},
        {"SELECT id, (SELECT MAX(v) FROM i WHERE id BETWEEN 100 AND 200) FROM o WHERE id < 3", -1},
        {"SELECT id, (SELECT COUNT(*) FROM i WHERE v IS NULL AND id < 400) FROM o WHERE id < 3", -1},
        {"SELECT o.id, (SELECT MAX(i.id) FROM i WHERE i.id < o.lim) FROM o", 200},
        {"SELECT o.id, (SELECT MIN(i.id) FROM i WHERE i.id > o.lim) FROM o", 200},
        {"SELECT o.id, (SELECT MAX(i.v) FROM i WHERE i.g = o.g AND i.id < o.lim) FROM o", -1},
        {"SELECT o.id, (SELECT SUM(i.v) FROM i WHERE i.g = o.g AND i.id > o.lim) FROM o", -1},
        {"SELECT o.id, (SELECT COUNT(*) FROM i WHERE i.id < o.lim AND i.v IS NULL) FROM o", -1},
        {"SELECT o.id FROM o WHERE o.lim > (SELECT MIN(i.id) FROM i WHERE i.g = o.g AND i.id > 300)", -1},
    };
    std::vector<sqliteoracle::TOracleQuery> oracle;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::int64_t before = sqltest::RecordReadsOf(inner);
        std::vector<std::string> ours;
        EXPECT_NO_THROW(ours = sqliteoracle::OurRows(c.Sql));
        const std::int64_t reads = sqltest::RecordReadsOf(inner) - before;
        std::vector<std::string> without = sqliteoracle::OurRows(twin(c.Sql));
        std::sort(ours.begin(), ours.end());
        std::sort(without.begin(), without.end());
        EXPECT_EQ(ours, without);
        if (c.MostReads >= 0) {
            EXPECT_LE(reads, c.MostReads);
        }
        // sqlite3 gives AVG a fraction.
        if (std::string(c.Sql).find("AVG") == std::string::npos) oracle.push_back({c.Sql, ""});
    }
    sqliteoracle::ExpectSqlitesRows(both.Script, oracle, sqliteoracle::TOracleOrder::Sorted);
    // Kept statements, run again with new bounds.
    TCVXQuery select, update, updateTwin;
    for (auto [query, sql] :
         {std::pair{&select, "SELECT o.id, (SELECT MAX(i.id) FROM i WHERE i.id < o.lim + :p1) FROM o"},
          std::pair{&update, "UPDATE o SET lim = lim + 1 WHERE lim > (SELECT MAX(id) FROM i WHERE id < :p1)"},
          std::pair{&updateTwin, "UPDATE o SET g = g + 1 WHERE lim - 1 > (SELECT MAX(id) FROM i2 WHERE id < :p1)"}}) {
        query->SetDatabaseName(u"MEMORY");
        query->SetSQL(rtl::Utf8ToUtf16(sql));
        query->Prepare();
    }
    for (const int p : {300, 300, -50, 0, 1, 599, 600, 1000, 17}) {
        SCOPED_TRACE(p);
        select.ParamByName(u"p1").SetValue(data::TVariant(p));
        select.Open();
        std::vector<std::string> ours = sqltest::RowTexts(select);
        select.Close();
        std::sort(ours.begin(), ours.end());
        std::vector<std::string> written = sqliteoracle::OurRows(
            "SELECT o.id, (SELECT MAX(i2.id) FROM i2 WHERE i2.id < o.lim + (" + std::to_string(p) + ")) FROM o");
        std::sort(written.begin(), written.end());
        EXPECT_EQ(ours, written);
        // Both changes pick the same rows of o: the second sees the first's raised lim.
        update.ParamByName(u"p1").SetValue(data::TVariant(p));
        update.ExecSQL();
        updateTwin.ParamByName(u"p1").SetValue(data::TVariant(p));
        updateTwin.ExecSQL();
        EXPECT_EQ(update.RowsAffected(), updateTwin.RowsAffected());
    }
    inner.Close();
}

// Prepared statements with subqueries run again and again with new
// parameters, on MEMORY and on a disk file, against sqlite3 given the same
// values: a subquery that reads no enclosing row (in a range, an equality,
// IN, beside another one), a correlated one, one holding a subquery of its
// own, one of a UNION; each run's answer must follow its own values, the
// first value asked again at the end. The subquery's probe builds a tree
// the run then takes; what a run of one value found must not serve another.
class PreparedSubqueries : public sqliteoracle::TMemoryAndDisk {
protected:
    PreparedSubqueries() : TMemoryAndDisk(u"PREPSUB", "prepsub") {}
    // Thirty rows into p (id, k, f): k repeats 0 to 6 and is NULL at every ninth id.
    void FillP() {
        std::string values;
        for (int i = 1; i <= 30; ++i) {
            const std::string k = i % 9 == 0 ? "NULL" : std::to_string(i % 7);
            values += (values.empty() ? "" : ", ") + ("(" + std::to_string(i) + ", " + k + ", " + std::to_string(40 - i) + ")");
        }
        Both("INSERT INTO p VALUES " + values);
    }
    // Sql prepared on the MEMORY database in Memory and on the file in Disk.
    void PrepareOnBoth(const char* Sql, TCVXQuery& Memory, TCVXQuery& Disk) {
        for (auto [query, name] : {std::pair{&Memory, u"MEMORY"}, std::pair{&Disk, FName}}) {
            query->SetDatabaseName(name);
            query->SetSQL(rtl::Utf8ToUtf16(Sql));
            query->Prepare();
        }
    }
    // Sql with its parameter :a written out as A (the text sqlite3 runs).
    static std::string WithArgument(std::string Sql, int A) {
        for (std::size_t at = Sql.find(":a"); at != std::string::npos; at = Sql.find(":a"))
            Sql.replace(at, 2, std::to_string(A));
        return Sql;
    }
    // One run of the prepared Kept: its rows go to Rows and the statements
    // parsed meanwhile to Parses; answers the run's error ("" for none).
    static std::string CountedRun(TCVXQuery& Kept, std::vector<std::string>& Rows, std::uint64_t& Parses) {
        const std::uint64_t before = SQLCommandsParsed();
        Rows.clear();
        const std::string error = sqltest::ErrorOf([&] {
            Kept.Open();
            Rows = sqltest::RowTexts(Kept);
            Kept.Close();
        });
        if (Kept.Active()) Kept.Close();
        Parses = SQLCommandsParsed() - before;
        return error;
    }
};

TEST_F(PreparedSubqueries, EveryRunFollowsItsOwnParameterAsSqliteDoes) {
    for (const char* table : {"p", "p0"}) {
        Both(std::string("CREATE TABLE ") + table + " (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))");
        Both(std::string("CREATE INDEX ") + table + "_k ON " + table + " (k)");
    }
    Both("CREATE TABLE q (code INTEGER, label VARCHAR(8), PRIMARY KEY (code))");
    std::string values;
    for (int i = 1; i <= 40; ++i) {
        // k repeats (i % 7), with NULL for every ninth row; f runs down.
        const std::string k = i % 9 == 0 ? "NULL" : std::to_string(i % 7);
        values += (values.empty() ? "" : ", ") + ("(" + std::to_string(i) + ", " + k + ", " + std::to_string(50 - i) + ")");
    }
    Both("INSERT INTO p VALUES " + values);
    Both("INSERT INTO p0 VALUES " + values);
    Both("INSERT INTO q VALUES (0, 'a'), (1, 'b'), (2, 'c'), (3, 'd'), (5, 'f'), (6, 'g'), (8, 'i')");
    Commit();
    const char* statements[] = {
        "SELECT id FROM p WHERE id > (SELECT MAX(id) FROM p0) - :a",
        "SELECT COUNT(*) FROM p WHERE k = (SELECT k FROM p0 WHERE id = :a)",
        "SELECT id, f FROM p WHERE k = (SELECT k FROM p0 WHERE id = :a) AND f > (SELECT MIN(f) FROM p0) + :a",
        "SELECT COUNT(*) FROM p WHERE k IN (SELECT code FROM q WHERE code BETWEEN :a AND :a + 2)",
        "SELECT id FROM p WHERE k NOT IN (SELECT code FROM q WHERE code > :a) AND k IS NOT NULL",
        "SELECT code, (SELECT COUNT(*) FROM p WHERE p.k = q.code) FROM q WHERE code BETWEEN :a AND :a + 3",
        "SELECT id, (SELECT MAX(f) FROM p0 WHERE p0.k = p.k) - :a FROM p WHERE id < 9",
        "SELECT id FROM p WHERE f > (SELECT MIN(f) FROM p0 WHERE p0.k = p.k) + :a",
        "SELECT id FROM p WHERE f = (SELECT MIN(f) FROM p0 WHERE k = (SELECT k FROM p0 WHERE id = :a))",
        "SELECT COUNT(*) FROM p WHERE k IS NOT NULL AND k IN (SELECT k FROM p0 WHERE id = :a UNION SELECT code FROM q "
        "WHERE code = :a)",
        "SELECT code FROM q WHERE EXISTS (SELECT * FROM p WHERE p.k = q.code AND p.f > :a)",
    };
    // An element of no row is an error of the dialect (20249): every id asked is there.
    const int arguments[] = {1, 7, 40, 3, 9, 2, 1};
    std::vector<sqliteoracle::TOracleQuery> asked;
    for (const char* sql : statements)
        for (const int a : arguments) asked.push_back({WithArgument(sql, a), ""});
    std::vector<std::vector<std::string>> theirs = sqliteoracle::SqliteRowsFor(FShared.Script, asked);
    ASSERT_EQ(theirs.size(), asked.size());
    std::size_t next = 0;
    for (const char* sql : statements) {
        TCVXQuery memory, disk;
        PrepareOnBoth(sql, memory, disk);
        for (const int a : arguments) {
            SCOPED_TRACE(std::string(sql) + " with " + std::to_string(a));
            std::vector<std::string> expected = theirs[next++];
            std::sort(expected.begin(), expected.end());
            for (TCVXQuery* query : {&memory, &disk}) {
                query->ParamByName(u"a").SetValue(data::TVariant(a));
                std::vector<std::string> ours;
                EXPECT_NO_THROW({
                    query->Open();
                    ours = sqltest::RowTexts(*query);
                    query->Close();
                });
                std::sort(ours.begin(), ours.end());
                EXPECT_EQ(ours, expected);
            }
        }
    }
}

// A value the subquery fails for (several rows or none for an element)
// fails that run only: the runs before and after it, with values of one
// row each, answer; and a statement that changes rows builds its subquery's tree when
// it runs, reading the rows as they are then, like sqlite3.
TEST_F(PreparedSubqueries, AFailingValueFailsItsRunOnlyAndChangesReadTheirOwnRows) {
    Both("CREATE TABLE p (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))");
    Both("INSERT INTO p VALUES (1, 5, 10), (2, 6, 20), (3, 6, 30), (4, NULL, 40)");
    Commit();
    for (const char16_t* name : {u"MEMORY", FName}) {
        SCOPED_TRACE(rtl::U8(name));
        TCVXQuery query;
        query.SetDatabaseName(name);
        query.SetSQL(u"SELECT id FROM p WHERE id = (SELECT id FROM p WHERE k = :a)");
        query.Prepare();
        struct TRun {
            int A;
            const char* Row;  // nullptr: the run fails with Error
            const char* Error;
        };
        const TRun runs[] = {{5, "1", ""},        {6, nullptr, "20247"}, {5, "1", ""},
                             {7, nullptr, "20249"}, {6, nullptr, "20247"}, {5, "1", ""}};
        for (const TRun& run : runs) {
            // Plain names: clang 14 refuses a structured binding captured by a lambda.
            const int a = run.A;
            const char* const expected = run.Row;
            const char* const code = run.Error;
            query.ParamByName(u"a").SetValue(data::TVariant(a));
            const std::string error = sqltest::ErrorOf([&] {
                query.Open();
                const std::vector<std::string> rows = sqltest::RowTexts(query);
                query.Close();
                EXPECT_EQ(rows, std::vector<std::string>{expected ? expected : ""}) << a;
            });
            if (expected)
                EXPECT_EQ(error, "") << a;
            else
                EXPECT_NE(error.find(std::string("Native error: ") + code), std::string::npos) << a << ": " << error;
            if (query.Active()) query.Close();
        }
    }
    const char* changes[] = {
        "UPDATE p SET f = f + 1 WHERE k = (SELECT k FROM p WHERE id = :a)",
        "UPDATE p SET f = f + 100 WHERE f < (SELECT MAX(f) FROM p WHERE k = :a)",
        "DELETE FROM p WHERE f > (SELECT MIN(f) FROM p WHERE id > :a) + 120",
    };
    const int arguments[] = {2, 1, 3, 2};
    std::string script = FShared.Script;
    for (const char* sql : changes) {
        TCVXQuery memory, disk;
        PrepareOnBoth(sql, memory, disk);
        for (const int a : arguments) {
            const std::string text = WithArgument(sql, a);
            script += text + ";\n";
            for (TCVXQuery* query : {&memory, &disk}) {
                query->ParamByName(u"a").SetValue(data::TVariant(a));
                EXPECT_NO_THROW(query->ExecSQL()) << text;
            }
        }
    }
    std::vector<std::vector<std::string>> theirs = sqliteoracle::SqliteRowsFor(script, {{"SELECT * FROM p", ""}});
    ASSERT_EQ(theirs.size(), 1U);
    std::sort(theirs[0].begin(), theirs[0].end());
    for (const char16_t* name : {u"MEMORY", FName}) {
        std::vector<std::string> ours = sqliteoracle::OurRows("SELECT * FROM p", name);
        std::sort(ours.begin(), ours.end());
        EXPECT_EQ(ours, theirs[0]) << rtl::U8(name);
    }
}

// The tree a subquery's probe builds to place its statement serves the run
// that follows, where the subquery reads no enclosing row or reads it through
// the row it was bound to: its statement is made once a run of the query
// (from its text, or, for the kept query's later runs, as a copy of the
// statement parsed at its first run), not again to run. One holding a
// subquery of its own makes it again (and answers alike).
TEST_F(PreparedSubqueries, TheProbedTreeServesTheRunThatFollows) {
    Both("CREATE TABLE p (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))");
    Both("CREATE INDEX p_k ON p (k)");
    Both("INSERT INTO p VALUES (1, 5, 10), (2, 6, 20), (3, 6, 30), (4, NULL, 40), (5, 5, 50)");
    Commit();
    struct TCase {
        const char* Sql;
        std::vector<std::string> Expected;
        // Statements made for the subquery per run; -1 where not counted (a
        // correlated one is bound, so probed, once per cursor that reads it).
        int ParsesPerRun;
        // The same for the later runs of a tree kept from run to run (on
        // disk), which binds, so probes, its subqueries only once.
        int KeptParsesPerRun = -2;
    };
    const TCase cases[] = {
        // Its tree kept from run to run (on disk): no statement made again.
        {"SELECT id FROM p WHERE id > (SELECT MAX(id) FROM p) - :a", {"4", "5"}, 1, 0},
        {"SELECT COUNT(*) FROM p WHERE k = (SELECT k FROM p WHERE id = :a)", {"2"}, 1},
        // The set's integers are gathered by a statement of their own.
        {"SELECT id FROM p WHERE k IN (SELECT k FROM p WHERE f > :a * 20)", {"1", "5"}, 2, 1},
        {"SELECT o.id, (SELECT COUNT(*) FROM p WHERE p.k = o.k) + :a FROM p o WHERE o.id < 3", {"1|4", "2|4"}, -1},
        {"SELECT id FROM p WHERE f = (SELECT MAX(f) FROM p WHERE k = (SELECT k FROM p WHERE id = :a))", {"3"}, -1},
    };
    for (const TCase& c : cases)
        for (const char16_t* name : {u"MEMORY", FName}) {
            SCOPED_TRACE(std::string(c.Sql) + " on " + rtl::U8(name));
            TCVXQuery query;
            query.SetDatabaseName(name);
            query.SetSQL(rtl::Utf8ToUtf16(c.Sql));
            query.Prepare();
            for (int run = 0; run < 3; ++run) {
                query.ParamByName(u"a").SetValue(data::TVariant(2));
                const std::uint64_t before = TCVXExprNodeSubquery::TextParses;
                const std::uint64_t copiesBefore = TCVXExprNodeSubquery::ParsedStatementCopies;
                query.Open();
                std::vector<std::string> rows = sqltest::RowTexts(query);
                query.Close();
                const std::uint64_t parses = TCVXExprNodeSubquery::TextParses - before;
                const std::uint64_t made = parses + TCVXExprNodeSubquery::ParsedStatementCopies - copiesBefore;
                std::sort(rows.begin(), rows.end());
                EXPECT_EQ(rows, c.Expected);
                // The first run also parses the statement its later runs copy.
                if (c.ParsesPerRun < 0) continue;
                const bool kept = run > 0 && c.KeptParsesPerRun >= 0 && name == FName;
                EXPECT_EQ(made, static_cast<std::uint64_t>((kept ? c.KeptParsesPerRun : c.ParsesPerRun) + (run == 0)));
                if (run > 0) EXPECT_EQ(parses, 0u);
            }
        }
}

// A subquery of a prepared query is parsed anew at each run, but its tables
// stay open from one run to the next in the query's own pool, as the query's
// tables do: after the first runs, a run opens no stored table. A table
// dropped and made again between runs (its columns in another order, other
// rows) and a new index are read as they are now.
TEST_F(PreparedSubqueries, ASubqueryKeepsItsTablesOpenInThePreparedQuerysPool) {
    for (const char* table : {"p", "p0"})
        Both(std::string("CREATE TABLE ") + table + " (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))");
    Both("CREATE TABLE q (code INTEGER, PRIMARY KEY (code))");
    for (const char* table : {"p", "p0"})
        Both(std::string("INSERT INTO ") + table + " VALUES (1, 5, 10), (2, 6, 20), (3, 6, 30), (4, NULL, 40), (5, 5, 50)");
    Both("INSERT INTO q VALUES (4), (5), (6), (7)");
    Commit();
    struct TCase {
        const char* Sql;
        std::vector<std::string> Before, After;  // with :a = 2, before and after p0 is made again
    };
    const TCase cases[] = {
        {"SELECT COUNT(*) FROM p WHERE k = (SELECT k FROM p0 WHERE id = :a)", {"2"}, {"0"}},
        {"SELECT id FROM p WHERE f > (SELECT MAX(f) FROM p0) - :a * 10", {"4", "5"}, {"5"}},
        {"SELECT COUNT(*) FROM p WHERE k IN (SELECT k FROM p0 WHERE f > :a * 10 AND k IS NOT NULL)", {"4"}, {"2"}},
        {"SELECT code, (SELECT COUNT(*) FROM p0 WHERE p0.k = q.code) + :a FROM q", {"4|2", "5|4", "6|4", "7|2"},
         {"4|2", "5|3", "6|4", "7|3"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        TCVXQuery query;
        query.SetDatabaseName(FName);
        query.SetSQL(rtl::Utf8ToUtf16(c.Sql));
        query.Prepare();
        const auto run = [&] {
            query.ParamByName(u"a").SetValue(data::TVariant(2));
            query.Open();
            std::vector<std::string> rows = sqltest::RowTexts(query);
            query.Close();
            std::sort(rows.begin(), rows.end());
            return rows;
        };
        for (int i = 0; i < 2; ++i) EXPECT_EQ(run(), c.Before);
        const std::uint64_t made = TCVXTable::StoredHandlesMade;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(run(), c.Before);
        EXPECT_EQ(TCVXTable::StoredHandlesMade, made);
        // p0 made again: its columns in another order, other keys and values.
        sqliteoracle::Exec("DROP TABLE p0", FName);
        sqliteoracle::Exec("CREATE TABLE p0 (f INTEGER, id INTEGER, k INTEGER, PRIMARY KEY (id))", FName);
        sqliteoracle::Exec("INSERT INTO p0 VALUES (12, 1, 6), (22, 2, 7), (65, 3, 6), (8, 4, NULL), (9, 5, 5)", FName);
        EXPECT_EQ(run(), c.After);
        sqliteoracle::Exec("CREATE INDEX p0_k ON p0 (k)", FName);
        EXPECT_EQ(run(), c.After);
        EXPECT_EQ(run(), c.After);
        sqliteoracle::Exec("DROP TABLE p0", FName);
        sqliteoracle::Exec("CREATE TABLE p0 (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))", FName);
        sqliteoracle::Exec("INSERT INTO p0 VALUES (1, 5, 10), (2, 6, 20), (3, 6, 30), (4, NULL, 40), (5, 5, 50)", FName);
    }
}

// A prepared query with subqueries is parsed once: each later run parses only
// its subqueries' texts, with the parameters' new values. Run after run, with
// the tables changed between runs (rows in and out of a transaction, a
// rollback, an index made and dropped, a column added, the table made again,
// dropped), each answer is a fresh statement's with the value written out and
// sqlite3's at the same point; an error is the fresh statement's, and the run
// after it answers. A NULL or a value of another type parses again, as does
// the run after a failed one.
TEST_F(PreparedSubqueries, AKeptQueryParsesOnceAndAnswersAsAFreshOne) {
    Both("CREATE TABLE p (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))");
    Both("CREATE INDEX p_k ON p (k)");
    Both("CREATE TABLE q (code INTEGER, label VARCHAR(8), PRIMARY KEY (code))");
    FillP();
    Both("INSERT INTO q VALUES (0, 'a'), (1, 'b'), (2, 'c'), (3, 'd'), (5, 'f'), (6, 'g')");
    Commit();
    const std::string p0 = "CREATE TABLE p0 (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))";
    const std::string p0Rows = "INSERT INTO p0 VALUES (1, 5, 10), (2, 6, 20), (3, 6, 30), (4, NULL, 40), (5, 5, 50)";
    const char* statements[] = {
        // The parameter outside the subquery, only inside it, on both sides.
        "SELECT id FROM p WHERE id > (SELECT MAX(id) FROM p0) + 20 - :a",
        "SELECT COUNT(*) FROM p WHERE k = (SELECT k FROM p0 WHERE id = :a)",
        "SELECT id, f FROM p WHERE k = (SELECT k FROM p0 WHERE id = :a) AND f > (SELECT MIN(f) FROM p0) + :a",
        "SELECT COUNT(*) FROM p WHERE k IS NOT NULL AND k IN (SELECT k FROM p0 WHERE f >= :a * 10)",
        "SELECT COUNT(*) FROM p WHERE k NOT IN (SELECT code FROM q WHERE code > :a) AND k IS NOT NULL",
        "SELECT id FROM p WHERE id < 4 AND EXISTS (SELECT 1 FROM p0 WHERE id = :a)",
        "SELECT id FROM p WHERE f = (SELECT MIN(f) FROM p WHERE k = (SELECT k FROM p0 WHERE id = :a))",
        "SELECT code, (SELECT COUNT(*) FROM p0 WHERE p0.k = q.code) + :a FROM q WHERE code < 7",
        // Subqueries whose trees are kept from run to run: an aggregate over
        // NULLs, over no row, a count, under a filter of constants.
        "SELECT id FROM p WHERE id <= (SELECT COUNT(*) FROM p0) + :a",
        "SELECT COUNT(*) FROM p WHERE f > (SELECT AVG(f) FROM p0 WHERE k IS NOT NULL) - :a",
        "SELECT id FROM p WHERE k = (SELECT SUM(k) FROM p0 WHERE id BETWEEN 2 AND 4) - :a",
        "SELECT COUNT(*) FROM p WHERE id > :a AND f > (SELECT MIN(f) FROM p0 WHERE f > 1000)",
    };
    // A change between runs in both spellings (sqlite3's empty: the same);
    // Disk: a step of the disk database's transaction, not a statement.
    enum TDisk { None, Begin, Rollback, Commit };
    struct TStep {
        std::string Change, TheirChange;
        TDisk Disk;
        sqltest::TArg A;
        std::uint64_t Parses;
    };
    const std::vector<TStep> steps = {
        {"", "", None, sqltest::TArg::I(2), 1},
        {"", "", None, sqltest::TArg::I(3), 0},
        {"INSERT INTO p0 VALUES (6, 3, 60)", "", None, sqltest::TArg::I(6), 0},
        {"UPDATE p0 SET k = 2, f = 5 WHERE id = 3", "", None, sqltest::TArg::I(3), 0},
        {"", "BEGIN", Begin, sqltest::TArg::I(3), 0},
        {"DELETE FROM p0 WHERE id = 3", "", None, sqltest::TArg::I(1), 0},
        {"INSERT INTO p0 VALUES (3, 1, 35)", "", None, sqltest::TArg::I(3), 0},
        {"", "ROLLBACK", Rollback, sqltest::TArg::I(3), 0},
        {"", "", None, sqltest::TArg::N(), 1},
        {"", "", None, sqltest::TArg::I(5), 1},
        {"", "", None, sqltest::TArg::F(2.0), 1},
        {"", "", None, sqltest::TArg::F(4.0), 0},
        {"", "", None, sqltest::TArg::I(1), 1},
        {"CREATE INDEX p0_k ON p0 (k)", "", None, sqltest::TArg::I(2), 0},
        {"ALTER TABLE p0 ADD (g INTEGER)", "ALTER TABLE p0 ADD COLUMN g INTEGER", None, sqltest::TArg::I(6), 0},
        {"DROP INDEX p0.p0_k", "DROP INDEX p0_k", None, sqltest::TArg::I(5), 0},
        // Made again, its columns in another order.
        {"DROP TABLE p0; CREATE TABLE p0 (f INTEGER, k INTEGER, id INTEGER, PRIMARY KEY (id)); "
         "INSERT INTO p0 VALUES (12, 6, 1), (22, 0, 2), (65, 6, 3), (8, NULL, 4), (9, 5, 5)",
         "", None, sqltest::TArg::I(2), 0},
        {"", "", None, sqltest::TArg::I(4), 0},
        {"DROP TABLE p0; " + p0 + "; " + p0Rows, "", None, sqltest::TArg::I(1), 0},
    };
    for (const char* sql : statements) {
        SCOPED_TRACE(sql);
        sqliteoracle::Exec(p0, FName);
        sqliteoracle::Exec(p0Rows, FName);
        std::string script = FShared.Script + p0 + ";\n" + p0Rows + ";\n";
        TCVXQuery kept;
        kept.SetDatabaseName(FName);
        kept.SetSQL(rtl::Utf8ToUtf16(sql));
        kept.Prepare();
        // The runs' rows; a run that failed (where sqlite3 may answer) is not asked of sqlite3.
        std::vector<std::vector<std::string>> ours;
        bool failed = false;
        for (const TStep& step : steps) {
            const std::string text = [&] {
                std::string t = sql;
                for (std::size_t at = t.find(":a"); at != std::string::npos; at = t.find(":a"))
                    t.replace(at, 2, step.A.Literal());
                return t;
            }();
            SCOPED_TRACE(text + " after " + step.Change + step.TheirChange);
            if (step.Disk == Begin) FDisk.StartTransaction();
            if (step.Disk == Rollback) FDisk.Rollback();
            for (std::size_t at = 0; at < step.Change.size();) {
                std::size_t end = step.Change.find("; ", at);
                if (end == std::string::npos) end = step.Change.size();
                sqliteoracle::Exec(step.Change.substr(at, end - at), FName);
                at = end + 2;
            }
            script += (step.TheirChange.empty() ? step.Change : step.TheirChange) + ";\n";
            step.A.SetTo(kept.ParamByName(u"a"));
            std::vector<std::string> rows;
            std::uint64_t parses = 0;
            const std::string error = CountedRun(kept, rows, parses);
            // The run after a failed one parses again.
            EXPECT_EQ(parses, failed ? 1u : step.Parses);
            failed = !error.empty();
            // A statement of its own, parsed for this run alone.
            std::vector<std::string> fresh;
            const std::string freshError = sqltest::ErrorOf([&] {
                TCVXQuery once;
                once.SetDatabaseName(FName);
                once.SetSQL(rtl::Utf8ToUtf16(sql));
                step.A.SetTo(once.ParamByName(u"a"));
                once.Open();
                fresh = sqltest::RowTexts(once);
            });
            EXPECT_EQ(error, freshError);
            std::sort(rows.begin(), rows.end());
            std::sort(fresh.begin(), fresh.end());
            EXPECT_EQ(rows, fresh);
            // (Not asked of sqlite3: a failed run, which sqlite3 may answer,
            // and a NULL, which a column here compares with as the lowest
            // value where sqlite3's comparison is never true.)
            if (failed || step.A.Kind == sqltest::TArg::Null) continue;
            ours.push_back(rows);
            script += "SELECT '#';\n" + text + ";\n";
        }
        if (FDisk.InTransaction()) FDisk.Commit(true);
        sqliteoracle::ExpectSortedSqliteAnswers(script, ours, "step");
        if (HasFatalFailure()) return;
        sqliteoracle::Exec("DROP TABLE p0", FName);
    }
}

// A kept query's subquery that reads no row of the query and whose text
// takes nothing from the run (no parameter, no function) runs the tree of the
// first run again at each later run, reading the rows as they are then; one
// that does take something from the run builds its tree at each run. Each
// answer is sqlite3's at the same point.
TEST_F(PreparedSubqueries, APlainSubqueryRunsTheTreeOfTheFirstRunAgain) {
    Both("CREATE TABLE p (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))");
    Both("CREATE TABLE p0 (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))");
    Both("CREATE INDEX p0_k ON p0 (k)");
    FillP();
    Both("INSERT INTO p0 VALUES (1, 5, 10), (2, 6, 20), (3, 6, 30), (4, NULL, 40), (5, 5, 50)");
    Commit();
    struct TCase {
        const char* Sql;
        // Trees run again per run after the first.
        unsigned KeptPerRun;
    };
    const TCase cases[] = {
        {"SELECT id FROM p WHERE id > (SELECT MAX(id) FROM p0) + 20 - :a", 1},
        {"SELECT id FROM p WHERE f < (SELECT MIN(f) FROM p0 WHERE k = 6) + :a", 1},
        {"SELECT COUNT(*) FROM p WHERE k = (SELECT COUNT(*) FROM p0 WHERE k IS NULL OR f > 35) + :a", 1},
        // The query's own tree is built at each run here, and so are its subqueries'.
        {"SELECT id FROM p WHERE f BETWEEN (SELECT AVG(f) FROM p0) AND (SELECT MAX(f) FROM p0) - :a", 0},
        // Taking the run's parameter, a function's value: built at each run.
        {"SELECT id FROM p WHERE id > (SELECT MAX(id) FROM p0 WHERE k <> :a) + 20", 0},
        {"SELECT id FROM p WHERE f < (SELECT MAX(ABS(f)) FROM p0) - :a", 0},
    };
    // Between runs: rows in, changed, out (the aggregate of no row is NULL), and back.
    const char* changes[] = {"", "INSERT INTO p0 VALUES (6, 6, 5), (7, NULL, 45)", "UPDATE p0 SET f = f - 3 WHERE k = 6",
                             "DELETE FROM p0", "INSERT INTO p0 VALUES (1, 6, 38), (2, 2, 12)", ""};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        std::string script = FShared.Script;
        TCVXQuery kept;
        kept.SetDatabaseName(FName);
        kept.SetSQL(rtl::Utf8ToUtf16(c.Sql));
        kept.Prepare();
        std::vector<std::vector<std::string>> ours;
        const std::uint64_t keptBefore = TCVXExprNodeSubquery::TreesKeptAcrossRuns;
        int a = 1;
        for (const char* change : changes) {
            if (*change) {
                sqliteoracle::Exec(change, FName);
                script += std::string(change) + ";\n";
            }
            kept.ParamByName(u"a").SetValue(data::TVariant(++a));
            kept.Open();
            std::vector<std::string> rows = sqltest::RowTexts(kept);
            kept.Close();
            std::sort(rows.begin(), rows.end());
            ours.push_back(rows);
            script += "SELECT '#';\n" + WithArgument(c.Sql, a) + ";\n";
        }
        EXPECT_EQ(TCVXExprNodeSubquery::TreesKeptAcrossRuns - keptBefore, (std::size(changes) - 1) * c.KeptPerRun);
        sqliteoracle::ExpectSortedSqliteAnswers(script, ours, "run");
        if (HasFatalFailure()) return;
        // The subquery's table gone: the run fails as a fresh statement's
        // does; made again, the next run reads the new table.
        sqliteoracle::Exec("DROP TABLE p0", FName);
        const auto ownRun = [&](TCVXQuery& Query, std::vector<std::string>& Rows) {
            return sqltest::ErrorOf([&] {
                Query.ParamByName(u"a").SetValue(data::TVariant(3));
                Query.Open();
                Rows = sqltest::RowTexts(Query);
                Query.Close();
            });
        };
        std::vector<std::string> rows, fresh;
        const std::string error = ownRun(kept, rows);
        if (kept.Active()) kept.Close();
        EXPECT_FALSE(error.empty());
        sqliteoracle::Exec("CREATE TABLE p0 (k INTEGER, id INTEGER, f INTEGER, PRIMARY KEY (id))", FName);
        sqliteoracle::Exec("INSERT INTO p0 VALUES (5, 1, 10), (6, 2, 20), (6, 3, 30), (NULL, 4, 40), (5, 5, 50)", FName);
        TCVXQuery once;
        once.SetDatabaseName(FName);
        once.SetSQL(rtl::Utf8ToUtf16(c.Sql));
        EXPECT_EQ(ownRun(kept, rows), "");
        EXPECT_EQ(ownRun(once, fresh), "");
        EXPECT_EQ(rows, fresh);
        EXPECT_FALSE(rows.empty());
        sqliteoracle::Exec("DROP TABLE p0", FName);
        sqliteoracle::Exec("CREATE TABLE p0 (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))", FName);
        sqliteoracle::Exec("CREATE INDEX p0_k ON p0 (k)", FName);
        sqliteoracle::Exec("INSERT INTO p0 VALUES (1, 5, 10), (2, 6, 20), (3, 6, 30), (4, NULL, 40), (5, 5, 50)", FName);
    }
}

// A subquery of several rows, or of none, where one row is asked for fails
// its run as a fresh statement does; the kept query then parses again and answers the next run.
TEST_F(PreparedSubqueries, AKeptQuerysSubqueryErrorFailsOneRunOnly) {
    Both("CREATE TABLE p (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))");
    Both("INSERT INTO p VALUES (1, 5, 10), (2, 6, 20), (3, 6, 30), (4, NULL, 40), (5, 8, 50)");
    Commit();
    TCVXQuery kept;
    kept.SetDatabaseName(FName);
    kept.SetSQL(u"SELECT id, f + :b FROM p WHERE id = (SELECT id FROM p WHERE k = :a)");
    kept.Prepare();
    struct TRun {
        int A, B;
        std::vector<std::string> Rows;
        const char* Error;  // a native error code, or empty
        std::uint64_t Parses;
    };
    const TRun runs[] = {
        {5, 0, {"1|10"}, "", 1}, {6, 1, {}, "20247", 0},   {5, 2, {"1|12"}, "", 1}, {8, 0, {"5|50"}, "", 0},
        {7, 0, {}, "20249", 0},  {6, 1, {}, "20247", 1}, {5, 0, {"1|10"}, "", 1},
    };
    for (const TRun& run : runs) {
        SCOPED_TRACE(std::to_string(run.A) + ", " + std::to_string(run.B));
        kept.ParamByName(u"a").SetValue(data::TVariant(run.A));
        kept.ParamByName(u"b").SetValue(data::TVariant(run.B));
        std::vector<std::string> rows;
        std::uint64_t parses = 0;
        const std::string error = CountedRun(kept, rows, parses);
        EXPECT_EQ(parses, run.Parses);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, run.Rows);
        if (*run.Error)
            EXPECT_NE(error.find(std::string("Native error: ") + run.Error), std::string::npos) << error;
        else
            EXPECT_EQ(error, "");
    }
}

// A kept query's subquery copies its statement as parsed at the first run,
// each constant given the run's parameter value: a text read as a value
// takes the new one without a parse, but a LIKE pattern, which shapes the
// parse, makes the query parse again; a parameter of a subquery inside that
// statement is read by its own parse of its text. Each answer is a fresh
// statement's.
TEST_F(PreparedSubqueries, AKeptSubquerysParameterThatShapesItsParseParsesAgain) {
    Both("CREATE TABLE p (id INTEGER, k INTEGER, s VARCHAR(8), PRIMARY KEY (id))");
    Both("INSERT INTO p VALUES (1, 5, 'ab'), (2, 6, 'ba'), (3, 6, 'bb'), (4, NULL, 'aa'), (5, 7, NULL), (6, 5, 'ca')");
    Commit();
    struct TRun {
        const char* Text;
        std::uint64_t Parses;
    };
    const struct {
        const char* Sql;
        std::vector<TRun> Runs;
    } cases[] = {
        {"SELECT id FROM p WHERE k IN (SELECT k FROM p WHERE s LIKE :t)",
         {{"a%", 1}, {"a%", 0}, {"b%", 1}, {"%a", 1}, {"%a", 0}}},
        {"SELECT id FROM p WHERE k = (SELECT k FROM p WHERE s = :t)",
         {{"ab", 1}, {"ba", 0}, {"ca", 0}, {"ab", 0}}},
        {"SELECT id FROM p WHERE k IN (SELECT k FROM p WHERE id < (SELECT MAX(id) FROM p WHERE s < :t))",
         {{"b", 1}, {"bb", 0}, {"c", 0}, {"a", 0}}},
    };
    for (const auto& c : cases) {
        TCVXQuery kept;
        kept.SetDatabaseName(FName);
        kept.SetSQL(rtl::Utf8ToUtf16(c.Sql));
        kept.Prepare();
        for (const TRun& run : c.Runs) {
            SCOPED_TRACE(std::string(c.Sql) + " with " + run.Text);
            const auto rowsOf = [&](TCVXQuery& Query) {
                Query.ParamByName(u"t").SetValue(data::TVariant(rtl::Utf8ToUtf16(run.Text)));
                Query.Open();
                std::vector<std::string> rows = sqltest::RowTexts(Query);
                Query.Close();
                std::sort(rows.begin(), rows.end());
                return rows;
            };
            const std::uint64_t before = SQLCommandsParsed();
            const std::vector<std::string> ours = rowsOf(kept);
            EXPECT_EQ(SQLCommandsParsed() - before, run.Parses);
            TCVXQuery once;
            once.SetDatabaseName(FName);
            once.SetSQL(rtl::Utf8ToUtf16(c.Sql));
            EXPECT_EQ(ours, rowsOf(once));
        }
    }
}

}  // namespace
}  // namespace dbengine
