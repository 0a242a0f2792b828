// OR and IN lists over indexed columns are read as a union of index ranges. Generated against sqlite3: conditions of IN lists (duplicates,
// NULLs, values of other numeric types, values no row holds), ORs of
// equalities, ranges, BETWEENs, IS [NOT] NULL and ANDs, overlapping and
// nested, over an ascending, a descending, a unique and a two-column index,
// with a row matching several branches and rows with NULL keys; the rows
// must be those sqlite3 gives, each once, and in the asked order. Views of
// a few rows out of thousands and of more than a thousand, in a MEMORY
// database and a disk file, and a prepared query run again after the rows
// changed, inside a transaction and after its rollback. Lists of many keys
// and runs of equal keys longer than an index leaf.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "dbengine/btree/CVXBTreeRecordIndex.h"
#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXQuery.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

// One generated condition over the table u: its columns' values lie in small
// ranges, so that branches overlap and repeat.
class TUnionConditionMaker {
public:
    explicit TUnionConditionMaker(unsigned Seed) : FRandom(Seed) {}

    std::string Condition() {
        const std::string column = Pick({"a", "a", "d", "id", "b"});
        std::string c = Union(column);
        // Sometimes another part beside the union, on another column or the same.
        switch (Below(5)) {
            case 0: c = "(" + c + ") AND c " + Pick({"<", ">=", "="}) + " " + Value(); break;
            case 1: c = "(" + c + ") AND " + column + " <> " + Value(); break;
            default: break;
        }
        return c;
    }

private:
    std::string Union(const std::string& Column) {
        if (Below(3) == 0) return InList(Column);
        std::string c;
        const int branches = 2 + Below(3);
        for (int i = 0; i < branches; ++i) c += (i ? " OR " : "") + Branch(Column, 0);
        return c;
    }
    std::string InList(const std::string& Column) {
        std::string c = Column + " IN (";
        const int values = 1 + Below(5);
        for (int i = 0; i < values; ++i) c += (i ? ", " : "") + ListValue();
        return c + ")";
    }
    std::string Branch(const std::string& Column, int Depth) {
        switch (Below(Depth > 0 ? 8 : 10)) {
            case 0: return Column + " IN (" + ListValue() + ", " + ListValue() + ")";
            case 1: return Column + " BETWEEN " + Value() + " AND " + Value();
            case 2: return Column + " IS NULL";
            case 3: return Column + " IS NOT NULL";
            case 4: return Column + " " + Pick({"<", "<=", ">", ">="}) + " " + Value();
            case 5: return Value() + " " + Pick({"<", "=", ">="}) + " " + Column;
            case 6: return "(" + Column + " = " + Value() + " AND c " + Pick({"<", ">"}) + " " + Value() + ")";
            case 7: return Column + " = " + Value();
            // An OR nested in a branch, a branch on another index, or one no index serves.
            case 8: return "(" + Branch(Column, Depth + 1) + " OR " + Branch(Column, Depth + 1) + ")";
            default:
                switch (Below(4)) {
                    case 0: return "c = " + Value();
                    case 1: return Column + " + 0 = " + Value();
                    default: return Branch(Pick({"a", "d", "id", "b"}), Depth + 1);
                }
        }
    }
    std::string Value() { return std::to_string(static_cast<int>(Below(16)) - 3); }
    std::string ListValue() {
        switch (Below(8)) {
            case 0: return "NULL";
            case 1: return Value() + ".0";
            case 2: return Value() + ".5";
            default: return Value();
        }
    }
    std::string Pick(std::initializer_list<const char*> Options) {
        return *(Options.begin() + Below(static_cast<unsigned>(Options.size())));
    }
    unsigned Below(unsigned N) { return std::uniform_int_distribution<unsigned>(0, N - 1)(FRandom); }

    std::mt19937 FRandom;
};

// On a disk file the union tests the rows it reads on their stored bytes,
// on MEMORY on converted ones: both must give sqlite3's rows.
class IndexUnion : public TMemoryAndDisk {
protected:
    IndexUnion() : TMemoryAndDisk(u"generatedunions", "indexuniongen") {}
};

