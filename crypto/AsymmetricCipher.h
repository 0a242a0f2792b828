#pragma once
// The frame of an asymmetric algorithm in the cipher library: a stream cipher
// whose key is a key pair. Key parts and key pairs, a hybrid encryptor and
// decryptor (a fresh AES-256 key wrapped with the public key, the data itself
// AES-256-CBC through the library's own codec), signing, verification, and the
// engine base. The RSA engine (RSAEngine) fills it in.
//
// Ownership: a key pair owns its two parts. Encryptors and decryptors borrow
// their key part and their output stream, which must outlive them.

#include <cstdint>
#include <memory>

#include "crypto/Codec.h"
#include "crypto/CryptoFramework.h"

namespace crypto {

enum TKeyStoragePart : unsigned { partPublic, partPrivate };
using TKeyStoragePartSet = TSet<TKeyStoragePart, std::uint8_t>;

// One half of a key pair.
class TAsymtricKeyPart {
public:
    TAsymtricKeyPart() = default;
    virtual ~TAsymtricKeyPart() = default;
    TAsymtricKeyPart(const TAsymtricKeyPart&) = delete;
    TAsymtricKeyPart& operator=(const TAsymtricKeyPart&) = delete;

    virtual unsigned NominalKeyBitLength() = 0;
    virtual void SaveToStream(TStream& Store) = 0;
    virtual void LoadFromStream(TStream& Store) = 0;
    virtual bool isEmpty() = 0;
    virtual void Burn() = 0;
};

// A key pair is the key of an asymmetric stream cipher. Either part may be empty
// (a public key alone, say).
class TAsymetricKeyPair : public TSymetricKey {
public:
    ~TAsymetricKeyPair() override = default;

    // Both parts.
    void SaveToStream(TStream& Stream) override;
    void Burn() override;
    // A new empty pair of the same class.
    virtual std::unique_ptr<TAsymetricKeyPair> CreateEmpty() = 0;
    // The parts that exist and are not empty.
    virtual TKeyStoragePartSet HasParts();
    // Base form: per requested part a byte (1 present, 0 not), then the part's own form.
    virtual void StoreToStream(TStream& Store, TKeyStoragePartSet Parts);
    virtual bool Can_StoreToStream(TKeyStoragePartSet Parts);
    virtual void LoadFromStream(TStream& Store, TKeyStoragePartSet Parts) = 0;
    // A new pair of the same class holding copies of the parts present.
    virtual std::unique_ptr<TAsymetricKeyPair> Clone();
    // The public part's, else the private part's, else 0.
    unsigned NominalKeyBitLength();

