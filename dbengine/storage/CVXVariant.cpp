/*
 * Converts raw engine values between storage types and builds the variant value, its arithmetic
 * and its comparisons on top of that. A conversion wraps the source bytes in a TSource, picks a
 * routine by source type, and returns a new MemoryManager buffer that the caller owns. TCVXVariant
 * keeps one such buffer, or a link to foreign memory, together with a type, a size and a null
 * flag; these must change together. Arithmetic first casts the left value to a common type and
 * then computes in it, while comparison converts temporary copies and leaves both operands
 * untouched.
 */
#include "dbengine/storage/CVXVariant.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"
#include "dbengine/storage/CVXTypesRoutines.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

// --- Reading a source buffer, never past its size --------------------------

struct TSource {
    // Borrowed, not owned: the bytes must outlive the TSource. Nothing promises alignment, which
    // is why the readers below copy with memcpy instead of casting the pointer.
    const std::uint8_t* P;
    std::int32_t Size;  // -1: a trusted buffer of the type's own size
    // Decides how the bytes are read. It has to be changed together with P and Size when a
    // converted buffer replaces the original, as CompareValues does.
    TCVXBaseFieldType Type;
};

// Raises the internal conversion failure. ConvertData catches it and reports 30051 with both type
// names, so this text does not reach callers that go through ConvertData; direct readers such as
// CompareValues let it through.
[[noreturn]] void Fail(const char* why) { throw rtl::EConvertError(std::string(why)); }

// Reads a fixed-size value. A known size smaller than T is refused, for example 2 bytes read as a
// 4-byte integer; a larger size is accepted and the surplus ignored. With a negative size there is
// nothing to check against, so the caller vouches for sizeof(T) readable bytes.
template <class T>
T LoadFixed(const TSource& s) {
    if (s.Size >= 0 && s.Size < static_cast<std::int32_t>(sizeof(T))) Fail("Value data is too short for its type");
    T v;
    std::memcpy(&v, s.P, sizeof v);
    return v;
}

bool IsClob(TCVXBaseFieldType t) { return t == bftClob || t == bftWideClob; }
bool IsAnsiText(TCVXBaseFieldType t) { return t == bftChar || t == bftVarchar || t == bftClob; }
// Works on the order of the enumeration: the seven integer types must stay contiguous from
// bftSignedInt8 to bftUnsignedInt32. IsFloatType relies on the same for bftSingle to bftExtended,
// and IntegerResult indexes its table by this order.
bool IsIntegerType(TCVXBaseFieldType t) { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }
bool IsFloatType(TCVXBaseFieldType t) { return t >= bftSingle && t <= bftExtended; }

// ANSI text up to its first zero byte.
std::string_view AnsiTextOf(const TSource& s) {
    const char* p = reinterpret_cast<const char*>(s.P);
    // Without a size the text must carry its own terminator. A CLOB need not have one, so it is
    // refused here instead of being scanned past its end.
    if (s.Size < 0) {
        if (IsClob(s.Type)) Fail("The size of a CLOB value is unknown");
        return std::string_view(p);
    }
    // The search is bounded by the size, so a field filled to its last byte without a terminator
    // gives its full length.
    return std::string_view(p, strnlen(p, static_cast<std::size_t>(s.Size)));
}

// UTF-16 text up to its first zero unit; the data may be unaligned.
rtl::String WideTextOf(const TSource& s, bool stopAtZero = true) {
    if (s.Size < 0 && IsClob(s.Type)) Fail("The size of a CLOB value is unknown");
    // Halving drops an odd trailing byte: 5 bytes give 2 units.
    const std::size_t maxUnits =
        s.Size < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(s.Size) / 2;
    rtl::String r;
    for (std::size_t i = 0; i < maxUnits; ++i) {
        char16_t c;
        std::memcpy(&c, s.P + 2 * i, 2);
        if (c == 0 && stopAtZero) break;
        r.push_back(c);
    }
    return r;
}

// Widens every integer type to 64 bits, sign-extending the signed ones and zero-extending the
// unsigned ones, so callers can work with a single signed type. Dates and times count as their
// stored 32-bit numbers. Other types raise, so callers test the type first.
std::int64_t IntegerOf(const TSource& s) {
    switch (s.Type) {
        case bftSignedInt8: return LoadFixed<std::int8_t>(s);
        case bftSignedInt16: return LoadFixed<std::int16_t>(s);
        case bftSignedInt32:
        case bftDate:
        case bftTime: return LoadFixed<std::int32_t>(s);
        case bftSignedInt64: return LoadFixed<std::int64_t>(s);
        case bftUnsignedInt8: return LoadFixed<std::uint8_t>(s);
        case bftUnsignedInt16: return LoadFixed<std::uint16_t>(s);
        case bftUnsignedInt32: return LoadFixed<std::uint32_t>(s);
        default: Fail("Not an integer");
    }
}

long double FloatOf(const TSource& s) {
    switch (s.Type) {
        case bftSingle: return LoadFixed<float>(s);
        case bftDouble:
        case bftCurrency: return LoadFixed<double>(s);
        // The stored form takes 10 bytes whatever the platform's long double occupies, so it is
        // checked and decoded by hand instead of through LoadFixed.
        case bftExtended: {
            if (s.Size >= 0 && s.Size < 10) Fail("Value data is too short for its type");
            return ExtendedToLongDouble(s.P);
        }
        default: Fail("Not a floating point number");
    }
}

// --- Writing a destination buffer ------------------------------------------

void* NewFixed(TCVXBaseFieldType t, const void* bytes, std::int32_t& size) {
    void* p = nullptr;
    ValueToBuffer(t, bytes, p, size);
    if (!p) throw ECVXException(30052, "Cannot cast: no buffer for '%s'", {BaseFieldTypeToSQLName(t)});
    return p;
}

void* NewAnsi(TCVXBaseFieldType t, std::string_view text, std::int32_t& size) {
    void* p = nullptr;
    ValueToBuffer(t, text, p, size);
    if (!p) throw ECVXException(30052, "Cannot cast: no buffer for '%s'", {BaseFieldTypeToSQLName(t)});
    return p;
}

void* NewWide(TCVXBaseFieldType t, std::u16string_view text, std::int32_t& size) {
    void* p = nullptr;
    ValueToBuffer(t, text, p, size);
    if (!p) throw ECVXException(30052, "Cannot cast: no buffer for '%s'", {BaseFieldTypeToSQLName(t)});
    return p;
}

// Raw bytes plus a zero terminator of termBytes bytes (BLOB targets, and CLOB
// text that keeps its embedded zeros).
void* NewRaw(const void* data, std::size_t n, std::size_t termBytes, std::int32_t& size) {
    // Sizes are signed 32-bit numbers throughout the engine, so the terminator has to fit below
    // that limit as well; the sum is checked before it is narrowed.
    if (n + termBytes > 0x7FFFFFFFu) Fail("Value too large");
    const auto total = static_cast<std::int64_t>(n + termBytes);
    auto* p = static_cast<std::uint8_t*>(MemoryManager().GetMem(total));
    if (n) std::memcpy(p, data, n);
    std::memset(p + n, 0, termBytes);
    size = static_cast<std::int32_t>(total);
    return p;
}

// Writes UTF-16 text into a text destination, going through the code page for single-byte types.
// NewAnsiText is the counterpart for single-byte text and spares such text a trip through UTF-16
// when the destination is single-byte too.
void* NewText(TCVXBaseFieldType dest, const rtl::String& text, std::int32_t& size) {
    if (IsWideStringFieldType(dest)) return NewWide(dest, text, size);
    return NewAnsi(dest, rtl::UnicodeToAnsi(text), size);
}

void* NewAnsiText(TCVXBaseFieldType dest, std::string_view text, std::int32_t& size) {
    if (IsWideStringFieldType(dest)) return NewWide(dest, rtl::AnsiToUnicode(text), size);
    return NewAnsi(dest, text, size);
}

// Cuts toward zero, so 2.7 gives 2 and -2.7 gives -2.
std::int64_t TruncToInt64(long double x) {
    const long double t = std::trunc(x);
    // Written as a negated test so that NaN, for which both comparisons are false, fails too. The
    // upper bound is exclusive because 2^63 itself does not fit in 64 signed bits.
    if (!(t >= -9223372036854775808.0L && t < 9223372036854775808.0L)) Fail("Invalid floating point operation");
    return static_cast<std::int64_t>(t);
}

