// TOP n with ORDER BY against sqlite3 (TOP n, m is LIMIT n OFFSET m - 1
// there): one table, read in one pass that keeps the wanted rows, and joins
// and groupings whose sorted result keeps only those rows. Texts, numbers and
// NULLs with many ties, ascending and descending, with and without a WHERE;
// every ORDER BY ends with keys that make the order total, as sqlite3 gives
// ties in no fixed order. The texts are lower-case letters and digits only,
// which sqlite3's byte order sorts as this engine's collation does.
// The text comparison itself is checked against the collation's own, and
// texts of every case read from a database file against the order an index
// gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXIndexOrder.h"
#include "dbengine/sql/CVXRelOperators.h"
#include "dbengine/sql/CVXSelect.h"
#include "platform/rtl/Collation.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

TEST(TopOrderText, RecordTextsCompareAsTheCollation) {
    // Bytes of every kind the shortcuts tell apart: digits and letters of
    // both cases, blanks and signs, accented and other Windows-1252 letters.
    const std::string alphabet = std::string("aAbBzZ09 -_") + "\xE9\xC9\xDF\xE0\xFF";
    std::mt19937 gen(7);
    constexpr std::size_t kSize = 6;
    const auto draw = [&] {
        std::string s(gen() % (kSize + 1), ' ');
        for (char& c : s) c = alphabet[gen() % alphabet.size()];
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string a = draw(), b = draw();
        // Shared beginnings are the usual case in a sorted run.
        if (i % 3 == 0) b = a.substr(0, gen() % (a.size() + 1)) + b.substr(0, kSize - std::min(kSize, a.size()));
        if (b.size() > kSize) b.resize(kSize);
        // A text filling the whole field has no zero byte after it.
        std::uint8_t x[kSize] = {}, y[kSize] = {};
        std::copy(a.begin(), a.end(), x);
        std::copy(b.begin(), b.end(), y);
        for (const bool noCase : {false, true}) {
            SCOPED_TRACE("'" + a + "' '" + b + "'" + (noCase ? " without case" : ""));
            EXPECT_EQ(CompareRecordText(x, y, kSize, noCase), rtl::CompareTextA(a, b, noCase));
            EXPECT_EQ(CompareRecordText(y, x, kSize, noCase), rtl::CompareTextA(b, a, noCase));
        }
    }
}

