/*
 * Builds the message texts of engine exceptions from a template, typed arguments and a native
 * error code. TryFormatEngineText scans the template once, using the helpers above it to read
 * widths and lay out numbers, and reports a malformed template or a mismatched argument by
 * returning false. The ECVXException constructors choose between taking the message as it stands
 * and formatting it, and both ways append the error code.
 */
#include "dbengine/storage/CVXExcept.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace dbengine {

namespace {

// Reads a decimal number or "*" (next argument, which must be an integer).
bool ReadCount(std::string_view f, std::size_t& i, std::span<const TCVXFormatArg> args,
               std::size_t& argIndex, long long& value, bool& present) {
    // With neither digits nor "*" this succeeds with value 0 and present false. A negative number
    // taken from an argument passes here and is refused by the caller.
    present = false;
    if (i < f.size() && f[i] == '*') {
        ++i;
        if (argIndex >= args.size() || args[argIndex].Kind() != TCVXFormatArg::TKind::Integer)
            return false;
        value = args[argIndex++].Integer();
        present = true;
        return true;
    }
    long long v = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        v = v * 10 + (f[i] - '0');
        // Checked on every digit, so v cannot overflow however long the number is.
        if (v > 1000000) return false;  // absurd widths are a malformed placeholder
        ++i;
        present = true;
    }
    value = v;
    return true;
}

std::string Digits(unsigned long long v, bool hex) {
    // The loop below would produce an empty text for zero.
    if (v == 0) return "0";
    std::string s;
    while (v) {
        unsigned d = static_cast<unsigned>(hex ? v % 16 : v % 10);
        // Digits come out lowest first, so each goes in front: 255 in hex yields "F", then "FF".
        s.insert(s.begin(), static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10));
        v = hex ? v / 16 : v / 10;
    }
    return s;
}

// Inserts "," every three digits of the integral part of a plain number text.
std::string GroupThousands(const std::string& s) {
    // The sign is set aside so it is not counted as a digit. "-1234567.50" has the integral part
    // "1234567" and becomes "-1,234,567.50".
    std::size_t start = (!s.empty() && s[0] == '-') ? 1 : 0;
    std::size_t end = s.find('.');
    if (end == std::string::npos) end = s.size();
    std::string out = s.substr(0, start);
    std::string intPart = s.substr(start, end - start);
    for (std::size_t k = 0; k < intPart.size(); ++k) {
        // A comma goes where the number of digits still to come is a multiple of three; k > 0
        // keeps "123" from starting with one.
        if (k > 0 && (intPart.size() - k) % 3 == 0) out += ',';
        out += intPart[k];
    }
    out += s.substr(end);
    return out;
}

// "%e": one digit, precision-1 decimals, "E", sign and three exponent digits.
std::string Scientific(double v, int precision) {
    // The limits also keep the text well within buf.
    if (precision < 1) precision = 1;
    if (precision > 18) precision = 18;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*E", precision - 1, v);
    std::string s = buf;
    std::size_t e = s.find('E');
    if (e == std::string::npos) return s;
    std::string mant = s.substr(0, e);
    char sign = s[e + 1];
    // snprintf writes at least two exponent digits, so 1234.5 at precision 15 goes from "E+03" to
    // "1.23450000000000E+003".
    std::string exp = s.substr(e + 2);
    while (exp.size() < 3) exp.insert(exp.begin(), '0');
    return mant + "E" + sign + exp;
}

// "%g": the shortest text with at most precision significant digits.
std::string General(double v, int precision) {
    // Unlike in Scientific, a precision out of range falls back to 15 instead of the nearest
    // limit, so 0 means 15.
    if (precision < 1 || precision > 18) precision = 15;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*G", precision, v);
    std::string s = buf;
    std::size_t e = s.find('E');
    if (e != std::string::npos) {
        // Drop the "+" and leading zeros of the exponent: 1E20, 1.5E-5.
        std::string mant = s.substr(0, e);
        std::string exp = s.substr(e + 1);
        bool neg = !exp.empty() && exp[0] == '-';
        if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
        while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
        s = mant + "E" + (neg ? "-" : "") + exp;
    }
    return s;
}

}  // namespace

