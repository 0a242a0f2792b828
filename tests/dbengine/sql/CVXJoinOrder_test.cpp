// Join order against sqlite3: three and four tables joined by commas, INNER
// JOIN ... ON and CROSS JOIN, listed in every order, with a filter on each
// table (in WHERE or in ON), give sqlite's rows whatever order the joins run
// in; a LEFT JOIN among them keeps its place (a table joined after it must
// not move before it). The select list names its columns in one fixed order
// whatever the FROM order, so a reordered join that gave its columns in join
// order would show. COUNT, DISTINCT and GROUP BY over the joins too.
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
#include "dbengine/sql/CVXJoinOperators.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

// Tables a, b, c, d; the links form a chain a - b - c - d plus d - a:
// b.p = a.k, c.p = b.k, d.p = c.k, d.q = a.k.
struct TJoinOrderLink {
    char From, To;
    std::string Sql;
};
const std::vector<TJoinOrderLink> kJoinOrderLinks = {
    {'a', 'b', "b.p = a.k"}, {'b', 'c', "c.p = b.k"}, {'c', 'd', "d.p = c.k"}, {'a', 'd', "d.q = a.k"}};

std::string JoinOrderFilter(char T, std::mt19937& Gen) {
    const std::string t(1, T);
    switch (Gen() % 7) {
        case 0: return t + ".v = " + std::to_string(Gen() % 6);
        case 1: return t + ".v < " + std::to_string(Gen() % 6);
        case 2: return t + ".s = 's" + std::to_string(Gen() % 3) + "'";
        case 3: return t + ".v IN (1, 3, 4)";
        case 4: return t + ".v IS NULL OR " + t + ".k > 5";
        case 5: return t + ".k BETWEEN 2 AND " + std::to_string(4 + Gen() % 12);
        default: return "";
    }
}

// One generated query: the tables in a random FROM order, each joined by a
// comma, INNER JOIN, CROSS JOIN or (at most once) LEFT JOIN.
std::string JoinOrderQuery(std::mt19937& Gen) {
    std::vector<char> tables = {'a', 'b', 'c', 'd'};
    std::shuffle(tables.begin(), tables.end(), Gen);
    const std::size_t n = 3 + Gen() % 2;
    tables.resize(n);
    std::vector<std::string> where;
    std::string from = std::string(1, tables[0]);
    const bool comma = Gen() % 3 == 0;
    bool leftUsed = false;
    for (std::size_t i = 1; i < n; ++i) {
        std::vector<std::string> on;
        for (std::size_t j = 0; j < i; ++j)
            for (const auto& l : kJoinOrderLinks)
                if ((l.From == tables[i] && l.To == tables[j]) || (l.From == tables[j] && l.To == tables[i]))
                    on.push_back(l.Sql);
        const std::string filter = JoinOrderFilter(tables[i], Gen);
        const unsigned style = Gen() % 5;
        if (comma || on.empty()) {
            from += on.empty() && !comma ? " CROSS JOIN " : ", ";
            from += tables[i];
            for (const std::string& o : on) where.push_back(o);
            if (!filter.empty()) where.push_back("(" + filter + ")");
            continue;
        }
        const bool left = !leftUsed && style == 0;
        leftUsed = leftUsed || left;
        from += left ? " LEFT JOIN " : " JOIN ";
        from += tables[i];
        std::string cond;
        for (const std::string& o : on) cond += (cond.empty() ? "" : " AND ") + o;
        // A LEFT join's filter in ON keeps unmatched rows; in WHERE it drops them.
        if (!filter.empty() && (left || style % 2 == 1))
            cond += " AND (" + filter + ")";
        else if (!filter.empty())
            where.push_back("(" + filter + ")");
        from += " ON " + cond;
    }
    const std::string firstFilter = JoinOrderFilter(tables[0], Gen);
    if (!firstFilter.empty()) where.push_back("(" + firstFilter + ")");
    std::vector<char> sorted(tables.begin(), tables.end());
    std::sort(sorted.begin(), sorted.end());
    std::string select;
    const unsigned shape = Gen() % 6;
    if (shape == 0) {
        select = "COUNT(*)";
    } else {
        // Columns in reverse table order, so FROM order and column order differ.
        for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
            select += (select.empty() ? "" : ", ") + std::string(1, *it) + ".k, " + std::string(1, *it) + ".v";
    }
    std::string sql = "SELECT ";
    if (shape == 1) sql += "DISTINCT ";
    if (shape == 2) select = std::string(1, sorted[0]) + ".s, COUNT(*), SUM(" + std::string(1, sorted[1]) + ".v)";
    sql += select + " FROM " + from;
    std::string cond;
    for (const std::string& w : where) cond += (cond.empty() ? "" : " AND ") + w;
    if (!cond.empty()) sql += " WHERE " + cond;
    if (shape == 2) sql += " GROUP BY " + std::string(1, sorted[0]) + ".s";
    return sql;
}

// Tables a (40 rows), b (90), c (12), d (60) on MEMORY and in Script; sizes
// differ so that the smallest filtered table is not the first listed.
void JoinOrderTables(std::string& Script) {
    const auto both = [&](const std::string& Sql) {
        Exec(Sql);
        Script += Sql + ";\n";
    };
    const int rows[] = {40, 90, 12, 60};
    const char names[] = {'a', 'b', 'c', 'd'};
    std::mt19937 data(7);
    for (int t = 0; t < 4; ++t) {
        const std::string name(1, names[t]);
        both("CREATE TABLE " + name + " (k INTEGER, p INTEGER, q INTEGER, v INTEGER, s VARCHAR(4))");
        // Indexes on some join columns, so that seeks and sorted copies both run.
        if (t % 2 == 0) both("CREATE INDEX " + name + "_p ON " + name + " (p)");
        if (t != 1) both("CREATE INDEX " + name + "_k ON " + name + " (k)");
        for (int r = 1; r <= rows[t]; ++r) {
            const auto maybeNull = [&](unsigned v) {
                return data() % 9 == 0 ? std::string("NULL") : std::to_string(v);
            };
            // One draw after another: the order of operands in one expression is the compiler's choice.
            const std::string p = maybeNull(1 + data() % 30);
            const std::string q = maybeNull(1 + data() % 40);
            const std::string v = maybeNull(data() % 6);
            const std::string s = std::to_string(data() % 3);
            both("INSERT INTO " + name + " VALUES (" + std::to_string(r % 17 == 0 ? r - 1 : r) + ", " + p + ", " + q +
                 ", " + v + ", 's" + s + "')");
        }
    }
}

// Our rows of each query against sqlite's, as multisets.
void JoinOrderCompare(std::string Script, const std::vector<std::string>& Queries) {
    for (const std::string& q : Queries) Script += "SELECT '#';\n" + q + ";\n";
    std::vector<std::vector<std::string>> theirs;
    SqliteAnswers(Script, theirs);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(theirs.size(), Queries.size());
    int failures = 0;
    for (std::size_t k = 0; k < Queries.size() && failures < 10; ++k) {
        std::vector<std::string> ours;
        EXPECT_NO_THROW(ours = OurRows(Queries[k])) << Queries[k];
        std::sort(ours.begin(), ours.end());
        std::sort(theirs[k].begin(), theirs[k].end());
        EXPECT_EQ(ours, theirs[k]) << Queries[k];
        if (ours != theirs[k]) ++failures;
    }
}

// Each query gives sqlite's rows (in any order) over the tables Setup made,
// and reads at most Limit records of the table Reads counts.
// Holder opened on the MEMORY table Name (its record reads counted by
// sqltest::RecordReadsOf).
void OpenMemoryTable(TCVXTable& Holder, const char16_t* Name) {
    Holder.SetDatabaseName(u"MEMORY");
    Holder.SetInMemory(true);
    Holder.SetTableName(Name);
    Holder.Open();
}

