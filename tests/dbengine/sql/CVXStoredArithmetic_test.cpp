// Filters that compare number expressions (+, -, *, / and unary minus over
// integer and FLOAT columns and constants, and columns with columns) are
// answered from the records' bytes. Their rows and their errors must be the
// ones the general evaluation of the same condition gives, and sqlite3's
// where the dialect agrees with it (no wrapping, no division by zero): every
// integer width at its ends, FLOAT -0.0 and values that overflow, NULLs,
// and terms of OR groups, NOT, BETWEEN and IN lists; in a MEMORY table and
// a database file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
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

// The columns of the wide table and their values: each width's ends, the
// values whose products leave the width, zeros, -0.0 and NULLs.
struct TColumn {
    const char* Name;
    const char* Type;
    std::vector<const char*> Values;
};

const std::vector<TColumn>& WideColumns() {
    static const std::vector<TColumn> columns = {
        {"y", "SHORTINT", {"-128", "127", "0", "-1", "NULL", "12", "2", "-100", "1", "64"}},
        {"s", "SMALLINT", {"-32768", "32767", "-1", "0", "181", "NULL", "-2", "300", "3", "7"}},
        {"i", "INTEGER", {"2147483647", "-2147483648", "46341", "-1", "0", "1", "NULL", "-46341", "1000000", "41"}},
        {"l", "LARGEINT",
         {"9223372036854775807", "-9223372036854775807 - 1", "3037000500", "-1", "5000000000", "0", "2", "NULL",
          "-3037000500", "20"}},
        {"b", "BYTE", {"255", "0", "1", "128", "NULL", "200", "2", "17", "255", "20"}},
        {"w", "WORD", {"65535", "0", "40000", "1", "2", "NULL", "65535", "300", "9", "20"}},
        {"c", "CARDINAL",
         {"4294967295", "0", "2147483648", "1", "3000000000", "2", "NULL", "65536", "4294967295", "20"}},
        {"f", "FLOAT", {"1e308", "-0.0", "0.0", "-1.5", "2.5", "NULL", "-1e308", "1e-300", "0.5", "41"}},
        {"g", "SINGLE", {"1.5", "0", "-2", "NULL", "3", "4", "5", "6", "7", "8"}},
    };
    return columns;
}

// Constants of every kind the parser gives: INTEGER, LARGEINT (beyond 32
// bits) and FLOAT, at the ends of the widths too.
const char* const kConstants[] = {"0",          "1",          "2",           "-1",   "41",
                                  "2147483647", "2147483648", "3000000000",  "1.5",  "-0.0",
                                  "0.0",        "1e308",      "46341",       "65535", "9223372036854775807"};

// A random number expression over the wide table of at most Depth levels.
std::string RandomExpression(std::mt19937& Rng, int Depth) {
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(Rng() % n); };
    const std::size_t kind = Depth <= 0 ? pick(2) : pick(6);
    if (kind == 0) return WideColumns()[pick(WideColumns().size())].Name;
    if (kind == 1) return kConstants[pick(std::size(kConstants))];
    if (kind == 2) return "-(" + RandomExpression(Rng, Depth - 1) + ")";  // "--" would start a comment
    static const char* const ops[] = {" + ", " - ", " * ", " / "};
    std::string e = "(" + RandomExpression(Rng, Depth - 1);
    e += ops[pick(4)];
    return e + RandomExpression(Rng, Depth - 1) + ")";
}

