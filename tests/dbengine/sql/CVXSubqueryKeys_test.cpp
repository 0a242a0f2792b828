// Subqueries answered from keys gathered once: a correlated EXISTS whose only
// tie to the outer row is "inner.col = outer.col" runs once and tests each
// outer row's value among the inner ones; IN over an uncorrelated subquery of
// integers looks values up in its sorted rows. Against sqlite3: NULL keys on
// both sides, repeated keys, columns of other integer types, FLOAT and text
// columns (which go the per-row way), joins inside the subquery and around
// it, and the shapes the gathering must refuse (two ties, a tie in another
// part, unqualified names, aggregates, grouping, TOP).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeRecordIndex.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/disk/CVXDiskRecords.h"
#include "dbengine/disk/CVXDiskTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXExpressions.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/sql/CVXLexer.h"
#include "dbengine/sql/CVXSQLStatements.h"
#include "dbengine/sql/CVXSubquery.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

// p is the outer table, q and r the inner ones; k, s, w and pk hold NULLs and repeats.
void FillSubqueryKeyTables(std::string& Script) {
    const auto both = [&](const std::string& Sql) {
        Exec(Sql);
        Script += Sql + ";\n";
    };
    both("CREATE TABLE p (id INTEGER, k INTEGER, s SMALLINT, w WORD, f FLOAT, t VARCHAR(4))");
    both("CREATE TABLE q (id INTEGER, pk INTEGER, v INTEGER, f FLOAT, t VARCHAR(4))");
    both("CREATE TABLE r (id INTEGER, qid INTEGER)");
    const auto num = [](bool Null, int Value) { return Null ? std::string("NULL") : std::to_string(Value); };
    for (int i = 1; i <= 30; ++i) {
        const int k = (i * 7) % 13;
        both("INSERT INTO p VALUES (" + std::to_string(i) + ", " + num(i % 6 == 0, k) + ", " + num(i % 9 == 0, i % 5) +
             ", " + std::to_string(i % 4) + ", " + (i % 6 == 0 ? std::string("NULL") : std::to_string(k) + ".0") + ", '" + std::string(1, char('a' + k % 4)) +
             "')");
    }
    for (int i = 1; i <= 40; ++i) {
        const int pk = (i * 3) % 17;
        both("INSERT INTO q VALUES (" + std::to_string(i) + ", " + num(i % 7 == 0, pk) + ", " + num(i % 5 == 0, i % 6) +
             ", " + std::to_string(pk) + (i % 2 ? ".0" : ".5") + ", '" + std::string(1, char('a' + pk % 3)) + "')");
    }
    for (int i = 1; i <= 25; ++i)
        both("INSERT INTO r VALUES (" + std::to_string(i) + ", " + num(i % 8 == 0, (i * 11) % 45) + ")");
}

TEST(SubqueryKeys, CorrelatedExistsAndIntegerInGiveSqlitesRows) {
    TMemoryEngine engine;
    std::string script = ".nullvalue NULL\n";
    FillSubqueryKeyTables(script);
    const std::vector<TOracleQuery> cases = {
        // The shape: one tie, either way round, with other parts and joins inside.
        {"SELECT p.id FROM p WHERE EXISTS (SELECT * FROM q WHERE q.pk = p.k)", ""},
        {"SELECT p.id FROM p WHERE NOT EXISTS (SELECT * FROM q WHERE q.pk = p.k)", ""},
        {"SELECT p.id FROM p WHERE EXISTS (SELECT q.id FROM q WHERE p.k = q.pk AND q.v > 3)", ""},
        {"SELECT p.id FROM p WHERE NOT EXISTS (SELECT q.id FROM q WHERE q.v IS NULL AND q.pk = p.k)", ""},
        {"SELECT p.id FROM p WHERE EXISTS (SELECT * FROM q WHERE q.pk = p.k AND (q.v = 1 OR q.t = 'b'))", ""},
        {"SELECT p.id FROM p WHERE EXISTS (SELECT DISTINCT q.v FROM q WHERE q.pk = p.k ORDER BY q.v)", ""},
        {"SELECT p.id FROM p WHERE EXISTS (SELECT * FROM q JOIN r ON r.qid = q.id WHERE q.pk = p.k)", ""},
        {"SELECT p.id FROM p WHERE EXISTS (SELECT * FROM q LEFT JOIN r ON r.qid = q.id WHERE r.id = p.k)", ""},
        {"SELECT p.id FROM p WHERE NOT EXISTS (SELECT * FROM q, r WHERE r.qid = q.id AND r.id = p.k)", ""},
        {"SELECT p.id FROM p WHERE EXISTS (SELECT * FROM q x WHERE x.pk = p.k AND x.id IN (SELECT r.qid FROM r))",
         ""},
        {"SELECT p.id FROM p WHERE p.id < 4 OR EXISTS (SELECT * FROM q WHERE q.pk = p.k AND q.v = 2)", ""},
        {"SELECT p.id, r.id FROM p JOIN r ON r.qid = p.id WHERE EXISTS (SELECT * FROM q WHERE q.pk = r.id)", ""},
        {"SELECT p.id FROM p WHERE EXISTS (SELECT * FROM q WHERE q.pk = p.k) AND "
         "NOT EXISTS (SELECT * FROM r WHERE r.qid = p.id)",
         ""},
        // Other integer types on the outer side.
        {"SELECT p.id FROM p WHERE EXISTS (SELECT * FROM q WHERE q.pk = p.s)", ""},
        {"SELECT p.id FROM p WHERE NOT EXISTS (SELECT * FROM q WHERE q.v = p.w)", ""},
        // Not integers: FLOAT on either side, texts.
        {"SELECT p.id FROM p WHERE EXISTS (SELECT * FROM q WHERE q.f = p.k)", ""},
        {"SELECT p.id FROM p WHERE EXISTS (SELECT * FROM q WHERE q.pk = p.f)", ""},
        {"SELECT p.id FROM p WHERE NOT EXISTS (SELECT * FROM q WHERE q.t = p.t AND q.v = 1)", ""},
        // Shapes the keys cannot answer.
        {"SELECT p.id FROM p WHERE EXISTS (SELECT * FROM q WHERE q.pk = p.k AND q.v = p.s)", ""},
        {"SELECT p.id FROM p WHERE EXISTS (SELECT * FROM q WHERE q.pk = p.k AND q.v > p.w)", ""},
        {"SELECT p.id FROM p WHERE NOT EXISTS (SELECT * FROM q WHERE pk = p.k)", ""},
        {"SELECT p.id FROM p WHERE EXISTS (SELECT COUNT(*) FROM q WHERE q.pk = p.k AND q.v = 5)", ""},
        {"SELECT p.id FROM p WHERE EXISTS (SELECT q.pk FROM q WHERE q.pk = p.k GROUP BY q.pk HAVING COUNT(*) > 2)",
         ""},
        {"SELECT p.id FROM p WHERE EXISTS (SELECT TOP 1 q.id FROM q WHERE q.pk = p.k ORDER BY q.v)",
         "SELECT p.id FROM p WHERE EXISTS (SELECT q.id FROM q WHERE q.pk = p.k ORDER BY q.v LIMIT 1)"},
        {"SELECT p.id FROM p WHERE EXISTS (SELECT * FROM q WHERE q.pk = p.k UNION SELECT * FROM q WHERE q.id = 1)",
         ""},
        // IN over integers (no NULL in the rows: sqlite's NULL differs from ours there).
        {"SELECT p.id FROM p WHERE p.k IN (SELECT q.pk FROM q WHERE q.pk IS NOT NULL)", ""},
        {"SELECT p.id FROM p WHERE p.k IS NOT NULL AND p.k NOT IN (SELECT q.pk FROM q WHERE q.pk IS NOT NULL)", ""},
        {"SELECT p.id FROM p WHERE p.s IN (SELECT q.v FROM q WHERE q.v IS NOT NULL)", ""},
        {"SELECT p.id FROM p WHERE p.w IN (SELECT q.pk FROM q WHERE q.pk > 8)", ""},
        {"SELECT p.id FROM p WHERE p.f IN (SELECT q.pk FROM q WHERE q.pk IS NOT NULL)", ""},
        {"SELECT p.id FROM p WHERE p.k IN (SELECT q.f FROM q)", ""},
        {"SELECT p.id FROM p WHERE p.k IN (SELECT q.pk FROM q WHERE q.id > 100)", ""},
        // A scalar subquery that reads no outer row, beside columns of every number type.
        {"SELECT p.id FROM p WHERE p.f > (SELECT AVG(q.pk) FROM q)", ""},
        {"SELECT p.id FROM p WHERE p.w <= (SELECT MIN(q.v) FROM q) + 1 AND p.s <> (SELECT MAX(q.f) FROM q WHERE q.v = 2)",
         ""},
        {"SELECT p.id FROM p WHERE p.k >= (SELECT AVG(q.f) FROM q) AND p.f < (SELECT MAX(q.pk) FROM q)", ""},
    };
    ExpectSqlitesRows(script, cases, TOracleOrder::Sorted);
}

// Our IN finds a NULL value among NULL rows (where sqlite answers NULL): the
// sorted lookup keeps that, both ways, next to integers and without them.
TEST(SubqueryKeys, IntegerInKeepsItsAnswerForNull) {
    TMemoryEngine engine;
    std::string unused;
    FillSubqueryKeyTables(unused);
    const std::pair<std::string, std::string> same[] = {
        {"SELECT p.id FROM p WHERE p.k IN (SELECT q.pk FROM q)",
         "SELECT p.id FROM p WHERE p.k IS NULL OR p.k IN (SELECT q.pk FROM q WHERE q.pk IS NOT NULL)"},
        {"SELECT p.id FROM p WHERE p.k NOT IN (SELECT q.pk FROM q WHERE q.v = 1)",
         "SELECT p.id FROM p WHERE p.k IS NOT NULL AND p.k NOT IN (SELECT q.pk FROM q WHERE q.v = 1 AND q.pk IS NOT NULL)"},
        // FLOAT rows take the comparison with every row: the same answer.
        {"SELECT p.id FROM p WHERE p.k IN (SELECT q.pk FROM q WHERE q.v = 1)",
         "SELECT p.id FROM p WHERE p.k IN (SELECT CAST(q.pk AS FLOAT) FROM q WHERE q.v = 1)"},
    };
    for (const auto& [sql, expected] : same) {
        std::vector<std::string> a = OurRows(sql), b = OurRows(expected);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b) << sql;
        EXPECT_FALSE(a.empty()) << sql;
    }
}

// Generated tables against sqlite3, in MEMORY and in a database file (where
// a tie that is the whole condition is answered from the inner table's
// stored records): inner values dense in a small range (kept as a bitmap)
// and spread over the whole INTEGER range (kept sorted), negative values,
// the range's ends, NULLs on both sides, an empty inner table and one of
// NULLs only, with and without an index on the inner column.
class GatheredSubqueryKeys : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        Db = sqltest::OpenDatabase(GetParam() ? Dir / "keys.cvx" : std::filesystem::path());
        Name = GetParam() ? u"notes" : u"MEMORY";
    }
    void TearDown() override {
        SetQueryStatementFactory(nullptr);
        Db.reset();
    }
    // A refused statement is tried again after a pause: not waited for here.
    const sqltest::TNoUpdateWaits NoWaits;

    void Both(const std::string& Sql) {
        sqltest::Exec(Name, rtl::Utf8ToUtf16(Sql));
        Script += Sql + ";\n";
    }
    // A prepared query runs twice and answers with its second run.
    std::vector<std::string> Ours(const std::string& Sql, bool Prepared) {
        TCVXQuery q;
        sqltest::OpenSecondRun(q, Name, Sql, Prepared);
        std::vector<std::string> rows = sqltest::RowTexts(q);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // Tables pN, qN, eN (empty) and zN (NULLs only) of four rounds, N = 0..3.
    void FillGenerated() {
        std::mt19937 r(4417);
        // Each round: the spread of the values, whether the inner column has an index.
        const struct {
            long long Low, High;
            bool Indexed;
        } rounds[] = {{-20, 40, false}, {-20, 40, true}, {-2147483647, 2147483647, false}, {0, 5000, true}};
        for (std::size_t round = 0; round < std::size(rounds); ++round) {
            const std::string n = std::to_string(round);
            Both("CREATE TABLE p" + n + " (id INTEGER, k INTEGER, s SMALLINT)");
            Both("CREATE TABLE q" + n + " (id INTEGER, pk INTEGER, v INTEGER)");
            Both("CREATE TABLE e" + n + " (id INTEGER, pk INTEGER)");
            Both("CREATE TABLE z" + n + " (id INTEGER, pk INTEGER)");
            if (rounds[round].Indexed) Both("CREATE INDEX q" + n + "_pk ON q" + n + " (pk)");
        }
        // One transaction: a database file would otherwise write every statement through.
        Db->StartTransaction();
        for (std::size_t round = 0; round < std::size(rounds); ++round) {
            const std::string n = std::to_string(round);
            const std::string p = "p" + n, q = "q" + n, z = "z" + n;
            const auto value = [&](int NullPercent) {
                if (static_cast<int>(r() % 100) < NullPercent) return std::string("NULL");
                const long long low = rounds[round].Low, high = rounds[round].High;
                // The range's ends come up often: a bitmap's first and last bits.
                const int pick = static_cast<int>(r() % 10);
                if (pick == 0) return std::to_string(low);
                if (pick == 1) return std::to_string(high);
                return std::to_string(low + static_cast<long long>(r() % static_cast<unsigned long long>(high - low + 1)));
            };
            std::string rows;
            for (int i = 1; i <= 60; ++i)
                rows += std::string(i > 1 ? ", (" : "(") + std::to_string(i) + ", " + value(10) + ", " +
                        std::to_string(static_cast<int>(r() % 7) - 3) + ")";
            Both("INSERT INTO " + p + " VALUES " + rows);
            rows.clear();
            for (int i = 1; i <= 45; ++i)
                rows += std::string(i > 1 ? ", (" : "(") + std::to_string(i) + ", " + value(15) + ", " +
                        (r() % 5 == 0 ? std::string("NULL") : std::to_string(r() % 6)) + ")";
            Both("INSERT INTO " + q + " VALUES " + rows);
            Both("INSERT INTO " + z + " VALUES (1, NULL), (2, NULL)");
            // Outer values that are every inner one, one past each end and a few between.
            Both("INSERT INTO " + p + " SELECT id + 100, pk, 0 FROM " + q);
            Both("INSERT INTO " + p + " SELECT id + 200, pk + 1, 1 FROM " + q + " WHERE pk < " +
                 std::to_string(rounds[round].High));
            Both("INSERT INTO " + p + " SELECT id + 300, pk - 1, 2 FROM " + q + " WHERE pk > " +
                 std::to_string(rounds[round].Low));
        }
        Db->Commit();
    }
    // Each query's sorted rows here against sqlite3's after the tables' script.
    // Prepares Query with Sql on this database.
    void PrepareHere(TCVXQuery& Query, const std::string& Sql) {
        Query.SetDatabaseName(Name);
        Query.SetSQL(rtl::Utf8ToUtf16(Sql));
        Query.Prepare();
    }
    // Runs the prepared Query (whose text is Sql) here and in sqlite3's
    // script, checks Tables against sqlite3's, and gives how far Counter
    // (one of the engine's counters) moved in the run.
    std::uint64_t RunPrepared(TCVXQuery& Query, const std::string& Sql, const std::vector<std::string>& Tables,
                              const std::uint64_t& Counter) {
        const std::uint64_t before = Counter;
        EXPECT_NO_THROW(Query.ExecSQL());
        Script += Sql + ";\n";
        ExpectSqlitesRowsFor(Tables, false);
        return Counter - before;
    }
    void ExpectSqlitesRowsFor(const std::vector<std::string>& Queries, bool Prepared) {
        std::string script = Script;
        for (const std::string& sql : Queries) script += "SELECT '#';\n" + sql + ";\n";
        std::vector<std::vector<std::string>> theirs;
        SqliteAnswers(script, theirs);
        ASSERT_EQ(theirs.size(), Queries.size());
        for (std::size_t k = 0; k < Queries.size(); ++k) {
            std::vector<std::string> expected = theirs[k];
            std::sort(expected.begin(), expected.end());
            std::vector<std::string> ours;
            EXPECT_NO_THROW(ours = Ours(Queries[k], Prepared)) << Queries[k];
            EXPECT_EQ(ours, expected) << Queries[k];
        }
    }

    // ki (primary key id; a text before the numbers: their places in the
    // stored record differ from the memory record's), ks (a SMALLINT unique
    // key) and o, whose k holds inner keys, keys no inner row has, keys
    // beyond SMALLINT's range and NULLs.
    void FillKeptLookUpTables() {
        Both("CREATE TABLE ki (id INTEGER, t VARCHAR(30), f INTEGER, g LARGEINT, d FLOAT, PRIMARY KEY (id))");
        Both("CREATE TABLE ks (id SMALLINT, f INTEGER)");
        Both("CREATE UNIQUE INDEX ks_id ON ks (id)");
        Both("CREATE TABLE o (id INTEGER, k INTEGER, s SMALLINT, f INTEGER, g LARGEINT, d FLOAT, PRIMARY KEY (id))");
        const auto num = [](bool Null, const std::string& Value) { return Null ? std::string("NULL") : Value; };
        Db->StartTransaction();
        for (int i = 1; i <= 400; ++i) {
            if (i % 37 == 5) continue;  // keys the outer rows miss
            Both("INSERT INTO ki VALUES (" + std::to_string(i) + ", " + num(i % 9 == 0, "'t" + std::to_string(i) + "'") + ", " +
                 num(i % 13 == 0, std::to_string(i * 3 - 500)) + ", " +
                 num(i % 17 == 0, std::to_string(i * 1000000007LL)) + ", " +
                 num(i % 11 == 0, std::to_string(i - 150) + (i % 2 ? ".25" : ".5")) + ")");
        }
        for (int i = -300; i <= 300; i += 3)
            Both("INSERT INTO ks VALUES (" + std::to_string(i) + ", " + num(i % 7 == 0, std::to_string(i * 5)) + ")");
        for (int i = 1; i <= 600; ++i) {
            // k: inner keys, keys beyond SMALLINT's range, negative keys and NULL.
            const int pick = (i * 7919) % 450 - 20;
            const std::string k = i % 29 == 0 ? "NULL" : i % 31 == 0 ? std::to_string(i % 2 ? 40000 + i : -40000 - i)
                                                                      : std::to_string(pick);
            Both("INSERT INTO o VALUES (" + std::to_string(i) + ", " + k + ", " + std::to_string((i * 13) % 640 - 320) +
                 ", 0, 0, 0.5)");
        }
        Db->Commit();
    }

    // Probe opened on Table: the table data whose read counters a test watches.
    TCVXTableData* ProbeData(TCVXTable& Probe, const std::u16string& Table) {
        Probe.SetDatabaseName(Name);
        Probe.SetTableName(Table);
        Probe.Open();
        auto* cursor = dynamic_cast<TCVXLocalCursor*>(Probe.Handle());
        return cursor ? cursor->TableData : nullptr;
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"subquery-keys"};
    std::unique_ptr<TCVXDatabase> Db;
    std::u16string Name;
    std::string Script = ".nullvalue NULL\n";
};

TEST_P(GatheredSubqueryKeys, GeneratedTablesGiveSqlitesRows) {
    FillGenerated();
    std::vector<std::string> queries;
    for (std::size_t round = 0; round < 4; ++round) {
        const std::string n = std::to_string(round);
        const std::string p = "p" + n, q = "q" + n, e = "e" + n, z = "z" + n;
        for (const std::string& inner : {q, e, z}) {
            queries.push_back("SELECT " + p + ".id FROM " + p + " WHERE EXISTS (SELECT * FROM " + inner + " WHERE " +
                              inner + ".pk = " + p + ".k)");
            queries.push_back("SELECT " + p + ".id FROM " + p + " WHERE NOT EXISTS (SELECT " + inner + ".id FROM " +
                              inner + " WHERE " + p + ".k = " + inner + ".pk)");
            queries.push_back("SELECT " + p + ".id, " + p + ".s FROM " + p + " WHERE NOT EXISTS (SELECT * FROM " + inner +
                              " x WHERE x.pk = " + p + ".s)");
            queries.push_back("SELECT " + p + ".id FROM " + p + " WHERE " + p + ".k IN (SELECT " + inner + ".pk FROM " +
                              inner + " WHERE " + inner + ".pk IS NOT NULL)");
            queries.push_back("SELECT " + p + ".id FROM " + p + " WHERE " + p + ".k IS NOT NULL AND " + p +
                              ".k NOT IN (SELECT " + inner + ".pk FROM " + inner + " WHERE " + inner +
                              ".pk IS NOT NULL)");
        }
        queries.push_back("SELECT " + p + ".id FROM " + p + " WHERE EXISTS (SELECT * FROM " + q + " WHERE " + q +
                          ".pk = " + p + ".k AND " + q + ".v > 2)");
        queries.push_back("SELECT " + p + ".id FROM " + p + " WHERE NOT EXISTS (SELECT * FROM " + q + " WHERE " + q +
                          ".v IS NULL AND " + q + ".pk = " + p + ".k)");
        queries.push_back("SELECT " + p + ".id FROM " + p + " WHERE EXISTS (SELECT DISTINCT " + q + ".pk FROM " + q +
                          " WHERE " + q + ".pk = " + p + ".k ORDER BY " + q + ".pk)");
        // IN beside other conditions of the table's filter, over a SMALLINT column and rows with NULLs.
        queries.push_back("SELECT " + p + ".id FROM " + p + " WHERE " + p + ".s IN (SELECT " + q + ".v FROM " + q +
                          " WHERE " + q + ".v IS NOT NULL) AND " + p + ".k > 0");
        queries.push_back("SELECT " + p + ".id FROM " + p + " WHERE " + p + ".id < 250 AND " + p + ".s NOT IN (SELECT " +
                          q + ".v - 2 FROM " + q + " WHERE " + q + ".pk > 0 AND " + q + ".v IS NOT NULL)");
        queries.push_back("SELECT COUNT(*) FROM " + p + " WHERE " + p + ".k IN (SELECT " + q + ".pk + 1 FROM " + q +
                          " WHERE " + q + ".pk IS NOT NULL) OR " + p + ".s = 2");
    }
    ExpectSqlitesRowsFor(queries, false);
}

