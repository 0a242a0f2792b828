/*
 * Turns the text of a formula into a tree of nodes, and also rewrites the references inside such a
 * text when lines are inserted or removed. Both jobs read tokens from the same lexer: the parser
 * pulls them one at a time and descends by operator precedence, while the rewriting collects them
 * first and patches the text between their recorded offsets. The tree is a flat vector in which
 * operands stand before the node that uses them, linked by index. Parse errors travel as an
 * internal exception that is caught before the formula is returned. The helpers for names, number
 * texts and cell formats keep no state.
 */
#include "platform/grid/GridFormula.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <tuple>

#include "platform/grid/GridFunctions.h"

namespace grid {

// --- Values ----------------------------------------------------------------

TFormulaValue TFormulaValue::Num(double value) {
    // Callers may pass raw results of arithmetic: infinity and NaN become an error value here, so
    // a vkNumber built by this function is finite.
    if (!std::isfinite(value)) return Error(u"The result is not a finite number");
    TFormulaValue v;
    v.Kind = TValueKind::vkNumber;
    v.Number = value == 0 ? 0 : value;  // no "-0"
    return v;
}

TFormulaValue TFormulaValue::Str(rtl::String text) {
    TFormulaValue v;
    v.Kind = TValueKind::vkText;
    v.Text = std::move(text);
    return v;
}

TFormulaValue TFormulaValue::Bool(bool value) {
    TFormulaValue v;
    v.Kind = TValueKind::vkBool;
    // The truth is kept in Number, which lets arithmetic and comparisons read a Boolean as 1 or 0
    // without a case of their own.
    v.Number = value ? 1 : 0;
    return v;
}

TFormulaValue TFormulaValue::Error(rtl::String why) {
    TFormulaValue v;
    v.Kind = TValueKind::vkError;
    v.Text = std::move(why);
    return v;
}

// --- Names -----------------------------------------------------------------

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool IsNameChar(char16_t c) { return IsLetter(c) || IsDigit(c) || c == u'_'; }
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

rtl::String Ascii(std::string_view s) { return rtl::String(s.begin(), s.end()); }

// A cell reference at text[pos]: "$"? letters "$"? digits. On success pos moves
// past it; the limits of the grid are checked.
struct TRefText {
    int Col = 0, Row = 0;
    bool AbsCol = false, AbsRow = false;
};

bool ScanRef(std::u16string_view text, std::size_t& pos, TRefText& ref) {
    // Works on a copy of the position, so after a failure the caller can try another reading from
    // the same place. The contents of ref are overwritten in either case.
    std::size_t p = pos;
    ref = {};
    if (p < text.size() && text[p] == u'$') { ref.AbsCol = true; ++p; }
    const std::size_t letters = p;
    // Letters are digits of a base 26 that counts from 1: "AB" gives 1 * 26 + 2 = 28. The loop
    // takes at most one letter more than the three allowed, which bounds col and still lets the
    // test below see that the run is too long.
    long col = 0;
    while (p < text.size() && IsLetter(text[p]) && p - letters < 4) col = col * 26 + (Upper(text[p++]) - u'A' + 1);
    if (p == letters || p - letters > 3) return false;
    if (p < text.size() && text[p] == u'$') { ref.AbsRow = true; ++p; }
    const std::size_t digits = p;
    // The row works the same way: up to eight digits are read and eight are refused, so the sum
    // cannot overflow.
    long row = 0;
    while (p < text.size() && IsDigit(text[p]) && p - digits < 8) row = row * 10 + (text[p++] - u'0');
    if (p == digits || p - digits > 7) return false;
    // A name character right behind the row means a longer word: "A1B" and "A1_" are not
    // references and can still be read as names.
    if (p < text.size() && IsNameChar(text[p])) return false;
    // Index 0 is refused and both limits are exclusive, so the last column accepted is MaxColCount
    // - 1.
    if (col < 1 || col >= TGridData::MaxColCount || row < 1 || row >= TGridData::MaxRowCount) return false;
    ref.Col = static_cast<int>(col);
    ref.Row = static_cast<int>(row);
    pos = p;
    return true;
}

// Rebuilds the "$" marks but writes the column in capitals, so a rewritten "$b3" starts with "$B".
rtl::String RefToText(const TRefText& r) {
    rtl::String s;
    if (r.AbsCol) s += u'$';
    s += ColumnName(r.Col);
    if (r.AbsRow) s += u'$';
    s += rtl::IntToStr(r.Row);
    return s;
}

}  // namespace