// Placeholders have the form %[index:][-][width][.precision]type. Arguments are used in turn and
// must match the letter's kind exactly; an integer for "%f" fails. On false, result may hold the
// part done so far, so callers must not use it as a finished text.
bool TryFormatEngineText(std::string_view f, std::span<const TCVXFormatArg> args,
                         std::string& result) {
    result.clear();
    std::size_t argIndex = 0;
    // The loop header does not advance i, so every branch must move it on itself.
    for (std::size_t i = 0; i < f.size();) {
        char c = f[i];
        if (c != '%') {
            result += c;
            ++i;
            continue;
        }
        ++i;
        if (i >= f.size()) return false;
        if (f[i] == '%') {
            result += '%';
            ++i;
            continue;
        }
        // Optional argument index "n:".
        std::size_t save = i;
        long long number = 0;
        bool present = false;
        // Digits may be an index or a width, which only the next character tells. In "%1:5d" the 1
        // is an index; in "%5d" no colon follows, so i goes back and the 5 is read again as the
        // width.
        while (i < f.size() && f[i] >= '0' && f[i] <= '9' && number < 1000000) {
            number = number * 10 + (f[i++] - '0');
            present = true;
        }
        if (present && i < f.size() && f[i] == ':') {
            if (number < 0 || static_cast<std::size_t>(number) >= args.size()) return false;
            // Later placeholders continue from here: after "%1:s" a plain "%s" takes argument 2.
            argIndex = static_cast<std::size_t>(number);
            ++i;
        } else {
            i = save;  // it was the width; read it again below
        }
        bool leftAlign = false;
        if (i < f.size() && f[i] == '-') {
            leftAlign = true;
            ++i;
        }
        long long width = 0, precision = 0;
        bool hasWidth = false, hasPrecision = false;
        // A "*" uses up its argument before the value is taken, so "%*d" with 6 and 42 gives 42
        // padded to six characters.
        if (!ReadCount(f, i, args, argIndex, width, hasWidth)) return false;
        if (i < f.size() && f[i] == '.') {
            ++i;
            if (!ReadCount(f, i, args, argIndex, precision, hasPrecision)) return false;
            // A dot without digits counts as precision 0, so "%.f" prints no decimals.
            hasPrecision = true;
        }
        // Negative values can only come from a "*" argument. The upper limit bounds the padding
        // and keeps the casts to int below in range.
        if (width < 0 || precision < 0 || width > 1000000 || precision > 1000000) return false;
        if (i >= f.size()) return false;
        char type = static_cast<char>(f[i] | 0x20);  // placeholder letters are case-insensitive
        ++i;
        if (argIndex >= args.size()) return false;
        const TCVXFormatArg& arg = args[argIndex++];

        std::string text;
        switch (type) {
        case 'd':
        case 'u':
        case 'x': {
            if (arg.Kind() != TCVXFormatArg::TKind::Integer) return false;
            std::int64_t v = arg.Integer();
            bool negative = type == 'd' && v < 0;
            // Negating as unsigned also works for the smallest 64-bit value, whose positive form
            // does not fit an int64. For "u" and "x" a negative value shows its 64-bit pattern: -1
            // in hex is sixteen F's.
            unsigned long long magnitude =
                negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
            std::string digits = Digits(magnitude, type == 'x');
            // Precision is the minimum number of digits, not counting the sign: "%.5d" of -42
            // gives "-00042".
            if (hasPrecision && digits.size() < static_cast<std::size_t>(precision))
                digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
            text = (negative ? "-" : "") + digits;
            break;
        }
        case 's': {
            if (arg.Kind() != TCVXFormatArg::TKind::Text) return false;
            text = arg.Text();
            // For text the precision is a maximum length in bytes.
            if (hasPrecision && text.size() > static_cast<std::size_t>(precision))
                text.resize(static_cast<std::size_t>(precision));
            break;
        }
        case 'f':
        case 'n':
        case 'e':
        case 'g': {
            if (arg.Kind() != TCVXFormatArg::TKind::Float) return false;
            double v = arg.Float();
            // Tested first because Scientific, General and the grouping expect an ordinary number.
            if (std::isnan(v)) {
                text = "NAN";
            } else if (std::isinf(v)) {
                text = v > 0 ? "INF" : "-INF";
            } else if (type == 'e') {
                text = Scientific(v, hasPrecision ? static_cast<int>(precision) : 15);
            } else if (type == 'g') {
                text = General(v, hasPrecision ? static_cast<int>(precision) : 15);
            } else {
                int decimals = hasPrecision ? static_cast<int>(std::min<long long>(precision, 18)) : 2;
                char buf[400];
                // Below this limit the fixed form has about 18 integral digits and at most 18
                // decimals, far less than buf holds. Above it the requested decimals are ignored.
                if (std::fabs(v) >= 1e18) {
                    text = Scientific(v, 15);  // the run-time switches to scientific too
                } else {
                    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
                    text = buf;
                    if (type == 'n') text = GroupThousands(text);
                }
            }
            break;
        }
        default:
            return false;
        }
        // Width is only a minimum: longer text is kept whole.
        if (hasWidth && text.size() < static_cast<std::size_t>(width)) {
            std::string pad(static_cast<std::size_t>(width) - text.size(), ' ');
            text = leftAlign ? text + pad : pad + text;
        }
        result += text;
    }
    return true;
}

