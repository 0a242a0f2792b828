#include "crypto/Twofish.h"

#include <gtest/gtest.h>

#include "crypto/CryptographicLibrary.h"

#include <cstring>

#include "tests/crypto/PeripheryTestTools.h"

using namespace crypto;
using namespace periph_test;

namespace {

Bytes EncryptTwofish(const Bytes& key, const Bytes& plain) {
    std::uint8_t k[32] = {};
    std::memcpy(k, key.data(), key.size());
    TTwofishSubKeys K;
    TTwofishSBoxes S;
    Twofish_KeySchedule(k, static_cast<int>(key.size() * 8), K, S);
    Bytes out(16);
    Twofish_EncryptBlock(K, S, plain.data(), out.data());
    Bytes back(16);
    Twofish_DecryptBlock(K, S, out.data(), back.data());
    EXPECT_EQ(back, plain);
    return out;
}

}  // namespace

TEST(TwofishEngine, FixedPermutationsStartAsPublished) {
    // First bytes of q0 and q1 as printed in the Twofish paper.
    EXPECT_EQ(Twofish_Q(0, 0x00), 0xA9);
    EXPECT_EQ(Twofish_Q(0, 0x01), 0x67);
    EXPECT_EQ(Twofish_Q(1, 0x00), 0x75);
    EXPECT_EQ(Twofish_Q(1, 0x01), 0xF3);
}

// The designers' known answers: the all-zero key and plaintext for each key
// size, and the keys of the paper's test-vector appendix.
TEST(TwofishEngine, DesignersKnownAnswers) {
    struct Case {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"00000000000000000000000000000000", "00000000000000000000000000000000",
         "9f589f5cf6122c32b6bfec2f2ae8c35a"},
        {"0123456789abcdeffedcba98765432100011223344556677", "00000000000000000000000000000000",
         "cfd1d2e5a9be9cdf501f13b892bd2248"},
        {"0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff", "00000000000000000000000000000000",
         "37527be0052334b89f0cfccae87cfa20"},
        // The library's own self-test: the 192-bit table, step I=10.
        {"ae8109bfda85c1f2c5038b34ed691bff3af6f7ce5bd35ef1", "893fd67b98c550073571bd631263fc78",
         "16434fc9c8841a63d58700b5578e8f67"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ToHex(EncryptTwofish(Hex(c.key), Hex(c.plain))), c.cipher);
    }
}

// The designers' iterated tables: step i encrypts the previous ciphertext under
// a key made of the ciphertexts before it, starting from zeros; steps 1-3, step 10 of the 192-bit table (the library's self-test) and
// the final step 49 are checked for each key size.
TEST(TwofishEngine, DesignersIteratedTables) {
    struct Case {
        int keyBytes;
        const char* steps[3];  // ciphertexts of steps 1, 2, 3
        const char* step49;
    } cases[] = {
        {16,
         {"9f589f5cf6122c32b6bfec2f2ae8c35a", "d491db16e7b1c39e86cb086b789f5419", "019f9809de1711858faac3a3ba20fbc3"},
         "5d9d4eeffa9151575524f115815a12e0"},
        {24,
         {"efa71f788965bd4453f860178fc19101", "88b2b2706b105e36b446bb6d731a1e88", "39da69d6ba4997d585b6dc073ca341b2"},
         "e75449212beef9f4a390bd860a640941"},
        {32,
         {"57ff739d4dc92c1bd7fc01700cc8216f", "d43bb7556ea32e46f2a282b7d45b4e0d", "90afe91bb288544f2c32dc239b2635e6"},
         "37fe26ff1cf66175f5ddf4c33b97a205"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyBytes);
        Bytes key(c.keyBytes, 0), plain(16, 0), cipher;
        for (int i = 1; i <= 49; ++i) {
            cipher = EncryptTwofish(key, plain);
            if (i <= 3) {
                EXPECT_EQ(ToHex(cipher), c.steps[i - 1]) << "step " << i;
            }
            if (i == 10 && c.keyBytes == 24) {
                EXPECT_EQ(ToHex(cipher), "16434fc9c8841a63d58700b5578e8f67");
            }
            // Next key: the previous plaintext followed by the key's leading bytes.
            Bytes next(plain);
            next.insert(next.end(), key.begin(), key.end());
            next.resize(c.keyBytes);
            key = next;
            plain = cipher;
        }
        EXPECT_EQ(ToHex(cipher), c.step49);
    }
}

