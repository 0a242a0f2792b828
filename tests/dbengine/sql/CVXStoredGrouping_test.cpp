// GROUP BY over a whole table of a disk file, and aggregates without GROUP
// BY, read only the grouped and aggregated columns' stored bytes in one pass
// (whole-number group keys; COUNT, SUM, AVG, MIN and MAX of whole-number and
// double columns). Generated rows against sqlite3: keys of every whole-number
// width and sign with NULLs, few groups and many (most keys once), one and
// two group columns, a key with an index (read unsorted all the same),
// joins (whose rows are then written unsorted and grouped in one pass),
// groups whose values are all NULL, deleted and changed rows, an empty
// table, HAVING on aggregates alone and on the group column, row limits,
// and aggregates of a whole table as a scalar subquery; single-byte text keys
// (few and thousands, of every length and byte).
// Under a WHERE the pass judges each stored record as the table's search
// would: filters of every kind, over NULLs, changed and deleted rows and an
// open transaction, and a filter that raises still raising.
// The same queries on MEMORY (which has no such pass) give the same rows
// in the same order, also where a sum leaves 64 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/components/CVXQuery.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

class StoredGrouping : public TMemoryAndDisk {
protected:
    StoredGrouping() : TMemoryAndDisk(u"notes", "storedgrouping") {}
    // Runs Sql on MEMORY and on the disk file (changes of rows in one
    // transaction, up to the next CREATE or query), and gives it to sqlite3.
    void Both(const std::string& Sql) {
        FShared(Sql);
        const bool changesRows = Sql.rfind("CREATE", 0) != 0;
        if (!changesRows) Settle();
        if (changesRows && !FDisk.InTransaction()) FDisk.StartTransaction();
        TCVXQuery q;
        q.SetDatabaseName(u"notes");
        q.SetSQL(rtl::Utf8ToUtf16(Sql));
        q.ExecSQL();
    }
    void Settle() { Commit(); }
    static std::vector<std::string> DiskRows(const std::string& Sql) { return OurRows(Sql, u"notes"); }
    // The rows of Sql on database Name, or the message of what it raised.
    static std::pair<std::vector<std::string>, std::string> RowsOrError(const std::string& Sql, const char16_t* Name) {
        try {
            return {OurRows(Sql, Name), ""};
        } catch (const std::exception& e) {
            return {{}, e.what()};
        }
    }
    // Each query on the disk file against sqlite3's rows (Theirs orders them
    // as ours come: by the group columns, NULL first; or both sorted, where
    // Sorted) and against MEMORY's, in order.
    void ExpectSqlitesRows(const std::vector<TOracleQuery>& Queries, bool Sorted = false) {
        Settle();
        ExpectSqlitesRowsOnBoth(FShared.Script, Queries, u"notes", [&](const TOracleQuery&) { return Sorted; });
    }
};

TEST_F(StoredGrouping, GeneratedGroupsAndAggregatesGiveSqlitesRows) {
    // g: few groups (SHORTINT, BYTE), many (INTEGER; most keys once), wide
    // (LARGEINT), WORD; v an INTEGER with NULLs, w a SMALLINT, d a DOUBLE of
    // quarters (exact sums); e the same columns without rows.
    for (const char* table : {"g", "e"})
        Both(std::string("CREATE TABLE ") + table +
             " (id INTEGER, few SHORTINT, fewu BYTE, many INTEGER, wide LARGEINT, mid WORD, v INTEGER, w SMALLINT,"
             " d DOUBLE, big LARGEINT)");
    Both("CREATE INDEX g_many ON g (many)");
    std::mt19937 r(7411);
    const auto maybe = [&](const std::string& Value) { return r() % 9 == 0 ? std::string("NULL") : Value; };
    std::string rows;
    for (int i = 1; i <= 1600; ++i) {
        const int few = static_cast<int>(r() % 7) - 3;
        // Group 3 of few holds only NULL values.
        const auto value = [&](const std::string& V) { return few == 3 ? std::string("NULL") : maybe(V); };
        // One draw per statement, so that every compiler inserts the same rows.
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(i);
        rows += ", " + maybe(std::to_string(few));
        rows += ", " + maybe(std::to_string(r() % 5 + 250));
        rows += ", " + maybe(std::to_string(static_cast<int>(r() % 3000) - 1500));
        rows += ", " + maybe(std::to_string(static_cast<long long>(r() % 40) * 300000000000LL - 6000000000000LL));
        rows += ", " + maybe(std::to_string(r() % 6 + 65000));
        rows += ", " + value(std::to_string(static_cast<int>(r() % 2000) - 700));
        rows += ", " + value(std::to_string(static_cast<int>(r() % 60000) - 30000));
        rows += ", " + value(std::to_string(static_cast<int>(r() % 400) - 200) + ".25");
        rows += ", " + std::to_string(static_cast<long long>(r() % 1000) * 1000000000000000LL) + ")";
        if (i % 400 == 0) {
            Both("INSERT INTO g VALUES " + rows);
            rows.clear();
        }
    }
    // o: the orders some of g's rows belong to (through many); cust with NULLs.
    Both("CREATE TABLE o (oid INTEGER, cust SMALLINT)");
    rows.clear();
    for (int oid = -1500; oid < 1500; oid += 7)
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(oid) + ", " +
                (oid % 13 == 0 ? std::string("NULL") : std::to_string((oid + 1500) % 11)) + ")";
    Both("INSERT INTO o VALUES " + rows);
    // Deleted rows are not counted, changed ones count with their new values.
    Both("DELETE FROM g WHERE fewu = 251 AND few > 0");
    Both("UPDATE g SET v = v + 5000, few = -3 WHERE many < -1300");

    std::vector<TOracleQuery> queries;
    const char* const aggregates =
        "COUNT(*), COUNT(v), SUM(v), MIN(v), MAX(v), AVG(w), SUM(d), MIN(d), MAX(w), MIN(wide), COUNT(d)";
    for (const std::string key : {"few", "fewu", "many", "wide", "mid", "few, fewu", "fewu, wide"}) {
        for (const std::string having :
             std::vector<std::string>{"", " HAVING COUNT(*) > 8", " HAVING SUM(v) > 100000 OR MIN(d) < -199",
                                      " HAVING COUNT(v) = 0", " HAVING MAX(v) - MIN(v) >= COUNT(*) * 300",
                                         " HAVING " + key.substr(0, key.find(',')) + " > 0 AND COUNT(*) > 1"}) {
            const std::string table = key == "many" && having.empty() ? "e" : "g";
            const std::string sql =
                "SELECT " + key + ", " + aggregates + " FROM " + table + " GROUP BY " + key + having;
            queries.push_back({sql, sql + " ORDER BY " + key});
        }
    }
    // Aggregates in expressions, a group column beside them, row limits, an order of the result.
    queries.push_back({"SELECT few, SUM(v) * 2 + COUNT(*), few + 1, MAX(d) - MIN(d) FROM g GROUP BY few",
                       "SELECT few, SUM(v) * 2 + COUNT(*), few + 1, MAX(d) - MIN(d) FROM g GROUP BY few ORDER BY few"});
    queries.push_back({"SELECT TOP 5 many, COUNT(*) FROM g GROUP BY many",
                       "SELECT many, COUNT(*) FROM g GROUP BY many ORDER BY many LIMIT 5"});
    queries.push_back({"SELECT TOP 4, 3 many, SUM(v) FROM g GROUP BY many HAVING COUNT(*) > 1",
                       "SELECT many, SUM(v) FROM g GROUP BY many HAVING COUNT(*) > 1 ORDER BY many LIMIT 4 OFFSET 2"});
    queries.push_back({"SELECT mid, COUNT(*) FROM g GROUP BY mid ORDER BY 2 DESC, 1",
                       "SELECT mid, COUNT(*) FROM g GROUP BY mid ORDER BY 2 DESC, 1"});
    queries.push_back({"SELECT many FROM g GROUP BY many HAVING COUNT(*) > 3",
                       "SELECT many FROM g GROUP BY many HAVING COUNT(*) > 3 ORDER BY many"});
    // Over joins: the join's rows grouped (unmatched rows give NULL keys on the outer side).
    for (const std::string join : {"o JOIN g ON g.many = o.oid", "g LEFT JOIN o ON o.oid = g.many"}) {
        for (const std::string key : {"o.cust", "o.cust, g.few", "g.fewu"}) {
            for (const std::string having :
                 {"", " HAVING COUNT(*) > 20", " HAVING SUM(g.v) < 0 OR MAX(o.oid) > 1400"}) {
                const std::string sql = "SELECT " + key + ", COUNT(*), COUNT(o.oid), SUM(g.v), MIN(g.w), MAX(g.d), "
                                        "AVG(o.cust), MAX(o.oid) FROM " + join + " GROUP BY " + key + having;
                queries.push_back({sql, sql + " ORDER BY " + key});
            }
        }
    }
    // A grouping in a correlated subquery runs once per outer row.
    const std::string inGroups = "SELECT oid FROM o WHERE oid < -1200 AND oid IN "
                                 "(SELECT many FROM g GROUP BY many HAVING COUNT(*) > o.cust - 9)";
    queries.push_back({inGroups, inGroups + " ORDER BY oid"});
    const std::string maxAbove =
        "SELECT oid, (SELECT MAX(v) FROM g HAVING MAX(v) > o.oid * 4) FROM o WHERE oid < -1200 OR oid > 1350";
    queries.push_back({maxAbove, maxAbove + " ORDER BY oid"});
    // Without GROUP BY: one row, also over no rows, and with HAVING.
    for (const char* table : {"g", "e"}) {
        const std::string t = table;
        queries.push_back({"SELECT MAX(v) FROM " + t, ""});
        queries.push_back({std::string("SELECT ") + aggregates + " FROM " + t, ""});
        queries.push_back({"SELECT MIN(few), MAX(fewu), MIN(mid), MAX(wide), SUM(wide) FROM " + t, ""});
        queries.push_back({"SELECT COUNT(*), SUM(w) FROM " + t + " HAVING COUNT(*) > 0", ""});
        // As an uncorrelated scalar subquery (run once, its value compared
        // with each outer row, or shown): over no rows AVG, SUM, MIN and MAX
        // are NULL and no row compares.
        for (const auto& [column, aggregate] : std::vector<std::pair<std::string, std::string>>{
                 {"v", "AVG(v)"}, {"w", "AVG(w)"}, {"d", "AVG(d)"}, {"wide", "AVG(wide)"}, {"big", "AVG(big)"},
                 {"v", "SUM(v)"}, {"d", "SUM(d)"}, {"v", "MIN(v)"}, {"w", "MAX(w)"}, {"d", "MIN(d)"},
                 {"mid", "MAX(mid)"}, {"many", "COUNT(*)"}, {"v", "COUNT(d) - 900"}, {"w", "SUM(v) / 40"}}) {
            for (const char* op : {" > ", " = ", " <= "})
                queries.push_back({"SELECT COUNT(*), MIN(id), MAX(id) FROM g WHERE " + column + op + "(SELECT " +
                                       aggregate + " FROM " + t + ")",
                                   ""});
            // (A double past 1E15 is written with an exponent, which sqlite3 writes otherwise.)
            if (column == "big") continue;
            const std::string shown = "SELECT id, (SELECT " + aggregate + " FROM " + t + ") FROM g WHERE id < 4";
            queries.push_back({shown, shown + " ORDER BY id"});
        }
    }
    ExpectSqlitesRows(queries);
}

