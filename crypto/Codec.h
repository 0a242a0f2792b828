#pragma once
// The cipher library's front end. TSimpleCodec is the working object: it
// turns a password into a key and runs one encryption or decryption at a time
// through a stream cipher (for block ciphers: the stream-to-block adapter with
// the codec's block cipher and chaining mode). TCodec names its algorithms by
// identifier, looks them up in a TCryptographicLibrary, keeps the password,
// measures work and time, and forwards every operation to its TSimpleCodec.
//
// Mode machine: cmUnitialized (no key) -> Init / InitFromKey / InitFromStream
// -> cmIdle -> Begin_EncryptMemory -> cmEncrypting -> End_EncryptMemory ->
// cmIdle (likewise through cmDecrypting). Calls in the wrong mode raise
// rtl::Exception with texts naming class and operation; those texts are kept
// exactly as callers and older programs know them, misspellings included.
//
// Ownership: the codec owns its key and wipes it (and the password, and its
// work buffers) when burnt or destroyed. Output streams are borrowed for the
// length of one operation. TCodec borrows its library; the library tells the
// codec when it goes away. Neither class is thread-safe.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "crypto/CryptoFramework.h"
#include "crypto/CryptographicLibrary.h"
#include "crypto/SimpleHash.h"
#include "crypto/StreamUtils.h"

namespace crypto {

enum TCodecMode : unsigned { cmUnitialized, cmIdle, cmEncrypting, cmDecrypting };

// The byte form of passwords and of the string operations' texts
// (TTextEncoding: Windows-1252, UTF-8 or UTF-16LE).
TBytes EncodeText(std::u16string_view Text, TTextEncoding Encoding);
String DecodeText(const Byte* Data, std::size_t Count, TTextEncoding Encoding);

// Answers true to go on, false to abort the operation.
using TOnEncDecProgress = std::function<bool(void* Sender, std::int64_t CountBytesProcessed)>;
using TGenerateAsymetricKeyPairProgress = std::function<void(void* Sender, int CountPrimalityTests, bool& doAbort)>;

// ---------------------------------------------------------------------------
// What the codec needs of an asymmetric engine (RSA). The engine, its key pair
// (a TSymetricKey) and key parts live with the RSA code, which implements this.
class TAsymtricKeyPart;

class IAsymetric_Engine : public IStreamCipher {
public:
    // KeyPair receives the new pair (null when aborted).
    virtual void GenerateAsymetricKeyPair(unsigned KeySizeInBits, void* ProgressSender,
                                          const TGenerateAsymetricKeyPairProgress& ProgressEvent,
                                          std::unique_ptr<TSymetricKey>& KeyPair, bool& wasAborted) = 0;
    virtual void Sign(TStream& Document, TStream& Signature, TAsymtricKeyPart& PrivatePart, void* ProgressSender,
                      const TOnEncDecProgress& ProgressEvent, bool& wasAborted) = 0;
    virtual bool VerifySignature(TStream& Document, TStream& Signature, TAsymtricKeyPart& PublicPart,
                                 void* ProgressSender, const TOnEncDecProgress& ProgressEvent, bool& wasAborted) = 0;
};
using IAsymetric_EnginePtr = std::shared_ptr<IAsymetric_Engine>;

// ---------------------------------------------------------------------------

class TCodec;

class ICodec : public virtual IInterface {
public:
    virtual void SetStreamCipher(const IStreamCipherPtr& Value) = 0;
    virtual void SetBlockCipher(const IBlockCipherPtr& Value) = 0;
    virtual void SetChainMode(const IBlockChainingModelPtr& Value) = 0;
    virtual TCodecMode GetMode() = 0;
    virtual IStreamCipherPtr GetStreamCipher() = 0;
    virtual IBlockCipherPtr GetBlockCipher() = 0;
    virtual IBlockChainingModelPtr GetChainMode() = 0;
    virtual TOnEncDecProgress GetOnProgress() = 0;
    virtual void SetOnProgress(const TOnEncDecProgress& Value) = 0;
    virtual unsigned GetAsymetricKeySizeInBits() = 0;
    virtual void SetAsymetricKeySizeInBits(unsigned Value) = 0;
    virtual TGenerateAsymetricKeyPairProgress GetAsymGenProgressEvent() = 0;
    virtual void SetAsymGenProgressEvent(const TGenerateAsymetricKeyPairProgress& Value) = 0;
    virtual TSymetricKey* GetKey() = 0;
    virtual String GetCipherDisplayName(TCryptographicLibrary* Lib) = 0;
    // Raises "TSimpleCodec.Init - No password." for an empty Key.
    virtual void Init(const String& Key, TTextEncoding AEncoding) = 0;
    virtual void SaveKeyToStream(TStream& Store) = 0;
    virtual void InitFromStream(TStream& Store) = 0;
    // Takes ownership of Key.
    virtual void InitFromKey(std::unique_ptr<TSymetricKey> Key) = 0;
    virtual void Reset() = 0;
    virtual void Burn(bool doIncludeBurnKey) = 0;
    virtual bool isAsymetric() = 0;
    virtual void InitFromGeneratedAsymetricKeyPair() = 0;
    virtual void Sign(TStream& Document, TStream& Signature, void* ProgressSender,
                      const TOnEncDecProgress& ProgressEvent, TAsymtricKeyPart& SigningKeys_PrivatePart,
                      bool& wasAborted) = 0;
    virtual bool VerifySignature(TStream& Document, TStream& Signature, void* ProgressSender,
                                 const TOnEncDecProgress& ProgressEvent, TAsymtricKeyPart& SigningKeys_PublicPart,
                                 bool& wasAborted) = 0;
    // CipherText / Plaintext are borrowed until the matching End_.
    virtual void Begin_EncryptMemory(TStream& CipherText) = 0;
    virtual void EncryptMemory(const void* Plaintext, std::int64_t PlaintextLen) = 0;
    virtual void End_EncryptMemory() = 0;
    virtual void Begin_DecryptMemory(TStream& Plaintext) = 0;
    virtual void DecryptMemory(const void* CipherText, std::int64_t CiphertextLen) = 0;
    virtual void End_DecryptMemory() = 0;
    virtual void EncryptStream(TStream& Plaintext, TStream& CipherText) = 0;
    virtual void DecryptStream(TStream& Plaintext, TStream& CipherText) = 0;
    virtual void EncryptFile(const std::filesystem::path& Plaintext_FileName,
                             const std::filesystem::path& CipherText_FileName) = 0;
    virtual void DecryptFile(const std::filesystem::path& Plaintext_FileName,
                             const std::filesystem::path& CipherText_FileName) = 0;
    virtual void EncryptString(const String& Plaintext, String& CipherText_Base64, TTextEncoding AEncoding) = 0;
    virtual void DecryptString(String& Plaintext, const String& CipherText_Base64, TTextEncoding AEncoding) = 0;
    virtual void EncryptAnsiString(const String& Plaintext, String& CipherText_Base64) = 0;
    virtual void DecryptAnsiString(String& Plaintext, const String& CipherText_Base64) = 0;
    virtual bool GetAborted() = 0;
    virtual void SetAborted(bool Value) = 0;
    virtual TSymetricEncryptionOptionSet GetAdvancedOptions2() = 0;
    virtual void SetAdvancedOptions2(TSymetricEncryptionOptionSet Value) = 0;
    virtual TSetMemStreamProc GetOnSetIV() = 0;
    virtual void SetOnSetIV(const TSetMemStreamProc& Value) = 0;
};

class TSimpleCodec : public ICodec, public IBlockCipherSelectorEx2, public IEventOrigin {
public:
    TSimpleCodec();
    ~TSimpleCodec() override;
    TSimpleCodec(const TSimpleCodec&) = delete;
    TSimpleCodec& operator=(const TSimpleCodec&) = delete;

