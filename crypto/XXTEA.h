#pragma once
// XXTEA (the corrected Block TEA) and its large-block stream cipher.
//
// The engine encrypts a whole array of n >= 2 32-bit words at once under a key of
// four words. Bytes map to words little-endian.

#include <cstddef>
#include <cstdint>

namespace crypto {

using TXXTEAKey = std::uint32_t[4];

// Copies n words from input to output and encrypts (decrypts) them there; input
// and output may be the same array. n below 2 raises with "Plaintext too short"
// or "Ciphertext too short".
void XXTEA_Encrypt(const TXXTEAKey& key, const std::uint32_t* plaintext, std::uint32_t* ciphertext, std::size_t n);
void XXTEA_Decrypt(const TXXTEAKey& key, const std::uint32_t* ciphertext, std::uint32_t* plaintext, std::size_t n);

}  // namespace crypto
