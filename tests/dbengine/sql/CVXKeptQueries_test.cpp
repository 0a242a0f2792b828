// A prepared query is parsed at its first run and later runs build their
// operator trees from a copy of that parse. These tests run prepared queries
// many times with changing parameters (numbers, other types, NULL), with the
// rows, indexes and structure of their tables changed and failing runs in
// between, on a disk and on a MEMORY database, against the same queries
// parsed afresh for each run and against sqlite3; they hold one run's result
// open while the next runs, and they count the parses.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/sql/CVXGrouping.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/sql/CVXSQLProcessor.h"
#include "dbengine/sql/CVXSelect.h"
#include "dbengine/sql/CVXSetOperators.h"
#include "dbengine/sql/CVXSubquery.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using sqltest::TArg;
using V = std::vector<std::string>;

// A query's text and its parameters' names in order (a name may repeat).
struct TKeptQuery {
    std::string Sql;
    std::vector<std::string> Names;
    // The text sqlite3 runs (empty: Sql); parameters as ":name" there too.
    std::string Theirs;
};

// Single tables, joins, grouping, set operators, TOP, computed columns: the
// kinds of blocks a copy must carry whole.
const std::vector<TKeptQuery> kQueries = {
    {"SELECT id, qty FROM t WHERE id = :k", {"k"}},
    {"SELECT id, grp, qty FROM t WHERE grp = :g AND qty >= :q ORDER BY qty, id", {"g", "q"}},
    {"SELECT id, qty * :m + 1 AS v, qty - :m FROM t WHERE id BETWEEN :a AND :b", {"m", "a", "b"}},
    {"SELECT id FROM t WHERE grp IN (:a, :b, 3) OR qty < :q", {"a", "b", "q"}},
    {"SELECT grp, COUNT(*), SUM(qty), MIN(id), MAX(qty) FROM t WHERE id > :k GROUP BY grp HAVING COUNT(*) > :n",
     {"k", "n"}},
    {"SELECT DISTINCT grp FROM t WHERE qty <> :q", {"q"}},
    {"SELECT t.id, u.tag FROM t JOIN u ON u.tid = t.id AND u.w > :w WHERE t.grp = :g", {"w", "g"}},
    {"SELECT t.id, u.tag, u.w FROM t LEFT JOIN u ON u.tid = t.id AND u.w = :w WHERE t.id <= :k", {"w", "k"}},
    {"SELECT id FROM t WHERE grp = :g UNION SELECT tid FROM u WHERE w < :w", {"g", "w"}},
    {"SELECT TOP 3 id, qty FROM t WHERE qty > :q ORDER BY qty DESC, id", {"q"},
     "SELECT id, qty FROM t WHERE qty > :q ORDER BY qty DESC, id LIMIT 3"},
    {"SELECT id, CASE WHEN qty > :q THEN 'hi' ELSE 'lo' END FROM t WHERE grp <> :g", {"q", "g"}},
    {"SELECT COUNT(*), SUM(u.w) FROM t, u WHERE u.tid = t.id AND t.qty < :q", {"q"}},
    // Derived tables: parameters inside and outside them, the WHERE moved
    // into them, grouping, an outer join, nesting, a union and TOP below.
    {"SELECT g.id, g.q FROM (SELECT id, qty * :m AS q, grp FROM t) g WHERE g.grp = :g", {"m", "g"}},
    {"SELECT g.grp, g.n, g.s, u.tag FROM (SELECT grp, COUNT(*) AS n, SUM(qty) AS s FROM t WHERE qty > :q "
     "GROUP BY grp) g JOIN u ON u.tid = g.grp WHERE g.n >= :n",
     {"q", "n"}},
    {"SELECT u.tid, u.w, g.k FROM u LEFT JOIN (SELECT id AS k, qty FROM t WHERE qty < :q) g ON g.k = u.tid "
     "AND g.k <> :k",
     {"q", "k"}},
    {"SELECT x.id FROM (SELECT y.id FROM (SELECT id, grp FROM t WHERE grp <> :g) y UNION "
     "SELECT tid FROM u WHERE w = :w) x WHERE x.id > :k",
     {"g", "w", "k"}},
    {"SELECT g.id, g.qty FROM (SELECT TOP 3 id, qty FROM t WHERE qty > :q ORDER BY qty DESC, id) g", {"q"},
     "SELECT g.id, g.qty FROM (SELECT id, qty FROM t WHERE qty > :q ORDER BY qty DESC, id LIMIT 3) g"},
};
// The first of them.
constexpr std::size_t kFirstDerived = 12;

// Queries over one table filtered by comparisons of its columns with
// parameters and constants, joined by AND: their runs execute the tree
// built at the first run again. A derived table taken into its block, an
// alias, a star, a constant on the left and a text parameter.
const std::vector<TKeptQuery> kOneTableQueries = {
    {"SELECT id, qty FROM t WHERE id = :k", {"k"}},
    {"SELECT name, qty FROM t WHERE qty >= :a AND qty < :b AND grp <> :g", {"a", "b", "g"}},
    {"SELECT * FROM t WHERE grp = :g AND id > :k", {"g", "k"}},
    {"SELECT qty, id FROM t WHERE :k < id AND qty <= 30 AND name <> 'b'", {"k"}},
    {"SELECT id AS a, qty AS b, id FROM t WHERE id <= :k AND grp >= :g", {"k", "g"}},
    {"SELECT x.id, x.qty FROM (SELECT id, qty, grp FROM t) x WHERE x.id >= :k AND x.grp = :g", {"k", "g"}},
    {"SELECT t.qty, t.grp FROM t WHERE t.id = :k AND t.grp = :g", {"k", "g"}},
    // Computed columns: arithmetic with parameters and constants, also
    // through a derived table.
    {"SELECT id, qty * :m + 1 AS v, qty - id, id + 0.5 FROM t WHERE id <= :k", {"m", "k"}},
    {"SELECT g.id, g.q FROM (SELECT id, qty * 2 AS q, grp FROM t) g WHERE g.grp = :g AND g.id > :k", {"g", "k"}},
    // OR, IN and BETWEEN of parameters and constants.
    {"SELECT id, name FROM t WHERE qty = :q OR id = :k", {"q", "k"}},
    {"SELECT id, qty FROM t WHERE id IN (:a, :b, 3) AND grp NOT IN (:g, 7)", {"a", "b", "g"}},
    {"SELECT id FROM t WHERE (id BETWEEN :a AND :b OR qty NOT BETWEEN 15 AND :q) AND grp <> :g", {"a", "b", "q", "g"}},
    // IS [NOT] NULL beside them.
    {"SELECT id, name FROM t WHERE qty IS NULL OR (grp = :g AND name IS NOT NULL)", {"g"}},
    // MIN and MAX over the whole table, with and without a filter (the
    // indexes the changes make answer them from their ends).
    {"SELECT MIN(id), MAX(qty) FROM t WHERE grp = :g", {"g"}},
    {"SELECT MAX(id) AS hi, MIN(qty) FROM t WHERE id < :k AND qty > :q", {"k", "q"}},
    {"SELECT MAX(qty), MIN(grp), MAX(id) FROM t", {}},
};

// Queries over one table with subqueries: a subquery of one value for a
// key (with a parameter beside it, inside it, or both; none, one or several
// rows), IN of a subquery's rows, a subquery in a subquery, COUNT(*), and
// subqueries as shown columns, reading the row or not (a number and a
// text). Their runs execute the tree built at the first run again, each run
// running the subqueries anew. From kFirstSubqueryThatMayFail: a subquery
// of one value that may find no row or several (the dialect fails the run);
// from kFirstSubqueryNotKept: shapes that build their tree at every run (a
// subquery in a test of its own, or reading the row in the WHERE).
const std::vector<TKeptQuery> kSubqueryQueries = {
    {"SELECT id, qty FROM t WHERE id > (SELECT MAX(tid) FROM u) - :k", {"k"}},
    {"SELECT id FROM t WHERE qty >= (SELECT MIN(w) FROM u WHERE tid = :k) * 5", {"k"}},
    {"SELECT COUNT(*) FROM t WHERE grp IN (SELECT w FROM u WHERE tid BETWEEN :a AND :b)", {"a", "b"}},
    {"SELECT COUNT(*), MAX(qty) FROM t WHERE id NOT IN (SELECT tid FROM u WHERE w > :w AND tid IS NOT NULL) "
     "AND grp < :g",
     {"w", "g"}},
    {"SELECT id FROM t WHERE qty < (SELECT MAX(w) FROM u WHERE tid IN (SELECT id FROM t WHERE grp = :g)) * 10",
     {"g"}},
    {"SELECT id, (SELECT COUNT(*) FROM u WHERE u.tid = t.id) FROM t WHERE id BETWEEN :a AND :b", {"a", "b"}},
    {"SELECT id, (SELECT MAX(w) FROM u WHERE u.tid = t.id AND w < :w) + :w FROM t WHERE grp = :g", {"w", "g"}},
    {"SELECT id, (SELECT MAX(tag) FROM u WHERE u.tid = t.id), (SELECT MIN(w) FROM u) FROM t WHERE id < :k", {"k"}},
    {"SELECT COUNT(*) FROM t WHERE grp = :g", {"g"}},
    {"SELECT id, name FROM t WHERE id = (SELECT tid FROM u WHERE w = :w) OR grp = :g", {"w", "g"}},
    {"SELECT COUNT(*) FROM t WHERE grp = (SELECT w FROM u WHERE tid = :k AND w < 3)", {"k"}},
    {"SELECT id FROM t WHERE EXISTS (SELECT tid FROM u WHERE u.tid = t.id AND u.w > :w) AND id < :k", {"w", "k"}},
    {"SELECT id FROM t WHERE qty > (SELECT MIN(u.w) FROM u WHERE u.tid = t.grp) * :m", {"m"}},
    {"SELECT TOP 2 id, (SELECT COUNT(*) FROM u WHERE w > :w) FROM t ORDER BY id DESC", {"w"},
     "SELECT id, (SELECT COUNT(*) FROM u WHERE w > :w) FROM t ORDER BY id DESC LIMIT 2"},
};
constexpr std::size_t kFirstSubqueryThatMayFail = 9;
constexpr std::size_t kFirstSubqueryNotKept = 11;
// The shapes of kSubqueryQueries whose runs do not fail.
std::vector<TKeptQuery> SubqueryQueriesThatDoNotFail() {
    std::vector<TKeptQuery> queries(kSubqueryQueries.begin(), kSubqueryQueries.begin() + kFirstSubqueryThatMayFail);
    queries.insert(queries.end(), kSubqueryQueries.begin() + kFirstSubqueryNotKept, kSubqueryQueries.end());
    return queries;
}

// Joins of two tables by equal columns, the key given on either side, a
// LEFT join, a self join, a comma join, a key that repeats on one side, and
// filters on both tables: their runs execute the tree built at the first run
// again where the join reads its tables as built (the last one reads a sorted
// copy of its filtered table, and builds its tree at every run).
const std::vector<TKeptQuery> kJoinQueries = {
    {"SELECT t.id, t.qty, u.w FROM t JOIN u ON u.tid = t.id WHERE u.tid = :k", {"k"}},
    {"SELECT t.name, u.tag FROM t JOIN u ON u.tid = t.id WHERE t.id = :k", {"k"}},
    {"SELECT u.w, t.grp FROM u JOIN t ON t.id = u.tid WHERE t.id = :k AND u.w > :w", {"k", "w"}},
    {"SELECT t.id, u.tag, u.w FROM t LEFT JOIN u ON u.tid = t.id WHERE t.id = :k", {"k"}},
    {"SELECT t.id, u.tag FROM t LEFT JOIN u ON u.tid = t.id WHERE t.grp = :g", {"g"}},
    {"SELECT a.id, b.qty, a.qty - b.grp FROM t a JOIN t b ON b.id = a.id WHERE b.id = :k", {"k"}},
    {"SELECT t.qty, u.w * :m + 1 FROM t, u WHERE u.tid = t.id AND u.tid = :k", {"m", "k"}},
    {"SELECT t.id, u.w FROM t JOIN u ON u.tid = t.id WHERE t.grp = :g AND u.w < :w", {"g", "w"}},
    // A key computed from the driving row (kept once t has a unique index on id).
    {"SELECT u.tid, u.w, t.name FROM u JOIN t ON t.id = u.tid + 1 WHERE u.w <= :w", {"w"}},
};

// UNION, UNION ALL, INTERSECT and EXCEPT of two filtered tables: their runs
// execute the tree built at the first run again, an input read through a
// sorted copy of its rows too. Repeats within and across the inputs, a
// column pairing with another one, an input of the other table, a key
// filter, ranges and lists; the two inputs of one table.
const std::vector<TKeptQuery> kSetQueries = {
    {"SELECT id FROM t WHERE id = :k UNION SELECT id FROM t WHERE grp = :g", {"k", "g"}},
    {"SELECT grp FROM t WHERE qty > :q UNION ALL SELECT grp FROM t WHERE id <= :k", {"q", "k"}},
    {"SELECT id, grp FROM t WHERE qty < :q INTERSECT SELECT id, grp FROM t WHERE grp IN (:g, 2)", {"q", "g"}},
    {"SELECT grp FROM t WHERE id >= :k EXCEPT SELECT grp FROM t WHERE qty BETWEEN :a AND :b", {"k", "a", "b"}},
    {"SELECT tid, w FROM u WHERE w <> :w UNION SELECT id, grp FROM t WHERE qty >= :q", {"w", "q"}},
    {"SELECT name FROM t WHERE grp = :g UNION SELECT tag FROM u WHERE tid < :k", {"g", "k"}},
    {"SELECT qty FROM t WHERE id < :k EXCEPT SELECT w FROM u WHERE tid = :k", {"k"}},
};

// The first rows of one table in an order (TOP n, TOP n, m), filtered by
// comparisons with parameters and by IS [NOT] NULL, or by nothing: their
// runs execute the tree built at the first run again. An order the indexes
// made by the changes serve or not, DESC, texts, NULLs first and last, TOP 0,
// and ties in a column no index holds (only that column shown: any of the
// tied rows answers alike).
const std::vector<TKeptQuery> kTopQueries = {
    {"SELECT TOP 3 id, qty FROM t WHERE qty > :q ORDER BY qty DESC, id", {"q"},
     "SELECT id, qty FROM t WHERE qty > :q ORDER BY qty DESC, id LIMIT 3"},
    {"SELECT TOP 2 id FROM t ORDER BY id DESC", {}, "SELECT id FROM t ORDER BY id DESC LIMIT 2"},
    {"SELECT TOP 3 grp FROM t ORDER BY grp", {}, "SELECT grp FROM t ORDER BY grp LIMIT 3"},
    {"SELECT TOP 2 id, qty FROM t WHERE qty IS NOT NULL ORDER BY qty, id", {},
     "SELECT id, qty FROM t WHERE qty IS NOT NULL ORDER BY qty, id LIMIT 2"},
    {"SELECT TOP 3 id, grp FROM t WHERE grp IS NULL OR id > :k ORDER BY grp, id", {"k"},
     "SELECT id, grp FROM t WHERE grp IS NULL OR id > :k ORDER BY grp, id LIMIT 3"},
    {"SELECT TOP 3 qty, id FROM t WHERE id < :k ORDER BY qty DESC, id", {"k"},
     "SELECT qty, id FROM t WHERE id < :k ORDER BY qty DESC, id LIMIT 3"},
    {"SELECT TOP 0 id FROM t WHERE grp = :g ORDER BY id", {"g"}, "SELECT id FROM t WHERE grp = :g ORDER BY id LIMIT 0"},
    {"SELECT TOP 2, 2 id, name FROM t WHERE grp <> :g ORDER BY name DESC, id", {"g"},
     "SELECT id, name FROM t WHERE grp <> :g ORDER BY name DESC, id LIMIT 2 OFFSET 1"},
    {"SELECT TOP 4 name FROM t WHERE id BETWEEN :a AND :b ORDER BY name", {"a", "b"},
     "SELECT name FROM t WHERE id BETWEEN :a AND :b ORDER BY name LIMIT 4"},
};

// Changes between runs, applied to both engines (sqlite3's spelling where
// it differs): rows, indexes, columns, the table dropped and made again
// with its columns in another order.
struct TChange {
    std::string Ours, Theirs;
};
const std::vector<TChange> kChanges = {
    {"INSERT INTO t VALUES (20, 1, 15, 'p'), (21, 2, 25, 'q')", ""},
    {"UPDATE t SET qty = qty + 3 WHERE grp = 2", ""},
    {"DELETE FROM u WHERE w = 2", ""},
    {"CREATE INDEX t_grp ON t (grp)", ""},
    {"CREATE UNIQUE INDEX t_id ON t (id)", ""},
    {"INSERT INTO u VALUES (20, 7, 'z'), (3, 1, 'y')", ""},
    {"DROP INDEX t.t_grp", "DROP INDEX t_grp"},
    {"ALTER TABLE t ADD (extra INTEGER)", "ALTER TABLE t ADD COLUMN extra INTEGER"},
    {"DELETE FROM t WHERE id = 4", ""},
    {"CREATE INDEX u_tid ON u (tid)", ""},
    {"UPDATE t SET extra = id", ""},
    {"DROP TABLE t", ""},
    {"CREATE TABLE t (name VARCHAR(10), qty INTEGER, id INTEGER, grp INTEGER)", ""},
    {"INSERT INTO t VALUES ('a', 5, 1, 1), ('b', 12, 2, 2), ('c', NULL, 3, 2), ('d', 40, 5, 3), ('e', 8, 6, 1)", ""},
    {"CREATE INDEX t_qty ON t (qty)", ""},
    {"UPDATE t SET grp = NULL WHERE id = 6", ""},
};

