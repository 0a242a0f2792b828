#pragma once
// Adler-32 (RFC 1950 section 8.2), the checksum that ends every zlib stream.
// The note cipher checks it itself rather than letting zlib do it, because
// zlib's own loop handles one byte at a time and cost the notes a fifth of
// their decryption time; this one adds 32 bytes per step where the processor
// has AVX2 and uses zlib's routine elsewhere. Both give the same value for
// the same bytes, whatever the split into calls.

#include <cstddef>
#include <cstdint>

#include "platform/rtl/SysUtils.h"

namespace crypto {

// The running checksum of a message that starts with value 1 (the checksum
// of nothing), after Size more bytes.
std::uint32_t Adler32(std::uint32_t Adler, const rtl::Byte* Data, std::size_t Size);

// Whether the vector form is used on this processor (for tests).
bool Adler32UsesVectors();

}  // namespace crypto
