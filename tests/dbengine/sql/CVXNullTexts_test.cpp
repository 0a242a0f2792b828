// NULL and empty texts on a MEMORY table and on a table of a disk file. An
// empty text is the NULL value: however it is written (a literal in INSERT
// or UPDATE, a parameter, a field of the table component) the field is
// stored NULL. A column compared with a text constant (or an empty one) is
// compared without three-valued logic: NULL sorts below every text and
// equals NULL, so NULL <> 'a' and NULL < 'a' hold, and column = '' is the
// column's IS NULL test; IN and BETWEEN give NULL for a NULL (which NOT
// keeps), LIKE matches it as the empty text, and two columns compared with
// each other never match on a NULL. Both stores give the same
// rows, which are the known answers of a small table and, for generated
// conditions over texts with NULLs and empties (with and without an index on
// the columns), sqlite3's rows for the condition rewritten to this meaning.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/components/CVXQuery.h"
#include "dbengine/components/CVXTable.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

class NullTexts : public TMemoryAndDisk {
protected:
    NullTexts() : TMemoryAndDisk(u"notes", "nulltexts") {}

    // Sql run on MEMORY and on the disk file (an INSERT there within the
    // transaction Commit ends); sqlite3 is given Theirs.
    void Rewritten(const std::string& Sql, const std::string& Theirs) {
        Exec(Sql);
        FShared.Script += Theirs + ";\n";
        if (Sql.rfind("INSERT", 0) == 0 && !FDisk.InTransaction()) FDisk.StartTransaction();
        Exec(Sql, FName);
    }
    // The rows of Sql on each store, sorted, against Expected (sorted too
    // unless Sql orders them).
    void ExpectOnBoth(const std::string& Sql, std::vector<std::string> Expected) {
        for (const char16_t* db : {u"MEMORY", FName}) {
            std::vector<std::string> rows;
            EXPECT_NO_THROW(rows = OurRows(Sql, db)) << Sql;
            if (Sql.find("ORDER BY") == std::string::npos) {
                std::sort(rows.begin(), rows.end());
                std::sort(Expected.begin(), Expected.end());
            }
            EXPECT_EQ(rows, Expected) << Sql << " on " << rtl::U8(db);
        }
    }
};