// Keeps the low 32 bits, going through unsigned types so that nothing depends on signed overflow:
// 4294967297 becomes 1.
std::int32_t Low32(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// Stores a whole number in any numeric, date or logical type. Narrow integers keep their low bytes
// without an error: 300 into bftUnsignedInt8 gives 44, and 200 into bftSignedInt8 gives -56.
// Callers that must not lose digits check the range beforehand, as CastIntoField does.
void* NewFromInteger(TCVXBaseFieldType dest, std::int64_t v, std::int32_t& size) {
    const auto u = static_cast<std::uint64_t>(v);
    switch (dest) {
        case bftSignedInt8: { auto x = static_cast<std::int8_t>(static_cast<std::uint8_t>(u)); return NewFixed(dest, &x, size); }
        case bftUnsignedInt8: { auto x = static_cast<std::uint8_t>(u); return NewFixed(dest, &x, size); }
        case bftSignedInt16: { auto x = static_cast<std::int16_t>(static_cast<std::uint16_t>(u)); return NewFixed(dest, &x, size); }
        case bftUnsignedInt16: { auto x = static_cast<std::uint16_t>(u); return NewFixed(dest, &x, size); }
        case bftSignedInt32:
        case bftDate:
        case bftTime: { auto x = Low32(v); return NewFixed(dest, &x, size); }
        case bftUnsignedInt32: { auto x = static_cast<std::uint32_t>(u); return NewFixed(dest, &x, size); }
        case bftSignedInt64: return NewFixed(dest, &v, size);
        case bftSingle: { auto x = static_cast<float>(v); return NewFixed(dest, &x, size); }
        case bftDouble:
        case bftCurrency: { auto x = static_cast<double>(v); return NewFixed(dest, &x, size); }
        case bftExtended: {
            std::uint8_t b[10];
            LongDoubleToExtended(static_cast<long double>(v), b);
            return NewFixed(dest, b, size);
        }
        // The number is the day and the time is zero. A bftDate source reaches this point as well,
        // so NullDate is carried over as NullDate.
        case bftDateTime: { TCVXDateTime x{Low32(v), 0}; return NewFixed(dest, &x, size); }
        // True is stored with all 16 bits set; readers test for non-zero.
        case bftLogical: { std::uint16_t x = v != 0 ? 0xFFFF : 0; return NewFixed(dest, &x, size); }
        default: Fail("No conversion");
    }
}

// The overflow test applies to finite values, so an infinity or NaN in the source passes into the
// float types as it is. For a whole-number destination TruncToInt64 refuses both.
void* NewFromFloat(TCVXBaseFieldType dest, long double x, std::int32_t& size) {
    // An extended value beyond the narrower type's range overflows rather
    // than turning into an infinity.
    if (std::isfinite(x) && ((dest == bftSingle && std::fabs(x) > std::numeric_limits<float>::max()) ||
                             ((dest == bftDouble || dest == bftCurrency) && std::fabs(x) > std::numeric_limits<double>::max())))
        Fail("Floating point overflow");
    switch (dest) {
        case bftSingle: { auto f = static_cast<float>(x); return NewFixed(dest, &f, size); }
        case bftDouble:
        case bftCurrency: { auto d = static_cast<double>(x); return NewFixed(dest, &d, size); }
        case bftExtended: {
            std::uint8_t b[10];
            LongDoubleToExtended(x, b);
            return NewFixed(dest, b, size);
        }
        case bftTime: {
            // Here the whole part counts as milliseconds and is reduced to less than a day, unlike
            // the date-time case below, where the fraction is the part of a day.
            const std::int32_t ms = Low32(TruncToInt64(x) % MSecsPerDay);
            return NewFixed(dest, &ms, size);
        }
        case bftDateTime: {
            const std::int64_t whole = TruncToInt64(x);
            // The whole part is the day and the fraction is scaled to milliseconds: 2.25 gives day
            // 2 and a quarter of MSecsPerDay.
            TCVXDateTime dt{Low32(whole), Low32(TruncToInt64((x - std::trunc(x)) * MSecsPerDay))};
            return NewFixed(dest, &dt, size);
        }
        case bftLogical: { std::uint16_t b = x != 0 ? 0xFFFF : 0; return NewFixed(dest, &b, size); }
        default:
            if (IsIntegerType(dest) || dest == bftDate) return NewFromInteger(dest, TruncToInt64(x), size);
            Fail("No conversion");
    }
}

// Unless wide64 is set, the text must fit a signed 32-bit integer, whatever the destination. So
// "3000000000" is refused even for bftUnsignedInt32, whereas "300" passes here and is cut to its
// low byte afterwards when a one-byte type asks for it.
std::int64_t ParseInteger(const rtl::String& text, bool wide64) {
    long long v;
    if (!rtl::TryStrToInt(text, v) ||
        (!wide64 && (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())))
        throw rtl::EConvertError("'" + rtl::Utf16ToUtf8(text) + "' is not a valid integer value");
    return v;
}

// --- The conversions by source ------------------------------------------------

void* FromText(const TSource& s, TCVXBaseFieldType dest, std::int32_t& size) {
    const bool ansi = IsAnsiText(s.Type);
    const bool clob = IsClob(s.Type);

    // CLOBs are handled apart because their content may hold zeros. A single-byte destination
    // keeps them all, while a wide destination stops at the first zero.
    if (IsStringFieldType(dest) && clob) {
        if (!IsWideStringFieldType(dest)) {
            if (s.Type == bftClob) {
                // The bytes are taken as they lie plus one terminator, so 5 bytes become 6. A size
                // of zero goes to the next line and gives an empty text; an unknown size raises
                // there.
                if (s.Size > 0) return NewRaw(s.P, static_cast<std::size_t>(s.Size), 1, size);
                return NewAnsi(dest, AnsiTextOf(s), size);
            }
            // The whole content, zeros included, in the code page.
            const rtl::AnsiString a = rtl::UnicodeToAnsi(WideTextOf(s, false));
            return NewRaw(a.data(), a.size(), 1, size);
        }
        return NewWide(dest, ansi ? rtl::AnsiToUnicode(AnsiTextOf(s)) : WideTextOf(s), size);
    }
    if (IsStringFieldType(dest)) {
        if (ansi) return NewAnsiText(dest, AnsiTextOf(s), size);
        return NewText(dest, WideTextOf(s), size);
    }
    if (dest == bftBlob) {
        if (ansi) {
            const std::string_view a = AnsiTextOf(s);
            return NewRaw(a.data(), a.size(), 1, size);
        }
        // The BLOB receives the UTF-16 bytes plus a two-byte terminator: "ab" takes 6 bytes. From
        // single-byte text the terminator above is one byte.
        const rtl::String w = WideTextOf(s);
        return NewRaw(w.data(), w.size() * 2, 2, size);
    }

    const rtl::String text = ansi ? rtl::AnsiToUnicode(AnsiTextOf(s)) : WideTextOf(s);
    // SQL literals are tried first only for ANSI text that is not a CLOB.
    const bool sqlLiterals = ansi && !clob;
    const std::string narrow = sqlLiterals ? std::string(AnsiTextOf(s)) : std::string();

    switch (dest) {
        case bftSignedInt8:
        case bftSignedInt16:
        case bftSignedInt32:
        case bftUnsignedInt8:
        case bftUnsignedInt16:
        case bftUnsignedInt32:
            return NewFromInteger(dest, ParseInteger(text, false), size);
        case bftSignedInt64:
            // 64-bit parsing applies to ordinary text; a CLOB is held to the signed 32-bit range
            // even for this destination.
            return NewFromInteger(dest, ParseInteger(text, !clob), size);
        case bftSingle:
        case bftDouble:
        case bftExtended:
            return NewFromFloat(dest, CVXStrToFloat(text), size);
        case bftCurrency: {
            const double c = CVXStrToCurr(text);
            return NewFixed(dest, &c, size);
        }
        // Parsing goes from the SQL timestamp to the SQL date and then to the plain form. The last
        // parser raises on text it does not accept, and that failure becomes 30051 in ConvertData.
        case bftDate: {
            TDateTime v;
            if (!(sqlLiterals && (TryParseSQLTimestamp(narrow, v) || TryParseSQLDate(narrow, v))))
                v = CVXStrToDate(text);
            const std::int32_t day = TDateToCVXDate(v);
            return NewFixed(dest, &day, size);
        }
        case bftTime: {
            TDateTime v;
            if (!(sqlLiterals && TryParseSQLTime(narrow, v))) v = CVXStrToTime(text);
            const std::int32_t ms = TTimeToCVXTime(v);
            return NewFixed(dest, &ms, size);
        }
        case bftDateTime: {
            TDateTime v;
            if (!(sqlLiterals && (TryParseSQLTimestamp(narrow, v) || TryParseSQLDate(narrow, v))))
                v = CVXStrToDateTime(text);
            const TCVXDateTime dt = TDateTimeToCVXDateTime(v);
            return NewFixed(dest, &dt, size);
        }
        case bftLogical: {
            // "1" and "true" in any ASCII case are true. Any other text, the empty one included,
            // is false and raises nothing.
            const rtl::String u = rtl::AsciiUpperCase(text);
            const std::uint16_t b = (u == u"1" || u == u"TRUE") ? 0xFFFF : 0;
            return NewFixed(dest, &b, size);
        }
        default:
            Fail("No conversion");
    }
}

// NullDate and a zero time give an empty text, so here a time of exactly midnight prints as
// nothing.
std::string IntegerText(const TSource& s, std::int64_t v) {
    if (s.Type == bftDate) return v == NullDate ? std::string() : CVXDateToStr(CVXDateToTDate(Low32(v)));
    if (s.Type == bftTime) return v == 0 ? std::string() : CVXTimeToStr(CVXTimeToTTime(Low32(v)));
    return std::to_string(v);
}

// Handles the integers, dates and times. The cases where a date or time is not just a number are
// caught before the general routine NewFromInteger.
void* FromInteger(const TSource& s, TCVXBaseFieldType dest, std::int32_t& size) {
    const std::int64_t v = IntegerOf(s);
    if (IsStringFieldType(dest)) return NewAnsiText(dest, IntegerText(s, v), size);
    if (dest == bftTime && s.Type == bftDate) {
        const std::int32_t ms = Low32(v) % MSecsPerDay;
        return NewFixed(dest, &ms, size);
    }
    // A time has no day, so NullDate marks the date as absent. FromDateTime and the date-time
    // arithmetic recognise that mark.
    if (dest == bftDateTime && s.Type == bftTime) {
        TCVXDateTime dt{NullDate, Low32(v)};
        return NewFixed(dest, &dt, size);
    }
    // A date is true when it is set. The general rule would test for zero, which is not how an
    // absent date is marked.
    if (dest == bftLogical && s.Type == bftDate) {
        const std::uint16_t b = v != NullDate ? 0xFFFF : 0;
        return NewFixed(dest, &b, size);
    }
    return NewFromInteger(dest, v, size);
}

// The value is widened to long double first, which holds every source type here, so one set of
// destination routines serves them all.
void* FromFloat(const TSource& s, TCVXBaseFieldType dest, std::int32_t& size) {
    const long double x = FloatOf(s);
    if (IsStringFieldType(dest)) return NewAnsiText(dest, CVXFloatToStr(x), size);
    return NewFromFloat(dest, x, size);
}

void* FromDateTime(const TSource& s, TCVXBaseFieldType dest, std::int32_t& size) {
    const auto dt = LoadFixed<TCVXDateTime>(s);
    // Gives the date-time as days with a fraction, an absent date counting as 0. Day 10 with a
    // time of half of MSecsPerDay gives 10.5. It is a lambda so that destinations which don't need
    // the number skip the work.
    auto number = [&] {
        long double n = dt.Date == NullDate ? 0.0L : static_cast<long double>(dt.Date);
        if (dt.Time != 0) n += static_cast<long double>(dt.Time) / MSecsPerDay;
        return n;
    };
    if (IsStringFieldType(dest)) {
        std::string text;
        if (dt.Date == NullDate) {
            // A time of day alone (a time cast to a date-time) prints as a time.
            if (dt.Time != 0) text = CVXTimeToStr(CVXTimeToTTime(dt.Time));
        } else {
            text = CVXDateTimeToStr(CVXDateToTDate(dt.Date) + static_cast<double>(dt.Time) / MSecsPerDay);
        }
        return NewAnsiText(dest, text, size);
    }
    switch (dest) {
        case bftSingle:
        case bftDouble:
        case bftExtended: return NewFromFloat(dest, number(), size);
        case bftCurrency: {
            const double c = CVXFloatToCurr(number());
            return NewFixed(dest, &c, size);
        }
        case bftDate: return NewFixed(dest, &dt.Date, size);
        case bftTime: return NewFixed(dest, &dt.Time, size);
        case bftDateTime: return NewFixed(dest, &dt, size);
        case bftLogical: {
            const std::uint16_t b = (dt.Date != NullDate || dt.Time != 0) ? 0xFFFF : 0;
            return NewFixed(dest, &b, size);
        }
        default:
            // A whole-number destination receives the day alone; the time of day is dropped. An
            // absent date arrives as the low bytes of NullDate.
            if (IsIntegerType(dest)) return NewFromInteger(dest, dt.Date, size);
            Fail("No conversion");
    }
}

void* FromLogical(const TSource& s, TCVXBaseFieldType dest, std::int32_t& size) {
    const auto raw = LoadFixed<std::uint16_t>(s);
    if (dest == bftLogical) return NewFixed(dest, &raw, size);
    if (IsStringFieldType(dest)) return NewAnsiText(dest, raw ? "True" : "False", size);
    // Normalised to 1 or 0, since the stored true pattern 0xFFFF would otherwise come out as
    // 65535.
    return NewFromInteger(dest, raw ? 1 : 0, size);
}

// A currency lies in the buffer as a double, so bftCurrency and bftDouble take the same bytes
// over. An integer destination cuts the fraction toward zero.
void* FromCurrency(const TSource& s, TCVXBaseFieldType dest, std::int32_t& size) {
    const auto c = LoadFixed<double>(s);
    if (dest == bftCurrency || dest == bftDouble) return NewFixed(dest, &c, size);
    if (IsStringFieldType(dest)) return NewAnsiText(dest, CVXCurrToStr(c), size);
    if (dest == bftLogical) {
        const std::uint16_t b = c != 0 ? 0xFFFF : 0;
        return NewFixed(dest, &b, size);
    }
    if (IsFloatType(dest)) return NewFromFloat(dest, c, size);
    return NewFromInteger(dest, TruncToInt64(c), size);
}

bool WholeNumberInRange(std::int64_t v, TCVXBaseFieldType t) {
    std::int64_t low = 0, high = 0;
    // GetIntegerTypeRange returns false for a type that is not an integer, and such a type counts
    // as able to hold the number.
    return !GetIntegerTypeRange(t, low, high) || (v >= low && v <= high);
}

// False when the whole number that s converts to lies outside the integer
// type dest. Sources without a whole number, and texts that are none, pass:
// the cast itself then does what it does with them.
bool WholeNumberFits(const TSource& s, TCVXBaseFieldType dest) {
    if (IsIntegerType(s.Type) || s.Type == bftDate || s.Type == bftTime) return WholeNumberInRange(IntegerOf(s), dest);
    if (IsFloatType(s.Type) || s.Type == bftCurrency) {
        const long double t = std::trunc(FloatOf(s));
        // NaN and values beyond 64 bits fail the cast anyway.
        if (!(t >= -9223372036854775808.0L && t < 9223372036854775808.0L)) return true;
        return WholeNumberInRange(static_cast<std::int64_t>(t), dest);
    }
    if (!IsStringFieldType(s.Type) && !IsClob(s.Type)) return true;
    std::int64_t v = 0;
    try {
        // Tries the text as a 64-bit integer in a throwaway buffer. FromText returns a buffer only
        // on success, so the catch has nothing to free. Text "300" against bftSignedInt8 gives v =
        // 300 and the answer false.
        std::int32_t size = 0;
        void* p = FromText(s, bftSignedInt64, size);
        std::memcpy(&v, p, sizeof v);
        MemoryManager().FreeMem(p);
    } catch (...) {
        return true;
    }
    return WholeNumberInRange(v, dest);
}

}  // namespace

