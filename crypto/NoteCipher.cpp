#include "crypto/NoteCipher.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "crypto/AES.h"
#include "crypto/Adler32.h"
#include "crypto/Codec.h"
#include "crypto/CryptographicLibrary.h"
#include "crypto/StreamUtils.h"
#include "crypto/base64.h"
#include "platform/rtl/ByteOrder.h"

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

// A buffer for bytes in the clear (a zlib stream before encryption or after
// decryption), handed out uninitialised because it is written whole before
// it is read. The part that was used is wiped when it goes, however the call
// ends.
class TClearScratch {
public:
    explicit TClearScratch(std::size_t Size) : FData(new rtl::Byte[std::max<std::size_t>(Size, 1)]) {}
    ~TClearScratch() {
        if (FUsed) rtl::SecureZero(FData.get(), FUsed);
    }
    TClearScratch(const TClearScratch&) = delete;
    TClearScratch& operator=(const TClearScratch&) = delete;

    rtl::Byte* Data() { return FData.get(); }
    // The first Count bytes hold, or may hold, something to wipe.
    void Used(std::size_t Count) { FUsed = std::max(FUsed, Count); }

private:
    std::unique_ptr<rtl::Byte[]> FData;
    std::size_t FUsed = 0;
};

// Size bytes at In -> their zlib stream (level 9) in Out, which must hold
// compressBound(Size) bytes; answers the stream's length. Raises EZLibError.
std::size_t Deflate9(const rtl::Byte* In, std::size_t Size, TClearScratch& Out) {
    uLongf OutLen = compressBound(static_cast<uLong>(Size));
    const uLongf Room = OutLen;
    const int Rc = compress2(Out.Data(), &OutLen, In, static_cast<uLong>(Size), 9);
    if (Rc != Z_OK) {
        Out.Used(Room);
        throw EZLibError(Rc);
    }
    Out.Used(OutLen);  // compress2 writes nothing past its output
    return OutLen;
}

// A write-only stream that inflates one zlib stream, written to it in pieces
// of any size, straight into Target from Target's position on, so nothing
// is copied on the way. Finish checks the stream ended; a damaged stream, or
// bytes after its end, raise EZLibError from Write.
// Target (borrowed) is cut to what was produced whenever this stops.
//
// The two-byte header and the Adler-32 checksum at the end are read here and
// zlib inflates the raw deflate data between them: zlib sums its output one
// byte at a time, Adler32 several times faster. What is accepted and refused
// is what zlib's own reading of the stream accepts and refuses.
class TInflateStream : public rtl::TStream {
public:
    // ExpectedInput, the length of the zlib stream, sizes the first room in
    // Target; later room is estimated from the rate seen so far.
    TInflateStream(rtl::TMemoryStream& Target, std::int64_t ExpectedInput)
        : FTarget(Target), FStart(Target.Position()), FExpectedInput(std::max<std::int64_t>(ExpectedInput, 0)) {
        const int Rc = inflateInit2(&FZ, -MAX_WBITS);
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
        Take(static_cast<const rtl::Byte*>(Buffer), Count, false);
        return Count;
    }
    // Writes the rest of the stream, all of it: zlib then need not keep a
    // copy of its last output for a later call.
    void WriteLast(const rtl::Byte* Buffer, std::int64_t Count) { Take(Buffer, Count, true); }
    std::int64_t Seek(std::int64_t, rtl::TSeekOrigin) override { return FConsumed; }
    void SetSize(std::int64_t) override {}

    // Raises EZLibError(Z_BUF_ERROR) when the stream has not ended (it was
    // cut short); else leaves Target at the end of what was inflated.
    void Finish() {
        // Output that zlib holds back for want of room comes out now.
        if (FPhase == TPhase::Body) Inflate(nullptr, 0, true);
        Trim();
        if (FPhase != TPhase::Ended) throw EZLibError(Z_BUF_ERROR);
        FTarget.SetPosition(FStart + FProduced);
    }

private:
    enum class TPhase { Header, Body, Trailer, Ended };

    static constexpr std::int64_t kMaxStep = std::int64_t{1} << 30;
    // Output per inflate call: the checksum then reads it while it is still
    // in the cache. Each call that does not end the stream copies 32 KiB
    // into zlib's window, so the step is several times that.
    static constexpr std::int64_t kOutputStep = std::int64_t{256} << 10;

