// TOP n with an ORDER BY an index begins with, and MIN or MAX of an indexed
// column under a WHERE, read the first rows of the index's order and stop;
// COUNT(DISTINCT c) walks an index on c and counts the changes of value.
// Generated queries against sqlite3 (ascending and descending indexes, an
// index read backwards, a two-column index with the ORDER BY's later columns
// sorted apart, NULLs, runs of equal keys, TOP 0, 1, n, n with a first row
// and more than the rows there are, an empty table, filters an index range
// serves and filters judged row by row); then the records read, which show
// the early stop and the walk that gives way to a full pass when its filter
// rejects most rows.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/disk/CVXDiskRecords.h"
#include "dbengine/disk/CVXDiskTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXIndexOrder.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

std::string IndexOrderValue(bool Null, long long Value) { return Null ? std::string("NULL") : std::to_string(Value); }

// t: id unique, a (index, NULLs, runs of equal keys), b (descending index),
// g and k (one index on both), f (no index, never NULL), d (FLOAT, no index);
// e: the same columns and indexes, no rows.
void FillIndexOrderTables(TSharedSetup& Both, int Rows) {
    for (const char* table : {"t", "e"}) {
        const std::string n = table;
        Both("CREATE TABLE " + n + " (id INTEGER, a INTEGER, b INTEGER, g INTEGER, k INTEGER, f INTEGER, d FLOAT)");
        Both("CREATE UNIQUE INDEX " + n + "_id ON " + n + " (id)");
        Both("CREATE INDEX " + n + "_a ON " + n + " (a)");
        Both("CREATE INDEX " + n + "_b ON " + n + " (b DESC)");
        Both("CREATE INDEX " + n + "_gk ON " + n + " (g, k)");
    }
    std::string values;
    for (int i = 1; i <= Rows; ++i) {
        // Ids out of insertion order, so that neither index order is the stored one.
        const int id = (i * 7919) % 10007;
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(id) + ", " +
                  IndexOrderValue(i % 7 == 0, (i * 37) % 23 - 5) + ", " + IndexOrderValue(i % 11 == 0, (i * 5) % 13) + ", " +
                  IndexOrderValue(i % 13 == 0, i % 4) + ", " + IndexOrderValue(i % 5 == 0, (i * 17) % 29 - 9) + ", " +
                  std::to_string(i % 10) + ", " + std::to_string((i * 31) % 40) + ".25)";
        if (i % 200 == 0 || i == Rows) {
            Both("INSERT INTO t VALUES " + values);
            values.clear();
        }
    }
}

TEST(IndexOrder, TopAndExtremesReadInIndexOrderGiveSqlitesRows) {
    TMemoryEngine engine;
    TSharedSetup both;
    FillIndexOrderTables(both, 600);
    std::vector<TOracleQuery> queries;
    const char* const orders[] = {"a",      "a DESC",       "b",      "b DESC",           "g, k",
                                  "g DESC, k DESC", "g, k DESC", "g DESC", "f",           "d DESC"};
    const char* const filters[] = {"",          " WHERE f = 3",       " WHERE f > 7",  " WHERE d > 30",
                                   " WHERE a > 4", " WHERE g = 2",    " WHERE f = 3 AND k > 0",
                                   " WHERE a IN (1, 5)", " WHERE b = 4 OR f = 1", " WHERE f = 99"};
    std::mt19937 r(44);
    for (const char* table : {"t", "e"}) {
        const bool empty = std::string(table) == "e";
        for (const char* order : orders) {
            for (const char* where : filters) {
                // Every shape over the rows, a few over no rows.
                if (empty && r() % 4 != 0) continue;
                const int n = std::vector<int>{0, 1, 7, 40, 1000}[r() % 5];
                const int first = r() % 3 == 0 ? 1 + static_cast<int>(r() % 12) : 0;
                const std::string rest = std::string(" id, a, b, g, k FROM ") + table + where + " ORDER BY " + order + ", id";
                const std::string top = "SELECT TOP " + std::to_string(n) + (first ? ", " + std::to_string(first) : "");
                std::string limit = " LIMIT " + std::to_string(n);
                if (first) limit += " OFFSET " + std::to_string(first - 1);
                queries.push_back({top + rest, "SELECT" + rest + limit});
            }
        }
        const std::string t = table;
        for (const char* where : filters) {
            queries.push_back({"SELECT MIN(id), MAX(id) FROM " + t + where, ""});
            queries.push_back({"SELECT MIN(a), MAX(a) FROM " + t + where, ""});
            queries.push_back({"SELECT MIN(b), MAX(b) FROM " + t + where, ""});
            queries.push_back({"SELECT MAX(k), MIN(k) FROM " + t + where, ""});
            queries.push_back({"SELECT MIN(a), MAX(b), MIN(id) FROM " + t + where, ""});
        }
        // Counted along an index: ascending, descending, the first of two
        // columns (NULLs count for nothing); with a filter, or beside another
        // aggregate, the values are gathered as before.
        for (const char* select : {"COUNT(DISTINCT a)", "COUNT(DISTINCT b)", "COUNT(DISTINCT g), COUNT(DISTINCT id)",
                                   "COUNT(DISTINCT k)", "COUNT(DISTINCT a), COUNT(*)", "COUNT(DISTINCT a), MIN(a)"})
            for (const char* where : {"", " WHERE f = 3"})
                queries.push_back({std::string("SELECT ") + select + " FROM " + t + where, ""});
        // The later column of a two-column index, under an equality on the first.
        for (const char* where : {" WHERE g = 1", " WHERE g = 3 AND f > 4", " WHERE g = 9", " WHERE g IS NULL",
                                  " WHERE g = 2 AND k > 3", " WHERE g >= 2"})
            queries.push_back({"SELECT MIN(k), MAX(k) FROM " + t + where, ""});
    }
    ExpectSqlitesRows(both.Script, queries, TOracleOrder::AsGiven);
}

