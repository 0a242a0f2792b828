// The SQL processor through the query component, on a MEMORY database and on
// a disk file: bad SQL and its exact messages with line and column, scripts
// of several commands, table and index statements, transactions, and
// INSERT/UPDATE/DELETE with their row counts compared with sqlite3.
#include "dbengine/sql/CVXSQLProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/disk/CVXFileIO.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/sql/CVXSQLStatements.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/data/DBConsts.h"
#include "tests/common/Command.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"

namespace dbengine {
namespace {

// Deliberately not derived from ::testing::Test: SQLProcessor joins it with TestWithParam and
// SQLErrors with Test, and a fixture may have just one Test base. The derived classes must call
// Start from SetUp and Stop from TearDown. Until Start has run, Db is null and the helpers below
// cannot be used.
class SQLProcessorBase {
protected:
    // Sets up the engine and opens one database for the test. The engine factories go in before
    // the database is touched. A disk database needs its file created before Open, while the
    // MEMORY one is only named, marked temporary and opened.
    void Start(bool OnDisk) {
        InstallBTreeIndexFactory();
        InstallSQLEngine();
        InstallSQLStatementEngine();
        // No query statements until a test installs them (another suite's
        // engine may have left its own installed).
        SetQueryStatementFactory(nullptr);
        // Hands out a pointer to a member of this fixture, so Stop has to take it back before the
        // fixture is destroyed. The retry tests read Sleeper.Count to learn how many failed
        // attempts were followed by a wait.
        SetUpdateSleeper(&Sleeper);
        Db = std::make_unique<TCVXDatabase>();
        if (OnDisk) {
            Db->SetDatabaseName(u"notes");
            Db->SetDatabaseFileName((Dir / "notes.cvx").u16string());
            Db->CreateDatabase();
        } else {
            Db->SetDatabaseName(u"MEMORY");
            Db->Temporary = true;
        }
        Db->Open();
    }
    // Takes back what was installed outside the fixture. The row hook may still hold a lambda that
    // refers to locals of the finished test, and the sleeper pointer leads into this object.
    // TearDown also runs after a failed ASSERT, so the next test starts without them.
    void Stop() {
        SetUpdateRowHook(nullptr);
        SetUpdateSleeper(nullptr);
        SetQueryStatementFactory(nullptr);
    }

