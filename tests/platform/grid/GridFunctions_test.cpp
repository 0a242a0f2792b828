// The function library, every function of it, against an outside computation:
// each formula's value is compared with what Python's math, statistics,
// decimal, datetime and bisect modules compute for the same question. The few
// values with no outside computation (the injected clock and random source)
// are named in their row.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>

#include "platform/grid/GridCalc.h"
#include "platform/grid/GridFunctions.h"
#include "tests/common/Command.h"
#include "tests/common/Hex.h"

namespace grid {
namespace {

// The prelude repeats this value as NOW and the next one as RND, and the date rows of the table
// spell the same number out. A change has to be made in all of these places.
constexpr double kNow = 45123.6789;  // 2023-07-16 16:17:36.96
// A fraction that binary holds exactly, so RAND(8) is floor(0.375 * 8) = 3 with no rounding in
// doubt.
constexpr double kRandom = 0.375;

// The sheet the formulas read. Column F holds the formulas under test.
//   A1:A8  2 4 4 4 5 5 7 9        B1:B4  1.5 -2 3.25 10
//   C1:C3  apple Banana cherry    D1:D5  10 20 30 40 50    E1:E5 ten .. fifty
TGridData DataSheet() {
    // Column 0 and row 0 are fixed, so A is column 1 and the last usable cell is I299. The rows
    // leave room for one formula each, and the error test relies on J301 and Z1 lying outside.
    TGridData g(10, 300);
    const char16_t* a[] = {u"2", u"4", u"4", u"4", u"5", u"5", u"7", u"9"};
    const char16_t* b[] = {u"1.5", u"-2", u"3.25", u"10"};
    const char16_t* c[] = {u"apple", u"Banana", u"cherry"};
    const char16_t* d[] = {u"10", u"20", u"30", u"40", u"50"};
    const char16_t* e[] = {u"ten", u"twenty", u"thirty", u"forty", u"fifty"};
    // These arrays must match the lists A to E in the Python prelude, since the expected values
    // are computed from those lists and not from the sheet.
    for (int i = 0; i < 8; ++i) g.SetCells(1, i + 1, a[i]);
    for (int i = 0; i < 4; ++i) g.SetCells(2, i + 1, b[i]);
    for (int i = 0; i < 3; ++i) g.SetCells(3, i + 1, c[i]);
    for (int i = 0; i < 5; ++i) g.SetCells(4, i + 1, d[i]);
    for (int i = 0; i < 5; ++i) g.SetCells(5, i + 1, e[i]);
    return g;
}

// Evaluates one expression per input line and prints a kind letter with the value. The bool test
// comes first because Python's bool is also an int. Texts travel as hex of their UTF-8 bytes, so
// no character can disturb the line format. The helper q rounds the shortest decimal form of a
// number: 2.675 becomes 2.68, although the binary value lies slightly below the half. The helper
// nth replaces the n-th occurrence: the second "a" of "banana" as "o" gives "banona".
const char* kPythonPrelude = R"(
import sys, math, statistics, bisect, datetime
from decimal import Decimal, ROUND_HALF_UP, ROUND_DOWN
A=[2,4,4,4,5,5,7,9]; B=[1.5,-2,3.25,10]; C=['apple','Banana','cherry']
D=[10,20,30,40,50]; E=['ten','twenty','thirty','forty','fifty']
NOW=45123.6789; RND=0.375
def dt(x): return datetime.datetime(1899,12,30)+datetime.timedelta(days=x)
def q(x,d,mode): return float(Decimal(repr(x)).quantize(Decimal(1).scaleb(-d), rounding=mode))
def nth(s,old,new,n):
    i=-1
    for _ in range(n): i=s.find(old,i+1)
    return s[:i]+new+s[i+len(old):]
for line in sys.stdin:
    v=eval(line)
    if isinstance(v,bool): print('B', int(v))
    elif isinstance(v,(int,float)): print('N', repr(float(v)))
    else: print('S', v.encode('utf-8').hex())
)";

// One question asked twice, once of the grid and once of Python. The position in the table ties
// the two answers together: entry i is line i of the Python output and the formula in row i + 1 of
// column F.
struct TRow {
    const char16_t* Formula;
    const char* Python;  // a Python expression of the expected value
};

// Every function of the library at least once; the coverage test below checks that.
const TRow kRows[] = {
    // Numbers.
    {u"=ABS(-2.5)", "abs(-2.5)"},
    {u"=ROUND(2.675;2)", "q(2.675,2,ROUND_HALF_UP)"},
    {u"=ROUND(-2.5)", "q(-2.5,0,ROUND_HALF_UP)"},
    {u"=ROUND(1234.5678;-2)", "q(1234.5678,-2,ROUND_HALF_UP)"},
    {u"=TRUNC(-7.89;1)", "q(-7.89,1,ROUND_DOWN)"},
    {u"=TRUNC(7.99)", "math.trunc(7.99)"},
    {u"=CEILING(7.1;0.5)", "math.ceil(7.1/0.5)*0.5"},
    {u"=CEILING(-2.5;-2)", "math.ceil(-2.5/-2)*-2"},
    {u"=FRAC(-3.75)", "math.modf(-3.75)[0]"},
    {u"=FACT(10)", "math.factorial(10)"},
    {u"=INT(-2.5)", "math.floor(-2.5)"},
    {u"=SIN(1.1)", "math.sin(1.1)"},
    {u"=COS(1.1)", "math.cos(1.1)"},
    {u"=TAN(1.1)", "math.tan(1.1)"},
    {u"=COTAN(1.1)", "1/math.tan(1.1)"},
    {u"=SINH(0.7)", "math.sinh(0.7)"},
    {u"=COSH(0.7)", "math.cosh(0.7)"},
    {u"=TANH(0.7)", "math.tanh(0.7)"},
    {u"=COTANH(0.7)", "1/math.tanh(0.7)"},
    {u"=ASIN(0.3)", "math.asin(0.3)"},
    {u"=ACOS(0.3)", "math.acos(0.3)"},
    {u"=ATAN(2)", "math.atan(2)"},
    {u"=ACOTAN(-2)", "math.atan(1/-2)"},
    {u"=LN(10)", "math.log(10)"},
    {u"=LOG2(10)", "math.log2(10)"},
    {u"=LOG10(2)", "math.log10(2)"},
    {u"=EXP(1.5)", "math.exp(1.5)"},
    {u"=RAND", "RND"},  // the injected random source
    {u"=RAND(8)", "math.floor(RND*8)"},
    {u"=RADIANS(180)", "math.radians(180)"},
    {u"=DEGREES(1)", "math.degrees(1)"},
    {u"=SQR(1.5)", "1.5**2"},
    {u"=SQRT(2)", "math.sqrt(2)"},
    {u"=CUBE(-1.5)", "(-1.5)**3"},
    {u"=CHS(4)", "-4"},
    {u"=POWER(2;0.5)", "math.pow(2,0.5)"},
    // Comparisons and choice.
    {u"=LT(3;2)", "3>2"},
    {u"=ST(3;2)", "3<2"},
    {u"=EQ(\"a\";\"A\")", "'a'.lower()=='A'.lower()"},
    {u"=CHOOSE(2;10;20;30)", "[10,20,30][1]"},
    // Cell ranges.
    {u"=SUM(A1:A8)", "sum(A)"},
    {u"=SUM(A1:E8)", "sum(A)+sum(B)+sum(D)"},
    {u"=PRODUCT(B1:B4)", "math.prod(B)"},
    {u"=AVERAGE(A1:A8;B1:B4)", "statistics.mean(A+B)"},
    {u"=MIN(B1:B4)", "min(B)"},
    {u"=MIN(3;1;2)", "min(3,1,2)"},
    {u"=MAX(A1:A8;100)", "max(A+[100])"},
    {u"=COUNT(A1:C8)", "len(A)+len(B)"},
    {u"=COUNTA(A1:C8)", "len(A)+len(B)+len(C)"},
    {u"=COUNTIF(A1:A8;\">4\")", "sum(1 for x in A if x>4)"},
    {u"=COUNTIF(A1:A8;4)", "A.count(4)"},
    {u"=COUNTIF(C1:C3;\"banana\")", "[c.lower() for c in C].count('banana')"},
    {u"=COUNTIF(C1:C3;\"<c\")", "sum(1 for c in C if c.lower()<'c')"},
    {u"=STDEV(A1:A8)", "statistics.stdev(A)"},
    {u"=STDEVP(A1:A8)", "statistics.pstdev(A)"},
    {u"=DEVSQ(B1:B4)", "statistics.pvariance(B)*len(B)"},
    {u"=VAR(B1:B4)", "statistics.variance(B)"},
    // Date and time, over 2023-07-16 16:17:36.96 (a Sunday).
    {u"=HOUR(45123.6789)", "dt(45123.6789).hour"},
    {u"=MIN(45123.6789)", "dt(45123.6789).minute"},
    {u"=SECOND(45123.6789)", "dt(45123.6789).second"},
    {u"=DAY(45123.6789)", "dt(45123.6789).day"},
    {u"=MONTH(45123.6789)", "dt(45123.6789).month"},
    {u"=YEAR(45123.6789)", "dt(45123.6789).year"},
    {u"=WEEKDAY(45123.6789)", "dt(45123.6789).isoweekday()%7+1"},
    {u"=WEEKDAY(45125)", "dt(45125).isoweekday()%7+1"},
    {u"=TODAY", "math.floor(NOW)"},  // the injected clock
    {u"=NOW", "NOW"},
    {u"=NOWDMY", "f'{dt(NOW).day}/{dt(NOW).month}/{dt(NOW).year}'"},
    {u"=NOWMDY", "f'{dt(NOW).month}/{dt(NOW).day}/{dt(NOW).year}'"},
    // What the function wizard writes for its "NOWDMY" entry.
    {u"=CONCATENATE(DAY(NOW),\"/\",MONTH(NOW),\"/\",YEAR(NOW))", "f'{dt(NOW).day}/{dt(NOW).month}/{dt(NOW).year}'"},
    // Logic.
    {u"=AND(1;TRUE;2>1)", "bool(1 and True and 2>1)"},
    {u"=OR(0;FALSE)", "bool(0 or False)"},
    {u"=NAND(1;1)", "not (True and True)"},
    {u"=NOR(0;0)", "not (False or False)"},
    {u"=XOR(1;0;1)", "(1^0^1)==1"},
    {u"=XOR(TRUE;FALSE)", "(1^0)==1"},
    {u"=NOT(0)", "not 0"},
    {u"=TRUE", "True"},
    {u"=FALSE", "False"},
    {u"=True", "True"},
    // Texts.
    {u"=LEN(\"Grüße\")", "len('Grüße')"},
    {u"=LOWER(\"Grüße ÄB\")", "'Grüße ÄB'.lower()"},
    {u"=UPPER(\"ärger\")", "'ärger'.upper()"},
    {u"=CONCATENATE(\"a\";1;\"-\";2.5;TRUE)", "'a'+str(1)+'-'+str(2.5)+'TRUE'"},
    {u"=SUBSTITUTE(\"banana\";\"an\";\"AN\")", "'banana'.replace('an','AN')"},
    {u"=SUBSTITUTE(\"banana\";\"a\";\"o\";2)", "nth('banana','a','o',2)"},
    {u"=LEFT(\"vellum\";3)", "'vellum'[:3]"},
    {u"=RIGHT(\"vellum\";2)", "'vellum'[-2:]"},
    {u"=MID(\"vellumkeep\";7;4)", "'vellumkeep'[6:10]"},
    {u"=TRIM(\"  a b  \")", "'  a b  '.strip()"},
    {u"=SEARCH(\"KEEP\";\"vellumkeep\")", "'vellumkeep'.lower().find('keep')+1"},
    {u"=LOOKUP(35;D1:D5;E1:E5)", "E[bisect.bisect_right(D,35)-1]"},
    {u"=LOOKUP(40;D1:D5)", "D[bisect.bisect_right(D,40)-1]"},
    {u"=MATCH(40;D1:D5;0)", "D.index(40)+1"},
    {u"=MATCH(35;D1:D5)", "bisect.bisect_right(D,35)"},
    {u"=INDEX(D1:E5;3;2)", "E[2]"},
    // Constants and operators.
    {u"=PI", "math.pi"},
    {u"=PI()", "math.pi"},
    {u"=E", "math.e"},
    {u"=2^3^2", "2**3**2"},
    {u"=-2^2", "-2**2"},
    {u"=1+2*3-4/8", "1+2*3-4/8"},
    {u"=\"a\"&B1", "'a'+str(1.5)"},
    {u"=A1*(B2+1)", "A[0]*(B[1]+1)"},
    {u"=C1<C2", "'apple'<'banana'"},
};

// One parsed answer line. Number serves both 'N' and 'B', where a truth value is 0 or 1; Text is
// filled for 'S' only and holds UTF-8.
struct TExpected {
    char Kind;  // 'N', 'S', 'B'
    double Number = 0;
    std::string Text;
};

// Sends the whole table through a single Python process. An expression that raises ends the
// script, so the answers after it are missing; the caller has to compare the number of answers
// with the table before indexing into them.
std::vector<TExpected> AskPython() {
    std::string input;
    // The prelude reads by line, so an expression in the table must not contain a line break.
    for (const TRow& r : kRows) input += std::string(r.Python) + "\n";
    const vktest::TCommandResult py = vktest::RunCommand({"python3", "-c", kPythonPrelude}, input);
    EXPECT_TRUE(py.Ok()) << py.Err;
    std::vector<TExpected> out;
    std::istringstream lines(py.Out);
    for (std::string line; std::getline(lines, line);) {
        TExpected e;
        e.Kind = line.empty() ? '?' : line[0];
        // The payload starts after the letter and one blank. An empty text is printed as the
        // letter and the blank alone, which leaves an empty payload.
        const std::string rest = line.size() > 2 ? line.substr(2) : "";
        if (e.Kind == 'S') {
            const std::vector<std::uint8_t> bytes = vktest::Hex(rest);
            e.Text.assign(bytes.begin(), bytes.end());
        } else {
            // Python prints floats with repr, whose digits read back as the very same double, so
            // the transfer adds no error to the comparison.
            e.Number = std::stod(rest);
        }
        out.push_back(e);
    }
    return out;
}

TEST(GridFunctions, EveryFunctionAgreesWithPython) {
    // Without Python only this comparison is skipped; the coverage and error tests below need no
    // outside tool and still run.
    if (!vktest::HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    const std::vector<TExpected> expected = AskPython();
    // Has to stop the test, since the loop below reads expected[i] for each row of the table.
    ASSERT_EQ(expected.size(), std::size(kRows));

    TGridData g = DataSheet();
    // No formula in the table refers to column F, so the results cannot feed one another and a
    // wrong one fails alone.
    for (std::size_t i = 0; i < std::size(kRows); ++i) g.SetCells(6, static_cast<int>(i) + 1, kRows[i].Formula);
    TGridCalculator calc;
    // Clock and random source are replaced before the recalculation, so that NOW, TODAY and RAND
    // give values Python can be told in advance.
    calc.SetClock([] { return kNow; });
    calc.SetRandom([] { return kRandom; });
    calc.RecalculateAll(g);

    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const TFormulaValue v = calc.Value(g, 6, static_cast<int>(i) + 1);
        const TExpected& e = expected[i];
        SCOPED_TRACE(rtl::U8(kRows[i].Formula) + "  vs  " + kRows[i].Python);
        // Checked ahead of the kind, so that a formula that fails reports its error text and not
        // just a mismatch of kinds.
        ASSERT_NE(v.Kind, TValueKind::vkError) << rtl::U8(v.Text);
        switch (e.Kind) {
            case 'N':
                ASSERT_EQ(v.Kind, TValueKind::vkNumber);
                // The tolerance is relative above 1 and absolute below it: FACT(10) = 3628800 may
                // be off by about 3.6e-6, SIN(1.1) by 1e-12.
                EXPECT_NEAR(v.Number, e.Number, 1e-12 * std::max(1.0, std::abs(e.Number)));
                break;
            case 'B':
                ASSERT_EQ(v.Kind, TValueKind::vkBool);
                EXPECT_EQ(v.Number, e.Number);
                break;
            case 'S':
                ASSERT_EQ(v.Kind, TValueKind::vkText);
                EXPECT_EQ(rtl::U8(v.Text), e.Text);
                break;
            default:
                FAIL() << "python answered " << e.Kind;
        }
    }
}

// Guards the table itself: a function added to the library without a row here fails by name. Only
// parsing is needed, as a call node carries the function's index in Functions(). Names written
// without brackets count as calls too; TODAY, for one, appears in no other form.
TEST(GridFunctions, TheTableCoversTheWholeLibrary) {
    std::set<int> used;
    for (const TRow& r : kRows) {
        const TFormula f = ParseFormula(r.Formula);
        ASSERT_TRUE(f.Ok()) << rtl::U8(r.Formula) << ": " << rtl::U8(f.Error());
        for (const TFormulaNode& n : f.Nodes())
            if (n.Kind == TNodeKind::nkCall) used.insert(n.Function);
    }
    for (std::size_t i = 0; i < Functions().size(); ++i)
        EXPECT_TRUE(used.contains(static_cast<int>(i))) << rtl::U8(Functions()[i].Name) << " is not in the table";
    // A fixed count also notices a function that disappears, which the loop above cannot. MIN has
    // one entry and two uses: MIN(3;1;2) is 1, while MIN(45123.6789) is the minute, 17.
    EXPECT_EQ(Functions().size(), 80u);  // 79 listed names, MIN once for both meanings, plus PI and E
}

TEST(GridFunctions, BadFormulasAndFailingFunctionsShowError) {
    // The list mixes failures of parsing, lookup, argument checks and arithmetic. FACT(171) and
    // 10^400 exceed the largest double, about 1.8e308. LOOKUP(5;D1:D5) fails because the smallest
    // key is 10, and STDEV(5) because a sample deviation needs two values. The formulas that read
    // F2 show that an error passes on to its readers.
    const char16_t* bad[] = {
        u"=1/0", u"=SQRT(-1)", u"=LN(0)", u"=ASIN(2)", u"=FACT(171)", u"=10^400", u"=FOO(1)", u"=ABS(1;2)",
        u"=ABS()", u"=\"a\"+1", u"=A1:A3", u"=#REF!+1", u"=INDEX(D1:D5;9)", u"=MATCH(5;D1:D5;0)",
        u"=LOOKUP(5;D1:D5)", u"=AVERAGE(C1:C3)", u"=CHOOSE(4;1;2;3)", u"=SEARCH(\"z\";\"abc\")",
        u"=MID(\"abc\";0;1)", u"=LEFT(\"abc\";-1)", u"=SUM(1;", u"=(1", u"=SUM(A1:A3;;1)", u"=ZZZ99999",
        u"=SUM(A1:J301)", u"=Z1", u"=STDEV(5)", u"=VAR(C1:C3)", u"=DAY(9999999)", u"=AND(C1:C3)",
        u"=NOT(\"maybe\")", u"=SUBSTITUTE(\"a\";\"a\";\"b\";0)", u"=RAND(0)", u"=CEILING(2;-1)",
        u"=COTAN(0)", u"=SUM(F2)", u"=1+F2", u"=BFS1(2)"};
    TGridData g = DataSheet();
    g.SetCells(6, 2, u"=1/0");  // an error that other formulas read
    for (std::size_t i = 0; i < std::size(bad); ++i) g.SetCells(7, static_cast<int>(i) + 1, bad[i]);
    TGridCalculator calc;
    // Names beginning with BFS are accepted as custom functions but get no calculation here. BFS1
    // therefore ends in a message of its own, unlike FOO, which is unknown.
    calc.SetCustomFunctionTest([](std::u16string_view name) { return name.starts_with(u"BFS"); });
    calc.RecalculateAll(g);
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        const int row = static_cast<int>(i) + 1;
        // Whatever the cause, the cell shows the same word; the reason is available only through
        // ErrorText.
        EXPECT_TRUE(calc.Value(g, 7, row).IsError()) << rtl::U8(bad[i]);
        EXPECT_EQ(calc.DisplayText(g, 7, row), u"Error") << rtl::U8(bad[i]);
        EXPECT_FALSE(calc.ErrorText(7, row).empty());
    }
    // These rows follow from positions in the list: 1/0 comes first, FOO(1) seventh and BFS1(2)
    // last. An entry put in before FOO shifts its row.
    EXPECT_EQ(calc.ErrorText(7, 1), u"Division by zero");
    EXPECT_EQ(calc.ErrorText(7, 7), u"Unknown function FOO");
    EXPECT_EQ(calc.ErrorText(7, std::size(bad)), u"BFS1 has no calculation");
}

}  // namespace
}  // namespace grid
