/*
 * Converts single values between the engine's stored forms, newly allocated buffers, C++ numbers
 * and text. The buffer overloads share one path: GetDataSize fixes the length, the memory manager
 * supplies the block, and a callback fills it before it is handed out. Numbers and currency are
 * parsed by a strict grammar check followed by strtold, while dates and times go through a small
 * forward-only scanner and are then encoded by the rtl routines. The functions keep no state
 * between calls. Text that does not parse raises rtl::EConvertError quoting the caller's input.
 */
#include "dbengine/storage/CVXTypesRoutines.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"
#include "platform/rtl/ByteOrder.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/DateUtils.h"

namespace dbengine {

// Gives the inclusive bounds of an integer storage type. For any other type it returns false and
// leaves MinValue and MaxValue as they were, so callers must test the result before using them.
bool GetIntegerTypeRange(TCVXBaseFieldType BaseType, std::int64_t& MinValue, std::int64_t& MaxValue) {
    switch (BaseType) {
        case bftSignedInt8: MinValue = INT8_MIN; MaxValue = INT8_MAX; return true;
        case bftSignedInt16: MinValue = INT16_MIN; MaxValue = INT16_MAX; return true;
        case bftSignedInt32: MinValue = INT32_MIN; MaxValue = INT32_MAX; return true;
        case bftSignedInt64: MinValue = INT64_MIN; MaxValue = INT64_MAX; return true;
        case bftUnsignedInt8: MinValue = 0; MaxValue = UINT8_MAX; return true;
        case bftUnsignedInt16: MinValue = 0; MaxValue = UINT16_MAX; return true;
        case bftUnsignedInt32: MinValue = 0; MaxValue = UINT32_MAX; return true;
        default: return false;
    }
}


// Size matters only for the character and byte types, where it counts characters or bytes without
// the terminator. The other types have a fixed length and ignore it.
std::int32_t GetDataSize(TCVXBaseFieldType DataType, std::int32_t Size) {
    // One extra element makes room for the terminator. The builtin detects overflow, so a Size of
    // INT32_MAX raises EIntOverflow instead of wrapping to a negative length.
    auto plusOne = [](std::int32_t s) {
        std::int32_t r;
        if (__builtin_add_overflow(s, 1, &r)) throw EIntOverflow();
        return r;
    };
    switch (DataType) {
        case bftChar:
        case bftVarchar:
        case bftBytes:
        case bftVarBytes:
            return plusOne(Size);
        case bftWideChar:
        case bftWideVarchar: {
            std::int32_t r;
            // Two bytes per UTF-16 unit, terminator included: a Size of 10 gives (10 + 1) * 2 = 22
            // bytes. The doubling can overflow on its own and is checked separately.
            if (__builtin_mul_overflow(plusOne(Size), 2, &r)) throw EIntOverflow();
            return r;
        }
        case bftSignedInt8:
        case bftUnsignedInt8:
            return 1;
        case bftSignedInt16:
        case bftUnsignedInt16:
        case bftLogical:
            return 2;
        case bftSignedInt32:
        case bftUnsignedInt32:
        case bftSingle:
        case bftDate:
        case bftTime:
            return 4;
        case bftSignedInt64:
        case bftDouble:
        case bftDateTime:
        case bftCurrency:
            return 8;
        case bftExtended:
        case bftBlob:
        case bftClob:
        case bftWideClob:
            return 10;
        default:
            // bftUnknown and bftBFile have no length here and end up in this exception.
            throw ECVXException(30050, "Unknown DataType: '%s'", {BaseFieldTypeToSQLName(DataType)});
    }
}

// Returns how many bytes of a field are really in use: for strings, everything up to and including
// the first terminator. A narrow field of 5 bytes holding "ab", a zero and two leftover bytes
// gives 3. Without a terminator, or for other types, the whole FieldSize counts.
std::int32_t StoredValueSize(TCVXBaseFieldType DataType, const void* Field, std::int32_t FieldSize) {
    if (!IsStringFieldType(DataType) || FieldSize <= 0) return FieldSize;
    const auto* bytes = static_cast<const std::uint8_t*>(Field);
    if (!IsWideStringFieldType(DataType)) {
        const void* end = std::memchr(bytes, 0, static_cast<std::size_t>(FieldSize));
        return end ? static_cast<std::int32_t>(static_cast<const std::uint8_t*>(end) - bytes) + 1 : FieldSize;
    }
    // Steps by whole UTF-16 units, because two adjacent zero bytes may belong to different
    // characters: 41 00 00 04 is U+0041 U+0400, not a terminator. The bound at + 1 keeps an odd
    // last byte from being read as half of a pair.
    for (std::int32_t at = 0; at + 1 < FieldSize; at += 2)
        if (bytes[at] == 0 && bytes[at + 1] == 0) return at + 2;
    return FieldSize;
}

namespace {
// Takes the buffer; failures before it exists leave Buffer nullptr silently.
template <class Fill>
void FillNewBuffer(TCVXBaseFieldType DataType, std::int32_t sizeArg, void*& Buffer,
                   std::int32_t& BufferSize, Fill fill) {
    void* p = nullptr;
    std::int32_t size = 0;
    // An unknown type, a size overflow or a failed allocation ends here without an exception. The
    // caller sees only a null Buffer, and BufferSize keeps its old value.
    try {
        size = GetDataSize(DataType, sizeArg);
        p = MemoryManager().GetMem(size);
    } catch (...) {
        Buffer = nullptr;
        return;
    }
    // From here on the block exists, so a failure must release it first and is then reported as
    // error 30054, whatever the callback threw.
    try {
        fill(static_cast<std::uint8_t*>(p), size);
    } catch (...) {
        MemoryManager().FreeMem(p);  // not handed out: the caller could not free it
        Buffer = nullptr;
        throw ECVXException(30054, "Cannot copy data into new memory");
    }
    // Both outputs are set only after the fill has succeeded, so a non-null Buffer comes with its
    // matching size.
    Buffer = p;
    BufferSize = size;
}

// Cuts a view at its first zero character, since the stored form ends there; text behind an
// embedded zero is dropped. Works for narrow and wide views alike.
template <class S>
S UpToZero(S s) {
    const auto z = s.find(typename S::value_type(0));
    return z == S::npos ? s : s.substr(0, z);
}
}  // namespace

void ValueToBuffer(TCVXBaseFieldType DataType, std::string_view Ansi, void*& Buffer,
                   std::int32_t& BufferSize) {
    Ansi = UpToZero(Ansi);
    // Keeps the length within int32 for the cast below, with room for the terminator. Text that is
    // too long is reported like a failed allocation, by a null Buffer.
    if (Ansi.size() > 0x7FFFFFF0u) {
        Buffer = nullptr;
        return;
    }
    FillNewBuffer(DataType, static_cast<std::int32_t>(Ansi.size()), Buffer, BufferSize,
                  [&](std::uint8_t* p, std::int32_t size) {
                      std::memcpy(p, Ansi.data(), Ansi.size());
                      // Zeroes everything behind the text, which writes the terminator. Empty text
                      // stored as bftVarchar becomes a single zero byte.
                      std::memset(p + Ansi.size(), 0, static_cast<std::size_t>(size) - Ansi.size());
                  });
}

void ValueToBuffer(TCVXBaseFieldType DataType, std::u16string_view Wide, void*& Buffer,
                   std::int32_t& BufferSize) {
    Wide = UpToZero(Wide);
    // The limit is half that of the narrow form because the length is doubled: (0x3FFFFFF0 + 1) *
    // 2 = 0x7FFFFFE2 still fits in int32.
    if (Wide.size() > 0x3FFFFFF0u) {
        Buffer = nullptr;
        return;
    }
    FillNewBuffer(DataType, static_cast<std::int32_t>(Wide.size()), Buffer, BufferSize,
                  [&](std::uint8_t* p, std::int32_t size) {
                      std::memcpy(p, Wide.data(), Wide.size() * 2);
                      std::memset(p + Wide.size() * 2, 0, static_cast<std::size_t>(size) - Wide.size() * 2);
                  });
}

void ValueToBuffer(TCVXBaseFieldType DataType, const void* Value, void*& Buffer, std::int32_t& BufferSize) {
    FillNewBuffer(DataType, 0, Buffer, BufferSize, [&](std::uint8_t* p, std::int32_t size) {
        // Thrown inside the fill callback, so the new block is freed and the caller receives error
        // 30054 rather than this exception.
        if (!Value) throw EMathError(std::string("Nil value"));
        std::memcpy(p, Value, static_cast<std::size_t>(size));
    });
}

rtl::String UpperCaseWide(std::u16string_view Text) { return Text.empty() ? rtl::String() : rtl::UpperCaseW(Text); }
rtl::String LowerCaseWide(std::u16string_view Text) { return Text.empty() ? rtl::String() : rtl::LowerCaseW(Text); }

// --- Extended ----------------------------------------------------------------

long double ExtendedToLongDouble(const void* Bytes10) {
    // The 10 bytes hold a little-endian 64-bit mantissa, then a 16-bit word with the sign in its
    // top bit and the exponent, biased by 16383, below it. The mantissa stores its leading 1
    // explicitly.
    const auto* b = static_cast<const std::uint8_t*>(Bytes10);
    const std::uint64_t mant = rtl::LoadLE64(b);
    const int se = rtl::LoadLE16(b + 8);
    const bool neg = se & 0x8000;
    const int exp = se & 0x7FFF;
    long double v;
    if (exp == 0x7FFF) {
        // The shift drops the explicit leading bit, so only the fraction decides: zero means
        // infinity, anything else NaN.
        v = (mant << 1) == 0 ? std::numeric_limits<long double>::infinity()
                             : std::numeric_limits<long double>::quiet_NaN();
    } else if (exp == 0) {
        // Exponent 0 marks zero and denormals, which use the same scale as exponent 1; hence the 1
        // in place of exp.
        v = std::ldexp(static_cast<long double>(mant), 1 - 16383 - 63);
    } else {
        // The mantissa is read as an integer, so 63 is taken off the exponent. For 1.0 it is 2^63
        // with exponent 16383, giving 2^63 * 2^-63 = 1.
        v = std::ldexp(static_cast<long double>(mant), exp - 16383 - 63);
    }
    return neg ? -v : v;
}

void LongDoubleToExtended(long double Value, void* Bytes10) {
    auto* b = static_cast<std::uint8_t*>(Bytes10);
    std::uint64_t mant = 0;
    int exp = 0;
    // Taken from the sign bit, not from a comparison with zero, so that -0.0 keeps its sign.
    const bool neg = std::signbit(Value);
    const long double a = std::fabs(Value);
    if (std::isnan(a)) {
        exp = 0x7FFF;
        mant = 0xC000000000000000ull;
    } else if (std::isinf(a)) {
        exp = 0x7FFF;
        mant = 0x8000000000000000ull;
    } else if (a != 0) {
        int e;
        const long double m = std::frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
        // frexp yields m in [0.5, 1) while the stored form counts from [1, 2), hence the - 1. For
        // 1.0, m is 0.5 and e is 1, so exp is 16383 and the mantissa 0.5 * 2^64 = 2^63.
        exp = e - 1 + 16383;
        if (exp <= 0) {  // denormal in the 80-bit form
            // Scales by 2^16445, the exact inverse of the exponent 0 case in ExtendedToLongDouble;
            // bits below the smallest denormal are cut off.
            mant = static_cast<std::uint64_t>(std::ldexp(a, 16382 + 63));
            exp = 0;
        } else if (exp >= 0x7FFF) {
            // Too large for the format: stored as infinity.
            exp = 0x7FFF;
            mant = 0x8000000000000000ull;
        } else {
            mant = static_cast<std::uint64_t>(std::ldexp(m, 64));
        }
    }
    rtl::StoreLE64(b, mant);
    rtl::StoreLE16(b + 8, static_cast<std::uint16_t>(exp | (neg ? 0x8000 : 0)));
}

// --- Text forms ------------------------------------------------------------------

std::string CVXFloatToStr(long double Value) {
    if (std::isnan(Value)) return "NAN";
    if (std::isinf(Value)) return Value > 0 ? "INF" : "-INF";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15Lg", Value);
    std::string s(buf);
    const auto e = s.find('e');
    if (e == std::string::npos) return s;
    // "1e+20" -> "1E20", "1.5e-05" -> "1.5E-5"
    std::string mant = s.substr(0, e);
    std::string ex = s.substr(e + 1);
    const bool negExp = !ex.empty() && ex[0] == '-';
    if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) ex.erase(0, 1);
    // Strips leading zeros of the exponent but keeps at least one digit; if all were zeros,
    // find_first_not_of gives npos and the minimum falls back to size - 1.
    ex.erase(0, std::min(ex.find_first_not_of('0'), ex.size() - 1));
    return mant + "E" + (negExp ? "-" : "") + ex;
}

