/*
 * Checks RoundDecimal, which takes a digit count, a mode and a value, in three steps. A table of
 * fixed cases comes first, then infinities, NaN and extreme digit counts. Last, a Python script
 * run through a shell pipe prints its own answer for each mix of value, digits and mode, and the
 * test repeats each call and compares. That test needs popen and a python3 on the path.
 */
#include "dbengine/sql/CVXRounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>

namespace dbengine {
namespace {

TEST(CVXRoundingTest, ToleranceBits) {
    // Compared exactly, so even a change in the last bit of the constant fails.
    EXPECT_EQ(RoundTolerance, 5.481726184209375e-16);
}

// Worked cases of the rounding rules, including the negative-value modes.
TEST(CVXRoundingTest, KnownCases) {
    // Negative Digits round left of the point: 1234 at -2 gives 1200. Modes outside 1 to 9 return
    // the value unchanged. As doubles, 2.675 lies just below the tie and 2.345 just above, yet
    // both count as ties: mode 1 goes to the even digit, 2.68 and 2.34.
    struct TCase {
        double Value;
        int Digits, Mode;
        double Expected;
    } cases[] = {
        {2.5, 0, 1, 2},     {3.5, 0, 1, 4},     {-2.5, 0, 1, -2},   {2.675, 2, 1, 2.68}, {2.675, 2, 5, 2.68},
        {-2.5, 0, 5, -3},   {-2.5, 0, 4, -2},   {-2.5, 0, 2, -2},   {-2.5, 0, 3, -3},    {2.1, 0, 9, 3},
        {-2.1, 0, 9, -3},   {-2.1, 0, 6, -3},   {-2.9, 0, 8, -2},   {2.0, 0, 7, 2},      {1234, -2, 1, 1200},
        {2.345, 2, 1, 2.34}, {1.5, 0, 0, 1.5},  {1.5, 0, 10, 1.5},  {1.5, 0, -1, 1.5},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(static_cast<double>(RoundDecimal(c.Digits, c.Mode, c.Value)), c.Expected)
            << c.Value << " digits " << c.Digits << " mode " << c.Mode;
}

TEST(CVXRoundingTest, NonFiniteValuesAndHugeDigitCountsStayWellDefined) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(RoundDecimal(2, 1, inf), inf);
    // NaN is unequal to itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(static_cast<double>(RoundDecimal(2, 1, std::nan("")))));
    // A digit count of billions ends at once (the power of ten overflows).
    EXPECT_EQ(RoundDecimal(-2000000000, 1, 5.0L), 0);
    EXPECT_NO_FATAL_FAILURE(RoundDecimal(2000000000, 9, 1.25L));
    // The smallest int32 has no positive counterpart, so negating it as an int32 would overflow.
    EXPECT_NO_FATAL_FAILURE(RoundDecimal(std::numeric_limits<std::int32_t>::min(), 9, 1.25L));
}

// Oracle: Python's decimal module quantizing the decimal text of each value.
// HALFEVEN, HALFUP, HALFDOWN, RNDNEG, RNDPOS, RNDDOWN, RNDUP are
// ROUND_HALF_EVEN, ROUND_HALF_UP, ROUND_HALF_DOWN, ROUND_FLOOR, ROUND_CEILING,
// ROUND_DOWN and ROUND_UP; HALFPOS/HALFNEG round halves towards plus/minus
// infinity (HALF_UP or HALF_DOWN by the sign).
TEST(CVXRoundingTest, NineModesAgreeWithPythonDecimal) {
    // Modes 2 and 3 are absent from m, so get returns None and the sign picks the rule: -2.5 gives
    // -2 in mode 2 and -3 in mode 3.
    const char* script =
        "from decimal import *\n"
        "vals=['2.5','3.5','-2.5','2.675','-2.675','2.345','1.005','-1.005','2.1','-2.1','2.9','-2.9',"
        "'0.125','-0.125','1234','1250','-1250','2.0','0.5','-0.5','1.45','-1.45','12345.6789','-0.0049']\n"
        "m={1:ROUND_HALF_EVEN,4:ROUND_HALF_DOWN,5:ROUND_HALF_UP,6:ROUND_FLOOR,7:ROUND_CEILING,8:ROUND_DOWN,9:ROUND_UP}\n"
        "for v in vals:\n"
        " for d in (0,1,2,3,-1,-2):\n"
        "  for mode in range(1,10):\n"
        "   r=m.get(mode) or ((ROUND_HALF_UP if Decimal(v)>=0 else ROUND_HALF_DOWN) if mode==2 else "
        "(ROUND_HALF_DOWN if Decimal(v)>=0 else ROUND_HALF_UP))\n"
        "   print(v,d,mode,repr(float(Decimal(v).quantize(Decimal(1).scaleb(-d),rounding=r))))\n";
    const std::string command = std::string("python3 -c \"") + [&] {
        std::string s;
        for (const char* p = script; *p; ++p) {
            // These four characters keep a special meaning inside the shell's double quotes.
            if (*p == '"' || *p == '\\' || *p == '$' || *p == '`') s += '\\';
            s += *p;
        }
        return s;
    }() + "\"";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    ASSERT_EQ(pclose(pipe), 0) << "python3 is needed for this oracle";
    std::istringstream lines(out);
    std::string value;
    int digits, mode, count = 0;
    double expected;
    while (lines >> value >> digits >> mode >> expected) {
        const double got = static_cast<double>(RoundDecimal(digits, mode, std::stod(value)));
        EXPECT_NEAR(got, expected, std::fabs(expected) * 1e-15 + 1e-300)
            << "ROUND(" << value << ", " << digits << ", mode " << mode << ")";
        ++count;
    }
    // The loop above stops at the first field it can't parse; this count catches output cut short.
    EXPECT_EQ(count, 24 * 6 * 9);
}

}  // namespace
}  // namespace dbengine
