/*
 * Converts a variant between its kinds and supplies the text forms those conversions share. The
 * position of the held std::variant alternative is the kind, and the readers branch on it: they
 * return a converted value or end in CannotConvert, which throws. Text is parsed by TryStrToFloat
 * and TryStrToDateTime, which report failure by result and leave raising to the reader. Formatting
 * and parsing of numbers avoid the C locale, so the separator is a dot everywhere.
 */
#include "platform/data/DBVariant.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/rtl/Collation.h"

namespace data {

namespace {

const char* KindName(TVarType t) {
    // Indexed by TVarType, so a new kind needs its name at the same position.
    static const char* const kNames[] = {"Null", "Boolean", "Int64", "Double", "Date", "String", "Bytes"};
    return kNames[t];
}

[[noreturn]] void CannotConvert(TVarType from, const char* to) {
    throw rtl::EConvertError(std::string("Could not convert variant of type (") + KindName(from) + ") into type (" +
                             to + ")");
}

// Digits only: the text of a float is never longer than this.
std::string Narrow(std::u16string_view s) {
    // Yields one char per UTF-16 unit, so positions match the source text. Anything outside ASCII
    // becomes '?', which the number and date parsers here refuse.
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Checks the length before reading and writes v only on success, so callers may probe past the end
// of the text.
bool TwoDigits(const std::string& s, std::size_t at, int& v) {
    if (at + 2 > s.size() || !isdigit(static_cast<unsigned char>(s[at])) ||
        !isdigit(static_cast<unsigned char>(s[at + 1])))
        return false;
    v = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return true;
}

// Walks the text with p resting on the next separator. "9:05:07.250" takes hour 9 with p = 1,
// minute 5 with p = 4, second 7 with p = 7, then 250 milliseconds. Only the shape is checked here;
// whether the numbers form a time is left to TryEncodeTime.
bool TryParseTime(const std::string& s, rtl::TDateTime& t) {
    int h = 0, n = 0, sec = 0, ms = 0;
    std::size_t p = 0;
    if (s.size() >= 2 && s[1] == ':') {  // one-digit hour
        if (!isdigit(static_cast<unsigned char>(s[0]))) return false;
        h = s[0] - '0';
        p = 1;
    } else if (!TwoDigits(s, 0, h)) {
        return false;
    } else {
        p = 2;
    }
    // Minutes are required, so a lone "12" is no time.
    if (p >= s.size() || s[p] != ':' || !TwoDigits(s, p + 1, n)) return false;
    p += 3;
    if (p < s.size()) {
        if (s[p] != ':' || !TwoDigits(s, p + 1, sec)) return false;
        p += 3;
        if (p < s.size()) {
            // Exactly three digits must end the text. With fewer, the loop below would misread the
            // fraction: ".25" would count as 25 ms instead of 250.
            if (s[p] != '.' || p + 4 != s.size()) return false;
            for (std::size_t i = p + 1; i < s.size(); ++i) {
                if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
                ms = ms * 10 + (s[i] - '0');
            }
        }
    }
    return rtl::TryEncodeTime(h, n, sec, ms, t);
}

}  // namespace

// Wrapping the value in TDate selects the date alternative, so VarType reports varDateTime and not
// varFloat.
TVariant TVariant::FromDateTime(rtl::TDateTime v) {
    TVariant r;
    r.FValue = TDate{v};
    return r;
}

// Holds as long as the alternatives of FValue are declared in the same order as TVarType.
TVarType TVariant::VarType() const { return static_cast<TVarType>(FValue.index()); }

bool TVariant::AsBoolean() const {
    switch (VarType()) {
        case varNull: return false;
        case varBoolean: return std::get<bool>(FValue);
        case varInteger: return std::get<std::int64_t>(FValue) != 0;
        case varFloat: return std::get<double>(FValue) != 0;
        case varDateTime: return std::get<TDate>(FValue).Value != 0;
        case varString: {
            // The words are tried first, then a number, where nonzero means true: "0.5" is true
            // and "0" is false. Empty or other text raises.
            const rtl::String s = rtl::Trim(std::get<rtl::String>(FValue));
            if (rtl::CompareTextW(s, u"True", true) == 0) return true;
            if (rtl::CompareTextW(s, u"False", true) == 0) return false;
            double d;
            if (TryStrToFloat(s, d)) return d != 0;
            break;
        }
        case varBytes: break;
    }
    CannotConvert(VarType(), "Boolean");
}

std::int64_t TVariant::AsInt64() const {
    double d = 0;
    switch (VarType()) {
        case varNull: return 0;
        case varBoolean: return std::get<bool>(FValue) ? 1 : 0;
        case varInteger: return std::get<std::int64_t>(FValue);
        case varFloat: d = std::get<double>(FValue); break;
        case varDateTime: d = std::get<TDate>(FValue).Value; break;
        case varString: {
            long long v;
            const rtl::String s = rtl::Trim(std::get<rtl::String>(FValue));
            // The integer parse comes first to keep large values exact: 9007199254740993 would
            // lose its last digit in a double. Text such as "2.5" falls through to the rounding
            // below.
            if (rtl::TryStrToInt(s, v)) return v;
            if (!TryStrToFloat(s, d)) CannotConvert(varString, "Int64");
            break;
        }
        case varBytes: CannotConvert(varBytes, "Int64");
    }
    d = std::nearbyint(d);  // halves to even, as the platform rounds
    // The upper bound is exclusive because 2^63 fits a double but not an int64, and casting it
    // would be undefined. Writing the test negated also catches NaN, for which both comparisons
    // are false.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) CannotConvert(VarType(), "Int64");
    return static_cast<std::int64_t>(d);
}

double TVariant::AsFloat() const {
    switch (VarType()) {
        case varNull: return 0;
        case varBoolean: return std::get<bool>(FValue) ? 1 : 0;
        case varInteger: return static_cast<double>(std::get<std::int64_t>(FValue));
        case varFloat: return std::get<double>(FValue);
        case varDateTime: return std::get<TDate>(FValue).Value;
        case varString: {
            double d;
            if (TryStrToFloat(std::get<rtl::String>(FValue), d)) return d;
            break;
        }
        case varBytes: break;
    }
    CannotConvert(VarType(), "Double");
}

// Text must be in date form, so "45000" raises although the number 45000 is accepted as a date
// value. Booleans are refused up front because AsFloat would turn them into 1 or 0; Null passes
// through as 0.
rtl::TDateTime TVariant::AsDateTime() const {
    if (VarType() == varString) {
        rtl::TDateTime d;
        if (TryStrToDateTime(std::get<rtl::String>(FValue), d)) return d;
        CannotConvert(varString, "Date");
    }
    if (VarType() == varBoolean || VarType() == varBytes) CannotConvert(VarType(), "Date");
    return AsFloat();
}

rtl::String TVariant::AsString() const {
    switch (VarType()) {
        case varNull: return {};
        case varBoolean: return std::get<bool>(FValue) ? u"True" : u"False";
        case varInteger: return rtl::IntToStr(std::get<std::int64_t>(FValue));
        case varFloat: return FloatToStr(std::get<double>(FValue));
        case varDateTime: return DateTimeToStr(std::get<TDate>(FValue).Value);
        case varString: return std::get<rtl::String>(FValue);
        case varBytes: {
            const TBytes& b = std::get<TBytes>(FValue);
            // Bytes are read as ANSI text, the counterpart of the encoding in AsBytes.
            return rtl::AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        }
    }
    return {};
}

TBytes TVariant::AsBytes() const {
    switch (VarType()) {
        case varNull: return {};
        case varBytes: return std::get<TBytes>(FValue);
        case varString: {
            const rtl::AnsiString a = rtl::UnicodeToAnsi(std::get<rtl::String>(FValue));
            return TBytes(a.begin(), a.end());
        }
        default: CannotConvert(VarType(), "Bytes");
    }
}

rtl::String FloatToStr(double v) {
    if (std::isnan(v)) return u"NAN";
    if (std::isinf(v)) return v > 0 ? u"INF" : u"-INF";
    char buf[64];
    // Fifteen digits hide binary noise: 0.1 + 0.2 gives "0.3". The exponent form starts where the
    // digits no longer suffice, so 1e15 becomes "1E15" while 1e14 is written out.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    std::string s(buf, res.ptr);
    // "1e+20" -> "1E20", "1e-05" -> "1E-5", as the platform writes exponents.
    if (auto e = s.find('e'); e != std::string::npos) {
        std::string mant = s.substr(0, e), exp = s.substr(e + 1);
        bool neg = !exp.empty() && exp[0] == '-';
        if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
        while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
        s = mant + "E" + (neg ? "-" : "") + exp;
    }
    return rtl::W(s);
}

bool TryStrToFloat(std::u16string_view text, double& v) {
    std::string s = Narrow(rtl::Trim(text));
    // from_chars accepts a minus but no plus, so a leading plus is dropped first.
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    if (s.empty() || s[0] == '+') return false;
    double d;
    auto res = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
    // The whole text must be consumed, which refuses "12abc". The finite test refuses "INF" and
    // "NAN", so those outputs of FloatToStr do not read back. v keeps its old value on failure.
    if (res.ec != std::errc() || res.ptr != s.data() + s.size() || !std::isfinite(d)) return false;
    v = d;
    return true;
}

rtl::String DateToStr(rtl::TDateTime v) {
    int y, m, d;
    rtl::DecodeDate(v, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return rtl::W(buf);
}

// Milliseconds are dropped, so text made here does not restore them when parsed.
rtl::String TimeToStr(rtl::TDateTime v) {
    int h, n, s, ms;
    rtl::DecodeTime(v, h, n, s, ms);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, n, s);
    return rtl::W(buf);
}

rtl::String DateTimeToStr(rtl::TDateTime v) {
    // Midnight shows as the date alone, as the platform's date-time text does.
    if (rtl::TimeOf(v) == 0) return DateToStr(v);
    return DateToStr(v) + u" " + TimeToStr(v);
}

bool TryStrToDateTime(std::u16string_view text, rtl::TDateTime& v) {
    const std::string s = Narrow(rtl::Trim(text));
    // A colon without a dash means a time alone, and v then has no date part.
    if (s.find(':') != std::string::npos && s.find('-') == std::string::npos) return TryParseTime(s, v);
    // The length test must come first, since it makes the fixed positions 4 and 7 readable. In
    // "2024-01-15T08:30" the year is built from 20 and 24, and the time starts at position 11.
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
    int c1, c2, m, d;
    if (!TwoDigits(s, 0, c1) || !TwoDigits(s, 2, c2) || !TwoDigits(s, 5, m) || !TwoDigits(s, 8, d)) return false;
    rtl::TDateTime date, time = 0;
    if (!rtl::TryEncodeDate(c1 * 100 + c2, m, d, date)) return false;
    if (s.size() > 10) {
        if (s[10] != ' ' && s[10] != 'T') return false;
        if (!TryParseTime(s.substr(11), time)) return false;
    }
    v = rtl::ComposeDateTime(date, time);
    return true;
}

}  // namespace data
