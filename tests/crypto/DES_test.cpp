/*
 * Checks single-block DES arithmetic and the three ciphers built on it against published vectors
 * and the output of the openssl tool. The engine tests expand a 64-bit key into round keys and
 * pass those to the block functions. The cipher tests work one level higher: a seed or stored form
 * becomes a key object, the key yields a codec, and the codec encrypts a block and can hand back
 * its decryption. Random inputs come from generators with fixed seeds, so a failure can be
 * repeated. Seeds may carry arbitrary parity bits, whereas stored keys must have even parity in
 * their bytes.
 */
#include "crypto/DES.h"

#include <gtest/gtest.h>

#include "crypto/CryptographicLibrary.h"

#include "tests/crypto/PeripheryTestTools.h"

using namespace crypto;
using namespace periph_test;

namespace {

// The first digit pair becomes the most significant byte, so "8000000000000000" sets bit 63.
// Sixteen digits fill the result exactly; strtoull clamps anything larger and stops silently at a
// character that is not a hexadecimal digit.
std::uint64_t H64(const char* hex) { return std::strtoull(hex, nullptr, 16); }

// Expands the key afresh on each call, which suits comparing two keys on one block.
std::uint64_t EncryptDES(std::uint64_t key, std::uint64_t block) {
    TDESRoundKeys rk;
    DES_ExpandKey(key, rk);
    return DES_EncryptBlock(block, rk);
}

}  // namespace

