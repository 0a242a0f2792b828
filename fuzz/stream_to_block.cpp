// Fuzz target for the stream-to-block adapter's decryptors, which read
// ciphertext from outside (files). Input: mode index, piece size, option byte,
// then the ciphertext. Corrupt input may only end in EAssertionFailed; and any
// bytes taken as plaintext must come back unchanged through encrypt + decrypt.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "crypto/AES.h"
#include "crypto/StreamToBlock.h"

using namespace crypto;

namespace {

// Hands the adapter the cipher, mode and options of one run. Its address goes to Parameterize, so
// the fields must be filled before that call.
struct TSelector : IBlockCipherSelectorEx2 {
    IBlockCipherPtr cipher;
    IBlockChainingModelPtr mode;
    TSymetricEncryptionOptionSet options;
    IBlockCipherPtr GetBlockCipher() override { return cipher; }
    IBlockChainingModelPtr GetChainMode() override { return mode; }
    TSymetricEncryptionOptionSet GetAdvancedOptions2() override { return options; }
    bool GetOnSetIV(TSetMemStreamProc&) override { return false; }
};

// Cuts the input into consecutive pieces and gives each to f in a fresh stream. Ten bytes with
// piece 4 arrive as 4, 4 and 2; empty input never calls f. piece must be above zero, or the loop
// would not advance.
void Feed(const Byte* data, std::size_t size, std::size_t piece, const std::function<void(TMemoryStream&)>& f) {
    for (std::size_t at = 0; at < size; at += piece) {
        TMemoryStream m;
        m.Assign(data + at, std::min(piece, size - at));
        f(m);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    static const auto modes = NewStockChainingModes();
    static auto aes = std::make_shared<TAES>(128);
    // Built once from a fixed seed, so an input that fails gets the same key when replayed.
    static std::unique_ptr<TSymetricKey> key = [] {
        TMemoryStream seed;
        const Byte k[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        seed.Assign(k, sizeof k);
        return aes->GenerateKey(seed);
    }();

    TSelector sel;
    sel.cipher = aes;
    sel.mode = modes[data[0] % modes.size()];
    // Gives 1 to 64, never zero: a byte of 63 gives 64, a byte of 64 gives 1.
    const std::size_t piece = 1 + data[1] % 64;
    // The option bit counts only for modes whose features include cfNoIV; for others it is
    // ignored.
    const bool openssl = (data[2] & 1) && sel.mode->ChainFeatures().Contains(cfNoIV);
    if (openssl) sel.options = {optOpenSSL_CompatibilityMode};
    auto adapter = TStreamToBlock_Adapter().Parameterize(&sel);
    const Byte* body = data + 3;
    const std::size_t n = size - 3;

    // Decrypt as ciphertext.
    {
        TMemoryStream plain;
        auto dec = adapter->Start_Decrypt(*key, plain);
        try {
            Feed(body, n, piece, [&](TMemoryStream& m) { dec->Decrypt(m); });
            // Kept inside the try because the final step may refuse the input too.
            dec->End_Decrypt();
        } catch (const EAssertionFailed&) {
        }
    }
    // Round trip as plaintext.
    TMemoryStream cipher, back;
    // No try from here on: an exception in the round trip escapes and counts as a failure.
    auto enc = adapter->Start_Encrypt(*key, cipher);
    Feed(body, n, piece, [&](TMemoryStream& m) { enc->Encrypt(m); });
    enc->End_Encrypt();
    auto dec = adapter->Start_Decrypt(*key, back);
    // Decrypts in pieces of another size, so the result cannot depend on matching boundaries: 64
    // going in becomes 33 coming back.
    Feed(cipher.Memory(), static_cast<std::size_t>(cipher.Size()), 1 + piece / 2,
         [&](TMemoryStream& m) { dec->Decrypt(m); });
    dec->End_Decrypt();
    // The test of n keeps memcmp away from the buffers when there is nothing to compare.
    if (back.Size() != static_cast<std::int64_t>(n) || (n && std::memcmp(back.Memory(), body, n) != 0)) std::abort();
    return 0;
}
