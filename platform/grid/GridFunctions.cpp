/*
 * Computes the value of a parsed formula by walking its nodes from the root, with a table that
 * ties each function name to its argument limits and its implementation. For a call, the evaluator
 * checks the argument count, evaluates the arguments and hands references over as rectangles; the
 * function then reads cells through the context. Functions fail by throwing an error value, which
 * a guard around the call turns back into an ordinary result. FindFunction serves the parser,
 * which stores the table index in the node. Cells, clock and random numbers come from the context,
 * so the functions share no state of their own.
 */
#include "platform/grid/GridFunctions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/rtl/DateUtils.h"

namespace grid {

namespace {

// Raised inside a function to give an error (or pass one on) as its result.
struct EValue {
    TFormulaValue Value;
};

[[noreturn]] void Raise(rtl::String why) { throw EValue{TFormulaValue::Error(std::move(why))}; }

// Returns its argument by reference, so the result lives no longer than the value passed in.
const TFormulaValue& Checked(const TFormulaValue& v) {
    if (v.IsError()) throw EValue{v};
    return v;
}

// A text counts when it reads as a number, so "3"+4 is 7, and an empty value is 0. An error is
// thrown on as it is, which keeps the text of its first cause.
double Num(const TFormulaValue& v) {
    switch (v.Kind) {
        case TValueKind::vkNumber:
        case TValueKind::vkBool: return v.Number;
        case TValueKind::vkEmpty: return 0;
        case TValueKind::vkText: {
            double d = 0;
            if (TryTextToNumber(v.Text, d)) return d;
            Raise(u"\"" + v.Text + u"\" is not a number");
        }
        case TValueKind::vkError: break;
    }
    throw EValue{v};
}

double Num(const TFormulaArg& a) {
    // A single cell passes, because the evaluator has loaded its content into Value. Even A1:A1 is
    // a range and is refused.
    if (a.IsRange) Raise(u"A range cannot stand for one number");
    return Num(a.Value);
}

rtl::String Text(const TFormulaArg& a) {
    if (a.IsRange) Raise(u"A range cannot stand for one text");
    return ValueToText(Checked(a.Value));
}

int Int(const TFormulaArg& a) {
    // Cuts toward zero: 2.9 gives 2 and -2.9 gives -2. The test must come before the cast, since
    // converting a double that does not fit an int is undefined.
    const double d = std::trunc(Num(a));
    if (d < -2147483647.0 || d > 2147483647.0) Raise(u"The number is out of range");
    return static_cast<int>(d);
}

TFormulaValue Number(double d) {
    // Turns infinity and NaN into a raised error, so a function can compute freely and let a
    // result outside its domain fail here.
    TFormulaValue v = TFormulaValue::Num(d);
    if (v.IsError()) throw EValue{v};
    return v;
}

// Letters of ASCII and Latin-1 in one case, for comparisons without regard to case.
char16_t LowerChar(char16_t c) {
    // 0xD7 and 0xF7 are the multiplication and division signs, which lie among the Latin-1 letters
    // and have no case. The mapping is one character to one, so lengths and positions in a text
    // survive it.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
    return c;
}
char16_t UpperChar(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 32);
    return c;
}
rtl::String Lower(rtl::String s) {
    for (char16_t& c : s) c = LowerChar(c);
    return s;
}
rtl::String UpperText(rtl::String s) {
    for (char16_t& c : s) c = UpperChar(c);
    return s;
}

// Numbers before texts; texts without regard to case. Empty counts as 0 against
// a number and as "" against a text.
bool IsNumeric(const TFormulaValue& v) { return v.Kind == TValueKind::vkNumber || v.Kind == TValueKind::vkBool; }

// Errors must be sorted out before the call. Two empty values are equal, since both count as 0,
// and TRUE equals 1. When one side is numeric and the other is not, the numeric one is the
// smaller.
int Compare(const TFormulaValue& a, const TFormulaValue& b) {
    auto numeric = [](const TFormulaValue& v, const TFormulaValue& other) {
        return IsNumeric(v) || (v.IsEmpty() && other.Kind != TValueKind::vkText);
    };
    const bool an = numeric(a, b), bn = numeric(b, a);
    if (an && bn) return a.Number < b.Number ? -1 : a.Number > b.Number ? 1 : 0;
    if (an != bn) return an ? -1 : 1;
    const rtl::String x = Lower(a.Text), y = Lower(b.Text);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Same kind of value (number or text), so an ordered lookup may compare them.
bool Comparable(const TFormulaValue& a, const TFormulaValue& b) { return IsNumeric(a) == IsNumeric(b); }

// Cuts binary noise before rounding: 2.675 * 100 is 267.49999999999997.
double Significant15(double v) {
    // Writing 15 digits and reading them back turns 267.49999999999997 into 267.5, so ROUND(2.675;
    // 2) rounds to 268 and gives 2.68.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    double back = v;
    std::from_chars(buf, r.ptr, back);
    return back;
}

template <class F>
double ScaledRound(double x, int digits, F round) {
    // Negative digits work to the left of the point: for 1234 and -2, 1234 / 100 = 12.34 rounds to
    // 12 and gives 1200. The power is kept at 1 or above and divided by, because a factor such as
    // 0.01 has no exact binary form. Counts beyond 15 act like 15.
    digits = std::clamp(digits, -15, 15);
    const double p = std::pow(10.0, std::abs(digits));
    if (digits >= 0) return round(Significant15(x * p)) / p;
    return round(Significant15(x / p)) * p;
}

// Walks the numbers of the arguments: in ranges and cell references only the
// cells holding numbers count; other arguments must be numbers.
template <class F>
void ForNumbers(IFormulaContext& c, std::span<const TFormulaArg> args, F use) {
    for (const TFormulaArg& a : args) {
        // A typed argument is converted, a cell is not: SUM("3") is 3, but a cell holding the text
        // 3 is passed over, and so is one holding a Boolean.
        if (!a.IsRef) {
            use(Num(a.Value));
            continue;
        }
        const bool inside = c.ForEachValue(a.Range, [&](int, int, const TFormulaValue& v) {
            // An error in a cell throws out of the callback and so through ForEachValue; a context
            // must be able to stand an exception passing through it.
            Checked(v);
            if (v.Kind == TValueKind::vkNumber) use(v.Number);
            return true;
        });
        if (!inside) Raise(u"The range leaves the sheet");
    }
}

std::vector<double> Numbers(IFormulaContext& c, std::span<const TFormulaArg> args) {
    std::vector<double> v;
    ForNumbers(c, args, [&](double d) { v.push_back(d); });
    return v;
}

// Needs at least one number, or it divides by zero. The callers test for an empty list first.
double Mean(const std::vector<double>& v) {
    double s = 0;
    for (double d : v) s += d;
    return s / static_cast<double>(v.size());
}

double SumOfSquares(const std::vector<double>& v) {
    const double m = Mean(v);
    double s = 0;
    for (double d : v) s += (d - m) * (d - m);
    return s;
}

// Truth values; in ranges only numbers and Booleans count.
template <class F>
void ForTruths(IFormulaContext& c, std::span<const TFormulaArg> args, F use) {
    // A typed text must be TRUE or FALSE, in any case and with blanks around it allowed. "1" is
    // refused here although Num would accept it.
    auto truth = [](const TFormulaValue& v) {
        if (v.Kind == TValueKind::vkText) {
            const rtl::String t = UpperText(rtl::Trim(v.Text));
            if (t == u"TRUE") return true;
            if (t == u"FALSE") return false;
            Raise(u"\"" + v.Text + u"\" is not a truth value");
        }
        return Num(v) != 0;
    };
    for (const TFormulaArg& a : args) {
        if (!a.IsRef) {
            use(truth(Checked(a.Value)));
            continue;
        }
        const bool inside = c.ForEachValue(a.Range, [&](int, int, const TFormulaValue& v) {
            Checked(v);
            // Texts in cells are passed over, where the same text as a direct argument may raise
            // an error.
            if (IsNumeric(v)) use(v.Number != 0);
            return true;
        });
        if (!inside) Raise(u"The range leaves the sheet");
    }
}

std::pair<int, int> CountTruths(IFormulaContext& c, std::span<const TFormulaArg> args) {
    int trues = 0, all = 0;
    ForTruths(c, args, [&](bool b) { trues += b; ++all; });
    // If the references hold no truth value at all, the result is an error; otherwise AND would be
    // TRUE for an empty range.
    if (all == 0) Raise(u"There is no truth value to combine");
    return {trues, all};
}

// The cells of a one-row or one-column range, by position.
std::vector<TFormulaValue> Vector(IFormulaContext& c, const TFormulaArg& a) {
    if (!a.IsRef) Raise(u"A cell range is needed");
    const TGridRect& r = a.Range;
    if (r.Left != r.Right && r.Top != r.Bottom) Raise(u"The range must be one row or one column");
    std::vector<TFormulaValue> v;
    // Blank cells keep their place, so index i is the i-th cell of the range. One loop runs a
    // single time, as the range is one row or one column. An error in a cell ends the lookup.
    for (int row = r.Top; row <= r.Bottom; ++row)
        for (int col = r.Left; col <= r.Right; ++col) v.push_back(Checked(c.CellValue(col, row)));
    return v;
}

// The position (0-based) an ordered lookup finds, or -1. type 1: the last value
// not above the sought one in an ascending list; -1: the last value not below
// it in a descending list; 0: the first equal value.
int Find(const std::vector<TFormulaValue>& list, const TFormulaValue& sought, int type) {
    // With type 1, the list 10, 20, 30 and the value 25, the scan notes 20 at position 1 and stops
    // at 30. Blanks and values of the other kind are skipped. Among equal values the ordered types
    // settle on the last of the run, type 0 on the first.
    int found = -1;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const TFormulaValue& v = list[i];
        if (v.IsEmpty() || !Comparable(v, sought)) continue;
        const int cmp = Compare(v, sought);
        if (type == 0) {
            if (cmp == 0) return static_cast<int>(i);
        } else if (type > 0 ? cmp <= 0 : cmp >= 0) {
            found = static_cast<int>(i);
        } else {
            break;
        }
    }
    return found;
}

double DateArg(const TFormulaArg& a) {
    const double d = Num(a);
    // 0001-01-01 to 9999-12-31, the years the date routines know.
    if (d < -693593.0 || d >= 2958466.0) Raise(u"The date is out of range");
    return d;
}

// --- The functions -------------------------------------------------------------

using TArgs = std::span<const TFormulaArg>;
using C = IFormulaContext;

// Defines a function of one number. Reading a[0] without a test relies on the table asking for at
// least one argument.
#define VK_UNARY(NAME, EXPR) \
    TFormulaValue NAME(C&, TArgs a) { const double x = Num(a[0]); return Number(EXPR); }

// NAN marks input outside the domain, and Number turns it into an error; 1 / std::tan(x) at 0
// gives infinity and ends the same way. FnInt rounds down, so INT(-2.5) is -3 while TRUNC(-2.5) is
// -2.
VK_UNARY(FnAbs, std::abs(x))
VK_UNARY(FnFrac, x - std::trunc(x))
VK_UNARY(FnInt, std::floor(x))
VK_UNARY(FnSin, std::sin(x))
VK_UNARY(FnCos, std::cos(x))
VK_UNARY(FnTan, std::tan(x))
VK_UNARY(FnCotan, 1 / std::tan(x))
VK_UNARY(FnSinh, std::sinh(x))
VK_UNARY(FnCosh, std::cosh(x))
VK_UNARY(FnTanh, std::tanh(x))
VK_UNARY(FnCotanh, 1 / std::tanh(x))
VK_UNARY(FnAsin, std::asin(x))
VK_UNARY(FnAcos, std::acos(x))
VK_UNARY(FnAtan, std::atan(x))
VK_UNARY(FnAcotan, x == 0 ? std::numbers::pi / 2 : std::atan(1 / x))
VK_UNARY(FnLn, x > 0 ? std::log(x) : NAN)
VK_UNARY(FnLog2, x > 0 ? std::log2(x) : NAN)
VK_UNARY(FnLog10, x > 0 ? std::log10(x) : NAN)
VK_UNARY(FnExp, std::exp(x))
VK_UNARY(FnRadians, x * std::numbers::pi / 180)
VK_UNARY(FnDegrees, x * 180 / std::numbers::pi)
VK_UNARY(FnSqr, x * x)
VK_UNARY(FnSqrt, x >= 0 ? std::sqrt(x) : NAN)
VK_UNARY(FnCube, x * x * x)
VK_UNARY(FnChs, -x)
#undef VK_UNARY

TFormulaValue FnRound(C&, TArgs a) {
    const int digits = a.size() > 1 ? Int(a[1]) : 0;
    return Number(ScaledRound(Num(a[0]), digits, [](double v) { return std::round(v); }));
}

TFormulaValue FnTrunc(C&, TArgs a) {
    const int digits = a.size() > 1 ? Int(a[1]) : 0;
    return Number(ScaledRound(Num(a[0]), digits, [](double v) { return std::trunc(v); }));
}

TFormulaValue FnCeiling(C&, TArgs a) {
    const double x = Num(a[0]);
    const double sig = a.size() > 1 ? Num(a[1]) : 1;
    // Answers a significance of 0 before the division below.
    if (sig == 0) return Number(0);
    if (x > 0 && sig < 0) Raise(u"The significance must have the sign of the number");
    // CEILING(7.1; 2) divides to 3.55, goes up to 4 and gives 8. Without the cut to 15 digits, a
    // quotient of 3.0000000000000004 would climb to 4.
    return Number(std::ceil(Significant15(x / sig)) * sig);
}

TFormulaValue FnFact(C&, TArgs a) {
    const double n = std::trunc(Num(a[0]));
    // 170! is the largest factorial that a double can hold. The limit also bounds the loop.
    if (n < 0 || n > 170) Raise(u"FACT needs a whole number from 0 to 170");
    double f = 1;
    for (int i = 2; i <= static_cast<int>(n); ++i) f *= i;
    return Number(f);
}

TFormulaValue FnRand(C& c, TArgs a) {
    if (a.empty()) return Number(c.Random());
    const double n = std::trunc(Num(a[0]));
    if (n < 1) Raise(u"RAND needs a limit of 1 or more");
    // Without an argument the draw is returned as it is. With a limit of 6, a draw of 0.5 gives
    // floor(3.0) = 3.
    return Number(std::floor(c.Random() * n));
}

TFormulaValue FnPower(C&, TArgs a) { return Number(std::pow(Num(a[0]), Num(a[1]))); }

TFormulaValue FnPi(C&, TArgs) { return Number(std::numbers::pi); }
TFormulaValue FnE(C&, TArgs) { return Number(std::numbers::e); }

// The test receives the -1, 0 or 1 of Compare, so a positive number means that the first argument
// is the larger.
TFormulaValue Compared(TArgs a, bool (*test)(int)) {
    if (a[0].IsRange || a[1].IsRange) Raise(u"A range cannot be compared");
    return TFormulaValue::Bool(test(Compare(Checked(a[0].Value), Checked(a[1].Value))));
}
// LT is true when the first argument is the larger one: LT(3; 2) is TRUE. ST asks for the smaller
// one, so ST(2; 3) is TRUE.
TFormulaValue FnLt(C&, TArgs a) { return Compared(a, [](int c) { return c > 0; }); }
TFormulaValue FnSt(C&, TArgs a) { return Compared(a, [](int c) { return c < 0; }); }
TFormulaValue FnEq(C&, TArgs a) { return Compared(a, [](int c) { return c == 0; }); }

TFormulaValue FnChoose(C&, TArgs a) {
    const int i = Int(a[0]);
    // a.size() includes the index itself, so the values are numbered 1 to size - 1. The arguments
    // were evaluated before the call, and an error in a value that is not chosen fails the formula
    // too.
    if (i < 1 || i >= static_cast<int>(a.size())) Raise(u"CHOOSE has no value of that number");
    if (a[static_cast<std::size_t>(i)].IsRange) Raise(u"CHOOSE cannot give a range");
    return a[static_cast<std::size_t>(i)].Value;
}

TFormulaValue FnSum(C& c, TArgs a) {
    double s = 0;
    ForNumbers(c, a, [&](double d) { s += d; });
    return Number(s);
}

TFormulaValue FnProduct(C& c, TArgs a) {
    double p = 1;
    // Without this flag, a range that holds no numbers would give 1, the starting value of the
    // product, and not 0.
    bool any = false;
    ForNumbers(c, a, [&](double d) { p *= d; any = true; });
    return Number(any ? p : 0);
}

TFormulaValue FnAverage(C& c, TArgs a) {
    const std::vector<double> v = Numbers(c, a);
    if (v.empty()) Raise(u"There is no number to average");
    return Number(Mean(v));
}

TFormulaValue FnMax(C& c, TArgs a) {
    const std::vector<double> v = Numbers(c, a);
    // A range without numbers gives 0, not an error as AVERAGE does; max_element must not be
    // dereferenced for an empty list.
    return Number(v.empty() ? 0 : *std::max_element(v.begin(), v.end()));
}

TFormulaValue FnMinute(C&, TArgs a) { return Number(rtl::MinuteOf(DateArg(a[0]))); }

TFormulaValue FnMin(C& c, TArgs a) {
    // One argument that is not a range is read as a date and gives its minute. MIN(A1) is
    // therefore a minute, while MIN(A1:A1) and MIN(5; 3) give the smallest number.
    if (a.size() == 1 && !a[0].IsRange) return FnMinute(c, a);
    const std::vector<double> v = Numbers(c, a);
    return Number(v.empty() ? 0 : *std::min_element(v.begin(), v.end()));
}

TFormulaValue FnCount(C& c, TArgs a) {
    double n = 0;
    for (const TFormulaArg& arg : a) {
        if (!arg.IsRef) {
            double d;
            // A typed argument counts if it is a number, a Boolean or a text that reads as a
            // number. In references, as in SUM, cells of kind vkNumber count and others do not.
            n += IsNumeric(arg.Value) || (arg.Value.Kind == TValueKind::vkText && TryTextToNumber(arg.Value.Text, d));
            continue;
        }
        if (!c.ForEachValue(arg.Range, [&](int, int, const TFormulaValue& v) { n += v.Kind == TValueKind::vkNumber; return true; }))
            Raise(u"The range leaves the sheet");
    }
    return Number(n);
}

TFormulaValue FnCountA(C& c, TArgs a) {
    double n = 0;
    for (const TFormulaArg& arg : a) {
        if (!arg.IsRef) {
            n += !arg.Value.IsEmpty();
            continue;
        }
        // Each value that ForEachValue hands over counts, whatever its kind, errors included. What
        // counts as a filled cell is thus up to the context.
        if (!c.ForEachValue(arg.Range, [&](int, int, const TFormulaValue&) { ++n; return true; }))
            Raise(u"The range leaves the sheet");
    }
    return Number(n);
}

// A criterion such as 5, ">=3", "<>apple" or "apple".
TFormulaValue FnCountIf(C& c, TArgs a) {
    if (!a[0].IsRef) Raise(u"COUNTIF needs a cell range");
    if (a[1].IsRange) Raise(u"The criterion cannot be a range");
    const TFormulaValue& crit = Checked(a[1].Value);
    TBinaryOp op = TBinaryOp::boEq;
    TFormulaValue operand = crit;
    if (crit.Kind == TValueKind::vkText) {
        std::u16string_view t = crit.Text;
        // The two-character operators stand first. If "<" were tried before "<=", the criterion
        // "<=5" would leave "=5" as its operand.
        static const std::pair<std::u16string_view, TBinaryOp> ops[] = {
            {u"<=", TBinaryOp::boLe}, {u">=", TBinaryOp::boGe}, {u"<>", TBinaryOp::boNe},
            {u"<", TBinaryOp::boLt},  {u">", TBinaryOp::boGt},  {u"=", TBinaryOp::boEq}};
        for (const auto& [prefix, o] : ops)
            if (t.starts_with(prefix)) {
                op = o;
                t.remove_prefix(prefix.size());
                break;
            }
        double d;
        // ">=3" becomes boGe with the number 3, and "apple" keeps boEq with a text. A criterion
        // that is not a text was taken over unchanged above.
        operand = TryTextToNumber(t, d) ? TFormulaValue::Num(d) : TFormulaValue::Str(rtl::String(t));
    }
    double n = 0;
    const bool inside = c.ForEachValue(a[0].Range, [&](int, int, const TFormulaValue& v) {
        // Cells with errors are passed over here, while SUM and its like fail on them.
        if (v.IsError()) return true;
        // A value of the other kind is never equal to the operand, so it counts for "<>" and for
        // no other operator.
        if (!Comparable(v, operand)) {
            n += op == TBinaryOp::boNe;
            return true;
        }
        const int cmp = Compare(v, operand);
        switch (op) {
            case TBinaryOp::boEq: n += cmp == 0; break;
            case TBinaryOp::boNe: n += cmp != 0; break;
            case TBinaryOp::boLt: n += cmp < 0; break;
            case TBinaryOp::boGt: n += cmp > 0; break;
            case TBinaryOp::boLe: n += cmp <= 0; break;
            // Stands for boGe, the one operator of the table above without a case of its own.
            default: n += cmp >= 0; break;
        }
        return true;
    });
    if (!inside) Raise(u"The range leaves the sheet");
    return Number(n);
}

TFormulaValue Spread(C& c, TArgs a, bool sample, bool root) {
    const std::vector<double> v = Numbers(c, a);
    // The sample form divides by n - 1 and so needs two numbers. For 2, 4 and 6 the mean is 4 and
    // the squares add up to 8: the sample variance is 8 / 2 = 4, that of the whole population 8 /
    // 3.
    if (v.size() < (sample ? 2u : 1u)) Raise(u"There are too few numbers");
    const double var = SumOfSquares(v) / static_cast<double>(v.size() - (sample ? 1 : 0));
    return Number(root ? std::sqrt(var) : var);
}
TFormulaValue FnStdev(C& c, TArgs a) { return Spread(c, a, true, true); }
TFormulaValue FnStdevP(C& c, TArgs a) { return Spread(c, a, false, true); }
TFormulaValue FnVar(C& c, TArgs a) { return Spread(c, a, true, false); }
TFormulaValue FnDevSq(C& c, TArgs a) {
    const std::vector<double> v = Numbers(c, a);
    // Tests for an empty list first, as Mean would divide by zero.
    return Number(v.empty() ? 0 : SumOfSquares(v));
}

TFormulaValue FnHour(C&, TArgs a) { return Number(rtl::HourOf(DateArg(a[0]))); }
TFormulaValue FnSecond(C&, TArgs a) { return Number(rtl::SecondOf(DateArg(a[0]))); }
TFormulaValue FnDay(C&, TArgs a) { return Number(rtl::DayOf(DateArg(a[0]))); }
TFormulaValue FnMonth(C&, TArgs a) { return Number(rtl::MonthOf(DateArg(a[0]))); }
TFormulaValue FnYear(C&, TArgs a) { return Number(rtl::YearOf(DateArg(a[0]))); }
TFormulaValue FnWeekday(C&, TArgs a) { return Number(rtl::DayOfWeek(DateArg(a[0]))); }
TFormulaValue FnNow(C& c, TArgs) { return Number(c.Now()); }
TFormulaValue FnToday(C& c, TArgs) { return Number(rtl::DateOf(c.Now())); }

TFormulaValue DateText(C& c, bool dayFirst) {
    int y, m, d;
    const double now = c.Now();
    // The clock does not pass through DateArg, so the same bounds are tested here before the date
    // is decoded.
    if (now < -693593.0 || now >= 2958466.0) Raise(u"The date is out of range");
    rtl::DecodeDate(now, y, m, d);
    const rtl::String day = rtl::IntToStr(d), month = rtl::IntToStr(m);
    // Day and month are written without leading zeros, as in 5/3/2024.
    return TFormulaValue::Str((dayFirst ? day : month) + u'/' + (dayFirst ? month : day) + u'/' + rtl::IntToStr(y));
}
TFormulaValue FnNowDmy(C& c, TArgs) { return DateText(c, true); }
TFormulaValue FnNowMdy(C& c, TArgs) { return DateText(c, false); }

TFormulaValue FnAnd(C& c, TArgs a) {
    // There is no shortcut: the arguments are all read, so an error or a text without a truth
    // value fails the call even after a FALSE.
    const auto [t, n] = CountTruths(c, a);
    return TFormulaValue::Bool(t == n);
}
TFormulaValue FnOr(C& c, TArgs a) { return TFormulaValue::Bool(CountTruths(c, a).first > 0); }
TFormulaValue FnNand(C& c, TArgs a) {
    const auto [t, n] = CountTruths(c, a);
    return TFormulaValue::Bool(t != n);
}
TFormulaValue FnNor(C& c, TArgs a) { return TFormulaValue::Bool(CountTruths(c, a).first == 0); }
// True for an odd number of true values, so three times TRUE gives TRUE.
TFormulaValue FnXor(C& c, TArgs a) { return TFormulaValue::Bool(CountTruths(c, a).first % 2 == 1); }
TFormulaValue FnNot(C& c, TArgs a) {
    // A single cell passes this test, but if it holds a text or nothing, CountTruths finds no
    // truth value and raises its error.
    if (a[0].IsRange) Raise(u"NOT needs one value");
    return TFormulaValue::Bool(CountTruths(c, a).first == 0);
}
TFormulaValue FnTrue(C&, TArgs) { return TFormulaValue::Bool(true); }
TFormulaValue FnFalse(C&, TArgs) { return TFormulaValue::Bool(false); }

TFormulaValue FnLen(C&, TArgs a) { return Number(static_cast<double>(Text(a[0]).size())); }
TFormulaValue FnLower(C&, TArgs a) { return TFormulaValue::Str(Lower(Text(a[0]))); }
TFormulaValue FnUpper(C&, TArgs a) { return TFormulaValue::Str(UpperText(Text(a[0]))); }
TFormulaValue FnTrim(C&, TArgs a) { return TFormulaValue::Str(rtl::Trim(Text(a[0]))); }

TFormulaValue FnConcatenate(C& c, TArgs a) {
    rtl::String s;
    for (const TFormulaArg& arg : a) {
        if (!arg.IsRange) {
            s += ValueToText(Checked(arg.Value));
            continue;
        }
        // The texts of a range are joined in the order in which ForEachValue visits the cells.
        if (!c.ForEachValue(arg.Range, [&](int, int, const TFormulaValue& v) { s += ValueToText(Checked(v)); return true; }))
            Raise(u"The range leaves the sheet");
    }
    return TFormulaValue::Str(std::move(s));
}

TFormulaValue FnSubstitute(C&, TArgs a) {
    rtl::String text = Text(a[0]);
    const rtl::String from = Text(a[1]), to = Text(a[2]);
    const int instance = a.size() > 3 ? Int(a[3]) : 0;
    if (a.size() > 3 && instance < 1) Raise(u"SUBSTITUTE counts occurrences from 1");
    // An empty search text would be found at pos again and again without moving it, and the loop
    // would not end.
    if (from.empty()) return TFormulaValue::Str(std::move(text));
    rtl::String out;
    std::size_t pos = 0;
    int seen = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != rtl::String::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        // seen is counted only when an instance was asked for; other hits are written back
        // unchanged. The search goes on behind the hit in the source, so inserted text is not
        // searched again: replacing "aa" by "b" in "aaa" gives "ba".
        out += (instance == 0 || ++seen == instance) ? to : from;
    }
    out.append(text, pos);
    return TFormulaValue::Str(std::move(out));
}

