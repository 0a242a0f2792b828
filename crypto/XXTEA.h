#pragma once
// XXTEA (the corrected Block TEA) and the stream cipher built on it,
// "native.XXTEA.Large.Littleend".
//
// Framing: a message of fewer than 200 bytes is padded with b = 1..4 bytes of
// value b to whole words, extended by 8 random bytes and encrypted as one
// XXTEA block (L + b + 8 bytes out, at most 208). A longer message, with 12
// random bytes appended, goes through the stream-to-block adapter with XXTEA
// as a block cipher of 212-byte blocks and a chaining mode (CBC unless the
// cipher was parameterized with another): with CBC that is an 8-byte nonce and
// as many bytes as the message plus 12, so at least 220. The decryptor tells
// the two apart by whether 212 bytes arrive. There is no integrity check: a
// corrupt short ciphertext decrypts to garbage cut as far as its pad byte says.
//
// Keys are 16 bytes (four little-endian words), stored as those bytes.
// Encryptors and decryptors borrow their key and output stream, which must
// outlive them.
//
// The engine encrypts a whole array of n >= 2 32-bit words at once under a key of
// four words. Bytes map to words little-endian.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/CryptoFramework.h"

namespace crypto {

using TXXTEAKey = std::uint32_t[4];

// Copies n words from input to output and encrypts (decrypts) them there; input
// and output may be the same array. n below 2 raises with "Plaintext too short"
// or "Ciphertext too short".
void XXTEA_Encrypt(const TXXTEAKey& key, const std::uint32_t* plaintext, std::uint32_t* ciphertext, std::size_t n);
void XXTEA_Decrypt(const TXXTEAKey& key, const std::uint32_t* ciphertext, std::uint32_t* plaintext, std::size_t n);

// ---------------------------------------------------------------------------

class TXXTEA_LE_Key : public TSymetricKey {
public:
    ~TXXTEA_LE_Key() override { Burn(); }
    // The next 16 bytes of Source; fewer raise rtl::EReadError.
    static std::unique_ptr<TXXTEA_LE_Key> ReadFrom(TStream& Source);
    void SaveToStream(TStream& Stream) override;
    void Burn() override;

    TXXTEAKey FNativeKey = {};
};

// XXTEA as a block cipher of FBlockSize bits (a multiple of 64), for the
// stream-to-block adapter; it makes no keys of its own.
class TXXTEA_Block : public IBlockCipher {
public:
    explicit TXXTEA_Block(int BlockSizeInBits) : FBlockSize(BlockSizeInBits) {}
    String DisplayName() override { return {}; }
    String ProgId() override { return {}; }
    TAlgorithmicFeatureSet Features() override {
        return {afCryptographicallyWeak, afForRunTimeOnly, afOpenSourceSoftware};
    }
    String DefinitionURL() override { return {}; }
    String WikipediaReference() override { return {}; }
    std::unique_ptr<TSymetricKey> GenerateKey(TStream&) override { return nullptr; }
    std::unique_ptr<TSymetricKey> LoadKeyFromStream(TStream&) override { return nullptr; }
    int BlockSize() override { return FBlockSize; }
    int KeySize() override { return 128; }
    int SeedByteSize() override { return -1; }
    // Key must be a TXXTEA_LE_Key.
    IBlockCodecPtr MakeBlockCodec(TSymetricKey& Key) override;
    TBytes SelfTest_Key() override { return {}; }
    TBytes SelfTest_Plaintext() override { return {}; }
    TBytes SelfTest_Ciphertext() override { return {}; }

private:
    int FBlockSize;
};

class TXXTEA_BlockCodec : public IBlockCodec {
public:
    TXXTEA_BlockCodec(int BlockSizeInBits, TXXTEA_LE_Key& Key);
    ~TXXTEA_BlockCodec() override { Reset(); }
    void Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    // Wipes both word arrays.
    void Reset() override;
    void Burn() override {}

private:
    int FBlockSize_InBytes;
    TXXTEA_LE_Key* FKey;
    std::vector<std::uint32_t> FPlaintext_Longs;
    std::vector<std::uint32_t> FCiphertext_Longs;
};

// A write-only stream that passes everything on to FOutputStream except the
// last FClipAmount bytes written, which it holds back and drops at
// EndStreaming. Reading, seeking and sizes do nothing.
class TAbbrieviatingStream : public TStream {
public:
    TAbbrieviatingStream(TStream& OutputStream, int ClipAmount);
    ~TAbbrieviatingStream() override;
    TAbbrieviatingStream(const TAbbrieviatingStream&) = delete;
    TAbbrieviatingStream& operator=(const TAbbrieviatingStream&) = delete;

    std::int64_t Read(void*, std::int64_t) override { return 0; }
    // Answers the bytes taken; fewer than Count when the output refused some.
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t, rtl::TSeekOrigin) override { return 0; }
    void SetSize(std::int64_t) override {}
    std::int64_t Size() override { return 0; }
    // Drops (and wipes) the held bytes.
    void EndStreaming();

private:
    TStream* FOutputStream;
    int FClipAmount;
    TBytes FBuffer;
    int FBufLen = 0;
};

