// A prepared INSERT, UPDATE or DELETE is parsed at its first run and run
// again as parsed while its parameters only take new numbers. These tests run
// prepared statements many times with changing parameters (numbers, other
// types, NULL), with changes of the table's rows and structure and failing
// runs in between, against the same statements parsed afresh for each run on
// a twin database and against sqlite3; and they count the parses.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/sql/CVXSQLProcessor.h"
#include "dbengine/sql/CVXSQLStatements.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using V = std::vector<std::string>;

using sqltest::TArg;

// A statement's text and its parameters' names in order.
struct TStatement {
    std::string Sql;
    std::vector<std::string> Names;
};

class KeptStatements : public ::testing::Test {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        Kept = Open(u"kept", Dir / "kept.cvx");
        Fresh = Open(u"fresh", Dir / "fresh.cvx");
    }
    void TearDown() override {
        Prepared.clear();
        Kept.reset();
        Fresh.reset();
        SetQueryStatementFactory(nullptr);
    }
    static std::unique_ptr<TCVXDatabase> Open(const std::u16string& Name, const std::filesystem::path& File) {
        auto db = std::make_unique<TCVXDatabase>();
        db->SetDatabaseName(Name);
        db->SetDatabaseFileName(File.u16string());
        db->CreateDatabase();
        db->Open();
        return db;
    }
    // A statement run on both databases (DDL and setup).
    void Both(const std::string& Sql) {
        sqltest::Exec(u"kept", rtl::Utf8ToUtf16(Sql));
        sqltest::Exec(u"fresh", rtl::Utf8ToUtf16(Sql));
    }
    TCVXQuery& Prepare(const TStatement& S) { return sqltest::PrepareKept(Prepared, u"kept", S.Sql); }
    static void Bind(TCVXQuery& q, const TStatement& S, const std::vector<TArg>& Args) {
        sqltest::BindArgs(q, S.Names, Args);
    }
    // The rows changed, or the failure's message.
    static std::string Outcome(TCVXQuery& q) {
        const std::string error = sqltest::ErrorOf([&] { q.ExecSQL(); });
        return error.empty() ? std::to_string(q.RowsAffected()) : "error: " + error;
    }
    // Runs the prepared statement and the same statement parsed afresh on
    // the twin database; both outcomes must agree. Answers the outcome.
    std::string RunBoth(TCVXQuery& Kept, const TStatement& S, const std::vector<TArg>& Args) {
        Bind(Kept, S, Args);
        const std::string kept = Outcome(Kept);
        TCVXQuery fresh;
        fresh.SetDatabaseName(u"fresh");
        fresh.SetSQL(rtl::Utf8ToUtf16(S.Sql));
        Bind(fresh, S, Args);
        const std::string expected = Outcome(fresh);
        EXPECT_EQ(kept, expected) << S.Sql;
        return kept;
    }
    static V Rows(const std::u16string& Database, const std::string& Sql) {
        TCVXQuery q;
        q.SetDatabaseName(Database);
        q.SetSQL(rtl::Utf8ToUtf16(Sql));
        q.Open();
        V rows = sqltest::RowTexts(q);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    void ExpectTwins(const std::string& Table) {
        EXPECT_EQ(Rows(u"kept", "SELECT * FROM " + Table), Rows(u"fresh", "SELECT * FROM " + Table));
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"keptstatements"};
    std::unique_ptr<TCVXDatabase> Kept, Fresh;
    std::vector<std::unique_ptr<TCVXQuery>> Prepared;
};

const TStatement kUpdate{"UPDATE t SET qty = qty + :d, name = :n WHERE id = :k", {"d", "n", "k"}};
const TStatement kDelete{"DELETE FROM t WHERE grp = :g AND id > :k", {"g", "k"}};
const TStatement kInsert{"INSERT INTO t (id, grp, qty, name) VALUES (:k, :g, :d * 2, :n)", {"k", "g", "d", "n"}};
const TStatement kRange{"UPDATE t SET qty = -qty WHERE id BETWEEN :a AND :b AND grp <> :g", {"a", "b", "g"}};

const char* const kTable =
    "CREATE TABLE t (id INTEGER, grp INTEGER, qty INTEGER, name VARCHAR(20));"
    "CREATE UNIQUE INDEX t_id ON t (id);"
    "CREATE INDEX t_grp ON t (grp);"
    "INSERT INTO t VALUES (1, 1, 10, 'a'), (2, 1, 20, 'b'), (3, 2, 30, 'c'), (4, 2, 40, 'd'), (5, 3, 50, 'e')";

// Whole-number parameters (NULL only where it is a value: this dialect finds
// NULL fields with "= NULL"): every run's row count and the rows at the end
// as sqlite3 gives them, the prepared statements against fresh ones.
TEST_F(KeptStatements, GeneratedRunsMatchSqliteAndFreshStatements) {
    Both(kTable);
    std::string script = std::string(".nullvalue NULL\n") + kTable + ";\n";
    TCVXQuery* queries[] = {&Prepare(kUpdate), &Prepare(kDelete), &Prepare(kInsert), &Prepare(kRange)};
    const TStatement* statements[] = {&kUpdate, &kDelete, &kInsert, &kRange};
    std::mt19937 rng(20261214);
    const auto key = [&](int Lo, int Hi) { return TArg::I(std::uniform_int_distribution<int>(Lo, Hi)(rng)); };
    const auto value = [&](int Lo, int Hi) { return rng() % 7 == 0 ? TArg::N() : key(Lo, Hi); };
    int nextId = 100;
    V outcomes;
    for (int step = 0; step < 160; ++step) {
        const std::size_t which = rng() % 4;
        std::vector<TArg> args;
        switch (which) {
            case 0: args = {value(-5, 5), TArg::T("n" + std::to_string(step)), key(0, nextId)}; break;
            case 1: args = {key(0, 4), key(nextId - 20, nextId)}; break;
            case 2: args = {TArg::I(nextId++), value(0, 4), value(-9, 9), TArg::T("i" + std::to_string(step))}; break;
            default: args = {key(0, nextId), key(0, nextId), key(0, 4)}; break;
        }
        outcomes.push_back(RunBoth(*queries[which], *statements[which], args));
        std::string sql = statements[which]->Sql;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string name = ":" + statements[which]->Names[i];
            for (std::size_t at; (at = sql.find(name)) != std::string::npos;) sql.replace(at, name.size(), args[i].Literal());
        }
        script += sql + ";\nSELECT '#';\nSELECT changes();\n";
    }
    script += "SELECT '#';\nSELECT * FROM t;\n";
    std::vector<V> theirs;
    sqliteoracle::SqliteAnswers(script, theirs);
    ASSERT_EQ(theirs.size(), outcomes.size() + 1);
    for (std::size_t i = 0; i < outcomes.size(); ++i) EXPECT_EQ(V{outcomes[i]}, theirs[i]) << "step " << i;
    V expected = theirs.back();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Rows(u"kept", "SELECT * FROM t"), expected);
    ExpectTwins("t");
}

