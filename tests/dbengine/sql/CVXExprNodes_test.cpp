// Expression nodes evaluated row after row in a query: a LIKE node keeps the
// pattern it read until the pattern changes, a Boolean result is rewritten in
// place, and an integer compared with a FLOAT column takes the value a
// conversion would give. Each is checked against an answer computed apart
// from the engine's query path over generated rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dbengine/storage/CVXTypes.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

class CVXExprNodesTest : public sqltest::TMemorySqlTest {};

std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

// Patterns that differ from row to row (a column), and one constant pattern
// with an escape, ANSI and wide: the rows found are those the matcher finds
// for each row's own text and pattern. An empty text is NULL here and is
// matched as ''; an empty pattern is NULL and finds nothing.
TEST_F(CVXExprNodesTest, LikeReadsEachRowsPattern) {
    Exec("CREATE TABLE t (id INTEGER, s VARCHAR(10), p VARCHAR(10), ws WIDEVARCHAR(10), wp WIDEVARCHAR(10))");
    std::mt19937 r(4401);
    const std::string alphabet = "aAb%_!";
    const auto text = [&](std::size_t max) {
        std::string s;
        for (std::size_t n = r() % (max + 1); n > 0; --n) s += alphabet[r() % alphabet.size()];
        return s;
    };
    std::vector<std::string> like, notLike, escaped, wide;
    for (int id = 1; id <= 300; ++id) {
        const std::string s = text(6), p = text(4);
        Exec("INSERT INTO t VALUES (" + std::to_string(id) + ", " + Quoted(s) + ", " + Quoted(p) + ", " + Quoted(s) +
             ", " + Quoted(p) + ")");
        if (MatchLikePatternA(s, "%a!%%", true, '!', false)) escaped.push_back(std::to_string(id));
        if (p.empty()) continue;
        const bool m = MatchLikePatternA(s, p, false, 0, false);
        (m ? like : notLike).push_back(std::to_string(id));
        if (MatchLikePatternW(rtl::AnsiToUnicode(s), rtl::AnsiToUnicode(p), false, 0, false))
            wide.push_back(std::to_string(id));
    }
    for (auto* ids : {&like, &notLike, &escaped, &wide}) std::sort(ids->begin(), ids->end());
    ASSERT_GT(like.size(), 20u);
    ASSERT_GT(notLike.size(), 20u);
    EXPECT_EQ(Rows("SELECT id FROM t WHERE s LIKE p"), like);
    EXPECT_EQ(Rows("SELECT id FROM t WHERE s NOT LIKE p"), notLike);
    EXPECT_EQ(Rows("SELECT id FROM t WHERE ws LIKE wp"), wide);
    // Every row of a constant pattern, also those whose text is NULL.
    std::vector<std::string> all;
    for (int id = 1; id <= 300; ++id) all.push_back(std::to_string(id));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(Rows("SELECT id FROM t WHERE s LIKE '%a!%%' ESCAPE '!'"), escaped);
    EXPECT_EQ(Rows("SELECT id FROM t WHERE s LIKE '%'"), all);
}