// t: 300 rows; u: 0 to 3 rows per group of t; texts of one to three
// characters from five, numbers from few values, NULLs in each.
void TopOrderTables(std::string& Script, std::mt19937& Gen) {
    TSharedSetup both;
    both("CREATE TABLE t (id INTEGER, g INTEGER, s VARCHAR(4), n INTEGER, f FLOAT)");
    both("CREATE TABLE u (id INTEGER, g INTEGER, w VARCHAR(4))");
    both("CREATE INDEX t_n ON t (n)");
    const auto text = [&]() -> std::string {
        if (Gen() % 9 == 0) return "NULL";
        std::string s(1 + Gen() % 3, ' ');
        for (char& c : s) c = "ab0z9"[Gen() % 5];
        return "'" + s + "'";
    };
    const auto number = [&](int Values) {
        return Gen() % 8 == 0 ? std::string("NULL") : std::to_string(static_cast<int>(Gen() % Values) - Values / 3);
    };
    std::string rows;
    for (int id = 1; id <= 300; ++id)
        rows += std::string(id > 1 ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(Gen() % 12) + ", " +
                text() + ", " + number(9) + ", " + (Gen() % 8 == 0 ? "NULL" : std::to_string(static_cast<int>(Gen() % 7) - 2) + ".5") + ")";
    both("INSERT INTO t VALUES " + rows);
    rows.clear();
    for (int g = 0, id = 1; g < 12; ++g)
        for (unsigned k = 0; k < g % 4; ++k, ++id)
            rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(id) + ", " + std::to_string(g) + ", " +
                    text() + ")";
    both("INSERT INTO u VALUES " + rows);
    Script += both.Script;
}

TOracleQuery TopOrderQuery(std::mt19937& Gen) {
    // Sort keys of t; the key list ends with t.id (and u.id for a join) so that the order is total.
    // (Each column once: the dialect gives a column one direction, wherever it is named.)
    std::vector<std::string> keys = {"t.s", "t.n", "t.f", "t.g"};
    std::shuffle(keys.begin(), keys.end(), Gen);
    std::string order;
    for (unsigned k = 0, count = 1 + Gen() % 3; k < count; ++k)
        order += std::string(k ? ", " : "") + keys[k] + (Gen() % 2 ? " DESC" : "");
    const char* const wheres[] = {"", " WHERE t.g = 4", " WHERE t.n > 0", " WHERE t.s LIKE 'a%'", " WHERE t.s IS NULL"};
    const std::string where = wheres[Gen() % 5];
    const unsigned count = 1 + Gen() % 12, first = Gen() % 3 == 0 ? 2 + Gen() % 20 : 1;
    const std::string top = "TOP " + std::to_string(count) + (first > 1 ? ", " + std::to_string(first) : "");
    const std::string limit = " LIMIT " + std::to_string(count) + (first > 1 ? " OFFSET " + std::to_string(first - 1) : "");
    const std::string id = Gen() % 2 ? "t.id DESC" : "t.id";
    std::string select, rest;
    switch (Gen() % 4) {
        case 0:  // one table
            select = "t.id, t.s, t.n";
            rest = " FROM t" + where + " ORDER BY " + order + ", " + id;
            break;
        case 1:  // a join (the LEFT one keeps rows without a partner)
            select = "t.id, u.id, t.s, u.w";
            rest = std::string(" FROM t ") + (Gen() % 2 ? "LEFT " : "") + "JOIN u ON u.g = t.g" + where +
                   " ORDER BY " + (Gen() % 2 ? "u.w" + std::string(Gen() % 2 ? " DESC" : "") + ", " : "") + order +
                   ", " + id + ", u.id" + (Gen() % 2 ? " DESC" : "");
            break;
        case 2: {  // a join ordered by numbers alone, its TOP at times past its last row, or no TOP
            std::vector<std::string> numbers = {"t.n", "t.f", "u.g"};
            std::shuffle(numbers.begin(), numbers.end(), Gen);
            std::string by;
            for (unsigned k = 0, n = 1 + Gen() % 3; k < n; ++k)
                by += numbers[k] + (Gen() % 2 ? " DESC" : "") + ", ";
            select = "t.id, u.id, t.n, t.f";
            rest = std::string(" FROM t ") + (Gen() % 2 ? "LEFT " : "") + "JOIN u ON u.g = t.g" + where + " ORDER BY " +
                   by + id + ", u.id" + (Gen() % 2 ? " DESC" : "");
            switch (Gen() % 3) {
                case 0: return {"SELECT " + select + rest, ""};
                case 1: return {"SELECT TOP 1000 " + select + rest, "SELECT " + select + rest + " LIMIT 1000"};
                default: break;
            }
            break;
        }
        default:  // a grouping, ordered by its groups
            select = "t.g, t.s, COUNT(*)";
            rest = " FROM t" + where + " GROUP BY t.g, t.s ORDER BY " + (Gen() % 2 ? "3 DESC, " : "") + "t.s" +
                   (Gen() % 2 ? " DESC" : "") + ", t.g";
            break;
    }
    return {"SELECT " + top + " " + select + rest, "SELECT " + select + rest + limit};
}

// The queries Make draws (from the generator that drew the tables) against sqlite3's rows, in their order.
void ExpectTopOrderRows(unsigned Seed, const std::function<std::vector<TOracleQuery>(std::mt19937&)>& Make) {
    TMemoryEngine engine;
    std::mt19937 gen(Seed);
    std::string script;
    TopOrderTables(script, gen);
    (void)ExpectSqlitesRows(script, Make(gen), TOracleOrder::AsGiven);
}

TEST(TopOrderRandom, FirstRowsOfTheOrderAreSqlitesRows) {
    ExpectTopOrderRows(sqliteoracle::EnvNumber("SQL_RANDOM_SEED", 20261214), [](std::mt19937& Gen) {
        std::vector<TOracleQuery> queries;
        for (unsigned i = 0, count = sqliteoracle::EnvNumber("SQL_RANDOM_COUNT", 200); i < count; ++i)
            queries.push_back(TopOrderQuery(Gen));
        return queries;
    });
}

TEST(TopOrder, TopOfAStarShowsEveryColumn) {
    ExpectTopOrderRows(5, [](std::mt19937&) {
        return std::vector<TOracleQuery>{
            {"SELECT TOP 4 * FROM t ORDER BY n DESC, id", "SELECT * FROM t ORDER BY n DESC, id LIMIT 4"},
            {"SELECT TOP 3 * FROM t WHERE g = 4 ORDER BY s, id", "SELECT * FROM t WHERE g = 4 ORDER BY s, id LIMIT 3"},
            {"SELECT TOP 3, 2 * FROM u ORDER BY w DESC, id", "SELECT * FROM u ORDER BY w DESC, id LIMIT 3 OFFSET 1"},
            {"SELECT TOP 2 * FROM u WHERE id > 3", "SELECT * FROM u WHERE id > 3 LIMIT 2"},
        };
    });
}

TEST(TopOrder, AColumnOrderedAgainKeepsItsFirstDirection) {
    // The later mention can break no tie the first left.
    ExpectTopOrderRows(6, [](std::mt19937&) {
        std::vector<TOracleQuery> queries;
        for (const char* order : {"n, n DESC, id", "s DESC, n, s, id", "n DESC, 3, id", "t.n, n DESC, t.id, id DESC"}) {
            const std::string sql = std::string("t.id, t.s, t.n FROM t ORDER BY ") + order;
            queries.push_back({"SELECT " + sql, ""});
            queries.push_back({"SELECT TOP 6 " + sql, "SELECT " + sql + " LIMIT 6"});
        }
        return queries;
    });
}

TEST(TopOrderOnDisk, StoredTextsGiveTheRowsOfTheIndexOrder) {
    // In a file the pass reads the texts from the stored records (a MEMO
    // ahead of them moves their offsets): texts that differ in case, accent
    // or length only, NULLs, repeats and freed slots.
    TCVXComponentsScope scope;
    sqltest::InstallSql();
    vktest::TTempDir dir{"top-order-text"};
    std::unique_ptr<TCVXDatabase> db = sqltest::OpenDatabase(dir / "top.cvx");
    const auto exec = [](const std::string& Sql) { return sqltest::Exec(u"notes", rtl::Utf8ToUtf16(Sql)); };
    const auto rows = [](const std::string& Sql) {
        TCVXQuery q;
        q.SetDatabaseName(u"notes");
        q.SetSQL(rtl::Utf8ToUtf16(Sql));
        q.Open();
        return sqltest::RowTexts(q);
    };
    exec("CREATE TABLE d (id INTEGER, note MEMO, s VARCHAR(6))");
    const char* const texts[] = {"abc", "ABC", "Abc", "ab", "abcdef", "ABCDEF", "b", "B", "Ã©tÃ©", "ete", "a1", "A1"};
    std::mt19937 gen(11);
    std::string values;
    for (int id = 1; id <= 300; ++id) {
        const std::string s = gen() % 10 == 0 ? "NULL" : std::string("'") + texts[gen() % std::size(texts)] + "'";
        values += std::string(id > 1 ? ", (" : "(") + std::to_string(id) + ", " + (id % 50 == 1 ? "'n'" : "NULL") +
                  ", " + s + ")";
    }
    exec("INSERT INTO d VALUES " + values);
    std::string sevenths;
    for (int id = 3; id <= 300; id += 7) sevenths += (sevenths.empty() ? "" : ", ") + std::to_string(id);
    exec("DELETE FROM d WHERE id IN (" + sevenths + ") OR (id >= 100 AND id <= 130)");
    const std::size_t limit = TCVXAO::SortInMemoryLimit;
    for (const char* order : {"s", "s DESC", "s, id DESC", "s DESC, id"}) {
        // Every row through an index of the order: ties in the table's order.
        TCVXAO::SortInMemoryLimit = 0;
        const std::vector<std::string> all = rows(std::string("SELECT id, s FROM d ORDER BY ") + order);
        TCVXAO::SortInMemoryLimit = limit;
        ASSERT_EQ(all.size(), 231u);
        for (const auto& [count, first] : {std::pair{1, 1}, std::pair{15, 1}, std::pair{8, 40}, std::pair{200, 2}}) {
            const std::string sql = "SELECT TOP " + std::to_string(count) + (first > 1 ? ", " + std::to_string(first) : "") +
                                    " id, s FROM d ORDER BY " + order;
            SCOPED_TRACE(sql);
            EXPECT_EQ(rows(sql), std::vector<std::string>(all.begin() + (first - 1), all.begin() + (first - 1 + count)));
        }
    }
    SetQueryStatementFactory(nullptr);
}

}  // namespace
}  // namespace dbengine