// A run of a kept query in a table of cases: its parameters, a change run
// before it (or nullptr) and how many parses or builds it takes.
struct TCountedRun {
    const char* What;
    std::vector<TArg> Args;
    const char* Change;
    std::uint64_t Count;
};

const char* const kTables =
    "CREATE TABLE t (id INTEGER, grp INTEGER, qty INTEGER, name VARCHAR(10));"
    "CREATE TABLE u (tid INTEGER, w INTEGER, tag VARCHAR(10));"
    "INSERT INTO t VALUES (1, 1, 10, 'a'), (2, 1, 20, 'b'), (3, 2, 30, 'c'), (4, 2, NULL, 'd'), (5, 3, 50, 'e');"
    "INSERT INTO u VALUES (1, 1, 'x'), (1, 2, 'y'), (2, 3, 'x'), (4, 2, 'w'), (9, 5, 'v')";

class KeptQueries : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        Db = sqltest::OpenDatabase(GetParam() ? std::filesystem::path() : Dir / "kept.cvx");
        Name = Db->DatabaseName();
    }
    void TearDown() override {
        Prepared.clear();
        Db.reset();
        SetQueryStatementFactory(nullptr);
    }
    void Exec(const std::string& Sql) { sqltest::Exec(Name, rtl::Utf8ToUtf16(Sql)); }
    TCVXQuery& Prepare(const TKeptQuery& Q) { return sqltest::PrepareKept(Prepared, Name, Q.Sql); }
    static void Bind(TCVXQuery& q, const TKeptQuery& Q, const std::vector<TArg>& Args) {
        sqltest::BindArgs(q, Q.Names, Args);
    }
    // The rows (sorted unless the query orders them all) or the failure's message.
    static V Outcome(TCVXQuery& q, const TKeptQuery& Q) {
        V rows;
        const std::string error = sqltest::ErrorOf([&] {
            q.Open();
            rows = sqltest::RowTexts(q);
        });
        q.Close();
        if (!error.empty()) return {"error: " + error};
        if (Q.Sql.find("ORDER BY") == std::string::npos) std::sort(rows.begin(), rows.end());
        return rows;
    }
    // Runs the prepared query and the same query parsed afresh; both must
    // agree. Answers the prepared query's outcome; Builds, where given, gets
    // the trees the prepared query's run built.
    V RunBoth(TCVXQuery& Kept, const TKeptQuery& Q, const std::vector<TArg>& Args, std::uint64_t* Builds = nullptr,
              const std::string& What = {}) {
        Bind(Kept, Q, Args);
        const std::uint64_t before = TCVXSQLUnion::TreesBuilt;
        const V kept = Outcome(Kept, Q);
        if (Builds) *Builds = TCVXSQLUnion::TreesBuilt - before;
        TCVXQuery fresh;
        fresh.SetDatabaseName(Name);
        fresh.SetSQL(rtl::Utf8ToUtf16(Q.Sql));
        Bind(fresh, Q, Args);
        EXPECT_EQ(kept, Outcome(fresh, Q)) << What << ": " << Q.Sql;
        return kept;
    }

    // The query for sqlite3's script, its parameters written as literals,
    // after the line "#" that starts its answer.
    static std::string TheirQuery(const TKeptQuery& Q, const std::vector<TArg>& Args) {
        std::string sql = Q.Theirs.empty() ? Q.Sql : Q.Theirs;
        for (std::size_t i = 0; i < Args.size(); ++i) {
            const std::string name = ":" + Q.Names[i];
            for (std::size_t at; (at = sql.find(name)) != std::string::npos;) sql.replace(at, name.size(), Args[i].Literal());
        }
        return "SELECT '#';\n" + sql + ";\n";
    }
    // sqlite3's answers to the queries of Script, each as a set of rows, against Ours.
    static void ExpectSqlitesRows(const std::string& Script, const std::vector<V>& Ours) {
        std::vector<V> theirs;
        sqliteoracle::SqliteAnswers(Script, theirs);
        ASSERT_EQ(theirs.size(), Ours.size());
        for (std::size_t i = 0; i < Ours.size(); ++i) {
            V expected = theirs[i];
            V got = Ours[i];
            std::sort(expected.begin(), expected.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, expected) << "run " << i;
        }
    }

    // Runs of Queries drawn by Seed with numbers and NULLs, kChanges between
    // them: each against a fresh parse, and those sqlite3 can tell against
    // sqlite3's rows.
    // Rows: more rows for both engines first (nullptr: none).
    void GeneratedRuns(const std::vector<TKeptQuery>& Queries, std::uint32_t Seed, const char* Rows = nullptr);
    // Runs of Queries before, during and after a transaction that changes
    // both tables and is then rolled back (committed on a MEMORY database).
    void ChangesNotCommittedAndRolledBack(const std::vector<TKeptQuery>& Queries);

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"keptqueries"};
    std::unique_ptr<TCVXDatabase> Db;
    std::u16string Name;
    std::vector<std::unique_ptr<TCVXQuery>> Prepared;
};

// Whole-number parameters, rows and schema changed between runs: each run of
// every prepared query against a fresh parse, and every run whose rows
// sqlite3 can tell against sqlite3's (the dialect finds NULL fields with
// "= NULL" and compares texts without case, so NULL parameters and failing
// runs go to the fresh parse alone).
TEST_P(KeptQueries, GeneratedRunsMatchSqliteAndFreshQueries) {
    GeneratedRuns(kQueries, 20261214u + (GetParam() ? 1u : 0u));
}

// The same for queries that run their kept trees again.
TEST_P(KeptQueries, GeneratedOneTableRunsMatchSqliteAndFreshQueries) {
    GeneratedRuns(kOneTableQueries, 20261215u + (GetParam() ? 1u : 0u));
}

// The same for joins, with a row whose join column is NULL on each side.
TEST_P(KeptQueries, GeneratedJoinRunsMatchSqliteAndFreshQueries) {
    GeneratedRuns(kJoinQueries, 20261217u + (GetParam() ? 1u : 0u),
                  "INSERT INTO t VALUES (NULL, 2, 7, 'n'); INSERT INTO u VALUES (NULL, 4, 'm'), (5, NULL, 'k')");
}

// The same for queries with subqueries, with NULLs and repeated keys in the
// subqueries' table.
TEST_P(KeptQueries, GeneratedSubqueryRunsMatchSqliteAndFreshQueries) {
    GeneratedRuns(kSubqueryQueries, 20261219u + (GetParam() ? 1u : 0u),
                  "INSERT INTO u VALUES (NULL, 4, 'm'), (5, NULL, 'k'), (2, 3, 'x')");
}

// The same for TOP, with NULLs and ties in the sort columns.
TEST_P(KeptQueries, GeneratedTopRunsMatchSqliteAndFreshQueries) {
    GeneratedRuns(kTopQueries, 20261220u + (GetParam() ? 1u : 0u),
                  "INSERT INTO t VALUES (NULL, 2, 7, 'n'), (7, NULL, NULL, NULL), (6, 2, 30, 'c'), (8, NULL, 30, 'f')");
}

// The same for set operators, with NULLs and repeated rows in both tables.
TEST_P(KeptQueries, GeneratedSetOperatorRunsMatchSqliteAndFreshQueries) {
    GeneratedRuns(kSetQueries, 20261218u + (GetParam() ? 1u : 0u),
                  "INSERT INTO t VALUES (NULL, 2, 7, 'n'), (7, NULL, NULL, NULL), (6, 2, 30, 'c'); "
                  "INSERT INTO u VALUES (NULL, 4, 'm'), (5, NULL, 'k'), (2, 3, 'x')");
}

void KeptQueries::GeneratedRuns(const std::vector<TKeptQuery>& Queries, std::uint32_t Seed, const char* Rows) {
    Exec(kTables);
    std::string script = std::string(".nullvalue NULL\n") + kTables + ";\n";
    if (Rows) {
        Exec(Rows);
        script += std::string(Rows) + ";\n";
    }
    std::vector<TCVXQuery*> queries;
    for (const TKeptQuery& q : Queries) queries.push_back(&Prepare(q));
    std::mt19937 rng(Seed);
    std::vector<V> ours;
    std::size_t change = 0;
    for (int step = 0; step < 150; ++step) {
        if (step % 9 == 8 && change < kChanges.size()) {
            const TChange& c = kChanges[change++];
            Exec(c.Ours);
            script += (c.Theirs.empty() ? c.Ours : c.Theirs) + ";\n";
            continue;
        }
        const std::size_t which = rng() % Queries.size();
        const TKeptQuery& q = Queries[which];
        std::vector<TArg> args;
        for (std::size_t i = 0; i < q.Names.size(); ++i)
            args.push_back(rng() % 11 == 0 ? TArg::N() : TArg::I(std::uniform_int_distribution<int>(-1, 40)(rng)));
        const V rows = RunBoth(*queries[which], q, args);
        const bool comparable =
            std::none_of(args.begin(), args.end(), [](const TArg& a) { return a.Kind == TArg::Null; }) &&
            (rows.empty() || !rows[0].starts_with("error: "));
        if (!comparable) continue;
        script += TheirQuery(q, args);
        ours.push_back(rows);
    }
    ExpectSqlitesRows(script, ours);
}

// Parameters that change their type or turn NULL, and failing runs (a table
// or a column gone): each run as a fresh parse gives it.
TEST_P(KeptQueries, ParametersChangingTypeAndFailingRunsMatchFreshQueries) {
    Exec(kTables);
    const TKeptQuery byName{"SELECT id, name FROM t WHERE name = :n OR qty > :q ORDER BY id", {"n", "q"}};
    const TKeptQuery prefix{"SELECT id FROM t WHERE name LIKE :p AND id < :k ORDER BY id", {"p", "k"}};
    const TKeptQuery top{"SELECT TOP :n id FROM t ORDER BY qty, id", {"n"}};
    TCVXQuery& byNameQ = Prepare(byName);
    TCVXQuery& prefixQ = Prepare(prefix);
    TCVXQuery& topQ = Prepare(top);
    const std::vector<std::vector<TArg>> names = {
        {TArg::T("a"), TArg::I(25)},  {TArg::T("B"), TArg::I(40)},   {TArg::T("c"), TArg::F(29.5)},
        {TArg::N(), TArg::F(9.5)},    {TArg::I(3), TArg::N()},       {TArg::T(""), TArg::T("30")},
        {TArg::T("e"), TArg::I(100)}, {TArg::T("d"), TArg::D(10.0)}, {TArg::T("a"), TArg::I(0)},
    };
    for (const auto& args : names) RunBoth(byNameQ, byName, args);
    const std::vector<std::vector<TArg>> prefixes = {
        {TArg::T("a%"), TArg::I(9)}, {TArg::T("%"), TArg::I(4)}, {TArg::T("_"), TArg::I(9)},
        {TArg::T("c%"), TArg::N()},  {TArg::I(1), TArg::I(9)},   {TArg::T("b%"), TArg::I(9)},
    };
    for (const auto& args : prefixes) RunBoth(prefixQ, prefix, args);
    for (int n : {2, 2, 4, 0, 1, 1, 3}) RunBoth(topQ, top, {TArg::I(n)});
    const TKeptQuery& first = kQueries[1];
    TCVXQuery& firstQ = Prepare(first);
    for (const char* change : {"ALTER TABLE t ADD (more INTEGER)", "UPDATE t SET qty = id * 7", "DROP TABLE t",
                               "CREATE TABLE t (id INTEGER, qty INTEGER, grp INTEGER)",
                               "INSERT INTO t VALUES (1, 3, 1), (2, 4, 1)"}) {
        for (int g : {1, 2}) RunBoth(firstQ, first, {TArg::I(g), TArg::I(0)});
        Exec(change);
        RunBoth(firstQ, first, {TArg::I(1), TArg::I(2)});
        RunBoth(byNameQ, byName, {TArg::T("a"), TArg::I(1)});
    }
}

// Changes not committed yet show in the next runs of kept queries with
// derived tables, and are gone from them after a rollback (committed on a
// MEMORY database).
TEST_P(KeptQueries, DerivedTablesShowChangesNotCommittedAndTheirRollback) {
    ChangesNotCommittedAndRolledBack({kQueries.begin() + kFirstDerived, kQueries.end()});
}

// The same for queries that run their kept trees again.
TEST_P(KeptQueries, KeptTreesShowChangesNotCommittedAndTheirRollback) {
    ChangesNotCommittedAndRolledBack(kOneTableQueries);
}

void KeptQueries::ChangesNotCommittedAndRolledBack(const std::vector<TKeptQuery>& Queries) {
    Exec(kTables);
    const char* const change =
        "INSERT INTO t VALUES (7, 2, 33, 'g'), (8, 1, 3, 'h'); UPDATE t SET qty = qty + 5 WHERE grp = 1; "
        "DELETE FROM u WHERE tid = 2; INSERT INTO u VALUES (7, 1, 'n'), (8, 5, 'm')";
    std::string script = std::string(".nullvalue NULL\n") + kTables + ";\n";
    std::vector<V> ours;
    const auto runAll = [&](const std::vector<int>& Values) {
        for (std::size_t which = 0; which < Queries.size(); ++which) {
            const TKeptQuery& q = Queries[which];
            TCVXQuery& kept = *Prepared[which];
            for (int v : Values) {
                const std::vector<TArg> args(q.Names.size(), TArg::I(v));
                ours.push_back(RunBoth(kept, q, args));
                script += TheirQuery(q, args);
            }
        }
    };
    for (const TKeptQuery& q : Queries) Prepare(q);
    runAll({2, 12});
    Db->StartTransaction();
    Exec(change);
    script += std::string("BEGIN;\n") + change + ";\n";
    runAll({2, 12, 30});
    // A MEMORY database has no pages to drop its changes from: it keeps them.
    if (GetParam()) {
        Db->Commit();
        script += "COMMIT;\n";
    } else {
        Db->Rollback();
        script += "ROLLBACK;\n";
    }
    runAll({2, 30});
    ExpectSqlitesRows(script, ours);
}

// The same for joins.
TEST_P(KeptQueries, KeptJoinsShowChangesNotCommittedAndTheirRollback) {
    ChangesNotCommittedAndRolledBack(kJoinQueries);
}

// The same for set operators.
TEST_P(KeptQueries, KeptSetOperatorsShowChangesNotCommittedAndTheirRollback) {
    ChangesNotCommittedAndRolledBack(kSetQueries);
}

// The same for queries with subqueries, whose tables change too.
TEST_P(KeptQueries, SubqueriesShowChangesNotCommittedAndTheirRollback) {
    ChangesNotCommittedAndRolledBack(SubqueryQueriesThatDoNotFail());
}

// The same for TOP.
TEST_P(KeptQueries, KeptTopRowsShowChangesNotCommittedAndTheirRollback) {
    ChangesNotCommittedAndRolledBack(kTopQueries);
}

// While the caller still holds one run's result, the next run of the same
// prepared query gives its own rows, and the held result keeps its rows.
TEST_P(KeptQueries, AResultHeldOpenSharesNothingWithTheNextRun) {
    Exec(kTables);
    std::vector<const TKeptQuery*> queries;
    for (const std::size_t which : {std::size_t{0}, std::size_t{2}, std::size_t{4}, std::size_t{7}, std::size_t{8},
                                    kFirstDerived, kFirstDerived + 1, kFirstDerived + 3})
        queries.push_back(&kQueries[which]);
    for (const TKeptQuery& q : kOneTableQueries) queries.push_back(&q);
    for (const TKeptQuery& q : kJoinQueries) queries.push_back(&q);
    for (const TKeptQuery& q : kSetQueries) queries.push_back(&q);
    const std::vector<TKeptQuery> subqueries = SubqueryQueriesThatDoNotFail();
    for (const TKeptQuery& q : subqueries) queries.push_back(&q);
    for (const TKeptQuery& q : kTopQueries) queries.push_back(&q);
    for (const TKeptQuery* each : queries) {
        const TKeptQuery& q = *each;
        TCVXQuery& held = Prepare(q);
        const std::vector<TArg> first(q.Names.size(), TArg::I(1));
        const std::vector<TArg> second(q.Names.size(), TArg::I(5));
        const V rowsBefore = RunBoth(held, q, first);
        Bind(held, q, first);
        held.Open();
        V heldRows = sqltest::RowTexts(held);
        for (int run = 0; run < 3; ++run) {
            // The next runs go to the statement directly, the held result open.
            ICVXSQLStatement& statement = *held.StmtHandle();
            statement.ClearParams();
            for (std::size_t i = 0; i < q.Names.size(); ++i)
                statement.AddParam(rtl::Utf8ToUtf16(q.Names[i])).SetAsInt64(run == 1 ? 5 : 2 + run);
            std::unique_ptr<TCVXCursor> next = statement.Open();
            ASSERT_TRUE(next);
            TCVXQuery fresh;
            fresh.SetDatabaseName(Name);
            fresh.SetSQL(rtl::Utf8ToUtf16(q.Sql));
            Bind(fresh, q, std::vector<TArg>(q.Names.size(), TArg::I(run == 1 ? 5 : 2 + run)));
            fresh.Open();
            EXPECT_EQ(next->RecordCount(), fresh.RecordCount()) << q.Sql;
            fresh.Close();
            EXPECT_EQ(sqltest::RowTexts(held), heldRows) << q.Sql;
        }
        held.Close();
        RunBoth(held, q, second);
        EXPECT_EQ(RunBoth(held, q, first), rowsBefore) << q.Sql;
    }
}