// Subqueries that read the outer row otherwise than through one tie run once
// per outer row; a select list over one table and the aggregates of a whole
// table are read in place, without a result table: scalar values (none, one
// and NULL), EXISTS, IN, against the shapes that still take a result table
// (HAVING, DISTINCT, TOP, ORDER BY), in plain and prepared queries (where
// such a subquery keeps its tables between runs).
TEST_P(GatheredSubqueryKeys, CorrelatedSubqueriesReadInPlaceGiveSqlitesRows) {
    FillGenerated();
    std::vector<std::string> queries;
    for (std::size_t round = 0; round < 4; ++round) {
        const std::string n = std::to_string(round);
        const std::string p = "p" + n, q = "q" + n, e = "e" + n, z = "z" + n;
        const std::string by = " WHERE " + q + ".pk = " + p + ".k";
        queries.push_back("SELECT " + p + ".id, (SELECT MAX(" + q + ".v) FROM " + q + by + ") FROM " + p);
        queries.push_back("SELECT " + p + ".id, (SELECT MIN(" + q + ".id) FROM " + q + " WHERE " + q + ".v = " + p +
                          ".s AND " + q + ".pk > " + p + ".k) FROM " + p);
        queries.push_back("SELECT " + p + ".id, (SELECT COUNT(*) FROM " + q + by + ") FROM " + p);
        queries.push_back("SELECT " + p + ".id, (SELECT " + q + ".v FROM " + q + " WHERE " + q + ".id = " + p +
                          ".id) FROM " + p);
        queries.push_back("SELECT " + p + ".id, (SELECT " + q + ".v * 2 + " + p + ".s FROM " + q + " WHERE " + q +
                          ".id = " + p + ".id - 100) FROM " + p);
        queries.push_back("SELECT " + p + ".id, (SELECT MAX(" + e + ".pk) FROM " + e + " WHERE " + e + ".id = " + p +
                          ".id), (SELECT MAX(" + z + ".pk) FROM " + z + " WHERE " + z + ".id < " + p + ".s) FROM " + p);
        queries.push_back("SELECT " + p + ".id FROM " + p + " WHERE EXISTS (SELECT * FROM " + q + " WHERE " + q +
                          ".pk = " + p + ".k + 1)");
        queries.push_back("SELECT " + p + ".id FROM " + p + " WHERE NOT EXISTS (SELECT " + q + ".id FROM " + q +
                          " WHERE " + q + ".v > " + p + ".s AND " + q + ".pk = " + p + ".k)");
        queries.push_back("SELECT " + p + ".id FROM " + p + " WHERE " + p + ".s IN (SELECT " + q + ".v FROM " + q + by +
                          ")");
        queries.push_back("SELECT " + p + ".id FROM " + p + " WHERE " + p + ".s > (SELECT MIN(" + q + ".v) FROM " + q +
                          by + ")");
        // Shapes whose top node keeps its result table.
        queries.push_back("SELECT " + p + ".id, (SELECT MAX(" + q + ".v) FROM " + q + by + " HAVING COUNT(*) > 1) FROM " +
                          p);
        queries.push_back("SELECT " + p + ".id FROM " + p + " WHERE " + p + ".s IN (SELECT DISTINCT " + q + ".v FROM " +
                          q + by + ")");
        queries.push_back("SELECT " + p + ".id FROM " + p + " WHERE EXISTS (SELECT " + q + ".v FROM " + q + by +
                          " ORDER BY " + q + ".v)");
    }
    ExpectSqlitesRowsFor(queries, false);
    ExpectSqlitesRowsFor(queries, true);
    // With TOP the first row is the one of the order.
    const std::string top = "SELECT p2.id, (SELECT TOP 1 q2.v FROM q2 WHERE q2.pk >= p2.k ORDER BY q2.v, q2.id) FROM p2";
    std::string script = Script + "SELECT '#';\n" +
                         "SELECT p2.id, (SELECT q2.v FROM q2 WHERE q2.pk >= p2.k ORDER BY q2.v, q2.id LIMIT 1) FROM p2;\n";
    std::vector<std::vector<std::string>> theirs;
    SqliteAnswers(script, theirs);
    ASSERT_EQ(theirs.size(), 1u);
    std::sort(theirs[0].begin(), theirs[0].end());
    EXPECT_EQ(Ours(top, true), theirs[0]);
}

// Generated correlated subqueries whose tree is kept between outer rows,
// against sqlite3: each picks an aggregate (one row always), an inner table
// (rows, none, NULL keys only), a tie to one or two outer tables (a join outside)
// with an extra condition on the outer row or none, and sits in the select
// list, in WHERE as a scalar, under EXISTS / NOT EXISTS or as the set of IN;
// some hold a subquery of their own that reads the outermost row.
TEST_P(GatheredSubqueryKeys, GeneratedCorrelatedSubqueriesGiveSqlitesRows) {
    FillGenerated();
    std::mt19937 r(GetParam() ? 9203 : 5581);
    const auto pick = [&](std::initializer_list<std::string> Items) {
        return *(Items.begin() + static_cast<std::ptrdiff_t>(r() % Items.size()));
    };
    std::vector<std::string> queries;
    for (int i = 0; i < 36; ++i) {
        const std::string n = std::to_string(r() % 4);
        const std::string p = "p" + n, inner = pick({"q", "q", "q", "e", "z"}) + n;
        // The outer row: p alone, or p joined with a second table o (a copy of q) by id.
        const bool joined = r() % 3 == 0;
        const std::string from = joined ? p + " JOIN q" + n + " o ON o.id = " + p + ".id" : p;
        std::string tie = "x.pk = " + p + pick({".k", ".s", ".k + 1"});
        if (joined) tie += pick({" AND x.id <= o.v + 20", " AND x.id > o.pk", ""});
        tie += pick({"", " AND x.id > " + p + ".s", " AND x.pk IS NOT NULL"});
        if (r() % 4 == 0)
            tie += " AND EXISTS (SELECT * FROM " + inner + " y WHERE y.id = x.id + 1 AND y.pk >= " + p + ".s)";
        const std::string value = pick({"MAX(x.id)", "MIN(x.pk)", "COUNT(*)", "COUNT(x.pk)", "MAX(x.id) - MIN(x.pk)"});
        const std::string sub = "(SELECT " + value + " FROM " + inner + " x WHERE " + tie + ")";
        const std::string set = "(SELECT x.id - 20 FROM " + inner + " x WHERE " + tie + ")";
        switch (r() % 5) {
            case 0: queries.push_back("SELECT " + p + ".id, " + sub + " FROM " + from); break;
            case 1: queries.push_back("SELECT " + p + ".id FROM " + from + " WHERE " + p + ".s < " + sub); break;
            case 2: queries.push_back("SELECT " + p + ".id FROM " + from + " WHERE EXISTS " + set); break;
            case 3: queries.push_back("SELECT " + p + ".id FROM " + from + " WHERE NOT EXISTS " + set); break;
            default:
                queries.push_back("SELECT " + p + ".id FROM " + from + " WHERE " + p + ".s IN " + set);
                break;
        }
    }
    ExpectSqlitesRowsFor(queries, false);
    ExpectSqlitesRowsFor(queries, true);
}

// A subquery that reads no outer row runs once for the whole statement,
// wherever it stands (a condition the table's search plans from, a select
// list, the aggregates of a grouping): with a budget of one run for each, a
// second run fails with 30508.
TEST_P(GatheredSubqueryKeys, AnUncorrelatedSubqueryRunsOncePerStatement) {
    FillGenerated();
    const std::vector<std::string> queries = {
        "SELECT COUNT(*) FROM p1 WHERE p1.k > (SELECT AVG(q1.pk) FROM q1)",
        "SELECT p1.id FROM p1 WHERE p1.k > (SELECT AVG(q1.pk) FROM q1)",
        "SELECT COUNT(*), MAX(p1.id) FROM p1 WHERE p1.k <= (SELECT MIN(q1.pk) FROM q1) + 5",
        "SELECT p1.s, COUNT(*) FROM p1 WHERE p1.k > (SELECT AVG(q1.pk) FROM q1) GROUP BY p1.s",
        "SELECT p1.id, (SELECT MAX(q1.v) FROM q1) FROM p1 WHERE p1.id < 20",
        "SELECT COUNT(*) FROM p3 WHERE p3.k IN (SELECT q3.pk FROM q3 WHERE q3.v = 2)",
        "SELECT p3.id FROM p3 WHERE p3.k = (SELECT MAX(q3.pk) FROM q3)",
        // Compared with columns of other types, mirrored, NULL (no rows) and COUNT.
        "SELECT p0.id FROM p0 WHERE p0.s >= (SELECT AVG(q0.v) FROM q0)",
        "SELECT p2.id FROM p2 WHERE p2.k < (SELECT MAX(q2.pk) FROM q2) AND p2.k > (SELECT MIN(q2.pk) FROM q2)",
        "SELECT p2.id FROM p2 WHERE (SELECT AVG(q2.pk) FROM q2) <= p2.k",
        "SELECT COUNT(*) FROM p1 WHERE p1.k = (SELECT MAX(e1.pk) FROM e1)",
        "SELECT COUNT(*) FROM p1 WHERE p1.k <> (SELECT COUNT(*) FROM z1) AND p1.s < (SELECT MIN(q1.v) FROM q1) + 3",
    };
    for (const std::string& sql : queries) {
        // One run for each subquery written.
        std::int64_t subqueries = 0;
        for (std::size_t at = sql.find("(SELECT"); at != std::string::npos; at = sql.find("(SELECT", at + 1))
            ++subqueries;
        SetSubqueryRunBudget(subqueries);
        std::vector<std::string> rows;
        EXPECT_NO_THROW(rows = Ours(sql, false)) << sql;
        SetSubqueryRunBudget(-1);
    }
    ExpectSqlitesRowsFor(queries, false);
}

// A correlated COUNT(*), MIN or MAX tied to the outer row by its whole WHERE
// over a table too large for the outer rows read so far tries to gather
// its keys again only once the runs reach the count the table pays at
// (each try builds and opens the table anew): over 5,000 inner rows, eight
// outer rows take one try that is refused, four runs, and a try that
// gathers the keys for the other four: six runs, where the tries as the
// runs doubled took eleven (in MEMORY, where no stored records are walked,
// the second try fails and every row runs: ten, where they took twelve).
// Against sqlite3, with outer codes of no rows and a NULL one, run as
// written and kept (run twice).
TEST_P(GatheredSubqueryKeys, ACorrelatedAggregateTriesItsKeysWhenTheTableWouldPay) {
    Both("CREATE TABLE big (id INTEGER, k INTEGER, f INTEGER)");
    Both("CREATE INDEX big_k ON big (k)");
    Both("CREATE TABLE codes (code INTEGER, label VARCHAR(8))");
    Db->StartTransaction();
    std::string rows;
    for (int i = 1; i <= 5000; ++i) {
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(i) + ", " +
                (i % 97 == 0 ? std::string("NULL") : std::to_string((i * 37) % 500)) + ", " + std::to_string(i % 11) + ")";
        if (i % 1000 == 0) {
            Both("INSERT INTO big VALUES " + rows);
            rows.clear();
        }
    }
    Both("INSERT INTO codes VALUES (3, 'a'), (17, 'b'), (499, 'c'), (500, 'none'), (-1, 'none'), (NULL, 'null'), "
         "(250, 'd'), (3, 'again')");
    Db->Commit();
    const std::vector<std::string> queries = {
        "SELECT codes.code, codes.label, (SELECT COUNT(*) FROM big WHERE big.k = codes.code) FROM codes",
        "SELECT codes.label, (SELECT MAX(big.f) FROM big WHERE codes.code = big.k) FROM codes",
        "SELECT codes.label, (SELECT MIN(big.id) FROM big WHERE big.k = codes.code) FROM codes",
    };
    for (const std::string& sql : queries)
        for (const bool prepared : {false, true}) {
            const std::int64_t runs = GetParam() ? 6 : 10;
            SetSubqueryRunBudget(prepared ? 2 * runs : runs);
            std::vector<std::string> rows;
            EXPECT_NO_THROW(rows = Ours(sql, prepared)) << sql;
            SetSubqueryRunBudget(-1);
        }
    ExpectSqlitesRowsFor(queries, false);
    ExpectSqlitesRowsFor(queries, true);
}

// A correlated COUNT(*) whose whole WHERE is an indexed whole-number column
// equal to the outer row's value counts the index's entries equal to it
// for each outer row, reading no record. Against sqlite3 and a twin table
// without the index (which runs as before): outer values with many rows,
// none, NULL, the INTEGER range's ends, a SMALLINT outer column, FLOAT
// values whole and not (which run as before), the value and the column
// either way round; an index that leads a second column, a descending one
// (not counted so), another condition beside the tie (not counted so);
// kept queries run again with new bounds, inside a transaction that
// inserted and deleted rows of the counted table, and an UPDATE that
// writes the counts into the counted table itself.
TEST_P(GatheredSubqueryKeys, ACorrelatedCountByAnIndexedKeyCountsTheIndexEntries) {
    for (const std::string t : {"ck", "cw", "c2", "cd"}) Both("CREATE TABLE " + t + " (id INTEGER, k INTEGER, f INTEGER)");
    Both("CREATE INDEX ck_k ON ck (k)");
    Both("CREATE INDEX c2_kf ON c2 (k, f)");
    Both("CREATE INDEX cd_k ON cd (k DESC)");
    Both("CREATE TABLE o (id INTEGER, v INTEGER, s SMALLINT, x FLOAT)");
    Db->StartTransaction();
    std::string rows;
    // More rows than the first outer rows' runs pay gathering every key for
    // in a database file (see the test above): those runs count.
    for (int i = 1; i <= 4100; ++i) {
        const std::string k = i % 23 == 0 ? "NULL"
                              : i == 4099 ? "2147483647"
                              : i == 4100 ? "-2147483648"
                                          : std::to_string((i * 37) % 300 - 20);
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(i) + ", " + k + ", " + std::to_string(i % 5) + ")";
        if (i % 410 == 0) {
            for (const std::string t : {"ck", "cw", "c2", "cd"}) Both("INSERT INTO " + t + " VALUES " + rows);
            rows.clear();
        }
    }
    Both("INSERT INTO o VALUES (1, 5, 5, 5.0), (2, -20, -20, 7.5), (3, 279, 279, 2.5), (4, 400, 400, 400.0), "
         "(5, NULL, NULL, -3.0), (6, 2147483647, 0, 0.0), (7, -2147483648, 1, 1.0), (8, 5, 5, 5.0), (9, 0, 0, 0.25)");
    Db->Commit();
    struct TCase {
        std::string Sql;
        bool Counted;  // answered from the index's entries
    };
    const std::vector<TCase> cases = {
        {"SELECT o.id, (SELECT COUNT(*) FROM ck WHERE ck.k = o.v) FROM o", true},
        {"SELECT o.id, (SELECT COUNT(*) FROM ck WHERE o.v = ck.k) FROM o", true},
        {"SELECT o.id, (SELECT COUNT(*) FROM ck WHERE ck.k = o.s) FROM o", true},
        {"SELECT o.id, (SELECT COUNT(*) FROM ck WHERE ck.k = o.x) FROM o", false},
        {"SELECT o.id, (SELECT COUNT(*) FROM c2 WHERE c2.k = o.v) FROM o", true},
        {"SELECT o.id, (SELECT COUNT(*) FROM cd WHERE cd.k = o.v) FROM o", false},
        {"SELECT o.id, (SELECT COUNT(*) FROM cw WHERE cw.k = o.v) FROM o", false},
        {"SELECT o.id, (SELECT COUNT(*) FROM ck WHERE ck.k = o.v AND ck.f > 1) FROM o", false},
        {"SELECT o.id, (SELECT COUNT(ck.f) FROM ck WHERE ck.k = o.v) FROM o", false},
        {"SELECT o.id, (SELECT COUNT(*) FROM ck WHERE ck.k = o.v) + 1, o.v FROM o WHERE o.id > 2", true},
    };
    for (const TCase& c : cases)
        for (const bool prepared : {false, true}) {
            const std::uint64_t before = TCVXExprNodeSubquery::CountedKeyRuns;
            ExpectSqlitesRowsFor({c.Sql}, prepared);
            const std::uint64_t counted = TCVXExprNodeSubquery::CountedKeyRuns - before;
            // The first outer row runs the tree it keeps; in a database file
            // the keys are gathered after the fourth.
            if (c.Counted)
                EXPECT_GE(counted, GetParam() ? 2u : 5u) << c.Sql;
            else
                EXPECT_EQ(counted, 0u) << c.Sql;
        }
    // Kept and run again with other bounds, then inside a transaction that
    // changed the counted table, then after it was rolled back.
    const std::string kept = "SELECT o.id, (SELECT COUNT(*) FROM ck WHERE ck.k = o.v) FROM o WHERE o.id BETWEEN :p1 AND :p2";
    TCVXQuery query;
    query.SetDatabaseName(Name);
    query.SetSQL(rtl::Utf8ToUtf16(kept));
    query.Prepare();
    const auto runKept = [&](int Low, int High, const std::string& Step) {
        query.ParamByName(u"p1").SetValue(data::TVariant(Low));
        query.ParamByName(u"p2").SetValue(data::TVariant(High));
        query.Open();
        std::vector<std::string> ours = sqltest::RowTexts(query);
        query.Close();
        std::sort(ours.begin(), ours.end());
        std::string text = kept;
        text.replace(text.find(":p1"), 3, std::to_string(Low));
        text.replace(text.find(":p2"), 3, std::to_string(High));
        std::vector<std::vector<std::string>> answer;
        SqliteAnswers(Script + "SELECT '#';\n" + text + ";\n", answer);
        ASSERT_EQ(answer.size(), 1u);
        std::sort(answer[0].begin(), answer[0].end());
        EXPECT_EQ(ours, answer[0]) << Step;
    };
    runKept(1, 4, "first run");
    runKept(3, 9, "other bounds");
    if (GetParam()) {
        Db->StartTransaction();
        const std::string script = Script;
        Both("INSERT INTO ck VALUES (5001, 5, 1), (5002, 5, 2), (5003, 400, 3), (5004, NULL, 4)");
        Both("DELETE FROM ck WHERE k = -20 AND id < 600");
        runKept(1, 9, "inside a transaction");
        Db->Rollback();
        Script = script;
        runKept(1, 9, "after the transaction was rolled back");
    }
    // The counts written into the counted table's own rows, by their keys (which stay).
    Both("UPDATE ck AS u SET f = (SELECT COUNT(*) FROM ck x WHERE x.k = u.k) WHERE id < 300");
    ExpectSqlitesRowsFor({"SELECT id, k, f FROM ck"}, false);
}

