// ALTER TABLE ADD, DROP and MODIFY through the query component, on a MEMORY
// database and on a disk file: rows and the indexes that still apply are
// kept (the rows compared with what sqlite3 makes of the same script), the
// statement's errors, a failing change that leaves the table - and on disk
// every byte of the file - as it was, the refusal inside a transaction, and
// the SQL export of an altered table run again giving the same table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/components/CVXTableTransfer.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/sql/CVXSQLStatements.h"
#include "dbengine/sql/CVXSelect.h"
#include "dbengine/storage/CVXExcept.h"
#include "tests/common/Command.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"

namespace dbengine {
namespace {

class AlterTable : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        Db = sqltest::OpenDatabase(OnDisk() ? File() : std::filesystem::path());
    }
    void TearDown() override { SetQueryStatementFactory(nullptr); }

    bool OnDisk() const { return GetParam(); }
    std::filesystem::path File() const { return Dir.Path() / "notes.cvx"; }

    std::int64_t Exec(const std::u16string& Sql) { return sqltest::Exec(Db->DatabaseName(), Sql); }
    std::string Error(const std::u16string& Sql) {
        return sqltest::ErrorOf([&] { Exec(Sql); });
    }
    std::unique_ptr<TCVXTable> Table(const std::u16string& Name = u"t") {
        auto t = std::make_unique<TCVXTable>();
        t->SetDatabaseName(Db->DatabaseName());
        if (!OnDisk()) t->SetInMemory(true);
        t->SetTableName(Name);
        return t;
    }
    // Every row as "v1|v2|..." (NULL as "-"), sorted.
    std::vector<std::string> Rows(const std::u16string& Name = u"t") {
        auto t = Table(Name);
        t->Open();
        std::vector<std::string> rows = sqltest::RowTexts(*t, "-");
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // The table's columns and indexes as the SQL export states them.
    std::string Structure(const std::u16string& Name = u"t") {
        auto t = Table(Name);
        t->ExportToSqlOptions().AddDropTable = false;
        t->ExportToSqlOptions().BlobSettings = true;
        return rtl::U8(t->ExportToSQL());
    }
    bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"altertable"};
    std::unique_ptr<TCVXDatabase> Db;
};

