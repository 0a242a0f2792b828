// Statement parameters: lookup by name, types taken from values, carrying
// values over by name.

#include "platform/data/DBParams.h"

#include <gtest/gtest.h>

#include "platform/data/DBConsts.h"

namespace data {
namespace {

TEST(Params, FoundByNameWithoutCaseAndMissingOnesRaise) {
    TParams params;
    params.CreateParam(ftUnknown, u"Dia", ptInput);
    params.CreateParam(ftString, u"Texto", ptInput);
    // Comparing addresses shows that the lookup returns the listed parameter itself, so changes
    // made through it reach the list.
    EXPECT_EQ(&params.ParamByName(u"DIA"), &params[0]);
    EXPECT_EQ(params.FindParam(u"none"), nullptr);
    try {
        params.ParamByName(u"none");
        // Reached if nothing was raised; without it the test would pass silently.
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Parameter 'none' not found");
    }
}

TEST(Params, AValueSetsTheTypeOnlyWhileUnknownAndClearKeepsIt) {
    struct Case {
        TFieldType Declared;
        std::function<void(TParam&)> Set;
        TFieldType Expected;
        const char16_t* Text;
    };
    // A declared type wins over the value's: the string parameter given 7 stays ftString and reads
    // as text.
    const Case cases[] = {
        {ftUnknown, [](TParam& p) { p.SetAsInteger(5); }, ftInteger, u"5"},
        {ftUnknown, [](TParam& p) { p.SetAsString(u"x"); }, ftString, u"x"},
        {ftUnknown, [](TParam& p) { p.SetValue(2.5); }, ftFloat, u"2.5"},
        {ftUnknown, [](TParam& p) { p.SetAsDateTime(rtl::EncodeDate(2024, 3, 1)); }, ftDateTime, u"2024-03-01"},
        {ftUnknown, [](TParam& p) { p.SetAsBoolean(false); }, ftBoolean, u"False"},
        {ftString, [](TParam& p) { p.SetAsInteger(7); }, ftString, u"7"},
    };
    for (const Case& c : cases) {
        TParam p;
        p.DataType = c.Declared;
        c.Set(p);
        EXPECT_EQ(p.DataType, c.Expected);
        EXPECT_EQ(p.AsString(), c.Text);
        EXPECT_TRUE(p.Bound);
        // Clear removes the value but keeps the type, so a null parameter still has one.
        p.Clear();
        EXPECT_TRUE(p.IsNull());
        EXPECT_EQ(p.DataType, c.Expected);
    }
}

TEST(Params, AssignValuesCarriesValuesOverByNameOnly) {
    TParams old;
    old.CreateParam(ftInteger, u"a", ptInput).SetAsInteger(1);
    old.CreateParam(ftString, u"gone", ptInput).SetAsString(u"z");
    TParams fresh;
    fresh.CreateParam(ftUnknown, u"A", ptInput);
    fresh.CreateParam(ftUnknown, u"b", ptInput);
    // The value of a reaches A because names match without case, and A takes over the integer type
    // with it. The parameter b has no counterpart and stays unbound, and gone is not added, so the
    // count remains 2.
    fresh.AssignValues(old);
    EXPECT_EQ(fresh.ParamByName(u"a").AsInteger(), 1);
    EXPECT_EQ(fresh.ParamByName(u"a").DataType, ftInteger);
    EXPECT_TRUE(fresh.ParamByName(u"b").IsNull());
    EXPECT_FALSE(fresh.ParamByName(u"b").Bound);
    EXPECT_EQ(fresh.Count(), 2);

    TParams copy;
    // Assign, unlike AssignValues, takes over the parameters themselves, including gone.
    copy.Assign(old);
    EXPECT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.ParamByName(u"gone").AsString(), u"z");
}

}  // namespace
}  // namespace data