// The first run parses the query; later runs with new numbers, and with the
// tables changed, do not. A parameter whose change the parse depends on, a
// failed run, a subquery and a statement that is not prepared parse again.
TEST_P(KeptQueries, RunsWithNewNumbersDoNotParse) {
    Exec(kTables);
    const TKeptQuery& q = kQueries[4];  // grouping, HAVING with a parameter
    const TCountedRun cases[] = {
        {"first run", {TArg::I(1), TArg::I(0)}, nullptr, 1},
        {"new numbers", {TArg::I(2), TArg::I(1)}, nullptr, 0},
        {"same numbers", {TArg::I(2), TArg::I(1)}, nullptr, 0},
        {"rows changed", {TArg::I(0), TArg::I(0)}, "INSERT INTO t VALUES (9, 3, 9, 'n')", 0},
        {"index made", {TArg::I(0), TArg::I(1)}, "CREATE INDEX t_grp ON t (grp)", 0},
        {"column added", {TArg::I(1), TArg::I(1)}, "ALTER TABLE t ADD (more INTEGER)", 0},
        {"float", {TArg::F(1.5), TArg::I(1)}, nullptr, 1},
        {"another float", {TArg::F(0.5), TArg::I(1)}, nullptr, 0},
        {"NULL", {TArg::N(), TArg::I(1)}, nullptr, 1},
        {"number after NULL", {TArg::I(3), TArg::I(0)}, nullptr, 1},
        {"table made anew", {TArg::I(0), TArg::I(0)}, "DROP TABLE t; CREATE TABLE t (grp INTEGER, id INTEGER, qty INTEGER)", 0},
        {"table gone: the run fails", {TArg::I(0), TArg::I(0)}, "DROP TABLE t", 0},
        {"after a failed run", {TArg::I(1), TArg::I(0)}, "CREATE TABLE t (id INTEGER, grp INTEGER, qty INTEGER)", 1},
        {"kept again", {TArg::I(2), TArg::I(0)}, nullptr, 0},
    };
    TCVXQuery& kept = Prepare(q);
    for (const TCountedRun& c : cases) {
        if (c.Change) Exec(c.Change);
        const std::uint64_t before = SQLCommandsParsed();
        RunBoth(kept, q, c.Args);
        // The fresh twin parses once itself.
        EXPECT_EQ(SQLCommandsParsed() - before - 1, c.Count) << c.What;
    }
    // A TOP count and a LIKE pattern shape the parse: a new one parses again.
    const TKeptQuery top{"SELECT TOP :n id FROM t ORDER BY id", {"n"}};
    const TKeptQuery like{"SELECT id FROM t WHERE name LIKE :p", {"p"}};
    Exec("ALTER TABLE t ADD (name VARCHAR(10))");
    TCVXQuery& topQ = Prepare(top);
    TCVXQuery& likeQ = Prepare(like);
    for (const auto& [n, parses] : std::vector<std::pair<int, std::uint64_t>>{{2, 1}, {2, 0}, {3, 1}}) {
        const std::uint64_t before = SQLCommandsParsed();
        RunBoth(topQ, top, {TArg::I(n)});
        EXPECT_EQ(SQLCommandsParsed() - before - 1, parses) << "TOP " << n;
    }
    for (const auto& [pattern, parses] : std::vector<std::pair<const char*, std::uint64_t>>{{"a%", 1}, {"a%", 0}, {"%a", 1}}) {
        const std::uint64_t before = SQLCommandsParsed();
        RunBoth(likeQ, like, {TArg::T(pattern)});
        EXPECT_EQ(SQLCommandsParsed() - before - 1, parses) << pattern;
    }
    // A derived table is kept with its block; a change the parse depends on
    // inside it (NULL, another type, a LIKE pattern) parses again.
    Exec("INSERT INTO t VALUES (1, 1, 5, 'a'), (2, 1, 6, 'b'), (3, 2, 7, 'c'), (5, 2, NULL, 'bb')");
    const TKeptQuery derived{"SELECT x.id, x.name FROM (SELECT id, name FROM t WHERE id > :k AND name LIKE :p) x "
                             "WHERE x.id < :b",
                             {"k", "p", "b"}};
    TCVXQuery& derivedQ = Prepare(derived);
    struct TDerivedRun {
        std::vector<TArg> Args;
        const char* Change;
        std::uint64_t Parses;
    } const derivedRuns[] = {
        {{TArg::I(0), TArg::T("%"), TArg::I(9)}, nullptr, 1},
        {{TArg::I(1), TArg::T("%"), TArg::I(8)}, nullptr, 0},
        {{TArg::I(2), TArg::T("%"), TArg::I(9)}, "UPDATE t SET name = 'b' WHERE id = 3", 0},
        {{TArg::I(0), TArg::T("%"), TArg::I(9)}, "CREATE INDEX t_id ON t (id)", 0},
        {{TArg::N(), TArg::T("%"), TArg::I(9)}, nullptr, 1},
        {{TArg::I(1), TArg::T("%"), TArg::I(9)}, nullptr, 1},
        {{TArg::F(1.5), TArg::T("%"), TArg::I(9)}, nullptr, 1},
        {{TArg::F(2.5), TArg::T("%"), TArg::I(9)}, nullptr, 0},
        {{TArg::F(2.5), TArg::T("b%"), TArg::I(9)}, nullptr, 1},
        {{TArg::F(0.5), TArg::T("b%"), TArg::I(4)}, "DROP INDEX t.t_id", 0},
    };
    for (const TDerivedRun& r : derivedRuns) {
        if (r.Change) Exec(r.Change);
        const std::uint64_t before = SQLCommandsParsed();
        RunBoth(derivedQ, derived, r.Args);
        EXPECT_EQ(SQLCommandsParsed() - before - 1, r.Parses) << derived.Sql;
    }
    // A subquery in an expression is kept with the query (each run parses
    // only the subquery's text, with the parameter's new value);
    // LASTAUTOINC (which opens its table while parsed) and a query that is
    // not prepared parse at every run.
    {
        const TKeptQuery sub{"SELECT id FROM t WHERE id IN (SELECT grp FROM t WHERE qty > :k)", {"k"}};
        TCVXQuery& subQ = Prepare(sub);
        for (int run = 0; run < 3; ++run) {
            const std::uint64_t before = SQLCommandsParsed();
            RunBoth(subQ, sub, {TArg::I(run)});
            EXPECT_EQ(SQLCommandsParsed() - before - 1, run == 0 ? 1u : 0u) << sub.Sql;
        }
    }
    {
        const TKeptQuery last{"SELECT id, LASTAUTOINC(t, id) FROM t WHERE id > :k", {"k"}};
        TCVXQuery& lastQ = Prepare(last);
        for (int run = 0; run < 3; ++run) {
            const std::uint64_t before = SQLCommandsParsed();
            RunBoth(lastQ, last, {TArg::I(run)});
            EXPECT_GE(SQLCommandsParsed() - before - 1, 1u) << last.Sql;
        }
    }
    for (int run = 0; run < 2; ++run) {
        const std::uint64_t before = SQLCommandsParsed();
        TCVXQuery plain;
        plain.SetDatabaseName(Name);
        plain.SetSQL(u"SELECT id FROM t WHERE id = 1");
        plain.Open();
        plain.Close();
        EXPECT_EQ(SQLCommandsParsed() - before, 1u);
    }
}

// A query over one stored table filtered by comparisons with parameters
// builds its operator tree at its first run and runs that tree again: with
// new numbers and changed rows nothing is built. Whatever changes the
// table's definitions (an index made or dropped, a column added, the table
// made anew), a parameter whose change the parse depends on and a failed
// run build a tree anew; so does every run on a MEMORY database, whose
// tables wait in no pool between runs.
TEST_P(KeptQueries, OneTableQueriesRunTheirTreeAgain) {
    Exec(kTables);
    const TKeptQuery q{"SELECT id, qty FROM t WHERE grp = :g AND id >= :k", {"g", "k"}};
    const TCountedRun cases[] = {
        {"first run", {TArg::I(1), TArg::I(0)}, nullptr, 1},
        {"new numbers", {TArg::I(2), TArg::I(3)}, nullptr, 0},
        {"same numbers", {TArg::I(2), TArg::I(3)}, nullptr, 0},
        {"rows changed", {TArg::I(3), TArg::I(0)}, "INSERT INTO t VALUES (9, 3, 9, 'n'); DELETE FROM t WHERE id = 5", 0},
        {"index made", {TArg::I(1), TArg::I(2)}, "CREATE INDEX t_grp ON t (grp)", 1},
        {"through the index", {TArg::I(2), TArg::I(0)}, nullptr, 0},
        {"rows changed again", {TArg::I(2), TArg::I(0)}, "UPDATE t SET grp = 2 WHERE id = 1", 0},
        {"index dropped", {TArg::I(2), TArg::I(1)}, "DROP INDEX t.t_grp", 1},
        {"column added", {TArg::I(1), TArg::I(1)}, "ALTER TABLE t ADD (more INTEGER)", 1},
        {"float", {TArg::F(1.5), TArg::I(1)}, nullptr, 1},
        {"number after a float", {TArg::I(1), TArg::I(0)}, nullptr, 1},
        {"NULL", {TArg::I(1), TArg::N()}, nullptr, 1},
        {"number after NULL", {TArg::I(2), TArg::I(0)}, nullptr, 1},
        {"kept again", {TArg::I(3), TArg::I(0)}, nullptr, 0},
        {"table made anew", {TArg::I(1), TArg::I(0)},
         "DROP TABLE t; CREATE TABLE t (grp INTEGER, id INTEGER, qty INTEGER); INSERT INTO t VALUES (1, 7, 70)", 1},
        {"table gone: the run fails", {TArg::I(1), TArg::I(0)}, "DROP TABLE t", 0},
        {"after a failed run", {TArg::I(1), TArg::I(0)}, "CREATE TABLE t (id INTEGER, grp INTEGER, qty INTEGER)", 1},
        {"kept once more", {TArg::I(2), TArg::I(0)}, "INSERT INTO t VALUES (4, 2, 40)", 0},
    };
    TCVXQuery& kept = Prepare(q);
    for (const TCountedRun& c : cases) {
        if (c.Change) Exec(c.Change);
        std::uint64_t builds = 0;
        const V rows = RunBoth(kept, q, c.Args, &builds, c.What);
        const bool failed = !rows.empty() && rows[0].starts_with("error: ");
        EXPECT_EQ(builds, GetParam() ? (failed ? 0u : 1u) : c.Count) << c.What;
    }
    // Every query of the one-table list builds its tree once in three runs.
    Exec("DROP TABLE t; DROP TABLE u");
    Exec(kTables);
    for (const TKeptQuery& one : kOneTableQueries) {
        TCVXQuery& again = Prepare(one);
        const std::uint64_t before = TCVXSQLUnion::TreesBuilt;
        for (int run = 1; run <= 3; ++run) {
            Bind(again, one, std::vector<TArg>(one.Names.size(), TArg::I(run)));
            (void)Outcome(again, one);
        }
        EXPECT_EQ(TCVXSQLUnion::TreesBuilt - before, GetParam() ? 3u : 1u) << one.Sql;
    }
}

// TOP n in an order over one table builds its tree at its first run and
// runs it again, read through the order's index or by a pass over the rows
// alike: new numbers and rows changed build nothing, an index made or
// dropped, a parameter of another type or NULL, and the run after a failed
// one build anew; so does every run on a MEMORY database. Each run against
// a fresh statement and sqlite3.
TEST_P(KeptQueries, TopRowsRunTheirTreeAgain) {
    Exec(kTables);
    std::string script = std::string(".nullvalue NULL\n") + kTables + ";\n";
    std::vector<V> ours;
    const TKeptQuery q{"SELECT TOP 2 id, qty FROM t WHERE grp <> :g ORDER BY qty DESC, id", {"g"},
                       "SELECT id, qty FROM t WHERE grp <> :g ORDER BY qty DESC, id LIMIT 2"};
    const TCountedRun cases[] = {
        {"first run: a pass over the rows", {TArg::I(1)}, nullptr, 1},
        {"new number", {TArg::I(2)}, nullptr, 0},
        {"rows changed", {TArg::I(3)}, "INSERT INTO t VALUES (9, 1, 90, 'n'); DELETE FROM t WHERE id = 5", 0},
        {"an index of the order made", {TArg::I(2)}, "CREATE INDEX t_qty ON t (qty DESC)", 1},
        {"through the index", {TArg::I(1)}, nullptr, 0},
        {"rows moved in the index", {TArg::I(1)}, "UPDATE t SET qty = 95 WHERE id = 1; UPDATE t SET qty = 1 WHERE id = 9", 0},
        {"ties at the last row", {TArg::I(3)}, "UPDATE t SET qty = 95 WHERE id = 3", 0},
        {"index dropped", {TArg::I(3)}, "DROP INDEX t.t_qty", 1},
        {"another index made", {TArg::I(2)}, "CREATE INDEX t_grp ON t (grp)", 1},
        {"kept over it", {TArg::I(1)}, nullptr, 0},
        {"float", {TArg::F(1.5)}, nullptr, 1},
        {"number after a float", {TArg::I(2)}, nullptr, 1},
        {"NULL", {TArg::N()}, nullptr, 1},
        {"number after NULL", {TArg::I(1)}, nullptr, 1},
        {"table gone: the run fails", {TArg::I(1)}, "DROP TABLE t", 0},
        {"after a failed run", {TArg::I(1)},
         "CREATE TABLE t (id INTEGER, grp INTEGER, qty INTEGER); INSERT INTO t VALUES (4, 2, 40), (5, 3, 40)", 1},
        {"kept once more", {TArg::I(3)}, "INSERT INTO t VALUES (6, 2, NULL)", 0},
    };
    TCVXQuery& kept = Prepare(q);
    for (const TCountedRun& c : cases) {
        if (c.Change) {
            Exec(c.Change);
            script += std::string(c.Change) == "DROP INDEX t.t_qty" ? std::string("DROP INDEX t_qty") : c.Change;
            script += ";\n";
        }
        std::uint64_t builds = 0;
        const V rows = RunBoth(kept, q, c.Args, &builds, c.What);
        const bool failed = !rows.empty() && rows[0].starts_with("error: ");
        EXPECT_EQ(builds, GetParam() ? (failed ? 0u : 1u) : c.Count) << c.What;
        if (failed || c.Args[0].Kind == TArg::Null) continue;
        script += TheirQuery(q, c.Args);
        ours.push_back(rows);
    }
    ExpectSqlitesRows(script, ours);
    // Every query of the TOP list builds its tree once in three runs, but
    // TOP 0, which reads no row, at every run.
    Exec("DROP TABLE t; DROP TABLE u");
    Exec(kTables);
    for (const TKeptQuery& one : kTopQueries) {
        TCVXQuery& again = Prepare(one);
        const std::uint64_t before = TCVXSQLUnion::TreesBuilt;
        for (int run = 1; run <= 3; ++run) {
            Bind(again, one, std::vector<TArg>(one.Names.size(), TArg::I(run)));
            (void)Outcome(again, one);
        }
        const bool none = one.Sql.starts_with("SELECT TOP 0 ");
        EXPECT_EQ(TCVXSQLUnion::TreesBuilt - before, GetParam() || none ? 3u : 1u) << one.Sql;
    }
}

