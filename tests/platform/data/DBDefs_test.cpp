// Field-list splitting, field definitions and index definitions.

#include "platform/data/DBDefs.h"

#include <gtest/gtest.h>

#include "platform/data/DBConsts.h"
#include "platform/rtl/Collation.h"
#include "tests/platform/data/TestDataSet.h"

namespace data {
namespace {

using testing::MessageOf;

using Names = std::vector<rtl::String>;

TEST(FieldLists, SplitCaseTable) {
    struct Case {
        const char16_t* Text;
        Names Expected;
    };
    // An empty name is kept at the front and in the middle, so "10;;30" gives three names, but a
    // semicolon at the end adds none: "A;" gives one. Text of nothing but blanks gives no names,
    // not one empty name.
    const Case cases[] = {
        {u"", {}},
        {u"  ", {}},
        {u"A", {u"A"}},
        {u"A;B", {u"A", u"B"}},
        {u" a ; b ", {u"a", u"b"}},
        {u"10;;30", {u"10", u"", u"30"}},
        {u"A;", {u"A"}},
        {u";A", {u"", u"A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rtl::U8(c.Text));
        EXPECT_EQ(SplitFieldNames(c.Text), c.Expected);
    }
    std::size_t pos = 0;
    // pos is the start of the search and also receives the place to go on from. The first call
    // steps over the semicolon, so it ends at 4: three letters and the separator. The blank before
    // Hour is left for the second call to trim, and a call at the end of the list gives an empty
    // name.
    const std::u16string_view list = u"Day; Hour";
    EXPECT_EQ(ExtractFieldName(list, pos), u"Day");
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(ExtractFieldName(list, pos), u"Hour");
    EXPECT_EQ(pos, list.size());
    EXPECT_EQ(ExtractFieldName(list, pos), u"");
}

// Field names match as the collation compares them without case, whatever
// shortcut the match takes: every pair of a small alphabet with letters that
// fold across cases (ASCII, Latin-1, Greek), digits, an accent and a space.
TEST(FieldLists, SameFieldNameAgreesWithTheCollation) {
    const char16_t units[] = {u'a', u'A', u'b', u'1', u'\u00e9', u'\u00c9', u'\u03c3', u'\u03a3', u' ', u'_'};
    std::vector<rtl::String> names{u""};
    // Each pass extends the names that are one unit shorter. Ten units give 1 + 10 + 100 + 1000 =
    // 1111 names, so the loop below compares about 1.2 million pairs.
    for (std::size_t len = 1; len <= 3; ++len) {
        // Collected apart, because growing names while the range loop walks it would invalidate
        // the loop's iterators.
        std::vector<rtl::String> longer;
        for (const rtl::String& n : names)
            if (n.size() == len - 1)
                for (char16_t u : units) longer.push_back(n + u);
        names.insert(names.end(), longer.begin(), longer.end());
    }
    // Each name equals itself, which alone gives 1111 matches; the strict comparison at the end
    // needs more than that.
    int same = 0;
    for (const rtl::String& a : names)
        for (const rtl::String& b : names) {
            const bool expected = rtl::CompareTextW(a, b, true) == 0;
            ASSERT_EQ(SameFieldName(a, b), expected) << rtl::U8(a) << " / " << rtl::U8(b);
            same += expected ? 1 : 0;
        }
    // Matches across case were among the pairs, not only identical names.
    EXPECT_GT(same, static_cast<int>(names.size()));
}

TEST(FieldDefs, NamesAreUniqueWithoutCaseAndNumberedFromOne) {
    TFieldDefs defs;
    defs.Add(u"Fecha", ftDate, 0, true);
    defs.Add(u"Texto", ftString, 30);
    EXPECT_EQ(defs.Find(u"TEXTO").FieldNo(), 2);
    EXPECT_EQ(defs.Find(u"texto").Size, 30);
    EXPECT_TRUE(defs[0].Required);
    // IndexOf answers a missing name with -1, where Find raises.
    EXPECT_EQ(defs.IndexOf(u"none"), -1);
    // The message quotes the name as passed, not as stored. The refused field is not added, as the
    // count of 1 after the deletion shows.
    EXPECT_EQ(MessageOf([&] { defs.Add(u"FECHA", ftDate); }), "Duplicate field name 'FECHA'");
    EXPECT_EQ(MessageOf([&] { defs.Find(u"Nope"); }), "Field 'Nope' not found");
    // FieldNo follows the position in the list: with Fecha gone, Texto moves from 2 to 1.
    defs.Delete(0);
    EXPECT_EQ(defs.Find(u"Texto").FieldNo(), 1);

    TFieldDefs copy;
    copy.Assign(defs);
    EXPECT_EQ(copy.Count(), 1);
    EXPECT_EQ(copy[0].Name, u"Texto");
}

TEST(IndexDefs, ColumnOrderAndCaseFollowTheListsAndOptions) {
    TIndexDef byList;
    byList.Fields = u"A;B";
    // Written in the other case than in Fields, so the match must ignore case.
    byList.DescFields = u"b";
    TIndexDef allDesc;
    allDesc.Fields = u"A;B";
    // With no DescFields given, the descending option holds for both columns.
    allDesc.Options = ixDescending | ixCaseInsensitive;
    struct Case {
        const TIndexDef* Def;
        const char16_t* Field;
        bool Descending, CaseInsensitive;
    };
    const Case cases[] = {
        {&byList, u"A", false, false},
        {&byList, u"B", true, false},
        {&allDesc, u"A", true, true},
        {&allDesc, u"b", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rtl::U8(c.Def->Fields) + " " + rtl::U8(c.Field));
        EXPECT_EQ(c.Def->IsDescending(c.Field), c.Descending);
        EXPECT_EQ(c.Def->IsCaseInsensitive(c.Field), c.CaseInsensitive);
    }
    EXPECT_EQ(byList.FieldList(), (Names{u"A", u"B"}));
}

TEST(IndexDefs, IndexForFieldsPrefersAnExactListThenALeadingPart) {
    TIndexDefs defs;
    // Added before byDay, so a search that stopped at the first index with a fitting leading part
    // would wrongly answer byDayHour for DAY.
    defs.Add(u"byDayHour", u"Day;Hour", ixPrimary);
    defs.Add(u"byDay", u"day", 0);
    defs.Add(u"byNameCI", u"Name;Day", ixCaseInsensitive);
    // Its field list is exactly Name, so it would beat byNameCI if expression indexes took part in
    // the search.
    defs.Add(u"expr", u"Name", ixExpression);
    struct Case {
        const char16_t* Fields;
        bool CaseInsensitive;
        const char16_t* Expected;  // nullptr: none
    };
    // Asking without case-insensitivity still accepts a case-insensitive index, as Name shows,
    // while asking with it rules out the others.
    const Case cases[] = {
        {u"DAY", false, u"byDay"},           // exact beats the leading part of byDayHour
        {u"Day; Hour", false, u"byDayHour"},
        {u"Name", false, u"byNameCI"},       // leading part; the expression index never counts
        {u"Name", true, u"byNameCI"},
        {u"Day", true, nullptr},             // no case-insensitive index on Day
        {u"Hour", false, nullptr},           // not a leading column
        {u"Day;Hour;Name", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rtl::U8(c.Fields));
        TIndexDef* d = defs.GetIndexForFields(c.Fields, c.CaseInsensitive);
        EXPECT_EQ(d ? d->Name : rtl::String(u"(none)"), c.Expected ? c.Expected : u"(none)");
    }
    // The Find form raises where GetIndexForFields returns null.
    EXPECT_EQ(MessageOf([&] { defs.FindIndexForFields(u"Hour"); }), "No index for fields 'Hour'");
    EXPECT_EQ(MessageOf([&] { defs.Find(u"main"); }), "Index 'main' not found");
    EXPECT_FALSE(defs.Find(u"BYDAY").Has(ixPrimary));
    EXPECT_TRUE(defs.Find(u"byDayHour").Has(ixPrimary));
}

}  // namespace
}  // namespace data