std::size_t Count(const TFormulaArg& a) {
    const int n = Int(a);
    if (n < 0) Raise(u"A count cannot be negative");
    return static_cast<std::size_t>(n);
}

TFormulaValue FnLeft(C&, TArgs a) {
    const rtl::String t = Text(a[0]);
    // substr stops at the end of the text, so a count beyond its length gives the whole text.
    return TFormulaValue::Str(t.substr(0, a.size() > 1 ? Count(a[1]) : 1));
}

TFormulaValue FnRight(C&, TArgs a) {
    const rtl::String t = Text(a[0]);
    // The count is cut to the length first, because t.size() - n is unsigned and would wrap
    // around.
    const std::size_t n = std::min(t.size(), a.size() > 1 ? Count(a[1]) : 1);
    return TFormulaValue::Str(t.substr(t.size() - n));
}

TFormulaValue FnMid(C&, TArgs a) {
    const rtl::String t = Text(a[0]);
    const int start = Int(a[1]);
    if (start < 1) Raise(u"MID counts characters from 1");
    const std::size_t n = Count(a[2]);
    // Answers a start behind the text before substr, which throws when its offset lies beyond the
    // end. MID("abc"; 2; 5) gives "bc".
    if (static_cast<std::size_t>(start) > t.size()) return TFormulaValue::Str(u"");
    return TFormulaValue::Str(t.substr(static_cast<std::size_t>(start) - 1, n));
}

