// TOP statements over joins as cases of a table: each one's rows against
// sqlite3's on MEMORY and a database file, whether its leading rows came
// from a walk that tested rows one by one, and the records of a table it
// read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dbengine/sql/CVXGrouping.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace sqliteoracle {

struct TTopWalkCase {
    const char* Top;  // TOP n or TOP n, m
    const char* Limit;
    const char* Rest;  // select list, FROM, WHERE and ORDER BY
    int Walked;        // 1: the leading rows came from a walk (TCVXAOSQLTopRowCount::RowTestWalks), 0: not, -1: either
    int MaxReads;      // records of the counted table read at most (0: not counted)
};

// Each case's rows are sqlite3's after Script (MEMORY and the database
// Database), and its walk and the records of table Counted it read are as
// the case says.
inline void ExpectTopWalkCases(const std::string& Script, const char16_t* Database,
                               const std::vector<TTopWalkCase>& Cases, const char16_t* Counted) {
    std::vector<TOracleQuery> queries;
    for (const TTopWalkCase& c : Cases)
        queries.push_back({std::string("SELECT ") + c.Top + " " + c.Rest, std::string("SELECT ") + c.Rest + " " + c.Limit});
    ExpectSqlitesRowsOnBoth(Script, queries, Database, [](const TOracleQuery&) { return false; });
    for (const TTopWalkCase& c : Cases) {
        const std::string sql = std::string("SELECT ") + c.Top + " " + c.Rest;
        SCOPED_TRACE(sql);
        const std::uint64_t before = TCVXAOSQLTopRowCount::RowTestWalks;
        const std::int64_t reads = sqltest::RecordReadsDuring(Database, Counted, [&] { EXPECT_NO_THROW(OurRows(sql, Database)); });
        if (c.Walked >= 0) EXPECT_EQ(TCVXAOSQLTopRowCount::RowTestWalks - before, static_cast<std::uint64_t>(c.Walked));
        if (c.MaxReads > 0) EXPECT_LE(reads, c.MaxReads);
    }
}

}  // namespace sqliteoracle
}  // namespace dbengine