// Says which pairs have a conversion at all, without looking at the data. Text converts to
// everything offered here; numbers and dates to everything but BLOB; a Boolean not to dates or
// currency; a currency not to dates. A BLOB as source has none. ConvertData relies on this test to
// keep unsupported pairs away from the routines above.
bool CanConvertData(TCVXBaseFieldType src, TCVXBaseFieldType dest) {
    if (src >= BaseFieldTypeCount || dest >= BaseFieldTypeCount) return false;
    const bool toString = IsStringFieldType(dest);
    const bool toNumber = IsIntegerType(dest) || IsFloatType(dest);
    const bool toDate = IsDateTimeFieldType(dest);
    if (IsStringFieldType(src) || IsClob(src))
        return toString || toNumber || toDate || dest == bftBlob || dest == bftLogical || dest == bftCurrency;
    if (IsIntegerType(src) || IsFloatType(src) || IsDateTimeFieldType(src))
        return toString || toNumber || toDate || dest == bftLogical || dest == bftCurrency;
    if (src == bftLogical) return toString || toNumber || dest == bftLogical;
    if (src == bftCurrency) return toString || toNumber || dest == bftLogical || dest == bftCurrency;
    return false;
}

// Returns a new buffer that the caller must release through MemoryManager, and its length in
// DestSize. SourceSize -1 means the size is unknown, which CLOB text does not allow. The source is
// left as it is, so a caller may keep its old value until this succeeds.
void* ConvertData(const void* Source, std::int32_t SourceSize, TCVXBaseFieldType SourceType,
                  std::int32_t& DestSize, TCVXBaseFieldType DestType) {
    // The type names are spelt only for a failure (conversions run once per row).
    const auto fail = [&](std::int32_t Code) {
        return ECVXException(Code, "Cannot cast from '%s' to '%s'",
                             {BaseFieldTypeToSQLName(SourceType), BaseFieldTypeToSQLName(DestType)});
    };
    if (!CanConvertData(SourceType, DestType)) throw fail(30052);
    try {
        // Thrown inside the try so that a null pointer is reported as 30051 with the type names,
        // like any other failed conversion.
        if (!Source) Fail("Nil pointer");
        const TSource s{static_cast<const std::uint8_t*>(Source), SourceSize, SourceType};
        if (IsStringFieldType(SourceType) || IsClob(SourceType)) return FromText(s, DestType, DestSize);
        if (IsIntegerType(SourceType) || SourceType == bftDate || SourceType == bftTime)
            return FromInteger(s, DestType, DestSize);
        if (IsFloatType(SourceType)) return FromFloat(s, DestType, DestSize);
        if (SourceType == bftDateTime) return FromDateTime(s, DestType, DestSize);
        if (SourceType == bftLogical) return FromLogical(s, DestType, DestSize);
        return FromCurrency(s, DestType, DestSize);
    } catch (const ECVXException& e) {
        // Failures are folded into two codes: 30052 when the pair has no conversion or no buffer
        // came back, 30051 when the data itself did not convert. The ECVXException handler has to
        // come first, or the catch-all would lose the distinction.
        throw fail(e.NativeError() == 30052 ? 30052 : 30051);
    } catch (...) {
        throw fail(30051);
    }
}

// For callers that do not need the length, for instance because the destination type fixes it.
void* ConvertData(const void* Source, std::int32_t SourceSize, TCVXBaseFieldType SourceType,
                  TCVXBaseFieldType DestType) {
    std::int32_t size = 0;
    return ConvertData(Source, SourceSize, SourceType, size, DestType);
}

// --- TCVXVariant: lifetime and raw access -------------------------------------

TCVXVariant::TCVXVariant(TCVXBaseFieldType DataType) : FDataType(DataType) {}

TCVXVariant::~TCVXVariant() { FreeOwned(); }

// Linked memory belongs to someone else and is just forgotten. Size, type and flags stay as they
// were, so a caller must set them afterwards, as Clear and Install do.
void TCVXVariant::FreeOwned() {
    if (FPData && !FIsDataLinked) MemoryManager().FreeMem(FPData);
    FPData = nullptr;
}

// Releases the buffer and leaves a null value of the given type. The type matters because later
// typed writes convert into it, unless it is bftUnknown.
void TCVXVariant::Clear(TCVXBaseFieldType DataType) {
    FreeOwned();
    FDataType = DataType;
    FDataSize = 0;
    FIsDataLinked = false;
    FIsNull = 255;
}

// Marks the value null but keeps its buffer, size and type, so the next write of the same type can
// use the buffer again. The argument is not used; callers that want another type call Clear.
void TCVXVariant::SetNull(TCVXBaseFieldType) { FIsNull = 255; }

// Takes ownership of a buffer from MemoryManager. It does not free a previous one, so callers
// clear the value first, and it leaves FDataType to them.
void TCVXVariant::Install(void* Buffer, std::int32_t Size) {
    FPData = Buffer;
    FDataSize = Size;
    FIsNull = 0;
    FIsDataLinked = false;
}

// Takes over type, data and null state of Source. With CopyDataFlag the bytes are copied into an
// own buffer; without it the value points at Source's buffer, which must then stay alive and in
// place for as long as this value uses it.
void TCVXVariant::Assign(const TCVXVariant& Source, bool CopyDataFlag) {
    // Assigning to itself would otherwise reach Clear and free the data before it is read.
    if (&Source == this) return;
    if (CopyDataFlag && !Source.IsNull() && FPData && !FIsDataLinked && FDataSize == Source.FDataSize) {
        // An expression assigns a value of the same size for every row: the
        // buffer it owns takes the bytes, no new one is allocated. memmove:
        // Source may be linked to this very buffer.
        std::memmove(FPData, Source.FPData, static_cast<std::size_t>(FDataSize));
        FDataType = Source.FDataType;
        FIsNull = 0;
        return;
    }
    Clear(bftUnknown);
    FDataType = Source.FDataType;
    FDataSize = Source.FDataSize;
    FIsNull = Source.FIsNull;
    FIsDataLinked = !CopyDataFlag;
    if (Source.IsNull()) {  // nothing to copy or link
        FIsNull = 255;
        FIsDataLinked = false;
        return;
    }
    if (CopyDataFlag) {
        FPData = MemoryManager().GetMem(FDataSize);
        std::memcpy(FPData, Source.FPData, static_cast<std::size_t>(FDataSize));
    } else {
        FPData = Source.FPData;
    }
}

