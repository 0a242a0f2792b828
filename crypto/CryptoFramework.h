#pragma once
// The shared vocabulary of the cipher library: the algorithm interfaces every
// cipher, chaining mode and hash implements, the feature sets callers test, the
// abstract symmetric key, and the simple block cipher that turns a plain
// byte-array transform into a block cipher.
//
// Ownership: algorithm objects live behind std::shared_ptr and are freed with
// their last reference. Keys (TSymetricKey) are plain objects owned by whoever
// made them (std::unique_ptr); encryptors, block codecs and chain links only
// borrow a key, so the key must outlive them. Keys are burnt before release.
//
// Failures: misuse raises rtl::Exception with a text naming class and operation;
// broken internal contracts and corrupt outside input raise EAssertionFailed,
// which is always on (release builds keep it).

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace crypto {

using rtl::Byte;
using rtl::String;
using rtl::TMemoryStream;
using rtl::TStream;
using TBytes = std::vector<Byte>;

// A small set of enumeration values stored as bits (value n is bit n).
template <class E, class B = std::uint32_t>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> items) {
        for (E e : items) FBits |= Bit(e);
    }
    static constexpr TSet FromBits(B bits) {
        TSet s;
        s.FBits = bits;
        return s;
    }
    constexpr B Bits() const { return FBits; }
    constexpr bool Contains(E e) const { return (FBits & Bit(e)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr TSet& Include(E e) { FBits |= Bit(e); return *this; }
    constexpr TSet& Exclude(E e) { FBits &= static_cast<B>(~Bit(e)); return *this; }
    constexpr TSet operator+(TSet o) const { return FromBits(static_cast<B>(FBits | o.FBits)); }
    constexpr TSet operator-(TSet o) const { return FromBits(static_cast<B>(FBits & ~o.FBits)); }
    constexpr TSet operator*(TSet o) const { return FromBits(static_cast<B>(FBits & o.FBits)); }
    constexpr bool operator==(const TSet&) const = default;

private:
    static constexpr B Bit(E e) { return static_cast<B>(B{1} << static_cast<unsigned>(e)); }
    B FBits = 0;
};

// Bit order matters: afStar is bit 0, and stored or compared sets rely on it.
enum TAlgorithmicFeature : unsigned {
    afStar,
    afCryptographicallyWeak,
    afNotImplementedYet,
    afForTestOnly,
    afForRunTimeOnly,
    afEncumberedByPatent,
    afEncumberedByCopyRight,
    afOpenSourceSoftware,
    afCommercial,
    afCompressor,
    afConverter,
    afBlockAdapter,
    afDisplayNameOnKeySize,
    afDoesNotNeedSalt,
    afAsymetric,
};
using TAlgorithmicFeatureSet = TSet<TAlgorithmicFeature, std::uint16_t>;

enum TSymetricEncryptionOption : unsigned { optUseGivenIV, optOpenSSL_CompatibilityMode };
using TSymetricEncryptionOptionSet = TSet<TSymetricEncryptionOption, std::uint8_t>;

// How a chaining mode wants the stream-to-block adapter to treat it.
enum TChainingFeature : unsigned {
    cfNoIV,        // no initial vector: zero vector and block padding
    cfKeyStream,   // handles final partial blocks and short messages itself
    cfAdapterXOR,  // link yields key stream only; the adapter XORs it in
    cfByteMode,    // link works byte by byte through Encrypt_8bit/Decrypt_8bit
};
using TChainingFeatureSet = TSet<TChainingFeature, std::uint8_t>;

// Lets an application change an initial vector before it is used.
using TSetMemStreamProc = std::function<void(TMemoryStream& Value)>;

// A broken internal contract or corrupt input. Never compiled out.
class EAssertionFailed : public rtl::Exception {
    using rtl::Exception::Exception;
};
inline void CryptoAssert(bool condition, const char* message) {
    if (!condition) throw EAssertionFailed(message);
}

// ---------------------------------------------------------------------------
// Keys

// The abstract key. Not copyable: copies of key material would escape Burn().
class TSymetricKey {
public:
    TSymetricKey() = default;
    virtual ~TSymetricKey() = default;
    TSymetricKey(const TSymetricKey&) = delete;
    TSymetricKey& operator=(const TSymetricKey&) = delete;
    // Writes the key's stored form, which LoadKeyFromStream reads back.
    virtual void SaveToStream(TStream& Stream) = 0;
    // Overwrites the key material.
    virtual void Burn() = 0;
};

// For algorithms that need no key material.
class TDummyKey : public TSymetricKey {
public:
    void SaveToStream(TStream&) override {}
    void Burn() override {}
};

// ---------------------------------------------------------------------------
// Interfaces. Every interface derives virtually from IInterface so that one
// object may implement several and callers can ask for another with
// dynamic_cast / std::dynamic_pointer_cast.

class IInterface {
public:
    virtual ~IInterface() = default;
};

class ICryptoGraphicAlgorithm : public virtual IInterface {
public:
    virtual String DisplayName() = 0;
    virtual String ProgId() = 0;
    virtual TAlgorithmicFeatureSet Features() = 0;
    virtual String DefinitionURL() = 0;
    virtual String WikipediaReference() = 0;
};

class IStreamEncryptor : public virtual IInterface {
public:
    // Takes the whole of Plaintext from position 0 to its end.
    virtual void Encrypt(TStream& Plaintext) = 0;
    // Flushes what is held back and resets for a new message.
    virtual void End_Encrypt() = 0;
    virtual void Reset() = 0;
};

class IStreamDecryptor : public virtual IInterface {
public:
    virtual void Decrypt(TStream& Ciphertext) = 0;
    virtual void End_Decrypt() = 0;
    virtual void Reset() = 0;
};

class IStreamCipher;
using IStreamCipherPtr = std::shared_ptr<IStreamCipher>;

class IStreamCipher : public ICryptoGraphicAlgorithm {
public:
    // A new key from a seed stream, or nullptr when the cipher cannot make one.
    virtual std::unique_ptr<TSymetricKey> GenerateKey(TStream& Seed) = 0;
    virtual std::unique_ptr<TSymetricKey> LoadKeyFromStream(TStream& Store) = 0;
    // Bytes of seed wanted, -1 when not applicable.
    virtual int SeedByteSize() = 0;
    // A cipher specialised by a parameter object (not owned), or nullptr.
    virtual IStreamCipherPtr Parameterize(IInterface* Params) = 0;
    // Key and output stream are borrowed and must outlive the encryptor.
    virtual std::shared_ptr<IStreamEncryptor> Start_Encrypt(TSymetricKey& Key, TStream& CipherText) = 0;
    virtual std::shared_ptr<IStreamDecryptor> Start_Decrypt(TSymetricKey& Key, TStream& PlainText) = 0;
};

class IStreamCipherEx2 : public IStreamCipher {
public:
    virtual std::shared_ptr<IStreamEncryptor> Start_Encrypt_WithIV(TSymetricKey& Key, TStream& CipherText,
                                                                   TStream& IV) = 0;
    virtual std::shared_ptr<IStreamDecryptor> Start_Decrypt_WithIV(TSymetricKey& Key, TStream& PlainText,
                                                                   TStream& IV) = 0;
};

// Marker: the stream cipher is itself a base64 converter.
class IisBase64Converter : public virtual IInterface {};

// One block at a time; both streams are read and written from position 0 and
// must hold at least one block where they are read.
class IBlockCodec : public virtual IInterface {
public:
    virtual void Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) = 0;
    virtual void Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) = 0;
    virtual void Reset() = 0;
    virtual void Burn() = 0;
};
using IBlockCodecPtr = std::shared_ptr<IBlockCodec>;

