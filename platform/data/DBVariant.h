#pragma once
// TVariant: the one value type fields, parameters and the record protocol
// exchange. It holds Null or one of six kinds; a descendant dataset converts
// it to and from its own storage form in GetFieldData/SetFieldData.
//
// The kinds are the fields' native kinds: text is UTF-16, whole numbers are
// 64-bit, dates are TDateTime, bytes are raw. The As… readers convert between
// kinds locale-free ("." as the decimal separator, ISO dates) and raise
// rtl::EConvertError for a value that has no such form; Null reads as the
// empty text, 0, False and date 0.

#include <cstdint>
#include <variant>
#include <vector>

#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"

namespace data {

using TBytes = std::vector<std::uint8_t>;

enum TVarType : std::uint8_t { varNull = 0, varBoolean, varInteger, varFloat, varDateTime, varString, varBytes };

class TVariant {
public:
    TVariant() = default;  // Null
    TVariant(bool v) : FValue(v) {}
    TVariant(int v) : FValue(static_cast<std::int64_t>(v)) {}
    TVariant(long v) : FValue(static_cast<std::int64_t>(v)) {}
    TVariant(long long v) : FValue(static_cast<std::int64_t>(v)) {}
    TVariant(unsigned v) : FValue(static_cast<std::int64_t>(v)) {}
    TVariant(double v) : FValue(v) {}
    TVariant(rtl::String v) : FValue(std::move(v)) {}
    TVariant(const char16_t* v) : FValue(rtl::String(v)) {}
    TVariant(TBytes v) : FValue(std::move(v)) {}
    static TVariant FromDateTime(rtl::TDateTime v);

    TVarType VarType() const;
    bool IsNull() const { return FValue.index() == 0; }

    bool AsBoolean() const;
    std::int64_t AsInt64() const;
    double AsFloat() const;
    rtl::TDateTime AsDateTime() const;
    rtl::String AsString() const;
    TBytes AsBytes() const;

    // Same kind and same value (Null equals Null).
    bool operator==(const TVariant& other) const { return FValue == other.FValue; }

private:
    struct TDate {
        rtl::TDateTime Value;
        bool operator==(const TDate&) const = default;
    };
    std::variant<std::monostate, bool, std::int64_t, double, TDate, rtl::String, TBytes> FValue;
};

// Text forms shared by the variant and the fields.
rtl::String FloatToStr(double v);           // up to 15 significant digits, "." separator
bool TryStrToFloat(std::u16string_view s, double& v);  // surrounding blanks allowed
rtl::String DateToStr(rtl::TDateTime v);      // YYYY-MM-DD
rtl::String TimeToStr(rtl::TDateTime v);      // HH:NN:SS
rtl::String DateTimeToStr(rtl::TDateTime v);  // YYYY-MM-DD HH:NN:SS
// Accepts "YYYY-MM-DD", "HH:NN[:SS[.ZZZ]]" or both separated by a blank or "T".
bool TryStrToDateTime(std::u16string_view s, rtl::TDateTime& v);

}  // namespace data
