/*
 * Runs data through a chain of protection objects and converts between raw bytes and printable
 * text. A coding is the sequence BeginCoding, CodeChunk, EndCoding, and the base versions just
 * pass each call to the next object in the chain. CodeBuffer, CodeStream and CodeString wrap that
 * sequence for memory, streams and text; CodeString also goes through the text codings. Those are
 * found by number in a table that is built once and shared by all callers.
 */
#include "dbengine/storage/CVXDecUtil.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "dbengine/storage/CVXExcept.h"

namespace dbengine {

// Starts empty. Calling an empty std::function throws std::bad_function_call, so CodeStream tests
// the hook before using it.
TProgressHook ProtectionProgress;

// ---------------------------------------------------------------------------
// TProtection

TProtection::TProtection(std::shared_ptr<TProtection> Protection) : FProtection(std::move(Protection)) {}

// Walks the chain that starts at Value and refuses it if this object is in it, leaving the old
// chain in place. With A in front of B, B.SetProtection(A) meets B on the second step and raises;
// otherwise the forwarding calls would recurse without end. A null Value detaches the chain.
void TProtection::SetProtection(std::shared_ptr<TProtection> Value) {
    for (TProtection* p = Value.get(); p; p = p->FProtection.get())
        if (p == this) throw EProtection("Circular Protection detected, Protection Object is invalid.");
    FProtection = std::move(Value);
}

void TProtection::BeginCoding(TPAction Action) {
    if (FProtection) FProtection->BeginCoding(Action);
}

void TProtection::EndCoding(TPAction Action) {
    if (FProtection) FProtection->EndCoding(Action);
}

// The forwarding stops at the object with nothing behind it, so an unchained base object leaves
// the buffer as it was.
void TProtection::CodeChunk(void* Buffer, std::int64_t Size, TPAction Action) {
    if (FProtection) FProtection->CodeChunk(Buffer, Size, Action);
}

std::int64_t TProtection::CodeBuffer(void* Buffer, std::int64_t Size, TPAction Action) {
    // Stays outside the try: if BeginCoding raises, EndCoding is not called.
    BeginCoding(Action);
    try {
        CodeChunk(Buffer, Size, Action);
    } catch (...) {
        EndCoding(Action);
        throw;
    }
    EndCoding(Action);
    return Size;
}

void TProtection::CodeStream(rtl::TStream& Source, rtl::TStream* Dest, std::int64_t Size, TPAction Action) {
    rtl::TStream& target = Dest ? *Dest : Source;
    if (Size < 0) {
        Source.SetPosition(0);
        Size = Source.Size();
    }
    // Both positions are tracked here because Source and target can be the same stream, where each
    // read or write moves the one shared position. They are taken after the rewind above, so
    // coding a whole stream in place also writes from 0.
    std::int64_t readAt = Source.Position();
    std::int64_t writeAt = target.Position();
    const std::int64_t total = Size;
    std::vector<unsigned char> buffer(4096);
    BeginCoding(Action);
    try {
        while (Size > 0) {
            // A Size of 10000 gives pieces of 4096, 4096 and 1808 bytes, and progress reports of
            // 4096, 8192 and 10000.
            const std::int64_t n = std::min<std::int64_t>(Size, 4096);
            Source.SetPosition(readAt);
            Source.ReadBuffer(buffer.data(), n);
            readAt += n;
            CodeChunk(buffer.data(), n, Action);
            if (Action != paCalc) {
                target.SetPosition(writeAt);
                target.WriteBuffer(buffer.data(), n);
                writeAt += n;
            }
            Size -= n;
            // Inside the try, so an exception thrown by the hook also ends the coding before it
            // leaves.
            if (ProtectionProgress) ProtectionProgress(this, total - Size, total);
        }
    } catch (...) {
        EndCoding(Action);
        throw;
    }
    EndCoding(Action);
}

// The two directions mirror each other: decoding turns text into bytes and then codes them, the
// other actions code first and make text last. An empty Source returns before any BeginCoding.
// Format 0 gives an empty result either way, since the conversions return nothing for it.
std::string TProtection::CodeString(std::string_view Source, TPAction Action, int Format) {
    if (Source.empty()) return {};
    if (Action == paDecode) {
        std::string bytes = CodedTextToBytes(Source.data(), static_cast<std::int64_t>(Source.size()), Format);
        CodeBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()), Action);
        return bytes;
    }
    std::string bytes(Source);
    CodeBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()), Action);
    return BytesToCodedText(bytes.data(), static_cast<std::int64_t>(bytes.size()), Format);
}

