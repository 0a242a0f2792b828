// UPDATE ... SET c = c + n, the shape a counter takes, is computed in place
// in the buffers the expression keeps from row to row. Each statement here
// sets one column through c + n and its twin through n + c (the column's
// value is then the operand only read, the constant's the one computed in),
// so the two must agree on every row: NULLs, the ends of the 32-bit range
// (a sum the column cannot hold refuses the statement), constants of other types, narrower columns, a column read
// by two SET values of one row, and a row whose value a previous row left of
// another type. On a MEMORY database and a disk file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXQuery.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"

namespace dbengine {
namespace {

// a and b start equal on every row; each statement changes a through a + n
// and b through n + b (x, y: the same pair for SMALLINT columns), so they
// stay equal. b = 7 + a reads a's value from before the row's change.
// Refused: a sum beyond the column's range is refused with 30051 and the
// statement changes no row.
constexpr struct {
    const char* Sql;
    bool Refused;
} kIncrementStatements[] = {
    {"UPDATE t SET a = a + 1, b = 1 + b", false},
    {"UPDATE t SET a = a + 2147483647, b = 2147483647 + b WHERE id BETWEEN 2 AND 5", true},
    {"UPDATE t SET a = a + 0, b = 0 + b WHERE a IS NULL OR a < 0", false},
    {"UPDATE t SET a = a + 1.5, b = 1.5 + b WHERE id = 3", false},             // a DOUBLE constant
    {"UPDATE t SET a = a + 3000000000, b = 3000000000 + b WHERE id = 4", false},  // a 64-bit one
    {"UPDATE t SET a = a + 7, b = 7 + a WHERE id > 5", false},                  // b reads a as it was
    {"UPDATE t SET x = x + 1, y = 1 + y", false},
    {"UPDATE t SET x = x + 32767, y = 32767 + y", true},
    {"UPDATE t SET a = a + 1, b = 1 + b", false},
};

class UpdateArithmetic : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        Db = GetParam() ? sqltest::OpenDatabase(Dir.Path() / "notes.cvx") : sqltest::OpenDatabase();
        // A refused statement is retried as a locked row would be: without waits.
        SetUpdateSleeper(&NoWait);
    }
    void TearDown() override {
        SetUpdateSleeper(nullptr);
        SetQueryStatementFactory(nullptr);
    }
    std::int64_t Exec(const std::string& Sql) { return sqltest::Exec(Db->DatabaseName(), rtl::Utf8ToUtf16(Sql)); }
    std::vector<std::string> Rows(const std::string& Sql) { return sqltest::QueryRows(Db->DatabaseName(), Sql); }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"updatearith"};
    std::unique_ptr<TCVXDatabase> Db;
    sqltest::TNoWaitSleeper NoWait;
};

TEST_P(UpdateArithmetic, ColumnPlusConstantAgreesWithConstantPlusColumn) {
    Exec("CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER, x SMALLINT, y SMALLINT, PRIMARY KEY (id))");
    const char* starts[] = {"NULL", "0", "2147483647", "-2147483648", "-1", "100", "NULL", "2147483646", "5", "-7"};
    int id = 0;
    for (const char* v : starts) {
        ++id;
        const std::string small = std::string(v) == "NULL" ? "NULL" : std::to_string(id * 1000);
        Exec("INSERT INTO t (id, a, b, x, y) VALUES (" + std::to_string(id) + ", " + v + ", " + v + ", " + small +
             ", " + small + ")");
    }
    for (const auto& statement : kIncrementStatements) {
        const std::string sql = statement.Sql;
        const bool refused = statement.Refused;
        const std::vector<std::string> before = Rows("SELECT id, a, b, x, y FROM t ORDER BY id");
        const std::string error = sqltest::ErrorOf([&] { Exec(sql); });
        EXPECT_EQ(error.find("30051") != std::string::npos, refused) << sql << ": " << error;
        if (refused) EXPECT_EQ(Rows("SELECT id, a, b, x, y FROM t ORDER BY id"), before) << sql;
        for (const std::string& row : Rows("SELECT id, a, b, x, y FROM t ORDER BY id")) {
            std::vector<std::string> f;
            std::size_t from = 0;
            for (std::size_t bar; (bar = row.find('|', from)) != std::string::npos; from = bar + 1)
                f.push_back(row.substr(from, bar - from));
            f.push_back(row.substr(from));
            ASSERT_EQ(f.size(), 5u) << row;
            EXPECT_EQ(f[1], f[2]) << sql << ": " << row;
            EXPECT_EQ(f[3], f[4]) << sql << ": " << row;
        }
    }
    // A NULL stays NULL; 0 + 1 + 2147483647 is refused, 0 + 1 + 1 stored.
    EXPECT_EQ(Rows("SELECT a FROM t WHERE id = 1"), std::vector<std::string>{"NULL"});
    EXPECT_EQ(Rows("SELECT a FROM t WHERE id = 2"), std::vector<std::string>{"2"});
}

INSTANTIATE_TEST_SUITE_P(Stores, UpdateArithmetic, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace dbengine
