/*
 * Implements AES for 128, 192 and 256-bit keys, with a table-driven portable cipher and an x86
 * version built on the processor's AES instructions. A key object reads raw bytes from a stream
 * and expands them into the encryption schedule w, plus a decryption schedule dk where the
 * processor has the instructions. A codec made from that key picks its path once, at construction,
 * and then serves single blocks, CBC runs and stream blocks. CBC calls write the last ciphertext
 * block back to the caller's IV, so consecutive calls continue one chain. The codec keeps a plain
 * pointer to the key, so the key must outlive it.
 */
#include "crypto/AES.h"

#include "crypto/CipherSupport.h"

#include <atomic>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <smmintrin.h>
#include <wmmintrin.h>
#define VK_AES_X86 1
#endif

namespace crypto {

namespace {

// ---------------------------------------------------------------------------
// Tables, computed once at start-up from the field arithmetic of FIPS-197.

Byte XTime(Byte x) { return static_cast<Byte>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication in GF(2^8), with XOR as the addition: a is doubled once per bit of
// b and added to r where that bit is set. GMul(3, 9) takes 3 for bit 0 and 24 for bit 3, giving 3
// ^ 24 = 27.
Byte GMul(Byte a, Byte b) {
    Byte r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return r;
}

// n must lie in 1..31; with n = 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
std::uint32_t Rotl32(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

struct TAESTables {
    Byte Sbox[256];
    Byte InvSbox[256];
    // Row 0 sits in the low byte of a column word. Te[0][x] packs 2s, s, s, 3s from low to high
    // with s = Sbox[x], and Te[r] is that word rotated left by r bytes. For x = 0, s is 0x63, so
    // Te[0][0] is 0xA56363C6 and Te[1][0] is 0x6363C6A5.
    std::uint32_t Te[4][256];  // SubBytes + MixColumns per row position
    Byte Mul9[256], Mul11[256], Mul13[256], Mul14[256];

    TAESTables() {
        // S-box: multiplicative inverse in GF(2^8), then the affine map.
        for (int x = 0; x < 256; ++x) {
            // Zero has no inverse and keeps 0 here, so Sbox[0] ends up as 0x63.
            Byte inv = 0;
            if (x) {
                for (int y = 1; y < 256; ++y)
                    if (GMul(static_cast<Byte>(x), static_cast<Byte>(y)) == 1) { inv = static_cast<Byte>(y); break; }
            }
            Byte s = inv;
            // XORs in the inverse rotated left by 1 to 4 bits; the cast drops what the shift
            // pushes above bit 7. For x = 1 the inverse is 1, s becomes 0x1F, and the final XOR
            // gives Sbox[1] = 0x7C.
            for (int k = 1; k <= 4; ++k) s ^= static_cast<Byte>((inv << k) | (inv >> (8 - k)));
            Sbox[x] = static_cast<Byte>(s ^ 0x63);
        }
        // The S-box is a permutation of 0..255, so this one pass fills the whole inverse table.
        for (int x = 0; x < 256; ++x) InvSbox[Sbox[x]] = static_cast<Byte>(x);
        for (int x = 0; x < 256; ++x) {
            const Byte s = Sbox[x];
            const std::uint32_t t = std::uint32_t{XTime(s)} | (std::uint32_t{s} << 8) | (std::uint32_t{s} << 16) |
                                    (std::uint32_t{static_cast<Byte>(XTime(s) ^ s)} << 24);
            // Row 0 takes t unrotated, because Rotl32 cannot be called with a count of 0.
            for (int r = 0; r < 4; ++r) Te[r][x] = r ? Rotl32(t, 8 * r) : t;
            Mul9[x] = GMul(static_cast<Byte>(x), 9);
            Mul11[x] = GMul(static_cast<Byte>(x), 11);
            Mul13[x] = GMul(static_cast<Byte>(x), 13);
            Mul14[x] = GMul(static_cast<Byte>(x), 14);
        }
    }
};

// A function-local static is built on the first call, under the language's thread-safe
// initialisation, so code running in another module's start-up also gets finished tables.
const TAESTables& Tables() {
    static const TAESTables tables;
    return tables;
}
// Built when the module starts, so the first encryption pays nothing.
const TAESTables& StartupTables = Tables();

std::uint32_t SubWord(std::uint32_t w) {
    const Byte* s = Tables().Sbox;
    return std::uint32_t{s[w & 0xFF]} | (std::uint32_t{s[(w >> 8) & 0xFF]} << 8) |
           (std::uint32_t{s[(w >> 16) & 0xFF]} << 16) | (std::uint32_t{s[w >> 24]} << 24);
}


// ---------------------------------------------------------------------------
// Portable cipher.

void SoftEncrypt(const std::uint32_t* rk, int Nr, std::uint32_t s[4]) {
    const TAESTables& T = Tables();
    // The state is four little-endian column words, matching the layout of the round keys, so
    // AddRoundKey is a plain word XOR.
    for (int c = 0; c < 4; ++c) s[c] ^= rk[c];
    for (int round = 1; round < Nr; ++round) {
        // The new columns go to a temporary because each one reads from all four old columns: row
        // r of column c comes from column (c + r) & 3, which is ShiftRows folded into the lookup.
        std::uint32_t t[4];
        for (int c = 0; c < 4; ++c)
            t[c] = T.Te[0][s[c] & 0xFF] ^ T.Te[1][(s[(c + 1) & 3] >> 8) & 0xFF] ^
                   T.Te[2][(s[(c + 2) & 3] >> 16) & 0xFF] ^ T.Te[3][s[(c + 3) & 3] >> 24] ^ rk[4 * round + c];
        std::memcpy(s, t, sizeof t);
    }
    // The last round has no MixColumns, so it reads the plain S-box instead of Te and uses the
    // final four key words, rk[40..43] when Nr is 10.
    std::uint32_t t[4];
    for (int c = 0; c < 4; ++c)
        t[c] = (std::uint32_t{T.Sbox[s[c] & 0xFF]} | (std::uint32_t{T.Sbox[(s[(c + 1) & 3] >> 8) & 0xFF]} << 8) |
                (std::uint32_t{T.Sbox[(s[(c + 2) & 3] >> 16) & 0xFF]} << 16) |
                (std::uint32_t{T.Sbox[s[(c + 3) & 3] >> 24]} << 24)) ^
               rk[4 * Nr + c];
    std::memcpy(s, t, sizeof t);
}

// The straight inverse cipher: each round undoes one encryption round in
// reverse order with the encryption round keys. The state stays in bytes from
// the first AddRoundKey to the last and is never read back in wider pieces
// than it was written (that would defeat store forwarding); each round's
// InvShiftRows, InvSubBytes and the next AddRoundKey are one pass into the
// other of two buffers.
void SoftDecrypt(const std::uint32_t* rk, int Nr, std::uint32_t s[4]) {
    const TAESTables& T = Tables();
    Byte bufA[16], bufB[16], k[16];
    Byte* t = bufA;
    Byte* next = bufB;
    for (int c = 0; c < 4; ++c) rtl::StoreLE32(t + 4 * c, s[c] ^ rk[4 * Nr + c]);
    for (int round = Nr; round >= 1; --round) {
        // Undoes MixColumns on a state whose round key was already removed by the previous pass.
        // The first pass skips it because the last encryption round did not mix columns.
        if (round != Nr) {
            for (int c = 0; c < 4; ++c) {
                Byte* col = t + 4 * c;
                // The column is overwritten in place, so its four old bytes must be saved before
                // the first assignment.
                const Byte a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                col[0] = T.Mul14[a0] ^ T.Mul11[a1] ^ T.Mul13[a2] ^ T.Mul9[a3];
                col[1] = T.Mul9[a0] ^ T.Mul14[a1] ^ T.Mul11[a2] ^ T.Mul13[a3];
                col[2] = T.Mul13[a0] ^ T.Mul9[a1] ^ T.Mul14[a2] ^ T.Mul11[a3];
                col[3] = T.Mul11[a0] ^ T.Mul13[a1] ^ T.Mul9[a2] ^ T.Mul14[a3];
            }
        }
        // This pass ends by removing the key of round - 1; at round 1 that is rk[0..3], the
        // whitening key applied first in encryption.
        for (int c = 0; c < 4; ++c) rtl::StoreLE32(k + 4 * c, rk[4 * (round - 1) + c]);
        // InvShiftRows (row r moves right by r), InvSubBytes, AddRoundKey.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) next[4 * c + r] = T.InvSbox[t[4 * ((c - r + 4) & 3) + r]] ^ k[4 * c + r];
        // After the swap t points at the newest state whatever the parity of the round count, so
        // the final load reads from t and not from a fixed buffer.
        std::swap(t, next);
    }
    for (int c = 0; c < 4; ++c) s[c] = rtl::LoadLE32(t + 4 * c);
    std::memset(bufA, 0, sizeof bufA);
    std::memset(bufB, 0, sizeof bufB);
    std::memset(k, 0, sizeof k);
}

// ---------------------------------------------------------------------------
// Processor instructions.

bool DetectHardware() {
#ifdef VK_AES_X86
    // Needed because this can run during static start-up, possibly before the compiler runtime has
    // filled in its processor data.
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
#else
    return false;
#endif
}
// Asked on first use rather than at static start-up, so a key made during
// another module's start-up cannot see the answer before it is known.
bool HardwarePresent() {
    static const bool present = DetectHardware();
    return present;
}
// Read only when a codec is constructed. Changing it leaves existing codecs on the path they
// already chose.
std::atomic<bool> HardwareEnabled{true};

#ifdef VK_AES_X86
// Lets these functions use the instructions without building the whole file for them. They may
// therefore be called only after HardwarePresent() has returned true.
#define VK_AES_TARGET __attribute__((target("aes,sse4.1")))
// The bound of 16 covers the longest loop it is applied to, the 15 key loads.
#define VK_UNROLL _Pragma("GCC unroll 16")

// Builds the schedule in the order aesdec consumes it: dk[0] is the last encryption key and dk[Nr]
// the first. The keys between pass through InvMixColumns, because aesdec mixes the state before it
// XORs the key. With Nr = 10, dk[1] is the transformed ek key 9. The first and last keys stay
// unchanged, as no column mixing precedes their XOR.
VK_AES_TARGET void HwInvertKeys(const Byte* ek, int Nr, Byte dk[15][16]) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dk[0]), _mm_loadu_si128(reinterpret_cast<const __m128i*>(ek + 16 * Nr)));
    for (int i = 1; i < Nr; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dk[i]),
                         _mm_aesimc_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ek + 16 * (Nr - i)))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dk[Nr]), _mm_loadu_si128(reinterpret_cast<const __m128i*>(ek)));
}

