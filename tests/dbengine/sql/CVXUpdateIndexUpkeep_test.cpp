// UPDATE keeps every index of a table in step with its rows whatever a
// statement changes: a unique column, an indexed one, a case-insensitive
// text column, a two-column index, the primary key and a plain column; to
// new values, to the values they had, to NULL and back, to text that
// differs only in case. An index whose columns a row's change leaves alone
// is not touched for that row, so each statement here is checked for what
// that skip could get wrong: after every statement the table agrees with
// sqlite3 (a refused statement changes nothing on both sides), every index's
// B-tree passes its own integrity check, the table read in each index's order
// gives every row once and in key order, and an equality on an indexed
// column finds as many rows as hold that value. On a MEMORY database, a disk
// file and an encrypted file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "dbengine/btree/CVXBTree.h"
#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/btree/CVXBTreeRecordIndex.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXIndexManager.h"
#include "dbengine/core/CVXSession.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/disk/CVXDiskRecords.h"
#include "dbengine/disk/CVXDiskTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "tests/common/Command.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

enum class TUpkeepStore { Memory, Disk, Encrypted };

// One statement and whether it must be refused (a duplicate of a unique key).
struct TUpkeepStatement {
    const char* Sql;
    bool Refused;
};

// Rows as "id|u|k|s|f", NULL for NULL.
constexpr TUpkeepStatement kUpkeepStatements[] = {
    {"UPDATE t SET f = f + 1 WHERE id BETWEEN 5 AND 20", false},          // only (k, f) moves
    {"UPDATE t SET f = f WHERE k = 2", false},                            // nothing moves
    {"UPDATE t SET k = k + 10 WHERE id > 30", false},                     // k and (k, f) move
    {"UPDATE t SET s = UPPER(s) WHERE f = 1", false},                     // equal keys, other bytes
    {"UPDATE t SET s = 'zz' || s WHERE k = 1", false},                    // the text index moves
    {"UPDATE t SET u = u + 1000 WHERE id <= 10", false},                  // the unique index moves
    {"UPDATE t SET u = u WHERE id > 35", false},                          // unique, to itself
    {"UPDATE t SET u = 200 WHERE id = 5", true},                          // a duplicate of row 20's
    {"UPDATE t SET u = 200, f = 9 WHERE id = 20", false},                 // its own value again
    {"UPDATE t SET id = id + 100 WHERE id BETWEEN 1 AND 3", false},       // the primary key moves
    {"UPDATE t SET k = f, f = k WHERE id BETWEEN 11 AND 25", false},      // a swap
    {"UPDATE t SET s = NULL WHERE id = 7", false},                        // to NULL
    {"UPDATE t SET s = 'name0' WHERE id = 7", false},                     // and back
    {"UPDATE t SET k = NULL WHERE k = 3", false},                         // NULL keys
    {"UPDATE t SET k = 3 WHERE k IS NULL AND id > 20", false},
    {"UPDATE t SET u = NULL WHERE id = 9", false},
    {"UPDATE t SET f = f + 1", false},                                    // every row
    {"DELETE FROM t WHERE k = 4", false},
    {"UPDATE t SET u = 0 - u, s = LOWER(s) WHERE u > 1000", false},
    // SET values whose size and NULL-ness change from row to row, read
    // before either column is written
    {"UPDATE t SET s = CASE WHEN k = 2 THEN NULL ELSE s || 'q' || s END, f = k WHERE id BETWEEN 4 AND 30", false},
    {"UPDATE t SET s = CASE WHEN s IS NULL THEN 'n' ELSE NULL END, k = f WHERE id BETWEEN 4 AND 30", false},
};

class UpdateIndexUpkeep : public ::testing::TestWithParam<TUpkeepStore> {
protected:
    void SetUp() override {
        sqltest::InstallSql();
        // A refused UPDATE is tried again after a pause: no pause here.
        SetUpdateSleeper(&NoWait);
        if (GetParam() == TUpkeepStore::Memory) {
            Db = sqltest::OpenDatabase();
        } else {
            Db = std::make_unique<TCVXDatabase>();
            Db->SetDatabaseName(u"notes");
            Db->SetDatabaseFileName((Dir.Path() / "notes.cvx").u16string());
            if (GetParam() == TUpkeepStore::Encrypted) {
                Db->SetPassword(u"Correct-Horse-9");
                Db->CryptoAlgorithm = craRijndael_256;
            }
            Db->CreateDatabase();
            Db->Open();
        }
    }
    void TearDown() override {
        SetUpdateSleeper(nullptr);
        SetQueryStatementFactory(nullptr);
    }

    std::int64_t Exec(const std::string& Sql) { return sqltest::Exec(Db->DatabaseName(), rtl::Utf8ToUtf16(Sql)); }
    std::vector<std::string> Rows(const std::string& Sql) { return sqltest::QueryRows(Db->DatabaseName(), Sql); }
    void OpenTable(TCVXTable& T, const rtl::String& IndexName = {}) {
        T.SetDatabaseName(Db->DatabaseName());
        T.SetInMemory(GetParam() == TUpkeepStore::Memory);
        T.SetTableName(u"t");
        if (!IndexName.empty()) T.SetIndexName(IndexName);
        T.Open();
    }

    // Each B-tree of t checks itself.
    void CheckTrees(const std::string& Context) {
        TCVXTable t;
        OpenTable(t);
        auto* cursor = dynamic_cast<TCVXLocalCursor*>(t.Handle());
        ASSERT_TRUE(cursor && cursor->TableData && cursor->TableData->IndexManager()) << Context;
        TCVXBaseIndexManager& indexes = *cursor->TableData->IndexManager();
        const std::int32_t session = cursor->Session ? cursor->Session->SessionID : -2;
        for (std::int32_t i = 0; i < indexes.IndexDefs().Count(); ++i) {
            const TCVXIndexDef& def = indexes.IndexDefs().GetIndexDef(i);
            auto* index = dynamic_cast<TCVXBTreeIndex*>(&indexes.OpenIndex(def.ObjectID));
            ASSERT_NE(index, nullptr) << Context;
            EXPECT_NO_THROW(index->Tree().CheckIntegrity(session)) << Context << ", index " << def.Name();
        }
        t.Close();
    }

    // The table read in the order of index Name gives every row of Table
    // once, its keys never going down (Key gives a row's key as numbers).
    template <class F>
    void CheckWalk(const rtl::String& Name, const std::vector<std::string>& Table, F&& Key,
                   const std::string& Context) {
        TCVXTable t;
        OpenTable(t, Name);
        std::vector<std::string> walked = sqltest::RowTexts(t);
        t.Close();
        for (std::size_t i = 1; i < walked.size(); ++i)
            EXPECT_LE(Key(walked[i - 1]), Key(walked[i]))
                << Context << ", index " << rtl::U8(Name) << ": " << walked[i - 1] << " before " << walked[i];
        std::sort(walked.begin(), walked.end());
        EXPECT_EQ(walked, Table) << Context << ", index " << rtl::U8(Name);
    }