// Parameters that change their type, turn NULL or text, and parameters the
// parse reads as something else than a value: each run as a fresh parse.
TEST_F(KeptStatements, ParametersChangingTypeRunAsFreshStatements) {
    Both(kTable);
    Both("CREATE TABLE w (id INTEGER, name VARCHAR(20), amount FLOAT)");
    Both("INSERT INTO w VALUES (1, 'ann', 1.5), (2, 'bob', 2.5), (3, 'a_b', 3), (4, 'a%b', NULL)");
    const TStatement like{"UPDATE w SET amount = amount + 1 WHERE name LIKE :p ESCAPE :e", {"p", "e"}};
    const TStatement byName{"DELETE FROM w WHERE name = :p OR amount = :a", {"p", "a"}};
    const TStatement prefix{"UPDATE w SET amount = amount * 2 WHERE name LIKE :p OR name < :q", {"p", "q"}};
    const TStatement insert{"INSERT INTO w VALUES (:i, :p, :a)", {"i", "p", "a"}};
    TCVXQuery& update = Prepare(kUpdate);
    TCVXQuery& remove = Prepare(kDelete);
    TCVXQuery& likeQ = Prepare(like);
    TCVXQuery& byNameQ = Prepare(byName);
    TCVXQuery& insertQ = Prepare(insert);
    const std::vector<std::vector<TArg>> updates = {
        {TArg::I(1), TArg::T("x"), TArg::I(1)},   {TArg::I(2), TArg::T("x"), TArg::I(2)},
        {TArg::F(1.5), TArg::T("y"), TArg::I(3)}, {TArg::I(1), TArg::T("y"), TArg::F(3.0)},
        {TArg::I(1), TArg::T("z"), TArg::F(3.5)}, {TArg::I(1), TArg::N(), TArg::I(4)},
        {TArg::N(), TArg::T("n"), TArg::I(4)},    {TArg::I(1), TArg::T("t"), TArg::T("5")},
        {TArg::I(1), TArg::T("t"), TArg::N()},    {TArg::I(7), TArg::T("q"), TArg::I(5)},
    };
    for (const auto& args : updates) RunBoth(update, kUpdate, args);
    const std::vector<std::vector<TArg>> likes = {
        {TArg::T("a!_b"), TArg::T("!")}, {TArg::T("a!%b"), TArg::T("!")}, {TArg::T("a#%b"), TArg::T("#")},
        {TArg::T("a!%b"), TArg::T("#")}, {TArg::T("b%"), TArg::T("!")},   {TArg::T("x"), TArg::T("xy")},
    };
    for (const auto& args : likes) RunBoth(likeQ, like, args);
    TCVXQuery& prefixQ = Prepare(prefix);
    const std::vector<std::vector<TArg>> prefixes = {
        {TArg::T("a%"), TArg::T("a")},  {TArg::T("%b"), TArg::T("b")},   {TArg::T("bo%"), TArg::T("ann")},
        {TArg::T("A%"), TArg::T("B")},  {TArg::T("a_b"), TArg::T("bob")}, {TArg::T("b%"), TArg::N()},
        {TArg::T("%"), TArg::T("")},    {TArg::I(1), TArg::T("c")},
    };
    for (const auto& args : prefixes) RunBoth(prefixQ, prefix, args);
    const std::vector<std::vector<TArg>> names = {
        {TArg::T("nobody"), TArg::F(1.5)}, {TArg::T("bob"), TArg::F(9.0)}, {TArg::N(), TArg::I(3)},
        {TArg::T(""), TArg::N()},          {TArg::I(1), TArg::I(0)},
    };
    for (const auto& args : names) RunBoth(byNameQ, byName, args);
    const std::vector<std::vector<TArg>> inserts = {
        {TArg::I(10), TArg::T("p"), TArg::F(0.25)}, {TArg::I(11), TArg::T("q"), TArg::I(7)},
        {TArg::I(12), TArg::N(), TArg::N()},        {TArg::F(13.0), TArg::I(5), TArg::T("2.5")},
        {TArg::I(10), TArg::T("dup"), TArg::I(1)},  {TArg::I(14), TArg::T("r"), TArg::F(1e300)},
    };
    for (const auto& args : inserts) RunBoth(insertQ, insert, args);
    const std::vector<std::vector<TArg>> deletes = {
        {TArg::I(1), TArg::I(0)}, {TArg::N(), TArg::I(0)}, {TArg::T("2"), TArg::I(0)}, {TArg::F(3.0), TArg::I(0)},
    };
    for (const auto& args : deletes) RunBoth(remove, kDelete, args);
    Both("CREATE TABLE d (id INTEGER, stamp TIMESTAMP, n INTEGER)");
    Both("INSERT INTO d VALUES (1, '2026-01-01 10:00:00', 0), (2, '2026-01-02 00:00:00', 0), (3, NULL, 0)");
    const TStatement dates{"UPDATE d SET n = n + 1, stamp = :s WHERE stamp = :a OR stamp > :b", {"s", "a", "b"}};
    TCVXQuery& datesQ = Prepare(dates);
    const std::vector<std::vector<TArg>> dateArgs = {
        {TArg::D(46023.5), TArg::D(46024.0), TArg::D(46030.0)},
        {TArg::D(46023.25), TArg::D(46023.5), TArg::D(46023.3)},
        {TArg::D(46000.0), TArg::D(46023.25), TArg::N()},
        {TArg::N(), TArg::D(46000.0), TArg::D(45000.0)},
        {TArg::T("2026-02-03 04:05:06"), TArg::N(), TArg::D(1.0)},
        {TArg::D(46100.75), TArg::D(46001.0), TArg::D(46099.0)},
    };
    for (const auto& args : dateArgs) EXPECT_EQ(RunBoth(datesQ, dates, args).find("error"), std::string::npos);
    ExpectTwins("d");
    ExpectTwins("t");
    ExpectTwins("w");
}

// A kept UPDATE takes each run's SET values anew: texts longer and shorter
// than the last run's, NULL, a number for a text column, and a row of
// another key between them leave the rows a fresh statement leaves.
TEST_F(KeptStatements, SetValuesOfEachRunAreThatRunsOwn) {
    Both("CREATE TABLE s (id INTEGER, n INTEGER, note VARCHAR(200), amount FLOAT);"
         "CREATE UNIQUE INDEX s_id ON s (id);"
         "INSERT INTO s VALUES (1, 0, 'a', 1.5), (2, 0, NULL, NULL), (3, 0, 'c', 3)");
    const TStatement set{"UPDATE s SET note = :t, n = n + 1, amount = :a WHERE id = :k", {"t", "a", "k"}};
    TCVXQuery& kept = Prepare(set);
    const std::string longText(150, 'x'), otherLong = std::string(90, 'y') + "z";
    const std::vector<std::vector<TArg>> runs = {
        {TArg::T(longText), TArg::F(2.5), TArg::I(1)}, {TArg::T("b"), TArg::I(7), TArg::I(1)},
        {TArg::N(), TArg::N(), TArg::I(2)},             {TArg::T(otherLong), TArg::F(0.125), TArg::I(3)},
        {TArg::T("short"), TArg::F(-1), TArg::I(3)},   {TArg::I(42), TArg::I(1), TArg::I(2)},
        {TArg::T(""), TArg::F(1e10), TArg::I(1)},       {TArg::T(longText), TArg::N(), TArg::I(9)},
        {TArg::T("last"), TArg::I(3), TArg::I(2)},
    };
    for (const auto& args : runs) EXPECT_EQ(RunBoth(kept, set, args).find("error"), std::string::npos);
    ExpectTwins("s");
}

// Between runs the table is changed through other statements: rows, indexes,
// columns, the table dropped and made again with other columns, and runs
// that fail (a missing table, a duplicate key, a column gone).
TEST_F(KeptStatements, SchemaChangesAndFailingRunsBetweenRuns) {
    Both(kTable);
    TCVXQuery* queries[] = {&Prepare(kUpdate), &Prepare(kDelete), &Prepare(kInsert), &Prepare(kRange)};
    const std::vector<std::string> changes = {
        "INSERT INTO t VALUES (6, 1, 60, 'f'), (7, 2, 70, 'g')",
        "DROP INDEX t.t_grp",
        "CREATE INDEX t_qty ON t (qty)",
        "ALTER TABLE t ADD (extra INTEGER)",
        "UPDATE t SET grp = 4 WHERE id > 5",
        "DROP TABLE t",
        "CREATE TABLE t (name VARCHAR(20), qty FLOAT, id INTEGER, grp INTEGER)",
        "INSERT INTO t VALUES ('u', 1.5, 1, 1), ('v', 2.5, 2, 2), ('w', NULL, 3, 2)",
        "CREATE UNIQUE INDEX t_id ON t (id)",
        "ALTER TABLE t DROP COLUMN grp",
        "ALTER TABLE t ADD (grp INTEGER)",
        "UPDATE t SET grp = id",
        "DROP TABLE t",
        "CREATE TABLE t (id INTEGER, grp INTEGER, qty INTEGER, name VARCHAR(20), note VARCHAR(5))",
        "CREATE INDEX t_gi ON t (grp, id)",
    };
    int id = 200;
    for (std::size_t c = 0; c <= changes.size(); ++c) {
        for (int round = 0; round < 2; ++round) {
            const int k = static_cast<int>(c) + round;
            RunBoth(*queries[0], kUpdate, {TArg::I(k), TArg::T("c" + std::to_string(c)), TArg::I(k % 8)});
            RunBoth(*queries[2], kInsert, {TArg::I(id++), TArg::I(k % 3), TArg::I(k), TArg::T("i")});
            RunBoth(*queries[2], kInsert, {TArg::I(id - 1), TArg::I(1), TArg::I(1), TArg::T("dup")});
            RunBoth(*queries[3], kRange, {TArg::I(k), TArg::I(k + 3), TArg::I(round)});
            RunBoth(*queries[1], kDelete, {TArg::I(k % 3), TArg::I(id - 2)});
        }
        if (c < changes.size()) {
            Both(changes[c]);
            if (!changes[c].starts_with("DROP TABLE")) ExpectTwins("t");
        }
    }
    ExpectTwins("t");
}

