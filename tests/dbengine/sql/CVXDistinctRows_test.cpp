// DISTINCT keeps one row of each set of equal values; a row whose values
// have the very bytes of a stored row's is dropped before the unique index is
// asked, every other row is left to the index. Against sqlite3: integers,
// texts and FLOAT values (0.0 and -0.0, equal with other bytes), NULLs, many
// repeats and none, over one table, a join, with WHERE, TOP and ORDER BY.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

// A result row with its numbers written one way (sqlite writes 0.0 and 2.5,
// this engine 0 and 2.5; -0 is 0).
std::string NormalizedDistinctRow(const std::string& Row) {
    std::string out;
    std::size_t p = 0;
    for (;;) {
        const std::size_t e = std::min(Row.find('|', p), Row.size());
        const std::string v = Row.substr(p, e - p);
        char* end = nullptr;
        const double d = std::strtod(v.c_str(), &end);
        if (!v.empty() && *end == '\0') {
            char text[40];
            std::snprintf(text, sizeof text, "%.15g", d == 0 ? 0.0 : d);
            out += text;
        } else {
            out += v;
        }
        if (e == Row.size()) return out;
        out += '|';
        p = e + 1;
    }
}

TEST(DistinctRows, RepeatsOfEveryKindGoAsInSqlite) {
    TMemoryEngine engine;
    TSharedSetup both;
    std::string& script = both.Script;
    both("CREATE TABLE x (id INTEGER, a INTEGER, b SMALLINT, s VARCHAR(6), f FLOAT)");
    both("CREATE TABLE y (id INTEGER, xa INTEGER, t VARCHAR(6))");
    const auto num = [](bool Null, int Value) { return Null ? std::string("NULL") : std::to_string(Value); };
    for (int i = 1; i <= 300; ++i) {
        const std::string f = i % 7 == 0 ? "NULL" : (i % 3 == 0 ? "-0.0" : (i % 3 == 1 ? "0.0" : "2.5"));
        both("INSERT INTO x VALUES (" + std::to_string(i) + ", " + num(i % 10 == 0, i % 6) + ", " +
             num(i % 15 == 0, i % 4) + ", " + (i % 12 == 0 ? std::string("NULL") : "'s" + std::to_string(i % 5) + "'") +
             ", " + f + ")");
    }
    for (int i = 1; i <= 60; ++i)
        both("INSERT INTO y VALUES (" + std::to_string(i) + ", " + num(i % 9 == 0, i % 8) + ", 't" +
             std::to_string(i % 3) + "')");
    struct TCase {
        std::string Ours, Theirs;
    };
    const std::vector<TCase> cases = {
        {"SELECT DISTINCT a FROM x", ""},
        {"SELECT DISTINCT a, b FROM x", ""},
        {"SELECT DISTINCT s, a FROM x WHERE id > 40", ""},
        {"SELECT DISTINCT f FROM x", ""},
        {"SELECT DISTINCT f, b FROM x", ""},
        {"SELECT DISTINCT id FROM x WHERE a = 2", ""},
        {"SELECT DISTINCT x.a, y.t FROM x JOIN y ON y.xa = x.a", ""},
        {"SELECT DISTINCT x.b, y.t FROM x LEFT JOIN y ON y.xa = x.b WHERE x.id < 100", ""},
        {"SELECT DISTINCT a + b FROM x", ""},
        {"SELECT DISTINCT TOP 3 a FROM x ORDER BY a", "SELECT DISTINCT a FROM x ORDER BY a LIMIT 3"},
        {"SELECT DISTINCT s FROM x ORDER BY s DESC", ""},
        {"SELECT COUNT(DISTINCT a), COUNT(DISTINCT s) FROM x", ""},
    };
    for (const TCase& c : cases) script += "SELECT '#';\n" + (c.Theirs.empty() ? c.Ours : c.Theirs) + ";\n";
    std::vector<std::vector<std::string>> theirs;
    SqliteAnswers(script, theirs);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(theirs.size(), cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        std::vector<std::string> ours;
        EXPECT_NO_THROW(ours = OurRows(cases[k].Ours)) << cases[k].Ours;
        std::vector<std::string> expected = theirs[k];
        for (auto* rows : {&ours, &expected})
            for (std::string& row : *rows) row = NormalizedDistinctRow(row);
        if (cases[k].Ours.find("ORDER BY") == std::string::npos) {
            std::sort(ours.begin(), ours.end());
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(ours, expected) << cases[k].Ours;
    }
}

}  // namespace
}  // namespace dbengine
