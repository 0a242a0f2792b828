#pragma once
// Field objects: the typed view of one column of a dataset's current record.
//
// A field holds no value of its own: every read asks its dataset
// (TDataSet::GetFieldData) and every write hands a TVariant of the field's
// native kind to TDataSet::SetFieldData, then raises the field-change data
// event. Native kinds: text fields UTF-16 text, whole-number fields 64-bit
// integers, float fields doubles, Boolean fields Booleans, date and time
// fields TDateTime, bytes and BLOB fields bytes. Date and time values are
// passed through the platform's native date arithmetic before they are
// stored (below), so a field reads back exactly what a native store keeps.
//
// A field that cannot convert raises "Cannot access field '%s' as type %s";
// bad text raises the field's own value error; NULL reads as "", 0, False.
// TFields owns the fields of one dataset; pointers stay valid until the
// fields are destroyed (default fields: when the dataset closes; a query's
// wait for its next opening, which takes them again as made afresh when its
// definitions are the same).

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/data/DBDefs.h"
#include "platform/data/DBVariant.h"

namespace data {

class TDataSet;

// --- The native date arithmetic ------------------------------------------------
// ftDate: whole days (toward zero) + 693594, the day number of 0001-01-01 being 1.
// ftTime: milliseconds of the day, rounded half to even (a value that rounds to
//   midnight of the next day stays at 23:59:59.999).
// ftDateTime: day number × 86400000 + milliseconds of the day.
// A negative TDateTime keeps its time of day as the magnitude of its fraction
// (platform/rtl/DateUtils.h), so -1.25 is day 693593 at 06:00.
std::int32_t DateTimeToNativeDate(rtl::TDateTime v);
std::int32_t DateTimeToNativeTime(rtl::TDateTime v);
double DateTimeToNativeDateTime(rtl::TDateTime v);
rtl::TDateTime NativeDateToDateTime(std::int32_t days);
rtl::TDateTime NativeTimeToDateTime(std::int32_t msecs);
rtl::TDateTime NativeDateTimeToDateTime(double msecs);

enum TFieldKind : std::uint8_t { fkData = 0, fkCalculated, fkLookup, fkInternalCalc };

class TField {
public:
    virtual ~TField() = default;
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    TDataSet* DataSet() const { return FDataSet; }
    const rtl::String& FieldName() const { return FFieldName; }
    void SetFieldName(const rtl::String& name) { FFieldName = name; }
    rtl::String DisplayLabel;
    rtl::String DisplayName() const { return DisplayLabel.empty() ? FFieldName : DisplayLabel; }
    TFieldType DataType() const { return FDataType; }
    TFieldKind FieldKind = fkData;
    int Size() const { return FSize; }
    void SetSize(int size) { FSize = size; }
    // 1-based number of the field definition it is bound to; 0 while unbound.
    int FieldNo() const { return FFieldNo; }
    int Index() const { return FIndex; }  // position in the dataset's Fields
    bool Required = false;
    bool ReadOnly = false;
    bool Visible = true;
    bool IsBlob() const { return IsBlobType(FDataType); }
    // Called after every change of the field's value in a write state.
    std::function<void(TField&)> OnChange;

    bool IsNull() const;
    void Clear();  // sets NULL
    TVariant Value() const;
    void SetValue(const TVariant& v);
    rtl::String AsString() const { return GetAsString(); }
    void SetAsString(const rtl::String& v) { SetAsStringImpl(v); }
    std::int32_t AsInteger() const;
    void SetAsInteger(std::int32_t v) { SetAsLargeIntImpl(v); }
    std::int64_t AsLargeInt() const { return GetAsLargeInt(); }
    void SetAsLargeInt(std::int64_t v) { SetAsLargeIntImpl(v); }
    double AsFloat() const { return GetAsFloat(); }
    void SetAsFloat(double v) { SetAsFloatImpl(v); }
    bool AsBoolean() const { return GetAsBoolean(); }
    void SetAsBoolean(bool v) { SetAsBooleanImpl(v); }
    rtl::TDateTime AsDateTime() const { return GetAsDateTime(); }
    void SetAsDateTime(rtl::TDateTime v) { SetAsDateTimeImpl(v); }
    TBytes AsBytes() const { return GetAsBytes(); }
    void SetAsBytes(const TBytes& v) { SetAsBytesImpl(v); }

protected:
    TField(TFieldType dataType, int size) : FDataType(dataType), FSize(size) {}

