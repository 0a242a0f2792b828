// Union, intersect and except over small tables (with and without ALL, with
// NULL rows, over one and two columns), how the inputs' columns pair up, and
// the errors of pairing; grouping with aggregates and HAVING; table
// expressions and TOP with and without ordering.
#include "dbengine/sql/CVXGrouping.h"
#include "dbengine/sql/CVXSetOperators.h"
#include "tests/dbengine/sql/OperatorFixture.h"

namespace {

using namespace optest;
using V = std::vector<std::string>;


// Names the operation for the trace of a failing case. The kind is used directly as an index, so
// the enumerators must run union, intersect, except from 0, and a value beyond them would read
// past the array.
const char* UnionName(TCVXUnionType t, bool all) {
    static const char* names[2][3] = {{"UNION", "INTERSECT", "EXCEPT"}, {"UNION ALL", "INTERSECT ALL", "EXCEPT ALL"}};
    return names[all ? 1 : 0][t];
}

// Builds a set operation over two stored tables given by name, and runs it for tests that need
// just the rows.
class SetOperators : public OperatorTest {
protected:
    std::unique_ptr<TCVXAOUnion> Union(const std::string& L, const std::string& R, TCVXUnionType Type, bool All,
                                       bool Corresponding = false, const TCVXFields* By = nullptr) {
        // The constructor's flag asks for distinct rows, so All is passed negated. By is handed on
        // as a pointer; null together with Corresponding pairs all the names both inputs have.
        return std::make_unique<TCVXAOUnion>(Table(L), Table(R), Type, nullptr, nullptr, Corresponding, !All, By);
    }
    // The rows of L op R, sorted.
    V Result(const std::string& L, const std::string& R, TCVXUnionType Type, bool All) {
        // The operator must be run before its rows are read. Sorting them makes the expectations
        // independent of the order in which the operation delivers them.
        auto u = Union(L, R, Type, All);
        Run(*u);
        return Sorted(Rows(*u));
    }
};

TEST_F(SetOperators, RowsOfEveryKindWithAndWithoutAll) {
    CreateTable("L1", {{"A", aftInteger}}, {{1}, {2}, {2}});
    CreateTable("R1", {{"A", aftInteger}}, {{2}, {3}});
    // NULL rows: NULL equals NULL when rows are compared.
    CreateTable("L2", {{"A", aftInteger}}, {{1}, {N}, {N}, {2}});
    // The two NULL rows on the left both find the one NULL on the right, so INTERSECT ALL gives
    // NULL twice and EXCEPT drops both.
    CreateTable("R2", {{"A", aftInteger}}, {{N}, {3}});
    // Two columns, NULL in either.
    CreateTable("L3", {{"A", aftInteger}, {"B", aftString, 5}}, {{1, N}, {1, N}, {N, "x"}, {2, "y"}});
    // The strings 'y' and 'Y' count as different, and NULL beside 'x' differs from NULL beside
    // NULL. That leaves (1, NULL) as the one pair of values found on both sides.
    CreateTable("R3", {{"A", aftInteger}, {"B", aftString, 5}}, {{1, N}, {N, N}, {2, "Y"}});
    // Empty inputs.
    CreateTable("E", {{"A", aftInteger}}, {});
    // ALL does not match rows off one against one. L1 holds 2 twice and R1 once, yet INTERSECT ALL
    // keeps both and EXCEPT ALL drops both; standard SQL would give one 2 in either case.
    const struct {
        const char* L;
        const char* R;
        TCVXUnionType Type;
        bool All;
        V Expected;
    } cases[] = {
        {"L1", "R1", autUnion, false, {"1", "2", "3"}},
        {"L1", "R1", autUnion, true, {"1", "2", "2", "2", "3"}},
        {"L1", "R1", autIntersect, false, {"2"}},
        {"L1", "R1", autIntersect, true, {"2", "2"}},
        {"L1", "R1", autExcept, false, {"1"}},
        {"L1", "R1", autExcept, true, {"1"}},
        {"R1", "L1", autExcept, false, {"3"}},
        {"L2", "R2", autUnion, false, {"1", "2", "3", "NULL"}},
        {"L2", "R2", autUnion, true, {"1", "2", "3", "NULL", "NULL", "NULL"}},
        {"L2", "R2", autIntersect, false, {"NULL"}},
        {"L2", "R2", autIntersect, true, {"NULL", "NULL"}},
        {"L2", "R2", autExcept, false, {"1", "2"}},
        {"R2", "L2", autExcept, true, {"3"}},
        {"L3", "R3", autUnion, false, {"1|NULL", "2|Y", "2|y", "NULL|NULL", "NULL|x"}},
        {"L3", "R3", autIntersect, true, {"1|NULL", "1|NULL"}},
        {"L3", "R3", autIntersect, false, {"1|NULL"}},
        {"L3", "R3", autExcept, false, {"2|y", "NULL|x"}},
        {"E", "R1", autUnion, false, {"2", "3"}},
        {"L1", "E", autUnion, true, {"1", "2", "2"}},
        {"E", "R1", autIntersect, false, {}},
        {"L1", "E", autIntersect, false, {}},
        {"L1", "E", autExcept, true, {"1", "2", "2"}},
        {"E", "E", autUnion, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.L) + " " + UnionName(c.Type, c.All) + " " + c.R);
        EXPECT_EQ(Result(c.L, c.R, c.Type, c.All), c.Expected);
    }
}

