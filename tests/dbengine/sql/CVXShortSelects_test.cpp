// Short SELECTs as a program runs them again and again: TOP n in an index's
// order (with aliases, computed items, a star, a WHERE), OR and IN lists over
// a unique and a plain index, MIN and MAX. Generated against sqlite3 on a
// MEMORY database and on a database file, where each query is also prepared
// and run twice (its stored tables kept open between the runs), over a table
// with NULLs and ties and over an empty one. Counted: the records a TOP run
// reads, the index ranges an IN list's planning counts, the descents and
// record reads of an OR of keys, the result tables a prepared statement's
// later runs make, and the records MIN and MAX read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeRecordIndex.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

// t: ids 1..Rows and one NULL id (unique), g and n from few values with
// NULLs, s short lower-case texts; e: t's shape without rows.
std::vector<std::string> ShortSelectTables(std::mt19937& Gen, int Rows) {
    std::vector<std::string> script = {
        "CREATE TABLE t (id INTEGER, g INTEGER, n INTEGER, s VARCHAR(4))",
        "CREATE UNIQUE INDEX t_id ON t (id)",
        "CREATE INDEX t_g ON t (g)",
        "CREATE INDEX t_n ON t (n DESC)",
        "CREATE TABLE e (id INTEGER, g INTEGER, n INTEGER, s VARCHAR(4))",
        "CREATE UNIQUE INDEX e_id ON e (id)",
        "CREATE INDEX e_n ON e (n DESC)",
    };
    const auto number = [&](int Values) {
        return Gen() % 7 == 0 ? std::string("NULL") : std::to_string(static_cast<int>(Gen() % Values) - 2);
    };
    std::string rows;
    for (int id = 0; id <= Rows; ++id) {
        std::string s(1 + Gen() % 3, ' ');
        for (char& c : s) c = "ab0z9"[Gen() % 5];
        rows += std::string(id ? ", (" : "(") + (id ? std::to_string(id) : "NULL") + ", " + number(9) + ", " +
                number(6) + ", " + (Gen() % 9 == 0 ? "NULL" : "'" + s + "'") + ")";
    }
    script.push_back("INSERT INTO t VALUES " + rows);
    return script;
}

struct TShortQuery {
    std::string Ours, Theirs;
    bool Ordered = false;
};

TShortQuery ShortQuery(std::mt19937& Gen, int Rows) {
    const auto pick = [&](std::initializer_list<std::string> Options) {
        return *(Options.begin() + Gen() % Options.size());
    };
    const auto value = [&] { return std::to_string(static_cast<int>(Gen() % (Rows + 4)) - 2); };
    const std::string table = Gen() % 8 == 0 ? "e" : "t";
    switch (Gen() % 4) {
        case 0:
        case 1: {
            // TOP in an index's order; the order ends with the unique id.
            const std::string column = pick({"n", "g", "s"});
            const std::string dir = Gen() % 2 ? " DESC" : "";
            std::string select, key = column;
            switch (Gen() % 5) {
                case 0: select = "id, " + column + ", s"; break;
                case 1:
                    select = "id, " + column + " AS x, g + 1";
                    key = Gen() % 2 ? "x" : "2";
                    break;
                case 2:
                    select = "id, " + column + " AS x";
                    key = Gen() % 2 ? "x" : column;
                    break;
                case 3: select = "*"; break;
                default: select = "s, id"; break;
            }
            const std::string where =
                pick({"", "", " WHERE g = " + value(), " WHERE n > 0", " WHERE s LIKE 'a%'", " WHERE g IS NULL"});
            const unsigned count = Gen() % 9, first = Gen() % 4 == 0 ? 2 + Gen() % 5 : 1;
            const std::string rest = " FROM " + table + where + " ORDER BY " + key + dir + ", id" +
                                     (Gen() % 2 ? " DESC" : "");
            return {"SELECT TOP " + std::to_string(count) + (first > 1 ? ", " + std::to_string(first) : "") + " " +
                        select + rest,
                    "SELECT " + select + rest + " LIMIT " + std::to_string(count) +
                        (first > 1 ? " OFFSET " + std::to_string(first - 1) : ""),
                    true};
        }
        case 2: {
            // OR and IN lists over the unique and the plain index.
            std::string c;
            switch (Gen() % 4) {
                case 0: c = "id IN (" + value() + ", " + value() + ", " + value() + ")"; break;
                case 1: c = "id = " + value() + " OR g = " + value(); break;
                case 2: c = "id = " + value() + " OR id = " + value() + " OR id IS NULL"; break;
                default: c = "g IN (" + value() + ", NULL) OR id IN (" + value() + ", " + value() + ")"; break;
            }
            if (Gen() % 3 == 0) c = "(" + c + ") AND n <> 1";
            return {"SELECT id, g, n FROM " + table + " WHERE " + c, "", false};
        }
        default: {
            const std::string f = pick({"MIN", "MAX"}), column = pick({"id", "n", "g"});
            const std::string where = pick({"", " WHERE g = " + value(), " WHERE s = 'a'", " WHERE id > " + value()});
            return {"SELECT " + f + "(" + column + ") FROM " + table + where, "", false};
        }
    }
}

