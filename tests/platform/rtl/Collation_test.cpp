#include "platform/rtl/Collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace rtl;

namespace {
int Sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

TEST(Collation, OrdersByBaseLetterThenAccentThenCase) {
    // Each list is in strictly ascending case-sensitive order.
    const std::vector<std::vector<String>> chains = {
        {u"", u" ", u"!", u"-", u"0", u"9", u"a", u"A", u"\u00e1", u"\u00c1", u"b", u"z"},
        {u"abc", u"abc ", u"abcd", u"abd"},
        {u"cote", u"cot\u00e9", u"c\u00f4te", u"c\u00f4t\u00e9"},
        {u"co-op", u"coop"},  // punctuation is a character of its own, not ignored
        {u"resume", u"Resume", u"r\u00e9sum\u00e9"},
        {u"s", u"S", u"\u00df", u"t"},
        {u"z", u"\u03b1", u"\u0391", u"\u0430", u"\u4e00"},  // Latin < Greek < Cyrillic < the rest
        {u"1", u"10", u"2"},
    };
    for (const auto& chain : chains)
        for (std::size_t i = 0; i < chain.size(); ++i)
            for (std::size_t j = 0; j < chain.size(); ++j)
                EXPECT_EQ(Sign(CompareTextW(chain[i], chain[j], false)), Sign(int(i) - int(j)))
                    << U8(chain[i]) << " vs " << U8(chain[j]);
}

TEST(Collation, IgnoringCaseMakesCaseVariantsEqualButKeepsAccents) {
    struct { String a, b; int ci; } cases[] = {
        {u"abc", u"ABC", 0}, {u"\u00c9T\u00c9", u"\u00e9t\u00e9", 0}, {u"\u0416", u"\u0436", 0},
        {u"\u03a3", u"\u03c3", 0}, {u"Abc", u"abd", -1}, {u"\u00e9", u"E", 1}, {u"ab", u"AB ", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(Sign(CompareTextW(c.a, c.b, true)), c.ci) << U8(c.a) << " vs " << U8(c.b);
        EXPECT_EQ(Sign(CompareTextW(c.b, c.a, true)), -c.ci);
    }
    EXPECT_NE(CompareTextW(u"abc", u"ABC", false), 0);
}

TEST(Collation, IsATotalOrderOnSingleUnits) {
    // Antisymmetric and equal only for identical units when case counts; a
    // sort with it must give the same order as a sort of the shuffled input.
    std::vector<char16_t> units;
    for (char16_t u = 0; u < 0x600; ++u) units.push_back(u);
    units.push_back(0xD800);
    units.push_back(0xFFFF);
    auto less = [](char16_t a, char16_t b) {
        return CompareTextW(std::u16string_view(&a, 1), std::u16string_view(&b, 1), false) < 0;
    };
    std::vector<char16_t> sorted = units;
    std::sort(sorted.begin(), sorted.end(), less);
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        EXPECT_TRUE(less(sorted[i - 1], sorted[i])) << int(sorted[i - 1]) << " " << int(sorted[i]);
        EXPECT_FALSE(less(sorted[i], sorted[i - 1]));
    }
}

TEST(Collation, AnsiTextComparesAsItsUnicodeForm) {
    const char* samples[] = {"", "a", "A", "\xE9", "\xC9", "e", "f", "\x80", "\x9F", "\xFF", "zz", "Zz", "1", " "};
    for (const char* a : samples)
        for (const char* b : samples)
            for (bool ci : {false, true})
                EXPECT_EQ(CompareTextA(a, b, ci), CompareTextW(AnsiToUnicode(a), AnsiToUnicode(b), ci));
}

TEST(Collation, AnsiRanksArePermutationFollowingTheOrder) {
    const std::uint8_t* rank = AnsiCollationRanks();
    std::set<int> seen(rank, rank + 256);
    EXPECT_EQ(seen.size(), 256u);
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const char ca = char(a), cb = char(b);
            EXPECT_EQ(rank[a] < rank[b], CompareTextA({&ca, 1}, {&cb, 1}, false) < 0);
        }
    EXPECT_LT(rank[0x20], rank[0x30]);
    EXPECT_LT(rank[0x39], rank[0x61]);
    EXPECT_LT(rank[0x61], rank[0x41]);
    EXPECT_LT(rank[0x41], rank[0x62]);
}

