// Placing a query's condition in its operator tree: parts sink to the lowest
// operator that can evaluate them (below an outer join only the parts that
// read the input it keeps whole, into that input), equalities of
// two tables' columns become join links (ambiguous names refused), and a
// table node's part that an index answers reads only the rows it needs.
#include <functional>

#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/core/CVXTableData.h"
#include "tests/dbengine/sql/OperatorFixture.h"

namespace {

using namespace optest;

// A condition as text: operators in prefix form over qualified field names.
std::string Dump(const TCVXExprNode& n) {
    if (n.IsConst()) return n.Value.IsNull() ? "NULL" : rtl::U8(n.Value.AsWideString());
    if (n.IsField()) {
        const auto& f = static_cast<const TCVXExprNodeField&>(n);
        return rtl::U8(f.TableName().empty() ? f.FieldName() : f.TableName() + u"." + f.FieldName());
    }
    if (n.ChildCount() == 0) return DataOperatorText(n.Operator);
    std::string s = DataOperatorText(n.Operator) + "(";
    for (std::size_t i = 0; i < n.ChildCount(); ++i) s += (i ? "," : "") + Dump(n.Child(i));
    return s + ")";
}
std::string Dump(const TCVXExpression* e) { return e && e->Root() ? Dump(*e->Root()) : "-"; }

std::string ItemsText(const TCVXFields& f) {
    std::string s;
    for (const auto& i : f.Items) s += (s.empty() ? "" : ",") + rtl::U8(i.TableName + u"." + i.FieldName);
    return s;
}


class FilterPlacement : public OperatorTest {
protected:
    void SetUp() override {
        OperatorTest::SetUp();
        CreateTable("A", {{"ID", aftInteger}, {"K", aftInteger}, {"FLAG", aftBoolean}},
                    {{1, 1}, {2, 2}, {3, N}, {4, 2}});
        CreateTable("B", {{"ID", aftInteger}, {"K", aftInteger}}, {{5, 2}, {6, 1}, {7, 9}});
    }
    std::unique_ptr<TCVXAOJoin> Join(TCVXJoinType Type) {
        return std::make_unique<TCVXAOJoin>(Table("A", "a"), Table("B", "b"), Type, false, nullptr, nullptr, nullptr);
    }
};

TEST_F(FilterPlacement, PartsSinkToTheLowestOperatorAndBelowAnOuterJoinOnlyToItsKeptSide) {
    const struct {
        TCVXJoinType Type;
        const char* Condition;
        const char* Left;   // the parts each node receives
        const char* Right;
        const char* Join;
    } cases[] = {
        {ajtCross, "a.ID > 1 AND b.K = 2 AND a.ID + b.ID > 3", ">(a.ID,1)", "=(b.K,2)", ">(+(a.ID,b.ID),3)"},
        {ajtCross, "a.ID > 1 AND a.K < 5", "AND(>(a.ID,1),<(a.K,5))", "-", "-"},
        {ajtCross, "a.ID > 1 AND a.K < 5 AND a.ID <> 9", "AND(>(a.ID,1),<(a.K,5),<>(a.ID,9))", "-", "-"},
        {ajtCross, "a.ID = b.ID OR a.K = 1", "-", "-", "OR(=(a.ID,b.ID),=(a.K,1))"},
        // An unqualified name goes to the first input that has it.
        {ajtCross, "K = 2", "=(K,2)", "-", "-"},
        // An aggregate waits for a grouping operator.
        {ajtCross, "a.ID > 1 AND COUNT(*) > 2", ">(a.ID,1)", "-", "-"},
        // A Boolean column alone waits for the operator that holds it.
        {ajtCross, "FLAG AND b.ID > 5", "FLAG", ">(b.ID,5)", "-"},
        // Below an outer join only into the input it keeps whole, and only
        // what reads that input alone.
        {ajtLeftOuter, "a.ID > 1 AND b.K = 2", ">(a.ID,1)", "-", "=(b.K,2)"},
        {ajtLeftOuter, "a.K = 1 OR b.K = 2", "-", "-", "OR(=(a.K,1),=(b.K,2))"},
        {ajtLeftOuter, "FLAG AND a.K = b.K + 1", "FLAG", "-", "=(a.K,+(b.K,1))"},
        {ajtRightOuter, "a.ID > 1 AND b.K = 2 AND b.ID < 7", "-", "AND(=(b.K,2),<(b.ID,7))", ">(a.ID,1)"},
        {ajtFullOuter, "b.K = 2", "-", "-", "=(b.K,2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Condition);
        auto join = Join(c.Type);
        auto cond = Condition(*join, c.Condition);
        cond->ApplyFilterParts(join.get(), nullptr, nullptr, true, false);
        EXPECT_EQ(Dump(join->FilterExpr()), c.Join);
        EXPECT_EQ(Dump(join->RightAO()->FilterExpr()), c.Right);
        EXPECT_EQ(Dump(join->LeftAO()->FilterExpr()), c.Left);
        if (std::string(c.Condition).find("COUNT") != std::string::npos)
            EXPECT_EQ(Dump(cond.get()), "AND(>(COUNT(*),2))");
        else
            EXPECT_TRUE(cond->IsEmpty());
    }
}

TEST_F(FilterPlacement, WithoutRecursionOnlyTheGivenOperatorTakesParts) {
    auto join = Join(ajtCross);
    auto cond = Condition(*join, "a.ID > 1 AND b.K = 2");
    cond->ApplyFilterParts(join.get(), nullptr, nullptr, false, false);
    EXPECT_EQ(Dump(join->FilterExpr()), "AND(>(a.ID,1),=(b.K,2))");
    EXPECT_EQ(join->LeftAO()->FilterExpr(), nullptr);
    // Parts for one input only: the other input's parts stay.
    auto cond2 = Condition(*join, "a.K = 1 AND b.ID < 7");
    cond2->ApplyFilterParts(join->RightAO(), nullptr, nullptr, false, false);
    EXPECT_EQ(Dump(join->RightAO()->FilterExpr()), "<(b.ID,7)");
    EXPECT_EQ(Dump(cond2.get()), "AND(=(a.K,1))");
}

TEST_F(FilterPlacement, PlacedPartsGiveTheRowsOfTheWholeCondition) {
    // a CROSS JOIN b WHERE a.K = b.K AND a.ID > 1 AND b.ID < 7: the join link and
    // the two one-table parts end in three different operators.
    auto join = Join(ajtCross);
    auto cond = Condition(*join, "a.K = b.K AND a.ID > 1 AND b.ID < 7");
    cond->ApplyFilterParts(join.get(), nullptr, nullptr, true, false);
    EXPECT_TRUE(cond->IsEmpty());
    std::vector<TCVXSelectListItem> items{Col("a", "ID"), Col("b", "ID")};
    join->SetResultFields(items, false);
    Run(*join);
    EXPECT_EQ(Sorted(Rows(*join)), (std::vector<std::string>{"2|5", "4|5"}));
}

TEST_F(FilterPlacement, EqualitiesOfTwoTablesBecomeJoinLinks) {
    auto join = Join(ajtInner);
    TCVXAO* a = join->LeftAO();
    TCVXAO* b = join->RightAO();
    const struct {
        const char* Condition;
        int Links;
        const char* List1;
        const char* List2;
        const char* Left;  // what stays
    } cases[] = {
        {"a.K = b.K", 1, "a.K", "b.K", "-"},
        {"a.K = b.K AND a.ID = a.K AND b.ID = a.ID", 2, "a.K,b.ID", "b.K,a.ID", "AND(=(a.ID,a.K))"},
        {"a.K = b.K AND a.ID > 2", 1, "a.K", "b.K", "AND(>(a.ID,2))"},
        {"a.K = b.K OR a.ID = b.ID", 0, "", "", "OR(=(a.K,b.K),=(a.ID,b.ID))"},
        {"a.K + 0 = b.K", 0, "", "", "=(+(a.K,0),b.K)"},
        {"a.K > b.K", 0, "", "", ">(a.K,b.K)"},
        {"a.ID = FLAG", 0, "", "", "=(a.ID,FLAG)"},  // both in one operator
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Condition);
        auto cond = Condition(*join, c.Condition);
        TCVXFields l1, l2;
        EXPECT_EQ(cond->ExtractJoinConditions(a, b, l1, l2), c.Links);
        EXPECT_EQ(ItemsText(l1), c.List1);
        EXPECT_EQ(ItemsText(l2), c.List2);
        EXPECT_EQ(Dump(cond.get()), c.Left);
    }
    // A name that matches columns of both operators.
    auto left = Condition(*join, "a.K = b.K AND ID = b.K");
    auto right = Condition(*join, "b.K = ID");
    TCVXFields l1, l2;
    EXPECT_EQ(CodeOf([&] { left->ExtractJoinConditions(a, b, l1, l2); }), 10404);
    EXPECT_EQ(MessageOf([&] { right->ExtractJoinConditions(a, b, l1, l2); }).rfind("Ambiguous field reference to 'ID'", 0),
              0u);
    EXPECT_EQ(CodeOf([&] { right->ExtractJoinConditions(a, b, l1, l2); }), 10405);
}

TEST_F(FilterPlacement, ATableNodesIndexedPartReadsOnlyItsRows) {
    TCVXTable t;
    t.SetDatabaseName(Db->DatabaseName());
    t.SetTableName(u"C");
    t.AdvFieldDefs().Add(u"ID", aftInteger, 0);
    t.AdvFieldDefs().Add(u"K", aftInteger, 0);
    t.AdvIndexDefs().Add(u"iID", u"ID", data::ixUnique);
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= 300; ++i) {
        t.Insert();
        TCVXVariant v;
        v.SetAsInteger(i);
        t.SetFieldValue(v, 0, true);
        v.SetAsInteger(i % 7);
        t.SetFieldValue(v, 1, true);
        t.Post();
    }
    t.Close();
    const struct {
        const char* Condition;
        std::vector<std::string> Rows;
        bool Indexed;  // the unique index answers the part: a few reads, else every row
    } cases[] = {
        {"ID = 150", {"150|3"}, true},
        {"ID = 150 AND K = 3", {"150|3"}, true},
        {"ID = 150 AND K = 4", {}, true},
        {"K = 3 AND ID = 10", {"10|3"}, true},
        {"ID = 999", {}, true},
        {"ID = 150 OR ID = 151", {"150|3", "151|4"}, true},
        {"ID + 0 = 150", {"150|3"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Condition);
        auto node = Table("C", "c");
        node->SetFilter(Condition(*node, c.Condition));
        std::vector<TCVXSelectListItem> items{Col("c", "ID"), Col("c", "K")};
        node->SetResultFields(items, false);
        auto* cursor = dynamic_cast<TCVXLocalCursor*>(node->ResultDataset()->Handle());
        ASSERT_NE(cursor, nullptr);
        TCVXTableData* data = cursor->TableData;
        const std::int64_t before = data->SearchRecordReads;
        Run(*node);
        EXPECT_EQ(Sorted(Rows(*node)), c.Rows);
        const std::int64_t reads = data->SearchRecordReads - before;
        if (c.Indexed)
            EXPECT_LE(reads, 4);
        else
            EXPECT_GE(reads, 300);
    }
}

}  // namespace