// Kept keyed statements give back their table between runs and take it
// again at the next one, checking its definitions only when they changed:
// after each kind of change (one made inside a transaction and taken back
// by its rollback among them) every run changes what a fresh statement
// changes, each statement twice at each step (the second run on the table
// the first one took back). A change of definitions is refused inside a
// transaction: the rolled-back steps leave the definitions and rows as
// they were.
TEST_F(KeptStatements, KeyedRunsAfterEachKindOfDefinitionChangeRunAsFreshOnes) {
    Both(kTable);
    const TStatement keyedDelete{"DELETE FROM t WHERE id = :k", {"k"}};
    TCVXQuery& update = Prepare(kUpdate);
    TCVXQuery& remove = Prepare(keyedDelete);
    TCVXQuery& insert = Prepare(kInsert);
    struct TChange {
        const char* Sql;
        bool RolledBack;  // tried inside a transaction (refused there) that is rolled back
    };
    const TChange changes[] = {
        {"CREATE INDEX t_qty ON t (qty)", false},
        {"CREATE INDEX t_name ON t (name)", true},
        {"DROP INDEX t.t_id", false},
        {"CREATE INDEX t_id ON t (id)", false},
        {"DROP INDEX t.t_id", false},
        {"CREATE UNIQUE INDEX t_id ON t (id)", false},
        {"ALTER TABLE t RENAME COLUMN qty TO amount", false},
        {"ALTER TABLE t RENAME COLUMN amount TO qty", false},
        {"ALTER TABLE t ADD (extra INTEGER)", false},
        {"DROP INDEX t.t_grp", true},
        {"ALTER TABLE t DROP COLUMN extra", false},
        {"DROP TABLE t", false},
        {"CREATE TABLE t (name VARCHAR(20), id INTEGER, qty INTEGER, grp INTEGER)", false},
        {"CREATE UNIQUE INDEX t_id ON t (id)", false},
        {"INSERT INTO t VALUES ('x', 1, 5, 1), ('y', 2, 6, 1)", false},
    };
    int id = 300;
    for (std::size_t c = 0; c <= std::size(changes); ++c) {
        SCOPED_TRACE(c < std::size(changes) ? changes[c].Sql : "at the end");
        for (int round = 0; round < 2; ++round) {
            const int k = static_cast<int>(c % 5) + 1;
            RunBoth(update, kUpdate, {TArg::I(round + 1), TArg::T("u" + std::to_string(c)), TArg::I(k)});
            RunBoth(insert, kInsert, {TArg::I(id++), TArg::I(round), TArg::I(k), TArg::T("i")});
            RunBoth(insert, kInsert, {TArg::I(id - 1), TArg::I(1), TArg::I(1), TArg::T("dup")});
            RunBoth(remove, keyedDelete, {TArg::I(id - 1)});
        }
        // (Runs after the table was dropped fail alike on both.)
        if (c == 0 || !std::string_view(changes[c - 1].Sql).starts_with("DROP TABLE")) ExpectTwins("t");
        if (c == std::size(changes)) break;
        if (!changes[c].RolledBack) {
            Both(changes[c].Sql);
            continue;
        }
        Kept->StartTransaction();
        Fresh->StartTransaction();
        RunBoth(update, kUpdate, {TArg::I(7), TArg::T("rolled back"), TArg::I(2)});
        const auto change = [&](const std::u16string& Database) {
            return sqltest::ErrorOf([&] { sqltest::Exec(Database, rtl::Utf8ToUtf16(changes[c].Sql)); });
        };
        const std::string refused = change(u"kept");
        EXPECT_NE(refused, "");
        EXPECT_EQ(refused, change(u"fresh"));
        Kept->Rollback();
        Fresh->Rollback();
    }
}

// A kept UPDATE or DELETE of one key finds its rows in the key's unique
// index, or through the view of its table (which takes the condition's parts
// for its run and gives them back) where that index is gone or the condition
// is more than the key: runs that go one way and then the other, with new
// numbers at every run, change the rows a fresh statement changes.
TEST_F(KeptStatements, KeyedAndViewRunsTakeEachRunsNumbers) {
    Both(kTable);
    const TStatement update{"UPDATE t SET qty = qty + :d WHERE id = :k", {"d", "k"}};
    const TStatement remove{"DELETE FROM t WHERE id = :k", {"k"}};
    const TStatement both{"UPDATE t SET name = :n, qty = qty * :d WHERE id = :k AND grp <> :g", {"n", "d", "k", "g"}};
    TCVXQuery& u = Prepare(update);
    TCVXQuery& d = Prepare(remove);
    TCVXQuery& b = Prepare(both);
    struct TStep {
        const char* Change;  // run on both databases before the step's runs (nullptr: none)
        int Key, Delta;
        const char* Changes;  // the rows the first UPDATE changes
    };
    const TStep steps[] = {
        {nullptr, 1, 5, "1"},
        {nullptr, 2, -3, "0"},
        {"DROP INDEX t.t_id", 3, 7, "0"},
        {nullptr, 1, 2, "1"},
        {"INSERT INTO t VALUES (2, 4, 21, 'x'), (3, 4, 31, 'y')", 2, 11, "1"},
        {"CREATE UNIQUE INDEX t_id ON t (id)", 3, -1, "0"},
        {nullptr, 5, 9, "1"},
        {"CREATE INDEX t_qty ON t (qty)", 5, 4, "1"},
        {"INSERT INTO t VALUES (6, 5, 12, 'z')", 1, 6, "1"},
        {"DROP INDEX t.t_id", 6, 3, "1"},
        {nullptr, 1, 8, "1"},
    };
    for (const TStep& step : steps) {
        if (step.Change) Both(step.Change);
        const std::string at = std::string(step.Change ? step.Change : "-") + " / key " + std::to_string(step.Key);
        EXPECT_EQ(RunBoth(u, update, {TArg::I(step.Delta), TArg::I(step.Key)}), step.Changes) << at;
        RunBoth(b, both, {TArg::T("s" + std::to_string(step.Delta)), TArg::I(step.Delta), TArg::I(step.Key % 5 + 1),
                          TArg::I(step.Key % 3)});
        ExpectTwins("t");
        RunBoth(d, remove, {TArg::I(step.Key + 1)});
        RunBoth(u, update, {TArg::I(step.Delta * 2), TArg::I(step.Key + 1)});
        ExpectTwins("t");
    }
}

// A run fits the statement's constants to the table's columns (a wide text
// compared with a single-byte column becomes single-byte); the next run
// starts from the text as written, whatever the table has become.
TEST_F(KeptStatements, ConstantsStartEachRunAsWritten) {
    const TStatement update{"UPDATE u SET n = n + 1 WHERE name = 'Î©x' OR id = :k", {"k"}};
    const TStatement remove{"DELETE FROM u WHERE name IN ('Î©y', 'z') AND id >= :k", {"k"}};
    TCVXQuery& updateQ = Prepare(update);
    TCVXQuery& removeQ = Prepare(remove);
    for (const char* type : {"VARCHAR(10)", "WIDEVARCHAR(10)", "VARCHAR(10)", "WIDEVARCHAR(10)"}) {
        Both(std::string("CREATE TABLE u (id INTEGER, name ") + type + ", n INTEGER)");
        Both("INSERT INTO u VALUES (1, 'Î©x', 0), (2, '?x', 0), (3, 'Î©y', 0), (4, '?y', 0), (5, 'z', 0)");
        for (int k : {0, 9, 2}) {
            RunBoth(updateQ, update, {TArg::I(k)});
            ExpectTwins("u");
        }
        RunBoth(removeQ, remove, {TArg::I(4)});
        RunBoth(removeQ, remove, {TArg::I(1)});
        ExpectTwins("u");
        Both("DROP TABLE u");
    }
}

// The first run parses the command; later runs with new numbers do not,
// while a parameter whose change the parse depends on parses it again.
TEST_F(KeptStatements, RunsWithNewNumbersDoNotParse) {
    Both(kTable);
    struct TCase {
        const char* What;
        TArg Arg;
        std::uint64_t Parses;
    };
    const TCase cases[] = {
        {"first run", TArg::I(1), 1},        {"new number", TArg::I(2), 0},
        {"same number", TArg::I(2), 0},      {"float", TArg::F(2.5), 1},
        {"another float", TArg::F(3.5), 0},  {"whole number again", TArg::I(3), 1},
        {"NULL", TArg::N(), 1},              {"number after NULL", TArg::I(4), 1},
        {"text", TArg::T("4"), 1},           {"another text", TArg::T("1"), 0},
        {"number after text", TArg::I(5), 1}, {"number again", TArg::I(6), 0},
    };
    TCVXQuery& q = Prepare(kUpdate);
    for (const TCase& c : cases) {
        const std::uint64_t before = SQLCommandsParsed();
        RunBoth(q, kUpdate, {c.Arg, TArg::T("n"), TArg::I(2)});
        // The twin parses once itself.
        EXPECT_EQ(SQLCommandsParsed() - before - 1, c.Parses) << c.What;
    }
    // A LIKE pattern decides the node the parser makes (a prefix pattern is
    // a range of the index): each new pattern parses again.
    const TStatement like{"UPDATE t SET qty = qty + 1 WHERE name LIKE :p", {"p"}};
    TCVXQuery& likeQ = Prepare(like);
    for (const auto& [pattern, parses] : std::vector<std::pair<const char*, std::uint64_t>>{
             {"n%", 1}, {"n%", 0}, {"%n", 1}, {"c%", 1}, {"_", 1}}) {
        const std::uint64_t before = SQLCommandsParsed();
        RunBoth(likeQ, like, {TArg::T(pattern)});
        EXPECT_EQ(SQLCommandsParsed() - before - 1, parses) << pattern;
    }
    // A subquery in WHERE or SET keeps a statement from running as parsed:
    // each run parses again and changes the rows a fresh statement changes.
    const TStatement subqueries[] = {
        {"UPDATE t SET qty = qty + 1 WHERE id IN (SELECT id FROM t WHERE grp = :g)", {"g"}},
        {"UPDATE t SET qty = (SELECT MAX(id) FROM t) + :g WHERE grp = :g", {"g"}},
        {"DELETE FROM t WHERE id = (SELECT MIN(id) FROM t WHERE grp = :g)", {"g"}},
    };
    for (const TStatement& sub : subqueries) {
        TCVXQuery& subQ = Prepare(sub);
        for (int run = 0; run < 3; ++run) {
            const std::uint64_t before = SQLCommandsParsed();
            RunBoth(subQ, sub, {TArg::I(run % 2 + 1)});
            EXPECT_GE(SQLCommandsParsed() - before - 1, 1u) << sub.Sql;
        }
        ExpectTwins("t");
    }
    // A failed run leaves nothing kept; the next one parses again.
    const TStatement dup{"INSERT INTO t (id, grp) VALUES (:k, 1)", {"k"}};
    TCVXQuery& insert = Prepare(dup);
    for (const auto& [key, parses] : std::vector<std::pair<int, std::uint64_t>>{{50, 1}, {51, 0}, {51, 0}, {52, 1}, {53, 0}}) {
        const std::uint64_t before = SQLCommandsParsed();
        Bind(insert, dup, {TArg::I(key)});
        Outcome(insert);
        EXPECT_EQ(SQLCommandsParsed() - before, parses) << key;
    }
    // A script parses at every run (kept queries: CVXKeptQueries_test.cpp).
    TCVXQuery& script = Prepare({"UPDATE t SET qty = 1 WHERE id = :k; UPDATE t SET qty = 2 WHERE id = :k", {"k"}});
    for (int run = 0; run < 3; ++run) {
        const std::uint64_t before = SQLCommandsParsed();
        script.ParamByName(u"k").SetAsInteger(run);
        script.ExecSQL();
        EXPECT_GE(SQLCommandsParsed() - before, 1u);
    }
}