    // The statements of a generated case as run here, our table after each,
    // and the script that gives sqlite3 the same (each followed by Dump).
    struct TStatementLog {
        std::string Script, Dump;
        std::vector<std::string> Statements;
        std::vector<std::vector<std::string>> Ours;
        int Refused = 0;
    };
    // Runs Ours (the statement Sql), notes it in Log with our table after
    // it, and checks every B-tree; answers the table (sorted) and names the
    // statement in Context.
    std::vector<std::string> Step(TStatementLog& Log, const std::string& Sql, const std::function<void()>& Ours,
                                  std::string& Context) {
        bool refused = false;
        try {
            Ours();
        } catch (const std::exception&) {
            refused = true;
        }
        Log.Refused += refused;
        Context = Sql + (refused ? " (refused)" : "");
        Log.Statements.push_back(Context);
        Log.Script += Sql + ";\nSELECT '#';\n" + Log.Dump + ";\n";
        std::vector<std::string> table = Rows(Log.Dump);
        std::sort(table.begin(), table.end());
        Log.Ours.push_back(table);
        CheckTrees(Context);
        return table;
    }
    // sqlite3, given Log's script, has the tables we had after each statement.
    void ExpectSqlitesTables(const TStatementLog& Log) {
        const vktest::TCommandResult r = vktest::RunCommand({"sqlite3", "-batch", ":memory:"}, Log.Script);
        std::vector<std::vector<std::string>> theirs;
        for (const std::string& line : sqliteoracle::Lines(r.Out)) {
            if (line == "#")
                theirs.emplace_back();
            else if (!theirs.empty())
                theirs.back().push_back(line);
        }
        ASSERT_EQ(theirs.size(), Log.Ours.size()) << r.Err;
        for (std::size_t i = 0; i < Log.Ours.size(); ++i) {
            std::sort(theirs[i].begin(), theirs[i].end());
            EXPECT_EQ(Log.Ours[i], theirs[i]) << "after " << Log.Statements[i];
        }
    }

    sqltest::TNoWaitSleeper NoWait;
    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"indexupkeep"};
    std::unique_ptr<TCVXDatabase> Db;
};

std::vector<std::string> UpkeepFields(const std::string& Row) {
    std::vector<std::string> f;
    for (std::size_t p = 0;;) {
        const std::size_t e = Row.find('|', p);
        f.push_back(Row.substr(p, e == std::string::npos ? std::string::npos : e - p));
        if (e == std::string::npos) return f;
        p = e + 1;
    }
}

// A column's value as an ordered key: NULL before every number.
std::pair<int, long long> UpkeepNumber(const std::string& V) {
    return V == "NULL" ? std::pair<int, long long>{0, 0} : std::pair<int, long long>{1, std::stoll(V)};
}
// The ordered key of a row's column Column (a whole number), for CheckWalk.
auto UpkeepNumberAt(std::size_t Column) {
    return [Column](const std::string& R) { return UpkeepNumber(UpkeepFields(R)[Column]); };
}
std::pair<int, std::string> UpkeepText(std::string V) {
    if (V == "NULL") return {0, ""};
    std::transform(V.begin(), V.end(), V.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return {1, V};
}

TEST_P(UpdateIndexUpkeep, EveryIndexFollowsEveryShapeOfUpdate) {
    const char* const schema = "CREATE TABLE t (id INTEGER, u INTEGER, k INTEGER, s VARCHAR(16), f INTEGER, "
                               "PRIMARY KEY (id))";
    Exec(schema);
    Exec("CREATE UNIQUE INDEX t_u ON t (u)");
    Exec("CREATE INDEX t_k ON t (k)");
    Exec("CREATE INDEX t_s ON t (s NOCASE)");
    Exec("CREATE INDEX t_kf ON t (k, f)");
    std::string fill = "INSERT INTO t VALUES ";
    for (int id = 1; id <= 40; ++id)
        fill += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id * 10) + ", " +
                std::to_string(id % 5) + ", '" + (id % 2 ? "Name" : "name") + std::to_string(id % 7) + "', " +
                std::to_string(id % 3) + ")";
    Exec(fill);

    std::string script = std::string(schema) + ";\nCREATE UNIQUE INDEX t_u ON t (u);\n" + fill + ";\n";
    std::vector<std::vector<std::string>> ours;
    for (const TUpkeepStatement& s : kUpkeepStatements) {
        const std::string context = std::string(s.Sql);
        bool refused = false;
        try {
            Exec(s.Sql);
        } catch (const std::exception&) {
            refused = true;
        }
        EXPECT_EQ(refused, s.Refused) << context;
        script += std::string(s.Sql) + ";\nSELECT '#';\nSELECT id || '|' || IFNULL(u, 'NULL') || '|' || "
                  "IFNULL(k, 'NULL') || '|' || IFNULL(s, 'NULL') || '|' || IFNULL(f, 'NULL') FROM t;\n";
        std::vector<std::string> table = Rows("SELECT * FROM t");
        std::sort(table.begin(), table.end());
        ours.push_back(table);

        CheckTrees(context);
        CheckWalk(u"t_u", table, UpkeepNumberAt(1), context);
        CheckWalk(u"t_k", table, UpkeepNumberAt(2), context);
        CheckWalk(u"t_s", table, [](const std::string& R) { return UpkeepText(UpkeepFields(R)[3]); }, context);
        CheckWalk(u"t_kf", table,
                  [](const std::string& R) {
                      const auto f = UpkeepFields(R);
                      return std::make_pair(UpkeepNumber(f[2]), UpkeepNumber(f[4]));
                  },
                  context);
        // An equality on the unique and the plain indexed column finds every
        // row of that value (the primary key moves once and is walked above).
        for (int column : {1, 2}) {
            static const char* const names[] = {"id", "u", "k"};
            std::map<std::string, int> counts;
            for (const std::string& row : table) ++counts[UpkeepFields(row)[static_cast<std::size_t>(column)]];
            for (const auto& [value, count] : counts) {
                if (value == "NULL") continue;
                const std::vector<std::string> found =
                    Rows("SELECT COUNT(*) FROM t WHERE " + std::string(names[column]) + " = " + value);
                ASSERT_EQ(found.size(), 1u) << context;
                EXPECT_EQ(found[0], std::to_string(count)) << context << ", " << names[column] << " = " << value;
            }
        }
    }

    const vktest::TCommandResult r = vktest::RunCommand({"sqlite3", "-batch", ":memory:"}, script);
    std::vector<std::vector<std::string>> theirs;
    for (std::size_t p = 0; p < r.Out.size();) {
        std::size_t e = r.Out.find('\n', p);
        if (e == std::string::npos) e = r.Out.size();
        const std::string line = r.Out.substr(p, e - p);
        p = e + 1;
        if (line == "#")
            theirs.emplace_back();
        else if (!theirs.empty())
            theirs.back().push_back(line);
    }
    ASSERT_EQ(theirs.size(), ours.size()) << r.Err;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        std::sort(theirs[i].begin(), theirs[i].end());
        EXPECT_EQ(ours[i], theirs[i]) << "after " << kUpkeepStatements[i].Sql;
    }
}