TFormulaValue FnSearch(C&, TArgs a) {
    // Both texts are folded one character to one, so the position found also holds for the text as
    // written.
    const rtl::String find = Lower(Text(a[0])), within = Lower(Text(a[1]));
    const int start = a.size() > 2 ? Int(a[2]) : 1;
    // A start one behind the last character is allowed: the offset then equals the length, where
    // an empty search text is still found.
    if (start < 1 || static_cast<std::size_t>(start) > within.size() + 1) Raise(u"SEARCH starts outside the text");
    const std::size_t hit = within.find(find, static_cast<std::size_t>(start) - 1);
    if (hit == rtl::String::npos) Raise(u"The text was not found");
    return Number(static_cast<double>(hit + 1));
}

TFormulaValue Sought(const TFormulaArg& a) {
    if (a.IsRange) Raise(u"The value to look for cannot be a range");
    return Checked(a.Value);
}

TFormulaValue FnLookup(C& c, TArgs a) {
    const TFormulaValue sought = Sought(a[0]);
    const std::vector<TFormulaValue> keys = Vector(c, a[1]);
    // Type 1 expects the keys in ascending order, since the scan stops at the first key above the
    // sought value.
    const int i = Find(keys, sought, 1);
    if (i < 0) Raise(u"No value was found");
    // Without a result range the matching key itself is the answer: 20 for the value 25 in 10, 20,
    // 30.
    const std::vector<TFormulaValue> results = a.size() > 2 ? Vector(c, a[2]) : keys;
    if (static_cast<std::size_t>(i) >= results.size()) Raise(u"The result range is too short");
    return results[static_cast<std::size_t>(i)];
}