// A key column of every whole-number type, with keys at its limits: the
// prepared lookup, UPDATE and DELETE by key get their keys as whole numbers
// (fitting the column or not), floats and texts; each run's rows and counts
// as sqlite3 gives them and as statements parsed afresh give them.
TEST_F(KeptStatements, KeysOfEveryWholeNumberTypeAtAndBeyondItsLimits) {
    struct TType {
        const char* Name;
        long long Low, High;
    };
    const TType types[] = {
        {"SHORTINT", -128, 127},       {"SMALLINT", -32768, 32767}, {"INTEGER", -2147483647LL - 1, 2147483647},
        {"LARGEINT", -(1LL << 40), 1LL << 40}, {"BYTE", 0, 255}, {"WORD", 0, 65535},
        {"CARDINAL", 0, 4294967295LL},
    };
    // A parameter holds a 32-bit whole number; wider ones come as floats.
    const auto whole = [](long long N) {
        return N >= -2147483647LL - 1 && N <= 2147483647 ? TArg::I(N) : TArg::F(static_cast<double>(N));
    };
    std::string script = ".nullvalue NULL\n";
    V outcomes;
    std::vector<std::string> names;
    for (const TType& type : types) {
        const std::string table = std::string("k_") + type.Name;
        names.push_back(table);
        std::vector<long long> keys = {type.Low, type.Low + 1, type.High - 1, type.High};
        if (type.Low < 0) keys.insert(keys.end(), {-1, 0, 1});
        std::string create = "CREATE TABLE " + table + " (id " + type.Name + ", v INTEGER);" +
                             "CREATE UNIQUE INDEX " + table + "_id ON " + table + " (id);";
        for (std::size_t i = 0; i < keys.size(); ++i)
            create += "INSERT INTO " + table + " VALUES (" + std::to_string(keys[i]) + ", " + std::to_string(i) + ");";
        Both(create);
        // sqlite3's column is INTEGER whatever the width.
        std::string theirs = create;
        const std::string column = std::string("(id ") + type.Name + ",";
        theirs.replace(theirs.find(column), column.size(), "(id INTEGER,");
        script += theirs + "\n";
        const TStatement select{"SELECT id, v FROM " + table + " WHERE id = :k", {"k"}};
        const TStatement update{"UPDATE " + table + " SET v = v + 100 WHERE id = :k", {"k"}};
        const TStatement remove{"DELETE FROM " + table + " WHERE id = :k", {"k"}};
        TCVXQuery& selectQ = Prepare(select);
        TCVXQuery& updateQ = Prepare(update);
        TCVXQuery& removeQ = Prepare(remove);
        std::vector<TArg> args;
        for (long long k : keys) {
            args.push_back(whole(k));
            args.push_back(TArg::F(static_cast<double>(k)));
            args.push_back(TArg::T(std::to_string(k)));
        }
        for (long long k : {type.Low - 1, type.High + 1, type.High + 2, 1LL << 41}) args.push_back(whole(k));
        args.push_back(TArg::F(static_cast<double>(type.High) - 0.5));
        args.push_back(TArg::F(0.5));
        args.push_back(TArg::N());
        const auto literal = [](const std::string& Sql, const TArg& Arg) {
            std::string sql = Sql;
            sql.replace(sql.find(":k"), 2, Arg.Literal());
            return sql;
        };
        const auto selectOnce = [&](const TArg& Arg) {
            Bind(selectQ, select, {Arg});
            selectQ.Open();
            V kept = sqltest::RowTexts(selectQ);
            selectQ.Close();
            TCVXQuery fresh;
            fresh.SetDatabaseName(u"fresh");
            fresh.SetSQL(rtl::Utf8ToUtf16(select.Sql));
            Bind(fresh, select, {Arg});
            fresh.Open();
            EXPECT_EQ(kept, sqltest::RowTexts(fresh)) << select.Sql << " with " << Arg.Literal();
            std::string rows;
            for (const std::string& r : kept) rows += (rows.empty() ? "" : ";") + r;
            outcomes.push_back(rows);
            script += "SELECT '#';\nSELECT group_concat(r, ';') FROM (SELECT id || '|' || v AS r FROM (" +
                      literal(select.Sql, Arg) + "));\n";
        };
        const auto change = [&](TCVXQuery& Q, const TStatement& S, const TArg& Arg) {
            outcomes.push_back(RunBoth(Q, S, {Arg}));
            script += literal(S.Sql, Arg) + ";\nSELECT '#';\nSELECT changes();\n";
        };
        for (const TArg& arg : args) {
            selectOnce(arg);
            change(updateQ, update, arg);
        }
        // Some rows go, then every key is looked up and deleted again.
        for (std::size_t i = 0; i < args.size(); i += 4) change(removeQ, remove, args[i]);
        for (const TArg& arg : args) {
            selectOnce(arg);
            change(removeQ, remove, arg);
        }
        ExpectTwins(table);
    }
    std::vector<V> theirs;
    sqliteoracle::SqliteAnswers(script, theirs);
    ASSERT_EQ(theirs.size(), outcomes.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        // group_concat of no rows is NULL.
        const V expected = theirs[i] == V{"NULL"} ? V{""} : theirs[i];
        EXPECT_EQ(V{outcomes[i]}, expected) << "step " << i;
    }
}

// A value for the runs below: a 64-bit whole number (a LARGEINT parameter,
// the form a caller's 64-bit integer takes), or one of TArg's.
struct TWideArg {
    bool Wide = false;
    long long Number = 0;
    TArg Arg;
    static TWideArg L(long long N) { return {true, N, {}}; }
    static TWideArg Of(TArg A) { return {false, 0, std::move(A)}; }
    std::string Literal() const { return Wide ? std::to_string(Number) : Arg.Literal(); }
    void SetTo(data::TParam& P) const {
        if (!Wide) return Arg.SetTo(P);
        P.DataType = data::ftUnknown;
        P.SetAsLargeInt(Number);
    }
};

