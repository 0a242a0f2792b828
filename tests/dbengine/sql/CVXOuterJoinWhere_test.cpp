// A WHERE equality between two tables joined below an outer join stays a
// condition on the joined rows when those tables are on the side of the
// outer join that gives NULL rows: made a key of the inner join there, it
// dropped input rows the outer join then showed with NULLs.
// A column compared with a text constant has no three-valued logic in this
// dialect: a NULL sorts below every text, so "<", "<=" and "<>" keep the rows
// a LEFT join fills with NULLs and "=", ">" and ">=" drop them. Only the
// latter let the join run as an inner one (its other side then filtered
// first through its own index), and only they let TOP cut the walk to rows
// with a partner.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/dbengine/sql/SqlTestSupport.h"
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

// p: 3,000 rows (id the primary key); q: partners of the first 400 ids of
// p, s a text under an index (NULL in every ninth row), t a one-letter text.
class TextComparedNullSide : public ::testing::Test {
protected:
    TextComparedNullSide() {
        both("CREATE TABLE p (id INTEGER, k INTEGER, PRIMARY KEY (id))");
        both("CREATE TABLE q (id INTEGER, s VARCHAR(12), t VARCHAR(1), PRIMARY KEY (id))");
        both("CREATE INDEX q_s ON q (s)");
        std::string p, q;
        for (int id = 1; id <= 3000; ++id) {
            p += std::string(p.empty() ? "(" : ", (") + std::to_string(id) + ", " + std::to_string(id % 50) + ")";
            if (id > 400) continue;
            char s[8];
            std::snprintf(s, sizeof s, "q%04d", id);
            q += std::string(q.empty() ? "(" : ", (") + std::to_string(id) + ", " +
                 (id % 9 == 0 ? std::string("NULL") : "'" + std::string(s) + "'") + ", '" + char('A' + id % 4) + "')";
        }
        both("INSERT INTO p VALUES " + p);
        both("INSERT INTO q VALUES " + q);
    }
    TMemoryEngine engine;
    TSharedSetup both;
};

// Every operator with the column on either side, in WHERE and under TOP
// ordered by the kept table's key (its last 2,600 rows have no partner).
// sqlite3 is asked the dialect's meaning: NULL below every text.
TEST_F(TextComparedNullSide, EachOperatorKeepsOrDropsTheRowsOfNullsAsTheDialectSays) {
    struct TOp {
        const char* Op;
        bool NullBelowPasses;  // NULL op 'text' (column on the left) is True
    };
    const TOp ops[] = {{"=", false}, {"<>", true}, {"<", true}, {"<=", true}, {">", false}, {">=", false}};
    const auto mirror = [](const std::string& Op) {
        return Op == "<" ? std::string(">") : Op == ">" ? std::string("<") : Op == "<=" ? std::string(">=")
               : Op == ">=" ? std::string("<=") : Op;
    };
    std::vector<TOracleQuery> queries;
    for (const TOp& op : ops) {
        for (const bool columnLeft : {true, false}) {
            const std::string cond = columnLeft ? "q.s " + std::string(op.Op) + " 'q0200'"
                                                : "'q0200' " + mirror(op.Op) + " q.s";
            const std::string theirs = op.NullBelowPasses ? "(" + cond + " OR q.s IS NULL)" : cond;
            for (const std::string& from : {std::string("p LEFT JOIN q ON q.id = p.id"),
                                            std::string("q RIGHT JOIN p ON q.id = p.id")}) {
                const std::string head = "p.id, q.s FROM " + from + " WHERE ";
                queries.push_back({"SELECT COUNT(*), MIN(p.id), MAX(q.s) FROM " + from + " WHERE " + cond,
                                   "SELECT COUNT(*), MIN(p.id), MAX(q.s) FROM " + from + " WHERE " + theirs});
                queries.push_back({"SELECT TOP 7 " + head + cond + " ORDER BY p.id DESC",
                                   "SELECT " + head + theirs + " ORDER BY p.id DESC LIMIT 7"});
                queries.push_back({"SELECT TOP 5 " + head + cond + " AND p.k < 30 ORDER BY p.id",
                                   "SELECT " + head + theirs + " AND p.k < 30 ORDER BY p.id LIMIT 5"});
            }
            // Beside a test of the other text column, and in a grouping.
            const std::string both = cond + " AND q.t >= 'B'", bothTheirs = theirs + " AND q.t >= 'B'";
            queries.push_back({"SELECT TOP 6 p.id, q.t FROM p LEFT JOIN q ON q.id = p.id WHERE " + both + " ORDER BY p.id DESC",
                               "SELECT p.id, q.t FROM p LEFT JOIN q ON q.id = p.id WHERE " + bothTheirs +
                                   " ORDER BY p.id DESC LIMIT 6"});
            queries.push_back({"SELECT q.t, COUNT(*) FROM p LEFT JOIN q ON q.id = p.id WHERE " + cond + " GROUP BY q.t",
                               "SELECT q.t, COUNT(*) FROM p LEFT JOIN q ON q.id = p.id WHERE " + theirs + " GROUP BY q.t"});
        }
    }
    ExpectSqlitesRows(both.Script, queries, TOracleOrder::SortedUnlessOrderBy);
}

