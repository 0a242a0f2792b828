// Columns qualified by a table's name where one FROM lists the table twice:
// under its own name and again under an alias (FROM d JOIN d e). An entry
// with an alias is then known by that alias alone, and "d." names the entry
// listed as d. Checked against sqlite3 on a MEMORY database and a file, run
// once and prepared: inner, LEFT and comma joins, three tables, the columns
// in the select list, ON, WHERE (AND and OR), ORDER BY, GROUP BY, derived
// tables and subqueries. A table aliased once still answers to its own name
// (which sqlite3 refuses), and names two entries share stay ambiguous.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/dbengine/sql/SqlTestSupport.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

// d: ids 1..40 (unique index), k pointing at ids of d, some past them or
// NULL (indexed), v small; n: ids 1..24 and 2000..2003 (indexed), k
// pointing into d.
class QualifiedColumns : public TMemoryAndDisk {
protected:
    QualifiedColumns() : TMemoryAndDisk(u"qualified", "qualifiedcolumns") {
        Both("CREATE TABLE d (id INTEGER, k INTEGER, v INTEGER)");
        Both("CREATE UNIQUE INDEX d_id ON d (id)");
        Both("CREATE INDEX d_k ON d (k)");
        Both("CREATE TABLE n (id INTEGER, k INTEGER)");
        Both("CREATE INDEX n_id ON n (id)");
        std::string rows;
        for (int id = 1; id <= 40; ++id) {
            const std::string k = id % 9 == 0 ? "NULL" : std::to_string((id * 7) % 45);
            rows += (rows.empty() ? "(" : ", (") + std::to_string(id) + ", " + k + ", " + std::to_string(id % 5) + ")";
        }
        Both("INSERT INTO d VALUES " + rows);
        rows.clear();
        for (int id = 1; id <= 24; ++id) {
            const std::string k = id % 7 == 0 ? "NULL" : std::to_string((id * 5) % 43);
            rows += (rows.empty() ? "(" : ", (") + std::to_string(id) + ", " + k + ")";
        }
        for (int id = 2000; id <= 2003; ++id) rows += ", (" + std::to_string(id) + ", " + std::to_string(id - 1997) + ")";
        Both("INSERT INTO n VALUES " + rows);
        Commit();
    }

    // Sql's rows on Database, run once or prepared (its second run); sorted
    // unless it orders them.
    static std::vector<std::string> Rows(const std::string& Sql, const char16_t* Database, bool Prepared) {
        TCVXQuery q;
        sqltest::OpenSecondRun(q, Database, Sql, Prepared);
        std::vector<std::string> rows = sqltest::RowTexts(q);
        if (Sql.find("ORDER BY") == std::string::npos) std::sort(rows.begin(), rows.end());
        return rows;
    }
};