namespace {

using namespace optest;

// Rows and rows read for a condition over table C (ID 1..300, D = ID / 10,
// every tenth D NULL; S the text of ID), which has a unique index on ID and a
// descending one on D.
class BetweenPlacement : public OperatorTest {
protected:
    void SetUp() override {
        OperatorTest::SetUp();
        TCVXTable t;
        t.SetDatabaseName(Db->DatabaseName());
        t.SetTableName(u"C");
        t.AdvFieldDefs().Add(u"ID", aftInteger, 0);
        t.AdvFieldDefs().Add(u"D", aftInteger, 0);
        t.AdvFieldDefs().Add(u"S", aftString, 10);
        t.AdvIndexDefs().Add(u"iID", u"ID", data::ixUnique);
        t.AdvIndexDefs().Add(u"iD", u"D", 0, false, u"D", u"");
        t.AdvIndexDefs().Add(u"iS", u"S", 0);
        t.CreateTable();
        t.Open();
        for (int i = 1; i <= 300; ++i) {
            t.Insert();
            TCVXVariant v;
            v.SetAsInteger(i);
            t.SetFieldValue(v, 0, true);
            if (i % 10 != 0) {
                v.SetAsInteger(i / 10);
                t.SetFieldValue(v, 1, true);
            }
            v.SetAsWideString(rtl::IntToStr(i));
            t.SetFieldValue(v, 2, true);
            t.Post();
        }
        t.Close();
    }
    // The IDs found (sorted) and the records the table read for them.
    std::pair<std::vector<std::string>, std::int64_t> Query(const char* Condition) {
        auto node = Table("C", "c");
        node->SetFilter(this->Condition(*node, Condition));
        std::vector<TCVXSelectListItem> items{Col("c", "ID")};
        node->SetResultFields(items, false);
        auto* cursor = dynamic_cast<TCVXLocalCursor*>(node->ResultDataset()->Handle());
        if (!cursor) throw std::runtime_error("no local cursor");
        const std::int64_t before = cursor->TableData->SearchRecordReads;
        Run(*node);
        std::vector<std::string> ids;
        for (const auto& row : Rows(*node)) ids.push_back(row);
        std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
            return std::stoi(a) < std::stoi(b);
        });
        return {ids, cursor->TableData->SearchRecordReads - before};
    }
};

