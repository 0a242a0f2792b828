/*
 * Implements the DES block cipher and its two-key and three-key triple forms on 64-bit integers,
 * then wraps them in key, algorithm and codec objects. A key object is filled from a seed or from
 * stored bytes and expanded into round keys at that same moment. A codec later takes one 8-byte
 * block from a stream, passes it through the engine once or three times with those round keys, and
 * stores 8 bytes in the other stream. The merged S-box tables are built on first use and shared
 * from then on. Burning a key also clears its round keys, so its codecs must not be used
 * afterwards.
 */
#include "crypto/DES.h"

#include "crypto/CipherSupport.h"
#include "platform/rtl/SysUtils.h"

namespace crypto {

namespace {

// Tables of FIPS 46-3; entries are 1-based bit numbers counted from the most
// significant bit of the input.
constexpr std::uint8_t kIP[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// Applied to the joined output of the eight S-boxes. It is used only while the SP tables are
// built, so no round pays for it.
constexpr std::uint8_t kP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// No multiple of 8 occurs here, which is how the low bit of every key byte drops out and 64 bits
// become 56. The first 28 entries fill the C half, the last 28 the D half.
constexpr std::uint8_t kPC1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Picks 48 of the 56 bits of C and D joined. The first 24 entries are at most 28 and so come from
// C; the last 24 come from D.
constexpr std::uint8_t kPC2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Left rotations made before each round key is taken. They add up to 28, the width of a half, so C
// and D end where they began.
constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box is four rows of sixteen 4-bit values laid out flat, so a cell is found at row * 16 +
// column.
constexpr std::uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Output bit i (from the top of an n-bit result) is input bit table[i] of an
// inBits-wide input.
std::uint64_t Permute(std::uint64_t in, int inBits, const std::uint8_t* table, int n) {
    std::uint64_t out = 0;
    // Bits enter from the right, so table[0] ends as the top bit of the result. With inBits 64, an
    // entry of 58 shifts the input right by 6 and keeps the lowest bit. Entries must lie in
    // 1..inBits, or the shift count leaves its valid range.
    for (int i = 0; i < n; ++i)
        out = (out << 1) | ((in >> (inBits - table[i])) & 1u);
    return out;
}

// The eight S-boxes merged with the permutation P, and the final permutation,
// computed once from the standard's tables.
struct TDESTables {
    // One S-box's whole contribution to the round output, already moved through P. P only moves
    // bits, so the contributions of different boxes never overlap and F can join them with a plain
    // or.
    std::uint32_t SP[8][64];
    // Kept 1-based like the constant tables, so that Permute can use it too.
    std::uint8_t FP[64];
    TDESTables() {
        for (int box = 0; box < 8; ++box)
            for (int x = 0; x < 64; ++x) {
                // The outer two of the six bits choose the row, the inner four the column. For x =
                // 50 (binary 110010) that is row 2, column 9, which holds 12 in the first box.
                const int row = ((x >> 4) & 2) | (x & 1);
                const int col = (x >> 1) & 15;
                // Box 0 owns the top four bits of the word and box 7 the lowest four. The 12 from
                // the example becomes 0xC0000000, and P spreads it to 0x00808000.
                const std::uint64_t s = std::uint64_t(kS[box][row * 16 + col]) << (28 - 4 * box);
                SP[box][x] = static_cast<std::uint32_t>(Permute(s, 32, kP, 32));
            }
        // Inverts kIP: where IP moves bit kIP[i] to place i + 1, this table moves it back. For
        // example kIP[0] = 58 gives FP[57] = 1.
        for (int i = 0; i < 64; ++i) FP[kIP[i] - 1] = static_cast<std::uint8_t>(i + 1);
    }
};

// The first caller builds the tables. C++ runs the initialiser of a local static once even if
// several threads arrive together, and afterwards the tables are only read.
const TDESTables& Tables() {
    static const TDESTables tables;
    return tables;
}

inline std::uint32_t Rol32(std::uint32_t x, unsigned n) {
    // Shifting a 32-bit value by 32 is undefined, so the count is cut to 0..31 and a count of 0
    // returns x as it is.
    n &= 31;
    return n ? (x << n) | (x >> (32 - n)) : x;
}

// The round function: each pass mixes six bits of r with six bits of the round key and looks up
// the merged table. Neighbouring groups share two bits of r, which is how 32 bits serve 48 key
// bits.
std::uint32_t F(std::uint32_t r, std::uint64_t k, const TDESTables& t) {
    std::uint32_t out = 0;
    // For i = 0 the rotation by 31 puts bit 32 on top, followed by bits 1 to 5. For i = 1 the
    // count 35 is cut to 3, and the top six bits are bits 4 to 9.
    for (int i = 0; i < 8; ++i) {
        // Six bits of the expansion E start at bit 4i (bit 0 standing for bit 32).
        const std::uint32_t e = Rol32(r, static_cast<unsigned>(4 * i + 31)) >> 26;
        // The first group sits at the top of the 48-bit round key: i = 0 shifts by 42, i = 7 by 0.
        const std::uint32_t ki = static_cast<std::uint32_t>(k >> (42 - 6 * i)) & 63u;
        out |= t.SP[i][e ^ ki];
    }
    return out;
}

// Serves both directions; only the order of the round keys differs. A round changes one half by an
// exclusive or with a function of the other half, so repeating it with the same key undoes it, and
// F itself need not be invertible.
std::uint64_t Crypt(std::uint64_t block, const TDESRoundKeys& rk, bool decrypt) {
    const TDESTables& t = Tables();
    const std::uint64_t ip = Permute(block, 64, kIP, 64);
    std::uint32_t l = static_cast<std::uint32_t>(ip >> 32);
    std::uint32_t r = static_cast<std::uint32_t>(ip);
    for (int round = 0; round < 16; ++round) {
        // Needs the old l and the old r, so it must be computed before either half is overwritten.
        const std::uint32_t next = l ^ F(r, rk[decrypt ? 15 - round : round], t);
        l = r;
        r = next;
    }
    // The halves are not exchanged after the last round.
    const std::uint64_t preOutput = (std::uint64_t(r) << 32) | l;
    return Permute(preOutput, 64, t.FP, 64);
}

}  // namespace

std::uint64_t DES_LoadBlock(const std::uint8_t* bytes) { return rtl::LoadBE64(bytes); }

void DES_StoreBlock(std::uint64_t value, std::uint8_t* bytes) { rtl::StoreBE64(bytes, value); }

// Fills the sixteen entries in encryption order; Crypt walks them backwards to decrypt. Two keys
// that differ only in the low bits of their bytes give the same round keys.
void DES_ExpandKey(std::uint64_t key, TDESRoundKeys& roundKeys) {
    const std::uint64_t cd = Permute(key, 64, kPC1, 56);
    std::uint32_t c = static_cast<std::uint32_t>(cd >> 28) & 0x0FFFFFFFu;
    std::uint32_t d = static_cast<std::uint32_t>(cd) & 0x0FFFFFFFu;
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < kShifts[round]; ++s) {
            // Rotates within 28 bits: bit 27 comes round to bit 0 and the mask removes the copy
            // left in bit 28. Without the mask, bits of d would spill into c when the halves are
            // joined below.
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFFu;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFFu;
        }
        // c and d carry on from round to round, so a round key depends on all the rotations before
        // it.
        roundKeys[round] = Permute((std::uint64_t(c) << 28) | d, 56, kPC2, 48);
    }
}

