#pragma once
// TCVXVariant: the engine's one value, a nullable value of a storage type
// (TCVXBaseFieldType), with the conversions between all storage types, the
// arithmetic and comparison the expression engine, filters, constraints and
// key searches use, and its stream form (stored inside table metadata).
//
// Ownership: a value owns its data buffer (taken from MemoryManager()) unless
// the data is linked (Assign or SetData without copy); linked memory is never
// freed or resized by the value, and must outlive it. The type is sticky: a
// typed write converts into the value's type once it has one; only Clear,
// Assign, SetData, Cast, SetDataType and LoadFromStream change it. An empty
// text written to a value leaves it NULL.
//
// Every read is bounded by DataSize, so data from outside (a loaded stream,
// a record buffer handed to SetData) is never read past its end.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "dbengine/storage/CVXTypes.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

// The platform variant as values exchange it with the dataset layer: VType is
// the platform's variant type code; one payload member is meaningful.
enum : std::uint16_t {
    varEmpty = 0, varNull = 1, varSmallint = 2, varInteger = 3, varSingle = 4, varDouble = 5,
    varCurrency = 6, varDate = 7, varOleStr = 8, varBoolean = 11, varShortInt = 16, varByte = 17,
    varWord = 18, varLongWord = 19, varInt64 = 20, varString = 256, varUString = 258,
};
struct TVariantValue {
    std::uint16_t VType = varEmpty;
    std::int64_t Integer = 0;  // every integer type
    double Float = 0;          // single, double, currency, date
    bool Boolean = false;
    rtl::AnsiString Ansi;      // varString and the other 256..287 codes
    rtl::String Wide;          // varOleStr, varUString

    static TVariantValue Of(std::uint16_t type) { TVariantValue r; r.VType = type; return r; }
    static TVariantValue Null() { return Of(varNull); }
    static TVariantValue OfInteger(std::uint16_t type, std::int64_t v) { auto r = Of(type); r.Integer = v; return r; }
    static TVariantValue OfFloat(std::uint16_t type, double v) { auto r = Of(type); r.Float = v; return r; }
    static TVariantValue OfBoolean(bool v) { auto r = Of(varBoolean); r.Boolean = v; return r; }
    static TVariantValue OfAnsi(rtl::AnsiString v) { auto r = Of(varString); r.Ansi = std::move(v); return r; }
    static TVariantValue OfWide(rtl::String v) { auto r = Of(varOleStr); r.Wide = std::move(v); return r; }
};

class TCVXVariant {
public:
    // A NULL value of the type.
    explicit TCVXVariant(TCVXBaseFieldType DataType = bftUnknown);
    virtual ~TCVXVariant();
    TCVXVariant(const TCVXVariant&) = delete;  // copies go through Assign
    TCVXVariant& operator=(const TCVXVariant&) = delete;

    // Frees owned data; leaves a NULL of DataType without a buffer.
    void Clear(TCVXBaseFieldType DataType = bftUnknown);
    // Marks the value NULL; type, size and buffer stay for the next typed write.
    void SetNull(TCVXBaseFieldType DataType = bftUnknown);
    // Takes Source's type, size and NULL flag, and its data as an own copy
    // (CopyDataFlag) or linked to Source's buffer. An own copy goes into the
    // buffer this value owns already when the sizes agree.
    void Assign(const TCVXVariant& Source, bool CopyDataFlag = true);
    // Size bytes of DataType as a non-NULL value: copied, or linked to Buffer.
    void SetData(const void* Buffer, std::int32_t Size, TCVXBaseFieldType DataType, bool CopyDataFlag);
    // False for NULL and for a string of DataSize <= 1; MaxSize (-1: no limit)
    // below DataSize raises 20056; otherwise copies DataSize bytes.
    bool CopyDataToAddress(void* Buffer, std::int32_t MaxSize) const;

    // Stream form: type (1), null flag (1; 255 written for NULL), and only when
    // not NULL the size (4, signed) and the data. Write codes 10179-10182, read
    // codes 10183-10186 (type, flag, size, data). A type ordinal, or a size
    // that the type cannot have, raises the read code of that field.
    void SaveToStream(rtl::TStream& Stream) const;
    void LoadFromStream(rtl::TStream& Stream);

    TCVXBaseFieldType DataType() const { return FDataType; }
    // NULL: the type changes (a buffer is freed). Otherwise Cast; when the cast
    // fails the value becomes an empty NULL of the type. Never raises.
    void SetDataType(TCVXBaseFieldType Value);
    std::int32_t DataSize() const { return FDataSize; }
    bool IsNull() const { return FIsNull != 0 || FPData == nullptr; }
    void* pData() const { return FPData; }
    bool IsDataLinked() const { return FIsDataLinked; }

