#pragma once
// sqlite3 as the oracle of the differential tests: the SQL engine installed
// with a MEMORY database, a statement or a query run here (rows as
// "v1|v2|...", NULL for NULL), and the sqlite3 command-line tool's answers to
// a script whose queries each follow a "SELECT '#';" line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/sql/CVXSQLProcessor.h"
#include "dbengine/sql/CVXSelect.h"
#include "tests/common/Command.h"
#include "tests/common/TempDir.h"

namespace dbengine::sqliteoracle {

// A whole number from the environment (SQL_RANDOM_SEED, SQL_RANDOM_COUNT:
// the generated tests' seed and size), Default where it is not set.
inline unsigned EnvNumber(const char* Name, unsigned Default) {
    const char* v = std::getenv(Name);
    return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : Default;
}

// The SQL engine installed and a MEMORY database open while it lives.
struct TMemoryEngine {
    TCVXComponentsScope Scope;
    TCVXDatabase Db;
    TMemoryEngine() {
        InstallBTreeIndexFactory();
        InstallSQLEngine();
        InstallSQLStatementEngine();
        InstallSelectStatements();
        Db.SetDatabaseName(u"MEMORY");
        Db.Temporary = true;
        Db.Open();
    }
};

inline std::vector<std::string> Lines(const std::string& Out) {
    std::vector<std::string> lines;
    std::size_t p = 0;
    while (p < Out.size()) {
        std::size_t e = Out.find('\n', p);
        if (e == std::string::npos) e = Out.size();
        lines.push_back(Out.substr(p, e - p));
        p = e + 1;
    }
    return lines;
}

// Runs the statements of Sql on MEMORY (or another open database); the rows
// the last one changed.
inline std::int64_t Exec(const std::string& Sql, const char16_t* DatabaseName = u"MEMORY") {
    TCVXQuery q;
    q.SetDatabaseName(DatabaseName);
    q.SetSQL(rtl::Utf8ToUtf16(Sql));
    q.ExecSQL();
    return q.RowsAffected();
}

// Tables and rows given to both engines: each statement runs on MEMORY and
// joins the script sqlite3 is given ahead of the queries.
struct TSharedSetup {
    std::string Script = ".nullvalue NULL\n";
    void operator()(const std::string& Sql) {
        Exec(Sql);
        Script += Sql + ";\n";
    }
};

// The rows of an open query from its first, in the order it gives them.
inline std::vector<std::string> RowsOf(TCVXQuery& q) {
    std::vector<std::string> rows;
    for (q.First(); !q.Eof(); q.Next()) {
        std::string row;
        for (int f = 0; f < q.FieldCount(); ++f)
            row += (f ? "|" : "") + (q.Fields()[f].IsNull() ? std::string("NULL") : rtl::U8(q.Fields()[f].AsString()));
        rows.push_back(row);
    }
    return rows;
}

// The rows of a query on MEMORY (or another open database) in the order it
// gives them; raises what the query raises.
inline std::vector<std::string> OurRows(const std::string& Sql, const char16_t* DatabaseName = u"MEMORY") {
    TCVXQuery q;
    q.SetDatabaseName(DatabaseName);
    q.SetSQL(rtl::Utf8ToUtf16(Sql));
    q.Open();
    return RowsOf(q);
}

// The rows of the prepared query Q run with its parameters set to Values (in
// the order of Names), sorted, checked against the rows of Scan: the same
// query written so that no index serves its condition, on DatabaseName.
inline std::vector<std::string> PreparedRowsAsScan(TCVXQuery& Q, std::initializer_list<const char16_t*> Names,
                                                   const std::vector<int>& Values, const std::string& Scan,
                                                   const char16_t* DatabaseName) {
    std::size_t k = 0;
    for (const char16_t* name : Names) Q.ParamByName(name).SetValue(data::TVariant(Values.at(k++)));
    Q.Open();
    std::vector<std::string> rows = RowsOf(Q);
    Q.Close();
    std::vector<std::string> scanned = OurRows(Scan, DatabaseName);
    std::sort(rows.begin(), rows.end());
    std::sort(scanned.begin(), scanned.end());
    EXPECT_EQ(rows, scanned) << Scan;
    return rows;
}

// sqlite3's answers to Script (".nullvalue NULL" is the caller's): the lines
// after each "#" line, one list per query. A failing tool or any message on
// its standard error fails the calling test.
inline void SqliteAnswers(const std::string& Script, std::vector<std::vector<std::string>>& Answers) {
    const vktest::TCommandResult r = vktest::RunCommand({"sqlite3", "-batch", ":memory:"}, Script);
    ASSERT_TRUE(r.Ok()) << r.Err;
    ASSERT_TRUE(r.Err.empty()) << r.Err;
    for (const std::string& line : Lines(r.Out)) {
        if (line == "#")
            Answers.emplace_back();
        else if (!Answers.empty())
            Answers.back().push_back(line);
    }
}

// sqlite3 writes a whole number held as a double with ".0"; this engine
// without: Row ("v1|v2|...") as this engine writes it.
inline std::string AsWeWriteNumbers(const std::string& Row) {
    std::string out;
    for (std::size_t at = 0; at <= Row.size();) {
        std::size_t end = Row.find('|', at);
        if (end == std::string::npos) end = Row.size();
        std::string field = Row.substr(at, end - at);
        const std::size_t digits = field.find_first_not_of("-0123456789");
        if (digits != std::string::npos && digits > 0 && field.compare(digits, std::string::npos, ".0") == 0)
            field.resize(digits);
        out += (at ? "|" : "") + field;
        at = end + 1;
    }
    return out;
}

// A query on MEMORY and its spelling for sqlite3 (empty: the same text).
struct TOracleQuery {
    std::string Ours, Theirs;
};

enum class TOracleOrder { Sorted, AsGiven, SortedUnlessOrderBy };

// sqlite3's rows for each query (its spelling for sqlite3) after Script.
inline std::vector<std::vector<std::string>> SqliteRowsFor(std::string Script, const std::vector<TOracleQuery>& Queries) {
    for (const TOracleQuery& q : Queries) Script += "SELECT '#';\n" + (q.Theirs.empty() ? q.Ours : q.Theirs) + ";\n";
    std::vector<std::vector<std::string>> theirs;
    SqliteAnswers(Script, theirs);
    return theirs;
}

// Each query's rows on MEMORY against sqlite3's rows for it after Script,
// compared in the order given or as sorted lists; sqlite3's rows as it gave
// them (empty where the tool failed, which fails the calling test).
inline std::vector<std::vector<std::string>> ExpectSqlitesRows(std::string Script, const std::vector<TOracleQuery>& Queries,
                                                               TOracleOrder Order) {
    std::vector<std::vector<std::string>> theirs = SqliteRowsFor(std::move(Script), Queries);
    if (::testing::Test::HasFatalFailure()) return {};
    EXPECT_EQ(theirs.size(), Queries.size());
    if (theirs.size() != Queries.size()) return {};
    for (std::size_t k = 0; k < Queries.size(); ++k) {
        const std::string& sql = Queries[k].Ours;
        std::vector<std::string> ours, expected = theirs[k];
        EXPECT_NO_THROW(ours = OurRows(sql)) << sql;
        if (Order == TOracleOrder::Sorted ||
            (Order == TOracleOrder::SortedUnlessOrderBy && sql.find("ORDER BY") == std::string::npos)) {
            std::sort(ours.begin(), ours.end());
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(ours, expected) << sql;
    }
    return theirs;
}

// sqlite3's answers to Script (see SqliteAnswers), whole numbers as this
// engine writes them and each answer sorted, against Ours (each sorted by
// the caller); a failure names the answer as What and its number.
inline void ExpectSortedSqliteAnswers(const std::string& Script, const std::vector<std::vector<std::string>>& Ours,
                                      const char* What) {
    std::vector<std::vector<std::string>> theirs;
    SqliteAnswers(Script, theirs);
    ASSERT_EQ(theirs.size(), Ours.size());
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        for (std::string& row : theirs[i]) row = AsWeWriteNumbers(row);
        std::sort(theirs[i].begin(), theirs[i].end());
        EXPECT_EQ(Ours[i], theirs[i]) << What << " " << i;
    }
}

// Each query on MEMORY and on the open database Disk against sqlite3's rows
// after Script (whole numbers as this engine writes them): the disk's rows
// are MEMORY's and sqlite3's in the same order, or the same rows in any
// order where Sorted(query) says (the two stores may then meet them in
// another order).
template <class TSorted>
inline void ExpectSqlitesRowsOnBoth(std::string Script, const std::vector<TOracleQuery>& Queries,
                                    const char16_t* Disk, const TSorted& Sorted) {
    std::vector<std::vector<std::string>> theirs = SqliteRowsFor(std::move(Script), Queries);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_EQ(theirs.size(), Queries.size());
    for (std::size_t k = 0; k < Queries.size(); ++k) {
        const std::string& sql = Queries[k].Ours;
        std::vector<std::string> disk, memory;
        EXPECT_NO_THROW(disk = OurRows(sql, Disk)) << sql;
        EXPECT_NO_THROW(memory = OurRows(sql)) << sql;
        for (std::string& row : theirs[k]) row = AsWeWriteNumbers(row);
        if (Sorted(Queries[k])) {
            std::sort(disk.begin(), disk.end());
            std::sort(memory.begin(), memory.end());
            std::sort(theirs[k].begin(), theirs[k].end());
        }
        EXPECT_EQ(disk, memory) << sql;
        EXPECT_EQ(disk, theirs[k]) << sql;
    }
}

// A MEMORY database and a disk file named Name (in a temporary folder)
// given the same statements, with sqlite3's script of them (FShared).
class TMemoryAndDisk : public ::testing::Test {
protected:
    TMemoryAndDisk(const char16_t* Name, const char* Folder) : FName(Name), FDir(Folder) {
        FDisk.SetDatabaseName(Name);
        FDisk.SetDatabaseFileName((FDir.Path() / "tables.cvx").u16string());
        FDisk.CreateDatabase();
        FDisk.Open();
    }
    // Runs Sql on MEMORY and on the disk file (an INSERT there within one
    // transaction, which Commit ends), and gives it to sqlite3.
    void Both(const std::string& Sql) {
        FShared(Sql);
        if (Sql.rfind("INSERT", 0) == 0 && !FDisk.InTransaction()) FDisk.StartTransaction();
        Exec(Sql, FName);
    }
    void Commit() {
        if (FDisk.InTransaction()) FDisk.Commit(true);
    }

