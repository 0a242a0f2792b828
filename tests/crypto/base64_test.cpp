/*
 * Pins down a Base64 form of UTF-16 text in both directions. The text becomes UTF-8 bytes, then
 * Base64 with '&' for '+', '#' for '/', '@' for '=' and the pair "-_" as line break. Known answers
 * fix the exact output; the other tests decode what they encoded or hand the decoder altered
 * input.
 */
#include "crypto/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using crypto::DecodeBase64Text;
using crypto::EncodeBase64Text;
using rtl::String;

// Expected values computed with Python's base64.b64encode and the five
// substitutions applied by hand.
TEST(Base64TextTest, KnownAnswers) {
    struct Case { String plain; String encoded; };
    const Case cases[] = {
        {u"", u""},
        {u"M", u"TQ@@"},
        {u"Ma", u"TWE@"},
        {u"Man", u"TWFu"},
        {u"\u00e9", u"w6k@"},              // UTF-8 C3 A9
        {u"\u00fb\u00ff", u"w7vDvw@@"},    // '/' and '+' free
        {u"?" u"?>", u"Pz8&"},              // '+' -> '&'
        {u"?" u"??", u"Pz8#"},              // '/' -> '#'
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeBase64Text(c.plain), c.encoded) << rtl::U8(c.plain);
        EXPECT_EQ(DecodeBase64Text(c.encoded), c.plain) << rtl::U8(c.plain);
    }
}

// The line break pair follows every 76th output character, counted over the
// whole text, so an output of exactly 76 characters ends with "-_" too.
TEST(Base64TextTest, LineBreaksFollowEverySeventySixCharacters) {
    struct Case { std::size_t bytes; std::size_t length; std::size_t breaks; bool endsWithBreak; };
    // Length is four characters per started group of three bytes, plus two per break: 58 bytes
    // give 20 groups, 80 characters and one break, so 82.
    const Case cases[] = {
        {54, 72, 0, false}, {56, 78, 1, true}, {57, 78, 1, true}, {58, 82, 1, false},
        {114, 156, 2, true}, {115, 160, 2, false}, {171, 234, 3, true},
    };
    for (const auto& c : cases) {
        const String plain(c.bytes, u'a');
        const String enc = EncodeBase64Text(plain);
        EXPECT_EQ(enc.size(), c.length) << c.bytes;
        std::size_t breaks = 0;
        for (std::size_t p = enc.find(u"-_"); p != String::npos; p = enc.find(u"-_", p + 2)) {
            // Taking off two characters for each earlier break leaves the count of data
            // characters: for 114 bytes the second break is at 154, and 154 - 2 = 152 = 2 * 76.
            EXPECT_EQ((p - breaks * 2 + 0) % 76, 0u) << "break at " << p;
            ++breaks;
        }
        EXPECT_EQ(breaks, c.breaks) << c.bytes;
        EXPECT_EQ(enc.size() >= 2 && enc.substr(enc.size() - 2) == u"-_", c.endsWithBreak) << c.bytes;
        EXPECT_EQ(DecodeBase64Text(enc), plain) << c.bytes;
    }
    const String e58 = EncodeBase64Text(String(58, u'a'));
    EXPECT_EQ(e58.substr(76, 2), u"-_");
    // The 58th byte starts a group of its own at 78 to 81, whose last two characters are padding.
    EXPECT_EQ(e58.substr(80), u"@@");
}

TEST(Base64TextTest, OutputUsesOnlyFileNameCharacters) {
    String all;
    // Up to 7F a character takes one UTF-8 byte, above it two; the range ends below the
    // surrogates, so each unit is a whole character.
    for (char16_t c = 1; c <= 0x3FF; ++c) all.push_back(c);
    const String enc = EncodeBase64Text(all);
    for (char16_t c : enc) {
        const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                        (c >= u'0' && c <= u'9') || c == u'#' || c == u'&' ||
                        c == u'@' || c == u'-' || c == u'_';
        ASSERT_TRUE(ok) << "unexpected character " << static_cast<int>(c);
    }
    EXPECT_EQ(DecodeBase64Text(enc), all);
}

TEST(Base64TextTest, DecoderSkipsForeignCharactersAndMissingBreaks) {
    const String plain(100, u'z');
    String enc = EncodeBase64Text(plain);
    String noBreaks;
    // Neither character is in the data alphabet, so this drops just the breaks.
    for (char16_t c : enc)
        if (c != u'-' && c != u'_') noBreaks.push_back(c);
    EXPECT_EQ(DecodeBase64Text(noBreaks), plain);
    EXPECT_EQ(DecodeBase64Text(u"T W.F\u00e9u\r\n!"), u"Man");
    // Padding may be missing.
    EXPECT_EQ(DecodeBase64Text(u"TQ"), u"M");
}

TEST(Base64TextTest, InvalidUtf8DecodesToReplacementCharacter) {
    // "/w@@" is the single byte FF, which is not UTF-8.
    EXPECT_EQ(DecodeBase64Text(u"#w@@"), u"\uFFFD");
}

}  // namespace