long double CVXStrToFloat(std::u16string_view Text) {
    // The grammar is checked by hand because strtold also accepts "inf", "nan", hexadecimal
    // numbers and trailing text.
    const std::string s = rtl::Trim(rtl::Utf16ToUtf8(Text));
    // Only a plain decimal number: sign, digits, one ".", an exponent.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    // Digits before and after the point are counted together, so "5." and ".5" pass while "."
    // alone does not.
    bool ok = digits > 0;
    if (ok && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++expDigits;
        ok = expDigits > 0;
    }
    if (!ok || i != s.size())
        throw rtl::EConvertError("'" + rtl::Utf16ToUtf8(Text) + "' is not a valid floating point value");
    const long double v = std::strtold(s.c_str(), nullptr);
    if (std::isinf(v))  // out of range; an underflow gives 0 or a denormal
        throw rtl::EConvertError("'" + rtl::Utf16ToUtf8(Text) + "' is not a valid floating point value");
    return v;
}

double CVXFloatToCurr(long double Value) {
    // Currency has four decimals, so the value is rounded as a whole number of ten-thousandths:
    // 1.23456 becomes 12345.6, then 12346, then 1.2346.
    const long double scaled = std::nearbyint(Value * 10000.0L);
    // The scaled value must lie within the magnitude of a signed 64-bit integer. The negated
    // comparison also rejects NaN, for which every ordered comparison is false.
    if (!(std::fabs(scaled) <= 9223372036854775807.0L))
        throw rtl::EConvertError(CVXFloatToStr(Value) + " is not a valid currency value");
    return static_cast<double>(scaled / 10000.0L);
}

