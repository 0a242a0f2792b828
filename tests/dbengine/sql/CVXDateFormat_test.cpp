/*
 * Checks the date mask formatter in both directions: a mask is split into tokens, and those tokens
 * write a TDateTime as text or read text back into one. The tests take the token list first, then
 * writing, reading, a round trip and the errors raised for bad text. The last test covers what is
 * derived from the mask alone: the data type of its result and the length of its longest text.
 */
#include "dbengine/sql/CVXDateFormat.h"

#include <gtest/gtest.h>

#include "dbengine/storage/CVXExcept.h"
#include "platform/rtl/DateUtils.h"

namespace dbengine {
namespace {

// Mask words match in either case, and characters that form no word become text tokens. HH:MI
// therefore ends in the word M and the text I, as MI is not a word.
TEST(CVXDateFormatTest, SplitsLongestMatchFirst) {
    struct TCase {
        std::u16string_view Mask;
        std::string Tokens;
    } cases[] = {
        {u"HH:MI", "1 <dfHH> = 'HH'\r\n2 <dfText> = ':'\r\n3 <dfM> = 'M'\r\n4 <dfText> = 'I'\r\n"},
        {u"yyyy-mm-dd", "1 <dfYYYY> = 'yyyy'\r\n2 <dfText> = '-'\r\n3 <dfMM> = 'mm'\r\n4 <dfText> = '-'\r\n"
                        "5 <dfDD> = 'dd'\r\n"},
        {u"MONTH Mon HH24", "1 <dfMONTH> = 'MONTH'\r\n2 <dfText> = ' '\r\n3 <dfMON> = 'Mon'\r\n"
                            "4 <dfText> = ' '\r\n5 <dfHH24> = 'HH24'\r\n"},
        {u"'Day: 'DD", "1 <dfText> = 'Day: '\r\n2 <dfDD> = 'DD'\r\n"},
        {u"DAY DY DDD", "1 <dfDAY> = 'DAY'\r\n2 <dfText> = ' '\r\n3 <dfDY> = 'DY'\r\n4 <dfText> = ' '\r\n"
                        "5 <dfDDD> = 'DDD'\r\n"},
        // A doubled quote is no escape; an empty quoted section is still a token.
        {u"D''D", "1 <dfD> = 'D'\r\n2 <dfText> = ''\r\n3 <dfD> = 'D'\r\n"},
        {u"D\"x", "1 <dfD> = 'D'\r\n2 <dfText> = 'x'\r\n"},
        {u"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TDateFormater(c.Mask).DebugGetTotenList(), c.Tokens) << rtl::Utf16ToUtf8(c.Mask);
}

// Doubled letters pad with a zero and single ones do not: minute 5 is 05 for NN and 5 for N. DW
// counts from Monday as 1, so this Wednesday gives 3.
TEST(CVXDateFormatTest, WritesEveryMaskWord) {
    // Wednesday 2004-03-17 13:05:09 (day 77 of a leap year).
    const TDateTime dt = rtl::EncodeDateTime(2004, 3, 17, 13, 5, 9, 0);
    struct TCase {
        std::u16string_view Mask, Text;
    } cases[] = {
        {u"YYYY YEAR YY Q", u"2004 2004 04 1"},
        {u"MONTH|MON|MM|M|RM", u"March|Mar|03|3|III"},
        {u"DDD|DD|DAY|DY|DW|D", u"Wed|17|Wednesday|77|3|17"},
        {u"HH12 HH24 HH H12 H24 H", u"01 13 01 1 13 1"},
        {u"NN N SS S AMPM", u"05 5 09 9 PM"},
        {u"'YYYY'", u"YYYY"},
        {u"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(TDateFormater(c.Mask).ToString(dt), c.Text) << rtl::Utf16ToUtf8(c.Mask);
    // Noon on the 12-hour clock is hour 0.
    EXPECT_EQ(TDateFormater(u"HH AMPM").ToString(rtl::EncodeDateTime(2004, 1, 1, 12, 15, 0, 0)), u"00 PM");
    EXPECT_EQ(TDateFormater(u"DW").ToString(rtl::EncodeDate(2004, 3, 21)), u"7");  // Sunday
    EXPECT_EQ(TDateFormater(u"YYYY").ToString(rtl::EncodeDate(33, 1, 1)), u"0033");
}

TEST(CVXDateFormatTest, ReadsTextBack) {
    auto read = [](std::u16string_view mask, std::u16string_view text) { return TDateFormater(mask).ToDate(text); };
    EXPECT_EQ(read(u"DD.MM.YYYY HH24:NN:SS", u"05.11.2003 07:08:09"), rtl::EncodeDateTime(2003, 11, 5, 7, 8, 9, 0));
    EXPECT_EQ(read(u"HH24:NN", u"07:30"), rtl::EncodeTime(7, 30, 0, 0));
    // Two-digit years up to 29 fall in the 2000s, and 30 starts the 1900s. A single D still takes
    // two digits where they follow, as in the 15 below.
    EXPECT_EQ(read(u"D/M/YY", u"5/11/29"), rtl::EncodeDate(2029, 11, 5));
    EXPECT_EQ(read(u"D/M/YY", u"15/1/30"), rtl::EncodeDate(1930, 1, 15));
    // Names and literals are skipped by the mask word's length, never compared.
    EXPECT_EQ(read(u"DAY DD-MM-YYYY", u"Mon 01-02-2003"), rtl::EncodeDate(2003, 2, 1));
    // No separators are needed: YYYY takes 2003, the quoted xx skips ab, MM takes 04, x skips c
    // and DD takes 05.
    EXPECT_EQ(read(u"YYYY'xx'MM'x'DD", u"2003ab04c05"), rtl::EncodeDate(2003, 4, 5));
    // A missing year, month or day leaves the date part at 1899-12-30.
    EXPECT_EQ(read(u"Q", u"2"), 0);
    EXPECT_EQ(read(u"YYYY-MM", u"2004-03"), 0);
    // An empty mask has no token to consume the text, so the text is ignored without an error.
    EXPECT_EQ(read(u"", u"anything"), 0);
    // The reverse of writing noon: hour 0 plus 12 for PM.
    EXPECT_EQ(read(u"HH AMPM", u"00 PM"), rtl::EncodeTime(12, 0, 0, 0));
    EXPECT_EQ(read(u"HH AMPM", u"11 am"), rtl::EncodeTime(11, 0, 0, 0));
}

TEST(CVXDateFormatTest, RoundTripThroughTheMask) {
    const TDateTime dt = rtl::EncodeDateTime(1999, 12, 31, 23, 59, 58, 0);
    // The 12-hour masks need AMPM to get the hour back: 23 is written as 11 PM and read as 11 +
    // 12. No mask here carries milliseconds, so the value has none.
    for (std::u16string_view mask : {u"YYYY-MM-DD HH24:NN:SS", u"DD.MM.YYYY H12 AMPM:N:S", u"D M YYYY HH NN SS AMPM"}) {
        const TDateFormater f(mask);
        EXPECT_EQ(f.ToDate(f.ToString(dt)), dt) << rtl::Utf16ToUtf8(mask);
    }
}

TEST(CVXDateFormatTest, BadTextRaises) {
    // MONTH skips five characters (Decem) and the blank skips the b, which leaves er for DD.
    EXPECT_THROW(TDateFormater(u"MONTH DD").ToDate(u"December 05"), rtl::EConvertError);  // "er" read as the day
    EXPECT_THROW(TDateFormater(u"YYYY-MM-DD").ToDate(u"2004-13-01"), rtl::EConvertError);
    EXPECT_THROW(TDateFormater(u"YYYY-MM-DD").ToDate(u"2004-04-31"), rtl::EConvertError);
    EXPECT_THROW(TDateFormater(u"HH AMPM").ToDate(u"12 PM"), rtl::EConvertError);  // hour 24
    EXPECT_THROW(TDateFormater(u"YYYY").ToDate(u""), rtl::EConvertError);
    // Caught by hand to check the code and message as well; this error is an ECVXException, unlike
    // the conversion errors above.
    try {
        TDateFormater(u"HH AMPM").ToDate(u"10 XM");
        FAIL();
    } catch (const ECVXException& e) {
        EXPECT_EQ(e.NativeError(), 30129);
        EXPECT_STREQ(e.what(), "AM/PM word expected, but 'XM' found - Native error: 30129");
    }
}

TEST(CVXDateFormatTest, TypeAndLongestText) {
    EXPECT_EQ(TDateFormater(u"HH24:NN").GetDataType(), aftTime);
    EXPECT_EQ(TDateFormater(u"YYYY-MM-DD").GetDataType(), aftDate);
    // Date and time words together give a date-time, and so does a mask with neither.
    EXPECT_EQ(TDateFormater(u"YYYY HH").GetDataType(), aftDateTime);
    EXPECT_EQ(TDateFormater(u"'x'").GetDataType(), aftDateTime);
    EXPECT_EQ(TDateFormater(u"").GetDataType(), aftDateTime);
    EXPECT_EQ(TDateFormater(u"").GetStringMaxSize(), 0);
    // The terms follow the mask's tokens, each 1 between words being a separator or Q; they add up
    // to 42.
    EXPECT_EQ(TDateFormater(u"YYYY-MONTH-DAY DY RM Q 'abc'").GetStringMaxSize(), 4 + 1 + 9 + 1 + 12 + 1 + 3 + 1 + 4 + 1 + 1 + 1 + 3);
}

}  // namespace
}  // namespace dbengine
