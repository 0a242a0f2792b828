// TOP n over an inner join of two tables (on one or more pairs of columns,
// also under LEFT joins) ordered first by the leading table's columns,
// against sqlite3 (TOP n, m is LIMIT n OFFSET m - 1 there):
// the leading table is walked in an index's order and only its rows whose key
// the inner table's index holds count, so the walk stops after the first n
// of them (and the rows tied with the n-th) instead of joining and sorting
// every row. Rows without a partner, NULL keys and keys past the inner
// column's type, ties on a repeating order column, a repeating inner key, a
// TOP past the last row, and the shapes that keep the whole join (a filter
// on the inner table, an order led by the inner table, no index to walk, a
// table joined to itself), on MEMORY and in a database file (also with
// changes not yet committed); a kept statement run again with other
// parameters, its walk given up at one run and taken at the next; and
// generated statements of the same family. An order led by the right-hand
// table's index lets that table drive, the left one sought by key (an
// order column of the left table equal through the join to one of the
// driving table's counts as that one).
// Chains of inner joins cut so too, where each join seeks one table (or the
// first table of LEFT joins) by a column equal to the driving key: a row of
// the driving table counts only where every table sought holds its key
// (a table sought by the very column walked holds the row itself); and
// LEFT joins over such a chain, written so or as a comma join before a
// LEFT join. An order led by a text column with an index cuts joins too.
// Partners sought by a text key (through an index that keeps a text's
// first bytes only), by another column of the driving table, by a column
// of a partner found before (also after a computed key), count as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "dbengine/sql/CVXGrouping.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"
#include "tests/dbengine/sql/TopWalkCases.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

// d: 4,000 rows, id the primary key; k repeating (ties of 40, index d_k);
// f = id % 20; p another key into the inner tables, NULL in every seventh
// row and past 32,767 in every 97th; n NULL in every fifth row, else
// repeating (index d_n). e: the ids of d not divisible by three
// (primary key id), g repeating. m: two to nothing rows per id of d below
// 3,000 (index m_d on d_id, not unique). q: a SMALLINT key. d0: d's rows
// without any index. r: 3,000 rows, id the primary key; b = id % 50, NULL in
// every ninth row (index r_bd, descending); dk a key into d, unique, NULL in
// every eleventh row and past d's ids in some; f = id % 13.
class InnerJoinTop : public TMemoryAndDisk {
protected:
    InnerJoinTop() : TMemoryAndDisk(u"jointop", "inner-join-top") {
        Both("CREATE TABLE d (id INTEGER, k INTEGER, f INTEGER, p INTEGER, s VARCHAR(12), n INTEGER, PRIMARY KEY (id))");
        Both("CREATE INDEX d_k ON d (k)");
        Both("CREATE INDEX d_n ON d (n)");
        Both("CREATE TABLE d0 (id INTEGER, k INTEGER, f INTEGER, p INTEGER, s VARCHAR(12), n INTEGER)");
        Both("CREATE TABLE e (id INTEGER, g INTEGER, PRIMARY KEY (id))");
        Both("CREATE TABLE m (id INTEGER, d_id INTEGER, v INTEGER, PRIMARY KEY (id))");
        Both("CREATE INDEX m_d ON m (d_id)");
        Both("CREATE TABLE q (id SMALLINT, w INTEGER, PRIMARY KEY (id))");
        Both("CREATE TABLE r (id INTEGER, b INTEGER, dk INTEGER, f INTEGER, x VARCHAR(8), PRIMARY KEY (id))");
        Both("CREATE INDEX r_bd ON r (b DESC)");
        std::string d, e, m, q, r;
        int mId = 0;
        const auto add = [](std::string& Rows, const std::string& Row) { Rows += (Rows.empty() ? "(" : ", (") + Row + ")"; };
        for (int id = 1; id <= 4000; ++id) {
            const std::string p = id % 7 == 0 ? "NULL" : id % 97 == 0 ? std::to_string(40000 + id) : std::to_string(id * 13 % 4100);
            add(d, std::to_string(id) + ", " + std::to_string(id % 100) + ", " + std::to_string(id % 20) + ", " + p +
                       ", 's" + std::to_string(id % 11) + "', " + (id % 5 == 0 ? std::string("NULL") : std::to_string(id % 37)));
            if (id % 3 != 0) add(e, std::to_string(id) + ", " + std::to_string(id % 9));
            for (int r = 0; id < 3000 && r < id % 3; ++r) add(m, std::to_string(++mId) + ", " + std::to_string(id) + ", " + std::to_string((id + r * 5) % 13));
            if (id % 2 == 0) add(q, std::to_string(id) + ", " + std::to_string(id % 5));
            if (id <= 3000)
                add(r, std::to_string(id) + ", " + (id % 9 == 0 ? std::string("NULL") : std::to_string(id % 50)) + ", " +
                           (id % 11 == 0 ? std::string("NULL") : std::to_string(id * 7 % 4500)) + ", " +
                           std::to_string(id % 13) + ", 'x" + std::to_string(id % 7) + "'");
        }
        Both("INSERT INTO d VALUES " + d);
        Both("INSERT INTO e VALUES " + e);
        Both("INSERT INTO m VALUES " + m);
        Both("INSERT INTO q VALUES " + q);
        Both("INSERT INTO r VALUES " + r);
        Both("INSERT INTO d0 SELECT * FROM d");
        Commit();
    }

    using TCase = TTopWalkCase;
    void ExpectCases(const std::vector<TCase>& Cases, const char16_t* Counted) {
        ExpectTopWalkCases(FShared.Script, FName, Cases, Counted);
    }
    // Runs Kept ("SELECT TOP Top Rest", prepared) with each of Values as :p:
    // each run's rows are sqlite3's (over the rows as they then are) and a
    // fresh statement's. The walks that counted only rows with partners over
    // all runs.
    std::uint64_t KeptRunWalks(TCVXQuery& Kept, int Top, const std::string& Rest, const std::vector<int>& Values) {
        const std::string top = "SELECT TOP " + std::to_string(Top) + " ";
        std::vector<TOracleQuery> queries;
        for (const int p : Values) {
            std::string ours = top + Rest, theirs = "SELECT " + Rest + " LIMIT " + std::to_string(Top);
            for (std::string* sql : {&ours, &theirs}) sql->replace(sql->find(":p"), 2, std::to_string(p));
            queries.push_back({ours, theirs});
        }
        const std::vector<std::vector<std::string>> theirs = SqliteRowsFor(FShared.Script, queries);
        EXPECT_EQ(theirs.size(), queries.size());
        std::uint64_t walks = 0;
        for (std::size_t run = 0; run < queries.size() && run < theirs.size(); ++run) {
            SCOPED_TRACE(queries[run].Ours);
            Kept.ParamByName(u"p").SetAsLargeInt(Values[run]);
            const std::uint64_t before = TCVXAOSQLTopRowCount::RowTestWalks;
            Kept.Open();
            const std::vector<std::string> rows = RowsOf(Kept);
            Kept.Close();
            walks += TCVXAOSQLTopRowCount::RowTestWalks - before;
            EXPECT_EQ(rows, theirs[run]);
            EXPECT_EQ(rows, OurRows(queries[run].Ours, FName));
        }
        return walks;
    }
    // The same over a statement prepared for these runs alone.
    std::uint64_t KeptRunWalks(int Top, const std::string& Rest, const std::vector<int>& Values) {
        TCVXQuery kept;
        kept.SetDatabaseName(FName);
        kept.SetSQL(rtl::Utf8ToUtf16("SELECT TOP " + std::to_string(Top) + " " + Rest));
        kept.Prepare();
        return KeptRunWalks(kept, Top, Rest, Values);
    }
};

