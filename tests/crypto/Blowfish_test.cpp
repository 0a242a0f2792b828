#include "crypto/Blowfish.h"

#include <gtest/gtest.h>

#include "crypto/CryptographicLibrary.h"

#include "tests/crypto/PeripheryTestTools.h"

using namespace crypto;
using namespace periph_test;

// The designer's published ECB vectors (Eric Young's table of Blowfish test data).
TEST(BlowfishEngine, PublishedKnownAnswers) {
    struct Case {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
        {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const Bytes key = Hex(c.key), plain = Hex(c.plain);
        TBlowfishTables t;
        Blowfish_KeySchedule(key.data(), key.size(), t);
        std::uint8_t out[8], back[8];
        Blowfish_EncryptBlock(t, plain.data(), out);
        EXPECT_EQ(ToHex(out, 8), c.cipher);
        Blowfish_DecryptBlock(t, out, back);
        EXPECT_EQ(ToHex(back, 8), c.plain);
    }
}

// Key lengths that divide openssl's 16-byte Blowfish key give the same schedule
// when repeated up to 16 bytes, so openssl checks short keys too.
TEST(BlowfishEngine, AgreesWithOpenSslForSeveralKeyLengths) {
    std::mt19937 rng(1993);
    for (std::size_t len : {1u, 2u, 4u, 8u, 16u}) {
        SCOPED_TRACE(len);
        const Bytes key = RandomBytes(rng, len);
        Bytes key16;
        while (key16.size() < 16) key16.insert(key16.end(), key.begin(), key.end());
        const Bytes plain = RandomBytes(rng, 48);
        const Bytes expected = OpenSslEcb("bf-ecb", ToHex(key16), plain);
        ASSERT_EQ(expected.size(), plain.size()) << "openssl bf-ecb failed";
        TBlowfishTables t;
        Blowfish_KeySchedule(key.data(), key.size(), t);
        for (std::size_t off = 0; off < plain.size(); off += 8) {
            std::uint8_t out[8];
            Blowfish_EncryptBlock(t, plain.data() + off, out);
            EXPECT_EQ(ToHex(out, 8), ToHex(expected.data() + off, 8));
        }
    }
}

// ---------------------------------------------------------------------------
// The library's Blowfish

TEST(BlowfishCipher, IdentityAsRegistered) {
    TCryptographicLibrary lib;
    IBlockCipherPtr c = lib.BlockCipherIntfc(u"native.Blowfish");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->DisplayName(), u"Blowfish");
    EXPECT_EQ(c->Features(), TAlgorithmicFeatureSet{afOpenSourceSoftware});
    EXPECT_EQ(c->WikipediaReference(), u"Blowfish_(cipher)");
    EXPECT_FALSE(c->DefinitionURL().empty());
    EXPECT_EQ(c->BlockSize(), 64);
    EXPECT_EQ(c->KeySize(), 64);
    EXPECT_EQ(c->SeedByteSize(), 8);
    auto* control = dynamic_cast<IControlObject*>(c.get());
    ASSERT_TRUE(control);
    EXPECT_EQ(control->ControlObject(), dynamic_cast<IInterface*>(c.get()));
}

// The self-test key is the stored form of the key "abcdefgh": length byte,
// key bytes, flag 1, S-boxes and P-array. Loading it and encrypting "12345678"
// gives the published answer.
TEST(BlowfishCipher, SelfTestValues) {
    auto c = std::make_shared<TBlowFish>();
    const Bytes stored = c->SelfTest_Key();
    ASSERT_EQ(stored.size(), 1u + 8 + 1 + 4096 + 72);
    EXPECT_EQ(stored[0], 8);
    EXPECT_EQ(Bytes(stored.begin() + 1, stored.begin() + 9), Ascii("abcdefgh"));
    EXPECT_EQ(stored[9], 1);
    EXPECT_EQ(c->SelfTest_Plaintext(), Ascii("12345678"));
    auto key = KeyFromStore(*c, stored);
    Bytes back;
    EXPECT_EQ(ToHex(EncryptBlockWith(*c->MakeBlockCodec(*key), c->SelfTest_Plaintext(), &back)), "ee69a226ed1c0939");
    EXPECT_EQ(ToHex(c->SelfTest_Ciphertext()), "ee69a226ed1c0939");
    EXPECT_EQ(back, Ascii("12345678"));
}

