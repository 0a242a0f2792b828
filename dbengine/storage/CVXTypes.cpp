/*
 * Holds the engine's basic conversions: between its field type systems, between floating-point
 * dates and its day and millisecond pairs, from SQL date literals to values, plus LIKE matching
 * and unique names. Type conversions search SQLFieldTypes, where the first matching row wins, so
 * the row order is part of the behaviour. LIKE patterns are parsed once into runs of units between
 * the percent signs, and matching then places those runs from left to right. The fold tables and
 * the row index are built at first use and only read afterwards, while the pool of random bytes is
 * changed under a lock.
 */
#include "dbengine/storage/CVXTypes.h"

#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXLikePattern.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/Hex.h"

namespace dbengine {

// The rows are searched from the first, so a type that appears in several rows
// maps back through its first one (bftChar -> aftChar rather than aftGuid,
// ftFloat and ftBCD -> aftDouble, aftDouble -> "FLOAT").
const TSQLFieldType SQLFieldTypes[SQLFieldTypeCount] = {
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftString, bftVarchar, ftString},
    {"VARCHAR", aftString, bftVarchar, ftString},
    {"VARCHAR2", aftString, bftVarchar, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"WIDESTRING", aftWideString, bftWideVarchar, ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, ftWideString},
    {"SMALLINT", aftSmallint, bftSignedInt16, ftSmallint},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, ftSmallint},
    {"SHORTINT", aftShortint, bftSignedInt8, ftSmallint},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, ftInteger},
    {"LARGEINT", aftLargeint, bftSignedInt64, ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"WORD", aftWord, bftUnsignedInt16, ftWord},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, ftWord},
    {"BYTE", aftByte, bftUnsignedInt8, ftWord},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, ftWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"AUTOINC", aftAutoInc, bftSignedInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},
    {"FLOAT", aftDouble, bftDouble, ftFloat},
    {"FLOAT", aftDouble, bftDouble, ftBCD},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"DOUBLE", aftDouble, bftDouble, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, ftBoolean},
    {"BOOL", aftBoolean, bftLogical, ftBoolean},
    {"BIT", aftBoolean, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"BLOB", aftBlob, bftBlob, ftOraBlob},
    {"BLOB", aftBlob, bftBlob, ftOraClob},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftClob, ftMemo},
    {"CLOB", aftMemo, bftClob, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideClob, ftWideMemo},
    {"GUID", aftGuid, bftChar, ftGuid},
};

namespace {
// Walks the table from the top and answers a pointer into it, which stays valid for the whole run,
// or nullptr when no row fits.
template <class Pred>
const TSQLFieldType* FirstRow(Pred pred) {
    for (const auto& row : SQLFieldTypes)
        if (pred(row)) return &row;
    return nullptr;
}

// The first row of each column type, by the type's value (nullptr: none).
// A dataset's opening asks for every field's types: a look-up by value
// spares the walk down the table's rows.
const TSQLFieldType* const* FirstRowsByAdvancedType() {
    static const auto rows = [] {
        std::array<const TSQLFieldType*, 256> r{};
        // Filled from the last row to the first, so that the earliest row of a type is written
        // last and stays. For aftDouble the DOUBLE row is written first, then FLOAT with ftBCD,
        // and finally FLOAT with ftFloat, the same row FirstRow would find.
        for (std::size_t i = SQLFieldTypeCount; i-- > 0;) r[SQLFieldTypes[i].AdvancedFieldType] = &SQLFieldTypes[i];
        return r;
    }();
    return rows.data();
}

}  // namespace

TCVXBaseFieldType AdvancedToBaseFieldType(TCVXAdvancedFieldType t) {
    const auto* r = FirstRowsByAdvancedType()[t];
    return r ? r->BaseFieldType : bftUnknown;
}

// Not an exact inverse of AdvancedToBaseFieldType, since several column types share a base type:
// aftTimeStamp becomes bftDateTime and comes back as aftDateTime, and aftAutoInc comes back as
// aftInteger.
TCVXAdvancedFieldType BaseToAdvancedFieldType(TCVXBaseFieldType t) {
    const auto* r = FirstRow([t](const TSQLFieldType& x) { return x.BaseFieldType == t; });
    return r ? r->AdvancedFieldType : aftUnknown;
}

