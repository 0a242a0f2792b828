// Statements run once each, their text new every time (numbers written into
// it): a connection leaves the tables they opened open for its next such
// statement. These tests change the tables' structure between such
// statements, through the same connection and through a second one on the
// same file, and check every outcome against sqlite3; they count the tables
// opened; and they check that what the connection keeps never holds its
// database component open or stands in the way of closing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/sql/CVXRelOperators.h"
#include "dbengine/sql/CVXSQLProcessor.h"
#include "dbengine/sql/CVXSQLStatements.h"
#include "dbengine/storage/CVXExcept.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using V = std::vector<std::string>;

class LiteralStatements : public ::testing::Test {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        Db = sqltest::OpenFileDatabase(u"lit", Dir / "lit.cvx", u"", true);
    }
    void TearDown() override {
        Other.reset();
        Db.reset();
        SetQueryStatementFactory(nullptr);
    }
    // A second connection on the same file: a database component of its own
    // in a session of its own.
    void OpenOther() {
        OtherSession.SetSessionName(u"OtherSession");
        OtherSession.Open();
        Other = std::make_unique<TCVXDatabase>();
        Other->SetSessionName(u"OtherSession");
        Other->SetDatabaseName(u"other");
        Other->SetDatabaseFileName((Dir / "lit.cvx").u16string());
        Other->Open();
    }
    static std::int64_t ExecOn(const std::u16string& Session, const std::u16string& Database, const std::string& Sql) {
        TCVXQuery q;
        q.SetSessionName(Session);
        q.SetDatabaseName(Database);
        q.SetSQL(rtl::Utf8ToUtf16(Sql));
        q.ExecSQL();
        return q.RowsAffected();
    }
    static std::int64_t Exec(const std::string& Sql) { return ExecOn(u"", u"lit", Sql); }
    static V Rows(const std::string& Sql) {
        V rows = sqltest::QueryRows(u"lit", Sql);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"literalstatements"};
    std::unique_ptr<TCVXDatabase> Db, Other;
    TCVXSession OtherSession;
};

