// AES-256-CBC throughput of our cipher next to OpenSSL's EVP interface, on the
// same buffers in the same run. Ours/Encrypt and Ours/Decrypt use the
// processor's AES instructions when present, Ours/*Tables the portable tables,
// and Adapter/* the whole stream-to-block path (nonce, block buffers, chain
// link per block) that note encryption goes through.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "crypto/AES.h"
#include "crypto/StreamToBlock.h"

namespace {

using crypto::Byte;

// A whole number of 16-byte AES blocks, 65536 / 16 = 4096, so no case here needs padding to fill a
// last block.
constexpr std::size_t BufferBytes = 64 * 1024;

// Fixed, repeatable data for every case. The casts keep the low byte: in[8] is 251, and in[9] is
// 282 - 256 = 26.
struct TFixture {
    std::vector<Byte> key = std::vector<Byte>(32), iv = std::vector<Byte>(16), in = std::vector<Byte>(BufferBytes),
                      out = std::vector<Byte>(BufferBytes);
    TFixture() {
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<Byte>(i * 7 + 1);
        for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<Byte>(i * 13 + 5);
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<Byte>(i * 31 + 3);
    }
};

void Ours(benchmark::State& state, bool encrypt, bool hardware) {
    if (hardware && !crypto::AESHardwareAvailable()) {
        state.SkipWithError("no AES instructions");
        return;
    }
    TFixture f;
    // This switch is process-wide. It is set before the key and codec are made, and turned back on
    // below before timing starts, so the table cases rely on the choice being taken by then, and
    // later benchmarks find the hardware path enabled.
    crypto::SetAESHardwareEnabled(hardware);
    auto aes = std::make_shared<crypto::TAES>(256);
    crypto::TMemoryStream seed;
    seed.Assign(f.key.data(), f.key.size());
    auto key = aes->GenerateKey(seed);
    // The cast is unchecked: EncryptCBC and DecryptCBC are called on the concrete codec type, so
    // MakeBlockCodec must return a TAESBlockCodec here.
    auto codec = std::static_pointer_cast<crypto::TAESBlockCodec>(aes->MakeBlockCodec(*key));
    crypto::SetAESHardwareEnabled(true);
    Byte v[16];
    for (auto _ : state) {
        // The chain value is a writable buffer, so it is reloaded to start every pass from the
        // same IV.
        std::memcpy(v, f.iv.data(), 16);
        if (encrypt) codec->EncryptCBC(f.in.data(), f.out.data(), BufferBytes / 16, v);
        else codec->DecryptCBC(f.in.data(), f.out.data(), BufferBytes / 16, v);
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(BufferBytes));
}

void OpenSSL(benchmark::State& state, bool encrypt) {
    TFixture f;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0;
        // Passing key and IV on every pass restarts the chain and also repeats the key setup
        // inside the timed loop, whereas Ours prepares its codec beforehand.
        EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, f.key.data(), f.iv.data(), encrypt ? 1 : 0);
        // With padding on, decryption would hold back the last block until a final call. With it
        // off, the single update writes all 4096 blocks.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, f.out.data(), &n, f.in.data(), static_cast<int>(BufferBytes));
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(BufferBytes));
}

void Adapter(benchmark::State& state, bool encrypt) {
    TFixture f;
    auto aes = std::make_shared<crypto::TAES>(256);
    crypto::TMemoryStream seed, in, out, cipherText;
    seed.Assign(f.key.data(), f.key.size());
    auto key = aes->GenerateKey(seed);
    crypto::TStreamToBlock_Adapter adapter(aes, std::make_shared<crypto::TCBC>(), {}, {});
    in.Assign(f.in.data(), f.in.size());
    {
        // Encrypted once outside the timed loop, to give the decrypt case its input.
        auto enc = adapter.Start_Encrypt(*key, cipherText);
        enc->Encrypt(in);
        enc->End_Encrypt();
    }
    for (auto _ : state) {
        // Emptied and rewound so that each pass writes from the start instead of growing the
        // stream.
        out.SetSize(0);
        out.SetPosition(0);
        if (encrypt) {
            auto enc = adapter.Start_Encrypt(*key, out);
            enc->Encrypt(in);
            enc->End_Encrypt();
        } else {
            auto dec = adapter.Start_Decrypt(*key, out);
            dec->Decrypt(cipherText);
            dec->End_Decrypt();
        }
        benchmark::DoNotOptimize(out.Memory());
    }
    // Both directions count the plaintext size, so anything the adapter adds to the cipher stream
    // does not raise the throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(BufferBytes));
}

}  // namespace

// For Ours the two flags are encrypt and hardware, so EncryptTables (true, false) encrypts with
// the portable tables. Each hardware case is followed by its OpenSSL peer.
BENCHMARK_CAPTURE(Ours, Encrypt, true, true);
BENCHMARK_CAPTURE(OpenSSL, Encrypt, true);
BENCHMARK_CAPTURE(Ours, Decrypt, false, true);
BENCHMARK_CAPTURE(OpenSSL, Decrypt, false);
BENCHMARK_CAPTURE(Ours, EncryptTables, true, false);
BENCHMARK_CAPTURE(Ours, DecryptTables, false, false);
BENCHMARK_CAPTURE(Adapter, Encrypt, true);
BENCHMARK_CAPTURE(Adapter, Decrypt, false);

BENCHMARK_MAIN();