namespace dbengine {
namespace {

using namespace sqliteoracle;

// r: 3,000 rows less a run deleted from the middle; id the primary key, u
// unique with one NULL, v unique in a descending index, k repeating with
// NULLs, (a, b) unique together.
class TopThroughIndexRange : public TMemoryAndDisk {
protected:
    TopThroughIndexRange() : TMemoryAndDisk(u"ranges", "top-index-range") {
        Both("CREATE TABLE r (id INTEGER, u INTEGER, v INTEGER, k INTEGER, a INTEGER, b INTEGER, f INTEGER, "
             "PRIMARY KEY (id))");
        Both("CREATE UNIQUE INDEX r_u ON r (u)");
        Both("CREATE UNIQUE INDEX r_v ON r (v DESC)");
        Both("CREATE INDEX r_k ON r (k)");
        Both("CREATE INDEX r_ab ON r (a, b)");
        std::string rows;
        for (int id = 1; id <= 3000; ++id) {
            const std::string u = id == 1500 ? "NULL" : std::to_string(id * 7 % 3001);
            const std::string k = id % 17 == 0 ? "NULL" : std::to_string(id % 50);
            rows += std::string(id > 1 ? ", (" : "(") + std::to_string(id) + ", " + u + ", " + std::to_string(3000 - id) +
                    ", " + k + ", " + std::to_string(id % 10) + ", " + std::to_string(id / 10) + ", " +
                    std::to_string(id % 9) + ")";
        }
        Both("INSERT INTO r VALUES " + rows);
        Commit();
        Both("DELETE FROM r WHERE id BETWEEN 1200 AND 1233");
    }
};

TEST_F(TopThroughIndexRange, FirstRowsOfARangeOnTheOrderIndexAreSqlitesRows) {
    struct TCase {
        const char* Top;  // TOP n or TOP n, m
        const char* Limit;
        const char* Rest;  // select list, FROM, WHERE and ORDER BY
        bool ThroughRange;  // walked through the range from the index's other end
    };
    const TCase cases[] = {
        // Read from the range's end: a bound or two of the primary key, past
        // a deleted run, past the last row, with nothing in range and with
        // skipped rows.
        {"TOP 5", "LIMIT 5", "id, f FROM r WHERE id < 1236 ORDER BY id DESC", true},
        {"TOP 8", "LIMIT 8", "id FROM r WHERE id > 2997 ORDER BY id DESC", true},
        {"TOP 5", "LIMIT 5", "id FROM r WHERE id BETWEEN 100 AND 2900 ORDER BY id DESC", true},
        {"TOP 4, 3", "LIMIT 4 OFFSET 2", "id FROM r WHERE id BETWEEN 100 AND 1237 ORDER BY id DESC", true},
        {"TOP 5", "LIMIT 5", "id FROM r WHERE id < 1 ORDER BY id DESC", true},
        // A unique index down to its NULL key, a descending one read from its
        // end, a repeating one from a lower bound, and the first column of two fixed.
        {"TOP 6", "LIMIT 6", "id, u FROM r WHERE u < 100 ORDER BY u DESC", true},
        {"TOP 6", "LIMIT 6", "id, u FROM r WHERE u < 5 ORDER BY u DESC", true},
        {"TOP 5", "LIMIT 5", "id, v FROM r WHERE v > 10 ORDER BY v", true},
        {"TOP 5", "LIMIT 5", "k FROM r WHERE k > 40 ORDER BY k DESC", true},
        {"TOP 5", "LIMIT 5", "id, a, b FROM r WHERE a = 3 ORDER BY a DESC, b DESC", true},
        // In the order the table reads its index in anyway.
        {"TOP 5", "LIMIT 5", "id FROM r WHERE id > 2990 ORDER BY id", false},
        {"TOP 4, 3", "LIMIT 4 OFFSET 2", "id FROM r WHERE id BETWEEN 1190 AND 2900 ORDER BY id", false},
        {"TOP 6", "LIMIT 6", "id, u FROM r WHERE u <= 40 ORDER BY u", false},
        {"TOP 5", "LIMIT 5", "id, v FROM r WHERE v > 10 ORDER BY v DESC", false},
        // Not through the range alone (the filtered walk of the order's index
        // or the pass): a condition the range leaves, sort columns past the
        // index's, NULL keys the range holds, more rows than a walk may read,
        // an OR, and a range on another index.
        {"TOP 5", "LIMIT 5", "id FROM r WHERE id < 2000 AND f = 3 ORDER BY id DESC", false},
        {"TOP 5", "LIMIT 5", "id, k FROM r WHERE k = 7 ORDER BY k DESC, id DESC", false},
        {"TOP 5", "LIMIT 5", "k FROM r WHERE k < 10 ORDER BY k DESC", false},
        {"TOP 200", "LIMIT 200", "id FROM r WHERE id > 10 ORDER BY id DESC", false},
        {"TOP 5", "LIMIT 5", "id FROM r WHERE id < 100 OR id > 2900 ORDER BY id DESC", false},
        {"TOP 3", "LIMIT 3", "id FROM r WHERE id > 10 AND u > 10 ORDER BY id DESC", false},
    };
    std::vector<TOracleQuery> queries;
    for (const TCase& c : cases)
        queries.push_back({std::string("SELECT ") + c.Top + " " + c.Rest, std::string("SELECT ") + c.Rest + " " + c.Limit});
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return false; });
    for (const TCase& c : cases) {
        const std::string sql = std::string("SELECT ") + c.Top + " " + c.Rest;
        SCOPED_TRACE(sql);
        const std::uint64_t before = IndexRangeWalksTaken, leaves = IndexRangeLeafWalks;
        EXPECT_NO_THROW(OurRows(sql, FName));
        EXPECT_EQ(IndexRangeWalksTaken - before, c.ThroughRange ? 1u : 0u);
        // The range is read along the index's leaves, not a cursor step per row.
        EXPECT_EQ(IndexRangeLeafWalks - leaves, c.ThroughRange ? 1u : 0u);
    }
}

}  // namespace
}  // namespace dbengine

