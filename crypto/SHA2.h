#pragma once
// The SHA-2 family (SHA-224, SHA-256, SHA-384, SHA-512, SHA-512/224, SHA-512/256).
//
// TSHA2 is the descriptor of one member ("native.hash.SHA-256", ...); its
// MakeHasher makes a fresh working object that the hash framework feeds one
// block at a time and then finishes with End_Hash, which pads the message,
// writes the digest and zeroes the chaining words.
//
// Engine: the two compression functions over one block of big-endian words and
// the initial hash values of each member.

#include <cstdint>
#include <memory>

#include "crypto/CryptoFramework.h"

namespace crypto {

// SHA_348 is the 384-bit member (the name is kept as the library spells it).
enum class TSHA2FamilyMember { SHA_224, SHA_256, SHA_348, SHA_512, SHA_512_224, SHA_512_256 };

// Compresses one 64-byte block into the eight 32-bit words of H.
void SHA256_Compress(std::uint32_t (&H)[8], const std::uint8_t* block);
// Compresses one 128-byte block into the eight 64-bit words of H.
void SHA512_Compress(std::uint64_t (&H)[8], const std::uint8_t* block);

// Initial hash values: SHA_224 and SHA_256 for the 32-bit function, the other
// four for the 64-bit one.
void SHA2_InitialHash(TSHA2FamilyMember member, std::uint32_t (&H)[8]);
void SHA2_InitialHash(TSHA2FamilyMember member, std::uint64_t (&H)[8]);

// ---------------------------------------------------------------------------
// Working objects. Update takes exactly one block (64 bytes for SHA-224 and
// SHA-256, 128 for the others); End_Hash takes the block-sized stream whose
// position is the number of message bytes still pending in it. Size checks
// raise EAssertionFailed ("TSHA256.Update - Wrong block size." and the like).

class TSHA2_BaseHasher : public IHasher {
public:
    explicit TSHA2_BaseHasher(TSHA2FamilyMember Algorithm) : FAlgorithm(Algorithm) {}
    virtual void InitHashVectors() = 0;

protected:
    TSHA2FamilyMember FAlgorithm;
    std::uint64_t FCount = 0;  // message bits counted so far
    bool FisEnding = false;    // the final blocks are being compressed
};

// The block step, the final padding and the burning of one word width; the
// members below differ only in their initial hash value and self-test.
template <class Word>
class TSHA2_WordHasher : public TSHA2_BaseHasher {
public:
    explicit TSHA2_WordHasher(TSHA2FamilyMember Algorithm) : TSHA2_BaseHasher(Algorithm) {}
    ~TSHA2_WordHasher() override { Burn(); }
    void Update(TMemoryStream& Source) override;
    void End_Hash(TMemoryStream& PartBlock, TStream& Digest) override;
    void Burn() override;

protected:
    Word FH[8] = {};
};

extern template class TSHA2_WordHasher<std::uint32_t>;
extern template class TSHA2_WordHasher<std::uint64_t>;

class TSHA256 : public TSHA2_WordHasher<std::uint32_t> {
public:
    explicit TSHA256(TSHA2FamilyMember Algorithm = TSHA2FamilyMember::SHA_256) : TSHA2_WordHasher(Algorithm) {}
    void InitHashVectors() override;
    TBytes SelfTest_Source() override;
    TBytes SelfTest_ReferenceHashValue() override;
};

class TSHA224 : public TSHA256 {
public:
    TSHA224() : TSHA256(TSHA2FamilyMember::SHA_224) {}
    void InitHashVectors() override;
    TBytes SelfTest_Source() override;
    TBytes SelfTest_ReferenceHashValue() override;
};

class TSHA512 : public TSHA2_WordHasher<std::uint64_t> {
public:
    explicit TSHA512(TSHA2FamilyMember Algorithm = TSHA2FamilyMember::SHA_512) : TSHA2_WordHasher(Algorithm) {}
    void InitHashVectors() override;
    TBytes SelfTest_Source() override;
    TBytes SelfTest_ReferenceHashValue() override;
};

class TSHA384 : public TSHA512 {
public:
    TSHA384() : TSHA512(TSHA2FamilyMember::SHA_348) {}
    void InitHashVectors() override;
    TBytes SelfTest_Source() override;
    TBytes SelfTest_ReferenceHashValue() override;
};

class TSHA512_224 : public TSHA512 {
public:
    TSHA512_224() : TSHA512(TSHA2FamilyMember::SHA_512_224) {}
    void InitHashVectors() override;
    TBytes SelfTest_Source() override;
    TBytes SelfTest_ReferenceHashValue() override;
};

class TSHA512_256 : public TSHA512 {
public:
    TSHA512_256() : TSHA512(TSHA2FamilyMember::SHA_512_256) {}
    void InitHashVectors() override;
    TBytes SelfTest_Source() override;
    TBytes SelfTest_ReferenceHashValue() override;
};

// ---------------------------------------------------------------------------
// The descriptor of one member; holds no state besides the member.

class TSHA2 : public IHashDsc, public IControlObject {
public:
    explicit TSHA2(TSHA2FamilyMember Algorithm) : FAlgorithm(Algorithm) {}
    String DisplayName() override;
    String ProgId() override;
    TAlgorithmicFeatureSet Features() override;
    String DefinitionURL() override;
    String WikipediaReference() override { return u"Sha-2"; }
    int DigestSize() override;
    int UpdateSize() override;
    // A new hasher of the member, with its initial hash value; Params unused.
    IHasherPtr MakeHasher(IInterface* Params) override;
    IInterface* ControlObject() override { return this; }
    TSHA2FamilyMember Algorithm() const { return FAlgorithm; }

private:
    TSHA2FamilyMember FAlgorithm;
};

}  // namespace crypto