// Sets the value from caller memory. Without CopyDataFlag it just links Buffer, which must outlive
// the link and is not freed here. With it the bytes go into the present buffer when the size is
// equal, and into a new one otherwise.
void TCVXVariant::SetData(const void* Buffer, std::int32_t Size, TCVXBaseFieldType DataType, bool CopyDataFlag) {
    if (!CopyDataFlag) {
        Clear(bftUnknown);
        FPData = const_cast<void*>(Buffer);
    } else if (FPData && !FIsDataLinked && FDataSize == Size) {
        // memmove: the caller may hand back this value's own buffer.
        if (Size > 0 && FPData != Buffer) std::memmove(FPData, Buffer, static_cast<std::size_t>(Size));
    } else {
        // Copy before the old buffer goes: Buffer may point into it.
        void* p = MemoryManager().GetMem(Size);
        if (Size > 0) std::memcpy(p, Buffer, static_cast<std::size_t>(Size));
        Clear(bftUnknown);
        FPData = p;
    }
    FDataType = DataType;
    FDataSize = Size;
    FIsNull = 0;
    FIsDataLinked = !CopyDataFlag;
}

// Copies the stored bytes, terminator included, to caller memory. MaxSize -1 means no limit. A
// false result means nothing was written: the value is null, or it is a text of at most one byte,
// that is, just a terminator.
bool TCVXVariant::CopyDataToAddress(void* Buffer, std::int32_t MaxSize) const {
    if (IsNull()) return false;
    if (MaxSize != -1 && MaxSize < FDataSize) throw ECVXException(20056, "Buffer size exceeded");
    if (IsStringFieldType(FDataType) && FDataSize <= 1) return false;
    std::memcpy(Buffer, FPData, static_cast<std::size_t>(FDataSize));
    return true;
}

// Derived from the buffer size without searching for the terminator: 6 bytes of single-byte text
// give 5, and 12 bytes of UTF-16 also give 5. The -1 for null and non-text values is what Compare
// hands on as "no limit".
std::int32_t TCVXVariant::StrLen() const {
    if (IsNull() || !IsStringFieldType(FDataType)) return -1;
    return IsWideStringFieldType(FDataType) ? FDataSize / 2 - 1 : FDataSize - 1;
}

// Changes the type and does not raise when the content cannot be converted: the value then becomes
// null in the new type. Cast is the variant that reports the failure.
void TCVXVariant::SetDataType(TCVXBaseFieldType Value) {
    if (IsNull()) {
        if (FPData)
            Clear(Value);
        else
            FDataType = Value;
        return;
    }
    try {
        Cast(Value);
    } catch (...) {
        Clear(Value);
    }
}

// Stricter than Cast for integer columns. Cast would store 300 in a one-byte unsigned type as 44;
// here it raises 30051 and the value stays as it was. bftSignedInt64 is exempt because every
// integer type read here fits in it.
void TCVXVariant::CastIntoField(TCVXBaseFieldType FieldType) {
    if (FieldType != FDataType && IsIntegerType(FieldType) && FieldType != bftSignedInt64 && !IsNull() &&
        !WholeNumberFits(TSource{static_cast<const std::uint8_t*>(FPData), FDataSize, FDataType}, FieldType))
        throw ECVXException(30051, "Cannot cast from '%s' to '%s'",
                            {BaseFieldTypeToSQLName(FDataType), BaseFieldTypeToSQLName(FieldType)});
    Cast(FieldType);
}

// Converts the value in place. A null value just changes its type. The two shortcuts avoid a full
// conversion: a CLOB becomes a text by gaining a terminator, and whole numbers may be narrowed
// inside their buffer.
void TCVXVariant::Cast(TCVXBaseFieldType NewDataType) {
    if (NewDataType == FDataType) return;
    if (IsNull()) {
        Clear(NewDataType);
        return;
    }
    if (FDataType == bftClob && NewDataType == bftVarchar) {
        // Terminate the text. Linked memory belongs to someone else: copy it
        // into an own buffer instead of resizing it.
        if (FDataSize < 0 || FDataSize == 0x7FFFFFFF) throw ECVXException(30051, "Cannot cast from '%s' to '%s'", {"MEMO", "STRING"});
        const std::int32_t newSize = FDataSize + 1;
        if (FIsDataLinked) {
            auto* p = static_cast<std::uint8_t*>(MemoryManager().GetMem(newSize));
            std::memcpy(p, FPData, static_cast<std::size_t>(FDataSize));
            p[FDataSize] = 0;
            FPData = p;
            FIsDataLinked = false;
        } else {
            MemoryManager().ReallocMemAndClearTail(FPData, newSize);
        }
        FDataSize = newSize;
        FDataType = bftVarchar;
        return;
    }
    if (NarrowWholeNumberInPlace(NewDataType)) return;
    std::int32_t size = 0;
    // The conversion runs before Clear because it reads the old buffer, and because a failure then
    // leaves the value unchanged.
    void* p = ConvertData(FPData, FDataSize, FDataType, size, NewDataType);
    Clear(NewDataType);
    Install(p, size);
}

bool TCVXVariant::NarrowWholeNumberInPlace(TCVXBaseFieldType NewDataType) {
    // A key or a computed column value is narrowed into its column's type at
    // every run of a statement: where the new type holds the number and is no
    // wider, its bytes go into the buffer the value owns already (a buffer
    // need not be exactly DataSize long), and none is taken and freed.
    if (!IsIntegerType(FDataType) || !IsIntegerType(NewDataType) || FIsDataLinked || !FPData) return false;
    // Just the same or a smaller width is done in place: 32 to 8 bits is, 16 to 32 bits goes
    // through ConvertData. The last test makes sure the buffer really holds a whole number of the
    // old type before it is read.
    const std::int32_t width = GetDataSize(NewDataType, 0);
    if (width <= 0 || width > FDataSize || FDataSize < GetDataSize(FDataType, 0)) return false;
    const std::int64_t v = IntegerOf(TSource{static_cast<const std::uint8_t*>(FPData), FDataSize, FDataType});
    // A number outside the new type is left to ConvertData, which keeps its low bytes. So 200 from
    // 32 bits into bftUnsignedInt8 is done here, and 300 is not.
    if (!WholeNumberInRange(v, NewDataType)) return false;
    const auto u = static_cast<std::uint64_t>(v);
    // Narrowed by value and not by copying the first bytes of the wide number, so the result does
    // not depend on byte order.
    const std::uint8_t b8 = static_cast<std::uint8_t>(u);
    const std::uint16_t b16 = static_cast<std::uint16_t>(u);
    const std::uint32_t b32 = static_cast<std::uint32_t>(u);
    switch (width) {
        case 1: std::memcpy(FPData, &b8, 1); break;
        case 2: std::memcpy(FPData, &b16, 2); break;
        case 4: std::memcpy(FPData, &b32, 4); break;
        case 8: std::memcpy(FPData, &u, 8); break;
        default: return false;
    }
    FDataType = NewDataType;
    FDataSize = width;
    return true;
}

// Turns UTF-16 text into single-byte text when the code page can express it. The test is a round
// trip: if converting there and back changes even one character, the value stays wide.
void TCVXVariant::TryToReduceWideStringToAnsiString() {
    if (!IsWideStringFieldType(FDataType) || IsNull()) return;
    const rtl::String w = AsWideString();
    const rtl::AnsiString a = rtl::UnicodeToAnsi(w);
    if (rtl::AnsiToUnicode(a) != w) return;
    // SetAsAnsiString converts into the type a value already has, so without resetting it the text
    // would be stored as UTF-16 again.
    Clear(bftUnknown);
    SetAsAnsiString(a);
}

// --- Typed writes and reads ---------------------------------------------------

void TCVXVariant::SetFixed(const void* Value, TCVXBaseFieldType AType) {
    const std::int32_t width = GetDataSize(AType, 0);
    // Same type and size in an own buffer: the bytes are overwritten without an allocation. This
    // also revives a value that SetNull emptied, because SetNull keeps the buffer.
    if (FDataType == AType && FPData && !IsStringFieldType(FDataType) && !FIsDataLinked && FDataSize == width) {
        std::memcpy(FPData, Value, static_cast<std::size_t>(width));
        FIsNull = 0;
        return;
    }
    // The old content goes before the conversion, so if ConvertData raises, the value is left null
    // in its type. Cast differs here and keeps the old content.
    if (FPData) Clear(FDataType);
    if (FDataType == bftUnknown) FDataType = AType;
    void* p = nullptr;
    std::int32_t size = 0;
    if (FDataType == AType)
        ValueToBuffer(AType, Value, p, size);
    else
        p = ConvertData(Value, width, AType, size, FDataType);
    if (!p) return;
    Install(p, size);
}

// The text counterpart of SetFixed: AType selects which of the two views is read, and an existing
// type is kept. The view must not lie in this value's own buffer, because that is released first.
void TCVXVariant::SetText(std::string_view Ansi, std::u16string_view Wide, TCVXBaseFieldType AType) {
    const bool ansi = AType == bftVarchar;
    if (FPData) Clear(FDataType);
    if (FDataType == bftUnknown) FDataType = AType;
    // No buffer is installed for an empty text, so a value that held data before ends up null.
    if (ansi ? Ansi.empty() : Wide.empty()) {
        FIsDataLinked = false;
        return;
    }
    void* p = nullptr;
    std::int32_t size = 0;
    if (FDataType == AType) {
        if (ansi)
            ValueToBuffer(AType, Ansi, p, size);
        else
            ValueToBuffer(AType, Wide, p, size);
    } else if (ansi) {
        const rtl::AnsiString z(Ansi);  // terminated source for the conversion
        p = ConvertData(z.c_str(), static_cast<std::int32_t>(z.size() + 1), AType, size, FDataType);
    } else {
        // The copy adds the terminator that the conversion source should have, and the size counts
        // it: "abc" is passed as 8 bytes, and as 4 in the single-byte branch above.
        rtl::String z(Wide);
        z.push_back(0);
        p = ConvertData(z.data(), static_cast<std::int32_t>(z.size() * 2), AType, size, FDataType);
    }
    if (!p) return;
    Install(p, size);
}

// Reads the value as AType into Out, which must have room for the whole width of that type. A null
// raises 30016 instead of giving a default. The value itself keeps its type and data.
void TCVXVariant::GetFixed(TCVXBaseFieldType AType, void* Out) const {
    if (IsNull()) throw ECVXException(30016, "Value is Null");
    const auto width = static_cast<std::size_t>(GetDataSize(AType, 0));
    if (FDataType == AType) {
        // Should the stored data be shorter than the type, the rest of Out is zeroed so that the
        // caller does not see undefined bytes.
        const std::size_t n = std::min(width, static_cast<std::size_t>(std::max(FDataSize, 0)));
        std::memcpy(Out, FPData, n);
        std::memset(static_cast<std::uint8_t*>(Out) + n, 0, width - n);
        return;
    }
    // Whole numbers read wider (SUM in 64 bits, AVG and comparisons in
    // DOUBLE, row after row) take the value the conversion gives, without a
    // converted copy on the heap.
    if (IsIntegerType(FDataType) && (AType == bftSignedInt64 || AType == bftDouble)) {
        const std::int64_t v = IntegerOf(TSource{static_cast<const std::uint8_t*>(FPData), FDataSize, FDataType});
        if (AType == bftSignedInt64) {
            std::memcpy(Out, &v, sizeof v);
        } else {
            const double d = static_cast<double>(v);
            std::memcpy(Out, &d, sizeof d);
        }
        return;
    }
    std::int32_t size = 0;
    void* p = ConvertData(FPData, FDataSize, FDataType, size, AType);
    std::memcpy(Out, p, std::min(width, static_cast<std::size_t>(size)));
    MemoryManager().FreeMem(p);
}