std::vector<std::string> Ids(std::initializer_list<int> List) {
    std::vector<std::string> r;
    for (int i : List) r.push_back(std::to_string(i));
    return r;
}

TEST_F(BetweenPlacement, BetweenReadsOnlyTheRowsOfItsRangeAndFindsWhatAFullScanFinds) {
    const struct {
        const char* Condition;
        std::vector<std::string> Ids;
        // An index range reads about the rows found (the key group next to a
        // bound may be read too); a full scan reads all 300.
        std::int64_t MaxReads;
    } cases[] = {
        {"ID BETWEEN 100 AND 104", Ids({100, 101, 102, 103, 104}), 8},
        {"ID BETWEEN 299 AND 400", Ids({299, 300}), 5},
        {"ID BETWEEN 104 AND 100", {}, 3},
        {"ID BETWEEN 5 AND 5", Ids({5}), 3},
        {"ID BETWEEN 100 AND 104 AND ID <> 102", Ids({100, 101, 103, 104}), 8},
        {"ID BETWEEN 100 AND 110 AND D = 10", Ids({101, 102, 103, 104, 105, 106, 107, 108, 109}), 20},
        // A descending index: the same range, read from its other end.
        {"D BETWEEN 3 AND 4", Ids({31, 32, 33, 34, 35, 36, 37, 38, 39, 41, 42, 43, 44, 45, 46, 47, 48, 49}), 22},
        // NULL keys are in no range.
        {"D BETWEEN 0 AND 0", Ids({1, 2, 3, 4, 5, 6, 7, 8, 9}), 20},
        // These read every row: no usable bound, a negation, or text (BETWEEN ignores its case).
        {"ID BETWEEN NULL AND 5", {}, 300},
        {"ID BETWEEN 1.5 AND 3", Ids({2, 3}), 300},
        {"ID NOT BETWEEN 2 AND 299", Ids({1, 300}), 300},
        {"S BETWEEN '10' AND '100'", Ids({10, 100}), 300},
        {"ID + 0 BETWEEN 1 AND 2", Ids({1, 2}), 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Condition);
        const auto [ids, reads] = Query(c.Condition);
        EXPECT_EQ(ids, c.Ids);
        if (c.MaxReads < 300)
            EXPECT_LE(reads, c.MaxReads);
        else
            EXPECT_GE(reads, 300);
    }
}

