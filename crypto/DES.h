#pragma once
// DES and triple DES: the stock block ciphers "native.DES", "native.3DES.2"
// (two independent keys, E(K1) D(K2) E(K1)) and "native.3DES.1" (three keys,
// E(K1) D(K2) E(K3)), and the DES engine they share.
//
// Keys: GenerateKey reads 8 seed bytes per key and forces even parity on
// every byte; LoadKeyFromStream reads the stored form (8, 16 or 24 bytes, the
// keys in order, no header) and refuses a byte of wrong parity with
// "Invalid key.". Block codecs borrow their key object, which must outlive them.
//
// The engine works on 64-bit values whose most significant byte is the first
// byte of the block or key (the standard's bit 1 is our bit 63). Round keys are
// the sixteen 48-bit subkeys, each kept in the low bits of a 64-bit word.
// Key parity in this library is even: the low bit of every key byte is the
// exclusive or of its seven upper bits. It plays no part in the encryption.

#include <cstdint>
#include <memory>

#include "crypto/CryptoFramework.h"

namespace crypto {

using TDESRoundKeys = std::uint64_t[16];

// Reads and writes 8 bytes as a big-endian 64-bit value.
std::uint64_t DES_LoadBlock(const std::uint8_t* bytes);
void DES_StoreBlock(std::uint64_t value, std::uint8_t* bytes);

// Expands a key (parity bits ignored) into its sixteen round keys.
void DES_ExpandKey(std::uint64_t key, TDESRoundKeys& roundKeys);
// One DES encryption (or decryption) of a 64-bit block.
std::uint64_t DES_EncryptBlock(std::uint64_t block, const TDESRoundKeys& roundKeys);
std::uint64_t DES_DecryptBlock(std::uint64_t block, const TDESRoundKeys& roundKeys);

// The byte with its low bit set to the exclusive or of its seven upper bits.
std::uint8_t DES_WithParity(std::uint8_t b);
bool DES_HasParity(std::uint8_t b);

// ---------------------------------------------------------------------------
// Keys. Burnt on destruction.

class TDESKey : public TSymetricKey {
public:
    ~TDESKey() override { Burn(); }
    // 8 bytes of Seed with parity forced; a short stream raises rtl::EReadError.
    static std::unique_ptr<TDESKey> GenerateFromSeed(TStream& Seed);
    // 8 stored bytes; wrong parity raises "Invalid key.".
    static std::unique_ptr<TDESKey> LoadFromStream(TStream& Store);
    void SaveToStream(TStream& Stream) override;
    void Burn() override;

    std::uint64_t FNativeKey = 0;
    TDESRoundKeys FExpandedKey = {};
};

class T3DESKey : public TSymetricKey {
public:
    ~T3DESKey() override { Burn(); }
    static std::unique_ptr<T3DESKey> GenerateFromSeed(TStream& Seed);
    static std::unique_ptr<T3DESKey> LoadFromStream(TStream& Store);
    void SaveToStream(TStream& Stream) override;
    void Burn() override;

    std::uint64_t FNativeKey1 = 0, FNativeKey2 = 0;
    TDESRoundKeys FExpandedKey1 = {}, FExpandedKey2 = {};
};

class T3DESKey_KO1 : public T3DESKey {
public:
    ~T3DESKey_KO1() override { Burn(); }
    static std::unique_ptr<T3DESKey_KO1> GenerateFromSeed(TStream& Seed);
    static std::unique_ptr<T3DESKey_KO1> LoadFromStream(TStream& Store);
    void SaveToStream(TStream& Stream) override;
    void Burn() override;

    std::uint64_t FNativeKey3 = 0;
    TDESRoundKeys FExpandedKey3 = {};
};

// ---------------------------------------------------------------------------
// Algorithm objects (no state; shared through the registry).

class TDES : public IBlockCipher {
public:
    String DisplayName() override { return u"DES"; }
    String ProgId() override { return u"native.DES"; }
    TAlgorithmicFeatureSet Features() override { return {afCryptographicallyWeak, afOpenSourceSoftware}; }
    String DefinitionURL() override;
    String WikipediaReference() override { return u"Data_Encryption_Standard"; }
    std::unique_ptr<TSymetricKey> GenerateKey(TStream& Seed) override;
    std::unique_ptr<TSymetricKey> LoadKeyFromStream(TStream& Store) override;
    int BlockSize() override { return 64; }
    int KeySize() override { return 56; }
    int SeedByteSize() override { return 8; }
    IBlockCodecPtr MakeBlockCodec(TSymetricKey& Key) override;
    TBytes SelfTest_Key() override;
    TBytes SelfTest_Plaintext() override;
    TBytes SelfTest_Ciphertext() override;
};

// Keying option 2. KeySize answers 80, not the 112 key bits it holds.
class T3DES : public IBlockCipher {
public:
    String DisplayName() override { return u"3DES (Keying option 2)"; }
    String ProgId() override { return u"native.3DES.2"; }
    TAlgorithmicFeatureSet Features() override { return {afOpenSourceSoftware}; }
    String DefinitionURL() override;
    String WikipediaReference() override { return u"Triple_DES"; }
    std::unique_ptr<TSymetricKey> GenerateKey(TStream& Seed) override;
    std::unique_ptr<TSymetricKey> LoadKeyFromStream(TStream& Store) override;
    int BlockSize() override { return 64; }
    int KeySize() override { return 80; }
    int SeedByteSize() override { return 16; }
    IBlockCodecPtr MakeBlockCodec(TSymetricKey& Key) override;
    TBytes SelfTest_Key() override;
    TBytes SelfTest_Plaintext() override;
    TBytes SelfTest_Ciphertext() override;
};

// Keying option 1. KeySize answers 112, not the 168 key bits it holds.
class T3DES_KO1 : public T3DES {
public:
    String DisplayName() override { return u"3DES (Keying option 1)"; }
    String ProgId() override { return u"native.3DES.1"; }
    std::unique_ptr<TSymetricKey> GenerateKey(TStream& Seed) override;
    std::unique_ptr<TSymetricKey> LoadKeyFromStream(TStream& Store) override;
    int KeySize() override { return 112; }
    int SeedByteSize() override { return 24; }
    IBlockCodecPtr MakeBlockCodec(TSymetricKey& Key) override;
    TBytes SelfTest_Key() override;
    TBytes SelfTest_Plaintext() override;
    TBytes SelfTest_Ciphertext() override;
};

// ---------------------------------------------------------------------------
// Block codecs: 8 bytes from the start of the source stream to the start of
// the target. They keep no state; Reset and Burn do nothing.

class TDESCodec : public IBlockCodec {
public:
    explicit TDESCodec(TDESKey& Key) : FKey(&Key) {}
    void Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Reset() override {}
    void Burn() override {}

private:
    TDESKey* FKey;
};

class T3DESCodec : public IBlockCodec {
public:
    explicit T3DESCodec(T3DESKey& Key) : FKey(&Key) {}
    void Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Reset() override {}
    void Burn() override {}

private:
    T3DESKey* FKey;
};

class T3DESCodec_KO1 : public IBlockCodec {
public:
    explicit T3DESCodec_KO1(T3DESKey_KO1& Key) : FKey(&Key) {}
    void Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Reset() override {}
    void Burn() override {}

private:
    T3DESKey_KO1* FKey;
};

}  // namespace crypto