TFormulaValue FnMatch(C& c, TArgs a) {
    const TFormulaValue sought = Sought(a[0]);
    const int type = a.size() > 2 ? Int(a[2]) : 1;
    // Only the sign of the type matters. Blank cells were counted by Vector, so the answer is a
    // position in the range, usable as the number for INDEX.
    const int i = Find(Vector(c, a[1]), sought, type > 0 ? 1 : type < 0 ? -1 : 0);
    if (i < 0) Raise(u"No value was found");
    return Number(i + 1);
}

TFormulaValue FnIndex(C& c, TArgs a) {
    if (!a[0].IsRef) Raise(u"INDEX needs a cell range");
    const TGridRect& r = a[0].Range;
    int row = Int(a[1]), col = a.size() > 2 ? Int(a[2]) : 1;
    if (a.size() == 2 && r.Top == r.Bottom) std::swap(row, col);  // one row: the number counts columns
    if (row < 1 || col < 1 || row > r.Bottom - r.Top + 1 || col > r.Right - r.Left + 1)
        Raise(u"INDEX points outside the range");
    const TFormulaValue v = c.CellValue(r.Left + col - 1, r.Top + row - 1);
    // A blank cell gives 0 here already, so an enclosing operator sees a number and not an empty
    // value.
    return v.IsEmpty() ? Number(0) : v;
}