// Single-byte text group keys: texts that differ only in case, by a
// trailing blank or an accent are groups of their own, NULL keys one group;
// a text key beside a whole-number one, with an index on it, and over a
// join. The disk file gives MEMORY's rows in MEMORY's order (the engine's
// text order), and sqlite3's rows, compared sorted (sqlite3 orders texts by
// their bytes).
TEST_F(StoredGrouping, TextKeysGiveTheGroupsOfEqualTexts) {
    Both("CREATE TABLE t (id INTEGER, s VARCHAR(12), k SMALLINT, n INTEGER, d DOUBLE)");
    Both("CREATE TABLE u (id INTEGER, s VARCHAR(12), n INTEGER)");
    Both("CREATE INDEX u_s ON u (s)");
    static const char* const texts[] = {"'F'",  "'f'",     "'P'",     "'p'", "'ab'",  "'ab '", "'Ab'",
                                        "'a'",  "'b'",     "'zz'",    "NULL", "'\xc3\xa9t\xc3\xa9'", "'ete'", "'Zz'",
                                        "'a b'", "'ab  '", "'abcdefghijkl'"};
    std::mt19937 r(90210);
    for (const char* table : {"t", "u"}) {
        std::string rows;
        for (int i = 1; i <= 700; ++i) {
            const std::string text = texts[r() % std::size(texts)];
            // One draw per statement, so that every compiler inserts the same rows.
            std::string more;
            if (std::string(table) == "t") {
                more = ", " + std::to_string(r() % 4);
                more += ", " + std::to_string(static_cast<int>(r() % 900) - 300);
                more += ", " + std::to_string(static_cast<int>(r() % 80) - 40) + ".5";
            } else {
                more = ", " + std::to_string(static_cast<int>(r() % 50));
            }
            rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(i) + ", " + text + more + ")";
        }
        Both(std::string("INSERT INTO ") + table + " VALUES " + rows);
    }
    Both("DELETE FROM t WHERE id BETWEEN 100 AND 160 OR id > 680");
    Both("UPDATE t SET s = 'F' WHERE id BETWEEN 200 AND 230");
    // A comparison of texts ignores case in this dialect (sqlite3: NOCASE).
    const std::vector<TOracleQuery> queries = {
        {"SELECT s, COUNT(*), SUM(n), MIN(d), MAX(n), COUNT(d) FROM t GROUP BY s", ""},
        {"SELECT s, k, COUNT(*), SUM(n) FROM t GROUP BY s, k", ""},
        {"SELECT k, s, MAX(d) FROM t GROUP BY k, s HAVING COUNT(*) > 8", ""},
        {"SELECT s, COUNT(*) FROM t GROUP BY s HAVING s > 'a' AND COUNT(*) > 1",
         "SELECT s, COUNT(*) FROM t GROUP BY s HAVING s > 'a' COLLATE NOCASE AND COUNT(*) > 1"},
        {"SELECT s, COUNT(*), SUM(n) FROM u GROUP BY s", ""},
        {"SELECT u.s, COUNT(*), SUM(t.n) FROM t JOIN u ON u.n = t.k GROUP BY u.s", ""},
        {"SELECT t.s, u.s, COUNT(*) FROM t JOIN u ON u.id = t.id GROUP BY t.s, u.s", ""},
    };
    ExpectSqlitesRows(queries, true);
    // A row limit takes the first groups in the engine's text order.
    for (const char* sql : {"SELECT TOP 4 s, COUNT(*) FROM t GROUP BY s", "SELECT TOP 3, 2 s, k FROM t GROUP BY s, k"})
        EXPECT_EQ(DiskRows(sql), OurRows(sql)) << sql;
}

