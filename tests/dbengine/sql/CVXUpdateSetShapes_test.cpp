// UPDATE's SET values against sqlite3 over every shape a value takes: a
// column plus, minus or times a constant (c = c + 1, c = c * 2), a constant,
// another column, a concatenation, NULL, and mixtures of types, on INTEGER,
// SMALLINT, LARGEINT, DOUBLE and VARCHAR columns. The values an expression
// computes reuse their buffers from row to row, so each seeded script changes
// rows whose values switch between NULL and not, and between sizes, and reads
// the whole table after every statement. On a MEMORY database and a disk file
// (whose rows are written in place of the record read).
//
// The scripts stay where the two engines agree: integers well inside 32 bits
// (ours wraps there, sqlite3 goes on in 64), no fractions stored into integer
// columns (sqlite3 keeps them as REAL), texts short enough for their column,
// and a NULL text joined only where sqlite3 is told to read it as empty, as
// ours reads it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXQuery.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

// One statement as each engine spells it.
struct TSetShapeSql {
    std::string Ours, Theirs;
};

class TSetShapeGenerator {
public:
    explicit TSetShapeGenerator(unsigned Seed) : R(Seed) {}

    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (int id = 1; id <= kRows; ++id) {
            const auto maybe = [&](const std::string& V) { return Pick(5) == 0 ? std::string("NULL") : V; };
            rows.push_back("INSERT INTO t VALUES (" + std::to_string(id) + ", " + maybe(std::to_string(Pick(201) - 100)) +
                           ", " + maybe(std::to_string(Pick(101) - 50)) + ", " +
                           maybe(std::to_string(Pick(2001) - 1000)) + ", " + maybe(Fraction()) + ", " +
                           maybe("'" + std::string(1 + Pick(4), static_cast<char>('a' + Pick(26))) + "'") + ")");
        }
        return rows;
    }

    TSetShapeSql Statement() {
        // Up to three assignments, each to a column of its own.
        std::vector<TSetShapeSql> parts;
        std::string columns;
        for (int i = 0, n = 1 + Pick(3); i < n; ++i) {
            TSetShapeSql a = Assignment();
            if (columns.find(a.Ours[0]) != std::string::npos) continue;
            columns += a.Ours[0];
            parts.push_back(std::move(a));
        }
        TSetShapeSql s{"UPDATE t SET ", "UPDATE t SET "};
        for (std::size_t i = 0; i < parts.size(); ++i) {
            s.Ours += (i ? ", " : "") + parts[i].Ours;
            s.Theirs += (i ? ", " : "") + parts[i].Theirs;
        }
        const std::string where = Where();
        s.Ours += where;
        s.Theirs += where;
        return s;
    }

    static constexpr int kRows = 24;

private:
    int Pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(R); }
    std::string Fraction() { return std::to_string(Pick(2001) - 1000) + "." + std::to_string(Pick(4) * 25); }
    std::string Small() { return std::to_string(1 + Pick(9)); }

    // Each column's growth is bounded per statement, so a script never leaves
    // the range where both engines compute alike.
    TSetShapeSql Assignment() {
        switch (Pick(16)) {
            case 0: return Same("a = a + " + Small());
            case 1: return Same("a = a - " + Small());
            case 2: return Same("a = a * 3 / 2");
            case 3: return Same("a = " + Small() + " - a");
            case 4: return Same("a = b");                               // SMALLINT into INTEGER
            case 5: return Same(Pick(2) ? "a = NULL" : "a = id");
            case 6: return Same("b = b + " + Small());                  // widened and narrowed again
            case 7: return Same(Pick(2) ? "b = 0 - b" : "b = NULL");
            case 8: return Same("c = c + 3000000000");                  // past 32 bits
            case 9: return Same(Pick(2) ? "c = c * 2 - c" : "c = a");
            case 10: return Same("d = d + " + Small() + ".5");
            case 11: {
                const char* shapes[] = {"d = d * 2", "d = d / 4", "d = d * 1.5", "d = d / 2.5"};
                return Same(shapes[Pick(4)]);
            }
            case 12: return Same(Pick(2) ? "d = a" : "d = a + d");      // INTEGER into DOUBLE
            case 13: return Same(Pick(3) ? "d = d - 0.25" : "d = NULL");
            case 14: {
                // Texts of another length each time, and back to short.
                const std::string x = std::string(1 + Pick(2), static_cast<char>('a' + Pick(26)));
                if (Pick(3) == 0) return Same("s = '" + x + "'");
                return {"s = SUBSTRING(s || '" + x + "' FROM 1 FOR 6)",
                        "s = substr(coalesce(s, '') || '" + x + "', 1, 6)"};
            }
            default: return Same(Pick(2) ? "s = NULL" : "s = UPPER(s)");
        }
    }
    static TSetShapeSql Same(const std::string& S) { return {S, S}; }

    std::string Where() {
        switch (Pick(5)) {
            case 0: return "";
            case 1: {
                const int from = 1 + Pick(kRows);
                return " WHERE id BETWEEN " + std::to_string(from) + " AND " + std::to_string(from + Pick(8));
            }
            case 2: return " WHERE id = " + std::to_string(1 + Pick(kRows));
            case 3: return " WHERE a > " + std::to_string(Pick(101) - 50);
            default: return " WHERE d IS NULL OR d < " + std::to_string(Pick(201) - 100);
        }
    }

    std::mt19937 R;
};