rtl::AnsiString TCVXVariant::AsAnsiString() const {
    if (IsNull()) return {};
    if (FDataType == bftVarchar || FDataType == bftChar) {
        const char* p = static_cast<const char*>(FPData);
        // Stops at the first zero byte, bounded by the size, as these types may be padded or lack
        // a terminator.
        return rtl::AnsiString(p, strnlen(p, static_cast<std::size_t>(std::max(FDataSize, 0))));
    }
    std::int32_t size = 0;
    void* p = ConvertData(FPData, FDataSize, FDataType, size, bftVarchar);
    // ConvertData's size includes the terminator, so one byte is taken off. Using the size keeps
    // zeros inside a CLOB: 5 bytes convert to 6 and give 5 characters.
    rtl::AnsiString r(static_cast<const char*>(p), static_cast<std::size_t>(std::max(size - 1, 0)));
    MemoryManager().FreeMem(p);
    return r;
}

rtl::String TCVXVariant::AsWideString() const {
    if (IsNull()) return {};
    if (IsWideStringFieldType(FDataType)) return WideTextOf({static_cast<const std::uint8_t*>(FPData), FDataSize, FDataType});
    std::int32_t size = 0;
    void* p = ConvertData(FPData, FDataSize, FDataType, size, bftWideVarchar);
    // The size is in bytes and includes the two-byte terminator: 6 bytes give 6 / 2 - 1 = 2
    // characters.
    rtl::String r(static_cast<std::size_t>(std::max(size / 2 - 1, 0)), u'\0');
    std::memcpy(r.data(), p, r.size() * 2);
    MemoryManager().FreeMem(p);
    return r;
}

void TCVXVariant::SetAsAnsiString(std::string_view Value) { SetText(Value, {}, bftVarchar); }
void TCVXVariant::SetAsWideString(std::u16string_view Value) { SetText({}, Value, bftWideVarchar); }

// Writes a text of unchanged length into the buffer already owned, and otherwise falls back to
// SetAsWideString with the same visible result. Value must not overlap the buffer.
void TCVXVariant::SetAsWideStringInOwnBuffer(std::u16string_view Value) {
    const std::size_t length = Value.size();
    if (FPData && !FIsDataLinked && length > 0) {
        // The buffer must be exactly the text plus its terminator: 3 characters need 8 bytes. A
        // zero inside Value would end the stored text early while the size still claimed the full
        // length, so such text takes the ordinary way.
        if (FDataType == bftWideVarchar && static_cast<std::size_t>(FDataSize) == (length + 1) * 2 &&
            std::find(Value.begin(), Value.end(), u'\0') == Value.end()) {
            std::memcpy(FPData, Value.data(), length * 2);
            std::memset(static_cast<std::uint8_t*>(FPData) + length * 2, 0, 2);
            FIsNull = 0;
            return;
        }
        if (FDataType == bftVarchar && static_cast<std::size_t>(FDataSize) == length + 1) {
            auto* out = static_cast<char*>(FPData);
            std::size_t i = 0;
            // Characters below 0x80 are stored as one byte of the same value without the code page
            // conversion. If another character turns up, the buffer is already partly overwritten;
            // that does no harm because SetAsWideString then replaces the whole content.
            for (; i < length && Value[i] != 0 && Value[i] < 0x80; ++i) out[i] = static_cast<char>(Value[i]);
            if (i == length) {
                out[length] = 0;
                FIsNull = 0;
                return;
            }
        }
    }
    SetAsWideString(Value);
}

std::int8_t TCVXVariant::AsShortint() const { return Get<std::int8_t>(bftSignedInt8); }
void TCVXVariant::SetAsShortint(std::int8_t Value) { Set(Value, bftSignedInt8); }
std::int16_t TCVXVariant::AsSmallint() const { return Get<std::int16_t>(bftSignedInt16); }
void TCVXVariant::SetAsSmallint(std::int16_t Value) { Set(Value, bftSignedInt16); }
std::int32_t TCVXVariant::AsInteger() const { return Get<std::int32_t>(bftSignedInt32); }
void TCVXVariant::SetAsInteger(std::int32_t Value) { Set(Value, bftSignedInt32); }
std::int64_t TCVXVariant::AsInt64() const { return Get<std::int64_t>(bftSignedInt64); }
void TCVXVariant::SetAsInt64(std::int64_t Value) { Set(Value, bftSignedInt64); }
std::uint8_t TCVXVariant::AsByte() const { return Get<std::uint8_t>(bftUnsignedInt8); }
void TCVXVariant::SetAsByte(std::uint8_t Value) { Set(Value, bftUnsignedInt8); }
std::uint16_t TCVXVariant::AsWord() const { return Get<std::uint16_t>(bftUnsignedInt16); }
void TCVXVariant::SetAsWord(std::uint16_t Value) { Set(Value, bftUnsignedInt16); }
std::uint32_t TCVXVariant::AsCardinal() const { return Get<std::uint32_t>(bftUnsignedInt32); }
void TCVXVariant::SetAsCardinal(std::uint32_t Value) { Set(Value, bftUnsignedInt32); }
float TCVXVariant::AsSingle() const { return Get<float>(bftSingle); }
void TCVXVariant::SetAsSingle(float Value) { Set(Value, bftSingle); }
double TCVXVariant::AsDouble() const { return Get<double>(bftDouble); }
void TCVXVariant::SetAsDouble(double Value) { Set(Value, bftDouble); }
double TCVXVariant::AsCurrency() const { return Get<double>(bftCurrency); }
void TCVXVariant::SetAsCurrency(double Value) { Set(Value, bftCurrency); }
std::int32_t TCVXVariant::AsCVXDate() const { return Get<std::int32_t>(bftDate); }
void TCVXVariant::SetAsCVXDate(std::int32_t Value) { Set(Value, bftDate); }
std::int32_t TCVXVariant::AsCVXTime() const { return Get<std::int32_t>(bftTime); }
void TCVXVariant::SetAsCVXTime(std::int32_t Value) { Set(Value, bftTime); }
TCVXDateTime TCVXVariant::AsCVXDateTime() const { return Get<TCVXDateTime>(bftDateTime); }
void TCVXVariant::SetAsCVXDateTime(const TCVXDateTime& Value) { Set(Value, bftDateTime); }

long double TCVXVariant::AsExtended() const {
    // The stored extended has 10 bytes while a long double usually takes more, so it passes
    // through a byte array in both directions.
    std::uint8_t b[10];
    GetFixed(bftExtended, b);
    return ExtendedToLongDouble(b);
}

void TCVXVariant::SetAsExtended(long double Value) {
    std::uint8_t b[10];
    LongDoubleToExtended(Value, b);
    SetFixed(b, bftExtended);
}

// Any non-zero pattern reads as true, while writing uses 0xFFFF.
bool TCVXVariant::AsBoolean() const { return Get<std::uint16_t>(bftLogical) != 0; }
void TCVXVariant::SetAsBoolean(bool Value) { Set<std::uint16_t>(Value ? 0xFFFF : 0, bftLogical); }

TDateTime TCVXVariant::AsTDate() const { return CVXDateToTDate(AsCVXDate()); }
void TCVXVariant::SetAsTDate(TDateTime Value) { SetAsCVXDate(TDateToCVXDate(Value)); }
TDateTime TCVXVariant::AsTTime() const { return CVXTimeToTTime(AsCVXTime()); }
void TCVXVariant::SetAsTTime(TDateTime Value) { SetAsCVXTime(TTimeToCVXTime(Value)); }
TDateTime TCVXVariant::AsTDateTime() const { return CVXDateTimeToTDateTime(AsCVXDateTime()); }
void TCVXVariant::SetAsTDateTime(TDateTime Value) { SetAsCVXDateTime(TDateTimeToCVXDateTime(Value)); }

// Picks the variant kind by stored type. The three float types and the currency all travel as a
// double, so an extended may lose precision. Dates, times and date-times share varDate. CLOBs and
// other types without a case raise 30114.
TVariantValue TCVXVariant::AsVariant() const {
    if (IsNull()) return TVariantValue::Null();
    switch (FDataType) {
        case bftChar:
        case bftVarchar: return TVariantValue::OfAnsi(AsAnsiString());
        // BLOB bytes have no text conversion; the variant carries them as they are.
        case bftBlob:
            return TVariantValue::OfAnsi(rtl::AnsiString(static_cast<const char*>(FPData),
                                                         static_cast<std::size_t>(std::max(FDataSize, 0))));
        case bftWideChar:
        case bftWideVarchar: return TVariantValue::OfWide(AsWideString());
        case bftSignedInt8: return TVariantValue::OfInteger(varShortInt, AsShortint());
        case bftSignedInt16: return TVariantValue::OfInteger(varSmallint, AsSmallint());
        case bftSignedInt32: return TVariantValue::OfInteger(varInteger, AsInteger());
        case bftSignedInt64: return TVariantValue::OfInteger(varInt64, AsInt64());
        case bftUnsignedInt8: return TVariantValue::OfInteger(varByte, AsByte());
        case bftUnsignedInt16: return TVariantValue::OfInteger(varWord, AsWord());
        case bftUnsignedInt32: return TVariantValue::OfInteger(varLongWord, AsCardinal());
        case bftSingle:
        case bftDouble:
        case bftExtended:
        case bftCurrency: return TVariantValue::OfFloat(varDouble, AsDouble());
        case bftDate: return TVariantValue::OfFloat(varDate, AsTDate());
        case bftTime: return TVariantValue::OfFloat(varDate, AsTTime());
        case bftDateTime: return TVariantValue::OfFloat(varDate, AsTDateTime());
        case bftLogical: return TVariantValue::OfBoolean(AsBoolean());
        default:
            throw ECVXException(30114, "Unsupported Variant Type %s", {BaseFieldTypeToSQLName(FDataType)});
    }
}

