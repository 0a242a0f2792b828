// The operator base: field links of table and join nodes, the select list
// (stars, names, aliases, computed columns), unique column names, value
// access on the missing side of an outer join, and the errors of column
// lookup.
#include <random>
#include <regex>

#include "tests/dbengine/sql/OperatorFixture.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace {

using namespace optest;

// Three small tables whose ID values overlap only in part: a holds 1, 2, 3, b holds 2, 3, 4 and c
// holds 3. An inner join of a and b on ID therefore gives the rows 2 and 3, and an outer join has
// one unmatched row on each side (1 in a, 4 in b). The expected rows below all rest on these
// values, so a changed row here changes most tests.
class RelOperators : public OperatorTest {
protected:
    void SetUp() override {
        OperatorTest::SetUp();
        CreateTable("a", {{"ID", aftInteger}, {"NAME", aftString, 20}}, {{1, "one"}, {2, "two"}, {3, "three"}});
        CreateTable("b", {{"ID", aftInteger}, {"NOTE", aftString, 20}}, {{2, "b2"}, {3, "b3"}, {4, "b4"}});
        CreateTable("c", {{"ID", aftInteger}}, {{3}});
    }
    // An unfiltered join node of a and b that takes every table column until a test sets a select
    // list. The key lists are locals passed by address, so the node may use those pointers only
    // while it is being constructed.
    std::unique_ptr<TCVXAOJoin> Join(TCVXJoinType Type, const std::string& LeftKey = "ID",
                                     const std::string& RightKey = "ID") {
        const TCVXFields l = Fields({Col("a", LeftKey)}), r = Fields({Col("b", RightKey)});
        return std::make_unique<TCVXAOJoin>(Table("a"), Table("b"), Type, false, &l, &r, nullptr);
    }
};

TEST_F(RelOperators, AnEmptySelectListOrAStarTakesEveryColumnLeftThenRight) {
    // With useStar false the list stays empty, and both forms must give the same four columns.
    for (bool useStar : {false, true}) {
        SCOPED_TRACE(useStar);
        auto join = Join(ajtInner);
        std::vector<TCVXSelectListItem> items;
        if (useStar) items.push_back(Star());
        join->SetResultFields(items, false);
        Run(*join);
        // Sorted, so the test does not depend on the order in which the join emits its rows.
        EXPECT_EQ(Sorted(Rows(*join)), (std::vector<std::string>{"2|two|2|b2", "3|three|3|b3"}));
    }
}

TEST_F(RelOperators, JoinColumnsWithTheSameNameAreMadeUnique) {
    // Two inputs with a column ID each: ID and ID_1; a third ID (a nested join)
    // is tried as ID_1 and becomes ID_12.
    const TCVXFields l = Fields({Col("a", "ID")}), r = Fields({Col("b", "ID")});
    // Columns are numbered through the left input first: a gives 0 (ID) and 1 (NAME), b gives 2
    // and 3, so FieldLink(2) is b's ID.
    auto ab = std::make_unique<TCVXAOJoin>(Table("a"), Table("b"), ajtInner, false, &l, &r, nullptr);
    EXPECT_EQ(rtl::U8(ab->FieldLink(0).FieldName), "ID");
    EXPECT_EQ(rtl::U8(ab->FieldLink(2).FieldName), "ID_1");
    const TCVXFields l2 = Fields({Col("a", "ID")}), r2 = Fields({Col("c", "ID")});
    // The nested join takes ownership of ab, so ab must not be used after this. The suffix is put
    // behind the name already tried: ID_12 is ID_1 with a 2 added, not ID with a 12.
    TCVXAOJoin abc(std::move(ab), Table("c"), ajtInner, false, &l2, &r2, nullptr);
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < abc.FieldCount(); ++i) names.push_back(rtl::U8(abc.FieldLink(i).FieldName));
    EXPECT_EQ(names, (std::vector<std::string>{"ID", "NAME", "ID_1", "NOTE", "ID_12"}));
}

