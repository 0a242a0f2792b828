#pragma once
// Common base of the page ciphers and hashes (TProtection), the text codings
// that turn bytes into printable text and back (only the plain copy and base64
// have character tables), and the small buffer routines the ciphers share.
//
// Protection objects are shared through std::shared_ptr; an object may chain
// one other behind it, which then sees every chunk after this one. A chain
// never leads back to its own head.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

class EProtection : public rtl::Exception { using rtl::Exception::Exception; };
class EStringFormat : public rtl::Exception { using rtl::Exception::Exception; };

enum TPAction : std::uint8_t { paEncode = 0, paDecode = 1, paScramble = 2, paCalc = 3, paWipe = 4 };
// A set of TPAction, one bit per action.
using TPActions = std::uint8_t;
constexpr TPActions PActionBit(TPAction a) { return static_cast<TPActions>(1u << a); }
constexpr TPActions AllPActions = 0x1F;

// Progress of a coding over a stream: sender, current and maximal position.
// Unset in the engine.
using TProgressHook = std::function<void(const void* Sender, std::int64_t Current, std::int64_t Maximal)>;
extern TProgressHook ProtectionProgress;

// Default coding of CodedTextToBytes / BytesToCodedText: base64.
constexpr int DefaultStringFormat = 4196;

class TProtection : public std::enable_shared_from_this<TProtection> {
public:
    explicit TProtection(std::shared_ptr<TProtection> Protection = nullptr);
    virtual ~TProtection() = default;
    TProtection(const TProtection&) = delete;
    TProtection& operator=(const TProtection&) = delete;

    const std::shared_ptr<TProtection>& Protection() const { return FProtection; }
    // Raises EProtection when the chain would lead back to this object.
    void SetProtection(std::shared_ptr<TProtection> Value);
    TPActions Actions() const { return FActions; }
    void SetActions(TPActions Value) { FActions = Value; }

    // The base forwards to the chained object; descendants do their own work first.
    virtual void BeginCoding(TPAction Action);
    virtual void EndCoding(TPAction Action);
    virtual void CodeChunk(void* Buffer, std::int64_t Size, TPAction Action);

    // BeginCoding, CodeChunk, EndCoding (also on failure); returns Size.
    std::int64_t CodeBuffer(void* Buffer, std::int64_t Size, TPAction Action);
    // Codes Size bytes of Source (all of it from position 0 when Size < 0) in
    // pieces of 4096 bytes, writing each piece to Dest (Source itself when
    // Dest is null) at its own running position; paCalc only reads.
    void CodeStream(rtl::TStream& Source, rtl::TStream* Dest, std::int64_t Size, TPAction Action);
    // paDecode: Source is text of the coding Format, decoded to bytes first,
    // then coded; other actions code the bytes and return them as coded text.
    std::string CodeString(std::string_view Source, TPAction Action, int Format);
    // Not available: raises "Not implemented 13".
    void Identity();

private:
    std::shared_ptr<TProtection> FProtection;
    TPActions FActions = AllPActions;
};

// A text coding: all operations belong to the coding, which is never copied.
class TStringFormat {
public:
    virtual ~TStringFormat() = default;
    // Coded text to bytes.
    virtual std::string ToStr(std::string_view Value) const;
    // Bytes to coded text.
    virtual std::string StrTo(std::string_view Value) const;
    virtual std::string Name() const { return "copy Input to Output"; }
    virtual int Format() const { return 1; }
    // ToStr true: Value is coded text about to be decoded; else bytes to code.
    virtual bool IsValid(std::string_view Value, bool ToStr) const;
};

class TStringFormat_HEX : public TStringFormat {
public:
    std::string ToStr(std::string_view Value) const override;
    std::string StrTo(std::string_view Value) const override;
    std::string Name() const override { return "Hexadecimal"; }
    int Format() const override { return 16; }
    bool IsValid(std::string_view Value, bool ToStr) const override;
    // The coding's characters; raises for codings that have none.
    virtual std::string_view CharTable() const;
};

class TStringFormat_HEXL : public TStringFormat_HEX {
public:
    std::string Name() const override { return "Hexadecimal lowercase"; }
    int Format() const override { return 1016; }
    std::string_view CharTable() const override;
};

class TStringFormat_MIME64 : public TStringFormat_HEX {
public:
    std::string ToStr(std::string_view Value) const override;
    std::string StrTo(std::string_view Value) const override;
    std::string Name() const override { return "MIME Base 64"; }
    int Format() const override { return 4196; }
    bool IsValid(std::string_view Value, bool ToStr) const override;
    std::string_view CharTable() const override;
};

class TStringFormat_UU : public TStringFormat {
public:
    std::string ToStr(std::string_view Value) const override;
    std::string StrTo(std::string_view Value) const override;
    std::string Name() const override { return "UU Coding"; }
    int Format() const override { return 21845; }
    bool IsValid(std::string_view Value, bool ToStr) const override;
    virtual std::string_view CharTable() const;
};

class TStringFormat_XX : public TStringFormat_UU {
public:
    std::string Name() const override { return "XX Coding"; }
    int Format() const override { return 22616; }
    std::string_view CharTable() const override;
};

// The registered coding with id Format (-1: the default); nullptr when none.
const TStringFormat* StringFormat(int Format);

// Len < 0 means up to the first zero byte; a null Value, Format 0 or Len 0
// give "". An unknown Format raises EStringFormat "String Format "%d" not
// exists."; input the coding refuses raises EStringFormat.
std::string CodedTextToBytes(const char* Value, std::int64_t Len, int Format);
std::string BytesToCodedText(const char* Value, std::int64_t Len, int Format);

// Dest := I1 xor I2, Size bytes; Dest may be either input.
void XORBuffers(const void* I1, const void* I2, std::int64_t Size, void* Dest);
// The difference of the first differing bytes (as unsigned), 0 when equal.
int CompareBuffers(const void* P1, const void* P2, std::int64_t Size);
inline std::uint32_t ROL(std::uint32_t Value, unsigned Shift) {
    Shift &= 31;
    return Shift ? (Value << Shift) | (Value >> (32 - Shift)) : Value;
}
inline std::uint32_t ROR(std::uint32_t Value, unsigned Shift) {
    Shift &= 31;
    return Shift ? (Value >> Shift) | (Value << (32 - Shift)) : Value;
}
inline std::uint32_t SwapInteger(std::uint32_t Value) {
    return (Value >> 24) | ((Value >> 8) & 0xFF00u) | ((Value << 8) & 0xFF0000u) | (Value << 24);
}

}  // namespace dbengine