    // Typed accessors. Reading NULL through a non-string accessor raises 30016;
    // the string accessors give "". Reads and writes convert as Cast does.
    std::int8_t AsShortint() const;
    void SetAsShortint(std::int8_t Value);
    std::int16_t AsSmallint() const;
    void SetAsSmallint(std::int16_t Value);
    std::int32_t AsInteger() const;
    void SetAsInteger(std::int32_t Value);
    std::int64_t AsInt64() const;
    void SetAsInt64(std::int64_t Value);
    std::uint8_t AsByte() const;
    void SetAsByte(std::uint8_t Value);
    std::uint16_t AsWord() const;
    void SetAsWord(std::uint16_t Value);
    std::uint32_t AsCardinal() const;
    void SetAsCardinal(std::uint32_t Value);
    std::uint32_t AsLongWord() const { return AsCardinal(); }
    void SetAsLongWord(std::uint32_t Value) { SetAsCardinal(Value); }
    float AsSingle() const;
    void SetAsSingle(float Value);
    double AsDouble() const;
    void SetAsDouble(double Value);
    long double AsExtended() const;
    void SetAsExtended(long double Value);
    rtl::AnsiString AsAnsiString() const;
    void SetAsAnsiString(std::string_view Value);
    rtl::String AsWideString() const;
    void SetAsWideString(std::u16string_view Value);
    // SetAsWideString for a value written again and again (a statement's
    // parameter): a VARCHAR or wide VARCHAR that owns a buffer of the text's
    // size takes the characters there, none freed and made anew. (Only text
    // that reads the same in every code page, without zeros, goes there.)
    void SetAsWideStringInOwnBuffer(std::u16string_view Value);
    std::int32_t AsCVXDate() const;
    void SetAsCVXDate(std::int32_t Value);
    std::int32_t AsCVXTime() const;
    void SetAsCVXTime(std::int32_t Value);
    TCVXDateTime AsCVXDateTime() const;
    void SetAsCVXDateTime(const TCVXDateTime& Value);
    TDateTime AsTDate() const;
    void SetAsTDate(TDateTime Value);
    TDateTime AsTTime() const;
    void SetAsTTime(TDateTime Value);
    TDateTime AsTDateTime() const;
    void SetAsTDateTime(TDateTime Value);
    bool AsBoolean() const;
    void SetAsBoolean(bool Value);
    bool AsLogical() const { return AsBoolean(); }
    void SetAsLogical(bool Value) { SetAsBoolean(Value); }
    double AsCurrency() const;
    void SetAsCurrency(double Value);
    // NULL reads as varNull; 30114 for a type without a variant form. Writing
    // an unsupported variant type raises 30113.
    TVariantValue AsVariant() const;
    void SetAsVariant(const TVariantValue& Value);

    // Converts in place; raises 30051/30052 and leaves the value unchanged
    // when it cannot. Linked data is copied, never resized.
    void Cast(TCVXBaseFieldType NewDataType);
    // Cast of a value on its way into a field of FieldType: a whole number
    // (from an integer, a float, an amount, a text) that a narrower integer
    // type cannot hold raises 30051 instead of keeping its low bytes.
    void CastIntoField(TCVXBaseFieldType FieldType);

    bool IsNumericDataType() const { return IsNumericFieldType(FDataType); }
    bool IsStringDataType() const { return IsStringFieldType(FDataType); }
    bool IsWideStringDataType() const { return IsWideStringFieldType(FDataType); }
    bool IsBlobDataType() const { return IsBLOBFieldType(FDataType); }
    bool IsDateTimeDataType() const { return IsDateTimeFieldType(FDataType); }
    // Characters of a string value; -1 for NULL or another type.
    std::int32_t StrLen() const;
    // A wide text whose every character has a Windows-1252 byte becomes bftVarchar.
    void TryToReduceWideStringToAnsiString();

