/*
 * Converts text between UTF-16, UTF-8 and Windows-1252, trims and compares it, parses integers,
 * and wraps the system's random source and memory wiping. The UTF converters never fail: malformed
 * input becomes U+FFFD, which lets a caller detect it by converting back and comparing. Case
 * mapping changes only ASCII letters. StrToInt and StrToIntDef both rest on TryStrToInt and differ
 * only in how they answer a rejected text.
 */
#include "platform/rtl/SysUtils.h"

#include <strings.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace rtl {

// The text is held as UTF-8 and MessageW converts it back, so an unpaired surrogate in the message
// returns as U+FFFD.
Exception::Exception(const String& message) : FMessage(Utf16ToUtf8(message)) {}

String Exception::MessageW() const { return Utf8ToUtf16(FMessage); }

// ---------------------------------------------------------------------------
// UTF-8 / UTF-16

String Utf8ToUtf16(std::string_view in) {
    String out;
    out.reserve(in.size());
    std::size_t i = 0;
    const std::size_t n = in.size();
    // Checks the bounds as well as the 10xxxxxx pattern, so a sequence cut off by the end of the
    // input is malformed and not read past.
    auto cont = [&](std::size_t k) { return k < n && (static_cast<Byte>(in[k]) & 0xC0) == 0x80; };
    while (i < n) {
        const Byte c = static_cast<Byte>(in[i]);
        // These defaults stand for a malformed byte: one U+FFFD, then on by a single byte. The
        // bytes ED A0 80, an encoded surrogate, thus give three replacement characters.
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
            cp = ((c & 0x1F) << 6) | (static_cast<Byte>(in[i + 1]) & 0x3F);
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
            char32_t v = ((c & 0x0F) << 12) | ((static_cast<Byte>(in[i + 1]) & 0x3F) << 6) |
                         (static_cast<Byte>(in[i + 2]) & 0x3F);
            // Values below 0x800 would be overlong forms and D800 to DFFF are surrogates; both
            // keep the malformed defaults.
            if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) { cp = v; len = 3; }
        } else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            char32_t v = ((c & 0x07) << 18) | ((static_cast<Byte>(in[i + 1]) & 0x3F) << 12) |
                         ((static_cast<Byte>(in[i + 2]) & 0x3F) << 6) | (static_cast<Byte>(in[i + 3]) & 0x3F);
            if (v >= 0x10000 && v <= 0x10FFFF) { cp = v; len = 4; }
        }
        if (cp >= 0x10000) {
            // For U+1F600 the remainder is 0xF600. Its upper bits, 0x3D, give D83D and its low ten
            // bits, 0x200, give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            // The pair has been read as one code point, so its second unit must be skipped. A
            // surrogate without a partner falls to the next branch.
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // Six bits go into each continuation byte: U+20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Windows-1252

namespace {
// 0x80..0x9F; the undefined positions carry the C1 control of the same value.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

char16_t AnsiCharOf(Byte b) { return (b >= 0x80 && b <= 0x9F) ? kHigh[b - 0x80] : char16_t(b); }

// Returns -1 when the code page has no such character. Units from 0x80 to 0x9F go through the
// table too: 0x0081 is listed and maps to itself, while 0x0080 is not and gives -1.
int AnsiByteOf(char16_t ch) {
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return ch;
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == ch) return 0x80 + i;
    return -1;
}

String AnsiToUnicode(std::string_view ansi) {
    String out(ansi.size(), u'\0');
    for (std::size_t i = 0; i < ansi.size(); ++i) out[i] = AnsiCharOf(static_cast<Byte>(ansi[i]));
    return out;
}

AnsiString UnicodeToAnsi(std::u16string_view text) {
    AnsiString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i];
        // A surrogate pair is one character and becomes one '?'.
        if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        // For a pair, ch is still the high surrogate, which has no byte, so the result is the
        // single '?'.
        const int b = AnsiByteOf(ch);
        out.push_back(b < 0 ? '?' : static_cast<char>(b));
    }
    return out;
}

bool IsAnsiRepresentable(std::u16string_view text) {
    for (char16_t ch : text)
        if (AnsiByteOf(ch) < 0) return false;
    return true;
}