TEST_F(IndexUnion, OrAndInListsOverAnIndexGiveSqlitesRows) {
    Both("CREATE TABLE u (id INTEGER, a INTEGER, d INTEGER, b SMALLINT, c INTEGER)");
    Both("CREATE UNIQUE INDEX u_id ON u (id)");
    Both("CREATE INDEX u_a ON u (a)");
    Both("CREATE INDEX u_d ON u (d DESC)");
    Both("CREATE INDEX u_bc ON u (b, c)");
    std::mt19937 random(4401);
    const auto small = [&](int NullEvery) {
        const int v = static_cast<int>(random() % 14) - 2;
        return random() % NullEvery == 0 ? std::string("NULL") : std::to_string(v);
    };
    std::string rows;
    for (int i = 1; i <= 400; ++i) {
        // One draw per argument, in order, so that every compiler inserts the same rows.
        const std::string a = small(9), d = small(6), b = small(8), c = small(5);
        rows += (i > 1 ? ", (" : "(") + std::to_string(i * 7 % 401 - 50) + ", " + a + ", " + d + ", " + b + ", " +
                c + ")";
    }
    Both("INSERT INTO u VALUES " + rows);
    Commit();

    TUnionConditionMaker maker(20261214);
    std::vector<TOracleQuery> queries;
    for (int i = 0; i < 260; ++i) {
        const std::string where = maker.Condition();
        // Every fourth in a stated order, which the union must not upset.
        queries.push_back({i % 4 == 3 ? "SELECT id, a, d FROM u WHERE " + where + " ORDER BY id DESC"
                                      : "SELECT id, a, d, b, c FROM u WHERE " + where,
                           ""});
    }
    queries.push_back({"SELECT COUNT(*) FROM u WHERE a IN (1, 2, 2, NULL, 3.0) OR a = 1", ""});
    queries.push_back({"SELECT id FROM u WHERE id IN (-43, 105, 105, 340, 999999) ORDER BY id", ""});
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery& Q) {
        return Q.Ours.find("ORDER BY") == std::string::npos;
    });
}

// Unions that are the whole WHERE, of equalities and IN lists on columns of
// several widths: on whole numbers the index entries alone decide, so the
// values must be those the comparison takes (the extremes of each width, a
// value past them, one with a fraction, NULL); on a FLOAT column the rows
// are still read and tested.
TEST_F(IndexUnion, WholeWhereUnionsOfKeysGiveSqlitesRows) {
    Both("CREATE TABLE k (id INTEGER, s SMALLINT, l LARGEINT, f FLOAT)");
    Both("CREATE UNIQUE INDEX k_id ON k (id)");
    Both("CREATE INDEX k_s ON k (s DESC)");
    Both("CREATE INDEX k_l ON k (l)");
    Both("CREATE INDEX k_f ON k (f)");
    std::string rows;
    const char* const smalls[] = {"-32768", "32767", "0", "-1", "7", "NULL"};
    const char* const larges[] = {"-9223372036854775807", "9223372036854775807", "4294967296", "-1", "7", "NULL"};
    const char* const floats[] = {"0.5", "7", "-1", "1000000.5", "7.25", "NULL"};
    for (int i = 0; i < 60; ++i)
        rows += std::string(i ? ", (" : "(") + (i == 59 ? "NULL" : std::to_string(i * 3 - 2147483647 * (i % 2))) + ", " +
                smalls[i % 6] + ", " + larges[(i / 6) % 6] + ", " + floats[(i / 2) % 6] + ")";
    Both("INSERT INTO k VALUES " + rows);
    Commit();
    const std::vector<TOracleQuery> queries = {
        {"SELECT id, s, l FROM k WHERE s IN (-32768, 32767, 7, NULL)", ""},
        {"SELECT id, s FROM k WHERE s IN (7.0, 70000)", ""},
        {"SELECT id, s FROM k WHERE s = 7.5 OR s = -1", ""},
        {"SELECT id, l FROM k WHERE l IN (-9223372036854775807, 9223372036854775807) OR l = 4294967296", ""},
        {"SELECT id, l FROM k WHERE l = -1 OR id = -2147483644 OR id IN (4, 10, 10, NULL)", ""},
        {"SELECT id, s, l FROM k WHERE id = 2147483647 OR id IN (-2, 0, 12, 13) OR s = -32768", ""},
        {"SELECT id, f FROM k WHERE f IN (0.5, 7, 1000000.5) OR f = 7.25", ""},
        {"SELECT COUNT(*) FROM k WHERE s IN (0, -1) OR l IN (7, -1)", ""},
        {"SELECT id FROM k WHERE id IN (99999, 100000) OR s = 12345", ""},
    };
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return true; });
}