// Double group keys: negative and positive values, NULLs, a key beside a
// whole-number one, HAVING and WHERE; groups in value order, NULL first, as
// sqlite3 orders them. -0 and 0 are one group, whose row is its last one,
// as where the general way groups (COUNT(DISTINCT) of an expression keeps
// the pass away).
TEST_F(StoredGrouping, DoubleKeysGiveTheGroupsOfEqualValues) {
    Both("CREATE TABLE f (id INTEGER, d DOUBLE, e DOUBLE, k SMALLINT, n INTEGER)");
    static const char* const values[] = {"-7.75", "-0.125", "0.125", "1234.5", "-1234.5", "2.5", "NULL"};
    std::mt19937 r(1618);
    std::string rows;
    for (int i = 1; i <= 600; ++i) {
        // One draw per statement, so that every compiler inserts the same rows.
        std::string row = "(" + std::to_string(i);
        row += ", " + (r() % 10 == 0 ? std::string("NULL") : std::to_string(static_cast<int>(r() % 160) - 80) + ".25");
        row += ", " + std::string(values[r() % std::size(values)]);
        row += ", " + std::to_string(r() % 3);
        row += ", " + std::to_string(r() % 50);
        rows += (rows.empty() ? "" : ", ") + row + ")";
    }
    Both("INSERT INTO f VALUES " + rows);
    const std::vector<TOracleQuery> queries = {
        {"SELECT d, COUNT(*), SUM(n), MIN(n), MAX(e) FROM f GROUP BY d", "SELECT d, COUNT(*), SUM(n), MIN(n), MAX(e) FROM f GROUP BY d ORDER BY d"},
        {"SELECT e, k, COUNT(*), SUM(d) FROM f GROUP BY e, k", "SELECT e, k, COUNT(*), SUM(d) FROM f GROUP BY e, k ORDER BY e, k"},
        {"SELECT k, e, COUNT(*) FROM f GROUP BY k, e", "SELECT k, e, COUNT(*) FROM f GROUP BY k, e ORDER BY k, e"},
        {"SELECT d, COUNT(*) FROM f GROUP BY d HAVING COUNT(*) > 4", "SELECT d, COUNT(*) FROM f GROUP BY d HAVING COUNT(*) > 4 ORDER BY d"},
        {"SELECT e, AVG(n) FROM f WHERE n > 10 AND d < 30 GROUP BY e", "SELECT e, AVG(n) FROM f WHERE n > 10 AND d < 30 GROUP BY e ORDER BY e"},
    };
    ExpectSqlitesRows(queries);
    Both("CREATE TABLE z (id INTEGER, d DOUBLE)");
    Both("INSERT INTO z VALUES (1, 0.0), (2, -0.0), (3, 1.5), (4, 0.0), (5, NULL), (6, -0.0), (7, -1.5)");
    Settle();
    for (const char* last : {"", " WHERE id < 6"}) {
        const std::string sql = std::string("SELECT d, COUNT(*) FROM z") + last + " GROUP BY d";
        std::vector<std::string> general;
        for (const std::string& row : DiskRows(std::string("SELECT d, COUNT(*), COUNT(DISTINCT id + 0) FROM z") + last + " GROUP BY d"))
            general.push_back(row.substr(0, row.rfind('|')));
        EXPECT_EQ(DiskRows(sql), general) << sql;
        EXPECT_EQ(DiskRows(sql).size(), *last ? 3u : 4u) << sql;
    }
}

// COUNT(DISTINCT) of a plain column (whole numbers, doubles with 0.0 beside
// -0.0, texts) and COUNT of a text column, beside the other aggregates,
// grouped and over the whole table, with a WHERE and after changed and
// deleted rows: sqlite3's and MEMORY's rows, taken by the pass over the
// stored records (the table's records are not read one by one). Texts the
// engine would make one value though their bytes differ (case), and empty
// texts, leave the query to the general way, with MEMORY's answers.
TEST_F(StoredGrouping, CountDistinctAndCountOfTextsTakeThePass) {
    Both("CREATE TABLE cd (id INTEGER, k SMALLINT, n INTEGER, d DOUBLE, s VARCHAR(8), w LARGEINT)");
    static const char* const texts[] = {"'bolt'", "'nut'", "'gear'", "'valve'", "'ab'", "'ab '", "NULL", "'zz'"};
    static const char* const doubles[] = {"0.0", "-0.0", "1.5", "-2.25", "1234.5", "NULL", "0.125"};
    std::mt19937 r(3301);
    const auto maybe = [&](const std::string& Value) { return r() % 8 == 0 ? std::string("NULL") : Value; };
    std::string rows;
    for (int i = 1; i <= 900; ++i) {
        // One draw per statement, so that every compiler inserts the same rows.
        std::string row = "(" + std::to_string(i);
        row += ", " + maybe(std::to_string(r() % 5));
        row += ", " + maybe(std::to_string(static_cast<int>(r() % 60) - 30));
        row += ", " + std::string(doubles[r() % std::size(doubles)]);
        row += ", " + std::string(texts[r() % std::size(texts)]);
        row += ", " + maybe(std::to_string(static_cast<long long>(r() % 7) * 3000000000LL - 9000000000LL));
        rows += (rows.empty() ? "" : ", ") + row + ")";
    }
    Both("INSERT INTO cd VALUES " + rows);
    Both("DELETE FROM cd WHERE id BETWEEN 300 AND 340");
    Both("UPDATE cd SET s = 'new', n = 99 WHERE id BETWEEN 500 AND 520");
    std::vector<TOracleQuery> queries = {
        {"SELECT COUNT(n), COUNT(s), COUNT(DISTINCT s) FROM cd", ""},
        {"SELECT COUNT(DISTINCT n), COUNT(DISTINCT d), COUNT(DISTINCT w), COUNT(*), SUM(n) FROM cd", ""},
        {"SELECT COUNT(DISTINCT k) FROM cd WHERE n > 0", ""},
        {"SELECT COUNT(DISTINCT s), MAX(d) FROM cd WHERE k = 2 OR n < -20", ""},
        {"SELECT COUNT(DISTINCT s) FROM cd WHERE id < 0", ""},
    };
    for (const std::string key : {"k", "n", "k, w"}) {
        const std::string sql = "SELECT " + key +
                                ", COUNT(*), COUNT(DISTINCT n), COUNT(DISTINCT s), COUNT(s), COUNT(DISTINCT d) "
                                "FROM cd GROUP BY " + key;
        queries.push_back({sql, sql + " ORDER BY " + key});
        const std::string having = "SELECT " + key + ", COUNT(DISTINCT s) FROM cd WHERE n <> 7 GROUP BY " + key +
                                   " HAVING COUNT(DISTINCT s) > 2";
        queries.push_back({having, having + " ORDER BY " + key});
    }
    const std::string byText = "SELECT s, COUNT(DISTINCT k), COUNT(DISTINCT d), COUNT(*) FROM cd GROUP BY s";
    queries.push_back({byText, byText + " ORDER BY s"});
    ExpectSqlitesRows(queries);

    TCVXTable table;
    TCVXTableData* const tableData = sqltest::OpenTableData(table, u"notes", u"cd");
    ASSERT_TRUE(tableData);
    // Records read other than by the walk over the stored records (a few
    // place the table on its first row).
    const auto readsOneByOne = [&](const std::string& Sql) {
        const std::int64_t reads = tableData->RecordReads, walked = tableData->StoredWalkReads;
        (void)DiskRows(Sql);
        return (tableData->RecordReads - reads) - (tableData->StoredWalkReads - walked);
    };
    for (const char* sql : {"SELECT COUNT(n), COUNT(s), COUNT(DISTINCT s) FROM cd",
                            "SELECT k, COUNT(DISTINCT d), COUNT(DISTINCT n) FROM cd GROUP BY k",
                            "SELECT COUNT(DISTINCT d) FROM cd WHERE n > 0"})
        EXPECT_LT(readsOneByOne(sql), 20) << sql;
    table.Close();

    // A double key (its -0.0 and 0.0 one group, shown as MEMORY shows it).
    for (const char* sql : {"SELECT d, COUNT(DISTINCT n), COUNT(DISTINCT s), COUNT(s) FROM cd GROUP BY d",
                            "SELECT d, k, COUNT(DISTINCT w) FROM cd WHERE n > -10 GROUP BY d, k"})
        EXPECT_EQ(RowsOrError(sql, u"notes"), RowsOrError(sql, u"MEMORY")) << sql;

    // Texts that differ in case only, and empty texts: the general way
    // decides, as on MEMORY.
    Both("CREATE TABLE ct (id INTEGER, k SMALLINT, s VARCHAR(4))");
    Both("INSERT INTO ct VALUES (1, 1, 'F'), (2, 1, 'f'), (3, 2, 'F'), (4, 2, ''), (5, 2, NULL), (6, 1, 'p')");
    Settle();
    for (const char* sql : {"SELECT COUNT(DISTINCT s), COUNT(s) FROM ct", "SELECT k, COUNT(DISTINCT s) FROM ct GROUP BY k",
                            "SELECT COUNT(s) FROM ct WHERE k = 2", "SELECT COUNT(DISTINCT s) FROM ct WHERE id < 4"})
        EXPECT_EQ(RowsOrError(sql, u"notes"), RowsOrError(sql, u"MEMORY")) << sql;
}