// MIN, MAX and COUNT(*) of one table whose whole WHERE ties it to the outer
// row: in a database file the table's records are read once, by key, and
// every outer value is answered from them (a NULL one, one with no rows, one
// whose rows are all NULL); in MEMORY it runs for every value. The answers
// are those of the same query with the value written in.
TEST_P(GatheredSubqueryKeys, AScalarTiedByItsWholeConditionReadsItsTableOnce) {
    FillGenerated();
    sqltest::TIntegerFieldRecord record(u"k");
    TCVXQuery query;
    query.SetDatabaseName(Name);
    const std::pair<std::string, std::string> cases[] = {
        {"MAX(q0.v)", "q0 WHERE q0.pk = "},
        {"COUNT(*)", "q0 WHERE q0.pk = "},
        {"MIN(q0.id)", "q0 WHERE q0.pk = "},
        {"MAX(z0.pk)", "z0 WHERE z0.id = "},
        {"COUNT(*)", "e0 WHERE e0.pk = "},
        // Keys spread over a wide range (kept sorted, not by position).
        {"MIN(q2.v)", "q2 WHERE q2.pk = "},
        {"COUNT(*)", "q2 WHERE q2.pk = "},
        {"MAX(q3.id)", "q3 WHERE q3.pk = "},
        // A SMALLINT column: its answers keep that type, rows with and without an answer in turn.
        {"MIN(p0.s)", "p0 WHERE p0.k = "},
    };
    std::vector<int> ks{-2147483647, 2147483647};
    for (int k = -21; k <= 42; k += 3) ks.push_back(k);
    for (const auto& [value, from] : cases) {
        const std::string text = "(SELECT " + value + " FROM " + from + "p.k)";
        TCVXLexer lexer(rtl::Utf8ToUtf16(text), nullptr, false);
        ASSERT_TRUE(lexer.GetNextCommand());
        TCVXExpression e;
        e.ParseForValueExpression(lexer, &query);
        e.AssignCursor(&record);
        int asked = 0;
        for (const int k : ks) {
            for (const bool null : {false, true}) {
                if (null && k != 0) continue;
                record.Number = k;
                record.IsNull = null;
                const TCVXVariant& v = *e.GetValue(true);
                const std::string ours = v.IsNull() ? "NULL" : std::to_string(v.AsInt64());
                if (!v.IsNull())
                    EXPECT_EQ(v.DataType(), AdvancedToBaseFieldType(e.Root()->GetDataType())) << text << " k = " << k;
                // A NULL outer value equals no row (a NULL written in would find the NULL keys).
                const std::string plain = "SELECT " + value + " FROM " + from + (null ? "0 AND 1 = 0" : std::to_string(k));
                EXPECT_EQ(std::vector<std::string>{ours}, Ours(plain, false)) << text << " k = " << k << " null " << null;
                ++asked;
            }
        }
        const auto& node = dynamic_cast<TCVXExprNodeSubquery&>(*e.Root());
        EXPECT_EQ(node.RunCount(), GetParam() ? 1 : asked) << text;
    }
}

// An UPDATE whose new values come from a correlated subquery over the table
// it changes: each row's answer reads the rows changed before it, as sqlite3's does.
TEST_P(GatheredSubqueryKeys, AnUpdateReadsTheRowsItChangedBefore) {
    FillGenerated();
    // (A table's own name still names it under an alias here: the outer one has an alias of its own.)
    Both("UPDATE q0 AS o SET v = (SELECT MAX(x.v) FROM q0 x WHERE x.pk = o.pk) + 1");
    Both("UPDATE q1 AS o SET v = (SELECT COUNT(*) FROM q1 x WHERE x.pk = o.pk) + o.v");
    ExpectSqlitesRowsFor({"SELECT id, pk, v FROM q0", "SELECT id, pk, v FROM q1"}, false);
}

// IN and NOT IN over a subquery that reads no outer row and shows one column
// of one table, filtered (on a column with or without an index), with
// DISTINCT, an order, NULL rows, no rows, rows of NULLs only, beside other
// conditions: sqlite3's rows, where this dialect's IN finds a NULL value
// among NULL rows written out for sqlite3. In a database file the inner
// table's stored records are read once, in one pass that judges its WHERE.
TEST_P(GatheredSubqueryKeys, AnUncorrelatedInReadsItsTableOnceAndGivesSqlitesRows) {
    FillGenerated();
    struct TCase {
        std::string Column, Inner, Where;  // p's column IN (SELECT Inner's pk FROM Inner WHERE Where)
        bool Not;
        bool Walked = true;  // False: an index range serves the WHERE, and is read instead of the pass
    };
    std::vector<TCase> cases;
    for (const std::string n : {"0", "2", "3"})
        for (const bool negated : {false, true}) {
            cases.push_back({"p" + n + ".k", "q" + n, "v = 2", negated});
            cases.push_back({"p" + n + ".k", "q" + n, "v > 1 AND id < 30", negated});
            cases.push_back({"p" + n + ".s", "q" + n, "pk < 0 OR v IS NULL", negated});
            cases.push_back({"p" + n + ".k", "q" + n, "pk IS NOT NULL AND pk > " + std::to_string(n == "2" ? 0 : 10),
                             negated, n != "3"});
            cases.push_back({"p" + n + ".k", "q" + n, "id > 100", negated});
            cases.push_back({"p" + n + ".k", "z" + n, "id > 0", negated});
            cases.push_back({"p" + n + ".k", "e" + n, "id > 0", negated});
        }
    std::vector<TOracleQuery> queries;
    for (const TCase& c : cases) {
        const std::string p = c.Column.substr(0, 2), from = " FROM " + c.Inner + " WHERE ";
        const std::string set = "(SELECT " + c.Inner + ".pk" + from + c.Where + ")";
        // This dialect: a NULL value is in the set when a row is NULL; NULL rows find no other value.
        const std::string theirs = "CASE WHEN " + c.Column + " IS NULL THEN EXISTS (SELECT *" + from + "(" + c.Where +
                                   ") AND pk IS NULL) ELSE " + c.Column + " IN (SELECT pk" + from + "(" + c.Where +
                                   ") AND pk IS NOT NULL) END";
        const std::string not_ = c.Not ? "NOT " : "";
        queries.push_back({"SELECT " + p + ".id FROM " + p + " WHERE " + c.Column + " " + not_ + "IN " + set,
                           "SELECT " + p + ".id FROM " + p + " WHERE " + not_ + "(" + theirs + ")"});
        queries.push_back({"SELECT COUNT(*) FROM " + p + " WHERE " + p + ".id > 10 AND " + c.Column + " " + not_ +
                               "IN (SELECT DISTINCT " + c.Inner + ".pk" + from + c.Where + " ORDER BY 1)",
                           "SELECT COUNT(*) FROM " + p + " WHERE " + p + ".id > 10 AND " + not_ + "(" + theirs + ")"});
    }
    const std::vector<std::vector<std::string>> theirs = SqliteRowsFor(Script, queries);
    ASSERT_EQ(theirs.size(), queries.size());
    for (std::size_t k = 0; k < queries.size(); ++k) {
        const std::string& sql = queries[k].Ours;
        const std::string inner = cases[k / 2].Inner;
        TCVXTable probe;
        TCVXTableData* const data = ProbeData(probe, rtl::Utf8ToUtf16(inner));
        ASSERT_TRUE(data);
        const std::int64_t before = data->RecordReads, walked = data->StoredWalkReads;
        for (const bool prepared : {false, true}) {
            std::vector<std::string> expected = theirs[k], ours;
            std::sort(expected.begin(), expected.end());
            EXPECT_NO_THROW(ours = Ours(sql, prepared)) << sql;
            EXPECT_EQ(ours, expected) << sql << (prepared ? " (prepared)" : "");
        }
        // Three runs (one, then a prepared one twice), each walking every
        // record once and reading none of the rows it keeps again (beyond
        // the pass, a run's opening of the table reads a few).
        if (GetParam() && cases[k / 2].Walked) {
            const std::int64_t reads = data->RecordReads - before;
            const std::int64_t pass = data->StoredWalkReads - walked;
            EXPECT_EQ(pass, 3 * probe.RecordCount()) << sql;
            EXPECT_LE(reads - pass, 3 * 4) << sql;
        }
    }
}

// IN over such a subquery when the outer column has an index: the outer
// rows come from the index's entries of the set's values, not from a pass
// over the outer table. Against sqlite3: an ascending and a descending
// index, runs of one value longer than an index page, NULLs on both sides,
// sets of one, three and many values and none, other conditions beside the
// IN, and a prepared query run again after rows changed. In a database file
// a run that needs nothing but the IN reads no outer record beyond the
// rows it shows.
TEST_P(GatheredSubqueryKeys, AnInOverAnIndexedOuterColumnGivesSqlitesRows) {
    Both("CREATE TABLE pa (id INTEGER, k INTEGER, s SMALLINT)");
    Both("CREATE INDEX pa_k ON pa (k)");
    Both("CREATE INDEX pa_s ON pa (s DESC)");
    Both("CREATE TABLE qa (id INTEGER, pk INTEGER, v INTEGER)");
    Db->StartTransaction();
    std::string rows;
    for (int i = 1; i <= 2400; ++i) {
        // The first half: five values, each in a run of some 200 entries.
        const std::string k = i % 10 == 0 ? "NULL" : std::to_string(i < 1200 ? i % 5 : (i * 37) % 1500 - 200);
        const std::string s = i % 17 == 0 ? "NULL" : std::to_string((i * 13) % 600 - 300);
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(i) + ", " + k + ", " + s + ")";
        if (i % 400 == 0) {
            Both("INSERT INTO pa VALUES " + rows);
            rows.clear();
        }
    }
    rows.clear();
    for (int i = 1; i <= 80; ++i) {
        const std::string pk = i % 11 == 0 ? "NULL" : std::to_string(i < 8 ? i % 6 : (i * 53) % 1400 - 250);
        rows += std::string(i > 1 ? ", (" : "(") + std::to_string(i) + ", " + pk + ", " + std::to_string(i % 4) + ")";
    }
    // Values beyond a SMALLINT: 65541 is 5 cut to 16 bits.
    Both("INSERT INTO qa VALUES " + rows + ", (81, 65541, 9), (82, -70000, 9)");
    Db->Commit();
    // Sets: with and without a NULL row, the long runs, three values, one,
    // none, and values beyond the outer column's type.
    const std::vector<std::string> sets = {"v = 1", "v = 2 AND pk IS NOT NULL", "pk BETWEEN 0 AND 4", "id < 4",
                                           "id = 6", "id > 1000", "v = 0 OR id = 11", "v = 9", "v = 9 OR id = 5"};
    // Column IN (SELECT pk FROM qa WHERE Where) here and for sqlite3, where
    // this dialect's NULL value is in the set when a row is NULL.
    const auto inSet = [](const std::string& Column, const std::string& Where) {
        const std::string from = " FROM qa WHERE ";
        return TOracleQuery{Column + " IN (SELECT pk" + from + Where + ")",
                            "(CASE WHEN " + Column + " IS NULL THEN EXISTS (SELECT *" + from + "(" + Where +
                                ") AND pk IS NULL) ELSE " + Column + " IN (SELECT pk" + from + "(" + Where +
                                ") AND pk IS NOT NULL) END)"};
    };
    std::vector<TOracleQuery> queries;
    for (const std::string column : {"k", "s"})
        for (const std::string& where : sets) {
            const auto [in, theirs] = inSet(column, where);
            queries.push_back({"SELECT id, k, s FROM pa WHERE " + in, "SELECT id, k, s FROM pa WHERE " + theirs});
            queries.push_back({"SELECT id FROM pa WHERE id BETWEEN 700 AND 1900 AND " + in,
                               "SELECT id FROM pa WHERE id BETWEEN 700 AND 1900 AND " + theirs});
            queries.push_back({"SELECT COUNT(*) FROM pa WHERE " + in + " AND s > -100",
                               "SELECT COUNT(*) FROM pa WHERE " + theirs + " AND s > -100"});
        }
    const std::vector<std::vector<std::string>> theirs = SqliteRowsFor(Script, queries);
    ASSERT_EQ(theirs.size(), queries.size());
    TCVXTable probe;
    TCVXTableData* const data = ProbeData(probe, u"pa");
    ASSERT_TRUE(data);
    for (std::size_t k = 0; k < queries.size(); ++k) {
        const std::string& sql = queries[k].Ours;
        std::vector<std::string> expected = theirs[k];
        std::sort(expected.begin(), expected.end());
        const std::int64_t before = data->RecordReads, walked = data->StoredWalkReads;
        for (const bool prepared : {false, true}) {
            std::vector<std::string> ours;
            EXPECT_NO_THROW(ours = Ours(sql, prepared)) << sql;
            EXPECT_EQ(ours, expected) << sql << (prepared ? " (prepared)" : "");
        }
        // Three runs, each reading the rows it shows (and a few to open the
        // table), none walking the table: a stored record read is one the
        // view's marks list, read by its id.
        if (GetParam() && k % 3 == 0) {
            EXPECT_LE(data->StoredWalkReads - walked, 3 * static_cast<std::int64_t>(expected.size())) << sql;
            EXPECT_LE(data->RecordReads - before, 3 * (static_cast<std::int64_t>(expected.size()) + 4))
                << sql;
        }
    }
    // A prepared query run again after rows came and went answers for the rows as they are.
    const TOracleQuery again = inSet("k", "v = 3");
    TCVXQuery kept;
    kept.SetDatabaseName(Name);
    kept.SetSQL(rtl::Utf8ToUtf16("SELECT id FROM pa WHERE " + again.Ours));
    kept.Prepare();
    const auto expectSqlites = [&](const std::string& Step) {
        kept.Open();
        std::vector<std::string> ours = sqltest::RowTexts(kept);
        kept.Close();
        std::sort(ours.begin(), ours.end());
        std::vector<std::vector<std::string>> answer;
        SqliteAnswers(Script + "SELECT '#';\nSELECT id FROM pa WHERE " + again.Theirs + ";\n", answer);
        ASSERT_EQ(answer.size(), 1u);
        std::sort(answer[0].begin(), answer[0].end());
        EXPECT_EQ(ours, answer[0]) << Step;
    };
    expectSqlites("first run");
    Both("DELETE FROM pa WHERE id BETWEEN 1000 AND 1100 OR id > 2300");
    Both("INSERT INTO pa VALUES (5001, 3, 1), (5002, -200, 2), (5003, 1147, NULL)");
    Both("UPDATE qa SET v = 3 WHERE id = 5");
    expectSqlites("after changes");
}

// COUNT(*) of a table whose WHERE an index answers through the values of an
// IN (SELECT ...): the count marks the view from the index's entries, and
// no record is searched for before it (the table was placed on its first
// matching row first, walking its records up to it). Against sqlite3 and a
// twin table without the index: sets of none, one and several codes, codes
// repeated and NULL, the INTEGER range's ends, another condition beside the
// IN (the records listed are then judged), an unindexed column, and a kept
// query run again with new bounds.
TEST_P(GatheredSubqueryKeys, ACountOfAnIndexedInReadsNoRecordBeforeItCounts) {
    for (const std::string t : {"cn", "cw"}) Both("CREATE TABLE " + t + " (id INTEGER, k INTEGER, f INTEGER)");
    Both("CREATE INDEX cn_k ON cn (k)");
    Both("CREATE TABLE cd (code INTEGER, v INTEGER, PRIMARY KEY (code))");
    Db->StartTransaction();
    std::string rows;
    for (int i = 1; i <= 3000; ++i) {
        // Each k in runs of three spread over the table; the first rows hold none of the codes asked below.
        const std::string k = i % 29 == 0 ? "NULL"
                              : i == 2999 ? "2147483647"
                              : i == 3000 ? "-2147483648"
                                          : std::to_string((i * 37) % 1000);
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(i) + ", " + k + ", " + std::to_string(i % 7) + ")";
        if (i % 500 == 0) {
            for (const std::string t : {"cn", "cw"}) Both("INSERT INTO " + t + " VALUES " + rows);
            rows.clear();
        }
    }
    rows.clear();
    for (int c = 0; c < 1000; ++c)
        rows += std::string(c ? ", (" : "(") + std::to_string(c) + ", " + (c % 10 == 3 ? "NULL" : std::to_string(c / 2)) + ")";
    Both("INSERT INTO cd VALUES " + rows + ", (2147483647, 5), (-2147483648, 5)");
    Db->Commit();
    struct TCase {
        std::string Set;     // the IN's subquery
        std::string Theirs;  // sqlite3's condition for k where the set holds a NULL (this dialect: NULL is in it)
        bool Whole = true;   // the IN is all of the WHERE
    };
    const std::vector<TCase> cases = {
        {"SELECT code FROM cd WHERE code BETWEEN 700 AND 703", ""},
        {"SELECT code FROM cd WHERE code BETWEEN 5000 AND 6000", ""},
        {"SELECT code FROM cd WHERE code = 911", ""},
        {"SELECT code FROM cd WHERE code > 2000000000 OR code < -2000000000", ""},
        {"SELECT v FROM cd WHERE code BETWEEN 800 AND 802", ""},
        {"SELECT v FROM cd WHERE code BETWEEN 880 AND 889",
         "(CASE WHEN k IS NULL THEN 1 ELSE k IN (SELECT v FROM cd WHERE code BETWEEN 880 AND 889 AND v IS NOT NULL) END)"},
        {"SELECT code FROM cd WHERE code BETWEEN 600 AND 640", "", false},
    };
    std::vector<TOracleQuery> queries;
    for (const TCase& c : cases)
        for (const std::string t : {"cn", "cw"}) {
            const std::string in = "k IN (" + c.Set + ")", theirs = c.Theirs.empty() ? in : c.Theirs;
            const std::string more = c.Whole ? "" : " AND f > 2";
            queries.push_back({"SELECT COUNT(*) FROM " + t + " WHERE " + in + more, "SELECT COUNT(*) FROM " + t + " WHERE " + theirs + more});
            queries.push_back({"SELECT COUNT(*), SUM(f) FROM " + t + " WHERE " + in + more,
                               "SELECT COUNT(*), SUM(f) FROM " + t + " WHERE " + theirs + more});
        }
    queries.push_back({"SELECT COUNT(*) FROM cn WHERE f IN (SELECT code FROM cd WHERE code BETWEEN 2 AND 3)", ""});
    const std::vector<std::vector<std::string>> theirs = SqliteRowsFor(Script, queries);
    ASSERT_EQ(theirs.size(), queries.size());
    TCVXTable probe;
    TCVXTableData* const data = ProbeData(probe, u"cn");
    ASSERT_TRUE(data);
    for (std::size_t n = 0; n < queries.size(); ++n) {
        const std::string& sql = queries[n].Ours;
        const std::int64_t walked = data->StoredWalkReads, searched = data->SearchRecordReads;
        for (const bool prepared : {false, true}) {
            std::vector<std::string> ours;
            EXPECT_NO_THROW(ours = Ours(sql, prepared)) << sql;
            EXPECT_EQ(ours, theirs[n]) << sql << (prepared ? " (prepared)" : "");
        }
        if (n % 4 == 0 && n / 4 < cases.size() && cases[n / 4].Whole && GetParam()) {
            EXPECT_EQ(data->StoredWalkReads - walked, 0) << sql;
            EXPECT_EQ(data->SearchRecordReads - searched, 0) << sql;
        }
    }
    // Kept, and run again with other bounds: each run counts its own set.
    TCVXQuery kept;
    kept.SetDatabaseName(Name);
    kept.SetSQL(u"SELECT COUNT(*) FROM cn WHERE k IN (SELECT code FROM cd WHERE code BETWEEN :p1 AND :p2)");
    kept.Prepare();
    std::string script = Script;
    std::vector<std::string> ours;
    for (const auto& [low, high] : std::vector<std::pair<int, int>>{{700, 703}, {5000, 6000}, {3, 3}, {990, 1200}, {700, 703}}) {
        kept.ParamByName(u"p1").SetValue(data::TVariant(low));
        kept.ParamByName(u"p2").SetValue(data::TVariant(high));
        kept.Open();
        for (const std::string& row : sqltest::RowTexts(kept)) ours.push_back(row);
        kept.Close();
        script += "SELECT '#';\nSELECT COUNT(*) FROM cw WHERE k IN (SELECT code FROM cd WHERE code BETWEEN " +
                  std::to_string(low) + " AND " + std::to_string(high) + ");\n";
    }
    std::vector<std::vector<std::string>> answers;
    SqliteAnswers(script, answers);
    std::vector<std::string> expected;
    for (const auto& a : answers) expected.insert(expected.end(), a.begin(), a.end());
    EXPECT_EQ(ours, expected);
}