    void Take(const rtl::Byte* In, std::int64_t Count, bool Last) {
        if (Count <= 0) return;
        if (FPhase == TPhase::Ended) Fail(Z_DATA_ERROR);  // a genuine body is exactly one zlib stream
        for (; FPhase == TPhase::Header && Count > 0; --Count) {
            FHeader[FHeaderHave++] = *In++;
            ++FConsumed;
            if (FHeaderHave == 2) CheckHeader();
        }
        if (FPhase == TPhase::Body && Count > 0) {
            const std::int64_t Used = Inflate(In, Count, Last);
            In += Used;
            Count -= Used;
        }
        if (Count > 0) TakeTrailer(In, Count);
    }

    // RFC 1950: method 8 (deflate) with a window of at most 32 KiB, the
    // check bits right, and no preset dictionary (zlib asks for one, which a
    // note cannot give).
    void CheckHeader() {
        const unsigned Cmf = FHeader[0], Flg = FHeader[1];
        if ((Cmf * 256 + Flg) % 31 != 0 || (Cmf & 0x0F) != Z_DEFLATED || (Cmf >> 4) > 7) Fail(Z_DATA_ERROR);
        if (Flg & 0x20) Fail(Z_NEED_DICT);
        FPhase = TPhase::Body;
    }

    // The checksum of the content, big-endian, and nothing after it.
    void TakeTrailer(const rtl::Byte* In, std::int64_t Count) {
        if (FPhase != TPhase::Trailer || Count > 4 - FTrailerHave) Fail(Z_DATA_ERROR);
        std::memcpy(FTrailer + FTrailerHave, In, static_cast<std::size_t>(Count));
        FTrailerHave += static_cast<int>(Count);
        FConsumed += Count;
        if (FTrailerHave < 4) return;
        if (rtl::LoadBE32(FTrailer) != FAdler) Fail(Z_DATA_ERROR);
        FPhase = TPhase::Ended;
    }

    // Inflates from In until the deflate data ends or Count is used up (and,
    // when Draining, until zlib has nothing more to give); answers the bytes
    // taken. Room grows only when zlib has more to write, so a content that
    // fills its room exactly ends without a copy.
    std::int64_t Inflate(const rtl::Byte* In, std::int64_t Count, bool Draining) {
        std::int64_t Left = Count;
        FZ.next_in = const_cast<Bytef*>(In);
        for (;;) {
            if (FProduced == FRoom) {
                if (Left == 0 && !Draining) break;
                Grow();
            }
            const auto Step = static_cast<uInt>(std::min(Left, kMaxStep));
            const auto Room = static_cast<uInt>(std::min(FRoom - FProduced, kOutputStep));
            rtl::Byte* Out = FTarget.Memory() + FStart + FProduced;
            FZ.avail_in = Step;
            FZ.next_out = Out;
            FZ.avail_out = Room;
            const int Rc = inflate(&FZ, Draining && Left == Step ? Z_FINISH : Z_NO_FLUSH);
            const uInt Made = Room - FZ.avail_out;
            const uInt Taken = Step - FZ.avail_in;
            FAdler = Adler32(FAdler, Out, Made);
            FProduced += Made;
            FConsumed += Taken;
            Left -= Taken;
            if (Rc == Z_STREAM_END) {
                FPhase = TPhase::Trailer;
                break;
            }
            if (Rc != Z_OK && Rc != Z_BUF_ERROR) Fail(Rc);
            if (FZ.avail_out != 0) {
                // zlib stopped with room to spare: it wants input.
                if (Left == 0) break;
                if (Taken == 0 && Made == 0) Fail(Z_DATA_ERROR);
            }
        }
        return Count - Left;
    }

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
    TPhase FPhase = TPhase::Header;
    rtl::Byte FHeader[2] = {};
    int FHeaderHave = 0;
    rtl::Byte FTrailer[4] = {};
    int FTrailerHave = 0;
    std::uint32_t FAdler = 1;
    std::int64_t FRoom = 0;
    std::int64_t FProduced = 0;
    std::int64_t FConsumed = 0;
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

// One call's cipher: the password's key, and either AES-256's own codec
// over whole buffers or the stream cipher over AES-256 in CBC; whichever
// runs wipes its chaining state when the call ends, however it ends.
//
// A body of at least one block goes through AES's many-block routines in
// the stream-to-block adapter's layout (see NoteCipher.h): CBC from the IV,
// and for a partial last block, with B the last whole block, T the m-byte
// tail and V the chaining value before B,
//   Y = E(B ^ V),  X = E((T || Y[m..15]) ^ V),  body ends with X || Y[0..m-1].
// A shorter body (8-bit CFB) goes through the adapter itself.
class TNoteCodec {
public:
    explicit TNoteCodec(const rtl::String& Password) : FKey(NoteKeys().KeyFor(Password)) {
        FBlockCodec = NoteAlgorithms().BlockCipher->MakeBlockCodec(*FKey);
        FAES = dynamic_cast<TAESBlockCodec*>(FBlockCodec.get());
    }
    TNoteCodec(const TNoteCodec&) = delete;
    TNoteCodec& operator=(const TNoteCodec&) = delete;

