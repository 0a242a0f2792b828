// Encrypting and decrypting notes of 1 KiB, 64 KiB, 1 MiB and 16 MiB with
// NoteCipher, next to the same work done by zlib (level 9) plus OpenSSL's
// AES-256-CBC on the same bytes in the same run. Each iteration runs ours and the peer's in turn (alternating
// which goes first), so both meet the same machine; the benchmark's time is
// ours, and the "vs_peer" counter is the median of our times divided by the
// median of the peer's, which one descheduled run on a busy machine cannot
// move. The target is at most 1.05.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "crypto/Adler32.h"
#include "crypto/NoteCipher.h"

namespace {

using rtl::Byte;

constexpr std::size_t kLargest = std::size_t{16} << 20;

// Text-like content: words drawn from a small vocabulary, as notes are; the
// first Size bytes of one 16 MiB text.
std::vector<Byte> NoteContent(std::size_t Size) {
    static const std::vector<Byte> Content = [] {
        const char* Words[] = {"the ", "note ", "keeps ", "a ", "meeting ", "on ", "Tuesday ", "with ",
                               "<p>", "</p>\r\n", "budget ", "2026 ", "review, ", "and ", "call ", "Anna. "};
        std::mt19937 Rng(42);
        std::vector<Byte> C;
        while (C.size() < kLargest) {
            const std::string W = Words[Rng() % 16];
            C.insert(C.end(), W.begin(), W.end());
        }
        C.resize(kLargest);
        return C;
    }();
    return {Content.begin(), Content.begin() + static_cast<std::ptrdiff_t>(std::min(Size, kLargest))};
}

// A note that carries a picture as a data URI: base64 of bytes that do not
// compress, between short runs of text. It inflates at about 1.3 times its
// zlib stream, where text inflates at six, so it shows what the sizing of
// the inflated room costs when the guess is wide.
std::vector<Byte> PictureNoteContent(std::size_t Size) {
    static const char* const Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 Rng(43);
    std::vector<Byte> C;
    C.reserve(Size);
    const std::string Head = "<p>The scan of the receipt:</p>\r\n<img src=\"data:image/png;base64,";
    while (C.size() < Size) {
        C.insert(C.end(), Head.begin(), Head.end());
        for (int i = 0; i < 6000; ++i) C.push_back(static_cast<Byte>(Digits[Rng() % 64]));
        C.push_back('"');
        C.push_back('>');
    }
    C.resize(Size);
    return C;
}

const rtl::String kPassword = u"a password of some length";

// The key is SHA-1 of the password's bytes followed by the first 12 bytes of
// the digest again. The peer derives it (and expands its AES key) on every
// call; ours keeps the key of the last password between calls, as the
// notebook opens note after note with one password, so its first call pays
// for the derivation and the timed ones do not.
struct TPeerKey {
    Byte Bytes[32];
    TPeerKey() {
        const char Ansi[] = "a password of some length";
        SHA1(reinterpret_cast<const unsigned char*>(Ansi), sizeof Ansi - 1, Bytes);
        std::copy(Bytes, Bytes + 12, Bytes + 20);
    }
};

// The peer: compress at level 9, then AES-256-CBC (with padding, as usual).
std::vector<Byte> PeerEncrypt(const std::vector<Byte>& In, const Byte* Iv) {
    const TPeerKey Key;
    uLongf ZLen = compressBound(static_cast<uLong>(In.size()));
    std::vector<Byte> Z(ZLen);
    if (compress2(Z.data(), &ZLen, In.data(), static_cast<uLong>(In.size()), 9) != Z_OK) return {};
    std::vector<Byte> Out(ZLen + 16);
    EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
    int L1 = 0, L2 = 0;
    EVP_EncryptInit_ex(Ctx, EVP_aes_256_cbc(), nullptr, Key.Bytes, Iv);
    EVP_EncryptUpdate(Ctx, Out.data(), &L1, Z.data(), static_cast<int>(ZLen));
    EVP_EncryptFinal_ex(Ctx, Out.data() + L1, &L2);
    EVP_CIPHER_CTX_free(Ctx);
    Out.resize(static_cast<std::size_t>(L1 + L2));
    return Out;
}

std::vector<Byte> PeerDecrypt(const std::vector<Byte>& In, const Byte* Iv, std::size_t PlainSize) {
    const TPeerKey Key;
    std::vector<Byte> Z(In.size() + 16);
    EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
    int L1 = 0, L2 = 0;
    EVP_DecryptInit_ex(Ctx, EVP_aes_256_cbc(), nullptr, Key.Bytes, Iv);
    EVP_DecryptUpdate(Ctx, Z.data(), &L1, In.data(), static_cast<int>(In.size()));
    EVP_DecryptFinal_ex(Ctx, Z.data() + L1, &L2);
    EVP_CIPHER_CTX_free(Ctx);
    std::vector<Byte> Out(PlainSize);
    uLongf OutLen = static_cast<uLongf>(PlainSize);
    if (uncompress(Out.data(), &OutLen, Z.data(), static_cast<uLong>(L1 + L2)) != Z_OK) return {};
    return Out;
}

const Byte kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0};