// 3,000 rows: a of seven values (a list of three holds more than a thousand
// rows), g of 500 (a few rows each), id unique.
class IndexUnionSizes : public TMemoryAndDisk {
protected:
    IndexUnionSizes() : TMemoryAndDisk(u"unions", "indexunion") {}
    void SetUp() override {
        Both("CREATE TABLE w (id INTEGER, a INTEGER, g INTEGER, v INTEGER)");
        Both("CREATE UNIQUE INDEX w_id ON w (id)");
        Both("CREATE INDEX w_a ON w (a)");
        Both("CREATE INDEX w_g ON w (g DESC)");
        std::mt19937 r(6007);
        for (int from = 1; from <= 3000; from += 500) {
            std::string rows;
            for (int i = from; i < from + 500; ++i) {
                // One draw per statement, so that every compiler inserts the same rows.
                rows += (rows.empty() ? "(" : ", (") + std::to_string(i);
                const bool null = r() % 50 == 0;
                rows += ", " + (null ? std::string("NULL") : std::to_string(r() % 7));
                rows += ", " + std::to_string(r() % 500);
                rows += ", " + std::to_string(r() % 1000) + ")";
            }
            Both("INSERT INTO w VALUES " + rows);
        }
        Commit();
    }
};

TEST_F(IndexUnionSizes, FewAndManyRowsGiveSqlitesRows) {
    std::mt19937 r(9173);
    const auto n = [&](unsigned Below) { return std::to_string(r() % Below); };
    std::vector<TOracleQuery> queries;
    for (int i = 0; i < 40; ++i) {
        std::string where;
        switch (i % 4) {
            case 0: where = "g IN (" + n(500) + ", " + n(500) + ", " + n(500) + ") OR id = " + n(3100); break;
            case 1: where = "a IN (" + n(7) + ", " + n(7) + ", " + n(7) + ") OR g = " + n(500); break;
            case 2: where = "id IN (" + n(3100) + ", " + n(3100) + ", NULL, " + n(3100) + ") OR a IS NULL"; break;
            default: where = "(g BETWEEN " + n(500) + " AND " + n(500) + " OR a = " + n(7) + ") AND v < " + n(1000);
        }
        queries.push_back({"SELECT id, a, g FROM w WHERE " + where, ""});
        queries.push_back({"SELECT COUNT(*), SUM(v) FROM w WHERE " + where, ""});
    }
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, u"unions", [](const TOracleQuery&) { return true; });
}

// The prepared union against the same condition written so that no index
// serves it, after each change of the rows: committed, uncommitted, rolled back.
TEST_F(IndexUnionSizes, APreparedUnionSeesEveryChange) {
    TCVXQuery q;
    q.SetDatabaseName(u"unions");
    q.SetSQL(u"SELECT id, a, g, v FROM w WHERE g IN (:g1, :g2) OR id = :id OR a >= :a");
    q.Prepare();
    const auto run = [&](int G1, int G2, int Id, int A) {
        const std::string scan = "SELECT id, a, g, v FROM w WHERE g + 0 IN (" + std::to_string(G1) + ", " +
                                 std::to_string(G2) + ") OR id + 0 = " + std::to_string(Id) +
                                 " OR a + 0 >= " + std::to_string(A);
        return PreparedRowsAsScan(q, {u"g1", u"g2", u"id", u"a"}, {G1, G2, Id, A}, scan, u"unions").size();
    };
    const auto change = [&](const std::string& Sql) { Exec(Sql, u"unions"); };
    EXPECT_GT(run(17, 301, 2500, 99), 0u);
    EXPECT_GT(run(17, 301, 2500, 3), 1024u) << "a view past the list's limit";
    change("UPDATE w SET g = 17 WHERE id IN (5, 2999)");
    change("DELETE FROM w WHERE id = 2500 OR g = 301");
    change("INSERT INTO w VALUES (3001, 9, 17, 0), (3002, 9, 18, 0)");
    run(17, 301, 2500, 99);
    run(17, 18, 3002, 6);
    FDisk.StartTransaction();
    change("UPDATE w SET g = 301, a = 8 WHERE id < 40");
    change("DELETE FROM w WHERE g = 17");
    run(17, 301, 7, 8);
    run(18, 301, 3001, 99);
    FDisk.Rollback();
    run(17, 301, 7, 8);
    run(18, 301, 3001, 9);
}

