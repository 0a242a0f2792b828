// Filtered scans of tables in database files, plain and encrypted: filters of
// integer comparisons are judged from the records as they are stored, and
// must give the rows the general evaluation of the same condition gives and
// the rows the inserted data calls for, over columns that are stored at other
// offsets than they have in memory (a MEMO ahead of them), NULLs, freed slots
// and emptied pages; also as the driving table of a join, in a count and
// under GROUP BY.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/storage/CVXExcept.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

struct TScanRow {
    int Id;
    std::optional<int> S, I;
    std::optional<long long> B;
    std::optional<int> W, Y;
};

std::string Opt(const std::optional<int>& v) { return v ? std::to_string(*v) : "NULL"; }
std::string Opt(const std::optional<long long>& v) { return v ? std::to_string(*v) : "NULL"; }

// Rows 1..1500 without those the test deletes (every ninth from 4 on, and
// 200..420, whole pages of them).
bool Deleted(int Id) { return Id % 9 == 4 || (Id >= 200 && Id <= 420); }

TScanRow RowOf(int Id) {
    TScanRow r{Id, {}, {}, {}, {}, {}};
    if (Id % 11 != 0) r.S = (Id * 7) % 19 - 9;
    if (Id % 13 != 0) r.I = (Id * 5) % 23 - 4;
    if (Id % 7 != 0) r.B = (Id % 3 == 0 ? 5000000000LL : -5000000000LL) + Id % 5;
    if (Id % 17 != 0) r.W = (Id * 3) % 10;
    if (Id % 5 != 0) r.Y = (Id * 37) % 256;
    return r;
}

class FilteredScans : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        Db = std::make_unique<TCVXDatabase>();
        Db->SetDatabaseName(u"notes");
        Db->SetDatabaseFileName((Dir / "notes.cvx").u16string());
        if (GetParam()) {
            Db->SetPassword(u"Correct-Horse-9");
            Db->CryptoAlgorithm = craRijndael_256;
        }
        Db->CreateDatabase();
        Db->Open();
        Exec("CREATE TABLE f (id INTEGER, note MEMO, s SMALLINT, i INTEGER, b LARGEINT, w WORD, y BYTE, "
             "t VARCHAR(12))");
        Exec("CREATE INDEX f_i ON f (i)");  // conditions on i also run as index ranges
        Exec("CREATE TABLE g (k INTEGER, n INTEGER)");
        Exec("CREATE INDEX g_k ON g (k)");
        std::string rows;
        for (int id = 1; id <= 1500; ++id) {
            const TScanRow r = RowOf(id);
            // A few notes: each one is a BLOB of its own to write.
            const std::string note = id % 250 == 1 ? "'note " + std::to_string(id) + "'" : "NULL";
            rows += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + note + ", " + Opt(r.S) +
                    ", " + Opt(r.I) + ", " + Opt(r.B) + ", " + Opt(r.W) + ", " + Opt(r.Y) + ", 'x')";
        }
        Db->StartTransaction();  // one commit for the rows, not one each
        Exec("INSERT INTO f VALUES " + rows);
        Db->Commit();
        std::string ninths;
        for (int id = 4; id <= 1500; id += 9) ninths += (ninths.empty() ? "" : ", ") + std::to_string(id);
        Exec("DELETE FROM f WHERE id IN (" + ninths + ") OR (id >= 200 AND id <= 420)");
        std::string values;
        for (int k = -6; k <= 20; ++k)
            for (int n = 0; n < (k + 7) % 3 + 1; ++n)
                values += (values.empty() ? "(" : ", (") + std::to_string(k) + ", " + std::to_string(n) + ")";
        Db->StartTransaction();
        Exec("INSERT INTO g VALUES " + values);
        Db->Commit();
    }
    void TearDown() override {
        SetQueryStatementFactory(nullptr);
        Db.reset();
    }

    std::int64_t Exec(const std::string& Sql) { return sqltest::Exec(u"notes", rtl::Utf8ToUtf16(Sql)); }
    std::vector<std::string> Rows(const std::string& Sql) {
        TCVXQuery q;
        q.SetDatabaseName(u"notes");
        q.SetSQL(rtl::Utf8ToUtf16(Sql));
        q.Open();
        std::vector<std::string> rows = sqltest::RowTexts(q);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // The ids of the kept rows that Keep holds for, as rows of one column.
    static std::vector<std::string> Expected(const std::function<bool(const TScanRow&)>& Keep) {
        std::vector<std::string> ids;
        for (int id = 1; id <= 1500; ++id)
            if (!Deleted(id) && Keep(RowOf(id))) ids.push_back(std::to_string(id));
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"filtered-scans"};
    std::unique_ptr<TCVXDatabase> Db;
};