// Takes msg literally, so percent signs in it stay. The code is filled with zeros to five digits:
// 123 ends the message as "00123".
std::string ECVXException::PlainMessage(std::int32_t code, std::string_view msg) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.5d", static_cast<int>(code));
    std::string s(msg);
    s += " - Native error: ";
    s += buf;
    return s;
}

std::string ECVXException::FormattedMessage(std::int32_t code, std::string_view msg,
                                            std::span<const TCVXFormatArg> args) {
    std::string s;
    // A template that does not fit its arguments still gives a usable message: the raw template
    // with a note, followed by the error code.
    if (!TryFormatEngineText(msg, args, s)) {
        s.assign(msg);
        s += " Arguments are invalid!";
    }
    char buf[32];
    // Pads with spaces, unlike PlainMessage: 123 becomes "  123".
    std::snprintf(buf, sizeof buf, "%5d", static_cast<int>(code));
    s += " - Native error: ";
    s += buf;
    return s;
}

// The text is built before the base class is constructed, so the message helpers must not rely on
// FNativeError, which is set afterwards.
ECVXException::ECVXException(std::int32_t code, std::string_view msg)
    : rtl::Exception(PlainMessage(code, msg)), FNativeError(code) {}

// The span only views the list's array, which lives until the constructor call is over; the
// finished message is a separate string.
ECVXException::ECVXException(std::int32_t code, std::string_view msg,
                             std::initializer_list<TCVXFormatArg> args)
    : rtl::Exception(FormattedMessage(code, msg, std::span<const TCVXFormatArg>(args.begin(), args.size()))),
      FNativeError(code) {}

// Serves arguments collected at run time. Even an empty vector goes through the formatter, so "%%"
// becomes "%", whereas the constructor without arguments keeps both signs.
ECVXException::ECVXException(std::int32_t code, std::string_view msg,
                             const std::vector<TCVXFormatArg>& args)
    : rtl::Exception(FormattedMessage(code, msg, std::span<const TCVXFormatArg>(args))),
      FNativeError(code) {}

}  // namespace dbengine
