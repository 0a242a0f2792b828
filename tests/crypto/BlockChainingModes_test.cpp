/*
 * Tests the block chaining modes over AES-128. A mode makes an encrypting or decrypting link from
 * a key, an IV stream and a block codec, and the link then carries the chaining value from one
 * block or byte to the next. Two helpers drive the links as a caller would, one in whole blocks
 * and one in single bytes. Results are held against NIST vectors, openssl and chains worked out by
 * hand, and later tests check that clones, Reset and Burn handle the link's state properly.
 */
#include "crypto/BlockChainingModes.h"

#include <gtest/gtest.h>

#include "crypto/AES.h"
#include "crypto/StreamUtils.h"
#include "tests/crypto/CryptoTestSupport.h"

using namespace crypto;
using cryptotest::Hex;
using cryptotest::ToHex;

namespace {

// NIST SP 800-38A appendix F: AES-128 key, IV and the four plaintext blocks.
const char* const SpKey = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const SpIV = "000102030405060708090a0b0c0d0e0f";
// The adjacent strings join into 128 digits, which is 64 bytes or four blocks.
const char* const SpPlain =
    "6bc1bee22e409f96e93d7e117393172a" "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef" "f69f2445df4f9b17ad2b417be66c3710";

// Holds what a link needs. The members live as long as the setup, so key and codec remain valid
// for links made from them within a test.
struct TAesSetup {
    std::shared_ptr<TAES> aes = std::make_shared<TAES>(128);
    std::unique_ptr<TSymetricKey> key;
    IBlockCodecPtr codec;
    explicit TAesSetup(const char* keyHex = SpKey) {
        TMemoryStream seed;
        cryptotest::Load(seed, Hex(keyHex));
        key = aes->GenerateKey(seed);
        codec = aes->MakeBlockCodec(*key);
    }
};

// Runs a link over whole blocks the way the adapter does: separate input and
// output block buffers, XOR of the key stream for cfAdapterXOR modes.
crypto::TBytes RunBlocks(TBlockChainLink& link, const crypto::TBytes& data, bool encrypt, bool adapterXor) {
    crypto::TBytes out;
    TMemoryStream in, res;
    // Takes whole blocks only; a shorter tail would be left out without an error.
    for (std::size_t i = 0; i + 16 <= data.size(); i += 16) {
        in.Assign(data.data() + i, 16);
        // The output gets its full block size before the link is called.
        res.SetSize(16);
        if (encrypt) link.Encrypt_Block(in, res);
        else link.Decrypt_Block(res, in);
        // For these modes the link has put key stream in res, and XOR with the input turns it into
        // the result. XOR undoes itself, so the same step serves both directions.
        if (adapterXor) XorStreams(&res, &in);
        out.insert(out.end(), res.Memory(), res.Memory() + 16);
    }
    return out;
}

// Drives byte modes one byte at a time. Plaintext is the first argument in both calls, so
// decryption writes to its first argument.
crypto::TBytes RunBytes(TBlockChainLink& link, const crypto::TBytes& data, bool encrypt) {
    crypto::TBytes out(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (encrypt) link.Encrypt_8bit(data[i], out[i]);
        else link.Decrypt_8bit(out[i], data[i]);
    }
    return out;
}

}  // namespace

