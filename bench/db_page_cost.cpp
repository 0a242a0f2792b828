// What one 4 KiB database page costs to store and load with a password: the
// engine's page cipher (craRijndael_256, keyed once per database as the disk
// page manager holds it) plus the engine's CRC-32 of the plain data, next to
// the peer in the same run: OpenSSL's AES-256-CBC, also keyed once and given
// a fresh initial vector per page, plus zlib's crc32 on the same bytes. The
// counter vs_peer is the engine's time over the peer's.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <vector>

#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXSecurity.h"

namespace {

constexpr std::size_t PageData = 4096 - 40;

std::vector<std::uint8_t> Page() {
    std::vector<std::uint8_t> p(PageData);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 131 + 17);
    return p;
}

double PeerSeconds(bool Encrypt, std::vector<std::uint8_t>& Page, int Rounds) {
    std::vector<std::uint8_t> out(PageData + 32);
    const unsigned char key[32] = {1, 2, 3}, iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, Encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Rounds; ++i) {
        EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, -1);
        int n = 0;
        if (Encrypt) benchmark::DoNotOptimize(crc32(0, Page.data(), static_cast<uInt>(PageData)));
        EVP_CipherUpdate(ctx, out.data(), &n, Page.data(), static_cast<int>(PageData - PageData % 16));
        if (!Encrypt) benchmark::DoNotOptimize(crc32(0, out.data(), static_cast<uInt>(PageData)));
        benchmark::DoNotOptimize(out.data());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EVP_CIPHER_CTX_free(ctx);
    return seconds;
}

void Report(benchmark::State& state, bool Encrypt, double EngineSeconds) {
    auto page = Page();
    const int rounds = static_cast<int>(state.iterations());
    const double peer = PeerSeconds(Encrypt, page, rounds);
    state.counters["vs_peer"] = peer > 0 ? EngineSeconds / peer : 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(PageData));
}

dbengine::TCVXPageCipher& EngineCipher() {
    static dbengine::TCVXPageCipher cipher(dbengine::CryptoAlgorithmCipher(dbengine::craRijndael_256),
                                           dbengine::CryptoAlgorithmHash(dbengine::craRijndael_256), "password");
    return cipher;
}

void PageEncryptAndCrc(benchmark::State& state) {
    auto page = Page();
    auto& cipher = EngineCipher();
    double engine = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(dbengine::CalcCRC32(0, page.data(), static_cast<std::int64_t>(PageData)));
        cipher.Encrypt(page.data(), static_cast<std::int64_t>(PageData));
        engine += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(page.data());
    }
    Report(state, true, engine);
}
BENCHMARK(PageEncryptAndCrc);

void PageDecryptAndCrc(benchmark::State& state) {
    auto page = Page();
    auto& cipher = EngineCipher();
    double engine = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        cipher.Decrypt(page.data(), static_cast<std::int64_t>(PageData));
        benchmark::DoNotOptimize(dbengine::CalcCRC32(0, page.data(), static_cast<std::int64_t>(PageData)));
        engine += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(page.data());
    }
    Report(state, false, engine);
}
BENCHMARK(PageDecryptAndCrc);

}  // namespace

BENCHMARK_MAIN();
