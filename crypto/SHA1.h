#pragma once
// SHA-1 (FIPS 180-1) as a hash descriptor and its working hasher. The codec
// turns passwords into keys with it; the hasher compresses whole 64-byte blocks
// handed over by TSimpleHash and pads the last partial block itself.

#include <cstdint>

#include "crypto/CryptoFramework.h"

namespace crypto {

class TSHA1 : public IHashDsc {
public:
    String DisplayName() override { return u"SHA-1"; }
    String ProgId() override { return u"native.hash.SHA-1"; }
    TAlgorithmicFeatureSet Features() override { return {afCryptographicallyWeak, afOpenSourceSoftware}; }
    String DefinitionURL() override { return u"http://www.itl.nist.gov/fipspubs/fip180-1.htm"; }
    String WikipediaReference() override { return u"SHA1"; }
    int DigestSize() override { return 160; }
    int UpdateSize() override { return 512; }
    IHasherPtr MakeHasher(IInterface* Params) override;
};

class TSHA1_Hasher : public IHasher {
public:
    TSHA1_Hasher();
    ~TSHA1_Hasher() override { Burn(); }
    // Source must hold exactly 64 bytes (else EAssertionFailed).
    void Update(TMemoryStream& Source) override;
    // PartBlock's position (at most 64) is the number of pending bytes.
    void End_Hash(TMemoryStream& PartBlock, TStream& Digest) override;
    void Burn() override;
    TBytes SelfTest_Source() override;
    TBytes SelfTest_ReferenceHashValue() override;

private:
    void Compress(const Byte* Block);
    std::uint32_t H[5];
    std::uint64_t FCount;  // message length in bits
};

}  // namespace crypto