void TCVXVariant::SetAsVariant(const TVariantValue& Value) {
    switch (Value.VType) {
        case varEmpty:
        // Null leaves the type in place, so a later value is still converted into it.
        case varNull: SetNull(FDataType); return;
        case varSmallint: SetAsSmallint(static_cast<std::int16_t>(Value.Integer)); return;
        case varInteger: SetAsInteger(static_cast<std::int32_t>(Value.Integer)); return;
        case varSingle: SetAsSingle(static_cast<float>(Value.Float)); return;
        case varDouble: SetAsDouble(Value.Float); return;
        case varCurrency: SetAsCurrency(Value.Float); return;
        case varDate: SetAsTDateTime(Value.Float); return;
        case varOleStr:
        case varUString: SetAsWideString(Value.Wide); return;
        case varBoolean: SetAsBoolean(Value.Boolean); return;
        case varShortInt: SetAsShortint(static_cast<std::int8_t>(Value.Integer)); return;
        case varByte: SetAsByte(static_cast<std::uint8_t>(Value.Integer)); return;
        case varWord: SetAsWord(static_cast<std::uint16_t>(Value.Integer)); return;
        case varLongWord: SetAsCardinal(static_cast<std::uint32_t>(Value.Integer)); return;
        case varInt64: SetAsInt64(Value.Integer); return;
        default:
            // This range of type codes carries its text in Ansi.
            if (Value.VType >= 256 && Value.VType <= 287) {
                SetAsAnsiString(Value.Ansi);
                return;
            }
            throw ECVXException(30113, "Unsupported Variant Type %s", {std::to_string(Value.VType)});
    }
}

// --- Stream form ------------------------------------------------------------------

void TCVXVariant::SaveToStream(rtl::TStream& Stream) const {
    const bool isNull = IsNull();
    WriteValueChecked<std::uint8_t>(Stream, FDataType, 10179);
    WriteValueChecked<std::uint8_t>(Stream, isNull ? 255 : 0, 10180);
    if (isNull) return;
    const std::int32_t size = FDataSize;
    WriteValueChecked(Stream, size, 10181);
    WriteStreamChecked(FPData, size, Stream, 10182);
}

// Replaces the value with one written by SaveToStream. The old content is dropped at the start, so
// a failure on the way leaves a null value and not the former one.
void TCVXVariant::LoadFromStream(rtl::TStream& Stream) {
    Clear(bftUnknown);
    const auto type = ReadValueChecked<std::uint8_t>(Stream, 10183);
    if (type >= BaseFieldTypeCount) throw ECVXException(10183, "Invalid value type in stream: %d", {type});
    const auto flag = ReadValueChecked<std::uint8_t>(Stream, 10184);
    FDataType = static_cast<TCVXBaseFieldType>(type);
    // Any non-zero flag means null, and then neither size nor data follow in the stream.
    if (flag != 0) return;
    const auto size = ReadValueChecked<std::int32_t>(Stream, 10185);
    // A size the type cannot have would let later reads run past the data.
    bool sizeOk = size >= 0;
    if (FDataType == bftUnknown || FDataType == bftBFile) {
        sizeOk = false;
    } else if (!IsStringFieldType(FDataType) && !IsBLOBFieldType(FDataType) && FDataType != bftBytes &&
               FDataType != bftVarBytes) {
        // A fixed-size type must have exactly its own size. Text, BLOB and byte types may have any
        // size from 0 up.
        sizeOk = sizeOk && size == GetDataSize(FDataType, 0);
    }
    if (!sizeOk)
        throw ECVXException(10185, "Invalid value size in stream. Type = %d, Size = %d", {type, size});
    // Refuse before allocating when the stream cannot hold the data.
    RequireStreamBytes(Stream, size, 10186);
    void* p = MemoryManager().GetMem(size);
    try {
        ReadStreamChecked(p, size, Stream, 10186);
    } catch (...) {
        // The buffer is not yet owned by the value, so it has to be released here before the
        // exception goes on.
        MemoryManager().FreeMem(p);
        throw;
    }
    Install(p, size);
}

// --- Result types ---------------------------------------------------------------

namespace {

bool IsIntOrFloat(TCVXBaseFieldType t) { return IsIntegerType(t) || IsFloatType(t); }

// Finds the result type for two integer types. The order of the operands can matter: bftSignedInt8
// with bftUnsignedInt16 gives bftUnsignedInt16, the other way round bftSignedInt32.
TCVXBaseFieldType IntegerResult(TCVXBaseFieldType l, TCVXBaseFieldType r) {
    constexpr TCVXBaseFieldType I8 = bftSignedInt8, I16 = bftSignedInt16, I32 = bftSignedInt32,
                                I64 = bftSignedInt64, U8 = bftUnsignedInt8, U16 = bftUnsignedInt16,
                                U32 = bftUnsignedInt32;
    // Rows: left I8, I16, I32, I64, U8, U16, U32; columns the same for the right.
    static constexpr TCVXBaseFieldType table[7][7] = {
        {I8, I16, I32, I64, I16, U16, U32},  {I16, I16, I32, I64, I16, U16, U32},
        {I32, I32, I32, I64, I32, I32, I64}, {I64, I64, I64, I64, I64, I64, I64},
        {I16, I16, I32, I64, U8, U16, U32},  {I32, I32, I32, I64, U16, U16, U32},
        {I64, I64, I64, I64, U32, U32, U32}};
    // Both indexes need an integer type and the enumeration order I8, I16, I32, I64, U8, U16, U32;
    // a type inserted between them would shift the table.
    return table[l - bftSignedInt8][r - bftSignedInt8];
}

// Finds the type in which two values meet, or bftUnknown when there is none. Text wins over
// numbers and dates, and variable-length text over fixed-length. The caller has already excluded
// the types named in NeverMeets, and the closing returns of several branches rely on that.
TCVXBaseFieldType PlainCommonType(TCVXBaseFieldType l, TCVXBaseFieldType r) {
    switch (l) {
        case bftChar:
            if (IsStringFieldType(r)) return r;
            return r == bftWideClob ? bftWideChar : bftChar;
        case bftWideChar:
            return r == bftWideVarchar ? bftWideVarchar : bftWideChar;
        case bftVarchar:
            if (r == bftChar) return bftVarchar;
            if (IsStringFieldType(r)) return r;
            return r == bftWideClob ? bftWideVarchar : bftVarchar;
        case bftWideVarchar:
            return bftWideVarchar;
        case bftClob:
            if (IsStringFieldType(r)) return r;
            // CLOBs do not meet as CLOBs but as text, which is why CompareValues asks for a common
            // type even when both sides are CLOBs.
            if (r == bftClob) return bftChar;
            return r == bftWideClob ? bftWideChar : bftUnknown;
        case bftWideClob:
            if (r == bftVarchar || r == bftWideVarchar) return bftWideVarchar;
            return (IsStringFieldType(r) || IsClob(r)) ? bftWideChar : bftUnknown;
        default:
            break;
    }
    // Left is a number, a date or time, a Boolean or a currency.
    if (IsStringFieldType(r)) return r;
    if (IsClob(r)) return bftUnknown;
    if (IsIntegerType(l)) {
        if (IsIntegerType(r)) return IntegerResult(l, r);
        if (IsFloatType(r) || IsDateTimeFieldType(r)) return r;
        // Strings, CLOBs, integers, floats and dates are dealt with by now, so what remains is a
        // Boolean, which becomes the integer, or a currency, which wins.
        return r == bftLogical ? l : bftCurrency;
    }
    if (IsFloatType(l)) {
        if (IsIntegerType(r) || r == bftLogical) return l;
        // The larger enumeration value is taken as the wider type, so the float types must stay
        // listed from narrow to wide.
        if (IsFloatType(r)) return std::max(l, r);
        return IsDateTimeFieldType(r) ? r : bftCurrency;
    }
    if (l == bftDate || l == bftTime) {
        if (IsIntOrFloat(r) || r == l) return l;
        // A date with a time, in either order, meets as a date-time.
        return IsDateTimeFieldType(r) ? bftDateTime : bftUnknown;
    }
    if (l == bftDateTime) return (IsIntOrFloat(r) || IsDateTimeFieldType(r)) ? bftDateTime : bftUnknown;
    if (l == bftLogical) {
        if (IsIntOrFloat(r)) return r;
        return r == bftLogical ? bftLogical : bftUnknown;
    }
    // bftCurrency
    if (IsIntegerType(r) || r == bftCurrency) return bftCurrency;
    // With the currency on the left a float wins, whereas a float on the left yields to a currency
    // on the right.
    return IsFloatType(r) ? r : bftUnknown;
}

bool NeverMeets(TCVXBaseFieldType t) {
    return t == bftUnknown || t == bftBlob || t == bftBytes || t == bftVarBytes || t >= bftBFile;
}

}  // namespace

// DateTimeWins matters for text against a date or time. With it the text is converted to the date
// type, as comparisons want; without it the pair meets as text, so arithmetic joins them.
TCVXBaseFieldType GetCommonBaseFieldType(TCVXBaseFieldType Left, TCVXBaseFieldType Right, bool DateTimeWins) {
    if (NeverMeets(Left) || NeverMeets(Right)) return bftUnknown;
    if (DateTimeWins) {
        if (IsStringFieldType(Left) && IsDateTimeFieldType(Right)) return Right;
        if (IsDateTimeFieldType(Left) && IsStringFieldType(Right)) return Left;
    }
    return PlainCommonType(Left, Right);
}

TCVXAdvancedFieldType GetCommonAdvancedFieldType(TCVXAdvancedFieldType Left, TCVXAdvancedFieldType Right,
                                                 bool DateTimeWins) {
    const TCVXBaseFieldType l = AdvancedToBaseFieldType(Left), r = AdvancedToBaseFieldType(Right);
    const TCVXBaseFieldType common = GetCommonBaseFieldType(l, r, DateTimeWins);
    // The operands' own advanced types are preferred because several of them may share a base
    // type. The general mapping is used just for a third type, such as the date-time resulting
    // from a date and a time.
    if (common == l) return Left;
    if (common == r) return Right;
    return BaseToAdvancedFieldType(common);
}

// --- Arithmetic ----------------------------------------------------------------