// TOP n ... ORDER BY a text column an index orders as the pass compares
// texts walks that index: where no two rows can tie on every sort column
// (a unique index on the text, or on a later sort column), the index keeps
// case as the ORDER BY does, and, where its keys cut the texts, on to the
// end of the run of the last row wanted (texts whose kept bytes agree on
// their first weights), whose full texts are then sorted. Any other text
// order is the pass's. x: s unique, its keys cut (20 bytes of 30); u
// non-unique with runs; d descending; c keeping case, with texts whose kept
// bytes order them otherwise than in full, accents and the ligatures; n an
// index without case; id unique. y holds the same rows without an index, z
// none. Against y always; against sqlite3 where the texts are lower-case
// letters, digits, blanks and dashes. Then the records a walk reads.
TEST(IndexOrder, TopByATextColumnGivesTheRowsOfTheTwinAndOfSqlite) {
    TMemoryEngine engine;
    TSharedSetup both;
    for (const char* table : {"x", "y", "z"}) {
        const std::string t = table;
        both("CREATE TABLE " + t +
             " (id INTEGER, s VARCHAR(30), u VARCHAR(30), d VARCHAR(30), c VARCHAR(30), n VARCHAR(30), f INTEGER)");
        if (t == "y") continue;
        both("CREATE UNIQUE INDEX " + t + "_id ON " + t + " (id)");
        both("CREATE UNIQUE INDEX " + t + "_s ON " + t + " (s)");
        both("CREATE INDEX " + t + "_u ON " + t + " (u)");
        both("CREATE INDEX " + t + "_d ON " + t + " (d DESC)");
        both("CREATE INDEX " + t + "_c ON " + t + " (c)");
        Exec("CREATE INDEX " + t + "_n ON " + t + " (n NOCASE)");
    }
    const char* const mixed[] = {"Zulu-prefix-twenty-ba", "zulu-prefix-twenty-bz", "abcdefghijklmnopqrstz",
                                 "ABCDEFGHIJKLMNOPQRSTa", "\xc5\x93" "a", "\xc5\x92" "b", "\xc3\x89lan", "elan", "", "Mz",
                                 "m", "abcdefghijklmnopqrst"};
    const char* const words[] = {"u-1", "u-2", "u-9 x", "zz", "a-prefix-of-20-bytes-b", "a-prefix-of-20-bytes-a",
                                 "a-prefix-of-20-bytes"};
    std::mt19937 g(2718);
    std::string rows;
    for (int i = 1; i <= 400; ++i) {
        const int id = (i * 7919) % 10007;
        const std::string s = i == 9 ? "NULL"
                              : i % 3 == 0 ? "'a-prefix-of-20-bytes-" + std::to_string((i * 13) % 997) + "'"
                                           : "'s" + std::to_string((i * 37) % 1000) + "'";
        const std::string u = i % 11 == 0 ? "NULL" : "'" + std::string(words[g() % 7]) + "'";
        const std::string d = i % 4 == 0 ? "NULL" : "'d" + std::to_string(g() % 30) + "'";
        const std::string c = i % 9 == 0 ? "NULL" : "'" + std::string(mixed[g() % 12]) + "'";
        const std::string n = "'" + std::string(g() % 2 ? "Kilo" : "kilo") + std::to_string(g() % 5) + "'";
        rows += (rows.empty() ? "(" : ", (") + std::to_string(id) + ", " + s + ", " + u + ", " + d + ", " + c + ", " +
                n + ", " + std::to_string(g() % 10) + ")";
    }
    both("INSERT INTO x VALUES " + rows);
    both("INSERT INTO y SELECT * FROM x");
    std::vector<TOracleQuery> queries;
    std::vector<std::string> twinOnly;
    const auto top = [&](int N, int First, const std::string& Rest, bool Sqlite) {
        const std::string ours = "SELECT TOP " + std::to_string(N) + (First ? ", " + std::to_string(First) : "") + Rest;
        if (!Sqlite) {
            twinOnly.push_back(ours);
            return;
        }
        queries.push_back({ours, "SELECT" + Rest.substr(0) + " LIMIT " + std::to_string(N) +
                                     (First ? " OFFSET " + std::to_string(First - 1) : "")});
    };
    for (const char* order : {"s", "s DESC", "u, id", "u DESC, id DESC", "u DESC, id", "d, id", "d DESC, id DESC",
                              "s, u", "u, s DESC", "u", "d DESC"})
        for (const char* where : {"", " WHERE f = 3", " WHERE s > 'm'"})
            for (const int n : {1, 5, 40, 1000})
                for (const char* table : {"x", "z"}) {
                    if (std::string(table) == "z" && (n != 5 || *where)) continue;
                    const std::string rest = std::string(" id, s, u, d FROM ") + table + where + " ORDER BY " + order;
                    // Ties the ORDER BY leaves unsettled come in an unspecified order: y only.
                    const bool settled = std::string(order) != "u" && std::string(order) != "d DESC";
                    top(n, n == 5 ? 3 : 0, rest, settled);
                    if (!settled) top(n, 0, rest, false);
                }
    for (const char* order : {"c, id", "c DESC, id", "c DESC, id DESC", "n, id", "n DESC, id", "c, n, id"})
        for (const int n : {1, 5, 40, 1000}) top(n, 0, std::string(" id, c, n FROM x ORDER BY ") + order, false);
    // Ties unsettled: the texts alone.
    for (const char* order : {"c", "c DESC", "n", "u", "s"})
        for (const int n : {1, 5, 60, 1000})
            top(n, 0, std::string(" ") + order[0] + " FROM x ORDER BY " + order, false);
    ExpectSqlitesRows(both.Script, queries, TOracleOrder::AsGiven);
    for (const TOracleQuery& q : queries) twinOnly.push_back(q.Ours);
    for (const std::string& sql : twinOnly) {
        std::string twin = sql;
        const std::size_t at = twin.find(" FROM x");
        if (at == std::string::npos) continue;
        twin[at + 6] = 'y';
        EXPECT_EQ(OurRows(sql), OurRows(twin)) << sql;
    }
    // The row wanted first by the index's cut keys is not the first in full:
    // the walk reads on through its run.
    Exec("CREATE TABLE k (id INTEGER, c VARCHAR(30))");
    Exec("CREATE UNIQUE INDEX k_id ON k (id)");
    Exec("CREATE INDEX k_c ON k (c)");
    Exec("INSERT INTO k VALUES (1, 'abcdefghijklmnopqrstz'), (2, 'ABCDEFGHIJKLMNOPQRSTa'), (3, 'm'), "
         "(4, 'zulu-prefix-twenty-bz'), (5, 'Zulu-prefix-twenty-ba')");
    EXPECT_EQ(OurRows("SELECT TOP 1 id, c FROM k ORDER BY c, id"),
              std::vector<std::string>{"2|ABCDEFGHIJKLMNOPQRSTa"});
    EXPECT_EQ(OurRows("SELECT TOP 1 id, c FROM k ORDER BY c DESC, id"),
              std::vector<std::string>{"4|zulu-prefix-twenty-bz"});
    // By the text alone the table used to read its index and give its cut
    // keys' order: the first row was 'abcdefghijklmnopqrstz'. Equal texts
    // stay in the index's order.
    Exec("INSERT INTO k VALUES (6, 'abcdefghijklmnopqrstz'), (7, 'ABCDEFGHIJKLMNOPQRSTa')");
    EXPECT_EQ(OurRows("SELECT TOP 1 id, c FROM k ORDER BY c"), std::vector<std::string>{"2|ABCDEFGHIJKLMNOPQRSTa"});
    EXPECT_EQ(OurRows("SELECT TOP 3 c FROM k ORDER BY c"),
              (std::vector<std::string>{"ABCDEFGHIJKLMNOPQRSTa", "ABCDEFGHIJKLMNOPQRSTa", "abcdefghijklmnopqrstz"}));
    EXPECT_EQ(OurRows("SELECT TOP 2, 2 c FROM k ORDER BY c"),
              (std::vector<std::string>{"ABCDEFGHIJKLMNOPQRSTa", "abcdefghijklmnopqrstz"}));
    // The walk reads the rows wanted and the run past them: the cut texts of s
    // share their first 20 bytes (a third of the rows), the others do not.
    TCVXTable table;
    table.SetDatabaseName(u"MEMORY");
    table.SetTableName(u"x");
    table.Open();
    const auto reads = [&](const std::string& Sql) {
        const std::int64_t before = sqltest::RecordReadsOf(table);
        OurRows(Sql);
        return sqltest::RecordReadsOf(table) - before;
    };
    // The pass reads every record (406 here).
    EXPECT_LE(reads("SELECT TOP 5 s FROM x ORDER BY s DESC"), 12);
    EXPECT_LE(reads("SELECT TOP 5 id, c FROM x ORDER BY c DESC, id"), 90);
    EXPECT_GE(reads("SELECT TOP 5 id, s FROM x ORDER BY s, id"), 133);
    EXPECT_LE(reads("SELECT TOP 5 id, s FROM x ORDER BY s, id"), 150);
    // By u alone the walk stops at the first row past the fifth (NULLs,
    // shorter than the cut), and reads on through the run of the 40th.
    EXPECT_LE(reads("SELECT TOP 5 u FROM x ORDER BY u"), 12);
    EXPECT_LE(reads("SELECT TOP 40 u FROM x ORDER BY u"), 260);
    // Ties unsettled, an index without case: the pass.
    EXPECT_GE(reads("SELECT TOP 5 u FROM x ORDER BY u DESC"), 400);
    EXPECT_GE(reads("SELECT TOP 5 id, n FROM x ORDER BY n, id"), 400);
    table.Close();
}

