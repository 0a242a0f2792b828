#pragma once
// Blowfish: the stock block cipher "native.Blowfish" (64-bit blocks) and its
// engine.
//
// Keys are the seed bytes as given (any length from 1 byte). The stored form is
// one length byte, the key bytes, a flag byte and, when the flag is not 0, the
// key-dependent tables (S-boxes, then P-array, words little-endian); loading a
// flag of 0 recomputes the tables. Keys longer than 255 bytes keep only their
// first 72 bytes (the schedule reads no further, so encryption is the same),
// which lets the one-byte length of the stored form hold every key.
//
// The engine keeps the key-dependent tables in TBlowfishTables: four S-boxes of
// 256 words and the 18-word P-array. Blocks are two big-endian 32-bit halves.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/CryptoFramework.h"

namespace crypto {

struct TBlowfishTables {
    std::uint32_t S[4][256];
    std::uint32_t P[18];
};

using TBlowfishSBoxes = std::uint32_t[4][256];
using TBlowfishPArray = std::uint32_t[18];

// Fills the tables from a key of any length above 0 (the bytes repeat
// cyclically over the 72 bytes that the P-array takes).
void Blowfish_KeySchedule(const std::uint8_t* key, std::size_t keyLen, TBlowfishSBoxes& S, TBlowfishPArray& P);
// In-place block transforms on the two halves of a block.
void Blowfish_Encrypt(const TBlowfishSBoxes& S, const TBlowfishPArray& P, std::uint32_t& left, std::uint32_t& right);
void Blowfish_Decrypt(const TBlowfishSBoxes& S, const TBlowfishPArray& P, std::uint32_t& left, std::uint32_t& right);
// Byte forms: 8 bytes in, 8 bytes out (in and out may be the same buffer).
void Blowfish_EncryptBlock(const TBlowfishSBoxes& S, const TBlowfishPArray& P, const std::uint8_t* in,
                           std::uint8_t* out);
void Blowfish_DecryptBlock(const TBlowfishSBoxes& S, const TBlowfishPArray& P, const std::uint8_t* in,
                           std::uint8_t* out);

// The same on a TBlowfishTables.
inline void Blowfish_KeySchedule(const std::uint8_t* key, std::size_t keyLen, TBlowfishTables& t) {
    Blowfish_KeySchedule(key, keyLen, t.S, t.P);
}
inline void Blowfish_EncryptBlock(const TBlowfishTables& t, const std::uint8_t* in, std::uint8_t* out) {
    Blowfish_EncryptBlock(t.S, t.P, in, out);
}
inline void Blowfish_DecryptBlock(const TBlowfishTables& t, const std::uint8_t* in, std::uint8_t* out) {
    Blowfish_DecryptBlock(t.S, t.P, in, out);
}

// ---------------------------------------------------------------------------

class TBlowfishKey : public TSymetricKey {
public:
    ~TBlowfishKey() override { Burn(); }
    // Every byte of Seed from its start is key; an empty seed raises
    // "TBlowfishKey.GenerateFromSeed - Empty key.".
    static std::unique_ptr<TBlowfishKey> GenerateFromSeed(TStream& Seed);
    // Reads the stored form at the stream's position; a short stream raises
    // rtl::EReadError.
    static std::unique_ptr<TBlowfishKey> LoadFromStream(TStream& Store);
    void SaveToStream(TStream& Stream) override;
    // Length 0, tables zeroed.
    void Burn() override;

    int FKeySize = 0;  // bytes
    TBytes FSeedData;
    TBlowfishSBoxes FSBox = {};
    TBlowfishPArray FPBox = {};
};

class TBlowFish : public IBlockCipher, public IControlObject, public std::enable_shared_from_this<TBlowFish> {
public:
    String DisplayName() override { return u"Blowfish"; }
    String ProgId() override { return u"native.Blowfish"; }
    TAlgorithmicFeatureSet Features() override { return {afOpenSourceSoftware}; }
    String DefinitionURL() override { return u"https://www.schneier.com/academic/archives/1994/09/description_of_a_new.html"; }
    String WikipediaReference() override { return u"Blowfish_(cipher)"; }
    std::unique_ptr<TSymetricKey> GenerateKey(TStream& Seed) override { return TBlowfishKey::GenerateFromSeed(Seed); }
    std::unique_ptr<TSymetricKey> LoadKeyFromStream(TStream& Store) override {
        return TBlowfishKey::LoadFromStream(Store);
    }
    int BlockSize() override { return 64; }
    int KeySize() override { return 64; }
    int SeedByteSize() override { return (KeySize() + 7) / 8; }
    IBlockCodecPtr MakeBlockCodec(TSymetricKey& Key) override;
    // The stored form of the key made from "abcdefgh".
    TBytes SelfTest_Key() override;
    TBytes SelfTest_Plaintext() override;
    TBytes SelfTest_Ciphertext() override;
    IInterface* ControlObject() override { return this; }
};

// 8 bytes from the start of the source stream to the start of the target.
class TBlowfishBlockCodec : public IBlockCodec {
public:
    TBlowfishBlockCodec(std::shared_ptr<TBlowFish> Owner, TBlowfishKey& Key) : FOwner(std::move(Owner)), FKey(&Key) {}
    void Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Reset() override {}
    void Burn() override {}

private:
    std::shared_ptr<TBlowFish> FOwner;
    TBlowfishKey* FKey;
};

}  // namespace crypto