class IBlockCipher : public ICryptoGraphicAlgorithm {
public:
    virtual std::unique_ptr<TSymetricKey> GenerateKey(TStream& Seed) = 0;
    virtual std::unique_ptr<TSymetricKey> LoadKeyFromStream(TStream& Store) = 0;
    virtual int BlockSize() = 0;  // bits, a multiple of 8
    virtual int KeySize() = 0;    // bits
    virtual int SeedByteSize() = 0;
    // The key is borrowed; it must be one this cipher made.
    virtual IBlockCodecPtr MakeBlockCodec(TSymetricKey& Key) = 0;
    virtual TBytes SelfTest_Key() = 0;
    virtual TBytes SelfTest_Plaintext() = 0;
    virtual TBytes SelfTest_Ciphertext() = 0;
};
using IBlockCipherPtr = std::shared_ptr<IBlockCipher>;

class TBlockChainLink;  // BlockChainingModes.h

class IBlockChainingModel : public ICryptoGraphicAlgorithm {
public:
    // The caller owns the link. Key and codec stay borrowed / shared; the
    // initial vector (one block) is copied.
    virtual std::unique_ptr<TBlockChainLink> NewEncryptLink(TSymetricKey& Key, TMemoryStream& IV,
                                                            const IBlockCodecPtr& Cipher) = 0;
    virtual std::unique_ptr<TBlockChainLink> NewDecryptLink(TSymetricKey& Key, TMemoryStream& IV,
                                                            const IBlockCodecPtr& Cipher) = 0;
    virtual TChainingFeatureSet ChainFeatures() = 0;
};
using IBlockChainingModelPtr = std::shared_ptr<IBlockChainingModel>;

class IBlockCipherSelector : public virtual IInterface {
public:
    virtual IBlockCipherPtr GetBlockCipher() = 0;
    virtual IBlockChainingModelPtr GetChainMode() = 0;
};

class IBlockCipherSelectorEx2 : public IBlockCipherSelector {
public:
    virtual TSymetricEncryptionOptionSet GetAdvancedOptions2() = 0;
    // Answers whether a handler is assigned; Value receives it.
    virtual bool GetOnSetIV(TSetMemStreamProc& Value) = 0;
};

