// A random differential test against sqlite3. A seeded generator fills three
// small tables (NULLs, repeated keys, empty tables; integer, string, date and
// time columns of several storage types) and writes queries over one, two or
// three of them: joins of every kind with extra ON terms, ORDER BY by name,
// qualified name, number and alias, TOP with and without a skip, DISTINCT,
// GROUP BY and HAVING, string, math and date functions, IN, EXISTS and scalar
// subqueries, and INSERT, UPDATE and DELETE each followed by a read of the
// table. Every query runs here and in sqlite3; rows compare as multisets
// where no order is asked, in order where it is, and under an ORDER BY whose
// keys repeat only up to ties (rows of one key compare as a multiset; a key
// group that TOP cuts compares by its keys alone). Numbers compare by value
// (sqlite writes 2.0 where this engine writes 2).
//
// Where the dialect rightly differs from sqlite the generator avoids the
// shape or writes sqlite's side to mean the same; each such rule is one line
// marked "Dialect:".
//
// make test runs a few hundred queries; a longer search runs any number:
//   make sql-random SQL_RANDOM_COUNT=20000 SQL_RANDOM_SEED=7
// (the same variables in the environment of test_dbengine_sql). A
// difference prints its seed, the data, both texts of the query and the
// queries that ran before it on the same data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

// One text of a piece of SQL for each engine.
struct TSql {
    std::string Ours, Theirs;
    bool Nullable = true;   // may be NULL
    bool Orderable = true;  // orders and compares alike in both engines
    bool Blob = false;      // a BLOB column's value (MEMO, WIDEMEMO, BLOB)
};

// Memo: a MEMO or WIDEMEMO column (a text read from the record's BLOB);
// Blob: a binary BLOB column; Stamp: a TIMESTAMP column (EXTRACT's fields).
enum class TKind { Int, Text, Date, Time, Memo, Blob, Stamp };

struct TColumn {
    const char* Name;
    TKind Kind;
    const char* OurType;
};

struct TTable {
    const char* Name;
    std::vector<TColumn> Columns;
};

// p holds texts with blanks: it goes through TRIM and LENGTH only. n
// (SMALLINT, -2 to 2) and u (WORD) are integers of narrow and unsigned types.
const TTable kTables[] = {
    {"t1",
     {{"id", TKind::Int, "INTEGER"}, {"a", TKind::Int, "INTEGER"}, {"b", TKind::Int, "INTEGER"},
      {"s", TKind::Text, "VARCHAR(8)"}, {"f", TKind::Text, "CHAR(6)"}, {"w", TKind::Text, "WIDESTRING(6)"},
      {"p", TKind::Text, "VARCHAR(8)"}, {"d", TKind::Date, "DATE"}, {"tm", TKind::Time, "TIME"},
      {"n", TKind::Int, "SMALLINT"}, {"u", TKind::Int, "WORD"}, {"m", TKind::Memo, "MEMO"},
      {"ts", TKind::Stamp, "TIMESTAMP"}}},
    {"t2",
     {{"id", TKind::Int, "INTEGER"}, {"a", TKind::Int, "INTEGER"}, {"c", TKind::Int, "INTEGER"},
      {"s", TKind::Text, "VARCHAR(10)"}, {"wm", TKind::Memo, "WIDEMEMO"}}},
    {"t3",
     {{"id", TKind::Int, "INTEGER"}, {"k", TKind::Int, "INTEGER"}, {"v", TKind::Int, "INTEGER"},
      {"s", TKind::Text, "WIDECHAR(4)"}, {"bb", TKind::Blob, "BLOB"}}},
};

// The way a query's rows compare.
struct TQuery {
    TSql Sql;
    std::vector<int> Keys;  // ORDER BY columns (0-based, all shown); empty: no order asked
    bool Ordered = false;   // an ORDER BY whose keys are not all shown: rows compare as a multiset
    int Top = -1;           // TOP without ORDER BY: that many rows of the result, any of them
    int Skip = 0;
    bool Cut = false;       // TOP with ORDER BY: the key groups at either end may be cut
    bool Changes = false;   // a statement: its row count, then the rows of Read
    std::string Read;
};

class TRandomGenerator {
public:
    explicit TRandomGenerator(unsigned Seed) : R(Seed) {}

    // The rows of the three tables, for both engines.
    std::vector<TSql> Data() {
        std::vector<TSql> rows;
        const int n1 = Pick(7), n2 = Pick(7), n3 = Pick(5);
        for (int i = 1; i <= n1; ++i) rows.push_back(Row(0, Pick(4) == 0 ? 1 + Pick(i) : i));
        for (int i = 0; i < n2; ++i) rows.push_back(Row(1, 1 + Pick(n1 + 2)));
        for (int i = 0; i < n3; ++i) rows.push_back(Row(2, 1 + Pick(4)));
        return rows;
    }