TEST(ChainingModes, RegistrationOrderAndDescriptors) {
    const struct {
        const char16_t* progId;
        const char16_t* displayName;
        TAlgorithmicFeatureSet features;
        TChainingFeatureSet chain;
    } expected[] = {
        {u"native.ECB", u"ECB (with block padding)", {afCryptographicallyWeak, afOpenSourceSoftware}, {cfNoIV}},
        {u"native.CBC", u"CBC", {afStar, afOpenSourceSoftware}, {}},
        {u"native.CFB", u"CFB", {afOpenSourceSoftware}, {cfKeyStream}},
        {u"native.OFB", u"OFB", {afCryptographicallyWeak, afOpenSourceSoftware}, {cfKeyStream, cfAdapterXOR}},
        {u"native.CTR", u"CTR", {afOpenSourceSoftware}, {cfKeyStream, cfAdapterXOR}},
        {u"native.CFB-8bit", u"CFB 8-bit", {afOpenSourceSoftware}, {cfKeyStream, cfByteMode}},
        {u"native.PCBC", u"PCBC", {afCryptographicallyWeak, afOpenSourceSoftware}, {}},
    };
    const auto modes = NewStockChainingModes();
    // Must stop the test on a mismatch, as the loop below uses the index of modes to read
    // expected.
    ASSERT_EQ(modes.size(), std::size(expected));
    for (std::size_t i = 0; i < modes.size(); ++i) {
        EXPECT_EQ(modes[i]->ProgId(), expected[i].progId);
        EXPECT_EQ(modes[i]->DisplayName(), expected[i].displayName);
        EXPECT_EQ(modes[i]->Features(), expected[i].features) << i;
        EXPECT_EQ(modes[i]->ChainFeatures(), expected[i].chain) << i;
        // PCBC is the one mode expected to have no definition URL.
        const bool isPcbc = modes[i]->ProgId() == u"native.PCBC";
        EXPECT_EQ(modes[i]->DefinitionURL().empty(), isPcbc) << i;
        EXPECT_FALSE(modes[i]->WikipediaReference().empty());
    }
    EXPECT_EQ(TCTR().WikipediaReference(), u"Block_cipher_modes_of_operation#Counter_.28CTR.29");
}

TEST(ChainingModes, Sp80038aBlockModeVectors) {
    // F.2.1 CBC, F.3.13 CFB128, F.4.1 OFB (AES-128).
    const struct {
        // Has to match the mode's cfAdapterXOR feature: false for CBC and CFB, true for OFB.
        std::shared_ptr<IBlockChainingModel> mode;
        bool adapterXor;
        const char* cipher;
    } cases[] = {
        {std::make_shared<TCBC>(), false,
         "7649abac8119b246cee98e9b12e9197d" "5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e22229516" "3ff1caa1681fac09120eca307586e1a7"},
        {std::make_shared<TCFB_Block>(), false,
         "3b3fd92eb72dad20333449f8e83cfb4a" "c8a64537a0b3a93fcde3cdad9f1ce58b"
         "26751f67a3cbb140b1808cf187a4f4df" "c04b05357c5d1c0eeac4c66f9ff7f2e6"},
        {std::make_shared<TOFB>(), true,
         "3b3fd92eb72dad20333449f8e83cfb4a" "7789508d16918f03f53c52dac54ed825"
         "9740051e9c5fecf64344f7a82260edcc" "304c6528f659c77866a510d9c1d6ae5e"},
    };
    // CFB and OFB share their first ciphertext block, since both XOR the plaintext with E(IV).
    // They part at the second, where CFB feeds back ciphertext and OFB feeds back key stream.
    for (const auto& c : cases) {
        TAesSetup s;
        TMemoryStream iv;
        cryptotest::Load(iv, Hex(SpIV));
        auto enc = c.mode->NewEncryptLink(*s.key, iv, s.codec);
        EXPECT_EQ(ToHex(RunBlocks(*enc, Hex(SpPlain), true, c.adapterXor)), c.cipher) << cryptotest::ToHex(iv);
        // Uses the same IV stream again without reloading it, so the encrypting link must have
        // left its contents alone.
        auto dec = c.mode->NewDecryptLink(*s.key, iv, s.codec);
        EXPECT_EQ(ToHex(RunBlocks(*dec, Hex(c.cipher), false, c.adapterXor)), SpPlain);
    }
}