// On a disk file COUNT(DISTINCT c) reads c's stored bytes in one pass and
// counts the values in a bitmap of their span, or sorted when the span is
// wide (the ids), whether or not c has an index; MEMORY tables walk the
// index. Both give the same counts.
TEST(IndexOrder, CountDistinctOnADiskFileGivesTheCountsOfMemory) {
    TMemoryEngine engine;
    TSharedSetup both;
    FillIndexOrderTables(both, 600);
    vktest::TTempDir dir{"indexorder"};
    TCVXDatabase disk;
    disk.SetDatabaseName(u"notes");
    disk.SetDatabaseFileName((dir.Path() / "notes.cvx").u16string());
    disk.CreateDatabase();
    disk.Open();
    const auto onDisk = [](const std::string& Sql) {
        TCVXQuery q;
        q.SetDatabaseName(u"notes");
        q.SetSQL(rtl::Utf8ToUtf16(Sql));
        q.Open();
        std::string row;
        for (int f = 0; f < q.FieldCount(); ++f) row += (f ? "|" : "") + rtl::U8(q.Fields()[f].AsString());
        return row;
    };
    const auto run = [](const std::string& Line) {
        TCVXQuery q;
        q.SetDatabaseName(u"notes");
        q.SetSQL(rtl::Utf8ToUtf16(Line.substr(0, Line.size() - 1)));
        q.ExecSQL();
    };
    for (const std::string& line : Lines(both.Script))
        if (line.rfind("CREATE", 0) == 0) run(line);
    disk.StartTransaction();
    for (const std::string& line : Lines(both.Script))
        if (line.rfind("INSERT", 0) == 0) run(line);
    disk.Commit(true);
    // f and d have no index: f is counted from its stored bytes alone, d
    // (FLOAT) is left to the general grouping.
    for (const char* sql : {"SELECT COUNT(DISTINCT a) FROM t", "SELECT COUNT(DISTINCT id), COUNT(DISTINCT k) FROM t",
                            "SELECT COUNT(DISTINCT b) FROM t", "SELECT COUNT(DISTINCT g) FROM e",
                            "SELECT COUNT(DISTINCT f) FROM t", "SELECT COUNT(DISTINCT f), COUNT(DISTINCT a) FROM t",
                            "SELECT COUNT(DISTINCT f) FROM e", "SELECT COUNT(DISTINCT d), COUNT(DISTINCT f) FROM t"})
        EXPECT_EQ(onDisk(sql), OurRows(sql).front()) << sql;
}

