// Counts read off an index's entries instead of the records: COUNT(DISTINCT)
// of an indexed whole-number column as the runs of equal keys (a run passed
// over on its leaf), COUNT(*) per group and of the whole table where the
// WHERE is nothing but a range of an index, and the TOP walks that read an index
// range leaf by leaf. Every query against sqlite3 on a MEMORY database and a
// disk file, and against the same rows in a twin table without indexes;
// the index served where the record reads say so. Runs that cross leaves,
// NULL runs, the 32-bit ends, SMALLINT and LARGEINT columns, descending
// indexes and rows changed in the open transaction before the query.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dbengine/sql/CVXGrouping.h"
#include "dbengine/sql/CVXIndexOrder.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

// r: 3,000 rows less a run deleted from the middle, r0 the same rows without
// any index. id the primary key; k one of 70 values in runs of about 40
// (NULL in every 13th row, the 32-bit ends among them); d descending-indexed,
// one of 9 values and NULL in every 4th row; a SMALLINT and b LARGEINT with
// indexes of their own, b's values past 32 bits; f unindexed.
class IndexRunCounts : public TMemoryAndDisk {
protected:
    IndexRunCounts() : TMemoryAndDisk(u"runs", "index-run-counts") {
        for (const char* table : {"r", "r0"})
            Both(std::string("CREATE TABLE ") + table +
                 " (id INTEGER, k INTEGER, d INTEGER, a SMALLINT, b LARGEINT, f INTEGER" +
                 (std::string(table) == "r" ? ", PRIMARY KEY (id))" : ")"));
        Both("CREATE INDEX r_k ON r (k)");
        Both("CREATE INDEX r_dd ON r (d DESC)");
        Both("CREATE INDEX r_a ON r (a)");
        Both("CREATE INDEX r_b ON r (b)");
        std::string rows;
        for (int id = 1; id <= 3000; ++id) {
            const int run = id / 40;
            const std::string k = id % 13 == 0    ? "NULL"
                                  : run == 3     ? "-2147483648"
                                  : run == 60    ? "2147483647"
                                                 : std::to_string(run * 37 % 70 - 20);
            const std::string d = id % 4 == 0 ? "NULL" : std::to_string(id * 7 % 9);
            const std::string a = std::to_string(id % 300 - 150);
            const std::string b = std::to_string(static_cast<long long>(id % 50) * 10000000000LL - 3);
            rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(id) + ", " + k + ", " + d + ", " + a +
                    ", " + b + ", " + std::to_string(id % 17) + ")";
        }
        Both("INSERT INTO r VALUES " + rows);
        Both("INSERT INTO r0 SELECT * FROM r");
        Commit();
        Both("DELETE FROM r WHERE id BETWEEN 1200 AND 1333");
        Both("DELETE FROM r0 WHERE id BETWEEN 1200 AND 1333");
    }

    // Sql on r (memory and disk alike) and on its twin r0 (Sql's " r " made
    // " r0 "): the same rows, in the same order where Ordered. The number of
    // rows.
    std::size_t ExpectTwinRows(const std::string& Sql, const char16_t* Database, bool Ordered = true) {
        std::string twin = Sql;
        for (std::size_t at = twin.find(" r "); at != std::string::npos; at = twin.find(" r ", at + 1))
            twin.replace(at, 3, " r0 ");
        std::vector<std::string> ours, theirs;
        EXPECT_NO_THROW(ours = OurRows(Sql, Database)) << Sql;
        EXPECT_NO_THROW(theirs = OurRows(twin, Database)) << twin;
        if (!Ordered) {
            std::sort(ours.begin(), ours.end());
            std::sort(theirs.begin(), theirs.end());
        }
        EXPECT_EQ(ours, theirs) << Sql;
        return ours.size();
    }
};

