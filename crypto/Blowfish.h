#pragma once
// Blowfish.
//
// The engine keeps the key-dependent tables in TBlowfishTables: four S-boxes of
// 256 words and the 18-word P-array. Blocks are two big-endian 32-bit halves.

#include <cstddef>
#include <cstdint>

namespace crypto {

struct TBlowfishTables {
    std::uint32_t S[4][256];
    std::uint32_t P[18];
};

// Fills the tables from a key of any length above 0 (the bytes repeat
// cyclically over the 72 bytes that the P-array takes).
void Blowfish_KeySchedule(const std::uint8_t* key, std::size_t keyLen, TBlowfishTables& tables);
// In-place block transforms on the two halves of a block.
void Blowfish_Encrypt(const TBlowfishTables& tables, std::uint32_t& left, std::uint32_t& right);
void Blowfish_Decrypt(const TBlowfishTables& tables, std::uint32_t& left, std::uint32_t& right);
// Byte forms: 8 bytes in, 8 bytes out (in and out may be the same buffer).
void Blowfish_EncryptBlock(const TBlowfishTables& tables, const std::uint8_t* in, std::uint8_t* out);
void Blowfish_DecryptBlock(const TBlowfishTables& tables, const std::uint8_t* in, std::uint8_t* out);

}  // namespace crypto