TEST_F(NullTexts, ComparisonsWithTextConstantsSortNullBelowEveryText) {
    Both("CREATE TABLE a (id INTEGER, k INTEGER, s VARCHAR(10), v INTEGER)");
    Both("CREATE TABLE b (id INTEGER, s VARCHAR(10))");
    Both("INSERT INTO a VALUES (1, 1, 's0', 1)");
    Both("INSERT INTO a VALUES (2, 2, NULL, 2)");
    Both("INSERT INTO a VALUES (3, 3, 's1', NULL)");
    Both("INSERT INTO a VALUES (4, 4, NULL, NULL)");
    Rewritten("INSERT INTO a VALUES (5, 5, '', 5)", "INSERT INTO a VALUES (5, 5, NULL, 5)");
    Both("INSERT INTO b VALUES (1, 's0'), (2, NULL), (3, '')");
    Commit();
    const std::vector<std::string> all = {"1", "2", "3", "4", "5"};
    const struct {
        const char* Sql;
        std::vector<std::string> Rows;
    } cases[] = {
        {"SELECT COUNT(*) FROM a WHERE s <> 's0'", {"4"}},
        {"SELECT id FROM a WHERE a.s <> 's0'", {"2", "3", "4", "5"}},
        {"SELECT id FROM a WHERE 's0' <> s", {"2", "3", "4", "5"}},
        {"SELECT id FROM a WHERE NOT (s = 's0')", {"2", "3", "4", "5"}},
        {"SELECT id FROM a WHERE s <> 's0' AND k > 0", {"2", "3", "4", "5"}},
        {"SELECT id FROM a WHERE s <> 's0' OR k > 100", {"2", "3", "4", "5"}},
        {"SELECT id FROM a WHERE s < 's1'", {"1", "2", "4", "5"}},
        {"SELECT id FROM a WHERE 's1' > s", {"1", "2", "4", "5"}},
        {"SELECT id FROM a WHERE s <= 's0'", {"1", "2", "4", "5"}},
        {"SELECT id FROM a WHERE s >= 's1'", {"3"}},
        {"SELECT id FROM a WHERE s > 'a'", {"1", "3"}},
        {"SELECT id FROM a WHERE UPPER(s) <> 'S0'", {"2", "3", "4", "5"}},
        // The empty constant is NULL: = and <> test for NULL, and NULL is
        // below every text and equal to NULL.
        {"SELECT id FROM a WHERE s IS NULL", {"2", "4", "5"}},
        {"SELECT id FROM a WHERE s = ''", {"2", "4", "5"}},
        {"SELECT id FROM a WHERE '' = s", {"2", "4", "5"}},
        {"SELECT id FROM a WHERE s <> ''", {"1", "3"}},
        {"SELECT id FROM a WHERE s > ''", {"1", "3"}},
        {"SELECT id FROM a WHERE s >= ''", all},
        {"SELECT id FROM a WHERE s < ''", {}},
        {"SELECT id FROM a WHERE s <= ''", {"2", "4", "5"}},
        // So is a NULL constant, also for a whole-number column.
        {"SELECT id FROM a WHERE s = NULL", {"2", "4", "5"}},
        {"SELECT id FROM a WHERE s > NULL", {"1", "3"}},
        {"SELECT id FROM a WHERE v = NULL", {"3", "4"}},
        {"SELECT id FROM a WHERE v <> NULL", {"1", "2", "5"}},
        {"SELECT id FROM a WHERE v < NULL", {}},
        // LIKE matches a NULL as the empty text; IN and BETWEEN give NULL,
        // which NOT keeps.
        {"SELECT id FROM a WHERE s NOT LIKE 's0'", {"2", "3", "4", "5"}},
        {"SELECT id FROM a WHERE s LIKE 's%'", {"1", "3"}},
        {"SELECT id FROM a WHERE s NOT LIKE 's%'", {"2", "4", "5"}},
        {"SELECT id FROM a WHERE s LIKE '%'", all},
        {"SELECT id FROM a WHERE s IN ('s0', '')", {"1"}},
        {"SELECT id FROM a WHERE s NOT IN ('s0', '')", {"3"}},
        {"SELECT id FROM a WHERE s BETWEEN 'a' AND 's0'", {"1"}},
        {"SELECT id FROM a WHERE s NOT BETWEEN 'a' AND 's0'", {"3"}},
        {"SELECT id FROM a WHERE s LIKE ''", {}},
        {"SELECT id FROM a WHERE s NOT LIKE ''", {}},
        {"SELECT id FROM a WHERE s NOT IN ('')", {"1", "3"}},
        {"SELECT id FROM a WHERE s NOT BETWEEN '' AND 's0'", {}},
        {"SELECT id FROM a WHERE s NOT BETWEEN 'a' AND ''", {}},
        // Stored as NULL: read back, ordered, grouped and aggregated as NULL.
        {"SELECT id, s FROM a", {"1|s0", "2|NULL", "3|s1", "4|NULL", "5|NULL"}},
        {"SELECT id FROM a ORDER BY s, id", {"2", "4", "5", "1", "3"}},
        {"SELECT id FROM a ORDER BY s DESC, id", {"3", "1", "2", "4", "5"}},
        {"SELECT DISTINCT s FROM a ORDER BY s", {"NULL", "s0", "s1"}},
        {"SELECT s, COUNT(*) FROM a GROUP BY s", {"NULL|3", "s0|1", "s1|1"}},
        {"SELECT MIN(s), MAX(s), COUNT(s) FROM a", {"s0|s1|2"}},
        // Two columns compared never match on a NULL.
        {"SELECT a.id, b.id FROM a JOIN b ON b.s = a.s", {"1|1"}},
        {"SELECT a.id, b.id FROM a, b WHERE a.s = b.s", {"1|1"}},
        {"SELECT a.id, b.id FROM a LEFT JOIN b ON b.s = a.s", {"1|1", "2|NULL", "3|NULL", "4|NULL", "5|NULL"}},
        // Whole numbers are compared with three-valued logic.
        {"SELECT COUNT(*) FROM a WHERE v <> 1", {"2"}},
    };
    for (const auto& c : cases) ExpectOnBoth(c.Sql, c.Rows);
    Both("CREATE INDEX a_s ON a (s)");
    for (const auto& c : cases) ExpectOnBoth(c.Sql, c.Rows);
}