// Thousands of groups of one key (most keys once): the groups come in key
// order, NULL first, for keys of every sign and width, keys that differ
// only in high bytes and double keys.
TEST_F(StoredGrouping, ManyGroupsComeInKeyOrder) {
    Both("CREATE TABLE m (id INTEGER, k INTEGER, w LARGEINT, d DOUBLE, v INTEGER)");
    std::mt19937 r(2718);
    std::string rows;
    for (int i = 1; i <= 12000; ++i) {
        const auto maybe = [&](const std::string& V) { return r() % 50 == 0 ? std::string("NULL") : V; };
        std::string row = "(" + std::to_string(i);
        row += ", " + maybe(std::to_string(static_cast<long long>(r() % 20000) - 10000));
        row += ", " + maybe(std::to_string((static_cast<long long>(r() % 9000) - 4500) * 1099511627776LL));
        row += ", " + maybe(std::to_string(static_cast<int>(r() % 16000) - 8000) + ".5");
        row += ", " + std::to_string(r() % 100) + ")";
        rows += (rows.empty() ? "" : ", ") + row;
        if (i % 400 == 0) {
            Both("INSERT INTO m VALUES " + rows);
            rows.clear();
        }
    }
    std::vector<TOracleQuery> queries;
    for (const char* key : {"k", "w", "d"}) {
        const std::string select = std::string("SELECT ") + key + ", COUNT(*), SUM(v) FROM m";
        queries.push_back({select + " GROUP BY " + key, select + " GROUP BY " + key + " ORDER BY " + key});
        queries.push_back({select + " WHERE v < 60 GROUP BY " + key,
                           select + " WHERE v < 60 GROUP BY " + key + " ORDER BY " + key});
    }
    ExpectSqlitesRows(queries);
}

// A whole-number sum past 64 bits is not wrapped by the pass: the disk file
// answers as MEMORY does, group by group, over the whole table and in a
// scalar subquery.
TEST_F(StoredGrouping, ASumPastSixtyFourBitsAnswersAsWithoutThePass) {
    Both("CREATE TABLE s (k INTEGER, n LARGEINT)");
    Both("INSERT INTO s VALUES (1, 9000000000000000000), (1, 9000000000000000000), (2, 5), (2, -7), (NULL, 1)");
    Settle();
    for (const char* sql : {"SELECT k, SUM(n) FROM s GROUP BY k", "SELECT SUM(n) FROM s",
                            "SELECT k, COUNT(*) FROM s GROUP BY k HAVING SUM(n) > 0",
                            "SELECT k FROM s WHERE n < (SELECT SUM(n) FROM s)", "SELECT k, (SELECT SUM(n) FROM s) FROM s"}) {
        EXPECT_EQ(RowsOrError(sql, u"notes"), RowsOrError(sql, u"MEMORY")) << sql;
    }
}

// GROUP BY and aggregates under a WHERE on the table: comparisons of whole
// numbers, doubles and texts, OR, IN and NOT IN, NOT, LIKE, arithmetic and
// columns compared with columns, IS NULL, a scalar subquery, over columns
// with NULLs (which the stored bytes leave to the converted record), after
// deleted and changed rows and inside an open transaction; a WHERE an index
// range serves. The disk file gives sqlite3's rows and MEMORY's, and the
// table is not searched row by row where the pass judges the WHERE.
TEST_F(StoredGrouping, GeneratedWhereFiltersGiveSqlitesRows) {
    Both("CREATE TABLE w (id INTEGER, few SHORTINT, many INTEGER, v INTEGER, x SMALLINT, d DOUBLE, s VARCHAR(6), "
         "wide LARGEINT)");
    Both("CREATE INDEX w_many ON w (many)");
    static const char* const texts[] = {"'a'", "'ab'", "'abc'", "'b'", "'ba'", "'c%'", "'zz'", "NULL"};
    std::mt19937 r(5150);
    const auto maybe = [&](const std::string& Value) { return r() % 7 == 0 ? std::string("NULL") : Value; };
    std::string rows;
    for (int i = 1; i <= 1500; ++i) {
        // One draw per statement, so that every compiler inserts the same rows.
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(i);
        rows += ", " + maybe(std::to_string(static_cast<int>(r() % 7) - 3));
        rows += ", " + std::to_string(static_cast<int>(r() % 3000) - 1500);
        rows += ", " + maybe(std::to_string(static_cast<int>(r() % 2000) - 700));
        rows += ", " + maybe(std::to_string(static_cast<int>(r() % 60000) - 30000));
        rows += ", " + maybe(std::to_string(static_cast<int>(r() % 400) - 200) + ".25");
        rows += ", " + std::string(texts[r() % std::size(texts)]);
        rows += ", " + maybe(std::to_string(static_cast<long long>(r() % 40) * 300000000000LL)) + ")";
        if (i % 500 == 0) {
            Both("INSERT INTO w VALUES " + rows);
            rows.clear();
        }
    }
    Both("DELETE FROM w WHERE id - id / 11 * 11 = 3");
    Both("UPDATE w SET v = v + 4000, few = 3 WHERE id - id / 13 * 13 = 5");
    static const char* const filters[] = {
        "v > 25",
        "v <= -100 OR x > 20000",
        "few IN (1, -2, 3)",
        "few NOT IN (0, 1) AND d < 50",
        "NOT (many > 0) OR NOT (id < 700)",
        "s LIKE 'a%'",
        "s IS NOT NULL AND s NOT LIKE '%b%' AND v > 0",
        "s = 'ab' OR s > 'b'",
        "v * 2 + 1 > x",
        "v + few < x / 100",
        "d > 10.5 AND d <= 150",
        "wide >= 6000000000000 AND v BETWEEN -50 AND 300",
        "v IS NULL OR few IS NULL",
        "v IS NOT NULL AND d IS NOT NULL AND s IS NOT NULL",
        "v > (SELECT AVG(v) FROM w)",
        "id > 0",
        "id < 0",
        // Served by the index on many: read through its range.
        "many BETWEEN 0 AND 400 AND v > 0",
        "many IN (5, 77, -300) OR many < -1400",
    };
    static const char* const shapes[] = {
        "SELECT few, COUNT(*), SUM(v), MIN(d), MAX(x), AVG(v), COUNT(s) FROM w WHERE %s GROUP BY few",
        "SELECT s, few, COUNT(*), MAX(wide), SUM(d) FROM w WHERE %s GROUP BY s, few",
        "SELECT few, COUNT(*) FROM w WHERE %s GROUP BY few HAVING COUNT(*) > 40",
        // Grouped by the indexed column.
        "SELECT many, COUNT(*), SUM(v) FROM w WHERE %s GROUP BY many",
        "SELECT COUNT(*), COUNT(v), SUM(x), MIN(v), MAX(d), AVG(x) FROM w WHERE %s",
    };
    // NOT over NULL: this dialect answers otherwise than sqlite3, so
    // these are compared with MEMORY alone.
    static const char* const ownNulls[] = {"NOT (v > 0) OR NOT (x < 0)", "s NOT LIKE '%b%' AND v > 0"};
    const auto withFilters = [&](const auto& Filters) {
        std::vector<TOracleQuery> queries;
        for (const char* filter : Filters) {
            for (const char* shape : shapes) {
                std::string sql = shape;
                sql.replace(sql.find("%s"), 2, filter);
                queries.push_back({sql, ""});
            }
        }
        return queries;
    };
    const std::vector<TOracleQuery> queries = withFilters(filters), own = withFilters(ownNulls);
    // Changes not yet committed (Both opens a transaction for them on the
    // disk file) are what the transaction's grouping reads.
    Settle();
    Both("UPDATE w SET v = -v, s = 'ab' WHERE id - id / 5 * 5 = 0");
    Both("DELETE FROM w WHERE id - id / 17 * 17 = 4");
    ASSERT_TRUE(FDisk.InTransaction());
    for (const auto* list : {&queries, &own})
        for (const TOracleQuery& q : *list) EXPECT_EQ(DiskRows(q.Ours), OurRows(q.Ours)) << q.Ours;
    ExpectSqlitesRows(queries, true);
    for (const TOracleQuery& q : own) EXPECT_EQ(DiskRows(q.Ours), OurRows(q.Ours)) << q.Ours;
    // The pass reads the table without the search (which would read every row).
    TCVXTable table;
    TCVXTableData* const tableData = sqltest::OpenTableData(table, u"notes", u"w");
    ASSERT_TRUE(tableData);
    for (const char* sql : {"SELECT few, COUNT(*), SUM(v) FROM w WHERE v > 25 GROUP BY few",
                            "SELECT COUNT(*), MAX(d) FROM w WHERE v IS NULL OR s LIKE 'a%'"}) {
        const std::int64_t before = tableData->SearchRecordReads;
        (void)DiskRows(sql);
        EXPECT_LT(tableData->SearchRecordReads - before, 100) << sql;
    }
    table.Close();
}