void ExpectSqlitesRowsWithinReads(const std::string& Setup, const std::vector<std::string>& Queries,
                                  const std::function<std::int64_t()>& Reads, std::int64_t Limit) {
    std::string script = Setup;
    for (const std::string& q : Queries) script += "SELECT '#';\n" + q + ";\n";
    std::vector<std::vector<std::string>> theirs;
    SqliteAnswers(script, theirs);
    ASSERT_EQ(theirs.size(), Queries.size());
    for (std::size_t k = 0; k < Queries.size(); ++k) {
        SCOPED_TRACE(Queries[k]);
        const std::int64_t before = Reads();
        std::vector<std::string> ours = OurRows(Queries[k]);
        EXPECT_LE(Reads() - before, Limit);
        std::sort(ours.begin(), ours.end());
        std::sort(theirs[k].begin(), theirs[k].end());
        EXPECT_EQ(ours, theirs[k]);
    }
}

TEST(JoinOrder, TwoKeysOnOneColumnKeepTheirPairs) {
    // The last join's two equalities both name a.k: as two keys of one merge
    // they lost the pairs; one is a key, the other a test on the joined rows.
    // A plain star keeps the FROM order, so these joins run as written.
    TMemoryEngine engine;
    std::string script = ".nullvalue NULL\n";
    JoinOrderTables(script);
    const std::string where = " WHERE d.p = c.k AND c.p = b.k AND b.v < 1 AND d.q = a.k AND b.p = a.k";
    JoinOrderCompare(script, {"SELECT * FROM c, d, b, a" + where, "SELECT * FROM d, a, c, b" + where,
                              "SELECT d.k, c.k, b.k, a.k FROM c, d, b, a" + where,
                              "SELECT * FROM c JOIN d ON d.p = c.k JOIN b ON c.p = b.k "
                              "JOIN a ON d.q = a.k AND b.p = a.k WHERE b.v < 1"});
}

TEST(JoinOrderRandom, InnerAndCommaJoinsInEveryOrderGiveSqlitesRows) {
    TMemoryEngine engine;
    std::string script = ".nullvalue NULL\n";
    JoinOrderTables(script);
    const unsigned count = sqliteoracle::EnvNumber("SQL_RANDOM_COUNT", 240);
    std::mt19937 gen(sqliteoracle::EnvNumber("SQL_RANDOM_SEED", 20261214));
    std::vector<std::string> queries;
    for (unsigned i = 0; i < count; ++i) queries.push_back(JoinOrderQuery(gen));
    JoinOrderCompare(script, queries);
}

TEST(JoinOrder, AFilteredTableStartsTheJoinWhateverItsFilter) {
    // c is the smallest table and unfiltered here; the filtered b (or a) is
    // joined first, whichever kind of filter it has: OR of equalities, an IN
    // list, an AND inside an OR, a filter in ON; joined by JOIN and by comma.
    TMemoryEngine engine;
    std::string script = ".nullvalue NULL\n";
    JoinOrderTables(script);
    const std::string cols = "SELECT c.k, c.v, b.k, b.v, a.k, a.s FROM ";
    const std::string chain = "a JOIN b ON b.p = a.k JOIN c ON c.p = b.k";
    const std::string comma = "c, b, a WHERE c.p = b.k AND b.p = a.k AND ";
    JoinOrderCompare(script, {
                                 cols + chain + " WHERE (b.v = 1 OR b.s = 's2')",
                                 cols + chain + " WHERE b.v IN (0, 2, 5) AND a.v IS NOT NULL",
                                 cols + chain + " WHERE (b.v = 1 AND b.s = 's0') OR b.k < 9",
                                 cols + "c JOIN b ON c.p = b.k AND (b.v = 3 OR b.v = 4) JOIN a ON b.p = a.k",
                                 cols + comma + "(a.v = 2 OR a.s = 's1')",
                                 cols + comma + "a.v IN (1, 2, 3, 4, 5, 0, 7, 8, 9, 10, 11, 12)",
                                 "SELECT COUNT(*) FROM " + chain + " WHERE b.v IN (1) OR b.v = 2",
                                 // A comparison here is never NULL, so NOT of one holds on a NULL column (SQL: unknown).
                                 "SELECT c.s, COUNT(*) FROM " + chain +
                                     " WHERE b.v IS NOT NULL AND NOT (b.v = 1 OR b.v = 2) GROUP BY c.s",
                             });
}

TEST(JoinOrder, AFilteredTableJoinsBeforeAnUnfilteredSmallerOne) {
    // o (filtered, joined first) meets the unfiltered cu by a code without an
    // index and the filtered it by its key: it joins first, cutting o's
    // rows, and cu is gone to for the few pairs left, not for each o row.
    TMemoryEngine engine;
    TSharedSetup fixture;
    fixture("CREATE TABLE cu (id INTEGER, code INTEGER, region INTEGER)");
    fixture("CREATE TABLE o (id INTEGER, code INTEGER, status VARCHAR(1))");
    fixture("CREATE UNIQUE INDEX o_id ON o (id)");
    fixture("CREATE TABLE it (id INTEGER, ord INTEGER, grp INTEGER, val INTEGER)");
    fixture("CREATE INDEX it_ord ON it (ord)");
    std::mt19937 data(3);
    for (int i = 1; i <= 60; ++i)
        fixture("INSERT INTO cu VALUES (" + std::to_string(i) + ", " + std::to_string(1 + (i * 37) % 60) + ", " +
                std::to_string(i % 4) + ")");
    // One draw after another: the order of operands in one expression is the compiler's choice.
    for (int i = 1; i <= 300; ++i) {
        const std::string code = i % 29 == 0 ? std::string("NULL") : std::to_string(1 + data() % 64);
        const char status = "FOP"[data() % 3];
        fixture("INSERT INTO o VALUES (" + std::to_string(i) + ", " + code + ", '" + status + "')");
    }
    for (int i = 1; i <= 900; ++i) {
        const std::string ord = std::to_string(1 + data() % 310);
        const std::string grp = std::to_string(data() % 20);
        fixture("INSERT INTO it VALUES (" + std::to_string(i) + ", " + ord + ", " + grp + ", " +
                std::to_string(data() % 1000) + ")");
    }
    TCVXTable cu;
    OpenMemoryTable(cu, u"cu");
    const auto reads = [&] { return sqltest::RecordReadsOf(cu); };
    const std::string where = " WHERE it.ord = o.id AND o.code = cu.code AND o.status IN ('F', 'P') AND it.grp = 7";
    const std::vector<std::string> queries = {
        "SELECT cu.region, COUNT(*), SUM(it.val) FROM cu, o, it" + where + " GROUP BY cu.region",
        "SELECT cu.id, o.id, it.id FROM it, cu, o" + where,
        "SELECT COUNT(*) FROM o JOIN cu ON o.code = cu.code JOIN it ON it.ord = o.id"
        " WHERE o.status IN ('F', 'P') AND it.grp = 7"};
    // One pass over cu's 60 records for its codes, then a read per pair kept
    // (some 35 here); joined to every 'F' and 'P' order before it, cu was
    // read some 180 times more.
    ExpectSqlitesRowsWithinReads(fixture.Script, queries, reads, 60 + 60);
    cu.Close();
}

