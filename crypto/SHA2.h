#pragma once
// The SHA-2 family (SHA-224, SHA-256, SHA-384, SHA-512, SHA-512/224, SHA-512/256).
//
// Engine: the two compression functions over one block of big-endian words and
// the initial hash values of each member.

#include <cstdint>

namespace crypto {

enum class TSHA2FamilyMember { SHA_224, SHA_256, SHA_348, SHA_512, SHA_512_224, SHA_512_256 };

// Compresses one 64-byte block into the eight 32-bit words of H.
void SHA256_Compress(std::uint32_t (&H)[8], const std::uint8_t* block);
// Compresses one 128-byte block into the eight 64-bit words of H.
void SHA512_Compress(std::uint64_t (&H)[8], const std::uint8_t* block);

// Initial hash values: SHA_224 and SHA_256 for the 32-bit function, the other
// four for the 64-bit one.
void SHA2_InitialHash(TSHA2FamilyMember member, std::uint32_t (&H)[8]);
void SHA2_InitialHash(TSHA2FamilyMember member, std::uint64_t (&H)[8]);

}  // namespace crypto