// A comparison that drops the rows of NULLs makes the join inner: the few
// rows of q the index gives lead, and p is sought by its key.
TEST_F(TextComparedNullSide, AComparisonDroppingTheRowsOfNullsLetsTheNullSidesIndexLead) {
    const std::vector<std::string> few = {
        "SELECT p.id, q.s FROM p LEFT JOIN q ON q.id = p.id WHERE q.s > 'q0390'",
        "SELECT p.id, q.s FROM p LEFT JOIN q ON q.id = p.id WHERE 'q0390' < q.s",
        "SELECT p.id, q.s FROM p LEFT JOIN q ON q.id = p.id WHERE q.s >= 'q0395' AND q.t <> 'C'",
        "SELECT q.t, COUNT(*), MIN(p.id) FROM p LEFT JOIN q ON q.id = p.id WHERE q.s > 'q0380' GROUP BY q.t",
        "SELECT COUNT(*) FROM p LEFT JOIN q ON q.id = p.id WHERE q.s > 'r'",
    };
    for (const std::string& sql : few) {
        SCOPED_TRACE(sql);
        const std::int64_t reads = sqltest::RecordReadsDuring(
            u"MEMORY", u"p", [&] { ExpectSqlitesRows(both.Script, std::vector<std::string>{sql}, TOracleOrder::Sorted); });
        EXPECT_LT(reads, 100);
    }
}

// A kept statement whose text parameter is given a value, then NULL (which
// compares below every text and drops nothing), then a value again: each
// run's rows are a fresh statement's.
TEST_F(TextComparedNullSide, AKeptStatementFollowsItsTextParameterThroughNull) {
    const std::string rest = "p.id, q.s FROM p LEFT JOIN q ON q.id = p.id WHERE q.s > ";
    TCVXQuery kept;
    kept.SetDatabaseName(u"MEMORY");
    kept.SetSQL(rtl::Utf8ToUtf16("SELECT TOP 9 " + rest + ":v ORDER BY p.id DESC"));
    kept.Prepare();
    for (const char* v : std::vector<const char*>{"q0390", nullptr, "q0100", nullptr, "r"}) {
        SCOPED_TRACE(v ? v : "NULL");
        if (v) kept.ParamByName(u"v").SetAsString(rtl::Utf8ToUtf16(v));
        else kept.ParamByName(u"v").Clear();
        kept.Open();
        const std::vector<std::string> rows = RowsOf(kept);
        kept.Close();
        const std::string fresh = "SELECT TOP 9 " + rest + (v ? "'" + std::string(v) + "'" : std::string("NULL")) +
                                  " ORDER BY p.id DESC";
        EXPECT_EQ(rows, OurRows(fresh));
        EXPECT_EQ(rows.size(), v && std::string(v) == "r" ? 0u : 9u);
    }
}