std::string CVXCurrToStr(double Value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(CVXFloatToCurr(Value)));
    std::string s(buf);
    while (!s.empty() && s.back() == '0') s.pop_back();
    // The point stops the loop above from eating zeros of the whole part: "100.0000" shrinks to
    // "100." and then to "100", while "12.5000" ends as "12.5".
    if (!s.empty() && s.back() == '.') s.pop_back();
    // A tiny negative amount such as -0.00001 rounds to negative zero and would otherwise print
    // with a minus sign.
    if (s == "-0") s = "0";
    return s;
}

double CVXStrToCurr(std::u16string_view Text) {
    long double v;
    try {
        v = CVXStrToFloat(Text);
    } catch (const rtl::EConvertError&) {
        // Replaces the floating point wording with the currency one. The range check below stays
        // outside the try, so its own message reaches the caller.
        throw rtl::EConvertError("'" + rtl::Utf16ToUtf8(Text) + "' is not a valid currency value");
    }
    return CVXFloatToCurr(v);
}

namespace {
std::string Pad(int v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, v);
    return buf;
}

void CheckDateRange(TDateTime v) {
    // 0001-01-01 .. 9999-12-31 as platform date-times.
    if (!(std::trunc(v) >= -693593.0 && std::trunc(v) <= 2958465.0)) throw rtl::EConvertError("Invalid date");
}
}  // namespace