// UPPER, LOWER, COALESCE, CASE and ABS row after row, with results of
// changing lengths and types and NULLs between them: each row shows its own
// result, never a part of the last row's (the nodes write over their buffers).
TEST_F(CVXExprNodesTest, FunctionsGiveEachRowItsOwnResult) {
    Exec("CREATE TABLE f (id INTEGER, s VARCHAR(12), ws WIDEVARCHAR(12), i INTEGER, d FLOAT)");
    std::mt19937 r(5501);
    const std::string letters = "aBcDe-Xy z";
    std::vector<std::string> expected;
    for (int id = 1; id <= 200; ++id) {
        std::string s;
        for (std::size_t n = r() % 13; n > 0; --n) s += letters[r() % letters.size()];
        const bool noText = r() % 4 == 0, noInt = r() % 3 == 0, noFloat = r() % 3 == 0;
        const int i = static_cast<int>(r() % 2001) - 1000;
        const int tenths = static_cast<int>(r() % 20001) - 10000;
        const std::string text = noText ? "NULL" : Quoted(s);
        const std::string d = noFloat ? "NULL" : std::to_string(tenths / 10) + "." + std::to_string(std::abs(tenths % 10));
        Exec("INSERT INTO f VALUES (" + std::to_string(id) + ", " + text + ", " + text + ", " +
             (noInt ? "NULL" : std::to_string(i)) + ", " + (noFloat ? "NULL" : (tenths < 0 && tenths > -10 ? "-" : "") + d) + ")");
        std::string up = s, low = s;
        for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // An empty text is NULL in this engine.
        const bool nullText = noText || s.empty();
        const std::string absD = noFloat ? "100" : std::to_string(std::abs(tenths) / 10) +
                                                      (std::abs(tenths) % 10 ? "." + std::to_string(std::abs(tenths) % 10) : "");
        expected.push_back(std::to_string(id) + "|" + (nullText ? "NULL" : up) + "|" + (nullText ? "NULL" : low) + "|" +
                           (nullText ? "z" : s) + "|" + (noInt ? "7" : std::to_string(std::abs(i))) + "|" + absD +
                           "|" + (nullText ? "NULL" : (s.size() > 6 ? up : low)));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Rows("SELECT id, UPPER(s), LOWER(ws), COALESCE(s, 'z'), ABS(COALESCE(i, -7)), ABS(COALESCE(d, 100)), "
                   "CASE WHEN LENGTH(s) > 6 THEN UPPER(s) WHEN s IS NOT NULL THEN LOWER(s) END FROM f"),
              expected);
}

