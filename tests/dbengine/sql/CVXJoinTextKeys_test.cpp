// Joins on a text column whose driving rows are few next to the inner
// table's: each driving row seeks its text in the inner table's index and
// walks the entries that share its kept bytes (texts longer than the index
// keeps share them with others), testing each with the join's comparison.
// Against sqlite3: texts equal but for case, trailing blanks, long texts
// sharing a prefix longer than the index keeps, the empty text, NULLs on
// both sides, inner and LEFT joins, an ON with a further term, a kept
// statement run again with new parameters after the inner table changed;
// and the records the seeks read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbengine/sql/CVXJoinOperators.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

// The texts both tables draw from: for the index on VARCHAR(32), which keeps
// 20 bytes, several share their first 20 (or more) and differ after; some
// differ only in case, in trailing blanks or in an accent-free letter of the
// kept bytes (one primary weight, another order of the full texts).
std::vector<std::string> Texts() {
    const std::string shared(24, 'm');
    return {"",
            "a",
            "A",
            "apple",
            "Apple",
            "APPLE",
            "pear",
            "pear ",
            "pear  ",
            " pear",
            shared,
            shared + "a",
            shared + "B",
            shared + "b",
            shared + "bb",
            std::string(20, 'q'),
            std::string(20, 'q') + "z",
            std::string(19, 'q') + "Q",
            std::string(19, 'q') + "Qa",
            "QQQQQQQQQQQQQQQQQQQQ",
            "qqqqqqqqqqqqqqqqqqqqA",
            "zeta",
            "Zeta",
            "ze'ta",
            "ze-ta",
            std::string(32, 'x'),
            std::string(31, 'x') + "X",
            // Longer than the kept bytes, differing in case inside them and past them.
            "M" + std::string(23, 'm') + "b",
            "M" + std::string(23, 'm') + "B",
            std::string(22, 'r') + "R",
            std::string(21, 'r') + "R" + "r"};
}

// The empty text is this engine's NULL: both engines are given NULL for it.
std::string Quoted(const std::string& Text) {
    if (Text.empty()) return "NULL";
    std::string out = "'";
    for (char ch : Text) out += ch == '\'' ? std::string("''") : std::string(1, ch);
    return out + "'";
}

class JoinTextKeys : public ::testing::Test {
protected:
    JoinTextKeys() {
        Both("CREATE TABLE words (id INTEGER, w VARCHAR(32), g INTEGER)");
        Both("CREATE TABLE probe (id INTEGER, k INTEGER, w VARCHAR(32))");
        Both("CREATE INDEX words_w ON words (w)");
        Both("CREATE INDEX probe_k ON probe (k)");
        Both("CREATE UNIQUE INDEX probe_id ON probe (id)");
        const std::vector<std::string> texts = Texts();
        // The inner table: every text several times (a run of equal keys),
        // among many plain ones, and NULLs.
        std::string rows;
        int id = 0;
        const auto row = [&](const std::string& Value) {
            ++id;
            rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(id) + ", " + Value + ", " +
                    std::to_string(id % 7) + ")";
            if (id % 100 == 0) {
                Both("INSERT INTO words VALUES " + rows);
                rows.clear();
            }
        };
        for (int copy = 0; copy < 3; ++copy)
            for (const std::string& t : texts) row(Quoted(t));
        for (int i = 0; i < 700; ++i) row(i % 50 == 0 ? std::string("NULL") : Quoted("w" + std::to_string(i % 350)));
        if (!rows.empty()) Both("INSERT INTO words VALUES " + rows);
        // The driving table: each text and a few that no inner row holds, in
        // groups of k, and NULLs.
        std::vector<std::string> probes = texts;
        for (const char* extra : {"w7", "w349", "w350", "pea", "mmmmmmmmmmmmmmmmmmmmmmmmc", "b"}) probes.push_back(extra);
        id = 0;
        for (const std::string& t : probes) {
            ++id;
            Both("INSERT INTO probe VALUES (" + std::to_string(id) + ", " + std::to_string(id % 4) + ", " + Quoted(t) +
                 ")");
        }
        // A unique index: each text once, long ones sharing their kept bytes too.
        Both("CREATE TABLE uniq (id INTEGER, w VARCHAR(32))");
        Both("CREATE UNIQUE INDEX uniq_w ON uniq (w)");
        rows.clear();
        id = 0;
        for (const std::string& t : texts) {
            ++id;
            rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(id) + ", " + Quoted(t) + ")";
        }
        for (int i = 0; i < 300; ++i) rows += ", (" + std::to_string(1000 + i) + ", 'u" + std::to_string(i) + "')";
        Both("INSERT INTO uniq VALUES " + rows);
        Both("INSERT INTO probe VALUES (100, 1, NULL)");
        Both("INSERT INTO probe VALUES (101, 2, NULL)");
    }
    void Both(const std::string& Sql) { FShared(Sql); }