// An OR or IN list over one index's column reads the records of its values
// and ranges only, each found once however many branches it meets; branches
// over other columns, or values the column cannot hold, read every row.
TEST_F(BetweenPlacement, OrAndInListsOverOneIndexReadOnlyTheirRanges) {
    const auto where = [](auto Keep) {
        std::vector<std::string> r;
        for (int i = 1; i <= 300; ++i)
            if (Keep(i, i % 10 == 0 ? -1 : i / 10)) r.push_back(std::to_string(i));
        return r;
    };
    const struct {
        const char* Condition;
        std::vector<std::string> Ids;
        std::int64_t MaxReads;  // 300: every row is read
    } cases[] = {
        {"ID IN (150, 5, 77)", Ids({5, 77, 150}), 6},
        {"ID IN (5, 5, NULL, 150, 999)", Ids({5, 150}), 6},
        {"ID IN (1.0, 2)", Ids({1, 2}), 4},
        {"ID = 250 OR ID = 3", Ids({3, 250}), 4},
        {"ID = 3 OR ID = 3 OR 3 = ID", Ids({3}), 6},
        {"ID = NULL OR ID = 4", Ids({4}), 4},
        {"ID < 4 OR ID > 297", Ids({1, 2, 3, 298, 299, 300}), 12},
        {"ID BETWEEN 10 AND 14 OR ID BETWEEN 12 AND 16", where([](int i, int) { return i >= 10 && i <= 16; }), 16},
        {"(ID = 7 AND D = 0) OR ID = 8 OR (ID = 9 AND D = 5)", Ids({7, 8}), 6},
        {"ID IN (5, 150, 151) AND D = 15", Ids({151}), 12},
        {"ID IN (3) OR (ID IN (4, 6) OR ID = 3)", Ids({3, 4, 6}), 6},
        // A descending index, NULL keys among its values.
        {"D = 3 OR D = 5", where([](int, int d) { return d == 3 || d == 5; }), 22},
        {"D IN (0, 29)", where([](int, int d) { return d == 0 || d == 29; }), 22},
        {"D IS NULL OR D = 1", where([](int, int d) { return d == -1 || d == 1; }), 44},
        {"D > 28 OR D < 1", where([](int, int d) { return d > 28 || d == 0; }), 60},
        // Text in the index's own case rule.
        {"S = '12' OR S = '250'", Ids({12, 250}), 4},
        // Branches over two indexes.
        {"ID = 5 OR D = 0", where([](int i, int d) { return i == 5 || d == 0; }), 14},
        {"D = 0 OR ID IN (5, 200) OR S = '250'", where([](int i, int d) { return i == 200 || i == 250 || d == 0; }),
         16},
        // These read every row: a branch no index serves, a value the column
        // cannot hold, text in an IN list (compared without case), a
        // negation.
        {"ID = 5 OR ID + 0 = 7", Ids({5, 7}), 300},
        {"ID IN (1.5, 2)", Ids({2}), 300},
        {"S IN ('12', '250')", Ids({12, 250}), 300},
        {"ID + 0 < 3 AND ID NOT IN (1)", Ids({2}), 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Condition);
        const auto [ids, reads] = Query(c.Condition);
        EXPECT_EQ(ids, c.Ids);
        if (c.MaxReads < 300)
            EXPECT_LE(reads, c.MaxReads);
        else
            EXPECT_GE(reads, 300);
    }
}