// Lists of many keys (some at the ends of index leaves), runs of equal keys
// longer than a leaf beside short ones, and a value two lists share.
TEST_F(IndexUnionSizes, ManyKeysAndLongRunsGiveSqlitesRows) {
    std::mt19937 r(5113);
    const auto list = [&](int Values, unsigned Below) {
        std::string l;
        for (int i = 0; i < Values; ++i) l += (i ? ", " : "") + std::to_string(r() % Below);
        return "(" + l + ")";
    };
    std::vector<TOracleQuery> queries;
    for (int i = 0; i < 12; ++i) {
        std::string where;
        switch (i % 3) {
            case 0: where = "id IN " + list(60, 3100) + " OR g IN " + list(8, 500); break;
            case 1: where = "a = " + std::to_string(r() % 7) + " OR g IN " + list(5, 500) + " OR id = 7"; break;
            default: where = "g IN " + list(20, 500) + " OR g IN " + list(20, 500) + " OR id IN (1, 3000)";
        }
        queries.push_back({"SELECT id, a, g FROM w WHERE " + where, ""});
    }
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, u"unions", [](const TOracleQuery&) { return true; });
}

// Lists of neighbouring keys (given rising, falling or shuffled, with
// repeats, NULLs and keys no row holds) on the unique id and the descending
// g: each value is sought first on the leaf where the one before it was
// found. The rows are sqlite3's; a list of neighbouring keys in index order
// costs far fewer descents from the root than it has values.
// A branch that is an AND is read through its equality (or IN list) where
// one of its parts is, not through a range or a NULL test listed before it
// that holds most of the table (which read nearly every record).
TEST_F(IndexUnionSizes, AnAndBranchIsReadThroughItsEqualityBeforeARange) {
    const std::vector<std::string> queries = {
        "SELECT COUNT(*), MIN(id) FROM w WHERE a IS NOT NULL AND id = 17 OR g = 40",
        "SELECT id, a, g FROM w WHERE (id > 100 AND g = 7) OR id = 3",
        "SELECT id FROM w WHERE g <= 480 AND a >= 0 AND id IN (5, 2999, 4000) OR g = 499",
        "SELECT id, v FROM w WHERE (g > 2 AND id = 1500) OR (a IS NOT NULL AND g = 3)",
    };
    for (const std::string& sql : queries) {
        SCOPED_TRACE(sql);
        EXPECT_LT(sqltest::RecordReadsDuring(FName, u"w", [&] { (void)OurRows(sql, FName); }), 60);
    }
    std::vector<TOracleQuery> oracle;
    for (const std::string& sql : queries) oracle.push_back({sql, ""});
    ExpectSqlitesRowsOnBoth(FShared.Script, oracle, FName, [](const TOracleQuery&) { return true; });
}

TEST_F(IndexUnionSizes, ListsOfNeighbouringKeysGiveSqlitesRowsWithFewDescents) {
    std::mt19937 r(7211);
    const auto list = [&](unsigned Below) {
        const int from = static_cast<int>(r() % Below), step = 1 + static_cast<int>(r() % 3);
        std::vector<std::string> values;
        for (int i = 0, n = 3 + static_cast<int>(r() % 12); i < n; ++i) values.push_back(std::to_string(from + i * step));
        switch (r() % 4) {
            case 0: std::reverse(values.begin(), values.end()); break;
            case 1: std::shuffle(values.begin(), values.end(), r); break;
            case 2: values.insert(values.begin() + static_cast<long>(r() % values.size()), r() % 2 ? "NULL" : values[0]);
                    break;
            default: break;
        }
        std::string l;
        for (const std::string& v : values) l += (l.empty() ? "" : ", ") + v;
        return "(" + l + ")";
    };
    std::vector<TOracleQuery> queries;
    for (int i = 0; i < 24; ++i) {
        std::string where;
        switch (i % 4) {
            case 0: where = "id IN " + list(3100); break;
            case 1: where = "g IN " + list(520); break;
            case 2: where = "id IN " + list(3100) + " OR g IN " + list(520); break;
            default: where = "(g IN " + list(520) + " OR id IN " + list(3100) + ") AND v < 500";
        }
        queries.push_back({"SELECT id, a, g FROM w WHERE " + where, ""});
    }
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, u"unions", [](const TOracleQuery&) { return true; });

    const auto keys = [](int From, int To) {
        std::string l;
        for (int k = From; From <= To ? k <= To : k >= To; k += From <= To ? 1 : -1)
            l += (l.empty() ? "" : ", ") + std::to_string(k);
        return l;
    };
    struct TCase {
        std::string Sql;
        std::size_t Rows;
    };
    const TCase cases[] = {
        {"SELECT id FROM w WHERE id IN (" + keys(1000, 1039) + ")", 40},
        {"SELECT id FROM w WHERE g IN (" + keys(300, 261) + ")", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::uint64_t before = TCVXBTreeRecordIndex::KeyDescents;
        const std::vector<std::string> rows = OurRows(c.Sql, u"unions");
        if (c.Rows > 0) {
            EXPECT_EQ(rows.size(), c.Rows);
        }
        EXPECT_LT(TCVXBTreeRecordIndex::KeyDescents - before, 10u);
    }
}