    // ICodec
    void SetStreamCipher(const IStreamCipherPtr& Value) override;
    void SetBlockCipher(const IBlockCipherPtr& Value) override;
    void SetChainMode(const IBlockChainingModelPtr& Value) override;
    TCodecMode GetMode() override { return FMode; }
    IStreamCipherPtr GetStreamCipher() override { return FStreamCipher; }
    IBlockCipherPtr GetBlockCipher() override { return FBlockCipher; }
    IBlockChainingModelPtr GetChainMode() override { return FChainMode; }
    TOnEncDecProgress GetOnProgress() override { return FOnProgress; }
    void SetOnProgress(const TOnEncDecProgress& Value) override { FOnProgress = Value; }
    unsigned GetAsymetricKeySizeInBits() override { return FAsymetricKeySizeInBits; }
    void SetAsymetricKeySizeInBits(unsigned Value) override;
    TGenerateAsymetricKeyPairProgress GetAsymGenProgressEvent() override { return FAsymGenProgressEvent; }
    void SetAsymGenProgressEvent(const TGenerateAsymetricKeyPairProgress& Value) override { FAsymGenProgressEvent = Value; }
    TSymetricKey* GetKey() override { return FKey.get(); }
    String GetCipherDisplayName(TCryptographicLibrary* Lib) override;
    void Init(const String& Key, TTextEncoding AEncoding) override;
    void SaveKeyToStream(TStream& Store) override;
    void InitFromStream(TStream& Store) override;
    void InitFromKey(std::unique_ptr<TSymetricKey> Key) override;
    void Reset() override;
    void Burn(bool doIncludeBurnKey) override;
    bool isAsymetric() override;
    void InitFromGeneratedAsymetricKeyPair() override;
    void Sign(TStream& Document, TStream& Signature, void* ProgressSender, const TOnEncDecProgress& ProgressEvent,
              TAsymtricKeyPart& SigningKeys_PrivatePart, bool& wasAborted) override;
    bool VerifySignature(TStream& Document, TStream& Signature, void* ProgressSender,
                         const TOnEncDecProgress& ProgressEvent, TAsymtricKeyPart& SigningKeys_PublicPart,
                         bool& wasAborted) override;
    void Begin_EncryptMemory(TStream& CipherText) override;
    void EncryptMemory(const void* Plaintext, std::int64_t PlaintextLen) override;
    void End_EncryptMemory() override;
    void Begin_DecryptMemory(TStream& Plaintext) override;
    void DecryptMemory(const void* CipherText, std::int64_t CiphertextLen) override;
    void End_DecryptMemory() override;
    void EncryptStream(TStream& Plaintext, TStream& CipherText) override;
    void DecryptStream(TStream& Plaintext, TStream& CipherText) override;
    void EncryptFile(const std::filesystem::path& Plaintext_FileName,
                     const std::filesystem::path& CipherText_FileName) override;
    void DecryptFile(const std::filesystem::path& Plaintext_FileName,
                     const std::filesystem::path& CipherText_FileName) override;
    void EncryptString(const String& Plaintext, String& CipherText_Base64, TTextEncoding AEncoding) override;
    void DecryptString(String& Plaintext, const String& CipherText_Base64, TTextEncoding AEncoding) override;
    void EncryptAnsiString(const String& Plaintext, String& CipherText_Base64) override;
    void DecryptAnsiString(String& Plaintext, const String& CipherText_Base64) override;
    bool GetAborted() override { return FisUserAborted; }
    void SetAborted(bool Value) override { FisUserAborted = Value; }
    TSymetricEncryptionOptionSet GetAdvancedOptions2() override { return FAdvancedOptions2; }
    void SetAdvancedOptions2(TSymetricEncryptionOptionSet Value) override;
    TSetMemStreamProc GetOnSetIV() override { return FOnSetIV; }
    void SetOnSetIV(const TSetMemStreamProc& Value) override { FOnSetIV = Value; }

