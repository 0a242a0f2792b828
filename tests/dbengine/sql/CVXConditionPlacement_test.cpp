// Index-scan planning from search conditions: which parts of a filter bound
// which index (tables of conditions and the scan conditions they give), the
// multi-column extension, taking answered parts out and putting them back,
// the errors of a part that cannot be a scan condition, and, end to end on a
// MEMORY table, that a filter an index answers reads only the records in the
// index's range and shows the same rows as a full scan.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/dbengine/sql/ConditionTestSupport.h"

namespace sqltest {
namespace {

std::string CondText(TCVXSearchCondition c) {
    switch (c) {
        case scEqual: return "=";
        case scLower: return "<";
        case scGreater: return ">";
        case scLowerEqual: return "<=";
        case scGreaterEqual: return ">=";
        default: return "none";
    }
}

class ScanConditions : public ItemsTable {
protected:
    // "index op key1,key2" for each key condition of the array.
    std::vector<std::string> Describe(TCVXScanSearchConditionArray& A, TCVXIndexDefs& Defs) {
        std::vector<std::string> out;
        for (std::int32_t i = 0; i < A.Count(); ++i) {
            const TCVXScanSearchCondition& c = A.Items(i);
            if (c.Expression) continue;
            const auto* def = dynamic_cast<const TCVXIndexDef*>(Defs.GetDefByObjectId(c.IndexID));
            std::string s = def ? std::string(def->Name()) : "?";
            s += " " + CondText(c.Condition) + " ";
            const auto* key = static_cast<const std::uint8_t*>(c.KeyRecordBuffer);
            for (std::int32_t k = 0; k < c.KeyFieldCount; ++k) {
                const std::int32_t no =
                    Cursor.FieldDefs.GetDefNumberByName(rtl::UnicodeToAnsi(def->GetIndexColumn(k).FieldName));
                const TCVXFieldDef& d = Cursor.FieldDefs.GetDef(no);
                if (k) s += ",";
                if (IsFieldNull(key, no)) {
                    s += "NULL";
                } else {
                    TCVXVariant v;
                    v.SetData(key + d.MemoryOffset, d.MemoryDataSize, d.BaseFieldType, true);
                    s += rtl::U8(v.AsWideString());
                }
            }
            EXPECT_TRUE(c.CreatedFromExpression);
            EXPECT_EQ(c.ParentExpressions.size(), static_cast<std::size_t>(c.KeyFieldCount));
            out.push_back(s);
        }
        return out;
    }
    // The key conditions the table search gathers for the filter (creation,
    // then the multi-column extension).
    std::vector<std::string> Plan(const std::u16string& Filter, bool CaseInsensitive = false,
                                  bool PartialKey = false) {
        TTableCondition cond(Cursor, Filter, CaseInsensitive, PartialKey);
        TCVXScanSearchConditionArray a;
        a.AddExpression(&cond.Expr);
        a.CreateIndexScanConditionsFromExpressions(Cursor.GetIndexDefs(), Session.SessionID);
        return Describe(a, Cursor.GetIndexDefs());
    }
};

using V = std::vector<std::string>;

TEST_F(ScanConditions, PartsBoundTheIndexesTheyCan) {
    const struct {
        std::u16string Filter;
        bool CaseInsensitive;
        V Expected;
    } cases[] = {
        // The field on either side; a descending index turns the direction.
        {u"VAL > 5", false, {"iVAL > 5", "iVALD < 5"}},
        {u"5 < VAL", false, {"iVAL > 5", "iVALD < 5"}},
        {u"VAL <= 5", false, {"iVAL <= 5", "iVALD >= 5"}},
        {u"5 <= VAL", false, {"iVAL >= 5", "iVALD <= 5"}},
        {u"ID = 3", false, {"iID = 3"}},
        // Never: <>, LIKE, OR, NOT, computed fields, field against field.
        {u"VAL <> 5", false, {}},
        {u"TXT LIKE 'a%'", false, {}},
        {u"TXT LIKE '%a'", false, {}},
        {u"VAL = 1 OR VAL = 2", false, {}},
        {u"NOT (VAL = 1)", false, {}},
        {u"VAL + 0 = 5", false, {}},
        {u"VAL = ID", false, {}},
        {u"VAL IN (1, 2)", false, {}},
        // Case: UPPER / LOWER may use a case-insensitive index with a constant in that case.
        {u"UPPER(NAME) = 'SMITH'", false, {"iNAME = SMITH"}},
        {u"UPPER(NAME) = 'Smith'", false, {}},
        {u"LOWER(NAME) = 'smith'", false, {"iNAME = smith"}},
        {u"NAME = 'Smith'", false, {}},
        {u"NAME = 'Smith'", true, {"iNAME = Smith"}},
        {u"TXT = 't5'", false, {"iTXT = t5"}},
        {u"TXT = 't5'", true, {}},
        {u"UPPER(TXT) = 'T5'", false, {}},
        // A string constant must be shorter than the column's 11 bytes.
        {u"TXT = 'abcdefghij'", false, {"iTXT = abcdefghij"}},
        {u"TXT = 'abcdefghijk'", false, {}},
        // A constant the column cannot hold unchanged bounds nothing.
        {u"VAL >= 2.5", false, {}},
        {u"VAL = 2.0", false, {"iVAL = 2", "iVALD = 2"}},
        // AND-parts, nested ones too; the multi-column index grows by equalities.
        {u"GRP = 1 AND VAL = 2", false, {"iGV = 1,2", "iVAL = 2", "iVALD = 2"}},
        {u"VAL = 2 AND GRP = 1", false, {"iVAL = 2", "iVALD = 2", "iGV = 1,2"}},
        {u"GRP = 1 AND VAL > 2", false, {"iGV = 1", "iVAL > 2", "iVALD < 2"}},
        {u"GRP > 1 AND VAL = 2", false, {"iGV > 1", "iVAL = 2", "iVALD = 2"}},
        {u"ID = 1 AND (GRP = 2 AND (VAL = 3 OR ID = 4))", false, {"iID = 1", "iGV = 2"}},
        // NULL tests.
        {u"GRP IS NULL AND VAL IS NULL", false, {"iGV = NULL,NULL", "iVAL = NULL", "iVALD = NULL"}},
        {u"VAL IS NOT NULL", false, {"iVAL > NULL", "iVALD < NULL"}},
        {u"GRP = 1 AND VAL IS NOT NULL", false, {"iGV = 1", "iVAL > NULL", "iVALD < NULL"}},
        {u"GRP IS NULL AND VAL = 4", false, {"iGV = NULL,4", "iVAL = 4", "iVALD = 4"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Plan(c.Filter, c.CaseInsensitive), c.Expected) << rtl::U8(c.Filter);
}

TEST_F(ScanConditions, PrefixComparisonsBoundNothing) {
    // With the partial-key option "=" compares a prefix: no index range answers it.
    EXPECT_EQ(Plan(u"TXT = 't1*'", false, true), V{});
    EXPECT_EQ(Plan(u"TXT = 't1*'", false, false), V{"iTXT = t1*"});
}

TEST_F(ScanConditions, TemporaryIndexOfAnotherSessionAndBlobColumns) {
    TTableCondition cond(Cursor, u"VAL = 3 AND GRP = 1");
    TCVXIndexDefs defs;
    TCVXIndexDef& own = AddIndex(defs, "own", {u"VAL"}, {u"ASC"}, {u"CASE"});
    own.ObjectID = 901;
    own.Temporary = true;
    own.SessionID = 5;
    TCVXIndexDef& other = AddIndex(defs, "other", {u"GRP", u"VAL"}, {u"ASC", u"ASC"}, {u"CASE", u"CASE"});
    other.ObjectID = 902;
    other.Temporary = true;
    other.SessionID = 6;
    TCVXScanSearchConditionArray a;
    cond.Expr.CreateIndexScanConditions(a, defs, 5);
    ASSERT_EQ(a.Count(), 1);
    EXPECT_EQ(a.Items(0).IndexID, 901);
    // The second column of a condition is not asked for the session.
    TCVXScanSearchConditionArray b;
    cond.Expr.CreateIndexScanConditions(b, defs, 6);
    ASSERT_EQ(b.Count(), 1);
    EXPECT_EQ(b.Items(0).IndexID, 902);
    EXPECT_TRUE(cond.Expr.ExtendMultiFieldIndexCondition(b.Items(0), defs));
    EXPECT_EQ(b.Items(0).KeyFieldCount, 2);
    EXPECT_FALSE(cond.Expr.ExtendMultiFieldIndexCondition(b.Items(0), defs));

    // A BLOB column never bounds an index, whatever the definitions say.
    TCVXFieldDefs fields;
    coretest::AddField(fields, "DATA", aftBlob);
    fields.RecalcFieldOffsets();
    TCVXCursor blob;
    blob.FieldDefs.Assign(fields);
    blob.RecordBufferSize = fields.GetMemoryRecordBufferSize() + 7;
    TTableCondition bc(blob, u"DATA = 'x'");
    TCVXIndexDefs bdefs;
    AddIndex(bdefs, "iData", {u"DATA"}, {u"ASC"}, {u"CASE"}).ObjectID = 7;
    TCVXScanSearchConditionArray c;
    bc.Expr.CreateIndexScanConditions(c, bdefs, 0);
    EXPECT_EQ(c.Count(), 0);
}

TEST_F(ScanConditions, AnsweredPartsLeaveTheConditionAndComeBack) {
    TTableCondition cond(Cursor, u"GRP = 1 AND VAL = 2 AND TXT <> 'x'");
    TCVXScanSearchConditionArray a;
    a.AddExpression(&cond.Expr);
    a.CreateIndexScanConditionsFromExpressions(Cursor.GetIndexDefs(), Session.SessionID);
    ASSERT_EQ(Describe(a, Cursor.GetIndexDefs()), (V{"iGV = 1,2", "iVAL = 2", "iVALD = 2"}));
    ASSERT_EQ(cond.Expr.Root()->ChildCount(), 3u);

    // The two-column condition answers two parts; one part is left to check.
    a.ExtractChosenConditionsFromExpressions(1, 1);
    EXPECT_EQ(cond.Expr.Root()->ChildCount(), 1u);
    EXPECT_EQ(cond.Expr.ExtractedNodeCount(), 2u);
    EXPECT_FALSE(cond.Expr.IsEmpty());
    a.ReturnExtractedConditionsToExpressions(1, 1);
    EXPECT_EQ(cond.Expr.Root()->ChildCount(), 3u);
    EXPECT_EQ(cond.Expr.ExtractedNodeCount(), 0u);
    // A node given back twice is put back once.
    a.ReturnExtractedConditionsToExpressions(1, 1);
    EXPECT_EQ(cond.Expr.Root()->ChildCount(), 3u);

    // A range of two conditions; numbers past 255 or the array never count.
    a.ExtractChosenConditionsFromExpressions(2, 3);
    EXPECT_EQ(cond.Expr.Root()->ChildCount(), 2u);
    a.ReturnExtractedConditionsToExpressions(2, 3);
    a.ExtractChosenConditionsFromExpressions(300, 40);
    EXPECT_EQ(cond.Expr.Root()->ChildCount(), 3u);

    // A single part that is the whole condition empties it.
    TTableCondition single(Cursor, u"ID = 9");
    TCVXScanSearchConditionArray b;
    b.AddExpression(&single.Expr);
    b.CreateIndexScanConditionsFromExpressions(Cursor.GetIndexDefs(), Session.SessionID);
    ASSERT_EQ(b.Count(), 2);
    b.ExtractChosenConditionsFromExpressions(1, 1);
    EXPECT_TRUE(single.Expr.IsEmpty());
    EXPECT_EQ(single.Expr.Root(), nullptr);
    b.ReturnExtractedConditionsToExpressions(1, 1);
    ASSERT_NE(single.Expr.Root(), nullptr);
    EXPECT_EQ(single.Expr.Root()->Operator, doEQ);
}

TEST_F(ScanConditions, BelowRangesUnderThreeValuedLogicStayToBeChecked) {
    // VAL < 5 never holds for a NULL VAL, but the index range below 5 holds
    // the NULL keys: the part bounds the scan and stays in the condition.
    TTableCondition cond(Cursor, u"VAL < 5 AND VAL > 1");
    TCVXScanSearchConditionArray a;
    a.AddExpression(&cond.Expr);
    a.CreateIndexScanConditionsFromExpressions(Cursor.GetIndexDefs(), Session.SessionID);
    ASSERT_EQ(Describe(a, Cursor.GetIndexDefs()), (V{"iVAL < 5", "iVALD > 5", "iVAL > 1", "iVALD < 1"}));
    a.ExtractChosenConditionsFromExpressions(1, -1);
    EXPECT_EQ(cond.Expr.Root()->ChildCount(), 2u);
    a.ReturnExtractedConditionsToExpressions(1, -1);
    // A range that is only the "greater" bound keeps the other part too.
    a.ExtractChosenConditionsFromExpressions(3, -1);
    EXPECT_EQ(cond.Expr.Root()->ChildCount(), 1u);
    EXPECT_EQ(cond.Expr.Root()->Child(0).Operator, doLT);
    a.ReturnExtractedConditionsToExpressions(3, -1);
    // On the descending index the same holds for its "greater" side.
    a.ExtractChosenConditionsFromExpressions(2, -1);
    EXPECT_EQ(cond.Expr.Root()->ChildCount(), 2u);
    a.ReturnExtractedConditionsToExpressions(2, -1);
    EXPECT_EQ(cond.Expr.Root()->ChildCount(), 2u);
    // Closed below by VAL > 1 (which no NULL key meets) the range holds no
    // NULL key: both parts leave, on either index.
    for (const auto& [first, second] : {std::pair{1, 3}, std::pair{3, 1}, std::pair{2, 4}}) {
        a.ExtractChosenConditionsFromExpressions(first, second);
        EXPECT_TRUE(cond.Expr.IsEmpty());
        a.ReturnExtractedConditionsToExpressions(first, second);
        EXPECT_EQ(cond.Expr.Root()->ChildCount(), 2u);
    }
    // The bounds of two indexes make no range.
    a.ExtractChosenConditionsFromExpressions(1, 4);
    EXPECT_EQ(cond.Expr.Root()->ChildCount(), 1u);
    EXPECT_EQ(cond.Expr.Root()->Child(0).Operator, doLT);
    a.ReturnExtractedConditionsToExpressions(1, 4);
}

TEST_F(ScanConditions, ARangeBelowStaysUnlessItsOtherBoundRejectsNullKeys) {
    const struct {
        const char* Condition;
        std::int32_t First, Second;  // the chosen range
        std::size_t Left;            // parts left in the condition
    } cases[] = {
        {"VAL <= 5 AND VAL >= 1", 1, 3, 0},
        {"VAL <= 5 AND VAL IS NOT NULL", 1, 3, 0},
        {"5 > VAL AND 1 < VAL", 1, 3, 0},
        {"VAL >= 1 AND VAL <= 5", 3, 1, 0},
        // A "less than" as the other bound: NULL keys on both sides.
        {"VAL <= 5 AND VAL < 9", 1, 3, 2},
        // A part of another index's column closes nothing.
        {"VAL <= 5 AND ID > 1", 1, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Condition);
        TTableCondition cond(Cursor, rtl::Utf8ToUtf16(c.Condition));
        TCVXScanSearchConditionArray a;
        a.AddExpression(&cond.Expr);
        a.CreateIndexScanConditionsFromExpressions(Cursor.GetIndexDefs(), Session.SessionID);
        ASSERT_GT(a.Count(), std::max(c.First, c.Second));
        a.ExtractChosenConditionsFromExpressions(c.First, c.Second);
        EXPECT_EQ(cond.Expr.IsEmpty() ? 0u : cond.Expr.Root()->ChildCount(), c.Left);
        a.ReturnExtractedConditionsToExpressions(c.First, c.Second);
        EXPECT_EQ(cond.Expr.Root()->ChildCount(), 2u);
    }
}

TEST_F(ScanConditions, PartsThatCannotBeScanConditionsRaise) {
    TCVXIndexDefs defs;
    TCVXIndexDef& val = AddIndex(defs, "iv", {u"VAL"}, {u"ASC"}, {u"CASE"});
    val.ObjectID = 1;
    TCVXIndexDef empty;
    TCVXScanSearchConditionArray a;

    TTableCondition fields(Cursor, u"VAL = ID");
    EXPECT_EQ(coretest::CodeOf([&] { fields.Expr.Root()->AddAsIndexScanCondition(val, a, &fields.Expr); }), 20055);
    TTableCondition cmp(Cursor, u"VAL = 1");
    EXPECT_EQ(coretest::CodeOf([&] { cmp.Expr.Root()->AddAsIndexScanCondition(empty, a, &cmp.Expr); }), 20057);
    TTableCondition isnull(Cursor, u"VAL IS NULL");
    EXPECT_EQ(coretest::CodeOf([&] { isnull.Expr.Root()->AddAsIndexScanCondition(empty, a, &isnull.Expr); }),
              20255);
    EXPECT_EQ(a.Count(), 0);

    // A field of a record that is no table's has no cursor to build a key with.
    class TLooseRecord : public ICVXExprRecord {
    public:
        std::int32_t FindField(std::u16string_view, std::u16string_view) const override { return 0; }
        TCVXAdvancedFieldType FieldType(std::int32_t) const override { return aftInteger; }
        std::int32_t FieldSize(std::int32_t) const override { return 4; }
        void GetFieldValue(std::int32_t, TCVXVariant& v) const override { v.SetAsInteger(1); }
    } loose;
    TCVXExpression e;
    e.ParseForFilter(&loose, u"VAL = 1 AND VAL IS NULL", false, false);
    EXPECT_EQ(coretest::CodeOf([&] { e.Root()->Child(0).AddAsIndexScanCondition(val, a, &e); }), 20054);
    EXPECT_EQ(coretest::CodeOf([&] { e.Root()->Child(1).AddAsIndexScanCondition(val, a, &e); }), 20254);
    EXPECT_EQ(coretest::CodeOf([&] { e.CreateIndexScanConditions(a, defs, 0); }), 20054);
}

TEST_F(ScanConditions, AndingConditionsFlattensTheParts) {
    TTableCondition a(Cursor, u"VAL = 1 AND (GRP = 2 AND ID = 3)");
    TTableCondition b(Cursor, u"TXT = 'x' AND NAME = 'y'");
    TTableCondition c(Cursor, u"ID > 0");
    ASSERT_EQ(a.Expr.Root()->ChildCount(), 3u);
    a.Expr.AddAndMoveNodesFromExpression(b.Expr);
    EXPECT_TRUE(b.Expr.IsEmpty());
    EXPECT_EQ(a.Expr.Root()->ChildCount(), 5u);
    // A single part becomes an AND when another joins it.
    c.Expr.AddAndMoveNodesFromExpression(a.Expr);
    EXPECT_EQ(c.Expr.Root()->Operator, doAND);
    EXPECT_EQ(c.Expr.Root()->ChildCount(), 6u);
    EXPECT_EQ(c.Expr.Root()->Child(0).Operator, doGT);
    // Into an empty condition the other's root moves whole.
    TCVXExpression empty;
    empty.AddAndMoveNodesFromExpression(c.Expr);
    EXPECT_EQ(empty.Root()->ChildCount(), 6u);
    EXPECT_EQ(c.Expr.Root(), nullptr);
}

// --- End to end: the table search over a MEMORY table ------------------------------------

// The search weighs index ranges against full scans by pages read, on a
// database file and in "MEMORY" alike.
class IndexScan : public ItemsTable, public ::testing::WithParamInterface<bool> {
protected:
    IndexScan() { OnDisk = GetParam(); }
};

TEST_P(IndexScan, IndexedFiltersReadOnlyTheRecordsInRange) {
    const struct {
        std::u16string Filter;
        bool CaseInsensitive;
        const char16_t* Index;  // the cursor's active index
        std::int64_t InRange;   // records the index range holds
        std::size_t Matches;
    } cases[] = {
        {u"ID = 123", false, u"", 1, 1},
        {u"ID > 390", false, u"", 10, 10},
        {u"ID >= 5 AND ID <= 14", false, u"", 10, 10},
        {u"VAL = 3", false, u"", 8, 8},
        {u"VAL = 3", false, u"iVAL", 8, 8},
        {u"VAL > 45", false, u"iVALD", 32, 32},
        {u"GRP = 2 AND VAL = 10", false, u"", 4, 4},
        {u"GRP = 2 AND VAL = 10 AND ID > 200", false, u"", 4, 2},
        {u"UPPER(NAME) = 'JONES'", false, u"", 80, 80},
        {u"NAME = 'jones'", true, u"", 80, 80},
        {u"VAL IS NULL", false, u"", 8, 8},
        {u"GRP IS NULL AND VAL IS NULL", false, u"", 0, 0},
        {u"TXT = 't77'", false, u"iTXT", 1, 1},
        // Below ranges reach the NULL keys: read, then checked.
        {u"VAL < 2", false, u"", 24, 16},
        {u"VAL <= 1 AND VAL >= 1", false, u"", 24, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rtl::U8(c.Filter));
        TTableCondition planned(Cursor, c.Filter, c.CaseInsensitive);
        TTableCondition full(Cursor, c.Filter, c.CaseInsensitive);
        full.Indexable = false;
        const TResult withIndex = Run(planned, c.Index);
        const TResult scan = Run(full, c.Index);
        EXPECT_EQ(withIndex.Ids, scan.Ids);
        EXPECT_EQ(withIndex.Ids.size(), c.Matches);
        EXPECT_GE(scan.Reads, Rows);
        // In memory a record costs so little to read that, for a range of a
        // fifth of the table, reading on from the cursor wins at later steps.
        if (OnDisk || c.InRange <= 32) {
            EXPECT_LE(withIndex.Reads, c.InRange);
        }
        // The condition is whole again after the scan.
        EXPECT_EQ(planned.Expr.ExtractedNodeCount(), 0u);
    }
}

TEST_P(IndexScan, ResultsEqualTheFullScanForConditionsOfEveryKind) {
    const std::u16string filters[] = {
        u"VAL < 3",
        u"VAL <= 3 AND GRP = 1",
        u"3 > VAL",
        u"VAL >= 48",
        u"VAL > 2 AND VAL < 6",
        u"VAL >= 2.5",
        u"VAL = 2.5",
        u"VAL IS NOT NULL AND ID < 20",
        u"VAL <> 3 AND ID < 30",
        u"GRP = 3 AND VAL IS NULL",
        u"LOWER(NAME) = 'smith' AND ID < 40",
        u"UPPER(NAME) = 'Smith'",
        u"TXT > 't98' AND TXT < 't99'",
        u"TXT LIKE 't12%'",
        u"ID = 5 OR VAL = 5",
        u"NOT (VAL > 1) AND ID < 60",
        u"ID = 400 AND VAL = 0",
        u"ID = 401",
    };
    for (const auto& f : filters) {
        SCOPED_TRACE(rtl::U8(f));
        for (const char16_t* index : {u"", u"iVAL", u"iVALD", u"iID", u"iGV"}) {
            SCOPED_TRACE(rtl::U8(index));
            TTableCondition planned(Cursor, f);
            TTableCondition full(Cursor, f);
            full.Indexable = false;
            EXPECT_EQ(Run(planned, index).Ids, Run(full, index).Ids);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Storage, IndexScan, ::testing::Values(true, false),
                         [](const auto& Info) { return Info.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace sqltest