// Rows read one by one (an aggregate, a grouping, a join, DISTINCT) from a
// table whose WHERE holds an indexed column IN a subquery's few rows: the
// first step marks the records of those keys through the index and the
// walk steps through the marks, where it read every record in turn. Against
// sqlite3 and a twin table without the index: duplicate keys, a set with a
// NULL (this dialect: NULL is in it), no rows, values of other types
// (LARGEINT beyond INTEGER's range, FLOAT halves and whole ones), NOT IN,
// and a kept query run again with new parameters after rows of both tables
// changed.
TEST_P(GatheredSubqueryKeys, AWalkThroughAFewKeysOfAnIndexReadsOnlyTheirRows) {
    for (const std::string t : {"wk", "ww"})
        Both("CREATE TABLE " + t + " (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))");
    Both("CREATE INDEX wk_k ON wk (k)");
    Both("CREATE TABLE wi (id INTEGER, pk INTEGER, big LARGEINT, d FLOAT, v INTEGER)");
    Db->StartTransaction();
    std::string rows;
    for (int i = 1; i <= 3000; ++i) {
        // Each k in three rows spread over the table, a NULL now and then.
        const std::string k = i % 53 == 0 ? "NULL" : std::to_string((i * 37) % 1000);
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(i) + ", " + k + ", " + std::to_string(i % 7) + ")";
        if (i % 500 == 0) {
            for (const std::string t : {"wk", "ww"}) Both("INSERT INTO " + t + " VALUES " + rows);
            rows.clear();
        }
    }
    for (int i = 1; i <= 200; ++i) {
        // v = 3 holds a NULL key; keys repeat within v = 1.
        const std::string pk = i == 7 ? "NULL" : std::to_string((i * 71) % 1000 / (i % 4 == 1 ? 10 : 1));
        const std::string big = i % 9 == 0 ? std::to_string(4294967296LL + i) : pk;
        const std::string d = pk == "NULL" ? "NULL" : pk + (i % 2 ? ".5" : ".0");
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(i) + ", " + pk + ", " + big + ", " + d + ", " +
                std::to_string(i % 4) + ")";
    }
    Both("INSERT INTO wi VALUES " + rows);
    Db->Commit();
    // The dialect's IN for sqlite3: a NULL value is in the set when a row is NULL.
    // Inner: wi's column the subquery gives; Where: its WHERE.
    const auto theirsOf = [](const std::string& Column, const std::string& Inner, const std::string& Where) {
        return "(CASE WHEN " + Column + " IS NULL THEN EXISTS (SELECT * FROM wi WHERE (" + Where + ") AND " + Inner +
               " IS NULL) ELSE " + Column + " IN (SELECT " + Inner + " FROM wi WHERE (" + Where + ") AND " + Inner +
               " IS NOT NULL) END)";
    };
    struct TCase {
        std::string Select;  // with {IN} for "Column IN (SELECT Inner FROM wi WHERE Where)" and {T} for the table
        std::string Column, Inner, Where;
        int MaxWalked;  // records of wk walked at most in a file, in three runs (-1: not counted)
    };
    const std::vector<TCase> cases = {
        {"SELECT COUNT(*), MAX(a.f) FROM {T} a WHERE a.f > 2 AND {IN}", "a.k", "pk", "v = 1 AND id < 60", 3},
        {"SELECT COUNT(*), MIN(a.k) FROM {T} a WHERE {IN}", "a.id", "pk", "v = 2 AND id < 80", 3},
        {"SELECT a.k, COUNT(*) FROM {T} a WHERE {IN} GROUP BY a.k", "a.k", "pk", "id BETWEEN 10 AND 30", 3},
        {"SELECT DISTINCT a.f FROM {T} a WHERE {IN}", "a.k", "pk", "v = 0 AND id > 150", 3},
        {"SELECT COUNT(*), SUM(b.f) FROM {T} a JOIN {T} b ON b.id = a.id WHERE {IN}", "a.k", "pk", "v = 1 AND id < 100", -1},
        {"SELECT COUNT(*), MAX(a.f) FROM {T} a WHERE {IN}", "a.k", "pk", "id > 1000", 3},
        // Beside a correlated subquery, which no term of the stored bytes answers.
        {"SELECT a.f, COUNT(*), MIN(a.id) FROM {T} a WHERE NOT EXISTS (SELECT 1 FROM wi WHERE wi.v = a.f) AND {IN} "
         "GROUP BY a.f",
         "a.k", "pk", "v = 1 AND id < 60", 3},
        {"SELECT COUNT(*), SUM(a.f) FROM {T} a WHERE {IN} AND EXISTS (SELECT 1 FROM wi WHERE wi.id = a.k + 1)", "a.id", "pk",
         "v = 2 AND id < 80", 3},
        {"SELECT COUNT(*), MAX(a.f) FROM {T} a WHERE {IN}", "a.k", "pk", "v = 3 AND id < 40", -1},
        {"SELECT COUNT(*), MAX(a.id) FROM {T} a WHERE {IN}", "a.k", "big", "id < 40", -1},
        {"SELECT COUNT(*), MAX(a.id) FROM {T} a WHERE {IN}", "a.k", "d", "id < 40", -1},
        {"SELECT COUNT(*), MAX(a.id) FROM {T} a WHERE NOT {IN}", "a.k", "pk", "v = 2", -1},
        // More keys than the walk seeks: the pass reads every record, as before.
        {"SELECT COUNT(*), MAX(a.f) FROM {T} a WHERE {IN}", "a.k", "pk", "id > 0", -1},
    };
    const auto fill = [](std::string Text, const std::string& Table, const std::string& In) {
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{IN}", In}, {"{T}", Table}})
            for (std::size_t at; (at = Text.find(key)) != std::string::npos;) Text.replace(at, key.size(), value);
        return Text;
    };
    std::vector<TOracleQuery> queries;
    for (const TCase& c : cases)
        for (const std::string t : {"wk", "ww"})
            queries.push_back({fill(c.Select, t, c.Column + " IN (SELECT " + c.Inner + " FROM wi WHERE " + c.Where + ")"),
                               fill(c.Select, t, theirsOf(c.Column, c.Inner, c.Where))});
    const std::vector<std::vector<std::string>> theirs = SqliteRowsFor(Script, queries);
    ASSERT_EQ(theirs.size(), queries.size());
    TCVXTable probe;
    TCVXTableData* const data = ProbeData(probe, u"wk");
    ASSERT_TRUE(data);
    for (std::size_t n = 0; n < queries.size(); ++n) {
        const std::string& sql = queries[n].Ours;
        std::vector<std::string> expected = theirs[n];
        std::sort(expected.begin(), expected.end());
        const std::int64_t walked = data->StoredWalkReads;
        for (const bool prepared : {false, true}) {
            std::vector<std::string> ours;
            EXPECT_NO_THROW(ours = Ours(sql, prepared)) << sql;
            EXPECT_EQ(ours, expected) << sql << (prepared ? " (prepared)" : "");
        }
        if (n % 2 == 0 && cases[n / 2].MaxWalked >= 0 && GetParam())
            EXPECT_LE(data->StoredWalkReads - walked, cases[n / 2].MaxWalked) << sql;
    }
    // Kept, and run again with other parameters, and after rows of both tables changed.
    const std::string keptSql = "SELECT COUNT(*), MAX(a.f), MIN(a.id) FROM wk a WHERE a.k IN (SELECT pk FROM wi WHERE v = :v AND id < :n)";
    TCVXQuery kept;
    kept.SetDatabaseName(Name);
    kept.SetSQL(rtl::Utf8ToUtf16(keptSql));
    kept.Prepare();
    const auto runKept = [&](int V, int N, const std::string& Step) {
        kept.ParamByName(u"v").SetValue(data::TVariant(V));
        kept.ParamByName(u"n").SetValue(data::TVariant(N));
        kept.Open();
        const std::vector<std::string> ours = sqltest::RowTexts(kept);
        kept.Close();
        const std::string where = "v = " + std::to_string(V) + " AND id < " + std::to_string(N);
        std::vector<std::vector<std::string>> answer;
        SqliteAnswers(Script + "SELECT '#';\nSELECT COUNT(*), MAX(a.f), MIN(a.id) FROM wk a WHERE " +
                          theirsOf("a.k", "pk", where) + ";\n",
                      answer);
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(ours, answer[0]) << Step;
    };
    runKept(1, 60, "first run");
    runKept(2, 120, "new parameters");
    runKept(0, 0, "no rows");
    Both("DELETE FROM wk WHERE id BETWEEN 100 AND 900");
    Both("INSERT INTO wk VALUES (5001, " + std::to_string((71 * 2) % 1000) + ", 6), (5002, NULL, 5)");
    Both("UPDATE wi SET v = 2 WHERE id = 3");
    Both("INSERT INTO wi VALUES (500, 999, 999, 999.0, 2)");
    runKept(2, 120, "after changes");
    runKept(2, 1000, "after changes, the new inner row");
    runKept(3, 40, "a NULL in the set");
}

// A kept query's subquery that reads no outer row keeps the tables it opens
// between the query's runs, as the query keeps its own: each run built the
// subquery twice (for its type, then to run it) and opened and closed its
// table both times. In a database file a run after the first makes no table
// object for the subquery; every run gives sqlite3's answer for its bounds
// (sets of none, one and several codes), also after rows of the subquery's
// table came and went, after an index came onto it, and inside and after a
// transaction that was rolled back.
TEST_P(GatheredSubqueryKeys, AKeptQuerysSubqueryKeepsItsTablesBetweenRuns) {
    for (const std::string t : {"ua", "uw"}) Both("CREATE TABLE " + t + " (id INTEGER, k INTEGER)");
    Both("CREATE INDEX ua_k ON ua (k)");
    Both("CREATE TABLE ub (code INTEGER, v INTEGER, PRIMARY KEY (code))");
    Db->StartTransaction();
    std::string rows;
    for (int i = 1; i <= 2000; ++i) {
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(i) + ", " +
                (i % 31 == 0 ? std::string("NULL") : std::to_string((i * 37) % 400)) + ")";
        if (i % 500 == 0) {
            for (const std::string t : {"ua", "uw"}) Both("INSERT INTO " + t + " VALUES " + rows);
            rows.clear();
        }
    }
    for (int c = 0; c < 400; c += 2) rows += std::string(c ? ", (" : "(") + std::to_string(c) + ", " + std::to_string(c % 9) + ")";
    Both("INSERT INTO ub VALUES " + rows);
    Db->Commit();
    const std::string in = "SELECT COUNT(*) FROM ua WHERE k IN (SELECT code FROM ub WHERE code BETWEEN :p1 AND :p2)";
    const std::string scalar = "SELECT id FROM ua WHERE k = (SELECT MAX(code) FROM ub WHERE code BETWEEN :p1 AND :p2)";
    TCVXQuery keptIn, keptScalar;
    for (auto [query, sql] : {std::pair{&keptIn, in}, std::pair{&keptScalar, scalar}}) {
        query->SetDatabaseName(Name);
        query->SetSQL(rtl::Utf8ToUtf16(sql));
        query->Prepare();
    }
    // Each kept query over [Low, High] here, and over the twin table without the index in sqlite3.
    std::string theirs;
    std::vector<std::vector<std::string>> ours;
    std::vector<std::uint64_t> made;
    const auto run = [&](int Low, int High) {
        for (auto [query, sql] : {std::pair{&keptIn, in}, std::pair{&keptScalar, scalar}}) {
            const std::uint64_t before = TCVXResultTable::Made;
            query->ParamByName(u"p1").SetValue(data::TVariant(Low));
            query->ParamByName(u"p2").SetValue(data::TVariant(High));
            query->Open();
            std::vector<std::string> rows = sqltest::RowTexts(*query);
            query->Close();
            made.push_back(TCVXResultTable::Made - before);
            std::sort(rows.begin(), rows.end());
            ours.push_back(std::move(rows));
            std::string text = sql;
            text.replace(text.find(":p1"), 3, std::to_string(Low));
            text.replace(text.find(":p2"), 3, std::to_string(High));
            text.replace(text.find("FROM ua"), 7, "FROM uw");
            theirs += "SELECT '#';\n" + text + ";\n";
        }
    };
    const auto expectSqlites = [&](const std::string& Step) {
        std::vector<std::vector<std::string>> answers;
        SqliteAnswers(Script + theirs, answers);
        for (auto& a : answers) std::sort(a.begin(), a.end());
        EXPECT_EQ(ours, answers) << Step;
        ours.clear();
        theirs.clear();
    };
    for (const auto& [low, high] : std::vector<std::pair<int, int>>{{100, 110}, {7, 7}, {500, 600}, {0, 3}, {100, 110}}) run(low, high);
    // A run's one new table is the kept query's own result (it made four or three).
    if (GetParam())
        for (std::size_t i = 2; i < made.size(); ++i) EXPECT_LE(made[i], 1u) << "run " << i / 2 + 1;
    expectSqlites("first runs");
    Both("INSERT INTO ub VALUES (1, 1), (3, 3), (401, 4)");
    Both("DELETE FROM ub WHERE code BETWEEN 104 AND 106");
    run(100, 110);
    run(0, 3);
    expectSqlites("after rows came and went");
    Both("CREATE INDEX ub_v ON ub (v)");
    run(0, 20);
    expectSqlites("after an index came");
    if (!GetParam()) return;  // a MEMORY table keeps no journal to roll back
    Db->StartTransaction();
    sqltest::Exec(Name, u"DELETE FROM ub WHERE code < 50");
    run(0, 20);
    const std::string kept = Script;
    Script += "DELETE FROM ub WHERE code < 50;\n";
    expectSqlites("inside a transaction");
    Script = kept;
    Db->Rollback();
    run(0, 20);
    expectSqlites("after the transaction was rolled back");
}

// A correlated subquery in an UPDATE's SET (and a query's select list) whose
// whole WHERE is its column equal to a column of the enclosing row, where a
// unique index (a primary key, a unique index) holds the column: each outer
// row's run finds its row by one descent of that index. Outer values with
// no inner row, NULL ones, a SMALLINT outer column, the columns either way
// round, and the shapes that search as before (an index that is not unique,
// another condition beside the tie, the changed table read by its own key)
// give sqlite3's tables.
TEST_P(GatheredSubqueryKeys, ACorrelatedSetTiedByAUniqueKeyFindsItsRowByOneDescent) {
    Both("CREATE TABLE ck (id INTEGER, f INTEGER, PRIMARY KEY (id))");
    Both("CREATE TABLE cu (id INTEGER, u INTEGER, f INTEGER)");
    Both("CREATE UNIQUE INDEX cu_u ON cu (u)");
    Both("CREATE TABLE cn (id INTEGER, k INTEGER, f INTEGER)");
    Both("CREATE INDEX cn_k ON cn (k)");
    Both("CREATE TABLE ct (id INTEGER, s VARCHAR(10), PRIMARY KEY (id))");
    Both("CREATE TABLE o (id INTEGER, k INTEGER, s SMALLINT, f INTEGER, t VARCHAR(12), d FLOAT, PRIMARY KEY (id))");
    Db->StartTransaction();
    for (int i = 1; i <= 40; ++i) {
        const std::string n = std::to_string(i);
        Both("INSERT INTO ct VALUES (" + n + ", " + (i % 7 == 0 ? std::string("NULL") : "'w" + n + "'") + ")");
        Both("INSERT INTO ck VALUES (" + n + ", " + (i % 9 == 0 ? std::string("NULL") : std::to_string(i * 3)) + ")");
        Both("INSERT INTO cu VALUES (" + n + ", " + std::to_string(50 - i) + ", " + std::to_string(i * 5) + ")");
        Both("INSERT INTO cn VALUES (" + n + ", " + std::to_string(i * 2) + ", " + std::to_string(i + 1000) + ")");
    }
    // o.k: inner keys, keys no inner row has (0, beyond 40, negative) and NULL.
    for (int i = 1; i <= 60; ++i)
        Both("INSERT INTO o VALUES (" + std::to_string(i) + ", " +
             (i % 11 == 0 ? std::string("NULL") : std::to_string((i * 7) % 50 - 3)) + ", " + std::to_string(i % 45) +
             ", " + std::to_string(i) + ", NULL, " +
             (i % 13 == 0 ? std::string("NULL") : std::to_string(i % 45) + (i % 4 == 0 ? ".5" : ".0")) + ")");
    Db->Commit();
    struct TCase {
        std::string Sql;
        bool Keyed;  // every outer row with a value finds its row by one descent
    };
    const TCase cases[] = {
        {"UPDATE o SET f = (SELECT ck.f + 7 FROM ck WHERE ck.id = o.k) WHERE id BETWEEN 5 AND 50", true},
        {"UPDATE o SET f = (SELECT ck.f FROM ck WHERE o.k = ck.id) + o.f WHERE id < 30", true},
        {"UPDATE o SET f = (SELECT cu.f FROM cu WHERE cu.u = o.s)", true},
        {"UPDATE o SET k = (SELECT cu.id FROM cu WHERE cu.u = o.k) WHERE id > 20", true},
        {"UPDATE o SET f = (SELECT cn.f FROM cn WHERE cn.k = o.k)", false},
        {"UPDATE o SET f = (SELECT ck.f FROM ck WHERE ck.id = o.k AND ck.f > 20)", false},
        {"UPDATE o AS x SET f = (SELECT y.f + 1 FROM o y WHERE y.id = x.k) WHERE id BETWEEN 10 AND 40", true},
        // A text column, NULL in some inner rows; a key computed from the
        // outer row finds its row as the column does; a FLOAT (whole in some
        // rows, not in others) searches as before.
        {"UPDATE o SET t = (SELECT ct.s FROM ct WHERE ct.id = o.k)", true},
        {"UPDATE o SET t = (SELECT UPPER(ct.s) FROM ct WHERE ct.id = o.k + 1) WHERE id > 10", true},
        {"UPDATE o SET f = (SELECT ck.f FROM ck WHERE ck.id = o.d)", false},
    };
    for (const TCase& c : cases) {
        // A run finds its row by the key as a view of one row, or reads the
        // key's record straight away.
        const std::uint64_t before = TCVXAOTable::KeyedViews + TCVXExprNodeSubquery::KeyRecordRuns;
        EXPECT_NO_THROW(Both(c.Sql)) << c.Sql;
        const std::uint64_t keyed = TCVXAOTable::KeyedViews + TCVXExprNodeSubquery::KeyRecordRuns - before;
        if (c.Keyed)
            EXPECT_GT(keyed, 10u) << c.Sql;
        else
            EXPECT_EQ(keyed, 0u) << c.Sql;
        ExpectSqlitesRowsFor({"SELECT id, k, s, f, t FROM o"}, false);
    }
    ExpectSqlitesRowsFor({"SELECT o.id, (SELECT ck.f FROM ck WHERE ck.id = o.k), "
                          "(SELECT cu.id FROM cu WHERE o.s = cu.u), (SELECT ct.s FROM ct WHERE ct.id = o.id) FROM o"},
                         true);
}

// A correlated SET tied by a unique key over some thousand outer rows whose
// keys rise with the rows, fall, or are spread (some beyond every inner key,
// so NULL): each outer row reads its one inner record once (no second row
// is looked for), and every outer row's view is found by one descent of the
// unique index. sqlite3's table after each run.
TEST_P(GatheredSubqueryKeys, ACorrelatedSetReadsOneInnerRecordPerOuterRow) {
    constexpr int kRows = 3000;
    Both("CREATE TABLE ck (id INTEGER, f INTEGER, PRIMARY KEY (id))");
    Both("CREATE TABLE o (id INTEGER, up INTEGER, down INTEGER, spread INTEGER, f INTEGER, PRIMARY KEY (id))");
    Db->StartTransaction();
    for (int from = 1; from <= kRows + 20; from += 100) {
        std::string inner, outer;
        for (int i = from; i < from + 100 && i <= kRows + 20; ++i) {
            const std::string n = std::to_string(i);
            if (i <= kRows)
                inner += std::string(inner.empty() ? "" : ", ") + "(" + n + ", " +
                         (i % 97 == 0 ? std::string("NULL") : std::to_string(i * 3)) + ")";
            outer += std::string(outer.empty() ? "" : ", ") + "(" + n + ", " + n + ", " +
                     std::to_string(kRows + 1 - i) + ", " + std::to_string((i * 7919) % (kRows + 40)) + ", 0)";
        }
        if (!inner.empty()) Both("INSERT INTO ck VALUES " + inner);
        Both("INSERT INTO o VALUES " + outer);
    }
    Db->Commit();
    TCVXTable probe;
    TCVXTableData* const data = ProbeData(probe, u"ck");
    ASSERT_NE(data, nullptr);
    const std::int64_t outerRows = kRows + 10;  // ids 6 .. kRows + 15
    for (const char* column : {"up", "down", "spread"}) {
        const std::int64_t reads = data->RecordReads, searches = data->KeyRecordSearches;
        const std::uint64_t views = TCVXAOTable::KeyedViews;
        Both(std::string("UPDATE o SET f = (SELECT ck.f + 7 FROM ck WHERE ck.id = o.") + column +
             ") WHERE id BETWEEN 6 AND " + std::to_string(kRows + 15));
        EXPECT_LE(data->RecordReads - reads, outerRows) << column;
        // After the first runs no view is made: each outer row's record is
        // looked for by one descent and read into the table's current record.
        const std::uint64_t viewed = TCVXAOTable::KeyedViews - views;
        EXPECT_LE(viewed, 3u) << column;
        EXPECT_GE(viewed + static_cast<std::uint64_t>(data->KeyRecordSearches - searches),
                  static_cast<std::uint64_t>(outerRows - 1))
            << column;
        ExpectSqlitesRowsFor({"SELECT id, f FROM o"}, false);
    }
}

