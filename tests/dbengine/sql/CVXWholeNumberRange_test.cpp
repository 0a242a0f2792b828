// Whole numbers outside an integer column's range: every way a value goes
// into such a column (INSERT VALUES, INSERT ... SELECT, UPDATE SET with a
// constant, with arithmetic on the column, with a 64-bit parameter, and a
// dataset field's assignment) refuses it with 30051 and changes nothing,
// on MEMORY and on a disk file; values at the ends of the range are stored
// as sqlite3 stores them, and comparisons with constants beyond the range
// keep sqlite3's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dbengine/components/CVXTable.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine::sqliteoracle {
namespace {

struct TKind {
    const char* Name;
    std::int64_t Lowest, Highest;
};

// Every integer column kind narrower than 64 bits, with its range.
const TKind Kinds[] = {
    {"SHORTINT", -128, 127},
    {"SMALLINT", -32768, 32767},
    {"INTEGER", INT32_MIN, INT32_MAX},
    {"BYTE", 0, 255},
    {"WORD", 0, 65535},
    {"CARDINAL", 0, 4294967295LL},
    {"AUTOINC", INT32_MIN, INT32_MAX},
    {"AUTOINCSHORTINT", -128, 127},
    {"AUTOINCSMALLINT", -32768, 32767},
    {"AUTOINCBYTE", 0, 255},
    {"AUTOINCWORD", 0, 65535},
    {"AUTOINCCARDINAL", 0, 4294967295LL},
};

std::string N(std::int64_t v) { return std::to_string(v); }

class WholeNumberRange : public TMemoryAndDisk {
protected:
    // A refused UPDATE is retried as a locked row would be: without waits.
    WholeNumberRange() : TMemoryAndDisk(u"wholenumbers", "wholenumberrange") { SetUpdateSleeper(&FNoWait); }
    ~WholeNumberRange() override { SetUpdateSleeper(nullptr); }
    sqltest::TNoWaitSleeper FNoWait;