// A range between two bounds that answer the whole condition leaves its
// records to be read once, by whoever reads the rows: the table's search
// reads none of them to check the condition again. Where a bound may let
// NULL keys in, or another part decides a bound, the search reads the
// records in range and checks them.
TEST_F(BetweenPlacement, ARangeThatAnswersItsPartsReadsNoRecordToCheckIt) {
    const auto range = [](int From, int To, bool SkipTens) {
        std::vector<std::string> r;
        for (int i = From; i <= To; ++i)
            if (!SkipTens || i % 10 != 0) r.push_back(std::to_string(i));
        return r;
    };
    const struct {
        const char* Condition;
        std::vector<std::string> Ids;
        bool Answered;  // by the range alone: the search reads no record
    } cases[] = {
        {"ID BETWEEN 100 AND 104", range(100, 104, false), true},
        {"D BETWEEN 3 AND 4", range(31, 49, true), true},
        {"D BETWEEN 4 AND 3", {}, true},
        {"ID >= 2 AND ID < 5", Ids({2, 3, 4}), true},
        {"5 > ID AND 2 <= ID", Ids({2, 3, 4}), true},
        {"D < 3 AND D > 1", range(21, 29, true), true},
        {"D <= 1 AND D IS NOT NULL", range(1, 19, true), true},
        {"ID <= 3 AND ID IS NOT NULL", Ids({1, 2, 3}), true},
        // The NULL keys are in range: each record is read to be checked.
        {"D < 2", range(1, 19, true), false},
        {"D <= 1 AND ID < 300", range(1, 19, true), false},
        // Another part on the same column decides the range.
        {"D BETWEEN 1 AND 2 AND D > 1", range(21, 29, true), false},
        {"D BETWEEN 1 AND 3 AND D <= 2", range(11, 29, true), false},
        {"ID BETWEEN 3 AND 6 AND ID <> 4", Ids({3, 5, 6}), false},
        // Equal bounds make an equality that takes the BETWEEN's place.
        {"ID BETWEEN 7 AND 7", Ids({7}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Condition);
        const auto [ids, reads] = Query(c.Condition);
        EXPECT_EQ(ids, c.Ids);
        if (c.Answered)
            EXPECT_EQ(reads, 0);
        else
            EXPECT_GE(reads, static_cast<std::int64_t>(c.Ids.size()));
    }
}

}  // namespace