TEST_F(InnerJoinTop, FirstRowsAreSqlitesAndOnlyTheFirstLeadingRowsAreRead) {
    const std::vector<TCase> cases = {
        // The leading table's key, both ways, filtered on it; rows of d
        // divisible by three have no partner in e.
        {"TOP 10", "LIMIT 10", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.f = 3 ORDER BY d.id DESC", 1, 700},
        {"TOP 10", "LIMIT 10", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.f = 3 ORDER BY d.id", 1, 700},
        {"TOP 4, 3", "LIMIT 4 OFFSET 2", "d.id, e.g FROM d JOIN e ON e.id = d.id ORDER BY d.id DESC", 1, 40},
        {"TOP 1", "LIMIT 1", "e.g, d.s FROM d JOIN e ON e.id = d.id WHERE d.f = 0 ORDER BY d.id DESC", 1, 200},
        // The join written as a comma join with its equality in WHERE.
        {"TOP 6", "LIMIT 6", "d.id, e.g FROM d, e WHERE e.id = d.id AND d.f = 9 ORDER BY d.id DESC", 1, 700},
        // Another column of d into e: NULL keys and keys past e's meet nothing.
        {"TOP 8", "LIMIT 8", "d.id, d.p, e.g FROM d JOIN e ON e.id = d.p ORDER BY d.id DESC", 1, 80},
        {"TOP 8", "LIMIT 8", "d.id, d.p, e.g FROM d JOIN e ON e.id = d.p WHERE d.f > 15 ORDER BY d.id", 1, 200},
        // Keys past the inner column's SMALLINT range meet nothing.
        {"TOP 6", "LIMIT 6", "d.id, q.w FROM d JOIN q ON q.id = d.p WHERE d.id > 3000 ORDER BY d.id", 1, 200},
        // Ties of k at the n-th: every tied row joins, and the rows show only
        // sorted columns (any of the tied ones look alike).
        {"TOP 5", "LIMIT 5", "d.k FROM d JOIN e ON e.id = d.id ORDER BY d.k DESC", 1, 200},
        {"TOP 7", "LIMIT 7", "d.k, e.g FROM d JOIN e ON e.id = d.id WHERE d.f <> 4 ORDER BY d.k, e.g DESC", 1, 200},
        // A repeating inner key: each row of d counts once, however many partners.
        {"TOP 5", "LIMIT 5", "d.id, m.v FROM d JOIN m ON m.d_id = d.id ORDER BY d.id DESC, m.v", 1, 1100},
        {"TOP 9", "LIMIT 9", "d.id, m.v FROM d JOIN m ON m.d_id = d.id ORDER BY d.id, m.v DESC", 1, 40},
        // Rows of another index's range, spread over the order: no walk, the
        // pass over the range keeps the first rows with partners.
        {"TOP 10", "LIMIT 10", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.k = 5 ORDER BY d.id DESC", 0, 120},
        {"TOP 3, 2", "LIMIT 3 OFFSET 1", "d.k, d.id, m.v FROM d JOIN m ON m.d_id = d.id WHERE d.k IN (4, 5) ORDER BY d.id, m.v", 0, 0},
        // NULLs of the order's column first going up, last going down.
        {"TOP 6", "LIMIT 6", "d.n, d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.f < 8 ORDER BY d.n, d.id", 1, 0},
        {"TOP 6", "LIMIT 6", "d.n, d.id, e.g FROM d JOIN e ON e.id = d.id ORDER BY d.n DESC, d.id DESC", 1, 0},
        // Past the last row, and no row at all.
        {"TOP 500", "LIMIT 500", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.k = 17 ORDER BY d.id DESC", 0, 0},
        {"TOP 5", "LIMIT 5", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.f = 99 ORDER BY d.id", 0, 0},
        {"TOP 5", "LIMIT 5", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.id IN (3, 6, 9, 3999) ORDER BY d.id", -1, 0},
        // A filter on the inner table, or an order that is not unique for
        // d's rows: the inner table drives instead (e.id and m.d_id equal to
        // d.id in every row), d sought by its key.
        {"TOP 5", "LIMIT 5", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE e.g = 2 ORDER BY d.id DESC", 1, 20},
        {"TOP 5", "LIMIT 5", "d.id, m.v FROM d JOIN m ON m.d_id = d.id ORDER BY d.id DESC, m.id", 1, 0},
        // An ON part reading both tables is tested on each pair the walk finds.
        {"TOP 5", "LIMIT 5", "d.id, e.g FROM d JOIN e ON e.id = d.id AND e.g > d.f ORDER BY d.id DESC", 1, 0},
        // The whole join: an order led by the inner table's column without
        // an index, an order that is not unique with an unsorted column
        // shown, no index on the order, a table joined to itself, a LEFT join.
        {"TOP 5", "LIMIT 5", "d.id, e.g FROM d JOIN e ON e.id = d.id ORDER BY e.g DESC, d.id", 0, 0},
        {"TOP 5", "LIMIT 5", "d0.id, e.g FROM d0 JOIN e ON e.id = d0.id WHERE d0.f = 3 ORDER BY d0.id DESC", 0, 0},
        {"TOP 5", "LIMIT 5", "a.id, b.k FROM d a JOIN d b ON b.id = a.p ORDER BY a.id DESC", 0, 0},
        {"TOP 5", "LIMIT 5", "d.id, e.g FROM d LEFT JOIN e ON e.id = d.id WHERE d.f = 3 ORDER BY d.id DESC", 0, 0},
    };
    ExpectCases(cases, u"d");
}

// The right-hand table of the FROM gives the order through its index: it
// drives and the left one is sought by key, and an ORDER BY column of the left
// table that the join's equality makes equal to one of the driving table's
// counts as that one. Rows of r whose id is divisible by three have no
// partner in e; NULL dk and dk past d's ids meet nothing.
TEST_F(InnerJoinTop, TheRightTableDrivesWhenItsIndexGivesTheOrder) {
    const std::vector<TCase> cases = {
        {"TOP 10", "LIMIT 10", "e.id, r.x FROM e JOIN r ON r.id = e.id ORDER BY r.b DESC, e.id", 1, 150},
        {"TOP 10", "LIMIT 10", "e.id, r.x FROM e JOIN r ON r.id = e.id ORDER BY r.b DESC, e.id DESC", 1, 150},
        {"TOP 4, 3", "LIMIT 4 OFFSET 2", "e.id, r.b, e.g FROM e JOIN r ON e.id = r.id ORDER BY r.b DESC, r.id", 1, 150},
        // Going up, the NULLs of b come first.
        {"TOP 10", "LIMIT 10", "e.id, r.b, r.x FROM e JOIN r ON r.id = e.id ORDER BY r.b, e.id", 1, 450},
        {"TOP 10", "LIMIT 10", "r.id, r.b FROM e, r WHERE r.id = e.id AND r.x <> 'x3' ORDER BY r.b DESC, e.id", 1, 200},
        // Under aliases.
        {"TOP 6", "LIMIT 6", "a.id, z.x FROM e a JOIN r z ON z.id = a.id ORDER BY z.b DESC, a.id", 1, 150},
        // Only sorted columns shown: ties look alike.
        {"TOP 5", "LIMIT 5", "r.b FROM e JOIN r ON r.id = e.id ORDER BY r.b DESC", 1, 150},
        // The driving key NULL or past d's ids in some rows; d found by its primary key.
        {"TOP 8", "LIMIT 8", "d.id, d.k, r.id FROM d JOIN r ON d.id = r.dk ORDER BY r.b DESC, r.id", 1, 150},
        {"TOP 8", "LIMIT 8", "d.id, r.id, r.b FROM d JOIN r ON d.id = r.dk WHERE r.f = 4 ORDER BY r.b, r.id DESC", 1, 0},
        // d.id counts as r.dk, which is no key of r (nor unique in the whole
        // join as the tables' indexes tell): the whole join, still right.
        {"TOP 8", "LIMIT 8", "d.id, r.id FROM d JOIN r ON d.id = r.dk ORDER BY r.b DESC, d.id", 0, 0},
        // Past the last row, no row at all.
        {"TOP 900", "LIMIT 900", "e.id, r.x FROM e JOIN r ON r.id = e.id WHERE r.f = 5 ORDER BY r.b DESC, e.id", -1, 0},
        {"TOP 5", "LIMIT 5", "e.id, r.x FROM e JOIN r ON r.id = e.id WHERE r.f = 99 ORDER BY r.b DESC, e.id", -1, 0},
        // The whole join: a filter on the table sought, a LEFT join, an order
        // not led by an indexed column.
        {"TOP 5", "LIMIT 5", "e.id, r.x FROM e JOIN r ON r.id = e.id WHERE e.g = 2 ORDER BY r.b DESC, e.id", 0, 0},
        {"TOP 5", "LIMIT 5", "e.id, r.x FROM e LEFT JOIN r ON r.id = e.id ORDER BY r.b DESC, e.id", 0, 0},
        {"TOP 5", "LIMIT 5", "e.id, r.x FROM e JOIN r ON r.id = e.id ORDER BY r.f DESC, e.id", 0, 0},
        // Led by the left table's index: it drives as before.
        {"TOP 5", "LIMIT 5", "e.id, r.x FROM e JOIN r ON r.id = e.id ORDER BY e.id DESC", 1, 0},
    };
    ExpectCases(cases, u"r");
}

// Joins on more than one pair of columns: the leading table's rows are
// looked for by the first inner key column that an index leads with, and
// the records of that run compared on the other columns (e.g and d.f meet
// where id % 9 equals id % 20; NULLs of d.n meet nothing). And LEFT joins
// above such an inner join: each of its rows stays, so its leading table
// is cut as well, where the LEFT joins' right tables give a row one partner
// at most (joined by their unique key, or that key named in the order).
TEST_F(InnerJoinTop, MoreKeyColumnsAndLeftJoinsAboveCountOnlyRowsWithPartners) {
    const std::vector<TCase> cases = {
        {"TOP 6", "LIMIT 6", "d.id, e.g FROM d JOIN e ON e.id = d.id AND e.g = d.f ORDER BY d.id DESC", 1, 400},
        {"TOP 6", "LIMIT 6", "d.id, e.g FROM d JOIN e ON e.g = d.f AND e.id = d.id ORDER BY d.id", 1, 0},
        {"TOP 6", "LIMIT 6", "d.id, e.g FROM d, e WHERE e.id = d.id AND e.g = d.f AND d.k > 50 ORDER BY d.id DESC", 1, 0},
        {"TOP 6", "LIMIT 6", "d.id, d.n, e.g FROM d JOIN e ON e.id = d.id AND e.g = d.n ORDER BY d.id DESC", 1, 0},
        // A repeating inner key (m_d is not unique): ties of d.id kept by m.id.
        {"TOP 5", "LIMIT 5", "d.id, m.v FROM d JOIN m ON m.d_id = d.id AND m.v = d.f ORDER BY d.id DESC, m.id", 1, 0},
        {"TOP 5", "LIMIT 5", "d.k FROM d JOIN m ON m.d_id = d.id AND m.v = d.f ORDER BY d.k", 1, 0},
        // A SMALLINT inner key and keys past its range.
        {"TOP 6", "LIMIT 6", "d.id, q.w FROM d JOIN q ON q.id = d.p AND q.w = d.f ORDER BY d.id DESC", 1, 0},
        // LEFT joins above the inner join.
        {"TOP 7", "LIMIT 7", "d.id, e.g, r.x FROM d JOIN e ON e.id = d.id LEFT JOIN r ON r.id = d.id ORDER BY d.id DESC", 1, 40},
        {"TOP 7", "LIMIT 7",
         "d.id, e.g, r.x, q.w FROM d JOIN e ON e.id = d.id AND e.g = d.f LEFT JOIN r ON r.id = d.p LEFT JOIN q ON q.id = d.id "
         "ORDER BY d.id",
         1, 0},
        {"TOP 7", "LIMIT 7", "d.id, e.g, m.v FROM d JOIN e ON e.id = d.id LEFT JOIN m ON m.d_id = d.id ORDER BY d.id DESC, m.id", 1, 0},
        // A LEFT join's right table with several rows for a row, its key not
        // in the order, an unsorted column shown: the whole join.
        {"TOP 7", "LIMIT 7", "d.id, e.g, m.v FROM d JOIN e ON e.id = d.id LEFT JOIN m ON m.d_id = d.id ORDER BY d.id DESC", 0, 0},
        // A WHERE on the LEFT join's right table makes it an inner one, ordered anew.
        {"TOP 7", "LIMIT 7", "d.id, r.x FROM d JOIN e ON e.id = d.id LEFT JOIN r ON r.id = d.id WHERE r.f = 3 ORDER BY d.id", -1, 0},
    };
    ExpectCases(cases, u"d");
}

// A join on a key computed from the leading row (a cross join filtered by
// that equality): a row of d counts where the inner index holds the key its
// record gives. NULLs of d.p and keys past q's SMALLINT meet nothing; ids of
// e divisible by three are missing. A computation that may raise (a
// division), a DOUBLE key, a filter beyond the equality, a filtered inner
// table or a table joined to itself keep the whole join.
TEST_F(InnerJoinTop, AComputedKeyCountsOnlyRowsWhoseKeyTheInnerIndexHolds) {
    const std::vector<TCase> cases = {
        {"TOP 17", "LIMIT 17", "d.k, d.id, e.id FROM d JOIN e ON e.id = d.k + 500 WHERE d.id <> 7 ORDER BY d.k, d.id, e.id", 1, 800},
        {"TOP 9", "LIMIT 9", "d.id, e.g FROM d JOIN e ON e.id = d.id + 7 ORDER BY d.id DESC", 1, 60},
        {"TOP 9", "LIMIT 9", "d.id, e.g FROM d JOIN e ON d.id - 1 = e.id WHERE d.f > 10 ORDER BY d.id", 1, 60},
        {"TOP 9", "LIMIT 9", "d.id, d.p, e.g FROM d, e WHERE e.id = d.p * 2 + 1 ORDER BY d.id DESC", 1, 120},
        {"TOP 6", "LIMIT 6", "d.id, q.w FROM d JOIN q ON q.id = d.id * 20 ORDER BY d.id DESC", 1, 4000},
        {"TOP 6", "LIMIT 6", "d.id, d.p, q.w FROM d JOIN q ON q.id = d.p + 2 ORDER BY d.id", 1, 40},
        // A repeating inner key: ties look alike with its column sorted too.
        {"TOP 5", "LIMIT 5", "d.id, m.d_id FROM d JOIN m ON m.d_id = d.id + 1 ORDER BY d.id DESC, m.d_id", 1, 1100},
        {"TOP 7", "LIMIT 7", "d.k, d.id FROM d JOIN m ON m.d_id = d.id * 2 ORDER BY d.k, d.id", 1, 800},
        // A join after the computed key, seeking by a column of e's records
        // (e.g is 0 to 8: r holds no row for 0); more joins after it, their
        // rows right however the tables are read.
        {"TOP 9", "LIMIT 9", "d.id, e.g, r.x FROM d JOIN e ON e.id = d.id + 7 JOIN r ON r.id = e.g ORDER BY d.id DESC", 1, 60},
        {"TOP 9", "LIMIT 9", "d.id, e.g, r.x FROM d JOIN e ON d.id - 2 = e.id JOIN r ON r.id = e.g WHERE d.f < 12 ORDER BY d.id", 1, 60},
        {"TOP 6", "LIMIT 6", "d.k, d.id, e.g, m.v FROM d JOIN e ON e.id = d.k + 500 JOIN m ON m.d_id = e.id "
                             "ORDER BY d.k, d.id, m.id", -1, 0},
        {"TOP 7", "LIMIT 7", "d.id, e.g, r.x, q.w FROM d JOIN e ON e.id = d.id * 2 JOIN r ON r.id = e.g JOIN q ON q.id = e.id "
                             "WHERE d.f > 2 ORDER BY d.id", -1, 0},
        // Past the last row.
        {"TOP 900", "LIMIT 900", "d.id, e.g FROM d JOIN e ON e.id = d.id + 1 WHERE d.k = 3 ORDER BY d.id", -1, 0},
        // The whole join.
        {"TOP 5", "LIMIT 5", "d.id, m.v FROM d JOIN m ON m.d_id = d.id + 1 ORDER BY d.id DESC", 0, 0},
        // (Division and a DOUBLE key test every pair: d kept to its 40 rows of one k.)
        {"TOP 5", "LIMIT 5", "d.id, e.g FROM d JOIN e ON e.id = d.id / 2 WHERE d.k = 3 ORDER BY d.id DESC", 0, 0},
        {"TOP 5", "LIMIT 5", "d.id, e.g FROM d JOIN e ON e.id = d.id + 0.5 WHERE d.k = 3 ORDER BY d.id DESC", 0, 0},
        {"TOP 5", "LIMIT 5", "d.id, e.g, r.x FROM d JOIN e ON e.id = d.id / 2 JOIN r ON r.id = e.g WHERE d.k = 3 ORDER BY d.id DESC", 0, 0},
        {"TOP 5", "LIMIT 5", "d.id, e.g FROM d JOIN e ON e.id = d.id + 1 AND e.g > d.f ORDER BY d.id DESC", 0, 0},
        {"TOP 5", "LIMIT 5", "a.id, b.k FROM d a JOIN d b ON b.id = a.k + 1 ORDER BY a.id DESC", 0, 0},
        {"TOP 5", "LIMIT 5", "d0.id, e.g FROM d0 JOIN e ON e.id = d0.id + 1 ORDER BY d0.id DESC", 0, 0},
    };
    ExpectCases(cases, u"d");
}

// A table sought with a filter of its own, and a LEFT join whose WHERE part
// drops its rows of NULLs (its rows are an inner join's whose right table
// that part filters): a row of d counts where a record of the key's run
// meets the filter, where the filter keeps a good share of the table. e.g = id % 9; m.v = (d_id + r * 5) % 13, up to two rows
// per d_id below 3,000.
TEST_F(InnerJoinTop, AFilterOfTheTableSoughtIsTestedOnTheRecordsOfTheKeysRun) {
    const std::vector<TCase> cases = {
        {"TOP 8", "LIMIT 8", "d.k, d.id, e.g FROM d JOIN e ON e.id = d.id WHERE e.g > 6 ORDER BY d.k, d.id", 1, 400},
        {"TOP 8", "LIMIT 8", "d.k, d.id, e.g FROM d JOIN e ON e.id = d.id WHERE e.g > 6 AND d.f < 9 ORDER BY d.k DESC, d.id", 1, 800},
        {"TOP 6", "LIMIT 6", "d.k, d.id, m.v FROM d JOIN m ON m.d_id = d.id WHERE m.v <> 3 ORDER BY d.k, d.id, m.id", 1, 900},
        {"TOP 6", "LIMIT 6", "d.id, m.v, r.x FROM d LEFT JOIN m ON m.d_id = d.id LEFT JOIN r ON r.id = m.d_id "
                             "WHERE m.v IS NOT NULL AND d.k < 50 ORDER BY d.id DESC, m.id",
         1, 3000},
        {"TOP 6", "LIMIT 6", "d.id, m.v FROM d LEFT JOIN m ON m.d_id = d.id WHERE m.v <> 4 ORDER BY d.id, m.id", 1, 40},
        {"TOP 6", "LIMIT 6", "d.k, d.id, e.g FROM d LEFT JOIN e ON e.id = d.id WHERE e.g <> 5 ORDER BY d.k DESC, d.id DESC", 1, 800},
        // A filter that keeps few rows: the join is led by them, uncut.
        {"TOP 6", "LIMIT 6", "d.k, d.id, m.v FROM d JOIN m ON m.d_id = d.id WHERE m.v = 3 ORDER BY d.k, d.id, m.id", 0, 0},
        {"TOP 6", "LIMIT 6", "d.k, d.id, e.g FROM d LEFT JOIN e ON e.id = d.id WHERE e.g = 5 ORDER BY d.k DESC, d.id DESC", 0, 0},
        // A filter no record meets: the walk reads every row of d, the rows none.
        {"TOP 6", "LIMIT 6", "d.k, d.id, e.g FROM d JOIN e ON e.id = d.id WHERE e.g > 60 ORDER BY d.k, d.id", -1, 0},
        // A WHERE part a row of NULLs may meet, with ties an unsorted column
        // tells apart: the whole join.
        {"TOP 6", "LIMIT 6", "d.id, m.v FROM d LEFT JOIN m ON m.d_id = d.id WHERE m.v IS NULL ORDER BY d.id, m.id", 0, 0},
        // One reading both tables is tested on each pair the walk finds.
        {"TOP 6", "LIMIT 6", "d.id, m.v FROM d LEFT JOIN m ON m.d_id = d.id WHERE m.v > d.f ORDER BY d.id, m.id", 1, 0},
    };
    ExpectCases(cases, u"d");
}

TEST_F(InnerJoinTop, AKeptStatementFilteringTheTableSoughtGivesFreshRowsForEachParameter) {
    // The parameter in the filter tested on the runs' records: no record
    // meets it at 60 (the walk gives way), most do at 0.
    EXPECT_GE(KeptRunWalks(6, "d.k, d.id, e.g FROM d JOIN e ON e.id = d.id WHERE e.g > :p ORDER BY d.k, d.id", {6, 0, 8, 60, 6}),
              3u);
    EXPECT_GE(KeptRunWalks(6, "d.id, m.v FROM d LEFT JOIN m ON m.d_id = d.id WHERE m.v = :p ORDER BY d.id DESC, m.id", {3, 12, 40, 3}),
              3u);
}

TEST_F(InnerJoinTop, AKeptStatementOnAComputedKeyGivesFreshRowsForEachParameter) {
    EXPECT_EQ(KeptRunWalks(17, "d.k, d.id, e.id FROM d JOIN e ON e.id = d.k + 500 WHERE d.f <> :p ORDER BY d.k, d.id, e.id",
                           {3, 99, 0, 3}),
              4u);
    EXPECT_EQ(KeptRunWalks(9, "d.id, e.g, r.x FROM d JOIN e ON e.id = d.id + 7 JOIN r ON r.id = e.g WHERE d.f <> :p ORDER BY d.id DESC",
                           {3, 99, 0, 3}),
              4u);
}

TEST_F(InnerJoinTop, AKeptStatementGivesFreshRowsForEachParameter) {
    // One prepared statement run again and again: its walk counts only rows
    // with partners at one run, gives way at the next (no row of d meets the
    // filter: a pass over every row of d keeps the first ones with partners)
    // and is taken again after; each run's rows are a fresh statement's and sqlite3's.
    EXPECT_EQ(KeptRunWalks(6, "d.id, e.g, d.f FROM d JOIN e ON e.id = d.id WHERE d.f = :p ORDER BY d.id DESC",
                           {3, 99, 3, 7, 0, 99, 12, 7}),
              6u);
}

TEST_F(InnerJoinTop, AKeptStatementLedByTheRightTableGivesFreshRowsForEachParameter) {
    // The right table drives: no row of r meets the filter at some runs (0),
    // every row does at others (99), a few at the rest. Each run's rows are a
    // fresh statement's and sqlite3's.
    EXPECT_GE(KeptRunWalks(7, "e.id, r.x, r.b FROM e JOIN r ON r.id = e.id WHERE r.f < :p ORDER BY r.b DESC, e.id",
                           {3, 0, 99, 1, 0, 99, 12, 2}),
              5u);
}

TEST_F(InnerJoinTop, ChangesNotYetCommittedDecideThePartners) {
    // Inner rows deleted and inserted, and leading rows inserted, in a
    // transaction still open on the file: the walk counts the partners the
    // statement's own session sees.
    FDisk.StartTransaction();
    for (const char* sql : {"DELETE FROM e WHERE id > 3950 OR id BETWEEN 1 AND 40", "INSERT INTO e VALUES (3999, 4)",
                            "INSERT INTO e VALUES (3996, 5)", "INSERT INTO d VALUES (4100, 1, 3, 7, 's1', NULL)",
                            "INSERT INTO e VALUES (4100, 8)", "DELETE FROM d WHERE id = 3940"})
        Both(sql);
    std::vector<TOracleQuery> queries;
    for (const char* rest : {"d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.f = 3 ORDER BY d.id DESC",
                             "d.id, e.g FROM d JOIN e ON e.id = d.id ORDER BY d.id DESC",
                             "d.id, e.g FROM d JOIN e ON e.id = d.id ORDER BY d.id",
                             "d.id, d.p, e.g FROM d JOIN e ON e.id = d.p WHERE d.id > 3900 ORDER BY d.id",
                             "e.id, r.b, e.g FROM e JOIN r ON r.id = e.id WHERE r.id < 60 ORDER BY r.b DESC, e.id"})
        queries.push_back({std::string("SELECT TOP 8 ") + rest, std::string("SELECT ") + rest + " LIMIT 8"});
    const std::uint64_t before = TCVXAOSQLTopRowCount::RowTestWalks;
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return false; });
    EXPECT_GE(TCVXAOSQLTopRowCount::RowTestWalks - before, 5u);
    Commit();
}

// Generated statements of the family against sqlite3 (SQL_RANDOM_SEED,
// SQL_RANDOM_COUNT): d joined to e, m or q by d.id or d.p, a WHERE on d or
// none, ordered by one or two of d's columns either way; the order ends with
// d.id (and m.id for m) so that it is total, or the rows show only sorted
// columns, so that sqlite3's rows are the only right ones.
TEST_F(InnerJoinTop, GeneratedStatementsGiveSqlitesRows) {
    std::mt19937 gen(EnvNumber("SQL_RANDOM_SEED", 20261217));
    const unsigned count = std::max(60u, EnvNumber("SQL_RANDOM_COUNT", 0) / 100);
    std::vector<TOracleQuery> queries;
    const auto pick = [&](std::initializer_list<const char*> Items) { return *(Items.begin() + gen() % Items.size()); };
    for (unsigned i = 0; i < count; ++i) {
        const std::string inner = pick({"e", "e", "m", "q"});
        const std::string key = gen() % 3 == 0 ? "d.p" : "d.id";
        const std::string innerKey = inner == "m" ? "m.d_id" : inner + ".id";
        const std::string shown = inner == "e" ? "e.g" : inner == "m" ? "m.v" : "q.w";
        std::vector<std::string> order;
        for (unsigned c = 0, n = 1 + gen() % 2; c < n; ++c) {
            const std::string column = pick({"d.k", "d.f", "d.n", "d.id"});
            bool named = false;
            for (const std::string& o : order) named = named || o.rfind(column, 0) == 0;
            if (!named) order.push_back(column + (gen() % 2 ? " DESC" : ""));
        }
        std::string select;
        if (gen() % 3 == 0) {
            // Only sorted columns shown: ties look alike.
            for (const std::string& o : order) select += (select.empty() ? "" : ", ") + o.substr(0, o.find(' '));
            if (gen() % 2) {
                order.push_back(shown + (gen() % 2 ? " DESC" : ""));
                select += ", " + shown;
            }
        } else {
            bool hasId = false;
            for (const std::string& o : order) hasId = hasId || o.rfind("d.id", 0) == 0;
            if (!hasId) order.push_back(std::string("d.id") + (gen() % 2 ? " DESC" : ""));
            if (inner == "m") order.push_back(std::string("m.id") + (gen() % 2 ? " DESC" : ""));
            select = "d.id, d.k, " + shown;
        }
        std::string where;
        switch (gen() % 6) {
            case 0: where = " WHERE d.f = " + std::to_string(gen() % 22); break;
            case 1: where = " WHERE d.k > " + std::to_string(gen() % 100); break;
            case 2: where = " WHERE d.p IS NULL OR d.f < " + std::to_string(gen() % 5); break;
            case 3: where = " WHERE d.id BETWEEN " + std::to_string(gen() % 4000) + " AND " + std::to_string(gen() % 4000); break;
            default: break;
        }
        std::string by;
        for (const std::string& o : order) by += (by.empty() ? "" : ", ") + o;
        const unsigned top = 1 + gen() % 15;
        const unsigned skip = gen() % 5 == 0 ? 1 + gen() % 3 : 0;
        const std::string tail = select + " FROM d JOIN " + inner + " ON " + innerKey + " = " + key + where + " ORDER BY " + by;
        queries.push_back({"SELECT TOP " + std::to_string(top) + (skip ? ", " + std::to_string(skip + 1) : "") + " " + tail,
                           "SELECT " + tail + " LIMIT " + std::to_string(top) + (skip ? " OFFSET " + std::to_string(skip) : "")});
    }
    const std::uint64_t before = TCVXAOSQLTopRowCount::RowTestWalks;
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return false; });
    // Many of them were cut by the walk.
    EXPECT_GE(TCVXAOSQLTopRowCount::RowTestWalks - before, count / 5);
}

// Generated statements on more key columns and under LEFT joins
// (SQL_RANDOM_SEED, SQL_RANDOM_COUNT): d joined to e, m or q by d.id or d.p
// and at times a second pair of columns, then at times LEFT joined to r by
// its key (d.id, d.p or d.k); a WHERE on d or none; ordered by one or two of
// d's columns and d.id (and m.id), or showing only sorted columns.
TEST_F(InnerJoinTop, GeneratedStatementsOnMoreKeysAndUnderLeftJoinsGiveSqlitesRows) {
    std::mt19937 gen(EnvNumber("SQL_RANDOM_SEED", 20261219));
    const unsigned count = std::max(60u, EnvNumber("SQL_RANDOM_COUNT", 0) / 100);
    std::vector<TOracleQuery> queries;
    const auto pick = [&](std::initializer_list<const char*> Items) { return *(Items.begin() + gen() % Items.size()); };
    const auto way = [&] { return std::string(gen() % 2 ? " DESC" : ""); };
    for (unsigned i = 0; i < count; ++i) {
        const std::string inner = pick({"e", "m", "q"});
        const std::string innerKey = inner == "m" ? "m.d_id" : inner + ".id";
        const std::string shown = inner == "e" ? "e.g" : inner == "m" ? "m.v" : "q.w";
        std::string on = innerKey + " = " + (gen() % 3 == 0 ? "d.p" : "d.id");
        if (gen() % 3 != 0) {
            const std::string second = shown + " = " + pick({"d.f", "d.n", "d.k"});
            on = gen() % 2 ? on + " AND " + second : second + " AND " + on;
        }
        const bool left = gen() % 2;
        const std::string leftJoin = left ? std::string(" LEFT JOIN r ON r.id = ") + pick({"d.id", "d.p", "d.k"}) : "";
        std::vector<std::string> order;
        if (gen() % 2) order.push_back(std::string(pick({"d.k", "d.f", "d.n"})) + way());
        std::string select;
        if (gen() % 4 == 0) {
            for (const std::string& o : order) select += (select.empty() ? "" : ", ") + o.substr(0, o.find(' '));
            if (select.empty()) {
                order.push_back("d.k" + way());
                select = "d.k";
            }
        } else {
            order.push_back("d.id" + way());
            if (inner == "m") order.push_back("m.id" + way());
            select = "d.id, d.f, " + shown + (left ? ", r.x" : "");
        }
        std::string where;
        switch (gen() % 4) {
            case 0: where = " WHERE d.f = " + std::to_string(gen() % 22); break;
            case 1: where = " WHERE d.k > " + std::to_string(gen() % 100); break;
            default: break;
        }
        std::string by;
        for (const std::string& o : order) by += (by.empty() ? "" : ", ") + o;
        const unsigned top = 1 + gen() % 15;
        const std::string tail = select + " FROM d JOIN " + inner + " ON " + on + leftJoin + where + " ORDER BY " + by;
        queries.push_back({"SELECT TOP " + std::to_string(top) + " " + tail, "SELECT " + tail + " LIMIT " + std::to_string(top)});
    }
    const std::uint64_t before = TCVXAOSQLTopRowCount::RowTestWalks;
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return false; });
    EXPECT_GE(TCVXAOSQLTopRowCount::RowTestWalks - before, count / 5);
}

// Generated statements led by r's columns with r on the right of the FROM
// (SQL_RANDOM_SEED, SQL_RANDOM_COUNT): e or d joined to r by r.id or r.dk, a
// WHERE on r, on the other table or none, ordered by one or two of r's
// columns (or the other table's join column in place of r's) either way and
// ended by a unique column, or showing only sorted columns.
TEST_F(InnerJoinTop, GeneratedStatementsLedByTheRightTableGiveSqlitesRows) {
    std::mt19937 gen(EnvNumber("SQL_RANDOM_SEED", 20261218));
    const unsigned count = std::max(60u, EnvNumber("SQL_RANDOM_COUNT", 0) / 100);
    std::vector<TOracleQuery> queries;
    const auto pick = [&](std::initializer_list<const char*> Items) { return *(Items.begin() + gen() % Items.size()); };
    const auto way = [&] { return std::string(gen() % 2 ? " DESC" : ""); };
    for (unsigned i = 0; i < count; ++i) {
        const std::string other = pick({"e", "e", "d"});
        const std::string rKey = other == "d" && gen() % 2 ? "r.dk" : "r.id";
        const std::string on = gen() % 2 ? other + ".id = " + rKey : rKey + " = " + other + ".id";
        // The other table's id is the same value as rKey in every row.
        const auto name = [&](const std::string& Column) { return Column == rKey && gen() % 2 ? other + ".id" : Column; };
        std::vector<std::string> order;
        std::string select;
        const std::string lead = pick({"r.b", "r.b", "r.f", "r.id", "r.dk"});
        order.push_back(name(lead) + way());
        if (gen() % 3 == 0) {
            select = order[0].substr(0, order[0].find(' '));
        } else {
            if (lead != "r.id" && gen() % 2) order.push_back(name(pick({"r.f", "r.dk", "r.b"})) + way());
            order.push_back(name("r.id") + way());
            select = other + ".id, r.x, r.b";
        }
        std::string where;
        switch (gen() % 7) {
            case 0: where = " WHERE r.f = " + std::to_string(gen() % 14); break;
            case 1: where = " WHERE r.b > " + std::to_string(gen() % 52); break;
            case 2: where = " WHERE r.x <> 'x" + std::to_string(gen() % 7) + "'"; break;
            case 3: where = " WHERE r.id BETWEEN " + std::to_string(gen() % 3000) + " AND " + std::to_string(gen() % 3000); break;
            case 4: where = other == "e" ? " WHERE e.g = " + std::to_string(gen() % 9) : " WHERE d.f < 5"; break;
            default: break;
        }
        std::string by;
        for (const std::string& o : order) by += (by.empty() ? "" : ", ") + o;
        const unsigned top = 1 + gen() % 15;
        const unsigned skip = gen() % 5 == 0 ? 1 + gen() % 3 : 0;
        const std::string tail = select + " FROM " + other + " JOIN r ON " + on + where + " ORDER BY " + by;
        queries.push_back({"SELECT TOP " + std::to_string(top) + (skip ? ", " + std::to_string(skip + 1) : "") + " " + tail,
                           "SELECT " + tail + " LIMIT " + std::to_string(top) + (skip ? " OFFSET " + std::to_string(skip) : "")});
    }
    const std::uint64_t before = TCVXAOSQLTopRowCount::RowTestWalks;
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return false; });
    EXPECT_GE(TCVXAOSQLTopRowCount::RowTestWalks - before, count / 5);
}