TEST_F(RelOperators, SelectListNamesAliasesAndAmbiguity) {
    auto join = Join(ajtInner);
    // ID matches a column in both inputs: the left one is taken without an error.
    std::vector<TCVXSelectListItem> items{Col("", "ID", "key"), Col("b", "NOTE"), Col("", "NAME", "n")};
    join->SetResultFields(items, false);
    ASSERT_EQ(join->ResultFieldsOrder().ItemCount(), 3);
    // ResultFieldsOrder maps a place in the select list to the node's own column number. The first
    // item, ID, leads to column 0, which is a.ID and not b.ID (column 2).
    EXPECT_EQ(join->ResultFieldsOrder()[0], 0);
    EXPECT_EQ(rtl::U8(join->FieldLink(0).DisplayName), "key");
    // An item without an alias shows its column name. FieldLink goes by the node's numbering,
    // where NOTE is 3, although it stands second in the select list.
    EXPECT_EQ(rtl::U8(join->FieldLink(3).DisplayName), "NOTE");
    // Visible numbers count from 0 in select list order, so 2 is the third item, NAME under its
    // alias n.
    EXPECT_EQ(rtl::U8(join->GetFieldNameByVisibleNumber(2)), "n");
    Run(*join);
    EXPECT_EQ(Sorted(Rows(*join)), (std::vector<std::string>{"2|b2|two", "3|b3|three"}));
}

TEST_F(RelOperators, ComputedColumnsAreNamedByAliasOrExprAndAGuid) {
    auto join = Join(ajtInner);
    std::vector<TCVXSelectListItem> items{Computed("a.ID * 10 + b.ID", "total"), Computed("b.ID + 100")};
    join->SetResultFields(items, false);
    const TCVXFieldLink& named = join->FieldLink(join->ResultFieldsOrder()[0]);
    const TCVXFieldLink& unnamed = join->FieldLink(join->ResultFieldsOrder()[1]);
    EXPECT_EQ(rtl::U8(named.FieldName), "total");
    EXPECT_EQ(rtl::U8(named.DisplayName), "total");
    // The GUID cannot be known beforehand, so only the form of the name is checked.
    EXPECT_TRUE(std::regex_match(rtl::U8(unnamed.FieldName),
                                 std::regex(R"(Expr\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})")))
        << rtl::U8(unnamed.FieldName);
    EXPECT_EQ(unnamed.FieldName, unnamed.DisplayName);
    // The items now name the new columns, so a node above finds them.
    EXPECT_FALSE(items[0].IsExpression);
    EXPECT_EQ(rtl::U8(items[0].FieldName), "total");
    EXPECT_EQ(items[1].FieldName, unnamed.FieldName);
    // The expression has left the item, which from here on is a plain reference to the node's new
    // column.
    EXPECT_EQ(items[0].ValueExpr, nullptr);
    Run(*join);
    // For ID 2: 2 * 10 + 2 = 22 and 2 + 100 = 102; for ID 3: 33 and 103.
    EXPECT_EQ(Sorted(Rows(*join)), (std::vector<std::string>{"22|102", "33|103"}));
}

