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
#include "tests/dbengine/sql/SqlTestSupport.h"

namespace dbengine {
namespace {

// Two small tables on which joins and groupings give clearly different answers: u holds id 1
// twice, ids 2 and 4 of t have no partner in u, and id 5 of u has none in t. The expected rows of
// the tests below are worked out from these values, so a changed or added row means working them
// out again.
class SelectTest : public sqltest::TMemorySqlTest {
protected:
    void SetUp() override {
        TMemorySqlTest::SetUp();
        Exec(u"CREATE TABLE t (id INTEGER, a INTEGER, b VARCHAR(10))");
        // The value 10 in a and 'x' in b occur twice, and both columns hold one NULL; the
        // DISTINCT, GROUP BY and ORDER BY expectations depend on that.
        Exec(u"INSERT INTO t VALUES (1, 10, 'x'), (2, 20, 'y'), (3, 10, NULL), (4, NULL, 'x')");
        Exec(u"CREATE TABLE u (id INTEGER, c INTEGER)");
        Exec(u"INSERT INTO u VALUES (1, 100), (1, 101), (3, 300), (5, 500)");
    }
};

using V = std::vector<std::string>;

// Where Rows gets no second argument the expected rows are written in text order. Passing true
// keeps the order in which the query returned them, which is what an ORDER BY check needs.
TEST_F(SelectTest, SingleTableShapes) {
    EXPECT_EQ(Rows(u"SELECT * FROM t"), (V{"1|10|x", "2|20|y", "3|10|NULL", "4|NULL|x"}));
    EXPECT_EQ(Rows(u"SELECT id FROM t WHERE a = 10"), (V{"1", "3"}));
    EXPECT_EQ(Rows(u"SELECT id, a + 1 AS n FROM t WHERE id < 3"), (V{"1|11", "2|21"}));
    EXPECT_EQ(Rows(u"SELECT DISTINCT a FROM t"), (V{"10", "20", "NULL"}));
    EXPECT_EQ(Rows(u"SELECT id FROM t ORDER BY id DESC", true), (V{"4", "3", "2", "1"}));
}


// The expected rows can be worked out by pairing the four rows of t with the four of u by hand.
// FULL JOIN, for example, gives id 1 twice and id 3 once, then 2 and 4 with NULL on the right and
// 5 with NULL on the left. In TOP 2, 2 the first number is the count and the second the 1-based
// starting row, so ids 1 to 4 give 2 and 3.
TEST_F(SelectTest, QueryShapesGiveTheRowsOfANestedLoopReading) {
    const struct {
        const char16_t* Sql;
        // Written in text order, so "13" stands before "22" although the row with id 2 gives 22
        // and the later row with id 3 gives 13.
        V Expected;
    } cases[] = {
        // joins
        {u"SELECT t.id, c FROM t, u WHERE t.id = u.id", {"1|100", "1|101", "3|300"}},
        {u"SELECT t.id, c FROM t INNER JOIN u ON t.id = u.id", {"1|100", "1|101", "3|300"}},
        {u"SELECT t.id, c FROM t JOIN u ON t.id = u.id AND c > 100", {"1|101", "3|300"}},
        {u"SELECT t.id, c FROM t LEFT OUTER JOIN u ON t.id = u.id", {"1|100", "1|101", "2|NULL", "3|300", "4|NULL"}},
        {u"SELECT t.id, u.id FROM t RIGHT JOIN u ON t.id = u.id", {"1|1", "1|1", "3|3", "NULL|5"}},
        {u"SELECT t.id, u.id FROM t FULL JOIN u ON t.id = u.id",
         {"1|1", "1|1", "2|NULL", "3|3", "4|NULL", "NULL|5"}},
        {u"SELECT COUNT(*) FROM t CROSS JOIN u", {"16"}},
        {u"SELECT u.*, t.b FROM t JOIN u ON t.id = u.id WHERE u.c > 100", {"1|101|x", "3|300|NULL"}},
        {u"SELECT t.id, w.c FROM t JOIN u v ON t.id = v.id JOIN u w ON v.c = w.c", {"1|100", "1|101", "3|300"}},
        {u"SELECT COUNT(*) FROM t, u", {"16"}},
        {u"SELECT t.id, c FROM t JOIN u USING (id)", {"1|100", "1|101", "3|300"}},
        {u"SELECT t.id, c FROM t NATURAL JOIN u", {"1|100", "1|101", "3|300"}},
        {u"SELECT x.id, y.c FROM t x JOIN u y ON x.id = y.id WHERE y.c < 300", {"1|100", "1|101"}},
        // grouping
        {u"SELECT a, COUNT(*) FROM t GROUP BY a", {"10|2", "20|1", "NULL|1"}},
        {u"SELECT a AS k, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 1", {"10|2"}},
        {u"SELECT COUNT(*), SUM(a), MIN(b), MAX(id) FROM t", {"4|40|x|4"}},
        {u"SELECT COUNT(*) FROM t WHERE id > 10", {"0"}},
        {u"SELECT id, COUNT(c) FROM u GROUP BY id", {"1|2", "3|1", "5|1"}},
        // TOP and DISTINCT
        {u"SELECT TOP 2 id FROM t ORDER BY id", {"1", "2"}},
        {u"SELECT TOP 2, 2 id FROM t ORDER BY id", {"2", "3"}},
        {u"SELECT DISTINCT b FROM t WHERE b IS NOT NULL", {"x", "y"}},
        // set operations
        {u"SELECT id FROM t UNION SELECT id FROM u", {"1", "2", "3", "4", "5"}},
        {u"SELECT id FROM t UNION ALL SELECT id FROM u", {"1", "1", "1", "2", "3", "3", "4", "5"}},
        {u"SELECT id FROM u INTERSECT SELECT id FROM t", {"1", "3"}},
        // ALL keeps every left row that has (INTERSECT) or has no (EXCEPT) partner on the right
        {u"SELECT id FROM u INTERSECT ALL SELECT id FROM t", {"1", "1", "3"}},
        {u"SELECT id FROM t EXCEPT SELECT id FROM u", {"2", "4"}},
        {u"SELECT id FROM t MINUS SELECT id FROM u", {"2", "4"}},
        {u"SELECT id FROM u EXCEPT ALL SELECT id FROM t", {"5"}},
        // INTERSECT binds tighter than UNION
        {u"SELECT id FROM t WHERE id = 2 UNION SELECT id FROM t INTERSECT SELECT id FROM u", {"1", "2", "3"}},
        {u"(SELECT id FROM t WHERE id = 2 UNION SELECT id FROM t) INTERSECT SELECT id FROM u", {"1", "3"}},
        // aliases of the select list in the conditions
        {u"SELECT id AS k FROM t WHERE k > 2", {"3", "4"}},
        {u"SELECT id + a AS n FROM t WHERE n > 12", {"13", "22"}},
        {u"SELECT a AS k, COUNT(*) AS n FROM t GROUP BY a HAVING n > 1", {"10|2"}},
        {u"SELECT t.id AS k, c FROM t JOIN u ON k = u.id", {"1|100", "1|101", "3|300"}},
        // subqueries in FROM
        {u"SELECT s.a FROM (SELECT a FROM t WHERE id < 3) s", {"10", "20"}},
        {u"SELECT n FROM (SELECT id + 1 AS n FROM t) s WHERE n > 3", {"4", "5"}},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the streamed SQL tells which entry
    // failed.
    for (const auto& c : cases) EXPECT_EQ(Rows(c.Sql), c.Expected) << rtl::U8(c.Sql);
}

// Where the dialect answers differently from standard SQL on purpose.
TEST_F(SelectTest, DialectAnswersThatDifferFromStandardSql) {
    // A comparison is never NULL: its negation holds for a NULL operand.
    EXPECT_EQ(Rows(u"SELECT id FROM t WHERE NOT (a < 15)"), (V{"2", "4"}));
    // The row with id 4 has a NULL in a, so the plain comparison is false for it and the negation
    // above true. The two queries therefore split the table, 1 and 3 against 2 and 4, with no row
    // left out of both.
    EXPECT_EQ(Rows(u"SELECT id FROM t WHERE a < 15"), (V{"1", "3"}));
}

// The ORDER BY after a UNION sorts the combined rows, not the second SELECT. A key may be a column
// position, an alias, a column that is not selected, or a column of either joined table.
TEST_F(SelectTest, OrderByOfAWholeSetOperation) {
    EXPECT_EQ(Rows(u"SELECT id FROM t UNION SELECT id FROM u ORDER BY 1 DESC", true), (V{"5", "4", "3", "2", "1"}));
    // NULL sorts before the numbers in ascending order, so id 4 leads; the second key then puts 1
    // before 3, which both have 10 in a.
    EXPECT_EQ(Rows(u"SELECT id, a FROM t ORDER BY 2, 1", true), (V{"4|NULL", "1|10", "3|10", "2|20"}));
    EXPECT_EQ(Rows(u"SELECT id AS k FROM t ORDER BY k DESC", true), (V{"4", "3", "2", "1"}));
    // DESC belongs to b alone. The order is y, then the two x rows by ascending id, then the NULL
    // row, which comes last when descending.
    EXPECT_EQ(Rows(u"SELECT id FROM t ORDER BY b DESC, id", true), (V{"2", "1", "4", "3"}));
    EXPECT_EQ(Rows(u"SELECT t.id, c FROM t JOIN u ON t.id = u.id ORDER BY c DESC", true), (V{"3|300", "1|101", "1|100"}));
}

// Result columns need unique names: a column selected twice gets a numbered suffix, while an alias
// or a quoted label is used as written.
TEST_F(SelectTest, ResultColumnNames) {
    std::string header;
    Rows(u"SELECT a, a FROM t", false, &header);
    EXPECT_EQ(header, "a|a_1");
    Rows(u"SELECT a, a AS b FROM t", false, &header);
    EXPECT_EQ(header, "a|b");
    Rows(u"SELECT id AS k, b \"label\" FROM t", false, &header);
    EXPECT_EQ(header, "k|label");
    // The renaming touches only the name; the second a still delivers the value of the first.
    EXPECT_EQ(Rows(u"SELECT a, a FROM t WHERE id = 1"), V{"10|10"});
    // The select list's order, not the table's.
    Rows(u"SELECT b, id FROM t", false, &header);
    EXPECT_EQ(header, "b|id");
    // DISTINCT compares whole rows and must also leave the columns in select list order, b before
    // a.
    EXPECT_EQ(Rows(u"SELECT DISTINCT b, a FROM t WHERE id < 3"), (V{"x|10", "y|20"}));
}

// Column names with letters beyond ASCII: the result shows the stored
// columns as they are, in another order, and under aliases.
TEST_F(SelectTest, ResultColumnNamesBeyondAscii) {
    Exec(u"CREATE TABLE w (gr\u00f6\u00dfe INTEGER, caf\u00e9 VARCHAR(5))");
    Exec(u"INSERT INTO w VALUES (7, 'x')");
    const struct {
        const char16_t* Sql;
        // The escapes in a narrow literal are encoded in the compiler's execution character set,
        // so the comparison holds only if the header text comes in that same encoding.
        const char* Header;
        const char* Row;
    } cases[] = {
        {u"SELECT gr\u00f6\u00dfe, caf\u00e9 FROM w WHERE gr\u00f6\u00dfe = 7", "gr\u00f6\u00dfe|caf\u00e9", "7|x"},
        {u"SELECT caf\u00e9, gr\u00f6\u00dfe FROM w", "caf\u00e9|gr\u00f6\u00dfe", "x|7"},
        {u"SELECT gr\u00f6\u00dfe AS caf\u00e9s, caf\u00e9 FROM w", "caf\u00e9s|caf\u00e9", "7|x"},
        {u"SELECT caf\u00e9 AS gr\u00f6\u00dfe FROM w", "gr\u00f6\u00dfe", "x"},
    };
    for (const auto& c : cases) {
        std::string header;
        // The table has a single row, so each case compares one row and the order of rows plays no
        // part.
        EXPECT_EQ(Rows(c.Sql, false, &header), V{c.Row}) << c.Header;
        EXPECT_EQ(header, c.Header);
    }
}

// A select list over a join that repeats columns (each repeat is named
// column_N, and the projection renames a name shown twice): TOP must give
// the same columns under the same unique names as the query without it,
// with the first rows of its order, whatever the repeats and aliases.
TEST_F(SelectTest, TopOverAJoinKeepsTheNamesOfRepeatedColumns) {
    // The lists repeat columns side by side and interleaved, and two of them use an alias, id_2 or
    // id_1, that has the same form as a generated name and so can collide with one.
    const char* lists[] = {
        "y.id, y.id, x.id, x.id",
        "y.id, y.id, x.id, x.id, x.id, y.id",
        "y.b, y.b, x.b, x.b, x.a, y.a, y.a, x.a",
        "x.id, y.id AS id_2, x.id, y.id",
        "x.id AS id_1, y.id, x.id, y.id, x.id",
        "x.id, y.id",
    };
    // The inner join gives 4 rows and the cross join 16. The left join compares a (10, 20, NULL)
    // with ids 1 to 4, so nothing matches and all four rows carry NULLs on the right.
    const char* froms[] = {"t x JOIN t y ON x.id = y.id", "t x CROSS JOIN t y", "t x LEFT JOIN t y ON x.a = y.id"};
    // In each pair the first form has TOP and the second is the same query without it, which
    // serves as the reference.
    const std::pair<const char*, const char*> forms[] = {
        {"SELECT TOP 3 %s FROM %f ORDER BY x.id, y.id", "SELECT %s FROM %f ORDER BY x.id, y.id"},
        {"SELECT TOP 2, 2 %s FROM %f ORDER BY x.id DESC, y.id", "SELECT %s FROM %f ORDER BY x.id DESC, y.id"},
        {"SELECT DISTINCT TOP 3 %s FROM %f ORDER BY 1, 2", "SELECT DISTINCT %s FROM %f ORDER BY 1, 2"},
    };
    // Form is taken by value because it is edited in place. Both placeholders must occur in it: a
    // failed find gives npos, and replace would then throw std::out_of_range.
    const auto fill = [](std::string Form, const std::string& List, const std::string& From) {
        Form.replace(Form.find("%s"), 2, List);
        Form.replace(Form.find("%f"), 2, From);
        return Form;
    };
    for (const char* list : lists)
        for (const char* from : froms)
            for (const auto& [top, all] : forms) {
                const std::string sql = fill(top, list, from), whole = fill(all, list, from);
                SCOPED_TRACE(sql);
                // An exception from one combination is turned into a failure here, so that the
                // remaining lists, joins and forms are still tried.
                try {
                    std::string header, wholeHeader;
                    const V rows = Rows(rtl::Utf8ToUtf16(sql), true, &header);
                    V expected = Rows(rtl::Utf8ToUtf16(whole), true, &wholeHeader);
                    EXPECT_EQ(header, wholeHeader);
                    // The form with TOP 2, 2 starts at the second row, so the reference loses its
                    // first row and keeps two; the other forms keep the first three.
                    const bool skip = std::string(top).find("TOP 2, 2") != std::string::npos;
                    // The min keeps the erase within bounds when the reference has no rows. For
                    // the inner join in descending order the ids 4, 3, 2, 1 become 3, 2, 1 here
                    // and 3, 2 after the resize.
                    expected.erase(expected.begin(), expected.begin() + std::min<std::size_t>(skip ? 1 : 0, expected.size()));
                    expected.resize(std::min<std::size_t>(expected.size(), skip ? 2 : 3));
                    // With DISTINCT the sort covers just the first two columns, which may leave
                    // ties. For y.id, y.id, x.id, x.id over the cross join, four different rows
                    // share each y.id, so which of them come first is not fixed and only the
                    // number of rows is compared.
                    if (std::string(top).find("DISTINCT") == std::string::npos) EXPECT_EQ(rows, expected);
                    else EXPECT_EQ(rows.size(), expected.size());
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                }
            }
    // The names themselves, as without TOP: a repeat is column_N, a name
    // shown twice gets the next free _N.
    std::string header;
    Rows(u"SELECT TOP 2 y.id, y.id, x.id, x.id FROM t x JOIN t y ON x.id = y.id", false, &header);
    // The last name is id_2_1 and not id_3, since the suffix is added to a name that already
    // carries a number.
    EXPECT_EQ(header, "id|id_1|id_2|id_2_1");
    // With grouping the three repeats of x.id are numbered in turn, and the alias n of the
    // aggregate stays as it is.
    Rows(u"SELECT TOP 2 x.id, x.id, x.id, COUNT(*) AS n FROM t x JOIN t y ON x.id = y.id GROUP BY x.id ORDER BY 1",
         false, &header);
    EXPECT_EQ(header, "id|id_1|id_2|n");
}

// Columns count from 1: in SELECT TOP x the x is the 12th character. Errors about the meaning of a
// statement, such as an unknown column in WHERE or ORDER BY, carry no position. The native number
// tells apart places that share a wording, for example 30171 after LEFT and 30174 after LEFT
// OUTER.
TEST_F(SelectTest, ParseErrorsNameTheTokenAndItsPosition) {
    const struct {
        const char16_t* Sql;
        // The whole text is compared, number included. When the statement ends too early the token
        // is shown as '' with the position of the last one: in SELECT id t, the t is read as an
        // alias and column 11 is where it stands.
        const char* Message;
    } cases[] = {
        {u"SELECT TOP x id FROM t", "Integer expected, but 'x' found at line 1, column 12 - Native error: 30158"},
        {u"SELECT TOP 1, y id FROM t", "Integer expected, but 'y' found at line 1, column 15 - Native error: 30159"},
        {u"SELECT , FROM t", "Expression expected, but ',' found at line 1, column 8 - Native error: 30160"},
        {u"SELECT id AS 5 FROM t",
         "Field pseudonym expected, but '5' found at line 1, column 14 - Native error: 30162"},
        {u"SELECT id INTO 5 FROM t", "Table name expected, but '5' found at line 1, column 16 - Native error: 30165"},
        {u"SELECT id t", "Token 'FROM' expected, but '' found at line 1, column 11 - Native error: 30184"},
        {u"SELECT id FROM 5", "Table name expected, but '5' found at line 1, column 16 - Native error: 30180"},
        {u"SELECT id FROM t, 5", "Table name expected, but '5' found at line 1, column 19 - Native error: 30181"},
        {u"SELECT id FROM t GROUP id", "Token 'BY' expected, but 'id' found at line 1, column 24 - Native error: 30185"},
        {u"SELECT id FROM t GROUP BY 1",
         "Field name expected, but expression '1...' found at line 1, column 27 - Native error: 10409"},
        {u"SELECT id FROM t GROUP BY id, 2", "Unexpected token '2' found at line 1, column 31 - Native error: 10410"},
        {u"SELECT id FROM t CROSS 1", "Unexpected token '1' found at line 1, column 24 - Native error: 30168"},
        {u"SELECT id FROM t NATURAL 1", "Unexpected token '1' found at line 1, column 26 - Native error: 30169"},
        {u"SELECT id FROM t INNER 1", "Unexpected token '1' found at line 1, column 24 - Native error: 30170"},
        {u"SELECT id FROM t LEFT 1", "Unexpected token '1' found at line 1, column 23 - Native error: 30171"},
        {u"SELECT id FROM t RIGHT 1", "Unexpected token '1' found at line 1, column 24 - Native error: 30172"},
        {u"SELECT id FROM t FULL 1", "Unexpected token '1' found at line 1, column 23 - Native error: 30173"},
        {u"SELECT id FROM t LEFT OUTER 1", "Unexpected token '1' found at line 1, column 29 - Native error: 30174"},
        {u"SELECT id FROM t LEFT u", "Unexpected token 'u' found at line 1, column 23 - Native error: 30171"},
        {u"SELECT id FROM t INNER WHERE id = 1",
         "Token 'JOIN' expected, but 'WHERE' found at line 1, column 24 - Native error: 30175"},
        {u"SELECT id FROM t JOIN 5", "Table name expected, but '5' found at line 1, column 23 - Native error: 30176"},
        {u"SELECT id FROM t JOIN u USING id", "Token '(' expected, but 'id' found at line 1, column 31 - Native error: 30167"},
        {u"SELECT id FROM t UNION CORRESPONDING BY id SELECT id FROM u",
         "Token '(' expected, but 'id' found at line 1, column 41 - Native error: 30193"},
        {u"SELECT id FROM t UNION 5", "Token 'SELECT' expected, but '5' found at line 1, column 24 - Native error: 30194"},
        {u"SELECT a INTO x FROM t UNION SELECT id FROM u",
         "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union select ...) "
         "instead - Native error: 20272"},
        {u"SELECT id FROM t ORDER BY 3", "Invalid field number in ORDER BY clause: 3 - Native error: 20243"},
        {u"SELECT id FROM t ORDER BY zz", "Column 'zz' from ORDER BY clause not found - Native error: 30195"},
        {u"SELECT id FROM t WHERE zz = 1", "Search condition is not applicable - Native error: 30144"},
        {u"SELECT a FROM t GROUP BY a HAVING zz > 1", "'Having' condition is not applicable - Native error: 20244"},
        {u"SELECT t.id FROM t JOIN u ON zz = 1", "ON condition for JOIN is not applicable - Native error: 20270"},
    };
    for (const auto& c : cases) EXPECT_EQ(Error(c.Sql), c.Message) << rtl::U8(c.Sql);
}

// LASTAUTOINC reads the last value a table's autoincrement column gave, in
// any statement over a table and in a column's DEFAULT of CREATE TABLE; the
// table is named by the call, in the statement's database or in MEMORY.
TEST_F(SelectTest, LastAutoincGivesTheLastValueOfTheColumn) {
    Exec(u"CREATE TABLE n (id AUTOINC, name VARCHAR(10))");
    // Before the first insert the value is 0. The condition id = 5 picks a single row of u, so the
    // call shows up exactly once.
    EXPECT_EQ(Rows(u"SELECT LASTAUTOINC(n, id) FROM u WHERE id = 5"), V{"0"});
    Exec(u"INSERT INTO n (name) VALUES ('a'), ('b'), ('c')");
    EXPECT_EQ(Rows(u"SELECT LASTAUTOINC(n, id) AS lastid, c FROM u WHERE id = 5"), V{"3|500"});
    // The database may follow the table name inside the call, and the column name matches in
    // another letter case. Three inserts gave 3, so the sum is 4.
    EXPECT_EQ(Rows(u"SELECT LASTAUTOINC(n MEMORY, ID) + 1 FROM u WHERE id = 5"), V{"4"});
    // Deleting the row with the highest id does not take the counter back: it remains 3, and 3 - 1
    // finds 'b' at id 2.
    Exec(u"DELETE FROM n WHERE id = 3");
    EXPECT_EQ(Rows(u"SELECT name FROM n WHERE id = LASTAUTOINC(n, id) - 1"), V{"b"});
    Exec(u"INSERT INTO n (name) VALUES ('d')");
    // Exec returns the number of rows changed. The insert of 'd' took id 4, which is the value
    // stored here.
    EXPECT_EQ(Exec(u"UPDATE t SET a = LASTAUTOINC(n, id) WHERE id = 1"), 1);
    EXPECT_EQ(Rows(u"SELECT a FROM t WHERE id = 1"), V{"4"});
    // A column's DEFAULT written as a LASTAUTOINC is evaluated when the table is created.
    Exec(u"CREATE TABLE nd (id INTEGER, k INTEGER DEFAULT LASTAUTOINC(n, id))");
    // This insert moves the counter to 5 after nd was created. A default evaluated at insert time
    // would give 5 below instead of 4.
    Exec(u"INSERT INTO n (name) VALUES ('e')");
    Exec(u"INSERT INTO nd (id) VALUES (1)");
    EXPECT_EQ(Rows(u"SELECT k FROM nd"), V{"4"});

    const struct {
        const char16_t* Sql;
        const char* Message;
    } cases[] = {
        {u"SELECT LASTAUTOINC(n, nope) FROM u", "Field 'nope' not found - Native error: 30337"},
        {u"SELECT LASTAUTOINC n FROM u", "Token '(' expected, but 'n' found at line 1, column 20 - Native error: 30086"},
        {u"SELECT LASTAUTOINC(n id) FROM u", "Token ',' expected, but 'id' found at line 1, column 22 - Native error: 30334"},
        {u"SELECT LASTAUTOINC(n, id x) FROM u", "Token ')' expected, but 'x' found at line 1, column 26 - Native error: 30089"},
    };
    for (const auto& c : cases) EXPECT_EQ(Error(c.Sql), c.Message) << rtl::U8(c.Sql);
    // The wording for an unknown table is left open here; the message just must not be empty.
    EXPECT_NE(Error(u"SELECT LASTAUTOINC(nowhere, id) FROM u"), "");
}

// A parameter can supply the TOP count and a value to compare with, but a table name has to stand
// in the SQL text itself.
TEST_F(SelectTest, ParametersAreDataNeverTableNames) {
    TCVXQuery q;
    q.SetDatabaseName(u"MEMORY");
    q.SetSQL(u"SELECT TOP :n id FROM t WHERE a = :a ORDER BY id");
    q.ParamByName(u"n").SetValue(data::TVariant(1));
    q.ParamByName(u"a").SetValue(data::TVariant(10));
    q.Open();
    // ASSERT rather than EXPECT, because the next line reads a field of the current row. Rows 1
    // and 3 have a = 10, and TOP 1 leaves the first.
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.Fields()[0].AsInteger(), 1);
    q.Next();
    EXPECT_TRUE(q.Eof());
    q.Close();
    TCVXQuery p;
    p.SetDatabaseName(u"MEMORY");
    // The grammar wants a table name after FROM and finds a parameter, so this ends in the same
    // error, 30180, as FROM 5, even though the value names an existing table.
    p.SetSQL(u"SELECT * FROM :tab");
    p.ParamByName(u"tab").SetValue(data::TVariant(std::u16string(u"t")));
    try {
        p.Open();
        // Reached only if Open succeeds, which means that the value was used as a table name.
        ADD_FAILURE() << "a parameter named a table";
    } catch (const ECVXException& e) {
        EXPECT_EQ(e.NativeError(), 30180);
    }
}

TEST_F(SelectTest, SelectIntoStoresTheResult) {
    // The statement creates the table copy itself, with the columns of the select list; no CREATE
    // TABLE comes before it.
    Exec(u"SELECT id, a INTO copy FROM t WHERE a = 10");
    EXPECT_EQ(Rows(u"SELECT * FROM copy"), (V{"1|10", "3|10"}));
}

}  // namespace
}  // namespace dbengine