// cur (400 rows) and nx (320: every id but the fifths), nx sought by a key
// computed from cur's rows; lb (40) a small coded table.
void ComputedKeyTables(TSharedSetup& Fixture) {
    Fixture("CREATE TABLE cur (id INTEGER, k INTEGER, v INTEGER, PRIMARY KEY (id))");
    Fixture("CREATE TABLE nx (id INTEGER, k INTEGER, v INTEGER, PRIMARY KEY (id))");
    Fixture("CREATE INDEX nx_k ON nx (k)");
    Fixture("CREATE TABLE lb (code INTEGER, name VARCHAR(8), PRIMARY KEY (code))");
    for (int i = 1; i <= 400; ++i) {
        const std::string row = std::to_string(i) + ", " + (i % 37 == 0 ? std::string("NULL") : std::to_string(i * 7 % 50)) +
                                ", " + std::to_string(i % 9);
        Fixture("INSERT INTO cur VALUES (" + row + ")");
        if (i % 5 != 0) Fixture("INSERT INTO nx VALUES (" + row + ")");
    }
    for (int i = 0; i < 40; ++i) Fixture("INSERT INTO lb VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i % 7) + "')");
}

TEST(JoinOrder, ATableSoughtByAComputedKeyJoinsAfterTheTableItsKeyComesFrom) {
    // nx's rows are sought by a key computed from a row of cur (nx.id =
    // cur.id + 1); the small lb links to nx by a plain key. Started from lb
    // (the smallest, or nx where it is filtered), cur came last, joined by
    // no key: every cur row was read for every pair joined before it.
    TMemoryEngine engine;
    TSharedSetup fixture;
    ComputedKeyTables(fixture);
    TCVXTable cur;
    OpenMemoryTable(cur, u"cur");
    const std::vector<std::string> queries = {
        "SELECT COUNT(*), SUM(nx.v) FROM cur JOIN nx ON nx.id = cur.id + 1 JOIN lb ON lb.code = nx.k",
        "SELECT cur.id, nx.id, lb.name FROM lb, nx, cur WHERE lb.code = nx.k AND nx.id = cur.id - 1 AND lb.name <> 'n3'",
        "SELECT COUNT(*) FROM cur LEFT JOIN nx ON nx.id = cur.id + 1 JOIN lb ON lb.code = nx.k WHERE nx.v < 4",
        "SELECT lb.name, COUNT(*) FROM lb JOIN nx ON lb.code = nx.k JOIN cur ON nx.id = 2 * cur.id + 1 "
        "WHERE nx.v IN (1, 2) GROUP BY lb.name",
    };
    // cur read once through (400 records), not once per pair before it.
    ExpectSqlitesRowsWithinReads(fixture.Script, queries, [&] { return sqltest::RecordReadsOf(cur); }, 2 * 400);
    // But where the rules' first input keeps a row or two, cur read once
    // after them costs no more: nx is not sought for each of cur's rows.
    TCVXTable nx;
    OpenMemoryTable(nx, u"nx");
    ExpectSqlitesRowsWithinReads(fixture.Script,
                                 {"SELECT cur.id, lb.name FROM cur JOIN nx ON nx.id = cur.id + 1 JOIN lb ON lb.code = nx.k "
                                  "WHERE nx.id = 77",
                                  "SELECT COUNT(*) FROM lb, nx, cur WHERE lb.code = nx.k AND nx.id = cur.id - 1 AND nx.id BETWEEN 12 AND 13"},
                                 [&] { return sqltest::RecordReadsOf(nx); }, 20);
    nx.Close();
    cur.Close();
}

TEST(JoinOrder, OfTwoTablesTheSoughtOneGoesFirstWhereItsKeyKeepsOneRowOrNone) {
    // In FROM order every cur row sought nx (and read the row it found)
    // only for nx's own key to drop it: some 320 reads of nx for one row or
    // none. Started from nx, its one row is read once and cur passed over once.
    TMemoryEngine engine;
    TSharedSetup fixture;
    ComputedKeyTables(fixture);
    TCVXTable nx;
    OpenMemoryTable(nx, u"nx");
    ExpectSqlitesRowsWithinReads(
        fixture.Script,
        {"SELECT COUNT(*) FROM cur, nx WHERE nx.id = cur.id + 1 AND nx.id = 77",
         "SELECT COUNT(*) FROM cur a, nx b WHERE b.id = a.id + 1 AND b.id = 75",  // no such nx row
         "SELECT a.id, a.k, b.v FROM cur a JOIN nx b ON b.id = a.id - 3 WHERE b.id = 120 AND b.v < 5",
         "SELECT a.id, b.k FROM cur a JOIN nx b ON b.id = a.id + 1 AND b.id = 214 ORDER BY a.id DESC",
         "SELECT COUNT(*), SUM(a.v) FROM cur a, nx b WHERE b.id = 2 * a.k + 1 AND b.id = 41 AND a.v > 2",
         "SELECT COUNT(*) FROM cur a, nx b WHERE b.id = a.k + 300 AND (b.id = 301 AND b.v <> 4)"},
        [&] { return sqltest::RecordReadsOf(nx); }, 4);
    // The shapes that keep their order give sqlite's rows too: cur keeps one
    // row by its own key; nx's value is not a key (its index counts many);
    // the equality reads no value; a plain key links the two.
    JoinOrderCompare(fixture.Script,
                     {"SELECT a.id, b.id FROM cur a, nx b WHERE b.id = a.id + 1 AND b.id = 77 AND a.id = 76",
                      "SELECT COUNT(*), SUM(a.id) FROM cur a, nx b WHERE b.k = a.v + 1 AND b.k = 7",
                      "SELECT COUNT(*) FROM cur a JOIN nx b ON b.id = a.id + 1 WHERE b.id = a.k",
                      "SELECT a.id, b.v FROM cur a JOIN nx b ON b.id = a.id WHERE b.id = 33",
                      "SELECT COUNT(*) FROM cur a, nx b WHERE b.id = a.id + 1 AND b.id = NULL",
                      "SELECT COUNT(*) FROM cur a LEFT JOIN nx b ON b.id = a.id + 1 WHERE b.id = 77"});
    nx.Close();
}

TEST(JoinOrder, AKeptTwoTableJoinStartedFromTheSoughtTableFollowsTheDataAcrossRuns) {
    // A kept statement is run with codes found and not, after nx's row for
    // the code is deleted, inserted again, its key updated, and nx dropped
    // and made again empty and then filled: each run gives sqlite's rows.
    TMemoryEngine engine;
    TSharedSetup fixture;
    ComputedKeyTables(fixture);
    const std::string text = "SELECT a.id, a.v, b.k FROM cur a JOIN nx b ON b.id = a.id + 1 WHERE b.id = ";
    TKeptRunsAgainstSqlite kept(fixture.Script, text + ":code");
    const auto run = [&](int Code) { kept.Run({{u"code", Code}}, text + std::to_string(Code)); };
    const auto change = [&](const std::string& Sql) { kept.Change(Sql); };
    run(77);
    run(75);
    change("DELETE FROM nx WHERE id = 77");
    run(77);
    change("INSERT INTO nx VALUES (77, 5, 6)");
    run(77);
    change("UPDATE nx SET id = 75 WHERE id = 77");
    run(75);
    run(77);
    change("DROP TABLE nx");
    change("CREATE TABLE nx (id INTEGER, k INTEGER, v INTEGER, PRIMARY KEY (id))");
    run(77);
    change("INSERT INTO nx SELECT id, k, v FROM cur WHERE id > 50");
    run(77);
    run(30);
    const std::vector<std::vector<std::string>> ours = kept.ExpectSqlitesRows();
    ASSERT_FALSE(ours.empty());
    EXPECT_FALSE(ours[0].empty());
}

// p: 3,000 rows, id the primary key, k under an index (two rows a value),
// f and s under none; q: 3,000 rows, id the primary key, g under an index
// (three rows a value), h under none.
void TwoFilteredTables(TSharedSetup& Fixture) {
    Fixture("CREATE TABLE p (id INTEGER, k INTEGER, f INTEGER, s VARCHAR(8), PRIMARY KEY (id))");
    Fixture("CREATE INDEX p_k ON p (k)");
    Fixture("CREATE TABLE q (id INTEGER, g INTEGER, h INTEGER, PRIMARY KEY (id))");
    Fixture("CREATE INDEX q_g ON q (g)");
    std::string p, q;
    for (int id = 1; id <= 3000; ++id) {
        p += std::string(p.empty() ? "(" : ", (") + std::to_string(id) + ", " + std::to_string(id % 1500) + ", " +
             std::to_string(id % 7) + ", 's" + std::to_string(id % 13) + "')";
        q += std::string(q.empty() ? "(" : ", (") + std::to_string(id) + ", " + std::to_string(id % 1000) + ", " +
             (id % 11 == 0 ? std::string("NULL") : std::to_string(id % 5)) + ")";
    }
    Fixture("INSERT INTO p VALUES " + p);
    Fixture("INSERT INTO q VALUES " + q);
}

TEST(JoinOrder, OfTwoFilteredTablesTheOneAnIndexKeepsFewOfGoesFirst) {
    // p, listed first, has a filter of its own that no index serves (or one
    // that keeps most rows); q's value keeps three rows through its index.
    // In FROM order p was read whole (some 6,000 reads, twice); started
    // from q, p is sought by the link for each of q's rows.
    TMemoryEngine engine;
    TSharedSetup fixture;
    TwoFilteredTables(fixture);
    TCVXTable p;
    OpenMemoryTable(p, u"p");
    ExpectSqlitesRowsWithinReads(
        fixture.Script,
        {"SELECT COUNT(*) FROM p a JOIN q b ON b.id = a.id WHERE b.g = 17 AND a.f <> 3",
         "SELECT a.id, a.f, b.h FROM p a JOIN q b ON b.id = a.id WHERE b.g = 17 AND a.id > 5",
         "SELECT a.id, b.id FROM p a, q b WHERE b.id = a.id AND b.g IN (4, 9) AND a.s LIKE '%1%'",
         "SELECT a.id, b.id, b.h FROM p a JOIN q b ON b.id = a.k WHERE b.g = 250 AND a.f > 2",
         "SELECT COUNT(*), MIN(a.id) FROM p a JOIN q b ON b.g = a.k WHERE b.id = 1250 AND a.f < 6",
         "SELECT COUNT(*) FROM p a LEFT JOIN q b ON b.id = a.id WHERE b.g = 17 AND a.f <> 3",
         "SELECT a.f, COUNT(*) FROM p a JOIN q b ON b.id = a.id AND b.g = 999 WHERE a.f BETWEEN 1 AND 5 GROUP BY a.f",
         "SELECT COUNT(*) FROM p a JOIN q b ON b.id = a.id WHERE b.g = 5000 AND a.f <> 3",
         // An IN list of the second's key (no equality to carry over the link).
         "SELECT a.f, COUNT(*) FROM p a JOIN q b ON b.id = a.id WHERE a.f <> 3 AND b.id IN (17, 250, 2999) GROUP BY a.f"},
        [&] { return sqltest::RecordReadsOf(p); }, 40);
    // The shapes that keep FROM order give sqlite's rows too: q's filter is
    // served by no index, p has no filter of its own, the value is NULL.
    JoinOrderCompare(fixture.Script,
                     {"SELECT COUNT(*) FROM p a JOIN q b ON b.id = a.id WHERE b.h = 2 AND a.f <> 3",
                      "SELECT COUNT(*), SUM(b.h) FROM p a JOIN q b ON b.id = a.id WHERE b.g = 17",
                      "SELECT COUNT(*) FROM p a JOIN q b ON b.id = a.id WHERE b.g = NULL AND a.f <> 3",
                      "SELECT COUNT(*) FROM p a JOIN q b ON b.id = a.id WHERE b.g <> 17 AND a.f = 3"});
    p.Close();
}

TEST(JoinOrder, AKeptJoinStartedFromTheTableItsParameterKeepsFewOfFollowsTheData) {
    // Built before its parameter has a value: the index on q.g still tells
    // that an equality keeps few of q's rows. Each run gives sqlite's rows
    // and reads few of p's records, across changes of either table.
    TMemoryEngine engine;
    TSharedSetup fixture;
    TwoFilteredTables(fixture);
    TCVXTable p;
    OpenMemoryTable(p, u"p");
    const std::string text = "SELECT a.id, a.f, b.h FROM p a JOIN q b ON b.id = a.id WHERE a.f <> 3 AND b.g = ";
    TKeptRunsAgainstSqlite kept(fixture.Script, text + ":v");
    std::int64_t most = 0;
    const auto run = [&](int Value) {
        const std::int64_t before = sqltest::RecordReadsOf(p);
        kept.Run({{u"v", Value}}, text + std::to_string(Value));
        most = std::max(most, sqltest::RecordReadsOf(p) - before);
    };
    run(17);
    run(5000);
    kept.Change("UPDATE q SET g = 17 WHERE id BETWEEN 100 AND 104");
    run(17);
    kept.Change("DELETE FROM p WHERE id = 17");
    kept.Change("UPDATE p SET f = 3 WHERE id = 1017");
    run(17);
    kept.Change("INSERT INTO q VALUES (3001, 17, 4)");
    kept.Change("INSERT INTO p VALUES (3001, 5, 1, 's1')");
    run(17);
    run(250);
    kept.ExpectSqlitesRows();
    EXPECT_LE(most, 40);
    p.Close();
}

TEST(JoinOrder, ATableBeforeACommaAndALeftJoinJoinsItsPartnerBeforeTheLeftJoin) {
    // "cur a, nx b LEFT JOIN lb l ON ..." with a's rows kept by a value: the
    // outer join of all 320 nx rows was made (each seeking lb) before the
    // few a rows met it. Joined to b first, only their pairs seek lb.
    TMemoryEngine engine;
    TSharedSetup fixture;
    ComputedKeyTables(fixture);
    TCVXTable lb;
    OpenMemoryTable(lb, u"lb");
    ExpectSqlitesRowsWithinReads(
        fixture.Script,
        {"SELECT COUNT(*), MIN(l.name) FROM cur a, nx b LEFT JOIN lb l ON l.code = b.k "
         "WHERE b.id = a.id AND a.id IN (7, 70, 75, 300)",
         "SELECT a.id, b.v, l.name FROM cur a, nx b LEFT JOIN lb l ON l.code = b.k AND l.name <> 'n2' "
         "WHERE b.id = a.id + 1 AND a.id = 41",
         "SELECT a.id, l.code FROM cur a, nx b LEFT JOIN lb l ON l.code = b.v + 30 WHERE b.k = a.k AND a.id = 12"},
        [&] { return sqltest::RecordReadsOf(lb); }, 40);
    // Nested or left as written, sqlite's rows: a computed key alone; a
    // filter on the outer join's NULL rows; ON reading a (left as written);
    // unqualified columns; a plain link with b's own filter.
    JoinOrderCompare(
        fixture.Script,
        {"SELECT COUNT(*), SUM(a.v), COUNT(l.name) FROM cur a, nx b LEFT JOIN lb l ON l.code = b.k "
         "WHERE b.id = a.id + 1",
         "SELECT a.id, l.name FROM cur a, nx b LEFT JOIN lb l ON l.code = b.k WHERE b.id = a.id - 2 AND l.code IS NULL",
         "SELECT DISTINCT a.v, l.name FROM cur a, nx b LEFT JOIN lb l ON l.code = b.k "
         "WHERE b.id = 2 * a.id AND (a.k IN (1, 2) OR l.name = 'n4')",
         "SELECT COUNT(*) FROM cur a, nx b LEFT JOIN lb l ON l.code = b.k + 0 WHERE b.id = a.id AND a.v = 3",
         "SELECT COUNT(*), SUM(b.v) FROM cur a, nx b LEFT JOIN lb l ON l.code = b.k "
         "WHERE a.k = b.k AND b.v = 2 AND a.id < 30",
         "SELECT COUNT(*), MAX(a.id) FROM cur a, nx b LEFT JOIN lb l ON l.code = b.k WHERE b.id = a.id AND b.v = 4",
         "SELECT a.id, b.id, l.code FROM cur a, nx b LEFT JOIN lb l ON l.code = b.k "
         "WHERE b.id = a.id + 1 AND a.k IS NULL"});
    lb.Close();
}

TEST(JoinOrder, ALeftJoinWhoseNullRowsALaterInnerJoinDropsJoinsInAnyOrder) {
    // "cur a LEFT JOIN nx b ON ... JOIN lb l ON l.code = b.k": the inner
    // join drops every row the LEFT join gave NULLs, so the LEFT join is an
    // inner one. Kept outer, every cur row was joined before lb's one code
    // dropped nearly all of them; inner, the join starts from that code.
    TMemoryEngine engine;
    TSharedSetup fixture;
    ComputedKeyTables(fixture);
    TCVXTable cur;
    OpenMemoryTable(cur, u"cur");
    ExpectSqlitesRowsWithinReads(
        fixture.Script,
        {"SELECT a.id, b.v, l.name FROM cur a LEFT JOIN nx b ON b.id = a.id JOIN lb l ON l.code = b.k WHERE l.code = 7",
         "SELECT COUNT(*), SUM(a.v) FROM cur a LEFT JOIN nx b ON b.id = a.id JOIN lb l ON l.code = b.k AND l.code = 21",
         "SELECT a.id FROM lb l JOIN (cur a LEFT JOIN nx b ON b.id = a.id) ON l.code = b.k WHERE l.code IN (3, 9)",
         "SELECT a.id, b.k FROM nx b RIGHT JOIN cur a ON b.id = a.id JOIN lb l ON b.k = l.code WHERE l.code = 7"},
        [&] { return sqltest::RecordReadsOf(cur); }, 40);
    cur.Close();
    // Made inner only where its NULL rows are all dropped: ON parts that
    // keep a NULL b (COALESCE, IS NULL, an OR with a branch over a), a
    // LEFT join's ON (which drops no row of its kept input), chains and
    // nesting, and the ON beside WHERE.
    const std::string la = "SELECT a.id, a.k, b.id, b.k, l.code FROM cur a LEFT JOIN nx b ON b.id = a.id ";
    JoinOrderCompare(
        fixture.Script,
        {la + "JOIN lb l ON l.code = COALESCE(b.k, 3) WHERE a.id < 60",
         la + "JOIN lb l ON l.code = a.k AND b.k IS NULL",
         la + "JOIN lb l ON l.code = b.k OR l.code = a.v + 30 WHERE a.id BETWEEN 30 AND 50",
         la + "JOIN lb l ON l.code = b.k OR l.code = b.v + 30 WHERE a.id BETWEEN 30 AND 50",
         la + "JOIN lb l ON l.code = a.k AND b.k NOT IN (7, 21)",
         la + "JOIN lb l ON l.code = a.k AND b.v > 6",
         la + "LEFT JOIN lb l ON l.code = b.k WHERE a.id < 30",
         la + "LEFT JOIN lb l ON l.code = b.k JOIN lb m ON m.code = l.code WHERE a.id < 80",
         la + "JOIN lb l ON l.code = b.k LEFT JOIN nx c ON c.id = b.id + 1 WHERE a.v = 2",
         la + "JOIN lb l ON l.code = a.k WHERE b.id IS NULL",
         la + "JOIN lb l ON l.code = b.k WHERE l.name = 'n3' OR a.id > 390",
         "SELECT a.id, b.id, l.code, m.code FROM cur a LEFT JOIN (nx b LEFT JOIN lb l ON l.code = b.k) ON b.id = a.id "
         "JOIN lb m ON m.code = l.code + 1",
         "SELECT a.id, b.id, l.code FROM cur a LEFT JOIN (nx b JOIN lb l ON l.code = b.k) ON b.id = a.id + 1 "
         "JOIN lb m ON m.name = l.name AND m.code = 4",
         "SELECT l.name, COUNT(*), COUNT(b.id), MIN(a.id) FROM cur a LEFT JOIN nx b ON b.id = a.id "
         "JOIN lb l ON l.code = b.k GROUP BY l.name",
         "SELECT COUNT(*) FROM cur a LEFT JOIN nx b ON b.id = a.id JOIN lb l ON l.code = b.k WHERE b.id IS NULL"});
}

TEST(JoinOrder, AKeptLeftJoinMadeInnerByALaterOnFollowsTheDataAcrossRuns) {
    // Run again after nx's rows for a code go, come back with a NULL key,
    // take the key again and after lb's row for it goes.
    TMemoryEngine engine;
    TSharedSetup fixture;
    ComputedKeyTables(fixture);
    const std::string text =
        "SELECT a.id, b.v, l.name FROM cur a LEFT JOIN nx b ON b.id = a.id JOIN lb l ON l.code = b.k WHERE l.code = ";
    TKeptRunsAgainstSqlite kept(fixture.Script, text + ":code");
    const auto run = [&](int Code) { kept.Run({{u"code", Code}}, text + std::to_string(Code)); };
    const auto change = [&](const std::string& Sql) { kept.Change(Sql); };
    run(7);
    run(8);
    change("DELETE FROM nx WHERE k = 7 AND id < 200");
    run(7);
    change("INSERT INTO nx VALUES (1, NULL, 3), (51, NULL, 4)");
    run(7);
    change("UPDATE nx SET k = 7 WHERE k IS NULL");
    run(7);
    change("DELETE FROM lb WHERE code = 7");
    run(7);
    run(21);
    const std::vector<std::vector<std::string>> ours = kept.ExpectSqlitesRows();
    ASSERT_FALSE(ours.empty());
    EXPECT_FALSE(ours[0].empty());
}

TEST(JoinOrder, ColumnsKeepTheSelectListsNamesAndOrder) {
    TMemoryEngine engine;
    Exec("CREATE TABLE big (id INTEGER, ref INTEGER, name VARCHAR(8))");
    Exec("CREATE TABLE mid (id INTEGER, owner INTEGER)");
    Exec("CREATE TABLE small (id INTEGER, region INTEGER)");
    for (int i = 1; i <= 30; ++i)
        Exec("INSERT INTO big VALUES (" + std::to_string(i) + ", " + std::to_string(1 + i % 10) + ", 'b" +
             std::to_string(i) + "')");
    for (int i = 1; i <= 10; ++i)
        Exec("INSERT INTO mid VALUES (" + std::to_string(i) + ", " + std::to_string(1 + i % 3) + ")");
    for (int i = 1; i <= 3; ++i) Exec("INSERT INTO small VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ")");
    const std::vector<std::string> froms = {
        "big, mid, small WHERE big.ref = mid.id AND mid.owner = small.id AND small.region = 2",
        "big JOIN mid ON big.ref = mid.id JOIN small ON mid.owner = small.id WHERE small.region = 2",
        "big JOIN mid ON big.ref = mid.id JOIN small ON mid.owner = small.id AND small.region = 2",
    };
    for (const std::string& from : froms) {
        TCVXQuery q;
        q.SetDatabaseName(u"MEMORY");
        q.SetSQL(rtl::Utf8ToUtf16("SELECT big.name AS n, mid.id, small.region FROM " + from + " ORDER BY n"));
        q.Open();
        ASSERT_EQ(q.FieldCount(), 3) << from;
        EXPECT_EQ(q.Fields()[0].FieldName(), u"n") << from;
        EXPECT_EQ(q.Fields()[1].FieldName(), u"id") << from;
        EXPECT_EQ(q.Fields()[2].FieldName(), u"region") << from;
        std::vector<std::string> rows;
        for (q.First(); !q.Eof(); q.Next())
            rows.push_back(rtl::U8(q.Fields()[0].AsString()) + "|" + rtl::U8(q.Fields()[1].AsString()) + "|" +
                           rtl::U8(q.Fields()[2].AsString()));
        // mid rows 1, 4, 7 and 10 belong to small 2; the big rows pointing at them, by name.
        EXPECT_EQ(rows, (std::vector<std::string>{"b10|1|2", "b13|4|2", "b16|7|2", "b19|10|2", "b20|1|2", "b23|4|2",
                                                  "b26|7|2", "b29|10|2", "b3|4|2", "b30|1|2", "b6|7|2", "b9|10|2"}))
            << from;
    }
}

// Customers (400), their orders (2,000) and the orders' items (6,000) on
// MEMORY and in Fixture's script, keyed and indexed as a shop's would be:
// each customer has about 5 orders, each order about 3 items. Statuses are
// 'F', 'O' and 'P' alike; an item's flag is 1 for 19 items in 20; an item's
// id follows its place in the table.
void WeighedJoinTables(TSharedSetup& Fixture) {
    Fixture("CREATE TABLE cus (id INTEGER, region INTEGER, name VARCHAR(12))");
    Fixture("CREATE UNIQUE INDEX cus_id ON cus (id)");
    Fixture("CREATE TABLE ord (id INTEGER, cust INTEGER, status VARCHAR(1), wk INTEGER)");
    Fixture("CREATE UNIQUE INDEX ord_id ON ord (id)");
    Fixture("CREATE INDEX ord_cust ON ord (cust)");
    Fixture("CREATE TABLE itm (id INTEGER, ord INTEGER, qty INTEGER, flag INTEGER)");
    Fixture("CREATE UNIQUE INDEX itm_id ON itm (id)");
    Fixture("CREATE INDEX itm_ord ON itm (ord)");
    std::mt19937 data(11);
    for (int i = 1; i <= 400; ++i)
        Fixture("INSERT INTO cus VALUES (" + std::to_string(i) + ", " + std::to_string(data() % 10) + ", 'c" +
                std::to_string(i) + "')");
    for (int i = 1; i <= 2000; ++i) {
        // One draw after another: the order of operands in one expression is the compiler's choice.
        const std::string cust = std::to_string(1 + data() % 400);
        const char status = "FOP"[data() % 3];
        Fixture("INSERT INTO ord VALUES (" + std::to_string(i) + ", " + cust + ", '" + status + "', " +
                std::to_string(data() % 100) + ")");
    }
    for (int i = 1; i <= 6000; ++i) {
        const std::string ord = std::to_string(1 + data() % 2000);
        const std::string qty = std::to_string(1 + data() % 50);
        Fixture("INSERT INTO itm VALUES (" + std::to_string(i) + ", " + ord + ", " + qty + ", " +
                (data() % 20 == 0 ? "0" : "1") + ")");
    }
}

// Tables on MEMORY made by MakeTables, with the items table open to count
// the records a join reads from it.
struct TItemsJoin {
    TMemoryEngine Engine;
    TSharedSetup Fixture;
    TCVXTable Items;
    explicit TItemsJoin(void (*MakeTables)(TSharedSetup&)) {
        MakeTables(Fixture);
        Items.SetDatabaseName(u"MEMORY");
        Items.SetInMemory(true);
        Items.SetTableName(u"itm");
        Items.Open();
    }
    ~TItemsJoin() { Items.Close(); }
    // The records read from the items' stored table so far (a statistic of the table).
    std::int64_t ItemReads() {
        return sqltest::RecordReadsOf(Items);
    }
};

// The weighed tables.
struct TWeighedJoin : TItemsJoin {
    TWeighedJoin() : TItemsJoin(WeighedJoinTables) {}
};

TEST(JoinOrder, AFilterThatKeepsMostRowsDoesNotStartTheJoin) {
    // An item's flag is 1 for nearly every item, which an equality's guess
    // (a tenth) does not know: weighed by rows joined with guessed shares,
    // 600 items to one order and customer each look cheaper than a third of
    // the customers with 5 orders of 3 items each. The flag keeps 5,700
    // items, and the customers must start: only the items of their orders
    // are read, not all 6,000.
    TWeighedJoin weighed;
    const std::vector<std::string> queries = {
        "SELECT itm.id, ord.wk, cus.name FROM itm, ord, cus WHERE cus.id = ord.cust AND ord.id = itm.ord AND "
        "itm.flag = 1 AND cus.region < 3",
        "SELECT COUNT(*) FROM itm JOIN ord ON ord.id = itm.ord JOIN cus ON cus.id = ord.cust "
        "WHERE itm.flag = 1 AND cus.region < 3"};
    // Some 1,900 items of the customers' orders; items first read 11,700.
    ExpectSqlitesRowsWithinReads(weighed.Fixture.Script, queries, [&] { return weighed.ItemReads(); }, 3000);
}

TEST(JoinOrder, ASmallTablesGuessedFilterDoesNotStartWhereItsRowsMeetMany) {
    // The customers' LIKE keeps a guessed share of 400 rows (too few to
    // sample), fewer than the 60 items of the counted range would seem next
    // to them; but each customer meets some 15 items through its orders,
    // where each item finds its one order and customer by key. Weighed with
    // those fanouts the items start: only their 60 records are read (a few
    // times each), not the items of every order of the customers kept
    // (some 1,700 reads).
    TWeighedJoin weighed;
    const std::vector<std::string> queries = {
        "SELECT itm.qty, ord.wk, cus.name FROM itm, ord, cus WHERE cus.id = ord.cust AND ord.id = itm.ord AND "
        "itm.id <= 60 AND cus.name LIKE 'c1%'",
        "SELECT COUNT(*), SUM(itm.qty) FROM itm JOIN ord ON ord.id = itm.ord JOIN cus ON cus.id = ord.cust WHERE "
        "itm.id BETWEEN 101 AND 160 AND cus.name LIKE 'c2%'",
    };
    ExpectSqlitesRowsWithinReads(weighed.Fixture.Script, queries, [&] { return weighed.ItemReads(); }, 4 * 60);
}

TEST(JoinOrder, AFilterAnIndexServesIsCountedNotGuessed) {
    // Each items filter keeps a handful of the 6,000 items, which the index
    // on its column tells; guessed, a range or an IN list kept a third of
    // them and an equality a tenth, more than the tenth of the 400 customers
    // guessed for the region, so the customers started and every item of
    // their some 200 orders was read (about 600). The items start now: only
    // the few they keep are read.
    TWeighedJoin weighed;
    const char* const filters[] = {
        "itm.id <= 12",
        "12 >= itm.id",
        "itm.id < 13",
        "itm.id BETWEEN 100 AND 111",
        "itm.id > 5988",
        "itm.id >= 5989",
        "itm.id IN (5, 17, 300, 17, 4100)",
        "itm.ord = 77",
        "itm.ord IN (5, 1999, 6)",
    };
    std::vector<std::string> queries;
    for (const char* f : filters) {
        queries.push_back(std::string("SELECT itm.id, ord.wk, cus.name FROM cus, ord, itm WHERE cus.id = ord.cust AND "
                                      "ord.id = itm.ord AND cus.region = 3 AND ") +
                          f);
        queries.push_back(std::string("SELECT COUNT(*), SUM(itm.qty) FROM cus JOIN ord ON ord.cust = cus.id "
                                      "JOIN itm ON itm.ord = ord.id WHERE cus.region = 3 AND ") +
                          f);
    }
    ExpectSqlitesRowsWithinReads(weighed.Fixture.Script, queries, [&] { return weighed.ItemReads(); }, 60);
}

// Three tables and an empty fourth on MEMORY and on a disk file: parents
// (50), their middles (200) and the middles' children (600), joined by
// indexed columns that hold NULLs and repeats, with indexes on the columns
// the filters test, so that filters an index serves are counted (and the
// join order follows the counts) while others are guessed.
class JoinOrderCounted : public TMemoryAndDisk {
protected:
    JoinOrderCounted() : TMemoryAndDisk(u"order", "joinordercounted") {}
    void SetUp() override {
        Both("CREATE TABLE pa (id INTEGER, g INTEGER, s VARCHAR(4))");
        Both("CREATE UNIQUE INDEX pa_id ON pa (id)");
        Both("CREATE INDEX pa_g ON pa (g)");
        Both("CREATE TABLE mi (id INTEGER, pa INTEGER, w INTEGER)");
        Both("CREATE UNIQUE INDEX mi_id ON mi (id)");
        Both("CREATE INDEX mi_pa ON mi (pa)");
        Both("CREATE INDEX mi_w ON mi (w)");
        Both("CREATE TABLE ch (id INTEGER, mi INTEGER, n INTEGER)");
        Both("CREATE UNIQUE INDEX ch_id ON ch (id)");
        Both("CREATE INDEX ch_mi ON ch (mi)");
        Both("CREATE TABLE em (id INTEGER, mi INTEGER)");
        Both("CREATE UNIQUE INDEX em_id ON em (id)");
        std::mt19937 r(5150);
        // One draw per statement, so that every compiler inserts the same rows.
        const auto maybe = [&](unsigned Values, int From) {
            const unsigned v = static_cast<unsigned>(r() % (Values + 1));
            return v == Values ? std::string("NULL") : std::to_string(From + static_cast<int>(v));
        };
        std::string rows;
        for (int id = 1; id <= 50; ++id) {
            // One parent without a key (a unique index takes one NULL key).
            const std::string key = id == 23 ? std::string("NULL") : std::to_string(id);
            rows += (rows.empty() ? "(" : ", (") + key;
            rows += ", " + maybe(6, -2) + ", 's" + std::to_string(id % 3) + "')";
        }
        Both("INSERT INTO pa VALUES " + rows);
        rows.clear();
        for (int id = 1; id <= 200; ++id) {
            rows += (rows.empty() ? "(" : ", (") + std::to_string(id);
            rows += ", " + maybe(52, 1);
            rows += ", " + maybe(8, -1) + ")";
        }
        Both("INSERT INTO mi VALUES " + rows);
        rows.clear();
        for (int id = 1; id <= 600; ++id) {
            rows += (rows.empty() ? "(" : ", (") + std::to_string(id);
            rows += ", " + maybe(205, 1);
            rows += ", " + maybe(10, 0) + ")";
        }
        Both("INSERT INTO ch VALUES " + rows);
        Commit();
    }
    // Each filter pair over the three tables, joined by commas and by JOIN
    // ON in several FROM orders, and over the empty table too.
    std::vector<TOracleQuery> Queries() const {
        const std::vector<std::string> pa = {"pa.id <= 5", "pa.id > 45", "pa.g = 2", "pa.g IN (1, 3, NULL)",
                                             "pa.g BETWEEN -3 AND 0", "pa.s = 's1'"};
        const std::vector<std::string> mi = {"mi.w IN (4, 4, -1)", "mi.id < 0", "mi.id >= 190", "mi.pa = 7",
                                             "mi.w > 5", ""};
        const std::vector<std::string> ch = {"ch.id BETWEEN 20 AND 25", "ch.mi = 7", "3 < ch.id",
                                             "ch.id IN (1, 600, 9999, -4)", "ch.n < 5", "ch.mi IS NULL"};
        const std::string cols = "SELECT pa.id, pa.g, mi.id, mi.w, ch.id, ch.n FROM ";
        const std::string links = "mi.pa = pa.id AND ch.mi = mi.id";
        std::vector<TOracleQuery> queries;
        for (std::size_t k = 0; k < pa.size(); ++k) {
            for (std::size_t j = 0; j < ch.size(); ++j) {
                const std::string& m = mi[(k + j) % mi.size()];
                std::string where = links + " AND " + pa[k] + " AND " + ch[j] + (m.empty() ? "" : " AND " + m);
                queries.push_back({cols + (j % 2 ? "ch, mi, pa" : "pa, ch, mi") + " WHERE " + where, ""});
                queries.push_back({"SELECT COUNT(*), SUM(ch.n) FROM ch JOIN mi ON ch.mi = mi.id JOIN pa ON mi.pa = "
                                   "pa.id WHERE " +
                                       pa[k] + " AND " + ch[j] + (m.empty() ? "" : " AND " + m),
                                   ""});
            }
            queries.push_back({"SELECT pa.id, em.id FROM pa, mi, ch, em WHERE " + links + " AND em.mi = mi.id AND " +
                                   pa[k],
                               ""});
        }
        return queries;
    }
};

TEST_F(JoinOrderCounted, CountedFiltersGiveSqlitesRowsInWhateverOrderTheyChoose) {
    ExpectSqlitesRowsOnBoth(FShared.Script, Queries(), u"order", [](const TOracleQuery&) { return true; });
    // Changes not committed yet on disk: more children of one middle, a
    // middle's repeats gone, the empty table filled; the counts see them.
    std::string rows;
    for (int id = 1000; id < 1300; ++id) rows += (rows.empty() ? "(" : ", (") + std::to_string(id) + ", 7, 1)";
    Both("INSERT INTO ch VALUES " + rows);
    Both("INSERT INTO em VALUES (1, 7), (2, 7), (3, NULL)");
    Both("DELETE FROM mi WHERE w = 4");
    ASSERT_TRUE(FDisk.InTransaction());
    ExpectSqlitesRowsOnBoth(FShared.Script, Queries(), u"order", [](const TOracleQuery&) { return true; });
    Commit();
}

TEST_F(JoinOrderCounted, APreparedJoinRunAgainAfterChangesGivesTheRowsOfAScan) {
    // The counts are taken with the first run's value and data; later runs
    // with other values, and after the data changed, still give every row.
    for (const char16_t* database : {u"MEMORY", u"order"}) {
        SCOPED_TRACE(rtl::U8(database));
        TCVXQuery q;
        q.SetDatabaseName(database);
        q.SetSQL(u"SELECT pa.id, mi.id, ch.id FROM pa, mi, ch WHERE mi.pa = pa.id AND ch.mi = mi.id AND "
                 u"ch.id <= :lim AND pa.g IN (0, 1, 2)");
        q.Prepare();
        const std::string scan = "SELECT pa.id, mi.id, ch.id FROM pa, mi, ch WHERE mi.pa = pa.id AND ch.mi = mi.id AND "
                                 "ch.id + 0 <= %d AND pa.g + 0 IN (0, 1, 2)";
        const auto scanOf = [&](int Lim) {
            std::string sql = scan;
            sql.replace(sql.find("%d"), 2, std::to_string(Lim));
            return sql;
        };
        EXPECT_FALSE(PreparedRowsAsScan(q, {u"lim"}, {5}, scanOf(5), database).empty());
        EXPECT_FALSE(PreparedRowsAsScan(q, {u"lim"}, {590}, scanOf(590), database).empty());
        Exec("INSERT INTO ch VALUES (2000, 1, 0), (2001, 2, 0), (2002, NULL, 0)", database);
        Exec("DELETE FROM ch WHERE id <= 300", database);
        EXPECT_TRUE(PreparedRowsAsScan(q, {u"lim"}, {5}, scanOf(5), database).empty());
        EXPECT_FALSE(PreparedRowsAsScan(q, {u"lim"}, {2001}, scanOf(2001), database).empty());
    }
}

TEST(JoinOrderRandom, WeighedOrdersOfLargeTablesGiveSqlitesRows) {
    // Filters of every kind on each of the three tables, some keeping most
    // rows and some few, in every FROM order and spelling: whichever order
    // the weighing takes, the rows are sqlite's.
    TMemoryEngine engine;
    TSharedSetup fixture;
    WeighedJoinTables(fixture);
    const std::vector<std::vector<std::string>> filters = {
        {"", "cus.region IN (1, 4, 7)", "cus.region = 3", "cus.name LIKE 'c1%'", "cus.id <= 40",
         "(cus.region = 1 OR cus.id < 30)"},
        {"", "ord.status IN ('F', 'P')", "ord.status = 'O'", "ord.wk BETWEEN 10 AND 19", "ord.id <= 300",
         "(ord.wk < 5 OR ord.status = 'P')"},
        {"", "itm.id <= 600", "itm.flag = 1", "itm.qty > 45", "itm.flag = 0 AND itm.qty < 10",
         "(itm.qty = 1 OR itm.id > 5900)"}};
    const std::vector<std::string> links = {"ord.cust = cus.id", "itm.ord = ord.id"};
    const std::vector<std::string> tables = {"cus", "ord", "itm"};
    std::mt19937 gen(sqliteoracle::EnvNumber("SQL_RANDOM_SEED", 20261215));
    const unsigned count = sqliteoracle::EnvNumber("SQL_RANDOM_COUNT", 120);
    std::vector<std::string> queries;
    for (unsigned n = 0; n < count; ++n) {
        std::vector<std::string> where = links;
        for (std::size_t t = 0; t < 3; ++t) {
            const std::string& f = filters[t][gen() % filters[t].size()];
            if (!f.empty()) where.push_back(f);
        }
        std::shuffle(where.begin(), where.end(), gen);
        std::vector<std::size_t> order = {0, 1, 2};
        std::shuffle(order.begin(), order.end(), gen);
        std::string from;
        for (std::size_t t : order) from += (from.empty() ? "" : ", ") + tables[t];
        std::string cond;
        for (const std::string& w : where) cond += (cond.empty() ? "" : " AND ") + w;
        const unsigned shape = gen() % 3;
        std::string sql = shape == 0   ? "SELECT cus.name, ord.id, itm.id, itm.qty"
                          : shape == 1 ? "SELECT COUNT(*), SUM(itm.qty), MAX(ord.wk)"
                                       : "SELECT DISTINCT cus.region, ord.status";
        queries.push_back(sql + " FROM " + from + " WHERE " + cond);
    }
    JoinOrderCompare(fixture.Script, queries);
}

}  // namespace
}  // namespace dbengine