// An entry holds the name, the least and the greatest number of arguments (-1 for no limit) and
// the implementation. The functions index their arguments on the strength of these limits, so
// lowering a minimum needs a look at the function. Names must be in capitals, because FindFunction
// folds only the name it is given. Nodes refer to entries by position.
constexpr TFunctionInfo kFunctions[] = {
    {u"ABS", 1, 1, FnAbs},         {u"ROUND", 1, 2, FnRound},     {u"TRUNC", 1, 2, FnTrunc},
    {u"CEILING", 1, 2, FnCeiling}, {u"FRAC", 1, 1, FnFrac},       {u"FACT", 1, 1, FnFact},
    {u"INT", 1, 1, FnInt},         {u"SIN", 1, 1, FnSin},         {u"COS", 1, 1, FnCos},
    {u"TAN", 1, 1, FnTan},         {u"COTAN", 1, 1, FnCotan},     {u"SINH", 1, 1, FnSinh},
    {u"COSH", 1, 1, FnCosh},       {u"TANH", 1, 1, FnTanh},       {u"COTANH", 1, 1, FnCotanh},
    {u"ASIN", 1, 1, FnAsin},       {u"ACOS", 1, 1, FnAcos},       {u"ATAN", 1, 1, FnAtan},
    {u"ACOTAN", 1, 1, FnAcotan},   {u"LN", 1, 1, FnLn},           {u"LOG2", 1, 1, FnLog2},
    {u"LOG10", 1, 1, FnLog10},     {u"EXP", 1, 1, FnExp},         {u"RAND", 0, 1, FnRand},
    {u"RADIANS", 1, 1, FnRadians}, {u"DEGREES", 1, 1, FnDegrees}, {u"SQR", 1, 1, FnSqr},
    {u"SQRT", 1, 1, FnSqrt},       {u"CUBE", 1, 1, FnCube},       {u"CHS", 1, 1, FnChs},
    {u"POWER", 2, 2, FnPower},
    {u"LT", 2, 2, FnLt},           {u"ST", 2, 2, FnSt},           {u"EQ", 2, 2, FnEq},
    {u"CHOOSE", 2, -1, FnChoose},
    {u"SUM", 1, -1, FnSum},        {u"PRODUCT", 1, -1, FnProduct}, {u"AVERAGE", 1, -1, FnAverage},
    {u"MIN", 1, -1, FnMin},        {u"MAX", 1, -1, FnMax},        {u"COUNT", 1, -1, FnCount},
    {u"COUNTA", 1, -1, FnCountA},  {u"COUNTIF", 2, 2, FnCountIf}, {u"STDEV", 1, -1, FnStdev},
    {u"STDEVP", 1, -1, FnStdevP},  {u"DEVSQ", 1, -1, FnDevSq},    {u"VAR", 1, -1, FnVar},
    {u"HOUR", 1, 1, FnHour},       {u"SECOND", 1, 1, FnSecond},   {u"DAY", 1, 1, FnDay},
    {u"MONTH", 1, 1, FnMonth},     {u"YEAR", 1, 1, FnYear},       {u"WEEKDAY", 1, 1, FnWeekday},
    {u"TODAY", 0, 0, FnToday},     {u"NOW", 0, 0, FnNow},         {u"NOWDMY", 0, 0, FnNowDmy},
    {u"NOWMDY", 0, 0, FnNowMdy},
    {u"AND", 1, -1, FnAnd},        {u"OR", 1, -1, FnOr},          {u"NAND", 1, -1, FnNand},
    {u"NOR", 1, -1, FnNor},        {u"XOR", 1, -1, FnXor},        {u"NOT", 1, 1, FnNot},
    {u"TRUE", 0, 0, FnTrue},       {u"FALSE", 0, 0, FnFalse},
    {u"LEN", 1, 1, FnLen},         {u"LOWER", 1, 1, FnLower},     {u"UPPER", 1, 1, FnUpper},
    {u"CONCATENATE", 1, -1, FnConcatenate}, {u"SUBSTITUTE", 3, 4, FnSubstitute},
    {u"LEFT", 1, 2, FnLeft},       {u"RIGHT", 1, 2, FnRight},     {u"MID", 3, 3, FnMid},
    {u"TRIM", 1, 1, FnTrim},       {u"SEARCH", 2, 3, FnSearch},   {u"LOOKUP", 2, 3, FnLookup},
    {u"MATCH", 2, 3, FnMatch},     {u"INDEX", 2, 3, FnIndex},
    {u"PI", 0, 0, FnPi},           {u"E", 0, 0, FnE},
};