void TProtection::Identity() { throw rtl::Exception("Not implemented 13"); }

// ---------------------------------------------------------------------------
// Codings

std::string TStringFormat::ToStr(std::string_view Value) const { return std::string(Value); }
std::string TStringFormat::StrTo(std::string_view Value) const { return std::string(Value); }
bool TStringFormat::IsValid(std::string_view, bool) const { return true; }

std::string_view TStringFormat_HEX::CharTable() const { throw rtl::Exception("Not Implemented 2"); }
std::string_view TStringFormat_HEXL::CharTable() const { throw rtl::Exception("Not implemented 3"); }
std::string_view TStringFormat_UU::CharTable() const { throw rtl::Exception("Not implemented 5"); }
std::string_view TStringFormat_XX::CharTable() const { throw rtl::Exception("Not implemented 6"); }

// Codings without a character table cannot code anything; every operation
// that would need it reports so.
std::string TStringFormat_HEX::ToStr(std::string_view) const { return std::string(CharTable()); }
// CharTable is virtual, so HEXL, which inherits this method, raises its own message ("Not
// implemented 3") instead of the one of HEX.
std::string TStringFormat_HEX::StrTo(std::string_view) const { return std::string(CharTable()); }
bool TStringFormat_HEX::IsValid(std::string_view, bool) const { return !CharTable().empty(); }
std::string TStringFormat_UU::ToStr(std::string_view) const { return std::string(CharTable()); }
std::string TStringFormat_UU::StrTo(std::string_view) const { return std::string(CharTable()); }
bool TStringFormat_UU::IsValid(std::string_view, bool) const { return !CharTable().empty(); }

std::string_view TStringFormat_MIME64::CharTable() const {
    // The position of a character is its 6-bit value. "=" must stay last, at index 64, because
    // ToStr recognises padding by that number.
    return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
}

// Accepts any input: ToStr skips characters outside the table, and every byte can be encoded.
bool TStringFormat_MIME64::IsValid(std::string_view, bool) const { return true; }