// TOP over a LEFT or an inner join ordered first by a text column of the
// leading table: w.s (lower-case letters and digits, which sqlite3's byte order
// sorts as this engine does; one NULL) has a unique index, whose walk gives
// the first rows; w.c repeats (an index, not unique), so the rows tied with
// the last one wanted are all kept. Joined by a key computed from w.k and by
// w.k itself; the order ends with w.id and e.id, so that it is total.
TEST_F(InnerJoinTop, AJoinLedByATextColumnJoinsOnlyTheFirstRows) {
    Both("CREATE TABLE w (id INTEGER, s VARCHAR(10), c VARCHAR(6), k INTEGER, PRIMARY KEY (id))");
    Both("CREATE UNIQUE INDEX w_s ON w (s)");
    Both("CREATE INDEX w_c ON w (c)");
    std::string rows;
    for (int id = 1; id <= 3000; ++id) {
        // 37 is prime to 3,000: every s is another.
        const std::string s = id == 1234 ? "NULL" : "'n" + std::to_string(id * 37 % 3000) + "'";
        rows += (rows.empty() ? "(" : ", (") + std::to_string(id) + ", " + s + ", 'c" + std::to_string(id % 7) + "', " +
                std::to_string(id % 1500) + ")";
    }
    Both("INSERT INTO w VALUES " + rows);
    Commit();
    const std::vector<TCase> cases = {
        {"TOP 14", "LIMIT 14", "w.s, w.k, w.id, e.g FROM w LEFT JOIN e ON e.id = w.k + 500 ORDER BY w.s DESC, w.id, e.id", -1, 60},
        {"TOP 5", "LIMIT 5", "w.s, w.id, e.g FROM w LEFT JOIN e ON e.id = w.k ORDER BY w.s, w.id, e.id", -1, 40},
        // Only a text's unique index names w's rows in the order: not taken
        // as a key of no ties, the whole join is sorted (still right).
        {"TOP 5", "LIMIT 5", "w.s, w.id, e.g FROM w LEFT JOIN e ON e.id = w.k ORDER BY w.s, e.id", -1, 0},
        {"TOP 3, 4", "LIMIT 3 OFFSET 3", "w.s, e.id FROM w LEFT JOIN e ON e.id = w.k + 500 ORDER BY w.s DESC, e.id", -1, 40},
        {"TOP 6", "LIMIT 6", "w.s, w.id, m.v FROM w LEFT JOIN m ON m.d_id = w.k WHERE w.id > 100 ORDER BY w.s, w.id, m.id", -1, 0},
        // Ties on c at the n-th: every tied row joins before the sort.
        {"TOP 8", "LIMIT 8", "w.c, w.id, e.g FROM w LEFT JOIN e ON e.id = w.k ORDER BY w.c DESC, w.id, e.id", -1, 0},
        {"TOP 4", "LIMIT 4", "w.c, e.id FROM w LEFT JOIN e ON e.id = w.k + 500 ORDER BY w.c, e.id", -1, 0},
        // Inner joins: a row of w counts only where e (and m) hold its key.
        {"TOP 9", "LIMIT 9", "w.s, w.id, e.g FROM w JOIN e ON e.id = w.k ORDER BY w.s DESC, w.id", 1, 60},
        {"TOP 2, 3", "LIMIT 2 OFFSET 2", "w.s, w.id, e.g FROM w JOIN e ON e.id = w.k WHERE w.id > 5 ORDER BY w.s, w.id", 1, 60},
        {"TOP 7", "LIMIT 7", "w.s, w.id, m.v FROM w JOIN e ON e.id = w.k JOIN m ON m.d_id = e.id ORDER BY w.s, w.id, m.id", 1, 120},
        {"TOP 5", "LIMIT 5", "w.c, w.id, e.g FROM w JOIN e ON e.id = w.k ORDER BY w.c DESC, w.id", -1, 0},
    };
    ExpectCases(cases, u"w");
}

