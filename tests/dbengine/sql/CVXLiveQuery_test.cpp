// Live query results through the query component, on a MEMORY database and
// on a disk file: a live query of one stored table (its WHERE, its columns
// and their aliases, its order) is an editable view whose edits, inserts and
// deletes reach the table; every other query, and any query not asked to be
// live, gives a read-only copy that refuses to be changed.
#include <gtest/gtest.h>

#include <algorithm>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/sql/CVXSQLStatements.h"
#include "dbengine/sql/CVXSelect.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/data/DBConsts.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"

namespace dbengine {
namespace {

class LiveQuery : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        Db = sqltest::OpenDatabase(GetParam() ? Dir.Path() / "notes.cvx" : std::filesystem::path());
        Exec(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(10), qty INTEGER); "
             u"INSERT INTO t VALUES (1, 'one', 10), (2, 'two', 20), (3, 'three', 30), (4, 'four', 40)");
        Exec(u"CREATE TABLE u (id INTEGER, note VARCHAR(10)); INSERT INTO u VALUES (1, 'x'), (2, 'y')");
    }
    void TearDown() override { SetQueryStatementFactory(nullptr); }

    void Exec(const std::u16string& Sql) { sqltest::Exec(Db->DatabaseName(), Sql); }
    std::unique_ptr<TCVXQuery> Open(const std::u16string& Sql, bool Live) {
        auto q = std::make_unique<TCVXQuery>();
        q->SetDatabaseName(Db->DatabaseName());
        q->SetRequestLive(Live);
        q->SetSQL(Sql);
        q->Open();
        return q;
    }
    // The rows of a dataset from its first, as "v1|v2|..." in its own order.
    static std::vector<std::string> Read(data::TDataSet& d) { return sqltest::RowTexts(d, "-"); }
    // The table's rows in key order.
    std::vector<std::string> Rows(const std::u16string& Name = u"t") {
        auto q = Open(u"SELECT * FROM " + Name, false);
        std::vector<std::string> rows = Read(*q);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"livequery"};
    std::unique_ptr<TCVXDatabase> Db;
};

TEST_P(LiveQuery, ALiveViewOfOneTableEditsInsertsAndDeletesInTheTable) {
    auto q = Open(u"SELECT * FROM t WHERE qty > 15", true);
    EXPECT_FALSE(q->ReadOnly());
    EXPECT_TRUE(q->CanModify());
    EXPECT_EQ(Read(*q), (std::vector<std::string>{"2|two|20", "3|three|30", "4|four|40"}));
    // Edit the second row of the view.
    q->First();
    q->Next();
    q->Edit();
    q->FieldByName(u"name").SetAsString(u"THREE");
    q->Post();
    // Insert a row, then delete the first one of the view.
    q->Append();
    q->FieldByName(u"id").SetAsInteger(5);
    q->FieldByName(u"name").SetAsString(u"five");
    q->FieldByName(u"qty").SetAsInteger(50);
    q->Post();
    q->First();
    q->Delete();
    q->Close();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1|one|10", "3|THREE|30", "4|four|40", "5|five|50"}));
    // The table's own rules hold for the view: the primary key refuses a repeated id.
    q = Open(u"SELECT * FROM t", true);
    q->Append();
    q->FieldByName(u"id").SetAsInteger(1);
    EXPECT_THROW(q->Post(), std::exception);
    q->Cancel();
}

TEST_P(LiveQuery, TheViewShowsTheChosenColumnsUnderTheirAliasesInTheirOrder) {
    auto q = Open(u"SELECT qty AS amount, name FROM t WHERE id <> 2 ORDER BY qty DESC", true);
    ASSERT_FALSE(q->ReadOnly());
    ASSERT_EQ(q->FieldCount(), 2);
    EXPECT_EQ(q->Fields()[0].FieldName(), u"amount");
    EXPECT_EQ(q->Fields()[1].FieldName(), u"name");
    EXPECT_EQ(Read(*q), (std::vector<std::string>{"40|four", "30|three", "10|one"}));
    q->First();
    q->Edit();
    q->FieldByName(u"amount").SetAsInteger(44);
    q->Post();
    q->Close();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1|one|10", "2|two|20", "3|three|30", "4|four|44"}));
}