    // IBlockCipherSelectorEx2 (what the stream-to-block adapter asks for)
    bool GetOnSetIV(TSetMemStreamProc& Value) override;

    // IEventOrigin
    void SetEventSender(void* Sender) override { FSender = Sender; }

    // The cipher actually used: the stream cipher specialised for this codec.
    IStreamCipherPtr ParameterizedStreamCipher();
    std::int64_t XtextCount() const { return FXtextCount; }

private:
    friend class TCodec;
    bool NeedsSalt();
    void CheckAlgorithms(const char* Operation);
    void Progress();
    void ChangeAlgorithm();
    template <class F> void WithChunks(TStream& Source, F&& Process);

    TCodecMode FMode = cmUnitialized;
    IStreamCipherPtr FStreamCipher;
    IStreamCipherPtr FParameterizedStreamCipher;
    IBlockCipherPtr FBlockCipher;
    IBlockChainingModelPtr FChainMode;
    TOnEncDecProgress FOnProgress;
    void* FSender;
    std::unique_ptr<TSymetricKey> FKey;
    std::shared_ptr<IStreamEncryptor> FEnc;
    std::shared_ptr<IStreamDecryptor> FDec;
    TSimpleHash FPasswordHasher;  // SHA-1
    std::int64_t FXtextCount = 0;
    bool FisUserAborted = false;
    TStream* FOutput = nullptr;
    TMemoryStream FBuffer;
    TDesalinationWriteStream FDesalination;
    bool FisSalting = false;
    unsigned FAsymetricKeySizeInBits = 1024;
    TGenerateAsymetricKeyPairProgress FAsymGenProgressEvent;
    TCodec* FCompOwner = nullptr;
    TSymetricEncryptionOptionSet FAdvancedOptions2;
    TSetMemStreamProc FOnSetIV;
};

// The component: algorithms by identifier, the password, timing.
class TCodec : public TCFDx_BaseNonVisualComponent, public ICryptographicLibraryWatcher {
public:
    TCodec();
    ~TCodec() override;
    TCodec(const TCodec&) = delete;
    TCodec& operator=(const TCodec&) = delete;