// Generated UPDATEs over a table with a primary key, a unique column, a
// two-column index with a descending column, an index over a column that
// holds NULLs, a case-insensitive text index and a two-column unique index:
// each sets one to three columns (indexed ones, plain ones or both; to
// constants, to other columns, to NULL, moving rows out of the range they
// were found through) of the rows of a range. Where a unique key would be
// taken twice the statement is refused whole on both sides (sqlite3 rolls
// back the rows it changed, and so must we, on a MEMORY table as on a
// file). A unique key is moved only past every value it has, or to a
// constant: never through a value another row frees later, which would make
// the answer depend on the order rows are changed in. A kept (prepared)
// UPDATE runs last, several times. After every statement the table agrees
// with sqlite3 and every index is whole and in order.
TEST_P(UpdateIndexUpkeep, GeneratedUpdatesAgreeWithSqliteAndKeepEveryIndex) {
    const std::string schema = "CREATE TABLE t (id INTEGER, u INTEGER, a INTEGER, b INTEGER, c INTEGER, "
                               "s VARCHAR(12), f INTEGER, PRIMARY KEY (id))";
    const std::string uniques = "CREATE UNIQUE INDEX t_u ON t (u);\nCREATE UNIQUE INDEX t_au ON t (a, u DESC);\n";
    Exec(schema);
    Exec("CREATE UNIQUE INDEX t_u ON t (u)");
    Exec("CREATE UNIQUE INDEX t_au ON t (a, u DESC)");
    Exec("CREATE INDEX t_ab ON t (a DESC, b)");
    Exec("CREATE INDEX t_c ON t (c)");
    Exec("CREATE INDEX t_s ON t (s NOCASE)");
    static const char* const kTexts[] = {"'Bob'", "'bob'", "'Zed'", "NULL"};
    std::string fill = "INSERT INTO t VALUES ";
    for (int id = 1; id <= 48; ++id)
        fill += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id * 7 % 101) + ", " +
                std::to_string(id % 6) + ", " + std::to_string(id % 4) + ", " +
                (id % 5 == 0 ? std::string("NULL") : std::to_string(id % 9)) + ", " + kTexts[id % 4] + ", " +
                std::to_string(id % 3) + ")";
    Exec(fill);
    TStatementLog log;
    log.Script = ".nullvalue NULL\n" + schema + ";\n" + uniques + fill + ";\n";
    log.Dump = "SELECT id, u, a, b, c, s, f FROM t";

    std::mt19937 random(20261214);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // One past the spread of a column's values: adding it moves a row past every other.
    const auto spread = [&](const char* Column) {
        const std::vector<std::string> r =
            Rows(std::string("SELECT MAX(") + Column + ") - MIN(" + Column + ") + 1 FROM t");
        return r.size() == 1 && r[0] != "NULL" ? r[0] : std::string("1");
    };
    const auto where = [&]() -> std::string {
        const int x = pick(48);
        switch (pick(7)) {
            case 0: return " WHERE id BETWEEN " + std::to_string(x) + " AND " + std::to_string(x + pick(12));
            case 1: return " WHERE a BETWEEN " + std::to_string(pick(6)) + " AND " + std::to_string(pick(6) + 2);
            case 2: return " WHERE c IS NULL";
            case 3: return " WHERE c >= " + std::to_string(pick(9));
            case 4: return " WHERE f = " + std::to_string(pick(3));
            case 5: return " WHERE u > " + std::to_string(x * 2);
            default: return "";
        }
    };
    // SET choices by column: id, u, a, b, c, s, f.
    const auto assignment = [&](int Column) -> std::string {
        switch (Column) {
            case 0: return "id = id + " + spread("id");
            case 1: return pick(2) ? "u = u + " + spread("u") : "u = " + std::to_string(pick(110));
            case 2: return std::array<std::string, 3>{"a = a + 1", "a = a - 1", "a = b"}[pick(3)];
            case 3: return std::array<std::string, 3>{"b = a", "b = b + 2", "b = f"}[pick(3)];
            case 4: return std::array<std::string, 3>{"c = NULL", "c = f", "c = c + 4"}[pick(3)];
            case 5: return std::array<std::string, 4>{"s = 'Bob'", "s = 'bob'", "s = NULL", "s = UPPER(s)"}[pick(4)];
            default: return std::array<std::string, 2>{"f = f + 1", "f = NULL"}[pick(2)];
        }
    };
    // The statement run here and given to sqlite3, then our indexes looked at.
    const auto run = [&](const std::string& Sql, const std::function<void()>& Ours) {
        std::string context;
        const std::vector<std::string> table = Step(log, Sql, Ours, context);
        CheckWalk(u"t_u", table, UpkeepNumberAt(1), context);
        CheckWalk(u"t_c", table, UpkeepNumberAt(4), context);
        CheckWalk(u"t_s", table, [](const std::string& R) { return UpkeepText(UpkeepFields(R)[5]); }, context);
        CheckWalk(u"t_ab", table,
                  [](const std::string& R) {
                      const auto f = UpkeepFields(R);
                      const auto a = UpkeepNumber(f[2]);
                      return std::make_pair(std::make_pair(-a.first, -a.second), UpkeepNumber(f[3]));
                  },
                  context);
        CheckWalk(u"t_au", table,
                  [](const std::string& R) {
                      const auto f = UpkeepFields(R);
                      const auto u = UpkeepNumber(f[1]);
                      return std::make_pair(UpkeepNumber(f[2]), std::make_pair(-u.first, -u.second));
                  },
                  context);
    };
    for (int n = 0; n < 40; ++n) {
        // The unique column in every third statement, the primary key in
        // every eighth, alone or with up to two other columns.
        std::vector<int> columns{2, 3, 4, 5, 6};
        std::shuffle(columns.begin(), columns.end(), random);
        columns.resize(static_cast<std::size_t>(pick(3)));
        const int key = pick(24);
        if (key < 8) columns.insert(columns.begin() + pick(static_cast<int>(columns.size()) + 1), key < 3 ? 0 : 1);
        if (columns.empty()) columns.push_back(2 + pick(5));
        std::string sql = "UPDATE t SET ";
        for (std::size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + assignment(columns[i]);
        sql += where();
        run(sql, [&] { Exec(sql); });
    }
    // A kept UPDATE, run again with other parameters.
    TCVXQuery kept;
    kept.SetDatabaseName(Db->DatabaseName());
    kept.SetSQL(u"UPDATE t SET f = f + :p1, a = a + 1 WHERE a BETWEEN :p2 AND :p3");
    kept.Prepare();
    for (const auto& [addBy, lowest, highest] : {std::tuple{1, 0, 3}, std::tuple{5, 2, 6}, std::tuple{-2, -3, 9}}) {
        // Plain copies: a lambda may not capture structured bindings on every compiler.
        const int add = addBy, from = lowest, to = highest;
        const std::string sql = "UPDATE t SET f = f + " + std::to_string(add) + ", a = a + 1 WHERE a BETWEEN " +
                                std::to_string(from) + " AND " + std::to_string(to);
        run(sql, [&] {
            kept.ParamByName(u"p1").SetValue(data::TVariant(add));
            kept.ParamByName(u"p2").SetValue(data::TVariant(from));
            kept.ParamByName(u"p3").SetValue(data::TVariant(to));
            kept.ExecSQL();
        });
    }
    kept.UnPrepare();

    ExpectSqlitesTables(log);
    // The cases hold refusals and changes both.
    EXPECT_GT(log.Refused, 0);
    EXPECT_LT(log.Refused, static_cast<int>(log.Ours.size()) / 2);
}