namespace {

const char* OperatorText(int op) { return op == 0 ? "+" : op == 1 ? "-" : op == 2 ? "*" : "/"; }

[[noreturn]] void NotNumeric(int op) {
    // Indexed by the operator number, so the order must follow TArithOp: add, subtract, multiply,
    // divide.
    static const std::int32_t codes[] = {30124, 30125, 30126, 30127};
    throw ECVXException(codes[op], "Not numeric argument in numeric operator '%s'", {OperatorText(op)});
}

// Integer arithmetic that wraps in the width of T (the unsigned twin does the work).
template <class T>
T WrapInt(T a, T b, int op) {
    using U = std::make_unsigned_t<T>;
    // Signed overflow is undefined in C++, while unsigned arithmetic wraps: 2147483647 + 1 gives
    // -2147483648. T should be at least 32 bits wide, since a narrower unsigned type would be
    // promoted to signed int before multiplying. The callers widen the small types accordingly.
    const U ua = static_cast<U>(a), ub = static_cast<U>(b);
    switch (op) {
        case 0: return static_cast<T>(static_cast<U>(ua + ub));
        case 1: return static_cast<T>(static_cast<U>(ua - ub));
        case 2: return static_cast<T>(static_cast<U>(ua * ub));
        default:
            if (b == 0) throw EMathError(std::string("Division by zero"));
            if constexpr (std::is_signed_v<T>)
                if (a == std::numeric_limits<T>::min() && b == -1) throw EIntOverflow();
            return static_cast<T>(a / b);
    }
}

template <class F>
F FloatOp(F a, F b, int op) {
    F r;
    switch (op) {
        case 0: r = a + b; break;
        case 1: r = a - b; break;
        case 2: r = a * b; break;
        default:
            // Checked before dividing, as IEEE division would quietly give an infinity or NaN.
            // Zero or NaN over zero is an invalid operation, any other value over zero a division
            // by zero.
            if (b == 0) {
                if (a == 0 || std::isnan(a)) throw EMathError(std::string("Invalid floating point operation"));
                throw EMathError(std::string("Floating point division by zero"));
            }
            r = a / b;
    }
    // Raises when finite operands leave the range, as 1E200 * 1E200 does in a double. An infinity
    // or NaN that was already in an operand is passed on.
    if (!std::isfinite(r) && std::isfinite(a) && std::isfinite(b))
        throw EMathError(std::string(std::isnan(r) ? "Invalid floating point operation" : "Floating point overflow"));
    return r;
}

}  // namespace

// Computes in the type this value has now. Arithmetic calls it after dealing with nulls and
// casting to the common type; Value keeps its own type and is converted as it is read. Text
// supports addition alone, as joining.
void TCVXVariant::ArithmeticInType(const TCVXVariant& Value, TArithOp Op) {
    const int op = static_cast<int>(Op);
    switch (FDataType) {
        case bftChar:
        case bftVarchar:
            if (Op != TArithOp::Add) NotNumeric(op);
            if (FDataType == bftVarchar && FPData && !IsNull() && !Value.IsNull() && Value.FPData &&
                (Value.FDataType == bftVarchar || Value.FDataType == bftChar)) {
                // Two single-byte texts joined straight into one new buffer:
                // 'r' || s over many rows makes no string copies on the way.
                const std::size_t a = strnlen(static_cast<const char*>(FPData), static_cast<std::size_t>(std::max(FDataSize, 0)));
                const std::size_t b =
                    strnlen(static_cast<const char*>(Value.FPData), static_cast<std::size_t>(std::max(Value.FDataSize, 0)));
                // Two empty texts take the ordinary way below. The upper limit leaves room for the
                // terminator within a 32-bit size.
                if (a + b > 0 && a + b <= 0x7FFFFFF0u) {
                    const std::int32_t size = GetDataSize(bftVarchar, static_cast<std::int32_t>(a + b));
                    auto* p = static_cast<char*>(MemoryManager().GetMem(size));
                    std::memcpy(p, FPData, a);
                    std::memcpy(p + a, Value.FPData, b);
                    std::memset(p + a + b, 0, static_cast<std::size_t>(size) - a - b);
                    // Released after both parts are copied, because Value may be this very object,
                    // as when a text is joined to itself.
                    FreeOwned();
                    Install(p, size);
                    return;
                }
            }
            SetAsAnsiString(AsAnsiString() + Value.AsAnsiString());
            return;
        case bftWideChar:
        case bftWideVarchar:
            if (Op != TArithOp::Add) NotNumeric(op);
            SetAsWideString(AsWideString() + Value.AsWideString());
            return;
        // The narrow integers are computed in 32 bits and keep their low bytes.
        case bftSignedInt8:
            // 100 + 100 is computed as 200 in 32 bits and stored as -56.
            SetAsShortint(static_cast<std::int8_t>(WrapInt<std::int32_t>(AsShortint(), Value.AsShortint(), op)));
            return;
        case bftSignedInt16:
            SetAsSmallint(static_cast<std::int16_t>(WrapInt<std::int32_t>(AsSmallint(), Value.AsSmallint(), op)));
            return;
        case bftSignedInt32: SetAsInteger(WrapInt<std::int32_t>(AsInteger(), Value.AsInteger(), op)); return;
        case bftSignedInt64: SetAsInt64(WrapInt<std::int64_t>(AsInt64(), Value.AsInt64(), op)); return;
        case bftUnsignedInt8:
            SetAsByte(static_cast<std::uint8_t>(WrapInt<std::uint32_t>(AsByte(), Value.AsByte(), op)));
            return;
        case bftUnsignedInt16:
            SetAsWord(static_cast<std::uint16_t>(WrapInt<std::uint32_t>(AsWord(), Value.AsWord(), op)));
            return;
        case bftUnsignedInt32: SetAsCardinal(WrapInt<std::uint32_t>(AsCardinal(), Value.AsCardinal(), op)); return;
        case bftSingle: SetAsSingle(FloatOp<float>(AsSingle(), Value.AsSingle(), op)); return;
        case bftDouble: SetAsDouble(FloatOp<double>(AsDouble(), Value.AsDouble(), op)); return;
        case bftCurrency: SetAsCurrency(FloatOp<double>(AsCurrency(), Value.AsCurrency(), op)); return;
        case bftExtended: SetAsExtended(FloatOp<long double>(AsExtended(), Value.AsExtended(), op)); return;
        // The other operand is read as a day number too, so a date plus the integer 1 is the next
        // day.
        case bftDate: SetAsCVXDate(WrapInt<std::int32_t>(AsCVXDate(), Value.AsCVXDate(), op)); return;
        case bftTime: SetAsCVXTime(WrapInt<std::int32_t>(AsCVXTime(), Value.AsCVXTime(), op)); return;
        case bftDateTime: {
            TCVXDateTime a = AsCVXDateTime(), b = Value.AsCVXDateTime();
            // A time converted to a date-time has no date (NullDate); it counts
            // as no days, or date + time would wrap around the 32-bit range.
            const bool noDate = a.Date == NullDate && b.Date == NullDate;
            if (a.Date == NullDate) a.Date = 0;
            if (b.Date == NullDate) b.Date = 0;
            TCVXDateTime r{noDate ? NullDate : WrapInt<std::int32_t>(a.Date, b.Date, op),
                           WrapInt<std::int32_t>(a.Time, b.Time, op)};
            // A sum of times past midnight carries into the date. 20:00 and 06:00 are 72,000,000
            // and 21,600,000 ms, together 93,600,000: one day is added and 7,200,000 ms remain,
            // which is 02:00.
            if (r.Time >= MSecsPerDay) {
                r.Date = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.Date) +
                                                   static_cast<std::uint32_t>(r.Time / MSecsPerDay));
                r.Time %= MSecsPerDay;
            }
            SetAsCVXDateTime(r);
            return;
        }
        case bftLogical: SetAsBoolean(AsBoolean() || Value.AsBoolean()); return;
        default: NotNumeric(op);
    }
}

namespace {
// The operation in place on A's own bytes, both of type T: what
// ArithmeticInType computes for the type, without its conversions.
template <class T>
void InPlace(void* A, const void* B, int Op) {
    // Working on copies avoids alignment trouble and lets A and B be the same buffer. The result
    // is written last, so an exception leaves A unchanged.
    T a, b;
    std::memcpy(&a, A, sizeof a);
    std::memcpy(&b, B, sizeof b);
    T r;
    if constexpr (std::is_floating_point_v<T>)
        r = FloatOp<T>(a, b, Op);
    else
        r = WrapInt<T>(a, b, Op);
    std::memcpy(A, &r, sizeof r);
}
}  // namespace

// Common entry of the four operators; the result replaces this value. It tries the in-place way
// first, then settles nulls, and finally casts this value to the common type and computes there.
void TCVXVariant::Arithmetic(const TCVXVariant& Value, TArithOp Op) {
    // Two values of one common type, this one in a buffer of its own: an
    // UPDATE's SET c = c + 1 (or * 2, or a DOUBLE's) row after row.
    if (FDataType == Value.FDataType && !IsNull() && !Value.IsNull() && !FIsDataLinked &&
        FDataSize == Value.FDataSize) {
        // The types below are the ones worth the shortcut. Linked data is excluded above because
        // writing in place would change memory that belongs to someone else.
        const int op = static_cast<int>(Op);
        switch (FDataType) {
            case bftSignedInt32:
                if (FDataSize == 4) return InPlace<std::int32_t>(FPData, Value.FPData, op);
                break;
            case bftSignedInt64:
                if (FDataSize == 8) return InPlace<std::int64_t>(FPData, Value.FPData, op);
                break;
            case bftDouble:
                if (FDataSize == 8) return InPlace<double>(FPData, Value.FPData, op);
                break;
            default: break;
        }
    }
    // Addition treats null text as empty: 'abc' plus null stays 'abc', and a null text plus 5
    // takes over the 5 with its type. For other types, and for the other operators, a null on
    // either side gives null.
    if (Op == TArithOp::Add) {
        if (Value.IsNull()) {
            if (!IsStringFieldType(FDataType)) SetNull(FDataType);
            return;
        }
        if (IsNull()) {
            if (IsStringFieldType(FDataType)) Assign(Value, true);
            return;
        }
    } else {
        if (Value.IsNull()) {
            SetNull(FDataType);
            return;
        }
        if (IsNull()) return;
    }
    // The cast changes this value's type for good: an integer plus a double leaves a double. When
    // the types have no common one, bftUnknown is asked for and the cast raises 30052.
    Cast(GetCommonBaseFieldType(FDataType, Value.FDataType, false));
    ArithmeticInType(Value, Op);
}

void TCVXVariant::Add(const TCVXVariant& Value) { Arithmetic(Value, TArithOp::Add); }
void TCVXVariant::Sub(const TCVXVariant& Value) { Arithmetic(Value, TArithOp::Sub); }
void TCVXVariant::Mul(const TCVXVariant& Value) { Arithmetic(Value, TArithOp::Mul); }

