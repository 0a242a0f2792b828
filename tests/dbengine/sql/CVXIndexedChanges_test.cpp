// UPDATE and DELETE find their rows as a SELECT of the table does: where an
// index fits the WHERE condition they read only the rows of its range (the
// table's count of records read tells), on a MEMORY database and on a disk
// file. A row whose change moves it within or out of the range it was found
// in, or changes the key of the index the rows were found through, is
// changed exactly once; deleting the rows of an index range leaves the rest.
// Generated statements over tables with a primary key and a second index are
// checked against sqlite3.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXIndexManager.h"
#include "dbengine/core/CVXSession.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/disk/CVXFileIO.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "tests/common/Command.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"

namespace dbengine {
namespace {

constexpr int kRows = 3000;

// t (id primary key, k indexed, f plain) of kRows rows: k = id % 100, f = id % 7.
class IndexedChanges : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        Db = sqltest::OpenDatabase(GetParam() ? Dir.Path() / "notes.cvx" : std::filesystem::path());
        Exec("CREATE TABLE t (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id)); CREATE INDEX t_k ON t (k)");
        Db->StartTransaction();
        for (int from = 1; from <= kRows; from += 500) {
            std::string sql = "INSERT INTO t VALUES ";
            for (int id = from; id < from + 500; ++id)
                sql += (id > from ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id % 100) + ", " +
                       std::to_string(id % 7) + ")";
            Exec(sql);
        }
        Db->Commit(true);
        // Kept open so that the table object, and its count, live through the test.
        Table.SetDatabaseName(Db->DatabaseName());
        Table.SetInMemory(!GetParam());
        Table.SetTableName(u"t");
        Table.Open();
    }
    void TearDown() override {
        Table.Close();
        SetQueryStatementFactory(nullptr);
    }

    std::int64_t Exec(const std::string& Sql) { return sqltest::Exec(Db->DatabaseName(), rtl::Utf8ToUtf16(Sql)); }
    std::int64_t Reads() {
        return sqltest::RecordReadsOf(Table);
    }
    std::vector<std::string> Rows(const std::string& Sql) { return sqltest::QueryRows(Db->DatabaseName(), Sql); }
    // One number a query answers (COUNT, SUM).
    std::int64_t Number(const std::string& Sql) {
        TCVXQuery q;
        q.SetDatabaseName(Db->DatabaseName());
        q.SetSQL(rtl::Utf8ToUtf16(Sql));
        q.Open();
        const std::int64_t n = q.Fields()[0].IsNull() ? 0 : q.Fields()[0].AsLargeInt();
        q.Close();
        return n;
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"indexedchanges"};
    std::unique_ptr<TCVXDatabase> Db;
    TCVXTable Table;
};

