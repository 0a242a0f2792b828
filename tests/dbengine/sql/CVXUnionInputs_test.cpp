// A union, intersect or except that compares rows reads each input in the
// order of its paired columns. A filtered table whose filter does not read
// the first of them is read through a sorted copy of the rows its filter
// finds (by its own index) instead of walking that order's whole index;
// one whose filter reads it, an input with a computed column and UNION ALL
// read as before. Generated queries against sqlite3, in a MEMORY database
// and in a disk file: whole numbers with repeats and NULLs, texts differing
// in case, one and two paired columns, aliases, both inputs filtered.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/CVXTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/sql/CVXSelect.h"
#include "dbengine/sql/CVXSetOperators.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

class UnionInputs : public TMemoryAndDisk {
protected:
    UnionInputs() : TMemoryAndDisk(u"unioninputs", "unioninputs") {}
    void SetUp() override {
        // id unique, k repeating (and NULL), s texts differing in case, d doubles.
        Both("CREATE TABLE t (id INTEGER, k INTEGER, s VARCHAR(8), d DOUBLE)");
        Both("CREATE UNIQUE INDEX t_id ON t (id)");
        Both("CREATE INDEX t_k ON t (k)");
        static const char* const texts[] = {"'bolt'", "'Bolt'", "'nut'", "'gear'", "NULL"};
        std::mt19937 r(31415);
        std::string rows;
        for (int i = 1; i <= 300; ++i) {
            std::string row = "(" + std::to_string(i);
            row += ", " + (r() % 9 == 0 ? std::string("NULL") : std::to_string(r() % 25));
            row += ", " + std::string(texts[r() % std::size(texts)]);
            row += ", " + std::to_string(static_cast<int>(r() % 50) - 10) + ".5";
            rows += (rows.empty() ? "" : ", ") + row + ")";
        }
        Both("INSERT INTO t VALUES " + rows);
        Commit();
    }
    // Each query on disk and on MEMORY against sqlite3's rows (sorted);
    // Copied: for each, whether the disk run read an input through a sorted copy.
    void Expect(const std::vector<TOracleQuery>& Queries, std::vector<bool>& Copied) {
        std::vector<std::vector<std::string>> theirs = SqliteRowsFor(FShared.Script, Queries);
        ASSERT_EQ(theirs.size(), Queries.size());
        for (std::size_t i = 0; i < Queries.size(); ++i) {
            const std::string& sql = Queries[i].Ours;
            const std::uint64_t before = TCVXAOUnion::InputsSortedApart;
            std::vector<std::string> disk, memory;
            EXPECT_NO_THROW(disk = OurRows(sql, FName)) << sql;
            Copied.push_back(TCVXAOUnion::InputsSortedApart != before);
            EXPECT_NO_THROW(memory = OurRows(sql)) << sql;
            for (std::string& row : theirs[i]) row = AsWeWriteNumbers(row);
            std::sort(disk.begin(), disk.end());
            std::sort(memory.begin(), memory.end());
            std::sort(theirs[i].begin(), theirs[i].end());
            EXPECT_EQ(disk, theirs[i]) << sql;
            EXPECT_EQ(memory, theirs[i]) << sql;
        }
    }
    // Our rows of each run (Ours, any order) against sqlite3's rows of its statement.
    void ExpectRunsAsSqlite(const std::vector<TOracleQuery>& Runs, std::vector<std::vector<std::string>>& Ours) {
        std::vector<std::vector<std::string>> theirs = SqliteRowsFor(FShared.Script, Runs);
        ASSERT_EQ(theirs.size(), Ours.size());
        for (std::size_t i = 0; i < Ours.size(); ++i) {
            for (std::string& row : theirs[i]) row = AsWeWriteNumbers(row);
            std::sort(theirs[i].begin(), theirs[i].end());
            std::sort(Ours[i].begin(), Ours[i].end());
            EXPECT_EQ(Ours[i], theirs[i]) << Runs[i].Ours;
        }
    }
};