// Rows of d divisible by three have no partner in e, m has rows only for
// ids below 3,000 (none for ids divisible by three), r's ids stop at 3,000:
// the walk over d must pass over rows that some table of the chain lacks.
TEST_F(InnerJoinTop, ChainsCountOnlyRowsThatEveryTableSoughtHolds) {
    const std::vector<TCase> cases = {
        // Each join seeks by d.id or by a column a join below set equal to it.
        {"TOP 10", "LIMIT 10", "d.id, e.g, r.x FROM d JOIN e ON e.id = d.id JOIN r ON r.id = e.id ORDER BY d.id DESC", 1, 1100},
        {"TOP 7", "LIMIT 7", "d.id, e.g, m.v FROM d JOIN e ON e.id = d.id JOIN m ON m.d_id = d.id ORDER BY d.id, m.id", 1, 40},
        {"TOP 8", "LIMIT 8", "d.id, e.g, m.v, r.b FROM d JOIN e ON e.id = d.id JOIN m ON m.d_id = e.id JOIN r ON r.id = m.d_id "
                             "WHERE d.f > 4 ORDER BY d.id DESC, m.id", 1, 1400},
        {"TOP 4, 3", "LIMIT 4 OFFSET 2", "d.id, d.p, m.v FROM d JOIN e ON e.id = d.p JOIN m ON m.d_id = e.id ORDER BY d.id DESC, m.id DESC", 1, 60},
        // A column shown twice, the order naming one twice (every table's key
        // in the order: no ties), and rows that show only sorted columns.
        {"TOP 6", "LIMIT 6", "d.id, e.g, e.g, d.id, m.id FROM d JOIN e ON e.id = d.id JOIN m ON m.d_id = e.id ORDER BY d.id, d.id, m.id", 1, 40},
        {"TOP 5", "LIMIT 5", "d.k, m.d_id FROM d JOIN e ON e.id = d.id JOIN m ON m.d_id = e.id ORDER BY d.k DESC, m.d_id", 1, 400},
        {"TOP 6", "LIMIT 6", "d.id, e.g, m.v FROM d JOIN e ON e.id = d.id JOIN m ON m.d_id = e.id WHERE d.f = 7 ORDER BY d.id, m.id", 1, 300},
        // NULLs of the order first going up.
        {"TOP 6", "LIMIT 6", "d.n, d.id, e.g, r.x FROM d JOIN e ON e.id = d.id JOIN r ON r.id = d.id ORDER BY d.n, d.id", 1, 0},
        // A sought table's key in the order counts as d's.
        {"TOP 5", "LIMIT 5", "e.id, e.g, r.x FROM d JOIN e ON e.id = d.id JOIN r ON r.id = e.id ORDER BY r.id DESC", 1, 1100},
        // d sought again by its own key: the walked row is its own partner.
        {"TOP 5", "LIMIT 5", "a.id, e.g, b.k FROM d a JOIN e ON e.id = a.id JOIN d b ON b.id = e.id ORDER BY a.id DESC", 1, 0},
        {"TOP 5", "LIMIT 5", "a.id, b.k FROM d a JOIN d b ON b.id = a.id WHERE a.f = 6 ORDER BY a.id DESC", 1, 200},
        // A filter of the table sought again by the walked column: the walked
        // row is no partner where that filter drops it.
        {"TOP 5", "LIMIT 5", "a.id, b.k FROM d a JOIN d b ON b.id = a.id WHERE b.f = 6 ORDER BY a.id DESC", -1, 0},
        {"TOP 5", "LIMIT 5", "a.id, e.g, b.k FROM d a JOIN e ON e.id = a.id JOIN d b ON b.id = e.id WHERE b.k > 90 ORDER BY a.id", -1, 0},
        // A LEFT join over the chain, written so or as a comma join before
        // it; an ON of the LEFT join filters only its own rows.
        {"TOP 6", "LIMIT 6", "d.id, e.g, m.v FROM d JOIN e ON e.id = d.id LEFT JOIN m ON m.d_id = e.id ORDER BY d.id DESC, m.id", 1, 40},
        {"TOP 6", "LIMIT 6", "d.id, e.g, m.v FROM d JOIN e ON e.id = d.id LEFT JOIN m ON m.d_id = e.id AND m.v > 6 ORDER BY d.id, m.id", 1, 40},
        {"TOP 9", "LIMIT 9", "d.id, d.id, e.id, m.id FROM d, e LEFT JOIN m ON m.d_id = e.id WHERE e.id = d.id ORDER BY d.id, d.id, e.id, m.id", 1, 40},
        // Led by the LEFT chain's first table: d still drives, that chain made whole.
        {"TOP 5", "LIMIT 5", "e.id, m.v FROM d, e LEFT JOIN m ON m.d_id = e.id WHERE e.id = d.id ORDER BY e.id DESC, m.id", 1, 0},
        // Past the last row, and no row at all.
        {"TOP 900", "LIMIT 900", "d.id, e.g, m.v FROM d JOIN e ON e.id = d.id JOIN m ON m.d_id = d.id WHERE d.k = 17 ORDER BY d.id, m.id", -1, 0},
        {"TOP 5", "LIMIT 5", "d.id, e.g, r.x FROM d JOIN e ON e.id = d.id JOIN r ON r.id = d.id WHERE d.f = 99 ORDER BY d.id", -1, 0},
        // A table sought by another column of the walked table, or by a
        // column of a table sought before (e.g is 0 to 8: r and m hold no
        // row for 0, m none for 3 and 6): a row counts where a partner's
        // record has its own partner; also with the second table joined
        // to the third before the walked one joins them.
        {"TOP 5", "LIMIT 5", "d.id, e.g, q.w FROM d JOIN e ON e.id = d.id JOIN q ON q.id = d.p ORDER BY d.id DESC", 1, 60},
        {"TOP 6", "LIMIT 6", "d.id, e.g, r.x FROM d JOIN e ON e.id = d.id JOIN r ON r.id = e.g ORDER BY d.id DESC", 1, 60},
        {"TOP 6", "LIMIT 6", "d.id, e.g, m.v FROM d JOIN e ON e.id = d.id JOIN m ON m.d_id = e.g ORDER BY d.id, m.id", 1, 60},
        {"TOP 6", "LIMIT 6", "d.id, e.g, r.f FROM d JOIN e ON e.id = d.id JOIN r ON r.id = e.g WHERE r.f > 3 ORDER BY d.id DESC", 1, 60},
        {"TOP 6", "LIMIT 6", "d.id, e.g, r.x FROM d, e JOIN r ON r.id = e.g WHERE e.id = d.id ORDER BY d.id DESC", 1, 60},
        {"TOP 6", "LIMIT 6", "d.id, e.g, r.x, q.w FROM d JOIN e ON e.id = d.id JOIN r ON r.id = e.g JOIN q ON q.id = r.dk "
                             "ORDER BY d.id DESC", -1, 0},
        // e drives (its key equal to a.id), d sought twice by e's columns.
        {"TOP 5", "LIMIT 5", "a.id, e.g, b.k FROM d a JOIN e ON e.id = a.id JOIN d b ON b.id = e.g ORDER BY a.id", 1, 0},
        // The whole chain: a join by another column than the driving key, a
        // table sought by a column of another one's records that is the
        // walked table, ties the order leaves (m.v is no key), a condition
        // between two tables, an order by the list's places.
        {"TOP 5", "LIMIT 5", "d.k, d.id, e.g, b.k FROM d JOIN e ON e.id = d.id JOIN d b ON b.id = e.g ORDER BY d.k, d.id", 0, 0},
        {"TOP 5", "LIMIT 5", "a.id, b.id FROM d a JOIN d b ON b.k = a.id ORDER BY a.id DESC, b.id", 0, 0},
        {"TOP 5", "LIMIT 5", "d.id, e.g, m.v FROM d JOIN e ON e.id = d.id JOIN m ON m.d_id = d.id ORDER BY d.id DESC, m.v", 0, 0},
        {"TOP 5", "LIMIT 5", "d.id, e.g, m.v FROM d JOIN e ON e.id = d.id JOIN m ON m.d_id = e.id AND m.v > e.g ORDER BY d.id DESC, m.id", 0, 0},
        {"TOP 5", "LIMIT 5", "d.id, e.g, m.id FROM d JOIN e ON e.id = d.id JOIN m ON m.d_id = e.id ORDER BY 1 DESC, 3", -1, 0},
    };
    ExpectCases(cases, u"d");
}

