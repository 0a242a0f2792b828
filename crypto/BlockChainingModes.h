#pragma once
// Block chaining modes: ECB, CBC, PCBC, CFB, 8-bit CFB, OFB and CTR. A mode is a
// stateless descriptor (IBlockChainingModel) that makes chain links; a link
// carries the running chaining value of one message and transforms one block
// (or, in 8-bit CFB, one byte) at a time through a block codec.
//
// Ownership: the caller owns a link; the link borrows the key (which must
// outlive it) and shares the block codec. Its chaining value is a private copy
// of the initial vector, wiped by Burn and on destruction. The block streams a
// link is given must be distinct objects holding at least one block.

#include <memory>
#include <vector>

#include "crypto/CryptoFramework.h"

namespace crypto {

class TBlockChainLink {
public:
    TBlockChainLink(TSymetricKey& Key, TMemoryStream& IV, IBlockCodecPtr Cipher);
    virtual ~TBlockChainLink();
    TBlockChainLink& operator=(const TBlockChainLink&) = delete;

    // Wipes the chaining value and forgets the key.
    virtual void Burn();
    // Copies IV (one block) into the chaining value.
    virtual void Reset(TMemoryStream& IV);
    // A link of the same class over the same key and codec, with its own copy
    // of the chaining value and work buffers.
    virtual std::unique_ptr<TBlockChainLink> Clone() = 0;
    // Plaintext is the input of Encrypt_Block and the output of Decrypt_Block.
    virtual void Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) = 0;
    virtual void Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) = 0;
    // Byte-wise forms; the base passes the byte through unchanged.
    virtual void Encrypt_8bit(Byte Plaintext, Byte& Ciphertext) { Ciphertext = Plaintext; }
    virtual void Decrypt_8bit(Byte& Plaintext, Byte Ciphertext) { Plaintext = Ciphertext; }

    TMemoryStream& ChainingValue() { return *FCV; }

protected:
    TBlockChainLink(const TBlockChainLink& Source);
    int BlockLen() const { return static_cast<int>(FCV->Size()); }

    TSymetricKey* FKey;
    std::unique_ptr<TMemoryStream> FCV;
    IBlockCodecPtr FCipher;
};

class TECBLink : public TBlockChainLink {
public:
    using TBlockChainLink::TBlockChainLink;
    std::unique_ptr<TBlockChainLink> Clone() override;
    void Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
};

class TCBCLink : public TBlockChainLink {
public:
    // FNextCV exists only in a decrypting link.
    TCBCLink(TSymetricKey& Key, TMemoryStream& IV, IBlockCodecPtr Cipher, bool Decrypting);
    std::unique_ptr<TBlockChainLink> Clone() override;
    void Burn() override;
    void Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;

protected:
    TCBCLink(const TCBCLink& Source);

private:
    std::unique_ptr<TMemoryStream> FNextCV;
};

class TPCBCLink : public TBlockChainLink {
public:
    TPCBCLink(TSymetricKey& Key, TMemoryStream& IV, IBlockCodecPtr Cipher);
    std::unique_ptr<TBlockChainLink> Clone() override;
    void Burn() override;
    void Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;

protected:
    TPCBCLink(const TPCBCLink& Source);

private:
    std::unique_ptr<TMemoryStream> FSourceCopy;
};

class TCFB_BlockLink : public TBlockChainLink {
public:
    using TBlockChainLink::TBlockChainLink;
    std::unique_ptr<TBlockChainLink> Clone() override;
    void Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
};

class TCFB_8BitLink : public TBlockChainLink {
public:
    TCFB_8BitLink(TSymetricKey& Key, TMemoryStream& IV, IBlockCodecPtr Cipher);
    std::unique_ptr<TBlockChainLink> Clone() override;
    void Burn() override;
    // The block forms do nothing in this mode.
    void Encrypt_Block(TMemoryStream&, TMemoryStream&) override {}
    void Decrypt_Block(TMemoryStream&, TMemoryStream&) override {}
    void Encrypt_8bit(Byte Plaintext, Byte& Ciphertext) override;
    void Decrypt_8bit(Byte& Plaintext, Byte Ciphertext) override;

protected:
    TCFB_8BitLink(const TCFB_8BitLink& Source);

private:
    void Shift(Byte CipherByte);
    std::unique_ptr<TMemoryStream> FTemp;
    int FBlockSize_Minus1;
};

// Key-stream links: Encrypt_Block and Decrypt_Block both write the next block
// of key stream to their output; the adapter XORs it with the data.
class TOFBLink : public TBlockChainLink {
public:
    using TBlockChainLink::TBlockChainLink;
    std::unique_ptr<TBlockChainLink> Clone() override;
    void Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
};