TEST_F(RelOperators, LookupErrorsCarryTheirCodesAndNumbers) {
    auto join = Join(ajtInner);
    std::vector<TCVXSelectListItem> missing{Col("", "NOPE")};
    EXPECT_EQ(CodeOf([&] { join->SetResultFields(missing, false); }), 10305);

    // A fresh node, as the select list of the first one was refused.
    auto two = Join(ajtInner);
    std::vector<TCVXSelectListItem> items{Col("a", "ID"), Col("b", "ID")};
    two->SetResultFields(items, false);
    const std::string msg = MessageOf([&] { two->GetFieldNameByVisibleNumber(2); });
    // The call counts from 0 but the message counts from 1, as ORDER BY does: asking for 2 reports
    // 3.
    EXPECT_NE(msg.find("Invalid field number in ORDER BY clause: 3"), std::string::npos) << msg;
    EXPECT_EQ(CodeOf([&] { two->GetFieldNameByVisibleNumber(2); }), 20243);

    struct Case {
        std::int32_t Code;
        std::function<void(TCVXAO&)> Call;
    };
    TCVXVariant v;
    // Numbers below zero and past the end are both tried; FieldCount() itself is the first number
    // out of range.
    const std::vector<Case> cases{
        {10306, [](TCVXAO& n) { n.GetFieldName(-1, false); }},
        {10307, [&](TCVXAO& n) { n.GetFieldValue(v, n.FieldCount(), false, false); }},
        {10376, [](TCVXAO& n) { n.GetFieldType(99); }},
        {10377, [](TCVXAO& n) { n.GetFieldSize(99); }},
        {10378, [](TCVXAO& n) { n.GetFieldPrecision(-5); }},
        // NAME of a was never referenced: hidden columns cannot be read.
        {10310, [&](TCVXAO& n) { n.GetFieldValue(v, 1, false, false); }},
    };
    for (const Case& c : cases) EXPECT_EQ(CodeOf([&] { c.Call(*two); }), c.Code) << c.Code;
    // The count is 4, not 2: hidden columns keep their numbers, so the two selected ones do not
    // shrink the range.
    EXPECT_NE(MessageOf([&] { two->GetFieldSize(99); }).find("FieldNo = 99, FieldCount = 4"), std::string::npos);
}

TEST_F(RelOperators, TheMissingSideOfAnOuterJoinRowReadsAsNull) {
    auto join = Join(ajtFullOuter);
    std::vector<TCVXSelectListItem> items{Col("a", "NAME"), Col("b", "NOTE")};
    join->SetResultFields(items, false);
    Run(*join);
    // ID 1 has no partner in b and ID 4 none in a, so each gives one row padded with NULL.
    EXPECT_EQ(Sorted(Rows(*join)), (std::vector<std::string>{"NULL|b4", "one|NULL", "three|b3", "two|b2"}));
}

TEST_F(RelOperators, FiltersAreAndedAndTableFiltersSkipRowsWhileReading) {
    auto a = Table("a");
    a->SetFilter(Condition(*a, "ID > 1"));
    // The second filter must narrow the first. If it replaced it, IDs 1 and 2 would pass and the
    // left join would also give one|NULL.
    a->SetFilter(Condition(*a, "ID < 3"));
    const TCVXFields l = Fields({Col("a", "ID")}), r = Fields({Col("b", "ID")});
    // The filters sit on the table node, below the join, so rows 1 and 3 never reach it and get no
    // padded row either.
    TCVXAOJoin join(std::move(a), Table("b"), ajtLeftOuter, false, &l, &r, nullptr);
    std::vector<TCVXSelectListItem> items{Col("a", "NAME"), Col("b", "NOTE")};
    join.SetResultFields(items, false);
    Run(join);
    EXPECT_EQ(Rows(join), (std::vector<std::string>{"two|b2"}));
}

TEST_F(RelOperators, OpeningAndLockingTablesAnswerWithoutRaising) {
    auto join = Join(ajtInner);
    // The order matters: tables are opened before they are locked, and unlocked before they are
    // closed.
    EXPECT_TRUE(join->OpenTables());
    EXPECT_TRUE(join->LockTables());
    EXPECT_TRUE(join->UnlockTables());
    EXPECT_TRUE(join->CloseTables());
    // A closed table cannot be locked: the answer is False, not an error.
    EXPECT_FALSE(join->LockTables());

    auto missing = std::make_unique<TCVXResultTable>();
    missing->SetDatabaseName(Db->DatabaseName());
    missing->SetTableName(u"nothere");
    const std::string msg =
        MessageOf([&] { TCVXAOTable t(u"nothere", {}, Db.get(), std::move(missing)); });
    EXPECT_NE(msg.find("Error on opening table \"nothere\" (InMemory = "), std::string::npos) << msg;
}