// Unlike the other three operators, division reports arithmetic failures such as a zero divisor as
// engine error 30128. Engine exceptions pass unchanged, so their handler must stand first.
void TCVXVariant::Division(const TCVXVariant& Value) {
    try {
        Arithmetic(Value, TArithOp::Div);
    } catch (const ECVXException&) {
        throw;
    } catch (const std::exception& e) {
        throw ECVXException(30128, "Division error: %s", {std::string(e.what())});
    }
}

// Negates a number or inverts a Boolean, keeping the type; null stays null. The two narrow signed
// types wrap, so -128 stays -128, whereas the smallest 32-bit and 64-bit integers raise
// EIntOverflow.
void TCVXVariant::InvertValue() {
    if (IsNull()) return;
    switch (FDataType) {
        case bftSignedInt8: SetAsShortint(static_cast<std::int8_t>(-static_cast<std::int32_t>(AsShortint()))); return;
        case bftSignedInt16: SetAsSmallint(static_cast<std::int16_t>(-static_cast<std::int32_t>(AsSmallint()))); return;
        case bftSignedInt32:
        case bftDate: {
            const std::int32_t v = FDataType == bftDate ? AsCVXDate() : AsInteger();
            if (v == std::numeric_limits<std::int32_t>::min()) throw EIntOverflow();
            FDataType == bftDate ? SetAsCVXDate(-v) : SetAsInteger(-v);
            return;
        }
        case bftSignedInt64: {
            const std::int64_t v = AsInt64();
            if (v == std::numeric_limits<std::int64_t>::min()) throw EIntOverflow();
            SetAsInt64(-v);
            return;
        }
        // Written through the signed accessor of the same width, so the sticky
        // unsigned type takes the two's complement.
        case bftUnsignedInt8: SetAsShortint(static_cast<std::int8_t>(0u - AsByte())); return;
        case bftUnsignedInt16: SetAsSmallint(static_cast<std::int16_t>(0u - AsWord())); return;
        case bftUnsignedInt32: SetAsInteger(static_cast<std::int32_t>(0u - AsCardinal())); return;
        case bftSingle: SetAsSingle(-AsSingle()); return;
        case bftDouble: SetAsDouble(-AsDouble()); return;
        case bftExtended: SetAsExtended(-AsExtended()); return;
        case bftCurrency: SetAsCurrency(-AsCurrency()); return;
        case bftLogical: SetAsBoolean(!AsBoolean()); return;
        default:
            throw ECVXException(30123, "Cannot invert value with not numeric type '%s'",
                                {BaseFieldTypeToSQLName(FDataType)});
    }
}

// --- Comparison ------------------------------------------------------------------

namespace {

// Frees a converted comparison operand on every path.
struct TTempBuffer {
    // Owned by the struct and freed by its destructor, so an instance must not be copied, or the
    // buffer would be freed twice.
    void* P = nullptr;
    ~TTempBuffer() {
        if (P) MemoryManager().FreeMem(P);
    }
};

template <class T>
TCVXCompareResult Order(T a, T b) {
    // Uses just the less-than operator. Operands of which neither is lower count as equal, and
    // that includes a float NaN against anything.
    return a < b ? cmprLower : (b < a ? cmprGreater : cmprEqual);
}

TCVXCompareResult FromSign(int s) { return s < 0 ? cmprLower : (s > 0 ? cmprGreater : cmprEqual); }

}  // namespace

// Orders two raw values of possibly different types. Nulls are answered first with results of
// their own, then both sides are brought to one type and compared in it. A negative LengthLimit
// compares whole texts, otherwise just that many leading characters. Sizes may be -1 when unknown,
// except for CLOBs.
TCVXCompareResult CompareValues(const void* LeftData, const void* RightData, TCVXBaseFieldType LeftType,
                                TCVXBaseFieldType RightType, bool LeftIsNull, bool RightIsNull,
                                std::int32_t LengthLimit, bool CaseInsensitive, std::int32_t /*Locale*/,
                                std::int32_t LeftSize, std::int32_t RightSize) {
    if (LeftIsNull && RightIsNull) return cmprBothNull;
    if (LeftIsNull) return cmprLeftNull;
    if (RightIsNull) return cmprRightNull;
    if (!LeftData || !RightData) throw ECVXException(30140, "Value is Null");

    TCVXBaseFieldType t = LeftType;
    TTempBuffer lt, rt;
    TSource l{static_cast<const std::uint8_t*>(LeftData), LeftSize, LeftType};
    TSource r{static_cast<const std::uint8_t*>(RightData), RightSize, RightType};
    // Values of equal type are compared straight from their own buffers. CLOBs always go this way
    // because the switch below has no case for them.
    if (LeftType != RightType || IsClob(LeftType)) {
        t = GetCommonBaseFieldType(LeftType, RightType, true);
        if (t == bftUnknown)
            throw ECVXException(30044, "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                                {BaseFieldTypeToSQLName(LeftType), BaseFieldTypeToSQLName(RightType)});
        // Two integers of different types compare by value: converting a
        // negative SHORTINT to the WORD the matrix names would wrap it above
        // every WORD. 64 bits hold every value of both.
        if (IsIntegerType(LeftType) && IsIntegerType(RightType)) return Order(IntegerOf(l), IntegerOf(r));
        // An integer against a DOUBLE (a filter's integer constant on a FLOAT
        // column, row after row) takes the value the conversion would give,
        // without a converted copy on the heap.
        if (t == bftDouble && (LeftType == bftDouble || IsIntegerType(LeftType)) &&
            (RightType == bftDouble || IsIntegerType(RightType))) {
            const auto value = [](const TSource& s) {
                return s.Type == bftDouble ? LoadFixed<double>(s) : static_cast<double>(IntegerOf(s));
            };
            return Order(value(l), value(r));
        }
        if (LeftType != t) {
            // The conversion stores the new length in l.Size, which must describe the converted
            // buffer and not the original. lt owns that buffer until the function ends, on an
            // exception too.
            lt.P = ConvertData(LeftData, LeftSize, LeftType, l.Size, t);
            l.P = static_cast<const std::uint8_t*>(lt.P);
        }
        if (RightType != t) {
            rt.P = ConvertData(RightData, RightSize, RightType, r.Size, t);
            r.P = static_cast<const std::uint8_t*>(rt.P);
        }
        // Set after the conversions, since the readers below choose their decoding by this field.
        l.Type = r.Type = t;
    }

    switch (t) {
        case bftChar:
        case bftVarchar:
        case bftBytes: {
            // These texts end at their first zero byte, so padding after it plays no part.
            std::string_view a = AnsiTextOf(l), b = AnsiTextOf(r);
            if (LengthLimit >= 0) {
                // Both sides are cut, so with a limit of 3 "Smithson" and "Smi" compare as equal.
                // A limit beyond the text leaves it whole.
                a = a.substr(0, static_cast<std::size_t>(LengthLimit));
                b = b.substr(0, static_cast<std::size_t>(LengthLimit));
            }
            return FromSign(rtl::CompareTextA(a, b, CaseInsensitive));
        }
        case bftWideChar:
        case bftWideVarchar: {
            rtl::String a = WideTextOf(l), b = WideTextOf(r);
            if (LengthLimit >= 0) {
                a = a.substr(0, static_cast<std::size_t>(LengthLimit));
                b = b.substr(0, static_cast<std::size_t>(LengthLimit));
            }
            return FromSign(rtl::CompareTextW(a, b, CaseInsensitive));
        }
        case bftSignedInt8:
        case bftSignedInt16:
        case bftSignedInt32:
        case bftSignedInt64:
        case bftUnsignedInt8:
        case bftUnsignedInt16:
        case bftUnsignedInt32:
        case bftDate:
        case bftTime:
            // Unsigned values are zero-extended into 64 bits, so one signed
            // comparison serves every integer type.
            return Order(IntegerOf(l), IntegerOf(r));
        case bftDateTime: {
            const auto a = LoadFixed<TCVXDateTime>(l), b = LoadFixed<TCVXDateTime>(r);
            // The day decides, and the time of day counts just between equal days.
            return a.Date != b.Date ? Order(a.Date, b.Date) : Order(a.Time, b.Time);
        }
        case bftSingle: return Order(LoadFixed<float>(l), LoadFixed<float>(r));
        case bftDouble:
        case bftCurrency: return Order(LoadFixed<double>(l), LoadFixed<double>(r));
        case bftExtended: return Order(FloatOf(l), FloatOf(r));
        // Reduced to true or false first, so two different non-zero patterns are equal.
        case bftLogical: return Order(LoadFixed<std::uint16_t>(l) != 0, LoadFixed<std::uint16_t>(r) != 0);
        default:
            throw ECVXException(30047, "Unknown DataType: '%s'", {BaseFieldTypeToSQLName(t)});
    }
}

// The comparison as a sort sign. A null sorts before every value and two nulls are equal.
int CompareValuesSign(const void* LeftData, const void* RightData, TCVXBaseFieldType LeftType,
                      TCVXBaseFieldType RightType, bool LeftIsNull, bool RightIsNull, std::int32_t LengthLimit,
                      bool CaseInsensitive, std::int32_t Locale, std::int32_t LeftSize, std::int32_t RightSize) {
    switch (CompareValues(LeftData, RightData, LeftType, RightType, LeftIsNull, RightIsNull, LengthLimit,
                          CaseInsensitive, Locale, LeftSize, RightSize)) {
        case cmprLower:
        case cmprLeftNull: return -1;
        case cmprGreater:
        case cmprRightNull: return 1;
        default: return 0;
    }
}

TCVXCompareResult TCVXVariant::Compare(const TCVXVariant& Value, bool TrueFalseNullLogic, bool CaseInsensitive,
                                       bool PartialKey) const {
    // A partial key matches on the length of Value, the search key. For a key that is null or not
    // a text, StrLen gives -1, which CompareValues takes as no limit.
    const std::int32_t limit = PartialKey ? Value.StrLen() : -1;
    const TCVXCompareResult r = CompareValues(FPData, Value.FPData, FDataType, Value.FDataType, IsNull(),
                                              Value.IsNull(), limit, CaseInsensitive, 0, FDataSize, Value.FDataSize);
    // With TrueFalseNullLogic the caller sees that a null was involved. Without it nulls are
    // placed for ordering: below every value, and equal to each other.
    if (TrueFalseNullLogic) return r;
    switch (r) {
        case cmprLeftNull: return cmprLower;
        case cmprRightNull: return cmprGreater;
        case cmprBothNull: return cmprEqual;
        default: return r;
    }
}

}  // namespace dbengine
