// MIN and MAX of a whole table over integer and text columns an index leads
// with are read from the index's ends (the first non-NULL key and the last);
// any other shape reads every row. Against sqlite3: NULL keys (first in the
// index), negative values, a column of NULLs only, an empty table, several
// aggregates over different indexes, a two-column index, SMALLINT, and the
// shapes that read every row (COUNT beside, an expression, a plain column).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/components/CVXTable.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

TEST(IndexExtremes, MinAndMaxFromAnIndexGiveSqlitesValues) {
    TMemoryEngine engine;
    TSharedSetup both;
    std::string& script = both.Script;
    both("CREATE TABLE m (id INTEGER, a INTEGER, b SMALLINT, c INTEGER, z INTEGER, s VARCHAR(5))");
    both("CREATE TABLE e (id INTEGER, a INTEGER)");
    both("CREATE INDEX m_a ON m (a)");
    both("CREATE INDEX m_bc ON m (b, c)");
    both("CREATE INDEX m_c_desc ON m (c DESC)");
    both("CREATE INDEX m_z ON m (z)");
    both("CREATE INDEX m_s ON m (s)");
    both("CREATE INDEX e_a ON e (a)");
    for (int i = 1; i <= 120; ++i) {
        const auto num = [](bool Null, int Value) { return Null ? std::string("NULL") : std::to_string(Value); };
        both("INSERT INTO m VALUES (" + std::to_string(i) + ", " + num(i % 5 == 0, (i * 37) % 101 - 50) + ", " +
             num(i % 7 == 0, (i * 3) % 17 - 8) + ", " + num(i % 4 == 0, i * 11 % 59) + ", NULL, 'v" +
             std::to_string(i % 9) + "')");
    }
    const std::vector<std::string> queries = {
        "SELECT MIN(a) FROM m",
        "SELECT MAX(a) FROM m",
        "SELECT MIN(a), MAX(a) FROM m",
        "SELECT MAX(a), MIN(b), MAX(b) FROM m",
        "SELECT MIN(z), MAX(z) FROM m",
        "SELECT MIN(a), MAX(a) FROM e",
        "SELECT MIN(c), MAX(c) FROM m",
        "SELECT MAX(id) FROM m",
        "SELECT MIN(a) FROM m WHERE b > 0",
        "SELECT MIN(a), COUNT(*) FROM m",
        "SELECT MAX(a) + 1 FROM m",
        "SELECT MIN(s), MAX(s) FROM m",
        "SELECT MAX(a) AS hi, MIN(a) AS low FROM m",
    };
    const std::vector<std::vector<std::string>> theirs = ExpectSqlitesRows(script, queries, TOracleOrder::AsGiven);
    ASSERT_EQ(theirs.size(), queries.size());
    // A row added, changed and removed is seen by the next statement.
    Exec("INSERT INTO m VALUES (500, 999, -20, 1, 3, 'zz')");
    EXPECT_EQ(OurRows("SELECT MAX(a), MIN(b), MIN(z) FROM m"), std::vector<std::string>{"999|-20|3"});
    Exec("UPDATE m SET a = -999 WHERE id = 500");
    EXPECT_EQ(OurRows("SELECT MIN(a), MAX(a) FROM m"), std::vector<std::string>{"-999|" + theirs[1].front()});
    Exec("DELETE FROM m WHERE id = 500");
    EXPECT_EQ(OurRows("SELECT MIN(a), MAX(a), MIN(z) FROM m"),
              std::vector<std::string>{theirs[2].front() + "|NULL"});
}

// MIN and MAX under a WHERE no index serves walk an index on the column in
// order until the first row that passes (at most a sixteenth of the table,
// at least 1,024 rows; past that every row is read). 1,500 rows: k unique,
// NULLs in d and r, a descending index on d, repeats in r, a filter column f of a
// few values (with NULLs), and q fixing the first column of a two-column
// index; in a MEMORY database and a disk file.
class IndexExtremesWhere : public TMemoryAndDisk {
protected:
    IndexExtremesWhere() : TMemoryAndDisk(u"extremes", "indexextremes") {}
    void SetUp() override {
        Both("CREATE TABLE x (id INTEGER, k INTEGER, d INTEGER, r INTEGER, f INTEGER, q INTEGER)");
        Both("CREATE UNIQUE INDEX x_id ON x (id)");
        Both("CREATE UNIQUE INDEX x_k ON x (k)");
        Both("CREATE INDEX x_d ON x (d DESC)");
        Both("CREATE INDEX x_r ON x (r)");
        Both("CREATE INDEX x_qr ON x (q, r)");
        std::mt19937 g(7331);
        const auto num = [&](unsigned NullEvery, int Value) {
            return g() % NullEvery == 0 ? std::string("NULL") : std::to_string(Value);
        };
        for (int from = 1; from <= 1500; from += 500) {
            std::string rows;
            for (int i = from; i < from + 500; ++i) {
                // One draw per value in a fixed order, so that every compiler inserts the same rows.
                const std::string k = std::to_string((i * 613) % 1501 - 700);
                const std::string d = num(30, static_cast<int>(g() % 900) - 300);
                const std::string r = num(25, static_cast<int>(g() % 60));
                const std::string f = num(20, static_cast<int>(g() % 50));
                const std::string q = std::to_string(g() % 4);
                rows += (rows.empty() ? "(" : ", (") + std::to_string(i) + ", " + k + ", " + d + ", " + r + ", " +
                        f + ", " + q + ")";
            }
            Both("INSERT INTO x VALUES " + rows);
        }
        Commit();
    }
};