rtl::String ColumnName(int col) {
    rtl::String s;
    // There is no digit for zero, hence the n - 1 in both places. For 28, 27 % 26 = 1 gives "B",
    // then 27 / 26 = 1 gives "A" in front of it: "AB".
    for (int n = col; n > 0; n = (n - 1) / 26) s.insert(s.begin(), static_cast<char16_t>(u'A' + (n - 1) % 26));
    return s;
}

rtl::String CellName(int col, int row) { return ColumnName(col) + rtl::IntToStr(row); }

rtl::String RangeName(const TGridRect& r) {
    if (r.Left == r.Right && r.Top == r.Bottom) return CellName(r.Left, r.Top);
    return CellName(r.Left, r.Top) + u':' + CellName(r.Right, r.Bottom);
}

bool ParseCellName(std::u16string_view text, int& col, int& row) {
    std::size_t pos = 0;
    TRefText ref;
    // The reference must use up the whole text. On failure col and row keep their old values.
    if (!ScanRef(text, pos, ref) || pos != text.size()) return false;
    col = ref.Col;
    row = ref.Row;
    return true;
}

// --- Numbers as text ---------------------------------------------------------

bool TryTextToNumber(std::u16string_view text, double& value) {
    // Rebuilds the text as plain ASCII for from_chars, which does not depend on the locale: "
    // -1,234.5 " becomes "-1234.5". The out parameter is written on success alone.
    const rtl::String t = rtl::Trim(text);
    std::string ascii;
    std::size_t i = 0;
    // A leading "+" is skipped and not copied, because from_chars does not accept one.
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        if (t[i] == u'-') ascii += '-';
        ++i;
    }
    // A comma needs a digit on both sides, but groups of three are not checked: "1,2" reads as 12,
    // while ",5" and "1," are refused.
    std::size_t intDigits = 0;
    while (i < t.size()) {
        if (IsDigit(t[i])) {
            ascii += static_cast<char>(t[i++]);
            ++intDigits;
        } else if (t[i] == u',' && intDigits > 0 && i + 1 < t.size() && IsDigit(t[i + 1])) {
            ++i;  // a thousands separator between digits
        } else {
            break;
        }
    }
    std::size_t fracDigits = 0;
    if (i < t.size() && t[i] == u'.') {
        ascii += '.';
        ++i;
        while (i < t.size() && IsDigit(t[i])) { ascii += static_cast<char>(t[i++]); ++fracDigits; }
    }
    // Refuses a lone sign or "."; both "5." and ".5" have a digit and pass.
    if (intDigits + fracDigits == 0) return false;
    if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
        std::size_t j = i + 1;
        std::string exp = "e";
        if (j < t.size() && (t[j] == u'+' || t[j] == u'-')) exp += static_cast<char>(t[j++]);
        const std::size_t first = j;
        while (j < t.size() && IsDigit(t[j])) exp += static_cast<char>(t[j++]);
        // An "e" without digits refuses the whole text, since nothing may follow the number here.
        // The lexer, in contrast, ends its number before such an "e".
        if (j == first) return false;
        ascii += exp;
        i = j;
    }
    if (i != t.size()) return false;
    double v = 0;
    const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
    if (ec != std::errc() || end != ascii.data() + ascii.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// Fifteen significant digits hide binary noise: 0.1 + 0.2 is shown as 0.3. Whole numbers below
// 1e15 fit in fifteen digits and are written through long long, without an exponent.
rtl::String NumberToText(double value) {
    if (value == 0) return u"0";
    char buf[64];
    std::to_chars_result r;
    if (std::abs(value) < 1e15 && value == std::trunc(value))
        r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value));
    else
        r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    std::string s(buf, r.ptr);
    for (char& c : s)
        if (c == 'e') c = 'E';
    return Ascii(s);
}

