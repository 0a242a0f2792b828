// TOP n over a join of two tables whose WHERE reads both of them (an OR of
// tests on either table, a part a LEFT join's row of NULLs may meet, a
// subquery among them), ordered first by one table's columns, against
// sqlite3 (TOP n, m is LIMIT n OFFSET m - 1 there): that table is walked in
// an index's order, each row paired with its partners (or its NULLs) and the
// WHERE tested on the pairs, and the walk stops after the first n rows that
// some pair meets (and the rows tied with the n-th). Ties on the rest of the
// order, DESC and ASC, NULL keys, rows without partners, fewer rows than n, a
// WHERE that drops most rows, a third table, the inner table driving, on
// MEMORY and in a database file; a kept statement run again with other
// parameters and changed rows; and generated statements of the family.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "dbengine/sql/CVXGrouping.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"
#include "tests/dbengine/sql/TopWalkCases.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

// d: 4,000 rows, id the primary key; k repeating (ties of 40, index d_k);
// f = id % 20; p a key into e, NULL in every seventh row; s a short text;
// n NULL in every fifth row. e: the ids of d not divisible by three (primary
// key id), g = id % 9, NULL in every eleventh row. m: none to two rows per id
// of d below 3,000 (index m_d on d_id, not unique). c: codes 0..14, labelled.
class JoinWhereTop : public TMemoryAndDisk {
protected:
    JoinWhereTop() : TMemoryAndDisk(u"joinwhere", "join-where-top") {
        Both("CREATE TABLE d (id INTEGER, k INTEGER, f INTEGER, p INTEGER, s VARCHAR(12), n INTEGER, PRIMARY KEY (id))");
        Both("CREATE INDEX d_k ON d (k)");
        Both("CREATE TABLE e (id INTEGER, g INTEGER, t VARCHAR(8), PRIMARY KEY (id))");
        Both("CREATE TABLE m (id INTEGER, d_id INTEGER, v INTEGER, PRIMARY KEY (id))");
        Both("CREATE INDEX m_d ON m (d_id)");
        Both("CREATE TABLE c (code INTEGER, label VARCHAR(8), PRIMARY KEY (code))");
        std::string d, e, m, c;
        int mId = 0;
        const auto add = [](std::string& Rows, const std::string& Row) { Rows += (Rows.empty() ? "(" : ", (") + Row + ")"; };
        for (int id = 1; id <= 4000; ++id) {
            const std::string p = id % 7 == 0 ? "NULL" : std::to_string(id * 13 % 4100);
            add(d, std::to_string(id) + ", " + std::to_string(id % 100) + ", " + std::to_string(id % 20) + ", " + p +
                       ", 's" + std::to_string(id % 11) + "', " + (id % 5 == 0 ? std::string("NULL") : std::to_string(id % 37)));
            if (id % 3 != 0)
                add(e, std::to_string(id) + ", " + (id % 11 == 0 ? std::string("NULL") : std::to_string(id % 9)) + ", 't" +
                           std::to_string(id % 13) + "'");
            for (int r = 0; id < 3000 && r < id % 3; ++r)
                add(m, std::to_string(++mId) + ", " + std::to_string(id) + ", " + std::to_string((id + r * 5) % 13));
        }
        for (int code = 0; code < 15; ++code) add(c, std::to_string(code) + ", 'L" + std::to_string(code) + "'");
        Both("INSERT INTO d VALUES " + d);
        Both("INSERT INTO e VALUES " + e);
        Both("INSERT INTO m VALUES " + m);
        Both("INSERT INTO c VALUES " + c);
        Commit();
    }

    using TCase = TTopWalkCase;
    void ExpectCases(const std::vector<TCase>& Cases, const char16_t* Counted) {
        ExpectTopWalkCases(FShared.Script, FName, Cases, Counted);
    }
};

