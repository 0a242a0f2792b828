#pragma once
// The page ciphers and hashes of the database engine: MD4, RIPEMD-128 and
// RIPEMD-256; Rijndael, DES, triple DES (EDE and the three-lane 24-byte form),
// Blowfish, Twofish and Square; the chaining modes; key setup from a hashed
// password.
//
// These are the engine's own and must stay byte-compatible with existing
// database files, so two key schedules deliberately depart from the published
// ciphers: Rijndael with a 32-byte key (its own expansion, not AES-256) and
// Twofish's odd round keys. Everything else meets the public standards.
//
// A cipher object owns its key schedule and buffers and wipes them when it is
// re-keyed or destroyed. Objects are not shared between threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dbengine/storage/CVXDecUtil.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

class ECipherException : public rtl::Exception {
public:
    ECipherException(std::int32_t Code, std::string Message) : rtl::Exception(std::move(Message)), ErrorCode(Code) {}
    std::int32_t ErrorCode;
};

// ---------------------------------------------------------------------------
// Hashes

class THash : public TProtection {
public:
    virtual const char* ClassName() const = 0;
    virtual void Init() = 0;
    // Nothing for Size <= 0.
    virtual void Calc(const void* Data, std::int64_t Size) = 0;
    // Pads and finishes; the digest is then in DigestKey().
    virtual void Done() = 0;
    virtual std::uint8_t* DigestKey() = 0;
    virtual int DigestKeySize() const = 0;
    // The classes carry no test data: raises rtl::Exception.
    virtual void TestVector() const = 0;
    // Raises "Not implemented 14".
    void SelfTest() const;
    std::string DigestStr(int Format = -1);

    // paCalc hashes the chunk; paWipe is not available ("Not implemented 12").
    void CodeChunk(void* Buffer, std::int64_t Size, TPAction Action) override;
};

// MD4 and the two RIPEMD hashes share the 64-byte message buffer and padding:
// 0x80, zeros, and the length in bits as a 64-bit little-endian number whose
// high half is 0 (bytes are counted in 32 bits).
class THash_MD4 : public THash {
public:
    THash_MD4();
    ~THash_MD4() override;
    const char* ClassName() const override { return "THash_MD4"; }
    void Init() override;
    void Calc(const void* Data, std::int64_t Size) override;
    void Done() override;
    std::uint8_t* DigestKey() override { return FDigestBytes; }
    int DigestKeySize() const override { return 16; }
    void TestVector() const override;

protected:
    virtual void HashBlock(const std::uint8_t* Block);
    virtual void InitialDigest();
    std::uint32_t FCount = 0;
    std::uint8_t FBuffer[64] = {};
    std::uint32_t FDigest[8] = {};
    std::uint8_t FDigestBytes[32] = {};
};

class THash_RipeMD128 : public THash_MD4 {
public:
    const char* ClassName() const override { return "THash_RipeMD128"; }
    void TestVector() const override;

protected:
    void HashBlock(const std::uint8_t* Block) override;
};

class THash_RipeMD256 : public THash_MD4 {
public:
    const char* ClassName() const override { return "THash_RipeMD256"; }
    int DigestKeySize() const override { return 32; }
    void TestVector() const override;

protected:
    void HashBlock(const std::uint8_t* Block) override;
    void InitialDigest() override;
};

// A hash class: makes a fresh hash object.
using THashClass = std::unique_ptr<THash> (*)();
template <class H> std::unique_ptr<THash> MakeHash() { return std::make_unique<H>(); }

// The digest, as text of a coding (-1: base64), of a buffer, a text's bytes,
// Size bytes of a stream from its position (the whole stream from position 0
// when Size < 0; read in pieces of 4096 bytes, progress to ProtectionProgress),
// or a file (rtl::EFOpenError when it cannot be read).
std::string CalcHashBuffer(THashClass HashClass, const void* Data, std::int64_t Size, int Format = -1);
std::string CalcHashString(THashClass HashClass, std::string_view Text, int Format = -1);
std::string CalcHashStream(THashClass HashClass, rtl::TStream& Stream, std::int64_t Size, int Format = -1);
std::string CalcHashFile(THashClass HashClass, const std::filesystem::path& FileName, int Format = -1);