// The rows sqlite3 gives for Script (one "a|b|..." line each, NULL as "-"), sorted.
std::vector<std::string> SqliteRows(const std::string& Script) {
    const vktest::TCommandResult r = vktest::RunCommand({"sqlite3", "-batch", "-nullvalue", "-", ":memory:"}, Script);
    EXPECT_TRUE(r.Ok()) << r.Err;
    std::vector<std::string> rows;
    for (std::size_t p = 0; p < r.Out.size();) {
        std::size_t e = r.Out.find('\n', p);
        if (e == std::string::npos) e = r.Out.size();
        if (e > p) rows.push_back(r.Out.substr(p, e - p));
        p = e + 1;
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST_P(AlterTable, AddDropAndModifyKeepTheRowsAsSqliteDoes) {
    // Each step: our statement, and sqlite3's spelling of the same change.
    struct TStep {
        std::u16string Ours;
        std::string Theirs;
    } const steps[] = {
        {u"CREATE TABLE t (id INTEGER, name VARCHAR(10), qty INTEGER)",
         "CREATE TABLE t (id INTEGER, name VARCHAR(10), qty INTEGER);"},
        {u"INSERT INTO t VALUES (1, 'one', 10), (2, NULL, 20), (3, 'three', NULL)",
         "INSERT INTO t VALUES (1, 'one', 10), (2, NULL, 20), (3, 'three', NULL);"},
        // Several columns in one statement; a default fills the rows already there.
        {u"ALTER TABLE t ADD (note VARCHAR(20) DEFAULT 'x', n2 INTEGER)",
         "ALTER TABLE t ADD COLUMN note VARCHAR(20) DEFAULT 'x'; ALTER TABLE t ADD COLUMN n2 INTEGER;"},
        {u"UPDATE t SET n2 = id * 7 WHERE id > 1", "UPDATE t SET n2 = id * 7 WHERE id > 1;"},
        {u"ALTER TABLE t DROP COLUMN qty", "ALTER TABLE t DROP COLUMN qty;"},
        {u"INSERT INTO t (id, name) VALUES (4, 'four')", "INSERT INTO t (id, name) VALUES (4, 'four');"},
        {u"ALTER TABLE t DROP (name, n2)", "ALTER TABLE t DROP COLUMN name; ALTER TABLE t DROP COLUMN n2;"},
    };
    std::string script;
    for (const TStep& s : steps) {
        SCOPED_TRACE(rtl::U8(s.Ours));
        ASSERT_EQ(Error(s.Ours), "");
        script += s.Theirs + "\n";
        EXPECT_EQ(Rows(), SqliteRows(script + "SELECT * FROM t;\n"));
    }
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1|x", "2|x", "3|x", "4|x"}));
}

TEST_P(AlterTable, ModifyChangesOnlyWhatIsWrittenAndConvertsTheValues) {
    Exec(u"CREATE TABLE t (id INTEGER NOT NULL, name VARCHAR(5) DEFAULT 'n', qty INTEGER, "
         u"PRIMARY KEY (id), INDEX iq (qty DESC))");
    Exec(u"INSERT INTO t VALUES (1, 'abc', 10), (2, 'de', -5)");
    // A longer text column, a number that becomes text, a column made optional.
    ASSERT_EQ(Error(u"ALTER TABLE t MODIFY (name VARCHAR(30), qty VARCHAR(8))"), "");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1|abc|10", "2|de|-5"}));
    const std::string s = Structure();
    EXPECT_TRUE(Has(s, "name VARCHAR(30)")) << s;
    EXPECT_TRUE(Has(s, "qty VARCHAR(8)")) << s;
    EXPECT_TRUE(Has(s, "id INTEGER NOT NULL")) << s;
    // The indexes of the table stay, the primary key and the descending one.
    EXPECT_TRUE(Has(s, "PRIMARY KEY 'C_PK$id' (id)")) << s;
    EXPECT_TRUE(Has(s, "INDEX iq (qty DESC)")) << s;
    // Text that reads as a number goes back into a number column.
    ASSERT_EQ(Error(u"ALTER TABLE t MODIFY (qty LARGEINT)"), "");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1|abc|10", "2|de|-5"}));
    EXPECT_TRUE(Has(Structure(), "qty LARGEINT")) << Structure();
    // A MODIFY may add an index too; the new index is in force.
    ASSERT_EQ(Error(u"ALTER TABLE t MODIFY (name VARCHAR(30) NOT NULL, UNIQUE INDEX (name))"), "");
    EXPECT_TRUE(Has(Structure(), "UNIQUE INDEX 'C_Unique$name' (name)")) << Structure();
    EXPECT_NE(Error(u"INSERT INTO t VALUES (3, 'abc', 1)"), "") << "the unique index refuses a repeated name";
    EXPECT_NE(Error(u"INSERT INTO t VALUES (3, NULL, 1)"), "") << "name is required now";
}

TEST_P(AlterTable, AddKeepsTheIndexesAndAddsTheStatementsOwn) {
    Exec(u"CREATE TABLE t (id INTEGER PRIMARY KEY, qty INTEGER, INDEX iq (qty))");
    Exec(u"INSERT INTO t VALUES (1, 5), (2, 6)");
    ASSERT_EQ(Error(u"ALTER TABLE t ADD (tag VARCHAR(4), INDEX itag (tag NOCASE), UNIQUE INDEX ut (id, tag DESC))"),
              "");
    const std::string s = Structure();
    for (const char* index : {"PRIMARY KEY 'C_PK$id' (id)", "INDEX iq (qty)", "INDEX itag (tag NOCASE)",
                              "UNIQUE INDEX ut (id, tag DESC)"})
        EXPECT_TRUE(Has(s, index)) << index << "\n" << s;
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1|5|-", "2|6|-"}));
    EXPECT_NE(Error(u"INSERT INTO t VALUES (1, 7, 'a')"), "") << "the primary key still holds";
    // IF NOT EXISTS leaves an existing column alone and adds the others.
    ASSERT_EQ(Error(u"ALTER TABLE t ADD (IF NOT EXISTS qty VARCHAR(9), IF NOT EXISTS extra INTEGER)"), "");
    EXPECT_TRUE(Has(Structure(), "qty INTEGER")) << Structure();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1|5|-|-", "2|6|-|-"}));
}

// A failing change says why and leaves the table as it was; on disk not one
// byte of the file changes, whether the statement or the rows refuse it.
TEST_P(AlterTable, AFailingChangeLeavesTheTableAndItsFileAsTheyWere) {
    Exec(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(10), qty INTEGER, INDEX iq (qty))");
    Exec(u"INSERT INTO t VALUES (1, 'one', 10), (2, 'two', 10), (3, NULL, 30)");
    struct TCase {
        const char16_t* Sql;
        const char* Message;  // the start of the message; the code is always 30265
    } const cases[] = {
        {u"ALTER TABLE t ADD (qty INTEGER)",
         "Error altering table: 'Field by name 'qty' already exists - Native error: 30351'"},
        {u"ALTER TABLE t ADD (c INTEGER, c VARCHAR(2))",
         "Error altering table: 'Field by name 'c' already exists - Native error: 30351'"},
        {u"ALTER TABLE t MODIFY (zz INTEGER)", "Error altering table: 'Field 'zz' not found - Native error: 30259'"},
        {u"ALTER TABLE t DROP (name, zz)", "Error altering table: 'Field 'zz' not found - Native error: 30349'"},
        // A column an index uses cannot go while the index stays.
        {u"ALTER TABLE t DROP COLUMN qty",
         "Error altering table: 'Restructure table error: 'Error restructuring table. Cannot create table due to "
         "error: "},
        {u"ALTER TABLE t ADD (c INTEGER, INDEX ic (nope))",
         "Error altering table: 'Restructure table error: 'Error restructuring table. Cannot create table due to "
         "error: "},
        // The rows refuse the new structure.
        {u"ALTER TABLE t MODIFY (name INTEGER)", "Error altering table: '"},
        {u"ALTER TABLE t MODIFY (name VARCHAR(2))", "Error altering table: '"},
        {u"ALTER TABLE t MODIFY (name VARCHAR(10) NOT NULL)", "Error altering table: '"},
        {u"ALTER TABLE t ADD (must INTEGER NOT NULL)", "Error altering table: '"},
        {u"ALTER TABLE t ADD (UNIQUE INDEX uq (qty))", "Error altering table: '"},
        {u"ALTER TABLE t MODIFY (qty INTEGER, UNIQUE INDEX uq (qty))", "Error altering table: '"},
    };
    const std::string structure = Structure();
    const std::vector<std::string> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    std::vector<std::uint8_t> bytes;
    if (OnDisk()) {
        Db->Close();
        bytes = vktest::ReadFileBytes(File());
        Db->Open();
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(rtl::U8(c.Sql));
        const std::string message = Error(c.Sql);
        EXPECT_EQ(message.rfind(c.Message, 0), 0u) << message;
        const std::string code = "' - Native error: 30265";
        EXPECT_TRUE(message.size() > code.size() && message.substr(message.size() - code.size()) == code)
            << message;
        EXPECT_EQ(Structure(), structure);
        EXPECT_EQ(Rows(), rows);
        if (OnDisk()) {
            Db->Close();
            EXPECT_TRUE(vktest::ReadFileBytes(File()) == bytes) << "the file changed";
            Db->Open();
        }
    }
    // A table that is not there.
    EXPECT_EQ(Error(u"ALTER TABLE missing ADD (c INTEGER)").rfind("Error altering table: '", 0), 0u);
}

TEST_P(AlterTable, InsideATransactionTheChangeIsRefused) {
    Exec(u"CREATE TABLE t (id INTEGER); INSERT INTO t VALUES (1)");
    TCVXQuery q;
    q.SetDatabaseName(Db->DatabaseName());
    q.SetSQL(u"START TRANSACTION");
    q.ExecSQL();
    EXPECT_EQ(Error(u"ALTER TABLE t ADD (c INTEGER)"),
              "Error altering table: 'Cannot perform 'RestructureTable' operation on a database in transaction - "
              "Native error: 20180' - Native error: 30265");
    // Nothing to change is no change, in a transaction too.
    EXPECT_EQ(Error(u"ALTER TABLE t ADD (IF NOT EXISTS id INTEGER)"), "");
    q.SetSQL(u"ROLLBACK");
    q.ExecSQL();
    EXPECT_EQ(Rows(), std::vector<std::string>{"1"});
    EXPECT_EQ(Error(u"ALTER TABLE t ADD (c INTEGER)"), "");
    EXPECT_EQ(Rows(), std::vector<std::string>{"1|-"});
}

// The export of an altered table, run again, gives the same table.
TEST_P(AlterTable, TheExportOfAnAlteredTableRunsAgainToTheSameTable) {
    Exec(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(10), qty INTEGER, INDEX iq (qty))");
    Exec(u"INSERT INTO t VALUES (1, 'it''s', 10), (2, NULL, 20), (3, 'c', NULL)");
    Exec(u"ALTER TABLE t ADD (born DATE DEFAULT '2000-01-02', ok BOOLEAN, INDEX ib (born DESC))");
    Exec(u"ALTER TABLE t MODIFY (name VARCHAR(40) DEFAULT 'n')");
    Exec(u"UPDATE t SET ok = TRUE WHERE id = 2");
    auto t = Table();
    t->ExportToSqlOptions().Data = true;
    t->ExportToSqlOptions().BlobSettings = true;
    const rtl::String script = t->ExportToSQL();
    const std::string structure = Structure();
    const std::vector<std::string> rows = Rows();
    Exec(script);
    EXPECT_EQ(Structure(), structure);
    EXPECT_EQ(Rows(), rows);
    EXPECT_EQ(t->ExportToSQL(), script);
}

// A table of another database file, named in the statement with its password.
TEST_P(AlterTable, ATableOfAnotherFileIsChangedInThatFile) {
    // Also from a query of the MEMORY database: the named file's table is
    // looked up in that file, not in MEMORY.
    const std::filesystem::path other = Dir.Path() / "other.cvx";
    {
        const auto db = sqltest::OpenFileDatabase(u"other", other, u"Sesame-7", true);
        TCVXTable t;
        t.SetDatabaseName(u"other");
        t.SetTableName(u"e");
        t.AdvFieldDefs().Add(u"id", aftInteger);
        t.CreateTable();
        t.Open();
        t.Append();
        t.FieldByName(u"id").SetAsInteger(7);
        t.Post();
        t.Close();
        db->Close();
    }
    const std::u16string ref = u"[" + other.u16string() + u"].e PASSWORD 'Sesame-7'";
    ASSERT_EQ(Error(u"ALTER TABLE " + ref + u" ADD (note VARCHAR(8) DEFAULT 'n')"), "");
    const auto db = sqltest::OpenFileDatabase(u"other", other, u"Sesame-7", false);
    TCVXTable t;
    t.SetDatabaseName(u"other");
    t.SetTableName(u"e");
    t.Open();
    ASSERT_EQ(t.FieldCount(), 2);
    EXPECT_EQ(t.Fields()[0].AsInteger(), 7);
    EXPECT_EQ(rtl::U8(t.Fields()[1].AsString()), "n");
    t.Close();
    db->Close();
    EXPECT_FALSE(Table(u"e")->Exists()) << "nothing was made in the query's own database";
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, AlterTable, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace dbengine