// Both key schedules hold 15 round keys (240 bytes), so all are loaded
// whatever the key size; the round count is a template argument so that the
// loops unroll and the keys stay in registers.
VK_AES_TARGET inline void HwLoad(const Byte* keys, __m128i* k) {
    VK_UNROLL
    for (int i = 0; i < 15; ++i) k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 16 * i));
}

template <int NR>
VK_AES_TARGET inline __m128i HwEnc(const __m128i* k, __m128i b) {
    b = _mm_xor_si128(b, k[0]);
    VK_UNROLL
    for (int i = 1; i < NR; ++i) b = _mm_aesenc_si128(b, k[i]);
    return _mm_aesenclast_si128(b, k[NR]);
}

// Expects the reversed, transformed schedule from HwInvertKeys; the encryption schedule would give
// wrong plaintext.
template <int NR>
VK_AES_TARGET inline __m128i HwDec(const __m128i* k, __m128i b) {
    b = _mm_xor_si128(b, k[0]);
    VK_UNROLL
    for (int i = 1; i < NR; ++i) b = _mm_aesdec_si128(b, k[i]);
    return _mm_aesdeclast_si128(b, k[NR]);
}

template <int NR>
VK_AES_TARGET void HwEncryptCBCT(const Byte* ek, const Byte* in, Byte* out, std::size_t blocks, Byte* iv) {
    __m128i k[15];
    HwLoad(ek, k);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    for (std::size_t i = 0; i < blocks; ++i) {
        // The plaintext meets the first round key off the chain's critical
        // path; only one XOR waits for the previous block.
        __m128i b = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), k[0]), v);
        VK_UNROLL
        for (int r = 1; r < NR; ++r) b = _mm_aesenc_si128(b, k[r]);
        // v is both the block written out and the chaining value for the next one, so encryption
        // has to run one block at a time.
        v = _mm_aesenclast_si128(b, k[NR]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), v);
    }
    // With zero blocks v is still the loaded IV, so this stores it back unchanged.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), v);
}