// p: 3,000 rows (id the primary key); r: partners of the first 400 ids of
// p, code a whole number (NULL in every seventh row), s a text.
class ArithmeticOnNullSide : public ::testing::Test {
protected:
    ArithmeticOnNullSide() {
        both("CREATE TABLE p (id INTEGER, k INTEGER, PRIMARY KEY (id))");
        both("CREATE TABLE r (id INTEGER, code INTEGER, s VARCHAR(12), PRIMARY KEY (id))");
        std::string p, r;
        for (int id = 1; id <= 3000; ++id) {
            p += std::string(p.empty() ? "(" : ", (") + std::to_string(id) + ", " + std::to_string(id % 50) + ")";
            if (id > 400) continue;
            r += std::string(r.empty() ? "(" : ", (") + std::to_string(id) + ", " +
                 (id % 7 == 0 ? std::string("NULL") : std::to_string(id * 3 % 200)) + ", " +
                 (id % 5 == 0 ? std::string("NULL") : "'s" + std::to_string(id % 30) + "'") + ")";
        }
        both("INSERT INTO p VALUES " + p);
        both("INSERT INTO r VALUES " + r);
    }
    TMemoryEngine engine;
    TSharedSetup both;
};

// Arithmetic over the NULL side's column, compared by every operator from
// either side, in WHERE, under TOP, in a grouping: the rows of NULLs go where
// sqlite3 drops them. Forms that may turn NULL into a value (COALESCE, CASE,
// IS NULL, another table's column) keep them where sqlite3 does.
TEST_F(ArithmeticOnNullSide, EachFormAndOperatorGivesSqlitesRows) {
    const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
    const auto mirror = [](const std::string& Op) {
        return Op == "<" ? std::string(">") : Op == ">" ? std::string("<") : Op == "<=" ? std::string(">=")
               : Op == ">=" ? std::string("<=") : Op;
    };
    const char* forms[] = {"r.code + 1",    "r.code - 2",          "3 * r.code",         "-r.code",
                           "r.code / 2",    "CAST(r.code AS INTEGER)", "2 * r.code + 1", "(r.code + 1) * 2",
                           "1 + r.code - 4"};
    std::vector<TOracleQuery> queries;
    const std::string from = " FROM p LEFT JOIN r ON r.id = p.id WHERE ";
    for (const char* form : forms)
        for (const char* op : ops)
            for (const bool formLeft : {true, false}) {
                const std::string cond = formLeft ? std::string(form) + " " + op + " 61"
                                                  : "61 " + mirror(op) + " " + std::string(form);
                queries.push_back({"SELECT COUNT(*), MIN(p.id), MAX(r.code)" + from + cond, ""});
                queries.push_back({"SELECT TOP 6 p.id, r.code" + from + cond + " ORDER BY p.id DESC",
                                   "SELECT p.id, r.code" + from + cond + " ORDER BY p.id DESC LIMIT 6"});
            }
    // A text made of the column has no three-valued logic: a NULL sorts
    // below every text ("<", "<=" and "<>" keep the rows of NULLs).
    for (const char* op : ops) {
        const std::string cond = std::string("CAST(r.code AS VARCHAR(10)) ") + op + " '61'";
        const bool nullPasses = std::string(op) == "<" || std::string(op) == "<=" || std::string(op) == "<>";
        const std::string theirs = nullPasses ? "(" + cond + " OR r.code IS NULL)" : cond;
        queries.push_back({"SELECT COUNT(*), MIN(p.id)" + from + cond, "SELECT COUNT(*), MIN(p.id)" + from + theirs});
    }
    for (const char* cond : {"COALESCE(r.code, 0) + 1 = 1", "CASE WHEN r.code IS NULL THEN 5 ELSE r.code END = 5",
                             "r.code + p.k = 61", "r.code IS NULL OR r.code + 1 = 61",
                             "r.code + 1 = 61 OR r.code * 2 = 40", "r.code + 1 = 61 OR p.k = 3",
                             "r.code + 1 IS NULL"}) {
        queries.push_back({"SELECT COUNT(*), MIN(p.id), MAX(p.id)" + from + cond, ""});
        queries.push_back({"SELECT TOP 4 p.id, r.code" + from + cond + " ORDER BY p.id DESC",
                           "SELECT p.id, r.code" + from + cond + " ORDER BY p.id DESC LIMIT 4"});
    }
    // Beside a filter of the kept table, a grouping, and fewer rows than TOP asks.
    queries.push_back({"SELECT r.code, COUNT(*)" + from + "r.code + 1 > 190 GROUP BY r.code", ""});
    queries.push_back({"SELECT TOP 50 p.id, r.code" + from + "r.code * 2 = 40 AND p.k < 40 ORDER BY p.id",
                       "SELECT p.id, r.code" + from + "r.code * 2 = 40 AND p.k < 40 ORDER BY p.id LIMIT 50"});
    for (TOracleQuery& q : queries)
        if (q.Theirs.empty()) q.Theirs = q.Ours;
    ExpectSqlitesRows(both.Script, queries, TOracleOrder::SortedUnlessOrderBy);
}