// Which fields the indexes are made of is remembered between rows and
// statements while the table stays open: an index made, dropped, or dropped
// and made anew on another column (as many indexes as before) between two
// UPDATEs is followed by the next one, which moves the new index's entries
// and no longer looks for the dropped one's.
TEST_P(UpdateIndexUpkeep, AnIndexMadeOrDroppedBetweenUpdatesIsFollowedByTheNext) {
    const std::string schema = "CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER, f INTEGER, PRIMARY KEY (id))";
    Exec(schema);
    Exec("CREATE INDEX t_a ON t (a)");
    std::string fill = "INSERT INTO t VALUES ";
    for (int id = 1; id <= 60; ++id)
        fill += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id % 7) + ", " +
                std::to_string(id * 13 % 29) + ", " + std::to_string(id % 4) + ")";
    Exec(fill);
    TStatementLog log;
    log.Script = schema + ";\n" + fill + ";\n";
    log.Dump = "SELECT id, a, b, f FROM t";
    // Held open, so the table's index manager outlives the statements.
    TCVXTable held;
    OpenTable(held);

    struct TCase {
        const char* Ddl;  // run before the UPDATE, ours only ("" for none)
        const char* Update;
        std::vector<std::pair<const char16_t*, std::size_t>> Indexes;  // walked afterwards, by their column
    };
    const TCase cases[] = {
        {"", "UPDATE t SET f = f + 1 WHERE id <= 40", {{u"t_a", 1}}},
        {"CREATE INDEX t_b ON t (b)", "UPDATE t SET b = b + 100 WHERE id BETWEEN 10 AND 50",
         {{u"t_a", 1}, {u"t_b", 2}}},
        {"DROP INDEX t.t_a", "UPDATE t SET a = a + 3, f = f + 1 WHERE id > 20", {{u"t_b", 2}}},
        {"CREATE INDEX t_f ON t (f)", "UPDATE t SET f = f * 2 WHERE id > 30", {{u"t_b", 2}, {u"t_f", 3}}},
        {"DROP INDEX t.t_b", "UPDATE t SET b = 0 - b, f = f + 5 WHERE id < 45", {{u"t_f", 3}}},
    };
    for (const TCase& c : cases) {
        if (*c.Ddl) Exec(c.Ddl);
        std::string context;
        const std::vector<std::string> table = Step(log, c.Update, [&] { Exec(c.Update); }, context);
        context = std::string(*c.Ddl ? c.Ddl : "no change") + ", then " + context;
        for (const auto& [name, column] : c.Indexes) CheckWalk(name, table, UpkeepNumberAt(column), context);
    }
    held.Close();
    ExpectSqlitesTables(log);
}

// Generated INSERT ... SELECT, multi-row INSERT ... VALUES and UPDATE
// statements of many rows over a table with unique keys of each shape (one
// column, two columns with a descending one, a text column), about half of
// them refused partway by a key taken twice, with DELETEs between: sqlite3
// takes back every row a refused statement wrote, and so must we. A refused
// statement's outcome never depends on the order rows are written in: keys
// are set to constants, moved past every value, or copied with a suffix.
// After each statement the table agrees with sqlite3 and each index gives
// every row once, in key order.
TEST_P(UpdateIndexUpkeep, RefusedStatementsOfManyRowsLeaveTheTableAsItWas) {
    const std::string schema =
        "CREATE TABLE t (id INTEGER, u INTEGER, a INTEGER, b INTEGER, s VARCHAR(16), f INTEGER, PRIMARY KEY (id))";
    const std::vector<std::string> indexes = {"CREATE UNIQUE INDEX t_u ON t (u)",
                                              "CREATE UNIQUE INDEX t_ab ON t (a, b DESC)",
                                              "CREATE UNIQUE INDEX t_s ON t (s)", "CREATE INDEX t_f ON t (f)"};
    Exec(schema);
    TStatementLog log;
    log.Script = ".nullvalue NULL\n" + schema + ";\n";
    log.Dump = "SELECT id, u, a, b, s, f FROM t";
    for (const std::string& i : indexes) {
        Exec(i);
        log.Script += i + ";\n";
    }
    // Text keys in lower case only: their order and equality are the same
    // with and without case.
    std::string fill = "INSERT INTO t VALUES ";
    for (int id = 1; id <= 40; ++id)
        fill += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id * 7 % 101) + ", " +
                std::to_string(id % 5) + ", " + std::to_string(id) + ", 'k" + std::to_string(id) + "', " +
                std::to_string(id % 3) + ")";
    Exec(fill);
    log.Script += fill + ";\n";

    std::mt19937 random(20261215);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const auto number = [&](const std::string& Sql) {
        const std::vector<std::string> r = Rows(Sql);
        return r.size() == 1 && r[0] != "NULL" ? std::stoi(r[0]) : 0;
    };
    int from = 0;  // the start of the last range
    const auto range = [&](int Top) {
        from = 1 + pick(Top);
        return " WHERE id BETWEEN " + std::to_string(from) + " AND " + std::to_string(from + 2 + pick(12));
    };
    for (int n = 0; n < 36; ++n) {
        const int top = number("SELECT MAX(id) FROM t") + 1, upTop = number("SELECT MAX(u) FROM t") + 1;
        std::string sql;
        switch (pick(6)) {
            case 0:
            case 1: {
                // Copies of a range under new ids; their u, (a, b) or s may be taken.
                const std::string u = pick(3) ? "u + " + std::to_string(upTop) : "u + " + std::to_string(pick(5));
                const std::string b = pick(3) ? "b + " + std::to_string(top) : "b";
                const std::string s = pick(3) ? "s || 'c" + std::to_string(n) + "'" : "s || 'c'";
                const std::string where = range(top);
                sql = "INSERT INTO t SELECT id + " + std::to_string(top - from) + ", " + u + ", a, " + b + ", " + s +
                      ", f FROM t" + where;
                break;
            }
            case 2: {
                // Rows of their own; one may take a key an earlier row or the
                // table has.
                sql = "INSERT INTO t VALUES ";
                const int rows = 2 + pick(4), clash = pick(2) ? pick(rows) : -1;
                const int taken = number("SELECT MIN(u) FROM t");
                for (int r = 0; r < rows; ++r) {
                    const int id = top + r;
                    // The clash takes the key of the row before it, or one of the table's.
                    const int u = r != clash ? upTop + r : r > 0 && pick(2) ? upTop + r - 1 : taken;
                    sql += (r ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(u) + ", " +
                           std::to_string(pick(5)) + ", " + std::to_string(id) + ", 'v" + std::to_string(id) + "', " +
                           std::to_string(r) + ")";
                }
                break;
            }
            case 3:
            case 4: {
                static const char* const kSets[] = {"u = 7", "a = 1, b = 7", "s = 'same'", "a = 2"};
                const std::string set = pick(3) ? kSets[pick(4)] : "u = u + " + std::to_string(upTop);
                sql = "UPDATE t SET " + set + ", f = f + 10" + range(top);
                break;
            }
            default: sql = "DELETE FROM t WHERE f = " + std::to_string(pick(12)) + " AND id > 30"; break;
        }
        std::string context;
        const std::vector<std::string> table = Step(log, sql, [&] { Exec(sql); }, context);
        CheckWalk(u"t_u", table, UpkeepNumberAt(1), context);
        CheckWalk(u"t_f", table, UpkeepNumberAt(5), context);
        CheckWalk(u"t_s", table, [](const std::string& R) { return UpkeepText(UpkeepFields(R)[4]); }, context);
        CheckWalk(u"t_ab", table,
                  [](const std::string& R) {
                      const auto f = UpkeepFields(R);
                      const auto b = UpkeepNumber(f[3]);
                      return std::make_pair(UpkeepNumber(f[2]), std::make_pair(-b.first, -b.second));
                  },
                  context);
    }

    ExpectSqlitesTables(log);
    // The cases hold refusals and changes both.
    EXPECT_GT(log.Refused, 5);
    EXPECT_LT(log.Refused, static_cast<int>(log.Ours.size()) - 5);
}