    // The whole of Plain (the zlib stream) -> Cipher, the file image; Plain
    // is left at its end and Cipher at position 0.
    void Encrypt(rtl::TMemoryStream& Plain, rtl::TMemoryStream& Cipher) {
        const auto Size = static_cast<std::size_t>(Plain.Size());
        if (!FAES || Size < kBlock) {
            Plain.SetPosition(0);
            Cipher.Clear();
            auto Enc = NoteAlgorithms().Cipher->Start_Encrypt(*FKey, Cipher);
            Enc->Encrypt(Plain);
            Enc->End_Encrypt();
            Cipher.SetPosition(0);
            return;
        }
        TChain V;
        TRandomStream::Instance().Read(V.Bytes, kNonceSize);
        // Every byte is written below, so the old content needs no wipe
        // first (SetSize wipes what it cuts off).
        Cipher.SetSize(kNonceSize + static_cast<std::int64_t>(Size));
        rtl::Byte* Out = Cipher.Memory();
        std::memcpy(Out, V.Bytes, kNonceSize);
        Out += kNonceSize;
        const rtl::Byte* In = Plain.Memory();
        const std::size_t Blocks = Size / kBlock, Tail = Size % kBlock;
        if (Tail == 0) {
            FAES->EncryptCBC(In, Out, Blocks, V.Bytes);
        } else {
            FAES->EncryptCBC(In, Out, Blocks - 1, V.Bytes);
            const std::size_t B = (Blocks - 1) * kBlock;
            TChain Y, X;
            for (std::size_t j = 0; j < kBlock; ++j) X.Bytes[j] = In[B + j] ^ V.Bytes[j];
            FAES->EncryptBlock(X.Bytes, Y.Bytes);
            std::memcpy(X.Bytes, In + B + kBlock, Tail);
            std::memcpy(X.Bytes + Tail, Y.Bytes + Tail, kBlock - Tail);
            for (std::size_t j = 0; j < kBlock; ++j) X.Bytes[j] ^= V.Bytes[j];
            FAES->EncryptBlock(X.Bytes, Out + B);
            std::memcpy(Out + B + kBlock, Y.Bytes, Tail);
        }
        Plain.Seek(0, rtl::TSeekOrigin::soEnd);
        Cipher.SetPosition(0);
    }