// A correlated SET tied by a unique key whose one column is arithmetic on
// the inner row's numbers (INTEGER, LARGEINT, FLOAT, SMALLINT; +, -, *, /,
// unary minus, ABS, COALESCE): after its first rows each outer row's value
// is worked out from the numbers of the key's record. Inner NULLs, keys with
// no inner row and the shapes read through the expression nodes (an
// enclosing column in the expression, a text) give sqlite3's tables; a division by zero in a later row raises
// as the nodes raise.
TEST_P(GatheredSubqueryKeys, ACorrelatedSetOfArithmeticOnTheKeysRecordGivesSqlitesTables) {
    Both("CREATE TABLE ca (id INTEGER, f INTEGER, g LARGEINT, d FLOAT, s SMALLINT, t VARCHAR(8), PRIMARY KEY (id))");
    Both("CREATE TABLE o (id INTEGER, k INTEGER, f INTEGER, g LARGEINT, d FLOAT, t VARCHAR(8), PRIMARY KEY (id))");
    const auto num = [](bool Null, const std::string& Value) { return Null ? std::string("NULL") : Value; };
    Db->StartTransaction();
    for (int i = 1; i <= 200; ++i)
        Both("INSERT INTO ca VALUES (" + std::to_string(i) + ", " + num(i % 13 == 0, std::to_string(i * 3 - 250)) +
             ", " + num(i % 17 == 0, std::to_string(i * 1000000007LL)) + ", " +
             num(i % 11 == 0, std::to_string(i - 28) + (i % 4 == 1 ? ".25" : ".5")) + ", " +
             std::to_string(i % 7 - 3) + ", 'x" + std::to_string(i) + "')");
    // o.k: inner keys, keys beyond them or below them, and NULL.
    for (int i = 1; i <= 260; ++i)
        Both("INSERT INTO o VALUES (" + std::to_string(i) + ", " + num(i % 19 == 0, std::to_string((i * 37) % 230 - 10)) +
             ", 0, 0, 0.5, NULL)");
    Db->Commit();
    struct TCase {
        std::string Sql;
        bool Arithmetic;  // the outer rows' values come from the key's record
    };
    const TCase cases[] = {
        {"UPDATE o SET f = (SELECT ca.f + 7 FROM ca WHERE ca.id = o.k)", true},
        {"UPDATE o SET f = (SELECT ca.f * 2 - 1 FROM ca WHERE o.k = ca.id) WHERE id > 20", true},
        {"UPDATE o SET f = (SELECT -ca.f + ca.s FROM ca WHERE ca.id = o.k)", true},
        {"UPDATE o SET f = (SELECT ABS(ca.s - 2) * ca.f / 4 FROM ca WHERE ca.id = o.k) WHERE id BETWEEN 5 AND 250",
         true},
        {"UPDATE o SET f = (SELECT COALESCE(ca.f, ca.s) + 1 FROM ca WHERE ca.id = o.k)", true},
        {"UPDATE o SET f = (SELECT COALESCE(ca.f, 0) FROM ca WHERE ca.id = o.k)", true},
        {"UPDATE o SET g = (SELECT ca.g + ca.f FROM ca WHERE ca.id = o.k)", true},
        {"UPDATE o SET g = (SELECT ca.g - 3 * ca.g FROM ca WHERE ca.id = o.k)", true},
        {"UPDATE o SET d = (SELECT ca.d * 1.5 + ca.f FROM ca WHERE ca.id = o.k)", true},
        {"UPDATE o SET d = (SELECT ca.f + ca.d / 8 FROM ca WHERE ca.id = o.k)", true},
        {"UPDATE o SET f = (SELECT ca.f - o.id FROM ca WHERE ca.id = o.k)", false},
        {"UPDATE o SET t = (SELECT ca.t FROM ca WHERE ca.id = o.k)", false},
        {"UPDATE o AS x SET f = (SELECT y.f + 1 FROM o y WHERE y.id = x.k) WHERE id BETWEEN 10 AND 200", true},
    };
    for (const TCase& c : cases) {
        const std::uint64_t before = TCVXExprNodeSubquery::KeptArithmeticRuns;
        EXPECT_NO_THROW(Both(c.Sql)) << c.Sql;
        const std::uint64_t runs = TCVXExprNodeSubquery::KeptArithmeticRuns - before;
        if (c.Arithmetic)
            EXPECT_GT(runs, 100u) << c.Sql;
        else
            EXPECT_EQ(runs, 0u) << c.Sql;
        ExpectSqlitesRowsFor({"SELECT id, k, f, g, d, t FROM o"}, false);
    }
    // 100 / (ca.id - 40) divides by zero first at the twentieth outer row,
    // after rows worked out from the record.
    const std::uint64_t before = TCVXExprNodeSubquery::KeptArithmeticRuns;
    EXPECT_ANY_THROW(sqltest::Exec(Name, u"UPDATE o SET f = (SELECT 100 / (ca.id - 40) FROM ca WHERE ca.id = o.k)"));
    EXPECT_GT(TCVXExprNodeSubquery::KeptArithmeticRuns - before, 0u);
}

// A prepared correlated SET tied by a unique key, run again after the
// inner table changed between its runs: rows deleted and inserted (their
// records elsewhere), the unique index dropped (the key is then searched
// for), and made again. Each run gives sqlite3's table.
TEST_P(GatheredSubqueryKeys, APreparedCorrelatedSetRunsAgainOverAChangedInnerTable) {
    Both("CREATE TABLE ck (id INTEGER, f INTEGER)");
    Both("CREATE UNIQUE INDEX ck_id ON ck (id)");
    Both("CREATE TABLE o (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))");
    Db->StartTransaction();
    for (int i = 1; i <= 300; ++i) {
        const std::string n = std::to_string(i);
        if (i <= 250) Both("INSERT INTO ck VALUES (" + n + ", " + std::to_string(i * 3) + ")");
        Both("INSERT INTO o VALUES (" + n + ", " + (i % 17 == 0 ? std::string("NULL") : std::to_string((i * 37) % 280)) +
             ", 0)");
    }
    Db->Commit();
    const std::string update = "UPDATE o SET f = (SELECT ck.f - o.id FROM ck WHERE ck.id = o.k) WHERE id > 3";
    TCVXQuery q;
    PrepareHere(q, update);
    const auto run = [&](const std::string& Step) {
        SCOPED_TRACE(Step);
        return RunPrepared(q, update, {"SELECT id, k, f FROM o"}, TCVXExprNodeSubquery::KeyRecordRuns);
    };
    EXPECT_GT(run("first run"), 200u);
    Both("DELETE FROM ck WHERE id IN (3, 9, 30, 33, 60, 222, 249) OR id BETWEEN 100 AND 140");
    Both("INSERT INTO ck VALUES (260, 1), (270, 2), (120, 3), (102, 4)");
    Both("UPDATE ck SET f = f + 1000 WHERE id < 50");
    EXPECT_GT(run("rows changed"), 200u);
    sqltest::Exec(Name, u"DROP INDEX ck.ck_id");
    Script += "DROP INDEX ck_id;\n";
    EXPECT_EQ(run("index dropped"), 0u);
    Both("CREATE UNIQUE INDEX ck_id2 ON ck (id)");
    run("index made again");
}

// A VARCHAR column IN (or NOT IN) an uncorrelated subquery of texts is
// judged on the outer table's stored records: texts that differ in case, by
// a trailing space or in length, NULL rows in the set and
// NULL columns (found in a set with a NULL row, as this dialect has it),
// an empty set, and the IN beside other conditions give sqlite3's rows. In a
// database file no outer record is converted to be judged.
TEST_P(GatheredSubqueryKeys, AnInOverTextsIsJudgedOnTheStoredRecords) {
    Both("CREATE TABLE pt (id INTEGER, t VARCHAR(6), v INTEGER)");
    Both("CREATE TABLE qt (id INTEGER, t VARCHAR(8), v INTEGER)");
    const char* texts[] = {"ab", "AB", "ab ", "a", "abc", "zz", "Zz", "b", "ba"};
    Db->StartTransaction();
    for (int i = 1; i <= 90; ++i) {
        const std::string t = i % 10 == 0 ? "NULL" : "'" + std::string(texts[(i * 5) % std::size(texts)]) + "'";
        Both("INSERT INTO pt VALUES (" + std::to_string(i) + ", " + t + ", " + std::to_string(i % 7) + ")");
    }
    for (int i = 1; i <= 30; ++i) {
        const std::string t = i % 8 == 0 ? "NULL" : "'" + std::string(texts[(i * 2) % std::size(texts)]) + "'";
        Both("INSERT INTO qt VALUES (" + std::to_string(i) + ", " + t + ", " + std::to_string(i % 5) + ")");
    }
    Db->Commit();
    const std::vector<std::string> sets = {"v = 1", "v = 3", "id < 4", "id = 8", "id > 100", "t = 'ab'",
                                           "v = 2 AND t IS NOT NULL"};
    std::vector<TOracleQuery> queries;
    for (const std::string& where : sets)
        for (const bool negated : {false, true}) {
            const std::string from = " FROM qt WHERE ", not_ = negated ? "NOT " : "";
            const std::string ours = "t " + not_ + "IN (SELECT qt.t" + from + where + ")";
            const std::string theirs = not_ + "(CASE WHEN t IS NULL THEN EXISTS (SELECT *" + from + "(" + where +
                                       ") AND t IS NULL) ELSE t IN (SELECT t" + from + "(" + where +
                                       ") AND t IS NOT NULL) END)";
            queries.push_back({"SELECT id, t FROM pt WHERE " + ours, "SELECT id, t FROM pt WHERE " + theirs});
            queries.push_back({"SELECT COUNT(*) FROM pt WHERE v > 2 AND " + ours,
                               "SELECT COUNT(*) FROM pt WHERE v > 2 AND " + theirs});
        }
    const std::vector<std::vector<std::string>> theirs = SqliteRowsFor(Script, queries);
    ASSERT_EQ(theirs.size(), queries.size());
    TCVXTable probe;
    TCVXTableData* const data = ProbeData(probe, u"pt");
    ASSERT_TRUE(data);
    for (std::size_t k = 0; k < queries.size(); ++k) {
        const std::string& sql = queries[k].Ours;
        std::vector<std::string> expected = theirs[k];
        std::sort(expected.begin(), expected.end());
        const std::int64_t converted = data->SearchRecordConversions;
        std::vector<std::string> ours;
        EXPECT_NO_THROW(ours = Ours(sql, false)) << sql;
        EXPECT_EQ(ours, expected) << sql;
        if (GetParam() && k % 2 == 1) EXPECT_EQ(data->SearchRecordConversions - converted, 0) << sql;
    }
}

// UPDATE and DELETE whose WHERE is a whole-number column IN (subquery), the
// column holding an index: the rows come from the index's entries of the
// set's values (in a database file, a statement reads few records beyond
// the rows it changes), beside another condition, for a set with a NULL row,
// an empty set, and NOT IN (which reads the table as before), as in sqlite3.
TEST_P(GatheredSubqueryKeys, AnUpdateOrDeleteInASubqueryReadsTheRowsOfItsKeys) {
    Both("CREATE TABLE pd (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))");
    Both("CREATE INDEX pd_k ON pd (k)");
    Both("CREATE TABLE qd (id INTEGER, pk INTEGER, v INTEGER)");
    Db->StartTransaction();
    std::string rows;
    for (int i = 1; i <= 2000; ++i) {
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(i) + ", " + std::to_string(i % 100) + ", " +
                std::to_string(i % 13) + ")";
        if (i % 500 == 0) {
            Both("INSERT INTO pd VALUES " + rows);
            rows.clear();
        }
    }
    for (int i = 1; i <= 60; ++i)
        Both("INSERT INTO qd VALUES (" + std::to_string(i) + ", " +
             (i % 13 == 0 ? std::string("NULL") : std::to_string((i * 37) % 2100)) + ", " + std::to_string(i % 6) + ")");
    Db->Commit();
    struct TCase {
        std::string Sql;
        std::int64_t MostReads;  // records of pd a run reads at most (-1: not counted)
    };
    const TCase cases[] = {
        {"DELETE FROM pd WHERE id IN (SELECT pk FROM qd WHERE v = 1)", 40},
        {"UPDATE pd SET f = f + 100 WHERE id IN (SELECT pk FROM qd WHERE v = 2) AND f < 8", 40},
        {"DELETE FROM pd WHERE k IN (SELECT v FROM qd WHERE id < 3)", 80},
        {"UPDATE pd SET f = -1 WHERE id IN (SELECT pk FROM qd WHERE v = 0)", 40},
        {"DELETE FROM pd WHERE id IN (SELECT pk FROM qd WHERE v = 5 AND pk > 3000)", 10},
        {"UPDATE pd SET k = k + 1 WHERE id NOT IN (SELECT pk FROM qd WHERE pk IS NOT NULL) AND id > 1900", -1},
        {"DELETE FROM pd WHERE k NOT IN (SELECT v FROM qd WHERE v > 0)", -1},
    };
    TCVXTable probe;
    TCVXTableData* const data = ProbeData(probe, u"pd");
    ASSERT_TRUE(data);
    for (const TCase& c : cases) {
        const std::int64_t before = data->RecordReads;
        EXPECT_NO_THROW(Both(c.Sql)) << c.Sql;
        if (GetParam() && c.MostReads >= 0) EXPECT_LE(data->RecordReads - before, c.MostReads) << c.Sql;
        ExpectSqlitesRowsFor({"SELECT id, k, f FROM pd"}, false);
    }
}

// Generated correlated SETs whose inner row is found by a unique key, each
// run twice: on an outer table read through inner tables keyed by a unique
// index (a primary key of INTEGER, unique indexes on SMALLINT and LARGEINT
// columns; an index that is not unique over repeated keys, searched as any
// filter) and on a copy read through the same rows with no index (each outer
// row's inner row searched for as any filter). Both must leave the same rows
// and fail alike. Outer keys run up, down and at random, miss the inner rows,
// are NULL, negative, beyond SMALLINT and at the INTEGER ends; the inner
// values sit at the INTEGER ends too, so that the arithmetic wraps at 32
// bits. The outer table read through its own key (the changed table itself)
// is checked against the copy the same way, and the keyed path is counted.
TEST_P(GatheredSubqueryKeys, AKeyedCorrelatedSetLeavesTheRowsOfAnUnkeyedSearch) {
    constexpr int kInner = 400, kOuter = 700;
    Both("CREATE TABLE ki (id INTEGER, f INTEGER, g LARGEINT, PRIMARY KEY (id))");
    Both("CREATE TABLE ks (id SMALLINT, f INTEGER, g LARGEINT)");
    Both("CREATE UNIQUE INDEX ks_id ON ks (id)");
    Both("CREATE TABLE kl (id LARGEINT, f INTEGER, g LARGEINT)");
    Both("CREATE UNIQUE INDEX kl_id ON kl (id)");
    // kd repeats some keys under an index that is not unique: its rows are searched for.
    Both("CREATE TABLE kd (id INTEGER, f INTEGER, g LARGEINT)");
    Both("CREATE INDEX kd_id ON kd (id)");
    // The same rows with no index: kn those of ki and kl, kns those of ks, kdn those of kd.
    Both("CREATE TABLE kn (id INTEGER, f INTEGER, g LARGEINT)");
    Both("CREATE TABLE kns (id SMALLINT, f INTEGER, g LARGEINT)");
    Both("CREATE TABLE kdn (id INTEGER, f INTEGER, g LARGEINT)");
    // ok is read through the keyed tables, on1 through their copies with no index.
    Both("CREATE TABLE ok (id INTEGER, k INTEGER, f INTEGER, g LARGEINT, PRIMARY KEY (id))");
    Both("CREATE TABLE on1 (id INTEGER, k INTEGER, f INTEGER, g LARGEINT)");
    std::mt19937 r(GetParam() ? 24611 : 24612);
    const auto pick = [&](std::initializer_list<long long> Values) {
        return *(Values.begin() + static_cast<std::ptrdiff_t>(r() % Values.size()));
    };
    Db->StartTransaction();
    std::vector<long long> keys;
    for (int i = 0; i < kInner; ++i) {
        // Inner keys: from -20 up with a gap now and then (a rising outer
        // key then misses), and a few at the ends of the types.
        const long long key = i < kInner - 6 ? i - 20 : pick({-32768, 32767, 30000, -30000, 2147483647, -2147483647});
        if (i % 37 == 5 || std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        keys.push_back(key);
        const std::string f = r() % 11 == 0 ? "NULL"
                                             : std::to_string(r() % 4 == 0 ? pick({2147483647, -2147483647, 2147483600,
                                                                                  -2147483600, 65536, -1})
                                                                           : static_cast<long long>(r() % 2001) - 1000);
        const std::string g = r() % 13 == 0 ? "NULL" : std::to_string(static_cast<long long>(r()) * 977 - 1000000000000LL);
        const std::string row = std::to_string(key) + ", " + f + ", " + g + ")";
        Both("INSERT INTO ki VALUES (" + row);
        Both("INSERT INTO kl VALUES (" + row);
        Both("INSERT INTO kn VALUES (" + row);
        for (const char* table : {"kd", "kdn"}) {
            Both(std::string("INSERT INTO ") + table + " VALUES (" + row);
            if (i % 50 == 7)
                Both(std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(key) + ", " + std::to_string(i) +
                     ", 1)");
        }
        if (key < -32768 || key > 32767) continue;
        Both("INSERT INTO ks VALUES (" + row);
        Both("INSERT INTO kns VALUES (" + row);
    }
    // A unique index holds one NULL key; no outer key equals it.
    Both("INSERT INTO ks VALUES (NULL, 5, 5)");
    Both("INSERT INTO kns VALUES (NULL, 5, 5)");
    for (int i = 1; i <= kOuter; ++i) {
        // A third rising, a third falling, a third at random among keys and misses.
        long long k = i <= kOuter / 3 ? i - 25 : i <= 2 * kOuter / 3 ? kInner - i : 0;
        if (i > 2 * kOuter / 3)
            k = r() % 5 == 0 ? pick({-2147483647, 2147483647, 32768, -32769, 70000, 30000, -30000, 32767, -32768})
                             : keys[r() % keys.size()];
        const std::string row = std::to_string(i) + ", " + (i % 17 == 0 ? std::string("NULL") : std::to_string(k)) +
                                ", " + std::to_string(i * 3) + ", 0)";
        Both("INSERT INTO ok VALUES (" + row);
        Both("INSERT INTO on1 VALUES (" + row);
    }
    Db->Commit();
    const std::pair<const char*, const char*> inners[] = {{"ki", "kn"}, {"ks", "kns"}, {"kl", "kn"}, {"kd", "kdn"}};
    const char* const sets[] = {
        "f = (SELECT {t}.f + {c} FROM {t} WHERE {t}.id = {o}.k)",
        "f = (SELECT {t}.f * {c} - 1 FROM {t} WHERE {o}.k = {t}.id)",
        "f = (SELECT -{t}.f FROM {t} WHERE {t}.id = {o}.k) + {o}.f",
        "f = (SELECT {t}.f FROM {t} WHERE {t}.id = {o}.k)",
        "g = (SELECT {t}.g + {t}.f FROM {t} WHERE {t}.id = {o}.k)",
        "g = (SELECT {t}.id FROM {t} WHERE {t}.id = {o}.k)",
        "f = (SELECT {t}.f + {c} FROM {t} WHERE {t}.id = {o}.k), g = (SELECT {t}.g FROM {t} WHERE {t}.id = {o}.f)",
        // The changed table read through its own key: rows changed before are seen.
        "f = (SELECT y.f + {c} FROM {o} y WHERE y.id = {o}.k)",
        "g = (SELECT y.f FROM {o} y WHERE y.id = {o}.k + 1)",
    };
    const char* const wheres[] = {"", " WHERE id BETWEEN 100 AND 600", " WHERE id > 350", " WHERE k IS NULL OR id < 90"};
    const auto fill = [](std::string Text, const std::string& Inner, const std::string& Outer, const std::string& C) {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"{t}", Inner}, {"{o}", Outer}, {"{c}", C}})
            for (std::size_t at; (at = Text.find(from)) != std::string::npos;) Text.replace(at, from.size(), to);
        return Text;
    };
    const auto outcome = [&](const std::string& Sql, const std::string& Table) {
        std::string answer;
        try {
            sqltest::Exec(Name, rtl::Utf8ToUtf16(Sql));
        } catch (const std::exception& e) {
            answer = std::string("error: ") + e.what() + "\n";
        }
        std::vector<std::string> rows = sqltest::QueryRows(Name, "SELECT id, k, f, g FROM " + Table);
        std::sort(rows.begin(), rows.end());
        for (const std::string& row : rows) answer += row + "\n";
        return answer;
    };
    std::uint64_t keyedRuns = 0;
    for (int round = 0; round < 24; ++round) {
        const std::string set = sets[r() % std::size(sets)], where = wheres[r() % std::size(wheres)];
        const auto [inner, unkeyed] = inners[r() % std::size(inners)];
        const std::string c = std::to_string(pick({7, -3, 2, 1000, 2147483000, -2147483000, 65536}));
        const std::string keyed = "UPDATE ok SET " + fill(set, inner, "ok", c) + where;
        const std::string plain = "UPDATE on1 SET " + fill(set, unkeyed, "on1", c) + where;
        const std::uint64_t before = TCVXExprNodeSubquery::KeyRecordRuns;
        const std::string ours = outcome(keyed, "ok");
        keyedRuns += TCVXExprNodeSubquery::KeyRecordRuns - before;
        ASSERT_EQ(ours, outcome(plain, "on1")) << keyed;
    }
    EXPECT_GT(keyedRuns, 1000u);
}