TEST_F(IndexRunCounts, CountDistinctCountsTheIndexsRuns) {
    struct TCase {
        const char* Sql;
        bool Runs;  // counted on the index's runs, no record of the runs read
    };
    const TCase cases[] = {
        // Runs across leaves, a NULL run, the 32-bit ends.
        {"SELECT COUNT(DISTINCT k) FROM r", true},
        // A descending index, a SMALLINT's two-byte keys, a LARGEINT's eight.
        {"SELECT COUNT(DISTINCT d) FROM r", true},
        {"SELECT COUNT(DISTINCT a) FROM r", true},
        {"SELECT COUNT(DISTINCT b) FROM r", true},
        // Every value once (the primary key), and two counts in one row.
        {"SELECT COUNT(DISTINCT id) FROM r", true},
        {"SELECT COUNT(DISTINCT k), COUNT(DISTINCT d) FROM r", true},
        // Not the index's: an unindexed column, a WHERE.
        {"SELECT COUNT(DISTINCT f) FROM r", false},
        {"SELECT COUNT(DISTINCT k) FROM r WHERE d = 3", false},
    };
    std::vector<TOracleQuery> queries;
    for (const TCase& c : cases) queries.push_back({c.Sql, ""});
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return false; });
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::uint64_t before = TCVXAOGroupBy::IndexRunDistinctCounts;
        const std::int64_t reads = sqltest::RecordReadsDuring(FName, u"r", [&] { ExpectTwinRows(c.Sql, FName); });
        EXPECT_EQ(TCVXAOGroupBy::IndexRunDistinctCounts > before, c.Runs);
        // The row shown is placed on the table's first record or two.
        if (c.Runs) EXPECT_LE(reads, 2);
    }
}

TEST_F(IndexRunCounts, GroupsOfAnIndexRangeAreCountedOnItsEntries) {
    struct TCase {
        const char* Sql;
        int Counted;  // 1: on the range's entries; 0: the rows read; -1: either
    };
    const TCase cases[] = {
        {"SELECT k, COUNT(*) FROM r WHERE k BETWEEN -5 AND 10 GROUP BY k", 1},
        {"SELECT k, COUNT(*) FROM r WHERE k > 30 GROUP BY k", 1},
        {"SELECT k, COUNT(*) FROM r WHERE k >= 2147483647 GROUP BY k", 1},
        {"SELECT k, COUNT(*) FROM r WHERE k = 7 GROUP BY k", 1},
        {"SELECT COUNT(*), k FROM r WHERE k < 49 AND k > -20 GROUP BY k", 1},
        // A descending index, from either bound; a two-byte key.
        {"SELECT d, COUNT(*) FROM r WHERE d BETWEEN 2 AND 6 GROUP BY d", 1},
        {"SELECT a, COUNT(*) FROM r WHERE a BETWEEN -3 AND 40 GROUP BY a", 1},
        // No key in the range, and bounds that meet no row.
        {"SELECT k, COUNT(*) FROM r WHERE k BETWEEN 1000 AND 2000 GROUP BY k", 1},
        {"SELECT k, COUNT(*) FROM r WHERE k > 5 AND k < 5 GROUP BY k", -1},
        // A range that may hold the NULL keys: the rows are read where it does.
        {"SELECT k, COUNT(*) FROM r WHERE k < -10 GROUP BY k", -1},
        {"SELECT d, COUNT(*) FROM r WHERE d <= 3 GROUP BY d", -1},
        {"SELECT d, COUNT(*) FROM r WHERE d > 4 GROUP BY d", -1},
        // More than the range, another aggregate, another group column.
        {"SELECT k, COUNT(*) FROM r WHERE k BETWEEN -5 AND 10 AND f = 2 GROUP BY k", 0},
        {"SELECT k, COUNT(*) FROM r WHERE k BETWEEN -5 AND 10 OR k = 40 GROUP BY k", 0},
        {"SELECT k, COUNT(d) FROM r WHERE k BETWEEN -5 AND 10 GROUP BY k", 0},
        {"SELECT d, COUNT(*) FROM r WHERE k BETWEEN -5 AND 10 GROUP BY d", 0},
        {"SELECT k, COUNT(*) FROM r WHERE k BETWEEN -5 AND 10 GROUP BY k HAVING COUNT(*) > 40", 1},
    };
    std::vector<TOracleQuery> queries;
    for (const TCase& c : cases) queries.push_back({c.Sql, ""});
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return true; });
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::uint64_t before = TCVXAOGroupBy::RangeCountedGroupings;
        std::size_t groups = 0;
        const std::int64_t reads =
            sqltest::RecordReadsDuring(FName, u"r", [&] { groups = ExpectTwinRows(c.Sql, FName, false); });
        if (c.Counted >= 0) EXPECT_EQ(TCVXAOGroupBy::RangeCountedGroupings > before, c.Counted == 1);
        // A group's row is shown from one record of it; an equality's rows
        // are still found by the table's own search first.
        if (c.Counted == 1 && std::string(c.Sql).find("k = 7") == std::string::npos)
            EXPECT_LE(reads, static_cast<std::int64_t>(groups) + 2);
    }
}