// Decryption has no chain dependency between blocks, so eight run side by side
// to hide the latency of the round instruction.
template <int NR>
VK_AES_TARGET void HwDecryptCBCT(const Byte* dk, const Byte* in, Byte* out, std::size_t blocks, Byte* iv) {
    const auto* keys = reinterpret_cast<const __m128i*>(dk);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    const auto* src = reinterpret_cast<const __m128i*>(in);
    auto* dst = reinterpret_cast<__m128i*>(out);
    std::size_t i = 0;
    // Only the eight blocks stay in registers; round keys and the ciphertext
    // for the final XOR are read from memory, which is cheaper than spilling.
    // Every load of a group comes before its first store, so In may be Out.
    for (; i + 8 <= blocks; i += 8) {
        __m128i b[8];
        const __m128i k0 = _mm_loadu_si128(keys);
        VK_UNROLL
        for (int j = 0; j < 8; ++j) b[j] = _mm_xor_si128(_mm_loadu_si128(src + i + j), k0);
        VK_UNROLL
        for (int r = 1; r < NR; ++r) {
            const __m128i kr = _mm_loadu_si128(keys + r);
            VK_UNROLL
            for (int j = 0; j < 8; ++j) b[j] = _mm_aesdec_si128(b[j], kr);
        }
        const __m128i kl = _mm_loadu_si128(keys + NR);
        VK_UNROLL
        for (int j = 0; j < 8; ++j) b[j] = _mm_aesdeclast_si128(b[j], kl);
        // The first block of a group chains to the last ciphertext of the previous group, or to
        // the IV at the start; the other seven chain to their neighbour in the input.
        b[0] = _mm_xor_si128(b[0], v);
        VK_UNROLL
        for (int j = 1; j < 8; ++j) b[j] = _mm_xor_si128(b[j], _mm_loadu_si128(src + i + j - 1));
        // Must be read before the stores below, which overwrite this ciphertext when decrypting in
        // place.
        v = _mm_loadu_si128(src + i + 7);
        VK_UNROLL
        for (int j = 0; j < 8; ++j) _mm_storeu_si128(dst + i + j, b[j]);
    }
    // Handles the zero to seven blocks left over. With 19 blocks the grouped loop runs at i = 0
    // and 8, and blocks 16 to 18 are done here.
    __m128i k[15];
    HwLoad(dk, k);
    for (; i < blocks; ++i) {
        // The ciphertext is held in c across the store, since it becomes the next chaining value
        // and dst may be the same memory.
        const __m128i c = _mm_loadu_si128(src + i);
        _mm_storeu_si128(dst + i, _mm_xor_si128(HwDec<NR>(k, c), v));
        v = c;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), v);
}

