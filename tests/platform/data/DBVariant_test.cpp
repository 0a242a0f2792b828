// The variant's locale-free text forms and its conversions between kinds.

#include "platform/data/DBVariant.h"

#include <clocale>

#include <gtest/gtest.h>

namespace data {
namespace {

TEST(Variant, FloatTextIsLocaleFreeWithFifteenDigits) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string the returned pointer
    // refers to.
    const std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // ignored when not installed
    struct Case {
        double Value;
        const char16_t* Text;
    };
    // Rounding is to fifteen significant digits, so 123456789012345678 ends in 346 before its
    // exponent.
    const Case cases[] = {
        {0, u"0"}, {-2.5, u"-2.5"}, {0.1, u"0.1"}, {1.0 / 3, u"0.333333333333333"},
        {1e20, u"1E20"}, {1e-5, u"1E-5"}, {123456789012345678.0, u"1.23456789012346E17"},
    };
    for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.Value), c.Text);
    double v;
    EXPECT_TRUE(TryStrToFloat(u" +1.5e3 ", v));
    EXPECT_EQ(v, 1500);
    // The comma must fail even under the German locale set above, where it is the decimal
    // separator.
    for (const char16_t* bad : {u"", u"1,5", u"1.5x", u"inf", u"nan", u"++1"}) EXPECT_FALSE(TryStrToFloat(bad, v));
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Variant, DateTextsRoundTrip) {
    struct Case {
        const char16_t* Text;
        bool Valid;
        const char16_t* Back;
    };
    // Missing seconds read as zero, and a T may stand between date and time; the text written back
    // uses a blank and full seconds.
    const Case cases[] = {
        {u"2024-03-01", true, u"2024-03-01"},
        {u"2024-03-01 13:45:07", true, u"2024-03-01 13:45:07"},
        {u"2024-03-01T13:45", true, u"2024-03-01 13:45:00"},
        {u"1899-12-29 06:00:00", true, u"1899-12-29 06:00:00"},
        {u"0001-01-01", true, u"0001-01-01"},
        {u"2023-02-29", false, nullptr},
        {u"2024-03-01 25:00", false, nullptr},
        {u"01.03.2024", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rtl::U8(c.Text));
        rtl::TDateTime v;
        ASSERT_EQ(TryStrToDateTime(c.Text, v), c.Valid);
        // The value is formatted only after a successful parse, since v is not initialised here.
        if (c.Valid) {
            EXPECT_EQ(DateTimeToStr(v), c.Back);
        }
    }
    rtl::TDateTime v;
    ASSERT_TRUE(TryStrToDateTime(u"1899-12-29 06:00", v));
    // The whole part is the day, -1, and the fraction's size is the time: 0.25 of a day is 06:00.
    EXPECT_EQ(v, -1.25);
    ASSERT_TRUE(TryStrToDateTime(u"7:05", v));
    EXPECT_EQ(TimeToStr(v), u"07:05:00");
}

TEST(Variant, KindsConvertOrRaise) {
    EXPECT_EQ(TVariant(u"12").AsInt64(), 12);
    EXPECT_EQ(TVariant(u"2.5").AsInt64(), 2);
    EXPECT_EQ(TVariant(true).AsString(), u"True");
    EXPECT_TRUE(TVariant(u"true").AsBoolean());
    EXPECT_EQ(TVariant().AsString(), u"");
    EXPECT_EQ(TVariant(1) == TVariant(1.0), false);  // same value, different kind
    EXPECT_EQ(TVariant(), TVariant());
    EXPECT_THROW(TVariant(u"abc").AsFloat(), rtl::EConvertError);
    // 1e300 lies far outside the 64-bit range and must raise, not wrap.
    EXPECT_THROW(TVariant(1e300).AsInt64(), rtl::EConvertError);
    EXPECT_THROW(TVariant(TBytes{1}).AsFloat(), rtl::EConvertError);
}

}  // namespace
}  // namespace data