// 64-bit parameters, in and beyond the 32-bit range, as the key of a kept
// UPDATE and DELETE on an INTEGER key (2^32 + 1 must not find key 1) and as
// SET values of INTEGER and LARGEINT columns, between runs with 32-bit
// numbers, floats, texts and NULL: each run's count and the rows as a fresh
// statement gives them, the keyed runs and the rows of the wide column as
// sqlite3 gives them.
TEST_F(KeptStatements, WideNumberParametersAgainstIntegerKeysAndColumns) {
    const std::string create =
        "CREATE TABLE b (id INTEGER, v INTEGER, w LARGEINT);"
        "CREATE UNIQUE INDEX b_id ON b (id);"
        "INSERT INTO b VALUES (1, 0, 0), (2, 0, 0), (-1, 0, 0), (0, 0, 0), (2147483647, 0, 0), "
        "(-2147483648, 0, 0), (2147483646, 0, 0)";
    Both(create);
    // A refused run goes through its attempts without their waits.
    const sqltest::TNoUpdateWaits noWaits;
    const TStatement bump{"UPDATE b SET v = v + 1, w = w + :k WHERE id = :k", {"k"}};
    const TStatement setBoth{"UPDATE b SET v = :x, w = :x WHERE id = :k", {"x", "k"}};
    const TStatement remove{"DELETE FROM b WHERE id = :k", {"k"}};
    TCVXQuery& bumpQ = Prepare(bump);
    TCVXQuery& setQ = Prepare(setBoth);
    TCVXQuery& removeQ = Prepare(remove);
    const auto run = [&](TCVXQuery& Q, const TStatement& S, const std::vector<TWideArg>& Args) {
        for (std::size_t i = 0; i < Args.size(); ++i) Args[i].SetTo(Q.ParamByName(rtl::Utf8ToUtf16(S.Names[i])));
        const std::string kept = Outcome(Q);
        TCVXQuery fresh;
        fresh.SetDatabaseName(u"fresh");
        fresh.SetSQL(rtl::Utf8ToUtf16(S.Sql));
        for (std::size_t i = 0; i < Args.size(); ++i) Args[i].SetTo(fresh.ParamByName(rtl::Utf8ToUtf16(S.Names[i])));
        EXPECT_EQ(kept, Outcome(fresh)) << S.Sql << " with " << Args.front().Literal();
        return kept;
    };
    const long long two32 = 1LL << 32;
    const std::vector<TWideArg> keys = {
        TWideArg::L(1),          TWideArg::L(two32 + 1),   TWideArg::Of(TArg::I(2)),  TWideArg::L(two32 + 2),
        TWideArg::L(-1),         TWideArg::L(two32 - 1),   TWideArg::L(0),            TWideArg::L(two32),
        TWideArg::L(-two32),     TWideArg::L(2147483647),  TWideArg::L(2147483648LL), TWideArg::L(-2147483648LL),
        TWideArg::L(-2147483649LL), TWideArg::Of(TArg::F(2.0)), TWideArg::L(2147483646), TWideArg::Of(TArg::N()),
        TWideArg::L(INT64_MAX),  TWideArg::L(INT64_MIN),   TWideArg::Of(TArg::T("1")), TWideArg::L(1),
        TWideArg::L(-two32 - 1), TWideArg::Of(TArg::I(-1)), TWideArg::L(2),
    };
    std::string script = ".nullvalue NULL\n" + create + ";\n";
    V outcomes;
    const auto literal = [](std::string Sql, const std::vector<std::string>& Names, const std::vector<TWideArg>& Args) {
        for (std::size_t i = 0; i < Args.size(); ++i)
            for (std::size_t at; (at = Sql.find(":" + Names[i])) != std::string::npos;)
                Sql.replace(at, Names[i].size() + 1, Args[i].Literal());
        return Sql;
    };
    for (const TWideArg& k : keys) {
        outcomes.push_back(run(bumpQ, bump, {k}));
        script += literal(bump.Sql, bump.Names, {k}) + ";\nSELECT '#';\nSELECT changes();\n";
    }
    ExpectTwins("b");
    // The narrower column's value out of its range: the error or the wrap a
    // fresh statement gives (the dialect's own, not sqlite3's).
    for (const TWideArg& x : {TWideArg::L(5), TWideArg::L(two32 + 7), TWideArg::L(-two32 - 7), TWideArg::L(INT64_MAX),
                              TWideArg::Of(TArg::I(9)), TWideArg::L(2147483648LL), TWideArg::Of(TArg::N())})
        for (const TWideArg& k : {TWideArg::L(2), TWideArg::L(two32 + 2), TWideArg::L(2147483646)}) run(setQ, setBoth, {x, k});
    ExpectTwins("b");
    // What is left goes key by key.
    for (const TWideArg& k : keys) {
        outcomes.push_back(run(removeQ, remove, {k}));
        script += literal(remove.Sql, remove.Names, {k}) + ";\nSELECT '#';\nSELECT changes();\n";
    }
    ExpectTwins("b");
    std::vector<V> theirs;
    sqliteoracle::SqliteAnswers(script, theirs);
    ASSERT_EQ(theirs.size(), outcomes.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) EXPECT_EQ(V{outcomes[i]}, theirs[i]) << "step " << i;
}

// A kept statement whose run fails part way (a unique key met on the
// second or later row) takes the run back whole: its count and the table
// are a fresh statement's, and its next runs, kept or parsed again, start
// from the table the failure left; the table at the end is sqlite3's after
// the runs that went in.
TEST_F(KeptStatements, RunFailingPartWayIsTakenBackWhole) {
    const std::string create =
        "CREATE TABLE u (id INTEGER, code INTEGER, n INTEGER);"
        "CREATE UNIQUE INDEX u_id ON u (id);"
        "CREATE UNIQUE INDEX u_code ON u (code);"
        "INSERT INTO u VALUES (1, 10, 0), (2, 20, 0), (3, 30, 0), (4, 45, 0), (5, 50, 0), (6, 60, 0)";
    Both(create);
    // A refused run goes through its attempts without their waits.
    const sqltest::TNoUpdateWaits noWaits;
    const TStatement shift{"UPDATE u SET code = code + :d, n = n + 1 WHERE id BETWEEN :a AND :b", {"d", "a", "b"}};
    const TStatement one{"UPDATE u SET code = :c, n = n + 1 WHERE id = :k", {"c", "k"}};
    TCVXQuery& shiftQ = Prepare(shift);
    TCVXQuery& oneQ = Prepare(one);
    std::string script = ".nullvalue NULL\n" + create + ";\n";
    const auto step = [&](TCVXQuery& Q, const TStatement& S, const std::vector<TArg>& Args, bool Fails) {
        const std::string outcome = RunBoth(Q, S, Args);
        EXPECT_EQ(outcome.starts_with("error"), Fails) << S.Sql << " " << outcome;
        ExpectTwins("u");
        if (Fails) return;
        std::string sql = S.Sql;
        for (std::size_t i = 0; i < Args.size(); ++i) {
            const std::string name = ":" + S.Names[i];
            for (std::size_t at; (at = sql.find(name)) != std::string::npos;) sql.replace(at, name.size(), Args[i].Literal());
        }
        script += sql + ";\n";
    };
    for (int round = 0; round < 3; ++round) {
        step(shiftQ, shift, {TArg::I(15), TArg::I(1), TArg::I(3)}, true);  // the third row's 45 is id 4's
        step(shiftQ, shift, {TArg::I(1000), TArg::I(1), TArg::I(3)}, false);
        step(oneQ, one, {TArg::I(50), TArg::I(1)}, true);  // id 5's code
        step(shiftQ, shift, {TArg::I(-1000), TArg::I(1), TArg::I(3)}, false);
        step(oneQ, one, {TArg::I(70 + round), TArg::I(6)}, false);
        step(shiftQ, shift, {TArg::I(100), TArg::I(1), TArg::I(6)}, false);
        step(shiftQ, shift, {TArg::I(-100), TArg::I(1), TArg::I(6)}, false);
    }
    script += "SELECT '#';\nSELECT * FROM u;\n";
    std::vector<V> theirs;
    sqliteoracle::SqliteAnswers(script, theirs);
    ASSERT_EQ(theirs.size(), 1u);
    std::sort(theirs[0].begin(), theirs[0].end());
    EXPECT_EQ(Rows(u"kept", "SELECT * FROM u"), theirs[0]);
}

