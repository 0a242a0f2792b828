// The engine's page ciphers on one 4056-byte page data part through
// EncryptPageData (a fresh cipher and key setup per page; the disk page
// manager keys once per database instead, see db_page_cost.cpp), next to
// OpenSSL's AES-256-CBC on the same bytes; and the engine's raw CRC-32 next
// to zlib's. And the read side as a database reads its pages: one keyed
// Rijndael-256 page cipher decrypting a page after another, next to OpenSSL's
// AES-256-CBC decryption of the same length with its context set up once.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <vector>

#include "dbengine/storage/CVXCipher.h"
#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXSecurity.h"

namespace {

constexpr std::size_t PageData = 4056;

std::vector<std::uint8_t> Page() {
    std::vector<std::uint8_t> p(PageData);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return p;
}

void EnginePage(benchmark::State& state) {
    const auto algorithm = static_cast<dbengine::TCVXCryptoAlgorithm>(state.range(0));
    auto page = Page();
    for (auto _ : state) {
        dbengine::EncryptPageData(algorithm, page.data(), static_cast<std::int64_t>(page.size()), "password");
        benchmark::DoNotOptimize(page.data());
    }
    state.SetLabel(std::string(dbengine::CryptoAlgorithmName(algorithm)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(PageData));
}
BENCHMARK(EnginePage)->DenseRange(0, dbengine::CryptoAlgorithmCount - 1);

void OpensslAes256Page(benchmark::State& state) {
    auto page = Page();
    std::vector<std::uint8_t> out(PageData + 32);
    unsigned char key[32] = {1, 2, 3}, iv[16] = {};
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int n = 0;
        EVP_EncryptUpdate(ctx, out.data(), &n, page.data(), static_cast<int>(PageData - PageData % 16));
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(PageData));
}
BENCHMARK(OpensslAes256Page);

// Both sides run by turns in each iteration; vs_peer is our time over
// OpenSSL's, summed over the iterations.
void KeyedPageDecrypt(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    dbengine::TCVXPageCipher cipher(dbengine::CryptoAlgorithmCipher(dbengine::craRijndael_256),
                                    dbengine::CryptoAlgorithmHash(dbengine::craRijndael_256), "password");
    const auto stored = Page();
    std::vector<std::uint8_t> plain(PageData), theirs(PageData);
    unsigned char key[32] = {1, 2, 3}, iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    double ours = 0, peer = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(cipher.DecryptFrom(stored.data(), plain.data(), static_cast<std::int64_t>(PageData)));
        benchmark::DoNotOptimize(plain.data());
        ours += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        int n = 0;
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
        EVP_DecryptUpdate(ctx, theirs.data(), &n, stored.data(), static_cast<int>(PageData - PageData % 16));
        benchmark::DoNotOptimize(theirs.data());
        peer += std::chrono::duration<double>(Clock::now() - start).count();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.counters["vs_peer"] = peer > 0 ? ours / peer : 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(PageData));
}
BENCHMARK(KeyedPageDecrypt);

void EngineCrc32(benchmark::State& state) {
    auto page = Page();
    for (auto _ : state) benchmark::DoNotOptimize(dbengine::CalcCRC32(0, page.data(), static_cast<std::int64_t>(PageData)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(PageData));
}
BENCHMARK(EngineCrc32);

void ZlibCrc32(benchmark::State& state) {
    auto page = Page();
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0, page.data(), static_cast<uInt>(PageData)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(PageData));
}
BENCHMARK(ZlibCrc32);

}  // namespace

BENCHMARK_MAIN();