    // t (k, v Kind) with a unique index on v, holding v = the two ends of
    // the range and a middle value; w (k, v LARGEINT) a source of values.
    void Fill(const TKind& Kind) {
        Both("CREATE TABLE t (k INTEGER, v " + std::string(Kind.Name) + ")");
        Both("CREATE UNIQUE INDEX t_v ON t (v)");
        Both("CREATE TABLE w (k INTEGER, v LARGEINT)");
        Both("INSERT INTO t (k, v) VALUES (1, " + N(Kind.Lowest) + "), (2, " + N(Kind.Highest) + "), (3, " +
             N(Kind.Lowest / 2 + Kind.Highest / 2) + ")");
        Both("INSERT INTO w (k, v) VALUES (1, " + N(Kind.Lowest) + "), (2, " + N(Kind.Highest) + ")");
        Commit();
    }
    void Drop() {
        for (const char16_t* db : {u"MEMORY", FName}) {
            Exec("DROP TABLE t", db);
            Exec("DROP TABLE w", db);
        }
        FShared = {};
    }
    std::vector<std::string> Stored(const char16_t* Database) { return OurRows("SELECT k, v FROM t ORDER BY k", Database); }
};

// The ends of each range are stored and read back as sqlite3 has them; a
// value one beyond either end, 2^40 or -2^40, as a number, a text or a float
// that truncates beyond the end, is refused by every kind of statement with
// the conversion error, and the table keeps its rows.
TEST_F(WholeNumberRange, ValuesBeyondAnIntegerColumnAreRefusedAndChangeNothing) {
    for (const TKind& kind : Kinds) {
        SCOPED_TRACE(kind.Name);
        Fill(kind);
        const std::vector<std::string> before = Stored(u"MEMORY");
        ExpectSqlitesRowsOnBoth(FShared.Script, {{"SELECT k, v FROM t ORDER BY k", ""}}, FName,
                                [](const TOracleQuery&) { return false; });
        const std::int64_t beyond[] = {kind.Lowest - 1, kind.Highest + 1, 1099511627776LL, -1099511627776LL};
        for (const char16_t* db : {u"MEMORY", FName}) {
            for (std::int64_t v : beyond) {
                const std::string text = "'" + N(v) + "'";
                const std::string fraction = N(v) + ".5";
                const std::vector<std::string> statements = {
                    "INSERT INTO t (k, v) VALUES (9, " + N(v) + ")",
                    "INSERT INTO t (k, v) VALUES (9, " + text + ")",
                    "INSERT INTO t (k, v) VALUES (9, " + fraction + ")",
                    "INSERT INTO t (k, v) VALUES (8, 5), (9, " + N(v) + ")",
                    "UPDATE t SET v = " + N(v) + " WHERE k = 3",
                    "UPDATE t SET v = " + fraction + " WHERE k = 3",
                    "UPDATE t SET v = " + text + " WHERE k = 3",
                };
                for (const std::string& sql : statements) {
                    const std::string error = sqltest::ErrorOf([&] { Exec(sql, db); });
                    EXPECT_NE(error.find("30051"), std::string::npos) << sql << ": " << error;
                    EXPECT_EQ(Stored(db), before) << sql;
                }
            }
            // Arithmetic on the column past either end, and values read from
            // a wider column.
            const std::vector<std::string> derived = {
                "UPDATE t SET v = v + 4294967296 - 4294967295 WHERE k = 2",
                "UPDATE t SET v = v - 4294967296 + 4294967295 WHERE k = 1",
                "UPDATE t SET v = v * 4294967296",
                "INSERT INTO t (k, v) SELECT k + 10, v + 1 FROM w",
                "INSERT INTO t (k, v) SELECT k + 10, v - 1 FROM w",
            };
            for (const std::string& sql : derived) {
                const std::string error = sqltest::ErrorOf([&] { Exec(sql, db); });
                EXPECT_NE(error.find("30051"), std::string::npos) << sql << ": " << error;
                EXPECT_EQ(Stored(db), before) << sql;
            }
            // A parameter bound as a 64-bit number.
            for (std::int64_t v : beyond) {
                const std::string error = sqltest::ErrorOf([&] {
                    TCVXQuery q;
                    q.SetDatabaseName(db);
                    q.SetSQL(u"UPDATE t SET v = :v WHERE k = 3");
                    q.ParamByName(u"v").SetAsLargeInt(v);
                    q.ExecSQL();
                });
                EXPECT_NE(error.find("30051"), std::string::npos) << v << ": " << error;
                EXPECT_EQ(Stored(db), before) << v;
                // INSERT VALUES of a parameter bound as a 64-bit number, and
                // (where it fits) as a 32-bit one.
                for (const bool narrow : {false, true}) {
                    if (narrow && (v < INT32_MIN || v > INT32_MAX)) continue;
                    const std::string inserted = sqltest::ErrorOf([&] {
                        TCVXQuery q;
                        q.SetDatabaseName(db);
                        q.SetSQL(u"INSERT INTO t (k, v) VALUES (9, :v)");
                        if (narrow)
                            q.ParamByName(u"v").SetAsInteger(static_cast<std::int32_t>(v));
                        else
                            q.ParamByName(u"v").SetAsLargeInt(v);
                        q.ExecSQL();
                    });
                    EXPECT_NE(inserted.find("30051"), std::string::npos) << v << ": " << inserted;
                    EXPECT_EQ(Stored(db), before) << v;
                }
            }
        }
        Drop();
    }
}

// In-range values from every source still arrive unchanged: a float
// truncates toward zero, a text and a parameter give their number.
TEST_F(WholeNumberRange, ValuesAtTheEndsArriveFromEverySource) {
    for (const TKind& kind : Kinds) {
        SCOPED_TRACE(kind.Name);
        Fill(kind);
        for (const char16_t* db : {u"MEMORY", FName}) {
            Exec("DELETE FROM t", db);
            Exec("INSERT INTO t (k, v) SELECT k, v FROM w", db);
            Exec("UPDATE t SET v = v - 1 WHERE k = 2", db);
            Exec("UPDATE t SET v = v + 1 WHERE k = 2", db);
            // A text is read as a 32-bit number (for CARDINAL too).
            const std::int64_t third = std::min<std::int64_t>(kind.Highest - 1, INT32_MAX);
            Exec("INSERT INTO t (k, v) VALUES (3, '" + N(third) + "')", db);
            Exec("INSERT INTO t (k, v) VALUES (4, " + N(kind.Lowest + 1) + ".75)", db);
            Exec("DELETE FROM t WHERE k = 1", db);
            TCVXQuery q;
            q.SetDatabaseName(db);
            q.SetSQL(u"INSERT INTO t (k, v) VALUES (1, :v)");
            q.ParamByName(u"v").SetAsLargeInt(kind.Lowest);
            q.ExecSQL();
            EXPECT_EQ(Stored(db), (std::vector<std::string>{"1|" + N(kind.Lowest), "2|" + N(kind.Highest),
                                                             "3|" + N(third), "4|" + N(kind.Lowest + 1)}));
        }
        Drop();
    }
}

// A column compared with a constant beyond its range answers as sqlite3
// does, through the unique index, without it, and in a keyed DELETE that
// must then find nothing.
TEST_F(WholeNumberRange, ComparisonsWithConstantsBeyondTheRangeKeepTheirAnswers) {
    for (const TKind& kind : {Kinds[0], Kinds[2], Kinds[5]}) {
        SCOPED_TRACE(kind.Name);
        Fill(kind);
        std::vector<TOracleQuery> queries;
        for (const std::int64_t c : std::vector<std::int64_t>{kind.Lowest - 1, kind.Highest + 1, 1099511627776LL,
                                                             -1099511627776LL, kind.Highest + 65536,
                                                             kind.Lowest - 4294967296LL}) {
            for (const char* op : {"=", "<", "<=", ">", ">=", "<>"}) {
                queries.push_back({"SELECT k FROM t WHERE v " + std::string(op) + " " + N(c), ""});
                queries.push_back({"SELECT k FROM t WHERE v + 0 " + std::string(op) + " " + N(c), ""});
            }
            queries.push_back({"SELECT k FROM t WHERE v IN (" + N(c) + ", " + N(kind.Highest) + ")", ""});
            queries.push_back({"SELECT k FROM t WHERE v BETWEEN " + N(kind.Lowest) + " AND " + N(c), ""});
        }
        ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName, [](const TOracleQuery&) { return true; });
        const std::vector<std::string> before = Stored(u"MEMORY");
        for (const char16_t* db : {u"MEMORY", FName}) {
            for (const std::int64_t c : std::vector<std::int64_t>{kind.Highest + 1, 1099511627776LL, kind.Lowest - 1}) {
                EXPECT_EQ(Exec("DELETE FROM t WHERE v = " + N(c), db), 0) << c;
                EXPECT_EQ(Exec("UPDATE t SET k = 7 WHERE v = " + N(c), db), 0) << c;
            }
            EXPECT_EQ(Stored(db), before);
        }
        Drop();
    }
}

// A dataset field's assignment refuses a number its column cannot hold
// (the field's own range check where its field kind has one, the
// conversion error for CARDINAL, a 64-bit field) and leaves the record.
TEST_F(WholeNumberRange, DatasetFieldAssignmentRefusesNumbersBeyondTheColumn) {
    for (const TKind& kind : {Kinds[1], Kinds[2], Kinds[4], Kinds[5]}) {
        SCOPED_TRACE(kind.Name);
        Fill(kind);
        for (const char16_t* db : {u"MEMORY", FName}) {
            TCVXTable t;
            t.SetDatabaseName(db);
            t.SetTableName(u"t");
            t.Open();
            t.First();
            for (const std::int64_t v : std::vector<std::int64_t>{kind.Highest + 1, kind.Lowest - 1, 1099511627776LL}) {
                t.Edit();
                const std::string error = sqltest::ErrorOf([&] { t.FieldByName(u"v").SetAsLargeInt(v); });
                EXPECT_FALSE(error.empty()) << v;
                t.Cancel();
            }
            t.Close();
            EXPECT_EQ(Stored(db)[0], "1|" + N(kind.Lowest));
        }
        Drop();
    }
}

}  // namespace
}  // namespace dbengine::sqliteoracle
