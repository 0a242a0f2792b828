// INSERT, UPDATE and DELETE against sqlite3 on the part of the dialect the two
// engines share: a seeded generator writes scripts over a small table whose
// compared columns hold no NULLs (NULL order and comparison rules differ on
// purpose and are asserted elsewhere); a nullable column is only tested with
// IS [NOT] NULL. Each statement's row count and the final rows must agree.
// A difference prints the seed and the statement.
//
// Statements also read a second table u (no NULLs): INSERT ... SELECT with
// and without a column list (also from t itself), subqueries in UPDATE's
// values, its row form SET (a, b) = (SELECT ...), and in the conditions of
// UPDATE and DELETE. A subquery never reads the table an UPDATE changes (the
// rows it would see mid-statement are not the same in the two engines).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/sql/CVXSQLProcessor.h"
#include "tests/common/Command.h"

namespace dbengine {
namespace {

// Writes one random statement per call to Statement. All choices go through Pick and the one
// engine R, so the draws follow from the seed. NextId lives across calls, which lets later
// conditions refer to ids inserted earlier. Each helper returns a piece of SQL text, and the
// pieces are built so that a and b never receive NULL.
class TGenerator {
public:
    explicit TGenerator(unsigned Seed) : R(Seed) {}

    // The rows of u, the same for both engines.
    static std::string SourceRows() {
        return "INSERT INTO u VALUES (1, 2, 3), (2, 3, 3), (3, 0, 6), (4, 5, 1), (5, 2, 2), (6, 6, 0)";
    }

    std::string Statement() {
        // The repeated labels are weights: of 13 draws, 3 insert rows, 4 are plain updates, 2
        // plain deletes, 1 copies rows by SELECT, 1 updates from a subquery and 2 filter by one.
        switch (Pick(13)) {
            case 0:
            case 1:
            case 2: return Insert();
            case 3:
            case 4:
            case 5:
            case 6: return "UPDATE t SET " + Assignments() + Where();
            case 7:
            case 8: return "DELETE FROM t" + Where();
            case 9: return InsertSelect();
            case 10:
                // COUNT gives 0, not NULL, when no row of u matches, so a and b stay free of
                // NULLs.
                return Pick(2) ? "UPDATE t SET (a, b) = (SELECT COUNT(*), COUNT(b) FROM u WHERE u.a = t." + Column() +
                                     ")" + Where()
                               : "UPDATE t SET " + Column() + " = (SELECT COUNT(*) FROM u WHERE u.b " + Op() + " t." +
                                     Column() + ")" + Where();
            default: return Pick(2) ? "UPDATE t SET a = a + 1 WHERE " + SubqueryCondition()
                                    : "DELETE FROM t WHERE " + SubqueryCondition();
        }
    }

private:
    // Gives 0 to n - 1, so n must be at least 1.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(R); }
    // 0 to 6 is also the range of a and b in u, so comparisons match often.
    std::string Small() { return std::to_string(Pick(7)); }
    std::string Column() { return Pick(2) ? "a" : "b"; }

    std::string Op() {
        static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
        return ops[Pick(6)];
    }
    std::string InsertSelect() {
        // Two times in three the copy is filtered. The bare column names here belong to u, the
        // table being read.
        const std::string where = Pick(3) ? " WHERE " + Column() + " " + Op() + " " + Small() : "";
        if (Pick(6) == 0)  // from the table itself: its rows are read before any is written
            return "INSERT INTO t SELECT id + 1000, a, b, c FROM t WHERE id = " + std::to_string(Pick(NextId + 1));
        if (Pick(2)) return "INSERT INTO t SELECT id + 100, a, b, NULL FROM u" + where;
        // The column list swaps the targets: a of u lands in b of t and b in a. The omitted c
        // becomes NULL.
        return "INSERT INTO t (id, b, a) SELECT id + 200, a, b FROM u" + where;
    }
    std::string SubqueryCondition() {
        // Cases 1 and 3 refer to the outer row through t, so their answer changes from row to row;
        // cases 0 and 2 do not. In case 0 the list can be empty, as with id < 0: IN is then false
        // and NOT IN true. MAX(b) is always 6, since no statement changes u.
        switch (Pick(4)) {
            case 0: return Column() + (Pick(2) ? " IN" : " NOT IN") + " (SELECT " + Column() + " FROM u WHERE id " + Op() +
                           " " + Small() + ")";
            case 1: return std::string(Pick(2) ? "" : "NOT ") + "EXISTS (SELECT * FROM u WHERE u.a = t." + Column() +
                           (Pick(2) ? " AND u.b > " + Small() : "") + ")";
            case 2: return Column() + " " + Op() + " (SELECT MAX(b) FROM u)";
            default: return Column() + " " + Op() + " (SELECT COUNT(*) FROM u WHERE u.a < t." + Column() + ")";
        }
    }

