#include "crypto/NoteCipher.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "crypto/Codec.h"
#include "crypto/CryptographicLibrary.h"
#include "crypto/base64.h"

namespace crypto {

namespace {

// The smallest file EncryptNoteStream can write: the nonce plus the zlib
// stream of empty content.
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

// The bytes after a stream's position, read in place when it is a memory
// stream other than Except, else copied into Copy.
std::pair<const rtl::Byte*, std::size_t> BytesAfterPosition(rtl::TStream& Source, const rtl::TStream* Except,
                                                           std::vector<rtl::Byte>& Copy) {
    auto* Mem = dynamic_cast<rtl::TMemoryStream*>(&Source);
    if (Mem && Mem != Except) {
        const std::int64_t Pos = std::clamp<std::int64_t>(Mem->Position(), 0, Mem->Size());
        Mem->Seek(0, rtl::TSeekOrigin::soEnd);
        return {Mem->Memory() + Pos, static_cast<std::size_t>(Mem->Size() - Pos)};
    }
    Copy = RemainingBytes(Source);
    return {Copy.data(), Copy.size()};
}

// A write-only stream that inflates one zlib stream, written to it in pieces
// of any size, straight into Target from Target's position on, so the
// decrypted stream is never held whole anywhere. Finish checks the stream
// ended; a damaged stream, or bytes after its end, raise EZLibError from Write.
// Target (borrowed) is cut to what was produced whenever this stops.
class TInflateStream : public rtl::TStream {
public:
    // ExpectedInput, the length of the zlib stream, sizes the first room in
    // Target; later room is estimated from the rate seen so far.
    TInflateStream(rtl::TMemoryStream& Target, std::int64_t ExpectedInput)
        : FTarget(Target), FStart(Target.Position()), FExpectedInput(std::max<std::int64_t>(ExpectedInput, 0)) {
        const int Rc = inflateInit(&FZ);
        if (Rc != Z_OK) throw EZLibError(Rc);
    }
    ~TInflateStream() override {
        inflateEnd(&FZ);
        Trim();
    }
    TInflateStream(const TInflateStream&) = delete;
    TInflateStream& operator=(const TInflateStream&) = delete;

    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* Buffer, std::int64_t Count) override {
        if (Count <= 0) return 0;
        if (FEnded) Fail(Z_DATA_ERROR);  // a genuine body is exactly one zlib stream
        FZ.next_in = static_cast<Bytef*>(const_cast<void*>(Buffer));
        std::int64_t Left = Count;
        while (Left > 0 || FZ.avail_out == 0) {
            const auto In = static_cast<uInt>(std::min<std::int64_t>(Left, kMaxStep));
            FZ.avail_in = In;
            if (FProduced == FRoom) Grow();
            const std::int64_t Room = std::min<std::int64_t>(FRoom - FProduced, kMaxStep);
            FZ.next_out = FTarget.Memory() + FStart + FProduced;
            FZ.avail_out = static_cast<uInt>(Room);
            const int Rc = inflate(&FZ, Z_NO_FLUSH);
            FProduced += Room - FZ.avail_out;
            Left -= In - FZ.avail_in;
            FConsumed += In - FZ.avail_in;
            if (Rc == Z_STREAM_END) {
                FEnded = true;
                if (Left != 0) Fail(Z_DATA_ERROR);
                break;
            }
            // No progress for want of input: the next piece goes on.
            if (Rc == Z_BUF_ERROR && Left == 0) break;
            if (Rc != Z_OK) Fail(Rc);
        }
        return Count;
    }
    std::int64_t Seek(std::int64_t, rtl::TSeekOrigin) override { return FConsumed; }
    void SetSize(std::int64_t) override {}

    // Raises EZLibError(Z_BUF_ERROR) when the stream has not ended (it was
    // cut short); else leaves Target at the end of what was inflated.
    void Finish() {
        Trim();
        if (!FEnded) throw EZLibError(Z_BUF_ERROR);
        FTarget.SetPosition(FStart + FProduced);
    }

private:
    static constexpr std::int64_t kMaxStep = std::int64_t{1} << 30;

    // First room for four times the input, at most 64 KiB; after that, room
    // for what the rate so far predicts with an eighth to spare, and never
    // less than half as much again. So a large note is copied once, early,
    // and its room is about its size.
    void Grow() {
        std::int64_t Room;
        if (FRoom == 0) {
            Room = std::clamp<std::int64_t>(FExpectedInput * 4, 4096, 64 * 1024);
        } else {
            const std::int64_t LeftIn = std::max<std::int64_t>(FExpectedInput - FConsumed, 0);
            const double Rate =
                static_cast<double>(FProduced) / static_cast<double>(std::max<std::int64_t>(FConsumed, 1));
            const auto Predicted = static_cast<std::int64_t>(static_cast<double>(LeftIn) * Rate * 1.125);
            Room = std::max(FProduced + Predicted + 4096, FRoom + FRoom / 2);
        }
        FTarget.SetSize(FStart + Room);
        FRoom = Room;
    }
    void Trim() {
        if (FTarget.Size() > FStart + FProduced) FTarget.SetSize(FStart + FProduced);
    }
    [[noreturn]] void Fail(int Rc) {
        Trim();
        throw EZLibError(Rc);
    }