// Each filter next to the same condition written so that it is evaluated the
// general way (an operand the record-bytes terms do not take); a NULL column
// fails every comparison and BETWEEN. Conditions on i are also index ranges whose records are
// checked against the filter.
TEST_P(FilteredScans, IntegerFiltersGiveTheDatasRowsAndTheGeneralEvaluations) {
    const struct {
        const char* Fast;
        const char* General;
        std::function<bool(const TScanRow&)> Keep;
    } cases[] = {
        {"s = -3", "s + COALESCE(0, 0) = -3", [](const TScanRow& r) { return r.S == -3; }},
        {"i <> 5", "i + COALESCE(0, 0) <> 5", [](const TScanRow& r) { return r.I && *r.I != 5; }},
        {"4 < i", "4 < i + COALESCE(0, 0)", [](const TScanRow& r) { return r.I && *r.I > 4; }},
        {"b > 4999999999", "b + COALESCE(0, 0) > 4999999999", [](const TScanRow& r) { return r.B && *r.B > 4999999999LL; }},
        {"b <= -4999999998 AND w >= 5", "b + COALESCE(0, 0) <= -4999999998 AND w + COALESCE(0, 0) >= 5",
         [](const TScanRow& r) { return r.B && *r.B <= -4999999998LL && r.W && *r.W >= 5; }},
        {"w = 7 AND s < 0", "w + COALESCE(0, 0) = 7 AND s + COALESCE(0, 0) < 0", [](const TScanRow& r) { return r.W == 7 && r.S && *r.S < 0; }},
        {"y >= 200", "y + COALESCE(0, 0) >= 200", [](const TScanRow& r) { return r.Y && *r.Y >= 200; }},
        {"y = 0", "y + COALESCE(0, 0) = 0", [](const TScanRow& r) { return r.Y == 0; }},
        {"i >= 3 AND i < 9 AND s > -5", "i + COALESCE(0, 0) >= 3 AND i + COALESCE(0, 0) < 9 AND s + COALESCE(0, 0) > -5",
         [](const TScanRow& r) { return r.I && *r.I >= 3 && *r.I < 9 && r.S && *r.S > -5; }},
        {"i BETWEEN 3 AND 8", "i + COALESCE(0, 0) BETWEEN 3 AND 8", [](const TScanRow& r) { return r.I && *r.I >= 3 && *r.I <= 8; }},
        {"i BETWEEN 8 AND 3", "i + COALESCE(0, 0) BETWEEN 8 AND 3", [](const TScanRow&) { return false; }},
        {"i NOT BETWEEN 0 AND 8", "i + COALESCE(0, 0) NOT BETWEEN 0 AND 8", [](const TScanRow& r) { return r.I && (*r.I < 0 || *r.I > 8); }},
        {"s BETWEEN -2 AND 2 AND y >= 100", "s + COALESCE(0, 0) BETWEEN -2 AND 2 AND y + COALESCE(0, 0) >= 100",
         [](const TScanRow& r) { return r.S && *r.S >= -2 && *r.S <= 2 && r.Y && *r.Y >= 100; }},
        {"b BETWEEN -5000000000 AND -4999999998", "b + COALESCE(0, 0) BETWEEN -5000000000 AND -4999999998",
         [](const TScanRow& r) { return r.B && *r.B >= -5000000000LL && *r.B <= -4999999998LL; }},
        {"w BETWEEN 2 AND 4", "w + COALESCE(0, 0) BETWEEN 2 AND 4", [](const TScanRow& r) { return r.W && *r.W >= 2 && *r.W <= 4; }},
        {"s = 1000000", "s + COALESCE(0, 0) = 1000000", [](const TScanRow&) { return false; }},
        {"id > 0", "id + COALESCE(0, 0) > 0", [](const TScanRow&) { return true; }},
        // NULL tests read only the NULL mark; OR chains of three and more are one group.
        {"s IS NULL", "s IS NULL AND id + COALESCE(0, 0) > 0", [](const TScanRow& r) { return !r.S; }},
        {"s IS NOT NULL AND i < 0", "s IS NOT NULL AND i + COALESCE(0, 0) < 0",
         [](const TScanRow& r) { return r.S && r.I && *r.I < 0; }},
        {"NOT (w IS NULL) AND y IS NULL", "NOT (w IS NULL) AND y IS NULL AND id + COALESCE(0, 0) > 0",
         [](const TScanRow& r) { return r.W && !r.Y; }},
        {"s IS NULL OR i IS NULL OR w = 3", "s IS NULL OR i IS NULL OR w + COALESCE(0, 0) = 3",
         [](const TScanRow& r) { return !r.S || !r.I || r.W == 3; }},
        {"i < -2 OR i > 15 OR s = -9 OR y = 1", "i + COALESCE(0, 0) < -2 OR i > 15 OR s = -9 OR y = 1",
         [](const TScanRow& r) { return (r.I && (*r.I < -2 || *r.I > 15)) || r.S == -9 || r.Y == 1; }},
        {"NOT (i = 1 OR i = 2 OR i IS NULL)", "NOT (i + COALESCE(0, 0) = 1 OR i = 2 OR i IS NULL)",
         [](const TScanRow& r) { return r.I && *r.I != 1 && *r.I != 2; }},
        {"NOT (s > -5 AND s < 5 AND s IS NOT NULL)", "NOT (s + COALESCE(0, 0) > -5 AND s < 5 AND s IS NOT NULL)",
         [](const TScanRow& r) { return !r.S || *r.S <= -5 || *r.S >= 5; }},
        {"i IN (-4, -1, 7)", "i + COALESCE(0, 0) IN (-4, -1, 7)", [](const TScanRow& r) { return r.I == -4 || r.I == -1 || r.I == 7; }},
        {"b < -4999999998 OR b > -5", "b + COALESCE(0, 0) < -4999999998 OR b > -5",
         [](const TScanRow& r) { return r.B && (*r.B < -4999999998LL || *r.B > -5); }},
    };
    for (const auto& c : cases) {
        const std::string fast = std::string("SELECT id FROM f WHERE ") + c.Fast;
        SCOPED_TRACE(fast);
        const std::vector<std::string> got = Rows(fast);
        EXPECT_EQ(got, Expected(c.Keep));
        EXPECT_EQ(got, Rows(std::string("SELECT id FROM f WHERE ") + c.General));
        EXPECT_EQ(Rows(std::string("SELECT COUNT(*) FROM f WHERE ") + c.Fast),
                  std::vector<std::string>{std::to_string(got.size())});
    }
}