    TQuery Query() {
        switch (Pick(12)) {
            case 0:
            case 1: return Single();
            case 2:
            case 3:
            case 4: return Join();
            case 5:
            case 6: return Grouped();
            case 7: return FromSubquery();
            case 8:
            case 9: return Statement();
            default: return Filtered();
        }
    }

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(R); }
    bool Chance(int n) { return Pick(n) == 0; }
    static TSql Same(const std::string& Text, bool Nullable = true) { return {Text, Text, Nullable, true}; }

    // --- Data ---------------------------------------------------------------
    TSql Value(TKind Kind, const std::string& Column) {
        static const char* texts[] = {"a", "ab", "b", "ba", "abc", "bb", "c", "cab"};
        static const char* blanks[] = {" a", "b ", " ab ", "c", "a b"};
        static const char* dates[] = {"2020-02-28", "2020-02-29", "2021-12-31", "1999-01-01", "2024-07-15"};
        static const char* times[] = {"07:30:00", "12:00:00", "23:59:59", "18:05:30", "00:00:01"};
        if (Chance(4)) return Same("NULL");
        switch (Kind) {
            case TKind::Int: return Same(std::to_string(Column == "n" ? Pick(5) - 2 : Pick(5)));
            case TKind::Memo:
            case TKind::Blob: return Same("'" + std::string(texts[Pick(8)]) + "'");
            case TKind::Stamp: {
                const std::string t = std::string(dates[Pick(5)]) + " " + times[Pick(5)];
                return {"TIMESTAMP '" + t + "'", "'" + t + "'"};
            }
            case TKind::Text: {
                const std::string t = "'" + std::string(Column == "p" ? blanks[Pick(5)] : texts[Pick(8)]) + "'";
                return Same(t);
            }
            case TKind::Date: {
                const std::string d = dates[Pick(5)];
                return {"DATE '" + d + "'", "'" + d + "'"};
            }
            case TKind::Time: {
                const std::string t = times[Pick(5)];
                return {"TIME '" + t + "'", "'" + t + "'"};
            }
        }
        return Same("NULL");
    }
    TSql Row(int Table, int Id) {
        const TTable& t = kTables[Table];
        TSql row{"INSERT INTO " + std::string(t.Name) + " VALUES (" + std::to_string(Id),
                 "INSERT INTO " + std::string(t.Name) + " VALUES (" + std::to_string(Id)};
        for (std::size_t c = 1; c < t.Columns.size(); ++c) {
            const TSql v = Value(t.Columns[c].Kind, t.Columns[c].Name);
            row.Ours += ", " + v.Ours;
            row.Theirs += ", " + v.Theirs;
        }
        row.Ours += ")";
        row.Theirs += ")";
        return row;
    }

    // --- Scope: the tables a query reads, with the names it reads them by ---
    struct TScope {
        std::vector<std::pair<int, std::string>> Tables;  // table, qualifier ("" when alone)
        bool OuterJoin = false;                           // every column may be NULL
    };
    TScope S;

    // A column of the kind from a table of the scope, qualified when the scope has several.
    bool Column(TKind Kind, TSql& Out, bool AllowBlanks = false, std::string* Bare = nullptr) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const auto& [table, qualifier] = S.Tables[static_cast<std::size_t>(Pick(static_cast<int>(S.Tables.size())))];
            const TTable& t = kTables[table];
            const TColumn& c = t.Columns[static_cast<std::size_t>(Pick(static_cast<int>(t.Columns.size())))];
            if (c.Kind != Kind || (!AllowBlanks && std::string(c.Name) == "p")) continue;
            const std::string name = (qualifier.empty() ? "" : qualifier + ".") + c.Name;
            Out = Same(name, S.OuterJoin || std::string(c.Name) != "id");
            if (Bare) *Bare = c.Name;
            return true;
        }
        return false;
    }
    TSql IntColumn() {
        TSql c;
        if (!Column(TKind::Int, c)) c = Same("1", false);
        return c;
    }

    // --- Expressions --------------------------------------------------------
    static TSql NotNull(const TSql& E) {
        // Dialect: math functions raise 30016 on NULL here (sqlite gives NULL): their arguments are never NULL.
        if (!E.Nullable) return E;
        return {"COALESCE(" + E.Ours + ", 0)", "coalesce(" + E.Theirs + ", 0)", false, true};
    }
    TSql Int(int Depth) {
        const int k = Depth > 0 ? Pick(16) : Pick(3);
        const std::string n = std::to_string(1 + Pick(3));
        switch (k) {
            case 0:
            case 1: return IntColumn();
            case 2: return Same(std::to_string(Pick(5)), false);
            case 3: {
                static const char* ops[] = {" + ", " - ", " * "};
                const TSql l = Int(Depth - 1), r = Int(Depth - 1);
                const char* op = ops[Pick(3)];
                return {"(" + l.Ours + op + r.Ours + ")", "(" + l.Theirs + op + r.Theirs + ")", l.Nullable || r.Nullable};
            }
            case 4: {
                // Dialect: dividing by zero raises 30128 here (sqlite gives NULL): divisors are 1 to 3.
                const TSql l = Int(Depth - 1);
                return {"(" + l.Ours + " / " + n + ")", "(" + l.Theirs + " / " + n + ")", l.Nullable};
            }
            case 5: {
                const TSql a = NotNull(Int(Depth - 1));
                // Dialect: a fraction stored in an INTEGER column stays a fraction in sqlite: statements store whole numbers.
                switch (Pick(FIntegersOnly ? 3 : 8)) {
                    case 0: return {"ABS(" + a.Ours + ")", "abs(" + a.Theirs + ")", false};
                    case 1: return {"SIGN(" + a.Ours + ")", "sign(" + a.Theirs + ")", false};
                    case 2:
                        return {"SQR(" + a.Ours + ")", "((" + a.Theirs + ") * (" + a.Theirs + "))", false};
                    // Dialect: CEIL and FLOOR give an integer here (sqlite a real, which then divides as one).
                    case 3: return {"CEIL(" + a.Ours + " / 2.0)", "CAST(ceil(" + a.Theirs + " / 2.0) AS INTEGER)", false};
                    case 4: return {"FLOOR(" + a.Ours + " / 2.0)", "CAST(floor(" + a.Theirs + " / 2.0) AS INTEGER)", false};
                    case 5: return {"SQRT(ABS(" + a.Ours + "))", "sqrt(abs(" + a.Theirs + "))", false};
                    case 6: return {"POWER(" + a.Ours + ", 2)", "power(" + a.Theirs + ", 2)", false};
                    // Dialect: ROUND halves to even here (sqlite away from zero): its operands are thirds, never a half.
                    default: return {"ROUND(" + a.Ours + " / 3.0, 1)", "round(" + a.Theirs + " / 3.0, 1)", false};
                }
            }
            case 6: {
                // Dialect: LENGTH(NULL) is 0 here.
                const TSql s = Text(Depth - 1, true);
                return {"LENGTH(" + s.Ours + ")", "coalesce(length(" + s.Theirs + "), 0)", false};
            }
            case 7: {
                // Dialect: POS of or in NULL is 0 here.
                const TSql s = Text(Depth - 1);
                const std::string sub = Chance(2) ? "'b'" : "'ab'";
                return {"POS(" + sub + ", " + s.Ours + ")", "coalesce(instr(" + s.Theirs + ", " + sub + "), 0)", false};
            }
            case 8: {
                // Every field from a TIMESTAMP or a DATE (whose time is midnight), the time's from a TIME.
                // Dialect: a TIME's date part is the day before 1900 here (sqlite's is 2000-01-01): no date fields of a TIME.
                static const char* parts[][2] = {{"YEAR", "%Y"},   {"MONTH", "%m"},  {"DAY", "%d"},
                                                 {"HOUR", "%H"},   {"MINUTE", "%M"}, {"SECOND", "%S"}};
                TSql d;
                int first = 0;
                if (!Column(Chance(2) ? TKind::Stamp : TKind::Date, d)) {
                    if (!Column(TKind::Time, d)) return IntColumn();
                    first = 3;
                }
                const auto& p = parts[first + Pick(6 - first)];
                return {"EXTRACT(" + std::string(p[0]) + " FROM " + d.Ours + ")",
                        "CAST(strftime('" + std::string(p[1]) + "', " + d.Theirs + ") AS INTEGER)"};
            }
            case 9: {
                const TSql c = Condition(Depth - 1), a = Int(Depth - 1), b = Int(Depth - 1);
                return {"CASE WHEN " + c.Ours + " THEN " + a.Ours + " ELSE " + b.Ours + " END",
                        "CASE WHEN " + c.Theirs + " THEN " + a.Theirs + " ELSE " + b.Theirs + " END"};
            }
            case 10: {
                const TSql a = Int(Depth - 1);
                return {"COALESCE(" + a.Ours + ", " + n + ")", "coalesce(" + a.Theirs + ", " + n + ")", false};
            }
            case 11: return ScalarSubquery();
            default: return IntColumn();
        }
    }

    // Lower-case letters only unless Any: the texts the tables hold and their
    // parts, which order alike in both engines.
    TSql Text(int Depth, bool Any = false) {
        const int k = Depth > 0 ? Pick(Any ? 14 : 8) : Pick(2);
        static const char* literals[] = {"'a'", "'ab'", "'b'", "'bc'"};
        switch (k) {
            case 0: {
                TSql c;
                if (Chance(3) && Column(TKind::Memo, c)) {
                    c.Blob = true;
                    return c;
                }
                if (Column(TKind::Text, c)) return c;
                return Same("'a'", false);
            }
            case 1: return Same(literals[Pick(4)], false);
            case 2: {
                // Dialect: an empty text is NULL here: sqlite's empty results read as NULL.
                const TSql s = Text(Depth - 1);
                const std::string from = std::to_string(1 + Pick(3));
                if (Chance(2))
                    return {"SUBSTRING(" + s.Ours + " FROM " + from + ")", "nullif(substr(" + s.Theirs + ", " + from + "), '')",
                            true, s.Orderable};
                const std::string len = std::to_string(Pick(3));
                return {"SUBSTRING(" + s.Ours + " FROM " + from + " FOR " + len + ")",
                        "nullif(substr(" + s.Theirs + ", " + from + ", " + len + "), '')", true, s.Orderable};
            }
            case 3: {
                // Dialect: a NULL part of a concatenation counts as empty here.
                const TSql l = Text(Depth - 1), r = Text(Depth - 1);
                return {l.Ours + " || " + r.Ours,
                        "nullif(coalesce(" + l.Theirs + ", '') || coalesce(" + r.Theirs + ", ''), '')",
                        l.Nullable && r.Nullable, l.Orderable && r.Orderable};
            }
            case 4: {
                const TSql s = Text(Depth - 1);
                return {"LOWER(" + s.Ours + ")", "lower(" + s.Theirs + ")", s.Nullable, s.Orderable};
            }
            case 5: {
                const TSql s = Text(Depth - 1);
                return {"COALESCE(" + s.Ours + ", 'z')", "coalesce(" + s.Theirs + ", 'z')", false, s.Orderable};
            }
            case 6: {
                // Dialect: TRIM strips every character up to a blank here, sqlite blanks only: the texts hold no others.
                TSql p;
                if (!Column(TKind::Text, p, true)) p = Text(Depth - 1);
                static const char* fns[][2] = {{"TRIM", "trim"}, {"LTRIM", "ltrim"}, {"RTRIM", "rtrim"}};
                const auto& f = fns[Pick(3)];
                return {std::string(f[0]) + "(" + p.Ours + ")", "nullif(" + std::string(f[1]) + "(" + p.Theirs + "), '')",
                        true, false};
            }
            case 7: {
                const TSql a = Text(Depth - 1), b = Text(Depth - 1);
                const TSql c = Condition(Depth - 1);
                return {"CASE WHEN " + c.Ours + " THEN " + a.Ours + " ELSE " + b.Ours + " END",
                        "CASE WHEN " + c.Theirs + " THEN " + a.Theirs + " ELSE " + b.Theirs + " END", true,
                        a.Orderable && b.Orderable, a.Blob && b.Blob};
            }
            case 8: {
                const TSql s = Text(Depth - 1);
                return {"UPPER(" + s.Ours + ")", "upper(" + s.Theirs + ")", s.Nullable, false};
            }
            case 9: {
                TSql d;
                if (!Column(TKind::Date, d)) return Text(0);
                static const char* masks[][2] = {{"YYYY-MM-DD", "%Y-%m-%d"}, {"DD.MM.YYYY", "%d.%m.%Y"}};
                const auto& m = masks[Pick(2)];
                if (Chance(2)) {
                    const int days = Pick(5) - 2;
                    const std::string op = days < 0 ? " - " : " + ";
                    return {"TOSTRING(" + d.Ours + op + std::to_string(std::abs(days)) + ", '" + m[0] + "')",
                            "strftime('" + std::string(m[1]) + "', " + d.Theirs + ", '" + std::to_string(days) + " days')",
                            true, false};
                }
                return {"TOSTRING(" + d.Ours + ", '" + m[0] + "')", "strftime('" + std::string(m[1]) + "', " + d.Theirs + ")",
                        true, false};
            }
            case 10: {
                TSql t;
                if (!Column(TKind::Time, t)) return Text(0);
                if (Chance(2)) return {"TOSTRING(" + t.Ours + ", 'HH24:NN')", "strftime('%H:%M', " + t.Theirs + ")", true, false};
                return {"TOSTRING(" + t.Ours + ", 'HH24:NN:SS')", "strftime('%H:%M:%S', " + t.Theirs + ")", true, false};
            }
            case 11: {
                static const char* clocks[] = {"07:30", "00:05", "23:59", "12:00"};
                const std::string c = clocks[Pick(4)];
                return {"TOSTRING(TODATE('" + c + "', 'HH24:NN'), 'HH24:NN')", "'" + c + "'", false, false};
            }
            case 12: {
                const TSql i = Int(Depth - 1);
                return {"CAST(" + i.Ours + " AS VARCHAR(12))", "CAST(" + i.Theirs + " AS TEXT)", i.Nullable, false};
            }
            default: {
                TSql c;
                if (Column(TKind::Text, c)) return c;
                return Same("'b'", false);
            }
        }
    }

    // A condition that is never NULL in sqlite where Agrees is set on return
    // (a comparison here is never NULL: False stands for sqlite's NULL).
    TSql Condition(int Depth) {
        static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
        const std::string op = ops[Pick(6)];
        const int k = Depth > 0 ? Pick(14) : Pick(6);
        switch (k) {
            case 0:
            case 1: {
                const TSql l = Int(Depth - 1), r = Chance(2) ? Same(std::to_string(Pick(5)), false) : Int(Depth - 1);
                return {l.Ours + " " + op + " " + r.Ours, l.Theirs + " " + op + " " + r.Theirs, l.Nullable || r.Nullable};
            }
            case 2: {
                // Dialect: a text constant compares without three-valued logic here (NULL sorts below it): a guard.
                TSql s = Text(Depth - 1);
                static const char* literals[] = {"'a'", "'ab'", "'b'", "'ca'"};
                const std::string eq = Chance(2) ? "=" : "<>";
                const std::string o = s.Orderable ? op : eq;
                const std::string lit = literals[Pick(4)];
                return {"(" + s.Ours + " IS NOT NULL AND " + s.Ours + " " + o + " " + lit + ")",
                        "(" + s.Theirs + " IS NOT NULL AND " + s.Theirs + " " + o + " " + lit + ")", false};
            }
            case 3: {
                TSql x = Chance(2) ? Int(Depth - 1) : Text(Depth - 1, true);
                if (Chance(4)) Column(TKind::Blob, x);
                const std::string t = Chance(2) ? " IS NULL" : " IS NOT NULL";
                return {x.Ours + t, x.Theirs + t, false};
            }
            case 4: {
                const TSql x = Int(Depth - 1);
                const std::string lo = std::to_string(Pick(4)), hi = std::to_string(Pick(5));
                const std::string n = Chance(3) ? " NOT" : "";
                // BETWEEN and IN are NULL on a NULL operand in both engines.
                return {x.Ours + n + " BETWEEN " + lo + " AND " + hi, x.Theirs + n + " BETWEEN " + lo + " AND " + hi,
                        x.Nullable};
            }
            case 5: {
                // Dialect: a NULL item of an IN list never matches here (sqlite: NULL): lists hold none.
                const TSql x = Int(Depth - 1);
                const std::string list = " IN (" + std::to_string(Pick(5)) + ", " + std::to_string(Pick(5)) + ")";
                const std::string n = Chance(3) ? " NOT" : "";
                return {x.Ours + n + list, x.Theirs + n + list, x.Nullable};
            }
            case 6: {
                // Dialect: LIKE here follows case (sqlite's ignores it) and matches NULL as '': lower-case texts, a guard.
                const TSql s = Text(Depth - 1);
                static const char* patterns[] = {"'a%'", "'%b'", "'_b%'", "'%a_'", "'b%'", "'%'"};
                const std::string p = patterns[Pick(6)];
                const std::string n = Chance(3) ? " NOT" : "";
                if (!s.Orderable) return Condition(Depth - 1);
                return {"(" + s.Ours + " IS NOT NULL AND " + s.Ours + n + " LIKE " + p + ")",
                        "(" + s.Theirs + " IS NOT NULL AND " + s.Theirs + n + " LIKE " + p + ")", false};
            }
            case 7: {
                TSql d;
                if (!Column(TKind::Date, d)) return Condition(Depth - 1);
                // Dialect: a date constant compares without three-valued logic here: a guard.
                const std::string lit = Chance(2) ? "2020-02-29" : "2021-01-01";
                return {"(" + d.Ours + " IS NOT NULL AND " + d.Ours + " " + op + " DATE '" + lit + "')",
                        "(" + d.Theirs + " IS NOT NULL AND " + d.Theirs + " " + op + " '" + lit + "')", false};
            }
            case 8:
            case 9: {
                const TSql l = Condition(Depth - 1), r = Condition(Depth - 1);
                const std::string j = Chance(2) ? " AND " : " OR ";
                return {"(" + l.Ours + j + r.Ours + ")", "(" + l.Theirs + j + r.Theirs + ")", l.Nullable || r.Nullable};
            }
            case 10: {
                const TSql c = Condition(Depth - 1);
                // Dialect: NOT only over conditions never NULL in sqlite: a comparison here is never NULL, its negation would hold.
                if (c.Nullable) return c;
                return {"NOT (" + c.Ours + ")", "NOT (" + c.Theirs + ")", false};
            }
            case 11: {
                const TSql x = Int(Depth - 1);
                const TSql q = ScalarSubquery();
                return {x.Ours + " " + op + " " + q.Ours, x.Theirs + " " + op + " " + q.Theirs, true};
            }
            case 12: return Exists();
            default: return InSubquery();
        }
    }

    // An integer column of a scope table other than Inner, qualified by the
    // table's name or alias (an enclosing column of a subquery over Inner).
    bool OuterColumn(int Inner, TSql& Out) {
        for (const auto& [table, qualifier] : S.Tables) {
            if (table == Inner || Chance(3)) continue;
            const std::string q = qualifier.empty() ? kTables[table].Name : qualifier;
            Out = Same(q + "." + (table == 2 ? "k" : "a"));
            return true;
        }
        return false;
    }
    // A correlated or plain aggregate over another table: one row always.
    TSql ScalarSubquery() {
        // A subquery never reads the table a statement changes (the rows it sees mid-statement differ).
        if (FInStatement) return Same(std::to_string(Pick(5)), false);
        static const char* aggs[] = {"MAX(c)", "MIN(a)", "COUNT(*)", "COUNT(c)", "SUM(c)"};
        const std::string agg = aggs[Pick(5)];
        std::string where;
        TSql outer;
        if (Chance(2) && OuterColumn(1, outer)) where = " WHERE q2.a = " + outer.Ours;
        const std::string sql = "(SELECT " + agg + " FROM t2 q2" + where + ")";
        return Same(sql, agg.rfind("COUNT", 0) != 0);
    }
    TSql Exists() {
        if (FInStatement) return Same("1 = 1", false);
        TSql outer;
        if (!OuterColumn(2, outer)) outer = Same("1", false);
        const std::string n = Chance(2) ? "NOT " : "";
        const std::string extra = Chance(2) ? " AND q3.v > " + std::to_string(Pick(4)) : "";
        return Same(n + "EXISTS (SELECT * FROM t3 q3 WHERE q3.k = " + outer.Ours + extra + ")", false);
    }
    TSql InSubquery() {
        // Dialect: a NULL finds a NULL row here: neither side of IN (SELECT ...) is NULL.
        if (FInStatement) return Same("2 > 1", false);
        TSql x = Int(0);
        const std::string n = Chance(3) ? " NOT" : "";
        TSql outer;
        const std::string correlated = Chance(2) && OuterColumn(2, outer) ? " AND q4.id = " + outer.Ours : "";
        const std::string sub = " IN (SELECT k FROM t3 q4 WHERE k IS NOT NULL" +
                                (Chance(2) ? " AND q4.v <> " + std::to_string(Pick(4)) : std::string()) + correlated + ")";
        return {"(" + x.Ours + " IS NOT NULL AND " + x.Ours + n + sub + ")",
                "(" + x.Theirs + " IS NOT NULL AND " + x.Theirs + n + sub + ")", false};
    }

    // --- Queries ------------------------------------------------------------
    struct TItem {
        TSql Sql;
        std::string Alias;      // empty: shown under the column's name
        std::string Qualified;  // a plain column: its qualified name
        std::string Bare;       // a plain column: its name
    };
    // A column of the scope; without one of that kind a computed item named
    // x<Index> (each item of a list its own name: an ORDER BY by a name two
    // items share would sort one column twice).
    TItem PlainItem(TKind Kind, int Index = 9) {
        TItem item;
        TSql c;
        std::string bare;
        if (!Column(Kind, c, false, &bare)) return ComputedItem(Index);
        item.Sql = c;
        item.Qualified = c.Ours;
        item.Bare = bare;
        return item;
    }
    TItem ComputedItem(int Index) {
        TItem item;
        item.Sql = Chance(2) ? Int(2) : Text(2, true);
        item.Alias = "x" + std::to_string(Index);
        return item;
    }
    std::vector<TItem> Items() {
        std::vector<TItem> items;
        const int n = 1 + Pick(4);
        for (int i = 0; i < n; ++i) {
            TSql blob;
            if (Chance(8) && Column(Chance(2) ? TKind::Blob : TKind::Memo, blob)) {
                TItem item;
                item.Sql = blob;
                item.Sql.Blob = true;
                items.push_back(item);
            } else if (Chance(2)) {
                items.push_back(PlainItem(Chance(3) ? TKind::Text : TKind::Int, i));
                if (Chance(4)) items.back().Alias = "x" + std::to_string(i);
            } else {
                items.push_back(ComputedItem(i));
            }
        }
        return items;
    }
    static std::string ItemList(const std::vector<TItem>& Items, bool Ours) {
        std::string s;
        for (std::size_t i = 0; i < Items.size(); ++i)
            s += (i ? ", " : "") + (Ours ? Items[i].Sql.Ours : Items[i].Sql.Theirs) +
                 (Items[i].Alias.empty() ? "" : " AS " + Items[i].Alias);
        return s;
    }
    // Whether Name (bare) names one column only among the scope's tables.
    bool Unambiguous(const std::string& Name) const {
        int n = 0;
        for (const auto& [table, qualifier] : S.Tables)
            for (const TColumn& c : kTables[table].Columns) n += Name == c.Name;
        return n == 1;
    }
    // ORDER BY over shown items, each by number, alias, qualified or bare name.
    std::string OrderBy(const std::vector<TItem>& Items, std::vector<int>& Keys) {
        std::string s;
        std::vector<int> candidates;
        // Dialect: a BLOB column is never sorted (20295 asks for a CAST): no BLOB keys.
        for (std::size_t i = 0; i < Items.size(); ++i)
            if (Items[i].Sql.Orderable && !Items[i].Sql.Blob) candidates.push_back(static_cast<int>(i));
        if (candidates.empty()) return {};
        std::shuffle(candidates.begin(), candidates.end(), R);
        const int n = 1 + Pick(std::min<int>(3, static_cast<int>(candidates.size())));
        std::vector<std::string> columns;
        for (int k = 0; k < n; ++k) {
            const int i = candidates[static_cast<std::size_t>(k)];
            const TItem& item = Items[static_cast<std::size_t>(i)];
            // Dialect: a column is sorted once (the sort names its descending columns by name): no column twice.
            if (std::find(columns.begin(), columns.end(), item.Sql.Ours) != columns.end()) continue;
            columns.push_back(item.Sql.Ours);
            std::vector<std::string> names = {std::to_string(i + 1)};
            if (!item.Alias.empty()) names.push_back(item.Alias);
            if (!item.Qualified.empty() && item.Alias.empty()) {
                names.push_back(item.Qualified);
                if (Unambiguous(item.Bare)) names.push_back(item.Bare);
            }
            s += (k ? ", " : "") + names[static_cast<std::size_t>(Pick(static_cast<int>(names.size())))] +
                 (Chance(2) ? " DESC" : "");
            Keys.push_back(i);
        }
        return " ORDER BY " + s;
    }
    // SELECT [DISTINCT] [TOP] items FROM ... [WHERE] [ORDER BY], over the scope.
    TQuery Select(const std::string& FromOurs, const std::string& FromTheirs, bool AllowWhere = true) {
        TQuery q;
        std::vector<TItem> items = Items();
        if (S.Tables.size() > 1 && Chance(2)) {
            // One name from two tables (t1.a, t2.a): the ORDER BY and TOP above must tell them apart.
            static const char* shared[] = {"id", "a", "s"};
            const std::string name = shared[Pick(3)];
            for (const char* q : {"t2", "t1"}) {
                TItem item;
                item.Sql = Same(std::string(q) + "." + name, true);
                item.Qualified = item.Sql.Ours;
                item.Bare = name;
                items.insert(items.begin() + Pick(static_cast<int>(items.size()) + 1), item);
            }
        }
        // Dialect: DISTINCT indexes its columns, which a BLOB column cannot be (20295): none under DISTINCT.
        const bool distinct =
            Chance(5) && std::none_of(items.begin(), items.end(), [](const TItem& i) { return i.Sql.Blob; });
        std::string whereOurs, whereTheirs;
        if (AllowWhere && Chance(2)) {
            const TSql c = Condition(2);
            whereOurs = " WHERE " + c.Ours;
            whereTheirs = " WHERE " + c.Theirs;
        }
        std::string order;
        if (Pick(3) != 0) order = OrderBy(items, q.Keys);
        std::string top, limit;
        if (Chance(3)) {
            const int n = Pick(5), m = 1 + Pick(3);
            const bool skip = Chance(2);
            top = "TOP " + std::to_string(n) + (skip ? ", " + std::to_string(m) : "") + " ";
            limit = " LIMIT " + std::to_string(n) + (skip ? " OFFSET " + std::to_string(m - 1) : "");
            if (q.Keys.empty()) {
                q.Top = n;
                q.Skip = skip ? m - 1 : 0;
                limit.clear();
            } else {
                q.Cut = true;
            }
        }
        const std::string d = distinct ? "DISTINCT " : "";
        q.Sql.Ours = "SELECT " + d + top + ItemList(items, true) + " FROM " + FromOurs + whereOurs + order;
        q.Sql.Theirs = "SELECT " + d + ItemList(items, false) + " FROM " + FromTheirs + whereTheirs + order + limit;
        return q;
    }

    void Scope(std::initializer_list<std::pair<int, std::string>> Tables, bool Outer) {
        S.Tables.assign(Tables.begin(), Tables.end());
        S.OuterJoin = Outer;
    }

    TQuery Single() {
        const int t = Pick(3);
        Scope({{t, ""}}, false);
        return Select(kTables[t].Name, kTables[t].Name);
    }
    TQuery Filtered() {
        Scope({{0, ""}}, false);
        TQuery q = Select("t1", "t1");
        return q;
    }
    std::string On(const std::string& L, const std::string& Rt, bool Right) {
        static const char* keys[][2] = {{"id", "id"}, {"a", "a"}, {"id", "a"}, {"s", "s"}};
        const auto& key = keys[Pick(Right ? 2 : 4)];
        std::string on = L + "." + key[0] + " = " + Rt + "." + (Right ? "k" : key[1]);
        if (Right && Chance(2)) on = L + ".id = " + Rt + ".id";
        if (Chance(3)) on += " AND " + Rt + "." + (Right ? "v" : "id") + " > " + std::to_string(Pick(3));
        if (Chance(4)) on += " AND " + L + ".id < " + std::to_string(1 + Pick(5));
        if (Chance(6)) on += " AND " + L + ".a <> " + Rt + ".id";
        return on;
    }
    TQuery Join() {
        static const char* kinds[] = {"JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL OUTER JOIN", "CROSS JOIN", "INNER JOIN"};
        const std::string k1 = kinds[Pick(6)];
        std::string from = "t1 " + k1 + " t2" + (k1 == "CROSS JOIN" ? "" : " ON " + On("t1", "t2", false));
        bool outer = k1.find("LEFT") != std::string::npos || k1.find("RIGHT") != std::string::npos ||
                     k1.find("FULL") != std::string::npos;
        if (Chance(3)) {
            const std::string k2 = kinds[Pick(6)];
            from += " " + k2 + " t3" + (k2 == "CROSS JOIN" ? "" : " ON " + On(Chance(2) ? "t1" : "t2", "t3", true));
            outer = outer || k2.find("LEFT") != std::string::npos || k2.find("RIGHT") != std::string::npos ||
                    k2.find("FULL") != std::string::npos;
            Scope({{0, "t1"}, {1, "t2"}, {2, "t3"}}, outer);
        } else {
            Scope({{0, "t1"}, {1, "t2"}}, outer);
        }
        return Select(from, from);
    }
    TQuery FromSubquery() {
        Scope({{1, ""}}, false);
        const TSql c = Condition(1);
        const std::string inner = "(SELECT id, a AS x, c + id AS y, s FROM t2 WHERE " + c.Ours + ") q";
        const std::string innerTheirs = "(SELECT id, a AS x, c + id AS y, s FROM t2 WHERE " + c.Theirs + ") q";
        TQuery q;
        const std::string where = Chance(2) ? " WHERE q.x >= " + std::to_string(Pick(4)) : "";
        std::string order;
        if (Chance(2)) {
            order = " ORDER BY q.y" + std::string(Chance(2) ? " DESC" : "") + ", 1";
            q.Keys = {1, 0};
        }
        q.Sql.Ours = "SELECT q.id, q.y, q.s FROM " + inner + where + order;
        q.Sql.Theirs = "SELECT q.id, q.y, q.s FROM " + innerTheirs + where + order;
        return q;
    }
    TQuery Grouped() {
        const bool join = Chance(2);
        std::string from;
        if (join) {
            static const char* kinds[] = {"JOIN", "LEFT JOIN", "FULL OUTER JOIN"};
            const std::string k = kinds[Pick(3)];
            from = "t1 " + k + " t2 ON " + On("t1", "t2", false);
            Scope({{0, "t1"}, {1, "t2"}}, k != "JOIN");
        } else {
            Scope({{0, ""}}, false);
            from = "t1";
        }
        std::vector<TItem> items;
        const TKind groupKind = Chance(3) ? TKind::Text : TKind::Int;
        const TItem g = PlainItem(groupKind);
        if (g.Qualified.empty()) return Single();
        items.push_back(g);
        TSql arg = IntColumn();
        TSql text;
        if (!Column(TKind::Text, text)) text = Same("'a'");
        struct TAgg {
            std::string Ours, Theirs;
        };
        const std::vector<TAgg> aggs = {{"COUNT(*)", "count(*)"},
                                        {"COUNT(" + arg.Ours + ")", "count(" + arg.Theirs + ")"},
                                        {"SUM(" + arg.Ours + ")", "sum(" + arg.Theirs + ")"},
                                        {"MIN(" + arg.Ours + ")", "min(" + arg.Theirs + ")"},
                                        {"MAX(" + text.Ours + ")", "max(" + text.Theirs + ")"},
                                        {"AVG(" + arg.Ours + ")", "avg(" + arg.Theirs + ")"},
                                        {"COUNT(DISTINCT " + arg.Ours + ")", "count(DISTINCT " + arg.Theirs + ")"},
                                        {"SUM(" + arg.Ours + " * 2)", "sum(" + arg.Theirs + " * 2)"}};
        const int n = 1 + Pick(2);
        for (int i = 0; i < n; ++i) {
            const TAgg& a = aggs[static_cast<std::size_t>(Pick(static_cast<int>(aggs.size())))];
            TItem item;
            item.Sql = {a.Ours, a.Theirs, true, a.Ours.rfind("AVG", 0) != 0};
            item.Alias = "g" + std::to_string(i);
            items.push_back(item);
        }
        TQuery q;
        std::string whereOurs, whereTheirs;
        if (Chance(3)) {
            const TSql c = Condition(1);
            whereOurs = " WHERE " + c.Ours;
            whereTheirs = " WHERE " + c.Theirs;
        }
        std::string having;
        if (Chance(2)) {
            having = " HAVING COUNT(*) " + std::string(Chance(2) ? ">" : "<=") + " " + std::to_string(Pick(3));
        } else if (groupKind == TKind::Int && Chance(2)) {
            // A subquery of the group's column (qualified: an enclosing column of the subquery over t3).
            const std::string column = g.Qualified.find('.') == std::string::npos ? "t1." + g.Qualified : g.Qualified;
            having = " HAVING COUNT(*) >= (SELECT COUNT(*) FROM t3 q5 WHERE q5.k = " + column + ")";
        }
        std::string order;
        if (Chance(2)) order = OrderBy(items, q.Keys);
        std::string top, limit;
        if (!q.Keys.empty() && Chance(3)) {
            top = "TOP 2 ";
            limit = " LIMIT 2";
            q.Cut = true;
        }
        q.Sql.Ours = "SELECT " + top + ItemList(items, true) + " FROM " + from + whereOurs + " GROUP BY " + g.Qualified +
                     having + order;
        q.Sql.Theirs = "SELECT " + ItemList(items, false) + " FROM " + from + whereTheirs + " GROUP BY " + g.Qualified +
                       having + order + limit;
        return q;
    }
    // INSERT, UPDATE or DELETE, then every row of the table it changed.
    TQuery Statement() {
        const int t = Pick(3);
        const TTable& table = kTables[t];
        Scope({{t, ""}}, false);
        TQuery q;
        q.Changes = true;
        q.Read = "SELECT * FROM " + std::string(table.Name);
        const std::string name = table.Name;
        FInStatement = true;
        std::string whereOurs, whereTheirs;
        const int kind = Pick(4);
        if (kind == 1 && t == 0) Scope({{1, ""}}, false);
        if (!Chance(5)) {
            const TSql c = Condition(1);
            whereOurs = " WHERE " + c.Ours;
            whereTheirs = " WHERE " + c.Theirs;
        }
        if (kind == 1 && t == 0) Scope({{t, ""}}, false);
        FInStatement = false;
        switch (kind) {
            case 0: {
                const TSql row = Row(t, 10 + Pick(5));
                q.Sql = row;
                break;
            }
            case 1: {
                // Rows of t2 into t3 (or t1 into t2), a subquery's result through the statement.
                if (t == 0) {
                    q.Sql = {"INSERT INTO t1 (id, a, b, s) SELECT id + 20, c, a, s FROM t2" + whereOurs,
                             "INSERT INTO t1 (id, a, b, s) SELECT id + 20, c, a, s FROM t2" + whereTheirs};
                } else {
                    const std::string cols = t == 1 ? "(id, a, c)" : "(id, k, v)";
                    Scope({{0, ""}}, false);
                    FInStatement = true;
                    const TSql c = Condition(1);
                    FInStatement = false;
                    // A MEMO's text into a WIDEMEMO (t2) or a BLOB (t3).
                    const std::string into = t == 1 ? ", wm)" : ", bb)";
                    const std::string cols2 = cols.substr(0, cols.size() - 1) + into;
                    q.Sql = {"INSERT INTO " + name + " " + cols2 + " SELECT id + 30, a, b, m FROM t1 WHERE " + c.Ours,
                             "INSERT INTO " + name + " " + cols2 + " SELECT id + 30, a, b, m FROM t1 WHERE " + c.Theirs};
                }
                break;
            }
            case 2: {
                const TColumn& col = table.Columns[1 + static_cast<std::size_t>(Pick(2))];
                FInStatement = FIntegersOnly = true;
                const TSql v = Int(1);
                TSql text = Text(1);
                FInStatement = FIntegersOnly = false;
                // Texts stay short and lower-case: they must fit every text column.
                text = {"SUBSTRING(" + text.Ours + " FROM 1 FOR 3)", "nullif(substr(" + text.Theirs + ", 1, 3), '')"};
                std::string setOurs = std::string(col.Name) + " = " + v.Ours;
                std::string setTheirs = std::string(col.Name) + " = " + v.Theirs;
                if (Chance(2)) {
                    setOurs += ", s = " + text.Ours;
                    setTheirs += ", s = " + text.Theirs;
                }
                // A MEMO written from a text, and a text read from the MEMO.
                if (t == 0 && Chance(3)) {
                    const bool fromMemo = Chance(2);
                    setOurs += fromMemo ? ", p = m" : ", m = " + text.Ours;
                    setTheirs += fromMemo ? ", p = m" : ", m = " + text.Theirs;
                }
                q.Sql = {"UPDATE " + name + " SET " + setOurs + whereOurs, "UPDATE " + name + " SET " + setTheirs + whereTheirs};
                break;
            }
            default: q.Sql = {"DELETE FROM " + name + whereOurs, "DELETE FROM " + name + whereTheirs};
        }
        return q;
    }

    std::mt19937 R;
    bool FInStatement = false;
    bool FIntegersOnly = false;
};