// A WHERE on an indexed column whose range holds most keys (IS NOT NULL, a
// bound nearly every key passes): the table's search would read every
// record anyway, so the pass judges the WHERE itself; a narrow range on the
// same index is still left to the search. Rows against sqlite3 and MEMORY.
TEST_F(StoredGrouping, AWideIndexRangeIsJudgedByThePass) {
    Both("CREATE TABLE m (id INTEGER, k INTEGER, few SHORTINT, v INTEGER, note VARCHAR(40))");
    Both("CREATE INDEX m_k ON m (k)");
    std::mt19937 r(6203);
    std::string rows;
    for (int i = 1; i <= 3000; ++i) {
        // k: a tenth NULL, the rest spread over 0..999; a long text makes records wide.
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(i);
        rows += ", " + (r() % 10 == 0 ? std::string("NULL") : std::to_string(r() % 1000));
        rows += ", " + std::to_string(static_cast<int>(r() % 5) - 2);
        rows += ", " + (r() % 7 == 0 ? std::string("NULL") : std::to_string(static_cast<int>(r() % 500) - 100));
        rows += ", 'a note of some length, number " + std::to_string(i) + "')";
        if (i % 500 == 0) {
            Both("INSERT INTO m VALUES " + rows);
            rows.clear();
        }
    }
    Both("DELETE FROM m WHERE id - id / 9 * 9 = 2");
    static const char* const filters[] = {"k IS NOT NULL", "k IS NOT NULL AND v > 0", "k > 5 AND v < 300",
                                          "k >= 0 OR v IS NULL", "k BETWEEN 3 AND 990", "k < 12", "k = 7"};
    static const char* const shapes[] = {
        "SELECT few, COUNT(*), SUM(v), MIN(k), MAX(v), AVG(v) FROM m WHERE %s GROUP BY few",
        "SELECT COUNT(*), COUNT(v), SUM(k), MIN(v), MAX(k) FROM m WHERE %s",
    };
    std::vector<TOracleQuery> queries;
    for (const char* filter : filters)
        for (std::string sql : shapes) {
            sql.replace(sql.find("%s"), 2, filter);
            queries.push_back({sql, ""});
        }
    ExpectSqlitesRows(queries, true);

    TCVXTable table;
    TCVXTableData* const tableData = sqltest::OpenTableData(table, u"notes", u"m");
    ASSERT_TRUE(tableData);
    const auto searchReads = [&](const std::string& Sql) {
        const std::int64_t before = tableData->SearchRecordReads;
        (void)DiskRows(Sql);
        return tableData->SearchRecordReads - before;
    };
    // The pass reads the records, not the search (which read each of them).
    EXPECT_LT(searchReads("SELECT few, SUM(v) FROM m WHERE k IS NOT NULL AND v > 0 GROUP BY few"), 100);
    EXPECT_LT(searchReads("SELECT COUNT(v), MAX(k) FROM m WHERE k > 5 AND v < 300"), 100);
    // A narrow range is read through the index by the search: its records
    // and the NULL keys that sort before its bound, far fewer than the table's.
    const std::int64_t narrow = searchReads("SELECT few, SUM(v) FROM m WHERE k < 12 AND v > 0 GROUP BY few");
    EXPECT_GT(narrow, 0);
    EXPECT_LT(narrow, 3000 / 5);
    table.Close();
}