// A prepared one-row INSERT keeps its table open from run to run (on a disk
// file; a MEMORY table is opened at every run). Between its runs the table
// refuses rows (a duplicate key, a NULL in a NOT NULL column), a transaction
// takes its rows back, columns and indexes come and go, and the table is
// dropped and made again with its columns in another order: every run must
// put in or refuse what the same statement parsed afresh does, and the rows
// at the end must be sqlite3's (given only the runs that went in).
TEST_F(KeptStatements, KeptInsertFollowsItsTableBetweenRuns) {
    struct TStep {
        const char* Ours;    // a change of both databases, or BEGIN / COMMIT / ROLLBACK; nullptr: a run
        const char* Theirs;  // its sqlite3 spelling (nullptr: as Ours)
        std::vector<TArg> Args;  // a run's :i, :q
        bool Fails = false;
    };
    const auto run = [](TArg I, TArg Q, bool Fails = false) { return TStep{nullptr, nullptr, {I, Q}, Fails}; };
    const auto change = [](const char* Ours, const char* Theirs = nullptr) { return TStep{Ours, Theirs, {}, false}; };
    const TStep steps[] = {
        run(TArg::I(1), TArg::I(10)),
        run(TArg::I(2), TArg::I(20)),
        run(TArg::I(1), TArg::I(30), true),
        run(TArg::I(3), TArg::N(), true),
        run(TArg::I(3), TArg::I(30)),
        change("BEGIN"),
        run(TArg::I(4), TArg::I(40)),
        run(TArg::I(5), TArg::I(50)),
        run(TArg::I(4), TArg::I(41), true),
        change("ROLLBACK"),
        run(TArg::I(4), TArg::I(42)),
        change("BEGIN"),
        run(TArg::I(5), TArg::I(52)),
        run(TArg::I(6), TArg::I(60)),
        change("COMMIT"),
        run(TArg::I(6), TArg::I(61), true),
        change("ALTER TABLE r ADD (extra INTEGER)", "ALTER TABLE r ADD COLUMN extra INTEGER"),
        run(TArg::I(7), TArg::I(70)),
        change("CREATE INDEX r_qty ON r (qty)"),
        run(TArg::I(8), TArg::I(80)),
        change("DROP INDEX r.r_id", "DROP INDEX r_id"),
        run(TArg::I(1), TArg::I(11)),
        change("CREATE UNIQUE INDEX r_q ON r (qty)"),
        run(TArg::I(9), TArg::I(70), true),
        run(TArg::I(9), TArg::I(90)),
        change("ALTER TABLE r DROP COLUMN name", "ALTER TABLE r DROP COLUMN name"),
        run(TArg::I(12), TArg::I(120)),
        change("ALTER TABLE r ADD (name VARCHAR(10))", "ALTER TABLE r ADD COLUMN name VARCHAR(10)"),
        run(TArg::I(13), TArg::I(130)),
        change("DROP TABLE r"),
        run(TArg::I(10), TArg::I(100), true),
        change("CREATE TABLE r (qty INTEGER, id INTEGER NOT NULL, name VARCHAR(10) DEFAULT 'other')"),
        run(TArg::I(10), TArg::I(100)),
        run(TArg::N(), TArg::I(5), true),
        run(TArg::I(11), TArg::N()),
        change("CREATE UNIQUE INDEX r_id ON r (id)"),
        change("BEGIN"),
        run(TArg::I(14), TArg::I(140)),
        run(TArg::I(10), TArg::I(1), true),
        run(TArg::I(15), TArg::I(150)),
        change("COMMIT"),
    };
    const char* const create =
        "CREATE TABLE r (id INTEGER, name VARCHAR(10) DEFAULT 'dflt', qty INTEGER NOT NULL);"
        "CREATE UNIQUE INDEX r_id ON r (id)";
    const TStatement insert{"INSERT INTO r (id, qty) VALUES (:i, :q)", {"i", "q"}};
    // The kept statement on the fixture's disk file, then on a MEMORY
    // database (whose tables are opened at every run), against fresh
    // statements on the twin file.
    auto memory = std::make_unique<TCVXDatabase>();
    memory->SetDatabaseName(u"MEMORY");
    memory->Temporary = true;
    memory->Open();
    // A MEMORY table keeps its rows whatever the transaction does: there the
    // steps of a transaction rolled back are left out, and only whether a run
    // fails is compared (the messages name the table's kind of storage).
    const struct {
        const char16_t *Kept, *Fresh;
        TCVXDatabase *KeptDb, *FreshDb;
        bool Disk;
    } places[] = {{u"kept", u"fresh", Kept.get(), Fresh.get(), true},
                  {u"MEMORY", u"fresh", memory.get(), Fresh.get(), false}};
    for (const auto& place : places) {
        SCOPED_TRACE(rtl::U8(place.Kept));
        const auto both = [&](const std::string& Sql) {
            sqltest::Exec(place.Kept, rtl::Utf8ToUtf16(Sql));
            sqltest::Exec(place.Fresh, rtl::Utf8ToUtf16(Sql));
        };
        both(create);
        std::string script = std::string(".nullvalue NULL\n") + create + ";\n";
        TCVXQuery& kept = sqltest::PrepareKept(Prepared, place.Kept, insert.Sql);
        for (std::size_t n = 0; n < std::size(steps); ++n) {
            const TStep& step = steps[n];
            if (!place.Disk && step.Ours && std::string(step.Ours) == "BEGIN") {
                std::size_t end = n + 1;
                while (!steps[end].Ours || (std::string(steps[end].Ours) != "COMMIT" &&
                                            std::string(steps[end].Ours) != "ROLLBACK"))
                    ++end;
                if (std::string(steps[end].Ours) == "ROLLBACK") n = end;
                continue;
            }
            if (!place.Disk && step.Ours && std::string(step.Ours) == "COMMIT") continue;
            if (step.Ours) {
                const std::string ours = step.Ours;
                if (ours == "BEGIN") {
                    place.KeptDb->StartTransaction();
                    place.FreshDb->StartTransaction();
                } else if (ours == "COMMIT") {
                    place.KeptDb->Commit(true);
                    place.FreshDb->Commit(true);
                } else if (ours == "ROLLBACK") {
                    place.KeptDb->Rollback();
                    place.FreshDb->Rollback();
                } else {
                    both(ours);
                }
                script += std::string(step.Theirs ? step.Theirs : step.Ours) + ";\n";
                continue;
            }
            Bind(kept, insert, step.Args);
            const std::string outcome = Outcome(kept);
            TCVXQuery fresh;
            fresh.SetDatabaseName(place.Fresh);
            fresh.SetSQL(rtl::Utf8ToUtf16(insert.Sql));
            Bind(fresh, insert, step.Args);
            const std::string expected = Outcome(fresh);
            if (place.Disk)
                EXPECT_EQ(outcome, expected) << "step " << n;
            else
                EXPECT_EQ(outcome.starts_with("error: "), expected.starts_with("error: ")) << "step " << n;
            if (step.Fails)
                EXPECT_TRUE(outcome.starts_with("error: ")) << "step " << n << ": " << outcome;
            else
                EXPECT_EQ("1", outcome) << "step " << n;
            if (!step.Fails)
                script += "INSERT INTO r (id, qty) VALUES (" + step.Args[0].Literal() + ", " + step.Args[1].Literal() +
                          ");\n";
        }
        script += "SELECT '#';\nSELECT * FROM r;\n";
        std::vector<V> theirs;
        sqliteoracle::SqliteAnswers(script, theirs);
        ASSERT_EQ(theirs.size(), 1u);
        std::sort(theirs[0].begin(), theirs[0].end());
        const auto rows = [](const char16_t* Database) {
            V r = sqltest::QueryRows(Database, "SELECT * FROM r");
            std::sort(r.begin(), r.end());
            return r;
        };
        EXPECT_EQ(rows(place.Kept), theirs[0]);
        EXPECT_EQ(rows(place.Fresh), theirs[0]);
        both("DROP TABLE r");
    }
    Prepared.clear();
}

// The numbers and defaults a kept INSERT's rows take come from the table, not
// from the run that opened it: other statements' rows, rolled back rows, a
// deleted last row and a column added in between leave the kept statement's
// rows as a fresh statement's.
TEST_F(KeptStatements, KeptInsertTakesNumbersAndDefaultsFromItsTable) {
    Both("CREATE TABLE a (n AUTOINC, id INTEGER, note VARCHAR(8) DEFAULT 'd', b BLOB)");
    const TStatement insert{"INSERT INTO a (id, b) VALUES (:i, :b)", {"i", "b"}};
    TCVXQuery& q = Prepare(insert);
    int id = 1;
    const auto run = [&] {
        const std::string b = "blob " + std::to_string(id);
        EXPECT_EQ(RunBoth(q, insert, {TArg::I(id), TArg::T(b)}), "1");
        ++id;
    };
    const auto transaction = [&](bool Commit) {
        Kept->StartTransaction();
        Fresh->StartTransaction();
        run();
        Both("INSERT INTO a (id, note) VALUES (100, 'other')");
        run();
        if (Commit) {
            Kept->Commit(true);
            Fresh->Commit(true);
        } else {
            Kept->Rollback();
            Fresh->Rollback();
        }
    };
    const std::vector<std::function<void()>> between = {
        [&] { Both("INSERT INTO a (id) VALUES (200), (201)"); },
        [&] { transaction(false); },
        [&] { transaction(true); },
        [&] { Both("DELETE FROM a WHERE n = (SELECT MAX(n) FROM a)"); },
        [&] { Both("ALTER TABLE a ADD (extra INTEGER DEFAULT '5')"); },
        [&] { Both("ALTER TABLE a DROP COLUMN note"); },
    };
    run();
    for (const auto& change : between) {
        change();
        run();
        run();
        ExpectTwins("a");
    }
}

// A kept INSERT into a table of another file named with its password: each
// run puts its row into that file (whose table is opened at every run), and a
// run with a duplicate key leaves the file's rows as they were.
TEST_F(KeptStatements, KeptInsertIntoAnotherFilePutsItsRowsThere) {
    const std::filesystem::path other = Dir / "other.cvx";
    {
        const auto db = sqltest::OpenFileDatabase(u"other", other, u"Sesame-7", true);
        sqltest::Exec(u"other", u"CREATE TABLE e (id INTEGER, note VARCHAR(8)); CREATE UNIQUE INDEX e_id ON e (id)");
        db->Close();
    }
    const TStatement insert{"INSERT INTO [" + other.string() + "].e PASSWORD 'Sesame-7' VALUES (:i, :n)", {"i", "n"}};
    TCVXQuery& q = Prepare(insert);
    const struct {
        int Id;
        const char* Note;
        const char* Outcome;
    } runs[] = {{1, "a", "1"}, {2, "b", "1"}, {1, "dup", "error"}, {3, "c", "1"}};
    for (const auto& r : runs) {
        Bind(q, insert, {TArg::I(r.Id), TArg::T(r.Note)});
        EXPECT_EQ(Outcome(q).substr(0, std::string(r.Outcome).size()), r.Outcome) << r.Id << " " << r.Note;
    }
    Prepared.clear();
    const auto db = sqltest::OpenFileDatabase(u"other", other, u"Sesame-7", false);
    EXPECT_EQ(Rows(u"other", "SELECT * FROM e"), (V{"1|a", "2|b", "3|c"}));
    EXPECT_NE(sqltest::ErrorOf([] { Rows(u"kept", "SELECT * FROM e"); }), "")
        << "nothing was made in the query's own database";
}