// --- Evaluation ------------------------------------------------------------------

class TEvaluator {
public:
    // Keeps references to both objects, so formula and context must outlive the evaluator.
    TEvaluator(const TFormula& f, IFormulaContext& c) : F(f), FContext(c) {}

    // Recurses along the tree, whose depth the parser has limited to MaxTreeDepth. The index must
    // belong to this formula.
    TFormulaValue Eval(int index) {
        const TFormulaNode& n = F.Nodes()[static_cast<std::size_t>(index)];
        switch (n.Kind) {
            case TNodeKind::nkNumber: return TFormulaValue::Num(n.Number);
            case TNodeKind::nkText: return TFormulaValue::Str(n.Text);
            // A blank cell comes back as empty, not 0, so that the operator around it decides: 0
            // in a sum, an empty text under "&".
            case TNodeKind::nkCell: return FContext.CellValue(n.Ref.Left, n.Ref.Top);
            case TNodeKind::nkRange: return TFormulaValue::Error(u"A cell range can only be given to a function");
            case TNodeKind::nkRefError: return TFormulaValue::Error(u"A reference lost its cells");
            case TNodeKind::nkNegate: {
                const TFormulaValue v = Eval(n.Args[0]);
                return Guard([&] { return Number(-Num(v)); });
            }
            case TNodeKind::nkBinary: return Binary(n);
            case TNodeKind::nkCall: return Call(n);
        }
        return TFormulaValue::Error(u"Unknown formula part");
    }

private:
    template <class F>
    static TFormulaValue Guard(F f) {
        // The border between the two ways to report an error: functions throw, the evaluator
        // returns values. Code that calls Num or Raise has to run inside it.
        try {
            return f();
        } catch (const EValue& e) {
            return e.Value;
        }
    }