// Each shape, and whether it reads an input through a sorted copy: a filter
// on another column than the first paired one (by its index, or by none),
// on both inputs; a filter that reads the first paired column (a key, a
// range, or within an OR); two paired columns; an alias; a computed column;
// UNION ALL, which compares no rows.
TEST_F(UnionInputs, FilteredInputsSortedApartWhereTheirFilterCannotServeTheOrder) {
    const struct {
        const char* Sql;
        bool Copied;
    } cases[] = {
        {"SELECT id FROM t WHERE id = 7 UNION SELECT id FROM t WHERE k = 3", true},
        {"SELECT id FROM t WHERE k = 4 UNION SELECT id FROM t WHERE d > 30", true},
        {"SELECT k FROM t WHERE d < -5 UNION SELECT k FROM t WHERE id BETWEEN 20 AND 40", true},
        {"SELECT k, s FROM t WHERE d > 20 INTERSECT SELECT k, s FROM t WHERE s IS NOT NULL", true},
        {"SELECT s FROM t WHERE k = 2 EXCEPT SELECT s FROM t WHERE k = 5", true},
        {"SELECT id AS x FROM t WHERE k = 9 UNION SELECT id FROM t WHERE k = 10", true},
        {"SELECT k FROM t WHERE k = 3 UNION SELECT k FROM t WHERE k < 2", false},
        {"SELECT id FROM t WHERE id > 250 OR id < 3 UNION SELECT id FROM t WHERE id = 40", false},
        {"SELECT id, k + 1 FROM t WHERE k = 3 UNION SELECT id, k - 1 FROM t WHERE k = 4", false},
        {"SELECT id, k + 1 FROM t WHERE k = 3 UNION SELECT id, k FROM t WHERE k = 4", true},
        {"SELECT id FROM t WHERE k = 3 UNION ALL SELECT id FROM t WHERE k = 4", false},
    };
    std::vector<TOracleQuery> queries;
    for (const auto& c : cases) queries.push_back({c.Sql, ""});
    std::vector<bool> copied;
    Expect(queries, copied);
    ASSERT_EQ(copied.size(), std::size(cases));
    for (std::size_t i = 0; i < copied.size(); ++i) EXPECT_EQ(copied[i], cases[i].Copied) << cases[i].Sql;
}