    // The stored value; false (and v Null) when the field is NULL or there is
    // no current record.
    bool GetData(TVariant& v) const;
    // Stores v (Null clears) through the dataset.
    void SetData(const TVariant& v);
    [[noreturn]] void AccessError(const char* typeName) const;
    [[noreturn]] void ValueError(std::string_view fmt, const rtl::String& text) const;

    virtual rtl::String GetAsString() const { AccessError("String"); }
    virtual std::int64_t GetAsLargeInt() const { AccessError("LargeInt"); }
    virtual double GetAsFloat() const { AccessError("Float"); }
    virtual bool GetAsBoolean() const { AccessError("Boolean"); }
    virtual rtl::TDateTime GetAsDateTime() const { AccessError("DateTime"); }
    virtual TBytes GetAsBytes() const { AccessError("Bytes"); }
    virtual void SetAsStringImpl(const rtl::String&) { AccessError("String"); }
    virtual void SetAsLargeIntImpl(std::int64_t) { AccessError("LargeInt"); }
    virtual void SetAsFloatImpl(double) { AccessError("Float"); }
    virtual void SetAsBooleanImpl(bool) { AccessError("Boolean"); }
    virtual void SetAsDateTimeImpl(rtl::TDateTime) { AccessError("DateTime"); }
    virtual void SetAsBytesImpl(const TBytes&) { AccessError("Bytes"); }

private:
    friend class TFields;
    friend class TDataSet;
    TDataSet* FDataSet = nullptr;
    rtl::String FFieldName;
    TFieldType FDataType;
    int FSize;
    int FFieldNo = 0;
    int FIndex = -1;
};

// ftString, ftFixedChar, ftWideString, ftFixedWideChar, ftGuid.
class TStringField : public TField {
public:
    explicit TStringField(TFieldType dataType = ftString, int size = 20) : TField(dataType, size) {}

protected:
    rtl::String GetAsString() const override;
    std::int64_t GetAsLargeInt() const override;
    double GetAsFloat() const override;
    bool GetAsBoolean() const override;  // True when the text starts with T or Y
    rtl::TDateTime GetAsDateTime() const override;
    void SetAsStringImpl(const rtl::String& v) override;
    void SetAsLargeIntImpl(std::int64_t v) override;
    void SetAsFloatImpl(double v) override;
    void SetAsBooleanImpl(bool v) override;  // "T" or "F"
    void SetAsDateTimeImpl(rtl::TDateTime v) override;
};

// ftSmallint, ftInteger, ftWord, ftAutoInc, ftLargeint: a whole number kept in
// its type's range ("%s is not a valid value for field ...").
class TIntegerField : public TField {
public:
    explicit TIntegerField(TFieldType dataType = ftInteger);
    std::int64_t MinRange() const { return FMinRange; }
    std::int64_t MaxRange() const { return FMaxRange; }

protected:
    rtl::String GetAsString() const override;
    std::int64_t GetAsLargeInt() const override;
    double GetAsFloat() const override;
    void SetAsStringImpl(const rtl::String& v) override;
    void SetAsLargeIntImpl(std::int64_t v) override;
    void SetAsFloatImpl(double v) override;  // rounded half to even

private:
    std::int64_t FMinRange, FMaxRange;
};

// ftFloat, ftCurrency, ftBCD, ftExtended, ftSingle.
class TFloatField : public TField {
public:
    explicit TFloatField(TFieldType dataType = ftFloat) : TField(dataType, 0) {}

protected:
    rtl::String GetAsString() const override;
    std::int64_t GetAsLargeInt() const override;  // rounded half to even
    double GetAsFloat() const override;
    void SetAsStringImpl(const rtl::String& v) override;
    void SetAsLargeIntImpl(std::int64_t v) override;
    void SetAsFloatImpl(double v) override;
};

class TBooleanField : public TField {
public:
    TBooleanField() : TField(ftBoolean, 0) {}

protected:
    rtl::String GetAsString() const override;  // "True" / "False"
    std::int64_t GetAsLargeInt() const override;
    bool GetAsBoolean() const override;
    // Any leading part of "False" or "True", without case; "" clears.
    void SetAsStringImpl(const rtl::String& v) override;
    void SetAsLargeIntImpl(std::int64_t v) override;
    void SetAsBooleanImpl(bool v) override;
};

// ftDate, ftTime, ftDateTime, ftTimeStamp; text is ISO ("YYYY-MM-DD HH:NN:SS").
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(TFieldType dataType = ftDateTime) : TField(dataType, 0) {}

protected:
    rtl::String GetAsString() const override;
    double GetAsFloat() const override;
    rtl::TDateTime GetAsDateTime() const override;
    void SetAsStringImpl(const rtl::String& v) override;
    void SetAsFloatImpl(double v) override;
    void SetAsDateTimeImpl(rtl::TDateTime v) override;  // through the native form
};