    const char16_t* FName;
    TMemoryEngine FEngine;
    vktest::TTempDir FDir;
    TCVXDatabase FDisk;
    TSharedSetup FShared;
};

inline std::vector<std::vector<std::string>> ExpectSqlitesRows(const std::string& Script, const std::vector<std::string>& Queries,
                                                               TOracleOrder Order) {
    std::vector<TOracleQuery> queries;
    for (const std::string& q : Queries) queries.push_back({q, ""});
    return ExpectSqlitesRows(Script, queries, Order);
}

// A statement prepared once on MEMORY, run again and again with whole-number
// parameters and changes between the runs; afterwards every run's rows
// against sqlite3's for the same script (Script first, then each change and
// each run's text with its values written in).
class TKeptRunsAgainstSqlite {
public:
    TKeptRunsAgainstSqlite(std::string Script, const std::string& Sql) : FScript(std::move(Script)) {
        FQuery.SetDatabaseName(u"MEMORY");
        FQuery.SetSQL(rtl::Utf8ToUtf16(Sql));
        FQuery.Prepare();
    }
    // Runs with Values bound by name; Theirs: the text sqlite3 runs.
    void Run(std::initializer_list<std::pair<const char16_t*, int>> Values, const std::string& Theirs) {
        for (const auto& [name, value] : Values) FQuery.ParamByName(name).SetValue(data::TVariant(value));
        FQuery.Open();
        FOurs.push_back(RowsOf(FQuery));
        FQuery.Close();
        FScript += "SELECT '#';\n" + Theirs + ";\n";
    }
    void Change(const std::string& Sql) {
        Exec(Sql);
        FScript += Sql + ";\n";
    }
    // Each run's rows, sorted, against sqlite3's; ours, sorted.
    std::vector<std::vector<std::string>> ExpectSqlitesRows() {
        std::vector<std::vector<std::string>> theirs;
        SqliteAnswers(FScript, theirs);
        EXPECT_EQ(theirs.size(), FOurs.size());
        for (std::size_t k = 0; k < FOurs.size() && k < theirs.size(); ++k) {
            std::sort(FOurs[k].begin(), FOurs[k].end());
            std::sort(theirs[k].begin(), theirs[k].end());
            EXPECT_EQ(FOurs[k], theirs[k]) << "run " << k;
        }
        return FOurs;
    }

private:
    std::string FScript;
    TCVXQuery FQuery;
    std::vector<std::vector<std::string>> FOurs;
};

}  // namespace dbengine::sqliteoracle