// ---------------------------------------------------------------------------
// String helpers

template <class V>
static V TrimImpl(V s, bool left, bool right) {
    std::size_t b = 0, e = s.size();
    // Control characters count as blanks along with the space. The unsigned cast matters where
    // char is signed: bytes from 0x80 up would be negative, pass the test and be cut off UTF-8
    // text.
    if (left)
        while (b < e && static_cast<std::make_unsigned_t<typename V::value_type>>(s[b]) <= 0x20) ++b;
    if (right)
        while (e > b && static_cast<std::make_unsigned_t<typename V::value_type>>(s[e - 1]) <= 0x20) --e;
    return s.substr(b, e - b);
}

String Trim(std::u16string_view s) { return String(TrimImpl(s, true, true)); }
String TrimLeft(std::u16string_view s) { return String(TrimImpl(s, true, false)); }
String TrimRight(std::u16string_view s) { return String(TrimImpl(s, false, true)); }
std::string Trim(std::string_view s) { return std::string(TrimImpl(s, true, true)); }

template <class S, class V>
static S MapAscii(V s, bool upper) {
    S out(s);
    for (auto& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<typename S::value_type>(c - 32);
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<typename S::value_type>(c + 32);
    }
    return out;
}

String AsciiUpperCase(std::u16string_view s) { return MapAscii<String>(s, true); }
String AsciiLowerCase(std::u16string_view s) { return MapAscii<String>(s, false); }
std::string AsciiUpperCase(std::string_view s) { return MapAscii<std::string>(s, true); }
std::string AsciiLowerCase(std::string_view s) { return MapAscii<std::string>(s, false); }
bool SameTextAscii(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpperChar(a[i]) != AsciiUpperChar(b[i])) return false;
    return true;
}

String IntToStr(long long v) { return Utf8ToUtf16(std::to_string(v)); }

bool TryStrToInt(std::u16string_view s, long long& value) {
    std::size_t i = 0;
    bool neg = false;
    // The sign comes before the base prefix, so "-$10" is -16. A sign or prefix with no digits
    // after it is rejected below.
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
    int base = 10;
    if (i < s.size() && s[i] == u'$') { base = 16; ++i; }
    else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) { base = 16; i += 2; }
    if (i >= s.size()) return false;
    unsigned long long acc = 0;
    // The negative range reaches one further than the positive, so the magnitude is gathered
    // unsigned against its own limit.
    const unsigned long long limit = neg ? 9223372036854775808ULL : 9223372036854775807ULL;
    for (; i < s.size(); ++i) {
        int d;
        const char16_t c = s[i];
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
        else return false;
        // Tests before multiplying, so acc cannot wrap. With acc at 922337203685477580, a last
        // digit of 7 fits a positive number, but 8 fits only a negative one.
        if (acc > (limit - d) / base) return false;
        acc = acc * base + d;
    }
    // The output is written only on success. Negating while still unsigned avoids signed overflow
    // for the smallest value, whose magnitude has no positive long long.
    value = neg ? static_cast<long long>(0 - acc) : static_cast<long long>(acc);
    return true;
}

long long StrToInt(std::u16string_view s) {
    long long v;
    if (!TryStrToInt(s, v)) throw EConvertError("'" + Utf16ToUtf8(s) + "' is not a valid integer value");
    return v;
}

long long StrToIntDef(std::u16string_view s, long long def) {
    long long v;
    return TryStrToInt(s, v) ? v : def;
}

void SystemRandomBytes(void* Buffer, std::size_t Count) {
    auto* p = static_cast<std::uint8_t*>(Buffer);
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked, so the loop continues behind those already
    // received. A signal just repeats the call, and any other error throws with the buffer
    // possibly part filled.
    while (got < Count) {
        const ssize_t n = ::getrandom(p + got, Count - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Exception(std::string("No entropy available from the operating system: ") + std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
}

void SecureZero(void* p, std::size_t n) {
    // explicit_bzero is a plain memset the compiler may not drop as a dead store.
    if (n) ::explicit_bzero(p, n);
}

}  // namespace rtl
