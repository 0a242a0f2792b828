// GROUP BY over a whole table of a disk file, and aggregates without GROUP
// BY, read only the grouped and aggregated columns' stored bytes in one pass
// (whole-number group keys; COUNT, SUM, AVG, MIN and MAX of whole-number and
// double columns). Generated rows against sqlite3: keys of every whole-number
// width and sign with NULLs, few groups and many (most keys once), one and
// two group columns, a key with an index (read unsorted all the same),
// joins (whose rows are then written unsorted and grouped in one pass),
// groups whose values are all NULL, deleted and changed rows, an empty
// table, HAVING on aggregates alone and on the group column, row limits,
// and aggregates of a whole table as a scalar subquery; single-byte text keys.
// The same queries on MEMORY (which has no such pass) give the same rows
// in the same order, also where a sum leaves 64 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/components/CVXQuery.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

class StoredGrouping : public ::testing::Test {
protected:
    void SetUp() override {
        FDisk.SetDatabaseName(u"notes");
        FDisk.SetDatabaseFileName((FDir.Path() / "notes.cvx").u16string());
        FDisk.CreateDatabase();
        FDisk.Open();
    }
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
    void Settle() {
        if (FDisk.InTransaction()) FDisk.Commit(true);
    }
    // sqlite3 writes a whole number held as a double with ".0"; this engine without.
    static std::string AsWeWriteNumbers(const std::string& Row) {
        std::string out;
        for (std::size_t at = 0; at <= Row.size();) {
            std::size_t end = Row.find('|', at);
            if (end == std::string::npos) end = Row.size();
            std::string field = Row.substr(at, end - at);
            const std::size_t digits = field.find_first_not_of("-0123456789");
            if (digits != std::string::npos && digits > 0 && field.compare(digits, std::string::npos, ".0") == 0)
                field.resize(digits);
            out += (at ? "|" : "") + field;
            at = end + 1;
        }
        return out;
    }
    static std::vector<std::string> DiskRows(const std::string& Sql) { return OurRows(Sql, u"notes"); }
    // Each query on the disk file against sqlite3's rows (Theirs orders them
    // as ours come: by the group columns, NULL first; or both sorted, where
    // Sorted) and against MEMORY's, in order.
    void ExpectSqlitesRows(const std::vector<TOracleQuery>& Queries, bool Sorted = false) {
        std::string script = FShared.Script;
        for (const TOracleQuery& q : Queries)
            script += "SELECT '#';\n" + (q.Theirs.empty() ? q.Ours : q.Theirs) + ";\n";
        Settle();
        std::vector<std::vector<std::string>> theirs;
        SqliteAnswers(script, theirs);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(theirs.size(), Queries.size());
        for (std::size_t k = 0; k < Queries.size(); ++k) {
            const std::string& sql = Queries[k].Ours;
            std::vector<std::string> disk, memory;
            EXPECT_NO_THROW(disk = DiskRows(sql)) << sql;
            EXPECT_NO_THROW(memory = OurRows(sql)) << sql;
            for (std::string& row : theirs[k]) row = AsWeWriteNumbers(row);
            EXPECT_EQ(disk, memory) << sql;
            if (Sorted) {
                std::sort(disk.begin(), disk.end());
                std::sort(theirs[k].begin(), theirs[k].end());
            }
            EXPECT_EQ(disk, theirs[k]) << sql;
        }
    }

    TMemoryEngine FEngine;
    vktest::TTempDir FDir{"storedgrouping"};
    TCVXDatabase FDisk;
    TSharedSetup FShared;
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
        rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(i) + ", " +
                maybe(std::to_string(few)) + ", " + maybe(std::to_string(r() % 5 + 250)) + ", " +
                maybe(std::to_string(static_cast<int>(r() % 3000) - 1500)) + ", " +
                maybe(std::to_string(static_cast<long long>(r() % 40) * 300000000000LL - 6000000000000LL)) + ", " +
                maybe(std::to_string(r() % 6 + 65000)) + ", " +
                value(std::to_string(static_cast<int>(r() % 2000) - 700)) + ", " +
                value(std::to_string(static_cast<int>(r() % 60000) - 30000)) + ", " +
                value(std::to_string(static_cast<int>(r() % 400) - 200) + ".25") + ", " +
                std::to_string(static_cast<long long>(r() % 1000) * 1000000000000000LL) + ")";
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
            const std::string more = std::string(table) == "t"
                                         ? ", " + std::to_string(r() % 4) + ", " + std::to_string(static_cast<int>(r() % 900) - 300) +
                                               ", " + std::to_string(static_cast<int>(r() % 80) - 40) + ".5"
                                         : ", " + std::to_string(static_cast<int>(r() % 50));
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
        std::vector<std::string> memory, disk;
        std::string memoryError, diskError;
        try {
            memory = OurRows(sql);
        } catch (const std::exception& e) {
            memoryError = e.what();
        }
        try {
            disk = DiskRows(sql);
        } catch (const std::exception& e) {
            diskError = e.what();
        }
        EXPECT_EQ(disk, memory) << sql;
        EXPECT_EQ(diskError, memoryError) << sql;
    }
}

}  // namespace
}  // namespace dbengine