// A cell as both engines write it: numbers by value (to 9 digits).
std::string Canonical(const std::string& Cell) {
    if (Cell.empty() || Cell == "NULL") return Cell;
    char* end = nullptr;
    const double v = std::strtod(Cell.c_str(), &end);
    if (end != Cell.c_str() + Cell.size() || !std::isfinite(v) || std::isspace(static_cast<unsigned char>(Cell[0])))
        return Cell;
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", v == 0 ? 0.0 : v);
    return text;
}
std::vector<std::string> Cells(const std::string& Row) {
    std::vector<std::string> cells;
    std::size_t p = 0;
    for (;;) {
        const std::size_t e = Row.find('|', p);
        cells.push_back(Canonical(Row.substr(p, e == std::string::npos ? std::string::npos : e - p)));
        if (e == std::string::npos) return cells;
        p = e + 1;
    }
}
std::string Join(const std::vector<std::string>& Cells) {
    std::string s;
    for (std::size_t i = 0; i < Cells.size(); ++i) s += (i ? "|" : "") + Cells[i];
    return s;
}

// Empty when the rows agree under the query's rule; otherwise why not.
std::string Compare(const TQuery& Q, std::vector<std::string> Ours, std::vector<std::string> Theirs) {
    std::vector<std::vector<std::string>> ours, theirs;
    for (const std::string& r : Ours) ours.push_back(Cells(r));
    for (const std::string& r : Theirs) theirs.push_back(Cells(r));
    const auto text = [](const std::vector<std::vector<std::string>>& Rows) {
        std::vector<std::string> t;
        for (const auto& r : Rows) t.push_back(Join(r));
        return t;
    };
    const auto sorted = [&](std::vector<std::vector<std::string>> Rows) {
        std::vector<std::string> t = text(Rows);
        std::sort(t.begin(), t.end());
        return t;
    };
    if (Q.Top >= 0) {
        // Any rows of the result: as many as TOP gives, each one of sqlite's.
        const std::size_t want =
            std::min<std::size_t>(static_cast<std::size_t>(Q.Top), theirs.size() - std::min(theirs.size(), static_cast<std::size_t>(Q.Skip)));
        if (ours.size() != want) return "rows: " + std::to_string(ours.size()) + ", expected " + std::to_string(want);
        std::vector<std::string> all = sorted(theirs), some = sorted(ours);
        if (!std::includes(all.begin(), all.end(), some.begin(), some.end())) return "rows that sqlite has not";
        return {};
    }
    if (Q.Keys.empty()) return sorted(ours) == sorted(theirs) ? std::string() : "rows differ";
    if (ours.size() != theirs.size()) return "row count differs";
    const auto key = [&](const std::vector<std::string>& Row) {
        std::vector<std::string> k;
        for (int i : Q.Keys) k.push_back(i < static_cast<int>(Row.size()) ? Row[static_cast<std::size_t>(i)] : "?");
        return k;
    };
    // Runs of rows with equal keys compare as multisets; a run that TOP
    // may have cut (the first and the last) by its keys alone.
    std::size_t start = 0;
    while (start < ours.size()) {
        std::size_t end = start;
        while (end < ours.size() && key(ours[end]) == key(ours[start])) ++end;
        for (std::size_t i = start; i < end; ++i)
            if (key(theirs[i]) != key(ours[start])) return "order differs at row " + std::to_string(i + 1);
        if (end < theirs.size() && key(theirs[end]) == key(ours[start]))
            return "order differs at row " + std::to_string(end + 1);
        const bool cut = Q.Cut && (start == 0 || end == ours.size());
        if (!cut) {
            std::vector<std::vector<std::string>> a(ours.begin() + static_cast<std::ptrdiff_t>(start),
                                                    ours.begin() + static_cast<std::ptrdiff_t>(end));
            std::vector<std::vector<std::string>> b(theirs.begin() + static_cast<std::ptrdiff_t>(start),
                                                    theirs.begin() + static_cast<std::ptrdiff_t>(end));
            if (sorted(a) != sorted(b)) return "rows of equal keys differ at row " + std::to_string(start + 1);
        }
        start = end;
    }
    return {};
}