// The one type conversion here that raises for an unknown type instead of answering an unknown
// value. ftWideString gives aftWideChar, because the WIDECHAR row stands before WIDESTRING.
TCVXAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType t) {
    const auto* r = FirstRow([t](const TSQLFieldType& x) { return x.FieldType == t; });
    if (!r) throw ECVXException(30289, "Unknown DataType: '%s'", {std::to_string(static_cast<int>(t))});
    return r->AdvancedFieldType;
}

// Some types come out wider, as their rows say: aftShortint gives ftSmallint, aftByte gives ftWord
// and aftCardinal gives ftLargeint.
TFieldType AdvancedFieldTypeToFieldType(TCVXAdvancedFieldType t) {
    const auto* r = FirstRowsByAdvancedType()[t];
    return r ? r->FieldType : ftUnknown;
}

// Synonyms collapse to the first name in the table, so a column declared as VARCHAR is reported as
// STRING and one declared as BOOLEAN as LOGICAL.
std::string AdvancedFieldTypeToSQLName(TCVXAdvancedFieldType t) {
    const auto* r = FirstRow([t](const TSQLFieldType& x) { return x.AdvancedFieldType == t; });
    return r ? r->SqlName : "Unknown";
}

std::string BaseFieldTypeToSQLName(TCVXBaseFieldType t) {
    const auto* r = FirstRow([t](const TSQLFieldType& x) { return x.BaseFieldType == t; });
    return r ? r->SqlName : "Unknown";
}

TCVXAdvancedFieldType SQLNameToAdvancedFieldType(std::string_view name) {
    // The table holds its names in upper case, so folding the input makes the look-up ignore ASCII
    // case: "varchar2" finds aftString.
    const std::string upper = rtl::AsciiUpperCase(name);
    const auto* r = FirstRow([&](const TSQLFieldType& x) { return upper == x.SqlName; });
    return r ? r->AdvancedFieldType : aftUnknown;
}

// --- Predicates -----------------------------------------------------------------

bool IsBLOBFieldType(TCVXBaseFieldType t) { return t == bftBlob || t == bftClob || t == bftWideClob; }

// Lists the types by hand instead of asking the table. The list has to agree with the rows whose
// base type is bftBlob, bftClob or bftWideClob, so a new BLOB type needs an entry in both places.
bool IsBLOBAdvancedFieldType(TCVXAdvancedFieldType t) {
    return t == aftBlob || t == aftGraphic || t == aftMemo || t == aftFormattedMemo || t == aftWideMemo;
}

// A range test, which holds only while the string types stand next to each other in the
// enumeration with bftChar first and bftWideVarchar last.
bool IsStringFieldType(TCVXBaseFieldType t) { return t >= bftChar && t <= bftWideVarchar; }

// aftGuid counts as a string here, in line with its base type bftChar in the table.
bool IsStringAdvancedFieldType(TCVXAdvancedFieldType t) {
    return t == aftChar || t == aftString || t == aftWideChar || t == aftWideString || t == aftGuid;
}

bool IsWideStringFieldType(TCVXBaseFieldType t) { return t == bftWideChar || t == bftWideVarchar; }

bool IsWideStringAdvancedFieldType(TCVXAdvancedFieldType t) {
    return t == aftWideChar || t == aftWideString;
}

bool IsBytesAdvancedFieldType(TCVXAdvancedFieldType t) { return t == aftBytes || t == aftVarBytes; }

// Depends on the auto-increment types being declared as one unbroken run between these two values.
bool IsAutoincAdvancedFieldType(TCVXAdvancedFieldType t) {
    return t >= aftAutoInc && t <= aftAutoIncCardinal;
}

bool IsNumericFieldType(TCVXBaseFieldType t) {
    // bftCurrency is tested by itself, next to the run of numeric types.
    return (t >= bftSignedInt8 && t <= bftExtended) || t == bftCurrency;
}

// Decided by the base type, so an auto-increment column is judged by the integer it is stored as:
// aftAutoInc by bftSignedInt32.
bool IsNumericAdvancedFieldType(TCVXAdvancedFieldType t) {
    return IsNumericFieldType(AdvancedToBaseFieldType(t));
}

bool IsDateTimeFieldType(TCVXBaseFieldType t) { return t >= bftDate && t <= bftDateTime; }

bool IsDateTimeAdvancedFieldType(TCVXAdvancedFieldType t) {
    return IsDateTimeFieldType(AdvancedToBaseFieldType(t));
}