TEST_P(IndexedChanges, ReadOnlyTheRowsOfTheIndexRange) {
    struct TCase {
        const char* Sql;
        const char* Range;  // the rows of the index range that serves the condition
        // Reads of each row of the range to find it: none where the range
        // settles the condition (the index tells the rows), up to two where
        // an equality on a key that is not unique is walked one row at a
        // time or a condition is left to judge.
        int FindReads;
    };
    const TCase cases[] = {
        {"UPDATE t SET f = f + 1 WHERE id = 1700", "id = 1700", 0},
        {"UPDATE t SET f = f + 1 WHERE id = 999999", "id = 999999", 0},
        {"UPDATE t SET f = 0 WHERE id BETWEEN 100 AND 139", "id BETWEEN 100 AND 139", 0},
        {"UPDATE t SET f = f * 2 WHERE k = 42", "k = 42", 2},
        {"UPDATE t SET f = 1 WHERE k = 17 AND f > 2", "k = 17", 2},
        {"UPDATE t SET id = id + 100000 WHERE id > 2970", "id > 2970", 0},
        {"UPDATE t SET k = k + 1 WHERE k >= 98", "k >= 98", 0},
        {"DELETE FROM t WHERE id = 1500", "id = 1500", 0},
        {"DELETE FROM t WHERE id >= 2900 AND id < 2920", "id >= 2900 AND id < 2920", 0},
        {"DELETE FROM t WHERE k = 3", "k = 3", 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::string sql = c.Sql;
        const std::int64_t changed = Number("SELECT COUNT(*) FROM t" + sql.substr(sql.find(" WHERE ")));
        const std::int64_t range = Number(std::string("SELECT COUNT(*) FROM t WHERE ") + c.Range);
        const std::int64_t before = Reads();
        EXPECT_EQ(Exec(sql), changed);
        const std::int64_t reads = Reads() - before;
        // Finding the rows reads at most FindReads a row of the range, and a
        // changed row is read once more, when it is changed: its edit, post
        // or delete does not read it again. The rest of the table is never
        // read.
        EXPECT_LE(reads, c.FindReads * range + changed + 5);
    }
    // Without a fitting index every row is read once to be judged; a
    // matching one is read again to be found and once more to be changed.
    const std::int64_t rows = Number("SELECT COUNT(*) FROM t");
    const std::int64_t matching = Number("SELECT COUNT(*) FROM t WHERE f = 6");
    const std::int64_t before = Reads();
    EXPECT_EQ(Exec("UPDATE t SET k = 0 WHERE f = 6 AND k = k"), matching);
    EXPECT_GE(Reads() - before, rows);
    EXPECT_LE(Reads() - before, rows + 2 * matching + 5);
}

TEST_P(IndexedChanges, ARowMovedByItsOwnChangeIsChangedOnce) {
    // Each case adds Delta to Column of every row it changes; the column's sum
    // must grow by exactly Delta times the rows changed, and the rows must be
    // the ones the condition held for before the statement.
    struct TCase {
        const char* Sql;
        const char* Column;
        int Delta;
        const char* Before;  // the rows the statement must change, counted first
    };
    const TCase cases[] = {
        // Upwards through the range of the index that found the rows, and out of it.
        {"UPDATE t SET k = k + 1 WHERE k BETWEEN 10 AND 20", "k", 1, "k BETWEEN 10 AND 20"},
        {"UPDATE t SET k = k + 50 WHERE k >= 30", "k", 50, "k >= 30"},
        // Downwards, and below the range's start.
        {"UPDATE t SET k = k - 3 WHERE k > 5 AND k < 12", "k", -3, "k > 5 AND k < 12"},
        // The primary key itself moves past the end of the range it was found in.
        {"UPDATE t SET id = id + 5000 WHERE id >= 2000", "id", 5000, "id >= 2000"},
        {"UPDATE t SET id = id + 5000 WHERE id = 1234", "id", 5000, "id = 1234"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::string sum = std::string("SELECT SUM(") + c.Column + ") FROM t";
        const std::int64_t matching = Number(std::string("SELECT COUNT(*) FROM t WHERE ") + c.Before);
        const std::int64_t total = Number(sum);
        ASSERT_GT(matching, 0);
        EXPECT_EQ(Exec(c.Sql), matching);
        EXPECT_EQ(Number(sum), total + c.Delta * matching);
        EXPECT_EQ(Number("SELECT COUNT(*) FROM t"), kRows);
    }
}

TEST_P(IndexedChanges, AUniqueIndexOverRepeatedKeysIsRefusedAndTheTableStaysAsItWas) {
    // Filling a new unique index must refuse what an insert would refuse: an
    // index made over repeated keys answered a key's rows from one entry
    // while counting both. Two NULL keys are equal keys; a NULL beside values
    // is not a repeat. Both ways of filling are run: whole pages from sorted
    // entries, and entry by entry past the bulk limit.
    struct TCase {
        const char* Rows;
        const char* Columns;
        bool Refused;
    };
    const TCase cases[] = {
        {"(1, 'a', 1), (2, 'a', 2), (3, 'b', 3)", "n", true},
        {"(1, NULL, 1), (2, NULL, 2), (3, 'b', 3)", "n", true},
        {"(1, NULL, 1), (2, 'a', 2), (3, 'b', 3)", "n", false},
        {"(1, 'a', 1), (2, 'A', 2), (3, 'b', 3)", "n", false},
        {"(1, 'a', 1), (2, 'a', 2), (3, 'b', 2)", "n, m", false},
        {"(1, 'a', 1), (2, 'b', 2), (3, 'a', 1)", "n, m", true},
        {"(1, 'a', NULL), (2, 'b', 2), (3, 'a', NULL)", "n, m", true},
    };
    const std::size_t bulkLimit = TCVXBTreeIndex::BulkFillLimit;
    for (const std::size_t limit : {bulkLimit, std::size_t(1)}) {
        TCVXBTreeIndex::BulkFillLimit = limit;
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Rows) + " on (" + c.Columns + "), bulk limit " + std::to_string(limit));
            Exec("CREATE TABLE v (id INTEGER, n VARCHAR(10), m INTEGER, PRIMARY KEY (id))");
            Exec(std::string("INSERT INTO v VALUES ") + c.Rows);
            const std::string error =
                sqltest::ErrorOf([&] { Exec(std::string("CREATE UNIQUE INDEX v_u ON v (") + c.Columns + ")"); });
            if (c.Refused) {
                EXPECT_NE(error.find("Constraint unique 'v_u' violated. Duplicate found."), std::string::npos) << error;
                // No index is left: the name is free and the rows may repeat further.
                EXPECT_EQ(Exec("INSERT INTO v VALUES (4, 'a', 1)"), 1);
                EXPECT_EQ(sqltest::ErrorOf([&] { Exec("CREATE INDEX v_u ON v (n)"); }), "");
            } else {
                EXPECT_EQ(error, "");
                EXPECT_NE(sqltest::ErrorOf([&] { Exec("INSERT INTO v VALUES (4, 'b', 2)"); }).find("Duplicate found"),
                          std::string::npos);
            }
            // Whatever the index, a key's rows are all found.
            EXPECT_EQ(Number("SELECT COUNT(*) FROM v WHERE n = 'a'"), Number("SELECT SUM(1) FROM v WHERE n = 'a'"));
            EXPECT_EQ(Number("SELECT SUM(id) FROM v WHERE n = 'a'"),
                      Number("SELECT SUM(id) FROM v WHERE n || '' = 'a'"));
            Exec("DROP TABLE v");
        }
    }
    TCVXBTreeIndex::BulkFillLimit = bulkLimit;
    EXPECT_EQ(Number("SELECT COUNT(*) FROM t"), kRows);
}