// A file's UPDATE of many rows writes the table's counters once, at its
// end: the file holds what memory holds after a statement that went through,
// and what it held before after one that was refused halfway and taken back.
TEST_P(UpdateIndexUpkeep, AnUpdateLeavesTheCountersInTheFileAsInMemory) {
    if (GetParam() == TUpkeepStore::Memory) GTEST_SKIP() << "a MEMORY table keeps no counters file";
    Exec("CREATE TABLE t (id INTEGER, u INTEGER, f INTEGER, PRIMARY KEY (id))");
    Exec("CREATE UNIQUE INDEX t_u ON t (u)");
    std::string fill = "INSERT INTO t VALUES ";
    for (int id = 1; id <= 300; ++id)
        fill += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id) + ", 0)";
    Exec(fill);
    TCVXTable t;
    OpenTable(t);
    auto* cursor = dynamic_cast<TCVXLocalCursor*>(t.Handle());
    ASSERT_NE(cursor, nullptr);
    auto* disk = dynamic_cast<TCVXDiskTableData*>(cursor->TableData);
    ASSERT_NE(disk, nullptr);
    const std::int32_t session = cursor->Session ? cursor->Session->SessionID : -2;
    // The table's change counter and record count in memory, and as the file has them.
    const auto inMemory = [&] {
        return std::make_pair(disk->DiskRecordManager()->TableState, disk->DiskRecordManager()->RecordCount);
    };
    const auto inFile = [&] {
        disk->LoadMostUpdated(session);
        return inMemory();
    };
    const auto before = inFile();

    EXPECT_EQ(Exec("UPDATE t SET f = f + 1 WHERE id > 50"), 250);
    const auto updated = inMemory();
    EXPECT_GT(updated.first, before.first);
    EXPECT_EQ(inFile(), updated);

    // Row 150 would take row 1's u: refused after the rows before it were
    // changed, and all of them are taken back.
    EXPECT_ANY_THROW(Exec("UPDATE t SET u = CASE WHEN id = 150 THEN 1 ELSE u + 5000 END, f = 7 "
                          "WHERE id BETWEEN 100 AND 200"));
    EXPECT_EQ(inFile(), updated);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM t WHERE f = 7"), std::vector<std::string>{"0"});

    EXPECT_EQ(Exec("UPDATE t SET u = u + 1000, f = 2 WHERE id <= 100"), 100);
    Exec("INSERT INTO t VALUES (301, 301, 3)");
    const auto last = inMemory();
    EXPECT_EQ(last.second, 301);
    EXPECT_EQ(inFile(), last);
    t.Close();

    // And so does the file opened anew.
    Db->Close();
    Db->Open();
    OpenTable(t);
    cursor = dynamic_cast<TCVXLocalCursor*>(t.Handle());
    disk = cursor ? dynamic_cast<TCVXDiskTableData*>(cursor->TableData) : nullptr;
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(inFile(), last);
    EXPECT_EQ(Rows("SELECT COUNT(*), SUM(f) FROM t"), std::vector<std::string>{"301|403"});
    t.Close();
}

// A statement's rows are changed in one batch, and whether the table has
// BLOB fields is asked once per batch, not once per row: on a table without
// them the number of looks does not grow with the rows a statement changes.
// A table with a MEMO field keeps its MEMO values through an UPDATE of many
// rows and loses them with the DELETE, each statement's batch asking anew.
TEST_P(UpdateIndexUpkeep, AStatementAsksOnceWhetherTheTableHasBlobFields) {
    if (GetParam() == TUpkeepStore::Memory) GTEST_SKIP() << "a MEMORY table changes its rows without batches";
    Exec("CREATE TABLE t (id INTEGER, k INTEGER, f INTEGER, PRIMARY KEY (id))");
    Exec("CREATE INDEX t_k ON t (k)");
    Exec("CREATE TABLE m (id INTEGER, f INTEGER, note MEMO, PRIMARY KEY (id))");
    std::string fillT = "INSERT INTO t VALUES ", fillM = "INSERT INTO m VALUES ";
    for (int id = 1; id <= 300; ++id) {
        const std::string sep = id > 1 ? ", (" : "(", n = std::to_string(id);
        fillT += sep + n + ", " + std::to_string(id % 7) + ", 0)";
        fillM += sep + n + ", 0, 'note " + n + "')";
    }
    Exec(fillT);
    Exec(fillM);
    TCVXTable t;
    OpenTable(t);
    auto* cursor = dynamic_cast<TCVXLocalCursor*>(t.Handle());
    ASSERT_TRUE(cursor && cursor->TableData && cursor->TableData->FieldManager());
    const TCVXBaseFieldManager& fields = *cursor->TableData->FieldManager();
    // The looks a statement of Rows rows takes.
    const auto looks = [&](const std::string& Sql, std::int64_t Rows) {
        const std::int64_t before = fields.BlobPresenceChecks();
        EXPECT_EQ(Exec(Sql), Rows) << Sql;
        return fields.BlobPresenceChecks() - before;
    };
    struct TCase {
        const char* Few;
        std::int64_t FewRows;
        const char* Many;
        std::int64_t ManyRows;
    };
    const TCase cases[] = {
        {"UPDATE t SET f = f + 1 WHERE id <= 5", 5, "UPDATE t SET f = f + 1 WHERE id > 50", 250},  // no key moves
        {"UPDATE t SET k = k + 1 WHERE id <= 5", 5, "UPDATE t SET k = k + 1", 300},                // t_k moves
        {"DELETE FROM t WHERE id <= 5", 5, "DELETE FROM t WHERE id > 100", 200},
    };
    for (const TCase& c : cases) {
        const std::int64_t few = looks(c.Few, c.FewRows), many = looks(c.Many, c.ManyRows);
        // The plans of the two may differ by a look or two; a look per row would be hundreds.
        EXPECT_LT(many - few, 10) << c.Many << " looked " << many << " times, " << c.Few << " " << few;
    }
    EXPECT_EQ(Exec("UPDATE m SET f = f + 1 WHERE id <= 5"), 5);
    EXPECT_EQ(Exec("UPDATE m SET f = f + 1 WHERE id > 50"), 250);
    EXPECT_EQ(Rows("SELECT COUNT(*), SUM(f) FROM m"), std::vector<std::string>{"300|255"});
    EXPECT_EQ(Rows("SELECT note FROM m WHERE id IN (3, 77, 300) ORDER BY id"),
              (std::vector<std::string>{"note 3", "note 77", "note 300"}));
    EXPECT_EQ(Exec("DELETE FROM m WHERE id > 10"), 290);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM m"), std::vector<std::string>{"10"});
    EXPECT_EQ(Rows("SELECT note FROM m WHERE id = 10"), std::vector<std::string>{"note 10"});
    EXPECT_EQ(Rows("SELECT COUNT(*), SUM(k), SUM(f) FROM t"), std::vector<std::string>{"95|377|50"});
    CheckTrees("after the batches");
    t.Close();
}