// A disk database "extremes" beside MEMORY: every statement goes to both
// and to the script sqlite3 is given.
struct TDiskAndMemory {
    explicit TDiskAndMemory(const char* Name) : Dir{Name} {
        Disk.SetDatabaseName(u"extremes");
        Disk.SetDatabaseFileName((Dir.Path() / "extremes.cvx").u16string());
        Disk.CreateDatabase();
        Disk.Open();
    }
    void operator()(const std::string& Sql) {
        Exec(Sql, u"extremes");
        Both(Sql);
    }
    vktest::TTempDir Dir;
    TCVXDatabase Disk;
    TSharedSetup Both;
};

// m: id unique, a (index, NULLs, ties), b (descending index), s SMALLINT and
// w LARGEINT (indexed; s2 and w2 the same values without an index), g and k
// (one index on both), f (no index).
void FillExtremeTable(TDiskAndMemory& All, int Rows) {
    All("CREATE TABLE m (id INTEGER, a INTEGER, b INTEGER, s SMALLINT, w LARGEINT, s2 SMALLINT, w2 LARGEINT, "
        "g INTEGER, k INTEGER, f INTEGER)");
    All("CREATE UNIQUE INDEX m_id ON m (id)");
    All("CREATE INDEX m_a ON m (a)");
    All("CREATE INDEX m_b ON m (b DESC)");
    All("CREATE INDEX m_s ON m (s)");
    All("CREATE INDEX m_w ON m (w DESC)");
    All("CREATE INDEX m_gk ON m (g, k)");
    std::mt19937 r(7);
    const auto value = [&](int NullShare, int Span, int Low) {
        return r() % 100 < static_cast<unsigned>(NullShare) ? std::string("NULL")
                                                             : std::to_string(Low + static_cast<int>(r() % Span));
    };
    std::string values;
    for (int i = 1; i <= Rows; ++i) {
        const std::string s = value(20, 600, -300);
        const std::string w = r() % 5 == 0 ? "NULL" : std::to_string(static_cast<long long>(r() % 2000 - 1000) *
                                                                      4000000000LL);
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string((i * 7919) % 10007) + ", " +
                  value(30, 40, -20) + ", " + value(10, 50, 0) + ", " + s + ", " + w + ", " + s + ", " + w + ", " +
                  value(5, 4, 0) + ", " + value(10, 30, -10) + ", " + std::to_string(i % 10) + ")";
        if (i % 100 == 0 || i == Rows) {
            All("INSERT INTO m VALUES " + values);
            values.clear();
        }
    }
}

// MIN and MAX read from the ends of an index, kept prepared on a disk table
// and on MEMORY while the rows change under them: new extremes, NULLs
// only, extremes deleted or moved, every row gone; on the disk table also
// inside a transaction (the uncommitted rows count) and after its rollback.
// Every run gives sqlite3's answer after the same changes.
TEST(IndexOrder, PreparedExtremesFollowChangedRows) {
    TMemoryEngine engine;
    TDiskAndMemory all("extremes");
    FillExtremeTable(all, 300);
    const char* const queries[] = {
        "SELECT MIN(a), MAX(a) FROM m",
        "SELECT MAX(b), MIN(b), MAX(id) FROM m",
        "SELECT MIN(s), MAX(s), MIN(w), MAX(w) FROM m",
        "SELECT MIN(id) FROM m WHERE f = 3",
        "SELECT MAX(k), MIN(k) FROM m WHERE g = 2",
        "SELECT MAX(a) FROM m WHERE b > 30",
        "SELECT MIN(b) FROM m WHERE a BETWEEN -5 AND 5",
    };
    struct TStep {
        std::string Sql;
        bool InTransaction;  // on the disk table only, rolled back at the next step that is not
    };
    const std::vector<TStep> steps = {
        {"", false},
        {"INSERT INTO m (id, a, b, s, w, g, k, f) VALUES (20001, 99, -7, 32000, -9000000000000, 2, 77, 3)", false},
        {"UPDATE m SET a = NULL WHERE a > 15", false},
        {"DELETE FROM m WHERE b < 5 OR w < -3000000000000", false},
        {"INSERT INTO m (id, a, b, s, w, g, k, f) VALUES (1, -100, 500, -32000, 9000000000000, 2, -50, 3)", true},
        {"UPDATE m SET b = NULL, k = NULL WHERE f = 3", true},
        {"DELETE FROM m WHERE id > 5000", false},
        {"UPDATE m SET a = NULL, b = NULL, s = NULL, w = NULL, k = NULL", false},
        {"DELETE FROM m", false},
    };
    std::vector<std::unique_ptr<TCVXQuery>> disk, memory;
    for (const char* sql : queries)
        for (auto* kept : {&disk, &memory}) {
            auto q = std::make_unique<TCVXQuery>();
            q->SetDatabaseName(kept == &disk ? u"extremes" : u"MEMORY");
            q->SetSQL(rtl::Utf8ToUtf16(sql));
            q->Prepare();
            kept->push_back(std::move(q));
        }
    const auto run = [](TCVXQuery& Q) {
        Q.Close();
        Q.Open();
        std::vector<std::string> rows = RowsOf(Q);
        Q.Close();
        return rows;
    };
    std::string script = all.Both.Script;
    std::vector<std::vector<std::string>> onDisk, inMemory;  // per step and query
    bool open = false;  // a transaction on the disk table
    for (const TStep& step : steps) {
        if (open && !step.InTransaction) {
            all.Disk.Rollback();
            script += "ROLLBACK;\n";
            open = false;
        }
        if (step.InTransaction && !open) {
            all.Disk.StartTransaction();
            script += "BEGIN;\n";
            open = true;
        }
        if (!step.Sql.empty()) {
            Exec(step.Sql, u"extremes");
            if (!step.InTransaction) Exec(step.Sql);
            script += step.Sql + ";\n";
        }
        for (std::size_t k = 0; k < std::size(queries); ++k) {
            script += std::string("SELECT '#';\n") + queries[k] + ";\n";
            onDisk.push_back(run(*disk[k]));
            inMemory.push_back(step.InTransaction ? std::vector<std::string>{} : run(*memory[k]));
        }
    }
    std::vector<std::vector<std::string>> theirs;
    SqliteAnswers(script, theirs);
    ASSERT_EQ(theirs.size(), onDisk.size());
    for (std::size_t n = 0; n < theirs.size(); ++n) {
        const TStep& step = steps[n / std::size(queries)];
        SCOPED_TRACE(step.Sql + " / " + queries[n % std::size(queries)]);
        EXPECT_EQ(onDisk[n], theirs[n]);
        if (!step.InTransaction) EXPECT_EQ(inMemory[n], theirs[n]);
    }
}