class StoredArithmetic : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        Db = GetParam() ? sqltest::OpenDatabase(Dir.Path() / "notes.cvx") : sqltest::OpenDatabase();
    }
    void TearDown() override {
        SetQueryStatementFactory(nullptr);
        Db.reset();
    }

    void Exec(const std::string& Sql) { sqltest::Exec(Db->DatabaseName(), rtl::Utf8ToUtf16(Sql)); }
    // The ids a query gives, in order, or the message it raises.
    std::string Outcome(const std::string& Sql) {
        std::string out;
        const std::string error = sqltest::ErrorOf([&] {
            TCVXQuery q;
            q.SetDatabaseName(Db->DatabaseName());
            q.SetSQL(rtl::Utf8ToUtf16(Sql));
            q.Open();
            for (const std::string& row : sqltest::RowTexts(q)) out += row + " ";
        });
        return error.empty() ? out : "error: " + error;
    }
    // The same condition evaluated through the expression tree: a COALESCE
    // that the record-bytes terms do not read keeps the whole filter there.
    std::string GeneralOutcome(const std::string& Table, const std::string& Condition) {
        return Outcome("SELECT id FROM " + Table + " WHERE (" + Condition +
                       ") AND COALESCE(id, 0) = COALESCE(id, 0) ORDER BY id");
    }
    std::string FastOutcome(const std::string& Table, const std::string& Condition) {
        return Outcome("SELECT id FROM " + Table + " WHERE " + Condition + " ORDER BY id");
    }

    void CreateWideTable() {
        std::string create = "CREATE TABLE t (id INTEGER, note MEMO";
        for (const TColumn& c : WideColumns()) create += std::string(", ") + c.Name + " " + c.Type;
        Exec(create + ")");
        for (std::size_t r = 0; r < WideColumns()[0].Values.size(); ++r) {
            std::string row = "INSERT INTO t VALUES (" + std::to_string(r + 1) + ", " +
                              (r % 3 == 0 ? "'a note ahead of the numbers'" : "NULL");
            for (const TColumn& c : WideColumns()) row += std::string(", ") + c.Values[r];
            Exec(row + ")");
        }
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"storedarith"};
    std::unique_ptr<TCVXDatabase> Db;
};

// Known answers of the dialect's arithmetic, and the errors it raises even
// where another term of the filter would hold.
TEST_P(StoredArithmetic, KnownAnswersAndErrors) {
    CreateWideTable();
    const struct {
        const char* Condition;
        const char* Rows;  // ids, or the start of the error
    } cases[] = {
        {"i * 2 + 1 = 83", "10 "},
        {"i = 41 AND f = i", "10 "},                       // column with column, INTEGER with FLOAT
        {"i + 1 = -2147483648", "1 "},                     // INTEGER wraps in 32 bits
        {"i * 46341 < 0 AND i > 0", "3 9 "},               // so does a product
        {"l + 1 = -9223372036854775807 - 1", "1 "},        // LARGEINT in 64
        {"i + 2147483648 = 4294967295", "1 "},             // a LARGEINT constant makes it LARGEINT
        {"c * 2 = 8589934590", "1 9 "},                    // CARDINAL is widened to LARGEINT first
        {"w * w = -131071", "1 7 "},                       // WORD to INTEGER: 65535 * 65535 wraps
        {"b - 200 < 0 AND b > 0", "3 4 7 8 10 "},          // BYTE goes below zero
        {"y * 2 = -256", "1 "},                            // SHORTINT computes in 32 bits
        {"f = 0", "2 3 "},                                 // -0.0 equals 0
        {"-f = 0.0 AND f * -1 = 0", "2 3 "},
        {"f / 2 = 0.25", "9 "},
        {"i / 2 = -1073741824", "2 "},                     // integer division truncates
        {"-7 / 2 = -3 AND id = 1", "1 "},
        {"id = 6 AND s / 0 = 1", ""},                      // NULL / 0 is NULL, no error
        {"(id = 5 OR id = 4) AND -i = 1", "4 "},
        {"NOT (i * 2 + 1 = 83) AND i > 40", "1 3 9 "},
        {"NOT (l * 2 >= 0) AND l > -100", "1 4 "},        // MAX * 2 wraps to -2
        {"i / i = 1", "error: "},                          // row 5 divides by zero
        {"id = 7 OR i / i = 1", "error: "},                // also after an OR term that held for row 7
        {"i / i = 1 OR id = 5", "error: "},
        {"id = 2 AND -i = 0", "error: "},                  // -(-2147483648) leaves 32 bits
        {"id = 2 AND i / -1 = 0", "error: "},
        {"id = 1 AND f * 10 > 0", "error: "},              // 1e308 * 10 overflows
        {"id = 3 AND f / f = 1", "error: "},               // 0.0 / 0.0
        {"id = 1 AND l * 2 = -2", "1 "},                   // 64-bit products wrap
        {"g * 2 = 3", "1 "},                               // SINGLE goes the general way
        {"i * 2 BETWEEN 80 AND 90 OR i - 1 BETWEEN -2 AND -1", "4 5 10 "},
        {"NOT (w / 2 BETWEEN 1 AND 20000) AND w > 0", "1 4 7 "},
        {"y - 1 IN (11, 63, -2) AND NOT (y * 2 IN (24))", "4 10 "},
        {"id = 5 AND i + 0 BETWEEN 5 AND 1 / (i - i)", "error: "},  // the upper bound raises, though 0 < 5
        {"id = 5 AND i + 0 BETWEEN 1 / (i - i) AND 5", "error: "},
        {"NOT (b BETWEEN 300 AND w)", "1 2 3 4 7 8 9 10 "},  // row 6's NULL bound makes its BETWEEN NULL
        {"NOT (-(b) BETWEEN 9223372036854775807 AND w)", "1 2 3 4 7 8 9 10 "},
    };
    for (const auto& c : cases) {
        const std::string fast = FastOutcome("t", c.Condition);
        EXPECT_EQ(fast.substr(0, std::string(c.Rows).size()), c.Rows) << c.Condition;
        if (std::string(c.Rows) != "error: ") {
            EXPECT_EQ(fast, c.Rows) << c.Condition;
        }
        EXPECT_EQ(fast, GeneralOutcome("t", c.Condition)) << c.Condition;
    }
}