TEST_F(SetOperators, ColumnsPairByPositionByNameOrByList) {
    // C stands third in T3 but first in TC, and B is missing from TC, so pairing by position and
    // pairing by name give different columns.
    CreateTable("T3", {{"A", aftInteger}, {"B", aftString, 4}, {"C", aftInteger}}, {{1, "one", 10}, {2, "two", 20}});
    CreateTable("T2", {{"A", aftInteger}, {"B", aftString, 9}}, {{3, "three"}});
    CreateTable("TC", {{"C", aftInteger}, {"X", aftInteger}, {"A", aftInteger}}, {{30, 0, 3}});

    // By position up to the shorter input; the column is the left one's, as wide as the wider.
    auto byPosition = Union("T3", "T2", autUnion, true);
    // ASSERT, because the next lines access the column with index 1.
    ASSERT_EQ(byPosition->FieldCount(), 2);
    EXPECT_EQ(rtl::U8(byPosition->FieldLink(1).FieldName), "B");
    // The left B is 4 wide and the right one 9. With the left width 'three' would not fit.
    EXPECT_EQ(byPosition->FieldLink(1).FieldSize, 9);
    Run(*byPosition);
    EXPECT_EQ(Sorted(Rows(*byPosition)), (V{"1|one", "2|two", "3|three"}));

    // CORRESPONDING: by name, the rest ignored.
    auto byName = Union("T3", "TC", autUnion, true, true);
    ASSERT_EQ(byName->FieldCount(), 2);
    EXPECT_EQ(rtl::U8(byName->FieldLink(0).FieldName), "A");
    EXPECT_EQ(rtl::U8(byName->FieldLink(1).FieldName), "C");
    // Fields2 gives, for each result column, the index of its partner in the right input: A is
    // column 2 of TC and C is column 0.
    EXPECT_EQ(byName->Fields2()[0], 2);
    EXPECT_EQ(byName->Fields2()[1], 0);
    Run(*byName);
    // The row of TC is stored as 30, 0, 3 and must come out as 3|30, which shows that its values
    // are fetched through that mapping.
    EXPECT_EQ(Sorted(Rows(*byName)), (V{"1|10", "2|20", "3|30"}));

    // CORRESPONDING BY: names on one side only are left out.
    const TCVXFields by = Fields({Col("", "B"), Col("", "A")});
    auto byList = Union("T3", "TC", autUnion, false, true, &by);
    // B is in the list but not in TC, so A alone remains.
    ASSERT_EQ(byList->FieldCount(), 1);
    Run(*byList);
    EXPECT_EQ(Sorted(Rows(*byList)), (V{"1", "2", "3"}));

    const TCVXFields none = Fields({Col("", "B")});
    // The lambda builds the operator without running it: pairing is settled in the constructor,
    // which raises when no column is left.
    EXPECT_EQ(CodeOf([&] { Union("T3", "TC", autUnion, false, true, &none); }), 10339);
    const TCVXFields empty;
    // An empty list has a code of its own, 10337, distinct from 10339 for a list or a pair of
    // tables without a common column.
    EXPECT_EQ(CodeOf([&] { Union("T3", "TC", autUnion, false, true, &empty); }), 10337);
    // rfind with position 0 tests for a prefix, so whatever follows this text in the message is
    // left open.
    EXPECT_EQ(MessageOf([&] { Union("T3", "TC", autUnion, false, true, &empty); }).rfind(
                  "Empty field list, item count = 0", 0),
              0u);
    // Nothing pairs by name at all.
    CreateTable("TZ", {{"Z", aftInteger}}, {{1}});
    EXPECT_EQ(CodeOf([&] { Union("T3", "TZ", autUnion, true, true); }), 10339);
}

