/*
 * Encrypts and decrypts 16-byte Twofish blocks and wraps that engine as a key, a cipher and a
 * block codec. A seed stream is read whole into the key, fitted to one of three key lengths, and
 * expanded into subkeys and S-boxes. The codec reads those two arrays straight from the key for
 * each block, so the key must be expanded first and must outlive the codec. The fixed tables
 * behind the key schedule are built on first use and shared by the whole process.
 */
#include "crypto/Twofish.h"

#include <algorithm>
#include <cstring>

#include "crypto/CipherSupport.h"

namespace crypto {

namespace {

// The 4-bit tables from which the designers build q0 and q1.
constexpr std::uint8_t kQT[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}}};

// Rotates a nibble right by one, so 3 becomes 9. x must be 0 to 15, as a higher bit would shift
// down into the result.
inline std::uint8_t Ror4(std::uint8_t x) { return static_cast<std::uint8_t>(((x >> 1) | (x << 3)) & 0xF); }

// Splits x into nibbles, mixes and looks them up twice, then joins them with the halves swapped.
// For which = 0 and x = 0: a2 = 8 and b2 = 0xE, so a3 = 6 and b3 = 0xF, the last tables give a4 =
// 9 and b4 = 0xA, and the answer is 0xA9.
std::uint8_t ComputeQ(int which, std::uint8_t x) {
    const auto& t = kQT[which];
    std::uint8_t a = x >> 4, b = x & 0xF;
    std::uint8_t a1 = a ^ b, b1 = static_cast<std::uint8_t>((a ^ Ror4(b) ^ (8 * a)) & 0xF);
    std::uint8_t a2 = t[0][a1], b2 = t[1][b1];
    std::uint8_t a3 = a2 ^ b2, b3 = static_cast<std::uint8_t>((a2 ^ Ror4(b2) ^ (8 * a2)) & 0xF);
    std::uint8_t a4 = t[2][a3], b4 = t[3][b3];
    return static_cast<std::uint8_t>((b4 << 4) | a4);
}