namespace dbengine {
namespace {

using namespace sqliteoracle;

// w: 4,000 rows less a run deleted from the middle, and w0 holding the same
// rows without any index. id the primary key; n NULL in every third row,
// else one of 500 values (ties of eight); k repeating, with the 32-bit ends
// among its values; (a, b) together and b alone descending, b NULL now and
// then; x set in a few rows of the largest k only.
class TopThroughFilteredWalk : public TMemoryAndDisk {
protected:
    TopThroughFilteredWalk() : TMemoryAndDisk(u"walks", "top-filtered-walk") {
        for (const char* table : {"w", "w0"})
            Both(std::string("CREATE TABLE ") + table +
                 " (id INTEGER, n INTEGER, k INTEGER, a INTEGER, b INTEGER, x INTEGER" +
                 (std::string(table) == "w" ? ", PRIMARY KEY (id))" : ")"));
        Both("CREATE INDEX w_n ON w (n)");
        Both("CREATE INDEX w_k ON w (k)");
        Both("CREATE INDEX w_ab ON w (a, b)");
        Both("CREATE INDEX w_bd ON w (b DESC)");
        std::string rows;
        for (int id = 1; id <= 4000; ++id) {
            const std::string n = id % 3 == 0 ? "NULL" : std::to_string(id * 7 % 500);
            const std::string k = id % 997 == 0 ? "-2147483648" : id % 991 == 0 ? "2147483647" : std::to_string(id * 37 % 300 - 100);
            const std::string b = id % 41 == 0 ? "NULL" : std::to_string(id * 13 % 50);
            const std::string x = id * 37 % 300 >= 298 && id % 5 == 0 ? "1" : "0";
            rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(id) + ", " + n + ", " + k + ", " +
                    std::to_string(id % 20) + ", " + b + ", " + x + ")";
        }
        Both("INSERT INTO w VALUES " + rows);
        Both("INSERT INTO w0 SELECT * FROM w");
        Commit();
        Both("DELETE FROM w WHERE id BETWEEN 1500 AND 1620");
        Both("DELETE FROM w0 WHERE id BETWEEN 1500 AND 1620");
    }
};

TEST_F(TopThroughFilteredWalk, FirstRowsAreSqlitesAndTheUnindexedTwinsRows) {
    struct TCase {
        const char* Top;  // TOP n or TOP n, m
        const char* Limit;
        const char* Rest;  // select list, FROM w, WHERE and ORDER BY
        int Walked;        // 1: a filtered walk gave the rows, 0: the pass did, -1: either
        int MaxReads;      // records of w read at most (0: not counted)
    };
    const TCase cases[] = {
        // The primary key's order past the range of another index, both ways.
        {"TOP 5", "LIMIT 5", "id FROM w WHERE n IS NULL ORDER BY id", 1, 40},
        {"TOP 5", "LIMIT 5", "id, k FROM w WHERE n IS NULL ORDER BY id DESC", 1, 40},
        {"TOP 3, 4", "LIMIT 3 OFFSET 3", "id FROM w WHERE n IS NULL AND k > 0 ORDER BY id", 1, 60},
        // The NULL end of n skipped, ties of n in id order, either direction.
        {"TOP 5", "LIMIT 5", "id, n FROM w WHERE n IS NOT NULL ORDER BY n, id", 1, 40},
        {"TOP 7", "LIMIT 7", "id, n FROM w WHERE n IS NOT NULL ORDER BY n DESC, id DESC", 1, 40},
        {"TOP 4, 3", "LIMIT 4 OFFSET 2", "id, n FROM w WHERE n IS NOT NULL ORDER BY n, id DESC", 1, 40},
        {"TOP 5", "LIMIT 5", "id, n FROM w WHERE n IS NULL ORDER BY n, id", -1, 0},
        // From a bound down (NULL keys below it stay out), ties sorted, the 32-bit ends.
        {"TOP 10", "LIMIT 10", "k FROM w WHERE k < 100 ORDER BY k DESC", 1, 40},
        {"TOP 6", "LIMIT 6", "id, k FROM w WHERE k < -95 ORDER BY k DESC, id", 1, 80},
        {"TOP 6", "LIMIT 6", "id, k FROM w WHERE k > 150 ORDER BY k, id", 1, 80},
        // A range of the walk's own index that the table's search would read
        // too is walked through, never given up half way: read once, whole
        // for its ties (17 rows, the 32-bit ends among them; read twice, 25
        // or more).
        {"TOP 6", "LIMIT 6", "id, k FROM w WHERE k <= -100 ORDER BY k DESC, id DESC", 1, 20},
        // A range of a few rows (13, and the 32-bit top end's 4 past it) is
        // read once, by the pass or through the walk.
        {"TOP 6", "LIMIT 6", "id, k FROM w WHERE k > 198 AND k < 2147483647 ORDER BY k DESC, id", -1, 20},
        // Past the last row, and nothing in range.
        {"TOP 500", "LIMIT 500", "id, k FROM w WHERE k BETWEEN 5 AND 6 AND n IS NULL ORDER BY k DESC, id", -1, 0},
        {"TOP 5", "LIMIT 5", "id FROM w WHERE k < -2147483648 ORDER BY k DESC", -1, 0},
        {"TOP 5", "LIMIT 5", "id, k FROM w WHERE k > 2147483647 ORDER BY k, id", -1, 0},
        // One value of a, in (a, b)'s order of b; NULL b first going up, last going down.
        {"TOP 5", "LIMIT 5", "id FROM w WHERE a = 3 ORDER BY b DESC, id", 1, 120},
        {"TOP 5", "LIMIT 5", "id, b FROM w WHERE a = 1 ORDER BY b, id", 1, 120},
        {"TOP 5", "LIMIT 5", "id, b FROM w WHERE a = 7 AND b > 20 ORDER BY b DESC, id DESC", 1, 0},
        {"TOP 3", "LIMIT 3", "id, b FROM w WHERE a = 7 AND id > 3500 ORDER BY b, id", -1, 0},
        // The pass instead: another index's few rows spread over the order,
        // a filter the range mostly fails (the walk gives way), an OR, no
        // rows to keep.
        {"TOP 5", "LIMIT 5", "id FROM w WHERE n = 17 ORDER BY id", 0, 0},
        {"TOP 3", "LIMIT 3", "id, k FROM w WHERE k > -90 AND x = 1 ORDER BY k, id", 0, 0},
        {"TOP 3", "LIMIT 3", "id FROM w WHERE n = 3 OR n = 5 ORDER BY id", 0, 0},
        {"TOP 0", "LIMIT 0", "id FROM w WHERE n IS NULL ORDER BY id", 0, 0},
    };
    std::vector<TOracleQuery> queries;
    for (const TCase& c : cases)
        queries.push_back({std::string("SELECT ") + c.Top + " " + c.Rest, std::string("SELECT ") + c.Rest + " " + c.Limit});
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return false; });
    for (const TCase& c : cases) {
        const std::string sql = std::string("SELECT ") + c.Top + " " + c.Rest;
        SCOPED_TRACE(sql);
        std::string twin = sql;
        twin.replace(twin.find("FROM w "), 7, "FROM w0 ");
        const std::uint64_t before = FilteredIndexWalksTaken;
        std::vector<std::string> rows;
        const std::int64_t reads = sqltest::RecordReadsDuring(FName, u"w", [&] { EXPECT_NO_THROW(rows = OurRows(sql, FName)); });
        if (c.Walked >= 0) EXPECT_EQ(FilteredIndexWalksTaken - before, static_cast<std::uint64_t>(c.Walked));
        if (c.MaxReads > 0) EXPECT_LE(reads, c.MaxReads);
        EXPECT_EQ(rows, OurRows(twin, FName));
    }
}

