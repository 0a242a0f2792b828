// Ranges on an indexed text column whose values are longer than the part the
// index keeps: the tree's nodes hold only that part, so values sharing it are
// told apart by the records. Against sqlite3: strict and inclusive bounds on
// both sides, bounds on values present and between them, and values that
// share their indexed part across many leaves (rows added in order and in
// no order, some deleted and added again).
//
// Ranges on a later column of a multi-column index after equalities on the
// columns before it ("a = 3 AND b BETWEEN 10 AND 20" on (a, b)): the scan
// reads only that range, ascending and descending columns, one-sided bounds
// (whose range holds the NULL keys the bound rejects), empty ranges, keys
// the column cannot hold exactly, and changes that move their rows within
// the range. The twin table without indexes and sqlite3 are the oracles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

TEST(CutKeyRanges, StrictAndInclusiveBoundsGiveSqlitesRows) {
    TMemoryEngine engine;
    TSharedSetup both;
    std::string& script = both.Script;
    both("CREATE TABLE c (id INTEGER, s VARCHAR(40))");
    both("CREATE INDEX c_s ON c (s)");
    // Values 0, 2, 4, ... behind a prefix longer than the indexed part.
    const auto text = [](int V) {
        char s[48];
        std::snprintf(s, sizeof s, "customer-reference-code-%06d", V);
        return std::string(s);
    };
    constexpr int Rows = 1500;
    std::vector<int> order(Rows);
    for (int i = 0; i < Rows; ++i) order[static_cast<std::size_t>(i)] = i;
    std::mt19937 rng(2026);
    // The first half added in order, the second in no order.
    std::shuffle(order.begin() + Rows / 2, order.end(), rng);
    for (const int i : order)
        both("INSERT INTO c VALUES (" + std::to_string(i) + ", '" + text(2 * i) + "')");
    for (int i = 3; i < Rows; i += 17) {
        both("DELETE FROM c WHERE id = " + std::to_string(i));
        both("INSERT INTO c VALUES (" + std::to_string(i) + ", '" + text(2 * i) + "')");
    }
    std::vector<TOracleQuery> queries;
    const char* lower[] = {">", ">="};
    const char* upper[] = {"<", "<="};
    std::vector<int> bounds = {-1, 0, 1, 2, 3, 700, 701, 1498, 1499, 2 * Rows - 2, 2 * Rows - 1, 2 * Rows};
    std::uniform_int_distribution<int> any(0, 2 * Rows);
    for (int i = 0; i < 6; ++i) bounds.push_back(any(rng));
    for (const int b : bounds) {
        const std::string v = "'" + text(b) + "'";
        for (const char* op : {">", ">=", "<", "<="})
            queries.push_back({"SELECT COUNT(*), MIN(id), MAX(id) FROM c WHERE s " + std::string(op) + " " + v, ""});
    }
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const int a = std::min(bounds[i], bounds[i + 1]), b = std::max(bounds[i], bounds[i + 1]);
        for (const char* lo : lower)
            for (const char* hi : upper)
                queries.push_back({"SELECT id FROM c WHERE s " + std::string(lo) + " '" + text(a) + "' AND s " + hi +
                                       " '" + text(b) + "'",
                                   ""});
    }
    // The rows in the index's order from a strict bound.
    queries.push_back({"SELECT id FROM c WHERE s > '" + text(0) + "' ORDER BY s", ""});
    queries.push_back({"SELECT id FROM c WHERE s < '" + text(2 * Rows - 2) + "' ORDER BY s DESC", ""});
    ExpectSqlitesRows(script, queries, TOracleOrder::SortedUnlessOrderBy);
}