// For "%.2f kg" and 3.14159 the prefix is empty, the precision 2 and the suffix " kg", which gives
// "3.14 kg". A format outside the small grammar, such as "%d" or "%5.1f", falls back to
// NumberToText.
rtl::String FormatNumber(std::u16string_view format, double value) {
    // Splits the format into prefix, conversion and suffix; "%%" is a literal percent.
    rtl::String prefix, suffix;
    std::size_t i = 0;
    // Returns true with i on the "%" of a conversion and false at the end of the format. The two
    // calls read the answer in opposite ways: a conversion must follow the prefix, and none may
    // follow the suffix.
    auto literal = [&](rtl::String& into) {
        while (i < format.size()) {
            if (format[i] != u'%') { into += format[i++]; continue; }
            if (i + 1 < format.size() && format[i + 1] == u'%') { into += u'%'; i += 2; continue; }
            return true;  // a conversion starts here
        }
        return false;
    };
    if (!literal(prefix)) return NumberToText(value);
    ++i;  // the "%"
    int precision = 6;
    if (i < format.size() && format[i] == u'.') {
        ++i;
        // A "." without digits means no decimals. At most three digits are read, so precision
        // cannot overflow before the test against 30; a fourth digit is taken for the conversion
        // letter and refused.
        precision = 0;
        std::size_t digits = 0;
        while (i < format.size() && IsDigit(format[i]) && digits < 3) { precision = precision * 10 + (format[i++] - u'0'); ++digits; }
        if (precision > 30) return NumberToText(value);
    }
    if (i >= format.size()) return NumberToText(value);
    const char16_t conv = format[i++];
    std::chars_format cf;
    switch (conv) {
        case u'f': case u'F': cf = std::chars_format::fixed; break;
        case u'e': case u'E': cf = std::chars_format::scientific; break;
        case u'g': case u'G': cf = std::chars_format::general; break;
        default: return NumberToText(value);
    }
    if (literal(suffix)) return NumberToText(value);  // a second conversion
    if (conv == u'g' || conv == u'G') precision = std::max(precision, 1);
    char buf[400];  // fixed notation of 1e308 with 30 decimals fits
    // Zero is written out afresh so that a negative zero does not show its sign.
    const auto r = std::to_chars(buf, buf + sizeof buf, value == 0 ? 0.0 : value, cf, precision);
    if (r.ec != std::errc()) return NumberToText(value);
    std::string s(buf, r.ptr);
    if (conv == u'E' || conv == u'G')
        for (char& c : s)
            if (c == 'e') c = 'E';
    return prefix + Ascii(s) + suffix;
}

// --- Tokens ------------------------------------------------------------------

namespace {

enum class TTok : std::uint8_t { tEnd, tNumber, tText, tRef, tName, tOp, tLParen, tRParen, tSep, tColon, tRefError, tBad };

// Start and End are offsets into the whole formula text, End exclusive; the rewriting of
// references cuts the text at them. Kind decides which of the other fields carry a meaning.
struct TToken {
    TTok Kind = TTok::tEnd;
    std::size_t Start = 0, End = 0;
    double Number = 0;
    rtl::String Text;
    TRefText Ref;
    TBinaryOp Op = TBinaryOp::boAdd;
};

// Keeps a view of the text, which must outlive the lexer. Callers start at offset 1 to pass over
// the "=". Once the end is reached, Next goes on returning tEnd.
class TLexer {
public:
    explicit TLexer(std::u16string_view text, std::size_t start) : FText(text), FPos(start) {}