template <class F>
double Seconds(F&& Body) {
    const auto Start = std::chrono::steady_clock::now();
    Body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

double Median(std::vector<double> V) {
    std::sort(V.begin(), V.end());
    const std::size_t N = V.size();
    return N % 2 ? V[N / 2] : (V[N / 2 - 1] + V[N / 2]) / 2;
}

// Times Ours and Peer once per iteration, in alternating order. Setup (untimed)
// runs before ours.
template <class S, class O, class P>
void AgainstPeer(benchmark::State& State, std::size_t Bytes, S&& Setup, O&& Ours, P&& Peer) {
    std::vector<double> OurTimes, PeerTimes;
    bool PeerFirst = false;
    for (auto _ : State) {
        if (PeerFirst) PeerTimes.push_back(Seconds(Peer));
        Setup();
        const double T = Seconds(Ours);
        OurTimes.push_back(T);
        if (!PeerFirst) PeerTimes.push_back(Seconds(Peer));
        PeerFirst = !PeerFirst;
        State.SetIterationTime(T);
    }
    if (OurTimes.empty()) return;
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Bytes));
    State.counters["vs_peer"] = Median(OurTimes) / Median(PeerTimes);
    State.counters["peer_ms"] = Median(PeerTimes) * 1e3;
}

void BM_NoteCipher_Encrypt(benchmark::State& State) {
    const auto Content = NoteContent(static_cast<std::size_t>(State.range(0)));
    rtl::TMemoryStream Plain, Cipher;
    AgainstPeer(
        State, Content.size(), [&] { Plain.Assign(Content.data(), Content.size()); },
        [&] {
            if (!crypto::EncryptNoteStream(Plain, Cipher, kPassword)) State.SkipWithError("encryption failed");
        },
        [&] {
            if (PeerEncrypt(Content, kIv).empty()) State.SkipWithError("peer encryption failed");
        });
}
// Level 9 makes a 1 MiB call take about 0.2 s: a few more turns steady the median.
BENCHMARK(BM_NoteCipher_Encrypt)
    ->Arg(1 << 10)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

// A note opens into a fresh stream, as the notebook does it, and the stream's
// wipe when it goes is timed with it, as the release of the peer's buffers is;
// the peer allocates its buffers on every call too. The peer is told the
// plain size and inflates in one call; the note format stores no length, so
// ours inflates as it decrypts into a buffer it grows.
void DecryptAgainstPeer(benchmark::State& State, const std::vector<Byte>& Content) {
    const auto PeerFile = PeerEncrypt(Content, kIv);
    rtl::TMemoryStream Cipher;
    {
        rtl::TMemoryStream Plain;
        Plain.Assign(Content.data(), Content.size());
        crypto::EncryptNoteStream(Plain, Cipher, kPassword);
    }
    AgainstPeer(
        State, Content.size(), [] {},
        [&] {
            rtl::TMemoryStream Plain;
            const bool Ok = crypto::DecryptNoteStream(Cipher, Plain, kPassword);
            if (!Ok || Plain.Size() != static_cast<std::int64_t>(Content.size())) State.SkipWithError("decryption failed");
        },
        [&] {
            if (PeerDecrypt(PeerFile, kIv, Content.size()).size() != Content.size())
                State.SkipWithError("peer decryption failed");
        });
}

void BM_NoteCipher_Decrypt(benchmark::State& State) {
    DecryptAgainstPeer(State, NoteContent(static_cast<std::size_t>(State.range(0))));
}
BENCHMARK(BM_NoteCipher_Decrypt)
    ->Arg(1 << 10)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->UseManualTime()
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);

void BM_NoteCipher_DecryptPicture(benchmark::State& State) {
    DecryptAgainstPeer(State, PictureNoteContent(static_cast<std::size_t>(State.range(0))));
}
BENCHMARK(BM_NoteCipher_DecryptPicture)
    ->Arg(10 << 10)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->UseManualTime()
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);

// The checksum that ends every zlib stream, against zlib's own routine.
void BM_Adler32(benchmark::State& State) {
    const auto Content = NoteContent(static_cast<std::size_t>(State.range(0)));
    std::uint32_t Ours = 0, Peer = 0;
    AgainstPeer(
        State, Content.size(), [] {}, [&] { Ours = crypto::Adler32(1, Content.data(), Content.size()); },
        [&] { Peer = static_cast<std::uint32_t>(adler32(1, Content.data(), static_cast<uInt>(Content.size()))); });
    if (Ours != Peer) State.SkipWithError("checksums differ");
}
BENCHMARK(BM_Adler32)->Arg(64 << 10)->Arg(1 << 20)->UseManualTime()->MinTime(0.5)->Unit(benchmark::kMicrosecond);

// The peer alone, for its throughput.
void BM_Peer_Zlib9_OpenSSL_Encrypt(benchmark::State& State) {
    const auto Content = NoteContent(std::size_t{1} << 20);
    for (auto _ : State) benchmark::DoNotOptimize(PeerEncrypt(Content, kIv));
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Content.size()));
}
BENCHMARK(BM_Peer_Zlib9_OpenSSL_Encrypt)->Unit(benchmark::kMillisecond);

void BM_Peer_Zlib_OpenSSL_Decrypt(benchmark::State& State) {
    const auto Content = NoteContent(std::size_t{1} << 20);
    const auto File = PeerEncrypt(Content, kIv);
    for (auto _ : State) benchmark::DoNotOptimize(PeerDecrypt(File, kIv, Content.size()));
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Content.size()));
}
BENCHMARK(BM_Peer_Zlib_OpenSSL_Decrypt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