TEST_F(IndexRunCounts, GeneratedRangesAgreeWithSqlite) {
    // Ranges of every width over k and d, their bounds on and between keys,
    // the grouping and the distinct count over them.
    std::mt19937 gen(32311);
    std::vector<TOracleQuery> queries;
    for (int i = 0; i < 40; ++i) {
        const int low = static_cast<int>(gen() % 100) - 40, high = low + static_cast<int>(gen() % 60);
        const char* column = i % 3 == 0 ? "d" : "k";
        const std::string range = std::string(column) + " BETWEEN " + std::to_string(i % 3 == 0 ? low / 10 : low) +
                                  " AND " + std::to_string(i % 3 == 0 ? high / 10 : high);
        queries.push_back({std::string("SELECT ") + column + ", COUNT(*) FROM r WHERE " + range + " GROUP BY " + column, ""});
        queries.push_back({"SELECT COUNT(*) FROM r WHERE " + range, ""});
    }
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return true; });
}

TEST_F(IndexRunCounts, CountOfAnIndexRangeCountsItsEntries) {
    struct TCase {
        const char* Sql;
        int Counted;  // 1: on the range's entries, no record read; 0: the rows read; -1: either
    };
    const TCase cases[] = {
        // Most rows pass, the NULL keys out of the range; a descending index.
        {"SELECT COUNT(*) FROM r WHERE k IS NOT NULL", 1},
        {"SELECT COUNT(*) FROM r WHERE d IS NOT NULL", 1},
        // Ranges and equalities, a constant on the left, keys met nowhere,
        // the 32-bit end, a SMALLINT's and a LARGEINT's keys.
        {"SELECT COUNT(*) FROM r WHERE k BETWEEN -5 AND 10", 1},
        {"SELECT COUNT(*) FROM r WHERE k > 30", 1},
        {"SELECT COUNT(*) FROM r WHERE 30 < k AND k <= 49", 1},
        {"SELECT COUNT(*) FROM r WHERE k >= 2147483647", 1},
        {"SELECT COUNT(*) FROM r WHERE k IS NOT NULL AND k > 3", 1},
        {"SELECT COUNT(*) FROM r WHERE d BETWEEN 2 AND 6", 1},
        {"SELECT COUNT(*) FROM r WHERE a BETWEEN -3 AND 40", 1},
        {"SELECT COUNT(*) FROM r WHERE b > 100000000000", 1},
        // The primary key over the rows deleted.
        {"SELECT COUNT(*) FROM r WHERE id BETWEEN 1100 AND 1500", 1},
        {"SELECT COUNT(*), COUNT(*) FROM r WHERE id > 2900", 1},
        // Bounds a subquery gives once for the run (it reads no row of r):
        // a wide range, a narrow one, BETWEEN, a subquery with no row
        // (MAX is then NULL); one that reads r's row gives no range.
        {"SELECT COUNT(*) FROM r WHERE id > (SELECT MAX(id) FROM r0) - 2900", 1},
        {"SELECT COUNT(*) FROM r WHERE k > (SELECT MIN(k) FROM r0) + 3", 1},
        {"SELECT COUNT(*) FROM r WHERE k BETWEEN (SELECT MIN(k) FROM r0 WHERE k > 3) AND 40", 1},
        {"SELECT COUNT(*) FROM r WHERE k > (SELECT MAX(k) FROM r0 WHERE k > 1000)", -1},
        {"SELECT COUNT(*) FROM r x WHERE k >= (SELECT MAX(k) FROM r0 WHERE r0.id = x.id)", 0},
        // An equality's run, which the table's search counts as cheaply.
        {"SELECT COUNT(*) FROM r WHERE k = 7", 0},
        {"SELECT COUNT(*) FROM r WHERE id = 1250", 0},
        // Ranges that may hold the NULL keys, and bounds that meet no row.
        {"SELECT COUNT(*) FROM r WHERE k IS NULL", 0},
        {"SELECT COUNT(*) FROM r WHERE k < -10", -1},
        {"SELECT COUNT(*) FROM r WHERE d <= 3", -1},
        {"SELECT COUNT(*) FROM r WHERE d > 4", -1},
        {"SELECT COUNT(*) FROM r WHERE k > 5 AND k < 5", -1},
        // More than the range, two ranges, another aggregate, a column the
        // index does not lead with, an expression of the column, HAVING.
        {"SELECT COUNT(*) FROM r WHERE k BETWEEN -5 AND 10 AND f = 2", 0},
        {"SELECT COUNT(*) FROM r WHERE k BETWEEN -5 AND 10 OR k = 40", 0},
        {"SELECT COUNT(*) FROM r WHERE k = 7 OR k = 9", 0},
        {"SELECT COUNT(k) FROM r WHERE k > 30", 0},
        {"SELECT COUNT(*), MAX(id) FROM r WHERE k > 30", 0},
        {"SELECT COUNT(*) FROM r WHERE f > 3", 0},
        {"SELECT COUNT(*) FROM r WHERE k + 0 = 7", 0},
        {"SELECT COUNT(*) FROM r WHERE k > 30 HAVING COUNT(*) > 5", 0},
    };
    std::vector<TOracleQuery> queries;
    for (const TCase& c : cases) queries.push_back({c.Sql, ""});
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return false; });
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::uint64_t before = TCVXAOGroupBy::RangeEntryCounts;
        const std::int64_t reads = sqltest::RecordReadsDuring(FName, u"r", [&] { ExpectTwinRows(c.Sql, FName); });
        if (c.Counted >= 0) EXPECT_EQ(TCVXAOGroupBy::RangeEntryCounts > before, c.Counted == 1);
        if (c.Counted == 1) EXPECT_EQ(reads, 0);
    }
}