// UNION, INTERSECT and EXCEPT of rows read from a table v of every kind of
// column, against sqlite3: numbers of one type on both sides find their
// repeats by the rows' keys, other pairings (types that differ, texts)
// through a unique index. Repeats within a side and
// across them, NULLs, -0.0 and 0.0, the ends of the 32-bit range, an empty
// side, texts differing in case or trailing spaces, renamed and computed
// columns.
TEST_F(UnionInputs, DistinctRowsOfEveryKindOfColumn) {
    Both("CREATE TABLE v (a SMALLINT, b INTEGER, c LARGEINT, d DOUBLE, s VARCHAR(8))");
    std::string rows;
    static const char* const texts[] = {"'ab'", "'Ab'", "'ab '", "'ab  '", "NULL", "'x'"};
    static const char* const doubles[] = {"0.0", "-0.0", "1.5", "NULL", "-2.25"};
    for (int i = 0; i < 160; ++i) {
        const std::string b = i % 23 == 0 ? "NULL" : i % 31 == 0 ? "2147483647" : i % 37 == 0 ? "-2147483648"
                                                                                            : std::to_string(i % 7);
        rows += (rows.empty() ? "" : ", ") + std::string("(") + std::to_string(i % 5) + ", " + b + ", " +
                (i % 11 == 0 ? std::string("NULL") : std::to_string((i % 4) * 3000000000LL)) + ", " +
                doubles[i % std::size(doubles)] + ", " + texts[i % std::size(texts)] + ")";
    }
    Both("INSERT INTO v VALUES " + rows);
    Commit();
    const struct {
        const char* Sql;
        bool ByKeys;
    } cases[] = {
        {"SELECT b FROM v WHERE a < 3 UNION SELECT b FROM v WHERE a >= 2", true},
        {"SELECT b, c FROM v UNION SELECT b, c FROM v WHERE c IS NULL", true},
        {"SELECT c FROM v WHERE a = 1 UNION SELECT c FROM v WHERE a = 2", true},
        {"SELECT b FROM v WHERE b > 1000 AND b < 5000 UNION SELECT b FROM v WHERE a = 4", true},
        {"SELECT b FROM v WHERE a = 4 UNION SELECT b FROM v WHERE b > 1000 AND b < 5000", true},
        {"SELECT b AS x, a FROM v WHERE a <> 1 UNION SELECT b, a FROM v WHERE b = 3", true},
        {"SELECT b FROM v WHERE a = 0 INTERSECT SELECT b FROM v WHERE a = 3", true},
        {"SELECT b FROM v EXCEPT SELECT b FROM v WHERE a = 2", true},
        {"SELECT d FROM v WHERE a < 2 UNION SELECT d FROM v WHERE a > 2", true},
        {"SELECT a FROM v UNION SELECT b FROM v WHERE b BETWEEN 0 AND 6", false},
        {"SELECT c FROM v WHERE a = 1 UNION SELECT b FROM v", false},
        {"SELECT s FROM v WHERE a < 3 UNION SELECT s FROM v", false},
        {"SELECT s, b FROM v UNION SELECT s, b FROM v WHERE a = 1", false},
        {"SELECT b, d * 2 FROM v WHERE a = 1 AND d <> 0 UNION SELECT b, d + d FROM v WHERE a = 3", true},
    };
    std::vector<TOracleQuery> queries;
    for (const auto& c : cases) queries.push_back({c.Sql, ""});
    std::vector<bool> copied;
    Expect(queries, copied);
    // Each case once more, on disk: how its repeats were found.
    for (const auto& c : cases) {
        const std::uint64_t byKeys = TCVXAO::ResultsDistinctByKeys;
        EXPECT_NO_THROW(OurRows(c.Sql, FName)) << c.Sql;
        EXPECT_EQ(TCVXAO::ResultsDistinctByKeys - byKeys, c.ByKeys ? 1u : 0u) << c.Sql;
    }
}

