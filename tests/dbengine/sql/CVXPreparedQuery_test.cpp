// A prepared query on a disk database keeps its base tables open between
// runs. These tests check that a run after the kept table was changed by
// anything else (rows, transactions, indexes, structure, dropping, exclusive
// use, closing the database) gives what a query opened afresh gives, and that
// the kept table never stands in the way of those changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/sql/CVXSQLProcessor.h"
#include "dbengine/sql/CVXSelect.h"
#include "dbengine/storage/CVXExcept.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using V = std::vector<std::string>;

class PreparedQuery : public ::testing::Test {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        Db = sqltest::OpenDatabase(Dir / "notes.cvx");
        Exec(u"CREATE TABLE c (k INTEGER, name VARCHAR(20), bal FLOAT)");
        Exec(u"CREATE UNIQUE INDEX c_pk ON c (k)");
        Exec(u"INSERT INTO c VALUES (1, 'ann', 1.5), (2, 'bob', 2.5), (3, 'cy', 3.5)");
    }
    void TearDown() override {
        Queries.clear();
        Db.reset();
        SetQueryStatementFactory(nullptr);
    }

    void Exec(const std::u16string& Sql) { sqltest::Exec(u"notes", Sql); }
    // A query prepared once and kept, as a program keeps it.
    TCVXQuery& Prepared(const std::u16string& Sql) {
        auto q = std::make_unique<TCVXQuery>();
        q->SetDatabaseName(u"notes");
        q->SetSQL(Sql);
        q->Prepare();
        Queries.push_back(std::move(q));
        return *Queries.back();
    }
    static V Read(TCVXQuery& q) {
        V rows = sqltest::RowTexts(q);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // One run of a prepared query with :k = Key (no parameter when Key < 0).
    static V Run(TCVXQuery& q, int Key = -1) {
        q.Close();
        if (Key >= 0) q.ParamByName(u"k").SetValue(data::TVariant(Key));
        q.Open();
        V rows = Read(q);
        q.Close();
        return rows;
    }
    // The same statement opened by a query of its own.
    V Fresh(const std::u16string& Sql, int Key = -1) {
        TCVXQuery q;
        q.SetDatabaseName(u"notes");
        q.SetSQL(Sql);
        if (Key >= 0) q.ParamByName(u"k").SetValue(data::TVariant(Key));
        q.Open();
        return Read(q);
    }
    static std::string Failure(TCVXQuery& q, int Key = -1) {
        try {
            Run(q, Key);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
    // Opens table c exclusively on a component of its own and closes it:
    // it goes through only when no kept statement holds the table open.
    static void OpenAloneAndClose(TCVXTable& t) {
        t.SetDatabaseName(u"notes");
        t.SetTableName(u"c");
        t.Exclusive = true;
        EXPECT_NO_THROW(t.Open());
        t.Close();
    }
    // The orders o (id, ck: the customer's k, amount), indexed by ck.
    void MakeOrders() {
        Exec(u"CREATE TABLE o (id INTEGER, ck INTEGER, amount FLOAT)");
        Exec(u"CREATE INDEX o_ck ON o (ck)");
        Exec(u"INSERT INTO o VALUES (1, 1, 10), (2, 1, 20), (3, 2, 5), (4, 3, 7.5), (5, 3, 1), (6, 3, NULL)");
    }
    // The names of the TEMP database's tables, sorted. What the connection
    // keeps for its one-off queries (the fresh runs compared with) is let go
    // first: only what the prepared queries keep is counted.
    V TempNames() const {
        Db->ReleaseKeptForStatements();
        rtl::TStringList names;
        Session().GetTableNames(u"TEMP", names);
        V result;
        for (int i = 0; i < names.Count(); ++i) result.push_back(rtl::U8(names[i]));
        std::sort(result.begin(), result.end());
        return result;
    }
    // The open query's field names, each followed by "|".
    static std::string FieldNames(TCVXQuery& q) {
        std::string names;
        for (int i = 0; i < q.FieldCount(); ++i) names += rtl::U8(q.Fields()[i].FieldName()) + "|";
        return names;
    }
    // A statement run here and written into the script sqlite3 runs
    // afterwards (Theirs: sqlite3's spelling, when it differs).
    void Both(const std::string& Ours, const std::string& Theirs = {}) {
        Exec(rtl::Utf8ToUtf16(Ours));
        Script += (Theirs.empty() ? Ours : Theirs) + ";\n";
    }
    // Sql with every :k written as Key.
    static std::string WithKey(std::string Sql, int Key) {
        for (std::size_t at; (at = Sql.find(":k")) != std::string::npos;) Sql.replace(at, 2, std::to_string(Key));
        return Sql;
    }
    // Runs the script: each answer sqlite3 gives after a "SELECT '#'" is
    // the sorted rows Ours holds at that place (Steps names them).
    void ExpectSqlitesAnswers(const std::vector<V>& Ours, const std::vector<std::string>& Steps) {
        std::vector<V> theirs;
        sqliteoracle::SqliteAnswers(Script, theirs);
        ASSERT_EQ(theirs.size(), Ours.size());
        for (std::size_t i = 0; i < Ours.size(); ++i) {
            std::sort(theirs[i].begin(), theirs[i].end());
            EXPECT_EQ(Ours[i], theirs[i]) << Steps[i];
        }
    }
    std::string FreshFailure(const std::u16string& Sql) {
        try {
            Fresh(Sql);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"preparedquery"};
    std::unique_ptr<TCVXDatabase> Db;
    std::vector<std::unique_ptr<TCVXQuery>> Queries;
    std::string Script = ".nullvalue NULL\n";  // see Both
};

constexpr const char16_t* kLookup = u"SELECT name, bal FROM c WHERE k = :k";

TEST_F(PreparedQuery, AKeptTableSeesEveryRowChangeAndTheTransactionState) {
    TCVXQuery& q = Prepared(kLookup);
    const int before = Db->DataSetCount();
    EXPECT_EQ(Run(q, 2), (V{"bob|2.5"}));
    // The run left its table open for the next one (it is a dataset of the database).
    EXPECT_EQ(Db->DataSetCount(), before + 1);

    Exec(u"UPDATE c SET bal = 9 WHERE k = 2");
    EXPECT_EQ(Run(q, 2), (V{"bob|9"}));
    Exec(u"INSERT INTO c VALUES (7, 'eve', 7)");
    EXPECT_EQ(Run(q, 7), (V{"eve|7"}));
    Exec(u"DELETE FROM c WHERE k = 2");
    EXPECT_EQ(Run(q, 2), V{});

    // Changes through a table component that stays open.
    TCVXTable t;
    t.SetDatabaseName(u"notes");
    t.SetTableName(u"c");
    t.Open();
    t.Append();
    t.Fields()[0].SetAsInteger(8);
    t.Fields()[1].SetAsString(u"fay");
    t.Post();
    EXPECT_EQ(Run(q, 8), (V{"fay|NULL"}));

    // Rows of a transaction are seen inside it and gone after its rollback.
    Db->StartTransaction();
    Exec(u"INSERT INTO c VALUES (9, 'gus', 9)");
    EXPECT_EQ(Run(q, 9), (V{"gus|9"}));
    Db->Rollback();
    EXPECT_EQ(Run(q, 9), V{});
    Db->StartTransaction();
    Exec(u"UPDATE c SET name = 'cyd' WHERE k = 3");
    Db->Commit();
    EXPECT_EQ(Run(q, 3), (V{"cyd|3.5"}));
    t.Close();
    for (int k : {1, 3, 7, 8}) EXPECT_EQ(Run(q, k), Fresh(kLookup, k)) << k;
}

// A run starts where the previous one left the kept table (at its end, or on
// a row of another key): each run reads its own rows from the first on, for a
// key lookup, a filter no index serves, and a filter read in an index order.
TEST_F(PreparedQuery, EachRunReadsItsOwnRowsWhereverThePreviousRunStopped) {
    Exec(u"INSERT INTO c VALUES (4, 'dan', 0.5), (5, 'abe', 5.5)");
    for (const char16_t* sql : {kLookup, u"SELECT name FROM c WHERE bal > :k",
                                u"SELECT name, k FROM c WHERE bal > :k ORDER BY name"}) {
        TCVXQuery& q = Prepared(sql);
        for (int k : {3, 0, 9, 1, 5, 0, 2}) EXPECT_EQ(Run(q, k), Fresh(sql, k)) << rtl::Utf16ToUtf8(sql) << " " << k;
    }
    EXPECT_EQ(Run(Prepared(u"SELECT name FROM c WHERE bal > :k"), 2), (V{"abe", "bob", "cy"}));
}

// The columns a restructure of a query's rows starts from are those of the
// query's last run, open or closed, also when the runs show other columns.
TEST_F(PreparedQuery, RestructureColumnsFollowTheLastRun) {
    const auto names = [](TCVXQuery& q) {
        std::string s;
        for (int i = 0; i < q.RestructureFieldDefs().Count(); ++i)
            s += (i ? "|" : "") + rtl::Utf16ToUtf8(q.RestructureFieldDefs().Items(i).Name);
        return s;
    };
    TCVXQuery& q = Prepared(u"SELECT name, k FROM c WHERE k > :k");
    q.ParamByName(u"k").SetValue(data::TVariant(1));
    q.Open();
    EXPECT_EQ(names(q), "name|k");
    q.Close();
    EXPECT_EQ(names(q), "name|k");
    q.Open();
    q.Close();
    EXPECT_EQ(names(q), "name|k");
    TCVXQuery& other = Prepared(u"SELECT bal FROM c");
    other.Open();
    other.Close();
    EXPECT_EQ(names(other), "bal");
    other.Close();
    other.SetSQL(u"SELECT k, bal, name FROM c");
    other.Open();
    EXPECT_EQ(names(other), "k|bal|name");
    EXPECT_EQ(Read(other), (V{"1|1.5|ann", "2|2.5|bob", "3|3.5|cy"}));
    other.Close();
    EXPECT_EQ(names(other), "k|bal|name");
}

// Each change needs the table to itself or changes what a fresh opening
// reads; after it the prepared query answers as a query prepared anew (a
// DROP TABLE that met an open table would even go without an error).
TEST_F(PreparedQuery, ChangesOfTheTableAfterARunAreNeitherBlockedNorMissed) {
    const struct {
        const char16_t* Change;
        const char16_t* Query;
    } cases[] = {
        {u"DROP TABLE c", u"SELECT name FROM c WHERE k = 1"},
        {u"TRUNCATE TABLE c", u"SELECT name FROM c WHERE k = 1"},
        {u"ALTER TABLE c ADD (extra INTEGER)", u"SELECT * FROM c WHERE k = 1"},
        {u"ALTER TABLE c DROP COLUMN name", u"SELECT * FROM c WHERE k = 1"},
        {u"ALTER TABLE c RENAME name TO nick", u"SELECT * FROM c WHERE k = 1"},
        {u"RENAME TABLE c TO d", u"SELECT name FROM c WHERE k = 1"},
        {u"DROP INDEX c.c_pk", u"SELECT name FROM c WHERE k = 1"},
        {u"CREATE INDEX c_name ON c (name)", u"SELECT k FROM c WHERE name = 'bob'"},
        {u"DROP TABLE c; CREATE TABLE c (k INTEGER, name VARCHAR(20)); INSERT INTO c VALUES (1, 'new')",
         u"SELECT * FROM c WHERE k = 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rtl::U8(c.Change));
        Queries.clear();
        Exec(u"DROP TABLE IF EXISTS c; DROP TABLE IF EXISTS d");
        Exec(u"CREATE TABLE c (k INTEGER, name VARCHAR(20), bal FLOAT)");
        Exec(u"CREATE UNIQUE INDEX c_pk ON c (k)");
        Exec(u"INSERT INTO c VALUES (1, 'ann', 1.5), (2, 'bob', 2.5), (3, 'cy', 3.5)");
        TCVXQuery& q = Prepared(c.Query);
        ASSERT_EQ(Failure(q), "");
        ASSERT_NO_THROW(Exec(c.Change));
        const std::string expectedFailure = FreshFailure(c.Query);
        EXPECT_EQ(Failure(q), expectedFailure);
        if (expectedFailure.empty()) EXPECT_EQ(Run(q), Fresh(c.Query));
    }
}

// Several queries keep the same table, each taking and giving it back run
// after run, and a correlated subquery keeps it as well: a change that names
// the table in other letters still finds every kept opening, and another
// table's change leaves them kept.
TEST_F(PreparedQuery, EveryKeptOpeningOfATableGivesWayToItsChange) {
    Exec(u"CREATE TABLE d (k INTEGER)");
    TCVXQuery& a = Prepared(kLookup);
    TCVXQuery& b = Prepared(u"SELECT name FROM c WHERE bal > :k");
    TCVXQuery& sub = Prepared(u"SELECT d.k, (SELECT c.name FROM c WHERE c.k = d.k) FROM d");
    Exec(u"INSERT INTO d VALUES (1), (3)");
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(Run(a, 2), (V{"bob|2.5"}));
        EXPECT_EQ(Run(b, 2), (V{"bob", "cy"}));
        EXPECT_EQ(Run(sub), (V{"1|ann", "3|cy"}));
        Exec(u"DROP TABLE IF EXISTS e; CREATE TABLE e (k INTEGER)");
    }
    ASSERT_NO_THROW(Exec(u"ALTER TABLE C ADD (extra INTEGER)"));
    ASSERT_NO_THROW(Exec(u"UPDATE c SET extra = k * 10"));
    EXPECT_EQ(Run(Prepared(u"SELECT k, extra FROM c WHERE k = 2")), (V{"2|20"}));
    EXPECT_EQ(Run(a, 3), (V{"cy|3.5"}));
    EXPECT_EQ(Run(b, 3), (V{"cy"}));
    EXPECT_EQ(Run(sub), (V{"1|ann", "3|cy"}));
    ASSERT_NO_THROW(Exec(u"DROP TABLE c"));
    EXPECT_NE(Failure(a, 1), "");
    EXPECT_NE(Failure(sub), "");
}

TEST_F(PreparedQuery, AKeptTableGivesWayToAnExclusiveOpening) {
    TCVXQuery& q = Prepared(kLookup);
    EXPECT_EQ(Run(q, 1), (V{"ann|1.5"}));
    TCVXTable t;
    OpenAloneAndClose(t);
    EXPECT_EQ(Run(q, 1), (V{"ann|1.5"}));
    // The index of the table can be changed on a component of its own.
    t.Exclusive = false;
    EXPECT_NO_THROW(t.DeleteIndex(u"c_pk"));
    EXPECT_EQ(Run(q, 3), (V{"cy|3.5"}));
}

// Kept UPDATE and DELETE statements and a kept look-up hold the table open
// between their runs: an exclusive opening, an index dropped on a component
// of its own, the table dropped and made again and the database closed all
// go through, and each later run changes or finds the rows a fresh
// statement would.
TEST_F(PreparedQuery, KeptChangesAndLookUpsGiveWayBetweenTheirRuns) {
    TCVXQuery& look = Prepared(kLookup);
    TCVXQuery& update = Prepared(u"UPDATE c SET bal = bal + 1 WHERE k = :k");
    TCVXQuery& remove = Prepared(u"DELETE FROM c WHERE k = :k");
    const auto change = [](TCVXQuery& q, int Key) {
        q.ParamByName(u"k").SetValue(data::TVariant(Key));
        q.ExecSQL();
        return q.RowsAffected();
    };
    const auto openAlone = [] {
        TCVXTable t;
        OpenAloneAndClose(t);
    };
    EXPECT_EQ(change(update, 1), 1);
    EXPECT_EQ(change(remove, 3), 1);
    EXPECT_EQ(Run(look, 1), (V{"ann|2.5"}));
    openAlone();
    EXPECT_EQ(change(update, 2), 1);
    EXPECT_EQ(change(remove, 3), 0);
    EXPECT_EQ(Run(look, 2), (V{"bob|3.5"}));
    {
        TCVXTable t;
        t.SetDatabaseName(u"notes");
        t.SetTableName(u"c");
        EXPECT_NO_THROW(t.DeleteIndex(u"c_pk"));
    }
    EXPECT_EQ(change(update, 2), 1);
    EXPECT_EQ(change(remove, 1), 1);
    EXPECT_EQ(Run(look, 2), (V{"bob|4.5"}));
    ASSERT_NO_THROW(Exec(u"DROP TABLE c"));
    Exec(u"CREATE TABLE c (name VARCHAR(20), k INTEGER, bal FLOAT); CREATE UNIQUE INDEX c_pk ON c (k)");
    Exec(u"INSERT INTO c VALUES ('dee', 4, 0.5), ('eve', 5, 1.5)");
    EXPECT_EQ(change(update, 4), 1);
    EXPECT_EQ(change(remove, 5), 1);
    EXPECT_EQ(Run(look, 4), (V{"dee|1.5"}));
    EXPECT_EQ(Fresh(u"SELECT k, bal FROM c"), (V{"4|1.5"}));
    openAlone();
    const int open = Db->DataSetCount();
    Db->Close();
    EXPECT_EQ(Db->DataSetCount(), 0);
    EXPECT_LT(0, open);
    Db->Open();
    EXPECT_EQ(change(update, 4), 1);
    EXPECT_EQ(change(remove, 4), 1);
    EXPECT_EQ(Fresh(u"SELECT COUNT(*) FROM c"), (V{"0"}));
}

TEST_F(PreparedQuery, ClosingTheDatabaseLetsTheKeptTablesGo) {
    TCVXQuery& q = Prepared(kLookup);
    TCVXQuery& other = Prepared(u"SELECT COUNT(*) FROM c");
    EXPECT_EQ(Run(q, 1), (V{"ann|1.5"}));
    EXPECT_EQ(Run(other), (V{"3"}));
    Db->Close();
    EXPECT_FALSE(q.Prepared());
    EXPECT_EQ(Db->DataSetCount(), 0);
    Db->Open();
    q.Prepare();
    EXPECT_EQ(Run(q, 2), (V{"bob|2.5"}));
    // Unpreparing frees the kept table with the statement.
    const int count = Db->DataSetCount();
    q.UnPrepare();
    EXPECT_LT(Db->DataSetCount(), count);
    Queries.clear();
    Exec(u"DROP TABLE c");
}

// A table the run read in the order of one of its indexes (a join's inner
// side, ORDER BY on an indexed column) is kept too, back in stored order: the
// next run finds it open and reads what a fresh query reads, also after rows
// and indexes changed in between.
TEST_F(PreparedQuery, TablesReadInIndexOrderAreKeptInStoredOrder) {
    Exec(u"CREATE TABLE o (id INTEGER, ck INTEGER)");
    Exec(u"CREATE INDEX o_ck ON o (ck)");
    Exec(u"INSERT INTO o VALUES (1, 3), (2, 1), (3, 3), (4, 2), (5, 9)");
    const char16_t* join = u"SELECT c.name, o.id FROM c JOIN o ON c.k = o.ck WHERE c.k <= :k";
    const char16_t* ordered = u"SELECT name, k FROM c WHERE k >= :k ORDER BY k";
    TCVXQuery& j = Prepared(join);
    TCVXQuery& q = Prepared(ordered);
    const int before = Db->DataSetCount();
    EXPECT_EQ(Run(j, 3), Fresh(join, 3));
    EXPECT_EQ(Run(q, 2), (V{"bob|2", "cy|3"}));
    // Both tables of the join and the one of the ordered query stay open.
    EXPECT_EQ(Db->DataSetCount(), before + 3);
    for (int k : {1, 3, 0, 2}) {
        EXPECT_EQ(Run(j, k), Fresh(join, k)) << k;
        EXPECT_EQ(Run(q, k), Fresh(ordered, k)) << k;
    }
    EXPECT_EQ(Db->DataSetCount(), before + 3);
    Exec(u"INSERT INTO o VALUES (6, 2), (7, 1)");
    Exec(u"INSERT INTO c VALUES (0, 'zed', 0)");
    EXPECT_EQ(Run(j, 2), Fresh(join, 2));
    EXPECT_EQ(Run(q, 0), (V{"ann|1", "bob|2", "cy|3", "zed|0"}));
    Exec(u"DROP INDEX o.o_ck");
    EXPECT_EQ(Run(j, 3), Fresh(join, 3));
    Exec(u"CREATE INDEX o_ck2 ON o (ck, id)");
    EXPECT_EQ(Run(j, 3), Fresh(join, 3));
}

// The temporary result tables of a run are emptied and serve the next run
// of the same prepared query: every run still reads its own rows (more,
// fewer or none than the run before), and the TEMP database holds no more
// tables than the spare ones, however often a query runs.
TEST_F(PreparedQuery, ResultTablesServeTheNextRunEmptiedAndNeverPileUp) {
    Exec(u"CREATE TABLE o (id INTEGER, ck INTEGER, amount FLOAT)");
    Exec(u"CREATE INDEX o_ck ON o (ck)");
    Exec(u"INSERT INTO c VALUES (4, 'dan', 0.5), (5, 'abe', 5.5), (6, NULL, NULL)");
    Exec(u"INSERT INTO o VALUES (1, 1, 10), (2, 1, 20), (3, 2, 5), (4, 3, 7.5), (5, 3, 1), (6, 3, 2), (7, 9, 4)");
    const auto tempTables = [this] { return static_cast<int>(TempNames().size()); };
    const int tempBefore = tempTables();
    const char16_t* const queries[] = {
        kLookup,
        u"SELECT name, bal FROM c WHERE k <= :k",
        u"SELECT c.name, o.id, o.amount FROM c JOIN o ON c.k = o.ck WHERE c.k <= :k",
        u"SELECT c.name, o.id FROM c LEFT JOIN o ON c.k = o.ck WHERE c.k >= :k",
        u"SELECT ck, COUNT(*), SUM(amount) FROM o WHERE id > :k GROUP BY ck HAVING COUNT(*) > 1",
        u"SELECT name FROM c WHERE k > :k ORDER BY name DESC",
        u"SELECT DISTINCT ck FROM o WHERE id > :k",
        u"SELECT TOP 2 id, amount FROM o WHERE id > :k ORDER BY amount",
        u"SELECT name FROM c WHERE k < :k UNION SELECT name FROM c WHERE k > 4",
        u"SELECT name FROM c WHERE k IN (SELECT ck FROM o WHERE amount > :k)",
        u"SELECT COUNT(*) FROM c, o WHERE c.k = o.ck AND o.amount > :k",
    };
    for (const char16_t* sql : queries) {
        TCVXQuery& q = Prepared(sql);
        for (int k : {3, 0, 9, 1, 5, 0, 2, 6, 6})
            EXPECT_EQ(Run(q, k), Fresh(sql, k)) << rtl::Utf16ToUtf8(sql) << " " << k;
    }
    // Every prepared query keeps a bounded number of spares, all empty and
    // none of them a result that is still read.
    const int kept = tempTables() - tempBefore;
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, 8 * static_cast<int>(std::size(queries)));
    for (int round = 0; round < 3; ++round)
        for (auto& q : Queries) Run(*q, round);
    EXPECT_EQ(tempTables() - tempBefore, kept);
    // Unpreparing (or freeing the query) drops them.
    Queries.clear();
    EXPECT_EQ(tempTables(), tempBefore);
}

// A spare result table serves only a result of the same columns: the
// table is made anew between runs with the column of the same name in
// another type or size (a longer text, a number, a text again), and every
// run of the prepared queries gives the rows a fresh query gives, none cut
// to the size or type of the run before.
TEST_F(PreparedQuery, ResultTablesOfChangedColumnTypesAreNotServedByOldSpares) {
    const char16_t* const queries[] = {
        u"SELECT id, v FROM t WHERE id >= :k",
        u"SELECT t.id, t.v, c.name FROM t JOIN c ON c.k = t.id WHERE t.id >= :k",
        u"SELECT id, v FROM t WHERE id >= :k ORDER BY v DESC, id",
    };
    struct TShape {
        const char16_t* Type;
        const char16_t* Values;
    };
    const TShape shapes[] = {
        {u"VARCHAR(4)", u"(1, 'abcd'), (2, 'xy'), (3, NULL)"},
        {u"VARCHAR(12)", u"(1, 'abcdefghijkl'), (2, 'xyz12345'), (3, 'q')"},
        {u"INTEGER", u"(1, 2000000000), (2, -7), (3, NULL)"},
        {u"FLOAT", u"(1, 2.75), (2, -1e300), (3, 0.5)"},
        {u"SMALLINT", u"(1, 32000), (2, NULL), (3, -32000)"},
        {u"LARGEINT", u"(1, 9000000000000), (2, -9000000000000), (3, 1)"},
        {u"VARCHAR(4)", u"(1, 'wxyz'), (2, NULL), (3, 'a')"},
    };
    bool prepared = false;
    for (const TShape& shape : shapes) {
        if (prepared) Exec(u"DROP TABLE t");
        Exec(u"CREATE TABLE t (id INTEGER, v " + std::u16string(shape.Type) + u")");
        Exec(u"INSERT INTO t VALUES " + std::u16string(shape.Values));
        if (!prepared)
            for (const char16_t* sql : queries) Prepared(sql);
        prepared = true;
        for (std::size_t i = 0; i < std::size(queries); ++i)
            for (int k : {1, 2, 0, 4})
                EXPECT_EQ(Run(*Queries[i], k), Fresh(queries[i], k))
                    << rtl::U8(queries[i]) << " " << rtl::U8(shape.Type) << " " << k;
    }
}

// A join's columns reach its result row by row: a NULL right after a value
// of the same column and a value right after a NULL, the NULLs an outer join
// adds for a row without a partner, integers of every width, a float, a text
// of the column's full size and one of no characters (which is NULL) - on
// every run of a prepared query, whose result table is emptied and filled again.
TEST_F(PreparedQuery, JoinedColumnsCarryEachRowsValuesAndNulls) {
    Exec(u"CREATE TABLE v (ck INTEGER, s SMALLINT, b LARGEINT, w WORD, f FLOAT, t VARCHAR(6))");
    Exec(u"CREATE INDEX v_ck ON v (ck)");
    Exec(u"INSERT INTO v VALUES (1, -7, 9000000000, 65535, -0.25, 'abcdef'), (1, NULL, NULL, NULL, NULL, NULL), "
         u"(2, 3, -1, 0, 4, ''), (3, NULL, 5, NULL, 2.5, 'x')");
    Exec(u"INSERT INTO c VALUES (4, NULL, NULL)");
    const char16_t* const sql =
        u"SELECT c.name, c.bal, v.s, v.b, v.w, v.f, v.t FROM c LEFT JOIN v ON c.k = v.ck WHERE c.k >= :k";
    const V all{
        "NULL|NULL|NULL|NULL|NULL|NULL|NULL",
        "ann|1.5|-7|9000000000|65535|-0.25|abcdef",
        "ann|1.5|NULL|NULL|NULL|NULL|NULL",
        "bob|2.5|3|-1|0|4|NULL",
        "cy|3.5|NULL|5|NULL|2.5|x",
    };
    const V fromThree{all[0], all[4]};
    TCVXQuery& q = Prepared(sql);
    for (int k : {1, 3, 1, 3}) EXPECT_EQ(Run(q, k), k == 1 ? all : fromThree) << k;
    EXPECT_EQ(Fresh(sql, 1), all);
    // The inner join of the same tables, the value columns first.
    EXPECT_EQ(Fresh(u"SELECT v.t, v.f, c.name FROM v JOIN c ON v.ck = c.k WHERE v.ck <= :k", 2),
              (V{"NULL|4|bob", "NULL|NULL|ann", "abcdef|-0.25|ann"}));
}

// The columns of the two sides interleaved in the select list, with a
// computed column among them: each row takes every side's values together,
// or its NULLs where an outer join finds no partner - run after run.
TEST_F(PreparedQuery, InterleavedColumnsOfBothSidesKeepTheirRows) {
    Exec(u"CREATE TABLE v (ck INTEGER, s SMALLINT, f FLOAT, t VARCHAR(6))");
    Exec(u"CREATE INDEX v_ck ON v (ck)");
    Exec(u"INSERT INTO v VALUES (1, -7, -0.25, 'abcdef'), (1, NULL, NULL, NULL), (2, 3, 4, ''), (3, NULL, 2.5, 'x')");
    Exec(u"INSERT INTO c VALUES (4, NULL, NULL)");
    const char16_t* const sql =
        u"SELECT v.t, c.name, v.s, c.k * 2 AS d, v.f, c.bal FROM c LEFT JOIN v ON c.k = v.ck WHERE c.k >= :k";
    const V all{
        "NULL|NULL|NULL|8|NULL|NULL", "NULL|ann|NULL|2|NULL|1.5", "NULL|bob|3|4|4|2.5",
        "abcdef|ann|-7|2|-0.25|1.5",  "x|cy|NULL|6|2.5|3.5",
    };
    TCVXQuery& q = Prepared(sql);
    for (int k : {1, 3, 5, 1, 4}) {
        V expected;
        for (const std::string& row : all)
            if (k <= 1 || (k <= 3 && row.rfind("x|", 0) == 0) || (k <= 4 && row.find("|8|") != std::string::npos))
                expected.push_back(row);
        EXPECT_EQ(Run(q, k), expected) << k;
    }
}

// A result's fields read their values where they lie in its rows: each field
// finds its own column when the select list renames and reorders them,
// and a NULL reads as NULL.
TEST_F(PreparedQuery, ResultFieldsReadTheirOwnColumnsUnderAliases) {
    Exec(u"INSERT INTO c VALUES (4, NULL, 0)");
    TCVXQuery& q = Prepared(u"SELECT bal AS b, k AS a, name AS k2, k * 2 AS d FROM c WHERE k >= :k ORDER BY a DESC");
    for (int k : {2, 3}) {
        q.Close();
        q.ParamByName(u"k").SetValue(data::TVariant(k));
        q.Open();
        ASSERT_EQ(q.FieldCount(), 4);
        EXPECT_EQ(rtl::U8(q.Fields()[0].FieldName()) + rtl::U8(q.Fields()[1].FieldName()) +
                      rtl::U8(q.Fields()[2].FieldName()) + rtl::U8(q.Fields()[3].FieldName()),
                  "bak2d");
        const V all{"0|4|NULL|8", "3.5|3|cy|6", "2.5|2|bob|4"};
        EXPECT_EQ(sqltest::RowTexts(q), k == 2 ? all : V(all.begin(), all.begin() + 2));
        q.First();
        EXPECT_EQ(q.Fields()[1].AsInteger(), 4);
        EXPECT_DOUBLE_EQ(q.Fields()[0].AsFloat(), 0.0);
        EXPECT_TRUE(q.Fields()[2].IsNull());
        q.Close();
    }
}

// Two prepared queries of one text each keep their own spares: a result
// still being read is never emptied by the other query's runs.
TEST_F(PreparedQuery, AResultStillReadIsNotEmptiedByAnotherQueryOfTheSameText) {
    TCVXQuery& q = Prepared(u"SELECT name, bal FROM c WHERE k >= :k");
    EXPECT_EQ(Run(q, 2), (V{"bob|2.5", "cy|3.5"}));
    q.ParamByName(u"k").SetValue(data::TVariant(1));
    q.Open();
    ASSERT_FALSE(q.Eof());
    TCVXQuery& again = Prepared(u"SELECT name, bal FROM c WHERE k >= :k");
    EXPECT_EQ(Run(again, 3), (V{"cy|3.5"}));
    EXPECT_EQ(Read(q), (V{"ann|1.5", "bob|2.5", "cy|3.5"}));
    q.Close();
    EXPECT_EQ(Run(q, 3), (V{"cy|3.5"}));
}

// A join's result stores its join keys besides the selected columns and shows
// only the selection, under its aliases. Run after run, a prepared join fills
// the same result table again (no temporary table made or dropped per run),
// still shows exactly the selection, and gives what a fresh query gives for
// keys with more, fewer and no rows; a second prepared query of the same
// text keeps its own result while the first one's is read.
TEST_F(PreparedQuery, AProjectedJoinResultServesEveryRunUnderItsSelection) {
    MakeOrders();
    const struct {
        const char16_t* Sql;
        const char* Fields;
    } cases[] = {
        {u"SELECT o.amount AS a, c.name AS who FROM c JOIN o ON c.k = o.ck WHERE c.k <= :k", "a|who|"},
        {u"SELECT o.id, c.bal, c.name FROM c LEFT JOIN o ON c.k = o.ck WHERE o.ck >= :k OR o.ck IS NULL",
         "id|bal|name|"},
        {u"SELECT c.name FROM o JOIN c ON o.ck = c.k WHERE o.amount > :k", "name|"},
    };
    for (const auto& test : cases) {
        const std::string sql = rtl::Utf16ToUtf8(test.Sql);
        const V before = TempNames();
        TCVXQuery& q = Prepared(test.Sql);
        V names;
        for (int k : {3, 1, 0, 9, 2, 0, 3, 20, 1}) {
            q.Close();
            q.ParamByName(u"k").SetValue(data::TVariant(k));
            q.Open();
            const std::string fields = FieldNames(q);
            EXPECT_EQ(fields, test.Fields) << sql << " " << k;
            const V rows = Read(q);
            q.Close();
            EXPECT_EQ(rows, Fresh(test.Sql, k)) << sql << " " << k;
            // From the second run on, the TEMP database is as the run before left it.
            if (!names.empty()) EXPECT_EQ(TempNames(), names) << sql << " " << k;
            names = TempNames();
        }
        // The result kept for the next run is the TEMP database's one table more.
        EXPECT_EQ(names.size(), before.size() + 1) << sql;
        // A second query of the same text while the first one's result is read.
        q.ParamByName(u"k").SetValue(data::TVariant(1));
        q.Open();
        const V first = Fresh(test.Sql, 1);
        TCVXQuery& again = Prepared(test.Sql);
        EXPECT_EQ(Run(again, 9), Fresh(test.Sql, 9)) << sql;
        EXPECT_EQ(Run(again, 2), Fresh(test.Sql, 2)) << sql;
        EXPECT_EQ(Read(q), first) << sql;
        q.Close();
        EXPECT_EQ(Run(q, 3), Fresh(test.Sql, 3)) << sql;
    }
}

// Columns the statement computes without a name of their own (aggregates,
// arithmetic, grouped counts) are named once, at the first run of a prepared
// query: every later run shows the same names and fills the result tables of
// the run before again, so the TEMP database is the same after each run; the
// rows are still what a fresh query gives for each key.
TEST_F(PreparedQuery, UnnamedComputedColumnsKeepTheirNamesAndResultTablesFromRunToRun) {
    MakeOrders();
    const char16_t* const queries[] = {
        u"SELECT MIN(id) FROM o WHERE ck = :k",
        u"SELECT MAX(ck), MIN(ck) FROM o WHERE id >= :k",
        u"SELECT COUNT(*), SUM(amount) FROM o WHERE ck <= :k",
        u"SELECT id * 2, amount + :k FROM o WHERE ck = :k",
        u"SELECT ck, COUNT(*) FROM o WHERE id > :k GROUP BY ck",
        u"SELECT c.name, o.amount * 2 FROM c JOIN o ON c.k = o.ck WHERE c.k <= :k",
    };
    for (const char16_t* sql : queries) {
        const std::string text = rtl::Utf16ToUtf8(sql);
        TCVXQuery& q = Prepared(sql);
        std::string fieldsBefore;
        V namesBefore;
        for (int k : {3, 1, 0, 9, 2, 3, 1}) {
            q.Close();
            q.ParamByName(u"k").SetValue(data::TVariant(k));
            q.Open();
            const std::string fields = FieldNames(q);
            const V rows = Read(q);
            q.Close();
            EXPECT_EQ(rows, Fresh(sql, k)) << text << " " << k;
            if (!fieldsBefore.empty()) {
                EXPECT_EQ(fields, fieldsBefore) << text << " " << k;
                EXPECT_EQ(TempNames(), namesBefore) << text << " " << k;
            }
            fieldsBefore = fields;
            namesBefore = TempNames();
        }
    }
}

// Prepared statements run again and again while everything around them
// changes - rows through other prepared statements and plain ones, a
// transaction taken back, an index made and dropped, the table dropped and
// made anew with its columns in another order - and with a new parameter
// each time: every run gives sqlite3's rows for the same steps (the
// parameter written into sqlite3's text).
TEST_F(PreparedQuery, RunsAcrossChangesAndParametersGiveSqlitesRows) {
    std::mt19937 random(20261214);
    const auto pick = [&](int Count) { return static_cast<int>(random() % static_cast<unsigned>(Count)); };
    int nextId = 1;
    const auto insertRows = [&](int Count) {
        for (int i = 0; i < Count; ++i, ++nextId) {
            const int v = pick(9);
            Both("INSERT INTO p (id, g, v) VALUES (" + std::to_string(nextId) + ", " + std::to_string(pick(5)) +
                 ", " + (v == 0 ? std::string("NULL") : std::to_string(v * 3 - 10)) + ")");
        }
    };
    const auto makeTable = [&](bool Reordered) {
        Both(Reordered ? "CREATE TABLE p (v INTEGER, id INTEGER, g INTEGER)" : "CREATE TABLE p (id INTEGER, g INTEGER, v INTEGER)");
        Both("CREATE UNIQUE INDEX p_pk ON p (id)");
        Both("CREATE INDEX p_g ON p (g)");
    };
    makeTable(false);
    insertRows(24);
    const std::vector<std::string> selects = {
        "SELECT id, v FROM p WHERE id = :k",
        "SELECT MIN(id), MAX(v), COUNT(*) FROM p WHERE g = :k",
        "SELECT g, COUNT(*), SUM(v) FROM p WHERE id > :k GROUP BY g",
        "SELECT id, v + :k FROM p WHERE g = :k OR id = :k",
        "SELECT id, g FROM p WHERE id IN (:k, 7, 12) AND v IS NOT NULL",
        "SELECT MAX(g), MIN(v) FROM p WHERE v < :k",
        "SELECT COUNT(*) FROM p a JOIN p b ON a.g = b.g WHERE a.id = :k",
    };
    const std::string update = "UPDATE p SET v = v + 1, g = :k WHERE id = :k";
    const std::string remove = "DELETE FROM p WHERE id = :k";
    std::vector<TCVXQuery*> prepared;
    for (const std::string& sql : selects) prepared.push_back(&Prepared(rtl::Utf8ToUtf16(sql)));
    TCVXQuery& updateQuery = Prepared(rtl::Utf8ToUtf16(update));
    TCVXQuery& removeQuery = Prepared(rtl::Utf8ToUtf16(remove));
    const auto change = [&](TCVXQuery& Query, const std::string& Sql, int Key) {
        Query.ParamByName(u"k").SetValue(data::TVariant(Key));
        Query.ExecSQL();
        Script += WithKey(Sql, Key) + ";\n";
    };
    bool vIndexed = false, reordered = false;
    std::vector<std::string> steps;
    std::vector<V> ours;
    for (int step = 0; step < 40; ++step) {
        switch (pick(8)) {
            case 0: change(updateQuery, update, 1 + pick(nextId)); break;
            case 1: change(removeQuery, remove, 1 + pick(nextId)); break;
            case 2: insertRows(1 + pick(3)); break;
            case 3: Both("UPDATE p SET g = 4 - g WHERE v > " + std::to_string(pick(20) - 10)); break;
            case 4:
                Both(vIndexed ? "DROP INDEX p.p_v" : "CREATE INDEX p_v ON p (v)", vIndexed ? "DROP INDEX p_v" : "");
                vIndexed = !vIndexed;
                break;
            case 5:
                Both("DROP TABLE p");
                reordered = !reordered;
                vIndexed = false;
                makeTable(reordered);
                insertRows(6 + pick(6));
                break;
            case 6:
                Both("START TRANSACTION", "BEGIN");
                change(updateQuery, update, 1 + pick(nextId));
                Both("DELETE FROM p WHERE g = " + std::to_string(pick(5)));
                Both("ROLLBACK");
                break;
            default: break;  // only the parameters change
        }
        for (std::size_t i = 0; i < selects.size(); ++i) {
            const int key = pick(nextId + 12) - 10;
            steps.push_back(WithKey(selects[i], key) + " (step " + std::to_string(step) + ")");
            Script += "SELECT '#';\n" + WithKey(selects[i], key) + ";\n";
            TCVXQuery& q = *prepared[i];
            q.Close();
            q.ParamByName(u"k").SetValue(data::TVariant(key));
            q.Open();
            ours.push_back(Read(q));
            q.Close();
        }
    }
    ExpectSqlitesAnswers(ours, steps);
}

// TOP queries read their table itself, showing some of its fields; a
// prepared one keeps that table open between runs and shows all its fields
// again when the run ends, so that a fresh reader of it (the second
// reference of a self join, the plain select) sees every field. Across row
// changes and rolled back transactions every run gives sqlite3's rows.
TEST_F(PreparedQuery, TopRunsAcrossChangesGiveSqlitesRows) {
    std::mt19937 random(1214);
    const auto pick = [&](int Count) { return static_cast<int>(random() % static_cast<unsigned>(Count)); };
    Both("CREATE TABLE p (id INTEGER, g INTEGER, v INTEGER, s VARCHAR(8))");
    Both("CREATE UNIQUE INDEX p_pk ON p (id)");
    Both("CREATE INDEX p_g ON p (g)");
    int nextId = 1;
    const auto insertRows = [&](int Count) {
        for (int i = 0; i < Count; ++i, ++nextId) {
            const int v = pick(9);
            Both("INSERT INTO p (id, g, v, s) VALUES (" + std::to_string(nextId) + ", " + std::to_string(pick(5)) +
                 ", " + (v == 0 ? std::string("NULL") : std::to_string(v * 3 - 10)) + ", '" +
                 std::string(1 + pick(8), static_cast<char>('a' + pick(26))) + "')");
        }
    };
    insertRows(20);
    struct TSelect {
        std::string Ours, Theirs;
    };
    const std::vector<TSelect> selects = {
        {"SELECT TOP 3 id, v FROM p ORDER BY g, id", "SELECT id, v FROM p ORDER BY g, id LIMIT 3"},
        {"SELECT TOP 2 s, id FROM p WHERE v > :k ORDER BY v DESC, id",
         "SELECT s, id FROM p WHERE v > :k ORDER BY v DESC, id LIMIT 2"},
        {"SELECT TOP 4 id FROM p WHERE g = :k ORDER BY id DESC", "SELECT id FROM p WHERE g = :k ORDER BY id DESC LIMIT 4"},
        {"SELECT a.id, b.s, b.v FROM p a JOIN p b ON a.g = b.id WHERE a.id <= :k", ""},
        {"SELECT id, g, v, s FROM p WHERE id >= :k", ""},
    };
    std::vector<TCVXQuery*> prepared;
    for (const TSelect& select : selects) prepared.push_back(&Prepared(rtl::Utf8ToUtf16(select.Ours)));
    std::vector<std::string> steps;
    std::vector<V> ours;
    for (int step = 0; step < 30; ++step) {
        const int id = 1 + pick(nextId);
        switch (pick(5)) {
            case 0: insertRows(1 + pick(3)); break;
            case 1: Both("UPDATE p SET v = v + 4, g = " + std::to_string(pick(5)) + " WHERE id = " + std::to_string(id)); break;
            case 2: Both("DELETE FROM p WHERE id = " + std::to_string(id)); break;
            case 3:
                Both("START TRANSACTION", "BEGIN");
                Both("DELETE FROM p WHERE g = " + std::to_string(pick(5)));
                Both("ROLLBACK");
                break;
            default: break;  // only the parameters change
        }
        for (std::size_t i = 0; i < selects.size(); ++i) {
            const int key = pick(nextId + 6);
            const std::string theirs = selects[i].Theirs.empty() ? selects[i].Ours : selects[i].Theirs;
            steps.push_back(WithKey(selects[i].Ours, key) + " (step " + std::to_string(step) + ")");
            Script += "SELECT '#';\n" + WithKey(theirs, key) + ";\n";
            ours.push_back(Run(*prepared[i], selects[i].Ours.find(":k") == std::string::npos ? -1 : key));
        }
    }
    ExpectSqlitesAnswers(ours, steps);
}

}  // namespace
}  // namespace dbengine