    // Runs the script; the rows it changed.
    std::int64_t Exec(const std::u16string& Sql, const std::vector<std::pair<std::u16string, data::TVariant>>& Params = {}) {
        // A new query for each call, so no text, parameter or row count carries over from one call
        // to the next. The text is set before the values, which are bound by name. RowsAffected
        // covers the whole script, not only its last command.
        TCVXQuery q;
        q.SetDatabaseName(Db->DatabaseName());
        q.SetSQL(Sql);
        for (const auto& [name, value] : Params) q.ParamByName(name).SetValue(value);
        q.ExecSQL();
        return q.RowsAffected();
    }
    // The message the script fails with ("" when it runs).
    std::string Error(const std::u16string& Sql,
                      const std::vector<std::pair<std::u16string, data::TVariant>>& Params = {}) {
        // An empty result therefore means that the script ran to its end, and a case that expects
        // a message fails when its statement unexpectedly succeeds.
        try {
            Exec(Sql, Params);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
    // The native error code of the failure, 0 when the script runs, and -1 for an exception that
    // carries no engine code. A check for "not 0" thus accepts any std::exception, while a check
    // for an exact code insists on an ECVXException. The engine's handler stands first because the
    // general one would catch its exceptions too.
    std::int32_t Code(const std::u16string& Sql) {
        try {
            Exec(Sql);
        } catch (const ECVXException& e) {
            return e.NativeError();
        } catch (const std::exception&) {
            return -1;
        }
        return 0;
    }
    // A table object that is set up but not open, owned by the caller. The in-memory flag has to
    // match the database: it is set for MEMORY and left alone for the disk file.
    std::unique_ptr<TCVXTable> Table(const std::u16string& Name) {
        auto t = std::make_unique<TCVXTable>();
        t->SetDatabaseName(Db->DatabaseName());
        if (Db->DatabaseName() == u"MEMORY") t->SetInMemory(true);
        t->SetTableName(Name);
        return t;
    }
    // Every row as "v1|v2|..." (NULL as "-"), sorted.
    std::vector<std::string> Rows(const std::u16string& Name) {
        auto t = Table(Name);
        t->Open();
        std::vector<std::string> rows;
        for (t->First(); !t->Eof(); t->Next()) {
            std::string row;
            for (int i = 0; i < t->FieldCount(); ++i) {
                if (i) row += "|";
                const data::TField& f = t->Fields()[i];
                // The same mark that the sqlite3 script in RowCountsAndRowsAgreeWithSqlite
                // produces with coalesce, so that both lists compare as text. A stored text "-"
                // would look like NULL here, so test data should avoid it.
                row += f.IsNull() ? "-" : rtl::U8(f.AsString());
            }
            rows.push_back(row);
        }
        // Makes comparisons independent of the order in which the table delivers its rows. The
        // order is that of text, not of numbers: "10" comes before "3", and expected lists have to
        // be written that way.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    bool Exists(const std::u16string& Name) { return Table(Name)->Exists(); }
    // Catches engine errors only; any other exception leaves the helper and fails the test. It
    // takes the query by reference because the error under test depends on the state the query is
    // in, such as being open.
    static std::int32_t CodeOfPrepare(TCVXQuery& q) {
        try {
            q.Prepare();
        } catch (const ECVXException& e) {
            return e.NativeError();
        }
        return 0;
    }

    // The order of these members matters, since they are destroyed from the bottom up: the
    // database goes before the directory that holds its file and before the components scope.
    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"sqlprocessor"};
    std::unique_ptr<TCVXDatabase> Db;
    sqltest::TNoWaitSleeper Sleeper;
};

// Runs each of its tests twice, with the parameter false on MEMORY and true on a disk file. Tests
// whose outcome differs between the two ask GetParam().
class SQLProcessor : public SQLProcessorBase, public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { Start(GetParam()); }
    void TearDown() override { Stop(); }
};

// Runs on MEMORY only, and starts with an empty table t of two columns. The cases rely on that
// table: some need a name that is already taken, others a known number of columns to compare the
// values with.
class SQLErrors : public SQLProcessorBase, public ::testing::Test {
protected:
    void SetUp() override {
        Start(false);
        Exec(u"CREATE TABLE t (a INTEGER, b VARCHAR(40))");
    }
    void TearDown() override { Stop(); }
};

// --- Bad SQL ------------------------------------------------------------------------------------

TEST_F(SQLErrors, BadSqlGivesTheExactMessageWithLineAndColumn) {
    struct TCase {
        std::u16string Sql;
        // The whole text of the exception, code included. The code is padded to five places, which
        // is why the four-digit codes 2156 and 2011 have two blanks before them.
        std::string Message;
    } cases[] = {
        // Dispatch.
        {u"  ", "Blank SQL command - Native error: 30145"},
        {u"-- only a comment\n; ;", "Blank SQL command - Native error: 30145"},
        {u"FOO x", "SQL token expected, but 'FOO' found at line 1, column 1 - Native error: 30154"},
        {u"\n  WHERE a = 1", "SQL token expected, but 'WHERE' found at line 2, column 3 - Native error: 30153"},
        {u"CREATE VIEW v", "Object type keyword expected, but 'VIEW' found at line 1, column 8 - Native error: 30147"},
        {u"DROP x", "Object type keyword expected, but 'x' found at line 1, column 6 - Native error: 30149"},
        {u"ALTER INDEX i", "Object type keyword expected, but 'INDEX' found at line 1, column 7 - Native error: 30151"},
        {u"CREATE", "Unexpected end of SQL command found at line 1, column 1 - Native error: 30148"},
        {u"DROP", "Unexpected end of SQL command found at line 1, column 1 - Native error: 30150"},
        {u"ALTER", "Unexpected end of SQL command found at line 1, column 1 - Native error: 30152"},
        {u"RENAME", "Unexpected end of SQL command found at line 1, column 1 - Native error: 30353"},
        {u"SELECT a FROM t", "Query statements are not available yet at line 1, column 1 - Native error: 30509"},
        {u"(SELECT a FROM t)", "Query statements are not available yet at line 1, column 1 - Native error: 30509"},
        // Lexical errors end the run before anything runs.
        {u"INSERT INTO t VALUES (1", "Missing symbol ')' at line 1, column 22 - Native error: 30059"},
        // INSERT.
        {u"INSERT", "Unexpected end of SQL command found at line 1, column 1 - Native error: 30205"},
        {u"INSERT t VALUES (1)", "Token 'INTO' expected, but 't' found at line 1, column 8 - Native error: 30206"},
        {u"INSERT INTO (a)", "Table name expected, but '(' found at line 1, column 13 - Native error: 30207"},
        {u"INSERT INTO MEMORY 5", "Table name expected, but '5' found at line 1, column 20 - Native error: 30208"},
        {u"INSERT INTO t", "Unexpected end of SQL command found at line 1, column 13 - Native error: 30209"},
        {u"INSERT INTO t PASSWORD x VALUES (1)",
         "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 24 - Native error: "
         "30210"},
        {u"INSERT INTO t (a b) VALUES (1)",
         "')' or ',' symbol expected, but 'b' found at line 1, column 18 - Native error: 30212"},
        {u"INSERT INTO t (1) VALUES (1)", "Field name expected, but '1' found at line 1, column 16 - Native error:  2156"},
        {u"INSERT INTO t VALUES 1", "'(' symbol expected, but '1' found at line 1, column 22 - Native error: 30214"},
        {u"INSERT INTO t WHERE", "Unexpected end of SQL command found at line 1, column 15 - Native error: 30213"},
        {u"INSERT INTO t VALUES (1, )", "Error parsing parameter ')' at line 1, column 26 - Native error: 30357"},
        {u"INSERT INTO t\n  (a, b)\n  VALUES (1, 2, 3)",
         "Number of field names does not equal the number of field values: 2 <> 3. Found at line 3, column 18 - "
         "Native error: 20259"},
        // A later row of another width would put its values into other columns.
        {u"INSERT INTO t VALUES (1, 'a'), (2)",
         "Number of field names does not equal the number of field values: 2 <> 1. Found at line 1, column 34 - "
         "Native error: 20259"},
        {u"INSERT INTO t (b, a) VALUES ('a', 1), ('b', 2, 3)",
         "Number of field names does not equal the number of field values: 2 <> 3. Found at line 1, column 49 - "
         "Native error: 20259"},
        {u"INSERT INTO t VALUES (1, 'x') garbage",
         "End of SQL command expected, but 'garbage' found at line 1, column 31 - Native error: 20260"},
        // UPDATE.
        {u"UPDATE 5 SET a = 1", "Table name expected, but '5' found at line 1, column 8 - Native error: 30217"},
        {u"UPDATE t a = 1", "Token 'SET' expected, but '=' found at line 1, column 12 - Native error: 30220"},
        {u"UPDATE t x SET x.a = 1", "Token '=' expected, but '.' found at line 1, column 17 - Native error: 30221"},
        {u"UPDATE t SET a = 1 b = 2", "Token ',' expected, but 'b' found at line 1, column 20 - Native error: 30222"},
        {u"UPDATE t SET a = 1,", "Unexpected end of SQL command found at line 1, column 19 - Native error: 30223"},
        {u"UPDATE t SET a = 1 WHERE", "Unexpected end of SQL command found at line 1, column 20 - Native error: 30161"},
        // DELETE.
        {u"DELETE t", "Token 'FROM' expected, but 't' found at line 1, column 8 - Native error: 30184"},
        {u"DELETE", "Unexpected end of SQL command found at line 1, column 1 - Native error: 30224"},
        {u"DELETE FROM t x y", "End of SQL command expected, but 'y' found at line 1, column 17 - Native error: 20260"},
        // Table references.
        {u"DELETE FROM 7", "Table name expected, but '7' found at line 1, column 13 - Native error: 30230"},
        {u"DELETE FROM MEMORY ()", "Table name expected, but '(' found at line 1, column 20 - Native error: 30231"},
        {u"DELETE FROM t PASSWORD 5",
         "Quoted password expected (for PASSWORD \"passwordData\"), but '5' found at line 1, column 24 - Native "
         "error: 30238"},
        // CREATE TABLE.
        {u"CREATE TABLE", "Blank SQL command - Native error: 30249"},
        {u"CREATE TABLE IF EXISTS u (a INTEGER)",
         "Token 'NOT' expected, but 'EXISTS' found at line 1, column 17 - Native error: 30486"},
        {u"CREATE TABLE u a INTEGER", "Token '(' expected, but 'INTEGER' found at line 1, column 18 - Native error: 30226"},
        {u"CREATE TABLE u (5 INTEGER)", "Field name expected, but '5' found at line 1, column 17 - Native error: 30227"},
        {u"CREATE TABLE u (a 5)", "Field type expected, but '5' found at line 1, column 19 - Native error: 30228"},
        {u"CREATE TABLE u (a FOO)", "Unknown field type 'FOO' at line 1, column 19 - Native error: 30232"},
        {u"CREATE TABLE u (s VARCHAR)", "'(' symbol expected, but ')' found at line 1, column 26 - Native error: 30233"},
        {u"CREATE TABLE u (s VARCHAR(x))",
         "Decimal constant expected, but 'x' found at line 1, column 27 - Native error: 30235"},
        {u"CREATE TABLE u (s VARCHAR(5 x))", "')' or ',' symbol expected, but 'x' found at line 1, column 29 - Native error: 30236"},
        {u"CREATE TABLE u (a INTEGER NOT 5)",
         "'NULL' expected (for NOT NULL), but '5' found at line 1, column 31 - Native error:  2011"},
        {u"CREATE TABLE u (a INTEGER NULL 5)",
         "')' or ',' symbol expected, but '5' found at line 1, column 32 - Native error: 30229"},
        {u"CREATE TABLE u (a INTEGER) x", "Unexpected token 'x' found at line 1, column 28 - Native error: 30246"},
        {u"CREATE TABLE u (a INTEGER DEFAULT 1 + 1 DEFAULT 2 * 2)",
         "default value for column 'a' declared twice - Native error: 30299"},
        {u"CREATE TABLE u (a INTEGER DEFAULT )", "Error parsing parameter ')' at line 1, column 35 - Native error: 30297"},
        {u"CREATE TABLE u (d DATE DEFAULT DATE '2024-13-01')",
         "Error parsing parameter 'DATE' at line 1, column 32 - Native error: 30297"},
        {u"CREATE TABLE u (id AUTOINC(FOO 1))", "Unexpected token 'FOO' found at line 1, column 28 - Native error: 30294"},
        {u"CREATE TABLE u (id AUTOINC(VARCHAR))",
         "Unsupported Autoinc DataType (VARCHAR) found at line 1, column 28 - Native error: 30295"},
        {u"CREATE TABLE u (id AUTOINC(INCREMENT x))", "Integer expected, but 'x' found at line 1, column 38 - Native error: 30292"},
        {u"CREATE TABLE u (id AUTOINC(INCREMENT 99999999999999999999))",
         "Integer expected, but '99999999999999999999' found at line 1, column 38 - Native error: 30291"},
        {u"CREATE TABLE u (a INTEGER, UNIQUE KEY (a))",
         "'INDEX' keyword expected, but 'KEY' found at line 1, column 35 - Native error: 30268"},
        {u"CREATE TABLE u (a INTEGER, INDEX 5 (a))", "index name expected, but '5' found at line 1, column 34 - Native error: 30269"},
        {u"CREATE TABLE u (a INTEGER, INDEX (5))", "Field name expected, but '5' found at line 1, column 35 - Native error: 30274"},
        // DROP, TRUNCATE, ALTER, RENAME.
        {u"DROP TABLE", "Blank SQL command - Native error: 30251"},
        {u"DROP TABLE IF t", "Token 'EXISTS' expected, but 't' found at line 1, column 15 - Native error: 30485"},
        {u"DROP TABLE t u v", "Unexpected token 'v' found at line 1, column 16 - Native error: 30246"},
        {u"TRUNCATE", "Blank SQL command - Native error: 30490"},
        {u"ALTER TABLE", "Blank SQL command - Native error: 30261"},
        {u"ALTER TABLE t", "Blank SQL command - Native error: 30261"},
        {u"ALTER TABLE t SELECT", "ADD, DROP or MODIFY keyword expected, but 'SELECT' found at line 1, column 15 - Native error: 30252"},
        {u"ALTER TABLE t x 5", "ADD, DROP or MODIFY keyword expected, but '5' found at line 1, column 17 - Native error: 30253"},
        {u"ALTER TABLE t RENAME a b", "Token 'TO' expected, but 'b' found at line 1, column 24 - Native error: 30352"},
        {u"ALTER TABLE t DROP (1)", "Field name expected, but expression '1...' found at line 1, column 21 - Native error: 10408"},
        {u"ALTER TABLE t DROP (a, 1)", "Unexpected token '1' found at line 1, column 24 - Native error: 10406"},
        {u"RENAME TABLE", "Blank SQL command - Native error: 30354"},
        {u"RENAME TABLE t u", "Token 'TO' expected, but 'u' found at line 1, column 16 - Native error: 30355"},
        {u"RENAME t", "Token 'TO' expected, but '' found at line 1, column 8 - Native error: 30355"},
        // Indexes.
        {u"CREATE UNIQUE t", "'INDEX' keyword expected, but 't' found at line 1, column 15 - Native error: 30267"},
        {u"CREATE UNIQUE TABLE", "'INDEX' keyword expected, but 'TABLE' found at line 1, column 15 - Native error: 30268"},
        {u"CREATE INDEX (a)", "index name expected, but '(' found at line 1, column 14 - Native error: 30269"},
        {u"CREATE INDEX i t (a)", "'ON' keyword expected, but 't' found at line 1, column 16 - Native error: 30270"},
        {u"CREATE INDEX i FROM t (a)", "'ON' keyword expected, but 'FROM' found at line 1, column 16 - Native error: 30271"},
        {u"CREATE INDEX i ON t a", "'(' symbol expected, but 'a' found at line 1, column 21 - Native error: 30273"},
        {u"CREATE INDEX i ON t (5)", "Field name expected, but '5' found at line 1, column 22 - Native error: 30274"},
        {u"CREATE INDEX i ON t (a, PASSWORD 5)",
         "Quoted password expected (for PASSWORD \"passwordData\"), but '5' found at line 1, column 34 - Native error: 30275"},
        {u"CREATE INDEX i ON t (a", "Missing symbol ')' at line 1, column 21 - Native error: 30059"},
        {u"DROP INDEX", "Unexpected end of SQL command found at line 1, column 6 - Native error: 30278"},
        {u"DROP INDEX i", "Table name expected, but 'i' found at line 1, column 12 - Native error: 30498"},
        {u"DROP INDEX t.", "Unexpected end of SQL command found at line 1, column 13 - Native error: 30281"},
        // Transactions.
        {u"START", "Unexpected end of SQL command found at line 1, column 1 - Native error: 30459"},
        {u"START WORK", "Token 'TRANSACTION' expected, but 'WORK' found at line 1, column 7 - Native error: 30460"},
        // An error in a later command names its line in the whole script.
        {u"INSERT INTO t VALUES (1, 'a');\nINSERT INTO t VALUES (2, 'b');\n  DELETE x",
         "Token 'FROM' expected, but 'x' found at line 3, column 10 - Native error: 30184"},
    };
    // All cases run against the same table t. The last one gets through two INSERT commands before
    // it fails, so it leaves two rows behind; a new case that needs t empty belongs before it.
    for (const auto& c : cases) EXPECT_EQ(Error(c.Sql), c.Message) << rtl::U8(c.Sql);
}

TEST_F(SQLErrors, ExecutionErrorsAreWrappedIntoTheStatementsMessage) {
    // The fixture's t has the columns a and b, so this definition differs from it. The name alone
    // decides, and IF NOT EXISTS below turns the same statement into one that does nothing.
    EXPECT_EQ(Error(u"CREATE TABLE t (x INTEGER)"),
              "Cannot create table. Table 't' already exists - Native error: 30247");
    EXPECT_EQ(Error(u"CREATE TABLE IF NOT EXISTS t (x INTEGER)"), "");
    // The message is nested: the inner error keeps its own text and code (30351) between quotes,
    // and the statement adds its own code (30265) at the end. NativeError-style checks would see
    // the outer one.
    EXPECT_EQ(Error(u"ALTER TABLE t ADD (a INTEGER)"),
              "Error altering table: 'Field by name 'a' already exists - Native error: 30351' - Native error: 30265");
    EXPECT_EQ(Error(u"ALTER TABLE t ADD (IF NOT EXISTS a INTEGER)"), "") << "an existing column is left alone";
    EXPECT_EQ(Error(u"ALTER TABLE t MODIFY (zz INTEGER)"),
              "Error altering table: 'Field 'zz' not found - Native error: 30259' - Native error: 30265");
    // An unknown field has a code of its own that is checked exactly. For the missing tables below
    // it is enough that the statement fails, whatever the code.
    EXPECT_EQ(Code(u"INSERT INTO t (nope) VALUES (1)"), 30115);
    EXPECT_NE(Code(u"INSERT INTO missing VALUES (1)"), 0);
    EXPECT_NE(Code(u"DELETE FROM missing"), 0);
}

// --- Parameters are data -------------------------------------------------------------------------

TEST_F(SQLErrors, AParameterNeverNamesATableOrAFile) {
    // The value is the name of a table that exists. If a parameter were ever taken for a name,
    // DROP or TRUNCATE would find a real target, and the checks after the loop would show it.
    const std::vector<std::pair<std::u16string, data::TVariant>> table{{u"p", data::TVariant(u"t")}};
    const std::vector<std::pair<std::u16string, data::TVariant>> file{
        {u"p", data::TVariant(u"\"/tmp/elsewhere.cvx\"")}};
    // The codes are the ones these statements give for any token that cannot be a name: "UPDATE 5"
    // fails with 30217 just as "UPDATE :p" does, and "DELETE FROM 7" with 30230 like "DELETE FROM
    // :p". The value bound to the parameter plays no part in the error.
    struct TCase {
        std::u16string Sql;
        std::int32_t Code;
    } cases[] = {
        {u"INSERT INTO :p VALUES (1, 'x')", 30207},
        {u"INSERT INTO :p.t VALUES (1, 'x')", 30207},
        {u"INSERT INTO MEMORY :p VALUES (1, 'x')", 30208},
        {u"UPDATE :p SET a = 1", 30217},
        {u"DELETE FROM :p", 30230},
        {u"DELETE FROM MEMORY :p", 30231},
        {u"DELETE FROM x.:p", 30230},
        {u"CREATE TABLE :p (a INTEGER)", 30230},
        {u"DROP TABLE :p", 30230},
        {u"TRUNCATE TABLE :p", 30230},
        {u"ALTER TABLE :p RENAME TO u", 30230},
        {u"RENAME TABLE :p TO u", 30230},
        {u"CREATE INDEX i ON :p (a)", 30230},
        {u"DROP INDEX :p.i", 30498},
    };
    for (const auto& c : cases) {
        // Both values go through each statement, which makes 28 runs for the 14 cases, and the
        // expected code is the same for either value.
        for (const auto* params : {&table, &file}) {
            try {
                Exec(c.Sql, *params);
                // Reached only when Exec returned without an exception. ADD_FAILURE records the
                // failure and the loop goes on with the next case.
                ADD_FAILURE() << rtl::U8(c.Sql) << " ran";
            } catch (const ECVXException& e) {
                EXPECT_EQ(e.NativeError(), c.Code) << rtl::U8(c.Sql) << ": " << e.what();
            }
        }
    }
    // The error codes alone do not prove that nothing happened. An empty t that still exists rules
    // out an INSERT, DROP or RENAME that took effect before the error was raised.
    EXPECT_EQ(Rows(u"t"), std::vector<std::string>{});
    EXPECT_TRUE(Exists(u"t"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/elsewhere.cvx"));
    // As values they are plain data.
    EXPECT_EQ(Exec(u"INSERT INTO t VALUES (1, :p)", file), 1);
    // The double quotes belong to the value and are stored with it; they are not read as quoting.
    EXPECT_EQ(Rows(u"t"), std::vector<std::string>{"1|\"/tmp/elsewhere.cvx\""});
}

// --- Scripts -------------------------------------------------------------------------------------

TEST_P(SQLProcessor, AScriptRunsEveryCommandAndSumsTheRowsAffected) {
    // CREATE TABLE adds nothing to the sum, the first INSERT adds 2, the second 1, and the UPDATE
    // changes the rows 2 and 3: 2 + 1 + 2 = 5. The second INSERT names its fields in the reverse
    // order, so its values must be matched by name. The semicolon at the end does not start
    // another command.
    EXPECT_EQ(Exec(u"CREATE TABLE t (a INTEGER, b VARCHAR(10));\n"
                   u"INSERT INTO t VALUES (1, 'one'), (2, 'two');\n"
                   u"INSERT INTO t (b, a) VALUES ('three', 3);\n"
                   u"UPDATE t SET b = 'x' WHERE a >= 2;"),
              5);
    EXPECT_EQ(Rows(u"t"), (std::vector<std::string>{"1|one", "2|x", "3|x"}));
    // A failing command ends the run; the commands before it have taken effect
    // (each command is parsed when its turn comes).
    EXPECT_EQ(Code(u"DELETE FROM t WHERE a = 1; INSERT INTO t VALUES (1, 2, 3); DELETE FROM t"), 20259);
    // Row 1 is gone, so the first DELETE ran; rows 2 and 3 are still there, so the DELETE after
    // the failing command did not.
    EXPECT_EQ(Rows(u"t"), (std::vector<std::string>{"2|x", "3|x"}));
    // The same with a command that breaks the grammar, FROM being absent. Since it is parsed only
    // after the first DELETE has run, row 2 is gone all the same.
    EXPECT_EQ(Code(u"DELETE FROM t WHERE a = 2; DELETE t; DELETE FROM t"), 30184);
    EXPECT_EQ(Rows(u"t"), (std::vector<std::string>{"3|x"}));
}

// A query statement installed through the seam: it reads SELECT * FROM t
// [alias] and leaves the rest of the command to the processor's end check.
class TFakeSelect : public TCVXSQLCommand {
public:
    using TCVXSQLCommand::TCVXSQLCommand;
    void Parse() override {
        while (Token.TokenType == tktLeftParenthesis) NextToken();
        // The three words are skipped without being checked, so this class can only be given texts
        // of exactly this shape.
        for (int i = 0; i < 3; ++i) NextToken();  // SELECT * FROM
        // Takes the table name and an alias if there is one. For "t x y" it stops with y as the
        // current token, and that is what the processor then refuses.
        ParseTableReference(Table);
        while (Token.TokenType == tktRightParenthesis) NextToken();
    }
    void ExecSQL(TCVXDataSet&, bool, bool, bool& ReadOnly) override {
        ++Runs;
        ReadOnly = true;
    }
    bool IsQueryExpression() const override { return true; }
    TSQLTableReference Table;
    // Static because the processor creates the command objects through the factory, out of the
    // test's reach. It keeps its value between tests, so a test that counts must set it to 0
    // first.
    static inline int Runs = 0;
};

TEST_F(SQLErrors, QueryStatementsComeThroughTheSeamAndNothingMayFollowThem) {
    // Replaces the null factory that Start left. With none installed, a SELECT ends with error
    // 30509, as the list of bad SQL shows. Stop removes this one again.
    SetQueryStatementFactory([](TCVXLexer& l, TCVXDataSet& q) { return std::make_unique<TFakeSelect>(l, q); });
    TFakeSelect::Runs = 0;
    // One command has an alias and the other is in parentheses. Both must pass the end check and
    // be run, hence the count of 2.
    EXPECT_EQ(Error(u"SELECT * FROM t x; (SELECT * FROM t)"), "");
    EXPECT_EQ(TFakeSelect::Runs, 2);
    EXPECT_EQ(Error(u"SELECT * FROM t x y"),
              "End of SQL command expected, but 'y' found at line 1, column 19 - Native error: 20260");
}

// A query statement whose result is the table itself, as a live query of one table gives.
class TTableSelect : public TFakeSelect {
public:
    using TFakeSelect::TFakeSelect;
    // Opens the table itself as the result. The cursor's session, table name and in-memory flag
    // are filled in before the table is opened, because opening works from them, and the field
    // definitions are read from the open table. The cursor then waits in the member until
    // TakeResultCursor is called. Runs is not counted here.
    void ExecSQL(TCVXDataSet& Query, bool, bool, bool& ReadOnly) override {
        auto c = std::make_unique<TCVXLocalCursor>();
        c->Session = Query.Database()->Handle();
        c->TableName = Table.TableName;
        c->InMemory = Query.InMemory();
        c->ReadOnly = true;
        c->OpenTableByFieldDefs({}, {}, {});
        c->InternalInitFieldDefs();
        Cursor = std::move(c);
        ReadOnly = true;
    }
    // Passes ownership on, so the cursor outlives this command object. A second call returns null.
    std::unique_ptr<TCVXCursor> TakeResultCursor() override { return std::move(Cursor); }
    std::unique_ptr<TCVXCursor> Cursor;
};

TEST_F(SQLErrors, TheQueryComponentOpensOnTheLastCommandsResult) {
    SetQueryStatementFactory([](TCVXLexer& l, TCVXDataSet& q) { return std::make_unique<TTableSelect>(l, q); });
    Exec(u"INSERT INTO t VALUES (1, 'one'), (2, 'two')");
    TCVXQuery q;
    q.SetDatabaseName(u"MEMORY");
    // Opening the query runs the whole script. The INSERT comes first, so its row 'three' must
    // already be in the result of the SELECT; the names read below prove it.
    q.SetSQL(u"INSERT INTO t VALUES (3, 'three');\nSELECT * FROM t");
    q.Open();
    EXPECT_TRUE(q.ReadOnly());
    std::vector<std::string> names;
    for (q.First(); !q.Eof(); q.Next()) names.push_back(rtl::U8(q.FieldByName(u"b").AsString()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "three", "two"}));
    EXPECT_EQ(CodeOfPrepare(q), 30141) << "an open query cannot be prepared again";
    q.SetSQL(u"DELETE FROM t");
    EXPECT_FALSE(q.Active()) << "a new text closes the query";
    // A script whose last command has no result cannot be opened.
    EXPECT_THROW(q.Open(), ECVXException);
}

// Drives ParseOrderBy directly, without the processor: a small command class exposes the protected
// parser, and its ExecSQL stays empty because nothing is run.
TEST_F(SQLErrors, OrderByGrammar) {
    class TOrderBy : public TCVXSQLCommand {
    public:
        using TCVXSQLCommand::TCVXSQLCommand;
        void Parse() override { ParseOrderBy(Specs); }
        void ExecSQL(TCVXDataSet&, bool, bool, bool&) override {}
        std::vector<TCVXSortSpecification> Specs;
    };
    TCVXQuery q;
    // The lexer has to load a command with GetNextCommand before the command object is built on
    // it. The result writes each item as table, dot, column and " desc", closed by a semicolon, so
    // that one string shows order and direction together. Errors leave the lambda as exceptions.
    auto parse = [&](std::u16string_view sql) {
        TCVXLexer lex(sql, nullptr, false);
        lex.GetNextCommand();
        TOrderBy cmd(lex, q);
        cmd.Parse();
        std::string r;
        for (const auto& s : cmd.Specs)
            r += (s.TableName.empty() ? "" : s.TableName + ".") + s.ColumnName + (s.Descending ? " desc;" : ";");
        return r;
    };
    // A column number is kept as the text "2", ASC is the same as giving no direction, and both
    // brackets and double quotes are stripped from a name.
    EXPECT_EQ(parse(u"ORDER BY a, t.b DESC, 2 ASC, [c d], \"e\" DESC"), "a;t.b desc;2;c d;e desc;");
    // An item that is no field name gets a different code by its place: "(" right after BY gives
    // 30187, after a comma 30189, and a qualifier with no column behind it 30186.
    struct TCase {
        std::u16string_view Sql;
        std::string Message;
    } bad[] = {
        {u"ORDER a", "Token 'BY' expected, but 'a' found at line 1, column 7 - Native error: 30188"},
        {u"ORDER BY ()", "Field name expected, but '(' found at line 1, column 10 - Native error: 30187"},
        {u"ORDER BY t.,", "Unexpected token ',' found at line 1, column 12 - Native error: 30186"},
        {u"ORDER BY a, ()", "Unexpected token '(' found at line 1, column 13 - Native error: 30189"},
    };
    for (const auto& c : bad) {
        try {
            parse(c.Sql);
            ADD_FAILURE() << rtl::U8(c.Sql);
        } catch (const ECVXException& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
    }
}

// --- Table and index statements -----------------------------------------------------------------

TEST_P(SQLProcessor, CreateTableBuildsFieldsDefaultsAndNamedIndexes) {
    Exec(u"CREATE TABLE t (id AUTOINC(INTEGER, INCREMENT 2, INITIALVALUE 100) PRIMARY KEY,"
         u" name VARCHAR(20) NOT NULL DEFAULT 'x', created TIMESTAMP DEFAULT NOW,"
         u" n INTEGER DEFAULT 6 * 7, q VARCHAR(10) DEFAULT 'say \"hi\"',"
         u" UNIQUE INDEX (name, n), INDEX ia (created DESC NOCASE))");
    auto t = Table(u"t");
    t->Open();
    const TCVXFieldDefs& f = t->Handle()->FieldDefs;
    ASSERT_EQ(f.Count(), 5);
    EXPECT_EQ(f.GetDef(0).AdvancedFieldType, aftAutoInc);
    EXPECT_EQ(f.GetDef(0).AutoincIncrement, 2);
    EXPECT_EQ(f.GetDef(0).AutoincInitialValue, 100);
    EXPECT_EQ(f.GetDef(1).FieldSize, 20);
    // A text default is kept in the definition with double quotes around it, which sets it apart
    // from a bare word such as NOW in the next column. The quotes are not part of the value: the
    // row inserted below gets plain x.
    EXPECT_EQ(rtl::U8(f.GetDef(1).DefaultValue().AsWideString()), "\"x\"");
    // Kept as a word and not evaluated when the table is created, unlike 6 * 7 below, which is
    // stored as 42.
    EXPECT_EQ(f.GetDef(2).DefaultValue().AsWideString(), u"NOW");
    EXPECT_EQ(f.GetDef(2).DefaultValue().DataType(), bftVarchar) << "single-byte text";
    EXPECT_EQ(f.GetDef(3).DefaultValue().AsInteger(), 42) << "evaluated at once";
    std::vector<std::string> names;
    t->UpdateIndexDefs();
    for (int i = 0; i < t->IndexDefs().Count(); ++i) names.push_back(rtl::U8(t->IndexDefs()[i].Name));
    std::sort(names.begin(), names.end());
    // Indexes without a name get one made from their kind and columns: "C_PK$" and id for the key,
    // "C_Unique$" with name and n joined by "$" for the unique one. The third keeps the name it
    // was given. Line order here is that of the sorted text.
    EXPECT_EQ(names, (std::vector<std::string>{"C_PK$id", "C_Unique$name$n", "ia"}));
    t->Close();

    // The defaults work when rows are inserted; the auto-increment counts from 100 by 2.
    EXPECT_EQ(Exec(u"INSERT INTO t (n) VALUES (1), (2)"), 2);
    t->Open();
    // Puts the rows in key order, so that First gives the row with the lowest id, which is the
    // first one inserted.
    t->SetIndexName(u"C_PK$id");
    t->First();
    // The initial value is what the counter starts from, not the first id handed out: 100 + 2 =
    // 102 for the first row.
    EXPECT_EQ(t->FieldByName(u"id").AsInteger(), 102);
    EXPECT_EQ(t->FieldByName(u"name").AsString(), u"x");
    EXPECT_EQ(t->FieldByName(u"q").AsString(), u"say \"hi\"") << "a quote in a default stays text";
    EXPECT_FALSE(t->FieldByName(u"created").IsNull());
    t->Close();
    // NOT NULL and the primary key hold.
    EXPECT_NE(Code(u"INSERT INTO t (name) VALUES (NULL)"), 0);
}

TEST_P(SQLProcessor, TableStatementsCreateDropTruncateRenameAndIndexes) {
    Exec(u"CREATE TABLE t (a INTEGER, b VARCHAR(10))");
    EXPECT_EQ(Code(u"CREATE TABLE t (a INTEGER)"), 30247);
    EXPECT_EQ(Code(u"CREATE TABLE IF NOT EXISTS t (a INTEGER)"), 0);
    Exec(u"INSERT INTO t VALUES (1, 'a'), (2, 'b'), (2, 'c')");
    // A unique index refuses a second row with its key.
    Exec(u"CREATE UNIQUE INDEX ub ON t (b)");
    // The value 'a' is already in column b. The same INSERT goes through two lines below once the
    // index is dropped, so it is the index that refuses it.
    EXPECT_NE(Code(u"INSERT INTO t VALUES (9, 'a')"), 0);
    Exec(u"DROP INDEX t.ub");
    // One row inserted and one deleted add up to 2, and the table is back to its three rows for
    // the steps that follow.
    EXPECT_EQ(Exec(u"INSERT INTO t VALUES (9, 'a'); DELETE FROM t WHERE a = 9"), 2);
    // Fields and descending fields are passed on joined by ";".
    Exec(u"CREATE INDEX iab ON t (a, b DESC)");
    {
        auto t = Table(u"t");
        t->Open();
        t->UpdateIndexDefs();
        // Find throws when the name is missing, and the check after DROP INDEX below depends on
        // that.
        const data::TIndexDef& i = t->IndexDefs().Find(u"iab");
        // The descending column is listed in both places: Fields holds the whole key in order,
        // DescFields only the part that runs downwards.
        EXPECT_EQ(i.Fields, u"a;b");
        EXPECT_EQ(i.DescFields, u"b");
    }
    Exec(u"DROP INDEX t.iab");
    {
        auto t = Table(u"t");
        t->Open();
        t->UpdateIndexDefs();
        EXPECT_THROW(t->IndexDefs().Find(u"iab"), std::exception);
    }
    Exec(u"ALTER TABLE t RENAME b TO c");
    // Works only if the column answers to its new name, and finds the row only if the renaming
    // kept the data.
    EXPECT_EQ(Exec(u"UPDATE t SET c = 'z' WHERE a = 1"), 1);
    Exec(u"RENAME t TO u");
    EXPECT_FALSE(Exists(u"t"));
    EXPECT_EQ(Rows(u"u"), (std::vector<std::string>{"1|z", "2|b", "2|c"}));
    Exec(u"RENAME TABLE u TO v; ALTER TABLE v RENAME TO w");
    EXPECT_TRUE(Exists(u"w"));
    Exec(u"TRUNCATE TABLE w");
    EXPECT_EQ(Rows(u"w"), std::vector<std::string>{});
    EXPECT_TRUE(Exists(u"w"));
    Exec(u"DROP TABLE w");
    EXPECT_FALSE(Exists(u"w"));
    EXPECT_EQ(Code(u"DROP TABLE w"), 0) << "a missing table is no error";
    EXPECT_EQ(Code(u"DROP TABLE IF EXISTS w"), 0);
    // Changing the columns of a table keeps its rows.
    Exec(u"CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (5)");
    EXPECT_EQ(Code(u"ALTER TABLE t ADD (c INTEGER)"), 0);
    EXPECT_EQ(Code(u"ALTER TABLE t DROP COLUMN a"), 0);
    // The row with a = 5 is still there, but only the added column c is left of it, and that was
    // never given a value: one row, shown as NULL.
    EXPECT_EQ(Rows(u"t"), std::vector<std::string>{"-"});
}

TEST_P(SQLProcessor, TransactionsCommitAndRollBack) {
    Exec(u"CREATE TABLE t (a INTEGER)");
    // The same query object runs the scripts one after another. The transaction belongs to the
    // database and not to the query or the script, so it stays open from one run to the next.
    TCVXQuery q;
    q.SetDatabaseName(Db->DatabaseName());
    auto run = [&](const std::u16string& sql) {
        q.SetSQL(sql);
        q.ExecSQL();
    };
    run(u"START TRANSACTION; INSERT INTO t VALUES (1), (2)");
    EXPECT_TRUE(Db->InTransaction());
    run(u"UPDATE t SET a = a * 10; DELETE FROM t WHERE a = 20");
    // Two rows updated and one deleted. The two rows inserted by the run before are not included:
    // the count starts again with each run.
    EXPECT_EQ(q.RowsAffected(), 3);
    run(u"ROLLBACK");
    EXPECT_FALSE(Db->InTransaction());
    // The memory engine keeps no journal: its rows stay as they were changed.
    const bool journal = GetParam();
    // On MEMORY the rows 1 and 2 became 10 and 20, and 20 was deleted, so 10 is what ROLLBACK
    // leaves. On disk the rows go back to the state before START TRANSACTION, which is an empty
    // table.
    EXPECT_EQ(Rows(u"t"), journal ? std::vector<std::string>{} : std::vector<std::string>{"10"});
    run(u"START TRANSACTION; INSERT INTO t VALUES (3); COMMIT WORK FLUSH");
    EXPECT_FALSE(Db->InTransaction());
    EXPECT_EQ(Rows(u"t"), journal ? std::vector<std::string>{"3"} : (std::vector<std::string>{"10", "3"}));
    // The database's own refusals reach the caller unchanged.
    EXPECT_THROW(run(u"COMMIT"), std::exception);
    // Opens a transaction so that the second START TRANSACTION has something to collide with. The
    // refusal leaves the first one open, and the ROLLBACK at the end closes it.
    run(u"START TRANSACTION");
    EXPECT_THROW(run(u"START TRANSACTION"), std::exception);
    run(u"ROLLBACK");
}

// --- INSERT, UPDATE, DELETE ---------------------------------------------------------------------

TEST_P(SQLProcessor, RowCountsAndRowsAgreeWithSqlite) {
    // Plain SQL that both engines read the same way. Counts are of rows matched, not of values
    // altered: "v = v + 1 WHERE id > 2" counts five rows, although v stays NULL in rows 6 and 7.
    // Some conditions match nothing on purpose of the count 0: after the earlier steps no row has
    // v = 15 or the name 'g'.
    const std::vector<std::u16string> statements{
        u"INSERT INTO t VALUES (1, 'a', 10), (2, 'b', NULL), (3, 'c', 30), (4, 'd', 40)",
        u"INSERT INTO t (v, id) VALUES (50, 5)",
        u"INSERT INTO t (id, name) VALUES (6, 'f'), (7, 'g')",
        u"UPDATE t SET v = v + 1 WHERE id > 2",
        u"UPDATE t SET name = 'z' WHERE v IS NULL",
        u"UPDATE t SET v = v * 2 WHERE v BETWEEN 20 AND 45",
        u"UPDATE t SET v = 7 WHERE id IN (1, 9)",
        u"DELETE FROM t WHERE id = 3",
        u"DELETE FROM t WHERE id > 100",
        u"UPDATE t SET v = 0 WHERE v < 0",
        u"UPDATE t SET v = id * 3, name = 'w' WHERE id <= 2 OR id = 6",
        u"DELETE FROM t WHERE v = 15 OR name = 'g'",
        u"UPDATE t SET v = v + 1",
    };
    Exec(u"CREATE TABLE t (id INTEGER, name VARCHAR(10), v INTEGER)");
    std::string script = "CREATE TABLE t (id INTEGER, name VARCHAR(10), v INTEGER);\n";
    std::vector<std::int64_t> ours;
    for (const auto& s : statements) {
        ours.push_back(Exec(s));
        // changes() gives the rows touched by the statement just before it, so sqlite3 prints
        // exactly one line per statement, in the order of the list. The table's rows follow after
        // those lines.
        script += rtl::U8(s) + ";\nSELECT changes();\n";
    }
    // In its default output sqlite3 separates columns with "|", and coalesce writes NULL as "-",
    // so each line has the form that Rows() builds.
    script += "SELECT id, coalesce(name, '-'), coalesce(v, '-') FROM t;\n";
    // Needs the sqlite3 program on the machine that runs the test; without it the ASSERT below
    // ends the test.
    const vktest::TCommandResult r = vktest::RunCommand({"sqlite3", "-batch", ":memory:"}, script);
    ASSERT_TRUE(r.Ok()) << r.Err;
    std::vector<std::string> lines;
    for (std::size_t p = 0; p < r.Out.size();) {
        std::size_t e = r.Out.find('\n', p);
        // Accepts a last line that has no line break at its end.
        if (e == std::string::npos) e = r.Out.size();
        lines.push_back(r.Out.substr(p, e - p));
        p = e + 1;
    }
    // Has to stop the test when it fails, since the loop below reads one line per statement by
    // index.
    ASSERT_GE(lines.size(), statements.size());
    for (std::size_t i = 0; i < statements.size(); ++i)
        EXPECT_EQ(std::to_string(ours[i]), lines[i]) << rtl::U8(statements[i]);
    std::vector<std::string> theirs(lines.begin() + static_cast<std::ptrdiff_t>(statements.size()), lines.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(Rows(u"t"), theirs);
}

TEST_P(SQLProcessor, AnUpdatedRowThatStaysInTheConditionIsChangedOnce) {
    Exec(u"CREATE TABLE t (a INTEGER, b INTEGER); INSERT INTO t VALUES (1, 10), (2, 20), (3, 90)");
    // 10 -> 20 and 20 -> 30: both still below 25 or moved past it, each changed once.
    EXPECT_EQ(Exec(u"UPDATE t SET b = b + 10 WHERE b < 25"), 2);
    EXPECT_EQ(Rows(u"t"), (std::vector<std::string>{"1|20", "2|30", "3|90"}));
    // Every value is read from the row as it was before the change.
    EXPECT_EQ(Exec(u"UPDATE t SET a = b, b = a WHERE a = 1"), 1);
    // Row 1 was 1|20. If b were set from the already changed a, the result would be 20|20 instead
    // of 20|1.
    EXPECT_EQ(Rows(u"t"), (std::vector<std::string>{"20|1", "2|30", "3|90"}));
    // Swaps the row back to 1|20, so the next statement starts from b values of 20, 30 and 90.
    EXPECT_EQ(Exec(u"UPDATE t SET a = b, b = a WHERE b = 1"), 1);
    // A change that moves rows into the condition does not pick them up.
    EXPECT_EQ(Exec(u"UPDATE t SET b = b - 80 WHERE b > 25"), 2);
    // 30 - 80 = -50 and 90 - 80 = 10, while row 1 with b = 20 never met the condition.
    EXPECT_EQ(Rows(u"t"), (std::vector<std::string>{"1|20", "2|-50", "3|10"}));
}

TEST_P(SQLProcessor, AFailedUpdateAttemptIsRetriedWithoutApplyingAChangeTwice) {
    Exec(u"CREATE TABLE t (a INTEGER, b INTEGER); INSERT INTO t VALUES (1, 10), (2, 20), (3, 30)");
    int calls = 0;
    // The attempt fails once at the second row, after the first row was posted.
    SetUpdateRowHook([&](int row) {
        // Rows are numbered from 0, so 1 is the second row. The counter is only touched when that
        // row comes up: its first visit throws, and the visit of the repeated attempt passes.
        if (row == 1 && calls++ == 0) throw ECVXException(10001, "simulated failure");
    });
    EXPECT_EQ(Exec(u"UPDATE t SET b = b + 1"), 3);
    // Row 1 was posted in the failed attempt as well, yet it shows 11 and not 12, and the count
    // above is 3 and not 4.
    EXPECT_EQ(Rows(u"t"), (std::vector<std::string>{"1|11", "2|21", "3|31"}));
    EXPECT_EQ(Sleeper.Count, 1);
    // Fifteen failures at the third row: the last one is reported, and the
    // table keeps nothing of the failed attempts, in memory as on disk.
    int failures = 0;
    SetUpdateRowHook([&](int row) {
        // Fails on each visit to the third row, so no attempt can succeed. The hook stays
        // installed for the DELETE further down, whose condition matches all three rows and so
        // reaches this one too.
        if (row == 2) {
            ++failures;
            throw ECVXException(10001, "simulated failure");
        }
    });
    EXPECT_EQ(Code(u"UPDATE t SET b = b + 1"), 10001);
    // One failure per attempt shows that the limit is used up completely and not exceeded.
    EXPECT_EQ(failures, kUpdateAttempts);
    EXPECT_EQ(Rows(u"t"), (std::vector<std::string>{"1|11", "2|21", "3|31"}));
    // A DELETE failing at its third row is not tried again and keeps every row.
    failures = 0;
    EXPECT_EQ(Code(u"DELETE FROM t WHERE a > 0"), 10001);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(Rows(u"t"), (std::vector<std::string>{"1|11", "2|21", "3|31"}));
}

// Attempts that fail at different rows one after another: the rows an
// attempt posted before it failed, when nothing took them back (a MEMORY
// table with a BLOB column), are not posted again by the next one, and every
// row ends changed once.
TEST_P(SQLProcessor, RetriedAttemptsChangeEachRowOnceWhereverTheyFail) {
    struct TCase {
        const char* Name;
        std::vector<int> FailAt;  // the row each failing attempt fails at, in turn
    };
    const TCase cases[] = {
        {"second row, then fourth", {1, 3}},
        {"first row twice", {0, 0}},
        {"last row, then second", {4, 1}},
        {"third row thrice", {2, 2, 2}},
        {"fourth, second, fifth", {3, 1, 4}},
    };
    // Numbers the tables r0 to r9, so that no combination meets rows left by an earlier one.
    int table = 0;
    for (const bool blob : {false, true})
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (blob ? ", with a BLOB column" : ""));
            const std::u16string name = u"r" + rtl::W(std::to_string(table++));
            Exec(u"CREATE TABLE " + name + (blob ? u" (a INTEGER, b INTEGER, m BLOB)" : u" (a INTEGER, b INTEGER)"));
            for (int i = 0; i < 5; ++i)
                Exec(u"INSERT INTO " + name + u" (a, b) VALUES (" + rtl::W(std::to_string(i)) + u", " +
                     rtl::W(std::to_string(10 * i)) + u")");
            // Index of the next failure to cause, and at the same time the number of failures
            // caused so far.
            std::size_t next = 0;
            // Each throw ends its attempt, so one attempt uses at most one entry of FailAt. With
            // {3, 1, 4} and the hook reached at each listed row, three attempts fail in turn at
            // the fourth, second and fifth row, and the next attempt goes through.
            SetUpdateRowHook([&](int Row) {
                if (next < c.FailAt.size() && Row == c.FailAt[next]) {
                    ++next;
                    throw ECVXException(10001, "simulated failure");
                }
            });
            // The sleeper counts over the whole test, so each case compares against the count it
            // started with.
            const int pauses = Sleeper.Count;
            EXPECT_EQ(Exec(u"UPDATE " + name + u" SET b = b + 1"), 5);
            // The lambda refers to next and c, which end with this pass of the loop, so the hook
            // must be gone before then.
            SetUpdateRowHook(nullptr);
            // Compared with next rather than with the length of FailAt: a listed row that the hook
            // is not called for causes no failure and so no wait.
            EXPECT_EQ(Sleeper.Count - pauses, static_cast<int>(next));
            // Row i starts with b = 10 * i and must end one higher. A change applied twice would
            // show as 12 in place of 11. The BLOB column is never filled and adds a NULL at the
            // end.
            std::vector<std::string> want = {"0|1", "1|11", "2|21", "3|31", "4|41"};
            if (blob)
                for (std::string& row : want) row += "|-";
            EXPECT_EQ(Rows(name), want);
            // Stops at the first combination that fails; the others are then not run.
            if (HasFailure()) return;
        }
}

TEST_P(SQLProcessor, ValuesIntoFieldsNullBlobsAndParameters) {
    Exec(u"CREATE TABLE t (a INTEGER, s VARCHAR(10), d DATE, m BLOB)");
    EXPECT_EQ(Exec(u"INSERT INTO t VALUES (:n, :s, DATE '2024-03-01', 258)",
                   {{u"n", data::TVariant(7)}, {u"s", data::TVariant(u"it's")}}),
              1);
    auto t = Table(u"t");
    t->Open();
    t->First();
    EXPECT_EQ(t->FieldByName(u"a").AsInteger(), 7);
    EXPECT_EQ(t->FieldByName(u"s").AsString(), u"it's");
    EXPECT_EQ(data::DateToStr(t->FieldByName(u"d").AsDateTime()), u"2024-03-01");
    // A BLOB written from an integer takes the integer's raw bytes.
    TCVXVariant blob;
    t->GetFieldValue(blob, 3, false);
    // Four bytes for a 32-bit integer. It is an ASSERT because the next lines read the bytes
    // through the pointer.
    ASSERT_EQ(blob.DataSize(), 4);
    // 258 is 1 * 256 + 2, and the low byte comes first: 2, then 1.
    EXPECT_EQ(static_cast<const std::uint8_t*>(blob.pData())[0], 2);
    EXPECT_EQ(static_cast<const std::uint8_t*>(blob.pData())[1], 1);
    t->Close();
    // NULL clears a field; a text goes into a BLOB as its characters.
    EXPECT_EQ(Exec(u"UPDATE t SET s = NULL, m = 'abc' WHERE a = 7"), 1);
    t->Open();
    EXPECT_TRUE(t->FieldByName(u"s").IsNull());
    t->GetFieldValue(blob, 3, false);
    // Built from pointer and length, so the comparison covers the exact size: three characters
    // with no terminator or padding stored after them.
    EXPECT_EQ(std::string(static_cast<const char*>(blob.pData()), static_cast<std::size_t>(blob.DataSize())), "abc");
    t->Close();
    // A value that is no value at all.
    EXPECT_EQ(Code(u"INSERT INTO t VALUES (a)"), 30196);
}

// Names the two runs of each test by their storage, so a failure shows at once which one it comes
// from.
INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, SQLProcessor, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace dbengine