TEST_F(IndexExtremesWhere, FilteredMinAndMaxGiveSqlitesValues) {
    std::mt19937 g(1213);
    const auto n = [&](unsigned Below) { return std::to_string(g() % Below); };
    std::vector<TOracleQuery> queries;
    for (int i = 0; i < 24; ++i) {
        const std::string column = i % 3 == 0 ? "k" : (i % 3 == 1 ? "d" : "r");
        std::string where;
        switch (i % 4) {
            case 0: where = "f = " + n(50); break;
            case 1: where = "f > " + n(60) + " AND id < " + n(1600); break;  // sometimes no row
            case 2: where = "f IS NULL OR f = " + n(50); break;
            default: where = "q = " + n(4); break;  // through the two-column index for r
        }
        queries.push_back({"SELECT MIN(" + column + ") FROM x WHERE " + where, ""});
        queries.push_back({"SELECT MAX(" + column + ") FROM x WHERE " + where, ""});
        queries.push_back({"SELECT MIN(" + column + "), MAX(" + column + ") FROM x WHERE " + where, ""});
    }
    // No row passes: the walk reaches its limit, then every row is read.
    queries.push_back({"SELECT MIN(k), MAX(d) FROM x WHERE f = 77", ""});
    queries.push_back({"SELECT MIN(r) FROM x WHERE f = 49 AND q = 3", ""});
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, u"extremes", [](const TOracleQuery&) { return false; });
}

// A prepared MIN under a WHERE against the same condition no index's walk
// serves, after changes: committed, uncommitted, rolled back.
TEST_F(IndexExtremesWhere, APreparedFilteredMinSeesEveryChange) {
    TCVXQuery q;
    q.SetDatabaseName(u"extremes");
    q.SetSQL(u"SELECT MIN(k), MAX(d) FROM x WHERE f = :f");
    q.Prepare();
    // k + 0 and d + 0: no index serves the aggregates, every row is read.
    const auto run = [&](int F) {
        return PreparedRowsAsScan(q, {u"f"}, {F}, "SELECT MIN(k + 0), MAX(d + 0) FROM x WHERE f = " + std::to_string(F),
                                  u"extremes");
    };
    const auto change = [&](const std::string& Sql) { Exec(Sql, u"extremes"); };
    for (const int f : {3, 17, 49, 77}) run(f);
    change("UPDATE x SET k = -5000, d = 5000 WHERE id = 1400");
    change("UPDATE x SET f = 17 WHERE id = 1400");
    EXPECT_EQ(run(17), std::vector<std::string>{"-5000|5000"});
    FDisk.StartTransaction();
    change("UPDATE x SET f = 3 WHERE id = 1400");
    change("DELETE FROM x WHERE f = 17 AND id < 700");
    change("INSERT INTO x VALUES (1501, -6000, NULL, 1, 77, 0)");
    EXPECT_EQ(run(3), std::vector<std::string>{"-5000|5000"});
    run(17);
    EXPECT_EQ(run(77).front().substr(0, 5), "-6000");
    FDisk.Rollback();
    EXPECT_EQ(run(17), std::vector<std::string>{"-5000|5000"});
    run(3);
    EXPECT_EQ(run(77), std::vector<std::string>{"NULL|NULL"});
}