std::vector<std::string> RowsOf(data::TDataSet& Q) { return sqltest::RowTexts(Q); }

class ShortSelects : public ::testing::Test {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        Memory = sqltest::OpenDatabase();
        Disk = sqltest::OpenDatabase(Dir / "short.cvx");
    }
    void TearDown() override {
        Memory.reset();
        Disk.reset();
        SetQueryStatementFactory(nullptr);
    }
    void RunOnBoth(const std::vector<std::string>& Statements) {
        for (const std::string& sql : Statements) {
            sqltest::Exec(u"MEMORY", rtl::Utf8ToUtf16(sql));
            sqltest::Exec(u"notes", rtl::Utf8ToUtf16(sql));
            Script += sql + ";\n";
        }
    }
    std::unique_ptr<TCVXQuery> Prepared(const std::string& Sql) {
        auto q = std::make_unique<TCVXQuery>();
        q->SetDatabaseName(u"notes");
        q->SetSQL(rtl::Utf8ToUtf16(Sql));
        q->Prepare();
        return q;
    }
    // The table data behind the stored table Name of the file.
    TCVXTableData& DataOf(const std::u16string& Name) {
        Probe = std::make_unique<TCVXTable>();
        Probe->SetDatabaseName(u"notes");
        Probe->SetTableName(Name);
        Probe->Open();
        auto* cursor = dynamic_cast<TCVXLocalCursor*>(Probe->Handle());
        if (!cursor || !cursor->TableData) throw std::runtime_error("no table data");
        return *cursor->TableData;
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"shortselects"};
    std::unique_ptr<TCVXDatabase> Memory, Disk;
    std::unique_ptr<TCVXTable> Probe;
    std::string Script = ".nullvalue NULL\n";
};

TEST_F(ShortSelects, GeneratedQueriesGiveSqlitesRowsFreshAndPrepared) {
    std::mt19937 gen(EnvNumber("SQL_RANDOM_SEED", 20261214));
    constexpr int kRows = 60;
    RunOnBoth(ShortSelectTables(gen, kRows));
    std::vector<TShortQuery> queries;
    for (unsigned i = 0, count = EnvNumber("SQL_RANDOM_COUNT", 150); i < count; ++i)
        queries.push_back(ShortQuery(gen, kRows));
    std::string script = Script;
    for (const TShortQuery& q : queries) script += "SELECT '#';\n" + (q.Theirs.empty() ? q.Ours : q.Theirs) + ";\n";
    std::vector<std::vector<std::string>> theirs;
    SqliteAnswers(script, theirs);
    ASSERT_EQ(theirs.size(), queries.size());
    for (std::size_t k = 0; k < queries.size(); ++k) {
        const TShortQuery& q = queries[k];
        SCOPED_TRACE(q.Ours);
        std::vector<std::string> expected = theirs[k];
        const auto order = [&](std::vector<std::string> Rows) {
            if (!q.Ordered) std::sort(Rows.begin(), Rows.end());
            return Rows;
        };
        if (!q.Ordered) std::sort(expected.begin(), expected.end());
        EXPECT_EQ(order(OurRows(q.Ours)), expected);
        std::unique_ptr<TCVXQuery> prepared = Prepared(q.Ours);
        for (int run = 0; run < 2; ++run) {
            prepared->Open();
            EXPECT_EQ(order(RowsOf(*prepared)), expected) << "run " << run;
            prepared->Close();
        }
    }
}

