/*
 * Converts between the typed accessors of a field and the TVariant its dataset stores, and creates
 * and owns the field objects. A write goes from the public setter to the class's Impl method,
 * which checks and converts the value, then to SetData, which hands it to the dataset and notifies
 * listeners. Reads go the other way, through GetData or Value, and convert last. A field has to be
 * bound to a dataset, by TFields::Add or Adopt, before its value can be read or written.
 */
#include "platform/data/DBFields.h"

#include <cmath>
#include <limits>

#include "platform/data/DB.h"
#include "platform/data/DBConsts.h"
#include "platform/rtl/Collation.h"

namespace data {

// --- Native date arithmetic -------------------------------------------------------

namespace {

constexpr std::int64_t kMSecsPerDay = rtl::MSecsPerDay;

// Whole days toward zero and the milliseconds of the day (halves to even).
void SplitNative(rtl::TDateTime v, std::int64_t& day, std::int64_t& ms) {
    // Must come before the cast below: converting a NaN or an infinity to an integer is undefined.
    if (!std::isfinite(v)) throw rtl::EConvertError("Invalid date/time value");
    const double whole = std::trunc(v);
    day = static_cast<std::int64_t>(whole);
    // The magnitude is taken because a negative value keeps its time of day that way: -1.25 gives
    // day -1 and 21600000 ms. A fraction just below 1 can round up to a full 86400000, which the
    // callers that use ms have to handle.
    ms = static_cast<std::int64_t>(std::nearbyint(std::fabs(v - whole) * kMSecsPerDay));
}

}  // namespace

std::int32_t DateTimeToNativeDate(rtl::TDateTime v) {
    std::int64_t day, ms;
    SplitNative(v, day, ms);
    // The milliseconds are dropped, so a time that rounds up to midnight does not move the date
    // on.
    return static_cast<std::int32_t>(day + rtl::DateDelta);
}

std::int32_t DateTimeToNativeTime(rtl::TDateTime v) {
    std::int64_t day, ms;
    SplitNative(v, day, ms);
    // A full day of 86400000 is held at 86399999, as a time alone has no next day to carry into.
    return static_cast<std::int32_t>(std::min(ms, kMSecsPerDay - 1));
}

double DateTimeToNativeDateTime(rtl::TDateTime v) {
    std::int64_t day, ms;
    SplitNative(v, day, ms);
    if (ms == kMSecsPerDay) {  // rounding reached the next midnight
        ms = 0;
        // The carry goes away from zero, the way the fraction grows: a value just short of -2
        // splits into day -1 and a full day of milliseconds, and becomes day -2 at midnight.
        day += v < 0 ? -1 : 1;
    }
    return static_cast<double>((day + rtl::DateDelta) * kMSecsPerDay + ms);
}

rtl::TDateTime NativeDateToDateTime(std::int32_t days) { return static_cast<double>(days) - rtl::DateDelta; }

rtl::TDateTime NativeTimeToDateTime(std::int32_t msecs) { return static_cast<double>(msecs) / kMSecsPerDay; }

rtl::TDateTime NativeDateTimeToDateTime(double msecs) {
    const auto total = static_cast<std::int64_t>(std::nearbyint(msecs));
    std::int64_t day = total / kMSecsPerDay, ms = total % kMSecsPerDay;
    // The remainder takes the sign of the total, so a negative total borrows a day: -1 becomes day
    // -1 with 86399999 ms.
    if (ms < 0) {
        ms += kMSecsPerDay;
        --day;
    }
    // Day and fraction are passed separately because simple addition fails for negative days: day
    // -1 at 06:00 is -1.25, while -1 + 0.25 would be -0.75.
    return rtl::ComposeDateTime(static_cast<double>(day - rtl::DateDelta),
                                static_cast<double>(ms) / kMSecsPerDay);
}

// --- TField -----------------------------------------------------------------------------

bool TField::GetData(TVariant& v) const {
    if (!FDataSet) DatabaseErrorFmt(SDataSetMissing, {rtl::U8(DisplayName())});
    // Reset first, so that a closed dataset leaves v Null and not holding the caller's earlier
    // value.
    v = TVariant();
    if (!FDataSet->Active()) return false;
    // Drops whatever the dataset may have put in v before it reported no value.
    if (!FDataSet->GetFieldData(*this, v)) v = TVariant();
    return !v.IsNull();
}

// The common end of the setters and of Clear. The value is stored before anyone is told, so an
// exception from the dataset means neither the event nor OnChange runs.
void TField::SetData(const TVariant& v) {
    if (!FDataSet) DatabaseErrorFmt(SDataSetMissing, {rtl::U8(DisplayName())});
    FDataSet->SetFieldData(*this, v);
    const TDataSetState s = FDataSet->State();
    // In these three states the dataset-wide event is held back, but OnChange below still runs.
    if (s != dsCalcFields && s != dsFilter && s != dsNewValue) FDataSet->DataEvent(deFieldChange, this);
    if (OnChange) OnChange(*this);
}

bool TField::IsNull() const {
    if (!FDataSet) DatabaseErrorFmt(SDataSetMissing, {rtl::U8(DisplayName())});
    // A field of a closed dataset counts as NULL; the dataset is not asked.
    return !FDataSet->Active() || FDataSet->FieldIsNull(*this);
}

void TField::Clear() { SetData(TVariant()); }

TVariant TField::Value() const {
    TVariant v;
    // The result can be ignored, because v is Null whenever GetData returns false.
    GetData(v);
    return v;
}

// Goes through the typed setters, so the field's own checks apply: the integer 40000 raises a
// range error on an ftSmallint field, and a kind the class has no setter for raises the access
// error.
void TField::SetValue(const TVariant& v) {
    switch (v.VarType()) {
        case varNull: Clear(); break;
        case varBoolean: SetAsBoolean(v.AsBoolean()); break;
        case varInteger: SetAsLargeInt(v.AsInt64()); break;
        case varFloat: SetAsFloat(v.AsFloat()); break;
        case varDateTime: SetAsDateTime(v.AsDateTime()); break;
        case varString: SetAsString(v.AsString()); break;
        case varBytes: SetAsBytes(v.AsBytes()); break;
    }
}

std::int32_t TField::AsInteger() const {
    const std::int64_t v = GetAsLargeInt();
    // The 64-bit read is checked before narrowing: 2147483648 in an ftLargeint field raises the
    // access error and is not wrapped.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        AccessError("Integer");
    return static_cast<std::int32_t>(v);
}

void TField::AccessError(const char* typeName) const {
    DatabaseErrorFmt(SFieldAccessError, {rtl::U8(DisplayName()), typeName});
}

// The offending text fills the first placeholder and the field's name the second, the reverse of
// AccessError, where the field's name comes first.
void TField::ValueError(std::string_view fmt, const rtl::String& text) const {
    DatabaseErrorFmt(fmt, {rtl::U8(text), rtl::U8(DisplayName())});
}

// --- TStringField ----------------------------------------------------------------------------

rtl::String TStringField::GetAsString() const { return Value().AsString(); }

std::int64_t TStringField::GetAsLargeInt() const {
    const rtl::String s = GetAsString();
    long long v = 0;
    // Empty text, which is also what NULL reads as, skips the parser and gives 0. The error quotes
    // the text untrimmed.
    if (!s.empty() && !rtl::TryStrToInt(rtl::Trim(s), v)) ValueError(SInvalidIntegerValue, s);
    return v;
}

double TStringField::GetAsFloat() const {
    const rtl::String s = GetAsString();
    double v = 0;
    if (!s.empty() && !TryStrToFloat(s, v)) ValueError(SInvalidFloatValue, s);
    return v;
}

bool TStringField::GetAsBoolean() const {
    const rtl::String s = GetAsString();
    // The first character alone decides: "yes" and "Total" are True, "1" and " T" are False, and
    // no text raises an error.
    return !s.empty() && (s[0] == u'T' || s[0] == u't' || s[0] == u'Y' || s[0] == u'y');
}

rtl::TDateTime TStringField::GetAsDateTime() const {
    const rtl::String s = GetAsString();
    rtl::TDateTime v = 0;
    if (!s.empty() && !TryStrToDateTime(s, v)) ValueError(SInvalidDateTimeValue, s);
    return v;
}

// Whatever type is written, the dataset receives text; the typed getters above parse that text
// again on each read.
void TStringField::SetAsStringImpl(const rtl::String& v) { SetData(TVariant(v)); }
void TStringField::SetAsLargeIntImpl(std::int64_t v) { SetData(TVariant(rtl::IntToStr(v))); }
void TStringField::SetAsFloatImpl(double v) { SetData(TVariant(FloatToStr(v))); }
void TStringField::SetAsBooleanImpl(bool v) { SetData(TVariant(rtl::String(v ? u"T" : u"F"))); }
void TStringField::SetAsDateTimeImpl(rtl::TDateTime v) { SetData(TVariant(DateTimeToStr(v))); }

// --- TIntegerField -----------------------------------------------------------------------------

TIntegerField::TIntegerField(TFieldType dataType) : TField(dataType, 0) {
    // Fixes the limits that the integer and float setters enforce. ftInteger and ftAutoInc take
    // the 32-bit default.
    switch (dataType) {
        case ftSmallint: FMinRange = -32768; FMaxRange = 32767; break;
        case ftWord: FMinRange = 0; FMaxRange = 65535; break;
        case ftLargeint:
            FMinRange = std::numeric_limits<std::int64_t>::min();
            FMaxRange = std::numeric_limits<std::int64_t>::max();
            break;
        default:
            FMinRange = std::numeric_limits<std::int32_t>::min();
            FMaxRange = std::numeric_limits<std::int32_t>::max();
            break;
    }
}

rtl::String TIntegerField::GetAsString() const {
    TVariant v;
    // NULL has to be told apart here: going through AsLargeInt would show it as "0" and not as
    // empty text.
    return GetData(v) ? rtl::IntToStr(v.AsInt64()) : rtl::String();
}

std::int64_t TIntegerField::GetAsLargeInt() const { return Value().AsInt64(); }
double TIntegerField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }

