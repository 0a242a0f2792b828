#pragma once
// Run-time basics shared by every layer: the string types, the exception base,
// text conversions between UTF-16, UTF-8 and the "ANSI" code page (Windows-1252),
// and the small string helpers the system relies on.
//
// "String" is UTF-16 text; "AnsiString" holds Windows-1252 bytes. Conversions
// live here once; nothing else in the program converts by hand.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rtl {

using String = std::u16string;
using AnsiString = std::string;
using Byte = std::uint8_t;

// Base of every exception the program raises; carries a user-readable message.
class Exception : public std::exception {
public:
    explicit Exception(std::string messageUtf8) : FMessage(std::move(messageUtf8)) {}
    explicit Exception(const String& message);
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }
    String MessageW() const;

private:
    std::string FMessage;  // UTF-8
};

// Raised by streams and file handles on a short ReadBuffer/WriteBuffer, a
// failed open or a failed system call; OsError is the errno of the call that
// failed (0 when no system call did).
class EStreamError : public Exception {
public:
    using Exception::Exception;
    EStreamError(std::string messageUtf8, int osError) : Exception(std::move(messageUtf8)), FOsError(osError) {}
    int OsError() const noexcept { return FOsError; }

private:
    int FOsError = 0;
};
class EReadError : public EStreamError { using EStreamError::EStreamError; };
class EWriteError : public EStreamError { using EStreamError::EStreamError; };
class EFOpenError : public EStreamError { using EStreamError::EStreamError; };
class EFCreateError : public EStreamError { using EStreamError::EStreamError; };

// Where a short transfer stopped: the position it started at, the size of the
// source or target then, the bytes asked for and the bytes that moved.
struct TShortTransfer {
    std::int64_t Position = 0;
    std::int64_t Size = 0;
    std::int64_t Count = 0;
    std::int64_t Done = 0;
};
// A transfer that moved fewer bytes than it needed: EShortReadError (a
// ReadBuffer, the binary reader) and EShortWriteError (a WriteBuffer, the
// binary writer).
template <class Base>
class EShortTransferOf : public Base {
public:
    EShortTransferOf(std::string messageUtf8, const TShortTransfer& transfer)
        : Base(std::move(messageUtf8)), FTransfer(transfer) {}
    const TShortTransfer& Transfer() const noexcept { return FTransfer; }

private:
    TShortTransfer FTransfer;
};
using EShortReadError = EShortTransferOf<EReadError>;
using EShortWriteError = EShortTransferOf<EWriteError>;

class EConvertError : public Exception { using Exception::Exception; };

// --- Encodings -----------------------------------------------------------
// UTF-8 <-> UTF-16. Invalid UTF-8 sequences and lone surrogates become U+FFFD.
String Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Windows-1252 <-> UTF-16. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value and
// back, as Windows does. A character with no Windows-1252 byte becomes '?'.
String AnsiToUnicode(std::string_view ansi);
AnsiString UnicodeToAnsi(std::u16string_view text);
// True when every UTF-16 unit of text has a Windows-1252 byte (no '?' substitution).
bool IsAnsiRepresentable(std::u16string_view text);
// One character of the code page: the byte for ch, or -1 when there is none.
int AnsiByteOf(char16_t ch);
char16_t AnsiCharOf(Byte b);

// Shorthands for literals and for Qt-free code that logs or tests.
inline String W(std::string_view utf8) { return Utf8ToUtf16(utf8); }
inline std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

// --- String helpers (Delphi semantics) --------------------------------------
// Trim strips every character <= U+0020 at both ends; TrimLeft/TrimRight one end.
String Trim(std::u16string_view s);
String TrimLeft(std::u16string_view s);
String TrimRight(std::u16string_view s);
std::string Trim(std::string_view s);

// Case mapping of ASCII letters only (locale-free); for identifiers and keys.
String AsciiUpperCase(std::u16string_view s);
String AsciiLowerCase(std::u16string_view s);
std::string AsciiUpperCase(std::string_view s);
std::string AsciiLowerCase(std::string_view s);
// c with a-z upper-cased; every other character as it is.
constexpr char16_t AsciiUpperChar(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
bool SameTextAscii(std::u16string_view a, std::u16string_view b);

String IntToStr(long long v);
// StrToInt: optional sign and decimal digits (or "$"/"0x" hex); surrounding blanks
// are an error as in the original run-time. Raises EConvertError.
long long StrToInt(std::u16string_view s);
long long StrToIntDef(std::u16string_view s, long long def);
bool TryStrToInt(std::u16string_view s, long long& value);

// Fills Buffer with bytes from the operating system's entropy source
// (getrandom), waiting until it is seeded; raises Exception when it cannot.
void SystemRandomBytes(void* Buffer, std::size_t Count);

// Overwrite a buffer holding a secret; the compiler may not drop these writes.
void SecureZero(void* p, std::size_t n);
template <class S> void WipeString(S& s) {
    if (!s.empty()) SecureZero(s.data(), s.size() * sizeof(typename S::value_type));
    s.clear();
}

}  // namespace rtl