class TXXTEA_LargeBlock : public IStreamCipher,
                          public IControlObject,
                          public std::enable_shared_from_this<TXXTEA_LargeBlock> {
public:
    explicit TXXTEA_LargeBlock(IBlockChainingModelPtr Chaining = nullptr) : FChaining(std::move(Chaining)) {}
    String DisplayName() override { return u"XXTEA (large block; little-endien)"; }
    String ProgId() override { return u"native.XXTEA.Large.Littleend"; }
    TAlgorithmicFeatureSet Features() override {
        return {afCryptographicallyWeak, afOpenSourceSoftware, afDoesNotNeedSalt};
    }
    String DefinitionURL() override { return u"http://www.movable-type.co.uk/scripts/xxtea.pdf"; }
    String WikipediaReference() override { return u"XXTEA"; }
    // Both take the next 16 bytes of the stream.
    std::unique_ptr<TSymetricKey> GenerateKey(TStream& Seed) override;
    std::unique_ptr<TSymetricKey> LoadKeyFromStream(TStream& Store) override;
    int SeedByteSize() override { return 128; }
    // A cipher holding the chaining mode that Params (an IBlockCipherSelector)
    // selects; nullptr when this one already has a mode or Params gives none.
    IStreamCipherPtr Parameterize(IInterface* Params) override;
    std::shared_ptr<IStreamEncryptor> Start_Encrypt(TSymetricKey& Key, TStream& CipherText) override;
    std::shared_ptr<IStreamDecryptor> Start_Decrypt(TSymetricKey& Key, TStream& PlainText) override;
    IInterface* ControlObject() override { return this; }

    IBlockChainingModelPtr Chaining() const { return FChaining; }

private:
    IBlockChainingModelPtr FChaining;
};

// What both directions of the large-block cipher share: the owner whose
// chaining mode a long message uses, the key, and the buffering state. A
// message stays in the buffer until it is known to be long; a long one then
// goes through the fixed-block cipher that this object selects.
class TXXTEA_LargeBlock_LE_Codec : public IBlockCipherSelector {
public:
    // The fixed large block, and the owner's mode (CBC when it has none).
    IBlockCipherPtr GetBlockCipher() override;
    IBlockChainingModelPtr GetChainMode() override;

protected:
    TXXTEA_LargeBlock_LE_Codec(std::shared_ptr<TXXTEA_LargeBlock> Owner, TXXTEA_LE_Key& Key)
        : FOwner(std::move(Owner)), FKey(&Key) {}
    // Sets FFixedCipher to the stream cipher over GetBlockCipher and GetChainMode.
    void SelectFixedCipher();

    std::shared_ptr<TXXTEA_LargeBlock> FOwner;
    TXXTEA_LE_Key* FKey;
    int FBufLen = 0;
    bool FisBuffering = true;
    IStreamCipherPtr FFixedCipher;
};

class TXXTEA_LargeBlock_LE_Encryptor : public IStreamEncryptor,
                                       public TXXTEA_LargeBlock_LE_Codec,
                                       public std::enable_shared_from_this<TXXTEA_LargeBlock_LE_Encryptor> {
public:
    TXXTEA_LargeBlock_LE_Encryptor(std::shared_ptr<TXXTEA_LargeBlock> Owner, TXXTEA_LE_Key& Key,
                                   TStream& CipherText);
    ~TXXTEA_LargeBlock_LE_Encryptor() override;
    void Encrypt(TStream& Plaintext) override;
    // Writes the rest of the message and makes the encryptor ready for another.
    void End_Encrypt() override;
    void Reset() override;

private:
    void StartLongMode();

    TStream* FCipherText;
    Byte FBuffer[200] = {};
    std::shared_ptr<IStreamEncryptor> FFixedEnc;
};

class TXXTEA_LargeBlock_LE_Decryptor : public IStreamDecryptor,
                                       public TXXTEA_LargeBlock_LE_Codec,
                                       public std::enable_shared_from_this<TXXTEA_LargeBlock_LE_Decryptor> {
public:
    TXXTEA_LargeBlock_LE_Decryptor(std::shared_ptr<TXXTEA_LargeBlock> Owner, TXXTEA_LE_Key& Key,
                                   TStream& PlainText);
    ~TXXTEA_LargeBlock_LE_Decryptor() override;
    void Decrypt(TStream& Ciphertext) override;
    // Writes the rest of the message and makes the decryptor ready for another.
    void End_Decrypt() override;
    void Reset() override;

private:
    void StartLongMode();

    TStream* FPlainText;
    Byte FBuffer[212] = {};
    std::shared_ptr<IStreamDecryptor> FFixedDec;
    std::unique_ptr<TAbbrieviatingStream> FOutputBuffer;
};

}  // namespace crypto