void TIntegerField::SetAsStringImpl(const rtl::String& v) {
    if (v.empty()) return Clear();
    long long n;
    if (!rtl::TryStrToInt(rtl::Trim(v), n)) ValueError(SInvalidIntegerValue, v);
    // The parsed number still has to pass the range check, so "70000" is valid text but fails on
    // an ftWord field.
    SetAsLargeIntImpl(n);
}

void TIntegerField::SetAsLargeIntImpl(std::int64_t v) {
    if (v < FMinRange || v > FMaxRange)
        DatabaseErrorFmt(SFieldRangeError, {rtl::U8(rtl::IntToStr(v)), rtl::U8(DisplayName()),
                                            rtl::U8(rtl::IntToStr(FMinRange)), rtl::U8(rtl::IntToStr(FMaxRange))});
    SetData(TVariant(static_cast<long long>(v)));
}

void TIntegerField::SetAsFloatImpl(double v) {
    // Rounding comes before the range check: 2.5 is stored as 2 and 3.5 as 4, while 32767.5 rounds
    // to 32768 and is refused by an ftSmallint field.
    const double r = std::nearbyint(v);
    // Written as a negated "in range" so that NaN, which fails both comparisons, ends in the error
    // too.
    if (!(r >= static_cast<double>(FMinRange) && r <= static_cast<double>(FMaxRange)))
        DatabaseErrorFmt(SFieldRangeError, {rtl::U8(FloatToStr(v)), rtl::U8(DisplayName()),
                                            rtl::U8(rtl::IntToStr(FMinRange)), rtl::U8(rtl::IntToStr(FMaxRange))});
    SetAsLargeIntImpl(static_cast<std::int64_t>(r));
}