// A prepared comparison with a text parameter follows the value of each
// run: an empty text makes = the IS NULL test and <> the IS NOT NULL test,
// and another text afterwards compares again.
TEST_F(NullTexts, APreparedComparisonFollowsItsParameter) {
    Both("CREATE TABLE a (id INTEGER, s VARCHAR(10))");
    Both("INSERT INTO a VALUES (1, 's0'), (2, NULL), (3, 's1'), (4, '')");
    Commit();
    const struct {
        const char16_t* Value;
        std::vector<std::string> Equal, NotEqual, Below;
    } runs[] = {
        {u"", {"2", "4"}, {"1", "3"}, {}},
        {u"s0", {"1"}, {"2", "3", "4"}, {"2", "4"}},
        {u"", {"2", "4"}, {"1", "3"}, {}},
        {u"s1", {"3"}, {"1", "2", "4"}, {"1", "2", "4"}},
    };
    for (const char16_t* db : {u"MEMORY", FName}) {
        TCVXQuery equal, notEqual, below;
        for (auto [q, sql] : {std::pair{&equal, u"SELECT id FROM a WHERE s = :p"},
                              std::pair{&notEqual, u"SELECT id FROM a WHERE s <> :p"},
                              std::pair{&below, u"SELECT id FROM a WHERE s < :p"}}) {
            q->SetDatabaseName(db);
            q->SetSQL(sql);
            q->Prepare();
        }
        for (const auto& run : runs) {
            const auto rows = [&run](TCVXQuery& q) {
                q.ParamByName(u"p").SetValue(data::TVariant(rtl::String(run.Value)));
                q.Open();
                std::vector<std::string> r = RowsOf(q);
                q.Close();
                std::sort(r.begin(), r.end());
                return r;
            };
            const std::string what = " with '" + rtl::U8(run.Value) + "' on " + rtl::U8(db);
            EXPECT_EQ(rows(equal), run.Equal) << "=" << what;
            EXPECT_EQ(rows(notEqual), run.NotEqual) << "<>" << what;
            EXPECT_EQ(rows(below), run.Below) << "<" << what;
        }
    }
}

// Every way of writing an empty text into a text field stores NULL, on
// both stores: the row is found by IS NULL and read back as NULL.
TEST_F(NullTexts, AnEmptyTextIsStoredAsNullHoweverWritten) {
    Both("CREATE TABLE e (id INTEGER, s VARCHAR(8), w WIDESTRING(8), c CHAR(4))");
    for (const char16_t* db : {u"MEMORY", FName}) {
        Exec("INSERT INTO e VALUES (1, '', '', '')", db);
        Exec("INSERT INTO e VALUES (2, 'x', 'x', 'x'), (3, '', '', '')", db);
        Exec("INSERT INTO e VALUES (4, 'x', 'x', 'x')", db);
        Exec("UPDATE e SET s = '', w = '', c = '' WHERE id = 4", db);
        TCVXQuery insert;
        insert.SetDatabaseName(db);
        insert.SetSQL(u"INSERT INTO e VALUES (:i, :s, :s, :s)");
        insert.Prepare();
        for (int id : {5, 6}) {
            insert.ParamByName(u"i").SetValue(data::TVariant(id));
            insert.ParamByName(u"s").SetValue(data::TVariant(rtl::String(u"")));
            insert.ExecSQL();
        }
        Exec("INSERT INTO e VALUES (7, 'x', 'x', 'x')", db);
        TCVXQuery update;
        update.SetDatabaseName(db);
        update.SetSQL(u"UPDATE e SET s = :s, w = :s, c = :s WHERE id = 7");
        update.ParamByName(u"s").SetValue(data::TVariant(rtl::String(u"")));
        update.ExecSQL();
        TCVXTable t;
        t.SetDatabaseName(db);
        t.SetTableName(u"e");
        t.Open();
        const auto setTexts = [&t](const char16_t* Text) {
            for (const char16_t* f : {u"s", u"w", u"c"}) t.FieldByName(f).SetAsString(Text);
        };
        t.Append();
        t.FieldByName(u"id").SetAsInteger(8);
        setTexts(u"");
        t.Post();
        t.Append();
        t.FieldByName(u"id").SetAsInteger(9);
        setTexts(u"x");
        t.Post();
        t.Edit();
        setTexts(u"");
        t.Post();
        for (t.First(); !t.Eof(); t.Next())
            if (t.FieldByName(u"id").AsInteger() != 2)
                for (const char16_t* f : {u"s", u"w", u"c"})
                    EXPECT_TRUE(t.FieldByName(f).IsNull())
                        << rtl::U8(f) << " of row " << t.FieldByName(u"id").AsInteger();
        t.Close();
    }
    Commit();
    const std::vector<std::string> empties = {"1", "3", "4", "5", "6", "7", "8", "9"};
    ExpectOnBoth("SELECT id FROM e WHERE s IS NULL AND w IS NULL AND c IS NULL", empties);
    ExpectOnBoth("SELECT id FROM e WHERE s = '' AND w = '' AND c = ''", empties);
    ExpectOnBoth("SELECT id FROM e WHERE s <> '' OR w <> '' OR c <> ''", {"2"});
    ExpectOnBoth("SELECT COUNT(s), COUNT(w), COUNT(c), COUNT(*) FROM e", {"1|1|1|9"});
}