// Columns of every whole-number type paired with each other (signed and
// unsigned, 8 to 64 bits) are compared as the numbers their records hold:
// generated set operations against sqlite3, with each type's ends, values
// every column holds, repeats and NULLs on both sides, one and two paired
// columns, an empty side; pairs with a DOUBLE or a text compare their
// values as before.
TEST_F(UnionInputs, WholeNumbersOfEveryWidthCompareByValue) {
    Both("CREATE TABLE n (id INTEGER, i8 SHORTINT, u8 BYTE, i16 SMALLINT, u16 WORD, i32 INTEGER, u32 CARDINAL, "
         "i64 LARGEINT, d DOUBLE, s VARCHAR(6))");
    const char* const columns[] = {"i8", "u8", "i16", "u16", "i32", "u32", "i64"};
    // Per column: its type's ends and a value past the next narrower type's.
    const std::vector<std::vector<std::string>> ends = {
        {"-128", "127"},          {"0", "255"},           {"-32768", "32767", "-129"},
        {"0", "65535", "256"},    {"-2147483648", "2147483647", "40000"},
        {"0", "4294967295", "2147483648"}, {"-9223372036854775807", "9223372036854775807", "4294967296"}};
    std::mt19937 r(33342);
    std::string rows;
    for (int i = 1; i <= 240; ++i) {
        std::string row = "(" + std::to_string(i);
        for (std::size_t c = 0; c < std::size(columns); ++c) {
            const int pick = static_cast<int>(r() % 12);
            row += ", " + (pick == 0 ? std::string("NULL")
                           : pick == 1 ? ends[c][r() % ends[c].size()]
                                       : std::to_string(r() % 12));
        }
        row += ", " + (r() % 6 == 0 ? std::string("NULL") : std::to_string(r() % 12) + (r() % 2 ? ".5" : ".0"));
        row += ", " + (r() % 6 == 0 ? std::string("NULL") : "'" + std::to_string(r() % 12) + "'");
        rows += (rows.empty() ? "" : ", ") + row + ")";
    }
    Both("INSERT INTO n VALUES " + rows);
    Commit();
    static const char* const ops[] = {" UNION ", " INTERSECT ", " EXCEPT ", " UNION ALL "};
    const auto filter = [&] {
        switch (r() % 4) {
            case 0: return "id < " + std::to_string(r() % 240);
            case 1: return "id > " + std::to_string(r() % 240);
            case 2: return std::string("id > 500");
            default: {
                const int low = static_cast<int>(r() % 240);
                return "id BETWEEN " + std::to_string(low) + " AND " + std::to_string(low + 60);
            }
        }
    };
    // A union's column takes its left field's type, which must hold the right one's values:
    // the columns (by number in columns) whose types hold each one's.
    const std::vector<std::vector<int>> holding = {{0, 2, 4, 6}, {1, 2, 3, 4, 5, 6}, {2, 4, 6}, {3, 4, 5, 6},
                                                   {4, 6},       {5, 6},             {6}};
    const auto pair = [&](std::string& Left, std::string& Right) {
        const std::size_t b = r() % std::size(columns);
        Left += columns[holding[b][r() % holding[b].size()]];
        Right += columns[b];
    };
    std::vector<TOracleQuery> queries;
    for (int i = 0; i < 70; ++i) {
        std::string left, right;
        pair(left, right);
        if (i % 3 == 0) {
            left += ", ";
            right += ", ";
            pair(left, right);
        }
        queries.push_back({"SELECT " + left + " FROM n WHERE " + filter() + ops[r() % std::size(ops)] + "SELECT " +
                               right + " FROM n WHERE " + filter(),
                           ""});
    }
    const std::uint64_t before = TCVXAOUnion::WholeNumbersCompared;
    std::vector<bool> copied;
    Expect(queries, copied);
    EXPECT_GT(TCVXAOUnion::WholeNumbersCompared - before, 1000u);
    // A DOUBLE or a text beside a whole number: those columns compare their values.
    const std::vector<TOracleQuery> mixed = {
        {"SELECT d FROM n WHERE id < 100 UNION SELECT i32 FROM n WHERE id > 50", ""},
        {"SELECT d, u16 FROM n INTERSECT SELECT i16, u8 FROM n", ""},
        {"SELECT s FROM n WHERE id < 120 EXCEPT SELECT s FROM n WHERE id > 200", ""},
    };
    const std::uint64_t mixedBefore = TCVXAOUnion::WholeNumbersCompared;
    Expect(mixed, copied);
    // Only the second query's second column is compared as numbers.
    EXPECT_LE(TCVXAOUnion::WholeNumbersCompared - mixedBefore, 4 * 240u);
}

// Generated pairs of filtered inputs under every operator sqlite3 knows.
TEST_F(UnionInputs, GeneratedSetOperationsMatchSqlite) {
    static const char* const columns[] = {"id", "k", "s", "k, s", "id, k", "d"};
    static const char* const filters[] = {"k = %", "k BETWEEN % AND %", "id < %0", "d > %", "s IS NULL",
                                          "k IS NULL OR k = %", "id > % AND k <> %", "k IN (%, %, 7)"};
    static const char* const ops[] = {" UNION ", " UNION ALL ", " INTERSECT ", " EXCEPT "};
    std::mt19937 r(27182);
    const auto filter = [&] {
        std::string f = filters[r() % std::size(filters)];
        for (std::size_t at; (at = f.find('%')) != std::string::npos;) f.replace(at, 1, std::to_string(r() % 25));
        return f;
    };
    std::vector<TOracleQuery> queries;
    for (int i = 0; i < 80; ++i) {
        const std::string shown = columns[r() % std::size(columns)];
        queries.push_back({"SELECT " + shown + " FROM t WHERE " + filter() + ops[r() % std::size(ops)] + "SELECT " +
                               shown + " FROM t WHERE " + filter(),
                           ""});
    }
    std::vector<bool> copied;
    Expect(queries, copied);
    // Both readings were driven.
    EXPECT_NE(std::count(copied.begin(), copied.end(), true), 0);
    EXPECT_NE(std::count(copied.begin(), copied.end(), false), 0);
}