TEST_F(RelOperators, AQualifiedStarTakesOneInputsColumns) {
    auto join = Join(ajtInner);
    std::vector<TCVXSelectListItem> items{Star("b"), Col("a", "NAME")};
    join->SetResultFields(items, false);
    Run(*join);
    EXPECT_EQ(Sorted(Rows(*join)), (std::vector<std::string>{"2|b2|two", "3|b3|three"}));

    // A table node refuses a qualifier that is neither its name nor its alias.
    auto t = Table("a", "x");
    // The first item uses the alias and is accepted; it is the second that the message names, with
    // all names in upper case.
    std::vector<TCVXSelectListItem> wrong{Col("x", "ID"), Col("b", "ID")};
    const std::string msg = MessageOf([&] { t->SetResultFields(wrong, false); });
    EXPECT_NE(msg.find("Invalid table name in reference. Table name = A, table alias = X, tname = B"),
              std::string::npos)
        << msg;
}

TEST_F(RelOperators, HiddenColumnsAreMadeUniqueFirst) {
    // Only b.ID is referenced: the hidden a.ID keeps "ID" and the visible one becomes ID_1.
    auto a = Table("a");
    auto b = Table("b");
    // Marks b.ID as referenced. This comes before the join is built, because the join makes the
    // names unique in its constructor.
    b->FieldExists(u"ID", {}, true, nullptr, false, false);
    // A cross join has no key columns, so nothing references a.ID and it stays hidden.
    TCVXAOJoin join(std::move(a), std::move(b), ajtCross, false, nullptr, nullptr, nullptr);
    EXPECT_TRUE(join.FieldLink(0).IsHidden);
    EXPECT_FALSE(join.FieldLink(2).IsHidden);
    EXPECT_EQ(rtl::U8(join.FieldLink(0).FieldName), "ID");
    EXPECT_EQ(rtl::U8(join.FieldLink(2).FieldName), "ID_1");
}

TEST_F(RelOperators, AnEmptyTableReadsAsNull) {
    CreateTable("e", {{"ID", aftInteger}}, {});
    auto t = Table("e");
    // The column is referenced first, since reading a hidden one raises an error instead of giving
    // a value.
    t->FieldExists(u"ID", {}, true, nullptr, false, false);
    TCVXVariant v;
    // A value left over from before: the read must overwrite the 7 with NULL, not leave it as it
    // was.
    v.SetAsInteger(7);
    t->GetFieldValue(v, 0, false, false);
    EXPECT_TRUE(v.IsNull());
}

TEST_F(RelOperators, AnOrderWithoutIndexIsHandedToTheParent) {
    auto t = Table("a");
    // Table a was created without an index on NAME, so the node cannot supply this order itself.
    // Naming NAME in the second list too makes it descending, which shows as DESC below.
    t->SetIndex(u"NAME", u"NAME", {});
    std::unique_ptr<rtl::TStringList> names, ascDesc, caseIns;
    ASSERT_TRUE(t->TransferIndexToParentIfNeeded(names, ascDesc, caseIns));
    EXPECT_EQ(names->Items(), (std::vector<rtl::String>{u"NAME"}));
    EXPECT_EQ(ascDesc->Items(), (std::vector<rtl::String>{u"DESC"}));
    // The request moves rather than being copied: the node keeps none, which is why the second
    // call has nothing to hand over.
    EXPECT_EQ(t->ResultIndexFieldsList(), nullptr);
    // Nothing requested: nothing handed over.
    EXPECT_FALSE(t->TransferIndexToParentIfNeeded(names, ascDesc, caseIns));
}

