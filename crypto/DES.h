#pragma once
// DES and triple DES.
//
// The engine works on 64-bit values whose most significant byte is the first
// byte of the block or key (the standard's bit 1 is our bit 63). Round keys are
// the sixteen 48-bit subkeys, each kept in the low bits of a 64-bit word.
// Key parity in this library is even: the low bit of every key byte is the
// exclusive or of its seven upper bits. It plays no part in the encryption.

#include <cstdint>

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

}  // namespace crypto
