#pragma once
// AES (FIPS-197) with 128-, 192- and 256-bit keys, shaped into the library's
// block-cipher objects. Blocks go through the processor's AES instructions when
// it has them and through portable tables otherwise; both give the same bytes.
//
// Ownership: TAES lives in the registry; TAESKey is owned by whoever generated
// it and must outlive every codec made from it; a codec belongs to one operation.

#include <cstdint>
#include <memory>

#include "crypto/CryptoFramework.h"

namespace crypto {

class TAES;

// The expanded key. Holds the raw key in its first Nk words of w.
class TAESKey : public TSymetricKey {
public:
    // Both read exactly KeySize / 8 bytes (a short stream raises rtl::EReadError).
    TAESKey(TStream& GenSeed, TAES& Cipher);
    static std::unique_ptr<TAESKey> LoadFromStream(TStream& Store, TAES& Cipher);
    ~TAESKey() override;

    void SaveToStream(TStream& Stream) override;
    void Burn() override;

    int KeySize() const { return FKeySize; }
    int Rounds() const { return Nr; }

private:
    friend class TAESBlockCodec;
    void ExpandKey();

    int FKeySize;
    int Nk;     // key words: 4, 6, 8
    int Nr;     // rounds: 10, 12, 14
    int FCols;  // words of the expanded key used: 4 * (Nr + 1)
    // Column words, row 0 in the lowest byte, so the memory of w[4r..4r+3] is
    // round key r in FIPS-197 byte order.
    alignas(16) std::uint32_t w[60];
    // Round keys for the processor's decryption instructions (the equivalent
    // inverse cipher's), filled only when the hardware path is taken.
    alignas(16) Byte dk[15][16];
};

class TAES : public IBlockCipher, public IControlObject, public std::enable_shared_from_this<TAES> {
public:
    // Raises "Invalid key size for AES." for a size other than 128, 192, 256.
    explicit TAES(int KeySize1);

    String DisplayName() override { return u"AES-%d"; }
    String ProgId() override;
    TAlgorithmicFeatureSet Features() override;
    String DefinitionURL() override;
    String WikipediaReference() override { return u"Advanced_Encryption_Standard"; }
    std::unique_ptr<TSymetricKey> GenerateKey(TStream& Seed) override;
    std::unique_ptr<TSymetricKey> LoadKeyFromStream(TStream& Store) override;
    int BlockSize() override { return 128; }
    int KeySize() override { return FKeySize; }
    int SeedByteSize() override { return FKeySize / 8; }
    // The key must be a TAESKey of this key size.
    IBlockCodecPtr MakeBlockCodec(TSymetricKey& Key) override;
    TBytes SelfTest_Key() override;
    TBytes SelfTest_Plaintext() override;
    TBytes SelfTest_Ciphertext() override;
    IInterface* ControlObject() override { return static_cast<IBlockCipher*>(this); }

private:
    int FKeySize;
};

// Whether this processor has the AES instructions, and a switch that makes new
// codecs use the portable tables even so (for tests and comparisons).
bool AESHardwareAvailable();
void SetAESHardwareEnabled(bool Enabled);

class TAESBlockCodec : public IBlockCodec {
public:
    TAESBlockCodec(std::shared_ptr<TAES> Cipher, TAESKey& Key);
    ~TAESBlockCodec() override { Burn(); }

    // Reads 16 bytes from the start of Plaintext (rtl::EReadError when it has
    // fewer) and writes 16 bytes at the start of Ciphertext; Decrypt_Block the
    // other way round. Both streams end at position 16.
    void Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) override;
    void Reset() override;
    void Burn() override;

    // Direct forms for bulk work. In and Out may be the same buffer.
    void EncryptBlock(const Byte* In, Byte* Out);
    void DecryptBlock(const Byte* In, Byte* Out);
    // Standard CBC over whole blocks; IV is updated to the last ciphertext block.
    void EncryptCBC(const Byte* In, Byte* Out, std::size_t Blocks, Byte IV[16]);
    void DecryptCBC(const Byte* In, Byte* Out, std::size_t Blocks, Byte IV[16]);
    bool UsesHardware() const { return FHardware; }

private:
    std::shared_ptr<TAES> FCipher;
    TAESKey* FKey;
    alignas(16) std::uint32_t State[4];
    int Nr;
    bool FHardware;
};

}  // namespace crypto
