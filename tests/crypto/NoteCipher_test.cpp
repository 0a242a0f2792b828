#include "crypto/NoteCipher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using rtl::String;

// ---------------------------------------------------------------------------
// Name encoding

// The first draws of the shift sequence (seed 0x07B5E913, S := S*134775813+1,
// r = S*99 >> 32), computed independently in Python. A run of U+0001 shows
// each draw plus one.
TEST(NameEncodingTest, ShiftFollowsTheFixedSequence) {
    const int draws[] = {81, 88, 44, 7, 94, 16, 48, 77, 13, 48};
    const String ones(10, u'\u0001');
    const String shifted = crypto::ScrambleText(ones);
    ASSERT_EQ(shifted.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(shifted[i], draws[i] + 1) << "draw " << i;
    // Wrap-around above 255: 255 + 81 - 255.
    EXPECT_EQ(crypto::ScrambleText(u"\u00ff")[0], 81);
}

// Values from an independent Python implementation of the encoding; stored
// notebooks hold exactly these strings, so they must never change.
TEST(NameEncodingTest, KnownEncodings) {
    struct Case { String name; String encoded; };
    const Case cases[] = {
        {u"", u""},
        {u"A", u"wpI@"},
        {u"x", u"w4k@"},
        {u"Trash", u"wqXDisKNesOG"},
        {u"My Notes.vkt", u"wp7DkUxVw43ChMKVw4A7wqbCm8Kp"},
        {u"\u00dcn\u00efc\u00f8d\u00e9 \u2013 ok?", u"LsOGHGpXdBpt4byhUMKfwqDCoA@@"},
    };
    for (const auto& c : cases) EXPECT_EQ(crypto::EncodeName(c.name), c.encoded) << rtl::U8(c.name);
}

TEST(NameEncodingTest, EncodingDoesNotDependOnEarlierCalls) {
    const String first = crypto::EncodeName(u"Shopping list");
    crypto::EncodeName(u"something else entirely, and long enough to draw a lot");
    crypto::DecodeName(u"wqXDisKNesOG");
    EXPECT_EQ(crypto::EncodeName(u"Shopping list"), first);
}

TEST(NameEncodingTest, EveryLatin1CharacterRoundTripsAtEveryPosition) {
    // Each character 1..255 at each of the first 100 positions (the shift
    // differs per position, so every wrap-around case is reached).
    for (int pos = 0; pos < 100; ++pos) {
        for (char16_t c = 1; c <= 255; ++c) {
            String name(static_cast<std::size_t>(pos), u'a');
            name.push_back(c);
            ASSERT_EQ(crypto::DecodeName(crypto::EncodeName(name)), name)
                << "char " << static_cast<int>(c) << " at " << pos;
        }
    }
}

TEST(NameEncodingTest, RandomLatin1NamesRoundTripAcrossLineBreaks) {
    // Lengths up to 200 characters (up to 400 UTF-8 bytes) cross several
    // 57-byte lines of the base64 step, including lengths ending exactly on one.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> ch(1, 255);
    for (std::size_t len = 0; len <= 200; ++len) {
        for (int rep = 0; rep < 5; ++rep) {
            String name;
            for (std::size_t i = 0; i < len; ++i) name.push_back(static_cast<char16_t>(ch(rng)));
            const String enc = crypto::EncodeName(name);
            ASSERT_EQ(crypto::DecodeName(enc), name) << "length " << len;
        }
    }
}

TEST(NameEncodingTest, EncodedNameOfFiftySevenUtf8BytesEndsWithBreak) {
    // 'a' shifted by any draw stays in 1..255; 57 units of U+0001..U+007F after
    // the shift would give 57 bytes. Find such lengths by construction: a name
    // whose shifted units are all ASCII.
    String name;
    const String ones(57, u'\u0001');
    const String shifted = crypto::ScrambleText(ones);  // all <= 99, so ASCII
    for (char16_t c : shifted) ASSERT_LT(c, 0x80);
    const String enc = crypto::EncodeName(ones);
    EXPECT_EQ(enc.size(), 78u);
    EXPECT_EQ(enc.substr(76), u"-_");
    const String enc58 = crypto::EncodeName(String(58, u'\u0001'));
    EXPECT_EQ(enc58.size(), 82u);
    EXPECT_EQ(enc58.substr(80), u"@@");
    EXPECT_EQ(crypto::DecodeName(enc58), String(58, u'\u0001'));
}

TEST(NameEncodingTest, CharactersAboveLatin1ComeBack255Lower) {
    // Lossy by design of the stored format: the notebook refuses such names
    // before they reach the disk. The two names below share one encoding.
    EXPECT_EQ(crypto::DecodeName(crypto::EncodeName(u"\u0141")), u"\u0042");
    EXPECT_EQ(crypto::EncodeName(u"\u0141\u00f3d\u017a"), u"wpNMwpDCgg@@");
    EXPECT_EQ(crypto::EncodeName(u"B\u00f3d{"), u"wpNMwpDCgg@@");
}

}  // namespace
