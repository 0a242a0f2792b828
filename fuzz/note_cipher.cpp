// Fuzzes the readers of outside bytes in NoteCipher: the encrypted file format
// (any bytes, any password) and the names found on disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crypto/NoteCipher.h"
#include "platform/rtl/Classes.h"

namespace {

void FuzzDecrypt(const std::uint8_t* data, std::size_t size) {
    // First byte: password length; then the password (Latin-1), then the file.
    std::size_t pwLen = size > 0 ? data[0] % 20 : 0;
    std::size_t pos = size > 0 ? 1 : 0;
    rtl::String password;
    for (; pwLen > 0 && pos < size; --pwLen, ++pos) password.push_back(static_cast<char16_t>(data[pos]));
    rtl::TMemoryStream cipher, plain;
    if (pos < size) cipher.WriteBuffer(data + pos, static_cast<std::int64_t>(size - pos));
    bool ok = false;
    try {
        ok = crypto::DecryptNoteStream(cipher, plain, password);
    } catch (...) {
        std::abort();  // the routine promises never to raise
    }
    if (!ok && plain.Size() != 0) std::abort();  // failures leave nothing behind
}

void FuzzNames(const std::uint8_t* data, std::size_t size) {
    // The bytes as Latin-1 text must decode without harm, and every such text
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzDecrypt(data, size);
    FuzzNames(data, size);
    return 0;
}