// A column read for every row (a stored column, a computed one, a correlated
// subquery's answer, the missing side of an outer join) into a value that
// keeps its buffer from row to row: texts of changing and equal lengths,
// numbers whose type and width change between rows, NULLs and rows with no
// match between them give sqlite3's rows, in a select list and in the rows
// an INSERT ... SELECT stores.
TEST(RelOperatorValues, ValuesReadRowByRowGiveSqlitesRows) {
    dbengine::sqliteoracle::TMemoryEngine engine;
    // The statements run through this object also form the script given to the comparison at the
    // end, so both engines work on the same data.
    dbengine::sqliteoracle::TSharedSetup both;
    both("CREATE TABLE t (id INTEGER, i INTEGER, d FLOAT, s VARCHAR(20), l LARGEINT)");
    both("CREATE TABLE u (id INTEGER, v VARCHAR(20), n INTEGER, PRIMARY KEY (id))");
    both("CREATE TABLE w (id INTEGER, v VARCHAR(20), n LARGEINT, e LARGEINT)");
    // Lengths 1, 2, 2, 4, 20 and 2: equal lengths with different letters, a text that fills
    // VARCHAR(20), and short ones that may follow it in the same buffer.
    const char* texts[] = {"a", "bb", "cc", "dddd", "eeeeeeeeeeeeeeeeeeee", "ff"};
    // A fixed seed, so a failure can be repeated.
    std::mt19937 r(9127);
    const auto text = [&]() -> std::string {
        return r() % 4 == 0 ? "NULL" : std::string("'") + texts[r() % std::size(texts)] + "'";
    };
    // A number from -Span to Span, or NULL one time in four. For Span 60 the remainder runs from 0
    // to 120, giving -60 to 60. The cast comes before the subtraction, which would otherwise wrap
    // around in unsigned arithmetic.
    const auto whole = [&](int Span) {
        return r() % 4 == 0 ? std::string("NULL") : std::to_string(static_cast<int>(r() % (2 * Span + 1)) - Span);
    };
    for (int id = 1; id <= 120; ++id) {
        // The fractions .5 and .25 are exact in binary, so rounding cannot make the engines
        // differ.
        const std::string d =
            r() % 3 == 0 ? "NULL" : std::to_string(static_cast<int>(r() % 1001) - 500) + (r() % 2 ? ".5" : ".25");
        both("INSERT INTO t VALUES (" + std::to_string(id) + ", " + whole(60) + ", " + d + ", " + text() + ", " +
             whole(100000) + ")");
    }
    // Steps of 1 to 3 keep the primary key unique and leave gaps in the range of t.i, so some
    // lookups find no row.
    for (int id = -60; id <= 60; id += 1 + static_cast<int>(r() % 3))
        both("INSERT INTO u VALUES (" + std::to_string(id) + ", " + text() + ", " + whole(9) + ")");
    // As id runs from 1 to 120, t.id - 61 runs from -60 to 59 and stays within the range of u's
    // keys. COALESCE(i, l) changes between the INTEGER and the LARGEINT column from row to row.
    both("INSERT INTO w SELECT id, (SELECT u.v FROM u WHERE u.id = t.i + 0), (SELECT u.n FROM u WHERE u.id = t.id - 61), "
         "COALESCE(i, l) FROM t");
    const std::vector<dbengine::sqliteoracle::TOracleQuery> queries = {
        {"SELECT id, (SELECT u.v FROM u WHERE u.id = t.i + 0), (SELECT u.n FROM u WHERE u.id = t.i) FROM t ORDER BY id", ""},
        {"SELECT t.id, u.v, u.n, t.s, t.d FROM t LEFT JOIN u ON u.id = t.i ORDER BY t.id", ""},
        {"SELECT t.id, u.v, t.s FROM t JOIN u ON u.id = t.i + 1 ORDER BY t.id", ""},
        {"SELECT id, COALESCE(d, i), COALESCE(i, d), CASE WHEN i > 0 THEN s ELSE NULL END, COALESCE(s, 'none'), l * 2 "
         "FROM t ORDER BY id",
         ""},
        {"SELECT x.id, x.z, x.y FROM (SELECT id, COALESCE(s, 'none') AS z, COALESCE(d, l) AS y FROM t) x ORDER BY x.id", ""},
        {"SELECT id, v, n, e FROM w ORDER BY id", ""},
    };
    // Rows are compared in the order given, so each query must end in an ORDER BY on an id that is
    // unique in its result.
    dbengine::sqliteoracle::ExpectSqlitesRows(both.Script, queries, dbengine::sqliteoracle::TOracleOrder::AsGiven);
}

}  // namespace
