// INSERT ... SELECT against sqlite3, on a disk file and on MEMORY: seeded
// statements copy the rows of a query (a range or another condition, with
// expressions, a row limit in an order, a join, a grouping, a subquery, or
// the target table itself) into tables with a primary key, a second index
// and a unique text, or without any, through a column list that names
// fewer columns or other orders, with NULLs and values of other types than
// their columns' (whole numbers into DOUBLE and VARCHAR columns, doubles
// into VARCHAR and INTEGER). Each statement's row count and the final rows
// of every table must be sqlite3's.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dbengine/components/CVXTable.h"
#include "dbengine/disk/CVXDiskCheck.h"
#include "dbengine/disk/CVXDiskRecords.h"
#include "dbengine/disk/CVXDiskTableData.h"
#include "dbengine/disk/CVXSystemFile.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXSQLStatements.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

// The tables both engines start from.
const char* const kSetup[] = {
    "CREATE TABLE src (id INTEGER, k INTEGER, f INTEGER, d DOUBLE, s VARCHAR(12), PRIMARY KEY (id))",
    "CREATE INDEX src_k ON src (k)",
    "CREATE TABLE grp (k INTEGER, name VARCHAR(8), PRIMARY KEY (k))",
    "CREATE TABLE t (id INTEGER, k INTEGER, f INTEGER, s VARCHAR(32), PRIMARY KEY (id))",
    "CREATE INDEX t_k ON t (k)",
    "CREATE UNIQUE INDEX t_s ON t (s)",
    "CREATE TABLE w (id INTEGER, a DOUBLE, b VARCHAR(24), c INTEGER, n INTEGER DEFAULT 7)",
};

// src: 300 rows, with NULLs in k, f and d (not in s: its texts are joined
// to others, and the unique index of t takes one row without a text at
// most); grp: a name for k 0..12.
std::vector<std::string> SourceRows() {
    std::vector<std::string> out;
    std::string sql = "INSERT INTO src VALUES ";
    for (int id = 1; id <= 300; ++id) {
        const auto orNull = [](bool Null, const std::string& V) { return Null ? std::string("NULL") : V; };
        sql += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + orNull(id % 11 == 0, std::to_string(id % 13)) +
               ", " + orNull(id % 9 == 0, std::to_string(id * 7 % 50)) + ", " +
               orNull(id % 23 == 0, std::to_string(id / 4) + (id % 4 == 1 ? ".25" : id % 4 == 2 ? ".5" : "")) + ", " +
               "'n" + std::to_string(id) + "')";
    }
    out.push_back(sql);
    sql = "INSERT INTO grp VALUES ";
    for (int k = 0; k < 13; ++k) sql += (k ? ", (" : "(") + std::to_string(k) + ", 'g" + std::to_string(k) + "')";
    out.push_back(sql);
    return out;
}

// One statement in both spellings.
struct TSql {
    std::string Ours, Theirs;
};

class TInsertSelects {
public:
    explicit TInsertSelects(unsigned Seed) : R(Seed) {}