// --- TFloatField ------------------------------------------------------------------------------

rtl::String TFloatField::GetAsString() const {
    TVariant v;
    return GetData(v) ? FloatToStr(v.AsFloat()) : rtl::String();
}

std::int64_t TFloatField::GetAsLargeInt() const { return Value().AsInt64(); }
double TFloatField::GetAsFloat() const { return Value().AsFloat(); }

void TFloatField::SetAsStringImpl(const rtl::String& v) {
    if (v.empty()) return Clear();
    double d;
    if (!TryStrToFloat(v, d)) ValueError(SInvalidFloatValue, v);
    SetAsFloatImpl(d);
}

// A double holds whole numbers exactly up to 2^53; beyond that the nearest double is stored, so
// 9007199254740993 becomes 9007199254740992.
void TFloatField::SetAsLargeIntImpl(std::int64_t v) { SetAsFloatImpl(static_cast<double>(v)); }

void TFloatField::SetAsFloatImpl(double v) {
    // Text and whole numbers also arrive through this method, so this one test keeps NaN and
    // infinities from being stored by the setters.
    if (!std::isfinite(v)) ValueError(SInvalidFloatValue, FloatToStr(v));
    SetData(TVariant(v));
}

// --- TBooleanField ----------------------------------------------------------------------------

rtl::String TBooleanField::GetAsString() const {
    TVariant v;
    return GetData(v) ? rtl::String(v.AsBoolean() ? u"True" : u"False") : rtl::String();
}