    TAsymtricKeyPart* PublicPart() const { return FPublicPart.get(); }
    TAsymtricKeyPart* PrivatePart() const { return FPrivatePart.get(); }

protected:
    std::unique_ptr<TAsymtricKeyPart> FPublicPart;
    std::unique_ptr<TAsymtricKeyPart> FPrivatePart;
};

// The symmetric half shared by the hybrid encryptor and decryptor: a codec over
// the stream-to-block adapter with AES-256 in CBC mode.
class TAsymetricEncDec {
public:
    TAsymetricEncDec();
    virtual ~TAsymetricEncDec();
    TAsymetricEncDec(const TAsymetricEncDec&) = delete;
    TAsymetricEncDec& operator=(const TAsymetricEncDec&) = delete;
    virtual void Reset();

protected:
    std::uint64_t FBytesProcessed = 0;
    std::shared_ptr<TSimpleCodec> FSymetricCodecObj;
    ICodec* FSymetricCodec;  // FSymetricCodecObj seen as its interface
};

class TAsymetricEncryptor : public TAsymetricEncDec, public IStreamEncryptor {
public:
    TAsymetricEncryptor(TAsymtricKeyPart& Key, TStream& CipherText) : FPublicKey(&Key), FCipherText(&CipherText) {}
    // The first data of a message writes the wrapped session key, then the
    // codec's output follows.
    void Encrypt(TStream& Plaintext) override;
    void End_Encrypt() override;
    void Reset() override { TAsymetricEncDec::Reset(); }
    // A new session key, written wrapped to the ciphertext; null when it cannot be.
    virtual std::unique_ptr<TSymetricKey> GenerateSymetricKey() = 0;
    // The ciphertext stream holds the signature.
    virtual bool VerifySignature(TStream& Document, void* ProgressSender, const TOnEncDecProgress& ProgressEvent,
                                 bool& wasAborted) = 0;

protected:
    TAsymtricKeyPart* FPublicKey;
    TStream* FCipherText;
};

class TAsymetricDecryptor : public TAsymetricEncDec, public IStreamDecryptor {
public:
    TAsymetricDecryptor(TAsymtricKeyPart& Key, TStream& PlainText) : FPrivateKey(&Key), FPlainText(&PlainText) {}
    // The wrapped session key may arrive in pieces: bytes are held until it is
    // whole, so the result does not depend on how the ciphertext is cut.
    void Decrypt(TStream& Ciphertext) override;
    void End_Decrypt() override;
    void Reset() override;
    // Reads the wrapped session key from the position of Ciphertext; null on failure.
    virtual std::unique_ptr<TSymetricKey> LoadSymetricKey(TStream& Ciphertext) = 0;
    // The bytes the wrapped session key at the start of Head takes, or -1 while
    // Head is too short to tell.
    virtual std::int64_t WrappedKeyLength(TMemoryStream& Head) = 0;
    // Signs the plaintext stream (the document) into Signature.
    virtual void Sign(TStream& Signature, void* ProgressSender, const TOnEncDecProgress& ProgressEvent,
                      bool& wasAborted) = 0;

protected:
    void Feed(const Byte* Data, std::int64_t Count);
    TAsymtricKeyPart* FPrivateKey;
    TStream* FPlainText;
    TMemoryStream FHead;  // wrapped-key bytes received so far
    bool FKeyLoaded = false;
};

class TAsymetric_Engine : public IAsymetric_Engine, public std::enable_shared_from_this<TAsymetric_Engine> {
public:
    // ICryptoGraphicAlgorithm
    TAlgorithmicFeatureSet Features() override { return {afOpenSourceSoftware, afDoesNotNeedSalt, afAsymetric}; }
    // IStreamCipher
    std::unique_ptr<TSymetricKey> GenerateKey(TStream&) override { return nullptr; }
    int SeedByteSize() override { return -1; }
    IStreamCipherPtr Parameterize(IInterface*) override { return nullptr; }
    // Null unless Key is a key pair with the needed part.
    std::shared_ptr<IStreamEncryptor> Start_Encrypt(TSymetricKey& Key, TStream& CipherText) override;
    std::shared_ptr<IStreamDecryptor> Start_Decrypt(TSymetricKey& Key, TStream& PlainText) override;
    // IAsymetric_Engine
    void Sign(TStream& Document, TStream& Signature, TAsymtricKeyPart& PrivatePart, void* ProgressSender,
              const TOnEncDecProgress& ProgressEvent, bool& wasAborted) override;
    bool VerifySignature(TStream& Document, TStream& Signature, TAsymtricKeyPart& PublicPart, void* ProgressSender,
                         const TOnEncDecProgress& ProgressEvent, bool& wasAborted) override;

    virtual std::unique_ptr<TAsymetricKeyPair> KeyPairClass() = 0;  // a new empty pair
    virtual std::shared_ptr<TAsymetricEncryptor> EncryptorClass(TAsymtricKeyPart& Key, TStream& CipherText) = 0;
    virtual std::shared_ptr<TAsymetricDecryptor> DecryptorClass(TAsymtricKeyPart& Key, TStream& PlainText) = 0;
    virtual std::unique_ptr<TAsymetricKeyPair> CreateFromStream(TStream& Store, TKeyStoragePartSet Parts) = 0;
};

}  // namespace crypto