namespace dbengine {
namespace {

// Customers (2,500), orders (10,000) and items (20,000) on MEMORY and in
// Fixture's script: large enough that the shares of filters no index counts
// are measured on a sample of each table's records. Each customer has about
// 4 orders, each order about 2 items; an item's id follows its place in the
// table. Regions 0..9 alike; names "c<id>", of which some 7 in 100 hold "12".
void SampledJoinTables(TSharedSetup& Fixture) {
    Fixture("CREATE TABLE cus (id INTEGER, region INTEGER, name VARCHAR(12))");
    Fixture("CREATE UNIQUE INDEX cus_id ON cus (id)");
    Fixture("CREATE TABLE ord (id INTEGER, cust INTEGER, status VARCHAR(1), wk INTEGER)");
    Fixture("CREATE UNIQUE INDEX ord_id ON ord (id)");
    Fixture("CREATE INDEX ord_cust ON ord (cust)");
    Fixture("CREATE TABLE itm (id INTEGER, ord INTEGER, qty INTEGER)");
    Fixture("CREATE UNIQUE INDEX itm_id ON itm (id)");
    Fixture("CREATE INDEX itm_ord ON itm (ord)");
    std::mt19937 data(23);
    const auto fill = [&](const std::string& Table, int Rows, const std::function<std::string(int)>& Row) {
        std::string values;
        for (int i = 1; i <= Rows; ++i) {
            values += (values.empty() ? "(" : ", (") + Row(i) + ")";
            if (i % 500 == 0 || i == Rows) {
                Fixture("INSERT INTO " + Table + " VALUES " + values);
                values.clear();
            }
        }
    };
    fill("cus", 2500, [&](int i) {
        return std::to_string(i) + ", " + std::to_string(data() % 10) + ", 'c" + std::to_string(i) + "'";
    });
    fill("ord", 10000, [&](int i) {
        // One draw after another: the order of operands in one expression is the compiler's choice.
        const std::string cust = std::to_string(1 + data() % 2500);
        const char status = "FOP"[data() % 3];
        return std::to_string(i) + ", " + cust + ", '" + status + "', " + std::to_string(data() % 100);
    });
    fill("itm", 20000, [&](int i) {
        const std::string ord = std::to_string(1 + data() % 10000);
        return std::to_string(i) + ", " + ord + ", " + std::to_string(1 + data() % 50);
    });
}

// The sampled tables.
struct TSampledJoin : TItemsJoin {
    TSampledJoin() : TItemsJoin(SampledJoinTables) {}
};

const std::string kSampledRows = "SELECT itm.qty, ord.wk, cus.name, cus.id FROM itm, ord, cus WHERE cus.id = ord.cust AND "
                                 "ord.id = itm.ord AND itm.id <= 2000 AND ord.status IN ('F', 'P') AND ";

TEST(JoinOrderSampled, ItemsByTheirKeysStartWhereTheCustomersFilterKeepsMany) {
    // The region keeps some 750 customers (guessed, and measured, fewer rows
    // than the 2,000 items the key range keeps), but each of them meets 4
    // orders and each order 2 items, some 4,000 items to find through their
    // order index; the 2,000 items of the range each find their one order
    // and customer by key. Weighed with the measured shares, the items start.
    TSampledJoin sampled;
    const std::vector<std::string> queries = {
        kSampledRows + "cus.region IN (1, 4, 7)",
        "SELECT COUNT(*), SUM(itm.qty) FROM itm JOIN ord ON ord.id = itm.ord JOIN cus ON cus.id = ord.cust WHERE "
        "itm.id <= 2000 AND ord.status IN ('F', 'P') AND cus.region IN (1, 4, 7)"};
    const std::uint64_t before = TCVXExpression::OrdersWeighedApart;
    JoinOrderCompare(sampled.Fixture.Script, queries);
    EXPECT_EQ(TCVXExpression::OrdersWeighedApart - before, queries.size());
}

TEST(JoinOrderSampled, TheCustomersStartWhereTheirMeasuredFilterKeepsFew) {
    // The same join where the customers' filter (a LIKE no index serves)
    // keeps some 170 of them: they start, and only the items of their
    // orders are read (some 900), not the 2,000 of the key range.
    TSampledJoin sampled;
    const std::uint64_t before = TCVXExpression::OrdersWeighedApart;
    ExpectSqlitesRowsWithinReads(sampled.Fixture.Script, {kSampledRows + "cus.name LIKE '%12%'"},
                                 [&] { return sampled.ItemReads(); }, 1400);
    EXPECT_EQ(TCVXExpression::OrdersWeighedApart, before);
}

TEST(JoinOrderSampled, TheSampleIsBoundedAndThePlanRepeats) {
    // Each large table with filters no index counts is sampled once, at most
    // 32 of its records; the same records each time, so the same data gives the
    // same order (the same reads). A table under 2,048 rows is never sampled.
    TSampledJoin sampled;
    const std::string sql = kSampledRows + "cus.region IN (1, 4, 7) AND itm.qty > 10";
    std::int64_t reads[2] = {0, 0};
    for (std::int64_t& r : reads) {
        const std::uint64_t before = TCVXAOTable::RecordsSampled;
        const std::int64_t itemsBefore = sampled.ItemReads();
        EXPECT_FALSE(OurRows(sql).empty());
        r = sampled.ItemReads() - itemsBefore;
        const std::uint64_t taken = TCVXAOTable::RecordsSampled - before;
        // Three tables have such filters (the orders' status, the customers' region, the items' qty).
        EXPECT_GT(taken, 0u);
        EXPECT_LE(taken, 3u * 32u);
    }
    EXPECT_EQ(reads[0], reads[1]);
}

TEST(JoinOrderSampled, TablesUnderTheSampledSizeAreNotSampled) {
    // The customers (400) and orders (2,000) hold the filters; the items (6,000) none.
    TWeighedJoin small;
    const std::uint64_t before = TCVXAOTable::RecordsSampled;
    EXPECT_FALSE(OurRows("SELECT itm.id FROM itm, ord, cus WHERE cus.id = ord.cust AND ord.id = itm.ord AND "
                         "cus.region IN (1, 4) AND ord.status = 'F'")
                     .empty());
    EXPECT_EQ(TCVXAOTable::RecordsSampled - before, 0u);
}

}  // namespace
}  // namespace dbengine
