/*
 * Checks the cipher framework's shared building blocks: feature sets, the fixed about text,
 * interface lookup, and above all block ciphers built on TSimpleBlockCipher. The cipher tests
 * follow one path: a seed stream becomes a key, the key becomes a block codec, and the codec
 * passes stream contents through the toy Transform. Each test creates its own cipher and streams,
 * so no state carries over and the tests can run in any order.
 */
#include "crypto/CryptoFramework.h"

#include <gtest/gtest.h>

#include "tests/crypto/CryptoTestSupport.h"

using namespace crypto;
using cryptotest::Hex;
using cryptotest::ToHex;

namespace {

// A toy transform: XOR with the key going in, a byte rotation around it, so
// that encryption and decryption differ and a mix-up between them shows.
class TXorRotateCipher : public TSimpleBlockCipher {
public:
    // The last argument is a length in bytes. It gives the 4-byte seed and, times eight, the
    // 32-bit block and key sizes that AnswersFromItsFields expects.
    TXorRotateCipher() : TSimpleBlockCipher(u"test.XorRotate", u"Xor-Rotate", {afForTestOnly}, 4) {}
    void Transform(const TBytes& Buffer, const TSimpleBlockCipherKey& Key, TBytes& Output, bool doEncrypt) override {
        // Key must hold at least n bytes. Output must not be the same object as Buffer, since
        // assign zeroes it before the loop reads. With n = 0 the loop body never runs, so % n
        // cannot divide by zero.
        const std::size_t n = Buffer.size();
        Output.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            if (doEncrypt) Output[(i + 1) % n] = Buffer[i] ^ Key.FKeyData[i];
            else Output[i] = Buffer[(i + 1) % n] ^ Key.FKeyData[i];
        }
    }
};

}  // namespace

TEST(AlgorithmicFeatures, BitOrderStartsWithStar) {
    // Stored and compared sets rely on these positions.
    EXPECT_EQ(TAlgorithmicFeatureSet{afStar}.Bits(), 0x0001);
    EXPECT_EQ(TAlgorithmicFeatureSet{afOpenSourceSoftware}.Bits(), 0x0080);
    EXPECT_EQ(TAlgorithmicFeatureSet{afBlockAdapter}.Bits(), 0x0800);
    EXPECT_EQ(TAlgorithmicFeatureSet{afDoesNotNeedSalt}.Bits(), 0x2000);
    EXPECT_EQ(TAlgorithmicFeatureSet{afAsymetric}.Bits(), 0x4000);
    // 0x09 is 0x01 + 0x08, so the two flags together occupy bits 0 and 3.
    EXPECT_EQ((TChainingFeatureSet{cfNoIV, cfByteMode}.Bits()), 0x09);

    TAlgorithmicFeatureSet s{afStar, afCompressor};
    EXPECT_TRUE(s.Contains(afCompressor));
    EXPECT_FALSE(s.Contains(afConverter));
    s.Exclude(afStar);
    EXPECT_EQ(s, TAlgorithmicFeatureSet{afCompressor});
    // The * operator is set intersection: s holds just afCompressor by now, so it shares nothing
    // with afConverter.
    EXPECT_TRUE((s * TAlgorithmicFeatureSet{afConverter}).Empty());
}

TEST(BaseNonVisualComponent, AboutIsFixed) {
    TCFDx_BaseNonVisualComponent c;
    EXPECT_EQ(c.About(), u"About ...");
    // The setter accepts the text and drops it, so the getter keeps its constant answer.
    c.SetAbout(u"something else");
    EXPECT_EQ(c.About(), u"About ...");
}

TEST(SimpleBlockCipher, AnswersFromItsFields) {
    auto cipher = std::make_shared<TXorRotateCipher>();
    EXPECT_EQ(cipher->ProgId(), u"test.XorRotate");
    EXPECT_EQ(cipher->DisplayName(), u"Xor-Rotate");
    EXPECT_EQ(cipher->Features(), TAlgorithmicFeatureSet{afForTestOnly});
    EXPECT_EQ(cipher->BlockSize(), 32);
    EXPECT_EQ(cipher->KeySize(), 32);
    EXPECT_EQ(cipher->SeedByteSize(), 4);
    EXPECT_TRUE(cipher->DefinitionURL().empty());
    EXPECT_TRUE(cipher->SelfTest_Key().empty());
}