TEST(BlowfishCipher, StoredKeyRoundTripsAndFlagZeroRecomputesTables) {
    auto c = std::make_shared<TBlowFish>();
    std::mt19937 rng(56);
    const Bytes seed = RandomBytes(rng, 13), plain = RandomBytes(rng, 8);
    auto key = KeyFromSeed(*c, seed);
    const Bytes stored = StoredForm(*key);
    auto loaded = KeyFromStore(*c, stored);
    EXPECT_EQ(StoredForm(*loaded), stored);
    // Flag 0 and no tables: the loader computes them from the key bytes.
    Bytes bare(stored.begin(), stored.begin() + 1 + 13);
    bare.push_back(0);
    auto recomputed = KeyFromStore(*c, bare);
    EXPECT_EQ(StoredForm(*recomputed), stored);
    const Bytes expected = EncryptBlockWith(*c->MakeBlockCodec(*key), plain);
    EXPECT_EQ(EncryptBlockWith(*c->MakeBlockCodec(*loaded), plain), expected);
    EXPECT_EQ(EncryptBlockWith(*c->MakeBlockCodec(*recomputed), plain), expected);
}

TEST(BlowfishCipher, KeyLengthRules) {
    auto c = std::make_shared<TBlowFish>();
    const Bytes plain = Ascii("12345678");
    auto enc = [&](const Bytes& seed) { return EncryptBlockWith(*c->MakeBlockCodec(*KeyFromSeed(*c, seed)), plain); };
    // A 1-byte key repeats in all 72 key-schedule bytes.
    EXPECT_EQ(enc(Bytes{0x5A}), enc(Bytes(72, 0x5A)));
    // The seed stream's size, not its position, gives the key.
    rtl::TMemoryStream s;
    s.Assign("abcdefgh", 8);
    s.SetPosition(5);
    auto fromMiddle = c->GenerateKey(s);
    EXPECT_EQ(EncryptBlockWith(*c->MakeBlockCodec(*fromMiddle), plain), Hex("ee69a226ed1c0939"));
}

// A key longer than 255 bytes cannot record its length in the stored form's
// one length byte. Such keys keep their first 72 bytes, which are all the
// schedule reads, so they encrypt as before and their stored form loads back.
TEST(BlowfishCipher, KeyLongerThan255BytesStoresFaithfully) {
    auto c = std::make_shared<TBlowFish>();
    std::mt19937 rng(300);
    const Bytes longKey = RandomBytes(rng, 300), plain = RandomBytes(rng, 8);
    auto key = KeyFromSeed(*c, longKey);
    const Bytes expected = EncryptBlockWith(*c->MakeBlockCodec(*KeyFromSeed(*c, Bytes(longKey.begin(), longKey.begin() + 72))), plain);
    EXPECT_EQ(EncryptBlockWith(*c->MakeBlockCodec(*key), plain), expected);
    const Bytes stored = StoredForm(*key);
    EXPECT_EQ(stored[0], 72);
    auto loaded = KeyFromStore(*c, stored);
    EXPECT_EQ(EncryptBlockWith(*c->MakeBlockCodec(*loaded), plain), expected);
    // 255 bytes still fit and are kept whole.
    EXPECT_EQ(StoredForm(*KeyFromSeed(*c, RandomBytes(rng, 255)))[0], 255);
}

TEST(BlowfishCipher, EmptyOrTruncatedKeysAreRefused) {
    auto c = std::make_shared<TBlowFish>();
    EXPECT_THROW(KeyFromSeed(*c, Bytes{}), rtl::Exception);
    EXPECT_THROW(KeyFromStore(*c, Bytes{0, 0}), rtl::Exception);  // no key bytes, no tables
    const Bytes stored = c->SelfTest_Key();
    for (std::size_t cut : {std::size_t{0}, std::size_t{5}, std::size_t{9}, stored.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_THROW(KeyFromStore(*c, Bytes(stored.begin(), stored.begin() + cut)), rtl::EReadError);
    }
}

TEST(BlowfishCipher, BurnEmptiesTheKey) {
    auto c = std::make_shared<TBlowFish>();
    auto key = KeyFromSeed(*c, Ascii("abcdefgh"));
    key->Burn();
    auto* k = dynamic_cast<TBlowfishKey*>(key.get());
    ASSERT_TRUE(k);
    EXPECT_EQ(k->FKeySize, 0);
    EXPECT_TRUE(k->FSeedData.empty());
    for (const auto& box : k->FSBox)
        for (std::uint32_t w : box) ASSERT_EQ(w, 0u);
    for (std::uint32_t w : k->FPBox) EXPECT_EQ(w, 0u);
}