// Generated prepared pairs of filtered inputs under every operator sqlite3
// knows, each run again with new numbers on the disk database (where its
// tree is kept from run to run, an input read through a sorted copy too):
// every run against sqlite3's rows for the same numbers.
TEST_F(UnionInputs, PreparedSetOperationsRunAgainMatchSqlite) {
    static const char* const columns[] = {"id", "k", "s", "k, s", "id, k", "d"};
    static const char* const filters[] = {"k = %", "k BETWEEN % AND %", "id < % * 10", "d > %", "s IS NULL OR k = %",
                                          "id > % AND k <> %", "k IN (%, %, 7)", "id = %"};
    static const char* const ops[] = {" UNION ", " UNION ALL ", " INTERSECT ", " EXCEPT "};
    std::mt19937 r(16180);
    std::vector<std::unique_ptr<TCVXQuery>> prepared;
    std::vector<TOracleQuery> runs;
    std::vector<std::vector<std::string>> ours;
    std::uint64_t keptRuns = 0, apartKept = 0;
    for (int i = 0; i < 30; ++i) {
        const std::string shown = columns[r() % std::size(columns)];
        std::string sql = "SELECT " + shown + " FROM t WHERE " + filters[r() % std::size(filters)] +
                          ops[r() % std::size(ops)] + "SELECT " + shown + " FROM t WHERE " +
                          filters[r() % std::size(filters)];
        std::vector<std::u16string> names;
        for (std::size_t at; (at = sql.find('%')) != std::string::npos;) {
            const std::string name = "p" + std::to_string(names.size());
            sql.replace(at, 1, ":" + name);
            names.push_back(rtl::Utf8ToUtf16(name));
        }
        auto q = std::make_unique<TCVXQuery>();
        q->SetDatabaseName(FName);
        q->SetSQL(rtl::Utf8ToUtf16(sql));
        q->Prepare();
        for (int run = 0; run < 5; ++run) {
            std::string theirs = sql;
            for (std::size_t n = names.size(); n-- > 0;) {
                const int value = static_cast<int>(r() % 25);
                q->ParamByName(names[n]).SetValue(data::TVariant(value));
                const std::string name = ":p" + std::to_string(n);
                theirs.replace(theirs.find(name), name.size(), std::to_string(value));
            }
            const std::uint64_t built = TCVXSQLUnion::TreesBuilt, apart = TCVXAOUnion::InputsSortedApart;
            std::vector<std::string> rows;
            EXPECT_NO_THROW({
                q->Open();
                rows = RowsOf(*q);
                q->Close();
            }) << sql;
            if (run > 0 && TCVXSQLUnion::TreesBuilt == built) {
                ++keptRuns;
                if (TCVXAOUnion::InputsSortedApart != apart) ++apartKept;
            }
            runs.push_back({theirs, ""});
            ours.push_back(std::move(rows));
        }
        prepared.push_back(std::move(q));
    }
    ExpectRunsAsSqlite(runs, ours);
    // Kept trees ran, some of them reading an input through its sorted copy.
    EXPECT_GT(keptRuns, 60u);
    EXPECT_GT(apartKept, 0u);
}