    TFormulaValue Binary(const TFormulaNode& n) {
        const TFormulaValue a = Eval(n.Args[0]);
        // The left error wins, and the right operand is then not evaluated.
        if (a.IsError()) return a;
        const TFormulaValue b = Eval(n.Args[1]);
        if (b.IsError()) return b;
        return Guard([&] {
            switch (n.Op) {
                case TBinaryOp::boAdd: return Number(Num(a) + Num(b));
                case TBinaryOp::boSub: return Number(Num(a) - Num(b));
                case TBinaryOp::boMul: return Number(Num(a) * Num(b));
                case TBinaryOp::boDiv: {
                    const double x = Num(a), y = Num(b);
                    // Tested apart so that the message names the cause; Number would report a
                    // result that is not finite.
                    if (y == 0) Raise(u"Division by zero");
                    return Number(x / y);
                }
                case TBinaryOp::boPow: return Number(std::pow(Num(a), Num(b)));
                case TBinaryOp::boConcat: return TFormulaValue::Str(ValueToText(a) + ValueToText(b));
                case TBinaryOp::boEq: return TFormulaValue::Bool(Compare(a, b) == 0);
                case TBinaryOp::boNe: return TFormulaValue::Bool(Compare(a, b) != 0);
                case TBinaryOp::boLt: return TFormulaValue::Bool(Compare(a, b) < 0);
                case TBinaryOp::boGt: return TFormulaValue::Bool(Compare(a, b) > 0);
                case TBinaryOp::boLe: return TFormulaValue::Bool(Compare(a, b) <= 0);
                case TBinaryOp::boGe: return TFormulaValue::Bool(Compare(a, b) >= 0);
            }
            return TFormulaValue::Error(u"Unknown operator");
        });
    }

