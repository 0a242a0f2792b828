#pragma once
// The database engine's one exception class and the checked text formatter
// behind it.
//
// Every failure the engine detects itself is raised as ECVXException with a
// literal code (NativeError) naming the raise site. The message is built once
// in the constructor and never changes. A formatted message whose arguments do
// not fit the text never hides the failure being reported: the exception still
// carries the caller's code, and the text says " Arguments are invalid!".

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace dbengine {

// One argument of a formatted engine message. Integers of every width go to
// "%d"/"%u"/"%x" (64-bit values are written whole); floating point to
// "%f"/"%e"/"%g"/"%n"/"%m"; text to "%s". Narrow text is UTF-8 (convert
// single-byte engine names with rtl::AnsiToUnicode first); UTF-16 text is
// converted to UTF-8.
class TCVXFormatArg {
public:
    enum class TKind { Integer, Float, Text };

    template <class T>
        requires std::is_integral_v<T>
    TCVXFormatArg(T value) : FKind(TKind::Integer), FInteger(static_cast<std::int64_t>(value)) {}
    TCVXFormatArg(double value) : FKind(TKind::Float), FFloat(value) {}
    TCVXFormatArg(const char* text) : FKind(TKind::Text), FText(text ? text : "") {}
    TCVXFormatArg(std::string_view text) : FKind(TKind::Text), FText(text) {}
    TCVXFormatArg(const std::string& text) : FKind(TKind::Text), FText(text) {}
    TCVXFormatArg(const char16_t* text)
        : FKind(TKind::Text), FText(rtl::Utf16ToUtf8(text ? std::u16string_view(text) : u"")) {}
    TCVXFormatArg(std::u16string_view text) : FKind(TKind::Text), FText(rtl::Utf16ToUtf8(text)) {}
    TCVXFormatArg(const std::u16string& text) : FKind(TKind::Text), FText(rtl::Utf16ToUtf8(text)) {}

    TKind Kind() const { return FKind; }
    std::int64_t Integer() const { return FInteger; }
    double Float() const { return FFloat; }
    const std::string& Text() const { return FText; }

private:
    TKind FKind;
    std::int64_t FInteger = 0;
    double FFloat = 0;
    std::string FText;
};

// Formats text with the run-time library's placeholder rules:
//   "%" ["index:"] ["-"] [width] ["." precision] type,  "%%" is a percent sign,
//   width and precision may be "*" (taken from the next integer argument).
// Types d u x (integers; precision = minimum digits), s (precision = maximum
// characters), f e g n m (floating point). Returns false, leaving Result
// unspecified, when a placeholder is malformed, an argument is missing or has
// a kind the placeholder does not take. Never throws for bad input.
bool TryFormatEngineText(std::string_view Format, std::span<const TCVXFormatArg> Args,
                         std::string& Result);

class ECVXException : public rtl::Exception {
public:
    // Plain form: ErrorMsg + " - Native error: " + the code as "%.5d".
    // ErrorMsg is not formatted; percent signs stay as they are.
    ECVXException(std::int32_t NativeErrorCode, std::string_view ErrorMsg);
    // Formatted form: ErrorMsg formatted with Args (or ErrorMsg + " Arguments
    // are invalid!" when they do not fit) + " - Native error: " + the code as "%5d".
    ECVXException(std::int32_t NativeErrorCode, std::string_view ErrorMsg,
                  std::initializer_list<TCVXFormatArg> Args);
    // The same with an argument list built at run time.
    ECVXException(std::int32_t NativeErrorCode, std::string_view ErrorMsg,
                  const std::vector<TCVXFormatArg>& Args);

    std::int32_t NativeError() const noexcept { return FNativeError; }

    // The message texts the two constructors build, for callers that need the
    // text without raising.
    static std::string PlainMessage(std::int32_t NativeErrorCode, std::string_view ErrorMsg);
    static std::string FormattedMessage(std::int32_t NativeErrorCode, std::string_view ErrorMsg,
                                        std::span<const TCVXFormatArg> Args);

private:
    std::int32_t FNativeError;
};

}  // namespace dbengine