TEST_P(IndexedChanges, AChangeTheTableRefusesFailsAsAnEditOfItDoes) {
    // An UPDATE stores its rows without the edit state of the table
    // component, and an INSERT of a query's rows without its insert state;
    // what an Edit and Post of the same change refuse, they refuse with the
    // same message, and the table stays as it was.
    Exec("CREATE TABLE u (id INTEGER, n VARCHAR(10) NOT NULL, PRIMARY KEY (id)); CREATE UNIQUE INDEX u_n ON u (n)");
    Exec("INSERT INTO u VALUES (1, 'a'), (2, 'b')");
    sqltest::TNoWaitSleeper noWait;
    SetUpdateSleeper(&noWait);
    struct TCase {
        const char* Sql;
        const char16_t* Field;
        const char* Value;  // nullptr: NULL
    };
    const TCase cases[] = {
        {"UPDATE u SET n = NULL WHERE id = 1", u"n", nullptr},
        {"UPDATE u SET n = 'b' WHERE id = 1", u"n", "b"},
        {"UPDATE u SET id = 2 WHERE n = 'a'", u"id", "2"},
        {"INSERT INTO u SELECT id + 10, NULL FROM u WHERE id = 1", u"n", nullptr},
        {"INSERT INTO u (n, id) SELECT 'b', id + 10 FROM u WHERE id = 1", u"n", "b"},
        {"INSERT INTO u SELECT 2, n || 'x' FROM u WHERE id = 1", u"id", "2"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::string refused = sqltest::ErrorOf([&] { Exec(c.Sql); });
        TCVXTable u;
        u.SetDatabaseName(Db->DatabaseName());
        u.SetInMemory(!GetParam());
        u.SetTableName(u"u");
        u.Open();
        ASSERT_TRUE(u.Locate(u"id", {data::TVariant(1)}, {}));
        u.Edit();
        if (c.Value)
            u.FieldByName(c.Field).SetAsString(rtl::Utf8ToUtf16(c.Value));
        else
            u.FieldByName(c.Field).Clear();
        const std::string edited = sqltest::ErrorOf([&] { u.Post(); });
        u.Cancel();
        u.Close();
        ASSERT_FALSE(edited.empty());
        EXPECT_NE(refused.find(edited), std::string::npos) << refused << "\n  vs " << edited;
        EXPECT_EQ(Number("SELECT COUNT(*) FROM u WHERE id = 1 AND n = 'a'"), 1);
        EXPECT_EQ(Number("SELECT COUNT(*) FROM u"), 2);
    }
    SetUpdateSleeper(nullptr);
}

// A statement that changes several rows and is refused at a later one takes
// back the rows it changed before: the table is as the statement found it,
// alone and inside a transaction, which goes on and commits what came before
// (sqlite3 leaves the same rows after the same script).
TEST_P(IndexedChanges, ARowRefusedMidwayLeavesTheTableAsTheStatementFoundIt) {
    sqltest::TNoWaitSleeper noWait;
    SetUpdateSleeper(&noWait);
    const char* const refused[] = {
        "UPDATE u SET n = CASE WHEN id = 1 THEN 'z' END WHERE id <= 2",  // NOT NULL at the 2nd row
        "UPDATE u SET n = 'd' WHERE id IN (1, 2, 3)",                    // unique index at the 2nd row
        "UPDATE u SET id = 7 - id WHERE id IN (1, 3)",                   // primary key at the 2nd row
        "INSERT INTO u VALUES (5, 'e', 50), (6, 'a', 60)",               // unique index at the 2nd row
        "INSERT INTO u SELECT id + 10, 'q', m FROM u",                   // unique index at the 2nd row
    };
    const std::vector<std::string> before = {"1|a|10", "2|b|20", "3|c|30", "4|dd|40"};
    const std::vector<std::string> transacted = {"1|a|11", "2|b|21", "3|c|31", "4|dd|41"};
    for (int inTransaction = 0; inTransaction < 2; ++inTransaction)
        for (const char* sql : refused) {
            SCOPED_TRACE(std::string(sql) + (inTransaction ? " in a transaction" : ""));
            Exec("DROP TABLE IF EXISTS u");
            Exec("CREATE TABLE u (id INTEGER, n VARCHAR(3) NOT NULL, m INTEGER, PRIMARY KEY (id)); "
                 "CREATE UNIQUE INDEX u_n ON u (n)");
            Exec("INSERT INTO u VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30), (4, 'dd', 40)");
            if (inTransaction) {
                Db->StartTransaction();
                Exec("UPDATE u SET m = m + 1");
            }
            EXPECT_FALSE(sqltest::ErrorOf([&] { Exec(sql); }).empty());
            if (inTransaction) Db->Commit(true);
            EXPECT_EQ(Rows("SELECT id, n, m FROM u ORDER BY id"), inTransaction ? transacted : before);
            EXPECT_EQ(Rows("SELECT n FROM u WHERE n = 'a' OR n = 'd' OR n = 'q' ORDER BY n"),
                      std::vector<std::string>{"a"});
        }
    SetUpdateSleeper(nullptr);
}

// Statements that rewrite a unique text over many rows of a table whose
// index spans many leaves, in the order of the keys (as the rows are read):
// a duplicate met midway, in the rows the statement wrote before or in a row
// it was to change later, refuses the statement and leaves every row and
// every index entry as they were; a new key equal to the old key of a row
// the statement changed before it is taken. (sqlite3 answers each alike.)
TEST_P(IndexedChanges, AUniqueTextRewrittenOverManyRowsRefusesADuplicateMidwayAndKeepsTheRest) {
    sqltest::TNoWaitSleeper noWait;
    SetUpdateSleeper(&noWait);
    const auto fill = [&] {
        Exec("DROP TABLE IF EXISTS w");
        Exec("CREATE TABLE w (id INTEGER, k INTEGER, s VARCHAR(32), PRIMARY KEY (id)); "
             "CREATE UNIQUE INDEX w_s ON w (s); CREATE INDEX w_k ON w (k)");
        Db->StartTransaction();
        for (int from = 1; from <= kRows; from += 500) {
            std::string sql = "INSERT INTO w VALUES ";
            for (int id = from; id < from + 500; ++id) {
                char s[40];
                std::snprintf(s, sizeof s, "name-%05d-%05d", id, (id * 7919) % 100000);
                sql += (id > from ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id % 37) + ", '" + s + "')";
            }
            Exec(sql);
        }
        Db->Commit(true);
    };
    const auto s = [](int Id) {
        char t[40];
        std::snprintf(t, sizeof t, "name-%05d-%05d", Id, (Id * 7919) % 100000);
        return std::string(t);
    };
    const std::string all = "SELECT id, k, s FROM w ORDER BY id";
    const std::string byText = "SELECT s FROM w WHERE s >= 'name-01490' AND s < 'rname-01510' ORDER BY s";
    struct TCase {
        std::string Prepare;  // a row the statement's keys meet, or nothing
        std::string Sql;
        bool Refused;
        std::string Check;  // with an accepted statement: rows a query must give
        std::vector<std::string> Want;
    };
    const TCase cases[] = {
        // A key another row holds already, met at the 1,401st row.
        {"INSERT INTO w VALUES (9000, 1, 'r" + s(1500) + "')", "UPDATE w SET s = 'r' || s WHERE id BETWEEN 100 AND 2000",
         true, "", {}},
        // The old key of a row the statement is to change after this one.
        {"", "UPDATE w SET s = CASE WHEN id = 1500 THEN '" + s(1501) + "' ELSE 'r' || s END WHERE id BETWEEN 100 AND 2000",
         true, "", {}},
        // The old key of a row the statement changed before this one.
        {"", "UPDATE w SET s = CASE WHEN id = 1501 THEN '" + s(1500) + "' ELSE 'r' || s END WHERE id BETWEEN 100 AND 2000",
         false, "SELECT id, s FROM w WHERE id BETWEEN 1499 AND 1502 OR s = '" + s(1500) + "' ORDER BY id",
         {"1499|r" + s(1499), "1500|r" + s(1500), "1501|" + s(1500), "1502|r" + s(1502)}},
        // New rows whose keys meet one another's, and one of the table's.
        {"INSERT INTO w VALUES (9000, 1, '" + s(1500) + "+')",
         "INSERT INTO w SELECT id + 10000, k, s || '+' FROM w WHERE id BETWEEN 100 AND 2000", true, "", {}},
        {"", "INSERT INTO w SELECT id + 10000, k, s || '+' FROM w WHERE id BETWEEN 100 AND 2000", false,
         "SELECT COUNT(*), MIN(id), MAX(id), MAX(s) FROM w WHERE s LIKE '%+'", {"1901|10100|12000|" + s(2000) + "+"}},
    };
    for (int inTransaction = 0; inTransaction < 2; ++inTransaction)
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Sql + (inTransaction ? " in a transaction" : ""));
            fill();
            if (!c.Prepare.empty()) Exec(c.Prepare);
            const std::vector<std::string> before = Rows(all), beforeByText = Rows(byText);
            if (inTransaction) Db->StartTransaction();
            const std::string error = sqltest::ErrorOf([&] { Exec(c.Sql); });
            if (inTransaction) Db->Commit(true);
            EXPECT_EQ(error.empty(), !c.Refused) << error;
            if (c.Refused) {
                EXPECT_NE(error.find("unique"), std::string::npos) << error;
                EXPECT_EQ(Rows(all), before);
                EXPECT_EQ(Rows(byText), beforeByText);
            } else {
                EXPECT_EQ(Rows(c.Check), c.Want);
            }
            // Every key is found through the index, once.
            EXPECT_EQ(Number("SELECT COUNT(*) FROM w WHERE s = '" + s(1500) + "'"), 1);
            EXPECT_EQ(Number("SELECT COUNT(DISTINCT s) FROM w"), Number("SELECT COUNT(*) FROM w"));
            for (int id : {1, 99, 100, 101, 1499, 1500, 1501, 2000, 2001, kRows}) {
                const std::vector<std::string> row = Rows("SELECT s FROM w WHERE id = " + std::to_string(id));
                ASSERT_EQ(row.size(), 1u);
                EXPECT_EQ(Rows("SELECT id FROM w WHERE s = '" + row[0] + "'"), std::vector<std::string>{std::to_string(id)});
            }
        }
    SetUpdateSleeper(nullptr);
}