// Random expressions over every width, compared with each other and with
// columns: the rows, or the error, of the general evaluation.
TEST_P(StoredArithmetic, GeneratedConditionsMatchTheGeneralEvaluation) {
    CreateWideTable();
    std::mt19937 rng(20261214);
    static const char* const comparisons[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
    int withRows = 0, errors = 0;
    for (int k = 0; k < 400; ++k) {
        // One draw per statement: the order of evaluation within an
        // expression is the compiler's, and every compiler must see the same
        // conditions.
        std::string condition = RandomExpression(rng, 1 + k % 3);
        condition += comparisons[rng() % 6];
        condition += RandomExpression(rng, k % 2);
        if (k % 11 == 3) {
            condition = RandomExpression(rng, 2);
            condition += " BETWEEN " + RandomExpression(rng, 0);
            condition += " AND " + RandomExpression(rng, 0);
        }
        if (k % 11 == 7) {
            condition = RandomExpression(rng, 2);
            condition += std::string(" IN (") + kConstants[rng() % std::size(kConstants)];
            condition += std::string(", ") + kConstants[rng() % std::size(kConstants)] + ")";
        }
        if (k % 5 == 0) condition = "NOT (" + condition + ")";
        if (k % 7 == 0) condition = "(" + condition + ") OR i = 41";
        const std::string fast = FastOutcome("t", condition);
        EXPECT_EQ(fast, GeneralOutcome("t", condition)) << condition;
        withRows += !fast.empty() && fast.rfind("error: ", 0) != 0;
        errors += fast.rfind("error: ", 0) == 0;
    }
    // The table of cases reaches both answers.
    EXPECT_GT(withRows, 100);
    EXPECT_GT(errors, 20);
}

// Expressions whose values stay inside their widths and divide by no zero,
// against sqlite3 over the same rows.
TEST_P(StoredArithmetic, GeneratedConditionsMatchSqlite) {
    Exec("CREATE TABLE v (id INTEGER, note MEMO, s SMALLINT, i INTEGER, l LARGEINT, w WORD, f FLOAT, d INTEGER)");
    std::string script = ".nullvalue NULL\nCREATE TABLE v (id INTEGER, note TEXT, s INTEGER, i INTEGER, l INTEGER, "
                         "w INTEGER, f REAL, d INTEGER);\n";
    std::mt19937 rng(4711);
    for (int id = 1; id <= 60; ++id) {
        const auto value = [&](int Range) { return std::to_string(static_cast<int>(rng() % (2 * Range + 1)) - Range); };
        const std::string row = std::to_string(id) + ", " + (id % 4 == 0 ? "'n'" : "NULL") + ", " +
                                (id % 9 == 0 ? "NULL" : value(300)) + ", " + (id % 11 == 0 ? "NULL" : value(1000)) +
                                ", " + (id % 13 == 0 ? "NULL" : std::to_string(5000000000LL + (id % 7) * 3)) + ", " +
                                std::to_string(rng() % 700) + ", " +
                                (id % 10 == 0 ? "NULL" : std::to_string(static_cast<int>(rng() % 81) - 40) + ".25") +
                                ", " + std::to_string(rng() % 9 + 1);
        Exec("INSERT INTO v VALUES (" + row + ")");
        script += "INSERT INTO v VALUES (" + row + ");\n";
    }
    // Leaves with the largest value each can take; a product keeps below 2^31
    // in INTEGER arithmetic and below 2^62 in LARGEINT arithmetic.
    struct TLeaf {
        const char* Text;
        double Bound;
        int Kind;  // 0 INTEGER, 1 LARGEINT, 2 FLOAT
    };
    static const TLeaf leaves[] = {{"s", 300, 0}, {"i", 1000, 0}, {"l", 5.1e9, 1}, {"w", 700, 0}, {"f", 41, 2},
                                   {"d", 9, 0},   {"3", 3, 0},    {"-7", 7, 0},     {"2.5", 2.5, 2}, {"6000000000", 6e9, 1}};
    struct TExpr {
        std::string Text;
        double Bound;
        int Kind;
    };
    std::function<TExpr(int)> make = [&](int Depth) -> TExpr {
        if (Depth == 0 || rng() % 3 == 0) {
            const TLeaf& l = leaves[rng() % std::size(leaves)];
            return {l.Text, l.Bound, l.Kind};
        }
        for (;;) {
            const TExpr a = make(Depth - 1), b = make(Depth - 1);
            const int op = static_cast<int>(rng() % 5), kind = std::max(a.Kind, b.Kind);
            if (op == 4) return {"-(" + a.Text + ")", a.Bound, a.Kind};
            // Divide only by d (1..9), which is never 0 nor NULL.
            if (op == 3) return {"(" + a.Text + " / d)", a.Bound, std::max(a.Kind, 0)};
            const double bound = op == 2 ? a.Bound * b.Bound : a.Bound + b.Bound;
            if ((kind == 0 && bound >= 2147483647.0) || (kind == 1 && bound >= 4.0e18)) continue;
            static const char* const ops[] = {" + ", " - ", " * "};
            return {"(" + a.Text + ops[op] + b.Text + ")", bound, kind};
        }
    };
    static const char* const comparisons[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
    // A comparison with NULL is False in this dialect, not NULL: NOT makes it
    // True, which sqlite3 says with COALESCE. BETWEEN and IN give NULL as
    // sqlite3's do.
    std::vector<std::string> conditions, theirs;
    for (int k = 0; k < 150; ++k) {
        std::string condition = make(1 + k % 3).Text + comparisons[rng() % 6] + make(k % 2).Text;
        if (k % 10 == 1) condition = make(2).Text + " BETWEEN " + make(0).Text + " AND " + make(0).Text;
        if (k % 10 == 2) condition = make(2).Text + " IN (3, -7, 2.5, 6000000000)";
        const bool negated = k % 6 == 0;
        conditions.push_back(negated ? "NOT (" + condition + ")" : condition);
        const bool comparison = k % 10 != 1 && k % 10 != 2;
        theirs.push_back(negated && comparison ? "NOT COALESCE(" + condition + ", 0)" : conditions.back());
    }
    // Integer division and comparisons that pick a few rows: equal values.
    for (const char* condition : {"i / d = s / d", "i * 2 + 1 = w", "s = w OR i = -s"}) {
        conditions.push_back(condition);
        theirs.push_back(condition);
    }
    for (const std::string& condition : theirs)
        script += "SELECT '#';\nSELECT id FROM v WHERE " + condition + " ORDER BY id;\n";
    std::vector<std::vector<std::string>> answers;
    sqliteoracle::SqliteAnswers(script, answers);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(answers.size(), conditions.size());
    for (std::size_t k = 0; k < conditions.size(); ++k) {
        std::string expected;
        for (const std::string& id : answers[k]) expected += id + " ";
        EXPECT_EQ(FastOutcome("v", conditions[k]), expected)
            << conditions[k] << "\nthe general evaluation gives " << GeneralOutcome("v", conditions[k]);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, StoredArithmetic, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace dbengine
