#pragma once
// Small routines on raw values of the storage types: the byte size of a value
// or record-buffer field, copying a value into a new engine buffer, case
// mapping of UTF-16 text, the 10-byte extended float, and the engine's fixed
// text forms of numbers, dates and times.
//
// Text forms: the engine runs without a locale. Dates print and parse as
// "yyyy-mm-dd", times as "hh:nn:ss" (24 hours), date-times as the two joined by
// a blank (the time left out at midnight), numbers with "." as the decimal
// separator. These are the forms a value's text conversion produces, so a
// value converted to text and back is unchanged (to the second).

#include <cstdint>
#include <string>
#include <string_view>

#include "dbengine/storage/CVXTypes.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

// The platform's arithmetic failures, raised where a computation leaves its
// type (a checked addition, negating the smallest integer, dividing by zero).
class EIntOverflow : public rtl::Exception {
public:
    EIntOverflow() : rtl::Exception(std::string("Integer overflow")) {}
};
class EMathError : public rtl::Exception {
    using rtl::Exception::Exception;
};

// The range of values a field of the base type can hold, for an integer type;
// False for other types.
bool GetIntegerTypeRange(TCVXBaseFieldType BaseType, std::int64_t& MinValue, std::int64_t& MaxValue);

// Bytes of a value or record-buffer field of the type; Size is the declared
// length of a text or byte type. bftUnknown/bftBFile raise 30050; a size whose
// addition overflows 32 bits raises EIntOverflow.
std::int32_t GetDataSize(TCVXBaseFieldType DataType, std::int32_t Size);

// Bytes of the value that lies in a record-buffer field of FieldSize bytes: a
// text is sized by its characters up to its terminator (with it), not by the
// declared length; every other type takes the whole field. A text without a
// terminator inside the field is bounded by the field.
std::int32_t StoredValueSize(TCVXBaseFieldType DataType, const void* Field, std::int32_t FieldSize);

// New buffers from MemoryManager() holding a value of the type. On a failure
// before the buffer exists (unknown type, failed allocation) Buffer is nullptr
// and BufferSize is left alone; a failure after it raises 30054.
// Text: the characters up to the first zero and one terminator.
void ValueToBuffer(TCVXBaseFieldType DataType, std::string_view Ansi, void*& Buffer,
                   std::int32_t& BufferSize);
void ValueToBuffer(TCVXBaseFieldType DataType, std::u16string_view Wide, void*& Buffer,
                   std::int32_t& BufferSize);
// Fixed-size types: GetDataSize(DataType, 0) bytes from Value.
void ValueToBuffer(TCVXBaseFieldType DataType, const void* Value, void*& Buffer,
                   std::int32_t& BufferSize);

// The engine's case mapping (rtl/Collation): one unit to one unit.
rtl::String UpperCaseWide(std::u16string_view Text);
rtl::String LowerCaseWide(std::u16string_view Text);

// The 10-byte x87 extended format (little-endian: 64-bit significand with an
// explicit integer bit, then sign and 15-bit exponent).
long double ExtendedToLongDouble(const void* Bytes10);
void LongDoubleToExtended(long double Value, void* Bytes10);

// --- Text forms (raise rtl::EConvertError on text they do not accept) --------
std::string CVXFloatToStr(long double Value);      // 15 significant digits, "1E20" exponents
long double CVXStrToFloat(std::u16string_view Text);  // blanks around, sign, digits, ".", "E"
std::string CVXCurrToStr(double Value);            // rounded to 4 decimals, no trailing zeros
// The amount rounded to 4 decimals; outside +-922337203685477.5807 raises.
double CVXFloatToCurr(long double Value);
double CVXStrToCurr(std::u16string_view Text);
std::string CVXDateToStr(TDateTime Value);      // "yyyy-mm-dd"
std::string CVXTimeToStr(TDateTime Value);      // "hh:nn:ss"
std::string CVXDateTimeToStr(TDateTime Value);  // date, and " hh:nn:ss" unless midnight
// "y-m-d" ("-", "/" or "." between 1-4, 1-2, 1-2 digits); "h:n[:s[.zzz]]";
// a date-time is a date, optionally followed by blanks and a time.
TDateTime CVXStrToDate(std::u16string_view Text);
TDateTime CVXStrToTime(std::u16string_view Text);
TDateTime CVXStrToDateTime(std::u16string_view Text);

}  // namespace dbengine