    // The I-th statement of the run: the ids it writes lie in a band of its
    // own, and its texts carry its number, so that no key repeats.
    TSql Statement(int I) {
        const std::string o = " + " + std::to_string((I + 1) * 1000);
        const std::string tag = "'+" + std::to_string(I) + "'";
        const std::string where = Where();
        switch (Pick(11)) {
            case 0: return Same("INSERT INTO t SELECT id" + o + ", k, f, s || " + tag + " FROM src" + where);
            case 1: return Same("INSERT INTO t (id, s) SELECT id" + o + ", s || " + tag + " FROM src" + where);
            case 2:
                return Same("INSERT INTO t (s, id, f) SELECT 'r' || s || " + tag + ", id * 2" + o +
                            ", k * 2 - f FROM src" + where);
            case 3: {
                // The first rows of an order that ties on no row.
                const std::string n = std::to_string(1 + Pick(20));
                const std::string order = Pick(2) ? " ORDER BY f DESC, id" : " ORDER BY k, id DESC";
                return {"INSERT INTO t SELECT TOP " + n + " id" + o + ", k, f, s || " + tag + " FROM src" + where + order,
                        "INSERT INTO t SELECT id" + o + ", k, f, s || " + tag + " FROM src" + where + order + " LIMIT " +
                            n};
            }
            case 4:
                return Same("INSERT INTO t SELECT src.id" + o + ", grp.k, src.f, grp.name || src.s || " + tag + " FROM src JOIN grp ON grp.k = src.k" +
                            (Pick(2) ? " WHERE src.f < " + std::to_string(Pick(50)) : ""));
            case 5:
                return Same("INSERT INTO t SELECT k" + o + ", COUNT(*), SUM(f), MIN(s) || " + tag + " FROM src WHERE k IS NOT NULL GROUP BY k");
            case 6:
                return Same("INSERT INTO w (id, a, b, c) SELECT id" + o + ", k, f, d * 4 FROM src" + where);
            case 7: return Same("INSERT INTO w (b, a, id) SELECT d, f - k, id" + o + " FROM src" + where);
            case 8:
                return Same("INSERT INTO w SELECT id" + o + ", d, CASE WHEN f > 20 THEN s END, f, k FROM src WHERE k IN (SELECT k FROM grp WHERE name < 'g" +
                            std::to_string(Pick(13)) + "')");
            case 9:
                // The target read by its own query: the rows present before, each once.
                return Same("INSERT INTO t SELECT id + " + std::to_string((I + 1) * 100000) + ", f, k, s || " + tag +
                            " FROM t WHERE id < " +
                            std::to_string(1000 + Pick(I * 1000 + 1000)));
            default: return Same("INSERT INTO w (c, id) SELECT f + k, id" + o + " FROM src" + where);
        }
    }

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(R); }
    static TSql Same(const std::string& Sql) { return {Sql, Sql}; }
    std::string Where() {
        switch (Pick(7)) {
            case 0: return "";
            case 1: {
                const int from = 1 + Pick(300);
                return " WHERE id BETWEEN " + std::to_string(from) + " AND " + std::to_string(from + Pick(80));
            }
            case 2: return " WHERE k = " + std::to_string(Pick(13));
            case 3: return " WHERE f < " + std::to_string(Pick(50)) + " AND id > " + std::to_string(Pick(300));
            case 4: return " WHERE k IS NULL OR s IS NULL";
            case 5: return " WHERE s LIKE 'n1%'";
            default: return " WHERE d > " + std::to_string(Pick(75)) + " AND k <> " + std::to_string(Pick(13));
        }
    }

    std::mt19937 R;
};

class InsertSelect : public sqltest::TFileOrMemoryTest {
protected:
    // The statements run here and given to sqlite3 alike.
    std::string Script = ".nullvalue NULL\n";
    void Shared(const std::string& Sql) {
        sqltest::Exec(Db->DatabaseName(), rtl::Utf8ToUtf16(Sql));
        Script += Sql + ";\n";
    }
    // Gives sqlite3 the script and then Read: each statement's count in
    // Counts (one "SELECT changes()" answer each, in order) must be
    // sqlite3's; Read's rows as sqlite3 gives them go to Rows.
    void ExpectSqlitesCounts(const char* Read, const std::vector<std::string>& Counts, std::vector<std::string>& Rows) {
        Script += "SELECT '#';\n" + std::string(Read) + ";\n";
        std::vector<std::vector<std::string>> theirs;
        sqliteoracle::SqliteAnswers(Script, theirs);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(theirs.size(), Counts.size() + 1);
        for (std::size_t i = 0; i < Counts.size(); ++i)
            EXPECT_EQ(Counts[i], theirs[i].empty() ? "" : theirs[i].front()) << "statement " << i + 1;
        Rows = theirs.back();
    }
};