TEST_F(TopThroughFilteredWalk, ASetOfKeysOfTheOrderIndexIsSoughtNotWalked) {
    // A WHERE holding the order's own column to a few keys (an IN list, or
    // an IN subquery's rows) reads the rows of those keys and sorts them:
    // walking the index in order would test every entry when fewer rows
    // than the count match. Both directions, ties past the count, keys the
    // table lacks (the deleted run, beyond the 32-bit range), keys repeated,
    // a NULL and numbers that are no whole number in the list, an offset,
    // another condition beside the IN.
    struct TCase {
        const char* Top;
        const char* Limit;
        const char* Rest;  // select list, FROM w, WHERE and ORDER BY
        int MaxReads;      // records of w read at most (0: not counted)
    };
    const TCase cases[] = {
        {"TOP 15", "LIMIT 15", "id FROM w WHERE id IN (5, 8, 7) ORDER BY id", 12},
        {"TOP 15", "LIMIT 15", "id, id FROM w WHERE id IN (9, 5, 7) AND k <> -15 ORDER BY id DESC", 12},
        {"TOP 2", "LIMIT 2", "id FROM w WHERE id IN (1550, 3, 3999, 1550, 2) ORDER BY id DESC", 12},
        {"TOP 2, 2", "LIMIT 2 OFFSET 1", "id FROM w WHERE id IN (3000, 10, 20, 1620) ORDER BY id", 12},
        {"TOP 9", "LIMIT 9", "id FROM w WHERE id IN (NULL, 4, 6) ORDER BY id", 12},
        // (A number no whole number equals makes no key of the list: the rows are tested one by one.)
        {"TOP 9", "LIMIT 9", "id FROM w WHERE id IN (5.5, 8.0, 12, 4294967297) ORDER BY id DESC", 0},
        // Runs of ties of the order's column, more rows than the count.
        {"TOP 3", "LIMIT 3", "id, k FROM w WHERE k IN (5, -2147483648, 7) ORDER BY k DESC, id", 60},
        {"TOP 4", "LIMIT 4", "n, id FROM w WHERE n IN (10, 20, 30, 40) ORDER BY n DESC, id DESC", 60},
        {"TOP 40", "LIMIT 40", "n, id FROM w WHERE n IN (30, 10) ORDER BY n, id", 60},
        // The rows of a subquery that reads no row of w's.
        {"TOP 5", "LIMIT 5", "id FROM w WHERE id IN (SELECT w0.k FROM w0 WHERE w0.a = 3 AND w0.k > 190) ORDER BY id DESC", 40},
        {"TOP 50", "LIMIT 50", "id, k FROM w WHERE k IN (SELECT w0.k FROM w0 WHERE w0.id < 4) ORDER BY k, id", 120},
        {"TOP 5", "LIMIT 5", "id FROM w WHERE id IN (SELECT w0.id FROM w0 WHERE w0.id > 5000) ORDER BY id", 12},
    };
    std::vector<TOracleQuery> queries;
    for (const TCase& c : cases)
        queries.push_back({std::string("SELECT ") + c.Top + " " + c.Rest, std::string("SELECT ") + c.Rest + " " + c.Limit});
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return false; });
    for (const TCase& c : cases) {
        const std::string sql = std::string("SELECT ") + c.Top + " " + c.Rest;
        SCOPED_TRACE(sql);
        std::string twin = sql;
        twin.replace(twin.find("FROM w "), 7, "FROM w0 ");
        std::vector<std::string> rows;
        const std::int64_t reads = sqltest::RecordReadsDuring(FName, u"w", [&] { EXPECT_NO_THROW(rows = OurRows(sql, FName)); });
        if (c.MaxReads > 0) EXPECT_LE(reads, c.MaxReads);
        EXPECT_EQ(rows, OurRows(twin, FName));
    }
}