std::string Listed(const std::vector<std::string>& Rows) {
    std::string s;
    for (const std::string& r : Rows) s += "\n      " + r;
    return s.empty() ? "\n      (none)" : s;
}

TEST(RandomDifferential, QueriesAgreeWithSqlite) {
    const unsigned count = EnvNumber("SQL_RANDOM_COUNT", 360);
    const unsigned firstSeed = EnvNumber("SQL_RANDOM_SEED", 20261213);
    constexpr unsigned kQueriesPerData = 30;
    TMemoryEngine engine;
    int failures = 0;
    unsigned run = 0;
    for (unsigned seed = firstSeed; run < count; ++seed) {
        TRandomGenerator gen(seed);
        std::string create, createTheirs;
        for (const TTable& t : kTables) {
            std::string ours, theirs;
            for (const TColumn& c : t.Columns) {
                ours += (ours.empty() ? "" : ", ") + std::string(c.Name) + " " + c.OurType;
                theirs += (theirs.empty() ? "" : ", ") + std::string(c.Name) +
                          (c.Kind == TKind::Int ? " INTEGER" : c.Kind == TKind::Blob ? " BLOB" : " TEXT");
            }
            Exec("DROP TABLE " + std::string(t.Name));
            create += "CREATE TABLE " + std::string(t.Name) + " (" + ours + ");\n";
            createTheirs += "CREATE TABLE " + std::string(t.Name) + " (" + theirs + ");\n";
        }
        Exec(create);
        std::string data, script = ".nullvalue NULL\n" + createTheirs;
        for (const TSql& row : gen.Data()) {
            Exec(row.Ours);
            data += row.Ours + ";\n";
            script += row.Theirs + ";\n";
        }
        std::vector<TQuery> queries;
        for (unsigned i = 0; i < kQueriesPerData && run < count; ++i, ++run) {
            queries.push_back(gen.Query());
            const TQuery& q = queries.back();
            script += "SELECT '#';\n" + q.Sql.Theirs + ";\n";
            if (q.Changes) script += "SELECT changes();\n" + q.Read + ";\n";
        }
        std::vector<std::vector<std::string>> theirs;
        SqliteAnswers(script, theirs);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_EQ(theirs.size(), queries.size()) << "seed " << seed;
        for (std::size_t i = 0; i < queries.size(); ++i) {
            const TQuery& q = queries[i];
            std::vector<std::string> ours, expected = theirs[i];
            std::string why;
            try {
                if (q.Changes) {
                    ours.push_back(std::to_string(Exec(q.Sql.Ours)));
                    for (const std::string& r : OurRows(q.Read)) ours.push_back(r);
                    if (expected.empty() || ours[0] != expected[0])
                        why = "changed rows differ";
                    else
                        why = Compare(q, {ours.begin() + 1, ours.end()}, {expected.begin() + 1, expected.end()});
                } else {
                    ours = OurRows(q.Sql.Ours);
                    why = Compare(q, ours, expected);
                }
            } catch (const std::exception& e) {
                why = std::string("raised: ") + e.what();
            }
            if (why.empty()) continue;
            if (++failures <= 25) {
                // Earlier queries leave state behind (rows they changed, indexes a join made on a table).
                std::vector<std::string> earlier;
                for (std::size_t j = 0; j < i; ++j) earlier.push_back(queries[j].Sql.Ours);
                ADD_FAILURE() << "seed " << seed << ", query " << i << ": " << why << "\n  ours:   " << q.Sql.Ours
                              << "\n  sqlite: " << q.Sql.Theirs << "\n  our rows:" << Listed(ours)
                              << "\n  sqlite's:" << Listed(expected) << "\n  data:\n" << data
                              << "  earlier queries on this data:" << Listed(earlier);
            }
            // A statement that went wrong leaves the tables apart: the next data.
            if (q.Changes) break;
        }
    }
    EXPECT_EQ(failures, 0) << "differences in " << count << " queries from seed " << firstSeed;
}

}  // namespace
}  // namespace dbengine