    TCryptographicLibrary* CryptoLibrary() const { return FLib; }
    void SetCryptoLibrary(TCryptographicLibrary* Value);
    const String& StreamCipherId() const { return FStreamCipherId; }
    void SetStreamCipherId(const String& Value);
    const String& BlockCipherId() const { return FBlockCipherId; }
    void SetBlockCipherId(const String& Value);
    const String& ChainModeId() const { return FChainId; }
    void SetChainModeId(const String& Value);
    // Setting a non-empty password derives the key at once when the
    // algorithms can be looked up.
    const String& Password() const { return FPassword; }
    void SetPassword(const String& Value);
    TTextEncoding Encoding() const { return FEncoding; }
    void SetEncoding(TTextEncoding Value) { FEncoding = Value; }

    String Cipher();     // display name of stream and block cipher
    String ChainMode();  // display name of the chaining mode
    unsigned AsymetricKeySizeInBits() { return FCodecObj->GetAsymetricKeySizeInBits(); }
    void SetAsymetricKeySizeInBits(unsigned Value) { FCodecObj->SetAsymetricKeySizeInBits(Value); }
    TSymetricEncryptionOptionSet AdvancedOptions2() { return FCodecObj->GetAdvancedOptions2(); }
    void SetAdvancedOptions2(TSymetricEncryptionOptionSet Value) { FCodecObj->SetAdvancedOptions2(Value); }
    void SetOnProgress(const TOnEncDecProgress& Value) { FCodecObj->SetOnProgress(Value); }
    void SetOnSetIV(const TSetMemStreamProc& Value) { FCodecObj->SetOnSetIV(Value); }

    bool isUserAborted() { return FCodecObj->GetAborted(); }
    std::int64_t CountBytesProcessed() const { return FCountBytes; }
    std::int64_t EstimatedWorkLoad() const { return FWorkLoad; }
    // Seconds taken by the last stream, file or string operation.
    double Duration() const { return FDuration; }
    // Kilobytes per second of the current or last operation; -1 when unknown.
    int Speed();
    TCodecMode Mode() { return FCodecObj->GetMode(); }
    // Primality tests of the last key-pair generation.
    int CountPrimalityTests() const { return FGenerateAsymetricKeyPairProgress_CountPrimalityTests; }
    TSymetricKey* Key() { return FCodecObj->GetKey(); }
    bool isAsymetric();
    IAsymetric_EnginePtr Asymetric_Engine();

    void Reset();
    void Burn();

    // Forwarded operations; each first looks the identifiers up when needed.
    void EncryptStream(TStream& Plaintext, TStream& CipherText);
    void DecryptStream(TStream& Plaintext, TStream& CipherText);
    void EncryptFile(const std::filesystem::path& Plaintext_FileName, const std::filesystem::path& CipherText_FileName);
    void DecryptFile(const std::filesystem::path& Plaintext_FileName, const std::filesystem::path& CipherText_FileName);
    void EncryptString(const String& Plaintext, String& CipherText_Base64);
    void DecryptString(String& Plaintext, const String& CipherText_Base64);
    void EncryptAnsiString(const String& Plaintext, String& CipherText_Base64);
    void DecryptAnsiString(String& Plaintext, const String& CipherText_Base64);
    void Begin_EncryptMemory(TStream& CipherText);
    void EncryptMemory(const void* Plaintext, std::int64_t PlaintextLen);
    void End_EncryptMemory();
    void Begin_DecryptMemory(TStream& Plaintext);
    void DecryptMemory(const void* CipherText, std::int64_t CiphertextLen);
    void End_DecryptMemory();
    void InitFromKey(std::unique_ptr<TSymetricKey> Key);
    void InitFromStream(TStream& Store);
    void SaveKeyToStream(TStream& Store);
    void InitFromGeneratedAsymetricKeyPair();

    // ICryptographicLibraryWatcher
    void NotifyProgIdsChanged() override { ClearIntfCache(); }
    void LibraryDestroyed(TCryptographicLibrary* Lib) override;

    TSimpleCodec& CodecObj() { return *FCodecObj; }

private:
    friend class TSimpleCodec;
    void EnsureCached();
    void ClearIntfCache();
    void StartTimer();
    void StopTimer();

    String FPassword;
    std::unique_ptr<TSimpleCodec> FCodecObj;
    TCryptographicLibrary* FLib = nullptr;
    String FStreamCipherId;
    String FBlockCipherId;
    String FChainId;
    bool FIntfCached = false;
    std::int64_t FCountBytes = 0;
    std::int64_t FWorkLoad = 0;
    double FDuration = 0;
    std::chrono::steady_clock::time_point FStartTime;
    bool FTiming = false;
    TTextEncoding FEncoding = TTextEncoding::teANSI;
    int FGenerateAsymetricKeyPairProgress_CountPrimalityTests = 0;
};

}  // namespace crypto