TEST_F(ShortSelects, KeptTableServesOtherShapesAfterTopRuns) {
    // A TOP run leaves its kept table as a fresh opening: the next runs of
    // the same statement, and the star and filter of other statements on the
    // same table, see every stored field and the rows as they are now.
    RunOnBoth({"CREATE TABLE k (id INTEGER, v INTEGER, w VARCHAR(8))", "CREATE INDEX k_v ON k (v)",
           "INSERT INTO k VALUES (1, 30, 'c'), (2, 10, 'a'), (3, 20, NULL), (4, NULL, 'd')"});
    std::unique_ptr<TCVXQuery> top = Prepared("SELECT TOP 2 w AS label, id FROM k ORDER BY v DESC, id");
    std::unique_ptr<TCVXQuery> star = Prepared("SELECT * FROM k WHERE id > 1");
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        top->Open();
        EXPECT_EQ(top->FieldCount(), 2);
        EXPECT_EQ(rtl::U8(top->Fields()[0].FieldName()), "label");
        EXPECT_EQ(RowsOf(*top), run == 0 ? (std::vector<std::string>{"c|1", "NULL|3"})
                                          : (std::vector<std::string>{"e|5", "c|1"}));
        EXPECT_EQ(top->RecordCount(), 2);
        top->Close();
        star->Open();
        EXPECT_EQ(star->FieldCount(), 3);
        EXPECT_EQ(RowsOf(*star).size(), run == 0 ? 3u : 4u);
        star->Close();
        if (run == 0) sqltest::Exec(u"notes", u"INSERT INTO k VALUES (5, 40, 'e')");
    }
}

TEST_F(ShortSelects, PreparedTopReadsOnlyTheRowsItShows) {
    // The table is read through its index up to the rows shown, and once
    // more at those rows to show them: it is neither reopened under the
    // select list's projection and back, nor positioned before the walk.
    // Without an order the first matching rows are searched for once.
    std::mt19937 gen(3);
    RunOnBoth(ShortSelectTables(gen, 400));
    RunOnBoth({"UPDATE t SET s = 'qq' WHERE id = 399"});
    TCVXTableData& data = DataOf(u"t");
    struct TCase {
        const char* Sql;
        std::string FirstRow;
        std::int64_t Reads;  // per run at most, after the first (the table has 401 records)
    };
    const TCase cases[] = {
        {"SELECT TOP 3 n, id FROM t ORDER BY id DESC", "|400", 6},
        {"SELECT TOP 1 id, n + 1 FROM t WHERE s = 'qq'", "399|", 410},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        std::unique_ptr<TCVXQuery> top = Prepared(c.Sql);
        for (int run = 0; run < 3; ++run) {
            const std::int64_t before = data.RecordReads;
            top->Open();
            const std::vector<std::string> rows = RowsOf(*top);
            top->Close();
            ASSERT_FALSE(rows.empty());
            EXPECT_NE(rows[0].find(c.FirstRow), std::string::npos) << rows[0];
            if (run > 0) {
                EXPECT_LE(data.RecordReads - before, c.Reads) << "run " << run;
            }
        }
    }
}