// ---------------------------------------------------------------------------
// Ciphers

enum TCipherMode : std::uint8_t { cmCTS, cmCBC, cmCFB, cmOFB, cmECB, cmCTSMAC, cmCBCMAC, cmCFBMAC };

class TCipher : public TProtection {
public:
    ~TCipher() override;

    virtual const char* ClassName() const = 0;
    // The classes carry no test data: raises rtl::Exception.
    virtual void TestVector() const = 0;
    void SelfTest() const { TestVector(); }

    // Hashes the key text (no terminator) with the hash class, keys the cipher
    // with the first min(digest size, largest key) bytes, then wipes the digest.
    // IVector: BufSize() bytes, or nullptr for the key's own vector (the
    // all-0xFF block encrypted once).
    void InitKey(std::string_view Key, const void* IVector);
    // Keys the cipher with Size bytes (cut to the largest key).
    void Init(const void* Key, int Size, const void* IVector);
    // Code DataSize bytes in the current mode, continuing the chaining state.
    // Source and Dest may be the same buffer. Raise ECipherException 3 before
    // a key was set.
    void EncodeBuffer(const void* Source, void* Dest, std::int64_t DataSize);
    void DecodeBuffer(const void* Source, void* Dest, std::int64_t DataSize);
    // Encodes Count buffers of Size bytes each in place, every one from the
    // initial vector: the bytes of Done() and EncodeBuffer() per buffer. The
    // chaining state is the initial vector afterwards. The chains do not
    // depend on each other, so a cipher with a bulk path runs several side by
    // side (a chain alone waits for each block before the next).
    void EncodeBuffers(std::uint8_t* const* Buffers, int Count, std::int64_t Size);
    // Puts the chaining state back to the initial vector.
    void Done();
    // Wipes the buffers and the key schedule and clears the flags.
    void Protect();

    virtual void EncryptBlock(void* Data) = 0;
    virtual void DecryptBlock(void* Data) = 0;

    TCipherMode Mode() const { return FMode; }
    void SetMode(TCipherMode Value) { FMode = Value; }
    // nullptr selects the default (RIPEMD-256); a different class drops the
    // current hash object.
    void SetHashClass(THashClass Value);
    THashClass HashClass() const { return FHashClass; }
    THash& Hash();
    int KeySize() const { return FKeySize; }
    int BufSize() const { return FBufSize; }
    int UserSize() const { return FUserSize; }
    const std::uint8_t* Vector() const { return FVector.data(); }
    const std::uint8_t* Feedback() const { return FFeedback.data(); }
    bool HasHashKey() const { return (FFlags & 1) != 0; }
    bool Initialized() const { return (FFlags & 2) != 0; }

    // The protection chain: BeginCoding/EndCoding reset the chaining state;
    // CodeChunk encodes (or decodes for paDecode) when the action is allowed.
    void BeginCoding(TPAction Action) override;
    void EndCoding(TPAction Action) override;
    void CodeChunk(void* Buffer, std::int64_t Size, TPAction Action) override;

protected:
    TCipher(int BufSize, int KeySize, int UserSize);
    // Computes the schedule from Size (<= KeySize()) key bytes.
    virtual void SetupKey(const std::uint8_t* Key, int Size) = 0;
    // Whole blocks (Blocks * BufSize() bytes) of the CTS chain (Cts) or the
    // CBC chain, continuing from and updating Feedback; Source and Dest may be
    // the same buffer. The defaults go block by block through EncryptBlock and
    // DecryptBlock; a cipher with a faster bulk path overrides them.
    virtual void EncodeChain(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Blocks,
                             std::uint8_t* Feedback, bool Cts);
    virtual void DecodeChain(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Blocks,
                             std::uint8_t* Feedback, bool Cts);
    // Count independent chains of Blocks whole blocks, in place; chain i
    // continues from and updates Feedbacks + i * BufSize(). The default runs
    // them one after another through EncodeChain.
    virtual void EncodeChains(std::uint8_t* const* Buffers, int Count, std::int64_t Blocks, std::uint8_t* Feedbacks,
                              bool Cts);
    // The key schedule, wiped by Protect.
    virtual void* Schedule() = 0;
    virtual std::size_t ScheduleSize() const = 0;

private:
    void CheckInitialized() const;
    void CodeCore(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Size, bool Encrypting);
    void CodeTail(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Size);
    // The CFB and OFB byte modes and ECB, for either direction.
    void CodeBytewise(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Size, bool Encrypting);
    void CodeECB(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Size, bool Encrypting);
    void MacUpdate(const std::uint8_t* Source, std::int64_t Size);