// Literal statements of every kind between changes of their table's
// structure, its indexes and its rows, made by the connection itself, by a
// second connection on the same file, in transactions committed and rolled
// back: each statement's rows changed (or read) and the table at the end as
// sqlite3 has them; a statement on a dropped table fails.
TEST_F(LiteralStatements, SchemaChangesBetweenStatementsOfEitherConnection) {
    OpenOther();
    enum TBy { Ours, Second, Fails };
    struct TStep {
        TBy By;
        const char* Sql;
        const char* Theirs = nullptr;  // sqlite3's spelling (nullptr: as Sql)
    };
    const TStep steps[] = {
        {Ours, "CREATE TABLE t (id INTEGER, grp INTEGER, qty INTEGER, name VARCHAR(20))"},
        {Ours, "CREATE UNIQUE INDEX t_id ON t (id)"},
        {Ours, "CREATE UNIQUE INDEX t_name ON t (name)"},
        {Ours, "INSERT INTO t VALUES (1, 1, 10, 'a'), (2, 1, 20, 'b'), (3, 2, 30, 'c'), (4, 2, 40, 'd')"},
        {Ours, "UPDATE t SET qty = qty + 1 WHERE id = 2"},
        {Ours, "UPDATE t SET qty = qty + 2 WHERE id = 3"},
        {Ours, "SELECT qty FROM t WHERE id = 3"},
        {Ours, "UPDATE t SET qty = qty * 2 WHERE name = 'a'"},
        {Ours, "DELETE FROM t WHERE id = 4"},
        {Ours, "INSERT INTO t VALUES (5, 3, 50, 'e')"},
        {Fails, "INSERT INTO t VALUES (5, 3, 51, 'dup')"},
        {Ours, "ALTER TABLE t ADD (extra INTEGER)", "ALTER TABLE t ADD COLUMN extra INTEGER"},
        {Ours, "UPDATE t SET extra = id * 7 WHERE id = 5"},
        {Ours, "SELECT * FROM t WHERE id = 5"},
        {Second, "ALTER TABLE t ADD (more VARCHAR(4))", "ALTER TABLE t ADD COLUMN more VARCHAR(4)"},
        {Ours, "UPDATE t SET more = 'm' WHERE id = 1"},
        {Ours, "SELECT * FROM t WHERE id = 1"},
        {Second, "DROP INDEX t.t_id", "DROP INDEX t_id"},
        {Ours, "UPDATE t SET qty = qty + 1 WHERE id = 1"},
        {Ours, "DELETE FROM t WHERE id = 2"},
        {Second, "CREATE UNIQUE INDEX t_id ON t (id)"},
        {Ours, "UPDATE t SET qty = qty + 5 WHERE id = 5"},
        {Ours, "INSERT INTO t (id, grp, qty, name) VALUES (6, 3, 60, 'f')"},
        {Ours, "BEGIN"},
        {Ours, "UPDATE t SET qty = 0 WHERE id = 6"},
        {Ours, "DELETE FROM t WHERE id = 1"},
        {Ours, "ROLLBACK"},
        {Ours, "SELECT id, qty FROM t WHERE id = 6"},
        {Ours, "ALTER TABLE t DROP COLUMN grp", "ALTER TABLE t DROP COLUMN grp"},
        {Ours, "UPDATE t SET qty = qty - 1 WHERE id = 3"},
        {Ours, "SELECT * FROM t WHERE id = 3"},
        {Second, "DROP TABLE t"},
        {Fails, "UPDATE t SET qty = 1 WHERE id = 3"},
        {Fails, "DELETE FROM t WHERE id = 3"},
        {Fails, "SELECT qty FROM t WHERE id = 3"},
        {Second, "CREATE TABLE t (name VARCHAR(10), id INTEGER, qty FLOAT)"},
        {Second, "INSERT INTO t VALUES ('x', 3, 1.5), ('y', 4, 2.5)"},
        {Ours, "UPDATE t SET qty = qty * 2 WHERE id = 3"},
        {Ours, "SELECT * FROM t WHERE id = 3"},
        {Ours, "DELETE FROM t WHERE id = 4"},
        {Ours, "DROP TABLE t"},
        {Ours, "CREATE TABLE t (id INTEGER, qty INTEGER)"},
        {Ours, "CREATE UNIQUE INDEX t_id ON t (id)"},
        {Ours, "INSERT INTO t VALUES (3, 30)"},
        {Ours, "UPDATE t SET qty = qty + 1 WHERE id = 3"},
        {Second, "BEGIN"},
        {Second, "UPDATE t SET qty = qty + 100 WHERE id = 3"},
        {Second, "COMMIT"},
        {Ours, "UPDATE t SET qty = qty + 1 WHERE id = 3"},
        {Ours, "SELECT * FROM t WHERE id = 3"},
    };
    const auto run = [&](TBy By, const std::string& Sql) -> std::string {
        TCVXDatabase& db = By == Second ? *Other : *Db;
        if (Sql == "BEGIN") return db.StartTransaction(), "";
        if (Sql == "COMMIT") return db.Commit(true), "";
        if (Sql == "ROLLBACK") return db.Rollback(), "";
        if (Sql.starts_with("SELECT")) {
            V rows = Rows(Sql);
            std::string all;
            for (const std::string& r : rows) all += r + ";";
            return all;
        }
        return std::to_string(By == Second ? ExecOn(u"OtherSession", u"other", Sql) : Exec(Sql));
    };
    std::string script = ".nullvalue NULL\n";
    std::vector<std::pair<std::size_t, std::string>> ours;  // step, outcome
    for (std::size_t n = 0; n < std::size(steps); ++n) {
        const TStep& step = steps[n];
        const std::string sql = step.Sql;
        SCOPED_TRACE("step " + std::to_string(n) + ": " + sql);
        if (step.By == Fails) {
            EXPECT_FALSE(sqltest::ErrorOf([&] { run(Ours, sql); }).empty());
            continue;
        }
        std::string outcome;
        const std::string error = sqltest::ErrorOf([&] { outcome = run(step.By, sql); });
        const std::string theirs = step.Theirs ? step.Theirs : sql;
        ASSERT_EQ("", error);
        if (!sql.starts_with("SELECT")) script += theirs + ";\n";
        const bool counted = !sql.starts_with("CREATE") && !sql.starts_with("DROP") && !sql.starts_with("ALTER") &&
                             sql != "BEGIN" && sql != "COMMIT" && sql != "ROLLBACK";
        if (!counted) continue;
        ours.emplace_back(n, outcome);
        if (sql.starts_with("SELECT"))
            script += "SELECT '#';\n" + theirs + ";\n";
        else
            script += "SELECT '#';\nSELECT changes();\n";
    }
    script += "SELECT '#';\nSELECT * FROM t;\n";
    std::vector<V> theirs;
    sqliteoracle::SqliteAnswers(script, theirs);
    ASSERT_EQ(theirs.size(), ours.size() + 1);
    for (std::size_t k = 0; k < ours.size(); ++k) {
        V expected = theirs[k];
        for (std::string& row : expected) row = sqliteoracle::AsWeWriteNumbers(row);
        std::sort(expected.begin(), expected.end());
        std::string all;
        for (const std::string& r : expected) all += r + (steps[ours[k].first].Sql[0] == 'S' ? ";" : "");
        EXPECT_EQ(ours[k].second, all) << "step " << ours[k].first << ": " << steps[ours[k].first].Sql;
    }
    std::sort(theirs.back().begin(), theirs.back().end());
    EXPECT_EQ(Rows("SELECT * FROM t"), theirs.back());
}