TEST_F(TopThroughFilteredWalk, AKeptTopOverAnInListFollowsItsKeysAndTheRows) {
    // One prepared statement over w and its twin over w0, run with new keys
    // (ties of k, a key the table lacks, a key given twice) and after rows
    // came and went: the same rows each time, each run reading few records.
    TCVXQuery kept, twin;
    for (auto [q, table] : {std::pair{&kept, "w"}, std::pair{&twin, "w0"}}) {
        q->SetDatabaseName(FName);
        q->SetSQL(rtl::Utf8ToUtf16(std::string("SELECT TOP 4 id, k FROM ") + table +
                                   " WHERE k IN (:a, :b, 7) AND id <> 13 ORDER BY k DESC, id"));
        q->Prepare();
    }
    const auto expectTwins = [&](int A, int B, const std::string& Step) {
        SCOPED_TRACE(Step + " " + std::to_string(A) + ", " + std::to_string(B));
        std::vector<std::string> rows[2];
        std::int64_t reads = 0;
        for (int i = 0; i < 2; ++i) {
            TCVXQuery& q = i == 0 ? kept : twin;
            q.ParamByName(u"a").SetAsLargeInt(A);
            q.ParamByName(u"b").SetAsLargeInt(B);
            const std::int64_t read = sqltest::RecordReadsDuring(FName, u"w", [&] {
                q.Open();
                rows[i] = RowsOf(q);
                q.Close();
            });
            if (i == 0) reads = read;
        }
        EXPECT_EQ(rows[0], rows[1]);
        // Three keys of some thirteen rows each, read when marked and when sorted: never the walk of the index.
        EXPECT_LE(reads, 100);
    };
    for (const auto& [a, b] : std::vector<std::pair<int, int>>{{5, 150}, {-100, 199}, {7, 7}, {500, 600}, {5, 150}})
        expectTwins(a, b, "run");
    for (const char* table : {"w", "w0"}) {
        Exec(std::string("DELETE FROM ") + table + " WHERE k = 150 AND id > 2000", FName);
        Exec(std::string("INSERT INTO ") + table + " (id, n, k, a, b, x) VALUES (5001, 1, 150, 1, 1, 0), (5002, 2, 7, 2, 2, 0)",
             FName);
    }
    expectTwins(5, 150, "after changes");
    expectTwins(150, 7, "after changes");
}