// A query with subqueries builds its tree at its first run and runs it
// again, each run running its subqueries anew: the rows of the subqueries'
// table changed between runs show. A change of any table's definitions, a
// parameter of another type or NULL, a subquery of several rows (the run
// fails) and the run after it build anew; so does every run on a MEMORY
// database. Each run against a fresh statement.
TEST_P(KeptQueries, QueriesWithSubqueriesRunTheirTreeAgain) {
    Exec(kTables);
    const TKeptQuery bound{"SELECT id, qty FROM t WHERE id >= (SELECT MIN(tid) FROM u WHERE w >= :w) + :k",
                           {"w", "k"}};
    const TKeptQuery counted{"SELECT id, (SELECT COUNT(*) FROM u WHERE u.tid = t.id AND w > :w) FROM t WHERE id <= :k",
                             {"w", "k"}};
    const TCountedRun cases[] = {
        {"first run", {TArg::I(2), TArg::I(0)}, nullptr, 1},
        {"new numbers", {TArg::I(3), TArg::I(1)}, nullptr, 0},
        {"subquery's rows added", {TArg::I(3), TArg::I(1)}, "INSERT INTO u VALUES (3, 4, 'n'), (2, 6, 'o')", 0},
        {"subquery's rows changed", {TArg::I(3), TArg::I(1)}, "UPDATE u SET w = 9 WHERE tid = 1", 0},
        {"subquery's rows deleted", {TArg::I(3), TArg::I(1)}, "DELETE FROM u WHERE tid = 2", 0},
        {"subquery finds no row", {TArg::I(40), TArg::I(0)}, nullptr, 0},
        {"query's rows changed", {TArg::I(1), TArg::I(0)}, "INSERT INTO t VALUES (6, 3, 60, 'f')", 0},
        {"index on the subquery's table", {TArg::I(1), TArg::I(1)}, "CREATE INDEX u_tid ON u (tid)", 1},
        {"kept with it", {TArg::I(2), TArg::I(0)}, nullptr, 0},
        {"index dropped", {TArg::I(2), TArg::I(0)}, "DROP INDEX u.u_tid", 1},
        {"float", {TArg::F(1.5), TArg::I(0)}, nullptr, 1},
        {"number after a float", {TArg::I(1), TArg::I(0)}, nullptr, 1},
        {"NULL", {TArg::N(), TArg::I(0)}, nullptr, 1},
        {"number after NULL", {TArg::I(2), TArg::I(0)}, nullptr, 1},
        {"kept again", {TArg::I(3), TArg::I(2)}, nullptr, 0},
        {"subquery's table made anew with texts", {TArg::I(1), TArg::I(0)},
         "DROP TABLE u; CREATE TABLE u (tid VARCHAR(4), w INTEGER, tag VARCHAR(10)); "
         "INSERT INTO u VALUES ('2', 3, 'a'), ('4', 5, 'b')",
         1},
        {"kept over the texts", {TArg::I(4), TArg::I(0)}, nullptr, 0},
        {"subquery's table gone: the run fails", {TArg::I(1), TArg::I(0)}, "DROP TABLE u", 0},
        {"after a failed run", {TArg::I(1), TArg::I(0)}, "CREATE TABLE u (tid INTEGER, w INTEGER, tag VARCHAR(10))", 1},
        {"empty subquery's table", {TArg::I(1), TArg::I(0)}, nullptr, 0},
        {"kept once more", {TArg::I(2), TArg::I(0)}, "INSERT INTO u VALUES (1, 2, 'c'), (3, 2, 'd')", 0},
    };
    TCVXQuery& keptBound = Prepare(bound);
    TCVXQuery& keptCounted = Prepare(counted);
    for (const TCountedRun& c : cases) {
        if (c.Change) Exec(c.Change);
        for (const TKeptQuery* q : {&bound, &counted}) {
            TCVXQuery& query = q == &bound ? keptBound : keptCounted;
            std::uint64_t builds = 0;
            const V rows = RunBoth(query, *q, c.Args, &builds, c.What);
            const bool failed = !rows.empty() && rows[0].starts_with("error: ");
            EXPECT_EQ(builds, GetParam() ? (failed ? 0u : 1u) : c.Count) << c.What << ": " << q->Sql;
        }
    }
    // A subquery of one value that finds several rows or none fails the
    // run; the next good run builds anew and answers as a fresh statement does.
    Exec("DROP TABLE t; DROP TABLE u");
    Exec(kTables);
    const TKeptQuery several{"SELECT id FROM t WHERE id = (SELECT tid FROM u WHERE w = :w)", {"w"}};
    TCVXQuery& keptSeveral = Prepare(several);
    bool buildsAnew = true;
    for (const int w : {3, 2, 3, 5, 7, 3, 5}) {
        Bind(keptSeveral, several, {TArg::I(w)});
        const std::uint64_t before = TCVXSQLUnion::TreesBuilt;
        const V rows = Outcome(keptSeveral, several);
        EXPECT_EQ(TCVXSQLUnion::TreesBuilt - before, GetParam() || buildsAnew ? 1u : 0u) << w;
        const bool failed = rows.size() == 1 && rows[0].starts_with("error: ");
        EXPECT_EQ(failed, w == 2 || w == 7) << w;
        EXPECT_EQ(RunBoth(keptSeveral, several, {TArg::I(w)}), rows) << w;
        buildsAnew = failed;
    }
    // Every kept query with subqueries builds its tree once in three runs.
    for (std::size_t i = 0; i < kSubqueryQueries.size(); ++i) {
        const TKeptQuery& one = kSubqueryQueries[i];
        TCVXQuery& again = Prepare(one);
        const std::uint64_t before = TCVXSQLUnion::TreesBuilt;
        for (int run = 1; run <= 3; ++run) {
            Bind(again, one, std::vector<TArg>(one.Names.size(), TArg::I(run)));
            (void)Outcome(again, one);
        }
        const std::uint64_t builds = TCVXSQLUnion::TreesBuilt - before;
        if (i < kFirstSubqueryThatMayFail || i >= kFirstSubqueryNotKept)
            EXPECT_EQ(builds, GetParam() || i >= kFirstSubqueryNotKept ? 3u : 1u) << one.Sql;
    }
}

// A kept tree's correlated COUNT(*) over a table much larger than its runs
// read counts each enclosing row's key in the index at every run, as a
// fresh statement does: the runs of earlier runs do not add up to a walk
// of the whole table at each later run (on a disk database; each run
// against sqlite3).
TEST_P(KeptQueries, AKeptCorrelatedCountDoesNotWalkItsTableAtEachRun) {
    Exec(kTables);
    Exec("CREATE TABLE big (id INTEGER, k INTEGER); CREATE INDEX big_k ON big (k)");
    std::string script = std::string(".nullvalue NULL\n") + kTables + ";\nCREATE TABLE big (id INTEGER, k INTEGER);\n";
    Db->StartTransaction();
    for (int from = 1; from <= 3000; from += 500) {
        std::string rows;
        for (int i = from; i < from + 500; ++i)
            rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(i) + ", " + std::to_string(i % 7) + ")";
        Exec("INSERT INTO big VALUES " + rows);
        script += "INSERT INTO big VALUES " + rows + ";\n";
    }
    Db->Commit();
    const TKeptQuery q{"SELECT id, (SELECT COUNT(*) FROM big WHERE big.k = t.grp) FROM t WHERE id BETWEEN :a AND :b",
                       {"a", "b"}};
    TCVXQuery& kept = Prepare(q);
    std::vector<V> ours;
    std::uint64_t firstCounted = 0;
    for (int run = 0; run < 12; ++run) {
        const std::vector<TArg> args{TArg::I(1 + run % 3), TArg::I(3 + run % 3)};
        Bind(kept, q, args);
        const std::uint64_t before = TCVXExprNodeSubquery::CountedKeyRuns;
        const V rows = Outcome(kept, q);
        // Each run of three enclosing rows counts as the first one did.
        const std::uint64_t counted = TCVXExprNodeSubquery::CountedKeyRuns - before;
        if (run == 0) firstCounted = counted;
        if (!GetParam()) EXPECT_EQ(counted, std::max<std::uint64_t>(firstCounted, 1)) << "run " << run;
        EXPECT_EQ(RunBoth(kept, q, args), rows) << "run " << run;
        ours.push_back(rows);
        script += TheirQuery(q, args);
    }
    ExpectSqlitesRows(script, ours);
}

// A join of two tables by equal columns builds its tree at its first run and
// runs it again, the key given on either side: with new numbers, changed rows
// and a key that repeats, nothing is built. What changes a table's
// definitions, a parameter of another type or NULL, and a failed run (a
// division by zero at the row the key finds) build anew; a LEFT join keeps
// its rows without partners. On a MEMORY database every run builds.
TEST_P(KeptQueries, KeptJoinsRunTheirTreeAgain) {
    Exec(kTables);
    const TKeptQuery byRight{"SELECT t.id, t.name, u.w, 60 / u.w FROM t JOIN u ON u.tid = t.id WHERE u.tid = :k", {"k"}};
    const TKeptQuery byLeft{"SELECT t.id, u.tag FROM t LEFT JOIN u ON u.tid = t.id WHERE t.id = :k", {"k"}};
    const TCountedRun cases[] = {
        {"first run", {TArg::I(1)}, nullptr, 1},
        {"new key", {TArg::I(2)}, nullptr, 0},
        {"no row", {TArg::I(7)}, nullptr, 0},
        {"a key of two rows", {TArg::I(1)}, nullptr, 0},
        {"rows changed", {TArg::I(4)}, "INSERT INTO u VALUES (4, 6, 'q'); UPDATE t SET name = 'z' WHERE id = 4", 0},
        // Read through its index on the key, u is not read as built: every
        // run builds (the fallback beside the kept join).
        {"index made", {TArg::I(4)}, "CREATE INDEX u_tid ON u (tid)", 1},
        {"through the index", {TArg::I(1)}, nullptr, 1},
        {"index dropped", {TArg::I(1)}, "DROP INDEX u.u_tid", 1},
        {"kept without it", {TArg::I(2)}, nullptr, 0},
        {"column added", {TArg::I(2)}, "ALTER TABLE t ADD (more INTEGER)", 1},
        {"float", {TArg::F(2.0)}, nullptr, 1},
        {"number after a float", {TArg::I(1)}, nullptr, 1},
        {"NULL", {TArg::N()}, nullptr, 1},
        {"number after NULL", {TArg::I(2)}, nullptr, 1},
        {"kept again", {TArg::I(4)}, nullptr, 0},
        {"a division by zero fails the run", {TArg::I(3)}, "INSERT INTO t VALUES (3, 2, 1, 'c', NULL); INSERT INTO u VALUES (3, 0, 'o')", 0},
        {"after a failed run", {TArg::I(1)}, nullptr, 1},
        {"kept once more", {TArg::I(2)}, nullptr, 0},
        {"table made anew", {TArg::I(1)},
         "DROP TABLE u; CREATE TABLE u (tag VARCHAR(10), tid INTEGER, w INTEGER); INSERT INTO u VALUES ('r', 1, 4)", 1},
        {"table gone: the run fails", {TArg::I(1)}, "DROP TABLE u", 0},
        {"after the table is back", {TArg::I(1)}, "CREATE TABLE u (tid INTEGER, w INTEGER, tag VARCHAR(10))", 1},
        {"kept at last", {TArg::I(1)}, "INSERT INTO u VALUES (1, 3, 's')", 0},
    };
    TCVXQuery& kept = Prepare(byRight);
    TCVXQuery& left = Prepare(byLeft);
    for (const TCountedRun& c : cases) {
        if (c.Change) Exec(c.Change);
        for (const TKeptQuery* q : {&byRight, &byLeft}) {
            TCVXQuery& query = q == &byRight ? kept : left;
            std::uint64_t builds = 0;
            const V rows = RunBoth(query, *q, c.Args, &builds, c.What);
            const bool failed = !rows.empty() && rows[0].starts_with("error: ");
            // The LEFT join's own failures follow its table u alone.
            if (q == &byRight && GetParam() && failed)
                EXPECT_LE(builds, 1u) << c.What;
            else if (q == &byRight)
                EXPECT_EQ(builds, GetParam() ? 1u : c.Count) << c.What;
        }
    }
    // The LEFT join keeps its tree too: three runs, one build.
    const std::uint64_t before = TCVXSQLUnion::TreesBuilt;
    for (int k : {1, 2, 5}) {
        Bind(left, byLeft, {TArg::I(k)});
        const V rows = Outcome(left, byLeft);
        EXPECT_FALSE(rows.empty()) << k;
    }
    EXPECT_EQ(TCVXSQLUnion::TreesBuilt - before, GetParam() ? 3u : 0u);
}

// A kept join by a unique key (the key given on the inner table, on the
// driving one, and a LEFT join) finds each table's view by one descent of
// its index, and its run that reads a table by the index of the join's key
// lends the table on still read by it: the next run reads it so without
// switching to the index again (on a disk database). Rows moved in that
// index by their key, rows deleted and added, the index dropped and made
// again, a column added, a parameter of another type, a failed run, a held
// result and a rolled back transaction: each run gives a fresh parse's rows.
TEST_P(KeptQueries, KeptJoinsByAUniqueKeyKeepTheirTablesOrder) {
    Exec(kTables);
    Exec("CREATE UNIQUE INDEX t_id ON t (id); DELETE FROM u WHERE tid = 1; CREATE UNIQUE INDEX u_tid ON u (tid)");
    const TKeptQuery keyInner{"SELECT t.id, t.name, u.w, 60 / u.w FROM t JOIN u ON u.tid = t.id WHERE u.tid = :k", {"k"}};
    const TKeptQuery keyDriving{"SELECT t.qty, u.tag FROM t JOIN u ON u.tid = t.id WHERE t.id = :k", {"k"}};
    const TKeptQuery keyLeft{"SELECT t.id, u.tag FROM t LEFT JOIN u ON u.tid = t.id WHERE t.id = :k", {"k"}};
    const TKeptQuery* const queries[] = {&keyInner, &keyDriving, &keyLeft};
    struct TOrderedRun {
        const char* What;
        std::vector<TArg> Args;
        const char* Change;
        // By the three queries together (on a disk database): trees built,
        // views found by a descent, and tables found read by their order's
        // index (the inner table of the first query alone is read so).
        std::uint64_t Builds, Keyed, Kept;
    };
    const TOrderedRun runs[] = {
        {"first run", {TArg::I(2)}, nullptr, 3, 3, 0},
        {"new key", {TArg::I(4)}, nullptr, 0, 3, 1},
        {"no row", {TArg::I(7)}, nullptr, 0, 3, 1},
        {"a key moved in the index", {TArg::I(8)}, "UPDATE u SET tid = 8 WHERE tid = 2; UPDATE t SET id = 8 WHERE id = 2", 0, 3, 1},
        {"its old key", {TArg::I(2)}, nullptr, 0, 3, 1},
        {"rows deleted", {TArg::I(4)}, "DELETE FROM u WHERE tid = 4", 0, 3, 1},
        {"rows added", {TArg::I(6)}, "INSERT INTO t VALUES (6, 1, 60, 'f'); INSERT INTO u VALUES (6, 3, 'g'), (0, 1, 'h')", 0, 3, 1},
        // The key on u without a unique index: the first query reads t by
        // its index instead, and keeps that.
        {"index dropped", {TArg::I(6)}, "DROP INDEX u.u_tid", 3, 2, 0},
        {"without it", {TArg::I(9)}, nullptr, 0, 2, 1},
        {"index made again", {TArg::I(9)}, "CREATE UNIQUE INDEX u_tid ON u (tid)", 3, 3, 0},
        {"read by it again", {TArg::I(6)}, nullptr, 0, 3, 1},
        {"column added", {TArg::I(5)}, "ALTER TABLE u ADD (more INTEGER)", 3, 3, 0},
        {"a float", {TArg::F(6.0)}, nullptr, 3, 0, 0},
        {"NULL", {TArg::N()}, nullptr, 3, 0, 0},
        {"a number again", {TArg::I(6)}, nullptr, 3, 3, 0},
        {"kept again", {TArg::I(8)}, nullptr, 0, 3, 1},
        {"a division by zero fails a run", {TArg::I(3)}, "INSERT INTO u (tid, w, tag) VALUES (3, 0, 'o')", 0, 3, 1},
        {"after the failed run", {TArg::I(6)}, nullptr, 1, 3, 0},
    };
    std::vector<TCVXQuery*> kept;
    for (const TKeptQuery* q : queries) kept.push_back(&Prepare(*q));
    for (const TOrderedRun& r : runs) {
        if (r.Change) Exec(r.Change);
        const std::uint64_t builds = TCVXSQLUnion::TreesBuilt, keyed = TCVXAOTable::KeyedViews,
                            orders = TCVXAOTable::OrdersKept;
        std::vector<V> rows;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            Bind(*kept[i], *queries[i], r.Args);
            rows.push_back(Outcome(*kept[i], *queries[i]));
        }
        if (!GetParam()) {
            EXPECT_EQ(TCVXSQLUnion::TreesBuilt - builds, r.Builds) << r.What;
            EXPECT_EQ(TCVXAOTable::KeyedViews - keyed, r.Keyed) << r.What;
            EXPECT_EQ(TCVXAOTable::OrdersKept - orders, r.Kept) << r.What;
        }
        for (std::size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(rows[i], RunBoth(*kept[i], *queries[i], r.Args)) << r.What << ": " << queries[i]->Sql;
    }
    // A result held open keeps its rows while later runs read the tables.
    TCVXQuery& q = *kept[0];
    Bind(q, keyInner, {TArg::I(8)});
    q.Open();
    const V held = sqltest::RowTexts(q);
    for (int k : {6, 5, 8}) {
        RunBoth(*kept[1], keyDriving, {TArg::I(k)});
        EXPECT_EQ(sqltest::RowTexts(q), held) << k;
    }
    q.Close();
    // Changes not committed show, rows moved in the index among them; after
    // a rollback they are gone (kept on a MEMORY database).
    const V before = RunBoth(q, keyInner, {TArg::I(8)});
    Db->StartTransaction();
    Exec("UPDATE u SET tid = 10 WHERE tid = 8; UPDATE t SET id = 10 WHERE id = 8; INSERT INTO u (tid, w, tag) VALUES (5, 2, 'n')");
    EXPECT_EQ(RunBoth(q, keyInner, {TArg::I(8)}), V{});
    EXPECT_EQ(RunBoth(q, keyInner, {TArg::I(10)}).size(), 1u);
    EXPECT_EQ(RunBoth(*kept[2], keyLeft, {TArg::I(5)}), V{"5|n"});
    if (GetParam()) {
        Db->Commit();
    } else {
        Db->Rollback();
        EXPECT_EQ(RunBoth(q, keyInner, {TArg::I(8)}), before);
        EXPECT_EQ(RunBoth(q, keyInner, {TArg::I(10)}), V{});
        EXPECT_EQ(RunBoth(*kept[2], keyLeft, {TArg::I(5)}), V{"5|NULL"});
    }
}