// Literal keyed statements of one table after the first open no table
// anew: neither UPDATE, DELETE, one-row INSERT nor SELECT by key, whatever
// their order, in a transaction or each in its own; their rows as a model
// has them.
TEST_F(LiteralStatements, KeyedStatementsAfterTheFirstOpenNoTable) {
    Exec("CREATE TABLE t (id INTEGER, qty INTEGER, name VARCHAR(12))");
    Exec("CREATE UNIQUE INDEX t_id ON t (id)");
    Exec("CREATE UNIQUE INDEX t_name ON t (name)");
    for (int i = 1; i <= 50; ++i)
        Exec("INSERT INTO t VALUES (" + std::to_string(i) + ", " + std::to_string(i * 10) + ", 'n" + std::to_string(i) +
             "')");
    std::map<int, int> model;
    for (int i = 1; i <= 50; ++i) model[i] = i * 10;
    for (const bool oneTransaction : {true, false}) {
        SCOPED_TRACE(oneTransaction ? "one transaction" : "autocommit");
        // (A query makes a table for its result: only the changes are counted.)
        std::uint64_t opened = 0;
        const auto change = [&](const std::string& Sql) {
            const std::uint64_t made = TCVXResultTable::Made;
            EXPECT_EQ(1, Exec(Sql)) << Sql;
            opened += TCVXResultTable::Made - made;
        };
        if (oneTransaction) Db->StartTransaction();
        for (int i = 1; i <= 40; ++i) {
            const std::string k = std::to_string(i);
            change("UPDATE t SET qty = qty + 1 WHERE id = " + k);
            ++model[i];
            change("UPDATE t SET qty = qty + 2 WHERE name = 'n" + k + "'");
            model[i] += 2;
            EXPECT_EQ(V{std::to_string(model[i])}, sqltest::QueryRows(u"lit", "SELECT qty FROM t WHERE id = " + k));
            const std::string added = std::to_string(1000 + i + (oneTransaction ? 0 : 100));
            change("INSERT INTO t VALUES (" + added + ", 0, 'x" + added + "')");
            change("DELETE FROM t WHERE id = " + added);
        }
        if (oneTransaction) Db->Commit(true);
        EXPECT_EQ(0u, opened) << "tables opened";
    }
    V expected;
    for (const auto& [id, qty] : model) expected.push_back(std::to_string(id) + "|" + std::to_string(qty));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Rows("SELECT id, qty FROM t"), expected);
}

// What the connection keeps for its literal statements goes with the
// connection: closing the database component closes every table it kept,
// a component that lets go of its connection when unused still does so
// after a literal statement, and the kept tables never stand in the way of
// a statement that needs a table to itself.
TEST_F(LiteralStatements, KeptTablesNeverHoldTheConnection) {
    Exec("CREATE TABLE t (id INTEGER, qty INTEGER)");
    Exec("CREATE UNIQUE INDEX t_id ON t (id)");
    Exec("INSERT INTO t VALUES (1, 10), (2, 20)");
    EXPECT_EQ(1, Exec("UPDATE t SET qty = qty + 1 WHERE id = 1"));
    EXPECT_EQ(1, sqltest::QueryRows(u"lit", "SELECT qty FROM t WHERE id = 2").size());
    EXPECT_GT(Db->DataSetCount(), 0) << "nothing kept: the test shows nothing";
    // A table to itself: emptied, renamed, opened exclusively.
    Exec("DELETE FROM t");
    EXPECT_EQ(0, Exec("UPDATE t SET qty = 1 WHERE id = 1"));
    Exec("INSERT INTO t VALUES (1, 10)");
    {
        TCVXTable exclusive;
        exclusive.SetDatabaseName(u"lit");
        exclusive.SetTableName(u"t");
        exclusive.Exclusive = true;
        EXPECT_NO_THROW(exclusive.Open());
        exclusive.Close();
    }
    EXPECT_EQ(1, Exec("UPDATE t SET qty = qty + 1 WHERE id = 1"));
    Db->Close();
    EXPECT_EQ(0, Db->DataSetCount());
    EXPECT_FALSE(Db->Connected());
    Db->Open();
    EXPECT_EQ(V{"11"}, sqltest::QueryRows(u"lit", "SELECT qty FROM t WHERE id = 1"));
    // Without users the component closes: a literal statement leaves none.
    Db->SetKeepConnection(false);
    Db->Open();
    {
        TCVXQuery q;
        q.SetDatabaseName(u"lit");
        q.SetSQL(u"UPDATE t SET qty = qty + 1 WHERE id = 1");
        q.ExecSQL();
    }
    EXPECT_FALSE(Db->Connected());
    // One kept table, then the switch: the component closes at once.
    Db->SetKeepConnection(true);
    Db->Open();
    EXPECT_EQ(1, Exec("UPDATE t SET qty = qty + 1 WHERE id = 1"));
    Db->SetKeepConnection(false);
    EXPECT_FALSE(Db->Connected());
    Db->SetKeepConnection(true);
    EXPECT_EQ(V{"13"}, sqltest::QueryRows(u"lit", "SELECT qty FROM t WHERE id = 1"));
}

