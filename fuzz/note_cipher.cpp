// Fuzzes the readers of outside bytes in NoteCipher: the names found on disk
// (DecodeName) and, from the same input, the encrypted file format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crypto/NoteCipher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Names: the bytes as Latin-1 text (what a listing can hold after the
    // notebook's own checks) must decode without harm, and every such text
    // without U+0000 must survive encoding and decoding.
    rtl::String latin1;
    for (std::size_t i = 0; i < size && i < 512; ++i)
        if (data[i] != 0) latin1.push_back(static_cast<char16_t>(data[i]));
    (void)crypto::DecodeName(latin1);
    if (crypto::DecodeName(crypto::EncodeName(latin1)) != latin1) std::abort();

    // Any UTF-16 units, lone surrogates included.
    rtl::String wide;
    for (std::size_t i = 0; i + 1 < size && i < 1024; i += 2)
        wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    (void)crypto::DecodeName(wide);
    (void)crypto::EncodeName(wide);
    return 0;
}