std::string CVXDateToStr(TDateTime Value) {
    CheckDateRange(Value);
    int y, m, d;
    rtl::DecodeDate(Value, y, m, d);
    return Pad(y, 4) + "-" + Pad(m, 2) + "-" + Pad(d, 2);
}

std::string CVXTimeToStr(TDateTime Value) {
    if (!std::isfinite(Value)) throw rtl::EConvertError("Invalid time");
    int h, n, s, ms;
    rtl::DecodeTime(Value, h, n, s, ms);
    return Pad(h, 2) + ":" + Pad(n, 2) + ":" + Pad(s, 2);
}

std::string CVXDateTimeToStr(TDateTime Value) {
    std::string r = CVXDateToStr(Value);
    // A value at exactly midnight prints as a date alone: 1.0 gives "1899-12-31", 1.5 gives
    // "1899-12-31 12:00:00".
    if (Value - std::trunc(Value) != 0) r += " " + CVXTimeToStr(Value);
    return r;
}

namespace {
// A cursor over UTF-16 text that only moves forward. A failed Number may already have consumed
// digits, so callers give up on failure instead of trying another form.
class TTextScanner {
public:
    explicit TTextScanner(std::u16string_view t) : FText(t) {}
    void SkipBlanks() {
        while (FPos < FText.size() && FText[FPos] <= u' ') ++FPos;
    }
    bool Number(int minDigits, int maxDigits, int& value) {
        value = 0;
        int n = 0;
        // Stops after maxDigits even if more digits follow; the rest then fails the next separator
        // or end check. This also keeps value from overflowing, as callers ask for at most 4
        // digits.
        while (FPos < FText.size() && FText[FPos] >= u'0' && FText[FPos] <= u'9' && n < maxDigits) {
            value = value * 10 + (FText[FPos++] - u'0');
            ++n;
        }
        return n >= minDigits;
    }
    bool Char(std::u16string_view allowed, char16_t* which = nullptr) {
        if (FPos < FText.size() && allowed.find(FText[FPos]) != std::u16string_view::npos) {
            if (which) *which = FText[FPos];
            ++FPos;
            return true;
        }
        return false;
    }
    bool AtEnd() const { return FPos >= FText.size(); }

private:
    std::u16string_view FText;
    std::size_t FPos = 0;
};

bool ScanDate(TTextScanner& sc, TDateTime& v) {
    int y, m, d;
    char16_t sep;
    // Year, month, day in that order. The first separator is remembered and must be repeated, so
    // "2024-1-5" and "2024/1/5" pass but "2024-1/5" does not. The year is taken as written,
    // without adding a century.
    if (!sc.Number(1, 4, y) || !sc.Char(u"-/.", &sep) || !sc.Number(1, 2, m) ||
        !sc.Char(std::u16string_view(&sep, 1)) || !sc.Number(1, 2, d))
        return false;
    // The scan checks only the shape; an impossible date such as month 13 is left for the encoder
    // to refuse.
    return rtl::TryEncodeDate(y, m, d, v);
}

bool ScanTime(TTextScanner& sc, TDateTime& v) {
    int h, n, s = 0, ms = 0;
    if (!sc.Number(1, 2, h) || !sc.Char(u":") || !sc.Number(1, 2, n)) return false;
    // Seconds are optional, and a fraction can follow only when seconds are present. Once a colon
    // or point has been read, digits must come after it.
    if (sc.Char(u":")) {
        if (!sc.Number(1, 2, s)) return false;
        if (sc.Char(u".")) {
            if (!sc.Number(1, 3, ms)) return false;
        }
    }
    return rtl::TryEncodeTime(h, n, s, ms, v);
}

[[noreturn]] void NotA(const char* what, std::u16string_view text) {
    throw rtl::EConvertError("'" + rtl::Utf16ToUtf8(text) + "' is not a valid " + what);
}
}  // namespace