// MIN and MAX of a single-byte text column read the index's first run of
// texts from the right end (the texts whose kept bytes agree on their first
// weights) and compare that run's full texts; a run whose extreme is two
// texts equal but for case gives way to the pass. w has a unique index on s
// whose keys cut its texts (20 bytes of 30), a non-unique one on u, a
// descending one on d, (q, u), a case-keeping one on c and one without case
// on n; v holds the same rows without an index, e none. Against v always,
// and against sqlite3 where the texts are lower-case letters, digits,
// blanks and dashes (both order those alike; an empty text is NULL here, so
// only v sees those); in a MEMORY database and a disk file.
class TextExtremes : public TMemoryAndDisk {
protected:
    TextExtremes() : TMemoryAndDisk(u"texts", "textextremes") {}
    void SetUp() override {
        for (const char* table : {"w", "v", "e"}) {
            const std::string t = table;
            Both("CREATE TABLE " + t +
                 " (id INTEGER, s VARCHAR(30), u VARCHAR(30), d VARCHAR(30), c VARCHAR(30), n VARCHAR(30), f INTEGER, "
                 "q INTEGER)");
            if (t == "v") continue;
            Both("CREATE UNIQUE INDEX " + t + "_s ON " + t + " (s)");
            Both("CREATE INDEX " + t + "_u ON " + t + " (u)");
            Both("CREATE INDEX " + t + "_d ON " + t + " (d DESC)");
            Both("CREATE INDEX " + t + "_qu ON " + t + " (q, u)");
            Both("CREATE INDEX " + t + "_c ON " + t + " (c)");
            // sqlite3 has no such index: the queries on n are checked against v only.
            Exec("CREATE INDEX " + t + "_n ON " + t + " (n NOCASE)");
            Exec("CREATE INDEX " + t + "_n ON " + t + " (n NOCASE)", FName);
        }
        // Texts longer than a key keeps share their first 20 bytes.
        const std::string shared = "a-prefix-of-20-bytes";
        std::mt19937 g(4242);
        const auto pick = [&](std::initializer_list<const char*> Values) {
            return std::string(*(Values.begin() + g() % Values.size()));
        };
        // Texts that order differently by their kept bytes than in full, and
        // the two ligatures one case-blind weight serves.
        const char* const mixed[] = {"Zulu-prefix-twenty-ba", "zulu-prefix-twenty-bz", "abcdefghijklmnopqrstz",
                                     "ABCDEFGHIJKLMNOPQRSTa", "\xc5\x93" "a", "\xc5\x92" "b", "\xc3\x89lan",
                                     "elan", "", "Mz"};
        const char* const blind[] = {"Kilo", "kilo", "Alpha", "alpha", "beta", "ZULU", "zulu"};
        std::string rows;
        for (int i = 1; i <= 300; ++i) {
            const std::string s = i == 7 ? "NULL"
                                  : i % 3 == 0 ? "'" + shared + "-" + std::to_string(1000 - i) + "'"
                                               : "'s" + std::to_string(i * 37 % 1000) + "'";
            const std::string u = i % 11 == 0 ? "NULL"
                                              : "'" + pick({"u-1", "u-2", "u-9 x", "zz", "a-prefix-of-20-bytes-b",
                                                            "a-prefix-of-20-bytes-a", "a-prefix-of-20-bytes"}) +
                                                    "'";
            const std::string d = i % 4 == 0 ? "NULL" : "'" + pick({"d", "dd", "d d", "d ", "zz-top", "aa"}) + "'";
            const std::string c = i % 9 == 0 ? "NULL" : "'" + std::string(mixed[g() % 10]) + "'";
            const std::string n = "'" + std::string(blind[g() % 7]) + "'";
            rows += (rows.empty() ? "(" : ", (") + std::to_string(i) + ", " + s + ", " + u + ", " + d + ", " + c +
                    ", " + n + ", " + std::to_string(g() % 10) + ", " + std::to_string(g() % 4) + ")";
        }
        Both("INSERT INTO w VALUES " + rows);
        Both("INSERT INTO v SELECT * FROM w");
        Commit();
    }
    // Rows of Sql on table w and the same on v (no index), on MEMORY and the disk.
    void ExpectTwinRows(const std::string& Sql) {
        std::string twin = Sql;
        for (std::size_t at = twin.find(" w"); at != std::string::npos; at = twin.find(" w", at + 2))
            if (at + 2 == twin.size() || twin[at + 2] == ' ') twin[at + 1] = 'v';
        for (const char16_t* db : {u"MEMORY", FName}) {
            std::vector<std::string> ours, theirs;
            EXPECT_NO_THROW(ours = OurRows(Sql, db)) << Sql;
            EXPECT_NO_THROW(theirs = OurRows(twin, db)) << twin;
            EXPECT_EQ(ours, theirs) << Sql;
        }
    }
};