// r.b has only a descending index (r_bd): its runs of one key lie together
// as in an ascending one, so the walk still seeks r's partners there.
TEST_F(InnerJoinTop, ATableSoughtByAColumnOnlyADescendingIndexLeadsCutsTheWalk) {
    const std::vector<TCase> byD = {
        {"TOP 5", "LIMIT 5", "d.id, r.id FROM d JOIN r ON r.b = d.id ORDER BY d.id, r.id", 1, 40},
        {"TOP 4, 3", "LIMIT 4 OFFSET 2", "d.id, r.id, r.x FROM d JOIN r ON r.b = d.id ORDER BY d.id, r.id DESC", 1, 40},
        // r's filter tested on the records of each key's run.
        {"TOP 6", "LIMIT 6", "d.id, r.id FROM d JOIN r ON r.b = d.id WHERE r.x = 'x3' ORDER BY d.id, r.id", 1, 40},
        // NULL driving keys first going up: they have no partner.
        {"TOP 6", "LIMIT 6", "d.n, d.id, r.id FROM d JOIN r ON r.b = d.n ORDER BY d.n, d.id, r.id", 1, 0},
        // Ties the order leaves (r.f is no key): the whole join.
        {"TOP 5", "LIMIT 5", "d.id, r.f, r.id FROM d JOIN r ON r.b = d.id ORDER BY d.id, r.f", 0, 0},
    };
    ExpectCases(byD, u"d");
    // A LEFT join made inner by a WHERE part on its right table, another
    // LEFT join above it on the same key (e again: its reads are not
    // counted), the driving table's rows past the last key r holds, and a
    // TOP past the last row.
    const std::vector<TCase> byE = {
        {"TOP 14", "LIMIT 14", "a.id, x.g, a.id, r.id, x.id FROM e a LEFT JOIN r ON r.b = a.id LEFT JOIN e x ON x.id = r.b "
                               "WHERE a.id < 40 AND r.dk IS NOT NULL ORDER BY a.id, a.id, r.id, x.id", 1, 0},
        {"TOP 200", "LIMIT 200", "e.id, r.id FROM e JOIN r ON r.b = e.id WHERE e.id > 45 ORDER BY e.id, r.id", -1, 0},
        {"TOP 5", "LIMIT 5", "e.id, r.id FROM e JOIN r ON r.b = e.id WHERE e.id > 2990 ORDER BY e.id, r.id", -1, 0},
    };
    ExpectCases(byE, u"e");
    // A kept statement run with other bounds.
    EXPECT_GE(KeptRunWalks(9, "a.id, r.id FROM e a LEFT JOIN r ON r.b = a.id LEFT JOIN e x ON x.id = r.b "
                              "WHERE a.id < :p AND r.dk IS NOT NULL ORDER BY a.id, r.id, x.id",
                           {40, 2, 3000, 49}),
              2u);
}

// Joins on a text column: a row of lt counts where the inner index holds
// its text. tn's unique index and tm's (two rows for some texts) keep the
// first 20 bytes of a text only, so texts of one long prefix share a run;
// texts differing in case only, NULLs, and a driving text longer than the
// inner column holds (its first 30 bytes are in tn) meet nothing.
TEST_F(InnerJoinTop, ATextKeyCountsOnlyRowsWhoseTextTheInnerIndexHolds) {
    Both("CREATE TABLE lt (id INTEGER, k INTEGER, f INTEGER, s VARCHAR(40), PRIMARY KEY (id))");
    Both("CREATE INDEX lt_k ON lt (k)");
    Both("CREATE TABLE tn (id INTEGER, s VARCHAR(30), g INTEGER, PRIMARY KEY (id))");
    Both("CREATE UNIQUE INDEX tn_s ON tn (s)");
    Both("CREATE TABLE tm (id INTEGER, s VARCHAR(30), v INTEGER, PRIMARY KEY (id))");
    Both("CREATE INDEX tm_s ON tm (s)");
    const std::string prefix = "long-common-prefix-of-text-";
    std::string lt, tn, tm;
    const auto add = [](std::string& Rows, const std::string& Row) { Rows += (Rows.empty() ? "(" : ", (") + Row + ")"; };
    for (int id = 1; id <= 3000; ++id) {
        std::string s = "'key" + std::to_string(id % 300) + "'";
        if (id % 13 == 0)
            s = "NULL";
        else if (id % 11 == 0)
            s = "'" + prefix + std::to_string(id % 40) + "overflowing'";
        else if (id % 5 == 0)
            s = "'" + prefix + std::to_string(id % 40) + "'";
        else if (id % 7 == 0)
            s = "'KEY" + std::to_string(id % 300) + "'";
        add(lt, std::to_string(id) + ", " + std::to_string(id % 100) + ", " + std::to_string(id % 20) + ", " + s);
    }
    int tnId = 0, tmId = 0;
    for (int n = 0; n < 300; ++n) {
        const std::string g = std::to_string(n % 9);
        if (n % 3 != 0) add(tn, std::to_string(++tnId) + ", 'key" + std::to_string(n) + "', " + g);
        if (n % 4 == 0) add(tn, std::to_string(++tnId) + ", 'Key" + std::to_string(n) + "', " + g);
        if (n < 40 && n % 2 == 0) add(tn, std::to_string(++tnId) + ", '" + prefix + std::to_string(n) + "', " + g);
        if (n < 40) add(tn, std::to_string(++tnId) + ", '" + (prefix + std::to_string(n) + "overflowing").substr(0, 30) + "', " + g);
        for (int r = 0; r < (n % 4 == 1 ? 0 : n % 2 == 0 ? 2 : 1); ++r) {
            add(tm, std::to_string(++tmId) + ", 'key" + std::to_string(n) + "', " + std::to_string((n + r) % 7));
            if (n < 40 && n % 3 == 0) add(tm, std::to_string(++tmId) + ", '" + prefix + std::to_string(n) + "', " + std::to_string(r));
        }
    }
    Both("INSERT INTO lt VALUES " + lt);
    Both("INSERT INTO tn VALUES " + tn);
    Both("INSERT INTO tm VALUES " + tm);
    Commit();
    const std::vector<TCase> cases = {
        {"TOP 10", "LIMIT 10", "lt.id, lt.s, tn.g FROM lt JOIN tn ON tn.s = lt.s ORDER BY lt.id DESC", 1, 60},
        {"TOP 10", "LIMIT 10", "lt.id, tn.id, tn.s FROM lt JOIN tn ON lt.s = tn.s ORDER BY lt.id", 1, 60},
        {"TOP 4, 3", "LIMIT 4 OFFSET 2", "lt.id, tn.g FROM lt JOIN tn ON tn.s = lt.s WHERE lt.f <> 3 ORDER BY lt.id DESC", 1, 60},
        // The join written as a comma join; a filter that drops most of lt's rows.
        {"TOP 6", "LIMIT 6", "lt.id, lt.s, tn.g FROM lt, tn WHERE tn.s = lt.s AND lt.f > 14 ORDER BY lt.id DESC", 1, 200},
        {"TOP 6", "LIMIT 6", "lt.id, lt.s, tn.g FROM lt JOIN tn ON tn.s = lt.s WHERE lt.f = 10 ORDER BY lt.id", 1, 400},
        // Ties of k at the n-th, ended by the inner key.
        {"TOP 7", "LIMIT 7", "lt.k, lt.id, tn.id FROM lt JOIN tn ON tn.s = lt.s ORDER BY lt.k DESC, lt.id, tn.id", 1, 400},
        {"TOP 5", "LIMIT 5", "lt.k FROM lt JOIN tn ON tn.s = lt.s ORDER BY lt.k", 1, 200},
        // Several inner rows per text: each row of lt counts once.
        {"TOP 9", "LIMIT 9", "lt.id, tm.id, tm.v FROM lt JOIN tm ON tm.s = lt.s ORDER BY lt.id DESC, tm.id", 1, 60},
        {"TOP 9", "LIMIT 9", "lt.id, lt.s, tm.id FROM lt JOIN tm ON tm.s = lt.s WHERE lt.id < 60 ORDER BY lt.id, tm.id DESC", 1, 0},
        // Three tables, the second sought by a column equal to lt.s; a LEFT
        // join above; a LEFT join made inner by a WHERE part on its right table.
        {"TOP 8", "LIMIT 8", "lt.id, tn.g, tm.v FROM lt JOIN tn ON tn.s = lt.s JOIN tm ON tm.s = tn.s ORDER BY lt.id, tm.id", 1, 120},
        {"TOP 8", "LIMIT 8", "lt.id, tn.g, tm.v FROM lt JOIN tn ON tn.s = lt.s LEFT JOIN tm ON tm.s = lt.s "
                             "ORDER BY lt.id DESC, tm.id", 1, 60},
        {"TOP 8", "LIMIT 8", "lt.id, tm.v FROM lt LEFT JOIN tm ON tm.s = lt.s WHERE tm.v <> 3 ORDER BY lt.id, tm.id", 1, 120},
        // A table sought by a column of tn's records (tn.g is 0 to 8, tm.id has no 0),
        // also joined to tn before lt joins them.
        {"TOP 8", "LIMIT 8", "lt.id, tn.g, tm.s FROM lt JOIN tn ON tn.s = lt.s JOIN tm ON tm.id = tn.g ORDER BY lt.id DESC", 1, 60},
        {"TOP 8", "LIMIT 8", "lt.id, tn.g, tm.s FROM lt, tn JOIN tm ON tm.id = tn.g WHERE tn.s = lt.s ORDER BY lt.id DESC", 1, 60},
        // Past the last row, no row at all.
        {"TOP 500", "LIMIT 500", "lt.id, tn.g FROM lt JOIN tn ON tn.s = lt.s WHERE lt.k = 3 ORDER BY lt.id DESC", -1, 0},
        {"TOP 5", "LIMIT 5", "lt.id, tn.g FROM lt JOIN tn ON tn.s = lt.s WHERE lt.f = 99 ORDER BY lt.id", -1, 0},
        // Texts tn holds in another case only.
        {"TOP 5", "LIMIT 5", "lt.id, lt.s, tn.g FROM lt JOIN tn ON tn.s = lt.s WHERE lt.id IN (28, 56, 112, 2128) ORDER BY lt.id",
         -1, 0},
        // The whole join: ordered by the inner table first, ties the order leaves.
        {"TOP 5", "LIMIT 5", "lt.id, tn.g FROM lt JOIN tn ON tn.s = lt.s ORDER BY tn.g DESC, lt.id", 0, 0},
        {"TOP 5", "LIMIT 5", "lt.id, tm.v, tm.id FROM lt JOIN tm ON tm.s = lt.s ORDER BY lt.id DESC, tm.v", 0, 0},
    };
    ExpectCases(cases, u"lt");
    // A kept statement with other parameters, then after rows of tn changed.
    EXPECT_GE(KeptRunWalks(6, "lt.id, lt.s, tn.g FROM lt JOIN tn ON tn.s = lt.s WHERE lt.f <> :p ORDER BY lt.id DESC", {3, 19, 99, 3}), 3u);
    for (const char* sql : {"DELETE FROM tn WHERE s LIKE 'key29%'", "UPDATE tn SET s = 'KEY294' WHERE s = 'Key296'",
                            "INSERT INTO tn VALUES (9001, 'key0', 5)"})
        Both(sql);
    Commit();
    EXPECT_GE(KeptRunWalks(6, "lt.id, lt.s, tn.g FROM lt JOIN tn ON tn.s = lt.s WHERE lt.f <> :p ORDER BY lt.id DESC", {3, 19, 99, 0}), 3u);
}