TEST_P(InsertSelect, GeneratedStatementsAgreeWithSqlite) {
    const std::u16string db = Db->DatabaseName();
    constexpr int kStatements = 40;
    for (unsigned seed : {1u, 2u, 3u, 20261216u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::string script = ".nullvalue NULL\n";
        for (const char* table : {"src", "grp", "t", "w"}) sqltest::Exec(db, u"DROP TABLE IF EXISTS " + rtl::Utf8ToUtf16(table));
        for (const char* sql : kSetup) {
            sqltest::Exec(db, rtl::Utf8ToUtf16(sql));
            script += std::string(sql) + ";\n";
        }
        for (const std::string& sql : SourceRows()) {
            sqltest::Exec(db, rtl::Utf8ToUtf16(sql));
            script += sql + ";\n";
        }
        TInsertSelects gen(seed);
        std::vector<TSql> statements;
        std::vector<std::string> counts;
        for (int i = 0; i < kStatements; ++i) {
            statements.push_back(gen.Statement(i));
            std::string count;
            try {
                count = std::to_string(sqltest::Exec(db, rtl::Utf8ToUtf16(statements.back().Ours)));
            } catch (const std::exception& e) {
                count = std::string("error: ") + e.what();
            }
            counts.push_back(count);
            script += statements.back().Theirs + ";\nSELECT '#';\nSELECT changes();\n";
        }
        const char* const reads[] = {"SELECT id, k, f, s FROM t ORDER BY id", "SELECT id, a, b, c, n FROM w ORDER BY id"};
        std::vector<sqliteoracle::TOracleQuery> queries;
        for (const char* sql : reads) queries.push_back({sql, ""});
        std::vector<std::vector<std::string>> theirs;
        {
            std::string full = script;
            for (const char* sql : reads) full += "SELECT '#';\n" + std::string(sql) + ";\n";
            sqliteoracle::SqliteAnswers(full, theirs);
        }
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(theirs.size(), statements.size() + std::size(reads));
        for (std::size_t i = 0; i < statements.size(); ++i)
            EXPECT_EQ(counts[i], theirs[i].empty() ? "" : theirs[i].front()) << statements[i].Ours;
        for (std::size_t k = 0; k < std::size(reads); ++k) {
            std::vector<std::string> want;
            for (const std::string& row : theirs[statements.size() + k]) want.push_back(sqliteoracle::AsWeWriteNumbers(row));
            EXPECT_EQ(sqltest::QueryRows(db, reads[k]), want) << reads[k];
        }
    }
}

// A whole number a query computes in a wider type goes into a narrower
// column as it is while it fits; one past the column's range is refused as
// the same number given in VALUES is, and the statement leaves no row.
// Rows a query inserts take their counter and default values as rows
// inserted one by one do: the counter goes on from where the table's last
// row left it, and a column the list leaves out takes its default.
TEST_P(InsertSelect, CountersAndDefaultsAreFilledAsByValues) {
    const std::u16string db = Db->DatabaseName();
    for (const char* name : {"a", "b"})
        sqltest::Exec(db, rtl::Utf8ToUtf16(std::string("CREATE TABLE ") + name +
                                            " (n AUTOINC, id INTEGER, note VARCHAR(8) DEFAULT 'd')"));
    sqltest::Exec(db, u"INSERT INTO a (id) VALUES (1)");
    sqltest::Exec(db, u"INSERT INTO a (id) VALUES (2)");
    sqltest::Exec(db, u"INSERT INTO b (id) VALUES (1)");
    sqltest::Exec(db, u"INSERT INTO b (id) VALUES (2)");
    std::string values = "INSERT INTO c VALUES (1)";
    for (int id = 2; id <= 40; ++id) values += ", (" + std::to_string(id) + ")";
    sqltest::Exec(db, u"CREATE TABLE c (id INTEGER)");
    sqltest::Exec(db, rtl::Utf8ToUtf16(values));
    sqltest::Exec(db, u"INSERT INTO a (id) SELECT id + 10 FROM c");
    for (int id = 1; id <= 40; ++id)
        sqltest::Exec(db, rtl::Utf8ToUtf16("INSERT INTO b (id) VALUES (" + std::to_string(id + 10) + ")"));
    const auto rows = [&](const char* Table) {
        return sqltest::QueryRows(db, std::string("SELECT n, id, note FROM ") + Table + " ORDER BY n");
    };
    EXPECT_EQ(rows("a"), rows("b"));
    EXPECT_EQ(rows("a").back(), "42|50|d");
}

TEST_P(InsertSelect, WholeNumbersPastTheColumnsRangeAreRefusedAsInValues) {
    const std::u16string db = Db->DatabaseName();
    sqltest::Exec(db, u"CREATE TABLE n (id INTEGER, v SMALLINT, PRIMARY KEY (id))");
    sqltest::Exec(db, u"INSERT INTO n VALUES (1, 1), (2, 2)");
    const auto rows = [&] { return sqltest::QueryRows(db, "SELECT id, v FROM n ORDER BY id"); };
    struct TCase {
        const char* Sql;     // INSERT ... SELECT
        const char* Values;  // its refused row in VALUES; nullptr: the statement is taken
    };
    const TCase cases[] = {
        {"INSERT INTO n SELECT id + 10, v * 20000 FROM n", "INSERT INTO n VALUES (12, 40000)"},
        {"INSERT INTO n SELECT id + 20, -v * 20000 FROM n", "INSERT INTO n VALUES (22, -40000)"},
        {"INSERT INTO n SELECT CAST(id AS LARGEINT) + 2147483646, v FROM n", "INSERT INTO n VALUES (2147483648, 2)"},
        {"INSERT INTO n SELECT id + 30, v * 16383 - 32767 FROM n WHERE id < 3", nullptr},
        {"INSERT INTO n (v, id) SELECT NULL, id + 40 FROM n WHERE id < 3", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const std::vector<std::string> before = rows();
        const std::string error = sqltest::ErrorOf([&] { sqltest::Exec(db, rtl::Utf8ToUtf16(c.Sql)); });
        if (!c.Values) {
            EXPECT_EQ(error, "");
            continue;
        }
        const std::string alone = sqltest::ErrorOf([&] { sqltest::Exec(db, rtl::Utf8ToUtf16(c.Values)); });
        EXPECT_FALSE(alone.empty());
        EXPECT_EQ(error, alone);
        EXPECT_EQ(rows(), before);
    }
    EXPECT_EQ(rows(), (std::vector<std::string>{"1|1", "2|2", "31|-16384", "32|-1", "41|NULL", "42|NULL"}));
}

// The rows of a query of another table go into the target as they are read,
// with no result written first; a query that can see the target (it reads
// it, or a subquery of it does) or that orders its rows gathers them all
// first, so that it sees none of the rows it adds. Each statement's count and
// the final rows are sqlite3's, run as a literal statement and as a prepared
// one run again with other parameters.
TEST_P(InsertSelect, RowsOfAnotherTableGoInAsReadUnlessTheQueryCanSeeTheTarget) {
    const std::u16string db = Db->DatabaseName();
    // (A NULL text joined to another and a NULL left of NOT IN are left
    // out: this dialect answers them otherwise than sqlite3.)
    const char* const setup[] = {
        "CREATE TABLE a (id INTEGER, v INTEGER, s VARCHAR(16), PRIMARY KEY (id))",
        "CREATE INDEX a_v ON a (v)",
        "CREATE UNIQUE INDEX a_s ON a (s)",
        "CREATE TABLE b (id INTEGER, v INTEGER, s VARCHAR(8), PRIMARY KEY (id))",
        "CREATE TABLE m (k INTEGER, d DOUBLE, t VARCHAR(12), n INTEGER)",
        "INSERT INTO b VALUES (1, 1, 'b1'), (2, 2, 'b2'), (3, 0, 'b3'), (4, 1, NULL), (5, 2, 'b5'), (6, NULL, 'b6'), "
        "(7, 1, 'b7'), (8, 2, 'b8'), (9, 0, 'b9')",
        "CREATE TABLE bm (id INTEGER, x MEMO)",
        "CREATE TABLE mm (id INTEGER, x MEMO)",
        "INSERT INTO bm VALUES (1, 'first memo'), (2, NULL), (3, 'third')",
    };
    struct TCase {
        const char* Sql;
        bool Gathered;  // the query's rows are written to a result first
    };
    const TCase cases[] = {
        {"INSERT INTO a SELECT id + 100, v * 2, s || 'x' FROM b WHERE id BETWEEN 2 AND 7 AND s IS NOT NULL", false},
        {"INSERT INTO a (s, id) SELECT 'y' || id, id + 200 FROM b WHERE v = 1 OR v IS NULL", false},
        {"INSERT INTO a SELECT id + 300, v, s FROM b", false},
        {"INSERT INTO m SELECT id, v, id * 10, v FROM b WHERE s IS NOT NULL", false},
        {"INSERT INTO m (t, k, d) SELECT v + 0.5, id + 10, id FROM b", false},
        {"INSERT INTO mm SELECT id + 10, x FROM bm WHERE id > 0", false},
        {"INSERT INTO a SELECT id + 400, v, 'o' || id FROM b ORDER BY v DESC, id", true},
        {"INSERT INTO a SELECT id + 1000, v + 10, s || 'z' FROM a WHERE id < 300", true},
        // Each would let in fewer rows had it seen the rows going in.
        {"INSERT INTO a SELECT id + 500, v + 50, 'n' || id FROM b WHERE v IS NOT NULL AND v + 50 NOT IN (SELECT v FROM a WHERE v IS NOT NULL)",
         true},
        {"INSERT INTO a SELECT id + 600, v + 60, 'e' || id FROM b WHERE NOT EXISTS (SELECT 1 FROM a WHERE a.v = b.v + 60)",
         true},
        {"INSERT INTO a SELECT id + 700, (SELECT COUNT(*) FROM a), 'c' || id FROM b", true},
    };
    std::string script = ".nullvalue NULL\n";
    for (const char* sql : setup) {
        sqltest::Exec(db, rtl::Utf8ToUtf16(sql));
        script += std::string(sql) + ";\n";
    }
    std::vector<std::string> counts;
    for (const TCase& c : cases) {
        const std::uint64_t before = TCVXAO::ResultRowsWritten;
        counts.push_back(std::to_string(sqltest::Exec(db, rtl::Utf8ToUtf16(c.Sql))));
        EXPECT_EQ(TCVXAO::ResultRowsWritten > before, c.Gathered) << c.Sql;
        script += std::string(c.Sql) + ";\nSELECT '#';\nSELECT changes();\n";
    }
    // A prepared statement, run again with other parameters.
    TCVXQuery q;
    q.SetDatabaseName(db);
    q.SetSQL(u"INSERT INTO a SELECT id + :p1, v, s || :p2 FROM b WHERE id > :p3 AND s IS NOT NULL");
    q.Prepare();
    for (int run = 0; run < 3; ++run) {
        const std::string add = std::to_string(2000 + run * 100), tag = "r" + std::to_string(run),
                          from = std::to_string(run * 3);
        sqltest::BindArgs(q, {"p1", "p2", "p3"}, {sqltest::TArg::I(2000 + run * 100), sqltest::TArg::T(tag),
                                                  sqltest::TArg::I(run * 3)});
        const std::uint64_t before = TCVXAO::ResultRowsWritten;
        q.ExecSQL();
        EXPECT_EQ(TCVXAO::ResultRowsWritten, before) << "run " << run;
        counts.push_back(std::to_string(q.RowsAffected()));
        script += "INSERT INTO a SELECT id + " + add + ", v, s || '" + tag + "' FROM b WHERE id > " + from + " AND s IS NOT NULL" +
                  ";\nSELECT '#';\nSELECT changes();\n";
    }
    const char* const reads[] = {"SELECT id, v, s FROM a ORDER BY id", "SELECT k, d, t, n FROM m ORDER BY k",
                                 "SELECT id, x FROM mm ORDER BY id"};
    for (const char* sql : reads) script += "SELECT '#';\n" + std::string(sql) + ";\n";
    std::vector<std::vector<std::string>> theirs;
    sqliteoracle::SqliteAnswers(script, theirs);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(theirs.size(), counts.size() + std::size(reads));
    for (std::size_t i = 0; i < counts.size(); ++i)
        EXPECT_EQ(counts[i], theirs[i].empty() ? "" : theirs[i].front()) << (i < std::size(cases) ? cases[i].Sql : "prepared");
    for (std::size_t k = 0; k < std::size(reads); ++k) {
        std::vector<std::string> want;
        for (const std::string& row : theirs[counts.size() + k]) want.push_back(sqliteoracle::AsWeWriteNumbers(row));
        EXPECT_EQ(sqltest::QueryRows(db, reads[k]), want) << reads[k];
    }
}

// Number arithmetic over the read table's columns goes into a column of
// its own type worked out from the record's bytes; into a column of
// another kind it goes as the expression's value. Both give sqlite3's rows
// (NULLs, COALESCE, ABS, LARGEINT and DOUBLE results, values for SMALLINT
// and LARGEINT columns), INTEGER arithmetic wraps at 32 bits as the
// expression wraps it, and a row whose arithmetic fails (a division by zero)
// or whose computed key is taken (the primary key, a unique value, a second
// NULL of a unique column) or lies past its INTEGER column fails the statement as it fails when the rows are
// gathered first, and leaves no row of it, inside a transaction too.
TEST_P(InsertSelect, ArithmeticColumnsComputedFromTheReadRecordAgreeWithTheExpressions) {
    const std::u16string db = Db->DatabaseName();
    Shared("CREATE TABLE src (id INTEGER, a INTEGER, b INTEGER, big LARGEINT, d DOUBLE, PRIMARY KEY (id))");
    Shared("CREATE TABLE tgt (id INTEGER, x INTEGER, y LARGEINT, z DOUBLE, w SMALLINT, PRIMARY KEY (id))");
    std::string rows = "INSERT INTO src VALUES ";
    std::vector<int> as;
    for (int id = 1; id <= 60; ++id) {
        const int a = id * 37 % 200 - 100, b = id % 9 - 4;
        as.push_back(a);
        rows += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + (id % 7 == 0 ? "NULL" : std::to_string(a)) + ", " +
                (id % 5 == 0 ? "NULL" : std::to_string(b)) + ", " + std::to_string(id * 100000000000LL) + ", " +
                std::to_string(id / 4) + (id % 4 == 1 ? ".25" : id % 4 == 2 ? ".5" : "") + ")";
    }
    Shared(rows);
    struct TCase {
        const char* Sql;
        int Computed;  // columns of each row worked out from the record
    };
    const TCase cases[] = {
        {"INSERT INTO tgt (id, x) SELECT id + 1000, a + b * 3 - 7 FROM src WHERE id <= 30", 2},
        {"INSERT INTO tgt (id, y) SELECT id + 2000, big + a FROM src", 2},
        {"INSERT INTO tgt (id, z, y) SELECT id + 3000, d * 2 + a, -big FROM src WHERE id > 20", 3},
        {"INSERT INTO tgt (id, x) SELECT id + 4000, COALESCE(a, b, 0) * 2 FROM src", 2},
        {"INSERT INTO tgt (id, x, z) SELECT id + 5000, ABS(b) + 1, d * 3 - b FROM src WHERE b IS NOT NULL", 3},
        // A whole number into an INTEGER or LARGEINT column of the other width.
        {"INSERT INTO tgt (id, y, x) SELECT id + 6000, a + 1, big - big + a * 3 FROM src", 3},
        // Into columns of another kind: as values.
        {"INSERT INTO tgt (id, w, z) SELECT id + 7000, a * 2, b FROM src", 1},
    };
    std::vector<std::string> counts;
    for (const TCase& c : cases) {
        const std::uint64_t before = TCVXSQLInsert::ValuesComputedFromRecords;
        const std::int64_t n = sqltest::Exec(db, rtl::Utf8ToUtf16(c.Sql));
        EXPECT_EQ(TCVXSQLInsert::ValuesComputedFromRecords - before, static_cast<std::uint64_t>(n * c.Computed)) << c.Sql;
        counts.push_back(std::to_string(n));
        Script += std::string(c.Sql) + ";\nSELECT '#';\nSELECT changes();\n";
    }
    const char* const read = "SELECT id, x, y, z, w FROM tgt ORDER BY id";
    std::vector<std::string> theirs;
    ExpectSqlitesCounts(read, counts, theirs);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> want;
    for (const std::string& row : theirs) want.push_back(sqliteoracle::AsWeWriteNumbers(row));
    EXPECT_EQ(sqltest::QueryRows(db, read), want);

    // 32-bit wrap, as the expression wraps (sqlite3 does not wrap).
    sqltest::Exec(db, u"INSERT INTO tgt (id, x) SELECT id + 8000, a + 2147483600 FROM src");
    std::vector<std::string> wrapped;
    for (int id = 1; id <= 60; ++id) {
        const auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(as[id - 1]) + 2147483600u);
        wrapped.push_back(std::to_string(id + 8000) + "|" + (id % 7 == 0 ? "NULL" : std::to_string(x)));
    }
    EXPECT_EQ(sqltest::QueryRows(db, "SELECT id, x FROM tgt WHERE id > 8000 ORDER BY id"), wrapped);

    // Failures part way: each as with the rows gathered first (ORDER BY),
    // the table as before it.
    sqltest::Exec(db, u"CREATE TABLE uk (id INTEGER, x INTEGER, z DOUBLE, PRIMARY KEY (id))");
    sqltest::Exec(db, u"CREATE UNIQUE INDEX uk_x ON uk (x)");
    sqltest::Exec(db, u"INSERT INTO uk (id, x) VALUES (1, -5), (2, NULL)");
    const char* const failing[] = {
        "INSERT INTO uk (id, x, z) SELECT id + 100, a / b, a / b FROM src",
        "INSERT INTO uk (id, x) SELECT id * 2 - 30, id FROM src WHERE id > 10",
        "INSERT INTO uk (id, x) SELECT id + 200, (id - 30) * 1000 - 5 FROM src WHERE id >= 20",
        "INSERT INTO uk (id, x) SELECT id + 300, b * 0 + id FROM src WHERE id >= 12",
        "INSERT INTO uk (id, x) SELECT id + 400, big - 300000000000 + id FROM src WHERE id >= 3",
    };
    const char* const readKeys = "SELECT id, x, z FROM uk ORDER BY id";
    const std::vector<std::string> before = sqltest::QueryRows(db, readKeys);
    for (const bool inTransaction : {false, true}) {
        for (const char* sql : failing) {
            SCOPED_TRACE(std::string(sql) + (inTransaction ? " (in a transaction)" : ""));
            if (inTransaction) Db->StartTransaction();
            const std::string asRead = sqltest::ErrorOf([&] { sqltest::Exec(db, rtl::Utf8ToUtf16(sql)); });
            EXPECT_EQ(sqltest::QueryRows(db, readKeys), before);
            const std::string gathered =
                sqltest::ErrorOf([&] { sqltest::Exec(db, rtl::Utf8ToUtf16(std::string(sql) + " ORDER BY id")); });
            if (inTransaction) Db->Commit();
            EXPECT_FALSE(asRead.empty());
            EXPECT_EQ(asRead, gathered);
            EXPECT_EQ(sqltest::QueryRows(db, readKeys), before);
        }
    }
}

// A text column joined with a constant text (s || 'x', s || :p) goes into a
// text column from the read record's bytes. Each statement runs as read and
// with its rows gathered first (ORDER BY: the expression's own way) into a
// table of its own: the rows, the counts and the errors must be the same,
// and sqlite3's where the dialects agree (no NULL in the joined column, as
// NULL || 'x' is 'x' here). A joined text too long for its column, or one
// a unique index already holds, fails the statement part way and leaves
// none of its rows, inside a transaction too.
TEST_P(InsertSelect, TextsJoinedWithAConstantAreWrittenAsTheExpressionJoinsThem) {
    const std::u16string db = Db->DatabaseName();
    Shared("CREATE TABLE src (id INTEGER, s VARCHAR(12), c CHAR(4), PRIMARY KEY (id))");
    for (const char* t : {"tgt", "gathered"}) {
        Shared(std::string("CREATE TABLE ") + t + " (id INTEGER, s VARCHAR(16), PRIMARY KEY (id))");
        Shared(std::string("CREATE UNIQUE INDEX ") + t + "_s ON " + t + " (s)");
        Shared(std::string("INSERT INTO ") + t + " VALUES (1, 'r32zz+dup')");
    }
    std::string rows = "INSERT INTO src VALUES ";
    for (int id = 1; id <= 40; ++id) {
        // Texts of 2 to 12 characters; NULLs among the higher ids only.
        const std::string text = id == 40 ? "r12345678901" : "r" + std::to_string(id) + std::string(id % 3, 'z');
        rows += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + (id > 30 && id % 7 == 0 ? "NULL" : "'" + text + "'") +
                ", 'c" + std::to_string(id % 10) + "')";
    }
    Shared(rows);

    struct TCase {
        std::string Select;  // after "INSERT INTO <table> (id, s) "
        std::vector<sqltest::TArg> Args;  // :p1, ... (a prepared statement), none for a literal one
        bool Joined;                      // rows are joined from the record's bytes
        bool Sqlite;                      // sqlite3 gives the same rows
        bool Fails;
    };
    using sqltest::TArg;
    const std::vector<TCase> cases = {
        {"SELECT id + 100, s || '+a' FROM src WHERE id <= 20", {}, true, true, false},
        {"SELECT id + 200, s || :p1 FROM src WHERE id BETWEEN :p2 AND :p3", {TArg::T("-p"), TArg::I(5), TArg::I(25)}, true,
         true, false},
        // An empty text is NULL, which joins as nothing: the expression's way.
        {"SELECT id + 300, s || :p1 FROM src WHERE id BETWEEN :p2 AND :p3", {TArg::T(""), TArg::I(1), TArg::I(9)}, false,
         true, false},
        {"SELECT id + 400, s || '' FROM src WHERE id > 30", {}, false, false, false},
        {"SELECT id + 500, s || 'abc' FROM src WHERE id <= 39", {}, true, false, false},  // NULLs; the longest fits
        {"SELECT id + 600, s || c FROM src WHERE id <= 12", {}, false, true, false},      // not a constant
        {"SELECT id + 700, s || 'abcde' FROM src", {}, true, false, true},                // the last is too long
        {"SELECT id + 800, s || '+dup' FROM src WHERE id BETWEEN 30 AND 36", {}, true, false, true},  // r32zz+dup is taken
        // A character past ASCII in a wide parameter: its single-byte form.
        {"SELECT id + 900, s || :p1 FROM src WHERE id <= :p2", {TArg::T("+\xC3\xA9"), TArg::I(8)}, true, false, false},
    };
    std::vector<std::unique_ptr<TCVXQuery>> kept;
    std::vector<std::string> counts;
    for (const bool inTransaction : {false, true}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Select + (inTransaction ? " (in a transaction)" : ""));
            std::int64_t n[2] = {-1, -1};
            std::string error[2];
            for (const bool gathered : {false, true}) {
                std::string sql = std::string("INSERT INTO ") + (gathered ? "gathered" : "tgt") + " (id, s) " + c.Select;
                if (gathered) sql += " ORDER BY id";
                const std::uint64_t before = TCVXSQLInsert::TextsJoinedFromRecords;
                if (inTransaction) Db->StartTransaction();
                error[gathered] = sqltest::ErrorOf([&] {
                    if (c.Args.empty()) {
                        n[gathered] = sqltest::Exec(db, rtl::Utf8ToUtf16(sql));
                        return;
                    }
                    TCVXQuery& q = sqltest::PrepareKept(kept, db, sql);
                    std::vector<std::string> names;
                    for (std::size_t i = 0; i < c.Args.size(); ++i) names.push_back("p" + std::to_string(i + 1));
                    sqltest::BindArgs(q, names, c.Args);
                    q.ExecSQL();
                    n[gathered] = q.RowsAffected();
                });
                if (inTransaction) Db->Commit();
                if (gathered) EXPECT_EQ(TCVXSQLInsert::TextsJoinedFromRecords, before);
                else if (c.Joined)
                    EXPECT_GT(TCVXSQLInsert::TextsJoinedFromRecords, before);
                else
                    EXPECT_EQ(TCVXSQLInsert::TextsJoinedFromRecords, before);
            }
            EXPECT_EQ(error[0], error[1]);
            EXPECT_EQ(!error[0].empty(), c.Fails) << error[0];
            if (!c.Fails) EXPECT_EQ(n[0], n[1]);
            if (!inTransaction && c.Sqlite) {
                std::string theirs = "INSERT INTO tgt (id, s) " + c.Select;
                for (std::size_t i = 0; i < c.Args.size(); ++i)
                    for (std::size_t at; (at = theirs.find(":p" + std::to_string(i + 1))) != std::string::npos;)
                        theirs.replace(at, 3, c.Args[i].Literal());
                Script += theirs + ";\nSELECT '#';\nSELECT changes();\n";
                counts.push_back(std::to_string(n[0]));
            }
        }
        // The same rows both ways.
        EXPECT_EQ(sqltest::QueryRows(db, "SELECT id, s FROM tgt ORDER BY id"),
                  sqltest::QueryRows(db, "SELECT id, s FROM gathered ORDER BY id"));
        if (inTransaction) break;
        const char* const read = "SELECT id, s FROM tgt WHERE id < 400 OR id BETWEEN 600 AND 699 ORDER BY id";
        std::vector<std::string> theirs;
        ExpectSqlitesCounts(read, counts, theirs);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(sqltest::QueryRows(db, read), theirs);
        // The second round, in transactions, starts from the first row again.
        sqltest::Exec(db, u"DELETE FROM tgt WHERE id > 1");
        sqltest::Exec(db, u"DELETE FROM gathered WHERE id > 1");
    }
}