// A NULL text in a sum is an empty one in this dialect ('x' + NULL is 'x'):
// a sum over a text column of the NULL side keeps the rows of NULLs, and
// the join stays an outer one.
TEST_F(ArithmeticOnNullSide, ASumOverATextColumnKeepsTheRowsOfNulls) {
    const std::vector<std::string> kept = OurRows("SELECT COUNT(*) FROM p LEFT JOIN r ON r.id = p.id WHERE r.s + 1 = 1 AND r.id IS NULL");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front(), "2600");
}

// The few rows of the NULL side the arithmetic keeps lead, p sought by its key.
TEST_F(ArithmeticOnNullSide, AComparisonOfArithmeticLetsTheNullSideLead) {
    for (const std::string& sql : {std::string("SELECT p.id, r.code FROM p LEFT JOIN r ON r.id = p.id WHERE r.code + 1 = 61"),
                                   std::string("SELECT COUNT(*) FROM p LEFT JOIN r ON r.id = p.id WHERE 2 * r.code - 1 = 119"),
                                   std::string("SELECT TOP 3 p.id FROM p LEFT JOIN r ON r.id = p.id WHERE r.code + 1 = 61 "
                                               "ORDER BY p.id")}) {
        SCOPED_TRACE(sql);
        std::string theirs = sql;
        if (const auto at = theirs.find("TOP 3 "); at != std::string::npos) {
            theirs.erase(at, 6);
            theirs += " LIMIT 3";
        }
        const std::int64_t reads = sqltest::RecordReadsDuring(u"MEMORY", u"p", [&] {
            ExpectSqlitesRows(both.Script, std::vector<TOracleQuery>{{sql, theirs}}, TOracleOrder::SortedUnlessOrderBy);
        });
        EXPECT_LT(reads, 100);
    }
}

// A kept statement run with new values and after its rows changed: each
// run's rows are a fresh statement's.
TEST_F(ArithmeticOnNullSide, AKeptStatementFollowsNewValuesAndChangedRows) {
    const std::string rest = "p.id, r.code FROM p LEFT JOIN r ON r.id = p.id WHERE r.code + 1 = ";
    TCVXQuery kept;
    kept.SetDatabaseName(u"MEMORY");
    kept.SetSQL(rtl::Utf8ToUtf16("SELECT TOP 4 " + rest + ":v ORDER BY p.id DESC"));
    kept.Prepare();
    int step = 0;
    for (const int v : {61, 1, 400, 61}) {
        SCOPED_TRACE(v);
        if (++step == 4) Exec("UPDATE r SET code = 60 WHERE id > 380");
        kept.ParamByName(u"v").SetAsInteger(v);
        kept.Open();
        const std::vector<std::string> rows = RowsOf(kept);
        kept.Close();
        EXPECT_EQ(rows, OurRows("SELECT TOP 4 " + rest + std::to_string(v) + " ORDER BY p.id DESC"));
        if (v == 400) EXPECT_TRUE(rows.empty());
        else EXPECT_FALSE(rows.empty());
    }
}

}  // namespace
}  // namespace dbengine