TEST(SimpleBlockCipher, CodecRunsTransformBothWaysThroughStreams) {
    auto cipher = std::make_shared<TXorRotateCipher>();
    TMemoryStream seed;
    cryptotest::Load(seed, Hex("01020304"));
    auto key = cipher->GenerateKey(seed);
    auto codec = cipher->MakeBlockCodec(*key);

    TMemoryStream plain, cipherText, back;
    cryptotest::Load(plain, Hex("a0b0c0d0"));
    plain.SetPosition(3);  // the codec rewinds by itself
    codec->Encrypt_Block(plain, cipherText);
    // With key 01020304, a0^01=a1, b0^02=b2 and c0^03=c3 each move one place right, while d0^04=d4
    // wraps to the front.
    EXPECT_EQ(ToHex(cipherText), "d4a1b2c3");
    codec->Decrypt_Block(back, cipherText);
    EXPECT_EQ(ToHex(back), "a0b0c0d0");
}

TEST(SimpleBlockCipher, SavedKeyLoadsBackAndBehavesTheSame) {
    auto cipher = std::make_shared<TXorRotateCipher>();
    TMemoryStream seed, stored;
    cryptotest::Load(seed, Hex("deadbeef"));
    auto key = cipher->GenerateKey(seed);
    key->SaveToStream(stored);
    EXPECT_EQ(ToHex(stored), "deadbeef");
    // Saving leaves the position behind the last byte written, so rewind before the key is read
    // back.
    stored.SetPosition(0);
    auto loaded = cipher->LoadKeyFromStream(stored);

    TMemoryStream plain, c1, c2;
    cryptotest::Load(plain, Hex("00112233"));
    // The same plain stream feeds both codecs without a rewind in between, which relies on the
    // codec rewinding its input.
    cipher->MakeBlockCodec(*key)->Encrypt_Block(plain, c1);
    cipher->MakeBlockCodec(*loaded)->Encrypt_Block(plain, c2);
    EXPECT_TRUE(cryptotest::Bytes(c1) == cryptotest::Bytes(c2));
}

TEST(SimpleBlockCipher, BurnZerosKeyButKeepsLength) {
    auto cipher = std::make_shared<TXorRotateCipher>();
    TMemoryStream seed;
    cryptotest::Load(seed, Hex("ffeeddcc"));
    auto key = cipher->GenerateKey(seed);
    key->Burn();
    // The cast reaches the raw key bytes. Four zero bytes show that Burn overwrites in place; a
    // cleared vector would print as an empty string.
    auto& data = dynamic_cast<TSimpleBlockCipherKey&>(*key).FKeyData;
    EXPECT_EQ(ToHex(data), "00000000");
}

TEST(SimpleBlockCipher, ShortSeedOrBlockRaisesReadError) {
    auto cipher = std::make_shared<TXorRotateCipher>();
    TMemoryStream shortSeed;
    // Two bytes where the cipher needs four: the missing part must raise an error and not be
    // padded.
    cryptotest::Load(shortSeed, Hex("0102"));
    EXPECT_THROW(cipher->GenerateKey(shortSeed), rtl::EReadError);

    TMemoryStream seed;
    cryptotest::Load(seed, Hex("01020304"));
    auto key = cipher->GenerateKey(seed);
    TMemoryStream plain, out;
    cryptotest::Load(plain, Hex("0102"));
    EXPECT_THROW(cipher->MakeBlockCodec(*key)->Encrypt_Block(plain, out), rtl::EReadError);
}

TEST(SimpleBlockCipher, ForeignKeyIsRefused) {
    auto cipher = std::make_shared<TXorRotateCipher>();
    TDummyKey dummy;
    // TDummyKey carries no FKeyData to work with, so the mismatch must surface when the codec is
    // made, before a block is processed.
    EXPECT_THROW(cipher->MakeBlockCodec(dummy), rtl::Exception);
}

TEST(Interfaces, OneObjectAnswersSeveralInterfaces) {
    // The adapter and the registry find a second interface on an object this way.
    struct TSelector : IBlockCipherSelectorEx2, IEventOrigin {
        IBlockCipherPtr GetBlockCipher() override { return std::make_shared<TXorRotateCipher>(); }
        IBlockChainingModelPtr GetChainMode() override { return nullptr; }
        TSymetricEncryptionOptionSet GetAdvancedOptions2() override { return {optOpenSSL_CompatibilityMode}; }
        bool GetOnSetIV(TSetMemStreamProc&) override { return false; }
        void SetEventSender(void*) override {}
    } selector;
    // params points at the IInterface part reached through IBlockCipherSelector. From there
    // dynamic_cast searches the whole object, so it finds the derived Ex2 interface and also
    // IEventOrigin in the sibling branch, and gives null for IHashDsc.
    IInterface* params = static_cast<IBlockCipherSelector*>(&selector);
    auto* ex2 = dynamic_cast<IBlockCipherSelectorEx2*>(params);
    ASSERT_NE(ex2, nullptr);
    EXPECT_TRUE(ex2->GetAdvancedOptions2().Contains(optOpenSSL_CompatibilityMode));
    EXPECT_NE(dynamic_cast<IEventOrigin*>(params), nullptr);
    EXPECT_EQ(dynamic_cast<IHashDsc*>(params), nullptr);
}