// MIN and MAX of an indexed column are of the column's own type, as they are
// for the same values without an index; an index over NULLs alone, or no
// rows, gives NULL.
TEST(IndexOrder, ExtremesFromAnIndexKeepTheColumnsType) {
    TMemoryEngine engine;
    TDiskAndMemory all("extremetypes");
    FillExtremeTable(all, 200);
    for (const char16_t* db : {u"MEMORY", u"extremes"}) {
        const auto types = [&](const std::string& Sql) {
            TCVXQuery q;
            q.SetDatabaseName(db);
            q.SetSQL(rtl::Utf8ToUtf16(Sql));
            q.Open();
            std::vector<int> t;
            for (int f = 0; f < q.FieldCount(); ++f) t.push_back(static_cast<int>(q.Fields()[f].DataType()));
            return t;
        };
        EXPECT_EQ(types("SELECT MIN(s), MAX(s), MIN(w), MAX(w) FROM m"),
                  types("SELECT MIN(s2), MAX(s2), MIN(w2), MAX(w2) FROM m"));
        EXPECT_EQ(types("SELECT MIN(s), MAX(w) FROM m WHERE f = 2"), types("SELECT MIN(s2), MAX(w2) FROM m WHERE f = 2"));
    }
    for (const char* sql : {"UPDATE m SET s = NULL", "SELECT MIN(s), MAX(s) FROM m", "DELETE FROM m",
                            "SELECT MIN(w), MAX(a) FROM m"}) {
        if (std::string(sql).rfind("SELECT", 0) != 0) {
            all(sql);
            continue;
        }
        EXPECT_EQ(OurRows(sql), std::vector<std::string>{"NULL|NULL"}) << sql;
        EXPECT_EQ(OurRows(sql, u"extremes"), std::vector<std::string>{"NULL|NULL"}) << sql;
    }
}

