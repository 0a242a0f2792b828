#pragma once
// MD5 (RFC 1321).
//
// Engine: the compression of one 64-byte block (little-endian words) into the
// four chaining words.

#include <cstdint>

namespace crypto {

// The initial value of A, B, C, D.
void MD5_InitialState(std::uint32_t (&ABCD)[4]);
void MD5_Compress(std::uint32_t (&ABCD)[4], const std::uint8_t* block);

}  // namespace crypto