// Takes aftGuid out again, which IsStringAdvancedFieldType lets in.
bool IsStringOrBytesAdvancedFieldType(TCVXAdvancedFieldType t) {
    return (IsStringAdvancedFieldType(t) && t != aftGuid) || IsBytesAdvancedFieldType(t);
}

// The memo types pass although aftBlob and aftGraphic do not. The last test refuses values beyond
// the end of the enumeration.
bool IsValidCastType(TCVXAdvancedFieldType t) {
    return t != aftUnknown && t != aftBytes && t != aftVarBytes && t != aftBlob && t != aftGraphic &&
           t != aftGuid && t < AdvancedFieldTypeCount;
}

// --- Engine date and time form ---------------------------------------------------

std::int32_t TDateToCVXDate(TDateTime value) {
    // Cuts toward zero, so -1.25 gives day -1, matching a form in which the fraction is a time of
    // day on either side of zero.
    const double whole = std::trunc(value);
    // The limit lies just below 2^63, about 9.22e18, so the cast to 64 bits below is defined and
    // adding DateDelta cannot overflow. NaN and the infinities are refused by the first test.
    if (!std::isfinite(whole) || std::fabs(whole) >= 9.2e18) throw rtl::EConvertError("Integer overflow");
    const auto days = static_cast<std::int64_t>(whole) + DateDelta;
    // Keeps the low 32 bits; a day number too large for them is cut, not refused.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(days)));
}

TDateTime CVXDateToTDate(std::int32_t day) { return static_cast<double>(day) - DateDelta; }

// The sign of the value is kept: 0.25 gives 21,600,000 milliseconds and -1.25 gives -21,600,000.
// An infinite value turns into NaN in the subtraction and is caught by the check after it.
std::int32_t TTimeToCVXTime(TDateTime value) {
    const double frac = value - std::trunc(value);
    if (!std::isfinite(frac)) throw rtl::EConvertError("Invalid floating point operation");
    // The default rounding mode rounds halves to the even neighbour.
    return static_cast<std::int32_t>(std::nearbyint(frac * MSecsPerDay));
}

TDateTime CVXTimeToTTime(std::int32_t msecs) {
    const double t = static_cast<double>(msecs) / MSecsPerDay;
    // Drops whole days, so a count worth 1.25 days gives 0.25. A negative count stays negative.
    return t - std::trunc(t);
}

TCVXDateTime TDateTimeToCVXDateTime(TDateTime value) {
    return {TDateToCVXDate(value), TTimeToCVXTime(value)};
}

// Traced for -1.25: the stored pair is the day before DateDelta and -21,600,000, which give day -1
// and time -0.25, and -1 - 0.25 is -1.25 again. A positive 21,600,000 on that day gives the same
// result, because only the size of the time counts there.
TDateTime CVXDateTimeToTDateTime(const TCVXDateTime& value) {
    const TDateTime time = CVXTimeToTTime(value.Time);
    // A time-only value (the no-date day) is its time of day alone, as a
    // time is in the platform's form: that far below day 0 a double would
    // no longer hold the milliseconds.
    if (value.Date == NullDate) return time;
    const TDateTime day = CVXDateToTDate(value.Date);
    // Before 1899-12-30 the time of day lies below the day number (-1.25 is
    // 1899-12-29 06:00). The conversion above gives such a date-time a
    // negative Time, a date joined with a time of day a positive one: both
    // keep their time.
    return day < 0 || (day == 0 && time < 0) ? day - std::fabs(time) : day + time;
}

// --- SQL literals ----------------------------------------------------------------

namespace {
// Reads the run of digits at pos and steps over the character that ends it.
// True when the run has exactly `digits` digits.
bool ReadGroup(std::string_view text, std::size_t& pos, int digits, int& value) {
    value = 0;
    int n = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Nine digits always fit an int. Further digits are counted but not added, and the width
        // check then refuses the run.
        if (n < 9) value = value * 10 + (text[pos] - '0');
        ++n;
        ++pos;
    }
    // The separator is skipped without being looked at, so "2024-01-31" and "2024/01/31" read
    // alike.
    if (pos < text.size()) ++pos;
    return n == digits;
}

// Fills values with one number per width, so the caller's array needs as many places as there are
// widths. On false it may be partly written.
bool ReadGroups(std::string_view text, std::initializer_list<int> widths, int* values) {
    std::size_t pos = 0;
    int i = 0;
    for (int w : widths)
        if (!ReadGroup(text, pos, w, values[i++])) return false;
    // Text left over after the last group refuses the whole: "2024-01-31 10:00:00" read as a date
    // stops with pos at the "1" of the hour.
    return pos >= text.size();
}
}  // namespace