// Rows deleted, updated and added one or a few at a time among long runs
// of equal keys (an ascending index whose runs, NULL's among them, span
// several leaves, and a descending one over two values), some inside an
// open transaction: the entries are placed and found among their runs by
// record id, and after every statement the table agrees with sqlite3 and
// both indexes are whole and in order. The placement reads the runs' leaves
// (a count of those reads shows the way was taken).
TEST_P(UpdateIndexUpkeep, ChangesAmongLongRunsOfEqualKeysKeepTheIndexes) {
    const std::string schema = "CREATE TABLE t (id INTEGER, k INTEGER, d INTEGER, f INTEGER, PRIMARY KEY (id))";
    Exec(schema);
    Exec("CREATE INDEX t_k ON t (k)");
    Exec("CREATE INDEX t_d ON t (d DESC)");
    std::string fill = "INSERT INTO t VALUES ";
    for (int id = 1; id <= 3000; ++id)
        fill += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " +
                (id % 7 == 0 ? std::string("NULL") : std::to_string(id % 3)) + ", " + std::to_string(id % 2) + ", " +
                std::to_string(id % 10) + ")";
    Exec(fill);
    TStatementLog log;
    log.Script = ".nullvalue NULL\n" + schema + ";\n" + fill + ";\n";
    log.Dump = "SELECT id, k, d, f FROM t";

    std::mt19937 random(4411);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    int nextId = 3001;
    const auto statement = [&]() -> std::string {
        const std::string id = std::to_string(1 + pick(3000));
        switch (pick(7)) {
            case 0: return "DELETE FROM t WHERE id = " + id;
            case 1: return "DELETE FROM t WHERE id BETWEEN " + id + " AND " + id + " + " + std::to_string(pick(4));
            case 2: return "UPDATE t SET k = " + std::to_string(pick(3)) + " WHERE id = " + id;
            case 3: return "UPDATE t SET k = NULL, d = 1 - d WHERE id = " + id;
            case 4: return "UPDATE t SET f = f + 1 WHERE id = " + id;
            case 5: return "DELETE FROM t WHERE k IS NULL AND id BETWEEN " + id + " AND " + id + " + 20";
            default: {
                const int at = nextId++;
                return "INSERT INTO t VALUES (" + std::to_string(at) + ", " + std::to_string(at % 3) + ", " +
                       std::to_string(at % 2) + ", 0)";
            }
        }
    };
    const std::uint64_t probesBefore = TCVXBTree::ChangeProbes;
    const auto run = [&](const std::string& Sql, const std::function<void()>& Ours) {
        std::string context;
        const std::vector<std::string> table = Step(log, Sql, Ours, context);
        CheckWalk(u"t_k", table, UpkeepNumberAt(1), context);
        CheckWalk(u"t_d", table,
                  [](const std::string& R) {
                      const auto d = UpkeepNumber(UpkeepFields(R)[2]);
                      return std::make_pair(-d.first, -d.second);
                  },
                  context);
    };
    for (int n = 0; n < 30; ++n) {
        const std::string sql = statement();
        run(sql, [&] { Exec(sql); });
    }
    // Several changes in one transaction, seen by the next statement.
    std::vector<std::string> batch;
    for (int n = 0; n < 12; ++n) batch.push_back(statement());
    std::string joined;
    for (const std::string& sql : batch) joined += (joined.empty() ? "" : ";\n") + sql;
    run(joined, [&] {
        Db->StartTransaction();
        for (const std::string& sql : batch) Exec(sql);
        Db->Commit();
    });
    for (int n = 0; n < 10; ++n) {
        const std::string sql = statement();
        run(sql, [&] { Exec(sql); });
    }
    EXPECT_GT(TCVXBTree::ChangeProbes, probesBefore);
    ExpectSqlitesTables(log);
    EXPECT_EQ(log.Refused, 0);
}

// Range updates that rewrite indexed texts take the old entries of rows
// read one after another from where the removal before took its entry (or
// from just before it, in a descending index), found by their record: the
// texts share a long beginning, so their keys are cut and a search compares
// through the records. Rows in no order of the index, runs of equal keys in
// a plain index, a refused duplicate part-way, and a row that leaves the
// statement's range by its own change each keep every index whole; after
// each statement the table agrees with sqlite3.
TEST_P(UpdateIndexUpkeep, RangeUpdatesTakeOldEntriesBesideTheLastRemoval) {
    const std::string schema =
        "CREATE TABLE t (id INTEGER, g INTEGER, f INTEGER, s VARCHAR(60), PRIMARY KEY (id))";
    Exec(schema);
    Exec("CREATE UNIQUE INDEX t_s ON t (s)");
    Exec("CREATE INDEX t_sd ON t (s DESC)");
    Exec("CREATE INDEX t_g ON t (g)");
    std::string fill = "INSERT INTO t VALUES ";
    for (int id = 1; id <= 2000; ++id) {
        char s[64];
        std::snprintf(s, sizeof s, "asharedbeginningofeverykey%05d", id);
        fill += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id / 300) + ", " +
                std::to_string(id % 10) + ", '" + s + "')";
    }
    Exec(fill);
    TStatementLog log;
    log.Script = ".nullvalue NULL\n" + schema + ";\nCREATE UNIQUE INDEX t_s ON t (s);\n" + fill + ";\n";
    log.Dump = "SELECT id, g, f, s FROM t";
    const auto text = [](const std::string& R) { return UpkeepText(UpkeepFields(R)[3]); };
    struct TCase {
        std::string Sql;
        bool Refused;
        bool Beside;  // the rows' old entries lie side by side in each text index
    };
    const TCase cases[] = {
        {"UPDATE t SET f = f + 1, s = 'r' || s WHERE id BETWEEN 100 AND 1500", false, true},
        {"UPDATE t SET s = 'x' || s WHERE f = 3", false, false},
        {"UPDATE t SET g = g + 1, s = s || 'e' WHERE g = 2", false, true},
        {"UPDATE t SET s = 'one' WHERE id BETWEEN 10 AND 20", true, true},
        {"UPDATE t SET s = CASE WHEN id = 1600 THEN 'asharedbeginningofeverykey01601' ELSE s || 'p' END "
         "WHERE id BETWEEN 1590 AND 1700",
         true, true},
        {"UPDATE t SET id = id + 5000, s = 'z' || s WHERE id BETWEEN 1700 AND 1800", false, true},
        // Rows found through the text index, leaving the range by their change or staying in it.
        {"UPDATE t SET s = s || 'q' WHERE s >= 'r' AND s < 's'", false, true},
        {"UPDATE t SET s = 'q' || s WHERE s >= 'r' AND s < 's'", false, true},
    };
    std::uint64_t beside = 0;
    for (const TCase& c : cases) {
        const std::uint64_t before = TCVXBTreeRecordIndex::RemovedBesideLast;
        std::string context;
        const std::vector<std::string> table = Step(log, c.Sql, [&] { Exec(c.Sql); }, context);
        EXPECT_EQ(context.find("(refused)") != std::string::npos, c.Refused) << context;
        CheckWalk(u"t_s", table, text, context);
        CheckWalk(u"t_sd", table,
                  [&](const std::string& R) {
                      auto k = text(R);
                      // Descending: every text before the ones it begins.
                      std::transform(k.second.begin(), k.second.end(), k.second.begin(),
                                     [](char ch) { return static_cast<char>(255 - static_cast<unsigned char>(ch)); });
                      return std::make_pair(-k.first, k.second + '\xff');
                  },
                  context);
        CheckWalk(u"t_g", table, UpkeepNumberAt(1), context);
        if (c.Beside && !c.Refused) beside += TCVXBTreeRecordIndex::RemovedBesideLast - before;
    }
    ExpectSqlitesTables(log);
    // Two text indexes over the 1,401 rows of the first statement alone (a
    // MEMORY table's indexes keep no leaf between changes).
    if (GetParam() != TUpkeepStore::Memory) EXPECT_GT(beside, 2000u);
}