    std::string Insert() {
        std::string s = Pick(2) ? "INSERT INTO t VALUES " : "INSERT INTO t (id, a, b, c) VALUES ";
        const int rows = 1 + Pick(3);
        for (int i = 0; i < rows; ++i) {
            if (i) s += ", ";
            // Only c may be NULL, one time in three. NextId moves on with each row, so ids handed
            // out here don't repeat among themselves.
            s += "(" + std::to_string(NextId++) + ", " + Small() + ", " + Small() + ", " +
                 (Pick(3) == 0 ? "NULL" : Small()) + ")";
        }
        return s;
    }
    std::string Assignments() {
        std::vector<std::string> parts;
        if (Pick(2)) parts.push_back("a = " + Value());
        // The empty check forces an assignment to b when a was skipped, so SET never lacks a list.
        if (Pick(2) || parts.empty()) parts.push_back("b = " + Value());
        if (Pick(4) == 0) parts.push_back(Pick(2) ? "c = NULL" : "c = " + Small());
        std::string s;
        for (const auto& p : parts) s += (s.empty() ? "" : ", ") + p;
        return s;
    }
    // The columns read here hold the row's values from before the update: with a = 1 and b = 5,
    // SET a = b + 1, b = a - 0 must give a = 6 and b = 1.
    std::string Value() {
        switch (Pick(4)) {
            case 0: return Small();
            case 1: return Column() + " + " + Small();
            case 2: return Column() + " - " + Small();
            default: return "id";
        }
    }
    // One time in six there is no condition, and the statement touches the whole table.
    std::string Where() { return Pick(6) == 0 ? "" : " WHERE " + Condition(2); }
    std::string Condition(int Depth) {
        static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
        // At depth 0 only the five simple forms remain, which ends the recursion. Where starts at
        // 2, so NOT, AND and OR nest at most two deep.
        const int k = Depth > 0 ? Pick(9) : Pick(5);
        switch (k) {
            case 0: return Column() + " " + ops[Pick(6)] + " " + Small();
            case 1: return Column() + " " + ops[Pick(6)] + " " + Column();
            case 2: return Pick(2) ? "c IS NULL" : "c IS NOT NULL";
            case 3: return Column() + " IN (" + Small() + ", " + Small() + ")";
            // The bounds may come out reversed, as in BETWEEN 5 AND 2, which matches no row.
            case 4: return Column() + " BETWEEN " + Small() + " AND " + Small();
            // The range runs from 0 to NextId, so it includes ids that Insert has not given out.
            case 5: return "id " + std::string(ops[Pick(6)]) + " " + std::to_string(Pick(NextId + 1));
            case 6: return "NOT (" + Condition(Depth - 1) + ")";
            case 7: return "(" + Condition(Depth - 1) + ") AND (" + Condition(Depth - 1) + ")";
            default: return "(" + Condition(Depth - 1) + ") OR (" + Condition(Depth - 1) + ")";
        }
    }