    rtl::TMemoryStream& FTarget;
    const std::int64_t FStart;
    const std::int64_t FExpectedInput;
    z_stream FZ{};
    std::int64_t FRoom = 0;
    std::int64_t FProduced = 0;
    std::int64_t FConsumed = 0;
    bool FEnded = false;
};

// The note format's algorithms, looked up by identifier in a stock library
// once per process (thread-safe), and the stream cipher over AES-256 in CBC
// made from them. They are stateless descriptors shared by every call;
// keys (see TNoteKeyCache), codecs and chaining state belong to one call.
struct TNoteAlgorithms {
    IStreamCipherPtr StreamCipher;
    IBlockCipherPtr BlockCipher;
    IBlockChainingModelPtr ChainMode;
    IStreamCipherPtr Cipher;  // StreamCipher parameterized with the other two
};

const TNoteAlgorithms& NoteAlgorithms() {
    static const TNoteAlgorithms Algorithms = [] {
        TCryptographicLibrary Lib;
        TNoteAlgorithms A{Lib.StreamCipherIntfc(u"native.StreamToBlock"), Lib.BlockCipherIntfc(u"native.AES-256"),
                          Lib.BlockChainingModelIntfc(u"native.CBC"), nullptr};
        TSimpleCodec Codec;
        Codec.SetStreamCipher(A.StreamCipher);
        Codec.SetBlockCipher(A.BlockCipher);
        Codec.SetChainMode(A.ChainMode);
        A.Cipher = Codec.ParameterizedStreamCipher();
        return A;
    }();
    return Algorithms;
}

// The key of the last password that opened or saved a note, kept so that
// opening one note after another does not hash the password and expand the
// AES key each time (that setup cost more than decrypting a small note).
// One entry: the password (to recognise it) and its key schedule, both in
// memory only, both wiped when another password takes their place, when
// ForgetNoteKeys is called and when the process ends. The key is derived
// exactly as the codec derives it, so files are unchanged. The key object is
// only read once made, so calls in several threads share it.
class TNoteKeyCache {
public:
    ~TNoteKeyCache() { Forget(); }

    std::shared_ptr<TSymetricKey> KeyFor(const rtl::String& Password) {
        {
            std::lock_guard<std::mutex> Lock(FLock);
            if (FKey && FPassword == Password) return FKey;
        }
        std::shared_ptr<TSymetricKey> Key = Derive(Password);
        std::lock_guard<std::mutex> Lock(FLock);
        Drop();
        FPassword = Password;
        FKey = Key;
        return Key;
    }
    void Forget() {
        std::lock_guard<std::mutex> Lock(FLock);
        Drop();
    }

private:
    // A key no call holds any longer is wiped by its own destructor.
    void Drop() {
        if (!FPassword.empty()) rtl::SecureZero(FPassword.data(), FPassword.size() * sizeof(char16_t));
        FPassword.clear();
        FPassword.shrink_to_fit();
        FKey.reset();
    }
    // The library's codec derives the key (Windows-1252 text, as the format
    // wants); its stored form is loaded into a key of our own, and every copy
    // on the way is wiped.
    static std::shared_ptr<TSymetricKey> Derive(const rtl::String& Password) {
        const TNoteAlgorithms& A = NoteAlgorithms();
        TSimpleCodec Codec;
        Codec.SetStreamCipher(A.StreamCipher);
        Codec.SetBlockCipher(A.BlockCipher);
        Codec.SetChainMode(A.ChainMode);
        Codec.Init(Password, TTextEncoding::teANSI);  // raises for an empty password
        rtl::TMemoryStream Stored;
        try {
            Codec.SaveKeyToStream(Stored);
            Stored.SetPosition(0);
            std::shared_ptr<TSymetricKey> Key = A.Cipher->LoadKeyFromStream(Stored);
            Stored.Burn();
            Codec.Burn(true);
            if (!Key) throw rtl::Exception("The note key could not be made.");
            return Key;
        } catch (...) {
            Stored.Burn();
            throw;
        }
    }