// r and its twin w hold the same rows; r has indexes on (a, b), (c, d DESC)
// and (c, a, b). a, b and d hold NULLs.
class SecondColumnRanges : public ::testing::TestWithParam<bool> {
protected:
    static constexpr int kRows = 600;
    void SetUp() override {
        sqltest::InstallSql();
        Db = sqltest::OpenDatabase(GetParam() ? Dir.Path() / "ranges.cvx" : std::filesystem::path());
        const std::string columns = " (id INTEGER, a INTEGER, b INTEGER, c INTEGER, d INTEGER, f INTEGER";
        Both("CREATE TABLE r" + columns + ", PRIMARY KEY (id))");
        Both("CREATE TABLE w" + columns + ")");
        Both("CREATE INDEX r_ab ON r (a, b)");
        Both("CREATE INDEX r_cd ON r (c, d DESC)");
        Both("CREATE INDEX r_cab ON r (c, a, b)");
        Db->StartTransaction();
        const auto num = [](bool Null, int Value) { return Null ? std::string("NULL") : std::to_string(Value); };
        std::string rows;
        for (int i = 1; i <= kRows; ++i)
            rows += std::string(i > 1 ? ", (" : "(") + std::to_string(i) + ", " + num(i % 13 == 0, i % 8) + ", " +
                    num(i % 11 == 0, (i * 7) % 50) + ", " + std::to_string(i % 3) + ", " + num(i % 9 == 0, (i * 13) % 40) +
                    ", " + std::to_string(i % 5) + ")";
        Both("INSERT INTO r VALUES " + rows);
        Both("INSERT INTO w VALUES " + rows);
        Db->Commit(true);
        Table.SetDatabaseName(Db->DatabaseName());
        Table.SetInMemory(!GetParam());
        Table.SetTableName(u"r");
        Table.Open();
    }
    void TearDown() override {
        Table.Close();
        SetQueryStatementFactory(nullptr);
    }
    std::int64_t Exec(const std::string& Sql) { return sqltest::Exec(Db->DatabaseName(), rtl::Utf8ToUtf16(Sql)); }
    void Both(const std::string& Sql) {
        Exec(Sql);
        Script += Sql + ";\n";
    }
    std::int64_t Reads() { return sqltest::RecordReadsOf(Table); }
    std::vector<std::string> Sorted(const std::string& Sql) {
        std::vector<std::string> rows = sqltest::QueryRows(Db->DatabaseName(), Sql);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // Sql with the table r named w: the same statement without an index.
    static std::string OnTwin(std::string Sql) {
        for (std::size_t at = 0; at + 1 < Sql.size(); ++at)
            if (Sql.compare(at, 3, " r ") == 0 || Sql.compare(at, 3, " r\n") == 0) Sql[at + 1] = 'w';
        if (Sql.size() >= 2 && Sql.compare(Sql.size() - 2, 2, " r") == 0) Sql.back() = 'w';
        return Sql;
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"secondcolumnranges"};
    std::unique_ptr<TCVXDatabase> Db;
    TCVXTable Table;
    std::string Script = ".nullvalue NULL\n";
};

TEST_P(SecondColumnRanges, SelectsReadOnlyTheRangeAndAnswerAsWithoutIndex) {
    struct TCase {
        const char* Sql;
        int MostReads;  // records of r read at most (-1: not counted)
    };
    // a = 3 holds 70 rows, c = 1 200: each range below is a small part of them
    // (a row read counts about twice: the search reads it, then the answer).
    const TCase cases[] = {
        {"SELECT id FROM r WHERE a = 3 AND b BETWEEN 10 AND 20", 40},
        {"SELECT id FROM r WHERE b BETWEEN 10 AND 20 AND a = 3", 40},
        {"SELECT id FROM r WHERE a = 3 AND b > 10 AND b <= 20", 40},
        {"SELECT id FROM r WHERE a = 3 AND b >= 10 AND b < 20", 40},
        {"SELECT id FROM r WHERE a = 3 AND 20 >= b AND 10 < b", 40},
        {"SELECT id FROM r WHERE a = 3 AND b BETWEEN 10 AND 20 AND b <> 15 AND f < 4", 40},
        {"SELECT id FROM r WHERE a = 3 AND (b BETWEEN 10 AND 20 AND id > 100)", 40},
        // Below a value: the range holds the NULL keys, which the part rejects.
        {"SELECT id FROM r WHERE a = 3 AND b < 8", 40},
        {"SELECT id FROM r WHERE a = 3 AND b <= 8", 40},
        // Above a value (no key bounds its far side): the equality's range.
        {"SELECT id FROM r WHERE a = 3 AND b > 40", -1},
        // Empty ranges.
        {"SELECT id FROM r WHERE a = 3 AND b BETWEEN 20 AND 10", 5},
        {"SELECT id FROM r WHERE a = 3 AND b > 10 AND b < 11", 5},
        {"SELECT id FROM r WHERE a = 3 AND b BETWEEN 14 AND 14", 10},
        // Keys the column cannot hold exactly, and NULL keys: no range of their own.
        {"SELECT id FROM r WHERE a = 3 AND b BETWEEN 10.5 AND 20", -1},
        {"SELECT id FROM r WHERE a = 3 AND b BETWEEN 10 AND 3000000000", -1},
        {"SELECT id FROM r WHERE a = 3 AND b BETWEEN NULL AND 20", -1},
        {"SELECT id FROM r WHERE a = 3 AND b < NULL", -1},
        {"SELECT id FROM r WHERE a = 3 AND b BETWEEN -2147483648 AND 2147483647", -1},
        {"SELECT id FROM r WHERE a IS NULL AND b < 20", 40},
        // A descending column: NULL keys lie at its end.
        {"SELECT id FROM r WHERE c = 1 AND d > 5 AND d < 12", 70},
        {"SELECT id FROM r WHERE c = 1 AND d BETWEEN 30 AND 33", 70},
        {"SELECT id FROM r WHERE c = 1 AND d < 4", 70},
        {"SELECT id FROM r WHERE c = 1 AND d >= 36", -1},
        // Two equal columns before the range.
        {"SELECT id FROM r WHERE c = 2 AND a = 5 AND b BETWEEN 5 AND 30", 40},
        {"SELECT id FROM r WHERE a = 5 AND c = 2 AND b < 10", 40},
        // Not one range: OR, and a text comparison.
        {"SELECT id FROM r WHERE a = 3 AND b BETWEEN 10 AND 20 OR a = 4 AND b < 3", -1},
        {"SELECT id FROM r WHERE a = 3 AND b < '20'", -1},
        // An extreme, an order and a count over the range.
        {"SELECT MAX(b), MIN(b), COUNT(*) FROM r WHERE a = 3 AND b < 30", -1},
        {"SELECT MAX(b) FROM r WHERE a = 6 AND b BETWEEN 1 AND 44", -1},
        {"SELECT COUNT(*) FROM r WHERE c = 0 AND d BETWEEN 10 AND 20", -1},
    };
    std::vector<sqliteoracle::TOracleQuery> oracle;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::int64_t before = Reads();
        std::vector<std::string> ours;
        EXPECT_NO_THROW(ours = Sorted(c.Sql));
        const std::int64_t reads = Reads() - before;
        EXPECT_EQ(ours, Sorted(OnTwin(c.Sql)));
        if (c.MostReads >= 0) {
            EXPECT_LE(reads, c.MostReads);
        }
        oracle.push_back({c.Sql, ""});
    }
    // sqlite3 compares an INTEGER column with a text by its own rules.
    oracle.erase(std::remove_if(oracle.begin(), oracle.end(),
                                [](const auto& Q) { return Q.Ours.find('\'') != std::string::npos; }),
                 oracle.end());
    const auto theirs = sqliteoracle::SqliteRowsFor(Script, oracle);
    ASSERT_EQ(theirs.size(), oracle.size());
    for (std::size_t k = 0; k < oracle.size(); ++k) {
        std::vector<std::string> expected = theirs[k];
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Sorted(oracle[k].Ours), expected) << oracle[k].Ours;
    }
}

