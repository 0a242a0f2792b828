// COUNT, SUM and AVG with DISTINCT take every non-NULL value once per group.
// The expected rows are sqlite3's over the same rows (numbers written as this
// engine prints them). Every query runs over the three ways a grouping reads
// its input: a table without an index of the group order (one pass keeping
// every group's states), the same rows with an index on the group column
// (sorted read with a second cursor), and either table behind a filter (the
// matching rows copied and sorted first); without GROUP BY the whole input is
// one group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dbengine/sql/SqlTestSupport.h"

namespace dbengine {
namespace {

class AggregateDistinct : public sqltest::TMemorySqlTest {
protected:
    void SetUp() override {
        TMemorySqlTest::SetUp();
        // Values repeat within a group and across groups; 'a' and 'A' are
        // two values; group 4 holds only NULLs; one group key is NULL.
        const char* const values =
            " VALUES (1, 1, 1, 0.5, 'a'), (2, 1, 1, 0.5, 'A'), (3, 1, 2, 1.25, 'a'), (4, 1, NULL, NULL, NULL),"
            " (5, 1, 2, 0.5, 'b'), (6, 2, 1, 0.5, 'a'), (7, 2, 3, 2.25, 'a'), (8, 2, 3, 2.25, 'a'),"
            " (9, 2, 3, NULL, 'c'), (10, 3, 5, 0.75, 'b'), (17, 3, 5, 0.75, 'b'), (11, NULL, 2, 1.25, 'b'),"
            " (12, NULL, 2, 0.5, 'B'), (13, NULL, 7, NULL, NULL), (14, 4, NULL, NULL, NULL),"
            " (15, 4, NULL, NULL, NULL), (16, 5, -1, -0.5, 'a')";
        for (const char* table : {"plain", "indexed"}) {
            Exec(rtl::Utf8ToUtf16(std::string("CREATE TABLE ") + table +
                                  " (id INTEGER, g INTEGER, k INTEGER, x DOUBLE, s VARCHAR(10))"));
            Exec(rtl::Utf8ToUtf16(std::string("INSERT INTO ") + table + values));
        }
        Exec(u"CREATE INDEX indexed_g ON indexed (g)");
        Exec(u"CREATE INDEX indexed_s ON indexed (s)");
    }

