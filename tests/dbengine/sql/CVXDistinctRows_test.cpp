// DISTINCT keeps one row of each set of equal values; a row whose values
// have the very bytes of a stored row's is dropped before the unique index is
// asked, every other row is left to the index. Over stored whole-number
// columns the bytes alone decide (no index), and one table's whole-number
// columns without a filter are gathered from a disk file's stored records in
// one pass. Against sqlite3: integers of three widths, texts differing in case
// or a trailing blank, FLOAT values (0.0 and -0.0, equal with other bytes),
// NULLs, many repeats and none, an empty table, over one table, joins (a
// LEFT JOIN's NULL rows), with WHERE, TOP and ORDER BY, on MEMORY and on a
// disk file (also with changes not yet committed). Over joins the keys of
// columns copied from a table's record are that record's bytes: texts
// differing in case or a trailing blank, 0.0 beside -0.0 and NULLs from
// either side of LEFT joins of two and three tables, fresh and prepared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/sql/CVXRelOperators.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

// A result row with its numbers written one way (sqlite writes 0.0 and 2.5,
// this engine 0 and 2.5; -0 is 0).
std::string NormalizedDistinctRow(const std::string& Row) {
    std::string out;
    std::size_t p = 0;
    for (;;) {
        const std::size_t e = std::min(Row.find('|', p), Row.size());
        const std::string v = Row.substr(p, e - p);
        char* end = nullptr;
        const double d = std::strtod(v.c_str(), &end);
        if (!v.empty() && *end == '\0') {
            char text[40];
            std::snprintf(text, sizeof text, "%.15g", d == 0 ? 0.0 : d);
            out += text;
        } else {
            out += v;
        }
        if (e == Row.size()) return out;
        out += '|';
        p = e + 1;
    }
}

struct TDistinctCase {
    std::string Ours, Theirs;  // Theirs empty: the same text
};