// Turns the run-time round count into a template argument. The default branch stands for 14
// rounds, which is right because TAES accepts only the three standard key sizes.
void HwEncryptCBC(const Byte* ek, int Nr, const Byte* in, Byte* out, std::size_t blocks, Byte* iv) {
    switch (Nr) {
        case 10: return HwEncryptCBCT<10>(ek, in, out, blocks, iv);
        case 12: return HwEncryptCBCT<12>(ek, in, out, blocks, iv);
        default: return HwEncryptCBCT<14>(ek, in, out, blocks, iv);
    }
}

void HwDecryptCBC(const Byte* dk, int Nr, const Byte* in, Byte* out, std::size_t blocks, Byte* iv) {
    switch (Nr) {
        case 10: return HwDecryptCBCT<10>(dk, in, out, blocks, iv);
        case 12: return HwDecryptCBCT<12>(dk, in, out, blocks, iv);
        default: return HwDecryptCBCT<14>(dk, in, out, blocks, iv);
    }
}

template <int NR>
VK_AES_TARGET void HwEncryptBlockT(const Byte* ek, const Byte* in, Byte* out) {
    __m128i k[15];
    HwLoad(ek, k);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), HwEnc<NR>(k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in))));
}

template <int NR>
VK_AES_TARGET void HwDecryptBlockT(const Byte* dk, const Byte* in, Byte* out) {
    __m128i k[15];
    HwLoad(dk, k);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), HwDec<NR>(k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in))));
}