    TToken Next() {
        while (FPos < FText.size() && (FText[FPos] == u' ' || FText[FPos] == u'\t' || FText[FPos] == u'\r' || FText[FPos] == u'\n'))
            ++FPos;
        TToken t;
        t.Start = FPos;
        if (FPos >= FText.size()) {
            t.End = FPos;
            return t;
        }
        const char16_t c = FText[FPos];
        if (IsDigit(c) || (c == u'.' && FPos + 1 < FText.size() && IsDigit(FText[FPos + 1]))) {
            Number(t);
        } else if (c == u'"') {
            Quoted(t);
        } else if (c == u'$' || IsLetter(c) || c == u'_') {
            Word(t);
        } else if (FText.substr(FPos, 5) == u"#REF!") {
            t.Kind = TTok::tRefError;
            FPos += 5;
        } else {
            Symbol(t);
        }
        t.End = FPos;
        return t;
    }

private:
    void Number(TToken& t) {
        std::string s;
        while (FPos < FText.size() && IsDigit(FText[FPos])) s += static_cast<char>(FText[FPos++]);
        if (FPos < FText.size() && FText[FPos] == u'.') {
            s += '.';
            ++FPos;
            while (FPos < FText.size() && IsDigit(FText[FPos])) s += static_cast<char>(FText[FPos++]);
        }
        if (FPos < FText.size() && (FText[FPos] == u'e' || FText[FPos] == u'E')) {
            std::size_t p = FPos + 1;
            std::string exp = "e";
            if (p < FText.size() && (FText[p] == u'+' || FText[p] == u'-')) exp += static_cast<char>(FText[p++]);
            // The exponent is taken only if a digit follows. "2e" gives the number 2 and leaves
            // the "e" for the next token.
            if (p < FText.size() && IsDigit(FText[p])) {
                while (p < FText.size() && IsDigit(FText[p])) exp += static_cast<char>(FText[p++]);
                s += exp;
                FPos = p;
            }
        }
        if (s.front() == '.') s.insert(s.begin(), '0');
        double v = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        t.Kind = ec == std::errc() && end == s.data() + s.size() && std::isfinite(v) ? TTok::tNumber : TTok::tBad;
        t.Number = v;
    }

    void Quoted(TToken& t) {
        ++FPos;
        while (FPos < FText.size()) {
            if (FText[FPos] == u'"') {
                // A doubled quote stands for one quote and the text goes on; a single quote closes
                // it.
                if (FPos + 1 < FText.size() && FText[FPos + 1] == u'"') {
                    t.Text += u'"';
                    FPos += 2;
                    continue;
                }
                ++FPos;
                t.Kind = TTok::tText;
                return;
            }
            t.Text += FText[FPos++];
        }
        t.Kind = TTok::tBad;  // the text never ends
    }

    void Word(TToken& t) {
        std::size_t p = FPos;
        // A reference is tried before a name because words such as LOG10 fit both. p is a copy of
        // FPos, so a refused reference consumes nothing.
        if (ScanRef(FText, p, t.Ref) && !CallFollows(p)) {
            t.Kind = TTok::tRef;
            FPos = p;
            return;
        }
        // A "$" cannot begin a name. Taking one character as the bad token keeps the lexer moving.
        if (FText[FPos] == u'$') {
            t.Kind = TTok::tBad;
            ++FPos;
            return;
        }
        while (FPos < FText.size() && IsNameChar(FText[FPos])) t.Text += Upper(FText[FPos++]);
        t.Kind = TTok::tName;
    }

    // "LOG10(" is a call, not the cell LOG10.
    bool CallFollows(std::size_t p) const {
        while (p < FText.size() && (FText[p] == u' ' || FText[p] == u'\t')) ++p;
        return p < FText.size() && FText[p] == u'(';
    }

    void Symbol(TToken& t) {
        const char16_t c = FText[FPos++];
        // The character after c, or 0 at the end of the text. FPos moves over it only when it
        // completes a two-character operator.
        const char16_t n = FPos < FText.size() ? FText[FPos] : 0;
        t.Kind = TTok::tOp;
        switch (c) {
            case u'+': t.Op = TBinaryOp::boAdd; return;
            case u'-': t.Op = TBinaryOp::boSub; return;
            case u'*': t.Op = TBinaryOp::boMul; return;
            case u'/': t.Op = TBinaryOp::boDiv; return;
            case u'^': t.Op = TBinaryOp::boPow; return;
            case u'&': t.Op = TBinaryOp::boConcat; return;
            case u'=': t.Op = TBinaryOp::boEq; return;
            case u'<':
                if (n == u'>') { ++FPos; t.Op = TBinaryOp::boNe; }
                else if (n == u'=') { ++FPos; t.Op = TBinaryOp::boLe; }
                else t.Op = TBinaryOp::boLt;
                return;
            case u'>':
                if (n == u'=') { ++FPos; t.Op = TBinaryOp::boGe; }
                else t.Op = TBinaryOp::boGt;
                return;
            case u'(': t.Kind = TTok::tLParen; return;
            case u')': t.Kind = TTok::tRParen; return;
            case u';': case u',': t.Kind = TTok::tSep; return;
            case u':': t.Kind = TTok::tColon; return;
            default: t.Kind = TTok::tBad; return;
        }
    }