TEST_F(IndexRunCounts, GeneratedCountsOfIndexedColumnsAgreeWithSqlite) {
    // One or two comparisons of an indexed column (ascending, descending,
    // SMALLINT, LARGEINT, the primary key), their constants on, between and
    // past the keys, IS [NOT] NULL among them.
    std::mt19937 gen(44017);
    struct TColumn {
        const char* Name;
        long long Low, High;
    };
    const TColumn columns[] = {{"k", -25, 55}, {"d", -1, 10}, {"a", -160, 160}, {"b", -20000000000LL, 500000000000LL},
                               {"id", -5, 3010}};
    const char* const ops[] = {"=", "<", "<=", ">", ">=", "<>"};
    std::vector<TOracleQuery> queries;
    for (int i = 0; i < 120; ++i) {
        const TColumn& c = columns[gen() % std::size(columns)];
        const auto value = [&] {
            const unsigned long long span = static_cast<unsigned long long>(c.High - c.Low + 1);
            return std::to_string(c.Low + static_cast<long long>(gen() % span));
        };
        const auto part = [&]() -> std::string {
            switch (gen() % 8) {
                case 0: return std::string(c.Name) + " IS NOT NULL";
                case 1: return std::string(c.Name) + " IS NULL";
                case 2: {
                    std::string low = value(), high = value();
                    if (std::stoll(low) > std::stoll(high)) std::swap(low, high);
                    return std::string(c.Name) + " BETWEEN " + low + " AND " + high;
                }
                case 3: return value() + " " + ops[gen() % std::size(ops)] + " " + c.Name;
                default: return std::string(c.Name) + " " + ops[gen() % std::size(ops)] + " " + value();
            }
        };
        std::string where = part();
        if (gen() % 3 == 0) where += " AND " + part();
        queries.push_back({"SELECT COUNT(*) FROM r WHERE " + where, ""});
    }
    const std::uint64_t before = TCVXAOGroupBy::RangeEntryCounts;
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return false; });
    // The entries' count answered many of them.
    EXPECT_GT(TCVXAOGroupBy::RangeEntryCounts, before + 40);
}

