// Table and join operators. Every join shape (inner, left, right, full; with
// and without an extra ON condition over both tables) is checked against a
// plain nested-loop evaluation written here, over fixtures with NULL and
// duplicate keys. The extra-condition cases are the ones a merge that
// remembered its rewind point only at the first pair meeting the whole ON
// clause got wrong (a LEFT JOIN b ON a.k = b.k AND a.id + b.id <> 11 lost rows).
#include <functional>

#include "tests/dbengine/sql/OperatorFixture.h"

namespace {

using namespace optest;

struct TJoinData {
    const char* Name;
    std::vector<TRow> A, B;  // rows (ID, K); K may be NULL
};

struct TExtra {
    const char* Text;  // empty: no extra ON condition
    std::function<bool(int, int)> Holds;  // over a.ID, b.ID
};

const char* TypeName(TCVXJoinType t) {
    switch (t) {
        case ajtInner: return "INNER";
        case ajtLeftOuter: return "LEFT";
        case ajtRightOuter: return "RIGHT";
        case ajtFullOuter: return "FULL";
        default: return "CROSS";
    }
}

// The rows (a.ID, a.K, b.ID, b.K) a nested loop over both inputs gives.
std::vector<std::string> NestedLoop(const TJoinData& d, TCVXJoinType Type, const TExtra& Extra, bool Keys = true) {
    std::vector<std::string> out;
    std::vector<bool> bMatched(d.B.size(), false);
    for (const TRow& a : d.A) {
        bool aMatched = false;
        for (std::size_t j = 0; j < d.B.size(); ++j) {
            const TRow& b = d.B[j];
            const bool keys = !std::holds_alternative<std::monostate>(a[1]) &&
                              !std::holds_alternative<std::monostate>(b[1]) && a[1] == b[1];
            if (Keys && !keys) continue;
            if (Extra.Holds && !Extra.Holds(std::get<int>(a[0]), std::get<int>(b[0]))) continue;
            out.push_back(RowText(a) + "|" + RowText(b));
            aMatched = true;
            bMatched[j] = true;
        }
        if (!aMatched && (Type == ajtLeftOuter || Type == ajtFullOuter)) out.push_back(RowText(a) + "|NULL|NULL");
    }
    if (Type == ajtRightOuter || Type == ajtFullOuter)
        for (std::size_t j = 0; j < d.B.size(); ++j)
            if (!bMatched[j]) out.push_back("NULL|NULL|" + RowText(d.B[j]));
    return Sorted(out);
}


const std::vector<TJoinData> kData{
    {"duplicate keys, first right row fails the extra condition",
     {{1, 1}, {2, 1}, {3, 1}},
     {{10, 1}, {9, 1}, {8, 1}, {7, 2}}},
    {"NULL keys on both sides",
     {{1, N}, {2, 1}, {3, N}, {4, 2}},
     {{5, N}, {9, 1}, {10, 1}, {6, 3}, {7, N}}},
    {"keys 1,1 against 1,1,1", {{1, 1}, {2, 1}}, {{3, 1}, {4, 1}, {5, 1}}},
    {"runs of several keys with gaps",
     {{1, 1}, {5, 2}, {6, 2}, {2, 3}, {8, 4}, {4, 4}},
     {{10, 1}, {6, 2}, {5, 2}, {9, 3}, {3, 3}, {4, 5}, {7, 4}}},
    {"empty right input", {{1, 1}, {2, N}}, {}},
    {"empty left input", {}, {{1, 1}, {2, N}}},
    {"only NULL keys", {{1, N}, {2, N}}, {{3, N}}},
};

const std::vector<TExtra> kExtras{
    {"", nullptr},
    {"a.ID + b.ID <> 11", [](int a, int b) { return a + b != 11; }},
    {"a.ID < b.ID", [](int a, int b) { return a < b; }},
    {"a.ID + b.ID = 11", [](int a, int b) { return a + b == 11; }},
};

class JoinOperators : public OperatorTest {
protected:
    // a JOIN b ON a.K = b.K [AND extra], selecting a.ID, a.K, b.ID, b.K.
    std::unique_ptr<TCVXAOJoin> KeyJoin(const std::string& A, const std::string& B, TCVXJoinType Type,
                                        const char* Extra) {
        const TCVXFields l = Fields({Col("a", "K")}), r = Fields({Col("b", "K")});
        auto left = Table(A, "a");
        auto right = Table(B, "b");
        std::unique_ptr<TCVXAOJoin> join;
        if (*Extra) {
            // The condition is parsed against a join of the same inputs first,
            // then handed to the real one (which binds it when it executes).
            const TCVXFields l0 = Fields({Col("a", "K")}), r0 = Fields({Col("b", "K")});
            TCVXAOJoin probe(Table(A, "a"), Table(B, "b"), Type, false, &l0, &r0, nullptr);
            join = std::make_unique<TCVXAOJoin>(std::move(left), std::move(right), Type, false, &l, &r,
                                                Condition(probe, Extra));
        } else {
            join = std::make_unique<TCVXAOJoin>(std::move(left), std::move(right), Type, false, &l, &r, nullptr);
        }
        std::vector<TCVXSelectListItem> items{Col("a", "ID"), Col("a", "K"), Col("b", "ID"), Col("b", "K")};
        join->SetResultFields(items, false);
        return join;
    }
};

TEST_F(JoinOperators, EveryJoinShapeMatchesANestedLoopEvaluation) {
    for (std::size_t d = 0; d < kData.size(); ++d) {
        const std::string a = "a" + std::to_string(d), b = "b" + std::to_string(d);
        CreateTable(a, {{"ID", aftInteger}, {"K", aftInteger}}, kData[d].A);
        CreateTable(b, {{"ID", aftInteger}, {"K", aftInteger}}, kData[d].B);
        for (TCVXJoinType type : {ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter}) {
            for (const TExtra& extra : kExtras) {
                SCOPED_TRACE(std::string(kData[d].Name) + " / " + TypeName(type) + " / ON a.K = b.K" +
                             (*extra.Text ? std::string(" AND ") + extra.Text : ""));
                auto join = KeyJoin(a, b, type, extra.Text);
                Run(*join);
                EXPECT_EQ(Sorted(Rows(*join)), NestedLoop(kData[d], type, extra));
            }
        }
    }
}

// A few driving keys against an input with long runs of keys between them:
// the inner input jumps over the rows below the next driving key instead of
// stepping over each. Driving keys below all, between, equal to and above
// all inner keys, with NULLs and duplicates on both sides.
TEST_F(JoinOperators, JumpsOverLongGapsOfTheInnerInputGiveTheNestedLoopsRows) {
    std::vector<TRow> dense;
    for (int k = 0; k < 60; ++k) {
        if (k % 7 == 3) continue;
        for (int r = 0; r <= k % 3; ++r) dense.push_back({100 + static_cast<int>(dense.size()), k});
    }
    for (int i = 0; i < 3; ++i) dense.push_back({100 + static_cast<int>(dense.size()), N});
    const std::vector<TRow> sparse{{1, -5}, {2, 2}, {3, 2}, {4, 17}, {5, 30}, {6, 31}, {7, 58}, {8, 75}, {9, N}};
    const std::vector<TJoinData> data{{"few driving keys, many inner keys", sparse, dense},
                                      {"many driving keys, few inner keys", dense, sparse}};
    for (std::size_t d = 0; d < data.size(); ++d) {
        const std::string a = "ga" + std::to_string(d), b = "gb" + std::to_string(d);
        CreateTable(a, {{"ID", aftInteger}, {"K", aftInteger}}, data[d].A);
        CreateTable(b, {{"ID", aftInteger}, {"K", aftInteger}}, data[d].B);
        for (TCVXJoinType type : {ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter}) {
            for (const TExtra& extra : kExtras) {
                SCOPED_TRACE(std::string(data[d].Name) + " / " + TypeName(type) + " / ON a.K = b.K" +
                             (*extra.Text ? std::string(" AND ") + extra.Text : ""));
                auto join = KeyJoin(a, b, type, extra.Text);
                Run(*join);
                EXPECT_EQ(Sorted(Rows(*join)), NestedLoop(data[d], type, extra));
            }
        }
    }
}

TEST_F(JoinOperators, TheReportedLeftJoinKeepsTheSecondLeftRowsPartner) {
    CreateTable("a", {{"ID", aftInteger}, {"K", aftInteger}}, {{1, 1}, {2, 1}});
    CreateTable("b", {{"ID", aftInteger}, {"K", aftInteger}}, {{10, 1}, {9, 1}});
    auto join = KeyJoin("a", "b", ajtLeftOuter, "a.ID + b.ID <> 11");
    Run(*join);
    // 1+10 and 2+9 fail the condition; 1+9 and 2+10 meet it.
    EXPECT_EQ(Rows(*join), (std::vector<std::string>{"1|1|9|1", "2|1|10|1"}));
}

TEST_F(JoinOperators, RowOrderFollowsTheDrivingInputsKeys) {
    CreateTable("a", {{"ID", aftInteger}, {"K", aftInteger}}, {{1, 3}, {2, N}, {3, 1}, {4, 2}});
    CreateTable("b", {{"ID", aftInteger}, {"K", aftInteger}}, {{5, 1}, {6, 3}, {7, N}, {8, 1}});
    // A left join on a column the inner table has no index on looks its
    // partners up in memory: the driving rows come as stored, each with its
    // partners in their stored order.
    auto left = KeyJoin("a", "b", ajtLeftOuter, "");
    Run(*left);
    EXPECT_EQ(Rows(*left), (std::vector<std::string>{"1|3|6|3", "2|NULL|NULL|NULL", "3|1|5|1", "3|1|8|1",
                                                     "4|2|NULL|NULL"}));
    auto right = KeyJoin("a", "b", ajtRightOuter, "");
    Run(*right);
    EXPECT_EQ(Rows(*right),
              (std::vector<std::string>{"NULL|NULL|7|NULL", "3|1|5|1", "3|1|8|1", "1|3|6|3"}));
}

TEST_F(JoinOperators, FullOuterJoinGivesTwoRowsForNullKeysLeftFirstInKeyOrder) {
    CreateTable("a", {{"ID", aftInteger}, {"K", aftInteger}}, {{1, N}, {2, 2}, {3, 5}});
    CreateTable("b", {{"ID", aftInteger}, {"K", aftInteger}}, {{4, N}, {5, 2}, {6, 4}});
    auto join = KeyJoin("a", "b", ajtFullOuter, "");
    Run(*join);
    EXPECT_EQ(Rows(*join), (std::vector<std::string>{"1|NULL|NULL|NULL", "NULL|NULL|4|NULL", "2|2|5|2",
                                                     "NULL|NULL|6|4", "3|5|NULL|NULL"}));
}

TEST_F(JoinOperators, CrossCommaNaturalAndUsingJoins) {
    CreateTable("a", {{"ID", aftInteger}, {"K", aftInteger}}, {{1, 1}, {2, 2}});
    CreateTable("b", {{"ID", aftInteger}, {"K", aftInteger}}, {{1, 7}, {2, 2}, {3, 2}});
    CreateTable("c", {{"X", aftInteger}}, {{8}, {9}});
    CreateTable("e", {{"X", aftInteger}}, {});

    // An inner join without any equality is a cross join, left-major.
    const TCVXFields none;
    TCVXAOJoin cross(Table("a"), Table("c"), ajtInner, false, &none, &none, nullptr);
    EXPECT_EQ(cross.JoinType(), ajtCross);
    std::vector<TCVXSelectListItem> all{Star()};
    cross.SetResultFields(all, false);
    Run(cross);
    EXPECT_EQ(Rows(cross), (std::vector<std::string>{"1|1|8", "1|1|9", "2|2|8", "2|2|9"}));

    // A cross join with an empty input: no rows, and a count of 0 before it runs.
    TCVXAOJoin empty(Table("a"), Table("e"), ajtCross, false, nullptr, nullptr, nullptr);
    EXPECT_EQ(empty.RecordCount(), 0);
    Run(empty);
    EXPECT_EQ(empty.RecordCount(), 0);
    EXPECT_TRUE(Rows(empty).empty());

    // NATURAL over ID and K; without a common name it is a cross join.
    TCVXAOJoin natural(Table("a"), Table("b"), ajtInner, true, nullptr, nullptr, nullptr);
    EXPECT_TRUE(natural.FieldsLink());
    EXPECT_EQ(natural.Fields1().ItemCount(), 2);
    std::vector<TCVXSelectListItem> all2{Star()};
    natural.SetResultFields(all2, false);
    Run(natural);
    EXPECT_EQ(Rows(natural), (std::vector<std::string>{"2|2|2|2"}));
    TCVXAOJoin naturalCross(Table("a"), Table("c"), ajtInner, true, nullptr, nullptr, nullptr);
    EXPECT_FALSE(naturalCross.FieldsLink());
    Run(naturalCross);
    EXPECT_EQ(Rows(naturalCross).size(), 4u);

    // USING (K): the lists name the column without a table.
    const TCVXFields u1 = Fields({Col("a", "K")}), u2 = Fields({Col("b", "K")});
    TCVXAOJoin usingJoin(Table("a"), Table("b"), ajtLeftOuter, false, &u1, &u2, nullptr);
    std::vector<TCVXSelectListItem> items{Col("a", "ID"), Col("b", "ID")};
    usingJoin.SetResultFields(items, false);
    Run(usingJoin);
    EXPECT_EQ(Rows(usingJoin), (std::vector<std::string>{"1|NULL", "2|2", "2|3"}));
}

TEST_F(JoinOperators, JoinColumnErrors) {
    CreateTable("a", {{"ID", aftInteger}, {"K", aftInteger}}, {{1, 1}});
    CreateTable("b", {{"ID", aftInteger}, {"M", aftInteger}}, {{1, 1}});
    struct Case {
        const char* What;
        TCVXFields L, R;
        std::int32_t Code;
        const char* Text;
    };
    const std::vector<Case> cases{
        {"lists of different lengths", Fields({Col("a", "ID"), Col("a", "K")}), Fields({Col("b", "ID")}), 10330,
         "Error - different list lengths. L1 = 2, L2 = 1"},
        {"USING a column the right input lacks", Fields({Col("", "K")}), Fields({Col("b", "K")}), 10332,
         "Invalid field for join operation. Table name = 'b', FieldName = 'K', i = 0, FieldExists = 0"},
        {"an ambiguous left column", Fields({Col("", "ID")}), Fields({Col("b", "M")}), 10331,
         "Invalid field for join operation. Table name = '', FieldName = 'ID', i = 0, FieldExists = 2"},
        {"ON a.ID = a.K", Fields({Col("a", "ID")}), Fields({Col("a", "K")}), 10334,
         "Both join fields are from the same table. Field1 = 'ID', Field2 = 'K', No1 = 0, No2 = 1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string msg = MessageOf(
            [&] { TCVXAOJoin j(Table("a"), Table("b"), ajtInner, false, &c.L, &c.R, nullptr); });
        EXPECT_EQ(CodeOf([&] { TCVXAOJoin j(Table("a"), Table("b"), ajtInner, false, &c.L, &c.R, nullptr); }),
                  c.Code);
        EXPECT_NE(msg.find(c.Text), std::string::npos) << msg;
    }
}

TEST_F(JoinOperators, APairGivenRightColumnFirstIsExchanged) {
    CreateTable("a", {{"ID", aftInteger}, {"K", aftInteger}}, {{1, 1}, {2, 2}});
    CreateTable("b", {{"ID", aftInteger}, {"M", aftInteger}}, {{5, 2}});
    // ON b.M = a.K
    const TCVXFields l = Fields({Col("b", "M")}), r = Fields({Col("a", "K")});
    TCVXAOJoin join(Table("a"), Table("b"), ajtLeftOuter, false, &l, &r, nullptr);
    EXPECT_EQ(join.Fields1()[0], 1);
    EXPECT_EQ(join.Fields2()[0], 3);
    std::vector<TCVXSelectListItem> items{Col("a", "ID"), Col("b", "ID")};
    join.SetResultFields(items, false);
    Run(join);
    EXPECT_EQ(Rows(join), (std::vector<std::string>{"1|NULL", "2|5"}));
}

TEST_F(JoinOperators, MaterialisedInputsAreSortedForTheMerge) {
    // Inputs that are nodes of their own are materialised into result tables
    // and ordered by the join columns there.
    const TJoinData& d = kData[3];
    CreateTable("a", {{"ID", aftInteger}, {"K", aftInteger}}, d.A);
    CreateTable("b", {{"ID", aftInteger}, {"K", aftInteger}}, d.B);
    for (TCVXJoinType type : {ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter}) {
        SCOPED_TRACE(TypeName(type));
        auto in = [&](const char* name, const char* alias) {
            auto node = std::make_unique<TPassThrough>(Table(name, alias));
            std::vector<TCVXSelectListItem> all{Star()};
            node->SetResultFields(all, false);
            return node;
        };
        const TCVXFields l0 = Fields({Col("a", "K")}), r0 = Fields({Col("b", "K")});
        TCVXAOJoin probe(Table("a", "a"), Table("b", "b"), type, false, &l0, &r0, nullptr);
        auto left = in("a", "a");
        auto right = in("b", "b");
        TCVXAOJoin join(std::move(left), std::move(right), type, false, &l0, &r0,
                        Condition(probe, "a.ID + b.ID <> 11"));
        std::vector<TCVXSelectListItem> items{Col("a", "ID"), Col("a", "K"), Col("b", "ID"), Col("b", "K")};
        join.SetResultFields(items, false);
        Run(join);
        EXPECT_EQ(Sorted(Rows(join)), NestedLoop(d, type, kExtras[1]));
    }
}

TEST_F(JoinOperators, TextKeysMergeCaseSensitively) {
    // The inputs are sorted by their text keys and merged: the merge compares
    // exactly as the sort orders, so "a", "A", "B" and "b" each find only themselves.
    const TJoinData d{"text keys",
                      {{1, "b"}, {2, "A"}, {3, N}, {4, "a"}, {5, "B"}, {6, "a"}, {7, "ab"}, {8, "Ab"}},
                      {{10, "a"}, {9, "B"}, {8, "b"}, {7, N}, {6, "A"}, {5, "a"}, {4, "aB"}, {3, "Ab"}}};
    CreateTable("ta", {{"ID", aftInteger}, {"K", aftString, 10}}, d.A);
    CreateTable("tb", {{"ID", aftInteger}, {"K", aftString, 10}}, d.B);
    for (TCVXJoinType type : {ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter}) {
        for (const TExtra& extra : kExtras) {
            SCOPED_TRACE(std::string(TypeName(type)) + " " + extra.Text);
            auto join = KeyJoin("ta", "tb", type, extra.Text);
            Run(*join);
            EXPECT_EQ(Sorted(Rows(*join)), NestedLoop(d, type, extra));
        }
    }
}

TEST_F(JoinOperators, JoinsWithOnlyAnOnConditionRunAsNestedLoops) {
    // ON a.ID < b.ID (no equality): every pair is tested.
    const TJoinData& d = kData[1];
    CreateTable("a", {{"ID", aftInteger}, {"K", aftInteger}}, d.A);
    CreateTable("b", {{"ID", aftInteger}, {"K", aftInteger}}, d.B);
    for (const TExtra& extra : {kExtras[2], kExtras[3]}) {
        for (TCVXJoinType type : {ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter}) {
            SCOPED_TRACE(std::string(TypeName(type)) + " ON " + extra.Text);
            const TCVXFields none;
            TCVXAOJoin probe(Table("a", "a"), Table("b", "b"), ajtCross, false, nullptr, nullptr, nullptr);
            TCVXAOJoin join(Table("a", "a"), Table("b", "b"), type, false, &none, &none,
                            Condition(probe, extra.Text));
            EXPECT_FALSE(join.FieldsLink());
            std::vector<TCVXSelectListItem> items{Col("a", "ID"), Col("a", "K"), Col("b", "ID"), Col("b", "K")};
            join.SetResultFields(items, false);
            Run(join);
            EXPECT_EQ(Sorted(Rows(join)), NestedLoop(d, type, extra, false));
        }
    }
}

}  // namespace