std::uint64_t DES_EncryptBlock(std::uint64_t block, const TDESRoundKeys& roundKeys) {
    return Crypt(block, roundKeys, false);
}

std::uint64_t DES_DecryptBlock(std::uint64_t block, const TDESRoundKeys& roundKeys) {
    return Crypt(block, roundKeys, true);
}

std::uint8_t DES_WithParity(std::uint8_t b) {
    // Folds bits 1 to 7 into one bit and ignores the old low bit. So 0x02 becomes 0x03, and 0x01
    // becomes 0x00.
    std::uint8_t p = 0;
    for (int bit = 1; bit < 8; ++bit) p ^= static_cast<std::uint8_t>((b >> bit) & 1u);
    return static_cast<std::uint8_t>((b & 0xFEu) | p);
}

bool DES_HasParity(std::uint8_t b) { return DES_WithParity(b) == b; }

// ---------------------------------------------------------------------------
// Library wrapper

namespace {

// One key of 8 bytes from a seed: parity forced, then expanded.
void SeedOneKey(TStream& Seed, std::uint64_t& Native, TDESRoundKeys& Expanded) {
    std::uint8_t b[8];
    Seed.ReadBuffer(b, 8);
    // Parity is set before the value is loaded, so the key that is later saved passes the check in
    // LoadOneKey.
    for (auto& x : b) x = DES_WithParity(x);
    Native = DES_LoadBlock(b);
    // Keeps the key bytes from lingering on the stack. A plain memset could be dropped by the
    // compiler, as the buffer is not read again.
    rtl::SecureZero(b, sizeof b);
    DES_ExpandKey(Native, Expanded);
}

// One stored key of 8 bytes: parity checked, bytes kept as they are.
void LoadOneKey(TStream& Store, std::uint64_t& Native, TDESRoundKeys& Expanded) {
    std::uint8_t b[8];
    Store.ReadBuffer(b, 8);
    bool ok = true;
    for (std::uint8_t x : b) ok = ok && DES_HasParity(x);
    Native = DES_LoadBlock(b);
    // Wiping comes before the parity verdict is acted on, so a refused key is cleared from the
    // buffer as well.
    rtl::SecureZero(b, sizeof b);
    if (!ok) {
        // The caller's copy is cleared too; the round keys have not been written at this point.
        Native = 0;
        throw rtl::Exception("Invalid key.");
    }
    DES_ExpandKey(Native, Expanded);
}

// Writes the big-endian form that LoadOneKey reads back. Round keys are not stored, since loading
// derives them again.
void SaveOneKey(TStream& Stream, std::uint64_t Native) {
    std::uint8_t b[8];
    DES_StoreBlock(Native, b);
    Stream.WriteBuffer(b, 8);
    rtl::SecureZero(b, sizeof b);
}

void BurnOneKey(std::uint64_t& Native, TDESRoundKeys& Expanded) {
    rtl::SecureZero(&Native, sizeof Native);
    // Expanded is a reference to an array, so sizeof covers all sixteen words. With a pointer
    // parameter it would cover only the pointer.
    rtl::SecureZero(Expanded, sizeof Expanded);
}

// Applies f (block -> block) to the 8 bytes at the start of Source and writes
// the result to the start of Target.
template <class Fn>
void Transform(TMemoryStream& Source, TMemoryStream& Target, Fn f) {
    // The input block is held in a local before the target is asked for its 8 bytes, so nothing
    // done to Target can alter what is transformed.
    const std::uint64_t in = DES_LoadBlock(BlockSource(Source, 8));
    DES_StoreBlock(f(in), BlockTarget(Target, 8));
}

}  // namespace