    std::u16string_view FText;
    std::size_t FPos;
};

// Thrown from any depth of the parser and caught in Run, which stores Why as the formula's error.
struct EParse {
    rtl::String Why;
};

}  // namespace

// --- Parser ------------------------------------------------------------------

class TFormulaParser {
public:
    explicit TFormulaParser(std::u16string_view text) : FLexer(text, 1) {}

    // The checks come before the first Advance because the lexer starts behind the "=". Text left
    // over after a complete expression, as in "=1 2", is an error. F is moved out at the end, so a
    // parser is good for one run.
    TFormula Run(std::u16string_view text) {
        try {
            if (text.empty() || text[0] != u'=') throw EParse{u"A formula begins with \"=\""};
            if (text.size() > TFormula::MaxFormulaLength) throw EParse{u"The formula is too long"};
            Advance();
            F.FRoot = Comparison();
            if (FTok.Kind != TTok::tEnd) Fail();
        } catch (const EParse& e) {
            // A failed formula keeps neither nodes nor references, so no caller can work on half a
            // tree. The text in FError is what makes Ok() false.
            F.FNodes.clear();
            F.FReferences.clear();
            F.FRoot = -1;
            F.FError = e.Why;
        }
        return std::move(F);
    }

private:
    [[noreturn]] void Fail() {
        if (FTok.Kind == TTok::tEnd) throw EParse{u"The formula ends too early"};
        // Positions are shown from 1 and count the "=": in "=1+*2" the second operator has offset
        // 3 and is reported at 4.
        throw EParse{u"Unexpected text at position " + rtl::IntToStr(static_cast<long long>(FTok.Start + 1))};
    }

    void Advance() {
        FTok = FLexer.Next();
        // Bad tokens stop the parse here, so the grammar methods need no case for them.
        if (FTok.Kind == TTok::tBad) Fail();
    }

    bool IsOp(TBinaryOp op) const { return FTok.Kind == TTok::tOp && FTok.Op == op; }

    void Enter() {
        // Bounds the recursion of the parser itself, before any node exists. The depth of the
        // finished tree is a separate limit, kept in Add.
        if (++FNesting > TFormula::MaxNesting) throw EParse{u"The formula is nested too deeply"};
    }
    void Leave() { --FNesting; }

    int Add(TFormulaNode node) {
        // FDepth runs parallel to FNodes, and operands must be added before their parent so that
        // their depth is known. A leaf has depth 1 and each further operator of a chain adds 1, so
        // 1+1+...+1 fits with 1000 operands and fails with 1001. This limit also bounds the
        // recursion of the evaluator.
        int depth = 1;
        for (int a : node.Args) depth = std::max(depth, FDepth[static_cast<std::size_t>(a)] + 1);
        if (depth > TFormula::MaxTreeDepth) throw EParse{u"The formula is nested too deeply"};
        F.FNodes.push_back(std::move(node));
        FDepth.push_back(depth);
        return static_cast<int>(F.FNodes.size()) - 1;
    }

    int Binary(TBinaryOp op, int left, int right) {
        TFormulaNode n;
        n.Kind = TNodeKind::nkBinary;
        n.Op = op;
        n.Args = {left, right};
        return Add(std::move(n));
    }

    // One level of left-associative operators: operands from next, operators that match.
    template <class Match>
    int LeftChain(int (TFormulaParser::*next)(), Match match) {
        // Folds to the left: 1-2-3 becomes (1-2)-3. The operator is copied before Advance
        // overwrites FTok.
        int left = (this->*next)();
        while (FTok.Kind == TTok::tOp && match(FTok.Op)) {
            const TBinaryOp op = FTok.Op;
            Advance();
            left = Binary(op, left, (this->*next)());
        }
        return left;
    }

    int Comparison() {
        // Relies on the comparisons standing last in TBinaryOp, from boEq on. An operator added
        // behind them would be parsed as a comparison.
        return LeftChain(&TFormulaParser::Concat, [](TBinaryOp op) { return op >= TBinaryOp::boEq; });
    }
    int Concat() {
        return LeftChain(&TFormulaParser::Additive, [](TBinaryOp op) { return op == TBinaryOp::boConcat; });
    }
    int Additive() {
        return LeftChain(&TFormulaParser::Term,
                         [](TBinaryOp op) { return op == TBinaryOp::boAdd || op == TBinaryOp::boSub; });
    }
    int Term() {
        return LeftChain(&TFormulaParser::Unary,
                         [](TBinaryOp op) { return op == TBinaryOp::boMul || op == TBinaryOp::boDiv; });
    }