// A text condition of this dialect for sqlite3: the engine's text (Ours)
// and one that gives its answer there (Theirs).
struct TCondition {
    std::string Ours, Theirs;
};

// Random conditions over the text columns s (VARCHAR), w (WIDESTRING) and c
// (CHAR) of a table: comparisons with text constants (empty ones too) on
// either side, LIKE, IN and BETWEEN (negated), IS NULL, column against
// column, joined by AND, OR and NOT.
class TTextConditions {
public:
    explicit TTextConditions(unsigned Seed) : FRandom(Seed) {}

    // Columns named with Prefix (such as "t.").
    TCondition Next(const std::string& Prefix = "") {
        FPrefix = Prefix;
        TCondition c = Atom();
        for (unsigned n = FRandom() % 3; n > 0; --n) {
            const TCondition d = Atom();
            const char* op = FRandom() % 2 ? " AND " : " OR ";
            c = {"(" + c.Ours + op + d.Ours + ")", "(" + c.Theirs + op + d.Theirs + ")"};
        }
        if (FRandom() % 5 == 0) c = {"NOT " + c.Ours, "NOT " + c.Theirs};
        return c;
    }
    // A text of one to three letters a-c.
    std::string Text() {
        std::string t(1 + FRandom() % 3, 'a');
        for (char& ch : t) ch = static_cast<char>('a' + FRandom() % 3);
        return t;
    }

private:
    std::string Column() {
        static const char* const columns[] = {"s", "w", "c"};
        return FPrefix + columns[FRandom() % 3];
    }
    std::string Quoted(const std::string& Text) { return "'" + Text + "'"; }

    TCondition Atom() {
        static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
        const std::string col = Column(), op = ops[FRandom() % 6];
        switch (FRandom() % 8) {
            case 0:
            case 1: {
                // Not three-valued: NULL is below every text.
                const std::string k = Quoted(Text());
                const bool left = FRandom() % 2;
                const bool nullHolds = left ? (op == "<>" || op == ">" || op == ">=")
                                            : (op == "<>" || op == "<" || op == "<=");
                const std::string cmp = left ? k + " " + op + " " + col : col + " " + op + " " + k;
                return {cmp, "COALESCE(" + cmp + ", " + (nullHolds ? "1" : "0") + ")"};
            }
            case 2: {
                // The empty constant is NULL: only a NULL equals it, and it is below every text.
                const bool left = FRandom() % 2;
                const std::string cmp = left ? "'' " + op + " " + col : col + " " + op + " ''";
                const std::string low = col + " IS NULL", high = col + " IS NOT NULL";
                std::string theirs;
                if (op == "=") theirs = low;
                else if (op == "<>") theirs = high;
                else if (op == "<=" || op == ">=") theirs = (op == "<=") == left ? "1" : low;
                else theirs = (op == "<") == left ? high : "0";
                return {cmp, "(" + theirs + ")"};
            }
            case 3: {
                // A NULL value is matched as the empty text; an empty pattern is NULL.
                static const char* const patterns[] = {"a%", "ab%", "%b", "_", "%", "a_", "%a%", "_b%", ""};
                const std::string p = Quoted(patterns[FRandom() % 9]);
                const std::string no = FRandom() % 2 ? " NOT" : "";
                const std::string theirs = "COALESCE(" + col + ", '')" + no + " LIKE " + (p == "''" ? "NULL" : p);
                return {col + no + " LIKE " + p, theirs};
            }
            case 4: {
                // An empty item is NULL, which never matches; sqlite3's rows
                // hold no empty text, so there the item matches nothing too.
                std::string items;
                for (unsigned n = 1 + FRandom() % 3; n > 0; --n)
                    items += (items.empty() ? "" : ", ") + Quoted(FRandom() % 4 == 0 ? "" : Text());
                const std::string in = col + (FRandom() % 2 ? " NOT" : "") + " IN (" + items + ")";
                return {in, in};
            }
            case 5: {
                std::string lo = Text(), hi = Text();
                if (hi < lo && FRandom() % 4) std::swap(lo, hi);
                // An empty bound is NULL, which makes the whole test NULL.
                const unsigned empty = FRandom() % 4;
                if (empty == 0) lo.clear();
                if (empty == 1) hi.clear();
                const std::string no = FRandom() % 2 ? " NOT" : "";
                const std::string b = col + no + " BETWEEN " + Quoted(lo) + " AND " + Quoted(hi);
                return {b, empty < 2 ? "NULL" : b};
            }
            case 6: {
                const std::string t = col + (FRandom() % 2 ? " IS NULL" : " IS NOT NULL");
                return {t, t};
            }
            default: {
                // Three-valued between columns: a NULL on either side is False.
                const std::string cmp = FPrefix + "s " + op + " " + FPrefix + "w";
                return {cmp, "COALESCE(" + cmp + ", 0)"};
            }
        }
    }