// Known answers: FIPS 81 appendix B (ECB example) and the variable-plaintext
// and variable-key tables of NIST SP 800-17 (key 01..01, plaintext one bit).
TEST(DESEngine, PublishedKnownAnswers) {
    struct Case {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},  // FIPS 81: "Now is t"
        {"0123456789abcdef", "68652074696d6520", "6a271787ab8883f9"},  // FIPS 81: "he time "
        {"0123456789abcdef", "666f7220616c6c20", "893d51ec4b563b53"},  // FIPS 81: "for all "
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},  // SP 800-17 B.1
        {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
        {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
        {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},  // SP 800-17 B.2
        {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
    };
    for (const Case& c : cases) {
        // The std::string in the middle makes the concatenation legal, as two character pointers
        // cannot be added.
        SCOPED_TRACE(c.key + std::string(" ") + c.plain);
        TDESRoundKeys rk;
        DES_ExpandKey(H64(c.key), rk);
        EXPECT_EQ(DES_EncryptBlock(H64(c.plain), rk), H64(c.cipher));
        // Decryption takes the same expanded key as encryption, so the caller does not reverse the
        // round keys.
        EXPECT_EQ(DES_DecryptBlock(H64(c.cipher), rk), H64(c.plain));
    }
}

// Random keys and blocks against openssl's DES: catches a wrong entry in any
// table that the few published vectors happen not to reach.
TEST(DESEngine, AgreesWithOpenSslOnRandomKeys) {
    std::mt19937 rng(81);
    for (int k = 0; k < 8; ++k) {
        const Bytes key = RandomBytes(rng, 8);
        // Sixty-four bytes make eight blocks. ECB treats them independently, so the ciphertext at
        // an offset depends only on the plaintext at that offset.
        const Bytes plain = RandomBytes(rng, 64);
        const Bytes expected = OpenSslEcb("des-ecb", ToHex(key), plain);
        // This must be fatal: the loop below reads expected at the offsets of plain and would run
        // past the end of a shorter answer.
        ASSERT_EQ(expected.size(), plain.size()) << "openssl des-ecb failed";
        TDESRoundKeys rk;
        DES_ExpandKey(DES_LoadBlock(key.data()), rk);
        for (std::size_t off = 0; off < plain.size(); off += 8) {
            std::uint8_t out[8];
            DES_StoreBlock(DES_EncryptBlock(DES_LoadBlock(plain.data() + off), rk), out);
            EXPECT_EQ(ToHex(out, 8), ToHex(expected.data() + off, 8));
        }
    }
}

TEST(DESEngine, ParityBitsPlayNoPart) {
    const std::uint64_t block = H64("4e6f772069732074");
    // The second key is the first with the low bit of its bytes cleared: 01 becomes 00, 23 becomes
    // 22, ef becomes ee. Equal ciphertexts show that those eight bits do not reach the round keys.
    EXPECT_EQ(EncryptDES(H64("0123456789abcdef"), block), EncryptDES(H64("0022446688aaccee"), block));
}

TEST(DESEngine, EvenParityRule) {
    // Low bit = exclusive or of the seven upper bits: every result has an even
    // number of one bits.
    for (int b = 0; b < 256; ++b) {
        const std::uint8_t p = DES_WithParity(static_cast<std::uint8_t>(b));
        EXPECT_EQ(p & 0xFE, b & 0xFE);
        EXPECT_EQ(__builtin_popcount(p) % 2, 0) << b;
        EXPECT_TRUE(DES_HasParity(p));
        // Flipping one bit changes the count of one bits by one, so the even count becomes odd and
        // must be refused.
        EXPECT_FALSE(DES_HasParity(static_cast<std::uint8_t>(p ^ 1)));
    }
    // The incoming low bit is dropped, not counted: 0x01 has no upper bits set and gives 0x00,
    // while 0x02 has one and gains the low bit.
    EXPECT_EQ(DES_WithParity(0x01), 0x00);
    EXPECT_EQ(DES_WithParity(0x02), 0x03);
}

// ---------------------------------------------------------------------------
// The library's three DES ciphers

namespace {

// KeyCount is the number of eight-byte DES keys in a seed, so 8 * KeyCount is the seed length that
// the tests generate: 8, 16 or 24 bytes.
struct TVariant {
    std::shared_ptr<IBlockCipher> Cipher;
    const char* OpenSslName;  // the same cipher in openssl's ECB form
    int KeyCount;
};

std::vector<TVariant> Variants() {
    return {{std::make_shared<TDES>(), "des-ecb", 1},
            {std::make_shared<T3DES>(), "des-ede-ecb", 2},
            {std::make_shared<T3DES_KO1>(), "des-ede3-ecb", 3}};
}

}  // namespace

TEST(DESCiphers, IdentityAsRegistered) {
    struct Row {
        const char16_t *id, *name, *wiki;
        TAlgorithmicFeatureSet features;
        // keySize is in bits and is not eight times the seed: the second row takes 16 seed bytes,
        // or 128 bits, yet reports 80.
        int keySize, seed;
    } rows[] = {
        {u"native.DES", u"DES", u"Data_Encryption_Standard", {afCryptographicallyWeak, afOpenSourceSoftware}, 56, 8},
        {u"native.3DES.2", u"3DES (Keying option 2)", u"Triple_DES", {afOpenSourceSoftware}, 80, 16},
        {u"native.3DES.1", u"3DES (Keying option 1)", u"Triple_DES", {afOpenSourceSoftware}, 112, 24},
    };
    TCryptographicLibrary lib;
    for (const Row& r : rows) {
        SCOPED_TRACE(Narrow(r.id));
        // The cipher is fetched by its identifier and not constructed directly, so a missing
        // registration fails here too.
        IBlockCipherPtr c = lib.BlockCipherIntfc(r.id);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->ProgId(), r.id);
        EXPECT_EQ(c->DisplayName(), r.name);
        EXPECT_EQ(c->WikipediaReference(), r.wiki);
        EXPECT_EQ(c->Features(), r.features);
        EXPECT_FALSE(c->DefinitionURL().empty());
        EXPECT_EQ(c->BlockSize(), 64);
        EXPECT_EQ(c->KeySize(), r.keySize);
        EXPECT_EQ(c->SeedByteSize(), r.seed);
    }
}