void HwEncryptBlock(const Byte* ek, int Nr, const Byte* in, Byte* out) {
    switch (Nr) {
        case 10: return HwEncryptBlockT<10>(ek, in, out);
        case 12: return HwEncryptBlockT<12>(ek, in, out);
        default: return HwEncryptBlockT<14>(ek, in, out);
    }
}

void HwDecryptBlock(const Byte* dk, int Nr, const Byte* in, Byte* out) {
    switch (Nr) {
        case 10: return HwDecryptBlockT<10>(dk, in, out);
        case 12: return HwDecryptBlockT<12>(dk, in, out);
        default: return HwDecryptBlockT<14>(dk, in, out);
    }
}
#endif

// The order of entries here and in SelfTestCipher must agree with SizeIndex: 128, 192, then 256
// bits.
const char* const SelfTestKeys[3] = {
    "000102030405060708090a0b0c0d0e0f",
    "000102030405060708090a0b0c0d0e0f1011121314151617",
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
};
const char* const SelfTestPlain = "00112233445566778899aabbccddeeff";
const char* const SelfTestCipher[3] = {
    "69c4e0d86a7b0430d8cdb78070b4c55a",
    "dda97ca4864cdfe06eaf70a0ec0d7191",
    "8ea2b7ca516745bfeafc49904b496089",
};


// Anything other than 128 or 192 maps to the 256-bit entry, relying on the size check in the TAES
// constructor.
int SizeIndex(int keySize) { return keySize == 128 ? 0 : keySize == 192 ? 1 : 2; }

}  // namespace

// Reports what the processor can do, even while SetAESHardwareEnabled has switched its use off.
bool AESHardwareAvailable() { return HardwarePresent(); }
void SetAESHardwareEnabled(bool Enabled) { HardwareEnabled = Enabled; }

// ---------------------------------------------------------------------------
// TAESKey

TAESKey::TAESKey(TStream& GenSeed, TAES& Cipher) : FKeySize(Cipher.KeySize()) {
    // Gives key words, rounds and schedule words: 4, 10, 44 for 128 bits; 6, 12, 52 for 192; 8,
    // 14, 60 for 256.
    Nk = FKeySize / 32;
    Nr = Nk + 6;
    FCols = 4 * (Nr + 1);
    // Shorter keys do not fill the schedule, yet HwLoad reads 15 round keys regardless, so the
    // unused tail has to hold defined values.
    std::memset(w, 0, sizeof w);
    std::memset(dk, 0, sizeof dk);
    Byte raw[32];
    try {
        // Takes exactly 16, 24 or 32 bytes from the stream. A failed read is rethrown, so no key
        // object results.
        GenSeed.ReadBuffer(raw, FKeySize / 8);
    } catch (...) {
        std::memset(raw, 0, sizeof raw);
        throw;
    }
    for (int i = 0; i < Nk; ++i) w[i] = rtl::LoadLE32(raw + 4 * i);
    rtl::SecureZero(raw, sizeof raw);
    ExpandKey();
}

// A stored key is just its raw bytes, so loading and generating share one constructor and differ
// only in what the stream supplies.
std::unique_ptr<TAESKey> TAESKey::LoadFromStream(TStream& Store, TAES& Cipher) {
    return std::make_unique<TAESKey>(Store, Cipher);
}

TAESKey::~TAESKey() { Burn(); }