TEST_P(IndexedChanges, DeletingAnIndexRangeLeavesTheOtherRows) {
    EXPECT_EQ(Exec("DELETE FROM t WHERE k BETWEEN 10 AND 19"), kRows / 10);
    const std::int64_t above = Number("SELECT COUNT(*) FROM t WHERE id > 2500");
    EXPECT_EQ(Exec("DELETE FROM t WHERE id > 2500"), above);
    EXPECT_EQ(Number("SELECT COUNT(*) FROM t WHERE k BETWEEN 10 AND 19 OR id > 2500"), 0);
    EXPECT_EQ(Number("SELECT COUNT(*) FROM t"), 2500 - 250);
    EXPECT_EQ(Number("SELECT SUM(id) FROM t"), [] {
        std::int64_t s = 0;
        for (int id = 1; id <= 2500; ++id)
            if (id % 100 < 10 || id % 100 > 19) s += id;
        return s;
    }());
    EXPECT_EQ(Exec("DELETE FROM t"), 2250);
    EXPECT_EQ(Number("SELECT COUNT(*) FROM t"), 0);
}

// A keyed DELETE found its row through the primary key a moment before:
// the row's entry goes from the leaf the seek ended on, with no second
// descent, as long as the leaf keeps a quarter of its room (a merge takes
// the descent's path). A key no row holds deletes nothing. Runs of
// neighbouring keys empty whole leaves, so the merges come too; the other
// index loses each row's entry as ever, and both trees stay whole and agree
// with the rows left, inside a transaction and after its commit.
TEST_P(IndexedChanges, KeyedDeletesTakeThePrimaryEntryFromTheLeafTheSeekFound) {
    std::vector<std::unique_ptr<TCVXQuery>> kept;
    TCVXQuery& del = sqltest::PrepareKept(kept, Db->DatabaseName(), "DELETE FROM t WHERE id = :p");
    std::vector<int> keys;
    for (int i = 0; i < 150; ++i) keys.push_back(1 + (i * 1237) % kRows);  // spread over the table
    for (int id = 1001; id <= 1600; ++id) keys.push_back(id);              // a run that empties leaves
    keys.push_back(kRows + 5);                                             // held by no row
    keys.push_back(1001);                                                  // deleted already
    std::vector<bool> present(kRows + 1, true);
    std::int64_t deleted = 0;
    const std::uint64_t before = TCVXBTreeRecordIndex::RemovedAtLastAnswer;
    Db->StartTransaction();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const int key = keys[i];
        const bool held = key <= kRows && present[key];
        del.ParamByName(u"p").SetValue(data::TVariant(key));
        del.ExecSQL();
        ASSERT_EQ(del.RowsAffected(), held ? 1 : 0) << "id " << key;
        if (held) present[key] = false, ++deleted;
        if (i == 300) {
            // Inside the transaction: the rows read through either index.
            EXPECT_EQ(Number("SELECT COUNT(*) FROM t WHERE k >= 0"), kRows - deleted);
            EXPECT_EQ(Number("SELECT COUNT(*) FROM t WHERE id >= 1"), kRows - deleted);
        }
    }
    Db->Commit(true);
    const std::uint64_t inPlace = TCVXBTreeRecordIndex::RemovedAtLastAnswer - before;
    // Every spread delete, and most of the run, took the entry in place;
    // the run's leaves that fell under a quarter took the descent.
    EXPECT_GE(inPlace, 150u + 300u);
    EXPECT_LT(inPlace, static_cast<std::uint64_t>(deleted));
    std::int64_t count = 0, sumId = 0, sumK = 0, k7 = 0;
    for (int id = 1; id <= kRows; ++id)
        if (present[id]) ++count, sumId += id, sumK += id % 100, k7 += id % 100 == 7;
    EXPECT_EQ(Number("SELECT COUNT(*) FROM t"), count);
    EXPECT_EQ(Number("SELECT SUM(id) FROM t WHERE id BETWEEN 1 AND 3000"), sumId);
    EXPECT_EQ(Number("SELECT SUM(k) FROM t WHERE k BETWEEN 0 AND 99"), sumK);
    EXPECT_EQ(Number("SELECT COUNT(*) FROM t WHERE k = 7"), k7);
    for (const int id : {1000, 1001, 1300, 1600, 1601})
        EXPECT_EQ(Number("SELECT COUNT(*) FROM t WHERE id = " + std::to_string(id)), present[id] ? 1 : 0) << id;
    auto* cursor = dynamic_cast<TCVXLocalCursor*>(Table.Handle());
    ASSERT_TRUE(cursor && cursor->TableData && cursor->TableData->IndexManager());
    TCVXBaseIndexManager& indexes = *cursor->TableData->IndexManager();
    const std::int32_t session = cursor->Session ? cursor->Session->SessionID : -2;
    for (std::int32_t i = 0; i < indexes.IndexDefs().Count(); ++i) {
        auto* index = dynamic_cast<TCVXBTreeIndex*>(&indexes.OpenIndex(indexes.IndexDefs().GetIndexDef(i).ObjectID));
        ASSERT_NE(index, nullptr);
        EXPECT_NO_THROW(index->Tree().CheckIntegrity(session));
    }
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, IndexedChanges, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "Disk" : "Memory"; });