// A join that reads its inner table by a key computed from the driving row,
// through a unique index, builds its tree at its first run and runs it again
// with new numbers and changed rows; an index dropped or made, a column
// added, the table made anew, a parameter of another type or NULL, and a
// failed run build anew, as does a key the run could not seek in a unique
// index. A held result keeps its rows while later runs go, and changes not
// committed show, then go with their rollback (kept on a MEMORY database).
TEST_P(KeptQueries, KeptJoinsByAComputedKeyRunTheirTreeAgain) {
    Exec(kTables);
    Exec("DELETE FROM u WHERE tid = 1 AND w = 2; CREATE UNIQUE INDEX u_tid ON u (tid); CREATE UNIQUE INDEX t_id ON t (id)");
    const TKeptQuery keyed{"SELECT t.id, t.name, u.w, 60 / u.w FROM t JOIN u ON u.tid = t.grp + :d "
                           "WHERE t.id BETWEEN :a AND :b",
                           {"d", "a", "b"}};
    // Beside it: the driving table's key times a constant, and one that
    // divides (which the run does not seek by: its tree is built at every run).
    const TKeptQuery scaled{"SELECT u.tid, t.qty FROM u JOIN t ON t.id = u.tid * 2 - 1 WHERE u.w >= :w", {"w"}};
    const TKeptQuery divided{"SELECT t.id, u.tag FROM t JOIN u ON u.tid = t.qty / :d WHERE t.id <= :k", {"d", "k"}};
    struct TKeyedRun {
        const char* What;
        std::vector<TArg> Keyed, Scaled, Divided;
        const char* Change;
        // Trees the first query's run builds (on a disk database).
        std::uint64_t Builds;
    };
    const TKeyedRun runs[] = {
        {"first run", {TArg::I(0), TArg::I(1), TArg::I(5)}, {TArg::I(1)}, {TArg::I(10), TArg::I(5)}, nullptr, 1},
        {"new numbers", {TArg::I(1), TArg::I(2), TArg::I(4)}, {TArg::I(3)}, {TArg::I(20), TArg::I(3)}, nullptr, 0},
        {"no driving row", {TArg::I(0), TArg::I(9), TArg::I(12)}, {TArg::I(9)}, {TArg::I(5), TArg::I(0)}, nullptr, 0},
        {"no inner row", {TArg::I(30), TArg::I(1), TArg::I(5)}, {TArg::I(0)}, {TArg::I(1), TArg::I(9)}, nullptr, 0},
        {"rows added", {TArg::I(0), TArg::I(1), TArg::I(9)}, {TArg::I(0)}, {TArg::I(10), TArg::I(9)},
         "INSERT INTO t VALUES (6, 4, 60, 'f'), (7, 9, 70, 'g'); INSERT INTO u VALUES (3, 4, 'n'), (6, 3, 'o')", 0},
        {"rows updated", {TArg::I(0), TArg::I(1), TArg::I(9)}, {TArg::I(0)}, {TArg::I(10), TArg::I(9)},
         "UPDATE t SET grp = 2 WHERE id = 1; UPDATE u SET tid = 8 WHERE tid = 3; UPDATE u SET w = 6 WHERE tid = 2", 0},
        {"rows deleted", {TArg::I(1), TArg::I(1), TArg::I(9)}, {TArg::I(2)}, {TArg::I(10), TArg::I(9)},
         "DELETE FROM u WHERE tid = 4; DELETE FROM t WHERE id = 3", 0},
        {"inner index dropped", {TArg::I(0), TArg::I(1), TArg::I(9)}, {TArg::I(0)}, {TArg::I(10), TArg::I(9)},
         "DROP INDEX u.u_tid", 1},
        {"without it", {TArg::I(1), TArg::I(1), TArg::I(9)}, {TArg::I(1)}, {TArg::I(10), TArg::I(9)}, nullptr, 1},
        {"index made again", {TArg::I(1), TArg::I(1), TArg::I(9)}, {TArg::I(1)}, {TArg::I(10), TArg::I(9)},
         "CREATE UNIQUE INDEX u_tid ON u (tid)", 1},
        {"kept again", {TArg::I(0), TArg::I(2), TArg::I(7)}, {TArg::I(2)}, {TArg::I(30), TArg::I(7)}, nullptr, 0},
        {"another index", {TArg::I(0), TArg::I(1), TArg::I(7)}, {TArg::I(2)}, {TArg::I(30), TArg::I(7)},
         "CREATE INDEX t_grp ON t (grp)", 1},
        {"column added", {TArg::I(0), TArg::I(1), TArg::I(7)}, {TArg::I(2)}, {TArg::I(30), TArg::I(7)},
         "ALTER TABLE u ADD (more INTEGER)", 1},
        {"a float", {TArg::F(1.0), TArg::I(1), TArg::I(7)}, {TArg::F(2.0)}, {TArg::F(7.5), TArg::I(7)}, nullptr, 1},
        {"a float key", {TArg::F(0.5), TArg::I(1), TArg::I(7)}, {TArg::F(2.5)}, {TArg::F(2.5), TArg::I(7)}, nullptr, 1},
        {"NULL", {TArg::N(), TArg::I(1), TArg::I(7)}, {TArg::N()}, {TArg::N(), TArg::I(7)}, nullptr, 1},
        {"NULL bounds", {TArg::I(0), TArg::N(), TArg::I(7)}, {TArg::I(1)}, {TArg::I(10), TArg::N()}, nullptr, 1},
        {"numbers again", {TArg::I(0), TArg::I(1), TArg::I(7)}, {TArg::I(1)}, {TArg::I(10), TArg::I(7)}, nullptr, 1},
        {"kept once more", {TArg::I(1), TArg::I(1), TArg::I(7)}, {TArg::I(1)}, {TArg::I(20), TArg::I(7)}, nullptr, 0},
        {"a division by zero fails the run", {TArg::I(0), TArg::I(1), TArg::I(9)}, {TArg::I(0)},
         {TArg::I(0), TArg::I(9)}, "INSERT INTO u (tid, w, tag) VALUES (10, 0, 'z'); INSERT INTO t VALUES (8, 10, 1, 'h')", 0},
        {"after the failed run", {TArg::I(0), TArg::I(1), TArg::I(7)}, {TArg::I(1)}, {TArg::I(10), TArg::I(7)}, nullptr, 1},
        {"kept after it", {TArg::I(1), TArg::I(1), TArg::I(7)}, {TArg::I(1)}, {TArg::I(20), TArg::I(7)}, nullptr, 0},
        {"inner table made anew", {TArg::I(0), TArg::I(1), TArg::I(9)}, {TArg::I(1)}, {TArg::I(10), TArg::I(9)},
         "DROP TABLE u; CREATE TABLE u (tag VARCHAR(10), w INTEGER, tid INTEGER); CREATE UNIQUE INDEX u_tid ON u (tid); "
         "INSERT INTO u VALUES ('r', 4, 2), ('s', 5, 3), ('q', 2, 4)", 1},
        {"kept on the new table", {TArg::I(1), TArg::I(1), TArg::I(9)}, {TArg::I(2)}, {TArg::I(20), TArg::I(9)}, nullptr, 0},
        {"table gone: the run fails", {TArg::I(0), TArg::I(1), TArg::I(9)}, {TArg::I(1)}, {TArg::I(10), TArg::I(9)},
         "DROP TABLE u", 0},
        {"table back", {TArg::I(0), TArg::I(1), TArg::I(9)}, {TArg::I(1)}, {TArg::I(10), TArg::I(9)},
         "CREATE TABLE u (tid INTEGER, w INTEGER, tag VARCHAR(10)); CREATE UNIQUE INDEX u_tid ON u (tid); "
         "INSERT INTO u VALUES (2, 3, 'x'), (3, 1, 'y'), (4, 2, 'w')", 1},
        {"kept at last", {TArg::I(1), TArg::I(1), TArg::I(9)}, {TArg::I(1)}, {TArg::I(10), TArg::I(9)}, nullptr, 0},
    };
    TCVXQuery& keyedQ = Prepare(keyed);
    TCVXQuery& scaledQ = Prepare(scaled);
    TCVXQuery& dividedQ = Prepare(divided);
    std::string script = std::string(".nullvalue NULL\n") + kTables +
                         ";\nDELETE FROM u WHERE tid = 1 AND w = 2; CREATE UNIQUE INDEX u_tid ON u (tid);\n"
                         "CREATE UNIQUE INDEX t_id ON t (id);\n";
    std::vector<V> ours;
    const auto comparable = [](const std::vector<TArg>& Args, const V& Rows) {
        return std::none_of(Args.begin(), Args.end(), [](const TArg& a) { return a.Kind == TArg::Null; }) &&
               (Rows.empty() || !Rows[0].starts_with("error: "));
    };
    for (const TKeyedRun& r : runs) {
        if (r.Change) {
            Exec(r.Change);
            std::string theirs = r.Change;
            for (std::size_t at; (at = theirs.find("DROP INDEX u.")) != std::string::npos;) theirs.erase(at + 11, 2);
            for (std::size_t at; (at = theirs.find("ADD (more INTEGER)")) != std::string::npos;)
                theirs.replace(at, 18, "ADD COLUMN more INTEGER");
            script += theirs + ";\n";
        }
        std::uint64_t builds = 0;
        const V rows = RunBoth(keyedQ, keyed, r.Keyed, &builds, r.What);
        if (!GetParam()) EXPECT_EQ(builds, r.Builds) << r.What;
        if (comparable(r.Keyed, rows)) {
            script += TheirQuery(keyed, r.Keyed);
            ours.push_back(rows);
        }
        for (const auto& [q, query, args] : {std::tuple{&scaled, &scaledQ, &r.Scaled},
                                             std::tuple{&divided, &dividedQ, &r.Divided}}) {
            const V other = RunBoth(*query, *q, *args, nullptr, r.What);
            if (!comparable(*args, other)) continue;
            script += TheirQuery(*q, *args);
            ours.push_back(other);
        }
    }
    ExpectSqlitesRows(script, ours);
    // The kept join reads each driving row's inner row by the unique index.
    const std::uint64_t builds = TCVXSQLUnion::TreesBuilt, read = TCVXAOJoin::UniqueInnerRecordsReadByKey;
    EXPECT_EQ(RunBoth(keyedQ, keyed, {TArg::I(1), TArg::I(1), TArg::I(5)}),
              (V{"1|a|1|60", "2|b|3|20", "4|d|1|60", "5|e|2|30"}));
    if (!GetParam()) EXPECT_EQ(TCVXSQLUnion::TreesBuilt - builds, 1u);  // the fresh parse's
    EXPECT_EQ(TCVXAOJoin::UniqueInnerRecordsReadByKey - read, 8u);
    // A result held open keeps its rows while later runs read the tables.
    Bind(keyedQ, keyed, {TArg::I(0), TArg::I(1), TArg::I(9)});
    keyedQ.Open();
    const V held = sqltest::RowTexts(keyedQ);
    EXPECT_FALSE(held.empty());
    for (int d : {1, 0, 2}) {
        ICVXSQLStatement& statement = *keyedQ.StmtHandle();
        statement.ClearParams();
        statement.AddParam(u"d").SetAsInt64(d);
        statement.AddParam(u"a").SetAsInt64(2);
        statement.AddParam(u"b").SetAsInt64(9);
        std::unique_ptr<TCVXCursor> next = statement.Open();
        ASSERT_TRUE(next);
        TCVXQuery fresh;
        fresh.SetDatabaseName(Name);
        fresh.SetSQL(rtl::Utf8ToUtf16(keyed.Sql));
        Bind(fresh, keyed, {TArg::I(d), TArg::I(2), TArg::I(9)});
        fresh.Open();
        EXPECT_EQ(next->RecordCount(), fresh.RecordCount()) << d;
        fresh.Close();
        EXPECT_EQ(sqltest::RowTexts(keyedQ), held) << d;
    }
    keyedQ.Close();
    // Changes not committed show, keys moved in the index among them; after a
    // rollback they are gone (kept on a MEMORY database).
    const std::vector<TArg> all{TArg::I(0), TArg::I(1), TArg::I(9)};
    const V before = RunBoth(keyedQ, keyed, all);
    Db->StartTransaction();
    Exec("UPDATE u SET tid = 12 WHERE tid = 2; INSERT INTO u VALUES (11, 7, 'k'); UPDATE t SET grp = 11 WHERE id = 2");
    const V during = RunBoth(keyedQ, keyed, all);
    EXPECT_NE(during, before);
    if (GetParam()) {
        Db->Commit();
        EXPECT_EQ(RunBoth(keyedQ, keyed, all), during);
    } else {
        Db->Rollback();
        EXPECT_EQ(RunBoth(keyedQ, keyed, all), before);
    }
}

// A UNION, UNION ALL or EXCEPT of two filtered tables builds its tree at its
// first run and runs it again: with new numbers, an empty input, repeats
// and changed rows, nothing is built; an input read through a sorted copy
// of its rows is copied at every run. What changes a table's definitions, a
// parameter of another type or NULL, and a failed run (a table gone) build
// anew. On a MEMORY database every run builds. A kept input keyed by a
// unique index reads its one row without the set operator's order.
TEST_P(KeptQueries, KeptSetOperatorsRunTheirTreeAgain) {
    Exec(kTables);
    Exec("CREATE UNIQUE INDEX t_id ON t (id)");
    const TKeptQuery keyed{"SELECT id FROM t WHERE id = :k UNION SELECT id FROM t WHERE grp = :g", {"k", "g"}};
    const TKeptQuery all{"SELECT grp FROM t WHERE id >= :k UNION ALL SELECT grp FROM t WHERE grp = :g", {"k", "g"}};
    const TKeptQuery except{"SELECT id FROM t WHERE grp = :g EXCEPT SELECT id FROM t WHERE id < :k", {"g", "k"}};
    const TKeptQuery* const queries[] = {&keyed, &all, &except};
    struct TSetRun {
        const char* What;
        std::vector<TArg> Args;  // k, g
        const char* Change;
        std::uint64_t Builds;  // by the three queries (on a disk database)
        std::uint64_t Apart;   // inputs read through a sorted copy
        // Keyed inputs read in stored order, their one row standing for the
        // order (the key's unique index found it; a tree built at this run is
        // kept from its first run where its parameters allow).
        std::uint64_t Keyed;
    };
    const TSetRun runs[] = {
        {"first run", {TArg::I(3), TArg::I(1)}, nullptr, 3, 2, 1},
        {"new numbers", {TArg::I(1), TArg::I(2)}, nullptr, 0, 2, 1},
        {"the same row on both sides", {TArg::I(3), TArg::I(2)}, nullptr, 0, 2, 1},
        {"an empty side", {TArg::I(9), TArg::I(7)}, nullptr, 0, 2, 1},
        {"rows changed", {TArg::I(2), TArg::I(1)}, "INSERT INTO t VALUES (6, 1, 60, 'f'); UPDATE t SET grp = 1 WHERE id = 3", 0, 2, 1},
        {"a key moved", {TArg::I(8), TArg::I(1)}, "UPDATE t SET id = 8 WHERE id = 2", 0, 2, 1},
        {"index made", {TArg::I(8), TArg::I(2)}, "CREATE INDEX t_grp ON t (grp)", 3, 2, 1},
        {"kept with it", {TArg::I(1), TArg::I(3)}, nullptr, 0, 2, 1},
        {"index dropped", {TArg::I(1), TArg::I(3)}, "DROP INDEX t.t_grp", 3, 2, 1},
        {"column added", {TArg::I(5), TArg::I(2)}, "ALTER TABLE t ADD (more INTEGER)", 3, 2, 1},
        {"float", {TArg::F(5.0), TArg::I(2)}, nullptr, 3, 2, 0},
        {"NULL", {TArg::N(), TArg::I(2)}, nullptr, 3, 2, 0},
        {"a number again", {TArg::I(4), TArg::I(1)}, nullptr, 3, 2, 1},
        {"kept again", {TArg::I(6), TArg::I(2)}, nullptr, 0, 2, 1},
        {"table gone: the runs fail", {TArg::I(6), TArg::I(2)}, "DROP TABLE t", 0, 0, 0},
        {"after the table is back", {TArg::I(6), TArg::I(2)},
         "CREATE TABLE t (id INTEGER, grp INTEGER, qty INTEGER, name VARCHAR(10)); "
         "INSERT INTO t VALUES (6, 2, 1, 'a'), (2, 2, 2, 'b'), (7, 1, 3, 'c')", 3, 2, 0},
        // No index on id: the runs read by the one the first made.
        {"kept without an index on id", {TArg::I(7), TArg::I(1)}, nullptr, 0, 2, 0},
        {"rows changed", {TArg::I(9), TArg::I(1)},
         "INSERT INTO t VALUES (9, 1, 4, 'd'); UPDATE t SET id = 1 WHERE id = 7; DELETE FROM t WHERE id = 2", 0, 2, 0},
        {"the index made", {TArg::I(7), TArg::I(2)}, "CREATE UNIQUE INDEX t_id ON t (id)", 3, 2, 1},
        {"and after", {TArg::I(2), TArg::I(2)}, nullptr, 0, 2, 1},
    };
    std::vector<TCVXQuery*> kept;
    for (const TKeptQuery* q : queries) kept.push_back(&Prepare(*q));
    for (const TSetRun& r : runs) {
        if (r.Change) Exec(r.Change);
        const std::uint64_t builds = TCVXSQLUnion::TreesBuilt, apart = TCVXAOUnion::InputsSortedApart,
                            keyed = TCVXAOTable::OrdersLeftForKey;
        std::vector<V> rows;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const std::vector<TArg> args = queries[i] == &except ? std::vector<TArg>{r.Args[1], r.Args[0]} : r.Args;
            Bind(*kept[i], *queries[i], args);
            rows.push_back(Outcome(*kept[i], *queries[i]));
        }
        if (!GetParam()) {
            EXPECT_EQ(TCVXSQLUnion::TreesBuilt - builds, r.Builds) << r.What;
            EXPECT_EQ(TCVXAOUnion::InputsSortedApart - apart, r.Apart) << r.What;
            EXPECT_EQ(TCVXAOTable::OrdersLeftForKey - keyed, r.Keyed) << r.What;
        }
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const std::vector<TArg> args = queries[i] == &except ? std::vector<TArg>{r.Args[1], r.Args[0]} : r.Args;
            EXPECT_EQ(rows[i], RunBoth(*kept[i], *queries[i], args)) << r.What << ": " << queries[i]->Sql;
        }
    }
}