TDateTime CVXStrToDate(std::u16string_view Text) {
    TTextScanner sc(Text);
    TDateTime v;
    sc.SkipBlanks();
    if (!ScanDate(sc, v)) NotA("date", Text);
    sc.SkipBlanks();
    // Anything left but blanks makes the whole text invalid, so a date followed by a time is
    // refused here.
    if (!sc.AtEnd()) NotA("date", Text);
    return v;
}

TDateTime CVXStrToTime(std::u16string_view Text) {
    TTextScanner sc(Text);
    TDateTime v;
    sc.SkipBlanks();
    if (!ScanTime(sc, v)) NotA("time", Text);
    sc.SkipBlanks();
    if (!sc.AtEnd()) NotA("time", Text);
    return v;
}

TDateTime CVXStrToDateTime(std::u16string_view Text) {
    TTextScanner sc(Text);
    TDateTime d, t = 0;
    sc.SkipBlanks();
    if (!ScanDate(sc, d)) NotA("date and time", Text);
    sc.SkipBlanks();
    // The time may be missing, in which case t stays 0 and the result is midnight. Text that is
    // present must be a full time, so a "T" between date and time is refused.
    if (!sc.AtEnd() && !ScanTime(sc, t)) NotA("date and time", Text);
    sc.SkipBlanks();
    if (!sc.AtEnd()) NotA("date and time", Text);
    // The parts are not simply added, because before 1899-12-30 the day is negative and the time
    // fraction has to carry the same sign.
    return rtl::ComposeDateTime(d, t);
}

}  // namespace dbengine