TEST_F(IndexRunCounts, KeptCountOfAnIndexRangeSeesLaterChanges) {
    // The same prepared count run again after rows move into and out of its
    // range, gain and lose NULL keys, go and come, in and after a
    // transaction: each run counts the entries as they are then.
    const std::string sql = "SELECT COUNT(*) FROM r WHERE k BETWEEN :lo AND :hi";
    const std::string twin = "SELECT COUNT(*) FROM r0 WHERE k BETWEEN :lo AND :hi";
    TCVXQuery kept, plain;
    kept.SetDatabaseName(FName);
    kept.SetSQL(rtl::Utf8ToUtf16(sql));
    kept.Prepare();
    plain.SetDatabaseName(FName);
    plain.SetSQL(rtl::Utf8ToUtf16(twin));
    plain.Prepare();
    const auto run = [&](TCVXQuery& Query, long long Low, long long High) {
        sqltest::BindArgs(Query, {"lo", "hi"}, {sqltest::TArg::I(Low), sqltest::TArg::I(High)});
        Query.Open();
        std::vector<std::string> rows = sqltest::RowTexts(Query);
        Query.Close();
        return rows;
    };
    const auto expectTwins = [&](const char* What) {
        SCOPED_TRACE(What);
        for (const auto& [low, high] : {std::pair{-5LL, 10LL}, std::pair{7LL, 7LL}, std::pair{-30LL, 60LL}}) {
            const std::uint64_t before = TCVXAOGroupBy::RangeEntryCounts;
            EXPECT_EQ(run(kept, low, high), run(plain, low, high)) << low << ".." << high;
            EXPECT_GT(TCVXAOGroupBy::RangeEntryCounts, before);
        }
    };
    expectTwins("as filled");
    const auto both = [&](const std::string& Change) {
        for (const char* table : {"r", "r0"}) {
            std::string t = Change;
            t.replace(t.find("$"), 1, table);
            Exec(t, FName);
        }
    };
    FDisk.StartTransaction();
    both("UPDATE $ SET k = 7 WHERE id BETWEEN 100 AND 130");
    both("UPDATE $ SET k = NULL WHERE id BETWEEN 2000 AND 2040");
    expectTwins("updated in the open transaction");
    both("DELETE FROM $ WHERE k = 3");
    both("INSERT INTO $ VALUES (5000, 7, 1, 1, 2, 0), (5001, NULL, 1, 1, 2, 0), (5002, -5, 1, 1, 2, 0)");
    expectTwins("deleted and inserted in the open transaction");
    FDisk.Rollback();
    expectTwins("rolled back");
    both("UPDATE $ SET k = 10 WHERE k = 11");
    expectTwins("updated outside a transaction");
}

TEST_F(IndexRunCounts, ACountBoundedByASubqueryCountsTheRangeOfEachRun) {
    // Prepared once; between runs the subquery's table and the counted one
    // change: each run counts the range its own subquery value bounds.
    // A subquery of more than one row still fails the statement.
    const std::string sql = "SELECT COUNT(*) FROM r WHERE k > (SELECT MAX(k) FROM r0 WHERE id < :top) - :w";
    TCVXQuery kept;
    kept.SetDatabaseName(FName);
    kept.SetSQL(rtl::Utf8ToUtf16(sql));
    kept.Prepare();
    const auto expectTwins = [&](const char* What) {
        SCOPED_TRACE(What);
        for (const auto& [top, w] : {std::pair{3001LL, 10LL}, std::pair{500LL, 30LL}, std::pair{1LL, 5LL}}) {
            sqltest::BindArgs(kept, {"top", "w"}, {sqltest::TArg::I(top), sqltest::TArg::I(w)});
            const std::uint64_t before = TCVXAOGroupBy::RangeEntryCounts;
            kept.Open();
            const std::vector<std::string> rows = sqltest::RowTexts(kept);
            kept.Close();
            std::string twin = sql;
            twin.replace(twin.find(":top"), 4, std::to_string(top));
            twin.replace(twin.find(":w"), 2, std::to_string(w));
            twin.replace(twin.find(" r "), 3, " r0 ");
            EXPECT_EQ(rows, OurRows(twin, FName)) << top << ", " << w;
            // (No row below the top: MAX is NULL and so is the bound.)
            if (top > 1) EXPECT_GT(TCVXAOGroupBy::RangeEntryCounts, before);
        }
    };
    expectTwins("as filled");
    for (const char* table : {"r", "r0"}) Exec(std::string("UPDATE ") + table + " SET k = 60 WHERE id BETWEEN 10 AND 20", FName);
    expectTwins("with a new greatest key");
    Exec("DELETE FROM r WHERE k > 45", FName);
    Exec("DELETE FROM r0 WHERE k > 45", FName);
    expectTwins("with the greatest keys gone");
    EXPECT_THROW(OurRows("SELECT COUNT(*) FROM r WHERE k > (SELECT k FROM r0 WHERE id < 5)", FName), std::exception);
}