TEST_F(TextExtremes, TextExtremesGiveTheRowsOfTheTwinAndOfSqlite) {
    const char* const filters[] = {"",          " WHERE f = 3",         " WHERE f > 7 AND id < 40", " WHERE f = 77",
                                   " WHERE q = 2", " WHERE q = 1 AND f < 5"};
    std::vector<TOracleQuery> queries;
    for (const char* column : {"s", "u", "d"}) {
        const std::string c = column;
        std::vector<std::string> wheres(std::begin(filters), std::end(filters));
        // Ranges on the column's own index, one of them empty.
        wheres.push_back(" WHERE " + c + " > 'm'");
        wheres.push_back(" WHERE " + c + " < 'a-prefix-of-20-bytes-9'");
        wheres.push_back(" WHERE " + c + " > 'zzz'");
        for (const std::string& where : wheres)
            for (const std::string& select : {"MIN(" + c + ")", "MAX(" + c + ")", "MIN(" + c + "), MAX(" + c + ")"})
                for (const char* table : {" w", " e"}) {
                    if (std::string(table) == " e" && !where.empty()) continue;
                    queries.push_back({"SELECT " + select + " FROM" + table + where, ""});
                }
    }
    queries.push_back({"SELECT MAX(s), MIN(u), MAX(d), MAX(id) FROM w", ""});
    queries.push_back({"SELECT MIN(s), MIN(id) FROM w WHERE f = 4", ""});
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, u"texts", [](const TOracleQuery&) { return false; });
    for (const TOracleQuery& q : queries) ExpectTwinRows(q.Ours);
    // Case, accents and ligatures: the index of c keeps case apart, MIN and
    // MAX do not; n's index compares without case, and its extremes tie.
    for (const char* select : {"MIN(c)", "MAX(c)", "MIN(c), MAX(c)", "MIN(n)", "MAX(n)", "MIN(c), MAX(n), MIN(s)"})
        for (const char* where : {"", " WHERE f = 3", " WHERE c > 'M'", " WHERE n < 'z'"})
            ExpectTwinRows(std::string("SELECT ") + select + " FROM w" + where);
}

// The first texts of a run read from the end of an index whose keys cut them
// come in another order than the full texts (the kept bytes differ in case
// only, the bytes past them decide), and the case-blind weight of the two
// ligatures is two weights in an index that keeps case: MIN and MAX read
// the run and answer the full texts' extreme, reading a few records.
TEST_F(TextExtremes, ARunCutByItsKeysIsComparedInFull) {
    Exec("CREATE TABLE k1 (id INTEGER, c VARCHAR(30))");
    Exec("CREATE INDEX k1_c ON k1 (c)");
    Exec("CREATE TABLE k2 (id INTEGER, c VARCHAR(30))");
    Exec("CREATE INDEX k2_c ON k2 (c)");
    std::string rows, ligatures;
    for (int i = 1; i <= 400; ++i) {
        rows += (rows.empty() ? "(" : ", (") + std::to_string(i) + ", 'm" + std::to_string(i) + "')";
        ligatures += (ligatures.empty() ? "(" : ", (") + std::to_string(i) + ", 'k" + std::to_string(i) + "')";
    }
    Exec("INSERT INTO k1 VALUES " + rows + ", (501, 'abcdefghijklmnopqrstz'), (502, 'ABCDEFGHIJKLMNOPQRSTa'), "
         "(503, 'zulu-prefix-twenty-bz'), (504, 'Zulu-prefix-twenty-ba')");
    Exec("INSERT INTO k2 VALUES " + ligatures + ", (501, '\xc5\x93" "a'), (502, '\xc5\x92" "b'), (503, '\xc5\x93')");
    for (const char* name : {"k1", "k2"}) {
        TCVXTable table;
        table.SetDatabaseName(u"MEMORY");
        table.SetTableName(rtl::Utf8ToUtf16(name));
        table.Open();
        const std::string t = name;
        const auto reads = [&](const std::string& Sql) {
            const std::int64_t before = sqltest::RecordReadsOf(table);
            const std::vector<std::string> rows = OurRows(Sql);
            // The run and the entry past it, against the 403 records of the pass.
            EXPECT_LE(sqltest::RecordReadsOf(table) - before, 6) << Sql;
            return rows;
        };
        if (t == "k1") {
            EXPECT_EQ(reads("SELECT MIN(c) FROM k1"), std::vector<std::string>{"ABCDEFGHIJKLMNOPQRSTa"});
            EXPECT_EQ(reads("SELECT MAX(c) FROM k1"), std::vector<std::string>{"zulu-prefix-twenty-bz"});
        } else {
            EXPECT_EQ(reads("SELECT MAX(c) FROM k2"), std::vector<std::string>{"\xc5\x92" "b"});
        }
        table.Close();
    }
}

}  // namespace
}  // namespace dbengine