// ftBytes, ftVarBytes and the BLOB types; memo text is Windows-1252, wide-memo
// text UTF-16LE.
class TBinaryField : public TField {
public:
    explicit TBinaryField(TFieldType dataType, int size = 0) : TField(dataType, size) {}

protected:
    rtl::String GetAsString() const override;
    TBytes GetAsBytes() const override;
    void SetAsStringImpl(const rtl::String& v) override;
    void SetAsBytesImpl(const TBytes& v) override;
};

// The platform's class names for the single types.
class TWideStringField : public TStringField {
public:
    TWideStringField() : TStringField(ftWideString, 20) {}
};
class TGuidField : public TStringField {
public:
    TGuidField() : TStringField(ftGuid, 38) {}
};
class TSmallintField : public TIntegerField {
public:
    TSmallintField() : TIntegerField(ftSmallint) {}
};
class TWordField : public TIntegerField {
public:
    TWordField() : TIntegerField(ftWord) {}
};
class TAutoIncField : public TIntegerField {
public:
    TAutoIncField() : TIntegerField(ftAutoInc) {}
};
class TLargeintField : public TIntegerField {
public:
    TLargeintField() : TIntegerField(ftLargeint) {}
};
class TCurrencyField : public TFloatField {
public:
    TCurrencyField() : TFloatField(ftCurrency) {}
};
class TBCDField : public TFloatField {
public:
    TBCDField() : TFloatField(ftBCD) {}
};
class TDateField : public TDateTimeField {
public:
    TDateField() : TDateTimeField(ftDate) {}
};
class TTimeField : public TDateTimeField {
public:
    TTimeField() : TDateTimeField(ftTime) {}
};
class TSQLTimeStampField : public TDateTimeField {
public:
    TSQLTimeStampField() : TDateTimeField(ftTimeStamp) {}
};
class TBytesField : public TBinaryField {
public:
    TBytesField() : TBinaryField(ftBytes, 16) {}
};
class TVarBytesField : public TBinaryField {
public:
    TVarBytesField() : TBinaryField(ftVarBytes, 16) {}
};

// The BLOB fields; their values move whole through GetFieldData/SetFieldData,
// and CreateBlobStream of the dataset gives stream access.
class TBlobField : public TBinaryField {
public:
    explicit TBlobField(TFieldType dataType = ftBlob) : TBinaryField(dataType, 0) {}
};
class TMemoField : public TBlobField {
public:
    explicit TMemoField(TFieldType dataType = ftMemo) : TBlobField(dataType) {}
};
class TWideMemoField : public TBlobField {
public:
    TWideMemoField() : TBlobField(ftWideMemo) {}
};
class TGraphicField : public TBlobField {
public:
    TGraphicField() : TBlobField(ftGraphic) {}
};

// The field class the platform creates for a definition of this type; raises
// "Field '%s' is of an unknown type" for a type with none.
std::unique_ptr<TField> CreateFieldForType(TFieldType dataType, int size, const rtl::String& name);
// The size of the field CreateFieldForType makes for that type and size.
int CreatedFieldSize(TFieldType dataType, int size);

class TFields {
public:
    explicit TFields(TDataSet* dataSet) : FDataSet(dataSet) {}
    TFields(const TFields&) = delete;
    TFields& operator=(const TFields&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises "Field index out of range".
    TField& operator[](int i) const;
    // Raises "Duplicate field name '%s'".
    TField& Add(std::unique_ptr<TField> field);
    TField* FindField(std::u16string_view name) const;
    // Raises "Field '%s' not found", prefixed by the dataset's name.
    TField& FieldByName(std::u16string_view name) const;
    TField* FieldByNumber(int fieldNo) const;
    void Clear();
    // Moves every field out into Into (emptied first), in order.
    void TakeAll(std::vector<std::unique_ptr<TField>>& Into);
    // An empty list takes Fields, in order, as its own (fields TakeAll took
    // from a list of this dataset, so their names are distinct); Fields is
    // emptied.
    void Adopt(std::vector<std::unique_ptr<TField>>& Fields);

private:
    TDataSet* FDataSet;
    std::vector<std::unique_ptr<TField>> FItems;
};

}  // namespace data