bool TryParseSQLDate(std::string_view text, TDateTime& result) {
    int v[3];
    if (!ReadGroups(text, {4, 2, 2}, v)) return false;
    // Only the digit counts have been checked so far; whether month and day exist is left to
    // EncodeDate. The result is not touched when the shape is wrong.
    result = rtl::EncodeDate(v[0], v[1], v[2]);
    return true;
}

bool TryParseSQLTime(std::string_view text, TDateTime& result) {
    int v[3];
    // Each part needs two digits, so "1:02:03" is refused.
    if (!ReadGroups(text, {2, 2, 2}, v)) return false;
    result = rtl::EncodeTime(v[0], v[1], v[2], 0);
    return true;
}

bool TryParseSQLTimestamp(std::string_view text, TDateTime& result) {
    int v[6];
    // Any single character may stand between date and time, a blank as well as a "T". Fractions of
    // a second are refused, because their digits remain after the sixth group.
    if (!ReadGroups(text, {4, 2, 2, 2, 2, 2}, v)) return false;
    result = rtl::EncodeDateTime(v[0], v[1], v[2], v[3], v[4], v[5], 0);
    return true;
}

// --- LIKE ------------------------------------------------------------------------

namespace {

// The unit every character folds to when case is ignored: two characters
// fold alike exactly when the collation, ignoring case, calls them equal.
// Ignoring case, the collation tells units apart by their lower-case unit
// (and their primary and accent weights), so each class lies within the
// units of one lower-case unit: a unit folds to that lower-case unit when
// they are equal, else to the smallest unit of its class. Units from U+0500
// on have no case mapping and equal only themselves.
constexpr std::size_t kWideFoldUnits = 0x500;

const std::uint8_t* AnsiLikeFold() {
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> t(256);
        for (int b = 0; b < 256; ++b) {
            // Looks for the smallest byte that equals b when case is ignored. The search ends at b
            // at the latest, since a byte equals itself.
            int c = 0;
            while (!rtl::SameCharA(static_cast<char>(b), static_cast<char>(c), true)) ++c;
            t[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(c);
        }
        return t;
    }();
    return table.data();
}

const char16_t* WideLikeFold() {
    static const std::vector<char16_t> table = [] {
        // Units grouped by their lower-case unit, so that each one is compared with its few
        // relatives and not with the whole table.
        std::vector<std::vector<char16_t>> byLower(kWideFoldUnits);
        for (char16_t u = 0; u < kWideFoldUnits; ++u) {
            const char16_t lower = rtl::LowerCaseChar(u);
            if (lower < kWideFoldUnits) byLower[lower].push_back(u);
        }
        std::vector<char16_t> t(kWideFoldUnits);
        for (char16_t u = 0; u < kWideFoldUnits; ++u) {
            const char16_t lower = rtl::LowerCaseChar(u);
            t[u] = u;
            if (rtl::SameCharW(u, lower, true)) {
                t[u] = lower;
            } else if (lower < kWideFoldUnits) {
                // No relative equals the lower-case unit here, so the smallest equal one
                // represents the class. The entry starts as u itself and can only go down.
                for (const char16_t v : byLower[lower])
                    if (v < t[u] && rtl::SameCharW(u, v, true)) t[u] = v;
            }
        }
        return t;
    }();
    return table.data();
}

// Pattern and text both end at their first zero unit. For patterns this also keeps zero free as
// the placeholder that the parser stores for "_".
template <class Char>
std::basic_string_view<Char> UpToZero(std::basic_string_view<Char> s) {
    const auto z = s.find(Char(0));
    return z == s.npos ? s : s.substr(0, z);
}

}  // namespace

template <class Char>
Char TCVXLikePattern<Char>::Fold(Char c) const {
    if (!FCaseInsensitive) return c;
    // The cast to an unsigned byte matters where char is signed: a byte such as 0xE4 would
    // otherwise become a negative index.
    if constexpr (sizeof(Char) == 1)
        return static_cast<Char>(AnsiLikeFold()[static_cast<std::uint8_t>(c)]);
    else
        return c < kWideFoldUnits ? WideLikeFold()[c] : c;
}