// --- keys

std::unique_ptr<TDESKey> TDESKey::GenerateFromSeed(TStream& Seed) {
    auto key = std::make_unique<TDESKey>();
    SeedOneKey(Seed, key->FNativeKey, key->FExpandedKey);
    return key;
}

std::unique_ptr<TDESKey> TDESKey::LoadFromStream(TStream& Store) {
    // The unique_ptr owns the object from the start, so if reading or the parity check throws, the
    // destructor burns whatever was already filled in.
    auto key = std::make_unique<TDESKey>();
    LoadOneKey(Store, key->FNativeKey, key->FExpandedKey);
    return key;
}

void TDESKey::SaveToStream(TStream& Stream) { SaveOneKey(Stream, FNativeKey); }

void TDESKey::Burn() { BurnOneKey(FNativeKey, FExpandedKey); }

std::unique_ptr<T3DESKey> T3DESKey::GenerateFromSeed(TStream& Seed) {
    auto key = std::make_unique<T3DESKey>();
    // The read order fixes which seed bytes become which key: the first 8 make the outer key, the
    // next 8 the middle one.
    SeedOneKey(Seed, key->FNativeKey1, key->FExpandedKey1);
    SeedOneKey(Seed, key->FNativeKey2, key->FExpandedKey2);
    return key;
}

