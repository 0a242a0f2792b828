// Fuzzes the XXTEA large-block decryptor's framing reader: arbitrary bytes as
// ciphertext, fed in pieces whose size the first input byte chooses, under the
// default CBC mode and under CFB. Garbage in must give garbage out (or a clean
// library exception), never a crash, and never more plaintext than a frame can
// hold. The second half checks that what the encryptor writes for the same
// bytes decrypts back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "crypto/BlockChainingModes.h"
#include "crypto/StreamUtils.h"
#include "crypto/XXTEA.h"

namespace {

using namespace crypto;

struct TModeSelector : IBlockCipherSelector {
    IBlockChainingModelPtr Mode;
    IBlockCipherPtr GetBlockCipher() override { return nullptr; }
    IBlockChainingModelPtr GetChainMode() override { return Mode; }
};

std::int64_t Run(IStreamCipher& cipher, TSymetricKey& key, const std::uint8_t* data, std::size_t size,
                 std::size_t piece, bool encrypt, TMemoryStream& out) {
    out.Clear();
    std::shared_ptr<IStreamEncryptor> enc;
    std::shared_ptr<IStreamDecryptor> dec;
    if (encrypt) enc = cipher.Start_Encrypt(key, out);
    else dec = cipher.Start_Decrypt(key, out);
    for (std::size_t off = 0; off < size; off += piece) {
        TMemoryStream in;
        in.Assign(data + off, size - off < piece ? size - off : piece);
        if (enc) enc->Encrypt(in);
        else dec->Decrypt(in);
    }
    if (enc) enc->End_Encrypt();
    else dec->End_Decrypt();
    return out.Size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64 * 7;
    const bool useCfb = data[0] & 0x80;
    ++data;
    --size;

    auto plain = std::make_shared<TXXTEA_LargeBlock>();
    IStreamCipherPtr cipher = plain;
    if (useCfb) {
        TModeSelector cfb;
        cfb.Mode = std::make_shared<TCFB_Block>();
        cipher = plain->Parameterize(&cfb);
    }
    TMemoryStream seed;
    seed.Assign("fuzzing-key-0123", 16);
    auto key = cipher->GenerateKey(seed);

    TMemoryStream out;
    try {
        const std::int64_t n = Run(*cipher, *key, data, size, piece, false, out);
        // A short frame loses at least its 8-byte tail, a long one at least
        // its 8-byte nonce and 12-byte tail.
        if (size < 212 && n > static_cast<std::int64_t>(size >= 8 ? size - 8 : 0)) std::abort();
        if (size >= 212 && n > static_cast<std::int64_t>(size) - 20) std::abort();
    } catch (const rtl::Exception&) {
        // Corrupt input may be refused; that is a clean failure.
    }

    TMemoryStream cipherText, back;
    Run(*cipher, *key, data, size, piece, true, cipherText);
    const std::size_t expected = size == 0 ? 0 : size < 200 ? size + (4 - size % 4) + 8 : size + 20;
    if (static_cast<std::size_t>(cipherText.Size()) != expected) std::abort();
    Run(*cipher, *key, cipherText.Memory(), static_cast<std::size_t>(cipherText.Size()), piece, false, back);
    if (back.Size() != static_cast<std::int64_t>(size)) std::abort();
    for (std::size_t i = 0; i < size; ++i)
        if (back.Memory()[i] != data[i]) std::abort();
    return 0;
}