// "id IN (SELECT ...)" whose subquery gives few rows, on a column an index
// leads with: the table's search lists those keys' records from the index,
// where the pass would read every record. Against sqlite3: the key set with
// NULL rows (the pass then), an empty one, many keys (the pass), a column
// no index leads with, NOT IN, another WHERE part beside it, aggregates
// without GROUP BY, and a kept statement run with other bounds.
TEST_F(StoredGrouping, AnInOverFewSubqueryRowsReadsOnlyTheirRecords) {
    Both("CREATE TABLE g (id INTEGER, k INTEGER, few SHORTINT, v INTEGER, PRIMARY KEY (id))");
    Both("CREATE TABLE s (a INTEGER, b INTEGER)");
    std::string rows, sub;
    for (int i = 1; i <= 3000; ++i) {
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(i) + ", " + std::to_string(i * 7 % 1000) + ", " +
                std::to_string(i % 5 - 2) + ", " + (i % 11 == 0 ? std::string("NULL") : std::to_string(i % 300)) + ")";
        // s.b: ids of g for a = 0..49 (a few past g's ids), NULL for a = 60.
        sub += std::string(sub.empty() ? "(" : ", (") + std::to_string(i % 100) + ", " +
               (i % 100 == 60 ? std::string("NULL") : std::to_string(i * 13 % 3200 + 1)) + ")";
        if (i % 500 == 0) {
            Both("INSERT INTO g VALUES " + rows);
            Both("INSERT INTO s VALUES " + sub);
            rows.clear();
            sub.clear();
        }
    }
    Both("DELETE FROM g WHERE id - id / 13 * 13 = 4");
    const std::vector<TOracleQuery> queries = {
        {"SELECT few, COUNT(*), SUM(v), MAX(k) FROM g WHERE id IN (SELECT b FROM s WHERE a = 7) GROUP BY few"},
        {"SELECT few, COUNT(*), MIN(v) FROM g WHERE id IN (SELECT b FROM s WHERE a = 60 OR a = 3) GROUP BY few"},
        {"SELECT few, COUNT(*) FROM g WHERE id IN (SELECT b FROM s WHERE a = 999) GROUP BY few"},
        {"SELECT few, COUNT(*), SUM(v) FROM g WHERE id IN (SELECT b FROM s WHERE a < 90) GROUP BY few"},
        {"SELECT few, COUNT(*) FROM g WHERE k IN (SELECT b FROM s WHERE a = 7) GROUP BY few"},
        {"SELECT few, COUNT(*) FROM g WHERE id NOT IN (SELECT b FROM s WHERE a = 7) GROUP BY few"},
        {"SELECT few, COUNT(*), SUM(k) FROM g WHERE id IN (SELECT b FROM s WHERE a BETWEEN 7 AND 8) AND v > 100 GROUP BY few"},
        {"SELECT COUNT(*), SUM(v), MIN(k) FROM g WHERE id IN (SELECT b FROM s WHERE a = 9)"},
    };
    ExpectSqlitesRows(queries, true);

    TCVXTable table;
    TCVXTableData* const tableData = sqltest::OpenTableData(table, u"notes", u"g");
    ASSERT_TRUE(tableData);
    const auto reads = [&](const std::string& Sql) {
        const std::int64_t before = tableData->RecordReads;
        (void)DiskRows(Sql);
        return tableData->RecordReads - before;
    };
    EXPECT_LT(reads("SELECT few, COUNT(*), SUM(v) FROM g WHERE id IN (SELECT b FROM s WHERE a = 7) GROUP BY few"), 200);
    EXPECT_LT(reads("SELECT few, COUNT(*), SUM(k) FROM g WHERE id IN (SELECT b FROM s WHERE a = 9) AND v > 100 GROUP BY few"),
              200);
    // A NULL among the keys meets a NULL id: every record is read.
    EXPECT_GE(reads("SELECT few, COUNT(*) FROM g WHERE id IN (SELECT b FROM s WHERE a = 60) GROUP BY few"), 2000);

    // A kept statement, its key set gathered anew at each run.
    const std::string text = "SELECT few, COUNT(*), SUM(v) FROM g WHERE id IN (SELECT b FROM s WHERE a = :p) GROUP BY few";
    TCVXQuery kept;
    kept.SetDatabaseName(u"notes");
    kept.SetSQL(rtl::Utf8ToUtf16(text));
    kept.Prepare();
    for (const int p : {7, 60, 999, 12, 7}) {
        SCOPED_TRACE(p);
        std::string literal = text;
        literal.replace(literal.find(":p"), 2, std::to_string(p));
        kept.ParamByName(u"p").SetAsInteger(p);
        kept.Open();
        const std::vector<std::string> ours = RowsOf(kept);
        kept.Close();
        EXPECT_EQ(ours, DiskRows(literal));
        EXPECT_EQ(ours, OurRows(literal, u"MEMORY"));
    }
    table.Close();
}

// GROUP BY a whole-number column with an index, counting rows alone: the
// groups are the index's runs of equal keys, counted from its pages; the
// only records read are those of the groups shown. Keys of several widths
// and signs with NULLs, a descending index and one of two columns, runs
// long enough to span leaves, one group, an empty table, HAVING and row
// limits; then inside a transaction that changed, added and deleted rows;
// and shapes the counting leaves to the record scan (another aggregate, a
// WHERE, two group columns, a column without an index).
TEST_F(StoredGrouping, CountsOfIndexedKeysAreReadFromTheIndex) {
    for (const char* table : {"c", "ce"})
        Both(std::string("CREATE TABLE ") + table + " (id INTEGER, k INTEGER, s SMALLINT, w LARGEINT, b BYTE, "
                                                  "d SMALLINT, one INTEGER, v INTEGER)");
    Both("CREATE INDEX c_k ON c (k)");
    Both("CREATE INDEX c_s ON c (s, id)");
    Both("CREATE INDEX c_w ON c (w)");
    Both("CREATE INDEX c_b ON c (b)");
    Both("CREATE INDEX c_d ON c (d DESC)");
    Both("CREATE INDEX c_one ON c (one)");
    Both("CREATE INDEX ce_k ON ce (k)");
    std::mt19937 r(9127);
    const auto maybe = [&](const std::string& Value) { return r() % 11 == 0 ? std::string("NULL") : Value; };
    std::string rows;
    for (int i = 1; i <= 6000; ++i) {
        // k: a few keys hold long runs, most a handful of rows.
        const int k = r() % 3 == 0 ? static_cast<int>(r() % 4) * 1000 : static_cast<int>(r() % 900) - 300;
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(i);
        rows += ", " + maybe(std::to_string(k));
        rows += ", " + maybe(std::to_string(static_cast<int>(r() % 200) - 100));
        rows += ", " + maybe(std::to_string(static_cast<long long>(r() % 50) * 400000000000LL - 9000000000000LL));
        rows += ", " + maybe(std::to_string(r() % 256));
        rows += ", " + maybe(std::to_string(static_cast<int>(r() % 40) - 20));
        rows += ", 7, " + maybe(std::to_string(r() % 100)) + ")";
        if (i % 500 == 0) {
            Both("INSERT INTO c VALUES " + rows);
            rows.clear();
        }
    }
    std::vector<TOracleQuery> queries;
    const auto add = [&](const std::string& Sql, const std::string& Order) {
        queries.push_back({Sql, Sql + " ORDER BY " + Order});
    };
    for (const std::string key : {"k", "s", "w", "b", "d", "one"})
        for (const std::string having :
             std::vector<std::string>{"", " HAVING COUNT(*) > 8", " HAVING COUNT(*) * 2 < 9 OR COUNT(*) > 400",
                                      " HAVING " + key + " > 0 AND COUNT(*) > 2"})
            add("SELECT " + key + ", COUNT(*) FROM c GROUP BY " + key + having, key);
    add("SELECT k, COUNT(*), COUNT(*) + 1 FROM ce GROUP BY k", "k");
    add("SELECT COUNT(*), k FROM c GROUP BY k HAVING COUNT(*) >= 5", "k");
    add("SELECT k FROM c GROUP BY k HAVING COUNT(*) = 1", "k");
    // Shapes left to the record scan.
    add("SELECT k, COUNT(*), SUM(v) FROM c GROUP BY k HAVING COUNT(*) > 8", "k");
    add("SELECT k, COUNT(v) FROM c GROUP BY k", "k");
    add("SELECT k, COUNT(*) FROM c WHERE v < 50 GROUP BY k", "k");
    add("SELECT s, k, COUNT(*) FROM c GROUP BY s, k HAVING COUNT(*) > 1", "s, k");
    add("SELECT v, COUNT(*) FROM c GROUP BY v", "v");
    queries.push_back({"SELECT TOP 5 k, COUNT(*) FROM c GROUP BY k HAVING COUNT(*) > 3",
                       "SELECT k, COUNT(*) FROM c GROUP BY k HAVING COUNT(*) > 3 ORDER BY k LIMIT 5"});
    queries.push_back({"SELECT k, COUNT(*) FROM c GROUP BY k ORDER BY 2 DESC, 1",
                       "SELECT k, COUNT(*) FROM c GROUP BY k ORDER BY 2 DESC, 1"});
    ExpectSqlitesRows(queries);

    // The rows the groupings read: those of the groups they show, where the
    // scan of the records reads every one.
    TCVXTable table;
    TCVXTableData* const tableData = sqltest::OpenTableData(table, u"notes", u"c");
    ASSERT_TRUE(tableData);
    const auto readsOf = [&](const std::string& Sql, std::size_t& Shown) {
        const std::int64_t before = tableData->RecordReads;
        Shown = DiskRows(Sql).size();
        return tableData->RecordReads - before;
    };
    // (A few more for placing the table on its first row.)
    const auto expectReadsOfShownGroups = [&](const std::string& Sql) {
        std::size_t shown = 0;
        const std::int64_t reads = readsOf(Sql, shown);
        EXPECT_GT(shown, 0u) << Sql;
        EXPECT_LE(reads, static_cast<std::int64_t>(shown) + 20) << Sql;
    };
    for (const char* sql : {"SELECT k, COUNT(*) FROM c GROUP BY k HAVING COUNT(*) > 8",
                            "SELECT d, COUNT(*) FROM c GROUP BY d", "SELECT one, COUNT(*) FROM c GROUP BY one"})
        expectReadsOfShownGroups(sql);
    std::size_t shown = 0;
    EXPECT_GE(readsOf("SELECT k, COUNT(*), SUM(v) FROM c GROUP BY k HAVING COUNT(*) > 8", shown), 6000);

    // Uncommitted changes are what the transaction's grouping counts.
    Both("UPDATE c SET k = 1000, d = NULL WHERE id - id / 7 * 7 = 3");
    Both("DELETE FROM c WHERE k = 0 OR id - id / 13 * 13 = 5");
    Both("INSERT INTO c VALUES (7001, NULL, 5, 5, 5, 5, 7, 5), (7002, 4000, 5, 5, 5, 5, 7, 5)");
    Both("INSERT INTO ce VALUES (1, 3, 3, 3, 3, 3, 3, 3)");
    ASSERT_TRUE(FDisk.InTransaction());
    for (const TOracleQuery& q : queries) EXPECT_EQ(DiskRows(q.Ours), OurRows(q.Ours)) << q.Ours;
    expectReadsOfShownGroups("SELECT d, COUNT(*) FROM c GROUP BY d");
    table.Close();
    ExpectSqlitesRows(queries);
}

