// Encrypting and decrypting a 1 MiB note with NoteCipher, next to the same
// work done by zlib (level 9) plus OpenSSL's AES-256-CBC on the same bytes in
// the same run. The "vs_peer" counter of our benchmarks is our time divided by
// the peer's; the target is at most 1.05.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "crypto/NoteCipher.h"

namespace {

using rtl::Byte;

// Text-like content: words drawn from a small vocabulary, as notes are.
const std::vector<Byte>& NoteContent() {
    static const std::vector<Byte> Content = [] {
        const char* Words[] = {"the ", "note ", "keeps ", "a ", "meeting ", "on ", "Tuesday ", "with ",
                               "<p>", "</p>\r\n", "budget ", "2026 ", "review, ", "and ", "call ", "Anna. "};
        std::mt19937 Rng(42);
        std::vector<Byte> C;
        while (C.size() < (1u << 20)) {
            const std::string W = Words[Rng() % 16];
            C.insert(C.end(), W.begin(), W.end());
        }
        C.resize(1u << 20);
        return C;
    }();
    return Content;
}

const rtl::String kPassword = u"a password of some length";

// The peer: compress at level 9, then AES-256-CBC (with padding, as usual).
std::vector<Byte> PeerEncrypt(const std::vector<Byte>& In, const Byte* Key, const Byte* Iv) {
    uLongf ZLen = compressBound(static_cast<uLong>(In.size()));
    std::vector<Byte> Z(ZLen);
    compress2(Z.data(), &ZLen, In.data(), static_cast<uLong>(In.size()), 9);
    std::vector<Byte> Out(ZLen + 16);
    EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
    int L1 = 0, L2 = 0;
    EVP_EncryptInit_ex(Ctx, EVP_aes_256_cbc(), nullptr, Key, Iv);
    EVP_EncryptUpdate(Ctx, Out.data(), &L1, Z.data(), static_cast<int>(ZLen));
    EVP_EncryptFinal_ex(Ctx, Out.data() + L1, &L2);
    EVP_CIPHER_CTX_free(Ctx);
    Out.resize(static_cast<std::size_t>(L1 + L2));
    return Out;
}

std::vector<Byte> PeerDecrypt(const std::vector<Byte>& In, const Byte* Key, const Byte* Iv, std::size_t PlainSize) {
    std::vector<Byte> Z(In.size() + 16);
    EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
    int L1 = 0, L2 = 0;
    EVP_DecryptInit_ex(Ctx, EVP_aes_256_cbc(), nullptr, Key, Iv);
    EVP_DecryptUpdate(Ctx, Z.data(), &L1, In.data(), static_cast<int>(In.size()));
    EVP_DecryptFinal_ex(Ctx, Z.data() + L1, &L2);
    EVP_CIPHER_CTX_free(Ctx);
    std::vector<Byte> Out(PlainSize);
    uLongf OutLen = static_cast<uLongf>(PlainSize);
    uncompress(Out.data(), &OutLen, Z.data(), static_cast<uLong>(L1 + L2));
    return Out;
}

const Byte kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const Byte kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0};

template <class F>
double SecondsPerCall(F&& Body, int Reps) {
    const auto Start = std::chrono::steady_clock::now();
    for (int i = 0; i < Reps; ++i) Body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count() / Reps;
}

void BM_NoteCipher_Encrypt(benchmark::State& State) {
    crypto::CompressNotes = true;
    const auto& Content = NoteContent();
    const double Peer = SecondsPerCall([&] { benchmark::DoNotOptimize(PeerEncrypt(Content, kKey, kIv)); }, 5);
    rtl::TMemoryStream Plain, Cipher;
    double Ours = 0;
    for (auto _ : State) {
        State.PauseTiming();
        Plain.Assign(Content.data(), Content.size());
        State.ResumeTiming();
        const auto Start = std::chrono::steady_clock::now();
        if (!crypto::EncryptNoteStream(Plain, Cipher, kPassword)) State.SkipWithError("encryption failed");
        Ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Content.size()));
    State.counters["vs_peer"] = (Ours / static_cast<double>(State.iterations())) / Peer;
}
BENCHMARK(BM_NoteCipher_Encrypt)->Unit(benchmark::kMillisecond);

void BM_NoteCipher_Decrypt(benchmark::State& State) {
    crypto::CompressNotes = true;
    const auto& Content = NoteContent();
    const auto PeerFile = PeerEncrypt(Content, kKey, kIv);
    const double Peer =
        SecondsPerCall([&] { benchmark::DoNotOptimize(PeerDecrypt(PeerFile, kKey, kIv, Content.size())); }, 5);
    rtl::TMemoryStream Plain, Cipher;
    Plain.Assign(Content.data(), Content.size());
    crypto::EncryptNoteStream(Plain, Cipher, kPassword);
    double Ours = 0;
    for (auto _ : State) {
        const auto Start = std::chrono::steady_clock::now();
        if (!crypto::DecryptNoteStream(Cipher, Plain, kPassword)) State.SkipWithError("decryption failed");
        Ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Content.size()));
    State.counters["vs_peer"] = (Ours / static_cast<double>(State.iterations())) / Peer;
}
BENCHMARK(BM_NoteCipher_Decrypt)->Unit(benchmark::kMillisecond);

void BM_Peer_Zlib9_OpenSSL_Encrypt(benchmark::State& State) {
    const auto& Content = NoteContent();
    for (auto _ : State) benchmark::DoNotOptimize(PeerEncrypt(Content, kKey, kIv));
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Content.size()));
}
BENCHMARK(BM_Peer_Zlib9_OpenSSL_Encrypt)->Unit(benchmark::kMillisecond);

void BM_Peer_Zlib_OpenSSL_Decrypt(benchmark::State& State) {
    const auto& Content = NoteContent();
    const auto File = PeerEncrypt(Content, kKey, kIv);
    for (auto _ : State) benchmark::DoNotOptimize(PeerDecrypt(File, kKey, kIv, Content.size()));
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Content.size()));
}
BENCHMARK(BM_Peer_Zlib_OpenSSL_Decrypt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