// Integers and FLOAT columns compared both ways, with NULLs, negative values
// and fractions on both sides of each bound, in MEMORY and in a database file
// (whose scan judges the stored records).
TEST_F(CVXExprNodesTest, IntegersCompareWithFloatColumnsByValue) {
    vktest::TTempDir dir{"float-filters"};
    auto file = sqltest::OpenDatabase(dir / "notes.cvx");
    for (const std::u16string db : {u"MEMORY", u"notes"}) {
        SCOPED_TRACE(rtl::U8(db));
        const auto exec = [&](const std::string& Sql) { sqltest::Exec(db, rtl::Utf8ToUtf16(Sql)); };
        const auto rows = [&](const std::string& Sql) {
            TCVXQuery q;
            q.SetDatabaseName(db);
            q.SetSQL(rtl::Utf8ToUtf16(Sql));
            q.Open();
            std::vector<std::string> v = sqltest::RowTexts(q);
            std::sort(v.begin(), v.end());
            return v;
        };
        exec("CREATE TABLE f (id INTEGER, x FLOAT, n INTEGER)");
        std::mt19937 r(4402);
        struct TRow {
            int Id;
            bool Null;
            double X;
            int N;
        };
        std::vector<TRow> all;
        if (db == u"notes") file->StartTransaction();
        for (int id = 1; id <= 200; ++id) {
            const TRow row{id, r() % 10 == 0, static_cast<double>(static_cast<int>(r() % 41) - 20) / 4.0,
                           static_cast<int>(r() % 11) - 5};
            all.push_back(row);
            exec("INSERT INTO f VALUES (" + std::to_string(id) + ", " +
                 (row.Null ? std::string("NULL") : std::to_string(row.X)) + ", " + std::to_string(row.N) + ")");
        }
        if (db == u"notes") file->Commit(true);
        const auto ids = [&](auto&& Keep) {
            std::vector<std::string> v;
            for (const TRow& row : all)
                if (Keep(row)) v.push_back(std::to_string(row.Id));
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(rows("SELECT id FROM f WHERE x BETWEEN -2 AND 3"),
                  ids([](const TRow& w) { return !w.Null && w.X >= -2 && w.X <= 3; }));
        EXPECT_EQ(rows("SELECT id FROM f WHERE x > -1.5 AND x <= 4 AND x <> 2"),
                  ids([](const TRow& w) { return !w.Null && w.X > -1.5 && w.X <= 4 && w.X != 2; }));
        EXPECT_EQ(rows("SELECT id FROM f WHERE 1 < x AND n >= -2.5"),
                  ids([](const TRow& w) { return !w.Null && 1 < w.X && w.N >= -2.5; }));
        EXPECT_EQ(rows("SELECT id FROM f WHERE x > n"), ids([](const TRow& w) { return !w.Null && w.X > w.N; }));
        EXPECT_EQ(rows("SELECT id FROM f WHERE x = 2"), ids([](const TRow& w) { return !w.Null && w.X == 2; }));
    }
}

// A table's filter of text comparisons and LIKE patterns is judged from the
// record's bytes; the same condition joined by OR with a condition no row
// meets goes through the general evaluation. Both must find the same rows,
// for generated conditions over texts that differ in case and accents
// (Windows-1252), with prefixes, BETWEEN (which ignores case), LIKE, NOT
// LIKE and escapes, in MEMORY and in a database file.
TEST_F(CVXExprNodesTest, TextFiltersJudgedFromRecordsAgreeWithTheEvaluation) {
    vktest::TTempDir dir{"text-filters"};
    auto file = sqltest::OpenDatabase(dir / "notes.cvx");
    const std::string letters = "aAbB\xE9\xC9%_!";
    std::mt19937 r(4403);
    const auto word = [&](std::size_t min, std::size_t max) {
        std::string s;
        for (std::size_t n = min + r() % (max - min + 1); n > 0; --n) s += letters[r() % letters.size()];
        return s;
    };
    for (const std::u16string db : {u"MEMORY", u"notes"}) {
        SCOPED_TRACE(rtl::U8(db));
        const auto rows = [&](const std::string& Sql) {
            TCVXQuery q;
            q.SetDatabaseName(db);
            q.SetSQL(rtl::AnsiToUnicode(Sql));
            q.Open();
            std::vector<std::string> v = sqltest::RowTexts(q);
            std::sort(v.begin(), v.end());
            return v;
        };
        sqltest::Exec(db, u"CREATE TABLE w (id INTEGER, s VARCHAR(6), n INTEGER)");
        // One transaction: a commit per row would sync the file 150 times.
        if (db == u"notes") file->StartTransaction();
        for (int id = 1; id <= 150; ++id)
            sqltest::Exec(db, rtl::AnsiToUnicode("INSERT INTO w VALUES (" + std::to_string(id) + ", " +
                                                 Quoted(word(0, 4)) + ", " + std::to_string(id % 7) + ")"));
        if (db == u"notes") file->Commit(true);
        int found = 0;
        for (int i = 0; i < 60; ++i) {
            const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
            std::string cond;
            switch (r() % 5) {
                case 0: cond = "s " + std::string(ops[r() % 6]) + " " + Quoted(word(1, 3)); break;
                case 1: cond = "s BETWEEN " + Quoted(word(1, 2)) + " AND " + Quoted(word(1, 3)); break;
                case 2: cond = "s LIKE " + Quoted(word(1, 2) + "%"); break;  // a prefix comparison
                case 3: cond = "s " + std::string(r() % 2 ? "NOT " : "") + "LIKE " + Quoted(word(1, 4)) + " ESCAPE '!'"; break;
                default: cond = Quoted(word(1, 3)) + " " + ops[r() % 6] + " s AND n < 5"; break;
            }
            SCOPED_TRACE(cond);
            const auto judged = rows("SELECT id FROM w WHERE " + cond);
            found += !judged.empty();
            EXPECT_EQ(judged, rows("SELECT id FROM w WHERE (" + cond + ") OR id < 0"));
        }
        EXPECT_GT(found, 15);
    }
}

// BLOB columns (MEMO, WIDEMEMO and BLOB) are read for their content
// wherever an expression uses them: a table's WHERE, ON, functions, IN,
// subqueries, UPDATE ... SET and DELETE, in MEMORY, a database file and an
// encrypted one (a record holds only the BLOB's descriptor). A text written
// into a WIDEMEMO is stored as wide text, one read from a MEMO into a
// WIDEMEMO too.
TEST_F(CVXExprNodesTest, BlobColumnsReadTheirContentInEveryClause) {
    vktest::TTempDir dir{"blob-conditions"};
    auto plain = sqltest::OpenDatabase(dir / "notes.cvx");
    TCVXDatabase secret;
    secret.SetDatabaseName(u"secret");
    secret.SetDatabaseFileName((dir / "secret.cvx").u16string());
    secret.SetPassword(u"Correct-Horse-9");
    secret.CryptoAlgorithm = craRijndael_256;
    secret.CreateDatabase();
    secret.Open();
    for (const std::u16string db : {u"MEMORY", u"notes", u"secret"}) {
        SCOPED_TRACE(rtl::U8(db));
        const auto exec = [&](const std::string& Sql) { return sqltest::Exec(db, rtl::Utf8ToUtf16(Sql)); };
        const auto rows = [&](const std::string& Sql) {
            TCVXQuery q;
            q.SetDatabaseName(db);
            q.SetSQL(rtl::Utf8ToUtf16(Sql));
            q.Open();
            std::vector<std::string> v = sqltest::RowTexts(q);
            std::sort(v.begin(), v.end());
            return v;
        };
        exec("CREATE TABLE bt (id INTEGER, m MEMO, wm WIDEMEMO, b BLOB, s VARCHAR(10))");
        exec("INSERT INTO bt VALUES (1, 'ab', 'wide', 'bin', 'ab'), (2, 'cd', 'x', NULL, 'zz'), (3, NULL, NULL, NULL, 'ab')");
        const std::pair<const char*, std::vector<std::string>> cases[] = {
            {"SELECT id FROM bt WHERE m = 'ab'", {"1"}},
            {"SELECT id FROM bt WHERE m = s", {"1"}},
            {"SELECT id FROM bt WHERE s = m OR m > 'b'", {"1", "2"}},
            {"SELECT id FROM bt WHERE LENGTH(m) = 2 AND UPPER(m) = 'CD'", {"2"}},
            {"SELECT id FROM bt WHERE m || 'x' = 'abx' OR m LIKE 'c%'", {"1", "2"}},
            {"SELECT id FROM bt WHERE m IN ('zz', 'cd') OR POS('b', m) = 2", {"1", "2"}},
            {"SELECT id FROM bt WHERE wm = 'wide' AND SUBSTRING(wm FROM 2 FOR 2) = 'id' AND LENGTH(wm) = 4", {"1"}},
            {"SELECT id, wm, LOWER(wm) FROM bt WHERE wm IS NOT NULL", {"1|wide|wide", "2|x|x"}},
            {"SELECT id, b FROM bt WHERE b IS NOT NULL", {"1|bin"}},
            {"SELECT id FROM bt WHERE id IN (SELECT id FROM bt WHERE m = 'cd')", {"2"}},
            {"SELECT q.id FROM (SELECT id, m FROM bt) q WHERE q.m = 'cd'", {"2"}},
            {"SELECT id FROM bt a WHERE EXISTS (SELECT * FROM bt c WHERE c.s = a.m AND c.id <> a.id)", {"1"}},
            {"SELECT a.id, c.id FROM bt a JOIN bt c ON a.m = c.m", {"1|1", "2|2"}},
            {"SELECT a.id, c.id FROM bt a JOIN bt c ON a.s = c.m", {"1|1", "3|1"}},
            {"SELECT a.id, c.id FROM bt a LEFT JOIN bt c ON a.id = c.id AND c.m = 'ab'", {"1|1", "2|NULL", "3|NULL"}},
        };
        for (const auto& [sql, expected] : cases) EXPECT_EQ(rows(sql), expected) << sql;
        EXPECT_EQ(exec("UPDATE bt SET s = m, wm = m WHERE m = 'cd'"), 1);
        EXPECT_EQ(rows("SELECT id, s FROM bt WHERE wm = 'cd'"), std::vector<std::string>{"2|cd"});
        EXPECT_EQ(exec("DELETE FROM bt WHERE m = 'ab'"), 1);
        EXPECT_EQ(rows("SELECT id FROM bt"), (std::vector<std::string>{"2", "3"}));
    }
}

// Cuts of a text whose length changes from row to row (start and length
// read from columns): shown, kept by DISTINCT, grouped, as MIN and MAX,
// cut again, cased, replaced by COALESCE and ordered by, as sqlite3 gives
// them (an empty cut is NULL here). A result kept from an earlier row must
// not change when a later row's cut is made.
TEST(ExprNodeTexts, CutsOfChangingLengthGiveSqlitesTexts) {
    sqliteoracle::TMemoryEngine engine;
    sqliteoracle::TSharedSetup both;
    both("CREATE TABLE t (id INTEGER, s VARCHAR(30), a INTEGER, b INTEGER)");
    std::mt19937 r(4417);
    for (int id = 1; id <= 400; ++id) {
        std::string text;
        for (std::size_t n = r() % 31; n > 0; --n) text += static_cast<char>('a' + r() % 5);
        const std::string s = r() % 9 == 0 ? "NULL" : "'" + text + "'";
        both("INSERT INTO t VALUES (" + std::to_string(id) + ", " + s + ", " + std::to_string(1 + r() % 12) + ", " +
             std::to_string(r() % 25) + ")");
    }
    const std::vector<sqliteoracle::TOracleQuery> queries = {
        {"SELECT id, SUBSTRING(s, a, b) FROM t", "SELECT id, NULLIF(SUBSTR(s, a, b), '') FROM t"},
        {"SELECT DISTINCT SUBSTRING(s, 1, b) FROM t", "SELECT DISTINCT NULLIF(SUBSTR(s, 1, b), '') FROM t"},
        {"SELECT MIN(SUBSTRING(s, a, b)), MAX(SUBSTRING(s, a, b)), COUNT(SUBSTRING(s, a, b)) FROM t",
         "SELECT MIN(NULLIF(SUBSTR(s, a, b), '')), MAX(NULLIF(SUBSTR(s, a, b), '')), "
         "COUNT(NULLIF(SUBSTR(s, a, b), '')) FROM t"},
        {"SELECT d.c, COUNT(*) FROM (SELECT SUBSTRING(s, 1, b) AS c FROM t) d GROUP BY d.c",
         "SELECT NULLIF(SUBSTR(s, 1, b), ''), COUNT(*) FROM t GROUP BY 1"},
        {"SELECT id, SUBSTRING(SUBSTRING(s, a, b), 2, a), UPPER(SUBSTRING(s, a + 1, b)) FROM t",
         "SELECT id, NULLIF(SUBSTR(SUBSTR(s, a, b), 2, a), ''), NULLIF(UPPER(SUBSTR(s, a + 1, b)), '') FROM t"},
        {"SELECT id, COALESCE(SUBSTRING(s, a, b), 'none') FROM t",
         "SELECT id, COALESCE(NULLIF(SUBSTR(s, a, b), ''), 'none') FROM t"},
        {"SELECT id, SUBSTRING(s, a, b) AS c FROM t ORDER BY c, id",
         "SELECT id, NULLIF(SUBSTR(s, a, b), '') AS c FROM t ORDER BY c, id"},
    };
    sqliteoracle::ExpectSqlitesRows(both.Script, queries, sqliteoracle::TOracleOrder::SortedUnlessOrderBy);
}

// COALESCE, CASE and ABS over operands of different types (FLOAT beside
// INTEGER, NULLs among them) give a value of another type and size from row
// to row; in filters, also two such nodes compared with each other, the
// rows found are sqlite3's (ABS of NULL raises here: its operand never is).
TEST(ExprNodeResults, ResultsWhoseTypeChangesBetweenRowsFilterAsSqlite) {
    sqliteoracle::TMemoryEngine engine;
    sqliteoracle::TSharedSetup both;
    both("CREATE TABLE t (id INTEGER, i INTEGER, d FLOAT, a INTEGER)");
    std::mt19937 r(4423);
    for (int id = 1; id <= 500; ++id) {
        const std::string i = r() % 3 == 0 ? "NULL" : std::to_string(static_cast<int>(r() % 2001) - 1000);
        const std::string d =
            r() % 2 == 0 ? "NULL" : std::to_string(static_cast<int>(r() % 2001) - 1000) + (r() % 2 ? ".5" : ".25");
        both("INSERT INTO t VALUES (" + std::to_string(id) + ", " + i + ", " + d + ", " + std::to_string(r() % 7) + ")");
    }
    const std::vector<sqliteoracle::TOracleQuery> queries = {
        {"SELECT id FROM t WHERE ABS(COALESCE(d, i, a)) < 300", ""},
        {"SELECT id FROM t WHERE ABS(COALESCE(i, d, a)) BETWEEN 10.5 AND 400", ""},
        {"SELECT id FROM t WHERE COALESCE(d, i, id) < 0", ""},
        {"SELECT id FROM t WHERE CASE WHEN a > 3 THEN d WHEN a > 1 THEN i ELSE a END > 0", ""},
        {"SELECT id FROM t WHERE ABS(COALESCE(d, i, a)) > ABS(COALESCE(i, d, 0)) + 100", ""},
        {"SELECT id FROM t WHERE ABS(COALESCE(i, a)) < 100 OR ABS(COALESCE(d, -a)) < 20.5", ""},
        {"SELECT COUNT(*), MIN(ABS(COALESCE(i, d, a))), MAX(COALESCE(d, i)) FROM t WHERE a < 5", ""},
    };
    sqliteoracle::ExpectSqlitesRows(both.Script, queries, sqliteoracle::TOracleOrder::Sorted);
}

}  // namespace
// Whole numbers written in the text (1 to 19 digits, leading zeros, the
// edges of the 32- and 64-bit ranges) read as the numbers sqlite3 reads,
// added to a column and compared with it.
TEST(ExprNodeResults, WholeNumbersWrittenInTheTextReadAsSqlite) {
    sqliteoracle::TMemoryEngine engine;
    sqliteoracle::TSharedSetup both;
    both("CREATE TABLE t (id INTEGER, x INTEGER)");
    std::mt19937 r(4451);
    for (int id = 1; id <= 60; ++id)
        both("INSERT INTO t VALUES (" + std::to_string(id) + ", " + std::to_string(static_cast<int>(r() % 4001) - 2000) + ")");
    std::vector<std::string> numbers = {"0", "00", "007", "2147483646", "2147483647", "2147483648", "02147483647",
                                        "4294967296", "999999999999999999", "1000000000000000000",
                                        "9000000000000000000", "000000000000000000123"};
    for (int digits = 1; digits <= 19; ++digits) {
        std::string n(1, static_cast<char>('1' + r() % (digits == 19 ? 8 : 9)));
        while (static_cast<int>(n.size()) < digits) n += static_cast<char>('0' + r() % 10);
        numbers.push_back(n);
        if (digits <= 4) numbers.push_back(std::string(1 + r() % 3, '0') + n);
    }
    std::vector<sqliteoracle::TOracleQuery> queries;
    for (const std::string& n : numbers) {
        // (A sum of two 32-bit numbers past the 32-bit range is left out:
        // it does not widen here as it does in sqlite3.)
        const unsigned long long value = std::stoull(n);
        if (value < 2147481647ull || value > 2147483646ull)
            queries.push_back({"SELECT id, x + " + n + ", x - " + n + " FROM t", ""});
        queries.push_back({"SELECT id FROM t WHERE x < " + n + " AND " + n + " > -x", ""});
    }
    sqliteoracle::ExpectSqlitesRows(both.Script, queries, sqliteoracle::TOracleOrder::Sorted);
}

}  // namespace dbengine