// Statements of many rows, some failing part way (a key already taken,
// inside a transaction and outside), a transaction rolled back, and a table
// reading itself: the rows and counts are sqlite3's, the record pages'
// counts add up to the table's records, and so they are once the file is
// closed, checked and opened again.
TEST_P(InsertSelect, RecordCountsHoldThroughFailuresRollbacksAndAReopening) {
    const std::u16string db = Db->DatabaseName();
    Shared("CREATE TABLE a (id INTEGER, k INTEGER, s VARCHAR(20), PRIMARY KEY (id))");
    Shared("CREATE INDEX a_k ON a (k)");
    Shared("CREATE UNIQUE INDEX a_s ON a (s)");
    std::string rows = "INSERT INTO a VALUES ";
    for (int id = 1; id <= 400; ++id)
        rows += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id * 37 % 50) + ", 'v" +
                std::to_string(id) + "')";
    Shared(rows);
    const auto fails = [&](const std::string& Sql) {
        EXPECT_FALSE(sqltest::ErrorOf([&] { sqltest::Exec(db, rtl::Utf8ToUtf16(Sql)); }).empty()) << Sql;
    };
    // Copies, a table reading itself among them (it sees none of its new rows).
    Shared("INSERT INTO a SELECT id + 1000, k, s || '+1' FROM a WHERE id <= 300");
    Shared("INSERT INTO a SELECT id + 2000, k + 1, s || '+2' FROM a");
    // Row 201's text (v2) or key (2001) is taken: none of the statement's rows stay.
    fails("INSERT INTO a SELECT id + 5000, k, 'v' || (id * 2 - 400) FROM a WHERE id <= 300");
    fails("INSERT INTO a SELECT id + 1800, k, s || '+8' FROM a WHERE id <= 300");
    Db->StartTransaction();
    Shared("INSERT INTO a SELECT id + 4000, k, s || '+3' FROM a WHERE id BETWEEN 100 AND 399");
    fails("INSERT INTO a SELECT id + 6000, k, 'v' || (id * 2 - 400) FROM a WHERE id <= 300");
    Db->Commit(true);
    // (A MEMORY table keeps its rows whatever the transaction does.)
    if (GetParam()) {
        Db->StartTransaction();
        sqltest::Exec(db, u"INSERT INTO a SELECT id + 7000, k, s || '+7' FROM a WHERE id < 2000");
        Db->Rollback();
    }
    const char* const read = "SELECT COUNT(*), SUM(id), SUM(k), MIN(s), MAX(s) FROM a";
    Script += "SELECT '#';\n" + std::string(read) + ";\n";
    std::vector<std::vector<std::string>> theirs;
    sqliteoracle::SqliteAnswers(Script, theirs);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(sqltest::QueryRows(db, read), theirs.back());
    if (!GetParam()) return;
    const auto validate = [&] {
        TCVXTable table;
        table.SetDatabaseName(db);
        table.SetTableName(u"a");
        table.Open();
        auto* cursor = dynamic_cast<TCVXLocalCursor*>(table.Handle());
        auto* disk = cursor ? dynamic_cast<TCVXDiskTableData*>(cursor->TableData) : nullptr;
        ASSERT_NE(disk, nullptr);
        EXPECT_NO_THROW(disk->DiskRecordManager()->ValidateRecordPageIndex(0));
    };
    validate();
    Db->Close();
    const TCVXDiskCheckReport report = CheckDatabaseFile(SystemFileSystem(), Dir.Path() / "notes.cvx");
    EXPECT_TRUE(report.Clean()) << (report.Errors.empty() ? "" : report.Errors.front());
    Db->Open();
    EXPECT_EQ(sqltest::QueryRows(db, read), theirs.back());
    validate();
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, InsertSelect, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace dbengine