// A kept UPDATE takes its SET columns' numbers from its last run while its
// table is the one that run used, and looks them up anew in any other: runs
// with new values (text, NULL, a number into a text column, missing keys),
// with the table's rows, indexes and layout changed in between (columns
// moved by a drop and a new table, dropped and added before the SET ones),
// and runs that fail part way (a unique key met twice), whose changes go
// whole. Every run's row count and the rows after each change as sqlite3
// gives them; the kept statements against fresh ones.
TEST_F(KeptStatements, SetColumnsFollowTheirTableBetweenRuns) {
    const char* const table =
        "CREATE TABLE t (id INTEGER, a INTEGER, b VARCHAR(10), u INTEGER);"
        "CREATE UNIQUE INDEX t_id ON t (id);"
        "CREATE UNIQUE INDEX t_u ON t (u);"
        "INSERT INTO t VALUES (1, 1, 'p', 10), (2, 2, 'q', 20), (3, 3, NULL, 30), (4, 4, 's', 40);"
        "CREATE TABLE w (id INTEGER, n INTEGER);"
        "INSERT INTO w VALUES (1, 7), (3, 9), (5, NULL), (6, 4)";
    Both(table);
    // A refused run goes through its attempts without their waits.
    const sqltest::TNoUpdateWaits noWaits;
    std::string script = std::string(".nullvalue NULL\n") + table + ";\n";
    // Values that read columns, which move with the table's layout; one
    // through a subquery, which reads its rows anew at every run.
    const TStatement keyed{"UPDATE t SET b = :s, a = :v, u = u + 0 WHERE id = :k", {"s", "v", "k"}};
    const TStatement several{"UPDATE t SET u = :v WHERE a >= :lo", {"v", "lo"}};
    const TStatement correlated{"UPDATE t SET a = (SELECT n FROM w WHERE w.id = t.id) + :v WHERE id = :k", {"v", "k"}};
    TCVXQuery& keyedQuery = Prepare(keyed);
    TCVXQuery& severalQuery = Prepare(several);
    TCVXQuery& correlatedQuery = Prepare(correlated);
    // Each change as this dialect and as sqlite3 write it.
    const std::vector<std::pair<std::string, std::string>> changes = {
        {"INSERT INTO t VALUES (6, 6, 'f', 60), (7, 7, 'g', 70)", ""},
        {"DELETE FROM t WHERE id = 2", ""},
        {"DROP INDEX t.t_u", "DROP INDEX t_u"},
        {"UPDATE t SET u = id * 10", ""},
        {"CREATE UNIQUE INDEX t_u ON t (u)", ""},
        {"DROP TABLE t; CREATE TABLE t (u INTEGER, b VARCHAR(10), id INTEGER, a INTEGER)", ""},
        {"INSERT INTO t VALUES (11, 'x', 1, 5), (12, 'y', 2, 6), (13, NULL, 3, 7), (14, 'w', 5, 8)", ""},
        {"CREATE UNIQUE INDEX t_id ON t (id)", ""},
        {"UPDATE t SET u = id * 10", ""},
        {"CREATE UNIQUE INDEX t_u ON t (u)", ""},
        {"DROP INDEX t.t_u", "DROP INDEX t_u"},
        {"ALTER TABLE t DROP COLUMN u", "ALTER TABLE t DROP COLUMN u"},
        {"ALTER TABLE t ADD (u INTEGER)", "ALTER TABLE t ADD COLUMN u INTEGER"},
        {"UPDATE t SET u = id * 10", ""},
        {"CREATE UNIQUE INDEX t_u2 ON t (u)", ""},
    };
    const auto literal = [](std::string Sql, const TStatement& S, const std::vector<TArg>& Args) {
        for (std::size_t i = 0; i < Args.size(); ++i) {
            const std::string name = ":" + S.Names[i];
            for (std::size_t at; (at = Sql.find(name)) != std::string::npos;) Sql.replace(at, name.size(), Args[i].Literal());
        }
        return Sql;
    };
    V outcomes;
    std::vector<V> ours;  // the rows after each change's runs
    int failed = 0;
    // A run on the kept and the fresh statement; one that succeeds goes to
    // sqlite3 too (a refused one, whose message differs there, only counts).
    const auto run = [&](TCVXQuery& Query, const TStatement& S, const std::vector<TArg>& Args) {
        const std::string outcome = RunBoth(Query, S, Args);
        if (outcome.starts_with("error")) {
            ++failed;
            return;
        }
        outcomes.push_back(outcome);
        script += literal(S.Sql, S, Args) + ";\nSELECT '#';\nSELECT changes();\n";
    };
    for (std::size_t c = 0; c <= changes.size(); ++c) {
        for (int round = 0; round < 3; ++round) {
            const int k = static_cast<int>(c * 3) + round;
            const TArg text = k % 4 == 0 ? TArg::N() : (k % 4 == 1 ? TArg::I(k) : TArg::T("r" + std::to_string(k)));
            const TArg number = k % 5 == 2 ? TArg::N() : TArg::I(100 + k);
            // Keys that are there and keys that are not.
            for (const int key : {1 + k % 5, -k - 1}) run(keyedQuery, keyed, {text, number, TArg::I(key)});
            run(correlatedQuery, correlated, {number, TArg::I(1 + (k + 2) % 6)});
            // One row, or now and then several taking the same value of u:
            // refused whole while u is unique.
            const bool all = round == 2 && (c == 1 || c == 5 || c == 13 || c == changes.size());
            run(severalQuery, several, {TArg::I(1000 + k), TArg::I(all ? 0 : 105 + k)});
        }
        script += "SELECT '#';\nSELECT * FROM t;\n";
        outcomes.push_back("rows");
        ours.push_back(Rows(u"kept", "SELECT * FROM t"));
        if (c < changes.size()) {
            ASSERT_EQ(sqltest::ErrorOf([&] { Both(changes[c].first); }), "") << changes[c].first;
            script += (changes[c].second.empty() ? changes[c].first : changes[c].second) + ";\n";
        }
    }
    EXPECT_GT(failed, 0) << "some runs are refused";
    std::vector<V> theirs;
    sqliteoracle::SqliteAnswers(script, theirs);
    ASSERT_EQ(theirs.size(), outcomes.size());
    std::size_t at = 0;
    for (std::size_t c = 0; c <= changes.size(); ++c) {
        for (; outcomes[at] != "rows"; ++at) EXPECT_EQ(V{outcomes[at]}, theirs[at]) << "answer " << at;
        V expected = theirs[at++];
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ours[c], expected) << "before change " << c;
    }
    ExpectTwins("t");
}

// A kept UPDATE's or DELETE's table waits lent to it between runs; one that
// closed meanwhile (its database closed and opened again, the table dropped
// and made anew in the same layout) is opened anew, not taken on as it was.
TEST_F(KeptStatements, KeptChangesOpenTheirTableAnewAfterItClosed) {
    Both(kTable);
    TCVXQuery& update = Prepare(kUpdate);
    TCVXQuery& remove = Prepare(kDelete);
    const auto runs = [&](int K) {
        RunBoth(update, kUpdate, {TArg::I(K), TArg::T("u" + std::to_string(K)), TArg::I(1 + K % 5)});
        RunBoth(update, kUpdate, {TArg::I(K), TArg::N(), TArg::I(-K)});
        RunBoth(remove, kDelete, {TArg::I(K % 3), TArg::I(4)});
    };
    runs(1);
    for (int k = 2; k < 8; ++k) {
        if (k % 2 == 0) {
            Kept->Close();
            Kept->Open();
        } else {
            Both("DROP TABLE t");
            Both(kTable);
        }
        runs(k);
        runs(k + 10);
        ExpectTwins("t");
    }
}