    TMemoryEngine FEngine;
    TSharedSetup FShared;
};

TEST_F(JoinTextKeys, SoughtTextsGiveSqlitesRows) {
    const std::vector<std::string> queries = {
        "SELECT p.id, w.id FROM probe p JOIN words w ON w.w = p.w WHERE p.k = 1",
        "SELECT p.id, w.id FROM probe p LEFT JOIN words w ON w.w = p.w WHERE p.k = 2",
        "SELECT p.id, w.id, w.w FROM probe p LEFT JOIN words w ON w.w = p.w WHERE p.k IN (0, 3)",
        "SELECT p.id, w.id FROM probe p JOIN words w ON p.w = w.w WHERE p.id > 0",
        "SELECT p.id, w.id FROM probe p LEFT JOIN words w ON w.w = p.w AND w.g > 2 WHERE p.k <> 1",
        "SELECT p.id, w.id FROM probe p JOIN words w ON w.w = p.w AND w.id > p.id * 3 WHERE p.k < 3",
        "SELECT COUNT(*), SUM(w.id), COUNT(w.w) FROM probe p LEFT JOIN words w ON w.w = p.w WHERE p.k = 3",
        "SELECT p.k, COUNT(w.id) FROM probe p LEFT JOIN words w ON w.w = p.w WHERE p.id < 200 GROUP BY p.k",
        "SELECT p.id FROM probe p JOIN words w ON w.w = p.w WHERE p.w LIKE 'pe%'",
        "SELECT p.id, u.id FROM probe p JOIN uniq u ON u.w = p.w WHERE p.k IN (1, 2)",
        // One driving row found by its unique key.
        "SELECT p.id, w.id FROM probe p JOIN words w ON w.w = p.w WHERE p.id = 13",
        "SELECT p.id, w.id FROM probe p LEFT JOIN words w ON w.w = p.w WHERE p.id = 33",
        "SELECT p.id, u.id FROM probe p LEFT JOIN uniq u ON u.w = p.w WHERE p.id = 11",
        "SELECT p.id, u.id, u.w FROM probe p LEFT JOIN uniq u ON u.w = p.w WHERE p.id > 0",
        "SELECT COUNT(*), SUM(u.id) FROM probe p LEFT JOIN uniq u ON u.w = p.w WHERE p.k = 3",
    };
    const std::uint64_t sought = TCVXAOJoin::DrivingRowsSoughtByText;
    ExpectSqlitesRows(FShared.Script, queries, TOracleOrder::Sorted);
    EXPECT_GT(TCVXAOJoin::DrivingRowsSoughtByText, sought);
}

TEST_F(JoinTextKeys, ADrivingRowReadsOnlyItsRunOfTheInnerTable) {
    const std::string sql = "SELECT p.id, w.id FROM probe p LEFT JOIN words w ON w.w = p.w WHERE p.k = 1";
    std::vector<std::string> rows;
    const std::uint64_t sought = TCVXAOJoin::DrivingRowsSoughtByText;
    const std::uint64_t read = TCVXAOJoin::TextRunRowsRead;
    const std::int64_t records = sqltest::RecordReadsDuring(u"MEMORY", u"words", [&] { rows = OurRows(sql); });
    const std::uint64_t drivingRows = TCVXAOJoin::DrivingRowsSoughtByText - sought;
    EXPECT_GE(drivingRows, 8u);
    // Each driving row reads its run and the entry after it: a few rows,
    // not the inner table's 780 (nor the 20-odd texts that share a long prefix).
    EXPECT_LE(TCVXAOJoin::TextRunRowsRead - read, drivingRows * 8);
    EXPECT_LE(records, static_cast<std::int64_t>(drivingRows) * 10);
    ExpectSqlitesRows(FShared.Script, std::vector<std::string>{sql}, TOracleOrder::Sorted);
}

