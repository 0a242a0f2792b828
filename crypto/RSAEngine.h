#pragma once
// The RSA engine registered as "native.RSA": RSA key parts and key pairs with
// their stream format, the hybrid encryptor and decryptor over the RSA
// primitives, PSS signing and verification, and key-pair generation.
//
// Key stream (little-endian): the 10-byte marker "N" LF "Keyring3", a 32-bit
// version (1), a flags byte (bit 0 n, bit 1 e, bit 2 d, bit 3 p q dp dq qinv),
// then those numbers in that order, each a 32-bit byte count followed by the
// bytes, least significant first; a missing or zero number has count 0.
// A stream without the marker is read as a bare list of numbers (n, e, d).
//
// The pair and its parts share the key numbers through IHugeCardinalWrap
// references; the parts are always linked to the pair that owns them.

#include <array>
#include <memory>

#include "crypto/AsymmetricCipher.h"
#include "crypto/HugeCardinal.h"
#include "crypto/RSAPrimitives.h"

namespace crypto {

// The first bytes of every RSA key stream.
extern const std::array<Byte, 10> RSAKeyStreamMarker;

// A key number shared between the pair and its parts.
class IHugeCardinalWrap {
public:
    virtual ~IHugeCardinalWrap() = default;
    virtual THugeCardinal& Value() = 0;
    virtual void Burn() = 0;
    virtual bool IsZero() = 0;  // also true for a burnt number
};
using IHugeCardinalWrapPtr = std::shared_ptr<IHugeCardinalWrap>;

class THugeCardinalWrap : public IHugeCardinalWrap {
public:
    explicit THugeCardinalWrap(THugeCardinalPtr Value1) : FValue(std::move(Value1)) {}
    ~THugeCardinalWrap() override { Burn(); }
    THugeCardinal& Value() override { return *FValue; }
    void Burn() override { if (FValue) FValue->Burn(); }
    bool IsZero() override { return !FValue || FValue->isZero(); }

private:
    THugeCardinalPtr FValue;
};

// True for a missing or zero number.
inline bool IsMissing(const IHugeCardinalWrapPtr& X) { return !X || X->IsZero(); }

class TRSAKeyPair;

class TRSAKeyPart : public TAsymtricKeyPart {
public:
    // The bit length of n rounded up to whole bytes.
    unsigned NominalKeyBitLength() override;
    // Marker, version, flags 1 plus this part's flags, then the numbers.
    void SaveToStream(TStream& Store) override;
    // Raises "Invalid or unrecognised format for RSA key" for a version above 1
    // and "Error Message" when a number this part needs is not in the stream.
    void LoadFromStream(TStream& Store) override;
    void Burn() override;

    virtual void AddPartFlags(Byte& Flags) = 0;
    virtual void StoreE(TStream& Stream) = 0;
    virtual void StoreD(TStream& Stream) = 0;
    virtual void StoreCRT(TStream& Stream) = 0;
    virtual void LoadE(TStream& Stream) = 0;
    virtual void LoadD(TStream& Stream) = 0;
    virtual void LoadCRT(TStream& Stream) = 0;

    // Loads the numbers of Wanted (flag bits) through this part.
    void LoadWithFlags(TStream& Store, Byte Wanted);
    void StoreWithFlags(TStream& Store, Byte Flags);

    IHugeCardinalWrapPtr F_RSA_n;
    TRSAKeyPair* FOwner = nullptr;
};

class TRSA_PublicKeyPart : public TRSAKeyPart {
public:
    bool isEmpty() override { return IsMissing(F_RSA_e); }
    void Burn() override;
    void AddPartFlags(Byte& Flags) override { Flags |= 2; }
    void StoreE(TStream& Stream) override;
    void StoreD(TStream& Stream) override;
    void StoreCRT(TStream& Stream) override;
    void LoadE(TStream& Stream) override;
    void LoadD(TStream& Stream) override;
    void LoadCRT(TStream& Stream) override;

    IHugeCardinalWrapPtr F_RSA_e;
};

class TRSA_PrivateKeyPart : public TRSAKeyPart {
public:
    bool isEmpty() override { return IsMissing(F_RSA_d); }
    void Burn() override;
    void AddPartFlags(Byte& Flags) override;
    void StoreE(TStream& Stream) override;
    void StoreD(TStream& Stream) override;
    void StoreCRT(TStream& Stream) override;
    void LoadE(TStream& Stream) override;
    void LoadD(TStream& Stream) override;
    void LoadCRT(TStream& Stream) override;
    TRSACRTNumbers CRT() const;