// A kept keyed statement keeps its table lent to it between runs. A run
// that fails (a text where a number goes, a duplicate key, a NULL in a NOT
// NULL column, a division by zero, a number wider than its column) gives up
// that table, and the next run must change
// exactly what the same statement parsed afresh changes, outside and inside
// a transaction.
TEST_F(KeptStatements, KeyedRunsAfterEachKindOfFailureRunAsFreshOnes) {
    Both("CREATE TABLE k (id INTEGER, code INTEGER, n INTEGER, note VARCHAR(10) NOT NULL);"
         "CREATE UNIQUE INDEX k_id ON k (id);"
         "CREATE UNIQUE INDEX k_code ON k (code);"
         "INSERT INTO k VALUES (1, 10, 50, 'a'), (2, 20, 60, 'b'), (3, 30, 70, 'c')");
    const sqltest::TNoUpdateWaits noWaits;
    const TStatement update{"UPDATE k SET code = :c, n = n / :d, note = :t WHERE id = :k", {"c", "d", "t", "k"}};
    const TStatement remove{"DELETE FROM k WHERE id = :k", {"k"}};
    const TStatement insert{"INSERT INTO k VALUES (:k, :c, :d, :t)", {"k", "c", "d", "t"}};
    TCVXQuery& u = Prepare(update);
    TCVXQuery& d = Prepare(remove);
    TCVXQuery& i = Prepare(insert);
    // Wide: a 64-bit value for the statement's first parameter instead (0: none).
    struct TStep {
        TCVXQuery& Query;
        const TStatement& Statement;
        std::vector<TArg> Args;
        std::int64_t Wide;
        bool Fails;
    };
    const auto run = [&](const TStep& Step, int Shift) {
        const auto bind = [&](TCVXQuery& Q) {
            std::vector<TArg> args = Step.Args;
            // The keys and codes of a later round are others: the rows a
            // round leaves do not refuse the next one's.
            for (TArg& a : args)
                if (a.Kind == TArg::Int && a.Number >= 100) a.Number += Shift;
            Bind(Q, Step.Statement, args);
            if (Step.Wide != 0) Q.ParamByName(rtl::Utf8ToUtf16(Step.Statement.Names[0])).SetAsLargeInt(Step.Wide);
        };
        bind(Step.Query);
        const std::string kept = Outcome(Step.Query);
        TCVXQuery fresh;
        fresh.SetDatabaseName(u"fresh");
        fresh.SetSQL(rtl::Utf8ToUtf16(Step.Statement.Sql));
        bind(fresh);
        EXPECT_EQ(kept, Outcome(fresh)) << Step.Statement.Sql;
        // (The first round's refusals are sure; later rounds start from
        // the rows the earlier ones left.)
        if (Step.Fails && Shift == 0) {
            EXPECT_TRUE(kept.starts_with("error")) << Step.Statement.Sql << " " << kept;
        }
        ExpectTwins("k");
    };
    const std::vector<TStep> steps = {
        {u, update, {TArg::T("abc"), TArg::I(1), TArg::T("x"), TArg::I(1)}, 0, true},
        {u, update, {TArg::I(110), TArg::I(1), TArg::T("x"), TArg::I(1)}, 0, false},
        {u, update, {TArg::I(20), TArg::I(1), TArg::T("y"), TArg::I(1)}, 0, true},  // id 2's code
        {u, update, {TArg::I(120), TArg::I(2), TArg::T("y"), TArg::I(1)}, 0, false},
        {u, update, {TArg::I(130), TArg::I(1), TArg::N(), TArg::I(2)}, 0, true},
        {u, update, {TArg::I(140), TArg::I(1), TArg::T("z"), TArg::I(2)}, 0, false},
        {u, update, {TArg::I(150), TArg::I(0), TArg::T("w"), TArg::I(3)}, 0, true},
        {u, update, {TArg::I(160), TArg::F(2.5), TArg::T("w"), TArg::I(3)}, 0, false},
        {u, update, {TArg::I(0), TArg::I(1), TArg::T("v"), TArg::I(3)}, 5000000000LL, false},
        {u, update, {TArg::I(170), TArg::I(1), TArg::T("v"), TArg::I(3)}, 0, false},
        {u, update, {TArg::I(0), TArg::I(1), TArg::T("v"), TArg::I(3)}, -4294967296LL - 30, false},
        {u, update, {TArg::I(180), TArg::I(1), TArg::T("u"), TArg::I(3)}, 0, false},
        {d, remove, {TArg::I(0)}, 4294967297LL, false},  // a key past 32 bits (as 1 where it wraps)
        {d, remove, {TArg::N()}, 0, false},
        {d, remove, {TArg::T("x")}, 0, false},
        {i, insert, {TArg::I(2), TArg::I(190), TArg::I(1), TArg::T("q")}, 0, true},  // id 2 is there
        {i, insert, {TArg::I(104), TArg::I(200), TArg::I(1), TArg::T("q")}, 0, false},
        {i, insert, {TArg::I(105), TArg::I(210), TArg::I(1), TArg::N()}, 0, true},
        {i, insert, {TArg::I(106), TArg::I(220), TArg::I(4), TArg::T("r")}, 0, false},
        {u, update, {TArg::I(230), TArg::I(2), TArg::T("s"), TArg::I(106)}, 0, false},
        {d, remove, {TArg::I(104)}, 0, false},
        {u, update, {TArg::I(240), TArg::I(2), TArg::T("s"), TArg::I(104)}, 0, false},
    };
    for (int round = 0; round < 3; ++round) {
        const bool transaction = round == 1;
        if (transaction) {
            Kept->StartTransaction();
            Fresh->StartTransaction();
        }
        for (const TStep& step : steps) run(step, round * 1000);
        if (transaction) {
            Kept->Commit();
            Fresh->Commit();
        }
    }
    for (const TStep& step : steps) run(step, 5000);
}

}  // namespace
}  // namespace dbengine

namespace dbengine {
namespace {

// Text parameters of every shape, given to kept UPDATE, DELETE, INSERT and
// SELECT statements run after each other many times: texts of one size
// with letters a code page lacks or holds, a NULL, an empty text, a number
// for a text column and a text for a number one, a name used twice and in
// another case, a parameter gone from the list, and a statement given
// another text with its parameters in another order and then its own
// again. Every run's outcome and rows match the statement parsed afresh.
TEST_F(KeptStatements, TextParametersOfEveryShapeRunAsFreshStatements) {
    Both("CREATE TABLE w (id INTEGER, name VARCHAR(20), wide WIDEVARCHAR(20), n INTEGER);"
         "INSERT INTO w VALUES (1, 'abc', 'abc', 0), (2, 'xyz', 'xyz', 0), (3, NULL, 'x\xc3\xa9z', 0)");
    const TStatement update{"UPDATE w SET name = :t, wide = :T, n = n + 1 WHERE id = :k OR name = :t", {"t", "k"}};
    const TStatement reordered{"UPDATE w SET n = n + :k WHERE wide = :t", {"k", "t"}};
    const TStatement remove{"DELETE FROM w WHERE wide = :t AND id > :k", {"t", "k"}};
    const TStatement insert{"INSERT INTO w VALUES (:k, :t, :t, :k)", {"k", "t"}};
    const TStatement select{"SELECT id, name, wide, n FROM w WHERE name = :t OR wide = :T OR id = :k ORDER BY id",
                            {"t", "k"}};
    TCVXQuery& updateQ = Prepare(update);
    TCVXQuery& removeQ = Prepare(remove);
    TCVXQuery& insertQ = Prepare(insert);
    TCVXQuery& selectQ = Prepare(select);
    const auto selectBoth = [&](const std::vector<TArg>& Args) {
        selectQ.Close();
        Bind(selectQ, select, Args);
        selectQ.Open();
        const V kept = sqltest::RowTexts(selectQ);
        selectQ.Close();
        TCVXQuery fresh;
        fresh.SetDatabaseName(u"fresh");
        fresh.SetSQL(rtl::Utf8ToUtf16(select.Sql));
        Bind(fresh, select, Args);
        fresh.Open();
        EXPECT_EQ(kept, sqltest::RowTexts(fresh));
    };
    const std::vector<TArg> texts = {
        TArg::T("abc"),           TArg::T("xyz"), TArg::T("x\xc3\xa9z"), TArg::T("x\xe2\x82\xac" "z"),
        TArg::T("a\xe4\xb8\xad" "b"), TArg::N(),  TArg::T("abc"),        TArg::T(""),
        TArg::I(7),               TArg::T("qrs"), TArg::F(2.5),          TArg::T("xyz"),
    };
    const std::vector<TArg> keys = {TArg::I(1), TArg::I(2), TArg::T("3"), TArg::N(), TArg::I(3), TArg::F(2.0)};
    for (int run = 0; run < 60; ++run) {
        SCOPED_TRACE(run);
        const TArg& t = texts[static_cast<std::size_t>(run) % texts.size()];
        const TArg& k = keys[static_cast<std::size_t>(run) % keys.size()];
        RunBoth(updateQ, update, {t, k});
        selectBoth({t, k});
        RunBoth(insertQ, insert, {TArg::I(100 + run), t});
        if (run % 5 == 4) RunBoth(removeQ, remove, {t, TArg::I(100 + run - 3)});
        if (run == 20) {
            // Another text with the parameters in another order, then its own.
            updateQ.SetSQL(rtl::Utf8ToUtf16(reordered.Sql));
            updateQ.Prepare();
            for (int i = 0; i < 3; ++i) RunBoth(updateQ, reordered, {TArg::I(i + 1), t});
            updateQ.SetSQL(rtl::Utf8ToUtf16(update.Sql));
            updateQ.Prepare();
        }
        if (run == 40) {
            // A parameter gone from the list fails as it does afresh; given
            // back, the runs go on.
            updateQ.Params().Clear();
            updateQ.Params().CreateParam(data::ftUnknown, u"t", data::ptInput);
            updateQ.ParamByName(u"t").SetAsString(u"abc");
            TCVXQuery fresh;
            fresh.SetDatabaseName(u"fresh");
            fresh.SetSQL(rtl::Utf8ToUtf16(update.Sql));
            fresh.Params().Clear();
            fresh.Params().CreateParam(data::ftUnknown, u"t", data::ptInput);
            fresh.ParamByName(u"t").SetAsString(u"abc");
            const std::string kept = Outcome(updateQ);
            EXPECT_EQ(kept, Outcome(fresh));
            EXPECT_NE(kept.find("error"), std::string::npos);
            updateQ.Params().CreateParam(data::ftUnknown, u"k", data::ptInput);
        }
    }
    ExpectTwins("w");
}

}  // namespace
}  // namespace dbengine