template <class Char>
TCVXLikePattern<Char>::TCVXLikePattern(std::basic_string_view<Char> pattern, bool escapeWanted, Char escapeChar,
                                       bool caseInsensitive)
    : FSource(pattern), FEscapeWanted(escapeWanted), FCaseInsensitive(caseInsensitive), FEscapeChar(escapeChar) {
    const std::basic_string_view<Char> p = UpToZero(pattern);
    // There is always one run more than there are percent signs. "a%b_c%" gives the runs "a",
    // "b_c" and an empty one, with FPercents 2.
    FRuns.emplace_back();
    for (std::size_t i = 0; i < p.size(); ++i) {
        Char c = p[i];
        // Both wildcards are tested before the escape, so they keep their meaning even when one of
        // them is named as the escape character. An escaped one is read further down as the unit
        // after the escape and becomes a literal.
        if (c == Char('%')) {
            ++FPercents;
            FRuns.emplace_back();
            continue;
        }
        TRun& run = FRuns.back();
        if (c == Char('_')) {
            run.Units.push_back(Char(0));
            run.Any.push_back(1);
            run.HasAny = true;
            continue;
        }
        if (escapeWanted && c == escapeChar) {
            // Nothing can follow a trailing escape, so nothing matches.
            if (++i >= p.size()) {
                FNeverMatches = true;
                return;
            }
            c = p[i];
        }
        // Pattern units are stored folded, so matching has to fold only the text.
        run.Units.push_back(Fold(c));
        run.Any.push_back(0);
    }
    if constexpr (sizeof(Char) == 1) {
        if (!FCaseInsensitive) return;
        // Collects the one or two bytes that can begin each run, which lets FindRun pass over most
        // places with two plain comparisons. Runs that are empty or begin with "_" have no such
        // bytes. Counting stops at the third match, and StartCount 0 then sends FindRun to its
        // general loop.
        for (TRun& run : FRuns) {
            if (run.Units.empty() || run.Any[0]) continue;
            int count = 0;
            for (int b = 1; b < 256 && count <= 2; ++b) {
                const Char unit = static_cast<Char>(b);
                if (Fold(unit) != run.Units[0]) continue;
                if (count < 2) run.Starts[count] = unit;
                ++count;
            }
            run.StartCount = count <= 2 ? count : 0;
        }
    }
}

template <class Char>
bool TCVXLikePattern<Char>::RunAt(const TRun& Run, std::basic_string_view<Char> text, std::size_t at) const {
    // Nothing is checked here: the caller must make sure that at plus the run's length does not go
    // past the end of the text.
    const Char* t = text.data() + at;
    const std::size_t n = Run.Units.size();
    if (!Run.HasAny) {
        if (!FCaseInsensitive) return std::basic_string_view<Char>(t, n) == Run.Units;
        for (std::size_t j = 0; j < n; ++j)
            if (Fold(t[j]) != Run.Units[j]) return false;
        return true;
    }
    for (std::size_t j = 0; j < n; ++j)
        if (!Run.Any[j] && Fold(t[j]) != Run.Units[j]) return false;
    return true;
}

template <class Char>
std::size_t TCVXLikePattern<Char>::FindRun(const TRun& Run, std::basic_string_view<Char> text, std::size_t From,
                                           std::size_t Last) const {
    // Last is the last allowed starting place, itself included.
    if (From > Last) return std::basic_string_view<Char>::npos;
    if (!Run.HasAny && !FCaseInsensitive) {
        const std::size_t at = text.find(Run.Units, From);
        // npos is the largest value of its type, so this one comparison covers a run that was not
        // found as well as one found too late.
        return at <= Last ? at : std::basic_string_view<Char>::npos;
    }
    if (Run.StartCount > 0) {
        // With a single starting byte, a and b are the same.
        const Char a = Run.Starts[0], b = Run.Starts[Run.StartCount - 1];
        for (std::size_t i = From; i <= Last; ++i)
            if ((text[i] == a || text[i] == b) && RunAt(Run, text, i)) return i;
        return std::basic_string_view<Char>::npos;
    }
    for (std::size_t i = From; i <= Last; ++i)
        if (RunAt(Run, text, i)) return i;
    return std::basic_string_view<Char>::npos;
}

template <class Char>
bool TCVXLikePattern<Char>::Matches(std::basic_string_view<Char> text) const {
    return MatchesWhole(UpToZero(text));
}