// A kept query computes its range from each run's parameters.
TEST_P(SecondColumnRanges, AKeptQueryTakesEachRunsBounds) {
    TCVXQuery q;
    q.SetDatabaseName(Db->DatabaseName());
    q.SetSQL(u"SELECT id FROM r WHERE a = :a AND b BETWEEN :lo AND :hi");
    q.Prepare();
    const int runs[][3] = {{3, 10, 20}, {3, 20, 10}, {5, 0, 49}, {0, 7, 7}, {7, 48, 60}, {3, 10, 20}};
    for (const auto& run : runs) {
        const std::string written = "SELECT id FROM r WHERE a = " + std::to_string(run[0]) + " AND b BETWEEN " +
                                    std::to_string(run[1]) + " AND " + std::to_string(run[2]);
        SCOPED_TRACE(written);
        sqliteoracle::PreparedRowsAsScan(q, {u"a", u"lo", u"hi"}, {run[0], run[1], run[2]}, OnTwin(written),
                                         Db->DatabaseName().c_str());
    }
}

// Changes find their rows through the range, also where the change moves a
// row further into it (it must not be changed twice) or deletes the rows
// the scan stands on.
TEST_P(SecondColumnRanges, ChangesFindTheirRowsThroughTheRange) {
    struct TCase {
        const char* Sql;
        int MostReads;
    };
    const TCase cases[] = {
        {"UPDATE r SET f = f + 1 WHERE a = 3 AND b BETWEEN 10 AND 20", 40},
        {"UPDATE r SET b = b + 3 WHERE a = 2 AND b BETWEEN 0 AND 30", -1},
        {"UPDATE r SET b = b - 3 WHERE a = 2 AND b BETWEEN 0 AND 30", -1},
        {"UPDATE r SET a = a + 1 WHERE a = 4 AND b < 25", -1},
        {"UPDATE r SET d = d + 1 WHERE c = 1 AND d BETWEEN 10 AND 30", -1},
        {"DELETE FROM r WHERE a = 5 AND b < 8", 50},
        {"DELETE FROM r WHERE c = 2 AND a = 1 AND b BETWEEN 10 AND 40", 40},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::int64_t before = Reads();
        const std::int64_t changed = Exec(c.Sql);
        const std::int64_t reads = Reads() - before;
        EXPECT_EQ(changed, Exec(OnTwin(c.Sql)));
        if (c.MostReads >= 0) {
            EXPECT_LE(reads, c.MostReads);
        }
        Script += std::string(c.Sql) + ";\n";
        EXPECT_EQ(Sorted("SELECT * FROM r"), Sorted("SELECT * FROM w"));
    }
    const auto theirs = sqliteoracle::SqliteRowsFor(Script, {{"SELECT * FROM r", ""}});
    ASSERT_EQ(theirs.size(), 1u);
    std::vector<std::string> expected = theirs[0];
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Sorted("SELECT * FROM r"), expected);
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, SecondColumnRanges, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace dbengine