class IHasher : public virtual IInterface {
public:
    // Compresses exactly one block.
    virtual void Update(TMemoryStream& Source) = 0;
    // PartBlock holds the final partial block; its length is its position.
    // The digest is written to Digest from its start.
    virtual void End_Hash(TMemoryStream& PartBlock, TStream& Digest) = 0;
    virtual void Burn() = 0;
    virtual TBytes SelfTest_Source() = 0;
    virtual TBytes SelfTest_ReferenceHashValue() = 0;
};
using IHasherPtr = std::shared_ptr<IHasher>;

class IHashDsc : public ICryptoGraphicAlgorithm {
public:
    virtual int DigestSize() = 0;  // bits
    virtual int UpdateSize() = 0;  // bits per block
    virtual IHasherPtr MakeHasher(IInterface* Params) = 0;
};
using IHashDscPtr = std::shared_ptr<IHashDsc>;

// The object whose type describes the algorithm (the block cipher's for the
// stream-to-block adapter).
class IControlObject : public virtual IInterface {
public:
    virtual IInterface* ControlObject() = 0;
};

// Sets the object that events report as their sender.
class IEventOrigin : public virtual IInterface {
public:
    virtual void SetEventSender(void* Sender) = 0;
};

// ---------------------------------------------------------------------------
// Descriptions a cipher may carry for the codec and for design tools. A cipher
// that bounds its seed size implements ISeedRange.

struct IntegerRange {
    IntegerRange(int Min, int Max) : FMin(Min), FMax(Max) {}
    int FMin;
    int FMax;
};

struct DesignDescription {
    explicit DesignDescription(String Description1) : FDescription(std::move(Description1)) {}
    String FDescription;
};

class ISeedRange : public virtual IInterface {
public:
    virtual IntegerRange SeedRange() = 0;
};

// ---------------------------------------------------------------------------
// Base of the codec and the registry.

class ICFDx_Component : public virtual IInterface {};

class TCFDx_BaseNonVisualComponent : public virtual ICFDx_Component {
public:
    String About() const { return u"About ..."; }
    void SetAbout(const String&) {}  // read-only by design; writes are ignored
};

// ---------------------------------------------------------------------------
// The simple block cipher: a block cipher made from a transform of one block.

class TSimpleBlockCipherKey : public TSymetricKey {
public:
    ~TSimpleBlockCipherKey() override { Burn(); }
    void SaveToStream(TStream& Stream) override;
    // Zeros every byte; the length stays.
    void Burn() override;
    TBytes FKeyData;
};

class TSimpleBlockCipher : public IBlockCipher, public std::enable_shared_from_this<TSimpleBlockCipher> {
public:
    TSimpleBlockCipher(String ProgId1, String DisplayName1, TAlgorithmicFeatureSet Features1, int BlockSizeInBytes1);

    // Buffer is one block. Output receives the transformed block.
    virtual void Transform(const TBytes& Buffer, const TSimpleBlockCipherKey& Key, TBytes& Output,
                           bool doEncrypt) = 0;

    String DisplayName() override { return FDisplayName; }
    String ProgId() override { return FProgId; }
    TAlgorithmicFeatureSet Features() override { return FFeatures; }
    String DefinitionURL() override { return {}; }
    String WikipediaReference() override { return {}; }
    // Both read BlockSizeInBytes bytes; a short stream raises rtl::EReadError.
    std::unique_ptr<TSymetricKey> GenerateKey(TStream& Seed) override;
    std::unique_ptr<TSymetricKey> LoadKeyFromStream(TStream& Store) override;
    int BlockSize() override { return 8 * FBlockSizeInBytes; }
    int KeySize() override { return 8 * FBlockSizeInBytes; }
    int SeedByteSize() override { return FBlockSizeInBytes; }
    IBlockCodecPtr MakeBlockCodec(TSymetricKey& Key) override;
    TBytes SelfTest_Key() override { return {}; }
    TBytes SelfTest_Plaintext() override { return {}; }
    TBytes SelfTest_Ciphertext() override { return {}; }

protected:
    String FProgId;
    String FDisplayName;
    TAlgorithmicFeatureSet FFeatures;
    int FBlockSizeInBytes;
};

class TSimpleBlockCipherCodec : public IBlockCodec {
public:
    TSimpleBlockCipherCodec(std::shared_ptr<TSimpleBlockCipher> Cipher, TSimpleBlockCipherKey& Key);
    ~TSimpleBlockCipherCodec() override { Burn(); }
    void Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Reset() override {}
    void Burn() override;

private:
    void Run(TMemoryStream& Source, TMemoryStream& Target, bool doEncrypt);
    TSimpleBlockCipherKey* FKey;
    TBytes FBuffer;
    std::shared_ptr<TSimpleBlockCipher> FCipher;
};

}  // namespace crypto