std::unique_ptr<T3DESKey> T3DESKey::LoadFromStream(TStream& Store) {
    auto key = std::make_unique<T3DESKey>();
    LoadOneKey(Store, key->FNativeKey1, key->FExpandedKey1);
    LoadOneKey(Store, key->FNativeKey2, key->FExpandedKey2);
    return key;
}

void T3DESKey::SaveToStream(TStream& Stream) {
    SaveOneKey(Stream, FNativeKey1);
    SaveOneKey(Stream, FNativeKey2);
}

void T3DESKey::Burn() {
    BurnOneKey(FNativeKey1, FExpandedKey1);
    BurnOneKey(FNativeKey2, FExpandedKey2);
}

std::unique_ptr<T3DESKey_KO1> T3DESKey_KO1::GenerateFromSeed(TStream& Seed) {
    auto key = std::make_unique<T3DESKey_KO1>();
    // The base class factory is static and creates a plain T3DESKey, so it cannot be reused here
    // and all three keys are read directly.
    SeedOneKey(Seed, key->FNativeKey1, key->FExpandedKey1);
    SeedOneKey(Seed, key->FNativeKey2, key->FExpandedKey2);
    SeedOneKey(Seed, key->FNativeKey3, key->FExpandedKey3);
    return key;
}

std::unique_ptr<T3DESKey_KO1> T3DESKey_KO1::LoadFromStream(TStream& Store) {
    auto key = std::make_unique<T3DESKey_KO1>();
    LoadOneKey(Store, key->FNativeKey1, key->FExpandedKey1);
    LoadOneKey(Store, key->FNativeKey2, key->FExpandedKey2);
    LoadOneKey(Store, key->FNativeKey3, key->FExpandedKey3);
    return key;
}

void T3DESKey_KO1::SaveToStream(TStream& Stream) {
    // The base class writes the first two keys, which leaves the third at the end, where
    // LoadFromStream looks for it.
    T3DESKey::SaveToStream(Stream);
    SaveOneKey(Stream, FNativeKey3);
}

void T3DESKey_KO1::Burn() {
    // The base destructor will call its own Burn again later; clearing the same fields twice does
    // no harm.
    T3DESKey::Burn();
    BurnOneKey(FNativeKey3, FExpandedKey3);
}

// --- algorithm objects

String TDES::DefinitionURL() { return u"http://csrc.nist.gov/publications/fips/fips46-3/fips46-3.pdf"; }
std::unique_ptr<TSymetricKey> TDES::GenerateKey(TStream& Seed) { return TDESKey::GenerateFromSeed(Seed); }
std::unique_ptr<TSymetricKey> TDES::LoadKeyFromStream(TStream& Store) { return TDESKey::LoadFromStream(Store); }
IBlockCodecPtr TDES::MakeBlockCodec(TSymetricKey& Key) {
    return std::make_shared<TDESCodec>(KeyOfType<TDESKey>(Key, "TDES"));
}
// These bytes have odd parity, so they suit GenerateKey, which alters only bits that the cipher
// ignores, while LoadKeyFromStream would refuse them.
TBytes TDES::SelfTest_Key() { return HexTextToBytes("0123456789abcdef"); }
TBytes TDES::SelfTest_Plaintext() { return HexTextToBytes("4e6f772069732074"); }
TBytes TDES::SelfTest_Ciphertext() { return HexTextToBytes("3fa40e8a984d4815"); }