// Each case's rows (run by Rows) against sqlite3's, numbers written one way;
// sorted unless the case orders them.
void ExpectDistinctRows(const std::function<std::vector<std::string>(const std::string&)>& Rows,
                        const std::vector<TDistinctCase>& Cases, const std::vector<std::vector<std::string>>& Theirs) {
    ASSERT_EQ(Theirs.size(), Cases.size());
    for (std::size_t k = 0; k < Cases.size(); ++k) {
        std::vector<std::string> ours;
        EXPECT_NO_THROW(ours = Rows(Cases[k].Ours)) << Cases[k].Ours;
        std::vector<std::string> expected = Theirs[k];
        for (auto* rows : {&ours, &expected})
            for (std::string& row : *rows) row = NormalizedDistinctRow(row);
        if (Cases[k].Ours.find("ORDER BY") == std::string::npos) {
            std::sort(ours.begin(), ours.end());
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(ours, expected) << Cases[k].Ours;
    }
}

std::vector<std::vector<std::string>> SqliteDistinctAnswers(std::string Script, const std::vector<TDistinctCase>& Cases) {
    for (const TDistinctCase& c : Cases) Script += "SELECT '#';\n" + (c.Theirs.empty() ? c.Ours : c.Theirs) + ";\n";
    std::vector<std::vector<std::string>> theirs;
    SqliteAnswers(Script, theirs);
    return theirs;
}

// Runs a statement as a prepared query twice on Database; the two runs must
// give the same rows in the same order.
std::function<std::vector<std::string>(const std::string&)> PreparedRows(const char16_t* Database) {
    return [Database](const std::string& Sql) {
        TCVXQuery q;
        q.SetDatabaseName(Database);
        q.SetSQL(rtl::Utf8ToUtf16(Sql));
        q.Prepare();
        q.Open();
        const std::vector<std::string> first = RowsOf(q);
        q.Close();
        q.Open();
        EXPECT_EQ(RowsOf(q), first) << Sql;
        q.Close();
        return first;
    };
}

// A disk database "distinctdisk" in a folder of its own made by Script's
// statements: the tables and indexes first, then its row changes in one
// transaction.
struct TDiskCopy {
    TDiskCopy(const char* DirName, const std::string& Script) : Dir{DirName} {
        Disk.SetDatabaseName(u"distinctdisk");
        Disk.SetDatabaseFileName((Dir.Path() / "rows.cvx").u16string());
        Disk.CreateDatabase();
        Disk.Open();
        const auto run = [](const std::string& Sql) { Exec(Sql, u"distinctdisk"); };
        for (const std::string& line : Lines(Script))
            if (line.rfind("CREATE", 0) == 0) run(line.substr(0, line.size() - 1));
        Disk.StartTransaction();
        for (const std::string& line : Lines(Script))
            for (const char* change : {"INSERT", "DELETE", "UPDATE"})
                if (line.rfind(change, 0) == 0) run(line.substr(0, line.size() - 1));
        Disk.Commit(true);
    }
    vktest::TTempDir Dir;
    TCVXDatabase Disk;
};

// A query's rows on the disk database.
const auto OnDisk = [](const std::string& Sql) { return OurRows(Sql, u"distinctdisk"); };

TEST(DistinctRows, RepeatsOfEveryKindGoAsInSqlite) {
    TMemoryEngine engine;
    TSharedSetup both;
    std::string& script = both.Script;
    const auto onMemory = [](const std::string& Sql) { return OurRows(Sql); };
    both("CREATE TABLE x (id INTEGER, a INTEGER, b SMALLINT, s VARCHAR(6), f FLOAT)");
    both("CREATE TABLE y (id INTEGER, xa INTEGER, t VARCHAR(6))");
    const auto num = [](bool Null, int Value) { return Null ? std::string("NULL") : std::to_string(Value); };
    for (int i = 1; i <= 300; ++i) {
        const std::string f = i % 7 == 0 ? "NULL" : (i % 3 == 0 ? "-0.0" : (i % 3 == 1 ? "0.0" : "2.5"));
        both("INSERT INTO x VALUES (" + std::to_string(i) + ", " + num(i % 10 == 0, i % 6) + ", " +
             num(i % 15 == 0, i % 4) + ", " + (i % 12 == 0 ? std::string("NULL") : "'s" + std::to_string(i % 5) + "'") +
             ", " + f + ")");
    }
    for (int i = 1; i <= 60; ++i)
        both("INSERT INTO y VALUES (" + std::to_string(i) + ", " + num(i % 9 == 0, i % 8) + ", 't" +
             std::to_string(i % 3) + "')");
    const std::vector<TDistinctCase> cases = {
        {"SELECT DISTINCT a FROM x", ""},
        {"SELECT DISTINCT a, b FROM x", ""},
        {"SELECT DISTINCT s, a FROM x WHERE id > 40", ""},
        {"SELECT DISTINCT f FROM x", ""},
        {"SELECT DISTINCT f, b FROM x", ""},
        {"SELECT DISTINCT id FROM x WHERE a = 2", ""},
        {"SELECT DISTINCT x.a, y.t FROM x JOIN y ON y.xa = x.a", ""},
        {"SELECT DISTINCT x.b, y.t FROM x LEFT JOIN y ON y.xa = x.b WHERE x.id < 100", ""},
        {"SELECT DISTINCT a + b FROM x", ""},
        {"SELECT DISTINCT TOP 3 a FROM x ORDER BY a", "SELECT DISTINCT a FROM x ORDER BY a LIMIT 3"},
        {"SELECT DISTINCT s FROM x ORDER BY s DESC", ""},
        {"SELECT COUNT(DISTINCT a), COUNT(DISTINCT s) FROM x", ""},
    };
    const std::vector<std::vector<std::string>> theirs = SqliteDistinctAnswers(script, cases);
    if (::testing::Test::HasFatalFailure()) return;
    ExpectDistinctRows(onMemory, cases, theirs);
}

// Generated shapes over whole numbers of three widths (extremes of LARGEINT
// included), texts and FLOATs, on MEMORY and on a disk file holding the same
// rows; then rows inserted and deleted in a transaction not yet committed,
// which the pass over the stored records must see as the rows do.
TEST(DistinctRows, GeneratedShapesOnMemoryAndDiskGoAsInSqlite) {
    TMemoryEngine engine;
    TSharedSetup both;
    const auto onMemory = [](const std::string& Sql) { return OurRows(Sql); };
    for (const char* t : {"x", "e"}) {
        const std::string n = t;
        both("CREATE TABLE " + n + " (id INTEGER, a SMALLINT, b INTEGER, c LARGEINT, s VARCHAR(4), f FLOAT)");
        both("CREATE INDEX " + n + "_b ON " + n + " (b)");
    }
    both("CREATE TABLE y (id INTEGER, xb INTEGER, t SMALLINT)");
    const auto num = [](bool Null, long long Value) { return Null ? std::string("NULL") : std::to_string(Value); };
    const char* const texts[] = {"'ab'", "'AB'", "'Ab'", "'b'", "'b '", "NULL"};
    const long long wide[] = {9223372036854775807LL, -9223372036854775807LL, 4294967296LL, -1, 0, 1LL << 40};
    std::string values;
    for (int i = 1; i <= 500; ++i) {
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(i) + ", " +
                  num(i % 9 == 0, (i * 7) % 11 - 5) + ", " + num(i % 13 == 0, (i * 37) % 97 - 40) + ", " +
                  num(i % 17 == 0, wide[i % 6] + i % 3) + ", " + texts[i % 6] + ", " +
                  (i % 5 == 0 ? "-0.0" : (i % 5 == 1 ? "0.0" : std::to_string(i % 4) + ".5")) + ")";
        if (i % 100 == 0) {
            both("INSERT INTO x VALUES " + values);
            values.clear();
        }
    }
    for (int i = 1; i <= 80; ++i)
        both("INSERT INTO y VALUES (" + std::to_string(i) + ", " + num(i % 7 == 0, (i * 37) % 97 - 40) + ", " +
             num(i % 5 == 0, i % 3) + ")");
    std::vector<TDistinctCase> cases;
    const char* const columns[] = {"a", "b", "c", "a, b", "c, a", "b, a, c", "s", "s, a", "f", "f, b", "id, a"};
    for (const char* table : {"x", "e"})
        for (const char* where : {"", " WHERE id > 200", " WHERE b IS NULL OR a < 0"})
            for (const char* cols : columns)
                cases.push_back({std::string("SELECT DISTINCT ") + cols + " FROM " + table + where, ""});
    const char* const joins[] = {
        "SELECT DISTINCT x.a, y.t FROM x JOIN y ON y.xb = x.b",
        "SELECT DISTINCT y.t, x.c FROM x LEFT JOIN y ON y.xb = x.b",
        "SELECT DISTINCT x.a, y.t FROM y LEFT JOIN x ON x.b = y.xb AND x.a > 0",
        "SELECT DISTINCT x.s, y.t FROM x LEFT JOIN y ON y.xb = x.b",
        "SELECT DISTINCT y.t FROM x, y WHERE y.xb = x.b AND x.id < 300",
        "SELECT DISTINCT e.a, y.t FROM y LEFT JOIN e ON e.b = y.xb",
        "SELECT DISTINCT x.b, y.t FROM x JOIN y ON y.xb = x.b ORDER BY y.t DESC, x.b",
        "SELECT DISTINCT c, a FROM x ORDER BY a, c",
        "SELECT DISTINCT a FROM x ORDER BY a DESC",
        // Only the driving input's columns: one pairing row per driving row is enough.
        "SELECT DISTINCT x.a FROM x JOIN y ON y.xb = x.b",
        "SELECT DISTINCT x.a, x.c FROM x JOIN y ON y.xb = x.b AND y.t = 1",
        "SELECT DISTINCT x.b FROM x LEFT JOIN y ON y.xb = x.b AND y.t > 0",
        "SELECT DISTINCT y.t FROM y JOIN x ON x.b = y.xb",
        "SELECT DISTINCT y.t, y.xb FROM y LEFT JOIN x ON x.b = y.xb AND x.a > 2",
        "SELECT DISTINCT y.xb FROM x RIGHT JOIN y ON y.xb = x.b AND x.a < 0",
        "SELECT DISTINCT x.a FROM x JOIN y ON y.xb = x.b WHERE y.t = 2",
        "SELECT DISTINCT x.a FROM x, y WHERE y.xb = x.b AND x.c > 0",
        "SELECT DISTINCT y.t FROM y JOIN x ON x.b = y.xb LEFT JOIN e ON e.a = x.a",
        "SELECT DISTINCT x.a FROM x JOIN e ON e.b = x.b",
        "SELECT DISTINCT x.a FROM x JOIN y ON y.xb = x.b ORDER BY x.a DESC",
    };
    for (const char* sql : joins) cases.push_back({sql, ""});
    const std::vector<std::vector<std::string>> theirs = SqliteDistinctAnswers(both.Script, cases);
    if (::testing::Test::HasFatalFailure()) return;
    {
        SCOPED_TRACE("MEMORY");
        ExpectDistinctRows(onMemory, cases, theirs);
    }

    SCOPED_TRACE("disk file");
    TDiskCopy copy("distinctrows", both.Script);
    const auto run = [](const std::string& Sql) { Exec(Sql, u"distinctdisk"); };
    ExpectDistinctRows(OnDisk, cases, theirs);

    // Changes not committed yet: new values, and every row of one value gone.
    const std::string change = "INSERT INTO x VALUES (900, 77, 12345, 5, 'zz', 9.5), (901, NULL, NULL, NULL, NULL, NULL);\n"
                               "DELETE FROM x WHERE a = 3;\n";
    const std::vector<TDistinctCase> after = {{"SELECT DISTINCT a FROM x", ""}, {"SELECT DISTINCT b, a FROM x", ""},
                                              {"SELECT DISTINCT c FROM x", ""}};
    const std::vector<std::vector<std::string>> theirsAfter = SqliteDistinctAnswers(both.Script + change, after);
    if (::testing::Test::HasFatalFailure()) return;
    copy.Disk.StartTransaction();
    for (const std::string& line : Lines(change)) run(line.substr(0, line.size() - 1));
    ExpectDistinctRows(OnDisk, after, theirsAfter);
    copy.Disk.Rollback();
    ExpectDistinctRows(OnDisk, {after.front()}, {theirs[0]});
}

// A column listed again under DISTINCT: the rows are told apart on the
// columns read (a copy holds its column's value), the copies shown by a
// projection over them: plain columns, whose keys alone tell the rows apart
// (no unique index asked), as without the copy.
// Copies renamed or not, with WHERE, ORDER BY and TOP, NULLs and texts that
// differ in case or a trailing blank; an order by place or by a copy's name
// and a join of two columns of one name keep the copy as a computed column.
// Rows against sqlite3, fresh and prepared (each run twice); the columns
// named as the copies always were.
TEST(DistinctRows, AColumnShownAgainIsToldApartOnTheColumnsRead) {
    TMemoryEngine engine;
    TSharedSetup both;
    both("CREATE TABLE x (id INTEGER, a INTEGER, b SMALLINT, s VARCHAR(4))");
    both("CREATE TABLE y (id INTEGER, xa INTEGER, t VARCHAR(4))");
    const char* const texts[] = {"'ab'", "'AB'", "'b'", "'b '", "NULL"};
    std::string values;
    for (int i = 1; i <= 400; ++i)
        values += (values.empty() ? "(" : ", (") + std::to_string(i) + ", " +
                  (i % 11 == 0 ? std::string("NULL") : std::to_string(i % 23 - 7)) + ", " +
                  (i % 7 == 0 ? std::string("NULL") : std::to_string(i % 4)) + ", " + texts[i % 5] + ")";
    both("INSERT INTO x VALUES " + values);
    both("INSERT INTO y VALUES (1, 3, 't1'), (2, 3, 't2'), (3, -7, 't1'), (4, NULL, 't3'), (5, 15, 't2')");
    struct TCase {
        TDistinctCase Sql;
        const char* Header;
        bool ByKeys;  // the rows' keys decided, no unique index asked
    };
    const std::vector<TCase> cases = {
        {{"SELECT DISTINCT a, a FROM x", ""}, "a|a_1", true},
        {{"SELECT DISTINCT b, a, b FROM x", ""}, "b|a|b_1", true},
        {{"SELECT DISTINCT a, a AS again, b FROM x", ""}, "a|again|b", true},
        {{"SELECT DISTINCT x.b, x.b FROM x WHERE x.id > 200", ""}, "b|b_1", true},
        {{"SELECT DISTINCT s, b, s FROM x WHERE b > 1", ""}, "s|b|s_1", true},
        {{"SELECT DISTINCT TOP 4 a, a FROM x ORDER BY a DESC", "SELECT DISTINCT a, a FROM x ORDER BY a DESC LIMIT 4"},
         "a|a_1", false},
        {{"SELECT DISTINCT b, b, a FROM x ORDER BY 2 DESC, 3", ""}, "b|b_1|a", false},
        {{"SELECT DISTINCT b, b AS z FROM x ORDER BY z", ""}, "b|z", false},
        // Over joins (a LEFT join's NULL rows too), where no two columns read share a name.
        {{"SELECT DISTINCT x.a, x.a, y.t FROM x JOIN y ON y.xa = x.a", ""}, "a|a_1|t", false},
        {{"SELECT DISTINCT y.xa, x.b, y.xa FROM x LEFT JOIN y ON y.xa = x.a WHERE x.id < 300", ""}, "xa|b|xa_1", true},
        {{"SELECT DISTINCT TOP 3 x.b, x.b, y.t FROM x JOIN y ON y.xa = x.a ORDER BY x.b DESC, y.t",
          "SELECT DISTINCT x.b, x.b, y.t FROM x JOIN y ON y.xa = x.a ORDER BY x.b DESC, y.t LIMIT 3"},
         "b|b_1|t", false},
        {{"SELECT DISTINCT x.id, y.id, x.id FROM x JOIN y ON y.xa = x.a", ""}, "id|id_1|id_1_1", false},
    };
    std::vector<TDistinctCase> sql;
    for (const TCase& c : cases) sql.push_back(c.Sql);
    const std::vector<std::vector<std::string>> theirs = SqliteDistinctAnswers(both.Script, sql);
    if (::testing::Test::HasFatalFailure()) return;
    const auto header = [](const std::string& Sql, const char16_t* Database) {
        TCVXQuery q;
        q.SetDatabaseName(Database);
        q.SetSQL(rtl::Utf8ToUtf16(Sql));
        q.Open();
        std::string names;
        for (int i = 0; i < q.FieldCount(); ++i) names += (i ? "|" : "") + rtl::U8(q.Fields()[i].FieldName());
        q.Close();
        return names;
    };
    {
        SCOPED_TRACE("MEMORY");
        ExpectDistinctRows([](const std::string& Sql) { return OurRows(Sql); }, sql, theirs);
        ExpectDistinctRows(PreparedRows(u"MEMORY"), sql, theirs);
        for (const TCase& c : cases) {
            const std::uint64_t byKeys = TCVXAO::ResultsDistinctByKeys, checks = TCVXAO::DistinctIndexChecks;
            EXPECT_EQ(header(c.Sql.Ours, u"MEMORY"), c.Header) << c.Sql.Ours;
            if (c.ByKeys) {
                EXPECT_EQ(TCVXAO::ResultsDistinctByKeys - byKeys, 1u) << c.Sql.Ours;
                EXPECT_EQ(TCVXAO::DistinctIndexChecks - checks, 0u) << c.Sql.Ours;
            }
        }
    }
    SCOPED_TRACE("disk file");
    TDiskCopy copy("distinctcopies", both.Script);
    ExpectDistinctRows(PreparedRows(u"distinctdisk"), sql, theirs);
    for (const TCase& c : cases) EXPECT_EQ(header(c.Sql.Ours, u"distinctdisk"), c.Header) << c.Sql.Ours;
}

// One column led by an index: its distinct values come from the index's keys
// alone. Ascending and descending indexes, one leading a two-column index,
// whole numbers of three widths with their extremes, NULLs (one row of them),
// an empty table and one of NULLs only, over many leaf pages; rows deleted
// and updated before, and changes not yet committed, which the keys must
// show as the rows do.
TEST(DistinctRows, IndexedColumnGoesAsInSqlite) {
    TMemoryEngine engine;
    TSharedSetup both;
    both("CREATE TABLE k (id INTEGER, a SMALLINT, b INTEGER, c LARGEINT, d INTEGER)");
    both("CREATE INDEX k_a ON k (a)");
    both("CREATE INDEX k_c ON k (c DESC)");
    both("CREATE INDEX k_bd ON k (b, d)");
    both("CREATE INDEX k_d ON k (d DESC)");
    both("CREATE TABLE z (id INTEGER, v INTEGER)");
    both("CREATE INDEX z_v ON z (v)");
    both("CREATE TABLE n (id INTEGER, v SMALLINT)");
    both("CREATE INDEX n_v ON n (v DESC)");
    const auto num = [](bool Null, long long Value) { return Null ? std::string("NULL") : std::to_string(Value); };
    const long long wide[] = {9223372036854775807LL, -9223372036854775807LL - 1, 4294967296LL, -1, 0, 1LL << 40};
    std::string values;
    for (int i = 1; i <= 3000; ++i) {
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(i) + ", " +
                  num(i % 11 == 0, i % 2 ? (i * 7) % 61 - 30 : (i % 3 ? 32767 : -32768)) + ", " +
                  num(i % 29 == 0, (i * 37) % 1201 - 600) + ", " + num(i % 17 == 0, wide[i % 6] < 0 ? wide[i % 6] + i % 4 : wide[i % 6] - i % 4) + ", " +
                  num(i % 3 != 0, i % 40) + ")";
        if (i % 500 == 0) {
            both("INSERT INTO k VALUES " + values);
            values.clear();
        }
    }
    both("INSERT INTO n VALUES (1, NULL), (2, NULL)");
    both("DELETE FROM k WHERE a = 5 OR b BETWEEN -100 AND 100 OR c = 0");
    both("UPDATE k SET a = 40, c = -2 WHERE a = 7");
    const std::vector<TDistinctCase> cases = {
        {"SELECT DISTINCT a FROM k", ""}, {"SELECT DISTINCT b FROM k", ""},
        {"SELECT DISTINCT c FROM k", ""}, {"SELECT DISTINCT d FROM k", ""},
        {"SELECT DISTINCT v FROM z", ""}, {"SELECT DISTINCT v FROM n", ""},
    };
    const std::vector<std::vector<std::string>> theirs = SqliteDistinctAnswers(both.Script, cases);
    if (::testing::Test::HasFatalFailure()) return;
    {
        SCOPED_TRACE("MEMORY");
        ExpectDistinctRows([](const std::string& Sql) { return OurRows(Sql); }, cases, theirs);
    }

    SCOPED_TRACE("disk file");
    TDiskCopy copy("distinctindexed", both.Script);
    ExpectDistinctRows(OnDisk, cases, theirs);

    // Not committed: new extremes and NULLs in, every row of some values out,
    // values moved; then rolled back.
    const std::string change = "INSERT INTO k VALUES (9001, -32768, 2000000000, -9223372036854775807, NULL), "
                               "(9002, NULL, NULL, NULL, 77);\n"
                               "DELETE FROM k WHERE a BETWEEN -10 AND 10 OR d = 4;\n"
                               "UPDATE k SET b = b + 1, c = c / 2 WHERE id < 400 OR id > 2700;\n"
                               "INSERT INTO z VALUES (1, 5), (2, 5), (3, NULL);\n"
                               "INSERT INTO n VALUES (3, 4);\n";
    const std::vector<std::vector<std::string>> theirsAfter = SqliteDistinctAnswers(both.Script + change, cases);
    if (::testing::Test::HasFatalFailure()) return;
    copy.Disk.StartTransaction();
    for (const std::string& line : Lines(change)) Exec(line.substr(0, line.size() - 1), u"distinctdisk");
    ExpectDistinctRows(OnDisk, cases, theirsAfter);
    copy.Disk.Rollback();
    ExpectDistinctRows(OnDisk, cases, theirs);
}

// Joins of two and three tables over texts, FLOATs and whole numbers, inner,
// LEFT and comma joins, on MEMORY and on a disk file, each statement opened
// fresh and as a prepared query run twice.
TEST(DistinctRows, JoinedTextsFloatsAndNullsGoAsInSqlite) {
    TMemoryEngine engine;
    TSharedSetup both;
    both("CREATE TABLE p (id INTEGER, k INTEGER, s VARCHAR(5), f FLOAT, w SMALLINT)");
    both("CREATE TABLE q (id INTEGER, pk INTEGER, t VARCHAR(4), g FLOAT)");
    both("CREATE TABLE r (id INTEGER, qk INTEGER, u VARCHAR(3))");
    both("CREATE INDEX q_pk ON q (pk)");
    const char* const texts[] = {"'ab'", "'AB'", "'Ab'", "'b'", "'b '", "NULL", "'abc'", "'B'"};
    const char* const floats[] = {"0.0", "-0.0", "2.5", "NULL", "-2.5"};
    std::string values;
    for (int i = 1; i <= 240; ++i) {
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(i) + ", " +
                  (i % 19 == 0 ? std::string("NULL") : std::to_string(i % 23)) + ", " + texts[i % 8] + ", " +
                  floats[i % 5] + ", " + std::to_string(i % 4) + ")";
        if (i % 80 == 0) {
            both("INSERT INTO p VALUES " + values);
            values.clear();
        }
    }
    for (int i = 1; i <= 90; ++i)
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(i) + ", " +
                  (i % 11 == 0 ? std::string("NULL") : std::to_string((i * 7) % 29)) + ", " + texts[(i * 3) % 8] +
                  ", " + floats[(i * 2) % 5] + ")";
    both("INSERT INTO q VALUES " + values);
    values.clear();
    for (int i = 1; i <= 60; ++i)
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(i) + ", " +
                  std::to_string((i * 5) % 97) + ", " + texts[(i * 5) % 8] + ")";
    both("INSERT INTO r VALUES " + values);
    struct TShape {
        const char* From;
        std::vector<const char*> Columns;
    };
    const std::vector<TShape> shapes = {
        {"p JOIN q ON q.pk = p.k", {"p.s, q.t", "q.t", "p.f, q.g", "q.g, p.s, p.k", "p.w, q.t", "p.w", "p.w, p.id"}},
        {"p LEFT JOIN q ON q.pk = p.k AND q.g > -1", {"p.s, q.t", "q.t, q.g", "p.f, q.t", "q.pk, p.s", "p.w"}},
        {"q LEFT JOIN p ON p.k = q.pk AND p.w > 1", {"p.s", "q.t, p.s", "p.f, q.g", "p.s, p.f, p.w"}},
        // The driving input's whole numbers alone: a driving row whose values
        // were taken is not joined, one whose values were not is, even after
        // rows of the same values that met no inner row.
        {"q JOIN p ON p.k = q.pk AND p.w = 3", {"q.pk", "q.id"}},
        {"p JOIN q ON q.pk = p.k AND q.g < 0", {"p.w", "p.k, p.w"}},
        {"q RIGHT JOIN p ON p.k = q.pk AND q.g > 0", {"p.w"}},
        {"p, q WHERE q.pk = p.k AND p.id < 150", {"q.t, p.s", "p.f", "q.g, q.t"}},
        {"p JOIN q ON q.pk = p.k JOIN r ON r.qk = q.id", {"p.s, r.u", "q.t, r.u", "p.f, r.u, q.t"}},
        {"p LEFT JOIN q ON q.pk = p.k LEFT JOIN r ON r.qk = q.id", {"p.s, r.u", "r.u, q.g", "p.w, r.u"}},
        {"r RIGHT JOIN q ON r.qk = q.id", {"r.u, q.t", "q.g, r.u", "q.pk"}},
    };
    std::vector<TDistinctCase> cases;
    for (const TShape& shape : shapes)
        for (const char* columns : shape.Columns)
            cases.push_back({std::string("SELECT DISTINCT ") + columns + " FROM " + shape.From, ""});
    cases.push_back({"SELECT DISTINCT q.pk, p.w FROM p LEFT JOIN q ON q.pk = p.k ORDER BY q.pk DESC, p.w", ""});
    const std::vector<std::vector<std::string>> theirs = SqliteDistinctAnswers(both.Script, cases);
    if (::testing::Test::HasFatalFailure()) return;
    {
        SCOPED_TRACE("MEMORY");
        ExpectDistinctRows([](const std::string& Sql) { return OurRows(Sql); }, cases, theirs);
        ExpectDistinctRows(PreparedRows(u"MEMORY"), cases, theirs);
    }
    SCOPED_TRACE("disk file");
    TDiskCopy copy("distinctjoined", both.Script);
    ExpectDistinctRows(OnDisk, cases, theirs);
    ExpectDistinctRows(PreparedRows(u"distinctdisk"), cases, theirs);
}

// LEFT chains under DISTINCT: the first join's rows are made distinct over
// the columns the rest of the chain needs, and the next LEFT join reads that
// result as stored, its inner rows looked up in memory by key. Against
// sqlite3: NULL keys on both sides, keys meeting no row, an ON filter that
// drops some or all inner rows, an empty last or middle table, a last table
// with and without an index on its key, four tables, ORDER BY and WHERE, on
// MEMORY and on a disk file (fresh, prepared, and with changes not yet
// committed).
TEST(DistinctRows, LeftChainsGoAsInSqlite) {
    TMemoryEngine engine;
    TSharedSetup both;
    both("CREATE TABLE i (id INTEGER, ord INTEGER, grp INTEGER)");
    both("CREATE TABLE o (id INTEGER, cust INTEGER, st VARCHAR(1))");
    both("CREATE TABLE c (id INTEGER, region INTEGER, name VARCHAR(6))");
    both("CREATE TABLE d (id INTEGER, region INTEGER)");
    both("CREATE TABLE r (id INTEGER, w INTEGER)");
    both("CREATE TABLE e (id INTEGER, v INTEGER)");
    both("CREATE INDEX o_id ON o (id)");
    both("CREATE INDEX c_id ON c (id)");
    both("CREATE INDEX i_ord ON i (ord)");
    const auto num = [](bool Null, int Value) { return Null ? std::string("NULL") : std::to_string(Value); };
    std::string values;
    for (int k = 1; k <= 600; ++k) {
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(k) + ", " +
                  num(k % 23 == 0, (k * 7) % 170 + 1) + ", " + num(k % 31 == 0, k % 9) + ")";
        if (k % 200 == 0) {
            both("INSERT INTO i VALUES " + values);
            values.clear();
        }
    }
    const char* const states[] = {"'F'", "'O'", "'P'", "NULL"};
    for (int k = 1; k <= 150; ++k)
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(k) + ", " +
                  num(k % 13 == 0, (k * 11) % 45 + 1) + ", " + states[k % 7 % 4] + ")";
    both("INSERT INTO o VALUES " + values);
    values.clear();
    for (int k = 1; k <= 40; ++k) {
        const std::string row = std::to_string(k) + ", " + num(k % 7 == 0, k % 5);
        both("INSERT INTO c VALUES (" + row + ", 'n" + std::to_string(k % 6) + "')");
        both("INSERT INTO d VALUES (" + row + ")");
    }
    for (int k = 0; k <= 3; ++k) both("INSERT INTO r VALUES (" + std::to_string(k) + ", " + std::to_string(k * 10) + ")");
    const std::string chain = "i LEFT JOIN o ON o.id = i.ord AND o.st = 'F' LEFT JOIN c ON c.id = o.cust";
    struct TShape {
        std::string From;
        std::vector<const char*> Columns;
    };
    const std::vector<TShape> shapes = {
        {chain, {"i.grp, c.region", "c.region", "i.grp, c.region, o.st", "c.name, i.grp", "c.id"}},
        {"i LEFT JOIN o ON o.id = i.ord AND o.st = 'Z' LEFT JOIN c ON c.id = o.cust", {"i.grp, c.region"}},
        {"i LEFT JOIN o ON o.id = i.ord LEFT JOIN c ON c.id = o.cust AND c.region > 1", {"i.grp, c.region", "o.st, c.id"}},
        {"i LEFT JOIN o ON o.id = i.ord AND o.st = 'P' LEFT JOIN d ON d.id = o.cust", {"i.grp, d.region", "d.region"}},
        {"i JOIN o ON o.id = i.ord LEFT JOIN c ON c.id = o.cust", {"i.grp, c.region"}},
        {"i LEFT JOIN o ON o.id = i.ord LEFT JOIN e ON e.id = o.cust", {"i.grp, e.v"}},
        {"i LEFT JOIN e ON e.id = i.ord LEFT JOIN c ON c.id = e.v", {"i.grp, c.region"}},
        {chain + " LEFT JOIN r ON r.id = c.region", {"i.grp, r.w", "r.w"}},
        {"o LEFT JOIN c ON c.id = o.cust LEFT JOIN i ON i.ord = o.id", {"c.region, i.grp"}},
        {"i LEFT JOIN o ON o.id = i.ord LEFT JOIN c ON c.id = o.cust AND i.grp < 4", {"i.grp, c.region"}},
    };
    std::vector<TDistinctCase> cases;
    for (const TShape& shape : shapes)
        for (const char* columns : shape.Columns)
            cases.push_back({std::string("SELECT DISTINCT ") + columns + " FROM " + shape.From, ""});
    cases.push_back({"SELECT DISTINCT c.region, i.grp FROM " + chain + " ORDER BY c.region DESC, i.grp", ""});
    for (const char* where : {" WHERE i.id > 300", " WHERE c.region > 1", " WHERE c.region IS NULL", " WHERE o.cust < 20"})
        cases.push_back({"SELECT DISTINCT i.grp, c.region FROM " + chain + where, ""});
    const std::vector<std::vector<std::string>> theirs = SqliteDistinctAnswers(both.Script, cases);
    if (::testing::Test::HasFatalFailure()) return;
    // The first join's result, made distinct, is read as stored by the LEFT
    // join after it (its last table looked up in memory), not sorted by the
    // key for a merge: no index is made on it, also where the last table has
    // no index on its key.
    const auto ExpectNoResultIndexMade = [&](const std::function<std::vector<std::string>(const std::string&)>& Rows) {
        for (const std::string& sql : std::vector<std::string>{
                 "SELECT DISTINCT i.grp, d.region FROM i LEFT JOIN o ON o.id = i.ord AND o.st = 'P' LEFT JOIN d ON d.id = o.cust",
              "SELECT DISTINCT i.grp, e.v FROM i LEFT JOIN o ON o.id = i.ord LEFT JOIN e ON e.id = o.cust",
              "SELECT DISTINCT r.w FROM " + chain + " LEFT JOIN r ON r.id = c.region"}) {
            const std::uint64_t before = TCVXAO::ResultIndexesMade;
            (void)Rows(sql);
            EXPECT_EQ(TCVXAO::ResultIndexesMade - before, 0u) << sql;
        }
    };
    {
        SCOPED_TRACE("MEMORY");
        ExpectDistinctRows([](const std::string& Sql) { return OurRows(Sql); }, cases, theirs);
        ExpectDistinctRows(PreparedRows(u"MEMORY"), cases, theirs);
        ExpectNoResultIndexMade([](const std::string& Sql) { return OurRows(Sql); });
    }
    SCOPED_TRACE("disk file");
    TDiskCopy copy("distinctleftchains", both.Script);
    ExpectDistinctRows(OnDisk, cases, theirs);
    ExpectDistinctRows(PreparedRows(u"distinctdisk"), cases, theirs);
    ExpectNoResultIndexMade(OnDisk);

    // Changes not committed yet: a new region, orders turned 'F', a region
    // gone, a new group.
    const std::string change = "INSERT INTO c VALUES (41, 9, 'n9'), (42, NULL, NULL);\n"
                               "UPDATE o SET st = 'F', cust = 41 WHERE id BETWEEN 60 AND 75;\n"
                               "DELETE FROM c WHERE region = 2;\n"
                               "INSERT INTO i VALUES (601, 20, 50), (602, 30, 51), (603, NULL, 52);\n";
    const std::vector<TDistinctCase> after(cases.begin(), cases.begin() + 5);
    const std::vector<std::vector<std::string>> theirsAfter = SqliteDistinctAnswers(both.Script + change, after);
    if (::testing::Test::HasFatalFailure()) return;
    copy.Disk.StartTransaction();
    for (const std::string& line : Lines(change)) Exec(line.substr(0, line.size() - 1), u"distinctdisk");
    ExpectDistinctRows(OnDisk, after, theirsAfter);
    copy.Disk.Rollback();
    ExpectDistinctRows(OnDisk, after, {theirs.begin(), theirs.begin() + 5});
}

// Each distinct row is written to the result once, whichever way the rows are
// gathered: from an index's keys, from the stored records, or from a join
// (by whole-number keys, or by text keys beside the result's unique index).
TEST(DistinctRows, EachDistinctRowIsWrittenOnce) {
    TMemoryEngine engine;
    TSharedSetup both;
    both("CREATE TABLE a (id INTEGER, k INTEGER, v INTEGER, s VARCHAR(4))");
    both("CREATE INDEX a_k ON a (k)");
    both("CREATE TABLE b (id INTEGER, ak INTEGER, t VARCHAR(4))");
    std::string values;
    for (int i = 1; i <= 400; ++i) {
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(i) + ", " + std::to_string(i % 37) +
                  ", " + std::to_string(i % 5) + ", 's" + std::to_string(i % 3) + "')";
        if (i % 100 == 0) {
            both("INSERT INTO a VALUES " + values);
            values.clear();
        }
    }
    for (int i = 1; i <= 100; ++i)
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(i) + ", " + std::to_string(i % 41) +
                  ", 't" + std::to_string(i % 4) + "')";
    both("INSERT INTO b VALUES " + values);
    for (const char* sql : {"SELECT DISTINCT k FROM a", "SELECT DISTINCT v, k FROM a",
                            "SELECT DISTINCT a.v, b.id FROM a JOIN b ON b.ak = a.k",
                            "SELECT DISTINCT a.s, b.t FROM a JOIN b ON b.ak = a.k"}) {
        const std::uint64_t before = TCVXAO::ResultRowsWritten;
        const std::size_t rows = OurRows(sql).size();
        EXPECT_GT(rows, 4u) << sql;
        EXPECT_EQ(TCVXAO::ResultRowsWritten - before, rows) << sql;
    }
}

// DISTINCT over DOUBLE columns is decided by the values' keys alone, the
// result's unique index never asked: 0.0 beside -0.0 (the first one met
// shown), NULLs, many values and few, beside a whole-number column, with a
// WHERE, over a join, with TOP and ORDER BY, on MEMORY and on a disk file.
// Against sqlite3, and the rows in the order of the general way's (a
// computed column, which the index decides: the first row of each value).
TEST(DistinctRows, DoublesAreDecidedByTheirKeysAlone) {
    TMemoryEngine engine;
    TSharedSetup both;
    both("CREATE TABLE p (id INTEGER, g SMALLINT, d FLOAT, e FLOAT)");
    both("CREATE TABLE q (id INTEGER, pg SMALLINT, f FLOAT)");
    std::string values;
    for (int i = 1; i <= 1200; ++i) {
        // d: many values (most of them twice or three times); e: few, with
        // 0.0 and -0.0 in both orders of arrival.
        const std::string d = i % 11 == 0 ? "NULL" : std::to_string((i * 7919) % 500 - 250) + ".25";
        const char* const few[] = {"-0.0", "0.0", "2.5", "NULL", "0.0", "-0.0", "-7.125"};
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(i) + ", " +
                  std::to_string(i % 9) + ", " + d + ", " + few[(i / 3) % 7] + ")";
        if (i % 300 == 0) {
            both("INSERT INTO p VALUES " + values);
            values.clear();
        }
    }
    for (int i = 1; i <= 40; ++i)
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(i) + ", " + std::to_string(i % 9) +
                  ", " + (i % 4 == 0 ? std::string("-0.0") : std::to_string(i % 3) + ".75") + ")";
    both("INSERT INTO q VALUES " + values);
    const std::vector<TDistinctCase> cases = {
        {"SELECT DISTINCT d FROM p", ""},
        {"SELECT DISTINCT d FROM p WHERE g < 4", ""},
        {"SELECT DISTINCT e FROM p", ""},
        {"SELECT DISTINCT e, g FROM p WHERE id > 100", ""},
        {"SELECT DISTINCT g, e, d FROM p WHERE g = 3", ""},
        {"SELECT DISTINCT p.e, q.f FROM p JOIN q ON q.pg = p.g WHERE p.id < 200", ""},
        {"SELECT DISTINCT d FROM p WHERE g > 2 ORDER BY d", ""},
        {"SELECT DISTINCT TOP 5 e FROM p ORDER BY e DESC", "SELECT DISTINCT e FROM p ORDER BY e DESC LIMIT 5"},
    };
    const std::vector<std::vector<std::string>> theirs = SqliteDistinctAnswers(both.Script, cases);
    if (::testing::Test::HasFatalFailure()) return;
    TDiskCopy disk("distinctdoubles", both.Script);
    for (const char16_t* database : {u"MEMORY", u"distinctdisk"}) {
        const auto rows = [database](const std::string& Sql) { return OurRows(Sql, database); };
        ExpectDistinctRows(rows, cases, theirs);
        for (const char* sql : {"SELECT DISTINCT d FROM p WHERE g < 4", "SELECT DISTINCT e FROM p",
                                "SELECT DISTINCT e, g FROM p WHERE id > 100"}) {
            const std::uint64_t before = TCVXAO::DistinctIndexChecks;
            const std::vector<std::string> ours = rows(sql);
            EXPECT_EQ(TCVXAO::DistinctIndexChecks, before) << sql;
            // The general way's rows: the same columns, each times 1 (-0.0 stays -0.0).
            std::string general = sql;
            for (const auto& [column, computed] : {std::pair<std::string, std::string>{"DISTINCT d", "DISTINCT d * 1"},
                                                   {"DISTINCT e", "DISTINCT e * 1"}}) {
                const std::size_t at = general.find(column);
                if (at != std::string::npos) general.replace(at, column.size(), computed);
            }
            ASSERT_NE(general, sql);
            EXPECT_EQ(ours, rows(general)) << sql;
        }
    }
}

// DISTINCT over single-byte texts of one table (beside whole numbers):
// texts that differ only in case, by a trailing blank or an accent stay
// apart, NULLs are one value, a text filling its column counts whole. The
// keys decide alone (the result's unique index is never asked), with
// sqlite3's rows and the rows the index gives, on MEMORY and on a disk file.
TEST(DistinctRows, TextsOfOneTableAreDecidedByTheirKeysAlone) {
    TMemoryEngine engine;
    TSharedSetup both;
    both("CREATE TABLE t (id INTEGER, s VARCHAR(10), k SMALLINT)");
    static const char* const texts[] = {"'ab'", "'Ab'", "'ab '", "'AB'", "NULL", "'\xc3\xa9t\xc3\xa9'", "'ete'",
                                        "'abcdefghij'", "'a b'", "'zz'", "NULL", "'Zz'"};
    std::string values;
    for (int i = 1; i <= 900; ++i) {
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(i) + ", " +
                  texts[(i * 7) % std::size(texts)] + ", " + (i % 13 == 0 ? std::string("NULL") : std::to_string(i % 5)) + ")";
        if (i % 300 == 0) {
            both("INSERT INTO t VALUES " + values);
            values.clear();
        }
    }
    const std::vector<TDistinctCase> cases = {
        {"SELECT DISTINCT s FROM t", ""},
        {"SELECT DISTINCT s, k FROM t", ""},
        {"SELECT DISTINCT k, s FROM t WHERE id > 100", ""},
        {"SELECT DISTINCT s FROM t WHERE k = 2 OR k IS NULL", ""},
    };
    const std::vector<std::vector<std::string>> theirs = SqliteDistinctAnswers(both.Script, cases);
    if (::testing::Test::HasFatalFailure()) return;
    TDiskCopy disk("distincttexts", both.Script);
    for (const char16_t* database : {u"MEMORY", u"distinctdisk"}) {
        const auto rows = [database](const std::string& Sql) { return OurRows(Sql, database); };
        ExpectDistinctRows(rows, cases, theirs);
        for (const TDistinctCase& c : cases) {
            const std::uint64_t before = TCVXAO::DistinctIndexChecks;
            std::vector<std::string> ours = rows(c.Ours);
            EXPECT_EQ(TCVXAO::DistinctIndexChecks, before) << c.Ours;
            // The index's way: a computed column beside the texts keeps the index.
            std::string general = c.Ours;
            general.replace(general.find(" FROM t"), 7, ", 1 + 0 FROM t");
            std::vector<std::string> indexed = rows(general);
            for (std::string& row : indexed) row = row.substr(0, row.rfind('|'));
            std::sort(ours.begin(), ours.end());
            std::sort(indexed.begin(), indexed.end());
            EXPECT_EQ(ours, indexed) << c.Ours;
        }
    }
}

// DISTINCT of SUBSTRINGs of single-byte texts of one table (texts differing
// in case or by a trailing blank, accented characters of one byte, NULLs,
// cuts past a text's end, which are NULL in this dialect, starts below 1
// and negative lengths) is cut from a disk file's stored records in one
// pass: the rows, and their order, of the row by row way (the same query
// with a WHERE that keeps every row), and sqlite3's rows where its SUBSTR
// cuts alike; also with changes of the open transaction. A WHERE, a start
// that is not a constant and a column beside the cuts keep the row by row way.
TEST(DistinctRows, CutTextsOfOneTableComeFromOnePass) {
    TMemoryEngine engine;
    TSharedSetup both;
    both("CREATE TABLE t (id INTEGER, s VARCHAR(10), u VARCHAR(12), k INTEGER)");
    static const char* const texts[] = {"'abcdef'", "'Abcdef'", "'ab '", "'ab'", "NULL", "'\xc3\xa9t\xc3\xa9s'",
                                        "'\xc3\xa9tA'", "'abcdefghij'", "'a'", "'zz yy'", "'\xc3\xbf\xc3\xbf\xc3\xbf'"};
    std::string values;
    for (int i = 1; i <= 1200; ++i) {
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(i) + ", " +
                  texts[(i * 7) % std::size(texts)] + ", " + texts[(i * 5 + i / 13) % std::size(texts)] + ", " +
                  std::to_string(i % 5) + ")";
        if (i % 400 == 0) {
            both("INSERT INTO t VALUES " + values);
            values.clear();
        }
    }
    TDiskCopy disk("distinctcuts", both.Script);
    std::mt19937 r(EnvNumber("SQL_RANDOM_SEED", 20261216));
    const auto pick = [&](int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(r); };
    std::vector<TDistinctCase> oracle;
    // Each query and whether the pass takes it (a negative number is a
    // negation, not a constant: the row by row way works it out).
    std::vector<std::pair<std::string, bool>> passed;
    for (int k = 0; k < 24; ++k) {
        std::string ours, theirs;
        bool sqliteCutsAlike = true, constants = true;
        for (int c = 0, columns = 1 + pick(0, 2); c < columns; ++c) {
            const int start = pick(-1, 11), length = pick(-2, 11);
            const std::string column = pick(0, 1) ? "s" : "u";
            const std::string cut = "SUBSTRING(" + column + ", " + std::to_string(start) + ", " + std::to_string(length) + ")";
            ours += (c ? ", " : "") + cut;
            // sqlite3 counts starts below 1 and negative lengths otherwise, and an empty cut is no NULL there.
            sqliteCutsAlike = sqliteCutsAlike && start >= 1 && length >= 0;
            constants = constants && start >= 0 && length >= 0;
            theirs += (c ? ", " : "") + std::string("NULLIF(SUBSTR(") + column + ", " + std::to_string(start) + ", " +
                      std::to_string(length) + "), '')";
        }
        passed.push_back({"SELECT DISTINCT " + ours + " FROM t", constants});
        if (sqliteCutsAlike) oracle.push_back({passed.back().first, "SELECT DISTINCT " + theirs + " FROM t"});
    }
    const std::vector<std::vector<std::string>> theirs = SqliteDistinctAnswers(both.Script, oracle);
    if (::testing::Test::HasFatalFailure()) return;
    ExpectDistinctRows(OnDisk, oracle, theirs);
    const auto expectPass = [&](const std::string& Sql, bool Pass) {
        SCOPED_TRACE(Sql);
        const std::uint64_t passes = TCVXAO::ResultsFromStoredRecords;
        std::vector<std::string> rows;
        EXPECT_NO_THROW(rows = OnDisk(Sql));
        EXPECT_EQ(TCVXAO::ResultsFromStoredRecords - passes, Pass ? 1u : 0u);
        if (Sql.find(" WHERE ") != std::string::npos) return;
        EXPECT_EQ(rows, OnDisk(Sql + " WHERE id > -1"));
        EXPECT_EQ(TCVXAO::ResultsFromStoredRecords - passes, Pass ? 1u : 0u);
    };
    for (const auto& [sql, pass] : passed) expectPass(sql, pass);
    for (const char* sql : {"SELECT DISTINCT SUBSTRING(s, 1, 2) FROM t WHERE k = 3",
                            "SELECT DISTINCT SUBSTRING(s, k, 2) FROM t", "SELECT DISTINCT SUBSTRING(s, 1, 2), k FROM t",
                            "SELECT DISTINCT SUBSTRING(s, 2) FROM t"})
        expectPass(sql, false);
    disk.Disk.StartTransaction();
    Exec("DELETE FROM t WHERE id - id / 3 * 3 = 1", u"distinctdisk");
    Exec("UPDATE t SET s = 'ZZtop', u = NULL WHERE id - id / 7 * 7 = 2", u"distinctdisk");
    Exec("INSERT INTO t (id, s, u) VALUES (5001, 'QQQQQQQQQQ', 'q'), (5002, NULL, 'ab')", u"distinctdisk");
    for (std::size_t k = 0; k < passed.size(); k += 3) expectPass(passed[k].first, passed[k].second);
    disk.Disk.Rollback();
}

// A prepared DISTINCT over a LEFT chain run again and again with a parameter
// that changes which rows and how many distinct ones there are: each run
// starts from an empty key set (the last run's kept room, not its keys), on
// MEMORY and on a disk file. The query keeps that room between runs and lets
// go of it when it goes.
TEST(DistinctRows, PreparedRunsForgetTheKeysOfTheRunBefore) {
    TMemoryEngine engine;
    TSharedSetup both;
    both("CREATE TABLE i (id INTEGER, ord INTEGER, grp INTEGER, tag VARCHAR(3))");
    both("CREATE TABLE o (id INTEGER, cust INTEGER, st VARCHAR(1))");
    both("CREATE TABLE c (id INTEGER, region INTEGER, name VARCHAR(6))");
    both("CREATE INDEX o_id ON o (id)");
    both("CREATE INDEX c_id ON c (id)");
    std::string values;
    for (int k = 1; k <= 3000; ++k) {
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(k) + ", " +
                  (k % 17 == 0 ? std::string("NULL") : std::to_string((k * 7) % 700 + 1)) + ", " +
                  std::to_string(k % 97) + ", '" + (k % 3 ? "a" : "A") + std::to_string(k % 11) + "')";
        if (k % 500 == 0) {
            both("INSERT INTO i VALUES " + values);
            values.clear();
        }
    }
    for (int k = 1; k <= 700; ++k)
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(k) + ", " +
                  std::to_string((k * 13) % 300 + 1) + ", '" + "FOP"[k % 3] + "')";
    both("INSERT INTO o VALUES " + values);
    values.clear();
    for (int k = 1; k <= 300; ++k)
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(k) + ", " +
                  (k % 9 == 0 ? std::string("NULL") : std::to_string(k % 10)) + ", 'n" + std::to_string(k % 6) + "')";
    both("INSERT INTO c VALUES " + values);
    const std::string from = " FROM i LEFT JOIN o ON o.id = i.ord AND o.st = 'F' LEFT JOIN c ON c.id = o.cust";
    // Whole-number columns (keys of numbers), texts (keys of bytes), and
    // the first join's own key columns (nearly every row distinct).
    const std::vector<std::string> columns = {"i.grp, c.region", "i.tag, c.name", "i.id, o.cust, c.region"};
    const std::vector<int> bounds = {0, 2990, 1500, 3000, 0, 10, 2000};
    std::vector<TDistinctCase> cases;
    for (const std::string& column : columns)
        for (const int bound : bounds)
            cases.push_back({"SELECT DISTINCT " + column + from + " WHERE i.id > " + std::to_string(bound), ""});
    const std::vector<std::vector<std::string>> theirs = SqliteDistinctAnswers(both.Script, cases);
    if (::testing::Test::HasFatalFailure()) return;
    const auto expectRuns = [&](const char16_t* Database) {
        const std::size_t before = TCVXTablePool::KeySetRoomOfAllPools();
        {
            std::vector<std::unique_ptr<TCVXQuery>> queries;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                auto& q = *queries.emplace_back(std::make_unique<TCVXQuery>());
                q.SetDatabaseName(Database);
                q.SetSQL(rtl::Utf8ToUtf16("SELECT DISTINCT " + columns[c] + from + " WHERE i.id > :k"));
                q.Prepare();
            }
            // The queries by turns, so that each run finds its own query's
            // room from the run before.
            for (std::size_t b = 0; b < bounds.size(); ++b)
                for (std::size_t c = 0; c < columns.size(); ++c) {
                    TCVXQuery& q = *queries[c];
                    q.ParamByName(u"k").SetAsLargeInt(bounds[b]);
                    q.Open();
                    std::vector<std::string> ours = RowsOf(q), expected = theirs[c * bounds.size() + b];
                    q.Close();
                    for (auto* rows : {&ours, &expected}) {
                        for (std::string& row : *rows) row = NormalizedDistinctRow(row);
                        std::sort(rows->begin(), rows->end());
                    }
                    EXPECT_EQ(ours, expected) << columns[c] << " over " << bounds[b];
                }
            EXPECT_GT(TCVXTablePool::KeySetRoomOfAllPools(), before);
        }
        EXPECT_EQ(TCVXTablePool::KeySetRoomOfAllPools(), before);
    };
    {
        SCOPED_TRACE("MEMORY");
        expectRuns(u"MEMORY");
    }
    SCOPED_TRACE("disk file");
    TDiskCopy copy("distinctpreparedruns", both.Script);
    expectRuns(u"distinctdisk");
}

}  // namespace
}  // namespace dbengine