    // Signs bind looser than "^": -2^2 is -4, as in arithmetic.
    int Unary() {
        if (IsOp(TBinaryOp::boSub) || IsOp(TBinaryOp::boAdd)) {
            const bool negate = FTok.Op == TBinaryOp::boSub;
            Advance();
            Enter();
            const int operand = Unary();
            Leave();
            // A plus sign leaves no node, so its operand is not turned into a number: +"abc" stays
            // a text.
            if (!negate) return operand;
            TFormulaNode n;
            n.Kind = TNodeKind::nkNegate;
            n.Args = {operand};
            return Add(std::move(n));
        }
        return Power();
    }

    // "^" groups to the right: 2^3^2 is 2^9.
    int Power() {
        const int base = Primary();
        if (!IsOp(TBinaryOp::boPow)) return base;
        Advance();
        Enter();
        // Reading the exponent through Unary allows a sign, as in 2^-1, and leads back into Power
        // for the grouping to the right.
        const int exponent = Unary();
        Leave();
        return Binary(TBinaryOp::boPow, base, exponent);
    }

    void AddReference(const TGridRect& r) {
        // The rectangle alone decides what is a duplicate: A1, $A$1 and A1:A1 give one entry.
        if (FSeen.insert(std::make_tuple(r.Left, r.Top, r.Right, r.Bottom)).second) F.FReferences.push_back(r);
    }

    int Primary() {
        TFormulaNode n;
        switch (FTok.Kind) {
            case TTok::tNumber:
                n.Kind = TNodeKind::nkNumber;
                n.Number = FTok.Number;
                Advance();
                return Add(std::move(n));
            case TTok::tText:
                n.Kind = TNodeKind::nkText;
                n.Text = std::move(FTok.Text);
                Advance();
                return Add(std::move(n));
            case TTok::tRefError:
                n.Kind = TNodeKind::nkRefError;
                Advance();
                return Add(std::move(n));
            case TTok::tRef: {
                const TRefText first = FTok.Ref;
                Advance();
                n.Kind = TNodeKind::nkCell;
                n.Ref = {first.Col, first.Row, first.Col, first.Row};
                if (FTok.Kind == TTok::tColon) {
                    Advance();
                    if (FTok.Kind != TTok::tRef) Fail();
                    const TRefText second = FTok.Ref;
                    Advance();
                    n.Kind = TNodeKind::nkRange;
                    // The corners are put in order, so C4:A1 is stored with left 1, top 1, right
                    // 3, bottom 4. Later code may rely on Left <= Right and Top <= Bottom.
                    n.Ref = {std::min(first.Col, second.Col), std::min(first.Row, second.Row),
                             std::max(first.Col, second.Col), std::max(first.Row, second.Row)};
                }
                AddReference(n.Ref);
                return Add(std::move(n));
            }
            case TTok::tName: {
                n.Kind = TNodeKind::nkCall;
                n.Text = std::move(FTok.Text);
                // An unknown name gives -1 and still parses; the evaluator reports it.
                n.Function = FindFunction(n.Text);
                Advance();
                if (FTok.Kind == TTok::tLParen) {
                    Enter();
                    Advance();
                    // Empty parentheses are fine, but an argument must follow each separator:
                    // "SUM(1;)" fails.
                    if (FTok.Kind != TTok::tRParen) {
                        while (true) {
                            n.Args.push_back(Comparison());
                            if (FTok.Kind != TTok::tSep) break;
                            Advance();
                        }
                    }
                    if (FTok.Kind != TTok::tRParen) Fail();
                    Advance();
                    Leave();
                }
                return Add(std::move(n));
            }
            case TTok::tLParen: {
                Enter();
                Advance();
                const int inner = Comparison();
                if (FTok.Kind != TTok::tRParen) Fail();
                Advance();
                Leave();
                // Parentheses leave no node either, so SUM((A1)) still receives a cell reference.
                return inner;
            }
            default:
                Fail();
        }
    }