TEST_F(QualifiedColumns, ATableNameNamesTheEntryListedUnderItWhereTheTableIsAlsoAliased) {
    std::vector<TOracleQuery> queries = {
        // Inner, LEFT and comma joins of d with itself, either entry first;
        // the columns in the select list, ON and WHERE.
        {"SELECT d.id, e.k FROM d JOIN d e ON e.id = d.k", ""},
        {"SELECT d.id, d.k, e.id, e.k, e.v FROM d LEFT JOIN d e ON e.id = d.k", ""},
        {"SELECT d.id, e.id FROM d e JOIN d ON d.id = e.k", ""},
        {"SELECT e.id, d.v FROM d e LEFT JOIN d ON d.id = e.k AND d.v > 1", ""},
        {"SELECT d.id, e.k FROM d, d e WHERE e.id = d.k", ""},
        {"SELECT d.id, e.id FROM d e, d WHERE d.k = e.id AND d.v = 2", ""},
        {"SELECT d.id, e.id FROM d JOIN d e ON e.id = d.k WHERE d.k < 20 AND e.v <> d.v", ""},
        {"SELECT d.id, e.id FROM d JOIN d e ON e.id = d.k WHERE d.v = 3 OR e.v = 4", ""},
        {"SELECT d.id, e.id FROM d LEFT JOIN d e ON e.id = d.k WHERE e.id IS NULL OR d.k = 3", ""},
        {"SELECT d.id, e.k FROM d, d e WHERE d.id = e.k AND (d.k = 3 OR e.id IN (7, 8))", ""},
        {"SELECT d.id, e.id FROM d JOIN d e ON e.k = d.k AND e.id <> d.id", ""},
        {"SELECT d.k + e.k, d.id FROM d JOIN d e ON e.id = d.id + 1", ""},
        {"SELECT d.id, e.id FROM d JOIN d e ON e.id = d.k WHERE d.id = 4", ""},
        {"SELECT d.id, e.id FROM d, d e WHERE e.id = d.k AND e.id BETWEEN 10 AND 14", ""},
        {"SELECT * FROM d JOIN d e ON e.id = d.k WHERE d.id < 10", ""},
        {"SELECT e.*, d.id FROM d JOIN d e ON e.id = d.k WHERE d.id > 30", ""},
        // ORDER BY, TOP, GROUP BY and DISTINCT over either entry.
        {"SELECT d.id, e.id FROM d JOIN d e ON e.id = d.k ORDER BY d.id", ""},
        {"SELECT d.id, e.v FROM d LEFT JOIN d e ON e.id = d.k WHERE e.v IS NOT NULL ORDER BY e.v DESC, d.id", ""},
        {"SELECT TOP 5 d.id, e.id FROM d JOIN d e ON e.id = d.k ORDER BY d.k DESC, d.id",
         "SELECT d.id, e.id FROM d JOIN d e ON e.id = d.k ORDER BY d.k DESC, d.id LIMIT 5"},
        {"SELECT d.v, COUNT(*), MAX(e.id) FROM d JOIN d e ON e.id = d.k GROUP BY d.v", ""},
        {"SELECT e.v, COUNT(d.id), SUM(d.v) FROM d LEFT JOIN d e ON e.id = d.k GROUP BY e.v", ""},
        {"SELECT d.v, COUNT(*) FROM d, d e WHERE e.k = d.id GROUP BY d.v HAVING COUNT(*) > 1", ""},
        {"SELECT DISTINCT d.v, e.v FROM d JOIN d e ON e.id = d.k", ""},
        // Three tables, d under its name and an alias.
        {"SELECT d.id, n.id, e.id FROM d JOIN n ON n.id = d.id LEFT JOIN d e ON e.id = n.k WHERE d.k = 3", ""},
        {"SELECT d.id, n.id, e.id FROM d JOIN n ON n.id = d.id LEFT JOIN d e ON e.id = n.k WHERE d.k > 20", ""},
        {"SELECT d.id, n.id, e.id FROM d JOIN n ON n.id = d.id JOIN d e ON e.id = n.k WHERE e.v = 1 OR d.v = 1", ""},
        {"SELECT d.id, n.id, e.id FROM d, n, d e WHERE n.id = d.id AND e.id = n.k AND "
         "(d.k = 3 OR e.id IN (7, 8) OR n.id BETWEEN 2000 AND 2003)",
         ""},
        {"SELECT d.id, n.id, e.id FROM d, n, d e WHERE n.k = e.id AND d.id = e.k AND d.v = 0", ""},
        {"SELECT d.id, n.id, e.id FROM n JOIN d e ON e.id = n.k JOIN d ON d.id = e.k ORDER BY n.id, d.id", ""},
        {"SELECT e.id, n.id, d.id FROM d e LEFT JOIN n ON n.k = e.id LEFT JOIN d ON d.id = n.id", ""},
        // Two aliases of d, beside d itself and alone.
        {"SELECT d.id, e.id, f.id FROM d JOIN d e ON e.id = d.k JOIN d f ON f.id = e.k", ""},
        {"SELECT d.id, e.id, f.id FROM d e, d f, d WHERE f.id = e.k AND d.id = f.k AND d.v < 3", ""},
        {"SELECT e.id, f.id FROM d e JOIN d f ON f.id = e.k WHERE e.v = f.v OR e.id = 5", ""},
        // Derived tables listing d twice, or joined to d.
        {"SELECT x.a, x.b FROM (SELECT d.id AS a, e.id AS b FROM d JOIN d e ON e.id = d.k) x WHERE x.a < 20", ""},
        {"SELECT d.id, x.id FROM d JOIN (SELECT d.id, d.k FROM d JOIN d e ON e.id = d.k WHERE e.v > 1) x "
         "ON x.id = d.k",
         ""},
        {"SELECT d.id, x.id FROM d LEFT JOIN (SELECT e.id, e.k FROM d e WHERE e.v = 1) x ON x.k = d.id", ""},
        // Subqueries: one listing d twice, and queries listing d twice whose
        // subqueries read either entry.
        {"SELECT n.id FROM n WHERE n.k IN (SELECT e.id FROM d JOIN d e ON e.id = d.k WHERE d.v = 1)", ""},
        {"SELECT n.id FROM n WHERE EXISTS (SELECT 1 FROM d JOIN d e ON e.id = d.k WHERE d.id = n.k AND e.v > 1)", ""},
        {"SELECT d.id, e.id FROM d JOIN d e ON e.id = d.k WHERE EXISTS (SELECT 1 FROM n WHERE n.k = d.id)", ""},
        {"SELECT d.id, (SELECT COUNT(*) FROM n WHERE n.id = d.id OR n.k = e.id) FROM d JOIN d e ON e.id = d.k", ""},
        {"SELECT d.id, e.id FROM d JOIN d e ON e.id = d.k WHERE d.v = (SELECT MAX(x.v) FROM d x WHERE x.k = e.k)", ""},
        {"SELECT d.id FROM d JOIN d e ON e.id = d.k WHERE e.id IN (SELECT n.k FROM n WHERE n.id < d.id)", ""},
        {"SELECT e.id FROM d e WHERE EXISTS (SELECT 1 FROM d WHERE d.k = e.id AND d.v = e.v)", ""},
    };
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, u"qualified", [](const TOracleQuery& Q) {
        return Q.Ours.find("ORDER BY") == std::string::npos;
    });
    for (const TOracleQuery& q : queries) {
        SCOPED_TRACE(q.Ours);
        for (const char16_t* database : {u"MEMORY", u"qualified"}) {
            std::vector<std::string> once, prepared;
            EXPECT_NO_THROW(once = Rows(q.Ours, database, false));
            EXPECT_NO_THROW(prepared = Rows(q.Ours, database, true));
            EXPECT_EQ(prepared, once) << rtl::U8(database);
        }
    }
}