// A walk along an index whose order is the order the records were stored in
// reads records side by side: each record page is fetched once for its run
// of records, on the committed file, among a transaction's uncommitted
// changes and after deleted rows left holes; an index in another order hops
// between pages and still gives sqlite3's answers.
TEST(IndexOrder, AWalkInStoredOrderFetchesEachRecordPageOnce) {
    TMemoryEngine engine;
    TDiskAndMemory all("heldreads");
    all("CREATE TABLE h (id INTEGER, r INTEGER, f INTEGER)");
    all("CREATE UNIQUE INDEX h_id ON h (id)");
    all("CREATE UNIQUE INDEX h_r ON h (r)");
    std::string values;
    for (int i = 1; i <= 3000; ++i) {
        // f = 1 first at id 900, f = 2 last at id 2200: long walks from either end.
        const int f = i == 900 || i == 1700 ? 1 : (i == 2200 || i == 1200 ? 2 : 0);
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(i) + ", " +
                  std::to_string((i * 7919) % 3001) + ", " + std::to_string(f) + ")";
        if (i % 500 == 0) {
            all("INSERT INTO h VALUES " + values);
            values.clear();
        }
    }
    TCVXTable table;
    table.SetDatabaseName(u"extremes");
    table.SetTableName(u"h");
    table.Open();
    auto* cursor = dynamic_cast<TCVXLocalCursor*>(table.Handle());
    ASSERT_NE(cursor, nullptr);
    auto* disk = dynamic_cast<TCVXDiskTableData*>(cursor->TableData);
    ASSERT_NE(disk, nullptr);
    const auto held = [&] { return disk->DiskRecordManager()->HeldPageReads; };
    const auto reads = [&] { return disk->RecordReads; };
    const std::vector<TOracleQuery> queries = {{"SELECT MIN(id) FROM h WHERE f = 1", ""},
                                               {"SELECT MAX(id) FROM h WHERE f = 2", ""},
                                               {"SELECT MIN(r), MAX(r) FROM h WHERE f = 2", ""},
                                               {"SELECT TOP 2 id, r FROM h WHERE f > 0 ORDER BY id DESC",
                                                "SELECT id, r FROM h WHERE f > 0 ORDER BY id DESC LIMIT 2"},
                                               // The filter's subquery reads the same table between the walk's reads.
                                               {"SELECT MIN(o.id) FROM h o WHERE o.f = 0 AND o.id > 3 AND EXISTS "
                                                "(SELECT id FROM h h2 WHERE h2.id = o.r AND h2.f = 1)",
                                                ""}};
    const auto sorted = [](const TOracleQuery&) { return false; };
    // The walk from id 1 to 900 reads 900 records on a few pages.
    std::int64_t before = held(), read = reads();
    EXPECT_EQ(OurRows(queries[0].Ours, u"extremes"), std::vector<std::string>{"900"});
    EXPECT_GE(reads() - read, 900);
    EXPECT_GE(held() - before, (reads() - read) * 9 / 10);
    before = held();
    read = reads();
    EXPECT_EQ(OurRows(queries[1].Ours, u"extremes"), std::vector<std::string>{"2200"});
    EXPECT_GE(held() - before, (reads() - read) * 9 / 10);
    ExpectSqlitesRowsOnBoth(all.Both.Script, queries, u"extremes", sorted);
    // Uncommitted changes: the pages the walk holds are the transaction's own.
    all.Disk.StartTransaction();
    Exec("UPDATE h SET f = 1 WHERE id = 450", u"extremes");
    Exec("DELETE FROM h WHERE id BETWEEN 2100 AND 2250", u"extremes");
    before = held();
    EXPECT_EQ(OurRows(queries[0].Ours, u"extremes"), std::vector<std::string>{"450"});
    EXPECT_EQ(OurRows(queries[1].Ours, u"extremes"), std::vector<std::string>{"1200"});
    EXPECT_GT(held(), before);
    all.Disk.Rollback();
    EXPECT_EQ(OurRows(queries[0].Ours, u"extremes"), std::vector<std::string>{"900"});
    // Holes where rows were deleted, and a row added in one of them.
    all("DELETE FROM h WHERE id BETWEEN 100 AND 899 OR id > 2900");
    all("INSERT INTO h VALUES (5000, 5000, 1)");
    before = held();
    ExpectSqlitesRowsOnBoth(all.Both.Script, queries, u"extremes", sorted);
    EXPECT_GT(held(), before);
    table.Close();
}

// A table of 6,000 rows and a table object kept open over it, whose count of
// records read shows how far a statement read.
class IndexOrderReads : public ::testing::Test {
protected:
    void SetUp() override {
        FillIndexOrderTables(Both, kReadRows);
        Table.SetDatabaseName(u"MEMORY");
        Table.SetInMemory(true);
        Table.SetTableName(u"t");
        Table.Open();
    }
    void TearDown() override { Table.Close(); }
    std::int64_t Reads() {
        return sqltest::RecordReadsOf(Table);
    }
    struct TReadCase {
        const char* Sql;
        std::int64_t MaxReads;
    };
    // Each query reads at most its records, and gives sqlite3's rows.
    void ExpectReadsAndRows(const std::vector<TReadCase>& Cases) {
        std::vector<TOracleQuery> queries;
        for (const TReadCase& c : Cases) {
            SCOPED_TRACE(c.Sql);
            const std::int64_t before = Reads();
            OurRows(c.Sql);
            EXPECT_LE(Reads() - before, c.MaxReads);
            queries.push_back({c.Sql, ""});
        }
        ExpectSqlitesRows(Both.Script, queries, TOracleOrder::AsGiven);
    }

    static constexpr int kReadRows = 6000;
    TMemoryEngine Engine;
    TSharedSetup Both;
    TCVXTable Table;
};

// MIN and MAX under a filter the walk through the column's index answers
// read that walk alone: the table is not searched for its first matching row
// (the 40th stored row is the first with f = 0 and d < 1), as each step that
// placed the table there used to do.
TEST_F(IndexOrderReads, AFilteredExtremeReadsItsWalkAlone) {
    // The walk and a little slack.
    const std::vector<TReadCase> cases = {
        {"SELECT MAX(id) FROM t WHERE f = 0 AND d < 1", 5 + 10},
        {"SELECT MIN(id) FROM t WHERE f = 0 AND d < 1", 230 + 10},
        {"SELECT MIN(id), MAX(id) FROM t WHERE f = 0 AND d < 1", 235 + 10},
        // No index leads with f: every row is read, and the table placed.
        {"SELECT MIN(f), MAX(f) FROM t WHERE f = 0 AND d < 1", 6000 + 250},
    };
    ExpectReadsAndRows(cases);
}

// MIN and MAX without a filter read the one entry at the right end of their
// index (past the NULLs before a minimum), not the table placed on its first
// row, both ends of the index and its first row again.
TEST_F(IndexOrderReads, AnExtremeReadsTheEndOfItsIndexAlone) {
    // a holds 857 NULLs, b (descending) 545.
    const std::vector<TReadCase> cases = {
        {"SELECT MAX(a) FROM t", 2},
        {"SELECT MIN(id), MAX(id) FROM t", 3},
        {"SELECT MAX(b) FROM t", 2},
        {"SELECT MIN(b) FROM t", 545 + 3},
        {"SELECT MIN(a), MAX(a) FROM t", 857 + 3},
        {"SELECT MAX(g), MIN(id), MAX(b) FROM t", 4},
    };
    ExpectReadsAndRows(cases);
}