// A few keys of an IN list beside a wide range of another index: the union
// of the keys' entries is read, the range judged on each of their records,
// where the range would read a large part of the table. A range narrower
// than the list's rows stays the one read; so does a list of many keys.
// The rows are sqlite3's, also for a prepared query given new bounds.
TEST_F(IndexUnionSizes, AFewKeysBesideAWideRangeAreReadAsTheirUnion) {
    struct TCase {
        std::string Where;
        int MaxReads;  // records of w read at most in the file (0: not counted)
    };
    const TCase cases[] = {
        {"id IN (7, 1500, 2999) AND g < 150", 8},
        {"g < 200 AND id IN (2999, 7, 1500, 7) AND v >= 0", 8},
        {"g > 10 AND g < 100 AND id IN (40, 41, 3500)", 8},
        {"id IN (7, 1500, 2999) AND g < 450", 8},
        {"a >= 5 AND g IN (17, 301)", 40},
        {"id BETWEEN 100 AND 2900 AND (id = 5 OR g = 17 OR id = 2000)", 40},
        // A narrow range against a list of many rows.
        {"g = 17 AND a IN (0, 1, 2, 3, 4, 5)", 40},
        {"id BETWEEN 10 AND 14 AND a IN (1, 2, 3)", 12},
        // Nothing in the list.
        {"id IN (-5, 4000) AND g < 100", 4},
    };
    std::vector<TOracleQuery> queries;
    for (const TCase& c : cases) {
        queries.push_back({"SELECT id, a, g FROM w WHERE " + c.Where, ""});
        queries.push_back({"SELECT COUNT(*), SUM(v) FROM w WHERE " + c.Where, ""});
    }
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, u"unions", [](const TOracleQuery&) { return true; });
    for (const TCase& c : cases) {
        if (c.MaxReads == 0) continue;
        const std::string sql = "SELECT id, a, g FROM w WHERE " + c.Where;
        SCOPED_TRACE(sql);
        const std::int64_t reads = sqltest::RecordReadsDuring(u"unions", u"w", [&] { (void)OurRows(sql, u"unions"); });
        EXPECT_LE(reads, c.MaxReads);
    }
    TCVXQuery q;
    q.SetDatabaseName(u"unions");
    q.SetSQL(u"SELECT id, a, g, v FROM w WHERE id IN (:i1, :i2) AND g < :g");
    q.Prepare();
    for (const auto& [i1, i2, g] : std::vector<std::tuple<int, int, int>>{{7, 1500, 450}, {8, 2999, 3}, {7, 7, 500}, {1, 2, 0}}) {
        const std::string scan = "SELECT id, a, g, v FROM w WHERE id + 0 IN (" + std::to_string(i1) + ", " +
                                 std::to_string(i2) + ") AND g + 0 < " + std::to_string(g);
        PreparedRowsAsScan(q, {u"i1", u"i2", u"g"}, {i1, i2, g}, scan, u"unions");
    }
}

// A prepared union of keys only, against the same condition no index serves,
// after changes of the rows in a transaction and after its rollback.
TEST_F(IndexUnionSizes, APreparedUnionOfKeysSeesUncommittedChanges) {
    TCVXQuery q;
    q.SetDatabaseName(u"unions");
    q.SetSQL(u"SELECT id, a, g FROM w WHERE g IN (:g1, :g2) OR id IN (:id, 2999)");
    q.Prepare();
    const auto run = [&](int G1, int G2, int Id) {
        const std::string scan = "SELECT id, a, g FROM w WHERE g + 0 IN (" + std::to_string(G1) + ", " +
                                 std::to_string(G2) + ") OR id + 0 IN (" + std::to_string(Id) + ", 2999)";
        return PreparedRowsAsScan(q, {u"g1", u"g2", u"id"}, {G1, G2, Id}, scan, u"unions").size();
    };
    const auto change = [&](const std::string& Sql) { Exec(Sql, u"unions"); };
    EXPECT_GT(run(17, 301, 2500), 2u);
    FDisk.StartTransaction();
    change("UPDATE w SET g = 17 WHERE id BETWEEN 100 AND 160");
    change("DELETE FROM w WHERE g = 301 OR id = 2999");
    change("INSERT INTO w VALUES (3005, 1, 301, 0)");
    EXPECT_GT(run(17, 301, 3005), 60u);
    run(301, 18, 2999);
    FDisk.Rollback();
    run(17, 301, 2500);
    run(301, 18, 2999);
}

}  // namespace
}  // namespace dbengine