TEST_F(JoinTextKeys, AKeptStatementSeeksAgainWithNewParametersAndChangedRows) {
    TKeptRunsAgainstSqlite kept(FShared.Script,
                                "SELECT p.id, w.id, w.w FROM probe p LEFT JOIN words w ON w.w = p.w WHERE p.k = :k");
    const std::uint64_t sought = TCVXAOJoin::DrivingRowsSoughtByText;
    for (int k = 0; k < 4; ++k)
        kept.Run({{u"k", k}}, "SELECT p.id, w.id, w.w FROM probe p LEFT JOIN words w ON w.w = p.w WHERE p.k = " +
                                  std::to_string(k));
    kept.Change("INSERT INTO words VALUES (5000, 'apple', 1), (5001, 'pear ', 1), (5002, NULL, 1), (5003, '', 2)");
    kept.Change("DELETE FROM words WHERE w = 'APPLE' OR w = '" + std::string(24, 'm') + "b'");
    kept.Change("UPDATE words SET w = 'A' WHERE id > 40 AND w = 'a'");
    for (int k = 3; k >= 0; --k)
        kept.Run({{u"k", k}}, "SELECT p.id, w.id, w.w FROM probe p LEFT JOIN words w ON w.w = p.w WHERE p.k = " +
                                  std::to_string(k));
    kept.ExpectSqlitesRows();
    EXPECT_GT(TCVXAOJoin::DrivingRowsSoughtByText, sought);
}

// A driving input as large as the inner table is still merged where the
// inner index keeps its texts whole (VARCHAR(16) under the 20 bytes an index
// keeps): a seek per row would cost more than one walk of each. Where it
// cuts them, its entries do not come in the order of the full texts, and
// the join seeks them whatever the driving rows' count.
TEST_F(JoinTextKeys, ManyDrivingRowsSeekOnlyWhereTheIndexCutsTexts) {
    Both("CREATE TABLE names (id INTEGER, w VARCHAR(16))");
    Both("CREATE INDEX names_w ON names (w)");
    for (int i = 0; i < 300; i += 100) {
        std::string rows;
        for (int j = i; j < i + 100; ++j)
            rows += std::string(j > i ? ", " : "") + "(" + std::to_string(j) + ", " +
                    (j % 40 == 0 ? std::string("NULL") : "'n" + std::to_string(j % 120) + "'") + ")";
        Both("INSERT INTO names VALUES " + rows);
    }
    const std::uint64_t sought = TCVXAOJoin::DrivingRowsSoughtByText;
    ExpectSqlitesRows(FShared.Script,
                      std::vector<std::string>{"SELECT a.id, b.id FROM names a JOIN names b ON b.w = a.w WHERE a.id <> 7",
                                               "SELECT a.id, b.id FROM names a LEFT JOIN names b ON b.w = a.w WHERE a.id > 3"},
                      TOracleOrder::Sorted);
    EXPECT_EQ(TCVXAOJoin::DrivingRowsSoughtByText, sought);
    ExpectSqlitesRows(FShared.Script,
                      std::vector<std::string>{"SELECT a.id, b.id FROM words a JOIN words b ON b.w = a.w WHERE a.g <> 9",
                                               "SELECT a.id, b.id FROM words a LEFT JOIN words b ON b.w = a.w AND b.g < 4 "
                                               "WHERE a.id > 2",
                                               "SELECT a.id, b.id FROM words a JOIN words b ON b.w = a.w WHERE a.g <> 9 AND b.g <> 3"},
                      TOracleOrder::Sorted);
    EXPECT_GT(TCVXAOJoin::DrivingRowsSoughtByText, sought + 700);
}