TEST_F(JoinWhereTop, AnOrAcrossBothTablesWalksOnlyTheFirstRows) {
    const std::vector<TCase> cases = {
        // Either table's test, both ways; rows of d divisible by three have no partner in e.
        {"TOP 10", "LIMIT 10", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.f = 3 OR e.g = 7 ORDER BY d.id DESC", 1, 200},
        {"TOP 10", "LIMIT 10", "d.id, e.g, d.s FROM d JOIN e ON e.id = d.id WHERE d.f = 3 OR e.g = 7 ORDER BY d.id", 1, 200},
        {"TOP 4, 3", "LIMIT 4 OFFSET 2", "d.id, e.t FROM d JOIN e ON e.id = d.id WHERE d.s = 's4' OR e.t = 't2' ORDER BY d.id DESC", 1, 200},
        // Both tables in one part.
        {"TOP 6", "LIMIT 6", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE e.g + d.f = 11 OR d.n = e.g ORDER BY d.id DESC", 1, 200},
        // A comma join with its equality in WHERE.
        {"TOP 6", "LIMIT 6", "d.id, e.g FROM d, e WHERE e.id = d.id AND (d.f = 9 OR e.g = 1) ORDER BY d.id", 1, 200},
        // NULL keys meet nothing (d.p); NULL inner values fail their test.
        {"TOP 8", "LIMIT 8", "d.id, d.p, e.g FROM d JOIN e ON e.id = d.p WHERE e.g = 4 OR d.f = 0 ORDER BY d.id", 1, 400},
        {"TOP 8", "LIMIT 8", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE e.g IS NULL OR d.n IS NULL ORDER BY d.id DESC", 1, 400},
        // Ties of k at the n-th: every tied row joins; the rows show only
        // sorted columns, so any of the tied ones look alike.
        {"TOP 5", "LIMIT 5", "d.k, e.g FROM d JOIN e ON e.id = d.id WHERE d.f = 3 OR e.g = 1 ORDER BY d.k DESC, e.g", 1, 300},
        {"TOP 7", "LIMIT 7", "d.k, e.g FROM d JOIN e ON e.id = d.id WHERE d.f < 2 OR e.g > 6 ORDER BY d.k, e.g DESC", 1, 300},
        // A repeating inner key: a row of d counts where any of its partners
        // meets the WHERE (going down, the rows from 3,000 have none).
        {"TOP 5", "LIMIT 5", "d.id, m.v FROM d JOIN m ON m.d_id = d.id WHERE m.v = 3 OR d.f = 2 ORDER BY d.id DESC, m.v", 1, 1200},
        {"TOP 9", "LIMIT 9", "d.id, m.v FROM d JOIN m ON m.d_id = d.id WHERE m.v > 10 OR d.k < 3 ORDER BY d.id, m.v DESC", 1, 400},
        // An inner-table column the order names that the join sets equal to d's key counts as d.id.
        {"TOP 6", "LIMIT 6", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.f = 1 OR e.g = 2 ORDER BY d.k, e.id DESC", 1, 300},
        // Fewer rows than n, and a WHERE that drops most rows: the walk
        // gives way or reads to the end; the rows stay sqlite3's.
        {"TOP 50", "LIMIT 50", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.f = 3 AND e.g = 5 OR d.id = 7 ORDER BY d.id DESC", -1, 0},
        {"TOP 5", "LIMIT 5", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.f = 99 OR e.g = 99 ORDER BY d.id", -1, 0},
        {"TOP 3", "LIMIT 3", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.id > 3990 AND (d.f < 5 OR e.g < 5) ORDER BY d.id", -1, 0},
        // More of the ON than the key counts as a part of the WHERE.
        {"TOP 5", "LIMIT 5", "d.id, e.g FROM d JOIN e ON e.id = d.id AND e.g > d.f WHERE d.f = 3 OR e.g = 7 ORDER BY d.id", 1, 200},
        // A WHERE no sampled pair meets: the whole join, as without the
        // walk (which would give way, d then read through the cut whole).
        {"TOP 5", "LIMIT 5", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.f + e.g = 40 OR d.n = e.g + 50 ORDER BY d.id", 0, 4100},
        // The whole join: an order led by no index, a table joined to itself.
        {"TOP 5", "LIMIT 5", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.f = 3 OR e.g = 7 ORDER BY d.f DESC, d.id", 0, 0},
        {"TOP 5", "LIMIT 5", "a.id, b.k FROM d a JOIN d b ON b.id = a.p WHERE a.f = 3 OR b.f = 7 ORDER BY a.id DESC", 0, 0},
    };
    ExpectCases(cases, u"d");
}

// A LEFT join's row of NULLs meets a part that holds on NULLs: a row of d
// without a partner counts where its row of NULLs meets the WHERE.
TEST_F(JoinWhereTop, ALeftJoinsRowOfNullsCountsWhereItMeetsTheWhere) {
    const std::vector<TCase> cases = {
        {"TOP 10", "LIMIT 10", "d.id, e.g FROM d LEFT JOIN e ON e.id = d.id WHERE e.g IS NULL OR e.g = 2 AND d.f > 10 ORDER BY d.id", 1, 200},
        {"TOP 10", "LIMIT 10", "d.id, e.g, d.s FROM d LEFT JOIN e ON e.id = d.id WHERE e.g > 5 OR d.f = 1 ORDER BY d.id DESC", 1, 200},
        {"TOP 8", "LIMIT 8", "d.id, e.g FROM d LEFT JOIN e ON e.id = d.p WHERE e.id IS NULL OR e.g < 2 ORDER BY d.id DESC", 1, 200},
        {"TOP 6", "LIMIT 6", "d.id, e.g FROM d LEFT JOIN e ON e.id = d.id WHERE COALESCE(e.g, d.f) = 4 OR d.s = 's3' ORDER BY d.id", 1, 300},
        {"TOP 5", "LIMIT 5", "d.k, e.g FROM d LEFT JOIN e ON e.id = d.id WHERE e.t LIKE 't1%' OR d.n IS NULL ORDER BY d.k DESC, e.g", 1, 300},
        {"TOP 7", "LIMIT 7", "d.id, m.v FROM d LEFT JOIN m ON m.d_id = d.id WHERE m.v IS NULL OR m.v = 4 ORDER BY d.id DESC, m.v", 1, 300},
        // Nothing meets it: every row is read.
        {"TOP 4", "LIMIT 4", "d.id, e.g FROM d LEFT JOIN e ON e.id = d.id WHERE e.g = 42 OR d.f = 42 ORDER BY d.id", -1, 0},
        // A WHERE of the driving row alone is not the pairs' to judge.
        {"TOP 6", "LIMIT 6", "d.id, e.g FROM d LEFT JOIN e ON e.id = d.id WHERE EXISTS (SELECT 1 FROM c WHERE c.code = d.f) ORDER BY d.id DESC", 0, 0},
    };
    ExpectCases(cases, u"d");
}

TEST_F(JoinWhereTop, SubqueriesInTheWhereAreTestedOnEachPair) {
    const std::vector<TCase> cases = {
        // A correlated NOT EXISTS beside a test of the inner table, under an OR.
        {"TOP 1", "LIMIT 1", "d.k, d.id, e.t, e.id FROM d JOIN e ON e.id = d.id WHERE d.id <> 5 OR NOT EXISTS (SELECT 1 FROM c WHERE c.code = d.f) AND e.g = 2 ORDER BY d.k, d.id, e.id", 1, 100},
        {"TOP 6", "LIMIT 6", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.f > 13 AND NOT EXISTS (SELECT 1 FROM c WHERE c.code = d.f) OR EXISTS (SELECT 1 FROM c WHERE c.code = e.g + 10) ORDER BY d.id DESC", 1, 400},
        // A scalar subquery bound, of the inner table and of the driving one.
        {"TOP 10", "LIMIT 10", "d.id, e.id, d.s FROM d LEFT JOIN e ON e.id = d.id WHERE e.t LIKE '%12%' OR e.g > (SELECT MAX(g) FROM e) - 1 ORDER BY d.id DESC, e.id", 1, 400},
        {"TOP 5", "LIMIT 5", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.id > (SELECT MAX(id) FROM d) - 300 OR e.g = 8 AND d.f = 2 ORDER BY d.k DESC, d.id", 1, 400},
        // IN over a subquery's rows.
        {"TOP 7", "LIMIT 7", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE e.g IN (SELECT code FROM c WHERE code < 2) OR d.f IN (SELECT code FROM c WHERE label = 'L7') ORDER BY d.id", 1, 400},
    };
    ExpectCases(cases, u"d");
}

// The inner table drives where the order leads with its index; a LEFT join
// of a third table above the pair keeps each of its rows.
TEST_F(JoinWhereTop, TheOtherTableDrivesAndAThirdTableJoinsAbove) {
    const std::vector<TCase> cases = {
        {"TOP 8", "LIMIT 8", "e.id, d.k FROM e JOIN d ON d.id = e.id WHERE e.g < 3 OR d.f = 4 ORDER BY d.k DESC, d.id", 1, 800},
        {"TOP 8", "LIMIT 8", "d.id, e.g, c.label FROM d JOIN e ON e.id = d.id LEFT JOIN c ON c.code = e.g WHERE d.f < 5 OR e.g = 7 ORDER BY d.id DESC", 1, 400},
        {"TOP 8", "LIMIT 8", "d.k, d.id, c.label FROM d JOIN e ON e.id = d.id LEFT JOIN c ON c.code = d.f WHERE d.f < 5 OR e.g = 7 ORDER BY d.k, d.id", 1, 400},
        // The WHERE reads the third table: the whole join.
        {"TOP 8", "LIMIT 8", "d.id, e.g, c.label FROM d JOIN e ON e.id = d.id LEFT JOIN c ON c.code = e.g WHERE d.f = 5 OR c.label = 'L6' ORDER BY d.id DESC", 0, 0},
    };
    ExpectCases(cases, u"d");
}

TEST_F(JoinWhereTop, AKeptStatementFollowsItsParametersAndChangedRows) {
    // One statement prepared on MEMORY, run with other parameters and with
    // rows of both tables changed between runs: each run's rows are
    // sqlite3's for the rows as they then are.
    const std::string rest = "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.f = :a OR e.g = :b ORDER BY d.id DESC";
    const std::string left = "d.id, e.g FROM d LEFT JOIN e ON e.id = d.id WHERE e.g IS NULL AND d.f = :a OR e.g = :b ORDER BY d.id";
    for (const std::string& sql : {rest, left}) {
        SCOPED_TRACE(sql);
        TKeptRunsAgainstSqlite kept(FShared.Script, "SELECT TOP 6 " + sql);
        const auto theirs = [&](int A, int B) {
            std::string text = "SELECT " + sql + " LIMIT 6";
            text.replace(text.find(":a"), 2, std::to_string(A));
            text.replace(text.find(":b"), 2, std::to_string(B));
            return text;
        };
        const std::uint64_t before = TCVXAOSQLTopRowCount::RowTestWalks;
        kept.Run({{u"a", 3}, {u"b", 7}}, theirs(3, 7));
        kept.Run({{u"a", 99}, {u"b", 99}}, theirs(99, 99));
        kept.Run({{u"a", 0}, {u"b", 2}}, theirs(0, 2));
        kept.Change("DELETE FROM e WHERE id > 3980");
        kept.Change("UPDATE d SET f = 2 WHERE id BETWEEN 3950 AND 3960");
        kept.Run({{u"a", 2}, {u"b", 99}}, theirs(2, 99));
        kept.Change("INSERT INTO e VALUES (3999, 2, 'tx')");
        kept.Change("INSERT INTO d VALUES (4100, 7, 19, 1, 's1', NULL)");
        kept.Run({{u"a", 19}, {u"b", 2}}, theirs(19, 2));
        kept.Run({{u"a", 3}, {u"b", 7}}, theirs(3, 7));
        kept.ExpectSqlitesRows();
        // The runs that met rows soon walked.
        EXPECT_GE(TCVXAOSQLTopRowCount::RowTestWalks - before, 3u);
        for (const char* undo : {"DELETE FROM d WHERE id = 4100", "DELETE FROM e WHERE id = 3999"}) Exec(undo);
    }
}

// Before it walks d (4,000 rows), the cut samples 32 of d's records spread
// over it, paired with their partners, and gives way where too few meet the
// WHERE: the sample stops as soon as the records met settle that the walk
// goes on, and the WHERE bound to the pairs for the sample is the one the
// walk then tests (binding it builds its subqueries).
TEST_F(JoinWhereTop, TheSampleBeforeTheWalkStopsOnceTheWalkIsSettled) {
    struct TSampled {
        const char* Top;
        const char* Limit;
        const char* Rest;
        int Walked;             // as TCase's
        std::uint64_t Least;    // d's records sampled, at least
        std::uint64_t Most;     // and at most
        std::uint64_t Bound;    // times the WHERE was bound to pairs
    };
    const std::vector<TSampled> cases = {
        // Nearly every pair meets it: the first record sampled settles it.
        {"TOP 1", "LIMIT 1", "d.k, d.id, e.t, e.id FROM d JOIN e ON e.id = d.id WHERE d.id <> 5 OR NOT EXISTS (SELECT 1 FROM c WHERE c.code = d.f) AND e.g = 2 ORDER BY d.k, d.id, e.id", 1, 1, 2, 1},
        {"TOP 10", "LIMIT 10", "d.id, e.id, d.s FROM d LEFT JOIN e ON e.id = d.id WHERE e.t LIKE '%1%' OR e.g > (SELECT MAX(g) FROM e) - 9 ORDER BY d.id DESC, e.id", 1, 1, 4, 1},
        // Some meet it: more are read, fewer than all.
        {"TOP 10", "LIMIT 10", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.f = 3 OR e.g = 7 ORDER BY d.id DESC", 1, 2, 31, 1},
        // None meets it: every record is sampled, and the join is made
        // whole (after e, which may drive an inner join too, was sampled).
        {"TOP 5", "LIMIT 5", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.f + e.g = 40 OR d.n = e.g + 50 ORDER BY d.id", 0, 64, 64, 2},
        // Too few for 60 rows within the walk's budget: the whole sample, the join whole.
        {"TOP 60", "LIMIT 60", "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE d.f = 3 AND e.g < 3 OR d.k = 40 AND e.g = 1 ORDER BY d.id", 0, 32, 32, 1},
    };
    std::vector<TOracleQuery> queries;
    for (const TSampled& c : cases)
        queries.push_back({std::string("SELECT ") + c.Top + " " + c.Rest, std::string("SELECT ") + c.Rest + " " + c.Limit});
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return false; });
    for (const TSampled& c : cases) {
        const std::string sql = std::string("SELECT ") + c.Top + " " + c.Rest;
        SCOPED_TRACE(sql);
        const std::uint64_t walks = TCVXAOSQLTopRowCount::RowTestWalks, sampled = TCVXAOJoin::PairRecordsSampled,
                            bound = TCVXAOJoin::PairTestsBound;
        EXPECT_NO_THROW(OurRows(sql, FName));
        EXPECT_EQ(TCVXAOSQLTopRowCount::RowTestWalks - walks, static_cast<std::uint64_t>(c.Walked));
        EXPECT_GE(TCVXAOJoin::PairRecordsSampled - sampled, c.Least);
        EXPECT_LE(TCVXAOJoin::PairRecordsSampled - sampled, c.Most);
        // Once for a table's sample and the walk after it.
        EXPECT_EQ(TCVXAOJoin::PairTestsBound - bound, c.Bound);
    }
}

// A kept statement whose WHERE holds a subquery over rows that change
// between runs: each run binds the WHERE anew for its sample and walk, so
// the subquery answers for the rows as they then are.
TEST_F(JoinWhereTop, AKeptStatementsSubqueryFollowsChangedRows) {
    const std::string rest = "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE e.g > (SELECT MAX(g) FROM e) - :a OR "
                             "d.f = :b ORDER BY d.k DESC, d.id";
    TKeptRunsAgainstSqlite kept(FShared.Script, "SELECT TOP 5 " + rest);
    const auto theirs = [&](int A, int B) {
        std::string text = "SELECT " + rest + " LIMIT 5";
        text.replace(text.find(":a"), 2, std::to_string(A));
        text.replace(text.find(":b"), 2, std::to_string(B));
        return text;
    };
    const std::uint64_t walks = TCVXAOSQLTopRowCount::RowTestWalks;
    kept.Run({{u"a", 1}, {u"b", 3}}, theirs(1, 3));
    kept.Run({{u"a", 1}, {u"b", 3}}, theirs(1, 3));
    // The largest g rises: rows that met "e.g > 7" no longer meet it.
    kept.Change("UPDATE e SET g = 30 WHERE id = 10");
    kept.Run({{u"a", 1}, {u"b", 3}}, theirs(1, 3));
    kept.Run({{u"a", 23}, {u"b", 99}}, theirs(23, 99));
    kept.Change("UPDATE e SET g = 1 WHERE id = 10");
    kept.Change("DELETE FROM e WHERE g = 8 AND id > 2000");
    kept.Run({{u"a", 1}, {u"b", 99}}, theirs(1, 99));
    kept.Run({{u"a", 0}, {u"b", 4}}, theirs(0, 4));
    kept.ExpectSqlitesRows();
    EXPECT_GE(TCVXAOSQLTopRowCount::RowTestWalks - walks, 3u);
}

// Generated statements of the family against sqlite3 (SQL_RANDOM_SEED,
// SQL_RANDOM_COUNT): d joined (inner or LEFT) to e or m by d.id or d.p, a
// WHERE that ORs and ANDs tests of both tables, ordered by one or two of
// d's columns either way; the order ends with d.id (and m.id for m) so
// that it is total, or the rows show only sorted columns.
TEST_F(JoinWhereTop, GeneratedStatementsGiveSqlitesRows) {
    std::mt19937 gen(EnvNumber("SQL_RANDOM_SEED", 20261218));
    const unsigned count = std::max(80u, EnvNumber("SQL_RANDOM_COUNT", 0) / 100);
    std::vector<TOracleQuery> queries;
    const auto pick = [&](std::initializer_list<const char*> Items) { return *(Items.begin() + gen() % Items.size()); };
    const auto n = [&](unsigned Below) { return std::to_string(gen() % Below); };
    for (unsigned i = 0; i < count; ++i) {
        const std::string inner = pick({"e", "e", "m"});
        const std::string join = gen() % 3 == 0 ? " LEFT JOIN " : " JOIN ";
        const std::string key = inner == "e" && gen() % 4 == 0 ? "d.p" : "d.id";
        const std::string innerKey = inner == "m" ? "m.d_id" : "e.id";
        const std::string shown = inner == "e" ? "e.g" : "m.v";
        const auto test = [&] {
            switch (gen() % 9) {
                case 0: return "d.f = " + n(22);
                case 1: return "d.k < " + n(100);
                case 2: return std::string("d.n IS NULL");
                case 3: return inner == "e" ? "e.g = " + n(10) : "m.v = " + n(14);
                case 4: return inner == "e" ? std::string("e.g IS NULL") : std::string("m.v IS NULL");
                case 5: return inner == "e" ? "e.t = 't" + n(14) + "'" : "m.v > " + n(14);
                case 6: return shown + " + d.f > " + n(30);
                case 7: return "NOT EXISTS (SELECT 1 FROM c WHERE c.code = " + shown + ")";
                default: return "d.s = 's" + n(12) + "'";
            }
        };
        std::string where = test() + (gen() % 2 ? " AND " : " OR ") + test();
        if (gen() % 2) where = "(" + where + ") OR " + test();
        std::vector<std::string> order;
        for (unsigned c = 0, columns = 1 + gen() % 2; c < columns; ++c) {
            const std::string column = pick({"d.k", "d.f", "d.n", "d.id", "d.k"});
            bool named = false;
            for (const std::string& o : order) named = named || o.rfind(column, 0) == 0;
            if (!named) order.push_back(column + (gen() % 2 ? " DESC" : ""));
        }
        std::string select;
        if (gen() % 3 == 0) {
            for (const std::string& o : order) select += (select.empty() ? "" : ", ") + o.substr(0, o.find(' '));
            order.push_back(shown + (gen() % 2 ? " DESC" : ""));
            select += ", " + shown;
        } else {
            bool hasId = false;
            for (const std::string& o : order) hasId = hasId || o.rfind("d.id", 0) == 0;
            if (!hasId) order.push_back(std::string("d.id") + (gen() % 2 ? " DESC" : ""));
            if (inner == "m") order.push_back(std::string("m.id") + (gen() % 2 ? " DESC" : ""));
            select = "d.id, d.k, " + shown;
        }
        std::string by;
        for (const std::string& o : order) by += (by.empty() ? "" : ", ") + o;
        const unsigned top = 1 + gen() % 15;
        const unsigned skip = gen() % 5 == 0 ? 1 + gen() % 3 : 0;
        const std::string tail =
            select + " FROM d" + join + inner + " ON " + innerKey + " = " + key + " WHERE " + where + " ORDER BY " + by;
        queries.push_back({"SELECT TOP " + std::to_string(top) + (skip ? ", " + std::to_string(skip + 1) : "") + " " + tail,
                           "SELECT " + tail + " LIMIT " + std::to_string(top) + (skip ? " OFFSET " + std::to_string(skip) : "")});
    }
    const std::uint64_t before = TCVXAOSQLTopRowCount::RowTestWalks;
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return false; });
    // Many of them were cut by the walk.
    EXPECT_GE(TCVXAOSQLTopRowCount::RowTestWalks - before, count / 4);
}

// The rows of d a walk kept are few: the join then seeks each one's key
// in e's index and tests e's own filter on the row found, instead of
// reading every row of e its filter keeps.
TEST_F(JoinWhereTop, AFilteredInnerTableIsSoughtByTheFewLeadingRows) {
    const std::vector<std::string> rests = {
        "d.id, e.g FROM d JOIN e ON e.id = d.id WHERE e.g <> 4 AND (d.f = 3 OR e.t = 't2') ORDER BY d.id DESC",
        // (A filter of e implied by the WHERE's parts and the key equality.)
        "d.k, d.id, e.t, e.id FROM d JOIN e ON e.id = d.id WHERE d.id <> 5 OR NOT EXISTS (SELECT 1 FROM c WHERE c.code = d.f) AND e.g = 2 ORDER BY d.k, d.id, e.id",
        "d.k, d.id, e.g FROM d JOIN e ON e.id = d.id WHERE e.g > 6 ORDER BY d.k, d.id",
    };
    std::vector<TOracleQuery> queries;
    for (const std::string& rest : rests) queries.push_back({"SELECT TOP 8 " + rest, "SELECT " + rest + " LIMIT 8"});
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return false; });
    for (const TOracleQuery& q : queries) {
        SCOPED_TRACE(q.Ours);
        const std::int64_t reads = sqltest::RecordReadsDuring(FName, u"e", [&] { EXPECT_NO_THROW(OurRows(q.Ours, FName)); });
        EXPECT_LE(reads, 400);
    }
}

// A small table driving a large one whose rows are its many partners: s,
// codes 0..199 (primary key code); b, 20,000 rows, k = id % 200 (index b_k),
// so 100 partners to a code. The walk over pairs tests a budget of pairs
// that the larger table sets: a few driving rows with all their partners
// fit in it, and the large table is not read whole.
class JoinWhereTopManyPartners : public TMemoryAndDisk {
protected:
    JoinWhereTopManyPartners() : TMemoryAndDisk(u"joinmany", "join-where-top-many") {
        Both("CREATE TABLE s (code INTEGER, label VARCHAR(8), PRIMARY KEY (code))");
        Both("CREATE TABLE b (id INTEGER, k INTEGER, v INTEGER, PRIMARY KEY (id))");
        Both("CREATE INDEX b_k ON b (k)");
        std::string sRows, bRows;
        for (int code = 0; code < 200; ++code)
            sRows += (sRows.empty() ? "(" : ", (") + std::to_string(code) + ", 'L" + std::to_string(code % 40) + "')";
        Both("INSERT INTO s VALUES " + sRows);
        for (int from = 1; from <= 20000; from += 5000) {
            bRows.clear();
            for (int id = from; id < from + 5000; ++id)
                bRows += (bRows.empty() ? "(" : ", (") + std::to_string(id) + ", " + std::to_string(id % 200) + ", " +
                         (id % 9 == 0 ? std::string("NULL") : std::to_string(id % 13)) + ")";
            Both("INSERT INTO b VALUES " + bRows);
        }
        Commit();
    }
};

TEST_F(JoinWhereTopManyPartners, AFewDrivingRowsWithManyPartnersAreWalked) {
    struct TMany {
        const char* Top;
        const char* Limit;
        const char* Rest;
    };
    const std::vector<TMany> cases = {
        // Ties on the driving key, ordered by the partner's key.
        {"TOP 5", "LIMIT 5", "s.code, s.code, b.id FROM s JOIN b ON b.k = s.code WHERE s.label = 'L18' OR b.v <> 5 ORDER BY s.code DESC, s.code, b.id"},
        {"TOP 5", "LIMIT 5", "s.code, b.id, b.v FROM s JOIN b ON b.k = s.code WHERE s.label = 'L3' OR b.v = 4 ORDER BY s.code, b.id DESC"},
        // A part that a LEFT join's row of NULLs meets.
        {"TOP 4", "LIMIT 4", "s.code, b.id FROM s LEFT JOIN b ON b.k = s.code WHERE b.v IS NULL OR s.label = 'L7' ORDER BY s.code DESC, b.id"},
    };
    std::vector<TOracleQuery> queries;
    for (const TMany& c : cases)
        queries.push_back({std::string("SELECT ") + c.Top + " " + c.Rest, std::string("SELECT ") + c.Rest + " " + c.Limit});
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return false; });
    for (const TMany& c : cases) {
        const std::string sql = std::string("SELECT ") + c.Top + " " + c.Rest;
        SCOPED_TRACE(sql);
        const std::uint64_t walks = TCVXAOSQLTopRowCount::RowTestWalks;
        const std::int64_t reads = sqltest::RecordReadsDuring(FName, u"b", [&] { EXPECT_NO_THROW(OurRows(sql, FName)); });
        EXPECT_EQ(TCVXAOSQLTopRowCount::RowTestWalks - walks, 1u);
        // (The whole join reads b's 20,000 rows.)
        EXPECT_LE(reads, 2500);
    }
}

}  // namespace
}  // namespace dbengine