// --- Generated statements against sqlite3 -------------------------------------------------------

// Statements over t (id primary key, a indexed, b plain) whose conditions are
// mostly what an index can serve: equalities and ranges of id or a, alone or
// with a further condition, and changes of the indexed columns themselves.
// id moves only by adding 100000 or changing its sign, so it stays unique
// in both engines whatever order the rows are changed in.
class TIndexedGenerator {
public:
    explicit TIndexedGenerator(unsigned Seed) : R(Seed) {}

    std::string Statement() {
        switch (Pick(10)) {
            case 0:
            case 1: return Insert();
            case 2:
            case 3:
            case 4: return "UPDATE t SET " + Assignments() + " WHERE " + Condition();
            case 5: return "UPDATE t SET " + std::string(Pick(2) ? "id = id + 100000" : "id = 0 - id") + ", b = b + 1" +
                           " WHERE " + Condition();
            case 6: return "UPDATE t SET a = a " + std::string(Pick(2) ? "+ " : "- ") + Small() + " WHERE " + KeyCondition("a");
            default: return "DELETE FROM t WHERE " + Condition();
        }
    }

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(R); }
    std::string Small() { return std::to_string(Pick(9)); }
    std::string Id() { return std::to_string(Pick(NextId + 10)); }
    std::string Op() {
        static const char* ops[] = {"=", "<", "<=", ">", ">="};
        return ops[Pick(5)];
    }
    std::string KeyCondition(const std::string& Column) {
        const auto value = [&] { return Column == "id" ? Id() : Small(); };
        switch (Pick(4)) {
            case 0: return Column + " = " + value();
            case 1: return Column + " BETWEEN " + value() + " AND " + value();
            case 2: return Column + " " + Op() + " " + value();
            default: return Column + " " + Op() + " " + value() + " AND " + Column + " " + Op() + " " + value();
        }
    }
    std::string Condition() {
        std::string c = KeyCondition(Pick(2) ? "id" : "a");
        switch (Pick(4)) {
            case 0: return c + " AND b " + Op() + " " + Small();
            case 1: return c + " AND " + KeyCondition(Pick(2) ? "id" : "a");
            case 2: return "(" + c + ") OR b = " + Small();
            default: return c;
        }
    }
    std::string Insert() {
        std::string s = "INSERT INTO t VALUES ";
        const int rows = 1 + Pick(4);
        for (int i = 0; i < rows; ++i)
            s += (i ? ", (" : "(") + std::to_string(NextId++) + ", " + Small() + ", " + Small() + ")";
        return s;
    }
    std::string Assignments() {
        switch (Pick(4)) {
            case 0: return "a = a + 1";
            case 1: return "a = b, b = a";
            case 2: return "b = b + " + Small();
            default: return "a = " + Small() + ", b = id";
        }
    }

    std::mt19937 R;