    TCipherMode FMode = cmCTS;
    std::unique_ptr<THash> FHash;
    THashClass FHashClass = nullptr;
    int FKeySize, FBufSize, FUserSize;
    std::vector<std::uint8_t> FBuffer, FVector, FFeedback;
    std::uint8_t FFlags = 0;
};

// Rijndael with 128-bit blocks. 16- and 24-byte keys give AES-128/192; a
// 32-byte key uses the engine's own expansion (w4 gets SubWord(w3) after the
// first chaining pass and w5..w7 are chained again), so it is NOT AES-256.
//
// Where the processor has AES instructions (checked at run time) the blocks
// and the CTS/CBC chains run on them with the same round keys; the bytes are
// the same either way.
class TCipher_Rijndael : public TCipher {
public:
    TCipher_Rijndael();
    ~TCipher_Rijndael() override { Protect(); }
    const char* ClassName() const override { return "TCipher_Rijndael"; }
    void TestVector() const override;
    void EncryptBlock(void* Data) override;
    void DecryptBlock(void* Data) override;
    int Rounds() const { return FRounds; }
    // Round-key word i (big-endian, as the AES key expansion writes them).
    std::uint32_t RoundKeyWord(int i) const { return FSchedule.Words[i]; }
    // Whether this processor has the AES instructions.
    static bool ProcessorAesAvailable();
    // Test seam: false forces the portable code; true uses the processor's
    // instructions when ProcessorAesAvailable(). Takes effect at the next key.
    void SetUseProcessorAes(bool Value) { FWantProcessorAes = Value; }
    bool UsesProcessorAes() const { return FProcessorAes; }
    // Whether this processor also has the 256-bit AES instructions (VAES),
    // which chained decryption uses when it uses the processor's AES.
    static bool WideAesAvailable();
    // Test seam: false keeps decryption on the 128-bit instructions. Takes
    // effect at the next key.
    void SetUseWideAes(bool Value) { FWantWideAes = Value; }
    bool UsesWideAes() const { return FWideAes; }
    // Whether this processor also has the 512-bit forms of them (AVX-512),
    // which chained decryption then uses in place of the 256-bit ones.
    static bool WidestAesAvailable();
    // Test seam: false keeps decryption on the 256-bit instructions at most.
    // Takes effect at the next key.
    void SetUseWidestAes(bool Value) { FWantWidestAes = Value; }
    bool UsesWidestAes() const { return FWidestAes; }

protected:
    void SetupKey(const std::uint8_t* Key, int Size) override;
    void* Schedule() override { return &FSchedule; }
    std::size_t ScheduleSize() const override { return sizeof FSchedule; }
    void EncodeChain(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Blocks, std::uint8_t* Feedback,
                     bool Cts) override;
    void DecodeChain(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Blocks, std::uint8_t* Feedback,
                     bool Cts) override;
    void EncodeChains(std::uint8_t* const* Buffers, int Count, std::int64_t Blocks, std::uint8_t* Feedbacks,
                      bool Cts) override;

private:
    // The word schedule alone (the engine's expansion for 32-byte keys).
    void ExpandKey(const std::uint8_t* Key, int Size);
    struct TSchedule {
        std::uint32_t Words[120];
        // The round keys as the AES instructions take them: the encryption
        // keys in byte order, and for the equivalent inverse cipher the same
        // keys in reverse with InvMixColumns applied to all but the outer two.
        alignas(16) std::uint8_t Enc[15][16];
        alignas(16) std::uint8_t Dec[15][16];
    };
    TSchedule FSchedule = {};
    int FRounds = 0;
    bool FWantProcessorAes = true;
    bool FProcessorAes = false;
    bool FWantWideAes = true;
    bool FWideAes = false;
    bool FWantWidestAes = true;
    bool FWidestAes = false;
};