// A prepared keyed correlated SET run again and again while its inner table
// changes under it: statements that fail part way (a unique key of the
// changed table met twice) leave the table as it was, changes taken back by
// a rollback are not seen by the next run, and each run leaves the rows the
// same statement leaves on copies with no index on the inner key.
TEST_P(GatheredSubqueryKeys, AKeyedCorrelatedSetFailedOrRolledBackLeavesTheRowsOfAnUnkeyedSearch) {
    constexpr int kInner = 300, kOuter = 500;
    Both("CREATE TABLE ki (id INTEGER, f INTEGER, PRIMARY KEY (id))");
    Both("CREATE TABLE kn (id INTEGER, f INTEGER)");
    // ok reads ki by its key, on1 reads kn; both keep u unique.
    for (const char* outer : {"ok", "on1"}) {
        Both(std::string("CREATE TABLE ") + outer + " (id INTEGER, k INTEGER, f INTEGER, u INTEGER, PRIMARY KEY (id))");
        Both(std::string("CREATE UNIQUE INDEX ") + outer + "_u ON " + outer + " (u)");
    }
    std::mt19937 r(GetParam() ? 26311 : 26312);
    Db->StartTransaction();
    for (int i = 1; i <= kInner; ++i) {
        if (i % 41 == 3) continue;  // a key the outer rows miss
        const std::string row = std::to_string(i) + ", " + (i % 23 == 0 ? std::string("NULL") : std::to_string(i * 7)) + ")";
        Both("INSERT INTO ki VALUES (" + row);
        Both("INSERT INTO kn VALUES (" + row);
    }
    for (int i = 1; i <= kOuter; ++i) {
        const std::string k = i % 19 == 0 ? std::string("NULL") : std::to_string(static_cast<int>(r() % (kInner + 20)));
        const std::string row = std::to_string(i) + ", " + k + ", " + std::to_string(i) + ", " + std::to_string(-i) + ")";
        Both("INSERT INTO ok VALUES (" + row);
        Both("INSERT INTO on1 VALUES (" + row);
    }
    Db->Commit();
    // u takes the inner value: two outer rows of one key (or of two inner
    // rows with the same value) then meet on the unique index part way.
    const char* const sets[] = {
        "f = (SELECT {t}.f + 5 FROM {t} WHERE {t}.id = {o}.k)",
        "u = (SELECT {t}.f FROM {t} WHERE {t}.id = {o}.k) * 1000 + {o}.id",
        "u = (SELECT {t}.f FROM {t} WHERE {t}.id = {o}.k)",
        "f = (SELECT {t}.f - {o}.id FROM {t} WHERE {t}.id = {o}.k), u = {o}.u - 1",
    };
    const auto fill = [](std::string Text, const std::string& Inner, const std::string& Outer) {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"{t}", Inner}, {"{o}", Outer}})
            for (std::size_t at; (at = Text.find(from)) != std::string::npos;) Text.replace(at, from.size(), to);
        return Text;
    };
    std::vector<std::unique_ptr<TCVXQuery>> kept;
    std::vector<TCVXQuery*> keyed, plain;
    for (const char* set : sets) {
        const std::string tail = " WHERE id BETWEEN :p1 AND :p2";
        keyed.push_back(&sqltest::PrepareKept(kept, Name, "UPDATE ok SET " + fill(set, "ki", "ok") + tail));
        plain.push_back(&sqltest::PrepareKept(kept, Name, "UPDATE on1 SET " + fill(set, "kn", "on1") + tail));
    }
    const auto rowsOf = [&](const std::string& Table) {
        const bool inner = Table == "ki" || Table == "kn";
        std::vector<std::string> rows = sqltest::QueryRows(Name, (inner ? "SELECT id, f FROM " : "SELECT id, k, f, u FROM ") + Table);
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    // The error (if any) of Q run over [Low, High], and the table after it;
    // a failed statement must leave the table as it found it.
    const auto outcome = [&](TCVXQuery& Q, const std::string& Table, int Low, int High) {
        const std::vector<std::string> before = rowsOf(Table);
        Q.ParamByName(u"p1").SetValue(data::TVariant(Low));
        Q.ParamByName(u"p2").SetValue(data::TVariant(High));
        std::string answer;
        try {
            Q.ExecSQL();
        } catch (const std::exception& e) {
            answer = std::string("error: ") + e.what() + "\n";
        }
        const std::vector<std::string> after = rowsOf(Table);
        if (!answer.empty()) EXPECT_EQ(after, before) << "a failed statement changed " << Table;
        for (const std::string& row : after) answer += row + "\n";
        return answer;
    };
    const auto both = [&](const std::string& Inner) {
        Both(fill(Inner, "ki", "ok"));
        Both(fill(Inner, "kn", "on1"));
    };
    const std::uint64_t keyedBefore = TCVXExprNodeSubquery::KeyRecordRuns;
    int failures = 0;
    for (int round = 0; round < 30; ++round) {
        const std::size_t s = r() % std::size(sets);
        const int low = static_cast<int>(r() % kOuter), high = low + static_cast<int>(r() % 120);
        const bool rollBack = round % 3 == 1;
        if (rollBack) Db->StartTransaction();
        // The inner table changed between runs (and, in a rollback round,
        // changed again inside the transaction that is then taken back).
        switch (r() % 4) {
            case 0: both("UPDATE {t} SET f = f + 3 WHERE id BETWEEN " + std::to_string(low % kInner) + " AND " +
                         std::to_string(low % kInner + 40));
                    break;
            case 1: both("DELETE FROM {t} WHERE id = " + std::to_string(r() % kInner)); break;
            case 2: {
                const std::string id = std::to_string(kInner + round);
                both("INSERT INTO {t} VALUES (" + id + ", " + std::to_string(r() % 50) + ")");
                break;
            }
            default: break;
        }
        const std::string ours = outcome(*keyed[s], "ok", low, high);
        ASSERT_EQ(ours, outcome(*plain[s], "on1", low, high)) << "set " << s << " over " << low << ".." << high;
        failures += ours.rfind("error: ", 0) == 0;
        if (rollBack) {
            Db->Rollback();
            ASSERT_EQ(rowsOf("ok"), rowsOf("on1"));
            ASSERT_EQ(rowsOf("ki"), rowsOf("kn"));
        }
    }
    EXPECT_GT(failures, 0);
    EXPECT_GT(TCVXExprNodeSubquery::KeyRecordRuns - keyedBefore, 500u);
}

// A correlated SET tied by a unique key whose arithmetic is checked reads
// each later outer row's value from the key's stored record through a
// lookup made ready once (in a database file; a MEMORY table keeps no
// stored form and reads as before). Against sqlite3: inner NULLs, keys no
// inner row has, NULL keys, a SMALLINT key column asked for INTEGER values
// beyond its range, a SMALLINT outer column, INTEGER, LARGEINT and FLOAT
// arithmetic, and the updated table reading itself by key, its later rows
// reading rows changed (or moved in the key's index) before them.
TEST_P(GatheredSubqueryKeys, ACorrelatedSetThroughAKeptLookUpGivesSqlitesTables) {
    FillKeptLookUpTables();
    const char* const cases[] = {
        "UPDATE o SET f = (SELECT ki.f + 7 FROM ki WHERE ki.id = o.k)",
        "UPDATE o SET g = (SELECT ki.g * 3 - ki.f FROM ki WHERE o.k = ki.id) WHERE id > 50",
        "UPDATE o SET d = (SELECT ki.d / 4 + ki.f FROM ki WHERE ki.id = o.k)",
        "UPDATE o SET f = (SELECT ks.f - 1 FROM ks WHERE ks.id = o.k)",
        "UPDATE o SET f = (SELECT ks.f * 2 FROM ks WHERE ks.id = o.s) WHERE id BETWEEN 20 AND 580",
        "UPDATE o AS x SET f = (SELECT y.f + 1 FROM o y WHERE y.id = x.k) WHERE id BETWEEN 10 AND 500",
        "UPDATE o AS x SET id = x.id + 5000, f = (SELECT y.f - 3 FROM o y WHERE y.id = x.k) WHERE id < 400",
        "UPDATE o AS x SET id = x.id - 5000, g = (SELECT y.id * 2 FROM o y WHERE y.id = x.k + 0) WHERE id > 5000",
    };
    for (const char* sql : cases) {
        const std::uint64_t before = TCVXExprNodeSubquery::StoredKeyLookUps;
        EXPECT_NO_THROW(Both(sql)) << sql;
        const std::uint64_t lookUps = TCVXExprNodeSubquery::StoredKeyLookUps - before;
        // (The last case's key is computed from the outer row: looked up as the column is.)
        // A MEMORY table keeps no stored form: the lookup answers only the rows it needs no record for.
        if (GetParam())
            EXPECT_GT(lookUps, 100u) << sql;
        else
            EXPECT_LT(lookUps, 10u) << sql;
        ExpectSqlitesRowsFor({"SELECT id, k, s, f, g, d FROM o"}, false);
    }
}

// A correlated scalar that shows a plain number column of the keyed table
// reads it from the key's stored record through the kept lookup (a text
// column, or a key of no whole number, the usual way). Against sqlite3:
// INTEGER, LARGEINT, FLOAT and SMALLINT columns with NULLs, keys no row has,
// NULL keys, keys beyond SMALLINT's range, keys computed from the outer row,
// and an UPDATE reading its own table's column, later rows reading rows
// changed (and moved in the key's index) before them.
TEST_P(GatheredSubqueryKeys, ACorrelatedColumnThroughAKeptLookUpGivesSqlitesRows) {
    FillKeptLookUpTables();
    Both("UPDATE o SET f = id * 3 - 700, g = id * 1000 - 7 WHERE id NOT BETWEEN 200 AND 260");
    Both("UPDATE o SET f = NULL WHERE k > 300 AND k < 400");
    const struct {
        const char* Sql;
        bool Stored;  // read from the stored record (in a database file)
    } cases[] = {
        {"SELECT o.id, (SELECT ki.f FROM ki WHERE ki.id = o.k) FROM o", true},
        {"SELECT o.id, (SELECT ki.g FROM ki WHERE ki.id = o.k + 0) FROM o", true},
        {"SELECT o.id, (SELECT ki.d FROM ki WHERE o.k * 1 = ki.id) FROM o WHERE o.id > 30", true},
        {"SELECT o.id, o.k, (SELECT ks.f FROM ks WHERE ks.id = o.k) FROM o", true},
        {"SELECT o.id, (SELECT ks.id FROM ks WHERE ks.id = o.s - 1) FROM o", true},
        {"SELECT o.id, (SELECT ki.t FROM ki WHERE ki.id = o.k) FROM o", false},
        {"SELECT o.id, (SELECT ki.f FROM ki WHERE ki.id = o.d) FROM o", false},
        {"UPDATE o AS x SET f = (SELECT y.f FROM o y WHERE y.id = x.k) WHERE id BETWEEN 10 AND 500", true},
        {"UPDATE o AS x SET id = x.id + 5000, g = (SELECT y.g FROM o y WHERE y.id = x.k + 0) WHERE id < 400", true},
    };
    for (const auto& c : cases) {
        const std::string sql = c.Sql;
        const bool update = sql.rfind("UPDATE", 0) == 0;
        for (const bool prepared : {false, true}) {
            if (update && prepared) break;
            const std::uint64_t before = TCVXExprNodeSubquery::StoredKeyLookUps;
            if (update)
                EXPECT_NO_THROW(Both(sql)) << sql;
            else
                ExpectSqlitesRowsFor({sql}, prepared);
            const std::uint64_t lookUps = TCVXExprNodeSubquery::StoredKeyLookUps - before;
            // A MEMORY table keeps no stored form: the lookup answers only the rows it needs no record for.
            if (GetParam() && c.Stored)
                EXPECT_GT(lookUps, 100u) << sql;
            else
                EXPECT_LT(lookUps, 10u) << sql;
            if (update) ExpectSqlitesRowsFor({"SELECT id, k, s, f, g, d FROM o"}, false);
        }
    }
}

// A correlated scalar whose key is a whole-number computation over columns
// of the enclosing row works the key out on that row's record once a row
// showed it gives the nodes' key (the row read no other way). Against
// sqlite3, each text run as it comes and prepared: keys no inner row has,
// NULL keys, keys beyond SMALLINT's range, two outer columns, the enclosing
// row read through a derived table, a join or an UPDATE, and keys of
// another type (FLOAT, LARGEINT), which go the usual way.
TEST_P(GatheredSubqueryKeys, AKeyComputedFromTheOuterRecordGivesSqlitesRows) {
    FillKeptLookUpTables();
    Both("UPDATE o SET g = id * 3 - 900, d = id + 0.25 WHERE id NOT BETWEEN 200 AND 260");
    enum TComputed { cNo, cYes, cEither };
    const struct {
        const char* Sql;
        TComputed Computed;  // the key worked out on the outer record (in a database file)
    } cases[] = {
        {"SELECT o.id, (SELECT ki.f FROM ki WHERE ki.id = o.k + 0) FROM o", cYes},
        {"SELECT o.id, (SELECT ki.g FROM ki WHERE ki.id = o.k) FROM o", cYes},
        {"SELECT o.id, (SELECT ki.d FROM ki WHERE o.k * 2 - o.s = ki.id) FROM o WHERE o.id > 30", cYes},
        {"SELECT o.id, (SELECT ks.f FROM ks WHERE ks.id = o.k * 3 - 300) FROM o", cYes},
        {"SELECT o.id, (SELECT ks.f FROM ks WHERE ks.id = 3 * o.s) FROM o", cYes},
        {"SELECT o.id, (SELECT ki.f FROM ki WHERE ki.id = o.k + 0.0) FROM o", cNo},
        {"SELECT o.id, (SELECT ki.f FROM ki WHERE ki.id = o.g) FROM o", cNo},
        {"SELECT o.id, (SELECT ki.f FROM ki WHERE ki.id = o.d) FROM o", cNo},
        {"SELECT x.id, (SELECT ki.f FROM ki WHERE ki.id = x.k + 1) FROM (SELECT id, k FROM o WHERE id > 100) x", cEither},
        {"SELECT o.id, p.id, (SELECT ki.f FROM ki WHERE ki.id = o.k + p.s) FROM o JOIN o p ON p.id = o.id + 1", cEither},
        {"SELECT o.id, (SELECT ki.f FROM ki WHERE ki.id = o.k + 1) FROM o WHERE o.id < 200 "
         "UNION ALL SELECT o.id, (SELECT ki.f FROM ki WHERE ki.id = o.s + 2) FROM o WHERE o.id >= 200",
         cEither},
        {"UPDATE o SET f = (SELECT ki.f FROM ki WHERE ki.id = o.k * 1 + o.s - o.s) WHERE id > 10", cYes},
    };
    for (const auto& c : cases) {
        const std::string sql = c.Sql;
        const bool update = sql.rfind("UPDATE", 0) == 0;
        for (const bool prepared : {false, true}) {
            if (update && prepared) break;
            const std::uint64_t before = TCVXExprNodeSubquery::OuterComputedKeys;
            if (update)
                EXPECT_NO_THROW(Both(sql)) << sql;
            else
                ExpectSqlitesRowsFor({sql}, prepared);
            const std::uint64_t computed = TCVXExprNodeSubquery::OuterComputedKeys - before;
            // A MEMORY table keeps no stored form: the lookup answers only
            // the rows it needs no record for (a key beyond the column's range).
            if (GetParam() && c.Computed == cYes) EXPECT_GT(computed, 100u) << sql;
            if (c.Computed == cNo) EXPECT_EQ(computed, 0u) << sql;
            if (update) ExpectSqlitesRowsFor({"SELECT id, k, s, f, g, d FROM o"}, false);
        }
    }
}

// A kept query whose correlated scalar's key is computed from its outer row
// and a parameter: each run takes the run's parameter, and runs after the
// inner table's rows, its index or the outer rows changed give sqlite3's rows.
TEST_P(GatheredSubqueryKeys, AKeyComputedFromTheOuterRecordFollowsParametersAndTables) {
    FillKeptLookUpTables();
    const std::string sql = "SELECT o.id, (SELECT ks.f FROM ks WHERE ks.id = o.s + :p1) FROM o WHERE o.id < :p2";
    TCVXQuery kept;
    PrepareHere(kept, sql);
    std::string theirs;
    std::vector<std::vector<std::string>> ours;
    const auto run = [&](int Shift, int Below) {
        kept.ParamByName(u"p1").SetValue(data::TVariant(Shift));
        kept.ParamByName(u"p2").SetValue(data::TVariant(Below));
        kept.Open();
        std::vector<std::string> rows = sqltest::RowTexts(kept);
        kept.Close();
        std::sort(rows.begin(), rows.end());
        ours.push_back(std::move(rows));
        std::string text = sql;
        text.replace(text.find(":p1"), 3, std::to_string(Shift));
        text.replace(text.find(":p2"), 3, std::to_string(Below));
        theirs += "SELECT '#';\n" + text + ";\n";
    };
    const auto expectSqlites = [&](const std::string& Step) {
        std::vector<std::vector<std::string>> answers;
        SqliteAnswers(Script + theirs, answers);
        for (auto& a : answers) std::sort(a.begin(), a.end());
        EXPECT_EQ(ours, answers) << Step;
        ours.clear();
        theirs.clear();
    };
    for (const auto& [shift, below] : std::vector<std::pair<int, int>>{{0, 600}, {5, 400}, {-30, 601}, {0, 50}})
        run(shift, below);
    expectSqlites("first runs");
    Both("UPDATE ks SET f = f + 1000 WHERE id < 100");
    Both("DELETE FROM ks WHERE id BETWEEN 30 AND 90");
    Both("UPDATE o SET s = NULL WHERE id BETWEEN 10 AND 20");
    Both("UPDATE o SET s = s + 3 WHERE id > 500");
    run(0, 600);
    run(7, 300);
    expectSqlites("after rows changed");
    sqltest::Exec(Name, u"DROP INDEX ks.ks_id");
    Script += "DROP INDEX ks_id;\n";
    run(0, 600);
    expectSqlites("after the index went");
    Both("CREATE UNIQUE INDEX ks_id2 ON ks (id)");
    run(3, 600);
    expectSqlites("after a unique index came");
}

// A prepared correlated SET answered through the kept lookup, run again
// after its unique index went (the key then searched for), after a plain
// index on the same column took its place (not a key: searched for), and
// after a unique one came back; rows of the inner table changed between
// the runs. Each run gives sqlite3's table.
TEST_P(GatheredSubqueryKeys, AKeptLookUpFollowsItsIndexBetweenRuns) {
    Both("CREATE TABLE kd (id INTEGER, f INTEGER)");
    Both("CREATE UNIQUE INDEX kd_id ON kd (id)");
    Both("CREATE TABLE o (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))");
    Db->StartTransaction();
    for (int i = 1; i <= 300; ++i) {
        Both("INSERT INTO kd VALUES (" + std::to_string(i) + ", " + std::to_string(i * 3) + ")");
        Both("INSERT INTO o VALUES (" + std::to_string(i) + ", " + std::to_string((i * 37) % 310) + ", 0)");
    }
    Db->Commit();
    const std::string update = "UPDATE o SET f = (SELECT kd.f + 1 FROM kd WHERE kd.id = o.k)";
    TCVXQuery q;
    PrepareHere(q, update);
    const auto run = [&](const std::string& Step) {
        SCOPED_TRACE(Step);
        return RunPrepared(q, update, {"SELECT id, k, f FROM o"}, TCVXExprNodeSubquery::StoredKeyLookUps);
    };
    // A MEMORY table keeps no stored form: the lookup answers only the rows it needs no record for.
    const auto expectLookUps = [&](std::uint64_t LookUps, const std::string& Step) {
        if (GetParam())
            EXPECT_GT(LookUps, 200u) << Step;
        else
            EXPECT_LT(LookUps, 10u) << Step;
    };
    expectLookUps(run("first run"), "first run");
    Both("UPDATE kd SET f = f - 7 WHERE id < 100");
    Both("DELETE FROM kd WHERE id BETWEEN 40 AND 60");
    expectLookUps(run("rows changed"), "rows changed");
    sqltest::Exec(Name, u"DROP INDEX kd.kd_id");
    Script += "DROP INDEX kd_id;\n";
    EXPECT_EQ(run("index dropped"), 0u);
    Both("CREATE INDEX kd_plain ON kd (id)");
    EXPECT_EQ(run("plain index"), 0u);
    Both("INSERT INTO kd VALUES (50, 1), (45, 2)");
    Both("CREATE UNIQUE INDEX kd_id2 ON kd (id)");
    expectLookUps(run("unique again"), "unique again");
}