// Range updates that give rows new unique keys in the order the rows are
// read: each row's key is checked (where it would go in, on the leaf the
// insert before it changed), then its old entry is taken off, then its new
// one goes in where the check found room, the old entry's removal from that
// leaf counted in, without the keys beside it being compared again. Unique
// keys of a text, a DOUBLE, two columns with a descending one, keys rising
// beside the old ones, at the leaf's end or falling against the rows' order,
// a change that keeps every key, a NULL key, and a duplicate part way (the
// statement refused whole): after each statement the table agrees with
// sqlite3, every index is whole and read in its order gives every row.
TEST_P(UpdateIndexUpkeep, UniqueKeysChangedInOrderGoInWhereTheirCheckFoundRoom) {
    const std::string schema = "CREATE TABLE t (id INTEGER, g INTEGER, d DOUBLE, s VARCHAR(40), PRIMARY KEY (id))";
    const std::string indexes =
        "CREATE UNIQUE INDEX t_s ON t (s);\nCREATE UNIQUE INDEX t_d ON t (d);\n"
        "CREATE UNIQUE INDEX t_gs ON t (g, s DESC);\n";
    Exec(schema);
    for (const std::string& sql : {std::string("CREATE UNIQUE INDEX t_s ON t (s)"),
                                   std::string("CREATE UNIQUE INDEX t_d ON t (d)"),
                                   std::string("CREATE UNIQUE INDEX t_gs ON t (g, s DESC)")})
        Exec(sql);
    std::string fill = "INSERT INTO t VALUES ";
    for (int id = 1; id <= 3000; ++id) {
        char s[48];
        std::snprintf(s, sizeof s, "key-%06d", id);
        fill += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id / 500) + ", " +
                std::to_string(3000 - id) + ".5, '" + s + "')";
    }
    Exec(fill);
    TStatementLog log;
    log.Script = ".nullvalue NULL\n" + schema + ";\n" + indexes + fill + ";\n";
    log.Dump = "SELECT id, g, d, s FROM t";
    const auto text = [](const std::string& R) { return UpkeepText(UpkeepFields(R)[3]); };
    struct TCase {
        std::string Sql;
        bool Refused;
        std::uint64_t Kept;  // at least this many new keys go in where their check found room
    };
    const TCase cases[] = {
        // Each new text just past its old one, on the same leaf.
        {"UPDATE t SET s = s || 'x' WHERE id BETWEEN 100 AND 1400", false, 1200},
        // New texts past every old one, at the tree's last leaf.
        {"UPDATE t SET s = 'r' || s WHERE id BETWEEN 1500 AND 2500", false, 900},
        // Doubles stored in the rows' reverse order: rows read by id take
        // their old entries going down the index.
        {"UPDATE t SET d = d + 0.25 WHERE id BETWEEN 200 AND 1800", false, 1400},
        // The two-column key with a descending text, and keys that stay.
        {"UPDATE t SET g = g + 10 WHERE id BETWEEN 2600 AND 2999", false, 350},
        {"UPDATE t SET s = s, d = d WHERE id BETWEEN 1 AND 3000", false, 0},
        {"UPDATE t SET s = NULL WHERE id = 50", false, 0},
        {"UPDATE t SET s = CASE WHEN s IS NULL THEN NULL ELSE s || 'y' END WHERE id BETWEEN 40 AND 60", false, 0},
        // A key taken twice part way: nothing stays changed.
        {"UPDATE t SET s = CASE WHEN id = 1300 THEN 'key-001350x' ELSE s || 'p' END WHERE id BETWEEN 1200 AND 1400",
         true, 0},
        {"UPDATE t SET d = CASE WHEN id = 700 THEN 2900.5 ELSE d - 0.125 END WHERE id BETWEEN 600 AND 900", true, 0},
        // Every key of the row moved at once, through the primary key too.
        {"UPDATE t SET id = id + 5000, s = s || 'm', d = d + 0.0625 WHERE id BETWEEN 2000 AND 2200", false, 200},
    };
    for (const TCase& c : cases) {
        const std::uint64_t before = TCVXBTreeRecordIndex::PlacesKeptThroughRemoval;
        std::string context;
        const std::vector<std::string> table = Step(log, c.Sql, [&] { Exec(c.Sql); }, context);
        EXPECT_EQ(context.find("(refused)") != std::string::npos, c.Refused) << context;
        CheckWalk(u"t_s", table, text, context);
        CheckWalk(u"t_d", table,
                  [](const std::string& R) {
                      const std::string v = UpkeepFields(R)[2];
                      return v == "NULL" ? std::pair<int, double>{0, 0} : std::pair<int, double>{1, std::stod(v)};
                  },
                  context);
        // (A MEMORY table's indexes keep no leaf between changes.)
        if (GetParam() != TUpkeepStore::Memory)
            EXPECT_GE(TCVXBTreeRecordIndex::PlacesKeptThroughRemoval - before, c.Kept) << context;
    }
    ExpectSqlitesTables(log);
}