class TCipher_Blowfish : public TCipher {
public:
    TCipher_Blowfish() : TCipher(8, 56, 4168) {}
    ~TCipher_Blowfish() override { Protect(); }
    const char* ClassName() const override { return "TCipher_Blowfish"; }
    void TestVector() const override;
    void EncryptBlock(void* Data) override;
    void DecryptBlock(void* Data) override;

protected:
    void SetupKey(const std::uint8_t* Key, int Size) override;
    void* Schedule() override { return FState; }
    std::size_t ScheduleSize() const override { return sizeof FState; }

private:
    void EncryptWords(std::uint32_t& L, std::uint32_t& R) const;
    std::uint32_t F(std::uint32_t x) const;
    std::uint32_t FState[18 + 1024] = {};  // P-array, then the four S-boxes
};

// DES (FIPS 46-3); parity bits are ignored, a short key is padded with zeros.
class TCipher_1DES : public TCipher {
public:
    TCipher_1DES() : TCipher(8, 8, 256) {}
    ~TCipher_1DES() override { Protect(); }
    const char* ClassName() const override { return "TCipher_1DES"; }
    void TestVector() const override;
    void EncryptBlock(void* Data) override;
    void DecryptBlock(void* Data) override;

protected:
    TCipher_1DES(int BufSize, int KeySize, int UserSize) : TCipher(BufSize, KeySize, UserSize) {}
    void SetupKey(const std::uint8_t* Key, int Size) override;
    void* Schedule() override { return FSchedules; }
    std::size_t ScheduleSize() const override { return sizeof FSchedules; }
    // Six DES schedules of 16 round keys (48 bits each, kept as 8 six-bit groups).
    std::uint64_t FSchedules[6][16] = {};
    static void MakeSchedule(const std::uint8_t* Key8, bool Decrypt, std::uint64_t* Out);
    static void DesBlock(std::uint8_t* Block, const std::uint64_t* Schedule);
};

// Triple DES, encrypt-decrypt-encrypt with the three thirds of a zero-padded
// 24-byte key.
class TCipher_3DES : public TCipher_1DES {
public:
    TCipher_3DES() : TCipher_1DES(8, 24, 768) {}
    ~TCipher_3DES() override { Protect(); }
    const char* ClassName() const override { return "TCipher_3DES"; }
    void TestVector() const override;
    void EncryptBlock(void* Data) override;
    void DecryptBlock(void* Data) override;

protected:
    TCipher_3DES(int BufSize, int KeySize, int UserSize) : TCipher_1DES(BufSize, KeySize, UserSize) {}
    void SetupKey(const std::uint8_t* Key, int Size) override;
};

// Triple DES over a 24-byte block of three 8-byte lanes; between the stages
// only the second and third 32-bit words of the block are exchanged.
class TCipher_3TDES : public TCipher_3DES {
public:
    TCipher_3TDES() : TCipher_3DES(24, 24, 768) {}
    ~TCipher_3TDES() override { Protect(); }
    const char* ClassName() const override { return "TCipher_3TDES"; }
    void TestVector() const override;
    void EncryptBlock(void* Data) override;
    void DecryptBlock(void* Data) override;
};