// Each cipher's own self-test values (FIPS 81 for DES; SP 800-67 examples for
// the triple forms). The keys go through GenerateKey: as stored keys they
// would be refused, since the library's parity is even and these are odd.
TEST(DESCiphers, SelfTestValuesEncryptAndDecrypt) {
    for (const TVariant& v : Variants()) {
        SCOPED_TRACE(Narrow(v.Cipher->ProgId()));
        auto key = KeyFromSeed(*v.Cipher, v.Cipher->SelfTest_Key());
        auto codec = v.Cipher->MakeBlockCodec(*key);
        Bytes back;
        // The codec also decrypts its own result into back, so one call covers both directions.
        EXPECT_EQ(ToHex(EncryptBlockWith(*codec, v.Cipher->SelfTest_Plaintext(), &back)),
                  ToHex(v.Cipher->SelfTest_Ciphertext()));
        EXPECT_EQ(back, v.Cipher->SelfTest_Plaintext());
        EXPECT_EQ(v.Cipher->SelfTest_Key().size(), static_cast<std::size_t>(8 * v.KeyCount));
        try {
            KeyFromStore(*v.Cipher, v.Cipher->SelfTest_Key());
            // Reached only if no exception was thrown. It records the failure without leaving the
            // loop, so the remaining ciphers are still tested.
            ADD_FAILURE() << "odd-parity key accepted";
        } catch (const rtl::Exception& e) {
            EXPECT_STREQ(e.what(), "Invalid key.");
        }
    }
}

// SP 800-67 appendix B: "The qufck brown fox jump" (its plaintext, typo and all)
// under three keys.
TEST(DESCiphers, TripleDESKeyingOption1PublishedExample) {
    T3DES_KO1 cipher;
    auto key = KeyFromSeed(cipher, Hex("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123"));
    auto codec = cipher.MakeBlockCodec(*key);
    const std::pair<const char*, const char*> blocks[] = {
        {"The qufc", "a826fd8ce53b855f"}, {"k brown ", "cce21c8112256fe6"}, {"fox jump", "68d5c05dd9b6b900"}};
    // One codec serves the three blocks in turn. The expected values are those of separate blocks,
    // so nothing may carry over from one call to the next.
    for (const auto& [plain, cipherHex] : blocks) EXPECT_EQ(ToHex(EncryptBlockWith(*codec, Ascii(plain))), cipherHex);
}

TEST(DESCiphers, AgreeWithOpenSslOnRandomKeys) {
    std::mt19937 rng(4663);
    for (const TVariant& v : Variants()) {
        SCOPED_TRACE(Narrow(v.Cipher->ProgId()));
        const Bytes seed = RandomBytes(rng, 8 * v.KeyCount);
        const Bytes plain = RandomBytes(rng, 32);
        const Bytes expected = OpenSslEcb(v.OpenSslName, ToHex(seed), plain);
        ASSERT_EQ(expected.size(), plain.size()) << "openssl failed";
        auto key = KeyFromSeed(*v.Cipher, seed);
        auto codec = v.Cipher->MakeBlockCodec(*key);
        for (std::size_t off = 0; off < plain.size(); off += 8) {
            const Bytes block(plain.begin() + off, plain.begin() + off + 8);
            Bytes back;
            EXPECT_EQ(ToHex(EncryptBlockWith(*codec, block, &back)), ToHex(expected.data() + off, 8));
            EXPECT_EQ(back, block);
        }
    }
}

// The stored form is the seed with its parity bits set; loading it gives a key
// that encrypts identically.
TEST(DESCiphers, StoredKeyRoundTrips) {
    std::mt19937 rng(46);
    for (const TVariant& v : Variants()) {
        SCOPED_TRACE(Narrow(v.Cipher->ProgId()));
        const Bytes seed = RandomBytes(rng, 8 * v.KeyCount);
        auto key = KeyFromSeed(*v.Cipher, seed);
        const Bytes stored = StoredForm(*key);
        ASSERT_EQ(stored.size(), seed.size());
        // Only the low bits may differ from the seed, for example seed byte 0x01 is stored as
        // 0x00.
        for (std::size_t i = 0; i < seed.size(); ++i) EXPECT_EQ(stored[i], DES_WithParity(seed[i]));
        auto loaded = KeyFromStore(*v.Cipher, stored);
        // Storing a loaded key must change nothing more, since its parity is already right.
        EXPECT_EQ(StoredForm(*loaded), stored);
        const Bytes plain = RandomBytes(rng, 8);
        auto c1 = v.Cipher->MakeBlockCodec(*key);
        auto c2 = v.Cipher->MakeBlockCodec(*loaded);
        EXPECT_EQ(EncryptBlockWith(*c1, plain), EncryptBlockWith(*c2, plain));
    }
}

