// Field accessors and conversions (NULL included), range and text errors,
// and the native date arithmetic of date and time values.

#include "platform/data/DBFields.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tests/platform/data/TestDataSet.h"

namespace data {
namespace {

using testing::MessageOf;

using testing::TColumn;
using testing::TTestDataSet;

// One column of every field family, one stored row, opened and in insert state.
struct AllTypes : ::testing::Test {
    TTestDataSet ds{{{u"S", ftString, 10},
                     {u"I", ftInteger},
                     {u"SI", ftSmallint},
                     {u"W", ftWord},
                     {u"L", ftLargeint},
                     {u"F", ftFloat},
                     {u"B", ftBoolean},
                     {u"D", ftDate},
                     {u"T", ftTime},
                     {u"DT", ftDateTime},
                     {u"M", ftMemo},
                     {u"WM", ftWideMemo},
                     {u"BY", ftBytes, 4}}};
    // Insert supplies a blank record whose fields may be set; in browse state the setters would be
    // refused. Nothing is posted, so the tests work on the record being inserted.
    void SetUp() override {
        ds.Open();
        ds.Insert();
    }
    TField& F(const char16_t* name) { return ds.FieldByName(name); }
};

TEST_F(AllTypes, DefaultFieldsGetTheClassOfTheirType) {
    EXPECT_NE(dynamic_cast<TStringField*>(&F(u"S")), nullptr);
    // The integer class also serves the narrower types, so the range must come from the field's
    // data type, not from its C++ class.
    EXPECT_NE(dynamic_cast<TIntegerField*>(&F(u"SI")), nullptr);
    EXPECT_NE(dynamic_cast<TFloatField*>(&F(u"F")), nullptr);
    EXPECT_NE(dynamic_cast<TDateTimeField*>(&F(u"T")), nullptr);
    EXPECT_NE(dynamic_cast<TMemoField*>(&F(u"M")), nullptr);
    EXPECT_NE(dynamic_cast<TWideMemoField*>(&F(u"WM")), nullptr);
    EXPECT_TRUE(F(u"M").IsBlob());
    EXPECT_EQ(F(u"S").Size(), 10);
    // A type without a field class raises at creation instead of returning null.
    EXPECT_EQ(MessageOf([] { CreateFieldForType(ftADT, 0, u"X"); }), "Field 'X' is of an unknown type");
}

TEST_F(AllTypes, NullReadsAsEmptyZeroAndFalse) {
    for (const char16_t* name : {u"S", u"I", u"F", u"B", u"D", u"DT", u"M"}) {
        SCOPED_TRACE(rtl::U8(name));
        TField& f = F(name);
        EXPECT_TRUE(f.IsNull());
        EXPECT_EQ(f.AsString(), u"");
        // Value keeps the null, whereas the typed getters below turn it into zero or False. A
        // caller that must tell a null from a stored 0 has to ask IsNull or Value.
        EXPECT_TRUE(f.Value().IsNull());
    }
    EXPECT_EQ(F(u"I").AsInteger(), 0);
    EXPECT_EQ(F(u"F").AsFloat(), 0.0);
    EXPECT_FALSE(F(u"B").AsBoolean());
    EXPECT_EQ(F(u"D").AsDateTime(), 0.0);

    // Set first, so that Clear has a value to remove.
    F(u"I").SetAsInteger(5);
    F(u"I").Clear();
    EXPECT_TRUE(F(u"I").IsNull());
    F(u"I").SetAsString(u"");  // empty text clears a number
    EXPECT_TRUE(F(u"I").IsNull());
}

TEST_F(AllTypes, AccessorsConvertBetweenKinds) {
    struct Case {
        const char16_t* Field;
        TVariant Set;          // assigned through Value
        const char16_t* Text;  // AsString afterwards
        // Variants of different kinds are unequal even for the same number, so this also checks
        // the stored kind: the float field given the integer 7 must store 7.0.
        TVariant Stored;       // what the dataset received
    };
    // A whole day number, to which fractions add the time: 0.25 is 06:00, 0.5 is noon and 0.75 is
    // 18:00.
    const double may1 = rtl::EncodeDate(2024, 5, 1);
    const Case cases[] = {
        {u"S", 42, u"42", TVariant(u"42")},
        {u"S", 2.5, u"2.5", TVariant(u"2.5")},
        {u"S", true, u"T", TVariant(u"T")},
        {u"I", u" 17 ", u"17", 17},
        {u"I", 2.5, u"2", 2},  // halves to even
        {u"I", 3.5, u"4", 4},
        {u"L", u"9223372036854775807", u"9223372036854775807", 9223372036854775807LL},
        {u"F", u"1e20", u"1E20", 1e20},
        {u"F", 7, u"7", 7.0},
        {u"F", 0.1, u"0.1", 0.1},
        {u"B", u"t", u"True", true},
        {u"B", u"FAL", u"False", false},
        {u"B", 0, u"False", false},
        {u"D", u"2024-05-01", u"2024-05-01", TVariant::FromDateTime(may1)},
        {u"D", TVariant::FromDateTime(may1 + 0.75), u"2024-05-01", TVariant::FromDateTime(may1)},
        {u"T", u"18:30:05", u"18:30:05", TVariant::FromDateTime(rtl::EncodeTime(18, 30, 5, 0))},
        {u"DT", u"2024-05-01 06:00", u"2024-05-01 06:00:00", TVariant::FromDateTime(may1 + 0.25)},
        {u"DT", TVariant::FromDateTime(may1), u"2024-05-01", TVariant::FromDateTime(may1)},
        {u"M", u"Caf\u00e9", u"Caf\u00e9", TVariant(TBytes{'C', 'a', 'f', 0xE9})},
        {u"WM", u"\u20ac", u"\u20ac", TVariant(TBytes{0xAC, 0x20})},
        {u"BY", TVariant(TBytes{1, 2}), u"\x01\x02", TVariant(TBytes{1, 2})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rtl::U8(c.Field) + " <- " + rtl::U8(c.Set.AsString()));
        TField& f = F(c.Field);
        // The cases share one record and run in order, so a later case for the same field
        // overwrites the earlier value.
        f.SetValue(c.Set);
        EXPECT_EQ(f.AsString(), c.Text);
        EXPECT_EQ(f.Value(), c.Stored);
    }
    F(u"I").SetAsInteger(-3);
    EXPECT_EQ(F(u"I").AsFloat(), -3.0);
    EXPECT_EQ(F(u"I").AsLargeInt(), -3);
    F(u"B").SetAsBoolean(true);
    // A boolean reads as an integer, 1 for true, but AsFloat on the same field is refused, as the
    // next test shows.
    EXPECT_EQ(F(u"B").AsInteger(), 1);
    F(u"DT").SetAsDateTime(may1 + 0.5);
    EXPECT_EQ(F(u"DT").AsFloat(), may1 + 0.5);
    // A string field accepts more than its own stored T as true.
    F(u"S").SetAsString(u"yes");
    EXPECT_TRUE(F(u"S").AsBoolean());
}

TEST_F(AllTypes, UnfitValuesRaiseTheFieldsErrors) {
    struct Case {
        // Wrapped in a function so that nothing runs while the table is built; MessageOf calls it
        // and returns the text of the error.
        std::function<void()> Run;
        std::string Message;
    };
    // The texts fall into three groups: unreadable text, a number outside the type's range, and an
    // accessor the field kind does not offer. The decimal separator is the point, so 1,5 is
    // refused, and 2024 has a 29 but no 30 February. 1LL << 31 is 2147483648, one above the
    // largest 32-bit value. For the memo the message names LargeInt although SetAsInteger was
    // called.
    const Case cases[] = {
        {[&] { F(u"I").SetAsString(u"12a"); }, "'12a' is not a valid integer value for field 'I'"},
        {[&] { F(u"F").SetAsString(u"1,5"); }, "'1,5' is not a valid floating point value for field 'F'"},
        {[&] { F(u"B").SetAsString(u"maybe"); }, "'maybe' is not a valid boolean value for field 'B'"},
        {[&] { F(u"D").SetAsString(u"2024-02-30"); }, "'2024-02-30' is not a valid date and time for field 'D'"},
        {[&] { F(u"SI").SetAsInteger(40000); },
         "40000 is not a valid value for field 'SI'. The allowed range is -32768 to 32767"},
        {[&] { F(u"W").SetAsInteger(-1); }, "-1 is not a valid value for field 'W'. The allowed range is 0 to 65535"},
        {[&] { F(u"I").SetAsLargeInt(1LL << 31); },
         "2147483648 is not a valid value for field 'I'. The allowed range is -2147483648 to 2147483647"},
        {[&] { F(u"I").AsBoolean(); }, "Cannot access field 'I' as type Boolean"},
        {[&] { F(u"F").SetAsDateTime(1); }, "Cannot access field 'F' as type DateTime"},
        {[&] { F(u"B").AsFloat(); }, "Cannot access field 'B' as type Float"},
        {[&] { F(u"M").SetAsInteger(1); }, "Cannot access field 'M' as type LargeInt"},
    };
    for (const Case& c : cases) EXPECT_EQ(MessageOf(c.Run), c.Message);
    // 2 to the power 40 fits the field but not a 32-bit result, so AsInteger raises instead of
    // cutting off the high bits.
    F(u"L").SetAsLargeInt(1LL << 40);
    EXPECT_EQ(MessageOf([&] { F(u"L").AsInteger(); }), "Cannot access field 'L' as type Integer");
    // A refused value changes nothing.
    EXPECT_TRUE(F(u"SI").IsNull());
}

TEST_F(AllTypes, FieldChangesMarkTheRecordAndCallOnChange) {
    int changes = 0;
    // The handler runs after the value is in place: reading the field inside it already gives the
    // new text.
    F(u"S").OnChange = [&](TField& f) {
        ++changes;
        EXPECT_EQ(f.AsString(), u"x");
    };
    // Insert alone does not count as a modification; the first field assignment does.
    EXPECT_FALSE(ds.Modified());
    F(u"S").SetAsString(u"x");
    EXPECT_TRUE(ds.Modified());
    EXPECT_EQ(changes, 1);
}

TEST(Fields, AFieldOfAClosedDatasetIsNullAndAFreeFieldHasNoDataset) {
    TTestDataSet ds({{u"A", ftInteger}});
    // Because a field exists before Open, the dataset ties it to the column of the same name and
    // creates no default fields, which is what DefaultFields reports below.
    ds.Fields().Add(CreateFieldForType(ftInteger, 0, u"A"));  // a persistent field
    EXPECT_TRUE(ds.FieldByName(u"A").IsNull());
    ds.AddRow({7});
    ds.Open();
    EXPECT_FALSE(ds.DefaultFields());
    EXPECT_EQ(ds.FieldByName(u"A").AsInteger(), 7);
    ds.Close();
    EXPECT_EQ(ds.FieldCount(), 1);  // persistent fields stay
    // The field list of a dataset refuses duplicates without regard to case too, and quotes the
    // new name as given.
    EXPECT_EQ(MessageOf([&] { ds.Fields().Add(CreateFieldForType(ftString, 5, u"a")); }),
              "Duplicate field name 'a'");

    // Unlike a field of a closed dataset, which reads as null, a field that belongs to no dataset
    // raises on access.
    TStringField free;
    free.SetFieldName(u"Loose");
    EXPECT_EQ(MessageOf([&] { free.AsString(); }), "Field 'Loose' has no dataset");
}

// Native forms of date and time values; 693594 is the day number of 1899-12-30.
TEST(NativeDates, CaseTable) {
    // Date counts days, Time counts milliseconds since midnight, and DateTime counts milliseconds
    // in all: days times 86400000 plus the time.
    struct Case {
        rtl::TDateTime Value;
        std::int32_t Date, Time;
        double DateTime;
    };
    const double day2024 = rtl::EncodeDate(2024, 3, 1);  // 45352
    const Case cases[] = {
        {0.0, 693594, 0, 693594.0 * 86400000},
        {0.5, 693594, 43200000, 693594.0 * 86400000 + 43200000},
        {day2024, 693594 + 45352, 0, (693594.0 + 45352) * 86400000},
        // Before 1899-12-30 the fraction is the time of day: -1.25 is 1899-12-29 06:00.
        {-1.25, 693593, 21600000, 693593.0 * 86400000 + 21600000},
        // Half a millisecond rounds to even.
        {0.5 / 86400000, 693594, 0, 693594.0 * 86400000},
        {1.5 / 86400000, 693594, 2, 693594.0 * 86400000 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(DateTimeToNativeDate(c.Value), c.Date);
        EXPECT_EQ(DateTimeToNativeTime(c.Value), c.Time);
        EXPECT_EQ(DateTimeToNativeDateTime(c.Value), c.DateTime);
    }
    // These fractions are exact in binary, so the round trip can be compared without a tolerance.
    // The date part is cut toward zero, not rounded down: -1.25 gives day -1, not -2.
    for (double v : {0.0, -1.25, day2024, day2024 + 0.75, -700.5}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(NativeDateTimeToDateTime(DateTimeToNativeDateTime(v)), v);
        EXPECT_EQ(NativeDateToDateTime(DateTimeToNativeDate(v)), std::trunc(v));
    }
    EXPECT_EQ(NativeTimeToDateTime(43200000), 0.5);
    // A time that rounds up to midnight stays on its own day.
    EXPECT_EQ(DateTimeToNativeTime(1 - 0.4 / 86400000), 86399999);
    // The combined form may carry into the next day: 693594 days plus 86400000 milliseconds make
    // exactly 693595 days. The time alone has no day to carry into and stops at 86399999, the last
    // millisecond.
    EXPECT_EQ(DateTimeToNativeDateTime(1 - 0.4 / 86400000), 693595.0 * 86400000);
}

}  // namespace
}  // namespace data