    IHugeCardinalWrapPtr F_RSA_d, F_RSA_p, F_RSA_q, F_RSA_dp, F_RSA_dq, F_RSA_qinv;
};

class TRSAKeyPair : public TAsymetricKeyPair {
public:
    TRSAKeyPair();
    ~TRSAKeyPair() override;

    void Burn() override;
    std::unique_ptr<TAsymetricKeyPair> CreateEmpty() override;
    // Marker, version, flags, numbers (not the base form with presence bytes).
    void StoreToStream(TStream& Store, TKeyStoragePartSet Parts) override;
    // Replaces the numbers of Parts with those in Store; see the class comment.
    void LoadFromStream(TStream& Store, TKeyStoragePartSet Parts) override;

    // A 32-bit byte count and the bytes, least significant first (count 0 for none).
    virtual void StoreNumber(const IHugeCardinalWrapPtr& Number, TStream& Stream);
    // Reads one number into an empty Reference (a zero number stays missing);
    // answers whether it read. Raises rtl::EReadError for a short stream.
    virtual bool LoadNumber(TStream& Stream, IHugeCardinalWrapPtr& Reference);

    TRSA_PublicKeyPart& Public() { return static_cast<TRSA_PublicKeyPart&>(*FPublicPart); }
    TRSA_PrivateKeyPart& Private() { return static_cast<TRSA_PrivateKeyPart&>(*FPrivatePart); }
    // Hands the pair's references to its parts; raises "TRSAKeyPair linkage error."
    // when the parts are not this pair's RSA parts.
    void LinkParts();
    void CheckLinkage();

    // After a load through the parts: the pair takes their numbers, n from
    // NSource, and links again.
    void TakeFromParts(TRSAKeyPart& NSource);

    TMemoryStreamPoolRef FPool;
    IHugeCardinalWrapPtr F_RSA_n, F_RSA_d, F_RSA_e, F_RSA_p, F_RSA_q, F_RSA_dp, F_RSA_dq, F_RSA_qinv;
};

class TRSA_Encryptor : public TAsymetricEncryptor {
public:
    using TAsymetricEncryptor::TAsymetricEncryptor;
    std::unique_ptr<TSymetricKey> GenerateSymetricKey() override;
    bool VerifySignature(TStream& Document, void* ProgressSender, const TOnEncDecProgress& ProgressEvent,
                         bool& wasAborted) override;
};

class TRSA_Decryptor : public TAsymetricDecryptor {
public:
    using TAsymetricDecryptor::TAsymetricDecryptor;
    std::unique_ptr<TSymetricKey> LoadSymetricKey(TStream& Ciphertext) override;
    std::int64_t WrappedKeyLength(TMemoryStream& Head) override;
    void Sign(TStream& Signature, void* ProgressSender, const TOnEncDecProgress& ProgressEvent,
              bool& wasAborted) override;

private:
    TRSA_PrivateKeyPart& Part();
};

class TRSA_Engine : public TAsymetric_Engine {
public:
    String DisplayName() override { return u"RSA public key encryption system"; }
    String ProgId() override { return u"native.RSA"; }
    TAlgorithmicFeatureSet Features() override { return TAsymetric_Engine::Features() + TAlgorithmicFeatureSet{afStar}; }
    String DefinitionURL() override { return u"http://www.ietf.org/rfc/rfc3447.txt"; }
    String WikipediaReference() override { return u"RSA"; }
    // Both parts.
    std::unique_ptr<TSymetricKey> LoadKeyFromStream(TStream& Store) override;

    void GenerateAsymetricKeyPair(unsigned KeySizeInBits, void* ProgressSender,
                                  const TGenerateAsymetricKeyPairProgress& ProgressEvent,
                                  std::unique_ptr<TSymetricKey>& KeyPair, bool& wasAborted) override;
    std::unique_ptr<TAsymetricKeyPair> KeyPairClass() override;
    std::shared_ptr<TAsymetricEncryptor> EncryptorClass(TAsymtricKeyPart& Key, TStream& CipherText) override;
    std::shared_ptr<TAsymetricDecryptor> DecryptorClass(TAsymtricKeyPart& Key, TStream& PlainText) override;
    std::unique_ptr<TAsymetricKeyPair> CreateFromStream(TStream& Store, TKeyStoragePartSet Parts) override;
};

}  // namespace crypto