// A column compared with arithmetic on scalar subqueries that read no row
// of the table (worked out once a run, the first time a record is judged)
// gives what the general evaluation gives: g's k runs from -6 to 20. A
// bound that is NULL keeps nothing; one that raises raises as before where
// it is reached, and not where the AND before it keeps no row.
TEST_P(FilteredScans, BoundsWorkedOutFromScalarSubqueriesGiveTheGeneralEvaluation) {
    const struct {
        const char* Fast;
        std::function<bool(const TScanRow&)> Keep;
    } cases[] = {
        {"i > (SELECT MAX(k) FROM g) - 12", [](const TScanRow& r) { return r.I && *r.I > 8; }},
        {"(SELECT MIN(k) FROM g) + 3 >= s", [](const TScanRow& r) { return r.S && *r.S <= -3; }},
        {"s BETWEEN (SELECT MIN(k) FROM g) AND (SELECT MIN(k) FROM g) * -1",
         [](const TScanRow& r) { return r.S && *r.S >= -6 && *r.S <= 6; }},
        {"b < (SELECT MIN(b) FROM f) + 3", [](const TScanRow& r) { return r.B && *r.B < -4999999997LL; }},
        {"b > (SELECT MAX(b) FROM f) - 2 AND w <> (SELECT COUNT(*) FROM g) - 50",
         [](const TScanRow& r) { return r.B && *r.B > 5000000002LL && r.W && *r.W != 4; }},
        {"w >= (SELECT MAX(k) FROM g) / 4", [](const TScanRow& r) { return r.W && *r.W >= 5; }},
        {"i < (SELECT MAX(k) FROM g) / 2.5 AND i > (SELECT MIN(k) FROM g) + 1.5",
         [](const TScanRow& r) { return r.I && *r.I < 8 && *r.I > -4.5; }},
        {"y = CAST((SELECT MAX(k) FROM g) + 80 AS INTEGER)", [](const TScanRow& r) { return r.Y == 100; }},
        {"i > (SELECT MAX(k) FROM g WHERE k > 100) - 1", [](const TScanRow&) { return false; }},
        {"i <> (SELECT MAX(k) FROM g WHERE k > 100) + 1 OR s = 2", [](const TScanRow& r) { return r.S == 2; }},
        {"id < 0 AND i > (SELECT MAX(k) FROM g) / 0", [](const TScanRow&) { return false; }},
    };
    for (const auto& c : cases) {
        const std::string fast = std::string("SELECT id FROM f WHERE ") + c.Fast;
        SCOPED_TRACE(fast);
        std::vector<std::string> got;
        EXPECT_NO_THROW(got = Rows(fast));
        EXPECT_EQ(got, Expected(c.Keep));
    }
    EXPECT_THROW(Rows("SELECT id FROM f WHERE i > (SELECT MAX(k) FROM g) / 0"), ECVXException);
    // Kept and run again: the bound follows the parameter and the rows of g.
    TCVXQuery kept;
    kept.SetDatabaseName(u"notes");
    kept.SetSQL(u"SELECT COUNT(*) FROM f WHERE i > (SELECT MAX(k) FROM g) - :w");
    kept.Prepare();
    const auto count = [&](int W, int Max) {
        kept.ParamByName(u"w").SetValue(data::TVariant(static_cast<long long>(W)));
        kept.Open();
        const std::vector<std::string> rows = sqltest::RowTexts(kept);
        kept.Close();
        EXPECT_EQ(rows, std::vector<std::string>{std::to_string(Expected([&](const TScanRow& r) {
                      return r.I && *r.I > Max - W;
                  }).size())})
            << W << " " << Max;
    };
    count(12, 20);
    count(3, 20);
    Exec("INSERT INTO g VALUES (14, 0)");
    Exec("UPDATE g SET k = 10 WHERE k > 14");
    count(3, 14);
    Exec("DELETE FROM g");
    kept.ParamByName(u"w").SetValue(data::TVariant(3LL));
    kept.Open();
    EXPECT_EQ(sqltest::RowTexts(kept), std::vector<std::string>{"0"});
    kept.Close();
}

// The filtered table drives a join through the index of the other one and
// is grouped; the values of the rows come from the records that matched.
TEST_P(FilteredScans, AFilteredTableDrivesAJoinAndIsGrouped) {
    std::vector<std::string> expected;
    for (int id = 1; id <= 1500; ++id) {
        const TScanRow r = RowOf(id);
        if (Deleted(id) || r.S != 2 || !r.I) continue;
        for (int n = 0; n < (*r.I + 7) % 3 + 1; ++n)
            expected.push_back(std::to_string(id) + "|" + std::to_string(*r.I) + "|" + std::to_string(n));
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Rows("SELECT a.id, a.i, g.n FROM f a JOIN g ON a.i = g.k WHERE a.s = 2"), expected);

    std::map<int, std::pair<long long, long long>> groups;  // w -> count, sum of i
    for (int id = 1; id <= 1500; ++id) {
        const TScanRow r = RowOf(id);
        if (Deleted(id) || !r.S || *r.S > 4 || !r.W) continue;
        auto& g = groups[*r.W];
        ++g.first;
        g.second += r.I.value_or(0);
    }
    std::vector<std::string> grouped;
    for (const auto& [w, g] : groups)
        grouped.push_back(std::to_string(w) + "|" + std::to_string(g.first) + "|" + std::to_string(g.second));
    std::sort(grouped.begin(), grouped.end());
    EXPECT_EQ(Rows("SELECT w, COUNT(*), SUM(i) FROM f WHERE s <= 4 AND w >= 0 GROUP BY w"), grouped);
}