// The groups of the pass written to the result as they stand: a group
// column (whole number of any width, DOUBLE, text, NULL) and COUNT, SUM,
// AVG, MIN and MAX in any order, HAVING on aggregates, thousands of groups
// and an empty table give sqlite3's rows and MEMORY's, and no value of a
// row is taken one by one. Shapes the rows cannot show as they stand (a
// DOUBLE key 0, which may be -0; an expression over an aggregate; HAVING
// on a group column) are shown the general way, with the same rows.
TEST_F(StoredGrouping, GroupsAreWrittenAsTheyStand) {
    for (const char* table : {"w", "we"})
        Both(std::string("CREATE TABLE ") + table +
             " (id INTEGER, k INTEGER, s VARCHAR(10), d DOUBLE, b SMALLINT, v INTEGER, x DOUBLE, u BYTE, l LARGEINT)");
    static const char* const texts[] = {"'bolt'", "'nut'", "'gear'", "'valve'", "NULL", "'spring'", "'pin'"};
    std::mt19937 r(6021);
    const auto maybe = [&](const std::string& Value) { return r() % 7 == 0 ? std::string("NULL") : Value; };
    std::string rows;
    for (int i = 1; i <= 4000; ++i) {
        // One draw per statement, so that every compiler inserts the same rows.
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(i);
        rows += ", " + maybe(std::to_string(static_cast<int>(r() % 2500) - 1200));
        rows += ", " + std::string(texts[r() % std::size(texts)]);
        rows += ", " + maybe(std::to_string(static_cast<int>(r() % 300) - 150) + ".75");
        rows += ", " + maybe(std::to_string(static_cast<int>(r() % 9) - 4));
        rows += ", " + maybe(std::to_string(static_cast<int>(r() % 100000) - 30000));
        rows += ", " + maybe(std::to_string(static_cast<int>(r() % 4000) - 2000) + ".5");
        rows += ", " + maybe(std::to_string(r() % 256));
        rows += ", " + maybe(std::to_string(static_cast<long long>(r() % 30) * 700000000000LL - 9000000000000LL)) + ")";
        if (i % 500 == 0) {
            Both("INSERT INTO w VALUES " + rows);
            rows.clear();
        }
    }
    Both("DELETE FROM w WHERE id - id / 11 * 11 = 4");
    std::vector<TOracleQuery> direct, general;
    const auto add = [](std::vector<TOracleQuery>& To, const std::string& Sql, const std::string& Order) {
        To.push_back({Sql, Sql + " ORDER BY " + Order});
    };
    const std::string aggregates =
        "COUNT(*), COUNT(v), SUM(v), AVG(v), MIN(v), MAX(x), SUM(x), AVG(x), MIN(u), MAX(l), SUM(l), COUNT(s)";
    for (const std::string key : {"k", "s", "d", "b", "u", "l", "b, s", "s, k", "d, u"}) {
        for (const char* table : {"w", "we"}) add(direct, "SELECT " + key + ", " + aggregates + " FROM " + table + " GROUP BY " + key, key);
        add(direct, "SELECT " + key + ", SUM(v), COUNT(*) FROM w GROUP BY " + key + " HAVING COUNT(*) > 2 AND SUM(v) > 0", key);
        add(direct, "SELECT MAX(v), " + key + ", MIN(x) FROM w GROUP BY " + key, key);
        add(direct, "SELECT " + key + " FROM w GROUP BY " + key, key);
        add(direct, "SELECT " + key + ", AVG(b) FROM w WHERE v < 20000 GROUP BY " + key, key);
    }
    add(general, "SELECT k, SUM(v) * 2, COUNT(*) + 1 FROM w GROUP BY k", "k");
    add(general, "SELECT b, COUNT(*) FROM w GROUP BY b HAVING b > 0", "b");
    Both("CREATE TABLE wz (d DOUBLE, n INTEGER)");
    Both("INSERT INTO wz VALUES (0.0, 1), (-0.0, 2), (1.5, 3), (NULL, 4), (-0.0, 5), (-1.5, 6)");
    ExpectSqlitesRows(direct);
    ExpectSqlitesRows(general);
    // (sqlite3 writes -0.0 as 0.0: only MEMORY's rows are compared.)
    add(general, "SELECT d, SUM(n) FROM wz GROUP BY d", "d");
    for (const TOracleQuery& q : direct) {
        const std::uint64_t values = TCVXAO::ResultValuesCopied;
        const std::vector<std::string> disk = DiskRows(q.Ours);
        EXPECT_EQ(TCVXAO::ResultValuesCopied - values, 0u) << q.Ours;
        EXPECT_EQ(disk, OurRows(q.Ours, u"MEMORY")) << q.Ours;
    }
    for (const TOracleQuery& q : general) EXPECT_EQ(DiskRows(q.Ours), OurRows(q.Ours, u"MEMORY")) << q.Ours;
}

// A WHERE that raises for some record (a division by zero) raises under
// the pass as without it, whether the stored bytes or the converted record
// reach the division.
TEST_F(StoredGrouping, AWhereThatRaisesStillRaises) {
    Both("CREATE TABLE z (k SMALLINT, n INTEGER, m INTEGER)");
    Both("INSERT INTO z VALUES (1, 10, 2), (1, 20, 5), (2, 30, 0), (2, NULL, 0), (3, 40, NULL), (NULL, 7, 1)");
    Settle();
    for (const char* sql : {"SELECT k, COUNT(*) FROM z WHERE n / m > 1 GROUP BY k",
                            "SELECT k, SUM(n) FROM z WHERE k = 1 OR n / m > 3 GROUP BY k",
                            "SELECT COUNT(*), MAX(n) FROM z WHERE n / (k - 2) < 100",
                            "SELECT k, COUNT(*) FROM z WHERE n / (m + 1) > 3 GROUP BY k"}) {
        const auto disk = RowsOrError(sql, u"notes");
        EXPECT_EQ(disk, RowsOrError(sql, u"MEMORY")) << sql;
        if (std::string(sql).find("m + 1") == std::string::npos) EXPECT_FALSE(disk.second.empty()) << sql;
    }
}