// The inner record's page is kept from one lookup to the next while its
// table stays as it was. Each case changes what the kept page would show:
// the statement's own earlier rows read back (a row read right after it
// was changed, a row moved by its own change), the inner table changed
// between runs inside one transaction, a statement that fails part way,
// and a rollback. Each gives sqlite3's table, and the kept page serves
// the lookups that follow unchanged rows.
TEST_P(GatheredSubqueryKeys, AKeptRecordPageFollowsItsTablesChanges) {
    Both("CREATE TABLE kp (id INTEGER, f INTEGER, PRIMARY KEY (id))");
    Both("CREATE TABLE o (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))");
    Db->StartTransaction();
    for (int i = 1; i <= 300; ++i) {
        Both("INSERT INTO kp VALUES (" + std::to_string(i) + ", " + std::to_string(i * 3) + ")");
        Both("INSERT INTO o VALUES (" + std::to_string(i) + ", " + std::to_string(i % 50 == 0 ? 999 : i) + ", " +
             std::to_string(i) + ")");
    }
    Db->Commit();
    TCVXTable probe;
    TCVXTableData* data = ProbeData(probe, u"kp");
    ASSERT_NE(data, nullptr);
    auto* disk = dynamic_cast<TCVXDiskTableData*>(data);
    ASSERT_EQ(disk != nullptr, GetParam());
    const auto keptReads = [&] { return disk ? disk->DiskRecordManager()->KeptPageReads : 0; };
    const auto check = [&](const std::string& Sql) {
        SCOPED_TRACE(Sql);
        EXPECT_NO_THROW(Both(Sql)) << Sql;
        ExpectSqlitesRowsFor({"SELECT id, k, f FROM o", "SELECT id, f FROM kp"}, false);
    };
    // Keys in the inner table's order: pages come back row after row.
    const std::int64_t before = keptReads();
    check("UPDATE o SET f = (SELECT kp.f + 1 FROM kp WHERE kp.id = o.k)");
    if (GetParam()) EXPECT_GT(keptReads() - before, 200);
    // Each row reads the row the statement changed just before it, on the same page.
    check("UPDATE o AS x SET f = (SELECT y.f + 3 FROM o y WHERE y.id = x.id - 1) WHERE id BETWEEN 2 AND 280");
    check("UPDATE kp AS x SET f = (SELECT y.f + x.id FROM kp y WHERE y.id = x.id - 1) WHERE id > 1");
    // Rows moved by their own change, read back by the rows after them.
    check("UPDATE o AS x SET id = x.id + 1000, f = (SELECT y.f - 3 FROM o y WHERE y.id = x.id + 1000 - 1) "
          "WHERE id < 150");
    Db->StartTransaction();
    check("UPDATE o SET f = (SELECT kp.f FROM kp WHERE kp.id = o.k)");
    check("UPDATE kp SET f = f + 100 WHERE id BETWEEN 100 AND 140");
    check("DELETE FROM kp WHERE id BETWEEN 141 AND 145");
    check("INSERT INTO kp VALUES (999, 5)");
    check("UPDATE o SET f = (SELECT kp.f FROM kp WHERE kp.id = o.k)");
    Db->Commit();
    // Taken back whole: a rollback (a MEMORY table keeps no journal to take
    // its changes back), and a statement that fails part way.
    if (GetParam()) {
        Db->StartTransaction();
        EXPECT_NO_THROW(sqltest::Exec(Name, u"UPDATE kp SET f = f * 7"));
        // The lookups end on the inner table's first page, where the next
        // statement's lookups start after the rollback.
        EXPECT_NO_THROW(sqltest::Exec(Name, u"UPDATE o SET f = (SELECT kp.f FROM kp WHERE kp.id = o.k)"));
        EXPECT_NO_THROW(
            sqltest::Exec(Name, u"UPDATE o SET f = (SELECT kp.f FROM kp WHERE kp.id = o.k) WHERE id BETWEEN 1001 AND 1009"));
        Db->Rollback();
        check("UPDATE o SET f = (SELECT kp.f - 1 FROM kp WHERE kp.id = o.k) WHERE id BETWEEN 1001 AND 1040");
        check("UPDATE o SET f = (SELECT kp.f - 1 FROM kp WHERE kp.id = o.k)");
    }
    EXPECT_ANY_THROW(sqltest::Exec(Name, u"UPDATE o SET id = (SELECT kp.id FROM kp WHERE kp.id = o.k + 1)"));
    check("UPDATE o SET f = (SELECT kp.f + 2 FROM kp WHERE kp.id = o.k)");
}