// The dialect's own leniency, which sqlite3 refuses: a table listed once
// under an alias answers to its own name too, also from a subquery and
// inside a derived table. Each gives the rows of the same query qualified
// by the alias.
TEST_F(QualifiedColumns, ATableAliasedOnceStillAnswersToItsOwnName) {
    const struct {
        const char* ByName;
        const char* ByAlias;
    } cases[] = {
        {"SELECT d.k, e.v FROM d e WHERE d.id < 6", "SELECT e.k, e.v FROM d e WHERE e.id < 6"},
        {"SELECT d.k, n.id FROM d e JOIN n ON n.id = d.id WHERE d.v = 2",
         "SELECT e.k, n.id FROM d e JOIN n ON n.id = e.id WHERE e.v = 2"},
        {"SELECT d.id, n.id FROM d e LEFT JOIN n ON n.k = d.id ORDER BY d.id, n.id",
         "SELECT e.id, n.id FROM d e LEFT JOIN n ON n.k = e.id ORDER BY e.id, n.id"},
        {"SELECT e.id FROM d e WHERE EXISTS (SELECT 1 FROM n WHERE n.id = d.k)",
         "SELECT e.id FROM d e WHERE EXISTS (SELECT 1 FROM n WHERE n.id = e.k)"},
        {"SELECT x.id FROM (SELECT d.id FROM d e WHERE d.v = 1) x", "SELECT x.id FROM (SELECT e.id FROM d e WHERE e.v = 1) x"},
        // Two aliases and no entry listed as d: a column only one entry has
        // is found whatever the qualifier.
        {"SELECT e.id, f.id FROM d e JOIN d f ON f.id = e.k WHERE d.id = 4",
         "SELECT e.id, f.id FROM d e JOIN d f ON f.id = e.k WHERE e.id = 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ByName);
        for (const char16_t* database : {u"MEMORY", u"qualified"}) {
            std::vector<std::string> byName, byAlias;
            EXPECT_NO_THROW(byName = Rows(c.ByName, database, false));
            EXPECT_NO_THROW(byAlias = Rows(c.ByAlias, database, false));
            EXPECT_FALSE(byAlias.empty());
            EXPECT_EQ(byName, byAlias) << rtl::U8(database);
        }
    }
}

// Where two entries answer to one name, a join on it cannot tell which is
// meant: two entries listed under one name, a name both have unqualified,
// and a table's own name where two aliases of it are listed and no entry
// under the name.
TEST_F(QualifiedColumns, ANameTwoEntriesAnswerToStaysAmbiguous) {
    const char* const cases[] = {
        "SELECT d.id FROM d JOIN d ON d.id = d.k",
        "SELECT d.id FROM d, d WHERE d.id = d.k",
        "SELECT e.id FROM d e JOIN n e ON e.id = e.k",
        "SELECT e.id FROM d e, n e, d WHERE e.id = d.k",
        "SELECT d.id FROM d, d e WHERE k = e.id",
        "SELECT d.id FROM d JOIN d e ON k = e.id",
        "SELECT d.id FROM d LEFT JOIN d e ON e.id = k",
        "SELECT e.id FROM d e JOIN d f ON d.id = f.k",
        "SELECT e.id FROM d e, d f WHERE f.k = d.id",
    };
    for (const char* sql : cases) {
        SCOPED_TRACE(sql);
        for (const char16_t* database : {u"MEMORY", u"qualified"}) {
            const std::string message = sqltest::ErrorOf([&] { Rows(sql, database, false); });
            EXPECT_NE(message.find("Ambiguous field reference"), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace dbengine