TEST_F(InnerJoinTop, AKeptChainFollowsItsParameterAndChangedRows) {
    // One prepared chain run with several parameters, then again after rows
    // of the tables sought were deleted and inserted: each run's rows are
    // sqlite3's over the rows as they then are.
    const std::string rest = "d.id, e.g, m.v FROM d JOIN e ON e.id = d.id JOIN m ON m.d_id = e.id "
                             "WHERE d.f = :p ORDER BY d.id, m.id";
    TCVXQuery kept;
    kept.SetDatabaseName(FName);
    kept.SetSQL(rtl::Utf8ToUtf16("SELECT TOP 6 " + rest));
    kept.Prepare();
    std::uint64_t walks = 0;
    const auto runs = [&](const std::vector<int>& Values) { walks += KeptRunWalks(kept, 6, rest, Values); };
    runs({2, 99, 7, 2});
    for (const char* sql : {"DELETE FROM e WHERE id < 120", "DELETE FROM m WHERE d_id BETWEEN 140 AND 200",
                            "INSERT INTO m VALUES (90001, 222, 1)", "INSERT INTO m VALUES (90002, 222, 0)",
                            "INSERT INTO e VALUES (222, 3)"})
        Both(sql);
    Commit();
    runs({7, 2, 99, 7});
    EXPECT_GE(walks, 6u);
}

TEST_F(InnerJoinTop, ALeadingTableHeldToFewKeysHasThemSoughtInsteadOfWalked) {
    // The driving table's filter holds an indexed column to a few keys (an
    // IN list, an equality): its rows are sought and sorted, not found by a
    // walk through the order that reads the whole table for them. NULLs and
    // repeats in the list, keys no row holds, ties at the n-th, both
    // directions; d's records read stay near the keys' rows.
    const std::vector<TCase> cases = {
        {"TOP 12", "LIMIT 12", "r.id, d.id, r.id FROM d, r WHERE r.id = d.id AND (r.b < 30 AND d.s LIKE 's%1' AND "
                               "d.id IN (5, 8, 7, 700, 12)) ORDER BY r.id, d.id, r.id", 0, 40},
        {"TOP 3", "LIMIT 3", "r.id, d.k FROM d JOIN r ON r.id = d.id WHERE d.id IN (5, 8, 7, 700, 12) ORDER BY r.id DESC", 0, 40},
        {"TOP 3", "LIMIT 3", "d.id, r.f FROM d JOIN r ON r.id = d.id WHERE d.id IN (7, 7, NULL, 3500, 2999, 0) ORDER BY d.id", 0, 40},
        {"TOP 3", "LIMIT 3", "d.id, r.f FROM d JOIN r ON r.id = d.id WHERE d.id IN (-4, 0, 3500) ORDER BY d.id DESC", 0, 40},
        {"TOP 4", "LIMIT 4", "d.id, r.f FROM d JOIN r ON r.id = d.id WHERE d.id = 770 AND r.f > 2 ORDER BY d.id", 0, 40},
        // Ties of k: rows shown by sorted columns alone.
        {"TOP 2", "LIMIT 2", "d.k FROM d JOIN r ON r.id = d.id WHERE d.id IN (100, 200, 300, 1, 2) ORDER BY d.k", 0, 40},
        // A non-unique index's few keys: 80 rows sought, where the walk
        // would read 600 of d's to find 12.
        {"TOP 12", "LIMIT 12", "d.id, r.f FROM d JOIN r ON r.id = d.id WHERE d.k IN (3, 4) ORDER BY d.id", 0, 300},
        // Types that differ from the column's: compared as the filter compares them.
        {"TOP 5", "LIMIT 5", "d.id, r.f FROM d JOIN r ON r.id = d.id WHERE d.id IN (5, 8.0, 7.5, 9) ORDER BY r.id", -1, 0},
        // Many rows kept: the walk stays.
        {"TOP 5", "LIMIT 5", "d.id, r.f FROM d JOIN r ON r.id = d.id WHERE d.k IN (3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, "
                             "14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28) ORDER BY d.id", -1, 0},
    };
    ExpectCases(cases, u"d");
    ExpectCases(cases, u"r");
    // A kept statement: new keys each run, then changed rows of both tables.
    const std::string rest = "r.id, d.id, r.b FROM d JOIN r ON r.id = d.id WHERE d.id IN (:p, 7, 700) AND r.b < 40 "
                             "ORDER BY r.id";
    TCVXQuery kept;
    kept.SetDatabaseName(FName);
    kept.SetSQL(rtl::Utf8ToUtf16("SELECT TOP 2 " + rest));
    kept.Prepare();
    EXPECT_EQ(KeptRunWalks(kept, 2, rest, {5, 2999, 0, 12}), 0u);
    for (const char* sql : {"DELETE FROM d WHERE id = 7", "UPDATE r SET b = 45 WHERE id = 12",
                            "UPDATE r SET b = 1 WHERE id = 700", "INSERT INTO d VALUES (4001, 1, 1, 1, 's1', 1)",
                            "INSERT INTO r VALUES (4001, 3, NULL, 1, 'x1')"})
        Both(sql);
    Commit();
    EXPECT_EQ(KeptRunWalks(kept, 2, rest, {12, 4001, 5}), 0u);
}

TEST_F(InnerJoinTop, AFewKeysTableUnderARangeKeepingEveryRowOfTheOtherIsNotWalked) {
    // ta and tb of 10,000 rows each, tb's range keeping all of its rows:
    // ordered by tb's key, the join would walk one table's whole order for
    // the three rows ta's IN list keeps.
    Both("CREATE TABLE ta (id INTEGER, k INTEGER, f INTEGER, s VARCHAR(32), PRIMARY KEY (id))");
    Both("CREATE TABLE tb (id INTEGER, a INTEGER, b INTEGER, PRIMARY KEY (id))");
    Both("CREATE INDEX tb_ab ON tb (a, b)");
    Both("CREATE INDEX tb_bd ON tb (b DESC)");
    Both("CREATE INDEX ta_k ON ta (k)");
    Both("CREATE UNIQUE INDEX ta_s ON ta (s)");
    std::string ta, tb;
    for (int id = 1; id <= 10000; ++id) {
        ta += (ta.empty() ? "(" : ", (") + std::to_string(id) + ", " + std::to_string(id * 37 % 1000) + ", " +
              std::to_string(id % 100) + ", 'name-" + std::to_string(id) + "')";
        tb += (tb.empty() ? "(" : ", (") + std::to_string(id) + ", " + std::to_string(id % 100) + ", " +
              std::to_string(id * 37 % 1000) + ")";
    }
    Both("INSERT INTO ta VALUES " + ta);
    Both("INSERT INTO tb VALUES " + tb);
    Commit();
    const std::vector<TCase> cases = {
        {"TOP 12", "LIMIT 12", "tb.id, ta.id, tb.id FROM ta, tb WHERE tb.id = ta.id AND (tb.b < 5000 AND "
                               "ta.s LIKE '%2%' AND ta.id IN (12, 2, 7)) ORDER BY tb.id, ta.id, tb.id", 0, 40},
        {"TOP 2", "LIMIT 2", "tb.id, ta.k FROM ta JOIN tb ON tb.id = ta.id WHERE tb.b < 5000 AND ta.id IN (5, 8, 7, 9) "
                             "ORDER BY tb.id DESC", 0, 40},
        {"TOP 3", "LIMIT 3", "tb.id, ta.k FROM ta JOIN tb ON tb.id = ta.id WHERE tb.b >= 0 AND ta.id IN (5, 5, NULL, 0, 9999) "
                             "ORDER BY tb.id", 0, 40},
        {"TOP 3", "LIMIT 3", "ta.f FROM ta JOIN tb ON tb.id = ta.id WHERE tb.b < 5000 AND ta.id = 4321 ORDER BY tb.id", 0, 40},
    };
    ExpectCases(cases, u"tb");
    ExpectCases(cases, u"ta");
    // Kept, its keys new at each run and rows of both tables changed between
    // runs: each run's rows are sqlite3's, and neither table is read whole.
    const std::string rest = "tb.id, ta.id, tb.b FROM ta, tb WHERE tb.id = ta.id AND (tb.b < 5000 AND ta.s LIKE '%2%' "
                             "AND ta.id IN (:p, 2, 7)) ORDER BY tb.id, ta.id";
    TCVXQuery kept;
    kept.SetDatabaseName(FName);
    kept.SetSQL(rtl::Utf8ToUtf16("SELECT TOP 2 " + rest));
    kept.Prepare();
    const auto runs = [&](const std::vector<int>& Values) {
        for (const char16_t* table : {u"ta", u"tb"}) {
            std::uint64_t walks = 0;
            const std::int64_t reads =
                sqltest::RecordReadsDuring(FName, table, [&] { walks = KeptRunWalks(kept, 2, rest, Values); });
            EXPECT_EQ(walks, 0u);
            // (KeptRunWalks also runs each statement fresh.)
            EXPECT_LE(reads, 60 * static_cast<std::int64_t>(Values.size()));
        }
    };
    // (Within a transaction, as a program's batch of statements runs.)
    FDisk.StartTransaction();
    runs({12, 9999, 0, 12});
    for (const char* sql : {"DELETE FROM ta WHERE id = 7", "UPDATE tb SET b = 6000 WHERE id = 12",
                            "INSERT INTO ta VALUES (10001, 1, 1, 'name-10001b2')", "INSERT INTO tb VALUES (10001, 1, 3)"})
        Both(sql);
    runs({10001, 12, 2});
    Commit();
    runs({10001, 12, 2});
}

TEST_F(InnerJoinTop, AKeptChainSoughtByAPartnersColumnFollowsChangedRows) {
    // One prepared statement; r sought by e.g (0 to 8): r's rows for some of
    // those ids deleted, another inserted, and e's g changed under the
    // walked rows between its runs.
    const std::string rest = "d.id, e.g, r.x FROM d JOIN e ON e.id = d.id JOIN r ON r.id = e.g WHERE d.f <> :p ORDER BY d.id DESC";
    TCVXQuery kept;
    kept.SetDatabaseName(FName);
    kept.SetSQL(rtl::Utf8ToUtf16("SELECT TOP 6 " + rest));
    kept.Prepare();
    std::uint64_t walks = 0;
    const auto runs = [&](const std::vector<int>& Values) { walks += KeptRunWalks(kept, 6, rest, Values); };
    runs({3, 19, 99, 3});
    for (const char* sql : {"DELETE FROM r WHERE id IN (2, 5, 7)", "UPDATE e SET g = 5 WHERE id > 3900",
                            "INSERT INTO r VALUES (0, 1, 1, 1, 'x9')"})
        Both(sql);
    Commit();
    runs({3, 19, 99, 19});
    EXPECT_GE(walks, 6u);
}