TEST_F(TopThroughFilteredWalk, AColumnShownAgainReadsOnlyTheFirstRows) {
    // A column listed twice (or again under a new name) is shown from the
    // top rows: the table below is still walked in its index's order and
    // left early, as without the copy. Rows and column names are sqlite3's.
    struct TCase {
        const char* Top;
        const char* Limit;
        const char* Rest;    // select list, FROM w, WHERE and ORDER BY
        const char* Header;  // the columns' names
        int MaxReads;        // records of w read at most (0: not counted)
    };
    const TCase cases[] = {
        {"TOP 5", "LIMIT 5", "w.id, w.id FROM w ORDER BY w.id DESC", "id|id_1", 20},
        {"TOP 3", "LIMIT 3", "id, k, n, id FROM w ORDER BY id DESC", "id|k|n|id_1", 20},
        {"TOP 4", "LIMIT 4", "id, id AS i2, id FROM w ORDER BY id", "id|i2|id_1", 20},
        {"TOP 6", "LIMIT 6", "n, id, n FROM w WHERE n IS NOT NULL ORDER BY n DESC, id DESC", "n|id|n_1", 40},
        {"TOP 6", "LIMIT 6", "k, k AS k2, id FROM w WHERE k < -95 ORDER BY k DESC, id", "k|k2|id", 80},
        // NULLs first going up; ties across the boundary settled by id.
        {"TOP 5", "LIMIT 5", "b, b, id FROM w ORDER BY b, id", "b|b_1|id", 0},
        {"TOP 3, 2", "LIMIT 3 OFFSET 1", "id, id FROM w WHERE n IS NULL ORDER BY id DESC", "id|id_1", 40},
        // More than there are, and nothing.
        {"TOP 500", "LIMIT 500", "id, k, k FROM w WHERE k BETWEEN 5 AND 6 ORDER BY k DESC, id", "id|k|k_1", 0},
        {"TOP 5", "LIMIT 5", "id, id FROM w WHERE k > 2147483647 ORDER BY id", "id|id_1", 0},
        {"TOP 0", "LIMIT 0", "id, id FROM w ORDER BY id", "id|id_1", 0},
        // An order by place or by a copy's name counts the copies.
        {"TOP 4", "LIMIT 4", "n, n AS x, id FROM w ORDER BY 2 DESC, 3", "n|x|id", 0},
        {"TOP 4", "LIMIT 4", "b, b, k FROM w ORDER BY 2, 3 DESC, id", "b|b_1|k", 0},
        {"TOP 4", "LIMIT 4", "k, k AS z, id FROM w ORDER BY z, id DESC", "k|z|id", 0},
    };
    std::vector<TOracleQuery> queries;
    for (const TCase& c : cases)
        queries.push_back({std::string("SELECT ") + c.Top + " " + c.Rest, std::string("SELECT ") + c.Rest + " " + c.Limit});
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return false; });
    for (const TCase& c : cases) {
        const std::string sql = std::string("SELECT ") + c.Top + " " + c.Rest;
        SCOPED_TRACE(sql);
        std::string header;
        const std::int64_t reads = sqltest::RecordReadsDuring(FName, u"w", [&] {
            TCVXQuery q;
            q.SetDatabaseName(FName);
            q.SetSQL(rtl::Utf8ToUtf16(sql));
            q.Open();
            for (int i = 0; i < q.FieldCount(); ++i) header += (i ? "|" : "") + rtl::U8(q.Fields()[i].FieldName());
            (void)RowsOf(q);
            q.Close();
        });
        EXPECT_EQ(header, c.Header);
        if (c.MaxReads > 0) EXPECT_LE(reads, c.MaxReads);
    }
}