    std::mutex FLock;
    rtl::String FPassword;
    std::shared_ptr<TSymetricKey> FKey;
};

TNoteKeyCache& NoteKeys() {
    static TNoteKeyCache Cache;
    return Cache;
}

// One call's cipher: the password's key and the stream cipher over AES-256
// in CBC; the encryptor or decryptor wipes its chaining state when the call
// ends, however it ends.
class TNoteCodec {
public:
    explicit TNoteCodec(const rtl::String& Password) : FKey(NoteKeys().KeyFor(Password)) {}
    // The whole of Plain (from position 0) -> Cipher, left at Plain's end.
    void Encrypt(rtl::TStream& Plain, rtl::TStream& Cipher) {
        auto Enc = NoteAlgorithms().Cipher->Start_Encrypt(*FKey, Cipher);
        Enc->Encrypt(Plain);
        Enc->End_Encrypt();
    }
    // The whole of Cipher (from position 0) -> Plain, written as it comes.
    void Decrypt(rtl::TStream& Cipher, rtl::TStream& Plain) {
        auto Dec = NoteAlgorithms().Cipher->Start_Decrypt(*FKey, Plain);
        Dec->Decrypt(Cipher);
        Dec->End_Decrypt();
    }

private:
    std::shared_ptr<TSymetricKey> FKey;
};

bool CryptNoteStream(rtl::TMemoryStream& Plain, rtl::TMemoryStream& Cipher, bool Encrypt, const rtl::String& Password) {
    try {
        if (Encrypt) {
            // Always the zlib stream: without it a file could never be verified.
            CompressInPlace(Plain);
            TNoteCodec Note(Password);
            Plain.SetPosition(0);
            Cipher.Clear();
            Note.Encrypt(Plain, Cipher);
            Cipher.SetPosition(0);
        } else {
            TNoteCodec Note(Password);
            Plain.Clear();
            // The zlib stream is the format's only integrity check, so it is
            // always expected. Decrypted pieces go straight into the inflater.
            TInflateStream Inflater(Plain, Cipher.Size() - kNonceSize);
            Note.Decrypt(Cipher, Inflater);
            Inflater.Finish();
            Plain.SetPosition(0);
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

EZLibError::EZLibError(int Code) : rtl::Exception("ZLib Error (" + std::to_string(Code) + ")"), FCode(Code) {}

void CompressToStream(rtl::TStream& Source, rtl::TMemoryStream& Target) {
    Source.SetPosition(0);
    std::vector<rtl::Byte> Copy;
    const auto [InData, InSize] = BytesAfterPosition(Source, &Target, Copy);
    uLongf OutLen = compressBound(static_cast<uLong>(InSize));
    std::vector<rtl::Byte> Out(OutLen);
    const int Rc = compress2(Out.data(), &OutLen, InData, static_cast<uLong>(InSize), 9);
    Wipe(Copy);
    if (Rc != Z_OK) {
        Wipe(Out);
        throw EZLibError(Rc);
    }
    Out.resize(OutLen);  // compress2 wrote nothing past its output
    Target.WriteBuffer(Out.data(), static_cast<std::int64_t>(OutLen));
    Wipe(Out);
}

void DecompressToStream(rtl::TStream& Source, rtl::TMemoryStream& Target) {
    std::vector<rtl::Byte> Copy;
    const auto [InData, InSize] = BytesAfterPosition(Source, &Target, Copy);
    if (InSize > 0) {
        try {
            TInflateStream Inflater(Target, static_cast<std::int64_t>(InSize));
            Inflater.WriteBuffer(InData, static_cast<std::int64_t>(InSize));
            Inflater.Finish();
        } catch (...) {
            Wipe(Copy);
            throw;
        }
        Wipe(Copy);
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

void ForgetNoteKeys() { NoteKeys().Forget(); }

bool EncryptNoteStream(rtl::TMemoryStream& Plain, rtl::TMemoryStream& Cipher, const rtl::String& Password) {
    return CryptNoteStream(Plain, Cipher, true, Password);
}

bool DecryptNoteStream(rtl::TMemoryStream& Cipher, rtl::TMemoryStream& Plain, const rtl::String& Password) {
    // A file cut short by a crash must not open as an empty note that the
    // next save would write over the damaged one.
    if (Cipher.Size() < kNonceSize + kMinZlibStream) {
        Plain.Clear();
        Cipher.Seek(0, rtl::TSeekOrigin::soEnd);
        return false;
    }
    const bool Ok = CryptNoteStream(Plain, Cipher, false, Password);
    if (!Ok) {
        // What a wrong key decrypts to is noise at best and must not be used.
        // Reading stops at the first sign of damage; the cipher stream still
        // ends where a whole read leaves it.
        Plain.Clear();
        Cipher.Seek(0, rtl::TSeekOrigin::soEnd);
    }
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