    // Sql with {T} replaced by Table and {W} by Where.
    static std::string Fill(std::string Sql, const std::string& Table, const std::string& Where) {
        for (const auto& [key, by] : {std::pair<std::string, std::string>{"{T}", Table}, {"{W}", Where}})
            for (std::size_t at; (at = Sql.find(key)) != std::string::npos;) Sql.replace(at, key.size(), by);
        return Sql;
    }
};

struct TCase {
    const char* Sql;  // {T}: the table; {W}: "" or a filter that keeps every row
    std::vector<std::string> Expected;  // sorted
};

TEST_F(AggregateDistinct, MatchesSqliteOnEveryGroupingPath) {
    const TCase cases[] = {
        // The whole table as one group.
        {"SELECT COUNT(DISTINCT k), SUM(DISTINCT k), AVG(DISTINCT k), COUNT(k), SUM(k) FROM {T}{W}",
         {"6|17|2.83333333333333|14|36"}},
        {"SELECT COUNT(DISTINCT x), SUM(DISTINCT x), AVG(DISTINCT x), COUNT(DISTINCT s), COUNT(*) FROM {T}{W}",
         {"5|4.25|0.85|5|17"}},
        // COUNT(DISTINCT k) alone must read the rows, not take the row count.
        {"SELECT COUNT(DISTINCT k) FROM {T}{W}", {"6"}},
        {"SELECT COUNT(DISTINCT g) FROM {T}{W}", {"5"}},
        // Per group: repeats inside a group and across groups, a NULL key, a group of NULLs.
        {"SELECT g, COUNT(DISTINCT k), SUM(DISTINCT k), AVG(DISTINCT k), COUNT(k), COUNT(*) FROM {T}{W} GROUP BY g",
         {"1|2|3|1.5|4|5", "2|2|4|2|4|4", "3|1|5|5|2|2", "4|0|NULL|NULL|0|2", "5|1|-1|-1|1|1", "NULL|2|9|4.5|3|3"}},
        {"SELECT g, COUNT(DISTINCT x), SUM(DISTINCT x), AVG(DISTINCT x), SUM(x) FROM {T}{W} GROUP BY g",
         {"1|2|1.75|0.875|2.75", "2|2|2.75|1.375|5", "3|1|0.75|0.75|1.5", "4|0|NULL|NULL|NULL",
          "5|1|-0.5|-0.5|-0.5", "NULL|2|1.75|0.875|1.75"}},
        // Texts differing in case are different values; MIN and MAX ignore DISTINCT.
        {"SELECT g, COUNT(DISTINCT s), MIN(DISTINCT x), MAX(DISTINCT k) FROM {T}{W} GROUP BY g",
         {"1|3|0.5|2", "2|2|0.5|3", "3|1|0.75|5", "4|0|NULL|NULL", "5|1|-0.5|-1", "NULL|2|0.5|7"}},
        // An expression as operand; two DISTINCT aggregates in one column keep apart.
        {"SELECT g, COUNT(DISTINCT k * 0), COUNT(DISTINCT k) + COUNT(DISTINCT x) FROM {T}{W} GROUP BY g",
         {"1|1|4", "2|1|4", "3|1|2", "4|0|0", "5|1|2", "NULL|1|4"}},
        // Whole numbers and fractions under one operand: 1 and 1.0 are one value.
        {"SELECT COUNT(DISTINCT CASE WHEN id < 8 THEN k ELSE x * 2 END) FROM {T}{W}", {"7"}},
        {"SELECT g, COUNT(DISTINCT CASE WHEN id < 8 THEN k ELSE x * 2 END) FROM {T}{W} GROUP BY g",
         {"1|2", "2|3", "3|1", "4|0", "5|1", "NULL|2"}},
        // Grouped by the text column.
        {"SELECT s, COUNT(DISTINCT g), SUM(DISTINCT g) FROM {T}{W} GROUP BY s",
         {"A|1|1", "B|0|NULL", "NULL|2|5", "a|3|8", "b|2|4", "c|1|2"}},
        // HAVING over a DISTINCT count.
        {"SELECT g FROM {T}{W} GROUP BY g HAVING COUNT(DISTINCT k) > 1", {"1", "2", "NULL"}},
        {"SELECT g, COUNT(k) FROM {T}{W} GROUP BY g HAVING COUNT(DISTINCT k) = 1", {"3|2", "5|1"}},
    };
    for (const TCase& c : cases) {
        for (const char* table : {"plain", "indexed"}) {
            for (const char* where : {"", " WHERE id > 0"}) {
                const std::string sql = Fill(c.Sql, table, where);
                EXPECT_EQ(Rows(sql), c.Expected) << sql;
            }
        }
    }
}

TEST_F(AggregateDistinct, EmptyInputGivesZeroAndNull) {
    for (const char* table : {"plain", "indexed"}) {
        const std::string from = std::string(" FROM ") + table + " WHERE g > 100";
        EXPECT_EQ(Rows("SELECT COUNT(DISTINCT k), SUM(DISTINCT k), AVG(DISTINCT x)" + from),
                  std::vector<std::string>{"0|NULL|NULL"});
        EXPECT_TRUE(Rows("SELECT g, COUNT(DISTINCT k)" + from + " GROUP BY g").empty());
    }
}

// The values seen belong to one group: a grouping that runs again (a second
// First over the same query) and every new group start afresh.
TEST_F(AggregateDistinct, SeenValuesStartAfreshForEveryGroupAndRun) {
    TCVXQuery q;
    q.SetDatabaseName(u"MEMORY");
    q.SetSQL(u"SELECT g, COUNT(DISTINCT k) FROM plain GROUP BY g");
    q.Open();
    const std::vector<std::string> first = sqltest::RowTexts(q);
    const std::vector<std::string> again = sqltest::RowTexts(q);
    EXPECT_EQ(first, again);
    EXPECT_EQ(first, (std::vector<std::string>{"NULL|2", "1|2", "2|2", "3|1", "4|0", "5|1"}));
}

// Texts met again are answered from their exact bytes, for the first few
// thousand of them: past that many, the texts still count once each, and
// texts that differ in letter case or by a trailing blank stay apart.
TEST_F(AggregateDistinct, ManyTextsMetAgainCountOnce) {
    Exec(u"CREATE TABLE many (g INTEGER, s VARCHAR(12))");
    for (int round = 0; round < 2; ++round) {
        std::string values;
        for (int i = 0; i < 5000; ++i)
            values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(i % 3) + ", 'text" +
                      std::to_string((i * 7919) % 5000) + "')";
        Exec(rtl::Utf8ToUtf16("INSERT INTO many VALUES " + values));
    }
    Exec(u"INSERT INTO many VALUES (0, 'TEXT1'), (0, 'text1 '), (1, 'text1'), (1, NULL)");
    // The same counts as the DISTINCT rows of a derived table give (sorted out apart from the aggregate).
    const auto distinctRows = [&](const std::string& Where) {
        return Rows("SELECT COUNT(*) FROM (SELECT DISTINCT s FROM many WHERE s IS NOT NULL" + Where + ") d");
    };
    EXPECT_EQ(Rows("SELECT COUNT(DISTINCT s) FROM many"), distinctRows(""));
    EXPECT_EQ(Rows("SELECT COUNT(DISTINCT s) FROM many WHERE g = 2"), std::vector<std::string>{"1666"});
    std::vector<std::string> perGroup;
    for (int g = 0; g < 3; ++g)
        perGroup.push_back(std::to_string(g) + "|" + distinctRows(" AND g = " + std::to_string(g)).at(0));
    EXPECT_EQ(Rows("SELECT g, COUNT(DISTINCT s) FROM many WHERE g IS NOT NULL GROUP BY g"), perGroup);
    EXPECT_EQ(Rows("SELECT COUNT(DISTINCT s) FROM many WHERE s = 'text1' OR s = 'TEXT1'"), std::vector<std::string>{"2"});
}

TEST_F(AggregateDistinct, TextUnderSumStillFails) {
    EXPECT_NE(Error(u"SELECT SUM(DISTINCT s) FROM plain").find("Not numeric argument"), std::string::npos);
    EXPECT_NE(Error(u"SELECT g, AVG(DISTINCT s) FROM indexed GROUP BY g").find("Not numeric argument"),
              std::string::npos);
}

}  // namespace
}  // namespace dbengine