template <class Char>
bool TCVXLikePattern<Char>::MatchesWhole(std::basic_string_view<Char> text) const {
    if (FNeverMatches) return false;
    const std::size_t n = text.size();
    const TRun& first = FRuns.front();
    // Without a percent sign the single run has to cover the whole text, so the lengths must be
    // equal.
    if (FPercents == 0) return n == first.Units.size() && RunAt(first, text, 0);
    // The length is compared first because RunAt reads without checking. This run is tied to the
    // start of the text.
    if (first.Units.size() > n || !RunAt(first, text, 0)) return false;
    std::size_t pos = first.Units.size();
    // For "a%b_c%" on "axxbyc" pos starts at 1, the run "b_c" is found at 3 and moves pos to 6,
    // and the empty last run accepts the rest. "a%" matches "a", but "a%%" does not, because its
    // first percent sign finds no text left.
    for (std::size_t j = 1; j <= FPercents; ++j) {
        const TRun& run = FRuns[j];
        const std::size_t len = run.Units.size();
        // A pattern rest of one "%" matches whatever is left, even nothing.
        if (j == FPercents && len == 0) return true;
        // Any other "%" needs text after it.
        if (pos >= n || len > n) return false;
        // The last run is tied to the end of the text and must not overlap what is already used:
        // "ab%bc" fails on "abc", where the run would start at 1 but pos is 2.
        if (j == FPercents) return n - len >= pos && RunAt(run, text, n - len);
        // The leftmost place of a run in between leaves the most text to the rest.
        const std::size_t at = len == 0 ? pos : FindRun(run, text, pos, n - len);
        if (at == std::basic_string_view<Char>::npos) return false;
        pos = at + len;
    }
    return pos == n;
}

// The member templates are defined in this source file, so other units link against these two
// instantiations; a further character type would need its own line.
template class TCVXLikePattern<char>;
template class TCVXLikePattern<char16_t>;

// Parses the pattern at every call. For many texts against one pattern, keep a TCVXLikePattern
// object and call its Matches.
bool MatchLikePatternA(std::string_view text, std::string_view pattern, bool escapeWanted, char escapeChar,
                       bool caseInsensitive) {
    return TCVXLikePattern<char>(pattern, escapeWanted, escapeChar, caseInsensitive).Matches(text);
}

bool MatchLikePatternW(std::u16string_view text, std::u16string_view pattern, bool escapeWanted,
                       char16_t escapeChar, bool caseInsensitive) {
    return TCVXLikePattern<char16_t>(pattern, escapeWanted, escapeChar, caseInsensitive).Matches(text);
}

// --- Names ---------------------------------------------------------------------

namespace {

// Random bytes from the system, fetched a block at a time: a query makes a
// name for every result table it creates, and a system call each time costs
// more than the rest of the name.
void UniqueNameBytes(std::uint8_t* Out, std::size_t Count) {
    static std::mutex lock;
    static std::uint8_t pool[4096];
    // Starts at the full size, so the first call fills the pool.
    static std::size_t used = sizeof pool;
    std::lock_guard<std::mutex> guard(lock);
    // Remaining bytes that are too few for the request are dropped. Count must not exceed the
    // pool's size; at 16 bytes a name, one fill serves 256 names.
    if (used + Count > sizeof pool) {
        rtl::SystemRandomBytes(pool, sizeof pool);
        // Reset only after the fill succeeded: if that raises, used stays high and the next call
        // tries again instead of handing out cleared bytes.
        used = 0;
    }
    std::memcpy(Out, pool + used, Count);
    // Bytes handed out are not kept.
    std::memset(pool + used, 0, Count);
    used += Count;
}

}  // namespace

// Appends a random UUID in braces, 38 characters, to the prefix. The bytes are written in array
// order as groups of 4, 2, 2, 2 and 6.
std::string MakeUniqueName(std::string_view prefix) {
    std::uint8_t b[16];
    UniqueNameBytes(b, sizeof b);
    // Replaces the upper half of the byte and keeps the lower: 0xAB becomes 0x4B. In the next line
    // only the top two bits are fixed, so 0x12 becomes 0x92.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    const auto hex = [&](int from, int count) { return rtl::HexEncode(b + from, count, rtl::THexCase::hcUpper); };
    return std::string(prefix) + '{' + hex(0, 4) + '-' + hex(4, 2) + '-' + hex(6, 2) + '-' + hex(8, 2) + '-' +
           hex(10, 6) + '}';
}

}  // namespace dbengine