// A statement of several rows that fails part way, outside a transaction,
// on a table that earlier statements left open (literal ones, or the
// statement itself, prepared and run before): its changes are cancelled,
// and every later statement and a new opening of the table find the rows as
// they were.
TEST_F(LiteralStatements, AStatementFailingPartWayOnAKeptTableLeavesEveryRow) {
    sqltest::TNoWaitSleeper noSleep;
    SetUpdateSleeper(&noSleep);
    struct TCase {
        const char* Sql;
        bool Prepared;
    };
    const TCase cases[] = {
        {"DELETE FROM t WHERE id > 0", false},
        {"DELETE FROM t WHERE id > 0", true},
        {"UPDATE t SET qty = qty + 1 WHERE id > 0", false},
        {"UPDATE t SET qty = qty + 1 WHERE id > 0", true},
    };
    const V all{"1|10", "2|20", "3|30", "4|40"};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Sql) + (c.Prepared ? " prepared" : " literal"));
        Exec("CREATE TABLE t (id INTEGER, qty INTEGER)");
        Exec("CREATE UNIQUE INDEX t_id ON t (id)");
        Exec("INSERT INTO t VALUES (1, 10), (2, 20), (3, 30), (4, 40)");
        EXPECT_EQ(0, Exec("UPDATE t SET qty = 0 WHERE id = 9"));
        TCVXQuery q;
        q.SetDatabaseName(u"lit");
        q.SetSQL(rtl::Utf8ToUtf16(c.Sql));
        if (c.Prepared) {
            q.Prepare();
            SetUpdateRowHook([](int) { throw ECVXException(10001, "simulated failure"); });
            EXPECT_FALSE(sqltest::ErrorOf([&] { q.ExecSQL(); }).empty());
        }
        // The failure comes at the third row, after the first rows went.
        SetUpdateRowHook([](int Row) {
            if (Row == 2) throw ECVXException(10001, "simulated failure");
        });
        EXPECT_FALSE(sqltest::ErrorOf([&] { q.ExecSQL(); }).empty());
        SetUpdateRowHook(nullptr);
        EXPECT_EQ(Rows("SELECT * FROM t"), all);
        EXPECT_EQ(V{"20"}, sqltest::QueryRows(u"lit", "SELECT qty FROM t WHERE id = 2"));
        {
            TCVXTable t;
            t.SetDatabaseName(u"lit");
            t.SetTableName(u"t");
            t.Open();
            EXPECT_EQ(4, t.RecordCount());
        }
        q.Close();
        q.UnPrepare();
        Exec("DROP TABLE t");
    }
    SetUpdateSleeper(nullptr);
}