// Kept queries whose shown columns are not their stored ones (a name
// repeated, aliases, the columns in another order, computed ones): each run
// shows the names and rows of a fresh parse, also while the last run's
// result is still open; a run that does not build its tree (on disk) closes
// and reopens no dataset to show or take off a projection.
TEST_P(KeptQueries, KeptResultsShowTheirColumnsWithoutProjectingAgain) {
    Exec(kTables);
    const std::vector<TKeptQuery> queries = {
        {"SELECT t.id, u.tid, t.name AS who, u.tag AS name FROM t JOIN u ON u.tid = t.id WHERE u.tid = :k", {"k"}},
        {"SELECT u.w AS id, t.id, t.qty * 2 AS twice FROM t JOIN u ON u.tid = t.id WHERE t.id = :k", {"k"}},
        {"SELECT a.id, b.id, b.name FROM t a LEFT JOIN t b ON b.id = a.id WHERE a.id = :k", {"k"}},
        {"SELECT name AS id, id AS name, qty FROM t WHERE id = :k", {"k"}},
        {"SELECT qty, id, qty + id AS s, grp AS qty2 FROM t WHERE id >= :k", {"k"}},
    };
    const std::vector<TArg> keys = {TArg::I(1), TArg::I(2), TArg::I(9), TArg::I(4), TArg::N(), TArg::I(1), TArg::I(5)};
    const auto shown = [](TCVXQuery& Q) {
        V names;
        for (int f = 0; f < Q.FieldCount(); ++f) names.push_back(rtl::U8(Q.Fields()[f].FieldName()));
        return names;
    };
    for (const TKeptQuery& q : queries) {
        TCVXQuery& kept = Prepare(q);
        TCVXQuery fresh;
        fresh.SetDatabaseName(Name);
        fresh.SetSQL(rtl::Utf8ToUtf16(q.Sql));
        V heldRows;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            Bind(kept, q, {keys[i]});
            Bind(fresh, q, {keys[i]});
            // The third run starts while the second one's result is open
            // (the statement runs again beside it).
            std::unique_ptr<TCVXCursor> next;
            if (i == 2) {
                ICVXSQLStatement& statement = *kept.StmtHandle();
                statement.ClearParams();
                statement.AddParam(u"k").SetAsInt64(9);
                next = statement.Open();
                ASSERT_TRUE(next) << q.Sql;
                EXPECT_EQ(sqltest::RowTexts(kept), heldRows) << q.Sql;
                kept.Close();
            }
            const std::uint64_t builds = TCVXSQLUnion::TreesBuilt;
            const std::uint64_t projections = TCVXDataSet::ProjectionsApplied;
            kept.Open();
            const V rows = sqltest::RowTexts(kept);
            const bool built = TCVXSQLUnion::TreesBuilt != builds;
            if (!built) EXPECT_EQ(TCVXDataSet::ProjectionsApplied, projections) << q.Sql << " run " << i;
            // (The run beside a held result, and one with a NULL parameter
            // or after it, build anew.)
            if (i > 0 && i != 2 && !GetParam() && keys[i].Kind != TArg::Null && keys[i - 1].Kind != TArg::Null)
                EXPECT_FALSE(built) << q.Sql << " run " << i;
            const V names = shown(kept);
            if (i != 1) kept.Close();
            heldRows = rows;
            next.reset();
            fresh.Open();
            EXPECT_EQ(names, shown(fresh)) << q.Sql << " run " << i;
            EXPECT_EQ(rows, sqltest::RowTexts(fresh)) << q.Sql << " run " << i;
            fresh.Close();
        }
    }
}

// A kept tree runs again with its table node's filter object, bound anew to
// the new values: only a run that builds its tree makes one (every run on a
// MEMORY database). The rows are those of a fresh parse, also while an
// earlier result is held open and after the rows changed.
TEST_P(KeptQueries, KeptTreesRunWithTheFilterTheyMade) {
    Exec(kTables);
    const TKeptQuery q{"SELECT id, qty FROM t WHERE grp = :g AND id >= :k", {"g", "k"}};
    const TCountedRun cases[] = {
        {"first run", {TArg::I(1), TArg::I(0)}, nullptr, 1},
        {"new numbers", {TArg::I(2), TArg::I(3)}, nullptr, 0},
        {"back to the first", {TArg::I(1), TArg::I(0)}, nullptr, 0},
        {"rows changed", {TArg::I(3), TArg::I(0)}, "INSERT INTO t VALUES (9, 3, 9, 'n'); DELETE FROM t WHERE id = 5", 0},
        {"index made", {TArg::I(1), TArg::I(2)}, "CREATE INDEX t_grp ON t (grp)", 1},
        {"through the index", {TArg::I(2), TArg::I(0)}, nullptr, 0},
        {"NULL", {TArg::I(1), TArg::N()}, nullptr, 1},
        {"number after NULL", {TArg::I(2), TArg::I(0)}, nullptr, 1},
        {"kept again", {TArg::I(3), TArg::I(0)}, nullptr, 0},
    };
    TCVXQuery& kept = Prepare(q);
    TCVXQuery held;
    held.SetDatabaseName(Name);
    held.SetSQL(rtl::Utf8ToUtf16(q.Sql));
    Bind(held, q, {TArg::I(2), TArg::I(0)});
    held.Open();
    const V heldRows = sqltest::RowTexts(held);
    for (const TCountedRun& c : cases) {
        if (c.Change) Exec(c.Change);
        Bind(kept, q, c.Args);
        const std::uint64_t before = TCVXAOTable::FiltersMade;
        const V rows = Outcome(kept, q);
        EXPECT_EQ(TCVXAOTable::FiltersMade - before, GetParam() ? 1u : c.Count) << c.What;
        TCVXQuery fresh;
        fresh.SetDatabaseName(Name);
        fresh.SetSQL(rtl::Utf8ToUtf16(q.Sql));
        Bind(fresh, q, c.Args);
        EXPECT_EQ(rows, Outcome(fresh, q)) << c.What;
        if (!c.Change) EXPECT_EQ(sqltest::RowTexts(held), heldRows) << c.What;
    }
}

// A kept query of one key (WHERE id = :k, the constant on either side) finds
// its table's view by one descent of a unique index on that column alone,
// run after run, whatever became of the row: changed, deleted, put back,
// changed within a transaction and rolled back. A key the column cannot hold
// exactly (a float, a number past its range, NULL), a column of text, an
// index that is not unique or none at all leave the view to the search (on
// a MEMORY database every run does: its trees are not kept). The rows are
// those of a fresh parse, also while an earlier result is held open.
TEST_P(KeptQueries, KeyedLookupsFindTheirViewByOneDescent) {
    Exec(kTables);
    Exec("CREATE UNIQUE INDEX t_id ON t (id); CREATE UNIQUE INDEX t_name ON t (name)");
    const TKeptQuery byId{"SELECT id, qty, name FROM t WHERE id = :k", {"k"}};
    const TKeptQuery keyRight{"SELECT name, grp FROM t WHERE :k = id", {"k"}};
    const TKeptQuery byName{"SELECT id FROM t WHERE name = :n", {"n"}};
    const TKeptQuery byQty{"SELECT id FROM t WHERE qty = :k", {"k"}};
    // Its one row computed, or grouped into one (a group of no row too).
    const TKeptQuery computed{"SELECT id * 2 + qty, name FROM t WHERE id = :k", {"k"}};
    const TKeptQuery extremes{"SELECT MIN(qty), MAX(name) FROM t WHERE id = :k", {"k"}};
    struct TKeyedRun {
        const char* What;
        const TKeptQuery* Query;
        std::vector<TArg> Args;
        const char* Change;
        std::uint64_t Keyed;  // views found by a descent (on a disk database)
    };
    const TKeyedRun runs[] = {
        {"first run", &byId, {TArg::I(3)}, nullptr, 1},
        {"a row with a NULL", &byId, {TArg::I(4)}, nullptr, 1},
        {"no such key", &byId, {TArg::I(99)}, nullptr, 1},
        {"a negative key", &byId, {TArg::I(-1)}, nullptr, 1},
        {"key changed", &byId, {TArg::I(40)}, "UPDATE t SET id = 40 WHERE id = 4", 1},
        {"old key gone", &byId, {TArg::I(4)}, nullptr, 1},
        {"row deleted", &byId, {TArg::I(3)}, "DELETE FROM t WHERE id = 3", 1},
        {"row put back", &byId, {TArg::I(3)}, "INSERT INTO t VALUES (3, 9, 99, 'z')", 1},
        {"constant on the left", &keyRight, {TArg::I(3)}, nullptr, 1},
        {"constant on the left again", &keyRight, {TArg::I(5)}, nullptr, 1},
        {"a float key", &byId, {TArg::F(3.0)}, nullptr, 0},
        {"a float key that is no whole number", &byId, {TArg::F(2.5)}, nullptr, 0},
        {"NULL", &byId, {TArg::N()}, nullptr, 0},
        {"a number again", &byId, {TArg::I(1)}, nullptr, 1},
        {"a text column", &byName, {TArg::T("b")}, nullptr, 0},
        {"no index on the column", &byQty, {TArg::I(50)}, nullptr, 0},
        {"index dropped", &byId, {TArg::I(2)}, "DROP INDEX t.t_id", 0},
        {"index not unique", &byId, {TArg::I(2)}, "CREATE INDEX t_id2 ON t (id)", 0},
        {"unique index again", &byId, {TArg::I(5)}, "DROP INDEX t.t_id2; CREATE UNIQUE INDEX t_id ON t (id)", 1},
        {"column added", &byId, {TArg::I(5)}, "ALTER TABLE t ADD (more INTEGER)", 1},
        {"rows added", &byId, {TArg::I(12)}, "INSERT INTO t (id, grp, qty, name) VALUES (11, 1, 1, 'k'), (12, 2, 2, 'l')", 1},
        {"a computed column", &computed, {TArg::I(11)}, nullptr, 1},
        {"a computed column of no row", &computed, {TArg::I(13)}, nullptr, 1},
        {"a computed column of a changed row", &computed, {TArg::I(11)}, "UPDATE t SET qty = 7 WHERE id = 11", 1},
        {"extremes of one row", &extremes, {TArg::I(12)}, nullptr, 1},
        {"extremes of no row", &extremes, {TArg::I(13)}, nullptr, 1},
        {"extremes of a row added", &extremes, {TArg::I(13)}, "INSERT INTO t (id, grp, qty, name) VALUES (13, 3, 3, 'm')", 1},
    };
    std::map<const TKeptQuery*, TCVXQuery*> kept;
    for (const TKeptQuery* q : {&byId, &keyRight, &byName, &byQty, &computed, &extremes}) kept[q] = &Prepare(*q);
    for (const TKeyedRun& r : runs) {
        if (r.Change) Exec(r.Change);
        // The kept run's views alone: the fresh parse beside it is a one-off
        // query, which finds a plain keyed row its own way.
        TCVXQuery& q = *kept[r.Query];
        Bind(q, *r.Query, r.Args);
        const std::uint64_t before = TCVXAOTable::KeyedViews;
        const V rows = Outcome(q, *r.Query);
        EXPECT_EQ(TCVXAOTable::KeyedViews - before, GetParam() ? 0u : r.Keyed) << r.What;
        EXPECT_EQ(rows, RunBoth(q, *r.Query, r.Args)) << r.What;
    }
    // A key past the range of a 32-bit column, given as a 64-bit number;
    // then a 64-bit number the column holds.
    TCVXQuery& q = *kept[&byId];
    for (const long long key : {5000000000LL, -5000000000LL, 5LL}) {
        q.ParamByName(u"k").DataType = data::ftUnknown;
        q.ParamByName(u"k").SetAsLargeInt(key);
        const std::uint64_t before = TCVXAOTable::KeyedViews;
        q.Open();
        const V rows = sqltest::RowTexts(q);
        q.Close();
        EXPECT_EQ(TCVXAOTable::KeyedViews - before, GetParam() || key != 5 ? 0u : 1u) << key;
        EXPECT_EQ(rows, key == 5 ? V{"5|50|e"} : V{}) << key;
    }
    // A result held open keeps its row while later runs change theirs.
    Bind(q, byId, {TArg::I(1)});
    q.Open();
    const V held = sqltest::RowTexts(q);
    TCVXQuery other;
    other.SetDatabaseName(Name);
    other.SetSQL(rtl::Utf8ToUtf16(byId.Sql));
    other.Prepare();
    for (int k : {2, 5, 1}) {
        EXPECT_EQ(RunBoth(other, byId, {TArg::I(k)}).size(), 1u) << k;
        EXPECT_EQ(sqltest::RowTexts(q), held);
    }
    q.Close();
    // Changes not committed show; after a rollback they are gone (kept on a
    // MEMORY database, which has no pages to drop them from).
    Db->StartTransaction();
    Exec("UPDATE t SET qty = 77 WHERE id = 2; DELETE FROM t WHERE id = 5; INSERT INTO t (id, qty) VALUES (30, 3)");
    EXPECT_EQ(RunBoth(q, byId, {TArg::I(2)}), V{"2|77|b"});
    EXPECT_EQ(RunBoth(q, byId, {TArg::I(5)}), V{});
    EXPECT_EQ(RunBoth(q, byId, {TArg::I(30)}), V{"30|3|NULL"});
    if (GetParam()) {
        Db->Commit();
    } else {
        Db->Rollback();
        EXPECT_EQ(RunBoth(q, byId, {TArg::I(2)}), V{"2|20|b"});
        EXPECT_EQ(RunBoth(q, byId, {TArg::I(5)}), V{"5|50|e"});
        EXPECT_EQ(RunBoth(q, byId, {TArg::I(30)}), V{});
    }
}

// A kept look-up copies each stored column of its row into its result as
// bytes, from where the column lies in the table's record: columns of every
// width and kind, NULLs, a computed column and a MEMO read as values, with
// the table made anew in another order and other widths, a column added, and
// results held open so that the runs fill other result tables by turns.
// Each run against the same query parsed afresh.
TEST_P(KeptQueries, KeptLookupsCopyEachColumnFromWhereItLiesNow) {
    const char* const kMade =
        "CREATE TABLE w (id INTEGER, s SMALLINT, big LARGEINT, f FLOAT, c VARCHAR(6), b BOOLEAN, d DATE, m MEMO);"
        "CREATE UNIQUE INDEX w_id ON w (id);"
        "INSERT INTO w VALUES (1, -3, 5000000000, 1.25, 'abc', TRUE, '2024-02-29', 'one'),"
        " (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL), (3, 7, -1, -0.5, 'xyzuvw', FALSE, '1999-12-31', '')";
    const TKeptQuery plain{"SELECT c, f, id, big, s, b, d FROM w WHERE id = :k", {"k"}};
    const TKeptQuery mixed{"SELECT s * 2 AS twice, m, c, id, c AS again FROM w WHERE id = :k", {"k"}};
    struct TRun {
        const char* What;
        long long Key;
        const char* Change;
        bool Hold;  // the result stays open while the next run fills another one
    } const runs[] = {
        {"first run", 1, nullptr, false},
        {"a row of NULLs", 2, nullptr, false},
        {"the widest text", 3, nullptr, true},
        {"while a result is held", 1, nullptr, true},
        {"after the held results", 2, nullptr, false},
        {"no such key", 9, nullptr, false},
        {"values changed", 3, "UPDATE w SET c = 'q', f = 2.5, s = NULL, big = 7 WHERE id = 3", false},
        {"column added", 1, "ALTER TABLE w ADD (extra VARCHAR(20))", false},
        {"table made anew in another order",
         1,
         "DROP TABLE w; CREATE TABLE w (m MEMO, d DATE, c VARCHAR(30), b BOOLEAN, f FLOAT, s SMALLINT, "
         "big LARGEINT, id INTEGER); CREATE UNIQUE INDEX w_id ON w (id);"
         "INSERT INTO w VALUES ('uno', '2001-01-01', 'a longer text here', FALSE, 9.75, 12, 77, 1),"
         " (NULL, NULL, 'n', NULL, NULL, NULL, NULL, 2)",
         false},
        {"the new order again", 2, nullptr, true},
        {"and its first row", 1, nullptr, false},
        {"no index on the key", 1, "DROP INDEX w.w_id", false},
    };
    Exec(kMade);
    std::vector<std::unique_ptr<TCVXQuery>> held;
    for (const TKeptQuery* q : {&plain, &mixed}) {
        SCOPED_TRACE(q->Sql);
        if (q == &mixed) {
            Exec("DROP TABLE w");
            Exec(kMade);
        }
        TCVXQuery& kept = Prepare(*q);
        for (const TRun& r : runs) {
            SCOPED_TRACE(r.What);
            if (r.Change) Exec(r.Change);
            const V rows = RunBoth(kept, *q, {TArg::I(r.Key)});
            if (!r.Hold) continue;
            // The held result keeps its rows while the next runs fill others.
            auto open = std::make_unique<TCVXQuery>();
            open->SetDatabaseName(Name);
            open->SetSQL(rtl::Utf8ToUtf16(q->Sql));
            open->Prepare();
            Bind(*open, *q, {TArg::I(r.Key)});
            open->Open();
            EXPECT_EQ(sqltest::RowTexts(*open), rows);
            held.push_back(std::move(open));
            Bind(kept, *q, {TArg::I(r.Key)});
            kept.Open();
            EXPECT_EQ(sqltest::RowTexts(kept), rows);
            TCVXQuery& other = *held.back();
            for (const long long key : {3LL, 1LL, 2LL}) {
                other.Close();
                RunBoth(other, *q, {TArg::I(key)});
                EXPECT_EQ(sqltest::RowTexts(kept), rows);
            }
            kept.Close();
        }
        held.clear();
    }
}