std::int64_t TBooleanField::GetAsLargeInt() const { return GetAsBoolean() ? 1 : 0; }
bool TBooleanField::GetAsBoolean() const { return Value().AsBoolean(); }

void TBooleanField::SetAsStringImpl(const rtl::String& v) {
    // Has to precede the prefix tests: empty text is a prefix of both words and would be stored as
    // False.
    if (v.empty()) return Clear();
    auto isPrefixOf = [&](std::u16string_view word) {
        // "t" and "TR" match "True"; "Truest" is longer than the word and fails, as do "0" and
        // "1". The two words start with different letters, so no non-empty text fits both.
        return v.size() <= word.size() && rtl::CompareTextW(v, word.substr(0, v.size()), true) == 0;
    };
    if (isPrefixOf(u"False")) return SetAsBooleanImpl(false);
    if (isPrefixOf(u"True")) return SetAsBooleanImpl(true);
    ValueError(SInvalidBoolValue, v);
}

void TBooleanField::SetAsLargeIntImpl(std::int64_t v) { SetAsBooleanImpl(v != 0); }
void TBooleanField::SetAsBooleanImpl(bool v) { SetData(TVariant(v)); }

// --- TDateTimeField ---------------------------------------------------------------------------

rtl::String TDateTimeField::GetAsString() const {
    TVariant v;
    if (!GetData(v)) return {};
    // ftTimeStamp shares the date-and-time form with ftDateTime.
    switch (DataType()) {
        case ftDate: return DateToStr(v.AsDateTime());
        case ftTime: return TimeToStr(v.AsDateTime());
        default: return DateTimeToStr(v.AsDateTime());
    }
}

double TDateTimeField::GetAsFloat() const { return GetAsDateTime(); }
rtl::TDateTime TDateTimeField::GetAsDateTime() const { return Value().AsDateTime(); }

void TDateTimeField::SetAsStringImpl(const rtl::String& v) {
    if (v.empty()) return Clear();
    rtl::TDateTime d;
    if (!TryStrToDateTime(v, d)) ValueError(SInvalidDateTimeValue, v);
    SetAsDateTimeImpl(d);
}

void TDateTimeField::SetAsFloatImpl(double v) { SetAsDateTimeImpl(v); }

// Converts to the native form and back, so the stored value has already lost what the type cannot
// keep. For 2.75 an ftDate field stores 2 and an ftTime field 0.75; the other types keep both
// parts, rounded to the millisecond.
void TDateTimeField::SetAsDateTimeImpl(rtl::TDateTime v) {
    rtl::TDateTime stored;
    switch (DataType()) {
        case ftDate: stored = NativeDateToDateTime(DateTimeToNativeDate(v)); break;
        case ftTime: stored = NativeTimeToDateTime(DateTimeToNativeTime(v)); break;
        default: stored = NativeDateTimeToDateTime(DateTimeToNativeDateTime(v)); break;
    }
    SetData(TVariant::FromDateTime(stored));
}

// --- TBinaryField -----------------------------------------------------------------------------

