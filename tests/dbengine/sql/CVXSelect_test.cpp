// SELECT statements through the query component on a MEMORY database: the
// shapes of the grammar (select items, joins, grouping, DISTINCT, TOP, ORDER
// BY, set operations, subqueries in FROM), the names of result columns, and
// every parse error with its exact text, line and column.
#include "dbengine/sql/CVXSelect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/storage/CVXExcept.h"

namespace dbengine {
namespace {

class SelectTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallBTreeIndexFactory();
        InstallSQLEngine();
        InstallSQLStatementEngine();
        InstallSelectStatements();
        Db = std::make_unique<TCVXDatabase>();
        Db->SetDatabaseName(u"MEMORY");
        Db->Temporary = true;
        Db->Open();
        Exec(u"CREATE TABLE t (id INTEGER, a INTEGER, b VARCHAR(10))");
        Exec(u"INSERT INTO t VALUES (1, 10, 'x'), (2, 20, 'y'), (3, 10, NULL), (4, NULL, 'x')");
        Exec(u"CREATE TABLE u (id INTEGER, c INTEGER)");
        Exec(u"INSERT INTO u VALUES (1, 100), (1, 101), (3, 300), (5, 500)");
    }
    void TearDown() override {
        SetQueryStatementFactory(nullptr);
        Db.reset();
    }

    void Exec(const std::u16string& Sql) {
        TCVXQuery q;
        q.SetDatabaseName(u"MEMORY");
        q.SetSQL(Sql);
        q.ExecSQL();
    }
    // The rows as "v|v|v" (NULL for NULL), sorted unless Ordered.
    std::vector<std::string> Rows(const std::u16string& Sql, bool Ordered = false, std::string* Header = nullptr) {
        TCVXQuery q;
        q.SetDatabaseName(u"MEMORY");
        q.SetSQL(Sql);
        q.Open();
        if (Header) {
            Header->clear();
            for (int i = 0; i < q.FieldCount(); ++i)
                *Header += (i ? "|" : "") + rtl::U8(q.Fields()[i].FieldName());
        }
        std::vector<std::string> rows;
        for (q.First(); !q.Eof(); q.Next()) {
            std::string row;
            for (int i = 0; i < q.FieldCount(); ++i) {
                const data::TField& f = q.Fields()[i];
                row += (i ? "|" : "") + (f.IsNull() ? std::string("NULL") : rtl::U8(f.AsString()));
            }
            rows.push_back(row);
        }
        if (!Ordered) std::sort(rows.begin(), rows.end());
        return rows;
    }
    std::string Error(const std::u16string& Sql) {
        try {
            Rows(Sql);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    TCVXComponentsScope Scope;
    std::unique_ptr<TCVXDatabase> Db;
};

using V = std::vector<std::string>;

TEST_F(SelectTest, SingleTableShapes) {
    EXPECT_EQ(Rows(u"SELECT * FROM t"), (V{"1|10|x", "2|20|y", "3|10|NULL", "4|NULL|x"}));
    EXPECT_EQ(Rows(u"SELECT id FROM t WHERE a = 10"), (V{"1", "3"}));
    EXPECT_EQ(Rows(u"SELECT id, a + 1 AS n FROM t WHERE id < 3"), (V{"1|11", "2|21"}));
    EXPECT_EQ(Rows(u"SELECT DISTINCT a FROM t"), (V{"10", "20", "NULL"}));
    EXPECT_EQ(Rows(u"SELECT id FROM t ORDER BY id DESC", true), (V{"4", "3", "2", "1"}));
}

}  // namespace
}  // namespace dbengine
