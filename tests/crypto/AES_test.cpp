/*
 * Checks the AES block cipher against the FIPS-197 vectors, the openssl command line and its own
 * second code path. Seed bytes go through a memory stream into GenerateKey, the key goes to
 * MakeBlockCodec, and the codec then works on single blocks through streams or on runs of CBC
 * blocks in plain memory. Whether a codec uses the processor's AES instructions or tables is
 * settled when it is made, from a global switch, so the switch has to be set before
 * MakeBlockCodec. The remaining tests cover the descriptor, refused sizes and keys, short input
 * and wiping.
 */
#include "crypto/AES.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/crypto/CryptoTestSupport.h"

using namespace crypto;
using cryptotest::Hex;
using cryptotest::ToHex;

namespace {

// FIPS-197 appendix C.1, C.2 and C.3.
struct TKat {
    // In bits, while the strings are hexadecimal: 128 goes with 32 digits of key. The digits are
    // lower case because they are compared as text with what ToHex returns.
    int keySize;
    const char* key;
    const char* plain;
    const char* cipher;
};
// The rows share one plaintext and their keys count up from 00, so the key size is what makes the
// ciphertexts differ.
const TKat Fips197[] = {
    {128, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
};

// Makes new codecs take one path or the other; restores the default after.
struct THardwareChoice {
    // The switch is global and not tied to a codec, so it must be set before the codec under test
    // is made.
    explicit THardwareChoice(bool on) { SetAESHardwareEnabled(on); }
    // Turns hardware on whatever the setting was before, so a guard made inside the life of a
    // THardwareChoice(false) would end that choice early.
    ~THardwareChoice() { SetAESHardwareEnabled(true); }
};

// Passes the bytes to GenerateKey as its seed. The key must hold at least keySize / 8 bytes, or
// GenerateKey raises EReadError.
std::unique_ptr<TSymetricKey> KeyFrom(TAES& aes, const crypto::TBytes& key) {
    TMemoryStream seed;
    cryptotest::Load(seed, key);
    return aes.GenerateKey(seed);
}

// Runs its tests once per path: the parameter is true for hardware and false for tables.
class AESPaths : public ::testing::TestWithParam<bool> {
protected:
    // A skip in SetUp keeps the test body from running, so a processor without the instructions
    // still runs the table half.
    void SetUp() override {
        if (GetParam() && !AESHardwareAvailable()) GTEST_SKIP() << "no AES instructions on this processor";
    }
    // Being a member, it is set before SetUp and the test body run, and the default comes back
    // when the fixture is destroyed, also after a skip or a failed ASSERT.
    THardwareChoice choice{GetParam()};
};

}  // namespace

TEST_P(AESPaths, Fips197AppendixCVectors) {
    for (const TKat& v : Fips197) {
        auto aes = std::make_shared<TAES>(v.keySize);
        auto key = KeyFrom(*aes, Hex(v.key));
        auto codec = aes->MakeBlockCodec(*key);
        // Without this check both runs could take the same path and still pass.
        EXPECT_EQ(dynamic_cast<TAESBlockCodec&>(*codec).UsesHardware(), GetParam());
        TMemoryStream plain, cipher, back;
        cryptotest::Load(plain, Hex(v.plain));
        codec->Encrypt_Block(plain, cipher);
        EXPECT_EQ(ToHex(cipher), v.cipher) << v.keySize;
        EXPECT_EQ(cipher.Position(), 16);
        // The plaintext stream comes first in both calls, so here the first argument is the
        // output. The cipher stream still stands at 16 and is not rewound, so the codec must not
        // depend on its position.
        codec->Decrypt_Block(back, cipher);
        EXPECT_EQ(ToHex(back), v.plain) << v.keySize;
    }
}

TEST_P(AESPaths, CbcAgreesWithOpenSSL) {
    // Random key, IV and 40 blocks, all three key sizes, checked by the openssl CLI.
    for (int keySize : {128, 192, 256}) {
        auto aes = std::make_shared<TAES>(keySize);
        // Gives 16, 24 or 32 bytes of key.
        const crypto::TBytes keyBytes = cryptotest::Pattern(static_cast<std::size_t>(keySize / 8), keySize);
        const crypto::TBytes iv = cryptotest::Pattern(16, 99);
        const crypto::TBytes plain = cryptotest::Pattern(16 * 40, 5);
        auto key = KeyFrom(*aes, keyBytes);
        auto codec = std::static_pointer_cast<TAESBlockCodec>(aes->MakeBlockCodec(*key));

        crypto::TBytes ours(plain.size());
        // A working copy, because the CBC calls change the IV they are given.
        Byte v[16];
        std::memcpy(v, iv.data(), 16);
        codec->EncryptCBC(plain.data(), ours.data(), 40, v);
        // After the call v holds the last ciphertext block, bytes 624 to 639 of 640, so that
        // another call could carry on the chain.
        EXPECT_EQ(ToHex(v, 16), ToHex(ours.data() + 16 * 39, 16));

        const auto theirs = vktest::OpensslEnc("aes-" + std::to_string(keySize) + "-cbc", keyBytes, iv, plain);
        ASSERT_TRUE(theirs) << "openssl aes-" << keySize << "-cbc failed";
        // Compares whole outputs, so a padding block added by openssl would show up as a
        // difference in length.
        EXPECT_EQ(ToHex(ours), ToHex(*theirs)) << keySize;

        crypto::TBytes back(plain.size());
        // Encryption left the last ciphertext block in v, so decryption needs the starting IV
        // again.
        std::memcpy(v, iv.data(), 16);
        codec->DecryptCBC(ours.data(), back.data(), 40, v);
        EXPECT_EQ(back, plain);
        // In place, as callers that reuse one buffer do.
        std::memcpy(v, iv.data(), 16);
        // Each plaintext block after the first needs the ciphertext block before it, which output
        // in place overwrites, so the codec has to keep that block until it has been used.
        codec->DecryptCBC(ours.data(), ours.data(), 40, v);
        EXPECT_EQ(ours, plain);
    }
}

INSTANTIATE_TEST_SUITE_P(HardwareAndTables, AESPaths, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Hardware" : "Tables"; });

// Compares the two paths directly on many keys, so a difference that the few fixed vectors miss
// can still show.
TEST(AES, HardwareAndTablesGiveTheSameBytes) {
    if (!AESHardwareAvailable()) GTEST_SKIP() << "no AES instructions on this processor";
    for (int keySize : {128, 192, 256}) {
        auto aes = std::make_shared<TAES>(keySize);
        for (unsigned trial = 0; trial < 20; ++trial) {
            auto key = KeyFrom(*aes, cryptotest::Pattern(static_cast<std::size_t>(keySize / 8), 1000 + trial));
            std::shared_ptr<TAESBlockCodec> hw, sw;
            {
                // The guard covers just the making of the codec. hw is used after the guard has
                // gone, which works because a codec keeps the path it was made with.
                THardwareChoice on(true);
                hw = std::static_pointer_cast<TAESBlockCodec>(aes->MakeBlockCodec(*key));
            }
            {
                THardwareChoice off(false);
                sw = std::static_pointer_cast<TAESBlockCodec>(aes->MakeBlockCodec(*key));
            }
            ASSERT_TRUE(hw->UsesHardware());
            ASSERT_FALSE(sw->UsesHardware());
            // 19 blocks: more than one group of eight plus a tail in CBC decryption.
            const crypto::TBytes data = cryptotest::Pattern(16 * 19, 2000 + trial);
            crypto::TBytes a(data.size()), b(data.size());
            Byte ivA[16] = {}, ivB[16] = {};
            hw->EncryptCBC(data.data(), a.data(), 19, ivA);
            sw->EncryptCBC(data.data(), b.data(), 19, ivB);
            ASSERT_EQ(a, b);
            // Encryption moved both IVs on, so they go back to zero for an equal start.
            std::memset(ivA, 0, 16);
            std::memset(ivB, 0, 16);
            // Decrypts the raw pattern, not ciphertext: CBC without padding accepts any whole
            // blocks. The 19 blocks make two groups of eight and a tail of three.
            hw->DecryptCBC(data.data(), a.data(), 19, ivA);
            sw->DecryptCBC(data.data(), b.data(), 19, ivB);
            ASSERT_EQ(a, b);
            // The IVs left behind must agree too, or a message continued in a second call would
            // differ between the paths.
            ASSERT_EQ(ToHex(ivA, 16), ToHex(ivB, 16));
        }
    }
}

TEST(AES, DescriptorAnswers) {
    const struct { int size; const char16_t* progId; bool star; int seed; } cases[] = {
        {128, u"native.AES-128", false, 16}, {192, u"native.AES-192", false, 24}, {256, u"native.AES-256", true, 32}};
    for (const auto& c : cases) {
        TAES aes(c.size);
        EXPECT_EQ(aes.ProgId(), c.progId);
        // The name stays a pattern with its %d unfilled; afDisplayNameOnKeySize is set along with
        // it.
        EXPECT_EQ(aes.DisplayName(), u"AES-%d");
        EXPECT_EQ(aes.Features().Contains(afStar), c.star);
        EXPECT_TRUE(aes.Features().Contains(afDisplayNameOnKeySize));
        EXPECT_TRUE(aes.Features().Contains(afOpenSourceSoftware));
        // Block and key sizes are in bits but the seed size is in bytes: a 256-bit key takes a
        // seed of 32.
        EXPECT_EQ(aes.BlockSize(), 128);
        EXPECT_EQ(aes.KeySize(), c.size);
        EXPECT_EQ(aes.SeedByteSize(), c.seed);
        EXPECT_EQ(aes.WikipediaReference(), u"Advanced_Encryption_Standard");
        // Casting by way of IBlockCipher fixes which IInterface base address is compared.
        EXPECT_EQ(aes.ControlObject(), static_cast<IInterface*>(static_cast<IBlockCipher*>(&aes)));
    }
}

TEST(AES, SelfTestAnswersAreTheAppendixCVectors) {
    for (const TKat& v : Fips197) {
        TAES aes(v.keySize);
        EXPECT_EQ(ToHex(aes.SelfTest_Key()), v.key);
        EXPECT_EQ(ToHex(aes.SelfTest_Plaintext()), v.plain);
        EXPECT_EQ(ToHex(aes.SelfTest_Ciphertext()), v.cipher);
    }
}

TEST(AES, InvalidKeySizeIsRefused) {
    // 127 is one off a valid size, and 160 is a Rijndael key size that AES does not include.
    for (int size : {0, 64, 127, 160, 512}) {
        try {
            TAES aes(size);
            // Reached when the constructor accepts the size. FAIL returns from the test, so later
            // sizes are then not tried.
            FAIL() << size;
        } catch (const rtl::Exception& e) {
            EXPECT_STREQ(e.what(), "Invalid key size for AES.");
        }
    }
}

TEST(AES, SeedIsReadExactlyAndKeyRoundTripsThroughItsStoredForm) {
    auto aes = std::make_shared<TAES>(256);
    TMemoryStream seed;
    // One byte more than a 256-bit key needs, to show that GenerateKey stops by itself.
    cryptotest::Load(seed, cryptotest::Pattern(33, 4));
    auto key = aes->GenerateKey(seed);
    EXPECT_EQ(seed.Position(), 32);  // the 33rd byte stays unread

    TMemoryStream stored;
    key->SaveToStream(stored);
    // The stored form is the bare 32 key bytes, with no header or length.
    EXPECT_EQ(ToHex(stored), ToHex(cryptotest::Pattern(32, 4)));
    stored.SetPosition(0);
    auto loaded = aes->LoadKeyFromStream(stored);

    TMemoryStream plain, c1, c2;
    cryptotest::Load(plain, cryptotest::Pattern(16, 8));
    // The two keys are compared by what they encrypt: equal ciphertext for one block shows that
    // the loaded key works like the first.
    aes->MakeBlockCodec(*key)->Encrypt_Block(plain, c1);
    aes->MakeBlockCodec(*loaded)->Encrypt_Block(plain, c2);
    EXPECT_EQ(ToHex(c1), ToHex(c2));
}

TEST(AES, ShortInputsRaiseReadErrors) {
    auto aes = std::make_shared<TAES>(192);
    TMemoryStream shortSeed;
    // One byte short of the 24 that a 192-bit key needs.
    cryptotest::Load(shortSeed, cryptotest::Pattern(23));
    EXPECT_THROW(aes->GenerateKey(shortSeed), rtl::EReadError);

    auto key = KeyFrom(*aes, cryptotest::Pattern(24));
    auto codec = aes->MakeBlockCodec(*key);
    TMemoryStream plain, cipher;
    cryptotest::Load(plain, cryptotest::Pattern(15));
    EXPECT_THROW(codec->Encrypt_Block(plain, cipher), rtl::EReadError);
    // Here cipher is the input, and the failed encryption has given it no full block.
    EXPECT_THROW(codec->Decrypt_Block(plain, cipher), rtl::EReadError);
}

TEST(AES, BurnWipesTheStoredKey) {
    auto aes = std::make_shared<TAES>(128);
    auto key = KeyFrom(*aes, cryptotest::Pattern(16, 12));
    key->Burn();
    TMemoryStream stored;
    key->SaveToStream(stored);
    // A burnt key can still be saved: it writes its full 16 bytes, all zero, which read as 32
    // digits.
    EXPECT_EQ(ToHex(stored), std::string(32, '0'));
}

TEST(AES, ForeignKeyIsRefused) {
    auto aes = std::make_shared<TAES>(128);
    TDummyKey dummy;
    // A key of another class has to end in an exception before its contents are used as an AES
    // key.
    EXPECT_THROW(aes->MakeBlockCodec(dummy), rtl::Exception);
}