void TAESKey::ExpandKey() {
    Byte rcon = 1;
    for (int i = Nk; i < FCols; ++i) {
        std::uint32_t t = w[i - 1];
        if (i % Nk == 0) {
            t = SubWord((t >> 8) | (t << 24)) ^ rcon;  // RotWord on a little-endian column word
            // Doubling in the field rather than by a plain shift matters for 128-bit keys, which
            // use ten constants: after 0x80 come 0x1B and 0x36.
            rcon = XTime(rcon);
        } else if (Nk > 6 && i % 4 == 0) {
            // Only 256-bit keys get this extra substitution, halfway through each group of eight
            // words, for example at i = 12. It has no rotation and no round constant.
            t = SubWord(t);
        }
        w[i] = w[i - Nk] ^ t;
    }
#ifdef VK_AES_X86
    // Depends on the processor alone, not on HardwareEnabled, so a codec created after hardware
    // use is switched back on still finds dk filled. The cast to bytes works because x86 stores
    // the words little-endian, in key byte order.
    if (HardwarePresent()) HwInvertKeys(reinterpret_cast<const Byte*>(w), Nr, dk);
#endif
}

// The first Nk schedule words are the original key, so writing them back gives the bytes
// LoadFromStream expects.
void TAESKey::SaveToStream(TStream& Stream) {
    Byte raw[32];
    for (int i = 0; i < Nk; ++i) rtl::StoreLE32(raw + 4 * i, w[i]);
    Stream.WriteBuffer(raw, FKeySize / 8);
    rtl::SecureZero(raw, sizeof raw);
}

// Codecs still pointing at this key would go on working with an all-zero schedule, so burn it only
// when they are finished.
void TAESKey::Burn() {
    rtl::SecureZero(w, sizeof w);
    rtl::SecureZero(dk, sizeof dk);
}

// ---------------------------------------------------------------------------
// TAES

TAES::TAES(int KeySize1) : FKeySize(KeySize1) {
    // The round-count switches, SizeIndex and the 32-byte key buffers all rely on this check.
    if (KeySize1 != 128 && KeySize1 != 192 && KeySize1 != 256) throw rtl::Exception("Invalid key size for AES.");
}

String TAES::ProgId() { return u"native.AES-" + rtl::IntToStr(FKeySize); }

TAlgorithmicFeatureSet TAES::Features() {
    TAlgorithmicFeatureSet f{afOpenSourceSoftware, afDisplayNameOnKeySize};
    if (FKeySize == 256) f.Include(afStar);
    return f;
}

String TAES::DefinitionURL() { return u"http://csrc.nist.gov/publications/fips/fips197/fips-197.pdf"; }

std::unique_ptr<TSymetricKey> TAES::GenerateKey(TStream& Seed) { return std::make_unique<TAESKey>(Seed, *this); }

std::unique_ptr<TSymetricKey> TAES::LoadKeyFromStream(TStream& Store) { return TAESKey::LoadFromStream(Store, *this); }

// shared_from_this needs this TAES to be owned by a shared_ptr already. The codec then keeps the
// cipher alive, but not the key, and takes its round count from the key.
IBlockCodecPtr TAES::MakeBlockCodec(TSymetricKey& Key) {
    auto* key = dynamic_cast<TAESKey*>(&Key);
    if (!key) throw rtl::Exception("TAES.MakeBlockCodec - Wrong key type.");
    return std::make_shared<TAESBlockCodec>(shared_from_this(), *key);
}

TBytes TAES::SelfTest_Key() { return HexTextToBytes(SelfTestKeys[SizeIndex(FKeySize)]); }
TBytes TAES::SelfTest_Plaintext() { return HexTextToBytes(SelfTestPlain); }
TBytes TAES::SelfTest_Ciphertext() { return HexTextToBytes(SelfTestCipher[SizeIndex(FKeySize)]); }

// ---------------------------------------------------------------------------
// TAESBlockCodec

TAESBlockCodec::TAESBlockCodec(std::shared_ptr<TAES> Cipher, TAESKey& Key)
    : FCipher(std::move(Cipher)), FKey(&Key), State{}, Nr(Key.Nr), FHardware(HardwarePresent() && HardwareEnabled) {}

// In and Out may be the same block, as the input is fully loaded before anything is written. The
// software path works in the member State, so one codec must not process blocks on two threads at
// once.
void TAESBlockCodec::EncryptBlock(const Byte* In, Byte* Out) {
#ifdef VK_AES_X86
    if (FHardware) return HwEncryptBlock(reinterpret_cast<const Byte*>(FKey->w), Nr, In, Out);
#endif
    for (int c = 0; c < 4; ++c) State[c] = rtl::LoadLE32(In + 4 * c);
    SoftEncrypt(FKey->w, Nr, State);
    for (int c = 0; c < 4; ++c) rtl::StoreLE32(Out + 4 * c, State[c]);
}