TEST_F(IndexOrderReads, EarlyStopsReadFewRowsAndARejectingFilterGivesWay) {
    struct TCase {
        const char* Sql;
        std::int64_t MaxReads;
    };
    // a holds 23 values (and NULLs) in runs of about 250 rows; f = 3 holds
    // for a tenth of the rows, f = 99 for none.
    const std::int64_t budget = std::max(kMinWalkBudget, kReadRows / kWalkBudgetShare);
    const TCase cases[] = {
        {"SELECT TOP 5 id, a FROM t ORDER BY g DESC, k DESC, id", 60},
        {"SELECT TOP 5 id, a FROM t WHERE f = 3 ORDER BY a DESC, id", 600},
        {"SELECT TOP 3, 2 id FROM t ORDER BY id DESC", 20},
        {"SELECT MIN(id) FROM t WHERE f = 3", 80},
        {"SELECT MAX(a), MIN(a) FROM t WHERE f = 7", 1100},
        {"SELECT MAX(k) FROM t WHERE g = 2", 400},
        // Read from the descending index's end, past b's 545 NULLs.
        {"SELECT MIN(b) FROM t WHERE f = 5", 700},
        // Every row once, in the order of the index on a.
        {"SELECT COUNT(DISTINCT a) FROM t", kReadRows + 10},
    };
    std::vector<TOracleQuery> queries;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::int64_t before = Reads();
        const std::vector<std::string> rows = OurRows(c.Sql);
        EXPECT_LE(Reads() - before, c.MaxReads);
        queries.push_back({c.Sql, ""});
    }
    // A filter that rejects every row: the walk reads its budget and gives
    // way to the pass the same filter gets without an index (f has none).
    // The same for the rows tied on the index's columns: g = 3 holds about
    // 1,400 rows, more than the budget, which TOP 3 ... ORDER BY g DESC, id
    // would read before its ids are sorted.
    std::int64_t before = Reads();
    OurRows("SELECT TOP 3 id FROM t ORDER BY f DESC, id");
    const std::int64_t topPass = Reads() - before;
    before = Reads();
    OurRows("SELECT TOP 3 id FROM t ORDER BY g DESC, id");
    EXPECT_GE(Reads() - before, topPass + budget);
    EXPECT_LE(Reads() - before, topPass + budget + 20);
    queries.push_back({"SELECT TOP 3 id FROM t ORDER BY g DESC, id", ""});
    before = Reads();
    EXPECT_EQ(OurRows("SELECT MIN(f) FROM t WHERE f = 99"), std::vector<std::string>{"NULL"});
    const std::int64_t pass = Reads() - before;
    before = Reads();
    EXPECT_EQ(OurRows("SELECT MIN(id) FROM t WHERE f = 99"), std::vector<std::string>{"NULL"});
    EXPECT_GE(Reads() - before, pass + budget);
    EXPECT_LE(Reads() - before, pass + budget + 20);
    // The rows are sqlite's.
    for (TOracleQuery& q : queries) {
        const std::string ours = q.Ours;
        if (ours.rfind("SELECT TOP", 0) != 0) continue;
        // sqlite's spelling of TOP n[, m].
        const std::size_t at = std::string("SELECT TOP ").size();
        const std::size_t end = ours.find(' ', at);
        std::string count = ours.substr(at, end - at), first;
        std::size_t rest = end;
        if (count.back() == ',') {
            count.pop_back();
            const std::size_t e2 = ours.find(' ', end + 1);
            first = ours.substr(end + 1, e2 - end - 1);
            rest = e2;
        }
        q.Theirs = "SELECT" + ours.substr(rest) + " LIMIT " + count +
                   (first.empty() ? "" : " OFFSET " + std::to_string(std::stoi(first) - 1));
    }
    ExpectSqlitesRows(Both.Script, queries, TOracleOrder::AsGiven);
}


// TOP n ordered by an indexed column with long runs of ties and then by the
// id, which no index entry holds: the walk reads every row of the run the
// n-th row ends in and sorts those by id. w: id unique; k
// (index) 6 values and NULLs, runs of about 50 rows; m (descending index)
// few values and NULLs; (k, m) one index; s (index) short lower-case texts
// with runs; the ids out of insertion order, so that the stored order is
// no sort order.
class TopTies : public TMemoryAndDisk {
protected:
    TopTies() : TMemoryAndDisk(u"ties", "topties") {
        Both("CREATE TABLE w (id INTEGER, k INTEGER, m INTEGER, s VARCHAR(12), x INTEGER)");
        Both("CREATE UNIQUE INDEX w_id ON w (id)");
        Both("CREATE INDEX w_k ON w (k)");
        Both("CREATE INDEX w_m ON w (m DESC)");
        Both("CREATE INDEX w_km ON w (k, m)");
        Both("CREATE INDEX w_s ON w (s)");
        std::string values;
        for (int i = 1; i <= kRows; ++i) {
            const int id = (i * 211) % 1009;
            const char* texts[] = {"ab", "b", "ab", "c d", "b", "zz"};
            values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(id) + ", " +
                      IndexOrderValue(i % 9 == 0, i % 6) + ", " + IndexOrderValue(i % 4 == 0, (i * 7) % 3) + ", " +
                      (i % 10 == 0 ? std::string("NULL") : std::string("'") + texts[(i * 5) % 6] + "'") + ", " +
                      std::to_string(i % 17) + ")";
            if (i % 100 == 0 || i == kRows) {
                Both("INSERT INTO w VALUES " + values);
                values.clear();
            }
        }
        Commit();
    }
    static constexpr int kRows = 330;
};