// Without ALL, and for INTERSECT and EXCEPT, rows have to be compared, and the blob column D is
// left out of the result. UNION ALL compares nothing and keeps it.
TEST_F(SetOperators, BlobColumnsTakePartOnlyInUnionAll) {
    CreateTable("B1", {{"A", aftInteger}, {"D", aftBlob}}, {{1, N}, {2, N}});
    CreateTable("B2", {{"A", aftInteger}, {"D", aftBlob}}, {{2, N}});
    for (const auto& [type, all, columns] : std::vector<std::tuple<TCVXUnionType, bool, int>>{
             {autUnion, true, 2}, {autUnion, false, 1}, {autIntersect, true, 1}, {autExcept, false, 1}}) {
        SCOPED_TRACE(UnionName(type, all));
        auto u = Union("B1", "B2", type, all);
        EXPECT_EQ(u->FieldCount(), columns);
    }
    auto all = Union("B1", "B2", autUnion, true);
    Run(*all);
    EXPECT_EQ(Sorted(Rows(*all)), (V{"1|NULL", "2|NULL", "2|NULL"}));
    // With D gone, the row 2 of both tables is the same row and appears once.
    auto distinct = Union("B1", "B2", autUnion, false);
    Run(*distinct);
    EXPECT_EQ(Sorted(Rows(*distinct)), (V{"1", "2"}));
}

TEST_F(SetOperators, InputsWithComputedColumnsAndJoins) {
    CreateTable("L1", {{"A", aftInteger}}, {{1}, {2}, {2}});
    CreateTable("R1", {{"A", aftInteger}}, {{2}, {3}, {20}});
    // SELECT A * 10 AS X FROM L1 <op> SELECT A FROM R1
    for (const auto& [type, expected] : std::vector<std::pair<TCVXUnionType, V>>{
             {autUnion, {"10", "2", "20", "3"}}, {autIntersect, {"20"}}, {autExcept, {"10"}}}) {
        SCOPED_TRACE(UnionName(type, false));
        auto l = std::make_unique<TCVXAOTableExpr>(Table("L1"));
        std::vector<TCVXSelectListItem> li{Computed("A * 10", "X")};
        // The result columns are set before the union is built, since the union derives its own
        // columns from its inputs; the name X checked below comes from here.
        l->SetResultFields(li, false);
        auto u = std::make_unique<TCVXAOUnion>(std::move(l), Table("R1"), type, nullptr, nullptr, false, true, nullptr);
        EXPECT_EQ(rtl::U8(u->FieldLink(0).FieldName), "X");
        Run(*u);
        // The left side delivers 10, 20, 20 and the right side 2, 3, 20, paired by position
        // although the names differ. INTERSECT gives 20 once because duplicates are removed.
        EXPECT_EQ(Sorted(Rows(*u)), expected);
    }
    // A join on the left: a.A = b.A over L1 and R1 gives 2 twice.
    const TCVXFields l = Fields({Col("a", "A")}), r = Fields({Col("b", "A")});
    auto join = std::make_unique<TCVXAOJoin>(Table("L1", "a"), Table("R1", "b"), ajtInner, false, &l, &r, nullptr);
    std::vector<TCVXSelectListItem> ji{Col("a", "A")};
    join->SetResultFields(ji, false);
    // This is EXCEPT ALL, the distinct flag being false. Both 2s from the join have a partner in
    // R1, so nothing remains.
    auto u = std::make_unique<TCVXAOUnion>(std::move(join), Table("R1"), autExcept, nullptr, nullptr, false, false,
                                           nullptr);
    Run(*u);
    EXPECT_EQ(Rows(*u), V{});
}