TEST_F(ShortSelects, KeysOfAUniqueIndexNeedNoCountingDescents) {
    std::mt19937 gen(4);
    RunOnBoth(ShortSelectTables(gen, 400));
    TCVXTableData& data = DataOf(u"t");
    struct TCase {
        const char* Sql;
        std::size_t Rows;
        std::int64_t Counts;  // ranges counted to plan the search
    };
    const TCase cases[] = {
        {"SELECT id FROM t WHERE id IN (5, 77, 300, 1000)", 3, 0},
        {"SELECT id FROM t WHERE id = 5 OR id = 9 OR id IS NULL", 3, 1},  // NULL keys may repeat
        {"SELECT id FROM t WHERE id = 5 OR g = 3", 0, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::int64_t before = data.PlannedRangeCounts;
        const std::vector<std::string> rows = OurRows(c.Sql, u"notes");
        if (c.Rows > 0) {
            EXPECT_EQ(rows.size(), c.Rows);
        }
        EXPECT_EQ(data.PlannedRangeCounts - before, c.Counts);
    }
}

TEST_F(ShortSelects, LaterRunsMakeNoResultTable) {
    // A prepared short statement's later runs take their result table from
    // the earlier run's (emptied) and read the file's table kept open: no
    // result table is made, whatever the node above the table.
    std::mt19937 gen(5);
    RunOnBoth(ShortSelectTables(gen, 100));
    const char* const statements[] = {
        "SELECT MAX(g) FROM t",
        "SELECT MIN(id) FROM t WHERE n = 1",
        "SELECT MIN(n), MAX(id) FROM e",
        "SELECT TOP 3 id, n FROM t ORDER BY g, id",
        "SELECT TOP 2 s, id FROM t WHERE g > 0 ORDER BY id DESC",
        "SELECT id, g FROM t WHERE id IN (4, 50, 99)",
        "SELECT COUNT(*), SUM(g) FROM t WHERE n > 0",
    };
    for (const char* sql : statements) {
        SCOPED_TRACE(sql);
        std::unique_ptr<TCVXQuery> q = Prepared(sql);
        const std::vector<std::string> expected = OurRows(sql, u"notes");
        for (int run = 0; run < 3; ++run) {
            const std::uint64_t before = TCVXResultTable::Made;
            q->Open();
            EXPECT_EQ(RowsOf(*q), expected) << "run " << run;
            q->Close();
            if (run > 0) EXPECT_EQ(TCVXResultTable::Made - before, 0u) << "run " << run;
        }
    }
}

TEST_F(ShortSelects, MinAndMaxWithoutFilterReadOnlyIndexKeys) {
    // MIN and MAX of a whole-number column an index leads with, without a
    // filter, are the first non-NULL key from the right end of the index:
    // a prepared run on a kept table reads no record. NULLs fill several index pages at the end a MIN
    // starts from (ascending) and at the end a MAX starts from (descending),
    // so the scan steps over whole leaves both ways; an empty table and a
    // column of NULLs only give NULL.
    RunOnBoth({"CREATE TABLE x (id INTEGER, a INTEGER, d SMALLINT, z INTEGER, u INTEGER)",
               "CREATE INDEX x_a ON x (a)", "CREATE INDEX x_d ON x (d DESC)", "CREATE INDEX x_z ON x (z)",
               "CREATE INDEX x_ua ON x (u, a)", "CREATE TABLE y (id INTEGER, a INTEGER)",
               "CREATE INDEX y_a ON y (a)"});
    std::string rows;
    for (int i = 1; i <= 1500; ++i) {
        const bool null = i % 5 != 0;  // four of five NULL
        const std::string a = null ? "NULL" : std::to_string((i * 7919) % 2003 - 1000);
        const std::string d = i % 3 ? "NULL" : std::to_string((i * 31) % 601 - 300);
        rows += std::string(i > 1 ? ", (" : "(") + std::to_string(i) + ", " + a + ", " + d + ", NULL, " +
                std::to_string(i % 4) + ")";
    }
    RunOnBoth({"INSERT INTO x VALUES " + rows});
    const std::vector<std::string> queries = {
        "SELECT MIN(a) FROM x",         "SELECT MAX(a) FROM x",         "SELECT MIN(d), MAX(d) FROM x",
        "SELECT MIN(z), MAX(z) FROM x", "SELECT MAX(a), MIN(a) FROM y", "SELECT MIN(u), MAX(u) FROM x",
    };
    std::string script = Script;
    for (const std::string& q : queries) script += "SELECT '#';\n" + q + ";\n";
    std::vector<std::vector<std::string>> theirs;
    SqliteAnswers(script, theirs);
    ASSERT_EQ(theirs.size(), queries.size());
    TCVXTableData& data = DataOf(u"x");
    for (std::size_t k = 0; k < queries.size(); ++k) {
        SCOPED_TRACE(queries[k]);
        EXPECT_EQ(OurRows(queries[k]), theirs[k]);
        EXPECT_EQ(OurRows(queries[k], u"notes"), theirs[k]);
        std::unique_ptr<TCVXQuery> prepared = Prepared(queries[k]);
        for (int run = 0; run < 3; ++run) {
            const std::int64_t before = data.RecordReads;
            prepared->Open();
            EXPECT_EQ(RowsOf(*prepared), theirs[k]) << "run " << run;
            prepared->Close();
            // (The first run opens the table, which reads its first record.)
            if (run > 0) EXPECT_EQ(data.RecordReads - before, 0) << "records read in run " << run;
        }
    }
    // A filter is tested on the records: the keys alone do not serve.
    const std::int64_t before = data.RecordReads;
    EXPECT_EQ(OurRows("SELECT MAX(a) FROM x WHERE id < 50", u"notes"), OurRows("SELECT MAX(a) FROM x WHERE id < 50"));
    EXPECT_GT(data.RecordReads - before, 0);
}

TEST_F(ShortSelects, AnOrOfKeysDescendsOncePerValueAndReadsEachRowOnce) {
    // The descent that counts a value's entries lists them: the walk of the
    // union takes them from the list and descends no more. The next value of
    // a list is first sought on the leaf where the one before it was found
    // (or on the leaf after it): no descent where it lies there, nor where
    // that leaf is the last and the value lies past it. A row two parts
    // of the OR share is read once. A key alone (of a unique index, missing,
    // or three rows share) is listed by the descent that finds it, where its
    // run ends on that leaf: no second descent finds the range's end (a key
    // of a non-unique index, the only key the plan weighs, is weighed by the
    // same listing, which the search then walks: one descent). A union
    // of key equalities on whole-number columns that is the whole WHERE
    // holds exactly the rows it accepts: the search reads none of them.
    // (A one-off query of a key's stored columns alone finds its row in the
    // unique index without the search: one descent, none where the leaf of
    // the key sought before it answers.)
    // Another union reads each row it finds once and tests it, on its stored
    // bytes where those settle the filter (an OR of three comparisons, a
    // range among them, too; an OR with IN lists is still tested on converted
    // rows).
    std::mt19937 gen(4);
    RunOnBoth(ShortSelectTables(gen, 400));
    RunOnBoth({"UPDATE t SET g = 50 WHERE id IN (7, 8, 9)"});
    TCVXTableData& data = DataOf(u"t");
    struct TCase {
        const char* Sql;
        std::vector<std::string> Rows;
        std::uint64_t Descents;
        std::int64_t Reads;  // by the search
        std::int64_t Conversions;  // by the search
        std::uint64_t KeyedViews;  // rows found in a unique index without the search
    };
    const TCase cases[] = {
        // 1000 lies past the last leaf, where 300 was found.
        {"SELECT id FROM t WHERE id IN (5, 77, 300, 1000)", {"300", "5", "77"}, 2, 0, 0, 0},
        {"SELECT id FROM t WHERE id = 7 OR g = 50", {"7", "8", "9"}, 2, 0, 0, 0},
        {"SELECT id FROM t WHERE g IN (50, 51) OR id IN (8, 9, 10)", {"10", "7", "8", "9"}, 2, 0, 0, 0},
        // Another part beside the OR: each row found is read once and tested on its stored bytes.
        {"SELECT id FROM t WHERE (id = 7 OR g = 50) AND g + 0 > -100", {"7", "8", "9"}, 2, 3, 0, 0},
        // A range among the branches: each row found is read once and tested.
        {"SELECT id FROM t WHERE id = 7 OR g = 50 OR id > 100000", {"7", "8", "9"}, 5, 3, 0, 0},
        {"SELECT id FROM t WHERE g IN (50, 51) OR id IN (8, 9, 10) OR id > 100000", {"10", "7", "8", "9"}, 5, 4, 4, 0},
        {"SELECT id FROM t WHERE id = 77", {"77"}, 0, 0, 0, 1},
        {"SELECT id + 0 FROM t WHERE id = 77", {"77"}, 1, 0, 0, 0},
        {"SELECT id FROM t WHERE id = 100000", {}, 1, 0, 0, 1},
        {"SELECT id + 0 FROM t WHERE id = 100000", {}, 1, 0, 0, 0},
        {"SELECT id FROM t WHERE g = 50", {"7", "8", "9"}, 1, 0, 0, 0},
        // Two keys weighed: each counted by two descents, the one chosen then
        // listed and its rows read to test the other.
        {"SELECT id FROM t WHERE g = 50 AND id > 8", {"9"}, 5, 3, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::uint64_t descents = TCVXBTreeRecordIndex::KeyDescents;
        const std::int64_t reads = data.SearchRecordReads;
        const std::int64_t conversions = data.SearchRecordConversions;
        const std::uint64_t keyed = TCVXAOTable::KeyedViews;
        std::vector<std::string> rows = OurRows(c.Sql, u"notes");
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, c.Rows);
        EXPECT_EQ(TCVXBTreeRecordIndex::KeyDescents - descents, c.Descents);
        EXPECT_EQ(data.SearchRecordReads - reads, c.Reads);
        EXPECT_EQ(data.SearchRecordConversions - conversions, c.Conversions);
        EXPECT_EQ(TCVXAOTable::KeyedViews - keyed, c.KeyedViews);
    }
}

TEST_F(ShortSelects, AWalkForMinOrMaxUnderAWhereConvertsOnlyTheRowItTakes) {
    // The walk of an index for MIN or MAX under a WHERE no index serves
    // tests the records on their stored bytes: only the row it takes is
    // converted. e holds t's rows with an unindexed g that is never NULL.
    std::mt19937 gen(4);
    RunOnBoth(ShortSelectTables(gen, 400));
    RunOnBoth({"INSERT INTO e SELECT id, g, n, s FROM t", "UPDATE e SET g = 0 WHERE g IS NULL",
               "UPDATE e SET g = 50 WHERE id IN (7, 8, 9)"});
    struct TCase {
        const char* Sql;
        std::vector<std::string> Rows;
        std::int64_t Conversions;
    };
    const TCase cases[] = {
        {"SELECT MIN(id) FROM e WHERE g = 50", {"7"}, 1},
        {"SELECT MAX(id) FROM e WHERE g = 50", {"9"}, 1},
        {"SELECT MIN(id), MAX(n) FROM e WHERE g = 50",
         {"7|" + OurRows("SELECT MAX(n + 0) FROM e WHERE g = 50").front()},
         2},
    };
    TCVXTableData& data = DataOf(u"e");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::int64_t conversions = data.SearchRecordConversions;
        EXPECT_EQ(OurRows(c.Sql, u"notes"), c.Rows);
        EXPECT_EQ(data.SearchRecordConversions - conversions, c.Conversions);
        EXPECT_EQ(OurRows(c.Sql), c.Rows);
    }
}
}  // namespace
}  // namespace dbengine
