#include "crypto/NoteCipher.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/Codec.h"
#include "crypto/CryptographicLibrary.h"
#include "crypto/base64.h"

namespace crypto {

bool CompressNotes = false;

namespace {

// The smallest file EncryptNoteStream can write with compression on: the
// nonce plus the zlib stream of empty content.
constexpr std::int64_t kNonceSize = 8;
constexpr std::int64_t kMinZlibStream = 8;

// Reads the rest of a stream (from its position) into memory.
std::vector<rtl::Byte> RemainingBytes(rtl::TStream& Source) {
    std::vector<rtl::Byte> Data;
    const std::int64_t Left = Source.Size() - Source.Position();
    if (Left > 0) {
        Data.resize(static_cast<std::size_t>(Left));
        Data.resize(static_cast<std::size_t>(Source.Read(Data.data(), Left)));
    }
    return Data;
}

void Wipe(std::vector<rtl::Byte>& Data) {
    if (!Data.empty()) rtl::SecureZero(Data.data(), Data.size());
    Data.clear();
}

bool CryptNoteStream(rtl::TMemoryStream& Plain, rtl::TMemoryStream& Cipher, bool Encrypt, const rtl::String& Password) {
    try {
        // The codec is declared after the library so that it goes first.
        TCryptographicLibrary Lib;
        TCodec Codec;
        Codec.SetCryptoLibrary(&Lib);
        Codec.SetStreamCipherId(u"native.StreamToBlock");
        Codec.SetBlockCipherId(u"native.AES-256");
        Codec.SetChainModeId(u"native.CBC");
        Codec.Reset();
        Codec.SetPassword(Password);
        bool Result = true;
        if (Encrypt) {
            if (CompressNotes) CompressInPlace(Plain);
            Plain.SetPosition(0);
            Cipher.Clear();
            Codec.EncryptStream(Plain, Cipher);
            Cipher.SetPosition(0);
        } else {
            Cipher.SetPosition(0);
            Plain.Clear();
            if (CompressNotes) {
                rtl::TMemoryStream Decrypted;
                Codec.DecryptStream(Decrypted, Cipher);
                Decrypted.SetPosition(0);
                try {
                    DecompressToStream(Decrypted, Plain);
                } catch (const EZLibError&) {
                    Result = false;
                }
            } else {
                Codec.DecryptStream(Plain, Cipher);
            }
            Plain.SetPosition(0);
        }
        Codec.Burn();
        return Result;
    } catch (...) {
        return false;
    }
}

}  // namespace

EZLibError::EZLibError(int Code) : rtl::Exception("ZLib Error (" + std::to_string(Code) + ")"), FCode(Code) {}

void CompressToStream(rtl::TStream& Source, rtl::TMemoryStream& Target) {
    Source.SetPosition(0);
    std::vector<rtl::Byte> In = RemainingBytes(Source);
    uLongf OutLen = compressBound(static_cast<uLong>(In.size()));
    std::vector<rtl::Byte> Out(OutLen);
    const int Rc = compress2(Out.data(), &OutLen, In.data(), static_cast<uLong>(In.size()), 9);
    Wipe(In);
    if (Rc != Z_OK) {
        Wipe(Out);
        throw EZLibError(Rc);
    }
    Target.WriteBuffer(Out.data(), static_cast<std::int64_t>(OutLen));
    Wipe(Out);
}

void DecompressToStream(rtl::TStream& Source, rtl::TMemoryStream& Target) {
    // A memory stream is read in place; any other is copied first.
    std::vector<rtl::Byte> Copy;
    const rtl::Byte* InData = nullptr;
    std::size_t InSize = 0;
    auto* Mem = dynamic_cast<rtl::TMemoryStream*>(&Source);
    if (Mem && Mem != &Target) {
        const std::int64_t Pos = std::clamp<std::int64_t>(Mem->Position(), 0, Mem->Size());
        InData = Mem->Memory() + Pos;
        InSize = static_cast<std::size_t>(Mem->Size() - Pos);
        Mem->Seek(0, rtl::TSeekOrigin::soEnd);
    } else {
        Copy = RemainingBytes(Source);
        InData = Copy.data();
        InSize = Copy.size();
    }
    if (InSize > 0) {
        z_stream Z{};
        int Rc = inflateInit(&Z);
        if (Rc != Z_OK) throw EZLibError(Rc);
        Z.next_in = const_cast<Bytef*>(InData);
        Z.avail_in = static_cast<uInt>(InSize);
        // Inflate straight into the target, doubling its room as needed, so
        // the content is not copied piece by piece.
        const std::int64_t Start = Target.Position();
        std::int64_t Room = std::max<std::int64_t>(static_cast<std::int64_t>(InSize) * 4, 4096);
        std::int64_t Produced = 0;
        do {
            if (Produced == Room) Room *= 2;
            Target.SetSize(Start + Room);
            Z.next_out = Target.Memory() + Start + Produced;
            const std::int64_t Avail = std::min<std::int64_t>(Room - Produced, 1 << 30);
            Z.avail_out = static_cast<uInt>(Avail);
            Rc = inflate(&Z, Z_NO_FLUSH);
            Produced += Avail - Z.avail_out;
            // Input used up with room to spare but no end: the stream was cut short.
            if (Rc == Z_OK && Z.avail_in == 0 && Z.avail_out != 0) Rc = Z_BUF_ERROR;
        } while (Rc == Z_OK);
        const uInt Trailing = Z.avail_in;
        inflateEnd(&Z);
        Wipe(Copy);
        Target.SetSize(Start + Produced);
        Target.SetPosition(Start + Produced);
        if (Rc != Z_STREAM_END) throw EZLibError(Rc);
        // A genuine body is exactly one zlib stream; anything after it is damage.
        if (Trailing != 0) throw EZLibError(Z_DATA_ERROR);
    }
    Target.SetPosition(0);
}

void CompressInPlace(rtl::TMemoryStream& Stream) {
    rtl::TMemoryStream Temp;
    CompressToStream(Stream, Temp);
    Stream.Clear();
    Stream.WriteBuffer(Temp.Memory(), Temp.Size());
    Temp.Clear();
}

bool DecompressInPlace(rtl::TMemoryStream& Stream) {
    try {
        rtl::TMemoryStream Temp;
        Stream.SetPosition(0);
        DecompressToStream(Stream, Temp);
        Stream.Clear();
        Stream.WriteBuffer(Temp.Memory(), Temp.Size());
        Temp.Clear();
        return true;
    } catch (...) {
        return false;
    }
}

bool EncryptNoteStream(rtl::TMemoryStream& Plain, rtl::TMemoryStream& Cipher, const rtl::String& Password) {
    return CryptNoteStream(Plain, Cipher, true, Password);
}

bool DecryptNoteStream(rtl::TMemoryStream& Cipher, rtl::TMemoryStream& Plain, const rtl::String& Password) {
    // A file cut short by a crash must not open as an empty note that the
    // next save would write over the damaged one.
    if (CompressNotes && Cipher.Size() < kNonceSize + kMinZlibStream) {
        Plain.Clear();
        Cipher.Seek(0, rtl::TSeekOrigin::soEnd);
        return false;
    }
    const bool Ok = CryptNoteStream(Plain, Cipher, false, Password);
    // What a wrong key decrypts to is noise at best and must not be used.
    if (!Ok) Plain.Clear();
    return Ok;
}

bool DecryptNoteFile(const std::filesystem::path& Source, const std::filesystem::path& Target,
                     const rtl::String& Password) {
    rtl::TMemoryStream Cipher, Plain;
    Cipher.LoadFromFile(Source);  // an unreadable source raises rtl::EFOpenError / EReadError
    if (!DecryptNoteStream(Cipher, Plain, Password)) return false;
    // Written beside the target and renamed over it: a failure leaves the old
    // target (or none) behind, never a partial one, and raises the write error.
    rtl::WriteFileAtomically(Target, Plain.Memory(), static_cast<std::size_t>(Plain.Size()));
    Plain.Clear();
    return true;
}

namespace {

// The shift sequence: a 32-bit linear congruential generator restarted from a
// fixed seed for every name. Its draws are part of every stored name, so the
// constants and the way a draw is scaled to 0..98 must never change. The
// generator is private to the name encoding, so nothing else can disturb it.
class TNameShiftGenerator {
public:
    int Next() {
        FState = FState * 134775813u + 1u;
        return static_cast<int>((static_cast<std::uint64_t>(FState) * 99u) >> 32);
    }

private:
    std::uint32_t FState = 0x07B5E913u;
};

}  // namespace

rtl::String ScrambleText(std::u16string_view text) {
    TNameShiftGenerator gen;
    rtl::String out;
    out.reserve(text.size());
    for (char16_t c : text) {
        long v = static_cast<long>(c) + gen.Next();
        if (v > 255) v -= 255;
        out.push_back(static_cast<char16_t>(v));
    }
    return out;
}

rtl::String UnscrambleText(std::u16string_view text) {
    TNameShiftGenerator gen;
    rtl::String out;
    out.reserve(text.size());
    for (char16_t c : text) {
        long w = static_cast<long>(c) - gen.Next();
        if (w < 1) w += 255;
        out.push_back(static_cast<char16_t>(w));
    }
    return out;
}

rtl::String EncodeName(std::u16string_view name) {
    return EncodeBase64Text(ScrambleText(name));
}

rtl::String DecodeName(std::u16string_view encoded) {
    return UnscrambleText(DecodeBase64Text(encoded));
}

}  // namespace crypto