public:
    int NextId = 1;
};

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    for (std::size_t p = 0; p < Text.size();) {
        std::size_t e = Text.find('\n', p);
        if (e == std::string::npos) e = Text.size();
        lines.push_back(Text.substr(p, e - p));
        p = e + 1;
    }
    return lines;
}

// Runs Script in sqlite3: the statements Done, each followed by SELECT
// changes(), then a SELECT of every row of Table as text. Each statement must
// have changed as many rows as Ours says it did here, and Table must hold the
// same rows in Database as in sqlite3.
void ExpectSameAsSqlite(const std::u16string& Database, const std::u16string& Table, const std::string& Script,
                        const std::vector<std::string>& Done, const std::vector<std::int64_t>& Ours,
                        const std::string& Context) {
    const vktest::TCommandResult r = vktest::RunCommand({"sqlite3", "-batch", ":memory:"}, Script);
    ASSERT_TRUE(r.Ok()) << r.Err;
    const std::vector<std::string> lines = Lines(r.Out);
    ASSERT_GE(lines.size(), Done.size());
    for (std::size_t i = 0; i < Done.size(); ++i)
        ASSERT_EQ(std::to_string(Ours[i]), lines[i]) << Context << ", statement " << i << ": " << Done[i];
    std::vector<std::string> theirs(lines.begin() + static_cast<std::ptrdiff_t>(Done.size()), lines.end());
    TCVXQuery q;
    q.SetDatabaseName(Database);
    q.SetSQL(u"SELECT * FROM " + Table);
    q.Open();
    std::vector<std::string> rows = sqltest::RowTexts(q);
    q.Close();
    std::sort(rows.begin(), rows.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(rows, theirs) << Context;
}

class IndexedChangesDifferential : public sqltest::TFileOrMemoryTest {};

TEST_P(IndexedChangesDifferential, AgreeWithSqlite) {
    const std::u16string name = Db->DatabaseName();
    // The disk file runs its statements in transactions of 20 (and a few
    // alone), so that the test does not wait for a flush after each.
    const int statements = GetParam() ? 160 : 300;
    for (unsigned seed : {11u, 12u, 13u, 14u}) {
        const std::string schema = "CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER, PRIMARY KEY (id));\n"
                                   "CREATE INDEX t_a ON t (a);\n";
        sqltest::Exec(name, u"DROP TABLE t");
        sqltest::Exec(name, rtl::Utf8ToUtf16(schema));
        TIndexedGenerator gen(seed);
        std::string fill = "INSERT INTO t VALUES ";
        for (int i = 0; i < 60; ++i) {
            fill += (i ? ", (" : "(") + std::to_string(gen.NextId) + ", " + std::to_string((gen.NextId * 5) % 9) +
                    ", " + std::to_string((gen.NextId * 7) % 9) + ")";
            ++gen.NextId;
        }
        sqltest::Exec(name, rtl::Utf8ToUtf16(fill));
        std::string script = schema + fill + ";\n";
        std::vector<std::string> done;
        std::vector<std::int64_t> ours;
        for (int i = 0; i < statements; ++i) {
            const bool transaction = GetParam() && i % 40 < 20;
            if (transaction && i % 20 == 0) Db->StartTransaction();
            done.push_back(gen.Statement());
            try {
                ours.push_back(sqltest::Exec(name, rtl::Utf8ToUtf16(done.back())));
            } catch (const std::exception& e) {
                FAIL() << "seed " << seed << ", statement " << i << ": " << done.back() << "\n  " << e.what();
            }
            if (transaction && i % 20 == 19) Db->Commit(true);
            script += done.back() + ";\nSELECT changes();\n";
        }
        script += "SELECT id || '|' || a || '|' || b FROM t;\n";
        ExpectSameAsSqlite(name, u"t", script, done, ours, "seed " + std::to_string(seed));
    }
}

// Keyed and ranged statements over k (id primary key, n unique and indexed
// without case, (c1, c2) unique, g plain with NULLs, f descending) of 1000
// rows, several leaves of every index: equalities on a key that holds a row,
// on one that holds none, on the first column of the two-column key (many
// rows), on the plain column; ranges of one or two bounds on each index
// (below NULLs, across leaves, empty, of the second column under an equal
// first); each alone, with a further condition, or in an OR. The changes
// keep every unique key unique.
TEST_P(IndexedChangesDifferential, KeyedAndRangedChangesAgreeWithSqlite) {
    const std::u16string name = Db->DatabaseName();
    constexpr int kKeyedRows = 1000;
    sqltest::Exec(name, u"CREATE TABLE k (id INTEGER, n VARCHAR(12), c1 INTEGER, c2 INTEGER, g INTEGER, "
                        u"f INTEGER, PRIMARY KEY (id)); CREATE UNIQUE INDEX k_n ON k (n); "
                        u"CREATE INDEX k_nc ON k (n NOCASE); CREATE UNIQUE INDEX k_c ON k (c1, c2); "
                        u"CREATE INDEX k_g ON k (g); CREATE INDEX k_f ON k (f DESC)");
    std::string script = "CREATE TABLE k (id INTEGER PRIMARY KEY, n VARCHAR(12) UNIQUE, "
                         "c1 INTEGER, c2 INTEGER, g INTEGER, f INTEGER, UNIQUE (c1, c2));\n";
    const auto text = [](int Id) { return std::string(Id % 3 ? "n" : "N") + std::to_string(10000 + Id); };
    Db->StartTransaction();
    for (int from = 1; from <= kKeyedRows; from += 500) {
        std::string fill = "INSERT INTO k VALUES ";
        for (int id = from; id < from + 500; ++id)
            fill += (id > from ? ", (" : "(") + std::to_string(id) + ", '" + text(id) + "', " +
                    std::to_string(id % 40) + ", " + std::to_string(id / 40) + ", " +
                    (id % 13 ? std::to_string(id % 11) : "NULL") + ", " + std::to_string(id % 5) + ")";
        sqltest::Exec(name, rtl::Utf8ToUtf16(fill));
        script += fill + ";\n";
    }
    Db->Commit(true);
    std::mt19937 r(GetParam() ? 21u : 22u);
    const auto pick = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(r); };
    const auto id = [&] { return std::to_string(pick(kKeyedRows + 20)); };
    const auto number = [&](int N) { return std::to_string(pick(N)); };
    const auto range = [&]() -> std::string {
        static const char* const bounds[] = {" < ", " <= ", " > ", " >= "};
        const auto bound = [&] { return std::string(bounds[pick(4)]); };
        switch (pick(6)) {
            case 0: return "id BETWEEN " + id() + " AND " + id();
            case 1: return "id" + bound() + id() + " AND id" + bound() + id();
            case 2: return "g" + bound() + number(12);
            case 3: return "c1 = " + number(42) + " AND c2" + bound() + number(40);
            case 4: return "c1 = " + number(42) + " AND c2 BETWEEN " + number(40) + " AND " + number(40);
            default: return "f" + bound() + number(20);
        }
    };
    const auto key = [&]() -> std::string {
        switch (pick(9)) {
            case 6:
            case 7:
            case 8: return range();
            case 0:
            case 1: return "id = " + id();
            case 2: {
                // The stored text, its other case (no row), a text no row holds,
                // or any case through the index without case.
                std::string t = text(pick(kKeyedRows + 20));
                if (pick(3) == 0) return "UPPER(n) = 'N" + t.substr(1) + "'";
                if (pick(2)) t[0] = pick(2) ? 'n' : 'N';
                return "n = '" + t + "'";
            }
            case 3: return "c1 = " + std::to_string(pick(42)) + " AND c2 = " + std::to_string(pick(40));
            case 4: return "c1 = " + std::to_string(pick(42));
            default: return "g = " + std::to_string(pick(12));
        }
    };
    const auto condition = [&]() -> std::string {
        const std::string k = key();
        switch (pick(5)) {
            case 0: return k + " AND f > " + std::to_string(pick(5));
            case 1: return k + " OR id = " + id();
            default: return k;
        }
    };
    std::vector<std::string> done;
    std::vector<std::int64_t> ours;
    for (int i = 0; i < 100; ++i) {
        // The disk file runs its statements in transactions of 36, and a few
        // alone (each waits for its flush).
        const bool transaction = GetParam() && i % 40 < 36;
        if (transaction && i % 40 == 0) Db->StartTransaction();
        switch (pick(4)) {
            case 0: done.push_back("DELETE FROM k WHERE " + condition()); break;
            case 1: done.push_back("UPDATE k SET g = g + 1, f = id WHERE " + condition()); break;
            default: done.push_back("UPDATE k SET f = f + " + std::to_string(1 + pick(9)) + " WHERE " + condition());
        }
        ours.push_back(sqltest::Exec(name, rtl::Utf8ToUtf16(done.back())));
        if (transaction && i % 40 == 35) Db->Commit(true);
        script += done.back() + ";\nSELECT changes();\n";
    }
    script += "SELECT id || '|' || n || '|' || c1 || '|' || c2 || '|' || IFNULL(g, 'NULL') || '|' || f FROM k;\n";
    ExpectSameAsSqlite(name, u"k", script, done, ours, GetParam() ? "disk" : "memory");
}