    std::mt19937 FRandom;
    std::string FPrefix;
};

// Generated texts with NULLs and empties, in a table without an index and
// in one with indexes on the text columns; generated conditions in filters,
// ordered, distinct, grouped and aggregated rows and a join: MEMORY, the
// disk file and sqlite3 (with the rewritten condition) give the same rows.
TEST_F(NullTexts, GeneratedConditionsGiveSqlitesRowsForTheDialectsMeaning) {
    const unsigned seed = EnvNumber("SQL_RANDOM_SEED", 4127);
    TTextConditions gen(seed);
    std::mt19937 r(seed);
    Both("CREATE TABLE t (id INTEGER, s VARCHAR(4), w WIDESTRING(4), c CHAR(3))");
    Both("CREATE TABLE u (id INTEGER, s VARCHAR(4), w WIDESTRING(4), c CHAR(3))");
    Both("CREATE INDEX u_s ON u (s)");
    Both("CREATE INDEX u_w ON u (w)");
    std::string ours, theirs;
    for (int i = 1; i <= 60; ++i) {
        std::string o = std::to_string(i), t = o;
        for (int col = 0; col < 3; ++col) {
            const unsigned kind = r() % 6;
            const std::string text = kind == 0 ? "NULL" : kind == 1 ? "''" : "'" + gen.Text() + "'";
            o += ", " + text;
            t += ", " + (kind == 1 ? std::string("NULL") : text);
        }
        ours += (ours.empty() ? "(" : ", (") + o + ")";
        theirs += (theirs.empty() ? "(" : ", (") + t + ")";
    }
    for (const char* table : {"t", "u"})
        Rewritten(std::string("INSERT INTO ") + table + " VALUES " + ours,
                  std::string("INSERT INTO ") + table + " VALUES " + theirs);
    // Rows no condition of u is asked about, above every text drawn: with
    // them its indexes serve the ranges of conditions that hold below them.
    for (int from = 0; from < 1000; from += 250) {
        std::string rows;
        for (int i = from; i < from + 250; ++i)
            rows += (rows.empty() ? "(" : ", (") + std::to_string(-1 - i) + ", 'zz', 'zz', 'zz')";
        Both("INSERT INTO u VALUES " + rows);
    }
    Commit();
    std::vector<TOracleQuery> queries;
    const int count = static_cast<int>(EnvNumber("SQL_RANDOM_COUNT", 40));
    for (int i = 0; i < count; ++i) {
        const std::string table = i % 2 ? "u" : "t";
        TCondition c = gen.Next(i % 5 == 4 ? table + "." : "");
        if (table == "u") c = {"u.id > 0 AND " + c.Ours, "u.id > 0 AND " + c.Theirs};
        const auto both = [&](const std::string& Head, const std::string& Tail) {
            queries.push_back({Head + c.Ours + Tail, Head + c.Theirs + Tail});
        };
        both("SELECT id FROM " + table + " WHERE ", "");
        switch (i % 5) {
            case 0: both("SELECT id, s, w FROM " + table + " WHERE ", " ORDER BY s DESC, w, id"); break;
            case 1: both("SELECT DISTINCT s FROM " + table + " WHERE ", ""); break;
            case 2: both("SELECT w, COUNT(*), MIN(s), MAX(s) FROM " + table + " WHERE ", " GROUP BY w"); break;
            case 3: both("SELECT COUNT(*), COUNT(s), MIN(w), MAX(w) FROM " + table + " WHERE ", ""); break;
            default: both("SELECT t.id, u.id, t.w FROM t JOIN u ON u.s = t.s WHERE ", ""); break;
        }
    }
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, FName,
                            [](const TOracleQuery& q) { return q.Ours.find("ORDER BY") == std::string::npos; });
}

}  // namespace
}  // namespace dbengine