TEST(DESCiphers, StoredKeyWithWrongParityOrTooShortIsRefused) {
    std::mt19937 rng(7);
    for (const TVariant& v : Variants()) {
        SCOPED_TRACE(Narrow(v.Cipher->ProgId()));
        auto key = KeyFromSeed(*v.Cipher, RandomBytes(rng, 8 * v.KeyCount));
        const Bytes good = StoredForm(*key);
        // Trying the first and the last byte shows that the parity check spans the whole key, up
        // to byte 23 for the three-key form.
        for (std::size_t at : {std::size_t{0}, good.size() - 1}) {
            Bytes bad(good);
            // The low bit has no influence on encryption, so a refusal can only come from the
            // parity check.
            bad[at] ^= 1;
            try {
                KeyFromStore(*v.Cipher, bad);
                ADD_FAILURE() << "wrong parity at byte " << at << " accepted";
            } catch (const rtl::Exception& e) {
                EXPECT_STREQ(e.what(), "Invalid key.");
            }
        }
        // One byte too few (7, 15 or 23) must surface as a read error from both sources, not as
        // the parity message.
        const Bytes shortStore(good.begin(), good.end() - 1);
        EXPECT_THROW(KeyFromStore(*v.Cipher, shortStore), rtl::EReadError);
        EXPECT_THROW(KeyFromSeed(*v.Cipher, shortStore), rtl::EReadError);
    }
}

// The triple form encrypts, decrypts and encrypts again. With both halves of the seed equal, the
// first two steps cancel and one DES encryption is left.
TEST(DESCiphers, KeyingOption2WithEqualKeysIsSingleDES) {
    std::mt19937 rng(2);
    const Bytes k = RandomBytes(rng, 8), plain = RandomBytes(rng, 8);
    TDES des;
    T3DES tdes;
    Bytes kk(k);
    kk.insert(kk.end(), k.begin(), k.end());
    auto k1 = KeyFromSeed(des, k);
    auto k2 = KeyFromSeed(tdes, kk);
    EXPECT_EQ(EncryptBlockWith(*des.MakeBlockCodec(*k1), plain), EncryptBlockWith(*tdes.MakeBlockCodec(*k2), plain));
}

TEST(DESCiphers, CodecRefusesAKeyOfAnotherCipher) {
    T3DES two;
    T3DES_KO1 three;
    // Both seeds have the right length for their own cipher, so key creation succeeds and the
    // exception must come from MakeBlockCodec.
    auto k3 = KeyFromSeed(three, Bytes(24, 0x40));
    auto k2 = KeyFromSeed(two, Bytes(16, 0x40));
    EXPECT_THROW(two.MakeBlockCodec(*k3), rtl::Exception);
    EXPECT_THROW(three.MakeBlockCodec(*k2), rtl::Exception);
}

TEST(DESCiphers, BurnZeroesTheKeyMaterial) {
    TDES des;
    auto key = KeyFromSeed(des, Hex("0123456789abcdef"));
    key->Burn();
    auto* k = dynamic_cast<TDESKey*>(key.get());
    ASSERT_TRUE(k);
    EXPECT_EQ(k->FNativeKey, 0u);
    // The round keys are derived from the key and suffice to decrypt, so clearing FNativeKey alone
    // would not be enough.
    for (std::uint64_t rk : k->FExpandedKey) EXPECT_EQ(rk, 0u);
}
