#pragma once
// Twofish: the stock block cipher "native.Twofish" (128-bit blocks) and its
// engine.
//
// A key is the seed bytes as given; its stored form is those bytes alone, so
// loading takes the whole store stream as the key. The engine uses at most the
// first 32 bytes, zero-padded to a 128-, 192- or 256-bit key: a 10-byte key
// encrypts like those bytes followed by six zeros, a 40-byte key like its first
// 32 bytes (but is stored whole).
//
// The engine's key schedule fills the 40 round subkeys and the four
// key-dependent S-boxes already multiplied through the MDS matrix, so the g
// function is four lookups. Blocks are four little-endian 32-bit words.

#include <cstdint>
#include <memory>

#include "crypto/CryptoFramework.h"

namespace crypto {

using TTwofishSubKeys = std::uint32_t[40];
using TTwofishSBoxes = std::uint32_t[4][256];

// key holds 32 bytes of which the first keyBits / 8 are used; keyBits is 128,
// 192 or 256.
void Twofish_KeySchedule(const std::uint8_t* key, int keyBits, TTwofishSubKeys& K, TTwofishSBoxes& S);
// 16 bytes in, 16 bytes out (in and out may be the same buffer).
void Twofish_EncryptBlock(const TTwofishSubKeys& K, const TTwofishSBoxes& S, const std::uint8_t* in,
                          std::uint8_t* out);
void Twofish_DecryptBlock(const TTwofishSubKeys& K, const TTwofishSBoxes& S, const std::uint8_t* in,
                          std::uint8_t* out);

// The fixed byte permutations q0 and q1, exposed for tests of the tables.
std::uint8_t Twofish_Q(int which, std::uint8_t x);

// ---------------------------------------------------------------------------

class TTwofishKey : public TSymetricKey {
public:
    ~TTwofishKey() override { Burn(); }
    // Every byte of Seed from its start is key.
    static std::unique_ptr<TTwofishKey> GenerateFromSeed(TStream& Seed);
    // The whole of Store from its start is key.
    static std::unique_ptr<TTwofishKey> LoadFromStream(TStream& Store);
    void SaveToStream(TStream& Stream) override;
    void Burn() override;

    TBytes FKeySeed;
    TTwofishSubKeys FSubKeys = {};
    TTwofishSBoxes FSBox = {};
};

class TTwoFish : public IBlockCipher, public IControlObject, public std::enable_shared_from_this<TTwoFish> {
public:
    String DisplayName() override { return u"Twofish"; }
    String ProgId() override { return u"native.Twofish"; }
    TAlgorithmicFeatureSet Features() override { return {afOpenSourceSoftware}; }
    String DefinitionURL() override { return u"https://www.schneier.com/academic/archives/1998/06/twofish_a_128-bit_bl.html"; }
    String WikipediaReference() override { return u"Twofish"; }
    std::unique_ptr<TSymetricKey> GenerateKey(TStream& Seed) override { return TTwofishKey::GenerateFromSeed(Seed); }
    std::unique_ptr<TSymetricKey> LoadKeyFromStream(TStream& Store) override {
        return TTwofishKey::LoadFromStream(Store);
    }
    int BlockSize() override { return 128; }
    int KeySize() override { return 256; }
    int SeedByteSize() override { return 32; }
    IBlockCodecPtr MakeBlockCodec(TSymetricKey& Key) override;
    TBytes SelfTest_Key() override;
    TBytes SelfTest_Plaintext() override;
    TBytes SelfTest_Ciphertext() override;
    IInterface* ControlObject() override { return this; }
};

// 16 bytes from the start of the source stream to the start of the target.
class TTwofishBlockCodec : public IBlockCodec {
public:
    TTwofishBlockCodec(std::shared_ptr<TTwoFish> Owner, TTwofishKey& Key) : FOwner(std::move(Owner)), FKey(&Key) {}
    void Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Reset() override {}
    void Burn() override {}

private:
    std::shared_ptr<TTwoFish> FOwner;
    TTwofishKey* FKey;
};

}  // namespace crypto
