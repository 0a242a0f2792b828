#pragma once
// MD5 (RFC 1321): the descriptor "native.hash.MD5" and its working object,
// driven block by block by the hash framework.
//
// Engine: the compression of one 64-byte block (little-endian words) into the
// four chaining words.

#include <cstdint>
#include <memory>

#include "crypto/CryptoFramework.h"

namespace crypto {

// The initial value of A, B, C, D.
void MD5_InitialState(std::uint32_t (&ABCD)[4]);
void MD5_Compress(std::uint32_t (&ABCD)[4], const std::uint8_t* block);

// Update takes exactly 64 bytes (else EAssertionFailed "TMD5_Hasher.Update -
// Wrong block size."); End_Hash takes the block whose position is the number
// of pending bytes (more than 64 raises "TSHA1_Hasher.End_Hash - Wrong block
// size.", the text the library has always used here).
class TMD5_Hasher : public IHasher {
public:
    TMD5_Hasher() { MD5_InitialState(ABCD); }
    ~TMD5_Hasher() override { Burn(); }
    void Update(TMemoryStream& Source) override;
    void End_Hash(TMemoryStream& PartBlock, TStream& Digest) override;
    void Burn() override;
    TBytes SelfTest_Source() override;
    TBytes SelfTest_ReferenceHashValue() override;

    std::uint32_t ABCD[4];
    std::uint64_t FCount = 0;  // bits counted, including the final blocks
};

class TMD5 : public IHashDsc {
public:
    String DisplayName() override { return u"MD5"; }
    String ProgId() override { return u"native.hash.MD5"; }
    TAlgorithmicFeatureSet Features() override { return {afCryptographicallyWeak, afOpenSourceSoftware}; }
    String DefinitionURL() override { return u"http://www.ietf.org/rfc/rfc1321.txt"; }
    String WikipediaReference() override { return u"MD5"; }
    int DigestSize() override { return 128; }
    int UpdateSize() override { return 512; }
    IHasherPtr MakeHasher(IInterface*) override { return std::make_shared<TMD5_Hasher>(); }
};

}  // namespace crypto