    std::mt19937 R;
    int NextId = 1;
};

// Splits at line feeds. A final line feed adds no empty entry, but a blank line in between is
// kept, so positions still match the output.
std::vector<std::string> DiffLines(const std::string& Text) {
    std::vector<std::string> lines;
    for (std::size_t p = 0; p < Text.size();) {
        std::size_t e = Text.find('\n', p);
        if (e == std::string::npos) e = Text.size();
        lines.push_back(Text.substr(p, e - p));
        p = e + 1;
    }
    return lines;
}

// Runs each statement here first and collects its row count while building one script for sqlite3.
// The script is then run in one go, and its output is read by position: the counts first, then the
// table's rows.
TEST(SQLDifferential, ChangesAgreeWithSqliteOverSeededScripts) {
    TCVXComponentsScope scope;
    InstallBTreeIndexFactory();
    InstallSQLEngine();
    InstallSQLStatementEngine();
    TCVXDatabase db;
    db.SetDatabaseName(u"MEMORY");
    db.Temporary = true;
    db.Open();
    constexpr int kStatements = 500;
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 20261213u}) {
        TCVXQuery q;
        q.SetDatabaseName(u"MEMORY");
        // The seeds share one database, so the tables left by the seed before must go first.
        q.SetSQL(u"DROP TABLE t; DROP TABLE u; CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER, c INTEGER); "
                 u"CREATE TABLE u (id INTEGER, a INTEGER, b INTEGER)");
        q.ExecSQL();
        q.SetSQL(rtl::Utf8ToUtf16(TGenerator::SourceRows()));
        q.ExecSQL();
        TGenerator gen(seed);
        std::vector<std::string> statements;
        std::vector<std::int64_t> ours;
        std::string script = "CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER, c INTEGER);\n"
                             "CREATE TABLE u (id INTEGER, a INTEGER, b INTEGER);\n" +
                             TGenerator::SourceRows() + ";\n";
        for (int i = 0; i < kStatements; ++i) {
            statements.push_back(gen.Statement());
            q.SetSQL(rtl::Utf8ToUtf16(statements.back()));
            try {
                q.ExecSQL();
            } catch (const std::exception& e) {
                FAIL() << "seed " << seed << ", statement " << i << ": " << statements.back() << "\n  " << e.what();
            }
            ours.push_back(q.RowsAffected());
            // changes() reports the latest INSERT, UPDATE or DELETE, so it must directly follow
            // its statement. It prints one line, which makes line i the count of statement i.
            script += statements.back() + ";\nSELECT changes();\n";
        }
        // In SQL, joining text with NULL gives NULL, so without coalesce a row with a NULL c would
        // print as an empty line.
        script += "SELECT id || '|' || a || '|' || b || '|' || coalesce(c, '-') FROM t;\n";
        const vktest::TCommandResult r = vktest::RunCommand({"sqlite3", "-batch", ":memory:"}, script);
        ASSERT_TRUE(r.Ok()) << r.Err;
        const std::vector<std::string> lines = DiffLines(r.Out);
        // Guards the indexing below: at least 500 counts must be there, even if t ended up empty.
        ASSERT_GE(lines.size(), statements.size());
        for (int i = 0; i < kStatements; ++i)
            ASSERT_EQ(std::to_string(ours[static_cast<std::size_t>(i)]), lines[static_cast<std::size_t>(i)])
                << "seed " << seed << ", statement " << i << ": " << statements[static_cast<std::size_t>(i)];
        std::vector<std::string> theirs(lines.begin() + kStatements, lines.end());
        std::vector<std::string> rows;
        TCVXTable t;
        t.SetDatabaseName(u"MEMORY");
        t.SetInMemory(true);
        t.SetTableName(u"t");
        t.Open();
        for (t.First(); !t.Eof(); t.Next()) {
            std::string row;
            // Builds the same text as the script's last SELECT, for example 1|3|5|- for a row
            // whose c is NULL.
            for (int f = 0; f < 4; ++f)
                row += (f ? "|" : "") + (t.Fields()[f].IsNull() ? std::string("-") : rtl::U8(t.Fields()[f].AsString()));
            rows.push_back(row);
        }
        // Neither side asks for an order, so both lists are sorted. Repeated rows still count:
        // copying from u twice inserts the same ids again, and both engines must hold them equally
        // often.
        std::sort(rows.begin(), rows.end());
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(rows, theirs) << "seed " << seed;
    }
}

}  // namespace
}  // namespace dbengine