void TAESBlockCodec::DecryptBlock(const Byte* In, Byte* Out) {
#ifdef VK_AES_X86
    // The hardware path needs the transformed dk, while SoftDecrypt below walks the encryption
    // schedule w backwards.
    if (FHardware) return HwDecryptBlock(&FKey->dk[0][0], Nr, In, Out);
#endif
    for (int c = 0; c < 4; ++c) State[c] = rtl::LoadLE32(In + 4 * c);
    SoftDecrypt(FKey->w, Nr, State);
    for (int c = 0; c < 4; ++c) rtl::StoreLE32(Out + 4 * c, State[c]);
}

void TAESBlockCodec::EncryptCBC(const Byte* In, Byte* Out, std::size_t Blocks, Byte IV[16]) {
#ifdef VK_AES_X86
    if (FHardware) return HwEncryptCBC(reinterpret_cast<const Byte*>(FKey->w), Nr, In, Out, Blocks, IV);
#endif
    Byte v[16];
    std::memcpy(v, IV, 16);
    for (std::size_t i = 0; i < Blocks; ++i) {
        for (int j = 0; j < 16; ++j) v[j] ^= In[16 * i + j];
        // v goes in as plaintext XOR previous ciphertext and comes out as the new ciphertext,
        // ready to chain into the next block.
        EncryptBlock(v, v);
        std::memcpy(Out + 16 * i, v, 16);
    }
    std::memcpy(IV, v, 16);
}

void TAESBlockCodec::DecryptCBC(const Byte* In, Byte* Out, std::size_t Blocks, Byte IV[16]) {
#ifdef VK_AES_X86
    if (FHardware) return HwDecryptCBC(&FKey->dk[0][0], Nr, In, Out, Blocks, IV);
#endif
    Byte v[16], c[16];
    std::memcpy(v, IV, 16);
    for (std::size_t i = 0; i < Blocks; ++i) {
        // Out may overlay In, so the ciphertext is copied first; it is needed again as the
        // chaining value once the block has been overwritten.
        std::memcpy(c, In + 16 * i, 16);
        DecryptBlock(c, Out + 16 * i);
        for (int j = 0; j < 16; ++j) Out[16 * i + j] ^= v[j];
        std::memcpy(v, c, 16);
    }
    std::memcpy(IV, v, 16);
}

namespace {
// Checks the total size, not what remains after the current position, because the block is taken
// from the start of the stream.
void NeedBlock(TMemoryStream& s) {
    if (s.Size() < 16) throw rtl::EReadError("Stream read error");
}
// Only grows the stream; a longer one keeps its length and anything beyond the first 16 bytes.
void MakeRoomForBlock(TMemoryStream& s) {
    if (s.Size() < 16) s.SetSize(16);
}
}  // namespace

// Works at offset 0 whatever the current positions, then leaves both streams at 16. The input is
// checked before the output is resized, so a short input throws with the output untouched, and
// Memory() is called only after the resize.
void TAESBlockCodec::Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    NeedBlock(Plaintext);
    MakeRoomForBlock(Ciphertext);
    EncryptBlock(Plaintext.Memory(), Ciphertext.Memory());
    Plaintext.SetPosition(16);
    Ciphertext.SetPosition(16);
}

// Parameters keep the order of Encrypt_Block, so here the second stream is the input and the first
// receives the result.
void TAESBlockCodec::Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    NeedBlock(Ciphertext);
    MakeRoomForBlock(Plaintext);
    DecryptBlock(Ciphertext.Memory(), Plaintext.Memory());
    Plaintext.SetPosition(16);
    Ciphertext.SetPosition(16);
}

// Clears only the scratch block left by the software path. The chaining value belongs to the
// caller and the round keys to the key object, so neither changes here or in Burn.
void TAESBlockCodec::Reset() { rtl::SecureZero(State, sizeof State); }
void TAESBlockCodec::Burn() { rtl::SecureZero(State, sizeof State); }

}  // namespace crypto