// Prepared queries that ran on a table (one ordered by a column through TOP,
// also with a count of 0) leave nothing that stops ALTER TABLE from dropping
// that column; afterwards a query naming it fails with its own message and
// the others give the rows of the altered table. The table's name in the
// ALTER need not be written as the queries write it.
TEST_P(KeptQueries, AColumnTheKeptQueriesReadCanBeDropped) {
    Exec(kTables);
    const TKeptQuery byId{"SELECT id, name FROM t WHERE id > :k ORDER BY id", {"k"}};
    const TKeptQuery top{"SELECT TOP :n id FROM t ORDER BY qty, id", {"n"}};
    const TKeptQuery grouped{"SELECT grp, COUNT(*) FROM t WHERE id > :k GROUP BY grp", {"k"}};
    TCVXQuery& byIdQ = Prepare(byId);
    TCVXQuery& topQ = Prepare(top);
    TCVXQuery& groupedQ = Prepare(grouped);
    struct TCase {
        const char* What;
        std::vector<int> Counts;  // TOP counts run before the change
        std::string Table;        // the table's name in the ALTER statements
    } const cases[] = {{"0 then 1", {0, 1}, "t"}, {"2, 0, 1", {2, 0, 1}, "t"}, {"upper-case name", {1}, "T"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Exec("DROP TABLE t; DROP TABLE u;");
        Exec(kTables);
        RunBoth(byIdQ, byId, {TArg::I(1)});
        RunBoth(groupedQ, grouped, {TArg::I(0)});
        for (int n : c.Counts) RunBoth(topQ, top, {TArg::I(n)});
        ASSERT_EQ(sqltest::ErrorOf([&] { Exec("ALTER TABLE " + c.Table + " DROP COLUMN qty"); }), "");
        Exec("INSERT INTO t VALUES (6, 3, 'f')");
        EXPECT_EQ(RunBoth(byIdQ, byId, {TArg::I(3)}), (V{"4|d", "5|e", "6|f"}));
        EXPECT_EQ(RunBoth(groupedQ, grouped, {TArg::I(1)}), (V{"1|1", "2|2", "3|2"}));
        const V failed = RunBoth(topQ, top, {TArg::I(1)});
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_NE(failed[0].find("qty"), std::string::npos) << failed[0];
        ASSERT_EQ(sqltest::ErrorOf([&] { Exec("ALTER TABLE " + c.Table + " ADD (qty INTEGER)"); }), "");
        Exec("UPDATE t SET qty = 10 - id");
        EXPECT_EQ(RunBoth(topQ, top, {TArg::I(2)}), (V{"6", "5"}));
    }
}

// The result cursor of a kept tree, closed by the query component, goes
// back to the statement, and the next run refills its table for the same
// cursor: only a run that builds its tree (or whose last result was not
// given back clean) makes a cursor. A filter the caller set on the result,
// a run that fails, parameters that change type and every run on a MEMORY
// database (no tree kept) make new ones. The rows are a fresh parse's, and
// the query's fields show as after any close.
TEST_P(KeptQueries, ClosedResultsServeTheNextRunOfTheirQuery) {
    Exec(kTables);
    const TKeptQuery q{"SELECT id, qty, name FROM t WHERE grp = :g AND id >= :k", {"g", "k"}};
    struct TRun {
        const char* What;
        std::vector<TArg> Args;
        const char* Change;
        const char* Filter;  // the caller's filter on the result, or nullptr
        std::uint64_t Made;
    } const runs[] = {
        {"first run", {TArg::I(1), TArg::I(0)}, nullptr, nullptr, 1},
        {"new numbers", {TArg::I(2), TArg::I(3)}, nullptr, nullptr, 0},
        {"same numbers", {TArg::I(2), TArg::I(3)}, nullptr, nullptr, 0},
        {"no rows", {TArg::I(9), TArg::I(0)}, nullptr, nullptr, 0},
        {"rows after none", {TArg::I(1), TArg::I(1)}, nullptr, nullptr, 0},
        {"rows changed", {TArg::I(3), TArg::I(0)}, "INSERT INTO t VALUES (9, 3, 9, 'n'); DELETE FROM t WHERE id = 5",
         nullptr, 0},
        {"filtered by the caller", {TArg::I(1), TArg::I(0)}, nullptr, "qty > 10", 0},
        {"after a filtered result", {TArg::I(1), TArg::I(0)}, nullptr, nullptr, 1},
        {"index made", {TArg::I(1), TArg::I(2)}, "CREATE INDEX t_grp ON t (grp)", nullptr, 1},
        {"through the index", {TArg::I(2), TArg::I(0)}, nullptr, nullptr, 0},
        {"column added", {TArg::I(1), TArg::I(1)}, "ALTER TABLE t ADD (more INTEGER)", nullptr, 1},
        {"float", {TArg::F(1.5), TArg::I(1)}, nullptr, nullptr, 1},
        {"number after a float", {TArg::I(1), TArg::I(0)}, nullptr, nullptr, 1},
        {"NULL", {TArg::I(1), TArg::N()}, nullptr, nullptr, 1},
        {"number after NULL", {TArg::I(2), TArg::I(0)}, nullptr, nullptr, 1},
        {"kept again", {TArg::I(3), TArg::I(0)}, nullptr, nullptr, 0},
        {"uncommitted rows", {TArg::I(2), TArg::I(0)}, "INSERT INTO t VALUES (7, 2, 70, 'u')", nullptr, 0},
        {"table made anew", {TArg::I(1), TArg::I(0)},
         "DROP TABLE t; CREATE TABLE t (grp INTEGER, name VARCHAR(5), id INTEGER, qty INTEGER); "
         "INSERT INTO t VALUES (1, 'x', 7, 70)",
         nullptr, 1},
        {"table gone: the run fails", {TArg::I(1), TArg::I(0)}, "DROP TABLE t", nullptr, 0},
        {"after a failed run", {TArg::I(1), TArg::I(0)},
         "CREATE TABLE t (id INTEGER, grp INTEGER, qty INTEGER, name VARCHAR(5)); INSERT INTO t VALUES (1, 1, 5, 'a')",
         nullptr, 1},
        {"kept once more", {TArg::I(1), TArg::I(0)}, "INSERT INTO t VALUES (4, 1, 40, 'd')", nullptr, 0},
    };
    TCVXQuery& kept = Prepare(q);
    const auto outcome = [&](TCVXQuery& Query, const TRun& Run) {
        Bind(Query, q, Run.Args);
        Query.SetFilter(Run.Filter ? rtl::Utf8ToUtf16(Run.Filter) : rtl::String());
        Query.SetFiltered(Run.Filter != nullptr);
        return Outcome(Query, q);
    };
    for (const TRun& r : runs) {
        SCOPED_TRACE(r.What);
        if (std::string(r.What) == "uncommitted rows") Db->StartTransaction();
        if (r.Change) Exec(r.Change);
        const std::uint64_t before = TCVXSQLUnion::ResultCursorsMade;
        const V rows = outcome(kept, r);
        const bool failed = !rows.empty() && rows[0].starts_with("error: ");
        EXPECT_EQ(TCVXSQLUnion::ResultCursorsMade - before, GetParam() ? (failed ? 0u : 1u) : r.Made);
        EXPECT_EQ(kept.FieldCount(), 0);
        TCVXQuery fresh;
        fresh.SetDatabaseName(Name);
        fresh.SetSQL(rtl::Utf8ToUtf16(q.Sql));
        EXPECT_EQ(rows, outcome(fresh, r));
        if (std::string(r.What) == "uncommitted rows") {
            if (GetParam())
                Db->Commit();
            else
                Db->Rollback();
            EXPECT_EQ(outcome(kept, r), outcome(fresh, r)) << "after the transaction";
        }
    }
}

// A query component opened again on the result cursor it gave back takes
// that opening's field definitions again instead of converting the
// cursor's; definitions the caller changed or asked for while the query
// was closed, or a cursor made anew, are converted as at any opening. The
// fields and rows are those of a fresh query each time.
TEST_P(KeptQueries, ReopeningOnTheSameResultKeepsItsDefinitions) {
    Exec(kTables);
    const TKeptQuery q{"SELECT id, name, qty * 2 AS dbl FROM t WHERE id >= :k", {"k"}};
    struct TReopen {
        const char* What;
        std::function<void(TCVXQuery&)> WhileClosed;
        std::uint64_t Converted;
    } const reopens[] = {
        {"first run", nullptr, 1},
        {"again", nullptr, 0},
        {"and again", nullptr, 0},
        {"a definition renamed", [](TCVXQuery& Q) { Q.FieldDefs()[0].Name = u"other"; }, 1},
        {"after that", nullptr, 0},
        {"a size changed", [](TCVXQuery& Q) { Q.FieldDefs()[1].Size = 3; }, 1},
        {"definitions cleared", [](TCVXQuery& Q) { Q.FieldDefs().Clear(); }, 1},
        {"restructure definitions asked for", [](TCVXQuery& Q) { (void)Q.RestructureFieldDefs(); }, 1},
        {"kept once more", nullptr, 0},
        {"a column added", [this](TCVXQuery&) { Exec("ALTER TABLE t ADD (more INTEGER)"); }, 1},
        {"after the new tree", nullptr, 0},
    };
    TCVXQuery& kept = Prepare(q);
    for (const TReopen& r : reopens) {
        SCOPED_TRACE(r.What);
        if (r.WhileClosed) r.WhileClosed(kept);
        Bind(kept, q, {TArg::I(2)});
        const std::uint64_t before = TCVXDataSet::FieldDefsConverted;
        kept.Open();
        EXPECT_EQ(TCVXDataSet::FieldDefsConverted - before, GetParam() ? 1u : r.Converted);
        std::vector<std::string> names;
        for (int i = 0; i < kept.FieldDefs().Count(); ++i) names.push_back(rtl::U8(kept.FieldDefs()[i].Name));
        EXPECT_EQ(names, (std::vector<std::string>{"id", "name", "dbl"}));
        ASSERT_EQ(kept.FieldCount(), 3);
        EXPECT_EQ(kept.Fields()[1].Size(), 10);
        const V rows = sqltest::RowTexts(kept);
        kept.Close();
        EXPECT_EQ(rows, sqltest::QueryRows(Name, "SELECT id, name, qty * 2 AS dbl FROM t WHERE id >= 2"));
        EXPECT_EQ(kept.FieldCount(), 0);
    }
}

// Two prepared queries over the same table, run by turns and each closed
// and opened again by its caller (also unprepared and prepared again), keep
// their own results: each reads its own rows, and each cursor serves again.
TEST_P(KeptQueries, TwoKeptQueriesOfOneTableByTurns) {
    Exec(kTables);
    const TKeptQuery a{"SELECT id, qty FROM t WHERE id = :k", {"k"}};
    const TKeptQuery b{"SELECT name, grp FROM t WHERE grp >= :g AND id <> :k", {"g", "k"}};
    TCVXQuery& aQ = Prepare(a);
    TCVXQuery& bQ = Prepare(b);
    const std::uint64_t before = TCVXSQLUnion::ResultCursorsMade;
    for (int run = 0; run < 6; ++run) {
        if (run == 3) {
            aQ.UnPrepare();
            aQ.Prepare();
        }
        RunBoth(aQ, a, {TArg::I(run % 5 + 1)});
        RunBoth(bQ, b, {TArg::I(run % 3 + 1), TArg::I(run)});
    }
    // The fresh twins make one each run; the kept queries one each, and A
    // one more after it was prepared again (every run on a MEMORY database).
    EXPECT_EQ(TCVXSQLUnion::ResultCursorsMade - before, GetParam() ? 24u : 12u + 3u);
}

// A statement run again is given its parameters anew: those given under the
// same names in the same order keep their places, and a list given
// otherwise (shorter, reordered, renamed, longer) must answer as the same
// list given to a statement that never ran (a parameter left over from an
// earlier run would change the count or hide the error). The record count
// or the error of each run is compared.
TEST_P(KeptQueries, ParametersGivenAgainAnswerAsGivenToANewStatement) {
    Exec(kTables);
    const std::string sql = "SELECT id, qty FROM t WHERE id >= :a AND id <= :b";
    using TParams = std::vector<std::pair<std::string, int>>;
    const std::vector<TParams> lists = {
        {{"a", 2}, {"b", 4}}, {{"a", 1}, {"b", 3}}, {{"a", 2}},           {{"b", 4}, {"a", 3}},
        {{"a", 1}, {"c", 4}}, {{"a", 1}, {"b", 5}, {"c", 0}}, {},         {{"a", 4}, {"b", 5}},
        {{"A", 1}, {"B", 2}}, {{"a", 3}, {"b", 3}},
    };
    const auto outcome = [&](ICVXSQLStatement& Statement, const TParams& Params) {
        Statement.ClearParams();
        for (const auto& [name, value] : Params) Statement.AddParam(rtl::Utf8ToUtf16(name)).SetAsInt64(value);
        V rows;
        const std::string error = sqltest::ErrorOf([&] {
            std::unique_ptr<TCVXCursor> cursor = Statement.Open();
            ASSERT_TRUE(cursor);
            rows.push_back(std::to_string(cursor->RecordCount()));
        });
        return error.empty() ? rows : V{"error: " + error};
    };
    TCVXQuery& kept = Prepare({sql, {"a", "b"}});
    for (std::size_t i = 0; i < lists.size(); ++i) {
        TCVXQuery once;
        once.SetDatabaseName(Name);
        once.SetSQL(rtl::Utf8ToUtf16(sql));
        once.Prepare();
        EXPECT_EQ(outcome(*kept.StmtHandle(), lists[i]), outcome(*once.StmtHandle(), lists[i])) << "list " << i;
    }
    // Through the query component, after all that: its own parameters again.
    EXPECT_EQ(RunBoth(kept, {sql, {"a", "b"}}, {TArg::I(2), TArg::I(3)}), (V{"2|20", "3|30"}));
}

// A number parameter given again under its name and type keeps its
// buffer for the new value: the values a run reads are the new ones, also
// after NULL, at the limits of their types and when the type changes in
// between. A kept look-up and a kept UPDATE answer as the same statements
// parsed afresh (the UPDATE's twin changes a twin table), run by run.
TEST_P(KeptQueries, NumberParametersGivenAgainTakeTheirNewValues) {
    Exec(kTables);
    Exec("CREATE TABLE t2 (id INTEGER, grp INTEGER, qty INTEGER, name VARCHAR(10));"
         "INSERT INTO t2 SELECT id, grp, qty, name FROM t");
    const std::string lookup = "SELECT id, qty FROM t WHERE id = :k";
    const std::string update = "UPDATE %s SET qty = :v WHERE id = :k";
    const auto on = [&](const char* Table) {
        std::string sql = update;
        sql.replace(sql.find("%s"), 2, Table);
        return sql;
    };
    // A parameter's value; its type starts afresh with each.
    using TSet = std::function<void(data::TParam&)>;
    const auto large = [](std::int64_t n) -> TSet { return [n](data::TParam& p) { p.SetValue(data::TVariant(n)); }; };
    const auto whole = [](std::int32_t n) -> TSet { return [n](data::TParam& p) { p.SetAsInteger(n); }; };
    const auto real = [](double n) -> TSet { return [n](data::TParam& p) { p.SetAsFloat(n); }; };
    const TSet null = [](data::TParam& p) { p.Clear(); };
    const TSet text = [](data::TParam& p) { p.SetAsString(u"3"); };
    const std::vector<std::pair<TSet, TSet>> runs = {
        {large(3), large(7)},
        {large(2), large(11)},
        {large(INT32_MAX), large(2)},
        {large(INT32_MIN), large(2)},
        {large(INT64_MIN), large(INT64_MAX)},
        {large(-1), large(INT64_MIN)},
        {null, large(3)},
        {large(3), null},
        {large(5), large(5)},
        {whole(INT32_MAX), whole(1)},
        {whole(INT32_MIN), whole(5)},
        {large(1), large(1)},
        {real(2.0), real(2.0)},
        {real(2.5), large(4)},
        {text, text},
        {large(4), large(2)},
        {large(0), large(-5)},
    };
    const auto set = [](TCVXQuery& Q, const char* Name, const TSet& Value) {
        data::TParam& p = Q.ParamByName(rtl::Utf8ToUtf16(Name));
        p.DataType = data::ftUnknown;
        Value(p);
    };
    const auto rows = [&](TCVXQuery& Q) {
        V r;
        const std::string error = sqltest::ErrorOf([&] {
            Q.Open();
            r = sqltest::RowTexts(Q);
        });
        Q.Close();
        return error.empty() ? r : V{"error: " + error};
    };
    const auto change = [&](TCVXQuery& Q) {
        const std::string error = sqltest::ErrorOf([&] { Q.ExecSQL(); });
        return error.empty() ? std::to_string(Q.RowsAffected()) : "error: " + error;
    };
    TCVXQuery& keptLookup = Prepare({lookup, {"k"}});
    TCVXQuery& keptUpdate = Prepare({on("t"), {"v", "k"}});
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& [value, key] = runs[i];
        TCVXQuery fresh;
        fresh.SetDatabaseName(Name);
        fresh.SetSQL(rtl::Utf8ToUtf16(lookup));
        set(keptLookup, "k", key);
        set(fresh, "k", key);
        EXPECT_EQ(rows(keptLookup), rows(fresh)) << "look-up " << i;
        TCVXQuery twin;
        twin.SetDatabaseName(Name);
        twin.SetSQL(rtl::Utf8ToUtf16(on("t2")));
        for (TCVXQuery* q : {&keptUpdate, &twin}) {
            set(*q, "v", value);
            set(*q, "k", key);
        }
        EXPECT_EQ(change(keptUpdate), change(twin)) << "update " << i;
        EXPECT_EQ(sqltest::QueryRows(Name, "SELECT id, grp, qty, name FROM t ORDER BY id"),
                  sqltest::QueryRows(Name, "SELECT id, grp, qty, name FROM t2 ORDER BY id"))
            << "update " << i;
    }
    // The statement itself: the same name and type again finds the value's
    // buffer, emptied; another type gets a parameter of its own.
    ICVXSQLStatement& statement = *keptLookup.StmtHandle();
    statement.ClearParams();
    TCVXVariant& first = statement.AddNumberParam(u"k", bftSignedInt64);
    first.SetAsInt64(2);
    const void* buffer = first.pData();
    ASSERT_NE(buffer, nullptr);
    std::unique_ptr<TCVXCursor> cursor = statement.Open();
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->RecordCount(), 1);
    cursor.reset();
    statement.ClearParams();
    TCVXVariant& again = statement.AddNumberParam(u"k", bftSignedInt64);
    EXPECT_EQ(&again, &first);
    EXPECT_TRUE(again.IsNull());
    EXPECT_EQ(again.DataType(), bftSignedInt64);
    again.SetAsInt64(9);
    EXPECT_EQ(again.pData(), buffer);
    cursor = statement.Open();
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->RecordCount(), 0);
    cursor.reset();
    statement.ClearParams();
    TCVXVariant& other = statement.AddNumberParam(u"k", bftDouble);
    EXPECT_TRUE(other.IsNull());
    EXPECT_EQ(other.DataType(), bftDouble);
    other.SetAsDouble(3.0);
    cursor = statement.Open();
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->RecordCount(), 1);
}

