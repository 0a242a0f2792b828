/*
 * Checks how an engine exception builds its message and how the formatter behind it treats
 * placeholders. The exception has two forms: one takes the text literally, the other fills in a
 * list of arguments, and each appends the native error code with its own padding. When formatting
 * fails, the exception is still built and keeps its code.
 */
#include "dbengine/storage/CVXExcept.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace dbengine;

TEST(CVXException, PlainFormPadsCodeWithZerosAndKeepsPercentSigns) {
    struct Case {
        std::int32_t code;
        const char* text;
        const char* message;
    } cases[] = {
        {30137, "Memory overrun detected", "Memory overrun detected - Native error: 30137"},
        {2011, "x", "x - Native error: 02011"},
        {7, "", " - Native error: 00007"},
        {-5, "neg", "neg - Native error: -00005"},
        {123456, "wide", "wide - Native error: 123456"},
        {10001, "Invalid PageNo = %d", "Invalid PageNo = %d - Native error: 10001"},
    };
    // Zeros fill the code to five digits behind any sign, so -5 gives -00005, and longer codes are
    // not cut. A "%d" in the text stays as written.
    for (const auto& c : cases) {
        ECVXException e(c.code, c.text);
        EXPECT_EQ(e.Message(), c.message) << c.code;
        EXPECT_EQ(e.NativeError(), c.code);
    }
}

TEST(CVXException, FormattedFormPadsCodeWithBlanks) {
    ECVXException e(30004, "Memory limit exceeded (Limit = %d bytes)", {1000});
    EXPECT_EQ(e.Message(), "Memory limit exceeded (Limit = 1000 bytes) - Native error: 30004");
    ECVXException f(2011, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d",
                    {"X", 3, 14});
    EXPECT_EQ(f.Message(),
              "'NULL' expected (for NOT NULL), but 'X' found at line 3, column 14 - Native error:  2011");
    EXPECT_EQ(f.NativeError(), 2011);
    // Even an empty list selects the formatting form. Blanks fill the code to a width of five that
    // includes the sign, hence three blanks before -5.
    ECVXException g(-5, "n", {});
    EXPECT_EQ(g.Message(), "n - Native error:    -5");
}

TEST(CVXException, FormatFailureKeepsCodeAndSaysArgumentsAreInvalid) {
    struct Case {
        const char* text;
        std::vector<TCVXFormatArg> args;
    } cases[] = {
        {"Invalid PageNo = %d", {}},                  // too few
        {"Name %s", {42}},                            // integer for %s
        {"Count %d", {"seven"}},                      // text for %d
        {"Count %d", {1.5}},                          // float for %d
        {"Broken %", {1}},                            // placeholder cut off
        {"Odd %q", {1}},                              // unknown type
        {"Index %3:d", {1}},                          // index out of range
    };
    for (const auto& c : cases) {
        // The constructor must not throw a different error when the arguments do not fit. It keeps
        // the raw text with its placeholders and adds a note, so the original code still reaches
        // the caller.
        ECVXException e(30100, c.text, c.args);
        EXPECT_EQ(e.Message(), std::string(c.text) + " Arguments are invalid! - Native error: 30100");
        EXPECT_EQ(e.NativeError(), 30100);
    }
}

TEST(CVXException, DecimalPlaceholderTakesWholeSixtyFourBitValues) {
    // This value needs more than 32 bits, so a formatter that narrowed it would print another
    // number.
    const std::int64_t big = 0x123456789ABLL;
    ECVXException e(10001, "Position = %d", {big});
    EXPECT_EQ(e.Message(), "Position = 1250999896491 - Native error: 10001");
    // The smallest 64-bit value has no positive counterpart, so printing it by negating first
    // would overflow.
    ECVXException m(10001, "%d", {std::numeric_limits<std::int64_t>::min()});
    EXPECT_EQ(m.Message(), "-9223372036854775808 - Native error: 10001");
    ECVXException u(10001, "%u", {std::numeric_limits<std::uint32_t>::max()});
    EXPECT_EQ(u.Message(), "4294967295 - Native error: 10001");
}

// Precision counts digits without the sign, so -42 with "%.5d" gives -00042, and width is applied
// afterwards: 7 with "%8.3d" becomes 007 behind five blanks. With "*" the width is taken from the
// argument list ahead of the value.
TEST(EngineFormatter, PlaceholderRules) {
    struct Case {
        const char* format;
        std::vector<TCVXFormatArg> args;
        const char* expected;
    } cases[] = {
        {"100%%", {}, "100%"},
        {"[%5d]", {42}, "[   42]"},
        {"[%-5d]", {42}, "[42   ]"},
        {"[%.5d]", {42}, "[00042]"},
        {"[%.5d]", {-42}, "[-00042]"},
        {"[%8.3d]", {7}, "[     007]"},
        {"[%*d]", {4, 7}, "[   7]"},
        {"[%x]", {255}, "[FF]"},
        {"[%.4x]", {255}, "[00FF]"},
        {"[%s|%s]", {"a", u"b\u00e9"}, "[a|b\xc3\xa9]"},
        {"[%.2s]", {"abcdef"}, "[ab]"},
        {"[%6s]", {"ab"}, "[    ab]"},
        {"[%1:s %0:s]", {"a", "b"}, "[b a]"},
        {"[%.2f]", {3.14159}, "[3.14]"},
        {"[%f]", {2.0}, "[2.00]"},
        {"[%.0f]", {2.5}, "[2]"},
        {"[%n]", {1234567.891}, "[1,234,567.89]"},
        {"[%e]", {1.0}, "[1.00000000000000E+000]"},
        {"[%g]", {0.5}, "[0.5]"},
        {"[%D]", {3}, "[3]"},
    };
    // Some results differ from C's printf: "%x" prints capitals, "%f" defaults to two decimals,
    // and "%n" prints a number with thousands separators. UTF-16 arguments come out as UTF-8.
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(TryFormatEngineText(c.format, c.args, out)) << c.format;
        EXPECT_EQ(out, c.expected) << c.format;
    }
}