TEST_F(IndexRunCounts, TopWalksOverARangeOfManyLeaves) {
    // A TOP walk of the primary key's range whose rows fail a condition the
    // range leaves reads the range through to its last entry, both ways,
    // with the gap the deletes left inside; ties of k read whole.
    const char* const cases[] = {
        "SELECT TOP 5 id, f FROM r WHERE id < 2900 AND f > 100 ORDER BY id DESC",
        "SELECT TOP 5 id, f FROM r WHERE id > 40 AND f > 100 ORDER BY id",
        "SELECT TOP 5 id, f FROM r WHERE id < 2900 AND f = 16 ORDER BY id DESC",
        "SELECT TOP 5 id, f FROM r WHERE id BETWEEN 1100 AND 1500 AND f = 3 ORDER BY id",
        "SELECT TOP 3 id FROM r WHERE k = 7 ORDER BY k DESC, id DESC",
        "SELECT TOP 3 id FROM r WHERE k = 7 ORDER BY k, id",
        "SELECT TOP 10 id, k FROM r WHERE k >= 2147483647 ORDER BY k, id DESC",
        "SELECT TOP 4 id, d FROM r WHERE d < 3 ORDER BY d DESC, id",
    };
    std::vector<TOracleQuery> queries;
    for (const char* sql : cases) {
        std::string theirs = sql;
        const std::size_t top = theirs.find("TOP ");
        const std::size_t end = theirs.find(' ', top + 4);
        const std::string n = theirs.substr(top + 4, end - top - 4);
        theirs.erase(top, end - top + 1);
        queries.push_back({sql, theirs + " LIMIT " + n});
    }
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return false; });
    for (const char* sql : cases) ExpectTwinRows(sql, FName);
}

TEST_F(IndexRunCounts, RowsChangedInTheOpenTransactionAreCounted) {
    // Keys moved into and out of runs and ranges, new NULLs and new values,
    // rows gone: the counts of the uncommitted rows, then of the rows as they
    // were once the changes are taken back.
    const char* const queries[] = {
        "SELECT COUNT(DISTINCT k) FROM r",
        "SELECT COUNT(DISTINCT d) FROM r",
        "SELECT k, COUNT(*) FROM r WHERE k BETWEEN -5 AND 10 GROUP BY k",
        "SELECT TOP 3 id FROM r WHERE k = 7 ORDER BY k DESC, id DESC",
        "SELECT TOP 5 id, f FROM r WHERE id < 2900 AND f > 14 ORDER BY id DESC",
        "SELECT COUNT(*) FROM r WHERE k IS NOT NULL",
        "SELECT COUNT(*) FROM r WHERE k BETWEEN -5 AND 10",
        "SELECT COUNT(*) FROM r WHERE d = 5",
    };
    std::vector<std::vector<std::string>> committed;
    for (const char* sql : queries) committed.push_back(OurRows(sql, FName));
    FDisk.StartTransaction();
    for (const char* table : {"r", "r0"}) {
        const std::string t = table;
        Exec("UPDATE " + t + " SET k = 7 WHERE id BETWEEN 100 AND 130", FName);
        Exec("UPDATE " + t + " SET k = NULL, d = 5 WHERE id BETWEEN 2000 AND 2040", FName);
        Exec("UPDATE " + t + " SET f = 15 WHERE id = 2801", FName);
        Exec("DELETE FROM " + t + " WHERE k = -2", FName);
        Exec("INSERT INTO " + t + " VALUES (5000, 123, -4, 1, 2, 0), (5001, 3, NULL, 1, 2, 0)", FName);
    }
    for (const char* sql : queries) {
        SCOPED_TRACE(sql);
        ExpectTwinRows(sql, FName, std::string(sql).find("GROUP BY") == std::string::npos);
    }
    FDisk.Rollback();
    for (std::size_t i = 0; i < std::size(queries); ++i) EXPECT_EQ(OurRows(queries[i], FName), committed[i]) << queries[i];
}

}  // namespace
}  // namespace dbengine