// Where the join merges, both inputs come in the order of an index that cuts
// texts (a stored one, or the temporary one of a sorted copy or a stored
// result): texts that share their kept bytes' primary weights but differ in
// case inside them stand in the order of those bytes, not of their full
// texts, and the merge reads them in that order. Every join form, the
// driving input a table read through its index, a filtered table's sorted
// copy or a join's result, the inner one a table or a sorted copy.
TEST_F(JoinTextKeys, MergedTextsThroughACutIndexGiveSqlitesRows) {
    const std::vector<std::string> queries = {
        "SELECT p.id, w.id FROM words w RIGHT JOIN probe p ON w.w = p.w WHERE p.k = 2",
        "SELECT p.id, w.id FROM words w RIGHT JOIN probe p ON p.w = w.w WHERE p.id > 0",
        "SELECT p.id, w.id FROM words w RIGHT JOIN probe p ON w.w = p.w AND w.g > 1 WHERE p.k <> 3",
        "SELECT p.id, w.id FROM probe p, words w WHERE w.w = p.w AND w.g > 2",
        "SELECT p.id, w.id FROM probe p, words w WHERE p.w = w.w AND p.k IN (1, 3) AND w.g <> 4",
        "SELECT p.id, w.id FROM probe p JOIN words w ON w.w = p.w WHERE w.g < 4 AND p.k <> 1",
        "SELECT p.id, w.id FROM probe p LEFT JOIN words w ON w.w = p.w AND w.g = 3",
        "SELECT p.id, w.id FROM probe p LEFT JOIN words w ON w.w = p.w WHERE w.g IS NULL OR w.g < 5",
        "SELECT p.id, w.id FROM probe p JOIN words w ON w.w = p.w",
        "SELECT a.id, b.id FROM words a JOIN words b ON b.w = a.w WHERE a.g = 1 AND b.g = 2",
        "SELECT a.id, b.id FROM words a LEFT JOIN words b ON b.w = a.w AND b.g > 4 WHERE a.g < 3",
        "SELECT a.id, b.id FROM words a RIGHT JOIN words b ON b.w = a.w AND a.g > 4 WHERE b.g < 3",
        "SELECT a.id, b.id FROM words a, words b WHERE a.w = b.w AND a.id < b.id AND b.g <> 1",
        "SELECT p.id, u.id FROM uniq u RIGHT JOIN probe p ON u.w = p.w WHERE p.k = 0",
        "SELECT p.id, w.id FROM probe p JOIN uniq u ON u.w = p.w JOIN words w ON w.w = u.w WHERE u.id < 500",
        "SELECT p.id, w.id FROM probe p JOIN uniq u ON u.w = p.w RIGHT JOIN words w ON w.w = u.w WHERE w.g > 3",
        "SELECT p.id, w.id FROM probe p FULL JOIN words w ON w.w = p.w WHERE w.g = 2 OR w.g IS NULL",
        "SELECT COUNT(*), SUM(w.id), COUNT(p.id) FROM words w RIGHT JOIN probe p ON w.w = p.w WHERE p.id < 40",
        // Two join columns, the text first or second.
        "SELECT p.id, w.id FROM probe p JOIN words w ON w.w = p.w AND w.g = p.k WHERE p.id > 2",
        "SELECT p.id, w.id FROM words w RIGHT JOIN probe p ON w.g = p.k AND w.w = p.w WHERE p.k <> 0",
        "SELECT a.id, b.id FROM words a JOIN words b ON b.w = a.w AND b.g = a.g WHERE a.g > 2 AND b.id <> a.id",
    };
    const std::uint64_t merged = TCVXAOJoin::MergesByTextClass;
    ExpectSqlitesRows(FShared.Script, queries, TOracleOrder::Sorted);
    EXPECT_GT(TCVXAOJoin::MergesByTextClass, merged);
}

TEST_F(JoinTextKeys, AKeptRightJoinMergesAgainWithNewParametersAndChangedRows) {
    const std::string text = "SELECT p.id, w.id, w.w FROM words w RIGHT JOIN probe p ON w.w = p.w WHERE p.k = ";
    TKeptRunsAgainstSqlite kept(FShared.Script, text + ":k");
    for (int k = 0; k < 4; ++k) kept.Run({{u"k", k}}, text + std::to_string(k));
    kept.Change("INSERT INTO words VALUES (5000, 'M" + std::string(23, 'm') + "c', 1), (5001, '" +
                std::string(20, 'q') + "a', 1), (5002, NULL, 1)");
    kept.Change("UPDATE probe SET w = '" + std::string(19, 'q') + "Qa' WHERE id = 1");
    kept.Change("DELETE FROM words WHERE w = '" + std::string(31, 'x') + "X'");
    for (int k = 3; k >= 0; --k) kept.Run({{u"k", k}}, text + std::to_string(k));
    kept.ExpectSqlitesRows();
}

}  // namespace
}  // namespace dbengine