// Prepared set operations with an input keyed by the unique index of a
// SMALLINT column, the input read in the set operator's order: run again
// with keys present, absent, repeated on the other side and out of the
// column's range (the index finds no view then, and the input is read by
// the order's index until a key the column holds comes again), the keyed
// input on either side: every run against sqlite3's rows.
TEST_F(UnionInputs, PreparedKeyedInputsMatchSqliteWithKeysInAndOutOfTheColumnsRange) {
    Both("CREATE TABLE w (a SMALLINT, b INTEGER)");
    Both("CREATE UNIQUE INDEX w_a ON w (a)");
    Both("INSERT INTO w VALUES (1, 3), (2, 3), (3, NULL), (-5, 1), (32767, 2), (7, 7), (NULL, 3), (4, 1)");
    Commit();
    static const char* const queries[] = {
        "SELECT a, b FROM w WHERE a = :p UNION SELECT a, b FROM w WHERE b = :q",
        "SELECT a FROM w WHERE a = :p UNION ALL SELECT a FROM w WHERE b = :q",
        "SELECT a FROM w WHERE b = :q INTERSECT SELECT a FROM w WHERE a = :p",
        "SELECT a FROM w WHERE b <> :q EXCEPT SELECT a FROM w WHERE a = :p",
        "SELECT a FROM w WHERE a = :p EXCEPT SELECT a FROM w WHERE b = :q",
    };
    // p, q
    static const int keys[][2] = {{1, 3},      {2, 3},     {40000, 3}, {3, 1},     {-5, 1},  {9, 2},
                                  {-40000, 7}, {32767, 2}, {7, 7},     {100000, 1}, {4, 1},  {1, 5}};
    std::vector<TOracleQuery> runs;
    std::vector<std::vector<std::string>> ours;
    const std::uint64_t keyedBefore = TCVXAOTable::OrdersLeftForKey;
    std::uint64_t keptRuns = 0;
    for (const char* sql : queries) {
        TCVXQuery q;
        q.SetDatabaseName(FName);
        q.SetSQL(rtl::Utf8ToUtf16(sql));
        q.Prepare();
        for (const auto& [p, k] : keys) {
            q.ParamByName(u"p").SetValue(data::TVariant(p));
            q.ParamByName(u"q").SetValue(data::TVariant(k));
            const std::uint64_t built = TCVXSQLUnion::TreesBuilt;
            std::vector<std::string> rows;
            EXPECT_NO_THROW({
                q.Open();
                rows = RowsOf(q);
                q.Close();
            }) << sql << " p = " << p;
            keptRuns += TCVXSQLUnion::TreesBuilt == built;
            std::string theirs = sql;
            theirs.replace(theirs.find(":p"), 2, std::to_string(p));
            theirs.replace(theirs.find(":q"), 2, std::to_string(k));
            runs.push_back({theirs, ""});
            ours.push_back(std::move(rows));
        }
    }
    ExpectRunsAsSqlite(runs, ours);
    // The trees were kept, and their keyed inputs read by the key where the
    // column holds it.
    EXPECT_GT(keptRuns, 40u);
    EXPECT_GT(TCVXAOTable::OrdersLeftForKey - keyedBefore, 10u);
}