rtl::String TBinaryField::GetAsString() const {
    const TBytes b = GetAsBytes();
    if (DataType() == ftWideMemo) {
        // Two bytes make one character; an odd byte at the end is ignored.
        rtl::String s(b.size() / 2, u'\0');
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
        return s;
    }
    return rtl::AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

TBytes TBinaryField::GetAsBytes() const { return Value().AsBytes(); }

void TBinaryField::SetAsStringImpl(const rtl::String& v) {
    // The reverse of GetAsString: each character is written low byte first, so U+20AC becomes AC
    // 20. Empty text is not turned into Clear here; it is passed on as a byte value of length
    // zero.
    if (DataType() == ftWideMemo) {
        TBytes b;
        b.reserve(v.size() * 2);
        for (char16_t c : v) {
            b.push_back(static_cast<std::uint8_t>(c & 0xFF));
            b.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        return SetAsBytesImpl(b);
    }
    const rtl::AnsiString a = rtl::UnicodeToAnsi(v);
    SetAsBytesImpl(TBytes(a.begin(), a.end()));
}

void TBinaryField::SetAsBytesImpl(const TBytes& v) { SetData(TVariant(v)); }

// --- Field classes and TFields ------------------------------------------------------------------

std::unique_ptr<TField> CreateFieldForType(TFieldType dataType, int size, const rtl::String& name) {
    std::unique_ptr<TField> f;
    // The sized classes take their size from CreatedFieldSize, so a type added here needs its size
    // rule there as well.
    switch (dataType) {
        case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar: case ftGuid:
            f = std::make_unique<TStringField>(dataType, CreatedFieldSize(dataType, size));
            break;
        case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
            f = std::make_unique<TIntegerField>(dataType);
            break;
        case ftFloat: case ftCurrency: case ftBCD: case ftExtended: case ftSingle: case ftFMTBcd:
            f = std::make_unique<TFloatField>(dataType);
            break;
        case ftBoolean: f = std::make_unique<TBooleanField>(); break;
        case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
            f = std::make_unique<TDateTimeField>(dataType);
            break;
        case ftBytes: case ftVarBytes: f = std::make_unique<TBinaryField>(dataType, CreatedFieldSize(dataType, size)); break;
        case ftMemo: case ftFmtMemo: case ftOraClob: f = std::make_unique<TMemoField>(dataType); break;
        case ftWideMemo: f = std::make_unique<TWideMemoField>(); break;
        case ftGraphic: f = std::make_unique<TGraphicField>(); break;
        case ftBlob: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary: case ftOraBlob:
            f = std::make_unique<TBlobField>(dataType);
            break;
        // Types without a class, such as ftCursor and ftADT, must raise here, since f is still
        // null and is dereferenced below.
        default: DatabaseErrorFmt(SUnknownFieldType, {rtl::U8(name)});
    }
    f->SetFieldName(name);
    // The field is not yet tied to a dataset; TFields::Add does that.
    return f;
}

// Sizes are kept for text and byte types and dropped for the rest: an ftInteger asked for with 4
// gets 0. An ftGuid with no positive size gets 38.
int CreatedFieldSize(TFieldType dataType, int size) {
    switch (dataType) {
        case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar: case ftBytes: case ftVarBytes:
            return size;
        case ftGuid: return size > 0 ? size : 38;
        default: return 0;
    }
}

TField& TFields::operator[](int i) const {
    if (i < 0 || i >= Count()) DatabaseError(SFieldIndexError, FDataSet ? FDataSet->Name() : rtl::String());
    return *FItems[static_cast<std::size_t>(i)];
}

TField& TFields::Add(std::unique_ptr<TField> field) {
    // The list owns nothing yet at this point: on a duplicate name the new field is destroyed as
    // the exception leaves, and the list is unchanged. The pointer must not be null.
    if (FindField(field->FieldName()))
        DatabaseErrorFmt(SDuplicateFieldName, {rtl::U8(field->FieldName())},
                         FDataSet ? FDataSet->Name() : rtl::String());
    // Binding has to happen before the move, which empties field; Count() is still the old count
    // here and so equals the new zero-based position.
    field->FDataSet = FDataSet;
    field->FIndex = Count();
    FItems.push_back(std::move(field));
    return *FItems.back();
}

// A linear search in list order, without regard to case; the caller gets a pointer to a field the
// list still owns.
TField* TFields::FindField(std::u16string_view name) const {
    for (const auto& f : FItems)
        if (SameFieldName(f->FieldName(), name)) return f.get();
    return nullptr;
}

TField& TFields::FieldByName(std::u16string_view name) const {
    TField* f = FindField(name);
    if (!f) DatabaseErrorFmt(SFieldNotFound, {rtl::U8(name)}, FDataSet ? FDataSet->Name() : rtl::String());
    return *f;
}

// Looks for the number of the bound definition, not the position in this list. Unbound fields have
// number 0, so asking for 0 finds the first of them.
TField* TFields::FieldByNumber(int fieldNo) const {
    for (const auto& f : FItems)
        if (f->FieldNo() == fieldNo) return f.get();
    return nullptr;
}

// Destroys the fields, so pointers and references handed out earlier become invalid.
void TFields::Clear() { FItems.clear(); }

// (The two lists trade their room: a dataset opened and closed again and
// again allocates none.)
void TFields::TakeAll(std::vector<std::unique_ptr<TField>>& Into) {
    // Fields still in Into are destroyed here. Those moved out keep their old dataset pointer and
    // index until Adopt sets them again.
    Into.clear();
    Into.swap(FItems);
}

void TFields::Adopt(std::vector<std::unique_ptr<TField>>& Fields) {
    // Fields still in this list are destroyed before the new ones move in.
    FItems.clear();
    FItems.swap(Fields);
    // Dataset and position are set afresh for each field; the definition number is left as it was.
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        FItems[i]->FDataSet = FDataSet;
        FItems[i]->FIndex = static_cast<int>(i);
    }
}

}  // namespace data