// Two bytes share a primary rank exactly when a later unit can still
// decide between texts starting with them; texts whose rank sequences differ
// compare as those sequences, with and without case.
TEST(Collation, AnsiPrimaryRanksDecideWhereTheyDiffer) {
    for (bool ci : {false, true}) {
        SCOPED_TRACE(ci ? "ignoring case" : "by case");
        const std::uint8_t* rank = AnsiPrimaryRanks(ci);
        for (int a = 1; a < 256; ++a) {
            ASSERT_GE(rank[a], 1);
            for (int b = 1; b < 256; ++b) {
                // "a" then a high unit against "b" then a low one: only the
                // first level at the first unit can put the first text lower.
                const std::string x{char(a), 'z'}, y{char(b), '0'};
                EXPECT_EQ(Sign(int(rank[a]) - int(rank[b])), rank[a] == rank[b] ? 0 : CompareTextA(x, y, ci))
                    << a << " " << b;
                if (rank[a] == rank[b]) EXPECT_GT(CompareTextA(x, y, ci), 0) << a << " " << b;
            }
        }
        // Random texts over units that tie on the first level in many ways.
        const std::string units = std::string("aAbB \t-'09zZ") + "\xE0\xC0\xE9\xC9\xDF\xE6\x80\x9F\xFF\xB5\xA0";
        std::mt19937 random(ci ? 11 : 12);
        const auto text = [&] {
            std::string t(random() % 11, ' ');
            for (char& c : t) c = units[random() % units.size()];
            return t;
        };
        const auto ranks = [&](const std::string& T) {
            std::vector<int> r(std::max<std::size_t>(T.size(), 8), 0);
            for (std::size_t i = 0; i < T.size(); ++i) r[i] = rank[std::uint8_t(T[i])];
            return std::vector<int>(r.begin(), r.begin() + 8);
        };
        for (int i = 0; i < 20000; ++i) {
            const std::string a = text(), b = text();
            const std::vector<int> ra = ranks(a), rb = ranks(b);
            if (ra != rb) EXPECT_EQ(Sign(CompareTextA(a, b, ci)), ra < rb ? -1 : 1) << a << " | " << b;
            // The packed prefix orders as the rank sequence it packs.
            const auto prefix = [&](const std::string& T) {
                return AnsiPrimaryPrefix(rank, reinterpret_cast<const std::uint8_t*>(T.data()), T.size());
            };
            EXPECT_EQ(Sign(int(prefix(a) > prefix(b)) - int(prefix(a) < prefix(b))), Sign(int(ra > rb) - int(ra < rb)))
                << a << " | " << b;
        }
    }
}

TEST(CaseMapping, MapsOneUnitToOne) {
    EXPECT_EQ(UpperCaseW(u"abc\u00e9\u00ff\u00df\u0436\u03c3z1"), u"ABC\u00c9\u0178\u00df\u0416\u03a3Z1");
    EXPECT_EQ(LowerCaseW(u"ABC\u00c9\u0178\u0416\u03a3\u0130"), u"abc\u00e9\u00ff\u0436\u03c3i");
    EXPECT_EQ(UpperCaseW(u""), u"");
    EXPECT_EQ(UpperCaseW(u"\u4e00"), u"\u4e00");
    // Windows-1252: ÿ upper-cases to Ÿ (0x9F); the micro sign has no capital there.
    EXPECT_EQ(UpperCaseA("abc\xE9\xFF\xB5"), "ABC\xC9\x9F\xB5");
    EXPECT_EQ(LowerCaseA("ABC\xC9\x9F\x8A"), "abc\xE9\xFF\x9A");
}

// The copy-free name comparisons agree with comparing upper-cased copies, for
// pairs that differ in case, in one unit, in length, and in units that case
// maps to one another only one way (ı to I, ſ to S, ß unchanged).
TEST(CaseMapping, CopyFreeComparisonsAgreeWithUpperCasedCopies) {
    const std::vector<String> texts = {u"",        u"a",         u"A",      u"ab",      u"AB",     u"aB",
                                       u"abc",     u"\u00e9t\u00e9", u"\u00c9T\u00c9", u"\u00ff",  u"\u0178",  u"i",
                                       u"I",       u"\u0131",    u"\u0130", u"s",       u"S",      u"\u017f",
                                       u"\u00df",  u"SS",        u"\u4e00", u"\u0436\u03c3", u"\u0416\u03a3", u"c_name",
                                       u"C_NAME",  u"c_nam",     u"c_namf"};
    for (const String& a : texts) {
        for (const String& b : texts) {
            const bool same = UpperCaseW(a) == UpperCaseW(b);
            EXPECT_EQ(SameUpperCaseW(a, b), same) << U8(a) << " / " << U8(b);
            EXPECT_EQ(UpperCaseEqualsW(a, UpperCaseW(b)), same) << U8(a) << " / " << U8(b);
        }
    }
}