// A prepared union whose second input is an equality on a non-unique index
// (its run of equal keys listed once, while the search is planned, and the
// scan taking it from that list), and prepared IN lists and ORs over the
// index (each interval's entries listed at once, as the index's leaves hold
// them, none found from the last by a step of the index), run again with
// keys whose run lies on one index leaf, one that spans many leaves, keys no
// row holds, NULL, and within a transaction that changes the rows and is
// rolled back: each run against the same query parsed afresh, and those
// outside the transaction against sqlite3's rows.
TEST_F(UnionInputs, PreparedEqualityInputsMatchSqliteWithShortAndLongRuns) {
    std::string rows;
    for (int i = 1000; i < 2200; ++i) rows += (rows.empty() ? "" : ", ") + ("(" + std::to_string(i) + ", 77, 'x', 0.5)");
    // Many other keys: the long run is a small part of the table, which the
    // search reads through the index.
    for (int i = 3000; i < 9000; ++i) rows += ", (" + std::to_string(i) + ", " + std::to_string(i % 900 + 100) + ", 'y', 1.5)";
    Both("INSERT INTO t VALUES " + rows);
    Commit();
    struct TRun {
        const char* What;
        int P;
        std::optional<int> Q;  // none: NULL
        const char* Change;    // run in the open transaction first, or nullptr
    };
    const std::vector<TRun> table = {
        {"a short run", 5, 3, nullptr},
        {"a run across leaves", 7, 77, nullptr},
        {"another short run", 1500, 11, nullptr},
        {"no row holds the key", 2, 1000, nullptr},
        {"a NULL key", 4, std::nullopt, nullptr},
        {"rows moved into the run", 9, 3, "UPDATE t SET k = 3 WHERE id BETWEEN 1000 AND 1300"},
        {"rows moved out of the long run", 1100, 77, "UPDATE t SET k = 4 WHERE id BETWEEN 1400 AND 2100"},
        {"the run's rows deleted", 6, 4, "DELETE FROM t WHERE k = 4"},
        {"rolled back: a short run", 5, 3, nullptr},
        {"rolled back: the long run", 8, 77, nullptr},
    };
    struct TShape {
        std::string Sql;
        bool Listed;  // every run's view listed, no entry stepped to
    };
    const TShape shapes[] = {
        {"SELECT id, k FROM t WHERE id = :p UNION SELECT id, k FROM t WHERE k = :q", false},
        {"SELECT id, k FROM t WHERE k IN (:q, :p, 3)", true},
        {"SELECT id, k FROM t WHERE k = :q OR id BETWEEN :p AND 1010", true},
    };
    TCVXTable probe;
    probe.SetDatabaseName(FName);
    probe.SetTableName(u"t");
    probe.Open();
    const auto rangeSteps = [&] {
        auto* cursor = dynamic_cast<TCVXLocalCursor*>(probe.Handle());
        return cursor && cursor->TableData ? cursor->TableData->RangeEntrySteps : -1;
    };
    std::vector<TOracleQuery> runs;
    std::vector<std::vector<std::string>> ours;
    for (const TShape& shape : shapes) {
        const std::string& sql = shape.Sql;
        SCOPED_TRACE(sql);
        TCVXQuery q;
        q.SetDatabaseName(FName);
        q.SetSQL(rtl::Utf8ToUtf16(sql));
        q.Prepare();
        const auto run = [&](TCVXQuery& Query, const TRun& R) {
            Query.ParamByName(u"p").SetValue(data::TVariant(R.P));
            Query.ParamByName(u"q").SetValue(R.Q ? data::TVariant(*R.Q) : data::TVariant());
            std::vector<std::string> found;
            EXPECT_NO_THROW({
                Query.Open();
                found = RowsOf(Query);
                Query.Close();
            }) << R.What;
            std::sort(found.begin(), found.end());
            return found;
        };
        for (const TRun& r : table) {
            SCOPED_TRACE(r.What);
            if (r.Change) {
                if (!FDisk.InTransaction()) FDisk.StartTransaction();
                Exec(r.Change, FName);
            } else if (FDisk.InTransaction()) {
                FDisk.Rollback();
            }
            const std::int64_t steps = rangeSteps();
            std::vector<std::string> kept = run(q, r);
            if (shape.Listed) EXPECT_EQ(rangeSteps() - steps, 0) << r.What;
            TCVXQuery fresh;
            fresh.SetDatabaseName(FName);
            fresh.SetSQL(rtl::Utf8ToUtf16(sql));
            EXPECT_EQ(kept, run(fresh, r));
            if (r.Change || !r.Q) continue;
            std::string theirs = sql;
            theirs.replace(theirs.find(":p"), 2, std::to_string(r.P));
            theirs.replace(theirs.find(":q"), 2, std::to_string(*r.Q));
            runs.push_back({theirs, ""});
            ours.push_back(std::move(kept));
        }
    }
    ExpectRunsAsSqlite(runs, ours);
}

}  // namespace
}  // namespace dbengine