TEST_F(SetOperators, RowsThatCannotBeComparedRaise) {
    CreateTable("FLAGS", {{"A", aftBoolean}}, {{1}});
    CreateTable("DAYS", {{"A", aftDate}}, {{700000}});
    // Building the union of a boolean and a date column succeeds; the error comes from Run, when
    // rows are compared. Both tables therefore need a row.
    auto u = Union("FLAGS", "DAYS", autIntersect, false);
    const std::string m = MessageOf([&] { Run(*u); });
    EXPECT_EQ(m.rfind("Cannot compare values for fields: A, A. Error: ", 0), 0u) << m;
}

TEST_F(SetOperators, AnUnknownKindOfStepRaises) {
    CreateTable("L1", {{"A", aftInteger}}, {{1}});
    auto u = Union("L1", "L1", autIntersect, false);
    // The kind is replaced after construction, so that the constructor sees a valid one and the
    // check that raises is the one made while running.
    u->SetUnionTypeForTest(static_cast<TCVXUnionType>(7));
    EXPECT_EQ(MessageOf([&] { Run(*u); }).rfind("Invalid union type = 7", 0), 0u);
}

// --- Grouping ---------------------------------------------------------------------------------

class Grouping : public OperatorTest {
protected:
    void SetUp() override {
        OperatorTest::SetUp();
        // The rows of group 1 and of the NULL group are not adjacent, so grouping has to bring
        // them together. Group 3 has nothing but a NULL in V, which gives COUNT(V) 0 and SUM(V)
        // NULL.
        CreateTable("T", {{"G", aftInteger}, {"V", aftInteger}, {"S", aftString, 5}},
                    {{1, 10, "b"}, {2, 5, "c"}, {N, 7, "d"}, {1, 20, "a"}, {N, 8, "e"}, {3, N, "f"}});
        CreateTable("EMPTY", {{"G", aftInteger}, {"V", aftInteger}, {"S", aftString, 5}}, {});
    }
    // SELECT <select> FROM <table> [GROUP BY <group>] [HAVING <having>]
    V Query(const std::string& TableName, std::vector<TCVXSelectListItem> Select, std::vector<TCVXSelectListItem> Group,
            const std::string& Having = {}) {
        // Expressions no operator took (an error came first) are freed here.
        struct TFreeUntaken {
            std::vector<TCVXSelectListItem>& Items;
            ~TFreeUntaken() {
                // Plain columns have a null ValueExpr, for which delete does nothing. An operator
                // that takes an expression must leave null in the list, or it would be freed
                // twice.
                for (auto& i : Items) delete i.ValueExpr;
            }
        } guard{Select};
        const TCVXFields group = Fields(Group);
        // The same list goes to the constructor and then to SetResultFields, so Select must stay
        // alive between the two calls.
        auto g = std::make_unique<TCVXAOGroupBy>(Table(TableName), &group, Select);
        g->SetResultFields(Select, false);
        // The condition is built against the grouping operator, after its result columns are set,
        // because HAVING refers to groups and aggregates and not to rows of the table.
        if (!Having.empty()) g->SetFilter(Condition(*g, Having));
        Run(*g);
        return Sorted(Rows(*g));
    }
    static TCVXSelectListItem Agg(const std::string& Text) { return Computed(Text); }
};