// A walk in stored order under a filter no index serves goes on from the
// record it stands on at every step without a search of its own, and reads
// each record once (the one it finds is not read again for the cursor):
// one search for the whole walk, one read per live record. The rows are
// sqlite3's, for filters the stored bytes settle and filters that need the
// record converted, with a BLOB shown from the found record, TOP walks that
// stop early, and after rows changed under the walk's table.
TEST_P(FilteredScans, AWalkInStoredOrderReadsEachRecordOnceWithoutASearchPerStep) {
    TCVXTable holder;
    const TCVXTableData* data = sqltest::OpenTableData(holder, u"notes", u"f");
    ASSERT_TRUE(data);
    std::string script = ".nullvalue NULL\nCREATE TABLE f (id INTEGER, note TEXT, s INTEGER, i INTEGER, b INTEGER, "
                         "w INTEGER, y INTEGER, t TEXT);\nBEGIN;\n";
    int live = 0;
    for (int id = 1; id <= 1500; ++id) {
        if (Deleted(id)) continue;
        ++live;
        const TScanRow r = RowOf(id);
        const std::string note = id % 250 == 1 ? "'note " + std::to_string(id) + "'" : "NULL";
        script += "INSERT INTO f VALUES (" + std::to_string(id) + ", " + note + ", " + Opt(r.S) + ", " + Opt(r.I) +
                  ", " + Opt(r.B) + ", " + Opt(r.W) + ", " + Opt(r.Y) + ", 'x');\n";
    }
    script += "COMMIT;\n";
    // Ours and sqlite3's spelling (empty: the same). A TOP's rows come in
    // stored order, which is the order of insertion here, as sqlite3's rowid
    // order is (the deletes left freed slots, filled by nothing since).
    struct TCase {
        std::string Ours, Theirs;
    };
    const std::vector<TCase> cases = {
        {"SELECT MAX(t), COUNT(*), SUM(id), MIN(b) FROM f WHERE i IS NOT NULL", ""},
        {"SELECT MAX(t), COUNT(*), SUM(id) FROM f WHERE i > -4 AND y > 3", ""},
        {"SELECT COUNT(*), SUM(b) FROM f WHERE i + s > 3 AND i IS NOT NULL", ""},
        {"SELECT id, note FROM f WHERE i IS NOT NULL AND note IS NOT NULL", ""},
        {"SELECT id, w FROM f WHERE i >= -4 AND w <> 3", ""},
        {"SELECT TOP 25 id, t FROM f WHERE i IS NOT NULL AND y <> 10",
         "SELECT id, t FROM f WHERE i IS NOT NULL AND y <> 10 ORDER BY rowid LIMIT 25"},
        {"SELECT TOP 7 id, b FROM f WHERE i > -4 AND s * 2 > 5",
         "SELECT id, b FROM f WHERE i > -4 AND s * 2 > 5 ORDER BY rowid LIMIT 7"},
    };
    std::vector<sqliteoracle::TOracleQuery> queries;
    for (const TCase& c : cases) queries.push_back({c.Ours, c.Theirs});
    const std::vector<std::vector<std::string>> theirs = sqliteoracle::SqliteRowsFor(script, queries);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(theirs.size(), cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const std::string& sql = cases[k].Ours;
        SCOPED_TRACE(sql);
        const bool top = sql.rfind("SELECT TOP", 0) == 0;
        TCVXQuery q;
        q.SetDatabaseName(u"notes");
        q.SetSQL(rtl::Utf8ToUtf16(sql));
        const std::int64_t searches = data->ViewSearches, reads = data->RecordReads;
        q.Open();
        std::vector<std::string> ours = sqltest::RowTexts(q);
        q.Close();
        std::vector<std::string> expected = theirs[k];
        if (!top) {
            std::sort(ours.begin(), ours.end());
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(ours, expected);
        EXPECT_LE(data->ViewSearches - searches, 2);
        // An aggregate reads nothing but the walk (rows listed are read again
        // by id as they are fetched).
        if (sql.find("COUNT(") != std::string::npos) EXPECT_LE(data->RecordReads - reads, live + 4);
    }
    // Rows changed under the table: a new walk searches again and reads on.
    Exec("UPDATE f SET y = 2 WHERE id < 100");
    Exec("DELETE FROM f WHERE id > 1400");
    long long count = 0, sum = 0;
    for (int id = 100; id <= 1400; ++id) {
        const TScanRow r = RowOf(id);
        if (Deleted(id) || !r.I || !r.Y || *r.Y <= 3) continue;
        ++count;
        sum += id;
    }
    const std::int64_t searches = data->ViewSearches;
    EXPECT_EQ(sqltest::QueryRows(u"notes", "SELECT COUNT(*), SUM(id) FROM f WHERE i IS NOT NULL AND y > 3"),
              (std::vector<std::string>{std::to_string(count) + "|" + std::to_string(sum)}));
    EXPECT_LE(data->ViewSearches - searches, 2);
    holder.Close();
}

// A filter on the indexed i that most rows pass (a range the search finds
// too wide to read through the index) is walked in stored order, row by row
// where the statement steps through its rows: the index ranges are weighed
// once for the walk, not again at every row it finds. The rows stay right
// after the table changed under the kept statement and when a parameter
// narrows the range so that the index serves it.
TEST_P(FilteredScans, AWalkInStoredOrderWeighsTheIndexRangesOnce) {
    TCVXTable table;
    TCVXTableData* const tableData = sqltest::OpenTableData(table, u"notes", u"f");
    ASSERT_TRUE(tableData);
    TCVXQuery q;
    q.SetDatabaseName(u"notes");
    q.SetSQL(u"SELECT MAX(t), COUNT(*), SUM(id) FROM f WHERE i > :p AND y > 3");
    const auto run = [&](int Low, std::int64_t& Weighed) {
        q.ParamByName(u"p").SetValue(data::TVariant(Low));
        const std::int64_t before = tableData->PlannedRangeCounts;
        q.Close();
        q.Open();
        std::vector<std::string> rows = sqltest::RowTexts(q);
        q.Close();
        Weighed = tableData->PlannedRangeCounts - before;
        return rows;
    };
    const auto expected = [&](int Low) {
        long long count = 0, sum = 0;
        for (int id = 1; id <= 1500; ++id) {
            const TScanRow r = RowOf(id);
            if (Deleted(id) || !r.I || *r.I <= Low || !r.Y || *r.Y <= 3) continue;
            ++count;
            sum += id;
        }
        return std::vector<std::string>{std::string(count ? "x" : "") + "|" + std::to_string(count) + "|" +
                                        std::to_string(sum)};
    };
    std::int64_t weighed = 0;
    EXPECT_EQ(run(-4, weighed), expected(-4));
    EXPECT_LE(weighed, 4);
    EXPECT_EQ(run(16, weighed), expected(16));
    // Rows that change under the kept statement: the walk weighs its ranges anew.
    Exec("UPDATE f SET y = 2 WHERE id < 100");
    Exec("DELETE FROM f WHERE id > 1400");
    const auto gone = [](int Id) { return Id < 100 || Id > 1400; };
    long long count = 0, sum = 0;
    for (int id = 1; id <= 1500; ++id) {
        const TScanRow r = RowOf(id);
        if (Deleted(id) || gone(id) || !r.I || *r.I <= -4 || !r.Y || *r.Y <= 3) continue;
        ++count;
        sum += id;
    }
    EXPECT_EQ(run(-4, weighed), (std::vector<std::string>{"x|" + std::to_string(count) + "|" + std::to_string(sum)}));
    EXPECT_LE(weighed, 4);
    table.Close();
}

// Aggregates, GROUP BY and TOP over index ranges of every kind (IS NULL, IS
// NOT NULL, an equality, BETWEEN, on an ascending and a descending index, an
// equality and a LIKE prefix on a text index, the leading column of a
// two-column index), with NULLs, ties and freed slots, give sqlite3's rows,
// on a database file and on a MEMORY database (whose store hands over no
// stored records). A view over a run of equal keys of a one-column index
// searches once, at its first row, and steps along the run after it.
// Kept statements run again after rows moved into, out of and within the
// runs (some by statements that walk the runs they change) give sqlite3's
// rows too, and so does the whole table.
TEST_P(FilteredScans, IndexRangesOfEveryKindGiveSqlitesRowsAndRunsAreSearchedOnce) {
    std::string values, freed;
    for (int id = 5; id <= 1200; id += 17) freed += (freed.empty() ? "" : ", ") + std::to_string(id);
    for (int id = 1; id <= 1200; ++id) {
        const std::string n = id % 3 == 0 ? "NULL" : std::to_string(id % 37);
        const std::string d = id % 7 == 0 ? "NULL" : std::to_string(id % 11);
        const std::string m = id % 4 == 1 ? "'memo " + std::to_string(id) + "'" : "NULL";
        values += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + n + ", " + d + ", 'k" + std::to_string(id % 50) +
                  "', " + std::to_string(id % 5) + ", " + std::to_string(id % 13) + ", " + m + ")";
    }
    const std::vector<std::string> setup = {
        "CREATE TABLE r (id INTEGER, n INTEGER, d INTEGER, t VARCHAR(8), a INTEGER, b INTEGER, m MEMO)",
        "INSERT INTO r VALUES " + values,
        "CREATE INDEX r_n ON r (n)",
        "CREATE INDEX r_d ON r (d DESC)",
        "CREATE INDEX r_t ON r (t)",
        "CREATE INDEX r_ab ON r (a, b)",
        "DELETE FROM r WHERE id IN (" + freed + ")",
    };
    struct TKind {
        const char* Where;
        bool Run;  // a run of equal keys of a one-column index
    };
    const TKind kinds[] = {
        {"n IS NULL", true},         {"n IS NOT NULL", false},         {"n = 5", true},
        {"n BETWEEN 10 AND 13", false}, {"d = 3", true},              {"d IS NULL", true},
        {"d BETWEEN 2 AND 4", false}, {"t = 'k7'", true},             {"t LIKE 'k1%'", false},
        {"a = 2", false},            {"n IS NULL AND b > 6", true},    {"d = 3 AND id > 600", true},
        // Parts the stored bytes do not settle: the records are converted to be tested.
        {"n IS NULL AND b * 2 > 13", true}, {"d = 3 AND t LIKE '%1'", true}, {"n = 5 AND m IS NOT NULL", true},
    };
    TCVXDatabase memory;
    memory.SetDatabaseName(u"MEMORY");
    memory.Temporary = true;
    memory.Open();
    for (const char16_t* database : {u"notes", u"MEMORY"}) {
        SCOPED_TRACE(rtl::U8(database));
        std::string script = ".nullvalue NULL\n";
        for (const std::string& sql : setup) {
            sqltest::Exec(database, rtl::Utf8ToUtf16(sql));
            script += sql + ";\n";
        }
        TCVXTable holder;
        const TCVXTableData* data = sqltest::OpenTableData(holder, database, u"r");
        ASSERT_TRUE(data);
        struct TQuery {
            std::string Ours, Theirs;
            bool Aggregate = false, Run = false;
        };
        std::vector<TQuery> queries;
        for (const TKind& k : kinds) {
            const std::string w = k.Where;
            queries.push_back({"SELECT COUNT(*), SUM(id), MIN(d), MAX(t), MIN(n), MAX(b) FROM r WHERE " + w, "", true, k.Run});
            queries.push_back({"SELECT SUM(b), AVG(a), MAX(id) FROM r WHERE " + w, "", true, k.Run});
            queries.push_back({"SELECT a, COUNT(*), SUM(id), MIN(t) FROM r WHERE " + w + " GROUP BY a", ""});
            // A TOP without ORDER BY gives the view's first rows in stored
            // order, sqlite3's rowid order here (the deletes freed slots that
            // nothing filled since).
            for (const int top : {1, 6})
                queries.push_back({"SELECT TOP " + std::to_string(top) + " id, n, d, m FROM r WHERE " + w,
                                   "SELECT id, n, d, m FROM r WHERE " + w + " ORDER BY rowid LIMIT " + std::to_string(top)});
        }
        std::vector<sqliteoracle::TOracleQuery> oracle;
        for (const TQuery& q : queries) oracle.push_back({q.Ours, q.Theirs});
        const std::vector<std::vector<std::string>> theirs = sqliteoracle::SqliteRowsFor(script, oracle);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(theirs.size(), queries.size());
        for (std::size_t i = 0; i < queries.size(); ++i) {
            const TQuery& q = queries[i];
            SCOPED_TRACE(q.Ours);
            const std::int64_t searches = data->ViewSearches;
            std::vector<std::string> ours = sqltest::QueryRows(database, q.Ours), expected = theirs[i];
            for (std::string& row : expected) row = sqliteoracle::AsWeWriteNumbers(row);
            if (q.Theirs.empty()) {
                std::sort(ours.begin(), ours.end());
                std::sort(expected.begin(), expected.end());
            }
            EXPECT_EQ(ours, expected);
            if (q.Aggregate && q.Run) {
                EXPECT_LE(data->ViewSearches - searches, 2) << "a search per row of the run";
            }
        }

        // Kept statements, with parameters, run before and after rows change.
        struct TKept {
            std::string Ours, Theirs;  // :p in both
            std::vector<int> Params;
        };
        const std::vector<TKept> kept = {
            {"SELECT COUNT(*), SUM(id), MAX(t), MIN(b) FROM r WHERE n = :p", "", {5, 6, 36}},
            {"SELECT TOP 4 id, d, b FROM r WHERE d = :p", "SELECT id, d, b FROM r WHERE d = :p ORDER BY rowid LIMIT 4",
             {3, 10}},
            {"SELECT a, COUNT(*), SUM(b) FROM r WHERE n IS NULL AND b > :p GROUP BY a", "", {0, 9}},
            {"SELECT COUNT(*), SUM(id) FROM r WHERE t = 'k1' || :p", "", {0, 1}},
        };
        std::vector<std::unique_ptr<TCVXQuery>> prepared;
        for (const TKept& k : kept) sqltest::PrepareKept(prepared, database, k.Ours);
        const auto withParam = [](std::string Sql, int Value) {
            for (std::size_t at; (at = Sql.find(":p")) != std::string::npos;) Sql.replace(at, 2, std::to_string(Value));
            return Sql;
        };
        const auto check = [&](const std::string& Script) {
            std::vector<sqliteoracle::TOracleQuery> asked;
            std::vector<std::vector<std::string>> ours;
            for (std::size_t i = 0; i < kept.size(); ++i)
                for (const int p : kept[i].Params) {
                    TCVXQuery& q = *prepared[i];
                    q.Close();
                    q.ParamByName(u"p").SetValue(data::TVariant(p));
                    q.Open();
                    ours.push_back(sqltest::RowTexts(q));
                    q.Close();
                    asked.push_back({withParam(kept[i].Ours, p),
                                     kept[i].Theirs.empty() ? "" : withParam(kept[i].Theirs, p)});
                }
            asked.push_back({"SELECT id, n, d, t, a, b, m FROM r", ""});
            ours.push_back(sqltest::QueryRows(database, asked.back().Ours));
            const std::vector<std::vector<std::string>> answers = sqliteoracle::SqliteRowsFor(Script, asked);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(answers.size(), ours.size());
            for (std::size_t i = 0; i < ours.size(); ++i) {
                std::vector<std::string> expected = answers[i];
                for (std::string& row : expected) row = sqliteoracle::AsWeWriteNumbers(row);
                if (asked[i].Theirs.empty()) {
                    std::sort(ours[i].begin(), ours[i].end());
                    std::sort(expected.begin(), expected.end());
                }
                EXPECT_EQ(ours[i], expected) << asked[i].Ours;
            }
        };
        check(script);
        for (const char* sql : {"UPDATE r SET b = b + 1 WHERE n IS NULL", "UPDATE r SET n = 5 WHERE n IS NULL AND a = 1",
                                "DELETE FROM r WHERE d = 3 AND a = 2", "UPDATE r SET n = NULL WHERE n = 6 AND b < 5",
                                "UPDATE r SET d = 10 WHERE d = 3 AND b > 8", "UPDATE r SET t = 'k10' WHERE t = 'k11'",
                                "INSERT INTO r VALUES (5001, 5, 3, 'k10', 1, 2, 'new'), (5002, NULL, 3, 'k1', 2, 9, NULL)"}) {
            sqltest::Exec(database, rtl::Utf8ToUtf16(sql));
            script += std::string(sql) + ";\n";
        }
        check(script);
        prepared.clear();
        holder.Close();
        sqltest::Exec(database, u"DROP TABLE r");
    }
}

// Generated conditions over mostly-NULL columns of every kind the record-bytes
// terms read (INTEGER, SMALLINT, FLOAT, VARCHAR): comparisons both ways
// round, BETWEEN and IN with their negations, LIKE on texts and on integers,
// integers compared with texts, IS NULL, arithmetic, COALESCE and ABS, under
// AND, OR and NOT. Each must give the rows of the same condition joined by OR to a term
// the record-bytes terms do not take, which leaves the whole of it to the
// general evaluation.
class TNullFilterGenerator {
public:
    explicit TNullFilterGenerator(unsigned Seed) : R(Seed) {}

    std::string Condition(int Depth = 0) {
        const int pick = Below(Depth >= 2 ? 1 : 5);
        if (pick == 1) return Condition(Depth + 1) + " AND " + Condition(Depth + 1);
        if (pick == 2) return "(" + Condition(Depth + 1) + " OR " + Condition(Depth + 1) + ")";
        if (pick == 3) return "NOT (" + Condition(Depth + 1) + ")";
        return Leaf();
    }

private:
    int Below(int n) { return static_cast<int>(R() % static_cast<unsigned>(n)); }
    std::string Op() {
        static const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
        return ops[Below(6)];
    }
    std::string Int() { return std::to_string(Below(41) - 20); }
    std::string Float() {
        static const char* const values[] = {"0", "2.5", "-2.5", "7", "-7.25", "10", "1e1"};
        return values[Below(7)];
    }
    std::string Text() {
        static const char* const values[] = {"'abc'", "'ABC'", "'b'", "'12'", "'-3'", "'zz'", "'a'"};
        return values[Below(7)];
    }
    std::string Pattern() {
        static const char* const values[] = {"'%'", "'%1%'", "'1%'", "'-%'", "'_'", "'%3'", "'a%'", "'%B%'", "'__'",
                                             "'%-1_'"};
        return values[Below(10)];
    }
    // A column with a constant of its kind.
    std::string Column(std::string& Value) {
        switch (Below(4)) {
            case 0: Value = Int(); return "i";
            case 1: Value = Int(); return "s";
            case 2: Value = Float(); return "f";
            default: Value = Text(); return "t";
        }
    }
    std::string Leaf() {
        std::string v, w, u;
        const std::string c = Column(v);
        switch (Below(13)) {
            case 0: return c + " " + Op() + " " + v;
            case 1: return v + " " + Op() + " " + c;
            case 2: {
                Column(w);
                if (c == "t") w = Text();
                else if (c == "f") w = Float();
                else w = Int();
                return c + (Below(2) ? " NOT" : "") + " BETWEEN " + v + " AND " + w;
            }
            case 3:
                u = c == "t" ? Text() : c == "f" ? Float() : Int();
                return c + (Below(2) ? " NOT" : "") + " IN (" + v + ", " + u + ")";
            case 4: return c + (Below(2) ? " IS NULL" : " IS NOT NULL");
            case 5: return std::string(Below(2) ? "t" : "i") + (Below(2) ? " NOT" : "") + " LIKE " + Pattern();
            case 6: return (Below(2) ? "s" : "i") + std::string(" ") + Op() + " " + Text();
            case 7: return (Below(2) ? "i + s " : "f - i ") + Op() + " " + Int();
            case 8: return c == "t" ? "t " + Op() + " " + v : c + " " + Op() + " -" + (v[0] == '-' ? v.substr(1) : v);
            case 9: return "i " + Op() + " s";
            case 10: return "s" + std::string(Below(2) ? " NOT" : "") + " LIKE " + Pattern();
            default: {
                // A column's default, alone, in arithmetic and under ABS (of NULL an
                // error); a division by a column that holds 0 in some rows.
                static const char* const values[] = {"COALESCE(i, 5)",       "COALESCE(f, 3)",
                                                     "COALESCE(s, i, 2.5)",  "COALESCE(f, s)",
                                                     "ABS(COALESCE(f, -7))", "ABS(COALESCE(s, i, -1.5))",
                                                     "COALESCE(i, s) + 1",   "ABS(COALESCE(i, -3)) * 2",
                                                     "ABS(s)",               "COALESCE(i, f) / 2",
                                                     "60 / s"};
                return std::string(values[Below(11)]) + " " + Op() + " " + (Below(2) ? Int() : Float());
            }
        }
    }

    std::mt19937 R;
};

TEST_P(FilteredScans, RandomFiltersOverNullableColumnsAgreeWithTheGeneralEvaluation) {
    Exec("CREATE TABLE n (id INTEGER, note MEMO, i INTEGER, s SMALLINT, f FLOAT, t VARCHAR(6))");
    std::mt19937 r(77);
    std::string rows;
    static const char* const texts[] = {"'abc'", "'ABC'", "'Abd'", "'b'", "'12'", "'-3'", "'a'", "'zz'", "'1-2'"};
    for (int id = 1; id <= 600; ++id) {
        const auto maybe = [&](const std::string& v) { return r() % 3 == 0 ? v : std::string("NULL"); };
        rows += (id > 1 ? ", (" : "(") + std::to_string(id) + ", NULL, " +
                maybe(std::to_string(static_cast<int>(r() % 2401) - 1200)) + ", " +
                maybe(std::to_string(static_cast<int>(r() % 41) - 20)) + ", " +
                maybe(std::to_string((static_cast<int>(r() % 81) - 40) / 4.0)) + ", " + maybe(texts[r() % 9]) + ")";
    }
    Db->StartTransaction();
    Exec("INSERT INTO n VALUES " + rows);
    Db->Commit();
    TNullFilterGenerator gen(sqliteoracle::EnvNumber("SQL_RANDOM_SEED", 4404));
    const unsigned count = sqliteoracle::EnvNumber("SQL_RANDOM_COUNT", 300);
    for (unsigned k = 0; k < count; ++k) {
        const std::string where = gen.Condition();
        SCOPED_TRACE(where);
        // An error (a text no number is read from) must be the general evaluation's too.
        const auto rowsOrError = [&](const std::string& Sql) {
            try {
                return Rows(Sql);
            } catch (const ECVXException&) {
                return std::vector<std::string>{"error"};
            }
        };
        const std::vector<std::string> got = rowsOrError("SELECT id FROM n WHERE " + where);
        ASSERT_EQ(got, rowsOrError("SELECT id FROM n WHERE (" + where + ") OR id + COALESCE(0, 0) < 0"));
        if (got != std::vector<std::string>{"error"}) {
            ASSERT_EQ(Rows("SELECT COUNT(*) FROM n WHERE " + where), std::vector<std::string>{std::to_string(got.size())});
        }
    }
}

// A live view of a run of equal keys read part way, other statements run on
// its table, and the rest of it read: the rest is what a fresh live view of
// the same statement gives after the row the first one stood on, whatever
// took the table's state back or left it as it was meanwhile (a transaction
// rolled back and its state made up again, a statement refused part way,
// the run's index dropped and made again, a TRUNCATE refused while the view
// is open); a fresh statement's whole answer, and a kept one's run again, is
// sqlite3's.
TEST_P(FilteredScans, ALiveViewReadPartWayGoesOnFromTheTableAsItIsNow) {
    std::string values;
    for (int id = 1; id <= 2000; ++id)
        values += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + (id % 3 == 0 ? "NULL" : std::to_string(id % 40)) +
                  ", " + std::to_string(id % 7) + ")";
    const std::vector<std::string> setup = {
        "CREATE TABLE r (id INTEGER, n INTEGER, v INTEGER)",
        "INSERT INTO r VALUES " + values,
        "CREATE INDEX r_n ON r (n)",
        "CREATE UNIQUE INDEX r_id ON r (id)",
    };
    std::string script = ".nullvalue NULL\n";
    for (const std::string& sql : setup) {
        Exec(sql);
        script += sql + ";\n";
    }
    TCVXTable holder;
    TCVXTableData* data = sqltest::OpenTableData(holder, u"notes", u"r");
    ASSERT_TRUE(data);
    const std::string view = "SELECT id, n, v FROM r WHERE n IS NULL";
    const auto open = [&] {
        auto q = std::make_unique<TCVXQuery>();
        q->SetDatabaseName(u"notes");
        q->SetRequestLive(true);
        q->SetSQL(rtl::Utf8ToUtf16(view));
        q->Open();
        return q;
    };
    const auto row = [](TCVXQuery& Q) {
        std::string text;
        for (int i = 0; i < Q.FieldCount(); ++i)
            text += (i ? "|" : "") + (Q.Fields()[i].IsNull() ? std::string("NULL") : rtl::U8(Q.Fields()[i].AsString()));
        return text;
    };
    const auto rest = [&](TCVXQuery& Q) {
        std::vector<std::string> rows;
        for (Q.Next(); !Q.Eof(); Q.Next()) rows.push_back(row(Q));
        return rows;
    };
    struct TStatement {
        std::string Ours, Theirs;  // Theirs empty: the same text
        bool Refused = false;      // then left out of sqlite3's script
    };
    struct TCase {
        const char* What;
        std::vector<TStatement> Statements;
        std::vector<TStatement> Before = {};  // run before the view is opened
        // Rows changed after the statements until the table's state is the
        // one the view was read at.
        bool MakeUpState = false;
    };
    const TCase cases[] = {
        {"a rolled back transaction",
         {{"START TRANSACTION", "BEGIN"},
          {"UPDATE r SET n = NULL WHERE id < 30"},
          {"INSERT INTO r VALUES (9001, NULL, 1)"},
          {"ROLLBACK"},
          {"UPDATE r SET v = v + 1 WHERE id = 2000"}}},
        // The view read within the transaction, row 1 moved into the run
        // ahead of it after the rollback.
        {"a transaction rolled back under the view",
         {{"ROLLBACK"}, {"UPDATE r SET n = NULL WHERE id = 1"}},
         {{"START TRANSACTION", "BEGIN"}, {"UPDATE r SET n = NULL WHERE id IN (7, 8)"}},
         true},
        {"a refused statement",
         {{"UPDATE r SET n = NULL WHERE id < 30"}, {"INSERT INTO r VALUES (9002, NULL, 1), (5, NULL, 2)", "", true}}},
        {"the index made again",
         {{"DROP INDEX r.r_n", "DROP INDEX r_n"},
          {"CREATE INDEX r_n ON r (n)"},
          {"UPDATE r SET n = NULL WHERE id = 1"}}},
        {"a refused TRUNCATE", {{"TRUNCATE TABLE r", "DELETE FROM r", true}}},
        {"rows into and out of the run",
         {{"UPDATE r SET n = 1 WHERE id = 9"}, {"UPDATE r SET n = NULL WHERE id IN (2, 4, 1999)"}}},
    };
    // A kept statement of the view and of a sum over the run, run again after each case.
    std::vector<std::unique_ptr<TCVXQuery>> kept;
    const std::string sum = "SELECT COUNT(*), SUM(id), SUM(v) FROM r WHERE n IS NULL";
    sqltest::PrepareKept(kept, u"notes", view);
    sqltest::PrepareKept(kept, u"notes", sum);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const auto run = [&](const TStatement& St) {
            bool refused = false;
            try {
                Exec(St.Ours);
            } catch (const std::exception&) {
                refused = true;
            }
            EXPECT_EQ(refused, St.Refused) << St.Ours;
            if (!refused) script += (St.Theirs.empty() ? St.Ours : St.Theirs) + ";\n";
        };
        for (const TStatement& st : c.Before) run(st);
        auto live = open();
        const std::int64_t steps = data->EqualRunWalkSteps;
        for (int i = 0; i < 5; ++i) live->Next();
        ASSERT_FALSE(live->Eof());
        EXPECT_GT(data->EqualRunWalkSteps, steps) << "the view walks its run";
        const std::string at = row(*live);
        const std::int32_t state = data->RecordManager()->TableState;
        for (const TStatement& st : c.Statements) run(st);
        if (c.MakeUpState) {
            while (data->RecordManager()->TableState < state) run({"UPDATE r SET v = v + 1 WHERE id = 2000"});
            ASSERT_EQ(data->RecordManager()->TableState, state);
        }
        const std::vector<std::string> walked = rest(*live);
        auto fresh = open();
        while (!fresh->Eof() && row(*fresh) != at) fresh->Next();
        ASSERT_FALSE(fresh->Eof()) << "the row the view stood on is still in it";
        EXPECT_EQ(walked, rest(*fresh));
        live.reset();
        fresh.reset();
        std::vector<std::vector<std::string>> ours = {sqltest::QueryRows(u"notes", view)};
        for (const auto& k : kept) {
            k->Close();
            k->Open();
            ours.push_back(sqltest::RowTexts(*k));
            k->Close();
        }
        std::vector<std::vector<std::string>> theirs =
            sqliteoracle::SqliteRowsFor(script, {{view, ""}, {view, ""}, {sum, ""}});
        ASSERT_EQ(theirs.size(), ours.size());
        for (std::size_t i = 0; i < ours.size(); ++i) {
            for (std::string& r : theirs[i]) r = sqliteoracle::AsWeWriteNumbers(r);
            std::sort(ours[i].begin(), ours[i].end());
            std::sort(theirs[i].begin(), theirs[i].end());
            EXPECT_EQ(ours[i], theirs[i]) << i;
        }
    }
    kept.clear();
    holder.Close();
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, FilteredScans, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                             return Info.param ? "Encrypted" : "Plain";
                         });

}  // namespace
}  // namespace dbengine