// Correlated SETs through unique integer keys that the outer rows ask for
// mostly in rising order, as a range of ids asks them: a key on the entry
// right after the last one found is read off the held index leaf; every
// other shape goes the usual way beside it. Generated outer key sequences
// (rising runs with gaps, repeats, NULLs, falls, keys past every inner key)
// over an inner table of many index leaves with missing keys, a unique
// index holding one NULL, the rows ordered by a secondary index, the
// self-correlated form (the lookup's table is the one being changed, keys
// moved by the change), the inner table changed between runs of a prepared
// statement, and a statement that fails part way and a rollback on a file
// database, each taken back whole. sqlite3's tables after each step.
TEST_P(GatheredSubqueryKeys, RisingKeysReadOffTheHeldLeafGiveSqlitesTables) {
    constexpr int kInner = 1500;
    Both("CREATE TABLE hi (id INTEGER, f INTEGER, PRIMARY KEY (id))");
    Both("CREATE TABLE hn (id INTEGER, f INTEGER)");
    Both("CREATE UNIQUE INDEX hn_id ON hn (id)");
    Both("CREATE TABLE ho (id INTEGER, k INTEGER, g INTEGER, f INTEGER, PRIMARY KEY (id))");
    Both("CREATE INDEX ho_g ON ho (g)");
    std::mt19937 r(29411);
    Db->StartTransaction();
    for (int from = 1; from <= kInner; from += 200) {
        std::string inner, nullable;
        for (int i = from; i < from + 200 && i <= kInner; ++i) {
            // Missing keys: single ones and a stretch longer than a leaf.
            if (i % 23 == 7 || (i >= 1000 && i < 1300)) continue;
            const std::string n = std::to_string(i);
            inner += std::string(inner.empty() ? "" : ", ") + "(" + n + ", " +
                     (i % 41 == 0 ? std::string("NULL") : std::to_string(i * 3 - 1000)) + ")";
            if (i % 3 != 0) nullable += std::string(nullable.empty() ? "" : ", ") + "(" + n + ", " + std::to_string(i) + ")";
        }
        if (!inner.empty()) Both("INSERT INTO hi VALUES " + inner);
        if (!nullable.empty()) Both("INSERT INTO hn VALUES " + nullable);
    }
    Both("INSERT INTO hn VALUES (NULL, -5)");
    // ho.k: rising runs with steps of one (the next entry), small gaps,
    // repeats, NULLs and falls; ho.g: an order of its own.
    std::string outer;
    int key = 1;
    for (int i = 1; i <= kInner + 100; ++i) {
        const int pick = static_cast<int>(r() % 100);
        if (pick < 70)
            ++key;
        else if (pick < 80)
            key += 2 + static_cast<int>(r() % 4);
        else if (pick < 86)
            key -= static_cast<int>(r() % 30);
        // (otherwise the key repeats)
        const std::string k = pick >= 96 ? std::string("NULL") : std::to_string(key);
        outer += std::string(outer.empty() ? "" : ", ") + "(" + std::to_string(i) + ", " + k + ", " +
                 std::to_string((i * 7919) % 1000) + ", 0)";
        if (i % 200 == 0 || i == kInner + 100) {
            Both("INSERT INTO ho VALUES " + outer);
            outer.clear();
        }
    }
    Db->Commit();
    const std::vector<std::string> tables = {"SELECT id, k, g, f FROM ho", "SELECT id, f FROM hi"};
    struct TCase {
        std::string Sql;
        bool Rising;  // most keys follow the one before: read off the held leaf
    };
    const TCase cases[] = {
        {"UPDATE ho SET f = (SELECT hi.f + 7 FROM hi WHERE hi.id = ho.id) WHERE id BETWEEN 3 AND 1550", true},
        {"UPDATE ho SET f = (SELECT hi.f - ho.id FROM hi WHERE hi.id = ho.k)", true},
        {"UPDATE ho SET f = (SELECT hn.f * 2 FROM hn WHERE hn.id = ho.k) WHERE id > 10", false},
        {"UPDATE ho SET f = (SELECT hn.f FROM hn WHERE hn.id = ho.id)", false},
        {"UPDATE ho SET f = (SELECT hi.f FROM hi WHERE hi.id = ho.id) WHERE g BETWEEN 100 AND 700", false},
        {"UPDATE ho SET f = (SELECT hi.f FROM hi WHERE hi.id = 1501 - ho.id) WHERE id < 1500", false},
        // The lookup's own table changed row by row: each key read after
        // the row before it changed, before it changes, or moved by it.
        {"UPDATE hi AS x SET f = (SELECT y.f + 1 FROM hi y WHERE y.id = x.id + 1) WHERE id BETWEEN 5 AND 900", false},
        {"UPDATE hi AS x SET f = (SELECT y.f - 2 FROM hi y WHERE y.id = x.id - 1) WHERE id BETWEEN 5 AND 900", false},
        {"UPDATE hi AS x SET id = x.id + 100000, f = (SELECT y.f FROM hi y WHERE y.id = x.id + 1) WHERE id < 600",
         false},
        {"UPDATE hi AS x SET id = x.id - 100000, f = (SELECT y.f * 2 FROM hi y WHERE y.id = x.id - 99999) "
         "WHERE id > 100000",
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::uint64_t before = TCVXBTreeRecordIndex::NextEntryFinds;
        EXPECT_NO_THROW(Both(c.Sql));
        if (c.Rising && GetParam()) EXPECT_GT(TCVXBTreeRecordIndex::NextEntryFinds - before, 500u);
        ExpectSqlitesRowsFor(tables, false);
    }
    // A prepared statement run again after its inner table changed.
    const std::string update = "UPDATE ho SET f = (SELECT hi.f + 1 FROM hi WHERE hi.id = ho.k) WHERE id BETWEEN 2 AND 1400";
    TCVXQuery q;
    PrepareHere(q, update);
    const auto run = [&](const std::string& Step) {
        SCOPED_TRACE(Step);
        RunPrepared(q, update, tables, TCVXExprNodeSubquery::StoredKeyLookUps);
    };
    run("first run");
    Both("DELETE FROM hi WHERE id BETWEEN 300 AND 340 OR id IN (62, 93, 124, 155, 1311, 1415)");
    Both("INSERT INTO hi VALUES (1010, 4), (1011, 5), (1100, 6), (7, 8)");
    Both("UPDATE hi SET f = f + 1000 WHERE id BETWEEN 600 AND 900");
    run("rows changed");
    // Taken back whole: a statement that fails part way (a key taken by a
    // row further on), and a rollback (a MEMORY table keeps no journal).
    EXPECT_ANY_THROW(sqltest::Exec(Name, u"UPDATE hi SET id = (SELECT y.id FROM hi y WHERE y.id = hi.id + 1) "
                                         u"WHERE id BETWEEN 700 AND 800"));
    ExpectSqlitesRowsFor(tables, false);
    EXPECT_ANY_THROW(sqltest::Exec(Name, u"UPDATE ho SET id = (SELECT hi.id FROM hi WHERE hi.id = ho.id + 1)"));
    ExpectSqlitesRowsFor(tables, false);
    run("after the failures");
    if (GetParam()) {
        Db->StartTransaction();
        EXPECT_NO_THROW(sqltest::Exec(Name, u"UPDATE hi SET f = f * 7 WHERE id < 1200"));
        EXPECT_NO_THROW(q.ExecSQL());
        Db->Rollback();
        ExpectSqlitesRowsFor(tables, false);
        run("after the rollback");
    }
}

// The kept lookup reads its key straight from the updated row's record
// where the key is a whole-number column of that row (or whole-number
// arithmetic on such columns), and leaves the other shapes to the row as
// the run reads it: NULL keys, keys of SMALLINT and LARGEINT (some beyond
// the inner column's range), an expression of the key, a DATE key, a second column of the row read beside the key, two
// lookups in one SET and a key the same SET changes. Each gives sqlite3's
// table; on a file database the straight reads answer most rows where they
// may, and none where they may not.
TEST_P(GatheredSubqueryKeys, AKeyReadFromTheUpdatedRowGivesSqlitesTables) {
    Both("CREATE TABLE ki (id INTEGER, f INTEGER, PRIMARY KEY (id))");
    Both("CREATE TABLE kd (d DATE, f INTEGER)");
    Both("CREATE UNIQUE INDEX kd_d ON kd (d)");
    Both("CREATE TABLE o (id INTEGER, k INTEGER, s SMALLINT, g LARGEINT, d DATE, f INTEGER, h INTEGER, "
         "PRIMARY KEY (id))");
    const auto num = [](bool Null, long long Value) { return Null ? std::string("NULL") : std::to_string(Value); };
    Db->StartTransaction();
    for (int i = 1; i <= 300; ++i) {
        if (i % 19 == 4) continue;  // keys the outer rows miss
        Both("INSERT INTO ki VALUES (" + std::to_string(i) + ", " + num(i % 23 == 0, i * 7 - 900) + ")");
    }
    for (int i = 1; i <= 28; i += 2)
        Both("INSERT INTO kd VALUES ('2024-02-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "', " +
             std::to_string(i * 11) + ")");
    for (int i = 1; i <= 400; ++i) {
        const int k = (i * 37) % 320 - 10;
        // g: inner keys, and keys beyond the inner column's 32 bits.
        const long long g = i % 17 == 0 ? (i % 2 ? 5000000000LL + i : -5000000000LL - i) : (i * 13) % 310;
        const int day = i % 28 + 1;
        Both("INSERT INTO o VALUES (" + std::to_string(i) + ", " + num(i % 11 == 0, k) + ", " +
             num(i % 13 == 0, (i * 7) % 330 - 15) + ", " + num(i % 29 == 0, g) + ", " +
             (i % 31 == 0 ? std::string("NULL")
                          : "'2024-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "'") +
             ", 0, " + std::to_string(i % 5) + ")");
    }
    Db->Commit();
    // The statement, and whether its lookup may read the key straight from the row.
    const struct {
        const char* Sql;
        bool Straight;
    } cases[] = {
        {"UPDATE o SET f = (SELECT ki.f + 7 FROM ki WHERE ki.id = o.k)", true},
        {"UPDATE o SET f = (SELECT ki.f * 2 FROM ki WHERE ki.id = o.s) WHERE id BETWEEN 30 AND 370", true},
        {"UPDATE o SET f = (SELECT ki.f - 1 FROM ki WHERE o.g = ki.id)", true},
        {"UPDATE o SET f = (SELECT ki.f + 1 FROM ki WHERE ki.id = o.k + 0)", true},
        {"UPDATE o SET f = (SELECT kd.f + 1 FROM kd WHERE kd.d = o.d)", false},
        {"UPDATE o SET f = (SELECT ki.f + o.h FROM ki WHERE ki.id = o.k)", false},
        {"UPDATE o SET f = (SELECT ki.f FROM ki WHERE ki.id = o.k), h = (SELECT ki.f * 3 FROM ki WHERE ki.id = o.s)",
         true},
        {"UPDATE o SET k = k + 1, f = (SELECT ki.f + 5 FROM ki WHERE ki.id = o.k) WHERE id > 100", true},
    };
    for (const auto& c : cases) {
        const std::uint64_t before = TCVXExprNodeSubquery::OuterRecordKeys;
        EXPECT_NO_THROW(Both(c.Sql)) << c.Sql;
        const std::uint64_t straight = TCVXExprNodeSubquery::OuterRecordKeys - before;
        // A MEMORY table keeps no stored form: its lookup answers few rows.
        if (!c.Straight)
            EXPECT_EQ(straight, 0u) << c.Sql;
        else if (GetParam())
            EXPECT_GT(straight, 150u) << c.Sql;
        ExpectSqlitesRowsFor({"SELECT id, k, s, g, f, h FROM o"}, false);
    }
}

// A prepared correlated SET whose lookup reads its key straight from the
// updated row, run again after the tables' definitions changed between
// runs: columns added to and dropped from the updated table (the key's
// place in its record moves), a column added to the inner table (prepared
// anew: the statement holds that table open), its unique index dropped, a
// plain one made, and a unique one made again.
// Each run gives sqlite3's table.
TEST_P(GatheredSubqueryKeys, AKeyReadFromTheUpdatedRowFollowsDefinitionChanges) {
    Both("CREATE TABLE kv (id INTEGER, f INTEGER)");
    Both("CREATE UNIQUE INDEX kv_id ON kv (id)");
    Both("CREATE TABLE o (id INTEGER, a INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))");
    Db->StartTransaction();
    for (int i = 1; i <= 250; ++i) {
        Both("INSERT INTO kv VALUES (" + std::to_string(i) + ", " + std::to_string(i * 3) + ")");
        Both("INSERT INTO o VALUES (" + std::to_string(i) + ", " + std::to_string(i % 7) + ", " +
             (i % 13 == 0 ? std::string("NULL") : std::to_string((i * 37) % 260)) + ", 0)");
    }
    Db->Commit();
    const std::string update = "UPDATE o SET f = (SELECT kv.f + 1 FROM kv WHERE kv.id = o.k)";
    TCVXQuery q;
    PrepareHere(q, update);
    const auto run = [&](const std::string& Step) {
        SCOPED_TRACE(Step);
        return RunPrepared(q, update, {"SELECT id, k, f FROM o"}, TCVXExprNodeSubquery::OuterRecordKeys);
    };
    const auto expectStraight = [&](std::uint64_t Straight, const std::string& Step) {
        if (GetParam()) EXPECT_GT(Straight, 150u) << Step;
    };
    expectStraight(run("first run"), "first run");
    sqltest::Exec(Name, u"ALTER TABLE o ADD (b INTEGER, c INTEGER)");
    Script += "ALTER TABLE o ADD COLUMN b INTEGER; ALTER TABLE o ADD COLUMN c INTEGER;\n";
    Both("UPDATE kv SET f = f - 5 WHERE id < 90");
    expectStraight(run("columns added to the updated table"), "columns added to the updated table");
    sqltest::Exec(Name, u"ALTER TABLE o DROP COLUMN a");
    Script += "ALTER TABLE o DROP COLUMN a;\n";
    Both("UPDATE o SET k = k + 1 WHERE id BETWEEN 20 AND 60");
    expectStraight(run("a column before the key dropped"), "a column before the key dropped");
    // The prepared statement keeps its inner table open: let go for the change, then prepared again.
    q.UnPrepare();
    sqltest::Exec(Name, u"ALTER TABLE kv ADD (y INTEGER)");
    Script += "ALTER TABLE kv ADD COLUMN y INTEGER;\n";
    q.Prepare();
    expectStraight(run("a column added to the inner table"), "a column added to the inner table");
    sqltest::Exec(Name, u"DROP INDEX kv.kv_id");
    Script += "DROP INDEX kv_id;\n";
    EXPECT_EQ(run("index dropped"), 0u);
    Both("CREATE INDEX kv_plain ON kv (id)");
    EXPECT_EQ(run("plain index"), 0u);
    Both("CREATE UNIQUE INDEX kv_id2 ON kv (id)");
    expectStraight(run("unique again"), "unique again");
}

// A prepared correlated SET whose lookup was made ready once runs again
// after each kind of change of its inner or its outer table's definitions,
// and each run leaves sqlite3's table. A change the kept tree must let go
// for (its table open) is made with the statement unprepared; the others
// are made under it, the lookup walking the definitions again. On a file
// the rows are found through the kept lookup wherever the inner table's
// unique index stands (a MEMORY table keeps no stored form to read).
TEST_P(GatheredSubqueryKeys, AKeptCorrelatedSetRunsAgainAfterEachKindOfDefinitionChange) {
    const auto fill = [&] {
        Both("CREATE TABLE kc (id INTEGER, g INTEGER, f INTEGER)");
        Both("CREATE UNIQUE INDEX kc_id ON kc (id)");
        Db->StartTransaction();
        for (int i = 1; i <= 120; ++i)
            Both("INSERT INTO kc VALUES (" + std::to_string(i) + ", " + std::to_string(i % 5) + ", " +
                 (i % 17 == 0 ? std::string("NULL") : std::to_string(i * 3)) + ")");
        Db->Commit();
    };
    fill();
    Both("CREATE TABLE o (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))");
    Db->StartTransaction();
    for (int i = 1; i <= 150; ++i)
        Both("INSERT INTO o VALUES (" + std::to_string(i) + ", " +
             (i % 11 == 0 ? std::string("NULL") : std::to_string((i * 37) % 130)) + ", 0)");
    Db->Commit();
    const std::string update = "UPDATE o SET f = (SELECT kc.f + 7 FROM kc WHERE kc.id = o.k)";
    TCVXQuery q;
    PrepareHere(q, update);
    (void)RunPrepared(q, update, {"SELECT id, k, f FROM o"}, TCVXExprNodeSubquery::StoredKeyLookUps);
    struct TChange {
        const char* Ours;
        const char* Theirs;  // nullptr: as Ours
        bool Unprepared;     // made while the statement lets go of its tables
        bool Unique;         // the inner table's unique index on id stands afterwards
    };
    const TChange changes[] = {
        {"CREATE INDEX kc_g ON kc (g)", nullptr, false, true},
        {"DROP INDEX kc.kc_g", "DROP INDEX kc_g", false, true},
        {"DROP INDEX kc.kc_id", "DROP INDEX kc_id", false, false},
        {"CREATE INDEX kc_plain ON kc (id)", nullptr, false, false},
        {"CREATE UNIQUE INDEX kc_id ON kc (id)", nullptr, false, true},
        {"ALTER TABLE kc RENAME COLUMN g TO h", nullptr, true, true},
        {"ALTER TABLE kc ADD (y INTEGER)", "ALTER TABLE kc ADD COLUMN y INTEGER", true, true},
        {"ALTER TABLE kc DROP COLUMN h", nullptr, true, true},
        {"CREATE INDEX o_k ON o (k)", nullptr, false, true},
        {"ALTER TABLE o ADD (z INTEGER)", "ALTER TABLE o ADD COLUMN z INTEGER", false, true},
        {"ALTER TABLE o RENAME COLUMN z TO w", nullptr, false, true},
        {"DROP INDEX o.o_k", "DROP INDEX o_k", false, true},
        {"DROP TABLE kc", nullptr, true, true},
    };
    for (const TChange& change : changes) {
        SCOPED_TRACE(change.Ours);
        if (change.Unprepared) q.UnPrepare();
        sqltest::Exec(Name, rtl::Utf8ToUtf16(change.Ours));
        Script += std::string(change.Theirs ? change.Theirs : change.Ours) + ";\n";
        // The inner table made again under its name, with other rows.
        if (std::string_view(change.Ours).starts_with("DROP TABLE")) {
            fill();
            Both("UPDATE kc SET f = f + 1000 WHERE id > 60");
        }
        if (change.Unprepared) q.Prepare();
        Both("UPDATE kc SET f = f - 1 WHERE id < 40");
        const std::uint64_t lookUps =
            RunPrepared(q, update, {"SELECT id, k, f FROM o"}, TCVXExprNodeSubquery::StoredKeyLookUps);
        if (!GetParam() || !change.Unique)
            EXPECT_EQ(lookUps, 0u);
        else
            EXPECT_GT(lookUps, 100u);
    }
}

// EXISTS tied by its whole condition to a column an ascending index leads
// with gathers the column's values by one search per distinct value, not by
// a read of every record. Beside it the ways that keep the read: a
// descending index, NULL keys, so many values (or so wide a span of them)
// that the searches could cost more, another part in the condition; a
// SMALLINT column, a two-column index, and a kept query run again after the
// inner table changed.
TEST_P(GatheredSubqueryKeys, ATiedExistsSearchesAnIndexOncePerValue) {
    Both("CREATE TABLE po (id INTEGER, k INTEGER)");
    const char* inners[] = {"qa", "qd", "qn", "qu", "qs", "qm", "qw"};
    for (const char* q : inners)
        Both(std::string("CREATE TABLE ") + q + " (id INTEGER, pk " + (q[1] == 's' ? "SMALLINT" : "INTEGER") +
             ", v INTEGER)");
    Both("CREATE INDEX qa_pk ON qa (pk)");
    Both("CREATE INDEX qd_pk ON qd (pk DESC)");
    Both("CREATE INDEX qn_pk ON qn (pk)");
    Both("CREATE INDEX qu_pk ON qu (pk)");
    Both("CREATE INDEX qs_pk ON qs (pk)");
    Both("CREATE INDEX qm_pkv ON qm (pk, v)");
    Both("CREATE INDEX qw_pk ON qw (pk)");
    Db->StartTransaction();
    std::string outer;
    for (int i = 1; i <= 300; ++i)
        outer += std::string(i > 1 ? ", (" : "(") + std::to_string(i) + ", " +
                 (i % 31 == 0 ? std::string("NULL") : std::to_string(i % 40 - 5)) + ")";
    Both("INSERT INTO po VALUES " + outer);
    for (const char* q : inners) {
        std::string rows;
        for (int i = 1; i <= 2000; ++i) {
            const int pk = q[1] == 'u'   ? i
                           : q[1] == 'w' ? (i % 3) * 1000000 - 1
                                         : (i * 7) % 20 - (i % 3 == 0 ? 2 : 0);
            rows += std::string(i > 1 ? ", (" : "(") + std::to_string(i) + ", " +
                    (q[1] == 'n' && i % 50 == 0 ? std::string("NULL") : std::to_string(pk)) + ", " + std::to_string(i % 9) +
                    ")";
        }
        Both(std::string("INSERT INTO ") + q + " VALUES " + rows);
    }
    Db->Commit();
    TCVXTable probe;
    TCVXTableData* const data = ProbeData(probe, u"qa");
    ASSERT_NE(data, nullptr);
    std::vector<std::string> queries;
    for (const char* q : inners) {
        const std::string t = q;
        for (const char* form : {"EXISTS", "NOT EXISTS"})
            queries.push_back("SELECT COUNT(*) FROM po WHERE " + std::string(form) + " (SELECT 1 FROM " + t + " WHERE " +
                              t + ".pk = po.k)");
        queries.push_back("SELECT po.id FROM po WHERE po.id < 60 AND EXISTS (SELECT * FROM " + t + " WHERE po.k = " + t +
                          ".pk)");
        queries.push_back("SELECT COUNT(*) FROM po WHERE EXISTS (SELECT 1 FROM " + t + " WHERE " + t + ".pk = po.k AND " + t +
                          ".v > 6)");
    }
    // The 22 values of qa's column, a few searches each: far fewer than its 2,000 records.
    const std::int64_t before = data->RecordReads;
    EXPECT_EQ(Ours(queries[1], false).size(), 1u);
    EXPECT_LE(data->RecordReads - before, 200);
    ExpectSqlitesRowsFor(queries, false);
    ExpectSqlitesRowsFor(queries, true);
    // A kept query run again over rows added and removed in between.
    TCVXQuery kept;
    PrepareHere(kept, queries[1]);
    for (const char* change : {"INSERT INTO qa VALUES (3001, 100, 0), (3002, -5, 0), (3003, 34, 1)",
                               "DELETE FROM qa WHERE pk = 12 OR pk = -2", "DELETE FROM qa WHERE pk < 40",
                               "INSERT INTO qa VALUES (3004, 0, 0)"}) {
        SCOPED_TRACE(change);
        Both(change);
        kept.Open();
        const std::vector<std::string> rows = sqltest::RowTexts(kept);
        kept.Close();
        std::vector<std::vector<std::string>> theirs;
        SqliteAnswers(Script + "SELECT '#';\n" + queries[1] + ";\n", theirs);
        ASSERT_EQ(theirs.size(), 1u);
        EXPECT_EQ(rows, theirs[0]);
    }
    probe.Close();
}

// EXISTS tied to a unique key of the inner table, under a range of the
// outer table's key that holds few of its rows: each outer row seeks its
// value in the inner key's index (one record read per row found) instead of
// a read of every inner record. Against sqlite3: EXISTS and NOT EXISTS, the
// tie either way round, other inner conditions, NULL keys on both sides,
// outer values beyond a SMALLINT key's range and fractions (which run the
// subquery for their row), empty ranges, a one-row range, wide ranges and
// shapes that gather as before (no unique index, a range no index serves, a
// DELETE over the inner table itself), ranges and shapes drawn at random, and
// a kept query whose range moves from few rows to all and back.
TEST_P(GatheredSubqueryKeys, FewOuterRowsSeekTheirExistsInTheInnerKey) {
    Both("CREATE TABLE eo (id INTEGER, k INTEGER, s SMALLINT, f FLOAT, PRIMARY KEY (id))");
    Both("CREATE TABLE ei (id INTEGER, n INTEGER, v INTEGER, nx INTEGER, PRIMARY KEY (id))");
    Both("CREATE TABLE es (id SMALLINT, v INTEGER)");
    Both("CREATE UNIQUE INDEX es_id ON es (id)");
    Both("CREATE TABLE ep (id INTEGER, v INTEGER)");
    Both("CREATE INDEX ep_id ON ep (id)");
    Db->StartTransaction();
    std::string rows[4];
    for (int i = 1; i <= 3000; ++i) {
        const auto add = [&](std::string& Rows, const std::string& Row) {
            Rows += (Rows.empty() ? "(" : ", (") + Row + ")";
        };
        // k: inner keys and keys no inner row has (ei lacks every seventh id), NULLs, beyond SMALLINT, negative.
        const std::string k = i % 23 == 0   ? "NULL"
                              : i % 29 == 0 ? std::to_string(i % 2 ? 40000 + i : -40000 - i)
                                            : std::to_string((i * 7919) % 3200 - 100);
        add(rows[0], std::to_string(i) + ", " + k + ", " + std::to_string((i * 13) % 3000 - 50) + ", " +
                         (i % 5 == 0 ? std::to_string(i % 700) + ".5" : std::to_string(i % 700) + ".0"));
        if (i % 7 != 0)
            add(rows[1], std::to_string(i) + ", " + (i % 3 == 0 ? std::string("NULL") : std::to_string(i % 4)) + ", " +
                             std::to_string(i % 9) + ", " + std::to_string(i + 1));
        if (i % 5 != 0 && i <= 2000) add(rows[2], std::to_string(i - 1000) + ", " + std::to_string(i % 9));
        add(rows[3], std::to_string(i % 1500) + ", " + std::to_string(i % 9));
        if (i % 500 == 0) {
            const char* tables[] = {"eo", "ei", "es", "ep"};
            for (int t = 0; t < 4; ++t) {
                if (!rows[t].empty()) Both(std::string("INSERT INTO ") + tables[t] + " VALUES " + rows[t]);
                rows[t].clear();
            }
        }
    }
    Db->Commit();
    TCVXTable probe;
    TCVXTableData* const inner = ProbeData(probe, u"ei");
    ASSERT_NE(inner, nullptr);
    const std::string tied = "SELECT COUNT(*) FROM eo WHERE eo.id BETWEEN 100 AND 160 AND "
                             "EXISTS (SELECT 1 FROM ei WHERE ei.id = eo.k AND ei.n IS NULL)";
    // 61 outer rows, each one descent and a record at most: gathering would read all 2,572 inner records.
    std::uint64_t seeks = TCVXExprNodeSubquery::ExistsKeySeeks;
    std::int64_t reads = inner->RecordReads;
    EXPECT_EQ(Ours(tied, false).size(), 1u);
    EXPECT_LE(inner->RecordReads - reads, 61);
    EXPECT_GE(TCVXExprNodeSubquery::ExistsKeySeeks - seeks, 50u);
    // The whole table's rows are as many as the inner ones: the values are gathered.
    seeks = TCVXExprNodeSubquery::ExistsKeySeeks;
    EXPECT_EQ(Ours("SELECT COUNT(*) FROM eo WHERE eo.id > 0 AND EXISTS (SELECT 1 FROM ei WHERE ei.id = eo.k)", false).size(),
              1u);
    EXPECT_EQ(TCVXExprNodeSubquery::ExistsKeySeeks, seeks);

    std::vector<std::string> queries = {
        tied,
        "SELECT eo.id FROM eo WHERE eo.id BETWEEN 100 AND 160 AND NOT EXISTS (SELECT * FROM ei WHERE ei.id = eo.k)",
        "SELECT eo.id FROM eo WHERE eo.id >= 2950 AND EXISTS (SELECT ei.v FROM ei WHERE eo.k = ei.id AND ei.v > 3)",
        "SELECT eo.id, eo.k FROM eo WHERE eo.id < 80 AND EXISTS (SELECT 1 FROM es WHERE es.id = eo.k)",
        "SELECT eo.id FROM eo WHERE eo.id BETWEEN 1 AND 90 AND NOT EXISTS (SELECT 1 FROM es WHERE es.id = eo.s AND es.v <> 2)",
        "SELECT eo.id FROM eo WHERE eo.id BETWEEN 300 AND 340 AND EXISTS (SELECT 1 FROM es WHERE es.id = eo.f)",
        "SELECT eo.id FROM eo WHERE eo.id BETWEEN 300 AND 340 AND NOT EXISTS (SELECT 1 FROM ei WHERE ei.id = eo.f AND ei.n = 1)",
        "SELECT COUNT(*) FROM eo WHERE eo.id BETWEEN 500 AND 400 AND EXISTS (SELECT 1 FROM ei WHERE ei.id = eo.k)",
        "SELECT eo.id FROM eo WHERE eo.id = 77 AND EXISTS (SELECT 1 FROM ei WHERE ei.id = eo.k)",
        "SELECT eo.id FROM eo WHERE eo.id = 78 AND NOT EXISTS (SELECT 1 FROM ei WHERE ei.id = eo.k)",
        "SELECT COUNT(*) FROM eo WHERE eo.id BETWEEN 10 AND 2990 AND EXISTS (SELECT 1 FROM ei WHERE ei.id = eo.k AND ei.v < 5)",
        "SELECT eo.id FROM eo WHERE eo.id BETWEEN 100 AND 130 AND EXISTS (SELECT 1 FROM ep WHERE ep.id = eo.k AND ep.v = 1)",
        "SELECT eo.id FROM eo WHERE eo.id BETWEEN 100 AND 130 AND (eo.s < 0 OR EXISTS (SELECT 1 FROM ei WHERE ei.id = eo.k))",
        "SELECT eo.id FROM eo WHERE eo.s BETWEEN 10 AND 40 AND EXISTS (SELECT 1 FROM ei WHERE ei.id = eo.k)",
        "SELECT eo.id FROM eo WHERE eo.id BETWEEN 100 AND 130 AND EXISTS (SELECT 1 FROM ei WHERE ei.id = eo.k AND ei.v = eo.s)",
        "SELECT eo.id FROM eo WHERE eo.id BETWEEN 100 AND 130 AND EXISTS (SELECT 1 FROM ei WHERE ei.id = eo.k AND ei.nx = ei.id + 1 AND ei.v IN (1, 2, 3))",
        "SELECT y.id FROM ei y WHERE y.id BETWEEN 200 AND 260 AND EXISTS (SELECT 1 FROM ei x WHERE x.id = y.nx)",
    };
    // Drawn at random: a range of the outer key, the form, the tie and the inner table's other condition.
    std::mt19937 r(33341);
    const char* ties[] = {"eo.k", "eo.s", "eo.f"};
    const char* inners[] = {"ei", "es", "ep"};
    const char* conditions[] = {"", " AND {t}.v > 4", " AND {t}.v IS NULL", " AND ({t}.v = 1 OR {t}.v = 8)",
                                " AND {t}.v <> 0"};
    for (int q = 0; q < 40; ++q) {
        const int low = static_cast<int>(r() % 3100) - 50;
        const int width = static_cast<int>(r() % 5 == 0 ? r() % 3000 : r() % 120);
        const std::string t = inners[r() % 3];
        std::string condition = conditions[r() % 5];
        for (std::size_t at; (at = condition.find("{t}")) != std::string::npos;) condition.replace(at, 3, t);
        const std::string tie = ties[r() % 3];
        const std::string side = r() % 2 ? t + ".id = " + tie : tie + " = " + t + ".id";
        queries.push_back("SELECT eo.id FROM eo WHERE eo.id BETWEEN " + std::to_string(low) + " AND " +
                          std::to_string(low + width) + " AND " + (r() % 2 ? "NOT " : "") + "EXISTS (SELECT 1 FROM " + t +
                          " WHERE " + side + condition + ")");
    }
    ExpectSqlitesRowsFor(queries, false);
    ExpectSqlitesRowsFor(queries, true);

    // A kept query whose range holds few outer rows, then all of them, then few again, the inner rows changed between.
    TCVXQuery kept;
    PrepareHere(kept, "SELECT COUNT(*) FROM eo WHERE eo.id BETWEEN :p1 AND :p2 AND "
                      "EXISTS (SELECT 1 FROM ei WHERE ei.id = eo.k AND ei.n IS NULL)");
    const struct {
        int Low, High;
        bool Seeks;
        const char* Change;
    } runs[] = {{100, 160, true, nullptr},
                {1, 3000, false, nullptr},
                {100, 160, true, "UPDATE ei SET n = NULL WHERE id BETWEEN 1000 AND 1400"},
                {2000, 2100, true, "DELETE FROM ei WHERE n IS NULL AND v = 4"},
                {-5, 4000, false, "INSERT INTO ei VALUES (7, NULL, 0, 8), (14, NULL, 0, 15), (3100, NULL, 1, 3101)"},
                {1, 60, true, nullptr}};
    for (const auto& run : runs) {
        SCOPED_TRACE(std::to_string(run.Low) + " .. " + std::to_string(run.High));
        if (run.Change) Both(run.Change);
        kept.ParamByName(u"p1").SetValue(data::TVariant(run.Low));
        kept.ParamByName(u"p2").SetValue(data::TVariant(run.High));
        seeks = TCVXExprNodeSubquery::ExistsKeySeeks;
        kept.Open();
        const std::vector<std::string> ours = sqltest::RowTexts(kept);
        kept.Close();
        EXPECT_EQ(TCVXExprNodeSubquery::ExistsKeySeeks > seeks, run.Seeks);
        const std::string sql = "SELECT COUNT(*) FROM eo WHERE eo.id BETWEEN " + std::to_string(run.Low) + " AND " +
                                std::to_string(run.High) + " AND EXISTS (SELECT 1 FROM ei WHERE ei.id = eo.k AND ei.n IS NULL)";
        std::vector<std::vector<std::string>> theirs;
        SqliteAnswers(Script + "SELECT '#';\n" + sql + ";\n", theirs);
        ASSERT_EQ(theirs.size(), 1u);
        EXPECT_EQ(ours, theirs[0]);
    }
    // Statements that change rows gather the inner values as they stand when they begin.
    seeks = TCVXExprNodeSubquery::ExistsKeySeeks;
    Both("DELETE FROM eo WHERE eo.id BETWEEN 200 AND 260 AND EXISTS (SELECT 1 FROM ei WHERE ei.id = eo.k AND ei.v > 2)");
    Both("UPDATE eo SET s = 0 WHERE eo.id BETWEEN 500 AND 540 AND NOT EXISTS (SELECT 1 FROM ei WHERE ei.id = eo.k)");
    EXPECT_EQ(TCVXExprNodeSubquery::ExistsKeySeeks, seeks);
    ExpectSqlitesRowsFor({"SELECT id, k, s FROM eo WHERE id BETWEEN 150 AND 600"}, false);
    probe.Close();
}

INSTANTIATE_TEST_SUITE_P(MemoryAndFile, GatheredSubqueryKeys, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "File" : "Memory"; });


TEST(SubqueryKeys, ATiedExistsRunsOnceForAllOuterRows) {
    TMemoryEngine engine;
    std::string unused;
    FillSubqueryKeyTables(unused);
    TCVXQuery query;
    query.SetDatabaseName(u"MEMORY");
    // Both subqueries are tied to the outer row; only the first by a bare equality.
    TCVXLexer lexer(u"EXISTS (SELECT * FROM q WHERE q.pk = p.k AND q.v > 0) OR "
                    u"EXISTS (SELECT * FROM q WHERE q.pk = p.k + 100)",
                    nullptr, false);
    ASSERT_TRUE(lexer.GetNextCommand());
    TCVXExpression e;
    e.ParseForBooleanExpression(lexer, &query);
    sqltest::TIntegerFieldRecord record(u"k");
    e.AssignCursor(&record);
    auto& keyed = dynamic_cast<TCVXExprNodeSubquery&>(e.Root()->Child(0).Child(0));
    auto& perRow = dynamic_cast<TCVXExprNodeSubquery&>(e.Root()->Child(1).Child(0));
    // pk = 3i mod 17 over i = 1..40 without multiples of 7, v = i mod 6 (NULL at multiples of 5).
    const auto expected = [](int K) {
        for (int i = 1; i <= 40; ++i)
            if (i % 7 != 0 && (i * 3) % 17 == K && i % 5 != 0 && i % 6 > 0) return true;
        return false;
    };
    int misses = 0;
    for (int k = -1; k <= 18; ++k) {
        record.Number = k;
        EXPECT_EQ(e.GetResult(), expected(k)) << "k = " << k;
        misses += expected(k) ? 0 : 1;
    }
    record.IsNull = true;
    EXPECT_FALSE(e.GetResult());
    ++misses;
    EXPECT_EQ(keyed.RunCount(), 1);
    // OR asks the second only when the first is False; it runs every time it is asked.
    EXPECT_EQ(perRow.RunCount(), misses);
}

}  // namespace
}  // namespace dbengine