// DISTINCT keeps a view of one table live: each value once, in the order
// of the index that finds the repeats.
TEST_P(LiveQuery, ALiveDistinctViewShowsEachValueOnce) {
    Exec(u"INSERT INTO t VALUES (5, 'two', 20), (6, 'one', 60)");
    auto q = Open(u"SELECT DISTINCT name FROM t", true);
    EXPECT_FALSE(q->ReadOnly());
    EXPECT_EQ(Read(*q), (std::vector<std::string>{"four", "one", "three", "two"}));
}

// Everything else is read-only: the query says so and an edit is refused
// with the dataset's own error, leaving the table alone.
TEST_P(LiveQuery, OtherQueriesGiveAReadOnlyResult) {
    struct TCase {
        const char16_t* Sql;
        bool Live;
    } const cases[] = {
        {u"SELECT * FROM t", false},
        {u"SELECT * FROM t WHERE id = 1", false},
        {u"SELECT TOP 2 * FROM t", true},
        {u"SELECT id, qty + 1 FROM t", true},
        {u"SELECT id, id FROM t", true},
        {u"SELECT COUNT(*) FROM t", true},
        {u"SELECT qty, COUNT(*) FROM t GROUP BY qty", true},
        {u"SELECT * FROM t, u WHERE t.id = u.id", true},
        {u"SELECT t.id, note FROM t JOIN u ON t.id = u.id", true},
        {u"SELECT id FROM t UNION SELECT id FROM u", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(rtl::U8(c.Sql));
        auto q = Open(c.Sql, c.Live);
        EXPECT_TRUE(q->ReadOnly());
        EXPECT_FALSE(q->CanModify());
        q->First();
        try {
            q->Edit();
            ADD_FAILURE() << "an edit of a read-only result";
        } catch (const data::EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(data::SDataSetReadOnly), std::string::npos) << e.what();
        }
        EXPECT_THROW(q->Append(), data::EDatabaseError);
        // Deleting is refused by the dataset's engine check.
        try {
            q->Delete();
            ADD_FAILURE() << "a delete from a read-only result";
        } catch (const ECVXException& e) {
            EXPECT_EQ(e.NativeError(), 10069) << e.what();
        }
    }
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1|one|10", "2|two|20", "3|three|30", "4|four|40"}));
}

// The choice made when the query was prepared is not kept: changing it
// closes and unprepares, and the next opening follows the new one.
TEST_P(LiveQuery, ChangingTheRequestClosesAndTheNextOpeningFollowsIt) {
    TCVXQuery q;
    q.SetDatabaseName(Db->DatabaseName());
    q.SetSQL(u"SELECT * FROM t");
    q.Prepare();
    q.SetRequestLive(true);
    EXPECT_FALSE(q.Prepared());
    q.Open();
    EXPECT_FALSE(q.ReadOnly());
    q.SetRequestLive(false);
    EXPECT_FALSE(q.Active());
    q.Open();
    EXPECT_TRUE(q.ReadOnly());
    EXPECT_FALSE(q.CanModify());
}

// A live query with INTO gives the INTO table to edit; the source stays.
TEST_P(LiveQuery, ALiveQueryIntoATableEditsThatTable) {
    auto q = Open(u"SELECT id, name INTO w FROM t WHERE id < 3", true);
    ASSERT_FALSE(q->ReadOnly());
    q->First();
    q->Edit();
    q->FieldByName(u"name").SetAsString(u"changed");
    q->Post();
    q->Close();
    EXPECT_EQ(Rows(u"w"), (std::vector<std::string>{"1|changed", "2|two"}));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1|one|10", "2|two|20", "3|three|30", "4|four|40"}));
    auto copy = Open(u"SELECT id INTO w2 FROM t", false);
    EXPECT_TRUE(copy->ReadOnly());
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, LiveQuery, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace dbengine