// Thousands of distinct text keys numbered by their bytes: texts of every
// length up to the column's width (so the last one has no zero after it),
// stems of more than eight shared characters that differ later only in case
// or accent, case variants, Windows-1252 bytes 0x80-0xFF, blanks, NULL and
// repeats. The groups are sqlite3's (which groups by the same bytes) and
// MEMORY's in MEMORY's order; a text key or COUNT(DISTINCT) of texts beside
// a whole-number key gives the same rows. Empty texts leave the pass to the
// general way, with MEMORY's rows.
TEST_F(StoredGrouping, ManyTextKeysGroupByTheirBytes) {
    Both("CREATE TABLE mt (id INTEGER, s VARCHAR(30), k SMALLINT, n INTEGER)");
    Both("CREATE TABLE me (id INTEGER, s VARCHAR(30), k SMALLINT, n INTEGER)");
    std::mt19937 r(41077);
    // Letters in UTF-8 as the SQL is written; each is one Windows-1252 byte when stored.
    static const char* const letters[] = {"a", "b", "c", "A", "B", " ", "z", "\xc3\xa9", "\xc3\x89", "\xe2\x82\xac",
                                          "\xc5\xa0", "\xc3\xbf", "\xc2\xa0", "\xc3\x9f", "e", "E", "0", "9"};
    static const char* const stems[] = {"", "abcabcabc", "Abcabcabc", "abcabcab\xc3\xa9", "zzzzzzzzzzzzzzzz"};
    std::vector<std::string> pool;
    while (pool.size() < 3000) {
        std::string text = stems[r() % std::size(stems)];
        std::size_t length = r() % 4 == 0 ? 30 : 1 + r() % 30;
        // Texts of one alphabet's first letters too: few of them, many repeats.
        const std::size_t alphabet = r() % 3 == 0 ? 3 : std::size(letters);
        std::size_t units = 0;
        for (unsigned char c : text) units += (c & 0xC0) != 0x80;
        for (; units < length; ++units) text += letters[r() % alphabet];
        pool.push_back(text);
    }
    for (const char* table : {"mt", "me"}) {
        std::string rows;
        for (int i = 1; i <= 6000; ++i) {
            // One draw per statement, so that every compiler inserts the same rows.
            std::string text = r() % 25 == 0 ? "NULL" : "'" + pool[r() % (i % 2 ? 40 : pool.size())] + "'";
            if (std::string(table) == "me" && r() % 50 == 0) text = "''";
            std::string row = "(" + std::to_string(i) + ", " + text;
            row += ", " + std::to_string(r() % 4);
            row += ", " + std::to_string(static_cast<int>(r() % 1000) - 300) + ")";
            rows += (rows.empty() ? "" : ", ") + row;
            if (i % 500 == 0) {
                Both(std::string("INSERT INTO ") + table + " VALUES " + rows);
                rows.clear();
            }
        }
    }
    Both("DELETE FROM mt WHERE id - id / 13 * 13 = 5");
    Both("UPDATE mt SET s = 'abcabcabcX' WHERE id BETWEEN 2000 AND 2040");
    const std::vector<TOracleQuery> queries = {
        {"SELECT s, COUNT(*) FROM mt GROUP BY s HAVING COUNT(*) > 0", ""},
        {"SELECT s, COUNT(*), SUM(n), MIN(n) FROM mt GROUP BY s", ""},
        {"SELECT s FROM mt WHERE n < 200 GROUP BY s", ""},
        {"SELECT s, k, COUNT(*) FROM mt GROUP BY s, k HAVING COUNT(*) > 1", ""},
        {"SELECT k, COUNT(DISTINCT s), COUNT(s) FROM mt GROUP BY k", ""},
        {"SELECT COUNT(DISTINCT s) FROM mt", ""},
    };
    ExpectSqlitesRows(queries, true);
    for (const TOracleQuery& q : queries) EXPECT_EQ(DiskRows(q.Ours), OurRows(q.Ours, u"MEMORY")) << q.Ours;
    // The groups' rows are written as they stand, no value taken one by one.
    for (const char* sql :
         {"SELECT s, COUNT(*) FROM mt GROUP BY s HAVING COUNT(*) > 0", "SELECT s FROM mt GROUP BY s"}) {
        const std::uint64_t values = TCVXAO::ResultValuesCopied;
        EXPECT_FALSE(DiskRows(sql).empty());
        EXPECT_EQ(TCVXAO::ResultValuesCopied - values, 0u) << sql;
    }
    for (const char* sql : {"SELECT s, COUNT(*), SUM(n) FROM me GROUP BY s",
                            "SELECT k, COUNT(DISTINCT s) FROM me GROUP BY k", "SELECT s, k FROM me GROUP BY s, k"})
        EXPECT_EQ(DiskRows(sql), OurRows(sql, u"MEMORY")) << sql;
}

// A HAVING that compares one COUNT with a whole-number constant is judged
// on the pass's count: every comparison operator, the constant on either
// side, COUNT(*), COUNT of a column with NULLs and COUNT(DISTINCT), counts
// not shown, negative and zero constants; constants the count test does not
// take (a double, a LARGEINT past 32 bits, NULL) and a HAVING over two counts
// are judged as before. sqlite3's rows and MEMORY's, in MEMORY's order.
TEST_F(StoredGrouping, HavingOnACountComparesTheCount) {
    Both("CREATE TABLE hc (id INTEGER, k INTEGER, s VARCHAR(8), v INTEGER)");
    static const char* const texts[] = {"'bolt'", "'nut'", "'gear'", "NULL", "'pin'", "'Pin'", "'pi'"};
    std::mt19937 r(5150);
    std::string rows;
    for (int i = 1; i <= 1500; ++i) {
        // One draw per statement, so that every compiler inserts the same rows.
        std::string row = "(" + std::to_string(i);
        row += ", " + (r() % 15 == 0 ? std::string("NULL") : std::to_string(r() % 400));
        row += ", " + std::string(texts[r() % std::size(texts)]);
        row += ", " + (r() % 4 == 0 ? std::string("NULL") : std::to_string(r() % 5)) + ")";
        rows += (rows.empty() ? "" : ", ") + row;
    }
    Both("INSERT INTO hc VALUES " + rows);
    const char* const havings[] = {
        "COUNT(*) > 4",  "COUNT(*) >= 4", "COUNT(*) < 3",  "COUNT(*) <= 3", "COUNT(*) = 4",  "COUNT(*) <> 4",
        "4 < COUNT(*)",  "4 >= COUNT(*)", "3 = COUNT(*)",  "COUNT(v) > 2",  "COUNT(v) = 0",  "COUNT(*) > -1",
        "COUNT(*) > 0",  "COUNT(DISTINCT v) >= 3",         "COUNT(*) > 2.5", "COUNT(*) < 5000000000",
        "COUNT(*) > NULL", "COUNT(*) > COUNT(v)",
    };
    std::vector<TOracleQuery> queries;
    for (const char* key : {"k", "s"})
        for (const char* having : havings) {
            const std::string sql =
                std::string("SELECT ") + key + ", SUM(v) FROM hc GROUP BY " + key + " HAVING " + having;
            queries.push_back({sql, ""});
        }
    ExpectSqlitesRows(queries, true);
    for (const TOracleQuery& q : queries) EXPECT_EQ(DiskRows(q.Ours), OurRows(q.Ours, u"MEMORY")) << q.Ours;
}

}  // namespace
}  // namespace dbengine