// Twofish; the odd round keys are ROL(A + (B >> 1), 9) instead of the
// published ROL(A + 2B, 9), so published vectors are not met.
class TCipher_Twofish : public TCipher {
public:
    TCipher_Twofish() : TCipher(16, 32, 4256) {}
    ~TCipher_Twofish() override { Protect(); }
    const char* ClassName() const override { return "TCipher_Twofish"; }
    void TestVector() const override;
    void EncryptBlock(void* Data) override;
    void DecryptBlock(void* Data) override;
    std::uint32_t RoundKey(int i) const { return FKeys[i]; }

protected:
    void SetupKey(const std::uint8_t* Key, int Size) override;
    void* Schedule() override { return FKeys; }
    std::size_t ScheduleSize() const override { return sizeof FKeys; }
    // Test seam: the published odd-key rule, used only to prove the shared
    // parts of the cipher against the published vectors.
    bool FPublishedOddKeys = false;
    friend struct TTwofishTestAccess;

private:
    std::uint32_t G(std::uint32_t X) const;
    std::uint32_t FKeys[40 + 4 * 256] = {};  // round keys, then key-dependent S-box columns
};

// Square: 128-bit block, 8 rounds, 16-byte key.
class TCipher_Square : public TCipher {
public:
    TCipher_Square() : TCipher(16, 16, 288) {}
    ~TCipher_Square() override { Protect(); }
    const char* ClassName() const override { return "TCipher_Square"; }
    void TestVector() const override;
    void EncryptBlock(void* Data) override;
    void DecryptBlock(void* Data) override;

protected:
    void SetupKey(const std::uint8_t* Key, int Size) override;
    void* Schedule() override { return FRoundKeys; }
    std::size_t ScheduleSize() const override { return sizeof FRoundKeys; }

private:
    std::uint8_t FRoundKeys[9][16] = {};
};

// A cipher class: makes a fresh, unkeyed cipher object.
using TCipherClass = std::unique_ptr<TCipher> (*)();
template <class C> std::unique_ptr<TCipher> MakeCipher() { return std::make_unique<C>(); }

// A page cipher keyed once: the cipher class in the engine's CTS mode, keyed
// from the password through the hash class, with the key's initial vector of
// 0xFF bytes. Every Encrypt and Decrypt starts the chain afresh, so a page
// comes out exactly as from a cipher keyed for that page alone, without
// hashing the password and expanding the key again. Safe to share between
// threads (calls are serialised).
class TCVXPageCipher {
public:
    // Raises when a class is missing or the key setup fails.
    TCVXPageCipher(TCipherClass CipherClass, THashClass HashClass, std::string_view Password);
    // Size bytes of Buffer in place; false (never raises) on a negative size,
    // a missing buffer or a cipher error.
    bool Encrypt(void* Buffer, std::int64_t Size) noexcept;
    bool Decrypt(void* Buffer, std::int64_t Size) noexcept;
    // Decrypt of Size bytes of Source into Dest (the same bytes out as
    // Decrypt of a copy); Source and Dest do not overlap.
    bool DecryptFrom(const void* Source, void* Dest, std::int64_t Size) noexcept;
    // Encrypt for Count buffers of Size bytes each (the same bytes), coded
    // side by side where the cipher can.
    bool EncryptMany(std::uint8_t* const* Buffers, int Count, std::int64_t Size) noexcept;

private:
    bool Code(const void* Source, void* Dest, std::int64_t Size, bool Encrypting) noexcept;
    std::unique_ptr<TCipher> FCipher;
    std::mutex FLock;
};

// The list of named ciphers, "name=description". The name defaults to the
// class name without its leading "T" and everything up to the first "_"
// (TCipher_Rijndael -> "Rijndael"); a class already listed is replaced.
void RegisterCipherClass(TCipherClass CipherClass, std::string Name = {}, std::string Description = {});
std::vector<std::string> CipherNames();
TCipherClass FindCipherClass(std::string_view Name);

}  // namespace dbengine