// Units both texts share up to the first difference weigh nothing at any
// level: a shared prefix leaves the order of the rest as it is, and the rest
// still decides on all levels (an accent or case difference before the first
// letter that differs loses to it; an accent difference beats a later case
// difference). Single-byte and UTF-16 forms answer alike.
TEST(Collation, SharedPrefixLeavesTheOrderOfTheRest) {
    struct { const char* a; const char* b; int cs; int ci; } cases[] = {
        {"\xE9" "a", "eb", -1, -1},  {"eb", "\xE9" "a", 1, 1},     {"Ea", "eb", -1, -1},
        {"eA", "\xE9" "a", -1, -1},  {"Ab", "aB", 1, 0},           {"aE", "\xE1" "e", -1, -1},
        {"abc", "abcd", -1, -1},     {"abc", "ABC", -1, 0},         {"name-0001", "name-0001", 0, 0},
        {"name-0001", "name-0002", -1, -1}, {"name-00012", "name-0001", 1, 1}, {"", "", 0, 0},
        {"Zz", "zZ", 1, 0}};
    const char* prefixes[] = {"", "p", "name-0000", "NAME-\xC9t\xE9-0123456789abcdefghij-"};
    for (const auto& c : cases)
        for (const char* p : prefixes)
            for (bool ci : {false, true}) {
                const std::string a = std::string(p) + c.a, b = std::string(p) + c.b;
                const int want = ci ? c.ci : c.cs;
                EXPECT_EQ(Sign(CompareTextA(a, b, ci)), want) << a << " vs " << b << " ci=" << ci;
                EXPECT_EQ(Sign(CompareTextW(AnsiToUnicode(a), AnsiToUnicode(b), ci)), want) << a << " vs " << b;
            }
}

// Generated texts over letters that differ on every level, with long shared
// prefixes of random length: the order is antisymmetric, a sort with it is
// consistent (each neighbour pair in order), a shared prefix changes no
// answer, and the single-byte form answers as the UTF-16 one.
TEST(Collation, GeneratedTextsOrderConsistently) {
    const char alphabet[] = {'a', 'A', '\xE1', '\xC1', 'b', 'B', 'e', '\xE9', 'E', ' ', '-', '0', '9', 'z', '\xFF', '\x9F'};
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    const auto text = [&](std::size_t most) {
        std::string s;
        for (std::size_t n = next() % (most + 1); n > 0; --n) s += alphabet[next() % sizeof alphabet];
        return s;
    };
    for (bool ci : {false, true}) {
        std::vector<std::string> texts;
        for (int i = 0; i < 400; ++i) texts.push_back(text(24).substr(0, 3) + text(6));
        for (int i = 0; i < 2000; ++i) {
            const std::string& a = texts[next() % texts.size()];
            const std::string& b = texts[next() % texts.size()];
            const std::string p = text(20);
            const int ab = CompareTextA(a, b, ci);
            EXPECT_EQ(ab, -CompareTextA(b, a, ci)) << a << " vs " << b;
            EXPECT_EQ(CompareTextA(p + a, p + b, ci), ab) << p << " + " << a << " vs " << b;
            EXPECT_EQ(CompareTextW(AnsiToUnicode(p + a), AnsiToUnicode(p + b), ci), ab) << a << " vs " << b;
            if (a == b) EXPECT_EQ(ab, 0);
        }
        std::sort(texts.begin(), texts.end(),
                  [ci](const std::string& x, const std::string& y) { return CompareTextA(x, y, ci) < 0; });
        for (std::size_t i = 1; i < texts.size(); ++i)
            for (std::size_t j = i; j < std::min(texts.size(), i + 8); ++j)
                EXPECT_LE(CompareTextA(texts[i - 1], texts[j], ci), 0) << texts[i - 1] << " vs " << texts[j];
    }
}