// ---------------------------------------------------------------------------
// The library's Twofish

TEST(TwofishCipher, IdentityAsRegistered) {
    TCryptographicLibrary lib;
    IBlockCipherPtr c = lib.BlockCipherIntfc(u"native.Twofish");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->DisplayName(), u"Twofish");
    EXPECT_EQ(c->Features(), TAlgorithmicFeatureSet{afOpenSourceSoftware});
    EXPECT_EQ(c->WikipediaReference(), u"Twofish");
    EXPECT_FALSE(c->DefinitionURL().empty());
    EXPECT_EQ(c->BlockSize(), 128);
    EXPECT_EQ(c->KeySize(), 256);
    EXPECT_EQ(c->SeedByteSize(), 32);
    auto* control = dynamic_cast<IControlObject*>(c.get());
    ASSERT_TRUE(control);
    EXPECT_EQ(control->ControlObject(), dynamic_cast<IInterface*>(c.get()));
}

TEST(TwofishCipher, SelfTestValues) {
    auto c = std::make_shared<TTwoFish>();
    EXPECT_EQ(c->SelfTest_Key().size(), 24u);  // a 192-bit key
    auto key = KeyFromSeed(*c, c->SelfTest_Key());
    Bytes back;
    EXPECT_EQ(ToHex(EncryptBlockWith(*c->MakeBlockCodec(*key), c->SelfTest_Plaintext(), &back)),
              ToHex(c->SelfTest_Ciphertext()));
    EXPECT_EQ(back, c->SelfTest_Plaintext());
}

TEST(TwofishCipher, ShortKeysArePaddedLongKeysCutButStoredWhole) {
    auto c = std::make_shared<TTwoFish>();
    std::mt19937 rng(10);
    const Bytes plain = RandomBytes(rng, 16);
    auto enc = [&](TSymetricKey& k) { return EncryptBlockWith(*c->MakeBlockCodec(k), plain); };

    const Bytes ten = RandomBytes(rng, 10);
    Bytes padded(ten);
    padded.resize(16, 0);
    auto k10 = KeyFromSeed(*c, ten);
    EXPECT_EQ(enc(*k10), enc(*KeyFromSeed(*c, padded)));
    EXPECT_EQ(StoredForm(*k10), ten);

    const Bytes forty = RandomBytes(rng, 40);
    auto k40 = KeyFromSeed(*c, forty);
    EXPECT_EQ(enc(*k40), enc(*KeyFromSeed(*c, Bytes(forty.begin(), forty.begin() + 32))));
    EXPECT_EQ(StoredForm(*k40), forty);
    auto loaded = KeyFromStore(*c, forty);
    EXPECT_EQ(enc(*loaded), enc(*k40));

    // 17 to 24 bytes are a 192-bit key, 25 to 32 a 256-bit one.
    const Bytes twenty = RandomBytes(rng, 20);
    Bytes twenty24(twenty);
    twenty24.resize(24, 0);
    EXPECT_EQ(enc(*KeyFromSeed(*c, twenty)), enc(*KeyFromSeed(*c, twenty24)));
}

// The stored form is the bare key bytes, so the store stream must hold nothing
// else: data after the key becomes part of the key.
TEST(TwofishCipher, LoadingTakesTheWholeStoreStream) {
    auto c = std::make_shared<TTwoFish>();
    const Bytes key16 = Hex("000102030405060708090a0b0c0d0e0f");
    Bytes withTrailer(key16);
    withTrailer.push_back(0xAA);
    auto k = KeyFromStore(*c, withTrailer);
    EXPECT_EQ(StoredForm(*k), withTrailer);
    const Bytes plain(16, 0);
    EXPECT_NE(EncryptBlockWith(*c->MakeBlockCodec(*k), plain),
              EncryptBlockWith(*c->MakeBlockCodec(*KeyFromStore(*c, key16)), plain));
}

TEST(TwofishCipher, BurnEmptiesTheKey) {
    auto c = std::make_shared<TTwoFish>();
    auto key = KeyFromSeed(*c, Bytes(32, 7));
    key->Burn();
    auto* k = dynamic_cast<TTwofishKey*>(key.get());
    ASSERT_TRUE(k);
    EXPECT_TRUE(k->FKeySeed.empty());
    for (std::uint32_t w : k->FSubKeys) EXPECT_EQ(w, 0u);
    for (const auto& box : k->FSBox)
        for (std::uint32_t w : box) ASSERT_EQ(w, 0u);
}
