#pragma once
// Twofish.
//
// The engine's key schedule fills TTwofishSchedule: the 40 round subkeys and the
// four key-dependent S-boxes already multiplied through the MDS matrix, so the g
// function is four lookups. Blocks are four little-endian 32-bit words.

#include <cstdint>

namespace crypto {

struct TTwofishSchedule {
    std::uint32_t K[40];
    std::uint32_t S[4][256];
};

// key holds 32 bytes of which the first keyBits / 8 are used; keyBits is 128,
// 192 or 256.
void Twofish_KeySchedule(const std::uint8_t* key, int keyBits, TTwofishSchedule& schedule);
// 16 bytes in, 16 bytes out (in and out may be the same buffer).
void Twofish_EncryptBlock(const TTwofishSchedule& schedule, const std::uint8_t* in, std::uint8_t* out);
void Twofish_DecryptBlock(const TTwofishSchedule& schedule, const std::uint8_t* in, std::uint8_t* out);

// The fixed byte permutations q0 and q1, exposed for tests of the tables.
std::uint8_t Twofish_Q(int which, std::uint8_t x);

}  // namespace crypto