// Generated TOP statements over the runs of ties and NULLs: ascending and
// descending mixes of an indexed column (or two) and the id, filters an
// index range serves and filters judged row by row, TOP below, across and
// beyond the runs and past every row, with a first row; on MEMORY and on
// the disk file, against sqlite3.
TEST_F(TopTies, GeneratedTopStatementsGiveSqlitesRows) {
    std::mt19937 r(EnvNumber("SQL_RANDOM_SEED", 4411));
    const char* const orders[] = {"k, id",          "k DESC, id DESC", "k, id DESC",    "k DESC, id",
                                  "m DESC, id",     "m, id DESC",      "k, m, id",      "k DESC, m DESC, id",
                                  "k, m DESC, id",  "s, id",           "s DESC, id DESC", "x, id",
                                  "k DESC, x, id"};
    const char* const filters[] = {"",
                                   " WHERE k = 3",
                                   " WHERE k IS NULL",
                                   " WHERE k IS NOT NULL",
                                   " WHERE k < 2",
                                   " WHERE k >= 4 AND m IS NULL",
                                   " WHERE m = 1",
                                   " WHERE x > 12",
                                   " WHERE k = 5 AND x < 6",
                                   " WHERE s = 'b'",
                                   " WHERE k = 99",
                                   " WHERE id > 900"};
    const int counts[] = {1, 2, 5, 30, 60, 120, 400};
    std::vector<TOracleQuery> queries;
    for (unsigned i = 0, n = EnvNumber("SQL_RANDOM_COUNT", 120); i < n; ++i) {
        const std::string order = orders[r() % std::size(orders)];
        const std::string where = filters[r() % std::size(filters)];
        const int count = counts[r() % std::size(counts)];
        const int first = r() % 4 == 0 ? 1 + static_cast<int>(r() % 70) : 0;
        const std::string rest = " id, k, m, s FROM w" + where + " ORDER BY " + order;
        std::string ours = "SELECT TOP " + std::to_string(count) + (first ? ", " + std::to_string(first) : "") + rest;
        std::string theirs = "SELECT" + rest + " LIMIT " + std::to_string(count);
        if (first) theirs += " OFFSET " + std::to_string(first - 1);
        queries.push_back({ours, theirs});
    }
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, u"ties", [](const TOracleQuery&) { return false; });
}

// Kept TOP statements run again after rows join, leave and move between
// runs of ties (rows with smaller ids than the kept ones, a run emptied), on
// the disk file in a transaction not yet committed and after its rollback:
// each run gives sqlite3's rows at the same point.
TEST_F(TopTies, KeptTopStatementsFollowChangesAndARollback) {
    const char* const kept[] = {"SELECT TOP 3 id, k FROM w WHERE k = :p ORDER BY k DESC, id DESC",
                                "SELECT TOP 4 id, k FROM w ORDER BY k, id",
                                "SELECT TOP 5 id, m FROM w WHERE m IS NOT NULL ORDER BY m DESC, id",
                                "SELECT TOP 6 id, k, m FROM w WHERE k < :p ORDER BY k DESC, m, id DESC"};
    std::vector<std::unique_ptr<TCVXQuery>> queries;
    for (const char* sql : kept) {
        auto q = std::make_unique<TCVXQuery>();
        q->SetDatabaseName(u"ties");
        q->SetSQL(rtl::Utf8ToUtf16(sql));
        q->Prepare();
        queries.push_back(std::move(q));
    }
    std::string script = FShared.Script;
    std::vector<std::vector<std::string>> ours;
    const auto runAll = [&](int Param) {
        for (std::size_t i = 0; i < queries.size(); ++i) {
            TCVXQuery& q = *queries[i];
            if (std::string(kept[i]).find(":p") != std::string::npos) {
                q.ParamByName(u"p").DataType = data::ftUnknown;
                q.ParamByName(u"p").SetAsLargeInt(Param);
            }
            q.Open();
            ours.push_back(RowsOf(q));
            q.Close();
            std::string theirs = kept[i];
            const std::size_t top = theirs.find("TOP ");
            const std::size_t end = theirs.find(' ', top + 4);
            const std::string count = theirs.substr(top + 4, end - top - 4);
            theirs.erase(top, end - top + 1);
            for (std::size_t at; (at = theirs.find(":p")) != std::string::npos;) theirs.replace(at, 2, std::to_string(Param));
            script += "SELECT '#';\n" + theirs + " LIMIT " + count + ";\n";
        }
    };
    const auto change = [&](const std::string& Sql) {
        Exec(Sql, u"ties");
        script += Sql + ";\n";
    };
    runAll(5);
    change("INSERT INTO w VALUES (2000, 5, 1, 'b', 1), (-3, 5, NULL, 'ab', 2), (-4, 0, 2, NULL, 3)");
    runAll(5);
    change("UPDATE w SET k = 0 WHERE k = 5 AND id > 600");
    change("DELETE FROM w WHERE k = 0 AND id < 100");
    runAll(0);
    FDisk.StartTransaction();
    script += "BEGIN;\n";
    change("UPDATE w SET k = NULL, m = NULL WHERE k = 0");
    change("INSERT INTO w VALUES (-10, 1, 2, 'a', 4), (-11, 1, 2, 'a', 4)");
    change("DELETE FROM w WHERE m = 2 AND id > 500");
    runAll(1);
    runAll(2);
    FDisk.Rollback();
    script += "ROLLBACK;\n";
    runAll(1);
    runAll(6);
    change("DELETE FROM w");
    runAll(5);
    std::vector<std::vector<std::string>> theirs;
    SqliteAnswers(script, theirs);
    ASSERT_EQ(theirs.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        for (std::string& row : theirs[i]) row = AsWeWriteNumbers(row);
        EXPECT_EQ(ours[i], theirs[i]) << kept[i % queries.size()] << " (run " << i / queries.size() << ")";
    }
}

}  // namespace
}  // namespace dbengine