    TLexer FLexer;
    TToken FTok;
    TFormula F;
    std::vector<int> FDepth;
    std::set<std::tuple<int, int, int, int>> FSeen;
    int FNesting = 0;
};

TFormula ParseFormula(std::u16string_view text) { return TFormulaParser(text).Run(text); }

// --- Moving references -------------------------------------------------------

namespace {

// The new index of line i, or -1 when it is removed or pushed past the grid.
int ShiftLine(int i, int at, int count, int limit) {
    if (i < at) return i;
    if (count > 0) return i + count < limit ? i + count : -1;
    return i >= at - count ? i + count : -1;
}

}  // namespace

rtl::String ShiftFormulaReferences(std::u16string_view formula, bool rows, int at, int count) {
    const rtl::String unchanged(formula);
    if (formula.empty() || formula[0] != u'=' || count == 0) return unchanged;
    // The tokens are collected first, so that a bad one near the end can still return the text
    // untouched. Grammar is not checked.
    std::vector<TToken> tokens;
    TLexer lexer(formula, 1);
    for (TToken t = lexer.Next();; t = lexer.Next()) {
        if (t.Kind == TTok::tBad) return unchanged;
        if (t.Kind == TTok::tEnd) break;
        tokens.push_back(std::move(t));
    }
    const int limit = rows ? TGridData::MaxRowCount : TGridData::MaxColCount;
    auto line = [&](TRefText& r) -> int& { return rows ? r.Row : r.Col; };

    rtl::String out;
    std::size_t copied = 0;
    // Copies the text between the last replacement and this one, then the new piece. Calls must
    // come in ascending order of start, or stretches of the text would be lost or doubled.
    auto replace = [&](std::size_t start, std::size_t end, const rtl::String& with) {
        out.append(formula.substr(copied, start - copied));
        out += with;
        copied = end;
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].Kind != TTok::tRef) continue;
        const bool isRange = i + 2 < tokens.size() && tokens[i + 1].Kind == TTok::tColon && tokens[i + 2].Kind == TTok::tRef;
        if (!isRange) {
            TRefText r = tokens[i].Ref;
            const int moved = ShiftLine(line(r), at, count, limit);
            // A reference that does not move is left to be copied as written, with its own case.
            if (moved == line(r)) continue;
            line(r) = moved;
            replace(tokens[i].Start, tokens[i].End, moved < 0 ? rtl::String(u"#REF!") : RefToText(r));
            continue;
        }
        TRefText a = tokens[i].Ref, b = tokens[i + 2].Ref;
        // The written corners may be in either order; shift the low and high ends.
        TRefText& lo = line(a) <= line(b) ? a : b;
        TRefText& hi = line(a) <= line(b) ? b : a;
        // low and high are copies, while lo and hi refer to a and b. Writing back through them
        // keeps the written order of the corners, so A8:A3 stays reversed.
        int low = line(lo), high = line(hi);
        if (count > 0) {
            low = ShiftLine(low, at, count, limit);
            high = ShiftLine(high, at, count, limit);
            if (high < 0) high = limit - 1;  // the end of the range was pushed off the sheet
        } else {
            const int removed = -count;
            // An end inside the removed block moves to the nearest line that is left: the low end
            // to the first line behind the block, the high end to the last one before it. Removing
            // rows 7 to 9 turns A3:A8 into A3:A6.
            auto map = [&](int v, bool isLow) { return v < at ? v : v >= at + removed ? v - removed : isLow ? at : at - 1; };
            low = map(low, true);
            high = map(high, false);
        }
        const std::size_t start = tokens[i].Start, end = tokens[i + 2].End;
        i += 2;
        // When the whole range is removed, low becomes at and high at - 1, so low > high. After an
        // insertion, low is -1 if the start was pushed off the grid.
        if (low < 0 || low > high || low < 1) {
            replace(start, end, u"#REF!");
            continue;
        }
        if (low == line(lo) && high == line(hi)) continue;
        line(lo) = low;
        line(hi) = high;
        replace(start, end, RefToText(a) + u':' + RefToText(b));
    }
    // Tokens start at offset 1 or later, so 0 means that nothing was replaced.
    if (copied == 0) return unchanged;
    out.append(formula.substr(copied));
    return out;
}

}  // namespace grid