// GF(2^8) product modulo the given polynomial.
std::uint8_t GfMul(std::uint8_t a, std::uint8_t b, unsigned poly) {
    // x stays below 0x100 because a doubling that reaches bit 8 is reduced at once, so r needs no
    // reduction of its own. With 0x169, 0x80 times 2 doubles to 0x100 and reduces to 0x69.
    unsigned r = 0, x = a;
    while (b) {
        if (b & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= poly;
        b >>= 1;
    }
    return static_cast<std::uint8_t>(r);
}

constexpr unsigned kMdsPoly = 0x169;  // x^8 + x^6 + x^5 + x^3 + 1
constexpr unsigned kRsPoly = 0x14D;   // x^8 + x^6 + x^3 + x^2 + 1

constexpr std::uint8_t kMDS[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};

constexpr std::uint8_t kRS[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                                    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                                    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                                    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// q0, q1 and the four columns of the MDS matrix for every byte, computed once
// per process.
struct TTwofishTables {
    std::uint8_t Q[2][256];
    std::uint32_t MDS[4][256];  // column j times the byte, as a little-endian word
    TTwofishTables() {
        for (int x = 0; x < 256; ++x) {
            Q[0][x] = ComputeQ(0, static_cast<std::uint8_t>(x));
            Q[1][x] = ComputeQ(1, static_cast<std::uint8_t>(x));
        }
        for (int j = 0; j < 4; ++j)
            for (int x = 0; x < 256; ++x) {
                std::uint32_t w = 0;
                // Row i lands in byte i of the word, so the entry for column 0 and x = 1 is
                // 0xEFEF5B01.
                for (int i = 0; i < 4; ++i)
                    w |= std::uint32_t(GfMul(kMDS[i][j], static_cast<std::uint8_t>(x), kMdsPoly)) << (8 * i);
                MDS[j][x] = w;
            }
    }
};

const TTwofishTables& Tables() {
    static const TTwofishTables tables;
    return tables;
}

inline std::uint32_t Rol(std::uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }
inline std::uint32_t Ror(std::uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }
inline std::uint8_t ByteOf(std::uint32_t w, int i) { return static_cast<std::uint8_t>(w >> (8 * i)); }


// The q cascade of h for byte position i of the input, with the key words l
// (k of them); answers the byte that goes into the MDS multiply.
std::uint8_t HByte(const TTwofishTables& t, int i, std::uint8_t y, const std::uint32_t* l, int k) {
    // Per byte position: which q applies at each stage, from the stage of l[3]
    // down to the final one.
    static constexpr int kStage4[4] = {1, 0, 0, 1};
    static constexpr int kStage3[4] = {1, 1, 0, 0};
    static constexpr int kStage2[4] = {0, 1, 0, 1};
    static constexpr int kStage1[4] = {0, 0, 1, 1};
    static constexpr int kStage0[4] = {1, 0, 1, 0};
    // Key words are taken from the highest index down, and a shorter key joins the cascade later:
    // k = 4 starts here, k = 3 at l[2] and k = 2 at l[1].
    if (k == 4) y = t.Q[kStage4[i]][y] ^ ByteOf(l[3], i);
    if (k >= 3) y = t.Q[kStage3[i]][y] ^ ByteOf(l[2], i);
    y = t.Q[kStage2[i]][y] ^ ByteOf(l[1], i);
    y = t.Q[kStage1[i]][y] ^ ByteOf(l[0], i);
    return t.Q[kStage0[i]][y];
}

// Multiplies the cascade bytes by the MDS matrix by XORing one precomputed column product per
// byte, which works because the product is linear over XOR.
std::uint32_t H(const TTwofishTables& t, std::uint32_t x, const std::uint32_t* l, int k) {
    std::uint32_t r = 0;
    for (int i = 0; i < 4; ++i) r ^= t.MDS[i][HByte(t, i, ByteOf(x, i), l, k)];
    return r;
}

inline std::uint32_t G(const TTwofishSBoxes& S, std::uint32_t x) {
    return S[0][ByteOf(x, 0)] ^ S[1][ByteOf(x, 1)] ^ S[2][ByteOf(x, 2)] ^ S[3][ByteOf(x, 3)];
}

}  // namespace

std::uint8_t Twofish_Q(int which, std::uint8_t x) { return Tables().Q[which & 1][x]; }

void Twofish_KeySchedule(const std::uint8_t* key, int keyBits, TTwofishSubKeys& K, TTwofishSBoxes& S) {
    const TTwofishTables& t = Tables();
    const int k = keyBits / 64;
    std::uint32_t me[4] = {}, mo[4] = {}, sk[4] = {};
    for (int i = 0; i < k; ++i) {
        me[i] = rtl::LoadLE32(key + 8 * i);
        mo[i] = rtl::LoadLE32(key + 8 * i + 4);
        // The S-box key words come in reverse order: the last Reed-Solomon
        // product is the first key word of g.
        std::uint32_t w = 0;
        for (int row = 0; row < 4; ++row) {
            std::uint8_t acc = 0;
            for (int col = 0; col < 8; ++col) acc ^= GfMul(kRS[row][col], key[8 * i + col], kRsPoly);
            w |= std::uint32_t(acc) << (8 * row);
        }
        // With k = 2, the product of key bytes 0 to 7 goes to sk[1] and that of bytes 8 to 15 to
        // sk[0].
        sk[k - 1 - i] = w;
    }
    constexpr std::uint32_t rho = 0x01010101u;
    // Multiplying by rho repeats the counter in all four bytes: i = 3 gives 0x06060606 for a and
    // 0x07070707 for b. The counter stops at 39, so no byte carries into the next.
    for (int i = 0; i < 20; ++i) {
        const std::uint32_t a = H(t, 2u * i * rho, me, k);
        const std::uint32_t b = Rol(H(t, (2u * i + 1) * rho, mo, k), 8);
        // Sums wrap modulo 2^32, as the cipher requires. When encrypting, K[0] to K[3] whiten the
        // input, K[4] to K[7] the output, and K[8] to K[39] serve the rounds in pairs.
        K[2 * i] = a + b;
        K[2 * i + 1] = Rol(a + 2 * b, 9);
    }
    for (int i = 0; i < 4; ++i)
        for (int x = 0; x < 256; ++x) S[i][x] = t.MDS[i][HByte(t, i, static_cast<std::uint8_t>(x), sk, k)];
}

void Twofish_EncryptBlock(const TTwofishSubKeys& K, const TTwofishSBoxes& S, const std::uint8_t* in,
                          std::uint8_t* out) {
    std::uint32_t r[4];
    for (int i = 0; i < 4; ++i) r[i] = rtl::LoadLE32(in + 4 * i) ^ K[i];
    for (int round = 0; round < 16; ++round) {
        const std::uint32_t t0 = G(S, r[0]);
        const std::uint32_t t1 = G(S, Rol(r[1], 8));
        const std::uint32_t f0 = t0 + t1 + K[2 * round + 8];
        const std::uint32_t f1 = t0 + 2 * t1 + K[2 * round + 9];
        // One word is XORed and then rotated right, the other rotated left and then XORed.
        // Decryption undoes each in the opposite order, so these two lines and its o2 and o3 must
        // change together.
        const std::uint32_t n2 = Ror(r[2] ^ f0, 1);
        const std::uint32_t n3 = Rol(r[3], 1) ^ f1;
        r[2] = r[0];
        r[3] = r[1];
        r[0] = n2;
        r[1] = n3;
    }
    // Undo the last exchange while whitening.
    rtl::StoreLE32(out, r[2] ^ K[4]);
    rtl::StoreLE32(out + 4, r[3] ^ K[5]);
    rtl::StoreLE32(out + 8, r[0] ^ K[6]);
    rtl::StoreLE32(out + 12, r[1] ^ K[7]);
}

// Loads the words into the positions where encryption left them, then runs the rounds backwards
// with the same subkeys. G is never inverted: each round recomputes f0 and f1 from the half that
// encryption passed through unchanged.
void Twofish_DecryptBlock(const TTwofishSubKeys& K, const TTwofishSBoxes& S, const std::uint8_t* in,
                          std::uint8_t* out) {
    std::uint32_t r[4];
    r[2] = rtl::LoadLE32(in) ^ K[4];
    r[3] = rtl::LoadLE32(in + 4) ^ K[5];
    r[0] = rtl::LoadLE32(in + 8) ^ K[6];
    r[1] = rtl::LoadLE32(in + 12) ^ K[7];
    for (int round = 15; round >= 0; --round) {
        // (r[0], r[1]) are the new right half of round "round"; (r[2], r[3]) its input left half.
        const std::uint32_t t0 = G(S, r[2]);
        const std::uint32_t t1 = G(S, Rol(r[3], 8));
        const std::uint32_t f0 = t0 + t1 + K[2 * round + 8];
        const std::uint32_t f1 = t0 + 2 * t1 + K[2 * round + 9];
        const std::uint32_t o2 = Rol(r[0], 1) ^ f0;
        const std::uint32_t o3 = Ror(r[1] ^ f1, 1);
        r[0] = r[2];
        r[1] = r[3];
        r[2] = o2;
        r[3] = o3;
    }
    for (int i = 0; i < 4; ++i) rtl::StoreLE32(out + 4 * i, r[i] ^ K[i]);
}

// ---------------------------------------------------------------------------

namespace {

// Rewinds first, so the caller's position in Source doesn't matter. A size of zero or less gives
// an empty Target and no read.
void ReadAll(TStream& Source, TBytes& Target) {
    const std::int64_t size = Source.Size();
    Source.SetPosition(0);
    Target.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
    if (size > 0) Source.ReadBuffer(Target.data(), size);
}

void Expand(TTwofishKey& key) {
    const std::size_t len = key.FKeySeed.size();
    const int bits = len < 32 ? static_cast<int>(8 * len) : 256;
    std::uint8_t material[32] = {};
    std::memcpy(material, key.FKeySeed.data(), std::min<std::size_t>(len, 32));
    // Rounds up to the next key length: 10 bytes are 80 bits and use 128, 17 bytes are 136 and use
    // 192, 25 bytes are 200 and use 256.
    const int engineBits = bits <= 128 ? 128 : bits <= 192 ? 192 : 256;
    Twofish_KeySchedule(material, engineBits, key.FSubKeys, key.FSBox);
    rtl::SecureZero(material, sizeof material);
}

}  // namespace

std::unique_ptr<TTwofishKey> TTwofishKey::GenerateFromSeed(TStream& Seed) {
    auto key = std::make_unique<TTwofishKey>();
    ReadAll(Seed, key->FKeySeed);
    Expand(*key);
    return key;
}

// Shares the seed path, so a loaded key is expanded again and gets the same subkeys as the one
// that was saved.
std::unique_ptr<TTwofishKey> TTwofishKey::LoadFromStream(TStream& Store) { return GenerateFromSeed(Store); }

void TTwofishKey::SaveToStream(TStream& Stream) {
    if (!FKeySeed.empty()) Stream.WriteBuffer(FKeySeed.data(), static_cast<std::int64_t>(FKeySeed.size()));
}

// Also run by the destructor, so it can happen twice on one key. Codecs read these arrays through
// their pointer, so burn a key only when they are done with it.
void TTwofishKey::Burn() {
    rtl::WipeString(FKeySeed);
    rtl::SecureZero(FSubKeys, sizeof FSubKeys);
    rtl::SecureZero(FSBox, sizeof FSBox);
}

// shared_from_this needs the cipher to be owned by a shared_ptr already. The codec shares that
// ownership but keeps only a plain pointer to the key.
IBlockCodecPtr TTwoFish::MakeBlockCodec(TSymetricKey& Key) {
    return std::make_shared<TTwofishBlockCodec>(shared_from_this(), KeyOfType<TTwofishKey>(Key, "TTwoFish"));
}

// At 24 bytes this key takes the 192-bit path, so the cascade runs with k = 3.
TBytes TTwoFish::SelfTest_Key() { return HexTextToBytes("AE8109BFDA85C1F2C5038B34ED691BFF3AF6F7CE5BD35EF1"); }
TBytes TTwoFish::SelfTest_Plaintext() { return HexTextToBytes("893FD67B98C550073571BD631263FC78"); }
TBytes TTwoFish::SelfTest_Ciphertext() { return HexTextToBytes("16434FC9C8841A63D58700B5578E8F67"); }

// The block is copied into b before BlockTarget touches the other stream, and the engine then
// works in place on b.
void TTwofishBlockCodec::Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    std::uint8_t b[16];
    std::memcpy(b, BlockSource(Plaintext, 16), 16);
    Twofish_EncryptBlock(FKey->FSubKeys, FKey->FSBox, b, b);
    std::memcpy(BlockTarget(Ciphertext, 16), b, 16);
    rtl::SecureZero(b, sizeof b);
}

void TTwofishBlockCodec::Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    std::uint8_t b[16];
    std::memcpy(b, BlockSource(Ciphertext, 16), 16);
    Twofish_DecryptBlock(FKey->FSubKeys, FKey->FSBox, b, b);
    std::memcpy(BlockTarget(Plaintext, 16), b, 16);
    rtl::SecureZero(b, sizeof b);
}

}  // namespace crypto
