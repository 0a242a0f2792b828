#pragma once
// Parameters of a statement: named values with a field type, found by name
// without regard to case. Assigning a typed value sets the type when it is
// still ftUnknown and marks the parameter bound; Clear makes it NULL and keeps
// the type. TParams owns its parameters; pointers stay valid until Clear.

#include <memory>
#include <vector>

#include "platform/data/DBDefs.h"
#include "platform/data/DBVariant.h"

namespace data {

enum TParamType : std::uint8_t { ptUnknown = 0, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
public:
    rtl::String Name;
    TFieldType DataType = ftUnknown;
    TParamType ParamType = ptUnknown;
    bool Bound = false;

    bool IsNull() const { return FValue.IsNull(); }
    void Clear() { FValue = TVariant(); }
    const TVariant& Value() const { return FValue; }
    // The type follows the value's kind while it is still ftUnknown.
    void SetValue(const TVariant& v);
    rtl::String AsString() const { return FValue.AsString(); }
    void SetAsString(const rtl::String& v) { Assign(ftString, TVariant(v)); }
    std::int32_t AsInteger() const { return static_cast<std::int32_t>(FValue.AsInt64()); }
    void SetAsInteger(std::int32_t v) { Assign(ftInteger, TVariant(v)); }
    std::int64_t AsLargeInt() const { return FValue.AsInt64(); }
    void SetAsLargeInt(std::int64_t v) { Assign(ftLargeint, TVariant(static_cast<long long>(v))); }
    double AsFloat() const { return FValue.AsFloat(); }
    void SetAsFloat(double v) { Assign(ftFloat, TVariant(v)); }
    bool AsBoolean() const { return FValue.AsBoolean(); }
    void SetAsBoolean(bool v) { Assign(ftBoolean, TVariant(v)); }
    rtl::TDateTime AsDateTime() const { return FValue.AsDateTime(); }
    void SetAsDateTime(rtl::TDateTime v) { Assign(ftDateTime, TVariant::FromDateTime(v)); }

private:
    void Assign(TFieldType type, TVariant v);
    TVariant FValue;
};

class TParams {
public:
    TParams() = default;
    TParams(const TParams&) = delete;
    TParams& operator=(const TParams&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    TParam& operator[](int i) const { return *FItems.at(static_cast<std::size_t>(i)); }
    TParam& CreateParam(TFieldType dataType, const rtl::String& name, TParamType paramType);
    TParam* FindParam(std::u16string_view name) const;
    // Raises "Parameter '%s' not found".
    TParam& ParamByName(std::u16string_view name) const;
    void Clear() { FItems.clear(); }
    // Copies every parameter (name, type, value) of source.
    void Assign(const TParams& source);
    // Takes over the value, type and bound mark of every parameter of source
    // whose name is found here; others are left as they are.
    void AssignValues(const TParams& source);

private:
    std::vector<std::unique_ptr<TParam>> FItems;
};

}  // namespace data