// Keyed statements whose WHERE is one column equal to a number, over whole
// columns of four widths with unique indexes (one descending), a plain index
// and none, 300 rows: the column on either side, named bare, by the table or
// by an alias; numbers a row holds, none holds, beyond the column's range,
// negative, with a fraction or written as a fraction. Changes of other
// columns, of the key column itself, and deletions.
TEST_P(IndexedChangesDifferential, KeyEqualitiesAgreeWithSqlite) {
    const std::u16string name = Db->DatabaseName();
    constexpr int kRows = 300;
    sqltest::Exec(name, u"CREATE TABLE u (id INTEGER, s SMALLINT, w WORD, l LARGEINT, d INTEGER, g INTEGER, "
                        u"v INTEGER, PRIMARY KEY (id)); CREATE UNIQUE INDEX u_s ON u (s); "
                        u"CREATE UNIQUE INDEX u_w ON u (w); CREATE UNIQUE INDEX u_l ON u (l); "
                        u"CREATE UNIQUE INDEX u_d ON u (d DESC); CREATE INDEX u_g ON u (g)");
    std::string script = "CREATE TABLE u (id INTEGER PRIMARY KEY, s SMALLINT UNIQUE, w WORD UNIQUE, "
                         "l LARGEINT UNIQUE, d INTEGER UNIQUE, g INTEGER, v INTEGER);\n";
    std::string fill = "INSERT INTO u VALUES ";
    for (int id = 1; id <= kRows; ++id)
        fill += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id * 7 - 1000) + ", " +
                std::to_string(id * 3) + ", " + std::to_string(id * 10000000000LL) + ", " +
                std::to_string(1000 - id) + ", " + (id % 11 ? std::to_string(id % 7) : "NULL") + ", " +
                std::to_string(id) + ")";
    sqltest::Exec(name, rtl::Utf8ToUtf16(fill));
    script += fill + ";\n";
    std::mt19937 r(GetParam() ? 31u : 32u);
    const auto pick = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(r); };
    // A number for the column: mostly one a row held at the start.
    const auto number = [&](const std::string& Column) -> std::string {
        const long long row = 1 + pick(kRows + 10);
        const long long held = Column == "s"   ? row * 7 - 1000
                               : Column == "w" ? row * 3
                               : Column == "l" ? row * 10000000000LL
                               : Column == "d" ? 1000 - row
                               : Column == "g" ? row % 7
                                               : row;
        switch (pick(12)) {
            case 0: return "70000";
            case 1: return "5000000000";
            case 2: return "-" + std::to_string(row);
            case 3: return std::to_string(held) + ".0";
            case 4: return std::to_string(held) + ".5";
            default: return std::to_string(held);
        }
    };
    static const char* const kColumns[] = {"id", "id", "s", "w", "l", "d", "g", "v"};
    std::vector<std::string> done;
    std::vector<std::int64_t> ours;
    for (int i = 0; i < 120; ++i) {
        const bool transaction = GetParam() && i % 40 < 36;
        if (transaction && i % 40 == 0) Db->StartTransaction();
        const std::string column = kColumns[pick(8)], value = number(column);
        const int form = pick(4);
        const std::string qualifier = form == 2 ? "u." : form == 3 ? "x." : "";
        const std::string where = form == 1 ? value + " = " + column : qualifier + column + " = " + value;
        // Ours names an alias after the table, sqlite3 after AS.
        const std::string alias = form == 3 ? " x" : "", sqliteAlias = form == 3 ? " AS x" : "";
        std::string head, sqliteHead;
        switch (pick(4)) {
            case 0:
                head = "DELETE FROM u" + alias;
                sqliteHead = "DELETE FROM u" + sqliteAlias;
                break;
            case 1:
                // Every change of a key column keeps the keys unique.
                head = "UPDATE u" + alias + " SET s = -s, id = id + 1000";
                sqliteHead = "UPDATE u" + sqliteAlias + " SET s = -s, id = id + 1000";
                break;
            default:
                head = "UPDATE u" + alias + " SET v = v + 1, g = 3";
                sqliteHead = "UPDATE u" + sqliteAlias + " SET v = v + 1, g = 3";
        }
        done.push_back(head + " WHERE " + where);
        try {
            ours.push_back(sqltest::Exec(name, rtl::Utf8ToUtf16(done.back())));
        } catch (const std::exception& e) {
            FAIL() << "statement " << i << ": " << done.back() << "\n  " << e.what();
        }
        if (transaction && i % 40 == 35) Db->Commit(true);
        script += sqliteHead + " WHERE " + where + ";\nSELECT changes();\n";
    }
    script += "SELECT id || '|' || s || '|' || w || '|' || l || '|' || d || '|' || IFNULL(g, 'NULL') || '|' || v "
              "FROM u;\n";
    ExpectSameAsSqlite(name, u"u", script, done, ours, GetParam() ? "disk" : "memory");
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, IndexedChangesDifferential, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace dbengine