    TFormulaValue Call(const TFormulaNode& n) {
        if (n.Function < 0) {
            // A name that the context knows as its own gives an error too, with a message that
            // tells it from a misspelt one.
            if (FContext.IsCustomFunction(n.Text)) return TFormulaValue::Error(n.Text + u" has no calculation");
            return TFormulaValue::Error(u"Unknown function " + n.Text);
        }
        const TFunctionInfo& info = kFunctions[n.Function];
        const int count = static_cast<int>(n.Args.size());
        if (count < info.MinArgs || (info.MaxArgs >= 0 && count > info.MaxArgs))
            return TFormulaValue::Error(u"Wrong number of arguments for " + rtl::String(info.Name));
        std::vector<TFormulaArg> args(n.Args.size());
        for (std::size_t i = 0; i < n.Args.size(); ++i) {
            const TFormulaNode& a = F.Nodes()[static_cast<std::size_t>(n.Args[i])];
            TFormulaArg& arg = args[i];
            // A single cell is handed over both ways: Range for functions that walk cells, Value
            // for those that want one value. A range has no Value and must skip Eval, which would
            // answer with an error.
            if (a.Kind == TNodeKind::nkRange || a.Kind == TNodeKind::nkCell) {
                arg.IsRef = true;
                arg.IsRange = a.Kind == TNodeKind::nkRange;
                arg.Range = a.Ref;
                if (arg.IsRange) continue;
            }
            arg.Value = Eval(n.Args[i]);
            // The first argument with an error becomes the result, so functions do not meet errors
            // in direct arguments. Errors inside a range are left to the function.
            if (arg.Value.IsError()) return arg.Value;
        }
        return Guard([&] { return info.Call(FContext, args); });
    }

    const TFormula& F;
    IFormulaContext& FContext;
};

}  // namespace

std::span<const TFunctionInfo> Functions() { return kFunctions; }

int FindFunction(std::u16string_view name) {
    for (std::size_t i = 0; i < std::size(kFunctions); ++i) {
        const std::u16string_view n = kFunctions[i].Name;
        // The lengths are compared first because std::equal is given no end for name and would
        // read past it.
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [](char16_t a, char16_t b) { return a == UpperChar(b); }))
            return static_cast<int>(i);
    }
    return -1;
}

TFormulaValue EvaluateFormula(const TFormula& formula, IFormulaContext& context) {
    // Must come first: a formula that failed to parse has the root -1 and no nodes.
    if (!formula.Ok()) return TFormulaValue::Error(formula.Error());
    TFormulaValue v = TEvaluator(formula, context).Eval(formula.Root());
    // A formula that only points at a blank cell, such as =A1, shows 0.
    if (v.IsEmpty()) return TFormulaValue::Num(0);
    return v;
}

rtl::String ValueToText(const TFormulaValue& v) {
    switch (v.Kind) {
        case TValueKind::vkEmpty: return {};
        case TValueKind::vkNumber: return NumberToText(v.Number);
        case TValueKind::vkText: return v.Text;
        case TValueKind::vkBool: return v.Number != 0 ? u"TRUE" : u"FALSE";
        case TValueKind::vkError: break;
    }
    // The reason of an error is lost here. Callers that must pass the error on use Checked before
    // converting.
    return u"Error";
}

}  // namespace grid