TEST(ChainingModes, Sp80038aCfb8Vector) {
    // F.3.7 CFB8-AES128: 18 bytes.
    TAesSetup s;
    TMemoryStream iv;
    cryptotest::Load(iv, Hex(SpIV));
    // 18 bytes run past the 16 of the shift register, so by the last byte no IV byte is left in
    // it.
    const crypto::TBytes plain = Hex("6bc1bee22e409f96e93d7e117393172aae2d");
    // The mode object is a temporary that ends with this statement, so a link must not refer back
    // to it.
    auto enc = TCFB_8Bit().NewEncryptLink(*s.key, iv, s.codec);
    const crypto::TBytes cipher = RunBytes(*enc, plain, true);
    EXPECT_EQ(ToHex(cipher), "3b79424c9c0dd436bace9e0ed4586a4f32b9");
    auto dec = TCFB_8Bit().NewDecryptLink(*s.key, iv, s.codec);
    EXPECT_EQ(ToHex(RunBytes(*dec, cipher, false)), ToHex(plain));
}

TEST(ChainingModes, CtrAgreesWithStandardOnlyUntilTheCounterDiffers) {
    // F.5.1: the first block matches; the library counts in the first eight
    // bytes (little-endian) where the standard counts at the end, so the second
    // block is E(f1f1f2...ff) instead.
    TAesSetup s;
    TMemoryStream iv;
    cryptotest::Load(iv, Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
    auto link = TCTR().NewEncryptLink(*s.key, iv, s.codec);
    const crypto::TBytes out = RunBlocks(*link, Hex(SpPlain), true, true);
    EXPECT_EQ(ToHex(out).substr(0, 32), "874d6191b620e3261bef6864990db6ce");

    // Oracle: openssl ECB over the counter blocks the library should use.
    const char* counters = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff" "f1f1f2f3f4f5f6f7f8f9fafbfcfdfeff"
                           "f2f1f2f3f4f5f6f7f8f9fafbfcfdfeff" "f3f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
    // Encrypting the counter blocks in ECB gives the key stream. The first byte steps f0, f1, f2,
    // f3, because the counter has its lowest byte first.
    const auto keystream = vktest::OpensslEcb("aes-128-ecb", Hex(SpKey), Hex(counters));
    ASSERT_TRUE(keystream) << "openssl aes-128-ecb failed";
    crypto::TBytes expected = *keystream;
    const crypto::TBytes plain = Hex(SpPlain);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] ^= plain[i];
    EXPECT_EQ(ToHex(out), ToHex(expected));
}

TEST(ChainingModes, CtrCarriesWithinTheFirstEightBytesOnly) {
    TAesSetup s;
    TMemoryStream iv, in, out;
    // Read with the lowest byte first, ff 00 is 255, and adding one gives 256, stored as 00 01.
    // The last eight bytes must stay as they were.
    const struct { const char* before; const char* after; } cases[] = {
        {"ff000000000000001122334455667788", "00010000000000001122334455667788"},
        {"ffffffffffffffff1122334455667788", "00000000000000001122334455667788"},  // wraps, no carry out
    };
    for (const auto& c : cases) {
        cryptotest::Load(iv, Hex(c.before));
        auto link = TCTR().NewEncryptLink(*s.key, iv, s.codec);
        // The contents do not matter, because just the counter is checked.
        in.SetSize(16);
        out.SetSize(16);
        link->Encrypt_Block(in, out);
        // After one block the chaining value is the counter for the next block.
        EXPECT_EQ(ToHex(link->ChainingValue()), c.after);
    }
}

TEST(ChainingModes, PcbcChainsPlaintextAndCiphertext) {
    // C1 = E(P1 ^ IV), C2 = E(P2 ^ P1 ^ C1), checked with plain AES.
    TAesSetup s;
    TMemoryStream iv;
    cryptotest::Load(iv, Hex(SpIV));
    const crypto::TBytes plain = Hex(SpPlain);
    auto enc = TPCBC().NewEncryptLink(*s.key, iv, s.codec);
    const crypto::TBytes out = RunBlocks(*enc, plain, true, false);

    // The cast reaches the raw EncryptBlock, so the expected chain is built without any chaining
    // code.
    auto& aes = dynamic_cast<TAESBlockCodec&>(*s.codec);
    // v is what gets mixed into the next block: the IV at first, then plaintext XOR ciphertext of
    // the block before.
    crypto::TBytes v = Hex(SpIV), expected;
    for (std::size_t b = 0; b < 4; ++b) {
        Byte block[16];
        for (int j = 0; j < 16; ++j) block[j] = plain[16 * b + j] ^ v[j];
        aes.EncryptBlock(block, block);
        expected.insert(expected.end(), block, block + 16);
        // EncryptBlock worked in place, so block now holds the ciphertext.
        for (int j = 0; j < 16; ++j) v[j] = plain[16 * b + j] ^ block[j];
    }
    EXPECT_EQ(ToHex(out), ToHex(expected));
    auto dec = TPCBC().NewDecryptLink(*s.key, iv, s.codec);
    EXPECT_EQ(ToHex(RunBlocks(*dec, out, false, false)), SpPlain);
}