// A prepared query opened again gets its fields back as new ones: the
// settings made on the last opening's fields are gone, the values are the
// new run's (a NULL after a number, and the other way round), and a change
// of the table's columns between runs gives fields of the new definitions.
TEST_P(KeptQueries, AQueryOpenedAgainHasItsFieldsAsNew) {
    Exec(kTables);
    TCVXQuery& q = Prepare({"SELECT * FROM t WHERE id = :k", {"k"}});
    // Per run: the key, a change made before it (or nullptr), the columns
    // shown (name:type) and the row.
    struct TRun {
        int Key;
        const char* Change;
        V Columns;
        V Rows;
    };
    const V four = {"id:3", "grp:3", "qty:3", "name:1"};
    const std::vector<TRun> runs = {
        {3, nullptr, four, {"3|2|30|c"}},
        {4, nullptr, four, {"4|2|NULL|d"}},
        {2, nullptr, four, {"2|1|20|b"}},
        {9, nullptr, four, {}},
        {4, nullptr, four, {"4|2|NULL|d"}},
        {1, "ALTER TABLE t ADD (note VARCHAR(5))", {"id:3", "grp:3", "qty:3", "name:1", "note:1"}, {"1|1|10|a|NULL"}},
        {1, "UPDATE t SET note = 'n' WHERE id = 1", {"id:3", "grp:3", "qty:3", "name:1", "note:1"}, {"1|1|10|a|n"}},
        {2, "DROP TABLE t", {"id:3", "grp:1", "qty:3", "name:1"}, {"2|x|7|b"}},
        {2, nullptr, {"id:3", "grp:1", "qty:3", "name:1"}, {"2|x|7|b"}},
    };
    std::vector<const data::TField*> last;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const TRun& run = runs[i];
        if (run.Change) Exec(run.Change);
        const std::uint64_t made = TCVXDataSet::FieldsMade;
        if (run.Change && std::string(run.Change) == "DROP TABLE t")
            Exec("CREATE TABLE t (id INTEGER, grp VARCHAR(3), qty INTEGER, name VARCHAR(10));"
                 "INSERT INTO t VALUES (2, 'x', 7, 'b')");
        q.ParamByName(u"k").SetAsInteger(run.Key);
        q.Open();
        V columns;
        std::vector<const data::TField*> fields;
        for (int f = 0; f < q.FieldCount(); ++f) {
            data::TField& field = q.Fields()[f];
            columns.push_back(rtl::U8(field.FieldName()) + ":" + std::to_string(static_cast<int>(field.DataType())));
            // As made: nothing of the last opening's settings.
            EXPECT_TRUE(field.DisplayLabel.empty()) << "run " << i;
            EXPECT_TRUE(field.Visible) << "run " << i;
            EXPECT_FALSE(field.ReadOnly) << "run " << i;
            EXPECT_FALSE(field.OnChange) << "run " << i;
            EXPECT_EQ(field.FieldKind, data::fkData) << "run " << i;
            EXPECT_EQ(field.FieldNo(), f + 1) << "run " << i;
            EXPECT_EQ(field.Index(), f) << "run " << i;
            fields.push_back(&field);
            // Settings the next opening must not see.
            field.DisplayLabel = u"label";
            field.Visible = false;
            field.ReadOnly = true;
            field.OnChange = [](data::TField&) {};
        }
        V expectedColumns = run.Columns;
        for (std::string& c : expectedColumns) {
            const std::size_t colon = c.find(':');
            const int kind = std::stoi(c.substr(colon + 1));
            c = c.substr(0, colon) + ":" +
                std::to_string(static_cast<int>(kind == 1 ? q.FieldByName(u"name").DataType() : data::ftInteger));
        }
        EXPECT_EQ(columns, expectedColumns) << "run " << i;
        EXPECT_EQ(sqltest::RowTexts(q), run.Rows) << "run " << i;
        q.Close();
        EXPECT_EQ(q.FieldCount(), 0) << "run " << i;
        // The same definitions as the last opening's: the same field objects,
        // none made; new ones after a change of the columns.
        if (!run.Change && !last.empty()) {
            EXPECT_EQ(fields, last) << "run " << i;
            EXPECT_EQ(TCVXDataSet::FieldsMade, made) << "run " << i;
        }
        if (run.Columns != (i ? runs[i - 1].Columns : V{})) EXPECT_GT(TCVXDataSet::FieldsMade, made) << "run " << i;
        last = fields;
    }
}

// Kept groupings over a join whose filtered input is read through a sorted
// copy of its matching rows: a run copies them into the table an earlier
// run's copy left (each run created and dropped one), and every run answers
// as a fresh parse and as sqlite3 do, with rows, indexes and a table changed
// between runs and a parameter that matches no row. Joins of the same tables
// that copy nothing run beside them.
TEST_P(KeptQueries, GroupedJoinCopiesItsFilteredInputIntoAnEarlierRunsTable) {
    const std::string indexes = "CREATE UNIQUE INDEX t_id ON t (id); CREATE INDEX u_w ON u (w)";
    Exec(kTables);
    Exec(indexes);
    std::string script = std::string(".nullvalue NULL\n") + kTables + ";\n" + indexes + ";\n";
    struct TGroupedJoin {
        TKeptQuery Query;
        bool Copies;  // reads its filtered input through a sorted copy
    };
    const std::vector<TGroupedJoin> queries = {
        {{"SELECT COUNT(*), SUM(t.qty) FROM t JOIN u ON u.tid = t.id WHERE u.w = :w", {"w"}}, true},
        {{"SELECT u.w, COUNT(*), MAX(t.name) FROM u JOIN t ON t.id = u.tid WHERE u.w >= :w GROUP BY u.w", {"w"}}, false},
        {{"SELECT COUNT(*), MIN(u.tag) FROM t JOIN u ON u.tid = t.id WHERE t.grp = :w AND u.w < 5", {"w"}}, false},
        {{"SELECT t.grp, SUM(u.w) FROM t JOIN u ON u.tid = t.id WHERE u.w = :w GROUP BY t.grp", {"w"}}, true},
        {{"SELECT COUNT(*) FROM t a, t b WHERE b.id = a.id - 1 AND a.grp = :w AND b.qty <> 3", {"w"}}, false},
    };
    struct TRun {
        const char* What;
        int W;
        const char* Change;  // ours; sqlite3's where Theirs is given
        const char* Theirs;
    };
    const TRun runs[] = {
        {"first run", 2, nullptr, nullptr},
        {"new value", 1, nullptr, nullptr},
        {"again", 3, nullptr, nullptr},
        {"no matching row", 8, nullptr, nullptr},
        {"rows added", 2,
         "INSERT INTO u VALUES (3, 2, 'r'), (5, 2, 's'), (NULL, 2, 'n'); INSERT INTO t VALUES (6, 3, 60, 'f')", nullptr},
        {"after the rows", 2, nullptr, nullptr},
        {"rows changed", 2, "UPDATE u SET w = 1 WHERE tid = 5; UPDATE t SET qty = qty + 1 WHERE id < 3", nullptr},
        {"rows deleted", 1, "DELETE FROM u WHERE tid = 1", nullptr},
        {"after the deletion", 2, nullptr, nullptr},
        {"index dropped", 2, "DROP INDEX u.u_w", "DROP INDEX u_w"},
        {"index made again", 2, "CREATE INDEX u_w ON u (w)", nullptr},
        {"table made again", 2,
         "DROP TABLE u; CREATE TABLE u (tag VARCHAR(10), w INTEGER, tid INTEGER); CREATE INDEX u_w ON u (w); "
         "INSERT INTO u VALUES ('a', 2, 1), ('b', 2, 3), ('c', 4, 3), ('d', 2, 9)",
         nullptr},
        {"after it", 4, nullptr, nullptr},
        {"and again", 2, nullptr, nullptr},
    };
    std::vector<TCVXQuery*> kept;
    for (const TGroupedJoin& g : queries) kept.push_back(&Prepare(g.Query));
    std::vector<V> ours;
    for (std::size_t r = 0; r < std::size(runs); ++r) {
        const TRun& run = runs[r];
        if (run.Change) {
            Exec(run.Change);
            script += std::string(run.Theirs ? run.Theirs : run.Change) + ";\n";
        }
        for (std::size_t i = 0; i < queries.size(); ++i) {
            const TKeptQuery& q = queries[i].Query;
            const std::vector<TArg> args = {TArg::I(run.W)};
            Bind(*kept[i], q, args);
            const std::uint64_t created = TCVXAO::ResultTablesCreated,
                                apart = TCVXAOTableExpr::FilteredTablesSortedApart;
            const V rows = Outcome(*kept[i], q);
            const std::string what = std::string(run.What) + ": " + q.Sql;
            // While the definitions stay as the last run left them.
            const bool settled = r > 0 && !run.Change && !runs[r - 1].Change;
            if (!GetParam() && run.W != 8)
                EXPECT_EQ(TCVXAOTableExpr::FilteredTablesSortedApart - apart, queries[i].Copies ? 1u : 0u) << what;
            if (!GetParam() && settled) EXPECT_EQ(TCVXAO::ResultTablesCreated - created, 0u) << what;
            EXPECT_EQ(rows, RunBoth(*kept[i], q, args, nullptr, run.What));
            ours.push_back(rows);
            script += TheirQuery(q, args);
        }
    }
    ExpectSqlitesRows(script, ours);
}

// Kept joins whose runs choose their reading by the rows the filters keep:
// a few driving rows read the tables as they are and seek the inner rows
// through the key's index, many go through sorted copies of both filtered
// tables. A run after one of the other kind copies every column from where
// it lies in this run (the copies), not from the record the last run's
// tables stood on. The named case is the one the statement generator met;
// the others are drawn, each run against a fresh parse and sqlite3.
TEST_P(KeptQueries, KeptJoinsTurningToSortedCopiesReadEveryRowFromTheCopies) {
    constexpr int kRows = 3000;
    // r.a and s.f: id % 100; r.b and s.k: id * 37 % 1000.
    std::string made =
        "CREATE TABLE r (id INTEGER, a INTEGER, b INTEGER, PRIMARY KEY (id));"
        "CREATE TABLE s (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id));"
        "CREATE INDEX s_idk ON s (id, k); CREATE INDEX r_ab ON r (a, b)";
    for (const bool driving : {true, false})
        for (int from = 1; from <= kRows; from += 500) {
            made += driving ? ";INSERT INTO r VALUES " : ";INSERT INTO s VALUES ";
            for (int id = from; id < from + 500; ++id) {
                const std::string ends = std::to_string(id % 100), key = std::to_string(id * 37 % 1000);
                made += (id > from ? ", (" : "(") + std::to_string(id) + ", " +
                        (driving ? ends + ", " + key : key + ", " + ends) + ")";
            }
        }
    Exec(made);
    std::string script = ".nullvalue NULL\n" + made + ";\n";
    std::vector<TKeptQuery> queries = {
        {"SELECT r.a FROM r JOIN s ON s.id = r.id AND s.k = r.b WHERE r.a <> :x AND s.f BETWEEN :lo AND :hi + 100 "
         "AND r.b >= :b",
         {"x", "hi", "lo", "b"}},
    };
    // Drawn: inner or LEFT, one or two key columns, filters on either side
    // that keep a few rows or most, columns of either side.
    const char* const keys[] = {"s.id = r.id AND s.k = r.b", "s.k = r.b AND s.id = r.id", "s.id = r.id"};
    struct TTerm {
        const char* Sql;
        std::vector<std::string> Names;
    };
    const TTerm terms[] = {{"r.a <> :x", {"x"}},           {"s.f BETWEEN :lo AND :hi + 100", {"lo", "hi"}},
                           {"r.b >= :b", {"b"}},           {"r.a BETWEEN :lo AND :hi", {"lo", "hi"}},
                           {"s.k < :b", {"b"}},            {"s.f <> :x", {"x"}},
                           {"r.id > :b * 3", {"b"}}};
    const char* const columns[] = {"r.id", "r.a", "r.b", "s.id", "s.k", "s.f"};
    std::mt19937 rng(20261218u + (GetParam() ? 1u : 0u));
    const auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    while (queries.size() < 10) {
        std::string shown;
        for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) shown += (i ? ", " : "") + std::string(columns[pick(6)]);
        std::string where;
        std::vector<std::string> names;
        for (std::size_t i = 0, n = 2 + pick(2); i < n; ++i) {
            const TTerm& term = terms[pick(std::size(terms))];
            where += (i ? " AND " : "") + std::string(term.Sql);
            for (const std::string& name : term.Names)
                if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
        queries.push_back({"SELECT " + shown + " FROM r " + (pick(2) ? "LEFT JOIN" : "JOIN") + " s ON " +
                               keys[pick(std::size(keys))] + " WHERE " + where,
                           names});
    }
    // The named case's runs: a few rows, many, a few again; then drawn ones.
    std::vector<std::map<std::string, int>> runs = {
        {{"x", 58}, {"hi", 76}, {"lo", 91}, {"b", 909}},
        {{"x", 19}, {"hi", 37}, {"lo", 55}, {"b", 370}},
        {{"x", 77}, {"hi", 95}, {"lo", 10}, {"b", 980}},
    };
    while (runs.size() < 7)
        runs.push_back({{"x", static_cast<int>(pick(100))},
                        {"hi", static_cast<int>(pick(100))},
                        {"lo", static_cast<int>(pick(100))},
                        {"b", static_cast<int>(pick(1000))}});
    std::vector<V> ours;
    for (const TKeptQuery& q : queries) {
        TCVXQuery& kept = Prepare(q);
        for (const auto& run : runs) {
            std::vector<TArg> args;
            for (const std::string& name : q.Names) args.push_back(TArg::I(run.at(name)));
            ours.push_back(RunBoth(kept, q, args, nullptr, "run of b = " + std::to_string(run.at("b"))));
            script += TheirQuery(q, args);
        }
    }
    ExpectSqlitesRows(script, ours);
}

// Queries whose trees are built at every run and whose stored columns are
// not the ones shown (aliases, repeated names, columns in another order,
// computed ones): the caller's cursor shows the select list over the stored
// columns, so no run projects its result table (and takes the projection
// off again when the table waits for the next run: each run closed and
// opened the table twice for it). The names shown are the select list's
// ("Expr" stands for an unnamed computed column's generated name), the rows
// a fresh parse's and sqlite3's, also after the tables' rows changed.
TEST_P(KeptQueries, BuiltTreesLeaveTheirResultTableUnprojected) {
    Exec(kTables);
    std::string script = std::string(".nullvalue NULL\n") + kTables + ";\n";
    struct TShown {
        TKeptQuery Query;
        V Names;
    };
    const std::vector<TShown> queries = {
        {{"SELECT t.id, u.tag AS name, b.name FROM t JOIN u ON u.tid = t.id JOIN t b ON b.id = u.w WHERE t.grp = :k",
          {"k"}},
         {"id", "name", "name_1"}},
        {{"SELECT u.w AS id, t.id, t.qty * 2 AS twice FROM t, u WHERE u.tid = t.id AND t.grp = :k", {"k"}},
         {"id", "id_1", "twice"}},
        {{"SELECT grp AS g, COUNT(*) AS n, SUM(qty) FROM t WHERE id > :k GROUP BY grp", {"k"}}, {"g", "n", "Expr"}},
        {{"SELECT COUNT(*), SUM(t.qty) AS s FROM t JOIN u ON u.tid = t.id WHERE u.w = :k", {"k"}}, {"Expr", "s"}},
        {{"SELECT DISTINCT u.tag AS label, t.grp FROM t JOIN u ON u.tid = t.id WHERE u.w >= :k", {"k"}},
         {"label", "grp"}},
        {{"SELECT name, id AS name, qty FROM t WHERE grp <> :k ORDER BY qty DESC", {"k"}}, {"name", "name_1", "qty"}},
    };
    const int keys[] = {1, 2, 0, 3, 2, 9, 1};
    std::vector<TCVXQuery*> kept;
    for (const TShown& s : queries) kept.push_back(&Prepare(s.Query));
    std::vector<V> ours;
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        if (i == 4) {
            const char* change = "INSERT INTO u VALUES (3, 1, 'z'), (5, 2, 'x'); UPDATE t SET qty = 11 WHERE id = 4";
            Exec(change);
            script += std::string(change) + ";\n";
        }
        for (std::size_t q = 0; q < queries.size(); ++q) {
            const TKeptQuery& query = queries[q].Query;
            const std::vector<TArg> args = {TArg::I(keys[i])};
            Bind(*kept[q], query, args);
            const std::uint64_t projections = TCVXDataSet::ProjectionsApplied;
            kept[q]->Open();
            V rows = sqltest::RowTexts(*kept[q]);
            EXPECT_EQ(TCVXDataSet::ProjectionsApplied - projections, 0u) << query.Sql << " run " << i;
            V names;
            for (int f = 0; f < kept[q]->FieldCount(); ++f) {
                const std::string name = rtl::U8(kept[q]->Fields()[f].FieldName());
                names.push_back(name.starts_with("Expr{") ? "Expr" : name);
            }
            EXPECT_EQ(names, queries[q].Names) << query.Sql << " run " << i;
            kept[q]->Close();
            if (query.Sql.find("ORDER BY") == std::string::npos) std::sort(rows.begin(), rows.end());
            EXPECT_EQ(rows, RunBoth(*kept[q], query, args)) << query.Sql;
            ours.push_back(rows);
            script += TheirQuery(query, args);
        }
    }
    ExpectSqlitesRows(script, ours);
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, KeptQueries, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& P) { return P.param ? "Memory" : "Disk"; });

}  // namespace
}  // namespace dbengine