// Numbers by value (to 9 digits), anything else as written.
std::string SetShapeCell(const std::string& Cell) {
    if (Cell.empty() || Cell == "NULL") return Cell;
    char* end = nullptr;
    const double v = std::strtod(Cell.c_str(), &end);
    if (end != Cell.c_str() + Cell.size() || !std::isfinite(v)) return Cell;
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", v == 0 ? 0.0 : v);
    return text;
}
std::string SetShapeRow(const std::string& Row) {
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t bar = Row.find('|', from);
        out += SetShapeCell(Row.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos) return out;
        out += '|';
        from = bar + 1;
    }
}

class UpdateSetShapes : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        Db = GetParam() ? sqltest::OpenDatabase(Dir.Path() / "shapes.cvx") : sqltest::OpenDatabase();
    }
    void TearDown() override { SetQueryStatementFactory(nullptr); }
    std::int64_t Exec(const std::string& Sql) { return sqltest::Exec(Db->DatabaseName(), rtl::Utf8ToUtf16(Sql)); }
    std::vector<std::string> Table() {
        TCVXQuery q;
        q.SetDatabaseName(Db->DatabaseName());
        q.SetSQL(u"SELECT id, a, b, c, d, s FROM t ORDER BY id");
        q.Open();
        std::vector<std::string> rows;
        for (const std::string& row : sqltest::RowTexts(q)) rows.push_back(SetShapeRow(row));
        q.Close();
        return rows;
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"setshapes"};
    std::unique_ptr<TCVXDatabase> Db;
};

TEST_P(UpdateSetShapes, EveryShapeAgreesWithSqlite) {
    // A disk file flushes every statement: fewer scripts there.
    const int kScripts = GetParam() ? 2 : 6, kStatements = 25;
    for (unsigned seed = 1; seed <= static_cast<unsigned>(kScripts); ++seed) {
        TSetShapeGenerator g(seed * 7919u + (GetParam() ? 1u : 0u));
        std::string script = ".nullvalue NULL\nCREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b SMALLINT, "
                             "c LARGEINT, d DOUBLE, s VARCHAR(6));\n";
        Exec("CREATE TABLE t (id INTEGER, a INTEGER, b SMALLINT, c LARGEINT, d DOUBLE, s VARCHAR(6), PRIMARY KEY (id))");
        for (const std::string& row : g.Rows()) {
            Exec(row);
            script += row + ";\n";
        }
        std::vector<std::string> statements;
        std::vector<std::vector<std::string>> ours;
        std::vector<std::int64_t> counts;
        for (int k = 0; k < kStatements; ++k) {
            const TSetShapeSql s = g.Statement();
            statements.push_back(s.Ours);
            std::int64_t changed = -1;
            EXPECT_NO_THROW(changed = Exec(s.Ours)) << "seed " << seed << ": " << s.Ours;
            counts.push_back(changed);
            ours.push_back(Table());
            script += s.Theirs + ";\nSELECT '#';\nSELECT changes();\nSELECT id, a, b, c, d, s FROM t ORDER BY id;\n";
        }
        std::vector<std::vector<std::string>> theirs;
        sqliteoracle::SqliteAnswers(script, theirs);
        if (HasFatalFailure()) return;
        ASSERT_EQ(theirs.size(), statements.size()) << "seed " << seed;
        for (std::size_t k = 0; k < statements.size(); ++k) {
            ASSERT_FALSE(theirs[k].empty());
            EXPECT_EQ(std::to_string(counts[k]), theirs[k].front()) << "seed " << seed << ": " << statements[k];
            std::vector<std::string> expected;
            for (std::size_t i = 1; i < theirs[k].size(); ++i) expected.push_back(SetShapeRow(theirs[k][i]));
            ASSERT_EQ(ours[k], expected) << "seed " << seed << ", after: " << statements[k];
        }
        Exec("DROP TABLE t");
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, UpdateSetShapes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace dbengine