// LEFT joins above a join on a key computed from the leading row: each row
// of that join is kept above it, so d is cut as where the join stands
// alone. e.g is 0 to 8 and r holds no row for 0 (a LEFT row of NULLs);
// m has up to two rows per d_id below 3,000 and none above; q.id is a
// SMALLINT that d.p + 2 may pass. A LEFT join's right table with several
// rows per row, its key not in the order, an unsorted column shown: the
// whole join.
TEST_F(InnerJoinTop, LeftJoinsAfterAComputedKeyCountOnlyRowsWithPartners) {
    const std::vector<TCase> cases = {
        {"TOP 9", "LIMIT 9", "d.id, e.g, r.x FROM d JOIN e ON e.id = d.id + 7 LEFT JOIN r ON r.id = e.g "
                             "ORDER BY d.id DESC, d.id, e.id, r.id", 1, 60},
        {"TOP 9", "LIMIT 9", "d.id, e.g, r.x FROM d JOIN e ON d.id - 2 = e.id LEFT JOIN r ON r.id = e.g "
                             "WHERE d.f < 12 ORDER BY d.id, r.id", 1, 60},
        // Ties of k at the n-th, ended by the joined keys.
        {"TOP 7", "LIMIT 7", "d.k, d.id, e.g, r.x FROM d JOIN e ON e.id = d.k + 500 LEFT JOIN r ON r.id = d.id "
                             "ORDER BY d.k DESC, d.id, e.id, r.id", 1, 400},
        // Several rows of m per row, NULLs for the ids past 3,000 (first going up).
        {"TOP 8", "LIMIT 8", "d.id, e.g, m.v FROM d JOIN e ON e.id = d.id + 1 LEFT JOIN m ON m.d_id = e.id "
                             "ORDER BY d.id DESC, m.id", 1, 60},
        {"TOP 8", "LIMIT 8", "d.id, m.v, m.id FROM d JOIN e ON e.id = d.id * 2 LEFT JOIN m ON m.d_id = d.id "
                             "WHERE d.id > 1400 ORDER BY d.id, m.id", 1, 0},
        // NULL keys and keys past q's range meet nothing; two LEFT joins.
        {"TOP 6", "LIMIT 6", "d.id, d.p, q.w, r.x, e.g FROM d JOIN q ON q.id = d.p + 2 LEFT JOIN r ON r.id = q.w "
                             "LEFT JOIN e ON e.id = d.id ORDER BY d.id, r.id, e.id", 1, 40},
        // Only sorted columns shown: ties look alike.
        {"TOP 5", "LIMIT 5", "d.k, m.d_id FROM d JOIN e ON e.id = d.id + 3 LEFT JOIN m ON m.d_id = d.k ORDER BY d.k, m.d_id",
         1, 0},
        // A filter that keeps few of d's rows, past the last row, and no row at all.
        {"TOP 6", "LIMIT 6", "d.id, e.g, r.x FROM d JOIN e ON e.id = d.id + 1 LEFT JOIN r ON r.id = e.g "
                             "WHERE d.f = 3 ORDER BY d.id DESC, r.id", 1, 400},
        {"TOP 900", "LIMIT 900", "d.id, e.g, r.x FROM d JOIN e ON e.id = d.id + 1 LEFT JOIN r ON r.id = e.g "
                                 "WHERE d.k = 3 ORDER BY d.id, r.id", -1, 0},
        {"TOP 5", "LIMIT 5", "d.id, e.g, r.x FROM d JOIN e ON e.id = d.id + 1 LEFT JOIN r ON r.id = e.g "
                             "WHERE d.f = 99 ORDER BY d.id, r.id", -1, 0},
        // The whole join.
        {"TOP 5", "LIMIT 5", "d.id, m.v FROM d JOIN e ON e.id = d.id + 1 LEFT JOIN m ON m.d_id = d.id ORDER BY d.id DESC", 0, 0},
        {"TOP 5", "LIMIT 5", "d.id, e.g, r.x FROM d JOIN e ON e.id = d.id / 2 LEFT JOIN r ON r.id = e.g WHERE d.k = 3 "
                             "ORDER BY d.id DESC, r.id", 0, 0},
    };
    ExpectCases(cases, u"d");
    // A kept statement with other parameters, then after rows of e and r changed.
    const std::string rest = "d.id, e.g, r.x FROM d JOIN e ON e.id = d.id + 1 LEFT JOIN r ON r.id = e.g "
                             "WHERE d.f <> :p ORDER BY d.id DESC, r.id";
    TCVXQuery kept;
    kept.SetDatabaseName(FName);
    kept.SetSQL(rtl::Utf8ToUtf16("SELECT TOP 7 " + rest));
    kept.Prepare();
    std::uint64_t walks = KeptRunWalks(kept, 7, rest, {3, 19, 99, 3});
    for (const char* sql : {"DELETE FROM e WHERE id > 3980", "DELETE FROM r WHERE id IN (2, 5)", "UPDATE e SET g = 0 WHERE id > 3900",
                            "INSERT INTO e VALUES (3999, 5)"})
        Both(sql);
    Commit();
    walks += KeptRunWalks(kept, 7, rest, {3, 0, 99, 19});
    EXPECT_EQ(walks, 8u);
}

// Tables linked one to the next by different columns (not all equal to the
// leading key) start the join at the table the order leads with, where each
// other table is unfiltered or an index counts most of its rows kept: the
// chain is then cut at that table and each partner sought by a column of
// the table before, where another start joined a partner's whole table
// first. e.g is 0 to 8, r.b 0 to 49 (NULL in every ninth row); r.id % 3 = 0
// has no row of e.
TEST_F(InnerJoinTop, AChainLinkedThroughPartnersColumnsStartsAtTheTableTheOrderLeadsWith) {
    const std::vector<TCase> byD = {
        {"TOP 8", "LIMIT 8", "d.id, e.g, r.x FROM d, e JOIN r ON r.id = e.g WHERE e.id = d.id ORDER BY d.id DESC, e.id, r.id", 1, 0},
        {"TOP 8", "LIMIT 8", "d.id, e.g, r.x FROM e JOIN r ON r.id = e.g JOIN d ON d.id = e.id ORDER BY d.id, r.id", 1, 0},
        {"TOP 6", "LIMIT 6", "d.id, r.id, e.g FROM d JOIN e ON e.id = d.id JOIN r ON r.b = e.g "
                             "ORDER BY d.id DESC, r.id", 1, 0},
        {"TOP 7", "LIMIT 7", "d.id, m.v, e.g FROM d JOIN m ON m.id = d.id JOIN e ON e.id = m.d_id ORDER BY d.id DESC, m.id", 1, 0},
        {"TOP 7", "LIMIT 7", "d.id, e.g, q.w FROM d JOIN e ON e.id = d.id JOIN q ON q.id = e.g ORDER BY d.id DESC", 1, 0},
        {"TOP 7", "LIMIT 7", "d.id, e.g, q.w FROM q, e, d WHERE q.id = e.g AND e.id = d.id AND q.w <> 9 ORDER BY d.id", 1, 0},
        // Another table filtered, most of its rows kept.
        {"TOP 8", "LIMIT 8", "d.id, e.g, r.x FROM d JOIN e ON e.id = d.id JOIN r ON r.id = e.g WHERE e.id > 30 "
                             "ORDER BY d.id, e.id, r.id", 1, 0},
        // Ties on d.k at the n-th, ended by every table's key.
        {"TOP 7", "LIMIT 7", "d.k, d.id, e.g, r.x FROM d, e, r WHERE e.id = d.id AND r.id = e.g ORDER BY d.k DESC, d.id, r.id",
         1, 0},
    };
    ExpectCases(byD, u"e");
    // Led by the third table of the FROM, the first sought by a column of
    // the second (its filter counted from the primary key).
    const std::vector<TCase> byR = {
        {"TOP 5", "LIMIT 5", "r.b, r.id, e.id, d.k FROM d JOIN e ON e.id = d.id JOIN r ON r.dk = e.id "
                             "WHERE e.id <> 700 ORDER BY r.b DESC, r.id, e.id", 1, 0},
        {"TOP 5", "LIMIT 5", "r.b, r.id, e.id, d.k FROM d JOIN e ON e.id = d.k JOIN r ON r.id = e.id "
                             "ORDER BY r.b, r.id, d.id", 1, 0},
    };
    ExpectCases(byR, u"r");
    // A small table linked to the second by a repeating key, which another
    // start would join to the whole second table first; the second sought
    // by a text key (tb.s unique), the small one by a column of its records.
    Both("CREATE TABLE ta (id INTEGER, s VARCHAR(16), f INTEGER, PRIMARY KEY (id))");
    Both("CREATE TABLE tb (id INTEGER, s VARCHAR(16), k INTEGER, PRIMARY KEY (id))");
    Both("CREATE UNIQUE INDEX tb_s ON tb (s)");
    Both("CREATE INDEX tb_k ON tb (k)");
    Both("CREATE TABLE tc (code INTEGER, label VARCHAR(8), PRIMARY KEY (code))");
    std::string ta, tb, tc;
    const auto add = [](std::string& Rows, const std::string& Row) { Rows += (Rows.empty() ? "(" : ", (") + Row + ")"; };
    for (int id = 1; id <= 2000; ++id) {
        // (Every eleventh text of ta is none of tb's; tc has no code past 180.)
        add(ta, std::to_string(id) + ", 'n" + std::to_string(id % 11 == 0 ? id + 5000 : id * 7 % 2000) + "', " +
                    std::to_string(id % 9));
        add(tb, std::to_string(id) + ", 'n" + std::to_string(id) + "', " + std::to_string(id % 200));
        if (id <= 180) add(tc, std::to_string(id) + ", 'L" + std::to_string(id % 7) + "'");
    }
    Both("INSERT INTO ta VALUES " + ta);
    Both("INSERT INTO tb VALUES " + tb);
    Both("INSERT INTO tc VALUES " + tc);
    Commit();
    const std::vector<TCase> byTa = {
        {"TOP 8", "LIMIT 8", "ta.id, tb.k, ta.id, tb.id, tc.code FROM ta, tb JOIN tc ON tc.code = tb.k WHERE tb.s = ta.s "
                             "ORDER BY ta.id DESC, ta.id, tb.id, tc.code", 1, 60},
        {"TOP 8", "LIMIT 8", "ta.id, tb.id, tc.label FROM ta JOIN tb ON tb.s = ta.s JOIN tc ON tc.code = tb.k "
                             "WHERE ta.f <> 4 ORDER BY ta.id, tc.code", 1, 60},
        // A filter that drops every row of ta: the walk meets none.
        {"TOP 8", "LIMIT 8", "ta.id, tb.id, tc.label FROM ta JOIN tb ON tb.s = ta.s JOIN tc ON tc.code = tb.k "
                             "WHERE ta.f > 20 ORDER BY ta.id, tc.code", -1, 0},
    };
    ExpectCases(byTa, u"tb");
}