TEST_F(TopThroughFilteredWalk, AKeptQueryFollowsItsReboundParameter) {
    // One prepared statement, its bound walked from, moved up and down over
    // the ties, the 32-bit ends and past every key; the twin's rows each time.
    TCVXQuery kept, twin;
    for (auto [q, table] : {std::pair{&kept, "w"}, std::pair{&twin, "w0"}}) {
        q->SetDatabaseName(FName);
        q->SetSQL(rtl::Utf8ToUtf16(std::string("SELECT TOP 4 id, k FROM ") + table +
                                   " WHERE k < :p AND n IS NOT NULL ORDER BY k DESC, id"));
        q->Prepare();
    }
    const std::uint64_t before = FilteredIndexWalksTaken;
    for (const std::int64_t bound : {100LL, -99LL, 0LL, 2147483647LL, -2147483647LL, 150LL, -2147483648LL, 7LL}) {
        SCOPED_TRACE(bound);
        std::vector<std::string> rows[2];
        for (int i = 0; i < 2; ++i) {
            TCVXQuery& q = i == 0 ? kept : twin;
            q.ParamByName(u"p").SetAsLargeInt(bound);
            q.Open();
            rows[i] = RowsOf(q);
            q.Close();
        }
        EXPECT_EQ(rows[0], rows[1]);
    }
    EXPECT_GE(FilteredIndexWalksTaken - before, 5u);
}

TEST_F(TopThroughFilteredWalk, AKeptTreeReadsOnlyTheFirstRowsAtEachRun) {
    // A prepared TOP builds its tree at its first run only, and each run
    // reads the first rows as a fresh statement does: the same walk or pass,
    // no more records of w, the same rows as the twin over w0.
    struct TCase {
        const char* Rest;  // select list, FROM w, WHERE (maybe with :p) and ORDER BY
        std::vector<int> Values;  // of :p, one a run (none: no parameter, three runs)
        int MaxReads;             // records of w read a run at most (0: not counted)
    };
    const TCase cases[] = {
        {"id FROM w WHERE n IS NULL ORDER BY id", {}, 40},
        {"id, n FROM w WHERE n IS NOT NULL ORDER BY n DESC, id DESC", {}, 40},
        {"id, k FROM w WHERE k > :p ORDER BY k, id", {150, 150, 160}, 80},
        {"id FROM w WHERE a = :p ORDER BY b DESC, id", {3, 7, 3}, 120},
        {"id FROM w WHERE n = :p ORDER BY id", {17, 3, 17}, 0},
    };
    for (const TCase& c : cases) {
        const std::string sql = std::string("SELECT TOP 5 ") + c.Rest;
        SCOPED_TRACE(sql);
        std::string twinSql = sql;
        twinSql.replace(twinSql.find("FROM w "), 7, "FROM w0 ");
        TCVXQuery kept, twin;
        for (auto [q, text] : {std::pair{&kept, &sql}, std::pair{&twin, static_cast<const std::string*>(&twinSql)}}) {
            q->SetDatabaseName(FName);
            q->SetSQL(rtl::Utf8ToUtf16(*text));
            q->Prepare();
        }
        std::uint64_t builds = 0;
        const std::size_t runs = c.Values.empty() ? 3 : c.Values.size();
        for (std::size_t run = 0; run < runs; ++run) {
            std::vector<std::string> rows[3];
            std::int64_t reads[2] = {0, 0};
            std::uint64_t walks[2] = {0, 0};
            TCVXQuery fresh;
            fresh.SetDatabaseName(FName);
            fresh.SetSQL(rtl::Utf8ToUtf16(sql));
            for (int i = 0; i < 3; ++i) {
                TCVXQuery& q = i == 0 ? kept : i == 1 ? fresh : twin;
                if (!c.Values.empty()) q.ParamByName(u"p").SetAsLargeInt(c.Values[run]);
                const std::uint64_t built = TCVXSQLUnion::TreesBuilt, walked = FilteredIndexWalksTaken;
                const std::int64_t read = sqltest::RecordReadsDuring(FName, u"w", [&] {
                    q.Open();
                    rows[i] = RowsOf(q);
                    q.Close();
                });
                if (i == 0) builds += TCVXSQLUnion::TreesBuilt - built;
                if (i < 2) {
                    reads[i] = read;
                    walks[i] = FilteredIndexWalksTaken - walked;
                }
            }
            EXPECT_EQ(rows[0], rows[1]) << "run " << run;
            EXPECT_EQ(rows[0], rows[2]) << "run " << run;
            EXPECT_EQ(walks[0], walks[1]) << "run " << run;
            // (The first run builds its tree as the fresh statement does.)
            if (run > 0) EXPECT_LE(reads[0], reads[1]) << "run " << run;
            if (c.MaxReads > 0) EXPECT_LE(reads[0], c.MaxReads) << "run " << run;
        }
        EXPECT_EQ(builds, 1u);
    }
}

}  // namespace
}  // namespace dbengine