std::string TStringFormat_MIME64::StrTo(std::string_view Value) const {
    const std::string_view table = CharTable();
    std::string out;
    out.reserve((Value.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= Value.size(); i += 3) {
        // Three bytes become 24 bits, cut into four 6-bit indexes. "Man" is 0x4D616E, which gives
        // 19, 22, 5, 46 and so "TWFu". The casts to uint8_t keep bytes above 127 from being
        // sign-extended into the other bits.
        const std::uint32_t v = (std::uint32_t(std::uint8_t(Value[i])) << 16) |
                                (std::uint32_t(std::uint8_t(Value[i + 1])) << 8) | std::uint8_t(Value[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    const std::size_t rest = Value.size() - i;
    if (rest > 0) {
        // One or two bytes are left, and the missing ones count as zero bits. "M" alone gives 19
        // and 16, then two pads: "TQ==".
        std::uint32_t v = std::uint32_t(std::uint8_t(Value[i])) << 16;
        if (rest == 2) v |= std::uint32_t(std::uint8_t(Value[i + 1])) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += rest == 2 ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string TStringFormat_MIME64::ToStr(std::string_view Value) const {
    const std::string_view table = CharTable();
    std::string text(Value);
    while (text.size() % 4 != 0) text += '=';
    std::vector<int> codes;  // 0-63, or 64 for "="
    codes.reserve(text.size());
    for (char c : text) {
        // Line breaks and other foreign characters are dropped here, while "=" is found at index
        // 64 and kept as padding.
        const std::size_t k = table.find(c);
        if (k != std::string_view::npos) codes.push_back(static_cast<int>(k));
    }
    while (codes.size() % 4 != 0) codes.push_back(64);  // skipped characters broke the groups
    std::string out;
    out.reserve(codes.size() / 4 * 3);
    for (std::size_t g = 0; g < codes.size(); g += 4) {
        int pads = 0;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int c = codes[g + static_cast<std::size_t>(k)];
            if (c == 64) ++pads;
            v = (v << 6) | static_cast<std::uint32_t>(c == 64 ? 0 : c);
        }
        // Each pad takes one byte off the three: "TQ==" has two, so only "M" comes out. A group of
        // four pads would give -1, hence the lower bound; "TWFu" followed by a line break produces
        // such a group and still decodes to "Man".
        const int n = std::max(0, 3 - pads);
        for (int k = 0; k < n; ++k) out += static_cast<char>((v >> (16 - 8 * k)) & 0xFF);
    }
    return out;
}

namespace {

// The table is built on the first call, and the static local makes that initialisation
// thread-safe. It owns the codings for the rest of the program, so the plain pointers StringFormat
// returns stay usable.
const std::map<int, std::unique_ptr<TStringFormat>>& Formats() {
    static const std::map<int, std::unique_ptr<TStringFormat>> formats = [] {
        std::map<int, std::unique_ptr<TStringFormat>> m;
        std::unique_ptr<TStringFormat> all[] = {
            std::make_unique<TStringFormat>(),        std::make_unique<TStringFormat_HEX>(),
            std::make_unique<TStringFormat_HEXL>(),   std::make_unique<TStringFormat_MIME64>(),
            std::make_unique<TStringFormat_UU>(),     std::make_unique<TStringFormat_XX>(),
        };
        for (auto& f : all) {
            const int id = f->Format();
            // -1 cannot be a key because StringFormat replaces it with the default before looking
            // up.
            if (id != -1) m[id] = std::move(f);
        }
        return m;
    }();
    return formats;
}

// Value must not be null, since a negative Len makes string_view search for the terminating zero.
// Both callers test for null first.
std::string_view Input(const char* Value, std::int64_t Len) {
    if (Len < 0) return std::string_view(Value);
    return std::string_view(Value, static_cast<std::size_t>(Len));
}

}  // namespace

const TStringFormat* StringFormat(int Format) {
    if (Format == -1) Format = DefaultStringFormat;
    const auto& m = Formats();
    auto it = m.find(Format);
    return it == m.end() ? nullptr : it->second.get();
}

namespace {
// The format, or EStringFormat when no format has that number.
const TStringFormat* RequireStringFormat(int Format) {
    const TStringFormat* f = StringFormat(Format);
    if (!f) {
        std::string text;
        // Format 7 gives: String Format "7" not exists.
        TryFormatEngineText("String Format \"%d\" not exists.", std::vector<TCVXFormatArg>{Format}, text);
        throw EStringFormat(text);
    }
    return f;
}
}  // namespace

std::string CodedTextToBytes(const char* Value, std::int64_t Len, int Format) {
    // Format 0 returns here, before the lookup, so it does not raise as an unregistered number
    // would.
    if (!Value || Len == 0 || Format == 0) return {};
    const TStringFormat* f = RequireStringFormat(Format);
    const std::string_view in = Input(Value, Len);
    // Needed besides the Len test above: a negative Len can still turn out to be an empty string.
    if (in.empty()) return {};
    if (!f->IsValid(in, true)) throw EStringFormat("Input is not an valid " + f->Name() + " Format.");
    return f->ToStr(in);
}

std::string BytesToCodedText(const char* Value, std::int64_t Len, int Format) {
    if (!Value || Len == 0 || Format == 0) return {};
    const TStringFormat* f = RequireStringFormat(Format);
    const std::string_view in = Input(Value, Len);
    if (in.empty()) return {};
    // For the codings without a character table IsValid itself raises, so their "Not implemented"
    // message appears instead of this one.
    if (!f->IsValid(in, false)) throw EStringFormat("Input can not be convert to " + f->Name() + " Format.");
    return f->StrTo(in);
}

// ---------------------------------------------------------------------------
// Buffer routines

void XORBuffers(const void* I1, const void* I2, std::int64_t Size, void* Dest) {
    const auto* a = static_cast<const unsigned char*>(I1);
    const auto* b = static_cast<const unsigned char*>(I2);
    auto* d = static_cast<unsigned char*>(Dest);
    // Each byte is read before its place is written, which is what lets Dest be one of the inputs.
    for (std::int64_t i = 0; i < Size; ++i) d[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

int CompareBuffers(const void* P1, const void* P2, std::int64_t Size) {
    // Compared as unsigned bytes: 0x80 against 0x7F gives 1, where signed chars would give a
    // negative result.
    const auto* a = static_cast<const unsigned char*>(P1);
    const auto* b = static_cast<const unsigned char*>(P2);
    for (std::int64_t i = 0; i < Size; ++i)
        if (a[i] != b[i]) return int(a[i]) - int(b[i]);
    return 0;
}

}  // namespace dbengine