// A table joined to LEFT joins of d (written as a comma join before the
// LEFT join), the order led by d's index: d drives and its rows count where
// the other table holds their key, the LEFT joins' rows kept whole over
// them. Rows of d divisible by three have no row of e; r has no id past
// 3,000 and d.p is NULL in every seventh row (LEFT rows of NULLs); m has up
// to two rows per d_id below 3,000 and none above.
TEST_F(InnerJoinTop, AnInnerJoinOverLeftJoinsIsLedByTheirFirstTablesIndex) {
    const std::vector<TCase> cases = {
        {"TOP 17", "LIMIT 17", "d.k, e.g, d.id, r.x FROM e, d LEFT JOIN r ON r.id = d.p WHERE e.id = d.id "
                               "ORDER BY d.k, e.id, d.id, r.id", 1, 200},
        {"TOP 9", "LIMIT 9", "d.k, e.g, d.id, r.x FROM e, d LEFT JOIN r ON r.id = d.p WHERE e.id = d.id "
                             "ORDER BY d.k DESC, d.id DESC, r.id", 1, 200},
        {"TOP 4, 3", "LIMIT 4 OFFSET 2", "d.n, d.id, e.g, r.x FROM e, d LEFT JOIN r ON r.id = d.id WHERE d.id = e.id "
                                         "ORDER BY d.n, d.id, r.id", 1, 0},
        // Several rows of m per row of d, and NULLs of m after d.id 3,000.
        {"TOP 8", "LIMIT 8", "d.k, d.id, m.v, e.g FROM e, d LEFT JOIN m ON m.d_id = d.id WHERE e.id = d.id "
                             "ORDER BY d.k DESC, d.id, m.id", 1, 200},
        // Two LEFT joins; e filtered, most of its rows kept (tested on the
        // record of each key).
        {"TOP 6", "LIMIT 6", "d.k, d.id, e.g, r.x, m.v FROM e, d LEFT JOIN r ON r.id = d.p LEFT JOIN m ON m.d_id = d.id "
                             "WHERE e.id = d.id ORDER BY d.k, d.id, r.id, m.id", 1, 200},
        {"TOP 6", "LIMIT 6", "d.k, d.id, e.g, r.x FROM e, d LEFT JOIN r ON r.id = d.p WHERE e.id = d.id AND e.g <> 4 "
                             "ORDER BY d.k, d.id, r.id", 1, 200},
        // Only sorted columns shown: ties look alike.
        {"TOP 5", "LIMIT 5", "d.k, r.b FROM e, d LEFT JOIN r ON r.b = d.k WHERE e.id = d.id ORDER BY d.k DESC, r.b", 1, 0},
        // A filter of d that keeps most rows, one that keeps few (the join
        // is then led by them), past the last row, no row at all.
        {"TOP 6", "LIMIT 6", "d.k, d.id, e.g, r.x FROM e, d LEFT JOIN r ON r.id = d.p WHERE e.id = d.id AND d.f < 17 "
                             "ORDER BY d.k, d.id, r.id", 1, 200},
        {"TOP 6", "LIMIT 6", "d.k, d.id, e.g, r.x FROM e, d LEFT JOIN r ON r.id = d.p WHERE e.id = d.id AND d.f = 7 "
                             "ORDER BY d.k, d.id, r.id", -1, 0},
        {"TOP 900", "LIMIT 900", "d.k, d.id, e.g, r.x FROM e, d LEFT JOIN r ON r.id = d.p WHERE e.id = d.id AND d.k = 7 "
                                 "ORDER BY d.k, d.id, r.id", -1, 0},
        {"TOP 6", "LIMIT 6", "d.k, d.id, e.g FROM e, d LEFT JOIN r ON r.id = d.p WHERE e.id = d.id AND d.f = 99 "
                             "ORDER BY d.k, d.id, r.id", -1, 0},
        // The whole join: ties on the order with unsorted columns shown (m's
        // rows not told apart), a filter that keeps few of e's rows, an
        // order without an index of d.
        {"TOP 5", "LIMIT 5", "d.k, d.id, m.v FROM e, d LEFT JOIN m ON m.d_id = d.id WHERE e.id = d.id ORDER BY d.k, d.id", 0, 0},
        {"TOP 5", "LIMIT 5", "d.k, d.id, e.g FROM e, d LEFT JOIN r ON r.id = d.p WHERE e.id = d.id AND e.g = 4 "
                             "ORDER BY d.k, d.id, r.id", 0, 0},

        {"TOP 5", "LIMIT 5", "d.f, d.id, e.g FROM e, d LEFT JOIN r ON r.id = d.p WHERE e.id = d.id ORDER BY d.f, d.id, r.id", 0, 0},
    };
    ExpectCases(cases, u"d");
    // A kept statement with other parameters, then after rows of e changed.
    const std::string rest = "d.k, d.id, e.g, r.x FROM e, d LEFT JOIN r ON r.id = d.p WHERE e.id = d.id AND d.f <> :p "
                             "ORDER BY d.k DESC, d.id, r.id";
    TCVXQuery kept;
    kept.SetDatabaseName(FName);
    kept.SetSQL(rtl::Utf8ToUtf16("SELECT TOP 7 " + rest));
    kept.Prepare();
    std::uint64_t walks = KeptRunWalks(kept, 7, rest, {3, 19, 99, 3});
    for (const char* sql : {"DELETE FROM e WHERE id BETWEEN 3900 AND 3960", "DELETE FROM r WHERE id < 1000", "INSERT INTO e VALUES (3999, 5)"})
        Both(sql);
    Commit();
    walks += KeptRunWalks(kept, 7, rest, {3, 0, 99, 19});
    EXPECT_EQ(walks, 8u);
}

// Generated chains against sqlite3 (SQL_RANDOM_SEED, SQL_RANDOM_COUNT): d
// joined to two or three of e, m, r, q, each by d.id, d.p or a column
// joined to one of them, sometimes by a comma join, sometimes a LEFT join
// after them; a WHERE on d or none; ordered by d's columns and ended by
// every table's key, or showing only sorted columns.
TEST_F(InnerJoinTop, GeneratedChainsGiveSqlitesRows) {
    std::mt19937 gen(EnvNumber("SQL_RANDOM_SEED", 20261219));
    const unsigned count = std::max(60u, EnvNumber("SQL_RANDOM_COUNT", 0) / 100);
    struct TInner {
        const char* Name;
        const char* Key;
        const char* Shown;
        const char* Unique;
    };
    const TInner inners[] = {{"e", "e.id", "e.g", "e.id"}, {"m", "m.d_id", "m.v", "m.id"}, {"r", "r.id", "r.x", "r.id"},
                             {"q", "q.id", "q.w", "q.id"}};
    std::vector<TOracleQuery> queries;
    const auto pick = [&](std::initializer_list<const char*> Items) { return *(Items.begin() + gen() % Items.size()); };
    const auto way = [&] { return std::string(gen() % 2 ? " DESC" : ""); };
    for (unsigned i = 0; i < count; ++i) {
        std::vector<const TInner*> chosen = {&inners[0], &inners[1], &inners[2], &inners[3]};
        std::shuffle(chosen.begin(), chosen.end(), gen);
        chosen.resize(2 + gen() % 2);
        const bool leftAfter = gen() % 3 == 0;
        const bool comma = leftAfter && gen() % 2 == 0;
        std::vector<std::string> keys = {gen() % 4 == 0 ? "d.p" : "d.id"};
        std::string from = "d", where;
        for (std::size_t t = 0; t + (leftAfter ? 1 : 0) < chosen.size(); ++t) {
            const std::string on = std::string(chosen[t]->Key) + " = " + keys[gen() % keys.size()];
            if (comma) {
                from += std::string(", ") + chosen[t]->Name;
                where += (where.empty() ? "" : " AND ") + on;
            } else {
                from += std::string(" JOIN ") + chosen[t]->Name + " ON " + on;
            }
            keys.push_back(chosen[t]->Key);
        }
        // (After a comma the LEFT join's ON sees only the table before it.)
        if (leftAfter)
            from += std::string(" LEFT JOIN ") + chosen.back()->Name + " ON " + chosen.back()->Key + " = " +
                    (comma ? keys.back() : keys[gen() % keys.size()]) +
                    (gen() % 2 ? " AND " + std::string(chosen.back()->Shown) + " <> 3" : "");
        switch (gen() % 5) {
            case 0: where += (where.empty() ? "" : " AND ") + std::string("d.f = ") + std::to_string(gen() % 22); break;
            case 1: where += (where.empty() ? "" : " AND ") + std::string("d.k > ") + std::to_string(gen() % 100); break;
            default: break;
        }
        std::vector<std::string> order = {std::string(pick({"d.k", "d.n", "d.id", "d.f"})) + way()};
        std::string select;
        if (gen() % 4 == 0) {
            select = order[0].substr(0, order[0].find(' '));
            for (const TInner* t : chosen) {
                order.push_back(t->Key + way());
                select += std::string(", ") + t->Key;
            }
        } else {
            order.push_back("d.id" + way());
            select = "d.id, d.k";
            for (const TInner* t : chosen) {
                order.push_back(t->Unique + way());
                select += std::string(", ") + t->Shown;
            }
            if (gen() % 3 == 0) select += ", d.id";
        }
        std::string by;
        for (const std::string& o : order) by += (by.empty() ? "" : ", ") + o;
        const unsigned top = 1 + gen() % 15;
        const unsigned skip = gen() % 5 == 0 ? 1 + gen() % 3 : 0;
        const std::string tail = select + " FROM " + from + (where.empty() ? "" : " WHERE " + where) + " ORDER BY " + by;
        queries.push_back({"SELECT TOP " + std::to_string(top) + (skip ? ", " + std::to_string(skip + 1) : "") + " " + tail,
                           "SELECT " + tail + " LIMIT " + std::to_string(top) + (skip ? " OFFSET " + std::to_string(skip) : "")});
    }
    const std::uint64_t before = TCVXAOSQLTopRowCount::RowTestWalks;
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return false; });
    EXPECT_GE(TCVXAOSQLTopRowCount::RowTestWalks - before, count / 5);
}

// Generated statements of the forms a TOP walk now also leads
// (SQL_RANDOM_SEED, SQL_RANDOM_COUNT): a join on a key computed from d's
// row with LEFT joins after it; e joined to LEFT joins of d, written as a
// comma join; d, e and r linked one to the next by different columns. A
// WHERE on d or none; ordered by one of d's columns either way and ended
// by every table's key, or showing only sorted columns.
TEST_F(InnerJoinTop, GeneratedLeftStepsAndPartnerLinkedChainsGiveSqlitesRows) {
    std::mt19937 gen(EnvNumber("SQL_RANDOM_SEED", 20261220));
    const unsigned count = std::max(60u, EnvNumber("SQL_RANDOM_COUNT", 0) / 100);
    std::vector<TOracleQuery> queries;
    const auto pick = [&](std::initializer_list<const char*> Items) { return *(Items.begin() + gen() % Items.size()); };
    const auto way = [&] { return std::string(gen() % 2 ? " DESC" : ""); };
    for (unsigned i = 0; i < count; ++i) {
        std::string from, where;
        // The keys that end the order, and a column of each table to show.
        // (A LEFT-joined table's key goes up: sqlite3 3.40 gives the rows of
        // one d.id in its index's order where that key goes down, as in
        // FROM e, d LEFT JOIN r ON r.id = d.id LEFT JOIN m ON m.d_id = d.k
        // ... ORDER BY d.id DESC, m.id DESC.)
        std::vector<std::string> keys, shown;
        std::vector<bool> ascending;
        switch (gen() % 3) {
            case 0: {
                from = std::string("d JOIN e ON e.id = ") + pick({"d.id + 1", "d.id * 2", "d.k + 500", "d.id - 3", "d.p + 2"});
                keys = {"e.id"};
                shown = {"e.g"};
                ascending = {false};
                const unsigned lefts = 1 + gen() % 2;
                if (lefts >= 1) {
                    from += std::string(" LEFT JOIN r ON r.id = ") + pick({"e.g", "d.id", "d.p", "e.id"});
                    keys.push_back("r.id");
                    shown.push_back("r.x");
                    ascending.push_back(true);
                }
                if (lefts >= 2) {
                    from += std::string(" LEFT JOIN m ON m.d_id = ") + pick({"e.id", "d.id", "d.k"});
                    keys.push_back("m.id");
                    shown.push_back("m.v");
                    ascending.push_back(true);
                }
                break;
            }
            case 1: {
                from = std::string("e, d LEFT JOIN r ON r.id = ") + pick({"d.p", "d.id", "d.k"});
                where = "e.id = d.id";
                keys = {"e.id", "r.id"};
                shown = {"e.g", "r.x"};
                ascending = {false, true};
                if (gen() % 2) {
                    from += std::string(" LEFT JOIN m ON m.d_id = ") + pick({"d.id", "d.k"});
                    keys.push_back("m.id");
                    shown.push_back("m.v");
                    ascending.push_back(true);
                }
                break;
            }
            default:
                from = gen() % 2 ? "d, e JOIN r ON r.id = e.g" : "e JOIN r ON r.id = e.g JOIN d ON d.id = e.id";
                if (from[0] == 'd') where = "e.id = d.id";
                keys = {"e.id", "r.id"};
                shown = {"e.g", "r.x"};
                ascending = {false, false};
                break;
        }
        switch (gen() % 5) {
            case 0: where += (where.empty() ? "" : " AND ") + std::string("d.f = ") + std::to_string(gen() % 22); break;
            case 1: where += (where.empty() ? "" : " AND ") + std::string("d.f < ") + std::to_string(gen() % 22); break;
            case 2: where += (where.empty() ? "" : " AND ") + std::string("d.k > ") + std::to_string(gen() % 100); break;
            default: break;
        }
        const std::string lead = pick({"d.k", "d.n", "d.id"});
        std::vector<std::string> order = {lead + way()};
        std::string select = lead;
        if (gen() % 4 == 0) {
            // Only sorted columns shown (ties look alike).
            for (std::size_t k = 0; k < keys.size(); ++k)
                if (gen() % 2) {
                    order.push_back(keys[k] + (ascending[k] ? std::string() : way()));
                    select += ", " + keys[k];
                }
        } else {
            order.push_back("d.id" + way());
            for (std::size_t k = 0; k < keys.size(); ++k) order.push_back(keys[k] + (ascending[k] ? std::string() : way()));
            select += ", d.id";
            for (const std::string& column : shown) select += ", " + column;
        }
        std::string by;
        for (const std::string& o : order) by += (by.empty() ? "" : ", ") + o;
        const unsigned top = 1 + gen() % 15;
        const unsigned skip = gen() % 5 == 0 ? 1 + gen() % 3 : 0;
        const std::string tail = select + " FROM " + from + (where.empty() ? "" : " WHERE " + where) + " ORDER BY " + by;
        queries.push_back({"SELECT TOP " + std::to_string(top) + (skip ? ", " + std::to_string(skip + 1) : "") + " " + tail,
                           "SELECT " + tail + " LIMIT " + std::to_string(top) + (skip ? " OFFSET " + std::to_string(skip) : "")});
    }
    const std::uint64_t before = TCVXAOSQLTopRowCount::RowTestWalks;
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return false; });
    EXPECT_GE(TCVXAOSQLTopRowCount::RowTestWalks - before, count / 5);
}

}  // namespace
}  // namespace dbengine
