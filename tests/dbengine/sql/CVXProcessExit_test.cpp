// A process that worked with MEMORY tables (indexes, joins that build a
// temporary index, sorted and grouped temporary results, a query still open)
// ends with status 0, whether it ends without finalising anything or after
// the finalisation the program runs: its engine scope around the SQL engine's
// installation and the components' scope, the components finalised first.
// Each case runs in a process of its own, started afresh, so that what the
// process frees at its end is what the case left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/local/CVXStartup.h"
#include "dbengine/storage/CVXMemory.h"
#include "tests/dbengine/sql/SqlTestSupport.h"

namespace {

using namespace dbengine;

// Two indexed MEMORY tables of a few hundred rows (B-trees of several pages)
// and the queries that make temporary results; the last one stays open in
// the query returned.
std::unique_ptr<TCVXQuery> WorkWithMemoryTables() {
    sqltest::Exec(u"MEMORY", u"CREATE TABLE a (id INTEGER PRIMARY KEY, k INTEGER, s VARCHAR(10), INDEX ak (k))");
    sqltest::Exec(u"MEMORY", u"CREATE TABLE b (id INTEGER PRIMARY KEY, k INTEGER, t VARCHAR(10), INDEX bk (k))");
    for (int i = 1; i <= 400; ++i) {
        const std::string n = std::to_string(i);
        sqltest::Exec(u"MEMORY", rtl::Utf8ToUtf16("INSERT INTO a VALUES (" + n + ", " + std::to_string(i % 37) + ", 's" +
                                                  std::to_string(i % 53) + "')"));
        sqltest::Exec(u"MEMORY", rtl::Utf8ToUtf16("INSERT INTO b VALUES (" + n + ", " + std::to_string(i % 41) + ", 's" +
                                                  std::to_string(i % 29) + "')"));
    }
    const char16_t* queries[] = {
        u"SELECT a.id, b.id FROM a JOIN b ON a.k = b.k ORDER BY b.id DESC, a.id",
        // No index on s or t: the join builds one for the inner table.
        u"SELECT a.id, b.id FROM a JOIN b ON a.s = b.t WHERE a.id < 100 ORDER BY 2, 1",
        u"SELECT k, COUNT(*) FROM a GROUP BY k HAVING COUNT(*) > 1",
        u"SELECT DISTINCT t FROM b WHERE k IN (SELECT k FROM a WHERE id < 50)",
        u"SELECT a.k, MAX(b.id) FROM a LEFT JOIN b ON a.s = b.t GROUP BY a.k ORDER BY 2 DESC",
    };
    std::unique_ptr<TCVXQuery> q;
    for (const char16_t* sql : queries) {
        q = std::make_unique<TCVXQuery>();
        q->SetDatabaseName(u"MEMORY");
        q->SetSQL(sql);
        q->Open();
        if (q->Eof()) std::exit(3);
        while (!q->Eof()) q->Next();
    }
    return q;
}

// Leaves the engine, the components, a MEMORY database component and an open
// query as they are and ends the process: what is freed now is freed by the
// process's own end, in whatever order its objects go.
[[noreturn]] void EndWithoutFinalising() {
    sqltest::InstallSql();
    InitializeComponents();
    static TCVXDatabase* const db = sqltest::OpenDatabase().release();
    static TCVXQuery* const query = WorkWithMemoryTables().release();
    (void)db;
    (void)query;
    std::exit(0);
}

// The program's shape: the engine's scope holds the SQL engine's installation
// and the components' scope, and the work is done (and its components freed)
// inside them. Afterwards the engine is down and every engine block is back.
[[noreturn]] void EndAfterTheProgramsFinalisation() {
    const std::int64_t before = MemoryManager().TotalMemAllocated();
    {
        InstallBTreeIndexFactory();
        TCVXEngineScope engine;
        InstallSQLEngine();
        InstallSQLStatementEngine();
        InstallSelectStatements();
        TCVXComponentsScope components;
        auto db = sqltest::OpenDatabase();
        auto query = WorkWithMemoryTables();
    }
    if (EngineStartupCount() != 0) std::exit(4);
    if (DatabaseList().FindProcessDatabase(u"MEMORY")) std::exit(5);
    if (MemoryManager().TotalMemAllocated() != before) std::exit(6);
    std::exit(0);
}

class ProcessExit : public ::testing::Test {
protected:
    // A fresh process for each case, not a copy of this one.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ProcessExit, EndsCleanlyWithoutFinalisingTheEngine) {
    EXPECT_EXIT(EndWithoutFinalising(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessExit, EndsCleanlyAfterTheProgramsFinalisation) {
    EXPECT_EXIT(EndAfterTheProgramsFinalisation(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