String T3DES::DefinitionURL() { return u"http://csrc.nist.gov/publications/nistpubs/800-67/SP800-67.pdf"; }
std::unique_ptr<TSymetricKey> T3DES::GenerateKey(TStream& Seed) { return T3DESKey::GenerateFromSeed(Seed); }
std::unique_ptr<TSymetricKey> T3DES::LoadKeyFromStream(TStream& Store) { return T3DESKey::LoadFromStream(Store); }
IBlockCodecPtr T3DES::MakeBlockCodec(TSymetricKey& Key) {
    // A keying-option-1 key is a T3DESKey too; it must not slip into the
    // two-key codec.
    if (dynamic_cast<T3DESKey_KO1*>(&Key)) throw rtl::Exception("T3DES.MakeBlockCodec - Wrong key type.");
    return std::make_shared<T3DESCodec>(KeyOfType<T3DESKey>(Key, "T3DES"));
}
TBytes T3DES::SelfTest_Key() { return HexTextToBytes("E62CABB93D1F3BDC 524FDF91A279C297"); }
TBytes T3DES::SelfTest_Plaintext() { return HexTextToBytes("DD16B3D004069AB3"); }
TBytes T3DES::SelfTest_Ciphertext() { return HexTextToBytes("8ADDBD2290E565CE"); }

std::unique_ptr<TSymetricKey> T3DES_KO1::GenerateKey(TStream& Seed) { return T3DESKey_KO1::GenerateFromSeed(Seed); }
std::unique_ptr<TSymetricKey> T3DES_KO1::LoadKeyFromStream(TStream& Store) {
    return T3DESKey_KO1::LoadFromStream(Store);
}
IBlockCodecPtr T3DES_KO1::MakeBlockCodec(TSymetricKey& Key) {
    return std::make_shared<T3DESCodec_KO1>(KeyOfType<T3DESKey_KO1>(Key, "T3DES_KO1"));
}
// The three keys differ, so a codec that mixed up their order would not reproduce the expected
// ciphertext.
TBytes T3DES_KO1::SelfTest_Key() { return HexTextToBytes("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123"); }
TBytes T3DES_KO1::SelfTest_Plaintext() { return HexTextToBytes("5468652071756663"); }
TBytes T3DES_KO1::SelfTest_Ciphertext() { return HexTextToBytes("A826FD8CE53B855F"); }

// --- block codecs

void TDESCodec::Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    Transform(Plaintext, Ciphertext, [&](std::uint64_t b) { return DES_EncryptBlock(b, FKey->FExpandedKey); });
}

void TDESCodec::Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    // The parameters keep their order in both directions: here Ciphertext is the source and
    // Plaintext receives the result.
    Transform(Ciphertext, Plaintext, [&](std::uint64_t b) { return DES_DecryptBlock(b, FKey->FExpandedKey); });
}

void T3DESCodec::Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    Transform(Plaintext, Ciphertext, [&](std::uint64_t b) {
        // The middle step runs backwards, so with two equal keys it would cancel the first step
        // and leave single DES.
        b = DES_EncryptBlock(b, FKey->FExpandedKey1);
        b = DES_DecryptBlock(b, FKey->FExpandedKey2);
        return DES_EncryptBlock(b, FKey->FExpandedKey1);
    });
}

void T3DESCodec::Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    Transform(Ciphertext, Plaintext, [&](std::uint64_t b) {
        // Undoes encryption from the last step to the first. The outer key is the same at both
        // ends, so only the directions change.
        b = DES_DecryptBlock(b, FKey->FExpandedKey1);
        b = DES_EncryptBlock(b, FKey->FExpandedKey2);
        return DES_DecryptBlock(b, FKey->FExpandedKey1);
    });
}

void T3DESCodec_KO1::Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    Transform(Plaintext, Ciphertext, [&](std::uint64_t b) {
        b = DES_EncryptBlock(b, FKey->FExpandedKey1);
        b = DES_DecryptBlock(b, FKey->FExpandedKey2);
        return DES_EncryptBlock(b, FKey->FExpandedKey3);
    });
}

void T3DESCodec_KO1::Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    Transform(Ciphertext, Plaintext, [&](std::uint64_t b) {
        // The keys must come in reverse order here, third to first, because encryption ended with
        // the third.
        b = DES_DecryptBlock(b, FKey->FExpandedKey3);
        b = DES_EncryptBlock(b, FKey->FExpandedKey2);
        return DES_DecryptBlock(b, FKey->FExpandedKey1);
    });
}

}  // namespace crypto
