#pragma once
// The dataset framework's error class and its fixed message texts.
//
// Every check of the framework raises EDatabaseError with one of these texts;
// the database components derive their engine error from it, so one catch
// handles both. When the raising object has a name, the message starts with
// "Name: ", as the platform's dataset errors do.

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/rtl/SysUtils.h"

namespace data {

class EDatabaseError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// Raised by Abort (a silent exception: nothing is shown for it).
class EAbort : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

inline constexpr std::string_view SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr std::string_view SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr std::string_view SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr std::string_view SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr std::string_view SNotEditing = "Dataset not in edit or insert mode";
inline constexpr std::string_view SRecordNotFound = "Record not found";
inline constexpr std::string_view SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr std::string_view SFieldNotFound = "Field '%s' not found";
inline constexpr std::string_view SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr std::string_view SUnknownFieldType = "Field '%s' is of an unknown type";
inline constexpr std::string_view SFieldIndexError = "Field index out of range";
inline constexpr std::string_view SDataSetMissing = "Field '%s' has no dataset";
inline constexpr std::string_view SFieldRequired = "Field '%s' must have a value";
inline constexpr std::string_view SFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr std::string_view SFieldRangeError = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr std::string_view SInvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
inline constexpr std::string_view SInvalidFloatValue = "'%s' is not a valid floating point value for field '%s'";
inline constexpr std::string_view SInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr std::string_view SInvalidDateTimeValue = "'%s' is not a valid date and time for field '%s'";
inline constexpr std::string_view SIndexNotFound = "Index '%s' not found";
inline constexpr std::string_view SNoIndexForFields = "No index for fields '%s'";
inline constexpr std::string_view SParameterNotFound = "Parameter '%s' not found";
inline constexpr std::string_view SOperationAborted = "Operation aborted";

// Replaces each "%s" of fmt, in order, by the next argument (UTF-8).
std::string FormatMessage(std::string_view fmt, std::initializer_list<std::string_view> args);

// Raises EDatabaseError with message, prefixed by "ComponentName: " when
// componentName is not empty.
[[noreturn]] void DatabaseError(std::string_view message, const rtl::String& componentName = {});
[[noreturn]] void DatabaseErrorFmt(std::string_view fmt, std::initializer_list<std::string_view> args,
                                   const rtl::String& componentName = {});
// Raises EAbort: leaves the current operation without an error message.
[[noreturn]] void Abort();

}  // namespace data