TEST(ChainingModes, EcbMapsEqualBlocksToEqualBlocks) {
    TAesSetup s;
    TMemoryStream iv;
    // ECB is marked cfNoIV, so the stream is just given a block's size and its contents are not
    // set.
    iv.SetSize(16);
    auto link = TECB().NewEncryptLink(*s.key, iv, s.codec);
    const crypto::TBytes plain = Hex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    const std::string out = ToHex(RunBlocks(*link, plain, true, false));
    // 32 digits are one block, so this compares the first block with the second.
    EXPECT_EQ(out.substr(0, 32), out.substr(32));
}

TEST(ChainingModes, ClonesContinueIdenticallyAndOwnTheirBuffers) {
    TAesSetup s;
    TMemoryStream iv;
    cryptotest::Load(iv, Hex(SpIV));
    const crypto::TBytes plain = Hex(SpPlain);

    // CFB 8-bit: clone after 5 bytes; both encrypt the rest the same way, and
    // burning the clone does not disturb the original.
    auto link = TCFB_8Bit().NewEncryptLink(*s.key, iv, s.codec);
    // Stops within a block: the 16-byte register now holds the last 11 bytes of the IV and 5 of
    // ciphertext, and the clone has to copy that state.
    RunBytes(*link, crypto::TBytes(plain.begin(), plain.begin() + 5), true);
    auto clone = link->Clone();
    const crypto::TBytes rest(plain.begin() + 5, plain.end());
    const crypto::TBytes fromClone = RunBytes(*clone, rest, true);
    // Burnt before the original goes on: if the two shared a buffer, the original would continue
    // from zeros and the next check would fail.
    clone->Burn();
    EXPECT_EQ(ToHex(RunBytes(*link, rest, true)), ToHex(fromClone));

    // CBC decrypting link: clone mid-message.
    auto dec = TCBC().NewDecryptLink(*s.key, iv, s.codec);
    const crypto::TBytes cipher = Hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                                      "73bed6b8e3c1743b7116e69e22229516");
    // After this block the chaining value is the first ciphertext block, which the clone needs to
    // decrypt the second.
    RunBlocks(*dec, crypto::TBytes(cipher.begin(), cipher.begin() + 16), false, false);
    auto decClone = dec->Clone();
    const crypto::TBytes tail(cipher.begin() + 16, cipher.end());
    // The two runs may happen in either order, so neither link may move the other's chain.
    EXPECT_EQ(ToHex(RunBlocks(*decClone, tail, false, false)), ToHex(RunBlocks(*dec, tail, false, false)));
}

TEST(ChainingModes, ResetAndBurn) {
    TAesSetup s;
    TMemoryStream iv, other;
    cryptotest::Load(iv, Hex(SpIV));
    auto link = TCBC().NewEncryptLink(*s.key, iv, s.codec);
    const crypto::TBytes first = RunBlocks(*link, Hex(SpPlain), true, false);
    // Puts the link back to the IV, so the same plaintext must give the same ciphertext again;
    // without it the chain would go on from the last block.
    link->Reset(iv);
    EXPECT_EQ(RunBlocks(*link, Hex(SpPlain), true, false), first);
    link->Burn();
    // 32 zero digits are the 16 bytes of the chaining value, which keeps its size when wiped.
    EXPECT_EQ(ToHex(link->ChainingValue()), std::string(32, '0'));
}