    // The whole of Cipher (the file image, at least the nonce long) ->
    // Inflater, in runs, the last one written as the last; Cipher is left at
    // its end.
    void Decrypt(rtl::TMemoryStream& Cipher, TInflateStream& Inflater) {
        const auto Size = static_cast<std::size_t>(Cipher.Size()) - kNonceSize;
        if (!FAES || Size < kBlock) {
            auto Dec = NoteAlgorithms().Cipher->Start_Decrypt(*FKey, Inflater);
            Dec->Decrypt(Cipher);
            Dec->End_Decrypt();
            return;
        }
        const rtl::Byte* In = Cipher.Memory() + kNonceSize;
        TChain V;
        std::memcpy(V.Bytes, Cipher.Memory(), kNonceSize);
        const std::size_t Blocks = Size / kBlock, Tail = Size % kBlock;
        // The blocks that decrypt as plain CBC; a partial tail takes the last
        // whole block with it.
        const std::size_t CBCBlocks = Tail == 0 ? Blocks : Blocks - 1;
        // Runs bound the memory that holds the zlib stream in the clear; one
        // run takes a body of up to a mebibyte (a note of several).
        constexpr std::size_t kRunBlocks = (std::size_t{1} << 20) / kBlock;
        TClearScratch Work(std::min(Size, kRunBlocks * kBlock + 2 * kBlock));
        for (std::size_t Done = 0;;) {
            const std::size_t Run = std::min(CBCBlocks - Done, kRunBlocks);
            FAES->DecryptCBC(In + Done * kBlock, Work.Data(), Run, V.Bytes);
            Done += Run;
            std::size_t Length = Run * kBlock;
            const bool Last = Done == CBCBlocks;
            if (Last && Tail != 0) {
                const rtl::Byte* X = In + CBCBlocks * kBlock;
                rtl::Byte* Out = Work.Data() + Length;
                TChain Z, Y;
                FAES->DecryptBlock(X, Z.Bytes);
                for (std::size_t j = 0; j < kBlock; ++j) Z.Bytes[j] ^= V.Bytes[j];
                std::memcpy(Y.Bytes, X + kBlock, Tail);
                std::memcpy(Y.Bytes + Tail, Z.Bytes + Tail, kBlock - Tail);
                FAES->DecryptBlock(Y.Bytes, Out);
                for (std::size_t j = 0; j < kBlock; ++j) Out[j] ^= V.Bytes[j];
                std::memcpy(Out + kBlock, Z.Bytes, Tail);
                Length += kBlock + Tail;
            }
            Work.Used(Length);
            if (Last) {
                Inflater.WriteLast(Work.Data(), static_cast<std::int64_t>(Length));
                break;
            }
            Inflater.WriteBuffer(Work.Data(), static_cast<std::int64_t>(Length));
        }
        Cipher.Seek(0, rtl::TSeekOrigin::soEnd);
    }

private:
    static constexpr std::size_t kBlock = 16;

    // A block of chaining value or intermediate text, wiped when it goes.
    struct TChain {
        alignas(16) rtl::Byte Bytes[kBlock] = {};
        ~TChain() { rtl::SecureZero(Bytes, sizeof Bytes); }
    };

    std::shared_ptr<TSymetricKey> FKey;
    IBlockCodecPtr FBlockCodec;
    TAESBlockCodec* FAES = nullptr;  // FBlockCodec, when it is AES's own
};

bool CryptNoteStream(rtl::TMemoryStream& Plain, rtl::TMemoryStream& Cipher, bool Encrypt, const rtl::String& Password) {
    try {
        if (Encrypt) {
            // Always the zlib stream: without it a file could never be verified.
            CompressInPlace(Plain);
            TNoteCodec Note(Password);
            Note.Encrypt(Plain, Cipher);
        } else {
            TNoteCodec Note(Password);
            Plain.Clear();
            // The zlib stream is the format's only integrity check, so it is
            // always expected. Decrypted runs go straight into the inflater.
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
    TClearScratch Out(compressBound(static_cast<uLong>(InSize)));
    std::size_t OutLen = 0;
    try {
        OutLen = Deflate9(InData, InSize, Out);
    } catch (...) {
        Wipe(Copy);
        throw;
    }
    Wipe(Copy);
    Target.WriteBuffer(Out.Data(), static_cast<std::int64_t>(OutLen));
}

void DecompressToStream(rtl::TStream& Source, rtl::TMemoryStream& Target) {
    std::vector<rtl::Byte> Copy;
    const auto [InData, InSize] = BytesAfterPosition(Source, &Target, Copy);
    if (InSize > 0) {
        try {
            TInflateStream Inflater(Target, static_cast<std::int64_t>(InSize));
            Inflater.WriteLast(InData, static_cast<std::int64_t>(InSize));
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
    const auto Size = static_cast<std::size_t>(Stream.Size());
    TClearScratch Out(compressBound(static_cast<uLong>(Size)));
    const std::size_t OutLen = Deflate9(Stream.Memory(), Size, Out);
    Stream.Clear();
    Stream.WriteBuffer(Out.Data(), static_cast<std::int64_t>(OutLen));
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