// A statement of few or many rows (the latter go in batches) failing part
// way, outside a transaction, while datasets hold its table open: its rows
// are back in the file, and every dataset in this process sees them there:
// one that held the table through the failure, a new one, counts, look-ups
// by the unique index; rows written afterwards, before the table is ever
// closed, land beside the old ones and not over them. Within a transaction
// the transaction goes on with its own rows and without the statement's.
TEST_F(LiteralStatements, AFailedStatementLeavesEveryDatasetSeeingTheRowsOfTheFile) {
    sqltest::TNoWaitSleeper noSleep;
    SetUpdateSleeper(&noSleep);
    // Each statement fails at row FailRow of its walk: through the row hook
    // (outside a transaction only, where the hook is asked), or by itself, a
    // key it writes meeting a row of the table not yet changed.
    struct TStatement {
        const char* Name;
        bool Hooked;
    };
    const TStatement statements[] = {
        {"delete", true}, {"update", true}, {"update of the key", false}, {"insert select", false},
        {"insert select of another table", false}};
    struct TSize {
        int Rows;
        int FailRow;
    };
    const TSize sizes[] = {{4, 2}, {100, 2}, {100, 50}};
    const auto sqlOf = [](const TStatement& S, int Rows, int FailRow) -> std::string {
        const std::string name = S.Name;
        const std::string failing = std::to_string(FailRow + 1);
        if (name == "delete") return "DELETE FROM t WHERE id > 0";
        if (name == "update") return "UPDATE t SET qty = qty + 1 WHERE id > 0";
        if (name == "update of the key")
            return "UPDATE t SET id = CASE WHEN id = " + failing + " THEN " + std::to_string(Rows) +
                   " ELSE id + 1000 END WHERE id > 0";
        // (Another table's rows go in as they are read, not gathered first.)
        const std::string from = name == "insert select" ? "t" : "s";
        return "INSERT INTO t SELECT CASE WHEN id = " + failing + " THEN 1 ELSE id + 1000 END, qty FROM " + from;
    };
    const auto valuesOf = [](int From, int To) {
        std::string v;
        for (int i = From; i <= To; ++i)
            v += (v.empty() ? "" : ", ") + ("(" + std::to_string(i) + ", " + std::to_string(i * 10) + ")");
        return v;
    };
    const auto rowsOf = [](int To) {
        V rows;
        for (int i = 1; i <= To; ++i) rows.push_back(std::to_string(i) + "|" + std::to_string(i * 10));
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    for (const TStatement& st : statements)
        for (const TSize& size : sizes)
            for (const bool transaction : {false, true})
                for (const bool held : {false, true})
                    for (const bool prepared : {false, true}) {
                        if (transaction && st.Hooked) continue;
                        const int n = size.Rows;
                        SCOPED_TRACE(std::string(st.Name) + ", " + std::to_string(n) + " rows, failing at row " +
                                     std::to_string(size.FailRow) + (transaction ? ", in a transaction" : "") +
                                     (held ? ", table held" : "") + (prepared ? ", prepared" : ", literal"));
                        Exec("CREATE TABLE t (id INTEGER, qty INTEGER)");
                        Exec("CREATE UNIQUE INDEX t_id ON t (id)");
                        Exec("INSERT INTO t VALUES " + valuesOf(1, n));
                        Exec("CREATE TABLE s (id INTEGER, qty INTEGER)");
                        Exec("INSERT INTO s VALUES " + valuesOf(1, n));
                        TCVXTable holder;
                        if (held) {
                            holder.SetDatabaseName(u"lit");
                            holder.SetTableName(u"t");
                            holder.Open();
                        }
                        // Within a transaction, a row of its own before the statement.
                        int last = n;
                        if (transaction) {
                            Db->StartTransaction();
                            Exec("INSERT INTO t VALUES " + valuesOf(n + 1, n + 1));
                            last = n + 1;
                        }
                        TCVXQuery q;
                        q.SetDatabaseName(u"lit");
                        q.SetSQL(rtl::Utf8ToUtf16(sqlOf(st, n, size.FailRow)));
                        if (prepared) q.Prepare();
                        if (st.Hooked)
                            SetUpdateRowHook([fail = size.FailRow](int Row) {
                                if (Row == fail) throw ECVXException(10001, "simulated failure");
                            });
                        EXPECT_FALSE(sqltest::ErrorOf([&] { q.ExecSQL(); }).empty());
                        SetUpdateRowHook(nullptr);
                        EXPECT_EQ(V{std::to_string(last)}, sqltest::QueryRows(u"lit", "SELECT COUNT(*) FROM t"));
                        EXPECT_EQ(V{std::to_string(n / 2 * 10)},
                                  sqltest::QueryRows(u"lit", "SELECT qty FROM t WHERE id = " + std::to_string(n / 2)));
                        if (held) EXPECT_EQ(last, holder.RecordCount());
                        {
                            TCVXTable other;
                            other.SetDatabaseName(u"lit");
                            other.SetTableName(u"t");
                            other.Open();
                            EXPECT_EQ(last, other.RecordCount());
                        }
                        // Rows changed, deleted and written before the table is ever
                        // closed: the counts stay right, new rows go beside the old ones.
                        EXPECT_EQ(1, Exec("UPDATE t SET qty = -1 WHERE id = 1"));
                        EXPECT_EQ(1, Exec("UPDATE t SET qty = 10 WHERE id = 1"));
                        EXPECT_EQ(1, Exec("DELETE FROM t WHERE id = " + std::to_string(n / 2)));
                        EXPECT_EQ(V{std::to_string(last - 1)}, sqltest::QueryRows(u"lit", "SELECT COUNT(*) FROM t"));
                        Exec("INSERT INTO t VALUES " + valuesOf(n / 2, n / 2));
                        Exec("INSERT INTO t VALUES " + valuesOf(last + 1, last + 10));
                        Exec("INSERT INTO t VALUES " + valuesOf(last + 11, last + 11));
                        last += 11;
                        if (transaction) Db->Commit();
                        if (held) EXPECT_EQ(last, holder.RecordCount());
                        EXPECT_EQ(rowsOf(last), Rows("SELECT * FROM t"));
                        holder.Close();
                        q.Close();
                        q.UnPrepare();
                        Db->Close();
                        Db->Open();
                        EXPECT_EQ(rowsOf(last), Rows("SELECT * FROM t")) << "after reopening";
                        {
                            TCVXTable reopened;
                            reopened.SetDatabaseName(u"lit");
                            reopened.SetTableName(u"t");
                            reopened.Open();
                            EXPECT_EQ(last, reopened.RecordCount()) << "after reopening";
                        }
                        EXPECT_EQ(V{std::to_string(last)},
                                  sqltest::QueryRows(u"lit", "SELECT COUNT(*) FROM t WHERE id BETWEEN 1 AND " +
                                                                 std::to_string(last)));
                        for (const int id : {1, n / 2, n, last})
                            EXPECT_EQ(V{std::to_string(id * 10)},
                                      sqltest::QueryRows(u"lit", "SELECT qty FROM t WHERE id = " + std::to_string(id)));
                        EXPECT_FALSE(sqltest::ErrorOf([&] { Exec("INSERT INTO t VALUES (1, 0)"); }).empty());
                        Exec("DROP TABLE t");
                        Exec("DROP TABLE s");
                        if (HasFailure()) return SetUpdateSleeper(nullptr);
                    }
    SetUpdateSleeper(nullptr);
}

// One-off queries leave their emptied result tables to the connection's
// next one-off query of the same columns. Generated literal SELECTs (keyed
// by an id present or missing, by a text, ranges of many rows, DISTINCT, a
// computed column, a count, the same columns in another order), changes of
// the rows between them and queries held open while others of their shape
// run: every result as sqlite3 gives it, so a table taken again shows none
// of its earlier rows and never lends its columns to a shape it does not
// fit.
TEST_F(LiteralStatements, OneOffQueriesOfTheSameColumnsAnswerAsSqlite) {
    std::string script = ".nullvalue NULL\n";
    // An empty text is stored NULL here: sqlite3 is given NULL for it.
    const auto both = [&](const std::string& Ours, const std::string& Theirs) {
        Exec(Ours);
        script += Theirs + ";\n";
    };
    both("CREATE TABLE t (id INTEGER, qty INTEGER, name VARCHAR(12))", "CREATE TABLE t (id INTEGER, qty INTEGER, name VARCHAR(12))");
    both("CREATE UNIQUE INDEX t_id ON t (id)", "CREATE UNIQUE INDEX t_id ON t (id)");
    for (int i = 1; i <= 60; ++i) {
        const std::string id = std::to_string(i);
        const std::string qty = i % 7 == 0 ? "NULL" : std::to_string(i * 3 - 50);
        const std::string name = i % 5 == 0 ? "''" : "'n" + id + "'";
        both("INSERT INTO t VALUES (" + id + ", " + qty + ", " + name + ")",
             "INSERT INTO t VALUES (" + id + ", " + qty + ", " + (i % 5 == 0 ? "NULL" : name) + ")");
    }
    std::mt19937 gen(sqliteoracle::EnvNumber("SQL_RANDOM_SEED", 20261216));
    const auto pick = [&gen](int From, int To) { return std::uniform_int_distribution<int>(From, To)(gen); };
    std::vector<std::pair<std::string, std::string>> ours;  // query, its rows
    const auto ask = [&](const std::string& Sql, const V& Rows) {
        std::string all;
        for (const std::string& r : Rows) all += r + ";";
        ours.emplace_back(Sql, all);
        script += "SELECT '#';\n" + Sql + ";\n";
    };
    const auto sorted = [](V Rows) {
        std::sort(Rows.begin(), Rows.end());
        return Rows;
    };
    int nextId = 100;
    for (int n = 0; n < 300; ++n) {
        const int key = pick(-2, 80);
        const std::string k = std::to_string(key);
        std::string sql;
        switch (pick(0, 9)) {
            case 0: sql = "SELECT qty, name FROM t WHERE id = " + k; break;
            case 1: sql = "SELECT name, qty FROM t WHERE id = " + k; break;
            case 2: {
                const int from = pick(-5, 70);
                sql = "SELECT * FROM t WHERE id BETWEEN " + std::to_string(from) + " AND " + std::to_string(from + pick(0, 40));
                break;
            }
            case 3: sql = "SELECT DISTINCT qty FROM t WHERE id < " + k; break;
            case 4: sql = "SELECT id, qty * 2 FROM t WHERE id = " + k; break;
            case 5: sql = "SELECT id FROM t WHERE name = 'n" + k + "'"; break;
            case 6: sql = "SELECT COUNT(*) FROM t WHERE qty > " + k; break;
            case 7: {
                // A change of the rows, as both make it.
                const int change = pick(0, 2);
                if (change == 0) sql = "UPDATE t SET qty = qty + 1 WHERE id = " + k;
                if (change == 1) sql = "DELETE FROM t WHERE id = " + k;
                if (change == 2) {
                    const std::string id = std::to_string(nextId++);
                    sql = "INSERT INTO t VALUES (" + id + ", " + k + ", 'm" + id + "')";
                }
                Exec(sql);
                script += sql + ";\n";
                continue;
            }
            default: {
                // Held open at its first row while two more of its shape
                // run (the second may take the table the first gave back).
                TCVXQuery held;
                held.SetDatabaseName(u"lit");
                const std::string first = "SELECT qty, name FROM t WHERE id BETWEEN " + k + " AND " + std::to_string(key + 3);
                held.SetSQL(rtl::Utf8ToUtf16(first));
                held.Open();
                const std::string second = "SELECT qty, name FROM t WHERE id = " + std::to_string(pick(-2, 80));
                const std::string third = "SELECT qty, name FROM t WHERE id = " + std::to_string(pick(-2, 80));
                const V secondRows = sorted(sqltest::QueryRows(u"lit", second));
                const V thirdRows = sorted(sqltest::QueryRows(u"lit", third));
                ask(first, sorted(sqltest::RowTexts(held)));
                held.Close();
                ask(second, secondRows);
                ask(third, thirdRows);
                continue;
            }
        }
        ask(sql, Rows(sql));
    }
    std::vector<V> theirs;
    sqliteoracle::SqliteAnswers(script, theirs);
    ASSERT_EQ(theirs.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        std::string all;
        for (const std::string& r : sorted(theirs[i])) all += r + ";";
        EXPECT_EQ(ours[i].second, all) << "query " << i << ": " << ours[i].first;
    }
}

// A literal keyed SELECT run again with another key makes no table for its
// result: it takes the one the last such query gave back, also after
// one-off queries of columns no later query asks for (computed ones, named
// anew by every query) went by; the rows are the new key's, a missing key
// none, and a NULL and an empty text read as NULL.
TEST_F(LiteralStatements, RepeatedKeyedSelectMakesNoResultTable) {
    Exec("CREATE TABLE t (id INTEGER, qty INTEGER, name VARCHAR(12))");
    Exec("CREATE UNIQUE INDEX t_id ON t (id)");
    Exec("INSERT INTO t VALUES (1, 10, 'a'), (2, NULL, ''), (3, 30, NULL)");
    const auto keyed = [](int Key) {
        return sqltest::QueryRows(u"lit", "SELECT qty, name FROM t WHERE id = " + std::to_string(Key));
    };
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(V{std::to_string(10 + i)},
                  sqltest::QueryRows(u"lit", "SELECT qty + " + std::to_string(i) + " FROM t WHERE id = 1"));
    EXPECT_EQ(V{"10|a"}, keyed(1));
    const std::uint64_t made = TCVXResultTable::Made;
    EXPECT_EQ(V{"NULL|NULL"}, keyed(2));
    EXPECT_EQ(V{"30|NULL"}, keyed(3));
    EXPECT_EQ(V{}, keyed(4));
    EXPECT_EQ(V{"10|a"}, keyed(1));
    EXPECT_EQ(0u, TCVXResultTable::Made - made) << "result tables made";
    // The kept table goes with the connection and comes back with it.
    Db->Close();
    Db->Open();
    EXPECT_EQ(V{"30|NULL"}, keyed(3));
}

// Literal SELECTs by a key, each run once (those of the same columns
// passing their result table on to the next): a key present, missing,
// negative, NULL, fractional or too large for the column, a second unique
// column, a column without a unique index, a text, a second condition, a
// computed column, an aggregate, DISTINCT, ORDER BY, TOP, a NULL and an
// empty text in the row; again after keys changed and rows went and came
// in an open transaction. Each query's rows as sqlite3 gives them, and the
// row read through the key column's unique index exactly where the shape
// allows it (stored columns of one table by one exact key).
TEST_F(LiteralStatements, KeyedLiteralSelectsAnswerAsSqlite) {
    std::string script = ".nullvalue NULL\n";
    const auto both = [&](const std::string& Ours, const std::string& Theirs) {
        Exec(Ours);
        script += Theirs + ";\n";
    };
    both("CREATE TABLE t (id INTEGER, code INTEGER, grp INTEGER, name VARCHAR(12), amount FLOAT)",
         "CREATE TABLE t (id INTEGER, code INTEGER, grp INTEGER, name VARCHAR(12), amount FLOAT)");
    for (const char* index : {"CREATE UNIQUE INDEX t_id ON t (id)", "CREATE UNIQUE INDEX t_code ON t (code)",
                              "CREATE INDEX t_grp ON t (grp)"})
        both(index, index);
    // Row 5's empty name is stored NULL here: sqlite3 is given NULL.
    both("INSERT INTO t VALUES (1, 10, 1, 'n1', 1.5), (2, 20, 1, 'n2', NULL), (3, 30, 2, 'n3', 3.25), "
         "(-4, 40, 2, NULL, -4.5), (5, NULL, NULL, '', 0), (6, 60, 1, 'n6', 6)",
         "INSERT INTO t VALUES (1, 10, 1, 'n1', 1.5), (2, 20, 1, 'n2', NULL), (3, 30, 2, 'n3', 3.25), "
         "(-4, 40, 2, NULL, -4.5), (5, NULL, NULL, NULL, 0), (6, 60, 1, 'n6', 6)");
    enum TRead { Keyed, Searched, Either };
    struct TCase {
        const char* Sql;
        TRead Read;
        const char* Theirs = nullptr;  // sqlite3's spelling (nullptr: as Sql)
    };
    const TCase cases[] = {
        {"SELECT name, amount FROM t WHERE id = 3", Keyed},
        {"SELECT name, amount FROM t WHERE 3 = id", Keyed},
        {"SELECT name, amount FROM t WHERE id = -4", Either},
        {"SELECT * FROM t WHERE id = 5", Keyed},
        {"SELECT amount, id FROM t WHERE code = 60", Keyed},
        {"SELECT name FROM t WHERE id = 99", Either},
        {"SELECT name FROM t WHERE id = NULL", Searched},
        {"SELECT name FROM t WHERE id = 2.5", Searched},
        {"SELECT name FROM t WHERE id = 3000000000", Searched},
        {"SELECT name, id FROM t WHERE grp = 1", Searched},
        {"SELECT id FROM t WHERE amount = 6", Searched},
        {"SELECT id FROM t WHERE name = 'n3'", Searched},
        {"SELECT id FROM t WHERE id = 3 AND grp = 2", Searched},
        {"SELECT id FROM t WHERE id = 3 AND grp = 1", Searched},
        {"SELECT id, amount * 2 FROM t WHERE id = 3", Searched},
        {"SELECT COUNT(*) FROM t WHERE id = 3", Searched},
        {"SELECT DISTINCT grp FROM t WHERE id = 1", Searched},
        {"SELECT name FROM t WHERE id = 6 ORDER BY name", Searched},
        {"SELECT TOP 1 name FROM t WHERE id = 6", Searched, "SELECT name FROM t WHERE id = 6 LIMIT 1"},
    };
    std::vector<std::pair<std::string, std::string>> ours;  // query, its rows
    const auto askAll = [&](const char* Stage) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(Stage) + ": " + c.Sql);
            const std::uint64_t keyed = TCVXAOTable::KeyedViews;
            std::string all;
            for (const std::string& r : Rows(c.Sql)) all += r + ";";
            const std::uint64_t views = TCVXAOTable::KeyedViews - keyed;
            if (c.Read == Keyed) EXPECT_EQ(1u, views) << "read through the unique index";
            if (c.Read == Searched) EXPECT_EQ(0u, views) << "read through the search";
            ours.emplace_back(c.Sql, all);
            script += std::string("SELECT '#';\n") + (c.Theirs ? c.Theirs : c.Sql) + ";\n";
        }
    };
    askAll("as filled");
    // Keys changed, rows gone and come, in a transaction left open.
    Db->StartTransaction();
    for (const char* change : {"UPDATE t SET id = 30, code = 3 WHERE id = 3", "DELETE FROM t WHERE id = -4",
                               "INSERT INTO t VALUES (3, 33, 2, 'again', 9)", "UPDATE t SET name = '' WHERE id = 6"})
        both(change, std::string(change) == "UPDATE t SET name = '' WHERE id = 6"
                         ? "UPDATE t SET name = NULL WHERE id = 6"
                         : change);
    askAll("after the changes");
    Db->Commit(true);
    std::vector<V> theirs;
    sqliteoracle::SqliteAnswers(script, theirs);
    ASSERT_EQ(theirs.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        V expected = theirs[i];
        for (std::string& row : expected) row = sqliteoracle::AsWeWriteNumbers(row);
        std::sort(expected.begin(), expected.end());
        std::string all;
        for (const std::string& r : expected) all += r + ";";
        EXPECT_EQ(ours[i].second, all) << "query " << i << ": " << ours[i].first;
    }
}

}  // namespace
}  // namespace dbengine