// Range updates that move a plain index's keys by a little (the new entry
// lies on the leaf the old one is taken off, and goes in there without a
// descent once the record is stored) or by a lot (onto another leaf, by a
// descent), with NULL keys, keys swapped between rows, rows found through
// the very index their change moves (each changed once, also when the
// change takes it out of the statement's range), a column of a unique index
// changed beside them, and a duplicate of that unique key part way through
// (the statement refused whole: every entry already moved goes back). After
// each statement the table agrees with sqlite3, every index is whole and
// read in its order gives every row; on a file the same-leaf insert is
// taken by most rows of the small moves.
TEST_P(UpdateIndexUpkeep, KeysMovedALittleGoInOnTheLeafTheirOldEntryLeft) {
    const std::string schema = "CREATE TABLE t (id INTEGER, k INTEGER, u INTEGER, f INTEGER, PRIMARY KEY (id))";
    Exec(schema);
    Exec("CREATE INDEX t_k ON t (k)");
    Exec("CREATE UNIQUE INDEX t_u ON t (u)");
    std::string fill = "INSERT INTO t VALUES ";
    for (int id = 1; id <= 3000; ++id)
        fill += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " +
                (id % 97 == 0 ? std::string("NULL") : std::to_string(id * 37 % 300)) + ", " + std::to_string(id * 2) +
                ", " + std::to_string(id % 10) + ")";
    Exec(fill);
    TStatementLog log;
    log.Script = ".nullvalue NULL\n" + schema + ";\nCREATE UNIQUE INDEX t_u ON t (u);\n" + fill + ";\n";
    log.Dump = "SELECT id, k, u, f FROM t";
    struct TCase {
        std::string Sql;
        bool Refused;
        std::uint64_t OnSameLeaf;  // on a file, at least this many entries go in without a descent
    };
    const TCase cases[] = {
        {"UPDATE t SET k = k + 1 WHERE id BETWEEN 100 AND 1600", false, 1000},
        {"UPDATE t SET k = k - 2, f = f + 1 WHERE id BETWEEN 1200 AND 2900", false, 1000},
        // Onto other leaves, and to and from NULL.
        {"UPDATE t SET k = k + 150 WHERE id BETWEEN 1 AND 800", false, 0},
        {"UPDATE t SET k = NULL WHERE id BETWEEN 400 AND 450", false, 0},
        {"UPDATE t SET k = 3 WHERE k IS NULL", false, 0},
        // Keys swapped between rows, and a row's key set to what another's was.
        {"UPDATE t SET k = 299 - k WHERE id BETWEEN 900 AND 1300", false, 0},
        // Found through the index their change moves: each row once.
        {"UPDATE t SET k = k + 1 WHERE k BETWEEN 10 AND 40", false, 0},
        {"UPDATE t SET k = k + 200 WHERE k >= 50 AND k < 60", false, 0},
        // A unique key changed beside the plain one, then one taken twice part way.
        {"UPDATE t SET k = k + 1, u = u + 1000000 WHERE id BETWEEN 2000 AND 2500", false, 0},
        {"UPDATE t SET k = k + 1, u = CASE WHEN id = 1700 THEN 1000 ELSE u + 7000000 END "
         "WHERE id BETWEEN 1500 AND 1900",
         true, 0},
        {"UPDATE t SET k = k - 1 WHERE id BETWEEN 1500 AND 1900 AND f <> 3", false, 200},
    };
    for (const TCase& c : cases) {
        const std::uint64_t before = TCVXBTreeRecordIndex::MovedOnSameLeaf;
        std::string context;
        const std::vector<std::string> table = Step(log, c.Sql, [&] { Exec(c.Sql); }, context);
        EXPECT_EQ(context.find("(refused)") != std::string::npos, c.Refused) << context;
        CheckWalk(u"t_k", table, UpkeepNumberAt(1), context);
        CheckWalk(u"t_u", table, UpkeepNumberAt(2), context);
        // (A MEMORY table's indexes keep no leaf between changes.)
        if (GetParam() != TUpkeepStore::Memory)
            EXPECT_GE(TCVXBTreeRecordIndex::MovedOnSameLeaf - before, c.OnSameLeaf) << context;
    }
    ExpectSqlitesTables(log);
}

// Rows come and go as well as change: generated INSERTs (some of a unique
// key the table holds, refused whole), DELETEs of ranges and single rows
// and UPDATEs, over indexes with long text keys that spread over many
// leaves. After every statement each B-tree checks whole and reads in its
// order the rows sqlite3 has.
TEST_P(UpdateIndexUpkeep, GeneratedInsertsAndDeletesKeepEveryIndexWhole) {
    const std::string schema = "CREATE TABLE t (id INTEGER, u INTEGER, c INTEGER, s VARCHAR(40), "
                               "PRIMARY KEY (id))";
    Exec(schema);
    Exec("CREATE UNIQUE INDEX t_u ON t (u)");
    Exec("CREATE INDEX t_c ON t (c)");
    Exec("CREATE INDEX t_s ON t (s)");
    TStatementLog log;
    log.Script = ".nullvalue NULL\n" + schema + ";\nCREATE UNIQUE INDEX t_u ON t (u);\n";
    log.Dump = "SELECT id, u, c, s FROM t";
    std::mt19937 random(30419);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    int nextId = 1;
    // A text long enough that a leaf holds few, in no order of the ids.
    const auto text = [&](int V) {
        return "'row-" + std::string(24, static_cast<char>('a' + V % 26)) + "-" + std::to_string(V % 97) + "'";
    };
    // A run's unique keys lie above the single rows' (which a few dozen
    // values make collide now and then).
    const auto inserts = [&](int Count) {
        std::string sql = "INSERT INTO t VALUES ";
        for (int i = 0; i < Count; ++i) {
            const int id = nextId++;
            const int u = Count > 1 ? 1000 + id : pick(60);
            sql += (i ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(u) + ", " +
                   (pick(6) == 0 ? std::string("NULL") : std::to_string(pick(40))) + ", " + text(pick(1000)) + ")";
        }
        return sql;
    };
    const auto run = [&](const std::string& Sql) {
        std::string context;
        const std::vector<std::string> table = Step(log, Sql, [&] { Exec(Sql); }, context);
        CheckWalk(u"t_u", table, UpkeepNumberAt(1), context);
        CheckWalk(u"t_c", table, UpkeepNumberAt(2), context);
    };
    // Rows one at a time keep the unique check's descent busy (a refused
    // one is a key the table holds); a run of many makes the leaves split.
    for (int i = 0; i < 4; ++i) run(inserts(60));
    // A row of a unique key a run put in: refused (the key may be gone later on).
    const auto again = [&] {
        return "INSERT INTO t VALUES (" + std::to_string(nextId++) + ", " + std::to_string(1001 + pick(nextId - 1)) +
               ", 1, " + text(pick(1000)) + ")";
    };
    run(again());
    for (int n = 0; n < 30; ++n) {
        const int from = 1 + pick(nextId);
        switch (pick(7)) {
            case 0: run(inserts(60)); break;
            case 6: run(again()); break;
            case 1:
            case 2: run(inserts(1)); break;
            case 3:
                run("DELETE FROM t WHERE id BETWEEN " + std::to_string(from) + " AND " +
                    std::to_string(from + pick(30)));
                break;
            case 4: run("DELETE FROM t WHERE u = " + std::to_string(pick(60))); break;
            default:
                run("UPDATE t SET s = " + text(pick(1000)) + ", c = c + 1 WHERE id BETWEEN " + std::to_string(from) +
                    " AND " + std::to_string(from + pick(20)));
                break;
        }
    }
    ExpectSqlitesTables(log);
    // The case holds refusals, and leaves enough rows for many leaves.
    EXPECT_GT(log.Refused, 0);
    EXPECT_GT(std::stoi(Rows("SELECT COUNT(*) FROM t")[0]), 150);
}

INSTANTIATE_TEST_SUITE_P(Stores, UpdateIndexUpkeep,
                         ::testing::Values(TUpkeepStore::Memory, TUpkeepStore::Disk, TUpkeepStore::Encrypted),
                         [](const auto& Info) {
                             switch (Info.param) {
                                 case TUpkeepStore::Memory: return "Memory";
                                 case TUpkeepStore::Disk: return "Disk";
                                 default: return "Encrypted";
                             }
                         });

}  // namespace
}  // namespace dbengine