    // Arithmetic in place on this (left) value; the right one is only read.
    // Both are brought to GetCommonBaseFieldType(left, right, false) first.
    void InvertValue();
    void Add(const TCVXVariant& Value);
    void Sub(const TCVXVariant& Value);
    void Mul(const TCVXVariant& Value);
    void Division(const TCVXVariant& Value);
    // Compares this (left) with Value. PartialKey compares texts only up to
    // Value's length. Without TrueFalseNullLogic NULL is equal to NULL and
    // lower than any value.
    TCVXCompareResult Compare(const TCVXVariant& Value, bool TrueFalseNullLogic, bool CaseInsensitive,
                              bool PartialKey) const;

protected:
    TCVXBaseFieldType FDataType = bftUnknown;
    std::int32_t FDataSize = 0;
    void* FPData = nullptr;
    bool FIsDataLinked = false;
    std::uint8_t FIsNull = 255;

private:
    void FreeOwned();
    void Install(void* Buffer, std::int32_t Size);
    // Cast of a whole number into a whole-number type that holds it and is no
    // wider, done in the owned buffer; False (nothing changed) otherwise.
    bool NarrowWholeNumberInPlace(TCVXBaseFieldType NewDataType);
    void SetFixed(const void* Value, TCVXBaseFieldType AType);
    void SetText(std::string_view Ansi, std::u16string_view Wide, TCVXBaseFieldType AType);
    void GetFixed(TCVXBaseFieldType AType, void* Out) const;
    template <class T>
    T Get(TCVXBaseFieldType AType) const {
        T v;
        GetFixed(AType, &v);
        return v;
    }
    // T is the type's memory value, as wide as the type.
    template <class T>
    void Set(T v, TCVXBaseFieldType AType) {
        // A value of the same type written over the buffer it owns (an
        // expression's result, row after row) needs no width looked up.
        if (FDataType == AType && FPData && !FIsDataLinked && FDataSize == static_cast<std::int32_t>(sizeof(T))) {
            std::memcpy(FPData, &v, sizeof(T));
            FIsNull = 0;
            return;
        }
        SetFixed(&v, AType);
    }
    enum class TArithOp { Add, Sub, Mul, Div };
    void Arithmetic(const TCVXVariant& Value, TArithOp Op);
    void ArithmeticInType(const TCVXVariant& Value, TArithOp Op);
};

// Converts SourceSize bytes of SourceType into a new MemoryManager() buffer of
// DestType (the caller frees it) and returns its size in DestSize.
// SourceSize -1 stands for a trusted engine buffer of the type's own size (a
// record-buffer field, text up to its terminator); a CLOB needs its size.
// Unlisted pairs raise 30052; a failure in a listed one raises 30051.
void* ConvertData(const void* Source, std::int32_t SourceSize, TCVXBaseFieldType SourceType,
                  std::int32_t& DestSize, TCVXBaseFieldType DestType);
void* ConvertData(const void* Source, std::int32_t SourceSize, TCVXBaseFieldType SourceType,
                  TCVXBaseFieldType DestType);
// True when ConvertData has a conversion for the pair.
bool CanConvertData(TCVXBaseFieldType SourceType, TCVXBaseFieldType DestType);

// The storage type of an operation on two storage types; bftUnknown when they
// cannot meet. DateTimeWins (comparisons) lets a date or time type win over a
// string type. Not symmetric.
TCVXBaseFieldType GetCommonBaseFieldType(TCVXBaseFieldType Left, TCVXBaseFieldType Right,
                                         bool DateTimeWins);
TCVXAdvancedFieldType GetCommonAdvancedFieldType(TCVXAdvancedFieldType Left, TCVXAdvancedFieldType Right,
                                                 bool DateTimeWins);

// Compares two raw value buffers. LengthLimit >= 0 compares texts only up to
// that many characters. Locale is accepted for the callers' sake; the engine
// has one collation (rtl/Collation). LeftSize/RightSize bound the data when
// known (-1: a trusted buffer of the type's own size, as in a record buffer).
TCVXCompareResult CompareValues(const void* LeftData, const void* RightData, TCVXBaseFieldType LeftType,
                                TCVXBaseFieldType RightType, bool LeftIsNull, bool RightIsNull,
                                std::int32_t LengthLimit, bool CaseInsensitive, std::int32_t Locale = 0,
                                std::int32_t LeftSize = -1, std::int32_t RightSize = -1);
// -1 for lower and left NULL, 1 for greater and right NULL, 0 otherwise.
int CompareValuesSign(const void* LeftData, const void* RightData, TCVXBaseFieldType LeftType,
                      TCVXBaseFieldType RightType, bool LeftIsNull, bool RightIsNull, std::int32_t LengthLimit,
                      bool CaseInsensitive, std::int32_t Locale = 0, std::int32_t LeftSize = -1,
                      std::int32_t RightSize = -1);

}  // namespace dbengine