// The counter is the first 8 bytes of the chaining value read as a
// little-endian integer; the other bytes never change.
class TCTRLink : public TBlockChainLink {
public:
    using TBlockChainLink::TBlockChainLink;
    std::unique_ptr<TBlockChainLink> Clone() override;
    void Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;

private:
    void Step(TMemoryStream& Output);
};

// ---------------------------------------------------------------------------
// Mode descriptors

class TChainingModeBase : public IBlockChainingModel {
public:
    String DefinitionURL() override { return {}; }
    String WikipediaReference() override { return {}; }
};

// A mode whose one link type serves both directions.
template <class TLink>
class TSameLinkMode : public TChainingModeBase {
public:
    std::unique_ptr<TBlockChainLink> NewEncryptLink(TSymetricKey& Key, TMemoryStream& IV, const IBlockCodecPtr& Cipher) override {
        return std::make_unique<TLink>(Key, IV, Cipher);
    }
    std::unique_ptr<TBlockChainLink> NewDecryptLink(TSymetricKey& Key, TMemoryStream& IV, const IBlockCodecPtr& Cipher) override {
        return std::make_unique<TLink>(Key, IV, Cipher);
    }
};

class TECB : public TSameLinkMode<TECBLink> {
public:
    String DisplayName() override { return u"ECB (with block padding)"; }
    String ProgId() override { return u"native.ECB"; }
    TAlgorithmicFeatureSet Features() override { return {afCryptographicallyWeak, afOpenSourceSoftware}; }
    String DefinitionURL() override;
    String WikipediaReference() override;
    TChainingFeatureSet ChainFeatures() override { return {cfNoIV}; }
};

class TCBC : public TChainingModeBase {
public:
    String DisplayName() override { return u"CBC"; }
    String ProgId() override { return u"native.CBC"; }
    TAlgorithmicFeatureSet Features() override { return {afStar, afOpenSourceSoftware}; }
    String DefinitionURL() override;
    String WikipediaReference() override;
    std::unique_ptr<TBlockChainLink> NewEncryptLink(TSymetricKey& Key, TMemoryStream& IV, const IBlockCodecPtr& Cipher) override;
    std::unique_ptr<TBlockChainLink> NewDecryptLink(TSymetricKey& Key, TMemoryStream& IV, const IBlockCodecPtr& Cipher) override;
    TChainingFeatureSet ChainFeatures() override { return {}; }
};

class TPCBC : public TSameLinkMode<TPCBCLink> {
public:
    String DisplayName() override { return u"PCBC"; }
    String ProgId() override { return u"native.PCBC"; }
    TAlgorithmicFeatureSet Features() override { return {afCryptographicallyWeak, afOpenSourceSoftware}; }
    String WikipediaReference() override;
    TChainingFeatureSet ChainFeatures() override { return {}; }
};

class TCFB_Block : public TSameLinkMode<TCFB_BlockLink> {
public:
    String DisplayName() override { return u"CFB"; }
    String ProgId() override { return u"native.CFB"; }
    TAlgorithmicFeatureSet Features() override { return {afOpenSourceSoftware}; }
    String DefinitionURL() override;
    String WikipediaReference() override;
    TChainingFeatureSet ChainFeatures() override { return {cfKeyStream}; }
};

class TCFB_8Bit : public TSameLinkMode<TCFB_8BitLink> {
public:
    String DisplayName() override { return u"CFB 8-bit"; }
    String ProgId() override { return u"native.CFB-8bit"; }
    TAlgorithmicFeatureSet Features() override { return {afOpenSourceSoftware}; }
    String DefinitionURL() override;
    String WikipediaReference() override;
    TChainingFeatureSet ChainFeatures() override { return {cfKeyStream, cfByteMode}; }
};

class TOFB : public TSameLinkMode<TOFBLink> {
public:
    String DisplayName() override { return u"OFB"; }
    String ProgId() override { return u"native.OFB"; }
    TAlgorithmicFeatureSet Features() override { return {afCryptographicallyWeak, afOpenSourceSoftware}; }
    String DefinitionURL() override;
    String WikipediaReference() override;
    TChainingFeatureSet ChainFeatures() override { return {cfKeyStream, cfAdapterXOR}; }
};

class TCTR : public TSameLinkMode<TCTRLink> {
public:
    String DisplayName() override { return u"CTR"; }
    String ProgId() override { return u"native.CTR"; }
    TAlgorithmicFeatureSet Features() override { return {afOpenSourceSoftware}; }
    String DefinitionURL() override;
    String WikipediaReference() override;
    TChainingFeatureSet ChainFeatures() override { return {cfKeyStream, cfAdapterXOR}; }
};

// Fresh instances of the seven modes in registration order: ECB, CBC, CFB, OFB,
// CTR, CFB-8bit, PCBC.
std::vector<IBlockChainingModelPtr> NewStockChainingModes();

}  // namespace crypto