// The sums follow from the six rows of T: V adds up to 10 + 5 + 7 + 20 + 8 = 50 with the NULL
// skipped, while COUNT(*) is 6. HAVING G >= 2 drops the NULL group, as a comparison with NULL does
// not hold.
TEST_F(Grouping, GroupsWithAggregatesAndHaving) {
    const struct {
        const char* Name;
        std::vector<const char*> Select;  // "=..." marks an aggregate expression
        std::vector<const char*> Group;
        const char* Having;
        V Expected;
    } cases[] = {
        {"by G", {"G", "=COUNT(*)", "=SUM(V)", "=MIN(S)", "=MAX(S)"}, {"G"}, "",
         {"1|2|30|a|b", "2|1|5|c|c", "3|1|NULL|f|f", "NULL|2|15|d|e"}},
        {"count of a column skips NULLs", {"G", "=COUNT(V)"}, {"G"}, "", {"1|2", "2|1", "3|0", "NULL|2"}},
        {"HAVING an aggregate", {"G", "=COUNT(*)"}, {"G"}, "COUNT(*) > 1", {"1|2", "NULL|2"}},
        {"HAVING a group column", {"G", "=SUM(V)"}, {"G"}, "G >= 2", {"2|5", "3|NULL"}},
        {"by two columns", {"G", "S", "=COUNT(*)"}, {"G", "S"}, "",
         {"1|a|1", "1|b|1", "2|c|1", "3|f|1", "NULL|d|1", "NULL|e|1"}},
        {"a group column computed on", {"=G * 10", "=COUNT(*)"}, {"G"}, "", {"10|2", "20|1", "30|1", "NULL|2"}},
        {"without GROUP BY", {"=COUNT(*)", "=SUM(V)", "=MIN(V)"}, {}, "", {"6|50|5"}},
        {"COUNT(*) twice", {"=COUNT(*)", "=COUNT(*)"}, {}, "", {"6|6"}},
        {"HAVING over the whole input", {"=COUNT(*)"}, {}, "COUNT(*) > 6", {}},
        {"HAVING COUNT(*) alone", {"=COUNT(*)"}, {}, "COUNT(*) = 6", {"6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TCVXSelectListItem> select, group;
        // The '=' is cut off and the rest becomes a computed item; other entries are plain column
        // names. The list is built anew for each case, since Query gets a copy with the same
        // expression pointers and uses them up.
        for (const char* s : c.Select) select.push_back(s[0] == '=' ? Agg(s + 1) : Col("", s));
        for (const char* s : c.Group) group.push_back(Col("", s));
        EXPECT_EQ(Query("T", select, group, c.Having), c.Expected);
    }
}

TEST_F(Grouping, GroupsOverAFilteredTable) {
    // The second cursor must skip the rows the table's filter drops, or a
    // group would end at a row nobody sees.
    const struct {
        // With V > 6, group 2 (5) and group 3 (NULL) vanish, and the rest sum to 10 + 20 = 30 and
        // 7 + 8 = 15.
        const char* Where;
        V Expected;
    } cases[] = {
        {"V > 6", {"1|2|30", "NULL|2|15"}},
        {"S <> 'a'", {"1|1|10", "2|1|5", "3|1|NULL", "NULL|2|15"}},
        {"S = 'b' OR S = 'e'", {"1|1|10", "NULL|1|8"}},
        {"V > 100", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Where);
        auto table = Table("T");
        // The filter has to be set while the test still holds the table; further down it is moved
        // into the grouping operator.
        table->SetFilter(Condition(*table, c.Where));
        std::vector<TCVXSelectListItem> select{Col("", "G"), Agg("COUNT(*)"), Agg("SUM(V)")};
        const TCVXFields group = Fields({Col("", "G")});
        auto g = std::make_unique<TCVXAOGroupBy>(std::move(table), &group, select);
        g->SetResultFields(select, false);
        Run(*g);
        EXPECT_EQ(Sorted(Rows(*g)), c.Expected);
    }
}

TEST_F(Grouping, AHavingClausePlacedOnTheGroupingOperator) {
    std::vector<TCVXSelectListItem> select{Col("", "G"), Agg("COUNT(*)")};
    const TCVXFields group = Fields({Col("", "G")});
    auto g = std::make_unique<TCVXAOGroupBy>(Table("T"), &group, select);
    g->SetResultFields(select, false);
    auto having = Condition(*g, "COUNT(*) > 1 AND G > 0");
    // Moves the parts of the condition that the operator can evaluate onto it. Nothing may be left
    // over afterwards, or that part of the HAVING would have no effect.
    having->ApplyFilterParts(g.get(), nullptr, nullptr, false, true);
    EXPECT_TRUE(having->IsEmpty());
    ASSERT_NE(g->FilterExpr(), nullptr);
    Run(*g);
    // The NULL group also has two rows, but G > 0 does not hold for it.
    EXPECT_EQ(Sorted(Rows(*g)), V{"1|2"});
}

TEST_F(Grouping, EmptyInputs) {
    // GROUP BY over nothing: no groups; without it one row of initial values.
    EXPECT_EQ(Query("EMPTY", {Col("", "G"), Agg("COUNT(*)")}, {Col("", "G")}), V{});
    EXPECT_EQ(Query("EMPTY", {Agg("COUNT(*)")}, {}), V{"0"});
    // Over no rows COUNT starts at 0 and SUM at NULL, and the single row shows these values.
    EXPECT_EQ(Query("EMPTY", {Agg("COUNT(*)"), Agg("SUM(V)")}, {}), V{"0|NULL"});
}

// A selected column must be in the GROUP BY list or inside an aggregate. A plain column, an
// expression and an unknown grouping column raise different codes.
TEST_F(Grouping, SelectListsThatDoNotFitTheGroupsRaise) {
    const auto code = [&](std::vector<TCVXSelectListItem> Select, std::vector<TCVXSelectListItem> Group) {
        return CodeOf([&] { Query("T", Select, Group); });
    };
    EXPECT_EQ(code({Col("", "G"), Col("", "S")}, {Col("", "G")}), 10342);
    // Without GROUP BY the rule is the same: a plain column is refused even though the whole table
    // forms one group.
    EXPECT_EQ(code({Col("", "S")}, {}), 10342);
    EXPECT_EQ(code({Computed("V + 1")}, {Col("", "G")}), 20269);
    EXPECT_EQ(code({Agg("COUNT(*)")}, {Col("", "NOPE")}), 20245);
    const std::string m = MessageOf([&] { Query("T", {Col("", "S")}, {Col("", "G")}); });
    // FieldNo counts from 0: G is 0, V is 1 and S is 2.
    EXPECT_EQ(m.rfind("Field is not included in GROUP BY list. Table name = '', Field name = 'S', FieldNo = 2, "
                      "Found field name = 'S'",
                      0),
              0u)
        << m;
    const std::string e = MessageOf([&] { Query("T", {Computed("V + 1", "W")}, {Col("", "G")}); });
    EXPECT_EQ(e.rfind("Expression (Name=\"W\", DisplayName=\"W\") cannot be used with GROUP BY.", 0), 0u) << e;
}

TEST_F(Grouping, GroupByAnAliasOfAComputedColumn) {
    // SELECT V / 10 AS D, COUNT(*) FROM T GROUP BY D
    auto table = Table("T");
    auto expr = std::make_unique<TCVXAOTableExpr>(std::move(table));
    std::vector<TCVXSelectListItem> inner{Computed("V / 10", "D"), Col("", "V")};
    // This must come before the grouping operator is built, as the table has no column D and the
    // name exists only in the result of the inner expression.
    expr->SetResultFields(inner, false);
    std::vector<TCVXSelectListItem> select{Col("", "D"), Agg("COUNT(*)")};
    const TCVXFields group = Fields({Col("", "D")});
    auto g = std::make_unique<TCVXAOGroupBy>(std::move(expr), &group, select);
    g->SetResultFields(select, false);
    Run(*g);
    // The division is between integers: 5, 7 and 8 give 0, 10 gives 1 and 20 gives 2, while the
    // NULL in V forms a group of its own.
    EXPECT_EQ(Sorted(Rows(*g)), (V{"0|3", "1|1", "2|1", "NULL|1"}));
}

// --- TOP ----------------------------------------------------------------------------------------

class TopRows : public OperatorTest {
protected:
    void SetUp() override {
        OperatorTest::SetUp();
        // V follows a different order from ID, so a result sorted by V or W cannot be mistaken for
        // the stored order.
        CreateTable("T", {{"ID", aftInteger}, {"V", aftInteger}},
                    {{1, 40}, {2, 10}, {3, 60}, {4, 20}, {5, 50}, {6, 30}});
    }
    // OrderBy names the sort columns and Desc those of them that run downwards. A null OrderBy
    // leaves the rows in the order of the table.
    std::unique_ptr<TCVXAOTableExpr> Expr(const char* OrderBy = nullptr, const char* Desc = "") {
        auto e = std::make_unique<TCVXAOTableExpr>(Table("T"));
        std::vector<TCVXSelectListItem> items{Col("", "ID"), Computed("V + 1", "W")};
        e->SetResultFields(items, false);
        // W is computed and not stored in T, so the order can only be applied once the result
        // columns are set.
        if (OrderBy) e->SetIndex(rtl::W(OrderBy), rtl::W(Desc), {});
        return e;
    }
};

TEST_F(TopRows, TopAfterOrderingTakesTheFirstRowsOfTheOrder) {
    const struct {
        const char* OrderBy;
        const char* Desc;
        // First counts from 1. Ordered by W the rows are 11, 21, 31, 41, 51, 61, so First 3 with
        // Count 2 gives 31 and 41, and First 6 with Count 5 gives just the last row.
        std::int64_t First, Count;
        V Expected;  // in reading order
    } cases[] = {
        {"W", "", 1, 2, {"2|11", "4|21"}},
        {"W", "W", 1, 2, {"3|61", "5|51"}},
        {"W", "", 3, 2, {"6|31", "1|41"}},
        {"ID", "ID", 1, 10, {"6|31", "5|51", "4|21", "3|61", "2|11", "1|41"}},
        {"W", "", 6, 5, {"3|61"}},
        {"W", "", 1, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("ORDER BY ") + c.OrderBy + " " + c.Desc + " TOP " + std::to_string(c.Count) + ", " +
                     std::to_string(c.First));
        auto top = std::make_unique<TCVXAOSQLTopRowCount>(Expr(c.OrderBy, c.Desc));
        top->SetTopRowCount(c.First, c.Count);
        Run(*top);
        // The rows are compared unsorted, because their order is part of what is tested.
        EXPECT_EQ(Rows(*top), c.Expected);
    }
}

TEST_F(TopRows, RowsBeforeTheFirstAreSkippedOnceWhateverTheLevels) {
    // No order: the table expression and the top node both take the limit.
    auto top = std::make_unique<TCVXAOSQLTopRowCount>(Expr());
    top->SetTopRowCount(3, 2);
    Run(*top);
    // The rows to skip must be counted at one level only. If the expression delivered rows 3 and 4
    // and the top node skipped two again, nothing would be left.
    EXPECT_EQ(Rows(*top), (V{"3|61", "4|21"}));
    // The table expression alone.
    auto expr = Expr();
    expr->SetTopRowCount(2, 3);
    Run(*expr);
    EXPECT_EQ(Rows(*expr), (V{"2|11", "3|61", "4|21"}));
}

TEST_F(TopRows, ATableOrderWithoutAnIndexSortsTheTableExpressionsResult) {
    // SELECT ID FROM T ORDER BY V DESC: the table has no index on V, so the
    // order moves up and the smaller result is sorted.
    for (const bool selectV : {false, true}) {
        SCOPED_TRACE(selectV ? "V selected" : "V not selected");
        auto table = Table("T");
        // The order is set on the table and not on the expression above it, and has to reach the
        // result from there.
        table->SetIndex(u"V", u"V", {});
        auto e = std::make_unique<TCVXAOTableExpr>(std::move(table));
        std::vector<TCVXSelectListItem> items{Col("", "ID")};
        // When V is not selected it is still needed as the sort key, yet must not appear among the
        // result columns.
        if (selectV) items.push_back(Col("", "V"));
        e->SetResultFields(items, false);
        Run(*e);
        const V expected = selectV ? V{"3|60", "5|50", "1|40", "6|30", "4|20", "2|10"} : V{"3", "5", "1", "6", "4", "2"};
        EXPECT_EQ(Rows(*e), expected);
    }
}

TEST_F(TopRows, ATableExpressionComputesItsColumnsOverItsInput) {
    auto e = Expr("ID", "ID");
    // Asked before Run, the count comes from the input table; the same question after Run is
    // answered for the expression's own rows and must agree.
    EXPECT_EQ(e->RecordCount(), 6);  // the input's, until it is stored
    Run(*e);
    EXPECT_EQ(Rows(*e), (V{"6|31", "5|51", "4|21", "3|61", "2|11", "1|41"}));
    EXPECT_EQ(e->RecordCount(), 6);
}

}  // namespace
