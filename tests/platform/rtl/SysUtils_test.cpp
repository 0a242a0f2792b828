#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace rtl;

TEST(Windows1252, EveryByteRoundTripsThroughUtf16) {
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const String w = AnsiToUnicode(one);
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(UnicodeToAnsi(w), one) << "byte " << b;
    }
}

TEST(Windows1252, HighControlRangeMapsToTypographicCharacters) {
    // Table from the code page definition (Unicode's CP1252.TXT).
    struct { unsigned char byte; char16_t ch; } cases[] = {
        {0x80, 0x20AC}, {0x85, 0x2026}, {0x8A, 0x0160}, {0x92, 0x2019}, {0x96, 0x2013}, {0x9F, 0x0178},
        // The five undefined positions keep their C1 value.
        {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D},
        {0xA0, 0x00A0}, {0xFF, 0x00FF}};
    for (auto c : cases) {
        EXPECT_EQ(AnsiCharOf(c.byte), c.ch);
        EXPECT_EQ(AnsiByteOf(c.ch), c.byte);
    }
}

TEST(Windows1252, UnmappableCharactersBecomeQuestionMarks) {
    EXPECT_EQ(UnicodeToAnsi(u"пароль"), "??????");
    EXPECT_EQ(UnicodeToAnsi(u"a\U0001F600b"), "a?b");  // a surrogate pair is one character
    EXPECT_FALSE(IsAnsiRepresentable(u"Łódź"));
    EXPECT_TRUE(IsAnsiRepresentable(u"Café €"));
}

TEST(Utf8, RoundTripsAllPlanesAndReplacesInvalidSequences) {
    const String s = u"A\u00e9\u20ac\U0001F600";
    EXPECT_EQ(Utf16ToUtf8(s), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(s)), s);
    EXPECT_EQ(Utf8ToUtf16("a\xC0\xAFz"), u"a\uFFFD\uFFFDz");  // overlong form refused
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate refused
    EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
}

TEST(StringHelpers, TrimStripsControlsAndSpacesOnly) {
    EXPECT_EQ(Trim(u"\t\r\n  a b \x01"), u"a b");
    EXPECT_EQ(Trim(u"\u00a0x\u00a0"), u"\u00a0x\u00a0");  // no-break space is above U+0020
    EXPECT_EQ(TrimLeft(u"  x  "), u"x  ");
    EXPECT_EQ(TrimRight(u"  x  "), u"  x");
}

TEST(StringHelpers, StrToIntAcceptsDecimalAndHexAndRefusesTheRest) {
    EXPECT_EQ(StrToInt(u"-42"), -42);
    EXPECT_EQ(StrToInt(u"$FF"), 255);
    EXPECT_EQ(StrToInt(u"0x10"), 16);
    EXPECT_EQ(StrToInt(u"-9223372036854775808"), INT64_MIN);
    EXPECT_THROW(StrToInt(u"9223372036854775808"), EConvertError);
    EXPECT_THROW(StrToInt(u" 1"), EConvertError);
    EXPECT_THROW(StrToInt(u""), EConvertError);
    EXPECT_EQ(StrToIntDef(u"x", 7), 7);
}

// Identifiers compare with only the ASCII letters folded: every pair of short
// words over a small alphabet (both cases, a letter beyond ASCII with its own
// upper case, neighbours of the letter ranges) against folding by hand.
TEST(StringHelpers, SameTextAsciiFoldsOnlyAsciiLetters) {
    const std::u16string alphabet = u"aAzZ@[`{\u00e9\u00c9";
    const auto fold = [](std::u16string s) {
        for (char16_t& c : s)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        return s;
    };
    std::vector<std::u16string> words{u""};
    for (std::size_t length = 1; length <= 2; ++length) {
        const std::size_t from = words.size();
        for (std::size_t i = 0; i < from; ++i)
            if (words[i].size() == length - 1)
                for (char16_t c : alphabet) words.push_back(words[i] + c);
    }
    for (const auto& a : words)
        for (const auto& b : words)
            EXPECT_EQ(rtl::SameTextAscii(a, b), fold(a) == fold(b)) << rtl::U8(a) << " / " << rtl::U8(b);
    EXPECT_TRUE(rtl::SameTextAscii(u"Field_No1", u"fIELD_nO1"));
    EXPECT_FALSE(rtl::SameTextAscii(u"name", u"names"));
    EXPECT_FALSE(rtl::SameTextAscii(u"\u00e9t\u00e9", u"\u00c9T\u00c9"));
}
